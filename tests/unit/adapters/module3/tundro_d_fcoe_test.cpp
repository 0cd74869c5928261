// The 10-gigabit FCoE transmit CRC test on a node in MAC loopback: frames sent without their trailer come
// back with the FC CRC the offload appended, most significant byte of the expected CRC first; a
// controller without the offload fails with the byte dump; the binding's slots by generation.
#include <string>

#include "diag_nodes.h"
#include "hwaprim.h"
#include "module3/diag/tundro_d_fcoe.h"
#include "tevodiag_rsc.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

constexpr HWA_STATUS kFailedValidation = 0x486B701Au;

class TundroDiagFcoeTest : public TundroDiagFixture {
  protected:
    void SetUp() override {
        TundroDiagFixture::SetUp();
        params_ = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params_, nullptr);
        params_->PacketSize = 300;
        params_->TxPacketPacingDisabled = TRUE;
    }
    void TearDown() override {
        HwaFreeMemory(params_, __FILE__, __LINE__);
        TundroDiagFixture::TearDown();
    }
    HWA_STATUS Run(TEVO_ADAPTER_NODE* node) {
        HWA_LINK_SETTINGS looped = kestrup_test::DiagLinkSettings(HWA_LOOPBACK_MAC);
        return _TevoTundroTestFcoeTxCrcOffload(node, params_, &looped, &stop_);
    }
    TEVO_TXRX_PARAMETERS* params_ = nullptr;
    s32 stop_ = 0;
};

TEST_F(TundroDiagFcoeTest, EveryFrameComesBackWithTheAppendedCrc) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(Run(node), HWA_SUCCESS);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Testing FCOE TX CRC offload."), std::string::npos);
    EXPECT_EQ(text.find("does not match"), std::string::npos);
    EXPECT_EQ(Model().dma().framesReceived(), 2u * TEVO_TUNDRO_FCOE_CRC_FRAMES) << "both header types, every frame";
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0u);
}

TEST_F(TundroDiagFcoeTest, WithoutTheOffloadTheCrcBytesAreDumped) {
    // The t101 has no FCoE offload: the frame comes back as sent, and the bytes after it are not the CRC.
    TEVO_ADAPTER_NODE* node = Node("t101");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(Run(node), kFailedValidation);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Fcoe Crc does not match."), std::string::npos);
    EXPECT_NE(text.find("Expected Crc = "), std::string::npos);
    EXPECT_NE(text.find("FcCrcExpected[3]="), std::string::npos);
    EXPECT_EQ(Model().dma().framesReceived(), 1u) << "the first wrong frame ends the test";
}

TEST_F(TundroDiagFcoeTest, NothingBackFailsAndArgumentsAreChecked) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    // No loopback: the frame goes out on the wire and never comes back.
    HWA_LINK_SETTINGS plain = kestrup_test::DiagLinkSettings(HWA_LOOPBACK_NONE);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(_TevoTundroTestFcoeTxCrcOffload(node, params_, &plain, &stop_), kFailedValidation);
    EXPECT_NE(capture.Text().find("No packet received in FCoE Tx checksum offload test."), std::string::npos);
    EXPECT_EQ(_TevoTundroTestFcoeTxCrcOffload(nullptr, params_, &plain, &stop_), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoTundroTestFcoeTxCrcOffload(node, nullptr, &plain, &stop_), HWA_PARAMETER_INVALID);
}

TEST_F(TundroDiagFcoeTest, SlotsFromTheT102On) {
    const struct {
        const char* chip;
        bool bound;
    } cases[] = {{"t101", false}, {"t102", true}, {"t105", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr);
        const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
        EXPECT_EQ(t.TestFcoeTxCrcOffload, c.bound ? &_TevoTundroTestFcoeTxCrcOffload : nullptr);
        EXPECT_EQ(t.TestFcoeTxRxFeatures, c.bound ? &_TevoGenericTestFcoeTxRxFeatures : nullptr);
        EXPECT_EQ(t.TestRscOffload, c.bound ? &_TevoGenericTestRscOffload : nullptr);
    }
}

} // namespace
} // namespace tundrotest
