// The 10/100 family's command-block engine and transmit path: the SCB command protocol, the CB ring with
// its images, reclaim and free count, the fillers (NOP, IA setup, configure, transmit) and the transmit
// operations.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "mirdo_i.h"

namespace {

// The fields of a command block are written by byte offset through memcpy, so no alignment is
// needed. The image must extend at least two bytes past the offset.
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

// The caller owns the result and must test it for NULL. Besides short-lived images, these buffers
// also serve as the lasting PacketBuffer of each ring entry.
u8* HostBuffer(u32 bytes) {
    return static_cast<u8*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
}
// Accepts NULL, which lets clean-up paths release several buffers without knowing which of them
// were obtained.
void FreeHostBuffer(u8* buffer) {
    if (buffer != NULL) {
        HwaFreeMemory(buffer, __FILE__, __LINE__);
    }
}

// Block images are edited in host memory and moved as a whole, so an image must hold
// MIRDO_CB_BYTES.
void ReadCb(const HWA_MIRDO_CB_RING_ENTRY* entry, u8* image) {
    (void)HwaKtoUMemcpy(image, entry->Cb, MIRDO_CB_BYTES);
}
// Replaces the status and link words as well. An image that was not read from the block first must
// have its link set, or the command unit would lose the chain.
void WriteCb(HWA_MIRDO_CB_RING_ENTRY* entry, const u8* image) {
    (void)HwaUtoKMemcpy(entry->Cb, image, MIRDO_CB_BYTES);
}

// Waits for the command unit to complete the block: done with OK is success, done without it the unit's
// refusal, never done a time-out. The block's status word is read alone.
HWA_STATUS WaitCbDone(const HWA_MIRDO_CB_RING_ENTRY* entry) {
    // The longest wait is MIRDO_CB_DONE_POLLS times MIRDO_CB_DONE_POLL_US, plus the time the reads
    // take.
    for (u32 i = 0; i < MIRDO_CB_DONE_POLLS; ++i) {
        u8 word[2] = {};
        (void)HwaKtoUMemcpy(word, static_cast<u8*>(entry->Cb) + MIRDO_CB_STATUS, sizeof(word));
        const u16 status = Get16(word, 0);
        if ((status & MIRDO_CB_COMPLETE) != 0) {
            return (status & MIRDO_CB_OK) != 0 ? HWA_SUCCESS : HWA_CONFIGURATION_FAILED;
        }
        HwaDelayMicroseconds(MIRDO_CB_DONE_POLL_US);
    }
    return HWA_TIMEOUT_ERROR;
}

} // namespace

// A pointer as the ring dumps show it (at least eight digits).
void _HwaMirdoPointerText(const void* pointer, char* text, u32 size) {
    (void)std::snprintf(text, size, "%08llx", (unsigned long long)(uintptr_t)pointer);
}

namespace {} // namespace

// ---- SCB commands
// ------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoIssueScbCommand(HWA_ADAPTER_STRUCTURE* adapter, u8 command, u32 pointer) {
    // The adapter structure's own address serves as the handle for the register calls.
    HWA_ADAPTER_HANDLE handle = adapter;
    // Starting from a non-zero value means that a register read which delivers nothing counts as
    // busy, not as ready.
    u8 pending = 0xFF;
    for (u32 i = 0; i < MIRDO_SCB_COMMAND_POLLS; ++i) {
        (void)HwaReadMacRegister8(handle, MIRDO_SCB_COMMAND, &pending);
        if (pending == 0) {
            break;
        }
        HwaDelayMicroseconds(MIRDO_SCB_COMMAND_POLL_US);
    }
    // Nothing has been written at this point, so a command still pending is not overwritten and
    // the caller's command has simply not been given.
    if (pending != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Command failed and timed out (this should not happen)\n");
        return HWA_TIMEOUT_ERROR;
    }
    // The pointer must be in place before the command byte, because writing that byte sets the
    // controller to work. Zero means that the command takes no address, and the register keeps its
    // old value.
    if (pointer != 0) {
        (void)HwaWriteMacRegister32(handle, MIRDO_SCB_GENERAL_POINTER, pointer);
    }
    (void)HwaWriteMacRegister8(handle, MIRDO_SCB_COMMAND, command);
    // Success says that the command was handed over, not that it was carried out. Callers who need
    // the outcome look at the unit's status or at the block.
    return HWA_SUCCESS;
}

