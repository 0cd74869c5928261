// The records every diagnostics test shares, the diagnostics function table, the node's periodic test
// callback and the diagnostics library's status codes.
//
// A diagnostics adapter node (tevoapi.h) carries one TEVO_FUNCTION_TABLE: 107 operations in a fixed
// order that a family's diagnostics fill when the node's adapter is opened. Every operation takes the
// node first. An empty slot means the family does not offer the operation; the entry points then
// answer 0xC86A0003 ("Not Implemented").
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"

struct TEVO_ADAPTER_NODE;

// ---- test parameters --------------------------------------------------------------------------------

// The parameter block of a transmit/receive test. Booleans are bytes, 1 = TRUE.
struct TEVO_TXRX_PARAMETERS {
    u64 PacketCountLimit;
    u64 PacketsToSend;
    u64 PacketsToReceive;
    u64 TxDescriptorWord0; // transmit descriptor template; the low 16 bits of the second word are the length
    u64 TxDescriptorWord1;
    u8 TxOffloadContext[16];
    BOOLEAN UseTxDescriptor;
    u32 PacketSize;
    u32 MinRandomPacketSize;
    u32 MaxRandomPacketSize;
    u32 HwStatErrorThreshold;
    u32 PacketPacingMicrosecondValue;
    u32 TxQueueNumber; // 0xFFFFFFFF lets the engines pick
    u32 RxQueueNumber;
    u32 TxFifoCfg;
    u32 RxFifoCfg;
    u8 ExpectedSourceAddress[6];
    u32 NumberOfDestinationAddresses;
    u32 DiagTestMaxMissingPackets;
    u32 EnableOffloads;
    u64 PacketFormat; // TEVO_PACKET_FORMAT, stored sign-extended: 0xFFFFFFFFFFttpppp
    // Custom protocol values (80 bytes, host order) that the packet builder copies into the headers it
    // pushes when EnableCustomProtocolInfo is set and KeepDefaultProtocolFields is clear.
    u32 CustomIpv4DestinationAddress;
    u32 CustomIpv4SourceAddress;
    u8 CustomIpv6SourceAddress[16];
    u8 CustomIpv6DestinationAddress[16];
    u16 CustomTtlHopLimit; // high byte: IPv4 time to live; low byte: IPv6 hop limit
    u16 CustomL4SourcePort;
    u16 CustomL4DestinationPort;
    u16 CustomTcpOffsetAndFlags;
    u16 CustomIpv4FlagsAndFragment;
    u8 CustomLlcDsap;
    u8 CustomLlcSsap;
    u8 CustomSnapOui[3];
    u8 CustomSourceAddress[6]; // source address of FCoE frames
    u16 CustomVlanTag;         // tag control of the tunnel formats' outermost 802.1Q header (0: VLAN 1)
    u32 CustomSctpVerificationTag;
    u16 CustomNvgreWord;       // first word of the NVGRE header (0: 0x2000, key present)
    u32 CustomVaxt3Word;
    BOOLEAN KeepDefaultProtocolFields; // 1: the headers keep their defaults
    u32 PacketVerifyPercentage;
    u32 BytesPerTransmit;
    u32 Threads;
    u32 TestComplexity;
    BOOLEAN ClearStatsCounts;
    BOOLEAN StopOnDescWbError;
    BOOLEAN IgnoreLinkStatus;
    BOOLEAN UseTevoHardwareStats;
    BOOLEAN ContinueAfterVerifyError;
    BOOLEAN ConfirmEveryTransmit;
    BOOLEAN DontResetAdapter;
    BOOLEAN DontStartAdapter;
    BOOLEAN ContinueOnMissingPacket;
    BOOLEAN AcceptBroadcastPackets;
    BOOLEAN CalculatePacketDataCrc;
    BOOLEAN GenerateRandomPacketData;
    BOOLEAN GenerateRandomPayloadData;
    BOOLEAN GenerateRandomPacketSize;
    BOOLEAN GenerateRandomPayloadSize;
    BOOLEAN SmartEchoDisabled;
    BOOLEAN TxPacketPacingDisabled;
    BOOLEAN StopOnHwStatError;
    BOOLEAN VlanStrippingEnabled;
    BOOLEAN VlanFilteringEnabled;
    BOOLEAN AddFabricTag;
    BOOLEAN EnableCustomProtocolInfo;
    BOOLEAN VerifyHwGeneratedCrc;
    BOOLEAN VerifyPacketDataCrc;
    BOOLEAN VerifyReceiveData;
    BOOLEAN RestrictToExpectedSource;
    BOOLEAN EnableThreadedTxrx;
    BOOLEAN DropBadPackets;
    BOOLEAN LineLoopback;
    BOOLEAN DisableK1;
};

