// The 10/100 family's diagnostics binding and its loopback, register and interrupt tests (mirdo_d.h).
#include "mirdo_d.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "../mirdo_i.h"
#include "../mirdo_mactypes.h"
#include "tevodiag_basic.h"
#include "tevodiag_cable.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_loops.h"
#include "tevodiag_responder.h"

namespace {

constexpr u32 kForced10Full = HWA_LINK_10_FULL;
constexpr u32 kForced100Full = HWA_LINK_100_FULL;
// Stored in ForcedSpeedDuplex for PHY loopback, and for an external run started without link
// settings; runs at a chosen speed use the two values above instead.
constexpr u32 kForcedDefault = 0x8000;
constexpr u32 kAdvertiseAll10100 =
    HWA_LINK_10_HALF | HWA_LINK_10_FULL | HWA_LINK_100_HALF | HWA_LINK_100_FULL;

// The preconfigured loopback: 10000 frames of random sizes from 100 to 1510 bytes, going on after a
// missing one, at most 10 missing.
constexpr TEVO_LOOPBACK_PRESET kPreconfiguredLoopbackRow = {10000, 100, 1510, 10, TRUE, FALSE};

// EEPROM word whose bit 0 says the board carries a modem.
constexpr u32 kModemWord = 10;
constexpr u16 kModemPresent = 0x0001;
// Security capability byte (the general status byte): bit 3 engine present, bits 5:4 the level.
constexpr u32 kSecurityCapability = MIRDO_GENERAL_STATUS;
// The level is read as (byte >> 4) & 3, so a capability byte of 0x20 gives 2 and 0x30 gives 3.
constexpr u8 kSecurityLevelShift = 4;
constexpr u8 kSecurityLevelMask = 0x3;

// The SCB's interrupt-mask byte: bit 0 masks everything, bit 1 asks for a software interrupt.
constexpr u8 kMaskAll = 0x01;
constexpr u8 kSoftwareInterrupt = 0x02;
// Upper bound of both interrupt polls: 100 rounds of 20 us wait about 2 ms for the registration
// test, 100 rounds of 100 us about 10 ms for the propagation test. A pending interrupt ends either
// poll early.
constexpr u32 kInterruptPolls = 100;
constexpr u32 kInterruptPollUs = 20;
constexpr u32 kPropagationPollUs = 100;

// PORT commands of the self-test.
constexpr u32 kPortSelfTest = 0x1;
// Two 32-bit words: the signature the self-test stores, then its result.
constexpr u32 kSelfTestBlockBytes = 8;
// The block's address and the PORT command share one 32-bit write. Alignment to 16 keeps address
// bits 3:0 at zero, which leaves room for the command there.
constexpr u32 kSelfTestAlignment = 16;
constexpr u32 kSelfTestWaitMs = 20;
constexpr u32 kSelectiveResetWaitUs = 20;

// Turns a TEVO_STATUS code into the HWA_STATUS form the tests return; plain HWA codes are returned
// without it.
HWA_STATUS Status(HWA_STATUS code) {
    return _TevoMakeStatus(code);
}

// PHYs with these two ids are looped at the MAC instead. Both the default loopback mode and the
// preconfigured test depend on this check, so a new id added here changes both.
bool PhyCannotLoop(u32 phyId) {
    return phyId == TEVO_MIRDO_PHY_ID_MAC_LOOP_A || phyId == TEVO_MIRDO_PHY_ID_MAC_LOOP_B;
}

// Decides two things that have to agree: whether the cable slots are filled in, and whether the
// TDR test is offered in the supported list.
bool HasQefPhy(u32 mac) {
    return mac == HWA_MIRDO_MAC_PHY_B3 || mac == HWA_MIRDO_MAC_PHY_B2;
}
// Adapter between the fill's predicate signature and HasQefPhy. The MAC type comes from the
// context, which the binding fills in before it applies the rows.
BOOLEAN QefPhy(const TEVO_FILL_CONTEXT* context) {
    return HasQefPhy(context->Mac);
}

// The module's hardware record of the node's adapter; NULL for a node of another family, whose record
// must not be read as this one's.
HWA_MIRDO_STATISTICS* HardwareRecord(TEVO_ADAPTER_NODE* node) {
    // The family is recognised by its binding routine, so the cast below relies on that routine
    // being bound to nodes of this family alone.
    if (!_TevoIsFamilyNode(node, _TevoMirdoInitializeFunctionTable)) {
        return NULL;
    }
    return static_cast<HWA_MIRDO_STATISTICS*>(HwaGetAdapterHwStructure(node->AdapterHandle));
}

// Copies the result text into the caller's 80-character buffer.
void PutText(char* buffer, const char* format, u32 speed) {
    // The buffer's length is not passed in: a caller must supply at least
    // TEVO_MIRDO_RESULT_TEXT_BYTES, and longer text is cut to fit. NULL means no text is wanted.
    // The format must take exactly one int, the speed.
    if (buffer != NULL) {
        std::snprintf(buffer, TEVO_MIRDO_RESULT_TEXT_BYTES, format, static_cast<int>(speed));
    }
}

// Runs a loopback test with the caller's settings or the adapter's current ones in `mode`.
HWA_STATUS LoopbackInMode(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                          HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                          TEVO_STOP_FLAG stop, u32 mode) {
    // Shared body of the PHY and MAC loopback tests: start the adapter, set the mode, run
    // _TevoMirdoLoopback, then take the link out of loopback and stop the adapter. The node is
    // checked first because its handle is used at once.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaStartAdapter(node->AdapterHandle);
    HWA_LINK_SETTINGS local{};
    HWA_LINK_SETTINGS* settings = linkSettings;
    // Without settings from the caller, the adapter's current ones are read into a local copy.
    // Size is filled in before the query, and the local stays in scope until the closing link
    // reset has used it.
    if (settings == NULL) {
        local.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(node->AdapterHandle, &local);
        settings = &local;
    }
    // This writes into the caller's structure when one was given. After the call its LoopbackMode
    // is HWA_LOOPBACK_NONE, and in PHY mode its ForcedSpeedDuplex remains kForcedDefault, so a
    // caller that reuses it must set both again.
    settings->LoopbackMode = mode;
    if (mode == HWA_LOOPBACK_PHY) {
        settings->ForcedSpeedDuplex = kForcedDefault;
    }
    const HWA_STATUS result = _TevoMirdoLoopback(node, params, settings, payloadLength, payload, stop);
    // The restore runs whatever the test returned, since a failed run may also have left the link
    // looped. The test's own status is kept in `result`, so the outcome of the link reset or the
    // stop does not replace it.
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(node->AdapterHandle, settings, NULL);
    (void)HwaStopAdapter(node->AdapterHandle);
    return result;
}

// The running totals the counter and byte-count slots report, from the module's hardware record.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    // Reader behind kTotals. FALSE tells the shared total routines that this node has no record of
    // the family; `value` is then left untouched.
    const HWA_MIRDO_STATISTICS* record = HardwareRecord(node);
    if (record == NULL) {
        return FALSE;
    }
    // The total is used directly as the index, so the order here (good frames sent, bytes sent,
    // bytes received) must follow the values of TEVO_FAMILY_TOTAL. A new total needs its entry at
    // the matching position.
    const u64 totals[] = {record->Counters[MIRDO_DUMP_TX_GOOD], record->TransmittedBytes,
                          record->ReceivedBytes};
    *value = totals[total];
    return TRUE;
}

