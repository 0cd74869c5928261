// The diagnostics adapter API: adapter nodes, adapter lists, opening and releasing a node's adapter and
// binding the family diagnostics to it.
//
// A node describes one PCI function (its location and device records), holds the adapter handle while
// the adapter is open, and carries the diagnostics function table, the test statistics and the working
// state of the test engines. Nodes are chained into singly linked adapter lists that own them: each
// list element is a node followed by the link to the next element. A caller holds a list as a pointer
// to its first element; an empty list is NULL.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"
#include "tevodiag.h"
#include "tevopacket.h"

struct TEVO_HEADER_STACK;
struct TEVO_SCRIPT_LINE;

#define TEVO_FAILED_PACKET_SIZE 16384u

// The last packet-verification failure of a node.
struct TEVO_FAILED_PACKET {
    BOOLEAN Stored; // 1: the record holds a failure
    u8 SentPacket[TEVO_FAILED_PACKET_SIZE];
    u8 ReceivedPacket[TEVO_FAILED_PACKET_SIZE];
    u32 FirstDifferenceOffset;
    u32 ComparedLength;
};

// Per receive queue of a node's adapter: the received-packet count and whether the queue takes part.
struct TEVO_QUEUE_RECEIVE {
    u64 ReceivedPackets;
    BOOLEAN Enabled;
};

// The diagnostics adapter node.
struct TEVO_ADAPTER_NODE {
    HWA_ADAPTER_HANDLE AdapterHandle; // NULL while the node is not open
    u8 MacAddress[6];                 // read at opening with EEPROM or transmit/receive access
    TEVO_FUNCTION_TABLE FunctionTable;
    TEVO_TEST_STATISTICS TestStatistics;
    HWA_DEVICE_LOCATION DeviceLocation;
    PCI_DEVICE PciDevice; // image of the configuration header
    HWA_DEVICE HwaDevice; // the library's description, when the node was made from one
    void* FamilyContext;  // allocated by the family's InitializeFamilyContext; freed at release
    TEVO_SCRIPT_LINE* ScriptLines;
    u32 InitFlags;        // the flags of the last opening
    u32 CallbackInterval; // periodic test callback interval in ms; 0 = none registered
    TEVO_CALLBACK Callback;
    u64 LastCallbackTime;
    void* CallbackContext;
    s32 TestState; // 0 idle; 1 while a test entry point runs its family operation
    TEVO_FAILED_PACKET FailedPacket;
    u32 MsixVectorCount;
    void* MsixVectors;
    void* MsixTargetPage;
    u64 MsixTableAddress;
    u32 MsixTableOffset;
    u32 MsixCapabilityOffset;
    void* MsiTargetPage;
    u64 MsiTargetPhysical;
    u32 MsiCapabilityOffset;
    HWA_LINK_STATE LinkState; // cleared at opening
    u8 RandomTable[256];      // a permutation of 0..255 for random payloads
    TEVO_HEADER_STACK* HeaderStack;
    void* PoolRecords; // NULL outside a Vqpool test
    u32 PoolRecordCount; // entries of PoolRecords: a queue at or past it has no record
    TEVO_QUEUE_RECEIVE* QueueReceive;
    u32 DefaultLoopbackMode; // HWA_LOOPBACK_*: the kind the generic loopback tests run
    u32 QueueReceiveCount;   // entries of QueueReceive, so that no walk can pass its end
    // Set by a family's binding whose transmit descriptor takes VLAN id 0 as "no tag": the VLAN tests'
    // walk of ids then passes over 0.
    BOOLEAN VlanIdZeroUntagged;
};

// One element of an adapter list.
struct TEVO_ADAPTER_LIST_ELEMENT {
    TEVO_ADAPTER_NODE Node;
    TEVO_ADAPTER_LIST_ELEMENT* Next;
};
typedef TEVO_ADAPTER_LIST_ELEMENT* TEVO_ADAPTER_LIST;

// List filters of TevoGenerateAdapterList; any other value selects nothing.
#define TEVO_LIST_FILTER_ALL 1u            // every PCI function the bus scan reports
#define TEVO_LIST_FILTER_NETWORK 2u        // class code 2 (network controller)
#define TEVO_LIST_FILTER_SUPPORTED 3u      // ids that one of the ten family modules claims
#define TEVO_LIST_FILTER_MODULE_SUBSET 10u // devices in a family module's subset

// One row of the process-wide device-id filter; 0xFFFF in a field matches any value.
struct TEVO_DEVICE_ID_FILTER {
    u16 VendorId;
    u16 DeviceId;
    u16 SubsystemVendorId;
    u16 SubsystemId;
};

// Sort comparator of _TevoSortAdapterList: 1 when a sorts before b, 2 when after, 0 when equal.
typedef u32 (*TEVO_NODE_COMPARATOR)(TEVO_ADAPTER_NODE* a, TEVO_ADAPTER_NODE* b);

// ---- adapter lists ----------------------------------------------------------------------------------

// Frees any list in *head and builds a new one from the bus, sorted by segment, bus, device and
// function. 0, or 0xC86B7016 with *head NULL when no node was made; 1 for a NULL head. With initialise
// TRUE every node is opened with init flags 0 as it is made.
HWA_STATUS TevoGenerateAdapterList(u32 filter, BOOLEAN initialise, TEVO_ADAPTER_LIST* head);
u32 TevoGetNumberOfAdapters(TEVO_ADAPTER_LIST list);
// The n-th node from 0; NULL when n is negative or not below the count.
TEVO_ADAPTER_NODE* TevoGetNthAdapter(TEVO_ADAPTER_LIST list, s32 n);
// Releases every open adapter of the list, frees every element and sets *head to NULL.
HWA_STATUS TevoFreeAdapterList(TEVO_ADAPTER_LIST* head);
TEVO_ADAPTER_NODE* TevoFindAdapterByHandle(HWA_ADAPTER_HANDLE handle, TEVO_ADAPTER_LIST list);

// Installs the process-wide id filter (the rows stay the caller's). 1, changing nothing, when the array
// pointer or the count equals the installed one (nothing installed: NULL and 0).
HWA_STATUS TevoSetDeviceIdFilter(TEVO_DEVICE_ID_FILTER* rows, u32 count);
HWA_STATUS TevoClearDeviceIdFilter(void);

