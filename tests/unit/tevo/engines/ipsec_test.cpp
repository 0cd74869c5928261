// The security offload tests on a g125 node in MAC loopback: IPsec with its SAs in turn, IPsec with TCP
// segmentation, and Lanseal.
//
// Faults come from the model's knobs: `ipsec_alter_frames` / `ipsec_alter_at` hand the received frames
// over with a byte inverted at an offset from the integrity check value (inside it or outside), and
// `ipsec_bad_icv` sends a wrong ICV that the receive engine refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "feature_fixture.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_ipsec.h"
#include "tevopacket.h"

namespace {

using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

constexpr HWA_STATUS kIpsecFailed = 0x486B701Au;
// The frames the tests send: large enough for the ESP trailer, and for the TSO test five segments of
// the family's default segment size.
constexpr u32 kIpsecFrameSize = 200;
constexpr u32 kIpsecTsoFrameSize = 2400;
constexpr u32 kIpsecTsoSegments = 5;
// The offloads the adapter has on before a test; the IPsec tests give them back, also in the caller's
// record, which asks for others.
constexpr u32 kIpsecFoundOffloads = HWA_OFFLOAD_IPV4_CHECKSUM;
constexpr u32 kIpsecCallerOffloads = HWA_OFFLOAD_TCP_CHECKSUM;

class IpsecTest : public featuretest::FeatureNodeTest {
  protected:
    void SetUp() override {
        FeatureNodeTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        params->PacketSize = kIpsecFrameSize;
        params->TxPacketPacingDisabled = TRUE;
        params->EnableOffloads = kIpsecCallerOffloads;
    }
    // One port of the chip with its node open, started and in MAC loopback.
    void Open(const std::string& keys = "", const std::string& chip = "g125") {
        OpenPort({"0000:03:00.0", "00:AA:00:D1:A0:00", chip, keys}, true);
        if (HasFatalFailure()) {
            return;
        }
        node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
        // The offload set the tests find on the adapter and must give back.
        (void)HwaSetOffloadMode(node->AdapterHandle, kIpsecFoundOffloads);
        (void)hwahost::sim::TakeDebugOutput();
    }
    // The test gave the offload set back, in the adapter and in the caller's record.
    void ExpectOffloadsRestored() {
        EXPECT_EQ(params->EnableOffloads, kIpsecFoundOffloads);
        EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), kIpsecFoundOffloads);
    }
};

// ---- the SA table ---------------------------------------------------------------------------------------

TEST(IpsecAssociations, DestinationWordsRepeatEvery128BeyondA256Table) {
    for (u32 count : {256u, 1024u}) {
        SCOPED_TRACE(count);
        std::vector<HWA_IPSEC_SA> table(count);
        _TevoFillIpSecAssociations(table.data(), count, TEVO_IPSEC_KIND_ROTATE);
        std::set<std::vector<u32>> keys;
        for (u32 k = 0; k < count; k++) {
            const HWA_IPSEC_SA& sa = table[k];
            EXPECT_EQ(sa.IpAddress[3], count == 256 ? k + 1 : (k % 128) + 1) << k;
            EXPECT_EQ(sa.IpAddress[0] | sa.IpAddress[1] | sa.IpAddress[2], 0u);
            EXPECT_EQ(sa.Spi, k + 1);
            EXPECT_EQ(sa.SequenceSeed, k + 1);
            EXPECT_EQ(sa.SequenceNumber, k + 1);
            EXPECT_EQ(sa.Mode, k % 3);
            EXPECT_EQ(sa.IsDelete | sa.ModeFlag, 0u);
            EXPECT_NE(sa.Key[0] | sa.Key[1] | sa.Key[2] | sa.Key[3], 0u) << "an all-zero key ends the table";
            keys.insert({sa.Key[0], sa.Key[1], sa.Key[2], sa.Key[3], sa.Salt});
        }
        EXPECT_EQ(keys.size(), count) << "every SA has a key and salt of its own";
    }
}

TEST(IpsecAssociations, TheTsoTableIsAllAh) {
    std::vector<HWA_IPSEC_SA> table(256);
    _TevoFillIpSecAssociations(table.data(), 256, TEVO_IPSEC_KIND_AH);
    for (const HWA_IPSEC_SA& sa : table) {
        EXPECT_EQ(sa.Mode, 0u);
    }
}

TEST(IpsecAssociations, OnlyTheLast16BytesAreTheIcv) {
    const struct {
        u32 difference, length;
        BOOLEAN icv;
    } cases[] = {{200 - 16, 200, TRUE}, {200 - 17, 200, FALSE}, {199, 200, TRUE},
                 {200, 200, FALSE},     {0, 10, FALSE},         {44, 60, TRUE}};
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoIsIpSecIcvDifference(c.difference, c.length), c.icv)
            << c.difference << " of " << c.length;
    }
}

// ---- the IPsec test ---------------------------------------------------------------------------------------

