#include "gbe/gbe_g129_model.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

namespace hwasim::gbe {

namespace {

// EEC of the g129 class.
constexpr std::uint32_t kMdicnfgRegister = 0x0E04;
constexpr Field kMdicnfgAddress{21, 5};
constexpr std::uint32_t kEecFlashWrite = 0x30; // bits 5:4
constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr Field kEecSize{11, 4};
constexpr std::uint32_t kEecShadowSize = 5; // 2048 words = 64 << 5
constexpr std::uint32_t kEecFlashPresent = 1u << 19;
constexpr std::uint32_t kEecUpdate = 1u << 23;
constexpr std::uint32_t kEecBank1Valid = 1u << 25;
constexpr std::uint32_t kEecUpdateDone = 1u << 26;

constexpr std::uint32_t kFla = 0x001C;
constexpr std::uint32_t kFlaLocked = 1u << 6;
constexpr Field kFlaSize{17, 3};
constexpr std::uint32_t kFlaBusy = 1u << 30;
constexpr std::uint32_t kFlaErase = 1u << 31;

constexpr std::uint32_t kSrwr = 0x12018;
constexpr std::uint32_t kFlashLines = 0x1201C;
constexpr std::uint32_t kLineClock = 1u << 0;
constexpr std::uint32_t kLineSelect = 1u << 1;
constexpr std::uint32_t kLineDataOut = 1u << 2;
constexpr std::uint32_t kLineDataIn = 1u << 3;
constexpr std::uint32_t kLineRequest = 1u << 4;
constexpr std::uint32_t kLineGrant = 1u << 5;
constexpr std::uint32_t kLinesWritable = kLineClock | kLineSelect | kLineDataOut | kLineRequest;
constexpr std::uint32_t kInvmAutoload = 0x12024;
constexpr std::uint32_t kFlashId = 0x12068;
constexpr std::uint32_t kFlashConfig = 0x5BFC;
constexpr std::uint32_t kFwUpdate = 0x12108;
constexpr std::uint32_t kFwUpdateDone = 1u << 29;
constexpr std::uint32_t kFwUpdateRejected = 1u << 30;
constexpr std::uint32_t kFwUpdateStart = 1u << 31;
constexpr std::uint32_t kOtpProtection = 0x12114;
constexpr std::uint32_t kOtpData = 0x12120;
constexpr std::uint32_t kOtpLock = 0x12220;
constexpr std::uint32_t kOtpCtrl = 0x12324;
constexpr std::uint32_t kOtpReady = 1u << 0;
constexpr std::uint32_t kOtpBusy = 1u << 2;

// Power-management control and status in configuration space (the PM capability sits at 0x40).
constexpr std::uint16_t kPmcsr = 0x44;
constexpr unsigned kPmD3 = 3;
// The PHY page whose register 14 shows a PHY that did not start.
constexpr unsigned kStartupPage = 0xFC;
constexpr unsigned kStartupRegister = 14;

// NVM words of the module map.
constexpr std::size_t kWordFirmware = 0x10;
constexpr std::size_t kWordBankSignature = 0x12;
constexpr std::uint16_t kBankSignatureMask = 0xC000;
constexpr std::uint16_t kBankSignatureValid = 0x4000; // bits 15:14 = 01b
constexpr std::size_t kWordFreeArea = 0x40;
constexpr std::size_t kWordFreeAreaSize = 0x41;
constexpr std::size_t kWordOptionRom = 0x4A;
// A pointer word with bit 15 set counts 4 KB sectors (else bytes); an erased word points nowhere.
constexpr std::uint16_t kPointerInSectors = 0x8000;
constexpr unsigned kPointerSectorShift = 12;
constexpr std::uint16_t kPointerErased = 0xFFFF;
// A g131's firmware pointer lies this far past its module (further with an option-ROM pointer).
constexpr std::uint32_t kG131FirmwareBias = 0x20000;
constexpr std::uint32_t kG131FirmwareBiasWithRom = 0xA0000;

constexpr std::uint16_t kDeviceIds[] = {0xB171, 0xB17A, 0xB17C};
// The receive queues of each chip: RSS, the five-tuple filters and the EtherType filters steer to them.
constexpr unsigned kRxQueues[] = {4, 2, 4};

// What a device reset leaves on the g131: its own CTRL, the flow-control address and type, the VLAN
// EtherType's high half, and its RCTL and TCTL defaults (the g129 and g130 have the class's).
constexpr ResetValue kG131Resets[] = {
    {"CTRL", reg::kCtrl, 0xFFFFFF7F, 0x081C0641}, {"FCAL", reg::kFcal, 0xFFFFFFFF, 0x00C28001},
    {"FCAH", reg::kFcah, 0xFFFFFFFF, 0x00000100}, {"FCT", reg::kFct, 0xFFFFFFFF, 0x00008808},
    {"VET", reg::kVet, 0xFFFF0000, 0x81000000},   {"RCTL", reg::kRctl, 0xFFFFFFFF, 0x00400000},
    {"TCTL", reg::kTctl, 0xFFFFFFFF, 0xA40400F8},
};

// Where a new flash image puts its modules, by chip: the firmware, the free area and its size in 4 KB.
struct Layout {
    std::uint32_t firmware;
    std::uint32_t freeArea;
    std::uint16_t freeAreaPages;
};
constexpr Layout kLayoutG129{0x20000, 0x60000, 0x40};
constexpr Layout kLayoutG131{0x20000, 0xA0000, 0x7B};
constexpr std::uint32_t kOptionRom = 0x2000;
constexpr std::uint32_t kDefaultFirmwareBytes = 0x1000;
constexpr std::uint16_t kDefaultMdnsBytes = 0x400; // word 41 of the firmware module

constexpr std::uint32_t kLargestFlash = 0x1000000;
constexpr std::uint32_t kFreeAreaPageBytes = 0x1000;

const Layout& LayoutOf(G129Chip chip) {
    return chip == G129Chip::G131 ? kLayoutG131 : kLayoutG129;
}

// The end of what a new image puts in the flash: the firmware module (and, on the g131, the place its
// pointer names) and the free area. A smaller flash would get pointers past its end.
std::uint32_t NewImageEnd(G129Chip chip) {
    const Layout& layout = LayoutOf(chip);
    const std::uint32_t firmware = layout.firmware + (chip == G129Chip::G131 ? kG131FirmwareBias : 0);
    return std::max({layout.firmware + kDefaultFirmwareBytes, firmware,
                     layout.freeArea + std::uint32_t(layout.freeAreaPages) * kFreeAreaPageBytes});
}

// The smallest flash (a power of two) that holds a new image of the chip.
std::uint32_t SmallestFlash(G129Chip chip) {
    return std::bit_ceil(NewImageEnd(chip));
}

std::string FlashSizeCheck(const G129Knobs& k, const SettingValue& v) {
    const std::int64_t n = v.integer;
    const std::uint32_t smallest = SmallestFlash(k.chip);
    if (n == 0 || (std::has_single_bit(std::uint64_t(n)) && n >= smallest && n <= kLargestFlash))
        return "";
    constexpr const char* kChips[] = {"g129", "g130", "g131"};
    char end[16];
    std::snprintf(end, sizeof end, "0x%X", unsigned(NewImageEnd(k.chip)));
    // Appends: GCC 12 at -O3 warns falsely about literal + string.
    std::string why = "expected 0 or a power of two from ";
    why.append(std::to_string(smallest >> 20))
        .append("M to 16M (a ")
        .append(kChips[static_cast<unsigned>(k.chip)])
        .append("'s NVM modules reach ")
        .append(end)
        .append(")");
    return why;
}

constexpr Setting<G129Knobs> kG129Settings[] = {
    {.key = "chip",
     .type = SettingType::Choice,
     .store = Into<&G129Knobs::chip>,
     .def = 0,
     .choices = "g129|g130|g131",
     .help = "the controller; sets the device id (0xB171, 0xB17A, 0xB17C; `device` overrides)"},
    {.key = "flash_size",
     .type = SettingType::Size,
     .store = Into<&G129Knobs::flashBytes>,
     .def = 0x200000,
     .min = 0,
     .max = kLargestFlash,
     .check = FlashSizeCheck,
     .docType = "size: 0, or a power of two from 1M (g129, g130) or 2M (g131) to 16M",
     .help = "bytes of the flash, enough for the modules of a new image (the firmware and the free area, "
             "below); 0: no flash, the part runs from its iNVM"},
    {.key = "flash_id",
     .store = Into<&G129Knobs::flashId>,
     .def = 0x1F46,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the flash part's JEDEC id (maker in bits 15:8): 0x12068, and the part's answer to 0x9F"},
    {.key = "locked",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::locked>,
     .def = true,
     .help = "FLA bit 6: the flash is locked (normal programming mode); no whole-flash erase through FLA"},
    {.key = "grant_withheld",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::grantWithheld>,
     .def = false,
     .help = "the flash interface's grant (0x1201C bit 5) never comes; the lines do not reach the part"},
    {.key = "eerd_us",
     .store = Into<&G129Knobs::eerdNs>,
     .def = 1,
     .min = 0,
     .scale = 1000,
     .help = "shadow-RAM read time (EERD)"},
    {.key = "srwr_us",
     .store = Into<&G129Knobs::srwrNs>,
     .def = 1,
     .min = 0,
     .scale = 1000,
     .help = "shadow-RAM write time (SRWR)"},
    {.key = "srwr_stuck",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::srwrStuck>,
     .def = false,
     .help = "shadow-RAM writes never complete (SRWR bit 1 stays clear) and change nothing"},
    {.key = "update_us",
     .store = Into<&G129Knobs::updateNs>,
     .def = 10000,
     .min = 0,
     .scale = 1000,
     .help = "time of a flash update (EEC bit 23 to bit 26)"},
    {.key = "update_stuck",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::updateStuck>,
     .def = false,
     .help = "a flash update never completes: EEC bit 26 stays clear once one was started"},
    {.key = "update_stuck_after",
     .store = Into<&G129Knobs::updatesBeforeStuck>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "not 0: the flash updates after this many completed ones since power-on never complete"},
    {.key = "update_refused_ms",
     .store = Into<&G129Knobs::updateRefusedNs>,
     .def = 150,
     .min = 0,
     .scale = 1000000,
     .help = "time after which the part gives up a refused flash update: EEC bit 26 comes back with nothing "
             "written"},
    {.key = "fla_erase_ms",
     .store = Into<&G129Knobs::flaEraseNs>,
     .def = 500,
     .min = 0,
     .scale = 1000000,
     .help = "time of a whole-flash erase through FLA bit 31"},
    {.key = "fla_erase_stuck",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::flaEraseStuck>,
     .def = false,
     .help = "FLA bit 30 (busy) never clears once an erase started; nothing is erased"},
    {.key = "fw_auth",
     .type = SettingType::Choice,
     .store = Into<&G129Knobs::auth>,
     .def = 0,
     .choices = "check|accept|reject|timeout",
     .help = "the firmware authentication: `check` accepts an image carrying the model's signature, "
             "`timeout` never finishes"},
    {.key = "fw_auth_ms",
     .store = Into<&G129Knobs::authNs>,
     .def = 1000,
     .min = 0,
     .scale = 1000000,
     .help = "time the authentication takes (0x12108 bit 31 to bit 29)"},
    {.key = "fw_update_done",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::fwUpdateDone>,
     .def = true,
     .help = "0x12108 bit 29 at power-on: the previous firmware update completed"},
    {.key = "otp_protected",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::otpProtected>,
     .def = false,
     .help = "0x12114 bit 0: OTP protection enabled"},
    {.key = "otp_bit_us",
     .store = Into<&G129Knobs::otpBitNs>,
     .def = 8,
     .min = 0,
     .scale = 1000,
     .help =
         "OTP programming time per bit a write programs (at least one bit's; 0x12324 bit 2 busy meanwhile)"},
    {.key = "phy_start_after",
     .store = Into<&G129Knobs::phyStartAfter>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "D3 to D0 cycles before the internal PHY starts (until then page 0xFC register 14 reads 0xFF)"},
    {.key = "phy_never_starts",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::phyNeverStarts>,
     .def = false,
     .help = "the internal PHY never starts, whatever the power cycles"},
    // NVM diagnostics.
    {.key = "commit_keeps_sector",
     .type = SettingType::Boolean,
     .store = Into<&G129Knobs::commitKeepsSector>,
     .def = false,
     .help = "a flash update rewrites the active sector instead of the other one: the active sector "
             "(EEC bit 25) never changes"},
};

std::uint16_t G129Word(const std::uint8_t* bytes, std::size_t byteOffset) {
    return std::uint16_t(bytes[byteOffset] | bytes[byteOffset + 1] << 8);
}

void G129PutWord(std::uint8_t* bytes, std::size_t byteOffset, std::uint16_t value) {
    bytes[byteOffset] = std::uint8_t(value);
    bytes[byteOffset + 1] = std::uint8_t(value >> 8);
}

std::uint32_t G129Dword(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

void G129PutDword(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (8 * i));
}

std::uint16_t G129Pointer(std::uint32_t offset) {
    return std::uint16_t(kPointerInSectors | (offset >> kPointerSectorShift));
}

} // namespace

std::span<const Register<GbeG129Model>> GbeG129Model::registerRows() {
    using M = GbeG129Model;
    static constexpr Register<M> kRows[] = {
        {.name = "FLA", .offset = kFla, .readOnly = ~0u, .onRead = &M::flaRead, .onWrite = &M::flaWritten},
        {.name = "SRWR",
         .offset = kSrwr,
         .readOnly = ~0u,
         .onRead = &M::srwrRead,
         .onWrite = &M::srwrWritten},
        {.name = "FLA_G129",
         .offset = kFlashLines,
         .readOnly = ~kLinesWritable,
         .onRead = &M::linesRead,
         .onWrite = &M::linesWritten},
        {.name = "INVM_AUTOLOAD", .offset = kInvmAutoload, .onWrite = &M::autoloadWritten},
        {.name = "FLASH_ID", .offset = kFlashId, .readOnly = ~0u, .onRead = &M::flashIdRead},
        {.name = "FW_UPDATE",
         .offset = kFwUpdate,
         .readOnly = ~0u,
         .onRead = &M::fwUpdateRead,
         .onWrite = &M::fwUpdateWritten},
        {.name = "OTP_PROTECTION",
         .offset = kOtpProtection,
         .readOnly = ~0u,
         .onRead = &M::otpProtectionRead},
        {.name = "INVM_DATA",
         .offset = kOtpData,
         .readOnly = ~0u,
         .onRead = &M::otpDataRead,
         .onWrite = &M::otpDataWritten,
         .count = kOtpDwords},
        {.name = "OTP_LOCK",
         .offset = kOtpLock,
         .readOnly = ~0u,
         .onRead = &M::otpLockRead,
         .onWrite = &M::otpLockWritten,
         .count = kOtpLockBits},
        {.name = "OTP_CTRL",
         .offset = kOtpCtrl,
         .readOnly = ~0u,
         .onRead = &M::otpCtrlRead,
         .onWrite = &M::otpCtrlWritten},
    };
    return kRows;
}

// ---- NVM diagnostics: EEC's NVM view ---------------------------------------------------------------------

namespace {
constexpr std::uint32_t kEecNvm = 0x12010;
constexpr std::uint32_t kEecNvmFlashDetected = 1u << 6;
constexpr std::uint32_t kEecNvmCommitBusy = 1u << 22;
constexpr std::uint32_t kEecNvmActiveSector = 1u << 25;
} // namespace

std::span<const Register<GbeG129Model>> GbeG129Model::nvmStatusRows() {
    using M = GbeG129Model;
    static constexpr Register<M> kRows[] = {
        {.name = "EEC_NVM", .offset = kEecNvm, .readOnly = ~0u, .onRead = &M::eecNvmRead},
    };
    return kRows;
}

std::uint32_t GbeG129Model::eecNvmRead(RegisterAccess&) {
    return (hasFlash() ? kEecNvmFlashDetected : 0) | (updateBusy_ ? kEecNvmCommitBusy : 0) |
           (bank1Valid_ ? kEecNvmActiveSector : 0);
}

GbeG129Model::GbeG129Model() {
    regs_.add(*this, registerRows());
    // DMA coalescing: its registers; every frame the queues move is counted while it is on.
    regs_.add(dmac_, GbeDmac::registerRows());
    regs_.add(*this, nvmStatusRows());
    // QAV: the scheduler's rows, and the transmit path it takes over while QAV mode is on.
    regs_.add(qav_, GbeQav::registerRows());
    dma_.setTxScheduler(&qav_);
    phy_.readQuirk = [this](unsigned page, unsigned reg, std::uint16_t* value) {
        if (page != kStartupPage || reg != kStartupRegister || phyStarted())
            return false;
        *value = 0x00FF;
        return true;
    };
    // While MDICNFG names a PHY address (bits 25:21 non-zero), MDI commands go there instead of to the
    // address they carry: the internal PHY's loopback set-up reaches a second device that way.
    ports_.mdioTarget = [this](unsigned address) {
        const unsigned configured = kMdicnfgAddress.get(peek(kMdicnfgRegister));
        return configured != 0 ? configured : address;
    };
}

void GbeG129Model::describe(FunctionSpec& spec, ModelParams& params) {
    describeMac(spec, params, false, kEepromDefaultMac, "g129");
    ApplySettings(params, ClassSettings(), g124_);
    info_.applySettings(params);
    breaker_.applySettings(params);
    ApplySettings(params, kG129Settings, g129_);
    ApplySettings(params, DmacSettingRows(), dmac_.knobs());
    ApplySettings(params, ThermalSettingRows(), thermal().knobs());
    spec.device = kDeviceIds[static_cast<unsigned>(g129_.chip)];
    overlay_.resets =
        g129_.chip == G129Chip::G131 ? std::span<const ResetValue>(kG131Resets) : ClassResetValues();
    // The nanosecond clock with a rate correction; a time step is the 30-bit low adjustment word alone.
    dma_.tsync().profile() = TsyncProfile{
        .clock = TsyncClock::AdjustedShort, .etherTypeFilters = true, .requestWord = 2, .requestBit = 19};
    dma_.steer().features() = SteerFeatures{.etherTypeFilters = true, .fiveTuple = true, .rss = true};
    // The FIFO a line at a time, regions laid out by the KB fields of 0x2404 and 0x3404.
    dma_.profile().fifo = FifoAccess::LinesG129;
    // Interrupts: as the g125, with five MSI-X vectors.
    chipCauses_ = causes::kG125;
    msix_.describe(spec, params, MsixFlavour::G125, true, 5);
    // QAV: four transmit queues, two of them shaped; the g131 counts its idle slopes for 2.5 Gbit/s and
    // its launch times in nanoseconds.
    dma_.profile().txQueues = 4;
    dma_.profile().rxQueues = kRxQueues[static_cast<unsigned>(g129_.chip)];
    const bool g131 = g129_.chip == G129Chip::G131;
    qav_.profile() = QavProfile{.slopeScale = g131 ? 2.5 : 1.0, .launchInNs = g131};
    ApplySettings(params, QavSettingRows(), qav_.knobs());
}

void GbeG129Model::attach(FunctionContext& ctx) {
    GbeG124Model::attach(ctx);
    qav_.attach(ctx);
}

std::vector<SettingsDoc> GbeG129Model::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-g124-class", ClassSettings()));
    tables.push_back(GbeInfoRegisters::documentSettings());
    tables.push_back(GbeG124Breaker::documentSettings());
    tables.push_back(DocumentSettings("gbe-g129", kG129Settings));
    tables.push_back(DocumentSettings("gbe-msix", MsixSettingRows()));
    tables.push_back(DocumentSettings("gbe-dmac", DmacSettingRows()));
    tables.push_back(DocumentSettings("gbe-thermal", ThermalSettingRows()));
    tables.push_back(DocumentSettings("gbe-qav", QavSettingRows()));
    return tables;
}

std::uint32_t GbeG129Model::DecodePointer(std::uint16_t word) {
    return (word & kPointerInSectors) ? std::uint32_t(word ^ kPointerInSectors) << kPointerSectorShift : word;
}

void GbeG129Model::SignFirmware(std::span<std::uint8_t> image) {
    const std::size_t length = image.size() & ~std::size_t(3);
    if (length < 16)
        return;
    G129PutDword(image, 0, kFirmwareMagic);
    G129PutDword(image, 4, std::uint32_t(length));
    G129PutDword(image, 8, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; i += 4)
        sum += G129Dword(image, i);
    G129PutDword(image, 8, 0u - sum);
}

bool GbeG129Model::FirmwareAuthentic(std::span<const std::uint8_t> area) {
    if (area.size() < 16 || G129Dword(area, 0) != kFirmwareMagic)
        return false;
    const std::uint32_t length = G129Dword(area, 4);
    if (length < 16 || length % 4 != 0 || length > area.size())
        return false;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; i += 4)
        sum += G129Dword(area, i);
    return sum == 0;
}

