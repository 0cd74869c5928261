// Loopback on a gigabit adapter: choosing the loopback point a caller asks for (inside the MAC, in the PHY,
// at the transceiver or SerDes, through an external plug, or in the qzr PHY), taking loopback off again,
// and the register scripts that set each one up. The scripts are fixed register sequences per MAC and per
// PHY; the values they write are the hardware's, so they stay numbers here.
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "shared/vesk_api.h"
#include "shared/vesk_phy.h"
#include "shared/vesk_phy_regs.h"
#include "shared/vesk_regs.h"

namespace {

// Speeds in Mb/s as the scripts take them.
constexpr u16 kSpeed10 = 10;
constexpr u16 kSpeed100 = 100;
constexpr u16 kSpeed1000 = 1000;
constexpr u16 kSpeed2500 = 2500;

// CTRL values the scripts set (full duplex, set-link-up, the speed, force speed and duplex).
constexpr u32 kCtrlForced1000 = 0x1A01u;
// The three plain values differ in bits 9:8 alone: 0x1A01, 0x1901 and 0x1801 hold 2, 1 and 0
// there, for 1000, 100 and 10 Mb/s. The scripts OR them into CTRL, so the old speed field has to
// be cleared first.
constexpr u32 kCtrlForced100 = 0x1901u;
constexpr u32 kCtrlForced10 = 0x1801u;
// The M88 pair is the plain 100 and 10 Mb/s value with 0x00C0 added: 0x1901 becomes 0x19C1 and
// 0x1801 becomes 0x18C1.
constexpr u32 kCtrlM88Forced100 = 0x19C1u;
constexpr u32 kCtrlM88Forced10 = 0x18C1u;
// The MAC-loop values add bit 6 to the plain ones, as in 0x1A01 + 0x40 = 0x1A41. The g138 external
// script and the qzr mode use this 1000 Mb/s value as well.
constexpr u32 kCtrlMacLoop1000 = 0x1A41u;
constexpr u32 kCtrlMacLoop100 = 0x1941u;
constexpr u32 kCtrlExternal10 = 0x1841u;
constexpr u32 kCtrlExternal100 = 0x1941u;
constexpr u32 kCtrlG102Workaround = 0x1A81u;
constexpr u32 kCtrlSerdesSet = 0x41u;
constexpr u32 kStatusLinkBits = 0x3u; // STATUS bits 1:0

// The qmo PHY register whose bit 13 the g131 sets before its PHY reset.
constexpr u32 kQmoLoopbackOffReg = 0x10004u;
constexpr u16 kQmoLoopbackOffBit = 0x2000u;

// Paged registers of the M88-class PHYs.
constexpr u32 kM88Page6 = 6;
// Register 16 bit 5 is the loopback bit for the id 0x01410C90, register 18 bit 3 the one for the
// ids in IsPagedM88Id. ExternalLoopbackScript sets them and TakeLoopbackOff clears them by the
// same id tests.
constexpr u32 kM88Page6Reg16 = 16;
constexpr u16 kM88Page6Reg16Bit5 = 0x0020u;
constexpr u32 kM88Page6Reg18 = 18;
constexpr u16 kM88Page6Reg18Bit3 = 0x0008u;
constexpr u32 kM88Reg19 = 19;
constexpr u16 kM88Reg19Bit7 = 0x0080u;
// Data half of an address/data pair: VESK_M88_DEBUG_ADDR chooses what this register reaches, so
// the address write has to come first each time.
constexpr u32 kM88DebugData = 30;
constexpr u32 kM88Reg11 = 11;
constexpr u32 kM88Reg17 = 17;

// The hub PHY pages the Quenby and g138 scripts use.
constexpr u32 kPage2 = 2;
constexpr u32 kPage769 = 769;
constexpr u32 kPage776 = 776;

// Test link-mode code of SGMII.
constexpr u32 kLinkModeSgmii = 3;

// Golva link polling: every 10 ms for up to 5000 ms.
constexpr u32 kGolvaPollMs = 10;
// 5000 / 10 gives at most 500 polls, so a link that never comes up holds the caller for about five
// seconds.
constexpr u32 kGolvaPollLimitMs = 5000;

// The g102 set-up is judged by reading registers back and is repeated until it holds or this many
// tries are used up.
constexpr u32 kG102WorkaroundAttempts = 10;

// ForcedSpeedDuplex of an external loopback at the highest speed the PHY has a script for.
constexpr u32 kForcedMax = 0x8000u;

void PrintInvalidSpeed(u16 speed) {
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Invalid speed value loopback mode \"%d\"\n", static_cast<int>(speed));
}

// The M88-class ids whose paged loopback bits the scripts handle (0x01410C90 has its own bit).
bool IsPagedM88Id(u32 id) {
    // Both the setting of the page 6 bit in ExternalLoopbackScript and its clearing in
    // TakeLoopbackOff depend on this list, so an id added here takes part in both.
    // _HwaKeltoSetM88PhyLoopback keeps a list of its own, which also holds VESK_G129_PHY_ID.
    return id == VESK_M88_PHY_ID_0DC0 || id == VESK_M88_PHY_ID_0DD0 || id == VESK_M88_PHY_ID_0DF0 ||
           id == VESK_M88_PHY_ID_0EA0;
}

// On the g128 the qzr PHY's NVM configuration is applied before any loopback change.
void LoadQzr(HWA_ADAPTER_STRUCTURE* adapter, u32 mac) {
    // On other MACs this does nothing, so callers need no test of their own. The result is
    // dropped: a failed load does not stop the loopback change that follows.
    if (mac == HWA_KELTO_MAC_G128) {
        (void)_HwaKeltoLoadQzrConfiguration(adapter);
    }
}

// Mode 0: loopback off, with the registers the scripts changed put back.
void TakeLoopbackOff(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_ADAPTER_INTERFACE* iface, u32 mac, u32 media) {
    vesk_hw* hw = &iface->Hw;
    // The mode is recorded as off before the registers are touched, since the non-copper path
    // below returns early.
    iface->LoopbackMode = HWA_LOOPBACK_NONE;
    (void)_HwaModifyMacReg(adapter, VESK_RCTL, VESK_RCTL_LOOPBACK_MASK, 0);
    // Without copper the loop sits in the SerDes or the MAC, so the PHY registers further down are
    // not touched on this path.
    if (media != HWA_MEDIA_COPPER) {
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_SERDES_CTRL)) {
            // SerdesLoopbackStep writes the enable value together with the loopback bit; writing
            // the enable value alone drops the loop and keeps the block enabled.
            _HwaWriteMacReg(adapter, VESK_SERDES_CTRL, VESK_SERDES_CTRL_ENABLE);
        }
        // The g114 needs CTRL_EXT back because _HwaKeltoSetMacLoopback clears its link-mode bits
        // on non-copper media.
        if (mac == HWA_KELTO_MAC_G114) {
            // Without a value saved by a transmit/receive init there is nothing known to restore: CTRL_EXT
            // is left as it is rather than overwritten with a guess.
            const u32* saved = static_cast<const u32*>(adapter->FamilyPointer);
            // On this MAC FamilyPointer is read as a pointer to one u32, the saved CTRL_EXT value.
            // Storing something else there would send that something to the register.
            if (saved != NULL) {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Writing 0x%08x to CTRL_EXT\n", *saved);
                _HwaWriteMacReg(adapter, VESK_CTRL_EXT, *saved);
            }
        }
        return;
    }
    // The id decides which page 6 bit is cleared, matching the choice made when the external
    // loopback was set. This happens whether or not the control register shows loopback, because
    // an external loop does not set that bit.
    if (hw->phy.id == VESK_M88_PHY_ID_0C90) {
        (void)_HwaModifyPhyRegEx(adapter, kM88Page6, kM88Page6Reg16, kM88Page6Reg16Bit5, 0);
    } else if (IsPagedM88Id(hw->phy.id)) {
        (void)_HwaModifyPhyRegEx(adapter, kM88Page6, kM88Page6Reg18, kM88Page6Reg18Bit3, 0);
    }
    // A PHY that does not answer reads all ones: its loopback bit is no answer, and a control word built
    // from it would reset, power down and isolate the PHY.
    const u16 control = _HwaReadPhyReg(adapter, VESK_PHY_CONTROL);
    // Both tests must pass before anything is written: a PHY that is not looping is spared the
    // reset, and a reading of 0xFFFF, which has the loopback bit set, is turned away by the second
    // test.
    if ((control & VESK_PHY_CONTROL_LOOPBACK) != 0 &&
        _HwaCheckRegisterAnswer(VESK_PHY_CONTROL, control, 16) == HWA_SUCCESS) {
        // The loopback bit is cleared first and the hardware reset comes last, after the extra
        // g131 bit. Reordering would reset the PHY while it is still told to loop.
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, static_cast<u16>(control & ~VESK_PHY_CONTROL_LOOPBACK));
        if (mac == HWA_KELTO_MAC_G131) {
            u16 value = 0;
            (void)vesk_read_phy_reg_qmo(hw, kQmoLoopbackOffReg, &value);
            (void)vesk_write_phy_reg_qmo(hw, kQmoLoopbackOffReg, static_cast<u16>(value | kQmoLoopbackOffBit));
        }
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Resetting PHY via shared code\n");
        (void)vesk_phy_hw_reset(hw);
    }
}