// Joins the shared total routines to this family: the byte-count and packet-count handlers below
// pass this table, and the numbers come back through ReadTotal.
constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, 0};

// The fill: the generic engines, then the family's own handlers (the plain transmit loops send the same
// packet), then the cable tests of the controllers with the qef PHY.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kFamilySlots = {
    .Loopback = _TevoLoopbackSlot<_TevoMirdoLoopback>,
    .TransmitAndReceiveSamePacket = _TevoTransmitAndReceive,
    .TransmitSamePacket = _TevoTransmit,
    .CountTransmittedPacket = _TevoMirdoCountReceivedPacket,
    .InitializeFamilyContext = _TevoMirdoInitializeFamilyContext,
    .GetDefaultLinkSettings = _TevoMirdoGetLinkState,
    .GetIeeeStatistics = _TevoMirdoGetIeeeStatistics,
    .ConfigureForFlags = _TevoMirdoConfigureForFlags,
    .TestPhyLoopback = _TevoMirdoTestPhyLoopback,
    .TestMacLoopback = _TevoMirdoTestMacLoopback,
    .TestAdapterRegisters = _TevoMirdoTestAdapterRegisters,
    .TestAdapterInterrupt = _TevoMirdoTestAdapterInterrupt,
    .TestEeprom = _TevoMirdoTestEeprom,
    .TestModem = _TevoMirdoTestModem,
    .IsAdapterFeaturePresent = _TevoMirdoIsIpSecurityLevelSupported,
    .PreconfiguredLoopbackTest = _TevoMirdoPreconfiguredLoopbackTest,
    .ExtendedLoopback = _TevoMirdoPreconfiguredLoopbackTest,
    .GetTransmittedByteCount = _TevoMirdoGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoMirdoGetReceivedByteCount,
    .GetSupportedTests = _TevoMirdoGetSupportedTests,
    .TestExternalLoopback = _TevoMirdoTestExternalLoopback,
};
// These slots are kept apart from the family's own because they apply to two MAC types; on the
// others the fill leaves the cable slots as the earlier rows set them.
constexpr TEVO_FUNCTION_TABLE kQefSlots = {
    .GetCableQuality = _TevoQefGetCableQuality,
    .TestTdr = _TevoQefTestTdr,
};

