// Module 5 glue: link modes and forward error correction (quillo_link_mode.h).
#include "quillo_link_mode.h"

#include "device_api.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_link_cfg.h"
#include "shared/quillo_aq_phy.h"

namespace {

// The 64-bit constant matters because PHY type codes run past 31. n must stay below 64, as a wider
// shift is undefined.
constexpr u64 Bit(u32 n) {
    return 1ull << n;
}

// One link mode: its registry code and name, the current PHY types the link status reports for it, the PHY
// type set SetLinkMode asks for (bits 31-0 and 39-32), and the capability record's PHY type bits that list
// it as supported.
struct LinkModeRow {
    // The value handed to callers is not this code but what HwaRegisterLinkMode returns for it.
    u32 Code;
    const char* Name;
    // Numbered by the link status's PHY type code, which differs from the capability record's
    // numbering above bit 30: KR 25gb is code 31 here but bit 32 in ListedBits.
    u64 CurrentTypes;
    u32 SetTypes;
    // Bit 0 here is bit 32 of the record's combined set, so Copper's 0xC0 stands for bits 38 and
    // 39 in its ListedBits.
    u8 SetTypesExt;
    u64 ListedBits;
};
// Row positions matter: kSetOrder refers to rows by index, so inserting or moving one means
// renumbering it. The order is also the order in which supported modes are listed, and the first
// row matching a current type wins.
constexpr LinkModeRow kLinkModes[] = {
    {HWA_LINK_MODE_SGMII, "SGMII", Bit(0), 0x00000001, 0, Bit(0)},
    {13, "KX 1gb", Bit(1), 0x00000002, 0, Bit(1)},
    {12, "KX4 10gb No AN", Bit(2), 0x00000004, 0, Bit(2)},
    {17, "KR 10gb Serial No Backplane AN", Bit(3), 0x00000008, 0, Bit(3)},
    {28, "KR4 40gb Serial No Backplane AN", Bit(4), 0x00000010, 0, Bit(4)},
    {6, "XAUI 10gb No AN", Bit(5), 0x00000020, 0, Bit(5)},
    {18, "XFI 10gb Serial No Backplane AN", Bit(6), 0x00000040, 0, Bit(6)},
    {16, "SFI 10gb Serial No Backplane AN", Bit(7), 0x00000080, 0, Bit(7)},
    {29, "XLAUI", Bit(8), 0x00000100, 0, Bit(8)},
    {30, "XLPPI", Bit(9), 0x00000200, 0, Bit(9)},
    {32, "CR4 40gb", Bit(10) | Bit(24), 0x01000400, 0, Bit(10) | Bit(24)},
    {31, "CR1 10gb", Bit(11) | Bit(22) | Bit(23), 0x00C00800, 0, Bit(11) | Bit(22) | Bit(23)},
    {HWA_LINK_MODE_COPPER, "Copper", Bit(17) | Bit(18) | Bit(19) | Bit(48) | Bit(49), 0x000E0000, 0xC0,
     Bit(17) | Bit(18) | Bit(19) | Bit(38) | Bit(39)},
    {35, "SR 10gb", Bit(20), 0x00100000, 0, Bit(20)},
    {33, "LR 10gb", Bit(21), 0x00200000, 0, Bit(21)},
    {36, "SR4 40gb", Bit(25), 0x02000000, 0, Bit(25)},
    {34, "LR4 40gb", Bit(26), 0x04000000, 0, Bit(26)},
    {27, "KR2 20gb Serial No Backplane AN", Bit(30), 0x40000000, 0, Bit(30)},
    {37, "KR 25gb", Bit(31), 0, 0x01, Bit(32)},
    {38, "CR 25gb", Bit(32), 0, 0x02, Bit(33)},
    {39, "SR 25gb", Bit(33), 0, 0x04, Bit(34)},
    {40, "LR 25gb", Bit(34), 0, 0x08, Bit(35)},
    // The cables: reported, never listed nor asked for.
    {41, "AOC 25gb", Bit(QUILLO_PHY_TYPE_25GBASE_AOC), 0, 0, 0},
    {42, "ACC 25gb", Bit(QUILLO_PHY_TYPE_25GBASE_ACC), 0, 0, 0},
};
constexpr u32 kLinkModeRows = sizeof(kLinkModes) / sizeof(kLinkModes[0]);

// The rows SetLinkMode compares the requested code with, in its order (the 25-gigabit pairs swapped).
constexpr u8 kSetOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 18, 21, 20};

const char kUnknownName[] = "Unknown";

// Reading, setting and listing modes all go through this call, so a value returned by one can be
// compared in another.
u32 Register(const LinkModeRow& row) {
    return HwaRegisterLinkMode(row.Code, row.Name);
}

