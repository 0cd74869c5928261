// HMC objects: backing memory for ranges of objects, the SD and PD bookkeeping, and how SD and PD changes
// reach the engine (rovix_hmc.h).
//
// An SD is programmed in the engine once it is valid in the bookkeeping, and cleared before its memory
// goes back; both happen for exactly the SDs one create or delete gathered, so that the engine never
// points at memory the host has taken back and never misses a segment the host attached.
#include "rovix_hmc.h"

#include "../quillo_hmc_segment.h"
#include "hwaprim.h"
#include "rovix_cqp.h"
#include "rovix_osdep.h"
#include "rovix_regs.h"
#include "rovix_vchnl.h"

namespace {

rovix_hmc_sd_entry* SdEntry(rovix_hmc_info* hmc_info, u32 sd_index) {
    if (hmc_info == nullptr || hmc_info->sd_table.sd_entry == nullptr ||
        sd_index >= hmc_info->sd_table.sd_cnt) {
        return nullptr;
    }
    return &hmc_info->sd_table.sd_entry[sd_index];
}

// Hands SD updates to the CQP in batches of 11. `next` yields the SD indexes to look at, one per call,
// false at the end; only SDs whose valid flag equals `setsd` are sent.
template <class Next>
rovix_status_code ProgramSds(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, u8 setsd, Next next) {
    if (dev == nullptr || dev->cqp == nullptr || dev->cqp->process_cqp_sds == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_update_sds_info info{};
    info.hmc_fn_id = hmc_info->hmc_fn_id;
    u32 sd_index = 0;
    while (next(&sd_index)) {
        rovix_hmc_sd_entry* sd = SdEntry(hmc_info, sd_index);
        if (sd == nullptr || (sd->valid != 0) != (setsd != 0)) {
            continue;
        }
        info.entry[info.cnt++] =
            rovix_hmc_sd_update_entry(sd_index, rovix_hmc_sd_page_pa(sd), sd->entry_type, setsd);
        if (info.cnt == ROVIX_HMC_SD_BATCH) {
            rovix_status_code ret = dev->cqp->process_cqp_sds(dev, &info);
            if (ret != ROVIX_SUCCESS) {
                rovix_debug_print(dev, ROVIX_DEBUG_CQP, "rovix_hmc_sd_grp: sd_programming failed\n");
                return ret;
            }
            info.cnt = 0;
        }
    }
    if (info.cnt != 0) {
        rovix_status_code ret = dev->cqp->process_cqp_sds(dev, &info);
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "rovix_hmc_sd_grp: sd_programming failed\n");
            return ret;
        }
    }
    return ROVIX_SUCCESS;
}

// The SDs one create or delete gathered in the HMC info's scratch list.
rovix_status_code ProgramGathered(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, u32 count, u8 setsd) {
    u32 i = 0;
    return ProgramSds(dev, hmc_info, setsd, [&](u32* sd_index) {
        if (i >= count) {
            return false;
        }
        *sd_index = hmc_info->sd_indexes[i++];
        return true;
    });
}

void FreePdRecords(rovix_hw* hw, rovix_hmc_pd_table* table) {
    if (table->pd_entry != nullptr) {
        (void)rovix_free_virt_mem(hw, &table->pd_entry_virt_mem);
        table->pd_entry = nullptr;
    }
}

void InvalidatePd(rovix_hw* hw, rovix_hmc_info* hmc_info, u32 pd_index, bool pf_form) {
    const u32 sd_idx = pd_index / ROVIX_HMC_PD_CNT_IN_SD;
    const u32 rel = pd_index % ROVIX_HMC_PD_CNT_IN_SD;
    if (pf_form) {
        rovix_invalidate_pf_hmc_pd(hw, sd_idx, rel);
    } else {
        rovix_invalidate_vf_hmc_pd(hw, sd_idx, rel, hmc_info->hmc_fn_id);
    }
}

// The segments and pages of objects [start, start + count) of one type: false when they do not fit in
// 64 bits.
bool ObjectRange(const rovix_hmc_obj_info* obj, u32 start, u32 count, quillo_hmc_span* span) {
    return quillo_hmc_object_span(obj->base, obj->size, start, count, span);
}

