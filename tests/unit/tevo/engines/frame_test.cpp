// The engines' common test frame on gigabit nodes: adapter preparation, link validity, default link
// settings and loopback set-up, queue rotation, the random table, the periodic callback, the throughput
// update, the per-queue counters, the parameter dump and the loopback slot call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// ---- spies over the adapter's operations ---------------------------------------------------------------

// What the spied operations were asked, in order, and what they answer.
struct FrameSpyState {
    // One entry per call, in call order, with the argument in brackets where it matters, such as
    // "SetTransmitUnit(1)". Comparing the whole list checks order, arguments and the absence of
    // extra calls at once.
    std::vector<std::string> calls;
    // The three statuses start at 0, which is success; a test sets one to make that operation fail
    // without touching the hardware.
    HWA_STATUS resetStatus = 0;
    HWA_STATUS startStatus = 0;
    HWA_STATUS resetLinkStatus = 0;
    HWA_LINK_SETTINGS lastSettings{};
    HWA_LINK_STATE linkState{};      // what GetLinkState reports
    HWA_STATUS linkStatus = 0;       // and its status
    u32 txSelections = 0;            // SetCurrentTxQueue calls
    std::vector<u32> enabledQueries; // IsQueueEnabled queues (receive side)
    // The module's own operations, which the two queue spies call after noting the request.
    HWA_ADAPTER_FUNCTIONS real{};
};

// One state serves all the spies, since the operations are plain function pointers without a
// context. The FrameSpies constructor clears it, so two such objects alive together would
// overwrite each other's records.
FrameSpyState& FrameSpy() {
    static FrameSpyState state;
    return state;
}

HWA_STATUS FrameSpyResetAdapter(HWA_ADAPTER_HANDLE) {
    FrameSpy().calls.push_back("ResetAdapter");
    return FrameSpy().resetStatus;
}
HWA_STATUS FrameSpyStartAdapter(HWA_ADAPTER_HANDLE) {
    FrameSpy().calls.push_back("StartAdapter");
    return FrameSpy().startStatus;
}
HWA_STATUS FrameSpyResetLink(HWA_ADAPTER_HANDLE, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    // The entry says whether the caller also asked for the resulting link state, so a test can
    // tell the two forms of the call apart.
    FrameSpy().calls.push_back(state == nullptr ? "ResetLink" : "ResetLink(state)");
    // Copied, because the caller's record may be gone by the time the test looks. The pointer is
    // followed without a check, so this spy needs a settings record.
    FrameSpy().lastSettings = *settings;
    return FrameSpy().resetLinkStatus;
}
HWA_STATUS FrameSpyGetLinkState(HWA_ADAPTER_HANDLE, HWA_LINK_STATE* state) {
    FrameSpy().calls.push_back("GetLinkState");
    *state = FrameSpy().linkState;
    return FrameSpy().linkStatus;
}
HWA_STATUS FrameSpySetOffloadMode(HWA_ADAPTER_HANDLE, u32 mode) {
    FrameSpy().calls.push_back("SetOffloadMode(" + std::to_string(mode) + ")");
    return 0;
}
HWA_STATUS FrameSpySetTransmitUnit(HWA_ADAPTER_HANDLE, BOOLEAN enable) {
    FrameSpy().calls.push_back("SetTransmitUnit(" + std::to_string(enable) + ")");
    return 0;
}
HWA_STATUS FrameSpySetReceiveUnit(HWA_ADAPTER_HANDLE, BOOLEAN enable) {
    FrameSpy().calls.push_back("SetReceiveUnit(" + std::to_string(enable) + ")");
    return 0;
}
HWA_STATUS FrameSpyEnableK1(HWA_ADAPTER_HANDLE, BOOLEAN enable) {
    FrameSpy().calls.push_back("EnableK1(" + std::to_string(enable) + ")");
    return 0;
}
// These two pass on to the gigabit module and only count.
HWA_STATUS FrameSpySetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    FrameSpy().txSelections++;
    return FrameSpy().real.SetCurrentTxQueue(handle, queue);
}
BOOLEAN FrameSpyIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    // Only the receive side is recorded; transmit queries pass through unnoted, so a test can
    // compare the list directly with the queues a receive rotation tried.
    if (!transmit) {
        FrameSpy().enabledQueries.push_back(queue);
    }
    return FrameSpy().real.IsQueueEnabled(handle, queue, transmit);
}

// Puts spies over the operations the frame calls while it prepares an adapter (answering for the
// hardware), and over the queue selection and queue query (passing on); puts the module's operations and
// MAC type back when it goes.
class FrameSpies {
  public:
    explicit FrameSpies(TEVO_ADAPTER_NODE* node)
        : adapter_(_HwaHandleToAdapterStructure(node->AdapterHandle)) {
        // The state is cleared first, then the module's table is stored as `real`; clearing
        // afterwards would leave the passing spies with null pointers. Nothing is replaced yet:
        // that happens when a test calls SpyPreparation, SpyQueues or changes the table itself.
        FrameSpy() = FrameSpyState{};
        saved_ = adapter_->Functions;
        savedMacType_ = adapter_->MacType;
        FrameSpy().real = saved_;
    }
    // Restores the whole table and the MAC type, including changes a test made by hand through
    // adapter(). The object must go before its nodes do, which the tests ensure by declaring it
    // after them.
    ~FrameSpies() {
        adapter_->Functions = saved_;
        adapter_->MacType = savedMacType_;
    }
    // A copy would hold the same saved table and write it back a second time, possibly over spies
    // installed since.
    FrameSpies(const FrameSpies&) = delete;
    FrameSpies& operator=(const FrameSpies&) = delete;

    // The adapter preparation's operations answer from the spy state, without the hardware.
    void SpyPreparation() {
        // These eight operations answer with canned statuses, so a test that uses them sees what
        // the engine asked for and in which order, not what a controller does with it.
        HWA_ADAPTER_FUNCTIONS& f = adapter_->Functions;
        f.ResetAdapter = FrameSpyResetAdapter;
        f.StartAdapter = FrameSpyStartAdapter;
        f.ResetLink = FrameSpyResetLink;
        f.GetLinkState = FrameSpyGetLinkState;
        f.SetOffloadMode = FrameSpySetOffloadMode;
        f.SetTransmitUnit = FrameSpySetTransmitUnit;
        f.SetReceiveUnit = FrameSpySetReceiveUnit;
        f.EnableK1 = FrameSpyEnableK1;
    }
    void SpyQueues() {
        // Unlike the preparation spies, these two reach the module, so the current queue really
        // changes and can be read back.
        adapter_->Functions.SetCurrentTxQueue = FrameSpySetCurrentTxQueue;
        adapter_->Functions.IsQueueEnabled = FrameSpyIsQueueEnabled;
    }
    // Replaces the low 16 bits, which hold the member, and keeps everything above them. The value
    // given must fit in 16 bits, or it would be merged into the upper part.
    void SetMacType(u32 member) { adapter_->MacType = (adapter_->MacType & ~0xFFFFull) | member; }
    HWA_ADAPTER_STRUCTURE* adapter() const { return adapter_; }

  private:
    HWA_ADAPTER_STRUCTURE* adapter_;
    HWA_ADAPTER_FUNCTIONS saved_{};
    u64 savedMacType_ = 0;
};

