// One loopback RDMA connection on the protocol engine: its network-table entries, protection domain,
// CQ and QP, registered buffers, and the work requests posted and polled on them (quillo_pe_glue.h).
#include <cstring>

#include "hwadebug.h"
#include "hwaprim.h"
#include "quillo_pe_glue.h"
#include "rovix_cqp.h"
#include "rovix_cqp_cmds.h"
#include "rovix_osdep.h"

namespace {

constexpr HWA_DEBUG_MASK kStepMask = HWA_DEBUG_RDMA;
// Reports of a failed set-up or teardown step carry both category bits, while the per-request
// reports below carry the RDMA bit alone.
constexpr HWA_DEBUG_MASK kFailureMask = HWA_DEBUG_RDMA | HWA_DEBUG_INIT;
constexpr u32 kMacBytes = 6;
constexpr u32 kStagPageSize = 4096;
constexpr u16 kDefaultMss = 1482;
constexpr u8 kDefaultTtl = 255;
constexpr u8 kDefaultField25 = 50;
// Only indexes 3, 5, 9 and 11 are non-zero. They repeat the numbers of kDefaultMss (1482) and
// kDefaultField25 (50) as literals, so changing one of those constants does not change this table.
constexpr u32 kDefaultField23[14] = {0, 0, 0, 1482, 0, 1482, 0, 0, 0, 50, 0, 1482, 0, 0};
// These positions are one higher than the array index: 3 stands for f23[2] and 14 for f23[13], the
// last element. The loop that uses the list subtracts 1.
constexpr u32 kClearedField23Words[] = {3, 5, 7, 8, 13, 14}; // counted from 1

// The device record with its CQP, or the status that says why not.
rovix_sc_dev* UpDevice(HWA_ADAPTER_HANDLE handle, HWA_STATUS* status) {
    // `*status` is written on each path, so a caller can return it unchanged when the result is
    // NULL. No device record gives HWA_ADAPTER_HANDLE_INVALID; a record without its CQP gives
    // HWA_QUEUE_ENABLE_FAILED, because the requests in this file go through that queue.
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL) {
        *status = HWA_ADAPTER_HANDLE_INVALID;
        return NULL;
    }
    if (dev->cqp == NULL) {
        *status = HWA_QUEUE_ENABLE_FAILED;
        return NULL;
    }
    *status = HWA_SUCCESS;
    return dev;
}

// A posted CQP request and the wait for its completion.
HWA_STATUS CqpStep(rovix_sc_dev* dev, rovix_status_code posted, u8 opcode, const char* postFailure,
                   rovix_ccq_cqe_info* completion = NULL) {
    // The caller's argument expression has already posted the request by the time this runs, so
    // `posted` is only the result of queueing it. A request that was not queued has no completion,
    // and waiting for one would be pointless. `postFailure` must hold exactly one unsigned
    // conversion; NULL leaves out the message.
    if (posted != ROVIX_SUCCESS) {
        if (postFailure != NULL) {
            HwaMaskedDebugPrint(kStepMask, postFailure, (unsigned)posted);
        }
        return HWA_INITIALIZATION_FAILED;
    }
    // The wait names the opcode it expects, so `opcode` must match the request that was just
    // posted. `completion` may be NULL when the caller needs nothing from the answer. Post and
    // wait failures both end as HWA_INITIALIZATION_FAILED; the underlying code survives only in
    // the debug output.
    const rovix_status_code waited = dev->cqp_ops->poll_for_cqp_op_done(dev->cqp, opcode, completion);
    if (waited != ROVIX_SUCCESS) {
        HwaMaskedDebugPrint(kStepMask, "poll_for_cqp_op_done returned error 0x%x \n", (unsigned)waited);
        return HWA_INITIALIZATION_FAILED;
    }
    return HWA_SUCCESS;
}

// Releases everything _HwaQuilloInitializePeQueuePair allocates, and also serves its partial
// failures, so some of the pointers handed to the free routines can be NULL. It must run only when
// the device no longer uses the rings: after a confirmed destroy, or when the set-up has failed.
void FreeQpMemory(HWA_ADAPTER_HANDLE handle, rovix_sc_qp* qp) {
    // The QP leaves the list of known QPs before its memory goes, so that a completion polled
    // later cannot be matched to a QP whose rings are gone.
    rovix_known_qp_remove(&qp->qp_uk);
    _HwaQuilloPeDmaFree(handle, qp->qp_uk.shadow_area);
    _HwaQuilloPeDmaFree(handle, qp->q2_buf);
    _HwaQuilloPeDmaFree(handle, qp->hw_host_ctx);
    _HwaQuilloPeDmaFree(handle, qp->qp_uk.sq_base);
    _HwaQuilloPeDmaFree(handle, qp->qp_uk.rq_base);
    _HwaQuilloPeFree(qp->qp_uk.sq_wrtrk_array);
    _HwaQuilloPeFree(qp->qp_uk.rq_wrid_array);
    // Clearing the pointers is part of the contract. A NULL `sq_base` is how CheckPost and
    // _HwaQuilloFreeIwarpResources recognise that there is no QP, and it keeps a second teardown
    // from freeing the same memory again.
    qp->qp_uk.shadow_area = NULL;
    qp->q2_buf = NULL;
    qp->hw_host_ctx = NULL;
    qp->qp_uk.sq_base = NULL;
    qp->qp_uk.rq_base = NULL;
    qp->qp_uk.sq_wrtrk_array = NULL;
    qp->qp_uk.rq_wrid_array = NULL;
}

