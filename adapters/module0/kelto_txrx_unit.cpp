// Transmit and receive unit control of the gigabit adapter: the unit switches, the defaults written at
// start, each receive queue's buffer configuration, the descriptor formats, the resource-calculation
// methods, the bad-packet and promiscuous switches, and two statistics accumulators.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "kelto_txrx.h"
#include "shared/vesk_regs.h"

namespace {

constexpr u32 kTestDeviceSettleMs = 500;
constexpr u16 kDeviceIdRxFix = 0xF0E0; // clears bit 12 of 0x2814 whenever a unit is switched
constexpr u32 kBufferKb = 1024;
// Buffers up to this size leave the packet-size field of SRRCTL as it was read.
constexpr u32 kSmallestSrrctlBuffer = 2048;
// On the G124 class, buffers of this size or more are described by SRRCTL alone and the RCTL size
// code is left untouched.
constexpr u32 kSmallestSizedRctl = 4096;
constexpr u32 kReceiveAddressesCleared = 15;
constexpr u32 kCounterCrcErrors = HWA_KELTO_COUNTER_CRC_ERRORS;
constexpr u32 kCounterAlignmentErrors = 1;
constexpr u32 kCounterPacketsReceived = HWA_KELTO_COUNTER_PACKETS_RECEIVED;
constexpr u32 kCounterPacketsTransmitted = HWA_KELTO_COUNTER_PACKETS_TRANSMITTED;

// Adds a counter register's value to a 64-bit statistics counter.
void Accumulate(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_ADAPTER_INTERFACE* iface, u32 counter, u32 reg) {
    // The reading is added whole, not as a difference from the last one: readings of 5 and then 3
    // raise the total by 8.
    iface->Statistics[counter] += _HwaReadMacReg(adapter, reg);
}

// The receive buffer-size code of RCTL for a buffer size.
u32 RctlSizeCode(u32 size) {
    // Matches exact sizes only: 3000, say, gets the 256-byte code. The code for 2048 is 0, so the
    // caller has to clear the size field before ORing the result in.
    switch (size) {
    case 16384:
        return VESK_RCTL_SIZE_16384;
    case 8192:
        return VESK_RCTL_SIZE_8192;
    case 4096:
        return VESK_RCTL_SIZE_4096;
    case 2048:
        return 0;
    case 1024:
        return VESK_RCTL_SIZE_1024;
    case 512:
        return VESK_RCTL_SIZE_512;
    default:
        return VESK_RCTL_SIZE_256;
    }
}

void ClearDeviceRxFix(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->DeviceId == kDeviceIdRxFix) {
        (void)_HwaModifyMacReg(adapter, VESK_RX_REG_2814, VESK_RX_REG_2814_BIT12, 0);
    }
}

const char* Direction(BOOLEAN transmit) {
    return transmit ? "transmit" : "receive";
}

} // namespace

// ---- units
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A control register that cannot be read is left as it is (its other bits were never seen), and the
    // switch says it did not happen.
    const HWA_STATUS status = enable ? _HwaModifyMacReg(adapter, VESK_TX_CTRL, 0, VESK_TX_CTRL_ENABLE)
                                     : _HwaModifyMacReg(adapter, VESK_TX_CTRL, VESK_TX_CTRL_ENABLE, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Selects the current queue again now that the unit is on. The result is not passed on: the
    // switch counts as done once the control register is written.
    if (enable) {
        (void)HwaSetCurrentTxQueue(handle, _HwaKeltoLoadQueue(&iface->CurrentTxQueue));
    }
    return HWA_SUCCESS;
}

