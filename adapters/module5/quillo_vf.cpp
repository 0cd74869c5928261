// Virtual functions driven from the PF (quillo_vf.h).
#include "quillo_vf.h"

#include <cstring>

#include "device_api.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_regs.h"

namespace {

constexpr u32 kMask = HWA_DEBUG_INIT;

HWA_QUILLO_VF* RecordOf(HWA_VIRTUAL_ADAPTER* holder) {
    return reinterpret_cast<HWA_QUILLO_VF*>(holder);
}

// The VF's shared-code record; NULL for a holder that is not one of ours.
HWA_QUILLO_VF_HW* VfHwOf(HWA_VIRTUAL_ADAPTER* holder) {
    return holder != NULL ? static_cast<HWA_QUILLO_VF_HW*>(holder->FamilyRecord) : NULL;
}

HWA_QUILLO_ADAPTER_INTERFACE* ParentOf(HWA_VIRTUAL_ADAPTER* holder) {
    return holder != NULL ? _HwaQuilloInterfaceOf(holder->Parent) : NULL;
}

// The PF-side register of VF `vf` in the table that starts at `base`.
u32 VfRegister(u32 base, u32 vf) {
    return base + QUILLO_PF_VF_AQ_STRIDE * vf;
}

// Both rings address the PF's registers of this VF, so the shared code's ring steps reach them too.
void SelectVfRegisters(HWA_QUILLO_VF_HW* vf) {
    const u32 v = vf->VfIndex;
    quillo_aq_ring& asq = vf->hw.aq.asq;
    asq.bal = VfRegister(QUILLO_PF_VF_ATQBAL, v);
    asq.bah = VfRegister(QUILLO_PF_VF_ATQBAH, v);
    asq.len = VfRegister(QUILLO_PF_VF_ATQLEN, v);
    asq.head = VfRegister(QUILLO_PF_VF_ATQH, v);
    asq.tail = VfRegister(QUILLO_PF_VF_ATQT, v);
    quillo_aq_ring& arq = vf->hw.aq.arq;
    arq.bal = VfRegister(QUILLO_PF_VF_ARQBAL, v);
    arq.bah = VfRegister(QUILLO_PF_VF_ARQBAH, v);
    arq.len = VfRegister(QUILLO_PF_VF_ARQLEN, v);
    arq.head = VfRegister(QUILLO_PF_VF_ARQH, v);
    arq.tail = VfRegister(QUILLO_PF_VF_ARQT, v);
}

// Through the PF: the ring's address and its entry count with the enable bit. The firmware takes the
// ring when the length register enables it; head and tail stay as they are.
void ProgramRing(HWA_ADAPTER_HANDLE parent, const quillo_aq_ring& ring, u16 entries) {
    _HwaWriteMacReg(parent, ring.bah, (u32)(ring.desc_buf.pa >> 32));
    _HwaWriteMacReg(parent, ring.bal, (u32)(ring.desc_buf.pa & 0xFFFFFFFFull));
    _HwaWriteMacReg(parent, ring.len, (u32)entries | QUILLO_AQ_LEN_ENABLE);
}

// One of the two VF queues: its ring and buffers, then the registers.
HWA_STATUS InitializeVfQueue(HWA_VIRTUAL_ADAPTER* holder, quillo_aq_ring& (*ring)(quillo_hw*),
                             u16 quillo_adminq_info::*entries, u16 quillo_adminq_info::*bufferSize,
                             quillo_status_code (*allocateRing)(quillo_hw*),
                             quillo_status_code (*allocateBuffers)(quillo_hw*),
                             quillo_status_code (*freeRing)(quillo_hw*)) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    if (vf == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    quillo_hw* hw = &vf->hw;
    quillo_aq_ring& r = ring(hw);
    const u16 count = hw->aq.*entries;
    if (r.count != 0 || count == 0 || hw->aq.*bufferSize == 0) {
        return HWA_INITIALIZATION_FAILED;
    }
    r.next_to_use = 0;
    r.next_to_clean = 0;
    if (allocateRing(hw) != QUILLO_STATUS_OK) {
        return HWA_INITIALIZATION_FAILED;
    }
    if (allocateBuffers(hw) != QUILLO_STATUS_OK) {
        (void)freeRing(hw);
        return HWA_INITIALIZATION_FAILED;
    }
    // Set up only once it holds its memory: a queue marked set up without it would be freed twice.
    r.count = count;
    ProgramRing(holder->Parent, r, count);
    return HWA_SUCCESS;
}

quillo_aq_ring& SendRing(quillo_hw* hw) {
    return hw->aq.asq;
}

quillo_aq_ring& ReceiveRing(quillo_hw* hw) {
    return hw->aq.arq;
}

// The filter element of a VF queue.
quillo_macvlan_element FilterOf(const HWA_QUILLO_VF* record, u16 flags, u16 queue) {
    quillo_macvlan_element element;
    std::memset(&element, 0, sizeof(element));
    std::memcpy(element.mac_addr, record->MacAddress, sizeof(element.mac_addr));
    element.vlan_tag = 0;
    element.flags = flags;
    element.queue_number = queue;
    return element;
}

// Every queue of a range is tried; a queue that failed is not hidden by a later one that went well.
HWA_STATUS KeepFirstFailure(HWA_STATUS sofar, HWA_STATUS one) {
    return sofar != HWA_SUCCESS ? sofar : one;
}

// Whether `count` queues from `first` on lie within the PF's `pfQueues` (its last queue included).
bool RangeFits(u32 first, u32 count, u32 pfQueues) {
    return count != 0 && (u64)first + count <= pfQueues;
}

// The PF's queue count of the direction.
u32 PfQueues(HWA_QUILLO_ADAPTER_INTERFACE* pf, bool transmit) {
    return transmit ? pf->TxQueueCount : pf->RxQueueCount;
}

HWA_STATUS AllocateResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value, bool transmit) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    HWA_QUILLO_ADAPTER_INTERFACE* pf = ParentOf(holder);
    if (vf == NULL || pf == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // VF v takes the count queues after those of the VFs below it; queue 0 stays the PF's.
    const u64 first = (u64)count * vf->VfIndex + 1;
    // A refused range leaves the VF's queues as they were, so they are still freed at the release.
    if (first > 0xFFFFFFFFull || !RangeFits((u32)first, count, PfQueues(pf, transmit))) {
        HwaMaskedDebugPrint(kMask, transmit
                                       ? "_HwaQuilloVfAllocateTransmitResources: invalid number of LQPs "
                                         "to allocate\n"
                                       : "_HwaQuilloVfAllocateReceiveResources: invalid number of LQPs to "
                                         "allocate\n");
        return HWA_INITIALIZATION_FAILED;
    }
    vf->QueueCount = count;
    vf->FirstQueue = (u32)first;
    vf->CurrentQueue = (u32)first;
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 q = (u32)first; q < (u32)first + count; q++) {
        const HWA_STATUS one = transmit ? _HwaPrivVfAllocateTransmitResourcesPerQueue(holder, count, value, q)
                                        : _HwaPrivVfAllocateReceiveResourcesPerQueue(holder, count, value, q);
        status = KeepFirstFailure(status, one);
    }
    return status;
}