// The PHY-loopback speed a ForcedSpeedDuplex value asks for, with its message.
u16 PhyLoopbackSpeed(u32 forced, u32 mac) {
    // A named speed is passed on for any MAC, even one whose script has no such speed. For
    // example, 2500 on an M88 or QEP PHY is returned here and then refused by that script through
    // PrintInvalidSpeed.
    switch (forced) {
    case HWA_LINK_10_FULL:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting PHY loopback mode at 10mbit.\n");
        return kSpeed10;
    case HWA_LINK_100_FULL:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting PHY loopback mode at 100mbit.\n");
        return kSpeed100;
    case HWA_LINK_1000_FULL:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting PHY loopback mode at 1gb.\n");
        return kSpeed1000;
    case HWA_LINK_2500_FULL:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting PHY loopback mode at 2.5gb.\n");
        return kSpeed2500;
    default:
        // With no recognised speed in the settings the fallback is the MAC's top loopback speed:
        // 2500 on the g131, 1000 elsewhere.
        if (mac == HWA_KELTO_MAC_G131) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting PHY loopback mode at 2.5gb.\n");
            return kSpeed2500;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting PHY loopback mode at 1gb.\n");
        return kSpeed1000;
    }
}

// Dispatches on the requested mode and returns TRUE once the loopback is set or removed. The
// settings belong to the caller and can be rewritten here: a transceiver request may become a PHY
// one, a PHY request an external one, and an unknown mode becomes none. The caller can therefore
// read back what was really attempted. The set-up routines record the mode in the interface
// themselves; only the none, qzr and invalid cases record it here.
BOOLEAN SelectLoopback(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_ADAPTER_INTERFACE* iface,
                       HWA_LINK_SETTINGS* settings) {
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u32 media = HwaGetMediaType(adapter);
    switch (settings->LoopbackMode) {
    case HWA_LOOPBACK_NONE:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Ensuring loopback mode is not set.\n");
        // Here loopback is removed before the qzr configuration is loaded, while the modes that
        // set a loop load it first. The load would otherwise come before the PHY reset that
        // TakeLoopbackOff may do.
        TakeLoopbackOff(adapter, iface, mac, media);
        LoadQzr(adapter, mac);
        iface->LoopbackMode = HWA_LOOPBACK_NONE;
        return TRUE;
    case HWA_LOOPBACK_MAC:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting MAC loopback mode.\n");
        LoadQzr(adapter, mac);
        return _HwaKeltoSetMacLoopback(adapter);
    case HWA_LOOPBACK_PHY:
        LoadQzr(adapter, mac);
        // Real devices, and the one test device id that does have a PHY loop, go to the PHY
        // scripts with the requested speed translated to Mb/s.
        if (!hw->mac.test_device || hw->device_id == HWA_KELTO_DEVICE_ID_PHY_LOOPBACK_TEST) {
            return _HwaKeltoSetPhyLoopback(adapter, PhyLoopbackSpeed(settings->ForcedSpeedDuplex, mac));
        }
        // A test device has no PHY loopback of its own: it loops through a plug instead.
        settings->ForcedSpeedDuplex =
            hw->device_id == HWA_KELTO_DEVICE_ID_EXTERNAL_100_TEST ? HWA_LINK_100_FULL : HWA_LINK_10_FULL;
        // A plug loop on a test device runs at a forced speed, so negotiation is turned off in the
        // same settings. The requested speed is replaced: 100 for the one device id above, 10 for
        // the others.
        settings->AutoNegEnabled = 0;
        settings->LoopbackMode = HWA_LOOPBACK_EXTERNAL;
        return _HwaKeltoSetExternalLoopback(adapter, settings);
    case HWA_LOOPBACK_TRANSCEIVER:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting transceiver loopback mode.\n");
        LoadQzr(adapter, mac);
        // On these MACs the transceiver loop is the PHY loop, so the request is rewritten and
        // dispatched again. The recursion goes one level deep, since the PHY case does not call
        // back into this function.
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_TCVR_LOOPBACK_IN_PHY)) {
            settings->LoopbackMode = HWA_LOOPBACK_PHY;
            return SelectLoopback(adapter, iface, settings);
        }
        if (media != HWA_MEDIA_COPPER) {
            return _HwaKeltoSetSerdesLoopback(adapter);
        }
        // Copper without the in-PHY capability has no transceiver to loop. The recorded mode is
        // left as it was.
        return FALSE;
    case HWA_LOOPBACK_EXTERNAL:
        LoadQzr(adapter, mac);
        return _HwaKeltoSetExternalLoopback(adapter, settings);
    case HWA_LOOPBACK_QZR:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting qzr loopback mode.\n");
        (void)_HwaModifyMacReg(adapter, VESK_CTRL, VESK_CTRL_SPEED_MASK, kCtrlMacLoop1000);
        (void)_HwaModifyMacReg(adapter, VESK_PCS_LCTL, VESK_PCS_LCTL_AN_ENABLE, VESK_PCS_LCTL_FORCED_10);
        // CTRL and the PCS link control are forced before the qzr PHY is switched, and the mode is
        // recorded as qzr only if that switch succeeds.
        if (_HwaKeltoSetQzrGbeModeEx(adapter) == HWA_SUCCESS) {
            iface->LoopbackMode = HWA_LOOPBACK_QZR;
            return TRUE;
        }
        iface->LoopbackMode = HWA_LOOPBACK_NONE;
        return FALSE;
    default:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Invalid Loopback Mode %x specified - not setting loopback.\n",
                            settings->LoopbackMode);
        LoadQzr(adapter, mac);
        // An unknown mode is reported as a failure, and both the interface and the caller's
        // settings are set to none, so the bad value is not carried on. No loopback registers are
        // cleared here.
        iface->LoopbackMode = HWA_LOOPBACK_NONE;
        settings->LoopbackMode = HWA_LOOPBACK_NONE;
        return FALSE;
    }
}

