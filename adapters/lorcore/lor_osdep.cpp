// The OS layer under both 100-gigabit families' shared code.
#include "lor_osdep.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "hwaprim.h"

// The kind alone picks the routine; nothing is worked out from the addresses. A caller that names
// the wrong side gets the wrong copy routine, not an error.
void* lor_memcpy(void* dst, const void* src, u32 length, u32 kind) {
    if (dst == NULL || src == NULL) {
        return NULL;
    }
    switch (kind) {
    case LOR_NONDMA_TO_NONDMA:
        return HwaMemoryCopy(dst, src, length);
    case LOR_NONDMA_TO_DMA:
        return HwaUtoKMemcpy(dst, src, length);
    case LOR_DMA_TO_DMA:
        return HwaKtoKMemcpy(dst, const_cast<void*>(src), length);
    case LOR_DMA_TO_NONDMA:
        return HwaKtoUMemcpy(dst, const_cast<void*>(src), length);
    default:
        return NULL;
    }
}

void* lor_memset(void* dst, int value, u32 length, u32 kind) {
    if (dst == NULL) {
        return NULL;
    }
    switch (kind) {
    case LOR_NONDMA_MEM:
        return std::memset(dst, value, length);
    case LOR_DMA_MEM:
        return HwaKMemset(dst, static_cast<u8>(value), length);
    default:
        return NULL;
    }
}

void* lor_alloc_dma_mem(HWA_ADAPTER_HANDLE back, lor_dma_mem* mem, u64 size) {
    // The upper bound guards the cast to u32 below: without it a size of 0x100000000 would be cut
    // to 0 and one of 0x100001000 to 0x1000, while the record kept the full size.
    if (size == 0 || size > 0xFFFFFFFFull || back == NULL || mem == NULL) {
        return NULL;
    }
    u64 pa = 0;
    void* va =
        HwaAllocateDeviceDmaMemory(back, static_cast<u32>(size), LOR_DMA_ALIGNMENT, &pa, __FILE__, __LINE__);
    if (va == NULL) {
        return NULL;
    }
    // The record is overwritten without a look at what it held, so one that still holds an
    // allocation must go through lor_free_dma_mem first.
    mem->va = va;
    mem->pa = pa;
    mem->size = size;
    return va;
}

void lor_free_dma_mem(HWA_ADAPTER_HANDLE back, lor_dma_mem* mem) {
    if (mem == NULL || back == NULL) {
        return;
    }
    // The device API ignores a NULL address, so an empty record only has its fields zeroed again.
    HwaFreeDeviceDmaMemory(back, mem->va, __FILE__, __LINE__);
    mem->va = NULL;
    mem->pa = 0;
    mem->size = 0;
}

void lor_init_lock(lor_lock* lock) {
    (void)lock;
}

void lor_acquire_lock(lor_lock* lock) {
    (void)lock;
}

void lor_release_lock(lor_lock* lock) {
    (void)lock;
}

void lor_destroy_lock(lor_lock* lock) {
    (void)lock;
}

lor_list_entry* lor_list_init_head(lor_list_entry* head) {
    head->next = head;
    head->prev = head;
    return head;
}

BOOLEAN lor_list_empty(const lor_list_entry* head) {
    return head->next == head ? TRUE : FALSE;
}

// The old tail is read through head->prev, so head->prev is changed last. In an empty list the old
// tail is the head itself, and the third line then sets head->next.
void lor_list_add_tail(lor_list_entry* node, lor_list_entry* head) {
    node->next = head;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
}

// The node must be on a list: its links are followed unchecked, and a second removal would go
// through the NULLs stored here.
void lor_list_del(lor_list_entry* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = NULL;
    node->prev = NULL;
}

void lor_hlist_add_head(lor_hlist_node* node, lor_hlist_head* head) {
    node->next = head->first;
    // The old first node is now pointed to by this node's next field, so its pprev has to move
    // there from the head.
    if (head->first != NULL) {
        head->first->pprev = &node->next;
    }
    head->first = node;
    node->pprev = &head->first;
}

BOOLEAN lor_print_selected(void) {
    return ((HwaGetDebugMask() | _HwaGetSdkDebugMask()) & HWA_DEBUG_SHARED_CODE) != 0;
}

void lor_vprint(const char* format, va_list args) {
    // The control queues print every command they send through here: nothing is formatted that no one
    // reads.
    if (!lor_print_selected()) {
        return;
    }
    char text[LOR_PRINT_BUFFER_BYTES];
    if (std::vsnprintf(text, sizeof(text), format, args) < 0) {
        return;
    }
    // The text goes in as an argument, so a percent sign in it is not taken for a format.
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s", text);
}

void lor_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
    va_end(args);
}