// The captured lines as they were printed, each with its line end.
std::vector<std::string> FramePrinted(DebugCapture& capture) {
    // The capture hands out lines without their ends; adding them back lets the expected strings
    // be written exactly as the engine prints them.
    std::vector<std::string> lines = capture.Lines();
    for (std::string& line : lines) {
        line += "\n";
    }
    return lines;
}

// Lines containing `part`.
std::vector<std::string> FrameLinesWith(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

// Two g124 ports (four queues each way), both nodes open and started.
DiagNodes FrameG124Pair() {
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g124", ""},
                     {"0000:04:00.0", "00:AA:00:D1:B0:00", "g124", ""}});
    // Stops at the first port that cannot be opened or started and returns the nodes as they are,
    // so a caller has to check ok() or NodeCount() before it uses the second node.
    for (std::size_t port = 0; port < 2 && nodes.ok(); port++) {
        TEVO_ADAPTER_NODE* node = nodes.Open(port);
        if (node == nullptr || DiagNodes::Start(node) != 0) {
            break;
        }
    }
    return nodes;
}

// ---- adapter preparation -------------------------------------------------------------------------------

struct FrameStartCase {
    const char* name;
    // Decides two arguments of the start at once: whether the parameter record is passed, and
    // whether the last argument is TRUE. That is why the row without parameters has no
    // SetTransmitUnit or SetReceiveUnit call.
    bool withParams;
    BOOLEAN dontReset;
    BOOLEAN dontStart;
    bool withSettings;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
};

// Checks both the operations called and the trace lines printed for each combination. A reset
// takes precedence over a start, the link is reset only when settings are given, and the link
// state is read in every row.
TEST(FrameStartAdapterTest, ResetsStartsOrSkipsByTheParameters) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameSpies spies(node);
    spies.SpyPreparation();

    const std::vector<FrameStartCase> cases = {
        {"no parameters",
         false,
         0,
         0,
         false,
         {"ResetAdapter", "GetLinkState"},
         {"_TevoStartAdapterForTest: Resetting adapter\n",
          "_TevoStartAdapterForTest: Skipping link reset\n"}},
        {"reset",
         true,
         0,
         1,
         true,
         {"ResetAdapter", "ResetLink", "GetLinkState", "SetTransmitUnit(1)", "SetReceiveUnit(1)"},
         {"_TevoStartAdapterForTest: Resetting adapter\n", "_TevoStartAdapterForTest: Resetting link\n"}},
        {"start only",
         true,
         1,
         0,
         false,
         {"StartAdapter", "GetLinkState", "SetTransmitUnit(1)", "SetReceiveUnit(1)"},
         {"_TevoStartAdapterForTest: Starting adapter\n", "_TevoStartAdapterForTest: Skipping link reset\n"}},
        {"neither",
         true,
         1,
         1,
         true,
         {"ResetLink", "GetLinkState", "SetTransmitUnit(1)", "SetReceiveUnit(1)"},
         {"_TevoStartAdapterForTest: Skipping adapter reset and start\n",
          "_TevoStartAdapterForTest: Resetting link\n"}},
        // A byte that is not exactly 1 is not set.
        {"DontResetAdapter 2",
         true,
         2,
         1,
         false,
         {"ResetAdapter", "GetLinkState", "SetTransmitUnit(1)", "SetReceiveUnit(1)"},
         {"_TevoStartAdapterForTest: Resetting adapter\n",
          "_TevoStartAdapterForTest: Skipping link reset\n"}},
    };
    for (const FrameStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies stay in place for the whole table, so the call list is emptied before each
        // row.
        FrameSpy().calls.clear();
        TEVO_TXRX_PARAMETERS params{};
        params.DontResetAdapter = c.dontReset;
        params.DontStartAdapter = c.dontStart;
        HWA_LINK_SETTINGS settings{};
        settings.Size = HWA_LINK_SETTINGS_SIZE;
        settings.LoopbackMode = HWA_LOOPBACK_MAC;
        // (An offload mode of 0 equals the adapter's: the device layer does not ask the module.)
        DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
        EXPECT_EQ(_TevoStartAdapterForTest(node, c.withParams ? &params : nullptr,
                                           c.withSettings ? &settings : nullptr, c.withParams ? TRUE : FALSE),
                  0u);
        EXPECT_EQ(FrameSpy().calls, c.calls);
        // The trace mask may let through lines of other functions; only those of the start itself
        // are compared.
        EXPECT_EQ(FrameLinesWith(FramePrinted(capture), "_TevoStartAdapterForTest"), c.lines);
    }
}

// Runs in two halves: first on spies that make the reset and the start fail, then on the real
// module, which refuses an offload mode.
TEST(FrameStartAdapterTest, OnlyAnOffloadFailureIsReturned) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    TEVO_TXRX_PARAMETERS params{};

    // Reset and start failures are printed and the test goes on.
    {
        FrameSpies spies(node);
        spies.SpyPreparation();
        // Both fail from the beginning, but each call below reaches just one of them: the first
        // resets, and the second, with DontResetAdapter at 1, starts.
        FrameSpy().resetStatus = HWA_TIMEOUT_ERROR;
        FrameSpy().startStatus = HWA_TIMEOUT_ERROR;
        DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
        EXPECT_EQ(_TevoStartAdapterForTest(node, &params, nullptr, FALSE), 0u);
        params.DontResetAdapter = 1;
        EXPECT_EQ(_TevoStartAdapterForTest(node, &params, nullptr, FALSE), 0u);
        const std::vector<std::string> lines = FramePrinted(capture);
        // Two lines in all and, by the next two checks, one of each kind: the failing reset does
        // not lead on to a start attempt, nor the failing start to a reset.
        EXPECT_EQ(FrameLinesWith(lines, "Can't").size(), 2u);
        EXPECT_EQ(FrameLinesWith(lines, "_TevoStartAdapterForTest: Can't reset adapter\n").size(), 1u);
        EXPECT_EQ(FrameLinesWith(lines, "_TevoStartAdapterForTest: Can't start adapter\n").size(), 1u);
    }

    // The gigabit module refuses an offload it cannot do: the start reports it, and still refreshes the
    // link state and enables the units.
    params = TEVO_TXRX_PARAMETERS{};
    // With reset and start both skipped and no link settings, what is left is the offload mode,
    // the link state and the units.
    params.DontResetAdapter = 1;
    params.DontStartAdapter = 1;
    params.EnableOffloads = 0x80000000u;
    // Fills the record with a pattern, so that any word the start left alone shows up as
    // 0xABABABAB below.
    std::memset(&node->LinkState, 0xAB, sizeof(node->LinkState));
    EXPECT_EQ(_TevoStartAdapterForTest(node, &params, nullptr, TRUE), 1u);
    // The state is zeroed before the module fills it: nothing of the old contents is left.
    const u32* words = reinterpret_cast<const u32*>(&node->LinkState);
    for (std::size_t i = 0; i < sizeof(node->LinkState) / 4; i++) {
        EXPECT_NE(words[i], 0xABABABABu) << "word " << i;
    }
    // The state really came from the module: the node was set up in MAC loopback and nothing here
    // has reset it.
    EXPECT_EQ(node->LinkState.LoopbackMode, HWA_LOOPBACK_MAC);
    params.EnableOffloads = 0;
    // With mode 0 the same call succeeds, so the 1 returned above came from the refused offload
    // and from nothing else.
    EXPECT_EQ(_TevoStartAdapterForTest(node, &params, nullptr, TRUE), 0u);
    EXPECT_EQ(_TevoStartAdapterForTest(nullptr, &params, nullptr, TRUE), 1u);
}

