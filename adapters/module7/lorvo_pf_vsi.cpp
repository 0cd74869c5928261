// Module 7 glue: the PF's own VSI, promiscuous mode, the default link settings, the maximum packet size and
// the statistics counters.
#include "lorvo_pf_vsi.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_link.h"
#include "lorvo_rings.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_common.h"
#include "shared/lorvo_lan_txq.h"
#include "shared/lorvo_regs.h"
#include "shared/lorvo_sched.h"
#include "shared/lorvo_switch_rules.h"

namespace {

constexpr HWA_DEBUG_MASK kErrorMask = HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_ERRORS;

// The VSI properties the set-up changes: the valid-sections word gets the switch and the security
// sections, the switch id and the firmware's switch, security and queueing bytes are written.
constexpr u32 kPropValidSections = 0;
constexpr u16 kPropValidSectionBits = 0x0001u | 0x0004u;
constexpr u32 kPropSwitchId = 2;
constexpr u32 kPropSwitchFlags = 3;
constexpr u8 kPropSwitchFlagsValue = 0xE0u;
constexpr u32 kPropSecurityFlags = 4;
constexpr u8 kPropSecurityFlagsValue = 0x10u;
constexpr u32 kPropQueueingFlags = 12;
constexpr u8 kPropQueueingFlagsValue = 0x1Bu;
// The LAN queue path: TC 0 alone.
constexpr u8 kTc0Only = 0x1u;

// Default link settings.
constexpr u32 kForcedSpeedDefault = 0x80u;
constexpr u32 kFpgaAdvertisedSpeed = 0x20u;
// Byte and bit of the PHY abilities that say auto-negotiation is on.
constexpr u32 kAbilitiesAnByte = 16;
constexpr u8 kAbilitiesAnBit = 0x10u;

// Shared-code promiscuous bits of each mode bit.
struct PromiscuousClass {
    u32 Mode;
    u8 Bits;
};
constexpr PromiscuousClass kPromiscuousClasses[] = {
    {HWA_LORVO_PROMISCUOUS_UNICAST, LORVO_PROMISC_UCAST_RX | LORVO_PROMISC_UCAST_TX},
    {HWA_LORVO_PROMISCUOUS_MULTICAST, LORVO_PROMISC_MCAST_RX | LORVO_PROMISC_MCAST_TX},
    {HWA_LORVO_PROMISCUOUS_BROADCAST, LORVO_PROMISC_BCAST_RX | LORVO_PROMISC_BCAST_TX},
};
constexpr u8 kPromiscuousClassBits = LORVO_PROMISC_UCAST_RX | LORVO_PROMISC_UCAST_TX |
                                     LORVO_PROMISC_MCAST_RX | LORVO_PROMISC_MCAST_TX |
                                     LORVO_PROMISC_BCAST_RX | LORVO_PROMISC_BCAST_TX;

lorvo_port_info* PortOf(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    return iface->Hw.port_info != NULL && iface->Hw.port_info_count != 0 ? &iface->Hw.port_info[0] : NULL;
}

// The PF VSI's handle in the shared code's table is its firmware number; only numbers the table holds.
bool PfVsiNumberUsable(const lorvo_hw* hw) {
    return hw->pf_vsi_num != LORVO_INVAL_VSI && hw->pf_vsi_num < LORVO_MAX_VSI;
}

bool PfVsiRegistered(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    const lorvo_hw* hw = &iface->Hw;
    return PfVsiNumberUsable(hw) && hw->vsi_ctx[hw->pf_vsi_num] == &iface->PfVsi;
}

// ---- statistics -----------------------------------------------------------------------------------------

enum class Side : u8 { Receive, Transmit, Other };
enum class Owner : u8 { Port, Vsi };

// A run of counters: `count` registers from `base`, `step` apart, stored from record index `first`.
struct CounterRun {
    u32 First;
    u32 Base;
    u32 Count;
    u32 Step;
    bool Pair;
    Side Refresh;
    Owner Of;
};

constexpr CounterRun kCounters[] = {
    {HWA_LORVO_STAT_RX_BYTES, LORVO_GLPRT_RX_BYTES, 1, 0, true, Side::Receive, Owner::Port},
    {HWA_LORVO_STAT_RX_UNICAST, LORVO_GLPRT_RX_UNICAST, 3, LORVO_STAT_RUN_STEP, true, Side::Receive,
     Owner::Port},
    {HWA_LORVO_STAT_TX_BYTES, LORVO_GLPRT_TX_BYTES, 1, 0, true, Side::Transmit, Owner::Port},
    {HWA_LORVO_STAT_TX_UNICAST, LORVO_GLPRT_TX_UNICAST, 3, LORVO_STAT_RUN_STEP, true, Side::Transmit,
     Owner::Port},
    {13, LORVO_GLPRT_STAT13, 1, 0, false, Side::Other, Owner::Port},
    {14, LORVO_GLPRT_STAT14, 1, 0, false, Side::Other, Owner::Port},
    {15, LORVO_GLPRT_STAT15, 1, 0, false, Side::Other, Owner::Port},
    {16, LORVO_GLPRT_STAT16, 1, 0, false, Side::Other, Owner::Port},
    {17, LORVO_GLPRT_STAT17, 1, 0, false, Side::Other, Owner::Port},
    {18, LORVO_GLPRT_STAT18, 1, 0, false, Side::Other, Owner::Port},
    {19, LORVO_GLPRT_STAT19, 1, 0, false, Side::Other, Owner::Port},
    {20, LORVO_GLPRT_STAT20, 1, 0, false, Side::Other, Owner::Port},
    {21, LORVO_GLPRT_STAT21, 1, 0, false, Side::Other, Owner::Port},
    {22, LORVO_GLPRT_STAT22, 1, 0, false, Side::Other, Owner::Port},
    {23, LORVO_GLPRT_STAT23, 8, LORVO_STAT_RUN_STEP, false, Side::Other, Owner::Port},
    {31, LORVO_GLPRT_STAT31, 8, LORVO_STAT_RUN_STEP, false, Side::Other, Owner::Port},
    {39, LORVO_GLPRT_STAT39, 8, LORVO_STAT_RUN_STEP, false, Side::Other, Owner::Port},
    {47, LORVO_GLPRT_STAT47, 8, LORVO_STAT_RUN_STEP, false, Side::Other, Owner::Port},
    {55, LORVO_GLPRT_STAT55, 8, LORVO_STAT_RUN_STEP, false, Side::Other, Owner::Port},
    {HWA_LORVO_STAT_RX_SIZE_64, LORVO_GLPRT_RX_SIZE_64, 7, LORVO_STAT_RUN_STEP, true, Side::Receive,
     Owner::Port},
    {70, LORVO_GLPRT_STAT70, 1, 0, false, Side::Other, Owner::Port},
    {71, LORVO_GLPRT_STAT71, 1, 0, false, Side::Other, Owner::Port},
    {72, LORVO_GLPRT_STAT72, 1, 0, false, Side::Other, Owner::Port},
    {73, LORVO_GLPRT_STAT73, 1, 0, false, Side::Other, Owner::Port},
    {HWA_LORVO_STAT_TX_SIZE_64, LORVO_GLPRT_TX_SIZE_64, 7, LORVO_STAT_RUN_STEP, true, Side::Transmit,
     Owner::Port},
    {81, LORVO_GLPRT_STAT81, 1, 0, false, Side::Other, Owner::Port},
    {HWA_LORVO_STAT_VSI_RX_BYTES, LORVO_GLV_RX_BYTES, 4, LORVO_STAT_VSI_CLASS_STEP, true, Side::Receive,
     Owner::Vsi},
    {HWA_LORVO_STAT_VSI_RX_DISCARDS, LORVO_GLV_RX_DISCARDS, 1, 0, false, Side::Receive, Owner::Vsi},
    {HWA_LORVO_STAT_VSI_TX_BYTES, LORVO_GLV_TX_BYTES, 1, 0, true, Side::Transmit, Owner::Vsi},
    {HWA_LORVO_STAT_VSI_TX_BYTES + 1, LORVO_GLV_TX_UNICAST, 3, LORVO_STAT_VSI_CLASS_STEP, true,
     Side::Transmit, Owner::Vsi},
    {HWA_LORVO_STAT_VSI_TX_DISCARDS, LORVO_GLV_TX_DISCARDS, 1, 0, false, Side::Transmit, Owner::Vsi},
};

constexpr bool RunsFitTheRecord() {
    for (const CounterRun& run : kCounters) {
        if (run.First + run.Count > HWA_LORVO_STATISTICS_COUNTERS) {
            return false;
        }
    }
    return true;
}
static_assert(RunsFitTheRecord(), "every counter run lies inside the statistics record");

void RefreshSide(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface, Side side) {
    const u32 port = _HwaLorvoGetPfPortNumber(handle);
    const u32 vsi = iface->Hw.pf_vsi_num;
    HWA_LORVO_STATISTICS& current = iface->Statistics[0];
    const HWA_LORVO_STATISTICS& baseline = iface->Statistics[1];
    for (const CounterRun& run : kCounters) {
        if (run.Refresh != side) {
            continue;
        }
        u32 at = run.Base;
        if (run.Of == Owner::Port) {
            at += LORVO_STAT_PORT_STRIDE * port;
        } else {
            at += (run.Pair ? LORVO_STAT_VSI_PAIR_STRIDE : LORVO_STAT_VSI_SINGLE_STRIDE) * vsi;
        }
        for (u32 i = 0; i < run.Count; i++, at += run.Step) {
            const u32 index = run.First + i;
            _HwaLorvoUpdateStatistic(handle, at, run.Pair ? at + LORVO_STAT_PAIR_HIGH : 0,
                                     &current.Counters[index], baseline.Counters[index]);
        }
    }
}

void RefreshAll(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface) {
    RefreshSide(handle, iface, Side::Transmit);
    RefreshSide(handle, iface, Side::Receive);
    RefreshSide(handle, iface, Side::Other);
}

// ---- the PF VSI's default rules
// ----------------------------------------------------------------------------

// Sets or clears the PF VSI as the port's default VSI; the first failure's message is printed.
// A mode change the firmware refused half way goes back to the mode it started from: the classes whose
// rules went are added again, those that came are cleared.
void RestorePromiscuous(lorvo_hw* hw, u16 vsi, u8 before) {
    u8 now = 0;
    u16 vid = 0;
    if (lorvo_get_vsi_promisc(hw, vsi, &now, &vid) != LORVO_SUCCESS) {
        return;
    }
    now &= kPromiscuousClassBits;
    if ((before & ~now) != 0) {
        (void)lorvo_set_vsi_promisc(hw, vsi, static_cast<u8>(before & ~now), 0);
    }
    if ((now & ~before) != 0) {
        (void)lorvo_clear_vsi_promisc(hw, vsi, static_cast<u8>(now & ~before), 0);
    }
}

lorvo_status ConfigureDefaultVsi(HWA_LORVO_ADAPTER_INTERFACE* iface, BOOLEAN set) {
    lorvo_hw* hw = &iface->Hw;
    lorvo_port_info* pi = PortOf(iface);
    const u16 handle = hw->pf_vsi_num;
    if (hw->mac_type_2_dev) {
        const lorvo_status sc = lorvo_cfg_dflt_vsi_per_port(hw, handle, set, pi);
        if (sc != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, set ? "ERROR: lorvo_cfg_dflt_vsi_per_port FAILED.\n"
                                                : "ERROR: lorvo_cfg_dflt_vsi_per_port failed while "
                                                  "deinitializing Vsi.\n");
        }
        return sc;
    }
    // A clear finds a direction this VSI is no longer the default of done already (by a stop the firmware
    // refused half way).
    const auto configure = [&](u8 direction) {
        const lorvo_status sc = lorvo_cfg_dflt_vsi(hw, pi, handle, set, direction);
        return !set && sc == LORVO_ERR_DOES_NOT_EXIST ? LORVO_SUCCESS : sc;
    };
    lorvo_status sc = configure(LORVO_FLTR_TX);
    if (sc != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, set ? "ERROR: lorvo_cfg_dflt_vsi FAILED for TX .\n"
                                            : "ERROR: lorvo_cfg_dflt_vsi for TX failed while deinitializing "
                                              "Vsi.\n");
        return sc;
    }
    sc = configure(LORVO_FLTR_RX);
    if (sc != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask,
                            set ? "ERROR: lorvo_cfg_dflt_vsi FAILED for RX.\n"
                                : "ERROR: lorvo_cfg_dflt_vsi RX failed while deinitializing Vsi.\n");
    }
    return sc;
}

} // namespace

