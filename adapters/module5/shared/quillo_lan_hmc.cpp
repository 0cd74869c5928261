// The LAN host memory cache (quillo_lan_hmc.h).
//
// The hardware learns an SD only once it has its memory (and, paged, the PDs of the objects asked for),
// and forgets it before that memory goes back; a PD is cleared and invalidated before its page goes back.
// Every create either backs all it was asked for or takes back everything it added, so the hardware never
// points at memory the host does not hold.
#include "quillo_lan_hmc.h"

#include "../quillo_osdep.h"
#include "device_i.h"
#include "quillo_regs.h"
#include "quillo_rx_ctl.h"

// Lays out the transmit, receive and FCoE objects in one address space, backs that space with DMA
// memory and tells the hardware where it is. quillo_init_lan_hmc works out the layout and
// allocates the tables, quillo_configure_lan_hmc creates the backing and writes the base and count
// registers, quillo_hmc_get_object_va then finds single objects, and quillo_shutdown_lan_hmc
// undoes it. All of them share hw->hmc: the object table, the SD table and its count of SDs
// holding memory. Creates take references on pages and direct SDs, deletes drop them, and memory
// goes back when a count reaches zero.
static_assert(sizeof(quillo_hmc_obj_info) * QUILLO_HMC_LAN_MAX == 120, "the object table is 120 bytes");
static_assert(sizeof(quillo_hmc_sd_entry) == QUILLO_HMC_SD_ENTRY_BYTES, "an SD record is 64 bytes");
// 0x6000 bytes are 512 records of 48. Allocations use the byte constant while the code indexes
// records, so the two must agree.
static_assert(QUILLO_HMC_PD_TABLE_BYTES == 0x6000, "a PD record is 48 bytes");

namespace {

// Where each kind's maximum, size, base and count live, and how its messages name it.
struct KindRegisters {
    // `max` and `size` are read once at initialisation. `base` and `count` are the registers of
    // function 0; other functions' registers follow at 4-byte steps.
    u32 max;
    u32 size;
    u32 base;
    u32 count;
    const char* name;
};
// Indexed by object kind, so the row order must follow the kind numbers. The first row stands for
// the whole area and has no registers, which is why the loops start at the transmit kind. Transmit
// and receive contexts share one maximum register.
constexpr KindRegisters kKinds[QUILLO_HMC_LAN_MAX] = {
    {0, 0, 0, 0, "LAN area"},
    {QUILLO_HMC_LAN_QUEUE_MAX, QUILLO_HMC_LAN_TX_OBJ_SIZE, QUILLO_HMC_LAN_TX_BASE, QUILLO_HMC_LAN_TX_COUNT,
     "Tx context"},
    {QUILLO_HMC_LAN_QUEUE_MAX, QUILLO_HMC_LAN_RX_OBJ_SIZE, QUILLO_HMC_LAN_RX_BASE, QUILLO_HMC_LAN_RX_COUNT,
     "Rx context"},
    {QUILLO_HMC_FCOE_CTX_MAX, QUILLO_HMC_FCOE_CTX_OBJ_SIZE, QUILLO_HMC_FCOE_CTX_BASE,
     QUILLO_HMC_FCOE_CTX_COUNT, "FCoE context"},
    {QUILLO_FILTER_SPACE, QUILLO_HMC_FCOE_FILTER_OBJ_SIZE, QUILLO_HMC_FCOE_FILTER_BASE,
     QUILLO_HMC_FCOE_FILTER_COUNT, "FCoE filter"},
};

// The signature is set at the end of a successful initialisation and is not cleared by shutdown,
// so callers check the table pointers as well.
bool Initialised(const quillo_hmc_info* hmc_info) {
    return hmc_info->signature == QUILLO_HMC_INFO_SIGNATURE;
}

// Takes a 64-bit index so that a quotient of a large offset is compared whole, not truncated into
// a valid-looking one.
quillo_hmc_sd_entry* SdEntry(quillo_hmc_info* hmc_info, u64 sd_index) {
    if (hmc_info == NULL || hmc_info->sd_table.sd_entry == NULL || sd_index >= hmc_info->sd_table.sd_cnt) {
        return NULL;
    }
    return &hmc_info->sd_table.sd_entry[sd_index];
}

// An SD holds memory once it was given its PD table page or its direct page (the type stays after the
// memory went back).
bool HoldsMemory(const quillo_hmc_sd_entry* sd) {
    // The union member to look at depends on the type, so the type is tested first. An entry that
    // was never given a type holds nothing. The answer rests on the address pointer, so it depends
    // on the free leaving that pointer NULL.
    if (sd->entry_type == QUILLO_SD_TYPE_PAGED) {
        return sd->u.pd_table.pd_page_addr.va != NULL;
    }
    if (sd->entry_type == QUILLO_SD_TYPE_DIRECT) {
        return sd->u.bp.addr.va != NULL;
    }
    return false;
}

// Whether objects [start, start + count) of kind `type` lie in the cache; when not, a shared-code message of
// `function` (its name first, as QUILLO_MSG prints it) about `label`.
quillo_status_code CheckObjectRange(const char* function, const char* label, const quillo_hmc_info* hmc_info,
                                    u32 type, u32 start, u32 count) {
    quillo_status_code status = QUILLO_STATUS_OK;
    if (type >= QUILLO_HMC_LAN_MAX) {
        status = QUILLO_STATUS_BAD_PARAMETER;
    } else if (start >= hmc_info->hmc_obj[type].cnt) {
        // The start is checked even when count is 0: start 4 of 4 objects is a bad index, while
        // start 3 with count 0 passes.
        status = QUILLO_STATUS_BAD_HMC_OBJECT_INDEX;
    } else if ((u64)start + count > hmc_info->hmc_obj[type].cnt) {
        // The sum is taken in 64 bits; start 1 with count 0xFFFFFFFF would wrap to 0 in 32 bits
        // and pass.
        status = QUILLO_STATUS_BAD_HMC_OBJECT_COUNT;
    }
    if (status != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: %s: returns error %d\n", function, label,
                            (int)status);
    }
    return status;
}