// ---- NVM: flash, shadow RAM and OTP ---------------------------------------------------------------------

void GbeG129Model::defaultShadowImage(std::uint16_t* words) const {
    std::fill(words, words + kShadowWords, 0xFFFF);
    std::fill(words, words + 0x3F, 0);
    const MacAddress& mac = knobs_.mac;
    for (unsigned i = 0; i < 3; ++i)
        words[i] = std::uint16_t(mac[2 * i] | mac[2 * i + 1] << 8);
    words[0x0D] = kDeviceIds[static_cast<unsigned>(g129_.chip)];
    words[0x0E] = 0x6E2B;
    words[kWordBankSignature] = kBankSignatureValid;
    words[0x2F] = 0xFFFF;
    words[0x37] = 0xFFFF;
    const bool g131 = g129_.chip == G129Chip::G131;
    const Layout& layout = LayoutOf(g129_.chip);
    words[kWordFirmware] = G129Pointer(layout.firmware + (g131 ? kG131FirmwareBias : 0));
    common::SetChecksumWord(std::span(words, kShadowWords), 0x3F);
    words[kWordFreeArea] = G129Pointer(layout.freeArea);
    words[kWordFreeAreaSize] = layout.freeAreaPages;
    words[kWordOptionRom] = 0xFFFF;
}

