// The 10-gigabit controllers' device model.
#include "xgbe/xgbe.h"

#include <memory>
#include <string>

namespace hwasim::xgbe {

namespace {

constexpr std::uint16_t kVendor = 0x6E2B;
constexpr std::uint32_t kRegisterFileBytes = 0x40000;
constexpr std::uint64_t kSmallRegisterBar = 0x20000;
constexpr std::uint64_t kLargeRegisterBar = 0x40000;
constexpr std::uint64_t kMsixBarBytes = 0x4000;
constexpr std::uint64_t kIoBarBytes = 32;
constexpr std::uint64_t kFlashBarBytes = 0x10000;
constexpr unsigned kMsixVectors = 64;

// Registers.
constexpr std::uint32_t kCtrl = 0x00000;
constexpr std::uint32_t kStatus = 0x00008;
constexpr std::uint32_t kCtrlExt = 0x00018;
constexpr std::uint32_t kEerd = 0x10014;
constexpr std::uint32_t kFlashPresenceT102 = 0x110F4;
constexpr std::uint32_t kFlashPresenceT105 = 0x11048;

constexpr Field kCtrlLinkReset = Bit(3);
constexpr Field kCtrlDeviceReset = Bit(26);
constexpr Field kStatusLanId{2, 2};
constexpr Field kEerdStart = Bit(0);
constexpr Field kEerdDone = Bit(1);
constexpr Field kEerdAddress{2, 14};
constexpr Field kEerdData{16, 16};
// Flash presence: the size code (the fitted part's is 3, 512 KiB) of each register's layout.
constexpr Field kFlashSizeT102{8, 3};
constexpr Field kFlashSizeT105{6, 3};
constexpr std::uint32_t kFittedFlashSizeCode = 3;

// The configuration window: dwords 38 (address, enable bit 31) and 39 (data).
constexpr std::uint16_t kWindowAddress = 38 * 4;
constexpr std::uint16_t kWindowData = 39 * 4;
constexpr std::uint32_t kWindowEnable = 0x80000000u;

struct ChipInfo {
    std::uint16_t device; // the id a function of the chip has unless the description gives one
    bool largeRegisters;  // BAR 0 of 256 KiB
    bool flashBar;        // the flash window is BAR 1, the MSI-X table BAR 2
    bool ioBar;
    bool t102Presence; // flash presence at 0x110F4
    bool t105Presence; // flash presence at 0x11048
    bool shadowRam;    // the NVM words are a shadow RAM that answers EERD at once (t104 on)
};

constexpr ChipInfo kChips[] = {
    {0xC9A0, false, true, true, false, false, false},  // t101
    {0xC9AE, false, false, true, true, false, false},  // t102
    {0xC9C3, false, false, true, true, false, true},   // t104
    {0xC9C9, true, false, true, false, true, true},    // t105
    {0xC9CE, true, false, true, false, true, true},    // t106_x
    {0xB2EF, true, false, true, false, true, true},    // t106_a
    {0xC9A5, true, false, false, false, false, false}, // t102 virtual function
    {0xC9B5, true, false, false, false, false, true},  // t104 virtual function
    {0xC9C5, true, false, false, false, false, true},  // t105 virtual function
    {0xB2ED, true, false, false, false, false, true},  // t106_x virtual function
    {0xB2FD, true, false, false, false, false, true},  // t106_a virtual function
};

const ChipInfo& InfoOf(Chip chip) {
    return kChips[static_cast<unsigned>(chip)];
}

constexpr Setting<XgbeSettings> kXgbeSettings[] = {
    {.key = "chip",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::chip>,
     .def = 1,
     .choices = "t101|t102|t104|t105|t106_x|t106_a|t102_vf|t104_vf|t105_vf|t106_x_vf|t106_a_vf",
     .help = "the controller: its device id, BARs and registers"},
    {.key = "flash",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flash>,
     .def = true,
     .help = "a flash part is fitted (the flash presence registers report it)"},
    {.key = "csr_window_dead",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::deadWindow>,
     .def = false,
     .help = "the configuration window's data dword reads all ones and drops writes"},
    {.key = "registers_dead",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::deadRegisters>,
     .def = false,
     .help = "BAR 0 reads all ones and drops writes (the configuration window and the I/O BAR still answer)"},
};

constexpr common::NvmProfile kXgbeNvm = {
    .defaultWords = 16384,
    .minWords = 1024,
    .maxWords = 32768,
    .wordsHelp = "NVM size in words",
    .writeHelp = "program cycle time",
};

// The first words of a new image: the PCIe general configuration pointer (word 6) names a section at
// word 0x40; everything else is erased.
constexpr std::uint16_t kPcieGeneralPointer = 0x0040;

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::registerRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "CTRL", .offset = kCtrl, .onWrite = &XgbeModel::ctrlWritten},
        {.name = "STATUS", .offset = kStatus, .readOnly = ~0u, .onRead = &XgbeModel::statusRead},
        {.name = "CTRL_EXT", .offset = kCtrlExt},
        {.name = "EERD", .offset = kEerd, .onRead = &XgbeModel::eerdRead, .onWrite = &XgbeModel::eerdWritten},
        {.name = "FLASH_PRESENCE",
         .offset = kFlashPresenceT102,
         .readOnly = ~0u,
         .onRead = &XgbeModel::flashPresenceT102Read},
        {.name = "FLASH_PRESENCE_T105",
         .offset = kFlashPresenceT105,
         .readOnly = ~0u,
         .onRead = &XgbeModel::flashPresenceT105Read},
    };
    return kRows;
}