bool KnownSdType(u32 type) {
    return type == QUILLO_SD_TYPE_PAGED || type == QUILLO_SD_TYPE_DIRECT;
}

// Call this once the SD's memory and page descriptors are ready, since it sets the valid bit. Both
// data halves are written before the command, which names the SD they belong to.
void ProgramSd(quillo_hw* hw, u32 sd_index, const quillo_hmc_sd_entry* sd) {
    const bool direct = sd->entry_type == QUILLO_SD_TYPE_DIRECT;
    const u64 pa = direct ? sd->u.bp.addr.pa : sd->u.pd_table.pd_page_addr.pa;
    const u64 data = quillo_hmc_sd_data(pa, direct, true);
    _HwaWriteMacReg(hw->back, QUILLO_HMC_SD_DATA_HIGH, (u32)(data >> 32));
    _HwaWriteMacReg(hw->back, QUILLO_HMC_SD_DATA_LOW, (u32)data);
    _HwaWriteMacReg(hw->back, QUILLO_HMC_SD_COMMAND, sd_index | QUILLO_HMC_SD_COMMAND_WRITE);
}

// Tells the hardware SD `sd_index` is gone. Only the PF owns the SD registers.
quillo_status_code ClearSd(quillo_hw* hw, u32 sd_index, bool direct, bool is_pf) {
    if (!is_pf) {
        return QUILLO_STATUS_NOT_ALLOWED;
    }
    // Leaves out the address and the valid bit but keeps the kind bits: 0x802 for a direct SD,
    // 0x800 for a paged one.
    const u64 data = quillo_hmc_sd_data(0, direct, false);
    _HwaWriteMacReg(hw->back, QUILLO_HMC_SD_DATA_HIGH, (u32)(data >> 32));
    _HwaWriteMacReg(hw->back, QUILLO_HMC_SD_DATA_LOW, (u32)data);
    _HwaWriteMacReg(hw->back, QUILLO_HMC_SD_COMMAND, sd_index | QUILLO_HMC_SD_COMMAND_WRITE);
    return QUILLO_STATUS_OK;
}

void FreePdRecords(quillo_hw* hw, quillo_hmc_pd_table* table) {
    if (table->pd_entry != NULL) {
        (void)quillo_free_virt_mem(hw, &table->pd_entry_virt_mem);
        // A NULL pointer makes a repeated call harmless and tells quillo_add_pd_table_entry to
        // allocate the records again.
        table->pd_entry = NULL;
    }
}

// Gives back the memory of a paged SD the hardware was never told of (its PDs already removed).
void DropUntoldPagedSd(quillo_hw* hw, quillo_hmc_info* hmc_info, quillo_hmc_sd_entry* sd) {
    // Unlike quillo_hmc_remove_paged_sd, this writes no registers, because the SD was not
    // programmed. The count it lowers was raised by quillo_add_sd_table_entry.
    FreePdRecords(hw, &sd->u.pd_table);
    (void)quillo_free_dma_mem(hw, &sd->u.pd_table.pd_page_addr);
    --hmc_info->sd_table.use_cnt;
}

// Takes back what a create added to SDs [first_sd, limit), newest first.
quillo_status_code UndoSds(quillo_hw* hw, quillo_hmc_info* hmc_info, const quillo_hmc_span* span,
                           u64 first_sd, u64 limit) {
    quillo_status_code ret = QUILLO_STATUS_OK;
    // Counts down with an exclusive upper limit, so the unsigned index cannot run below first_sd,
    // and limit equal to first_sd does nothing.
    for (u64 j = limit; j-- > first_sd;) {
        quillo_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[j];
        if (sd->entry_type == QUILLO_SD_TYPE_PAGED) {
            u64 from = 0, to = 0;
            // Drops one reference for each page in the span, as the create added one. Pages that
            // an earlier create also holds stay, and the SD removal then leaves their SD in place.
            quillo_hmc_pages_in_sd(span, j, &from, &to);
            for (u64 k = to; k-- > from;) {
                (void)quillo_remove_pd_bp(hw, hmc_info, (u32)k);
            }
            (void)quillo_hmc_remove_paged_sd(hw, hmc_info, (u32)j);
        } else if (sd->entry_type == QUILLO_SD_TYPE_DIRECT) {
            (void)quillo_hmc_remove_direct_sd(hw, hmc_info, (u32)j);
        } else {
            // The error is remembered but the loop goes on, so the remaining SDs are still taken
            // back.
            ret = QUILLO_STATUS_BAD_SD_TYPE;
        }
    }
    return ret;
}

// References the backing holds: one per direct SD reference and per PD reference.
u64 References(const quillo_hmc_info* hmc_info) {
    // Shutdown compares this sum between deletes to see whether they still achieve anything.
    u64 refs = 0;
    for (u32 i = 0; hmc_info->sd_table.sd_entry != NULL && i < hmc_info->sd_table.sd_cnt; ++i) {
        const quillo_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[i];
        if (sd->entry_type == QUILLO_SD_TYPE_DIRECT) {
            refs += sd->u.bp.ref_cnt;
        } else if (sd->entry_type == QUILLO_SD_TYPE_PAGED && sd->u.pd_table.pd_entry != NULL) {
            for (u32 k = 0; k < QUILLO_HMC_PD_PER_SD; ++k) {
                // Only a valid record's count is added; an invalid one belongs to a page that is
                // not held.
                refs += sd->u.pd_table.pd_entry[k].valid ? sd->u.pd_table.pd_entry[k].bp.ref_cnt : 0;
            }
        }
    }
    return refs;
}

} // namespace

// Rounds up and leaves exact multiples alone: with an alignment of 512, 1 becomes 512, 512 stays
// and 513 becomes 1024. Input close to the 64-bit maximum would wrap, so initialisation checks its
// ends before calling.
u64 quillo_hmc_align_512(u64 n) {
    return (n + QUILLO_HMC_OBJ_ALIGN - 1) / QUILLO_HMC_OBJ_ALIGN * QUILLO_HMC_OBJ_ALIGN;
}

