// Virtual-function lists, the multi-adapter list and test utilities of the diagnostics API: multi-queue
// receive, the interrupt-test resources, random offload tables, thin packet-building, register-script
// and link-wait operations, and the wrappers of engines that live elsewhere.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_later.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_multi.h"
#include "tevoengine.h"
#include "tevopacket.h"
#include "winhwbus_i.h"
#include "winlibraryos_i.h"

namespace {

// Both packet builders below fall back to this Ethernet broadcast address when their caller passes
// no destination.
const u8 kBroadcastAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The process-wide multi-adapter list. Entries refer to nodes the caller owns.
TEVO_MULTI_ADAPTER_ENTRY g_MultiAdapterList[TEVO_MULTI_ADAPTER_LIST_SIZE];
// Entries 0 to g_MultiAdapterCount - 1 are in use. The count and the array change together in
// TevoAddMultiAdapterEntry and TevoClearMultiAdapterList, which take no lock, so callers must not
// run them at the same time as each other or as a run over the list.
u32 g_MultiAdapterCount = 0;

// The link wait polls this often, and waits this long after a forced or found link.
constexpr u32 kLinkPollIntervalMs = 100;
constexpr u32 kForcedLinkWaitMs = 5000;
constexpr u32 kLinkSettleMs = 1000;

// One page is ample for the interrupt targets: the MSI-X mask has 32 bits, so at most 32 dwords,
// or 128 bytes, of it are handed out.
constexpr u32 kInterruptTargetPageBytes = 4096;

// Random test values from the C library's generator, whose draws carry 15 bits each.
u32 Random32() {
    // The three draws land on bits 17 to 31, 2 to 16 and 0 to 14, so together they reach all 32
    // bits. Bits 2 to 14 mix two draws, and bits 0 and 1 come from the last draw alone.
    return (_TevoRand() << 17) ^ (_TevoRand() << 2) ^ _TevoRand();
}

u16 Random16() {
    // One draw fills bits 1 to 15 and the other bits 0 to 14, so the top bit, which a single
    // 15-bit draw could not set, varies too.
    return static_cast<u16>((_TevoRand() << 1) ^ _TevoRand());
}

u32 CountSetBits(u32 mask) {
    u32 count = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit: 1011 becomes 1010,
    // then 1000, then 0, which gives 3. A zero mask gives 0.
    for (; mask != 0; mask &= mask - 1) {
        count++;
    }
    return count;
}

// The result can be NULL and must be checked before the node inside it is used. The element
// belongs to the list once AppendListElement has linked it.
TEVO_ADAPTER_LIST_ELEMENT* AllocateListElement() {
    return static_cast<TEVO_ADAPTER_LIST_ELEMENT*>(
        HwaAllocateMemory(static_cast<u32>(sizeof(TEVO_ADAPTER_LIST_ELEMENT)), __FILE__, __LINE__));
}

// Walks the links rather than the elements, so that an empty list needs no special case: the link
// written is then the head itself. Appending at the tail keeps the list in the order in which the
// elements were added.
void AppendListElement(TEVO_ADAPTER_LIST_ELEMENT* element, TEVO_ADAPTER_LIST* head) {
    element->Next = NULL;
    TEVO_ADAPTER_LIST_ELEMENT** link = head;
    while (*link != NULL) {
        link = &(*link)->Next;
    }
    *link = element;
}

// The parameters of the SR-IOV transmit/receive run: 500 random frames of 64 to 1500 bytes, each confirmed
// and verified, at most 10 missing.
constexpr TEVO_LOOPBACK_PRESET kIovRow = {500, 64, 1500, 10, FALSE, FALSE};

// Prepares a virtual function for the run; 0, or the line of the step that failed.
const char* PrepareIovAdapter(HWA_ADAPTER_HANDLE handle) {
    // The steps stop at the first failure and undo nothing, so the units enabled before it stay
    // enabled until the caller resets or stops the adapter.
    if (HwaSetTransmitUnit(handle, TRUE) != 0) {
        return "TevoTestIovTransmitAndReceive: Could not enable transmit unit\n";
    }
    if (HwaSetReceiveUnit(handle, TRUE) != 0) {
        return "TevoTestIovTransmitAndReceive: Could not enable receive unit\n";
    }
    if (HwaSetTxDescriptorType(handle, 1) != 0) {
        return "TevoTestIovTransmitAndReceive: Could not set transmit descriptor type\n";
    }
    if (HwaSetRxDescriptorType(handle, 1) != 0) {
        return "TevoTestIovTransmitAndReceive: Could not set receive descriptor type\n";
    }
    return NULL;
}

// The receive-queue entries of the node that can be touched: no more than were allocated.
u32 QueueReceiveEntries(TEVO_ADAPTER_NODE* node) {
    // The adapter's own count may differ from the size of the node's array. With 16 queues
    // reported and 8 entries allocated the result is 8, which keeps the loops and range checks of
    // the multi-queue functions inside the array.
    const u32 queues = HwaGetReceiveQueueCount(node->AdapterHandle);
    return queues < node->QueueReceiveCount ? queues : node->QueueReceiveCount;
}

} // namespace

