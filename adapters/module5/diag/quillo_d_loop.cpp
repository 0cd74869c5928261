// The 40-gigabit family's loopback tests (quillo_d_loop.h).
#include "quillo_d_loop.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_familyloop.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "winnt_wdm/library/winhwbus_i.h"
#include "../shared/quillo_devids.h"

namespace {

constexpr HWA_DEBUG_MASK kEntry = HWA_DEBUG_FUNCTION_ENTRY;
constexpr HWA_DEBUG_MASK kTrace = TEVO_DEBUG_TEST_TRACE;
constexpr HWA_DEBUG_MASK kFailure = TEVO_DEBUG_TEST_ERRORS;
// Used when the caller's packet counts ask for nothing, while kFailure marks a device read or a
// test that returned an error.
constexpr HWA_DEBUG_MASK kRequestError = HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY;

// The external loopback's frames: diagnostic frames with an incrementing payload, 1008 bytes, sent to
// the broadcast address (the plug returns them unchanged, whatever the port's own address is).
constexpr u32 kExternalPacketSize = 1008;
// Its size also fixes the length of the writable copy that the external test makes.
constexpr u8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Speed flags to Mbit/s for the messages, fastest first: a flag naming several speeds reads as its fastest.
struct SpeedName {
    // A mask, not a single flag: sharing one bit is enough to match, so 100 half and 100 full are
    // served by one row.
    u32 flags;
    u32 mbps;
};
// The lookup stops at the first row that shares a bit, so the row order decides the result for a
// mask naming several speeds.
constexpr SpeedName kSpeedNames[] = {
    {HWA_LINK_40G_FULL, 40000}, {HWA_LINK_100G_FULL, 100000}, {HWA_LINK_50G_FULL, 50000},
    {HWA_LINK_25G_FULL, 25000}, {HWA_LINK_10G_FULL, 10000},   {HWA_LINK_5000_FULL, 5000},
    {HWA_LINK_2500_FULL, 2500}, {HWA_LINK_1000_FULL, 1000},   {HWA_LINK_100_HALF | HWA_LINK_100_FULL, 100},
};

// The result goes straight to a %s conversion, which must not receive NULL, so a status without a
// text becomes an empty string.
const char* StatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// Both results are dropped, so a unit that did not switch can only show up in the traffic that
// follows.
void SetBothUnits(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)HwaSetTransmitUnit(handle, enable);
    (void)HwaSetReceiveUnit(handle, enable);
}

// The read's status is dropped. Clearing the record first keeps its fields defined even if the
// read fills nothing in.
HWA_LINK_SETTINGS CurrentLinkSettings(HWA_ADAPTER_HANDLE handle) {
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(handle, &settings);
    return settings;
}

// The device record of the node's location (zeroed when it cannot be read) and the read's status.
HWA_STATUS ReadDevice(TEVO_ADAPTER_NODE* node, HWA_DEVICE* device) {
    // _TevoQuilloExternalLoopbackAtSpeed ignores the returned status and relies on this clearing:
    // after a read that fills nothing, DeviceId is 0 rather than stack garbage.
    std::memset(device, 0, sizeof(*device));
    return HwaGetDeviceInformation(&node->DeviceLocation, device);
}

// The speeds a board's external loopback can run at: the link capabilities, except on the boards whose
// plug or platform holds one speed only.
u32 ExternalLoopbackSpeeds(u32 capabilities, u16 deviceId) {
    // The fixed speed replaces the capabilities instead of being intersected with them, so it
    // holds even when the capabilities query reported nothing. For QUILLO_DEV_ID_G1_EMU_PF only
    // the 1000 Mbit/s step can run, whatever other counts the caller filled in.
    switch (deviceId) {
    case QUILLO_DEV_ID_AQUANTIA_PHY:
    case QUILLO_DEV_ID_G2_EMU_PF:
        return HWA_LINK_10G_FULL;
    case QUILLO_DEV_ID_G1_EMU_PF:
        return HWA_LINK_1000_FULL;
    default:
        return capabilities;
    }
}

} // namespace

// HWA_LINK_100_HALF alone gives 100 through the last row. A mask that matches no row, 0 included,
// gives 0.
u32 _TevoQuilloSpeedMbps(u32 speedFlag) {
    for (const SpeedName& name : kSpeedNames) {
        if ((speedFlag & name.flags) != 0) {
            return name.mbps;
        }
    }
    return 0;
}

// ---- the loopback engine --------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop) {
    // _TevoQuilloTestLoopback passes this function on as a callback, so its parameter list must
    // stay in step with what _TevoRunLoopbackOfKind takes. Frames go to the port's own address
    // here, unlike the broadcast frames of the external test.
    return _TevoRunFamilyLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                  "_TevoQuilloLoopback", TEVO_LOOPBACK_TO_OWN_ADDRESS);
}

// ---- loopback by mode -----------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                   TEVO_STOP_FLAG stop, u32 loopbackMode) {
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloTestLoopback");
    // The wrappers below differ only in the mode they hand in. The mode goes to the shared runner
    // together with this family's engine.
    return _TevoRunLoopbackOfKind(node, params, linkSettings, payloadLength, payload, stop, loopbackMode,
                                  _TevoQuilloLoopback);
}

