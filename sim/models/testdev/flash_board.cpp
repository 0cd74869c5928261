/*
 * Puts flash chips behind two BARs so that their bytes can be reached through bit-banged pins, a
 * sequencing engine or a mapped window. A BAR 0 access goes to the engine's register file if that
 * has a row for the offset, and otherwise to the pin registers, whose hooks pass it to the port
 * that owns it. useSerialPart() lays out memory_ first and builds the chip, the ports and the
 * engine on top of it.
 */
#include "testdev/flash_board.h"

#include <algorithm>
#include <span>

namespace hwasim {

namespace {

constexpr std::uint32_t kRegisterBytes = 128 * 1024;
constexpr std::uint32_t kDefaultPartBytes = 0x20000;

// The registers that carry bit-banged lines, by pin map.
constexpr common::SpiPinMap kPinMaps[] = {common::kFlashAccessPins, common::kFlashAccessPinsFlsw,
                                          common::kSplitPins};

} // namespace

FlashBoardModel::FlashBoardModel() : regs_(kRegisterBytes) {
    static constexpr Register<FlashBoardModel> kRows[] = {
        {.name = "CTRL", .offset = 0x0000, .onRead = &FlashBoardModel::pinRead,
         .onWrite = &FlashBoardModel::pinWritten},
        {.name = "FLCTL", .offset = 0x0018, .onRead = &FlashBoardModel::pinRead,
         .onWrite = &FlashBoardModel::pinWritten},
        {.name = "FLA", .offset = 0x001C, .onRead = &FlashBoardModel::pinRead,
         .onWrite = &FlashBoardModel::pinWritten},
        {.name = "FLA_FLSW", .offset = 0x1201C, .onRead = &FlashBoardModel::pinRead,
         .onWrite = &FlashBoardModel::pinWritten},
    };
    regs_.add(*this, std::span<const Register<FlashBoardModel>>(kRows));
}

void FlashBoardModel::describe(FunctionSpec& spec, ModelParams& params) {
    (void)params;
    spec.vendor = 0x6E2B;
    spec.device = 0xFFF3;
    spec.classCode = 0xFF0000;
    spec.bars[0] = BarSpec{BarKind::Mem32, kRegisterBytes, 0, false};
    // The window is 64 KiB and the default part 128 KiB, so BAR 1 shows the first half of that
    // part.
    spec.bars[1] = BarSpec{BarKind::Mem32, kWindowBytes, 0, false};
}

void FlashBoardModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // A serial part is fitted from the start, so the pins and the engine answer before a test
    // chooses a part of its own.
    useSerialPart(common::SpiNorConfig{}, kDefaultPartBytes);
}

std::uint64_t FlashBoardModel::now() const {
    // Time stands at 0 until attach() has supplied a context.
    return ctx_ != nullptr ? ctx_->nowNs() : 0;
}

common::SpiNorFlash& FlashBoardModel::useSerialPart(const common::SpiNorConfig& config, std::uint32_t bytes) {
    parallel_.reset();
    // The ports were built on the old chip, so they go before spi_ is replaced.
    ports_.clear();
    // The spans below are taken after this line because assign() can move the bytes.
    memory_.assign(bytes, 0xFF);
    auto clock = [this] { return now(); };
    spi_ = std::make_unique<common::SpiNorFlash>(std::span(memory_), config, clock);
    for (const common::SpiPinMap& pins : kPinMaps) {
        ports_.push_back(std::make_unique<common::SpiBitBangPort>(*spi_, pins));
    }
    flsw_ = std::make_unique<common::FlswEngine>(std::span(memory_), common::FlswConfig{}, clock);
    // The engine's rows go into a file of their own: the board's file already names the pin registers.
    flswRegs_ = std::make_unique<RegisterFile>(kRegisterBytes, RegisterFile::Unlisted::ReadsZero);
    flsw_->addRows(*flswRegs_);
    return *spi_;
}

common::ParallelFlash& FlashBoardModel::useParallelPart(const common::ParallelFlashConfig& config,
                                                        std::uint32_t bytes) {
    memory_.assign(bytes, 0xFF);
    parallel_ = std::make_unique<common::ParallelFlash>(std::span(memory_), config, [this] { return now(); });
    return *parallel_;
}

std::uint32_t FlashBoardModel::pinRead(RegisterAccess& a) {
    for (const auto& port : ports_) {
        if (port->owns(a.offset)) {
            return port->read(a.offset);
        }
    }
    // A register without an owning port keeps the value the register file holds for it.
    return a.value;
}

void FlashBoardModel::pinWritten(RegisterAccess& a, std::uint32_t) {
    // Unlike pinRead(), which stops at the first owner, the loop goes on, so a register that two
    // pin maps share reaches both ports.
    for (const auto& port : ports_) {
        if (port->owns(a.offset)) {
            port->write(a.offset, a.value);
        }
    }
}

std::uint64_t FlashBoardModel::read(const Access& access) {
    if (access.bar == 0) {
        if (flswRegs_ && flswRegs_->find(static_cast<std::uint32_t>(access.offset)) != nullptr) {
            return flswRegs_->read(access.offset, access.width);
        }
        return regs_.read(access.offset, access.width);
    }
    // Bytes are joined with the lowest address in bits 7:0: 0x34 followed by 0x12 reads as 0x1234
    // at width 2. Past the end of the serial memory a byte stays 0xFF.
    std::uint64_t value = 0;
    for (unsigned i = 0; i < access.width; i++) {
        const std::uint32_t at = static_cast<std::uint32_t>(access.offset) + i;
        std::uint8_t byte = 0xFF;
        if (parallel_) {
            byte = parallel_->read(at);
        } else if (at < memory_.size()) {
            byte = memory_[at];
        }
        value |= std::uint64_t{byte} << (8 * i);
    }
    return value;
}

void FlashBoardModel::write(const Access& access) {
    if (access.bar == 0) {
        if (flswRegs_ && flswRegs_->find(static_cast<std::uint32_t>(access.offset)) != nullptr) {
            flswRegs_->write(access.offset, access.width, access.value);
            return;
        }
        regs_.write(access.offset, access.width, access.value);
        return;
    }
    for (unsigned i = 0; i < access.width; i++) {
        const std::uint32_t at = static_cast<std::uint32_t>(access.offset) + i;
        const auto byte = static_cast<std::uint8_t>(access.value >> (8 * i));
        if (parallel_) {
            parallel_->write(at, byte);
            continue;
        }
        // Counts bytes, not accesses, and counts dropped ones too: a 4-byte write adds 4.
        windowWrites++;
        // The controller programs the byte through the window: bits can only be cleared.
        if (!windowWritesNeverStick && at < memory_.size()) {
            // Writing 0xF0 over a stored 0x3C leaves 0x30; a bit at 0 cannot come back to 1 this
            // way.
            memory_[at] &= byte;
        }
    }
}

namespace {
std::unique_ptr<DeviceModel> MakeFlashBoard() {
    return std::make_unique<FlashBoardModel>();
}
} // namespace

void RegisterFlashBoardModel() {
    registerModel("flash-board", &MakeFlashBoard);
}

} // namespace hwasim
