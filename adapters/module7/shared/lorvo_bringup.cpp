// Bring-up, resets and firmware resources of the 100-gigabit shared code.
#include "lorvo_bringup.h"

#include <cstring>
#include <initializer_list>

#include "device_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_resource.h"
#include "lorvo_cmd.h"
#include "lorvo_caps.h"
#include "lorvo_common.h"
#include "lorvo_flex_pipe.h"
#include "lorvo_nvm.h"
#include "lorvo_regs.h"
#include "lorvo_sched.h"

namespace {

// Granularities: the coarse selector and the fine one.
constexpr u8 kItrGranCoarse = 4u;
// In both modes the second value is twice the first, 8 against 4 and 4 against 2. lorvo_init_hw
// takes both from the same mode, so a pair must be changed together.
constexpr u8 kIntrlGranCoarse = 8u;
constexpr u8 kItrGranFine = 2u;
constexpr u8 kIntrlGranFine = 4u;

// Parameter offsets of the resource request (0x0008) and release (0x0009).
constexpr u32 kResIdAt = 0u;
// Id and access are 16-bit words at 0 and 2, time and number are 32-bit words at 4 and 8, and the
// global status is a 16-bit word at 12 that is read only from the answer. The release fills in
// just the id and the number.
constexpr u32 kResAccessAt = 2u;
constexpr u32 kResTimeoutAt = 4u;
constexpr u32 kResNumberAt = 8u;
constexpr u32 kResGlobalStatusAt = 12u;

// Fixed values of the two register tables of a fully initialised controller.
constexpr u32 kFixedTableA[LORVO_FIXED_TABLE_ENTRIES] = {
    0x10200400u, 0x20400800u, 0x207C1000u, 0x10200100u, 0x10200200u, 0x10200280u, 0x183005C0u, 0x3A740F40u,
};

// Receive-descriptor profiles and their field and flag words (0 = word not written).
struct RxdidProfile {
    // Besides selecting the row, the id is the register index inside each bank: InitRxdidProfile
    // adds 4 bytes per id to the bank's base.
    u32 id;
    u32 fields[LORVO_RXDID_FIELD_BANKS];
    u32 flags[LORVO_RXDID_FLAG_BANKS];
};
// Shared by profiles 2 and 6, so an edit here changes both of them. Those two rows differ only in
// their fourth field word.
constexpr u32 kRxdidGenericFlags[LORVO_RXDID_FLAG_BANKS] = {0x20002918u, 0x2221u, 0x100F0000u, 0x26161711u,
                                                            0x2827u};
constexpr RxdidProfile kRxdidProfiles[] = {
    {2,
     {0x40000038u, 0x40000039u, 0x40000005u, 0x40000006u},
     {kRxdidGenericFlags[0], kRxdidGenericFlags[1], kRxdidGenericFlags[2], kRxdidGenericFlags[3],
      kRxdidGenericFlags[4]}},
    {6,
     {0x40000038u, 0x40000039u, 0x40000005u, 0x40000013u},
     {kRxdidGenericFlags[0], kRxdidGenericFlags[1], kRxdidGenericFlags[2], kRxdidGenericFlags[3],
      kRxdidGenericFlags[4]}},
    {3, {0x40000013u, 0, 0, 0}, {0, 0, 0, 0, 0}},
    {4, {0x4000000Du, 0, 0, 0}, {0, 0, 0, 0, 0}},
    {5, {0x40000038u, 0x40000039u, 0x4000003Bu, 0}, {0, 0, 0, 0, 0}},
};

// When this holds, bring-up neither starts the control queues nor checks whether the tools queue
// is in use, and lorvo_shutdown_bringup_ctrlq leaves them alone as well. Both sides must use the
// same test, or queues would be shut down that were never started.
bool QueuesSkipped(const lorvo_hw* hw) {
    return hw->tools_queue && hw->revision_id != 0;
}

// Looks the id up in kRxdidProfiles and writes its nonzero words. An id without a row only
// produces a debug message, so the caller gets no error and the registers keep their contents.
void InitRxdidProfile(lorvo_hw* hw, u32 id) {
    for (const RxdidProfile& profile : kRxdidProfiles) {
        if (profile.id != id) {
            continue;
        }
        for (u32 bank = 0; bank < LORVO_RXDID_FIELD_BANKS; bank++) {
            if (profile.fields[bank] != 0) {
                // Banks lie LORVO_RXDID_BANK_STEP apart and hold one 32-bit register per profile.
                // Profile 6 in bank 2 is therefore at LORVO_RXDID_FIELD_BANK_0 + 2 *
                // LORVO_RXDID_BANK_STEP + 24.
                lorvo_wr32(hw, LORVO_RXDID_FIELD_BANK_0 + bank * LORVO_RXDID_BANK_STEP + 4u * id,
                           profile.fields[bank]);
            }
        }
        for (u32 bank = 0; bank < LORVO_RXDID_FLAG_BANKS; bank++) {
            if (profile.flags[bank] != 0) {
                lorvo_wr32(hw, LORVO_RXDID_FLAG_BANK_0 + bank * LORVO_RXDID_BANK_STEP + 4u * id,
                           profile.flags[bank]);
            }
        }
        return;
    }
    lorvo_debug(hw, LORVO_DBG_INIT, "Field init for profile ID %d not supported\n", id);
}

// The modify calls take a mask to clear and then the bits to set: a zero mask only sets bits,
// while the 7_13 field is cleared first so that no old bits mix with the new value. The registers
// written whole need no prior read.
void FixedRegisterSetUp(lorvo_hw* hw) {
    if (hw->full_init) {
        if (hw->group1_dev) {
            lorvo_wr32(hw, LORVO_GROUP1_FIXED_0, LORVO_GROUP1_FIXED_VALUE);
            lorvo_wr32(hw, LORVO_GROUP1_FIXED_1, LORVO_GROUP1_FIXED_VALUE);
        }
        // A register that cannot be read is left as it is: its other bits are not known.
        (void)_HwaModifyMacReg(hw->back, LORVO_FIXED_SET_B17, 0, 1u << 17);
        (void)_HwaModifyMacReg(hw->back, LORVO_FIXED_SET_B9_B31, 0, 1u << 9 | 1u << 31);
        (void)_HwaModifyMacReg(hw->back, LORVO_FIXED_SET_B3, 0, 1u << 3);
        (void)_HwaModifyMacReg(hw->back, LORVO_FIXED_FIELD_7_13,
                               LORVO_FIXED_FIELD_7_13_MASK << LORVO_FIXED_FIELD_7_13_SHIFT,
                               LORVO_FIXED_FIELD_7_13_VALUE << LORVO_FIXED_FIELD_7_13_SHIFT);
        for (u32 i = 0; i < LORVO_FIXED_TABLE_ENTRIES; i++) {
            lorvo_wr32(hw, LORVO_FIXED_TABLE_A + 4u * i, kFixedTableA[i]);
        }
        for (u32 i = 0; i < LORVO_FIXED_TABLE_ENTRIES; i++) {
            lorvo_wr32(hw, LORVO_FIXED_TABLE_B + 4u * i, LORVO_FIXED_TABLE_B_VALUE);
        }
        lorvo_wr32(hw, LORVO_FIXED_ONE, 1u);
    }
    // These five writes lie outside the full_init condition, so they are made on every bring-up
    // that gets this far.
    lorvo_wr32(hw, LORVO_SB_OCFAB_GATE, LORVO_SB_GATE_VALUE);
    lorvo_wr32(hw, LORVO_SB_GATE_1, LORVO_SB_GATE_VALUE);
    lorvo_wr32(hw, LORVO_SB_GATE_2, LORVO_SB_GATE_VALUE);
    lorvo_wr32(hw, LORVO_SB_ROUTE_0, LORVO_SB_ROUTE_0_VALUE);
    lorvo_wr32(hw, LORVO_SB_ROUTE_1, LORVO_SB_ROUTE_1_VALUE);
}

// On failure the record may be left half built and attached to hw. The caller must then run
// lorvo_free_switch_record, as the error path of lorvo_init_hw does.
lorvo_status CreateSwitchRecord(lorvo_hw* hw) {
    hw->switch_info =
        static_cast<lorvo_switch_info*>(HwaAllocateMemory(sizeof(lorvo_switch_info), __FILE__, __LINE__));
    if (hw->switch_info == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // The list head must be valid before anything else can fail, because lorvo_free_switch_record
    // walks this list whenever switch_info is set.
    lorvo_list_init_head(&hw->switch_info->vsi_list_map_head);
    return lorvo_init_sw_recipes(hw);
}

// Allocates one record more than the number of enabled ports, so 8 enabled ports give 9 records.
// The count is stored only after the allocation succeeded, which keeps loops over port_info_count
// away from a null array.
lorvo_status AllocatePortRecords(lorvo_hw* hw) {
    // The capability is a byte, so the count (at most 256) needs the wider field.
    const u16 count = static_cast<u16>(hw->num_enabled_ports + 1u);
    hw->port_info =
        static_cast<lorvo_port_info*>(HwaAllocateMemory(count * sizeof(lorvo_port_info), __FILE__, __LINE__));
    if (hw->port_info == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    hw->port_info_count = count;
    for (u16 i = 0; i < count; i++) {
        // The back pointer lets functions that are handed only a port record, such as the print
        // functions below, reach the hardware structure.
        hw->port_info[i].hw = hw;
        // No default VSI yet: a clear before any set must not take VSI number 0 for the default.
        hw->port_info[i].dflt_tx_vsi_num = LORVO_INVAL_VSI;
        hw->port_info[i].dflt_rx_vsi_num = LORVO_INVAL_VSI;
        hw->port_info[i].dflt_vsi_num = LORVO_INVAL_VSI;
    }
    return LORVO_SUCCESS;
}

void SetSwitchPortAddresses(lorvo_hw* hw) {
    static constexpr u8 kPrefix[] = LORVO_SWITCH_PORT_MAC_PREFIX;
    for (u16 i = 0; i < hw->port_info_count; i++) {
        lorvo_port_info* pi = &hw->port_info[i];
        std::memcpy(pi->mac_addr, kPrefix, sizeof(kPrefix));
        // The last byte is the record index plus one, so record 0 ends in 01 and record 9 in 0A.
        // It is what tells the ports' addresses apart, as the prefix is common to all of them.
        pi->mac_addr[5] = static_cast<u8>(i + 1u);
        std::memcpy(pi->perm_addr, pi->mac_addr, sizeof(pi->perm_addr));
    }
}

// The transmit scheduler's layer table, then each port's tree; the trees must have named the layer where
// the library's own paths begin.
lorvo_status SchedulerSetUp(lorvo_hw* hw) {
    // The layer table comes first and its failure ends the setup, before any port tree is built.
    lorvo_status status = lorvo_sched_init_layer_info(hw);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "Failed to get scheduler allocated resources\n");
        return status;
    }
    // Only a controller of type LORVO_MAC_SWITCH gets a tree for every port record. Any other type
    // builds a tree for record 0 alone, even though more records may have been allocated.
    const u16 ports = hw->mac_type == LORVO_MAC_SWITCH ? hw->port_info_count : 1;
    for (u16 i = 0; i < ports && status == LORVO_SUCCESS; i++) {
        status = lorvo_sched_init_port(&hw->port_info[i]);
    }
    // Layer 0 stands for "not found" here. The test has to follow the loop because building the
    // trees is what fills the value in.
    if (status == LORVO_SUCCESS && hw->sw_entry_point_layer == 0) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "invalid sw entry point\n");
        status = LORVO_ERR_CFG;
    }
    return status;
}

