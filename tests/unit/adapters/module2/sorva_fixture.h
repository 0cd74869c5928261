// A first 10-gigabit board ("sorva") on a simulated machine, opened through the device layer as the
// diagnostics and the update tool open it: HwaInitializeAdapter reaches module 2 and the family's
// initialisation runs against the model.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "module2/shared/plenk_ee.h"
#include "module2/shared/plenk_hw.h"
#include "module2/sorva_i.h"
#include "sorva/sorva.h"
#include "test_machine.h"
#include "trace_query.h"

namespace sorvatest {

using hwasim::sorva::SorvaModel;

inline const hwasim::Bdf kBdf{0, 3, 0, 0};
inline constexpr u32 kToolFlags = 0x60000000; // EEPROM and flash access
inline constexpr u32 kDiagFlags = 0xE8000000; // and transmit/receive, PCI command update
inline constexpr std::array<std::uint8_t, 6> kMac = {0x00, 0xAA, 0x00, 0x7B, 0x12, 0x34};

inline HWA_DEVICE_LOCATION Location() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
    return location;
}

// The model's own layout of a good image for a device id.
inline std::vector<u16> GoodImage(u16 deviceId = SORVA_DEVICE_ID_1, u32 flashField = 2) {
    return SorvaModel::DefaultImage(kMac, deviceId, flashField);
}

// Word 63 made good for the words before it.
inline std::vector<u16> WithChecksum(std::vector<u16> words) {
    u16 sum = 0;
    for (std::size_t i = 0; i < PLENK_EE_CHECKSUM_WORD; i++) {
        sum = (u16)(sum + words[i]);
    }
    words[PLENK_EE_CHECKSUM_WORD] = (u16)(PLENK_EE_CHECKSUM_SUM - sum);
    return words;
}

class SorvaTest : public testing::Test {
  protected:
    SorvaTest() : session_(HWA_DEBUG_INIT | HWA_DEBUG_SHARED_CODE | HWA_DEBUG_LINK | HWA_DEBUG_RELEASE) {}
    void TearDown() override { Stop(); }

    // Loads a machine with one board of `deviceId` over `words` (the good image when empty) and model keys.
    void Boot(u16 deviceId = SORVA_DEVICE_ID_1, std::vector<u16> words = {}, const std::string& keys = "") {
        Stop();
        kestrup_test::BoardFunction board = kestrup_test::ModelFunction("sorva", "0000:03:00.0", keys);
        board.vendorId = SORVA_VENDOR_ID;
        board.deviceId = deviceId;
        board.nvm = kestrup_test::NvmBytes(words.empty() ? GoodImage(deviceId) : words);
        board.nvmFile = "board.nvm";
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"sorva", "", {board}})) << session_.error();
    }

    void Stop() {
        session_.End();
        handle_ = nullptr;
    }

    HWA_STATUS Open(u32 flags = kToolFlags) {
        handle_ = nullptr;
        return HwaInitializeAdapter(Location(), nullptr, &handle_, flags);
    }

    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    HWA_SORVA_ADAPTER_INTERFACE* Interface() const { return _HwaSorvaGetInterface(Adapter()); }
    plenk_hw* Hw() const { return &Interface()->hw; }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static SorvaModel& Model() { return dynamic_cast<SorvaModel&>(*Machine().model(kBdf)); }
    static u64 NowUs() { return Machine().clock().nowNs() / 1000; }

    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    static std::size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
        return (std::size_t)std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    }
    // Register reads of the board's BAR0 at `offset` since the trace was last cleared.
    static std::size_t ReadsOf(u32 offset) {
        return kestrup_test::TraceAccesses(
                   {.direction = kestrup_test::Direction::Read, .bar = 0, .offset = offset})
            .size();
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_;
};

} // namespace sorvatest