// ---- virtual functions -------------------------------------------------------------------------------------

HWA_STATUS _TevoBuildVfAdapterList(HWA_ADAPTER_HANDLE physicalFunction, TEVO_ADAPTER_LIST* head) {
    // A NULL head is the one case that returns an error. A failed bus scan, a lack of memory or a
    // device that cannot be read still returns 0, so callers learn the outcome from the list
    // itself, as TevoGenerateVfAdapterList does.
    if (head == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    // A list already in the head is released first, so the head must hold NULL or a real list on
    // entry, never an uninitialized pointer.
    if (*head != NULL) {
        (void)TevoFreeAdapterList(head);
    }

    // Asked without an array, the family reports the number of virtual functions (and "Not enough
    // space").
    u32 count = 0;
    (void)HwaGetVirtualDeviceLocations(physicalFunction, NULL, &count);
    if (count == 0) {
        return 0;
    }
    HWA_DEVICE_LOCATION* locations = static_cast<HWA_DEVICE_LOCATION*>(
        HwaAllocateMemory(static_cast<u32>(count * sizeof(HWA_DEVICE_LOCATION)), __FILE__, __LINE__));
    if (locations == NULL) {
        return 0;
    }
    // The second query writes count again, so the size of the array is kept apart from it.
    const u32 allocated = count;
    if (HwaGetVirtualDeviceLocations(physicalFunction, locations, &count) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Unable to scan the bus\n");
        HwaFreeMemory(locations, __FILE__, __LINE__);
        return 0;
    }
    // The number of virtual functions may have grown between the two queries. Limiting the count
    // to the array's size keeps the loop from reading past its end.
    if (count > allocated) {
        count = allocated;
    }

    for (u32 i = 0; i < count; i++) {
        std::memset(&device, 0, sizeof(device));
        const HWA_STATUS status = HwaGetDeviceInformation(&locations[i], &device);
        if (status != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaGetDeviceInformation failed %x!\n", status);
            // A virtual function that cannot be read is left out and the scan goes on, so the list
            // can be shorter than the count and a position in it need not match the index in the
            // location array.
            continue;
        }
        // The node is made in its list element, so that the adapter opened here refers to the node
        // that stays in the list.
        TEVO_ADAPTER_LIST_ELEMENT* element = AllocateListElement();
        if (element == NULL) {
            // Running out of memory ends the scan but keeps the elements already linked, and
            // control still reaches the release of the location array below.
            break;
        }
        (void)_TevoInitializeAdapterNode(locations[i], &device, sizeof(device), TRUE, 0, &element->Node);
        AppendListElement(element, head);
    }
    HwaFreeMemory(locations, __FILE__, __LINE__);
    return 0;
}

HWA_STATUS TevoGenerateVfAdapterList(HWA_ADAPTER_HANDLE physicalFunction, TEVO_ADAPTER_LIST* head) {
    if (head == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_TevoBuildVfAdapterList(physicalFunction, head);
    // The build step reports 0 even when it finds nothing, so the empty list is turned into an
    // error status here.
    return *head == NULL ? _TevoMakeStatus(TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED) : 0;
}

// Returns the whole list, which the caller then owns, but opens only the first entries. With five
// virtual functions and a maximum of 2, all five are in the list and the first two have been
// through TevoInitializeAdapter. NULL means a NULL node or that no list could be generated.
TEVO_ADAPTER_LIST TevoInitializeVfAdapterList(TEVO_ADAPTER_NODE* physicalFunction, u32 maximum) {
    if (physicalFunction == NULL) {
        return NULL;
    }
    TEVO_ADAPTER_LIST list = NULL;
    if (TevoGenerateVfAdapterList(physicalFunction->AdapterHandle, &list) != 0) {
        return NULL;
    }
    const u32 count = TevoGetNumberOfAdapters(list);
    // Limiting the number to the list's length keeps each index passed to TevoGetNthAdapter in
    // range, which matters because the node it returns is used without a check.
    const u32 opening = maximum < count ? maximum : count;
    for (u32 i = 0; i < opening; i++) {
        TEVO_ADAPTER_NODE* vf = TevoGetNthAdapter(list, static_cast<s32>(i));
        const u32 location = vf->DeviceLocation.Location;
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, " Found VF #%d at %d/%d.%d\n", static_cast<int>(i),
                            static_cast<int>(HWA_LOCATION_BUS(location)),
                            static_cast<int>(HWA_LOCATION_DEVICE(location)),
                            static_cast<int>(HWA_LOCATION_FUNCTION(location)));
        const HWA_STATUS status = TevoInitializeAdapter(HWA_INIT_FLAG_FULL_INIT_MASK, vf);
        // A failed start is only logged. The node stays in the list and the loop goes on to the
        // next one, so a caller cannot take presence in the list as proof that an adapter is
        // ready.
        if (status != 0) {
            const char* text = TevoGetStatusText(status, NULL);
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, " Couldn't init VF adapter #%d. Failed code 0x%08x, %s",
                                static_cast<int>(i), status, text != NULL ? text : "");
        }
    }
    return list;
}

