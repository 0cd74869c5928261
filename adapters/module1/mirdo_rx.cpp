// The 10/100 family's receive path and statistics: the ring of receive frame descriptors (RFDs), the
// receive unit, taking frames one at a time and re-arming each as the new end of the list, the recovery
// from "no resources", and the counter dump area with its 64-bit accumulators.
#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "mirdo_i.h"

namespace {

// Copying through memcpy lets the field sit at any offset in the image without an alignment
// requirement. The value is stored in host byte order, and the caller must keep offset plus two
// bytes inside the image.
void Put16(u8* image, u32 offset, u16 value) {
    std::memcpy(image + offset, &value, sizeof(value));
}
void Put32(u8* image, u32 offset, u32 value) {
    std::memcpy(image + offset, &value, sizeof(value));
}
u16 Get16(const u8* image, u32 offset) {
    u16 value = 0;
    std::memcpy(&value, image + offset, sizeof(value));
    return value;
}
u32 Get32(const u8* image, u32 offset) {
    u32 value = 0;
    std::memcpy(&value, image + offset, sizeof(value));
    return value;
}

// Gives NULL when the allocation fails, so each caller tests the result before building an image
// in it. The buffer belongs to the caller, who returns it through FreeHostBuffer on every way out.
u8* HostBuffer(u32 bytes) {
    return static_cast<u8*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
}
void FreeHostBuffer(u8* buffer) {
    if (buffer != NULL) {
        HwaFreeMemory(buffer, __FILE__, __LINE__);
    }
}

// Copies the whole descriptor, header and frame data together, so the image must hold
// MIRDO_RFD_BYTES.
void ReadRfd(const HWA_MIRDO_RFD_RING_ENTRY* entry, u8* image) {
    (void)HwaKtoUMemcpy(image, entry->Rfd, MIRDO_RFD_BYTES);
}
// Overwrites the whole descriptor, link included. An image must therefore come from ReadRfd or
// have its link filled in first, or the device's chain would be broken at this entry.
void WriteRfd(HWA_MIRDO_RFD_RING_ENTRY* entry, const u8* image) {
    (void)HwaUtoKMemcpy(entry->Rfd, image, MIRDO_RFD_BYTES);
}

// Time given to the receive unit between a start or abort command and the status read that judges
// it.
constexpr u32 kUnitSettleMs = 10;
constexpr u32 kDumpWaitMs = 20;
// This and the next constant are indexes into Statistics.Counters, not byte offsets. Counter 10
// lies at byte 40 of the dump area.
constexpr u32 kCrcErrors = 10;
constexpr u32 kAlignmentErrors = 11;

} // namespace

// ---- the RFD ring -----------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record->ReceiveRing != NULL) {
        // A second allocation replaces the ring, never leaks it.
        (void)_HwaMirdoFreeReceiveResources(handle);
    }
    // Cleared before anything can fail, so that a failed allocation leaves no position and the
    // receive calls answer with "resource unavailable".
    record->ReceiveNextToProcess = NULL;
    // Zero and all ones both ask for the default ring size.
    if (count == 0 || count == 0xFFFFFFFFu) {
        count = MIRDO_DEFAULT_RFD_COUNT;
    }
    // The product is formed in 64 bits so that a huge count is refused below instead of wrapping.
    // Even at 16 bytes an entry, a count of 0x10000000 would come out as 0 in 32 bits.
    const u64 bytes = (u64)count * sizeof(HWA_MIRDO_RFD_RING_ENTRY);
    auto* ring =
        bytes <= 0xFFFFFFFFu
            ? static_cast<HWA_MIRDO_RFD_RING_ENTRY*>(HwaAllocateMemory((u32)bytes, __FILE__, __LINE__))
            : NULL;
    if (ring == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX resource allocation failed.\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The zeroed Rfd pointers let the free routine tell entries that got a descriptor from those
    // the loop never reached.
    std::memset(ring, 0, (size_t)bytes);
    // Ring and count are recorded before the descriptors are allocated, because the failure path
    // in the loop frees through the record.
    record->ReceiveRing = ring;
    record->ReceiveRingCount = count;
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Allocating %d receive resources\n", (int)count);
    for (u32 i = 0; i < count; ++i) {
        HWA_MIRDO_RFD_RING_ENTRY* e = &ring[i];
        // The modulo closes the ring in both directions. With four entries, entry 3 has entry 0 as
        // Next, and entry 0 has (0 + 4 - 1) % 4 = 3 as Previous; adding count first keeps the
        // unsigned sum from going below zero.
        e->Next = &ring[(i + 1) % count];
        e->Previous = &ring[(i + count - 1) % count];
        e->Rfd = HwaAllocateDeviceDmaMemory(handle, MIRDO_RFD_BYTES, MIRDO_RFD_ALIGNMENT, &e->PhysicalAddress,
                                            __FILE__, __LINE__);
        // A failure part way gives back the descriptors already obtained and the ring itself, so
        // the caller has nothing to undo.
        if (e->Rfd == NULL) {
            (void)_HwaMirdoFreeReceiveResources(handle);
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX resource allocation failed.\n");
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        (void)HwaKMemset(e->Rfd, 0, MIRDO_RFD_BYTES);
    }
    // Set only when every entry has its descriptor. The device-side links are still zero here;
    // _HwaMirdoSetupReceiveStructures has to write them before the receive unit is started.
    record->ReceiveNextToProcess = ring;
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                        (u32)(ring->PhysicalAddress >> 32), (u32)ring->PhysicalAddress);
    return HWA_SUCCESS;
}

