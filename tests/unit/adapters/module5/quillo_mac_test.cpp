// The 40-gigabit adapter's station address from the firmware and the main VSI's filters, against the
// simulated controller: an adapter opened with the update tool's flags reads its LAN address under the
// Tools admin queue; the filters go to the VSI the adapter recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_mac.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "test_machine.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_mac_test {
namespace {

using hwasim::quillo::AqSet;
using hwasim::quillo::CommandRecord;
using hwasim::quillo::QuilloModel;

const hwasim::Bdf kPort{0, 3, 0, 0};
constexpr u32 kToolFlags = 0x60000000;
constexpr u16 kMacAddressRead = 0x0107;
constexpr std::array<u8, 6> kBoardMac = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01};
constexpr std::array<u8, 6> kCallerBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

class QuilloMac : public testing::Test {
  protected:
    void TearDown() override { Close(); }

    void Open(const std::string& keys = "") {
        Close();
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, kPort.toString());
        port.deviceId = QUILLO_DEV_ID_NVM_CONFIG_A;
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"quillo", "", {port}})) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, kPort.bus, kPort.device, kPort.function);
        ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &handle_, kToolFlags), HWA_SUCCESS);
        Model().clearCommands();
        (void)Messages();
    }
    void Close() {
        if (handle_ != nullptr) {
            (void)HwaReleaseAdapter(handle_);
            handle_ = nullptr;
        }
        session_.End();
    }

    HWA_QUILLO_ADAPTER_INTERFACE* Interface() const { return _HwaQuilloInterfaceOf(handle_); }
    s32 ToolsReferences() const { return Interface()->head.access.ToolsAqReferences; }
    static QuilloModel& Model() {
        return dynamic_cast<QuilloModel&>(*hwahost::sim::CurrentMachine().model(kPort));
    }
    static std::vector<CommandRecord> CommandsOf(u16 opcode) {
        std::vector<CommandRecord> out;
        for (const CommandRecord& c : Model().commands()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::string& text) {
        const auto lines = Messages();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_{HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD};
};

// The tool's road: one MAC address read on the Tools queue, the LAN address in wire order, and the queue
// given back as it was found (parked, no reference left).
TEST_F(QuilloMac, ReadsTheLanAddressUnderTheToolsQueue) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::array<u8, 6> mac{};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac.data()), HWA_SUCCESS);
    EXPECT_EQ(mac, kBoardMac);
    const auto reads = CommandsOf(kMacAddressRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].set, AqSet::Tools);
    EXPECT_EQ(reads[0].dataLength, 24);
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQLEN), 0u);
}

// Whatever keeps the firmware from giving a LAN address fails the read and leaves the caller's bytes as
// they were (the tool would otherwise print them as the board's address); the Tools queue is always given
// back, and a foreign Tools queue stops the read before anything is sent.
TEST_F(QuilloMac, NoAddressIsAFailureThatLeavesTheCallersBytes) {
    struct Case {
        const char* name;
        const char* keys;
        HWA_STATUS status;
        size_t reads;
    };
    const Case cases[] = {
        {"LAN address not valid", "lan_address_valid = false", HWA_HARDWARE_FAILURE, 1},
        {"command refused", "aq_fault = \"retval\"\naq_fault_opcode = 0x0107", HWA_HARDWARE_FAILURE, 1},
        {"foreign Tools queue", "tools_owner = \"other\"", HWA_RESOURCE_UNAVAILABLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        std::array<u8, 6> mac = kCallerBytes;
        EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac.data()), c.status);
        EXPECT_EQ(mac, kCallerBytes);
        EXPECT_EQ(CommandsOf(kMacAddressRead).size(), c.reads);
        EXPECT_EQ(ToolsReferences(), 0);
    }
}

} // namespace
} // namespace quillo_mac_test
