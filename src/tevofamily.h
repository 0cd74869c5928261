// Binding the family diagnostics to a diagnostics adapter node, and what the families' bindings share.
//
// Each family module that has diagnostics has one binding stub. A stub asks its module's device test
// whether the module drives the device at the location; when it does, the family's fill puts the
// family's operations into the node's function table. Module 8 has no stub; module 9's stub accepts its
// devices and leaves the table empty.
//
// A fill is a list of rows run in order, as the device layer fills an adapter's operation table: each row
// whose condition holds empties the slots it names and stores the slots of its partial record, so that a
// later row replaces what an earlier one stored. Every fill starts with the generic engines' row
// (_TevoGenericEngineSlots), then stores the family's own handlers over it.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "hwadevice.h"
#include "hwamodule.h"
#include "hwatypes.h"
#include "tevoapi.h"

// A family's fill of the diagnostics function table; 0 on success.
typedef HWA_STATUS (*TEVO_FAMILY_FILL)(TEVO_ADAPTER_NODE* node);

// A family's context block of `bytes`, zeroed, into the node: 0, or 0xC86A2013 when it cannot be
// allocated (the node is then left without a block, so it does not pass for initialised).
HWA_STATUS _TevoAllocateFamilyContext(TEVO_ADAPTER_NODE* node, u32 bytes);

// The families' fills, each provided by its family's diagnostics.
HWA_STATUS _TevoKeltoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoMirdoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoSorvaInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoTundroInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoBexelInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoQuilloInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoZandorInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoLorvoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);

// The fill each module's stub calls, by module index. An entry stays NULL while its family's
// diagnostics are not part of the build: the stub then accepts the family's devices and binds nothing,
// as module 9's does. Entries 8 and 9 are never called.
extern TEVO_FAMILY_FILL _TevoFamilyFills[HWA_MODULE_COUNT];

// The binding stubs, in the order _TevoBindFunctionTable tries them. Each returns the fill's result
// when its module accepts the location, else 0xC86A201F.
HWA_STATUS _TevoModule0BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule1BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule2BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule3BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule4BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule5BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule6BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule7BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule9BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);