// ---- maximum packet size and link defaults
// ---------------------------------------------------------------------

HWA_STATUS _HwaLorvoUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The frames the pool buffers and receive buffers hold, whole.
    const u32 size = _HwaLorvoQueueBufferSize();
    adapter->MaxPacketSize = size;
    return size;
}

HWA_STATUS _HwaLorvoSetDefaultLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegEnabled = 1;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->ForcedSpeedDuplex = kForcedSpeedDefault;
    settings->LoopbackMode = 0;
    settings->Flag = 1;
    HWA_STATUS status = HWA_SUCCESS;
    if (iface->FpgaPlatform) {
        settings->AutoNegAdvertisedSpeedDuplex = kFpgaAdvertisedSpeed;
    } else {
        u32 capabilities = 0;
        (void)HwaGetLinkCapabilities(handle, &capabilities);
        settings->AutoNegAdvertisedSpeedDuplex = capabilities;
        settings->ForcedSpeedDuplex = capabilities;
        u8 abilities[LORVO_PHY_CAPS_BYTES];
        std::memset(abilities, 0, sizeof(abilities));
        lorvo_status sc = LORVO_ERR_PARAM;
        {
            HwaLorvoToolsQueueClaim claim(handle);
            lorvo_port_info* pi = PortOf(iface);
            if (claim.Status() == HWA_SUCCESS && pi != NULL) {
                sc = lorvo_aq_get_phy_abilities(pi, FALSE, LORVO_PHY_REPORT_TOPO_CAP, abilities, NULL);
            }
        }
        if (sc != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "ERROR: Cannot get PHY abilities - AQ cmd failed 0x%X\n",
                                static_cast<u32>(sc));
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        } else if ((abilities[kAbilitiesAnByte] & kAbilitiesAnBit) == 0) {
            settings->AutoNegEnabled = 0;
        }
    }
    _HwaPrintLinkSettings(HWA_DEBUG_LINK, "_HwaLorvoSetDefaultLinkSettings - link settings:\n", settings);
    return status;
}

