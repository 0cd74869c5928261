// The 100-gigabit family's multi-command operations with each firmware command refused in turn: every one
// either succeeds with the clean run's end state or fails with the device's tables and the library's
// records as before, and a retry without the refusal ends where the clean run did.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "lorvo_fixture.h"
#include "lorvo_nvm_image.h"
#include "module7/lorvo_pf_vsi.h"
#include "module7/shared/lorvo_dcb.h"
#include "module7/shared/lorvo_sched.h"
#include "module7/shared/lorvo_switch.h"
#include "module7/shared/lorvo_switch_rules.h"
#include "module7/shared/lorvo_type.h"
#include "refusal_sweep.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::LorvoModel;

constexpr u32 kTxRx = HWA_INIT_FLAG_TXRX;
constexpr u16 kOpReleaseResource = 0x0009;
constexpr u16 kOpRestartLink = 0x0605;
// A shadow-RAM word no record of the default layout uses, and a run of them.
constexpr u32 kFreeWord = 0x500;
constexpr u16 kResourceIds[] = {1, 2, 3};

template <typename Bytes> std::size_t HashOf(const Bytes& bytes) {
    std::size_t h = 1469598103934665603ull;
    for (auto b : bytes) {
        h = (h ^ static_cast<std::size_t>(b)) * 1099511628211ull;
    }
    return h;
}

// What the firmware holds that an operation may change, and what the library keeps of it: described
// without the ids the firmware hands out (a retry may get others), so that equal tables read alike.
std::string DeviceState(LorvoModel& m) {
    std::ostringstream o;
    for (u16 id : kResourceIds) {
        o << "holder " << id << ": " << static_cast<int>(m.resourceHolder(id)) << "\n";
    }
    // The flash as the firmware loads it: which bank holds the image does not matter, what it holds does.
    const int bank = hwasim::lorvo::image::LoadBank(m.flash());
    o << "shadow RAM " << HashOf(m.shadowRam()) << ", flash loads "
      << (bank < 0 ? 0 : HashOf(hwasim::lorvo::image::BankShadowRam(m.flash(), unsigned(bank), m.shadowRam().size())))
      << "\n";
    std::multiset<std::string> rules;
    for (const auto& [id, rule] : m.switchRules()) {
        std::ostringstream r;
        const auto forward = m.ruleForward(rule);
        r << "rule recipe " << rule.recipe << (rule.tx ? " tx" : " rx") << " source " << rule.source << " match "
          << HashOf(rule.header) << " to " << static_cast<int>(forward.kind);
        for (u16 v : forward.vsis) {
            r << " " << v;
        }
        rules.insert(r.str());
    }
    for (const std::string& r : rules) {
        o << r << "\n";
    }
    // The VSI lists allocated of each type, by their members (the ids may differ between runs).
    for (const bool vlan : {false, true}) {
        std::multiset<std::string> lists;
        for (u16 id : m.resourceIds(vlan ? hwasim::lorvo::kResourceVlanList : hwasim::lorvo::kResourceVsiList)) {
            std::ostringstream l;
            if (const std::set<u16>* members = m.vsiList(id, vlan)) {
                for (u16 v : *members) {
                    l << " " << v;
                }
            }
            lists.insert(l.str());
        }
        o << (vlan ? "vlan" : "vsi") << " lists:";
        for (const std::string& l : lists) {
            o << " [" << l << " ]";
        }
        o << "\n";
    }
    std::multiset<std::string> elements;
    for (const auto& [teid, e] : m.schedElements()) {
        std::ostringstream s;
        s << "element port " << e.port << " layer " << e.layer << " type " << static_cast<int>(e.type())
          << " children " << e.children.size() << (e.suspended ? " suspended" : "");
        elements.insert(s.str());
    }
    for (const std::string& e : elements) {
        o << e << "\n";
    }
    o << "lldp mib events " << m.lldpMibEvents() << "\n";
    o << "tx queues " << m.txQueues().size() << ", rl profiles " << m.rlProfiles().size() << "\n";
    o << "vsis";
    for (unsigned v = 0; v < 768; v++) {
        if (m.vsiInUse(v)) {
            o << " " << v << ":" << HashOf(m.vsiProperties(v));
        }
    }
    o << "\n";
    // The link as it runs: a configuration that says what the port does without one is the same link.
    const hwasim::lorvo::PortLink& l = m.portLink(0);
    const hwasim::lorvo::LorvoKnobs& k = m.knobs();
    const u64 low = l.configured ? hwasim::lorvo::Le64(l.config, 0) & k.phyTypesLow : k.phyTypesLow;
    const u64 high = l.configured ? hwasim::lorvo::Le64(l.config, 8) & k.phyTypesHigh : k.phyTypesHigh;
    const unsigned pause = l.configured ? l.config[16] & 3u : k.linkPause & 3u;
    const bool enabled = !l.configured || (l.config[16] & hwasim::lorvo::kPhyEnableLink) != 0;
    o << "link restarted enabled " << l.enabled << ", configuration enables " << enabled << " types " << low
      << "/" << high << " pause " << pause << " speed " << m.linkSpeedIndex(0) << " loopback "
      << m.macLoopback() << " frame " << m.macFrameSize() << " lan " << HashOf(m.lanAddress(0)) << "\n";
    return o.str();
}