// Leaves *holder empty again after a failed initialisation: nothing the VF took stays behind (the VEB,
// shared by every VF of the PF, does).
void Discard(HWA_VIRTUAL_ADAPTER** holder) {
    (void)_HwaQuilloVfReleaseAdapter(*holder);
    *holder = NULL;
}

// The message polls around one read.
template <class Read> HWA_STATUS PollMessages(HWA_STATUS initial, Read read) {
    HWA_STATUS status = initial;
    for (u32 attempt = 0; attempt < HWA_QUILLO_VF_MESSAGE_TRIES; attempt++) {
        bool done = false;
        status = read(status, &done);
        if (done) {
            return status;
        }
        HwaDelayMilliseconds(HWA_QUILLO_VF_MESSAGE_WAIT_MS);
    }
    return status;
}

} // namespace

// ---- VF life --------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloVfInitializeAdapter(HWA_ADAPTER_HANDLE handle, u32 vfIndex, HWA_VIRTUAL_ADAPTER** holder,
                                         u32 flags) {
    HWA_QUILLO_ADAPTER_INTERFACE* pf = _HwaQuilloInterfaceOf(handle);
    if (pf == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The VF index picks PF registers: one past the table would program another VF's or the PF's own.
    if (holder == NULL || vfIndex >= QUILLO_PF_VF_AQ_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    // The VEB, VSI and filter commands are a sequence: where the PF reaches its firmware through the Tools
    // queue, the queue stays held for all of it.
    const HwaQuilloToolsAqHold hold(handle);
    auto* record = static_cast<HWA_QUILLO_VF*>(HwaAllocateMemory(sizeof(HWA_QUILLO_VF), __FILE__, __LINE__));
    if (record == NULL) {
        HwaMaskedDebugPrint(kMask,
                            "_HwaQuillo_VfInitializeAdapter: Unable to allocate memory for VF adapter");
        return HWA_NOT_ENOUGH_SPACE;
    }
    *holder = &record->base;
    record->base.Parent = handle;

    auto* vf =
        static_cast<HWA_QUILLO_VF_HW*>(HwaAllocateMemory(sizeof(HWA_QUILLO_VF_HW), __FILE__, __LINE__));
    if (vf == NULL) {
        HwaMaskedDebugPrint(kMask,
                            "_HwaQuillo_VfInitializeAdapter: Unable to allocate memory for VF interface");
        Discard(holder);
        return HWA_NOT_ENOUGH_SPACE;
    }
    record->base.FamilyRecord = vf;
    quillo_hw* hw = &vf->hw;
    hw->hw_addr = pf->head.hw.hw_addr;
    // The OS layer reaches registers and DMA memory through an adapter handle: the VF's are the PF's.
    hw->back = handle;
    hw->adapter_stopped = 1;
    hw->device_id = QUILLO_DEV_ID_VF;
    hw->vendor_id = pf->head.hw.vendor_id;
    hw->get_link_info = 1;
    hw->debug_mask = 0xFFFFFFFFu;
    hw->mac_type = QUILLO_MAC_G1_VF;
    hw->aq.arq_buf_size = HWA_QUILLO_VF_AQ_BUFFER_BYTES;
    hw->aq.asq_buf_size = HWA_QUILLO_VF_AQ_BUFFER_BYTES;
    vf->VfIndex = vfIndex;

    if (flags != 0 && pf->head.access.AdminQueueInitialised) {
        const HWA_STATUS status = _HwaQuilloVfInitializeAdminQ(*holder, HWA_QUILLO_VF_AQ_ENTRIES);
        // The caller asked for the admin queue: a VF without it is not what was asked for.
        if (status != HWA_SUCCESS) {
            Discard(holder);
            return status;
        }
    }

    HWA_QUILLO_ACCESS_STATE& access = pf->head.access;
    // A PF reset forgets the VEB's seid: the VFs after it need a VEB of their own again.
    if (!access.VebCreated || access.VebSeid == 0) {
        u16 veb = 0;
        const quillo_status_code result =
            quillo_aq_add_veb(&pf->head.hw, access.MainVsiContext.uplink_seid, (u16)access.MainVsiSeid, 0,
                              (BOOLEAN)pf->head.hw.pf_id, &veb, FALSE, NULL);
        if (result != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kMask, "_HwaQuillo_VfInitializeAdapter: VEB enablement failed\n");
            Discard(holder);
            return HWA_INITIALIZATION_FAILED;
        }
        access.VebSeid = veb;
        access.VebCreated = 1;
    }

    HWA_STATUS status = _HwaPrivVfAllocateTransmitResources(*holder, 1, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "_HwaQuilloVfInitializeAdapter: Failed to allocate TX resources.\n");
        Discard(holder);
        return status;
    }
    status = _HwaPrivVfAllocateReceiveResources(*holder, 1, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "_HwaQuilloVfInitializeAdapter: Failed to allocate RX resources.\n");
        Discard(holder);
    }
    return status;
}