// Reads one shadow-RAM word at a 32-bit offset; offsets past the 16-bit word space do not exist.
lorvo_status ReadWord(lorvo_hw* hw, u32 offset, u16* data) {
    // Without this test the cast below would wrap: offset 0x10000 would silently read word 0.
    // Callers compute offsets in 32 bits and rely on getting an error instead.
    if (offset > 0xFFFFu) {
        return LORVO_ERR_PARAM;
    }
    return lorvo_read_sr_word(hw, static_cast<u16>(offset), data);
}

} // namespace

lorvo_status lorvo_setup_sched(lorvo_hw* hw) {
    return SchedulerSetUp(hw);
}

// ---- bring-up -------------------------------------------------------------------------------------------

lorvo_status lorvo_init_hw(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    lorvo_status status = lorvo_set_mac_type(hw);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // The function number is read before the reset, so it is already set when lorvo_trigger_reset
    // runs.
    hw->pf_id = static_cast<u8>(lorvo_rd32(hw, LORVO_PF_FUNC_RID) & LORVO_PF_FUNC_RID_PF_NUM_MASK);
    if (!hw->skip_reset) {
        // Controllers with mac_type_2_dev set are reset as a whole core, the others only in their
        // own PF. A caller that sets skip_reset takes the hardware in the state it finds it.
        status = lorvo_trigger_reset(hw, hw->mac_type_2_dev ? LORVO_RESET_CORER : LORVO_RESET_PFR);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    const u32 selector = (lorvo_rd32(hw, LORVO_GL_PWR_MODE_CTL) >> LORVO_GL_PWR_MODE_CTL_CAR_MAX_BW_SHIFT) &
                         LORVO_GL_PWR_MODE_CTL_CAR_MAX_BW_MASK;
    // Only the one coarse selector value gives 4 and 8. Every other value, including one not known
    // here, falls back to the fine pair 2 and 4.
    const bool coarse = selector == LORVO_GL_PWR_MODE_CTL_CAR_MAX_BW_COARSE;
    hw->itr_gran = coarse ? kItrGranCoarse : kItrGranFine;
    hw->intrl_gran = coarse ? kIntrlGranCoarse : kIntrlGranFine;
    hw->pf_vsi_num = LORVO_INVAL_VSI;

    // QueuesSkipped is false for a tools-queue controller only at revision 0, so that is the one
    // case that looks at the register. The return comes before any queue or record is set up,
    // which is why it can bypass the cleanup at the end.
    if (hw->tools_queue && !QueuesSkipped(hw) &&
        (lorvo_rd32(hw, LORVO_TOOLS_ATQLEN) & LORVO_TOOLS_ATQLEN_IN_USE) != 0) {
        // Another program runs the tools queue: its rings are never programmed over.
        lorvo_debug(hw, LORVO_DBG_INIT, "Tools queue in use by another program\n");
        return LORVO_ERR_IN_USE;
    }
    if (!QueuesSkipped(hw)) {
        status = lorvo_init_all_ctrlq(hw);
    }
    // From here each step runs only while status is still success, so the first failure skips the
    // rest and reaches the common cleanup below. With skipped queues status is still the success
    // of the steps above, and bring-up carries on.
    if (status == LORVO_SUCCESS) {
        status = lorvo_init_nvm(hw);
    }
    // Success is returned here without capabilities, port records, scheduler or switch record.
    // Callers must check recovery_mode before they use port_info or switch_info.
    if (status == LORVO_SUCCESS && hw->recovery_mode) {
        return LORVO_SUCCESS; // the queues stay up for the recovery tools
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_read_all_caps(hw);
    }
    if (status == LORVO_SUCCESS) {
        status = AllocatePortRecords(hw);
    }
    // Must follow AllocatePortRecords, which puts LORVO_INVAL_VSI into the default VSI fields of
    // every record and would otherwise overwrite values stored there earlier.
    if (status == LORVO_SUCCESS) {
        status = lorvo_get_initial_switch_config(hw);
    }
    if (status == LORVO_SUCCESS) {
        hw->evb_veb = hw->mac_type_2_dev ? 0 : 1;
        if (hw->full_init) {
            status = SchedulerSetUp(hw);
        }
    }
    if (status == LORVO_SUCCESS) {
        lorvo_list_init_head(&hw->agg_list);
        // A size already chosen by the caller is kept; zero means that none was chosen. The result
        // of setting the default is ignored, so a failure there does not stop bring-up.
        if (hw->max_burst_size == 0) {
            (void)lorvo_sched_set_burst_size(hw, LORVO_SCHED_DFLT_BURST_SIZE);
        }
        status = CreateSwitchRecord(hw);
    }
    if (status == LORVO_SUCCESS) {
        FixedRegisterSetUp(hw);
        // Profile 3 is loaded only for mac_type_2_dev, profiles 2 and 6 only for the rest, while 4
        // and 5 are loaded for both.
        if (hw->mac_type_2_dev) {
            SetSwitchPortAddresses(hw);
            InitRxdidProfile(hw, 3);
        } else {
            InitRxdidProfile(hw, 2);
            InitRxdidProfile(hw, 6);
        }
        InitRxdidProfile(hw, 4);
        InitRxdidProfile(hw, 5);
        // The last step that can still fail. If it does, the switch and port records built above
        // are freed again like after any earlier failure.
        if (hw->mac_type_2_dev && hw->full_init) {
            status = lorvo_aq_apply_mac_config(hw, LORVO_MAC_CFG_SWITCH_MAX_FRAME, NULL);
        }
    }
    if (status == LORVO_SUCCESS) {
        return LORVO_SUCCESS;
    }
    // A failed bring-up leaves no records and, unless it never started them, no running queues.
    lorvo_free_switch_record(hw);
    lorvo_sched_cleanup_all(hw);
    lorvo_free_port_records(hw);
    lorvo_shutdown_bringup_ctrlq(hw);
    return status;
}

// Does nothing without a record and clears the pointer at the end, so the failure path can call it
// at any stage and a second call is harmless.
void lorvo_free_switch_record(lorvo_hw* hw) {
    lorvo_switch_info* sw = hw->switch_info;
    if (sw == NULL) {
        return;
    }
    lorvo_list_entry* head = &sw->vsi_list_map_head;
    while (!lorvo_list_empty(head)) {
        lorvo_list_entry* node = head->next;
        lorvo_list_del(node);
        // The address of the link itself is freed as the allocation, which works only while the
        // list entry is the first member of the map structure. The node is unlinked first so that
        // the head never points at freed memory.
        HwaFreeMemory(node, __FILE__, __LINE__);
    }
    if (sw->recp_list != NULL) {
        // The rule lists go while the locks still exist, then each recipe's lock is destroyed, and
        // the array that holds those locks is freed last.
        lorvo_free_sw_rule_lists(hw);
        for (u32 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
            lorvo_destroy_lock(&sw->recp_list[i].filt_rule_lock);
        }
        lorvo_free_sw_replay_lists(hw);
        HwaFreeMemory(sw->recp_list, __FILE__, __LINE__);
    }
    HwaFreeMemory(sw, __FILE__, __LINE__);
    hw->switch_info = NULL;
}

void lorvo_free_port_records(lorvo_hw* hw) {
    if (hw->port_info != NULL) {
        HwaFreeMemory(hw->port_info, __FILE__, __LINE__);
        hw->port_info = NULL;
    }
    // Reset together with the pointer: loops such as the one in lorvo_port_info_by_lport test only
    // the count before they index the array.
    hw->port_info_count = 0;
}

void lorvo_shutdown_bringup_ctrlq(lorvo_hw* hw) {
    if (QueuesSkipped(hw)) {
        return;
    }
    // By kind rather than through lorvo_shutdown_all_ctrlq, which keeps the queues of a recovery-mode
    // controller running: at release and after a failed bring-up nothing may be left pointing at rings
    // that are about to be freed.
    for (u32 kind : {LORVO_CTL_Q_ADMIN, LORVO_CTL_Q_SB}) {
        lorvo_ctl_q_info* cq = lorvo_ctl_q_slot(hw, kind);
        // In Tools-queue mode the ring shutdown leaves the registers to whoever owns the queue: a ring of
        // ours that the registers still name is switched off here first, another program's is left alone.
        if (hw->tools_queue && cq->sq.count != 0) {
            // The two registers hold the upper and lower halves of the ring address: 0x1 and
            // 0x2000 join to 0x100002000. The widening cast comes before the shift because
            // shifting a 32-bit value by 32 is undefined.
            const u64 base =
                static_cast<u64>(lorvo_rd32(hw, cq->sq.regs.bah)) << 32 | lorvo_rd32(hw, cq->sq.regs.bal);
            if (base == cq->sq.desc_buf.pa) {
                lorvo_ctl_q_disable(hw, cq);
            }
        }
        // Runs for both kinds whether or not the queue was switched off above; the extra step
        // concerns only tools-queue mode.
        lorvo_shutdown_ctrlq(hw, kind);
    }
}

// Follows the order of the failure path in lorvo_init_hw, and in addition frees the aggregator
// list, the VSI contexts and the package copy. Port records hold the roots of the scheduler trees,
// so they have to outlast the scheduler cleanup.
void lorvo_teardown_hw(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    lorvo_free_switch_record(hw);
    lorvo_sched_cleanup_all(hw);
    lorvo_sched_free_agg_list(hw);
    lorvo_free_port_records(hw);
    lorvo_shutdown_bringup_ctrlq(hw);
    lorvo_clear_all_vsi_ctx(hw);
    lorvo_release_pkg_copy(hw);
}

// ---- resets ---------------------------------------------------------------------------------------------

lorvo_status lorvo_trigger_reset(lorvo_hw* hw, u32 kind) {
    LORVO_TRACE(hw);
    u32 bit = 0;
    switch (kind) {
    case LORVO_RESET_CORER:
        lorvo_debug(hw, LORVO_DBG_INIT, "CoreR requested\n");
        bit = LORVO_GLGEN_RTRIG_CORER;
        break;
    case LORVO_RESET_GLOBR:
        lorvo_debug(hw, LORVO_DBG_INIT, "GlobalR requested\n");
        bit = LORVO_GLGEN_RTRIG_GLOBR;
        break;
    case LORVO_RESET_EMPR:
        lorvo_debug(hw, LORVO_DBG_INIT, "EMP Reset requested\n");
        bit = LORVO_GLGEN_RTRIG_EMPFWR;
        break;
    case LORVO_RESET_PFR:
        return lorvo_reset_pf(hw);
    default:
        return LORVO_ERR_PARAM;
    }
    // A trigger register that cannot be read is not written: no reset was started.
    if (_HwaModifyMacReg(hw->back, LORVO_GLGEN_RTRIG, 0, bit) != HWA_SUCCESS) {
        return LORVO_ERR_RESET_FAILED;
    }
    (void)lorvo_rd32(hw, LORVO_GLGEN_STAT);
    // The result is that of the wait, so success means the reset finished and not merely that it
    // was requested.
    return lorvo_wait_global_reset(hw);
}

namespace {

// The global reset's state read after each 100-ms wait, the reset-done bits every 100 ms, the PF reset bit
// every 1 ms.
constexpr lor_reset_pace kResetPace = {
    .wait_before_state_read = TRUE,
    .done_poll_ms = 100,
    .pf_poll_ms = 1,
    .print_done_bits_only = TRUE,
};

} // namespace

lorvo_status lorvo_wait_global_reset(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    return lor_wait_global_reset(hw->back, &kResetPace);
}

// Uses the same pace table as the global wait, so a change to kResetPace affects both kinds of
// reset.
lorvo_status lorvo_reset_pf(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    return lor_reset_pf(hw->back, &kResetPace);
}

// ---- firmware resources ---------------------------------------------------------------------------------

lorvo_status lorvo_aq_req_res(lorvo_hw* hw, u16 res, u16 access, u8 sdp_number, u32* timeout,
                              lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_REQ_RES);
    u8* p = desc.params.raw;
    lorvo_buf_put16(p + kResIdAt, res);
    lorvo_buf_put16(p + kResAccessAt, access);
    lorvo_buf_put32(p + kResTimeoutAt, *timeout);
    lorvo_buf_put32(p + kResNumberAt, sdp_number);
    *timeout = 0;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
    // The firmware's own return code, from its answer: a command the firmware never answered has none,
    // and its zeroed status word must not read as a granted lock.
    const u32 fwStatus = desc.retval & 0xFFu;
    const bool answered = status == LORVO_SUCCESS || fwStatus != 0;
    // For this one resource the verdict is the global status word in the answer and not the
    // command's return code. A command that failed with an answer can therefore still end as
    // granted, in progress or already done.
    if (res == LORVO_GLOBAL_CFG_LOCK_RES_ID) {
        if (!answered) {
            return status; // no answer is no lock, whatever the zeroed status word says
        }
        switch (lorvo_buf_get16(p + kResGlobalStatusAt)) {
        case LORVO_RES_GLBL_SUCCESS:
            *timeout = lorvo_buf_get32(p + kResTimeoutAt);
            return LORVO_SUCCESS;
        case LORVO_RES_GLBL_IN_PROG:
            *timeout = lorvo_buf_get32(p + kResTimeoutAt);
            return LORVO_ERR_AQ_ERROR;
        case LORVO_RES_GLBL_DONE:
            // Distinct from an ordinary error: the work the lock protects has been done already,
            // so the caller has nothing left to do. The timeout stays 0.
            return LORVO_ERR_AQ_NO_WORK;
        default:
            *timeout = 0;
            return LORVO_ERR_AQ_ERROR;
        }
    }
    // A busy answer also carries a time, which tells the caller how long the present holder may
    // still keep the resource. For other failures the timeout stays 0.
    if (status == LORVO_SUCCESS || fwStatus == LORVO_AQ_RC_EBUSY) {
        *timeout = lorvo_buf_get32(p + kResTimeoutAt);
    }
    return status;
}

