// The protocol engine's bring-up and release for one VSI (quillo_pe_glue.h).
#include "quillo_pe_glue.h"

#include <cstddef>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "module5/quillo_i.h"
#include "rovix_cqp.h"
#include "rovix_device.h"
#include "rovix_hmc.h"
#include "rovix_osdep.h"
#include "rovix_pble.h"

namespace {

// Failures of the bring-up and the release are printed under both masks at once, while progress
// lines and the HMC's own errors use one of the two.
constexpr HWA_DEBUG_MASK kFailureMask = HWA_DEBUG_RDMA | HWA_DEBUG_INIT;
// The per-VSI registers are 32 bits wide and lie side by side, so VSI 5's register is at base +
// 20.
constexpr u32 kVsiStride = 4;

void Entering(const char* name) {
    _HwaQuilloPeEntering(name);
}

// Walks the same three links as _HwaQuilloPeDevice, so for one state of the adapter both answer
// NULL or neither does. _HwaQuilloFreeProtocolEngineSharedCodeDevice relies on this: it checks the
// device and then passes this result on unchecked.
rovix_hw* EngineHw(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    return iface != NULL && iface->RdmaSc != NULL && iface->RdmaSc->Hardware != NULL
               ? &iface->RdmaSc->Hardware->Engine
               : NULL;
}

void* DmaZeroed(HWA_ADAPTER_HANDLE handle, u32 size, u32 alignment, u64* physical) {
    return _HwaQuilloPeDmaZeroed(handle, size, alignment, physical);
}
void DmaFree(HWA_ADAPTER_HANDLE handle, void* va) {
    _HwaQuilloPeDmaFree(handle, va);
}
// A count of 0 is raised to 1, so a NULL from here means that memory ran out and not that nothing
// was asked for. The PBLE chunk arrays need this, as their counts come from a division that can
// give 0.
template <class T> T* Zeroed(u32 count = 1) {
    return static_cast<T*>(_HwaQuilloPeAllocate((u32)sizeof(T) * (count != 0 ? count : 1)));
}
void Free(void* block) {
    _HwaQuilloPeFree(block);
}

// Sets or clears bits of a VSI's register. A register that cannot be read is not written, and the read's
// failure is the answer.
HWA_STATUS VsiBits(HWA_ADAPTER_HANDLE handle, u32 base, u16 vsi, u32 set, u32 clear) {
    // The bound is inclusive: HWA_QUILLO_PE_MAX_VSI is itself a valid VSI. The bring-up's first
    // step and its register reads use the same bound, and the three must stay alike.
    if (vsi > HWA_QUILLO_PE_MAX_VSI) {
        return HWA_PARAMETER_INVALID;
    }
    // The callee takes the bits to clear before the bits to set, the reverse of this helper's own
    // parameters.
    return _HwaModifyMacReg(handle, base + kVsiStride * vsi, clear, set);
}

// The engine's own window over the registers and the doorbell area.
void MapEngineWindow(HWA_ADAPTER_HANDLE handle, rovix_hw* hw) {
    // There is no status to return: hw_addr is set to NULL first and stays so on each failing
    // path, and the caller tests it to learn whether the mapping worked.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    hw->hw_addr = NULL;
    if (adapter == NULL || adapter->RegisterWindowPhysical == 0) {
        return;
    }
    void* window = NULL;
    if (HwaMmapWholeWindow(&window, adapter->RegisterWindowPhysical, HWA_QUILLO_PE_WINDOW_BYTES) !=
        HWA_SUCCESS) {
        return;
    }
    hw->hw_addr = static_cast<u8*>(window);
}
// The address and length must be the ones MapEngineWindow used. hw_addr becomes NULL whatever the
// unmap answers, so a second call does nothing and the next bring-up maps the window anew.
void UnmapEngineWindow(HWA_ADAPTER_HANDLE handle, rovix_hw* hw) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter != NULL && hw->hw_addr != NULL) {
        (void)HwaUnmapAddress(hw->hw_addr, adapter->RegisterWindowPhysical, HWA_QUILLO_PE_WINDOW_BYTES);
    }
    hw->hw_addr = NULL;
}

// Forgets the buffers without freeing them, so the caller frees them first. A fpm_query_buf that
// is not NULL is also one of the marks by which _HwaQuilloInitializeProtocolEngine refuses a
// second bring-up.
void ClearFpmBuffers(rovix_sc_dev* dev) {
    dev->fpm_query_buf = NULL;
    dev->fpm_commit_buf = NULL;
    dev->fpm_query_buf_pa = 0;
    dev->fpm_commit_buf_pa = 0;
}

// A destroy the engine did not confirm keeps the object's memory, which the engine may still use; on a device
// that left the bus nothing will ever use it, and nothing but this release would free it.
bool DestroyUnconfirmed(HWA_ADAPTER_HANDLE handle, bool failed) {
    // The device is asked only after a failure. Failed and answering gives true, and the memory is
    // kept; failed and gone gives false, as does a confirmed destroy, and the caller then frees.
    return failed && _HwaDeviceAnswers(handle) == HWA_SUCCESS;
}

// The ring, the context and the scratch array are found through the record itself, so the record
// is freed last. This works only once cqp_init has filled those fields, which is why the first
// creation's failure path frees its local pointers instead.
void FreeCqp(HWA_ADAPTER_HANDLE handle, rovix_sc_dev* dev, rovix_sc_cqp* cqp) {
    if (cqp != NULL) {
        DmaFree(handle, cqp->sq_base);
        DmaFree(handle, cqp->host_ctx);
        Free(cqp->scratch_array);
        Free(cqp);
    }
    dev->cqp = NULL;
}

