// FPM and HMC configuration (rovix_hmc.h): the query and commit buffers, the sizing of the object counts,
// and the HMC set-up of the function itself and of its VFs.
//
// Everything the function manager writes (limits, object sizes, block sizes, bases) is the device's word:
// the sizing refuses sums that do not fit and block sizes of 0 rather than wrap or divide by them.
#include "rovix_cqp.h"
#include "rovix_cqp_cmds.h"
#include "rovix_hmc.h"
#include "rovix_osdep.h"
#include "rovix_regs.h"

// Takes a function's HMC limits from the function manager, settles how many objects of each type
// it gets, and hands those counts back in exchange for base addresses. For the device's own
// function, rovix_config_fpm_values runs the whole path: query, sizing loop, commit, then a new SD
// table sized from the result. For a VF, rovix_pf_init_vfhmc queries and records the counts, and
// configure_iw_fpm is the step that commits them. The query must come first, as it fills the
// limits and sets the signature that the commit checks. Both directions share the device's one
// query buffer, one commit buffer and one set of misc values, so each reply is parsed before the
// buffer is used again.
static_assert(sizeof(rovix_hmc_sd_entry) <= ROVIX_HMC_SD_ENTRY_BYTES, "SD bookkeeping is 64 bytes an entry");

namespace {

// The SD bookkeeping of one function is bounded by what the query's SD field can name, twice (the
// function's first index and its count).
constexpr u64 kMaxSdEntries = 2 * (ROVIX_FPM_QUERY_MAX_SDS_MASK + 1);

bool OwnFunction(const rovix_sc_dev* dev, u8 hmc_fn_id) {
    return hmc_fn_id == dev->hmc_fn_id;
}

// Accepts the device's own function or an id in the VF range. It does not say that a VF record
// exists for the id; callers find that out through the lookup.
bool ValidFunction(const rovix_sc_dev* dev, u8 hmc_fn_id) {
    return OwnFunction(dev, hmc_fn_id) ||
           (hmc_fn_id >= ROVIX_FIRST_VF_FPM_ID && hmc_fn_id <= ROVIX_LAST_VF_FPM_ID);
}

// Describes a buffer the device already holds, so that it can be passed to a CQP command. Nothing
// is allocated, and the descriptor owns nothing that would have to be freed.
rovix_dma_mem FpmBuffer(u64* va, u64 pa) {
    rovix_dma_mem mem{};
    mem.va = va;
    mem.pa = pa;
    mem.size = ROVIX_FPM_BUF_SIZE;
    return mem;
}

// Runs after the query has been parsed, because the parse stores a device-reported size for PBLE
// that this replaces. The fixed type is skipped by the parse, so its size and its limit of 1 come
// from here alone.
void SetFixedSizes(rovix_hmc_obj_info* obj) {
    obj[ROVIX_HMC_OBJ_XFFL].size = ROVIX_HMC_FL_OBJ_SIZE;
    obj[ROVIX_HMC_OBJ_Q1FL].size = ROVIX_HMC_FL_OBJ_SIZE;
    obj[ROVIX_HMC_OBJ_PBLE].size = ROVIX_HMC_PBLE_SIZE;
    obj[ROVIX_HMC_OBJ_FIXED].size = ROVIX_HMC_FIXED_OBJ_SIZE;
    obj[ROVIX_HMC_OBJ_FIXED].max_cnt = 1;
}

// Σ cnt × size over the types, each type printed with the running sum when `format` is given; false when
// the sum does not fit in 64 bits.
bool BytesNeeded(rovix_sc_dev* dev, const rovix_hmc_obj_info* obj, const char* format, u64* bytes) {
    u64 sum = 0;
    for (u32 i = 0; i < ROVIX_HMC_OBJ_TYPES; ++i) {
        u64 part = 0;
        // The product is taken in 64 bits and both steps are checked, so a huge count or size from
        // the device ends in false. `*bytes` is written only on success.
        if (__builtin_mul_overflow((u64)obj[i].cnt, obj[i].size, &part) ||
            __builtin_add_overflow(sum, part, &sum)) {
            return false;
        }
        if (format != nullptr) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, format, "rovix_config_fpm_values", i,
                              (unsigned long long)sum, obj[i].cnt, (unsigned long long)obj[i].size);
        }
    }
    *bytes = sum;
    return true;
}

