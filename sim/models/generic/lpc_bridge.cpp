// The platform hub's LPC bridge and its root-complex block (lpc_bridge.h).
#include "generic/lpc_bridge.h"

#include <memory>

namespace hwasim {

namespace {

// Each row's default stands in when the machine description omits its key. The rows only fill
// settings_: the register file and configuration space take the values later, in attach().
constexpr Setting<LpcBridgeSettings> kLpcSettings[] = {
    {.key = "rcba",
     .store = Into<&LpcBridgeSettings::rcba>,
     .def = 0xFED1C001,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "configuration dword 60: the root-complex block address (bits 31:14) and its enable (bit 0); "
             "0: the firmware set no block"},
    {.key = "vscc",
     .store = Into<&LpcBridgeSettings::vscc>,
     .def = 0x00200500,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "VSCC at block + 0x30E0 (the older hubs: shifted right by 8, erase opcode 15:8, write-status bit 3)"},
    {.key = "lvscc",
     .store = Into<&LpcBridgeSettings::lvscc>,
     .def = 0x00002005,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "LVSCC at block + 0x38C4 (erase opcode 15:8, write-status bit 3)"},
    {.key = "uvscc",
     .store = Into<&LpcBridgeSettings::uvscc>,
     .def = 0x00002005,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "UVSCC at block + 0x38C8"},
};

std::unique_ptr<DeviceModel> makeLpcBridge() {
    return std::make_unique<LpcBridgeModel>();
}

} // namespace

std::span<const Register<LpcBridgeModel>> LpcBridgeModel::registerRows() {
    using M = LpcBridgeModel;
    // The three rows use resetFrom instead of a fixed reset value, so every regs_.reset() fetches
    // the current settings_ again. Dwords without a row are plain storage.
    static constexpr Register<M> kRows[] = {
        {.name = "VSCC", .offset = kVscc, .resetFrom = &M::vsccReset},
        {.name = "LVSCC", .offset = kLvscc, .resetFrom = &M::lvsccReset},
        {.name = "UVSCC", .offset = kUvscc, .resetFrom = &M::uvsccReset},
    };
    return kRows;
}

LpcBridgeModel::LpcBridgeModel() {
    regs_.add(*this, registerRows());
}

void LpcBridgeModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = 0x6E2B;
    spec.device = 0x0D44;
    spec.classCode = 0x060100;
    spec.command = 0x0007;
    ApplySettings(params, kLpcSettings, settings_);
}

// Needs describe() to have filled settings_ first. The constructor added the rows before any
// setting was known, so the reset here is what loads the configured values.
void LpcBridgeModel::attach(FunctionContext& ctx) {
    ctx.config().setRaw32(kRcbaConfig, settings_.rcba);
    regs_.reset();
}

// Drops whatever software wrote to the block, whichever kind of reset it is. Configuration dword
// 60 is not rewritten here.
void LpcBridgeModel::reset(ResetKind) {
    regs_.reset();
}

// Accesses that did not come through the platform window answer all ones for their width, since
// the bridge has no BAR contents.
std::uint64_t LpcBridgeModel::read(const Access& access) {
    if (access.bar != kPlatformWindowBar)
        return widthMask(access.width);
    return regs_.read(access.offset, access.width);
}

void LpcBridgeModel::write(const Access& access) {
    if (access.bar == kPlatformWindowBar)
        regs_.write(access.offset, access.width, access.value);
}

// With rcba 0xFED1C001 the enable bit is set and the mask leaves 0xFED1C000, so the window covers
// 0xFED1C000 to 0xFED1FFFF. A clear enable bit or a zero base gives no window.
std::vector<PlatformWindow> LpcBridgeModel::platformWindows() const {
    if (!(settings_.rcba & kRcbaEnable) || (settings_.rcba & kRcbaBaseMask) == 0)
        return {};
    return {PlatformWindow{settings_.rcba & kRcbaBaseMask, kWindowBytes}};
}

std::vector<SettingsDoc> LpcBridgeModel::settingTables() const {
    return {DocumentSettings("lpc-bridge", kLpcSettings)};
}

void RegisterLpcBridgeModel() {
    registerModel("lpc-bridge", &makeLpcBridge);
}

} // namespace hwasim
