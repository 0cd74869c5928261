// What the families' transmit and receive code shares with the adapter object: the pool of DMA
// transmit buffers that every transmit queue of an adapter draws from, copies of hardware descriptors
// between DMA memory and a local buffer, and the offload defaults the families install.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winthread_i.h"

namespace {


constexpr u32 kShortDescriptorBytes = 16;
constexpr u32 kLongDescriptorBytes = 32;
// Length codes 0 to 3 select the 16-byte descriptor and 4 upwards the 32-byte one, so code 3
// copies 16 bytes and code 4 copies 32.
constexpr u32 kLastShortLengthCode = 3;

constexpr u32 kMacAddressBytes = 6;
// Counted from 0, this is the third byte, the last one of the address's vendor prefix. Derived
// addresses therefore differ there and keep the three device-specific bytes of the base.
constexpr u32 kDerivedAddressByte = 2;
constexpr u32 kLastDerivedIndex = 254;

const char kFile[] = "devicegen_tx.cpp";

// The caller passes its own __LINE__, so that the handle check is given the place of the operation
// and not of this helper.
bool Valid(HWA_ADAPTER_HANDLE handle, u32 line) {
    return _HwaIsAdapterHandleValid(handle, kFile, line) != FALSE;
}

} // namespace

// ---- transmit-buffer pool --------------------------------------------------------------------------------

u32 _HwaQueueBufferSize(u32 familyMaximum) {
    // The smaller limit wins: with a family maximum of 64 KB and a platform limit of 32 KB,
    // buffers are 32 KB.
    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    return contiguous < familyMaximum ? contiguous : familyMaximum;
}

// Gives back the DMA buffers before the entries array, because that array holds the only addresses
// they can be freed by. The pool lock is not taken here, so the queues must have stopped taking,
// holding and releasing buffers before the call.
HWA_STATUS _HwaFreeTransmitBuffers(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "_HwaFreeTransmitBuffers Freeing TX buffers.\n");
    HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    if (pool.Entries != NULL) {
        for (u32 i = 0; i < pool.Count; i++) {
            if (pool.Entries[i].VirtualAddress != NULL) {
                HwaFreeDeviceDmaMemory(adapter, pool.Entries[i].VirtualAddress, __FILE__, __LINE__);
            }
        }
    }
    HwaFreeMemory(pool.Entries, __FILE__, __LINE__);
    HwaFreeMemory(pool.Auxiliary, __FILE__, __LINE__);
    // Clearing the pointers and the count makes the pool read as empty: later takes find no
    // buffer, holds and releases are refused, and a second free has no DMA buffers to walk.
    // BufferSize keeps its last value.
    pool.Entries = NULL;
    pool.Auxiliary = NULL;
    pool.Count = 0;
    pool.NextIndex = 0;
    return HWA_SUCCESS;
}

