// The iWARP family's link, loopback and statistics: link state by PHY path, link reset with the requested
// settings and loopback mode, link capabilities and change detection, and the 152-byte statistics record
// gathered from the port's counters (which clear when read).
#include <cstring>

#include "bexel_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// _HwaBexelResetPhy polls this same register number while the PHY firmware starts and accepts any
// level from 0x30 up; a link needs exactly kFirmwareLinkUp, 0x70.
constexpr u32 kFirmwareLinkRegister = 0xD7FD;
constexpr u16 kFirmwareLinkUp = 0x70;
constexpr u32 kPcsStatusRegister = 0x21;
constexpr u16 kPcsLinkUp = 0x8000;
constexpr u32 kLoopbackDevice = 4;
constexpr u32 kLoopbackRegister = 0xC000;
constexpr u16 kLoopbackBit = 0x4000;
constexpr u32 kSpeedRegister = 0x30;

HWA_BEXEL_ADAPTER_INTERFACE* Iface(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaBexelInterfaceOf(adapter);
}

// Types 1 and 4 to 9 count as 10-gigabit. _HwaBexelGetLinkCapabilities rests on this test, so
// types 2 and 3 report 0 instead of a speed.
bool TenGigType(s32 type) {
    return type == 1 || (type >= 4 && type <= 9);
}

// Which counter each register feeds, and when: one row per register (a register pair counts as one 64-bit
// value, low half first).
enum class Gather : u8 { Receive, Transmit, Get };
// Counter is an index into the interface's Statistics.Counter; Low and High are register offsets
// to which Accumulate adds the block of the port. In the table below each Receive row also feeds
// the received total and each Transmit row the transmitted total, while no Get row feeds either.
struct CounterRow {
    u32 Counter;
    u32 Low;
    u32 High; // 0: a single 32-bit register
    Gather When;
    bool AddsToReceivedTotal;
    bool AddsToTransmittedTotal;
};
constexpr u32 kReceivedTotal = HWA_BEXEL_STAT_RX_TOTAL;
constexpr u32 kTransmittedTotal = HWA_BEXEL_STAT_TX_TOTAL;
// A register belongs in one row only: reading clears it, so a second row on the same register
// would find the count already taken. A new row must also carry the moment at which it is
// gathered, because Accumulate skips rows of the other moments.
constexpr CounterRow kCounters[] = {
    {0, BEXEL_STAT_RX_PAUSE, 0, Gather::Receive, true, false},
    {1, BEXEL_STAT_RX_UNDERSIZE, 0, Gather::Receive, true, false},
    {2, BEXEL_STAT_RX_GOOD_LOW, BEXEL_STAT_RX_GOOD_HIGH, Gather::Receive, true, false},
    {3, BEXEL_STAT_RX_CRC_ERRORS, 0, Gather::Get, false, false},
    {4, BEXEL_STAT_RX_LENGTH_ERRORS, 0, Gather::Get, false, false},
    {HWA_BEXEL_STAT_RX_OCTETS, BEXEL_STAT_RX_OCTETS_LOW, BEXEL_STAT_RX_OCTETS_HIGH, Gather::Get, false,
     false},
    {6, BEXEL_STAT_RX_DROPPED, 0, Gather::Get, false, false},
    {7, BEXEL_STAT_RX_MULTICAST, 0, Gather::Receive, true, false},
    {8, BEXEL_STAT_RX_OVERSIZE, 0, Gather::Get, false, false},
    {9, BEXEL_STAT_RX_BROADCAST, 0, Gather::Receive, true, false},
    {10, BEXEL_STAT_RX_FRAGMENTS, 0, Gather::Receive, true, false},
    {HWA_BEXEL_STAT_TX_OCTETS, BEXEL_STAT_TX_OCTETS_LOW, BEXEL_STAT_TX_OCTETS_HIGH, Gather::Get, false,
     false},
    {14, BEXEL_STAT_TX_GOOD_LOW, BEXEL_STAT_TX_GOOD_HIGH, Gather::Transmit, false, true},
    {15, BEXEL_STAT_TX_MULTICAST, 0, Gather::Transmit, false, true},
    {16, BEXEL_STAT_TX_DROPPED, 0, Gather::Get, false, false},
    {17, BEXEL_STAT_TX_ERRORS, 0, Gather::Get, false, false},
    {18, BEXEL_STAT_TX_BROADCAST, 0, Gather::Transmit, false, true},
};