// Make one node for a location, initialise it as _TevoInitializeAdapterNode does and append it to the
// list. The new node, or NULL for a missing head or location or when memory runs out.
TEVO_ADAPTER_NODE* TevoCreateAdapterFromLocation(TEVO_ADAPTER_LIST* head, HWA_DEVICE_LOCATION* location,
                                                 PCI_DEVICE* pciDevice, BOOLEAN initialise, u32 initFlags);
TEVO_ADAPTER_NODE* TevoCreateAdapterFromDeviceInfo(TEVO_ADAPTER_LIST* head, HWA_DEVICE_LOCATION* location,
                                                   HWA_DEVICE* hwaDevice, BOOLEAN initialise, u32 initFlags);
// Describes a caller-owned node (not part of any list) from a location; 1 for a missing argument or
// when a working buffer cannot be allocated.
HWA_STATUS TevoInitializeAdapterNodeFromLocation(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);

// ---- node accessors (a NULL node gives NULL or 0) ----------------------------------------------------

HWA_ADAPTER_HANDLE TevoGetAdapterHandle(TEVO_ADAPTER_NODE* node);
u8* TevoGetMacAddress(TEVO_ADAPTER_NODE* node);
TEVO_TEST_STATISTICS* TevoGetTestStatistics(TEVO_ADAPTER_NODE* node);
void* TevoGetFamilyContext(TEVO_ADAPTER_NODE* node);
HWA_DEVICE_LOCATION* TevoGetDeviceLocation(TEVO_ADAPTER_NODE* node);
PCI_DEVICE* TevoGetPciDevice(TEVO_ADAPTER_NODE* node);
u32 TevoGetInitFlags(TEVO_ADAPTER_NODE* node);
s32 TevoGetTestState(TEVO_ADAPTER_NODE* node);
// The failure record when it holds one, else NULL.
TEVO_FAILED_PACKET* TevoGetFailedPacketRecord(TEVO_ADAPTER_NODE* node);
HWA_LINK_STATE* TevoGetLinkStateRecord(TEVO_ADAPTER_NODE* node);

// ---- opening and release -----------------------------------------------------------------------------

// Opens the node's adapter at its stored location with the flags; 1 for a NULL node, else the result of
// _TevoInitializeAdapterNode.
HWA_STATUS TevoInitializeAdapter(u32 initFlags, TEVO_ADAPTER_NODE* node);
// Releases the node's adapter and frees its family context, header stack, script lines and receive-queue
// array. 1 for a NULL node or when the library refused the release, else 0.
HWA_STATUS TevoReleaseAdapter(TEVO_ADAPTER_NODE* node);

// ---- internal -----------------------------------------------------------------------------------------

