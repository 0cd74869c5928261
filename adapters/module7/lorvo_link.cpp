// Module 7 glue: link, loopback, FEC, the port module's I2C bus, the identification LED, the firmware
// version and status, the ALT RAM and the global reset (lorvo_link.h).
#include "lorvo_link.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api_nvm.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_i.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_common.h"
#include "shared/lorvo_devids.h"
#include "shared/lorvo_regs.h"

namespace {

// ResetLink's "every PHY type the port reports".
constexpr u32 kEverySpeed = HWA_LORVO_LINK_EVERY_SPEED;

// One PHY-type group: the library speed bits a link reset takes for it, the bit GetLinkCapabilities
// reports for it, and the firmware speed whose PHY types the group holds (lorvo_phy_types_for_speeds).
struct SpeedGroup {
    // The 100 Mb group takes its half-duplex bit as well as the full one, so either request
    // selects the same PHY types.
    u32 ResetSpeeds;
    // Full duplex only: GetLinkCapabilities builds its answer by ORing this field, so 100 half
    // never comes from this table as a capability.
    u32 Capability;
    // Sixteen bits wide because PhyTypesForSpeeds ORs several of these into the one mask that
    // lorvo_phy_types_for_speeds takes.
    u16 Firmware;
};
// Both users walk the whole table and OR what matches, so row order carries no meaning. The 10 Mb
// and 20G speeds of the table below have no group here: a link reset gains no PHY types from them,
// and they are not reported as capabilities.
constexpr SpeedGroup kSpeedGroups[] = {
    {HWA_LINK_100_HALF | HWA_LINK_100_FULL, HWA_LINK_100_FULL, LORVO_AQ_LINK_SPEED_100MB},
    {HWA_LINK_1000_FULL, HWA_LINK_1000_FULL, LORVO_AQ_LINK_SPEED_1000MB},
    {HWA_LINK_2500_FULL, HWA_LINK_2500_FULL, LORVO_AQ_LINK_SPEED_2500MB},
    {HWA_LINK_5000_FULL, HWA_LINK_5000_FULL, LORVO_AQ_LINK_SPEED_5GB},
    {HWA_LINK_10G_FULL, HWA_LINK_10G_FULL, LORVO_AQ_LINK_SPEED_10GB},
    {HWA_LINK_25G_FULL, HWA_LINK_25G_FULL, LORVO_AQ_LINK_SPEED_25GB},
    {HWA_LINK_40G_FULL, HWA_LINK_40G_FULL, LORVO_AQ_LINK_SPEED_40GB},
    {HWA_LINK_50G_FULL, HWA_LINK_50G_FULL, LORVO_AQ_LINK_SPEED_50GB},
    {HWA_LINK_100G_FULL, HWA_LINK_100G_FULL, LORVO_AQ_LINK_SPEED_100GB},
};

// The firmware's speed bits in index order (the MAC link register names a speed by its index) and the
// library speed of each.
constexpr u32 kLibrarySpeedOfFirmwareBit[] = {
    HWA_LINK_10_FULL,   HWA_LINK_100_FULL, HWA_LINK_1000_FULL, HWA_LINK_2500_FULL,
    HWA_LINK_5000_FULL, HWA_LINK_10G_FULL, HWA_LINK_20G_FULL,  HWA_LINK_25G_FULL,
    HWA_LINK_40G_FULL,  HWA_LINK_50G_FULL, HWA_LINK_100G_FULL,
};
// Eleven entries, so indexes 0 to 10 are valid. Both lookups are bounded by this count and give
// speed 0 for anything outside it; a new speed must be appended at its own bit position, or every
// later index names the wrong speed.
constexpr u32 kFirmwareSpeedBits = sizeof(kLibrarySpeedOfFirmwareBit) / sizeof(kLibrarySpeedOfFirmwareBit[0]);

// Media types of the port record and the library's code and message of each.
struct MediaRow {
    // Compared with port->media_type after a link refresh.
    u32 Port;
    u32 Library;
    const char* Message;
};
// A media type without a row here is reported as HWA_MEDIA_UNKNOWN.
constexpr MediaRow kMediaTypes[] = {
    {LORVO_MEDIA_FIBER, HWA_MEDIA_FIBER, "Media type is fiber.\n"},
    {LORVO_MEDIA_BASET, HWA_MEDIA_COPPER, "Media type is copper.\n"},
    {LORVO_MEDIA_BACKPLANE, HWA_MEDIA_BACKPLANE, "Media type is backplane.\n"},
    {LORVO_MEDIA_DA, HWA_MEDIA_DIRECT_ATTACH, "Media type is Direct Attach.\n"},
};

// The link mode of a PHY type: the low word compared whole; the high word only when the low one is 0.
struct LinkModeRow {
    // Compared for equality, not as a mask: a link status with two bits set in the low word
    // matches no row.
    u64 Low;
    // Read only for rows whose Low is 0; in the others it is a placeholder and the link's high
    // word is ignored.
    u64 High;
    // Several PHY types may share one code, as code 2 does for many of the copper rows.
    u32 Code;
    // Registered together with the code through HwaRegisterLinkMode when the row matches.
    const char* Name;
};
// Each row has a bit in exactly one of the two words, and no row has both words 0, so a link that
// reports no PHY type ends as unknown. A low word of 0x4000 gives code 35, "SR 10gb"; a low word
// of 0 with a high word of 0x2 gives code 52; 0x200000 has no row and stays unknown.
constexpr LinkModeRow kLinkModes[] = {
    {0x1ull, 0, 2, "Copper"},
    {0x2ull, 0, 3, "SGMII"},
    {0x4ull, 0, 2, "Copper"},
    {0x8ull, 0, 2, "Copper"},
    {0x10ull, 0, 2, "Copper"},
    {0x20ull, 0, 13, "KX 1gb"},
    {0x40ull, 0, 3, "SGMII"},
    {0x80ull, 0, 2, "Copper"},
    {0x100ull, 0, 62, "2500BASE-X"},
    {0x200ull, 0, 26, "2500BASE-KX"},
    {0x400ull, 0, 64, "Copper 5gb"},
    {0x800ull, 0, 63, "KR 5gb"},
    {0x1000ull, 0, 2, "Copper"},
    {0x2000ull, 0, 16, "SFI 10gb Serial No Backplane AN"},
    {0x4000ull, 0, 35, "SR 10gb"},
    {0x8000ull, 0, 33, "LR 10gb"},
    {0x10000ull, 0, 17, "KR 10gb Serial No Backplane AN"},
    {0x20000ull, 0, 58, "AOC/ACC 10gb"},
    {0x40000ull, 0, 59, "C2C 10gb"},
    {0x80000ull, 0, 2, "Copper"},
    {0x100000ull, 0, 38, "CR 25gb"},
    {0x400000ull, 0, 38, "CR 25gb"},
    {0x800000ull, 0, 39, "SR 25gb"},
    {0x1000000ull, 0, 40, "LR 25gb"},
    {0x2000000ull, 0, 37, "KR 25gb"},
    {0x8000000ull, 0, 37, "KR 25gb"},
    {0x10000000ull, 0, 60, "AOC/ACC 25gb"},
    {0x20000000ull, 0, 61, "C2C 25gb"},
    {0x40000000ull, 0, 32, "CR4 40gb"},
    {0x80000000ull, 0, 36, "SR4 40gb"},
    {0x100000000ull, 0, 34, "LR4 40gb"},
    {0x200000000ull, 0, 28, "KR4 40gb Serial No Backplane AN"},
    {0x400000000ull, 0, 29, "XLAUI"},
    {0x800000000ull, 0, 29, "XLAUI"},
    {0x1000000000ull, 0, 43, "CR2 50gb"},
    {0x8000000000ull, 0, 44, "KR2 50gb"},
    {0x100000000000ull, 0, 45, "CP 50gb"},
    {0x200000000000ull, 0, 46, "SR 50gb"},
    {0x800000000000ull, 0, 47, "LR 50gb"},
    {0x8000000000000ull, 0, 48, "CR4 100gb"},
    {0x10000000000000ull, 0, 49, "SR4 100gb"},
    {0x20000000000000ull, 0, 50, "LR4 100gb"},
    {0x40000000000000ull, 0, 51, "KR4 100gb"},
    {0x80000000000000ull, 0, 52, "AOC/ACC 100gb"},
    {0x100000000000000ull, 0, 53, "100gb Backplane"},
    {0x2000000000000000ull, 0, 54, "CP2 100gb"},
    {0x4000000000000000ull, 0, 55, "SR2 100gb"},
    {0x8000000000000000ull, 0, 56, "DR 100gb"},
    {0, 0x1ull, 57, "KR2 100gb"},
    {0, 0x2ull, 52, "AOC/ACC 100gb"},
    {0, 0x8ull, 52, "AOC/ACC 100gb"},
    {0, 0x4ull, 53, "100gb Backplane"},
    {0, 0x10ull, 53, "100gb Backplane"},
};
// Registered at the start of GetLinkMode, so that every early exit has a valid result to return.
constexpr const char* kUnknownLinkMode = "Unknown";

// Bits of the PHY configuration's capability byte and of its FEC option byte.
constexpr u8 kCapsLinkEnable = 0x08u;
// Cleared by the link reset, which restarts the link with a command of its own once the loopback
// mode is in place.
constexpr u8 kCapsAutoRestart = 0x20u;
// Outranks the request bits of the FEC option byte: while it is set, GetFecMode reports automatic
// FEC whatever they hold.
constexpr u8 kCapsAutoFec = 0x80u;
constexpr u8 kFecOptBaseRAbility = 0x01u;
// SetFecMode sets both bits for BASE-R, while GetFecMode takes either of them as BASE-R.
constexpr u8 kFecOptBaseRRequests = 0x0Au; // bits 1 and 3
// As for BASE-R: set as a pair, and recognised when either bit is there.
constexpr u8 kFecOptRsRequests = 0x14u;    // bits 2 and 4
constexpr u8 kFecOptRsAbility = 0x40u;
constexpr u8 kFecOptAbility7 = 0x80u;  // offers BASE-R as bit 0 does
// The exact complement of the two request masks: 0x0A | 0x14 is 0x1E, and 0xE1 is the rest of the
// byte. ANDing with it drops old requests and keeps the other bits as the firmware reported them.
constexpr u8 kFecOptKeptOnSet = 0xE1u; // bits 0, 5, 6, 7
// Bit 6 of the port's link-information byte: media (a module) present.
constexpr u8 kLinkInfoMedia = 0x40u;

// The link reset's waits: settle time, then refreshes of the link information with a pause after each
// failed one.
constexpr u32 kResetSettleMs = 1000;
// With the settle time, a link reset whose refreshes all fail has waited 1000 + 10 * 100 = 2000
// ms, besides the time of the commands themselves.
constexpr u32 kResetRefreshTries = 10;
constexpr u32 kResetRefreshRetryMs = 100;

// The port module's I2C address as the firmware's link-topology record names it, and the command's size
// byte: a read of one byte (with the flag bits 5 and 7) and a write of one.
constexpr u8 kI2cTopologyPort = 1;
constexpr u8 kI2cTopologyNode = 6;
constexpr u8 kI2cReadSize = 0xA1u;
constexpr u8 kI2cWriteSize = 0x01u;
// The ALT RAM commands' unused second address.
constexpr u32 kNoAltRamAddress = 0xFFFFFFFFu;

// The longest piece of an LED blink's wait, in seconds: its milliseconds fit in 32 bits.
constexpr u32 kBlinkPieceSeconds = 0xFFFFFFFFu / 1000u;

// The global reset polls this often, this far apart, before it gives up on a unit that stays down.
constexpr u32 kGlobalResetPolls = 100;
// 100 polls at 100 ms each bound the wait at about ten seconds.
constexpr u32 kGlobalResetPollMs = 100;

// The FPGA platforms carry the last two ids of the second group.
constexpr u16 kFpgaDeviceIds[] = {LORVO_DEV_ID_L53_BACKPLANE, LORVO_DEV_ID_L54_SFP28};

constexpr HWA_DEBUG_MASK kFecTraceMask = HWA_DEBUG_FUNCTION_ENTRY;
constexpr HWA_DEBUG_MASK kLoopbackErrorMask =
    HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP;
constexpr HWA_DEBUG_MASK kLoopbackModeMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_MEDIA;
constexpr HWA_DEBUG_MASK kGlobalResetMask = HWA_DEBUG_ERRORS | HWA_DEBUG_START_STOP_RESET;

// The port the family's link commands address: the shared code's first port record (none before the
// bring-up made them).
lorvo_port_info* PortOf(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    // Accepts a NULL interface, and checks the record count as well as the pointer before the
    // first record is addressed. A NULL result must be dealt with by the caller; ReadCapabilities
    // and I2cAccess turn it into LORVO_ERR_PARAM.
    return iface != NULL && iface->Hw.port_info != NULL && iface->Hw.port_info_count != 0
               ? &iface->Hw.port_info[0]
               : NULL;
}

// The PHY capabilities reply of `port` in `caps` (LORVO_PHY_CAPS_BYTES); -1 without a port.
lorvo_status ReadCapabilities(lorvo_port_info* port, u8 reportMode, u8* caps) {
    // A missing port comes out as a failed command, so the callers need one error path only. Once
    // this function has succeeded the port is known to exist, and they dereference it without
    // another test.
    if (port == NULL) {
        return LORVO_ERR_PARAM;
    }
    return lorvo_aq_get_phy_abilities(port, FALSE, reportMode, caps, NULL);
}

// The PHY types of the groups a set of library speeds names; kEverySpeed names all of them.
void PhyTypesForSpeeds(u32 speeds, const lorvo_aqc_set_phy_cfg_data& caps, u64* low, u64* high) {
    // Tested before the groups, so this request wins over speeds named beside it. The result is
    // the port's own offer, which the caller's AND with that offer then leaves unchanged.
    if ((speeds & kEverySpeed) != 0) {
        *low = caps.phy_type_low;
        *high = caps.phy_type_high;
        return;
    }
    // The groups are gathered into one mask first, so that a single conversion yields the PHY
    // types of all of them: 1000 full with 10G full becomes the 1000MB and 10GB firmware bits
    // together. Library bits that no group names add nothing.
    u16 firmware = 0;
    for (const SpeedGroup& group : kSpeedGroups) {
        if ((speeds & group.ResetSpeeds) != 0) {
            firmware = static_cast<u16>(firmware | group.Firmware);
        }
    }
    lorvo_phy_types_for_speeds(firmware, low, high);
}

// Expects exactly one speed bit. 0x20 is 1 << 5 and gives entry 5, HWA_LINK_10G_FULL; 0, a value
// with two bits set, or a bit past the table gives 0.
u32 LibrarySpeedOfFirmware(u32 firmware) {
    for (u32 bit = 0; bit < kFirmwareSpeedBits; bit++) {
        if (firmware == (1u << bit)) {
            return kLibrarySpeedOfFirmwareBit[bit];
        }
    }
    return 0;
}

// The two lines that show a port's link status.
void PrintLinkDetails(const lorvo_link_status& li) {
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA,
                        "\tphy_type_low: 0x%llx, phy_type_high: 0x%llx, topo_media_conflict: 0x%x, "
                        "max_frame_size: %u, link_speed: 0x%x\n",
                        static_cast<unsigned long long>(li.phy_type_low),
                        static_cast<unsigned long long>(li.phy_type_high), li.topo_media_conflict,
                        li.max_frame_size, li.link_speed);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA,
                        "\tlse_ena: %u, link_info: 0x%x, an_info: 0x%x, ext_info: 0x%x, fec_info: 0x%x, "
                        "pacing: 0x%x\n",
                        li.lse_ena, li.link_info, li.an_info, li.ext_info, li.fec_info, li.pacing);
}