lorvo_status lorvo_aq_release_res(lorvo_hw* hw, u16 res, u8 sdp_number, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_RELEASE_RES);
    u8* p = desc.params.raw;
    lorvo_buf_put16(p + kResIdAt, res);
    lorvo_buf_put32(p + kResNumberAt, sdp_number);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
}

// The polling itself is in the shared helper, which calls the lambda for each attempt. The lambda
// captures the timeout by value and writes it into time_left every time, because lorvo_aq_req_res
// overwrites that variable with the firmware's answer.
lorvo_status lorvo_acquire_res(lorvo_hw* hw, u16 res, u16 access, u32 timeout) {
    LORVO_TRACE(hw);
    return lor_acquire_res_polling(
        res, access, access == LORVO_RES_WRITE ? TRUE : FALSE, LORVO_ERR_AQ_NO_WORK, "LORVO_ERR_AQ_NO_WORK",
        timeout,
        [hw, res, access, timeout](u32* time_left) {
            // Every request asks for the caller's time: a grant after polls lasts as long as a first one,
            // not for what was left of the other holder's time.
            *time_left = timeout;
            return lorvo_aq_req_res(hw, res, access, 0, time_left, NULL);
        });
}

// Releases with number 0, the same number lorvo_acquire_res requests with; the two must agree to
// name the same resource.
lorvo_status lorvo_release_res(lorvo_hw* hw, u16 res) {
    LORVO_TRACE(hw);
    return lor_release_res_retrying(LORVO_ERR_AQ_TIMEOUT,
                                    [hw, res] { return lorvo_aq_release_res(hw, res, 0, NULL); });
}