// K1 is switched off only if all three hold: the MAC is the G120, parameters are given, and
// DisableK1 is 1. Each of the other rows breaks exactly one of them.
TEST(FrameStartAdapterTest, SwitchesK1OffOnlyOnTheOneControllerThatAsks) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameSpies spies(node);
    spies.SpyPreparation();
    TEVO_TXRX_PARAMETERS params{};
    params.DontResetAdapter = 1;
    params.DontStartAdapter = 1;

    struct K1Case {
        u32 mac;
        BOOLEAN disableK1;
        bool withParams;
        bool expectK1Off;
    };
    for (const K1Case& c :
         {K1Case{HWA_KELTO_MAC_G120, 1, true, true}, K1Case{HWA_KELTO_MAC_G120, 0, true, false},
          K1Case{HWA_KELTO_MAC_G120, 1, false, false}, K1Case{HWA_KELTO_MAC_G126, 1, true, false}}) {
        SCOPED_TRACE(testing::Message() << "mac " << c.mac << " DisableK1 " << int(c.disableK1));
        spies.SetMacType(c.mac);
        params.DisableK1 = c.disableK1;
        FrameSpy().calls.clear();
        EXPECT_EQ(_TevoStartAdapterForTest(node, c.withParams ? &params : nullptr, nullptr, FALSE), 0u);
        // Asks for exactly one "EnableK1(0)" entry. No call gives FALSE, but so would two calls or
        // a call that switched K1 on.
        const bool k1Off = std::count(FrameSpy().calls.begin(), FrameSpy().calls.end(), "EnableK1(0)") == 1;
        EXPECT_EQ(k1Off, c.expectK1Off);
    }
}

TEST(FrameStartAdapterTest, ReshufflesTheRandomTableWithoutRefillingIt) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameSpies spies(node);
    spies.SpyPreparation();
    TEVO_TXRX_PARAMETERS params{};

    // A table that is not a permutation shows whether the start refilled it: a reshuffle keeps the
    // values, only their order moves.
    for (u32 i = 0; i < 256; i++) {
        // Halving the index gives the values 0 to 127 twice each. A refill would instead leave
        // every value from 0 to 255 once, so the sorted comparison below can tell the two apart.
        node->RandomTable[i] = static_cast<u8>(i / 2);
    }
    std::array<u8, 256> before{};
    std::memcpy(before.data(), node->RandomTable, 256);
    EXPECT_EQ(_TevoStartAdapterForTest(node, &params, nullptr, FALSE), 0u);
    EXPECT_EQ(std::memcmp(before.data(), node->RandomTable, 256), 0) << "no random data asked for";

    for (int which = 0; which < 2; which++) {
        // The first pass sets only the packet flag and the second only the payload flag: either
        // one alone must cause the reshuffle.
        params.GenerateRandomPacketData = which == 0 ? 1 : 0;
        params.GenerateRandomPayloadData = which == 1 ? 1 : 0;
        std::memcpy(before.data(), node->RandomTable, 256);
        EXPECT_EQ(_TevoStartAdapterForTest(node, &params, nullptr, FALSE), 0u);
        std::array<u8, 256> after{};
        std::memcpy(after.data(), node->RandomTable, 256);
        EXPECT_NE(after, before);
        // Sorting both removes the order and leaves the values: equal sorted arrays mean that
        // entries moved but none was added, lost or changed.
        std::sort(after.begin(), after.end());
        std::sort(before.begin(), before.end());
        EXPECT_EQ(after, before);
    }
}

TEST(FrameRandomTableTest, AResetShuffleIsAPermutation) {
    TEVO_ADAPTER_NODE node{};
    // A table full of sevens cannot become a permutation by shuffling alone, so the reset argument
    // must have refilled it with 0 to 255 first.
    std::memset(node.RandomTable, 7, sizeof(node.RandomTable));
    _TevoShuffleRandomTable(&node, TRUE);
    std::array<u8, 256> sorted{};
    std::memcpy(sorted.data(), node.RandomTable, 256);
    std::sort(sorted.begin(), sorted.end());
    // After sorting, position i must hold i, which for 256 bytes means that each value occurs
    // exactly once.
    for (u32 i = 0; i < 256; i++) {
        ASSERT_EQ(sorted[i], i);
    }
    _TevoShuffleRandomTable(nullptr, TRUE); // nothing to do, no crash
}

// ---- link validity and loopback set-up -------------------------------------------------------------------

TEST(FrameLinkTest, LoopbackModesThatCountAsALink) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);

    // The gigabit node in MAC loopback has a valid state of its own.
    EXPECT_EQ(_TevoCheckForValidLinkState(node), TRUE);
    EXPECT_EQ(node->LinkState.LoopbackMode, HWA_LOOPBACK_MAC);

    // Installed only after the check on the real module; from here the link state is whatever the
    // table below says.
    FrameSpies spies(node);
    spies.SpyPreparation();
    struct LinkCase {
        u32 link;
        u32 loopback;
        bool valid;
    };
    // Without a link, modes 1, 2, 3, 5, 6 and 7 count as one, while 0, 4, 8 and 0xFFFF do not.
    // With a link the mode is irrelevant. Only the low byte of the link word is looked at and it
    // must be exactly 1: 0x101 passes and 2 does not.
    const LinkCase cases[] = {{0, 0, false},    {0, 1, true},       {0, 2, true}, {0, 3, true},
                              {0, 4, false},    {0, 5, true},       {0, 6, true}, {0, 7, true},
                              {0, 8, false},    {0, 0xFFFF, false}, {1, 0, true}, {1, 4, true},
                              {0x101, 0, true}, {2, 0, false}};
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "link " << c.link << " loopback " << c.loopback);
        FrameSpy().linkState = HWA_LINK_STATE{};
        FrameSpy().linkState.LinkEstablished = c.link;
        FrameSpy().linkState.LoopbackMode = c.loopback;
        FrameSpy().linkState.LinkSpeedDuplex = 0x20;
        DebugCapture capture(HWA_DEBUG_MEDIA);
        EXPECT_EQ(_TevoCheckForValidLinkState(node), c.valid ? TRUE : FALSE);
        EXPECT_EQ(node->LinkState.LoopbackMode, c.loopback) << "the node's state is refreshed";
        char line[160];
        // Builds the expected line by the same low-byte rule, so 0x101 must be printed as TRUE.
        // The speed 0x20 set above has to appear in it, which shows that the line reports the
        // fresh state.
        std::snprintf(line, sizeof line,
                      "_TevoCheckForValidLinkState - link: %s, speed: 0x20, loopback: 0x%x, returning %s\n",
                      (c.link & 0xFF) == 1 ? "TRUE" : "FALSE", c.loopback, c.valid ? "TRUE" : "FALSE");
        EXPECT_EQ(FrameLinesWith(FramePrinted(capture), "_TevoCheckForValidLinkState"),
                  std::vector<std::string>{line});
    }
    EXPECT_EQ(_TevoCheckForValidLinkState(nullptr), FALSE);
}