static_assert(offsetof(TEVO_TXRX_PARAMETERS, PacketVerifyPercentage) -
                      offsetof(TEVO_TXRX_PARAMETERS, CustomIpv4DestinationAddress) ==
                  80,
              "the custom protocol values fill 80 bytes");

// Diagnostic frames with an incrementing payload, as TevoAllocateTxrxParameters(TRUE) presets it.
#define TEVO_DEFAULT_PACKET_FORMAT 0xFFFFFFFFFF020000ull

// The counters and throughput figures of a node. The reserved words are never written.
//
// Shared between threads: a test's worker threads count into the same node while the thread that runs
// the test, or a caller watching the run, reads the figures. Every field is therefore read and written
// only through _TevoCounterRead/_TevoCounterWrite/_TevoCounterAdd/_TevoCounterSubtract (atomic access
// on the plain field, relaxed: each figure stands on its own), clearing included.
struct TEVO_TEST_STATISTICS {
    u64 TxBitsPerSecond;
    u64 RxBitsPerSecond;
    u64 TxMbitsPerSecond;
    u64 RxMbitsPerSecond;
    u64 TotalMbitsPerSecond;
    u64 Reserved1;
    u64 UpdateTime;
    u64 PreviousUpdateTime;
    u64 TxByteCount;
    u64 RxByteCount;
    u64 Reserved2;
    u64 Reserved3;
    u64 PreviousTxByteCount;
    u64 PreviousRxByteCount;
    u64 Reserved4;
    u64 Reserved5;
    u64 PacketsReceived;
    u64 PacketsReceivedBad;
    u64 PacketsReceivedGood;
    u64 PacketsSent;
    u64 TransmitErrors;
    u64 Reserved6;
    u64 ReceiveErrors;
    u64 CompareErrors;
    u64 CompareSuccesses;
    u64 DataCrcErrors;
    u64 DataCrcMatches;
    u64 Reserved7;
    u64 Reserved8;
};
static_assert(sizeof(TEVO_TEST_STATISTICS) == 29 * sizeof(u64),
              "the statistics are 29 64-bit words, cleared word by word");

// The link statistics a family's GetIeeeStatistics fills; fields it does not fill stay untouched.
struct TEVO_IEEE_STATISTICS {
    u64 GoodPacketsReceived;
    u64 CrcErrors;
    u64 MissedPackets;
    u64 ExpectedPackets;
    u64 ReceiveErrors;
    u64 ExtraCounter;
};

// The record of the IEEE 1588 tests (master, slave): the traffic parameters, the time-sync settings the
// API applies, and what the tests leave in it (the last readings, the exchange counts, the slave's four
// time stamps and its offset samples).
struct TEVO_TIMESYNC_SAMPLE {
    s64 Adjustment; // the offset the slave stepped its clock by
    u64 T1;         // the master's Sync time of that exchange
};

