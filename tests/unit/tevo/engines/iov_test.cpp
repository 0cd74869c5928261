// The SR-IOV test on a 10-gigabit PF of the xgbe model, whose family binds it together with its mailbox
// test: the whole run through two VFs, the refusals before anything changes, VFs that cannot be listed, a
// failing first VF, and the VF-to-VF frame that arrives damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_iov.h"
#include "test_machine.h"
#include "trace_query.h"

namespace {

constexpr u32 kNodeFlags = 0xE0000000u; // transmit/receive, flash and NVM access
constexpr u16 kSriovControl = 0x168;    // bit 0 VF enable
constexpr u16 kNumVfs = 0x170;
const hwasim::Bdf kPf{0, 3, 0, 0};

class IovTest : public testing::Test {
  protected:
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        session_.End();
    }

    // A PF of `chip` with further model keys (the scripted PF driver answers its VFs), its node opened.
    TEVO_ADAPTER_NODE* Pf(const std::string& keys = "", const std::string& chip = "t102") {
        kestrup_test::BoardFunction f = kestrup_test::ModelFunction(
            "xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\nmbx_pf_agent = true\n" + keys);
        f.vendorId = std::nullopt;
        f.subsystemVendorId = std::nullopt;
        f.subsystemId = std::nullopt;
        f.revision = std::nullopt;
        EXPECT_TRUE(session_.Install(kestrup_test::Board{"iov", "", {f}})) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kNodeFlags);
        EXPECT_NE(node, nullptr);
        return node;
    }

    static u32 Config(u16 offset) { return hwahost::sim::CurrentMachine().configRead(kPf, offset, 4); }
    static unsigned OpenAdapters() {
        unsigned open = 0;
        for (u32 i = 0; i < 128; i++) {
            open += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
        }
        return open;
    }
    // The values written to the PF's NumVFs register.
    static std::vector<u32> NumVfsWrites() {
        std::vector<u32> values;
        for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.space = hwasim::Space::Config,
                                                  .direction = kestrup_test::Direction::Write,
                                                  .offset = kNumVfs})) {
            values.push_back(u32(a.value) & 0xFFFFu);
        }
        return values;
    }
    static std::size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        std::size_t n = 0;
        for (const std::string& line : lines) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Milliseconds since the first print of the line that holds `text` ("mask:ms: text"); -1 when none.
    static long PrintedAt(const std::string& output, const std::string& text) {
        const std::size_t at = output.find(text);
        if (at == std::string::npos) {
            return -1;
        }
        const std::size_t start =
            output.rfind('\n', at) == std::string::npos ? 0 : output.rfind('\n', at) + 1;
        const std::size_t colon = output.find(':', start);
        return std::strtol(output.c_str() + colon + 1, nullptr, 10);
    }

    kestrup_test::LibrarySession session_{0};
    TEVO_ADAPTER_LIST list_ = nullptr;
};

// The PF offers 64 VFs; two are enabled, each passes its transmit/receive run, the mailbox message comes
// back and VF 0's frame reaches VF 1. Afterwards the VFs are released and disabled again.
TEST_F(IovTest, TwoOfTheVfsPassEveryStepAndAreGoneAfterwards) {
    TEVO_ADAPTER_NODE* node = Pf();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaGetNumOfSupportedVfs(node->AdapterHandle), 64u);
    ASSERT_NE(node->FunctionTable.TestIov, nullptr);
    const unsigned before = OpenAdapters();
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;

    EXPECT_EQ(TevoTestIov(node, &stop), 0u);

    const std::vector<std::string> lines = capture.Lines();
    const std::vector<u32> numVfs = NumVfsWrites();
    ASSERT_FALSE(numVfs.empty());
    EXPECT_EQ(numVfs.front(), 2u) << "two VFs enabled";
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Enabling 2 VFs for testing."), 1u);
    EXPECT_EQ(Count(lines, "Verification Success: 500"), 2u) << "one transmit/receive run on each VF";
    EXPECT_EQ(Count(lines, " Mail sent successfully"), 1u);
    EXPECT_EQ(Count(lines, " _TevoTestIovTwoVfTxRx:Packet validated correctly."), 1u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Releasing virtual adapter 0"), 1u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Releasing virtual adapter 1"), 1u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Disabling virtual functions in config space"), 1u);
    EXPECT_EQ(Count(lines, "_TevoGenericTestIov: returning code 0x00000000 - Success"), 1u);
    EXPECT_EQ(OpenAdapters(), before) << "no VF adapter left open";
    EXPECT_EQ(Config(kSriovControl) & 1u, 0u) << "VFs disabled";
    EXPECT_EQ(Config(kNumVfs) & 0xFFFFu, 0u);
}

