// PHY loopback set-ups for the newer gigabit PHYs (the platform hubs' Mardle and Ath PHYs, the internal PHYs
// of the g129 class and of the g131) and the line loopback of the qnv, qox and g111 PHYs. The PHY-loopback
// dispatch picks a set-up by MAC and PHY type; each set-up brings its PHY into loopback at one speed by a
// fixed sequence of register writes and waits. The results of the single PHY accesses are not checked:
// a set-up that did not take shows in the loopback test itself.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_phy.h"
#include "shared/vesk_phy_regs.h"
#include "shared/vesk_regs.h"

namespace {

constexpr u16 kSpeed10 = 10;
constexpr u16 kSpeed100 = 100;
constexpr u16 kSpeed1000 = 1000;
constexpr u16 kSpeed2500 = 2500;

constexpr u32 kSettleMs = 500;      // after a hub PHY set-up
constexpr u32 kAthDebugMs = 250;    // between the Ath debug pairs and the upper-page writes
constexpr u32 kG129StepMs = 250;    // after each register-0 write of the g129 set-up
constexpr u32 kFinalWaitUs = 500;   // closes the g129 set-up, and follows every g131 step

constexpr u32 kCtrlForcedFull = VESK_CTRL_FORCE_DUPLEX | VESK_CTRL_FORCE_SPEED | VESK_CTRL_FULL_DUPLEX;

u32 PageOf(u32 offset) { return offset >> VESK_PHY_PAGE_SHIFT; }
u32 RegOf(u32 offset) { return offset & VESK_PHY_REG_MASK; }

// The register-0 word of the hub set-ups: 10 and 100 by name, every other speed as 1000.
u16 HubControl(u16 speed) {
    if (speed == kSpeed10) {
        return VESK_PHYLB_CONTROL_10;
    }
    if (speed == kSpeed100) {
        return VESK_PHYLB_CONTROL_100;
    }
    return VESK_PHYLB_CONTROL_1000;
}

struct G129Speed {
    u16 speed;
    u16 control;
    u16 code;
    u32 macSpeed;
    const char* message;
};

constexpr G129Speed kG129Speeds[] = {
    {kSpeed10, VESK_PHYLB_CONTROL_10, VESK_PHYLB_G129_MAC_SPEED_10, 0,
     "Setting G129 PHY into loopback at 10 Mbps\n"},
    {kSpeed100, VESK_PHYLB_CONTROL_100, VESK_PHYLB_G129_MAC_SPEED_100, VESK_CTRL_SPEED_100,
     "Setting G129 PHY into loopback at 100 Mbps\n"},
    {kSpeed1000, VESK_PHYLB_CONTROL_1000, VESK_PHYLB_G129_MAC_SPEED_1000, VESK_CTRL_SPEED_1000,
     "Setting G129 PHY into loopback at 1000 Mbps\n"},
};

struct G131Speed {
    u16 speed;
    u16 control;
    u16 first;
    u16 second;
    const char* message;
};

constexpr G131Speed kG131Speeds[] = {
    {kSpeed10, VESK_PHYLB_CONTROL_10, VESK_PHYLB_G131_10_A, VESK_PHYLB_G131_10_B,
     "Setting G131 PHY into loopback at 10 Mbps\n"},
    {kSpeed100, VESK_PHYLB_CONTROL_100, VESK_PHYLB_G131_100_A, VESK_PHYLB_G131_100_B,
     "Setting G131 PHY into loopback at 100 Mbps\n"},
    {kSpeed1000, VESK_PHYLB_CONTROL_1000, VESK_PHYLB_G131_1000_A, VESK_PHYLB_G131_1000_B,
     "Setting G131 PHY into loopback at 1000 Mbps\n"},
    {kSpeed2500, VESK_PHYLB_CONTROL_2500, VESK_PHYLB_G131_2500_A, VESK_PHYLB_G131_2500_B,
     "Setting G131 PHY into loopback at 2500 Mbps\n"},
};

} // namespace

BOOLEAN _HwaKeltoSetMardlePhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return FALSE;
    }
    if (iface->Hw.phy.type == vesk_phy_g139) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Entering Mardle special PHY setup\n");
        // Read-modify-writes: a register whose read failed is left alone rather than overwritten.
        (void)_HwaModifyPhyReg(handle, VESK_PHYLB_MARDLE_REG_21, VESK_PHYLB_MARDLE_REG_21_CLEAR, 0);
        (void)_HwaModifyPhyRegEx(handle, PageOf(VESK_HUB_VR_CTRL), RegOf(VESK_HUB_VR_CTRL), 0,
                                 VESK_PHYLB_MARDLE_VR_SET);
        _HwaWritePhyRegEx(handle, 0, VESK_PHYLB_MARDLE_REG_19, VESK_PHYLB_MARDLE_REG_19_VALUE);
    }
    _HwaWritePhyReg(handle, VESK_PHY_CONTROL, HubControl(speed));
    HwaDelayMilliseconds(kSettleMs);
    return TRUE;
}

BOOLEAN _HwaKeltoSetAthPhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed) {
    if (_HwaAdapterOf(handle) == NULL) {
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling Ath PHY Loopback\n");
    if (speed != kSpeed10 && speed != kSpeed100) {
        _HwaWritePhyReg(handle, VESK_PHYLB_ATH_REG_20, VESK_PHYLB_ATH_REG_20_1000);
    }
    _HwaWritePhyReg(handle, VESK_PHY_CONTROL, HubControl(speed));
    // The debug registers, address then data.
    static constexpr u16 kDebugPairs[][2] = {{0x29, 0x0000}, {0x11, 0x0000}, {0x0B, 0x0000}, {0x03, 0x03FF}};
    for (const auto& pair : kDebugPairs) {
        _HwaWritePhyReg(handle, VESK_PHYLB_ATH_DEBUG_ADDR, pair[0]);
        _HwaWritePhyReg(handle, VESK_PHYLB_ATH_DEBUG_DATA, pair[1]);
    }
    HwaDelayMilliseconds(kAthDebugMs);
    _HwaWritePhyRegEx(handle, PageOf(VESK_HUB_PHY_REG_769_16), RegOf(VESK_HUB_PHY_REG_769_16),
                      VESK_PHYLB_ATH_769_16_VALUE);
    _HwaWritePhyRegEx(handle, PageOf(VESK_PHYLB_ATH_776_16), RegOf(VESK_PHYLB_ATH_776_16),
                      VESK_PHYLB_ATH_776_16_VALUE);
    _HwaWritePhyRegEx(handle, PageOf(VESK_HUB_VR_CTRL), RegOf(VESK_HUB_VR_CTRL), VESK_PHYLB_ATH_776_18_VALUE);
    HwaDelayMilliseconds(kSettleMs);
    return TRUE;
}

BOOLEAN _HwaKeltoSetG129PhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed) {
    if (_HwaAdapterOf(handle) == NULL) {
        return FALSE;
    }
    const G129Speed* row = NULL;
    for (const G129Speed& r : kG129Speeds) {
        if (r.speed == speed) {
            row = &r;
        }
    }
    if (row != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s", row->message);
        _HwaWriteMacReg(handle, VESK_CTRL_EXT,
                        _HwaReadMacReg(handle, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_LINK_MODE_MASK);
        _HwaWriteMacReg(handle, VESK_CTRL,
                        (_HwaReadMacReg(handle, VESK_CTRL) & ~VESK_CTRL_SPEED_MASK) | row->macSpeed |
                            kCtrlForcedFull);
        (void)_HwaModifyPhyRegEx(handle, PageOf(VESK_PHYLB_G129_MAC_SPEED), RegOf(VESK_PHYLB_G129_MAC_SPEED),
                                 VESK_PHYLB_G129_MAC_SPEED_MASK,
                                 static_cast<u16>(row->code | VESK_PHYLB_G129_MAC_SPEED_SET));
        _HwaWritePhyRegEx(handle, 0, VESK_PHY_CONTROL,
                          static_cast<u16>(row->control | VESK_PHY_CONTROL_RESET));
        HwaDelayMilliseconds(kG129StepMs);
        _HwaWritePhyRegEx(handle, 0, VESK_PHY_CONTROL, row->control);
        HwaDelayMilliseconds(kG129StepMs);
    }
    HwaDelayMicroseconds(kFinalWaitUs);
    return row != NULL ? TRUE : FALSE;
}

BOOLEAN _HwaKeltoSetG131PhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return FALSE;
    }
    const G131Speed* row = NULL;
    for (const G131Speed& r : kG131Speeds) {
        if (r.speed == speed) {
            row = &r;
        }
    }
    if (row == NULL) {
        return FALSE;
    }
    vesk_hw* hw = &iface->Hw;
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s", row->message);
    _HwaWriteMacReg(handle, VESK_CTRL, _HwaReadMacReg(handle, VESK_CTRL) & ~VESK_CTRL_FORCE_SPEED);
    HwaDelayMicroseconds(kFinalWaitUs);
    _HwaWriteMacReg(handle, VESK_RCTL, _HwaReadMacReg(handle, VESK_RCTL) & ~VESK_RCTL_LOOPBACK_MASK);
    HwaDelayMicroseconds(kFinalWaitUs);
    // The PMA control is written back only when it was read: a value never read would clear its other bits.
    u16 pma = 0;
    if (vesk_read_phy_reg_qmo(hw, VESK_PHYLB_G131_PMA_CONTROL, &pma) == VESK_OK) {
        if (speed == kSpeed2500) {
            pma = static_cast<u16>(pma | VESK_PHYLB_G131_PMA_CONTROL_2500);
        } else {
            pma = static_cast<u16>(pma & ~VESK_PHYLB_G131_PMA_CONTROL_2500);
        }
        (void)vesk_write_phy_reg_qmo(hw, VESK_PHYLB_G131_PMA_CONTROL, pma);
    }
    HwaDelayMicroseconds(kFinalWaitUs);
    (void)vesk_write_phy_reg_mdic(hw, VESK_PHY_CONTROL, row->control);
    HwaDelayMicroseconds(kFinalWaitUs);
    _HwaWriteMacReg(handle, VESK_MDICNFG, VESK_PHYLB_G131_MDICNFG);
    HwaDelayMicroseconds(kFinalWaitUs);
    (void)vesk_write_phy_reg_mdic(hw, VESK_PHYLB_G131_PAGE_REG, VESK_PHYLB_G131_PAGE_VALUE);
    HwaDelayMicroseconds(kFinalWaitUs);
    (void)vesk_write_phy_reg_mdic(hw, VESK_PHY_CONTROL, row->first);
    (void)vesk_write_phy_reg_mdic(hw, VESK_PHY_CONTROL, row->second);
    HwaDelayMicroseconds(kFinalWaitUs);
    _HwaWriteMacReg(handle, VESK_MDICNFG, 0);
    HwaDelayMicroseconds(kFinalWaitUs);
    return TRUE;
}

