// Virtual functions driven from a 40-gigabit PF against the simulated controller: the VF's queue range,
// its VSI and filter on the VEB the VFs share, its admin queue in the PF's VF registers, the message
// paths and the release, all through the private operation table as a caller reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_vf.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_open_fixture.h"
#include "trace_query.h"

namespace {

using hwasim::quillo::QuilloModel;
using hwasim::quillo::SwitchElement;
namespace sw = hwasim::quillo::sw;

constexpr u16 kAddVeb = 0x0230, kAddVsi = 0x0210, kRemoveMacVlan = 0x0251, kDeleteElement = 0x0243;

class QuilloVfs : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloVfs() : QuilloOpenAdapterTest(HWA_DEBUG_INIT) {}
    void TearDown() override {
        for (HWA_VIRTUAL_ADAPTER* vf : vfs_) {
            (void)_HwaPrivReleaseVirtualAdapter(vf);
        }
        vfs_.clear();
        QuilloOpenAdapterTest::TearDown();
    }

    // The PF opened for transmit/receive use with `queues` queues (its admin queue running).
    void OpenPf(u32 queues = 8, u32 flags = HWA_INIT_FLAG_TXRX) {
        ASSERT_NO_FATAL_FAILURE(
            Open("queue_count = " + std::to_string(queues) + "\n", {}, QUILLO_DEV_ID_NVM_CONFIG_A, flags));
        ASSERT_TRUE(Interface()->head.access.AdminQueueInitialised);
    }
    // VF `index` created through the private API (kept for the teardown's release when it succeeds).
    HWA_STATUS Create(u32 index, HWA_VIRTUAL_ADAPTER** vf, u32 flags = 1) {
        *vf = nullptr;
        const HWA_STATUS status = _HwaPrivInitializeVirtualAdapter(handle_, index, vf, flags);
        if (*vf != nullptr) {
            vfs_.push_back(*vf);
        }
        return status;
    }
    HWA_STATUS Release(HWA_VIRTUAL_ADAPTER* vf) {
        vfs_.erase(std::remove(vfs_.begin(), vfs_.end(), vf), vfs_.end());
        return _HwaPrivReleaseVirtualAdapter(vf);
    }
    static HWA_QUILLO_VF_HW* Hw(HWA_VIRTUAL_ADAPTER* vf) {
        return static_cast<HWA_QUILLO_VF_HW*>(vf->FamilyRecord);
    }