// Unlike the receive unit's status, this value is shifted down to bit 0 before it is returned.
u8 _HwaMirdoGetCuStatus(HWA_ADAPTER_STRUCTURE* adapter) {
    u8 status = 0;
    (void)HwaReadMacRegister8(adapter, MIRDO_SCB_STATUS, &status);
    return (u8)((status & MIRDO_CU_STATUS_MASK) >> MIRDO_CU_STATUS_SHIFT);
}

// ---- the engine
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoExecuteCb(HWA_ADAPTER_HANDLE handle, void* data, u32 length, HWA_MIRDO_CB_FILLER filler) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (filler == NULL) {
        return HWA_PARAMETER_INVALID; // nothing would fill the block
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    // A resume works only on a unit that _HwaMirdoIssueFirstCb has already started, so both the
    // running flag and a position in the ring are required.
    if (record->CommandUnitRunning == 0 || record->CbToSend == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                            "_HwaMirdoExecuteCb: Command issued when cmd unit not running\n");
        return HWA_ADAPTER_START_REQUIRED;
    }
    // The filler's address is what tells a frame from a set-up command. It decides the reserve,
    // the debug output and whether completion is awaited.
    const bool transmit = filler == _HwaMirdoFillTransmitCb;
    // Frames leave one more block in reserve than set-up commands do. Given the test below, a
    // frame needs at least 3 free blocks and a set-up command 2, so the unit can still be
    // configured or stopped when frames have used up their share.
    const u32 required = transmit ? 2u : 1u;
    u32 freeCount = 0;
    (void)_HwaMirdoGetFreeCbCount(handle, &freeCount);
    // The count call above also reclaims finished blocks, so the ring is tidied on each command.
    // If that call fails, the count stays 0 and the command is refused.
    if (freeCount <= required) {
        if (!transmit) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                                "_HwaMirdoExecuteCb: No resources - ResourceCount = %d\n", (int)freeCount);
        }
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u8* image = HostBuffer(MIRDO_CB_BYTES);
    u8* previous = HostBuffer(MIRDO_CB_BYTES);
    // Both images are obtained before the ring is touched, so a shortage of memory leaves the
    // chain as it was.
    if (image == NULL || previous == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_INIT,
                            "_HwaMirdoExecuteCb: Memory allocation failed\n");
        FreeHostBuffer(image);
        FreeHostBuffer(previous);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_MIRDO_CB_RING_ENTRY* entry = record->CbToSend;
    // Reset before the filler runs, because the transmit filler stores the frame's length here and
    // other commands must add nothing to the byte statistics.
    entry->FrameBytes = 0;
    // Reading the block first keeps its link, which the fillers do not write.
    ReadCb(entry, image);
    (void)filler(handle, image, data, length);
    // The filler sets the command word outright, so the suspend bit has to be added afterwards. It
    // makes the unit halt at this block, the new tail, instead of running on into blocks not yet
    // filled.
    Put16(image, MIRDO_CB_COMMAND, (u16)(Get16(image, MIRDO_CB_COMMAND) | MIRDO_CB_SUSPEND));
    WriteCb(entry, image);

    // The former tail is released only now that the new block is fully written. Clearing its
    // suspend bit earlier would let the unit move on to a block that was still being prepared.
    ReadCb(entry->Previous, previous);
    Put16(previous, MIRDO_CB_COMMAND, (u16)(Get16(previous, MIRDO_CB_COMMAND) & ~MIRDO_CB_SUSPEND));
    WriteCb(entry->Previous, previous);

    // The resume makes a suspended unit read on from the former tail into the new block.
    HWA_STATUS status = _HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_CU_RESUME, 0);
    // The position moves on even when the resume could not be issued, because the block is already
    // linked into the active chain and must not be filled again.
    record->CbToSend = entry->Next;
    FreeHostBuffer(image);
    FreeHostBuffer(previous);
    // A set-up block (IA setup, configure, the unit's end) is what its caller asked of the controller: its
    // answer is the controller's, not the resume's. (A transmit is confirmed by its own callers.)
    if (status == HWA_SUCCESS && !transmit) {
        // The wait uses the saved entry, as CbToSend already points past it.
        status = WaitCbDone(entry);
    }
    return status;
}

