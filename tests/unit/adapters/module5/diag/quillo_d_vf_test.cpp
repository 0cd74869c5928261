// The 40-gigabit SR-IOV tests against the simulated controller: the mailbox's exact-length rule and the
// VF released on every path, and the VF-to-VF frames delivered, an altered one caught, coinciding
// queues refused, with the VFs, the buffers and the loopback given back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "device_priv_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_vf.h"
#include "module5/quillo_i.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace quillodiagtest {
namespace {

constexpr u16 kVfMessageOpcode = 0x0801;

class QuilloDiagVfTest : public QuilloDiagTest {
  protected:
    // VF 1 sends on PF queue 2, VF 2 receives on PF queue 3. The model's switch hands the main VSI what
    // comes back at the port; the test steers that to the receiving VF's queue and lets the VSI take the
    // test's unicast address.
    static void SteerToReceivingVf() {
        hwasim::quillo::QuilloModel& model = Model();
        hwasim::quillo::VsiState* main = model.vsi(model.data().mainVsi());
        ASSERT_NE(main, nullptr);
        main->promiscuous |= 0x0001;
        model.data().steerReceive(3);
    }
    // The lines naming `text`, for a failure's report.
    static std::vector<std::string> Mentions(const std::vector<std::string>& lines, const std::string& text) {
        std::vector<std::string> found;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].find(text) != std::string::npos) {
                for (size_t k = i; k < lines.size() && k < i + 8; k++)
                    found.push_back(lines[k]);
            }
        }
        return found;
    }
    // A PF with queues enough for the VFs of both tests.
    TEVO_ADAPTER_NODE* VfNode() {
        return Node("queue_count = 8\n", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_TXRX);
    }
    // Whether VF `vf` still holds anything on the PF: its admin queue or a VSI of its own.
    static bool VfHeld(unsigned vf) {
        if (Model().vfSendRing(vf).enabled || Model().vfReceiveRing(vf).enabled) {
            return true;
        }
        for (const hwasim::quillo::SwitchElement& e : Model().switchElements()) {
            const hwasim::quillo::VsiState* v = Model().vsi(e.seid);
            if (e.type == hwasim::quillo::sw::kElementVsi && v != nullptr && v->connection == 1 &&
                v->vf == vf) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(QuilloDiagVfTest, MailboxNeedsTheExactMessageAndReleasesTheVfOnEveryPath) {
    const std::vector<u8> message(kTevoQuilloMailboxMessage,
                                  kTevoQuilloMailboxMessage + TEVO_QUILLO_MAILBOX_BYTES);
    struct Row {
        const char* name;
        std::vector<u8> posted; // what the PF finds from the VF (none: nothing)
        const char* line;
    };
    const Row rows[] = {
        {"nothing from the VF", {}, "PF failed to receive message from VF"},
        {"nine bytes, all matching", std::vector<u8>(message.begin(), message.end() - 1),
         "Incorrect message received from VF"},
        {"eleven bytes, the ten matching",
         [&] {
             std::vector<u8> m = message;
             m.push_back(144);
             return m;
         }(),
         "Incorrect message received from VF"},
        {"one byte changed",
         [&] {
             std::vector<u8> m = message;
             m[4] ^= 1;
             return m;
         }(),
         "Incorrect message received from VF"},
        // The whole message passes the PF's check; the PF cannot send to a VF driven from it.
        {"the message itself", message, "failed to send message from PF to VF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEVO_ADAPTER_NODE* node = VfNode();
        ASSERT_NE(node, nullptr);
        if (!row.posted.empty()) {
            Model().postVfMessage(0, kVfMessageOpcode, row.posted);
        }
        s32 stop = 0;
        EXPECT_EQ(TevoTestIov(node, &stop), TEVO_STATUS_IOV_TEST_FAILED);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, row.line)) << testing::PrintToString(Mentions(lines, "TestIov"));
        EXPECT_FALSE(VfHeld(0));
    }
}

// The receiving VF's receive queue reported as the sending VF's transmit queue.
HWA_STATUS ReceiveOnTheSendingQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue) {
    (void)holder;
    *queue = 2;
    return HWA_SUCCESS;
}

TEST_F(QuilloDiagVfTest, VfToVfFramesAreCountedMeasuredAndComparedWhole) {
    const HWA_STATUS failed = TEVO_STATUS_IOV_TEST_FAILED;
    struct Row {
        const char* name;
        std::string keys;
        bool steered;   // the frames reach the receiving VF's queue
        bool sameQueue; // the VFs report one queue number for both
        HWA_STATUS result;
        const char* line;   // a line the run must print (nullptr: none of the failure lines)
        u64 framesReceived; // frames the model wrote into receive rings
    };
    const Row rows[] = {
        {"all eight arrive unchanged", "", true, false, HWA_SUCCESS, nullptr, 8},
        // Inverted in its last byte, beyond the addresses: caught all the same.
        {"the fifth altered", "rx_alter_frame = 5\n", true, false, failed, "Incorrect packet data received",
         8},
        {"the eighth lost", "tx_bad_fcs_every = 8\n", true, false, failed,
         "Incorrect number of packets received", 7},
        {"none reach the VF", "", false, false, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED,
         "No packet received", 0},
        {"one queue for both", "", true, true, failed, "Transmit and receive queues belong to the same QP!",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEVO_ADAPTER_NODE* node =
            Node("queue_count = 8\n" + row.keys, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_TXRX);
        ASSERT_NE(node, nullptr);
        HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
        // The PF's rings behind the VFs' queues: selecting a queue sets its ring up.
        ASSERT_EQ(HwaStartAdapter(handle), HWA_SUCCESS);
        ASSERT_EQ(HwaSetCurrentTxQueue(handle, 2), HWA_SUCCESS);
        ASSERT_EQ(HwaSetCurrentRxQueue(handle, 3), HWA_SUCCESS);
        if (row.steered) {
            ASSERT_NO_FATAL_FAILURE(SteerToReceivingVf());
        }
        if (row.sameQueue) {
            _HwaAdapterOf(handle)->PrivateFunctions->GetCurrentRxQueue = ReceiveOnTheSendingQueue;
        }
        (void)Messages();
        s32 stop = 0;
        EXPECT_EQ(_TevoQuilloTestVfToVfCommunication(node, &stop), row.result)
            << testing::PrintToString(Mentions(Messages(), "VfToVf"));
        const std::vector<std::string> lines = Messages();
        if (row.line != nullptr) {
            EXPECT_TRUE(Said(lines, row.line)) << testing::PrintToString(Mentions(lines, "VfToVf"));
        }
        if (row.result == HWA_SUCCESS) {
            EXPECT_FALSE(Said(lines, "_TevoQuilloTestVfToVfCommunication:"));
        }
        EXPECT_EQ(Model().data().counts().rxFrames, row.framesReceived);
        // Whatever the outcome: both VFs given back and the port out of MAC loopback again.
        EXPECT_FALSE(VfHeld(1));
        EXPECT_FALSE(VfHeld(2));
        EXPECT_EQ(Model().data().portLoop(), hwasim::quillo::data::PortLoop::None);
    }
}

} // namespace
} // namespace quillodiagtest
