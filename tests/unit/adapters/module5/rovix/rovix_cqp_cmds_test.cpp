// The miscellaneous CQP commands against the model's engine: each WQE as exact bytes, what the engine made
// of it, the argument checks that leave the ring alone, and the waits.
#include <functional>

#include "rovix_hmc_fixture.h"

namespace rovixtest {
namespace {

const u8 kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr u64 kMacQword = 0x001122334455ull;
constexpr u64 kValid = 1ull << 63;

u64 Op(u8 opcode) {
    return (u64)opcode << 32;
}

class RovixCqpCommands : public RovixHmcTest {
  protected:
    // Builds and posts one command, waits for it by the tail and gives back the WQE as the ring holds it.
    std::vector<u64> Run(const std::function<rovix_status_code(u8 post)>& build) {
        const u32 slot = cqp_.sq_ring.head;
        const u32 tail = TailNow();
        EXPECT_EQ(build(1), ROVIX_SUCCESS);
        EXPECT_EQ(WaitTail(tail), ROVIX_SUCCESS);
        return Wqe(slot);
    }
};

TEST_F(RovixCqpCommands, WqesAreBuiltAsTheEngineReadsThem) {
    StartHmc();
    rovix_sc_cqp* cqp = &cqp_;
    dev_->qs_handle = 0x2A5;
    struct Case {
        const char* name;
        std::function<rovix_status_code(u8)> build;
        std::vector<u64> wqe; // qwords 0-7, the valid bit left out of the header
    };
    rovix_add_arp_cache_entry_info arp{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, ~0ull, 4095, 1};
    rovix_apbvt_info apbvt{0x1F90, 1}, apbvt_del{0x1F90, 0};
    rovix_local_mac_ipaddr_entry_info local{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0};
    rovix_push_page_info push{1023, 0xBEEF, 1};
    rovix_sc_qp qp{};
    qp.qp_uk.qp_id = 0x3FFFF;
    qp.qs_handle = 0x7FF; // one bit above the handle's ten
    rovix_qhash_table_info v4{};
    v4.entry_type = 2;
    v4.manage = 1;
    v4.vlan_valid = 1;
    v4.ipv4_valid = 1;
    std::copy(kMac, kMac + 6, v4.mac_addr);
    v4.vlan_id = 0xABC;
    v4.qp_num = 0x3FFFF;
    v4.dest_ip[0] = 0xC0A80001;
    v4.src_ip[0] = 0xC0A80002;
    v4.dest_port = 0x1234;
    v4.src_port = 0x5678;
    rovix_qhash_table_info v6 = v4;
    v6.ipv4_valid = 0;
    v6.vlan_valid = 0;
    v6.manage = 0; // no source
    v6.dest_ip[0] = 1, v6.dest_ip[1] = 2, v6.dest_ip[2] = 3, v6.dest_ip[3] = 4;
    const Case cases[] = {
        {"add ARP",
         [&](u8 post) { return rovix_sc_add_arp_cache_entry(cqp, &arp, 0, post); },
         {0, ~0ull, kMacQword, Op(0x0F) | 4095 | 1ull << 42 | 1ull << 43, 0, 0, 0, 0}},
        {"query ARP",
         [&](u8 post) { return rovix_sc_query_arp_cache_entry(cqp, 0, 4095, post); },
         {0, 0, 0, Op(0x0F) | 4095 | 1ull << 44, 0, 0, 0, 0}},
        {"delete ARP",
         [&](u8 post) { return rovix_sc_delete_arp_cache_entry(cqp, 0, 4095, post); },
         {0, 0, 0, Op(0x0F) | 4095, 0, 0, 0, 0}},
        {"add APBVT",
         [&](u8 post) { return rovix_sc_manage_apbvt_entry(cqp, &apbvt, 0, post); },
         {0, 0, 0x1F90, Op(0x23) | 1ull << 62, 0, 0, 0, 0}},
        {"delete APBVT",
         [&](u8 post) { return rovix_sc_manage_apbvt_entry(cqp, &apbvt_del, 0, post); },
         {0, 0, 0x1F90, Op(0x23), 0, 0, 0, 0}},
        {"allocate local MAC",
         [&](u8 post) { return rovix_sc_alloc_local_mac_ipaddr_entry(cqp, 0, post); },
         {0, 0, 0, Op(0x14), 0, 0, 0, 0}},
        {"add local MAC",
         [&](u8 post) { return rovix_sc_add_local_mac_ipaddr_entry(cqp, &local, 0, post); },
         {0, 0, 0, Op(0x0E), kMacQword, 0, 0, 0}},
        {"delete local MAC",
         [&](u8 post) { return rovix_sc_delete_local_ipaddr_entry(cqp, 0, 0, 1, post); },
         {0, 0, 0, Op(0x0E) | 1ull << 61 | 1ull << 62, 0, 0, 0, 0}},
        {"push page",
         [&](u8 post) { return rovix_sc_manage_push_page(cqp, &push, 0, post); },
         {0, 0, 0xBEEF, Op(0x11) | 1023 | 1ull << 62, 0, 0, 0, 0}},
        {"PM function table",
         [&](u8 post) { return rovix_sc_manage_hmc_pm_func_table(cqp, 0, 126, 1, post); },
         {0, 0, 0, Op(0x15) | 126 | 1ull << 62, 0, 0, 0, 0}},
        {"NOP", [&](u8 post) { return rovix_sc_cqp_nop(cqp, 0, post); }, {0, 0, 0, Op(0x24), 0, 0, 0, 0}},
        {"quad hash IPv4 with source",
         [&](u8 post) { return rovix_sc_manage_qhash_table_entry(cqp, &v4, 0, post); },
         {kMacQword, 0x1234 | 0x5678ull << 16 | 0x3FFFFull << 32, 0x2A5 | 0xABCull << 32,
          Op(0x25) | 1ull << 42 | 1ull << 59 | 1ull << 60 | 2ull << 61, 0xC0A80002, 0, 0xC0A80001, 0}},
        {"quad hash IPv6 without source",
         [&](u8 post) { return rovix_sc_manage_qhash_table_entry(cqp, &v6, 0, post); },
         {kMacQword, 0x1234 | 0x3FFFFull << 32, 0x2A5, Op(0x25) | 2ull << 61, 0, 0, 3ull << 32 | 4,
          1ull << 32 | 2}},
        {"suspend QP",
         [&](u8) { return rovix_sc_suspend_qp(cqp, &qp, 0); },
         {0, 0, 0, Op(0x29) | 0x3FFFF, 0, 0, 0, 0}},
        {"resume QP",
         [&](u8) { return rovix_sc_resume_qp(cqp, &qp, 0); },
         {0, 0, 0x3FF, Op(0x2A) | 0x3FFFF, 0, 0, 0, 0}},
        {"resource profile",
         [&](u8 post) { return rovix_sc_set_hmc_resource_profile(cqp, 0, 0x5, 0x2A, post, 1); },
         {0, 0, 0x5 | 0x2Aull << 32, Op(0x2D), 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<u64> wqe = Run(c.build);
        EXPECT_EQ(wqe[3] & ~kValid, c.wqe[3]) << c.name;
        wqe[3] &= ~kValid;
        EXPECT_EQ(wqe, c.wqe) << c.name;
    }
    // What the engine made of them: the ARP entry came and went, the local MAC entry 0 was allocated,
    // filled and freed, the port was added and removed.
    EXPECT_TRUE(Part().arpCache().empty());
    EXPECT_TRUE(Part().localMacs().empty());
    EXPECT_TRUE(Part().apbvt().empty());
    EXPECT_EQ(EngineCommands(0x0F).size(), 3u);
}

TEST_F(RovixCqpCommands, EngineKeepsWhatTheTableCommandsSay) {
    StartHmc();
    rovix_add_arp_cache_entry_info arp{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 7, 12, 0};
    u32 tail = TailNow();
    ASSERT_EQ(rovix_sc_add_arp_cache_entry(&cqp_, &arp, 0, 1), ROVIX_SUCCESS);
    ASSERT_EQ(WaitTail(tail), ROVIX_SUCCESS);
    ASSERT_EQ(Part().arpCache().count(12), 1u);
    EXPECT_EQ(Part().arpCache().at(12).mac, (std::array<u8, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(Part().arpCache().at(12).context, 7u);

    // The allocated index comes back in the completion's return value; the second allocation gets 1.
    for (u32 expected : {0u, 1u}) {
        tail = TailNow();
        ASSERT_EQ(rovix_sc_alloc_local_mac_ipaddr_entry(&cqp_, 0, 1), ROVIX_SUCCESS);
        ASSERT_EQ(WaitTail(tail), ROVIX_SUCCESS);
        EXPECT_TRUE(Part().localMacs().count(expected));
    }
    rovix_local_mac_ipaddr_entry_info local{{0x02, 0, 0, 0, 0, 0x09}, 1};
    tail = TailNow();
    ASSERT_EQ(rovix_sc_add_local_mac_ipaddr_entry(&cqp_, &local, 0, 1), ROVIX_SUCCESS);
    ASSERT_EQ(WaitTail(tail), ROVIX_SUCCESS);
    ASSERT_TRUE(Part().localMacs().at(1).has_value());
    EXPECT_EQ(*Part().localMacs().at(1), (std::array<u8, 6>{0x02, 0, 0, 0, 0, 0x09}));

    // A delete of an entry the engine does not hold fails in the engine and reaches the caller.
    tail = TailNow();
    ASSERT_EQ(rovix_sc_delete_arp_cache_entry(&cqp_, 0, 13, 1), ROVIX_SUCCESS);
    EXPECT_EQ(WaitTail(tail), ROVIX_ERR_CQP_COMPL_ERROR);
}

TEST_F(RovixCqpCommands, RefusedArgumentsLeaveTheRingAlone) {
    StartHmc();
    rovix_add_arp_cache_entry_info arp{{}, 0, 4096, 0};
    rovix_push_page_info push{1024, 0, 0};
    rovix_local_mac_ipaddr_entry_info local{{}, 64};
    struct Case {
        const char* name;
        std::function<rovix_status_code()> build;
        rovix_status_code expected;
    } const cases[] = {
        {"add ARP 4096", [&] { return rovix_sc_add_arp_cache_entry(&cqp_, &arp, 0, 1); },
         ROVIX_ERR_INVALID_ARP_INDEX},
        {"delete ARP 4096", [&] { return rovix_sc_delete_arp_cache_entry(&cqp_, 0, 4096, 1); },
         ROVIX_ERR_INVALID_ARP_INDEX},
        {"query ARP 4096", [&] { return rovix_sc_query_arp_cache_entry(&cqp_, 0, 4096, 1); },
         ROVIX_ERR_INVALID_ARP_INDEX},
        // The header keeps 10 bits of the index: page 1024 would be page 0.
        {"push page 1024", [&] { return rovix_sc_manage_push_page(&cqp_, &push, 0, 1); },
         ROVIX_ERR_INVALID_PUSH_PAGE_INDEX},
        {"PM function 127", [&] { return rovix_sc_manage_hmc_pm_func_table(&cqp_, 0, 127, 0, 1); },
         ROVIX_ERR_INVALID_PM_FUNC_INDEX},
        // Likewise 6 bits of a local MAC index (which the engine's allocate answer gives).
        {"add local MAC 64", [&] { return rovix_sc_add_local_mac_ipaddr_entry(&cqp_, &local, 0, 1); },
         ROVIX_ERR_PARAM},
        {"delete local MAC 64", [&] { return rovix_sc_delete_local_ipaddr_entry(&cqp_, 0, 64, 0, 1); },
         ROVIX_ERR_PARAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.build(), c.expected) << c.name;
        EXPECT_EQ(cqp_.sq_ring.head, 0u) << c.name;
    }
    EXPECT_TRUE(Engine().commands().empty());

    // Three WQEs may wait unposted on a ring of four; the fourth request finds it full.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rovix_sc_cqp_nop(&cqp_, 0, 0), ROVIX_SUCCESS);
    }
    EXPECT_EQ(rovix_sc_cqp_nop(&cqp_, 0, 0), ROVIX_ERR_RING_FULL);
    EXPECT_EQ(rovix_sc_commit_fpm_values(&cqp_, 0, 0, &commit_, 1, 1), ROVIX_ERR_RING_FULL);
}

TEST_F(RovixCqpCommands, FpmCommandsWaitAsAsked) {
    StartHmc();
    // Wait type 3 posts and returns at once: the engine has not answered yet.
    rovix_set_64bit_val(query_.va, 0, 0);
    const u32 tail = TailNow();
    ASSERT_EQ(rovix_sc_query_fpm_values(&cqp_, 0, 0, &query_, 1, 3), ROVIX_SUCCESS);
    const std::vector<u64> wqe = Wqe(0);
    EXPECT_EQ(wqe[2], 0u);
    EXPECT_EQ(wqe[4], query_.pa);
    EXPECT_EQ(wqe[3], kValid | Op(0x20));
    EXPECT_EQ(Qword(query_.va, 0), 0u) << "answered before the engine's latency";
    ASSERT_EQ(WaitTail(tail), ROVIX_SUCCESS);
    EXPECT_EQ(Qword(query_.va, 0) >> 32, 12u) << "the profile's SD count";

    // Not posted: built, the tail read, nothing waited for.
    const u32 head = cqp_.sq_ring.head;
    ASSERT_EQ(rovix_sc_static_hmc_pages_allocated(&cqp_, 0, 0x3F, 0, 1), ROVIX_SUCCESS);
    EXPECT_EQ(Wqe(head)[2], 0x3Fu);
    EXPECT_EQ(Wqe(head)[3] & ~kValid, Op(0x2B));
}

// Once the CCQ exists the waiting commands can wait there, each for a completion of its own opcode.
TEST_F(RovixCqpCommands, CommandsWaitThroughTheCcq) {
    StartHmc();
    MakeCcq(4);
    struct Case {
        const char* name;
        std::function<rovix_status_code()> run;
    } const cases[] = {
        {"query FPM",
         [&] { return rovix_sc_query_fpm_values(&cqp_, 0, Fn(), &query_, 1, ROVIX_CQP_WAIT_POLL_CQ); }},
        {"commit FPM",
         [&] { return rovix_sc_commit_fpm_values(&cqp_, 0, Fn(), &commit_, 1, ROVIX_CQP_WAIT_POLL_CQ); }},
        {"static pages", [&] { return rovix_sc_static_hmc_pages_allocated(&cqp_, 0, Fn(), 1, 0); }},
        {"resource profile", [&] { return rovix_sc_set_hmc_resource_profile(&cqp_, 0, 1, 0, 1, 0); }},
        {"PM function table",
         [&] {
             rovix_status_code ret = rovix_sc_manage_hmc_pm_func_table(&cqp_, 0, 5, 0, 1);
             return ret != ROVIX_SUCCESS ? ret : rovix_sc_manage_hmc_pm_func_table_done(&cqp_);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), ROVIX_SUCCESS) << c.name;
    }
    EXPECT_EQ(Qword(query_.va, 0) >> 32, 12u) << "the query answered";
    EXPECT_NE(Part().committed(Fn()), nullptr);
    EXPECT_EQ(Part().staticPagesReports(), 1u);
    EXPECT_EQ(cqp_.sq_ring.tail, cqp_.sq_ring.head) << "every completion taken";
}

TEST_F(RovixCqpCommands, CqpErrorStopsBeforePosting) {
    StartHmc("pe_fail_opcode = 0x24");
    u32 tail = TailNow();
    ASSERT_EQ(rovix_sc_cqp_nop(&cqp_, 0, 1), ROVIX_SUCCESS);
    EXPECT_EQ(WaitTail(tail), ROVIX_ERR_CQP_COMPL_ERROR);
    const size_t taken = Engine().commands().size();
    const u32 head = cqp_.sq_ring.head;
    // The tail register's error bit is up: the FPM and static-pages commands build but do not post.
    EXPECT_EQ(rovix_sc_commit_fpm_values(&cqp_, 0, 0, &commit_, 1, 1), ROVIX_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(rovix_sc_static_hmc_pages_allocated(&cqp_, 0, Fn(), 1, 1), ROVIX_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(cqp_.sq_ring.head, (head + 2) % kRingSize);
    EXPECT_EQ(Engine().commands().size(), taken);
}

} // namespace
} // namespace rovixtest