// Rows run from general to specific. The first two cover the whole family, while the last depends
// on the MAC type in the context. A handler for some controllers only belongs in its own row with
// its own predicate.
constexpr TEVO_FILL_ROW kFill[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Store = &kFamilySlots},
    {.Applies = QefPhy, .Store = &kQefSlots},
};
HWA_PARTIAL_TABLE_END

} // namespace

// ---- binding ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoMirdoInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    // The MAC type is read once here and handed to the row predicates, so the adapter handle must
    // already be valid when the node is bound.
    const TEVO_FILL_CONTEXT context = {node, static_cast<u32>(HwaGetMacType(node->AdapterHandle)), NULL};
    _TevoApplyFill(&node->FunctionTable, &context, TEVO_FILL_OF(kFill));
    return HWA_SUCCESS;
}

// Gives the node a zeroed context block of fixed size. When the allocation fails, FamilyContext
// becomes NULL and the call still reports success, so code using the context has to test the
// pointer.
HWA_STATUS _TevoMirdoInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    void* block = HwaAllocateMemory(TEVO_MIRDO_FAMILY_CONTEXT_BYTES, __FILE__, __LINE__);
    if (block != NULL) {
        std::memset(block, 0, TEVO_MIRDO_FAMILY_CONTEXT_BYTES);
    }
    node->FamilyContext = block;
    return HWA_SUCCESS;
}

// Chooses the node's default loopback mode, and does so only when the transmit and receive flag is
// among the init flags; otherwise the node keeps the mode it had.
HWA_STATUS _TevoMirdoConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    if ((initFlags & HWA_INIT_FLAG_TXRX) == 0) {
        return HWA_SUCCESS;
    }
    const u32 media = HwaGetMediaType(node->AdapterHandle);
    u32 phyId = 0;
    (void)HwaGetPhyId(node->AdapterHandle, &phyId);
    // The media type is decided first: any non-zero type takes the transceiver loopback, whatever
    // the PHY id. Only for media type 0 does the PHY id choose between MAC and PHY loopback.
    if (media != 0) {
        node->DefaultLoopbackMode = HWA_LOOPBACK_TRANSCEIVER;
    } else if (PhyCannotLoop(phyId)) {
        node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    } else {
        node->DefaultLoopbackMode = HWA_LOOPBACK_PHY;
    }
    return HWA_SUCCESS;
}