// The counterpart of FreeQpMemory for the CQ, with the same order: off the known list, memory
// freed, pointers cleared. A NULL `cq_base` then marks the CQ as absent for posting, polling and
// teardown.
void FreeCqMemory(HWA_ADAPTER_HANDLE handle, rovix_sc_cq* cq) {
    rovix_known_cq_remove(&cq->cq_uk);
    _HwaQuilloPeDmaFree(handle, cq->cq_uk.cq_base);
    _HwaQuilloPeDmaFree(handle, cq->cq_uk.shadow_area);
    cq->cq_uk.cq_base = NULL;
    cq->cq_uk.shadow_area = NULL;
}

// What a posted request needs: the QP and CQ rings, and a buffer registered under the QP's PD.
HWA_STATUS CheckPost(QUILLO_PE_STAG* stag, QUILLO_IWARP_RESOURCES* resources) {
    if (stag == NULL || resources == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A steering tag that was never registered, or was freed and thereby zeroed, has a NULL `Pd`
    // and stops here. The next check relies on this, because it reads through that pointer.
    if (resources->Qp.qp_uk.sq_base == NULL || resources->Cq.cq_uk.cq_base == NULL || stag->Pd == NULL) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    // The ids are compared, not the addresses, so two PD records with the same id count as the
    // same domain. The tag keeps only a pointer to its PD, so the PD record must outlive the tag.
    if (resources->Pd.pd_id != stag->Pd->pd_id) {
        return HWA_PROTECTION_DOMAIN_MISMATCH;
    }
    return HWA_SUCCESS;
}

// One request over the whole registered buffer: a signaled send (opcode 3) that rings the doorbell, or
// a receive, which rings nothing.
HWA_STATUS PostOne(QUILLO_PE_STAG* stag, QUILLO_IWARP_RESOURCES* resources, u64 wrId, BOOLEAN send) {
    const HWA_STATUS checked = CheckPost(stag, resources);
    if (checked != HWA_SUCCESS) {
        return checked;
    }
    // The checks come before this allocation, so their early returns have nothing to release. From
    // here on there is a single path to the free below.
    auto* fragment = static_cast<rovix_sge*>(_HwaQuilloPeAllocate(sizeof(rovix_sge)));
    if (fragment == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Offset 0 together with the full registered length makes the request cover the buffer from
    // its start. The length is the one stored at registration, not a size given by the caller of
    // the post.
    fragment->tag_off = 0;
    fragment->len = stag->Length;
    fragment->stag = stag->StagIndex;
    rovix_qp_uk* qp = &resources->Qp.qp_uk;
    rovix_status_code result = ROVIX_SUCCESS;
    if (send) {
        rovix_sq_wr_info info = {};
        info.wr_id = wrId;
        info.op_type = ROVIX_OP_SEND;
        info.signaled = 1;
        info.op.send.sg_list = fragment;
        info.op.send.num_sges = 1;
        result = qp->ops.iw_send(qp, &info, 0, 1);
    } else {
        rovix_rq_wr_info info = {};
        info.wr_id = wrId;
        info.sg_list = fragment;
        info.num_sges = 1;
        result = qp->ops.iw_post_receive(qp, &info);
    }
    // The fragment is released as soon as the post call returns, whatever its result. The post
    // routines must therefore have taken what they need from `sg_list` by then. The data buffer
    // itself stays in use until the request completes.
    _HwaQuilloPeFree(fragment);
    return result == ROVIX_SUCCESS ? HWA_SUCCESS : HWA_INITIALIZATION_FAILED;
}

} // namespace

// Overwrites the whole block, so values a caller wants to change must be set after this call. NULL
// is accepted and ignored, which lets _HwaQuilloInitializeIwarpResources pass on a failed
// allocation and test for it once afterwards. Ports, remote address and ARP index stay zero here
// and are filled in by that function.
void _HwaQuilloSetDefaultTcpOffloadInfo(rovix_tcp_offload_info* info) {
    _HwaQuilloPeEntering("_HwaQuilloSetDefaultTcpOffloadInfo");
    if (info == NULL) {
        return;
    }
    *info = rovix_tcp_offload_info{};
    info->f1 = 1;
    info->f2 = 1;
    info->f6 = 1;
    info->ttl = kDefaultTtl;
    info->f15 = kDefaultMss;
    for (u32 i = 0; i < 14; ++i) {
        info->f23[i] = kDefaultField23[i];
    }
    info->f24 = kDefaultMss;
    info->f25 = kDefaultField25;
}

// Follows the same rules as the TCP defaults: NULL is ignored and the block is zeroed first, so a
// field not set below is 0. The PD id is among those and is filled in once the connection's PD
// exists.
void _HwaQuilloSetDefaultIwarpOffloadInfo(rovix_iwarp_offload_info* info) {
    _HwaQuilloPeEntering("_HwaQuilloSetDefaultIwarpOffloadInfo");
    if (info == NULL) {
        return;
    }
    *info = rovix_iwarp_offload_info{};
    info->f6 = 4;
    info->f8 = info->f9 = info->f10 = info->f11 = info->f12 = info->f13 = info->f14 = 1;
    info->f16 = 1;
    info->f18 = 1;
}

// The `mac` pointer selects the operation: with an address the entry at `arpIndex` is added, with
// NULL the entry at that index is deleted. An add reads six bytes from `mac`. The index is the
// caller's choice in both cases, so the same value must be kept for the later delete.
HWA_STATUS _HwaQuilloManagePeArpTable(HWA_ADAPTER_HANDLE handle, const u8* mac, u16 arpIndex) {
    _HwaQuilloPeEntering("_HwaQuilloManagePeArpTable");
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    if (mac != NULL) {
        rovix_add_arp_cache_entry_info info = {};
        HwaMemoryCopy(info.mac_addr, mac, kMacBytes);
        info.reach_max = HWA_QUILLO_PE_ARP_REACH_MAX;
        info.arp_index = arpIndex;
        // The index has to stay valid for the life of the connection, since the QP's TCP block
        // refers to the entry through `arp_idx`. It is deleted explicitly by the teardown.
        info.permanent = 1;
        return CqpStep(dev, dev->cqp_misc_ops->add_arp_cache_entry(dev->cqp, &info, 0, 1),
                       ROVIX_CQP_OP_MANAGE_ARP, "add_arp_cache_entry returned error 0x%x \n");
    }
    return CqpStep(dev, dev->cqp_misc_ops->delete_arp_cache_entry(dev->cqp, 0, arpIndex, 1),
                   ROVIX_CQP_OP_MANAGE_ARP, "delete_arp_cache_entry returned error 0x%x \n");
}

// Reserves an entry and reports which one the device picked. `*index` is written only on success,
// so after a failure it still holds the caller's old value.
HWA_STATUS _HwaQuilloAllocatePeIpTableEntry(HWA_ADAPTER_HANDLE handle, u8* index) {
    _HwaQuilloPeEntering("_HwaQuilloAllocatePeIpTableEntry");
    if (index == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    // The chosen index is returned in the completion of the request, not by the call that posts
    // it, so this request has to pass a completion record to CqpStep.
    rovix_ccq_cqe_info completion = {};
    status = CqpStep(dev, dev->cqp_misc_ops->alloc_local_mac_ipaddr_entry(dev->cqp, 0, 1),
                     ROVIX_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY,
                     "alloc_local_mac_ipaddr_entry returned error 0x%x \n", &completion);
    if (status == HWA_SUCCESS) {
        *index = (u8)completion.op_ret_val;
    }
    return status;
}

// `operation` chooses the action: 0 reserves an entry, 1 reserves one and writes the MAC address
// into it, and 2 deletes the entry named by `*index`. The index is therefore an output for 0 and 1
// and an input for 2. Other values are refused.
HWA_STATUS _HwaQuilloManagePeIpTable(HWA_ADAPTER_HANDLE handle, const u8* mac, u32 ipv4, u64 address0,
                                     u64 address1, u32 operation, u8* index) {
    _HwaQuilloPeEntering("_HwaQuilloManagePeIpTable");
    if (index == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (operation) {
    case 0:
        return _HwaQuilloAllocatePeIpTableEntry(handle, index);
    case 1: {
        // An add needs a MAC address and either a non-zero IPv4 address or two non-zero halves of
        // the long address. For example, ipv4 0 with address0 5 and address1 0 is refused. The
        // addresses serve only this check: the request below carries the MAC address and the entry
        // index.
        if (mac == NULL || (ipv4 == 0 && (address0 == 0 || address1 == 0))) {
            return HWA_PARAMETER_INVALID;
        }
        // `*index` is filled here, before the add itself is tried. If the add then fails, the
        // caller is left with the number of an entry that has been given back and must not use it.
        HWA_STATUS status = _HwaQuilloAllocatePeIpTableEntry(handle, index);
        if (status != HWA_SUCCESS) {
            return status;
        }
        rovix_sc_dev* dev = UpDevice(handle, &status);
        if (dev == NULL) {
            return status;
        }
        rovix_local_mac_ipaddr_entry_info info = {};
        HwaMemoryCopy(info.mac_addr, mac, kMacBytes);
        info.entry_idx = *index;
        status = CqpStep(dev, dev->cqp_misc_ops->add_local_mac_ipaddr_entry(dev->cqp, &info, 0, 1),
                         ROVIX_CQP_OP_MANAGE_LOC_MAC_IP_TABLE,
                         "add_local_mac_ipaddr_entry returned error 0x%x \n");
        if (status != HWA_SUCCESS) {
            // The entry was allocated for this add alone: it goes back, or the table would lose it, as no
            // caller holds its index once the add has failed.
            (void)CqpStep(dev, dev->cqp_misc_ops->delete_local_ipaddr_entry(dev->cqp, 0, *index, 0, 1),
                          ROVIX_CQP_OP_MANAGE_LOC_MAC_IP_TABLE,
                          "delete_local_ipaddr_entry returned error 0x%x \n");
        }
        return status;
    }
    case 2: {
        // Here the index comes from the caller, so it is checked against the table size before it
        // reaches the device. Operations 0 and 1 skip this because they receive the index from the
        // device.
        if (*index >= HWA_QUILLO_PE_MAC_TABLE_SIZE) {
            return HWA_PARAMETER_INVALID;
        }
        HWA_STATUS status = HWA_SUCCESS;
        rovix_sc_dev* dev = UpDevice(handle, &status);
        if (dev == NULL) {
            return status;
        }
        return CqpStep(dev, dev->cqp_misc_ops->delete_local_ipaddr_entry(dev->cqp, 0, *index, 0, 1),
                       ROVIX_CQP_OP_MANAGE_LOC_MAC_IP_TABLE,
                       "delete_local_ipaddr_entry returned error 0x%x \n");
    }
    default:
        return HWA_PARAMETER_INVALID;
    }
}

// One function serves both directions: _HwaQuilloInitializeIwarpResources passes 1 for `add` to
// enter the local TCP port, and _HwaQuilloFreeIwarpResources passes 0 to remove it.
HWA_STATUS _HwaQuilloManageAcceleratedPortBitVectorTable(HWA_ADAPTER_HANDLE handle, u16 port, u8 add) {
    _HwaQuilloPeEntering("_HwaQuilloManageAcceleratedPortBitVectorTable");
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    rovix_apbvt_info info = {};
    info.port = port;
    info.add = add;
    return CqpStep(dev, dev->cqp_misc_ops->manage_apbvt_entry(dev->cqp, &info, 0, 1),
                   ROVIX_CQP_OP_MANAGE_APBVT, "manage_apbvt_entry returned error 0x%x \n");
}

HWA_STATUS _HwaQuilloCreateProtectionDomain(HWA_ADAPTER_HANDLE handle, u16 pdId, rovix_sc_pd* pd) {
    _HwaQuilloPeEntering("_HwaQuilloCreateProtectionDomain");
    if (pd == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    // Unlike the other set-up steps, this one posts no CQP request and waits for no completion.
    // That is also why _HwaQuilloFreeIwarpResources has no step for the PD. A running CQP is still
    // required, through UpDevice.
    const rovix_status_code result = dev->iw_pd_ops->iwarp_pd_init(dev, pd, pdId);
    if (result != ROVIX_SUCCESS) {
        HwaMaskedDebugPrint(kStepMask, "iwarp_pd_init returned error 0x%x \n", (unsigned)result);
        return HWA_INITIALIZATION_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloInitializePeCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 cqId, rovix_sc_cq* cq) {
    _HwaQuilloPeEntering("_HwaQuilloInitializePeCompletionQueue");
    if (cq == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    u64 shadowPa = 0, ringPa = 0;
    void* shadow =
        _HwaQuilloPeDmaZeroed(handle, HWA_QUILLO_PE_SHADOW_BYTES, HWA_QUILLO_PE_RING_ALIGNMENT, &shadowPa);
    void* ring = _HwaQuilloPeDmaZeroed(handle, HWA_QUILLO_PE_CQ_ENTRIES * HWA_QUILLO_PE_CQE_RING_BYTES,
                                       HWA_QUILLO_PE_RING_ALIGNMENT, &ringPa);
    // Both pointers go into the record before they are tested, so that FreeCqMemory can release
    // whichever of the two allocations succeeded.
    cq->cq_uk.cq_base = ring;
    cq->cq_uk.shadow_area = shadow;
    if (shadow == NULL || ring == NULL) {
        FreeCqMemory(handle, cq);
        return HWA_NOT_ENOUGH_SPACE;
    }
    // The queue is described twice: `uk` holds the virtual addresses that software works with,
    // `info` the physical addresses for the device. Both are locals, so the init call must not
    // keep pointers to them.
    rovix_cq_uk_init_info uk = {};
    uk.cq_base = ring;
    uk.shadow_area = shadow;
    uk.cq_size = HWA_QUILLO_PE_CQ_ENTRIES;
    uk.cq_id = cqId;
    uk.avoid_mem_cflct = 0;
    rovix_cq_init_info info = {};
    info.dev = dev;
    info.cq_base_pa = ringPa;
    info.shadow_area_pa = shadowPa;
    info.ceq_id = 0;
    // With `ceq_id_valid` at 0, the id above has no meaning. Completions on this CQ are picked up
    // by polling, in _HwaQuilloGetWorkQueueCompletion.
    info.ceq_id_valid = 0;
    info.pbl_chunk_size = 1;
    info.virtual_map = 0;
    info.cq_uk_init_info = &uk;
    const rovix_status_code result = dev->iw_priv_cq_ops->iwarp_cq_init(cq, &info);
    if (result != ROVIX_SUCCESS) {
        HwaMaskedDebugPrint(kStepMask, "iwarp_cq_init returned error 0x%x \n", (unsigned)result);
        status = HWA_INITIALIZATION_FAILED;
    } else {
        status = CqpStep(dev, dev->iw_priv_cq_ops->iwarp_cq_create(cq, 0, 1, 1), ROVIX_CQP_OP_CREATE_CQ,
                         "iwarp_cq_create returned error 0x%x \n");
    }
    // A failed init and a failed create both arrive here, so the memory is released in one place.
    // The record then has a NULL `cq_base`, and a later teardown skips the CQ.
    if (status != HWA_SUCCESS) {
        FreeCqMemory(handle, cq);
    }
    return status;
}

HWA_STATUS _HwaQuilloDestroyPeCompletionQueue(HWA_ADAPTER_HANDLE handle, rovix_sc_cq* cq) {
    _HwaQuilloPeEntering("_HwaQuilloDestroyPeCompletionQueue");
    if (cq == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    status = CqpStep(dev, dev->iw_priv_cq_ops->iwarp_cq_destroy(cq, 0, 1), ROVIX_CQP_OP_DESTROY_CQ,
                     "iwarp_cq_destroy returned error 0x%x \n");
    // The memory is released only once the device has confirmed the destroy, because until then it
    // may still write completions into the ring by DMA. After a failure the record stays complete
    // and the call can be repeated.
    if (status == HWA_SUCCESS) {
        FreeCqMemory(handle, cq);
    }
    return status;
}

// `request` describes the connection and must already point to filled TCP and iWARP blocks. On
// success the QP owns seven allocations, released by _HwaQuilloDestroyPeQueuePair; on a failure
// after the allocations, FreeQpMemory has released them and cleared their pointers.
HWA_STATUS _HwaQuilloInitializePeQueuePair(HWA_ADAPTER_HANDLE handle, rovix_sc_pd* pd,
                                           rovix_qp_host_ctx_info* request, u32 qpId, rovix_sc_qp* qp) {
    _HwaQuilloPeEntering("_HwaQuilloInitializePeQueuePair");
    if (pd == NULL || request == NULL || qp == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    const u32 ringBytes = HWA_QUILLO_PE_QP_ENTRIES * HWA_QUILLO_PE_QP_WQE_BYTES;
    // The send ring is counted in 32-byte quanta, and a request's id is kept per quantum.
    const u32 sqQuanta = ringBytes / ROVIX_WQE_BYTES_PER_QUANTUM;
    u64 sqPa = 0, rqPa = 0, shadowPa = 0, contextPa = 0, q2Pa = 0;
    // All seven allocations are made before any is tested, with their results stored straight in
    // the QP record. One check then covers them, and FreeQpMemory can clean up whatever mixture of
    // pointers and NULLs results.
    qp->qp_uk.sq_base = _HwaQuilloPeDmaZeroed(handle, ringBytes, HWA_QUILLO_PE_RING_ALIGNMENT, &sqPa);
    qp->qp_uk.rq_base = _HwaQuilloPeDmaZeroed(handle, ringBytes, HWA_QUILLO_PE_RING_ALIGNMENT, &rqPa);
    qp->qp_uk.shadow_area =
        _HwaQuilloPeDmaZeroed(handle, HWA_QUILLO_PE_SHADOW_BYTES, HWA_QUILLO_PE_RING_ALIGNMENT, &shadowPa);
    qp->hw_host_ctx = static_cast<u64*>(_HwaQuilloPeDmaZeroed(handle, HWA_QUILLO_PE_HOST_CTX_BYTES,
                                                              HWA_QUILLO_PE_RING_ALIGNMENT, &contextPa));
    qp->q2_buf = static_cast<u64*>(
        _HwaQuilloPeDmaZeroed(handle, HWA_QUILLO_PE_Q2_BYTES, HWA_QUILLO_PE_RING_ALIGNMENT, &q2Pa));
    // The two id arrays have different lengths: one slot per 32-byte quantum for sends, but one
    // per entry for receives. If a WQE took 64 bytes, for instance, the send array would need two
    // slots per entry. Sizing it by entries would let ids be written past its end.
    qp->qp_uk.sq_wrtrk_array = static_cast<u64*>(_HwaQuilloPeAllocate(sqQuanta * (u32)sizeof(u64)));
    qp->qp_uk.rq_wrid_array =
        static_cast<u64*>(_HwaQuilloPeAllocate(HWA_QUILLO_PE_QP_ENTRIES * (u32)sizeof(u64)));
    if (qp->qp_uk.sq_base == NULL || qp->qp_uk.rq_base == NULL || qp->qp_uk.shadow_area == NULL ||
        qp->hw_host_ctx == NULL || qp->q2_buf == NULL || qp->qp_uk.sq_wrtrk_array == NULL ||
        qp->qp_uk.rq_wrid_array == NULL) {
        FreeQpMemory(handle, qp);
        return HWA_NOT_ENOUGH_SPACE;
    }
    rovix_qp_uk_init_info uk = {};
    uk.sq = qp->qp_uk.sq_base;
    uk.rq = qp->qp_uk.rq_base;
    uk.shadow_area = qp->qp_uk.shadow_area;
    uk.sq_wrtrk_array = qp->qp_uk.sq_wrtrk_array;
    uk.rq_wrid_array = qp->qp_uk.rq_wrid_array;
    uk.qp_id = qpId;
    uk.sq_size = HWA_QUILLO_PE_QP_ENTRIES;
    uk.rq_size = HWA_QUILLO_PE_QP_ENTRIES;
    uk.max_sq_frag_cnt = HWA_QUILLO_PE_QP_FRAGMENTS;
    uk.max_rq_frag_cnt = HWA_QUILLO_PE_QP_FRAGMENTS;
    rovix_qp_init_info info = {};
    info.qp_uk_init_info = &uk;
    info.pd = pd;
    info.q2 = qp->q2_buf;
    info.host_ctx = qp->hw_host_ctx;
    info.sq_pa = sqPa;
    info.rq_pa = rqPa;
    info.host_ctx_pa = contextPa;
    info.q2_pa = q2Pa;
    info.shadow_area_pa = shadowPa;
    // The order matters: qp_init sets up the record, qp_setctx then builds the host context from
    // `request`, and only afterwards does qp_create hand the QP to the device. The `||` keeps
    // qp_setctx from running on a QP whose init failed.
    if (dev->iw_priv_qp_ops->qp_init(qp, &info) != ROVIX_SUCCESS ||
        dev->iw_priv_qp_ops->qp_setctx(qp, qp->hw_host_ctx, request) != ROVIX_SUCCESS) {
        status = HWA_INITIALIZATION_FAILED;
    } else {
        rovix_create_qp_info create = {};
        create.flag3 = 1;
        // No failure text is passed, so a create request that cannot be posted shows up only in
        // the returned status and in the caller's message.
        status =
            CqpStep(dev, dev->iw_priv_qp_ops->qp_create(qp, &create, 0, 1), ROVIX_CQP_OP_CREATE_QP, NULL);
    }
    if (status != HWA_SUCCESS) {
        FreeQpMemory(handle, qp);
    }
    return status;
}

HWA_STATUS _HwaQuilloDestroyPeQueuePair(HWA_ADAPTER_HANDLE handle, rovix_sc_qp* qp) {
    _HwaQuilloPeEntering("_HwaQuilloDestroyPeQueuePair");
    if (qp == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    status = CqpStep(dev, dev->iw_priv_qp_ops->iwarp_qp_destroy(qp, 0, 0, 0, 1), ROVIX_CQP_OP_DESTROY_QP,
                     "iwarp_qp_destroy returned error 0x%x \n");
    // As with the CQ, the rings and context stay allocated until the device confirms the destroy,
    // since it may access them until then. After a failure the pointers are intact for another
    // attempt.
    if (status == HWA_SUCCESS) {
        FreeQpMemory(handle, qp);
    }
    return status;
}

HWA_STATUS _HwaQuilloManagePeQuadHashEntry(HWA_ADAPTER_HANDLE handle, u8 add, u32 qpId, u8 flag) {
    (void)handle;
    (void)add;
    (void)qpId;
    (void)flag;
    _HwaQuilloPeEntering("_HwaQuilloManagePeQuadHashEntry");
    return HWA_SUCCESS;
}

// Runs the steps in order of dependency, stopping at the first failure: the QP needs the ARP
// index, the port, the PD and the CQ id of the earlier steps. Finished steps are recorded in
// `resources` and are not undone here, so after a failure the caller passes the same record to
// _HwaQuilloFreeIwarpResources. The record must be zeroed beforehand, because the teardown takes
// non-zero fields as steps that were done.
HWA_STATUS _HwaQuilloInitializeIwarpResources(HWA_ADAPTER_HANDLE handle, QUILLO_IWARP_CONNECTION* connection,
                                              QUILLO_IWARP_RESOURCES* resources) {
    _HwaQuilloPeEntering("_HwaQuilloInitializeIwarpResources");
    if (connection == NULL || resources == NULL || connection->MacAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* request =
        static_cast<rovix_qp_host_ctx_info*>(_HwaQuilloPeAllocate(sizeof(rovix_qp_host_ctx_info)));
    rovix_tcp_offload_info* tcp = connection->TcpOffload;
    rovix_iwarp_offload_info* iwarp = connection->IwarpOffload;
    // These two remember only the blocks allocated here. The cleanup frees them and never the
    // blocks the caller supplied through `connection`.
    rovix_tcp_offload_info* ownTcp = NULL;
    rovix_iwarp_offload_info* ownIwarp = NULL;
    if (request != NULL && tcp == NULL) {
        tcp = ownTcp =
            static_cast<rovix_tcp_offload_info*>(_HwaQuilloPeAllocate(sizeof(rovix_tcp_offload_info)));
        _HwaQuilloSetDefaultTcpOffloadInfo(tcp);
    }
    if (request != NULL && iwarp == NULL) {
        iwarp = ownIwarp =
            static_cast<rovix_iwarp_offload_info*>(_HwaQuilloPeAllocate(sizeof(rovix_iwarp_offload_info)));
        _HwaQuilloSetDefaultIwarpOffloadInfo(iwarp);
    }
    HWA_STATUS status = HWA_SUCCESS;
    // One test covers the three allocations. When `request` is missing the other two were not
    // attempted, and the steps below are all skipped because they depend on `status`.
    if (request == NULL || tcp == NULL || iwarp == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    }
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloManagePeArpTable(handle, connection->MacAddress, (u16)connection->ArpIndex);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to initialize ARP Table entry\n");
        } else {
            resources->ArpIndex = (u16)connection->ArpIndex;
            // The address is stored only after the entry exists. The teardown uses it as the sign
            // that there is an ARP entry to delete, since index 0 is a possible index and could
            // not serve as that sign.
            HwaMemoryCopy(resources->MacAddress, connection->MacAddress, kMacBytes);
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloManagePeIpTable(handle, connection->MacAddress, connection->LocalIpv4, 0, 0, 1,
                                           &resources->MacTableIndex);
        if (status != HWA_SUCCESS) {
            // The call may have written an index before its add failed and the entry was given
            // back. Resetting it keeps the record from naming an entry that no longer belongs to
            // this connection.
            resources->MacTableIndex = 0;
            HwaMaskedDebugPrint(kFailureMask, "Failed to initialize IP Table entry\n");
        } else {
            // A non-zero `LocalIpv4` tells the teardown that the table entry exists. That works
            // because an IPv4 address of 0 cannot get this far: with both other address arguments
            // 0, _HwaQuilloManagePeIpTable refuses it.
            resources->LocalIpv4 = connection->LocalIpv4;
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloManageAcceleratedPortBitVectorTable(handle, connection->LocalTcpPort, 1);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to initialize APBVT entry\n");
        } else {
            resources->LocalTcpPort = connection->LocalTcpPort;
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloCreateProtectionDomain(handle, (u16)connection->PdId, &resources->Pd);
        if (status != HWA_SUCCESS) {
            resources->Pd = rovix_sc_pd{};
            HwaMaskedDebugPrint(kFailureMask, "Failed to initialize Protection Domain\n");
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloInitializePeCompletionQueue(handle, connection->CqId, &resources->Cq);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to initialize Completion Queue\n");
        }
    }
    if (status == HWA_SUCCESS) {
        // If the caller supplied its own TCP or iWARP block, these lines edit that block in place.
        // It must be writable, and reusing it for a second connection carries over whatever is not
        // overwritten here.
        tcp->src_port = resources->LocalTcpPort;
        tcp->dst_port = connection->RemoteTcpPort;
        tcp->dest_ip_addr[3] = connection->RemoteIpv4;
        tcp->arp_idx = resources->ArpIndex;
        tcp->f20 = 0;
        // Clears f23 at indexes 2, 4, 6, 7, 12 and 13. In the default table these are 0 already,
        // so the loop changes something only in a block supplied by the caller; the values at 3,
        // 5, 9 and 11 are left alone.
        for (u32 word : kClearedField23Words) {
            tcp->f23[word - 1] = 0;
        }
        // Taken from the initialised PD record, which is also what CheckPost compares with a
        // buffer's PD. The QP and its buffers have to share this id.
        iwarp->pd_id = resources->Pd.pd_id;
        request->tcp_info = tcp;
        request->iwarp_info = iwarp;
        // Sends and receives complete on the same CQ, so one polling loop sees both, and the work
        // request ids must tell them apart.
        request->send_cq_num = resources->Cq.cq_uk.cq_id;
        request->rcv_cq_num = resources->Cq.cq_uk.cq_id;
        request->tcp_info_valid = 1;
        request->iwarp_info_valid = 1;
        // The device echoes this in every completion of the QP; the poll takes only a QP it knows.
        request->qp_compl_ctx = rovix_address_of(&resources->Qp.qp_uk);
        status = _HwaQuilloInitializePeQueuePair(handle, &resources->Pd, request, connection->QpId,
                                                 &resources->Qp);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to initialize Queue Pair\n");
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloManagePeQuadHashEntry(handle, 1, connection->QpId, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to initialize Quad Hash entry\n");
        } else {
            resources->RemoteIpv4 = connection->RemoteIpv4;
            resources->RemoteTcpPort = connection->RemoteTcpPort;
        }
    }
    // Runs after success as well as failure. The blocks are needed only while the QP is being set
    // up, so nothing called above may keep a pointer to `request` or to a block allocated here.
    _HwaQuilloPeFree(request);
    _HwaQuilloPeFree(ownTcp);
    _HwaQuilloPeFree(ownIwarp);
    return status;
}

// Undoes the set-up in reverse, the QP before the CQ it reports to and both before the table
// entries. A field that is still zero or NULL means the step was not done and is skipped, so a
// partly set-up record is accepted. A failure ends the walk with that step's fields intact, so a
// repeated call resumes there; on a fully released record the call sends nothing and succeeds.
HWA_STATUS _HwaQuilloFreeIwarpResources(HWA_ADAPTER_HANDLE handle, QUILLO_IWARP_RESOURCES* resources) {
    _HwaQuilloPeEntering("_HwaQuilloFreeIwarpResources");
    if (resources == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (resources->RemoteIpv4 != 0) {
        status = _HwaQuilloManagePeQuadHashEntry(handle, 1, resources->Qp.qp_uk.qp_id, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to free Quad Hash entry\n");
            return status;
        }
        resources->RemoteIpv4 = 0;
        resources->RemoteTcpPort = 0;
    }
    // The destroy call clears `sq_base` itself on success, so no reset is needed here. The same
    // holds for `cq_base` in the next step.
    if (resources->Qp.qp_uk.sq_base != NULL) {
        status = _HwaQuilloDestroyPeQueuePair(handle, &resources->Qp);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to free Queue Pair\n");
            return status;
        }
    }
    if (resources->Cq.cq_uk.cq_base != NULL) {
        status = _HwaQuilloDestroyPeCompletionQueue(handle, &resources->Cq);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (resources->LocalTcpPort != 0) {
        status = _HwaQuilloManageAcceleratedPortBitVectorTable(handle, resources->LocalTcpPort, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to delete APBVT entry\n");
            return status;
        }
        resources->LocalTcpPort = 0;
    }
    if (resources->LocalIpv4 != 0) {
        // Operation 2 looks only at the index, so the MAC address and IP arguments can be empty.
        // The index is still needed until the delete succeeds and is cleared only afterwards.
        status = _HwaQuilloManagePeIpTable(handle, NULL, 0, 0, 0, 2, &resources->MacTableIndex);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailureMask, "Failed to delete IP Table entry\n");
            return status;
        }
        resources->LocalIpv4 = 0;
        resources->MacTableIndex = 0;
    }
    // The MAC address is held exactly while the ARP entry exists: a record the set-up never reached
    // has no entry to delete.
    static const u8 kNoMac[kMacBytes] = {};
    if (std::memcmp(resources->MacAddress, kNoMac, kMacBytes) == 0) {
        resources->ArpIndex = 0;
        return HWA_SUCCESS;
    }
    status = _HwaQuilloManagePeArpTable(handle, NULL, resources->ArpIndex);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailureMask, "Failed to delete ARP Table entry\n");
        return status;
    }
    // Clearing the address marks the ARP entry as gone, so another call takes the early return
    // above and does not delete the index again.
    std::memset(resources->MacAddress, 0, kMacBytes);
    resources->ArpIndex = 0;
    return HWA_SUCCESS;
}

// Allocates the STag, then a zeroed DMA buffer, then registers the buffer under that STag. Index,
// length and PD id must agree between the two requests. `stag` is filled only when everything has
// succeeded, so a failure leaves the caller's record as it was. `pd` is kept by pointer and must
// stay in place until the tag is freed.
HWA_STATUS _HwaQuilloRegisterPeSteeringTag(HWA_ADAPTER_HANDLE handle, rovix_sc_pd* pd, u32 stagIndex,
                                           u32 length, u16 accessRights, QUILLO_PE_STAG* stag) {
    _HwaQuilloPeEntering("_HwaQuilloRegisterPeSteeringTag");
    if (pd == NULL || stag == NULL || length == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev == NULL) {
        return status;
    }
    rovix_allocate_stag_info allocate = {};
    allocate.total_len = length;
    allocate.stag_idx = stagIndex;
    allocate.pd_id = pd->pd_id;
    allocate.flag53 = 1;
    allocate.flag61 = 1;
    status = CqpStep(dev, dev->mr_ops->alloc_stag(dev, &allocate, 0, 1), ROVIX_CQP_OP_ALLOC_STAG,
                     "alloc_stag returned error 0x%x \n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    u64 physical = 0;
    void* buffer = _HwaQuilloPeDmaZeroed(handle, length, 0, &physical);
    // The STag already exists at this point, so a failed allocation cannot simply return. It goes
    // through the shared failure branch below, which gives the STag back.
    if (buffer == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        rovix_reg_ns_stag_info region = {};
        region.reg_addr_pa = physical;
        region.va = rovix_address_of(buffer);
        region.total_len = length;
        region.page_size = kStagPageSize;
        region.chunk_size = 0;
        region.addr_type = 0;
        region.stag_idx = stagIndex;
        region.access_rights = accessRights;
        region.pd_id = pd->pd_id;
        region.stag_key = 0;
        region.flag61 = 1;
        status = CqpStep(dev, dev->mr_ops->mr_reg_non_shared(dev, &region, 0, 1), ROVIX_CQP_OP_REG_MR,
                         "mr_reg_non_shared returned error 0x%x \n");
    }
    if (status != HWA_SUCCESS) {
        // Nothing stays behind: the buffer, and the STag the device allocated without a record to free it by.
        _HwaQuilloPeDmaFree(handle, buffer);
        rovix_dealloc_stag_info release = {};
        release.stag_idx = stagIndex;
        release.pd_id = pd->pd_id;
        (void)CqpStep(dev, dev->mr_ops->dealloc_stag(dev, &release, 0, 1), ROVIX_CQP_OP_DEALLOC_STAG,
                      "dealloc_stag returned error 0x%x \n");
        // Returns the failure that led here. The result of the release request was discarded, so
        // it cannot replace the original cause.
        return status;
    }
    stag->BufferVirtual = buffer;
    stag->BufferPhysical = physical;
    stag->Length = length;
    stag->Pd = pd;
    stag->StagIndex = stagIndex;
    stag->AccessRights = accessRights;
    stag->AddressingType = 0;
    return HWA_SUCCESS;
}

// The device is asked to drop the tag before the buffer is freed. Unlike the QP and CQ teardown,
// the buffer and the record are released even if that request fails or the device is not up. The
// status reports the failure, but the call cannot be repeated, as the tag's index is gone. The PD
// record must still exist, since its id is read here.
HWA_STATUS _HwaQuilloFreePeSteeringTag(HWA_ADAPTER_HANDLE handle, QUILLO_PE_STAG* stag) {
    _HwaQuilloPeEntering("_HwaQuilloFreePeSteeringTag");
    if (stag == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    rovix_sc_dev* dev = UpDevice(handle, &status);
    if (dev != NULL) {
        rovix_dealloc_stag_info release = {};
        release.stag_idx = stag->StagIndex;
        release.pd_id = stag->Pd != NULL ? stag->Pd->pd_id : 0;
        status = CqpStep(dev, dev->mr_ops->dealloc_stag(dev, &release, 0, 1), ROVIX_CQP_OP_DEALLOC_STAG,
                         "dealloc_stag returned error 0x%x \n");
    }
    _HwaQuilloPeDmaFree(handle, stag->BufferVirtual);
    *stag = QUILLO_PE_STAG{};
    return status;
}

HWA_STATUS _HwaQuilloPostWorkRequestToIwarpSendQueue(QUILLO_PE_STAG* stag, QUILLO_IWARP_RESOURCES* resources,
                                                     u64 wrId) {
    _HwaQuilloPeEntering("_HwaQuilloPostWorkRequestToIwarpSendQueue");
    return PostOne(stag, resources, wrId, TRUE);
}

// A send in RDMA consumes a receive already posted by its peer, so on a loopback connection this
// call has to come before the matching _HwaQuilloPostWorkRequestToIwarpSendQueue. The buffer
// should not be reused until the completion for `wrId` has been polled.
HWA_STATUS _HwaQuilloPostWorkRequestToIwarpReceiveQueue(QUILLO_PE_STAG* stag,
                                                        QUILLO_IWARP_RESOURCES* resources, u64 wrId) {
    _HwaQuilloPeEntering("_HwaQuilloPostWorkRequestToIwarpReceiveQueue");
    return PostOne(stag, resources, wrId, FALSE);
}

// Polls the CQ once and does not retry, so a caller waiting for a request repeats the call with
// its own time limit. `info` describes the completion only when HWA_SUCCESS is returned.
HWA_STATUS _HwaQuilloGetWorkQueueCompletion(QUILLO_IWARP_RESOURCES* resources, rovix_cq_poll_info* info) {
    _HwaQuilloPeEntering("_HwaQuilloGetWorkQueueCompletion");
    if (resources == NULL || info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    rovix_cq_uk* cq = &resources->Cq.cq_uk;
    if (cq->cq_base == NULL) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    const rovix_status_code result = cq->poll_completion(cq, info, 1);
    // Whatever the poll reports other than success becomes HWA_INITIALIZATION_FAILED. The caller
    // cannot learn the reason from the status; the original code appears only in the debug output.
    if (result != ROVIX_SUCCESS) {
        HwaMaskedDebugPrint(kStepMask, "iw_cq_poll_completion returned error 0x%x \n", (unsigned)result);
        return HWA_INITIALIZATION_FAILED;
    }
    return HWA_SUCCESS;
}