// The firmware steps of a link reset, while the tools queue is held; the status they reach.
HWA_STATUS ConfigureAndRestart(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface,
                               const HWA_LINK_SETTINGS& s, u32 capabilities) {
    // May be NULL; the capability read below is the test for it, and nothing dereferences the port
    // before that has succeeded.
    lorvo_port_info* port = PortOf(iface);
    u8 caps[LORVO_PHY_CAPS_BYTES] = {};
    lorvo_status shared = ReadCapabilities(port, LORVO_PHY_REPORT_TOPO_CAP, caps);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Cannot get PHY capabilities: %d\n", shared);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // Kept unchanged to the end: it is the limit for the requested PHY types and also the
    // configuration written back when a later step is refused. Changes belong in cfg only.
    lorvo_aqc_set_phy_cfg_data offered;
    lorvo_phy_cfg_from_caps(caps, &offered);
    lorvo_aqc_set_phy_cfg_data cfg = offered;

    u32 speeds = 0;
    // Only the low byte of the flag decides. The two branches differ in which speed field they
    // take and in their messages; from there a forced speed goes the same way as an advertised
    // one, as a restriction of the PHY types.
    if (static_cast<u8>(s.AutoNegEnabled) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Autoneg link reset\n");
        speeds = s.AutoNegAdvertisedSpeedDuplex;
        // Only a message: the reset goes on, and PHY types the port does not offer are masked out
        // further down.
        if ((speeds & ~capabilities) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "AutoNeg an unsupported speed\n");
        }
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forced link reset\n");
        speeds = s.ForcedSpeedDuplex;
        if ((speeds & ~capabilities) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forcing (AutoNeg) an unsupported speed\n");
        }
    }

    // No output record is asked for, because the answer is taken from port->link_info. It has to
    // come before the media test below, which would otherwise judge by an older link state.
    shared = lorvo_aq_read_link_status(port, FALSE, NULL, NULL);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Could not get link info: %d\n", shared);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // A port without media, or one that loops back inside the MAC, keeps its link disabled.
    const bool enableLink =
        (port->link_info.link_info & kLinkInfoMedia) != 0 && s.LoopbackMode != HWA_LOOPBACK_MAC;
    // Set or cleared explicitly, so the bit the firmware reported does not carry over. The same
    // enableLink is passed to the link restart, which keeps the configuration and the restart in
    // agreement.
    cfg.caps = static_cast<u8>(enableLink ? cfg.caps | kCapsLinkEnable : cfg.caps & ~kCapsLinkEnable);
    cfg.caps = static_cast<u8>(cfg.caps & ~kCapsAutoRestart);

    u64 low = 0;
    u64 high = 0;
    PhyTypesForSpeeds(speeds, offered, &low, &high);
    // Narrows the request to what the port offers: if the speeds stand for low bits 0xE000 and the
    // port offers 0x4000, only 0x4000 is configured.
    cfg.phy_type_low = low & offered.phy_type_low;
    cfg.phy_type_high = high & offered.phy_type_high;

    // Applied before the loopback mode and the restart, so that the link comes back up on the new
    // PHY types.
    shared = lorvo_aq_apply_phy_config(&iface->Hw, port->virt_port, &cfg, NULL);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Cannot set PHY configuration: %d\n", shared);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // Until the link restarts with it, a refused step takes the new configuration back: the port keeps
    // the one it ran with (read above), not one the caller was told did not take.
    if (!_HwaLorvoSetLoopbackMode(handle, s.LoopbackMode)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to set Loopback mode = 0x%X\n", s.LoopbackMode);
        (void)lorvo_aq_apply_phy_config(&iface->Hw, port->virt_port, &offered, NULL);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    shared = lorvo_aq_restart_link(port, enableLink ? TRUE : FALSE, NULL);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Could not restart the link, error: 0x%X\n",
                            static_cast<u32>(shared));
        (void)lorvo_aq_apply_phy_config(&iface->Hw, port->virt_port, &offered, NULL);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // The caller's claim on the tools queue lasts through this wait and the refreshes after it.
    HwaDelayMilliseconds(kResetSettleMs);
    // The first refresh that succeeds ends the reset, so the link information in the port record
    // dates from after the restart.
    for (u32 attempt = 0; attempt < kResetRefreshTries; attempt++) {
        shared = lorvo_refresh_link(port);
        if (shared == LORVO_SUCCESS) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kResetRefreshRetryMs);
    }
    // Reached when every refresh failed. The new configuration and the restart stay in force; only
    // the link information could not be read.
    return HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