// Gives 1 for 0 and 1, 8 for 5, and 512 for 512. The second loop condition stops at 0x80000000:
// one more shift would make p 0 and the loop would never end. Larger inputs therefore also give
// 0x80000000.
u32 RoundUpPowerOfTwo(u32 v) {
    u32 p = 1;
    while (p < v && p < 0x80000000u) {
        p <<= 1;
    }
    return p;
}

// The SD bookkeeping table of `entries` SDs, replacing the one the HMC info held.
rovix_status_code AllocateSdTable(rovix_sc_dev* dev, rovix_hmc_info* hmc_info, u64 entries) {
    // Checked before the multiplication below, whose result is narrowed to 32 bits for the
    // allocator.
    if (entries > kMaxSdEntries) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    if (hmc_info->sd_table.sd_entry != nullptr) {
        (void)rovix_free_virt_mem(dev->hw, &hmc_info->sd_table.addr);
        // Cleared before the new allocation, so that a failure leaves a null table, which the SD
        // lookups refuse, and not a pointer to freed memory.
        hmc_info->sd_table.sd_entry = nullptr;
    }
    rovix_status_code ret =
        rovix_allocate_virt_mem(dev->hw, &hmc_info->sd_table.addr, (u32)(entries * ROVIX_HMC_SD_ENTRY_BYTES));
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    // The memory was sized by ROVIX_HMC_SD_ENTRY_BYTES but is indexed by the type's own size; the
    // static_assert at the top keeps the last entry inside it. sd_cnt is left to the caller.
    hmc_info->sd_table.sd_entry = static_cast<rovix_hmc_sd_entry*>(hmc_info->sd_table.addr.va);
    hmc_info->sd_table.use_cnt = 0;
    return ROVIX_SUCCESS;
}

} // namespace

// Searches the VF slots by FPM id, not by slot number. Slots may be empty, so each is tested
// before it is read; null means that no VF has this id.
rovix_vfdev* rovix_find_vf_dev(rovix_sc_dev* dev, u8 hmc_fn_id) {
    if (dev == nullptr) {
        return nullptr;
    }
    for (u32 i = 0; i < ROVIX_MAX_VF_PER_PF; ++i) {
        if (dev->vf_dev[i] != nullptr && dev->vf_dev[i]->fpm_id == hmc_fn_id) {
            return dev->vf_dev[i];
        }
    }
    return nullptr;
}

// The result points into the VF's own record and is valid only as long as that record is.
rovix_hmc_info* rovix_find_vf_hmc_info(rovix_sc_dev* dev, u8 hmc_fn_id) {
    rovix_vfdev* vf = rovix_find_vf_dev(dev, hmc_fn_id);
    return vf != nullptr ? &vf->hmc_info : nullptr;
}

// The own function is tested first, as it has no VF slot. Null comes back for an unknown id, and
// also when the device has no HMC info yet.
rovix_hmc_info* rovix_hmc_info_of(rovix_sc_dev* dev, u8 hmc_fn_id) {
    if (dev == nullptr) {
        return nullptr;
    }
    return OwnFunction(dev, hmc_fn_id) ? dev->hmc_info : rovix_find_vf_hmc_info(dev, hmc_fn_id);
}

