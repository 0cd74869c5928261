// The flash modules of the "quillo" model (quillo.h): which area each module's pointer word belongs to,
// the live copy of the modules kept twice, the erase of a whole area, the read-only update module, and
// the host's own flash writes (the window in BAR0 and the EMP's byte registers) while the flash is
// blank or the firmware a debug build.
//
// The firmware erases by area: an erase command (0x0702) names an area by its pointer word (an FPA, or
// a module that is its own area) with offset 0 and length 0xFFFF. Several modules share an area (the
// small modules FPA 30, the firmware modules FPA 29), and the host updates them one at a time, each
// after an erase of its area; erasing the whole area each time would take the modules written before
// with it. So the erase opens the area, and the firmware erases of it only what the module update that
// follows writes: each 4 KB sector of the area the first time an update command writes into it, up to
// the command with the last-command flag. What else the area holds stays.
#include <algorithm>
#include <array>

#include "quillo/quillo.h"

namespace hwasim::quillo {

namespace nvm {

std::uint8_t AreaOf(std::uint8_t pointerWord) {
    switch (pointerWord) {
    case 0x05: // module 7 (structured)
    case kEmpImagePointerWord:
    case 0x0C: // module 8
        return 0x40;
    case kRoUpdatePointer:
    case 0x03:
    case 0x04:
    case 0x09:
    case 0x0E:
    case 0x0F:
    case 0x3D:
    case 0x53:
    case 0x54:
    case 0x56:
    case 0x57:
        return 0x46;
    case 0x4D: // the metadata module
    case 0x4F: // the PHY firmware
        return 0x44;
    case 0x52: // the PHY firmware of the boards with an area of their own for it
        return 0x50;
    default:
        return pointerWord;
    }
}

} // namespace nvm

namespace {

// The serial part's block-protection bits (BP0-BP3) and status-register protect bit.
constexpr std::uint8_t kSerialFlashProtection = 0xBC;

bool IsArea(std::uint8_t pointerWord) {
    return std::find(std::begin(nvm::kAreaPointerWords), std::end(nvm::kAreaPointerWords), pointerWord) !=
           std::end(nvm::kAreaPointerWords);
}

constexpr Setting<FlashKnobs> kFlashSettings[] = {
    {.key = "security_revision_not_enforced",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::securityRevisionNotEnforced>,
     .def = false,
     .help = "the firmware takes modules of a lower security revision: the device capability list (0x000B) "
             "gets record 128 (0x80) with bit 0 of its number set"},
    {.key = "emp_write_us",
     .store = Into<&FlashKnobs::empWriteNs>,
     .def = 5,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "how long an EMP byte write (0xB6120 bits 24 and 26) takes; bit 31 is clear meanwhile"},
    {.key = "flash_busy",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::flashBusy>,
     .def = false,
     .help = "the flash stays busy: FLASH_ACCESS (0xB6108) bit 30 and the SPI controller's command "
             "register (0xB7020) bit 31 read set"},
    {.key = "nvm_busy_commands",
     .store = Into<&FlashKnobs::nvmBusyCommands>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the first this many NVM reads and updates (0x0701, 0x0703) from power-on answer 12 (busy) "
             "and change nothing"},
    {.key = "emp_flash_fault",
     .type = SettingType::Choice,
     .store = Into<&FlashKnobs::empFault>,
     .def = 0,
     .choices = "none|never-ready|never-done",
     .help = "the EMP's byte registers never report ready (0xB6120 bit 30 set, 31 clear), or a byte write "
             "started never ends (bit 31 never comes back)"},
    {.key = "flash_sector_erase_us",
     .store = Into<&FlashKnobs::sectorEraseNs>,
     .def = 45000,
     .min = 0,
     .max = 10000000,
     .scale = 1000,
     .help = "how long a 4 KB sector erase of FLASH_ACCESS (0xB6108 bit 29) or of the SPI controller "
             "takes; FLASH_ACCESS bit 30 or SPI_COMMAND (0xB7020) bit 31 read set meanwhile"},
    {.key = "flash_chip_erase_ms",
     .store = Into<&FlashKnobs::chipEraseNs>,
     .def = 20000,
     .min = 0,
     .max = 1000000,
     .scale = 1000000,
     .help = "how long the whole-flash erase of FLASH_ACCESS (0xB6108 bit 31) takes; bit 30 reads set "
             "meanwhile"},
    {.key = "flash_grant_refused",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::grantRefused>,
     .def = false,
     .help = "the host's request for the flash interface (FLASH_ACCESS bit 4) is never granted (bit 5 "
             "stays clear)"},
    {.key = "serial_flash_protected",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::serialFlashProtected>,
     .def = false,
     .help = "the serial flash part's status register has its protection bits 0xBC set at power-on; "
             "programs and erases of protected blocks are refused until they are cleared"},
};

} // namespace

void QuilloModel::ApplyFlashSettings(ModelParams& params, FlashKnobs& knobs) {
    ApplySettings(params, kFlashSettings, knobs);
}

SettingsDoc QuilloModel::DocumentFlashSettings() {
    return DocumentSettings("quillo-flash", kFlashSettings);
}

std::span<const Register<QuilloModel>> QuilloModel::flashRegisterRows() {
    using M = QuilloModel;
    static constexpr Register<M> kRows[] = {
        {.name = "EMP_FLASH_CONTROL",
         .offset = reg::kEmpFlashControl,
         .onRead = &M::empFlashControlRead,
         .onWrite = &M::empFlashControlWritten},
        {.name = "EMP_FLASH_DATA", .offset = reg::kEmpFlashData},
        // Kept as written; bit 31 reads set while an operation runs (or with `flash_busy`).
        {.name = "SPI_COMMAND",
         .offset = reg::kSpiCommand,
         .onRead = &M::spiCommandRead,
         .onWrite = &M::spiCommandWritten},
    };
    return kRows;
}

void QuilloModel::flashStarted() {
    // The firmware starts: what it found in the flash decides whether the host may write the flash.
    hostFlashAccess_ = activeBank_ < 0 || knobs_.debugFirmware;
    areaErase_.reset();
    empFlashBusy_ = empFlashRefused_ = false;
    if (empFlashEvent_ && ctx_)
        ctx_->cancel(*empFlashEvent_);
    empFlashEvent_.reset();
    spiPowerOn();
}

void QuilloModel::attachSerialFlash() {
    // The flash part on FLASH_ACCESS's lines: the model's flash, its JEDEC id the FLASHID register's part
    // (manufacturer, type) and its size (capacity 2^n bytes). It programs and erases only while the host
    // may write the flash.
    const std::span<std::uint8_t> memory(flashStore_->data(),
                                         std::min<std::size_t>(flashStore_->size(), knobs_.flashBytes));
    common::SpiNorConfig config;
    config.statusAtPowerOn = knobs_.flash.serialFlashProtected ? kSerialFlashProtection : 0;
    config.jedecId = common::SpiNorJedecId(std::uint16_t(knobs_.flashId), memory.size());
    serialFlash_ = std::make_unique<common::SpiNorFlash>(
        memory, config, [this] { return now(); }, [this] { flashStore_->markDirty(); });
    serialFlash_->setPowerCut(&powerCut_);
    serialFlash_->setRefusals(&refusals_);
    serialFlash_->setMayChange([this] { return hostFlashAccess_; });
}

void QuilloModel::flashAccessWritten(RegisterAccess& a, std::uint32_t) {
    flashAccessErase(a.written);
    if (serialFlash_)
        serialFlash_->lines(!(a.value & reg::kFlashChipSelect), a.value & reg::kFlashClock,
                            a.value & reg::kFlashDataOut);
}

bool QuilloModel::nvmCommandBusy() {
    if (nvmBusyLeft_ == 0)
        return false;
    --nvmBusyLeft_;
    return true;
}

std::optional<QuilloModel::OpenArea> QuilloModel::openArea() const {
    if (!areaErase_)
        return std::nullopt;
    return areaErase_->area;
}

std::uint32_t QuilloModel::liveCopyOffset(std::uint8_t module) const {
    // The NVM bank module and, in a flat NVM, the module of word 0x44 are kept twice, back to back; the
    // firmware serves the live copy.
    const std::uint16_t control = srWord(nvm::kControlWord);
    bool second = false;
    if (module == nvm::kNvmBankPointerWord)
        second = control & nvm::kControlNvmBankSecond;
    else if (module == nvm::kFlatModulePointerWord && (control & nvm::kControlFlat))
        second = srWord(nvm::kFlatLiveCopyWord) != srWord(module);
    return second ? std::uint32_t(srWord(std::size_t(module) + 1)) * nvm::kSectorBytes : 0;
}

std::uint16_t QuilloModel::eraseArea(std::uint8_t module) {
    if (!IsArea(module))
        return aq::kRcInvalid; // only areas are erased whole
    // Of a module kept twice, the copy the update that follows writes.
    const std::optional<std::uint32_t> base = writeBase(module);
    if (!base)
        return aq::kRcNoEntry;
    // An area is whole 4 KB sectors: a pointer in words that does not start one names none.
    const std::uint16_t units = srWord(std::size_t(module) + 1);
    if (*base % nvm::kSectorBytes != 0 || units == 0 || units == 0xFFFF ||
        std::uint64_t(*base) + std::uint64_t(units) * nvm::kSectorBytes > knobs_.flashBytes)
        return aq::kRcInvalid;
    areaErase_ =
        AreaErase{{*base, *base + std::uint32_t(units) * nvm::kSectorBytes}, std::vector<bool>(units)};
    return aq::kRcOk;
}

void QuilloModel::eraseOpenArea(std::uint32_t at, std::uint32_t length) {
    if (!areaErase_ || length == 0)
        return;
    const OpenArea& area = areaErase_->area;
    const std::uint32_t from = std::max(at, area.begin), to = std::min(at + length, area.end);
    for (std::uint32_t sector = from / nvm::kSectorBytes * nvm::kSectorBytes; sector < to;
         sector += nvm::kSectorBytes) {
        const std::size_t i = (sector - area.begin) / nvm::kSectorBytes;
        if (areaErase_->erased[i])
            continue;
        eraseFlash(sector, nvm::kSectorBytes);
        areaErase_->erased[i] = true;
    }
}

// ---- The host's flash writes -------------------------------------------------------------------------

std::optional<std::uint64_t> QuilloModel::flashWindowOffset(std::uint64_t barOffset) {
    // Where PCI_BAR_CONTROL puts the window (4 MiB into BAR0, or 8 MiB with size code 7 or place 2), as
    // large as its size code says.
    const std::uint32_t control = regs_.read(reg::kPciBarControl, 4);
    if (!(control & reg::kBarFlashExposed) || barOffset < kRegisterSpace)
        return std::nullopt;
    const std::uint64_t code = reg::kBarFlashSize.get(control);
    const std::uint64_t base = (code == 7 || reg::kBarFlashPlace.get(control) == 2) ? 0x800000 : 0x400000;
    const std::uint64_t size = std::uint64_t(0x10000) << code;
    if (barOffset < base || barOffset - base >= size || barOffset - base >= flash().size())
        return std::nullopt;
    return barOffset - base;
}

void QuilloModel::flashWindowWrite(std::uint64_t offset, unsigned width, std::uint64_t value) {
    // The window is the firmware's unless the host may program the flash; a write programs the bytes
    // (clears bits: erased flash first).
    if (!hostFlashAccess_ || !flashStore_)
        return;
    for (unsigned i = 0; i < width; ++i) {
        const std::optional<std::uint64_t> at = flashWindowOffset(offset + i);
        if (!at)
            continue;
        const std::uint8_t byte = std::uint8_t(value >> (8 * i));
        programFlash(std::uint32_t(*at), std::span(&byte, 1));
    }
}

std::uint32_t QuilloModel::empFlashControlRead(RegisterAccess& a) {
    const std::uint32_t address = reg::kEmpFlashAddress.get(a.value);
    if (knobs_.flash.empFault == EmpFlashFault::NeverReady || empFlashBusy_)
        return address | reg::kEmpFlashBusy;
    if (empFlashRefused_)
        return address | reg::kEmpFlashRefused;
    return address | reg::kEmpFlashDone;
}

void QuilloModel::empFlashControlWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t written = a.value;
    a.value = reg::kEmpFlashAddress.get(written);
    if ((written & reg::kEmpFlashStart) != reg::kEmpFlashStart || !ctx_)
        return;
    // A start while the EMP is busy is lost; one the EMP may not take leaves it refusing until the next.
    if (empFlashBusy_ || knobs_.flash.empFault == EmpFlashFault::NeverReady)
        return;
    empFlashRefused_ = !hostFlashAccess_;
    if (empFlashRefused_)
        return;
    empFlashBusy_ = true;
    if (knobs_.flash.empFault == EmpFlashFault::NeverDone)
        return;
    const std::uint32_t address = a.value;
    const std::uint8_t byte = std::uint8_t(reg::kEmpFlashByte.get(regs_.peek(reg::kEmpFlashData)));
    empFlashEvent_ = ctx_->schedule(now() + knobs_.flash.empWriteNs, [this, address, byte] {
        empFlashEvent_.reset();
        if (address < flash().size())
            programFlash(address, std::span(&byte, 1));
        empFlashBusy_ = false;
    });
}

} // namespace hwasim::quillo
