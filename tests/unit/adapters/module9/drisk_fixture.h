// The programmable adapter ("drisk") on the family test board, opened through the device layer as the tool
// opens adapters, and reached directly where a test drives the shared code.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device_i.h"
#include "drisk/drisk_model.h"
#include "drisk_board.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module9/drisk_i.h"
#include "test_machine.h"
#include "trace_query.h"

namespace drisktest {

// Boots a simulated machine holding the adapter and gives tests the handle, the library's
// structures and the device model behind it. Install puts a board in place, Open fills handle_,
// and Adapter and Hw follow that handle, so both need a successful Open first. Model,
// WindowAccesses and Messages show the other side: device state, traced accesses and library
// output. Stop runs before each install and after each test.
inline const hwasim::Bdf kAdapterBdf{0, 3, 0, 0};
inline constexpr u32 kUpdateToolFlags = 0x60000000;

inline HWA_DEVICE_LOCATION AdapterLocation() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, kAdapterBdf.bus, kAdapterBdf.device, kAdapterBdf.function);
    return location;
}

class DriskTest : public testing::Test {
  protected:
    void TearDown() override { Stop(); }

    void Boot(const std::string& keys = "") { Install(kestrup_test::DriskAdapter(keys)); }
    // Ends the previous session first, so one test can install several boards in turn. ASSERT_TRUE
    // returns from this function alone: the caller's next line still runs after a failed install.
    void Install(const kestrup_test::BoardFunction& adapter) {
        Stop();
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"drisk", "", {adapter}})) << session_.error();
    }
    void BootOpen(const std::string& keys = "", u32 flags = 0) {
        Boot(keys);
        ASSERT_EQ(Open(flags), HWA_SUCCESS);
    }
    // The handle belongs to the session being ended, so it is cleared with it and the next Open
    // starts from null.
    void Stop() {
        session_.End();
        handle_ = nullptr;
    }
    HWA_STATUS Open(u32 flags) { return HwaInitializeAdapter(AdapterLocation(), nullptr, &handle_, flags); }

    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    drisk_hw* Hw() const { return _HwaDriskGetHw(Adapter()); }

    // The reference cast throws std::bad_cast if another model sits at this address, so call it
    // only with a drisk board installed.
    static hwasim::drisk::DriskModel& Model() {
        return dynamic_cast<hwasim::drisk::DriskModel&>(*hwahost::sim::CurrentMachine().model(kAdapterBdf));
    }
    // The accesses to the register window since the trace was last cleared.
    static std::vector<kestrup_test::TraceAccess>
    WindowAccesses(std::optional<kestrup_test::Direction> direction = std::nullopt) {
        return kestrup_test::TraceAccesses(
            {.space = hwasim::Space::Memory, .direction = direction, .bar = 2});
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    static long Count(const std::vector<std::string>& lines, const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_{
        HWA_DEBUG_ALL & ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)};
};

} // namespace drisktest