// Each kind starts on an aligned offset. With 128-byte transmit and 32-byte receive contexts, 3
// transmit queues take 384 bytes, rounded to 512; 3 receive queues bring that to 608, rounded to
// 1024.
u64 quillo_hmc_lan_area_size(u32 txq_num, u32 rxq_num, u32 fcoe_cntx_num, u32 fcoe_filt_num) {
    u64 size = quillo_hmc_align_512(txq_num * QUILLO_HMC_LAN_TX_CTX_BYTES);
    size = quillo_hmc_align_512(size + rxq_num * QUILLO_HMC_LAN_RX_CTX_BYTES);
    size = quillo_hmc_align_512(size + fcoe_cntx_num * QUILLO_HMC_FCOE_CTX_BYTES);
    return quillo_hmc_align_512(size + fcoe_filt_num * QUILLO_HMC_FCOE_FILTER_BYTES);
}

quillo_status_code quillo_init_lan_hmc(quillo_hw* hw, u32 txq_num, u32 rxq_num, u32 fcoe_cntx_num,
                                       u32 fcoe_filt_num) {
    // This step only reads device registers. Backing memory and the base and count registers are
    // left to quillo_configure_lan_hmc, so a layout can be refused without anything to undo in the
    // hardware.
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_info* hmc_info = &hw->hmc;
    // The whole-area slot is 0 here because its count is summed from the other kinds below.
    const u32 counts[QUILLO_HMC_LAN_MAX] = {0, txq_num, rxq_num, fcoe_cntx_num, fcoe_filt_num};

    // A first initialisation allocates the object table; a later one (the SD table kept) reuses it. The
    // layout is worked out aside, so that a refused one leaves the cache as it was.
    const bool fresh_objects = hmc_info->hmc_obj == NULL;
    if (fresh_objects) {
        quillo_status_code ret =
            quillo_allocate_virt_mem(hw, &hmc_info->hmc_obj_virt_mem, (u32)QUILLO_HMC_OBJ_TABLE_BYTES);
        if (ret != QUILLO_STATUS_OK) {
            return ret;
        }
    }
    // Frees the object table only when this call allocated it; a table kept from an earlier
    // initialisation remains in use. hmc_obj is not set until the end, so it cannot point at the
    // freed memory.
    auto refuse = [&](quillo_status_code ret) {
        if (fresh_objects) {
            (void)quillo_free_virt_mem(hw, &hmc_info->hmc_obj_virt_mem);
        }
        return ret;
    };

    // Zeroed because the whole-area entry is built by adding to it, and its base must be 0.
    quillo_hmc_obj_info obj[QUILLO_HMC_LAN_MAX] = {};
    u64 base = 0;
    for (u32 t = QUILLO_HMC_LAN_TX; t < QUILLO_HMC_LAN_MAX; ++t) {
        obj[t].base = base;
        obj[t].max_cnt = _HwaReadMacReg(hw->back, kKinds[t].max);
        obj[t].cnt = counts[t];
        // The register holds the size as a power of two: a value of 7 means 128-byte objects.
        obj[t].size = 1ull << (_HwaReadMacReg(hw->back, kKinds[t].size) & QUILLO_HMC_OBJ_SIZE_LOG2_MASK);
        if (obj[t].max_cnt < obj[t].cnt) {
            QUILLO_MSG("quillo_init_lan_hmc: %s: asks for 0x%x but max allowed is 0x%x, returns error %d\n",
                       kKinds[t].name, obj[t].cnt, obj[t].max_cnt, QUILLO_STATUS_BAD_HMC_OBJECT_COUNT);
            return refuse(QUILLO_STATUS_BAD_HMC_OBJECT_COUNT);
        }
        // The whole area is requested as object 0 with count 1, so the summed count must be at
        // least 1. With no objects of any kind, CheckObjectRange rejects that request as a bad
        // index.
        obj[QUILLO_HMC_LAN_FULL].max_cnt += obj[t].max_cnt;
        obj[QUILLO_HMC_LAN_FULL].cnt += obj[t].cnt;
        // A base the base register cannot hold would put the hardware's objects somewhere else than the
        // host's: such a layout is refused like an over-large count.
        u64 end = 0;
        // The last test leaves room for the rounding that follows, so the next kind's base cannot
        // wrap around to a small value.
        if (base > QUILLO_HMC_BASE_MASK || __builtin_mul_overflow((u64)obj[t].cnt, obj[t].size, &end) ||
            __builtin_add_overflow(end, base, &end) || end > ~0ull - QUILLO_HMC_OBJ_ALIGN) {
            QUILLO_MSG(
                "quillo_init_lan_hmc: %s: 0x%x objects of 0x%llx bytes at 0x%llx do not fit the cache, "
                "returns error %d\n",
                kKinds[t].name, obj[t].cnt, (unsigned long long)obj[t].size, (unsigned long long)base,
                QUILLO_STATUS_BAD_HMC_OBJECT_COUNT);
            return refuse(QUILLO_STATUS_BAD_HMC_OBJECT_COUNT);
        }
        base = quillo_hmc_align_512(end);
    }
    // The area assumes 128, 32, 64 and 64 bytes per object; should the hardware report larger objects,
    // the area grows to hold them rather than let the last ones lie past the backing.
    const u64 area = quillo_hmc_lan_area_size(txq_num, rxq_num, fcoe_cntx_num, fcoe_filt_num);
    // `base` is by now the aligned end of the last kind, computed from the sizes the hardware
    // reported.
    obj[QUILLO_HMC_LAN_FULL].size = area > base ? area : base;

    // A kept SD table also keeps its length. If a later layout needs more segments, creates beyond
    // that length fail with a bad SD index.
    if (hmc_info->sd_table.sd_entry == NULL) {
        // Rounds up, so one byte more than 2 MB needs a second SD.
        const u64 sd_cnt = (obj[QUILLO_HMC_LAN_FULL].size + QUILLO_HMC_SD_SIZE - 1) / QUILLO_HMC_SD_SIZE;
        quillo_status_code ret = quillo_allocate_virt_mem(hw, &hmc_info->sd_table.addr,
                                                          (u32)(sd_cnt * sizeof(quillo_hmc_sd_entry)));
        if (ret != QUILLO_STATUS_OK) {
            return refuse(ret);
        }
        hmc_info->sd_table.sd_entry = static_cast<quillo_hmc_sd_entry*>(hmc_info->sd_table.addr.va);
        hmc_info->sd_table.sd_cnt = (u32)sd_cnt;
        hmc_info->sd_table.use_cnt = 0;
    }
    // (A kept SD table keeps its count of SDs in use: they still hold their memory.)
    hmc_info->signature = QUILLO_HMC_INFO_SIGNATURE;
    // The function number later selects which base and count registers are written.
    hmc_info->hmc_fn_id = hw->pf_id;
    hmc_info->first_sd_index = 0;
    hmc_info->hmc_obj = static_cast<quillo_hmc_obj_info*>(hmc_info->hmc_obj_virt_mem.va);
    // Published after the last step that can fail, so the shared table holds either the previous
    // layout or the complete new one.
    for (u32 t = 0; t < QUILLO_HMC_LAN_MAX; ++t) {
        hmc_info->hmc_obj[t] = obj[t];
    }
    return QUILLO_STATUS_OK;
}

