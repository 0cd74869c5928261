// The protocol engine's host memory cache (HMC): the function manager (FPM) says how many objects of each
// of 15 types a function may have and how large each is; the driver chooses the counts, commits them and
// learns where each type's area lies in the function's HMC space. That space is cut into 2 MB segments,
// each backed by one segment descriptor (SD): direct (one 2 MB page) or paged (a 4 KB table of 512 page
// descriptors, PDs, each naming a 4 KB page). SD changes reach the engine as UPDATE_PE_SDS batches, PD
// changes through the PD invalidate registers.
//
// rovix_fpm.cpp sizes and commits the layout; rovix_hmc.cpp attaches and releases the backing memory.
#pragma once
#include "../quillo_hmc_segment.h"
#include "rovix_type.h"

#define ROVIX_HMC_OBJ_TYPES 15u
// The object types the sizing names (the rest are counted only by number).
#define ROVIX_HMC_OBJ_QP 0u
#define ROVIX_HMC_OBJ_CQ 1u
#define ROVIX_HMC_OBJ_SRQ 2u
#define ROVIX_HMC_OBJ_HTE 3u
#define ROVIX_HMC_OBJ_ARP 4u
#define ROVIX_HMC_OBJ_FIXED 5u // one 8 KB object, not in the query buffer
#define ROVIX_HMC_OBJ_MR 6u
#define ROVIX_HMC_OBJ_XF 7u
#define ROVIX_HMC_OBJ_XFFL 8u
#define ROVIX_HMC_OBJ_Q1 9u
#define ROVIX_HMC_OBJ_Q1FL 10u
#define ROVIX_HMC_OBJ_TIMER 11u
#define ROVIX_HMC_OBJ_FSIMC 12u
#define ROVIX_HMC_OBJ_FSIAV 13u
#define ROVIX_HMC_OBJ_PBLE 14u

// Sizes the FPM does not give.
#define ROVIX_HMC_FIXED_OBJ_SIZE 8192u
#define ROVIX_HMC_FL_OBJ_SIZE 4u // types 8 and 10
#define ROVIX_HMC_PBLE_SIZE 8u
#define ROVIX_HMC_PBLE_INITIAL_CNT 0x80000u

// Segments and pages: the formats the LAN cache shares (quillo_hmc_segment.h).
#define ROVIX_HMC_DIRECT_BP_SIZE QUILLO_HMC_SD_SIZE
#define ROVIX_HMC_PAGED_BP_SIZE QUILLO_HMC_PAGE_SIZE
#define ROVIX_HMC_PD_CNT_IN_SD QUILLO_HMC_PD_PER_SD
#define ROVIX_HMC_PD_BP_BUF_ALIGNMENT 4096u
#define ROVIX_HMC_SD_ENTRY_BYTES 64u // bookkeeping per SD
#define ROVIX_HMC_MAX_SD_COUNT 2048u // the scratch list of one create or delete
#define ROVIX_HMC_SD_BATCH 11u       // SD entries per UPDATE_PE_SDS
// Each sizing round asks for this many SDs more than its byte total, for the areas' alignment.
#define ROVIX_HMC_SD_SLACK 11u
#define ROVIX_HMC_SHRINK_MR_PER_QP 10u
#define ROVIX_HMC_SHRINK_PBLE_PER_QP 1000u

// SD update entries (UPDATE_PE_SDS); their data words and the PDs are quillo_hmc_segment.h's.
#define ROVIX_HMC_SD_CMD_BITS 0x80008000ull

// FPM buffers (hardware format, 16 qwords each).
#define ROVIX_FPM_BUF_SIZE 128u
#define ROVIX_FPM_BUF_ALIGNMENT 4u
#define ROVIX_FPM_QUERY_FIRST_SD_MASK 0x3FFFull // q0 bits 0-13
#define ROVIX_FPM_QUERY_MAX_SDS_SHIFT 32u       // q0 bits 32-45
#define ROVIX_FPM_QUERY_MAX_SDS_MASK 0x3FFFull
#define ROVIX_FPM_QUERY_MAX_CNT_MASK 0xFFFFFFFFull
#define ROVIX_FPM_QUERY_QP_CNT_MASK 0x7FFFFull // type 0 keeps 19 bits
#define ROVIX_FPM_QUERY_CQ_CNT_MASK 0x3FFFFull // type 1 keeps 18 bits
#define ROVIX_FPM_QUERY_SIZE_SHIFT 32u         // bits 32-37: log2 of the object size
#define ROVIX_FPM_QUERY_SIZE_MASK 0x3Full
#define ROVIX_FPM_QUERY_BLOCK_SHIFT 32u // q8 and q10 bits 32-63: the two block sizes
#define ROVIX_FPM_QUERY_MISC_QWORD 15u
#define ROVIX_FPM_QUERY_MAX_CEQS_MASK 0xFFull
#define ROVIX_FPM_QUERY_HT_MULT_SHIFT 16u
#define ROVIX_FPM_QUERY_HT_MULT_MASK 0xFull
#define ROVIX_FPM_QUERY_TIMER_SHIFT 32u
#define ROVIX_FPM_QUERY_TIMER_MASK 0xFFFFull
#define ROVIX_FPM_COMMIT_BASE_SHIFT 32u // the answer: bits 32-63 the base in 512-byte units
#define ROVIX_FPM_COMMIT_BASE_UNIT 512ull
#define ROVIX_FPM_COMMIT_CNT_MASK 0xFFFFFFFFull