// `count` works both ways: on entry its value goes to the list together with `testIds`, on return
// it holds the list's count. It must therefore be set before the call.
HWA_STATUS _TevoMirdoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    if (node == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_TEST_LIST list(testIds, *count);
    for (u32 id :
         {TEVO_TEST_EEPROM, TEVO_TEST_REGISTER, TEVO_TEST_INTERRUPT, TEVO_TEST_NETWORK,
          TEVO_TEST_PHY_LOOPBACK, TEVO_TEST_MAC_LOOPBACK, TEVO_TEST_EXTENDED_LOOPBACK, TEVO_TEST_LINK}) {
        list.Add(id);
    }
    HWA_FLASH_INFO flash{};
    // The flash test is offered only when the flash information can be read and shows a mapped
    // window; a physical address of 0 counts as no flash.
    if (HwaGetFlashInfoStructure(node->AdapterHandle, &flash) == HWA_SUCCESS &&
        flash.WindowPhysicalAddress != 0) {
        list.Add(TEVO_TEST_FLASH);
    }
    // The modem test is listed without looking for a modem; on a board without one the test itself
    // answers TEVO_STATUS_NO_MODEM.
    list.Add(TEVO_TEST_MODEM);
    list.Add(TEVO_TEST_EXTERNAL_LOOPBACK);
    if (HasQefPhy(static_cast<u32>(HwaGetMacType(node->AdapterHandle)))) {
        list.Add(TEVO_TEST_TDR);
    }
    *count = list.Count();
    return HWA_SUCCESS;
}

HWA_STATUS _TevoMirdoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    // The shared routine fetches the total through ReadTotal, so the number comes from the
    // module's running record and no new statistics dump is requested here.
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoMirdoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

HWA_STATUS _TevoMirdoGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    (void)node;
    // The node is not consulted: the same fixed set of 10 and 100 Mbps modes, half and full
    // duplex, is reported for every adapter of the family.
    return _TevoGetFixedLinkState(settings, kAdvertiseAll10100);
}

HWA_STATUS _TevoMirdoCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    // `params` plays no part: the count is taken from the hardware totals through kTotals, not
    // from what the caller planned to send.
    return _TevoCountSentPackets(node, &kTotals);
}

HWA_STATUS _TevoMirdoGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The whole record is taken from the heap for the length of the call and released before the
    // return; three of its counters reach the caller.
    auto* record = static_cast<HWA_MIRDO_STATISTICS*>(
        HwaAllocateMemory(sizeof(HWA_MIRDO_STATISTICS), __FILE__, __LINE__));
    if (record == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Cleared so that a statistics call that stores nothing yields zero counters. The three fields
    // are copied whatever the status, so a caller must look at the returned status before using
    // them.
    std::memset(record, 0, sizeof(*record));
    const HWA_STATUS status = HwaGetAdapterStatistics(node->AdapterHandle, record, sizeof(*record));
    statistics->GoodPacketsReceived = record->Counters[MIRDO_DUMP_RX_GOOD];
    statistics->CrcErrors = record->Counters[MIRDO_DUMP_RX_CRC_ERRORS];
    statistics->MissedPackets = record->Counters[MIRDO_DUMP_RX_OVERRUNS];
    HwaFreeMemory(record, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _TevoMirdoTestEeprom(TEVO_ADAPTER_NODE* node) {
    u32 words = 0;
    (void)HwaGetEepromSize(node->AdapterHandle, &words);
    // The generic test gets the size less one: an EEPROM of 64 words passes 63.
    return _TevoGenericTestEeprom(node, static_cast<u16>(words - 1));
}

HWA_STATUS _TevoMirdoTestModem(TEVO_ADAPTER_NODE* node) {
    // Starting from 0 makes a read that stores nothing come out as "no modem".
    u16 word = 0;
    (void)HwaReadEeprom16(node->AdapterHandle, kModemWord, &word);
    if ((word & kModemPresent) != 0) {
        return HWA_SUCCESS;
    }
    return _TevoMakeStatus(TEVO_STATUS_NO_MODEM);
}

BOOLEAN _TevoMirdoIsIpSecurityLevelSupported(TEVO_ADAPTER_NODE* node, u32 level) {
    u8 capability = 0;
    (void)HwaReadMacRegister8(node->AdapterHandle, kSecurityCapability, &capability);
    // Level 1 needs the field to be exactly 2 and level 3 needs exactly 3. A byte of 0x20 thus
    // supports level 1 but not level 3, a byte of 0x30 the reverse, and any other level asked for
    // is refused.
    const u8 bits = (capability >> kSecurityLevelShift) & kSecurityLevelMask;
    if (level == 1) {
        return bits == 2;
    }
    if (level == 3) {
        return bits == 3;
    }
    return FALSE;
}

// ---- loopback tests --------------------------------------------------------------------------------------

HWA_STATUS _TevoMirdoLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop) {
    // Core of the loopback tests here. The link is reset into the wanted mode, the mode is
    // confirmed, both units are switched on, and frames run in lock step. It leaves the link in
    // loopback; LoopbackInMode and _TevoMirdoRunExternalLoopback bring it back to normal, and a
    // new caller has to do the same.
    if (node == NULL || linkSettings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)_HwaMirdoReadAdapterMacAddress(h, node->MacAddress);
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    (void)_HwaMirdoResetLink(h, linkSettings, &state);
    (void)TevoClearAdapterStatistics(node);
    // The mode the link reports after the reset is compared with the mode asked for. Without this,
    // frames could go out on a link that is not looped and the failure would look like lost
    // packets. The units are still untouched at this point, so the early return has nothing to
    // switch off.
    if (state.LoopbackMode != linkSettings->LoopbackMode) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                            "_TevoMirdoLoopback: Loopback Mode in LinkSettings and LinkState is different\n");
        return Status(TEVO_STATUS_LOOPBACK_FAILED);
    }
    (void)HwaSetTransmitUnit(h, TRUE);
    (void)HwaSetReceiveUnit(h, TRUE);
    const HWA_STATUS result = _TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress,
                                                                         payloadLength, payload, stop);
    // Frames still under way get 5 ms before both units are switched off.
    HwaDelayMilliseconds(5);
    (void)HwaSetTransmitUnit(h, FALSE);
    (void)HwaSetReceiveUnit(h, FALSE);
    // A lock-step run that ends without error but sent nothing, for instance because it was
    // stopped before its first frame, must not pass as a success.
    if (result == HWA_SUCCESS && _TevoCounterRead(&node->TestStatistics.PacketsSent) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS,
                            "_TevoMirdoLoopback: Zero packets sent\n");
        return Status(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return result;
}