struct TEVO_TIMESYNC_PARAMETERS {
    TEVO_TXRX_PARAMETERS TxrxParameters;
    u32 Mode;                     // 0 master, any other value slave
    HWA_TIME_VALUE ClockPeriod;   // period of the adapter's system-time clock
    HWA_TIME_VALUE ClockOutput;   // period of the clock output (the API applies it)
    BOOLEAN UseClockOutput;       // the tests re-arm the target time before every step
    HWA_TIME_VALUE SyncInterval;  // master: time between two Syncs
    u32 SampleCount;              // slave: offset samples per frequency adjustment (0 counts as 1)
    BOOLEAN NoAdjust;             // slave: compute, but never step or tune the clock
    u64 SystemTime;               // last system-time reading
    u64 TxTimestamp;              // last transmit stamp; 0 when none was latched
    u64 RxTimestamp;              // last receive stamp
    s64 PathDelay;                // slave: last mean path delay
    u64 SyncsSent;                // master
    u64 FollowUpsSent;            // master
    u64 DelayRequestsSent;        // slave
    u64 DelayResponsesSent;       // master
    u64 SyncsReceived;            // slave
    u64 FollowUpsReceived;        // slave
    u64 DelayRequestsReceived;    // master
    u64 DelayResponsesReceived;   // slave
    u64 T1;                       // slave: Sync sent (master's clock)
    u64 T2;                       // slave: Sync received
    u64 T3;                       // slave: Delay_Req sent
    u64 T4;                       // slave: Delay_Req received (master's clock)
    u16 SequenceId;               // sequence id of the current exchange
    TEVO_TIMESYNC_SAMPLE* Samples; // slave: SampleCount samples (HwaAllocateMemory); the record's owner
                                   // frees them with HwaFreeMemory
    u32 SampleIndex;              // slave: samples filled so far
};

// ---- the diagnostics function table -------------------------------------------------------------------

typedef TEVO_ADAPTER_NODE* TEVO_NODE;
// The caller sets the flag to 1 to end a running test. The flag is shared between threads (the one
// that ends a test and the test and its workers): it is read and written only through
// _TevoReadStopFlag and _TevoWriteStopFlag (atomic access, release and acquire, so that what the
// stopping thread did before is seen by the test it stops).
typedef s32* TEVO_STOP_FLAG;

