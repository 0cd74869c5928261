// The preconfigured tests of the diagnostics API: the entry points that run a numbered test without the
// caller preparing anything. Each fills a parameter record with a fixed preset (the family's test reads
// its packet counts, sizes, formats and flags from it), checks that the adapter offers what the test
// needs and calls the family's test; a few pick between loopback kinds or run several offload cycles.
//
// The record lives on the entry point's stack for the duration of the call.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_feature.h" // TEVO_DESCRIPTOR_ADVANCED
#include "tevodiag_frame.h"
#include "tevopacket.h"

namespace {

// Runs adapter tests from ready-made parameter records. Plain feature tests go through RunFeature,
// which checks node, capability and function-table slot before a fill callback writes the record;
// tests with several offload variants pass one record through RunCycles, which changes the offload
// bits and format between calls. Loopback entry points either try the family's hook first or go
// straight to a generic loopback. _TevoPresetStandard clears the whole record, so overrides have
// to follow it. The adapter's offload mode outlives a call, which is why the TSO, transmit
// checksum and tunnel offload tests save it and put it back.
constexpr HWA_DEBUG_MASK kTraceMask = HWA_DEBUG_DIAGNOSTICS;

// The generic loopback preset's row: 50000 frames of random sizes from 100 to 1024 bytes, going on after a
// missing one.
constexpr TEVO_LOOPBACK_PRESET kLoopbackRow = {50000, 100, 1024, 0, TRUE, FALSE};

// Packets of the offload tests that send a fixed count.
constexpr u64 kOffloadPackets = 15000;
// Packets per cycle of the checksum tests when the adapter also offloads the three tag kinds.
constexpr u64 kTaggedCyclePackets = 3500;

// The three tag kinds an adapter may offload besides plain frames.
constexpr u32 kAllTags = TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_VAXT3 | TEVO_OFFLOAD_TAG_PLOE;

// The largest frame of the node's adapter, 0 when the adapter does not say.
u32 MaxPacketSize(TEVO_ADAPTER_NODE* node) {
    u32 size = 0;
    // The size is zeroed again on failure, so a value half written by a failed query cannot reach
    // a preset. The 0 then becomes the record's upper size limit in the presets that use this
    // helper directly.
    if (HwaGetMaxPacketSize(node->AdapterHandle, &size) != HWA_SUCCESS) {
        size = 0;
    }
    return size;
}

// A stop flag that is given and does not already ask for the end.
bool StopUsable(TEVO_STOP_FLAG stop) {
    // The NULL test has to come first, because the flag is read through the pointer. Only the
    // value 1 counts as a request to end; any other value lets the test start.
    return stop != NULL && _TevoReadStopFlag(stop) != 1;
}

// The family defaults of the node's link with its default loopback kind, for the tests that must not run
// without a loopback.
void DefaultLoopbackLink(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    (void)_TevoGetDefaultLinkSettings(node, settings);
    // Written after the defaults, so whatever loopback mode they carry gives way to the node's
    // own.
    settings->LoopbackMode = node->DefaultLoopbackMode;
}

// The common run of a feature test: node, capability and slot checks (before the adapter is touched), then
// the preset ('fill' completes the record) and the family's test.
template <typename Fill>
HWA_STATUS RunFeature(TEVO_ADAPTER_NODE* node, u32 needs, TEVO_FEATURE_TEST TEVO_FUNCTION_TABLE::*slot,
                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop, Fill fill) {
    // This check comes before everything else because the capability query, the slot lookup and
    // the fill callbacks all go through the node.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A mask of 0 means the test names no capability, and the query is skipped. An unsupported
    // capability and an empty slot give different answers: the first is a diagnostics status, the
    // second plain HWA_NOT_IMPLEMENTED.
    if (needs != 0 && !HwaIsOffloadSupported(node->AdapterHandle, needs)) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    // The slot is a pointer to a member of the function table, so one template serves any entry of
    // this signature and looks it up in the node's own table.
    const TEVO_FEATURE_TEST test = node->FunctionTable.*slot;
    if (test == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // The record starts uninitialised. Every fill callback must therefore begin by clearing it,
    // either with memset or through _TevoPresetStandard, before it sets single fields.
    TEVO_TXRX_PARAMETERS params;
    fill(&params);
    return test(node, &params, linkSettings, stop);
}

// One cycle of an offload test: its announcement (NULL: none), its offload bits and, for the receive
// checksum test, its packet format (0: unchanged).
struct OffloadCycle {
    const char* announcement;
    u32 offloads;
    TEVO_PACKET_FORMAT format;
    // RunCycles does not look at this field. TevoTestRssOffload filters by it before handing a
    // cycle on; in the checksum and SCTP tables it is 0 and has no effect.
    u32 needs; // capability bits this cycle needs beyond the test's own; checked per cycle when 'each'
};

// Runs the cycles with the same record until one fails.
HWA_STATUS RunCycles(TEVO_ADAPTER_NODE* node, TEVO_FEATURE_TEST test, const OffloadCycle* cycles, u32 count,
                     TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    // Starting from success lets the loop condition admit the first cycle, and makes an empty list
    // of cycles count as passed.
    HWA_STATUS result = HWA_SUCCESS;
    for (u32 i = 0; i < count && result == HWA_SUCCESS; i++) {
        if (cycles[i].announcement != NULL) {
            HwaMaskedDebugPrint(kTraceMask, "%s", cycles[i].announcement);
        }
        // Assigned, not added, so the bits of one cycle do not carry over into the next.
        params->EnableOffloads = cycles[i].offloads;
        // The record is shared by the cycles, so a format stays in force until a later cycle names
        // another. A table with 0 throughout keeps the format the preset left.
        if (cycles[i].format != 0) {
            params->PacketFormat = cycles[i].format;
        }
        result = test(node, params, linkSettings, stop);
    }
    return result;
}

// Tests 20 and 21: four cycles with 3500 packets each when the adapter offloads all three tag kinds,
// else the first cycle alone with the preset's 15000.
HWA_STATUS RunChecksumCycles(TEVO_ADAPTER_NODE* node, TEVO_FEATURE_TEST test, const OffloadCycle (&cycles)[4],
                             HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetStandard(&params);
    params.PacketsToSend = kOffloadPackets;
    params.MaxRandomPacketSize = MaxPacketSize(node);
    // The first table entry must be the untagged cycle, because it is the one that runs alone when
    // a tag kind is missing.
    u32 count = 1;
    // Comparing with the full mask demands all three tag kinds together. An adapter with only two
    // of them runs one cycle of 15000 packets; one with all three runs 4 x 3500 = 14000, so the
    // total stays about the same.
    if ((HwaGetOffloadCapabilities(node->AdapterHandle) & kAllTags) == kAllTags) {
        count = 4;
        params.PacketsToSend = kTaggedCyclePackets;
    }
    return RunCycles(node, test, cycles, count, &params, linkSettings, stop);
}

// Tests 33 and 40: three cycles when the adapter offloads the Vaxt2 and Ploe tags, else one. Their
// missing arguments and capability all answer "Not Implemented".
HWA_STATUS RunSctpCycles(TEVO_ADAPTER_NODE* node, u32 needs, TEVO_FEATURE_TEST TEVO_FUNCTION_TABLE::*slot,
                         const OffloadCycle (&cycles)[3], HWA_LINK_SETTINGS* linkSettings,
                         TEVO_STOP_FLAG stop) {
    // The order of the three conditions matters: the node is proved non-NULL before its handle is
    // used for the capability query. A stop flag that already reads 1 is refused here as well.
    if (node == NULL || !StopUsable(stop) || !HwaIsOffloadSupported(node->AdapterHandle, needs)) {
        return HWA_NOT_IMPLEMENTED;
    }
    const TEVO_FEATURE_TEST test = node->FunctionTable.*slot;
    if (test == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetStandard(&params);
    params.MaxRandomPacketSize = 1008;
    params.AcceptBroadcastPackets = TRUE;
    // Vaxt3 is left out of the mask because no cycle of the SCTP tables uses it. With only one of
    // these two tags the count drops to 1 and the plain cycle runs alone.
    const u32 tags = TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE;
    const u32 count = (HwaGetOffloadCapabilities(node->AdapterHandle) & tags) == tags ? 3 : 1;
    return RunCycles(node, test, cycles, count, &params, linkSettings, stop);
}

// What the presets of tests 57 to 60 (tunnels) add to the standard one: the tunnelled frames keep the
// header defaults the builder gives them. The record's custom protocol fields are zero, and copied into
// the headers they would send the VXLAN frames to UDP port 0, where no tunnel is, and leave the outer
// addresses empty.
void TunnelFramePreset(TEVO_TXRX_PARAMETERS* params) {
    _TevoPresetStandard(params);
    params->KeepDefaultProtocolFields = TRUE;
}

// The preset of tests 57 and 59 (tunnel filtering).
void TunnelFilteringPreset(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    TunnelFramePreset(params);
    params->MinRandomPacketSize = 74;
    // The fill callback runs after RunFeature has checked the node, so reading the adapter's
    // handle is allowed here.
    params->MaxRandomPacketSize = MaxPacketSize(node);
    params->AcceptBroadcastPackets = TRUE;
}

// Tests 58 and 60 (tunnel offloads): the offload mode found at entry is restored whatever the test says.
HWA_STATUS RunTunnelOffload(TEVO_ADAPTER_NODE* node, TEVO_FEATURE_TEST TEVO_FUNCTION_TABLE::*slot,
                            HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    // RunFeature repeats this check and the next, but both are needed here too: the offload mode
    // is read through the node before RunFeature is entered, and a missing test should leave the
    // mode alone.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (node->FunctionTable.*slot == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // Read before the family's test runs, since that test may change the mode. There is one way
    // out from here on, so the restore below happens on success and on failure alike.
    const u32 savedMode = HwaGetOffloadMode(node->AdapterHandle);
    const HWA_STATUS result =
        RunFeature(node, 0, slot, linkSettings, stop, [&](TEVO_TXRX_PARAMETERS* params) {
            TunnelFramePreset(params);
            // The count has to be set after TunnelFramePreset, which clears the record and would
            // put it back to 0.
            params->PacketsToSend = kOffloadPackets;
            params->MaxRandomPacketSize = MaxPacketSize(node);
        });
    (void)HwaSetOffloadMode(node->AdapterHandle, savedMode);
    return result;
}

// The preset of tests 22 and 66 (VLAN): the loopback preset without a packet count, sizes up to the
// largest frame less the tag.
void VlanPreset(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    _TevoPresetLoopback(params);
    // Replaces the 50000 frames of the loopback row. The row's minimum of 100 is likewise lowered
    // to 64; its other settings, such as the stop-on-error flags, stay.
    params->PacketsToSend = 0;
    params->MinRandomPacketSize = 64;
    // With a largest frame of 1518 the random sizes go up to 1514, leaving 4 bytes for the VLAN
    // tag. The arithmetic is unsigned: 0 - 4 would come out as 4294967292, hence the comparison
    // before subtracting.
    const u32 max = MaxPacketSize(node);
    // An adapter that reports no size gets 0 rather than a size that wrapped round.
    params->MaxRandomPacketSize = max > 4 ? max - 4 : 0;
}

// The preset of tests 25 and 26.
void QueuesPreset(TEVO_TXRX_PARAMETERS* params) {
    // Both queue tests take a fixed upper size of 4096 and do not ask the adapter for its largest
    // frame. The packet count is left at 0 by the standard preset.
    _TevoPresetStandard(params);
    params->PacketFormat = TEVO_FORMAT_ETHERNET_RANDOM;
    params->MaxRandomPacketSize = 4096;
}

// The preset of tests 28 and 29.
void IpSecPreset(TEVO_TXRX_PARAMETERS* params) {
    // Leaves EnableOffloads at 0, so the records for IPsec alone and IPsec with TSO are identical.
    // What tells the two tests apart is the capability mask and the slot their entry points pass
    // to RunFeature.
    _TevoPresetStandard(params);
    params->MinRandomPacketSize = 91;
    params->MaxRandomPacketSize = 1842;
}

// The loopback preset through one of the framed loopback entry points.
typedef HWA_STATUS (*LOOPBACK_ENTRY)(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*, u16,
                                     void*, TEVO_STOP_FLAG);
// Passes no link settings and no payload of its own: the NULL, 0 and NULL arguments stand for the
// link settings, the data length and the data. The entry points differ only in the loopback
// function they hand in.
HWA_STATUS RunGenericLoopback(TEVO_ADAPTER_NODE* node, LOOPBACK_ENTRY entry, TEVO_STOP_FLAG stop) {
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopback(&params);
    return entry(node, &params, NULL, 0, NULL, stop);
}

// Tests 5 and 6: the family's own preconfigured loopback first (side 0 MAC, 1 PHY).
HWA_STATUS RunPreconfiguredLoopback(TEVO_ADAPTER_NODE* node, u32 side, TEVO_STOP_FLAG stop, bool* ran) {
    *ran = false;
    // There are two ways to end with *ran false: the table has no such test, or the test itself
    // answers HWA_NOT_IMPLEMENTED. Callers decide by *ran, so a real failure of the family's test
    // is returned and not covered up by a generic run.
    const TEVO_SIDE_TEST test = node->FunctionTable.PreconfiguredLoopbackTest;
    if (test == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    const HWA_STATUS result = test(node, side, stop);
    *ran = result != HWA_NOT_IMPLEMENTED;
    return result;
}

// The transceiver kind is grouped with the PHY kind. For the preconfigured test the choice between
// the two is made later, by the adapter's medium and not by this kind.
bool IsPhyKind(u32 kind) {
    return kind == HWA_LOOPBACK_PHY || kind == HWA_LOOPBACK_TRANSCEIVER;
}

} // namespace

// ---- presets
// -------------------------------------------------------------------------------------------------

void _TevoPresetStandard(TEVO_TXRX_PARAMETERS* params) {
    // Clears everything first, so this must be called before a caller sets its own fields.
    // PacketsToSend, MaxRandomPacketSize, PacketFormat and EnableOffloads are not set below and
    // stay 0 unless the caller fills them in.
    std::memset(params, 0, sizeof(*params));
    params->PacketSize = 1008;
    params->MinRandomPacketSize = 64;
    params->PacketVerifyPercentage = 100;
    params->ClearStatsCounts = TRUE;
    params->VerifyReceiveData = TRUE;
    params->GenerateRandomPacketData = TRUE;
    params->GenerateRandomPayloadData = TRUE;
    params->GenerateRandomPacketSize = TRUE;
    params->ConfirmEveryTransmit = TRUE;
    // Already 0 after the memset and written out to state the default. TevoTestTso turns it on
    // because it resets the adapter itself; TevoTestRscOffload does the same with a record of its
    // own.
    params->DontResetAdapter = FALSE;
}

// Lays a row of loopback values over the standard preset. The row must not be NULL, and it has to
// be copied last: its minimum size replaces the standard 64, for instance 100 with kLoopbackRow.
void _TevoPresetLoopbackRow(TEVO_TXRX_PARAMETERS* params, const TEVO_LOOPBACK_PRESET* row) {
    _TevoPresetStandard(params);
    params->PacketFormat = TEVO_FORMAT_DIAGNOSTIC_RANDOM;
    params->StopOnHwStatError = TRUE;
    params->StopOnDescWbError = TRUE;
    params->HwStatErrorThreshold = 1;
    params->PacketsToSend = row->PacketsToSend;
    params->MinRandomPacketSize = row->MinRandomPacketSize;
    params->MaxRandomPacketSize = row->MaxRandomPacketSize;
    params->DiagTestMaxMissingPackets = row->MaxMissingPackets;
    params->ContinueOnMissingPacket = row->ContinueOnMissingPacket;
    params->AcceptBroadcastPackets = row->AcceptBroadcastPackets;
}

// Also the starting point for VlanPreset and TevoTestTso, which overwrite sizes and other fields
// afterwards. A change to kLoopbackRow therefore reaches those tests in every field they do not
// set themselves, such as the handling of missing packets.
void _TevoPresetLoopback(TEVO_TXRX_PARAMETERS* params) {
    _TevoPresetLoopbackRow(params, &kLoopbackRow);
}

// ---- preconfigured loopback tests
// ------------------------------------------------------------------------------

HWA_STATUS TevoTestPreconfiguredMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    // The family's own test has the last word when it ran, whether it passed or failed. The
    // generic loopback is only reached when the hook is absent or answers HWA_NOT_IMPLEMENTED.
    const HWA_STATUS result = RunPreconfiguredLoopback(node, 0, stop, &ran);
    if (ran) {
        return result;
    }
    HwaMaskedDebugPrint(kTraceMask, "Using generic preconfigured MAC loopback\n");
    return RunGenericLoopback(node, TevoTestMacLoopback, stop);
}

HWA_STATUS TevoTestPreconfiguredPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    // Side 1 asks the same family hook for the PHY. The medium is looked at only if the hook did
    // not run, so a family with its own test is free to choose the loop point.
    const HWA_STATUS result = RunPreconfiguredLoopback(node, 1, stop, &ran);
    if (ran) {
        return result;
    }
    HwaMaskedDebugPrint(kTraceMask, "Using generic preconfigured PHY loopback\n");
    // Copper loops in the PHY; every other medium (and one the adapter does not name) at the transceiver.
    const bool copper = HwaGetMediaType(node->AdapterHandle) == HWA_MEDIA_COPPER;
    return RunGenericLoopback(node, copper ? TevoTestPhyLoopback : TevoTestTcvrLoopback, stop);
}

// Unlike the MAC and PHY entry points, this one tries no family hook, because that hook knows only
// the two sides 0 and 1. It runs the generic loopback with the shared preset at once.
HWA_STATUS TevoTestPreconfiguredSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kTraceMask, "Using generic preconfigured Switch loopback\n");
    return RunGenericLoopback(node, TevoTestSwitchLoopback, stop);
}