    static const SwitchElement* Element(u16 seid) {
        for (const SwitchElement& e : Model().switchElements()) {
            if (e.seid == seid) {
                return &e;
            }
        }
        return nullptr;
    }
    static std::vector<SwitchElement> ElementsOf(u8 type) {
        std::vector<SwitchElement> out;
        for (const SwitchElement& e : Model().switchElements()) {
            if (e.type == type) {
                out.push_back(e);
            }
        }
        return out;
    }
    bool QueueRunning(u32 base, u32 queue) const {
        return (_HwaReadMacReg(handle_, base + 4 * queue) & QUILLO_QUEUE_ENABLE_STATUS) != 0;
    }
    // Whether every text is among the messages since the last look.
    static bool SaidAll(std::initializer_list<const char*> texts) {
        const std::vector<std::string> lines = Messages();
        return std::all_of(texts.begin(), texts.end(), [&](const char* text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    static u64 NowUs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000; }

    std::vector<HWA_VIRTUAL_ADAPTER*> vfs_;
};

TEST_F(QuilloVfs, VfThreeRunsOnQueueFourWithItsVsiFilterAndAdminQueue) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    const u16 mainVsi = (u16)Interface()->head.access.MainVsiSeid;
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(3, &vf), HWA_SUCCESS);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->Parent, handle_);

    u32 tx = 0, rx = 0;
    EXPECT_EQ(_HwaPrivGetCurrentTxQueue(vf, &tx), HWA_SUCCESS);
    EXPECT_EQ(_HwaPrivGetCurrentRxQueue(vf, &rx), HWA_SUCCESS);
    EXPECT_EQ(tx, 4u);
    EXPECT_EQ(rx, 4u);
    EXPECT_TRUE(QueueRunning(QUILLO_QTX_ENA, 4));
    EXPECT_TRUE(QueueRunning(QUILLO_QRX_ENA, 4));

    // The VEB now sits between the port and the PF's main VSI; the VF's VSI hangs from it.
    const HWA_QUILLO_ACCESS_STATE& access = Interface()->head.access;
    ASSERT_TRUE(access.VebCreated);
    const SwitchElement* veb = Element(access.VebSeid);
    ASSERT_NE(veb, nullptr);
    EXPECT_EQ(veb->type, sw::kElementVeb);
    EXPECT_EQ(Element(mainVsi)->uplink, access.VebSeid);
    const u16 seid = Hw(vf)->VsiContext.seid;
    ASSERT_NE(Model().vsi(seid), nullptr);
    EXPECT_EQ(Element(seid)->uplink, access.VebSeid);
    EXPECT_EQ(Model().vsi(seid)->vf, 3);
    EXPECT_EQ(Model().vsi(seid)->connection, 1);
    ASSERT_EQ(Model().vsi(seid)->macVlan.size(), 1u);
    const hwasim::quillo::MacVlanEntry filter = Model().vsi(seid)->macVlan[0];
    EXPECT_EQ(filter.mac, (std::array<u8, 6>{}));
    EXPECT_EQ(filter.vlan, 0);
    EXPECT_EQ(filter.flags, 0x0005);
    EXPECT_EQ(filter.queue, 4);

    // The admin queue's rings are in VF 3's registers of the PF, 100 entries each, enabled.
    const quillo_hw& hw = Hw(vf)->hw;
    const QuilloModel::VfAqRing send = Model().vfSendRing(3), receive = Model().vfReceiveRing(3);
    EXPECT_TRUE(send.enabled);
    EXPECT_TRUE(receive.enabled);
    EXPECT_EQ(send.entries, 100u);
    EXPECT_EQ(receive.entries, 100u);
    EXPECT_EQ(send.base, hw.aq.asq.desc_buf.pa);
    EXPECT_EQ(receive.base, hw.aq.arq.desc_buf.pa);
    EXPECT_FALSE(Model().vfSendRing(2).enabled);
    EXPECT_EQ(hw.mac_type, (u32)QUILLO_MAC_G1_VF);
    EXPECT_EQ(hw.device_id, QUILLO_DEV_ID_VF);
}

// A PF opened for its flash too reaches the firmware through the Tools queue: the VF's switch, VSI and
// filter commands still all go through, and the release takes them down again.
TEST_F(QuilloVfs, AVfOnAPfOpenedForItsFlashToo) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8, HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM));
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(3, &vf), HWA_SUCCESS);
    ASSERT_NE(vf, nullptr);
    const u16 seid = Hw(vf)->VsiContext.seid;
    ASSERT_NE(Model().vsi(seid), nullptr);
    EXPECT_EQ(Model().vsi(seid)->macVlan.size(), 1u);
    EXPECT_TRUE(QueueRunning(QUILLO_QTX_ENA, 4));
    EXPECT_EQ(Release(vf), HWA_SUCCESS);
    EXPECT_EQ(Model().vsi(seid), nullptr);
    EXPECT_EQ(Interface()->head.access.ToolsAqReferences, 0);
}

TEST_F(QuilloVfs, ASecondVfReusesTheVebAndTakesTheNextQueue) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    HWA_VIRTUAL_ADAPTER* first = nullptr;
    HWA_VIRTUAL_ADAPTER* second = nullptr;
    ASSERT_EQ(Create(0, &first, 0), HWA_SUCCESS);
    ASSERT_EQ(Create(1, &second, 0), HWA_SUCCESS);
    EXPECT_EQ(CommandsOf(kAddVeb).size(), 1u);
    EXPECT_EQ(ElementsOf(sw::kElementVeb).size(), 1u);
    const u16 veb = Interface()->head.access.VebSeid;
    EXPECT_EQ(Element(Hw(first)->VsiContext.seid)->uplink, veb);
    EXPECT_EQ(Element(Hw(second)->VsiContext.seid)->uplink, veb);
    u32 q = 0;
    ASSERT_EQ(_HwaPrivGetCurrentTxQueue(first, &q), HWA_SUCCESS);
    EXPECT_EQ(q, 1u);
    ASSERT_EQ(_HwaPrivGetCurrentTxQueue(second, &q), HWA_SUCCESS);
    EXPECT_EQ(q, 2u);
    // Without the flag no admin queue is set up.
    EXPECT_FALSE(Model().vfSendRing(0).enabled);
    EXPECT_EQ(Hw(first)->hw.aq.asq.count, 0);

    // A PF reset forgets the VEB's seid: the next VF gets a VEB again.
    ASSERT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->head.access.VebSeid, 0);
    Model().clearCommands();
    HWA_VIRTUAL_ADAPTER* third = nullptr;
    ASSERT_EQ(Create(2, &third, 0), HWA_SUCCESS) << testing::PrintToString(Messages());
    EXPECT_EQ(CommandsOf(kAddVeb).size(), 1u);
    EXPECT_NE(Interface()->head.access.VebSeid, 0);
}