// Describes the node from the location and the device record (an HWA_DEVICE, a PCI_DEVICE image or
// NULL) of recordBytes bytes: a record smaller than an HWA_DEVICE is a configuration header whatever its
// first bytes say, and no more than the record's bytes are read. With initialise TRUE opens the adapter,
// binds the family diagnostics and prepares the node for the flags. The result of opening is that of
// the family's ConfigureForFlags.
HWA_STATUS _TevoInitializeAdapterNode(HWA_DEVICE_LOCATION location, void* deviceRecord, u32 recordBytes,
                                      BOOLEAN initialise, u32 initFlags, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoBuildAdapterList(u32 filter, BOOLEAN initialise, TEVO_ADAPTER_LIST* head);
// Copies the node into a new element at the end of the list; the element, or NULL (list unchanged).
TEVO_ADAPTER_LIST_ELEMENT* _TevoAppendAdapterNode(TEVO_ADAPTER_NODE* node, TEVO_ADAPTER_LIST* head);
void _TevoSortAdapterList(TEVO_ADAPTER_LIST* head, TEVO_NODE_COMPARATOR comparator);
u32 _TevoCompareAdapterLocations(TEVO_ADAPTER_NODE* a, TEVO_ADAPTER_NODE* b);
// Empties the table and asks the binding stubs in order until one binds; 0xC86B6006 when none does.
HWA_STATUS _TevoBindFunctionTable(HWA_DEVICE_LOCATION location, TEVO_ADAPTER_NODE* node);
void _TevoClearFunctionTable(TEVO_ADAPTER_NODE* node);

// The number of receive queues of an open adapter: 0 for a handle that is not open, 1 when the family
// does not say.
u32 _TevoGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
// Whether the node's adapter is open: from TevoInitializeAdapter until TevoReleaseAdapter. FALSE for a
// NULL node.
BOOLEAN _TevoIsAdapterOpen(const TEVO_ADAPTER_NODE* node);

// ---- test numbers and packet formats -------------------------------------------------------------------
//
// The numbered tests: the ids the dispatcher runs, the catalogue names and the families list as supported.
// A node's loopback kinds are the link settings' HWA_LOOPBACK_* modes.
enum TEVO_TEST_NUMBER : u32 {
    TEVO_TEST_EEPROM = 1,
    TEVO_TEST_FIFO = 2,
    TEVO_TEST_REGISTER = 3,
    TEVO_TEST_INTERRUPT = 4,
    TEVO_TEST_MAC_LOOPBACK = 5,
    TEVO_TEST_PHY_LOOPBACK = 6,
    TEVO_TEST_TRANSCEIVER_LOOPBACK = 7,
    TEVO_TEST_EXTERNAL_LOOPBACK = 8,
    TEVO_TEST_LINK = 11,
    TEVO_TEST_NETWORK = 12,
    TEVO_TEST_TDR = 13,
    TEVO_TEST_IP_SECURITY = 14,
    TEVO_TEST_MODEM = 15,
    TEVO_TEST_RMGT = 16,
    TEVO_TEST_LOOPBACK = 17, // by the node's default loopback kind
    TEVO_TEST_EXTENDED_LOOPBACK = 18,
    TEVO_TEST_TSO = 19,
    TEVO_TEST_TX_CHECKSUM_OFFLOAD = 20,
    TEVO_TEST_RX_CHECKSUM_OFFLOAD = 21,
    TEVO_TEST_VLAN = 22,
    TEVO_TEST_VQPOOL = 23,
    TEVO_TEST_NFS = 24,
    TEVO_TEST_DCE = 25,
    TEVO_TEST_RX_QUEUES = 26,
    TEVO_TEST_LANSEAL = 27,
    TEVO_TEST_IPSEC = 28,
    TEVO_TEST_IPSEC_WITH_TSO = 29,
    TEVO_TEST_TIME_SYNC = 30,
    TEVO_TEST_RX_FILTERS = 31,
    TEVO_TEST_FIVE_TUPLE_FILTER = 32,
    TEVO_TEST_SCTP_CRC_OFFLOAD = 33,
    TEVO_TEST_BCN_TX = 34, // the BCN congestion-tag offload
    TEVO_TEST_BCN_RX_FILTERS_SHORT = 35,
    TEVO_TEST_BCN_RX_FILTERS = 36,
    TEVO_TEST_RSC_OFFLOAD = 37,
    TEVO_TEST_IOV = 38,
    TEVO_TEST_FCOE = 39,
    TEVO_TEST_SCTP_RX_CRC_OFFLOAD = 40,
    TEVO_TEST_RSS_OFFLOAD = 41,
    TEVO_TEST_PHY_POWER_DOWN = 42,
    TEVO_TEST_PHY_LINK_DISCONNECT = 43,
    TEVO_TEST_MSIX_INTERRUPTS = 44,
    TEVO_TEST_STREAMSORT_FILTERS = 45,
    TEVO_TEST_WAKE_UP_FILTERS = 46,
    TEVO_TEST_HW_ALARMS = 47,
    TEVO_TEST_EEE = 48,
    TEVO_TEST_SHADOW_RAM = 49,
    TEVO_TEST_DMA_COALESCING = 50,
    TEVO_TEST_QAV_ONE_QUEUE = 51,
    TEVO_TEST_QAV_TWO_QUEUES = 52,
    TEVO_TEST_QAV_MIXED_QUEUES = 53,
    TEVO_TEST_QAV_CONSTANT_INTERVALS = 54,
    TEVO_TEST_NVM_SECURITY = 55,
    TEVO_TEST_SWITCH_LOOPBACK = 56,
    TEVO_TEST_NVGRE_FILTERING = 57,
    TEVO_TEST_NVGRE_OFFLOAD = 58,
    TEVO_TEST_VXLAN_FILTERING = 59,
    TEVO_TEST_VXLAN_OFFLOAD = 60,
    TEVO_TEST_PUSH_MODE = 61,
    TEVO_TEST_PE_BASIC = 62,
    TEVO_TEST_FLASH = 63,
    TEVO_TEST_NVM_AUTOLOAD = 64,
    TEVO_TEST_PCS_PHY_LOOPBACK = 65,
    TEVO_TEST_PORT_VLAN = 66,
};

// The packet formats (TEVO_PACKET_FORMAT) of the presets and of the families' own runs.
enum TEVO_TEST_FORMAT : TEVO_PACKET_FORMAT {
    TEVO_FORMAT_DIAGNOSTIC_INCREMENTING =
        TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_INCREMENTING),
    TEVO_FORMAT_DIAGNOSTIC_RANDOM = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_RANDOM),
    TEVO_FORMAT_ETHERNET_RANDOM = TevoMakePacketFormat(TEVO_HEADER_ETHERNET, TEVO_PAYLOAD_RANDOM),
    TEVO_FORMAT_TCP_RANDOM = TevoMakePacketFormat(TEVO_PACKET_TCP_IPV4, TEVO_PAYLOAD_RANDOM),
    TEVO_FORMAT_VLAN_RANDOM = TevoMakePacketFormat(TEVO_HEADER_VLAN, TEVO_PAYLOAD_RANDOM),
    TEVO_FORMAT_IPV4_RANDOM = TevoMakePacketFormat(TEVO_HEADER_IPV4, TEVO_PAYLOAD_RANDOM),
    TEVO_FORMAT_VAXT2_RANDOM = TevoMakePacketFormat(TEVO_PACKET_IPV4_VAXT2, TEVO_PAYLOAD_RANDOM),
    TEVO_FORMAT_VAXT3_RANDOM = TevoMakePacketFormat(TEVO_PACKET_VAXT3_IPV4, TEVO_PAYLOAD_RANDOM),
    TEVO_FORMAT_PLOE_RANDOM = TevoMakePacketFormat(TEVO_PACKET_IPV4_PLOE, TEVO_PAYLOAD_RANDOM),
};

// ---- test entry points ------------------------------------------------------------------------------------
//
// Every diagnostic test is reached through one of these. Each takes the node first, prepares the adapter
// in a fixed way, calls one operation of the node's function table and reports. Unless a line says
// otherwise an entry answers 1 for a missing node or required argument, 0xC86B600C "Adapter not ready"
// for a node whose adapter is not open (released, or never opened), and 0xC86A0003 when the family left
// the operation's slot empty. An entry that takes a stop flag sets it to 0 before the test. While the
// family's operation runs, the node's TestState is 1.
//
// The common frame, in this order (each entry has the steps its comment names):
//   B  print the beginning line (HWA_DEBUG_DIAGNOSTICS)
//   Z  set the stop flag to 0
//   R  reset the adapter unless params say DontResetAdapter (result not looked at);
//      R! reset it always: a failed reset is 0xC86B600C and the operation is not called
//   Q  make params' TxQueueNumber and RxQueueNumber the current queues
//   T  TestState 1 around the operation
//   C  clear the test statistics when params say ClearStatsCounts
//   V  with VerifyReceiveData, counted compare errors make the result 0x486B701A (success included)
//   E  print the ending line with the result and its text (HWA_DEBUG_DIAGNOSTICS)

// Loopback tests: link settings, payload length and payload go to the family unchanged.
// B Z R Q T C V E
HWA_STATUS TevoTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestPcsPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop);
// Z R Q T C V, no beginning or ending line.
HWA_STATUS TevoTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                TEVO_STOP_FLAG stop);
// Z R Q T C V E; the family also gets the loopback mode: the link settings' LoopbackMode when given,
// else the node's DefaultLoopbackMode.
HWA_STATUS TevoTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                            HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                            TEVO_STOP_FLAG stop);