// The registers ClearAdapterStatistics reads (and drops), in its order.
constexpr u32 kClearedRegisters[] = {
    BEXEL_STAT_TX_ERRORS,        BEXEL_STAT_TX_DROPPED,     BEXEL_STAT_RX_CRC_ERRORS,
    BEXEL_STAT_RX_LENGTH_ERRORS, BEXEL_STAT_RX_OCTETS_LOW,  BEXEL_STAT_RX_OCTETS_HIGH,
    BEXEL_STAT_TX_OCTETS_LOW,    BEXEL_STAT_TX_OCTETS_HIGH, BEXEL_STAT_TX_GOOD_LOW,
    BEXEL_STAT_TX_GOOD_HIGH,     BEXEL_STAT_TX_BROADCAST,   BEXEL_STAT_TX_MULTICAST,
    BEXEL_STAT_RX_GOOD_LOW,      BEXEL_STAT_RX_GOOD_HIGH,   BEXEL_STAT_RX_BROADCAST,
    BEXEL_STAT_RX_MULTICAST,     BEXEL_STAT_RX_PAUSE,       BEXEL_STAT_RX_UNDERSIZE,
    BEXEL_STAT_RX_FRAGMENTS,
};

// Walks the whole table but touches only the registers of the requested moment. Because a read
// empties the register, each value is added to a running sum in the interface, never assigned;
// assigning would lose what earlier passes gathered. The adapter must have an interface, since
// nothing is checked here.
void Accumulate(HWA_ADAPTER_STRUCTURE* adapter, Gather when) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    const u32 block = BEXEL_PORT_BLOCK(iface->Port);
    for (const CounterRow& row : kCounters) {
        if (row.When != when) {
            continue;
        }
        u64 value = _HwaBexelReadIndirect(adapter, row.Low + block);
        if (row.High != 0) {
            // The cast has to come before the shift, as shifting a 32-bit value by 32 is
            // undefined. Low 0x5 and high 0x1 give 0x100000005.
            value |= static_cast<u64>(_HwaBexelReadIndirect(adapter, row.High + block)) << 32;
        }
        iface->Statistics.Counter[row.Counter] += value;
        if (row.AddsToReceivedTotal) {
            // The total takes the value already read. A second read of the register would return
            // only what arrived since the first, and the total would drift from the counters it
            // sums.
            iface->Statistics.Counter[kReceivedTotal] += value;
        }
        if (row.AddsToTransmittedTotal) {
            iface->Statistics.Counter[kTransmittedTotal] += value;
        }
    }
}

} // namespace

// There are two ways to a verdict. A firmware PHY is asked through its own registers and must pass
// both tests; for other PHYs the controller's link block decides, again with two tests. The first
// failed test ends the check, so the second register is then not read. Nothing is stored, so
// callers that track changes keep their own copy.
BOOLEAN _HwaBexelIsLinkUp(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->FirmwarePhy) {
        // Port 1 reaches its own PHY through the device number: 32 * 1 + 3 = 35, whose bit 5 lands
        // on the lowest PHY-address bit of the MDIO frame. Port 0 uses plain device 3.
        const u32 device = 32u * iface->Port + 3;
        if (_HwaReadPhyRegEx(adapter, device, kFirmwareLinkRegister) != kFirmwareLinkUp) {
            return FALSE;
        }
        return (_HwaReadPhyRegEx(adapter, device, kPcsStatusRegister) & kPcsLinkUp) != 0 ? TRUE : FALSE;
    }
    const u32 link = BEXEL_LINK_BLOCK(iface->Port);
    const u32 lanes = _HwaBexelReadIndirect(adapter, link + BEXEL_LINK_LANES);
    // All bits of the mask must be set; a link with only some of them up counts as down. The
    // status test below follows the same rule.
    if ((lanes & BEXEL_LINK_LANES_UP_MASK) != BEXEL_LINK_LANES_UP_MASK) {
        return FALSE;
    }
    const u32 status = _HwaBexelReadIndirect(adapter, link + BEXEL_LINK_STATUS);
    return (status & BEXEL_LINK_STATUS_UP_MASK) == BEXEL_LINK_STATUS_UP_MASK ? TRUE : FALSE;
}