void GbeG129Model::makeDefaultFlash() {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    std::vector<std::uint16_t> words(kShadowWords);
    defaultShadowImage(words.data());
    if (flash_.size() >= 2 * kBankBytes)
        for (std::size_t i = 0; i < kShadowWords; ++i)
            G129PutWord(flash_.data(), 2 * i, words[i]);
    const Layout& layout = LayoutOf(g129_.chip);
    // A g129 flash above 1 MB carries an option ROM at 8 KB (a ROM header and nothing else).
    if (g129_.chip != G129Chip::G131 && flash_.size() > 0x100000) {
        flash_[kOptionRom] = 0x55;
        flash_[kOptionRom + 1] = 0xAA;
    }
    if (layout.firmware + kDefaultFirmwareBytes <= flash_.size()) {
        std::span<std::uint8_t> fw = flash_.subspan(layout.firmware, kDefaultFirmwareBytes);
        for (std::size_t i = 16; i < fw.size(); ++i)
            fw[i] = std::uint8_t(i * 7 + 3);
        G129PutWord(fw.data(), 0x52, kDefaultMdnsBytes);
        SignFirmware(fw);
    }
}

void GbeG129Model::makeDefaultOtp() {
    std::uint8_t* bytes = otpStore_->data();
    std::fill(bytes, bytes + otpStore_->size(), 0);
    // Word records (type 1: the word's address in bits 15:9, its value in 31:16) of the station address.
    const MacAddress& mac = knobs_.mac;
    for (unsigned i = 0; i < 3; ++i) {
        const std::uint32_t value = std::uint32_t(mac[2 * i] | mac[2 * i + 1] << 8);
        G129PutDword(std::span(bytes, otpStore_->size()), 4 * i, value << 16 | i << 9 | 1u);
    }
    // The image's version record at the end of the array: 1.2.
    G129PutDword(std::span(bytes, otpStore_->size()), 4 * 61, 0x012u << 3);
}

