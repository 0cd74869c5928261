// Module 5 glue: the switch, MAC-register and Birrel PHY loopbacks (quillo_loopback_mech.h).
#include "quillo_loopback_mech.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_ext_phy.h"
#include "quillo_i.h"
#include "quillo_link_cfg.h"
#include "quillo_mactypes.h"
#include "shared/quillo_aq_switch.h"
#include "shared/quillo_regs.h"

namespace {

// ---- the main VSI context's words ----

u16 InfoWord(const quillo_vsi_context& vsi, u32 byte) {
    // The context stores its words low byte first, so info bytes 34 12 read as 0x1234. Assembling
    // the word from single bytes gives the same value whatever the host's byte order or the
    // alignment of `byte`.
    return (u16)(vsi.info[byte] | vsi.info[byte + 1] << 8);
}

// The inverse of InfoWord; the two let the helpers below change bits of a word inside the byte
// array. `byte` is a byte index, and byte + 1 must still lie inside vsi.info.
void SetInfoWord(quillo_vsi_context& vsi, u32 byte, u16 value) {
    vsi.info[byte] = (u8)value;
    vsi.info[byte + 1] = (u8)(value >> 8);
}

// Clears before it sets, so a bit in both masks ends up set: flags 0x0003 with clear 0x0001 and
// set 0x0004 become 0x0006. This changes the caller's copy; the firmware learns of it when
// quillo_aq_update_vsi_params sends the context.
void ChangeSwitchFlags(quillo_vsi_context& vsi, u16 clear, u16 set) {
    SetInfoWord(vsi, QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE,
                (u16)((InfoWord(vsi, QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE) & ~clear) | set));
}

// Adds to the sections already marked instead of replacing them, so a caller that wants to send
// one section alone has to zero the word first, as the switch loopback's enable does.
void OrSections(quillo_vsi_context& vsi, u16 sections) {
    SetInfoWord(vsi, QUILLO_VSI_PROP_VALID_SECTIONS_BYTE,
                (u16)(InfoWord(vsi, QUILLO_VSI_PROP_VALID_SECTIONS_BYTE) | sections));
}

// ---- MAC registers ----

void ModifyAq(HWA_ADAPTER_HANDLE handle, u32 offset, u32 clear, u32 set) {
    // Read, clear, set and write back, so bits outside both masks keep their value: 0xF0 with
    // clear 0x30 and set 0x01 goes back as 0xC1.
    u32 value = 0;
    (void)_HwaQuilloReadMacRegister32Aq(handle, offset, &value);
    (void)_HwaQuilloWriteMacRegister32Aq(handle, offset, (value & ~clear) | set);
}

// The per-port registers that follow the MAC loopback.
void PortLoopbackRegisters(HWA_ADAPTER_HANDLE handle, u8 port, bool on) {
    // Two schemes: ports 0 and 1 have a register each, ports 2 and 3 share one. Any other port
    // number has nothing to write here.
    switch (port) {
    case 0:
    case 1:
        (void)_HwaQuilloWriteMacRegister32Aq(
            handle, port == 0 ? QUILLO_MAC_LOOPBACK_PORT0 : QUILLO_MAC_LOOPBACK_PORT1,
            on ? QUILLO_MAC_LOOPBACK_PORT_ON : QUILLO_MAC_LOOPBACK_PORT_OFF);
        break;
    case 2:
    case 3: {
        // Ports 2 and 3 each own their bits in the one pair register, so it must be changed by
        // mask; writing it whole would switch the neighbour port's loopback too.
        const u32 bits = port == 2 ? QUILLO_MAC_LOOPBACK_PAIR_PORT2 : QUILLO_MAC_LOOPBACK_PAIR_PORT3;
        (void)_HwaQuilloWriteMacRegister32Aq(handle, QUILLO_MAC_LOOPBACK_PAIR_SETUP,
                                             QUILLO_MAC_LOOPBACK_PAIR_SETUP_VALUE);
        // One of the two masks is 0 in either direction: switching on sets the port's bits,
        // switching off clears the same bits. The setup register above gets its value in both
        // cases.
        ModifyAq(handle, QUILLO_MAC_LOOPBACK_PAIR, on ? 0 : bits, on ? bits : 0);
        break;
    }
    default:
        break;
    }
}

// ---- the Birrel PHY ----

constexpr u32 kBirrelStatusDevice = 4;
constexpr u32 kBirrelLoopbackStatus = 0xE812;
// Compared for equality over the whole status word, not as a bit mask; one differing bit means not
// active.
constexpr u16 kBirrelLoopbackActive = 0x3310;
constexpr u32 kBirrelAnDevice = 7;
constexpr u32 kBirrelAnStatus = 1;
// Two bits, 0x0020 and 0x0004, and both must be set: a status of 0x0020 alone does not count as
// established.
constexpr u16 kBirrelExternalEstablished = 0x0024;
constexpr u32 kBirrelPhyLoopbackControl = 0xC444;
// The enable writes this whole value, while the check looks at the 0x0800 bit alone and the
// disable writes 0.
constexpr u16 kBirrelPhyLoopbackOn = 0x0803;
constexpr u16 kBirrelPhyLoopbackBit = 0x0800;
// The number of checks times the interval is the longest wait: 10 x 1000 ms for the external
// loopback, 5 x 1000 ms for the PHY loopback.
constexpr u32 kExternalChecks = 10;
constexpr u32 kPhyChecks = 5;
constexpr u32 kCheckIntervalMs = 1000;

// `name` is the public function on whose behalf the read runs, so the log shows which operation
// failed. On false, *value must not be used.
bool ReadBirrel(HWA_ADAPTER_HANDLE handle, const char* name, u32 device, u32 reg, u16* value) {
    const HWA_STATUS status = HwaReadPhyRegister16Ex(handle, device, reg, value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: HwaReadPhyRegister16Ex failed with error: 0x%x - %s\n", name,
                            status, HwaGetStatusText(status));
        return false;
    }
    return true;
}