// A link query that fails says nothing of the link: neither the state it left behind nor the one the node
// held from before counts, in loopback or not.
TEST(FrameLinkTest, AFailedLinkQueryIsNoLink) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameSpies spies(node);
    spies.SpyPreparation();
    for (const u32 loopback : {0u, 1u}) {
        SCOPED_TRACE(loopback);
        FrameSpy().linkState = HWA_LINK_STATE{};
        // The spy keeps reporting an established link even when its status says failure, so a
        // check that ignored the status would return TRUE.
        FrameSpy().linkState.LinkEstablished = 1;
        FrameSpy().linkState.LoopbackMode = loopback;
        FrameSpy().linkStatus = 0;
        // This good query comes first so that the node holds a valid link from before; the failing
        // one must then not fall back on it.
        ASSERT_EQ(_TevoCheckForValidLinkState(node), TRUE);
        FrameSpy().linkStatus = HWA_CANNOT_ACCESS_REGISTERS;
        EXPECT_EQ(_TevoCheckForValidLinkState(node), FALSE);
        EXPECT_EQ(node->LinkState.LinkEstablished, 0u) << "no link kept from before";
    }
}

// Follows the choice of settings: the caller's record if there is one, else one built from the
// node's default mode, else a refusal. After that it checks which link reset results are passed
// on.
TEST(FrameLinkTest, LoopbackSetUpFromSettingsOrTheNodesDefault) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameSpies spies(node);
    spies.SpyPreparation();

    // No settings and no default: nothing is touched.
    node->DefaultLoopbackMode = 0;
    // A default mode of 0 means the node has no loopback to offer, so the call is refused before
    // any link reset.
    EXPECT_EQ(_TevoSetupLoopbackMode(node, nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(FrameSpy().calls.empty());

    // The node's default: a zeroed record with only the forced speed word and the mode.
    node->DefaultLoopbackMode = 6;
    EXPECT_EQ(_TevoSetupLoopbackMode(node, nullptr), 0u);
    // The entry without "(state)" shows that no state record is asked for, and the single entry
    // that the link is reset once.
    ASSERT_EQ(FrameSpy().calls, std::vector<std::string>{"ResetLink"});
    HWA_LINK_SETTINGS expected{};
    expected.ForcedSpeedDuplex = 0x8000;
    expected.LoopbackMode = 6;
    // Compares the whole record byte for byte, so a further field set by the engine, Size
    // included, would fail here.
    EXPECT_EQ(std::memcmp(&FrameSpy().lastSettings, &expected, sizeof expected), 0);

    // The caller's settings go as they are.
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    settings.AutoNegEnabled = 1;
    settings.LoopbackMode = HWA_LOOPBACK_PHY;
    FrameSpy().calls.clear();
    EXPECT_EQ(_TevoSetupLoopbackMode(node, &settings), 0u);
    EXPECT_EQ(std::memcmp(&FrameSpy().lastSettings, &settings, sizeof settings), 0);

    // "Adapter has no link" is what a loopback looks like; other failures come back.
    FrameSpy().resetLinkStatus = HWA_ADAPTER_NO_LINK;
    // The first call takes the path with the caller's settings and the second the one with the
    // node's default; both must turn the missing link into success.
    EXPECT_EQ(_TevoSetupLoopbackMode(node, &settings), 0u);
    EXPECT_EQ(_TevoSetupLoopbackMode(node, nullptr), 0u);
    FrameSpy().resetLinkStatus = HWA_TIMEOUT_ERROR;
    EXPECT_EQ(_TevoSetupLoopbackMode(node, &settings), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(_TevoSetupLoopbackMode(nullptr, &settings), 1u);
}

// The same set-up on the real module. It leaves loopback and enters it again, checking after each
// step whether the link state counts as valid.
TEST(FrameLinkTest, LoopbackSetUpOnTheGigabitModule) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // Out of loopback with the caller's settings, back into the node's default (MAC loopback).
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    settings.AutoNegEnabled = 1;
    settings.AutoNegAdvertisedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    settings.ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    // No loopback and no cable leaves the port without a link, which the set-up accepts but the
    // validity check below must refuse.
    settings.LoopbackMode = HWA_LOOPBACK_NONE;
    EXPECT_EQ(_TevoSetupLoopbackMode(node, &settings), 0u) << "no link counts as success";
    EXPECT_EQ(_TevoCheckForValidLinkState(node), FALSE);
    node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    EXPECT_EQ(_TevoSetupLoopbackMode(node, nullptr), 0u);
    EXPECT_EQ(_TevoCheckForValidLinkState(node), TRUE);
    EXPECT_EQ(node->LinkState.LoopbackMode, HWA_LOOPBACK_MAC);
}

// Stands in for a family's slot. It checks that the record arrives cleared, sets two fields, and
// returns an unusual status, so the test can see that the status is handed on unchanged.
HWA_STATUS FrameDefaultSettings(TEVO_ADAPTER_NODE*, HWA_LINK_SETTINGS* settings) {
    EXPECT_EQ(settings->Size, 0u) << "the record reaches the family zeroed";
    EXPECT_EQ(settings->LoopbackMode, 0u);
    settings->AutoNegEnabled = 1;
    settings->LoopbackMode = 2;
    return 0x486B0001u;
}

TEST(FrameLinkTest, DefaultLinkSettingsComeFromTheFamily) {
    // A bare node without an adapter is enough here, as the call needs no more than the node's
    // function table.
    TEVO_ADAPTER_NODE node{};
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0x5A, sizeof settings);
    EXPECT_EQ(_TevoGetDefaultLinkSettings(nullptr, &settings), 1u);
    EXPECT_EQ(_TevoGetDefaultLinkSettings(&node, nullptr), 1u);
    EXPECT_EQ(settings.Size, 0x5A5A5A5Au) << "a refused call writes nothing";

    // An empty slot is refused later than a null argument: the record has already been zeroed by
    // then, as the comparison below shows.
    EXPECT_EQ(_TevoGetDefaultLinkSettings(&node, &settings), HWA_NOT_IMPLEMENTED);
    HWA_LINK_SETTINGS zero{};
    EXPECT_EQ(std::memcmp(&settings, &zero, sizeof zero), 0);

    // Filled with the pattern again, so that the zeros the slot expects can come only from this
    // call's own clearing.
    std::memset(&settings, 0x5A, sizeof settings);
    node.FunctionTable.GetDefaultLinkSettings = FrameDefaultSettings;
    EXPECT_EQ(_TevoGetDefaultLinkSettings(&node, &settings), 0x486B0001u);
    EXPECT_EQ(settings.AutoNegEnabled, 1u);
    EXPECT_EQ(settings.LoopbackMode, 2u);
    // The slot did not touch this field, so 0 means it kept the cleared value and not the 0x5A
    // pattern.
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);

    // The gigabit fill of the test nodes answers too.
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    EXPECT_EQ(_TevoGetDefaultLinkSettings(nodes.Node(0), &settings), 0u);
    EXPECT_EQ(settings.LoopbackMode, nodes.Node(0)->DefaultLoopbackMode);
}

// ---- queue selection -------------------------------------------------------------------------------------