class LorvoRefusalSweepTest : public LorvoTest {
  public:
    // The model's knobs, for the operations' preparations.
    static hwasim::lorvo::LorvoKnobs& ModelKnobs() { return Knobs(); }

  protected:
    std::string HostState() const {
        std::ostringstream o;
        const HWA_LORVO_ADAPTER_INTERFACE* iface = Interface();
        const lorvo_hw* hw = &iface->Hw;
        o << "started " << int(iface->Started) << " ownership " << int(iface->FlashOwnershipHeld) << " pf vsi "
          << hw->pf_vsi_num << " vsi contexts";
        for (u32 v = 0; v < LORVO_MAX_VSI; v++) {
            if (hw->vsi_ctx[v] != nullptr) {
                o << " " << v;
            }
        }
        o << "\n";
        // The rules the library keeps per lookup type, each with the VSIs it serves.
        for (u32 lkup : {LORVO_SW_LKUP_MAC, LORVO_SW_LKUP_VLAN}) {
            if (hw->switch_info == nullptr) {
                break;
            }
            lorvo_list_entry* head = &hw->switch_info->recp_list[lkup].filt_rules;
            std::multiset<std::string> entries;
            for (lorvo_list_entry* n = head->next; n != nullptr && n != head; n = n->next) {
                const auto* e = LORVO_LIST_ENTRY(n, lorvo_sw_rule_entry, list_entry);
                std::ostringstream r;
                r << " " << HashOf(e->fltr_info.l_data.mac_vlan.mac_addr) << "/" << e->fltr_info.l_data.vlan.vlan_id
                  << "x" << e->vsi_count;
                if (const lorvo_vsi_list_map_info* map = e->vsi_list_info) {
                    r << "L" << map->ref_cnt << "{";
                    for (u32 v = 0; v < LORVO_MAX_VSI; v++) {
                        if (map->vsi_map[v / 32u] & (1u << (v % 32u))) {
                            r << " " << v;
                        }
                    }
                    r << " }";
                }
                entries.insert(r.str());
            }
            o << "host rules " << lkup << ":";
            for (const std::string& e : entries) {
                o << e;
            }
            o << "\n";
        }
        // The host's mirror of the port's scheduler tree, and each VSI's paths and sizes in it.
        if (hw->port_info != nullptr) {
            std::multiset<std::string> nodes;
            const std::function<void(const lorvo_sched_node*)> walk = [&](const lorvo_sched_node* node) {
                if (node == nullptr) {
                    return;
                }
                std::ostringstream n;
                n << "node layer " << int(node->tx_sched_layer) << " tc " << int(node->tc_num) << " children "
                  << int(node->num_children) << " in use " << int(node->in_use) << " owner " << int(node->owner)
                  << " vsi " << node->vsi_handle << " agg " << node->agg_id;
                nodes.insert(n.str());
                for (u8 i = 0; i < node->num_children; i++) {
                    walk(node->children[i]);
                }
            };
            walk(hw->port_info[0].root);
            for (const std::string& n : nodes) {
                o << n << "\n";
            }
            for (u32 v = 0; v < LORVO_MAX_VSI; v++) {
                if (const lorvo_vsi_ctx* ctx = hw->vsi_ctx[v]) {
                    o << "vsi " << v << " paths";
                    for (u32 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
                        // (The queue-context array only grows, until the VSI goes: not part of the state.)
                        o << " " << (ctx->sched.vsi_node[tc] != nullptr) << "/" << ctx->sched.max_lanq[tc];
                    }
                    o << "\n";
                }
            }
        }
        if (hw->port_info != nullptr) {
            const lorvo_port_info* pi = hw->port_info;
            const auto bytes = [](const lorvo_dcbx_config& c) {
                const auto* p = reinterpret_cast<const u8*>(&c);
                return std::vector<u8>(p, p + sizeof(c));
            };
            o << "dcbx records " << HashOf(bytes(pi->local_dcbx_cfg)) << " " << HashOf(bytes(pi->remote_dcbx_cfg))
              << " " << HashOf(bytes(pi->desired_dcbx_cfg)) << "\n";
        }
        if (hw->switch_info != nullptr) {
            std::size_t maps = 0;
            const lorvo_list_entry* head = &hw->switch_info->vsi_list_map_head;
            for (const lorvo_list_entry* n = head->next; n != nullptr && n != head; n = n->next) {
                maps++;
            }
            o << "host VSI-list records " << maps << "\n";
        }
        return o.str();
    }
    std::string State() { return DeviceState(Model()) + HostState(); }

