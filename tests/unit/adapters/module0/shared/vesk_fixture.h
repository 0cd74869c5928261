// A gigabit controller on a simulated machine, reached by the shared hardware code as the module glue
// would reach it: the library is connected to the simulated kernel driver, BAR0 is mapped through the
// platform primitives, and an adapter object whose register operations read and write that mapping
// owns a `vesk_hw` record. Debug output is captured so that the shared code's messages can be checked.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_i.h"
#include "gbe/gbe_eeprom_model.h"
#include "gbe/gbe_mac.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "module0/shared/vesk_api.h"
#include "module0/shared/vesk_hw.h"
#include "module0/shared/vesk_mac.h"
#include "module0/shared/vesk_nvm.h"
#include "module0/shared/vesk_osdep.h"
#include "module0/shared/vesk_regs.h"
#include "gbe_board.h"
#include "test_machine.h"
#include "trace_query.h"

namespace vesktest {

inline const hwasim::Bdf kBdf{0, 3, 0, 0};
inline constexpr u64 kBar0 = 0xF7C00000;
inline constexpr u16 kIoBase = 0xE000;

// Register writes of the adapter in order (offset, value), for tests of write order.
inline std::vector<std::pair<u32, u32>>& RegisterWrites() {
    static std::vector<std::pair<u32, u32>> writes;
    return writes;
}

// The adapter's register operations, as the module glue's memory-mapped path would do them.
inline HWA_STATUS ReadRegisterThroughWindow(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    *value = HwaReadMemory32(static_cast<u8*>(adapter->RegisterWindow) + offset);
    return HWA_SUCCESS;
}

inline HWA_STATUS WriteRegisterThroughWindow(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    RegisterWrites().emplace_back(offset, value);
    (void)HwaWriteMemory32(static_cast<u8*>(adapter->RegisterWindow) + offset, value);
    return HWA_SUCCESS;
}

// Words of an NVM image with a valid 0xBABA checksum in word 0x3F.
inline std::vector<u16> ChecksummedImage(std::size_t words, std::vector<std::pair<u16, u16>> set = {}) {
    std::vector<u16> image(words, 0xFFFF);
    for (std::size_t i = 0; i < 0x3F && i < words; i++) {
        image[i] = 0;
    }
    for (const auto& [at, value] : set) {
        image[at] = value;
    }
    u16 sum = 0;
    for (std::size_t i = 0; i < 0x3F; i++) {
        sum = static_cast<u16>(sum + image[i]);
    }
    image[0x3F] = static_cast<u16>(0xBABA - sum);
    return image;
}

class VeskTest : public testing::Test {
  protected:
    void SetUp() override {
        hw_ = std::make_unique<vesk_hw>();
        std::memset(hw_.get(), 0, sizeof(vesk_hw));
    }

    void TearDown() override { Stop(); }

    // Loads a machine with one gigabit model ("gbe-eeprom" unless told otherwise) and the given
    // extra keys, writing `image` as its NVM file first when given, and opens the adapter object.
    void Start(const std::string& keys, const std::vector<u16>* image = nullptr,
               const std::string& model = "gbe-eeprom", unsigned function = 0) {
        Stop();
        CurrentBdf() = hwasim::Bdf{kBdf.segment, kBdf.bus, kBdf.device, static_cast<std::uint8_t>(function)};
        kestrup_test::BoardFunction port = kestrup_test::GbePort(model, keys, CurrentBdf().toString());
        port.nvmFile = "nvm.bin";
        if (image != nullptr) {
            port.nvm = kestrup_test::NvmBytes(*image);
        }
        std::vector<kestrup_test::BoardFunction> functions = siblings_;
        functions.push_back(port);
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"vesk", "", functions})) << session_.error();

        u32 length = 0x20000;
        ASSERT_EQ(HwaMmapAddress(&window_, kBar0, &length), 0u);
        ASSERT_NE(window_, nullptr);

        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, function);
        ASSERT_EQ(_HwaAllocateAdapterStructure(location, &adapter_), 0u);
        ASSERT_NE(adapter_, nullptr);
        adapter_->RegisterWindow = window_;
        adapter_->RegisterWindowPhysical = kBar0;
        adapter_->RegisterSpaceBytes = VESK_REGISTER_SPACE_BYTES; // as the module's open stores it
        adapter_->Functions.ReadMacRegister32 = ReadRegisterThroughWindow;
        adapter_->Functions.WriteMacRegister32 = WriteRegisterThroughWindow;

        hw_->adapter_handle = adapter_;
        hw_->reg_window = window_;

        RegisterWrites().clear();
        (void)hwahost::sim::TakeDebugOutput();
    }

    void Stop() {
        if (adapter_ != nullptr) {
            (void)HwaReleaseAdapter(adapter_);
            adapter_ = nullptr;
        }
        if (window_ != nullptr) {
            (void)HwaUnmapAddress(window_, kBar0, 0x20000);
            window_ = nullptr;
        }
        session_.End();
    }

    // The shared-code record set up for a serial EEPROM of the running model.
    void UseEeprom(vesk_nvm_type type, u16 words, u16 addressBits, u16 pageBytes = 8) {
        vesk_hw& hw = *hw_;
        hw.mac.type = vesk_g107;
        vesk_init_nvm_ops_generic(&hw);
        hw.nvm.type = type;
        hw.nvm.size_words = words;
        hw.nvm.address_bits = addressBits;
        hw.nvm.opcode_bits = type == vesk_nvm_eeprom_spi ? 8 : 3;
        hw.nvm.page_size = pageBytes;
        hw.nvm.clock_delay_us = 1;
        hw.nvm.page_write_wait_ms = 10;
        hw.nvm.ops.acquire = vesk_acquire_nvm_generic;
        hw.nvm.ops.release = vesk_release_nvm_generic;
        hw.nvm.ops.read = type == vesk_nvm_eeprom_spi ? vesk_read_nvm_spi : vesk_read_nvm_microwire;
        hw.nvm.ops.write = type == vesk_nvm_eeprom_spi ? vesk_write_nvm_spi : vesk_write_nvm_microwire;
    }

    // Messages since the last call, without their "mask:milliseconds: " prefix.
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }

    // The values written to one register through the adapter since the last clear, in order.
    static std::vector<u32> WritesTo(u32 offset) {
        std::vector<u32> out;
        for (const auto& [at, value] : RegisterWrites()) {
            if (at == offset) {
                out.push_back(value);
            }
        }
        return out;
    }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static hwasim::gbe::GbeMacModel& Mac() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(CurrentBdf()));
    }
    static hwasim::gbe::GbeEepromModel& Eeprom() {
        return dynamic_cast<hwasim::gbe::GbeEepromModel&>(*Machine().model(CurrentBdf()));
    }
    // The function the last Start loaded (function 0 unless it was given one).
    static hwasim::Bdf& CurrentBdf() {
        static hwasim::Bdf bdf = kBdf;
        return bdf;
    }
    static u64 NowUs() { return Machine().clock().nowNs() / 1000; }

    vesk_hw* hw() { return hw_.get(); }

    // Further functions of the machine Start loads (other functions of the same device, say).
    std::vector<kestrup_test::BoardFunction> siblings_;
    std::unique_ptr<vesk_hw> hw_;
    HWA_ADAPTER_STRUCTURE* adapter_ = nullptr;
    void* window_ = nullptr;
    // The shared code's messages are captured from each Start on.
    kestrup_test::LibrarySession session_{HWA_DEBUG_SHARED_CODE};
};

} // namespace vesktest