// Resets and prepares the adapter, runs the lock-step transmit and receive test, and repeats it
// once after a failure. Once the parameters are allocated, each path ends by stopping the adapter
// and freeing them, so the caller gets the adapter back stopped even after success.
HWA_STATUS TevoTestIovTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    if (params == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    _TevoPresetLoopbackRow(params, &kIovRow);

    HWA_STATUS status = 0;
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The reset must come before PrepareIovAdapter, since it would undo the units and descriptor
    // types set there.
    if (HwaResetAdapter(handle) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "TevoTestIovTransmitAndReceive: Adapter reset failed\n");
        status = _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
    } else if (const char* failure = PrepareIovAdapter(handle); failure != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD, "%s", failure);
        status = _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
    } else {
        status = _TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress, 0, NULL, stop);
        // The reset takes the units and descriptor types down with it: a retry on the bare adapter could
        // never send, so they are set up again first.
        if (status != 0 && HwaResetAdapter(handle) == 0 && PrepareIovAdapter(handle) == NULL) {
            // The second result replaces the first, so a passing retry makes the whole test pass.
            // If the reset or the preparation before it fails, the status of the first run is
            // kept.
            status = _TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress, 0, NULL, stop);
        }
    }
    (void)HwaStopAdapter(handle);
    HwaFreeMemory(params, __FILE__, __LINE__);
    return status;
}

// ---- the multi-adapter list --------------------------------------------------------------------------------

