// Test configurations that the diagnostics library and the families exchange through the adapter
// object: the offload test data, the IP-security configuration with its association table, the TCP
// segment size of segmentation tests, the time-sync configuration with its clock arithmetic, the
// five-tuple and Streamsort flow filters (with ten derived non-colliding test flows), the Vqpool
// configuration, and the library-wide registry that names link-mode codes.
//
// The record entries answer 1 for a handle that is not open or a missing record.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

#define HWA_OFFLOAD_TEST_DATA_SIZE 220u
#define HWA_FIVE_TUPLE_FILTER_TYPE 1u
#define HWA_STREAMSORT_FILTER_TYPE 2u
#define HWA_DERIVED_FLOW_COUNT 10u

// One five-tuple filter entry (20 bytes) and one Streamsort filter entry (64 bytes), as far as the
// library reads or writes them.
struct HWA_FIVE_TUPLE_FILTER {
    u32 SourceAddress;
    u32 DestinationAddress;
    u16 SourcePort;
    u16 DestinationPort;
    u8 Selector;
    u8 Other[7];
};
static_assert(sizeof(HWA_FIVE_TUPLE_FILTER) == 20, "a five-tuple filter entry is 20 bytes");
// The same entry as the families program it.
struct HWA_TUPLE_FILTER {
    u32 SourceAddress;
    u32 DestinationAddress;
    u16 SourcePort;
    u16 DestinationPort; // in the order of the frame (network byte order); 0 leaves the filter alone
    u8 Protocol;         // 0 TCP, 1 UDP, 2 SCTP (the entry's selector)
    u8 Queue;            // receive queue
    u8 MaskFlags;        // compare flags
    u8 Priority;
    u8 ControlFlag;
    u8 Disabled; // 1 clears the filter
};
static_assert(sizeof(HWA_TUPLE_FILTER) == sizeof(HWA_FIVE_TUPLE_FILTER), "one entry, two views");
static_assert(offsetof(HWA_TUPLE_FILTER, Protocol) == offsetof(HWA_FIVE_TUPLE_FILTER, Selector),
              "the protocol is the selector");
struct HWA_STREAMSORT_FILTER {
    u16 Kind;
    u16 Other1;
    u32 SourceAddress[4];
    u32 DestinationAddress[4];
    u16 SourcePort;
    u16 DestinationPort;
    u16 EtherType;
    u8 Other2;
    u8 Selector; // the L4 type in the low two bits: 0 TCP, 1 UDP, 2 SCTP
    u8 Queue;    // receive queue
    u8 QueueFlag;
    u8 Erase;
    u8 Other3[13];
    u32 Mode;
};
static_assert(sizeof(HWA_STREAMSORT_FILTER) == 64, "a Streamsort filter entry is 64 bytes");
static_assert(offsetof(HWA_STREAMSORT_FILTER, Mode) == 60, "the mode word closes the entry");

// ---- records -------------------------------------------------------------------------------------------