bool WriteBirrel(HWA_ADAPTER_HANDLE handle, const char* name, u32 device, u32 reg, u16 value) {
    const HWA_STATUS status = HwaWritePhyRegister16Ex(handle, device, reg, value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: HwaWritePhyRegister16Ex failed with error: 0x%x - %s\n",
                            name, status, HwaGetStatusText(status));
        return false;
    }
    return true;
}

// Changes the enable bit by read-modify-write, so the register's other bits survive. A failed read
// stops here: writing on from the initial 0 would wipe those bits.
bool ChangeBirrelExternal(HWA_ADAPTER_HANDLE handle, const char* name, bool on) {
    u16 value = 0;
    if (!ReadBirrel(handle, name, QUILLO_BIRREL_EXT_LOOPBACK_DEVICE, QUILLO_BIRREL_EXT_LOOPBACK, &value)) {
        return false;
    }
    value = on ? (u16)(value | QUILLO_BIRREL_EXT_LOOPBACK_ENABLE) : (u16)(value & ~QUILLO_BIRREL_EXT_LOOPBACK_ENABLE);
    return WriteBirrel(handle, name, QUILLO_BIRREL_EXT_LOOPBACK_DEVICE, QUILLO_BIRREL_EXT_LOOPBACK, value);
}

// Common frame of the enables: PHY debug mode, the PHY's own step, the MAC's control word, the wait.
BOOLEAN EnableBirrel(HWA_ADAPTER_HANDLE handle, const char* name,
                     bool (*phyStep)(HWA_ADAPTER_HANDLE, const char*), BOOLEAN (*check)(HWA_ADAPTER_HANDLE),
                     u32 checks) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", name);
    // Debug mode comes first, and a refusal ends the enable before the PHY or the MAC has been
    // touched.
    const HWA_STATUS status = _HwaQuilloSetPhyDebugMode(handle, TRUE, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: _HwaQuilloSetPhyDebugMode failed with error: 0x%x - %s\n",
                            name, status, HwaGetStatusText(status));
        return FALSE;
    }
    if (!phyStep(handle, name)) {
        return FALSE;
    }
    (void)_HwaQuilloWriteMacRegister32Aq(
        handle, QUILLO_PRTMAC_YONN_LOOPBACK_SETUP + _HwaQuilloPortRegisterOffset(handle),
        QUILLO_MAC_SETUP_BIRREL_EXTERNAL);
    // Checks before it waits, so a loopback that is up at once returns without delay. The delay
    // also follows the last failed check: with 5 checks, FALSE comes after about 5 seconds plus
    // the time of the register reads.
    for (u32 i = 0; i < checks; i++) {
        if (check(handle)) {
            return TRUE;
        }
        HwaDelayMilliseconds(kCheckIntervalMs);
    }
    return FALSE;
}

bool ExternalOn(HWA_ADAPTER_HANDLE handle, const char* name) {
    return ChangeBirrelExternal(handle, name, true);
}