// The FEC operations' common frame: the entry and exit prints and the PHY capabilities (report mode 2)
// read under the tools queue. `use` gets the reply and returns the operation's status.
template <typename Use> HWA_STATUS WithFecCapabilities(HWA_ADAPTER_HANDLE handle, const char* name, Use use) {
    // `use` runs with the tools queue still claimed and only after the capabilities were read, so
    // inside it PortOf(iface) cannot be NULL and firmware commands may be sent. On an earlier
    // failure it is not called, and the caller's output stays as it was.
    HwaMaskedDebugPrint(kFecTraceMask, "Entering %s.\n", name);
    HWA_STATUS status = HWA_SUCCESS;
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        status = HWA_ADAPTER_HANDLE_INVALID;
    } else {
        HwaLorvoToolsQueueClaim claim(handle);
        status = claim.Status();
        if (status == HWA_SUCCESS) {
            u8 caps[LORVO_PHY_CAPS_BYTES] = {};
            if (ReadCapabilities(PortOf(iface), LORVO_PHY_REPORT_TOPO_CAP, caps) != LORVO_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s: ERROR: Failed to get PHY capabilities\n", name);
                status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
            } else {
                lorvo_aqc_set_phy_cfg_data cfg;
                // The reply is turned into the form of a set command, so that SetFecMode can
                // change a copy of it and send that back.
                lorvo_phy_cfg_from_caps(caps, &cfg);
                status = use(iface, cfg);
            }
        }
    }
    HwaMaskedDebugPrint(kFecTraceMask, "Leaving %s with status 0x%X.\n", name, status);
    return status;
}

