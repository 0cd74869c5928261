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
#include "quillo_open_fixture.h"
#include "test_machine.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_mac_test {
namespace {

using hwasim::quillo::AqSet;
using hwasim::quillo::CommandRecord;
using hwasim::quillo::QuilloModel;

constexpr u16 kMacAddressRead = 0x0107;
constexpr std::array<u8, 6> kBoardMac = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01};
constexpr std::array<u8, 6> kCallerBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

class QuilloMac : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloMac() : QuilloOpenAdapterTest(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD) {}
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

// ---- filters of the main VSI ----

constexpr u16 kSetPromiscuous = 0x0254;
constexpr u16 kAddMacVlan = 0x0250;
constexpr u16 kMainVsi = 512; // the PF's VSI on the model's switch

// A started adapter talks on the PF admin queue and has recorded its main VSI; the firmware here accepts
// the filter commands (a fault answer of 0), or refuses the first of them.
class QuilloFilters : public QuilloMac {
  protected:
    void OpenStarted(u16 opcode, u32 retval = 0, u32 count = 0) {
        ASSERT_NO_FATAL_FAILURE(Open("aq_fault = \"retval\"\naq_fault_opcode = " + std::to_string(opcode) +
                                         "\naq_fault_retval = " + std::to_string(retval) +
                                         "\naq_fault_count = " + std::to_string(count),
                                     {}, QUILLO_DEV_ID_NVM_CONFIG_A, kToolFlags | HWA_INIT_FLAG_EXCLUSIVE));
        Interface()->head.access.MainVsiSeid = kMainVsi;
        Interface()->head.access.MainVsiContext.seid = kMainVsi;
    }
    // The element a MAC/VLAN command carried, from the buffer its descriptor names.
    static std::array<u8, 16> ElementOf(const CommandRecord& c) {
        const u64 address = (u64)Get32(c, 24) << 32 | Get32(c, 28);
        std::array<u8, 16> element{};
        hwahost::sim::CurrentMachine().physReadBlock(address, element.data(), element.size());
        return element;
    }
};

// All three modes are written every time, broadcast first, each on or off by its own request bit.
TEST_F(QuilloFilters, PromiscuousModesAreAllWrittenInOrder) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(kSetPromiscuous));
    const u16 order[] = {0x4, 0x1, 0x2}; // broadcast, unicast, multicast
    for (u32 flags : {0u, 7u, 5u}) {
        SCOPED_TRACE(flags);
        Model().clearCommands();
        ASSERT_EQ(HwaSetPromiscuousMode(handle_, flags), HWA_SUCCESS);
        const auto sent = CommandsOf(kSetPromiscuous);
        ASSERT_EQ(sent.size(), 3u);
        for (u32 i = 0; i < 3; i++) {
            EXPECT_EQ(Get16(sent[i], 16), flags & order[i]) << i;
            EXPECT_EQ(Get16(sent[i], 18) & order[i], order[i]) << "the mode is named as changed";
            EXPECT_EQ(Get16(sent[i], 20) & 0x3FF, kMainVsi) << i;
        }
    }
}

// The first refusal ends the call: broadcast refused leaves unicast and multicast unsent.
TEST_F(QuilloFilters, RefusedBroadcastStopsBeforeTheOtherModes) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(kSetPromiscuous, 14, 1));
    (void)Messages();
    EXPECT_EQ(HwaSetPromiscuousMode(handle_, 7), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(CommandsOf(kSetPromiscuous).size(), 1u);
    EXPECT_TRUE(Said("_HwaQuilloSetPromiscueousMode: Failed to set/remove broadcast filters"));
    EXPECT_FALSE(Said("unicast filters"));
}

// A refusal of any of the three commands puts the modes written before it back: the VSI and the library's
// record keep the modes they had, and the same call, the firmware willing, then sets all three.
TEST_F(QuilloFilters, ARefusedModePutsTheModesBeforeItBack) {
    for (u32 refused = 0; refused < 3; refused++) {
        SCOPED_TRACE(refused);
        ASSERT_NO_FATAL_FAILURE(OpenStarted(kSetPromiscuous));
        hwasim::quillo::QuilloKnobs& knobs = Model().knobs();
        knobs.aqFault = hwasim::quillo::AqFault::None;
        ASSERT_EQ(HwaSetPromiscuousMode(handle_, 0), HWA_SUCCESS);
        const u16 before = Model().vsi(kMainVsi)->promiscuous;
        knobs.aqFault = hwasim::quillo::AqFault::Retval;
        knobs.aqFaultRetval = 14;
        knobs.aqFaultCount = 1;
        knobs.aqFaultAfter = refused;
        Model().rearmAqFault();
        EXPECT_EQ(HwaSetPromiscuousMode(handle_, HWA_QUILLO_PROMISCUOUS_ALL), HWA_ADMIN_QUEUE_COMMAND_FAILED);
        EXPECT_EQ(Model().vsi(kMainVsi)->promiscuous, before);
        EXPECT_EQ(_HwaQuilloPromiscuousFlags(&Interface()->head), 0u);
        knobs.aqFault = hwasim::quillo::AqFault::None;
        EXPECT_EQ(HwaSetPromiscuousMode(handle_, HWA_QUILLO_PROMISCUOUS_ALL), HWA_SUCCESS);
        EXPECT_EQ(Model().vsi(kMainVsi)->promiscuous & 0x7, 0x7);
        EXPECT_EQ(_HwaQuilloPromiscuousFlags(&Interface()->head), HWA_QUILLO_PROMISCUOUS_ALL);
    }
}

// Every address adds one perfect filter for the address alone to the main VSI, whatever the index; a
// group address is marked as one.
TEST_F(QuilloFilters, StationAddressAddsOneFilter) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(kAddMacVlan));
    struct Case {
        u32 index;
        std::array<u8, 6> mac;
        u16 flags;
    };
    const Case cases[] = {
        {0, {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}, 0x0005},
        {5, {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}, 0x0005},
        {1, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 0x0015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Model().clearCommands();
        std::array<u8, 6> mac = c.mac;
        ASSERT_EQ(HwaSetAdapterMacAddress(handle_, c.index, mac.data()), HWA_SUCCESS);
        const auto sent = CommandsOf(kAddMacVlan);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Get16(sent[0], 16), 1) << "one element";
        EXPECT_EQ(Get16(sent[0], 18) & 0x3FF, kMainVsi);
        const std::array<u8, 16> element = ElementOf(sent[0]);
        EXPECT_TRUE(std::equal(c.mac.begin(), c.mac.end(), element.begin()));
        EXPECT_EQ(element[6] | element[7] << 8, 0) << "VLAN 0";
        EXPECT_EQ(element[8] | element[9] << 8, c.flags);
        EXPECT_TRUE(std::all_of(element.begin() + 10, element.end(), [](u8 b) { return b == 0; }));
    }
    Model().knobs().aqFaultRetval = 14;
    std::array<u8, 6> mac = cases[0].mac;
    EXPECT_EQ(HwaSetAdapterMacAddress(handle_, 0, mac.data()), HWA_ADMIN_QUEUE_COMMAND_FAILED);
}

} // namespace
} // namespace quillo_mac_test