// Fills the limits, object sizes and SD range from the reply. info->hmc_obj must already point to
// an array of ROVIX_HMC_OBJ_TYPES entries. Counts are not touched: only max_cnt is set, and
// choosing cnt is the caller's part.
rovix_status_code parse_fpm_query_buf(u64* buf, rovix_hmc_info* info, rovix_hmc_fpm_misc* fpm_misc) {
    if (buf == nullptr || info == nullptr || info->hmc_obj == nullptr || fpm_misc == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    u64 q = 0;
    rovix_get_64bit_val(buf, 0, &q);
    info->first_sd_index = (u16)(q & ROVIX_FPM_QUERY_FIRST_SD_MASK);
    const u32 max_sds = (u32)(q >> ROVIX_FPM_QUERY_MAX_SDS_SHIFT & ROVIX_FPM_QUERY_MAX_SDS_MASK);
    fpm_misc->max_sds = max_sds;
    // The SD count includes the indexes below the function's first one: a first index of 10 with
    // 100 SDs gives 110, so index 109 is the last that passes a bounds check.
    info->sd_table.sd_cnt = max_sds + info->first_sd_index;
    for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
        if (type == ROVIX_HMC_OBJ_FIXED) {
            continue; // no entry of its own: qword 6 describes type 6
        }
        // Qword 0 holds the SD range, so types 0 to 4 sit one qword later, in 1 to 5. Type 5 has
        // none, which brings type 6 and those after it back in step with their own number.
        const u32 qword = type < ROVIX_HMC_OBJ_FIXED ? type + 1 : type;
        rovix_get_64bit_val(buf, 8 * qword, &q);
        u64 mask = ROVIX_FPM_QUERY_MAX_CNT_MASK;
        if (type == ROVIX_HMC_OBJ_QP) {
            mask = ROVIX_FPM_QUERY_QP_CNT_MASK;
        } else if (type == ROVIX_HMC_OBJ_CQ) {
            mask = ROVIX_FPM_QUERY_CQ_CNT_MASK;
        }
        info->hmc_obj[type].max_cnt = (u32)(q & mask);
        // The device reports the size as a power of two: a field of 6 means 1 << 6 = 64 bytes. The
        // shift is done in 64 bits, so exponents above 31 keep their value.
        info->hmc_obj[type].size = 1ull << (q >> ROVIX_FPM_QUERY_SIZE_SHIFT & ROVIX_FPM_QUERY_SIZE_MASK);
        if (type == ROVIX_HMC_OBJ_XFFL) {
            // For the two free-list types the upper bits carry a block size, which the sizing
            // later divides by, so the size just decoded from those bits is replaced with the
            // fixed one.
            fpm_misc->xf_block_size = (u32)(q >> ROVIX_FPM_QUERY_BLOCK_SHIFT);
            info->hmc_obj[type].size = ROVIX_HMC_FL_OBJ_SIZE;
        } else if (type == ROVIX_HMC_OBJ_Q1FL) {
            fpm_misc->q1_block_size = (u32)(q >> ROVIX_FPM_QUERY_BLOCK_SHIFT);
            info->hmc_obj[type].size = ROVIX_HMC_FL_OBJ_SIZE;
        }
    }
    rovix_get_64bit_val(buf, 8 * ROVIX_FPM_QUERY_MISC_QWORD, &q);
    fpm_misc->max_ceqs = (u32)(q & ROVIX_FPM_QUERY_MAX_CEQS_MASK);
    fpm_misc->ht_multiplier = (u32)(q >> ROVIX_FPM_QUERY_HT_MULT_SHIFT & ROVIX_FPM_QUERY_HT_MULT_MASK);
    fpm_misc->timer_bucket = (u32)(q >> ROVIX_FPM_QUERY_TIMER_SHIFT & ROVIX_FPM_QUERY_TIMER_MASK);
    return ROVIX_SUCCESS;
}

