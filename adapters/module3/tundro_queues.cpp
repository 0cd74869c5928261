// The 10-gigabit data path's queue set-up: the queue records of tundro_resources programmed into the
// controller, the units switched, the current queues chosen and the counting methods set.
#include "tundro_queues.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_regs.h"
#include "tundro_resources.h"

namespace {

// Microseconds waited after a transmit queue is switched on when the MAC is marked
// limited_platform; other platforms go on without a wait.
constexpr u32 kLimitedPlatformEnableWaitUs = 100;
constexpr u32 kKilobyte = 1024;
// Stands in when the library's buffer size is not a whole number of kilobytes, because the size
// field of SRRCTL is filled in kilobytes and cannot hold a fraction.
constexpr u32 kFallbackBufferKb = 2;

// A ring's 64-bit bus address goes into two 32-bit registers. For 0x123456000 High gives 0x1 and
// Low gives 0x23456000.
u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Low(u64 value) {
    return static_cast<u32>(value);
}

// The t102 and every type after it (virtual functions included).
bool T102OrLater(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS) != FALSE;
}

// One packet-buffer split: the first `used` size registers from `base` get `share` bytes (where their
// size field differs), the size field of the others is cleared where it is not already.
void SplitPacketBuffer(HWA_ADAPTER_STRUCTURE* adapter, u32 base, u32 used, u32 share) {
    // The share is masked before it is compared; with bits outside the size field it would never
    // match the masked register value, and each call would write again.
    const u32 size = share & TUNDRO_RXPB_SIZE_MASK;
    // The loop covers all the size registers, not just the used ones, so that going from eight
    // buffers to one also clears the seven that are no longer used. Otherwise the old shares would
    // still be claimed beside the new one.
    for (u32 i = 0; i < TUNDRO_PB_COUNT; i++) {
        const u32 offset = base + 4 * i;
        const u32 value = _HwaReadMacReg(adapter, offset);
        if (i < used) {
            if ((value & TUNDRO_RXPB_SIZE_MASK) != size) {
                // A used register is replaced whole, so its bits outside the size field become
                // zero. The branch for unused registers keeps those bits and clears the size
                // alone.
                _HwaWriteMacReg(adapter, offset, size);
            }
        } else if ((value & TUNDRO_RXPB_SIZE_MASK) != 0) {
            _HwaWriteMacReg(adapter, offset, value & ~TUNDRO_RXPB_SIZE_MASK);
        }
    }
}

// The split of one side; `tx` names the side in its messages and records.
HWA_STATUS SetFifoSize(HWA_ADAPTER_HANDLE handle, u32 mode, bool tx) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The total is in bytes. It is the whole buffer of the chosen side, and the modes below only
    // divide it.
    const u32 total = tx ? iface->tx_packet_buffer_size : iface->rx_packet_buffer_size;
    const u32 base = tx ? TUNDRO_TXPB(0) : TUNDRO_RXPB(0);
    const char* side = tx ? "TX" : "RX";
    const u32 mask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
    switch (mode) {
    case HWA_TUNDRO_FIFO_ONE:
        HwaMaskedDebugPrint(mask, "Setting %s FIFO size to %dK\n", side, static_cast<int>(total / 1024));
        SplitPacketBuffer(adapter, base, 1, total);
        break;
    case HWA_TUNDRO_FIFO_EIGHT:
        // Dividing by 8192 is the split by eight and the change to kilobytes in one step: a total
        // of 524288 bytes prints as 64K, while the share passed on below stays in bytes, 65536.
        HwaMaskedDebugPrint(mask, "Setting %s FIFO size to 8 buffers of %dK\n", side, static_cast<int>(total / 8192));
        SplitPacketBuffer(adapter, base, 8, total / 8);
        break;
    case HWA_TUNDRO_FIFO_FOUR:
        HwaMaskedDebugPrint(mask, "Setting %s FIFO size to 4 buffers of %dK\n", side, static_cast<int>(total / 4096));
        SplitPacketBuffer(adapter, base, 4, total / 4);
        break;
    default:
        // Nothing is written or recorded for a mode the controller does not have, on either side.
        return HWA_PARAMETER_INVALID;
    }
    (tx ? iface->tx_fifo_mode : iface->rx_fifo_mode) = mode;
    // The mode has been recorded only after the split was written. PrepareQueueChange later reads
    // the transmit mode to decide whether the change status register matters.
    return HWA_SUCCESS;
}

} // namespace

