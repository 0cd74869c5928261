// The set-up the feature-test fixtures share: debug output captured at the diagnostics and error
// masks, a transmit/receive parameter record, and one gigabit port whose node is open and started.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "tevoapi.h"

namespace featuretest {

class FeatureNodeTest : public testing::Test {
  protected:
    void SetUp() override {
        CaptureOutput();
        params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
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
    // Opens the port's node and starts it, in MAC loopback when `looped`. A node set released before
    // leaves the host fresh, so the output is captured again once the new machine is in. The open's own
    // output stays captured: callers take it once their set-up is done.
    void OpenPort(const kestrup_test::DiagPort& port, bool looped) {
        nodes.reset();
        nodes.emplace(std::vector<kestrup_test::DiagPort>{port});
        ASSERT_TRUE(nodes->ok()) << nodes->error();
        CaptureOutput();
        node = nodes->Open(0);
        ASSERT_NE(node, nullptr) << nodes->error();
        ASSERT_EQ(kestrup_test::DiagNodes::Start(node), 0u);
        if (looped) {
            ASSERT_EQ(kestrup_test::DiagNodes::SetLoopback(node, HWA_LOOPBACK_MAC), 0u);
        }
    }
    static bool Has(const std::string& output, const std::string& text) {
        return output.find(text) != std::string::npos;
    }
    // The queues of the "Packet received in queue %d" lines, in order.
    static std::vector<u32> ReceivedQueues(const std::string& output) {
        std::vector<u32> queues;
        const std::string text = "Packet received in queue ";
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
            queues.push_back(static_cast<u32>(std::stoul(output.substr(at + text.size()))));
        }
        return queues;
    }
    static std::size_t Count(const std::string& output, const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
            n++;
        }
        return n;
    }

    std::optional<kestrup_test::DiagNodes> nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_TXRX_PARAMETERS* params = nullptr;
    s32 stop = 0;

  private:
    static void CaptureOutput() {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    }
};

} // namespace featuretest