TEST_F(IpsecTest, IpSecPassesThroughEverySa) {
    Open();
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Starting IpSec Support in HW test\n"));
    EXPECT_EQ(Count(out, "IpSec Packet recognized.\n"), TEVO_IPSEC_FRAMES);
    // Frame n goes through SA n mod 256, which is ESP unless its index is a multiple of 3: each ESP frame
    // comes back with the ICV the hardware filled in.
    size_t esp = 0;
    for (u32 n = 0; n < TEVO_IPSEC_FRAMES; n++) {
        esp += (n % 256) % 3 != 0 ? 1 : 0;
    }
    EXPECT_EQ(
        Count(out, "it was expected and is at the expected location of ICV field which is updated by HW"),
        esp);
    EXPECT_TRUE(Has(out, "UsedSaCount in _TevoLsetIpSec = 256\n"));
    EXPECT_TRUE(Has(out, "Set Current IpSec Sa to 255 in _TevoLsetIpSec = 0\n"));
    EXPECT_FALSE(Has(out, "failure"));
    ExpectOffloadsRestored();
    EXPECT_EQ(TevoPacketType(params->PacketFormat), 33u) << "the frames were IPsec frames";

    // The adapter kept the table the test programmed: 256 SAs, an address of its own each.
    std::vector<HWA_IPSEC_SA> held(256);
    HWA_IPSEC_CONFIG config = {};
    config.SaTable = held.data();
    ASSERT_EQ(HwaGetIpSecConfiguration(node->AdapterHandle, &config), 0u);
    EXPECT_EQ(config.SaCount, 256u);
    EXPECT_EQ(config.Mode[0] + config.Mode[1] + config.Mode[2] + config.Mode[3], 3);
    EXPECT_EQ(held[0].IpAddress[3], 1u);
    EXPECT_EQ(held[255].IpAddress[3], 256u);
}

// A byte inverted in the received ESP frame: at length - 16 it lies in the ICV and the frame passes, at
// length - 17 it is data and the first ESP frame (SA 1) fails.
TEST_F(IpsecTest, EspMismatchPassesOnlyInsideTheIcv) {
    Open("ipsec_alter_frames = 4294967295\nipsec_alter_at = 0\n");
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), 0u);
    EXPECT_EQ(Count(hwahost::sim::TakeDebugOutput(), "IpSec Packet recognized.\n"), TEVO_IPSEC_FRAMES);
    nodes.reset();

    Open("ipsec_alter_frames = 4294967295\nipsec_alter_at = -1\n");
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), kIpsecFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "IpSec Packet recognized.\n"), 2u)
        << "the AH frame of SA 0 and the ESP frame of SA 1";
    EXPECT_TRUE(Has(out, "IpSec offload failure.\n") && Has(out, "Receive Flags 65537\n")) << out;
    EXPECT_FALSE(Has(out, "it was expected"));
    const TEVO_FAILED_PACKET* failed = TevoGetFailedPacketRecord(node);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->FirstDifferenceOffset, failed->ComparedLength - 17);
    ExpectOffloadsRestored();
}

// An AH frame is compared from its payload: its ICV may differ, its payload may not.
TEST_F(IpsecTest, AhFrameFailsOnAChangedPayloadByte) {
    Open("ipsec_alter_frames = 1\nipsec_alter_at = 16\n");
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), kIpsecFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "IpSec offload failure.\n") && Has(out, "Receive Flags 65537\n")) << out;
    EXPECT_EQ(Count(out, "IpSec Packet recognized.\n"), 1u);
}

// A wrong ICV: the receive engine reports the frame as failing its check, not as processed.
TEST_F(IpsecTest, IpSecFailsWhenTheReceiverRefusesTheIcv) {
    Open("ipsec_bad_icv = 1\n");
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), kIpsecFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "IpSec offload failure.\n") && Has(out, "Receive Flags 0004")) << out;
    EXPECT_FALSE(Has(out, "IpSec Packet recognized."));
    ExpectOffloadsRestored();
}

// Without IPsec in the chip the table cannot be had; without the engine's report the frame fails.
TEST_F(IpsecTest, IpSecWithoutTheEngine) {
    Open("", "g124");
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(_TevoGenericTestIpSecWithTso(node, params, NULL, &stop), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(params->EnableOffloads, kIpsecCallerOffloads) << "nothing was started";
    nodes.reset();

    Open("", "g126");
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), kIpsecFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "IpSec offload failure.\n") && Has(out, "Receive Flags 00000001\n")) << out;
}

// ---- the IPsec-with-TSO test ------------------------------------------------------------------------------