void GbeG129Model::attachNvm() {
    const std::size_t otpBytes = 4 * (kOtpDwords + kOtpLockBits);
    if (g129_.flashBytes != 0) {
        flashStore_ = &common::OpenNvmStore(*ctx_, "nvm", g129_.flashBytes,
                                            "a flash of " + std::to_string(g129_.flashBytes) + " bytes");
        flash_ = std::span(flashStore_->data(), g129_.flashBytes);
        if (flashStore_->createdFromDefault())
            makeDefaultFlash(); // written with the first change
        flashCommitted_ = flashStore_->bytes();
        common::SpiNorConfig part;
        unsigned capacity = 0;
        while ((std::uint64_t(1) << capacity) < g129_.flashBytes)
            ++capacity;
        part.jedecId = std::array<std::uint8_t, 3>{std::uint8_t(g129_.flashId >> 8),
                                                   std::uint8_t(g129_.flashId), std::uint8_t(capacity)};
        auto clock = [this] { return now(); };
        spi_ = std::make_unique<common::SpiNorFlash>(flash_, part, clock, [this] { flashChanged(); });
        spi_->setMayChange([this] { return flashWritable(); });
        spi_->setPowerCut(&powerCut_);
        spi_->setRefusals(&refusals_);
        spi_->powerOn();
        flsw_ = std::make_unique<common::FlswEngine>(flash_, common::FlswConfig{}, clock,
                                                     [this] { flashChanged(); });
        flsw_->setMayChange([this] { return flashWritable(); });
        flsw_->setPowerCut(&powerCut_);
        flsw_->setRefusals(&refusals_);
        powerCut_.persistOnCut(*flashStore_);
        flsw_->addRows(regs_);
    }
    // The OTP: the 64 array dwords, then the 32 lock bits (one dword each). A flash-less part's image
    // file is its OTP.
    otpStore_ = &ctx_->store(hasFlash() ? "otp" : "nvm", otpBytes, 0x00);
    if (otpStore_->size() < otpBytes)
        otpStore_->bytes().resize(otpBytes, 0x00);
    if (otpStore_->createdFromDefault())
        makeDefaultOtp(); // written with the first change
    powerCut_.persistOnCut(*otpStore_);
    attachPeripherals();
    loadShadowRam();
}