// Needs a successful quillo_init_lan_hmc. It backs the entire area in one create, then points the
// hardware at each kind.
quillo_status_code quillo_configure_lan_hmc(quillo_hw* hw, u32 model) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_info* hmc_info = &hw->hmc;
    quillo_hmc_create_obj_info info{};
    info.hmc_info = hmc_info;
    info.rsrc_type = QUILLO_HMC_LAN_FULL;
    info.start_idx = 0;
    info.count = 1;
    // A small area in direct mode then takes a page of its own size instead of a full 2 MB. Before
    // initialisation the table is NULL; 0 stands in only until the create refuses the call.
    info.direct_mode_sz = hmc_info->hmc_obj != NULL ? hmc_info->hmc_obj[QUILLO_HMC_LAN_FULL].size : 0;
    switch (model) {
    case QUILLO_HMC_MODEL_DIRECT_PREFERRED:
    case QUILLO_HMC_MODEL_DIRECT_ONLY:
        info.entry_type = QUILLO_SD_TYPE_DIRECT;
        break;
    case QUILLO_HMC_MODEL_PAGED_ONLY:
        info.entry_type = QUILLO_SD_TYPE_PAGED;
        break;
    default:
        QUILLO_MSG("quillo_configure_lan_hmc: Unknown SD type: %d\n", QUILLO_STATUS_BAD_SD_TYPE);
        return QUILLO_STATUS_BAD_SD_TYPE;
    }
    quillo_status_code ret = quillo_create_lan_hmc_object(hw, &info);
    // The second attempt starts afresh, since a failed create takes back what it added. The
    // direct-only model returns the failure instead.
    if (ret != QUILLO_STATUS_OK && model == QUILLO_HMC_MODEL_DIRECT_PREFERRED) {
        // Large contiguous pages may not be had; 4 KB pages usually can.
        info.entry_type = QUILLO_SD_TYPE_PAGED;
        ret = quillo_create_lan_hmc_object(hw, &info);
    }
    if (ret != QUILLO_STATUS_OK) {
        return ret;
    }
    // These registers are written only after the create succeeded, so the bases they announce
    // already have memory behind them. Bases go in QUILLO_HMC_BASE_UNIT steps; initialisation
    // refused any above the mask.
    const u32 fn = hmc_info->hmc_fn_id;
    for (u32 t = QUILLO_HMC_LAN_TX; t < QUILLO_HMC_LAN_MAX; ++t) {
        const quillo_hmc_obj_info* obj = &hmc_info->hmc_obj[t];
        _HwaWriteMacReg(hw->back, kKinds[t].base + 4 * fn,
                        (u32)((obj->base & QUILLO_HMC_BASE_MASK) / QUILLO_HMC_BASE_UNIT));
        _HwaWriteMacReg(hw->back, kKinds[t].count + 4 * fn, obj->cnt);
    }
    return QUILLO_STATUS_OK;
}

// Takes down the backing first and the tables afterwards, because the tables are the only way to
// find the backing. May be followed by a new initialisation.
quillo_status_code quillo_shutdown_lan_hmc(quillo_hw* hw) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_info* hmc_info = &hw->hmc;
    quillo_hmc_delete_obj_info info{};
    info.hmc_info = hmc_info;
    info.rsrc_type = QUILLO_HMC_LAN_FULL;
    info.start_idx = 0;
    info.count = 1;
    quillo_status_code ret = quillo_delete_lan_hmc_object(hw, &info);
    // One delete drops one reference of each page and SD; objects created on top of the area hold more.
    // Shutting down gives everything back, so the deletes go on while they make progress.
    for (u64 refs = References(hmc_info); ret == QUILLO_STATUS_OK && hmc_info->sd_table.use_cnt != 0;) {
        ret = quillo_delete_lan_hmc_object(hw, &info);
        // Each successful round must lower the sum. If a page has two references, the first delete
        // leaves one and the next round frees it; a round that changes nothing ends the loop
        // instead of spinning.
        const u64 now = References(hmc_info);
        if (now >= refs) {
            break;
        }
        refs = now;
    }
    // Returns with both tables intact, so a later shutdown can try again. BUSY covers the case
    // where the deletes succeeded but SDs remain.
    if (hmc_info->sd_table.use_cnt != 0) {
        // The hardware may still use backing memory: the records that lead to it are kept.
        return ret != QUILLO_STATUS_OK ? ret : QUILLO_STATUS_BUSY;
    }
    if (hmc_info->sd_table.sd_entry != NULL) {
        (void)quillo_free_virt_mem(hw, &hmc_info->sd_table.addr);
    }
    hmc_info->sd_table.sd_cnt = 0;
    // A NULL entry pointer makes later lookups and deletes fail cleanly and lets the next
    // initialisation size the table anew.
    hmc_info->sd_table.sd_entry = NULL;
    if (hmc_info->hmc_obj != NULL) {
        (void)quillo_free_virt_mem(hw, &hmc_info->hmc_obj_virt_mem);
    }
    hmc_info->hmc_obj = NULL;
    // This may still be the delete's error although the tables were freed, for example when the
    // area had no objects and the request was rejected.
    return ret;
}