// The records of the queues the engine serves through the CQP, freed without a destroy: the engine let go
// of them when its CQP went.
void FreeQueueRecords(HWA_ADAPTER_HANDLE handle, rovix_sc_dev* dev) {
    // Each pointer on the device is set to NULL as its record goes, since ReleaseHeld tests these
    // pointers to decide which queues are still to be destroyed.
    if (dev->aeq != NULL) {
        DmaFree(handle, dev->aeq->aeqe_base);
        Free(dev->aeq);
        dev->aeq = NULL;
    }
    if (dev->ceq[0] != NULL) {
        DmaFree(handle, dev->ceq[0]->ceqe_base);
        Free(dev->ceq[0]);
        dev->ceq[0] = NULL;
    }
    if (dev->ccq != NULL) {
        // The call is given the address of a field inside the record, so it has to come before the
        // record is freed.
        rovix_known_cq_remove(&dev->ccq->cq_uk);
        DmaFree(handle, dev->ccq->cq_uk.cq_base);
        DmaFree(handle, dev->ccq->cq_uk.shadow_area);
        Free(dev->ccq);
        dev->ccq = NULL;
    }
}

// A CQP that a failed request stopped (the error bit), or that still waits on one it took and never
// answered, serves no more requests until it is made again.
bool CqpStopped(rovix_sc_dev* dev) {
    u32 value = 0, tail = 0, error = 0;
    // The CQP is idle when the engine's tail has caught up with the host's head. With head 5, a
    // tail of 5 means that all requests were served, while a tail of 4 means that one is
    // outstanding and the CQP counts as stopped.
    return rovix_get_cqp_reg_info(dev->cqp, &value, &tail, &error) != 0 || tail != dev->cqp->sq_ring.head;
}

// Makes a stopped CQP again on its own memory, so that what the engine holds can still be taken down:
// its destroy makes the engine let go of every queue it served (their records go with it); the HMC's
// segments stay, and the new CQP clears them. False when the CQP was not stopped, the device does not
// answer, or it could not be made again (then its record is gone too).
bool RestartStoppedCqp(HWA_ADAPTER_HANDLE handle, rovix_sc_dev* dev) {
    rovix_sc_cqp* cqp = dev->cqp;
    // The order of the tests matters: CqpStopped reads through dev->cqp, so NULL is ruled out
    // first, and it reads the device's registers, so the device must answer before it is asked.
    if (cqp == NULL || _HwaDeviceAnswers(handle) != HWA_SUCCESS || !CqpStopped(dev)) {
        return false;
    }
    // Nothing has been freed yet when this destroy is refused, so the CQP and the queue records
    // stay on the device as they were.
    if (dev->cqp_ops->cqp_destroy(cqp) != ROVIX_SUCCESS) {
        return false;
    }
    // From here the device has no AEQ, CEQ or CCQ record, whatever becomes of the new CQP. A
    // caller must not use a queue pointer it read before the restart.
    FreeQueueRecords(handle, dev);
    (void)HwaKMemset(cqp->sq_base, 0, HWA_QUILLO_PE_CQP_ENTRIES * HWA_QUILLO_PE_CQP_SLOT_BYTES);
    (void)HwaKMemset(cqp->host_ctx, 0, ROVIX_CQP_HOST_CTX_SIZE);
    // The ring, the host context and this array are all wiped, as they were used by the old CQP:
    // entries left from it must not be taken for requests or contexts of the new one.
    for (u32 i = 0; i < HWA_QUILLO_PE_CQP_ENTRIES; ++i) {
        cqp->scratch_array[i] = 0;
    }
    rovix_cqp_init_info info = {};
    // The addresses are taken from the old record before cqp_init is given that same record to
    // fill. No new memory is needed, so a restart cannot fail for want of it here.
    info.host_ctx_pa = cqp->host_ctx_pa;
    info.sq_pa = cqp->sq_pa;
    info.dev = dev;
    info.sq = cqp->sq_base;
    info.host_ctx = cqp->host_ctx;
    info.scratch_array = cqp->scratch_array;
    info.sq_size = HWA_QUILLO_PE_CQP_ENTRIES;
    u16 major = 0, minor = 0;
    if (dev->cqp_ops->cqp_init(cqp, &info) != ROVIX_SUCCESS ||
        dev->cqp_ops->cqp_create(cqp, 0, &major, &minor) != ROVIX_SUCCESS) {
        // The engine has already let go of the old CQP, so its memory can be freed. dev->cqp is
        // NULL afterwards, and ReleaseHeld then skips the CQP's destroy.
        FreeCqp(handle, dev, cqp);
        return false;
    }
    return true;
}

} // namespace

void _HwaQuilloPeEntering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", name);
}

// Returns the host's address and stores the device's address in `physical`. On failure the answer
// is NULL and the clearing is skipped, so callers test the pointer and not the physical address.
void* _HwaQuilloPeDmaZeroed(HWA_ADAPTER_HANDLE handle, u32 size, u32 alignment, u64* physical) {
    void* va = HwaAllocateDeviceDmaMemory(handle, size, alignment, physical, __FILE__, __LINE__);
    if (va != NULL) {
        (void)HwaKMemset(va, 0, size);
    }
    return va;
}

// NULL is accepted, which lets the failure paths hand over each buffer without checking which of
// the allocations succeeded.
void _HwaQuilloPeDmaFree(HWA_ADAPTER_HANDLE handle, void* va) {
    if (va != NULL) {
        HwaFreeDeviceDmaMemory(handle, va, __FILE__, __LINE__);
    }
}

void* _HwaQuilloPeAllocate(u32 bytes) {
    return HwaAllocateMemory(bytes, __FILE__, __LINE__);
}

// As with the DMA release, NULL is ignored, so a half-built set of records can be passed block by
// block.
void _HwaQuilloPeFree(void* block) {
    if (block != NULL) {
        HwaFreeMemory(block, __FILE__, __LINE__);
    }
}

// The device record is inside RdmaSc, yet the Hardware pointer is checked too: without it there is
// no engine window to work with. Nearly each entry point starts here and treats NULL as an invalid
// handle or a missing queue.
rovix_sc_dev* _HwaQuilloPeDevice(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    return iface != NULL && iface->RdmaSc != NULL && iface->RdmaSc->Hardware != NULL ? &iface->RdmaSc->Device
                                                                                     : NULL;
}

