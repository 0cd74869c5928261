// The simulated 100-gigabit shared code's OS layer.
#include "lorvex_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_i.h"
#include "hwaprim.h"
#include "lorvex_type.h"

namespace {

// DMA buffers start on a page.
constexpr u32 kDmaAlignment = 4096u;

void PrintShared(const char* format, va_list args) {
    char text[LORVEX_PRINT_BUFFER_BYTES];
    if (std::vsnprintf(text, sizeof(text), format, args) < 0) {
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s", text);
}

} // namespace

void* lorvex_memcpy(void* dst, const void* src, u32 length, u32 kind) {
    if (dst == NULL || src == NULL) {
        return NULL;
    }
    switch (kind) {
    case LORVEX_NONDMA_TO_NONDMA:
        return HwaMemoryCopy(dst, src, length);
    case LORVEX_NONDMA_TO_DMA:
        return HwaUtoKMemcpy(dst, src, length);
    case LORVEX_DMA_TO_DMA:
        return HwaKtoKMemcpy(dst, const_cast<void*>(src), length);
    case LORVEX_DMA_TO_NONDMA:
        return HwaKtoUMemcpy(dst, const_cast<void*>(src), length);
    default:
        return NULL;
    }
}

void* lorvex_memset(void* dst, int value, u32 length, u32 kind) {
    if (dst == NULL) {
        return NULL;
    }
    if (kind == LORVEX_NONDMA_MEM) {
        return std::memset(dst, value, length);
    }
    return kind == LORVEX_DMA_MEM ? HwaKMemset(dst, static_cast<u8>(value), length) : NULL;
}

void* lorvex_memdup(lorvex_hw* hw, const void* src, u32 length, u32 kind) {
    (void)hw;
    (void)kind;
    if (src == NULL || length == 0) {
        return NULL;
    }
    void* copy = HwaAllocateMemory(length, __FILE__, __LINE__);
    if (copy != NULL) {
        std::memcpy(copy, src, length);
    }
    return copy;
}

void* lorvex_alloc_dma_mem(lorvex_hw* hw, lorvex_dma_mem* mem, u64 size) {
    if (size == 0 || size > 0xFFFFFFFFull || hw == NULL || hw->back == NULL || mem == NULL) {
        return NULL;
    }
    u64 pa = 0;
    void* va =
        HwaAllocateDeviceDmaMemory(hw->back, static_cast<u32>(size), kDmaAlignment, &pa, __FILE__, __LINE__);
    if (va == NULL) {
        return NULL;
    }
    mem->va = va;
    mem->pa = pa;
    mem->size = size;
    return va;
}

void lorvex_free_dma_mem(lorvex_hw* hw, lorvex_dma_mem* mem) {
    if (mem == NULL || hw == NULL || hw->back == NULL || mem->va == NULL) {
        return;
    }
    HwaFreeDeviceDmaMemory(hw->back, mem->va, __FILE__, __LINE__);
    mem->va = NULL;
    mem->pa = 0;
    mem->size = 0;
}

void lorvex_init_lock(lorvex_lock* lock) {
    (void)lock;
}
void lorvex_acquire_lock(lorvex_lock* lock) {
    (void)lock;
}
void lorvex_release_lock(lorvex_lock* lock) {
    (void)lock;
}
void lorvex_destroy_lock(lorvex_lock* lock) {
    (void)lock;
}

lorvex_list_entry* lorvex_list_init_head(lorvex_list_entry* head) {
    head->next = head;
    head->prev = head;
    return head;
}

BOOLEAN lorvex_list_empty(const lorvex_list_entry* head) {
    return head->next == head ? TRUE : FALSE;
}

void lorvex_list_add_tail(lorvex_list_entry* node, lorvex_list_entry* head) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

void lorvex_list_del(lorvex_list_entry* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = NULL;
    node->prev = NULL;
}

void lorvex_hlist_add_head(lorvex_hlist_node* node, lorvex_hlist_head* head) {
    node->next = head->first;
    if (head->first != NULL) {
        head->first->pprev = &node->next;
    }
    head->first = node;
    node->pprev = &head->first;
}

void lorvex_hlist_del(lorvex_hlist_node* node) {
    if (node->pprev != NULL) {
        *node->pprev = node->next;
    }
    if (node->next != NULL) {
        node->next->pprev = node->pprev;
    }
    node->next = NULL;
    node->pprev = NULL;
}

void lorvex_debug(lorvex_hw* hw, u32 mask, const char* format, ...) {
    (void)hw;
    (void)mask;
    va_list args;
    va_start(args, format);
    PrintShared(format, args);
    va_end(args);
}

void lorvex_info(lorvex_hw* hw, const char* format, ...) {
    (void)hw;
    va_list args;
    va_start(args, format);
    PrintShared(format, args);
    va_end(args);
}

u32 lorvex_rd32(lorvex_hw* hw, u32 reg) {
    return _HwaReadMacReg(hw->back, reg);
}

void lorvex_wr32(lorvex_hw* hw, u32 reg, u32 value) {
    _HwaWriteMacReg(hw->back, reg, value);
}

void lorvex_msec_delay(u32 milliseconds) {
    HwaDelayMilliseconds(milliseconds);
}

u16 lorvex_get16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}

u32 lorvex_get32(const u8* p) {
    return static_cast<u32>(lorvex_get16(p)) | static_cast<u32>(lorvex_get16(p + 2)) << 16;
}

void lorvex_put16(u8* p, u16 value) {
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
}

void lorvex_put32(u8* p, u32 value) {
    lorvex_put16(p, static_cast<u16>(value));
    lorvex_put16(p + 2, static_cast<u16>(value >> 16));
}