// The location macros expand here, so the message names this helper and not the register function
// that was called.
void PrintPhyNotImplemented() {
    HwaMaskedDebugPrintWithLocation(HWA_DEBUG_ALL, __FILE__, __LINE__,
                                    "Cannot access PHY, function is not implemented\n");
}

// One I2C byte of the port module: the module's link-topology address, the register widened to 16 bits.
lorvo_status I2cAccess(lorvo_port_info* port, u8 byteAddress, bool write, u8* value) {
    if (port == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Six address bytes starting with the port's virtual number; the fixed port and node select
    // the module, and the rest stay 0.
    const u8 topology[6] = {port->virt_port, kI2cTopologyPort, kI2cTopologyNode, 0, 0, 0};
    // `value` is the source of a write and the destination of a read, one byte either way.
    if (write) {
        return lorvo_aq_phy_reg_write(port->hw, topology, byteAddress, kI2cWriteSize, value, NULL);
    }
    return lorvo_aq_phy_reg_read(port->hw, topology, byteAddress, kI2cReadSize, value, NULL);
}

} // namespace

// ---- link reset, state and settings ---------------------------------------------------------------------

HWA_STATUS _HwaLorvoResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Adapter handle is invalid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Declared outside the branch because `settings` may point to it until the function returns.
    HWA_LINK_SETTINGS current;
    // A caller without settings of its own restarts the link with the adapter's current ones.
    if (settings == NULL) {
        const HWA_STATUS status = HwaGetLinkSettings(handle, &current);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to get link settings\n");
            return status;
        }
        settings = &current;
    }
    // The family's own capability question: the table installs it only with transmit/receive, and a link
    // reset needs it in every open mode.
    u32 capabilities = 0;
    // Asked before the claim below. The result serves only the unsupported-speed messages, but a
    // failure to get it still ends the reset before anything is changed.
    HWA_STATUS status = _HwaLorvoGetLinkCapabilities(handle, &capabilities);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to get link capabilities\n");
        return status;
    }
    {
        // The block ends this claim before the link state is read, which claims the queue for
        // itself.
        HwaLorvoToolsQueueClaim claim(handle);
        status = claim.Status();
        if (status == HWA_SUCCESS) {
            status = ConfigureAndRestart(handle, iface, *settings, capabilities);
        }
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Filled even when the caller wants no state back, since the return value depends on whether
    // there is a link.
    HWA_LINK_STATE after;
    status = HwaGetLinkState(handle, &after);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to get link state after link reset\n");
        return status;
    }
    if (state != NULL) {
        std::memcpy(state, &after, sizeof(*state));
    }
    // The caller's state is already filled by now, so HWA_ADAPTER_NO_LINK comes with valid data
    // and means that the reset itself worked. With MAC loopback in force GetLinkState reports the
    // link as established, and a loopback reset does not end here although the PHY's link is
    // disabled.
    if (static_cast<u8>(after.LinkEstablished) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA,
                            "Reseting the link has been finished with success, but there is no link\n");
        return HWA_ADAPTER_NO_LINK;
    }
    return HWA_SUCCESS;
}

// Expects a record the caller has zeroed, as GetLinkState does: with the link down the established
// and media fields are not written at all and keep what they held.
HWA_STATUS _HwaLorvoGetLinkStateFromRegister(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    const HWA_STATUS status = _HwaLorvoReadMacRegister32(handle, LORVO_PRTMAC_LINK_STATUS, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The register gives no media answer of its own, so media is inferred from a link that is up.
    if ((value & LORVO_PRTMAC_LINK_STATUS_UP) != 0) {
        state->LinkEstablished = 1;
        state->MediaPresent = 1;
    }
    // The field holds an index and not a bit: 5 gives HWA_LINK_10G_FULL, and 11 or more lies past
    // the table and gives 0. The speed is filled in whether or not the link is up.
    const u32 index = (value >> LORVO_PRTMAC_LINK_STATUS_SPEED_SHIFT) & LORVO_PRTMAC_LINK_STATUS_SPEED_MASK;
    state->LinkSpeedDuplex = index < kFirmwareSpeedBits ? kLibrarySpeedOfFirmwareBit[index] : 0;
    return HWA_SUCCESS;
}

// Zeroes the record, then fills it either from the MAC register or, with the tools queue claimed,
// from the firmware's link information. Every failure after the argument checks leaves a zeroed
// record with its Size set, and the closing message is printed on those paths too.
HWA_STATUS _HwaLorvoGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memset(state, 0, sizeof(*state));
    state->Size = sizeof(*state);
    HWA_STATUS status = HWA_SUCCESS;
    // An adapter opened with no flags is answered here without claiming the tools queue.
    if (adapter->InitFlags == 0) {
        // No firmware was brought up: the MAC's own view of the link.
        status = _HwaLorvoGetLinkStateFromRegister(handle, state);
    } else {
        HwaLorvoToolsQueueClaim claim(handle);
        status = claim.Status();
        lorvo_port_info* port = PortOf(iface);
        if (status == HWA_SUCCESS && port != NULL) {
            port->get_link_info = 1; // the next question asks the firmware afresh
        }
        BOOLEAN up = FALSE;
        if (status != HWA_SUCCESS) {
            // The record stays zeroed.
        } else if (lorvo_link_is_up(port, &up) != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Couldn't get link info.\n");
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        } else {
            // Read from the port record that the lorvo_link_is_up call above has just brought up
            // to date, the get_link_info flag having been set for it.
            state->MediaPresent = (port->link_info.link_info & kLinkInfoMedia) != 0 ? 1 : 0;
            // Taken from GetLinkStatus and not from `up`, so that the FPGA platforms' forced link
            // shows here as well. It claims the queue again inside the claim already held.
            state->LinkEstablished = _HwaLorvoGetLinkStatus(handle);
            lorvo_link_status link;
            // Serves the debug output only: if this read fails, the record is still filled from
            // the port and the status stays a success.
            if (lorvo_aq_read_link_status(port, TRUE, &link, NULL) != LORVO_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Couldn't get link info.\n");
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Current SC link status: .\n");
                PrintLinkDetails(link);
            }
            state->LinkSpeedDuplex = LibrarySpeedOfFirmware(port->link_info.link_speed);
            state->MediaType = _HwaLorvoGetMediaType(handle);
            state->LinkFlowControl = port->fc_current_mode; // the pause bits the link status named
            // The cached mode, which SetLoopbackMode changes only after the firmware has accepted
            // it. This comes last because it overrides the link, speed and flow control values set
            // above.
            if (adapter->LinkSettings.LoopbackMode == HWA_LOOPBACK_MAC) {
                // The MAC answers its own frames whatever the PHY says.
                state->LinkEstablished = 1;
                state->LinkFlowControl = LORVO_FC_FULL;
                state->LinkSpeedDuplex = HWA_LINK_100G_FULL;
                state->LoopbackMode = HWA_LOOPBACK_MAC;
            }
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Link status: %s, speed: 0x%X, loopback: 0x%X\n",
                        static_cast<u8>(state->LinkEstablished) != 0 ? "UP" : "DOWN", state->LinkSpeedDuplex,
                        state->LoopbackMode);
    return status;
}

HWA_STATUS _HwaLorvoGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    return _HwaCopyAdapterLinkSettings(handle, settings);
}