BOOLEAN _HwaQuilloIsProtocolEngineEnabled(HWA_ADAPTER_HANDLE handle, u8 pfFlag) {
    Entering("_HwaQuilloIsProtocolEngineEnabled");
    // Any flag other than exactly 1 gives FALSE without reading the register.
    if (pfFlag != 1) {
        return FALSE;
    }
    return (_HwaReadMacReg(handle, HWA_QUILLO_PE_ENABLE_REGISTER) & HWA_QUILLO_PE_ENABLED) != 0;
}

// Allocates the two FPM buffers, maps the register window and has the shared code fill the device
// record. Until rovix_device_init succeeds the buffers belong to this function, and each failing
// path frees them; after that they are released through the device record by
// _HwaQuilloFreeProtocolEngineSharedCodeDevice.
HWA_STATUS _HwaQuilloInitializeProtocolEngineSharedCodeDevice(HWA_ADAPTER_HANDLE handle, u8 pfFlag) {
    Entering("_HwaQuilloInitializeProtocolEngineSharedCodeDevice");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    rovix_hw* hw = EngineHw(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (dev == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both buffers are asked for before either is checked; if one of the two is missing, the other
    // is freed and the NULL is ignored.
    u64 queryPa = 0, commitPa = 0;
    void* query = DmaZeroed(handle, HWA_QUILLO_PE_FPM_BUFFER_BYTES, 4, &queryPa);
    void* commit = DmaZeroed(handle, HWA_QUILLO_PE_FPM_BUFFER_BYTES, 4, &commitPa);
    if (query == NULL || commit == NULL) {
        DmaFree(handle, query);
        DmaFree(handle, commit);
        return HWA_NOT_ENOUGH_SPACE;
    }
    hw->back = handle;
    // A window that is already mapped is used again, since mapping over it would lose the address
    // needed to unmap it.
    if (hw->hw_addr == NULL) {
        MapEngineWindow(handle, hw);
    }
    // Without the window the engine's queues could not be rung: their posts would answer success while
    // nothing reaches the engine.
    if (hw->hw_addr == NULL) {
        DmaFree(handle, query);
        DmaFree(handle, commit);
        return HWA_INITIALIZATION_FAILED;
    }
    rovix_device_init_info info = {};
    info.fpm_query_buf_pa = queryPa;
    info.fpm_commit_buf_pa = commitPa;
    info.fpm_query_buf = static_cast<u64*>(query);
    info.fpm_commit_buf = static_cast<u64*>(commit);
    info.hw = hw;
    info.bar0 = hw->hw_addr;
    info.vchnl_if = NULL;
    info.hmc_fn_id = iface->head.hw.pf_id;
    info.is_pf = pfFlag;
    if (rovix_device_init(dev, &info) != ROVIX_SUCCESS) {
        DmaFree(handle, query);
        DmaFree(handle, commit);
        // The shared code may have stored the buffers' addresses before it failed. Left there,
        // they would be freed a second time by the next release and would make a retry look like a
        // second bring-up.
        ClearFpmBuffers(dev);
        UnmapEngineWindow(handle, hw);
        return HWA_INITIALIZATION_FAILED;
    }
    return HWA_SUCCESS;
}

// Can be called at any stage, because absent buffers and an unmapped window are skipped. It must
// come after the queues and the CQP are gone, since those work through the window that is unmapped
// here.
HWA_STATUS _HwaQuilloFreeProtocolEngineSharedCodeDevice(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloFreeProtocolEngineSharedCodeDevice");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    DmaFree(handle, dev->fpm_query_buf);
    DmaFree(handle, dev->fpm_commit_buf);
    ClearFpmBuffers(dev);
    UnmapEngineWindow(handle, EngineHw(handle));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloEnableProtocolEngineForVsi(HWA_ADAPTER_HANDLE handle, u16 vsi, u8 rdma, u8 uda) {
    Entering("_HwaQuilloEnableProtocolEngineForVsi");
    // Each enable bit ends up in exactly one of the two masks, so both are brought to a known
    // state. With rdma 1 and uda 0, the RDMA bit is set and the UDA bit cleared; any value other
    // than 1 counts as off.
    const u32 set = (rdma == 1 ? HWA_QUILLO_VSI_RDMA_ENABLE : 0) | (uda == 1 ? HWA_QUILLO_VSI_UDA_ENABLE : 0);
    const u32 clear =
        (rdma == 1 ? 0 : HWA_QUILLO_VSI_RDMA_ENABLE) | (uda == 1 ? 0 : HWA_QUILLO_VSI_UDA_ENABLE);
    return VsiBits(handle, HWA_QUILLO_VSI_RDMA_CONTROL, vsi, set, clear);
}

HWA_STATUS _HwaQuilloEnableVsiLoopback(HWA_ADAPTER_HANDLE handle, u16 vsi, u8 enable) {
    Entering("_HwaQuilloEnableVsiLoopback");
    // The one bit goes either into the set mask or into the clear mask, and the other bits of the
    // register are left alone.
    const u32 bit = HWA_QUILLO_VSI_LOOPBACK_ENABLE;
    return VsiBits(handle, HWA_QUILLO_VSI_LOOPBACK_CONTROL, vsi, enable == 1 ? bit : 0,
                   enable == 1 ? 0 : bit);
}

// Makes the queue through which the later steps talk to the engine, so it comes before the HMC and
// the other queues. It needs the device record that the shared code has filled, as cqp_ops is
// called here. On success the memory is owned by the record on dev->cqp.
HWA_STATUS _HwaQuilloInitializePeControlQueuePair(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloInitializePeControlQueuePair");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u64* scratch = Zeroed<u64>(HWA_QUILLO_PE_CQP_ENTRIES);
    rovix_sc_cqp* cqp = Zeroed<rovix_sc_cqp>();
    u64 ringPa = 0, contextPa = 0;
    void* ring = DmaZeroed(handle, HWA_QUILLO_PE_CQP_ENTRIES * HWA_QUILLO_PE_CQP_SLOT_BYTES,
                           HWA_QUILLO_PE_RING_ALIGNMENT, &ringPa);
    void* context = DmaZeroed(handle, ROVIX_CQP_HOST_CTX_SIZE, HWA_QUILLO_PE_RING_ALIGNMENT, &contextPa);
    // Set before the allocations are checked, so both failing paths below must put NULL back;
    // otherwise the release would try to destroy a freed record.
    dev->cqp = cqp;
    if (scratch == NULL || cqp == NULL || ring == NULL || context == NULL) {
        DmaFree(handle, ring);
        DmaFree(handle, context);
        Free(scratch);
        Free(cqp);
        dev->cqp = NULL;
        return HWA_NOT_ENOUGH_SPACE;
    }
    rovix_cqp_init_info info = {};
    info.cqp_compl_ctx = 0;
    info.host_ctx_pa = contextPa;
    info.sq_pa = ringPa;
    info.dev = dev;
    info.sq = ring;
    info.host_ctx = context;
    info.scratch_array = scratch;
    info.sq_size = HWA_QUILLO_PE_CQP_ENTRIES;
    u16 major = 0, minor = 0;
    // The create is tried only if the init succeeded, and a failure of either is undone in the
    // same way. The version numbers it gives back are not used.
    if (dev->cqp_ops->cqp_init(cqp, &info) != ROVIX_SUCCESS ||
        dev->cqp_ops->cqp_create(cqp, 0, &major, &minor) != ROVIX_SUCCESS) {
        // The local pointers are freed here, not the record's fields, because a failed cqp_init
        // may not have filled them.
        DmaFree(handle, ring);
        DmaFree(handle, context);
        Free(scratch);
        Free(cqp);
        dev->cqp = NULL;
        return HWA_INITIALIZATION_FAILED;
    }
    return HWA_SUCCESS;
}

// HWA_QUEUE_ENABLE_FAILED says that there was no queue to destroy, and HWA_QUEUE_DISABLE_FAILED
// that the engine did not let go of it. In the second case the record stays on the device, so that
// the destroy can be tried again.
HWA_STATUS _HwaQuilloDestroyPeControlQueuePair(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloDestroyPeControlQueuePair");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL || dev->cqp == NULL) {
        return HWA_QUEUE_ENABLE_FAILED;
    }
    // The destroy is an argument of the check, so it has run before the check decides whether its
    // failure matters.
    if (DestroyUnconfirmed(handle, dev->cqp_ops->cqp_destroy(dev->cqp) != ROVIX_SUCCESS)) {
        return HWA_QUEUE_DISABLE_FAILED;
    }
    FreeCqp(handle, dev, dev->cqp);
    return HWA_SUCCESS;
}

// Clears the engine's objects type by type and then frees the host's records. It must run while
// the CQP exists. A type that cannot be deleted is logged and the rest goes on, so HWA_SUCCESS
// means that the records are gone and not that each deletion worked. It also cleans up after a
// partial _HwaQuilloAllocateHmcForProtocolEngine.
HWA_STATUS _HwaQuilloFreeHmcForProtocolEngine(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloFreeHmcForProtocolEngine");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL || dev->hmc_info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    rovix_hmc_info* hmc = dev->hmc_info;
    // The segments are cleared through the CQP: one that a failed request stopped is made again first.
    (void)RestartStoppedCqp(handle, dev);
    // An allocation that failed while the FPM values were being set may have no segment table yet;
    // there is then nothing in the engine to delete, and only the host's records are freed.
    if (hmc->hmc_obj != NULL && hmc->sd_table.sd_entry != NULL) {
        for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
            // The creation skips types with no objects by the same test, so exactly the types it
            // asked for are visited here.
            if (hmc->hmc_obj[type].cnt == 0) {
                continue;
            }
            rovix_hmc_del_obj_info request = {};
            request.hmc_info = hmc;
            request.rsrc_type = type;
            request.start_idx = 0;
            // The whole range is given back in one request, from index 0 up to the count used at
            // creation.
            request.count = hmc->hmc_obj[type].cnt;
            request.is_pf = 1;
            rovix_status_code result = dev->hmc_ops->delete_hmc_object(dev, &request, 0);
            // The segments' update refused stops the CQP and keeps the pages: once the CQP is made again,
            // the same segments are cleared and their pages go back.
            if (result != ROVIX_SUCCESS && request.del_sd_cnt != 0 && RestartStoppedCqp(handle, dev)) {
                result = rovix_finish_del_sd_reg(dev, &request, 0);
            }
            if (result != ROVIX_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_RDMA,
                                    "delete_hmc_object returned error 0x%x for type 0x%X, count 0x%X\n",
                                    (unsigned)result, type, request.count);
            }
        }
        // This needs the chunk arrays, so it comes before they are freed below.
        if (dev->pble_info != NULL) {
            (void)dev->hmc_ops->pf_hmc_del_pble_objects(dev, hmc->hmc_fn_id);
        }
    }
    (void)rovix_free_virt_mem(dev->hw, &hmc->sd_table.addr);
    hmc->sd_table.sd_entry = NULL;
    if (dev->pble_info != NULL) {
        // After a bring-up that ran out of memory either array may be NULL, which Free ignores.
        // The arrays go before pble_info because their addresses are stored in it.
        Free(dev->pble_info->type_info[ROVIX_PBLE_CHUNK_256].chunks);
        Free(dev->pble_info->type_info[ROVIX_PBLE_CHUNK_4K].chunks);
        Free(dev->pble_info);
        dev->pble_info = NULL;
    }
    // The object table is reached through hmc, so it is freed first.
    Free(hmc->hmc_obj);
    Free(hmc);
    dev->hmc_info = NULL;
    return HWA_SUCCESS;
}

