// The 10-gigabit model's first-generation (t101) specifics: the bits a reset leaves in 0x110B0, the PCIe
// control register 0x11000 (completion timeout), the per-queue control registers of queues 0-15 (0x7200
// transmit, 0x2200 receive; relaxed ordering on after a reset), the receive-address pool bits (RAH bits
// 21:18), the four VLAN pool tables at 0xA200 + 512 t (where later chips have their receive-address
// tables), and the `nl` PHY that reads the module EEPROM for the MAC and reports a latched link.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kResetFixup = 0x110B0;
constexpr std::uint32_t kResetFixupBits = 0x00240240; // bits 6, 9, 18 and 21
constexpr std::uint32_t kGcr = 0x11000;
constexpr Field kGcrResend = Bit(16);
constexpr Field kGcrTimeoutInConfig = Bit(18);
constexpr std::uint32_t kTxQueueCtrl = 0x07200;
constexpr std::uint32_t kRxQueueCtrl = 0x02200;
constexpr unsigned kQueueCtrlCount = 16;
constexpr std::uint32_t kTxRelaxed = 0x00000800;
constexpr std::uint32_t kRxRelaxed = 0x0000A000;

constexpr std::uint32_t kRah0 = 0x05404;
constexpr Field kRahPool{18, 4};
constexpr std::uint32_t kVfta = 0x0A000;
constexpr std::uint32_t kVlanPoolTables = 0x0A200;
constexpr std::uint32_t kVlanPoolTableBytes = 512;
constexpr std::uint32_t kVlanPoolTablesEnd = kVlanPoolTables + 4 * kVlanPoolTableBytes;

// The `nl` PHY: its id, and its registers of device 1.
constexpr std::uint32_t kNlPhyId = 0x03429050;
constexpr std::uint32_t kMmdPma = 1;
constexpr std::uint16_t kNlCommand = 0xC30A; // (device << 8) | offset | 0x100 starts a module read
constexpr std::uint16_t kNlData = 0xC30B;    // the byte read, in bits 15:8
constexpr std::uint16_t kNlStatus = 0xC30C;  // bits 1:0: 3 busy, 1 passed, 2 failed
constexpr std::uint16_t kNlLinkStatus = 0xC79F;
constexpr std::uint16_t kNlBusy = 3;
constexpr std::uint16_t kNlPassed = 1;
constexpr std::uint16_t kNlFailed = 2;
constexpr std::uint64_t kNlReadNs = 2'000'000; // the PHY's I2C master takes 2 ms a byte
constexpr std::uint32_t kMsrwd = 0x04260;

bool Gen1(Chip chip) {
    return chip == Chip::T101;
}

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::gen1RegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "RESET_FIXUP_T101", .offset = kResetFixup, .resetFrom = &XgbeModel::resetFixupReset},
        {.name = "GCR",
         .offset = kGcr,
         .readOnly = kGcrTimeoutInConfig.mask(),
         .resetFrom = &XgbeModel::gcrReset},
        {.name = "TXQ_CTRL_T101",
         .offset = kTxQueueCtrl,
         .onWrite = &XgbeModel::diagMaskedWritten, // later chips' transmit ring base of queue 72
         .resetFrom = &XgbeModel::txQueueCtrlReset,
         .count = kQueueCtrlCount},
        {.name = "RXQ_CTRL",
         .offset = kRxQueueCtrl,
         .resetFrom = &XgbeModel::rxQueueCtrlReset,
         .count = kQueueCtrlCount},
    };
    return kRows;
}

std::uint32_t XgbeModel::resetFixupReset(unsigned) const {
    return Gen1(settings_.chip) ? kResetFixupBits : 0;
}

// After a reset the t101 resends completions that timed out; the timeout itself is 0 (the default), and
// bit 18 tells whether it is set here or in configuration space.
std::uint32_t XgbeModel::gcrReset(unsigned) const {
    if (!Gen1(settings_.chip))
        return 0;
    return kGcrResend.of(1) | kGcrTimeoutInConfig.of(settings_.completionTimeoutInConfig ? 1 : 0);
}

std::uint32_t XgbeModel::txQueueCtrlReset(unsigned) const {
    return Gen1(settings_.chip) ? kTxRelaxed : 0;
}