// Every failure, from a bad handle to a refused command, reads as link down; a caller that has to
// tell them apart needs GetLinkState.
BOOLEAN _HwaLorvoGetLinkStatus(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Adapter handle is invalid\n");
        return FALSE;
    }
    // A stale link state is asked of the firmware afresh: the tools queue is held for that question.
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return FALSE;
    }
    BOOLEAN up = FALSE;
    const lorvo_status shared = lorvo_link_is_up(PortOf(iface), &up);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Cannot read link from shared code: %d\n", shared);
        return FALSE;
    }
    // Applies only after the shared code has answered: a failed read has already returned FALSE,
    // on FPGA platforms too.
    if (!up && iface->FpgaPlatform) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA,
                            "Link not detected, but as FPGA has been detected, forcing link UP "
                            "state as workaround\n");
        up = TRUE;
    }
    return up;
}

// ---- capabilities, media type, link mode, link events ---------------------------------------------------

HWA_STATUS _HwaLorvoGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (capabilities == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Answered from a constant, with no claim and no firmware command.
    if (iface->FpgaPlatform) {
        *capabilities = HWA_LORVO_FPGA_LINK_CAPABILITIES;
        return HWA_SUCCESS;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    u8 caps[LORVO_PHY_CAPS_BYTES] = {};
    // A port that does not exist fails here too, through ReadCapabilities.
    if (ReadCapabilities(PortOf(iface), LORVO_PHY_REPORT_TOPO_CAP, caps) != LORVO_SUCCESS) {
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    lorvo_aqc_set_phy_cfg_data offered;
    lorvo_phy_cfg_from_caps(caps, &offered);
    // Built up locally, so the caller's value is written only after the capabilities have been
    // read.
    u32 set = 0;
    for (const SpeedGroup& group : kSpeedGroups) {
        u64 low = 0;
        u64 high = 0;
        lorvo_phy_types_for_speeds(group.Firmware, &low, &high);
        // One offered PHY type is enough to report the whole group: if a group stands for low bits
        // 0xE000 and the port offers only 0x4000, the speed is still reported.
        if ((low & offered.phy_type_low) != 0 || (high & offered.phy_type_high) != 0) {
            set |= group.Capability;
        }
    }
    *capabilities = set;
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Returned Phy Abilities:\n");
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\tphy_type_low: 0x%llx\n",
                        static_cast<unsigned long long>(offered.phy_type_low));
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\tphy_type_high: 0x%llx\n",
                        static_cast<unsigned long long>(offered.phy_type_high));
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\tcaps: 0x%hhx\n", offered.caps);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\teee_cap: 0x%hx\n", offered.eee_cap);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\teeer_value: 0x%hx\n", offered.eeer_value);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\tlink_fec_options: 0x%hhx\n", offered.link_fec_opt);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\tlow_power_ctrl: 0x%hhx\n", offered.low_power_ctrl_an);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "\tqualified_module_count: \n");
    return HWA_SUCCESS;
}

// Refreshes the link first, so that the type belongs to the module plugged in now. An unknown type
// and every failure return the same value; only the debug messages differ.
u32 _HwaLorvoGetMediaType(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_MEDIA_UNKNOWN;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return HWA_MEDIA_UNKNOWN;
    }
    lorvo_port_info* port = PortOf(iface);
    if (port == NULL || lorvo_refresh_link(port) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Couldn't get link info.\n");
        return HWA_MEDIA_UNKNOWN;
    }
    for (const MediaRow& row : kMediaTypes) {
        if (row.Port == port->media_type) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "%s", row.Message);
            return row.Library;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Media type unknown.\n");
    return HWA_MEDIA_UNKNOWN;
}

// Reads the link status afresh and looks its PHY type up in kLinkModes; whatever goes wrong, the
// caller gets the registered unknown mode and no error code.
u32 _HwaLorvoGetLinkMode(HWA_ADAPTER_HANDLE handle) {
    const u32 unknown = HwaRegisterLinkMode(HWA_LINK_MODE_UNKNOWN, kUnknownLinkMode);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return unknown;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return unknown;
    }
    lorvo_port_info* port = PortOf(iface);
    lorvo_link_status link;
    if (port == NULL || lorvo_aq_read_link_status(port, TRUE, &link, NULL) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Couldn't get link info.\n");
        return unknown;
    }
    PrintLinkDetails(link);
    for (const LinkModeRow& row : kLinkModes) {
        // The low words must be equal in any case; the high words are compared only when both low
        // words are 0. Leaving that second test out would let a link with a low word of 0 match
        // the first high-word row, whatever its high word was.
        if (row.Low == link.phy_type_low && (row.Low != 0 || row.High == link.phy_type_high)) {
            return HwaRegisterLinkMode(row.Code, row.Name);
        }
    }
    return unknown;
}

// Answers by emptying the admin receive queue. Events of other kinds are taken off it too and not
// passed on, and a link event is reported once: the next call looks only at what has arrived
// since.
BOOLEAN _HwaLorvoHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    // These configurations are answered with no change before the queue is touched. The NULL test
    // has to stay first, as the others read through the pointer.
    if (iface == NULL || iface->CsrMode || iface->Hw.mac_type == LORVO_MAC_GROUP1) {
        return FALSE;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return FALSE;
    }
    BOOLEAN changed = FALSE;
    // One more than the queue's entries, 65 for a queue of 64, bounds the loop even if new events
    // keep arriving while it runs.
    const u32 takes = static_cast<u32>(iface->Hw.cq[0].num_rq_entries) + 1;
    for (u32 i = 0; i < takes; i++) {
        lorvo_aq_desc event;
        std::memset(&event, 0, sizeof(event));
        u16 pending = 0;
        // Any failure ends the loop without an error; a link event found before it still counts.
        if (_HwaLorvoReceiveAdminQCmd(handle, &event, sizeof(event), NULL, 0, &pending) != HWA_SUCCESS) {
            break;
        }
        // The loop goes on after a match, so that several queued link events are reported as one
        // change and not one per call.
        if (event.opcode == LORVO_AQC_OPC_GET_LINK_STATUS) {
            changed = TRUE;
        }
        if (pending == 0) {
            break;
        }
    }
    return changed;
}