TEST(FrameQueueTest, TransmitRotationIsSharedByEveryNode) {
    DiagNodes nodes = FrameG124Pair();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_EQ(nodes.NodeCount(), 2u) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    // The expected sequence below wraps after queue 3, so it depends on this count.
    ASSERT_EQ(HwaGetTransmitQueueCount(a->AdapterHandle), 4u);
    TEVO_TXRX_PARAMETERS params{};
    params.TxQueueNumber = TEVO_QUEUE_ROTATE;

    // Whatever an earlier test left in the process-wide counter, the rotation reaches queue 0 within
    // four calls; from there it runs 1, 2, 3, 0, 1 across both nodes.
    int calls = 0;
    // At least one call is made even if the port is already on queue 0: the current queue alone
    // does not tell where the shared counter stands. Four calls are enough to come round once.
    do {
        _TevolsetTestQueue(a, &params, TRUE);
    } while (++calls < 4 && HwaGetCurrentTxQueue(a->AdapterHandle) != 0);
    ASSERT_EQ(HwaGetCurrentTxQueue(a->AdapterHandle), 0u);
    const u32 expected[] = {1, 2, 3, 0, 1};
    for (std::size_t i = 0; i < std::size(expected); i++) {
        // The nodes take turns: a gets queues 1, 3 and 1, and b gets 2 and 0. With a counter for
        // each node, b's first call would not continue at 2.
        TEVO_ADAPTER_NODE* node = (i % 2 == 0) ? a : b;
        _TevolsetTestQueue(node, &params, TRUE);
        EXPECT_EQ(HwaGetCurrentTxQueue(node->AdapterHandle), expected[i]) << "call " << i;
    }
}

TEST(FrameQueueTest, AFixedTransmitQueueIsSelectedOnlyWhenItIsNotCurrent) {
    DiagNodes nodes = FrameG124Pair();
    ASSERT_EQ(nodes.NodeCount(), 2u) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameSpies spies(node);
    spies.SpyQueues();
    TEVO_TXRX_PARAMETERS params{};
    // The first call moves the port to queue 2 and the second finds it there, so the selection
    // count stays at 1. Going to queue 0 then makes it 2, which also shows that 0 is a real queue
    // number and not "no choice".
    params.TxQueueNumber = 2;
    _TevolsetTestQueue(node, &params, TRUE);
    EXPECT_EQ(HwaGetCurrentTxQueue(node->AdapterHandle), 2u);
    EXPECT_EQ(FrameSpy().txSelections, 1u);
    _TevolsetTestQueue(node, &params, TRUE);
    EXPECT_EQ(FrameSpy().txSelections, 1u);
    params.TxQueueNumber = 0;
    _TevolsetTestQueue(node, &params, TRUE);
    EXPECT_EQ(HwaGetCurrentTxQueue(node->AdapterHandle), 0u);
    EXPECT_EQ(FrameSpy().txSelections, 2u);
    _TevolsetTestQueue(nullptr, &params, TRUE); // nothing to select, no crash
    _TevolsetTestQueue(node, nullptr, FALSE);
}

TEST(FrameQueueTest, ReceiveRotationSkipsDisabledQueuesAndMaySelectNone) {
    DiagNodes nodes = FrameG124Pair();
    ASSERT_EQ(nodes.NodeCount(), 2u) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    ASSERT_EQ(HwaGetReceiveQueueCount(h), 4u);
    // Every queue gets its ring and is enabled.
    for (u32 q = 0; q < 4; q++) {
        ASSERT_EQ(HwaSetCurrentRxQueue(h, q), 0u);
        ASSERT_TRUE(HwaIsQueueEnabled(h, q, FALSE)) << q;
    }
    TEVO_TXRX_PARAMETERS params{};
    params.RxQueueNumber = TEVO_QUEUE_ROTATE;
    // Run the rotation until it has just selected queue 3: the shared counter is then 3.
    ASSERT_EQ(HwaSetCurrentRxQueue(h, 0), 0u);
    // Up to five calls bring the rotation to queue 3 from wherever the shared counter stood; the
    // ASSERT below stops the test if it did not get there.
    for (int i = 0; i < 5 && HwaGetCurrentRxQueue(h) != 3; i++) {
        _TevolsetTestQueue(node, &params, FALSE);
    }
    ASSERT_EQ(HwaGetCurrentRxQueue(h), 3u);

    ASSERT_EQ(HwaDisableRxQueue(h, 0), 0u);
    // Queue 2 is made current by hand and differs both from the counter's 3 and from queue 0, the
    // next to be tried, so a rotation that selects nothing can be seen.
    ASSERT_EQ(HwaSetCurrentRxQueue(h, 2), 0u);
    // Installed after the preparation, so the list of queries holds only what the rotation calls
    // below ask.
    FrameSpies spies(node);
    spies.SpyQueues();
    // Counter 3 of 4: one try, queue 0, which is disabled; the current queue stays.
    _TevolsetTestQueue(node, &params, FALSE);
    EXPECT_EQ(FrameSpy().enabledQueries, std::vector<u32>{0});
    EXPECT_EQ(HwaGetCurrentRxQueue(h), 2u);
    // The next call starts over from the wrapped counter and finds queue 1.
    FrameSpy().enabledQueries.clear();
    _TevolsetTestQueue(node, &params, FALSE);
    EXPECT_EQ(FrameSpy().enabledQueries, std::vector<u32>{1});
    // The counter had wrapped to 0 although queue 0 was not selected, so this call tries 1 first
    // and stops there, as the single query shows.
    EXPECT_EQ(HwaGetCurrentRxQueue(h), 1u);

    // A fixed receive queue is selected whatever is current.
    params.RxQueueNumber = 3;
    // Goes from queue 1 straight to 3: a fixed number takes no part in the rotation.
    _TevolsetTestQueue(node, &params, FALSE);
    EXPECT_EQ(HwaGetCurrentRxQueue(h), 3u);
}

TEST(FrameQueueTest, ReceiveRotationGoesOnAfterAnAdapterWithMoreQueues) {
    // An eight-queue port and a four-queue port share the rotation.
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", ""},
                     {"0000:04:00.0", "00:AA:00:D1:B0:00", "g124", ""}});
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* wide = nodes.Open(0);
    TEVO_ADAPTER_NODE* narrow = nodes.Open(1);
    ASSERT_NE(wide, nullptr) << nodes.error();
    ASSERT_NE(narrow, nullptr) << nodes.error();
    ASSERT_EQ(DiagNodes::Start(wide), 0u);
    ASSERT_EQ(DiagNodes::Start(narrow), 0u);
    ASSERT_EQ(HwaGetReceiveQueueCount(wide->AdapterHandle), 8u);
    // Selecting each queue once gives it its ring, as in the test above, so that the rotation
    // finds all eight enabled and can climb to queue 7.
    for (u32 q = 0; q < 8; q++) {
        ASSERT_EQ(HwaSetCurrentRxQueue(wide->AdapterHandle, q), 0u);
    }
    TEVO_TXRX_PARAMETERS params{};
    params.RxQueueNumber = TEVO_QUEUE_ROTATE;
    ASSERT_EQ(HwaSetCurrentRxQueue(wide->AdapterHandle, 0), 0u);
    // Nine calls are enough to reach queue 7 from any earlier position of the counter among the
    // eight queues.
    for (int i = 0; i < 9 && HwaGetCurrentRxQueue(wide->AdapterHandle) != 7; i++) {
        _TevolsetTestQueue(wide, &params, FALSE);
    }
    ASSERT_EQ(HwaGetCurrentRxQueue(wide->AdapterHandle), 7u);

    // The counter (7) is beyond the narrow port's queues: it wraps to the narrow port's queue 0, and the
    // rotation goes on from there.
    ASSERT_EQ(HwaSetCurrentRxQueue(narrow->AdapterHandle, 2), 0u);
    // Leaves the narrow port on queue 1, so that the move to queue 0 is visible and does not
    // merely confirm where the port already was.
    ASSERT_EQ(HwaSetCurrentRxQueue(narrow->AdapterHandle, 1), 0u);
    // A counter of 7 would give no valid queue on a port with queues 0 to 3. The first call must
    // come out at 0 and the second at 1, so the wrapped value is also what the counter goes on
    // from.
    _TevolsetTestQueue(narrow, &params, FALSE);
    EXPECT_EQ(HwaGetCurrentRxQueue(narrow->AdapterHandle), 0u);
    _TevolsetTestQueue(narrow, &params, FALSE);
    EXPECT_EQ(HwaGetCurrentRxQueue(narrow->AdapterHandle), 1u);
}

