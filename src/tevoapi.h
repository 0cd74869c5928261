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
    TEVO_QUEUE_RECEIVE* QueueReceive;
    u32 DefaultLoopbackMode; // 2 and 3 PHY loopback kinds, 6 switch loopback
    u32 QueueReceiveCount;   // entries of QueueReceive, so that no walk can pass its end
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

// ---- pending: declared by the test entry points (branch entry) ------------------------------------------
HWA_STATUS TevoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount);
HWA_STATUS TevoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount);
