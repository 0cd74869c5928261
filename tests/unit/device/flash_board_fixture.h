// Fixture of the flash-layer tests that run against the simulated flash chips: one adapter of the
// test's fake family on the flash board (sim/models/testdev/flash_board.h). The adapter's register
// operations reach the board's BAR0 through the driver, its flash description names the board's
// flash-access register (clock 0x1, select 0x2, data out 0x4, data in 0x8) and the software-sequencing
// registers, and its mapped window is the board's BAR1. Flash ownership is recorded with the virtual
// time of each acquire and release.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter_test_fixture.h"
#include "device_api.h"
#include "fake_family.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "testdev/flash_board.h"

namespace flashboardtest {

// Names the same function as "0000:03:00.0" and BareLocation(3, 0, 0) in SetUp; the model and BAR
// lookups go by it, so the three must change together.
constexpr hwasim::Bdf kBoardBdf{0, 3, 0, 0};

// An acquire entry carries the requested access in `write`; a release entry always has it false,
// so it means something only when `acquire` is true.
struct OwnershipEvent {
    bool acquire;
    bool write;
    std::uint64_t ns;
};

// The operation slots are plain function pointers and the lambdas put there capture nothing, so
// they reach the running test through these globals. SetUp points them at the fixture and TearDown
// clears the pointers again.
inline u8* g_registers = nullptr;
inline std::vector<OwnershipEvent>* g_ownership = nullptr;
// Status the acquire slot returns. The event is recorded before the answer is given, so a refused
// acquire shows in the log too.
inline HWA_STATUS g_acquireAnswer = 0;
inline std::vector<u64>* g_progress = nullptr;

inline std::uint64_t NowNs() {
    return hwahost::sim::CurrentMachine().clock().nowNs();
}

// Passed to the writers as their progress callback; with no fixture in place the value is dropped.
inline void RecordProgress(u64 percent) {
    if (g_progress != nullptr) {
        g_progress->push_back(percent);
    }
}

class FlashBoardTest : public devicetest::DeviceLayerTest {
  protected:
    void SetUp() override {
        DeviceLayerTest::SetUp();
        kestrup_test::SimFunction board{"0000:03:00.0", 0x6E2B, 0xC93E};
        board.model = "flash-board";
        machine_ = std::make_unique<kestrup_test::SimMachine>(std::vector<kestrup_test::SimFunction>{board});
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<kestrup_test::FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        // The machine must be installed and the family must have claimed the board's ids before
        // this call. The operations and the flash description are set after it, so that
        // initialization can't overwrite them.
        ASSERT_EQ(HwaInitializeAdapter(kestrup_test::BareLocation(3, 0, 0), nullptr, &handle_,
                                       HWA_INIT_FLAGS_UPDATE_TOOL),
                  0u);
        adapter_ = _HwaHandleToAdapterStructure(handle_);
        ops_ = &adapter_->Functions;
        board_ = dynamic_cast<hwasim::FlashBoardModel*>(hwahost::sim::CurrentMachine().model(kBoardBdf));
        ASSERT_NE(board_, nullptr);

        registersPhys_ = hwahost::sim::CurrentMachine().bar(kBoardBdf, 0).base;
        windowPhys_ = hwahost::sim::CurrentMachine().bar(kBoardBdf, 1).base;
        // 128 KiB is 0x20000 bytes, enough to reach the highest register used below, 0x12050.
        registersLength_ = 128 * 1024;
        windowLength_ = hwasim::FlashBoardModel::kWindowBytes;
        ASSERT_EQ(HwaMmapAddress(&registers_, registersPhys_, &registersLength_), 0u);
        ASSERT_EQ(HwaMmapAddress(&window_, windowPhys_, &windowLength_), 0u);
        g_registers = static_cast<u8*>(registers_);
        g_ownership = &ownership_;
        g_acquireAnswer = 0;
        g_progress = &progress_;

        ops_->ReadMacRegister32 = [](HWA_ADAPTER_HANDLE, u32 offset, u32* value) -> HWA_STATUS {
            *value = HwaReadMemory32(g_registers + offset);
            return 0;
        };
        ops_->WriteMacRegister32 = [](HWA_ADAPTER_HANDLE, u32 offset, u32 value) -> HWA_STATUS {
            (void)HwaWriteMemory32(g_registers + offset, value);
            return 0;
        };
        ops_->AcquireFlashOwnership = [](HWA_ADAPTER_HANDLE, BOOLEAN write) -> HWA_STATUS {
            g_ownership->push_back({true, write != FALSE, NowNs()});
            return g_acquireAnswer;
        };
        ops_->ReleaseFlashOwnership = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS {
            g_ownership->push_back({false, false, NowNs()});
            return 0;
        };
        ops_->FlashWriteEnable = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS { return 0; };
        ops_->FlashWriteDisable = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS { return 0; };
        ops_->GetFlashSize = nullptr;
        // These slots get the driver's own flash routines, so the tests run real flash code on top
        // of the register access above.
        ops_->ReadFlash8 = _HwaMemReadFlash8;
        ops_->WriteFlash8 = _HwaMemWriteFlash8;
        ops_->EraseFlashImage = _HwaSerialFlashEraseFlashImage;
        ops_->EraseFlashRegion = _HwaSerialFlashEraseRegion;
        ops_->WriteStatusRegister = _HwaSerialFlashWriteStatusRegister;

        HWA_FLASH_INFO& flash = adapter_->FlashInfo;
        // Wipes what initialization left, PartBound included, so a test starts with just the
        // values set here and no table row bound.
        flash = HWA_FLASH_INFO{};
        flash.FlashId = 0xFFFF;
        flash.ControlRegister = 0x1C;
        flash.DataRegister = 0x1C;
        flash.ClockBit = 0x1;
        flash.ChipSelectBit = 0x2;
        flash.DataOutBit = 0x4;
        flash.DataInBit = 0x8;
        // Shift that brings the input bit down to bit 0: 0x8 >> 3 is 1.
        flash.DataInShift = 3;
        flash.SwSequencingControlRegister = 0x12048;
        flash.SwSequencingDataRegister = 0x1204C;
        flash.SwSequencingCountRegister = 0x12050;
        flash.MappedWindow = window_;
        flash.WindowPhysicalAddress = windowPhys_;
        flash.FlashSize = hwasim::FlashBoardModel::kWindowBytes;
    }