// ---- receive rings --------------------------------------------------------------------------------------

void _HwaTundroSetupReceiveQueueControl(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    // Nothing here checks the interface, the queue records or the index, so the caller must have
    // done so. The function can be repeated: it replaces fields or sets bits that may be set
    // already.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    u32 bytes = _HwaTundroQueueBufferSize();
    (void)_HwaModifyMacReg(adapter, TUNDRO_FCTRL, 0, TUNDRO_FCTRL_RX_DEFAULTS);

    // The old packet size is cleared first, because the new one is ORed in below and would
    // otherwise mix with leftover bits.
    u32 value = _HwaReadMacReg(adapter, TUNDRO_SRRCTL(queue)) & ~TUNDRO_SRRCTL_BSIZEPKT_MASK;
    // A size of 2048 passes and gives 2 in the field. A size of 1522 leaves a remainder, is
    // replaced by 2 * 1024 and gives 2 as well.
    if (bytes % kKilobyte != 0) {
        bytes = kFallbackBufferKb * kKilobyte;
    }
    value |= bytes / kKilobyte;
    // The descriptor type must match the format in which _HwaTundroWriteReceiveRing fills the
    // ring, so both take it from the same queue record. The header buffer size is left at zero.
    value &= ~(TUNDRO_SRRCTL_BSIZEHDR_MASK | TUNDRO_SRRCTL_DESCTYPE_MASK);
    value |= iface->rx_queues[queue].descriptor_type << TUNDRO_SRRCTL_DESCTYPE_SHIFT;
    _HwaWriteMacReg(adapter, TUNDRO_SRRCTL(queue), value);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_DIAGNOSTICS, "Wrote 0x%08x to the SRRCTL%d\n",
                        value, static_cast<int>(queue));

    // There are 64 pool registers; a queue above them would write into the VLAN pool filter table.
    if (T102OrLater(adapter) && queue < TUNDRO_VMOLR_COUNT) {
        // The defaults are ORed into what the register already holds, so other settings of the
        // pool survive.
        const u32 vmolr = _HwaReadMacReg(adapter, TUNDRO_VMOLR(queue)) | TUNDRO_VMOLR_RX_DEFAULTS;
        _HwaWriteMacReg(adapter, TUNDRO_VMOLR(queue), vmolr);
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Wrote 0x%08x to the VMOLR\n", vmolr);
    }
}

void _HwaTundroProgramReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // A virtual function does not touch the physical function's ring registers; its own operation
    // does the work. If none is installed, the queue is left unprogrammed and the caller is not
    // told.
    if (adapter->IsVirtual) {
        if (iface->path_ops.VirtSetupRxRing != NULL) {
            iface->path_ops.VirtSetupRxRing(adapter, queue);
        }
        return;
    }
    _HwaTundroWriteReceiveRing(adapter, queue, FALSE);
}