// ---- loopback and link enable ---------------------------------------------------------------------------

HWA_STATUS _HwaLorvoSetMacLoopback(HWA_ADAPTER_HANDLE handle, u8 enable) {
    // Only sends the command: the cached loopback mode is SetLoopbackMode's to keep, and calling
    // this directly leaves the cache naming the old mode. An invalid handle gives
    // HWA_PARAMETER_INVALID here, not the handle error of the neighbouring functions.
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        HwaMaskedDebugPrint(kLoopbackErrorMask, "Adapter handle is not valid: %p\n", handle);
        return HWA_PARAMETER_INVALID;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    const lorvo_status shared = lorvo_aq_mac_loopback(&iface->Hw, enable != 0 ? TRUE : FALSE, NULL);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kLoopbackErrorMask, "Cannot set MAC loopback - AQ command failed: %s (%s)\n",
                            _HwaLorvoGetStatusString(shared), _HwaLorvoGetLastAqErrorString(handle));
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "MAC Loopback successfully set to %s\n",
                        enable != 0 ? "enabled" : "disabled");
    return HWA_SUCCESS;
}

// Compares the request with the mode cached in the adapter's link settings and sends a command
// only when the MAC loopback really has to change. FALSE covers a bad handle, an unsupported mode
// and a refused command alike.
BOOLEAN _HwaLorvoSetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        HwaMaskedDebugPrint(kLoopbackModeMask, "HwaLorvoSetLoopbackMode: Adapter handle is invalid!\n");
        return FALSE;
    }
    const u32 cached = adapter->LinkSettings.LoopbackMode;
    // A repeated request succeeds without reaching the firmware, so an ordinary link reset without
    // loopback sends no loopback command.
    if (mode == cached) {
        return TRUE;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (mode == HWA_LOOPBACK_MAC) {
        status = _HwaLorvoSetMacLoopback(handle, 1);
    } else if (mode == HWA_LOOPBACK_NONE) {
        // Coming from any other cached mode there is no MAC loopback to switch off, and only the
        // cache changes.
        if (cached == HWA_LOOPBACK_MAC) {
            status = _HwaLorvoSetMacLoopback(handle, 0);
        }
    } else {
        return FALSE; // the family loops back in the MAC only
    }
    if (status != HWA_SUCCESS) {
        return FALSE;
    }
    // Written only after success: GetLinkState forces the link up when this says MAC loopback, so
    // it must not name a mode the firmware refused.
    adapter->LinkSettings.LoopbackMode = mode;
    return TRUE;
}

// Rewrites the PHY configuration with just the enable bit changed. It sends no restart and leaves
// the adapter's cached settings alone.
HWA_STATUS _HwaLorvoSetLinkStatus(HWA_ADAPTER_HANDLE handle, u32 enable) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Adapter handle is invalid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    lorvo_port_info* port = PortOf(iface);
    u8 caps[LORVO_PHY_CAPS_BYTES] = {};
    // Asks for a different report than the link reset does, since everything in the reply but the
    // enable bit is sent straight back.
    lorvo_status shared = ReadCapabilities(port, LORVO_PHY_REPORT_SW_CFG, caps);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Cannot get PHY capabilities: %d\n", shared);
        return HWA_ADAPTER_INIT_FAILED;
    }
    lorvo_aqc_set_phy_cfg_data cfg;
    lorvo_phy_cfg_from_caps(caps, &cfg);
    // Only the value 1 enables; 0 and every other value disable the link.
    cfg.caps = static_cast<u8>(enable == 1 ? cfg.caps | kCapsLinkEnable : cfg.caps & ~kCapsLinkEnable);
    // The port is not NULL here, or the capability read would have failed.
    shared = lorvo_aq_apply_phy_config(&iface->Hw, port->virt_port, &cfg, NULL);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Cannot set PHY configuration: %d\n", shared);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

// ---- FEC ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoGetFecCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    // Checked before the common frame, so a NULL argument returns without the entry and exit
    // prints, even when the handle is bad as well.
    if (capabilities == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return WithFecCapabilities(handle, __func__,
                               [&](HWA_LORVO_ADAPTER_INTERFACE*, const lorvo_aqc_set_phy_cfg_data& cfg) {
                                   u32 set = HWA_FEC_NONE;
                                   // For an option byte of 0xC0, bit 7 adds BASE-R and bit 6 adds
                                   // RS, so both are reported; the request bits play no part here.
                                   if ((cfg.link_fec_opt & (kFecOptBaseRAbility | kFecOptAbility7)) != 0) {
                                       set |= HWA_FEC_BASE_R;
                                   }
                                   if ((cfg.link_fec_opt & kFecOptRsAbility) != 0) {
                                       set |= HWA_FEC_RS;
                                   }
                                   *capabilities = set;
                                   return HWA_SUCCESS;
                               });
}

// Reports one mode by a fixed precedence: automatic, then BASE-R, then RS. An option byte of 0x1E
// holds the requests of both types and reads as BASE-R when the automatic bit is clear.
HWA_STATUS _HwaLorvoGetFecMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    if (mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return WithFecCapabilities(handle, __func__,
                               [&](HWA_LORVO_ADAPTER_INTERFACE*, const lorvo_aqc_set_phy_cfg_data& cfg) {
                                   if ((cfg.caps & kCapsAutoFec) != 0) {
                                       *mode = HWA_FEC_AUTO;
                                   } else if ((cfg.link_fec_opt & kFecOptBaseRRequests) != 0) {
                                       *mode = HWA_FEC_BASE_R;
                                   } else if ((cfg.link_fec_opt & kFecOptRsRequests) != 0) {
                                       *mode = HWA_FEC_RS;
                                   } else {
                                       *mode = HWA_FEC_NONE;
                                   }
                                   return HWA_SUCCESS;
                               });
}