HWA_STATUS TevoAddMultiAdapterEntry(TEVO_ADAPTER_NODE* node, const u8* macAddress, u32 role) {
    if (node == NULL || macAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (g_MultiAdapterCount >= TEVO_MULTI_ADAPTER_LIST_SIZE) {
        return _TevoMakeStatus(TEVO_STATUS_MULTI_ADAPTER_LIST_FULL);
    }
    // The old count is the index of the new entry and the count then moves on: with three entries,
    // the new one goes to index 3 and the count becomes 4.
    TEVO_MULTI_ADAPTER_ENTRY& entry = g_MultiAdapterList[g_MultiAdapterCount++];
    entry.Node = node;
    std::memcpy(entry.MacAddress, macAddress, sizeof(entry.MacAddress));
    entry.Role = role;
    entry.NoLink = 0;
    return 0;
}

// Drops the references without freeing the nodes, which remain their owners' business. Pointers
// obtained from TevoGetMultiAdapterList stay valid but now show zeroed entries.
HWA_STATUS TevoClearMultiAdapterList(void) {
    std::memset(g_MultiAdapterList, 0, sizeof(g_MultiAdapterList));
    g_MultiAdapterCount = 0;
    return 0;
}

// Gives direct access to the static array, so the result is not NULL even for an empty list and
// must not be freed. It carries no length: read only as many entries as TevoGetMultiAdapterCount
// reports.
TEVO_MULTI_ADAPTER_ENTRY* TevoGetMultiAdapterList(void) {
    return &g_MultiAdapterList[0];
}

u32 TevoGetMultiAdapterCount(void) {
    return g_MultiAdapterCount;
}

HWA_STATUS TevoStartMultiAdapterTxRx(TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                                     s32 dataLength, void* data, TEVO_STOP_FLAG stop) {
    // The empty list is tested before the parameters, so a caller that passes NULL parameters with
    // no adapters added gets the list status, not the parameter error.
    if (g_MultiAdapterCount == 0) {
        return _TevoMakeStatus(TEVO_STATUS_MULTI_ADAPTER_LIST_EMPTY);
    }
    if (params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoStartMultipleAdapterTxRx(params, linkSettings, static_cast<u16>(dataLength), data, stop);
}

HWA_STATUS TevoLaunchMultiAdapterExternalLoopback(TEVO_TXRX_PARAMETERS* params, s32 loopbackMode,
                                                  TEVO_STOP_FLAG stop) {
    // A flag still set from an earlier run would end this one at once, so it is cleared first. A
    // stop request made before this call is therefore lost.
    if (stop != NULL) {
        _TevoWriteStopFlag(stop, 0);
    }
    return _TevoLaunchMultipleAdapterExternalLoopback(params, static_cast<u32>(loopbackMode), stop);
}

// ---- multi-queue receive -----------------------------------------------------------------------------------

HWA_STATUS TevoEnableMultiQueueReceive(TEVO_ADAPTER_NODE* node, u32 queue) {
    if (node == NULL || node->QueueReceive == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 queues = QueueReceiveEntries(node);
    // The two special values are handled before the range check, since they stand for all queues
    // and are not indexes.
    if (queue == TEVO_MULTI_QUEUE_DISABLE_ALL) {
        for (u32 q = 0; q < queues; q++) {
            node->QueueReceive[q].Enabled = FALSE;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Cleared RX all queues for multi queue rx function\n");
        return 0;
    }
    if (queue == TEVO_MULTI_QUEUE_ENABLE_ALL) {
        for (u32 q = 0; q < queues; q++) {
            node->QueueReceive[q].Enabled = TRUE;
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Enabling RX queue %d for multi queue rx function\n",
                                static_cast<int>(q));
        }
        return 0;
    }
    // Indexes start at 0, so with 8 usable entries queue 7 is accepted and queue 8 refused. A
    // refused call leaves the other queues' settings as they were.
    if (queue >= queues) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Cannot enable queue 0x%08x. Invalid range\n", queue);
        return HWA_PARAMETER_INVALID;
    }
    // Single queues add up over several calls, because the others are not touched. To receive on
    // this queue alone, clear all of them first.
    node->QueueReceive[queue].Enabled = TRUE;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Enabling RX queue %d for multi queue rx function\n",
                        static_cast<int>(queue));
    return 0;
}

HWA_STATUS TevoMultiQueueReceive(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || node->QueueReceive == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 queues = QueueReceiveEntries(node);
    bool anyEnabled = false;
    for (u32 q = 0; q < queues && !anyEnabled; q++) {
        // Only the exact value TRUE counts as enabled, and the loop condition ends the search at
        // the first such queue.
        anyEnabled = node->QueueReceive[q].Enabled == TRUE;
    }
    if (!anyEnabled) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "TevoMultiQueueReceive exiting. No queues enabled\n");
        return HWA_PARAMETER_INVALID;
    }
    // Without link settings the link is left as it is. The statistics are cleared after the reset,
    // so that they start from the link state in which the receive run begins.
    if (linkSettings != NULL) {
        (void)HwaResetLink(node->AdapterHandle, linkSettings, NULL);
    }
    (void)TevoClearAdapterStatistics(node);
    return _TevoGenericMultiQueueReceive(node, stop);
}

// Returns 0 for a missing node, a missing array or a queue out of range, the same value as for a
// queue that received nothing. The NULL tests come first because QueueReceiveEntries reads the
// node.
u64 TevoGetQueueReceiveCount(TEVO_ADAPTER_NODE* node, u32 queue) {
    if (node == NULL || node->QueueReceive == NULL || queue >= QueueReceiveEntries(node)) {
        return 0;
    }
    return node->QueueReceive[queue].ReceivedPackets;
}

// ---- interrupt-test resources ------------------------------------------------------------------------------

