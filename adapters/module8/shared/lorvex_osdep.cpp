// The simulated 100-gigabit shared code's OS layer.
#include "lorvex_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_i.h"
#include "hwaprim.h"
#include "lorvex_type.h"

void* lorvex_memcpy(void* dst, const void* src, u32 length, u32 kind) {
    return lor_memcpy(dst, src, length, kind);
}

void* lorvex_memset(void* dst, int value, u32 length, u32 kind) {
    return lor_memset(dst, value, length, kind);
}

// NULL also answers an empty request, so a caller passing length 0 cannot tell it from a failed
// allocation. The copy belongs to the caller, and ordinary heap memory is returned even for a DMA
// kind.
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

// A NULL hw is accepted and passed on as a NULL adapter.
void* lorvex_alloc_dma_mem(lorvex_hw* hw, lorvex_dma_mem* mem, u64 size) {
    return lor_alloc_dma_mem(hw == NULL ? NULL : hw->back, mem, size);
}

void lorvex_free_dma_mem(lorvex_hw* hw, lorvex_dma_mem* mem) {
    lor_free_dma_mem(hw == NULL ? NULL : hw->back, mem);
}

void lorvex_init_lock(lorvex_lock* lock) {
    lor_init_lock(lock);
}
void lorvex_acquire_lock(lorvex_lock* lock) {
    lor_acquire_lock(lock);
}
void lorvex_release_lock(lorvex_lock* lock) {
    lor_release_lock(lock);
}
void lorvex_destroy_lock(lorvex_lock* lock) {
    lor_destroy_lock(lock);
}

lorvex_list_entry* lorvex_list_init_head(lorvex_list_entry* head) {
    return lor_list_init_head(head);
}

BOOLEAN lorvex_list_empty(const lorvex_list_entry* head) {
    return lor_list_empty(head);
}

void lorvex_list_add_tail(lorvex_list_entry* node, lorvex_list_entry* head) {
    lor_list_add_tail(node, head);
}

void lorvex_list_del(lorvex_list_entry* node) {
    lor_list_del(node);
}

void lorvex_hlist_add_head(lorvex_hlist_node* node, lorvex_hlist_head* head) {
    lor_hlist_add_head(node, head);
}

// pprev holds the address of whatever pointer leads to this node, the head's or the previous
// node's next, so unlinking needs neither the head nor a walk. In A, B, C, removing B makes A's
// next point to C and C's pprev point to A's next.
void lorvex_hlist_del(lorvex_hlist_node* node) {
    if (node->pprev != NULL) {
        *node->pprev = node->next;
    }
    if (node->next != NULL) {
        node->next->pprev = node->pprev;
    }
    // Clearing both links turns a second removal of the same node into a no-op.
    node->next = NULL;
    node->pprev = NULL;
}

void lorvex_debug(lorvex_hw* hw, u32 mask, const char* format, ...) {
    (void)hw;
    (void)mask;
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
    va_end(args);
}

void lorvex_info(lorvex_hw* hw, const char* format, ...) {
    (void)hw;
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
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

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 34 12
// reads as 0x1234.
u16 lorvex_get16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}

u32 lorvex_get32(const u8* p) {
    // The upper half is widened to unsigned before the shift, so a set top bit never lands in a
    // signed int. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<u32>(lorvex_get16(p)) | static_cast<u32>(lorvex_get16(p + 2)) << 16;
}

void lorvex_put16(u8* p, u16 value) {
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
}

// The inverse of lorvex_get32, low half first; it writes exactly four bytes at p.
void lorvex_put32(u8* p, u32 value) {
    lorvex_put16(p, static_cast<u16>(value));
    lorvex_put16(p + 2, static_cast<u16>(value >> 16));
}