// Other framed tests.
// B Z T R! E; failingValue receives the family's report of a failing register.
HWA_STATUS TevoTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingValue, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestAdapterInterrupt(TEVO_ADAPTER_NODE* node);          // B T E, no reset
HWA_STATUS TevoTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop); // B Z T R! E
HWA_STATUS TevoTestEeprom(TEVO_ADAPTER_NODE* node);                    // B T R! E
// B Z T; starts the adapter for the test with the family's default link settings (no params, units
// left alone): a failed start is 0xC86B600C and the family is not called; E.
HWA_STATUS TevoTestLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestMsixInterrupts(TEVO_ADAPTER_NODE* node);    // B T E
HWA_STATUS TevoTestFirmwareInterface(TEVO_ADAPTER_NODE* node); // B E, TestState untouched
HWA_STATUS TevoTestRmgt(TEVO_ADAPTER_NODE* node);              // B E, TestState untouched
HWA_STATUS TevoTestShadowRam(TEVO_ADAPTER_NODE* node);         // B T R! E
HWA_STATUS TevoTestDmac(TEVO_ADAPTER_NODE* node);              // B T, reset (a failed reset is 1), E
HWA_STATUS TevoTestFlashSecurity(TEVO_ADAPTER_NODE* node);     // B T E
// T R! around the family's QAV engine with test id 51, 52, 53 or 54; B and E lines of their own.
HWA_STATUS TevoTestQavOneQueue(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestQavTwoQueues(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestQavMixedQueues(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestQavConstantIntervals(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop);
// B, a missing stop flag becomes a local one, Z T, the test statistics always cleared, E.
HWA_STATUS TevoTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* testParameters, char* buffer,
                                    TEVO_STOP_FLAG stop);

// Transmit and receive tests (no beginning or ending lines).
// 1 first for payload pattern 3 without payload or length; Z Q, adapter started for the test with
// params and link settings (units left alone), T.
HWA_STATUS TevoTestTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                            HWA_LINK_SETTINGS* linkSettings, u8* destination, u16 payloadLength,
                            void* payload, TEVO_STOP_FLAG stop);
// Z Q, adapter started for the test with transmit and receive units enabled, T.
HWA_STATUS TevoTestTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u8* destination, u32 payloadLength,
                                      void* payload, TEVO_STOP_FLAG stop);
// Z; 1 for payload pattern 3 and no packet data; T.
HWA_STATUS TevoTestCustomBlastTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 first,
                                       u64 second, u64 packetData, TEVO_STOP_FLAG stop);
// Z R (with link settings also a link reset with them); only RxQueueNumber made current; T.
HWA_STATUS TevoTestReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                           HWA_LINK_SETTINGS* linkSettings, u16 first, u64 second, TEVO_STOP_FLAG stop);
// Z; with link settings a link reset with them; T.
HWA_STATUS TevoTestSender(TEVO_ADAPTER_NODE* node, u32 first, HWA_LINK_SETTINGS* linkSettings, u16 second,
                          u64 third, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 value,
                             TEVO_STOP_FLAG stop); // Z Q T
HWA_STATUS TevoTestVariableSizeTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                  u64 value, TEVO_STOP_FLAG stop); // Z Q T
// Q, adapter started for the test with params and transmit and receive units enabled, T; the stop flag
// is left as the caller set it. The frames go to the broadcast address; the link settings are not
// applied. dataLength and data are the caller's payload (payload pattern 3).
HWA_STATUS TevoTestTransmitAndReceiveLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                              HWA_LINK_SETTINGS* linkSettings, u16 dataLength, void* data,
                                              TEVO_STOP_FLAG stop);
// Z, reset (result not looked at), T; a family without the test also prints that TDR is not supported.
HWA_STATUS TevoTestTdr(TEVO_ADAPTER_NODE* node, char* buffer, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestIpSecurity(TEVO_ADAPTER_NODE* node, void* testParameters, TEVO_STOP_FLAG stop); // Z T R!
HWA_STATUS TevoTestModem(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);                            // Z T R!

// Tests with a sequence of their own.
// IEEE 1588: 0xC86B8014 unless the adapter offers both time-sync offload bits; queues of the embedded
// params, time-sync mode, clock period and (when asked) clock output set, adapter started for the test,
// then the family's master or slave test by the mode. A failed clock output clears the request flag in
// the caller's record.
HWA_STATUS TevoTestTimesync(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params, TEVO_STOP_FLAG stop);
// Starts the adapter for the test, waits for link (0xC86A2008 without), then runs the family's lock-step
// test toward the destination (NULL: broadcast), again while it misses the expected packet, params say
// ContinueOnMissingPacket and the stop flag is not 1. 1 for a missing node, params or stop flag; a stop
// does not change the result: the family's last answer is returned as it is.
HWA_STATUS TevoTestReceiveExpected(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u8* destination, u16 dataLength,
                                   void* data, TEVO_STOP_FLAG stop);
// Fixed-count tests at one speed bit of HWA_LINK_SETTINGS (1, 2, 4, 8, 16, 0x20 or 0x400): the entry
// makes the params record (802.3 frames, random payload, 1024 bytes on the transmit side), resets the
// adapter and sets the link settings and pacing the speed asks for. 1 when the record cannot be made.
HWA_STATUS TevoTestFixedCountTransmit(TEVO_ADAPTER_NODE* node, s32 speed, u64 packetCount, u64 value);
HWA_STATUS TevoTestFixedCountReceive(TEVO_ADAPTER_NODE* node, s32 speed, u64 packetCount, u64 value);
// Checks the flash description (an unknown flash fails with 0xC86B8015 and skips the family's test), then
// takes the family's flash test's result, also without a mapped window; without a family test, 0.
HWA_STATUS TevoTestFlash(TEVO_ADAPTER_NODE* node);

// Plain forwarders: check the node and the required arguments (1 when one is missing), call the slot
// with the same arguments and return its result.
HWA_STATUS TevoTransmitAndReceiveSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            u8* destination, u16 length, void* data, TEVO_STOP_FLAG stop);
HWA_STATUS TevoSetupVqpoolForTest(TEVO_ADAPTER_NODE* node, void* first, void* second, void* third,
                                  void* fourth, u32 value);