// ---- the 128-byte length rule of two gigabit members ---------------------------------------------------

std::vector<u32> g_FrameSentLengths;

// Holds the bytes of the last frame sent, while the lengths pile up until a test clears them.
std::vector<u8> g_FrameSentBytes;

HWA_STATUS FrameRecordTransmit(HWA_ADAPTER_HANDLE, u32, void* data, u32 size, void*) {
    g_FrameSentLengths.push_back(size);
    // Takes a copy while the call is running, because the data pointer need not stay valid or
    // unchanged after the engine returns.
    g_FrameSentBytes.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
    return 0;
}

TEST(FrameLengthRuleTest, RevisionZeroOfTwoMembersSendsWhole128ByteBlocks) {
    // A port whose configuration space says revision 0.
    DiagNodes nodes = DiagNodes::Looped("revision = 0x00");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameSpies spies(node);
    ASSERT_EQ(spies.adapter()->RevisionId, 0u);
    // Takes the place of the module's transmit, so the test sees the length and bytes that would
    // reach the hardware. The FrameSpies destructor puts the operation back.
    spies.adapter()->Functions.TransmitDataOnQueue = FrameRecordTransmit;
    // The revision is not among the things FrameSpies restores, so the test saves it here and
    // writes it back at its end.
    const u8 savedRevision = spies.adapter()->RevisionId;

    struct LengthCase {
        u32 mac;
        u8 revision;
        u32 length;
        u32 sent;
    };
    // The frame is padded with zeros up to whole blocks, never cut: a cut frame is another packet (its IP
    // length, checksums and CRC no longer hold).
    const LengthCase cases[] = {
        {HWA_KELTO_MAC_G129, 0, 60, 128},    {HWA_KELTO_MAC_G129, 0, 300, 384},
        {HWA_KELTO_MAC_G130, 0, 127, 128},   {HWA_KELTO_MAC_G130, 0, 128, 128},
        {HWA_KELTO_MAC_G130, 0, 1000, 1024}, {HWA_KELTO_MAC_G129, 1, 60, 60},
        {HWA_KELTO_MAC_G126, 0, 60, 60},     {HWA_KELTO_MAC_G131, 0, 300, 300},
    };
    // The frame buffer is longer than any length tested short of its end and filled with 0x5A
    // throughout. If the engine sent the bytes that follow the frame in place of zeros, the
    // comparison would find 0x5A there.
    std::vector<u8> frame(1024, 0x5A);
    TEVO_TXRX_PARAMETERS params{};
    params.TxPacketPacingDisabled = 1;
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mac 0x" << std::hex << c.mac << " revision " << int(c.revision)
                                        << std::dec << " length " << c.length);
        spies.SetMacType(c.mac);
        // The rule needs both the member and the revision: at revision 0 a 300-byte frame grows to
        // 3 x 128 = 384 bytes on the G129 but stays 300 on the G131, and on the G129 at revision 1
        // a 60-byte frame stays 60.
        spies.adapter()->RevisionId = c.revision;
        g_FrameSentLengths.clear();
        EXPECT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), c.length, nullptr), 0u);
        // A list with exactly one entry also proves that the packet was sent once.
        EXPECT_EQ(g_FrameSentLengths, std::vector<u32>{c.sent});
        // The frame's own bytes, then zeros.
        std::vector<u8> expected(frame.begin(), frame.begin() + std::min(c.length, c.sent));
        // Extends the expected frame with zeros up to the sent length; where no padding applies,
        // both lengths are equal and nothing is added.
        expected.resize(c.sent, 0);
        EXPECT_EQ(g_FrameSentBytes, expected);
    }
    spies.adapter()->RevisionId = savedRevision;
}

// ---- periodic callback -----------------------------------------------------------------------------------

struct FrameCallbackRecord {
    int runs = 0;
    u64 stampAtRun = 0;
};

void FrameCountCallback(void* context) {
    auto* record = static_cast<FrameCallbackRecord*>(context);
    record->runs++;
    // The time is noted inside the callback, so the test can compare it with the time the node
    // records for the run.
    record->stampAtRun = HwaGetTimeStamp();
}

TEST(FramePeriodicCallbackTest, RunsOncePerInterval) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    FrameCallbackRecord record;

    _TevoDetermineAndRunTxRxCallback(node); // nothing registered: nothing runs
    DiagNodes::AdvanceMs(100);
    ASSERT_EQ(TevoRegisterCallback(node, FrameCountCallback, 100, &record), 0u);
    _TevoDetermineAndRunTxRxCallback(node); // never run before: due at once
    EXPECT_EQ(record.runs, 1);
    EXPECT_GE(node->LastCallbackTime, record.stampAtRun) << "the time is taken after the call";
    // Straight after a run the interval has just begun, so nothing may happen. Then 99 ms are
    // still too few, and one more makes the full 100.
    _TevoDetermineAndRunTxRxCallback(node);
    EXPECT_EQ(record.runs, 1);
    DiagNodes::AdvanceMs(99);
    _TevoDetermineAndRunTxRxCallback(node);
    EXPECT_EQ(record.runs, 1);
    DiagNodes::AdvanceMs(1);
    _TevoDetermineAndRunTxRxCallback(node);
    EXPECT_EQ(record.runs, 2);

    // Without a time base the hook only says so, for this call.
    DiagNodes::AdvanceMs(500);
    {
        std::lock_guard lock(DiagNodes::Machine().mutex());
        // A frequency of zero leaves no way to turn ticks into time. The 500 ms that have passed
        // would otherwise make the callback due, so an unchanged run count shows that the hook
        // held back.
        DiagNodes::Machine().clock().setQpcFrequency(0);
    }
    // The primitives keep timing values they have read before; without clearing them, the new
    // frequency would go unnoticed. The same is needed after the frequency is put back.
    _HwaClearPrimitiveCaches();
    {
        DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
        _TevoDetermineAndRunTxRxCallback(node);
        EXPECT_EQ(record.runs, 2);
        EXPECT_EQ(FramePrinted(capture),
                  std::vector<std::string>{
                      "_TevoDetermineAndRunTxRxCallback: Hwa returned 0 TimestampsPerMicrosecond\n"});
    }
    {
        std::lock_guard lock(DiagNodes::Machine().mutex());
        DiagNodes::Machine().clock().setQpcFrequency(10'000'000);
    }
    _HwaClearPrimitiveCaches();
    _TevoDetermineAndRunTxRxCallback(node);
    // The interval was still overdue from the skipped call, so the callback runs at once when the
    // time base returns.
    EXPECT_EQ(record.runs, 3);
    EXPECT_EQ(TevoUnregisterCallback(node), 0u);
}