rovix_status_code CheckObjectRange(rovix_hmc_info* hmc_info, u32 type, u32 start, u32 count) {
    if (type >= ROVIX_HMC_OBJ_TYPES || start >= hmc_info->hmc_obj[type].cnt) {
        return ROVIX_ERR_INVALID_HMC_OBJ_INDEX;
    }
    if ((u64)start + count > hmc_info->hmc_obj[type].cnt) {
        return ROVIX_ERR_INVALID_HMC_OBJ_COUNT;
    }
    return ROVIX_SUCCESS;
}

bool ValidHmcInfo(const rovix_hmc_info* hmc_info) {
    return hmc_info != nullptr && hmc_info->signature == ROVIX_SIGNATURE_HMC_INFO &&
           hmc_info->hmc_obj != nullptr;
}

} // namespace

rovix_update_sd_entry rovix_hmc_sd_update_entry(u32 sd_index, u64 pa, u32 type, u8 setsd) {
    rovix_update_sd_entry e{};
    e.cmd = sd_index | ROVIX_HMC_SD_CMD_BITS;
    e.data = quillo_hmc_sd_data(pa, type == ROVIX_SD_TYPE_DIRECT, setsd != 0);
    return e;
}

u64 rovix_hmc_sd_page_pa(const rovix_hmc_sd_entry* sd) {
    return sd->entry_type == ROVIX_SD_TYPE_PAGED ? sd->u.pd_table.pd_page_addr.pa : sd->u.bp.addr.pa;
}

void rovix_invalidate_pf_hmc_pd(rovix_hw* hw, u32 sd_idx, u32 pd_idx) {
    rovix_wr_reg(hw, ROVIX_PF_PD_INVALIDATE,
                 sd_idx | ROVIX_PD_INVALIDATE_PF_FLAG | pd_idx << ROVIX_PD_INVALIDATE_PD_SHIFT);
}

void rovix_invalidate_vf_hmc_pd(rovix_hw* hw, u32 sd_idx, u32 pd_idx, u8 hmc_fn_id) {
    rovix_wr_reg(hw, ROVIX_VF_PD_INVALIDATE_BASE + 4u * hmc_fn_id,
                 sd_idx | pd_idx << ROVIX_PD_INVALIDATE_PD_SHIFT);
}

rovix_status_code rovix_hmc_free_sd_memory(rovix_hw* hw, rovix_hmc_sd_entry* sd, bool own_direct_page) {
    rovix_status_code ret = ROVIX_SUCCESS;
    if (sd->entry_type == ROVIX_SD_TYPE_PAGED) {
        // An SD that never had a page (a PBLE area before use) still holds its 512 records.
        FreePdRecords(hw, &sd->u.pd_table);
        ret = rovix_free_dma_mem(hw, &sd->u.pd_table.pd_page_addr);
    } else if (sd->entry_type == ROVIX_SD_TYPE_DIRECT) {
        if (own_direct_page) {
            ret = rovix_free_dma_mem(hw, &sd->u.bp.addr);
        }
        sd->u.bp = rovix_hmc_bp{};
    }
    sd->entry_type = ROVIX_SD_TYPE_INVALID;
    return ret;
}