HWA_STATUS HwaSetOffloadTestData(HWA_ADAPTER_HANDLE handle, const void* data);
HWA_STATUS HwaGetOffloadTestData(HWA_ADAPTER_HANDLE handle, void* data);
// Stores the header and, when the caller gives a table, its SA-count associations in the adapter's own
// table (allocated at the first set; 0xC86A2013 when it cannot be).
HWA_STATUS HwaSetIpSecConfiguration(HWA_ADAPTER_HANDLE handle, const HWA_IPSEC_CONFIG* config);
// Copies the header, keeping the caller's table pointer, and the associations into that table.
HWA_STATUS HwaGetIpSecConfiguration(HWA_ADAPTER_HANDLE handle, HWA_IPSEC_CONFIG* config);
HWA_STATUS HwaSetTsoMss(HWA_ADAPTER_HANDLE handle, const u32* mss);
HWA_STATUS HwaGetTsoMss(HWA_ADAPTER_HANDLE handle, u32* mss);
HWA_STATUS HwaSetTimesyncConfiguration(HWA_ADAPTER_HANDLE handle, const HWA_TIMESYNC_CONFIG* config);
HWA_STATUS HwaGetTimesyncConfiguration(HWA_ADAPTER_HANDLE handle, HWA_TIMESYNC_CONFIG* config);
HWA_STATUS HwaSetTimesyncMode(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS HwaGetTimesyncMode(HWA_ADAPTER_HANDLE handle, u32* mode);
HWA_STATUS HwaSetTimesyncClockPeriod(HWA_ADAPTER_HANDLE handle, const HWA_TIME_VALUE* period);
HWA_STATUS HwaGetTimesyncClockPeriod(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE* period);
// The output period is the inverse of the frequency; the half period counts clock periods in half an
// output period. 1, with half period and output value cleared, when the output period is shorter than
// the clock period. Prints "Sdp Delay = %d" (mask HWA_DEBUG_DIAGNOSTICS) in every case.
HWA_STATUS HwaSetTimesyncClockOutput(HWA_ADAPTER_HANDLE handle, const HWA_TIME_VALUE* frequency, u32 value);
// flag 1 allocates the adapter's table at the first set, copies the caller's table into it and derives
// ten test flows that collide with none of its entries. 0xC86A2013 without a table; 1 for flag 1 and
// no caller table (the settings are stored all the same).
HWA_STATUS HwaSetFiveTupleFilters(HWA_ADAPTER_HANDLE handle, const HWA_FIVE_TUPLE_FILTER_CONFIG* config,
                                  BOOLEAN flag);
HWA_STATUS HwaGetFiveTupleFilters(HWA_ADAPTER_HANDLE handle, HWA_FIVE_TUPLE_FILTER_CONFIG* config);
HWA_STATUS HwaSetStreamsortFilters(HWA_ADAPTER_HANDLE handle, const HWA_STREAMSORT_FILTER_CONFIG* config,
                                   BOOLEAN flag);
HWA_STATUS HwaGetStreamsortFilters(HWA_ADAPTER_HANDLE handle, HWA_STREAMSORT_FILTER_CONFIG* config);
HWA_STATUS HwaSetVqpoolConfiguration(HWA_ADAPTER_HANDLE handle, const HWA_VQPOOL_CONFIG* config);

// ---- time values (value × 1000^unit) ------------------------------------------------------------------------

// Brings both to the smaller unit. 1 for a missing value.
HWA_STATUS HwaAlignTimeValues(HWA_TIME_VALUE* first, HWA_TIME_VALUE* second);
// The inverse, one unit up, in as small a unit as divides evenly. 1 for a missing value or a value of 0
// (the output value is then 0).
HWA_STATUS HwaInvertTimeValue(const HWA_TIME_VALUE* in, HWA_TIME_VALUE* out);
// dividend / divisor in the divisor's unit; 0 for a divisor of 0 or a missing value.
u64 HwaDivideTimeValues(const HWA_TIME_VALUE* divisor, const HWA_TIME_VALUE* dividend);

// ---- link-mode names --------------------------------------------------------------------------------------------

#define HWA_LINK_MODE_REGISTRY_SIZE 128u
#define HWA_LINK_MODE_NAME_SIZE 128u
// Link-mode codes, with the names the media fallback and the gigabit family register them under.
#define HWA_LINK_MODE_UNKNOWN 0u
#define HWA_LINK_MODE_FIBER 1u    // "Fiber"
#define HWA_LINK_MODE_COPPER 2u   // "Copper"
#define HWA_LINK_MODE_SGMII 3u    // "SGMII"
#define HWA_LINK_MODE_SERDES 4u   // "SerDes"
#define HWA_LINK_MODE_KX_1000 5u  // 1000BASE-KX backplane
#define HWA_LINK_MODE_KX_2500 26u // 2500BASE-KX backplane
struct HWA_LINK_MODE_ENTRY {
    u32 InUse;
    u32 Code;
    char Name[HWA_LINK_MODE_NAME_SIZE];
};

// Adds a name for a code in the first free row (a registered code keeps its first name; a full
// registry registers nothing). Returns the code.
u32 HwaRegisterLinkMode(u32 code, const char* name);
// The registered name, or NULL.
const char* HwaGetLinkModeName(u32 code);
// The family's link mode, else the one the media type gives (2 copper, 1 fiber, 4 SerDes, each
// registered with its name); 0 for a handle that is not open.
u32 HwaGetLinkMode(HWA_ADAPTER_HANDLE handle);
// Ask with no array to learn the count (0xC86A0002 with the count), then with an array of exactly that
// many entries. 0xC86A0002 for a missing count.
HWA_STATUS HwaGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count);
// Sets a supported mode through the family; the current mode and a mode that is not supported answer 0
// without a call.
HWA_STATUS HwaSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 code);