void _HwaTundroWriteReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, BOOLEAN inverted) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || iface->rx_queues == NULL || queue >= iface->rx_queue_count) {
        return;
    }
    HWA_TUNDRO_RX_QUEUE* record = &iface->rx_queues[queue];
    const u32 block = TUNDRO_RX_QUEUE_BLOCK(queue);
    // The register offsets are recorded before the check for a ring, so the record names its head
    // and tail registers even when nothing is programmed yet.
    record->tail_register = block + TUNDRO_QUEUE_TAIL;
    record->head_register = block + TUNDRO_QUEUE_HEAD;
    record->ready_count = 0;
    // A queue without a ring or buffers has nothing to give the hardware.
    if (record->descriptor_ring == NULL || record->buffer_physical == NULL) {
        return;
    }
    // Each descriptor is rebuilt from the buffer table, which also wipes whatever the hardware
    // wrote back into the ring during earlier use. The ring can therefore be set up again at any
    // time the caller has the queue to itself.
    for (u32 i = 0; i < record->descriptor_count; i++) {
        const u64 address = record->buffer_physical[i];
        // In the advanced format both 64-bit words carry the buffer's address. In the other format
        // the second word is zero, so no old contents remain there.
        const u64 q[2] = {address, record->descriptor_type == HWA_TUNDRO_DESCRIPTOR_ADVANCED ? address : 0};
        u32 d[4] = {};
        // The two 64-bit words are copied into four 32-bit ones, the form that the inversion and
        // the descriptor store work on.
        std::memcpy(d, q, sizeof(q));
        if (inverted) {
            _HwaTundroInvertDescriptor(d);
        }
        (void)_HwaStoreDescriptor(_HwaTundroDescriptorAt(record->descriptor_ring, i), d, 0, FALSE);
        // The software copy is optional. Where there is one, it is cleared along with the ring so
        // that a descriptor from an earlier run is not taken for a new one.
        if (record->descriptor_copy != NULL) {
            std::memset(static_cast<u8*>(record->descriptor_copy) + i * HWA_TUNDRO_DESCRIPTOR_BYTES, 0,
                        HWA_TUNDRO_DESCRIPTOR_BYTES);
        }
    }
    (void)_HwaModifyMacReg(adapter, TUNDRO_RXQC(queue), 0, TUNDRO_RXQC_ENABLE);
    _HwaTundroSetupReceiveQueueControl(adapter, queue);
    _HwaWriteMacReg(adapter, block + TUNDRO_QUEUE_BASE_LOW, Low(record->descriptor_ring_physical));
    _HwaWriteMacReg(adapter, block + TUNDRO_QUEUE_BASE_HIGH, High(record->descriptor_ring_physical));
    // The length register takes bytes, not descriptors: 256 descriptors of 16 bytes give 4096.
    _HwaWriteMacReg(adapter, block + TUNDRO_QUEUE_LENGTH,
                    record->descriptor_count * HWA_TUNDRO_DESCRIPTOR_BYTES);
    _HwaWriteMacReg(adapter, record->head_register, 0);
    // The tail stands on the last descriptor, not past it: with 256 descriptors it is 255. Head
    // equal to tail means an empty ring to the hardware, so a full hand-over has to stop one
    // short.
    _HwaWriteMacReg(adapter, record->tail_register, record->descriptor_count - 1);
    // Software starts looking at descriptor 0, the same place where the hardware's head was just
    // put.
    record->next_to_clean = 0;
}

void _HwaTundroSetupReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // This is the check that _HwaTundroProgramReceiveRing relies on. A bad queue is ignored
    // without any status.
    if (iface == NULL || iface->rx_queues == NULL || queue >= iface->rx_queue_count) {
        return;
    }
    // Adapters that need inverted descriptors go to their own set-up when it is installed. Without
    // that operation they fall through to the ordinary path, which writes the descriptors
    // uninverted.
    if (_HwaTundroDescriptorsInverted(adapter) && iface->path_ops.SetupReceiveRingRev0 != NULL) {
        iface->path_ops.SetupReceiveRingRev0(adapter, queue);
        return;
    }
    _HwaTundroProgramReceiveRing(adapter, queue);
}

// ---- transmit rings ----------------------------------------------------------------------------------------

void _HwaTundroWriteTransmitRingRegisters(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record, u32 queue) {
    const u32 block = TUNDRO_TX_QUEUE_BLOCK(queue);
    _HwaWriteMacReg(adapter, block + TUNDRO_QUEUE_BASE_LOW, Low(record->descriptor_ring_physical));
    _HwaWriteMacReg(adapter, block + TUNDRO_QUEUE_BASE_HIGH, High(record->descriptor_ring_physical));
    _HwaWriteMacReg(adapter, block + TUNDRO_QUEUE_LENGTH,
                    record->descriptor_count * HWA_TUNDRO_DESCRIPTOR_BYTES);
    record->head_register = block + TUNDRO_QUEUE_HEAD;
    record->tail_register = block + TUNDRO_QUEUE_TAIL;
    // Head and tail both at 0 mean an empty ring, so nothing is sent until the tail moves. The
    // receive side does the opposite and hands over its descriptors at once.
    _HwaWriteMacReg(adapter, record->head_register, 0);
    _HwaWriteMacReg(adapter, record->tail_register, 0);
    if (adapter->TxResourceMethod == HWA_TUNDRO_RESOURCE_HEAD_WRITEBACK) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Turning on head write-back feature.\n");
        // The enable flag shares the register with the low half of the address, so the write-back
        // word must be aligned far enough to leave that bit clear.
        const u32 low = Low(record->head_writeback_physical) | TUNDRO_TDWBAL_ENABLE;
        const u32 high = High(record->head_writeback_physical);
        _HwaWriteMacReg(adapter, block + TUNDRO_TX_QUEUE_TDWBAL, low);
        _HwaWriteMacReg(adapter, block + TUNDRO_TX_QUEUE_TDWBAH, high);
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Wrote 0x%X'0x%X to TDWBAH'TDWBAL \n", low, high);
        // The head is 0 now; until the hardware first writes it back the word must say so, or the
        // first count would read whatever the memory held and refuse to send.
        if (record->head_writeback != NULL) {
            (void)HwaKMemset(record->head_writeback, 0, HWA_TUNDRO_HEAD_WRITEBACK_BYTES);
        }
    }
}