// Switches the receive unit through RCTL and brings the dependent registers along. RCTL is read
// first, and a failed read ends the call with nothing written. Switching on also accepts bad
// packets and, unless pools are active, all unicast, multicast and broadcast traffic; switching
// off clears all of these again.
HWA_STATUS _HwaKeltoSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The three acceptance bits are set and cleared as one group here, which overrides what
    // _HwaKeltoSetPromiscuousMode chose before.
    constexpr u32 kPromiscuous = VESK_RCTL_UPE | VESK_RCTL_MPE | VESK_RCTL_BAM;
    u32 rctl = 0;
    const HWA_STATUS status = HwaReadMacRegister32(adapter, VESK_RCTL, &rctl);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (enable) {
        rctl |= VESK_RCTL_ENABLE | VESK_RCTL_SBP | kPromiscuous;
        // Compared with the whole mask, so every bit in it has to be set before the acceptance
        // bits are taken out again.
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS) &&
            (_HwaReadMacReg(adapter, VESK_POOL_CTRL) & VESK_POOL_CTRL_MASK_G118) ==
                VESK_POOL_CTRL_MASK_G118) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                "Vqpool is set. Disabling promiscuious modes unicast, multicast, "
                                "and broadcast in RCTL register\n");
            rctl &= ~kPromiscuous;
        }
        _HwaWriteMacReg(adapter, VESK_RCTL, rctl);
        // The test device gets time to settle after the enable, and then the tail of queue 0 is
        // set to its last descriptor, 127 for a ring of 128. The check for a zero count keeps the
        // subtraction from wrapping.
        if (mac == HWA_KELTO_MAC_G126 && iface->Hw.mac.test_device) {
            HwaDelayMilliseconds(kTestDeviceSettleMs);
            HWA_KELTO_RX_CONTROL queue0{};
            if (HwaGetRxQueueResourcesOnQueue(handle, 0, &queue0) == HWA_SUCCESS &&
                queue0.DescriptorCount != 0) {
                _HwaWriteMacReg(adapter, _HwaKeltoRxQueueBlock(0) + VESK_QUEUE_TAIL,
                                queue0.DescriptorCount - 1);
            }
        }
        (void)_HwaModifyMacReg(adapter, VESK_RX_ADDR_HIGH0, 0, VESK_RX_ADDR_VALID);
        // With nothing to clear and nothing to set, the tail keeps its value; the point is the
        // register access after the unit has been enabled.
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
            (void)_HwaModifyMacReg(adapter, _HwaKeltoRxQueueBlock(0) + VESK_QUEUE_TAIL, 0, 0);
        }
    } else {
        _HwaWriteMacReg(adapter, VESK_RCTL, rctl & ~(VESK_RCTL_ENABLE | VESK_RCTL_SBP | kPromiscuous));
        // The address registers come in pairs 8 bytes apart, so the loop clears the valid bit at
        // offsets 0, 8 and so on up to 112.
        for (u32 i = 0; i < kReceiveAddressesCleared; i++) {
            (void)_HwaModifyMacReg(adapter, VESK_RX_ADDR_HIGH0 + 8 * i, VESK_RX_ADDR_VALID, 0);
        }
        _HwaWriteMacReg(adapter, VESK_WAKE_UP_CTRL, 0);
    }
    ClearDeviceRxFix(adapter);
    return HWA_SUCCESS;
}

// The returned status is that of the transmit control register alone; the inter-packet gap is
// written whether or not that change worked.
HWA_STATUS _HwaKeltoSetTransmitDefaults(HWA_ADAPTER_STRUCTURE* adapter) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    u32 set = VESK_TX_CTRL_DEFAULTS;
    if (mac == HWA_KELTO_MAC_G116 || mac == HWA_KELTO_MAC_G117) {
        set |= VESK_TX_CTRL_BIT28;
    }
    const HWA_STATUS status = _HwaModifyMacReg(adapter, VESK_TX_CTRL, 0, set);
    // MACs outside the G102 class keep this oldest gap value. For the others the media type
    // decides, with 0 meaning copper.
    u32 ipg = VESK_TIPG_OLDEST;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G102_CLASS)) {
        ipg = HwaGetMediaType(adapter) == 0 ? VESK_TIPG_COPPER : VESK_TIPG_FIBRE;
    }
    _HwaWriteMacReg(adapter, VESK_TIPG, ipg);
    return status;
}

// Covers queue 0 only; any other queue needs its own call to _HwaKeltoConfigureReceiveQueue.
HWA_STATUS _HwaKeltoSetReceiveDefaults(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaKeltoConfigureReceiveQueue(adapter, 0);
}