// Takes the bases, and any changed counts, from the reply to a commit. The base field is in units
// of ROVIX_FPM_COMMIT_BASE_UNIT, so it is multiplied back to an address offset in bytes.
rovix_status_code parse_fpm_commit_buf(u64* buf, rovix_hmc_obj_info* info) {
    if (buf == nullptr || info == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
        u64 q = 0;
        rovix_get_64bit_val(buf, 8 * type, &q);
        info[type].base = (q >> ROVIX_FPM_COMMIT_BASE_SHIFT) * ROVIX_FPM_COMMIT_BASE_UNIT;
        const u32 cnt = (u32)(q & ROVIX_FPM_COMMIT_CNT_MASK);
        // A count of 0 in the reply leaves the host's count as it was.
        if (cnt != 0) {
            info[type].cnt = cnt;
        }
    }
    return ROVIX_SUCCESS;
}

// Queries one function's limits and prepares its HMC info for sizing. Counts are not chosen here.
// For a VF its record must already be in dev->vf_dev, and its SD table is allocated here,
// replacing an earlier one; the own function's table waits until rovix_config_fpm_values knows the
// final counts.
rovix_status_code rovix_sc_init_iw_hmc(rovix_sc_dev* dev, u8 hmc_fn_id) {
    if (dev == nullptr || dev->cqp == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (!ValidFunction(dev, hmc_fn_id)) {
        return ROVIX_ERR_INVALID_HMC_FN_ID;
    }
    rovix_debug_print(dev, ROVIX_DEBUG_CQP, "hmc_fn_id %u, dev->hmc_fn_id %u\n", hmc_fn_id, dev->hmc_fn_id);
    const bool own = OwnFunction(dev, hmc_fn_id);
    rovix_hmc_info* hmc_info = nullptr;
    if (own) {
        hmc_info = dev->hmc_info;
        if (hmc_info == nullptr || hmc_info->hmc_obj == nullptr) {
            return ROVIX_ERR_BAD_PTR;
        }
    } else {
        rovix_vfdev* vf = rovix_find_vf_dev(dev, hmc_fn_id);
        if (vf == nullptr) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "rovix_sc_init_iw_hmc: incorrect vf_dev\n");
            return ROVIX_ERR_BAD_PTR;
        }
        hmc_info = &vf->hmc_info;
        // Must be set before the parse below, which refuses an info without an object array.
        hmc_info->hmc_obj = vf->hmc_obj;
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "vf_dev %p, hmc_info %p, hmc_obj %p\n", (void*)vf,
                          (void*)hmc_info, (void*)hmc_info->hmc_obj);
    }
    hmc_info->hmc_fn_id = hmc_fn_id;
    // configure_iw_fpm and the object create and delete calls check this mark before they use the
    // info.
    hmc_info->signature = ROVIX_SIGNATURE_HMC_INFO;

    // A VF's values are queried on its behalf through the PF's CQP into the device's query buffer, which
    // is parsed at once: the CCQ carries the completion once it exists.
    rovix_dma_mem query = FpmBuffer(dev->fpm_query_buf, dev->fpm_query_buf_pa);
    const u8 wait = own || dev->ccq == nullptr ? ROVIX_CQP_WAIT_POLL_REGS : ROVIX_CQP_WAIT_POLL_CQ;
    rovix_status_code ret = rovix_sc_query_fpm_values(dev->cqp, 0, hmc_fn_id, &query, 1, wait);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    // The misc values are kept once per device, so a VF's query overwrites those of the own
    // function. rovix_config_fpm_values queries again before it reads them.
    ret = parse_fpm_query_buf(dev->fpm_query_buf, hmc_info, &dev->hmc_fpm_misc);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    rovix_debug_buf(dev, ROVIX_DEBUG_CQP, "QUERY FPM BUFFER", dev->fpm_query_buf, ROVIX_FPM_BUF_SIZE);
    if (!own) {
        ret = AllocateSdTable(dev, hmc_info, (u64)hmc_info->sd_table.sd_cnt + hmc_info->first_sd_index);
        if (ret != ROVIX_SUCCESS) {
            return ret;
        }
        rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                          "TBD: Free SD table on VF reset once implemented in the client interface!!!!");
    }
    SetFixedSizes(hmc_info->hmc_obj);
    return ROVIX_SUCCESS;
}

