// The 100-gigabit shared code's OS layer: intrusive lists, copies and fills that know whether a side is
// DMA memory, DMA allocations, lock hooks and the shared code's prints. The shared code reaches the
// platform only through here and through the register access of the adapter it belongs to.
#pragma once
#include <cstddef>

#include "hwadebug.h"
#include "hwatypes.h"
#include "lorcore/lor_osdep.h"

struct lorvo_hw;

// One DMA allocation; all three fields are 0 when nothing is allocated.
typedef lor_dma_mem lorvo_dma_mem;

// Intrusive doubly linked list; a head is a node of its own and an empty list's head points to itself.
typedef lor_list_entry lorvo_list_entry;

// The record that embeds `node` as `member`.
#define LORVO_LIST_ENTRY(node, type, member)                                                                 \
    reinterpret_cast<type*>(reinterpret_cast<char*>(node) - offsetof(type, member))

// The second, singly linked list kind: a node knows the pointer that points to it.
typedef lor_hlist_node lorvo_hlist_node;
typedef lor_hlist_head lorvo_hlist_head;

// Copy kinds: which sides are DMA memory.
#define LORVO_NONDMA_TO_NONDMA LOR_NONDMA_TO_NONDMA
#define LORVO_NONDMA_TO_DMA LOR_NONDMA_TO_DMA
#define LORVO_DMA_TO_DMA LOR_DMA_TO_DMA
#define LORVO_DMA_TO_NONDMA LOR_DMA_TO_NONDMA
// Fill kinds.
#define LORVO_NONDMA_MEM LOR_NONDMA_MEM
#define LORVO_DMA_MEM LOR_DMA_MEM

// The alignment of every DMA allocation.
#define LORVO_DMA_ALIGNMENT LOR_DMA_ALIGNMENT

// Masks the shared code's callers pass to lorvo_debug; every print goes out under HWA_DEBUG_SHARED_CODE
// whatever the caller names.
#define LORVO_DBG_TRACE LOR_DBG_TRACE
#define LORVO_DBG_INIT LOR_DBG_INIT
#define LORVO_DBG_SCHED 0x4000u
#define LORVO_DBG_RES 0x20000u
#define LORVO_DBG_AQ_MSG LOR_DBG_AQ_MSG
#define LORVO_DBG_AQ_DESC_BUF LOR_DBG_AQ_DESC_BUF

// Room of one formatted shared-code message and of one hex-dump line.
#define LORVO_PRINT_BUFFER_BYTES LOR_PRINT_BUFFER_BYTES
#define LORVO_HEX_LINE_BYTES 128u

lorvo_list_entry* lorvo_list_init_head(lorvo_list_entry* head);
BOOLEAN lorvo_list_empty(const lorvo_list_entry* head);
void lorvo_list_add_tail(lorvo_list_entry* node, lorvo_list_entry* head);
void lorvo_list_del(lorvo_list_entry* node);
void lorvo_list_replace_init(lorvo_list_entry* from, lorvo_list_entry* to);

void lorvo_hlist_add_head(lorvo_hlist_node* node, lorvo_hlist_head* head);
void lorvo_hlist_add_behind(lorvo_hlist_node* node, lorvo_hlist_node* prev);
void lorvo_hlist_del(lorvo_hlist_node* node);

// Stores a 64-bit zero through `p` and returns it.
u64* lorvo_zero_u64(u64* p);
BOOLEAN lorvo_is_null(const void* p);

// dst, or NULL when either pointer is NULL or the kind is not one of the four (nothing copied then).
void* lorvo_memcpy(void* dst, const void* src, u32 length, u32 kind);
// dst, or NULL when dst is NULL or the kind is not one of the two (nothing filled then).
void* lorvo_memset(void* dst, int value, u32 length, u32 kind);
// A copy in ordinary memory (kinds 0 and 3, freed with HwaFreeMemory) or in DMA memory of the adapter
// (kinds 1 and 2, freed with HwaFreeDeviceDmaMemory); NULL when allocation or copy fails.
void* lorvo_memdup(lorvo_hw* hw, const void* src, u32 length, u32 kind);
// Zero-filled ordinary memory (NULL when there is none) and its release (NULL is ignored).
void* lorvo_zalloc(u64 size);
void lorvo_free(void* p);
void* lorvo_alloc_dma_mem(lorvo_hw* hw, lorvo_dma_mem* mem, u64 size);
void lorvo_free_dma_mem(lorvo_hw* hw, lorvo_dma_mem* mem);

// The shared code is single-threaded per adapter: the lock hooks mark where it would serialise.
typedef lor_lock lorvo_lock;
void lorvo_init_lock(lorvo_lock* lock);
void lorvo_acquire_lock(lorvo_lock* lock);
void lorvo_release_lock(lorvo_lock* lock);
void lorvo_destroy_lock(lorvo_lock* lock);

void lorvo_info(lorvo_hw* hw, const char* format, ...) HWA_PRINTF_LIKE(2, 3);
void lorvo_warn(lorvo_hw* hw, const char* format, ...) HWA_PRINTF_LIKE(2, 3);
void lorvo_debug(lorvo_hw* hw, u32 mask, const char* format, ...) HWA_PRINTF_LIKE(3, 4);
// Lines of "0x%04X : " and "0x%02X " per byte, `perLine` bytes each; `mask` and `groupSize` do not
// change the output.
void lorvo_hex_dump(lorvo_hw* hw, u32 mask, u32 perLine, u32 groupSize, const void* bytes, u32 length);
// Characters written, or -1 when formatting fails.
int lorvo_snprintf(char* buffer, size_t size, const char* format, ...) HWA_PRINTF_LIKE(3, 4);

// Register access through the adapter's operation table, with the device layer's trace (0 when the
// read fails).
u32 lorvo_rd32(lorvo_hw* hw, u32 reg);
void lorvo_wr32(lorvo_hw* hw, u32 reg, u32 value);
void lorvo_msec_delay(u32 milliseconds);

u32 lorvo_hweight8(u32 value);
BOOLEAN lorvo_test_bit(u32 value, u32 bit);
s32 lorvo_hook_success(void);
s32 lorvo_hook_success_set(u32* out);

// Each shared-code function prints its name on entry.
#define LORVO_ENTER(hw) lorvo_debug((hw), LORVO_DBG_TRACE, "Entering %s\n", __func__)
