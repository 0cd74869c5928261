// A t102 VF's requests to its PF with each mailbox message refused in turn (the VF's request and the PF
// driver's answer alike: neither reaches the other side): every request fails with both sides as before (the
// PF driver holding what it held for the VF, the VF its addresses and filter type), and a retry without the
// refusal ends where the clean run did. With the function gone from the bus at each message the request
// fails, in bounded time: a mailbox that reads all ones is no acknowledgement and no answer.
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "../shared/tundro_vf_view.h"
#include "module3/shared/tundro_common.h"
#include "refusal_sweep.h"

namespace tundro_vf_mailbox_sweep {
namespace {

using tundrotest::TundroVfTest;
namespace vfmsg = hwasim::xgbe::vfmsg;

constexpr unsigned kVf = 3;
constexpr u8 kWanted[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
// A request fails within a few of its one-second mailbox waits.
constexpr u64 kOffBusBoundUs = 10'000'000;

// One VF request: what it does with the VF's record; `afterReset` brings the VF up (its reset, then its
// start) first, as every request but the reset needs; `keys` are further model keys.
struct VfOperation {
    const char* name;
    std::function<s32(tundro_hw*)> run;
    bool afterReset = true;
    const char* keys = "";
};

void PrintTo(const VfOperation& op, std::ostream* out) {
    *out << op.name;
}

// The VF's reset as its adapter asks for it, then the handshake.
s32 Reset(tundro_hw* vf) {
    tundro_write_reg(vf, TUNDRO_VFCTRL, TUNDRO_CTRL_RST);
    return tundro_reset_hw(vf);
}

s32 SetAddress(tundro_hw* vf) {
    u8 address[6];
    std::memcpy(address, kWanted, sizeof(address));
    return tundro_set_rar(vf, 0, address, 0, 1);
}

s32 SetMulticast(tundro_hw* vf) {
    u8 groups[2 * 6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB, 0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    const tundro_mc_addr_itr next = [](tundro_hw*, u8** cursor, u32* pool) -> u8* {
        u8* at = *cursor;
        *cursor += 6;
        *pool = 0;
        return at;
    };
    return tundro_update_mc_addr_list(vf, groups, 2, next, false);
}

s32 SetUnicast(tundro_hw* vf) {
    u8 address[6];
    std::memcpy(address, kWanted, sizeof(address));
    return vf->mac.ops.set_uc_addr(vf, 1, address);
}

const VfOperation kOperations[] = {
    {"Reset", Reset, false},
    {"MacAddressSet", SetAddress},
    {"VlanAdd", [](tundro_hw* vf) { return tundro_set_vfta(vf, 100, 0, true, false); }},
    {"MulticastList", SetMulticast},
    // The model's PF driver refuses unicast entries unless told otherwise.
    {"UnicastEntry", SetUnicast, true, "mbx_agent_refuse = 0\n"},
};

// The words each request carries (the buffer's others hold what earlier messages left).
std::size_t RequestWords(u32 id) {
    static const std::map<u32, std::size_t> kWords = {{vfmsg::kReset, 1},
                                                      {vfmsg::kSetAddress, 3},
                                                      {vfmsg::kSetMulticast, 16},
                                                      {vfmsg::kSetVlan, 2},
                                                      {vfmsg::kSetUnicast, 3}};
    const auto it = kWords.find(id);
    return it != kWords.end() ? it->second : 16;
}

class TundroVfMailboxRefusalSweep : public TundroVfTest, public testing::WithParamInterface<VfOperation> {
  protected:
    bool Boot(const VfOperation& op) {
        StartVf("t102", TUNDRO_DEV_ID_T102_VF_1, kVf, std::string("mbx_pf_agent = true\n") + op.keys);
        if (testing::Test::HasFatalFailure()) {
            return false;
        }
        if (op.afterReset && (Reset(Vf()) != TUNDRO_SUCCESS || tundro_init_hw(Vf()) != TUNDRO_SUCCESS)) {
            return false;
        }
        Model().refusals().clearLog();
        return true;
    }

    // Both sides: what the PF driver holds for the VF (whether it may send, the address it gave it, the
    // last request of each kind it carried out) and the VF's addresses and multicast filter type.
    std::string State() {
        const hwasim::xgbe::PfDriverAgent& pf = Sriov().pfAgent();
        std::map<u32, std::string> held;
        for (const auto& request : pf.carriedOut()) {
            if (request.vf != kVf) {
                continue;
            }
            const u32 id = request.words[0] & vfmsg::kIdMask;
            std::ostringstream words;
            for (std::size_t i = 0; i < RequestWords(id); i++) {
                words << " " << request.words[i];
            }
            held[id] = words.str();
        }
        std::ostringstream o;
        o << std::hex << "pf clear to send " << pf.clearToSend(kVf) << "\npf address:";
        if (const auto address = pf.address(kVf)) {
            for (u8 b : *address) {
                o << " " << int(b);
            }
        }
        for (const auto& [id, words] : held) {
            o << "\npf holds " << id << ":" << words;
        }
        o << "\nvf address:";
        for (u8 b : Vf()->mac.addr) {
            o << " " << int(b);
        }
        o << "\nvf permanent:";
        for (u8 b : Vf()->mac.perm_addr) {
            o << " " << int(b);
        }
        o << "\nvf multicast filter type " << Vf()->mac.mc_filter_type << "\n";
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep(const VfOperation& op) {
        kestrup_test::RefusalSweep s;
        s.boot = [this, op] { return Boot(op); };
        s.refusals = [this]() -> hwasim::common::Refusals& { return Model().refusals(); };
        s.state = [this] { return State(); };
        s.run = [this, op] { return op.run(Vf()) == TUNDRO_SUCCESS ? HWA_SUCCESS : HWA_TIMEOUT_ERROR; };
        s.kind = hwasim::common::Transaction::Mailbox;
        return s;
    }
};

TEST_P(TundroVfMailboxRefusalSweep, EveryRefusedMessageFailsTheRequestWithBothSidesAsBefore) {
    const VfOperation& op = GetParam();
    const kestrup_test::RefusalSweepResult r = kestrup_test::RunRefusalSweep(Sweep(op));
    // A message that does not arrive leaves the request unanswered: none can succeed.
    EXPECT_EQ(r.absorbed, 0u);
    std::printf("  VF %s: %zu messages, %zu refusals absorbed, %zu failed\n", op.name, r.transactions,
                r.absorbed, r.failed);
}

TEST_P(TundroVfMailboxRefusalSweep, AFunctionGoneFromTheBusFailsTheRequestInBoundedTime) {
    kestrup_test::RunOffBusSweepInBoundedTime(Sweep(GetParam()), kOffBusBoundUs);
}

INSTANTIATE_TEST_SUITE_P(Operations, TundroVfMailboxRefusalSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<VfOperation>& info) { return info.param.name; });

} // namespace
} // namespace tundro_vf_mailbox_sweep