void TevoAllocateMsiTestResources(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Zeroed before anything can fail, so that the count becomes nonzero only when both the
    // records and the target page exist.
    node->MsixVectorCount = 0;
    u32 vectorMask = 0;
    u8 present = 0;
    if (HwaGetMsixInfo(handle, &vectorMask, &node->MsixTableAddress, &node->MsixTableOffset,
                       &node->MsixCapabilityOffset, &present) == 0 &&
        present != 0) {
        const u32 vectors = CountSetBits(vectorMask);
        TEVO_MSIX_VECTOR* records = static_cast<TEVO_MSIX_VECTOR*>(
            HwaAllocateMemory(static_cast<u32>(vectors * sizeof(TEVO_MSIX_VECTOR)), __FILE__, __LINE__));
        u64 pagePhysical = 0;
        void* page = NULL;
        if (records != NULL) {
            page = HwaAllocateDeviceDmaMemory(handle, kInterruptTargetPageBytes, kInterruptTargetPageBytes,
                                              &pagePhysical, __FILE__, __LINE__);
            // Records without a page to point at are of no use, so they are released and the
            // pointer cleared, which makes the next test skip the fill.
            if (page == NULL) {
                HwaFreeMemory(records, __FILE__, __LINE__);
                records = NULL;
            }
        }
        if (records != NULL) {
            // The j-th vector of the mask writes to the j-th dword of the page.
            u32 j = 0;
            for (u32 bit = 0; bit < 32; bit++) {
                const u32 value = 1u << bit;
                if ((vectorMask & value) == 0) {
                    continue;
                }
                // The offset follows the running number j, not the bit number, so the slots are
                // packed. For mask 0x15, bits 0, 2 and 4 get offsets 0, 4 and 8. The record for
                // bit 4 then holds Bit 0x10 and InvertedBit 0xFFFFFFEF.
                records[j].PhysicalAddress = pagePhysical + 4ull * j;
                records[j].VirtualAddress = reinterpret_cast<u64>(static_cast<u8*>(page) + 4 * j);
                records[j].InvertedBit = ~value;
                records[j].Bit = value;
                j++;
            }
            // From here the node owns both allocations, and TevoFreeMsiTestResources releases
            // them.
            node->MsixVectors = records;
            node->MsixTargetPage = page;
            node->MsixVectorCount = vectors;
        }
    }

    // The MSI-X query may have set this variable, so it is cleared before being used for the MSI
    // query.
    present = 0;
    if (HwaGetMsiInfo(handle, &node->MsiCapabilityOffset, &present) != 0 || present == 0) {
        return;
    }
    u64 msiPhysical = 0;
    node->MsiTargetPage = HwaAllocateDeviceDmaMemory(handle, kInterruptTargetPageBytes, kInterruptTargetPageBytes,
                                                     &msiPhysical, __FILE__, __LINE__);
    // The physical address is stored only when the page exists, so a nonzero value is not left
    // behind after a failed allocation.
    node->MsiTargetPhysical = node->MsiTargetPage != NULL ? msiPhysical : 0;
}

// Releases what is there and sets each pointer to NULL, so it also works after a partial
// allocation and does nothing harmful when called twice. The DMA pages are released through the
// adapter handle, which must therefore still be open.
void TevoFreeMsiTestResources(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (node->MsixTargetPage != NULL) {
        HwaFreeDeviceDmaMemory(handle, node->MsixTargetPage, __FILE__, __LINE__);
        node->MsixTargetPage = NULL;
    }
    if (node->MsiTargetPage != NULL) {
        HwaFreeDeviceDmaMemory(handle, node->MsiTargetPage, __FILE__, __LINE__);
        node->MsiTargetPage = NULL;
        node->MsiTargetPhysical = 0;
    }
    if (node->MsixVectors != NULL) {
        HwaFreeMemory(node->MsixVectors, __FILE__, __LINE__);
        node->MsixVectors = NULL;
    }
    node->MsixVectorCount = 0;
}

// ---- offload tables ----------------------------------------------------------------------------------------

