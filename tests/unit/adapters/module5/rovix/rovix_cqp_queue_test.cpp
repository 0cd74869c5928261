// The queue of CQP requests: run at once while the ring has room and nothing waits, queued otherwise in
// submission order, drained until the ring is full or a request fails; and the dispatcher's numbers.
#include <vector>

#include "module5/shared/rovix/rovix_cqp_cmds.h"
#include "module5/shared/rovix/rovix_cqp_queue.h"
#include "module5/shared/rovix/rovix_regs.h"
#include "rovix_fixture.h"

namespace rovixtest {
namespace {

class RovixCqpQueue : public RovixTest {
  protected:
    void SetUp() override {
        RovixTest::SetUp();
        StartDevice();
        ASSERT_EQ(initResult_, ROVIX_SUCCESS);
        MakeCqp(4); // three WQEs in flight at most
    }

    // An ARP-entry delete (command 4) that leaves its WQE unposted, told apart by its scratch value.
    static rovix_cqp_request ArpDelete(u64 scratch, u16 index = 1) {
        rovix_cqp_request r{};
        r.cmd = ROVIX_OP_DELETE_ARP_CACHE_ENTRY;
        r.post_sq = 0;
        r.in.del_arp_cache_entry.cqp = nullptr;
        r.in.del_arp_cache_entry.scratch = scratch;
        r.in.del_arp_cache_entry.arp_index = index;
        return r;
    }
    rovix_cqp_request Arp(u64 scratch, u16 index = 1) {
        rovix_cqp_request r = ArpDelete(scratch, index);
        r.in.del_arp_cache_entry.cqp = &cqp_;
        return r;
    }
    // The completions of every WQE handed out so far: the ring is empty again.
    void Complete() { cqp_.sq_ring.tail = cqp_.sq_ring.head; }
    std::vector<rovix_cqp_request*> Pending() {
        std::vector<rovix_cqp_request*> out;
        for (rovix_list_head* e = dev_->cqp_cmd_head.next; e != &dev_->cqp_cmd_head; e = e->next) {
            out.push_back(reinterpret_cast<rovix_cqp_request*>(e));
        }
        return out;
    }
    u32 Doorbell() { return Model().peek(ROVIX_PF_CQP_DOORBELL); }
};

TEST_F(RovixCqpQueue, RequestsKeepTheirOrderAndDrainingStopsOnAFullRing) {
    std::vector<rovix_cqp_request> r;
    for (u64 i = 0; i < 6; ++i) {
        r.push_back(Arp(100 + i));
    }
    for (u32 i = 0; i < 3; ++i) {
        ASSERT_EQ(rovix_process_cqp_cmd(dev_.get(), &r[i]), ROVIX_SUCCESS);
        EXPECT_EQ(scratch_[i], 100 + i) << "run at once";
    }
    ASSERT_TRUE(rovix_cqp_ring_full(&cqp_));
    EXPECT_EQ(rovix_process_cqp_cmd(dev_.get(), &r[3]), ROVIX_SUCCESS);
    // With a request waiting, the next one queues behind it even though the ring now has room.
    cqp_.sq_ring.tail = 1;
    EXPECT_EQ(rovix_process_cqp_cmd(dev_.get(), &r[4]), ROVIX_SUCCESS);
    EXPECT_EQ(rovix_process_cqp_cmd(dev_.get(), &r[5]), ROVIX_SUCCESS);
    EXPECT_EQ(Pending(), (std::vector<rovix_cqp_request*>{&r[3], &r[4], &r[5]}));
    EXPECT_EQ(dev_->cqp_cmd_stats[ROVIX_OP_DELETE_ARP_CACHE_ENTRY], 3u);

    // One slot free: the first waiting request runs, the rest stay.
    EXPECT_EQ(rovix_process_bh(dev_.get()), ROVIX_SUCCESS);
    EXPECT_EQ(scratch_[3], 103u);
    EXPECT_EQ(Pending(), (std::vector<rovix_cqp_request*>{&r[4], &r[5]}));
    EXPECT_EQ(r[3].list.next, nullptr) << "a request taken off the list keeps no links";

    Complete();
    EXPECT_EQ(rovix_process_bh(dev_.get()), ROVIX_SUCCESS);
    EXPECT_EQ(scratch_[0], 104u);
    EXPECT_EQ(scratch_[1], 105u);
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(dev_->cqp_cmd_stats[ROVIX_OP_DELETE_ARP_CACHE_ENTRY], 6u);
    EXPECT_EQ(rovix_process_bh(dev_.get()), ROVIX_SUCCESS) << "nothing to drain";
}

TEST_F(RovixCqpQueue, AFailedRequestStopsTheDrainAndIsNotQueuedAgain) {
    rovix_cqp_request fill[3] = {Arp(1), Arp(2), Arp(3)};
    for (rovix_cqp_request& f : fill) {
        ASSERT_EQ(rovix_process_cqp_cmd(dev_.get(), &f), ROVIX_SUCCESS);
    }
    rovix_cqp_request bad = Arp(4, ROVIX_MAX_ARP_INDEX + 1);
    rovix_cqp_request good = Arp(5);
    ASSERT_EQ(rovix_process_cqp_cmd(dev_.get(), &bad), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_process_cqp_cmd(dev_.get(), &good), ROVIX_SUCCESS);
    Complete();
    EXPECT_EQ(rovix_process_bh(dev_.get()), ROVIX_ERR_INVALID_ARP_INDEX);
    EXPECT_EQ(Pending(), (std::vector<rovix_cqp_request*>{&good}));
    EXPECT_EQ(rovix_process_bh(dev_.get()), ROVIX_SUCCESS);
    EXPECT_TRUE(Pending().empty());

    // Run at once, a failure is the caller's result.
    rovix_cqp_request now = Arp(6, ROVIX_MAX_ARP_INDEX + 1);
    EXPECT_EQ(rovix_process_cqp_cmd(dev_.get(), &now), ROVIX_ERR_INVALID_ARP_INDEX);
}

TEST_F(RovixCqpQueue, UnknownCommandNumbersAreRefusedUncounted) {
    for (u8 cmd : {u8{0}, u8{31}, u8{255}}) {
        rovix_cqp_request r = Arp(1);
        r.cmd = cmd;
        EXPECT_EQ(rovix_exec_cqp_cmd(dev_.get(), &r), ROVIX_ERR_UNKNOWN_CQP_COMMAND) << int(cmd);
        EXPECT_EQ(rovix_process_cqp_cmd(dev_.get(), &r), ROVIX_ERR_UNKNOWN_CQP_COMMAND) << int(cmd);
    }
    EXPECT_EQ(cqp_.sq_ring.head, 0u) << "no WQE taken";
    for (u64 count : dev_->cqp_cmd_stats) {
        EXPECT_EQ(count, 0u);
    }
    rovix_cqp_request r = Arp(1);
    EXPECT_EQ(rovix_process_cqp_cmd(nullptr, &r), ROVIX_ERR_BAD_PTR);
    dev_->cqp = nullptr;
    EXPECT_EQ(rovix_process_cqp_cmd(dev_.get(), &r), ROVIX_ERR_BAD_PTR);
    EXPECT_EQ(rovix_process_bh(dev_.get()), ROVIX_ERR_BAD_PTR);
}

// Commands 24 to 30 post their WQE whatever the request's post flag says; the others follow it.
TEST_F(RovixCqpQueue, TheAlwaysPostedCommandsRingTheDoorbell) {
    rovix_cqp_request arp = Arp(1);
    ASSERT_EQ(rovix_exec_cqp_cmd(dev_.get(), &arp), ROVIX_SUCCESS);
    EXPECT_EQ(Doorbell(), 0u) << "left for the caller to post";

    rovix_cqp_request pm{};
    pm.cmd = ROVIX_OP_MANAGE_HMC_PM_FUNC_TABLE;
    pm.in.manage_hmc_pm.cqp = &cqp_;
    pm.in.manage_hmc_pm.vf_index = 5;
    ASSERT_EQ(rovix_exec_cqp_cmd(dev_.get(), &pm), ROVIX_SUCCESS);
    EXPECT_EQ(Doorbell(), 2u);
    EXPECT_EQ(dev_->cqp_cmd_stats[ROVIX_OP_MANAGE_HMC_PM_FUNC_TABLE], 1u);

    Complete();
    rovix_dma_mem buffer = Dma(128, 4);
    rovix_cqp_request query{};
    query.cmd = ROVIX_OP_QUERY_FPM_VALUES;
    query.in.query_fpm_values.cqp = &cqp_;
    query.in.query_fpm_values.hmc_fn_id = 3;
    query.in.query_fpm_values.buffer = &buffer;
    ASSERT_EQ(rovix_exec_cqp_cmd(dev_.get(), &query), ROVIX_SUCCESS) << "posted, not waited for";
    EXPECT_EQ(Doorbell(), 3u);
}

} // namespace
} // namespace rovixtest