// Slot shapes shared by several operations.
typedef HWA_STATUS (*TEVO_NODE_OPERATION)(TEVO_NODE node);
typedef HWA_STATUS (*TEVO_STOPPABLE_OPERATION)(TEVO_NODE node, TEVO_STOP_FLAG stop);
typedef HWA_STATUS (*TEVO_PACKET_OPERATION)(TEVO_NODE node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                                            u16 length, void* data, TEVO_STOP_FLAG stop);
typedef HWA_STATUS (*TEVO_LOOPBACK_TEST)(TEVO_NODE node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop);
typedef HWA_STATUS (*TEVO_FEATURE_TEST)(TEVO_NODE node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
typedef HWA_STATUS (*TEVO_TIMESYNC_TEST)(TEVO_NODE node, TEVO_TIMESYNC_PARAMETERS* params,
                                         TEVO_STOP_FLAG stop);
typedef HWA_STATUS (*TEVO_BYTE_COUNT_OPERATION)(TEVO_NODE node, u64* byteCount);
typedef HWA_STATUS (*TEVO_VALUE_OPERATION)(TEVO_NODE node, u32* value);
typedef HWA_STATUS (*TEVO_SIDE_TEST)(TEVO_NODE node, u32 side, TEVO_STOP_FLAG stop); // side: 0 MAC, 1 PHY
typedef HWA_STATUS (*TEVO_TUNNEL_FILTER_OPERATION)(TEVO_NODE node, u32 kind, TEVO_TXRX_PARAMETERS* params);

// The 107 operations in their fixed order. Slot 63 has no operation and stays empty.
struct TEVO_FUNCTION_TABLE {
    /*   1 */ TEVO_PACKET_OPERATION Loopback;
    /*   2 */ TEVO_PACKET_OPERATION TransmitAndReceiveSamePacket;
    /*   3 */ TEVO_PACKET_OPERATION TransmitSamePacket;
    /*   4 */ HWA_STATUS (*CustomBlastTransmit)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, u8* destination,
                                                TEVO_STOP_FLAG);
    /*   5 */ HWA_STATUS (*SetupExternalLoopback)(TEVO_NODE, u32 loopbackMode, TEVO_TXRX_PARAMETERS*);
    /*   6 */ HWA_STATUS (*CountTransmittedPacket)(TEVO_NODE, TEVO_TXRX_PARAMETERS*);
    /*   7 */ TEVO_NODE_OPERATION InitializeFamilyContext;
    /*   8 */ HWA_STATUS (*GetDefaultLinkSettings)(TEVO_NODE, HWA_LINK_SETTINGS*);
    /*   9 */ HWA_STATUS (*GetIeeeStatistics)(TEVO_NODE, TEVO_IEEE_STATISTICS*);
    /*  10 */ HWA_STATUS (*ConfigureTestOption)(TEVO_NODE, u32 option, BOOLEAN enable);
    /*  11 */ HWA_STATUS (*ReceiveExpectedPacket)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, TEVO_STOP_FLAG,
                                                  BOOLEAN* checksumGood);
    /*  12 */ HWA_STATUS (*ConfigureForFlags)(TEVO_NODE, u32 initFlags);
    /*  13 */ TEVO_NODE_OPERATION TestIovMailbox;
    /*  14 */ HWA_STATUS (*VerifySctpCrcOffload)(TEVO_NODE, u32* receiveDescriptor, u32 expectedCrc,
                                                 u8* frame, BOOLEAN crcCorrupted);
    /*  15 */ HWA_STATUS (*SetupFiveTupleFilter)(TEVO_NODE, void* filterRequest);
    /*  16 */ HWA_STATUS (*SetupVqpoolForTest)(TEVO_NODE, void*, void*, void*, void*, u32);
    /*  17 */ HWA_STATUS (*TestLoopback)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*,
                                         u16 payloadLength, void* payload, TEVO_STOP_FLAG, u32 loopbackMode);
    /*  18 */ TEVO_LOOPBACK_TEST TestPhyLoopback;
    /*  19 */ TEVO_LOOPBACK_TEST TestPcsPhyLoopback;
    /*  20 */ TEVO_LOOPBACK_TEST TestMacLoopback;
    /*  21 */ TEVO_LOOPBACK_TEST TestSwitchLoopback;
    /*  22 */ TEVO_LOOPBACK_TEST TestTcvrLoopback;
    /*  23 */ HWA_STATUS (*TestAdapterRegisters)(TEVO_NODE, u32* failingValue, TEVO_STOP_FLAG);
    /*  24 */ TEVO_NODE_OPERATION TestAdapterInterrupt;
    /*  25 */ TEVO_STOPPABLE_OPERATION TestFifo;
    /*  26 */ TEVO_STOPPABLE_OPERATION TestLink;
    /*  27 */ HWA_STATUS (*TestTransmit)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*,
                                         u8* destination, u16 payloadLength, void* payload, TEVO_STOP_FLAG);
    /*  28 */ HWA_STATUS (*TestCustomBlastTransmit)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, u64, u64,
                                                    u64 packetData, TEVO_STOP_FLAG);
    /*  29 */ HWA_STATUS (*TestReceive)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*, u16, u64,
                                        TEVO_STOP_FLAG);
    /*  30 */ HWA_STATUS (*TestFixedCountTransmit)(TEVO_NODE, HWA_LINK_SETTINGS*, TEVO_TXRX_PARAMETERS*, u64);
    /*  31 */ HWA_STATUS (*TestFixedCountReceive)(TEVO_NODE, HWA_LINK_SETTINGS*, TEVO_TXRX_PARAMETERS*, u64);
    /*  32 */ HWA_STATUS (*TestTransmitAndReceive)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*,
                                                   u8* destination, u32 payloadLength, void* payload,
                                                   TEVO_STOP_FLAG);
    /*  33 */ HWA_STATUS (*TestSender)(TEVO_NODE, u32, HWA_LINK_SETTINGS*, u16, u64, TEVO_STOP_FLAG);
    /*  34 */ HWA_STATUS (*TestResponder)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, u64, TEVO_STOP_FLAG);
    /*  35 */ TEVO_NODE_OPERATION TestEeprom;
    /*  36 */ TEVO_TIMESYNC_TEST TestTimesyncMasterMode;
    /*  37 */ TEVO_TIMESYNC_TEST TestTimesyncSlaveMode;
    /*  38 */ TEVO_PACKET_OPERATION TestTransmitAndReceiveLockStep; // the lock-step engine's own shape
    /*  39 */ HWA_STATUS (*TestVariableSizeTransmitAndReceive)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, u64,
                                                               TEVO_STOP_FLAG);
    /*  40 */ HWA_STATUS (*TestIpSecurity)(TEVO_NODE, void* testParameters, TEVO_STOP_FLAG);
    /*  41 */ TEVO_NODE_OPERATION TestModem;
    /*  42 */ BOOLEAN (*IsAdapterFeaturePresent)(TEVO_NODE, u32 kind);
    /*  43 */ HWA_STATUS (*GetCableQuality)(TEVO_NODE, void* result, void* second);
    /*  44 */ TEVO_NODE_OPERATION TestFirmwareInterface;
    /*  45 */ TEVO_NODE_OPERATION TestRmgt;
    /*  46 */ HWA_STATUS (*GetRmgtStatus)(TEVO_NODE, u32*, u32*, u32*);
    /*  47 */ TEVO_SIDE_TEST PreconfiguredLoopbackTest;
    /*  48 */ TEVO_SIDE_TEST ExtendedLoopback;
    /*  49 */ TEVO_NODE_OPERATION TestCircuitBreaker;
    /*  50 */ TEVO_FEATURE_TEST TestTxChecksumOffload;
    /*  51 */ TEVO_FEATURE_TEST TestVlan;
    /*  52 */ HWA_STATUS (*TestPortVlan)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, u64, TEVO_STOP_FLAG);
    /*  53 */ TEVO_FEATURE_TEST TestVqpool;
    /*  54 */ TEVO_FEATURE_TEST TestDce;
    /*  55 */ TEVO_FEATURE_TEST TestRxQueues;
    /*  56 */ TEVO_FEATURE_TEST TestRxChecksumOffload;
    /*  57 */ TEVO_FEATURE_TEST TestNfs;
    /*  58 */ TEVO_NODE_OPERATION TestPhyPowerDown;
    /*  59 */ HWA_STATUS (*TestPhyLinkDisconnect)(TEVO_NODE, BOOLEAN);
    /*  60 */ TEVO_FEATURE_TEST TestLanseal;
    /*  61 */ TEVO_FEATURE_TEST TestIpSec;
    /*  62 */ TEVO_FEATURE_TEST TestIpSecWithTso;
    /*  63 */ void* Unused63;
    /*  64 */ HWA_STATUS (*TestBcnRxFilters)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, u32 cycle, TEVO_STOP_FLAG);
    /*  65 */ TEVO_FEATURE_TEST TestBcnTx;
    /*  66 */ TEVO_STOPPABLE_OPERATION TestIov;
    /*  67 */ TEVO_FEATURE_TEST TestTimeSync;
    /*  68 */ TEVO_FEATURE_TEST TestWakeUpFilters;
    /*  69 */ TEVO_FEATURE_TEST TestSctpTxCrcOffload;
    /*  70 */ TEVO_FEATURE_TEST TestSctpRxCrcOffload;
    /*  71 */ TEVO_STOPPABLE_OPERATION TestRxFilters;
    /*  72 */ TEVO_FEATURE_TEST TestRscOffload;
    /*  73 */ TEVO_FEATURE_TEST TestFcoeTxCrcOffload;
    /*  74 */ TEVO_NODE_OPERATION TestFlashSecurity;
    /*  75 */ TEVO_STOPPABLE_OPERATION TestNvmAutoload;
    /*  76 */ TEVO_NODE_OPERATION UpdateThroughput;
    /*  77 */ TEVO_BYTE_COUNT_OPERATION GetTransmittedByteCount;
    /*  78 */ TEVO_BYTE_COUNT_OPERATION GetReceivedByteCount;
    /*  79 */ HWA_STATUS (*GetSupportedTests)(TEVO_NODE, u32* testIds, u32* count);
    /*  80 */ HWA_STATUS (*TestExternalLoopback)(TEVO_NODE, void* testParameters, char* buffer,
                                                 TEVO_STOP_FLAG);
    /*  81 */ HWA_STATUS (*TestTdr)(TEVO_NODE, char* buffer, TEVO_STOP_FLAG);
    /*  82 */ BOOLEAN (*WaitForLink)(TEVO_NODE, TEVO_STOP_FLAG, u32 timeoutMs, BOOLEAN force, u32 reserved);
    /*  83 */ TEVO_NODE_OPERATION TestFanFailure;
    /*  84 */ TEVO_FEATURE_TEST TestFiveTupleFilters;
    /*  85 */ TEVO_FEATURE_TEST TestRssOffload;
    /*  86 */ TEVO_FEATURE_TEST TestFcoeTxRxFeatures;
    /*  87 */ TEVO_NODE_OPERATION TestMsixInterrupts;
    /*  88 */ TEVO_FEATURE_TEST TestStreamsortFilters;
    /*  89 */ TEVO_FEATURE_TEST TestNvgreFiltering;
    /*  90 */ TEVO_FEATURE_TEST TestNvgreOffload;
    /*  91 */ TEVO_FEATURE_TEST TestVxlanFiltering;
    /*  92 */ TEVO_FEATURE_TEST TestVxlanOffload;
    /*  93 */ TEVO_VALUE_OPERATION TestFifoMemoryShorts;
    /*  94 */ TEVO_VALUE_OPERATION TestFifoEcc;
    /*  95 */ TEVO_NODE_OPERATION TestThermalSensor;
    /*  96 */ TEVO_NODE_OPERATION TestOverheatingAlarms;
    /*  97 */ HWA_STATUS (*TestEee)(TEVO_NODE, void* testParameters, TEVO_STOP_FLAG);
    /*  98 */ TEVO_NODE_OPERATION PreconfiguredPeBasicTest;
    /*  99 */ TEVO_NODE_OPERATION PreconfiguredIwarpLoopbackTest;
    /* 100 */ TEVO_NODE_OPERATION TestShadowRam;
    /* 101 */ TEVO_NODE_OPERATION TestDmac;
    /* 102 */ HWA_STATUS (*QavTestsEngine)(TEVO_NODE, u32 testId, u64 value, TEVO_STOP_FLAG);
    /* 103 */ TEVO_STOPPABLE_OPERATION TestPushMode;
    /* 104 */ TEVO_NODE_OPERATION TestFlash;
    /* 105 */ TEVO_TUNNEL_FILTER_OPERATION ConfigureFiltersForTunneledPackets;
    /* 106 */ TEVO_TUNNEL_FILTER_OPERATION RemoveFiltersForTunneledPackets;
    /* 107 */ HWA_STATUS (*GetStatisticsSummary)(TEVO_NODE, void* summary);
};