// Starts from the configuration the port reports and replaces just its FEC choice. A mode with
// none of the three FEC bits clears the requests and the automatic bit and sets nothing in their
// place.
HWA_STATUS _HwaLorvoSetFecMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    return WithFecCapabilities(
        handle, __func__, [&](HWA_LORVO_ADAPTER_INTERFACE* iface, const lorvo_aqc_set_phy_cfg_data& offered) {
            HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
            lorvo_aqc_set_phy_cfg_data cfg = offered;
            // An option byte of 0x4B becomes 0x41 here; a BASE-R request then makes it 0x4B again,
            // an RS request 0x55.
            cfg.link_fec_opt = static_cast<u8>(cfg.link_fec_opt & kFecOptKeptOnSet);
            // Asking for both types is treated as automatic, and no request bits are set. Without
            // this test the BASE-R branch would win and the RS half of the request would be lost.
            const bool both = (mode & (HWA_FEC_BASE_R | HWA_FEC_RS)) == (HWA_FEC_BASE_R | HWA_FEC_RS);
            // A configuration that ran automatic FEC before keeps it unless the bit is cleared: a request
            // for one FEC type would otherwise go on negotiating.
            cfg.caps = static_cast<u8>(cfg.caps & ~kCapsAutoFec);
            if ((mode & HWA_FEC_AUTO) != 0 || both) {
                cfg.caps = static_cast<u8>(cfg.caps | kCapsAutoFec);
            } else if ((mode & HWA_FEC_BASE_R) != 0) {
                cfg.link_fec_opt = static_cast<u8>(cfg.link_fec_opt | kFecOptBaseRRequests);
            } else if ((mode & HWA_FEC_RS) != 0) {
                cfg.link_fec_opt = static_cast<u8>(cfg.link_fec_opt | kFecOptRsRequests);
            }
            // PortOf cannot be NULL here: the frame calls this only after reading that port's
            // capabilities.
            const lorvo_status shared =
                lorvo_aq_apply_phy_config(&iface->Hw, PortOf(iface)->virt_port, &cfg, NULL);
            if (shared != LORVO_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Cannot set PHY configuration: %d\n", shared);
                return HWA_ADMIN_QUEUE_COMMAND_FAILED;
            }
            // The cache names the code the PHY runs: a configuration the firmware refused leaves it as it
            // was.
            adapter->LinkSettings.FecMode = mode;
            return HWA_SUCCESS;
        });
}

// ---- I2C, LED -------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Only the module's own address is accepted. The firmware command names the module by link
    // topology, so another device address could not be passed on and is refused before the queue
    // is claimed.
    if (deviceAddress != HWA_LORVO_I2C_MODULE_ADDRESS || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    // Read into a local, so that a failed access leaves the caller's byte as it was.
    u8 data = 0;
    if (I2cAccess(PortOf(iface), byteAddress, false, &data) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: can't read PHY register via AQ command.\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    *value = data;
    return HWA_SUCCESS;
}

// Takes the same route as the read, with the same single device address.
HWA_STATUS _HwaLorvoWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (deviceAddress != HWA_LORVO_I2C_MODULE_ADDRESS) {
        return HWA_PARAMETER_INVALID;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    // The command wants a pointer, so the address of the parameter's own copy is passed.
    if (I2cAccess(PortOf(iface), byteAddress, true, &value) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "ERROR: can't write PHY register via AQ command.\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

// Blocks the caller for the whole time, with the tools queue claimed from the first command to the
// last. With 0 seconds the two commands follow each other directly.
HWA_STATUS _HwaLorvoBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 unused) {
    (void)unused;
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Adapter handle is invalid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    lorvo_port_info* port = PortOf(iface);
    if (port == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Cannot access shared structures.\n");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    // FALSE starts the identification and TRUE, sent after the wait, ends it.
    if (lorvo_aq_identify_led(port, FALSE, NULL) != LORVO_SUCCESS) {
        return HWA_ADMIN_QUEUE_SEND_FAILED;
    }
    // Waited in pieces, so that seconds whose milliseconds pass 32 bits are not cut short.
    for (u32 left = seconds; left != 0;) {
        // The limit is 4294967 seconds, whose 4294967000 ms still fit in 32 bits. 5000000 seconds
        // are waited as 4294967 and then 705033.
        const u32 piece = left < kBlinkPieceSeconds ? left : kBlinkPieceSeconds;
        HwaDelayMilliseconds(piece * 1000u);
        left -= piece;
    }
    // A failure here comes after the full wait and means that the command ending the blinking was
    // refused.
    if (lorvo_aq_identify_led(port, TRUE, NULL) != LORVO_SUCCESS) {
        return HWA_ADMIN_QUEUE_SEND_FAILED;
    }
    return HWA_SUCCESS;
}

// ---- firmware version and status ------------------------------------------------------------------------

HWA_STATUS _HwaLorvoGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The buffer has no length argument: the caller must provide HWA_LORVO_FW_VERSION_TEXT_SIZE
    // bytes, the bound of the formatting below.
    char* text = static_cast<char*>(version);
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    lorvo_hw* hw = &iface->Hw;
    const char* suffix = (lorvo_rd32(hw, LORVO_FW_DEBUG) & LORVO_FW_DEBUG_ACTIVE) != 0 ? "DBG" : "";
    // Refreshes the version fields of `hw`, which the formatting then reads: firmware 4.2 with API
    // 1.7 and the debug bit set gives "FW:4.2 API:1.7 DBG". On a failure the text is emptied, so
    // that no old version stays in the buffer.
    if (lorvo_aq_read_fw_version(hw, NULL) != LORVO_SUCCESS) {
        text[0] = '\0';
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Failed to fetch firmware version\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    (void)std::snprintf(text, HWA_LORVO_FW_VERSION_TEXT_SIZE, "FW:%d.%d API:%d.%d %s", hw->fw_maj_ver,
                        hw->fw_min_ver, hw->api_maj_ver, hw->api_min_ver, suffix);
    return HWA_SUCCESS;
}

// Reports through a 32-bit value, 0 when the admin queue is set up and running and 1 otherwise. A
// stopped queue is therefore a successful call, and the caller has to look at the value.
HWA_STATUS _HwaLorvoGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* status) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (status == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const bool running =
        iface->ControlQInitialized && _HwaLorvoIsControlQRunning(handle, HWA_LORVO_GLUE_QUEUE_ADMIN);
    const u32 value = running ? 0u : 1u;
    // Copied as bytes because the caller's pointer is untyped and need not be aligned; it must
    // have room for four bytes.
    std::memcpy(status, &value, sizeof(value));
    return HWA_SUCCESS;
}

// ---- ALT RAM --------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoGetAltRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = HWA_LORVO_ALT_RAM_SIZE;
    return HWA_SUCCESS;
}

// Checks the address against the size before claiming the queue. The size query and the range
// check fail with the same code as a refused command; only the messages tell them apart.
HWA_STATUS _HwaLorvoReadAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    if (HwaGetAltRamSize(handle, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_TEST_DETAILS, "Failed to get AltRam size\n");
        return HWA_ALTRAM_READ_FAILED;
    }
    // The last address accepted is size - 1.
    if (address >= size) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaLorvoReadAltRam32: address: %x is beyond AltRAM size\n",
                            address);
        return HWA_ALTRAM_READ_FAILED;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    u32 read = 0;
    // The command can read two addresses; the second is marked unused and has no place to store a
    // result.
    if (lorvo_aq_altram_read(&iface->Hw, address, &read, kNoAltRamAddress, NULL) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaLorvoReadAltRam32: read failed at address: %x\n", address);
        return HWA_ALTRAM_READ_FAILED;
    }
    *value = read;
    return HWA_SUCCESS;
}