HWA_STATUS _TevoMirdoTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop) {
    return LoopbackInMode(node, params, linkSettings, payloadLength, payload, stop, HWA_LOOPBACK_PHY);
}

HWA_STATUS _TevoMirdoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "_TevoMirdoTestMacLoopback - ENTRY\n");
    return LoopbackInMode(node, params, linkSettings, payloadLength, payload, stop, HWA_LOOPBACK_MAC);
}

// One handler for both the PreconfiguredLoopbackTest and ExtendedLoopback slots, so a change to
// the preset or to the PHY choice affects both tests.
HWA_STATUS _TevoMirdoPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "_TevoMirdoPreconfiguredLoopbackTest\n");
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopbackRow(&params, &kPreconfiguredLoopbackRow);
    u32 phyId = 0;
    (void)HwaGetPhyId(node->AdapterHandle, &phyId);
    // A PHY that cannot loop overrides the caller's wish, and the MAC loopback below runs instead
    // of a test bound to fail.
    if (PhyCannotLoop(phyId)) {
        usePhy = 0;
    }
    // Only the low byte of `usePhy` counts: 0x101 selects the PHY loopback, while 0 and 2 select
    // the MAC loopback. Passing NULL settings asks for the adapter's current ones.
    if ((usePhy & 0xFF) == 1) {
        return TevoTestPhyLoopback(node, &params, NULL, 0, NULL, stop);
    }
    return TevoTestMacLoopback(node, &params, NULL, 0, NULL, stop);
}