HWA_STATUS _HwaTundroResetTransmitRing(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record, u32 queue) {
    // The check comes before any change, so a queue without a ring keeps its record as it was.
    if (record->descriptor_ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    (void)HwaKMemset(record->descriptor_ring, 0,
                     static_cast<u64>(record->descriptor_count) * HWA_TUNDRO_DESCRIPTOR_BYTES);
    // The software view is put back to match an empty ring: the next descriptor is 0 and all of
    // them are free. This has to agree with the head and tail of 0 written to the registers
    // further down.
    record->next_to_use = 0;
    record->free_count = record->descriptor_count;
    // The test for the table is part of the loop condition, so a queue without one skips the loop.
    // Otherwise each slot is marked as holding no buffer; the old indices are dropped here, not
    // released.
    for (u32 i = 0; record->buffer_index != NULL && i < record->descriptor_count; i++) {
        record->buffer_index[i] = HWA_TX_BUFFER_NONE;
    }
    record->reserved = 0;
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The memory and the record are reset for both kinds of function; only the register part
    // differs. A virtual function without the operation still reports success.
    if (adapter->IsVirtual) {
        if (iface->path_ops.VirtSetupTxRing != NULL) {
            iface->path_ops.VirtSetupTxRing(adapter, record, queue);
        }
        return HWA_SUCCESS;
    }
    _HwaTundroWriteTransmitRingRegisters(adapter, record, queue);
    return HWA_SUCCESS;
}

u32 _HwaTundroSetupTransmitRings(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || iface->tx_queues == NULL) {
        return 0;
    }
    // Queues that have no ring yet are passed over, since their failure status is dropped. The
    // count returned is therefore the number of queues the adapter has, not the number programmed.
    for (u32 q = 0; q < iface->tx_queue_count; q++) {
        (void)_HwaTundroResetTransmitRing(adapter, &iface->tx_queues[q], q);
    }
    return iface->tx_queue_count;
}

HWA_STATUS _HwaTundroSetupTransmitAndReceiveRings(HWA_ADAPTER_STRUCTURE* adapter) {
    // Only receive queue 0 is set up here, while the transmit side covers its whole array. Another
    // receive queue gets its ring when _HwaTundroSetCurrentRxQueue first selects it.
    _HwaTundroSetupReceiveRing(adapter, 0);
    (void)_HwaTundroSetupTransmitRings(adapter);
    return HWA_SUCCESS;
}

// ---- defaults and the packet-buffer split -------------------------------------------------------------------

HWA_STATUS HwaTundroSetupTxDefaults(HWA_ADAPTER_STRUCTURE* adapter) {
    (void)_HwaModifyMacReg(adapter, TUNDRO_HLREG0, 0, TUNDRO_HLREG0_TXCRCEN | TUNDRO_HLREG0_TXPADEN);
    const u32 frame = _HwaTundroQueueBufferSize() + 4;
    // Only the frame size field is replaced and the low 16 bits are kept. A buffer size of 2048
    // gives a frame of 2052, or 0x804, in the field.
    const u32 value = (frame << TUNDRO_MAXFRS_SHIFT) | (_HwaReadMacReg(adapter, TUNDRO_MAXFRS) & 0xFFFFu);
    _HwaWriteMacReg(adapter, TUNDRO_MAXFRS, value);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Wrote 0x%08x to MHADD reg\n", value);
    return HWA_SUCCESS;
}