// For a firmware PHY the answer comes from the PHY register itself, not from iface->LoopbackMode,
// so it reflects what the hardware holds now. For other PHYs the remembered mode is used, and it
// counts only on PHY type 1; everything else reads as no loopback.
void _HwaBexelGetLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, u32* mode) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->FirmwarePhy) {
        *mode = (_HwaReadPhyRegEx(adapter, kLoopbackDevice, kLoopbackRegister) & kLoopbackBit) != 0
                    ? HWA_BEXEL_LOOPBACK_PHY
                    : HWA_BEXEL_LOOPBACK_NONE;
        return;
    }
    *mode = iface->PhyType == 1 && iface->LoopbackMode == HWA_BEXEL_LOOPBACK_TYPE1 ? HWA_BEXEL_LOOPBACK_TYPE1
                                                                                   : HWA_BEXEL_LOOPBACK_NONE;
}

// The result depends on the PHY type found at identification, not on the link. Types other than 1,
// 4 and 8 give 0xFFFF, so callers must expect that value even while a link is up.
u32 _HwaBexelGetMediaType(HWA_ADAPTER_STRUCTURE* adapter) {
    const s32 type = Iface(adapter)->PhyType;
    if (type == 1) {
        return 3;
    }
    if (type == 4 || type == 8) {
        return 1;
    }
    return 0xFFFF;
}

// Order matters here: the handle and pointer are checked, then the device must answer, then
// loopback is reported, and only then is the link tested. This is more than a query, because on a
// firmware PHY with a link it may also issue a port reset and wait half a second.
HWA_STATUS _HwaBexelGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A silent device reads its link blocks as all ones, which would pass for a link.
    const HWA_STATUS answer = _HwaBexelDeviceAnswers(adapter);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    // Filled in before the link test, so a caller that gets HWA_ADAPTER_NO_LINK still receives the
    // loopback mode. The other fields of the state are left as the caller passed them in that
    // case.
    _HwaBexelGetLoopbackMode(adapter, &state->LoopbackMode);
    if (!_HwaBexelIsLinkUp(adapter)) {
        return HWA_ADAPTER_NO_LINK;
    }
    if (iface->FirmwarePhy) {
        const u16 speed = _HwaReadPhyRegEx(adapter, 32u * iface->Port + 7, kSpeedRegister);
        // Both 0x19 and 0x09 mean 10 gigabit and 0x03 means 1 gigabit. Any other value gives speed
        // 0, yet the call still reports an established link and succeeds.
        state->LinkSpeedDuplex = (speed == 0x19 || speed == 0x09) ? HWA_BEXEL_SPEED_10G_FULL
                                 : speed == 0x03                  ? HWA_BEXEL_SPEED_1G_FULL
                                                                  : 0;
        const u32 mode = _HwaBexelReadIndirect(adapter, BEXEL_PORT_MODE + BEXEL_PORT_BLOCK(iface->Port));
        // The port asks for a reset through this bit. The reset register is read and written back
        // with this port's bits added, which keeps the bits already set there, and the delay holds
        // the caller for 500 ms before the state is completed.
        if ((mode & BEXEL_PORT_MODE_RESET_REQUEST) != 0) {
            _HwaWriteMacReg(adapter, BEXEL_SOFTWARE_RESET,
                            _HwaReadMacReg(adapter, BEXEL_SOFTWARE_RESET) |
                                (iface->Port == 1 ? BEXEL_RESET_PORT1_BITS : BEXEL_RESET_PORT0_BITS));
            HwaDelayMilliseconds(500);
        }
    } else {
        state->LinkSpeedDuplex = HWA_BEXEL_SPEED_10G_FULL;
    }
    state->LinkEstablished = 1;
    state->MediaPresent = 1;
    state->MediaType = _HwaBexelGetMediaType(adapter);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    return _HwaCopyAdapterLinkSettings(handle, settings);
}

// Overwrites the caller's word rather than adding to it. The only outcomes are 10 gigabit full
// duplex or 0, depending on the PHY type; the link itself is not consulted.
HWA_STATUS _HwaBexelGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (adapter == NULL || capabilities == NULL || Iface(adapter) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *capabilities = TenGigType(Iface(adapter)->PhyType) ? HWA_BEXEL_SPEED_10G_FULL : 0;
    return HWA_SUCCESS;
}

// Compares the present link with LastLinkUp and stores the new value, so each change is reported
// once: up, up, down gives FALSE, FALSE, TRUE if the stored value was 1. A second caller polling
// the same adapter would therefore miss changes the first one has consumed. Without an interface
// it reports no change.
BOOLEAN _HwaBexelHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    const u8 up = _HwaBexelIsLinkUp(adapter) ? 1 : 0;
    if (up != iface->LastLinkUp) {
        iface->LastLinkUp = up;
        return TRUE;
    }
    return FALSE;
}

