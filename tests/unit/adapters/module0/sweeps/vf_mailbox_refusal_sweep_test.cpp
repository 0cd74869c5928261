// A g125 VF's requests to its PF with each mailbox message the PF's driver takes refused in turn (answered
// NACK): every request either succeeds with what the clean run left (the PF holding what was asked, the VF's
// addresses) or fails with both sides as before, and a retry without the refusal ends where the clean run
// did. A refused request that reported success would leave the VF believing in a VLAN, a multicast list or
// an address the PF never took.
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "../shared/mbx_fixture.h"
#include "refusal_sweep.h"
#include "sweep_checks.h"

namespace vfmailboxsweep {
namespace {

using mbxtest::kVf;

constexpr hwasim::gbe::MacAddress kPermanent{0x02, 0x00, 0x00, 0x11, 0x22, 0x33};
constexpr u8 kWanted[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// One VF operation: what it does with the VF's record; `afterReset` boots the VF reset first, as every
// request but the reset needs.
struct VfOperation {
    const char* name;
    std::function<s32(vesk_hw*)> run;
    bool afterReset = true;
    // Requests from this one on follow a reset that stands once taken: a refusal of one of them leaves
    // the VF reset, and the next run completes it.
    std::size_t progressFrom = 0;
};

void PrintTo(const VfOperation& op, std::ostream* out) {
    *out << op.name;
}

s32 SetAddress(vesk_hw* hw) {
    std::memcpy(hw->mac.addr, kWanted, sizeof(kWanted));
    return vesk_rar_set(hw, hw->mac.addr, 0);
}

s32 AddVlan(vesk_hw* hw) {
    return vesk_send_vlan_request_vf(hw, 100, true);
}

s32 SetMulticast(vesk_hw* hw) {
    u8 groups[2 * 6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB, 0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    return vesk_update_mc_addr_list_vf(hw, groups, 2);
}

// The bring-up of a VF: its reset, then its own address asked for; two requests.
s32 ResetThenSetAddress(vesk_hw* hw) {
    const s32 status = vesk_reset_hw(hw);
    return status != VESK_OK ? status : SetAddress(hw);
}

const VfOperation kOperations[] = {
    {"Reset", [](vesk_hw* hw) { return vesk_reset_hw(hw); }, false},
    {"MacAddressSet", SetAddress},
    {"VlanAdd", AddVlan},
    {"MulticastList", SetMulticast},
    {"ResetThenMacAddressSet", ResetThenSetAddress, false, 2},
};

class VfMailboxRefusalSweep : public mbxtest::MbxTest, public testing::WithParamInterface<VfOperation> {
  protected:
    bool Boot(const VfOperation& op) {
        if (vfAdapter_ != nullptr) {
            (void)HwaReleaseAdapter(vfAdapter_);
            vfAdapter_ = nullptr;
        }
        StartPfAndVf("mbx_responder = true\n");
        if (testing::Test::HasFatalFailure()) {
            return false;
        }
        Responder().setMac(kVf, kPermanent);
        mbxtest::Vf().refusals = &G124().refusals();
        if (op.afterReset && vesk_reset_hw(&vf_) != VESK_OK) {
            return false;
        }
        (void)vesk_restore_station_address_vf(&vf_);
        G124().refusals().clearLog();
        return true;
    }

    // Both sides: what the PF holds for the VF (whether it may send, its address, the last request of each
    // kind it carried out) and the VF's addresses.
    std::string State() {
        std::map<u32, std::string> held;
        for (const auto& request : Responder().carriedOut()) {
            // A reset is its one word; the memory behind it still holds the previous message's.
            const u32 id = request.words[0] & 0xFFFFu;
            std::ostringstream words;
            for (std::size_t i = 0; i < (id == VESK_VF_MSG_RESET ? 1 : request.words.size()); i++) {
                words << " " << request.words[i];
            }
            held[id] = words.str();
        }
        std::ostringstream o;
        o << "pf clear to send " << Responder().clearToSend(kVf) << "\npf address:";
        for (u8 b : Responder().mac(kVf)) {
            o << " " << int(b);
        }
        for (const auto& [id, words] : held) {
            o << "\npf holds " << id << ":" << words;
        }
        o << "\nvf address:";
        for (u8 b : vf_.mac.addr) {
            o << " " << int(b);
        }
        o << "\nvf permanent:";
        for (u8 b : vf_.mac.permanent_addr) {
            o << " " << int(b);
        }
        o << "\n";
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep(const VfOperation& op);
};

kestrup_test::RefusalSweep VfMailboxRefusalSweep::Sweep(const VfOperation& op) {
    kestrup_test::RefusalSweep s;
    s.boot = [this, op] { return Boot(op); };
    s.refusals = []() -> hwasim::common::Refusals& { return G124().refusals(); };
    s.state = [this] { return State(); };
    s.run = [this, op] { return op.run(&vf_) == VESK_OK ? HWA_SUCCESS : HWA_EEPROM_WRITE_FAILURE; };
    s.kind = hwasim::common::Transaction::Mailbox;
    return s;
}

TEST_P(VfMailboxRefusalSweep, EveryRefusedMessageFailsCleanlyOrIsAbsorbed) {
    const VfOperation& op = GetParam();
    kestrup_test::RefusalSweep s = Sweep(op);
    if (op.progressFrom != 0) {
        const std::size_t from = op.progressFrom;
        s.mayProgress = [from](std::size_t k, const std::vector<hwasim::common::LoggedTransaction>&) {
            return k >= from;
        };
        s.progressWhy = "the reset before it stands";
    }
    const kestrup_test::RefusalSweepResult r = kestrup_test::RunRefusalSweep(s);
    std::printf("  VF %s: %zu messages, %zu refusals absorbed, %zu failed\n", op.name, r.transactions, r.absorbed,
                r.failed);
}

// The function gone from the bus as the PF's driver takes each message: the VF's request fails, within a
// minute of virtual time.
TEST_P(VfMailboxRefusalSweep, AFunctionGoneFromTheBusFailsTheRequestInBoundedTime) {
    kestrup_test::RunOffBusSweepInBoundedTime(Sweep(GetParam()), keltosweep::kOffBusBoundUs);
}

INSTANTIATE_TEST_SUITE_P(Operations, VfMailboxRefusalSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<VfOperation>& info) { return info.param.name; });

} // namespace
} // namespace vfmailboxsweep