TEST_F(IpsecTest, IpSecWithTsoMatchesEverySegment) {
    Open();
    params->PacketSize = kIpsecTsoFrameSize;
    const u64 before = node->TestStatistics.PacketsReceived;
    EXPECT_EQ(_TevoGenericTestIpSecWithTso(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Starting IpSec  and TSO Support in HW test\n"));
    EXPECT_FALSE(Has(out, "failure"));
    EXPECT_EQ(node->TestStatistics.PacketsReceived - before, u64{TEVO_IPSEC_FRAMES} * kIpsecTsoSegments)
        << "five segments per frame";
    ExpectOffloadsRestored();
}

// The AH ICV of each segment is the hardware's and is not compared; a changed byte behind it makes the
// first segment a frame that matches nothing, and its successors never match the segment still awaited.
TEST_F(IpsecTest, IpSecWithTsoIgnoresOnlyTheIcv) {
    Open("ipsec_alter_frames = 4294967295\nipsec_alter_at = 15\n");
    params->PacketSize = kIpsecTsoFrameSize;
    EXPECT_EQ(_TevoGenericTestIpSecWithTso(node, params, NULL, &stop), 0u);
    nodes.reset();

    Open("ipsec_alter_frames = 1\nipsec_alter_at = 16\n");
    params->PacketSize = kIpsecTsoFrameSize;
    const u64 before = node->TestStatistics.PacketsReceived;
    EXPECT_EQ(_TevoGenericTestIpSecWithTso(node, params, NULL, &stop), kIpsecFailed);
    EXPECT_EQ(node->TestStatistics.PacketsReceived - before, u64{kIpsecTsoSegments})
        << "the first frame's segments, then nothing";
    EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "failure"))
        << "frames that match nothing are passed over";
    ExpectOffloadsRestored();
}

TEST_F(IpsecTest, IpSecWithTsoFailsOnARefusedIcv) {
    Open("ipsec_bad_icv = 2\n");
    params->PacketSize = kIpsecTsoFrameSize;
    EXPECT_EQ(_TevoGenericTestIpSecWithTso(node, params, NULL, &stop), kIpsecFailed);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "IpSec offload  along with TSo failure.\n"));
}

// A frame whose expected segments would not fit the test's segment buffer ends the test before the
// builder writes them.
TEST_F(IpsecTest, IpSecWithTsoRefusesAFrameWithTooManySegments) {
    Open();
    params->PacketSize = 16000;
    EXPECT_EQ(_TevoGenericTestIpSecWithTso(node, params, NULL, &stop), HWA_NOT_ENOUGH_SPACE);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "has more segments than the test holds"));
    ExpectOffloadsRestored();
}

// ---- the Lanseal test -------------------------------------------------------------------------------------

TEST_F(IpsecTest, LansealPassesAHundredFrames) {
    Open();
    params->DontResetAdapter = TRUE; // a reset would put the adapter's own offload defaults in place
    const u64 before = node->TestStatistics.PacketsReceived;
    const u32 offloads = HwaGetOffloadMode(node->AdapterHandle);
    EXPECT_EQ(_TevoGenericTestLanseal(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Starting MacSec Support in HW test\n"));
    EXPECT_EQ(Count(out, "Packet to be Tx'd: \n"), TEVO_LANSEAL_FRAMES);
    EXPECT_FALSE(Has(out, "failure"));
    EXPECT_EQ(node->TestStatistics.PacketsReceived - before, u64{TEVO_LANSEAL_FRAMES});
    EXPECT_EQ(offloads, kIpsecFoundOffloads);
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), kIpsecFoundOffloads) << "the set found at the start";
}

// The Lanseal receive block refuses a wrong ICV (no Lanseal-processed flag); a byte changed outside the
// ICV survives its removal and fails the comparison; one inside goes out with it.
TEST_F(IpsecTest, LansealFailsOnARefusedIcvOrAChangedByte) {
    const struct {
        const char* keys;
        HWA_STATUS status;
        const char* message;
    } cases[] = {
        {"lanseal_bad_icv = 1\n", kIpsecFailed, "Lanseal offload failure.\n"},
        {"lanseal_alter_frames = 1\nlanseal_alter_at = -1\n", kIpsecFailed,
         "Lanseal offload failure: Packet Match failed.\n"},
        {"lanseal_alter_frames = 100\nlanseal_alter_at = 0\n", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Open(c.keys);
        params->DontResetAdapter = TRUE;
        EXPECT_EQ(_TevoGenericTestLanseal(node, params, NULL, &stop), c.status);
        const std::string out = hwahost::sim::TakeDebugOutput();
        if (c.message != nullptr) {
            EXPECT_TRUE(Has(out, c.message)) << out;
            EXPECT_TRUE(Has(out, "Received Packet:\n"));
            EXPECT_EQ(Count(out, "Packet to be Tx'd: \n"), 1u);
        } else {
            EXPECT_FALSE(Has(out, "failure"));
        }
        EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), kIpsecFoundOffloads);
        nodes.reset();
    }
}

// A chip without the Lanseal engine marks nothing.
TEST_F(IpsecTest, LansealFailsWithoutTheEngine) {
    Open("", "g126");
    EXPECT_EQ(_TevoGenericTestLanseal(node, params, NULL, &stop), kIpsecFailed);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "Lanseal offload failure.\n"));
}

} // namespace
