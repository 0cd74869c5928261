// Test configurations kept in the adapter object, the time-value arithmetic of the time-sync tests,
// and the link-mode name registry.
#include "device_api_testcfg.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {


// One unit of a time value is a factor of 1000.
constexpr u64 kUnitFactor = 1000;

// The derived test flows: candidate i is based at (i + 1) * 30 with these offsets (indexed modulo 8),
// and the search gives up after this many candidates.
constexpr u32 kFlowOffsets[8] = {1, 7, 11, 13, 17, 19, 23, 29};
// The offsets all lie below 30, so each candidate stays in its own block of 30 numbers. Two
// candidates therefore cannot share a value as long as the sums fit in 16 bits.
constexpr u32 kFlowBaseStep = 30;
// The last of these candidates has base 2000 * 30 = 60000 and offsets 29 and 1, so its values
// still fit in the 16-bit ports.
constexpr u32 kFiveTupleCandidates = 2000;
constexpr u32 kStreamsortCandidates = 8000;
constexpr u32 kSelectorCount = 3;
// Gigabit controllers from this library MAC type on take selector 0 for every five-tuple flow.
constexpr u64 kSingleSelectorMacType = 64;
constexpr u16 kStreamsortKind = 1;
constexpr u16 kEtherTypeIpv4 = 0x0800;

const char kFile[] = "device_api_testcfg.cpp";

// The line comes from the caller, so the check is given the place of the public entry and not of
// this helper.
bool Valid(HWA_ADAPTER_HANDLE handle, u32 line) {
    return _HwaIsAdapterHandleValid(handle, kFile, line) != FALSE;
}

// Needs a handle that Valid has accepted.
HWA_ADAPTER_STRUCTURE* Adapter(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle);
}

// Copies one whole record in or out of the adapter: 1 when either side is missing, which is also what
// a handle that is not open gives (HWA_FIELD).
HWA_STATUS CopyRecord(void* to, const void* from, std::size_t bytes) {
    if (to == NULL || from == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(to, from, bytes);
    return HWA_SUCCESS;
}

// The adapter's field, or NULL when the handle is not open (never dereferenced then).
#define HWA_FIELD(handle, field) (Valid((handle), __LINE__) ? &Adapter(handle)->field : NULL)

} // namespace

// ---- records -------------------------------------------------------------------------------------------------

HWA_STATUS HwaSetOffloadTestData(HWA_ADAPTER_HANDLE handle, const void* data) {
    // Setters pass the adapter's field as the target and getters pass it as the source. The size
    // is fixed, so the caller's buffer must hold at least HWA_OFFLOAD_TEST_DATA_SIZE bytes.
    return CopyRecord(HWA_FIELD(handle, OffloadTestData), data, HWA_OFFLOAD_TEST_DATA_SIZE);
}

HWA_STATUS HwaGetOffloadTestData(HWA_ADAPTER_HANDLE handle, void* data) {
    return CopyRecord(data, HWA_FIELD(handle, OffloadTestData), HWA_OFFLOAD_TEST_DATA_SIZE);
}