rovix_status_code rovix_add_sd_table_entry(rovix_hw* hw, rovix_hmc_info* hmc_info, u32 sd_index, u32 type,
                                           u64 direct_mode_sz) {
    if (hmc_info == nullptr || hmc_info->sd_table.sd_entry == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_hmc_sd_entry* sd = SdEntry(hmc_info, sd_index);
    if (sd == nullptr) {
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    if (!sd->valid) {
        const bool paged = type == ROVIX_SD_TYPE_PAGED;
        rovix_dma_mem mem{};
        rovix_status_code ret = rovix_allocate_dma_mem(
            hw, &mem, paged ? ROVIX_HMC_PAGED_BP_SIZE : direct_mode_sz, ROVIX_HMC_PD_BP_BUF_ALIGNMENT);
        if (ret != ROVIX_SUCCESS) {
            return ret;
        }
        if (paged) {
            rovix_virt_mem records{};
            ret = rovix_allocate_virt_mem(hw, &records, ROVIX_HMC_PD_CNT_IN_SD * sizeof(rovix_hmc_pd_entry));
            if (ret != ROVIX_SUCCESS) {
                (void)rovix_free_dma_mem(hw, &mem);
                return ret;
            }
            // A descriptor of 0 is "not present": fresh DMA memory holds whatever was there before.
            HwaKMemset(mem.va, 0, ROVIX_HMC_PAGED_BP_SIZE);
            sd->u.pd_table = rovix_hmc_pd_table{};
            sd->u.pd_table.pd_page_addr = mem;
            sd->u.pd_table.pd_entry_virt_mem = records;
            sd->u.pd_table.pd_entry = static_cast<rovix_hmc_pd_entry*>(records.va);
            sd->u.pd_table.sd_index = sd_index;
        } else {
            sd->u.bp = rovix_hmc_bp{};
            sd->u.bp.entry_type = ROVIX_SD_TYPE_DIRECT;
            sd->u.bp.addr = mem;
            sd->u.bp.sd_pd_index = sd_index;
        }
        sd->entry_type = type;
        ++hmc_info->sd_table.use_cnt;
    }
    if (sd->entry_type == ROVIX_SD_TYPE_DIRECT) {
        ++sd->u.bp.ref_cnt;
    }
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_add_pd_table_entry(rovix_hw* hw, rovix_hmc_info* hmc_info, u32 pd_index,
                                           rovix_dma_mem* rsrc_pg) {
    const u32 sd_idx = pd_index / ROVIX_HMC_PD_CNT_IN_SD;
    rovix_hmc_sd_entry* sd = SdEntry(hmc_info, sd_idx);
    if (sd == nullptr) {
        return ROVIX_ERR_INVALID_PD_INDEX;
    }
    if (sd->entry_type != ROVIX_SD_TYPE_PAGED) {
        return ROVIX_SUCCESS;
    }
    rovix_hmc_pd_table* table = &sd->u.pd_table;
    if (table->pd_entry == nullptr) {
        // The records went with the SD's last PD while the SD itself stayed (a create that gave its pages
        // back): they come again with the next PD.
        rovix_status_code ret = rovix_allocate_virt_mem(hw, &table->pd_entry_virt_mem,
                                                        ROVIX_HMC_PD_CNT_IN_SD * sizeof(rovix_hmc_pd_entry));
        if (ret != ROVIX_SUCCESS) {
            return ret;
        }
        table->pd_entry = static_cast<rovix_hmc_pd_entry*>(table->pd_entry_virt_mem.va);
    }
    const u32 rel = pd_index % ROVIX_HMC_PD_CNT_IN_SD;
    rovix_hmc_pd_entry* pd = &table->pd_entry[rel];
    if (!pd->valid) {
        rovix_dma_mem page{};
        if (rsrc_pg != nullptr) {
            page = *rsrc_pg;
            pd->rsrc_pg = 1;
        } else {
            rovix_status_code ret =
                rovix_allocate_dma_mem(hw, &page, ROVIX_HMC_PAGED_BP_SIZE, ROVIX_HMC_PD_BP_BUF_ALIGNMENT);
            if (ret != ROVIX_SUCCESS) {
                return ret;
            }
            pd->rsrc_pg = 0;
        }
        pd->bp.entry_type = ROVIX_SD_TYPE_PAGED;
        pd->bp.addr = page;
        pd->bp.sd_pd_index = pd_index;
        pd->sd_index = sd_idx;
        quillo_hmc_write_pd(table->pd_page_addr.va, rel, page.pa | QUILLO_HMC_PD_VALID);
        pd->valid = 1;
        ++table->ref_cnt;
        if (hmc_info->hmc_fn_id < ROVIX_FIRST_VF_FPM_ID) {
            InvalidatePd(hw, hmc_info, pd_index, true);
        } else if (hw == nullptr || hmc_info->hmc_fn_id != hw->fn_num) {
            InvalidatePd(hw, hmc_info, pd_index, false);
        }
    }
    ++pd->bp.ref_cnt;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_remove_pd_bp(rovix_hw* hw, rovix_hmc_info* hmc_info, u32 idx, u8 is_pf) {
    const u32 sd_idx = idx / ROVIX_HMC_PD_CNT_IN_SD;
    rovix_hmc_sd_entry* sd = SdEntry(hmc_info, sd_idx);
    if (sd == nullptr) {
        return ROVIX_ERR_INVALID_PD_INDEX;
    }
    if (sd->entry_type != ROVIX_SD_TYPE_PAGED) {
        return ROVIX_ERR_INVALID_SD_TYPE;
    }
    rovix_hmc_pd_table* table = &sd->u.pd_table;
    const u32 rel = idx % ROVIX_HMC_PD_CNT_IN_SD;
    if (table->pd_entry == nullptr || !table->pd_entry[rel].valid) {
        return ROVIX_ERR_INVALID_PD_INDEX;
    }
    rovix_hmc_pd_entry* pd = &table->pd_entry[rel];
    if (pd->bp.ref_cnt > 0) {
        --pd->bp.ref_cnt;
    }
    if (pd->bp.ref_cnt > 0) {
        return ROVIX_SUCCESS;
    }
    pd->valid = 0;
    --table->ref_cnt;
    quillo_hmc_write_pd(table->pd_page_addr.va, rel, 0);
    InvalidatePd(hw, hmc_info, idx, is_pf != 0);
    rovix_status_code ret = ROVIX_SUCCESS;
    if (!pd->rsrc_pg) {
        ret = rovix_free_dma_mem(hw, &pd->bp.addr);
    }
    pd->bp.addr = rovix_dma_mem{};
    pd->rsrc_pg = 0;
    if (table->ref_cnt == 0) {
        FreePdRecords(hw, table);
    }
    return ret;
}

rovix_status_code rovix_prep_remove_sd_bp(rovix_hmc_info* hmc_info, u32 idx) {
    rovix_hmc_sd_entry* sd = SdEntry(hmc_info, idx);
    if (sd == nullptr) {
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    if (sd->u.bp.ref_cnt > 0) {
        --sd->u.bp.ref_cnt;
    }
    if (sd->u.bp.ref_cnt > 0) {
        return ROVIX_ERR_ENTRY_IN_USE;
    }
    --hmc_info->sd_table.use_cnt;
    sd->valid = 0;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_prep_remove_pd_page(rovix_hmc_info* hmc_info, u32 idx) {
    rovix_hmc_sd_entry* sd = SdEntry(hmc_info, idx);
    if (sd == nullptr) {
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    if (sd->u.pd_table.ref_cnt > 0) {
        return ROVIX_ERR_ENTRY_IN_USE;
    }
    sd->valid = 0;
    --hmc_info->sd_table.use_cnt;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_hmc_sd_grp(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, u32 sd_index, u32 sd_cnt,
                                   u8 setsd) {
    if (!ValidHmcInfo(hmc_info)) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u64 end = (u64)sd_index + sd_cnt;
    u64 i = sd_index;
    return ProgramSds(dev, hmc_info, setsd, [&](u32* next) {
        if (i >= end) {
            return false;
        }
        *next = (u32)i++;
        return true;
    });
}

rovix_status_code rovix_sc_update_sd(rovix_sc_dev* dev, u8 hmc_fn_id, u64 pa, u32 sd_idx, u32 type,
                                     u8 setsd) {
    if (dev == nullptr || dev->cqp == nullptr || dev->cqp->process_cqp_sds == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_update_sds_info info{};
    info.cnt = 1;
    info.hmc_fn_id = hmc_fn_id;
    info.entry[0] = rovix_hmc_sd_update_entry(sd_idx, pa, type, setsd);
    return dev->cqp->process_cqp_sds(dev, &info);
}

rovix_status_code rovix_sc_create_hmc_obj(rovix_sc_dev* dev, rovix_hmc_create_obj_info* info) {
    if (dev == nullptr || info == nullptr || !ValidHmcInfo(info->hmc_info)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_hmc_info* hmc_info = info->hmc_info;
    rovix_status_code ret = CheckObjectRange(hmc_info, info->rsrc_type, info->start_idx, info->count);
    if (ret != ROVIX_SUCCESS) {
        if (ret == ROVIX_ERR_INVALID_HMC_OBJ_COUNT) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error type %u, start = %u, req cnt %u, cnt = %u\n",
                              "rovix_sc_create_hmc_obj", info->rsrc_type, info->start_idx, info->count,
                              hmc_info->hmc_obj[info->rsrc_type].cnt);
        }
        return ret;
    }
    info->add_sd_cnt = 0;
    if (!dev->is_pf) {
        // A VF cannot program the cache: its PF creates the objects for it. The range goes as asked (its
        // first index included), so that the PF backs the very objects the VF checked above.
        return rovix_vchnl_vf_add_hmc_objs(dev, info->rsrc_type, info->start_idx, info->count);
    }
    if (info->count == 0) {
        return ROVIX_SUCCESS;
    }
    quillo_hmc_span span{};
    if (!ObjectRange(&hmc_info->hmc_obj[info->rsrc_type], info->start_idx, info->count, &span)) {
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    const u64 sd_idx = span.first_sd, sd_lmt = span.sd_limit;
    if (sd_idx >= hmc_info->sd_table.sd_cnt || sd_lmt > hmc_info->sd_table.sd_cnt ||
        sd_lmt - sd_idx > ROVIX_HMC_MAX_SD_COUNT) {
        return ROVIX_ERR_INVALID_SD_INDEX;
    }

    for (u64 j = sd_idx; j < sd_lmt && ret == ROVIX_SUCCESS; ++j) {
        rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[j];
        const bool was_valid = sd->valid != 0;
        ret = rovix_add_sd_table_entry(dev->hw, hmc_info, (u32)j, info->entry_type, ROVIX_HMC_DIRECT_BP_SIZE);
        if (ret != ROVIX_SUCCESS) {
            break;
        }
        if (sd->entry_type == ROVIX_SD_TYPE_PAGED && hmc_info == dev->hmc_info &&
            info->rsrc_type != ROVIX_HMC_OBJ_PBLE) {
            u64 from = 0, to = 0;
            quillo_hmc_pages_in_sd(&span, j, &from, &to);
            for (u64 k = from; k < to; ++k) {
                ret = rovix_add_pd_table_entry(dev->hw, hmc_info, (u32)k, nullptr);
                if (ret != ROVIX_SUCCESS) {
                    // Take back what this SD got here; objects without pages must not be reported
                    // created, so the failure ends the create.
                    while (k-- > from) {
                        (void)rovix_remove_pd_bp(dev->hw, hmc_info, (u32)k, info->is_pf);
                    }
                    break;
                }
            }
        }
        if (!was_valid) {
            hmc_info->sd_indexes[info->add_sd_cnt++] = (u32)j;
            sd->valid = 1;
        }
    }
    // The SDs made valid so far are programmed whatever happened, so that the engine sees what the
    // bookkeeping holds and a later delete clears them.
    if (info->add_sd_cnt != 0) {
        rovix_status_code program = ProgramGathered(dev, hmc_info, info->add_sd_cnt, 1);
        if (ret == ROVIX_SUCCESS) {
            ret = program;
        }
    }
    return ret;
}

rovix_status_code rovix_sc_del_hmc_obj(rovix_sc_dev* dev, rovix_hmc_del_obj_info* info, u8 reset) {
    static const char kName[] = "rovix_sc_del_hmc_obj";
    if (dev == nullptr || info == nullptr || !ValidHmcInfo(info->hmc_info)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_hmc_info* hmc_info = info->hmc_info;
    rovix_status_code ret = CheckObjectRange(hmc_info, info->rsrc_type, info->start_idx, info->count);
    if (ret == ROVIX_ERR_INVALID_HMC_OBJ_INDEX) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error start_idx[%04d]  >= [type %04d].cnt[%04d]\n",
                          kName, info->start_idx, info->rsrc_type,
                          info->rsrc_type < ROVIX_HMC_OBJ_TYPES ? hmc_info->hmc_obj[info->rsrc_type].cnt : 0);
        return ret;
    }
    if (ret == ROVIX_ERR_INVALID_HMC_OBJ_COUNT) {
        rovix_debug_print(
            dev, ROVIX_DEBUG_CQP, "%s: error start_idx[%04d] + count %04d  >= [type %04d].cnt[%04d]\n", kName,
            info->start_idx, info->count, info->rsrc_type, hmc_info->hmc_obj[info->rsrc_type].cnt);
        return ret;
    }
    info->del_sd_cnt = 0;
    if (!dev->is_pf) {
        // A VF has its PF release the objects. Its PBLE pages are its own: they go back here, but only
        // once the PF has had the engine let go of them (a refusal keeps them, as the engine may still
        // use them).
        ret = rovix_vchnl_vf_del_hmc_obj(dev, info->rsrc_type, info->start_idx, info->count);
        if (info->rsrc_type != ROVIX_HMC_OBJ_PBLE || ret != ROVIX_SUCCESS) {
            return ret;
        }
    }
    if (info->count == 0) {
        return ROVIX_SUCCESS;
    }
    quillo_hmc_span span{};
    if (!ObjectRange(&hmc_info->hmc_obj[info->rsrc_type], info->start_idx, info->count, &span)) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error invalid sd_idx\n", kName);
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    const u64 sd_idx = span.first_sd, sd_lmt = span.sd_limit;
    const u64 pd_idx = span.first_page, pd_lmt = span.page_limit;
    // The SD range is checked before any PD is looked at: the PDs are found through their SDs.
    if (sd_idx >= hmc_info->sd_table.sd_cnt || sd_lmt > hmc_info->sd_table.sd_cnt ||
        sd_lmt - sd_idx > ROVIX_HMC_MAX_SD_COUNT) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error invalid sd_idx\n", kName);
        return ROVIX_ERR_INVALID_SD_INDEX;
    }
    for (u64 k = pd_idx; k < pd_lmt; ++k) {
        rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[k / ROVIX_HMC_PD_CNT_IN_SD];
        if (!sd->valid || sd->entry_type != ROVIX_SD_TYPE_PAGED || sd->u.pd_table.pd_entry == nullptr ||
            !sd->u.pd_table.pd_entry[k % ROVIX_HMC_PD_CNT_IN_SD].valid) {
            continue;
        }
        ret = rovix_remove_pd_bp(dev->hw, hmc_info, (u32)k, info->is_pf);
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error\n", kName);
            return ret;
        }
    }
    for (u64 j = sd_idx; j < sd_lmt; ++j) {
        rovix_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[j];
        if (!sd->valid) {
            continue;
        }
        ret = sd->entry_type == ROVIX_SD_TYPE_DIRECT ? rovix_prep_remove_sd_bp(hmc_info, (u32)j)
                                                     : rovix_prep_remove_pd_page(hmc_info, (u32)j);
        if (ret == ROVIX_SUCCESS) {
            hmc_info->sd_indexes[info->del_sd_cnt++] = (u32)j;
        }
    }
    return rovix_finish_del_sd_reg(dev, info, reset);
}

rovix_status_code rovix_finish_del_sd_reg(rovix_sc_dev* dev, rovix_hmc_del_obj_info* info, u8 reset) {
    static const char kName[] = "rovix_finish_del_sd_reg";
    (void)reset;
    if (dev == nullptr || info == nullptr || !ValidHmcInfo(info->hmc_info)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_hmc_info* hmc_info = info->hmc_info;
    rovix_status_code ret = ROVIX_SUCCESS;
    // A PF clears the SDs through its CQP, its own function's and those it deletes for a VF alike (the
    // request's PF flag says only which PD invalidate form applies); a VF cannot reach the engine.
    if (dev->is_pf && info->del_sd_cnt != 0) {
        ret = ProgramGathered(dev, hmc_info, info->del_sd_cnt, 0);
        // A device that left the bus uses none of the pages: they go back, or nothing would ever free them.
        if (ret != ROVIX_SUCCESS && !rovix_device_gone(dev->hw)) {
            // The engine may still use these pages: they stay with the host rather than go back. Only the
            // host's own records of the (now unused) PDs go, as the engine never sees them.
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error cqp sd sd_grp\n", kName);
            for (u32 i = 0; i < info->del_sd_cnt; ++i) {
                rovix_hmc_sd_entry* sd = SdEntry(hmc_info, hmc_info->sd_indexes[i]);
                if (sd != nullptr && sd->entry_type == ROVIX_SD_TYPE_PAGED) {
                    FreePdRecords(dev->hw, &sd->u.pd_table);
                }
            }
            return ret;
        }
    }
    const rovix_status_code programmed = ret;
    for (u32 i = 0; i < info->del_sd_cnt; ++i) {
        rovix_hmc_sd_entry* sd = SdEntry(hmc_info, hmc_info->sd_indexes[i]);
        if (sd == nullptr) {
            continue;
        }
        ret = rovix_hmc_free_sd_memory(dev->hw, sd, true);
        if (ret != ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error cqp sd mem\n", kName);
        }
    }
    return programmed != ROVIX_SUCCESS ? programmed : ret;
}