HWA_STATUS _HwaQuilloVfReleaseAdapter(HWA_VIRTUAL_ADAPTER* holder) {
    if (holder == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    HWA_STATUS status = HWA_SUCCESS;
    if (vf != NULL) {
        const HwaQuilloToolsAqHold hold(holder->Parent);
        vf->hw.adapter_stopped = 1;
        (void)_HwaQuilloVfFreeTransmitResources(holder);
        (void)_HwaQuilloVfFreeReceiveResources(holder);
        status = _HwaQuilloVfShutdownAdminQ(holder);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMask, "Failed to shutdown admin queue for Virtual Function\n");
        }
        HwaFreeMemory(vf, __FILE__, __LINE__);
    }
    HwaFreeMemory(RecordOf(holder), __FILE__, __LINE__);
    return status;
}

// ---- the VF admin queue -----------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloVfInitializeAdminQ(HWA_VIRTUAL_ADAPTER* holder, u32 entries) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    if (vf == NULL) {
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    quillo_hw* hw = &vf->hw;
    if (vf->AdminQueueInitialised) {
        if (hw->aq.num_asq_entries == entries) {
            return HWA_ADMIN_QUEUE_INIT_FAILED;
        }
        // Another size: the queue is made again with it.
        (void)_HwaQuilloVfShutdownAdminQ(holder);
    }
    // The length registers hold 10 bits of entry count.
    if (entries == 0 || entries > QUILLO_AQ_LEN_ENTRIES_MASK || hw->aq.asq_buf_size == 0 ||
        hw->aq.arq_buf_size == 0) {
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    hw->aq.num_asq_entries = (u16)entries;
    hw->aq.num_arq_entries = (u16)entries;
    SelectVfRegisters(vf);
    if (_HwaQuilloVfInitializeAsq(holder) != HWA_SUCCESS) {
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    if (_HwaQuilloVfInitializeArq(holder) != HWA_SUCCESS) {
        (void)quillo_shutdown_asq(hw);
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    vf->AdminQueueInitialised = 1;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloVfInitializeAsq(HWA_VIRTUAL_ADAPTER* holder) {
    return InitializeVfQueue(holder, SendRing, &quillo_adminq_info::num_asq_entries,
                             &quillo_adminq_info::asq_buf_size, quillo_alloc_adminq_asq_ring,
                             quillo_alloc_asq_bufs, quillo_free_adminq_asq);
}

HWA_STATUS _HwaQuilloVfInitializeArq(HWA_VIRTUAL_ADAPTER* holder) {
    return InitializeVfQueue(holder, ReceiveRing, &quillo_adminq_info::num_arq_entries,
                             &quillo_adminq_info::arq_buf_size, quillo_alloc_adminq_arq_ring,
                             quillo_alloc_arq_bufs, quillo_free_adminq_arq);
}

HWA_STATUS _HwaQuilloVfShutdownAdminQ(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    if (vf == NULL) {
        return HWA_SUCCESS;
    }
    quillo_hw* hw = &vf->hw;
    if (hw->aq.asq.count != 0) {
        _HwaWriteMacReg(holder->Parent, hw->aq.asq.len, 0);
        hw->aq.asq.count = 0;
        (void)quillo_free_asq_bufs(hw);
        (void)quillo_free_adminq_asq(hw);
    }
    if (hw->aq.arq.count != 0) {
        _HwaWriteMacReg(holder->Parent, hw->aq.arq.len, 0);
        hw->aq.arq.count = 0;
        (void)quillo_free_arq_bufs(hw);
        (void)quillo_free_adminq_arq(hw);
    }
    // A queue shut down is set up again by the next initialisation, whatever its size.
    vf->AdminQueueInitialised = 0;
    return HWA_SUCCESS;
}

// ---- messages
// -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloVfSendMessageToPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u16 length) {
    (void)holder;
    (void)buffer;
    (void)length;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloReceiveMessageFromVf(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length) {
    if (buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 capacity = *length;
    u8* message = static_cast<u8*>(HwaAllocateMemory(HWA_QUILLO_VF_AQ_BUFFER_BYTES, __FILE__, __LINE__));
    if (message == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    const HWA_STATUS status = PollMessages(HWA_ADMIN_QUEUE_COMMAND_FAILED, [&](HWA_STATUS last, bool* done) {
        quillo_aq_desc desc;
        std::memset(&desc, 0, sizeof(desc));
        const HWA_STATUS read =
            HwaReceiveAdminQCmd(handle, &desc, sizeof(desc), message, HWA_QUILLO_VF_AQ_BUFFER_BYTES, NULL);
        if (read != HWA_SUCCESS) {
            return read;
        }
        // Another event taken from the queue is no message from a VF: it does not answer the call.
        if (desc.cookie_high != HWA_QUILLO_VF_MESSAGE_COOKIE) {
            return last;
        }
        const u32 bytes =
            desc.datalen < HWA_QUILLO_VF_AQ_BUFFER_BYTES ? desc.datalen : HWA_QUILLO_VF_AQ_BUFFER_BYTES;
        std::memcpy(buffer, message, bytes < capacity ? bytes : capacity);
        *length = bytes;
        *done = true;
        return HWA_SUCCESS;
    });
    HwaFreeMemory(message, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaQuilloVfReceiveMessageFromPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u32* length) {
    (void)holder;
    (void)buffer;
    (void)length;
    // Nothing delivers PF messages to a VF driven from its PF: every poll finds none.
    return PollMessages(HWA_NOT_IMPLEMENTED, [](HWA_STATUS, bool*) { return HWA_NOT_IMPLEMENTED; });
}

// ---- queues ---------------------------------------------------------------------------------------------

namespace {

HWA_STATUS CurrentQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue, const char* invalid) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    if (vf == NULL || queue == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (vf->QueueCount != 0 && vf->CurrentQueue >= vf->FirstQueue &&
        (u64)vf->CurrentQueue < (u64)vf->FirstQueue + vf->QueueCount) {
        *queue = vf->CurrentQueue;
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kMask, "%s", invalid);
    return HWA_RESOURCE_UNAVAILABLE;
}

} // namespace

HWA_STATUS _HwaQuilloVfGetCurrentTxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue) {
    return CurrentQueue(holder, queue, "_HwaQuilloVfGetCurrentTxQueue: current queue invalid. ");
}

HWA_STATUS _HwaQuilloVfGetCurrentRxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue) {
    return CurrentQueue(holder, queue, "_HwaQuilloVfGetCurrentRxQueue: current queue invalid. ");
}

HWA_STATUS _HwaQuilloVfEnableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction) {
    return holder != NULL ? _HwaPrivEnableQueue(holder->Parent, queue, direction) : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloVfDisableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction) {
    return holder != NULL ? _HwaPrivDisableQueue(holder->Parent, queue, direction) : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloVfAllocateTransmitResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value) {
    return AllocateResources(holder, count, value, true);
}

HWA_STATUS _HwaQuilloVfAllocateReceiveResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value) {
    return AllocateResources(holder, count, value, false);
}

HWA_STATUS _HwaQuilloVfAllocateTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                         u32 queue) {
    (void)count;
    (void)value;
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    HWA_QUILLO_ADAPTER_INTERFACE* pf = ParentOf(holder);
    if (vf == NULL || pf == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_vsi_context& vsi = vf->VsiContext;
    // The VF keeps one VSI context, the one its release deletes: a VF that holds a VSI already (more than
    // one queue, or its queues allocated again) puts the queue's filter on that VSI. A VSI made for each
    // queue would leave all but the last on the PF's switch for good.
    if (vsi.seid == 0) {
        std::memset(&vsi, 0, sizeof(vsi));
        vsi.pf_num = vf->hw.pf_id;
        vsi.vf_num = (u8)vf->VfIndex;
        vsi.uplink_seid = pf->head.access.VebSeid;
        vsi.flags = 0;
        vsi.connection_type = HWA_QUILLO_VF_VSI_CONNECTION;
        if (quillo_aq_add_vsi(&pf->head.hw, &vsi, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kMask,
                                "_HwaQuilloVfAllocateTransmitResourcesPerQueue: VSI enablement failed\n");
            std::memset(&vsi, 0, sizeof(vsi));
            return HWA_INITIALIZATION_FAILED;
        }
    }
    quillo_macvlan_element filter = FilterOf(RecordOf(holder), HWA_QUILLO_VF_MACVLAN_ADD_FLAGS, (u16)queue);
    if (quillo_aq_add_macvlan(&pf->head.hw, vsi.seid, &filter, 1, NULL) != QUILLO_STATUS_OK) {
        // Without its filter the queue receives nothing: the set-up fails (its VSI goes with the VF's
        // release) rather than report a VF that does not work.
        HwaMaskedDebugPrint(kMask,
                            "_HwaQuilloVfAllocateTransmitResourcesPerQueue: failed to add MAC/VLAN pair\n");
        return HWA_INITIALIZATION_FAILED;
    }
    if (_HwaPrivVfEnableQueue(holder, queue, HWA_QUILLO_QUEUE_TX) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "_HwaQuilloVfAllocateTransmitResourcesPerQueue: failed to enable queue");
        return HWA_INITIALIZATION_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloVfAllocateReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                        u32 queue) {
    (void)count;
    (void)value;
    return _HwaPrivVfEnableQueue(holder, queue, HWA_QUILLO_QUEUE_RX);
}

HWA_STATUS _HwaQuilloVfFreeTransmitResources(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    HWA_QUILLO_ADAPTER_INTERFACE* pf = ParentOf(holder);
    if (vf == NULL || pf == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (vf->QueueCount != 0 && !RangeFits(vf->FirstQueue, vf->QueueCount, pf->TxQueueCount)) {
        HwaMaskedDebugPrint(kMask, "_HwaQuilloVfFreeTransmitResources: invalid number of LQPs to free\n");
        return HWA_INITIALIZATION_FAILED;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 q = vf->FirstQueue; q < vf->FirstQueue + vf->QueueCount; q++) {
        status = KeepFirstFailure(status, _HwaPrivVfFreeTransmitResourcesPerQueue(holder, q));
    }
    return status;
}

HWA_STATUS _HwaQuilloVfFreeReceiveResources(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    HWA_QUILLO_ADAPTER_INTERFACE* pf = ParentOf(holder);
    if (vf == NULL || pf == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (vf->QueueCount != 0 && !RangeFits(vf->FirstQueue, vf->QueueCount, pf->RxQueueCount)) {
        HwaMaskedDebugPrint(kMask, "_HwaQuilloVfFreeReceiveResources: invalid number of LQPs to free\n");
        return HWA_INITIALIZATION_FAILED;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 q = vf->FirstQueue; q < vf->FirstQueue + vf->QueueCount; q++) {
        const HWA_STATUS one = _HwaPrivVfFreeReceiveResourcesPerQueue(holder, q);
        if (one != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMask, "_HwaQuilloVfFreeReceiveResources: Failed to free RX Queue #%u\n", q);
        }
        status = KeepFirstFailure(status, one);
    }
    return status;
}

HWA_STATUS _HwaQuilloVfFreeTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue) {
    HWA_QUILLO_VF_HW* vf = VfHwOf(holder);
    HWA_QUILLO_ADAPTER_INTERFACE* pf = ParentOf(holder);
    if (vf == NULL || pf == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = _HwaPrivVfDisableQueue(holder, queue, HWA_QUILLO_QUEUE_TX);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "_HwaQuilloVfFreeTransmitResourcesPerQueue: Failed to disable queue %u\n",
                            queue);
        return status;
    }
    // A queue whose VSI never came has no filter or VSI to remove.
    const u16 seid = vf->VsiContext.seid;
    if (seid == 0) {
        return status;
    }
    quillo_macvlan_element filter = FilterOf(RecordOf(holder), HWA_QUILLO_VF_MACVLAN_REMOVE_FLAGS, 0);
    if (quillo_aq_remove_macvlan(&pf->head.hw, seid, &filter, 1, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kMask,
                            "_HwaQuilloVfFreeTransmitResourcesPerQueue: failed to remove MAC/VLAN filter.\n");
        status = HWA_INITIALIZATION_FAILED;
    }
    if (quillo_aq_delete_element(&pf->head.hw, seid, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kMask, "_HwaQuilloVfFreeTransmitResourcesPerQueue: failed to delete VSI.\n");
        status = HWA_INITIALIZATION_FAILED;
    } else {
        std::memset(&vf->VsiContext, 0, sizeof(vf->VsiContext));
    }
    return status;
}

