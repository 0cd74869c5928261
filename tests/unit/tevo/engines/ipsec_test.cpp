// The security offload tests on a g125 node in MAC loopback: IPsec with its SAs in turn, IPsec with TCP
// segmentation, and Lanseal.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_ipsec.h"

namespace {

using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

constexpr HWA_STATUS kIpsecFailed = 0x486B701Au;

class IpsecTest : public testing::Test {
  protected:
    void SetUp() override {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
        params->PacketSize = 200;
        params->TxPacketPacingDisabled = TRUE;
    }
    void Open(const std::string& chip = "g125", const std::string& keys = "") {
        nodes.emplace(std::vector<DiagPort>{{"0000:03:00.0", "00:AA:00:D1:A0:00", chip, keys}});
        ASSERT_TRUE(nodes->ok()) << nodes->error();
        node = nodes->Open(0);
        ASSERT_NE(node, nullptr) << nodes->error();
        ASSERT_EQ(DiagNodes::Start(node), 0u);
        ASSERT_EQ(DiagNodes::SetLoopback(node, HWA_LOOPBACK_MAC), 0u);
        node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
        (void)hwahost::sim::TakeDebugOutput();
    }
    void TearDown() override {
        if (params != nullptr) {
            HwaFreeMemory(params, __FILE__, __LINE__);
        }
        nodes.reset();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
    }
    static bool Has(const std::string& output, const std::string& text) {
        return output.find(text) != std::string::npos;
    }

    std::optional<DiagNodes> nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_TXRX_PARAMETERS* params = nullptr;
    s32 stop = 0;
};

TEST_F(IpsecTest, Probe) {
    Open();
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
    EXPECT_EQ(_TevoGenericTestIpSec(node, params, NULL, &stop), 0u);
    std::string out = hwahost::sim::TakeDebugOutput();
    FILE* f = fopen("/tmp/ipsec/probe.txt", "w");
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
}

TEST_F(IpsecTest, ProbeTso) {
    Open();
    params->PacketSize = 1500;
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
    EXPECT_EQ(_TevoGenericTestIpSecWithTso(node, params, NULL, &stop), 0u);
    std::string out = hwahost::sim::TakeDebugOutput();
    {
        const TEVO_FAILED_PACKET& fp = node->FailedPacket;
        char line[64];
        out += "\nFIRSTDIFF " + std::to_string(fp.FirstDifferenceOffset) + " len " + std::to_string(fp.ComparedLength) + "\nSENT:";
        for (u32 i = 0; i < 100; i++) { snprintf(line, sizeof line, " %02X", fp.SentPacket[i]); out += line; }
        out += "\nRECV:";
        for (u32 i = 0; i < 100; i++) { snprintf(line, sizeof line, " %02X", fp.ReceivedPacket[i]); out += line; }
        out += "\n";
    }
    FILE* f = fopen("/tmp/ipsec/tso.txt", "w");
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
}

TEST_F(IpsecTest, ProbeLanseal) {
    Open();
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
    EXPECT_EQ(_TevoGenericTestLanseal(node, params, NULL, &stop), 0u);
    std::string out = hwahost::sim::TakeDebugOutput();
    FILE* f = fopen("/tmp/ipsec/lanseal.txt", "w");
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
}

} // namespace
