// Fixture of the flash-part tests: an adapter of the fake family whose flash register is wired to a
// serial flash part at pin level, or whose flash byte operations reach a parallel part.
//
// The serial part acts on clock edges as a real SPI part does: it samples the data line on a rising
// clock while selected and, once a command is complete, drives its answer one bit per falling clock,
// the first bit right after the command's last clock. Software that samples one clock early or late
// reads shifted identifiers.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "device_api_fixture.h"
#include "hwaflash.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"

namespace flashtest {

// The bit-banged register: clock, chip select (set = deselected), data towards the part, data from it.
constexpr u32 kFlashRegister = 0x001C;
constexpr u32 kClock = 0x1, kChipSelect = 0x2, kDataOut = 0x4, kDataIn = 0x8;
constexpr u8 kDataInShift = 3;

class SpiPart {
  public:
    // Answers of the identifier commands.
    std::array<u8, 3> jedec{0xFF, 0xFF, 0xFF}; // 0x9F
    u16 id90 = 0xFFFF, idAB = 0xFFFF, id15 = 0xFFFF;

    // What the part saw: the bytes of each select cycle and the rising clocks in it.
    std::vector<std::vector<u8>> cycles;
    std::vector<int> clocks;
    // Hook bookkeeping: selections made while the family's arbitration was not held.
    bool held = false;
    int preHooks = 0, postHooks = 0, selectsWithoutHold = 0;

    u32 Read() const { return (reg_ & ~kDataIn) | (dataLine_ ? kDataIn : 0); }

    void Write(u32 value) {
        const bool wasDeselected = (reg_ & kChipSelect) != 0;
        const bool clockWas = (reg_ & kClock) != 0;
        reg_ = value & ~kDataIn;
        const bool deselected = (value & kChipSelect) != 0;
        const bool clock = (value & kClock) != 0;
        if (wasDeselected && !deselected) {
            cycles.emplace_back();
            clocks.push_back(0);
            shift_ = 0;
            bits_ = 0;
            answer_.clear();
            answering_ = false;
            answerBit_ = 0;
            if (!held) {
                selectsWithoutHold++;
            }
        }
        if (deselected) {
            dataLine_ = true; // nobody drives the line: it floats high
            return;
        }
        if (!clockWas && clock) {
            clocks.back()++;
            shift_ = (u8)((shift_ << 1) | ((value & kDataOut) ? 1 : 0));
            if (++bits_ == 8) {
                cycles.back().push_back(shift_);
                bits_ = 0;
                if (!answering_) {
                    Decode();
                }
            }
        } else if (clockWas && !clock && answering_) {
            const std::size_t byte = answerBit_ / 8;
            const u8 v = byte < answer_.size() ? answer_[byte] : 0xFF;
            dataLine_ = ((v >> (7 - answerBit_ % 8)) & 1) != 0;
            answerBit_++;
        }
    }

  private:
    void Decode() {
        const std::vector<u8>& c = cycles.back();
        const auto word = [](u16 w) { return std::vector<u8>{(u8)(w >> 8), (u8)w}; };
        if (c.size() == 1 && c[0] == 0x9F) {
            answer_.assign(jedec.begin(), jedec.end());
        } else if (c.size() == 1 && c[0] == 0x15) {
            answer_ = word(id15);
        } else if (c.size() == 4 && c[0] == 0x90) {
            answer_ = word(id90);
        } else if (c.size() == 4 && c[0] == 0xAB) {
            answer_ = word(idAB);
        } else {
            return;
        }
        answering_ = true;
    }

    u32 reg_ = kChipSelect;
    bool dataLine_ = true;
    u8 shift_ = 0;
    int bits_ = 0;
    std::vector<u8> answer_;
    bool answering_ = false;
    std::size_t answerBit_ = 0;
};

// A parallel part in byte mode: the autoselect sequence AA/55/90 at 0x5555/0x2AAA/0x5555 shows the
// manufacturer at offset 0 and the device at offset 1; AA/55/F0 goes back to the array.
class ParallelPart {
  public:
    u16 id = 0xFFFF;
    std::vector<u8> array = std::vector<u8>(16, 0x5A);
    bool autoselect = false;
    std::vector<const char*> calls; // "enable", "disable"

