// A board with nothing but flash: the common flash chips behind the registers a controller offers
// for them, for the tests of the library's flash-part layer. BAR0 holds the registers: the
// flash-access register at 0x1C and at 0x1201C (clock 0x1, select 0x2, data out 0x4, data in 0x8),
// the split pin map of one older controller (clock 0x40 and select 0x80 at 0x18, data out 0x80000 and
// data in 0x40000 at 0x0) and the software-sequencing engine at 0x12048. BAR1 is the mapped flash
// window: its bytes are the serial part's first bytes (a write programs the byte, as the controller's
// window does), or the parallel part's bus when the board carries one.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/flash_chips.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"

namespace hwasim {

class FlashBoardModel : public DeviceModel {
  public:
    static constexpr std::uint32_t kWindowBytes = 0x10000;

    FlashBoardModel();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;

    // Puts a serial part of `bytes` bytes (erased) on the board; the engine works on the same memory.
    common::SpiNorFlash& useSerialPart(const common::SpiNorConfig& config, std::uint32_t bytes);
    // Puts a parallel part on the window instead.
    common::ParallelFlash& useParallelPart(const common::ParallelFlashConfig& config, std::uint32_t bytes);

    common::SpiNorFlash* spi() { return spi_.get(); }
    common::ParallelFlash* parallel() { return parallel_.get(); }
    common::FlswEngine* flsw() { return flsw_.get(); }
    std::vector<std::uint8_t>& memory() { return memory_; }
    bool windowWritesNeverStick = false; // the window drops writes (its read-back never matches)
    unsigned windowWrites = 0;

  private:
    std::uint32_t pinRead(RegisterAccess& a);
    void pinWritten(RegisterAccess& a, std::uint32_t old);
    std::uint64_t now() const;

    FunctionContext* ctx_ = nullptr;
    RegisterFile regs_;
    std::unique_ptr<RegisterFile> flswRegs_;
    std::vector<std::uint8_t> memory_;
    std::unique_ptr<common::SpiNorFlash> spi_;
    std::unique_ptr<common::ParallelFlash> parallel_;
    std::unique_ptr<common::FlswEngine> flsw_;
    std::vector<std::unique_ptr<common::SpiBitBangPort>> ports_;
};

// Registers "flash-board".
void RegisterFlashBoardModel();

} // namespace hwasim