// Turns a kind and index into a host address by the same split the hardware descriptors use:
// segment, then page, then offset. `*object_base` is written only on success. The address is good
// only until the backing is deleted.
quillo_status_code quillo_hmc_get_object_va(quillo_hw* hw, u8** object_base, u32 rsrc_type, u32 obj_idx) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_info* hmc_info = &hw->hmc;
    if (hmc_info->hmc_obj == NULL) {
        QUILLO_MSG("quillo_hmc_get_object_va: bad hmc_info->hmc_obj ptr\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (object_base == NULL) {
        QUILLO_MSG("quillo_hmc_get_object_va: bad object_base ptr\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (!Initialised(hmc_info)) {
        QUILLO_MSG("quillo_hmc_get_object_va: bad hmc_info->signature\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (rsrc_type >= QUILLO_HMC_LAN_MAX) {
        QUILLO_MSG("quillo_hmc_get_object_va: returns error %d\n", QUILLO_STATUS_BAD_PARAMETER);
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const quillo_hmc_obj_info* obj = &hmc_info->hmc_obj[rsrc_type];
    if (obj_idx >= obj->cnt) {
        QUILLO_MSG("quillo_hmc_get_object_va: returns error %d\n", QUILLO_STATUS_BAD_HMC_OBJECT_INDEX);
        return QUILLO_STATUS_BAD_HMC_OBJECT_INDEX;
    }
    // The object must lie wholly in memory the cache holds: a page or segment without backing (the
    // area not configured for it) or an object running past its page would send the caller's writes
    // elsewhere.
    const u64 offset = obj->base + (u64)obj_idx * obj->size;
    // With base 0 and 128-byte objects, index 33 is at offset 4224: SD 0, page 1, 128 bytes into
    // that page.
    const quillo_hmc_sd_entry* sd = SdEntry(hmc_info, offset / QUILLO_HMC_SD_SIZE);
    quillo_status_code ret = QUILLO_STATUS_OK;
    u8* address = NULL;
    // A valid bit alone is not enough: the entry must also still have its memory.
    if (sd == NULL || !sd->valid || !HoldsMemory(sd)) {
        ret = QUILLO_STATUS_BAD_SD_INDEX;
    } else if (sd->entry_type == QUILLO_SD_TYPE_PAGED) {
        const u64 in_page = offset % QUILLO_HMC_PAGE_SIZE;
        const quillo_hmc_pd_entry* pd =
            sd->u.pd_table.pd_entry != NULL
                ? &sd->u.pd_table.pd_entry[(offset / QUILLO_HMC_PAGE_SIZE) % QUILLO_HMC_PD_PER_SD]
                : NULL;
        // The page number is reduced modulo 512 because each SD has its own record table. The size
        // test rejects an object that would continue into the next page, which need not be
        // adjacent in host memory.
        if (pd == NULL || !pd->valid || in_page + obj->size > pd->bp.addr.size) {
            ret = QUILLO_STATUS_BAD_PD_INDEX;
        } else {
            address = static_cast<u8*>(pd->bp.addr.va) + in_page;
        }
    } else {
        const u64 in_segment = offset % QUILLO_HMC_SD_SIZE;
        // A direct page can be shorter than the 2 MB segment, as the create chooses its size, so
        // the actual allocation is the bound.
        if (in_segment + obj->size > sd->u.bp.addr.size) {
            ret = QUILLO_STATUS_BAD_SD_INDEX;
        } else {
            address = static_cast<u8*>(sd->u.bp.addr.va) + in_segment;
        }
    }
    if (ret != QUILLO_STATUS_OK) {
        QUILLO_MSG("quillo_hmc_get_object_va: returns error %d\n", ret);
        return ret;
    }
    *object_base = address;
    return QUILLO_STATUS_OK;
}

// Backs every segment and page that the object range touches and takes one reference on each page
// or direct SD, not one per object. Deletes should therefore use the same ranges as the creates
// they undo.
quillo_status_code quillo_create_lan_hmc_object(quillo_hw* hw, quillo_hmc_create_obj_info* info) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (info == NULL) {
        QUILLO_MSG("quillo_create_lan_hmc_object: bad info ptr\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_info* hmc_info = info->hmc_info;
    if (hmc_info == NULL || hmc_info->hmc_obj == NULL) {
        QUILLO_MSG("quillo_create_lan_hmc_object: bad hmc_info ptr\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (!Initialised(hmc_info)) {
        QUILLO_MSG("quillo_create_lan_hmc_object: bad signature\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    const quillo_status_code range = CheckObjectRange(__func__, "quillo_create_lan_hmc_object", hmc_info,
                                                      info->rsrc_type, info->start_idx, info->count);
    if (range != QUILLO_STATUS_OK) {
        return range;
    }
    const quillo_hmc_obj_info* obj = &hmc_info->hmc_obj[info->rsrc_type];
    // Only the requested type is checked here. An SD that already holds memory keeps its own type,
    // whatever is asked for.
    if (!KnownSdType(info->entry_type)) {
        return QUILLO_STATUS_BAD_SD_TYPE;
    }
    if (info->count == 0) {
        return QUILLO_STATUS_OK;
    }
    quillo_hmc_span span{};
    // Both ends are compared with the table, so the loop below can index it directly.
    if (!quillo_hmc_object_span(obj->base, obj->size, info->start_idx, info->count, &span) ||
        span.first_sd >= hmc_info->sd_table.sd_cnt || span.sd_limit > hmc_info->sd_table.sd_cnt) {
        return QUILLO_STATUS_BAD_SD_INDEX;
    }
    // 0 means the caller has no preference and gets a full 2 MB segment.
    const u64 direct_size = info->direct_mode_sz != 0 ? info->direct_mode_sz : QUILLO_HMC_SD_SIZE;

    for (u64 j = span.first_sd; j < span.sd_limit; ++j) {
        quillo_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[j];
        // Taken before the add, to tell an SD the hardware already uses from one that this call
        // introduces; the failure path treats them differently.
        const bool was_valid = sd->valid != 0;
        quillo_status_code ret =
            quillo_add_sd_table_entry(hw, hmc_info, (u32)j, info->entry_type, direct_size);
        // The failed add left SD j without a new reference, so the undo stops just before it.
        if (ret != QUILLO_STATUS_OK) {
            (void)UndoSds(hw, hmc_info, &span, span.first_sd, j);
            return ret;
        }
        // Looks at the entry's type, not the requested one, since an existing SD may be of the
        // other kind.
        if (sd->entry_type == QUILLO_SD_TYPE_PAGED) {
            u64 from = 0, to = 0;
            quillo_hmc_pages_in_sd(&span, j, &from, &to);
            for (u64 k = from; k < to; ++k) {
                // Passing NULL makes the entry allocate its own page. A page that is already
                // present just gains a reference.
                ret = quillo_add_pd_table_entry(hw, hmc_info, (u32)k, NULL);
                if (ret == QUILLO_STATUS_OK) {
                    continue;
                }
                // Objects without their pages must not be reported created: this SD's new pages go back,
                // the SD too when the hardware was never told of it, and so do the earlier SDs' additions.
                while (k-- > from) {
                    (void)quillo_remove_pd_bp(hw, hmc_info, (u32)k);
                }
                // An SD that was valid before this call is left alone: earlier creates may still
                // have pages in it.
                if (!was_valid) {
                    DropUntoldPagedSd(hw, hmc_info, sd);
                }
                (void)UndoSds(hw, hmc_info, &span, span.first_sd, j);
                return ret;
            }
        } else if (sd->entry_type != QUILLO_SD_TYPE_DIRECT) {
            (void)UndoSds(hw, hmc_info, &span, span.first_sd, j);
            return QUILLO_STATUS_BAD_SD_TYPE;
        }
        // Programming comes last, when the pages are in place. An SD already valid needs no second
        // write, as its table page or direct page has not moved.
        if (!sd->valid) {
            sd->valid = 1;
            ProgramSd(hw, (u32)j, sd);
        }
    }
    return QUILLO_STATUS_OK;
}

// Drops one reference on everything the range touches, pages before SDs, because a paged SD is
// released only when its last page is gone. A failure part way is returned at once; what was
// already dropped is not restored.
quillo_status_code quillo_delete_lan_hmc_object(quillo_hw* hw, quillo_hmc_delete_obj_info* info) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (info == NULL) {
        QUILLO_MSG("quillo_delete_hmc_object: bad info ptr\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_info* hmc_info = info->hmc_info;
    if (hmc_info == NULL) {
        QUILLO_MSG("quillo_delete_hmc_object: bad info->hmc_info ptr\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (!Initialised(hmc_info)) {
        QUILLO_MSG("quillo_delete_hmc_object: bad hmc_info->signature\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (hmc_info->sd_table.sd_entry == NULL) {
        QUILLO_MSG("quillo_delete_hmc_object: bad sd_entry\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (hmc_info->hmc_obj == NULL) {
        QUILLO_MSG("quillo_delete_hmc_object: bad hmc_info->hmc_obj\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    const quillo_status_code range = CheckObjectRange(__func__, "quillo_delete_hmc_object", hmc_info,
                                                      info->rsrc_type, info->start_idx, info->count);
    if (range != QUILLO_STATUS_OK) {
        return range;
    }
    const quillo_hmc_obj_info* obj = &hmc_info->hmc_obj[info->rsrc_type];
    if (info->count == 0) {
        return QUILLO_STATUS_OK;
    }
    // The SD range is checked before any page is looked at: pages are found through their SDs.
    quillo_hmc_span span{};
    if (!quillo_hmc_object_span(obj->base, obj->size, info->start_idx, info->count, &span) ||
        span.first_sd >= hmc_info->sd_table.sd_cnt || span.sd_limit > hmc_info->sd_table.sd_cnt) {
        return QUILLO_STATUS_BAD_SD_INDEX;
    }
    for (u64 k = span.first_page; k < span.page_limit; ++k) {
        const quillo_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[k / QUILLO_HMC_PD_PER_SD];
        // Pages in direct SDs and pages without backing are skipped, so a range with gaps can
        // still be deleted.
        if (sd->entry_type != QUILLO_SD_TYPE_PAGED || sd->u.pd_table.pd_entry == NULL ||
            !sd->u.pd_table.pd_entry[k % QUILLO_HMC_PD_PER_SD].valid) {
            continue;
        }
        // Kinds are only aligned to small boundaries, so two of them can share a page. If both
        // were created separately, deleting one lowers the count from 2 to 1 and the other keeps
        // its memory.
        quillo_status_code ret = quillo_remove_pd_bp(hw, hmc_info, (u32)k);
        if (ret != QUILLO_STATUS_OK) {
            return ret;
        }
    }
    for (u64 j = span.first_sd; j < span.sd_limit; ++j) {
        const quillo_hmc_sd_entry* sd = &hmc_info->sd_table.sd_entry[j];
        // An SD the hardware does not know has nothing to withdraw.
        if (!sd->valid) {
            continue;
        }
        quillo_status_code ret = QUILLO_STATUS_BAD_SD_TYPE;
        if (sd->entry_type == QUILLO_SD_TYPE_PAGED) {
            // Returns success while other pages in the SD are still held, so reaching this call
            // does not mean the SD has gone.
            ret = quillo_hmc_remove_paged_sd(hw, hmc_info, (u32)j);
        } else if (sd->entry_type == QUILLO_SD_TYPE_DIRECT) {
            ret = quillo_hmc_remove_direct_sd(hw, hmc_info, (u32)j);
        }
        if (ret != QUILLO_STATUS_OK) {
            return ret;
        }
    }
    return QUILLO_STATUS_OK;
}

// Gives the SD memory if it has none. It does not set `valid` or program the hardware; the create
// does that once the pages are ready.
quillo_status_code quillo_add_sd_table_entry(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 sd_index, u32 type,
                                             u64 direct_mode_sz) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    if (hmc_info == NULL || hmc_info->sd_table.sd_entry == NULL) {
        QUILLO_MSG("quillo_add_sd_table_entry: bad sd_entry\n");
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_sd_entry* sd = SdEntry(hmc_info, sd_index);
    if (sd == NULL) {
        QUILLO_MSG("quillo_add_sd_table_entry: bad sd_index\n");
        return QUILLO_STATUS_BAD_SD_INDEX;
    }
    // For an SD that holds memory, the requested type and size are ignored and only the reference
    // below can change.
    if (!HoldsMemory(sd)) {
        if (!KnownSdType(type)) {
            return QUILLO_STATUS_BAD_SD_TYPE;
        }
        if (type == QUILLO_SD_TYPE_PAGED) {
            // Both allocations go into locals first, so a failure leaves the SD entry as it was.
            quillo_dma_mem page{};
            quillo_status_code ret = quillo_allocate_dma_mem(hw, &page, QUILLO_MEM_HMC_PAGE,
                                                             QUILLO_HMC_PAGE_SIZE, QUILLO_HMC_PAGE_SIZE);
            if (ret != QUILLO_STATUS_OK) {
                return ret;
            }
            quillo_virt_mem records{};
            ret = quillo_allocate_virt_mem(hw, &records, (u32)QUILLO_HMC_PD_TABLE_BYTES);
            if (ret != QUILLO_STATUS_OK) {
                (void)quillo_free_dma_mem(hw, &page);
                return ret;
            }
            // A PD of 0 is "not present": new DMA memory holds whatever was there before, which the
            // hardware would take for pages.
            quillo_memset(page.va, 0, (u32)QUILLO_HMC_PAGE_SIZE, QUILLO_SET_DMA);
            // Resets the page count left over from an earlier use, so it starts from zero with the
            // new table.
            sd->u.pd_table = quillo_hmc_pd_table{};
            sd->u.pd_table.pd_page_addr = page;
            sd->u.pd_table.pd_entry_virt_mem = records;
            sd->u.pd_table.pd_entry = static_cast<quillo_hmc_pd_entry*>(records.va);
        } else {
            quillo_dma_mem page{};
            quillo_status_code ret =
                quillo_allocate_dma_mem(hw, &page, QUILLO_MEM_HMC_PAGE, direct_mode_sz, QUILLO_HMC_PAGE_SIZE);
            if (ret != QUILLO_STATUS_OK) {
                return ret;
            }
            sd->u.bp = quillo_hmc_bp{};
            sd->u.bp.entry_type = QUILLO_SD_TYPE_DIRECT;
            sd->u.bp.addr = page;
            sd->u.bp.sd_pd_index = sd_index;
        }
        // The type is set only after the matching union member is filled, as HoldsMemory uses it
        // to choose which member to read.
        sd->entry_type = type;
        ++hmc_info->sd_table.use_cnt;
    }
    // A paged SD has no reference of its own; its count of valid pages, kept by
    // quillo_add_pd_table_entry, holds it.
    if (sd->entry_type == QUILLO_SD_TYPE_DIRECT) {
        ++sd->u.bp.ref_cnt;
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_add_pd_table_entry(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 pd_index,
                                             quillo_dma_mem* rsrc_pg) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    // Page 1025 belongs to SD 2 and uses slot 1 there.
    const u32 sd_index = pd_index / QUILLO_HMC_PD_PER_SD;
    quillo_hmc_sd_entry* sd = SdEntry(hmc_info, sd_index);
    if (sd == NULL) {
        QUILLO_MSG("quillo_add_pd_table_entry: bad pd_index\n");
        return QUILLO_STATUS_BAD_PD_INDEX;
    }
    // A direct SD needs no page descriptors, so the request counts as met.
    if (sd->entry_type != QUILLO_SD_TYPE_PAGED) {
        return QUILLO_STATUS_OK;
    }
    quillo_hmc_pd_table* table = &sd->u.pd_table;
    if (table->pd_page_addr.va == NULL) {
        // The SD gave its PD table page back: there is nowhere to write the PD.
        QUILLO_MSG("quillo_add_pd_table_entry: bad pd_index\n");
        return QUILLO_STATUS_BAD_PD_INDEX;
    }
    if (table->pd_entry == NULL) {
        // The records went with the SD's last page while the SD stayed; they come again with the next.
        quillo_status_code ret =
            quillo_allocate_virt_mem(hw, &table->pd_entry_virt_mem, (u32)QUILLO_HMC_PD_TABLE_BYTES);
        if (ret != QUILLO_STATUS_OK) {
            return ret;
        }
        table->pd_entry = static_cast<quillo_hmc_pd_entry*>(table->pd_entry_virt_mem.va);
    }
    const u32 slot = pd_index % QUILLO_HMC_PD_PER_SD;
    quillo_hmc_pd_entry* pd = &table->pd_entry[slot];
    // Allocates and writes the descriptor only for the first user; later users just raise the
    // count.
    if (!pd->valid) {
        quillo_dma_mem page{};
        // A page supplied by the caller is marked so that removal forgets it without freeing it.
        if (rsrc_pg != NULL) {
            page = *rsrc_pg;
            pd->rsrc_pg = 1;
        } else {
            quillo_status_code ret = quillo_allocate_dma_mem(hw, &page, QUILLO_MEM_HMC_PAGE,
                                                             QUILLO_HMC_PAGE_SIZE, QUILLO_HMC_PAGE_SIZE);
            if (ret != QUILLO_STATUS_OK) {
                return ret;
            }
            pd->rsrc_pg = 0;
        }
        pd->bp.entry_type = QUILLO_SD_TYPE_PAGED;
        pd->bp.addr = page;
        pd->bp.sd_pd_index = pd_index;
        // The page is 4 KB-aligned, so the low address bits are zero and bit 0 is free to carry
        // the valid flag.
        quillo_hmc_write_pd(table->pd_page_addr.va, slot, page.pa | QUILLO_HMC_PD_VALID);
        pd->sd_index = sd_index;
        pd->valid = 1;
        // This counts distinct pages in the SD, while the increment after the block counts users
        // of this one page. Two creates over the same page leave the first at 1 and the second at
        // 2.
        ++table->ref_cnt;
    }
    ++pd->bp.ref_cnt;
    return QUILLO_STATUS_OK;
}

// Drops one reference to a page and releases it with the last one. The SD itself stays until
// quillo_hmc_remove_paged_sd is called.
quillo_status_code quillo_remove_pd_bp(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 idx) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_sd_entry* sd = SdEntry(hmc_info, idx / QUILLO_HMC_PD_PER_SD);
    if (sd == NULL) {
        QUILLO_MSG("quillo_remove_pd_bp: bad idx\n");
        return QUILLO_STATUS_BAD_PD_INDEX;
    }
    if (sd->entry_type != QUILLO_SD_TYPE_PAGED) {
        QUILLO_MSG("quillo_remove_pd_bp: wrong sd_entry type\n");
        return QUILLO_STATUS_BAD_SD_TYPE;
    }
    quillo_hmc_pd_table* table = &sd->u.pd_table;
    const u32 slot = idx % QUILLO_HMC_PD_PER_SD;
    if (table->pd_entry == NULL || !table->pd_entry[slot].valid) {
        // Nothing to drop: counting below zero would free a page twice.
        QUILLO_MSG("quillo_remove_pd_bp: bad idx\n");
        return QUILLO_STATUS_BAD_PD_INDEX;
    }
    quillo_hmc_pd_entry* pd = &table->pd_entry[slot];
    if (pd->bp.ref_cnt > 0) {
        --pd->bp.ref_cnt;
    }
    // Other users remain, so neither the descriptor nor the page is touched.
    if (pd->bp.ref_cnt > 0) {
        return QUILLO_STATUS_OK;
    }
    pd->valid = 0;
    --table->ref_cnt;
    // The descriptor is zeroed before the invalidate, so the hardware cannot fetch the old value
    // again afterwards; only then may the memory be freed.
    quillo_hmc_write_pd(table->pd_page_addr.va, slot, 0);
    _HwaWriteMacReg(hw->back, QUILLO_HMC_PD_INVALIDATE,
                    (idx >> QUILLO_HMC_PD_INVALIDATE_SD_SHIFT) |
                        (idx << QUILLO_HMC_PD_INVALIDATE_PAGE_SHIFT));
    quillo_status_code ret = QUILLO_STATUS_OK;
    if (!pd->rsrc_pg) {
        ret = quillo_free_dma_mem(hw, &pd->bp.addr);
    }
    // Also forgets a caller's page, so the record holds no address that could be freed or reused
    // by mistake.
    pd->bp.addr = quillo_dma_mem{};
    pd->rsrc_pg = 0;
    // The PD table page is kept here because the hardware's SD still points at it. `pd` lies
    // inside the records being freed, so nothing may use it after this.
    if (ret == QUILLO_STATUS_OK && table->ref_cnt == 0) {
        FreePdRecords(hw, table);
    }
    return ret;
}

quillo_status_code quillo_hmc_remove_paged_sd(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 idx) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_sd_entry* sd = SdEntry(hmc_info, idx);
    if (sd == NULL) {
        return QUILLO_STATUS_BAD_SD_INDEX;
    }
    if (sd->entry_type != QUILLO_SD_TYPE_PAGED) {
        return QUILLO_STATUS_BAD_SD_TYPE;
    }
    // Pages still held and memory already returned both count as success, so callers can ask
    // without checking first.
    if (sd->u.pd_table.ref_cnt > 0 || !HoldsMemory(sd)) {
        return QUILLO_STATUS_OK;
    }
    // The hardware must let go of the SD before its table page is freed, or it could read
    // descriptors from reused memory.
    quillo_status_code ret = ClearSd(hw, idx, false, true);
    if (ret != QUILLO_STATUS_OK) {
        return ret;
    }
    sd->valid = 0;
    --hmc_info->sd_table.use_cnt;
    // The records may already have gone with the last page; this covers an SD that never received
    // one.
    FreePdRecords(hw, &sd->u.pd_table);
    return quillo_free_dma_mem(hw, &sd->u.pd_table.pd_page_addr);
}

// Does in one call what a paged SD needs two for: drops the reference and, at zero, withdraws the
// segment and frees its page.
quillo_status_code quillo_hmc_remove_direct_sd(quillo_hw* hw, quillo_hmc_info* hmc_info, u32 idx) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_POINTER;
    }
    quillo_hmc_sd_entry* sd = SdEntry(hmc_info, idx);
    if (sd == NULL) {
        return QUILLO_STATUS_BAD_SD_INDEX;
    }
    if (sd->entry_type != QUILLO_SD_TYPE_DIRECT) {
        return QUILLO_STATUS_BAD_SD_TYPE;
    }
    if (!HoldsMemory(sd)) {
        return QUILLO_STATUS_OK;
    }
    // The test before the decrement keeps the unsigned count from wrapping when it is already
    // zero.
    if (sd->u.bp.ref_cnt > 0) {
        --sd->u.bp.ref_cnt;
    }
    if (sd->u.bp.ref_cnt > 0) {
        return QUILLO_STATUS_OK;
    }
    // As with a paged SD, the hardware is told first. If that fails, the entry stays valid and its
    // memory stays allocated.
    quillo_status_code ret = ClearSd(hw, idx, true, true);
    if (ret != QUILLO_STATUS_OK) {
        return ret;
    }
    // The bookkeeping is updated before the free, so a failing free is reported while the SD is no
    // longer counted as in use.
    --hmc_info->sd_table.use_cnt;
    sd->valid = 0;
    return quillo_free_dma_mem(hw, &sd->u.bp.addr);
}