// ---- throughput
// --------------------------------------------------------------------------------------------

u64 g_FrameTxBytes = 0;
u64 g_FrameRxBytes = 0;

// Takes the place of the family's byte counter, so the rates below come from known numbers and not
// from traffic.
HWA_STATUS FrameTxBytes(TEVO_ADAPTER_NODE*, u64* count) {
    *count = g_FrameTxBytes;
    return 0;
}
HWA_STATUS FrameRxBytes(TEVO_ADAPTER_NODE*, u64* count) {
    *count = g_FrameRxBytes;
    return 0;
}

TEST(FrameThroughputTest, BytesOverTicksInBitsAndMegabits) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    node->FunctionTable.GetTransmittedByteCount = FrameTxBytes;
    node->FunctionTable.GetReceivedByteCount = FrameRxBytes;
    {
        // 10,000 ticks per millisecond, and reading the counter costs no time: the update's two time
        // stamps fall on the same tick unless the test moves the clock.
        std::lock_guard lock(DiagNodes::Machine().mutex());
        DiagNodes::Machine().clock().setQpcFrequency(10'000'000);
        // With a free counter read, the elapsed time is exactly what the test advances, and the
        // rates can be compared for equality.
        DiagNodes::Machine().clock().setQpcReadCostNs(0);
    }
    _HwaClearPrimitiveCaches();
    ASSERT_EQ(HwaGetTimeStampsPerMillisecond(), 10'000u);
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    stats = TEVO_TEST_STATISTICS{};

    g_FrameTxBytes = 0;
    g_FrameRxBytes = 0;
    // The first update sets the starting point: it stores the byte counts and the time that the
    // next one measures from.
    EXPECT_EQ(_TevoGenericUpdateThroughput(node), 0u);
    const u64 start = stats.UpdateTime;
    EXPECT_EQ(stats.PreviousUpdateTime, start);

    // Exactly 1000 ms later.
    {
        std::lock_guard lock(DiagNodes::Machine().mutex());
        DiagNodes::Machine().clock().advance(1'000'000'000ull);
    }
    g_FrameTxBytes = 1'000'000;
    g_FrameRxBytes = 250'000;
    EXPECT_EQ(_TevoGenericUpdateThroughput(node), 0u);
    const u64 now = stats.UpdateTime;
    // 1000 ms at 10,000 ticks each make 10,000,000 ticks, exactly one second, so the byte
    // differences are already bytes per second.
    EXPECT_EQ(now - start, 10'000'000u);
    // 1,000,000 bytes x 8 = 8,000,000 bits per second.
    EXPECT_EQ(stats.TxBitsPerSecond, 8'000'000u);
    // A megabit here is 1,048,576 bits: 8,000,000 / 1,048,576 is 7.6, cut to 7.
    EXPECT_EQ(stats.TxMbitsPerSecond, 7u);
    EXPECT_EQ(stats.RxBitsPerSecond, 2'000'000u);
    EXPECT_EQ(stats.RxMbitsPerSecond, 1u);
    // The total adds the two numbers already cut, 7 + 1 = 8. Dividing the summed 10,000,000 bits
    // would give 9.
    EXPECT_EQ(stats.TotalMbitsPerSecond, 8u);
    EXPECT_EQ(stats.PreviousTxByteCount, 1'000'000u);
    EXPECT_EQ(stats.PreviousRxByteCount, 250'000u);
    EXPECT_EQ(stats.PreviousUpdateTime, now);

    // A second update within the same tick changes the stamp, the byte counts and the total only.
    g_FrameTxBytes = 3'000'000;
    const TEVO_TEST_STATISTICS before = stats;
    EXPECT_EQ(_TevoGenericUpdateThroughput(node), 0u);
    // The clock has not moved, so there is no elapsed time to divide by. The last rates stay,
    // while the total falls to 0.
    EXPECT_EQ(stats.UpdateTime, now);
    EXPECT_EQ(stats.TxByteCount, 3'000'000u);
    EXPECT_EQ(stats.TotalMbitsPerSecond, 0u);
    EXPECT_EQ(stats.TxBitsPerSecond, before.TxBitsPerSecond);
    EXPECT_EQ(stats.TxMbitsPerSecond, before.TxMbitsPerSecond);
    // The previous count and time stay at the last real measurement, so the 2,000,000 bytes added
    // here are still counted by the next update that has time to divide by.
    EXPECT_EQ(stats.PreviousTxByteCount, before.PreviousTxByteCount);
    EXPECT_EQ(stats.PreviousUpdateTime, before.PreviousUpdateTime);

    // A byte counter that went backwards does not make the rate's conversion overflow: it is held at
    // the largest rate.
    g_FrameTxBytes = 0;
    // One tick of elapsed time together with a count that fell from 1,000,000 to 0: the unsigned
    // difference wraps to a huge number, and the shortest interval makes the rate as large as it
    // can get.
    stats.PreviousUpdateTime = now - 1;
    EXPECT_EQ(_TevoGenericUpdateThroughput(node), 0u);
    // Bits are bytes times 8, so the largest rate that fits in 64 bits is 2^61 - 1 bytes per
    // second, which gives 0xFFFFFFFFFFFFFFF8.
    EXPECT_EQ(stats.TxBitsPerSecond, ~0ull << 3);

    EXPECT_EQ(_TevoGenericUpdateThroughput(nullptr), 1u);
}

TEST(FrameThroughputTest, OnTheGigabitCounters) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // Sets the starting point before any traffic, so that the second update measures just the ten
    // frames.
    EXPECT_EQ(_TevoGenericUpdateThroughput(node), 0u);
    const u8 self[6] = {0x00, 0xAA, 0x00, 0xD1, 0xA0, 0x00};
    for (u8 i = 0; i < 10; i++) {
        ASSERT_EQ(DiagNodes::Send(node, DiagNodes::Frame(node, self, 1000, i)), 0u);
        // Each frame is taken out before the next is sent, so none waits in the receive ring.
        ASSERT_TRUE(DiagNodes::Receive(node).has_value());
    }
    // Gives the interval a length to divide by, whatever time the traffic itself took on the
    // simulated clock.
    DiagNodes::AdvanceMs(10);
    EXPECT_EQ(_TevoGenericUpdateThroughput(node), 0u);
    // Ten frames of 1000 bytes are the least that must be counted; the check leaves room for bytes
    // the hardware counts in addition.
    EXPECT_GE(node->TestStatistics.TxByteCount, 10'000u);
    EXPECT_GT(node->TestStatistics.TxBitsPerSecond, 0u);
    EXPECT_GT(node->TestStatistics.RxBitsPerSecond, 0u);
    EXPECT_EQ(node->TestStatistics.TotalMbitsPerSecond,
              node->TestStatistics.TxMbitsPerSecond + node->TestStatistics.RxMbitsPerSecond);
}

// ---- per-queue counters
// ------------------------------------------------------------------------------------

TEST(FrameQueueStatisticsTest, ClearsEveryReceiveQueuesCount) {
    DiagNodes nodes = FrameG124Pair();
    ASSERT_EQ(nodes.NodeCount(), 2u) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node->QueueReceive, nullptr);
    ASSERT_EQ(node->QueueReceiveCount, 4u);
    for (u32 q = 0; q < 4; q++) {
        // Every count is different from zero, queue 0 included, so a queue the clearing missed
        // would show.
        node->QueueReceive[q].ReceivedPackets = 10 + q;
        node->QueueReceive[q].Enabled = TRUE;
    }
    EXPECT_EQ(_TevoClearQueueStatistics(node), 0u);
    for (u32 q = 0; q < 4; q++) {
        EXPECT_EQ(node->QueueReceive[q].ReceivedPackets, 0u);
        EXPECT_EQ(node->QueueReceive[q].Enabled, TRUE) << "only the counts";
    }
    TEVO_ADAPTER_NODE bare{};
    // A node without per-queue records has nothing to clear and that is a success. So is a null
    // node, unlike in the start or the throughput update, which return 1 for it.
    EXPECT_EQ(_TevoClearQueueStatistics(&bare), 0u);
    EXPECT_EQ(_TevoClearQueueStatistics(nullptr), 0u);
}

// ---- parameter dump
// ------------------------------------------------------------------------------------------

TEST(FrameParameterDumpTest, OneLinePerFieldInTheDumpsOrder) {
    TEVO_TXRX_PARAMETERS params{};
    params.PacketCountLimit = 5;
    params.PacketsToReceive = 0xFFFFFFFFu; // 64-bit counts go through "%d"
    // Only the low 32 bits show in the dump: 0x100000007 is printed as 7, and the 0xFFFFFFFF above
    // as -1.
    params.PacketsToSend = 0x100000007ull;
    params.PacketSize = 1514;
    params.ExpectedSourceAddress[0] = 0x00;
    params.ExpectedSourceAddress[1] = 0xAA;
    params.ExpectedSourceAddress[5] = 0x0F;
    params.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
    params.GenerateRandomPacketSize = 1;
    params.GenerateRandomPayloadData = 2; // only 1 is TRUE
    params.DisableK1 = 1;

    std::vector<std::string> lines;
    {
        DebugCapture capture(TEVO_DEBUG_PARAMETERS);
        _TevoPrintTxrxParameters(&params);
        lines = FramePrinted(capture);
    }
    // Fatal because the checks below go up to index 57. They address lines by position, so a field
    // added to the dump shifts every later index as well as this count.
    ASSERT_EQ(lines.size(), 58u);
    const std::string dashes = std::string(54, '-') + "\n";
    EXPECT_EQ(lines[0], dashes);
    EXPECT_EQ(lines[1], "           TEVO_TXRX_PARAMETERS\n");
    EXPECT_EQ(lines[2], dashes);
    EXPECT_EQ(lines[3], "--- Packet tx/rx options ---\n");
    EXPECT_EQ(lines[4], "TxrxParameters->PacketCountLimit............... 5\n");
    EXPECT_EQ(lines[5], "TxrxParameters->PacketsToReceive............... -1\n");
    EXPECT_EQ(lines[6], "TxrxParameters->PacketsToSend.................. 7\n");
    EXPECT_EQ(lines[7], "TxrxParameters->PacketSize..................... 1514\n");
    EXPECT_EQ(lines[16], "TxrxParameters->ExpectedSourceAddress.......... 00-aa-00-00-00-0f\n");
    EXPECT_EQ(lines[17], "TxrxParameters->NumberOfDestinationAddresses... 0\n");
    EXPECT_EQ(lines[19], "TxrxParameters->EnableOffloads................. 0\n");
    EXPECT_EQ(lines[20], "--- Miscellaneous tx/rx options ---\n");
    EXPECT_EQ(lines[21], "TxrxParameters->PacketFormat................... 0xff020000\n");
    EXPECT_EQ(lines[26], "TxrxParameters->ClearStatsCounts............... FALSE\n");
    EXPECT_EQ(lines[37], "TxrxParameters->GenerateRandomPacketData....... FALSE\n");
    EXPECT_EQ(lines[38], "TxrxParameters->GenerateRandomPacketSize....... TRUE\n");
    EXPECT_EQ(lines[39], "TxrxParameters->GenerateRandomPayloadData...... FALSE\n");
    EXPECT_EQ(lines[47], "TxrxParameters->EnableCustomProtocolInfo....... FALSE\n");
    EXPECT_EQ(lines[48], "--- Packet/data verification options ---\n");
    EXPECT_EQ(lines[49], "TxrxParameters->VerifyHwGeneratedCrc........... FALSE\n");
    EXPECT_EQ(lines[56], "TxrxParameters->DisableK1...................... TRUE\n");
    EXPECT_EQ(lines[57], dashes);
    // Every field line has its value after column 47.
    for (const std::string& line : lines) {
        if (line.rfind("TxrxParameters->", 0) == 0) {
            // The name and its dots fill the first 47 characters and a space follows, so the value
            // starts at index 48. PacketCountLimit, for instance, takes 16 characters of prefix,
            // 16 of name and 15 dots.
            EXPECT_EQ(line.substr(46, 2), ". ") << line;
        }
    }

    DebugCapture quiet(HWA_DEBUG_DIAGNOSTICS); // another mask: the dump does not show
    _TevoPrintTxrxParameters(&params);
    _TevoPrintTxrxParameters(nullptr);
    // Covers both calls above: the dump at another mask and the null record each print nothing.
    EXPECT_TRUE(quiet.Lines().empty());
}

// ---- the loopback slot
// ----------------------------------------------------------------------------------------

struct FrameLoopbackCall {
    TEVO_ADAPTER_NODE* node;
    TEVO_TXRX_PARAMETERS* params;
    u8* destination;
    u16 length;
    void* data;
    TEVO_STOP_FLAG stop;
};
FrameLoopbackCall g_FrameLoopbackCall{};

HWA_STATUS FrameLoopbackSlot(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                             u16 length, void* data, TEVO_STOP_FLAG stop) {
    // Stores the pointers themselves and not what they point to, so the test can check that the
    // very same objects arrive.
    g_FrameLoopbackCall = {node, params, destination, length, data, stop};
    // A status other than success, so the test can see that the slot's answer comes back to the
    // caller unchanged.
    return 0x486B701Au;
}

TEST(FrameCallLoopbackTest, PassesEveryArgumentToTheSlot) {
    TEVO_ADAPTER_NODE node{};
    TEVO_TXRX_PARAMETERS params{};
    u8 destination[6] = {};
    u8 data[4] = {};
    s32 stop = 0;
    // The two refusals differ: a null node gives 1, and a node whose family has no loopback slot
    // gives HWA_NOT_IMPLEMENTED.
    EXPECT_EQ(_TevoCallLoopback(nullptr, &params, destination, 4, data, &stop), 1u);
    EXPECT_EQ(_TevoCallLoopback(&node, &params, destination, 4, data, &stop), HWA_NOT_IMPLEMENTED);
    node.FunctionTable.Loopback = FrameLoopbackSlot;
    EXPECT_EQ(_TevoCallLoopback(&node, &params, destination, 4, data, &stop), 0x486B701Au);
    EXPECT_EQ(g_FrameLoopbackCall.node, &node);
    EXPECT_EQ(g_FrameLoopbackCall.params, &params);
    EXPECT_EQ(g_FrameLoopbackCall.destination, destination);
    EXPECT_EQ(g_FrameLoopbackCall.length, 4u);
    EXPECT_EQ(g_FrameLoopbackCall.data, data);
    // The stop flag must arrive as the caller's own address; with a copy, a stop requested later
    // by the caller would not reach the running loopback.
    EXPECT_EQ(g_FrameLoopbackCall.stop, &stop);
}

} // namespace