// Starts the command unit on a NOP that suspends, which leaves the unit halted inside the ring.
// From there _HwaMirdoExecuteCb needs only to append a block and resume. This is the one place
// that gives the unit a block's physical address and sets CommandUnitRunning.
HWA_STATUS _HwaMirdoIssueFirstCb(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    if (record->CbToSend == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u32 freeCount = 0;
    (void)_HwaMirdoGetFreeCbCount(handle, &freeCount);
    // One free block is not enough: the block used here must not bring CbToSend up against
    // CbToCleanUp.
    if (freeCount <= 1) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u8* image = HostBuffer(MIRDO_CB_BYTES);
    if (image == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_MIRDO_CB_RING_ENTRY* entry = record->CbToSend;
    // The image is read so that the link to the next block survives the write below.
    ReadCb(entry, image);
    Put16(image, MIRDO_CB_COMMAND, MIRDO_CB_SUSPEND | MIRDO_CB_NOP);
    WriteCb(entry, image);
    FreeHostBuffer(image);
    const HWA_STATUS status =
        _HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_CU_START, (u32)entry->PhysicalAddress);
    if (status != HWA_SUCCESS) {
        // The start was never written: the unit is not running and the block stays the next to fill, so
        // later commands are refused as needing a start rather than resuming an idle unit for nothing.
        return status;
    }
    // The NOP's block is now the tail whose suspend bit the next command will clear.
    record->CbToSend = entry->Next;
    record->CommandUnitRunning = 1;
    return status;
}

// ---- fillers
// --------------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoFillIaSetupCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The whole command word is replaced, which drops the bits of the block's previous use. The
    // engine adds the suspend bit later.
    Put16(cb, MIRDO_CB_COMMAND, MIRDO_CB_IA_SETUP);
    if (data != NULL) {
        // At most six bytes, the length of a MAC address, are taken. Shorter data leaves the
        // remaining bytes of the block as they were.
        std::memcpy(cb + MIRDO_CB_DATA, data, length < 6 ? length : 6u);
    }
    return HWA_SUCCESS;
}

// Builds a transmit block with the frame stored directly behind the header, so that no separate
// buffer has to stay alive while the controller sends. It runs inside _HwaMirdoExecuteCb, before
// that function advances CbToSend.
HWA_STATUS _HwaMirdoFillTransmitCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The limit keeps the copy inside the image whatever length is passed. _HwaMirdoTransmitData
    // turns longer frames away before they get here.
    const u32 n = length < MIRDO_MAX_FRAME_BYTES ? length : MIRDO_MAX_FRAME_BYTES;
    if (data != NULL) {
        std::memcpy(cb + MIRDO_CB_TX_FRAME, data, n);
    }
    Put16(cb, MIRDO_CB_COMMAND, MIRDO_CB_TRANSMIT);
    // The flag shares the word with the byte count and marks the frame as complete within this
    // block.
    Put16(cb, MIRDO_CB_TX_COUNT, (u16)(n | MIRDO_CB_TX_COUNT_EOF));
    // The threshold is the frame length in units of 8 bytes, rounded down: 1000 bytes give 125 and
    // 60 bytes give 7. It fits the single byte for frames up to 2047 bytes.
    cb[MIRDO_CB_TX_THRESHOLD] = (u8)(n / 8);
    // This value in place of a descriptor address tells the controller that the data is in the
    // block itself.
    Put32(cb, MIRDO_CB_DATA, MIRDO_NO_TBD);
    cb[MIRDO_CB_TX_TBD_NUMBER] = 1;
    // Reclaiming later adds this length to TransmittedBytes. CbToSend is still the block being
    // filled, which holds only as long as the engine advances it after the filler.
    record->CbToSend->FrameBytes = n;
    return length > MIRDO_MAX_FRAME_BYTES ? HWA_PACKET_TOO_LARGE : HWA_SUCCESS;
}