#define TEVO_FUNCTION_TABLE_SLOTS 107u
static_assert(sizeof(TEVO_FUNCTION_TABLE) == TEVO_FUNCTION_TABLE_SLOTS * sizeof(void*),
              "the diagnostics function table is 107 pointer-sized slots");
static_assert(offsetof(TEVO_FUNCTION_TABLE, InitializeFamilyContext) == 6 * sizeof(void*), "slot 7");
static_assert(offsetof(TEVO_FUNCTION_TABLE, ConfigureForFlags) == 11 * sizeof(void*), "slot 12");
static_assert(offsetof(TEVO_FUNCTION_TABLE, Unused63) == 62 * sizeof(void*), "slot 63");
static_assert(offsetof(TEVO_FUNCTION_TABLE, GetStatisticsSummary) == 106 * sizeof(void*), "slot 107");

// ---- the node's periodic test callback ------------------------------------------------------------------

typedef void (*TEVO_CALLBACK)(void* context);

// ---- status codes of the diagnostics library (facility 0xB) ---------------------------------------------

// The named codes, one per row of tevostatus.def.
#define TEVO_STATUS_ROW(name, value, text) inline constexpr HWA_STATUS name = value;
#include "tevostatus.def"

// The pass status the transmit/receive engines hold before their first pass (and the result of a ring
// run before anything ran): not 0, so that a run that never passed does not count as a success. It has
// no text of its own.
inline constexpr HWA_STATUS TEVO_STATUS_NO_PASS_YET = 1u;