HWA_STATUS TevoTestPreconfiguredPcsPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kTraceMask, "Using generic preconfigured PHY PCS loopback\n");
    return RunGenericLoopback(node, TevoTestPcsPhyLoopback, stop);
}

// ---- loopback by the node's kind
// -------------------------------------------------------------------------------

HWA_STATUS TevoTestLoopbackByMode(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The kinds are tried in a fixed order: PHY or transceiver, then switch, then MAC for whatever
    // is left. The stop flag is not checked here but in the entry point that is chosen.
    const u32 kind = node->DefaultLoopbackMode;
    if (IsPhyKind(kind)) {
        return TevoTestPreconfiguredPhyLoopback(node, stop);
    }
    if (kind == HWA_LOOPBACK_SWITCH) {
        HwaMaskedDebugPrint(kTraceMask, "And here comes the Switch loopback test...\n");
        return TevoTestPreconfiguredSwitchLoopback(node, stop);
    }
    // MAC loopback is the fallback for any kind not handled above, including one that asks for no
    // loopback, so it is the only branch that first asks whether the test is supported.
    if (TevoIsTestSupported(node, TEVO_TEST_MAC_LOOPBACK)) {
        return TevoTestPreconfiguredMacLoopback(node, stop);
    }
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS TevoTestExtendedLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A switch kind has no branch of its own here, as it has in TevoTestLoopbackByMode; it takes
    // the MAC path if that test is supported.
    if (IsPhyKind(node->DefaultLoopbackMode)) {
        return TevoTestExtendedPhyLoopback(node, stop);
    }
    if (TevoIsTestSupported(node, TEVO_TEST_MAC_LOOPBACK)) {
        return TevoTestExtendedMacLoopback(node, stop);
    }
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS TevoTestHwAlarms(TEVO_ADAPTER_NODE* node) {
    // Both tests run before either result is looked at, and a braced list is evaluated left to
    // right, so the fan test comes first and its failure is the one reported if both fail.
    HWA_STATUS results[2] = {TevoTestFanFailure(node), TevoTestOverheatingAlarms(node)};
    for (HWA_STATUS result : results) {
        // A missing alarm test is not a failure. If the fan test answers HWA_NOT_IMPLEMENTED and
        // the overheating test fails, the overheating status is returned; if neither is
        // implemented, the answer is success.
        if (result != HWA_SUCCESS && result != HWA_NOT_IMPLEMENTED) {
            return result;
        }
    }
    return HWA_SUCCESS;
}

// ---- feature tests with presets
// ------------------------------------------------------------------------------

HWA_STATUS TevoTestTso(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    // The slot is checked before any setting changes, because the steps below reset the adapter
    // and alter its offload mode.
    if (node->FunctionTable.TestLoopback == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopback(&params);
    // With segmentation offload the adapter cuts a large TCP send into several frames, so received
    // frames need not match the sent buffers one for one. VerifyReceiveData stays TRUE from the
    // preset, but the share to verify is 0.
    params.PacketVerifyPercentage = 0;
    params.PacketFormat = TEVO_FORMAT_TCP_RANDOM;
    params.MinRandomPacketSize = 64;
    params.MaxRandomPacketSize = MaxPacketSize(node);
    params.DontResetAdapter = TRUE; // reset here, once, not again by the loopback frame
    params.EnableOffloads = HWA_OFFLOAD_TSO;

    (void)HwaResetAdapter(node->AdapterHandle);
    // Read after the reset, so the mode put back at the end is the one the reset left. The mode
    // and descriptor type are then set before the loopback starts; another reset in between could
    // undo them, which is what DontResetAdapter guards against.
    const u32 savedMode = HwaGetOffloadMode(node->AdapterHandle);
    (void)HwaSetOffloadMode(node->AdapterHandle, HWA_OFFLOAD_TSO);
    (void)HwaSetTxDescriptorType(node->AdapterHandle, TEVO_DESCRIPTOR_ADVANCED);
    const HWA_STATUS result = TevoTestLoopback(node, &params, NULL, 0, NULL, stop);
    (void)HwaSetOffloadMode(node->AdapterHandle, savedMode);
    return result;
}

HWA_STATUS TevoTestTxChecksumOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                     TEVO_STOP_FLAG stop) {
    // The untagged cycle must stay first, because RunChecksumCycles runs only that one on an
    // adapter lacking a tag kind. All formats are 0, so the frames keep the format field the
    // standard preset cleared.
    static constexpr OffloadCycle kCycles[4] = {
        {"Testing IPV4/TCP/UDP TX checksum offload.....\n", HWA_OFFLOAD_IPV4_CHECKSUM, 0, 0},
        {"Testing Vaxt2 IPV4/TCP/UDP TX checksum offload.....\n", TEVO_OFFLOAD_TAG_VAXT2, 0, 0},
        {"Testing Vaxt3 IPV4/TCP/UDP TX checksum offload.....\n", TEVO_OFFLOAD_TAG_VAXT3, 0, 0},
        {"Testing Ploe IPV4/TCP/UDP TX checksum offload.....\n", TEVO_OFFLOAD_TAG_PLOE, 0, 0},
    };
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const TEVO_FEATURE_TEST test = node->FunctionTable.TestTxChecksumOffload;
    if (test == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // Saved outside the cycles, so one restore covers them all, also when RunCycles stops early at
    // a failing one.
    const u32 savedMode = HwaGetOffloadMode(node->AdapterHandle);
    const HWA_STATUS result = RunChecksumCycles(node, test, kCycles, linkSettings, stop);
    (void)HwaSetOffloadMode(node->AdapterHandle, savedMode);
    return result;
}

HWA_STATUS TevoTestRxChecksumOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                     TEVO_STOP_FLAG stop) {
    // Each cycle names its own format, since the shared record would otherwise still hold the
    // previous cycle's. The plain IPv4 cycle comes first because it may be the only one to run.
    static constexpr OffloadCycle kCycles[4] = {
        {"Testing IPV4 RX checksum offload.....\n", HWA_OFFLOAD_RX_CHECKSUM_BIT8, TEVO_FORMAT_IPV4_RANDOM, 0},
        {"Testing Vaxt2 IPV4 RX checksum offload.....\n", TEVO_OFFLOAD_TAG_VAXT2, TEVO_FORMAT_VAXT2_RANDOM,
         0},
        {"Testing Vaxt3 IPV4 RX checksum offload.....\n", TEVO_OFFLOAD_TAG_VAXT3, TEVO_FORMAT_VAXT3_RANDOM,
         0},
        {"Testing Ploe IPV4 RX checksum offload.....\n", TEVO_OFFLOAD_TAG_PLOE, TEVO_FORMAT_PLOE_RANDOM, 0},
    };
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const TEVO_FEATURE_TEST test = node->FunctionTable.TestRxChecksumOffload;
    if (test == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return RunChecksumCycles(node, test, kCycles, linkSettings, stop);
}

HWA_STATUS TevoTestSctpTxCrcOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop) {
    // The plain cycle comes first for the same reason as in the checksum tables. Each tagged cycle
    // adds its tag to the checksum bit, because RunCycles replaces the offload bits and does not
    // add to them. The last cycle has no announcement and runs silently.
    static constexpr OffloadCycle kCycles[3] = {
        {"Testing SCTP IPV4 Tx checksum offload.....\n", HWA_OFFLOAD_L4_HEADER_CHECKSUM, 0, 0},
        {"Testing Vaxt2 SCTP IPV4 Tx checksum offload.....\n",
         TEVO_OFFLOAD_TAG_VAXT2 | HWA_OFFLOAD_L4_HEADER_CHECKSUM, 0, 0},
        {NULL, TEVO_OFFLOAD_TAG_PLOE | HWA_OFFLOAD_L4_HEADER_CHECKSUM, 0, 0},
    };
    return RunSctpCycles(node, HWA_OFFLOAD_L4_HEADER_CHECKSUM, &TEVO_FUNCTION_TABLE::TestSctpTxCrcOffload,
                         kCycles, linkSettings, stop);
}

HWA_STATUS TevoTestSctpRxCrcOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop) {
    // The receive bit appears in all three cycles and is also the capability RunSctpCycles demands
    // up front, so an adapter without it runs none of them.
    static constexpr OffloadCycle kCycles[3] = {
        {"Testing SCTP IPV4 RX checksum offload.....\n", HWA_OFFLOAD_RX_OFFLOAD_BIT11, 0, 0},
        {"Testing Vaxt2 SCTP IPV4 RX checksum offload.....\n",
         TEVO_OFFLOAD_TAG_VAXT2 | HWA_OFFLOAD_RX_OFFLOAD_BIT11, 0, 0},
        {"Testing Ploe SCTP IPV4 RX checksum offload.....\n",
         TEVO_OFFLOAD_TAG_PLOE | HWA_OFFLOAD_RX_OFFLOAD_BIT11, 0, 0},
    };
    return RunSctpCycles(node, HWA_OFFLOAD_RX_OFFLOAD_BIT11, &TEVO_FUNCTION_TABLE::TestSctpRxCrcOffload,
                         kCycles, linkSettings, stop);
}

