// The 10-gigabit model's NVM flash: one SPI NOR part (common/flash_chips.h) on one store of the function
// (the t101's and t102's "flash", from the t104 on the "nvm" store that also holds the shadow RAM's banks,
// so that every path sees the same bytes), reached the ways the controller offers it:
//   FLA (0x1001C, 0x15F68 on the t106_a)  bits 0-3 the SPI lines (clock, chip select set = deselected,
//                         data to the part, data from the part), bit 4 the request and bit 5 the grant
//                         (never with `flash_grant_withheld`); the lines reach the part only while
//                         granted. Bits 28:20 a 4-KB sector number, bit 29 erases it and bit 31 the whole
//                         part with the opcodes in FLOP; bit 30 is busy while the erase runs (for good
//                         with `flash_busy_stuck`, and the part is then left as it was). Bit 6 (t105
//                         on) reads set with `flash_direct`: the NVM is in its normal programming mode
//   FLOP (0x1013C)        bits 15:8 the chip-erase opcode, 7:0 the sector or block erase opcode FLA's
//                         erases send; an opcode the part does not know erases nothing
//   BAR 1 (t101)          reads give the part's first 64 KB; writes are not taken
//   the window            BAR 0 after the registers (0x20000 up to the t104, 0x40000 from the t105 on),
//                         as long as the presence register's size code says (less 128 KB or 256 KB
//                         unless `flash_nvm_whole`): reads give the part's bytes (all ones past it),
//                         writes program bytes while EEC bits 5:4 are 10b (write enabled)
//   FWSM                  bit 15 the firmware is valid (`firmware_valid`), bit 5 it runs in recovery
//                         mode (`firmware_recovery`), t104 on
#include "xgbe/xgbe.h"

#include <algorithm>

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kFla = 0x1001C;
constexpr std::uint32_t kFlaT106a = 0x15F68;
constexpr std::uint32_t kFlop = 0x1013C;
constexpr std::uint32_t kEec = 0x10010;
constexpr std::uint32_t kEecT106a = 0x15FF8;

constexpr std::uint32_t kFlaClock = 1u << 0;
constexpr std::uint32_t kFlaSelect = 1u << 1;
constexpr std::uint32_t kFlaDataOut = 1u << 2;
constexpr std::uint32_t kFlaDataIn = 1u << 3;
constexpr std::uint32_t kFlaRequest = 1u << 4;
constexpr std::uint32_t kFlaGrant = 1u << 5;
constexpr std::uint32_t kFlaDirect = 1u << 6;
constexpr Field kFlaSector{20, 9};
constexpr std::uint32_t kFlaEraseSector = 1u << 29;
constexpr std::uint32_t kFlaBusy = 1u << 30;
constexpr std::uint32_t kFlaEraseDevice = 1u << 31;
constexpr std::uint32_t kFlaWritable =
    kFlaClock | kFlaSelect | kFlaDataOut | kFlaRequest | kFlaSector.of(0x1FF);
constexpr std::uint32_t kFlaSectorBytes = 0x1000;
constexpr Field kFlopChipErase{8, 8};
constexpr Field kFlopSectorErase{0, 8};
constexpr Field kEecFlashWrite{4, 2};
constexpr std::uint32_t kFlashWriteEnabled = 2;

constexpr std::uint64_t kSectorEraseNs = 30'000'000;
constexpr std::uint64_t kDeviceEraseNs = 400'000'000;

constexpr std::uint32_t k64K = 0x10000;
constexpr std::uint32_t k128K = 0x20000;
constexpr std::uint32_t k256K = 0x40000;

constexpr Setting<XgbeSettings> kFlashSettings[] = {
    {.key = "flash_id",
     .store = Into<&XgbeSettings::flashJedecId>,
     .def = 0x1F4401,
     .min = 0,
     .max = 0xFFFFFF,
     .hex = true,
     .help = "the JEDEC id (manufacturer, type, capacity) the NVM flash part answers over FLA's lines (every "
             "chip, the t101 included)"},
    {.key = "flash_bytes",
     .store = Into<&XgbeSettings::flashBytes>,
     .def = 0x80000,
     .min = 0x10000,
     .max = 0x1000000,
     .powerOfTwo = true,
     .hex = true,
     .help = "the NVM flash part's size in bytes (the \"flash\" store)"},
    {.key = "flash_size_code",
     .store = Into<&XgbeSettings::flashSizeCode>,
     .def = 3,
     .min = 0,
     .max = 7,
     .help = "the flash presence register's size code (0x110F4 bits 10:8, 0x11048 bits 8:6): the NVM area "
             "is 64 KB << code, the window in BAR 0 that long"},
    {.key = "flash_nvm_whole",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flashNvmWhole>,
     .def = false,
     .help = "0x110F4 bit 13 / 0x11048 bit 2 set: the whole size is the NVM's (clear: 128 KB, from the t105 "
             "on 256 KB, are not and the window is that much shorter)"},
    {.key = "flash_busy_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flashBusyStuck>,
     .def = false,
     .help = "an erase through FLA never ends: bit 30 (busy) stays set and nothing is erased"},
    {.key = "flash_grant_withheld",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flashGrantWithheld>,
     .def = false,
     .help = "the flash-access request (FLA bit 4) is never granted (bit 5 stays clear)"},
    {.key = "flash_direct",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flashDirect>,
     .def = true,
     .help = "t105 on: FLA bit 6 reads set, the NVM is in its normal programming mode"},
    {.key = "firmware_valid",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::firmwareValid>,
     .def = true,
     .help = "t104 on: FWSM bit 15, the firmware image is valid"},
    {.key = "firmware_recovery",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::firmwareRecovery>,
     .def = false,
     .help = "t104 on: FWSM bit 5, the firmware runs in recovery mode"},
};

} // namespace