HWA_STATUS TevoGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics);
HWA_STATUS TevoConfigureTestOption(TEVO_ADAPTER_NODE* node, u32 option, BOOLEAN enable);
// FALSE for a NULL node or a family without the operation.
BOOLEAN TevoIsAdapterFeaturePresent(TEVO_ADAPTER_NODE* node, u32 kind);
HWA_STATUS TevoGetCableQuality(TEVO_ADAPTER_NODE* node, void* result, void* second);
// A family without the operation gives 0xC86A0003 with the outputs 0, 1 and 0.
HWA_STATUS TevoGetRmgtStatus(TEVO_ADAPTER_NODE* node, u32* first, u32* second, u32* third);
HWA_STATUS TevoTestCircuitBreaker(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoUpdateThroughput(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount);
HWA_STATUS TevoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount);
// The stop flag is required and must not already be 1.
HWA_STATUS TevoTestExtendedMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestExtendedPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestPhyPowerDown(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoTestPhyLinkDisconnect(TEVO_ADAPTER_NODE* node, BOOLEAN value);
HWA_STATUS TevoTestIov(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);       // stop flag required
HWA_STATUS TevoTestRxFilters(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop); // required, not already 1
HWA_STATUS TevoTestFanFailure(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoTestThermalSensor(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoTestOverheatingAlarms(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoTestEee(TEVO_ADAPTER_NODE* node, void* testParameters, TEVO_STOP_FLAG stop); // stop required
HWA_STATUS TevoTestPushMode(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);                  // stop required
HWA_STATUS TevoTestPreconfiguredPeBasic(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoTestPreconfiguredIwarpLoopback(TEVO_ADAPTER_NODE* node);
HWA_STATUS TevoTestNvmAutoload(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Reset the adapter first (result not looked at); a missing output is replaced by a local one.
HWA_STATUS TevoTestFifoEcc(TEVO_ADAPTER_NODE* node, u32* value);
HWA_STATUS TevoTestFifoMemoryShorts(TEVO_ADAPTER_NODE* node, u32* value);
HWA_STATUS TevoConfigureFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                                  TEVO_TXRX_PARAMETERS* params);
HWA_STATUS TevoRemoveFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                               TEVO_TXRX_PARAMETERS* params);
// A NULL node or summary gives 0xC86A0008 instead of 1.
HWA_STATUS TevoGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary);

// ==== virtual-function lists, the multi-adapter list and test utilities ====================================

struct TEVO_REGISTER_TEST_ENTRY; // tevodiag_pattern.h

// The process-wide multi-adapter transmit/receive list: at most 16 entries.
#define TEVO_MULTI_ADAPTER_LIST_SIZE 16u
// Roles of a multi-adapter entry; any other value takes part in neither direction and is not polled for
// link.
#define TEVO_MULTI_ADAPTER_ROLE_TXRX 1u
#define TEVO_MULTI_ADAPTER_ROLE_TX_ONLY 2u
#define TEVO_MULTI_ADAPTER_ROLE_RX_ONLY 3u

struct TEVO_MULTI_ADAPTER_ENTRY {
    TEVO_ADAPTER_NODE* Node; // the caller's node; clear the list before freeing it
    u8 MacAddress[6];        // the partner's address, the destination of this adapter's frames
    u32 Role;
    u32 NoLink; // set to 1 by the multi-adapter engine when this adapter had no link; 0 when added
};

// One MSI-X test vector (the node's MsixVectors array): where the vector writes and what.
struct TEVO_MSIX_VECTOR {
    u64 PhysicalAddress; // of the vector's target on the node's MSI-X target page
    u64 VirtualAddress;  // of the same place
    u32 InvertedBit;     // the vector's bit complemented
    u32 Bit;             // the vector's bit of the MSI-X vector mask
};

// Queue numbers of TevoEnableMultiQueueReceive that name every queue.
#define TEVO_MULTI_QUEUE_DISABLE_ALL 0xFFFFFFFEu
#define TEVO_MULTI_QUEUE_ENABLE_ALL 0xFFFFFFFFu

// The link wait's time-out when the caller gives 0.
#define TEVO_DEFAULT_LINK_TIMEOUT_MS 20000u

// ---- virtual functions ----

// Builds the list of the physical function's virtual functions (unsorted; each opened with init flags 0).
// 0 when it is not empty, else 0xC86B7016; 1 for a missing head.
HWA_STATUS TevoGenerateVfAdapterList(HWA_ADAPTER_HANDLE physicalFunction, TEVO_ADAPTER_LIST* head);
// Builds the VF list of the node's adapter and opens its first min(maximum, count) functions for
// transmit/receive use (a failure is printed and the walk goes on). The whole list, or NULL.
TEVO_ADAPTER_LIST TevoInitializeVfAdapterList(TEVO_ADAPTER_NODE* physicalFunction, u32 maximum);
// A lock-step transmit/receive run of 500 random frames on a virtual function, retried once after a
// reset; the adapter is stopped afterwards in every case.
HWA_STATUS TevoTestIovTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoBuildVfAdapterList(HWA_ADAPTER_HANDLE physicalFunction, TEVO_ADAPTER_LIST* head);

// ---- the multi-adapter list ----

// 1 for a missing node or address; 0xC86B600D when 16 entries are in use; else appends and returns 0.
HWA_STATUS TevoAddMultiAdapterEntry(TEVO_ADAPTER_NODE* node, const u8* macAddress, u32 role);
HWA_STATUS TevoClearMultiAdapterList(void);
TEVO_MULTI_ADAPTER_ENTRY* TevoGetMultiAdapterList(void);
u32 TevoGetMultiAdapterCount(void);
// 0xC86B600E with no entries, 1 without params, else the rotating multi-adapter exchange.
HWA_STATUS TevoStartMultiAdapterTxRx(TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                                     s32 dataLength, void* data, TEVO_STOP_FLAG stop);
// Clears the stop flag and runs the multi-adapter external-loopback lock-step.
HWA_STATUS TevoLaunchMultiAdapterExternalLoopback(TEVO_TXRX_PARAMETERS* params, s32 loopbackMode,
                                                  TEVO_STOP_FLAG stop);

// ---- multi-queue receive ----

// Marks one receive queue, every queue (TEVO_MULTI_QUEUE_ENABLE_ALL) or none
// (TEVO_MULTI_QUEUE_DISABLE_ALL) for multi-queue receive. 1 without node or queue array or for a queue
// number beyond the adapter's queues; else 0.
HWA_STATUS TevoEnableMultiQueueReceive(TEVO_ADAPTER_NODE* node, u32 queue);
// Receives on the marked queues until stopped; 1 for a missing argument or when no queue is marked.
HWA_STATUS TevoMultiQueueReceive(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                 TEVO_STOP_FLAG stop);
// The queue's received-packet count; 0 for a missing node or array or a queue beyond the adapter's.
u64 TevoGetQueueReceiveCount(TEVO_ADAPTER_NODE* node, u32 queue);

// ---- interrupt-test resources ----

// Fills the node's MSI-X and MSI fields, one TEVO_MSIX_VECTOR per set bit of the MSI-X vector mask
// targeting 4 bytes apart on a DMA page, and a DMA page as MSI target. The family's interrupt tests
// free them.
void TevoAllocateMsiTestResources(TEVO_ADAPTER_NODE* node);
// Frees what TevoAllocateMsiTestResources prepared in the node, each part when present.
void TevoFreeMsiTestResources(TEVO_ADAPTER_NODE* node);

// ---- offload tables ----

// Fills the caller's association table with random test associations from the adapter's stored count up
// to the caller's (clearing entries when the caller's count is lower) and hands the configuration to the
// adapter. The table is taken to hold the adapter's association count (HwaGetIpSecSaCount) and nothing
// beyond it is written. 1 for a missing node, configuration or table.
HWA_STATUS TevoSetupIpSecAssociations(TEVO_ADAPTER_NODE* node, HWA_IPSEC_CONFIG* config);
// The same for five-tuple filters (the count is the configuration's FilterCount byte); the table is taken
// to hold the adapter's five-tuple filter count and is allocated with that many entries when the
// configuration has none (the caller frees it with HwaFreeMemory). 1 for a missing node or configuration.
HWA_STATUS TevoSetupFiveTupleFilters(TEVO_ADAPTER_NODE* node, HWA_FIVE_TUPLE_FILTER_CONFIG* config);

// ---- packets ----

// Builds one test frame by the parameters' PacketFormat into 'buffer'; a NULL destination is broadcast;
// lengths above 16384 are cut. The frame length, 0 for a missing node, params or buffer.
u16 TevoBuildPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination, u16 length,
                    const void* data, u8* buffer);
// Builds a frame of the packet type, payload pattern and size; 0 for a missing node or buffer.
u16 TevoBuildFormattedPacket(TEVO_ADAPTER_NODE* node, const u8* destination, u32 packetType, u32 pattern,
                             u32 size, const void* data, u32 dataLength, u8* buffer);

// ---- register scripts and tables ----

// Replaces the node's script with the one in the text file. 1 for a missing node or path;
// 0xC86A1012 when the file cannot be opened; else the parse result (the failing line through 'line').
HWA_STATUS TevoLoadRegisterScript(TEVO_ADAPTER_NODE* node, const char* path, u32* line);
// Runs the node's script; 1 for a NULL node.
HWA_STATUS TevoExecuteRegisterScript(TEVO_ADAPTER_NODE* node, u32* failingOffset, u32* valueRead,
                                     u32* failingLine);
// Loads the script and, when that succeeded, runs it.
HWA_STATUS TevoRunRegisterScript(TEVO_ADAPTER_NODE* node, const char* path, u32* failingOffset,
                                 u32* valueRead, u32* line);
// The register-table test; 1 without node or table. A NULL stop flag runs the table to its end.
HWA_STATUS TevoTestRegisterTable(TEVO_ADAPTER_NODE* node, TEVO_REGISTER_TEST_ENTRY* table, u32 entryCount,
                                 TEVO_STOP_FLAG stop);
// Resets the adapter again and again until another thread sets the stop flag to 1; the number of resets
// goes to 'count' when given. 1 without node or stop flag, else 0.
HWA_STATUS TevoResetAdapterLoop(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32* count);

// ---- link ----

// TRUE when the link (or a valid loopback state) came up within the time-out (0 = 20000 ms); FALSE for a
// NULL node.
BOOLEAN TevoWaitForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs);
// The family's WaitForLink when it has one; else with force 5000 ms and TRUE; else polls every 100 ms
// until the link is valid, the stop flag is 1 or the time-out passed. A link found is followed by a
// further 1000 ms before TRUE.
BOOLEAN _TevoPollForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force);
// The polling itself, whatever the family's WaitForLink: what a family's own link wait runs once it has
// chosen its time-out.
BOOLEAN _TevoPollLinkState(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force);
// Milliseconds to link, or 0xFFFFFFFF; 0 for a NULL node.
u32 TevoTestTimeToLink(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
// Worker threads for threaded transmit/receive: the smallest of Threads, the logical processors and the
// adapter's transmit and receive queues when EnableThreadedTxrx is set and Threads above 1; else 1.
u32 TevoGetThreadCount(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);

// ---- wrappers of the IEEE compliance tests and the spanning-tree wait (1 for a missing argument) ----

HWA_STATUS TevoIeeeRunTest(TEVO_ADAPTER_NODE* node, u32 mode, TEVO_STOP_FLAG stop, u64 unused);
HWA_STATUS TevoIeeeRunTestWithoutTraffic(TEVO_ADAPTER_NODE* node, u32 mode, u32 firstPatternWord,
                                         u32 secondPatternWord, TEVO_STOP_FLAG stop);
HWA_STATUS TevoIeeeGetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u8* flags);
HWA_STATUS TevoIeeeSetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u32 flags);
// Requires nothing: a missing argument is the engine's to answer.
HWA_STATUS TevoWaitForSpanningTreePacket(TEVO_ADAPTER_NODE* node, u32 timeoutMs, u8* found,
                                         TEVO_STOP_FLAG stop);