// The block used to bring the command unit to its end: it does no work and carries the end-of-list
// mark. The engine adds the suspend bit as it does for other commands.
HWA_STATUS _HwaMirdoFillNopEndCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length) {
    (void)handle;
    (void)data;
    (void)length;
    Put16(cb, MIRDO_CB_COMMAND, MIRDO_CB_END_OF_LIST | MIRDO_CB_NOP);
    return HWA_SUCCESS;
}

// The address must point to six readable bytes. As a set-up command it returns only after the
// controller has completed the block or the wait has run out.
HWA_STATUS _HwaMirdoSetupMacAddress(HWA_ADAPTER_HANDLE handle, u8* address) {
    return _HwaMirdoExecuteCb(handle, address, 6, _HwaMirdoFillIaSetupCb);
}

// ---- the CB ring
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record->CbRing != NULL) {
        // A second allocation replaces the ring, never leaks it.
        (void)_HwaMirdoFreeTransmitResources(handle);
    }
    // Both positions are cleared first, so after a failed allocation commands are refused for want
    // of a block to fill.
    record->CbToCleanUp = NULL;
    record->CbToSend = NULL;
    if (count == 0 || count == 0xFFFFFFFFu) {
        count = MIRDO_DEFAULT_CB_COUNT;
    }
    // A 64-bit product exposes counts whose ring would exceed a 32-bit size; these end as an
    // allocation failure and do not yield a ring that is too small.
    const u64 bytes = (u64)count * sizeof(HWA_MIRDO_CB_RING_ENTRY);
    auto* ring =
        bytes <= 0xFFFFFFFFu
            ? static_cast<HWA_MIRDO_CB_RING_ENTRY*>(HwaAllocateMemory((u32)bytes, __FILE__, __LINE__))
            : NULL;
    if (ring == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(ring, 0, (size_t)bytes);
    // Recorded before the blocks exist, because the failure path below finds the ring and its
    // length through the record.
    record->CbRing = ring;
    record->CbRingCount = count;
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Allocating %d command block descriptors\n", (int)count);
    for (u32 i = 0; i < count; ++i) {
        HWA_MIRDO_CB_RING_ENTRY* e = &ring[i];
        e->FrameBytes = 0;
        // The ring closes on itself through the modulo: with eight entries, entry 7 leads to entry
        // 0, and entry 0 has entry 7 behind it.
        e->Next = &ring[(i + 1) % count];
        e->Previous = &ring[(i + count - 1) % count];
        e->Cb = HwaAllocateDeviceDmaMemory(handle, MIRDO_CB_BYTES, MIRDO_CB_ALIGNMENT, &e->PhysicalAddress,
                                           __FILE__, __LINE__);
        // This host buffer is apart from the DMA block. It keeps a packet prepared by
        // _HwaMirdoLoadPackets until _HwaMirdoTransmitPackets copies it into a command block.
        e->PacketBuffer = HostBuffer(MIRDO_CB_BYTES);
        if (e->Cb == NULL || e->PacketBuffer == NULL) {
            (void)_HwaMirdoFreeTransmitResources(handle);
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "CB resource allocation failed.\n");
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        (void)HwaKMemset(e->Cb, 0, MIRDO_CB_BYTES);
    }
    // Equal positions mean an empty ring. The links in the device blocks are still zero until
    // _HwaMirdoSetupTransmitStructures writes them.
    record->CbToCleanUp = ring;
    record->CbToSend = ring;
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "CB descriptor ring at physical addr: 0x%08X'%08X\n",
                        (u32)(ring->PhysicalAddress >> 32), (u32)ring->PhysicalAddress);
    return HWA_SUCCESS;
}