HWA_STATUS _TevoQuilloTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop) {
    return _TevoQuilloTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_MAC);
}

HWA_STATUS _TevoQuilloTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop) {
    return _TevoQuilloTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_PHY);
}

HWA_STATUS _TevoQuilloTestSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop) {
    return _TevoQuilloTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_SWITCH);
}

HWA_STATUS _TevoQuilloTestPcsPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop) {
    return _TevoQuilloTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_PCS);
}

// Asks for the same mode as _TevoQuilloTestPhyLoopback, so the two run the same test and a change
// to the handling of HWA_LOOPBACK_PHY reaches both.
HWA_STATUS _TevoQuilloTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                       HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                       TEVO_STOP_FLAG stop) {
    return _TevoQuilloTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_PHY);
}

// ---- preconfigured loopback and the TSO run --------------------------------------------------------------

HWA_STATUS _TevoQuilloPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop) {
    // The cast keeps the low byte, and only the value 1 selects PHY; 0 or 2, for instance, runs
    // MAC.
    return _TevoQuilloPerformPreconfiguredLoopbackTest(node, static_cast<u8>(usePhy), FALSE, stop);
}

HWA_STATUS _TevoQuilloExtendedLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop) {
    // With the TSO argument TRUE, usePhy has no effect on the run.
    return _TevoQuilloPerformPreconfiguredLoopbackTest(node, static_cast<u8>(usePhy), TRUE, stop);
}

HWA_STATUS _TevoQuilloPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u8 usePhy, BOOLEAN tso,
                                                       TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloPerformPreconfiguredLoopbackTest");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Must come before the choice of test: the TSO run takes no test function, so NULL is passed
    // in its place.
    if (tso) {
        return _TevoRunPreconfiguredLoopback(node, NULL, TRUE, stop);
    }
    // MAC is the default, and only usePhy equal to 1 replaces it.
    TEVO_LOOPBACK_TEST test = TevoTestMacLoopback;
    if (usePhy == 1) {
        HwaMaskedDebugPrint(kTrace, "Running PHY loopback\n");
        test = TevoTestPhyLoopback;
    } else {
        HwaMaskedDebugPrint(kTrace, "Running MAC loopback\n");
    }
    return _TevoRunPreconfiguredLoopback(node, test, FALSE, stop);
}

// ---- external loopback --------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloExternalLoopbackAtSpeed(TEVO_ADAPTER_NODE* node, u32 speedFlag, u32 count, char* text,
                                              TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 mbps = _TevoQuilloSpeedMbps(speedFlag);
    HwaMaskedDebugPrint(kTrace, "Performing Ext. Loopback @ %dMbps ...\n", static_cast<int>(mbps));
    // Stands in for a missing stop flag so that the calls below get a valid pointer. Nothing here
    // sets it, and it lives until the function returns, which covers the finishing call too.
    s32 localStop = 0;
    if (stop == NULL) {
        stop = &localStop;
    }
    (void)TevoClearAdapterStatistics(node);
    // Has to be read before the first attempt, because each attempt resets the link with external
    // loopback settings. The finishing call receives this copy.
    const HWA_LINK_SETTINGS saved = CurrentLinkSettings(handle);
    HWA_DEVICE device;
    (void)ReadDevice(node, &device);

    TEVO_TXRX_PARAMETERS params;
    // Fields not named below stay zero.
    std::memset(&params, 0, sizeof(params));
    // The same number goes out and is expected back, as the plug returns each frame. A count of 0
    // is filtered out by _TevoQuilloExternalLoopbackTest, not here.
    params.PacketsToSend = count;
    params.PacketsToReceive = count;
    params.PacketSize = kExternalPacketSize;
    params.PacketFormat = TEVO_FORMAT_DIAGNOSTIC_INCREMENTING;
    params.ClearStatsCounts = TRUE;
    params.ConfirmEveryTransmit = TRUE;
    params.AcceptBroadcastPackets = TRUE;
    params.VerifyReceiveData = TRUE;
    // The copper board's PHY reports no link while it loops at its line side.
    params.IgnoreLinkStatus = device.DeviceId == QUILLO_DEV_ID_AQUANTIA_PHY ? TRUE : FALSE;

    // The run is given a modifiable array, and kBroadcast is a constant that must not be written.
    u8 destination[sizeof(kBroadcast)];
    std::memcpy(destination, kBroadcast, sizeof(destination));
    HWA_STATUS status = HWA_SUCCESS;
    // Each attempt starts again from an adapter reset. If attempt 1 finds no link and attempt 2
    // succeeds, the loop ends there with success; if all attempts fail this way, the last status
    // is kept.
    for (u32 attempt = 1; attempt <= TEVO_QUILLO_EXTERNAL_LOOPBACK_ATTEMPTS; attempt++) {
        (void)HwaResetAdapter(handle);
        HWA_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.Size = HWA_LINK_SETTINGS_SIZE;
        settings.AutoNegEnabled = TRUE;
        // Only the requested speed is advertised, so negotiation cannot settle on another one and
        // report a result under the wrong speed.
        settings.AutoNegAdvertisedSpeedDuplex = speedFlag;
        settings.LoopbackMode = HWA_LOOPBACK_EXTERNAL;
        (void)HwaResetLink(handle, &settings, NULL);
        // Inside the loop because the adapter reset at the top of each attempt comes before it;
        // the units must be on before the frames are sent.
        SetBothUnits(handle, TRUE);
        status = _TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, &params, destination, 0,
                                                                            NULL, stop);
        // Only a missing frame or a missing link is worth another attempt. Any other status,
        // success as well as a data error, ends the loop at once.
        if (status != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED && status != HWA_ADAPTER_NO_LINK) {
            break;
        }
        HwaMaskedDebugPrint(kTrace,
                            "_TevoGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n",
                            status, static_cast<int>(attempt));
    }

    // The line goes after whatever the buffer already holds, within its 80 characters.
    const size_t used = text != NULL ? strnlen(text, TEVO_QUILLO_EXTERNAL_TEXT_SIZE - 1) : 0;
    // With 30 characters already in an 80-byte buffer, the new line starts at text + 30 and has 50
    // bytes. Capping the measured length at 79 leaves at least one byte for the terminator. The
    // value returned is that of the finishing call, which gets the loop's status as input.
    return _TevoFinishExternalLoopbackSpeed(node, status, saved, mbps, text != NULL ? text + used : NULL,
                                            TEVO_QUILLO_EXTERNAL_TEXT_SIZE - static_cast<u32>(used), stop);
}