// ---- firmware resource ids ------------------------------------------------------------------------------

lorvo_status lorvo_aq_alloc_free_res(lorvo_hw* hw, u16 num_entries, void* buf, u16 buf_size, u16 opc,
                                     lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    // Requires at least two bytes per entry: 3 entries need a buffer of 6 bytes or more. The
    // product is computed in a wider type than u16, so a large count cannot wrap and pass.
    if (buf == NULL || buf_size < 2u * num_entries) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opc);
    lorvo_buf_put16(desc.params.raw, num_entries);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    return lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
}

namespace {

// A resource element of `num` ids (type word, count, ids) for 0x0208 or 0x0209; the caller frees it.
lorvo_status NewResourceElement(u16 type, u16 num, const u16* res, u8** buf, u16* bytes) {
    // Four bytes of header plus two per id, so 2 ids take 8 bytes. The command's length is a u16,
    // hence 32765 ids (65534 bytes) is the largest count accepted and 32766 is refused.
    const u32 size = 4u + 2u * static_cast<u32>(num);
    if (res == NULL || size > 0xFFFFu) {
        return LORVO_ERR_PARAM;
    }
    *buf = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
    if (*buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    *bytes = static_cast<u16>(size);
    lorvo_buf_put16(*buf, type);
    lorvo_buf_put16(*buf + 2, num);
    return LORVO_SUCCESS;
}

} // namespace

// One element describes the whole request, so the entry count sent is 1 while num sits inside the
// element. The firmware's answer comes back in the same buffer, from which the ids are copied. On
// failure res is left unchanged.
lorvo_status lorvo_alloc_hw_res(lorvo_hw* hw, u16 type, u16 num, BOOLEAN btm, u16* res) {
    u8* buf = NULL;
    u16 bytes = 0;
    lorvo_status status =
        NewResourceElement(static_cast<u16>(type | (btm ? LORVO_RES_SHARED : 0u)), num, res, &buf, &bytes);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    status = lorvo_aq_alloc_free_res(hw, 1, buf, bytes, LORVO_AQC_OPC_ALLOC_RES, NULL);
    if (status == LORVO_SUCCESS) {
        for (u16 i = 0; i < num; i++) {
            res[i] = lorvo_buf_get16(buf + 4 + 2u * i);
        }
    }
    HwaFreeMemory(buf, __FILE__, __LINE__);
    return status;
}

// The reverse of lorvo_alloc_hw_res: the ids to give back are written into the element before
// sending, and the entry count sent is num. The buffer has room for num ids after its header, so
// it meets the size check in lorvo_aq_alloc_free_res.
lorvo_status lorvo_free_hw_res(lorvo_hw* hw, u16 type, u16 num, u16* res) {
    u8* buf = NULL;
    u16 bytes = 0;
    lorvo_status status = NewResourceElement(type, num, res, &buf, &bytes);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    for (u16 i = 0; i < num; i++) {
        lorvo_buf_put16(buf + 4 + 2u * i, res[i]);
    }
    status = lorvo_aq_alloc_free_res(hw, num, buf, bytes, LORVO_AQC_OPC_FREE_RES, NULL);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_RES, "CQ CMD Buffer:\n");
    }
    HwaFreeMemory(buf, __FILE__, __LINE__);
    return status;
}