// HMC function ids: the PF's own, or one of its VFs'.
#define ROVIX_FIRST_VF_FPM_ID 16u
#define ROVIX_LAST_VF_FPM_ID 46u  // what rovix_sc_init_iw_hmc accepts
#define ROVIX_VF_FPM_ID_LIMIT 48u // rovix_pf_init_vfhmc accepts below this

enum rovix_sd_entry_type : u32 {
    ROVIX_SD_TYPE_INVALID = 0,
    ROVIX_SD_TYPE_PAGED = 1,
    ROVIX_SD_TYPE_DIRECT = 2,
};

struct rovix_hmc_obj_info {
    u64 base; // byte offset of the type's area in the HMC space
    u32 max_cnt;
    u32 cnt;
    u64 size; // bytes per object
};

struct rovix_hmc_bp {
    u32 entry_type;
    rovix_dma_mem addr;
    u32 sd_pd_index;
    u32 ref_cnt;
};

struct rovix_hmc_pd_entry {
    rovix_hmc_bp bp;
    u32 sd_index;
    u8 rsrc_pg; // the page is the caller's and is not freed here
    u8 valid;
};

struct rovix_hmc_pd_table {
    rovix_dma_mem pd_page_addr; // the 4 KB table of 512 descriptors
    rovix_hmc_pd_entry* pd_entry;
    rovix_virt_mem pd_entry_virt_mem;
    u32 ref_cnt; // valid PDs
    u32 sd_index;
};

struct rovix_hmc_sd_entry {
    u32 entry_type;
    u8 valid;
    union {
        rovix_hmc_pd_table pd_table;
        rovix_hmc_bp bp;
    } u;
};

struct rovix_hmc_sd_table {
    rovix_virt_mem addr; // holds sd_entry
    u32 sd_cnt;
    u32 use_cnt;
    rovix_hmc_sd_entry* sd_entry;
};

struct rovix_hmc_info {
    u32 signature; // ROVIX_SIGNATURE_HMC_INFO
    u8 hmc_fn_id;
    u16 first_sd_index;
    rovix_hmc_obj_info* hmc_obj; // ROVIX_HMC_OBJ_TYPES entries
    rovix_hmc_sd_table sd_table;
    u32 sd_indexes[ROVIX_HMC_MAX_SD_COUNT];
};

// Work the PF defers for a VF: the routine and the VF it runs for.
struct rovix_virtchnl_work_info {
    void (*callback)(rovix_vfdev* vf_dev);
    rovix_vfdev* worker_vf_dev;
};

// A VF as the PF knows it. The virtual channel makes it at the VF's first HMC-function request (then
// `mem` describes its own allocation) and keeps the VF's last request and its statistics here.
struct rovix_vfdev {
    u8 fpm_id; // its HMC function id
    rovix_hmc_info hmc_info;
    rovix_hmc_obj_info hmc_obj[ROVIX_HMC_OBJ_TYPES];
    rovix_sc_dev* dev;
    rovix_vsi_pestat pestat;
    u8 vf_msg_buffer[ROVIX_VCHNL_MAX_MSG_SIZE]; // the request being handled
    u32 vf_id;
    u32 msg_count; // messages in progress: at most one
    u8 hmc_initialized;
    u16 pmf_index; // the slot of the device's table that holds it
    rovix_virtchnl_work_info work;
    rovix_virt_mem mem;
};

struct rovix_hmc_create_obj_info {
    rovix_hmc_info* hmc_info;
    u32 rsrc_type;
    u32 start_idx;
    u32 count;
    u32 add_sd_cnt;
    u32 entry_type; // rovix_sd_entry_type of new SDs
    u8 is_pf;
};