// Produces one of the codes above through the status registry, so that its text is registered the first
// time it is made, and returns it. A code this library does not know is returned as it is.
HWA_STATUS _TevoMakeStatus(HWA_STATUS code);

// ---- values shared between threads --------------------------------------------------------------------
// Atomic access on plain fields, so that the records keep their layout.

inline s32 _TevoReadStopFlag(const s32* flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}
inline void _TevoWriteStopFlag(s32* flag, s32 value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}
// 1 in the flag: the run is to end. A NULL flag never asks.
inline bool _TevoStopRequested(const s32* flag) {
    return flag != NULL && _TevoReadStopFlag(flag) == 1;
}

inline u64 _TevoCounterRead(const u64* counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}
inline void _TevoCounterWrite(u64* counter, u64 value) {
    __atomic_store_n(counter, value, __ATOMIC_RELAXED);
}
inline void _TevoCounterAdd(u64* counter, u64 amount) {
    (void)__atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
}
inline void _TevoCounterSubtract(u64* counter, u64 amount) {
    (void)__atomic_fetch_sub(counter, amount, __ATOMIC_RELAXED);
}

// ---- interfaces -----------------------------------------------------------------------------------------

// A zeroed parameter record from the library allocator (free it with HwaFreeMemory), or NULL. With
// defaults TRUE, ClearStatsCounts is TRUE and PacketFormat is TEVO_DEFAULT_PACKET_FORMAT.
TEVO_TXRX_PARAMETERS* TevoAllocateTxrxParameters(BOOLEAN defaults);