HWA_STATUS TevoSetupIpSecAssociations(TEVO_ADAPTER_NODE* node, HWA_IPSEC_CONFIG* config) {
    if (node == NULL || config == NULL || config->SaTable == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // With a count of 0 the table is left alone and the configuration goes straight to the
    // adapter.
    if (config->SaCount != 0) {
        // The adapter takes as many associations from the caller's table as it holds itself; the
        // table is that large, and neither the entries nor the count in use go past it.
        const u32 capacity = HwaGetIpSecSaCount(handle);
        if (config->SaCount > capacity) {
            // The lower count is written back into the caller's configuration, so the caller can
            // see how many associations were kept.
            config->SaCount = static_cast<u16>(capacity);
        }
        HWA_IPSEC_CONFIG stored;
        std::memset(&stored, 0, sizeof(stored));
        (void)HwaGetIpSecConfiguration(handle, &stored);
        const u32 wanted = config->SaCount;
        const u32 held = stored.SaCount < capacity ? stored.SaCount : capacity;
        // Compares the wanted count with the count the adapter already holds. Going from 8 to 4
        // clears entries 4 to 7, while going from 4 to 8 fills entries 4 to 7 with new values.
        // Just one of the two loops runs, or neither when the counts are equal, and entries below
        // both counts stay as the caller has them.
        for (u32 i = wanted; i < held; i++) {
            std::memset(&config->SaTable[i], 0, sizeof(config->SaTable[i]));
        }
        _TevoSeedRandom();
        for (u32 i = held; i < wanted; i++) {
            HWA_IPSEC_SA& sa = config->SaTable[i];
            std::memset(&sa, 0, sizeof(sa));
            for (u32& word : sa.Key) {
                word = Random32();
            }
            sa.Salt = Random32();
            sa.IpAddress[3] = Random32();
            // An adapter that holds 256 associations gets a full 32-bit value; any other gets one
            // from 0 to 127.
            sa.Spi = capacity == 256 ? Random32() : (Random32() & 0x7Fu);
            // The mode cycles through 0, 1 and 2 by index, so any three neighboring new entries
            // cover all three values.
            sa.Mode = i % 3;
            sa.SequenceSeed = i;
            sa.SequenceNumber = i;
            sa.IsDelete = 0;
            sa.ModeFlag = 0;
        }
    }
    (void)HwaSetIpSecConfiguration(handle, config);
    return 0;
}

HWA_STATUS TevoSetupFiveTupleFilters(TEVO_ADAPTER_NODE* node, HWA_FIVE_TUPLE_FILTER_CONFIG* config) {
    if (node == NULL || config == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (config->FilterCount != 0) {
        // The adapter takes as many filters from the caller's table as it holds itself; neither the
        // entries nor the count in use go past that.
        const u32 capacity = HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
        // The count is limited before the table is touched, because both loops below use it as
        // their bound.
        if (config->FilterCount > capacity) {
            config->FilterCount = static_cast<u8>(capacity);
        }
        if (config->Table != NULL) {
            HWA_FIVE_TUPLE_FILTER_CONFIG stored;
            std::memset(&stored, 0, sizeof(stored));
            (void)HwaGetFiveTupleFilters(handle, &stored);
            HWA_TUPLE_FILTER* table = static_cast<HWA_TUPLE_FILTER*>(config->Table);
            const u32 wanted = config->FilterCount;
            const u32 held = stored.FilterCount < capacity ? stored.FilterCount : capacity;
            // As with the associations, entries beyond the wanted count are cleared and entries
            // beyond the held count are created. With 10 filters held and 12 wanted, only entries
            // 10 and 11 are written.
            for (u32 i = wanted; i < held; i++) {
                std::memset(&table[i], 0, sizeof(table[i]));
            }
            u32 queues = HwaGetReceiveQueueCount(handle);
            // The count is the divisor of the queue assignment below, so a reported 0 has to
            // become 1 to avoid a division by zero.
            if (queues == 0) {
                queues = 1;
            }
            _TevoSeedRandom();
            for (u32 i = held; i < wanted; i++) {
                HWA_TUPLE_FILTER& filter = table[i];
                filter.SourceAddress = Random32();
                filter.DestinationAddress = Random32();
                filter.SourcePort = Random16();
                filter.DestinationPort = Random16();
                filter.Protocol = static_cast<u8>(i % 3);
                // New filters are spread over the queues in turn: with 4 queues, filters 4, 5 and
                // 6 go to queues 0, 1 and 2.
                filter.Queue = static_cast<u8>(i % queues);
                filter.MaskFlags = static_cast<u8>(i % 31);
                // Priorities run from 1 to 7 and then start again, so index 6 gets 7 and index 7
                // gets 1. Zero is never used.
                filter.Priority = static_cast<u8>(i % 7 + 1);
                filter.ControlFlag = 1;
                filter.Disabled = 0;
            }
        } else {
            config->Table = HwaAllocateMemory(static_cast<u32>(capacity * sizeof(HWA_FIVE_TUPLE_FILTER)),
                                              __FILE__, __LINE__);
        }
    }
    (void)HwaSetFiveTupleFilters(handle, config, TRUE);
    return 0;
}

// ---- packets -----------------------------------------------------------------------------------------------

u16 TevoBuildPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination, u16 length,
                    const void* data, u8* buffer) {
    if (node == NULL || params == NULL || buffer == NULL) {
        return 0;
    }
    // A longer request is shortened rather than refused, so the caller should rely on the returned
    // value and not on the length it asked for.
    if (length > TEVO_MAX_FRAME_SIZE) {
        length = static_cast<u16>(TEVO_MAX_FRAME_SIZE);
    }
    return _TevoBuildPacket(node, params, destination != NULL ? destination : kBroadcastAddress, length,
                            static_cast<const u8*>(data), buffer);
}

// Unlike TevoBuildPacket, this passes the size on without limiting it. A return of 0 for a NULL
// node or buffer means that nothing was built.
u16 TevoBuildFormattedPacket(TEVO_ADAPTER_NODE* node, const u8* destination, u32 packetType, u32 pattern,
                             u32 size, const void* data, u32 dataLength, u8* buffer) {
    if (node == NULL || buffer == NULL) {
        return 0;
    }
    return _TevoBuildFormattedPacket(node, destination != NULL ? destination : kBroadcastAddress, packetType,
                                     pattern, size, static_cast<const u8*>(data), dataLength, buffer);
}

// ---- register scripts and tables ---------------------------------------------------------------------------

HWA_STATUS TevoLoadRegisterScript(TEVO_ADAPTER_NODE* node, const char* path, u32* line) {
    if (node == NULL || path == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Opening the file the caller names is this operation's job: the path is used as given.
    std::FILE* file = std::fopen(path, "r");
    // The open is tried before the old script lines are freed, so a wrong path leaves the script
    // already loaded in the node intact. Once the file is open, the old lines are gone even if
    // parsing then fails.
    if (file == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS, "Cannot open script file '%s'\n", path);
        return HWA_FILE_CANNOT_BE_OPENED;
    }
    (void)_TevoFreeScriptLines(node);
    const HWA_STATUS status = _TevoParseRegisterScript(node, file, line);
    // The status is saved first so that the file is closed whether or not the parse succeeded.
    std::fclose(file);
    return status;
}

HWA_STATUS TevoExecuteRegisterScript(TEVO_ADAPTER_NODE* node, u32* failingOffset, u32* valueRead,
                                     u32* failingLine) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoExecuteRegisterScript(node, failingOffset, valueRead, failingLine);
}