// Builds the HMC in steps that depend on each other: the FPM values give the object counts, the
// objects are created from the counts, the engine is told of the pages, and the PBLE bookkeeping
// comes last. The CQP must exist already. The first failure sets `status`, which turns off the
// remaining steps and leads to one cleanup at the end.
HWA_STATUS _HwaQuilloAllocateHmcForProtocolEngine(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloAllocateHmcForProtocolEngine");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    rovix_hmc_info* hmc = Zeroed<rovix_hmc_info>();
    rovix_hmc_obj_info* objects = Zeroed<rovix_hmc_obj_info>(ROVIX_HMC_OBJ_TYPES);
    // The two blocks are not on the device yet, so they are freed here directly. Once
    // dev->hmc_info is set below, they belong to _HwaQuilloFreeHmcForProtocolEngine.
    if (hmc == NULL || objects == NULL) {
        Free(hmc);
        Free(objects);
        return HWA_NOT_ENOUGH_SPACE;
    }
    hmc->signature = ROVIX_SIGNATURE_HMC_INFO;
    hmc->hmc_obj = objects;
    hmc->hmc_fn_id = dev->hmc_fn_id;
    // Has to be set before rovix_config_fpm_values, which is given only the device and a queue
    // pair count, and whose results are then read from `objects`.
    dev->hmc_info = hmc;

    HWA_STATUS status = HWA_SUCCESS;
    rovix_status_code result = rovix_config_fpm_values(dev, HWA_QUILLO_PE_QP_COUNT);
    if (result != ROVIX_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_RDMA, "Init PE HMC FPM failed 0x%X\n", (unsigned)result);
        status = HWA_INITIALIZATION_FAILED;
    }
    // The status is part of the loop's condition: a failed FPM setup skips the loop, and a failed
    // type ends it, leaving the types before it for the cleanup to delete.
    for (u32 type = 0; status == HWA_SUCCESS && type < ROVIX_HMC_OBJ_TYPES; ++type) {
        if (objects[type].cnt == 0) {
            continue;
        }
        rovix_hmc_create_obj_info request = {};
        request.hmc_info = hmc;
        request.rsrc_type = type;
        request.start_idx = 0;
        request.count = objects[type].cnt;
        request.entry_type = ROVIX_SD_TYPE_PAGED;
        request.is_pf = 1;
        result = dev->hmc_ops->Create_hmc_object(dev, &request);
        if (result != ROVIX_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_RDMA,
                                "Create_hmc_object returned error 0x%x for type 0x%X, count 0x%X\n",
                                (unsigned)result, type, request.count);
            status = HWA_INITIALIZATION_FAILED;
        }
    }
    if (status == HWA_SUCCESS) {
        // Sent through the CQP and only after all the types were created, as it reports their
        // pages as allocated.
        result = dev->cqp_misc_ops->static_hmc_pages_allocated(dev->cqp, 0, dev->hmc_fn_id, 1, 1);
        if (result != ROVIX_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_RDMA, "static_hmc_pages_allocated returned error 0x%x \n",
                                (unsigned)result);
            status = HWA_INITIALIZATION_FAILED;
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_RDMA, "PBLE hmc initialization \n");
        const u32 pbles = objects[ROVIX_HMC_OBJ_PBLE].cnt;
        rovix_pble_info* pble = Zeroed<rovix_pble_info>();
        // Stored at once, even if NULL, so that the cleanup finds the record when one of the chunk
        // arrays cannot be allocated.
        dev->pble_info = pble;
        rovix_pble_chunk* chunks256 =
            pble != NULL ? Zeroed<rovix_pble_chunk>(pbles / ROVIX_PBLE_PER_256_CHUNK_PAIR) : NULL;
        // Each allocation is tried only if the one before it succeeded. A chunks4k that is not
        // NULL therefore proves all three, and the single test below is enough.
        rovix_pble_chunk* chunks4k =
            chunks256 != NULL ? Zeroed<rovix_pble_chunk>(pbles / ROVIX_PBLE_PER_4K_CHUNK_PAIR) : NULL;
        if (pble != NULL) {
            pble->type_info[ROVIX_PBLE_CHUNK_256].chunks = chunks256;
            pble->type_info[ROVIX_PBLE_CHUNK_4K].chunks = chunks4k;
        }
        if (chunks4k == NULL) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS) {
        result = dev->hmc_ops->pf_hmc_init_pble(dev);
        if (result != ROVIX_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_RDMA, "pf_hmc_init_pble returned error 0x%x \n", (unsigned)result);
            status = HWA_INITIALIZATION_FAILED;
        }
    }
    if (status == HWA_SUCCESS) {
        u32 chunk = 0;
        // Runs after pf_hmc_init_pble, which prepares the chunks that this call takes from.
        result = dev->hmc_ops->pf_hmc_allocate_pble(dev, ROVIX_PBLE_CHUNK_4K, &chunk);
        if (result != ROVIX_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_RDMA, "pf_hmc_allocate_pble returned error 0x%x \n",
                                (unsigned)result);
            status = HWA_INITIALIZATION_FAILED;
        }
    }
    // The cleanup's own answer is dropped, so the caller gets the status of the step that failed.
    // dev->hmc_info is NULL again afterwards, and a retry is possible.
    if (status != HWA_SUCCESS) {
        (void)_HwaQuilloFreeHmcForProtocolEngine(handle);
    }
    return status;
}

