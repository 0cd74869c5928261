// PBLE chunks (rovix_pble.h).
//
// Error lines go to the rovix print; the trace lines ("[routine,line] ...") to the unprefixed debug print,
// which shows them only with debug-mask bit 0.
#include "rovix_pble.h"

#include "hwadebug.h"
#include "rovix_hmc.h"
#include "rovix_osdep.h"
#include "rovix_vchnl.h"

namespace {

// The chunk kind's bookkeeping, when the device has PBLE bookkeeping with that kind's chunk array.
rovix_pble_type_info* TypeInfo(rovix_sc_dev* dev, u32 chunk_type) {
    if (dev->pble_info == nullptr || dev->pble_info->signature != ROVIX_SIGNATURE_PBLE_INFO ||
        chunk_type > ROVIX_PBLE_CHUNK_4K || dev->pble_info->type_info[chunk_type].chunks == nullptr) {
        return nullptr;
    }
    return &dev->pble_info->type_info[chunk_type];
}

void TraceTypeInfo(const char* name, int line, u32 i, const rovix_pble_type_info& t) {
    HwaDebugPrint(
        "[%s,%04d] i=%d first_fpm_idx[x%04X] max_chunk_cnt[x%04X] next_avail[x%04X]last_added_chunk[x%04X] "
        "chunk_size[x%04X]\n",
        name, line, i, t.first_fpm_idx, t.max_chunk_cnt, t.next_avail, t.last_added_chunk, t.chunk_size);
}

u8* Offset(void* va, u64 bytes) {
    return static_cast<u8*>(va) + bytes;
}

// How many chunks of `chunk_type` fit in the rest of the page (paged SD) or segment (direct SD) that
// byte `a` of the HMC space lies in.
u32 ChunksThatFit(u32 chunk_type, bool direct, u64 a) {
    const u64 page = direct ? ROVIX_HMC_DIRECT_BP_SIZE : ROVIX_HMC_PAGED_BP_SIZE;
    const u64 chunk_bytes = chunk_type == ROVIX_PBLE_CHUNK_4K ? 8ull * ROVIX_PBLE_CHUNK_SIZE_4K
                                                              : 8ull * ROVIX_PBLE_CHUNK_SIZE_256;
    return (u32)((page - a % page) / chunk_bytes);
}

// Gives the chunks from last_added_chunk + 1 on their memory: `count` of them from `va`. A chunk backed
// again after the PBLE objects were deleted may still be held: it stays in use, so that it is not handed
// out a second time.
void RecordChunks(rovix_pble_type_info* t, void* va, u32 count) {
    const u32 first = t->last_added_chunk + 1; // ROVIX_PBLE_NONE_ADDED + 1 is 0
    for (u32 k = 0; k < count; ++k) {
        rovix_pble_chunk* c = &t->chunks[first + k];
        c->va = Offset(va, 8ull * t->chunk_size * k);
        c->fpm_idx = (first + k) * t->chunk_size + t->first_fpm_idx;
        c->backed = 1;
    }
    t->last_added_chunk += count;
}

// The chunks to record now: those that fit, or what is left of the kind. For 4 KB chunks anything else
// is a page that cannot hold what the bookkeeping needs.
rovix_status_code ChunkCount(const char* name, const rovix_pble_type_info* t, u32 chunk_type, u32 fit,
                             u32* count) {
    const u64 next = (u32)(t->last_added_chunk + 1); // 0 before the first chunk
    if (next + fit <= t->max_chunk_cnt) {
        *count = fit;
    } else {
        *count = (u32)(t->max_chunk_cnt - next);
    }
    HwaDebugPrint("[%s,%04d] cnt_to_allocate[x%04x]\n", name, __LINE__, *count);
    if (chunk_type == ROVIX_PBLE_CHUNK_4K && *count != fit && *count != t->max_chunk_cnt) {
        return ROVIX_ERR_INVALID_BACKING_PAGE;
    }
    return ROVIX_SUCCESS;
}

// The byte address in the HMC space of the next chunk to back, with its SD and PD.
struct NextChunk {
    u64 a;
    u32 sd_idx;
    u32 pd_idx;
};
bool NextChunkOf(const rovix_hmc_info* hmc_info, const rovix_pble_type_info* t, NextChunk* n) {
    const u64 p = (u64)(u32)(t->last_added_chunk + 1) * t->chunk_size + t->first_fpm_idx;
    n->a = hmc_info->hmc_obj[ROVIX_HMC_OBJ_PBLE].base + 8 * p;
    if (n->a / ROVIX_HMC_DIRECT_BP_SIZE >= hmc_info->sd_table.sd_cnt) {
        return false;
    }
    n->sd_idx = (u32)(n->a / ROVIX_HMC_DIRECT_BP_SIZE);
    n->pd_idx = (u32)(n->a / ROVIX_HMC_PAGED_BP_SIZE);
    return true;
}

bool HasMoreChunks(const rovix_pble_type_info* t) {
    return t->last_added_chunk == ROVIX_PBLE_NONE_ADDED ? t->max_chunk_cnt > 0
                                                        : t->last_added_chunk + 1 < t->max_chunk_cnt;
}

// Takes back an SD this call attached, with the pages of its PDs, when the call fails after all, so that
// the next try attaches and programs it again. An engine that refused the SD or never saw it holds nothing
// of it and the memory goes back; one that did not answer (`engine_may_use`) may still carry the update
// out, so the DMA memory is left to it and only the host's records go.
void DropNewSd(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, rovix_hmc_sd_entry* sd, bool engine_may_use,
               bool own_direct_page) {
    if (sd->entry_type == ROVIX_SD_TYPE_PAGED && sd->u.pd_table.pd_entry != nullptr) {
        for (u32 j = 0; j < ROVIX_HMC_PD_CNT_IN_SD && !engine_may_use; ++j) {
            rovix_hmc_pd_entry* pd = &sd->u.pd_table.pd_entry[j];
            if (pd->valid && !pd->rsrc_pg) {
                (void)rovix_free_dma_mem(dev->hw, &pd->bp.addr);
            }
        }
        if (engine_may_use) {
            (void)rovix_free_virt_mem(dev->hw, &sd->u.pd_table.pd_entry_virt_mem);
        }
    }
    if (!engine_may_use) {
        (void)rovix_hmc_free_sd_memory(dev->hw, sd, own_direct_page);
    }
    *sd = rovix_hmc_sd_entry{};
    --hmc_info->sd_table.use_cnt;
}

// The chunks lose their memory, to be backed again before use; `keep_in_use` keeps what the callers hold.
void UnbackChunks(rovix_pble_info* info, bool keep_in_use) {
    for (u32 k = ROVIX_PBLE_CHUNK_256; k <= ROVIX_PBLE_CHUNK_4K; ++k) {
        rovix_pble_type_info& t = info->type_info[k];
        for (u32 c = 0; c < t.max_chunk_cnt && t.chunks != nullptr; ++c) {
            const u8 in_use = keep_in_use ? t.chunks[c].in_use : 0;
            t.chunks[c] = rovix_pble_chunk{};
            t.chunks[c].in_use = in_use;
        }
        t.last_added_chunk = ROVIX_PBLE_NONE_ADDED;
        if (!keep_in_use) {
            t.next_avail = 0;
        }
    }
}

// The PBLE area's SD range [first, last] of a function, within its SD table.
bool PbleSdRange(const rovix_hmc_info* hmc_info, u32* first, u32* last) {
    const rovix_hmc_obj_info& o = hmc_info->hmc_obj[ROVIX_HMC_OBJ_PBLE];
    if (o.cnt == 0 || hmc_info->sd_table.sd_cnt == 0) {
        return false;
    }
    const u64 end = o.base + o.size * o.cnt - 1;
    const u64 lo = o.base / ROVIX_HMC_DIRECT_BP_SIZE;
    u64 hi = end / ROVIX_HMC_DIRECT_BP_SIZE;
    if (lo >= hmc_info->sd_table.sd_cnt) {
        return false;
    }
    if (hi >= hmc_info->sd_table.sd_cnt) {
        hi = hmc_info->sd_table.sd_cnt - 1;
    }
    *first = (u32)lo;
    *last = (u32)hi;
    return true;
}

// A VF's new chunks: its PF adds the PBLE objects they hold, then learns of the page this call attached
// (the SD update that programs the SD with its PD table, which now holds the page).
rovix_status_code VfReportChunks(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, const rovix_pble_type_info* t,
                                 u32 count, const NextChunk& n, bool new_pd) {
    static const char kName[] = "rovix_pf_hmc_add_bp_for_pble";
    // The objects of the chunks being added, from the first of them: each call adds the next range.
    const u32 first = (u32)(t->last_added_chunk + 1) * t->chunk_size + t->first_fpm_idx;
    const u32 objects = count * t->chunk_size;
    rovix_status_code ret = rovix_vchnl_vf_add_hmc_objs(dev, ROVIX_HMC_OBJ_PBLE, first, objects);
    if (ret != ROVIX_SUCCESS) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "Add PBLEs (%u starting at 0x%08X) failed (%d)\n", objects,
                          first, (int)ret);
        return ret;
    }
    if (!new_pd) {
        return ROVIX_SUCCESS;
    }
    const rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[n.sd_idx];
    rovix_update_sds_info report{};
    report.cnt = 1;
    report.hmc_fn_id = hmc_info->hmc_fn_id;
    report.entry[0] = rovix_hmc_sd_update_entry(n.sd_idx, rovix_hmc_sd_page_pa(sd), sd->entry_type, 1);
    if (rovix_vchnl_vf_sd_update(dev, &report) != ROVIX_SUCCESS) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: pf_hmc_add_bp_for_pble for VF: error\n", kName);
        return ROVIX_ERR_CQP_COMPL_ERROR;
    }
    return ROVIX_SUCCESS;
}