// The adapter keeps its own association table, and the caller's table is copied from but never
// kept. The table is allocated once and reused by later sets.
HWA_STATUS HwaSetIpSecConfiguration(HWA_ADAPTER_HANDLE handle, const HWA_IPSEC_CONFIG* config) {
    const u32 count = HwaGetIpSecSaCount(handle);
    if (!Valid(handle, __LINE__) || config == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // The product is formed in 64 bits so that the limit test below sees the true size before it
    // is cut to 32 bits for the allocation.
    const u64 bytes = (u64)count * sizeof(HWA_IPSEC_SA);
    if (adapter->IpSecConfig.SaTable == NULL && count != 0) {
        if (bytes > 0xFFFFFFFFu) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        adapter->IpSecConfig.SaTable = static_cast<HWA_IPSEC_SA*>(HwaAllocateMemory((u32)bytes, __FILE__, __LINE__));
        if (adapter->IpSecConfig.SaTable == NULL) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        // The caller may give a header without a table. Clearing the new table means that a later
        // get then returns zeroed associations and not whatever the memory held.
        std::memset(adapter->IpSecConfig.SaTable, 0, bytes);
    }
    // The structure assignment below also overwrites SaTable with the caller's pointer. Keeping
    // our pointer here and putting it back afterwards prevents losing the table and pointing into
    // the caller's memory.
    HWA_IPSEC_SA* own = adapter->IpSecConfig.SaTable;
    adapter->IpSecConfig = *config;
    // Without a caller's table the associations from an earlier set stay as they are and only the
    // header changes.
    if (config->SaTable != NULL && own != NULL) {
        std::memcpy(own, config->SaTable, bytes);
    }
    adapter->IpSecConfig.SaTable = own;
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetIpSecConfiguration(HWA_ADAPTER_HANDLE handle, HWA_IPSEC_CONFIG* config) {
    if (!Valid(handle, __LINE__) || config == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // Saved because the structure copy would replace it with the adapter's own table pointer.
    HWA_IPSEC_SA* theirs = config->SaTable;
    *config = adapter->IpSecConfig;
    config->SaTable = theirs;
    // The caller's table needs room for the full SA count, since no size is passed in. A null
    // table pointer asks for the header alone, and if the adapter has no table yet the caller's is
    // left untouched.
    if (theirs != NULL && adapter->IpSecConfig.SaTable != NULL) {
        std::memcpy(theirs, adapter->IpSecConfig.SaTable, (u64)HwaGetIpSecSaCount(handle) * sizeof(HWA_IPSEC_SA));
    }
    return HWA_SUCCESS;
}

HWA_STATUS HwaSetTsoMss(HWA_ADAPTER_HANDLE handle, const u32* mss) {
    return CopyRecord(HWA_FIELD(handle, TsoMss), mss, sizeof(u32));
}

HWA_STATUS HwaGetTsoMss(HWA_ADAPTER_HANDLE handle, u32* mss) {
    return CopyRecord(mss, HWA_FIELD(handle, TsoMss), sizeof(u32));
}

// Replaces the whole record, including the mode, clock period and output fields that the narrower
// setters write, so it must come before them if their values are to last.
HWA_STATUS HwaSetTimesyncConfiguration(HWA_ADAPTER_HANDLE handle, const HWA_TIMESYNC_CONFIG* config) {
    return CopyRecord(HWA_FIELD(handle, TimesyncConfig), config, sizeof(HWA_TIMESYNC_CONFIG));
}

HWA_STATUS HwaGetTimesyncConfiguration(HWA_ADAPTER_HANDLE handle, HWA_TIMESYNC_CONFIG* config) {
    return CopyRecord(config, HWA_FIELD(handle, TimesyncConfig), sizeof(HWA_TIMESYNC_CONFIG));
}

// The mode comes by value, so its address is never null and only a bad handle can make this fail.
HWA_STATUS HwaSetTimesyncMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    return CopyRecord(HWA_FIELD(handle, TimesyncConfig.Mode), &mode, sizeof(mode));
}

HWA_STATUS HwaGetTimesyncMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    return CopyRecord(mode, HWA_FIELD(handle, TimesyncConfig.Mode), sizeof(u32));
}

HWA_STATUS HwaSetTimesyncClockPeriod(HWA_ADAPTER_HANDLE handle, const HWA_TIME_VALUE* period) {
    return CopyRecord(HWA_FIELD(handle, TimesyncConfig.ClockPeriod), period,
                      sizeof(HWA_TIME_VALUE));
}

HWA_STATUS HwaGetTimesyncClockPeriod(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE* period) {
    return CopyRecord(period, HWA_FIELD(handle, TimesyncConfig.ClockPeriod),
                      sizeof(HWA_TIME_VALUE));
}

// Works on local copies and stores the output fields only when the output period is at least one
// clock period. For a frequency of value 1 unit 0 and a clock period of value 8 unit 0, the
// inverse is 1000 in unit 1, which aligns to 1000000 in unit 0. Dividing by 8 gives 125000 clock
// periods, so the half period is 62500.
HWA_STATUS HwaSetTimesyncClockOutput(HWA_ADAPTER_HANDLE handle, const HWA_TIME_VALUE* frequency, u32 value) {
    s64 half = 0;
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    if (Valid(handle, __LINE__) && frequency != NULL) {
        HWA_TIMESYNC_CONFIG& config = Adapter(handle)->TimesyncConfig;
        HWA_TIME_VALUE period{};
        (void)HwaInvertTimeValue(frequency, &period);
        // A copy, because the alignment may rescale it and the configured clock period must stay
        // as it was set.
        HWA_TIME_VALUE clock = config.ClockPeriod;
        (void)HwaAlignTimeValues(&period, &clock);
        half = (s64)(HwaDivideTimeValues(&clock, &period) / 2);
        // Comparing the bare values is valid only because both were brought to the same unit
        // above. A frequency of 0 inverts to a period of 0 and so ends here unless the aligned
        // clock period is 0 too. OutputPeriod keeps its earlier content in this case.
        if (period.Value < clock.Value) {
            config.HalfPeriod = 0;
            config.OutputValue = 0;
        } else {
            // Stored after alignment, so its unit can be smaller than the one the inversion
            // produced.
            config.OutputPeriod = period;
            config.OutputValue = value;
            config.HalfPeriod = half;
            status = HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Sdp Delay = %d", (int)half);
    return status;
}

// ---- flow filters ---------------------------------------------------------------------------------------------

namespace {

// What a derivation needs to know of one kind of filter.
struct FilterKind {
    u32 filterType;
    // Must be the size of the entry type that SetFilters is instantiated with, because the table
    // is sized with this number but walked as an array of that type.
    u32 entryBytes;
    u32 candidates;
};
constexpr FilterKind kFiveTuple = {HWA_FIVE_TUPLE_FILTER_TYPE, sizeof(HWA_FIVE_TUPLE_FILTER), kFiveTupleCandidates};
constexpr FilterKind kStreamsort = {HWA_STREAMSORT_FILTER_TYPE, sizeof(HWA_STREAMSORT_FILTER),
                                    kStreamsortCandidates};

// The source and destination values a candidate flow must not share with any entry of the table.
struct FlowKey {
    // Wider than the ports, yet compared with the same 16-bit candidate, so an address above 65535
    // can never collide.
    u32 sourceAddress;
    u32 destinationAddress;
    u16 sourcePort;
    u16 destinationPort;
};

FlowKey KeyOf(const HWA_FIVE_TUPLE_FILTER& e) {
    return FlowKey{e.SourceAddress, e.DestinationAddress, e.SourcePort, e.DestinationPort};
}

FlowKey KeyOf(const HWA_STREAMSORT_FILTER& e) {
    return FlowKey{e.SourceAddress[0], e.DestinationAddress[0], e.SourcePort, e.DestinationPort};
}

// The first number of a candidate is held against the source fields and the second against the
// destination fields. An entry with source port 31 rejects the candidate 31 and 37, while one with
// destination port 31 does not. An empty table rejects nothing.
template <typename Entry> bool Collides(const Entry* table, u32 count, u16 a, u16 b) {
    for (u32 k = 0; k < count; k++) {
        Entry entry;
        std::memcpy(&entry, &table[k], sizeof(entry));
        const FlowKey key = KeyOf(entry);
        if (a == key.sourceAddress || a == key.sourcePort || b == key.destinationAddress || b == key.destinationPort) {
            return true;
        }
    }
    return false;
}

void WriteFlow(HWA_FIVE_TUPLE_FILTER* flow, u16 a, u16 b, u32 j, const HWA_ADAPTER_STRUCTURE* adapter) {
    // One number serves as both address and port, which is why Collides tests it against both
    // fields.
    flow->SourceAddress = a;
    flow->DestinationAddress = b;
    flow->SourcePort = a;
    flow->DestinationPort = b;
    // Below the limit the ten flows take the selectors 0, 1, 2, 0, 1, 2, 0, 1, 2, 0; from MAC type
    // 64 on they all take 0.
    flow->Selector = (u8)((u32)adapter->MacType >= kSingleSelectorMacType ? 0 : j % kSelectorCount);
}

// The unnamed adapter parameter keeps both overloads callable in the same way from DeriveFlows.
// Only the last word of each address is written, and the other three keep what the flow held.
void WriteFlow(HWA_STREAMSORT_FILTER* flow, u16 a, u16 b, u32 j, const HWA_ADAPTER_STRUCTURE*) {
    flow->Kind = kStreamsortKind;
    flow->SourceAddress[3] = a;
    flow->DestinationAddress[3] = b;
    flow->SourcePort = a;
    flow->DestinationPort = b;
    flow->EtherType = kEtherTypeIpv4;
    flow->Selector = (u8)(j % kSelectorCount);
}

// Ten flows whose addresses and ports collide with no entry of the table; a search that runs out of
// candidates leaves the remaining flows as they were.
template <typename Entry>
void DeriveFlows(const HWA_ADAPTER_STRUCTURE* adapter, const Entry* table, u32 count, u8 (*flows)[sizeof(Entry)],
                 u32 candidates) {
    // Counts the flows written, while i counts the candidates tried. A rejected candidate advances
    // only i, so the flows are filled without gaps and the selector sequence is not disturbed.
    u32 j = 0;
    for (u16 i = 0; j < HWA_DERIVED_FLOW_COUNT && i < candidates; i++) {
        // Candidate 0 has base 30 and gives 31 and 37, candidate 1 has base 60 and gives 67 and
        // 71. Candidate 7 has base 240 and gives 269 and 241, because the second offset index
        // wraps to 0.
        const u32 base = ((u32)i + 1) * kFlowBaseStep;
        const u16 a = (u16)(base + kFlowOffsets[i % 8]);
        const u16 b = (u16)(base + kFlowOffsets[(i + 1) % 8]);
        if (Collides(table, count, a, b)) {
            continue;
        }
        Entry flow;
        // The flow is read first so that fields WriteFlow does not set survive the write back.
        // These come from the caller's configuration, which SetFilters has stored just before. The
        // flows are plain byte arrays, so copying also avoids relying on their alignment.
        std::memcpy(&flow, flows[j], sizeof(flow));
        WriteFlow(&flow, a, b, j, adapter);
        std::memcpy(flows[j], &flow, sizeof(flow));
        j++;
    }
}

// The set of either kind: the adapter's table, allocated at the first set with flag 1, the caller's
// settings, and with flag 1 the caller's table and the derived flows.
template <typename Config, typename Entry>
HWA_STATUS SetFilters(HWA_ADAPTER_HANDLE handle, u32 line, const Config* config, BOOLEAN flag, Config* held,
                      const FilterKind& kind) {
    const u32 count = HwaGetMaxFilterCount(handle, kind.filterType);
    // Must come before the first use of held, which is null when the handle is not open.
    if (!Valid(handle, line) || config == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u64 bytes = (u64)count * kind.entryBytes;
    void* table = held->Table;
    // Only flag 1 may create the table. A call with another flag before any set with flag 1
    // therefore ends in the allocation status below.
    if (table == NULL && flag == 1 && bytes <= 0xFFFFFFFFu) {
        table = HwaAllocateMemory((u32)bytes, __FILE__, __LINE__);
    }
    if (table == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    *held = *config;
    // The assignment above also copied the caller's table pointer, so the adapter's own is put
    // back at once.
    held->Table = table;
    // With any other flag the table entries stay as they were, while the settings, including the
    // flows in the configuration, are now the caller's.
    if (flag != 1) {
        return HWA_SUCCESS;
    }
    if (config->Table == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(table, config->Table, bytes);
    // Runs after the copy because the collision test reads the adapter's table. It searches all
    // the entries the adapter can hold, so the caller's table must be that long.
    DeriveFlows<Entry>(Adapter(handle), static_cast<const Entry*>(table), count, held->DerivedFlows, kind.candidates);
    return HWA_SUCCESS;
}

// Returns the settings with the derived flows. As in HwaGetIpSecConfiguration, the caller's table
// pointer is kept across the structure copy, and the entries are copied only when both sides have
// a table.
template <typename Config>
HWA_STATUS GetFilters(HWA_ADAPTER_HANDLE handle, u32 line, Config* config, const Config* held, const FilterKind& kind) {
    if (!Valid(handle, line) || config == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    void* theirs = config->Table;
    *config = *held;
    config->Table = theirs;
    if (theirs != NULL && held->Table != NULL) {
        std::memcpy(theirs, held->Table, (u64)HwaGetMaxFilterCount(handle, kind.filterType) * kind.entryBytes);
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS HwaSetFiveTupleFilters(HWA_ADAPTER_HANDLE handle, const HWA_FIVE_TUPLE_FILTER_CONFIG* config,
                                  BOOLEAN flag) {
    // The entry type cannot be deduced from the arguments, so it is named here and must match the
    // kind passed at the end.
    return SetFilters<HWA_FIVE_TUPLE_FILTER_CONFIG, HWA_FIVE_TUPLE_FILTER>(
        handle, __LINE__, config, flag, HWA_FIELD(handle, FiveTupleConfig), kFiveTuple);
}

HWA_STATUS HwaGetFiveTupleFilters(HWA_ADAPTER_HANDLE handle, HWA_FIVE_TUPLE_FILTER_CONFIG* config) {
    return GetFilters(handle, __LINE__, config, HWA_FIELD(handle, FiveTupleConfig), kFiveTuple);
}

HWA_STATUS HwaSetStreamsortFilters(HWA_ADAPTER_HANDLE handle, const HWA_STREAMSORT_FILTER_CONFIG* config,
                                   BOOLEAN flag) {
    return SetFilters<HWA_STREAMSORT_FILTER_CONFIG, HWA_STREAMSORT_FILTER>(
        handle, __LINE__, config, flag, HWA_FIELD(handle, StreamsortConfig), kStreamsort);
}

HWA_STATUS HwaGetStreamsortFilters(HWA_ADAPTER_HANDLE handle, HWA_STREAMSORT_FILTER_CONFIG* config) {
    return GetFilters(handle, __LINE__, config, HWA_FIELD(handle, StreamsortConfig), kStreamsort);
}

HWA_STATUS HwaSetVqpoolConfiguration(HWA_ADAPTER_HANDLE handle, const HWA_VQPOOL_CONFIG* config) {
    return CopyRecord(HWA_FIELD(handle, VqpoolConfig), config, sizeof(HWA_VQPOOL_CONFIG));
}

// ---- time values --------------------------------------------------------------------------------------------------

namespace {

// value × 1000^steps; a value that has become 0 stays 0, so the loop ends there.
u64 ScaleUp(u64 value, u64 steps) {
    // Overflow wraps, so results are exact only for small distances: 1 scaled by 6 steps is 10^18
    // and fits, by 7 it does not. Each factor of 1000 adds three factors of 2, so a wrapping value
    // reaches 0 after at most 22 steps, and a huge distance cannot make the loop run long.
    for (u64 s = 0; s < steps && value != 0; s++) {
        value *= kUnitFactor;
    }
    return value;
}

// Each division drops its remainder, so 1999999 over two steps becomes 1999 and then 1. Any 64-bit
// value is 0 after seven steps at most.
u64 ScaleDown(u64 value, u64 steps) {
    for (u64 s = 0; s < steps && value != 0; s++) {
        value /= kUnitFactor;
    }
    return value;
}

// Widened first, because the difference of two 32-bit units can need 33 bits.
u64 UnitDistance(s32 a, s32 b) {
    const s64 d = (s64)a - (s64)b;
    return (u64)(d < 0 ? -d : d);
}

} // namespace

HWA_STATUS HwaAlignTimeValues(HWA_TIME_VALUE* first, HWA_TIME_VALUE* second) {
    if (first == NULL || second == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u64 d = UnitDistance(first->Unit, second->Unit);
    // The value in the larger unit is the one converted, since multiplying loses no digits where
    // dividing could. Aligning 5 in unit 2 with 7 in unit 0 turns the first into 5000000 in unit
    // 0. With equal units the distance is 0 and neither value changes.
    HWA_TIME_VALUE* larger = first->Unit > second->Unit ? first : second;
    larger->Value = ScaleUp(larger->Value, d);
    larger->Unit = (s32)((s64)larger->Unit - (s64)d);
    return HWA_SUCCESS;
}

HWA_STATUS HwaInvertTimeValue(const HWA_TIME_VALUE* in, HWA_TIME_VALUE* out) {
    if (in == NULL || out == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Both input fields are read before the output is written, so the two pointers may name the
    // same object.
    const u64 value = in->Value;
    HWA_TIME_VALUE result{0, (s32)((s64)in->Unit + 1)};
    if (value == 0) {
        *out = result;
        return HWA_PARAMETER_INVALID;
    }
    u64 n = kUnitFactor;
    // Goes to smaller units until the division leaves no remainder or unit 0 is reached. For 16 in
    // unit 1 the start is 1000 in unit 2, which does not divide evenly; 1000000 does and gives
    // 62500 in unit 1. For 3 in unit 1 the loop stops at unit 0 with 333333333, and the remainder
    // is dropped.
    while (result.Unit > 0 && n % value != 0) {
        n *= kUnitFactor;
        result.Unit--;
    }
    result.Value = n / value;
    *out = result;
    return HWA_SUCCESS;
}

// The divisor comes first, so take care with the argument order. Dividing 3 in unit 1 by 500 in
// unit 0 scales the 3 to 3000 and gives 6.
u64 HwaDivideTimeValues(const HWA_TIME_VALUE* divisor, const HWA_TIME_VALUE* dividend) {
    if (divisor == NULL || dividend == NULL || divisor->Value == 0) {
        return 0;
    }
    const u64 d = UnitDistance(dividend->Unit, divisor->Unit);
    // A dividend in the smaller unit is cut down before the division, so 2500 in unit 0 divided by
    // 1 in unit 1 gives 2.
    const u64 x = dividend->Unit > divisor->Unit ? ScaleUp(dividend->Value, d) : ScaleDown(dividend->Value, d);
    return x / divisor->Value;
}

// ---- link-mode names -------------------------------------------------------------------------------------------

namespace {

// Lives as long as the library; rows are only ever added, first free row first.
HWA_LINK_MODE_ENTRY g_linkModes[HWA_LINK_MODE_REGISTRY_SIZE];

} // namespace

// Scans the whole table for the code before it uses the free row it remembered, so a code cannot
// get a second row. The return value does not tell whether a row was added.
u32 HwaRegisterLinkMode(u32 code, const char* name) {
    HWA_LINK_MODE_ENTRY* free = NULL;
    for (HWA_LINK_MODE_ENTRY& row : g_linkModes) {
        if (row.InUse == 1) {
            if (row.Code == code) {
                return code;
            }
        } else if (free == NULL) {
            free = &row;
        }
    }
    if (free != NULL && name != NULL) {
        std::strncpy(free->Name, name, HWA_LINK_MODE_NAME_SIZE - 1);
        // strncpy writes no terminator when the name fills the space, so a name longer than 127
        // characters is cut and ended here.
        free->Name[HWA_LINK_MODE_NAME_SIZE - 1] = '\0';
        free->Code = code;
        free->InUse = 1;
    }
    return code;
}

// The result points into the table itself. It stays usable because rows are not removed and a
// registered name is not rewritten.
const char* HwaGetLinkModeName(u32 code) {
    for (const HWA_LINK_MODE_ENTRY& row : g_linkModes) {
        if (row.InUse != 1) {
            // Rows are filled from the front without gaps, so the first unused row ends the
            // search.
            break;
        }
        if (row.Code == code) {
            return row.Name;
        }
    }
    return NULL;
}

// The name for the unknown code is registered before the handle check, so the registration is
// attempted even when the handle is refused.
u32 HwaGetLinkMode(HWA_ADAPTER_HANDLE handle) {
    (void)HwaRegisterLinkMode(HWA_LINK_MODE_UNKNOWN, "Unknown");
    if (!Valid(handle, __LINE__)) {
        return HWA_LINK_MODE_UNKNOWN;
    }
    HWA_ADAPTER_FUNCTIONS& ops = Adapter(handle)->Functions;
    // A missing function and a function that answers unknown are treated alike, and both lead to
    // the media type below.
    const u32 mode = ops.GetLinkMode != NULL ? ops.GetLinkMode(handle) : HWA_LINK_MODE_UNKNOWN;
    if (mode != HWA_LINK_MODE_UNKNOWN) {
        return mode;
    }
    switch (HwaGetMediaType(handle)) {
    case HWA_MEDIA_COPPER:
        return HwaRegisterLinkMode(HWA_LINK_MODE_COPPER, "Copper");
    case HWA_MEDIA_FIBER:
        return HwaRegisterLinkMode(HWA_LINK_MODE_FIBER, "Fiber");
    case HWA_MEDIA_SERDES:
        return HwaRegisterLinkMode(HWA_LINK_MODE_SERDES, "SerDes");
    default:
        return HWA_LINK_MODE_UNKNOWN;
    }
}

HWA_STATUS HwaGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count) {
    if (count == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Must be read before the count is cleared. The clearing makes later failures report 0, while
    // a refused handle returned earlier and left the count alone.
    const u32 asked = *count;
    *count = 0;
    HWA_ADAPTER_FUNCTIONS& ops = Adapter(handle)->Functions;
    if (ops.GetSupportedLinkMode == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    u32 list[HWA_LINK_MODE_REGISTRY_SIZE] = {};
    // Carries the capacity of the local list into the call and the number of modes out of it.
    u32 supported = HWA_LINK_MODE_REGISTRY_SIZE;
    const HWA_STATUS status = ops.GetSupportedLinkMode(handle, list, &supported);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Keeps the copy below inside the local list if a larger number comes back.
    if (supported > HWA_LINK_MODE_REGISTRY_SIZE) {
        supported = HWA_LINK_MODE_REGISTRY_SIZE;
    }
    *count = supported;
    // The size must match exactly, so a larger array is refused too: with 5 modes and room for 8,
    // the caller gets this status and a count of 5.
    if (supported != asked || modes == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memcpy(modes, list, (u64)supported * sizeof(u32));
    return status;
}

HWA_STATUS HwaSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 code) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (code == HwaGetLinkMode(handle)) {
        return HWA_SUCCESS;
    }
    u32 count = 0;
    HWA_STATUS status = HwaGetSupportedLinkMode(handle, NULL, &count);
    // HWA_NOT_ENOUGH_SPACE is the normal answer to a query without an array, so it must not end
    // the call.
    if (status != HWA_SUCCESS && status != HWA_NOT_ENOUGH_SPACE) {
        return status;
    }
    if (count == 0) {
        return HWA_SUCCESS;
    }
    u32* list = static_cast<u32*>(HwaAllocateMemory(count * (u32)sizeof(u32), __FILE__, __LINE__));
    if (list == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // If the number of modes differs from the first query, this returns HWA_NOT_ENOUGH_SPACE and
    // no mode is set.
    status = HwaGetSupportedLinkMode(handle, list, &count);
    if (status == HWA_SUCCESS) {
        bool supported = false;
        for (u32 i = 0; i < count; i++) {
            supported = supported || list[i] == code;
        }
        if (supported) {
            HWA_ADAPTER_FUNCTIONS& ops = Adapter(handle)->Functions;
            status = ops.SetLinkMode != NULL ? ops.SetLinkMode(handle, code) : HWA_NOT_IMPLEMENTED;
        }
    }
    // No path returns between the allocation check and this line, so the list is released whether
    // or not the mode was set.
    HwaFreeMemory(list, __FILE__, __LINE__);
    return status;
}