// Before anything changes: a PF with fewer than two VFs is refused, and without link (the stop flag ends
// the wait at once) the VFs are never enabled.
TEST_F(IovTest, FewVfsOrNoLinkEndBeforeTheVfsAreEnabled) {
    const struct {
        const char* keys;
        s32 stop;
        HWA_STATUS expected;
        const char* line;
    } cases[] = {
        {"sriov_total_vfs = 1\n", 0, 0xC86B8014u, " _TevoGenericTestIov: Error no supported VF's."},
        {"sriov_total_vfs = 0\n", 0, 0xC86B8014u, " _TevoGenericTestIov: Error no supported VF's."},
        {"", 1, 0xC86A2008u,
         " _TevoGenericTestIov: Could establish link error code 0xc86a2008 - Adapter has no link"},
    };
    for (const auto& c : cases) {
        TEVO_ADAPTER_NODE* node = Pf(c.keys);
        ASSERT_NE(node, nullptr) << c.keys;
        const std::size_t resets = kestrup_test::RegisterWritesTo(0x0).size();
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        s32 stop = c.stop;
        EXPECT_EQ(_TevoGenericTestIov(node, &stop), c.expected) << c.keys;
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(Count(lines, c.line), 1u) << c.keys;
        EXPECT_TRUE(NumVfsWrites().empty()) << c.keys;
        EXPECT_EQ(Count(lines, "Releasing virtual adapter"), 0u) << c.keys;
        EXPECT_EQ(Count(lines, "Disabling virtual functions"), 0u) << c.keys;
        if (c.expected == 0xC86B8014u) {
            EXPECT_EQ(kestrup_test::RegisterWritesTo(0x0).size(), resets) << "not even reset: " << c.keys;
        }
        (void)TevoFreeAdapterList(&list_);
    }
}

// The VFs of a t105 PF are described by their parent like those of the t102 and t104: the list is made,
// both VFs run, and they are released and disabled again.
TEST_F(IovTest, AT105PfFindsItsVfsAndDisablesThemAfterwards) {
    TEVO_ADAPTER_NODE* node = Pf("", "t105");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->FunctionTable.TestIov, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;

    EXPECT_EQ(TevoTestIov(node, &stop), 0u);

    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: VF adapter list not found."), 0u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: VF[0] not found."), 0u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Disabling virtual functions in config space"), 1u);
    EXPECT_EQ(Config(kSriovControl) & 1u, 0u);
}