// Loads and then executes, and runs nothing if loading failed. The line argument serves both
// stages: it is handed to the parser first and then to the executor as the place for the failing
// line, so the returned status belongs with whichever stage ended the call.
HWA_STATUS TevoRunRegisterScript(TEVO_ADAPTER_NODE* node, const char* path, u32* failingOffset, u32* valueRead,
                                 u32* line) {
    const HWA_STATUS status = TevoLoadRegisterScript(node, path, line);
    if (status == 0) {
        return TevoExecuteRegisterScript(node, failingOffset, valueRead, line);
    }
    if (line != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Parsing register script file failed line %d\n",
                            static_cast<int>(*line));
    }
    return status;
}

HWA_STATUS TevoTestRegisterTable(TEVO_ADAPTER_NODE* node, TEVO_REGISTER_TEST_ENTRY* table, u32 entryCount,
                                 TEVO_STOP_FLAG stop) {
    if (node == NULL || table == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Callers without a stop flag get this local one. It stays 0 on this side, and it lives long
    // enough because the call below uses it only while this function waits.
    s32 localStop = 0;
    return _TevoGenericTestRegisterTable(node, table, entryCount, stop != NULL ? stop : &localStop);
}

// Blocks the calling thread and resets the adapter until the flag reads 1, so the stop has to come
// from elsewhere, such as another thread. Since the flag is cleared on entry, it must be set after
// the loop has started.
HWA_STATUS TevoResetAdapterLoop(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32* count) {
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 resets = 0;
    if (count != NULL) {
        *count = 0;
    }
    _TevoWriteStopFlag(stop, 0);
    while (_TevoReadStopFlag(stop) != 1) {
        (void)HwaResetAdapter(node->AdapterHandle);
        resets++;
        // The count is published after each reset, not just at the end, so another thread can
        // follow the progress. It is optional, unlike the stop flag.
        if (count != NULL) {
            *count = resets;
        }
    }
    return 0;
}

// ---- link --------------------------------------------------------------------------------------------------

BOOLEAN _TevoPollForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force) {
    if (node == NULL) {
        return FALSE;
    }
    // An adapter's own wait function replaces the generic polling completely, so the handling of
    // the stop flag, the timeout and the forced mode is then up to that function.
    if (node->FunctionTable.WaitForLink != NULL) {
        return node->FunctionTable.WaitForLink(node, stop, timeoutMs, force, 0);
    }
    return _TevoPollLinkState(node, stop, timeoutMs, force);
}