// Always 0xC86A0003.
HWA_STATUS TevoUnsupportedOperation(void* context, s32 first, s32 second, u64 value);

// ==== responder, network and throughput tests
// ================================================================
//
// Tests against a partner on the wire rather than a loopback: a responder (another machine or adapter
// running the responder side of the sender/responder protocol, which echoes frames back), a second
// local adapter, or a throughput peer that counts frames. The entry points prepare the link and the test
// parameters and hand over to the engines; the network test and the multi-speed network test add
// retries, adapter restarts and a walk over every link speed the adapter can do.

// Transfers of the network test (test 12) and its searches.
#define TEVO_NETWORK_TEST_PACKETS 5000u        // frames per attempt of test 12
#define TEVO_NETWORK_TEST_SEARCHES 3u          // attempts of test 12 while no responder answers
#define TEVO_NETWORK_DEFAULT_PACKETS 20000u    // frames of a transfer when the caller gives 0
#define TEVO_NETWORK_TRANSFER_RETRIES 5u       // restarts after a missing echo (retry TRUE)
#define TEVO_NETWORK_RETRY_PAUSE_MS 3000u      // pause after the last restart, before the last transfer
// Frames of the network test: diagnostic frames with a random payload.
#define TEVO_NETWORK_PACKET_FORMAT static_cast<u32>(TEVO_FORMAT_DIAGNOSTIC_RANDOM)