HWA_STATUS _HwaQuilloVfFreeReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue) {
    return _HwaPrivVfDisableQueue(holder, queue, HWA_QUILLO_QUEUE_RX);
}

void _HwaQuilloInstallVfOperations(HWA_PRIVATE_FUNCTIONS* table) {
    if (table == NULL) {
        return;
    }
    table->InitializeVirtualAdapter = _HwaQuilloVfInitializeAdapter;
    table->ReleaseVirtualAdapter = _HwaQuilloVfReleaseAdapter;
    table->VfInitializeAdminQ = _HwaQuilloVfInitializeAdminQ;
    table->VfShutdownAdminQ = _HwaQuilloVfShutdownAdminQ;
    table->SendMessageToPf = _HwaQuilloVfSendMessageToPf;
    table->ReceiveMessageFromVf = _HwaQuilloReceiveMessageFromVf;
    table->ReceiveMessageFromPf = _HwaQuilloVfReceiveMessageFromPf;
    table->GetCurrentTxQueue = _HwaQuilloVfGetCurrentTxQueue;
    table->GetCurrentRxQueue = _HwaQuilloVfGetCurrentRxQueue;
    table->VfEnableQueue = _HwaQuilloVfEnableQueue;
    table->VfDisableQueue = _HwaQuilloVfDisableQueue;
    table->VfAllocateTransmitResources = _HwaQuilloVfAllocateTransmitResources;
    table->VfAllocateTransmitResourcesPerQueue = _HwaQuilloVfAllocateTransmitResourcesPerQueue;
    table->VfAllocateReceiveResources = _HwaQuilloVfAllocateReceiveResources;
    table->VfAllocateReceiveResourcesPerQueue = _HwaQuilloVfAllocateReceiveResourcesPerQueue;
    table->VfFreeTransmitResources = _HwaQuilloVfFreeTransmitResources;
    table->VfFreeTransmitResourcesPerQueue = _HwaQuilloVfFreeTransmitResourcesPerQueue;
    table->VfFreeReceiveResources = _HwaQuilloVfFreeReceiveResources;
    table->VfFreeReceiveResourcesPerQueue = _HwaQuilloVfFreeReceiveResourcesPerQueue;
}