HWA_STATUS TevoTestRssOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    // Each tagged cycle runs only when the adapter offloads its own tag kind.
    static constexpr OffloadCycle kCycles[4] = {
        {"Testing RSS offload.....\n", HWA_OFFLOAD_RSS, 0, 0},
        {"Testing Vaxt2 RSS offload.....\n", TEVO_OFFLOAD_TAG_VAXT2 | HWA_OFFLOAD_RSS, 0,
         TEVO_OFFLOAD_TAG_VAXT2},
        {"Testing Vaxt3 RSS offload.....\n", TEVO_OFFLOAD_TAG_VAXT3 | HWA_OFFLOAD_RSS, 0,
         TEVO_OFFLOAD_TAG_VAXT3},
        {"Testing Ploe RSS offload.....\n", TEVO_OFFLOAD_TAG_PLOE | HWA_OFFLOAD_RSS, 0,
         TEVO_OFFLOAD_TAG_PLOE},
    };
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!HwaIsOffloadSupported(node->AdapterHandle, HWA_OFFLOAD_RSS)) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    const TEVO_FEATURE_TEST test = node->FunctionTable.TestRssOffload;
    if (test == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetStandard(&params);
    params.MinRandomPacketSize = 74;
    params.MaxRandomPacketSize = MaxPacketSize(node);
    // Read once before the loop, so every cycle is judged by the same capability word.
    const u32 capabilities = HwaGetOffloadCapabilities(node->AdapterHandle);
    HWA_STATUS result = HWA_SUCCESS;
    for (const OffloadCycle& cycle : kCycles) {
        if (result != HWA_SUCCESS) {
            break;
        }
        // The untagged cycle needs 0, and 0 equals 0, so it always passes this test. An adapter
        // with Vaxt2 and Ploe but no Vaxt3 runs three of the four cycles, where the checksum tests
        // would fall back to one. A skipped cycle leaves the result as it was.
        if ((capabilities & cycle.needs) != cycle.needs) {
            continue;
        }
        // Handed over as a list of one, so RunCycles still does the announcement and sets the
        // offload bits on the shared record.
        result = RunCycles(node, test, &cycle, 1, &params, linkSettings, stop);
    }
    return result;
}