// ---- part number ----------------------------------------------------------------------------------------

lorvo_status lorvo_find_pfa_tlv(lorvo_hw* hw, u16* module_tlv, u16* module_tlv_len, u16 module_type) {
    LORVO_TRACE(hw);
    u16 pfa_ptr = 0;
    lorvo_status status = lorvo_read_sr_word(hw, LORVO_SR_PFA_PTR, &pfa_ptr);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "Preserved Field Array pointer.\n");
        return status;
    }
    u16 pfa_len = 0;
    status = lorvo_read_sr_word(hw, pfa_ptr, &pfa_len);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "Failed to read PFA length.\n");
        return status;
    }
    // 32-bit offsets: a record length near 0xFFFF cannot wrap the walk back to where it was, so every
    // step moves forward and the walk ends at the end of the array whatever the records say.
    const u32 end = static_cast<u32>(pfa_ptr) + pfa_len;
    u32 next = static_cast<u32>(pfa_ptr) + 1u;
    while (next < end) {
        u16 type = 0;
        u16 length = 0;
        if (ReadWord(hw, next, &type) != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Failed to read TLV type.\n");
            return LORVO_ERR_DOES_NOT_EXIST;
        }
        if (ReadWord(hw, next + 1u, &length) != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Failed to read TLV length.\n");
            return LORVO_ERR_DOES_NOT_EXIST;
        }
        if (type == module_type) {
            // A matching record without data ends the search with its own error, and later records
            // of the same type are not looked at.
            if (length == 0) {
                return LORVO_ERR_INVAL_SIZE;
            }
            *module_tlv = static_cast<u16>(next);
            *module_tlv_len = length;
            return LORVO_SUCCESS;
        }
        // Steps over the two header words and the data: a record at 0x101 with length 3 puts the
        // next one at 0x106.
        const u32 after = next + length + 2u;
        if (after <= next) {
            break;
        }
        next = after;
    }
    return LORVO_ERR_DOES_NOT_EXIST;
}