// Makes the queue that reports the CQP's completions. The ring and the shadow area are separate
// DMA blocks, and on success both are reached through ccq->cq_uk, from where the destroy frees
// them.
HWA_STATUS _HwaQuilloInitializePeControlCompletionQueue(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloInitializePeControlCompletionQueue");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    rovix_sc_cq* ccq = Zeroed<rovix_sc_cq>();
    u64 ringPa = 0, shadowPa = 0;
    void* ring = DmaZeroed(handle, HWA_QUILLO_PE_CCQ_ENTRIES * ROVIX_CCQ_CQE_DOUBLE_SIZE,
                           HWA_QUILLO_PE_RING_ALIGNMENT, &ringPa);
    void* shadow = DmaZeroed(handle, HWA_QUILLO_PE_SHADOW_BYTES, HWA_QUILLO_PE_RING_ALIGNMENT, &shadowPa);
    HWA_STATUS status = HWA_SUCCESS;
    if (ccq == NULL || ring == NULL || shadow == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        // The record is put on the device before the init and the create run, and any failure
        // takes it off again below.
        dev->ccq = ccq;
        rovix_ccq_init_info info = {};
        info.cq_pa = ringPa;
        info.shadow_area_pa = shadowPa;
        info.dev = dev;
        info.cq_base = ring;
        info.shadow_area = shadow;
        info.num_elem = HWA_QUILLO_PE_CCQ_ENTRIES;
        // Ties this queue to event queue 0, which the bring-up makes in its next step with the
        // same id.
        info.ceq_id = 0;
        info.avoid_mem_cflct = 1;
        info.virtual_map = 0;
        info.pbl_chunk_size = 1;
        if (dev->ccq_ops->ccq_init(ccq, &info) != ROVIX_SUCCESS ||
            dev->ccq_ops->ccq_create(ccq, 0, 1, 1) != ROVIX_SUCCESS) {
            status = HWA_INITIALIZATION_FAILED;
        }
    }
    // Serves both kinds of failure, so any of the three pointers may be NULL. The record is taken
    // out of the known queues before its memory goes.
    if (status != HWA_SUCCESS) {
        if (ccq != NULL) {
            rovix_known_cq_remove(&ccq->cq_uk);
        }
        DmaFree(handle, ring);
        DmaFree(handle, shadow);
        Free(ccq);
        dev->ccq = NULL;
    }
    return status;
}