// The VF's queues must lie within the PF's; the PF's last queue is usable.
TEST_F(QuilloVfs, TheQueueRangeIsCheckedAgainstThePfsQueues) {
    struct Case {
        u32 pfQueues, vf;
        HWA_STATUS status;
        u32 queue;
    };
    for (const Case c : {Case{4, 3, HWA_INITIALIZATION_FAILED, 0}, Case{4, 2, HWA_SUCCESS, 3},
                         Case{5, 3, HWA_SUCCESS, 4}, Case{8, 6, HWA_SUCCESS, 7}}) {
        SCOPED_TRACE(testing::Message() << c.pfQueues << " queues, VF " << c.vf);
        ASSERT_NO_FATAL_FAILURE(OpenPf(c.pfQueues));
        HWA_VIRTUAL_ADAPTER* vf = nullptr;
        ASSERT_EQ(Create(c.vf, &vf), c.status);
        if (c.status == HWA_SUCCESS) {
            u32 q = 0;
            ASSERT_EQ(_HwaPrivGetCurrentRxQueue(vf, &q), HWA_SUCCESS);
            EXPECT_EQ(q, c.queue);
            EXPECT_TRUE(QueueRunning(QUILLO_QTX_ENA, c.queue));
            ASSERT_EQ(Release(vf), HWA_SUCCESS);
            continue;
        }
        EXPECT_TRUE(SaidAll({"_HwaQuilloVfAllocateTransmitResources: invalid number of LQPs to allocate",
                             "_HwaQuilloVfInitializeAdapter: Failed to allocate TX resources."}));
        // A refused VF leaves nothing behind: no holder, no VSI of a VF, its admin queue disabled.
        EXPECT_EQ(vf, nullptr);
        EXPECT_TRUE(CommandsOf(kAddVsi).empty());
        EXPECT_FALSE(Model().vfSendRing(c.vf).enabled);
    }
}

TEST_F(QuilloVfs, ReleaseRemovesTheFilterTheVsiAndTheAdminQueueAndKeepsTheVeb) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(3, &vf), HWA_SUCCESS);
    const u16 seid = Hw(vf)->VsiContext.seid;
    const u16 veb = Interface()->head.access.VebSeid;
    ASSERT_TRUE(Model().vfSendRing(3).enabled);
    Model().clearCommands();

    EXPECT_EQ(Release(vf), HWA_SUCCESS);
    EXPECT_EQ(Model().vsi(seid), nullptr);
    EXPECT_EQ(Element(seid), nullptr);
    ASSERT_EQ(CommandsOf(kRemoveMacVlan).size(), 1u);
    ASSERT_EQ(CommandsOf(kDeleteElement).size(), 1u);
    EXPECT_EQ(Get16(CommandsOf(kDeleteElement)[0], 16), seid);
    EXPECT_FALSE(QueueRunning(QUILLO_QTX_ENA, 4));
    EXPECT_FALSE(QueueRunning(QUILLO_QRX_ENA, 4));
    EXPECT_FALSE(Model().vfSendRing(3).enabled);
    EXPECT_FALSE(Model().vfReceiveRing(3).enabled);
    ASSERT_NE(Element(veb), nullptr);
    EXPECT_EQ(Element(veb)->type, sw::kElementVeb);
}

