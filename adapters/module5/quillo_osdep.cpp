// The 40-gigabit shared code's OS layer (quillo_osdep.h).
#include "quillo_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "hwaprim.h"

namespace {

// The allocation tag the library's bookkeeping sees for every block of the shared code.
constexpr const char kFileTag[] = "adapters\\module5\\quillo_osdep";

} // namespace

// The library's device DMA allocator supplies the block, and the record is filled only once that
// has succeeded, so a refused or failed request leaves all three fields as they were.
quillo_status_code quillo_allocate_dma_for(void* adapter, quillo_dma_mem* mem, u64 size, u32 alignment) {
    // The library's DMA blocks are sized in 32 bits: a larger request is refused rather than cut.
    if (size == 0 || size > 0xFFFFFFFFull || adapter == NULL || mem == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The physical address lands in a local first, so mem->pa does not change when the allocation
    // fails.
    u64 physical = 0;
    void* va = HwaAllocateDeviceDmaMemory(adapter, (u32)size, alignment, &physical, kFileTag, __LINE__);
    if (va == NULL) {
        return QUILLO_STATUS_NO_MEMORY;
    }
    mem->va = va;
    mem->pa = physical;
    // The cast loses nothing, because sizes above 0xFFFFFFFF were refused at the top.
    mem->size = (u32)size;
    return QUILLO_STATUS_OK;
}

// Only the record pointer is checked, not the address in it. Clearing the record after the free
// keeps a stale address from being used or given back a second time.
quillo_status_code quillo_free_dma_for(void* adapter, quillo_dma_mem* mem) {
    if (adapter == NULL || mem == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    HwaFreeDeviceDmaMemory(adapter, mem->va, kFileTag, __LINE__);
    mem->va = NULL;
    mem->pa = 0;
    mem->size = 0;
    return QUILLO_STATUS_OK;
}

// The adapter must be present although HwaAllocateMemory is not given it, so a quillo_hw with an
// unset back pointer is refused here just as it is for DMA memory.
quillo_status_code quillo_allocate_virt_for(void* adapter, quillo_virt_mem* mem, u32 size) {
    if (size == 0 || adapter == NULL || mem == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    void* va = HwaAllocateMemory(size, kFileTag, __LINE__);
    if (va == NULL) {
        return QUILLO_STATUS_NO_MEMORY;
    }
    mem->va = va;
    mem->size = size;
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_free_virt_for(void* adapter, quillo_virt_mem* mem) {
    if (adapter == NULL || mem == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    HwaFreeMemory(mem->va, kFileTag, __LINE__);
    mem->va = NULL;
    mem->size = 0;
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_allocate_dma_mem(quillo_hw* hw, quillo_dma_mem* mem, quillo_memory_type type,
                                           u64 size, u32 alignment) {
    (void)type;
    // A NULL hw becomes a NULL adapter, which the called routine refuses as a bad parameter; the
    // other three wrappers rely on the same check.
    return quillo_allocate_dma_for(hw != NULL ? hw->back : NULL, mem, size, alignment);
}

quillo_status_code quillo_free_dma_mem(quillo_hw* hw, quillo_dma_mem* mem) {
    return quillo_free_dma_for(hw != NULL ? hw->back : NULL, mem);
}

quillo_status_code quillo_allocate_virt_mem(quillo_hw* hw, quillo_virt_mem* mem, u32 size) {
    return quillo_allocate_virt_for(hw != NULL ? hw->back : NULL, mem, size);
}

quillo_status_code quillo_free_virt_mem(quillo_hw* hw, quillo_virt_mem* mem) {
    return quillo_free_virt_for(hw != NULL ? hw->back : NULL, mem);
}

void* quillo_memcpy(void* destination, const void* source, u32 length, u32 direction) {
    if (destination == NULL || source == NULL) {
        return NULL;
    }
    switch (direction) {
    case QUILLO_COPY_HOST_TO_HOST:
        return HwaMemoryCopy(destination, source, length);
    case QUILLO_COPY_HOST_TO_DMA:
        return HwaUtoKMemcpy(destination, source, length);
    case QUILLO_COPY_DMA_TO_DMA:
        // The cast drops const only because this copy routine takes a non-const source pointer;
        // the same holds for the DMA-to-host case.
        return HwaKtoKMemcpy(destination, const_cast<void*>(source), length);
    case QUILLO_COPY_DMA_TO_HOST:
        return HwaKtoUMemcpy(destination, const_cast<void*>(source), length);
    default:
        return NULL;
    }
}

void quillo_memset(void* memory, u8 value, u32 length, u32 kind) {
    if (memory == NULL) {
        return;
    }
    if (kind == QUILLO_SET_HOST) {
        std::memset(memory, value, length);
    } else if (kind == QUILLO_SET_DMA) {
        (void)HwaKMemset(memory, value, length);
    }
}

// None of the four lock hooks reads or writes the lock word, so it carries no state and their
// order does not matter. Giving one of them a real effect means giving it to all four.
void quillo_init_lock(u32* lock) {
    (void)lock;
}

void quillo_acquire_lock(u32* lock) {
    (void)lock;
}

void quillo_release_lock(u32* lock) {
    (void)lock;
}

void quillo_destroy_lock(u32* lock) {
    (void)lock;
}

void quillo_debug_print(quillo_hw* hw, u32 category, const char* format, ...) {
    (void)hw;
    (void)category;
    // The admin queue dumps every descriptor through here: nothing is formatted that no one reads.
    if (((HwaGetDebugMask() | _HwaGetSdkDebugMask()) & HWA_DEBUG_SHARED_CODE) == 0) {
        return;
    }
    char message[HWA_DEBUG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // The finished text goes in as an argument, not as the format: a message that came out as
    // "100% done" would otherwise have its percent sign read as a new conversion.
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s", message);
}
