// The PF-to-VF mailbox test on the xgbe model, and where the binding puts it and the SR-IOV test.
#include "module3/diag/tundro_d_iov.h"
#include "tevodiag_iov.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

using hwasim::xgbe::sriovreg::kPfAck;
using hwasim::xgbe::sriovreg::kPfMessage;
using hwasim::xgbe::sriovreg::kVfClaim;
using hwasim::xgbe::sriovreg::kVfMailbox;

class TundroDiagIovTest : public TundroDiagFixture {
  protected:
    hwasim::xgbe::XgbeSriov& Sriov() { return Model().sriov(); }
};

TEST_F(TundroDiagIovTest, EveryGenerationGetsTheMailboxTestAndTheT102OnTheSriovTest) {
    const struct {
        const char* chip;
        bool iov;
    } cases[] = {
        {"t101", false},  {"t102", true},   {"t104", true},    {"t105", true},
        {"t106_x", true}, {"t106_a", true}, {"t104_vf", true},
    };
    for (const auto& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr) << c.chip;
        EXPECT_EQ(node->FunctionTable.TestIovMailbox, &_TevoTundroTestIovMailbox) << c.chip;
        EXPECT_EQ(node->FunctionTable.TestIov, c.iov ? &_TevoGenericTestIov : nullptr) << c.chip;
    }
}

// The word goes into VF 0's buffer, posted to the VF, and is read back through the PF's side, which gives
// its claim up again. While the VF holds the buffer the PF can neither write nor read it; a t101 has no
// mailbox at all.
TEST_F(TundroDiagIovTest, TheWordComesBackUnlessThePfCannotReachTheBuffer) {
    const struct {
        const char* chip;
        bool vfHoldsBuffer;
        HWA_STATUS expected;
    } cases[] = {
        {"t102", false, HWA_SUCCESS},
        {"t104", false, HWA_SUCCESS},
        {"t102", true, 0xC86B7014u},
        {"t101", false, 0xC86B7014u},
    };
    for (const auto& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr) << c.chip;
        if (c.vfHoldsBuffer) {
            Sriov().write(kVfMailbox, kVfClaim);
        }
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        EXPECT_EQ(_TevoTundroTestIovMailbox(node), c.expected) << c.chip << " " << c.vfHoldsBuffer;
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines, " Sending message 0xDEADBEEF from PF to VF0")) << c.chip;
        EXPECT_TRUE(Contains(lines, " Receiving message on VF")) << c.chip;
        if (c.expected == HWA_SUCCESS) {
            EXPECT_TRUE(Contains(lines, " Mail sent successfully")) << c.chip;
            EXPECT_EQ(Sriov().word(0, 0), 0xDEADBEEFu) << c.chip;
            EXPECT_EQ(Sriov().read(kVfMailbox) & (kPfMessage | kPfAck), kPfMessage | kPfAck)
                << "VF 0 sees the message posted: " << c.chip;
            EXPECT_FALSE(Sriov().pfHolds(0)) << c.chip;
            EXPECT_EQ(Sriov().word(1, 0), 0u) << "no other VF's buffer: " << c.chip;
        } else {
            EXPECT_TRUE(Contains(
                lines, " Message was not correct. Received nothing or 0x00000000 instead of 0xDEADBEEF"))
                << c.chip;
            EXPECT_NE(Sriov().word(0, 0), 0xDEADBEEFu) << c.chip;
        }
    }
    EXPECT_EQ(_TevoTundroTestIovMailbox(nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
} // namespace tundrotest
