// A VF's requests that its PF carries out (its address, a multicast address, its mode and its port through
// the switch manager; a VLAN in the PF's table) with each switch-manager message refused in turn, never
// answered, or carried out and then refused; with each PF/VF mailbox message of the request lost once or
// from then on; and with either function off the bus. A request is answered later: the VF's mailbox to its
// PF, the PF's handling and the PF's mailbox to the switch manager all run before it is judged. The PF's
// assignment of a VF's default address and VLAN likewise, with each of its transactions refused in turn.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module6/shared/zandor_vf.h"
#include "refusal_sweep.h"
#include "zandor_refusal_rows.h"
#include "zandor_fixture.h"

namespace zandortest {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;

constexpr u8 kVfMac[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};
constexpr u16 kVlan = 100;        // the VLAN the VF asks for
constexpr u16 kDefaultVlan = 30;  // the default VLAN the PF assigns

struct VfRequest {
    const char* name;
    std::function<s32(zandor_hw*)> prepare; // may be empty
    std::function<s32(zandor_hw*)> run;     // on the VF
    bool severalMessages;                   // the PF sends the switch manager more than one
    bool tellsReady = false;                // done when the PF tells the VF its port is ready
    bool switchesPort = false;              // the VF's port enable or disable
    bool toSwitchManager = true;            // the PF carries it out through the switch manager
};

void PrintTo(const VfRequest& r, std::ostream* out) {
    *out << r.name;
}

s32 ModeOne(zandor_hw* vf) {
    return vf->mac.ops.update_xcast_mode(vf, 0, 1);
}
s32 PortOff(zandor_hw* vf) {
    return vf->mac.ops.update_lport_state(vf, 0, 1, false);
}

const VfRequest kRequests[] = {
    {"Address",
     {},
     [](zandor_hw* vf) { return vf->mac.ops.update_uc_addr(vf, 0, kVfMac, 0, true, 0); },
     false},
    {"Multicast", ModeOne,
     [](zandor_hw* vf) { return vf->mac.ops.update_mc_addr(vf, 0, kMulticastMac, 0, true); }, false},
    {"Mode", {}, ModeOne, false},
    {"PortDisable", {}, PortOff, true, false, true},
    {"PortEnable", PortOff, [](zandor_hw* vf) { return vf->mac.ops.update_lport_state(vf, 0, 1, true); },
     false, true, true},
    {"Vlan", {}, [](zandor_hw* vf) { return vf->mac.ops.update_vlan(vf, kVlan, 0, true); }, false, false, false,
     false},
};

std::vector<VfRequest> SwitchManagerRequests() {
    std::vector<VfRequest> out;
    for (const VfRequest& r : kRequests) {
        if (r.toSwitchManager) {
            out.push_back(r);
        }
    }
    return out;
}

class ZandorVfRefusals : public ZandorTest {
  protected:
    zandor_hw* Pf() { return Hw(pf_); }
    zandor_hw* Vf() { return Hw(vf_); }
    zandor_mbx_info* Sm() { return &Pf()->mbx; }

    // One pass of each mailbox after the wait between passes: the VF's, the PF's side of it, the PF's
    // switch-manager mailbox.
    void Drive() {
        zandor_udelay(Sm()->udelay);
        (void)Vf()->mbx.ops.process(Vf(), &Vf()->mbx);
        if (record_->mbx.ops.process != nullptr) {
            (void)record_->mbx.ops.process(Pf(), &record_->mbx);
        }
        (void)Sm()->ops.process(Pf(), Sm());
    }
    bool Answered() {
        return Vf()->mbx.ops.tx_complete(&Vf()->mbx) && Vf()->mbx.tail_len == 0 &&
               record_->mbx.ops.tx_complete(&record_->mbx) && Sm()->ops.tx_complete(Sm()) &&
               Sm()->rx_messages - rxMark_ >= Sm()->tx_messages - txMark_;
    }

