// Page-buffer-list entries (PBLEs): the 8-byte entries of HMC object type 14 through which virtually
// mapped queues and memory regions list their pages. The area is cut into fixed chunks, 4 KB chunks (512
// PBLEs) first from the first 4 KB-aligned PBLE, then 256-byte chunks (32 PBLEs); chunks are handed out
// and taken back, and backing memory is attached to the chunks on first use and kept until all PBLE
// objects of the function are deleted.
#pragma once
#include "rovix_type.h"

#define ROVIX_PBLE_CHUNK_TYPES 3u
#define ROVIX_PBLE_CHUNK_256 0u
#define ROVIX_PBLE_CHUNK_4K 1u
#define ROVIX_PBLE_CHUNK_UNUSED 2u         // listed only
#define ROVIX_PBLE_CHUNK_SIZE_256 32u      // PBLEs per 256-byte chunk
#define ROVIX_PBLE_CHUNK_SIZE_4K 512u      // PBLEs per 4 KB chunk
#define ROVIX_PBLE_PER_4K_CHUNK_PAIR 1024u // half the area serves each chunk kind
#define ROVIX_PBLE_PER_256_CHUNK_PAIR 64u
#define ROVIX_PBLE_NONE_ADDED 0xFFFFFFFFu // last_added_chunk before the first

struct rovix_pble_chunk {
    void* va; // the chunk's first PBLE (DMA memory)
    u32 fpm_idx;
    u8 in_use;
    u8 backed;
};

struct rovix_pble_type_info {
    u32 first_fpm_idx;
    u32 max_chunk_cnt;
    u32 next_avail;
    u32 last_added_chunk; // ROVIX_PBLE_NONE_ADDED before the first
    u32 chunk_size;
    rovix_pble_chunk* chunks; // max_chunk_cnt entries, allocated by the caller
};

struct rovix_pble_info {
    u32 signature; // ROVIX_SIGNATURE_PBLE_INFO
    rovix_pble_type_info type_info[ROVIX_PBLE_CHUNK_TYPES];
};

// The HMC table's PBLE slots.
rovix_status_code rovix_sc_pf_hmc_init_pble(rovix_sc_dev* dev);
rovix_status_code rovix_sc_pf_hmc_alloc_pble(rovix_sc_dev* dev, u32 chunk_type, u32* index);
rovix_status_code rovix_sc_pfvf_hmc_free_pble(rovix_sc_dev* dev, u32 chunk_type, u32 index);
rovix_status_code rovix_sc_pf_hmc_del_pble_objects(rovix_sc_dev* dev, u8 hmc_fn_id);
rovix_status_code rovix_sc_pf_hmc_pble_get_va(rovix_sc_dev* dev, u32 chunk_type, u32 index, void** va);
rovix_status_code rovix_sc_pf_hmc_pble_get_first_fpm_idx(rovix_sc_dev* dev, u32 chunk_type, u32 index,
                                                         u32* fpm_idx);
// Attaches memory to the next chunks of a type. A PF programs a new SD through its CQP (the SD is valid
// once the engine has it); a VF has its PF add the chunks' PBLE objects over the virtual channel and
// reports a new page through the SD-update hook, and a refusal of either takes this call's page back.
rovix_status_code rovix_pf_hmc_add_bp_for_pble(rovix_sc_dev* dev, u8 hmc_fn_id, u32 chunk_type);

// The VF variants (not driven by the bring-up).
rovix_status_code rovix_vf_hmc_add_bp(rovix_sc_dev* dev, rovix_dma_mem* bp, u32 sd_type, u32 chunk_type,
                                      u32* pd_sd_idx);
rovix_status_code rovix_pf_configure_vf_bp_for_pbles(rovix_sc_dev* dev, u8 hmc_fn_id, u32 sd_type, u32 idx,
                                                     u64 pa);
rovix_status_code rovix_pf_unconfigure_vf_pble_bp(rovix_sc_dev* dev, u8 hmc_fn_id);
rovix_status_code rovix_vf_free_pbl_chunk_bp(rovix_sc_dev* dev);
rovix_status_code rovix_vf_hmc_alloc_pble(rovix_sc_dev* dev, u32 chunk_type, u32* fpm_idx, void** va,
                                          u32* index);