HWA_STATUS TevoTestVlan(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "TevoTestVlan");
    // The callback reads the node, which is allowed because RunFeature calls it only after its own
    // NULL check.
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestVlan, linkSettings, stop,
                      [&](TEVO_TXRX_PARAMETERS* params) { VlanPreset(node, params); });
}

// Cannot use RunFeature, because its slot takes a 64-bit value where the feature tests take link
// settings. The node and slot checks are repeated here in the same order, and the record is the
// one TevoTestVlan uses.
HWA_STATUS TevoTestPortVlan(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "TevoTestPortVlan");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (node->FunctionTable.TestPortVlan == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    TEVO_TXRX_PARAMETERS params;
    VlanPreset(node, &params);
    return node->FunctionTable.TestPortVlan(node, &params, value, stop);
}

HWA_STATUS TevoTestVqpool(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestVqpool, linkSettings, stop,
                      [](TEVO_TXRX_PARAMETERS* params) {
                          _TevoPresetStandard(params);
                          // Set after the standard preset, which leaves the format at 0. The
                          // packet count is not set and stays 0.
                          params->PacketFormat = TEVO_FORMAT_VLAN_RANDOM;
                          params->MaxRandomPacketSize = 4096;
                      });
}

HWA_STATUS TevoTestNfs(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestNfs, linkSettings, stop,
                      [](TEVO_TXRX_PARAMETERS* params) {
                          _TevoPresetStandard(params);
                          params->MinRandomPacketSize = 512;
                          params->MaxRandomPacketSize = 4096;
                      });
}