struct rovix_hmc_del_obj_info {
    rovix_hmc_info* hmc_info;
    u32 rsrc_type;
    u32 start_idx;
    u32 count;
    u32 del_sd_cnt;
    u8 is_pf;
};

// ---- FPM and HMC configuration (rovix_fpm.cpp) ----
// Query, size for `qp_count` QPs, commit, and allocate the SD bookkeeping of the device's own function.
rovix_status_code rovix_config_fpm_values(rovix_sc_dev* dev, u32 qp_count);
rovix_status_code rovix_sc_init_iw_hmc(rovix_sc_dev* dev, u8 hmc_fn_id);
rovix_status_code parse_fpm_query_buf(u64* buf, rovix_hmc_info* info, rovix_hmc_fpm_misc* fpm_misc);
rovix_status_code parse_fpm_commit_buf(u64* buf, rovix_hmc_obj_info* info);
rovix_status_code configure_iw_fpm(rovix_sc_dev* dev, u8 hmc_fn_id);
// `counts`: one per object type, or NULL for every type's maximum.
rovix_status_code rovix_pf_init_vfhmc(rovix_sc_dev* dev, u8 vf_hmc_fn_id, u32* counts);
rovix_vfdev* rovix_find_vf_dev(rovix_sc_dev* dev, u8 hmc_fn_id);
rovix_hmc_info* rovix_find_vf_hmc_info(rovix_sc_dev* dev, u8 hmc_fn_id);
// The HMC info of `hmc_fn_id` (the device's own, or a VF's); NULL when there is none.
rovix_hmc_info* rovix_hmc_info_of(rovix_sc_dev* dev, u8 hmc_fn_id);

// ---- HMC objects, SD and PD programming (rovix_hmc.cpp) ----
rovix_status_code rovix_sc_create_hmc_obj(rovix_sc_dev* dev, rovix_hmc_create_obj_info* info);
rovix_status_code rovix_sc_del_hmc_obj(rovix_sc_dev* dev, rovix_hmc_del_obj_info* info, u8 reset);
rovix_status_code rovix_add_sd_table_entry(rovix_hw* hw, rovix_hmc_info* hmc_info, u32 sd_index, u32 type,
                                           u64 direct_mode_sz);
rovix_status_code rovix_add_pd_table_entry(rovix_hw* hw, rovix_hmc_info* hmc_info, u32 pd_index,
                                           rovix_dma_mem* rsrc_pg);
rovix_status_code rovix_remove_pd_bp(rovix_hw* hw, rovix_hmc_info* hmc_info, u32 idx, u8 is_pf);
rovix_status_code rovix_prep_remove_sd_bp(rovix_hmc_info* hmc_info, u32 idx);
rovix_status_code rovix_prep_remove_pd_page(rovix_hmc_info* hmc_info, u32 idx);
rovix_status_code rovix_hmc_sd_grp(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, u32 sd_index, u32 sd_cnt,
                                   u8 setsd);
rovix_status_code rovix_sc_update_sd(rovix_sc_dev* dev, u8 hmc_fn_id, u64 pa, u32 sd_idx, u32 type, u8 setsd);
rovix_status_code rovix_finish_del_sd_reg(rovix_sc_dev* dev, rovix_hmc_del_obj_info* info, u8 reset);
// Gives back an SD's memory: its PD records and its PD table page, or its direct page unless that is
// another's (`own_direct_page` false); the entry's type is cleared, its valid flag and count left alone.
rovix_status_code rovix_hmc_free_sd_memory(rovix_hw* hw, rovix_hmc_sd_entry* sd, bool own_direct_page);
// The SD update entry that programs SD `sd_index` with its page (`setsd`) or clears it.
rovix_update_sd_entry rovix_hmc_sd_update_entry(u32 sd_index, u64 pa, u32 type, u8 setsd);
// The page an SD entry names: its PD table page when paged, its 2 MB page when direct.
u64 rovix_hmc_sd_page_pa(const rovix_hmc_sd_entry* sd);
// The PD invalidate register and its value for PD `pd_index` of a PF or of HMC function `hmc_fn_id`.
void rovix_invalidate_pf_hmc_pd(rovix_hw* hw, u32 sd_idx, u32 pd_idx);
void rovix_invalidate_vf_hmc_pd(rovix_hw* hw, u32 sd_idx, u32 pd_idx, u8 hmc_fn_id);