// Applies settings->LoopbackMode to the PHY and records it in iface->LoopbackMode, which
// HwaBexelResetLink reads afterwards to judge the outcome. An invalid mode is also written back to
// the caller's settings as no loopback, so the structure may change during the call.
BOOLEAN _HwaBexelSetLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings) {
    HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                        "Entering function _HwaBexelSetLoopbackMode.\n");
    u32 depth = 0;
    // The debug mask is popped at the end only if this push succeeded. Every branch therefore has
    // to run on to the common exit; an early return would leave the mask pushed.
    const bool pushed =
        HwaPushDebugMaskIfEnabled(HWA_DEBUG_LINK, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE) == HWA_SUCCESS;
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    BOOLEAN result = FALSE;
    const u32 mode = settings->LoopbackMode;
    // _HwaBexelResetPhy picks one of its type 9 register values from iface->Type9Loopback, so that
    // flag must be settled before this lambda runs. The reset status is dropped.
    auto resetForType9 = [&]() {
        iface->PhyResetRequest = 1;
        (void)_HwaBexelResetAdapter(adapter);
        HwaDelayMilliseconds(10);
    };
    if (mode == HWA_BEXEL_LOOPBACK_NONE) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Ensuring loopback mode is not set.\n");
        if (iface->FirmwarePhy) {
            // The reset is costly and is needed only if loopback was really applied on a type 9
            // PHY. Turning off a loopback that was never on goes straight to the register below.
            if (iface->PhyType == 9 && iface->Type9LoopbackApplied) {
                iface->Type9Loopback = 0;
                resetForType9();
                iface->Type9LoopbackApplied = 0;
            }
            const u16 value = _HwaReadPhyRegEx(adapter, kLoopbackDevice, kLoopbackRegister);
            // Writes only when the bit is set, and clears just that bit; the rest of the register
            // goes back as read.
            if ((value & kLoopbackBit) != 0) {
                (void)HwaWritePhyRegister16Ex(adapter, kLoopbackDevice, kLoopbackRegister,
                                              static_cast<u16>(value & ~kLoopbackBit));
            }
            HwaDelayMilliseconds(10);
        }
        iface->LoopbackMode = HWA_BEXEL_LOOPBACK_NONE;
        result = TRUE;
    } else if (mode == HWA_BEXEL_LOOPBACK_PHY || mode == HWA_BEXEL_LOOPBACK_PHY_ALT) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting PHY loopback mode.\n");
        if (iface->FirmwarePhy) {
            if (iface->PhyType == 9) {
                iface->Type9Loopback = 1;
                // Type9LoopbackApplied keeps repeated requests from resetting the adapter again.
                // The loopback bit below is still written each time.
                if (!iface->Type9LoopbackApplied) {
                    iface->Type9LoopbackApplied = 1;
                    resetForType9();
                }
            }
            const u16 value = _HwaReadPhyRegEx(adapter, kLoopbackDevice, kLoopbackRegister);
            (void)HwaWritePhyRegister16Ex(adapter, kLoopbackDevice, kLoopbackRegister,
                                          static_cast<u16>(value | kLoopbackBit));
            HwaDelayMilliseconds(10);
            iface->LoopbackMode = HWA_BEXEL_LOOPBACK_PHY;
        }
    } else if (mode == HWA_BEXEL_LOOPBACK_TYPE1 && iface->PhyType == 1) {
        // No register is written for this mode. _HwaBexelGetLoopbackMode later reports it from
        // this field alone.
        iface->LoopbackMode = HWA_BEXEL_LOOPBACK_TYPE1;
        result = TRUE;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Invalid Loopback Mode %x specified - not setting loopback.\n",
                            mode);
        iface->LoopbackMode = HWA_BEXEL_LOOPBACK_NONE;
        // This write-back is how the caller learns of the refusal; HwaBexelResetLink tests the
        // field after the call.
        settings->LoopbackMode = HWA_BEXEL_LOOPBACK_NONE;
    }
    if (pushed) {
        (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_LINK, depth);
    }
    return result;
}

