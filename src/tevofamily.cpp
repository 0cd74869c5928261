// Binding the family diagnostics to a diagnostics adapter node.
#include "tevofamily.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module0/module0.h"
#include "module1/module1.h"
#include "module2/module2.h"
#include "module3/module3.h"
#include "module4/module4.h"
#include "module5/module5.h"
#include "module6/module6.h"
#include "module7/module7.h"
#include "module9/module9.h"
#include "tevodiag_basic.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_responder.h"
#include "tevodiag_ring.h"

namespace {

// The stub of a module with a family fill.
HWA_STATUS BindFamily(BOOLEAN (*isDeviceSupported)(HWA_DEVICE_LOCATION*), u32 module,
                      HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    // The device test runs before anything touches the node, so a location of another module
    // leaves the node as it was and the caller can go on to the next stub.
    if (!isDeviceSupported(location)) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    // The entry is read at call time from a table that is not const, so a changed entry takes
    // effect at the next binding.
    const TEVO_FAMILY_FILL fill = _TevoFamilyFills[module];
    return fill != NULL ? fill(node) : 0;
}

} // namespace

// The families whose diagnostics are part of this build: the gigabit, 10/100, first 10-gigabit,
// 10-gigabit, iWARP, 40-gigabit, switch-host and 100-gigabit families'.
TEVO_FAMILY_FILL _TevoFamilyFills[HWA_MODULE_COUNT] = {
    _TevoKeltoInitializeFunctionTable,  _TevoMirdoInitializeFunctionTable, _TevoSorvaInitializeFunctionTable,
    _TevoTundroInitializeFunctionTable, _TevoBexelInitializeFunctionTable, _TevoQuilloInitializeFunctionTable,
    _TevoZandorInitializeFunctionTable, _TevoLorvoInitializeFunctionTable,
};

// The number passed here and in the stubs below is the index into _TevoFamilyFills. It must name
// the same module as the device test beside it, or an accepted device would get another family's
// handlers.
HWA_STATUS _TevoModule0BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule0IsDeviceSupported, 0, location, node);
}

HWA_STATUS _TevoModule1BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule1IsDeviceSupported, 1, location, node);
}

HWA_STATUS _TevoModule2BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule2IsDeviceSupported, 2, location, node);
}

HWA_STATUS _TevoModule3BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule3IsDeviceSupported, 3, location, node);
}

HWA_STATUS _TevoModule4BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule4IsDeviceSupported, 4, location, node);
}

HWA_STATUS _TevoModule5BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule5IsDeviceSupported, 5, location, node);
}

HWA_STATUS _TevoModule6BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule6IsDeviceSupported, 6, location, node);
}

HWA_STATUS _TevoModule7BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule7IsDeviceSupported, 7, location, node);
}

// The programmable adapter has no diagnostics of its own: its devices bind with an empty table.
HWA_STATUS _TevoModule9BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* /*node*/) {
    // No fill is looked up here, so a supported device returns 0 with the node untouched.
    return _HwaModule9IsDeviceSupported(location) ? 0 : HWA_WRONG_MODULE_FOR_DEVICE;
}

// Position equals module number only up to 7: index 8 holds module 9's stub. Walk this list rather
// than indexing it by module.
const TEVO_BINDING_STUB _TevoBindingStubs[TEVO_BINDING_STUB_COUNT] = {
    _TevoModule0BindFunctionTable, _TevoModule1BindFunctionTable, _TevoModule2BindFunctionTable,
    _TevoModule3BindFunctionTable, _TevoModule4BindFunctionTable, _TevoModule5BindFunctionTable,
    _TevoModule6BindFunctionTable, _TevoModule7BindFunctionTable, _TevoModule9BindFunctionTable,
};