// Sends the counts held in the HMC info and takes the resulting bases into the same object array.
// The signature test means rovix_sc_init_iw_hmc must have run for this function first.
rovix_status_code configure_iw_fpm(rovix_sc_dev* dev, u8 hmc_fn_id) {
    if (dev == nullptr || dev->cqp == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (!ValidFunction(dev, hmc_fn_id)) {
        return ROVIX_ERR_INVALID_HMC_FN_ID;
    }
    const bool own = OwnFunction(dev, hmc_fn_id);
    rovix_hmc_info* hmc_info = rovix_hmc_info_of(dev, hmc_fn_id);
    if (hmc_info == nullptr || hmc_info->signature != ROVIX_SIGNATURE_HMC_INFO ||
        hmc_info->hmc_obj == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Covers every qword of the buffer, not just the object types, so that nothing from an earlier
    // reply is sent again.
    for (u32 type = 0; type < ROVIX_FPM_BUF_SIZE / 8; ++type) {
        // Type 5 is the engine's own: its count is not the host's to give.
        const u64 cnt =
            type < ROVIX_HMC_OBJ_TYPES && type != ROVIX_HMC_OBJ_FIXED ? hmc_info->hmc_obj[type].cnt : 0;
        rovix_set_64bit_val(dev->fpm_commit_buf, 8 * type, cnt);
    }
    rovix_dma_mem commit = FpmBuffer(dev->fpm_commit_buf, dev->fpm_commit_buf_pa);
    rovix_status_code ret = rovix_sc_commit_fpm_values(
        dev->cqp, 0, hmc_fn_id, &commit, 1, own ? ROVIX_CQP_WAIT_POLL_REGS : ROVIX_CQP_WAIT_POLL_CQ);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    // The reply is read from the same buffer the counts went out in, so the counts written above
    // are no longer there to rely on.
    ret = parse_fpm_commit_buf(dev->fpm_commit_buf, hmc_info->hmc_obj);
    rovix_debug_buf(dev, ROVIX_DEBUG_CQP, "COMMIT FPM BUFFER", dev->fpm_commit_buf, ROVIX_FPM_BUF_SIZE);
    return ret;
}

// Sizes and commits the own function's objects for up to qp_count QPs. Each round derives the
// counts from the QP count, adds up the memory and compares the SDs needed with the device's
// limit. On success the object bases are set and the SD table is ready for creating objects.
rovix_status_code rovix_config_fpm_values(rovix_sc_dev* dev, u32 qp_count) {
    static const char kName[] = "rovix_config_fpm_values";
    // A null device is passed on with id 0, and the callee refuses it before using the id.
    rovix_status_code ret = rovix_sc_init_iw_hmc(dev, dev != nullptr ? dev->hmc_fn_id : 0);
    if (ret != ROVIX_SUCCESS) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "rovix_sc_init_iw_hmc returned error_code = %d\n", ret);
        return ret;
    }
    rovix_hmc_info* hmc_info = dev->hmc_info;
    rovix_hmc_obj_info* obj = hmc_info->hmc_obj;
    const rovix_hmc_fpm_misc& misc = dev->hmc_fpm_misc;

    u64 bytes = 0;
    // Sums the counts held before the sizing, for the log line below only; `bytes` is computed
    // afresh in each round.
    if (!BytesNeeded(dev, obj, nullptr, &bytes)) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: FW initial max sd_count[%08lld] first_sd_index[%04d]\n",
                      kName, (long long)(bytes / ROVIX_HMC_DIRECT_BP_SIZE + 1), hmc_info->first_sd_index);
    for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
        // Starting from the limits matters for the types the loop only lowers, such as the CQs, or
        // never sets.
        obj[type].cnt = obj[type].max_cnt;
    }
    rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: sd_cnt[%08d] max_sds[%08d]\n", kName,
                      hmc_info->sd_table.sd_cnt, misc.max_sds);
    // Both values are divisors in the loop, so they are tested before it starts.
    if (misc.xf_block_size == 0 || misc.q1_block_size == 0) {
        return ROVIX_ERR_INVALID_SIZE;
    }

    // Only the MR and PBLE counts come down between rounds; a round in which neither can comes down any
    // more and still needs too many SDs ends the sizing.
    obj[ROVIX_HMC_OBJ_MR].cnt = 512;
    obj[ROVIX_HMC_OBJ_PBLE].cnt = ROVIX_HMC_PBLE_INITIAL_CNT;
    // The QP count is capped at the device's limit, while the two shrink steps scale with the
    // count asked for.
    const u32 qp = qp_count < obj[ROVIX_HMC_OBJ_QP].max_cnt ? qp_count : obj[ROVIX_HMC_OBJ_QP].max_cnt;
    const u64 mr_step = (u64)ROVIX_HMC_SHRINK_MR_PER_QP * qp_count;
    const u64 pble_step = (u64)ROVIX_HMC_SHRINK_PBLE_PER_QP * qp_count;
    for (;;) {
        // With qp = 300, a round asks for at most 600 CQs, 512 × ht_multiplier hash entries, 600
        // XF and 9600 Q1 objects. The free lists get one entry per whole block of those.
        obj[ROVIX_HMC_OBJ_QP].cnt = qp;
        if (obj[ROVIX_HMC_OBJ_CQ].cnt > 2 * qp) {
            obj[ROVIX_HMC_OBJ_CQ].cnt = 2 * qp;
        }
        obj[ROVIX_HMC_OBJ_SRQ].cnt = 0;
        const u32 power = RoundUpPowerOfTwo(qp);
        obj[ROVIX_HMC_OBJ_HTE].cnt = power * misc.ht_multiplier;
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: power_of_2_fcn_cnt[%08d] hte_cnt[%08d]\n", kName, power,
                          obj[ROVIX_HMC_OBJ_HTE].cnt);
        obj[ROVIX_HMC_OBJ_ARP].cnt = obj[ROVIX_HMC_OBJ_ARP].max_cnt;
        obj[ROVIX_HMC_OBJ_FIXED].cnt = 1;
        obj[ROVIX_HMC_OBJ_XF].cnt = 2 * qp;
        obj[ROVIX_HMC_OBJ_XFFL].cnt = obj[ROVIX_HMC_OBJ_XF].cnt / misc.xf_block_size;
        obj[ROVIX_HMC_OBJ_Q1].cnt = 32 * qp;
        obj[ROVIX_HMC_OBJ_Q1FL].cnt = obj[ROVIX_HMC_OBJ_Q1].cnt / misc.q1_block_size;
        // One set of buckets for each started 512 QPs, plus one on exact multiples: 511 gives 1
        // set, 512 gives 2.
        obj[ROVIX_HMC_OBJ_TIMER].cnt = misc.timer_bucket * (qp / 512 + 1);
        obj[ROVIX_HMC_OBJ_FSIMC].cnt = 0;
        obj[ROVIX_HMC_OBJ_FSIAV].cnt = 0;

        if (!BytesNeeded(dev, obj, "%s: i[%04d] bytes_needed[x%08llX] cnt[x%04X] size[x%08llX]\n", &bytes)) {
            return ROVIX_ERR_INVALID_SIZE;
        }
        // The division drops a partly used SD; the slack added here makes up for it.
        const u64 sd_count = bytes / ROVIX_HMC_DIRECT_BP_SIZE + ROVIX_HMC_SD_SLACK;
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: calculated sd_count[%08lld] first_sd_index[%04d]\n",
                          kName, (long long)sd_count, hmc_info->first_sd_index);
        bool changed = false;
        // The strict comparison keeps the count above 0: from 512 with a step of 100 it falls to
        // 12 and stays there. The counts shrink before the fit is tested, so the round that fits
        // commits MR and PBLE counts one step below those it measured, where a step was still
        // possible.
        if (obj[ROVIX_HMC_OBJ_MR].cnt > mr_step) {
            obj[ROVIX_HMC_OBJ_MR].cnt -= (u32)mr_step;
            changed = true;
        }
        if (obj[ROVIX_HMC_OBJ_PBLE].cnt > pble_step) {
            obj[ROVIX_HMC_OBJ_PBLE].cnt -= (u32)pble_step;
            changed = true;
        }
        if (sd_count <= misc.max_sds) {
            break;
        }
        if (!changed) {
            return ROVIX_ERR_INVALID_SIZE;
        }
    }

    ret = configure_iw_fpm(dev, dev->hmc_fn_id);
    if (ret != ROVIX_SUCCESS) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "configure_iw_fpm returned error_cde[x%08X]\n",
                          rovix_rd_reg(dev->hw, rovix_cqp_register(dev, ROVIX_PF_CQP_ERROR_CODES,
                                                                   ROVIX_VF_CQP_ERROR_CODES)));
        return ret;
    }
    // Summed again because the commit reply may have changed counts.
    if (!BytesNeeded(dev, obj, "%s i[%04d] bytes_needed[x%08llX] cnt[x%04X] size[x%08llX]\n", &bytes)) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    // Replaces the query's figure with what the committed objects take: 2.5 SDs' worth of bytes
    // gives 3. The bound is checked before the value is narrowed to 32 bits.
    const u64 sd_cnt = bytes / ROVIX_HMC_DIRECT_BP_SIZE + 1;
    if (sd_cnt > kMaxSdEntries) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    hmc_info->sd_table.sd_cnt = (u32)sd_cnt;
    // Asks for sd_cnt + first_sd_index + 1 entries; AllocateSdTable applies its own limit to that
    // larger number.
    ret = AllocateSdTable(dev, hmc_info, bytes / ROVIX_HMC_DIRECT_BP_SIZE + hmc_info->first_sd_index + 2);
    if (ret != ROVIX_SUCCESS) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: failed to allocate memory for sd_entry buffer\n", kName);
        return ret;
    }
    return ROVIX_SUCCESS;
}