// The configuration's ability byte from the record's: this firmware takes no autonegotiation bit.
u8 ConfigAbilities(HWA_ADAPTER_HANDLE handle, u8 recordAbilities) {
    if (_HwaQuilloIsLinkFirmware60(handle)) {
        return recordAbilities & (u8)~QUILLO_PHY_ABILITY_AN_ENABLED;
    }
    return recordAbilities;
}

const char kGetFecCapabilities[] = "_HwaQuilloGetFecCapabilities";
const char kGetFecMode[] = "_HwaQuilloGetFecMode";
const char kSetFecMode[] = "_HwaQuilloSetFecMode";

// The FEC codes the PHY can run, and the one its configuration asks for.
u32 FecCapabilitiesOf(u8 fec) {
    // The abilities add up, so a PHY with both bits yields KR and RS together; the NONE code is
    // the starting value and is not taken out again.
    u32 set = HWA_QUILLO_FEC_NONE;
    if ((fec & QUILLO_PHY_FEC_ABILITY_KR) != 0) {
        set |= HWA_QUILLO_FEC_KR;
    }
    if ((fec & QUILLO_PHY_FEC_ABILITY_RS) != 0) {
        set |= HWA_QUILLO_FEC_RS;
    }
    return set;
}
u32 FecModeOf(u8 fec) {
    // Unlike the abilities, one code is returned, so the order of tests decides: auto, then KR,
    // then RS. _HwaQuilloFecConfigByte turns a request for KR and RS together into the auto bit,
    // so such a byte reads back as AUTO.
    if ((fec & QUILLO_PHY_FEC_REQUEST_AUTO) != 0) {
        return HWA_QUILLO_FEC_AUTO;
    }
    if ((fec & QUILLO_PHY_FEC_REQUEST_KR) != 0) {
        return HWA_QUILLO_FEC_KR;
    }
    if ((fec & QUILLO_PHY_FEC_REQUEST_RS) != 0) {
        return HWA_QUILLO_FEC_RS;
    }
    return HWA_QUILLO_FEC_NONE;
}

// Passes the status through so that a caller can log and return in one statement.
HWA_STATUS Leave(const char* name, HWA_STATUS status) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Leaving %s with status 0x%X.\n", name, status);
    return status;
}

