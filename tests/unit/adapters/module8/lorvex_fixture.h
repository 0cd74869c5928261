// The simulated 100-gigabit controller ("lorvex") on the family test board, opened through the device layer
// as the tool opens adapters, and reached directly where a test drives the shared code.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "lorvex/lorvex.h"
#include "lorvex_board.h"
#include "module8/lorvex_i.h"
#include "module8/shared/lorvex_regs.h"
#include "test_machine.h"

namespace lorvextest {

inline const hwasim::Bdf kPortBdf{0, 4, 0, 0};
inline constexpr u32 kUpdateToolFlags = 0x60000000;

// The location is value-initialized, so members other than Location stay zero.
inline HWA_DEVICE_LOCATION PortLocation() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, kPortBdf.bus, kPortBdf.device, kPortBdf.function);
    return location;
}

// Boot installs a board, Open fills handle_, and Stop undoes both. Adapter, Interface and Hw start
// from handle_, so they are for use after a successful Open.
class LorvexTest : public testing::Test {
  protected:
    void TearDown() override { Stop(); }

    // Stopping first lets one test boot repeatedly, as the row loops do with different keys.
    void Boot(const std::string& keys = "") {
        Stop();
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"lorvex", "", {kestrup_test::LorvexPort(keys)}}))
            << session_.error();
    }
    void BootOpen(const std::string& keys = "", u32 flags = kUpdateToolFlags) {
        Boot(keys);
        ASSERT_EQ(Open(flags), HWA_SUCCESS);
    }
    // Clearing handle_ keeps a handle from the ended session from passing for an open adapter; the
    // integrity test's power-on step takes non-null as success.
    void Stop() {
        session_.End();
        handle_ = nullptr;
    }
    HWA_STATUS Open(u32 flags) { return HwaInitializeAdapter(PortLocation(), nullptr, &handle_, flags); }

    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    HWA_LORVEX_ADAPTER_INTERFACE* Interface() const { return _HwaLorvexGetInterface(Adapter()); }
    // Points into the adapter's own interface, so a test that sets a field here, such as oem_ver,
    // changes live state. Fetch it again after each boot.
    lorvex_hw* Hw() const { return &Interface()->Hw; }

    // Looked up on each call, so it follows a reboot to the current machine. The reference cast
    // throws std::bad_cast if another kind of model sits at that address.
    static hwasim::lorvex::LorvexModel& Model() {
        return dynamic_cast<hwasim::lorvex::LorvexModel&>(*hwahost::sim::CurrentMachine().model(kPortBdf));
    }
    // Simulated time: a wait of 800 polls at 102 ms advances it by 81,600 ms.
    static u64 NowNs() { return hwahost::sim::CurrentMachine().clock().nowNs(); }
    // The commands of one opcode (0: all) the firmware took, oldest first.
    static std::vector<hwasim::lorvex::LoggedCommand> Logged(u16 opcode = 0) {
        // Entries are copied, so a result outlives a later clearCommands.
        std::vector<hwasim::lorvex::LoggedCommand> out;
        for (const auto& c : Model().commands()) {
            if (opcode == 0 || c.opcode() == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    // Lines of `lines` holding `text`.
    static size_t Said(const std::vector<std::string>& lines, const std::string& text) {
        // Counts lines, not occurrences: a line holding the text twice adds one.
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_{
        HWA_DEBUG_ALL & ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)};
};

} // namespace lorvextest