HWA_STATUS TevoTestDce(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    // QueuesPreset needs nothing from the node, so it is passed directly as the fill callback.
    // TevoTestRxQueues uses the same record, and only the slot differs.
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestDce, linkSettings, stop, QueuesPreset);
}

HWA_STATUS TevoTestRxQueues(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestRxQueues, linkSettings, stop, QueuesPreset);
}

HWA_STATUS TevoTestLanseal(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return RunFeature(node, HWA_OFFLOAD_LANSEAL, &TEVO_FUNCTION_TABLE::TestLanseal, linkSettings, stop,
                      [](TEVO_TXRX_PARAMETERS* params) {
                          _TevoPresetStandard(params);
                          params->MaxRandomPacketSize = 1842;
                          params->PacketFormat = TEVO_FORMAT_TCP_RANDOM;
                      });
}

HWA_STATUS TevoTestIpSec(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return RunFeature(node, HWA_OFFLOAD_IPSEC, &TEVO_FUNCTION_TABLE::TestIpSec, linkSettings, stop,
                      IpSecPreset);
}

HWA_STATUS TevoTestIpSecWithTso(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                TEVO_STOP_FLAG stop) {
    // The capability query gets both bits in one mask, as this test combines IPsec with
    // segmentation.
    return RunFeature(node, HWA_OFFLOAD_IPSEC | HWA_OFFLOAD_TSO, &TEVO_FUNCTION_TABLE::TestIpSecWithTso,
                      linkSettings, stop, IpSecPreset);
}