// Releases the descriptors by index and then the ring, and succeeds when there is no ring, so it
// can be called repeatedly and on a half-built ring. It does not stop the receive unit, which must
// no longer be using the descriptors.
HWA_STATUS _HwaMirdoFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaMirdoFreeReceiveResources: Handle is not valid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_RFD_RING_ENTRY* ring = record->ReceiveRing;
    if (ring == NULL) {
        return HWA_SUCCESS;
    }
    for (u32 i = 0; i < record->ReceiveRingCount; ++i) {
        if (ring[i].Rfd != NULL) {
            HwaFreeDeviceDmaMemory(handle, ring[i].Rfd, __FILE__, __LINE__);
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaMirdoFreeReceiveResources: freeing virtual memory.\n");
    HwaFreeMemory(ring, __FILE__, __LINE__);
    // The cleared fields turn a second free into a no-op and make the receive calls report that no
    // ring exists.
    record->ReceiveRing = NULL;
    record->ReceiveRingCount = 0;
    record->ReceiveNextToProcess = NULL;
    return HWA_SUCCESS;
}

// Rewrites each descriptor from the software ring and puts the host back at the ring's head.
// Whatever frames the descriptors held are lost, so this belongs before a start of the receive
// unit and not during reception.
void _HwaMirdoSetupReceiveStructures(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaMirdoSetupReceiveStructures\n");
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    if (record == NULL || record->ReceiveRing == NULL) {
        return;
    }
    u8* image = HostBuffer(MIRDO_RFD_BYTES);
    if (image == NULL) {
        return;
    }
    HWA_MIRDO_RFD_RING_ENTRY* e = record->ReceiveRing;
    do {
        if (e->Rfd == NULL) {
            break;
        }
        std::memset(image, 0, MIRDO_RFD_BYTES);
        // The device follows physical links of 32 bits, so the low half of the next entry's
        // address is stored. The chain the device sees then has the same order as the Next
        // pointers.
        Put32(image, MIRDO_RFD_LINK, (u32)e->Next->PhysicalAddress);
        Put32(image, MIRDO_RFD_RBD, 0xFFFFFFFFu);
        Put16(image, MIRDO_RFD_SIZE, MIRDO_RFD_DATA_BYTES);
        // Only the entry before the head carries the end mark, which stops the unit there instead
        // of letting it run round into frames the host has not taken. With four entries that is
        // entry 3.
        Put16(image, MIRDO_RFD_COMMAND, e->Next == record->ReceiveRing ? MIRDO_RFD_END_OF_LIST : 0);
        WriteRfd(e, image);
        // The test comes after the body because the walk starts and ends at the same entry.
        e = e->Next;
    } while (e != record->ReceiveRing);
    FreeHostBuffer(image);
    // The host's position has to agree with the end mark just placed: the end of the list is
    // always the entry behind the next one to process.
    record->ReceiveNextToProcess = record->ReceiveRing;
}

// The masked bits are not shifted, so the result can be compared only with the MIRDO_RU_STATUS
// constants as they stand.
u8 _HwaMirdoGetRuStatus(HWA_ADAPTER_HANDLE handle) {
    u16 status = 0;
    (void)HwaReadMacRegister16(handle, MIRDO_SCB_STATUS, &status);
    return (u8)(status & MIRDO_RU_STATUS_MASK);
}

// Starts or aborts the receive unit and believes the status register rather than the command:
// ReceiveUnitStarted changes only after the unit has been seen in the wanted state. A failed
// attempt leaves the flag as it was, so the same request can be made again.
HWA_STATUS _HwaMirdoSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    // Values other than 0 and 1 are refused here because the code below takes everything that is
    // not 1 as a stop.
    if (enable != 0 && enable != 1) {
        return HWA_PARAMETER_INVALID;
    }
    // The comparison uses the recorded flag and does not read the hardware. A unit that has run
    // out of descriptors still counts as started and is revived by
    // _HwaMirdoCheckReceiveNoResources instead.
    if ((enable == 1) == (record->ReceiveUnitStarted != 0)) {
        return HWA_SUCCESS; // already as asked
    }
    if (enable == 1) {
        if (record->ReceiveRing == NULL) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Enabling the receive unit\n");
        // The unit starts where the host takes the next frame (the ring's first entry after a start): a
        // restart at the ring's head after frames were taken would fill descriptors the host reads last.
        HWA_MIRDO_RFD_RING_ENTRY* first =
            record->ReceiveNextToProcess != NULL ? record->ReceiveNextToProcess : record->ReceiveRing;
        const HWA_STATUS status =
            _HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_RU_START, (u32)first->PhysicalAddress);
        HwaDelayMilliseconds(kUnitSettleMs);
        const u8 ru = _HwaMirdoGetRuStatus(handle);
        if (ru != MIRDO_RU_STATUS_READY) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "RU did not start RuStatus = %02X\n", ru);
            return HWA_ADAPTER_START_REQUIRED;
        }
        // The flag follows the state read from the unit, while the caller still gets the result of
        // issuing the command.
        record->ReceiveUnitStarted = 1;
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Stopping the receive unit\n");
    // The zero pointer leaves the general pointer register unwritten, as an abort needs no
    // address.
    const HWA_STATUS status = _HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_RU_ABORT, 0);
    HwaDelayMilliseconds(kUnitSettleMs);
    // Only the ready state counts as still running; idle and "no resources" are both accepted as
    // stopped.
    if (_HwaMirdoGetRuStatus(handle) == MIRDO_RU_STATUS_READY) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "RU did not stop\n");
        return HWA_ADAPTER_START_REQUIRED;
    }
    record->ReceiveUnitStarted = 0;
    return status;
}