// A VF given more queues keeps its one VSI and puts each queue's filter on it: the release then leaves no
// VSI of the VF on the PF's switch.
TEST_F(QuilloVfs, MoreQueuesShareTheVfsVsiAndTheReleaseRemovesIt) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    const size_t vsis = ElementsOf(sw::kElementVsi).size();
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(1, &vf), HWA_SUCCESS);
    const u16 seid = Hw(vf)->VsiContext.seid;
    ASSERT_NE(seid, 0);
    ASSERT_EQ(_HwaPrivVfAllocateTransmitResources(vf, 2, 0), HWA_SUCCESS);
    EXPECT_EQ(ElementsOf(sw::kElementVsi).size(), vsis + 1);
    EXPECT_EQ(Hw(vf)->VsiContext.seid, seid);
    ASSERT_NE(Model().vsi(seid), nullptr);
    // The VF's one address steers to the queue that asked for it last.
    ASSERT_EQ(Model().vsi(seid)->macVlan.size(), 1u);
    EXPECT_EQ(Model().vsi(seid)->macVlan[0].queue, 4);
    EXPECT_TRUE(QueueRunning(QUILLO_QTX_ENA, 3));
    EXPECT_TRUE(QueueRunning(QUILLO_QTX_ENA, 4));
    ASSERT_EQ(Release(vf), HWA_SUCCESS);
    EXPECT_EQ(ElementsOf(sw::kElementVsi).size(), vsis);
    EXPECT_EQ(Model().vsi(seid), nullptr);
}

// A queue of a range that failed is the range's result, even when the queues after it went well.
TEST_F(QuilloVfs, AFailedQueueIsNotHiddenByTheNextOne) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(1, &vf), HWA_SUCCESS);
    // The PF cannot enable transmit queue 3; queue 4 runs.
    HWA_PRIVATE_FUNCTIONS* table = _HwaAdapterOf(handle_)->PrivateFunctions;
    const auto enable = table->VfEnableQueue;
    table->VfEnableQueue = [](HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction) -> HWA_STATUS {
        return queue == 3 ? HWA_TIMEOUT_ERROR : _HwaQuilloVfEnableQueue(holder, queue, direction);
    };
    EXPECT_EQ(_HwaPrivVfAllocateTransmitResources(vf, 2, 0), HWA_INITIALIZATION_FAILED);
    table->VfEnableQueue = enable;
    EXPECT_TRUE(SaidAll({"_HwaQuilloVfAllocateTransmitResourcesPerQueue: failed to enable queue"}));
    EXPECT_FALSE(QueueRunning(QUILLO_QTX_ENA, 3));
    EXPECT_TRUE(QueueRunning(QUILLO_QTX_ENA, 4));

    // The same on the way back: a queue that cannot be disabled is the free's result.
    const auto disable = table->VfDisableQueue;
    table->VfDisableQueue = [](HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction) -> HWA_STATUS {
        return queue == 3 ? HWA_TIMEOUT_ERROR : _HwaQuilloVfDisableQueue(holder, queue, direction);
    };
    EXPECT_EQ(_HwaPrivVfFreeReceiveResources(vf), HWA_TIMEOUT_ERROR);
    table->VfDisableQueue = disable;
    EXPECT_TRUE(SaidAll({"_HwaQuilloVfFreeReceiveResources: Failed to free RX Queue #3"}));
}

TEST_F(QuilloVfs, TheVfAdminQueueIsMadeAgainOnlyForAnotherSize) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(1, &vf), HWA_SUCCESS);
    const u64 ring = Model().vfSendRing(1).base;

    // The same size: refused, the queues as they were.
    EXPECT_EQ(_HwaPrivVfInitializeAdminQ(vf, 100), HWA_ADMIN_QUEUE_INIT_FAILED);
    EXPECT_TRUE(Model().vfSendRing(1).enabled);
    EXPECT_EQ(Model().vfSendRing(1).base, ring);
    EXPECT_EQ(Hw(vf)->hw.aq.asq.count, 100);

    // Another size: made again with it, running.
    EXPECT_EQ(_HwaPrivVfInitializeAdminQ(vf, 32), HWA_SUCCESS);
    EXPECT_TRUE(Model().vfSendRing(1).enabled);
    EXPECT_EQ(Model().vfSendRing(1).entries, 32u);
    EXPECT_EQ(Model().vfReceiveRing(1).entries, 32u);
    EXPECT_EQ(Hw(vf)->hw.aq.arq.count, 32);

    // Sizes the length register cannot hold.
    EXPECT_EQ(_HwaPrivVfInitializeAdminQ(vf, 0), HWA_ADMIN_QUEUE_INIT_FAILED);
    EXPECT_EQ(_HwaPrivVfInitializeAdminQ(vf, 1024), HWA_ADMIN_QUEUE_INIT_FAILED);

    // Shut down, then set up again with the same size.
    EXPECT_EQ(_HwaPrivVfShutdownAdminQ(vf), HWA_SUCCESS);
    EXPECT_FALSE(Model().vfSendRing(1).enabled);
    EXPECT_FALSE(Model().vfReceiveRing(1).enabled);
    EXPECT_EQ(_HwaPrivVfShutdownAdminQ(vf), HWA_SUCCESS);
    EXPECT_EQ(_HwaPrivVfInitializeAdminQ(vf, 100), HWA_SUCCESS);
    EXPECT_TRUE(Model().vfSendRing(1).enabled);
}

