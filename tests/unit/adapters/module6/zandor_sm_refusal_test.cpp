// The PF's requests to the switch manager (forwarding entries, multicast and promiscuous modes, port
// states) with each message refused in turn, never answered, carried out and then refused, and with the
// function leaving the bus at each one. A request is answered later, through the mailbox: each call is
// judged once the family's own mailbox processing has brought its answers in, or its wait bound passed.
#include <cstdio>
#include <functional>
#include <string>

#include "refusal_sweep.h"
#include "zandor_refusal_rows.h"
#include "zandor_fixture.h"

namespace zandortest {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;

constexpr u8 kUnicast[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

struct SmOperation {
    const char* name;
    std::function<s32(zandor_hw*)> prepare; // may be empty
    std::function<s32(zandor_hw*)> run;
    bool severalMessages = false; // sends the switch manager more than one
    bool asksForTheMap = false;   // the logical-port map request: run before the map is known, judged by it
};

void PrintTo(const SmOperation& op, std::ostream* out) {
    *out << op.name;
}

s32 AddUnicast(zandor_hw* hw) {
    return zandor_update_uc_addr_pf(hw, 0x1001, kUnicast, 5, true, 0x3);
}
s32 EnablePorts(zandor_hw* hw) {
    return zandor_update_lport_state_pf(hw, 0x1004, 2, true);
}

const SmOperation kSmOperations[] = {
    {"UnicastAdd", {}, AddUnicast},
    {"UnicastRemove", AddUnicast,
     [](zandor_hw* hw) { return zandor_update_uc_addr_pf(hw, 0x1001, kUnicast, 5, false, 0); }},
    {"MulticastAdd",
     {},
     [](zandor_hw* hw) { return zandor_update_mc_addr_pf(hw, 0x1002, kMulticastMac, 9, true); }},
    {"Promiscuous", {}, [](zandor_hw* hw) { return zandor_update_xcast_mode_pf(hw, 0x1003, 3); }},
    {"PortEnable", {}, EnablePorts},
    // Two messages: the ports' mode first, then their state.
    {"PortDisable", EnablePorts,
     [](zandor_hw* hw) { return zandor_update_lport_state_pf(hw, 0x1004, 2, false); }, true},
    {"LportMap", {}, zandor_request_lport_map_pf, false, true},
};

HWA_STATUS FromFamily(s32 status) {
    return status == ZANDOR_SUCCESS ? HWA_SUCCESS : HWA_ADAPTER_INIT_FAILED;
}

class ZandorSmRefusals : public ZandorTest {
  protected:
    zandor_hw* Pf() { return Hw(pf_); }
    zandor_mbx_info* Mbx() { return &Pf()->mbx; }

    // The mailbox's own processing, as its callers drive it: one pass after the wait between passes.
    void Drive() {
        zandor_udelay(Mbx()->udelay);
        (void)Mbx()->ops.process(Pf(), Mbx());
    }
    // What was sent went out and every request has its answer (each of these requests gets one).
    bool Answered() {
        return Mbx()->ops.tx_complete(Mbx()) && Mbx()->rx_messages - rxMark_ >= Mbx()->tx_messages - txMark_;
    }

    // A fresh PF whose switch-manager mailbox is open and (with `map`) whose logical-port map is known.
    bool Connected(bool map = true) {
        Boot();
        if (Open() != HWA_SUCCESS || Mbx()->ops.connect(Pf(), Mbx()) != ZANDOR_SUCCESS) {
            return false;
        }
        for (int i = 0; i < 4; i++) {
            Drive();
        }
        if (!map) {
            return Mbx()->state == ZANDOR_STATE_OPEN;
        }
        if (zandor_request_lport_map_pf(Pf()) != ZANDOR_SUCCESS) {
            return false;
        }
        for (int i = 0; i < 4; i++) {
            Drive();
        }
        return Mbx()->state == ZANDOR_STATE_OPEN &&
               Pf()->mac.dglort_map == hwasim::zandor::SwitchManager::kLportMap;
    }

    // Starts a request: the marks its answers are counted from, and no refusal left from before.
    HWA_STATUS Start(const std::function<s32(zandor_hw*)>& request) {
        Pf()->sm_error_status = 0;
        rxMark_ = Mbx()->rx_messages;
        txMark_ = Mbx()->tx_messages;
        return FromFamily(request(Pf()));
    }

    kestrup_test::RefusalSweep Sweep(const SmOperation& op) {
        kestrup_test::RefusalSweep sweep = kestrup_test::SweepOnFreshBoard(
            [this, &op] { return Connected(!op.asksForTheMap); },
            [this, &op] {
                if (!op.prepare) {
                    return HWA_SUCCESS;
                }
                return kestrup_test::Settled(Start(op.prepare), Async());
            },
            []() -> hwasim::common::Refusals& { return Model().refusals(); }, [this] { return State(); });
        sweep.run = [this, &op] { return Start(op.run); };
        sweep.async = Async(&op);
        sweep.kind = Transaction::Mailbox;
        return sweep;
    }

    // What a request came to: the map request, whether the PF has the map; the others, whether the switch
    // manager refused none of their messages.
    kestrup_test::AsyncRequest Async(const SmOperation* op = nullptr) {
        const bool map = op != nullptr && op->asksForTheMap;
        return {.drive = [this] { Drive(); },
                .answered = [this] { return Answered(); },
                .outcome =
                    [this, map] {
                        const bool done =
                            map ? Pf()->mac.dglort_map == hwasim::zandor::SwitchManager::kLportMap
                                : Pf()->sm_error_status == 0;
                        return done ? HWA_SUCCESS : HWA_ADAPTER_INIT_FAILED;
                    },
                .boundUs = kMailboxBoundUs};
    }

    // The switch manager's tables and the logical-port map the PF holds.
    std::string State() {
        char map[24];
        std::snprintf(map, sizeof(map), "map %08x\n", Pf()->mac.dglort_map);
        return Model().switchManager()->describeTables() + map;
    }

    u64 rxMark_ = 0;
    u64 txMark_ = 0;
};

// What the sweeps compare: the switch manager's tables follow the requests it took, and only those.
TEST_F(ZandorSmRefusals, TheSwitchManagerKeepsWhatItsRequestsSetUp) {
    ASSERT_TRUE(Connected());
    for (const SmOperation& op : kSmOperations) {
        ASSERT_EQ(kestrup_test::Settled(Start(op.run), Async(&op)), HWA_SUCCESS) << op.name;
    }
    EXPECT_EQ(Model().switchManager()->describeTables(), "forward 01005e000001 vlan 9 glort 1002 flags 00\n"
                                                         "mode glort 1003 3\n"
                                                         "mode glort 1004 3\n"
                                                         "port 1004 disabled\n"
                                                         "port 1005 disabled\n");

    hwasim::common::RefusalRule rule;
    rule.kind = Transaction::Mailbox;
    Model().refusals().arm(rule);
    EXPECT_NE(kestrup_test::Settled(Start(AddUnicast), Async()), HWA_SUCCESS);
    EXPECT_EQ(Model().switchManager()->describeTables().find("forward 021122334455"), std::string::npos);
    rule.how = Refusal::LandThenFail;
    Model().refusals().arm(rule);
    EXPECT_NE(kestrup_test::Settled(Start(AddUnicast), Async()), HWA_SUCCESS);
    EXPECT_NE(
        Model().switchManager()->describeTables().find("forward 021122334455 vlan 5 glort 1001 flags 03"),
        std::string::npos);
}

using SmCase = std::tuple<RefusalWay, SmOperation>;
class ZandorSmRefusalSweep : public ZandorSmRefusals, public testing::WithParamInterface<SmCase> {};

// Refused or never answered, a request leaves the switch manager's tables as they were; carried out and
// then refused, or with a later message of the operation taken after an earlier one was not, the tables
// have moved on and the retry completes them. Either way the call is judged a failure, never a success.
TEST_P(ZandorSmRefusalSweep, EachMessageRefusedFailsAndTheRetryCompletes) {
    const RefusalWay& way = std::get<0>(GetParam());
    const SmOperation& op = std::get<1>(GetParam());
    kestrup_test::RefusalSweep sweep = Sweep(op);
    sweep.mayProgress = [&way, &op](std::size_t, const auto&) {
        return way.how == Refusal::LandThenFail || op.severalMessages;
    };
    sweep.progressWhy = "the switch manager took part of the operation; the retry sends all of it again";
    SweepRefusedRequest(sweep, way, op.name);
}

INSTANTIATE_TEST_SUITE_P(Requests, ZandorSmRefusalSweep,
                         testing::Combine(testing::ValuesIn(kRefusalWays), testing::ValuesIn(kSmOperations)),
                         WayAndRowName<SmOperation>);

// The function leaves the bus at each message in turn: the request fails within the mailbox's bound; gone
// before the call, the call itself fails at once instead of queueing for a peer that cannot answer.
TEST_F(ZandorSmRefusals, OffTheBusEachRequestFails) {
    for (const SmOperation& op : kSmOperations) {
        SCOPED_TRACE(op.name);
        kestrup_test::RefusalSweep sweep = Sweep(op);
        EXPECT_GT(kestrup_test::RunOffBusSweep(sweep), 0u);

        ASSERT_TRUE(sweep.boot());
        kestrup_test::SilenceFunction(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
        const u64 start = kestrup_test::VirtualNowUs();
        EXPECT_EQ(op.run(Pf()), ZANDOR_MBX_ERR_NO_MBX);
        EXPECT_LT(kestrup_test::VirtualNowUs() - start, kMailboxBoundUs);
    }
}

} // namespace
} // namespace zandortest