// The SerDes link check of the g124 and later scripts; `clearAutoNeg` also clears bit 16 of the PCS link
// control before forcing the link.
void SerdesLinkCheck(HWA_ADAPTER_STRUCTURE* adapter, bool clearAutoNeg) {
    const u32 status = _HwaReadMacReg(adapter, VESK_PCS_LSTS);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaKeltoSetSerdesLoopback: VESK_PCS_LSTAT reads 0x%08x\n", status);
    // With the link already good nothing is forced, and auto-negotiation stays as it is even when
    // clearAutoNeg is true.
    if ((status & VESK_PCS_LSTS_LOOPBACK_LINK_OK) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaKeltoSetSerdesLoopback: Link is up\n");
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaKeltoSetSerdesLoopback: Link is down\n");
    (void)_HwaModifyMacReg(adapter, VESK_PCS_LCTL, clearAutoNeg ? VESK_PCS_LCTL_AN_ENABLE : 0,
                           VESK_PCS_LCTL_FORCED_1000);
    // With no link there may be no signal for the receiver to detect, so besides forcing the PCS
    // link to 1000 the loss-of-signal input is inverted in CTRL.
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaKeltoSetSerdesLoopback: setting ILOS\n");
    (void)_HwaModifyMacReg(adapter, VESK_CTRL, 0, VESK_CTRL_ILOS);
}

void SerdesLoopbackStep(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaKeltoSetSerdesLoopback: setting SerDes loopback mode\n");
    // A whole-register write, not a modify, so earlier contents are replaced. It runs after
    // SerdesLinkCheck, so the link state is settled before the loop closes, and the 10 ms lets the
    // SerDes follow.
    _HwaWriteMacReg(adapter, VESK_SERDES_CTRL, VESK_SERDES_CTRL_ENABLE | VESK_SERDES_CTRL_LOOPBACK);
    HwaDelayMilliseconds(10);
}

// ResetLink with fresh settings that advertise one speed/duplex and wait for auto-negotiation.
void ResetLinkAdvertising(HWA_ADAPTER_STRUCTURE* adapter, u32 advertised) {
    // The settings are built from zero, so nothing of the caller's request leaks into the reset:
    // whatever is not set below is 0. The outcome of the reset is not reported, and callers go on
    // with their script either way.
    HWA_LINK_SETTINGS fresh = {};
    fresh.Size = HWA_LINK_SETTINGS_SIZE;
    fresh.AutoNegEnabled = 1;
    fresh.AutoNegAdvertisedSpeedDuplex = advertised;
    fresh.Flag = 1;
    (void)HwaResetLink(adapter, &fresh, NULL);
}

// The forced-speed external loopback of most PHYs at 10 or 100 Mb/s full duplex.
void ForcedExternalLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 resetValue, u16 controlValue, u32 ctrl) {
    // Two control words go to the PHY, the first being the second with the reset bit 0x8000 added:
    // 0x8100 then 0x0100 for 10 Mb/s, 0xA100 then 0x2100 for 100. Each gets 10 ms, and the MAC is
    // forced to the matching speed last, so both ends agree.
    _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, resetValue);
    HwaDelayMilliseconds(10);
    _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, controlValue);
    HwaDelayMilliseconds(10);
    (void)_HwaModifyMacReg(adapter, VESK_CTRL, VESK_CTRL_SPEED_MASK, ctrl);
}

// Runs the script for the requested speed and PHY and returns true if there was one. At 10 or 100
// Mb/s the PHY type decides between limited auto-negotiation and forced speed. At 1000 or
// kForcedMax the first matching test wins, and the chain mixes PHY type, device id and MAC, so
// moving a branch can change which script a device gets. Recording the mode is left to the caller.
bool ExternalLoopbackScript(HWA_ADAPTER_STRUCTURE* adapter, vesk_hw* hw, u32 mac, u32 forced) {
    const u32 type = hw->phy.type;
    if (forced == HWA_LINK_10_FULL || forced == HWA_LINK_100_FULL) {
        const bool ten = forced == HWA_LINK_10_FULL;
        // These PHYs keep auto-negotiation on but advertise one speed, so they can settle on
        // nothing else. The others have the speed forced.
        if (type == vesk_phy_g137 || type == vesk_phy_g138) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_LINK,
                                ten ? "Using AutoNeg with only 10M FULL for external loopback\n"
                                    : "Using AutoNeg with only 100M FULL for external loopback\n");
            ResetLinkAdvertising(adapter, forced);
            _HwaWritePhyRegEx(adapter, kPage776, 18, 0x0101);
            // The link reset and the page 776 write need time to settle before traffic is sent;
            // this path polls nothing, so the wait is fixed.
            HwaDelayMilliseconds(500);
        } else if (ten) {
            ForcedExternalLoopback(adapter, 0x8100, 0x0100, kCtrlExternal10);
        } else {
            ForcedExternalLoopback(adapter, 0xA100, 0x2100, kCtrlExternal100);
        }
        return true;
    }
    // Half-duplex speeds, 2500 and an unset value end up here and are refused before any register
    // is written.
    if (forced != HWA_LINK_1000_FULL && forced != kForcedMax) {
        return false;
    }
    if (type == vesk_phy_qep) {
        _HwaKeltoRunQep3ExternalLoopbackScript(adapter);
    } else if (type == vesk_phy_qep_2) {
        _HwaKeltoRunQep2ExternalLoopbackScript(adapter);
    } else if (hw->device_id == HWA_KELTO_DEVICE_ID_EXTERNAL_1000_AUTONEG) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting up 1gb external loopback\n");
        // Advertising 1000 full alone makes negotiation through the plug end at that speed; the
        // second that follows gives the link time to form.
        ResetLinkAdvertising(adapter, HWA_LINK_1000_FULL);
        HwaDelayMilliseconds(1000);
    } else if (type == vesk_phy_g137 || type == vesk_phy_g139 || type == vesk_phy_g126 ||
               type == vesk_phy_g132 || type == vesk_phy_m88 || type == vesk_phy_g129) {
        // The two classes differ in order. Here the link is reset first and the PHY loopback bits
        // are set on top; on the g129 class the PHY is prepared first and the link reset comes
        // last.
        if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
            ResetLinkAdvertising(adapter, HWA_LINK_1000_FULL);
            // The bit chosen by id here is the one TakeLoopbackOff clears by the same tests. A
            // change to one side needs the same change on the other.
            if (hw->phy.id == VESK_M88_PHY_ID_0C90) {
                (void)_HwaModifyPhyRegEx(adapter, kM88Page6, kM88Page6Reg16, 0, kM88Page6Reg16Bit5);
            } else if (IsPagedM88Id(hw->phy.id)) {
                (void)_HwaModifyPhyRegEx(adapter, kM88Page6, kM88Page6Reg18, 0, kM88Page6Reg18Bit3);
            }
            (void)_HwaModifyPhyRegEx(adapter, 0, kM88Reg19, 0, kM88Reg19Bit7);
        } else {
            // Page 6 register 18 is overwritten as a whole on this class, unlike the
            // read-modify-write above. The writes after it drop the PHY's internal loopback bit,
            // turn on full duplex and negotiation, and then restart and reset the PHY, so that the
            // signal really goes out through the plug.
            _HwaWritePhyRegEx(adapter, kM88Page6, kM88Page6Reg18, kM88Page6Reg18Bit3);
            (void)_HwaModifyMacReg(adapter, VESK_CTRL_EXT, VESK_CTRL_EXT_LINK_MODE_MASK, 0);
            (void)_HwaModifyPhyRegEx(adapter, 0, VESK_PHY_CONTROL, VESK_PHY_CONTROL_LOOPBACK,
                                     VESK_PHY_CONTROL_FULL_DUPLEX | VESK_PHY_CONTROL_AUTONEG_ENABLE);
            (void)_HwaModifyPhyRegEx(adapter, 0, VESK_PHY_CONTROL, 0, VESK_PHY_CONTROL_RESTART_AUTONEG);
            (void)_HwaModifyPhyRegEx(adapter, 0, VESK_PHY_CONTROL, 0, VESK_PHY_CONTROL_RESET);
            ResetLinkAdvertising(adapter, HWA_LINK_1000_FULL);
        }
        HwaDelayMilliseconds(100);
    } else if (type == vesk_phy_g138) {
        (void)_HwaModifyMacReg(adapter, VESK_CTRL, VESK_CTRL_SPEED_MASK, kCtrlMacLoop1000);
        // This script relies on fixed waits: 100 here, 4 x 100 in the loop, 100 after the reset,
        // 500 after the paged writes and 100 at the end, 1200 ms in all.
        HwaDelayMilliseconds(100);
        (void)_HwaModifyPhyRegEx(adapter, 0, kM88Reg11, 0, 0x8000);
        (void)_HwaModifyPhyRegEx(adapter, 0, kM88Reg17, 0, 0x0001);
        // These words go straight to the MDI control register instead of through the PHY helpers.
        // Nothing checks that a transfer has finished, so the 100 ms after each write is what
        // keeps the next word from overrunning it.
        for (const u32 value : {0x045D000Bu, 0x045E3C00u, 0x045D0011u, 0x045E7553u}) {
            _HwaWriteMacReg(adapter, VESK_MDI_CTRL, value);
            HwaDelayMilliseconds(100);
        }
        // 0x8140 resets the PHY at 1000 full duplex. The paged writes come after it, and CTRL is
        // forced once more at the end.
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x8140);
        HwaDelayMilliseconds(100);
        _HwaWritePhyRegEx(adapter, kPage769, 16, 0x21C0);
        _HwaWritePhyRegEx(adapter, kPage776, 16, 0x0440);
        _HwaWritePhyRegEx(adapter, kPage776, 18, 0x0101);
        HwaDelayMilliseconds(500);
        (void)_HwaModifyMacReg(adapter, VESK_CTRL, VESK_CTRL_SPEED_MASK, kCtrlMacLoop1000);
        HwaDelayMilliseconds(100);
    } else if (type == vesk_phy_qnv || type == vesk_phy_qox || mac == HWA_KELTO_MAC_G112) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting up VOSTI 1gb external loopback\n");
        (void)_HwaModifyPhyRegEx(adapter, kM88Page6, kM88Page6Reg16, 0, kM88Page6Reg16Bit5);
        // Here the page 6 bit is set before the link reset, so negotiation already runs with it in
        // place.
        ResetLinkAdvertising(adapter, HWA_LINK_1000_FULL);
        HwaDelayMilliseconds(1000);
    } else if (type == vesk_phy_qep_3) {
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x0140);
        _HwaWritePhyReg(adapter, VESK_PHY_1000T_CTRL, 0x1B00);
        _HwaWritePhyReg(adapter, 18, 0x1610);
        _HwaWritePhyReg(adapter, 0x1F37, 0x3F1C);
    } else if (mac == HWA_KELTO_MAC_G111) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting up Ristan external loopback at 1gb\n");
        _HwaWritePhyReg(adapter, 18, 0);
        _HwaWritePhyReg(adapter, VESK_PHY_1000T_CTRL, 0x1B00);
        (void)_HwaModifyPhyReg(adapter, VESK_PHY_CONTROL, 0, VESK_PHY_CONTROL_RESET);
        // Three address/data rounds, each choosing an address and then setting one bit by
        // read-modify-write. An address write left out would put the next bit in the previous
        // round's place.
        _HwaWritePhyReg(adapter, VESK_M88_DEBUG_ADDR, 0x0007);
        (void)_HwaModifyPhyReg(adapter, kM88DebugData, 0, 0x0008);
        _HwaWritePhyReg(adapter, VESK_M88_DEBUG_ADDR, 0x0010);
        (void)_HwaModifyPhyReg(adapter, kM88DebugData, 0, 0x0002);
        _HwaWritePhyReg(adapter, VESK_M88_DEBUG_ADDR, 0x0012);
        (void)_HwaModifyPhyReg(adapter, kM88DebugData, 0, 0x0001);
    } else if (forced == kForcedMax) {
        // kForcedMax asks for the best there is, so a PHY with no gigabit script still succeeds at
        // 100 Mb/s. An explicit 1000 request on the same PHY fails below, because a slower loop
        // would not be what was asked for.
        HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                            "Warning: No script provided for this PHY so defaulting to 'max' 100mbit extlb.\n");
        ForcedExternalLoopback(adapter, 0xA100, 0x2100, kCtrlExternal100);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                            "Error: 1gb or max external loopback specified but no PHY type programmed.\n");
        return false;
    }
    return true;
}

