// The 40-gigabit shared code's OS layer: every allocation, every copy into or out of DMA memory, the lock
// hooks and the debug print go through here to the library's platform and device layers. Registers are
// reached through the adapter's register slots (`_HwaReadMacReg` / `_HwaWriteMacReg` on `hw->back`).
//
// DMA memory is device memory as far as this code is concerned: its virtual address is only ever handed to
// the DMA directions of quillo_memcpy / quillo_memset, never dereferenced.
#pragma once
#include "hwadebug.h"
#include "shared/quillo_type.h"

// ---- memory -----------------------------------------------------------------------------------------------
// -5 for size 0, a missing record or an unset back pointer (the record untouched); -18 when the library has
// no memory (the size field untouched); else the record filled and 0.
quillo_status_code quillo_allocate_dma_mem(quillo_hw* hw, quillo_dma_mem* mem, quillo_memory_type type,
                                           u64 size, u32 alignment);
// -5 for a missing record or back pointer; else the block given back and the record cleared.
quillo_status_code quillo_free_dma_mem(quillo_hw* hw, quillo_dma_mem* mem);
quillo_status_code quillo_allocate_virt_mem(quillo_hw* hw, quillo_virt_mem* mem, u32 size); // zero-filled
quillo_status_code quillo_free_virt_mem(quillo_hw* hw, quillo_virt_mem* mem);
// The same four for the library adapter `adapter` itself, for code that keeps no quillo_hw (the protocol
// engine's OS routines allocate through these).
quillo_status_code quillo_allocate_dma_for(void* adapter, quillo_dma_mem* mem, u64 size, u32 alignment);
quillo_status_code quillo_free_dma_for(void* adapter, quillo_dma_mem* mem);
quillo_status_code quillo_allocate_virt_for(void* adapter, quillo_virt_mem* mem, u32 size);
quillo_status_code quillo_free_virt_for(void* adapter, quillo_virt_mem* mem);

enum quillo_copy_direction : u32 {
    QUILLO_COPY_HOST_TO_HOST = 0,
    QUILLO_COPY_HOST_TO_DMA = 1,
    QUILLO_COPY_DMA_TO_DMA = 2,
    QUILLO_COPY_DMA_TO_HOST = 3,
};
enum quillo_set_kind : u32 {
    QUILLO_SET_HOST = 0,
    QUILLO_SET_DMA = 1,
};
// NULL (nothing copied) for a NULL pointer or an unknown direction; else the destination.
void* quillo_memcpy(void* destination, const void* source, u32 length, u32 direction);
// Nothing for a NULL pointer or an unknown kind.
void quillo_memset(void* memory, u8 value, u32 length, u32 kind);

// ---- locks: one adapter is used from one thread at a time, so there is nothing to lock ----
void quillo_init_lock(u32* lock);
void quillo_acquire_lock(u32* lock);
void quillo_release_lock(u32* lock);
void quillo_destroy_lock(u32* lock);

// ---- debug output ----
// Debug categories of quillo_debug_print (all reach the library print at HWA_DEBUG_SHARED_CODE).
#define QUILLO_DEBUG_CAPABILITIES 0x1u
#define QUILLO_DEBUG_LINK 0x10u
#define QUILLO_DEBUG_PHY 0x20u
#define QUILLO_DEBUG_NVM 0x80u
#define QUILLO_DEBUG_PACKAGE 0x2000u
#define QUILLO_DEBUG_AQ_ERROR 0x1000000u
#define QUILLO_DEBUG_AQ_MESSAGE 0x2000000u
#define QUILLO_DEBUG_AQ_DESCRIPTOR 0x4000000u
#define QUILLO_DEBUG_AQ_COMMAND (QUILLO_DEBUG_AQ_MESSAGE | QUILLO_DEBUG_AQ_DESCRIPTOR)
#define QUILLO_DEBUG_ALL 0xFFFFFFFFu
// The message is cut to HWA_DEBUG_MESSAGE_SIZE characters (terminator included); the category is not
// consulted (it selects nothing in this library).
void quillo_debug_print(quillo_hw* hw, u32 category, const char* format, ...) HWA_PRINTF_LIKE(3, 4);

// Entry trace ("Entering <name>") at HWA_DEBUG_FUNCTION_ENTRY, and a message that begins with the
// operation's name at HWA_DEBUG_SHARED_CODE.
#define QUILLO_ENTER() HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__)
#define QUILLO_MSG(fmt, ...)                                                                                 \
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)

// ---- the module's operations the shared code calls back --------------------------------------------------
// The adapter module fills one record and points `hw->module` at it. Each slot takes the library adapter
// (`hw->back`). Without a record or with an empty slot the shared code does what a module without that
// part would: no module admin queue is running (Tools recovery re-checks ownership by registers), the
// EMP-reset wait is skipped, the base driver refuses every command (-53), and a register write goes
// straight to the register.
struct quillo_module_hooks {
    // The module's admin queue is up (between its start and its shut-down).
    BOOLEAN (*admin_queue_running)(void* adapter);
    // Gives the Tools queue up and takes it again, keeping the module's reference count; `setPfContext`
    // asks for the PF context command. 0 or the module's failure.
    u32 (*reacquire_tools_aq)(void* adapter, BOOLEAN setPfContext);
    // Waits until an EMP reset has ended. 0 or the module's failure.
    u32 (*wait_for_emp_reset_done)(void* adapter);
    // The adapter's commands go to the operating-system base driver (it is connected to one, or the library
    // runs driverless); without the hook, only when the library runs driverless.
    BOOLEAN (*through_base_driver)(void* adapter);
    // Hands a command to the operating-system base driver. 0 or the driver's failure.
    u32 (*base_driver_execute_aq)(void* adapter, quillo_aq_desc* desc, void* buffer, u16* length,
                                  BOOLEAN nvmUpdate);
    // Writes a register, through the firmware where direct access is not allowed.
    u32 (*write_register_aq)(void* adapter, u32 offset, u32 value);
};