// Prepares a VF's HMC info on the PF. `counts` holds one entry for each object type, or is null to
// take the device's limits. The counts are only recorded; configure_iw_fpm sends them.
rovix_status_code rovix_pf_init_vfhmc(rovix_sc_dev* dev, u8 vf_hmc_fn_id, u32* counts) {
    if (vf_hmc_fn_id < ROVIX_FIRST_VF_FPM_ID || vf_hmc_fn_id >= ROVIX_VF_FPM_ID_LIMIT) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "rovix_pf_init_vfhmc: invalid vf_hmc_fn_id  0x%x\n",
                          vf_hmc_fn_id);
        return ROVIX_ERR_INVALID_HMC_FN_ID;
    }
    rovix_status_code ret = rovix_sc_init_iw_hmc(dev, vf_hmc_fn_id);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    rovix_hmc_info* hmc_info = rovix_find_vf_hmc_info(dev, vf_hmc_fn_id);
    if (hmc_info == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The counts come from the VF: none may pass what the function manager allows it.
    for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES && counts != nullptr; ++type) {
        // All counts are checked before any is stored, so a refusal leaves the recorded ones
        // unchanged. For the fixed type the limit is the 1 set by SetFixedSizes.
        if (counts[type] > hmc_info->hmc_obj[type].max_cnt) {
            return ROVIX_ERR_INVALID_SIZE;
        }
    }
    for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
        hmc_info->hmc_obj[type].cnt = counts != nullptr ? counts[type] : hmc_info->hmc_obj[type].max_cnt;
    }
    return ROVIX_SUCCESS;
}