// Test 12: up to three runs of TevoTestNetworkWithResponder (5000 frames, retries on), the adapter reset
// after each run that found no responder. The first other result, or 0x486B7001 after the third search.
HWA_STATUS TevoTestNetwork(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Starts the adapter for the test with the link settings, finds a responder and runs lock-step traffic
// toward it (packetCount frames, 0 = 20000). With retry TRUE a missing echo (0xC86B7014) restarts the
// adapter and runs the traffic again, at most five times, the last time after a 3000 ms pause. The
// adapter is stopped at the end. The search's result when no responder answered, else the traffic's; 1
// for a missing node or stop flag.
HWA_STATUS TevoTestNetworkWithResponder(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                        u32 packetCount, BOOLEAN retry, TEVO_STOP_FLAG stop);

// Starts the adapter for the test (no params, no link settings, units on) and looks for a responder;
// its address goes to 'responder' (6 bytes). A missing stop flag is replaced by a local one. 0 when one
// answered, 0x486B7001 when none did, 0xC86A2008 without link; 1 for a missing node or address buffer.
HWA_STATUS TevoFindResponder(TEVO_ADAPTER_NODE* node, u8* responder, HWA_LINK_SETTINGS* linkSettings,
                             TEVO_STOP_FLAG stop);

// The network test at each speed the adapter can do, slowest first (10 Mb/s half duplex up to 100 Gb/s),
// with the family's default link settings advertising one speed at a time (2.5 and 5 Gb/s also forced).
// packetCount 0 takes each speed's own count. A run that ends linked at another speed fails with
// 0xC86B8007; the walk ends at the first failure. The link settings found at the start are applied
// again at the end. 1 for a missing node or stop flag.
HWA_STATUS TevoTestMultiSpeedNetwork(TEVO_ADAPTER_NODE* node, u32 packetCount, BOOLEAN retry,
                                     TEVO_STOP_FLAG stop);

// The two sides of the throughput test: the receiver asks its partner for packetCount frames and counts
// them (its link statistics go to 'statistics'); the sender sends what it is asked for, paced by the
// speed. 'speed' is a speed/duplex code of HWA_LINK_SETTINGS that both advertise (the sender: 10 Mb/s
// as 10 Mb/s full duplex, 100 Mb/s as 100 Mb/s full duplex). 1 for a missing node or statistics record
// or when the parameter record cannot be made.
HWA_STATUS TevoTestThroughputSender(TEVO_ADAPTER_NODE* node, s32 speed, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestThroughputReceiver(TEVO_ADAPTER_NODE* node, s32 speed, u64 packetCount,
                                      TEVO_STOP_FLAG stop, TEVO_IEEE_STATISTICS* statistics);

// Sends one command frame (TEVO_RESPONDER_COMMAND) with up to 70 bytes of data; 1 for a missing node or
// destination.
HWA_STATUS TevoSendResponderCommand(TEVO_ADAPTER_NODE* node, const u8* destination, u32 command,
                                    const void* data, u32 dataLength);

// The two-adapter test: the first node sends, the second echoes; everything goes to the engine as given.
HWA_STATUS TevoTestDualAdapterSenderResponder(TEVO_ADAPTER_NODE* sender, TEVO_ADAPTER_NODE* responder,
                                              TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                                              u16 dataLength, void* data, TEVO_STOP_FLAG stop);

// The peer test: the node's adapter sends, the adapter at the peer's location (opened here for the test
// and released afterwards) echoes, at every link speed both can do. The opening's status when the peer
// does not open; 1 for a missing argument or when the records cannot be made.
HWA_STATUS TevoTestPeerSenderResponder(TEVO_ADAPTER_NODE* node, HWA_DEVICE_LOCATION* peerLocation,
                                       TEVO_STOP_FLAG stop);

// ==== preconfigured tests
// ===================================================================================
//
// Most numbered tests run without the caller preparing anything: the entry point fills a parameter record
// with a fixed preset (the family's test reads its packet counts, sizes, formats and flags from it), checks
// that the adapter offers the hardware feature the test needs and calls the family's test with it. Unless
// a line says otherwise an entry answers 1 for a missing node, 0xC86B8014 when the adapter lacks a needed
// offload capability (checked before the adapter is touched), 0xC86A0003 when the family's slot is empty
// (also checked before the adapter is touched), else the family's result. Link settings may be NULL.

// The standard preset: a zeroed record with 1008-byte packets, random sizes from 64 bytes, random packet
// and payload data, every packet confirmed, verified in full, the statistics cleared first.
void _TevoPresetStandard(TEVO_TXRX_PARAMETERS* params);
// What a loopback preset sets on top of the standard one. Every loopback preset also sends diagnostic
// frames with a random payload and stops at the first hardware-statistics error (threshold 1) or
// descriptor write-back error; a family's preconfigured loopback is the standard preset with its row.
struct TEVO_LOOPBACK_PRESET {
    u64 PacketsToSend;
    u32 MinRandomPacketSize;
    u32 MaxRandomPacketSize;
    u32 MaxMissingPackets; // DiagTestMaxMissingPackets
    BOOLEAN ContinueOnMissingPacket;
    BOOLEAN AcceptBroadcastPackets;
};
// The standard preset with a loopback row applied.
void _TevoPresetLoopbackRow(TEVO_TXRX_PARAMETERS* params, const TEVO_LOOPBACK_PRESET* row);
// The loopback preset: the standard one with 50000 packets of diagnostic frames with a random payload,
// random sizes from 100 to 1024 bytes, going on after a missing packet and stopping at the first
// hardware-statistics or descriptor write-back error.
void _TevoPresetLoopback(TEVO_TXRX_PARAMETERS* params);

// Loopback tests with the loopback preset. The stop flag is required and must not already be 1.
// Test 5: the family's own preconfigured MAC loopback first; when it has none, the generic MAC loopback.
HWA_STATUS TevoTestPreconfiguredMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Test 6: the same for the PHY; the generic run is the transceiver loopback on media other than copper.
HWA_STATUS TevoTestPreconfiguredPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestPreconfiguredSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop); // test 56
HWA_STATUS TevoTestPreconfiguredPcsPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop); // test 65