bool PhyLoopbackOn(HWA_ADAPTER_HANDLE handle, const char* name) {
    return WriteBirrel(handle, name, kBirrelStatusDevice, kBirrelPhyLoopbackControl, kBirrelPhyLoopbackOn);
}

// The Birrel loopbacks are active only while the PHY reports this state.
bool BirrelActive(HWA_ADAPTER_HANDLE handle, const char* name, bool* ok) {
    // *ok separates a failed read from a PHY that reports another state; the result is true when
    // the read worked and the state matches.
    u16 value = 0;
    *ok = ReadBirrel(handle, name, kBirrelStatusDevice, kBirrelLoopbackStatus, &value);
    if (*ok && value != kBirrelLoopbackActive) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: 2nd condition does not met\n", name);
        return false;
    }
    return *ok;
}

} // namespace

// Works on a copy of the main VSI's context: fetch it from the firmware, change the switch
// section, send it back, and store the copy in the access state once the firmware has taken it.
// The disable must be given the same `mode` as the enable, because `mode` decides whether a VEB is
// looked for and deleted.
HWA_STATUS _HwaQuilloSetLoopbackOnSwitch(HWA_ADAPTER_HANDLE handle, u32 mode, BOOLEAN enable) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloSetLoopbackOnSwitch");
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_hw* hw = &iface->head.hw;
    HWA_QUILLO_ACCESS_STATE& access = iface->head.access;
    quillo_vsi_context vsi = access.MainVsiContext;
    // The stored SEID is put into the copy before the query, so the parameters read are those of
    // the main VSI whatever SEID the saved context carried.
    vsi.seid = (u16)access.MainVsiSeid;
    if (quillo_aq_get_vsi_params(hw, &vsi) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: failed to get VSI parameters\n");
        return HWA_CONFIGURATION_FAILED;
    }
    // The second generation uses a VEB for every mode; the first generation does so for every mode
    // but the MAC loopback.
    const bool veb =
        _HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_SECOND_GENERATION) || mode != HWA_LOOPBACK_MAC;
    if (enable) {
        // Drops the section marks that came back with the query, so that the update below carries
        // the switch section alone.
        SetInfoWord(vsi, QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, 0);
        bool created = false;
        if (veb) {
            access.VebSeid = 0;
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Create VEB\n");
            // The VEB goes between the VSI and its uplink. Its SEID is kept in the access state
            // because the later disable needs it to delete the element.
            const quillo_status_code sc =
                quillo_aq_add_veb(hw, vsi.uplink_seid, vsi.seid, 1, FALSE, &access.VebSeid, FALSE, NULL);
            if (sc != QUILLO_STATUS_OK) {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Cannot create VEB - HwStatus=%x\n", (u32)sc);
            } else {
                created = true;
                // Set only when the VEB was really made, so the VSI does not claim a VEB that is
                // not there. The loopback flag below is set with or without one.
                ChangeSwitchFlags(vsi, 0, QUILLO_VSI_SWITCH_FLAG_VEB);
            }
        }
        OrSections(vsi, QUILLO_VSI_PROP_SWITCH_SECTION);
        ChangeSwitchFlags(vsi, 0, QUILLO_VSI_SWITCH_FLAG_LOOPBACK);
        if (quillo_aq_update_vsi_params(hw, &vsi, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: failed to update VSI parameters\n");
            // The loopback is not on, so nothing would ever delete this VEB: the next enable makes another
            // one. It goes again now.
            if (created && quillo_aq_delete_element(hw, access.VebSeid, NULL) == QUILLO_STATUS_OK) {
                access.VebSeid = 0;
            }
            return HWA_CONFIGURATION_FAILED;
        }
        // Stored after the firmware's consent, so a refused update leaves the saved context as it
        // was.
        access.MainVsiContext = vsi;
        return HWA_SUCCESS;
    }
    if (veb) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Disable VEB.\n");
        if (access.VebSeid != 0) {
            // Asks for the VEB before deleting it. One the firmware no longer knows counts as
            // gone: its SEID is forgotten and the disable carries on.
            if (quillo_aq_get_veb_parameters(hw, access.VebSeid, NULL, NULL, NULL, NULL, NULL, NULL) !=
                QUILLO_STATUS_OK) {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK, "WARNING: Cannot find specified VEB with SEID: 0x%X.\n",
                                    access.VebSeid);
                access.VebSeid = 0;
            } else if (quillo_aq_delete_element(hw, access.VebSeid, NULL) != QUILLO_STATUS_OK) {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Can't disable VEB with SEID: 0x%X.\n",
                                    access.VebSeid);
                // Leaves before the VSI is changed and keeps VebSeid, so a repeated disable can
                // try the deletion again.
                return HWA_CONFIGURATION_FAILED;
            } else {
                access.VebSeid = 0;
            }
        }
    }
    OrSections(vsi, QUILLO_VSI_PROP_SWITCH_SECTION);
    ChangeSwitchFlags(vsi, QUILLO_VSI_SWITCH_FLAG_VEB, 0);
    if (quillo_aq_update_vsi_params(hw, &vsi, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: failed to update VSI parameters\n");
    } else {
        access.MainVsiContext = vsi;
    }
    return HWA_SUCCESS;
}