// Frees the DMA blocks, the packet buffers and the ring, and succeeds if there is none. It does
// not stop the command unit, so the unit must be finished with the blocks beforehand.
HWA_STATUS _HwaMirdoFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaMirdoFreeTransmitResources: Handle is not valid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_CB_RING_ENTRY* ring = record->CbRing;
    if (ring == NULL) {
        return HWA_SUCCESS;
    }
    // Entries are freed by index: a ring cut short by a failed allocation has no complete links.
    for (u32 i = 0; i < record->CbRingCount; ++i) {
        if (ring[i].Cb != NULL) {
            HwaFreeDeviceDmaMemory(handle, ring[i].Cb, __FILE__, __LINE__);
        }
        FreeHostBuffer(ring[i].PacketBuffer);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaMirdoFreeTransmitResources: freeing virtual memory.\n");
    HwaFreeMemory(ring, __FILE__, __LINE__);
    // With CbRing cleared, another free does nothing; with CbToSend cleared, the engine refuses
    // commands instead of using freed entries.
    record->CbRing = NULL;
    record->CbRingCount = 0;
    record->CbToCleanUp = NULL;
    record->CbToSend = NULL;
    return HWA_SUCCESS;
}

// Prepares a used block's image for its next turn. Only the link is kept, because it holds the
// ring together. Clearing the status matters most: an old complete bit would make a block that is
// merely queued look finished.
void _HwaMirdoCleanCb(u8* cb) {
    const u32 link = Get32(cb, MIRDO_CB_LINK);
    std::memset(cb, 0, MIRDO_CB_BYTES);
    Put32(cb, MIRDO_CB_LINK, link);
    Put32(cb, MIRDO_CB_DATA, MIRDO_NO_TBD);
}

// Writes each block anew with its link and empties the ring by setting both positions to its head.
// It must run after the allocation and before the command unit is started, which needs the links.
void _HwaMirdoSetupTransmitStructures(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    if (record == NULL || record->CbRing == NULL || record->CbRing->Cb == NULL) {
        return;
    }
    u8* image = HostBuffer(MIRDO_CB_BYTES);
    if (image == NULL) {
        return;
    }
    HWA_MIRDO_CB_RING_ENTRY* e = record->CbRing;
    do {
        std::memset(image, 0, MIRDO_CB_BYTES);
        // The low 32 bits of the physical address are what the device follows, in the same order
        // as the software's Next pointers.
        Put32(image, MIRDO_CB_LINK, (u32)e->Next->PhysicalAddress);
        Put32(image, MIRDO_CB_DATA, MIRDO_NO_TBD);
        Put16(image, MIRDO_CB_TX_COUNT, MIRDO_CB_TX_COUNT_EOF);
        WriteCb(e, image);
        e->FrameBytes = 0;
        e = e->Next;
    } while (e != record->CbRing);
    FreeHostBuffer(image);
    // Printed before the positions are reset, so the dump shows the fresh blocks together with the
    // positions from before this call.
    _HwaMirdoPrintTransmitRing(adapter);
    record->CbToSend = record->CbRing;
    record->CbToCleanUp = record->CbRing;
}