BOOLEAN _TevoPollLinkState(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force) {
    if (node == NULL) {
        return FALSE;
    }
    bool linkUp = false;
    // A forced link is taken as up without reading its state. The wait is fixed at 5000 ms, plus
    // 1000 ms of settling below, and neither the stop flag nor the timeout has any effect on it.
    if (force) {
        HwaDelayMilliseconds(kForcedLinkWaitMs);
        linkUp = true;
    } else {
        // A timeout of 0 selects the default, not an immediate return.
        const u64 limitMs = timeoutMs != 0 ? timeoutMs : TEVO_DEFAULT_LINK_TIMEOUT_MS;
        HWA_WAIT_CLOCK clock;
        HwaWaitClockStart(&clock);
        for (;;) {
            // The stop flag is read at the start of each round, so a stop can take about one poll
            // interval to be noticed, and a flag already set returns FALSE without looking at the
            // link.
            if (stop != NULL && _TevoReadStopFlag(stop) == 1) {
                break;
            }
            _TevoDetermineAndRunTxRxCallback(node);
            if (_TevoCheckForValidLinkState(node)) {
                linkUp = true;
                break;
            }
            // The time is tested after the link, so even a very short timeout gets one check. With
            // 250 ms and quick checks, the link is read at about 0, 100, 200 and 300 ms, and the
            // wait ends after the last of these.
            if (HwaWaitClockElapsedMs(&clock) >= limitMs) {
                break;
            }
            HwaWaitClockSleep(&clock, kLinkPollIntervalMs);
        }
    }
    if (!linkUp) {
        return FALSE;
    }
    // The settling time is added on top of the timeout, so a successful call can last up to about
    // a second longer than the limit given.
    HwaDelayMilliseconds(kLinkSettleMs);
    return TRUE;
}

// Goes through _TevoPollForLink, so an adapter's own wait function is honored. The result is FALSE
// for a NULL node, a stop and a timeout alike.
BOOLEAN TevoWaitForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs) {
    if (node == NULL) {
        return FALSE;
    }
    return _TevoPollForLink(node, stop, timeoutMs, FALSE);
}

u32 TevoTestTimeToLink(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return 0;
    }
    return _TevoGenericTestTimeToLink(node, linkSettings, stop);
}

u32 TevoGetThreadCount(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    // Threading has to be switched on with exactly TRUE and more than one thread requested;
    // otherwise the queue and processor counts are not even read.
    if (node == NULL || params == NULL || params->EnableThreadedTxrx != TRUE || params->Threads <= 1) {
        return 1;
    }
    u32 threads = params->Threads;
    const u32 limits[] = {HwaGetLogicalCpuCount(), HwaGetTransmitQueueCount(node->AdapterHandle),
                          HwaGetReceiveQueueCount(node->AdapterHandle)};
    // The smallest value wins: 16 requested threads on 8 processors with 4 transmit and 6 receive
    // queues give 4, so no thread is left without a queue of its own in either direction.
    for (u32 limit : limits) {
        if (limit < threads) {
            threads = limit;
        }
    }
    // An adapter or host that reports no queues or processors still runs on one thread.
    return threads != 0 ? threads : 1;
}

// ---- wrappers ----------------------------------------------------------------------------------------------

HWA_STATUS TevoIeeeRunTest(TEVO_ADAPTER_NODE* node, u32 mode, TEVO_STOP_FLAG stop, u64 /*unused*/) {
    // The stop flag is required here, with no local substitute as in TevoTestRegisterTable, so a
    // caller must always have a way to end the test.
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return IeeeRunTest(node, mode, stop);
}

HWA_STATUS TevoIeeeRunTestWithoutTraffic(TEVO_ADAPTER_NODE* node, u32 mode, u32 firstPatternWord,
                                         u32 secondPatternWord, TEVO_STOP_FLAG stop) {
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return IeeeRunTestWithoutTraffic(node, mode, firstPatternWord, secondPatternWord, stop);
}

HWA_STATUS TevoIeeeGetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u8* flags) {
    // Only the node is checked here. The flags pointer is passed on as it is.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return IeeeGetSerdesLaneFlags(node, flags);
}

HWA_STATUS TevoIeeeSetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u32 flags) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return IeeeSetSerdesLaneFlags(node, flags);
}

HWA_STATUS TevoWaitForSpanningTreePacket(TEVO_ADAPTER_NODE* node, u32 timeoutMs, u8* found, TEVO_STOP_FLAG stop) {
    // The engine takes a pointer to the handle, not the node. The test avoids forming a member
    // address from a NULL node and leaves the NULL handle pointer for the engine to deal with.
    return _TevoWaitForSpanningTreePacket(node != NULL ? &node->AdapterHandle : NULL, timeoutMs, found, stop);
}

// Reads none of its arguments, so it can be called with any values, including a NULL context, and
// has no effect beyond its status.
HWA_STATUS TevoUnsupportedOperation(void* /*context*/, s32 /*first*/, s32 /*second*/, u64 /*value*/) {
    return HWA_NOT_IMPLEMENTED;
}