// Sets or clears the loopback bit in the MAC's own register, then the port's control word, then
// the per-port registers, all between entering and leaving PHY debug mode. The enable stores the
// control word for the disable, so the two belong together as a pair.
BOOLEAN _HwaQuilloSetLoopbackModeMac(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloSetLoopbackModeMac");
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return FALSE;
    }
    (void)_HwaQuilloSetPhyDebugMode(handle, TRUE, FALSE);
    const u32 offset = _HwaQuilloPortRegisterOffset(handle);
    const u32 control = QUILLO_PRTMAC_YONN_LOOPBACK_SETUP + offset;
    // Both the link flag and a Yonn board lead to the 40G control register. The enable still tells
    // them apart, as the Yonn board needs extra mode bits; the disable needs this flag alone.
    const bool mac40 = iface->LinkFlag == 1 || _HwaQuilloIsYonnBoard(adapter->DeviceId);
    if (enable) {
        u32 word = 0;
        (void)_HwaQuilloReadMacRegister32Aq(handle, control, &word);
        // A word already looped (bit 30, set by an enable before this one) is not the port's own: saving it
        // would make the disable put the loopback's bits back instead of the port's.
        if ((word & QUILLO_MAC_SETUP_ACTIVE) == 0) {
            iface->SavedMacLoopbackWord = word;
        }
        // The kind field is cleared before a branch below ORs in its own kind; otherwise the old
        // and new kinds would mix.
        word = (word & ~(QUILLO_MAC_SETUP_KEEP_29 | QUILLO_MAC_SETUP_KIND_MASK)) | QUILLO_MAC_SETUP_ACTIVE;
        if (iface->LinkFlag == 1) {
            ModifyAq(handle, QUILLO_PRTMAC_40G_CONTROL + offset, 0, QUILLO_MAC_40G_LOOPBACK);
            word |= QUILLO_MAC_SETUP_KIND_40G;
        } else if (mac40) {
            word = (word & ~(QUILLO_YONN_MAC_SETUP_MODE_MASK | QUILLO_MAC_SETUP_YONN_CLEAR)) |
                   QUILLO_YONN_MAC_SETUP_MODE | QUILLO_MAC_SETUP_YONN_SET;
            ModifyAq(handle, QUILLO_PRTMAC_40G_CONTROL + offset, 0, QUILLO_MAC_40G_LOOPBACK);
            word |= QUILLO_MAC_SETUP_KIND_40G;
        } else {
            ModifyAq(handle, QUILLO_PRTMAC_CONFIG + offset, 0, QUILLO_MAC_CONFIG_LOOPBACK);
            word |= QUILLO_MAC_SETUP_KIND;
        }
        // Done after the branches, so bit 23 is 0 in the written word whichever of them ran.
        word &= ~QUILLO_MAC_SETUP_BIT23;
        (void)_HwaQuilloWriteMacRegister32Aq(handle, control, word);
    } else {
        if (mac40) {
            ModifyAq(handle, QUILLO_PRTMAC_40G_CONTROL + offset, QUILLO_MAC_40G_LOOPBACK, 0);
        } else {
            ModifyAq(handle, QUILLO_PRTMAC_CONFIG + offset, QUILLO_MAC_CONFIG_LOOPBACK, 0);
        }
        // The bits taken from the saved word: bit 29 and the kind field, which the enable cleared
        // or replaced. The active bit is cleared and not restored, since a saved word has it
        // clear.
        const u32 kept = QUILLO_MAC_SETUP_KEEP_29 | QUILLO_MAC_SETUP_KIND_MASK;
        ModifyAq(handle, control, QUILLO_MAC_SETUP_ACTIVE | kept, iface->SavedMacLoopbackWord & kept);
    }
    PortLoopbackRegisters(handle, iface->head.hw.port, enable != FALSE);
    (void)_HwaQuilloSetPhyDebugMode(handle, FALSE, FALSE);
    return TRUE;
}