// Finds the part-number record, checks its size word, then unpacks two characters from each word
// that follows. The buffer may be partly written when a read fails midway, and only a successful
// call ends it with a zero byte.
lorvo_status lorvo_read_part_number(lorvo_hw* hw, u8* pba_num, u32 pba_num_size) {
    LORVO_TRACE(hw);
    if (pba_num == NULL) {
        return LORVO_ERR_PARAM;
    }
    u16 tlv = 0;
    u16 tlv_len = 0;
    lorvo_status status = lorvo_find_pfa_tlv(hw, &tlv, &tlv_len, LORVO_SR_PBA_BLOCK_TLV);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "Failed to read PBA Block TLV.\n");
        return status;
    }
    u16 size = 0;
    status = ReadWord(hw, tlv + 2u, &size);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "Failed to read PBA Section size.\n");
        return status;
    }
    // The size counts itself: a block of size 0 is as malformed as one longer than its record.
    if (tlv_len < size || size == 0) {
        lorvo_debug(hw, LORVO_DBG_INIT, "Invalid PBA Block TLV size.\n");
        return LORVO_ERR_INVAL_SIZE;
    }
    // One word of the size is the size word itself. A size of 6 leaves 5 words, which is 10
    // characters, and the buffer must hold 11 bytes with the terminator. Rejecting size 0 above
    // keeps this subtraction from wrapping.
    const u32 chars = 2u * (static_cast<u32>(size) - 1u);
    if (pba_num_size < chars + 1u) {
        lorvo_debug(hw, LORVO_DBG_INIT, "Buffer too small for PBA data.\n");
        return LORVO_ERR_PARAM;
    }
    // The bound is written as i + 1 < size to leave out the size word; with size 6 it reads the
    // words at tlv + 3 to tlv + 7.
    for (u32 i = 0; i + 1u < size; i++) {
        u16 word = 0;
        status = ReadWord(hw, tlv + 3u + i, &word);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Failed to read PBA Block word %d.\n", i);
            return status;
        }
        // The high byte comes first, so the word 0x4142 yields the characters A and B in that
        // order.
        pba_num[2u * i] = static_cast<u8>(word >> 8);
        pba_num[2u * i + 1u] = static_cast<u8>(word);
    }
    pba_num[chars] = 0;
    return LORVO_SUCCESS;
}