// The m88's loopback at 100 or 10 Mb/s: on a paged PHY page 0 and the loopback control word; otherwise the
// forced-speed sequence with the speed's extended control and reset words before the control word.
void M88LowSpeedLoopback(HWA_ADAPTER_STRUCTURE* adapter, bool paged, u16 extendedControl, u16 resetControl,
                         u16 control) {
    // The extended control and reset words are not used on a paged PHY. Page 0 must be selected
    // before the control word, or the write would land on whatever page was left selected.
    if (paged) {
        _HwaWritePhyReg(adapter, VESK_M88_PAGE_SELECT, 0);
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, control);
        return;
    }
    _HwaWritePhyReg(adapter, VESK_M88_PHY_SPEC_CTRL, 0x0808);
    // Reset with negotiation on, reset with it off, then reset at 10 Mb/s: 0x9140, 0x8140 and
    // 0x8100 remove one setting at a time while keeping full duplex.
    for (const u16 value : {0x9140, 0x8140, 0x8100}) {
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, value);
    }
    // The extended word is written before another reset word, and the control word comes last
    // without the reset bit, so it is the one that stays. At 100 Mb/s that is 0x0C14, 0xE100,
    // 0x6100; at 10 Mb/s 0x0C04, 0x8100, 0x4100.
    _HwaWritePhyReg(adapter, VESK_M88_EXT_PHY_SPEC_CTRL, extendedControl);
    _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, resetControl);
    _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, control);
}

} // namespace

// ---- selection -------------------------------------------------------------------------------------------

BOOLEAN _HwaKeltoSetLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings) {
    // The entry point for callers. A missing interface or missing settings gives FALSE before any
    // register or debug state changes.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || settings == NULL) {
        return FALSE;
    }
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_LINK, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE);
    // The selection has many return points, so it is kept in its own function: the debug mask
    // pushed above is then popped on one path, with the same depth, whatever the outcome. Settings
    // may come back changed.
    const BOOLEAN result = SelectLoopback(adapter, iface, settings);
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_LINK, depth);
    return result;
}

// ---- MAC loopback ----------------------------------------------------------------------------------------

BOOLEAN _HwaKeltoSetMacLoopback(HWA_ADAPTER_STRUCTURE* adapter) {
    // On most MACs the loop is the RCTL loopback bit plus a forced link in CTRL; on hub MACs it is
    // a Duvlink register script, and RCTL is left alone. The mode is recorded at the very end, so
    // a failed hub script leaves the old one in place.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u32 media = HwaGetMediaType(adapter);
    const bool hub = _HwaKeltoIsHubMacType(mac) != FALSE;

    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaKeltoSetMacLoopback\n");
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_JUMBO_WORKAROUND)) {
        (void)_HwaKeltoSetJumboFramesWorkaround(adapter, FALSE);
    }
    if (hub) {
        // On the hubs the MAC-side loop is in the Duvlink PHY interface, not in RCTL.
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Starting Duvlink loopback script.\n");
        u32 depth = 0;
        (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_LINK, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE);
        // Without these writes there is no loop: the set-up stops at the first refused one and reports it,
        // rather than forcing the MAC link and recording a loopback that is not in place.
        s32 script = vesk_write_dvlk_reg(hw, 2, 0x05CC);
        if (script == VESK_OK) {
            script = vesk_write_dvlk_reg(hw, 3, 0x1000);
        }
        if (script == VESK_OK) {
            script = vesk_write_dvlk_reg(hw, 31, 0x2110);
        }
        if (script == VESK_OK) {
            script = vesk_write_dvlk_reg(hw, 31, hw->mac.test_device ? 0x2190 : 0x2590);
        }
        (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_LINK, depth);
        // The mask is popped before this test, so that the failure return does not leave it
        // pushed.
        if (script != VESK_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Duvlink loopback script failed - MAC loopback not set.\n");
            return FALSE;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Ending Duvlink loopback script.\n");
        // The Duvlink side gets half a second to settle before CTRL is read and the MAC link
        // forced.
        HwaDelayMilliseconds(500);
    }
    // CTRL is collected in a local and written once below, so the MAC does not pass through
    // half-built speed and link settings.
    u32 ctrl = _HwaReadMacReg(adapter, VESK_CTRL);
    if (media == HWA_MEDIA_COPPER) {
        (void)_HwaReadPhyReg(adapter, VESK_PHY_STATUS);
        // The link bit of the PHY status register latches low: the first read, thrown away above,
        // returns and clears an old link loss, and this one gives the present state.
        const u16 status = _HwaReadPhyReg(adapter, VESK_PHY_STATUS);
        if ((status & VESK_PHY_STATUS_LINK) == 0 && !hub) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting I_LOS because link is down.\n");
            // With no cable the MAC would see loss of signal and not bring its link up, so the
            // sense of that input is inverted. Hubs skip this.
            ctrl |= VESK_CTRL_ILOS;
        }
    } else if (mac == HWA_KELTO_MAC_G114) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                            "g115 Fiber/SerDes MAC Loopback - clearing bits 22 & 23 of EXT CTRL\n");
        (void)_HwaModifyMacReg(adapter, VESK_CTRL_EXT, VESK_CTRL_EXT_LINK_MODE_MASK, 0);
    }
    if (!hub) {
        ctrl &= ~VESK_CTRL_SPEED_MASK;
    }
    // A QEF PHY is limited to 100 Mb/s, as _HwaKeltoSetQefPhyLoopback also treats it, so its MAC
    // is forced to 100 as well.
    ctrl |= hw->phy.type == vesk_phy_qef ? kCtrlMacLoop100 : kCtrlMacLoop1000;
    if (hw->mac.test_device && hw->mac.type == vesk_g127) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "FPGA detected, using 10mb speed\n");
        // A zero speed field means 10 Mb/s, as in kCtrlForced10, so clearing the field just added
        // is enough to select that speed.
        ctrl &= ~VESK_CTRL_SPEED_MASK;
    }
    _HwaWriteMacReg(adapter, VESK_CTRL, ctrl);
    if (!hub) {
        (void)_HwaModifyMacReg(adapter, VESK_RCTL, 0, VESK_RCTL_LOOPBACK_MAC);
    }
    if (media != HWA_MEDIA_COPPER && mac == HWA_KELTO_MAC_G114) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Writing 0x1F0582 to DVL CTRL\n");
        _HwaWriteMacReg(adapter, VESK_DVLK_CTRL_STA, 0x1F0582);
    }
    if (mac == HWA_KELTO_MAC_G112) {
        // The second word is the first with the reset bit added, 0x2140 + 0x8000 = 0xA140: the
        // settings go in first and a reset with the same settings follows.
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x2140);
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0xA140);
    } else if (mac == HWA_KELTO_MAC_G125) {
        (void)_HwaModifyPhyReg(adapter, VESK_PHY_CONTROL, VESK_PHY_CONTROL_AUTONEG_ENABLE, 0);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "MAC Loop Back Set\n");
    iface->LoopbackMode = HWA_LOOPBACK_MAC;
    return TRUE;
}