// Issues a start at the host's current position, without the settling delay or the status check of
// _HwaMirdoSetReceiveUnit and without touching ReceiveUnitStarted. The descriptor at that position
// must be empty, since the unit will fill it first.
HWA_STATUS _HwaMirdoRestartReceiveUnit(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    if (record == NULL || record->ReceiveNextToProcess == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_RU_START,
                                    (u32)record->ReceiveNextToProcess->PhysicalAddress);
}

// Acts only when the unit reports that it ran out of descriptors, so it can be called on each poll
// at the price of one register read. Callers must invoke it while ReceiveNextToProcess points at
// an empty descriptor.
void _HwaMirdoCheckReceiveNoResources(HWA_ADAPTER_HANDLE handle) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL || _HwaMirdoGetRuStatus(handle) != MIRDO_RU_STATUS_NO_RESOURCES) {
        return;
    }
    // A 64-bit pointer takes 16 hexadecimal digits and a terminator, 17 bytes in all, which fits.
    char text[24];
    _HwaMirdoPointerText(record->ReceiveNextToProcess, text, sizeof(text));
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "RNR at Rx pointers: RxToProcess=%s\n", text);
    (void)_HwaMirdoRestartReceiveUnit(handle);
}

// Re-arms the descriptor at ReceiveNextToProcess and moves the end of the list onto it. With four
// entries and the host at 0, entry 0 gets the end mark and entry 3 loses it, so the unit may fill
// 1, 2, 3 and then 0. The position itself is left for the caller to advance.
void _HwaMirdoReturnRfdToRfa(HWA_ADAPTER_HANDLE handle) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL || record->ReceiveNextToProcess == NULL) {
        return;
    }
    u8* image = HostBuffer(MIRDO_RFD_BYTES);
    if (image == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_INIT,
                            "_HwaMirdoReturnRfdToRfa: Memory allocation failed\n");
        return;
    }
    HWA_MIRDO_RFD_RING_ENTRY* e = record->ReceiveNextToProcess;
    // The descriptor is read first so that its link survives the write of the whole image.
    ReadRfd(e, image);
    // With the complete bit left set, the old frame would be taken for a new one the next time the
    // host comes round to this entry.
    Put16(image, MIRDO_RFD_STATUS, 0);
    Put16(image, MIRDO_RFD_COMMAND, MIRDO_RFD_END_OF_LIST);
    Put16(image, MIRDO_RFD_ACTUAL_COUNT, 0);
    Put32(image, MIRDO_RFD_RBD, 0xFFFFFFFFu);
    Put16(image, MIRDO_RFD_SIZE, MIRDO_RFD_DATA_BYTES);
    WriteRfd(e, image);
    // The old end mark is removed only after the new one has been written. In the other order the
    // list would for a moment have no end, and the unit could run on into frames not yet taken.
    ReadRfd(e->Previous, image);
    Put16(image, MIRDO_RFD_COMMAND, 0);
    WriteRfd(e->Previous, image);
    FreeHostBuffer(image);
}