// Mirrors the read, with HWA_ALTRAM_WRITE_FAILED for a failed size query, an address out of range
// and a refused command.
HWA_STATUS _HwaLorvoWriteAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    if (HwaGetAltRamSize(handle, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_TEST_DETAILS, "Failed to get AltRam size\n");
        return HWA_ALTRAM_WRITE_FAILED;
    }
    if (address >= size) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaLorvoWriteAltRam32: address: %x is beyond AltRAM size\n",
                            address);
        return HWA_ALTRAM_WRITE_FAILED;
    }
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    // The second address is marked unused, so the 0 behind it is only a filler.
    if (lorvo_aq_altram_write(&iface->Hw, address, value, kNoAltRamAddress, 0) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaLorvoWriteAltRam32: write failed at address: %x\n",
                            address);
        return HWA_ALTRAM_WRITE_FAILED;
    }
    return HWA_SUCCESS;
}

// ---- PHY registers --------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    (void)handle;
    (void)offset;
    (void)value;
    // Nothing is stored through the value pointer, so a caller must go by the status and not by
    // its variable.
    PrintPhyNotImplemented();
    return HWA_NOT_IMPLEMENTED;
}

// The page is dropped and the call ends as the plain one does, so both forms give the same status
// and message.
HWA_STATUS _HwaLorvoReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value) {
    (void)page;
    return _HwaLorvoReadPhyRegister16(handle, offset, value);
}

HWA_STATUS _HwaLorvoWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    (void)handle;
    (void)offset;
    (void)value;
    PrintPhyNotImplemented();
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _HwaLorvoWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value) {
    (void)page;
    return _HwaLorvoWritePhyRegister16(handle, offset, value);
}

// ---- PF, global reset, FPGA -----------------------------------------------------------------------------

u32 _HwaLorvoGetPfId(HWA_ADAPTER_HANDLE handle) {
    const HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    // A handle without an interface gives 0, which cannot be told from PF 0.
    return iface != NULL ? iface->Hw.pf_id : 0;
}

u32 _HwaLorvoGetPfPortNumber(HWA_ADAPTER_HANDLE handle) {
    u32 value = 0;
    // Each PF has its own register at a fixed step: PF 3 reads the base plus three steps. Because
    // the id falls back to 0, a bad handle addresses the base register here and is left to the
    // register read to refuse.
    const u32 offset = LORVO_PF_PORT_NUMBER + LORVO_PF_PORT_NUMBER_STEP * _HwaLorvoGetPfId(handle);
    if (_HwaLorvoReadMacRegister32(handle, offset, &value) != HWA_SUCCESS) {
        // A failed read also looks like port 0.
        return 0;
    }
    return value & LORVO_PF_PORT_NUMBER_MASK;
}

HWA_STATUS _HwaLorvoGlobalReset(HWA_ADAPTER_HANDLE handle) {
    // Writes the reset trigger directly. Unlike _HwaLorvoResetAdapterEx, this neither stops the
    // adapter nor takes the control queues or the scheduler down and up around the reset.
    HWA_STATUS status = _HwaLorvoWriteMacRegister32(handle, LORVO_GLGEN_RTRIG, LORVO_GLGEN_RTRIG_GLOBR);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kGlobalResetMask, "Cannot perform global reset: %s\n", HwaGetStatusText(status));
        return status;
    }
    // A unit that never comes up would hold the caller for good: the poll ends after a bound.
    for (u32 poll = 0; poll < kGlobalResetPolls; poll++) {
        u32 done = 0;
        // An unreadable register ends the wait at once with the read's own status; only units that
        // are still down are polled again.
        const HWA_STATUS read = _HwaLorvoReadMacRegister32(handle, LORVO_GLNVM_ULD, &done);
        if (read != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kGlobalResetMask, "Cannot perform global reset: %s\n",
                                HwaGetStatusText(read));
            return read;
        }
        // Every bit of the mask has to be set. A plain non-zero test would already pass with the
        // first unit that came up.
        if ((done & LORVO_GLNVM_ULD_ALL_DONE) == LORVO_GLNVM_ULD_ALL_DONE) {
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(kGlobalResetMask,
                            "Reset adapter failed because at least one of modules did not get up: 0x%X\n",
                            done);
        // Stands until a later poll succeeds, so running out of polls returns
        // HWA_ADAPTER_RESET_FAILED and not the success of the trigger write.
        status = HWA_ADAPTER_RESET_FAILED;
        HwaDelayMilliseconds(kGlobalResetPollMs);
    }
    return status;
}

// Goes by the device id alone and needs no adapter handle.
BOOLEAN _HwaLorvoIsFpgaDevice(u16 deviceId) {
    for (u16 id : kFpgaDeviceIds) {
        if (id == deviceId) {
            return TRUE;
        }
    }
    return FALSE;
}

// ---- partial operation records ---------------------------------------------------------------------------

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoFirmwareLedOperations = {
    .BlinkAdapterLeds = _HwaLorvoBlinkAdapterLeds,
    .BlinkAdapterLedsEx = _HwaLorvoBlinkAdapterLeds,
    .GetFirmwareVersion = _HwaLorvoGetFirmwareVersion,
    .GetFirmwareStatus = _HwaLorvoGetFirmwareStatus,
};

// Entries not named in a record are null pointers. C++ wants the designators in the structure's
// declaration order, so a new entry has to go in its proper place in the list and not simply at
// the end.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoAltRamOperations = {
    .ReadAltRam32 = _HwaLorvoReadAltRam32,
    .WriteAltRam32 = _HwaLorvoWriteAltRam32,
    .GetAltRamSize = _HwaLorvoGetAltRamSize,
};

// Kept apart from the general link operations because these entries are installed only for
// transmit/receive. Code that runs in other open modes has to call the functions directly, as
// ResetLink does for the capabilities.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoLinkTxRxOperations = {
    .GetLinkCapabilities = _HwaLorvoGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaLorvoHasLinkStatusChanged,
    .GetMediaType = _HwaLorvoGetMediaType,
    .GetLinkMode = _HwaLorvoGetLinkMode,
};

// The PHY register entries are filled although they only report HWA_NOT_IMPLEMENTED, so a caller
// gets that status and message through the table too.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoLinkOperations = {
    .ReadPhyRegister16 = _HwaLorvoReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaLorvoReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaLorvoWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaLorvoWritePhyRegister16Ex,
    .ReadI2CByte = _HwaLorvoReadI2CByte,
    .WriteI2CByte = _HwaLorvoWriteI2CByte,
    .ResetLink = _HwaLorvoResetLink,
    .GetLinkState = _HwaLorvoGetLinkState,
    .GetLinkSettings = _HwaLorvoGetLinkSettings,
    .GetFecCapabilities = _HwaLorvoGetFecCapabilities,
    .GetFecMode = _HwaLorvoGetFecMode,
    .SetFecMode = _HwaLorvoSetFecMode,
};
HWA_PARTIAL_TABLE_END
