// The 10-gigabit family's filter services for the generic filter tests, and the tunnel and Streamsort
// tests run on the 10-gigabit model.
#include <gtest/gtest.h>

#include <string>

#include "device_api_testcfg.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "module3/tundro_d_filter.h"
#include "module3/tundro_filters.h"
#include "tevodiag_rss.h"
#include "tevopacket.h"
#include "tevodiag_tunnel.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

class TundroFilterTest : public TundroDiagFixture {
  protected:
    void TearDown() override {
        if (params_ != nullptr) {
            HwaFreeMemory(params_, __FILE__, __LINE__);
        }
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
        TundroDiagFixture::TearDown();
    }
    TEVO_ADAPTER_NODE* Open(const std::string& chip, const std::string& keys = "") {
        TEVO_ADAPTER_NODE* node = Node(chip, keys);
        // The machine is new: capture its output from here on.
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        if (params_ != nullptr) {
            HwaFreeMemory(params_, __FILE__, __LINE__);
        }
        params_ = TevoAllocateTxrxParameters(TRUE);
        (void)hwahost::sim::TakeDebugOutput();
        return node;
    }
    static bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

    TEVO_TXRX_PARAMETERS* params_ = nullptr;
    s32 stop_ = 0;
};

TEST_F(TundroFilterTest, Build) {
    TEVO_ADAPTER_NODE* node = Open("t105");
    params_->PacketSize = 512;
    params_->KeepDefaultProtocolFields = 1;
    params_->CustomVlanTag = 5;
    static u8 frame[16384];
    for (u32 t : {6u, 13u, 14u, 15u, 16u}) {
        params_->PacketFormat = TevoMakePacketFormat(t, 1);
        u16 a = TevoBuildPacket(node, params_, nullptr, 512, nullptr, frame);
        u16 b = TevoBuildPacket(node, params_, nullptr, 0, nullptr, frame);
        std::printf("type %u: %u %u\n", t, a, b);
    }
    std::printf("%s\n", hwahost::sim::TakeDebugOutput().c_str());
    (void)HwaSetOffloadMode(node->AdapterHandle, 5);
    params_->PacketFormat = TevoMakePacketFormat(13, 1);
    u16 n = _TevoBuildOffloadPacket(node, params_, nullptr, 0, nullptr, frame);
    std::printf("offload len %u mode %x\n", n, HwaGetOffloadMode(node->AdapterHandle));
    for (u16 i = 0; i < n && i < 140; i++) std::printf("%02x%s", frame[i], i % 16 == 15 ? "\n" : " ");
    std::printf("\n");
}

TEST_F(TundroFilterTest, Explore) {
    TEVO_ADAPTER_NODE* node = Open("t106_a");
    ASSERT_NE(node, nullptr);
    params_->PacketSize = 512;
    params_->KeepDefaultProtocolFields = 1;
    params_->CustomVlanTag = 5;
    params_->AcceptBroadcastPackets = TRUE;
    const HWA_STATUS s = _TevoGenericTestNvgreFiltering(node, params_, nullptr, &stop_);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(s, 0u) << out.substr(0, 4000);
    size_t q1 = 0, q0 = 0;
    for (size_t at = out.find("Packet received in queue 1\n"); at != std::string::npos; at = out.find("Packet received in queue 1\n", at + 1)) q1++;
    for (size_t at = out.find("Packet received in queue 0\n"); at != std::string::npos; at = out.find("Packet received in queue 0\n", at + 1)) q0++;
    std::printf("q0 %zu q1 %zu\n", q0, q1);
    for (auto f : {_TevoGenericTestVxlanFiltering, _TevoGenericTestNvgreOffload, _TevoGenericTestVxlanOffload}) {
        const HWA_STATUS r = f(node, params_, nullptr, &stop_);
        const std::string o = hwahost::sim::TakeDebugOutput();
        std::string filtered;
        size_t pos = 0;
        while (pos < o.size()) { size_t e = o.find('\n', pos); if (e == std::string::npos) e = o.size(); std::string line = o.substr(pos, e - pos); if (line.rfind("0010", 0) != 0) filtered += line + "\n"; pos = e + 1; }
        EXPECT_EQ(r, 0u) << filtered.substr(0, 3000);
    }
}

} // namespace
} // namespace tundrotest
