// The 100-gigabit shared code's OS layer.
#include "lorvo_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_i.h"
#include "hwaprim.h"
#include "lorvo_type.h"

// Forwards list, copy, DMA, lock and print calls to the lor_ layer, and memory, delay and register
// calls to the Hwa functions. What it works out itself is list splicing, hlist unlinking,
// duplicating a buffer into either kind of memory, hex-dump formatting and small bit tests. Lists
// are intrusive, so the callers own the records and these functions rewrite links. Register access
// goes through hw->back, which must be set before the first read or write.
lorvo_list_entry* lorvo_list_init_head(lorvo_list_entry* head) {
    return lor_list_init_head(head);
}

BOOLEAN lorvo_list_empty(const lorvo_list_entry* head) {
    return lor_list_empty(head);
}

void lorvo_list_add_tail(lorvo_list_entry* node, lorvo_list_entry* head) {
    lor_list_add_tail(node, head);
}

void lorvo_list_del(lorvo_list_entry* node) {
    lor_list_del(node);
}

// Moves the whole chain from one head to another by rewriting the links at its two ends, then
// leaves `from` empty. What `to` linked before is overwritten, so it must not hold records that
// are still needed.
void lorvo_list_replace_init(lorvo_list_entry* from, lorvo_list_entry* to) {
    to->next = from->next;
    to->next->prev = to;
    // Read after the step above: an empty `from` leaves `to` pointing to itself.
    to->prev = from->prev;
    to->prev->next = to;
    lorvo_list_init_head(from);
}

void lorvo_hlist_add_head(lorvo_hlist_node* node, lorvo_hlist_head* head) {
    lor_hlist_add_head(node, head);
}

void lorvo_hlist_add_behind(lorvo_hlist_node* node, lorvo_hlist_node* prev) {
    node->next = prev->next;
    node->pprev = &prev->next;
    // The node that now follows must learn that node->next points to it, or deleting it later
    // would unlink through the wrong pointer.
    if (prev->next != NULL) {
        prev->next->pprev = &node->next;
    }
    prev->next = node;
}

// Unlinks without knowing the head: pprev points either to the head's first pointer or to the
// previous node's next. The node's own links stay as they were, so it must be on a list when this
// is called.
void lorvo_hlist_del(lorvo_hlist_node* node) {
    *node->pprev = node->next;
    if (node->next != NULL) {
        node->next->pprev = node->pprev;
    }
}

u64* lorvo_zero_u64(u64* p) {
    *p = 0;
    return p;
}

BOOLEAN lorvo_is_null(const void* p) {
    return p == NULL ? TRUE : FALSE;
}

void* lorvo_memcpy(void* dst, const void* src, u32 length, u32 kind) {
    return lor_memcpy(dst, src, length, kind);
}

void* lorvo_memset(void* dst, int value, u32 length, u32 kind) {
    return lor_memset(dst, value, length, kind);
}

void* lorvo_zalloc(u64 size) {
    return HwaAllocateMemory(static_cast<size_t>(size), __FILE__, __LINE__);
}

void lorvo_free(void* p) {
    if (p != NULL) {
        HwaFreeMemory(p, __FILE__, __LINE__);
    }
}

void* lorvo_memdup(lorvo_hw* hw, const void* src, u32 length, u32 kind) {
    void* copy = NULL;
    // Decided by the destination side of the copy: it picks the allocator here and the matching
    // free function if the copy fails.
    const bool dma = kind == LORVO_NONDMA_TO_DMA || kind == LORVO_DMA_TO_DMA;
    if (dma) {
        if (hw == NULL || hw->back == NULL) {
            return NULL;
        }
        copy = HwaAllocateDeviceDmaMemory(hw->back, length, LORVO_DMA_ALIGNMENT, NULL, __FILE__, __LINE__);
    } else if (kind == LORVO_NONDMA_TO_NONDMA || kind == LORVO_DMA_TO_NONDMA) {
        copy = HwaAllocateMemory(length, __FILE__, __LINE__);
    }
    // A kind that is none of the four also ends here, since neither branch allocated anything.
    if (copy == NULL) {
        return NULL;
    }
    if (lorvo_memcpy(copy, src, length, kind) == NULL) {
        // The copy is of no use half done: give it back rather than hand out stale memory.
        if (dma) {
            HwaFreeDeviceDmaMemory(hw->back, copy, __FILE__, __LINE__);
        } else {
            HwaFreeMemory(copy, __FILE__, __LINE__);
        }
        return NULL;
    }
    return copy;
}