// The flash: which shadow-RAM bank is valid, the station address and checksum of the one the shadow RAM
// loads. The OTP shows as its bytes.
std::string GbeG129Model::describeNvm(std::string_view name, const PersistentStore& store) const {
    if (name != "nvm" || !hasFlash())
        return {};
    const common::NvmBanks banks{std::span(store.data(), store.size()), kBankBytes};
    const int valid = banks.marked(kWordBankSignature, kBankSignatureMask, kBankSignatureValid);
    const unsigned bank = valid < 0 ? 0 : unsigned(valid);
    std::string out =
        "  flash of " + std::to_string(store.size()) + " bytes, shadow-RAM banks of " +
        std::to_string(kBankBytes) + " bytes: " +
        (valid < 0 ? std::string("none valid (bank 0 loads)") : "bank " + std::to_string(valid) + " valid") +
        "\n";
    const std::span<const std::uint8_t> words = banks.bank(bank);
    out += "  MAC " +
           common::FormatMacBytes(
               common::MacOfWords(banks.word(bank, 0), banks.word(bank, 1), banks.word(bank, 2))) +
           ", words 0x00-0x3F sum to " + common::DescribeChecksumSum(common::WordSum(words, 0, 0x40)) + "\n";
    return out;
}

void GbeG129Model::loadShadowRam() {
    std::fill(shadow_.begin(), shadow_.end(), 0xFFFF);
    bank1Valid_ = false;
    if (hasFlash()) {
        if (flash_.size() < 2 * kBankBytes)
            return;
        auto valid = [this](std::uint32_t bank) {
            return (G129Word(flash_.data(), bank + 2 * kWordBankSignature) & kBankSignatureMask) ==
                   kBankSignatureValid;
        };
        if (!valid(0) && valid(kBankBytes))
            bank1Valid_ = true;
        else if (!valid(0) && ctx_)
            ctx_->log("nvm: no shadow-RAM bank of the flash is valid; the shadow RAM loads bank 0");
        const std::uint32_t base = bank1Valid_ ? kBankBytes : 0;
        for (std::size_t i = 0; i < kShadowWords; ++i)
            shadow_[i] = G129Word(flash_.data(), base + 2 * i);
        return;
    }
    // The iNVM's word records, as the hardware's autoload walks them: type 0 ends the used area, type 1
    // is a word, types 2 and 4 span 2 and 9 dwords.
    for (unsigned i = 0; i < kOtpDwords;) {
        const std::uint32_t d = otpDword(i);
        const unsigned type = d & 7;
        if (type == 0)
            break;
        if (type == 1)
            shadow_[(d >> 9) & 0x7F] = std::uint16_t(d >> 16);
        i += type == 2 ? 2 : type == 4 ? 9 : 1;
    }
}

void GbeG129Model::flashChanged() {
    if (!flashStore_)
        return;
    flashStore_->markDirty();
    // Writes come a dword at a time: the image file is written once things settle (or at the flush).
    if (!commitEvent_ && ctx_)
        commitEvent_ = ctx_->schedule(now() + 10'000'000, [this] {
            commitEvent_.reset();
            writeFlashBack();
        });
}