// ---- SerDes / transceiver loopback -----------------------------------------------------------------------

BOOLEAN _HwaKeltoSetSerdesLoopback(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The mode is recorded before the scripts because no path after this point fails: each MAC has
    // a script or falls to the plain RCTL setting at the end, and the function returns TRUE.
    iface->LoopbackMode = HWA_LOOPBACK_TRANSCEIVER;
    if (mac == HWA_KELTO_MAC_G109) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Fiber/SerDes Lennic script running.\n");
        (void)_HwaModifyMacReg(adapter, VESK_CTRL, 0, VESK_CTRL_SET_LINK_UP);
        (void)_HwaModifyMacReg(adapter, VESK_TXCW, VESK_TXCW_ANE, 0);
        // The loss-of-signal input is inverted only if setting the link up by hand and turning
        // negotiation off have not already produced a link.
        if ((_HwaReadMacReg(adapter, VESK_STATUS) & VESK_STATUS_LINK_UP) == 0) {
            (void)_HwaModifyMacReg(adapter, VESK_CTRL, 0, VESK_CTRL_ILOS);
        }
        _HwaWriteMacReg(adapter, VESK_SERDES_CTRL, VESK_SERDES_CTRL_ENABLE | VESK_SERDES_CTRL_LOOPBACK);
        HwaDelayMilliseconds(10);
    } else if (mac == HWA_KELTO_MAC_G125) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Fiber/SerDes Tirsa script running.\n");
        (void)_HwaModifyMacReg(adapter, VESK_RCTL, 0, VESK_RCTL_LOOPBACK_MASK);
        // The SerDes loop is closed before CTRL and the PCS are forced here, the reverse of the
        // g124 and later scripts, which close it last.
        _HwaWriteMacReg(adapter, VESK_SERDES_CTRL, VESK_SERDES_CTRL_ENABLE | VESK_SERDES_CTRL_LOOPBACK);
        (void)_HwaModifyMacReg(adapter, VESK_CTRL,
                               VESK_CTRL_LINK_RESET | VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE,
                               kCtrlSerdesSet);
        (void)_HwaModifyMacReg(adapter, VESK_DVLK_CTRL_STA, VESK_DVLK_CTRL_STA_BIT2, 0);
        (void)_HwaModifyMacReg(adapter, VESK_PCS_LCTL, VESK_PCS_LCTL_AN_ENABLE, VESK_PCS_LCTL_FORCED_1000);
    } else if (mac == HWA_KELTO_MAC_G124) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Fiber/SerDes Fesk script running.\n");
        (void)_HwaModifyMacReg(adapter, VESK_CTRL, VESK_CTRL_ILOS, 0);
        // The inversion is cleared just above, so the check starts from a known state and
        // SerdesLinkCheck sets it again only with the link down. Passing false leaves PCS
        // negotiation as it was.
        SerdesLinkCheck(adapter, false);
        SerdesLoopbackStep(adapter);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Fiber/SerDes Ostrel script running.\n");
        (void)_HwaModifyMacReg(adapter, VESK_CTRL, VESK_CTRL_ILOS | VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE,
                               kCtrlSerdesSet);
        (void)_HwaModifyMacReg(adapter, VESK_RCTL, 0, VESK_RCTL_LOOPBACK_MASK);
        (void)_HwaModifyMacReg(adapter, VESK_DVLK_CTRL_STA, VESK_DVLK_CTRL_STA_BIT2, 0);
        // The g129 class shares this script but leaves the PCS configuration register alone.
        if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
            (void)_HwaModifyMacReg(adapter, VESK_PCS_CFG, 0, VESK_PCS_CFG_BIT0);
        }
        // Passing true also turns PCS negotiation off when the link has to be forced, so
        // negotiation does not work against the forced 1000 setting.
        SerdesLinkCheck(adapter, true);
        SerdesLoopbackStep(adapter);
    } else {
        (void)_HwaModifyMacReg(adapter, VESK_RCTL, 0, VESK_RCTL_LOOPBACK_MASK);
    }
    return TRUE;
}

// ---- external loopback -----------------------------------------------------------------------------------

BOOLEAN _HwaKeltoSetExternalLoopback(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings) {
    // Runs the script for the forced speed in the settings, adds the MAC's own extra PHY write and
    // records the mode if the script accepted the speed. The settings are read but not changed
    // here.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || settings == NULL) {
        return FALSE;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const bool result = ExternalLoopbackScript(adapter, hw, mac, settings->ForcedSpeedDuplex);
    // These writes come after the script on purpose of order: the script may reset the link or the
    // PHY. They run whatever it returned, and the result is tested afterwards.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EARLY_HUBRIX)) {
        _HwaWritePhyReg(adapter, 0x6051, 0x9004);
    } else if (mac == HWA_KELTO_MAC_G128) {
        _HwaWritePhyRegEx(adapter, kM88Page6, kM88Page6Reg18, kM88Page6Reg18Bit3);
    }
    if (!result) {
        // The recorded mode keeps its earlier value, so a refused speed is not reported as an
        // external loop.
        return FALSE;
    }
    iface->LoopbackMode = HWA_LOOPBACK_EXTERNAL;
    return TRUE;
}

// Unlike the QEP 2 script, this one also sets the MAC side, with whole-register writes to CTRL,
// RCTL and CTRL_EXT that replace what was there. The order and the waits, 10 and then 50 ms,
// belong to the sequence.
void _HwaKeltoRunQep3ExternalLoopbackScript(HWA_ADAPTER_STRUCTURE* adapter) {
    _HwaWriteMacReg(adapter, VESK_CTRL, VESK_CTRL_SET_LINK_UP);
    _HwaWriteMacReg(adapter, VESK_RCTL, 0x803E);
    _HwaWriteMacReg(adapter, VESK_CTRL_EXT, 0x0DD0);
    _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x0140);
    HwaDelayMilliseconds(10);
    _HwaWritePhyReg(adapter, VESK_PHY_1000T_CTRL, 0x1A00);
    _HwaWritePhyReg(adapter, 18, 0x0C10);
    // The same register again with bit 12 added, 0x0C10 + 0x1000 = 0x1C10. Both writes are part of
    // the sequence; the first is not a leftover.
    _HwaWritePhyReg(adapter, 18, 0x1C10);
    _HwaWritePhyReg(adapter, 0x1F37, 0x0076);
    // Written as 1 and then 0, a pulse. Merging the two writes would lose it.
    _HwaWritePhyReg(adapter, 0x1F33, 0x0001);
    _HwaWritePhyReg(adapter, 0x1F33, 0x0000);
    HwaDelayMilliseconds(50);
}

// Works on PHY registers alone and leaves CTRL, RCTL and CTRL_EXT as they are. It opens with the
// same steps as the QEP 3 script up to the second write of register 18, then goes its own way.
void _HwaKeltoRunQep2ExternalLoopbackScript(HWA_ADAPTER_STRUCTURE* adapter) {
    _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x0140);
    HwaDelayMilliseconds(10);
    _HwaWritePhyReg(adapter, VESK_PHY_1000T_CTRL, 0x1A00);
    _HwaWritePhyReg(adapter, 18, 0x0C10);
    _HwaWritePhyReg(adapter, 18, 0x1C10);
    _HwaWritePhyReg(adapter, 0x1F35, 0x0065);
    _HwaWritePhyReg(adapter, 0x1837, 0x3F7C);
    _HwaWritePhyReg(adapter, 0x1437, 0x3FDC);
    _HwaWritePhyReg(adapter, 0x1237, 0x3F7C);
    _HwaWritePhyReg(adapter, 0x1137, 0x3FDC);
    HwaDelayMilliseconds(50);
}