std::span<const Setting<XgbeSettings>> XgbeModel::flashSettings() {
    return kFlashSettings;
}

std::span<const Register<XgbeModel>> XgbeModel::flashRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "FLA",
         .offset = kFla,
         .reset = kFlaSelect,
         .readOnly = ~kFlaWritable,
         .onRead = &XgbeModel::flaRead,
         .onWrite = &XgbeModel::flaWritten},
        {.name = "FLA_T106_A",
         .offset = kFlaT106a,
         .reset = kFlaSelect,
         .readOnly = ~kFlaWritable,
         .onRead = &XgbeModel::flaRead,
         .onWrite = &XgbeModel::flaWritten},
        {.name = "FLOP", .offset = kFlop},
    };
    return kRows;
}

bool XgbeModel::hasFlashWindow() const {
    const Chip c = settings_.chip;
    return settings_.flash &&
           (c == Chip::T102 || c == Chip::T104 || c == Chip::T105 || c == Chip::T106X || c == Chip::T106A);
}

std::uint32_t XgbeModel::flashWindowBytes() const {
    if (!hasFlashWindow())
        return 0;
    const std::uint32_t size = k64K << settings_.flashSizeCode;
    if (settings_.flashNvmWhole)
        return size;
    const bool fourth = usesFirmwareNvm();
    const std::uint32_t kept = fourth ? k256K : k128K;
    if (fourth)
        return size > kept ? size - kept : 0;
    return size > kept ? size - kept : size;
}

std::uint64_t XgbeModel::barZeroBytes() const {
    const std::uint64_t wanted = std::uint64_t(registerSpace()) + flashWindowBytes();
    std::uint64_t bytes = registerSpace();
    while (bytes < wanted)
        bytes <<= 1;
    return bytes;
}

std::span<std::uint8_t> XgbeModel::flashMemory() {
    if (flashStore_ == nullptr)
        return {};
    return std::span(flashStore_->data(), flashStore_->size());
}

void XgbeModel::flashChanged() {
    if (flashStore_ != nullptr)
        flashStore_->markDirty();
}

void XgbeModel::makeFlash(FunctionContext& ctx) {
    flashPart_.reset();
    flashStore_ = hasShadowRam() && nvm_.opened() ? &nvm_.store() : nullptr;
    // The t101 reaches its part over FLA and reads it through BAR 1; the later chips through BAR 0.
    if (!settings_.flash || (settings_.chip != Chip::T101 && !hasFlashWindow()))
        return;
    if (flashStore_ == nullptr)
        flashStore_ = &common::OpenNvmStore(ctx, "flash", std::size_t(settings_.flashBytes),
                                            "a flash of " + std::to_string(settings_.flashBytes) + " bytes");
    common::SpiNorConfig config;
    const std::uint32_t id = std::uint32_t(settings_.flashJedecId);
    config.jedecId =
        std::array<std::uint8_t, 3>{std::uint8_t(id >> 16), std::uint8_t(id >> 8), std::uint8_t(id)};
    flashPart_ = std::make_unique<common::SpiNorFlash>(
        flashMemory(), config, [this] { return now(); }, [this] { flashChanged(); });
    flashPart_->setPowerCut(&powerCut_);
    flashPart_->setRefusals(&refusals_);
    powerCut_.persistOnCut(*flashStore_);
}

