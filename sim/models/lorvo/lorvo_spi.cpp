// The SPI flash controller of the 100-gigabit model: the register-level route to the NOR flash, beside the
// firmware. A transfer is set up in the operation, address and length registers (a write's dwords pushed
// into the write-data FIFO first) and started by the command word's bit 31. The controller checks it the
// way the hardware does (kind, length, dword count, line, flash end), carries it out at once and then
// reads busy for as long as the transfer takes on the virtual clock (`spi_read_us`, `spi_program_us`,
// `spi_erase_us`) and `spi_busy_polls` command-register reads more; a read's dwords then come out of the
// read-data register in order. A refused transfer ends with its status bit, changes nothing and reads all
// ones. Writes program (clear bits only) and erases set a whole 4-KB sector to 0xFF: each is one cycle of
// the board's power cut.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

void LorvoModel::resetSpi() {
    spiBusyLeft_ = 0;
    spiBusyUntilNs_ = 0;
    spiData_.clear();
    spiFifo_.clear();
}

bool LorvoModel::spiBusy() const {
    return knobs_.spiStuckBusy || ctx_->nowNs() < spiBusyUntilNs_ || spiBusyLeft_ > 0;
}

std::uint32_t LorvoModel::spiCommandRead(RegisterAccess& a) {
    if (knobs_.spiStuckBusy || ctx_->nowNs() < spiBusyUntilNs_)
        return a.value | kSpiCommandBusy;
    if (spiBusyLeft_ > 0) {
        --spiBusyLeft_;
        return a.value | kSpiCommandBusy;
    }
    return a.value & ~kSpiCommandBusy;
}

void LorvoModel::spiWriteDataWritten(RegisterAccess& a, std::uint32_t) {
    // One dword past the FIFO is kept to mark the overflow: the next write's size check then fails.
    if (spiFifo_.size() <= kSpiFifoDwords)
        spiFifo_.push_back(a.value);
}

// The status a transfer with this command word ends with (0: it is carried out).
std::uint32_t LorvoModel::spiCheck(std::uint32_t command, std::uint32_t operation) const {
    const bool write = (command & kSpiCommandWrite) != 0;
    const bool known = operation == kSpiOperationRead                                       ? !write
                       : operation == kSpiOperationWrite || operation == kSpiOperationErase ? write
                                                                                            : false;
    if (!known || kSpiCommandStart.get(command) != kSpiCommandStartValue || flash_ == nullptr)
        return kSpiStatusError;
    const std::uint32_t length = regs_.peek(kSpiLength);
    const std::uint64_t first = regs_.peek(kSpiAddress);
    if (operation == kSpiOperationErase) {
        if (length != kSpiEraseLength)
            return kSpiStatusSizeMismatch;
        return first < flashStore_->size() ? 0 : kSpiStatusError;
    }
    if (length < kSpiMinBytes || length > kSpiMaxBytes || length % 4 != 0)
        return kSpiStatusSizeMismatch;
    if (operation == kSpiOperationRead ? kSpiCommandDwords.get(command) * 4 != length
                                       : spiFifo_.size() * 4 != length)
        return kSpiStatusSizeMismatch;
    const std::uint64_t last = first + length - 1;
    if (first / kSpiLineBytes != last / kSpiLineBytes || last >= flashStore_->size())
        return kSpiStatusError;
    if (operation == kSpiOperationRead && knobs_.flashReadableBytes != 0 && last >= knobs_.flashReadableBytes)
        return kSpiStatusError;
    return 0;
}

// Whether the fault knob makes this transfer fail (and counts it).
bool LorvoModel::spiFailsNow(std::uint32_t operation) {
    if (knobs_.spiErrorCount == 0 || (knobs_.spiErrorOperation != 0 && knobs_.spiErrorOperation != operation))
        return false;
    --knobs_.spiErrorCount;
    return true;
}

void LorvoModel::spiCommandWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t command = a.value;
    // The busy bit is the controller's: the stored word keeps the rest of the command.
    a.value &= ~kSpiCommandBusy;
    // A start while a transfer runs is lost, as the controller takes one at a time.
    if ((command & kSpiCommandBusy) == 0 || spiBusy())
        return;
    spiData_.clear();
    const std::uint32_t operation = regs_.peek(kSpiOperation);
    std::uint32_t status = spiCheck(command, operation);
    const std::vector<std::uint32_t> fifo = std::move(spiFifo_);
    spiFifo_.clear();
    if (status == 0 && spiFailsNow(operation))
        status = kSpiStatusError;
    const common::Verdict verdict =
        refusals_.pass(operation == kSpiOperationErase   ? common::Transaction::FlashErase
                       : operation == kSpiOperationWrite ? common::Transaction::FlashProgram
                                                         : common::Transaction::NvmRead,
                       operation);
    if (common::Unanswered(verdict)) {
        knobs_.spiStuckBusy = verdict == common::Verdict::NeverComplete; // busy for good
        return;
    }
    if (status == 0 && verdict == common::Verdict::Refuse)
        status = kSpiStatusError;
    regs_.stored(kSpiStatus) = status;
    const std::uint32_t address = regs_.peek(kSpiAddress);
    std::uint64_t takes = knobs_.spiReadNs;
    if (status == 0 && operation == kSpiOperationRead) {
        for (std::uint32_t at = address; at < address + regs_.peek(kSpiLength); at += 4)
            spiData_.push_back(std::uint32_t(flash_[at]) | std::uint32_t(flash_[at + 1]) << 8 |
                               std::uint32_t(flash_[at + 2]) << 16 | std::uint32_t(flash_[at + 3]) << 24);
    } else if (status == 0 && operation == kSpiOperationWrite) {
        std::vector<std::uint8_t> bytes(fifo.size() * 4);
        for (std::size_t i = 0; i < fifo.size(); ++i)
            PutLe(bytes, 4 * i, fifo[i], 4);
        programFlash(address, bytes);
        takes = knobs_.spiProgramNs;
    } else if (status == 0 && operation == kSpiOperationErase) {
        eraseFlash(address / kSectorBytes * kSectorBytes, kSectorBytes);
        takes = knobs_.spiEraseNs;
    }
    if (status == 0 && verdict == common::Verdict::LandThenFail)
        regs_.stored(kSpiStatus) = kSpiStatusError;
    spiBusyUntilNs_ = ctx_->nowNs() + takes;
    spiBusyLeft_ = knobs_.spiBusyPolls;
}

std::uint32_t LorvoModel::spiReadDataRead(RegisterAccess&) {
    // Nothing while the transfer runs, and nothing past its dwords: all ones, as from an idle bus.
    if (spiBusy() || spiData_.empty())
        return ~0u;
    const std::uint32_t v = spiData_.front();
    spiData_.pop_front();
    return v;
}

} // namespace hwasim::lorvo