HWA_STATUS HwaTundroSetupRxDefaults(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || iface->rx_queues == NULL) {
        // Without receive queue records there is nothing to configure, and that counts as success.
        return HWA_SUCCESS;
    }
    // This sets the filter defaults and the control registers of queue 0 only; the ring, its base
    // and its tail are left alone.
    _HwaTundroSetupReceiveQueueControl(adapter, 0);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetTxFifoSize(HWA_ADAPTER_HANDLE handle, u32 mode) {
    return SetFifoSize(handle, mode, true);
}

HWA_STATUS _HwaTundroSetRxFifoSize(HWA_ADAPTER_HANDLE handle, u32 mode) {
    return SetFifoSize(handle, mode, false);
}

HWA_STATUS _HwaTundroGetTxFifoMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(_HwaTundroDataPathAdapter(handle));
    // A handle without an interface and a missing result pointer give the same status here,
    // whereas the set functions report a bad handle with a status of its own.
    if (iface == NULL || mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *mode = iface->tx_fifo_mode;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetRxFifoMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(_HwaTundroDataPathAdapter(handle));
    if (iface == NULL || mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *mode = iface->rx_fifo_mode;
    return HWA_SUCCESS;
}

// ---- units and queues ----------------------------------------------------------------------------------------

BOOLEAN _HwaTundroIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        // A bad handle answers FALSE, but a queue out of range answers TRUE below. A caller must
        // check the index itself before it takes TRUE to mean a running queue.
        return FALSE;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // A queue the adapter does not have would name another queue's register: the bare 1 of a bad
    // argument.
    if (queue >= (transmit ? iface->tx_queue_count : iface->rx_queue_count)) {
        return TRUE;
    }
    const u32 offset = transmit ? TUNDRO_TXQC(queue) : TUNDRO_RXQC(queue);
    // One mask serves both directions, so the transmit and receive enable bits have to stay at the
    // same position.
    return (_HwaReadMacReg(adapter, offset) & TUNDRO_TXQC_ENABLE) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaTundroDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The register offset is computed from the index, so the range has to be checked before the
    // write.
    if (queue >= _HwaTundroGetInterface(adapter)->rx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaModifyMacReg(adapter, TUNDRO_RXQC(queue), TUNDRO_RXQC_ENABLE, 0);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // Switching on goes through the selection of the current queue, which can also allocate a
    // missing ring and sets the queue's enable bit. The DMA engine's own bit follows on the t102
    // and later types.
    if (enable) {
        (void)HwaSetCurrentTxQueue(handle, iface->current_tx_queue);
        if (T102OrLater(adapter)) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_MDD_ENABLE_TX, 0, TUNDRO_DMATXCTL_TE);
        }
        return HWA_SUCCESS;
    }
    // All queues are switched off, not just the current one, because selecting a new current queue
    // leaves the previous one enabled. Queues that are already off are not written.
    for (u32 q = 0; q < iface->tx_queue_count; q++) {
        if (HwaIsQueueEnabled(handle, q, TRUE)) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_TXQC(q), TUNDRO_TXQC_ENABLE, 0);
        }
    }
    if (T102OrLater(adapter)) {
        (void)_HwaModifyMacReg(adapter, TUNDRO_MDD_ENABLE_TX, TUNDRO_DMATXCTL_TE, 0);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    const u32 c = iface->current_rx_queue;
    // The register is only read here. The changed value is handed to the shared code at the end,
    // so that the receiver is switched in one place for both directions.
    u32 value = _HwaReadMacReg(adapter, TUNDRO_RXCTRL);
    if (enable) {
        (void)_HwaModifyMacReg(adapter, TUNDRO_RXQC(c), 0, TUNDRO_RXQC_ENABLE);
        // The tail is set again to the last descriptor so that the hardware has buffers when the
        // receiver starts. The test for a zero count matters because 0 - 1 would wrap to
        // 0xFFFFFFFF.
        if (iface->rx_queues != NULL && iface->rx_queues[c].descriptor_count != 0) {
            _HwaWriteMacReg(adapter, TUNDRO_RX_QUEUE_BLOCK(c) + TUNDRO_QUEUE_TAIL,
                            iface->rx_queues[c].descriptor_count - 1);
        }
        value |= TUNDRO_RXCTRL_RXEN;
    } else {
        // Switching off clears the receiver's common enable bit and leaves the queue's own enable
        // bit set; _HwaTundroDisableRxQueue is the way to stop a single queue.
        value &= ~TUNDRO_RXCTRL_RXEN;
    }
    (void)tundro_enable_rx_dma(&iface->hw, value);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The check covers types above the advanced one and also an adapter without receive records.
    // The transmit counterpart accepts missing records and then simply changes nothing.
    if (type > HWA_TUNDRO_DESCRIPTOR_ADVANCED || iface->rx_queues == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 q = 0; q < iface->rx_queue_count; q++) {
        HWA_TUNDRO_RX_QUEUE* record = &iface->rx_queues[q];
        // A queue that already has the type is left alone, which matters because setting up its
        // ring again would put head and tail back and drop its progress.
        if (record->descriptor_type == type) {
            continue;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setting descriptor type %d in queue %d\n",
                            static_cast<int>(type), static_cast<int>(q));
        // The type is stored before the ring is set up, since the set-up reads it both for the
        // control register and for the second descriptor word.
        record->descriptor_type = type;
        // Without a ring only the record changes; the new type takes effect when the ring is
        // allocated and programmed.
        if (record->descriptor_ring != NULL) {
            _HwaTundroSetupReceiveRing(adapter, q);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (type > HWA_TUNDRO_DESCRIPTOR_ADVANCED) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 q = 0; iface->tx_queues != NULL && q < iface->tx_queue_count; q++) {
        if (iface->tx_queues[q].descriptor_type != type) {
            // Unlike the receive side, only the record changes: no ring is rewritten and no
            // register is touched.
            iface->tx_queues[q].descriptor_type = type;
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setting TX descriptor type %d for queue %d\n",
                                static_cast<int>(type), static_cast<int>(q));
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The message also serves as the validity flag: it stays NULL for an unknown method and for
    // head write-back on the receive side, and both are refused before anything is stored.
    const char* what = NULL;
    switch (method) {
    case HWA_TUNDRO_RESOURCE_DEFAULT:
        what = "Setting %s resource calculation method to default\n";
        break;
    case HWA_TUNDRO_RESOURCE_WRITEBACK:
        what = "Setting %s resource calculation method to descriptor writeback\n";
        break;
    case HWA_TUNDRO_RESOURCE_HEAD_TAIL:
        what = "Setting %s resource calculation method to head/tail math\n";
        break;
    case HWA_TUNDRO_RESOURCE_HEAD_WRITEBACK:
        if (transmit) {
            what = "Setting %s resource calculation method to head writeback\n";
        }
        break;
    default:
        break;
    }
    if (what == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD, what, transmit ? "transmit" : "receive");
    (transmit ? adapter->TxResourceMethod : adapter->RxResourceMethod) = method;
    // Only the method is stored. The head write-back registers are written when a transmit ring is
    // programmed, so a change to that method reaches the hardware at the next ring set-up.
    return HWA_SUCCESS;
}

u32 _HwaTundroGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    (void)handle;
    // The sets are fixed and do not depend on the adapter. Transmit's 7 is 1 + 2 + 4, and
    // receive's 3 is 1 + 2, without head write-back; the default method is 0 and so has no bit.
    return transmit ? HWA_TUNDRO_TX_METHODS : HWA_TUNDRO_RX_METHODS;
}

HWA_STATUS _HwaTundroSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // This is the answer for a queue out of range or missing records. The function does not return
    // at once, because the step for the traffic class mode at the end runs in either case.
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    if (queue < iface->tx_queue_count && iface->tx_queues != NULL) {
        status = HWA_SUCCESS;
        HWA_TUNDRO_TX_QUEUE* record = &iface->tx_queues[queue];
        // Rings are allocated on first use. A fresh one is reset and programmed before the queue
        // is enabled below, so the hardware does not start on an unset base.
        if (record->descriptor_ring == NULL) {
            status = _HwaTundroAllocateTransmitResources(handle, static_cast<u32>(-1), 0);
            if (status == HWA_SUCCESS) {
                (void)_HwaTundroResetTransmitRing(adapter, record, queue);
            }
        }
        // A queue left without its ring is neither made current nor switched on: the hardware would
        // fetch from a ring base nobody programmed, and the sends that follow would look for a ring that
        // is not there. The previous current queue stays.
        if (status == HWA_SUCCESS) {
            iface->current_tx_queue = queue;
        }
        // A queue that is already running is not written again, which also spares it the wait.
        if (status == HWA_SUCCESS && !HwaIsQueueEnabled(handle, queue, TRUE)) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_TXQC(queue), 0, TUNDRO_TXQC_ENABLE);
            if (iface->hw.mac.limited_platform) {
                HwaDelayMicroseconds(kLimitedPlatformEnableWaitUs);
            }
        }
    }
    // The comparison is for equality, so this runs only when the mode is the single offload
    // enabled. Its own result does not change the status returned.
    if (adapter->OffloadMode == HWA_TUNDRO_OFFLOAD_DCE_ONLY) {
        (void)HwaPrepareTxQueueChange(handle);
    }
    return status;
}