// Builds the pool in one pass: old buffers go back, a zeroed entries array is made, then one DMA
// buffer is allocated per entry until the count is reached or an allocation fails. Like the free,
// it works without the pool lock and must not overlap with queues using the pool. Once the old
// buffers are gone, a failure does not bring them back.
HWA_STATUS _HwaAllocateTransmitBuffers(HWA_ADAPTER_STRUCTURE* adapter, u32 count, u32 bufferSize, u32 alignment) {
    if (adapter == NULL || count == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    // A pool that still holds buffers gives them back first: its entries array may be too short for
    // the new count, and its buffers would be lost under the new ones. The auxiliary array belongs to
    // the family's transmit set-up and stays.
    if (pool.Entries != NULL) {
        for (u32 i = 0; i < pool.Count; i++) {
            if (pool.Entries[i].VirtualAddress != NULL) {
                HwaFreeDeviceDmaMemory(adapter, pool.Entries[i].VirtualAddress, __FILE__, __LINE__);
            }
        }
        HwaFreeMemory(pool.Entries, __FILE__, __LINE__);
        pool.Entries = NULL;
        pool.Count = 0;
        pool.NextIndex = 0;
    }
    // The byte count is handed over as 32 bits. Without this bound a large count would wrap to a
    // small array, and the loop below would write past its end.
    if (count > 0xFFFFFFFFu / sizeof(HWA_TX_BUFFER)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    pool.Entries =
        static_cast<HWA_TX_BUFFER*>(HwaAllocateMemory(count * (u32)sizeof(HWA_TX_BUFFER), __FILE__, __LINE__));
    if (pool.Entries == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Zeroed entries start with no uses and no owner, which is the state the search takes as free,
    // so a new pool needs no separate reset.
    std::memset(pool.Entries, 0, count * sizeof(HWA_TX_BUFFER));

    u32 obtained = 0;
    for (; obtained < count; obtained++) {
        HWA_TX_BUFFER& entry = pool.Entries[obtained];
        entry.VirtualAddress =
            HwaAllocateDeviceDmaMemory(adapter, bufferSize, alignment, &entry.PhysicalAddress, __FILE__, __LINE__);
        if (entry.VirtualAddress == NULL) {
            // The entry that failed keeps no bus address. It lies beyond the count set below, so
            // the pool's other routines do not reach it.
            entry.PhysicalAddress = 0;
            break;
        }
        (void)HwaKMemset(entry.VirtualAddress, 0, bufferSize);
    }
    // The count is what was obtained, not what was asked for, and it is set before the failure
    // handling because the free routine walks exactly this many entries. If 100 were asked for and
    // 40 obtained, the array has 100 entries but only indexes 0 to 39 are used.
    pool.Count = obtained;
    pool.NextIndex = 0;
    pool.BufferSize = bufferSize;
    if (obtained == count) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "_HwaAllocateTransmitBuffers: Buffer allocation Failed\n");
    // The minimum is absolute and not a share of the request: 8 of 1000 buffers are kept, while 7
    // of 8 are given back. Giving them back goes through the full free, which also drops the
    // auxiliary array.
    if (obtained >= HWA_TX_BUFFER_MINIMUM) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                            "_HwaAllocateTransmitBuffers: Buffer allocation partially failed. Only allocated %d "
                            "buffers\n",
                            (int)obtained);
        return HWA_ALLOCATED_LESS_THAN_REQUESTED;
    }
    (void)_HwaFreeTransmitBuffers(adapter);
    return HWA_RESOURCE_ALLOCATION_FAILED;
}

// Drops every use and owner at once without looking at who still holds a buffer; the DMA memory
// and its contents stay. Indexes handed out earlier are no longer owned afterwards, so the queues
// must have finished with them.
HWA_STATUS _HwaResetTransmitBuffers(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    if (pool.Entries == NULL || pool.Count == 0) {
        return HWA_ADAPTER_START_REQUIRED;
    }
    for (u32 i = 0; i < pool.Count; i++) {
        pool.Entries[i].UseCount = 0;
        pool.Entries[i].Owner = 0;
    }
    pool.NextIndex = 0;
    return HWA_SUCCESS;
}

// Counts by walking the whole pool without the lock. While queues are running, the result is a
// snapshot that the next take or release can change, not a reservation.
u32 _HwaGetFreeTransmitBufferCount(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL || adapter->TxBufferPool.Entries == NULL) {
        return 0;
    }
    const HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    u32 free = 0;
    for (u32 i = 0; i < pool.Count; i++) {
        free += pool.Entries[i].UseCount == 0 ? 1 : 0;
    }
    return free;
}

// Searches round the pool from NextIndex under the lock, so that two queues cannot take the same
// entry. The buffer comes back with one use, which the queue ends with _HwaReleaseTransmitBuffer.
u32 _HwaGetNextAvailableTransmitBuffer(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    if (adapter == NULL) {
        return HWA_TX_BUFFER_NONE;
    }
    HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    u32 taken = HWA_TX_BUFFER_NONE;
    HwaAcquireSpinLock(&pool.Lock);
    if (pool.Entries != NULL && pool.Count != 0) {
        const u32 start = pool.NextIndex < pool.Count ? pool.NextIndex : 0;
        for (u32 k = 0; k < pool.Count; k++) {
            // The index wraps, so each entry is looked at once wherever the search starts: with 4
            // buffers and a start of 2, the order is 2, 3, 0, 1. If 2 and 3 are in use, buffer 0
            // is taken and the next search starts at 3.
            const u32 index = (start + k) % pool.Count;
            HWA_TX_BUFFER& entry = pool.Entries[index];
            if (entry.UseCount == 0) {
                // The owner is stored as the queue number plus one, because 0 stands for no owner;
                // queue 0 is therefore stored as 1.
                entry.Owner = (s32)(queue + 1);
                entry.UseCount = 1;
                taken = index;
                // The next search starts one past where this one started, whichever buffer it took.
                pool.NextIndex = (start + 1) % pool.Count;
                break;
            }
        }
    }
    HwaReleaseSpinLock(&pool.Lock);
    return taken;
}