XgbeModel::XgbeModel() : regs_(kRegisterFileBytes) {
    regs_.add(*this, registerRows());
}

void XgbeModel::describe(FunctionSpec& spec, ModelParams& params) {
    ApplySettings(params, kXgbeSettings, settings_);
    nvm_.knobs().profile = kXgbeNvm;
    nvm_.applySettings(params);
    const ChipInfo& info = InfoOf(settings_.chip);
    spec.vendor = kVendor;
    spec.device = info.device;
    spec.subsystemVendor = kVendor;
    spec.subsystem = 0x0001;
    spec.revision = 0x01;
    spec.classCode = 0x020000;
    spec.interruptPin = 1;
    spec.bars[0] = BarSpec{BarKind::Mem32, registerSpace(), 0, false};
    if (info.flashBar)
        spec.bars[1] = BarSpec{BarKind::Mem32, kFlashBarBytes, 0, false};
    spec.bars[msixBar()] = BarSpec{BarKind::Mem32, kMsixBarBytes, 0, false};
    if (info.ioBar)
        spec.bars[ioBar()] = BarSpec{BarKind::Io, kIoBarBytes, 0, false};
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::PowerManagement));
    CapSpec msix = CapSpec::Of(CapSpec::Kind::Msix);
    msix.msix = MsixCapSpec{kMsixVectors, unsigned(msixBar()), 0, unsigned(msixBar()), 0x2000};
    spec.caps.push_back(msix);
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::Pcie));
}

std::vector<SettingsDoc> XgbeModel::settingTables() const {
    std::vector<SettingsDoc> tables;
    tables.push_back(DocumentSettings("xgbe", kXgbeSettings));
    common::NvmBacking::InsertRows(tables.back(), "registers_dead", common::NvmBacking::Document(kXgbeNvm));
    return tables;
}

void XgbeModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    msix_.attach(ctx.config());
    ctx.config().setWritable(kWindowAddress, 4, 0xFFFFFFFF);
    ctx.config().setWritable(kWindowData, 4, 0xFFFFFFFF);
    const std::size_t words = nvm_.knobs().words;
    nvm_.open(ctx, words * 2, "an NVM of " + std::to_string(words) + " words",
              [](std::span<std::uint8_t> image) {
                  for (std::size_t i = 0; i < 0x80 && i < image.size(); ++i)
                      image[i] = 0;
                  image[6 * 2] = std::uint8_t(kPcieGeneralPointer);
                  image[6 * 2 + 1] = std::uint8_t(kPcieGeneralPointer >> 8);
              });
    regs_.reset();
}

int XgbeModel::msixBar() const {
    return InfoOf(settings_.chip).flashBar ? 2 : 1;
}

int XgbeModel::ioBar() const {
    return InfoOf(settings_.chip).flashBar ? 3 : 2;
}

std::uint32_t XgbeModel::registerSpace() const {
    return std::uint32_t(InfoOf(settings_.chip).largeRegisters ? kLargeRegisterBar : kSmallRegisterBar);
}

// ---- BAR and window accesses ----------------------------------------------------------------------------

std::uint32_t XgbeModel::readRegister(std::uint64_t offset) {
    return std::uint32_t(regs_.read(offset & (registerSpace() - 1) & ~3ull, 4));
}

void XgbeModel::writeRegister(std::uint64_t offset, std::uint32_t value) {
    regs_.write(offset & (registerSpace() - 1) & ~3ull, 4, value);
}