// Sets up receive buffers and descriptor format for one queue. RCTL and RFCTL are shared by all
// queues, while VMOLR and SRRCTL exist for each queue, so a call for one queue also rewrites the
// shared settings. A virtual adapter is handed to its own routine before any of these registers is
// touched.
HWA_STATUS _HwaKeltoConfigureReceiveQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    if (adapter->IsVirtual) {
        return _HwaKeltoVirtConfigureReceiveQueue(adapter, queue);
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The size takes no queue number: all queues share one buffer size, which is why it can go
    // into the shared RCTL.
    const u32 size = _HwaKeltoQueueBufferSize();
    u32 rctl = 0;
    const HWA_STATUS status = HwaReadMacRegister32(adapter, VESK_RCTL, &rctl);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Starts from the value read, so the enable and acceptance bits keep their state when a
    // running unit is reconfigured.
    rctl |= VESK_RCTL_LPE | VESK_RCTL_BIT26;
    // On the G124 class a 2048-byte buffer still gets its RCTL code, while a 16384-byte one leaves
    // the field alone and relies on SRRCTL below. Other MACs have the code written for every size.
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) || size < kSmallestSizedRctl) {
        rctl = (rctl & ~VESK_RCTL_SIZE_MASK) | RctlSizeCode(size);
    }
    _HwaWriteMacReg(adapter, VESK_RCTL, rctl);

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
        // One 32-bit register for each queue: queue 3 is at VESK_VMOLR0 + 12.
        const u32 reg = VESK_VMOLR0 + 4 * queue;
        u32 value = 0;
        // A failed read skips this register and the configuration goes on.
        if (HwaReadMacRegister32(adapter, reg, &value) == HWA_SUCCESS) {
            value |= VESK_VMOLR_DEFAULTS;
            _HwaWriteMacReg(adapter, reg, value);
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Wrote 0x%08x to the VMOLR\n", value);
        }
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EXTENDED_DESCRIPTORS)) {
        // rctl still holds the value written above, so this second write keeps the new size and
        // flags and changes the descriptor-type bits alone.
        rctl &= ~VESK_RCTL_DTYP_MASK;
        _HwaWriteMacReg(adapter, VESK_RCTL, rctl);
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Wrote 0x%08x to the RCTL\n", rctl);
        // One of the two masks passed below is the extended bit and the other is 0, so the
        // register follows the type in both directions.
        const bool extended = HwaGetRxDescriptorType(adapter) == 1;
        (void)_HwaModifyMacReg(adapter, VESK_RFCTL, extended ? 0 : VESK_RFCTL_EXTENDED_DESC,
                               extended ? VESK_RFCTL_EXTENDED_DESC : 0);
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        const u32 reg = _HwaKeltoRxQueueBlock(queue) + VESK_QUEUE_SRRCTL;
        u32 srrctl = 0;
        // A register that cannot be read is left alone, since writing it would lose fields that
        // were not seen. The RCTL part is already in place, and the call reports success.
        if (HwaReadMacRegister32(adapter, reg, &srrctl) != HWA_SUCCESS) {
            return HWA_SUCCESS;
        }
        // The field counts kilobytes: 16384 / 1024 stores 16.
        if (size > kSmallestSrrctlBuffer) {
            // The size replaces what the field held (the device's 2 KB default, say): ORed onto it the
            // device would take 18 KB buffers and write past the 16 KB ones it was given.
            srrctl = (srrctl & ~VESK_SRRCTL_PACKET_SIZE_MASK) | size / kBufferKb;
        }
        srrctl &= ~(VESK_SRRCTL_HEADER_SIZE_MASK | VESK_SRRCTL_DESC_TYPE_MASK);
        // A queue without a record falls back to type 0, the legacy format.
        const u32 type = iface->RxQueues != NULL && queue < iface->RxQueueCount
                             ? iface->RxQueues[queue].DescriptorType
                             : 0;
        srrctl |= (type << VESK_SRRCTL_DESC_TYPE_SHIFT) | VESK_SRRCTL_DROP_ENABLE;
        _HwaWriteMacReg(adapter, reg, srrctl);
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_START_STOP_RESET,
                            "Wrote 0x%08x to the SRRCTL%d\n", srrctl, queue);
    }
    return HWA_SUCCESS;
}