// Works out which speeds the board can loop at, then runs each one that also has a packet count,
// slowest first, until one fails. The buffer behind text must hold TEVO_QUILLO_EXTERNAL_TEXT_SIZE
// bytes, or be NULL when no report is wanted.
HWA_STATUS _TevoQuilloExternalLoopbackTest(TEVO_ADAPTER_NODE* node, void* counts, char* text,
                                           TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloExternalLoopbackTest");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Starts at 0 because the query's status is dropped: if it fills nothing in, no step matches
    // unless the board has a fixed speed.
    u32 speeds = 0;
    (void)HwaGetLinkCapabilities(node->AdapterHandle, &speeds);
    HWA_DEVICE device;
    const HWA_STATUS read = ReadDevice(node, &device);
    if (read != HWA_SUCCESS) {
        // The capabilities still say what the port can do.
        HwaMaskedDebugPrint(kFailure, "ExternalLoopback test error: %s\n", StatusText(read));
    } else {
        speeds = ExternalLoopbackSpeeds(speeds, device.DeviceId);
    }

    // This value survives in three cases: counts is NULL, every count is zero, or the only nonzero
    // counts belong to speeds the board cannot loop at.
    HWA_STATUS status = HWA_PARAMETER_INVALID; // no speed ran
    if (counts != NULL) {
        TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS c;
        // The caller must supply a complete record. Copying it avoids relying on the alignment of
        // an untyped pointer and leaves the caller's data untouched.
        std::memcpy(&c, counts, sizeof(c));
        // This table decides which speeds can be tested and in what order. Capabilities without a
        // row here, such as 25G, 50G or 100G, are never run.
        const struct {
            u32 flag;
            u32 count;
        } steps[] = {
            {HWA_LINK_100_FULL, c.PacketsAt100},   {HWA_LINK_1000_FULL, c.PacketsAt1000},
            {HWA_LINK_2500_FULL, c.PacketsAt2500}, {HWA_LINK_5000_FULL, c.PacketsAt5000},
            {HWA_LINK_10G_FULL, c.PacketsAt10000}, {HWA_LINK_40G_FULL, c.PacketsAt40000},
        };
        // Checked in a pass of its own so that a request with no packets at all is reported as
        // such and leaves the caller's text unchanged.
        bool any = false;
        for (const auto& step : steps) {
            any = any || step.count != 0;
        }
        if (!any) {
            HwaMaskedDebugPrint(kRequestError, "Incorrect number of packets set for all supported speeds");
        } else {
            if (text != NULL) {
                // Emptied once, before the loop, since each speed appends after the text it finds.
                // Clearing it per speed would lose the earlier lines, and not clearing it would
                // measure whatever the caller left there.
                text[0] = '\0';
            }
            for (const auto& step : steps) {
                // With speeds of 1000 and 10G and counts of 5 at 100, 10 at 1000 and 0 at 10G,
                // only 1000 runs, with 10 packets.
                if ((speeds & step.flag) == 0 || step.count == 0) {
                    continue;
                }
                status = _TevoQuilloExternalLoopbackAtSpeed(node, step.flag, step.count, text, stop);
                // The first failure ends the run and becomes the result; faster speeds are not
                // tried. Success therefore means that every speed that ran has passed.
                if (status != HWA_SUCCESS) {
                    break;
                }
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "ExternalLoopback test error: %s\n", StatusText(status));
    } else {
        HwaMaskedDebugPrint(kTrace, "ExternalLoopback test - successful.\n");
    }
    return status;
}