// Despite being a query, this changes the ring: it finds the newest completed block, reclaims the
// older ones and then counts what is free. The engine calls it before each command, and this is
// how blocks come back into use.
HWA_STATUS _HwaMirdoGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    (void)queue;
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record->CbRing == NULL) {
        *count = 0;
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u8* image = HostBuffer(MIRDO_CB_BYTES);
    if (image == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_INIT,
                            "_HwaMirdoGetTransmitResourceCountOnQueue: Memory allocation failed\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The newest completed CB: walking back from the next one to fill.
    HWA_MIRDO_CB_RING_ENTRY* newest = record->CbToSend;
    // Blocks complete in ring order, so the first finished one met while walking back implies that
    // the older ones are finished too. If none is, the walk ends at CbToCleanUp and nothing is
    // reclaimed.
    while (newest != record->CbToCleanUp) {
        ReadCb(newest, image);
        if ((Get16(image, MIRDO_CB_STATUS) & MIRDO_CB_COMPLETE) != 0) {
            break;
        }
        newest = newest->Previous;
    }
    // Reclaim up to it; the newest completed CB stays, its link is where the command unit resumes.
    while (record->CbToCleanUp != newest) {
        HWA_MIRDO_CB_RING_ENTRY* e = record->CbToCleanUp;
        ReadCb(e, image);
        if ((Get16(image, MIRDO_CB_STATUS) & MIRDO_CB_COMPLETE) != 0) {
            // The bytes are counted at reclaim time. Since the newest completed block stays, its
            // frame enters the total only after a later block has completed.
            record->Statistics.TransmittedBytes += e->FrameBytes;
        }
        e->FrameBytes = 0;
        // The image is cleaned in host memory and then written back, so the device block never
        // shows a half-cleared state between the steps of the cleaning.
        _HwaMirdoCleanCb(image);
        WriteCb(e, image);
        record->CbToCleanUp = e->Next;
    }
    u32 free = 0;
    // One block always stays unused, since a completely filled ring would look the same as an
    // empty one. In a ring of eight with both positions at 0 the result is 7. With CbToCleanUp at
    // 2 and CbToSend at 5, entries 5, 6, 7 and 0 are counted, giving 4.
    for (HWA_MIRDO_CB_RING_ENTRY* e = record->CbToSend; e->Next != record->CbToCleanUp; e = e->Next) {
        ++free;
    }
    FreeHostBuffer(image);
    *count = free;
    return HWA_SUCCESS;
}

// The same work as the queue query, reclaiming included. On failure *count may stay untouched, so
// callers set it to zero first.
HWA_STATUS _HwaMirdoGetFreeCbCount(HWA_ADAPTER_HANDLE handle, u32* count) {
    return _HwaMirdoGetTransmitResourceCountOnQueue(handle, 0, count);
}

// Turns the command unit on with a first NOP or off with a final one. Enabling a running unit does
// nothing and succeeds.
HWA_STATUS _HwaMirdoSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_SUCCESS;
    }
    if (enable == 1 && record->CommandUnitRunning == 0) {
        // This is only a warning; the unit is started all the same.
        if (record->AdapterStarted == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "_HwaMirdoSetTransmitUnit: WARNING!!! AdapterStarted is FALSE!\n");
        }
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Enabling the command unit!\n");
        return _HwaMirdoIssueFirstCb(handle);
    }
    if (enable == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Disabling the command unit!\n");
        // The final NOP goes through the engine while the unit still counts as running, as the
        // engine would otherwise refuse it. Being a set-up command, it is also waited for.
        const HWA_STATUS status = _HwaMirdoExecuteCb(handle, NULL, 0, _HwaMirdoFillNopEndCb);
        // The flag is cleared whatever the result, so later commands are refused until the unit
        // has been enabled again.
        record->CommandUnitRunning = 0;
        return status;
    }
    return HWA_SUCCESS;
}

// ---- transmit
// -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoTransmitData(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                 void* options) {
    (void)queue;
    (void)options;
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record->CommandUnitRunning == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "_HwaMirdoTransmitData: HWA_ADAPTER_START_REQUIRED!!!\n");
        return HWA_ADAPTER_START_REQUIRED;
    }
    // A frame the command block cannot hold is refused, not cut and reported sent.
    if (length > MIRDO_MAX_FRAME_BYTES) {
        return HWA_PACKET_TOO_LARGE;
    }
    // No data is acceptable only for a length of zero, where nothing would be copied.
    if (data == NULL && length != 0) {
        return HWA_PARAMETER_INVALID;
    }
    // Success means that the frame is queued and the unit resumed. Whether it was sent is known
    // only to _HwaMirdoTransmitDataAndConfirm, which watches the block.
    return _HwaMirdoExecuteCb(handle, data, length, _HwaMirdoFillTransmitCb);
}