// Takes at most one frame: test the complete bit, copy, re-arm, check the unit, advance. On entry
// *length is the room in the buffer and on return the bytes copied. With no frame waiting it
// returns HWA_NO_RECEIVE_PENDING and leaves both outputs untouched.
HWA_STATUS _HwaMirdoReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* eof) {
    (void)queue;
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record->ReceiveRing == NULL || record->ReceiveNextToProcess == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u8* image = HostBuffer(MIRDO_RFD_BYTES);
    if (image == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_INIT,
                            "_HwaMirdoReceiveDataOnQueue: Memory allocation failed\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    ReadRfd(record->ReceiveNextToProcess, image);
    // An empty position is also the moment to look for a stopped unit, because no frame would ever
    // arrive here if the unit were left without resources.
    if ((Get16(image, MIRDO_RFD_STATUS) & MIRDO_RFD_COMPLETE) == 0) {
        FreeHostBuffer(image);
        _HwaMirdoCheckReceiveNoResources(handle);
        return HWA_NO_RECEIVE_PENDING;
    }
    const u16 actual = Get16(image, MIRDO_RFD_ACTUAL_COUNT);
    // Both flags must be set for success. A completed descriptor lacking either one yields
    // HWA_HARDWARE_FAILURE, yet it is still copied, counted and re-armed like a good frame, so it
    // cannot block the ring.
    const HWA_STATUS result = (actual & (MIRDO_RFD_EOF | MIRDO_RFD_F)) == (MIRDO_RFD_EOF | MIRDO_RFD_F)
                                  ? HWA_SUCCESS
                                  : HWA_HARDWARE_FAILURE;
    if (eof != NULL) {
        *eof = (actual & MIRDO_RFD_EOF) != 0 ? 1u : 0u;
    }
    // The upper bits of this word are the flags tested above. The remaining count is then limited
    // to the data area, which bounds both the copy and the byte statistics.
    u32 count = actual & MIRDO_RFD_COUNT_MASK;
    if (count > MIRDO_RFD_DATA_BYTES) {
        count = MIRDO_RFD_DATA_BYTES;
    }
    // Without a buffer or any room the frame is dropped: it is counted and its descriptor goes
    // back to the ring.
    if (buffer != NULL && length != NULL && *length != 0) {
        // With room for 1514 bytes and a 60-byte frame, *length becomes 60. With room for 32,
        // *length stays 32 and the rest of the frame is discarded, though ReceivedBytes still
        // grows by 60.
        if (count < *length) {
            *length = count;
        }
        std::memcpy(buffer, image + MIRDO_RFD_DATA,
                    *length < MIRDO_RFD_DATA_BYTES ? *length : MIRDO_RFD_DATA_BYTES);
    }
    record->Statistics.ReceivedBytes += count;
    FreeHostBuffer(image);
    // Re-arming and the check both work on ReceiveNextToProcess, so they must precede the advance.
    // If all four entries of a ring were full and the host has just taken entry 0, that is the
    // only empty one, and a restart has to begin there and not at entry 1.
    _HwaMirdoReturnRfdToRfa(handle);
    _HwaMirdoCheckReceiveNoResources(handle);
    record->ReceiveNextToProcess = record->ReceiveNextToProcess->Next;
    return result;
}

HWA_STATUS _HwaMirdoReceiveDataOnQueue0(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, u32* eof) {
    return _HwaMirdoReceiveDataOnQueue(handle, 0, buffer, length, eof);
}

// Counts completed frames from the host's position up to the first incomplete descriptor, without
// consuming them. The walk ends after one full round, so a full ring gives its entry count. Each
// step copies a whole descriptor.
HWA_STATUS _HwaMirdoGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    (void)queue;
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (record->ReceiveRing == NULL || record->ReceiveNextToProcess == NULL) {
        *count = 0;
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u8* image = HostBuffer(MIRDO_RFD_BYTES);
    if (image == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u32 stored = 0;
    HWA_MIRDO_RFD_RING_ENTRY* e = record->ReceiveNextToProcess;
    do {
        ReadRfd(e, image);
        if ((Get16(image, MIRDO_RFD_STATUS) & MIRDO_RFD_COMPLETE) == 0) {
            // The unit is restarted only if nothing is waiting. With stored frames, the restart
            // address would be a descriptor whose frame has not been taken; the receive call
            // handles that case once it has emptied one.
            if (stored == 0) {
                _HwaMirdoCheckReceiveNoResources(handle);
            }
            break;
        }
        ++stored;
        e = e->Next;
    } while (e != record->ReceiveNextToProcess);
    FreeHostBuffer(image);
    *count = stored;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoGetReceiveResourceCountOnQueue0(HWA_ADAPTER_HANDLE handle, u32* count) {
    return _HwaMirdoGetReceiveResourceCountOnQueue(handle, 0, count);
}

// The size is the number of descriptors in the ring, not a number of bytes.
HWA_STATUS _HwaMirdoGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* count) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = record->ReceiveRing != NULL ? record->ReceiveRingCount : 0;
    // Without a ring the caller gets both a count of zero and an error.
    return record->ReceiveRing != NULL ? HWA_SUCCESS : HWA_RESOURCE_UNAVAILABLE;
}

// Copies only the ring's first entry, so the buffer must hold one HWA_MIRDO_RFD_RING_ENTRY. The
// pointers in the copy still refer to the driver's memory and go stale when the ring is freed.
HWA_STATUS _HwaMirdoGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer) {
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record->ReceiveRing == NULL) {
        return HWA_ADAPTER_START_REQUIRED;
    }
    std::memcpy(buffer, record->ReceiveRing, sizeof(HWA_MIRDO_RFD_RING_ENTRY));
    return HWA_SUCCESS;
}