HWA_STATUS TevoTestTimeSync(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return RunFeature(node, HWA_OFFLOAD_TIMESYNC, &TEVO_FUNCTION_TABLE::TestTimeSync, linkSettings, stop,
                      [](TEVO_TXRX_PARAMETERS* params) {
                          _TevoPresetStandard(params);
                          params->MaxRandomPacketSize = 1400;
                          // The offload bit goes into the record as well as the capability check.
                          // RunFeature uses its mask only to decide whether to run and never
                          // copies it into the record.
                          params->EnableOffloads = HWA_OFFLOAD_TIMESYNC;
                      });
}

HWA_STATUS TevoTestFiveTupleFilters(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Either kind of tuple filter will do.
    if (!HwaIsOffloadSupported(node->AdapterHandle, HWA_OFFLOAD_FIVE_TUPLE_FILTER) &&
        !HwaIsOffloadSupported(node->AdapterHandle, HWA_OFFLOAD_TUPLE_FILTER)) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    if (node->FunctionTable.TestFiveTupleFilters == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetStandard(&params);
    params.MinRandomPacketSize = 74;
    params.MaxRandomPacketSize = MaxPacketSize(node);
    params.EnableOffloads = HWA_OFFLOAD_FIVE_TUPLE_FILTER;
    HWA_LINK_SETTINGS defaults;
    // Settings given by the caller are used as they stand, loopback or not. The substitute is
    // declared outside this block because linkSettings points at it until the family's test
    // returns.
    if (linkSettings == NULL) {
        DefaultLoopbackLink(node, &defaults);
        linkSettings = &defaults;
    }
    return node->FunctionTable.TestFiveTupleFilters(node, &params, linkSettings, stop);
}

HWA_STATUS TevoTestFiveTupleFilter(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                   TEVO_STOP_FLAG stop) {
    return TevoTestFiveTupleFilters(node, linkSettings, stop);
}

HWA_STATUS TevoTestBcnTx(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return RunFeature(node, HWA_OFFLOAD_BCN, &TEVO_FUNCTION_TABLE::TestBcnTx, linkSettings, stop,
                      [](TEVO_TXRX_PARAMETERS* params) {
                          _TevoPresetStandard(params);
                          params->MaxRandomPacketSize = 1842;
                          params->EnableOffloads = HWA_OFFLOAD_BCN;
                      });
}

HWA_STATUS TevoTestRscOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!HwaIsOffloadSupported(node->AdapterHandle, HWA_OFFLOAD_RSC)) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    if (node->FunctionTable.TestRscOffload == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // Coalesced frames are not compared with the frames sent, and their sizes are the adapter's to choose.
    TEVO_TXRX_PARAMETERS params;
    // Starts from an empty record and not from the standard preset, which would switch on
    // verification and random sizes. Here VerifyReceiveData and GenerateRandomPacketSize stay
    // FALSE, and PacketSize gives 1800.
    std::memset(&params, 0, sizeof(params));
    params.PacketSize = 1800;
    params.ClearStatsCounts = TRUE;
    params.GenerateRandomPacketData = TRUE;
    params.GenerateRandomPayloadData = TRUE;
    params.ConfirmEveryTransmit = TRUE;
    // The adapter is reset once below, before the default link settings are fetched, so the
    // family's test is told not to do it again.
    params.DontResetAdapter = TRUE;
    params.ContinueOnMissingPacket = TRUE;
    params.StopOnHwStatError = TRUE;
    params.StopOnDescWbError = TRUE;
    params.HwStatErrorThreshold = 1;
    params.PacketFormat = TEVO_FORMAT_TCP_RANDOM;
    params.EnableOffloads = HWA_OFFLOAD_RSC;

    (void)HwaResetAdapter(node->AdapterHandle);
    HWA_LINK_SETTINGS defaults;
    if (linkSettings == NULL) {
        DefaultLoopbackLink(node, &defaults);
        linkSettings = &defaults;
    }
    return node->FunctionTable.TestRscOffload(node, &params, linkSettings, stop);
}