HWA_STATUS _TevoMirdoTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* counts, char* buffer,
                                          TEVO_STOP_FLAG stop) {
    const HWA_STATUS failed = Status(TEVO_STATUS_LOOPBACK_FAILED);
    if (counts == NULL) {
        return failed;
    }
    TEVO_MIRDO_EXTERNAL_COUNTS c{};
    // Copied out of the untyped pointer, so nothing is assumed about the caller's alignment. A
    // speed whose count is 0 is skipped, and both being 0 is refused.
    std::memcpy(&c, counts, sizeof(c));
    if (c.PacketsAt10 == 0 && c.PacketsAt100 == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY,
                            "Incorrect number of packets set for all supported speeds");
        return HWA_PARAMETER_INVALID;
    }
    // Emptied first because only a cancelled or failed run writes text: an empty string after the
    // call means there was nothing to report.
    if (buffer != NULL) {
        buffer[0] = '\0';
    }
    // 10 Mbps goes first, and its failure ends the test before 100 Mbps is tried. The buffer then
    // keeps the message of the speed that failed.
    if (c.PacketsAt10 != 0) {
        const HWA_STATUS status = _TevoMirdoPerformExternalLoopback(node, 10, c.PacketsAt10, buffer, stop);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (c.PacketsAt100 != 0) {
        status = _TevoMirdoPerformExternalLoopback(node, 100, c.PacketsAt100, buffer, stop);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS, "Extlb returns %08x\n", status);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "ExternalLoopback test - successful.\n");
    }
    return status;
}

HWA_STATUS _TevoMirdoPerformExternalLoopback(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* buffer,
                                             TEVO_STOP_FLAG stop) {
    HWA_STATUS status = HWA_PARAMETER_INVALID; // a run that never reaches the loopback is a failure
    HWA_STATUS resetStatus = HWA_PARAMETER_INVALID;
    // Each attempt resets the adapter, waits for link and runs the loopback at the forced speed. A
    // failed reset leaves `status` as it was and moves on to the next attempt.
    for (u32 attempt = 0; attempt < TEVO_MIRDO_EXTERNAL_ATTEMPTS; ++attempt) {
        if (stop == NULL || node == NULL || _TevoStopRequested(stop)) {
            status = Status(TEVO_STATUS_ADAPTER_NOT_READY);
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                                "_TevoMirdoPerformExternalLoopback: HwaResetAdapter Failed %x\n",
                                resetStatus);
        } else {
            // Parameters and settings are built anew in each attempt, because the run below
            // changes the settings it is given (loopback mode and auto-negotiation) and a retry
            // must not inherit that.
            TEVO_TXRX_PARAMETERS params{};
            params.PacketsToSend = count;
            params.PacketsToReceive = count;
            params.PacketSize = 1008;
            params.ClearStatsCounts = TRUE;
            params.VerifyReceiveData = TRUE;
            params.PacketFormat = TEVO_FORMAT_DIAGNOSTIC_INCREMENTING;
            resetStatus = HwaResetAdapter(node->AdapterHandle);
            if (resetStatus == HWA_SUCCESS) {
                // No link means no retry: the loop ends with the status it already has, which on
                // the first attempt is still HWA_PARAMETER_INVALID and so counts as a failure.
                if (!_TevoPollForLink(node, stop, 0, FALSE)) {
                    break;
                }
                HWA_LINK_SETTINGS settings{};
                settings.Size = HWA_LINK_SETTINGS_SIZE;
                settings.LoopbackMode = HWA_LOOPBACK_EXTERNAL;
                settings.ForcedSpeedDuplex = speed == 10 ? kForced10Full : kForced100Full;
                status = _TevoMirdoRunExternalLoopback(node, &params, &settings, 0, NULL, stop);
            }
        }
        // Success needs no further attempt, and a missing link would not be cured by one. Other
        // failures are retried until TEVO_MIRDO_EXTERNAL_ATTEMPTS is used up.
        if (status == HWA_SUCCESS || status == HWA_ADAPTER_NO_LINK) {
            break;
        }
    }
    // A stop request outranks the result, so even a run that had just succeeded is reported as
    // terminated by the operator.
    if (_TevoStopRequested(stop)) {
        status = Status(TEVO_STATUS_OPERATOR_TERMINATION);
        PutText(buffer, "External Loopback Test cancelled by user during %dMbps test.\n", speed);
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "ExternalLoopback @ %dMbps cancelled by user.\n",
                            static_cast<int>(speed));
    } else if (status != HWA_SUCCESS) {
        PutText(buffer, "External Loopback Test failed loopback at %dMbps.\n", speed);
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS,
                            "ExternalLoopback - %dMbps loopback failed. %08X\n", static_cast<int>(speed),
                            status);
    }
    return status;
}