// Zeroes the node's test statistics, clears the adapter's hardware statistics and the per-queue
// receive counters; 1 for a NULL node, else 0.
HWA_STATUS TevoClearAdapterStatistics(TEVO_ADAPTER_NODE* node);

// 1 when the node or the callback is missing or the interval is 0; 0xC86B600B when the node already
// has a callback; otherwise stores it (last run time 0) and returns 0.
HWA_STATUS TevoRegisterCallback(TEVO_ADAPTER_NODE* node, TEVO_CALLBACK callback, u32 intervalMs,
                                void* context);
// Clears the node's callback fields; 0 when a callback was registered, 0xC86B600B when none was, 1 for a
// NULL node.
HWA_STATUS TevoUnregisterCallback(TEVO_ADAPTER_NODE* node);

// The status text of a code (NULL when it has none) and, when asked for, its length without terminator.
const char* TevoGetStatusText(HWA_STATUS status, u32* length);
// Copies the status text into the caller's buffer of *length characters (cut and always terminated).
// 1 for a NULL length; 0xC86A0002 when the text and its terminator do not fit; else 0. *length becomes
// the text's length plus one. A code without a text gives 0x486B6002 with the buffer emptied and *length
// 1 (the empty text and its terminator).
HWA_STATUS TevoGetStatusString(HWA_STATUS status, char* buffer, u32* length);