// ---- dumps ----------------------------------------------------------------------------------------------

lorvo_port_info* lorvo_port_info_by_lport(lorvo_hw* hw, u8 lport) {
    for (u16 i = 0; i < hw->port_info_count; i++) {
        if (hw->port_info[i].virt_port == lport) {
            return &hw->port_info[i];
        }
    }
    lorvo_info(hw, "Port Info not found for port_num=%d\n", lport);
    return NULL;
}

void lorvo_print_port_info(lorvo_port_info* pi) {
    lorvo_hw* hw = pi->hw;
    if (hw->mac_type_2_dev) {
        lorvo_info(hw, "\tphys_port = %d\n", pi->phys_port);
    }
    lorvo_info(hw, "\tvirt_port = %d\n", pi->virt_port);
    lorvo_info(hw, "\tswid = %d\n", pi->sw_id);
    lorvo_info(hw, "\tdflt_vsi = %d\n", pi->dflt_vsi_num);
    lorvo_info(hw, "\t%s_num = %d\n", pi->is_vf ? "vf" : "pf", pi->pf_vf_num);
    lorvo_info(hw, "\tlast_node_teid = %d\n", pi->last_node_teid);
    lorvo_info(hw, "\tmedia_type = %d\n", pi->media_type);
    lorvo_info(hw, "\tmac_addr: %02x:%02x:%02x:%02x:%02x:%02x\n", pi->mac_addr[0], pi->mac_addr[1],
               pi->mac_addr[2], pi->mac_addr[3], pi->mac_addr[4], pi->mac_addr[5]);
}

namespace {

const char* ElementTypeName(u8 type) {
    static const char* const kNames[] = {"undefined",         "root port", "tc",       "se generic",
                                         "sw entry point se", "leaf",      "se padded"};
    // Types 0 to 6 have a name; the bound keeps a value from the firmware, such as 7, from
    // indexing past the table.
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "unknown";
}

void PrintTopologyElement(lorvo_hw* hw, u32 index, const u8* e) {
    char line[LORVO_PRINT_BUFFER_BYTES];
    lorvo_info(hw, "\t\telement %d\n", index);
    lorvo_info(hw, "\t\t\tparent TEID %d\n", lorvo_buf_get32(e));
    lorvo_info(hw, "\t\t\tnode TEID %d\n", lorvo_buf_get32(e + 4));
    lorvo_info(hw, "\t\t\telement type %s\n", ElementTypeName(e[8]));
    lorvo_info(hw, "\t\t\tvalid sections\n");
    // One bit for each optional section, tested from bit 0 to bit 3. A value of 0x05 prints the
    // generic section and the eir line and skips the other two.
    const u8 valid = e[9];
    for (u32 bit = 0; bit < 4; bit++) {
        if ((valid & (1u << bit)) == 0) {
            continue;
        }
        switch (bit) {
        case 0:
            (void)lorvo_snprintf(line, sizeof(line), "generic section");
            break;
        case 1:
            (void)lorvo_snprintf(line, sizeof(line), "cir bw:profile id %d, weight %d",
                                 lorvo_buf_get16(e + 12), lorvo_buf_get16(e + 14));
            break;
        case 2:
            (void)lorvo_snprintf(line, sizeof(line), "eir bw:profile id %d, weight %d",
                                 lorvo_buf_get16(e + 16), lorvo_buf_get16(e + 18));
            break;
        default:
            (void)lorvo_snprintf(line, sizeof(line), "shared bw: rl profile id %d", lorvo_buf_get16(e + 20));
            break;
        }
        lorvo_info(hw, "\t\t\t\t%s\n", line);
    }
    // Three fields packed into one byte: bit 0 is the mode, bits 1 to 3 the priority, bits 5 and 6
    // the adjustment. A byte of 0x2B prints pss, priority 5 and adjustment 1.
    const u8 generic = e[10];
    lorvo_info(hw, "\t\t\tgeneric\n");
    lorvo_info(hw, "\t\t\t\tscheduling mode %s\n", (generic & 0x1u) != 0 ? "pss" : "bps");
    lorvo_info(hw, "\t\t\t\tpriority %d\n", (generic >> 1) & 0x7u);
    lorvo_info(hw, "\t\t\t\tadjustment value %d\n", (generic >> 5) & 0x3u);
}

} // namespace

