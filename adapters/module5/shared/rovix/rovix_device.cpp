// The device record's initialisation, its operation tables and the PE register set-up (rovix_device.h).
#include "rovix_device.h"

#include "module5/quillo_osdep.h"
#include "rovix_cqp.h"
#include "rovix_ctrl.h"
#include "rovix_osdep.h"
#include "rovix_qp_cmds.h"
#include "rovix_uk.h"
#include "rovix_regs.h"
#include "rovix_stats.h"
#include "rovix_vchnl.h"

namespace {

// The fields the PE set-up programs.
constexpr u32 kSetup1E4640Set = 1u << 3;
// Bits 1 and 3 are set; they do not overlap the cleared mask below, so applying that mask last
// leaves both standing.
constexpr u32 kSetup1E2400Set = 1u << 1 | 1u << 3;
constexpr u32 kSetup1E2400Clear = 1u << 2 | 0xFF0u; // bit 2 and bits 4-11
// Masks for WithLowBits, covering the low 8, 16 and 20 bits of a register.
constexpr u32 kLow8 = 0xFFu, kLow16 = 0xFFFFu, kLow20 = 0xFFFFFu;

// Low bits of a register replaced by a value (the rest kept).
u32 WithLowBits(u32 value, u32 mask, u32 bits) {
    // Both sides are masked, so a value too wide for the field cannot spill into the kept bits.
    // With value 0x12345678, mask 0xFFFFF and bits 0x800 the result is 0x12300800.
    return (value & ~mask) | (bits & mask);
}

} // namespace

// The slots here and in the tables below are filled by position, so the order must follow the
// fields of the struct. The extern declaration in the header gives these const objects external
// linkage; without it they would be local to this translation unit.
const rovix_ccq_ops rovix_ccq_ops_table = {
    rovix_sc_ccq_init,        rovix_sc_ccq_create,       rovix_sc_ccq_destroy,
    rovix_sc_ccq_create_done, rovix_sc_ccq_get_cqe_info, rovix_sc_ccq_arm,
};
// The create-done and destroy-done entries have the same signature, so swapping them would still
// compile.
const rovix_ceq_ops rovix_ceq_ops_table = {
    rovix_sc_ceq_init,    rovix_sc_ceq_create,  rovix_sc_cceq_create_done, rovix_sc_cceq_destroy_done,
    rovix_sc_cceq_create, rovix_sc_ceq_destroy, rovix_sc_process_ceq,
};
const rovix_aeq_ops rovix_aeq_ops_table = {
    rovix_sc_aeq_init,           rovix_sc_aeq_create,      rovix_sc_aeq_destroy,      rovix_sc_get_next_aeqe,
    rovix_sc_repost_aeq_entries, rovix_sc_aeq_create_done, rovix_sc_aeq_destroy_done,
};
const rovix_pd_ops rovix_pd_ops_table = {rovix_sc_pd_init};
const rovix_priv_qp_ops rovix_priv_qp_ops_table = {
    rovix_sc_qp_init,          rovix_sc_qp_create,         rovix_sc_qp_modify,        rovix_sc_qp_destroy,
    rovix_sc_qp_flush_wqes,    rovix_sc_qp_upload_context, rovix_sc_qp_setctx,        rovix_sc_send_lsmm,
    rovix_sc_send_lsmm_nostag, rovix_sc_send_rtr,          rovix_sc_mr_fast_register,
};
const rovix_priv_cq_ops rovix_priv_cq_ops_table = {
    rovix_sc_cq_init,
    rovix_sc_cq_create,
    rovix_sc_cq_destroy,
    rovix_sc_cq_modify,
};
const rovix_mr_ops rovix_mr_ops_table = {
    rovix_sc_alloc_stag,   rovix_sc_mr_reg_non_shared, rovix_sc_mr_reg_shared,
    rovix_sc_dealloc_stag, rovix_sc_query_stag,        rovix_sc_mw_alloc,
};
// This table is copied by value into each statistics record, not pointed to as most of the others
// are.
const rovix_pestat_ops rovix_pestat_ops_table = {
    rovix_hw_stats_init, rovix_hw_stats_read_32, rovix_hw_stats_read_64,
    rovix_hw_stats_get,  rovix_hw_stats_update,
};
const rovix_vchnl_ops rovix_vchnl_ops_table = {rovix_sc_manage_vf_pble_bp};