HWA_STATUS _HwaTundroSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // A queue out of range gets the status of a bad handle here, while the transmit counterpart
    // answers with the parameter status.
    if (queue >= iface->rx_queue_count || iface->rx_queues == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A queue that has its ring is only selected. Its descriptors and registers stay as they are,
    // so it goes on from where it was.
    if (iface->rx_queues[queue].descriptor_ring != NULL) {
        iface->current_rx_queue = queue;
        return HWA_SUCCESS;
    }
    // Made current only with its ring: after a failed allocation the previous current queue stays.
    const HWA_STATUS status = HwaTundroAllocateReceiveResources(adapter, -1, 0, queue);
    if (status == HWA_SUCCESS) {
        iface->current_rx_queue = queue;
        // A new ring is filled and programmed right after allocation, and this also sets the
        // queue's enable bit on a physical function.
        _HwaTundroSetupReceiveRing(adapter, queue);
    }
    return status;
}

namespace {

// Clears the pending change bit ahead of a transmit queue change. The two callers differ only in
// the register where the controller type keeps that bit.
HWA_STATUS PrepareQueueChange(HWA_ADAPTER_HANDLE handle, u32 changeRegister) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 value = _HwaReadMacReg(adapter, changeRegister);
    if ((value & TUNDRO_TXQ_CHANGE_BIT) != 0) {
        _HwaWriteMacReg(adapter, changeRegister, value & ~TUNDRO_TXQ_CHANGE_BIT);
    }
    // The status register is read only when the transmit buffer is split in eight, since the mode
    // is tested first. It depends on the mode that SetFifoSize recorded, not on the hardware's
    // present split.
    if (_HwaTundroGetInterface(adapter)->tx_fifo_mode == HWA_TUNDRO_FIFO_EIGHT &&
        (_HwaReadMacReg(adapter, TUNDRO_TXQ_CHANGE_STATUS) & TUNDRO_TXQ_CHANGE_STATUS_BIT) != 0) {
        _HwaWriteMacReg(adapter, TUNDRO_TXQ_CHANGE_STATUS, 0);
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaTundroPrepareTxQueueChange(HWA_ADAPTER_HANDLE handle) {
    return PrepareQueueChange(handle, TUNDRO_TXQ_CHANGE);
}

HWA_STATUS _HwaTundroT101PrepareTxQueueChange(HWA_ADAPTER_HANDLE handle) {
    return PrepareQueueChange(handle, TUNDRO_TXQ_CHANGE_T101);
}

void _HwaTundroInstallQueuePathOperations(HWA_TUNDRO_ADAPTER_INTERFACE* iface) {
    // Only these two entries are filled in; the others in the table keep their values. The table
    // must belong to a valid interface, as the pointer is not checked.
    iface->path_ops.SetTxFifoSize = _HwaTundroSetTxFifoSize;
    iface->path_ops.SetRxFifoSize = _HwaTundroSetRxFifoSize;
}