// ---- descriptor formats and resource methods
// ----------------------------------------------------------------

HWA_STATUS _HwaKeltoSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    // Applies one format, 0 for legacy or 1 for extended, to every receive queue. Queues that
    // already have it are skipped, so repeating a call with the same type writes no registers.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS)) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (type > 1) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 q = 0; iface->RxQueues != NULL && q < iface->RxQueueCount; q++) {
        HWA_KELTO_RX_CONTROL& record = iface->RxQueues[q];
        if (record.DescriptorType == type) {
            continue;
        }
        // Has to be stored before the queue is configured below, because that step copies the type
        // from this record into SRRCTL.
        record.DescriptorType = type;
        // Before the G124 class the format is a single switch in RFCTL for the whole device; from
        // that class on, each queue's SRRCTL holds it.
        if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
            (void)_HwaModifyMacReg(adapter, VESK_RFCTL, type == 1 ? 0 : VESK_RFCTL_EXTENDED_DESC,
                                   type == 1 ? VESK_RFCTL_EXTENDED_DESC : 0);
        }
        // A queue without a ring just keeps the new type in its record, where it is picked up when
        // the queue is configured.
        if (record.Ring != NULL) {
            (void)_HwaKeltoConfigureReceiveQueue(adapter, q);
        }
    }
    return HWA_SUCCESS;
}

// Changes the records alone and writes no register. The send and burst code reads the type as it
// builds each descriptor, so the new format starts with the next one; descriptors already in the
// ring keep theirs.
HWA_STATUS _HwaKeltoSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G109_CLASS)) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (type > 1) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 q = 0; iface->TxQueues != NULL && q < iface->TxQueueCount; q++) {
        if (iface->TxQueues[q].DescriptorType != type) {
            iface->TxQueues[q].DescriptorType = type;
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setting TX descriptor type %d\n", type);
        }
    }
    return HWA_SUCCESS;
}

// Reports the format of the current receive queue. 0 is both the legacy type and the answer when
// the handle, the MAC class or the queue offers none, so a caller cannot tell these apart.
u32 _HwaKeltoGetRxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    // Read once into a local, so the range check and the array access below use the same queue
    // number.
    const u32 current = iface != NULL ? _HwaKeltoLoadQueue(&iface->CurrentRxQueue) : 0;
    if (iface == NULL || !_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G109_CLASS) || iface->RxQueues == NULL ||
        current >= iface->RxQueueCount) {
        return 0;
    }
    return iface->RxQueues[current].DescriptorType;
}

// The transmit counterpart, which follows the current transmit queue; here too 0 means either
// legacy or not available.
u32 _HwaKeltoGetTxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    const u32 current = iface != NULL ? _HwaKeltoLoadQueue(&iface->CurrentTxQueue) : 0;
    if (iface == NULL || !_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G109_CLASS) || iface->TxQueues == NULL ||
        current >= iface->TxQueueCount) {
        return 0;
    }
    return iface->TxQueues[current].DescriptorType;
}

// Checks the method first and stores it last, so a refused method leaves the earlier choice in
// force. The transmit choice takes effect at the next free count or confirm, as both read it from
// the adapter.
HWA_STATUS _HwaKeltoSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    constexpr HWA_DEBUG_MASK kMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
    switch (method) {
    case HWA_KELTO_RESOURCE_WRITEBACK:
        HwaMaskedDebugPrint(kMask, "Setting %s resource calculation method to writeback\n",
                            Direction(transmit));
        break;
    case HWA_KELTO_RESOURCE_HEAD_TAIL:
        HwaMaskedDebugPrint(kMask, "Setting %s resource calculation method to head/tail math\n",
                            Direction(transmit));
        break;
    // Stored as it is. The transmit count later replaces it with write-back on the G111 generation
    // and uses head and tail arithmetic on other MACs.
    case HWA_KELTO_RESOURCE_DEFAULT:
        HwaMaskedDebugPrint(kMask, "Setting %s resource calculation method to default\n",
                            Direction(transmit));
        break;
    // Accepted for transmit on the G124 class alone, the same condition under which
    // _HwaKeltoGetSupportedResourceCalculationMethods lists it.
    case HWA_KELTO_RESOURCE_HEAD_WRITEBACK:
        if (!transmit || !_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
            return HWA_PARAMETER_INVALID;
        }
        HwaMaskedDebugPrint(kMask, "Setting %s resource calculation method to head writeback\n",
                            Direction(transmit));
        break;
    default:
        return HWA_PARAMETER_INVALID;
    }
    (transmit ? adapter->TxResourceMethod : adapter->RxResourceMethod) = method;
    return HWA_SUCCESS;
}