std::uint32_t XgbeModel::flaRead(RegisterAccess& a) {
    const bool here = (a.offset == kFlaT106a) == (settings_.chip == Chip::T106A);
    if (!here)
        return a.value;
    std::uint32_t v = a.value & kFlaWritable;
    const bool granted = (v & kFlaRequest) != 0 && !settings_.flashGrantWithheld;
    if (granted) {
        v |= kFlaGrant;
        if (flaConnected_ && flashPart_ && flashPart_->dataOut())
            v |= kFlaDataIn;
    }
    if (flaStuck_ || now() < flaBusyUntil_)
        v |= kFlaBusy;
    if (usesFirmwareNvm() && settings_.flashDirect)
        v |= kFlaDirect;
    return v;
}

void XgbeModel::flaWritten(RegisterAccess& a, std::uint32_t) {
    const bool here = (a.offset == kFlaT106a) == (settings_.chip == Chip::T106A);
    const std::uint32_t written = a.written & a.mask;
    a.value &= kFlaWritable;
    if (!here || !flashPart_)
        return;
    const bool granted = (a.value & kFlaRequest) != 0 && !settings_.flashGrantWithheld;
    if (granted)
        flashPart_->lines(!(a.value & kFlaSelect), a.value & kFlaClock, a.value & kFlaDataOut);
    else if (flaConnected_)
        flashPart_->lines(false, false, false);
    flaConnected_ = granted;

    const bool device = (written & kFlaEraseDevice) != 0;
    if ((!device && !(written & kFlaEraseSector)) || flaStuck_ || now() < flaBusyUntil_)
        return;
    const std::uint32_t sector = kFlaSector.get(a.value);
    flaErases_.push_back(device ? 0xFFFFFFFFu : sector);
    if (settings_.flashBusyStuck) {
        flaStuck_ = true;
        return;
    }
    std::span<std::uint8_t> memory = flashMemory();
    const std::uint32_t flop = regs_.peek(kFlop);
    const common::SpiNorConfig& config = flashPart_->config();
    if (device) {
        flaBusyUntil_ = now() + kDeviceEraseNs;
        const std::uint8_t opcode = std::uint8_t(kFlopChipErase.get(flop));
        if (std::find(config.chipErase.begin(), config.chipErase.end(), opcode) == config.chipErase.end()) {
            ctx_->log("fla: device erase with chip-erase opcode 0x%02X, which the part does not know",
                      opcode);
            return;
        }
        if (!powerCut_.powered())
            return;
        std::fill(memory.begin(), memory.end(), std::uint8_t{0xFF});
    } else {
        flaBusyUntil_ = now() + kSectorEraseNs;
        const std::uint8_t opcode = std::uint8_t(kFlopSectorErase.get(flop));
        const auto unit = config.sectorErase.find(opcode);
        if (unit == config.sectorErase.end()) {
            ctx_->log("fla: sector erase with opcode 0x%02X, which the part does not know", opcode);
            return;
        }
        if (!powerCut_.powered())
            return;
        const std::size_t first = std::size_t(sector) * kFlaSectorBytes / unit->second * unit->second;
        const std::size_t last = std::min(first + unit->second, memory.size());
        if (first < last)
            std::fill(memory.begin() + std::ptrdiff_t(first), memory.begin() + std::ptrdiff_t(last),
                      std::uint8_t{0xFF});
    }
    flashChanged();
    powerCut_.cycled();
}

std::uint64_t XgbeModel::flashWindowRead(std::uint64_t offset, unsigned width) {
    const std::span<std::uint8_t> memory = flashMemory();
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint64_t at = offset + i;
        const std::uint8_t byte = at < flashWindowBytes() && at < memory.size() ? memory[at] : 0xFF;
        v |= std::uint64_t(byte) << (8 * i);
    }
    return v;
}

std::uint64_t XgbeModel::flashBarRead(std::uint64_t offset, unsigned width) {
    const std::span<std::uint8_t> memory = flashMemory();
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint64_t at = offset + i;
        const std::uint8_t byte = at < memory.size() ? memory[at] : 0xFF;
        v |= std::uint64_t(byte) << (8 * i);
    }
    return v;
}

// A window write programs its bytes (a program only clears bits) while EEC's flash write field is 10b.
void XgbeModel::flashWindowWrite(std::uint64_t offset, unsigned width, std::uint64_t value) {
    const std::uint32_t eec = regs_.peek(settings_.chip == Chip::T106A ? kEecT106a : kEec);
    if (kEecFlashWrite.get(eec) != kFlashWriteEnabled || !powerCut_.powered())
        return;
    std::span<std::uint8_t> memory = flashMemory();
    bool changed = false;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint64_t at = offset + i;
        if (at >= flashWindowBytes() || at >= memory.size())
            continue;
        memory[at] &= std::uint8_t(value >> (8 * i));
        changed = true;
    }
    if (changed) {
        flashChanged();
        powerCut_.cycled();
    }
}

} // namespace hwasim::xgbe