    // A PF with the switch-manager mailbox open and its logical-port map, and VF 0 with logical port 1,
    // its default address and its port enabled (the VF told it is ready).
    bool Ready() {
        Boot("mailbox_link = \"iov\"", "mailbox_link = \"iov\"");
        if (Open() != HWA_SUCCESS || OpenVf() != HWA_SUCCESS) {
            return false;
        }
        zandor_hw* hw = Pf();
        hw->iov.total_vfs = 64;
        record_ = std::make_unique<zandor_vf_info>();
        std::memset(record_.get(), 0, sizeof(*record_));
        record_->vsi = 1;
        std::memcpy(record_->mac, kVfMac, 6);
        if (Sm()->ops.connect(hw, Sm()) != ZANDOR_SUCCESS) {
            return false;
        }
        Settle();
        if (zandor_request_lport_map_pf(hw) != ZANDOR_SUCCESS ||
            hw->iov.ops.assign_resources(hw, 2, 2) != 0 ||
            zandor_pfvf_mbx_init(hw, &record_->mbx, zandor_iov_msg_data, 0) != ZANDOR_SUCCESS ||
            Vf()->mbx.ops.connect(Vf(), &Vf()->mbx) != ZANDOR_SUCCESS ||
            record_->mbx.ops.connect(hw, &record_->mbx) != ZANDOR_SUCCESS) {
            return false;
        }
        Settle();
        if (hw->iov.ops.set_lport(hw, record_.get(), 1, 0x7) != ZANDOR_SUCCESS ||
            hw->iov.ops.assign_default_mac_vlan(hw, record_.get()) != ZANDOR_SUCCESS ||
            Vf()->mac.ops.update_lport_state(Vf(), 0, 1, true) != ZANDOR_SUCCESS) {
            return false;
        }
        Settle();
        return Vf()->mbx.state == ZANDOR_STATE_OPEN && Vf()->mac.dglort_map == 0xFFFF0000u;
    }
    void Settle() {
        for (int i = 0; i < 8; i++) {
            Drive();
        }
    }

    HWA_STATUS Start(const std::function<s32(zandor_hw*)>& request) {
        Pf()->sm_error_status = 0;
        rxMark_ = Sm()->rx_messages;
        txMark_ = Sm()->tx_messages;
        parseErrors_ = record_->mbx.rx_parse_err;
        tablesBefore_ = Model().switchManager()->describeTables();
        return request(Vf()) == ZANDOR_SUCCESS ? HWA_SUCCESS : HWA_ADAPTER_INIT_FAILED;
    }

    // What the request came to: an enable, whether the VF was told its port is ready; the others, whether
    // the PF took the request and the switch manager refused none of its messages.
    kestrup_test::AsyncRequest Async(const VfRequest& r) {
        return {.drive = [this] { Drive(); },
                .answered = [this] { return Answered(); },
                .outcome =
                    [this, &r] {
                        const bool done = r.tellsReady ? Vf()->mac.dglort_map == 0xFFFF0000u
                                                       : record_->mbx.rx_parse_err == parseErrors_ &&
                                                             Pf()->sm_error_status == 0;
                        return done ? HWA_SUCCESS : HWA_ADAPTER_INIT_FAILED;
                    },
                .boundUs = kMailboxBoundUs};
    }

    // What the PF did for the VF: the switch manager's tables, the VF's VLAN table word that holds the VLAN
    // it asks for, and what the PF keeps of the VF.
    std::string PfSide() {
        char flags[96];
        std::snprintf(flags, sizeof(flags), "VF flags %02x, glort %04x, VLAN word %08x\n", record_->vf_flags,
                      record_->glort, zandor_read_reg(Pf(), ZANDOR_VLAN_TABLE_VSI(record_->vsi, kVlan / 32)));
        return Model().switchManager()->describeTables() + flags;
    }
    // That, and whether the VF was told its port is ready.
    std::string State() {
        char map[32];
        std::snprintf(map, sizeof(map), "map %08x\n", Vf()->mac.dglort_map);
        return PfSide() + map;
    }

    // What the PF keeps of its VFs: their count and pools, and the VF's flags and logical port.
    std::string Records() {
        const zandor_iov_info& iov = Pf()->iov;
        char text[96];
        std::snprintf(text, sizeof(text), "VFs %u of %u in %u pools, VF flags %02x, glort %04x",
                      unsigned{iov.num_vfs}, unsigned{iov.total_vfs}, unsigned{iov.num_pools},
                      unsigned{record_->vf_flags}, unsigned{record_->glort});
        return text;
    }