typedef HWA_STATUS (*TEVO_BINDING_STUB)(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
#define TEVO_BINDING_STUB_COUNT 9u
extern const TEVO_BINDING_STUB _TevoBindingStubs[TEVO_BINDING_STUB_COUNT];

// ---- the fill rows -------------------------------------------------------------------------------------
//
// A partial record is a TEVO_FUNCTION_TABLE written with designated initialisers between
// HWA_PARTIAL_TABLE_BEGIN and HWA_PARTIAL_TABLE_END: the slots it names, every other slot empty. A group of
// slots is a list of slot numbers, TEVO_FUNCTION_SLOT(name).

// The number of a slot of the diagnostics function table.
#define TEVO_FUNCTION_SLOT(name) static_cast<u16>(offsetof(TEVO_FUNCTION_TABLE, name) / sizeof(void*))

// A named group of slots.
struct TEVO_FUNCTION_GROUP {
    const u16* Slots;
    u32 Count;
};
// A group from an array of slot numbers.
// clang-format off
#define TEVO_FUNCTION_GROUP_OF(slots) TEVO_FUNCTION_GROUP{(slots), sizeof(slots) / sizeof((slots)[0])}
// clang-format on

// What a fill's conditions decide by: the node, its adapter's library MAC type (0 where no condition
// compares it), and what the family worked out once before its rows run (a record of its own, or NULL).
struct TEVO_FILL_CONTEXT {
    TEVO_ADAPTER_NODE* Node;
    u32 Mac;
    const void* Family;
};
typedef BOOLEAN (*TEVO_FILL_CONDITION)(const TEVO_FILL_CONTEXT* context);

// One row: when Applies holds, the slots Clear names are emptied, then the non-empty slots of Store are
// stored. Clear and Store may be NULL.
struct TEVO_FILL_ROW {
    TEVO_FILL_CONDITION Applies;
    const TEVO_FUNCTION_GROUP* Clear;
    const TEVO_FUNCTION_TABLE* Store;
};

// A list of rows, run in order (a family's test area may keep one of its own).
struct TEVO_FILL {
    const TEVO_FILL_ROW* Rows;
    u32 Count;
};
// The fill of an array of rows.
// clang-format off
#define TEVO_FILL_OF(rows) TEVO_FILL{(rows), sizeof(rows) / sizeof((rows)[0])}
// clang-format on

// The condition of the rows that always apply.
BOOLEAN _TevoFillAlways(const TEVO_FILL_CONTEXT* context);
// Conditions most fills have: the adapter is one of `macs` (library MAC types); the node was opened with
// all of `flags` (HWA_INIT_FLAG_*).
template <u32... macs> BOOLEAN _TevoFillMacIs(const TEVO_FILL_CONTEXT* context) {
    return ((context->Mac == macs) || ...);
}
template <u32 flags> BOOLEAN _TevoFillOpenedWith(const TEVO_FILL_CONTEXT* context) {
    return (context->Node->InitFlags & flags) == flags;
}

// Stores every non-empty slot of `record` into `table`; the other slots keep what they hold. Nothing
// happens when either is NULL.
void _TevoApplyFunctionRecord(TEVO_FUNCTION_TABLE* table, const TEVO_FUNCTION_TABLE* record);
// Empties the slots `group` names (numbers from TEVO_FUNCTION_TABLE_SLOTS up name nothing). Nothing
// happens when either is NULL.
void _TevoClearFunctionGroup(TEVO_FUNCTION_TABLE* table, const TEVO_FUNCTION_GROUP* group);
// Runs the rows of `fill` in order on `table`: a later row wins.
void _TevoApplyFill(TEVO_FUNCTION_TABLE* table, const TEVO_FILL_CONTEXT* context, TEVO_FILL fill);

// The generic engines' slots that every family's fill starts from: the sender and responder, the transmit,
// receive, fixed-count, lock-step and variable-size tests, the link test, the same-packet transmits and
// the throughput update. A family's own row stores its handlers over them, or empties the ones it does
// not offer.
extern const TEVO_FUNCTION_TABLE _TevoGenericEngineSlots;
// Its row, the first of every family's fill.
inline constexpr TEVO_FILL_ROW _TevoGenericEngineRow = {_TevoFillAlways, NULL, &_TevoGenericEngineSlots};

// ---- handlers the families' bindings share -------------------------------------------------------------

// A supported-test list as the GetSupportedTests slots write it: the ids go into the caller's array while
// they fit (none without an array) and every id is counted.
class TEVO_TEST_LIST {
  public:
    TEVO_TEST_LIST(u32* ids, u32 capacity) : ids_(ids), capacity_(ids != NULL ? capacity : 0) {}
    void Add(u32 id) {
        if (count_ < capacity_) {
            ids_[count_] = id;
        }
        count_++;
    }
    void Add(std::initializer_list<u32> ids) {
        for (u32 id : ids) {
            Add(id);
        }
    }
    u32 Count() const { return count_; }
    bool Fitted() const { return count_ <= capacity_; }

  private:
    u32* ids_;
    u32 capacity_;
    u32 count_ = 0;
};

// Whether the node's adapter is open and of the module whose fill is `fill` (its library MAC type names
// the module): a family's handlers read their own record of the adapter only then, never another
// family's record as theirs.
BOOLEAN _TevoIsFamilyNode(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_FILL fill);
// The family's record of the node's adapter (the adapter object's FamilyRecord) for a node of the module
// whose fill is `fill`; NULL for any other node.
void* _TevoFamilyRecordOf(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_FILL fill);

// The Loopback slot of a family whose loopback engine takes link settings: the engine runs with the
// adapter's current link settings in the node's default loopback kind; the engine chooses the frames'
// destination. 1 for a NULL node.
HWA_STATUS _TevoLoopbackInDefaultKind(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      u16 payloadLength, void* payload, TEVO_STOP_FLAG stop,
                                      TEVO_LOOPBACK_TEST engine);
template <TEVO_LOOPBACK_TEST Engine>
HWA_STATUS _TevoLoopbackSlot(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                             u16 payloadLength, void* payload, TEVO_STOP_FLAG stop) {
    (void)destination;
    return _TevoLoopbackInDefaultKind(node, params, payloadLength, payload, stop, Engine);
}

// The default link settings of a family whose defaults are fixed: auto-negotiation of `speeds` (HWA_LINK_*
// bits) with flow control, nothing forced, no loopback; the record's size field is left as it is. 1 for a
// NULL record.
HWA_STATUS _TevoGetFixedLinkState(HWA_LINK_SETTINGS* settings, u32 speeds);

// The running totals of an adapter that the packet-counter and byte-count slots report.
enum TEVO_FAMILY_TOTAL : u32 {
    TEVO_TOTAL_PACKETS_SENT = 0,
    TEVO_TOTAL_BYTES_SENT = 1,
    TEVO_TOTAL_BYTES_RECEIVED = 2,
};

// Where a family keeps those totals.
struct TEVO_FAMILY_TOTALS {
    // Reads a total from the family's record of the node's adapter (the packet total after the transmit
    // totals were brought up to date); FALSE when the node has no record of this family.
    BOOLEAN (*Read)(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value);
    // The byte totals move only when the adapter's statistics are read: the size of the statistics record
    // they are read with first; 0 when the record holds them up to date.
    u32 StatisticsBytes;
};

// The CountTransmittedPacket slot: brings the adapter's transmit totals up to date
// (HwaUpdateTotalPacketCounts) and makes the node's sent-packet count the family's total. 0; 1 for a NULL
// node or when the node has no record of the family (the count is left alone).
HWA_STATUS _TevoCountSentPackets(TEVO_ADAPTER_NODE* node, const TEVO_FAMILY_TOTALS* totals);
// The byte-count slots: the family's byte total (TEVO_TOTAL_BYTES_SENT or TEVO_TOTAL_BYTES_RECEIVED) into
// *bytes, 0 until it is known. 1 for a NULL node or output or when the node has no record of the family;
// the statistics read's status when that failed; 0xC86A2013 when its record cannot be allocated.
HWA_STATUS _TevoGetByteTotal(TEVO_ADAPTER_NODE* node, u64* bytes, TEVO_FAMILY_TOTAL total,
                             const TEVO_FAMILY_TOTALS* totals);
// The GetLinkState slot of the families whose firmware negotiates the link: auto-negotiation on, nothing
// forced, no loopback, flow control not advertised, every speed the adapter's link capabilities name. When
// those cannot be read, 'message' is printed and 'fallbackSpeeds' advertised. 1 for a NULL node or record.
HWA_STATUS _TevoAutoNegLinkDefaults(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings, u32 fallbackSpeeds,
                                    const char* message);