HWA_STATUS _HwaQuilloDestroyPeControlCompletionQueuePair(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloDestroyPeControlCompletionQueuePair");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL || dev->ccq == NULL) {
        return HWA_QUEUE_ENABLE_FAILED;
    }
    // The pointer is read before the destroy and stays valid after it, because the destroy
    // operation does not go through RestartStoppedCqp here; DestroyQueue does that only after this
    // function has returned.
    rovix_sc_cq* ccq = dev->ccq;
    if (DestroyUnconfirmed(handle, dev->ccq_ops->ccq_destroy(ccq, 0, 1) != ROVIX_SUCCESS)) {
        return HWA_QUEUE_DISABLE_FAILED;
    }
    rovix_known_cq_remove(&ccq->cq_uk);
    DmaFree(handle, ccq->cq_uk.cq_base);
    DmaFree(handle, ccq->cq_uk.shadow_area);
    Free(ccq);
    dev->ccq = NULL;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloInitializePeControlCompletionEventQueue(HWA_ADAPTER_HANDLE handle, u32 count) {
    Entering("_HwaQuilloInitializePeControlCompletionEventQueue");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Checked before anything is allocated. The upper bound is itself allowed, and zero is refused
    // because a ring needs at least one entry.
    if (count == 0 || count > ROVIX_CEQ_MAX_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    rovix_sc_ceq* ceq = Zeroed<rovix_sc_ceq>();
    u64 ringPa = 0;
    void* ring =
        DmaZeroed(handle, count * HWA_QUILLO_PE_CEQ_SLOT_BYTES, HWA_QUILLO_PE_EVENT_ALIGNMENT, &ringPa);
    HWA_STATUS status = HWA_SUCCESS;
    if (ceq == NULL || ring == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        dev->ceq[0] = ceq;
        rovix_ceq_init_info info = {};
        info.ceqe_pa = ringPa;
        info.dev = dev;
        info.ceqe_base = ring;
        info.elem_cnt = count;
        info.ceq_id = 0;
        // This queue is created with cceq_create, the control variant, and not with a general
        // create followed by a wait for its completion as the AEQ is.
        if (dev->ceq_ops->ceq_init(ceq, &info) != ROVIX_SUCCESS ||
            dev->ceq_ops->cceq_create(ceq, 0) != ROVIX_SUCCESS) {
            status = HWA_INITIALIZATION_FAILED;
        }
    }
    // The ring and the record are still held by local pointers, so this works whether an
    // allocation, the init or the create failed.
    if (status != HWA_SUCCESS) {
        DmaFree(handle, ring);
        Free(ceq);
        dev->ceq[0] = NULL;
    }
    return status;
}

HWA_STATUS _HwaQuilloDestroyPeControlCompletionEventQueue(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloDestroyPeControlCompletionEventQueue");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL || dev->ceq[0] == NULL) {
        return HWA_QUEUE_ENABLE_FAILED;
    }
    rovix_sc_ceq* ceq = dev->ceq[0];
    // Two stages: the request, then the wait for its completion. The second runs only if the first
    // was accepted, and a failure of either counts as unconfirmed.
    if (DestroyUnconfirmed(handle, dev->ceq_ops->ceq_destroy(ceq, 0, 1) != ROVIX_SUCCESS ||
                                       dev->ceq_ops->cceq_destroy_done(ceq) != ROVIX_SUCCESS)) {
        return HWA_QUEUE_DISABLE_FAILED;
    }
    DmaFree(handle, ceq->ceqe_base);
    Free(ceq);
    dev->ceq[0] = NULL;
    return HWA_SUCCESS;
}