// The node must not be NULL and should hold no block that is still needed, because its pointer is
// overwritten. Storing the result before testing it is what leaves FamilyContext NULL after a
// failed allocation.
HWA_STATUS _TevoAllocateFamilyContext(TEVO_ADAPTER_NODE* node, u32 bytes) {
    void* block = HwaAllocateMemory(bytes, __FILE__, __LINE__);
    node->FamilyContext = block;
    if (block == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(block, 0, bytes);
    return HWA_SUCCESS;
}

// ---- the fill rows -------------------------------------------------------------------------------------

namespace {

// The table as what it is in memory: one code address per slot.
using FunctionSlot = void (*)(void);
// Slot numbers come from member offsets divided by the pointer size, and the loops below run to
// TEVO_FUNCTION_TABLE_SLOTS. A member of another size, or a slot added without raising that count,
// stops the build here instead of shifting or skipping slots.
static_assert(sizeof(TEVO_FUNCTION_TABLE) == TEVO_FUNCTION_TABLE_SLOTS * sizeof(FunctionSlot),
              "every slot is one code address");

// Copies the bytes at slot times pointer size, so with 8-byte pointers slot 3 starts at byte 24.
// The members have differing function types, and memcpy avoids reading one through a pointer of
// another type. The slot number is not checked: callers keep it below TEVO_FUNCTION_TABLE_SLOTS.
FunctionSlot SlotOf(const TEVO_FUNCTION_TABLE* table, u32 slot) {
    FunctionSlot value;
    std::memcpy(&value, reinterpret_cast<const u8*>(table) + slot * sizeof(FunctionSlot), sizeof(value));
    return value;
}

// The address goes back bit for bit, so a handler is later called through its named member with
// its own type. The same bound on the slot number holds as for SlotOf.
void SetSlot(TEVO_FUNCTION_TABLE* table, u32 slot, FunctionSlot value) {
    std::memcpy(reinterpret_cast<u8*>(table) + slot * sizeof(FunctionSlot), &value, sizeof(value));
}

} // namespace

BOOLEAN _TevoFillAlways(const TEVO_FILL_CONTEXT* /*context*/) {
    return TRUE;
}

// An empty slot in the record means "leave alone", so a record can replace a handler but never
// remove one. Removal takes _TevoClearFunctionGroup.
void _TevoApplyFunctionRecord(TEVO_FUNCTION_TABLE* table, const TEVO_FUNCTION_TABLE* record) {
    if (table == NULL || record == NULL) {
        return;
    }
    for (u32 slot = 0; slot < TEVO_FUNCTION_TABLE_SLOTS; slot++) {
        const FunctionSlot value = SlotOf(record, slot);
        if (value != NULL) {
            SetSlot(table, slot, value);
        }
    }
}

void _TevoClearFunctionGroup(TEVO_FUNCTION_TABLE* table, const TEVO_FUNCTION_GROUP* group) {
    if (table == NULL || group == NULL || group->Slots == NULL) {
        return;
    }
    for (u32 i = 0; i < group->Count; i++) {
        // This bound keeps SetSlot inside the table. A slot number listed twice is merely emptied
        // twice.
        if (group->Slots[i] < TEVO_FUNCTION_TABLE_SLOTS) {
            SetSlot(table, group->Slots[i], NULL);
        }
    }
}

// Each row needs a condition, since Applies is called without a NULL test; rows that always run
// use _TevoFillAlways. A Count of 0 leaves the table unchanged.
void _TevoApplyFill(TEVO_FUNCTION_TABLE* table, const TEVO_FILL_CONTEXT* context, TEVO_FILL fill) {
    for (u32 i = 0; i < fill.Count; i++) {
        const TEVO_FILL_ROW& row = fill.Rows[i];
        if (!row.Applies(context)) {
            continue;
        }
        // Clearing comes first so that a slot named in both parts ends up with the new handler.
        // With slots 2 and 5 cleared and 5 stored, 2 ends empty and 5 holds the row's handler; the
        // reverse order would empty both.
        _TevoClearFunctionGroup(table, row.Clear);
        _TevoApplyFunctionRecord(table, row.Store);
    }
}

// C++ requires designators in declaration order, so a new entry goes where TEVO_FUNCTION_TABLE
// declares its slot.
HWA_PARTIAL_TABLE_BEGIN
const TEVO_FUNCTION_TABLE _TevoGenericEngineSlots = {
    .TransmitAndReceiveSamePacket = _TevoGenericTransmitAndReceiveSamePacket,
    .TransmitSamePacket = _TevoGenericTransmitSamePacket,
    .TestLink = _TevoGenericTestLink,
    .TestTransmit = _TevoGenericTestTransmit,
    .TestReceive = _TevoGenericTestReceive,
    .TestFixedCountTransmit = _TevoGenericTestFixedCountTransmit,
    .TestFixedCountReceive = _TevoGenericTestFixedCountReceive,
    .TestTransmitAndReceive = _TevoGenericTestTransmitAndReceive,
    .TestSender = _TevoGenericTestSender,
    .TestResponder = _TevoGenericTestResponder,
    .TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep,
    .TestVariableSizeTransmitAndReceive = _TevoGenericTestVariableSizeTransmitAndReceive,
    .UpdateThroughput = _TevoGenericUpdateThroughput,
};
HWA_PARTIAL_TABLE_END

// ---- handlers the families' bindings share -------------------------------------------------------------

BOOLEAN _TevoIsFamilyNode(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_FILL fill) {
    // The handle is validated before HwaGetMacType uses it.
    if (node == NULL || !_HwaIsAdapterHandleValid(node->AdapterHandle, __FILE__, __LINE__)) {
        return FALSE;
    }
    const u32 module = HWA_MAC_TYPE_MODULE(HwaGetMacType(node->AdapterHandle));
    // The module number is bounded before it indexes the table. The family is recognised by the
    // address of its fill, so pass a real one: NULL would match a module whose entry is NULL.
    return module < HWA_MODULE_COUNT && _TevoFamilyFills[module] == fill ? TRUE : FALSE;
}

// The result can also be NULL for a matching node whose FamilyRecord is not set, so callers test
// the pointer itself.
void* _TevoFamilyRecordOf(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_FILL fill) {
    if (!_TevoIsFamilyNode(node, fill)) {
        return NULL;
    }
    return _HwaHandleToAdapterStructure(node->AdapterHandle)->FamilyRecord;
}

HWA_STATUS _TevoLoopbackInDefaultKind(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      u16 payloadLength, void* payload, TEVO_STOP_FLAG stop,
                                      TEVO_LOOPBACK_TEST engine) {
    // Only the node is checked here; the other arguments reach the engine as given, and its status
    // is returned unchanged.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(node->AdapterHandle, &settings);
    // Set after the read above, which would otherwise overwrite it. The read's status is ignored,
    // so the engine runs even when the current settings could not be had. The record lives on this
    // stack frame, so it is valid only until the engine returns.
    settings.LoopbackMode = node->DefaultLoopbackMode;
    return engine(node, params, &settings, payloadLength, payload, stop);
}

// Fields not assigned here keep the caller's values, unlike in _TevoAutoNegLinkDefaults, which
// zeroes the whole record first.
HWA_STATUS _TevoGetFixedLinkState(HWA_LINK_SETTINGS* settings, u32 speeds) {
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    settings->AutoNegEnabled = TRUE;
    settings->AutoNegAdvertisedSpeedDuplex = speeds;
    settings->AutoNegAdvertisedFlowControl = 1;
    settings->ForcedSpeedDuplex = 0;
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoCountSentPackets(TEVO_ADAPTER_NODE* node, const TEVO_FAMILY_TOTALS* totals) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaUpdateTotalPacketCounts(node->AdapterHandle, TRUE, FALSE);
    // The update above must come first, or Read would deliver an older total. The update's own
    // status is ignored.
    u64 sent = 0;
    if (!totals->Read(node, TEVO_TOTAL_PACKETS_SENT, &sent)) {
        return HWA_PARAMETER_INVALID;
    }
    // The count is overwritten with the running total, not added to, so calling this twice does
    // not count packets twice.
    _TevoCounterWrite(&node->TestStatistics.PacketsSent, sent);
    return HWA_SUCCESS;
}

HWA_STATUS _TevoAutoNegLinkDefaults(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings, u32 fallbackSpeeds,
                                    const char* message) {
    if (node == NULL || settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegEnabled = TRUE;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    settings->Flag = TRUE;
    u32 speeds = 0;
    // A failed capability read is not an error for the caller: the function still returns success.
    // The fallback replaces whatever the failed call left in speeds.
    if (HwaGetLinkCapabilities(node->AdapterHandle, &speeds) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "%s", message);
        speeds = fallbackSpeeds;
    }
    settings->AutoNegAdvertisedSpeedDuplex = speeds;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoGetByteTotal(TEVO_ADAPTER_NODE* node, u64* bytes, TEVO_FAMILY_TOTAL total,
                             const TEVO_FAMILY_TOTALS* totals) {
    if (node == NULL || bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *bytes = 0;
    // With a size of 0 this block is skipped and the total is read straight from the family's
    // record.
    if (totals->StatisticsBytes != 0) {
        // Reading the statistics is what moves the totals on; the record read is not needed.
        void* record = HwaAllocateMemory(totals->StatisticsBytes, __FILE__, __LINE__);
        if (record == NULL) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        const HWA_STATUS status =
            HwaGetAdapterStatistics(node->AdapterHandle, record, totals->StatisticsBytes);
        // Freed before the status is tested, so the failure return does not leak the record.
        HwaFreeMemory(record, __FILE__, __LINE__);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // Read writes to a local, so *bytes stays 0 when it fails, whatever it stored.
    u64 value = 0;
    if (!totals->Read(node, total, &value)) {
        return HWA_PARAMETER_INVALID;
    }
    *bytes = value;
    return HWA_SUCCESS;
}