// Stores the requested settings, checks them against the capabilities, applies the loopback mode
// and finally reads the link state. A failed check does not stop the sequence: the settings are
// still stored and loopback still set, and only the returned status tells of the failure. With
// null settings the adapter's current ones are used again.
HWA_STATUS HwaBexelResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (Iface(adapter) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_LINK, "Entering HwaBexelResetLink ....\n");
    HWA_LINK_SETTINGS local = {};
    HWA_LINK_SETTINGS* use = settings;
    if (settings != NULL) {
        std::memcpy(&adapter->LinkSettings, settings, sizeof(*settings));
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "HwaBexelResetLink - New specified settings:\n");
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegEnabled               = %d\n",
                            (int)settings->AutoNegEnabled);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedFlowControl = 0x%X\n",
                            settings->AutoNegAdvertisedFlowControl);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                            settings->AutoNegAdvertisedSpeedDuplex);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " ForcedSpeedDuplex            = 0x%X\n",
                            settings->ForcedSpeedDuplex);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
    } else {
        (void)HwaGetLinkSettings(adapter, &local);
        use = &local;
    }
    // With a loopback mode requested, the speeds are not checked against the capabilities at all.
    if (use->LoopbackMode != HWA_BEXEL_LOOPBACK_NONE) {
        result = HWA_SUCCESS;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "HWA_LOOPBACK_MODE_NONE is set\n");
        // Starts at 0 because the status of the call below is dropped; if nothing is filled in,
        // only a request for no speed bits can pass.
        u32 caps = 0;
        (void)HwaGetLinkCapabilities(adapter, &caps);
        if (use->AutoNegEnabled == 1) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Autoneg link reset\n");
            // This is a subset test: every advertised bit must be among the capabilities. Asking
            // for 1 and 10 gigabit on an adapter that reports only 10 fails, while an empty
            // request passes because 0 equals 0.
            if ((caps & use->AutoNegAdvertisedSpeedDuplex) == use->AutoNegAdvertisedSpeedDuplex) {
                result = HWA_SUCCESS;
            }
        } else if ((caps & use->ForcedSpeedDuplex) == use->ForcedSpeedDuplex) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forced link reset\n");
            result = HWA_SUCCESS;
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forcing an unsupported speed\n");
        }
    }
    std::memcpy(&adapter->LinkSettings, use, sizeof(*use));
    // A loopback mode the adapter refuses, or one its PHY cannot take (PHY loopback needs a firmware PHY),
    // is a failed reset, not a success with loopback silently off.
    const u32 requested = use->LoopbackMode;
    (void)_HwaBexelSetLoopbackMode(adapter, use);
    // _HwaBexelSetLoopbackMode records both PHY loopback modes as HWA_BEXEL_LOOPBACK_PHY, so the
    // alternative mode has to be mapped before the comparison. The mode was saved before the call
    // because the call may overwrite it in the settings.
    const u32 expected = requested == HWA_BEXEL_LOOPBACK_PHY_ALT ? HWA_BEXEL_LOOPBACK_PHY : requested;
    if (requested != HWA_BEXEL_LOOPBACK_NONE &&
        (use->LoopbackMode == HWA_BEXEL_LOOPBACK_NONE || Iface(adapter)->LoopbackMode != expected)) {
        result = HWA_PARAMETER_INVALID;
    }
    if (state != NULL) {
        (void)HwaGetLinkState(adapter, state);
    }
    HwaDelayMilliseconds(10);
    return result;
}

// ---- statistics
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    // Only the exact value 1 selects a direction; other nonzero values are ignored. Both
    // directions may be gathered in one call, and the handle must belong to an adapter with an
    // interface.
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (transmit == 1) {
        Accumulate(adapter, Gather::Transmit);
    }
    if (receive == 1) {
        Accumulate(adapter, Gather::Receive);
    }
    return HWA_SUCCESS;
}

// Brings the record up to date before copying it. The three gathering moments together cover the
// whole counter table, so both totals and the remaining counters are current. A larger buffer is
// accepted, but only HWA_BEXEL_STATISTICS_BYTES of it are written.
HWA_STATUS _HwaBexelGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    if (length < HWA_BEXEL_STATISTICS_BYTES) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (Iface(adapter) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaBexelUpdateTotalPacketCounts(adapter, TRUE, TRUE);
    Accumulate(adapter, Gather::Get);
    std::memcpy(buffer, &Iface(adapter)->Statistics, HWA_BEXEL_STATISTICS_BYTES);
    return HWA_SUCCESS;
}

// Two steps are needed: the reads drop what the listed registers still hold, and the memset clears
// the sums gathered so far. Without the reads, the next gathering would add those old counts to
// the fresh record. The adapter must have an interface.
HWA_STATUS _HwaBexelClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    const u32 block = BEXEL_PORT_BLOCK(iface->Port);
    for (u32 reg : kClearedRegisters) {
        (void)_HwaBexelReadIndirect(adapter, reg + block);
    }
    std::memset(&iface->Statistics, 0, sizeof(iface->Statistics));
    return HWA_SUCCESS;
}