// A failed allocation and a failed query both return LORVO_ERR_CFG, so the caller cannot tell them
// apart. Unexpected counts in the answer are only reported, and printing goes on with as many
// entries as the buffer can hold.
lorvo_status lorvo_print_default_topology(lorvo_port_info* pi) {
    lorvo_hw* hw = pi->hw;
    auto* buf = static_cast<u8*>(HwaAllocateMemory(LORVO_DFLT_TOPO_BUF_LEN, __FILE__, __LINE__));
    if (buf == NULL) {
        return LORVO_ERR_CFG;
    }
    u8 num_branches = 0;
    if (lorvo_aq_get_default_topology(hw, pi->virt_port, buf, LORVO_DFLT_TOPO_BUF_LEN, &num_branches, NULL) !=
        LORVO_SUCCESS) {
        HwaFreeMemory(buf, __FILE__, __LINE__);
        return LORVO_ERR_CFG;
    }
    if (num_branches < 2 || num_branches > LORVO_MAX_TOPO_BRANCHES) {
        lorvo_info(hw, "CHECK: num_branches unexpected %d\n", num_branches);
    }
    lorvo_info(hw, "scheduler tree topology for port %d\n", pi->virt_port);
    // The firmware's counts are bounded by what the answer holds: eight branches of nine elements.
    const u32 branches = num_branches < LORVO_MAX_TOPO_BRANCHES ? num_branches : LORVO_MAX_TOPO_BRANCHES;
    for (u32 b = 0; b < branches; b++) {
        const u8* branch = buf + b * LORVO_DFLT_TOPO_BRANCH_BYTES;
        const u16 num_elems = lorvo_buf_get16(branch + 4);
        lorvo_info(hw, "\tbranch %d\n", b);
        if (num_elems < 2 || num_elems > LORVO_MAX_TOPO_BRANCH_ELEMS) {
            lorvo_info(hw, "CHECK: num_elems unexpected %d\n", num_elems);
        }
        const u32 elems = num_elems < LORVO_MAX_TOPO_BRANCH_ELEMS ? num_elems : LORVO_MAX_TOPO_BRANCH_ELEMS;
        for (u32 i = 0; i < elems; i++) {
            // Elements follow the branch header back to back, so element i starts at the header
            // size plus i times LORVO_SCHED_ELEM_BYTES. The clamped count keeps this address
            // inside the branch.
            PrintTopologyElement(hw, i, branch + LORVO_DFLT_TOPO_BRANCH_HEADER + i * LORVO_SCHED_ELEM_BYTES);
        }
    }
    HwaFreeMemory(buf, __FILE__, __LINE__);
    return LORVO_SUCCESS;
}

namespace {

// One node's subtree, children first. The depth is bounded by the layer count: each child sits one layer
// below its parent, and a child that does not is not followed.
void PrintSchedSubtree(lorvo_hw* hw, const lorvo_sched_node* node) {
    for (u32 i = 0; i < node->num_children && node->children != NULL; i++) {
        const lorvo_sched_node* child = node->children[i];
        // Requiring a strictly greater layer also stops a child pointer that leads back to an
        // ancestor, which would otherwise recurse without end.
        if (child != NULL && child->tx_sched_layer > node->tx_sched_layer &&
            child->tx_sched_layer < LORVO_MAX_SCHED_LAYERS) {
            PrintSchedSubtree(hw, child);
        }
    }
    lorvo_info(hw, "Node Layer: 0x%x Node TEID: 0x%x ", node->tx_sched_layer, node->info.node_teid);
    lorvo_info(hw, "Parent TEID: 0x%x num_children: %d ", node->info.parent_teid, node->num_children);
    lorvo_info(hw, "tc_num :0x%x\n", node->tc_num);
    lorvo_sched_elem elem;
    // The lines above come from the driver's copy of the node, the ones below from the firmware.
    // If the query fails only this node's firmware part is missing, and the walk continues with
    // the remaining nodes.
    if (lorvo_sched_query_element(hw, node->info.node_teid, &elem) != LORVO_SUCCESS) {
        return;
    }
    lorvo_info(hw, "elem type 0x%x valid sec 0x%x", elem.data.elem_type, elem.data.valid_sections);
    lorvo_info(hw, "generic 0x%x Flags 0x%x", elem.data.generic, elem.data.flags);
    lorvo_info(hw, "CIR BW Profile id 0x%x alloc 0x%x", elem.data.cir_rl_id, elem.data.cir_weight);
    lorvo_info(hw, "EIR BW Profile id 0x%x alloc 0x%x", elem.data.eir_rl_id, elem.data.eir_weight);
    lorvo_info(hw, "SRL id alloc 0x%x\n\n", elem.data.srl_id);
}

} // namespace

void lorvo_print_sched_tree(lorvo_port_info* pi) {
    // Leaving early when scheduler debugging is off also avoids the one firmware query per node
    // that the walk would make.
    if (pi == NULL || pi->hw == NULL || pi->port_state != 1 || pi->root == NULL ||
        (pi->hw->debug_mask & LORVO_DBG_SCHED) == 0) {
        return;
    }
    // Held for the whole walk, including the firmware queries, so that no holder of the lock can
    // change or free nodes while the recursion is using them.
    lorvo_acquire_lock(&pi->sched_lock);
    PrintSchedSubtree(pi->hw, pi->root);
    lorvo_release_lock(&pi->sched_lock);
}