// Follows the pattern of the completion event queue: check the count, allocate the record and the
// ring, let the engine create the queue, and undo everything on failure. The creation here has a
// third stage, aeq_create_done, and the queue counts as made only after it.
HWA_STATUS _HwaQuilloInitializePeAsynchronousEventQueue(HWA_ADAPTER_HANDLE handle, u32 count) {
    Entering("_HwaQuilloInitializePeAsynchronousEventQueue");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The limit is the AEQ's own and not the one used for the completion event queue.
    if (count == 0 || count > ROVIX_AEQ_MAX_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    rovix_sc_aeq* aeq = Zeroed<rovix_sc_aeq>();
    u64 ringPa = 0;
    void* ring =
        DmaZeroed(handle, count * HWA_QUILLO_PE_AEQ_SLOT_BYTES, HWA_QUILLO_PE_EVENT_ALIGNMENT, &ringPa);
    HWA_STATUS status = HWA_SUCCESS;
    if (aeq == NULL || ring == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        dev->aeq = aeq;
        rovix_aeq_init_info info = {};
        info.aeq_elem_pa = ringPa;
        info.dev = dev;
        info.aeqe_base = ring;
        info.elem_cnt = count;
        if (dev->aeq_ops->aeq_init(aeq, &info) != ROVIX_SUCCESS ||
            dev->aeq_ops->aeq_create(aeq, 0, 1) != ROVIX_SUCCESS ||
            dev->aeq_ops->aeq_create_done(aeq) != ROVIX_SUCCESS) {
            status = HWA_INITIALIZATION_FAILED;
        }
    }
    if (status != HWA_SUCCESS) {
        DmaFree(handle, ring);
        Free(aeq);
        dev->aeq = NULL;
    }
    return status;
}

HWA_STATUS _HwaQuilloDestroyPeAsynchronousEventQueue(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloDestroyPeAsynchronousEventQueue");
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (dev == NULL || dev->aeq == NULL) {
        return HWA_QUEUE_ENABLE_FAILED;
    }
    rovix_sc_aeq* aeq = dev->aeq;
    // As with the CEQ, a refused request skips the wait. If the device still answers, the ring is
    // kept, because the engine may yet write events into it.
    if (DestroyUnconfirmed(handle, dev->aeq_ops->aeq_destroy(aeq, 0, 1) != ROVIX_SUCCESS ||
                                       dev->aeq_ops->aeq_destroy_done(aeq) != ROVIX_SUCCESS)) {
        return HWA_QUEUE_DISABLE_FAILED;
    }
    DmaFree(handle, aeq->aeqe_base);
    Free(aeq);
    dev->aeq = NULL;
    return HWA_SUCCESS;
}

namespace {

// A queue's destroy that failed because a refused request stopped the CQP: the CQP made again has the
// engine let go of that queue and the others it served, so the take-down goes on from there.
HWA_STATUS DestroyQueue(HWA_ADAPTER_HANDLE handle, rovix_sc_dev* dev, HWA_STATUS (*destroy)(HWA_ADAPTER_HANDLE),
                        const char* failure) {
    const HWA_STATUS status = destroy(handle);
    // After a successful restart the failed queue's record is already freed, so success here means
    // that the queue is gone, whichever way it went. When the restart is not possible, the
    // destroy's own status is returned.
    if (status == HWA_SUCCESS || RestartStoppedCqp(handle, dev)) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kFailureMask, "%s", failure);
    return status;
}

// Takes down what the engine holds, each object only when it is there: the release's steps. `sayNoHmc`:
// whether a missing HMC is reported (the release's caller may expect one; a failed bring-up may have none).
HWA_STATUS ReleaseHeld(HWA_ADAPTER_HANDLE handle, BOOLEAN sayNoHmc) {
    // Not checked for NULL: both callers have already made sure that the device record exists.
    rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    HWA_STATUS status = HWA_SUCCESS;
    // The order is the reverse of the bring-up. If the AEQ's destroy stops the CQP, the restart
    // also drops the CEQ and CCQ records; the next two tests then find NULL, and the take-down
    // goes on with the HMC.
    if (dev->aeq != NULL &&
        (status = DestroyQueue(handle, dev, _HwaQuilloDestroyPeAsynchronousEventQueue,
                               "Failed to deinitialize PE: Failed to destroy AEQ\n")) != HWA_SUCCESS) {
        return status;
    }
    if (dev->ceq[0] != NULL &&
        (status = DestroyQueue(handle, dev, _HwaQuilloDestroyPeControlCompletionEventQueue,
                               "Failed to deinitialize PE: Failed to destroy CCEQ\n")) != HWA_SUCCESS) {
        return status;
    }
    if (dev->ccq != NULL &&
        (status = DestroyQueue(handle, dev, _HwaQuilloDestroyPeControlCompletionQueuePair,
                               "Failed to deinitialize PE: Failed to destroy CCQ\n")) != HWA_SUCCESS) {
        return status;
    }
    // A failure here is logged but does not end the release. With sayNoHmc set, the call is made
    // even without an HMC, so that its refusal gets printed.
    if ((sayNoHmc || dev->hmc_info != NULL) && _HwaQuilloFreeHmcForProtocolEngine(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailureMask, "Failed to free HMC structure\n");
    }
    // Comes after the HMC, whose segments are cleared through the CQP. If the engine keeps the
    // CQP, the release stops here, and the window and the FPM buffers stay for a later try.
    if (dev->cqp != NULL && (status = _HwaQuilloDestroyPeControlQueuePair(handle)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailureMask, "Failed to deinitialize PE: Failed to destroy CQP\n");
        return status;
    }
    (void)_HwaQuilloFreeProtocolEngineSharedCodeDevice(handle);
    // What a device that left the bus held is freed above; the caller still learns it is gone.
    return _HwaDeviceAnswers(handle);
}

} // namespace