namespace {

// A buffer of a non-empty pool that the queue owns.
bool OwnedBy(const HWA_TX_BUFFER_POOL& pool, u32 index, u32 queue) {
    return pool.Entries != NULL && index < pool.Count && pool.Entries[index].Owner == (s32)(queue + 1);
}

} // namespace

// Adds a use to a buffer that is already taken, for instance when it is referenced more than once.
// A free buffer has owner 0 and does not match the queue, so a buffer has to be taken before it
// can be held.
HWA_STATUS _HwaHoldTransmitBuffer(HWA_ADAPTER_STRUCTURE* adapter, u32 index, u32 queue) {
    if (adapter == NULL || !OwnedBy(adapter->TxBufferPool, index, queue)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    HwaAcquireSpinLock(&pool.Lock);
    pool.Entries[index].UseCount++;
    HwaReleaseSpinLock(&pool.Lock);
    return HWA_SUCCESS;
}

// Each successful call ends one use and wipes the caller's index. A buffer taken once and held
// twice needs three releases, each with its own copy of the index. On refusal the index stays as
// it was.
HWA_STATUS _HwaReleaseTransmitBuffer(HWA_ADAPTER_STRUCTURE* adapter, u32* index, u32 queue) {
    if (adapter == NULL || index == NULL || !OwnedBy(adapter->TxBufferPool, *index, queue)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    HwaAcquireSpinLock(&pool.Lock);
    HWA_TX_BUFFER& entry = pool.Entries[*index];
    if (entry.UseCount > 0) {
        entry.UseCount--;
        // The owner stays until the last use ends, so that the remaining releases still pass the
        // ownership check. Only then can the search give the buffer to another queue.
        if (entry.UseCount == 0) {
            entry.Owner = 0;
        }
        *index = HWA_TX_BUFFER_NONE;
        status = HWA_SUCCESS;
    }
    HwaReleaseSpinLock(&pool.Lock);
    return status;
}

HWA_STATUS _HwaGenericGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 descriptors = 0;
    const HWA_STATUS status = HwaGetTransmitDescriptorCountOnQueue(handle, queue, &descriptors);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A packet needs both a descriptor and a buffer, so the scarcer one decides: 100 free
    // descriptors and 60 free buffers give 60. The pool is shared, so other queues may use up the
    // same buffers.
    const u32 buffers = _HwaGetFreeTransmitBufferCount(_HwaHandleToAdapterStructure(handle));
    *count = descriptors < buffers ? descriptors : buffers;
    return HWA_SUCCESS;
}

// ---- descriptors -------------------------------------------------------------------------------------------

namespace {

u32 DescriptorBytes(u32 lengthCode) {
    return lengthCode <= kLastShortLengthCode ? kShortDescriptorBytes : kLongDescriptorBytes;
}

// Both values are compared with TRUE itself, so any other non-zero value takes the copying path.
bool EditedInPlace(BOOLEAN direct) {
    return direct == TRUE && HwaIsUserModeMapping() == TRUE;
}

} // namespace

// Callers work on the returned pointer and not on `local`, which stays unfilled when the
// descriptor is edited in place. The matching store needs the same `direct` and length code, or
// the edits are not copied back or the wrong number of bytes is.
void* _HwaFetchDescriptor(void* descriptor, void* local, u32 lengthCode, BOOLEAN direct) {
    if (EditedInPlace(direct)) {
        return descriptor;
    }
    (void)HwaKtoUMemcpy(local, descriptor, DescriptorBytes(lengthCode));
    return local;
}

void* _HwaStoreDescriptor(void* descriptor, void* local, u32 lengthCode, BOOLEAN direct) {
    if (EditedInPlace(direct)) {
        return descriptor;
    }
    return HwaUtoKMemcpy(descriptor, local, DescriptorBytes(lengthCode));
}

void* _HwaGetDescriptorAddress(void* descriptor, u32 lengthCode) {
    (void)lengthCode;
    return descriptor;
}

// Copies the descriptor into a local dword array first, so the source needs no particular
// alignment, but it must have 16 or 32 readable bytes as its length code says.
void _HwaPrintDescriptor(void* descriptor, u32 lengthCode) {
    if (descriptor == NULL) {
        return;
    }
    u32 dwords[kLongDescriptorBytes / 4] = {};
    const u32 bytes = DescriptorBytes(lengthCode);
    std::memcpy(dwords, descriptor, bytes);
    if (bytes == kShortDescriptorBytes) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, " LowPart.LowDword:\t%08X LowPart.HighDword:\t%08X\n", dwords[0],
                            dwords[1]);
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, " HighPart.LowDword:\t%08X HighPart.HighDword:\t%08X\n",
                            dwords[2], dwords[3]);
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, " PartOne.LowDword:\t%08X PartOne.HighDword:\t%08X\n", dwords[0],
                        dwords[1]);
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, " PartTwo.LowDword:\t%08X PartTwo.HighDword:\t%08X\n", dwords[2],
                        dwords[3]);
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, " PartThree.LowDword:\t%08X PartThree.HighDword:\t%08X\n",
                        dwords[4], dwords[5]);
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, " PartFour.LowDword:\t%08X PartFour.HighDword:\t%08X\n", dwords[6],
                        dwords[7]);
}