bool GbeG129Model::flashWritable() {
    std::string error;
    if (!flashStore_ || flashStore_->writable(&error))
        return true;
    if (ctx_ && !flashFailureSaid_)
        ctx_->warn("%s; flash program, erase and update cycles fail", error.c_str());
    flashFailureSaid_ = true;
    return false;
}

bool GbeG129Model::otpWritable() {
    std::string error;
    if (!otpStore_ || otpStore_->writable(&error))
        return true;
    if (ctx_ && !otpFailureSaid_)
        ctx_->warn("%s; OTP programming writes fail", error.c_str());
    otpFailureSaid_ = true;
    return false;
}

bool GbeG129Model::writeFlashBack() {
    if (!flashStore_ || !flashStore_->dirty())
        return true;
    std::string error;
    if (flashStore_->flush(&error)) {
        flashCommitted_ = flashStore_->bytes();
        return true;
    }
    // What the file could not take is lost: the flash holds what the file holds, as after a failed cycle.
    if (flashCommitted_.size() == flashStore_->size())
        std::copy(flashCommitted_.begin(), flashCommitted_.end(), flashStore_->data());
    if (ctx_ && !flashFailureSaid_)
        ctx_->warn("%s; flash program, erase and update cycles fail", error.c_str());
    flashFailureSaid_ = true;
    return false;
}

void GbeG129Model::persistOtp() {
    otpStore_->markDirty();
    std::string error;
    if (!otpStore_->commit(&error) && ctx_)
        ctx_->warn("%s: %s", otpStore_->name().c_str(), error.c_str());
}

void GbeG129Model::flush() {
    writeFlashBack();
    std::string error;
    if (otpStore_ && !otpStore_->flush(&error) && ctx_)
        ctx_->warn("%s: %s", otpStore_->name().c_str(), error.c_str());
}

std::uint16_t GbeG129Model::flashWord(std::size_t byteOffset) const {
    return byteOffset + 1 < flash_.size() ? G129Word(flash_.data(), byteOffset) : 0xFFFF;
}

bool GbeG129Model::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(shadow_[0], shadow_[1], shadow_[2]);
    return true;
}

void GbeG129Model::registersReset(ResetKind kind) {
    GbeG124Model::registersReset(kind);
    eerd_ = NvmWordCycle{};
    srwr_ = NvmWordCycle{};
    lines_ = 0;
    if (connected_ && spi_)
        spi_->lines(false, false, false);
    connected_ = false;
    if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower) {
        for (auto* event : {&updateEvent_, &eraseEvent_, &authEvent_}) {
            if (*event && ctx_)
                ctx_->cancel(**event);
            event->reset();
        }
        updateBusy_ = false;
        erasing_ = false;
        flashWrite_ = 0;
        fwDone_ = g129_.fwUpdateDone;
        fwRejected_ = false;
        otpUnlocked_ = false;
        otpBusyUntil_ = 0;
        pmState_ = 0;
        if (spi_)
            spi_->powerOn();
        if (otpStore_)
            loadShadowRam();
    }
    // Flash configuration (0x5BFC): bits 10:8 give the attached flash's size as 64 KB << n, which is
    // what tells the driver that a flash sits behind the register BAR.
    if (!flash_.empty()) {
        std::uint32_t n = 0;
        while (n < 7 && (std::uint64_t(0x10000) << n) < flash_.size())
            ++n;
        poke(kFlashConfig, n << 8);
    }
}

// Commits the shadow RAM to the bank that is not valid now, then retires the valid one (its signature
// is programmed to 00b).
bool GbeG129Model::commitShadowRam() {
    if (flash_.size() < 2 * kBankBytes)
        return true;
    if (!flashWritable())
        return false;
    const std::uint32_t oldBank = bank1Valid_ ? kBankBytes : 0;
    const std::uint32_t newBank = g129_.commitKeepsSector ? oldBank : bank1Valid_ ? 0 : kBankBytes;
    // Three cycles of the part, each of which the power cut may end the commit after: the new bank's
    // erase, its program, the old bank's retirement.
    if (!powerCut_.powered())
        return true;
    std::fill(flash_.begin() + newBank, flash_.begin() + newBank + kBankBytes, 0xFF);
    flashChanged();
    powerCut_.cycled();
    if (!powerCut_.powered())
        return true;
    for (std::size_t i = 0; i < kShadowWords; ++i) {
        std::uint16_t w = shadow_[i];
        if (i == kWordBankSignature)
            w = std::uint16_t((w & ~kBankSignatureMask) | kBankSignatureValid);
        G129PutWord(flash_.data(), newBank + 2 * i, w);
    }
    flashChanged();
    powerCut_.cycled();
    const bool wasBank1 = bank1Valid_;
    bank1Valid_ = newBank != 0;
    if (newBank != oldBank && powerCut_.powered()) {
        flash_[oldBank + 2 * kWordBankSignature + 1] &= 0x3F;
        flashChanged();
        powerCut_.cycled();
    }
    if (writeFlashBack())
        return true;
    bank1Valid_ = wasBank1; // the flash went back to its banks as they were
    return false;
}

// An update the image file cannot take never reports done (EEC bit 26 stays clear).
void GbeG129Model::finishUpdate() {
    updateEvent_.reset();
    if (!commitShadowRam())
        return;
    updateBusy_ = false;
    ++updates_;
}

// ---- EEC, EERD and SRWR -----------------------------------------------------------------------------------

std::uint32_t GbeG129Model::eecRead(RegisterAccess&) {
    std::uint32_t v = flashWrite_ | kEecPresent | kEecSize.of(kEecShadowSize);
    if (!reloading())
        v |= reg::kEecAutoReadDone;
    if (hasFlash())
        v |= kEecFlashPresent;
    if (bank1Valid_)
        v |= kEecBank1Valid;
    if (!updateBusy_)
        v |= kEecUpdateDone;
    return v;
}