u32 _HwaKeltoGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // The result is a set of bits, while the setter takes one method at a time. An invalid handle
    // still yields these two basic methods.
    u32 methods = HWA_KELTO_RESOURCE_WRITEBACK | HWA_KELTO_RESOURCE_HEAD_TAIL;
    if (adapter != NULL && transmit && _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        methods |= HWA_KELTO_RESOURCE_HEAD_WRITEBACK;
    }
    return methods;
}

// ---- receive switches and counters
// --------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // _HwaKeltoSetReceiveUnit writes the same RCTL bit in both directions, so a choice made here
    // lasts until the unit is next switched.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return enable ? _HwaModifyMacReg(adapter, VESK_RCTL, 0, VESK_RCTL_SBP)
                  : _HwaModifyMacReg(adapter, VESK_RCTL, VESK_RCTL_SBP, 0);
}

// Replaces all three acceptance bits at once, so a flag left out switches its mode off: flags 0x5
// turn unicast and broadcast on and multicast off. Bits above the lowest three are ignored.
HWA_STATUS _HwaKeltoSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 set = 0;
    if ((flags & 0x4u) != 0) {
        set |= VESK_RCTL_BAM;
    }
    if ((flags & 0x2u) != 0) {
        set |= VESK_RCTL_MPE;
    }
    if ((flags & 0x1u) != 0) {
        set |= VESK_RCTL_UPE;
    }
    return _HwaModifyMacReg(adapter, VESK_RCTL, VESK_RCTL_UPE | VESK_RCTL_MPE | VESK_RCTL_BAM, set);
}

// Adds the current register readings to the running totals of the chosen directions; with both
// flags false it changes nothing and still succeeds.
HWA_STATUS _HwaKeltoUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (transmit) {
        Accumulate(adapter, iface, kCounterPacketsTransmitted, VESK_STAT_TPT);
    }
    if (receive) {
        Accumulate(adapter, iface, kCounterPacketsReceived, VESK_STAT_TPR);
    }
    return HWA_SUCCESS;
}

// Takes in the latest error counts and returns the running totals, not just the new errors: 10 CRC
// errors so far and 2 more give 12.
u32 _HwaKeltoGetHwStatFailures(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return 0;
    }
    Accumulate(adapter, iface, kCounterCrcErrors, VESK_STAT_CRCERRS);
    // The totals are 64 bits wide and the result is 32, so only the low half of each goes into the
    // sum.
    u32 failures = static_cast<u32>(iface->Statistics[kCounterCrcErrors]);
    // MACs outside the G102 class report CRC errors alone, and their alignment register is not
    // read.
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G102_CLASS)) {
        Accumulate(adapter, iface, kCounterAlignmentErrors, VESK_STAT_ALGNERRC);
        failures += static_cast<u32>(iface->Statistics[kCounterAlignmentErrors]);
    }
    return failures;
}

// ---- hub transmit settings
// --------------------------------------------------------------------------------------

void _HwaKeltoApplyHubTransmitSettings(HWA_ADAPTER_STRUCTURE* adapter) {
    // Does nothing except on two MAC types. They are compared by the type in the shared hardware
    // structure, not by the library MAC type used elsewhere here.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || (iface->Hw.mac.type != vesk_g122 && iface->Hw.mac.type != vesk_g123)) {
        return;
    }
    (void)_HwaModifyMacReg(adapter, VESK_HUB_REG_5BBC, 0, VESK_HUB_REG_5BBC_BIT13);
    (void)_HwaModifyMacReg(adapter, VESK_TARC0, VESK_TARC_BIT28, VESK_TARC_BIT29);
}