// ---- the PF VSI
// -------------------------------------------------------------------------------------------------

void _HwaLorvoForgetPfVsi(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL || !PfVsiRegistered(iface)) {
        return;
    }
    lorvo_hw* hw = &iface->Hw;
    lorvo_free_vsi_lan_q_ctx(hw, hw->pf_vsi_num);
    hw->vsi_ctx[hw->pf_vsi_num] = NULL;
}

HWA_STATUS _HwaLorvoSetDefaultVsiContext(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    lorvo_hw* hw = &iface->Hw;
    lorvo_port_info* pi = PortOf(iface);
    // The handle table has LORVO_MAX_VSI entries and the PF VSI's handle is its number: a number the
    // firmware did not name, or one past the table, is never used as an index.
    if (!PfVsiNumberUsable(hw) || pi == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: No usable PF VSI (number %d).\n", hw->pf_vsi_num);
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    _HwaLorvoForgetPfVsi(handle);
    lorvo_vsi_ctx* vsi = &iface->PfVsi;
    std::memset(static_cast<void*>(vsi), 0, sizeof(*vsi));
    vsi->vsi_num = hw->pf_vsi_num;
    if (lorvo_aq_get_vsi_params(hw, vsi, NULL) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not retrieve Vsi parameters context.\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    lorvo_list_init_head(&vsi->rss_list_head);
    lorvo_init_lock(&vsi->rss_lock);
    lorvo_save_vsi_ctx(hw, hw->pf_vsi_num, vsi);
    vsi->vsi_num = hw->pf_vsi_num;
    // The properties as the firmware had them, given back to it when a later step is refused.
    u8 original[sizeof(vsi->info)];
    std::memcpy(original, vsi->info, sizeof(original));
    u16 sections = static_cast<u16>(vsi->info[kPropValidSections] | vsi->info[kPropValidSections + 1] << 8);
    sections |= kPropValidSectionBits;
    vsi->info[kPropValidSections] = static_cast<u8>(sections);
    vsi->info[kPropValidSections + 1] = static_cast<u8>(sections >> 8);
    vsi->info[kPropSwitchId] = static_cast<u8>(pi->sw_id);
    vsi->info[kPropSwitchFlags] = kPropSwitchFlagsValue;
    vsi->info[kPropSecurityFlags] = kPropSecurityFlagsValue;
    vsi->info[kPropQueueingFlags] = kPropQueueingFlagsValue;

    HWA_STATUS status = HWA_SUCCESS;
    bool updated = false;
    if (lorvo_aq_update_vsi(hw, vsi, NULL) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not setup Vsi Parameters Context.\n");
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    } else {
        updated = true;
    }
    if (status == HWA_SUCCESS) {
        // One queue per transmit queue the adapter uses (each is added under this VSI's TC-0 path).
        u16 maxQueues[LORVO_MAX_TRAFFIC_CLASS] = {};
        maxQueues[0] = static_cast<u16>(iface->TxQueueCount > 1 ? iface->TxQueueCount : 1);
        if (lorvo_setup_vsi_lan_tcs(pi, hw->pf_vsi_num, kTc0Only, maxQueues) != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not set config for Vsi lan.\n");
            // The part of the path that was built goes again.
            (void)lorvo_rm_vsi_lan_cfg(pi, hw->pf_vsi_num);
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
    }
    if (status == HWA_SUCCESS && ConfigureDefaultVsi(iface, TRUE) != LORVO_SUCCESS) {
        // The half that was set goes again, and the path with it: a retry starts from nothing.
        (void)ConfigureDefaultVsi(iface, FALSE);
        (void)lorvo_rm_vsi_lan_cfg(pi, hw->pf_vsi_num);
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    if (status != HWA_SUCCESS && updated) {
        std::memcpy(vsi->info, original, sizeof(original));
        (void)lorvo_aq_update_vsi(hw, vsi, NULL);
    }
    if (status != HWA_SUCCESS) {
        _HwaLorvoForgetPfVsi(handle);
    }
    return status;
}

HWA_STATUS _HwaLorvoDeinitializeVsi(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!PfVsiRegistered(iface)) {
        return HWA_SUCCESS;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    lorvo_hw* hw = &iface->Hw;
    HWA_STATUS status = HWA_SUCCESS;
    if (ConfigureDefaultVsi(iface, FALSE) != LORVO_SUCCESS) {
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    } else if (lorvo_rm_vsi_lan_cfg(PortOf(iface), hw->pf_vsi_num) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: lorvo_rm_vsi_lan_cfg failed while deinitializing Vsi.\n");
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // The record leaves the table once the firmware let go of all of it; after a refused step it stays, so
    // that the next stop takes back what is left instead of leaving it to the firmware for good.
    if (status == HWA_SUCCESS) {
        _HwaLorvoForgetPfVsi(handle);
    }
    return status;
}

// ---- promiscuous mode
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!PfVsiRegistered(iface)) {
        // The rules name the PF VSI by its handle, which exists only between start and stop; before the
        // start there is no VSI whose mode could be read.
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not get promiscuous mode - HW Status %d\n",
                            LORVO_ERR_PARAM);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    lorvo_hw* hw = &iface->Hw;
    const u16 vsi = hw->pf_vsi_num;
    u8 wanted = 0;
    for (const PromiscuousClass& c : kPromiscuousClasses) {
        if ((mode & c.Mode) != 0) {
            wanted = static_cast<u8>(wanted | c.Bits);
        }
    }
    u8 current = 0;
    u16 vid = 0;
    lorvo_status sc = lorvo_get_vsi_promisc(hw, vsi, &current, &vid);
    if (sc != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not get promiscuous mode - HW Status %d\n", sc);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    current &= kPromiscuousClassBits;
    const u8 remove = static_cast<u8>(current & ~wanted);
    const u8 add = static_cast<u8>(wanted & ~current);
    if (remove != 0) {
        sc = lorvo_clear_vsi_promisc(hw, vsi, remove, 0);
        if (sc != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not clear promiscuous mode - HW Status %d\n", sc);
            RestorePromiscuous(hw, vsi, current);
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
    }
    if (add != 0) {
        sc = lorvo_set_vsi_promisc(hw, vsi, add, 0);
        if (sc != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not set promiscuous mode - HW Status %d\n", sc);
            RestorePromiscuous(hw, vsi, current);
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
    }
    return HWA_SUCCESS;
}

// ---- statistics
// ---------------------------------------------------------------------------------------------

void _HwaLorvoUpdateStatistic(HWA_ADAPTER_HANDLE handle, u32 low, u32 high, u64* counter, u64 baseline) {
    if (counter == NULL) {
        return;
    }
    u64 value = _HwaReadMacReg(handle, low);
    u64 span = 0xFFFFFFFFull;
    if (high != 0) {
        value |= static_cast<u64>(_HwaReadMacReg(handle, high)) << 32;
        span = ~0ull;
    }
    // A counter that wrapped since the baseline was taken counts on across the end of its width.
    *counter = (value - baseline) & span;
}

HWA_STATUS _HwaLorvoUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    if (transmit) {
        RefreshSide(handle, iface, Side::Transmit);
    }
    if (receive) {
        RefreshSide(handle, iface, Side::Receive);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    if (length < HWA_LORVO_STATISTICS_BYTES) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    RefreshAll(handle, iface);
    std::memcpy(buffer, &iface->Statistics[0], HWA_LORVO_STATISTICS_BYTES);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    std::memset(iface->Statistics, 0, sizeof(iface->Statistics));
    // Against zero baselines a full read gives the raw values, which become the baselines.
    RefreshAll(handle, iface);
    iface->Statistics[1] = iface->Statistics[0];
    std::memset(&iface->Statistics[0], 0, sizeof(iface->Statistics[0]));
    return HWA_SUCCESS;
}

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoPfVsiOperations = {
    .GetAdapterStatistics = _HwaLorvoGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaLorvoClearAdapterStatistics,
    .UpdateTotalPacketCounts = _HwaLorvoUpdateTotalPacketCounts,
    .UpdateMaxPacketSize = _HwaLorvoUpdateMaxPacketSize,
    .SetPromiscuousMode = _HwaLorvoSetPromiscuousMode,
};
HWA_PARTIAL_TABLE_END