// ---- PHY loopback ----------------------------------------------------------------------------------------

BOOLEAN _HwaKeltoSetPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    // Picks the script by MAC first and by PHY type where one MAC is paired with several PHYs. The
    // first matching test wins, so a specific MAC has to stand before a capability it might also
    // have. The chosen script does the register work; this function handles the stopped flag and
    // the recorded mode around it.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u32 media = HwaGetMediaType(adapter);
    const BOOLEAN stopped = adapter->Stopped;
    // The adapter counts as running while the scripts work, and the saved value is put back once
    // they end. A return added between here and that point would leave the flag cleared.
    adapter->Stopped = FALSE;

    BOOLEAN result = FALSE;
    // Several branches end in the M88 or QEP script, so message and call are paired once in these
    // two lambdas. They capture by reference and are used within this function only.
    const auto m88 = [&] {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling M88E1000 loopback mode.\n");
        return _HwaKeltoSetM88PhyLoopback(adapter, speed);
    };
    const auto qep = [&] {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling QEP01 loopback mode.\n");
        return _HwaKeltoSetQepPhyLoopback(adapter, speed);
    };
    if (mac == HWA_KELTO_MAC_G102) {
        if (media != HWA_MEDIA_COPPER) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                                "vesk_set_phy_loopback called on non-supported adapter.  No action.\n");
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling g102-{GC,PC} PHYloopback workaround\n");
            // The loop ends at the first attempt whose read-back matches. The requested speed is
            // not passed on, because the workaround has a single fixed set-up.
            for (u32 attempt = 0; attempt < kG102WorkaroundAttempts && !result; attempt++) {
                result = _HwaKeltoSetG102PhyLoopbackWorkaround(adapter);
            }
        }
    } else if (mac == HWA_KELTO_MAC_G103) {
        if (media != HWA_MEDIA_COPPER) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                                "vesk_set_phy_loopback called on non-supported adapter.  No action.\n");
        } else {
            result = m88();
        }
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_M88_PHY)) {
        result = m88();
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_QEP_PHY)) {
        result = qep();
    } else if (mac == HWA_KELTO_MAC_G112) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling Quenby for Brumo loopback mode.\n");
        result = _HwaKeltoSetQuenbyPhyLoopback(adapter, speed);
    } else if (mac == HWA_KELTO_MAC_G114) {
        // The g114 comes with two kinds of PHY: the QEP 3 takes the common QEP script, others the
        // Vosti one.
        if (hw->phy.type == vesk_phy_qep_3) {
            result = qep();
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling M88E1000 loopback mode.\n");
            result = _HwaKeltoSetVostiPhyLoopback(adapter, speed);
        }
    } else if (_HwaKeltoIsHubMacType(mac)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling Selto loopback mode for phy %d.\n", static_cast<int>(hw->phy.type));
        // On a hub the MAC type says little about the PHY, so the PHY type decides. Types not
        // listed go to the Duvlink script, which returns FALSE for those it does not know.
        switch (hw->phy.type) {
        case vesk_phy_qox:
            result = _HwaKeltoSetQuenbyPhyLoopback(adapter, speed);
            break;
        case vesk_phy_g137:
        case vesk_phy_g139:
        case vesk_phy_g132:
        case vesk_phy_g126:
            result = _HwaKeltoSetMardlePhyLoopback(adapter, speed);
            break;
        case vesk_phy_g138:
            result = _HwaKeltoSetAthPhyLoopback(adapter, speed);
            break;
        default:
            result = _HwaKeltoSetDuvlinkPhyLoopback(adapter, speed);
            break;
        }
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_FIRST_PARTS)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling Fesk/Tirsa/Ostrel/Golva loopback mode.\n");
        result = _HwaKeltoSetGolvaPhyLoopback(adapter, speed);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_SILICON)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling Dravin/Pendry loopback mode.\n");
        result = _HwaKeltoSetG129PhyLoopback(adapter, speed);
    } else if (mac == HWA_KELTO_MAC_G131) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling Harrik loopback mode.\n");
        result = _HwaKeltoSetG131PhyLoopback(adapter, speed);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Falling to DEFAULT PHY LB enable\n");
        // A MAC that matched nothing above is still tried, with the script of its PHY family: M88
        // if the type says so, QEP otherwise.
        result = hw->phy.type == vesk_phy_m88 ? m88() : qep();
    }

    adapter->Stopped = stopped;
    // On failure the earlier mode stays recorded, though the script may already have changed
    // registers.
    if (result) {
        iface->LoopbackMode = HWA_LOOPBACK_PHY;
    }
    return result;
}

void _HwaKeltoSetM88LoopbackBits(HWA_ADAPTER_STRUCTURE* adapter) {
    (void)_HwaModifyPhyReg(adapter, VESK_M88_EXT_PHY_SPEC_CTRL, 0, VESK_M88_EPSCR_BITS_4_6);
    (void)_HwaModifyPhyReg(adapter, VESK_M88_PHY_SPEC_CTRL, 0, VESK_M88_PSCR_BIT11);
}

// Two address/data rounds, 0x001F and then 0x001A. The address register is left at 0x001A, which
// the g102 workaround later reads back as part of its check.
void _HwaKeltoSetM88PhyPageDefaults(HWA_ADAPTER_STRUCTURE* adapter) {
    _HwaWritePhyReg(adapter, VESK_M88_DEBUG_ADDR, 0x001F);
    _HwaWritePhyReg(adapter, kM88DebugData, 0x8FFC);
    _HwaWritePhyReg(adapter, VESK_M88_DEBUG_ADDR, 0x001A);
    _HwaWritePhyReg(adapter, kM88DebugData, 0x8FF0);
}

// Writes zero through the same two addresses that _HwaKeltoSetM88PhyPageDefaults fills; an address
// added there needs its counterpart here.
void _HwaKeltoClearM88PhyPage(HWA_ADAPTER_STRUCTURE* adapter) {
    _HwaWritePhyReg(adapter, VESK_M88_DEBUG_ADDR, 0x001F);
    _HwaWritePhyReg(adapter, kM88DebugData, 0);
    _HwaWritePhyReg(adapter, VESK_M88_DEBUG_ADDR, 0x001A);
    _HwaWritePhyReg(adapter, kM88DebugData, 0);
}

BOOLEAN _HwaKeltoSetG102PhyLoopbackWorkaround(HWA_ADAPTER_STRUCTURE* adapter) {
    // One attempt of the g102 set-up, meant to be repeated by the caller. The return value comes
    // from reading the PHY back, not from the results of the writes.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    (void)_HwaModifyMacReg(adapter, VESK_CTRL, 0, kCtrlG102Workaround);
    (void)_HwaModifyPhyReg(adapter, VESK_M88_PHY_SPEC_CTRL, VESK_M88_PSCR_MDI_MASK, 0);
    (void)vesk_phy_sw_reset(&iface->Hw);
    // The loopback bits are set three times: after the software reset, after the control write
    // with the reset bit, and after the loopback bit goes in. Each of those steps may disturb
    // them, and the check at the end needs them in place.
    _HwaKeltoSetM88LoopbackBits(adapter);
    _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x8100);
    HwaDelayMicroseconds(500);
    _HwaKeltoSetM88LoopbackBits(adapter);
    _HwaKeltoSetM88PhyPageDefaults(adapter);
    (void)_HwaModifyPhyReg(adapter, VESK_PHY_CONTROL, 0, VESK_PHY_CONTROL_LOOPBACK);
    _HwaKeltoSetM88LoopbackBits(adapter);
    // The expected values follow from the steps above. 0x8100 with its reset bit self-cleared is
    // 0x0100, and the loopback bit 0x4000 makes it 0x4100; 0x0070 is bits 4 to 6 and nothing else;
    // 0x001A is the last debug address written.
    return _HwaReadPhyReg(adapter, VESK_PHY_CONTROL) == 0x4100 &&
           _HwaReadPhyReg(adapter, VESK_M88_EXT_PHY_SPEC_CTRL) == 0x0070 &&
           _HwaReadPhyReg(adapter, VESK_M88_DEBUG_ADDR) == 0x001A;
}