    kestrup_test::RefusalSweep Sweep(u32 flags, std::function<HWA_STATUS()> prepare = {}) {
        return kestrup_test::SweepOnFreshBoard(
            [this, flags] {
                Boot();
                return Open(flags) == HWA_SUCCESS;
            },
            std::move(prepare), []() -> hwasim::common::Refusals& { return Model().refusals(); },
            [this] { return State(); });
    }
};

// One operation of the sweep: how the adapter is opened and prepared, the operation, its undo.
struct SweptOperation {
    const char* name;
    u32 openFlags;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> prepare; // may be empty
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> undo; // may be empty
    // The operation works under an NVM ownership it takes and gives back: a release the firmware refuses
    // leaves the resource held (and a change made under it in place); the next run gives it back.
    bool releasesOwnership = false;
    // A teardown: it goes on past a refused step and takes back what it can; it then reports the failure
    // and stays as it was (started), so that the next run takes back what the firmware kept.
    bool teardown = false;
    // Changes the device, then reads its state back: a refused read after the change (this opcode earlier
    // in the run) leaves the change done; the next run does it again.
    u16 readsBackAfter = 0;
    // Also swept with the device dropping off the bus at each command: every such run fails.
    bool offBus = false;
};

// Three VSIs of the switch's own (handles 1 to 3), for the rule operations.
HWA_STATUS AddVsis(HWA_ADAPTER_HANDLE h) {
    lorvo_hw* hw = &_HwaLorvoInterfaceOf(h)->Hw;
    for (u16 handle = 1; handle <= 3; handle++) {
        lorvo_vsi_ctx ctx{};
        ctx.alloc_from_pool = 1;
        if (lorvo_add_vsi(hw, handle, &ctx, NULL) != LORVO_SUCCESS) {
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
    }
    return HWA_SUCCESS;
}

// A filter forwarding to the VSI `handle` of the lookup type, for its match to be filled in.
lorvo_sw_filter_item VsiFilter(u32 lkup, u16 handle) {
    lorvo_sw_filter_item i{};
    i.fltr_info.lkup_type = static_cast<s32>(lkup);
    i.fltr_info.fltr_act = LORVO_FWD_TO_VSI;
    i.fltr_info.src_id = LORVO_SRC_ID_VSI;
    i.fltr_info.flag = LORVO_FLTR_TX;
    i.fltr_info.vsi_handle = handle;
    return i;
}

// Filters of one lookup type: a MAC address (or VLAN) for each of VSIs 1 to 3, and one more the first two
// share; added or removed as one list.
HWA_STATUS Filters(HWA_ADAPTER_HANDLE h, u32 lkup, bool add) {
    lorvo_hw* hw = &_HwaLorvoInterfaceOf(h)->Hw;
    std::vector<lorvo_sw_filter_item> items;
    const auto item = [&](u16 handle, u8 last) {
        lorvo_sw_filter_item i = VsiFilter(lkup, handle);
        lorvo_sw_filter& f = i.fltr_info;
        if (lkup == LORVO_SW_LKUP_VLAN) {
            f.l_data.vlan.vlan_id = static_cast<u16>(100 + last);
        } else {
            const u8 mac[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, last};
            std::memcpy(f.l_data.mac_vlan.mac_addr, mac, sizeof(mac));
        }
        items.push_back(i);
    };
    item(1, 1);
    item(2, 2);
    item(3, 3);
    item(1, 9);
    item(2, 9);
    lorvo_list_entry head;
    lorvo_list_init_head(&head);
    for (auto& i : items) {
        lorvo_list_add_tail(&i.list_entry, &head);
    }
    const lorvo_status sc = lkup == LORVO_SW_LKUP_VLAN
                                ? (add ? lorvo_add_vlan_filters(hw, &head) : lorvo_remove_vlan_filters(hw, &head))
                                : (add ? lorvo_add_mac_filters(hw, &head) : lorvo_remove_mac_filters(hw, &head));
    return sc == LORVO_SUCCESS ? HWA_SUCCESS : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

// A multicast MAC rule served by `handles` (through a VSI list when there are more than one), added or
// removed for each of them in turn.
HWA_STATUS SharedMulticast(HWA_ADAPTER_HANDLE h, std::initializer_list<u16> handles, bool add) {
    lorvo_hw* hw = &_HwaLorvoInterfaceOf(h)->Hw;
    std::vector<lorvo_sw_filter_item> items;
    for (u16 handle : handles) {
        items.push_back(VsiFilter(LORVO_SW_LKUP_MAC, handle));
        const u8 mac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
        std::memcpy(items.back().fltr_info.l_data.mac.mac_addr, mac, sizeof(mac));
    }
    lorvo_list_entry head;
    lorvo_list_init_head(&head);
    for (auto& i : items) {
        lorvo_list_add_tail(&i.list_entry, &head);
    }
    const lorvo_status sc = add ? lorvo_add_mac_filters(hw, &head) : lorvo_remove_mac_filters(hw, &head);
    return sc == LORVO_SUCCESS ? HWA_SUCCESS : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

// The three VSIs and a multicast rule shared through a list by the first `n` of them.
template <int kShared> HWA_STATUS AddVsisSharingMulticast(HWA_ADAPTER_HANDLE h) {
    const HWA_STATUS status = AddVsis(h);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return kShared == 2 ? SharedMulticast(h, {1, 2}, true) : SharedMulticast(h, {1, 2, 3}, true);
}

// The VSIs and the filters of one lookup type in place, for the removals.
template <u32 kLkup> HWA_STATUS AddVsisAndFilters(HWA_ADAPTER_HANDLE h) {
    const HWA_STATUS status = AddVsis(h);
    return status != HWA_SUCCESS ? status : Filters(h, kLkup, true);
}

// The LAN path of a VSI in TC 0, sized for `queues` queues, and its removal.
HWA_STATUS VsiPath(HWA_ADAPTER_HANDLE h, u16 handle, u16 queues) {
    lorvo_hw* hw = &_HwaLorvoInterfaceOf(h)->Hw;
    return lorvo_sched_config_vsi(hw->port_info, handle, 0, queues, LORVO_SCHED_NODE_OWNER_LAN, TRUE) ==
                   LORVO_SUCCESS
               ? HWA_SUCCESS
               : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}
HWA_STATUS VsiPathRemoved(HWA_ADAPTER_HANDLE h, u16 handle) {
    lorvo_hw* hw = &_HwaLorvoInterfaceOf(h)->Hw;
    return lorvo_sched_remove_vsi(hw->port_info, handle, LORVO_SCHED_NODE_OWNER_LAN) == LORVO_SUCCESS
               ? HWA_SUCCESS
               : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

HWA_STATUS AddVsisWithPath(HWA_ADAPTER_HANDLE h) {
    const HWA_STATUS status = AddVsis(h);
    return status != HWA_SUCCESS ? status : VsiPath(h, 1, 8);
}

// A function the firmware gives DCB, with its LLDP agent in IEEE or CEE DCBX.
template <bool kCee> HWA_STATUS DcbCapable(HWA_ADAPTER_HANDLE h) {
    _HwaLorvoInterfaceOf(h)->Hw.func_caps.common.dcb = 1;
    LorvoRefusalSweepTest::ModelKnobs().dcbxCee = kCee;
    return HWA_SUCCESS;
}
HWA_STATUS DcbSetup(HWA_ADAPTER_HANDLE h) {
    return lorvo_dcb_setup(&_HwaLorvoInterfaceOf(h)->Hw) == LORVO_SUCCESS ? HWA_SUCCESS
                                                                          : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.name;
}

HWA_STATUS SetMac(HWA_ADAPTER_HANDLE h) {
    u8 mac[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
    return HwaWriteMacAddressToEeprom(h, 0, mac);
}

HWA_STATUS ResetLink(HWA_ADAPTER_HANDLE h) {
    HWA_LINK_SETTINGS s{};
    s.Size = HWA_LINK_SETTINGS_SIZE;
    s.AutoNegEnabled = 1;
    s.AutoNegAdvertisedSpeedDuplex = HWA_LINK_100G_FULL;
    return HwaResetLink(h, &s, nullptr);
}

const SweptOperation kOperations[] = {
    {"NvmOwnershipAcquire", kUpdateToolFlags, {}, [](HWA_ADAPTER_HANDLE h) { return HwaAcquireFlashOwnership(h, TRUE); },
     [](HWA_ADAPTER_HANDLE h) { return HwaReleaseFlashOwnership(h); }},
    {"NvmOwnershipRelease", kUpdateToolFlags, [](HWA_ADAPTER_HANDLE h) { return HwaAcquireFlashOwnership(h, TRUE); },
     [](HWA_ADAPTER_HANDLE h) { return HwaReleaseFlashOwnership(h); }, {}},
    {"ShadowRamWordWrite", kUpdateToolFlags, {}, [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); },
     {}, true},
    {"ChecksumUpdate", kUpdateToolFlags, [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); },
     [](HWA_ADAPTER_HANDLE h) { return HwaUpdateEepromChecksum(h); }, {}, true},
    {"WriteActivate", kUpdateToolFlags, [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); },
     [](HWA_ADAPTER_HANDLE h) { return HwaWriteActivate(h, 0); }, {}, true},
    {"MacAddressSet", kUpdateToolFlags, {}, SetMac, {}, true},
    {"LinkReset", kTxRx, {}, ResetLink, {}, false, false, kOpRestartLink},
    {"PromiscuousOff", kTxRx, {}, [](HWA_ADAPTER_HANDLE h) { return HwaSetPromiscuousMode(h, 0); }, {}},
    {"PromiscuousOn", kTxRx, [](HWA_ADAPTER_HANDLE h) { return HwaSetPromiscuousMode(h, 0); },
     [](HWA_ADAPTER_HANDLE h) { return HwaSetPromiscuousMode(h, HWA_LORVO_PROMISCUOUS_ALL); },
     [](HWA_ADAPTER_HANDLE h) { return HwaSetPromiscuousMode(h, 0); }},
    {"MacRulesAdd", kUpdateToolFlags, AddVsis, [](HWA_ADAPTER_HANDLE h) { return Filters(h, LORVO_SW_LKUP_MAC, true); },
     {}},
    {"VlanRulesAdd", kUpdateToolFlags, AddVsis, [](HWA_ADAPTER_HANDLE h) { return Filters(h, LORVO_SW_LKUP_VLAN, true); },
     {}},
    {"MacRulesRemove", kUpdateToolFlags, AddVsisAndFilters<LORVO_SW_LKUP_MAC>,
     [](HWA_ADAPTER_HANDLE h) { return Filters(h, LORVO_SW_LKUP_MAC, false); }, {}, false, false, 0, true},
    {"VlanRulesRemove", kUpdateToolFlags, AddVsisAndFilters<LORVO_SW_LKUP_VLAN>,
     [](HWA_ADAPTER_HANDLE h) { return Filters(h, LORVO_SW_LKUP_VLAN, false); }, {}, false, false, 0, true},
    // The list shrinks to one VSI: the rule forwards to that VSI and the list is given back.
    {"MacListShrinksToOne", kUpdateToolFlags, AddVsisSharingMulticast<2>,
     [](HWA_ADAPTER_HANDLE h) { return SharedMulticast(h, {1}, false); },
     [](HWA_ADAPTER_HANDLE h) { return SharedMulticast(h, {1}, true); }, false, false, 0, true},
    {"MacListShrinks", kUpdateToolFlags, AddVsisSharingMulticast<3>,
     [](HWA_ADAPTER_HANDLE h) { return SharedMulticast(h, {1}, false); },
     [](HWA_ADAPTER_HANDLE h) { return SharedMulticast(h, {1}, true); }, false, false, 0, true},
    // DCB start-up: the DCBX records read (IEEE, or CEE with its operational record), then the MIB events on.
    {"DcbSetup", kTxRx, DcbCapable<false>, [](HWA_ADAPTER_HANDLE h) { return DcbSetup(h); }, {}, false, false, 0,
     true},
    {"DcbSetupCee", kTxRx, DcbCapable<true>, [](HWA_ADAPTER_HANDLE h) { return DcbSetup(h); }, {}, false, false, 0,
     true},
    {"SchedVsiPath", kTxRx, AddVsis, [](HWA_ADAPTER_HANDLE h) { return VsiPath(h, 1, 8); },
     [](HWA_ADAPTER_HANDLE h) { return VsiPathRemoved(h, 1); }, false, false, 0, true},
    {"SchedVsiPathGrown", kTxRx, AddVsisWithPath,
     [](HWA_ADAPTER_HANDLE h) { return VsiPath(h, 1, 24); }, {}, false, false, 0, true},
    {"SchedVsiPathRemove", kTxRx, AddVsisWithPath,
     [](HWA_ADAPTER_HANDLE h) { return VsiPathRemoved(h, 1); }, {}, false, true, 0, true},
    {"Start", kTxRx, [](HWA_ADAPTER_HANDLE h) { return HwaStopAdapter(h); },
     [](HWA_ADAPTER_HANDLE h) { return HwaStartAdapter(h); }, [](HWA_ADAPTER_HANDLE h) { return HwaStopAdapter(h); }},
    {"Stop", kTxRx, {}, [](HWA_ADAPTER_HANDLE h) { return HwaStopAdapter(h); }, {}, false, true},
};

class LorvoRefusalSweep : public LorvoRefusalSweepTest, public testing::WithParamInterface<SweptOperation> {};

TEST_P(LorvoRefusalSweep, EachRefusedCommandLeavesTheStateAsBeforeOrAsTheCleanRun) {
    const SweptOperation& op = GetParam();
    kestrup_test::RefusalSweep sweep =
        Sweep(op.openFlags, op.prepare ? std::function<HWA_STATUS()>([this, &op] { return op.prepare(handle_); })
                                       : std::function<HWA_STATUS()>());
    sweep.run = [this, &op] { return op.run(handle_); };
    if (op.undo) {
        sweep.undo = [this, &op] { return op.undo(handle_); };
    }
    if (op.readsBackAfter != 0) {
        sweep.mayProgress = [&op](std::size_t k, const auto& clean) {
            return std::any_of(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(k - 1),
                               [&op](const auto& t) { return t.opcode == op.readsBackAfter; });
        };
        sweep.progressWhy = "the change is done; reading the state back failed, and the next run does it again";
    }
    if (op.teardown) {
        sweep.mayProgress = [](std::size_t, const auto&) { return true; };
        sweep.progressWhy = "a teardown goes on past the refused step; the next run takes back the rest";
    }
    if (op.releasesOwnership) {
        sweep.mayProgress = [](std::size_t k, const auto& clean) { return clean[k - 1].opcode == kOpReleaseResource; };
        sweep.progressWhy = "the firmware kept the NVM resource (and what was changed under it); the next run "
                            "gives it back";
    }
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    RecordProperty("transactions", static_cast<int>(result.transactions));
    std::printf("%s: %zu commands, %zu refusals absorbed, %zu failed\n", op.name, result.transactions,
                result.absorbed, result.failed);
}

TEST_P(LorvoRefusalSweep, OffTheBusAtEachCommandItFails) {
    const SweptOperation& op = GetParam();
    if (!op.offBus) {
        GTEST_SKIP() << "swept with refusals only";
    }
    kestrup_test::RefusalSweep sweep =
        Sweep(op.openFlags, op.prepare ? std::function<HWA_STATUS()>([this, &op] { return op.prepare(handle_); })
                                       : std::function<HWA_STATUS()>());
    sweep.run = [this, &op] { return op.run(handle_); };
    std::printf("%s off the bus: %zu commands\n", op.name, kestrup_test::RunOffBusSweep(sweep));
}

INSTANTIATE_TEST_SUITE_P(Operations, LorvoRefusalSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<SweptOperation>& info) { return info.param.name; });

} // namespace
} // namespace lorvotest
