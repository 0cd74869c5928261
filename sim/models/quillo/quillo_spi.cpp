// The host's own erases of the flash: FLASH_ACCESS's sector and whole-flash erases (first generation), and
// the second generation's SPI controller in front of the flash (reads and writes of up to 64 bytes through
// two FIFOs, 4 KB sector erases). Both change the flash only while the host may program it (a blank flash
// or a debug firmware) and run their time on the virtual clock.
#include <algorithm>

#include "quillo/quillo.h"

namespace hwasim::quillo {

std::span<const Register<QuilloModel>> QuilloModel::spiRegisterRows() {
    using M = QuilloModel;
    static constexpr Register<M> kRows[] = {
        {.name = "SPI_STATUS", .offset = reg::kSpiStatus, .readOnly = ~0u, .onRead = &M::spiStatusRead},
        // Operation, flash byte offset and byte count of the next command: kept as written.
        {.name = "SPI_OPERATION", .offset = reg::kSpiOperation},
        {.name = "SPI_ADDRESS", .offset = reg::kSpiAddress},
        {.name = "SPI_SIZE", .offset = reg::kSpiSize},
        {.name = "SPI_WRITE_FIFO", .offset = reg::kSpiWriteFifo, .onWrite = &M::spiWriteFifoWritten},
        {.name = "SPI_READ_FIFO",
         .offset = reg::kSpiReadFifo,
         .readOnly = ~0u,
         .onRead = &M::spiReadFifoRead},
    };
    return kRows;
}

void QuilloModel::spiPowerOn() {
    if (flashEraseEvent_ && ctx_)
        ctx_->cancel(*flashEraseEvent_);
    flashEraseEvent_.reset();
    spiWriteFifo_.clear();
    spiReadFifo_.clear();
    spiReadNext_ = 0;
    spiStatus_ = 0;
    spiBusyUntilNs_ = 0;
}

bool QuilloModel::flashAccessBusy() const {
    return knobs_.flash.flashBusy || flashEraseEvent_.has_value();
}

void QuilloModel::flashAccessErase(std::uint32_t written) {
    const bool chip = written & reg::kFlashChipErase;
    if (!(chip || (written & reg::kFlashSectorErase)) || !ctx_ || !flashStore_)
        return;
    // An erase asked while one runs, or of a flash the firmware owns, is not taken.
    if (flashEraseEvent_ || !hostFlashAccess_)
        return;
    const std::uint32_t size = std::uint32_t(flash().size());
    std::uint32_t at = 0, length = size;
    if (!chip) {
        at = reg::kFlashEraseSector.get(written) * nvm::kSectorBytes;
        length = nvm::kSectorBytes;
        if (at >= size)
            return;
    }
    const std::uint64_t ns = chip ? knobs_.flash.chipEraseNs : knobs_.flash.sectorEraseNs;
    // The cells go at the end of the erase time, sector by sector (each one erase cycle).
    flashEraseEvent_ = ctx_->schedule(now() + ns, [this, at, length] {
        flashEraseEvent_.reset();
        eraseFlash(at, length);
    });
}

std::uint32_t QuilloModel::spiCommandRead(RegisterAccess& a) {
    const bool busy = knobs_.flash.flashBusy || now() < spiBusyUntilNs_;
    return busy ? a.value | reg::kSpiBusy : a.value & ~reg::kSpiBusy;
}

std::uint32_t QuilloModel::spiStatusRead(RegisterAccess&) {
    return spiStatus_;
}

void QuilloModel::spiWriteFifoWritten(RegisterAccess& a, std::uint32_t) {
    // The FIFO holds 64 bytes; what is pushed beyond is lost (and the next write's count mismatches).
    if (spiWriteFifo_.size() * 4 < reg::kSpiFifoBytes)
        spiWriteFifo_.push_back(a.value);
    else
        spiWriteFifo_.push_back(0); // counted, never written
}

std::uint32_t QuilloModel::spiReadFifoRead(RegisterAccess&) {
    if (spiReadNext_ >= spiReadFifo_.size())
        return 0xFFFFFFFF;
    return spiReadFifo_[spiReadNext_++];
}

void QuilloModel::spiCommandWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t command = a.written;
    a.value &= ~reg::kSpiBusy;
    if (!(command & reg::kSpiStart) || !flashStore_)
        return;
    const std::uint32_t operation = regs_.peek(reg::kSpiOperation);
    const std::uint32_t address = regs_.peek(reg::kSpiAddress);
    const std::uint32_t size = regs_.peek(reg::kSpiSize);
    const std::uint64_t end = std::uint64_t(address) + (operation == reg::kSpiSectorErase ? 1 : size);
    const bool inside = end <= flash().size();
    std::vector<std::uint32_t> pushed;
    pushed.swap(spiWriteFifo_);
    spiStatus_ = 0;
    spiReadFifo_.clear();
    spiReadNext_ = 0;
    if (knobs_.flash.flashBusy || now() < spiBusyUntilNs_) {
        spiStatus_ = reg::kSpiError; // a command while one runs is lost
        return;
    }
    switch (operation) {
    case reg::kSpiRead: {
        const std::uint32_t dwords = reg::kSpiReadDwords.get(command);
        if (size == 0 || size > reg::kSpiFifoBytes || !inside) {
            spiStatus_ = reg::kSpiError;
        } else if (dwords * 4 < size || (dwords - 1) * 4 >= size) {
            spiStatus_ = reg::kSpiSizeMismatch;
        } else {
            const auto bytes = flash().subspan(address, size);
            for (std::uint32_t i = 0; i < size; i += 4) {
                std::uint32_t dword = 0;
                for (std::uint32_t b = 0; b < 4 && i + b < size; ++b)
                    dword |= std::uint32_t(bytes[i + b]) << (8 * b);
                spiReadFifo_.push_back(dword);
            }
        }
        break;
    }
    case reg::kSpiWrite:
        if (size == 0 || size > reg::kSpiFifoBytes || !inside || !hostFlashAccess_) {
            spiStatus_ = reg::kSpiError;
        } else if (pushed.size() * 4 < size || (pushed.size() - 1) * 4 >= size) {
            spiStatus_ = reg::kSpiSizeMismatch;
        } else {
            std::vector<std::uint8_t> bytes(size);
            for (std::uint32_t i = 0; i < size; ++i)
                bytes[i] = std::uint8_t(pushed[i / 4] >> (8 * (i % 4)));
            programFlash(address, bytes);
        }
        break;
    case reg::kSpiSectorErase:
        if (!inside || !hostFlashAccess_) {
            spiStatus_ = reg::kSpiError;
        } else {
            eraseFlash(address / nvm::kSectorBytes * nvm::kSectorBytes, nvm::kSectorBytes);
            spiBusyUntilNs_ = now() + knobs_.flash.sectorEraseNs;
        }
        break;
    default:
        spiStatus_ = reg::kSpiError;
        break;
    }
}

} // namespace hwasim::quillo