    void TearDown() override {
        // gtest runs TearDown even when an ASSERT ended SetUp early, so each resource is checked
        // before it is given back. The mappings go first, while the adapter and the machine still
        // exist.
        if (window_ != nullptr) {
            (void)HwaUnmapAddress(window_, windowPhys_, windowLength_);
        }
        if (registers_ != nullptr) {
            (void)HwaUnmapAddress(registers_, registersPhys_, registersLength_);
        }
        if (handle_ != nullptr) {
            HwaReleaseAdapter(handle_);
        }
        g_registers = nullptr;
        g_ownership = nullptr;
        g_progress = nullptr;
        family_.reset();
        machine_.reset();
        DeviceLayerTest::TearDown();
    }

    // An object that is not in the handle table.
    static HWA_ADAPTER_HANDLE Foreign() {
        static HWA_ADAPTER_STRUCTURE foreign{};
        return &foreign;
    }

    // A serial part with the JEDEC id of a table row, and that row bound with the part's size.
    hwasim::common::SpiNorFlash& BindSerialPart(u16 id, u32 bytes, hwasim::common::SpiNorConfig config = {}) {
        // Id 0x1F45 becomes the bytes 0x1F, 0x45, 0x11; a jedecId given in the caller's config is
        // overwritten.
        config.jedecId = std::array<std::uint8_t, 3>{(std::uint8_t)(id >> 8), (std::uint8_t)id, 0x11};
        hwasim::common::SpiNorFlash& part = board_->useSerialPart(config, bytes);
        u16 lookup = id;
        HWA_FLASH_PART* row = nullptr;
        // EXPECT, not ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_TRUE(_HwaFindFlashPart(&lookup, &row));
        EXPECT_EQ(_HwaSetFlashPartInfo(handle_, row, bytes), 0u);
        // Commands counted by a test then start after the binding.
        part.clearCommands();
        return part;
    }

    // The commands of the part whose opcode is `opcode`.
    static std::vector<hwasim::common::SpiNorFlash::Command> CommandsOf(const hwasim::common::SpiNorFlash& part,
                                                                       std::uint8_t opcode) {
        std::vector<hwasim::common::SpiNorFlash::Command> found;
        for (const auto& c : part.commands()) {
            // The empty check comes first because bytes[0] of an empty command would be out of
            // bounds.
            if (!c.bytes.empty() && c.bytes[0] == opcode) {
                found.push_back(c);
            }
        }
        return found;
    }

    static std::vector<u8> Pattern(u32 length, u32 seed = 0) {
        std::vector<u8> bytes(length);
        for (u32 i = 0; i < length; i++) {
            // The low byte of i * 7 repeats every 256 bytes, and the i >> 8 term keeps
            // neighbouring blocks apart: with seed 0, byte 0 is 0x5A and byte 0x100 is 0x5B. The
            // first 0xFF of seed 0 comes at index 0xF3, so shorter patterns hold no byte that
            // looks erased.
            bytes[i] = static_cast<u8>((i * 7 + seed * 13 + (i >> 8)) ^ 0x5A);
        }
        return bytes;
    }

    std::unique_ptr<kestrup_test::SimMachine> machine_;
    std::unique_ptr<kestrup_test::FakeFamily> family_;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    HWA_ADAPTER_STRUCTURE* adapter_ = nullptr;
    HWA_ADAPTER_FUNCTIONS* ops_ = nullptr;
    hwasim::FlashBoardModel* board_ = nullptr;
    void* registers_ = nullptr;
    void* window_ = nullptr;
    u64 registersPhys_ = 0;
    u64 windowPhys_ = 0;
    u32 registersLength_ = 0;
    u32 windowLength_ = 0;
    std::vector<OwnershipEvent> ownership_;
    std::vector<u64> progress_;
};

} // namespace flashboardtest