// ---- offload defaults and accessors -------------------------------------------------------------------------

namespace {

// The default test association's key word and salt. Test values only: they protect nothing, and the
// setting below lets a caller use others. Never printed.
constexpr u32 kDefaultTestKeyWord = 0x7E3A91C5u;
constexpr u32 kDefaultTestSalt = 0x2468ACE0u;

HWA_IPSEC_TEST_KEY DefaultTestKey() {
    return HWA_IPSEC_TEST_KEY{{kDefaultTestKeyWord, kDefaultTestKeyWord, kDefaultTestKeyWord, kDefaultTestKeyWord},
                              kDefaultTestSalt};
}

// One key serves the whole process, not one adapter. It is read when a default configuration is
// built, so a changed key reaches an adapter only the next time its defaults are set.
HWA_IPSEC_TEST_KEY g_ipSecTestKey = DefaultTestKey();

// The rest of the default association: address words 0, the last address word all ones, SPI 1, mode 0.
constexpr u32 kDefaultLastAddressWord = 0xFFFFFFFFu;
constexpr u32 kDefaultSpi = 1;
// The default configuration: one association in use, transmit and receive offload on.
constexpr u8 kDefaultModes[4] = {1, 1, 0, 0};

} // namespace

HWA_STATUS HwaSetIpSecTestKey(const HWA_IPSEC_TEST_KEY* key) {
    g_ipSecTestKey = key != NULL ? *key : DefaultTestKey();
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetIpSecTestKey(HWA_IPSEC_TEST_KEY* key) {
    if (key == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *key = g_ipSecTestKey;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSetDefaultIpSecConfiguration(HWA_ADAPTER_HANDLE handle) {
    const u32 count = HwaGetIpSecSaCount(handle);
    // Without associations there is nothing to configure.
    if (count == 0 || count > 0xFFFFFFFFu / sizeof(HWA_IPSEC_SA)) {
        // A table that is not needed, too large or not to be had counts as success, so that a
        // family's initialisation can go on without a default association.
        return HWA_SUCCESS;
    }
    HWA_IPSEC_SA* table =
        static_cast<HWA_IPSEC_SA*>(HwaAllocateMemory(count * (u32)sizeof(HWA_IPSEC_SA), __FILE__, __LINE__));
    if (table == NULL) {
        return HWA_SUCCESS;
    }
    std::memset(table, 0, count * sizeof(HWA_IPSEC_SA));
    HWA_IPSEC_SA& first = table[0];
    // The length is that of the association's key field, which must therefore not grow beyond the
    // four words of the test key.
    std::memcpy(first.Key, g_ipSecTestKey.Key, sizeof(first.Key));
    first.Salt = g_ipSecTestKey.Salt;
    first.IpAddress[3] = kDefaultLastAddressWord;
    first.Spi = kDefaultSpi;
    first.Mode = 0;

    HWA_IPSEC_CONFIG config{};
    config.SaTable = table;
    // Only entry 0 is in use, although the table has room for the adapter's full association count
    // and its other entries are zero.
    config.SaCount = 1;
    config.CurrentSa = 0;
    std::memcpy(config.Mode, kDefaultModes, sizeof(config.Mode));
    const HWA_STATUS status = HwaSetIpSecConfiguration(handle, &config);
    // The adapter keeps its own copy; the key leaves no second copy behind in freed memory.
    std::memset(table, 0, count * sizeof(HWA_IPSEC_SA));
    HwaFreeMemory(table, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaSetDefaultTsoMss(HWA_ADAPTER_HANDLE handle) {
    const u32 mss = HWA_DEFAULT_TSO_MSS;
    // The setter takes the value by pointer, which is why the constant goes through a local
    // variable.
    return HwaSetTsoMss(handle, &mss);
}

HWA_STATUS _HwaSetDefaultFiveTupleFilters(HWA_ADAPTER_HANDLE handle) {
    const u32 count = HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
    // A part without five-tuple filters has no table to fill: there is no filter 0 to describe.
    if (count == 0) {
        return HWA_SUCCESS;
    }
    const u32 bytes = count * static_cast<u32>(sizeof(HWA_TUPLE_FILTER));
    auto* table = static_cast<HWA_TUPLE_FILTER*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
    if (table == NULL) {
        return HWA_SUCCESS;
    }
    std::memset(table, 0, bytes);
    table[0].SourceAddress = 20;
    table[0].DestinationAddress = 21;
    table[0].SourcePort = 20;
    table[0].DestinationPort = 21;
    table[0].Protocol = 0;
    table[0].Queue = 1;
    table[0].MaskFlags = 0;
    table[0].Priority = 1;
    table[0].ControlFlag = 1;
    table[0].Disabled = 1;
    HWA_FIVE_TUPLE_FILTER_CONFIG config;
    // Zeroed first, so that the fields not set below do not reach the setter with stack contents.
    std::memset(&config, 0, sizeof(config));
    config.Table = table;
    config.ClearAllFilters = 1;
    (void)HwaSetFiveTupleFilters(handle, &config, TRUE);
    HwaFreeMemory(table, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(context, &_HwaHandleToAdapterStructure(handle)->TxOffloadContext, sizeof(*context));
    return HWA_SUCCESS;
}

namespace {

// The adapter's association at an index, NULL when the adapter holds no such association.
HWA_IPSEC_SA* Association(HWA_ADAPTER_HANDLE handle, u32 index) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // The bound is the adapter's association capacity, not the number in use: with a capacity of
    // 16 and one in use, index 15 still passes. The stored table must therefore have that many
    // entries.
    if (adapter->IpSecConfig.SaTable == NULL || index >= HwaGetIpSecSaCount(handle)) {
        return NULL;
    }
    return &adapter->IpSecConfig.SaTable[index];
}

} // namespace

u8 HwaGetCurrentIpSecSa(HWA_ADAPTER_HANDLE handle, HWA_IPSEC_SA* association) {
    if (!Valid(handle, __LINE__)) {
        return 0;
    }
    const u8 current = _HwaHandleToAdapterStructure(handle)->IpSecConfig.CurrentSa;
    const HWA_IPSEC_SA* held = Association(handle, current);
    if (association != NULL && held != NULL) {
        std::memcpy(association, held, sizeof(*association));
    }
    // The index comes back even when no association was copied out. A result of 0 can mean the
    // first association or a handle that is not open.
    return current;
}

HWA_STATUS HwaSetCurrentIpSecSa(HWA_ADAPTER_HANDLE handle, u8 index, HWA_IPSEC_SA* association) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_IPSEC_SA* held = association != NULL ? Association(handle, index) : NULL;
    // A missing output and an unknown index both end here, before the current index changes, so a
    // refused call leaves the earlier choice in force.
    if (held == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    _HwaHandleToAdapterStructure(handle)->IpSecConfig.CurrentSa = index;
    std::memcpy(association, held, sizeof(*association));
    return HWA_SUCCESS;
}

HWA_STATUS HwaDeriveMacAddress(const u8* base, u32 index, u8* derived) {
    if (base == NULL || derived == NULL || index > kLastDerivedIndex) {
        return HWA_PARAMETER_INVALID;
    }
    // A move and not a plain copy, so that base and derived may be the same buffer.
    std::memmove(derived, base, kMacAddressBytes);
    // There is no carry into the neighbouring byte: a third byte of 0xFE with index 3 becomes
    // 0x01. Indexes 0 to 254 give 255 different addresses, and index 0 gives the base itself.
    derived[kDerivedAddressByte] = (u8)(derived[kDerivedAddressByte] + index);
    return HWA_SUCCESS;
}