std::uint64_t XgbeModel::read(const Access& a) {
    const std::uint64_t ones = a.width >= 8 ? ~0ull : ((1ull << (8 * a.width)) - 1);
    if (a.space == Space::Memory && msix_.covers(a.bar, a.offset, a.width))
        return msix_.read(a.bar, a.offset, a.width);
    if (a.space == Space::Io) {
        if (a.offset == 0)
            return ioAddress_ & ones;
        if (a.offset == 4)
            return readRegister(ioAddress_) & ones;
        return ones;
    }
    if (a.bar == 0) {
        if (settings_.deadRegisters)
            return ones;
        return regs_.read(a.offset, a.width);
    }
    // The flash window of the t101 reads erased.
    return ones;
}

void XgbeModel::write(const Access& a) {
    if (a.space == Space::Memory && msix_.covers(a.bar, a.offset, a.width)) {
        msix_.write(a.bar, a.offset, a.width, a.value);
        return;
    }
    if (a.space == Space::Io) {
        if (a.offset == 0)
            ioAddress_ = std::uint32_t(a.value);
        else if (a.offset == 4)
            writeRegister(ioAddress_, std::uint32_t(a.value));
        return;
    }
    if (a.bar == 0 && !settings_.deadRegisters)
        regs_.write(a.offset, a.width, a.value);
}

bool XgbeModel::windowTarget(std::uint32_t* offset) const {
    if (ctx_ == nullptr)
        return false;
    const std::uint32_t address = ctx_->config().raw32(kWindowAddress);
    if (!(address & kWindowEnable))
        return false;
    *offset = address & ~kWindowEnable;
    return true;
}

bool XgbeModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    std::uint32_t target = 0;
    if (offset < kWindowData || offset >= kWindowData + 4 || !windowTarget(&target))
        return false;
    const std::uint32_t full = settings_.deadWindow ? 0xFFFFFFFFu : readRegister(target);
    const unsigned shift = 8 * (offset - kWindowData);
    *value = (full >> shift) & (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    return true;
}

void XgbeModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t,
                              std::uint32_t newValue) {
    std::uint32_t target = 0;
    if (offset != kWindowData || width != 4 || settings_.deadWindow || !windowTarget(&target))
        return;
    writeRegister(target, newValue);
}

void XgbeModel::reset(ResetKind) {
    regs_.reset();
    msix_.reset();
    ioAddress_ = 0;
    eerdDoneAtNs_ = 0;
}

void XgbeModel::flush() {
    nvm_.flush();
}

// ---- register hooks ------------------------------------------------------------------------------------

std::uint32_t XgbeModel::statusRead(RegisterAccess&) {
    const std::uint32_t function = ctx_ != nullptr ? ctx_->bdf().function : 0;
    return kStatusLanId.of(function);
}

void XgbeModel::ctrlWritten(RegisterAccess& a, std::uint32_t) {
    if (kCtrlDeviceReset.get(a.value)) {
        // The device reset puts every register back; CTRL reads 0 afterwards.
        regs_.reset();
        eerdDoneAtNs_ = 0;
        a.value = 0;
        return;
    }
    a.value = kCtrlLinkReset.set(a.value, 0);
}

void XgbeModel::eerdWritten(RegisterAccess& a, std::uint32_t) {
    if (kEerdStart.get(a.value)) {
        a.value = kEerdDone.set(a.value, 0);
        eerdDoneAtNs_ = now() + (InfoOf(settings_.chip).shadowRam ? 0 : nvm_.knobs().eerdNs);
    }
}

std::uint32_t XgbeModel::eerdRead(RegisterAccess& a) {
    if (kEerdStart.get(a.value) && now() >= eerdDoneAtNs_) {
        const std::uint32_t word = kEerdAddress.get(a.value);
        a.value = kEerdData.of(nvm_.word(word)) | kEerdAddress.of(word) | kEerdDone.of(1);
    }
    return a.value;
}

std::uint32_t XgbeModel::flashPresenceT102Read(RegisterAccess&) {
    const bool present = settings_.flash && InfoOf(settings_.chip).t102Presence;
    return present ? kFlashSizeT102.of(kFittedFlashSizeCode) : 0;
}

std::uint32_t XgbeModel::flashPresenceT105Read(RegisterAccess&) {
    const bool present = settings_.flash && InfoOf(settings_.chip).t105Presence;
    return present ? kFlashSizeT105.of(kFittedFlashSizeCode) : 0;
}

void RegisterXgbeModels() {
    registerModel("xgbe", [] { return std::unique_ptr<DeviceModel>(std::make_unique<XgbeModel>()); });
}

} // namespace hwasim::xgbe