// A FEC read: the FEC byte of the configuration in effect, turned into library codes.
HWA_STATUS ReadFec(HWA_ADAPTER_HANDLE handle, const char* name, u32 (*codesOf)(u8), u32* codes) {
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (codes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Logged only after the argument checks, whose returns bypass Leave, so each entry message is
    // paired with a leaving one.
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", name);
    quillo_phy_capabilities caps;
    // On failure the caller's codes are left unwritten; caps is read only after the command
    // succeeds.
    if (quillo_aq_get_phy_capabilities(hw, FALSE, FALSE, &caps, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: ERROR: Failed to get PHY capabilities\n", name);
        return Leave(name, HWA_ADMIN_QUEUE_COMMAND_FAILED);
    }
    *codes = codesOf(caps.fec_cfg);
    return Leave(name, HWA_SUCCESS);
}

} // namespace

u32 _HwaQuilloGetLinkMode(HWA_ADAPTER_HANDLE handle) {
    // Registered before anything can fail, because every failure path returns this value instead
    // of an error status.
    const u32 unknown = HwaRegisterLinkMode(HWA_LINK_MODE_UNKNOWN, kUnknownName);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    // The handle is tested first, so the queue is not taken for an adapter that is not open. Once
    // taken, it must be released before any return.
    if (hw == NULL || _HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
        return unknown;
    }
    quillo_link_status link;
    const quillo_status_code asked = quillo_aq_get_link_info(hw, TRUE, &link, NULL);
    (void)_HwaQuilloReleaseToolsAq(handle);
    // The result is checked only after the queue is released, so both outcomes give it back. The
    // status test comes first because link is meaningful only on success, and the limit of 64
    // keeps the shift in Bit defined.
    if (asked != QUILLO_STATUS_OK || link.phy_type >= 64) {
        return unknown;
    }
    for (const LinkModeRow& row : kLinkModes) {
        // A row may cover several codes: 22 and 23 both give CR1 10gb, and 48 gives Copper.
        if ((row.CurrentTypes & Bit(link.phy_type)) != 0) {
            return Register(row);
        }
    }
    return unknown;
}

// Looks up the PHY types of the requested mode, then reads the configuration in effect, replaces
// its types and sends it back to the firmware.
HWA_STATUS _HwaQuilloSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 types = 0;
    u8 typesExt = 0;
    for (u8 index : kSetOrder) {
        const LinkModeRow& row = kLinkModes[index];
        // The comparison uses the registered value, so mode must be one obtained from the library,
        // as _HwaQuilloGetLinkMode returns it, not necessarily the row's Code. Every row tried on
        // the way is registered too.
        if (mode == Register(row)) {
            types = row.SetTypes;
            typesExt = row.SetTypesExt;
            break;
        }
    }
    // Refused before any firmware command is sent, with the same status the link reset gives in
    // this mode.
    if (hw->dev_caps.flex10_enable == 1) {
        HwaMaskedDebugPrint(HWA_DEBUG_ALL, "Speed & duplex settings are not available in current mode\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    quillo_phy_capabilities caps;
    if (quillo_aq_get_phy_capabilities(hw, FALSE, FALSE, &caps, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to get PHY capabilities\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    quillo_phy_config config;
    // The record in effect is the base; the edits below must follow this call, which fills config.
    quillo_phy_config_from_capabilities(
        &caps, ConfigAbilities(handle, caps.abilities | QUILLO_PHY_ABILITY_ATOMIC_LINK), &config);
    // Both halves are replaced together, since a mode may live in only one: CR 25gb sends 0 here
    // and 0x02 in the extension. Leaving either half from the record would keep old types in the
    // request.
    config.phy_type = types;
    config.phy_type_ext = typesExt;
    // The 1 Gb/s speed is left out on direct attach here just as in the link reset and the
    // reported capabilities.
    if (HwaGetMediaType(handle) == HWA_MEDIA_DIRECT_ATTACH) {
        config.link_speed &= (u8)~QUILLO_LINK_SPEED_1GB;
    }
    // The record's FEC byte is not carried over, so a mode change sends no FEC request.
    config.fec_config = 0;
    if (quillo_aq_set_phy_config(hw, &config, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: AQ set link settings failed\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

// The modes array must have room for HWA_QUILLO_SUPPORTED_LINK_MODES entries: count is only
// written, never read as a capacity. Neither output is touched on failure.
HWA_STATUS _HwaQuilloGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count) {
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (modes == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    quillo_phy_capabilities caps;
    // Asks for the PHY's own view, not the configuration in effect, which _HwaQuilloSetLinkMode
    // narrows to the types of one mode.
    const quillo_status_code asked = quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, &caps, NULL);
    (void)_HwaQuilloReleaseToolsAq(handle);
    if (asked != QUILLO_STATUS_OK) {
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // The cast must come before the shift, as shifting a promoted byte by 32 is undefined. An
    // extension of 0x02 becomes bit 33, which lists CR 25gb.
    const u64 types = (u64)caps.phy_type_ext << 32 | caps.phy_type;
    u32 listed = 0;
    for (u32 i = 0; i < kLinkModeRows && listed < HWA_QUILLO_SUPPORTED_LINK_MODES; i++) {
        // One shared bit is enough, and a row is listed once however many match: bits 18 and 19
        // together give a single Copper entry. The cable rows have no listed bits and never pass.
        if ((types & kLinkModes[i].ListedBits) != 0) {
            modes[listed++] = Register(kLinkModes[i]);
        }
    }
    *count = listed;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetFecCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    return ReadFec(handle, kGetFecCapabilities, FecCapabilitiesOf, capabilities);
}

HWA_STATUS _HwaQuilloGetFecMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    return ReadFec(handle, kGetFecMode, FecModeOf, mode);
}

// Reads the configuration in effect and sends it back with new FEC request bits. A failure is kept
// in status so that both outcomes leave through the same log line.
HWA_STATUS _HwaQuilloSetFecMode(HWA_ADAPTER_HANDLE handle, u32 modes) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (adapter == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", kSetFecMode);
    HWA_STATUS status = HWA_SUCCESS;
    quillo_phy_capabilities caps;
    if (quillo_aq_get_phy_capabilities(hw, FALSE, FALSE, &caps, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: AQ ERROR: Failed to get PHY capabilities\n", kSetFecMode);
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    } else {
        quillo_phy_config config;
        quillo_phy_config_from_capabilities(&caps, ConfigAbilities(handle, caps.abilities), &config);
        // The record's byte goes in so that its bits other than the requests survive. A set naming
        // none of auto, KR or RS leaves the request bits cleared.
        config.fec_config = _HwaQuilloFecConfigByte(caps.fec_cfg, modes);
        // What is cached on success is the library's code set, not this translated byte, because
        // ConfigureLink translates FecMode again on a later reset.
        if (quillo_aq_set_phy_config(hw, &config, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: AQ ERROR: Can't set FEC setiings.\n", kSetFecMode);
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        } else {
            // Cached only once in effect: a refused request leaves the mode the port still runs.
            adapter->LinkSettings.FecMode = modes;
        }
    }
    return Leave(kSetFecMode, status);
}