void _HwaMirdoDumpReceiveRing(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    if (record == NULL) {
        return;
    }
    if (record->ReceiveNextToProcess == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Rx pointer is NULL\n");
        return;
    }
    char text[24];
    _HwaMirdoPointerText(record->ReceiveNextToProcess, text, sizeof(text));
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Rx pointers: RxToProcess=%s\n", text);
    u8* image = HostBuffer(MIRDO_RFD_BYTES);
    if (image == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "No memory for CB\n");
        return;
    }
    int index = 0;
    // The listing starts at the ring's head and not at the host's position, so an index always
    // names the same entry from one dump to the next.
    HWA_MIRDO_RFD_RING_ENTRY* e = record->ReceiveRing;
    do {
        if (e == NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Current = NULL\n");
            break;
        }
        ReadRfd(e, image);
        char current[24];
        char next[24];
        _HwaMirdoPointerText(e, current, sizeof(current));
        _HwaMirdoPointerText(e->Next, next, sizeof(next));
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                            "Rx-%02i) Stat=%04x Cmd=%04x Link=%08x Cur=%s Next=%s, Phys=%08x\n", index++,
                            Get16(image, MIRDO_RFD_STATUS), Get16(image, MIRDO_RFD_COMMAND),
                            Get32(image, MIRDO_RFD_LINK), current, next, (u32)e->PhysicalAddress);
        e = e->Next;
    } while (e != record->ReceiveRing);
    FreeHostBuffer(image);
}

// ---- statistics -------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoAllocateStatisticsMemory(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    // An existing area is kept with its contents, and its address is not loaded into the
    // controller again.
    if (record->StatisticsDumpArea != NULL) {
        return HWA_SUCCESS;
    }
    u64 physical = 0;
    void* area = HwaAllocateDeviceDmaMemory(handle, MIRDO_DUMP_AREA_BYTES, 4, &physical, __FILE__, __LINE__);
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY | HWA_DEBUG_INIT, "Allocated stats memory at 0x%08x'%08x\n",
                        (u32)(physical >> 32), (u32)physical);
    // The controller is given a 32-bit address, so an area starting at or above 0xFFFFFFFF cannot
    // be used and is given back below.
    if (area != NULL && physical < 0xFFFFFFFFull) {
        record->StatisticsDumpArea = area;
        record->StatisticsDumpPhysical = physical;
        (void)HwaKMemset(area, 0, MIRDO_DUMP_AREA_BYTES);
        // The dump command issued later carries no pointer of its own and relies on the address
        // loaded here.
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Issuing CSR command giving HW stats memory address\n");
        (void)_HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_LOAD_DUMP_ADDRESS, (u32)physical);
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Stats memory either out of range for adapter or failed to allocate\n");
    if (area != NULL) {
        HwaFreeDeviceDmaMemory(handle, area, __FILE__, __LINE__);
    }
    return HWA_RESOURCE_ALLOCATION_FAILED;
}