// Runs the steps of kSteps in order and stops at the first that fails, undoing the earlier ones.
// It refuses to start over anything an earlier bring-up left, so _HwaQuilloReleaseProtocolEngine
// must have succeeded before it can be called again.
HWA_STATUS _HwaQuilloInitializeProtocolEngine(HWA_ADAPTER_HANDLE handle, u16 vsi, u8 pfFlag) {
    Entering("_HwaQuilloInitializeProtocolEngine");
    const rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    if (handle == NULL || dev == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // What an earlier bring-up left on the device record, whole or partial, is the release's to take
    // down: a second bring-up over it would lose those objects (and a failing one would free the HMC
    // the engine works with).
    if (dev->fpm_query_buf != NULL || dev->cqp != NULL || dev->hmc_info != NULL || dev->ccq != NULL ||
        dev->ceq[0] != NULL || dev->aeq != NULL) {
        HwaMaskedDebugPrint(kFailureMask,
                            "Failed to initialize PE: Protocol Engine is already initialized\n");
        return HWA_INITIALIZATION_FAILED;
    }
    struct Step {
        const char* failure; // NULL: the step prints its own lines only
        HWA_STATUS (*run)(HWA_ADAPTER_HANDLE handle, u16 vsi, u8 pfFlag);
    };
    // The steps that set the VSI's bits (in kSteps).
    constexpr std::size_t kRdmaStep = 3, kLoopbackStep = 4;
    // The order is that of the dependencies: checks first, then the device record, the VSI's bits,
    // the CQP, the HMC and the queues. The two indexes above count from 0, so adding or moving a
    // step before the loopback step means changing them too.
    static const Step kSteps[] = {
        {NULL, [](HWA_ADAPTER_HANDLE, u16 v,
                  u8) { return v > HWA_QUILLO_PE_MAX_VSI ? HWA_PARAMETER_INVALID : HWA_SUCCESS; }},
        {"Failed to initialize PE: Protocol Engine is disabled\n",
         [](HWA_ADAPTER_HANDLE h, u16, u8 pf) {
             return _HwaQuilloIsProtocolEngineEnabled(h, pf) ? HWA_SUCCESS : HWA_INITIALIZATION_FAILED;
         }},
        // The shared code refusing the device (no doorbell area) reads as the engine being disabled.
        {"Failed to initialize PE: Protocol Engine is disabled\n",
         [](HWA_ADAPTER_HANDLE h, u16, u8 pf) {
             return _HwaQuilloInitializeProtocolEngineSharedCodeDevice(h, pf);
         }},
        {"Failed to initialize PE: Can't enable RDMA and UDA for corresponding VSI\n",
         [](HWA_ADAPTER_HANDLE h, u16 v, u8) { return _HwaQuilloEnableProtocolEngineForVsi(h, v, 1, 1); }},
        {"Failed to initialize PE: Can't enable VSI loopback\n",
         [](HWA_ADAPTER_HANDLE h, u16 v, u8) { return _HwaQuilloEnableVsiLoopback(h, v, 1); }},
        {"Failed to initialize PE: Failed to initialize CQP\n",
         [](HWA_ADAPTER_HANDLE h, u16, u8) { return _HwaQuilloInitializePeControlQueuePair(h); }},
        {"Failed to initialize PE: Failed to setup HMC for Protocol Engine\n",
         [](HWA_ADAPTER_HANDLE h, u16, u8) { return _HwaQuilloAllocateHmcForProtocolEngine(h); }},
        {"Failed to initialize PE: Failed to initialize CCQ/CQ0\n",
         [](HWA_ADAPTER_HANDLE h, u16, u8) { return _HwaQuilloInitializePeControlCompletionQueue(h); }},
        {"Failed to initialize PE: Failed to initialize CCEQ/CEQ0\n",
         [](HWA_ADAPTER_HANDLE h, u16, u8) {
             // One entry is the smallest count the queue accepts; the AEQ in the next step is made
             // with one as well.
             return _HwaQuilloInitializePeControlCompletionEventQueue(h, 1);
         }},
        {"Failed to initialize PE: Failed to initialize AEQ\n",
         [](HWA_ADAPTER_HANDLE h, u16, u8) { return _HwaQuilloInitializePeAsynchronousEventQueue(h, 1); }},
    };
    // The VSI's registers as they were, for a bring-up that fails after it set their bits.
    const u32 rdmaBefore =
        vsi <= HWA_QUILLO_PE_MAX_VSI ? _HwaReadMacReg(handle, HWA_QUILLO_VSI_RDMA_CONTROL + kVsiStride * vsi) : 0;
    const u32 loopbackBefore =
        vsi <= HWA_QUILLO_PE_MAX_VSI ? _HwaReadMacReg(handle, HWA_QUILLO_VSI_LOOPBACK_CONTROL + kVsiStride * vsi)
                                     : 0;
    for (const Step& step : kSteps) {
        const HWA_STATUS status = step.run(handle, vsi, pfFlag);
        if (status != HWA_SUCCESS) {
            if (step.failure != NULL) {
                HwaMaskedDebugPrint(kFailureMask, "%s", step.failure);
            }
            // A failed bring-up gives back what its earlier steps made, so that nothing is held that no
            // caller knows of and a retry starts from the same state: the queues and HMC in the device,
            // the VSI's bits, and the host's records and memory.
            (void)ReleaseHeld(handle, FALSE);
            // The failed step's index is also the number of steps completed. If the HMC fails,
            // `done` is 6 and both registers are restored; if the loopback step fails, it is 4 and
            // only the RDMA register is. A step that failed itself is not restored, as its
            // register was not completed by it.
            const std::size_t done = (std::size_t)(&step - kSteps);
            if (done > kRdmaStep) {
                _HwaWriteMacReg(handle, HWA_QUILLO_VSI_RDMA_CONTROL + kVsiStride * vsi, rdmaBefore);
            }
            if (done > kLoopbackStep) {
                _HwaWriteMacReg(handle, HWA_QUILLO_VSI_LOOPBACK_CONTROL + kVsiStride * vsi, loopbackBefore);
            }
            // The caller gets the failed step's status, whatever the take-down answered.
            return status;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Protocol Engine initialization completed successfully\n");
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloReleaseProtocolEngine(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloReleaseProtocolEngine");
    if (_HwaQuilloPeDevice(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // TRUE has a missing HMC reported, although the release goes on without it. Objects that are
    // absent are skipped, so a release after a release finds nothing left to destroy.
    return ReleaseHeld(handle, TRUE);
}
