// The protocol engine's shared code reaches memory, registers and printing only through these routines,
// so that it stays free of platform detail. Device-visible memory (rings, contexts, shadow areas) is read
// and written as 64-bit little-endian words through the platform's kernel-memory copies; memory comes from
// the family's allocation hooks (quillo_osdep.h), for the adapter of the hardware record; registers go
// through the adapter's register accessors.
#pragma once
#include "hwadebug.h"
#include "rovix_type.h"

// ---- words of kernel-mapped memory (the copies' results are not examined) ----
void rovix_rd32(void* base, u32 offset, u32* value);
void rovix_get_64bit_val(void* base, u32 offset, u64* value);
void rovix_set_64bit_val(void* base, u32 offset, u64 value);
void rovix_set_wqe_header(void* wqe, u64 value); // qword 3

// ---- registers of the hardware record's adapter ----
u32 rovix_rd_reg(rovix_hw* hw, u32 offset);
void rovix_wr_reg(rovix_hw* hw, u32 offset, u32 value);
// TRUE once the adapter stopped answering (it reads all ones): the engine then uses no memory of the host's.
BOOLEAN rovix_device_gone(rovix_hw* hw);

// ---- records ----
// A host record's address as the 64-bit value the engine carries for it (contexts, completion cookies).
u64 rovix_address_of(const void* record);
// A device record the code may work with: present and signed as a device.
BOOLEAN rovix_dev_valid(const rovix_sc_dev* dev);

// ---- printing ----
// The text (cut to 500 characters) goes to the masked debug print under HWA_DEBUG_SHARED_CODE; the mask
// argument selects nothing.
void rovix_debug_print(rovix_sc_dev* dev, u32 mask, const char* format, ...) HWA_PRINTF_LIKE(3, 4);
// The WQE and buffer dump hook: prints nothing.
void rovix_debug_buf(rovix_sc_dev* dev, u32 mask, const char* label, void* buf, u32 size);
#define ROVIX_DEBUG_CQP 0x40u

// ---- memory ----
// Through the family's hooks: 0; -9 when the library has no memory; -5 for any other refusal (size 0, a
// size beyond 32 bits, no adapter).
rovix_status_code rovix_allocate_dma_mem(rovix_hw* hw, rovix_dma_mem* mem, u64 size, u32 alignment);
rovix_status_code rovix_free_dma_mem(rovix_hw* hw, rovix_dma_mem* mem); // 0 or -5; the record cleared
rovix_status_code rovix_allocate_virt_mem(rovix_hw* hw, rovix_virt_mem* mem, u32 size); // zero-filled
rovix_status_code rovix_free_virt_mem(rovix_hw* hw, rovix_virt_mem* mem);

// ---- the pending-request list, and the hooks of work this system never defers ----
void rovix_init_cqp_cmd_head(rovix_sc_dev* dev);
struct rovix_virtchnl_work_info;
rovix_status_code rovix_vf_sd_update_stub(rovix_sc_dev* dev, rovix_update_sds_info* info); // 0, nothing
rovix_status_code rovix_vchnl_wait_stub(rovix_sc_dev* dev);                                // 0, nothing
void rovix_vf_work_queue_stub(rovix_sc_dev* dev, rovix_virtchnl_work_info* work, u32 vf_index);
rovix_status_code rovix_work_schedule_stub(rovix_sc_dev* dev, rovix_virtchnl_work_info* work); // 0