// Takes just the two setup entries from the queue layer's table. It fails only on a null pointer,
// which is why rovix_device_init, passing the address of a member, can drop the result.
rovix_status_code rovix_device_init_uk(rovix_dev_uk* dev) {
    if (dev == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    dev->signature = ROVIX_SIGNATURE_DEVICE;
    dev->cq_setup = rovix_uk_ops_table.cq_setup;
    dev->qp_setup = rovix_uk_ops_table.qp_setup;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_device_init_pestat(rovix_vsi_pestat* pestat) {
    if (pestat == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    pestat->signature = ROVIX_SIGNATURE_DEVICE;
    // The copy must be made before rovix_device_init looks at the pestat_init slot.
    pestat->ops = rovix_pestat_ops_table;
    return ROVIX_SUCCESS;
}

// Null arguments are refused before anything is written. After that the order matters: plain
// fields first, then the doorbell address, the operation tables and last the virtual channel. When
// a VF's channel request fails, the record stays filled in and the error is returned.
rovix_status_code rovix_device_init(rovix_sc_dev* dev, rovix_device_init_info* info) {
    if (dev == NULL || info == NULL || info->hw == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    quillo_init_lock(&dev->cqp_lock); // one caller at a time: the lock hooks have nothing to do
    rovix_init_cqp_cmd_head(dev);
    (void)rovix_device_init_uk(&dev->dev_uk);
    (void)rovix_device_init_pestat(&dev->pestat);

    dev->hmc_fn_id = info->hmc_fn_id;
    dev->qs_handle = info->qs_handle;
    dev->exception_queue = info->exception_queue;
    dev->is_pf = info->is_pf;
    dev->fpm_query_buf_pa = info->fpm_query_buf_pa;
    dev->fpm_commit_buf_pa = info->fpm_commit_buf_pa;
    dev->fpm_query_buf = info->fpm_query_buf;
    dev->fpm_commit_buf = info->fpm_commit_buf;
    // The record keeps the caller's pointer, so the hw object must live as long as the device
    // record. The BAR base is stored in that same object, ahead of the first register read.
    dev->hw = info->hw;
    dev->hw->hw_addr = info->bar0;

    if (dev->is_pf) {
        if (dev->pestat.ops.pestat_init != NULL) {
            dev->pestat.ops.pestat_init(&dev->pestat, dev->hmc_fn_id, dev->hw, 1);
        }
        quillo_init_lock(&dev->pestat.lock);
        const u32 control = rovix_rd_reg(dev->hw, QUILLO_PCI_BAR_CONTROL);
        // Only field values 1 and 2 are accepted. Any other value returns early, with the plain
        // fields already written but the doorbell address and the operation table pointers not yet
        // set.
        const u32 size =
            (control & ROVIX_BAR_CONTROL_DOORBELL_SIZE_MASK) >> ROVIX_BAR_CONTROL_DOORBELL_SIZE_SHIFT;
        if (size != 1 && size != 2) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: PE doorbell is not enabled in CSR val 0x%x\n",
                              "rovix_device_init", control);
            return ROVIX_ERR_PE_DOORBELL_NOT_ENABLED;
        }
        // A null BAR base gives a null doorbell address instead of a small bogus offset that would
        // pass a null check.
        dev->db_addr = dev->hw->hw_addr != NULL ? dev->hw->hw_addr + ROVIX_PF_DOORBELL_AREA : NULL;
    } else {
        dev->db_addr = dev->hw->hw_addr != NULL ? dev->hw->hw_addr + ROVIX_VF_DOORBELL_AREA : NULL;
    }

    // These are pointers to shared constant tables, so every device record uses the same ones and
    // none may be altered through a device.
    dev->cqp_ops = &rovix_cqp_ops_table;
    dev->ccq_ops = &rovix_ccq_ops_table;
    dev->ceq_ops = &rovix_ceq_ops_table;
    dev->aeq_ops = &rovix_aeq_ops_table;
    dev->iw_pd_ops = &rovix_pd_ops_table;
    dev->iw_priv_qp_ops = &rovix_priv_qp_ops_table;
    dev->iw_priv_cq_ops = &rovix_priv_cq_ops_table;
    dev->mr_ops = &rovix_mr_ops_table;
    dev->cqp_misc_ops = &rovix_cqp_misc_ops_table;
    dev->hmc_ops = &rovix_hmc_ops_table;
    dev->vchnl_if = info->vchnl_if;

    rovix_status_code result = ROVIX_SUCCESS;
    if (dev->is_pf) {
        dev->vchnl_recv = rovix_vchnl_recv_pf;
    } else {
        dev->vchnl_recv = rovix_vchnl_recv_vf;
        // Starts at 0 so that the message below prints a defined value even when the request
        // fails.
        u32 version = 0;
        result = rovix_vchnl_vf_get_ver(dev, &version);
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: Get Channel version rc = 0x%0x, version is %u\n",
                          "rovix_device_init", (unsigned)result, version);
        if (result == ROVIX_SUCCESS) {
            u16 hmc_fcn = 0;
            result = rovix_vchnl_vf_get_hmc_fcn(dev, &hmc_fcn);
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s Get HMC function rc = 0x%0x, hmc fcn is %u\n",
                              "rovix_device_init", (unsigned)result, (unsigned)hmc_fcn);
            // The PF's answer is a peer's word: a VF works only as one of the VF functions.
            if (result == ROVIX_SUCCESS &&
                (hmc_fcn < ROVIX_FIRST_VF_FPM_ID || hmc_fcn >= ROVIX_VF_FPM_ID_LIMIT)) {
                rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: HMC function %u is not a VF's\n",
                                  "rovix_device_init", (unsigned)hmc_fcn);
                result = ROVIX_ERR_INVALID_HMC_FN_ID;
            }
            // A failed request or a refused id leaves 0 here. If the version request already
            // failed, this block is skipped and the id from the init info stays.
            dev->hmc_fn_id = result == ROVIX_SUCCESS ? (u8)hmc_fcn : 0;
        }
    }
    dev->iw_vf_cqp_ops = &rovix_vchnl_ops_table;
    return result;
}