BOOLEAN _HwaKeltoSetM88PhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    // Sets the PHY to loop at the given speed and forces the MAC to match. CTRL is built in a
    // local and written near the end, except on SerDes at 1000, where an early write is needed. An
    // unsupported speed returns FALSE before the PHY or CTRL is written.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 media = HwaGetMediaType(adapter);
    hw->mac.autoneg = false;
    // Over SGMII the PCS stands between MAC and PHY, so its speed is forced too; otherwise it
    // could run at a different rate from the two ends.
    if (HwaGetLinkMode(adapter) == HwaRegisterLinkMode(kLinkModeSgmii, "SGMII")) {
        const u32 forced = speed == kSpeed1000  ? VESK_PCS_LCTL_FORCED_1000
                           : speed == kSpeed100 ? VESK_PCS_LCTL_FORCED_100
                                                : VESK_PCS_LCTL_FORCED_10;
        (void)_HwaModifyMacReg(adapter, VESK_PCS_LCTL, VESK_PCS_LCTL_FORCE_MASK, forced);
    }
    // The later Marvell parts loop on a plain control write; the others need their speed forced first.
    const u32 id = hw->phy.id;
    const bool paged = id == VESK_M88_PHY_ID_0DC0 || id == VESK_M88_PHY_ID_0DF0 || id == VESK_G129_PHY_ID ||
                       id == VESK_M88_PHY_ID_0EA0 || id == VESK_M88_PHY_ID_0DD0;
    // The old speed field is cleared because the new one is ORed in: an old 2 (1000) with a new 1
    // (100) would give 3, which is neither.
    u32 ctrl = _HwaReadMacReg(adapter, VESK_CTRL) & ~VESK_CTRL_SPEED_MASK;
    if (speed == kSpeed1000) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting M88E1000 PHY into loopback at 1000 Mbps\n");
        if (paged) {
            _HwaWritePhyReg(adapter, VESK_M88_PAGE_SELECT, 0);
            _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x4140);
        } else {
            _HwaWritePhyReg(adapter, VESK_M88_PHY_SPEC_CTRL, 0x0808);
            // Reset with negotiation, reset without it, and then loopback at 1000 full duplex with
            // the reset bit gone. Paged PHYs go straight to the last word.
            for (const u16 value : {0x9140, 0x8140, 0x4140}) {
                _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, value);
            }
        }
        ctrl |= kCtrlForced1000;
        if (media == HWA_MEDIA_SERDES) {
            // The forced link has to be in the hardware before the duplex test below means
            // anything on SerDes, so CTRL is written early, given 100 ms and read back as the base
            // for further bits.
            _HwaWriteMacReg(adapter, VESK_CTRL, ctrl);
            HwaDelayMilliseconds(100);
            ctrl = _HwaReadMacReg(adapter, VESK_CTRL);
        }
        if (media != HWA_MEDIA_COPPER &&
            (_HwaReadMacReg(adapter, VESK_STATUS) & VESK_STATUS_FULL_DUPLEX) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Link seems unstable in PHY Loopback setup\n");
            // Without full duplex in STATUS the link did not come up by itself: it is set up by
            // hand with the loss-of-signal input inverted.
            ctrl |= VESK_CTRL_ILOS | VESK_CTRL_SET_LINK_UP;
        } else if (media == HWA_MEDIA_COPPER && hw->phy.type == vesk_phy_m88) {
            ctrl |= VESK_CTRL_ILOS;
        }
    } else if (speed == kSpeed100) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting M88E1000 PHY into loopback at 100 Mbps\n");
        // 0xE100 is 0x6100 with the reset bit. A paged PHY gets just the last word, loopback at
        // 100 Mb/s full duplex.
        M88LowSpeedLoopback(adapter, paged, 0x0C14, 0xE100, 0x6100);
        ctrl |= kCtrlM88Forced100;
    } else if (speed == kSpeed10) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting M88E1000 PHY into loopback at 10 Mbps\n");
        M88LowSpeedLoopback(adapter, paged, 0x0C04, 0x8100, 0x4100);
        ctrl |= kCtrlM88Forced10;
    } else {
        PrintInvalidSpeed(speed);
        return FALSE;
    }
    // CTRL follows the PHY, so the MAC is forced to a speed the PHY has already been given. The
    // debug defaults and a 500 microsecond pause come after, for paged and other PHYs alike.
    _HwaWriteMacReg(adapter, VESK_CTRL, ctrl);
    (void)_HwaReadPhyReg(adapter, VESK_PHY_CONTROL);
    _HwaKeltoSetM88PhyPageDefaults(adapter);
    HwaDelayMicroseconds(500);
    (void)_HwaReadPhyReg(adapter, VESK_M88_PHY_SPEC_CTRL);
    (void)_HwaReadPhyReg(adapter, VESK_M88_EXT_PHY_SPEC_CTRL);
    return TRUE;
}

BOOLEAN _HwaKeltoSetQepPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    // The common QEP set-up, also the last step of the Quenby and Golva routines. It writes one
    // loopback control word for the speed, then forces CTRL to match. Unsupported speeds return
    // FALSE with neither register written.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    iface->Hw.mac.autoneg = false;
    u32 ctrl = _HwaReadMacReg(adapter, VESK_CTRL) & ~VESK_CTRL_SPEED_MASK;
    if (speed == kSpeed1000) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting QEP01 PHY into loopback at 1000 Mbps\n");
        // Loopback at 1000 full duplex, 0x4000 + 0x0140. The 250 ms is specific to gigabit; the
        // lower speeds go on at once.
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x4140);
        HwaDelayMilliseconds(250);
        ctrl |= kCtrlForced1000;
    } else if (speed == kSpeed100) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting QEP01 PHY into loopback at 100 Mbps\n");
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x6100);
        ctrl |= kCtrlForced100;
    } else if (speed == kSpeed10) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting QEP01 PHY into loopback at 10 Mbps\n");
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x4100);
        (void)_HwaModifyPhyReg(adapter, VESK_QEP_PORT_CONFIG, 0, 0x4000);
        ctrl |= kCtrlForced10;
    } else {
        PrintInvalidSpeed(speed);
        HwaDelayMicroseconds(500);
        return FALSE;
    }
    if (_HwaKeltoIsHubMacType(mac)) {
        // Hub MACs need the link set up by hand in CTRL, since the plain forced values do not
        // include that bit.
        ctrl |= VESK_CTRL_SET_LINK_UP;
    }
    _HwaWriteMacReg(adapter, VESK_CTRL, ctrl);
    if (HwaGetMediaType(adapter) != HWA_MEDIA_COPPER &&
        (_HwaReadMacReg(adapter, VESK_STATUS) & VESK_STATUS_FULL_DUPLEX) == 0) {
        // On fibre or SerDes the first CTRL write may not bring up full duplex. It is then
        // repeated with the link set by hand and the signal input inverted.
        _HwaWriteMacReg(adapter, VESK_CTRL, ctrl | VESK_CTRL_ILOS | VESK_CTRL_SET_LINK_UP);
    }
    HwaDelayMicroseconds(500);
    return TRUE;
}

BOOLEAN _HwaKeltoSetQuenbyPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    // Puts the speed code into the PHY, resets it and then hands over to the QEP script for the
    // loop itself. The return value is that script's, so a speed with no code of its own is
    // refused there.
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (mac == HWA_KELTO_MAC_G112) {
        (void)_HwaModifyMacReg(adapter, VESK_CTRL, 0, VESK_CTRL_ILOS);
    }
    // The low three bits of page 2 register 21 hold the speed: 4, 5 and 6 for 10, 100 and 1000
    // Mb/s. They are cleared by the mask 0x0007 before the code goes in, so an old 6 and a new 5
    // do not merge into 7.
    u16 code = 4;
    if (speed == kSpeed1000) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Quenby PHY into loopback at 1000 Mbps\n");
        code = 6;
    } else if (speed == kSpeed100) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Quenby PHY into loopback at 100 Mbps\n");
        code = 5;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Quenby PHY into loopback at 10 Mbps\n");
    }
    (void)_HwaModifyPhyRegEx(adapter, kPage2, 21, 0x0007, code);
    (void)_HwaModifyPhyReg(adapter, VESK_PHY_CONTROL, 0, VESK_PHY_CONTROL_RESET);
    // The PHY is reset so that it starts with the new speed code, and it needs this moment before
    // the paged writes.
    HwaDelayMilliseconds(1);
    if (mac != HWA_KELTO_MAC_G112) {
        (void)_HwaModifyPhyRegEx(adapter, kPage769, 16, 0, 0x000C);
        (void)_HwaModifyPhyRegEx(adapter, kPage776, 16, 0, 0x0040);
        (void)_HwaModifyPhyRegEx(adapter, kPage769, 16, 0, 0x0040);
        (void)_HwaModifyPhyRegEx(adapter, kPage769, 20, 0, 0x0400);
    }
    return _HwaKeltoSetQepPhyLoopback(adapter, speed);
}

BOOLEAN _HwaKeltoSetGolvaPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    // The loopback word is written here ahead of the QEP script, which writes the same word again.
    // At 10 Mb/s the QEP script's own write is the single one.
    if (speed == kSpeed1000) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Golva PHY into loopback at 1000 Mbps\n");
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x4140);
    } else if (speed == kSpeed100) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Golva PHY into loopback at 100 Mbps\n");
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x6100);
    }
    const BOOLEAN result = _HwaKeltoSetQepPhyLoopback(adapter, speed);
    // Waits for the link after the loop is set, checking before each delay, so a link that is
    // already up costs no wait. If it appears on the third check, elapsed is 20. The outcome does
    // not alter the return value, which is the one from the QEP script.
    for (u32 elapsed = 0; elapsed < kGolvaPollLimitMs; elapsed += kGolvaPollMs) {
        const u32 status = _HwaReadMacReg(adapter, VESK_STATUS);
        if ((status & kStatusLinkBits) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_LINK, "Golva link up indication after %d iterations\n",
                                static_cast<int>(elapsed));
            if (speed == kSpeed1000) {
                // A link at another speed does not end the wait: at 1000 and 100 Mb/s the matching
                // speed bit has to show as well, while at 10 Mb/s the link bits are enough.
                if ((status & VESK_STATUS_SPEED_1000) != 0) {
                    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Golva 1gb loopback link detected after %d iterations\n",
                                        static_cast<int>(elapsed));
                    break;
                }
            } else if (speed == kSpeed100) {
                if ((status & VESK_STATUS_SPEED_100) != 0) {
                    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Golva 100mbit loopback link detected after %d iterations\n",
                                        static_cast<int>(elapsed));
                    break;
                }
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Golva 10mbit loopback link detected after %d iterations\n",
                                    static_cast<int>(elapsed));
                break;
            }
        }
        HwaDelayMilliseconds(kGolvaPollMs);
    }
    return result;
}

BOOLEAN _HwaKeltoSetQefPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    iface->Hw.mac.autoneg = false;
    u32 ctrl = _HwaReadMacReg(adapter, VESK_CTRL) & ~VESK_CTRL_SPEED_MASK;
    BOOLEAN result = TRUE;
    // This PHY tops out at 100 Mb/s, so a request for 1000 is accepted and run at 100: the PHY
    // gets 0x6100 and CTRL 0x1901 plus the link bit. A caller that compares speeds has to allow
    // for that.
    if (speed == kSpeed100 || speed == kSpeed1000) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting QEF PHY into loopback at 100 Mbps\n");
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x6100);
        _HwaWriteMacReg(adapter, VESK_CTRL, ctrl | kCtrlForced100 | VESK_CTRL_SET_LINK_UP);
    } else if (speed == kSpeed10) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting QEF PHY into loopback at 10 Mbps\n");
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x4100);
        _HwaWriteMacReg(adapter, VESK_CTRL, ctrl | kCtrlForced10 | VESK_CTRL_SET_LINK_UP);
    } else {
        PrintInvalidSpeed(speed);
        result = FALSE;
    }
    // The pause is taken on each path, the refused one included; in that case nothing was written
    // to the PHY or CTRL.
    HwaDelayMicroseconds(500);
    return result;
}

BOOLEAN _HwaKeltoSetVostiPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    iface->Hw.mac.autoneg = false;
    // Written before the speed is looked at, so even a refused speed leaves this register changed.
    // This routine sets the PHY side alone and does not force CTRL.
    _HwaWritePhyReg(adapter, 0x1830, 0x01CC);
    BOOLEAN result = TRUE;
    if (speed == kSpeed10) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Vosti PHY into loopback at 10 Mbps\n");
        // The low three bits of this value are the speed code the Quenby routine also uses:
        // 0x1044, 0x1045 and 0x1046 end in 4, 5 and 6. The code goes in before the control words.
        _HwaWritePhyReg(adapter, 0x55, 0x1044);
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x8100);
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x4100);
    } else if (speed == kSpeed100) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Vosti PHY into loopback at 100 Mbps\n");
        _HwaWritePhyReg(adapter, 0x55, 0x1045);
        // At 10 and 100 Mb/s a reset word comes before the loopback word, here 0xA100 and then
        // 0x6100. At 1000 the loopback word is written directly.
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0xA100);
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x6100);
    } else if (speed == kSpeed1000) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting Vosti PHY into loopback at 1000 Mbps\n");
        _HwaWritePhyReg(adapter, 0x55, 0x1046);
        _HwaWritePhyReg(adapter, VESK_PHY_CONTROL, 0x4140);
    } else {
        PrintInvalidSpeed(speed);
        result = FALSE;
    }
    (void)_HwaReadPhyReg(adapter, VESK_PHY_CONTROL);
    return result;
}

BOOLEAN _HwaKeltoSetDuvlinkPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 type = hw->phy.type;
    // These two PHY types need their Duvlink side prepared before the loop is set; a QEF PHY goes
    // straight to its own script, and other types leave with FALSE and no write.
    const bool golva = type == vesk_phy_qep_3 || type == vesk_phy_qox;
    if (golva) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Enabling Selto Duvlink phy loopback mode.\n");
        // Register 31 carries the speed in steps of 0x0200: 0x2190 for 10, 0x2390 for 100 and
        // 0x2590 for 1000. The hub MAC loopback ends on the last of these, or on the first for a
        // test device.
        const u16 value = speed == kSpeed10 ? 0x2190 : speed == kSpeed100 ? 0x2390 : 0x2590;
        // Each step needs the one before it (a bit is cleared in the value just read): the first refused
        // access ends the set-up, so that no register gets a value built from a read that failed.
        u16 reg = 0;
        s32 step = vesk_write_dvlk_reg(hw, 31, value);
        if (step == VESK_OK) {
            step = vesk_read_dvlk_reg(hw, 2, &reg);
        }
        if (step == VESK_OK) {
            // Bit 1 of register 2 and, below, bit 12 of register 3 are cleared with the rest kept.
            // Bit 12 is the one the hub MAC loopback script sets, so a loop left from there is
            // taken out on the way.
            step = vesk_write_dvlk_reg(hw, 2, static_cast<u16>(reg & ~0x0002u));
        }
        if (step == VESK_OK) {
            step = vesk_read_dvlk_reg(hw, 3, &reg);
        }
        if (step == VESK_OK) {
            step = vesk_write_dvlk_reg(hw, 3, static_cast<u16>(reg & ~0x1000u));
        }
        if (step != VESK_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Duvlink access failed - PHY loopback not set.\n");
            return FALSE;
        }
        // Below gigabit the port configuration bit 0x4000 is set here for 10 and 100 alike; the
        // QEP script sets it by itself at 10 only.
        if (speed < kSpeed1000) {
            (void)_HwaModifyPhyReg(adapter, VESK_QEP_PORT_CONFIG, 0, 0x4000);
        }
    }
    BOOLEAN result = FALSE;
    // The type that got the Duvlink preparation above goes on to the Golva routine, which sets the
    // loop and waits for the link.
    if (golva) {
        result = _HwaKeltoSetGolvaPhyLoopback(adapter, speed);
    } else if (type == vesk_phy_qef) {
        result = _HwaKeltoSetQefPhyLoopback(adapter, speed);
    }
    // CTRL_EXT is switched to its Duvlink loopback setting last and only if the PHY script
    // succeeded, so a refused speed does not leave it changed.
    if (result) {
        (void)_HwaModifyMacReg(adapter, VESK_CTRL_EXT, VESK_CTRL_EXT_DVLK_LOOPBACK_CLEAR,
                               VESK_CTRL_EXT_DVLK_LOOPBACK_SET);
    }
    return result;
}