// Takes back what a VF's failed call attached: its new PD page and, when the SD came with it, the SD.
void DropNewVfPage(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, rovix_hmc_sd_entry* sd, const NextChunk& n,
                   bool new_sd, bool new_pd) {
    if (new_sd) {
        DropNewSd(dev, hmc_info, sd, false, true);
    } else if (new_pd) {
        (void)rovix_remove_pd_bp(dev->hw, hmc_info, n.pd_idx, 0);
    }
}

bool PdInPbleArea(const rovix_hmc_info* hmc_info, u64 pd_index) {
    const rovix_hmc_obj_info& o = hmc_info->hmc_obj[ROVIX_HMC_OBJ_PBLE];
    const u64 first = o.base / ROVIX_HMC_PAGED_BP_SIZE,
              last = (o.base + o.size * o.cnt - 1) / ROVIX_HMC_PAGED_BP_SIZE;
    return pd_index >= first && pd_index <= last;
}

} // namespace

rovix_status_code rovix_sc_pf_hmc_init_pble(rovix_sc_dev* dev) {
    static const char kName[] = "rovix_sc_pf_hmc_init_pble";
    if (!rovix_dev_valid(dev) || dev->pble_info == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_sc_pf_hmc_init_pble: bad dev ptr\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_hmc_info* hmc_info = dev->hmc_info;
    if (hmc_info == nullptr || hmc_info->signature != ROVIX_SIGNATURE_HMC_INFO ||
        hmc_info->hmc_obj == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_sc_pf_hmc_init_pble: bad hmc_info->signature\n",
                          kName);
        return ROVIX_ERR_BAD_PTR;
    }
    const rovix_hmc_obj_info& pble = hmc_info->hmc_obj[ROVIX_HMC_OBJ_PBLE];
    const u32 cnt = pble.cnt;
    u32 chunk_cnt_4k = cnt / ROVIX_PBLE_PER_4K_CHUNK_PAIR;
    const u32 chunk_cnt_256 = cnt / ROVIX_PBLE_PER_256_CHUNK_PAIR;
    if ((u64)cnt !=
        (u64)ROVIX_PBLE_CHUNK_SIZE_4K * chunk_cnt_4k + (u64)ROVIX_PBLE_CHUNK_SIZE_256 * chunk_cnt_256) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                          "%s: rovix_sc_pf_hmc_init_pble: wrong chunk cnt calculation\n", kName);
        return ROVIX_ERR_INVALID_SIZE;
    }
    HwaDebugPrint("[%s,%04d] base[%llxh] total_pble_cnt[x%04X] chunk_cnt_4k[x%04X] chunk_cnt_256[x%04X] \n",
                  kName, __LINE__, (unsigned long long)pble.base, cnt, chunk_cnt_4k, chunk_cnt_256);
    rovix_pble_info* info = dev->pble_info;
    info->signature = ROVIX_SIGNATURE_PBLE_INFO;
    // The 4 KB chunks start at the first 4 KB-aligned PBLE: one of them fewer fits when the area does not
    // start on a page.
    u32 initial_fpm_idx = 0;
    const u64 misalign = pble.base % ROVIX_HMC_PAGED_BP_SIZE;
    if (misalign != 0) {
        initial_fpm_idx = (u32)((ROVIX_HMC_PAGED_BP_SIZE - misalign) / ROVIX_HMC_PBLE_SIZE);
        chunk_cnt_4k = chunk_cnt_4k > 0 ? chunk_cnt_4k - 1 : 0;
        HwaDebugPrint("[%s,%04d] initial_fpm_idx[%04d] chunk_cnt_4k[%04d] \n", kName, __LINE__,
                      initial_fpm_idx, chunk_cnt_4k);
    }
    rovix_pble_type_info& t4k = info->type_info[ROVIX_PBLE_CHUNK_4K];
    t4k.first_fpm_idx = initial_fpm_idx;
    t4k.max_chunk_cnt = chunk_cnt_4k;
    t4k.chunk_size = ROVIX_PBLE_CHUNK_SIZE_4K;
    rovix_pble_type_info& t256 = info->type_info[ROVIX_PBLE_CHUNK_256];
    t256.first_fpm_idx = initial_fpm_idx + ROVIX_PBLE_CHUNK_SIZE_4K * chunk_cnt_4k;
    t256.max_chunk_cnt = chunk_cnt_256;
    t256.chunk_size = ROVIX_PBLE_CHUNK_SIZE_256;
    for (u32 i = 0; i < ROVIX_PBLE_CHUNK_TYPES; ++i) {
        info->type_info[i].next_avail = 0;
        info->type_info[i].last_added_chunk = ROVIX_PBLE_NONE_ADDED;
        TraceTypeInfo(kName, __LINE__, i, info->type_info[i]);
    }
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_pf_hmc_add_bp_for_pble(rovix_sc_dev* dev, u8 hmc_fn_id, u32 chunk_type) {
    static const char kName[] = "rovix_pf_hmc_add_bp_for_pble";
    rovix_hmc_info* hmc_info = rovix_hmc_info_of(dev, hmc_fn_id);
    if (hmc_info == nullptr || hmc_info->hmc_obj == nullptr || hmc_info->sd_table.sd_entry == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_pf_hmc_add_bp_for_pble: bad hmc_info\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_pble_type_info* t = TypeInfo(dev, chunk_type);
    if (t == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (!HasMoreChunks(t)) {
        return ROVIX_ERR_NO_PBLE_CHUNK;
    }
    // A PF programs its segments itself; a VF has its PF add the objects and learn of its new pages.
    const bool pf = dev->is_pf != 0;
    NextChunk n{};
    if (!NextChunkOf(hmc_info, t, &n)) {
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[n.sd_idx];
    const bool new_sd = sd->valid == 0;
    if (new_sd) {
        // A PF's chunk that starts a segment gets the whole segment as one page when a 2 MB page can be had.
        u32 sd_type =
            pf && n.pd_idx % ROVIX_HMC_PD_CNT_IN_SD == 0 ? ROVIX_SD_TYPE_DIRECT : ROVIX_SD_TYPE_PAGED;
        HwaDebugPrint("[%s,%04d] \n", kName, __LINE__);
        rovix_status_code ret =
            rovix_add_sd_table_entry(dev->hw, hmc_info, n.sd_idx, sd_type, ROVIX_HMC_DIRECT_BP_SIZE);
        if (ret != ROVIX_SUCCESS && sd_type == ROVIX_SD_TYPE_DIRECT) {
            sd_type = ROVIX_SD_TYPE_PAGED;
            ret = rovix_add_sd_table_entry(dev->hw, hmc_info, n.sd_idx, sd_type, ROVIX_HMC_DIRECT_BP_SIZE);
        }
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: pf_hmc_add_bp_for_pble: error\n", kName);
            return ret;
        }
    }
    const bool direct = sd->entry_type == ROVIX_SD_TYPE_DIRECT;
    bool new_pd = false;
    void* va = nullptr;
    if (direct) {
        va = Offset(sd->u.bp.addr.va, n.a % ROVIX_HMC_DIRECT_BP_SIZE);
    } else {
        rovix_hmc_pd_entry* pd = sd->u.pd_table.pd_entry != nullptr
                                     ? &sd->u.pd_table.pd_entry[n.pd_idx % ROVIX_HMC_PD_CNT_IN_SD]
                                     : nullptr;
        if (pd == nullptr || !pd->valid) {
            rovix_status_code ret = rovix_add_pd_table_entry(dev->hw, hmc_info, n.pd_idx, nullptr);
            if (ret != ROVIX_SUCCESS) {
                if (new_sd) {
                    DropNewSd(dev, hmc_info, sd, false, true);
                }
                return ret;
            }
            pd = &sd->u.pd_table.pd_entry[n.pd_idx % ROVIX_HMC_PD_CNT_IN_SD];
            new_pd = true;
        }
        va = Offset(pd->bp.addr.va, n.a % ROVIX_HMC_PAGED_BP_SIZE);
    }
    const u32 fit = ChunksThatFit(chunk_type, direct, n.a);
    if (new_sd && pf) {
        // The SD counts as valid once the engine has it: a failed try leaves it to be programmed again.
        rovix_status_code ret = rovix_sc_update_sd(dev, hmc_info->hmc_fn_id, rovix_hmc_sd_page_pa(sd),
                                                   n.sd_idx, sd->entry_type, 1);
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: CQP FAILURE\n", kName);
            DropNewSd(dev, hmc_info, sd, ret == ROVIX_ERR_TIMEOUT, true);
            return ret;
        }
    }
    if (new_sd) {
        sd->valid = 1;
    }
    u32 count = 0;
    rovix_status_code ret = ChunkCount(kName, t, chunk_type, fit, &count);
    if (ret == ROVIX_SUCCESS && !pf) {
        ret = VfReportChunks(dev, hmc_info, t, count, n, new_pd);
    }
    if (ret != ROVIX_SUCCESS) {
        if (!pf) {
            // The PF has not learnt of this call's page: it goes, so that the next try reports it.
            DropNewVfPage(dev, hmc_info, sd, n, new_sd, new_pd);
        }
        return ret;
    }
    RecordChunks(t, va, count);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_pf_hmc_alloc_pble(rovix_sc_dev* dev, u32 chunk_type, u32* index) {
    static const char kName[] = "rovix_sc_pf_hmc_alloc_pble";
    if (!rovix_dev_valid(dev)) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_sc_pf_hmc_alloc_pble: bad dev ptr\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_pble_type_info* t = TypeInfo(dev, chunk_type);
    if (t == nullptr || index == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_sc_pf_hmc_alloc_pble: bad chunk_info ptr\n",
                          kName);
        return ROVIX_ERR_BAD_PTR;
    }
    u32 i = 0;
    while (i < t->max_chunk_cnt && t->chunks[i].in_use) {
        ++i;
    }
    if (i >= t->max_chunk_cnt) {
        return ROVIX_ERR_NO_PBLE_CHUNK;
    }
    // Chunks are backed in order. After the PBLE objects were deleted with chunks still held, the lowest
    // free chunk may lie past the next one to back: memory is attached until it has some.
    while (!t->chunks[i].backed) {
        const u32 last_added = t->last_added_chunk;
        rovix_status_code ret = rovix_pf_hmc_add_bp_for_pble(dev, dev->hmc_fn_id, chunk_type);
        if (ret != ROVIX_SUCCESS) {
            return ret;
        }
        if (t->last_added_chunk == last_added) {
            return ROVIX_ERR_INVALID_BACKING_PAGE;
        }
    }
    *index = i;
    t->chunks[i].in_use = 1;
    HwaDebugPrint("[%s,%04d] next_avail[%04d] \n", kName, __LINE__, t->next_avail);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_pfvf_hmc_free_pble(rovix_sc_dev* dev, u32 chunk_type, u32 index) {
    static const char kName[] = "rovix_sc_pfvf_hmc_free_pble";
    rovix_pble_type_info* t = rovix_dev_valid(dev) ? TypeInfo(dev, chunk_type) : nullptr;
    if (t == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (index >= t->max_chunk_cnt) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_sc_pfvf_hmc_free_pble: invalid pble index 0x%x\n",
                          kName, index);
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    t->chunks[index].in_use = 0;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_pf_hmc_pble_get_va(rovix_sc_dev* dev, u32 chunk_type, u32 index, void** va) {
    static const char kName[] = "rovix_sc_pf_hmc_pble_get_va";
    rovix_pble_type_info* t = rovix_dev_valid(dev) ? TypeInfo(dev, chunk_type) : nullptr;
    if (t == nullptr || va == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    HwaDebugPrint("[%s,%04d]: type_info[%p] chunk_size[%04d] idx[%04d]  max_chunk_cnt[%04d]\n", kName,
                  __LINE__, (void*)t, t->chunk_size, index, t->max_chunk_cnt);
    if (index >= t->max_chunk_cnt) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_sc_pf_hmc_pble_get_va: invalid pble index 0x%x\n",
                          kName, index);
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    *va = t->chunks[index].va;
    HwaDebugPrint("[%s,%04d] va[%llxh] \n", kName, __LINE__, (unsigned long long)(uintptr_t)*va);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_pf_hmc_pble_get_first_fpm_idx(rovix_sc_dev* dev, u32 chunk_type, u32 index,
                                                         u32* fpm_idx) {
    static const char kName[] = "rovix_sc_pf_hmc_pble_get_first_fpm_idx";
    rovix_pble_type_info* t = rovix_dev_valid(dev) ? TypeInfo(dev, chunk_type) : nullptr;
    if (t == nullptr || fpm_idx == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (index >= t->max_chunk_cnt) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: pble_get_first_fpm_idx: invalid pble index 0x%x\n",
                          kName, index);
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    HwaDebugPrint("[%s,%04d]  type_info[%p] indx[x%04x] max_chunk_cnt[x%04x] first_pble_idx[x%04x]\n", kName,
                  __LINE__, (void*)t, index, t->max_chunk_cnt, t->chunks[index].fpm_idx);
    *fpm_idx = t->chunks[index].fpm_idx;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_pf_hmc_del_pble_objects(rovix_sc_dev* dev, u8 hmc_fn_id) {
    static const char kName[] = "rovix_sc_pf_hmc_del_pble_objects";
    rovix_hmc_info* hmc_info = rovix_hmc_info_of(dev, hmc_fn_id);
    if (hmc_info == nullptr || hmc_info->hmc_obj == nullptr || hmc_info->sd_table.sd_entry == nullptr) {
        rovix_debug_print(
            dev, ROVIX_DEBUG_CQP,
            "%s: rovix_pf_hmc_delete_pble_objects: bad hmc_info or hmc_info->sd_table.sd_entry\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    const bool own = hmc_fn_id == dev->hmc_fn_id;
    const bool own_pf = dev->is_pf && own;
    u32 first = 0, last = 0;
    rovix_status_code ret = ROVIX_SUCCESS;
    if (PbleSdRange(hmc_info, &first, &last)) {
        for (u32 i = first; i <= last && ret == ROVIX_SUCCESS; ++i) {
            rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[i];
            if (!sd->valid) {
                continue;
            }
            if (sd->entry_type == ROVIX_SD_TYPE_PAGED) {
                rovix_hmc_pd_table* table = &sd->u.pd_table;
                // Only the PBLE area's pages: an SD it shares with other objects keeps theirs.
                for (u32 j = 0; j < ROVIX_HMC_PD_CNT_IN_SD && table->pd_entry != nullptr; ++j) {
                    rovix_hmc_pd_entry* pd = &table->pd_entry[j];
                    if (!pd->valid || !PdInPbleArea(hmc_info, (u64)i * ROVIX_HMC_PD_CNT_IN_SD + j)) {
                        continue;
                    }
                    rovix_set_64bit_val(table->pd_page_addr.va, 8 * j, 0);
                    if (own_pf) {
                        rovix_invalidate_pf_hmc_pd(dev->hw, i, j);
                    }
                    HwaDebugPrint("%s,%04d] index[%04d] pd_entry[%p] rsrc_pg[%llxh] \n", kName, __LINE__, j,
                                  (void*)pd, (unsigned long long)pd->rsrc_pg);
                    if (!pd->rsrc_pg) {
                        (void)rovix_free_dma_mem(dev->hw, &pd->bp.addr);
                    }
                    pd->valid = 0;
                    pd->bp.ref_cnt = 0;
                    if (--table->ref_cnt == 0) {
                        HwaDebugPrint("%s,%04d] calling rovix_free_virt_mem [i=%04d,j=%04d] sd_entry[%p] "
                                      "&pd_entry_virt_mem[%p] \n",
                                      kName, __LINE__, i, j, (void*)sd, (void*)&table->pd_entry_virt_mem);
                        (void)rovix_free_virt_mem(dev->hw, &table->pd_entry_virt_mem);
                        table->pd_entry = nullptr;
                    }
                }
                if (table->ref_cnt != 0) {
                    continue; // other objects' pages remain in this SD
                }
            }
            // The engine lets go of the segment before its memory goes back: a PF clears it through its CQP,
            // its own function's or a VF's alike; a VF has its PF clear it. Until then the memory stays.
            if (dev->is_pf) {
                ret = rovix_sc_update_sd(dev, hmc_fn_id, rovix_hmc_sd_page_pa(sd), i, sd->entry_type, 0);
                if (ret != ROVIX_SUCCESS) {
                    HwaDebugPrint("%s,%04d] CLEAR SD CQP CMD failed\n", kName, __LINE__);
                    break;
                }
            } else {
                rovix_update_sds_info report{};
                report.cnt = 1;
                report.hmc_fn_id = hmc_fn_id;
                report.entry[0] = rovix_hmc_sd_update_entry(i, rovix_hmc_sd_page_pa(sd), sd->entry_type, 0);
                if (rovix_vchnl_vf_sd_update(dev, &report) != ROVIX_SUCCESS) {
                    HwaDebugPrint("%s,%04d] CLEAR SD for VF failed\n", kName, __LINE__);
                    ret = ROVIX_ERR_CQP_COMPL_ERROR;
                    break;
                }
            }
            if (sd->entry_type == ROVIX_SD_TYPE_PAGED) {
                HwaDebugPrint(
                    "%s,%04d] calling rovix_free_dma_mem &sd_entry->u.bp.addr[%p] sd_entry->u.bp.addr[%p] "
                    "pd_page_addr.va[%p] \n",
                    kName, __LINE__, (void*)&sd->u.bp.addr, sd->u.bp.addr.va, sd->u.pd_table.pd_page_addr.va);
            }
            // A VF's direct page the PF only recorded is the VF's to free.
            (void)rovix_hmc_free_sd_memory(dev->hw, sd, own);
            sd->valid = 0;
            --hmc_info->sd_table.use_cnt;
        }
    }
    // The chunks are the device's own function's.
    rovix_pble_info* info = dev->pble_info;
    if (own && info != nullptr && info->signature == ROVIX_SIGNATURE_PBLE_INFO) {
        UnbackChunks(info, true);
    }
    return ret;
}

// ---- VF variants ----

rovix_status_code rovix_vf_hmc_add_bp(rovix_sc_dev* dev, rovix_dma_mem* bp, u32 sd_type, u32 chunk_type,
                                      u32* pd_sd_idx) {
    static const char kName[] = "rovix_vf_hmc_add_bp";
    if (pd_sd_idx == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_hmc_add_bp: invalid pd_sd_idx 0x%p\n", kName,
                          (void*)pd_sd_idx);
        return ROVIX_ERR_BAD_PTR;
    }
    if (bp == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_hmc_add_bp: bad bp ptr\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    if (!rovix_dev_valid(dev) || dev->hmc_info == nullptr || dev->hmc_info->hmc_obj == nullptr ||
        dev->hmc_info->sd_table.sd_entry == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_hmc_info* hmc_info = dev->hmc_info;
    rovix_pble_type_info* t = TypeInfo(dev, chunk_type);
    if (t == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (!HasMoreChunks(t)) {
        return ROVIX_ERR_NO_PBLE_CHUNK;
    }
    NextChunk n{};
    if (!NextChunkOf(hmc_info, t, &n)) {
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[n.sd_idx];
    const bool direct = sd_type == ROVIX_SD_TYPE_DIRECT;
    void* va = nullptr;
    if (direct) {
        // The page backs the whole segment from its start: it must be the next segment's first chunk.
        if (sd->valid || n.a % ROVIX_HMC_DIRECT_BP_SIZE != 0) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_hmc_add_bp: invalid pble idx sd\n", kName);
            return ROVIX_ERR_INVALID_PBLE_INDEX;
        }
        if (bp->size < ROVIX_HMC_DIRECT_BP_SIZE) {
            return ROVIX_ERR_INVALID_BACKING_PAGE;
        }
        sd->u.bp = rovix_hmc_bp{};
        sd->u.bp.entry_type = ROVIX_SD_TYPE_DIRECT;
        sd->u.bp.addr = *bp;
        sd->u.bp.sd_pd_index = n.sd_idx;
        sd->u.bp.ref_cnt = 1;
        sd->entry_type = ROVIX_SD_TYPE_DIRECT;
        sd->valid = 1;
        ++hmc_info->sd_table.use_cnt;
        va = bp->va;
        *pd_sd_idx = n.sd_idx;
    } else {
        if (!sd->valid) {
            // The PF keeps the PD table; the VF only needs the records.
            rovix_virt_mem records{};
            rovix_status_code ret = rovix_allocate_virt_mem(
                dev->hw, &records, ROVIX_HMC_PD_CNT_IN_SD * sizeof(rovix_hmc_pd_entry));
            if (ret != ROVIX_SUCCESS) {
                return ret;
            }
            sd->u.pd_table = rovix_hmc_pd_table{};
            sd->u.pd_table.pd_entry_virt_mem = records;
            sd->u.pd_table.pd_entry = static_cast<rovix_hmc_pd_entry*>(records.va);
            sd->u.pd_table.sd_index = n.sd_idx;
            sd->entry_type = ROVIX_SD_TYPE_PAGED;
            sd->valid = 1;
            ++hmc_info->sd_table.use_cnt;
        }
        if (sd->entry_type != ROVIX_SD_TYPE_PAGED || sd->u.pd_table.pd_entry == nullptr) {
            return ROVIX_ERR_INVALID_SD_TYPE;
        }
        rovix_hmc_pd_entry* pd = &sd->u.pd_table.pd_entry[n.pd_idx % ROVIX_HMC_PD_CNT_IN_SD];
        if (pd->valid) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_hmc_add_bp: invalid pble idx pd\n", kName);
            return ROVIX_ERR_INVALID_PBLE_INDEX;
        }
        if (bp->size < ROVIX_HMC_PAGED_BP_SIZE) {
            return ROVIX_ERR_INVALID_BACKING_PAGE;
        }
        pd->bp.entry_type = ROVIX_SD_TYPE_PAGED;
        pd->bp.addr = *bp;
        pd->bp.sd_pd_index = n.pd_idx;
        pd->bp.ref_cnt = 1;
        pd->sd_index = n.sd_idx;
        pd->rsrc_pg = 1;
        pd->valid = 1;
        ++sd->u.pd_table.ref_cnt;
        va = Offset(bp->va, n.a % ROVIX_HMC_PAGED_BP_SIZE);
        *pd_sd_idx = n.pd_idx;
    }
    u32 count = 0;
    rovix_status_code ret = ChunkCount(kName, t, chunk_type, ChunksThatFit(chunk_type, direct, n.a), &count);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    RecordChunks(t, va, count);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_pf_configure_vf_bp_for_pbles(rovix_sc_dev* dev, u8 hmc_fn_id, u32 sd_type, u32 idx,
                                                     u64 pa) {
    static const char kName[] = "rovix_pf_configure_vf_bp_for_pbles";
    if (dev == nullptr || hmc_fn_id < ROVIX_FIRST_VF_FPM_ID || hmc_fn_id > ROVIX_LAST_VF_FPM_ID) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                          "%s: rovix_pf_configure_vf_bp_for_pbles: invalid hmc_fn_id 0x%x\n", kName,
                          hmc_fn_id);
        return ROVIX_ERR_INVALID_HMC_FN_ID;
    }
    rovix_hmc_info* hmc_info = rovix_find_vf_hmc_info(dev, hmc_fn_id);
    if (hmc_info == nullptr || hmc_info->sd_table.sd_entry == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_pf_configure_vf_bp_for_pbles: invalid hmc_info\n",
                          kName);
        return ROVIX_ERR_INVALID_HMC_FN_ID;
    }
    if (sd_type == ROVIX_SD_TYPE_DIRECT) {
        if (idx >= hmc_info->sd_table.sd_cnt || hmc_info->sd_table.sd_entry[idx].valid) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                              "%s: rovix_pf_configure_vf_bp_for_pbles: invalid sd index \n", kName);
            return ROVIX_ERR_INVALID_SD_INDEX;
        }
        // The VF's page: the PF records where it is and never maps or frees it.
        rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[idx];
        sd->u.bp = rovix_hmc_bp{};
        sd->u.bp.entry_type = ROVIX_SD_TYPE_DIRECT;
        sd->u.bp.addr.pa = pa;
        sd->u.bp.addr.size = (u32)ROVIX_HMC_DIRECT_BP_SIZE;
        sd->u.bp.sd_pd_index = idx;
        sd->u.bp.ref_cnt = 1;
        sd->entry_type = ROVIX_SD_TYPE_DIRECT;
        ++hmc_info->sd_table.use_cnt;
        // Valid once the engine has it, so that the VF's next request for it programs a failed one.
        rovix_status_code ret = rovix_sc_update_sd(dev, hmc_fn_id, pa, idx, ROVIX_SD_TYPE_DIRECT, 1);
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: CQP FAILURE\n", kName);
            DropNewSd(dev, hmc_info, sd, ret == ROVIX_ERR_TIMEOUT, false);
            return ret;
        }
        sd->valid = 1;
        return ROVIX_SUCCESS;
    }
    const u32 sd_idx = idx / ROVIX_HMC_PD_CNT_IN_SD;
    if (sd_idx >= hmc_info->sd_table.sd_cnt) {
        return ROVIX_ERR_INVALID_PD_INDEX;
    }
    rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[sd_idx];
    if (!sd->valid) {
        rovix_status_code ret = rovix_add_sd_table_entry(dev->hw, hmc_info, sd_idx, ROVIX_SD_TYPE_PAGED,
                                                         ROVIX_HMC_DIRECT_BP_SIZE);
        if (ret != ROVIX_SUCCESS) {
            return ret;
        }
        ret = rovix_sc_update_sd(dev, hmc_fn_id, sd->u.pd_table.pd_page_addr.pa, sd_idx, ROVIX_SD_TYPE_PAGED,
                                 1);
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: CQP FAILURE\n", kName);
            DropNewSd(dev, hmc_info, sd, ret == ROVIX_ERR_TIMEOUT, true);
            return ret;
        }
        sd->valid = 1;
    }
    if (sd->entry_type != ROVIX_SD_TYPE_PAGED || sd->u.pd_table.pd_entry == nullptr) {
        return ROVIX_ERR_INVALID_SD_TYPE;
    }
    if (sd->u.pd_table.pd_entry[idx % ROVIX_HMC_PD_CNT_IN_SD].valid) {
        return ROVIX_ERR_INVALID_PD_INDEX;
    }
    rovix_dma_mem page{};
    page.pa = pa;
    page.size = (u32)ROVIX_HMC_PAGED_BP_SIZE;
    return rovix_add_pd_table_entry(dev->hw, hmc_info, idx, &page);
}

rovix_status_code rovix_pf_unconfigure_vf_pble_bp(rovix_sc_dev* dev, u8 hmc_fn_id) {
    static const char kName[] = "rovix_pf_unconfigure_vf_pble_bp";
    if (dev == nullptr || hmc_fn_id < ROVIX_FIRST_VF_FPM_ID || hmc_fn_id > ROVIX_LAST_VF_FPM_ID) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                          "%s: rovix_pf_unconfigure_vf_pble_bp: invalid hmc_fn_id 0x%x\n", kName, hmc_fn_id);
        return ROVIX_ERR_INVALID_HMC_FN_ID;
    }
    rovix_hmc_info* hmc_info = rovix_find_vf_hmc_info(dev, hmc_fn_id);
    if (hmc_info == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                          "%s: rovix_pf_unconfigure_vf_pble_bp: bad hmc_info ptr = NULL\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    if (hmc_info->sd_table.sd_entry == nullptr || hmc_info->hmc_obj == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                          "%s: rovix_pf_unconfigure_vf_pble_bp: bad sd_entry ptr = NULL\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    u32 first = 0, last = 0;
    if (!PbleSdRange(hmc_info, &first, &last)) {
        return ROVIX_SUCCESS;
    }
    for (u32 i = first; i <= last; ++i) {
        rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[i];
        if (!sd->valid) {
            continue;
        }
        if (sd->entry_type == ROVIX_SD_TYPE_PAGED) {
            for (u32 j = 0; j < ROVIX_HMC_PD_CNT_IN_SD && sd->u.pd_table.pd_entry != nullptr; ++j) {
                rovix_hmc_pd_entry* pd = &sd->u.pd_table.pd_entry[j];
                if (pd->valid) {
                    pd->bp.ref_cnt = 1; // the VF's page: one reference, never freed here
                    (void)rovix_remove_pd_bp(dev->hw, hmc_info, i * ROVIX_HMC_PD_CNT_IN_SD + j, 0);
                }
            }
        }
        // The engine lets go of the segment before the PD table page goes back.
        rovix_status_code ret = rovix_sc_update_sd(dev, hmc_fn_id, 0, i, sd->entry_type, 0);
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: CQP FAILURE\n", kName);
            return ret;
        }
        (void)rovix_hmc_free_sd_memory(dev->hw, sd, false); // a direct page is the VF's
        sd->valid = 0;
        --hmc_info->sd_table.use_cnt;
    }
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_vf_free_pbl_chunk_bp(rovix_sc_dev* dev) {
    static const char kName[] = "rovix_vf_free_pbl_chunk_bp";
    rovix_hmc_info* hmc_info = dev != nullptr ? dev->hmc_info : nullptr;
    if (hmc_info == nullptr || hmc_info->hmc_obj == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_free_pbl_chunk_bp: bad hmc_info ptr = NULL\n",
                          kName);
        return ROVIX_ERR_BAD_PTR;
    }
    if (hmc_info->sd_table.sd_entry == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_free_pbl_chunk_bp: bad sd_entry ptr = NULL\n",
                          kName);
        return ROVIX_ERR_BAD_PTR;
    }
    u32 first = 0, last = 0;
    if (PbleSdRange(hmc_info, &first, &last)) {
        for (u32 i = first; i <= last; ++i) {
            rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[i];
            if (!sd->valid) {
                continue;
            }
            // The pages are the VF's own, handed to rovix_vf_hmc_add_bp: they go back here.
            if (sd->entry_type == ROVIX_SD_TYPE_PAGED) {
                for (u32 j = 0; j < ROVIX_HMC_PD_CNT_IN_SD && sd->u.pd_table.pd_entry != nullptr; ++j) {
                    rovix_hmc_pd_entry* pd = &sd->u.pd_table.pd_entry[j];
                    if (pd->valid) {
                        (void)rovix_free_dma_mem(dev->hw, &pd->bp.addr);
                        pd->valid = 0;
                    }
                }
            }
            (void)rovix_hmc_free_sd_memory(dev->hw, sd, true);
            sd->valid = 0;
            --hmc_info->sd_table.use_cnt;
        }
    }
    rovix_pble_info* info = dev->pble_info;
    if (info != nullptr && info->signature == ROVIX_SIGNATURE_PBLE_INFO) {
        UnbackChunks(info, false);
    }
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_vf_hmc_alloc_pble(rovix_sc_dev* dev, u32 chunk_type, u32* fpm_idx, void** va,
                                          u32* index) {
    static const char kName[] = "rovix_vf_hmc_alloc_pble";
    rovix_pble_type_info* t = rovix_dev_valid(dev) ? TypeInfo(dev, chunk_type) : nullptr;
    if (t == nullptr || fpm_idx == nullptr || va == nullptr || index == nullptr) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_hmc_alloc_pble: bad dev ptr\n", kName);
        return ROVIX_ERR_BAD_PTR;
    }
    for (u32 n = 0; n < t->max_chunk_cnt; ++n) {
        const u32 i = (t->next_avail + n) % t->max_chunk_cnt;
        rovix_pble_chunk* c = &t->chunks[i];
        if (c->in_use) {
            continue;
        }
        if (!c->backed) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vf_hmc_alloc_pble: backing page no valid\n",
                              kName);
            return ROVIX_ERR_INVALID_BACKING_PAGE;
        }
        c->in_use = 1;
        *fpm_idx = c->fpm_idx;
        *va = c->va;
        *index = i;
        t->next_avail = (i + 1) % t->max_chunk_cnt;
        return ROVIX_SUCCESS;
    }
    return ROVIX_ERR_NO_PBLE_CHUNK;
}
