// The LAN host memory cache (HMC): the controller keeps the contexts of its LAN queues (and two FCoE object
// kinds) in host memory. The host sizes that memory from the object sizes and maxima the hardware reports,
// backs it with DMA memory segment by segment (quillo_hmc_segment.h), tells the hardware each segment
// through the SD registers and programs the PF's base and count of every kind. The queue contexts are
// reached through quillo_hmc_get_object_va (quillo_lan_ctx.h).
//
// Every entry point refuses a missing `hw` with -19 before it touches anything.
//
// Lifecycle of `hw->hmc`: uninitialised -> quillo_init_lan_hmc (object table and SD table, no backing) ->
// quillo_configure_lan_hmc (backing for the whole area, SDs valid, bases and counts programmed) ->
// quillo_shutdown_lan_hmc (everything given back). One caller per adapter; nothing is locked.
#pragma once
#include "quillo_hmc_segment.h"
#include "quillo_type.h"

// How configure backs the area.
enum quillo_hmc_model : u32 {
    QUILLO_HMC_MODEL_DIRECT_PREFERRED = 0, // direct SDs, paged when the direct pages cannot be had
    QUILLO_HMC_MODEL_DIRECT_ONLY = 1,
    QUILLO_HMC_MODEL_PAGED_ONLY = 2,
};

// Bytes per object the area size assumes for each kind (the hardware's sizes place the objects).
#define QUILLO_HMC_LAN_TX_CTX_BYTES 128ull
#define QUILLO_HMC_LAN_RX_CTX_BYTES 32ull
#define QUILLO_HMC_FCOE_CTX_BYTES 64ull
#define QUILLO_HMC_FCOE_FILTER_BYTES 64ull
#define QUILLO_HMC_OBJ_ALIGN 512ull
#define QUILLO_HMC_OBJ_TABLE_BYTES (QUILLO_HMC_LAN_MAX * sizeof(quillo_hmc_obj_info)) // 120
#define QUILLO_HMC_SD_ENTRY_BYTES 64u
#define QUILLO_HMC_PD_TABLE_BYTES (QUILLO_HMC_PD_PER_SD * sizeof(quillo_hmc_pd_entry)) // 0x6000

struct quillo_hmc_create_obj_info {
    quillo_hmc_info* hmc_info;
    u32 rsrc_type; // quillo_hmc_lan_rsrc_type
    u32 start_idx;
    u32 count;
    u32 entry_type;     // quillo_sd_entry_type of new SDs: paged or direct
    u64 direct_mode_sz; // bytes of a new direct page; 0 means QUILLO_HMC_SD_SIZE
};

struct quillo_hmc_delete_obj_info {
    quillo_hmc_info* hmc_info;
    u32 rsrc_type;
    u32 start_idx;
    u32 count;
};

// The smallest multiple of 512 not below n.
u64 quillo_hmc_align_512(u64 n);
// Bytes of a LAN area with these counts at 128, 32, 64 and 64 bytes per object, each kind 512-aligned.
u64 quillo_hmc_lan_area_size(u32 txq_num, u32 rxq_num, u32 fcoe_cntx_num, u32 fcoe_filt_num);

// Sizes the cache for these counts: -50 (nothing kept) when a count is above the hardware's maximum; the
// allocation's status when the tables cannot be had. A second call while the SD table exists keeps the
// table and its backing and recomputes the layout.
quillo_status_code quillo_init_lan_hmc(quillo_hw* hw, u32 txq_num, u32 rxq_num, u32 fcoe_cntx_num,
                                       u32 fcoe_filt_num);
// Backs the whole area (`model`: quillo_hmc_model; another is -47) and programs each kind's base and
// count. A failed creation is returned with nothing backed.
quillo_status_code quillo_configure_lan_hmc(quillo_hw* hw, u32 model);
// Gives back the backing, the SD table and the object table; the status of the area's deletion.
quillo_status_code quillo_shutdown_lan_hmc(quillo_hw* hw);

// Host address (DMA memory) of object `obj_idx` of a kind: -19 for a bad record or output, -49 for an index
// at or above the kind's count, -5 for an unknown kind, -45 / -46 when the object's segment or page holds
// no backing (the cache was not configured for it).
quillo_status_code quillo_hmc_get_object_va(quillo_hw* hw, u8** object_base, u32 rsrc_type, u32 obj_idx);

// Backs objects [start_idx, start_idx + count) of a kind and tells the hardware every new SD. On a failure
// everything this call added is taken back. -19 bad records, -49 / -50 index and count, -45 SD range,
// -47 SD type, -5 unknown kind; else an allocation's status.
quillo_status_code quillo_create_lan_hmc_object(quillo_hw* hw, quillo_hmc_create_obj_info* info);
// Drops the references of objects [start_idx, start_idx + count): pages and SDs nobody else refers to are
// cleared in the hardware and freed. Deleting what is already gone is 0.
quillo_status_code quillo_delete_lan_hmc_object(quillo_hw* hw, quillo_hmc_delete_obj_info* info);

// ---- SD and PD entries ----
// Gives SD `sd_index` its memory when it holds none (a PD table page, or a direct page of `direct_mode_sz`
// bytes) and counts a reference of a direct SD. The valid flag (the hardware told) is the caller's.
quillo_status_code quillo_add_sd_table_entry(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 sd_index, u32 type,
                                             u64 direct_mode_sz);
// Gives page `pd_index` (over the whole area) a backing page, `rsrc_pg` or a new one, writes its PD and
// counts a reference. 0 without change when the page's SD is not paged.
quillo_status_code quillo_add_pd_table_entry(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 pd_index,
                                             quillo_dma_mem* rsrc_pg);
// Drops a reference of page `idx`; at the last one the PD is cleared and invalidated and the page freed
// (unless the caller's).
quillo_status_code quillo_remove_pd_bp(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 idx);
// Clears and frees a paged SD that has no PD left (0 and nothing done while it has).
quillo_status_code quillo_hmc_remove_paged_sd(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 idx);
// Drops a reference of a direct SD; at the last one the SD is cleared and its page freed.
quillo_status_code quillo_hmc_remove_direct_sd(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 idx);