// Not called by rovix_device_init; the caller runs it once dev->hw is set. Each update is a
// separate read and write that keeps the other bits, so nothing else should change these registers
// meanwhile.
void rovix_setup_pe_registers(rovix_sc_dev* dev) {
    if (dev == NULL || dev->hw == NULL) {
        return;
    }
    rovix_hw* hw = dev->hw;
    const u32 first = rovix_rd_reg(hw, ROVIX_PE_SETUP_REG_1E4640);
    const u32 second = rovix_rd_reg(hw, ROVIX_PE_SETUP_REG_1E2400);
    rovix_wr_reg(hw, ROVIX_PE_SETUP_REG_1E4640, first | kSetup1E4640Set);
    // For example, a register holding 0xFF6 becomes 0xFFE after the set and 0xA after the clear.
    rovix_wr_reg(hw, ROVIX_PE_SETUP_REG_1E2400, (second | kSetup1E2400Set) & ~kSetup1E2400Clear);

    rovix_wr_reg(hw, ROVIX_PE_SETUP_REG_1E4580,
                 WithLowBits(rovix_rd_reg(hw, ROVIX_PE_SETUP_REG_1E4580), kLow16, 0xFFFFu));
    // Bit 15 ends up clear and the upper half is kept: 0xABCD1234 becomes 0xABCD7FFF.
    rovix_wr_reg(hw, ROVIX_PE_SETUP_REG_1E4600,
                 WithLowBits(rovix_rd_reg(hw, ROVIX_PE_SETUP_REG_1E4600), kLow16, 0x7FFFu));

    // Two groups of three registers take the same 20-bit value each: all three read, then all written.
    struct Group {
        u32 registers[3];
        u32 value;
    };
    static constexpr Group kGroups[] = {
        {{ROVIX_PE_SETUP_REG_AC580, ROVIX_PE_SETUP_REG_AC480, ROVIX_PE_SETUP_REG_AC830}, 0x800u},
        {{ROVIX_PE_SETUP_REG_AC6A0, ROVIX_PE_SETUP_REG_AC5A0, ROVIX_PE_SETUP_REG_AC834}, 0x200u},
    };
    // The groups run one after the other, so the second group is read only after the first has
    // been written.
    for (const Group& group : kGroups) {
        u32 values[3];
        for (unsigned i = 0; i < 3; ++i) {
            values[i] = rovix_rd_reg(hw, group.registers[i]);
        }
        for (unsigned i = 0; i < 3; ++i) {
            rovix_wr_reg(hw, group.registers[i], WithLowBits(values[i], kLow20, group.value));
        }
    }
    rovix_wr_reg(hw, ROVIX_PE_SETUP_REG_1C0980,
                 WithLowBits(rovix_rd_reg(hw, ROVIX_PE_SETUP_REG_1C0980), kLow8, 0xFFu));
}