HWA_STATUS _HwaMirdoTransmitDataAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                           u32 polls, void* options) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Obtained before the frame is queued, so that a lack of memory cannot leave a frame sent but
    // reported as an allocation failure.
    u8* image = HostBuffer(MIRDO_CB_BYTES);
    if (image == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    if (record->CommandUnitRunning == 0) {
        FreeHostBuffer(image);
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "_HwaMirdoTransmitData: HWA_ADAPTER_START_REQUIRED!!!\n");
        return HWA_ADAPTER_START_REQUIRED;
    }
    HWA_STATUS status = _HwaMirdoTransmitData(handle, queue, data, length, options);
    if (status == HWA_SUCCESS) {
        // The engine has already advanced, so the block just queued is the one behind CbToSend.
        // Another command queued in between would make this the wrong block.
        HWA_MIRDO_CB_RING_ENTRY* queued = record->CbToSend->Previous;
        // This result stands when the polls run out. With polls at 0 the frame is still queued,
        // but the call reports a time-out.
        status = HWA_TRANSMIT_TIMEOUT;
        for (u32 i = 0; i < polls; ++i) {
            ReadCb(queued, image);
            const u16 cbStatus = Get16(image, MIRDO_CB_STATUS);
            if ((cbStatus & MIRDO_CB_COMPLETE) != 0) {
                // Completed without OK: the unit did not send the frame, which stays unconfirmed.
                status = (cbStatus & MIRDO_CB_OK) != 0 ? HWA_SUCCESS : HWA_TRANSMIT_TIMEOUT;
                break;
            }
            // One microsecond is added per poll; the actual limit is longer, since each round also
            // reads the whole block.
            HwaDelayMicroseconds(1);
        }
    }
    FreeHostBuffer(image);
    return status;
}

HWA_STATUS _HwaMirdoTransmitDataOnQueue0(HWA_ADAPTER_HANDLE handle, void* data, u32 length) {
    return _HwaMirdoTransmitData(handle, 0, data, length, NULL);
}

HWA_STATUS _HwaMirdoTransmitDataAndConfirmOnQueue0(HWA_ADAPTER_HANDLE handle, void* data, u32 length,
                                                   u32 polls) {
    return _HwaMirdoTransmitDataAndConfirm(handle, 0, data, length, polls, NULL);
}

// Copies packets into the host buffers of the entries from CbToSend onward, without queueing them.
// *count is lowered to the number of free blocks, so the caller learns how many were loaded.
HWA_STATUS _HwaMirdoLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* source, u32 sourceSize,
                                u32 packetSize, u32* count) {
    (void)queue;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A packet that would not fit the source (or the packet buffer) could only be read past its end.
    if (count == NULL || source == NULL || packetSize > adapter->MaxPacketSize || packetSize == 0 ||
        packetSize > sourceSize) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    u32 available = 0;
    (void)HwaGetTransmitResourceCount(handle, &available);
    // The limit keeps the loop from going round the ring and overwriting buffers it has just
    // filled.
    if (*count > available) {
        *count = available;
    }
    u32 offset = 0;
    HWA_MIRDO_CB_RING_ENTRY* e = record->CbToSend;
    for (u32 i = 0; i < *count && e != NULL; ++i, e = e->Next) {
        // The source is used again from its start when no whole packet remains. With 100 source
        // bytes and packets of 40, the offsets run 0, 40, 0, 40, because 80 + 40 would pass the
        // end.
        if (offset >= sourceSize || offset + packetSize > sourceSize) {
            offset = 0;
        }
        std::memcpy(e->PacketBuffer, source + offset, packetSize);
        e->PacketLength = packetSize;
        offset += packetSize;
    }
    return HWA_SUCCESS;
}