// Clearing the pointer is what keeps _HwaMirdoGetAdapterStatistics from issuing further dumps; the
// controller itself is not told that the area has gone.
void _HwaMirdoFreeStatisticsMemory(HWA_ADAPTER_HANDLE handle) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL || record->StatisticsDumpArea == NULL) {
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing statistics memory\n");
    HwaFreeDeviceDmaMemory(handle, record->StatisticsDumpArea, __FILE__, __LINE__);
    record->StatisticsDumpArea = NULL;
    record->StatisticsDumpPhysical = 0;
}

// Asks the controller to dump and reset its counters, adds them to the running totals, and then
// copies the totals out. Dumps of 5 and then 3 for one counter give a total of 8. The buffer is
// checked only after this, so a call with NULL still updates the totals, which two functions below
// depend on.
HWA_STATUS _HwaMirdoGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    HWA_STATUS result = HWA_SUCCESS;
    // On a stopped adapter no dump is made, but the totals gathered so far are still copied out
    // along with the error.
    if (record->AdapterStarted == 0) {
        result = HWA_ADAPTER_START_REQUIRED;
    } else if (record->StatisticsDumpArea != NULL) {
        u8* dump = HostBuffer(MIRDO_DUMP_READ_BYTES);
        if (dump == NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_INIT,
                                "_HwaMirdoGetAdapterStatistics: Memory allocation failed\n");
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        (void)_HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_DUMP_RESET, 0);
        HwaDelayMilliseconds(kDumpWaitMs);
        (void)HwaKtoUMemcpy(dump, record->StatisticsDumpArea, MIRDO_DUMP_READ_BYTES);
        // Without the completion mark nothing is added, and the call goes on with the older
        // totals.
        if (Get32(dump, MIRDO_DUMP_COMPLETION) == MIRDO_DUMP_RESET_DONE) {
            // The mark is wiped after use. Otherwise a later dump that did not finish in time
            // would look complete, and the same counts would be added twice.
            u32 zero = 0;
            (void)HwaUtoKMemcpy(static_cast<u8*>(record->StatisticsDumpArea) + MIRDO_DUMP_COMPLETION, &zero,
                                sizeof(zero));
            for (u32 i = 0; i < MIRDO_DUMP_COUNTERS; ++i) {
                record->Statistics.Counters[i] += Get32(dump, 4 * i);
            }
        }
        FreeHostBuffer(dump);
    }
    // NULL serves callers that want only the update; they ignore this result.
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (length < sizeof(HWA_MIRDO_STATISTICS)) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memcpy(buffer, &record->Statistics, sizeof(HWA_MIRDO_STATISTICS));
    return result;
}

// Zeroes the software totals, including the byte counts kept by the receive and transmit paths,
// after asking for an update of the packet counts.
HWA_STATUS _HwaMirdoClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaUpdateTotalPacketCounts(handle, FALSE, FALSE);
    std::memset(&record->Statistics, 0, sizeof(record->Statistics));
    // This also removes any completion mark, so an old dump cannot be added to the fresh totals.
    if (record->StatisticsDumpArea != NULL) {
        (void)HwaKMemset(record->StatisticsDumpArea, 0, MIRDO_DUMP_READ_BYTES);
    }
    return HWA_SUCCESS;
}

// One dump covers both directions, so the two flags make no difference, and success is returned
// whether or not the dump worked.
HWA_STATUS _HwaMirdoUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    (void)transmit;
    (void)receive;
    (void)_HwaMirdoGetAdapterStatistics(handle, NULL, 0);
    return HWA_SUCCESS;
}

// Refreshes the totals and returns CRC plus alignment errors since the last clear, not since the
// last call: 3 and 2 give 5 each time until more occur. An invalid handle gives 0.
u32 _HwaMirdoGetHwStatFailures(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaMirdoGetAdapterStatistics(handle, NULL, 0);
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return 0;
    }
    return (u32)record->Statistics.Counters[kCrcErrors] + (u32)record->Statistics.Counters[kAlignmentErrors];
}
