// The OS layer under both 100-gigabit families' shared code: DMA allocations and the records that hold
// them, copies and fills that know whether a side is DMA memory, the lock hooks' record, intrusive lists
// and the text print. Everything here reaches the platform through the device API and the adapter
// handle it is given; it knows neither family's hardware record.
#pragma once
#include <cstdarg>
#include <cstddef>

#include "hwadebug.h"
#include "hwatypes.h"

// The outcomes of the shared steps, 0 success and negative failures: both families' shared code answers
// with these numbers, under its own names.
enum lor_status_code : s32 {
    LOR_SUCCESS = 0,
    LOR_ERR_PARAM = -1,
    LOR_ERR_NOT_READY = -3,
    LOR_ERR_INVAL_SIZE = -6,
    LOR_ERR_RESET_FAILED = -9,
    LOR_ERR_NO_MEMORY = -11,
    LOR_ERR_CFG = -12,
    LOR_ERR_AQ_ERROR = -100,
    LOR_ERR_AQ_TIMEOUT = -101,
    LOR_ERR_AQ_FULL = -102,
    LOR_ERR_AQ_NO_WORK = -103,
    LOR_ERR_AQ_EMPTY = -104,
};
// The firmware's return code (the low byte of a descriptor's retval) for an operation it does not permit:
// a read-only shadow-RAM word, for one.
#define LOR_AQ_RC_EPERM 1u

// Masks the shared code names for its prints (every print goes out under HWA_DEBUG_SHARED_CODE whatever
// the mask): entry lines, bring-up and resets, control-queue messages, descriptor dumps.
#define LOR_DBG_TRACE 0x1u
#define LOR_DBG_INIT 0x2u
#define LOR_DBG_AQ_MSG 0x1000000u
#define LOR_DBG_AQ_DESC_BUF 0x8000000u

// One DMA allocation; all three fields are 0 when nothing is allocated.
struct lor_dma_mem {
    void* va;
    u64 pa;
    u64 size;
};

// Copy kinds: which sides are DMA memory. Fill kinds.
#define LOR_NONDMA_TO_NONDMA 0u
#define LOR_NONDMA_TO_DMA 1u
#define LOR_DMA_TO_DMA 2u
#define LOR_DMA_TO_NONDMA 3u
#define LOR_NONDMA_MEM 0u
#define LOR_DMA_MEM 1u

// The alignment of every DMA allocation: DMA buffers start on a page.
#define LOR_DMA_ALIGNMENT 4096u

// The shared code runs on the calling thread only: the lock hooks mark where it would serialise, and do
// nothing.
struct lor_lock {
    u32 unused;
};
void lor_init_lock(lor_lock* lock);
void lor_acquire_lock(lor_lock* lock);
void lor_release_lock(lor_lock* lock);
void lor_destroy_lock(lor_lock* lock);

// Intrusive doubly linked list; a head is a node of its own and an empty list's head points to itself.
struct lor_list_entry {
    lor_list_entry* next;
    lor_list_entry* prev;
};

// The second, singly linked list kind: a node knows the pointer that points to it.
struct lor_hlist_node {
    lor_hlist_node* next;
    lor_hlist_node** pprev;
};
struct lor_hlist_head {
    lor_hlist_node* first;
};

// NULL when either side is NULL or the kind is unknown; else what the device API's copy answers.
void* lor_memcpy(void* dst, const void* src, u32 length, u32 kind);
// NULL when `dst` is NULL or the kind is unknown.
void* lor_memset(void* dst, int value, u32 length, u32 kind);

// Page-aligned DMA memory of the adapter `back`, recorded in `mem`; NULL (and `mem` untouched) for a
// size of 0 or above 32 bits, a missing adapter or record, or a failed allocation.
void* lor_alloc_dma_mem(HWA_ADAPTER_HANDLE back, lor_dma_mem* mem, u64 size);
// Gives the allocation back and zeroes the record; nothing happens without an adapter or a record.
void lor_free_dma_mem(HWA_ADAPTER_HANDLE back, lor_dma_mem* mem);

lor_list_entry* lor_list_init_head(lor_list_entry* head);
BOOLEAN lor_list_empty(const lor_list_entry* head);
void lor_list_add_tail(lor_list_entry* node, lor_list_entry* head);
// Unlinks `node` and clears its links.
void lor_list_del(lor_list_entry* node);
void lor_hlist_add_head(lor_hlist_node* node, lor_hlist_head* head);

// Room of one formatted shared-code message (longer text is cut).
#define LOR_PRINT_BUFFER_BYTES 500u

// Whether text printed under HWA_DEBUG_SHARED_CODE goes anywhere (the library's or the SDK's mask holds it).
BOOLEAN lor_print_selected(void);

// Formats into LOR_PRINT_BUFFER_BYTES and prints the text under HWA_DEBUG_SHARED_CODE; a format that
// fails prints nothing. Nothing is formatted while the mask leaves the text unread.
void lor_vprint(const char* format, va_list args) HWA_PRINTF_LIKE(1, 0);
void lor_print(const char* format, ...) HWA_PRINTF_LIKE(1, 2);