// Sends up to *count packets from the entries' host buffers. A non-zero source loads them first; a
// zero source sends what an earlier load left there, with the lengths stored at that time.
HWA_STATUS _HwaMirdoTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 source, u32 sourceSize,
                                    s32 packetSize, u32* count) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (source != 0) {
        // The source arrives as a 64-bit integer holding a host address, hence the conversion
        // through uintptr_t. The load may lower *count.
        status = HwaLoadPackets(handle, queue, reinterpret_cast<u8*>(static_cast<uintptr_t>(source)),
                                sourceSize, (u32)packetSize, count);
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet Count from HwaLoadPackets = %d\n", (int)*count);
    } else {
        // Starting from zero means that a failed count query leads to no packets being sent.
        u32 available = 0;
        (void)_HwaMirdoGetFreeCbCount(handle, &available);
        if (*count > available) {
            *count = available;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet Count = %d\n", (int)*count);
    }
    // Loading began at this same entry, so each packet is sent from the entry that holds it as
    // CbToSend moves along with the loop.
    HWA_MIRDO_CB_RING_ENTRY* e = record->CbToSend;
    for (u32 i = 0; i < *count && e != NULL; ++i) {
        HWA_MIRDO_CB_RING_ENTRY* next = e->Next;
        // Each pass replaces the status, so the caller receives the result of the last packet.
        status = HwaTransmitData(handle, e->PacketBuffer, e->PacketLength, NULL);
        e = next;
    }
    return status;
}

// Reports the number of command blocks in the ring, not bytes and not the free ones.
HWA_STATUS _HwaMirdoGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* count) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = record->CbRing != NULL ? record->CbRingCount : 0;
    return record->CbRing != NULL ? HWA_SUCCESS : HWA_RESOURCE_UNAVAILABLE;
}

// Copies the ring's first entry only. The buffer must hold one HWA_MIRDO_CB_RING_ENTRY, and the
// pointers copied with it are valid only until the ring is freed.
HWA_STATUS _HwaMirdoGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer) {
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record->CbRing == NULL) {
        return HWA_ADAPTER_START_REQUIRED;
    }
    std::memcpy(buffer, record->CbRing, sizeof(HWA_MIRDO_CB_RING_ENTRY));
    return HWA_SUCCESS;
}

// Returns at once unless packet dumps are enabled, because the listing reads each block of the
// ring back from DMA memory. It changes neither the blocks nor the positions.
void _HwaMirdoPrintTransmitRing(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    if (record == NULL || record->CbRing == NULL || (HwaGetDebugMask() & HWA_DEBUG_PACKET_DUMP) == 0) {
        return;
    }
    char send[24];
    char clean[24];
    _HwaMirdoPointerText(record->CbToSend, send, sizeof(send));
    _HwaMirdoPointerText(record->CbToCleanUp, clean, sizeof(clean));
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Tx pointers: CbToSend=%s, CbToCleanUp=%s\n", send, clean);
    u8* image = HostBuffer(MIRDO_CB_BYTES);
    if (image == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "No memory for CB\n");
        return;
    }
    int index = 0;
    // Starting from the ring's head keeps the printed index tied to the same entry, whatever the
    // two positions are.
    HWA_MIRDO_CB_RING_ENTRY* e = record->CbRing;
    do {
        ReadCb(e, image);
        char current[24];
        char next[24];
        _HwaMirdoPointerText(e, current, sizeof(current));
        _HwaMirdoPointerText(e->Next, next, sizeof(next));
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                            "Tx-%02i) Stat=%04x Cmd=%04x Link=%08x Cur=%s Next=%s, Phys=%08x\n", index++,
                            Get16(image, MIRDO_CB_STATUS), Get16(image, MIRDO_CB_COMMAND),
                            Get32(image, MIRDO_CB_LINK), current, next, (u32)e->PhysicalAddress);
        e = e->Next;
    } while (e != record->CbRing);
    FreeHostBuffer(image);
}