HWA_STATUS TevoTestFcoeTxRxFeatures(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop) {
    return RunFeature(node, HWA_OFFLOAD_FCOE, &TEVO_FUNCTION_TABLE::TestFcoeTxRxFeatures, linkSettings, stop,
                      [](TEVO_TXRX_PARAMETERS* params) {
                          _TevoPresetStandard(params);
                          params->MaxRandomPacketSize = 1008;
                          params->EnableOffloads = HWA_OFFLOAD_FCOE;
                          params->AcceptBroadcastPackets = TRUE;
                      });
}

HWA_STATUS TevoTestStreamsortFilters(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                     TEVO_STOP_FLAG stop) {
    return RunFeature(node, HWA_OFFLOAD_STREAMSORT_FILTER, &TEVO_FUNCTION_TABLE::TestStreamsortFilters,
                      linkSettings, stop, [&](TEVO_TXRX_PARAMETERS* params) {
                          _TevoPresetStandard(params);
                          params->MinRandomPacketSize = 74;
                          params->MaxRandomPacketSize = MaxPacketSize(node);
                          params->AcceptBroadcastPackets = TRUE;
                          params->EnableOffloads = HWA_OFFLOAD_STREAMSORT_FILTER;
                      });
}

HWA_STATUS TevoTestWakeUpFiltersPreset(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    // Checked here because RunFeature passes the stop flag on without looking at it. The test
    // takes no link settings from its caller and hands on NULL.
    if (!StopUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestWakeUpFilters, NULL, stop,
                      [](TEVO_TXRX_PARAMETERS* params) {
                          // Bypasses the standard preset, so verification, random contents and
                          // random sizes all stay off, and the packet size is a plain 1008.
                          std::memset(params, 0, sizeof(*params));
                          params->PacketSize = 1008;
                          params->ClearStatsCounts = TRUE;
                          params->AcceptBroadcastPackets = TRUE;
                      });
}

