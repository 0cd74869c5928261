// The SPI flash controller of the 100-gigabit model, its read side: a started read checks the transfer the
// way the controller does (length, dword count, line, flash end), stays busy for `spi_busy_polls` reads of
// the command register and then hands the flash's dwords out of the read-data register in order. A refused
// transfer ends with its status bit and reads all ones; so does every operation other than a read, which
// this model does not carry out.
#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

void LorvoModel::resetSpi() {
    spiBusyLeft_ = 0;
    spiData_.clear();
}

std::uint32_t LorvoModel::spiCommandRead(RegisterAccess& a) {
    if (knobs_.spiStuckBusy)
        return a.value | kSpiCommandBusy;
    if (spiBusyLeft_ > 0) {
        --spiBusyLeft_;
        return a.value | kSpiCommandBusy;
    }
    return a.value & ~kSpiCommandBusy;
}

// The status a read with this command word ends with (0: the transfer is carried out).
std::uint32_t LorvoModel::spiCheckRead(std::uint32_t command) const {
    const std::uint32_t length = regs_.peek(kSpiLength);
    if (length < kSpiMinBytes || length > kSpiMaxBytes || length % 4 != 0 ||
        kSpiCommandDwords.get(command) * 4 != length)
        return kSpiStatusSizeMismatch;
    const std::uint64_t first = regs_.peek(kSpiAddress);
    const std::uint64_t last = first + length - 1;
    if (regs_.peek(kSpiOperation) != kSpiOperationRead || (command & kSpiCommandWrite) != 0 ||
        kSpiCommandStart.get(command) != kSpiCommandStartValue ||
        first / kSpiLineBytes != last / kSpiLineBytes || flash_ == nullptr || last >= flashStore_->size())
        return kSpiStatusError;
    return 0;
}

void LorvoModel::spiCommandWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t command = a.value;
    // The busy bit is the controller's: the stored word keeps the rest of the command.
    a.value &= ~kSpiCommandBusy;
    // A start while a transfer runs is lost, as the controller takes one at a time.
    if ((command & kSpiCommandBusy) == 0 || knobs_.spiStuckBusy || spiBusyLeft_ > 0)
        return;
    spiData_.clear();
    const std::uint32_t status = spiCheckRead(command);
    regs_.stored(kSpiStatus) = status;
    if (status == 0) {
        const std::uint32_t address = regs_.peek(kSpiAddress);
        for (std::uint32_t at = address; at < address + regs_.peek(kSpiLength); at += 4)
            spiData_.push_back(std::uint32_t(flash_[at]) | std::uint32_t(flash_[at + 1]) << 8 |
                               std::uint32_t(flash_[at + 2]) << 16 | std::uint32_t(flash_[at + 3]) << 24);
    }
    spiBusyLeft_ = knobs_.spiBusyPolls;
}

std::uint32_t LorvoModel::spiReadDataRead(RegisterAccess&) {
    // Nothing while the transfer runs, and nothing past its dwords: all ones, as from an idle bus.
    if (knobs_.spiStuckBusy || spiBusyLeft_ > 0 || spiData_.empty())
        return ~0u;
    const std::uint32_t v = spiData_.front();
    spiData_.pop_front();
    return v;
}

} // namespace hwasim::lorvo