void* lorvo_alloc_dma_mem(lorvo_hw* hw, lorvo_dma_mem* mem, u64 size) {
    return lor_alloc_dma_mem(hw == NULL ? NULL : hw->back, mem, size);
}

void lorvo_free_dma_mem(lorvo_hw* hw, lorvo_dma_mem* mem) {
    lor_free_dma_mem(hw == NULL ? NULL : hw->back, mem);
}

void lorvo_init_lock(lorvo_lock* lock) {
    lor_init_lock(lock);
}
void lorvo_acquire_lock(lorvo_lock* lock) {
    lor_acquire_lock(lock);
}
void lorvo_release_lock(lorvo_lock* lock) {
    lor_release_lock(lock);
}
void lorvo_destroy_lock(lorvo_lock* lock) {
    lor_destroy_lock(lock);
}

void lorvo_info(lorvo_hw* hw, const char* format, ...) {
    (void)hw;
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
    va_end(args);
}

void lorvo_warn(lorvo_hw* hw, const char* format, ...) {
    (void)hw;
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
    va_end(args);
}

void lorvo_debug(lorvo_hw* hw, u32 mask, const char* format, ...) {
    (void)hw;
    (void)mask;
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
    va_end(args);
}

void lorvo_hex_dump(lorvo_hw* hw, u32 mask, u32 perLine, u32 groupSize, const void* bytes, u32 length) {
    (void)mask;
    (void)groupSize;
    // Every admin command's descriptor is dumped through here: no line is built that no one reads.
    if (hw == NULL || bytes == NULL || length == 0 || perLine == 0 || !lor_print_selected()) {
        return;
    }
    const auto* data = static_cast<const u8*>(bytes);
    for (u32 start = 0; start < length; start += perLine) {
        char line[LORVO_HEX_LINE_BYTES];
        size_t used = 0;
        auto append = [&](const char* format, u32 value) {
            // snprintf returns the length it wanted, so `used` can pass the end of the line;
            // without this test the remaining size would wrap to a huge value.
            if (used < sizeof(line)) {
                const int n = std::snprintf(line + used, sizeof(line) - used, format, value);
                if (n > 0) {
                    used += static_cast<size_t>(n);
                }
            }
        };
        append("0x%04X : ", start);
        // The last line may be short: 20 bytes at 16 per line give bytes 0 to 15, then 16 to 19.
        const u32 end = length - start < perLine ? length : start + perLine;
        for (u32 i = start; i < end; i++) {
            append("0x%02X ", data[i]);
        }
        // The line ends with a newline; a line cut by the buffer keeps what fitted.
        used = used > sizeof(line) - 2 ? sizeof(line) - 2 : used;
        line[used] = '\n';
        line[used + 1] = '\0';
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s", line);
    }
}

int lorvo_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // vsnprintf counts the characters it wanted, so a result of `size` or more means the text was
    // cut to fit.
    return written < 0 ? -1 : written;
}

u32 lorvo_rd32(lorvo_hw* hw, u32 reg) {
    return _HwaReadMacReg(hw->back, reg);
}

void lorvo_wr32(lorvo_hw* hw, u32 reg, u32 value) {
    _HwaWriteMacReg(hw->back, reg, value);
}

void lorvo_msec_delay(u32 milliseconds) {
    HwaDelayMilliseconds(milliseconds);
}

// Counts the low eight bits alone: 0x1FF gives 8, not 9.
u32 lorvo_hweight8(u32 value) {
    u32 count = 0;
    for (u32 bit = 0; bit < 8; bit++) {
        count += (value >> bit) & 1u;
    }
    return count;
}

BOOLEAN lorvo_test_bit(u32 value, u32 bit) {
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    return bit < 32 && ((value >> bit) & 1u) != 0 ? TRUE : FALSE;
}

s32 lorvo_hook_success(void) {
    return LORVO_SUCCESS;
}

s32 lorvo_hook_success_set(u32* out) {
    if (out != NULL) {
        *out = 1;
    }
    return LORVO_SUCCESS;
}