// Test 17: by the node's DefaultLoopbackMode: PHY kinds (2, 3) the preconfigured PHY loopback, 6 the
// switch loopback, any other the preconfigured MAC loopback when test 5 is supported, else 0xC86A0003.
HWA_STATUS TevoTestLoopbackByMode(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Test 18: the extended PHY loopback for the PHY kinds, else the extended MAC loopback when test 5 is
// supported, else 0xC86A0003.
HWA_STATUS TevoTestExtendedLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Test 47: the fan-failure test, then the overheating-alarm test; a family without either counts as
// passed. The first other failure.
HWA_STATUS TevoTestHwAlarms(TEVO_ADAPTER_NODE* node);

// Test 19: TCP segmentation through the family's loopback test, with the adapter reset, offload mode TSO
// and advanced transmit descriptors; the offload mode found is restored. Stop flag required, not 1.
HWA_STATUS TevoTestTso(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Offload-cycle tests: one cycle per offload kind the adapter can do (the tag kinds only where it offers
// them), each announced and run with its own EnableOffloads; the first failing cycle ends the test.
// Test 20 restores the offload mode found at entry. Tests 33 and 40 need a stop flag that is not 1 and
// answer 0xC86A0003 (not 1 or 0xC86B8014) when it, the node or their capability is missing.
HWA_STATUS TevoTestTxChecksumOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                     TEVO_STOP_FLAG stop); // 20
HWA_STATUS TevoTestRxChecksumOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                     TEVO_STOP_FLAG stop); // 21
HWA_STATUS TevoTestSctpTxCrcOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop); // 33
HWA_STATUS TevoTestSctpRxCrcOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop); // 40
HWA_STATUS TevoTestRssOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                              TEVO_STOP_FLAG stop); // 41
// Single-run feature tests.
HWA_STATUS TevoTestVlan(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop); // 22
HWA_STATUS TevoTestPortVlan(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop);                   // 66
HWA_STATUS TevoTestVqpool(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                          TEVO_STOP_FLAG stop);                                                        // 23
HWA_STATUS TevoTestNfs(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop); // 24
HWA_STATUS TevoTestDce(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop); // 25
HWA_STATUS TevoTestRxQueues(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                            TEVO_STOP_FLAG stop); // 26
HWA_STATUS TevoTestLanseal(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                           TEVO_STOP_FLAG stop);                                                         // 27
HWA_STATUS TevoTestIpSec(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop); // 28
HWA_STATUS TevoTestIpSecWithTso(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                TEVO_STOP_FLAG stop); // 29
HWA_STATUS TevoTestTimeSync(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                            TEVO_STOP_FLAG stop); // 30
// Test 32, five-tuple (or the older tuple) filters; without link settings the family's defaults in the
// node's default loopback kind. TevoTestFiveTupleFilter is the same test under its other name.
HWA_STATUS TevoTestFiveTupleFilters(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestFiveTupleFilter(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                   TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestBcnTx(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop); // 34
// Test 37: resets the adapter first; link settings as test 32.
HWA_STATUS TevoTestRscOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestFcoeTxRxFeatures(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                    TEVO_STOP_FLAG stop); // 39
HWA_STATUS TevoTestStreamsortFilters(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                     TEVO_STOP_FLAG stop); // 45
// Test 46; stop flag required, not 1.
HWA_STATUS TevoTestWakeUpFiltersPreset(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestNvgreFiltering(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                  TEVO_STOP_FLAG stop); // 57
HWA_STATUS TevoTestVxlanFiltering(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                  TEVO_STOP_FLAG stop); // 59
// Tests 58 and 60 restore the offload mode found at entry.
HWA_STATUS TevoTestNvgreOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                TEVO_STOP_FLAG stop);
HWA_STATUS TevoTestVxlanOffload(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                TEVO_STOP_FLAG stop);

// BCN receive-filter kinds of TevoTestBcnRxFilters.
#define TEVO_BCN_RX_FILTERS_SHORT 1u // test 35: one cycle (number 4)
#define TEVO_BCN_RX_FILTERS_FULL 2u  // test 36: cycles 0 to 7
// Tests 35 and 36: 0xC86A0003 when the adapter has no EtherType queue filter; the adapter is reset, the
// cycles run (each with the statistics cleared, the adapter started for the test and, without link
// settings, the link put into the node's default loopback kind and back afterwards), the adapter is
// stopped. The last cycle's result: the cycles go on after a failure. Kind 0 runs as kind 1; other
// kinds run no cycle and give 0.
HWA_STATUS TevoTestBcnRxFilters(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, u32 kind,
                                TEVO_STOP_FLAG stop);

// ==== the test dispatcher and the test catalogue
// ==============================================================

typedef u64 TEVO_TEST_ID;

// The largest list of supported tests; callers of TevoGetSupportedTests pass room for this many ids.
#define TEVO_MAX_SUPPORTED_TESTS 67u

// Runs test 'testId' on the node. With a callback (interval 0 = 500 ms) the callback runs with the node as
// its context while the test runs: for tests 5, 6, 12 and 65 from inside the engines' loops, for every
// other test on a periodic thread of its own; after the test it is removed and the dispatcher waits one
// interval more. A NULL stop flag is replaced by a local one; the flag is set to 0. A failing test that
// the catalogue names is logged under that name. 0xC86A0003 for an id without a test.
HWA_STATUS TevoPerformDiagnosticTest(TEVO_ADAPTER_NODE* node, TEVO_CALLBACK callback, u32 intervalMs,
                                     TEVO_TEST_ID testId, TEVO_STOP_FLAG stop, void* testParameters,
                                     char* buffer);
// The catalogue name of a test id (the first row with that id), or "Unknown".
const char* TevoGetTestName(TEVO_TEST_ID testId);
// The node's supported tests. 1 for a NULL node or count; without an array the count becomes 67 and the
// answer is 0xC86A0002. *count is the array's room on entry and the number of ids on return. Otherwise
// the family fills the list (0xC86A0003 when it cannot); a list with a loopback test (5, 6 or 56) gets 17
// appended when there is room. In driverless mode the library lists what it can test itself (1 and 3,
// and 2 for devices outside module 5), answers 1 and leaves the count as it was.
HWA_STATUS TevoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* count, u32* testIds);
// TRUE when the id is in the node's list of supported tests.
BOOLEAN TevoIsTestSupported(TEVO_ADAPTER_NODE* node, TEVO_TEST_ID testId);