// Three conditions, tested in turn: the enable bit in the PHY's control register, the PHY's active
// state, and both established bits. EnableBirrel polls this, so a FALSE may simply mean not yet.
BOOLEAN _HwaQuilloIsExternalLoopbackBrrlEnabled(HWA_ADAPTER_HANDLE handle) {
    static const char kName[] = "_HwaQuilloIsExternalLoopbackBrrlEnabled";
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", kName);
    u16 value = 0;
    if (!ReadBirrel(handle, kName, QUILLO_BIRREL_EXT_LOOPBACK_DEVICE, QUILLO_BIRREL_EXT_LOOPBACK, &value)) {
        return FALSE;
    }
    if ((value & QUILLO_BIRREL_EXT_LOOPBACK_ENABLE) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: 1st condition does not met\n", kName);
        return FALSE;
    }
    bool ok = false;
    if (!BirrelActive(handle, kName, &ok)) {
        return FALSE;
    }
    if (!ReadBirrel(handle, kName, kBirrelAnDevice, kBirrelAnStatus, &value)) {
        return FALSE;
    }
    if ((value & kBirrelExternalEstablished) != kBirrelExternalEstablished) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: 3rd condition does not met\n", kName);
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: INFO external loopback set\n", kName);
    return TRUE;
}

// Like the external check, but the third condition comes from the MAC: its link status must show
// the PHY loopback too, so both ends have to agree.
BOOLEAN _HwaQuilloIsPhyLoopbackBrrlEnabled(HWA_ADAPTER_HANDLE handle) {
    static const char kName[] = "_HwaQuilloIsPhyLoopbackBrrlEnabled";
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", kName);
    u16 value = 0;
    if (!ReadBirrel(handle, kName, kBirrelStatusDevice, kBirrelPhyLoopbackControl, &value)) {
        return FALSE;
    }
    if ((value & kBirrelPhyLoopbackBit) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: 1st condition does not met\n", kName);
        return FALSE;
    }
    bool ok = false;
    if (!BirrelActive(handle, kName, &ok)) {
        return FALSE;
    }
    u32 status = 0;
    const HWA_STATUS read = _HwaQuilloReadMacRegister32Aq(
        handle, QUILLO_PRTMAC_LINK_STATUS + _HwaQuilloPortRegisterOffset(handle), &status);
    if (read != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: HwaReadPhyRegister16Ex failed with error: 0x%x - %s\n",
                            kName, read, HwaGetStatusText(read));
        return FALSE;
    }
    if ((status & QUILLO_MAC_LINK_STATUS_PHY_LOOPBACK) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: 3rd condition does not met\n", kName);
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: INFO PHY loopback set\n", kName);
    return TRUE;
}

BOOLEAN _HwaQuilloEnableExternalLoopbackBrrl(HWA_ADAPTER_HANDLE handle) {
    return EnableBirrel(handle, "_HwaQuilloEnableExternalLoopbackBrrl", ExternalOn,
                        _HwaQuilloIsExternalLoopbackBrrlEnabled, kExternalChecks);
}

BOOLEAN _HwaQuilloEnablePhyLoopbackBrrl(HWA_ADAPTER_HANDLE handle) {
    return EnableBirrel(handle, "_HwaQuilloEnablePhyLoopbackBrrl", PhyLoopbackOn,
                        _HwaQuilloIsPhyLoopbackBrrlEnabled, kPhyChecks);
}

// Clears the enable bit alone and leaves PHY debug mode once the PHY has taken the write; when the
// PHY access fails, debug mode is not touched.
BOOLEAN _HwaQuilloDisableExternalLoopbackBrrl(HWA_ADAPTER_HANDLE handle) {
    if (!ChangeBirrelExternal(handle, "_HwaQuilloDisableExternalLoopbackBrrl", false)) {
        return FALSE;
    }
    (void)_HwaQuilloSetPhyDebugMode(handle, FALSE, FALSE);
    return TRUE;
}

// Writes 0 to the whole control register, undoing the 0x0803 of the enable without a read first.
BOOLEAN _HwaQuilloDisablePhyLoopbackBrrl(HWA_ADAPTER_HANDLE handle) {
    if (!WriteBirrel(handle, "_HwaQuilloDisablePhyLoopbackBrrl", kBirrelStatusDevice,
                     kBirrelPhyLoopbackControl, 0)) {
        return FALSE;
    }
    (void)_HwaQuilloSetPhyDebugMode(handle, FALSE, FALSE);
    return TRUE;
}