    kestrup_test::RefusalSweep Sweep(const VfRequest& r) {
        kestrup_test::RefusalSweep sweep = kestrup_test::SweepOnFreshBoard(
            [this] { return Ready(); },
            [this, &r] {
                const VfRequest prepare{"prepare", {}, r.prepare, false};
                return r.prepare ? kestrup_test::Settled(Start(r.prepare), Async(prepare)) : HWA_SUCCESS;
            },
            []() -> hwasim::common::Refusals& { return Model().refusals(); }, [this] { return State(); });
        sweep.run = [this, &r] { return Start(r.run); };
        sweep.async = Async(r);
        sweep.kind = Transaction::Mailbox;
        return sweep;
    }

    std::unique_ptr<zandor_vf_info> record_;
    u64 rxMark_ = 0;
    u64 txMark_ = 0;
    u64 parseErrors_ = 0;
    std::string tablesBefore_; // the switch manager's tables when the request started
};

using VfCase = std::tuple<RefusalWay, VfRequest>;
class ZandorVfRefusalSweep : public ZandorVfRefusals, public testing::WithParamInterface<VfCase> {};

TEST_P(ZandorVfRefusalSweep, EachForwardedMessageRefusedFailsAndTheRetryCompletes) {
    const RefusalWay& way = std::get<0>(GetParam());
    const VfRequest& r = std::get<1>(GetParam());
    kestrup_test::RefusalSweep sweep = Sweep(r);
    // The PF records what it asked for on the VF's behalf before the switch manager answers; the switch
    // manager's tables themselves move only as far as it took the request.
    sweep.mayProgress = [this, &way, &r](std::size_t, const auto&) {
        return way.how == Refusal::LandThenFail || r.severalMessages ||
               Model().switchManager()->describeTables() == tablesBefore_;
    };
    sweep.progressWhy = "the PF's record of the VF (or the switch manager, for what it took) moved on; the "
                        "retry asks the switch manager again and completes";
    // The switch manager's messages: the PF/VF mailbox's have their own sweep below.
    sweep.sample = [](std::size_t k, std::size_t, const std::vector<hwasim::common::LoggedTransaction>& clean) {
        return k > clean.size() || !IsPfVfMessage(clean[k - 1]);
    };
    SweepRefusedRequest(sweep, way, r.name);
}

INSTANTIATE_TEST_SUITE_P(Requests, ZandorVfRefusalSweep,
                         testing::Combine(testing::ValuesIn(kRefusalWays),
                                          testing::ValuesIn(SwitchManagerRequests())),
                         WayAndRowName<VfRequest>);

// How the PF/VF mailbox loses a message: once (refused, or taken and never passed on), or every one from
// then on until the request has failed.
struct LinkWay {
    const char* name;
    Refusal how;
    u64 count;
};

void PrintTo(const LinkWay& way, std::ostream* out) {
    *out << way.name;
}

constexpr LinkWay kLinkWays[] = {
    {"Refused", Refusal::Refuse, 1},
    {"NeverDone", Refusal::NeverComplete, 1},
    {"LostFromThenOn", Refusal::Refuse, 0},
};

using LinkCase = std::tuple<LinkWay, VfRequest>;
class ZandorVfMailboxSweep : public ZandorVfRefusals, public testing::WithParamInterface<LinkCase> {};

// Each PF/VF mailbox message of a request (the VF's request and the PF's acknowledgements and answers,
// both ways) lost in turn. A message lost once is sent again with the side's next header, and the request
// completes as the clean run does; lost from then on, the request fails within the mailboxes' bound, with
// nothing done or with the PF having done all of it (its answer lost: the PF's side as the clean run left
// it), and the retry completes.
TEST_P(ZandorVfMailboxSweep, EachMailboxMessageLostFailsCleanlyOrCompletes) {
    const LinkWay& way = std::get<0>(GetParam());
    const VfRequest& r = std::get<1>(GetParam());
    kestrup_test::RefusalSweep sweep = Sweep(r);
    sweep.opcode = ZANDOR_MSG_DATA;
    sweep.how = way.how;
    sweep.count = way.count;
    sweep.boundUs = 2 * kMailboxBoundUs;

    ASSERT_TRUE(sweep.boot());
    const std::string pfBefore = PfSide();
    ASSERT_EQ(kestrup_test::Settled(sweep.run(), sweep.async), HWA_SUCCESS);
    const std::string cleanPfSide = PfSide();
    // A VF that asks for its port to go down stops taking it for ready at once (it must not send on a
    // port it is taking down, and no answer tells it when the port is down): that mark alone may outlast
    // a disable that never reached the PF.
    const bool disables = r.switchesPort && !r.tellsReady;
    sweep.mayProgress = [this, cleanPfSide, pfBefore, disables](std::size_t, const auto&) {
        return PfSide() == cleanPfSide ||
               (disables && PfSide() == pfBefore && Vf()->mac.dglort_map == ZANDOR_DGLORTMAP_NONE);
    };
    sweep.progressWhy = "the PF carried the request out and its answer was lost, or the VF took its port for "
                        "down when it asked; the retry completes";

    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    if (way.count == 0) {
        EXPECT_EQ(result.absorbed, 0u) << "a request whose messages were lost was reported done";
    }
    std::printf("%s %s: %zu mailbox messages, %zu failed\n", way.name, r.name, result.transactions,
                result.failed);
}

INSTANTIATE_TEST_SUITE_P(Requests, ZandorVfMailboxSweep,
                         testing::Combine(testing::ValuesIn(kLinkWays), testing::ValuesIn(kRequests)),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The PF leaves the bus at each switch-manager message of a request in turn, and the VF leaves it before
// it asks: every request fails within the mailboxes' bound.
TEST_F(ZandorVfRefusals, OffTheBusEachRequestFails) {
    for (const VfRequest& r : kRequests) {
        SCOPED_TRACE(r.name);
        kestrup_test::RefusalSweep sweep = Sweep(r);
        EXPECT_GT(kestrup_test::RunOffBusSweep(sweep), 0u);

        ASSERT_TRUE(sweep.boot());
        kestrup_test::SilenceFunction(kVfBdf.bus, kVfBdf.device, kVfBdf.function);
        const u64 start = kestrup_test::VirtualNowUs();
        EXPECT_NE(kestrup_test::Settled(Start(r.run), Async(r)), HWA_SUCCESS);
        EXPECT_LT(kestrup_test::VirtualNowUs() - start, 2 * kMailboxBoundUs);
    }
}

// The VF's port enabled and disabled with the PF leaving the bus at each of the request's transactions in
// turn until the switch manager has answered: each fails within the mailboxes' bound (the VF's request
// awaited, and the PF's own wait for the switch manager), none is reported done, and the PF's records of
// its VFs stay as they were, so that the VF's next request starts from what the switch manager last took.
// (Gone only when it answers the VF, the PF's records hold what the switch manager took, as they must; the
// request fails all the same, as the sweep above shows.)
TEST_F(ZandorVfRefusals, OffTheBusVfEnableAndDisableFailAndKeepTheRecords) {
    for (const VfRequest& r : kRequests) {
        if (!r.switchesPort) {
            continue;
        }
        SCOPED_TRACE(r.name);
        kestrup_test::RefusalSweep sweep = Sweep(r);
        sweep.kind.reset();
        sweep.sample = [](std::size_t k, std::size_t,
                          const std::vector<hwasim::common::LoggedTransaction>& clean) {
            std::size_t lastToSwitchManager = 0;
            for (std::size_t i = 0; i < clean.size(); i++) {
                if (clean[i].kind == Transaction::Mailbox && !IsPfVfMessage(clean[i])) {
                    lastToSwitchManager = i + 1;
                }
            }
            return k <= lastToSwitchManager;
        };
        sweep.state = [this] { return Records(); };
        sweep.offBusKeepsState = true;
        sweep.offBusBoundUs = 2 * kMailboxBoundUs;
        const std::size_t swept = kestrup_test::RunOffBusSweep(sweep);
        EXPECT_GT(swept, 0u);
        std::printf("%s: off the bus at each of %zu transactions\n", r.name, swept);
    }
}


// The PF assigns the VF a new default VLAN (with its address): it takes the VF's first queue away, waits for
// it to stop, tells the VF and writes the queues' words. Each of its transactions (the queue's stop polls,
// the message to the VF and the VF's acknowledgement) refused in turn: the assignment completes, or fails
// with the VF's queues and what the VF was told as they were, and the retry completes.
class ZandorDefaultVlanSweep : public ZandorVfRefusals, public testing::WithParamInterface<RefusalWay> {
  protected:
    // The PF's words of the VF's queues and what the VF was told.
    std::string Assigned() {
        zandor_hw* hw = Pf();
        const u32 first = zandor_vf_queue_index(hw, record_->vf_idx);
        const u32 last = first + zandor_queues_per_pool(hw) - 1;
        const u32 entry = record_->vf_idx * zandor_vf_queue_map_stride(hw);
        const u8* mac = Vf()->mac.perm_addr;
        char text[256];
        std::snprintf(text, sizeof(text),
                      "queue %u settings %08x, queue %u settings %08x, address %08x %08x, ring %08x, map %08x\n"
                      "VF address %02x%02x%02x%02x%02x%02x, default VLAN %u, override %d\n",
                      first, zandor_read_reg(hw, ZANDOR_TXQ(first, ZANDOR_TXQCTL)), last,
                      zandor_read_reg(hw, ZANDOR_TXQ(last, ZANDOR_TXQCTL)),
                      zandor_read_reg(hw, ZANDOR_TXQ(first, ZANDOR_TX_MAC_LOW)),
                      zandor_read_reg(hw, ZANDOR_TXQ(first, ZANDOR_TX_MAC_HIGH)),
                      zandor_read_reg(hw, ZANDOR_TXQ(first, ZANDOR_TX_RING_LEN)),
                      zandor_read_reg(hw, ZANDOR_TQMAP(entry)), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                      unsigned{Vf()->mac.default_vid}, Vf()->mac.vlan_override ? 1 : 0);
        return text;
    }

    kestrup_test::RefusalSweep AssignSweep() {
        kestrup_test::RefusalSweep sweep = kestrup_test::SweepOnFreshBoard(
            [this] { return Ready(); }, {}, []() -> hwasim::common::Refusals& { return Model().refusals(); },
            [this] { return Assigned(); });
        sweep.run = [this] {
            record_->sw_vid = kDefaultVlan;
            return Pf()->iov.ops.assign_default_mac_vlan(Pf(), record_.get()) == ZANDOR_SUCCESS
                       ? HWA_SUCCESS
                       : HWA_ADAPTER_INIT_FAILED;
        };
        sweep.async = kestrup_test::AsyncRequest{
            .drive = [this] { Drive(); },
            .answered =
                [this] {
                    return record_->mbx.ops.tx_complete(&record_->mbx) && record_->mbx.tail_len == 0 &&
                           Vf()->mbx.tail_len == 0;
                },
            .outcome = [this] { return Vf()->mac.default_vid == kDefaultVlan ? HWA_SUCCESS : HWA_TIMEOUT_ERROR; },
            .boundUs = kMailboxBoundUs};
        return sweep;
    }
};

TEST_P(ZandorDefaultVlanSweep, EachTransactionRefusedFailsCleanlyOrCompletes) {
    kestrup_test::RefusalSweep sweep = AssignSweep();
    sweep.how = GetParam().how;
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s: %zu transactions, %zu failed\n", GetParam().name, result.transactions, result.failed);
}

INSTANTIATE_TEST_SUITE_P(Ways, ZandorDefaultVlanSweep, testing::ValuesIn(kRefusalWays),
                         [](const testing::TestParamInfo<RefusalWay>& info) { return std::string(info.param.name); });

// The PF gone at each of the assignment's transactions in turn: it fails within the mailboxes' bound.
TEST_F(ZandorDefaultVlanSweep, OffTheBusEachTransactionFails) {
    kestrup_test::RefusalSweep sweep = AssignSweep();
    sweep.offBusBoundUs = 2 * kMailboxBoundUs;
    EXPECT_GT(kestrup_test::RunOffBusSweep(sweep), 0u);
}

} // namespace
} // namespace zandortest