void GbeG129Model::eecWritten(RegisterAccess& a, std::uint32_t) {
    if (a.mask & kEecFlashWrite)
        flashWrite_ = a.written & kEecFlashWrite;
    if (!(a.written & kEecUpdate) || !hasFlash() || updateBusy_)
        return;
    updateBusy_ = true;
    // The commit is a flash program the refusals see (by EEC's offset). It has no error bit: one refused
    // writes nothing and stays busy until the part gives it up (after `update_refused_ms`, so that the
    // next update can start); one never completed never reports done; one done and then refused is done.
    const common::Verdict verdict = refusals_.pass(common::Transaction::FlashProgram, reg::kEec);
    if (verdict == common::Verdict::Refuse) {
        if (ctx_)
            updateEvent_ = ctx_->schedule(now() + g129_.updateRefusedNs, [this] {
                updateEvent_.reset();
                updateBusy_ = false;
            });
        return;
    }
    const bool stuck = common::Unanswered(verdict) || g129_.updateStuck ||
                       (g129_.updatesBeforeStuck != 0 && updates_ >= g129_.updatesBeforeStuck);
    if (!stuck && ctx_)
        updateEvent_ = ctx_->schedule(now() + g129_.updateNs, [this] { finishUpdate(); });
}

std::uint32_t GbeG129Model::eerdRead(RegisterAccess&) {
    // Before its first word read since a reset the register shows start and done set (register tests).
    if (!eerd_.active)
        return NvmWordCycle::kStart | NvmWordCycle::kDone;
    return eerd_.readValue(now(), [this](std::uint32_t address) { return shadowWord(address); });
}

void GbeG129Model::eerdWritten(RegisterAccess& a, std::uint32_t) {
    if (eerd_.startRead(a.written, now(), g129_.eerdNs))
        (void)wordCycleGoes(common::Transaction::NvmRead, eerd_.address, &eerd_.doneAt);
}

std::uint32_t GbeG129Model::srwrRead(RegisterAccess&) {
    const bool done = srwr_.active && !g129_.srwrStuck && now() >= srwr_.doneAt;
    return NvmWordCycle::kAddress.of(srwr_.address) | NvmWordCycle::kData.of(srwr_.data) |
           (done ? NvmWordCycle::kDone : 0);
}

void GbeG129Model::srwrWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.written & NvmWordCycle::kStart))
        return;
    srwr_.active = true;
    srwr_.address = NvmWordCycle::kAddress.get(a.written);
    srwr_.data = NvmWordCycle::kData.get(a.written);
    srwr_.doneAt = now() + g129_.srwrNs;
    if (g129_.srwrStuck || !wordCycleGoes(common::Transaction::NvmWrite, srwr_.address, &srwr_.doneAt))
        return;
    if (srwr_.address < kShadowWords)
        shadow_[srwr_.address] = std::uint16_t(srwr_.data);
    else if (ctx_)
        ctx_->log("srwr: word 0x%X is beyond the shadow RAM; the write changes nothing", srwr_.address);
}

// ---- flash access: FLA, the bit-banged lines with request and grant, the firmware update ------------------

std::uint32_t GbeG129Model::flaRead(RegisterAccess&) {
    std::uint32_t v = g129_.locked ? kFlaLocked : 0;
    unsigned n = 0;
    while (n < 7 && (std::uint64_t(0x10000) << n) < flash_.size())
        ++n;
    if (hasFlash())
        v |= kFlaSize.of(n);
    if (erasing_)
        v |= kFlaBusy;
    return v;
}

void GbeG129Model::flaWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.written & kFlaErase) || !hasFlash() || erasing_)
        return;
    if (g129_.locked) {
        if (ctx_)
            ctx_->log("fla: whole-flash erase refused: the flash is locked");
        return;
    }
    if (!flashWritable())
        return;
    erasing_ = true;
    if (g129_.flaEraseStuck || !ctx_)
        return;
    eraseEvent_ = ctx_->schedule(now() + g129_.flaEraseNs, [this] {
        eraseEvent_.reset();
        erasing_ = false;
        ++flaErases_;
        if (!powerCut_.powered())
            return;
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        flashChanged();
        powerCut_.cycled();
    });
}

bool GbeG129Model::granted() const {
    return hasFlash() && (lines_ & kLineRequest) && !g129_.grantWithheld;
}

std::uint32_t GbeG129Model::linesRead(RegisterAccess& a) {
    std::uint32_t v = a.value & kLinesWritable;
    const bool grant = granted();
    if (grant)
        v |= kLineGrant;
    if (grant && connected_ && spi_->dataOut())
        v |= kLineDataIn;
    return v;
}

void GbeG129Model::linesWritten(RegisterAccess& a, std::uint32_t) {
    lines_ = a.value;
    const bool grant = granted();
    if (grant)
        spi_->lines(!(lines_ & kLineSelect), lines_ & kLineClock, lines_ & kLineDataOut);
    else if (connected_)
        spi_->lines(false, false, false);
    connected_ = grant;
}

void GbeG129Model::autoloadWritten(RegisterAccess& a, std::uint32_t) {
    autoloads_.push_back(a.value);
}

std::uint32_t GbeG129Model::fwUpdateRead(RegisterAccess&) {
    return (fwDone_ ? kFwUpdateDone : 0) | (fwRejected_ ? kFwUpdateRejected : 0);
}

void GbeG129Model::fwUpdateWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.written & kFwUpdateStart) || authEvent_)
        return;
    fwDone_ = false;
    fwRejected_ = false;
    // The firmware update is a command the refusals see (by the register's offset): a refused one is
    // done and rejected at once, one never completed never reports done, one done and then refused is
    // carried out and reported rejected.
    const common::Verdict verdict = refusals_.pass(common::Transaction::Command, kFwUpdate);
    if (verdict == common::Verdict::Refuse) {
        fwDone_ = true;
        fwRejected_ = true;
        return;
    }
    if (g129_.auth == FirmwareAuth::Timeout || common::Unanswered(verdict) || !ctx_)
        return;
    const bool thenRefused = verdict == common::Verdict::LandThenFail;
    authEvent_ = ctx_->schedule(now() + g129_.authNs, [this, thenRefused] {
        finishAuthentication();
        fwRejected_ = fwRejected_ || thenRefused;
    });
}

