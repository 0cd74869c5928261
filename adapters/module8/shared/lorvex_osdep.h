// The simulated 100-gigabit shared code's OS layer: the status codes it answers with, copies and fills
// that know whether a side is DMA memory, DMA allocations, lock hooks, intrusive lists and the prints.
// The shared code reaches the platform only through here and through the register access of its adapter.
#pragma once
#include <cstddef>

#include "hwadebug.h"
#include "hwatypes.h"
#include "lorcore/lor_osdep.h"

struct lorvex_hw;

// Outcomes of the shared code: 0 success, negative failure.
typedef s32 lorvex_status;
enum lorvex_status_code : s32 {
    LORVEX_SUCCESS = LOR_SUCCESS,
    LORVEX_ERR_PARAM = LOR_ERR_PARAM,
    LORVEX_ERR_NOT_READY = LOR_ERR_NOT_READY,
    LORVEX_ERR_INVAL_SIZE = LOR_ERR_INVAL_SIZE,
    LORVEX_ERR_DEVICE_NOT_SUPPORTED = -8,
    LORVEX_ERR_RESET_FAILED = LOR_ERR_RESET_FAILED,
    LORVEX_ERR_FW_API_VER = -10,
    LORVEX_ERR_NO_MEMORY = LOR_ERR_NO_MEMORY,
    LORVEX_ERR_CFG = LOR_ERR_CFG,
    LORVEX_ERR_OUT_OF_RANGE = -13,
    LORVEX_ERR_NVM_CHECKSUM = -51,
    LORVEX_ERR_NVM_BLANK_MODE = -53,
    LORVEX_ERR_AQ_ERROR = LOR_ERR_AQ_ERROR,
    LORVEX_ERR_AQ_TIMEOUT = LOR_ERR_AQ_TIMEOUT,
    LORVEX_ERR_AQ_FULL = LOR_ERR_AQ_FULL,
    LORVEX_ERR_AQ_NO_WORK = LOR_ERR_AQ_NO_WORK,
    LORVEX_ERR_AQ_EMPTY = LOR_ERR_AQ_EMPTY,
};

// Firmware return codes the shared code and the glue tell apart (the low byte of a descriptor's retval).
#define LORVEX_AQ_RC_EPERM LOR_AQ_RC_EPERM // a read-only word
#define LORVEX_AQ_RC_EBUSY 12u             // the resource is held: the answer carries the time it stays held
#define LORVEX_AQ_RC_EEXIST 13u            // the resource's work is done already

// One DMA allocation; all three fields are 0 when nothing is allocated.
typedef lor_dma_mem lorvex_dma_mem;

// Copy kinds: which sides are DMA memory. Fill kinds.
#define LORVEX_NONDMA_TO_NONDMA LOR_NONDMA_TO_NONDMA
#define LORVEX_NONDMA_TO_DMA LOR_NONDMA_TO_DMA
#define LORVEX_DMA_TO_DMA LOR_DMA_TO_DMA
#define LORVEX_DMA_TO_NONDMA LOR_DMA_TO_NONDMA
#define LORVEX_NONDMA_MEM LOR_NONDMA_MEM
#define LORVEX_DMA_MEM LOR_DMA_MEM

// Masks the shared code's callers pass to lorvex_debug; every print goes out under HWA_DEBUG_SHARED_CODE
// whatever the caller names.
#define LORVEX_DBG_TRACE LOR_DBG_TRACE
#define LORVEX_DBG_INIT LOR_DBG_INIT
#define LORVEX_DBG_NVM 0x80u
#define LORVEX_DBG_RES 0x20000u
#define LORVEX_DBG_AQ_MSG LOR_DBG_AQ_MSG
#define LORVEX_DBG_AQ_DESC_BUF LOR_DBG_AQ_DESC_BUF
// Room of one formatted shared-code message (longer text is cut).
#define LORVEX_PRINT_BUFFER_BYTES LOR_PRINT_BUFFER_BYTES

// dst, or NULL when either pointer is NULL or the kind is not one of the four (nothing copied then).
void* lorvex_memcpy(void* dst, const void* src, u32 length, u32 kind);
// dst, or NULL when dst is NULL or the kind is not one of the two (nothing filled then).
void* lorvex_memset(void* dst, int value, u32 length, u32 kind);
// A heap copy (HwaAllocateMemory) whatever the kind; NULL when allocation fails.
void* lorvex_memdup(lorvex_hw* hw, const void* src, u32 length, u32 kind);
void* lorvex_alloc_dma_mem(lorvex_hw* hw, lorvex_dma_mem* mem, u64 size);
void lorvex_free_dma_mem(lorvex_hw* hw, lorvex_dma_mem* mem);

// The shared code runs on the calling thread only: the lock hooks mark where it would serialise.
typedef lor_lock lorvex_lock;
void lorvex_init_lock(lorvex_lock* lock);
void lorvex_acquire_lock(lorvex_lock* lock);
void lorvex_release_lock(lorvex_lock* lock);
void lorvex_destroy_lock(lorvex_lock* lock);

// Intrusive doubly linked list (a head is a node of its own; an empty list's head points to itself), and
// the second, singly linked kind whose node knows the pointer that points to it.
typedef lor_list_entry lorvex_list_entry;
typedef lor_hlist_node lorvex_hlist_node;
typedef lor_hlist_head lorvex_hlist_head;
lorvex_list_entry* lorvex_list_init_head(lorvex_list_entry* head);
BOOLEAN lorvex_list_empty(const lorvex_list_entry* head);
void lorvex_list_add_tail(lorvex_list_entry* node, lorvex_list_entry* head);
void lorvex_list_del(lorvex_list_entry* node);
void lorvex_hlist_add_head(lorvex_hlist_node* node, lorvex_hlist_head* head);
void lorvex_hlist_del(lorvex_hlist_node* node);

// Formatted into LORVEX_PRINT_BUFFER_BYTES and printed as text under HWA_DEBUG_SHARED_CODE; the mask is
// not looked at.
void lorvex_debug(lorvex_hw* hw, u32 mask, const char* format, ...) HWA_PRINTF_LIKE(3, 4);
void lorvex_info(lorvex_hw* hw, const char* format, ...) HWA_PRINTF_LIKE(2, 3);

// Register access through the adapter (0 when the read fails), and delays on the platform's clock.
u32 lorvex_rd32(lorvex_hw* hw, u32 reg);
void lorvex_wr32(lorvex_hw* hw, u32 reg, u32 value);
void lorvex_msec_delay(u32 milliseconds);

// Little-endian fields of firmware buffers and descriptor parameters.
u16 lorvex_get16(const u8* p);
u32 lorvex_get32(const u8* p);
void lorvex_put16(u8* p, u16 value);
void lorvex_put32(u8* p, u32 value);

// Each shared-code function prints its name on entry.
#define LORVEX_ENTER(hw) lorvex_debug((hw), LORVEX_DBG_TRACE, "%s\n", __func__)
