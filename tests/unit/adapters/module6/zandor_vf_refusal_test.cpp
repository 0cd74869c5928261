// A VF's requests that its PF carries to the switch manager (its address, a multicast address, its mode,
// its port) with each switch-manager message refused in turn, never answered, or carried out and then
// refused, and with either function off the bus. A request is answered later: the VF's mailbox to its PF,
// the PF's handling and the PF's mailbox to the switch manager all run before it is judged.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "module6/shared/zandor_vf.h"
#include "refusal_sweep.h"
#include "zandor_refusal_rows.h"
#include "zandor_fixture.h"

namespace zandortest {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;

constexpr u8 kVfMac[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};

struct VfRequest {
    const char* name;
    std::function<s32(zandor_hw*)> prepare; // may be empty
    std::function<s32(zandor_hw*)> run;     // on the VF
    bool severalMessages;                   // the PF sends the switch manager more than one
    bool tellsReady = false;                // done when the PF tells the VF its port is ready
    bool switchesPort = false;              // the VF's port enable or disable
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
};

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

    // The switch manager's tables, what the PF keeps of the VF and whether the VF was told it is ready.
    std::string State() {
        char flags[64];
        std::snprintf(flags, sizeof(flags), "VF flags %02x, glort %04x, map %08x\n", record_->vf_flags,
                      record_->glort, Vf()->mac.dglort_map);
        return Model().switchManager()->describeTables() + flags;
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
    SweepRefusedRequest(sweep, way, r.name);
}

INSTANTIATE_TEST_SUITE_P(Requests, ZandorVfRefusalSweep,
                         testing::Combine(testing::ValuesIn(kRefusalWays), testing::ValuesIn(kRequests)),
                         WayAndRowName<VfRequest>);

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
// turn: each fails within the mailboxes' bound (the VF's request awaited, and the PF's own wait for the
// switch manager), none is reported done, and the PF's records of its VFs stay as they were, so that the
// VF's next request starts from what the switch manager last took.
TEST_F(ZandorVfRefusals, OffTheBusVfEnableAndDisableFailAndKeepTheRecords) {
    for (const VfRequest& r : kRequests) {
        if (!r.switchesPort) {
            continue;
        }
        SCOPED_TRACE(r.name);
        kestrup_test::RefusalSweep sweep = Sweep(r);
        sweep.kind.reset();
        sweep.state = [this] { return Records(); };
        sweep.offBusKeepsState = true;
        sweep.offBusBoundUs = 2 * kMailboxBoundUs;
        const std::size_t swept = kestrup_test::RunOffBusSweep(sweep);
        EXPECT_GT(swept, 0u);
        std::printf("%s: off the bus at each of %zu transactions\n", r.name, swept);
    }
}

} // namespace
} // namespace zandortest