// The device checks the image in the free area; an image it accepts becomes the firmware and the old
// firmware's area the free area (the two pointers change places, and the checksum word follows the
// firmware pointer), and the shadow RAM is dumped to the flash. So the next update goes where the old
// firmware was, never onto the one running.
void GbeG129Model::finishAuthentication() {
    authEvent_.reset();
    ++authentications_;
    const std::uint32_t area = DecodePointer(shadow_[kWordFreeArea]);
    bool accept = g129_.auth == FirmwareAuth::Accept;
    if (g129_.auth == FirmwareAuth::Check)
        accept = area < flash_.size() && FirmwareAuthentic(flash_.subspan(area));
    fwDone_ = true;
    fwRejected_ = !accept;
    if (!accept) {
        if (ctx_)
            ctx_->log("firmware update: the image at 0x%X is rejected", area);
        return;
    }
    std::uint32_t bias = 0;
    if (g129_.chip == G129Chip::G131) {
        const std::uint16_t rom = shadow_[kWordOptionRom];
        bias = rom == 0 || rom == kPointerErased ? kG131FirmwareBias : kG131FirmwareBiasWithRom;
    }
    // The old firmware's module, when its pointer names one: its area is free from now on.
    const std::uint16_t running = shadow_[kWordFirmware];
    const std::uint32_t oldModule = DecodePointer(running);
    if ((running & kPointerInSectors) != 0 && running != kPointerErased && oldModule >= bias)
        shadow_[kWordFreeArea] = G129Pointer(oldModule - bias);
    shadow_[kWordFirmware] = G129Pointer(area + bias);
    common::SetChecksumWord(std::span(shadow_.data(), kShadowWords), 0x3F);
    // An update the image file cannot take is not done (bit 29 stays clear).
    fwDone_ = commitShadowRam();
}

// ---- OTP --------------------------------------------------------------------------------------------------

std::uint32_t GbeG129Model::otpDword(unsigned i) const {
    if (!otpStore_ || i >= kOtpDwords)
        return 0;
    return G129Dword(std::span<const std::uint8_t>(otpStore_->data(), otpStore_->size()), 4 * i);
}

void GbeG129Model::setOtpDword(unsigned i, std::uint32_t value) {
    if (otpStore_ && i < kOtpDwords) {
        G129PutDword(std::span(otpStore_->data(), otpStore_->size()), 4 * i, value);
        persistOtp();
    }
}

bool GbeG129Model::otpLockBit(unsigned k) const {
    if (!otpStore_ || k >= kOtpLockBits)
        return false;
    return (G129Dword(std::span<const std::uint8_t>(otpStore_->data(), otpStore_->size()),
                      4 * (kOtpDwords + k)) &
            1) != 0;
}

void GbeG129Model::setOtpLockBit(unsigned k, bool set) {
    if (otpStore_ && k < kOtpLockBits) {
        G129PutDword(std::span(otpStore_->data(), otpStore_->size()), 4 * (kOtpDwords + k), set ? 1 : 0);
        persistOtp();
    }
}

// One programming write: accepted only while programming is unlocked, not busy and the cell is not
// locked; it sets bits (an OTP cell is never cleared).
bool GbeG129Model::programOtp(std::uint32_t& cell, std::uint32_t value, bool locked) {
    if (!otpUnlocked_ || otpBusy() || locked || !otpWritable()) {
        ++otpRefused_;
        if (ctx_)
            ctx_->log("otp: programming write refused (%s)", !otpUnlocked_ ? "programming is not unlocked"
                                                             : locked      ? "the block is locked"
                                                             : otpBusy()
                                                                 ? "busy"
                                                                 : "its image file cannot be written");
        return false;
    }
    ++otpPrograms_;
    const unsigned bits = std::max(1, std::popcount(value));
    otpBusyUntil_ = now() + bits * g129_.otpBitNs;
    if (g129_.otpWeakWrites > 0) {
        --g129_.otpWeakWrites;
        return false;
    }
    if (!powerCut_.powered())
        return false;
    cell |= value;
    return true;
}

std::uint32_t GbeG129Model::otpDataRead(RegisterAccess& a) {
    return otpDword(a.index);
}

void GbeG129Model::otpDataWritten(RegisterAccess& a, std::uint32_t) {
    std::uint32_t cell = otpDword(a.index);
    if (programOtp(cell, a.written, otpLockBit(a.index / 2))) {
        setOtpDword(a.index, cell);
        powerCut_.cycled();
    }
}

std::uint32_t GbeG129Model::otpLockRead(RegisterAccess& a) {
    return otpLockBit(a.index) ? 1u : 0u;
}

void GbeG129Model::otpLockWritten(RegisterAccess& a, std::uint32_t) {
    std::uint32_t cell = otpLockBit(a.index) ? 1u : 0u;
    if (programOtp(cell, a.written & 1u, false)) {
        setOtpLockBit(a.index, cell != 0);
        powerCut_.cycled();
    }
}

std::uint32_t GbeG129Model::otpCtrlRead(RegisterAccess&) {
    return otpBusy() ? kOtpBusy : kOtpReady;
}

void GbeG129Model::otpCtrlWritten(RegisterAccess& a, std::uint32_t) {
    otpUnlocked_ = a.written == kOtpUnlock;
}

// ---- PCI power management ---------------------------------------------------------------------------------

void GbeG129Model::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                                 std::uint32_t newValue) {
    GbeMacModel::configWritten(offset, width, oldValue, newValue);
    if (!ctx_ || offset > kPmcsr || offset + width <= kPmcsr)
        return;
    const unsigned state = ctx_->config().raw16(kPmcsr) & 3u;
    const bool wake = pmState_ == kPmD3 && state == 0;
    pmState_ = state;
    // Back from D3 the function is reset (its registers to their power-on values, the PHY out of reset):
    // a power cycle of the internal PHY.
    if (wake) {
        ++phyCycles_;
        reset(ResetKind::FunctionLevel);
    }
}

} // namespace hwasim::gbe