std::uint32_t XgbeModel::rxQueueCtrlReset(unsigned) const {
    return Gen1(settings_.chip) ? kRxRelaxed : 0;
}

bool XgbeModel::gen1Owns(std::uint64_t offset, unsigned width) const {
    return Gen1(settings_.chip) && width == 4 && (offset & 3) == 0 && offset >= kVlanPoolTables &&
           offset < kVlanPoolTablesEnd;
}

unsigned XgbeModel::rarPool(unsigned entry) const {
    const std::uint32_t offset = entry < 16 ? kRah0 + 8 * entry : 0x0A204 + 8 * entry;
    return kRahPool.get(regs_.peek(offset));
}

unsigned XgbeModel::vlanPool(unsigned vlan) const {
    const std::uint32_t table = (vlan >> 3) & 3;
    const std::uint32_t word = (vlan >> 5) & 0x7F;
    const Field field{4 * (vlan & 7), 4};
    return field.get(regs_.peek(kVlanPoolTables + kVlanPoolTableBytes * table + 4 * word));
}

bool XgbeModel::vlanFiltered(unsigned vlan) const {
    return Bit(vlan & 31).get(regs_.peek(kVfta + 4 * ((vlan >> 5) & 0x7F))) != 0;
}

bool XgbeModel::txRelaxedOrdering(unsigned queue) const {
    return (regs_.peek(kTxQueueCtrl + 4 * (queue % kQueueCtrlCount)) & kTxRelaxed) == kTxRelaxed;
}

bool XgbeModel::rxRelaxedOrdering(unsigned queue) const {
    return (regs_.peek(kRxQueueCtrl + 4 * (queue % kQueueCtrlCount)) & kRxRelaxed) == kRxRelaxed;
}

// ---- the `nl` PHY ---------------------------------------------------------------------------------------

bool XgbeModel::isNlPhy() const {
    return Gen1(settings_.chip) && phy_.id() == kNlPhyId;
}

void XgbeModel::resetNlPhy() {
    nlLatched_.clear();
    nlReadDoneAtNs_ = 0;
    nlLinkLatchedLow_ = true;
}

// The PHY's own I2C master reads one byte of the cage's module for each command; its status reads busy
// until the byte is in. The link is up while a module is in the cage; the status register latches a
// loss of link (as after every reset) until it is read.
bool XgbeModel::nlPhyCycle(std::uint32_t op, std::uint32_t address, std::uint32_t mmd, std::uint16_t reg) {
    if (!isNlPhy() || address != phy_.address())
        return false;
    if (op == 0) {
        nlLatched_[mmd] = reg;
        return false; // the PHY latches it as well
    }
    const std::uint16_t target = nlLatched_[mmd];
    if (mmd != kMmdPma)
        return false;
    if (op == 1 && target == kNlCommand) {
        const std::uint16_t command = std::uint16_t(regs_.peek(kMsrwd));
        phy_.write(kMmdPma, kNlCommand, command);
        const std::uint8_t device = std::uint8_t((command >> 8) & 0xFE);
        const std::uint8_t offset = std::uint8_t(command);
        const bool page = device == common::SfpModule::kIdPage || device == common::SfpModule::kDiagPage;
        const bool answers = page && module_.present() && !settings_.moduleRefuses;
        phy_.write(kMmdPma, kNlData, std::uint16_t(answers ? module_.byte(device, offset) << 8 : 0));
        phy_.write(kMmdPma, kNlStatus, answers ? kNlPassed : kNlFailed);
        nlReadDoneAtNs_ = now() + kNlReadNs;
        ++nlModuleReads_;
        return true;
    }
    if (op != 3)
        return false;
    std::uint16_t value = 0;
    if (target == kNlStatus) {
        value = now() < nlReadDoneAtNs_ ? kNlBusy : phy_.read(kMmdPma, kNlStatus);
    } else if (target == kNlLinkStatus) {
        const bool link = module_.present();
        value =
            std::uint16_t((phy_.read(kMmdPma, kNlLinkStatus) & ~1u) | (link && !nlLinkLatchedLow_ ? 1 : 0));
        nlLinkLatchedLow_ = false;
    } else {
        return false;
    }
    regs_.poke(kMsrwd, (regs_.peek(kMsrwd) & 0xFFFFu) | std::uint32_t(value) << 16);
    return true;
}

} // namespace hwasim::xgbe