// A PF whose VFs never come up (VF Enable never sets): the list is empty, and the test fails with
// "Adapter list was not generated" instead of reporting two missing VFs as "not supported"; the VFs are
// still disabled.
TEST_F(IovTest, VfsThatNeverComeUpFailTheTestWithoutARoundOverNoVfs) {
    TEVO_ADAPTER_NODE* node = Pf("sriov_vfs_never_enable = true\n");
    ASSERT_NE(node, nullptr);
    const unsigned before = OpenAdapters();
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;

    EXPECT_EQ(TevoTestIov(node, &stop), 0xC86B7016u);

    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: VF adapter list not found."), 1u);
    EXPECT_EQ(Count(lines, "not found."), 1u) << "no VF reported missing";
    EXPECT_EQ(Count(lines, "Entering _TevoGenericTestTransmitAndReceiveLockStep"), 0u);
    EXPECT_EQ(Count(lines, "Sending message 0xDEADBEEF"), 0u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Disabling virtual functions in config space"), 1u);
    EXPECT_EQ(Count(lines, "_TevoGenericTestIov: returning code 0xc86b7016 - Adapter list was not generated"),
              1u);
    EXPECT_EQ(OpenAdapters(), before);
    EXPECT_EQ(Config(kNumVfs) & 0xFFFFu, 0u) << "the VF count taken back";
}

// VF 0's frames are lost: its run fails (and its retry), so VF 1, the mailbox and the transfer are
// skipped; the VFs are still released and disabled.
TEST_F(IovTest, AFailingFirstVfSkipsTheRestButTheVfsAreReleasedAndDisabled) {
    TEVO_ADAPTER_NODE* node = Pf("vf_lost_pool = 0\n");
    ASSERT_NE(node, nullptr);
    const unsigned before = OpenAdapters();
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;

    const HWA_STATUS status = TevoTestIov(node, &stop);

    EXPECT_NE(status, 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Entering _TevoGenericTestTransmitAndReceiveLockStep"), 2u)
        << "VF 0's run and its retry, nothing on VF 1";
    EXPECT_EQ(Count(lines, "Sending message 0xDEADBEEF"), 0u);
    EXPECT_EQ(Count(lines, "Transmitting packet from VF1 to VF2"), 0u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Releasing virtual adapter 0"), 1u);
    EXPECT_EQ(Count(lines, " _TevoGenericTestIov: Disabling virtual functions in config space"), 1u);
    char last[96];
    std::snprintf(last, sizeof last, "_TevoGenericTestIov: returning code 0x%08x", status);
    EXPECT_EQ(Count(lines, last), 1u);
    EXPECT_EQ(OpenAdapters(), before) << "both VF adapters given back";
    EXPECT_EQ(Config(kSriovControl) & 1u, 0u);
}

// VFs whose reset never ends cannot be started: the test fails before any VF-to-VF transfer, and the VFs
// are still disabled.
TEST_F(IovTest, VfsWhoseResetNeverEndsFailTheTest) {
    TEVO_ADAPTER_NODE* node = Pf("vf_reset_stuck = true\n");
    ASSERT_NE(node, nullptr);
    const unsigned before = OpenAdapters();
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;

    EXPECT_NE(TevoTestIov(node, &stop), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Transmitting packet from VF1 to VF2"), 0u);
    EXPECT_EQ(OpenAdapters(), before) << "every VF adapter given back";
    EXPECT_EQ(Config(kSriovControl) & 1u, 0u);
}

// A VF run that fails once is retried after a reset with the VF's units set up again: the first frame VF 0
// receives carries a receive error, the retry passes, and so does the whole test.
TEST_F(IovTest, AVfRunThatFailsOnceIsRetriedOnAFreshlySetUpVf) {
    TEVO_ADAPTER_NODE* node = Pf("rx_error_frames = 1\nrx_error_bits = 0x01000000\n");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;

    EXPECT_EQ(TevoTestIov(node, &stop), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Entering _TevoGenericTestTransmitAndReceiveLockStep"), 3u)
        << "VF 0's run and its retry, then VF 1's run";
    EXPECT_EQ(Count(lines, "Transmitting packet from VF1 to VF2"), 1u);
}

// The VF-to-VF frame arrives with a byte changed, or cut to its first half (whose bytes still match):
// each is printed as failing validation, VF 1 is polled on for 500 ms, and the test reports the frame
// as not received.
TEST_F(IovTest, ADamagedVfToVfFrameIsPolledForUntilTheEnd) {
    for (const char* fault : {"altered", "truncated"}) {
        TEVO_ADAPTER_NODE* node = Pf(std::string("vf_switch_fault = \"") + fault + "\"\n");
        ASSERT_NE(node, nullptr) << fault;
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        s32 stop = 0;

        EXPECT_EQ(TevoTestIov(node, &stop), 0xC86B7014u) << fault;

        const std::string output = capture.Text();
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; at < output.size(); at = end + 1) {
            end = output.find('\n', at);
            end = end == std::string::npos ? output.size() : end;
            lines.push_back(output.substr(at, end - at));
        }
        EXPECT_EQ(Count(lines, "Verification Success: 500"), 2u) << "each VF's own frames pass: " << fault;
        EXPECT_EQ(Count(lines, " Mail sent successfully"), 1u) << fault;
        EXPECT_EQ(Count(lines, " _TevoTestIovTwoVfTxRx:Packet received"), 1u) << fault;
        EXPECT_EQ(
            Count(lines,
                  " _TevoTestIovTwoVfTxRx:Packet failed validation. Will see if another packet exists."),
            1u)
            << fault;
        EXPECT_EQ(Count(lines, "Packet validated correctly"), 0u) << fault;
        const long sent = PrintedAt(output, "Transmitting packet from VF1 to VF2");
        const long released = PrintedAt(output, "Releasing virtual adapter 0");
        ASSERT_GE(sent, 0) << fault;
        EXPECT_GE(released - sent, 500) << "500 polls 1 ms apart: " << fault;
        EXPECT_EQ(Config(kSriovControl) & 1u, 0u) << fault;
        (void)TevoFreeAdapterList(&list_);
    }
}

TEST_F(IovTest, TheMailboxStepNeedsItsArgumentsAndTheFamilysHandler) {
    TEVO_ADAPTER_NODE* node = Pf();
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    EXPECT_EQ(_TevoTestIovMailbox(nullptr, node, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoTestIovMailbox(node, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoTestIovMailbox(node, node, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoTestIovMailbox(node, node, &stop), 0u) << "the family's handler";
    node->FunctionTable.TestIovMailbox = nullptr;
    EXPECT_EQ(_TevoTestIovMailbox(node, node, &stop), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_TevoTestIovTwoVfTxRx(nullptr, node, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoGenericTestIov(nullptr, &stop), HWA_PARAMETER_INVALID);
}

} // namespace