TEST_F(QuilloVfs, MessagePaths) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(3, &vf), HWA_SUCCESS);
    u8 message[64] = {1, 2, 3};

    // Sending from the VF touches nothing.
    const size_t accesses = kestrup_test::TraceAccesses({}).size();
    const u64 before = NowUs();
    EXPECT_EQ(_HwaPrivSendMessageToPf(vf, message, sizeof(message)), HWA_SUCCESS);
    EXPECT_EQ(kestrup_test::TraceAccesses({}).size(), accesses);
    EXPECT_EQ(NowUs(), before);

    // Receiving at the VF gives up after ten polls 10 ms apart.
    u32 length = sizeof(message);
    const u64 start = NowUs();
    EXPECT_EQ(_HwaPrivReceiveMessageFromPf(vf, message, &length), HWA_NOT_IMPLEMENTED);
    EXPECT_GE(NowUs() - start, 100000u);
    EXPECT_LT(NowUs() - start, 110000u);

    // The PF side: the VF's message, its bytes copied up to the room given.
    const std::vector<u8> sent = {'v', 'f', '-', '3', '!'};
    Model().postVfMessage(3, 0x0042, sent);
    u8 got[64] = {};
    length = sizeof(got);
    ASSERT_EQ(_HwaPrivReceiveMessageFromVf(handle_, got, &length), HWA_SUCCESS);
    EXPECT_EQ(length, sent.size());
    EXPECT_EQ(std::vector<u8>(got, got + sent.size()), sent);

    Model().postVfMessage(3, 0x0042, sent);
    std::memset(got, 0xEE, sizeof(got));
    length = 2;
    ASSERT_EQ(_HwaPrivReceiveMessageFromVf(handle_, got, &length), HWA_SUCCESS);
    EXPECT_EQ(length, sent.size());
    EXPECT_EQ(got[1], 'f');
    EXPECT_EQ(got[2], 0xEE);

    // An event that is not a VF's message does not answer the call; nothing at all fails after 100 ms.
    Model().postEvent(hwasim::quillo::AqSet::Pf, 0x0703, {});
    length = sizeof(got);
    const u64 waited = NowUs();
    EXPECT_NE(_HwaPrivReceiveMessageFromVf(handle_, got, &length), HWA_SUCCESS);
    EXPECT_GE(NowUs() - waited, 100000u);
    EXPECT_EQ(_HwaPrivReceiveMessageFromVf(handle_, got, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(QuilloVfs, StubsAndAnInvalidCurrentQueue) {
    ASSERT_NO_FATAL_FAILURE(OpenPf(8));
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    ASSERT_EQ(Create(0, &vf, 0), HWA_SUCCESS);
    u8 buffer[8] = {};
    EXPECT_EQ(_HwaPrivSendMessageToVf(handle_, 0, buffer, sizeof(buffer)), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaPrivSlot7(vf), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaPrivSlot15(vf), HWA_NOT_IMPLEMENTED);

    Hw(vf)->CurrentQueue = 2; // outside the VF's one queue (1)
    u32 q = 0xFFFFFFFFu;
    EXPECT_EQ(_HwaPrivGetCurrentTxQueue(vf, &q), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_HwaPrivGetCurrentRxQueue(vf, &q), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(q, 0xFFFFFFFFu);
    EXPECT_TRUE(SaidAll({"_HwaQuilloVfGetCurrentTxQueue: current queue invalid. ",
                         "_HwaQuilloVfGetCurrentRxQueue: current queue invalid. "}));

    // A VF index beyond the PF's VF registers is refused before anything is made.
    HWA_VIRTUAL_ADAPTER* none = nullptr;
    EXPECT_EQ(Create(QUILLO_PF_VF_AQ_COUNT, &none), HWA_PARAMETER_INVALID);
    EXPECT_EQ(none, nullptr);
}

} // namespace