HWA_STATUS _TevoMirdoRunExternalLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)TevoClearAdapterStatistics(node);
    (void)HwaStartAdapter(h);
    (void)_TevoCheckForValidLinkState(node);
    HWA_LINK_SETTINGS local{};
    HWA_LINK_SETTINGS* settings = linkSettings;
    if (settings == NULL) {
        local.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(h, &local);
        local.LoopbackMode = HWA_LOOPBACK_EXTERNAL;
        local.ForcedSpeedDuplex = kForcedDefault;
        settings = &local;
    }
    // The speed is forced during the run, so auto-negotiation is off until the loopback is over.
    // The lines after the test turn it on again and clear the loopback mode before the link reset,
    // which returns the link to normal use; these writes also reach a caller's structure.
    settings->Flag = 1;
    settings->AutoNegEnabled = 0;
    const HWA_STATUS result = _TevoMirdoLoopback(node, params, settings, payloadLength, payload, stop);
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    settings->AutoNegEnabled = 1;
    (void)HwaResetLink(h, settings, NULL);
    return result;
}

// ---- register and interrupt tests ----------------------------------------------------------------------

HWA_STATUS _TevoMirdoTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingValue, TEVO_STOP_FLAG stop) {
    (void)failingValue;
    (void)stop;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)TevoClearAdapterStatistics(node);
    (void)HwaMirdoStopAdapter(h);
    u8* host = static_cast<u8*>(HwaAllocateMemory(kSelfTestBlockBytes, __FILE__, __LINE__));
    u64 physical = 0;
    // The host buffer comes first and the DMA block is requested only when it was obtained. The
    // one check below therefore covers both failures, and only the host buffer can need freeing
    // there.
    void* block = host != NULL ? HwaAllocateDeviceDmaMemory(h, kSelfTestBlockBytes, kSelfTestAlignment,
                                                            &physical, __FILE__, __LINE__)
                               : NULL;
    if (block == NULL) {
        if (host != NULL) {
            HwaFreeMemory(host, __FILE__, __LINE__);
        }
        return HWA_PARAMETER_INVALID;
    }
    const u8 revision = node->PciDevice.RevisionId;
    // The failure status is the starting value, so the test passes only through one of the two
    // branches that set success.
    HWA_STATUS result = Status(TEVO_STATUS_REGISTER_TEST_FAILED);
    for (u32 attempt = 0; attempt < TEVO_MIRDO_SELF_TEST_ATTEMPTS; ++attempt) {
        (void)HwaWriteMacRegister32(h, MIRDO_PORT, MIRDO_PORT_SELECTIVE_RESET);
        HwaDelayMicroseconds(kSelectiveResetWaitUs);
        (void)_HwaMirdoSetInterrupts(h, FALSE);
        // Revisions below the minimum do not run the self-test: they pass after the selective
        // reset alone, so success on them says nothing about the registers.
        if (revision < TEVO_MIRDO_SELF_TEST_MIN_REVISION) {
            result = HWA_SUCCESS;
            break;
        }
        // The seed is the opposite of a pass: signature 0 and a non-zero result. If the device
        // writes nothing, the block still reads as a failure.
        const u32 seed[2] = {0x00000000u, 0xFFFFFFFFu};
        (void)HwaUtoKMemcpy(block, seed, sizeof(seed));
        (void)HwaWriteMacRegister32(h, MIRDO_PORT, static_cast<u32>(physical) | kPortSelfTest);
        // The device stores its answer on its own, and no completion is polled, so the block must
        // not be read before this fixed wait is over. Interrupts are then switched off again.
        HwaDelayMilliseconds(kSelfTestWaitMs);
        (void)_HwaMirdoSetInterrupts(h, FALSE);
        u32 words[2] = {0, 0};
        (void)HwaKtoUMemcpy(words, block, sizeof(words));
        std::memcpy(host, words, sizeof(words));
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                            "_TevoMirdoTestAdapterRegisters: The RomSignature is 0x%X and Result is 0x%X\n",
                            words[0], words[1]);
        // A pass needs both words changed from the seed: a non-zero signature shows that the
        // device wrote the block, and a zero result that it found no error. Signature 0x1234 with
        // result 0x4 would fail and lead to an adapter reset and another attempt.
        if (words[0] != 0 && words[1] == 0) {
            result = HWA_SUCCESS;
            break;
        }
        result = Status(TEVO_STATUS_REGISTER_TEST_FAILED);
        (void)HwaResetAdapter(h);
    }
    HwaFreeDeviceDmaMemory(h, block, __FILE__, __LINE__);
    HwaFreeMemory(host, __FILE__, __LINE__);
    (void)HwaResetAdapter(h);
    (void)HwaStopAdapter(h);
    return result;
}