    void Write(u32 offset, u8 value) {
        const std::array<std::pair<u32, u8>, 2> unlock{{{0x5555, 0xAA}, {0x2AAA, 0x55}}};
        if (step_ < 2 && offset == unlock[step_].first && value == unlock[step_].second) {
            step_++;
            return;
        }
        if (step_ == 2 && offset == 0x5555 && (value == 0x90 || value == 0xF0)) {
            autoselect = value == 0x90;
        }
        step_ = 0;
    }
    u8 Read(u32 offset) const {
        if (autoselect && offset < 2) {
            return offset == 0 ? (u8)(id >> 8) : (u8)id;
        }
        return offset < array.size() ? array[offset] : 0xFF;
    }

  private:
    std::size_t step_ = 0;
};

inline SpiPart* g_spi = nullptr;
inline ParallelPart* g_parallel = nullptr;
inline int g_statusWrites = 0;
inline BOOLEAN g_statusUnprotect = FALSE;
inline std::uint64_t g_statusWriteNs = 0;

inline std::uint64_t NowNs() {
    return hwahost::sim::CurrentMachine().clock().nowNs();
}

class FlashPartsTest : public deviceapitest::DeviceApiTest {
  protected:
    void SetUp() override {
        DeviceApiTest::SetUp();
        g_spi = &spi_;
        g_parallel = &parallel_;
        g_statusWrites = 0;
        g_statusUnprotect = FALSE;
        ops_->ReadMacRegister32 = [](HWA_ADAPTER_HANDLE, u32 offset, u32* value) -> HWA_STATUS {
            *value = offset == kFlashRegister ? g_spi->Read() : 0;
            return 0;
        };
        ops_->WriteMacRegister32 = [](HWA_ADAPTER_HANDLE, u32 offset, u32 value) -> HWA_STATUS {
            if (offset == kFlashRegister) {
                g_spi->Write(value);
            }
            return 0;
        };
        ops_->ReadFlash8 = [](HWA_ADAPTER_HANDLE, u32 offset, u8* value) -> HWA_STATUS {
            *value = g_parallel->Read(offset);
            return 0;
        };
        ops_->WriteFlash8 = [](HWA_ADAPTER_HANDLE, u32 offset, u8 value) -> HWA_STATUS {
            g_parallel->Write(offset, value);
            return 0;
        };
        ops_->FlashWriteEnable = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS {
            g_parallel->calls.push_back("enable");
            return 0;
        };
        ops_->FlashWriteDisable = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS {
            g_parallel->calls.push_back("disable");
            return 0;
        };
        ops_->WriteStatusRegister = nullptr;

        HWA_FLASH_INFO& flash = adapter_->FlashInfo;
        flash.ControlRegister = kFlashRegister;
        flash.DataRegister = kFlashRegister;
        flash.ClockBit = kClock;
        flash.ChipSelectBit = kChipSelect;
        flash.DataOutBit = kDataOut;
        flash.DataInBit = kDataIn;
        flash.DataInShift = kDataInShift;
        flash.PreAccessHook = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS {
            g_spi->held = true;
            g_spi->preHooks++;
            return HWA_SUCCESS;
        };
        flash.PostAccessHook = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS {
            g_spi->held = false;
            g_spi->postHooks++;
            return HWA_SUCCESS;
        };
    }

    void TearDown() override {
        g_spi = nullptr;
        g_parallel = nullptr;
        DeviceApiTest::TearDown();
    }

    // Points the WriteStatusRegister slot at a recorder.
    void RecordStatusWrites() {
        ops_->WriteStatusRegister = [](HWA_ADAPTER_HANDLE, BOOLEAN unprotect) -> HWA_STATUS {
            g_statusWrites++;
            g_statusUnprotect = unprotect;
            g_statusWriteNs = NowNs();
            return 0;
        };
    }

    SpiPart spi_;
    ParallelPart parallel_;
};

} // namespace flashtest