HWA_STATUS _HwaKeltoSetPhyLineLoopbackBit(HWA_ADAPTER_HANDLE handle, u8 enable, u32 page, u32 reg) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_LINK_STATE state = {};
    (void)HwaGetLinkState(handle, &state);
    // Line loopback does not combine with a loopback already in force; taking it off always writes.
    if (enable != 0 && state.LoopbackMode != 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    // A register whose read failed is not written: the other bits of a value never read would be lost.
    return enable != 0 ? _HwaModifyPhyRegEx(handle, page, reg, 0, VESK_PHYLB_LINE_LOOPBACK)
                       : _HwaModifyPhyRegEx(handle, page, reg, VESK_PHYLB_LINE_LOOPBACK, 0);
}

HWA_STATUS _HwaKeltoSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (HwaGetMediaType(handle) != 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    const u32 phyType = iface->Hw.phy.type;
    if (phyType == vesk_phy_qox || phyType == vesk_phy_qnv) {
        return _HwaKeltoSetPhyLineLoopbackBit(handle, enable, VESK_PHYLB_LINE_PAGE_QNV, VESK_PHYLB_LINE_REG_QNV);
    }
    if (_HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G111 && phyType == vesk_phy_m88) {
        return _HwaKeltoSetPhyLineLoopbackBit(handle, enable, VESK_PHYLB_LINE_PAGE_M88, VESK_PHYLB_LINE_REG_M88);
    }
    return HWA_NOT_IMPLEMENTED;
}