HWA_STATUS TevoTestNvgreFiltering(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                  TEVO_STOP_FLAG stop) {
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestNvgreFiltering, linkSettings, stop,
                      [&](TEVO_TXRX_PARAMETERS* params) { TunnelFilteringPreset(node, params); });
}

HWA_STATUS TevoTestVxlanFiltering(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                  TEVO_STOP_FLAG stop) {
    // The same record as for NVGRE filtering; the tunnel kind is settled by the slot alone.
    return RunFeature(node, 0, &TEVO_FUNCTION_TABLE::TestVxlanFiltering, linkSettings, stop,
                      [&](TEVO_TXRX_PARAMETERS* params) { TunnelFilteringPreset(node, params); });
}

HWA_STATUS TevoTestNvgreOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                TEVO_STOP_FLAG stop) {
    return RunTunnelOffload(node, &TEVO_FUNCTION_TABLE::TestNvgreOffload, linkSettings, stop);
}

HWA_STATUS TevoTestVxlanOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                TEVO_STOP_FLAG stop) {
    return RunTunnelOffload(node, &TEVO_FUNCTION_TABLE::TestVxlanOffload, linkSettings, stop);
}

// ---- BCN receive filters
// --------------------------------------------------------------------------------------

HWA_STATUS TevoTestBcnRxFilters(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, u32 kind,
                                TEVO_STOP_FLAG stop) {
    // The short run tests one filter arrangement, the full run all eight.
    constexpr u32 kShortCycle = 4;
    constexpr u32 kFullCycles = 8;
    constexpr u32 kLoopbackSettleMs = 100;

    TEVO_TXRX_PARAMETERS params;
    std::memset(&params, 0, sizeof(params));
    params.ClearStatsCounts = TRUE;
    params.PacketSize = 60;
    params.PacketFormat = TEVO_FORMAT_DIAGNOSTIC_INCREMENTING;
    params.PacketCountLimit = 100;
    params.PacketsToSend = 1;
    params.PacketsToReceive = 1;
    params.ConfirmEveryTransmit = TRUE;
    // Clears the flag where other entry points refuse one that reads 1, so a stop request left
    // from an earlier run does not end this one. It happens before the node check, so the flag is
    // cleared even when the call is then rejected.
    if (stop != NULL) {
        _TevoWriteStopFlag(stop, 0);
    }
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // An adapter without EtherType queue filters cannot steer the BCN frames.
    const HWA_STATUS probe = HwaSetEtherTypeQueueFilter(node->AdapterHandle, 0, 0, 0, 0);
    // Only HWA_NOT_IMPLEMENTED ends the test here; any other answer to the probe shows that the
    // call exists and lets the run go on.
    if (probe == HWA_NOT_IMPLEMENTED) {
        return probe;
    }
    if (node->FunctionTable.TestBcnRxFilters == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    (void)HwaResetAdapter(node->AdapterHandle);

    // The range is half open. A kind of 0 or the short kind gives 4 to 5, which is arrangement 4
    // alone; the full kind gives 0 to 8. Any other kind leaves it empty, and no arrangement is
    // tested.
    u32 first = 0;
    u32 end = 0;
    if (kind == 0 || kind == TEVO_BCN_RX_FILTERS_SHORT) {
        first = kShortCycle;
        end = kShortCycle + 1;
    } else if (kind == TEVO_BCN_RX_FILTERS_FULL) {
        first = 0;
        end = kFullCycles;
    }
    HWA_STATUS result = HWA_SUCCESS;
    for (u32 cycle = first; cycle < end; cycle++) {
        node->TestState = TEVO_TEST_PHASE_RUNNING;
        (void)TevoClearAdapterStatistics(node);
        (void)_TevoStartAdapterForTest(node, &params, linkSettings, TRUE);
        HWA_LINK_SETTINGS current;
        bool changed = false;
        u32 savedMode = 0;
        // Without settings from the caller, the link just started is read back and only its
        // loopback mode is changed, so speed and the rest stay as they are. With the caller's
        // settings the link is left as the start set it up.
        if (linkSettings == NULL) {
            std::memset(&current, 0, sizeof(current));
            current.Size = HWA_LINK_SETTINGS_SIZE;
            (void)HwaGetLinkSettings(node->AdapterHandle, &current);
            savedMode = current.LoopbackMode;
            current.LoopbackMode = node->DefaultLoopbackMode;
            (void)HwaResetLink(node->AdapterHandle, &current, NULL);
            // The link has just been reset into loopback; the pause gives it time to settle before
            // the family's test sends frames.
            HwaDelayMilliseconds(kLoopbackSettleMs);
            changed = true;
        }
        result = node->FunctionTable.TestBcnRxFilters(node, &params, cycle, stop);
        node->TestState = TEVO_TEST_PHASE_IDLE;
        // Put back within the same cycle, because the next one reads the link's settings afresh
        // and could otherwise save the loopback mode as the original. The flag also keeps the
        // uninitialised settings from being used when the caller supplied its own.
        if (changed) {
            current.LoopbackMode = savedMode;
            (void)HwaResetLink(node->AdapterHandle, &current, NULL);
        }
    }
    (void)HwaStopAdapter(node->AdapterHandle);
    return result;
}