HWA_STATUS _TevoMirdoTestAdapterInterrupt(TEVO_ADAPTER_NODE* node) {
    const HWA_STATUS failed = Status(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)TevoClearAdapterStatistics(node);
    (void)HwaMirdoStartAdapter(node->AdapterHandle);
    // The adapter has to be running before the interrupt is requested; the answer is held so that
    // the adapter can be stopped before returning.
    const HWA_STATUS result = _TevoMirdoIsInterruptRegistered(node) ? HWA_SUCCESS : failed;
    (void)HwaStopAdapter(node->AdapterHandle);
    return result;
}

// Checks that the chip raises an interrupt without letting it reach the system. The mask-all bit
// is set along with the software request, so a saved mask of 0x00 is written as 0x03, and the
// pending state is polled. Old causes are acknowledged with 0xFF beforehand, otherwise one of them
// could pass for the requested interrupt.
BOOLEAN _TevoMirdoIsInterruptRegistered(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaSetInterrupts(h, FALSE);
    u8 mask = 0;
    (void)HwaReadMacRegister8(h, MIRDO_SCB_INTERRUPT_MASK, &mask);
    (void)HwaWriteMacRegister8(h, MIRDO_SCB_STATACK, 0xFF);
    (void)HwaWriteMacRegister8(h, MIRDO_SCB_INTERRUPT_MASK,
                               static_cast<u8>(mask | kMaskAll | kSoftwareInterrupt));
    BOOLEAN seen = FALSE;
    for (u32 i = 0; i < kInterruptPolls && !seen; ++i) {
        HwaDelayMicroseconds(kInterruptPollUs);
        seen = _HwaMirdoIsInterruptPending(h);
    }
    if (seen) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Interrupt has been registered by the adapter\n");
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS,
                            "Interrupt has not been registered by the adapter\n");
    }
    (void)HwaWriteMacRegister8(h, MIRDO_SCB_INTERRUPT_MASK, mask);
    (void)HwaSetInterrupts(h, FALSE);
    return seen;
}

// Counterpart of _TevoMirdoIsInterruptRegistered with the mask-all bit cleared, so the interrupt
// can leave the chip: a saved mask of 0x01 is written as 0x02. Interrupt handling must therefore
// be set up first, and once that has succeeded it is taken down again at the end, after the saved
// mask is back and interrupts are off.
BOOLEAN _TevoMirdoTestInterruptPropagation(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    if (HwaInitializeInterrupts(h) != HWA_SUCCESS) {
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Beginning Interrupt Propogation Test\n");
    (void)HwaSetInterrupts(h, FALSE);
    u8 mask = 0;
    (void)HwaReadMacRegister8(h, MIRDO_SCB_INTERRUPT_MASK, &mask);
    (void)HwaWriteMacRegister8(h, MIRDO_SCB_STATACK, 0xFF);
    (void)HwaWriteMacRegister8(h, MIRDO_SCB_INTERRUPT_MASK,
                               static_cast<u8>((mask | kSoftwareInterrupt) & ~kMaskAll));
    BOOLEAN seen = FALSE;
    for (u32 i = 0; i < kInterruptPolls && !seen; ++i) {
        HwaDelayMicroseconds(kPropagationPollUs);
        seen = _HwaMirdoIsInterruptPending(h);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, seen ? "Interrupt has been propagated to the system\n"
                                                    : "Interrupt has not been propagated to the system\n");
    (void)HwaWriteMacRegister8(h, MIRDO_SCB_INTERRUPT_MASK, mask);
    (void)HwaSetInterrupts(h, FALSE);
    (void)HwaUninitializeInterrupts(h);
    return seen;
}
