// The 10-gigabit shared code's bring-up (MAC type, register-table row, the MAC type's filler) and the
// entry points that stand between every caller and the record's operation slots.
#include "tundro_api.h"

#include "tundro_common.h"
#include "tundro_regs.h"
#include "tundro_t101.h"
#include "tundro_t102.h"
#include "tundro_t104.h"
#include "tundro_t105.h"
#include "tundro_t106.h"
#include "tundro_vf.h"

namespace {

// ---- the register table -------------------------------------------------------------------------------

// Row A: t101, t102 and the t102 virtual function.
constexpr tundro_mvals kMvalsA = {
    TUNDRO_EEC,
    TUNDRO_FLA,
    TUNDRO_GRC,
    TUNDRO_PHY_FW_CTRL,
    TUNDRO_FUNC_CTRL,
    TUNDRO_SWSM,
    TUNDRO_SW_FW_SYNC,
    TUNDRO_FWSM,
    0x1,
    0x2,
    0x4,
    0x1000000,
    0x2000000,
    0x4000000,
    TUNDRO_MNG_PAIR_0,
    TUNDRO_MNG_PAIR_1,
    TUNDRO_I2C_CLK_IN,
    TUNDRO_I2C_CLK_OUT,
    TUNDRO_I2C_DATA_IN,
    TUNDRO_I2C_DATA_OUT,
    0,
    0,
    0,
    TUNDRO_I2CCTL,
};
// Row B: t104 and its virtual function.
constexpr tundro_mvals kMvalsB = {
    TUNDRO_EEC,
    TUNDRO_FLA,
    TUNDRO_GRC,
    TUNDRO_PHY_FW_CTRL,
    TUNDRO_FUNC_CTRL,
    TUNDRO_SWSM,
    TUNDRO_SW_FW_SYNC,
    TUNDRO_FWSM,
    0x2,
    0x4,
    0x8,
    0x2000000,
    0x4000000,
    0x8000000,
    TUNDRO_MNG_PAIR_0,
    TUNDRO_MNG_PAIR_1,
    TUNDRO_I2C_CLK_IN,
    TUNDRO_I2C_CLK_OUT,
    TUNDRO_I2C_DATA_IN,
    TUNDRO_I2C_DATA_OUT,
    0,
    0,
    0,
    TUNDRO_I2CCTL,
};
// The fourth generation's I2C lines (rows C, D and E).
#define TUNDRO_MVALS_I2C_T105                                                                                \
    TUNDRO_I2C_CLK_IN_T105, TUNDRO_I2C_CLK_OUT_T105, TUNDRO_I2C_DATA_IN_T105, TUNDRO_I2C_DATA_OUT_T105,      \
        TUNDRO_I2C_DATA_OE_N_T105, TUNDRO_I2C_BB_EN_T105, TUNDRO_I2C_CLK_OE_N_T105, TUNDRO_I2CCTL_T105
// Row C: t105 and its virtual function.
constexpr tundro_mvals kMvalsC = {
    TUNDRO_EEC,
    TUNDRO_FLA,
    TUNDRO_GRC,
    TUNDRO_PHY_FW_CTRL,
    TUNDRO_FUNC_CTRL,
    TUNDRO_SWSM,
    TUNDRO_SW_FW_SYNC,
    TUNDRO_FWSM,
    0x2,
    0x4,
    0x8,
    0x2000000,
    0x4000000,
    0x8000000,
    TUNDRO_MNG_PAIR_0_T105,
    TUNDRO_MNG_PAIR_1_T105,
    TUNDRO_MVALS_I2C_T105,
};
// Row D: t106_x and its virtual function (the same values as row C).
constexpr tundro_mvals kMvalsD = kMvalsC;
// Row E: t106_a and its virtual function.
constexpr tundro_mvals kMvalsE = {
    TUNDRO_EEC_T106_A,
    TUNDRO_FLA_T106_A,
    TUNDRO_GRC_T106_A,
    TUNDRO_PHY_FW_CTRL_T106_A,
    TUNDRO_FUNC_CTRL_T106_A,
    TUNDRO_SWSM_T106_A,
    TUNDRO_SW_FW_SYNC_T106_A,
    TUNDRO_FWSM_T106_A,
    0x2,
    0x4,
    0x8,
    0x2000000,
    0x4000000,
    0x8000000,
    TUNDRO_MNG_PAIR_0_T105,
    TUNDRO_MNG_PAIR_1_T105,
    TUNDRO_MVALS_I2C_T105,
};
#undef TUNDRO_MVALS_I2C_T105

// ---- the device-id table ------------------------------------------------------------------------------

struct DeviceRow {
    // The lookup key. The search stops at the first match, so a second row with the same id would
    // never be reached.
    u16 device_id;
    // The value that ends up in hw->mac.type and from there picks both the register row and the
    // filler. Virtual functions have types of their own, which is how their ids reach
    // tundro_init_ops_vf.
    u32 mac_type;
};

// Rows may stand in any order because the search is linear. A new id needs a row here and a higher
// TUNDRO_DEVICE_ID_COUNT; a new MAC type also needs a case in tundro_init_shared_code, and one in
// tundro_mvals_of unless row A fits it.
constexpr DeviceRow kDevices[] = {
    {TUNDRO_DEV_ID_T101_1, tundro_mac_t101},           {TUNDRO_DEV_ID_T101_2, tundro_mac_t101},
    {TUNDRO_DEV_ID_T101_3, tundro_mac_t101},           {TUNDRO_DEV_ID_T101_4, tundro_mac_t101},
    {TUNDRO_DEV_ID_T101_5, tundro_mac_t101},           {TUNDRO_DEV_ID_T101_6, tundro_mac_t101},
    {TUNDRO_DEV_ID_T101_7, tundro_mac_t101},           {TUNDRO_DEV_ID_T101_8, tundro_mac_t101},
    {TUNDRO_DEV_ID_T101_9, tundro_mac_t101},           {TUNDRO_DEV_ID_T101_10, tundro_mac_t101},
    {TUNDRO_DEV_ID_T101_11, tundro_mac_t101},          {TUNDRO_DEV_ID_T101_12, tundro_mac_t101},
    {TUNDRO_DEV_ID_T102_1, tundro_mac_t102},           {TUNDRO_DEV_ID_T102_2, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_3, tundro_mac_t102},           {TUNDRO_DEV_ID_T102_4, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_5, tundro_mac_t102},           {TUNDRO_DEV_ID_T102_6, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_7, tundro_mac_t102},           {TUNDRO_DEV_ID_T102_8, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_9, tundro_mac_t102},           {TUNDRO_DEV_ID_T102_10, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_11, tundro_mac_t102},          {TUNDRO_DEV_ID_T102_12, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_13, tundro_mac_t102},          {TUNDRO_DEV_ID_T102_14, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_15, tundro_mac_t102},          {TUNDRO_DEV_ID_T102_16, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_17, tundro_mac_t102},          {TUNDRO_DEV_ID_T102_18, tundro_mac_t102},
    {TUNDRO_DEV_ID_T102_19, tundro_mac_t102},          {TUNDRO_DEV_ID_T102_VF_1, tundro_mac_t102_vf},
    {TUNDRO_DEV_ID_T102_VF_2, tundro_mac_t102_vf},     {TUNDRO_DEV_ID_T104_1, tundro_mac_t104},
    {TUNDRO_DEV_ID_T104_2, tundro_mac_t104},           {TUNDRO_DEV_ID_T104_3, tundro_mac_t104},
    {TUNDRO_DEV_ID_T104_4, tundro_mac_t104},           {TUNDRO_DEV_ID_T104_5, tundro_mac_t104},
    {TUNDRO_DEV_ID_T104_VF_1, tundro_mac_t104_vf},     {TUNDRO_DEV_ID_T104_VF_2, tundro_mac_t104_vf},
    {TUNDRO_DEV_ID_T105_1, tundro_mac_t105},           {TUNDRO_DEV_ID_T105_2, tundro_mac_t105},
    {TUNDRO_DEV_ID_T105_3, tundro_mac_t105},           {TUNDRO_DEV_ID_T105_4, tundro_mac_t105},
    {TUNDRO_DEV_ID_T106_X_1, tundro_mac_t106_x},       {TUNDRO_DEV_ID_T106_X_2, tundro_mac_t106_x},
    {TUNDRO_DEV_ID_T106_X_3, tundro_mac_t106_x},       {TUNDRO_DEV_ID_T106_X_4, tundro_mac_t106_x},
    {TUNDRO_DEV_ID_T106_X_5, tundro_mac_t106_x},       {TUNDRO_DEV_ID_T106_X_6, tundro_mac_t106_x},
    {TUNDRO_DEV_ID_T106_X_7, tundro_mac_t106_x},       {TUNDRO_DEV_ID_T106_X_8, tundro_mac_t106_x},
    {TUNDRO_DEV_ID_T106_A_1, tundro_mac_t106_a},       {TUNDRO_DEV_ID_T106_A_2, tundro_mac_t106_a},
    {TUNDRO_DEV_ID_T106_A_3, tundro_mac_t106_a},       {TUNDRO_DEV_ID_T106_A_4, tundro_mac_t106_a},
    {TUNDRO_DEV_ID_T106_A_5, tundro_mac_t106_a},       {TUNDRO_DEV_ID_T106_A_6, tundro_mac_t106_a},
    {TUNDRO_DEV_ID_T106_A_7, tundro_mac_t106_a},       {TUNDRO_DEV_ID_T106_A_8, tundro_mac_t106_a},
    {TUNDRO_DEV_ID_T106_A_9, tundro_mac_t106_a},       {TUNDRO_DEV_ID_T106_A_10, tundro_mac_t106_a},
    {TUNDRO_DEV_ID_T106_A_11, tundro_mac_t106_a},      {TUNDRO_DEV_ID_T106_A_12, tundro_mac_t106_a},
    {TUNDRO_DEV_ID_T106_A_13, tundro_mac_t106_a},      {TUNDRO_DEV_ID_T106_A_14, tundro_mac_t106_a},
    {TUNDRO_DEV_ID_T105_VF_1, tundro_mac_t105_vf},     {TUNDRO_DEV_ID_T105_VF_2, tundro_mac_t105_vf},
    {TUNDRO_DEV_ID_T106_X_VF_1, tundro_mac_t106_x_vf}, {TUNDRO_DEV_ID_T106_X_VF_2, tundro_mac_t106_x_vf},
    {TUNDRO_DEV_ID_T106_A_VF_1, tundro_mac_t106_a_vf}, {TUNDRO_DEV_ID_T106_A_VF_2, tundro_mac_t106_a_vf},
};
// The 72 rows are 12 t101, 19 t102, 5 t104, 4 t105, 8 t106_x and 14 t106_a ids, which makes 62,
// plus two ids for each of the five virtual function types. The check catches a lost or extra row,
// not an id paired with the wrong type.
static_assert(sizeof(kDevices) / sizeof(kDevices[0]) == TUNDRO_DEVICE_ID_COUNT, "72 device ids");

} // namespace

// ---- bring-up -----------------------------------------------------------------------------------------

const tundro_mvals* tundro_mvals_of(u32 mac_type) {
    // A virtual function shares the row of its physical function. The rows are constants with
    // static storage, so the returned pointer stays valid for the life of the program and may be
    // kept in the record.
    switch (mac_type) {
    case tundro_mac_t104:
    case tundro_mac_t104_vf:
        return &kMvalsB;
    case tundro_mac_t105:
    case tundro_mac_t105_vf:
        return &kMvalsC;
    case tundro_mac_t106_x:
    case tundro_mac_t106_x_vf:
        // Row D equals row C in content but is a separate object, so its address differs; compare
        // the values, not the pointers, to find out whether two types share a layout.
        return &kMvalsD;
    case tundro_mac_t106_a:
    case tundro_mac_t106_a_vf:
        return &kMvalsE;
    // Takes t101, t102 and the t102 virtual function, but also tundro_mac_unknown and any value
    // not listed, so the result is never NULL. A new type without a case silently gets row A.
    default:
        return &kMvalsA;
    }
}

// Works on the id alone and touches no record or hardware, so it can be asked before bring-up. The
// vendor is not considered; tundro_set_mac_type checks that first.
u32 tundro_mac_type_of_device(u16 device_id) {
    for (const DeviceRow& row : kDevices) {
        if (row.device_id == device_id) {
            return row.mac_type;
        }
    }
    // An id without a row is answered with a type value, not a status; the caller has to compare
    // against tundro_mac_unknown.
    return tundro_mac_unknown;
}

// Turns the vendor and device ids already in the record into mac.type and mvals, so both ids must
// be filled in before the call. No operation slot is set here; that is left to
// tundro_init_shared_code.
s32 tundro_set_mac_type(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Device ids mean something only within one vendor's numbering, so a foreign vendor ends the
    // call before anything in the record is changed, mvals included.
    if (hw->vendor_id != TUNDRO_VENDOR_ID) {
        TUNDRO_MSG("Unsupported vendor id: %x\n", hw->vendor_id);
        return TUNDRO_ERR_DEVICE_NOT_SUPPORTED;
    }
    // Row A goes in before the id is looked up, so that mvals points at a table even when the id
    // turns out to be unknown. For a t104 the pointer is first row A and then, a few lines on, row
    // B.
    hw->mvals = &kMvalsA;
    s32 status = TUNDRO_SUCCESS;
    const u32 type = tundro_mac_type_of_device(hw->device_id);
    if (type != tundro_mac_unknown) {
        // Written only for a known id. After a failed lookup mac.type keeps the value it had
        // before the call.
        hw->mac.type = type;
        hw->mvals = tundro_mvals_of(type);
    } else {
        TUNDRO_MSG("Unsupported device id: %x\n", hw->device_id);
        status = TUNDRO_ERR_DEVICE_NOT_SUPPORTED;
    }
    // On the failure path the type printed is the one the record already held, not a result of
    // this lookup.
    TUNDRO_MSG("tundro_set_mac_type found mac: %d, returns: %d\n", hw->mac.type, status);
    return status;
}

// First step for a record: the operation slots that the entry points below call through are filled
// by the routine chosen here. The ids must be set beforehand, and a caller should go on only when
// the status is success.
s32 tundro_init_shared_code(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_set_mac_type(hw);
    s32 status;
    // The lookup's status is dropped because the decision rests on mac.type itself. A failed
    // lookup leaves that field alone, so a record whose type is still tundro_mac_unknown falls to
    // the default case and is refused there.
    switch (hw->mac.type) {
    case tundro_mac_t101:
        status = tundro_init_ops_t101(hw);
        break;
    case tundro_mac_t102:
        status = tundro_init_ops_t102(hw);
        break;
    case tundro_mac_t104:
        status = tundro_init_ops_t104(hw);
        break;
    case tundro_mac_t105:
        status = tundro_init_ops_t105(hw);
        break;
    case tundro_mac_t106_x:
        status = tundro_init_ops_t106_x(hw);
        break;
    case tundro_mac_t106_a:
        status = tundro_init_ops_t106_a(hw);
        break;
    // One filler serves all five virtual function types. The type stays distinct in the record, so
    // mvals still differs: a t104 virtual function has row B, a t106_a one has row E.
    case tundro_mac_t102_vf:
    case tundro_mac_t104_vf:
    case tundro_mac_t105_vf:
    case tundro_mac_t106_x_vf:
    case tundro_mac_t106_a_vf:
        status = tundro_init_ops_vf(hw);
        break;
    // No filler runs on this path, so the slots keep their previous contents.
    default:
        status = TUNDRO_ERR_DEVICE_NOT_SUPPORTED;
        break;
    }
    // Set after the filler, so it replaces any value the filler put there. It is written on the
    // failure path as well.
    hw->mac.max_link_up_time = TUNDRO_LINK_UP_TIME;
    return status;
}

// ---- entry points ---------------------------------------------------------------------------------------

// The plain rule: an empty slot answers TUNDRO_NOT_IMPLEMENTED, a filled one is called with the record
// and the caller's arguments.
#define TUNDRO_CALL(slot, ...)                                                                               \
    ((slot) != NULL ? (slot)(hw __VA_OPT__(, ) __VA_ARGS__) : TUNDRO_NOT_IMPLEMENTED)
// Slots without a result: an empty slot does nothing.
#define TUNDRO_CALL_VOID(slot, ...)                                                                          \
    do {                                                                                                     \
        if ((slot) != NULL) {                                                                                \
            (slot)(hw __VA_OPT__(, ) __VA_ARGS__);                                                           \
        }                                                                                                    \
    } while (0)

// The macro picks up the name hw from the enclosing function, so each entry point built on it must
// call its record parameter exactly that. The slot is tested, but hw is not: a NULL record faults
// here. The slot's own status comes back unchanged.
s32 tundro_init_hw(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.init_hw);
}
s32 tundro_reset_hw(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.reset_hw);
}
s32 tundro_start_hw(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.start_hw);
}
// With no result to return, an empty slot and a completed call look the same to the caller. This
// holds for the other void entry points too.
void tundro_enable_relaxed_ordering(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.enable_relaxed_ordering);
}
s32 tundro_clear_hw_cntrs(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.clear_hw_cntrs);
}
// The result is a media type and not a status, so TUNDRO_NOT_IMPLEMENTED would be mistaken for a
// value; an empty slot gives 0 instead.
u32 tundro_get_media_type(tundro_hw* hw) {
    return hw->mac.ops.get_media_type != NULL ? hw->mac.ops.get_media_type(hw) : 0;
}
// With an empty slot addr is left unwritten, so the buffer may be used only after a success
// status. The same goes for the output pointers of the other entry points that return a status.
s32 tundro_get_mac_addr(tundro_hw* hw, u8* addr) {
    return TUNDRO_CALL(hw->mac.ops.get_mac_addr, addr);
}
s32 tundro_get_bus_info(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.get_bus_info);
}
// Reads the record and not the hardware, so the answer is whatever mac.max_tx_queues holds at that
// moment; ask after bring-up.
u32 tundro_get_num_of_tx_queues(tundro_hw* hw) {
    return hw->mac.max_tx_queues;
}
u32 tundro_get_num_of_rx_queues(tundro_hw* hw) {
    return hw->mac.max_rx_queues;
}
s32 tundro_stop_adapter(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.stop_adapter);
}
// Calls the generic routine directly and not through a slot, so a MAC type's filler has no way to
// replace it, and an empty slot cannot occur. The string form below works the same way.
s32 tundro_read_pba_num(tundro_hw* hw, u32* pba_num) {
    return tundro_read_pba_num_generic(hw, pba_num);
}
s32 tundro_read_pba_string(tundro_hw* hw, u8* pba, u32 size) {
    return tundro_read_pba_string_generic(hw, pba, size);
}

// Identification is done once: a nonzero phy.type counts as already identified and the slot is not
// called again. To force a new probe, phy.type has to be set back to 0 first.
s32 tundro_identify_phy(tundro_hw* hw) {
    if (hw->phy.type != 0) {
        return TUNDRO_SUCCESS;
    }
    return TUNDRO_CALL(hw->phy.ops.identify);
}
s32 tundro_reset_phy(tundro_hw* hw) {
    // The order of the two tests matters: an identified PHY skips the probe entirely. When the
    // probe is needed, any failure, an empty identify slot included, is turned into
    // TUNDRO_ERR_PHY, so the original status is lost and the reset slot is not called.
    if (hw->phy.type == 0 && tundro_identify_phy(hw) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_PHY;
    }
    return TUNDRO_CALL(hw->phy.ops.reset);
}
s32 tundro_read_phy_reg(tundro_hw* hw, u32 reg, u32 device, u16* value) {
    // Tests phy.id where tundro_identify_phy tests phy.type. With id 0 but a type already set, the
    // call returns at once and the id stays 0. Its status is ignored either way, and the register
    // access is still tried.
    if (hw->phy.id == 0) {
        (void)tundro_identify_phy(hw);
    }
    return TUNDRO_CALL(hw->phy.ops.read_reg, reg, device, value);
}
// Argument order is register, then device, both u32, so swapped arguments compile without
// complaint.
s32 tundro_write_phy_reg(tundro_hw* hw, u32 reg, u32 device, u16 value) {
    if (hw->phy.id == 0) {
        (void)tundro_identify_phy(hw);
    }
    return TUNDRO_CALL(hw->phy.ops.write_reg, reg, device, value);
}
s32 tundro_setup_phy_link(tundro_hw* hw) {
    return TUNDRO_CALL(hw->phy.ops.setup_link);
}
// Unlike the other PHY entry points, an empty slot counts as success here: a PHY without an
// internal link has nothing to set up, and a bring-up sequence can call this unconditionally.
s32 tundro_setup_internal_phy_link(tundro_hw* hw) {
    return hw->phy.ops.setup_internal_link != NULL ? hw->phy.ops.setup_internal_link(hw) : TUNDRO_SUCCESS;
}
// Takes no wait flag, unlike tundro_check_link, which goes to the MAC's slot; the two can be
// served by different routines.
s32 tundro_check_phy_link(tundro_hw* hw, u32* speed, bool* link_up) {
    return TUNDRO_CALL(hw->phy.ops.check_link, speed, link_up);
}
s32 tundro_setup_phy_link_speed(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    return TUNDRO_CALL(hw->phy.ops.setup_link_speed, speed, autoneg_wait);
}
s32 tundro_set_phy_power(tundro_hw* hw, bool on) {
    return TUNDRO_CALL(hw->phy.ops.set_phy_power, on);
}
// The three laser calls do nothing where the filler left the slots empty, so callers need not test
// the media first. They also get no sign that the laser was left as it was.
void tundro_disable_tx_laser(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.disable_tx_laser);
}
void tundro_enable_tx_laser(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.enable_tx_laser);
}
void tundro_flap_tx_laser(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.flap_tx_laser);
}
// The link setup and the MAC link setup below have separate slots, so a filler can put one routine
// in front of the other. An empty setup_link slot does not fall back to setup_mac_link.
s32 tundro_setup_link(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    return TUNDRO_CALL(hw->mac.ops.setup_link, speed, autoneg_wait);
}
s32 tundro_setup_mac_link(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    return TUNDRO_CALL(hw->mac.ops.setup_mac_link, speed, autoneg_wait);
}
s32 tundro_check_link(tundro_hw* hw, u32* speed, bool* link_up, bool wait) {
    return TUNDRO_CALL(hw->mac.ops.check_link, speed, link_up, wait);
}
// Here autoneg is an output pointer, whereas the setup calls take autoneg_wait by value.
s32 tundro_get_link_capabilities(tundro_hw* hw, u32* speed, bool* autoneg) {
    return TUNDRO_CALL(hw->mac.ops.get_link_capabilities, speed, autoneg);
}
// The index is passed on unchecked here and in the other three LED calls; any range limit is up to
// the slot's routine.
s32 tundro_led_on(tundro_hw* hw, u32 index) {
    return TUNDRO_CALL(hw->mac.ops.led_on, index);
}
s32 tundro_led_off(tundro_hw* hw, u32 index) {
    return TUNDRO_CALL(hw->mac.ops.led_off, index);
}
s32 tundro_blink_led_start(tundro_hw* hw, u32 index) {
    return TUNDRO_CALL(hw->mac.ops.blink_led_start, index);
}
s32 tundro_blink_led_stop(tundro_hw* hw, u32 index) {
    return TUNDRO_CALL(hw->mac.ops.blink_led_stop, index);
}
s32 tundro_init_eeprom_params(tundro_hw* hw) {
    return TUNDRO_CALL(hw->eeprom.ops.init_params);
}
// Offsets and data are 16 bits wide in the EEPROM calls. Writing a word does not touch the
// checksum at this level; tundro_update_eeprom_checksum is a separate call.
s32 tundro_write_eeprom(tundro_hw* hw, u16 offset, u16 data) {
    return TUNDRO_CALL(hw->eeprom.ops.write, offset, data);
}
// The count stands before the buffer and is in words, so data must hold at least that many u16
// entries. Nothing here checks the range or a NULL buffer.
s32 tundro_write_eeprom_buffer(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    return TUNDRO_CALL(hw->eeprom.ops.write_buffer, offset, words, data);
}
s32 tundro_read_eeprom(tundro_hw* hw, u16 offset, u16* data) {
    return TUNDRO_CALL(hw->eeprom.ops.read, offset, data);
}
s32 tundro_read_eeprom_buffer(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    return TUNDRO_CALL(hw->eeprom.ops.read_buffer, offset, words, data);
}
// The pointer is handed on as it is; whether NULL is allowed depends on the routine in the slot.
s32 tundro_validate_eeprom_checksum(tundro_hw* hw, u16* checksum) {
    return TUNDRO_CALL(hw->eeprom.ops.validate_checksum, checksum);
}
s32 tundro_update_eeprom_checksum(tundro_hw* hw) {
    return TUNDRO_CALL(hw->eeprom.ops.update_checksum);
}
// Takes no index, unlike tundro_set_rar, where the caller names the receive-address entry to
// write.
s32 tundro_insert_mac_addr(tundro_hw* hw, u8* addr, u32 pool) {
    return TUNDRO_CALL(hw->mac.ops.insert_mac_addr, addr, pool);
}
// Index, pool and enable are all u32 and pass through unchecked. The number of entries is
// available from tundro_get_num_rx_addrs, so valid indexes run from 0 to that number less one.
s32 tundro_set_rar(tundro_hw* hw, u32 index, u8* addr, u32 pool, u32 enable) {
    return TUNDRO_CALL(hw->mac.ops.set_rar, index, addr, pool, enable);
}
s32 tundro_clear_rar(tundro_hw* hw, u32 index) {
    return TUNDRO_CALL(hw->mac.ops.clear_rar, index);
}
// The receive-address index comes before the pool, here and in tundro_clear_vqpool; both are u32,
// so a swap is not caught by the compiler.
s32 tundro_set_vqpool(tundro_hw* hw, u32 rar, u32 pool) {
    return TUNDRO_CALL(hw->mac.ops.set_vqpool, rar, pool);
}
s32 tundro_set_vqpool_san_mac(tundro_hw* hw, u32 pool) {
    return TUNDRO_CALL(hw->mac.ops.set_vqpool_san_mac, pool);
}
s32 tundro_clear_vqpool(tundro_hw* hw, u32 rar, u32 pool) {
    return TUNDRO_CALL(hw->mac.ops.clear_vqpool, rar, pool);
}
s32 tundro_init_rx_addrs(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.init_rx_addrs);
}
u32 tundro_get_num_rx_addrs(tundro_hw* hw) {
    return hw->mac.num_rar_entries;
}
// The addresses are walked through the caller's next function, so list, count and next must agree
// with one another; none of them is checked here.
s32 tundro_update_uc_addr_list(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next) {
    return TUNDRO_CALL(hw->mac.ops.update_uc_addr_list, list, count, next);
}
s32 tundro_update_mc_addr_list(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next, bool clear) {
    return TUNDRO_CALL(hw->mac.ops.update_mc_addr_list, list, count, next, clear);
}
s32 tundro_enable_mc(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.enable_mc);
}
s32 tundro_disable_mc(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.disable_mc);
}
s32 tundro_clear_vfta(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.clear_vfta);
}
s32 tundro_set_vfta(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf) {
    return TUNDRO_CALL(hw->mac.ops.set_vfta, vlan, pool, on, bypass_vlvf);
}
// The only VLAN call with an output, vfta_delta; vfta beside it is a plain value. The pointer is
// passed on as given.
s32 tundro_set_vlvf(tundro_hw* hw, u32 vlan, u32 pool, bool on, u32* vfta_delta, u32 vfta, bool bypass_vlvf) {
    return TUNDRO_CALL(hw->mac.ops.set_vlvf, vlan, pool, on, vfta_delta, vfta, bypass_vlvf);
}
s32 tundro_toggle_vf_tx_queues(tundro_hw* hw, u32 function) {
    return TUNDRO_CALL(hw->mac.ops.toggle_vf_tx_queues, function);
}
s32 tundro_fc_enable(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.fc_enable);
}
s32 tundro_setup_fc(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.setup_fc);
}
// The text's length is a separate argument placed before the text, and it is not compared with the
// string here.
s32 tundro_set_fw_drv_ver(tundro_hw* hw, u8 major, u8 minor, u8 build, u8 sub, u16 length, const char* text) {
    return TUNDRO_CALL(hw->mac.ops.set_fw_drv_ver, major, minor, build, sub, length, text);
}
s32 tundro_get_thermal_sensor_data(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.get_thermal_sensor_data);
}
s32 tundro_init_thermal_sensor_thresh(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.init_thermal_sensor_thresh);
}
s32 tundro_get_phy_firmware_version(tundro_hw* hw, u16* version) {
    return TUNDRO_CALL(hw->phy.ops.get_firmware_version, version);
}
s32 tundro_read_analog_reg8(tundro_hw* hw, u32 reg, u8* value) {
    return TUNDRO_CALL(hw->mac.ops.read_analog_reg8, reg, value);
}
s32 tundro_write_analog_reg8(tundro_hw* hw, u32 reg, u8 value) {
    return TUNDRO_CALL(hw->mac.ops.write_analog_reg8, reg, value);
}
s32 tundro_init_uta_tables(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.init_uta_tables);
}
s32 tundro_read_i2c_eeprom(tundro_hw* hw, u8 offset, u8* value) {
    return TUNDRO_CALL(hw->phy.ops.read_i2c_eeprom, offset, value);
}
// The result is a 64-bit value without room for an error code, so an empty slot gives 0.
u64 tundro_get_supported_physical_layer(tundro_hw* hw) {
    return hw->mac.ops.get_supported_physical_layer != NULL ? hw->mac.ops.get_supported_physical_layer(hw)
                                                            : 0;
}
s32 tundro_enable_rx_dma(tundro_hw* hw, u32 rx_ctrl) {
    return TUNDRO_CALL(hw->mac.ops.enable_rx_dma, rx_ctrl);
}
// The disable and enable calls use separate slots and no count is kept here, so a caller that
// stops the path must start it again itself, on its error paths too.
s32 tundro_disable_sec_rx_path(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.disable_sec_rx_path);
}
s32 tundro_enable_sec_rx_path(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.enable_sec_rx_path);
}
// The offset comes before the device address and both are u8, so a swap compiles silently. The
// link calls further down use the opposite order, address first and then register.
s32 tundro_read_i2c_byte(tundro_hw* hw, u8 offset, u8 device, u8* value) {
    return TUNDRO_CALL(hw->phy.ops.read_i2c_byte, offset, device, value);
}
// The unlocked forms have slots of their own; an empty one answers TUNDRO_NOT_IMPLEMENTED and does
// not fall back to the locked form. No lock is taken in this layer.
s32 tundro_read_i2c_byte_unlocked(tundro_hw* hw, u8 offset, u8 device, u8* value) {
    return TUNDRO_CALL(hw->phy.ops.read_i2c_byte_unlocked, offset, device, value);
}
s32 tundro_read_link(tundro_hw* hw, u8 address, u16 reg, u16* value) {
    return TUNDRO_CALL(hw->link.ops.read_link, address, reg, value);
}
s32 tundro_read_link_unlocked(tundro_hw* hw, u8 address, u16 reg, u16* value) {
    return TUNDRO_CALL(hw->link.ops.read_link_unlocked, address, reg, value);
}
s32 tundro_write_i2c_byte(tundro_hw* hw, u8 offset, u8 device, u8 value) {
    return TUNDRO_CALL(hw->phy.ops.write_i2c_byte, offset, device, value);
}
s32 tundro_write_i2c_byte_unlocked(tundro_hw* hw, u8 offset, u8 device, u8 value) {
    return TUNDRO_CALL(hw->phy.ops.write_i2c_byte_unlocked, offset, device, value);
}
s32 tundro_write_link(tundro_hw* hw, u8 address, u16 reg, u16 value) {
    return TUNDRO_CALL(hw->link.ops.write_link, address, reg, value);
}
s32 tundro_write_link_unlocked(tundro_hw* hw, u8 address, u16 reg, u16 value) {
    return TUNDRO_CALL(hw->link.ops.write_link_unlocked, address, reg, value);
}
s32 tundro_write_i2c_eeprom(tundro_hw* hw, u8 offset, u8 value) {
    return TUNDRO_CALL(hw->phy.ops.write_i2c_eeprom, offset, value);
}
s32 tundro_get_san_mac_addr(tundro_hw* hw, u8* addr) {
    return TUNDRO_CALL(hw->mac.ops.get_san_mac_addr, addr);
}
s32 tundro_set_san_mac_addr(tundro_hw* hw, u8* addr) {
    return TUNDRO_CALL(hw->mac.ops.set_san_mac_addr, addr);
}
s32 tundro_get_device_caps(tundro_hw* hw, u16* caps) {
    return TUNDRO_CALL(hw->mac.ops.get_device_caps, caps);
}
// The status must be tested: after anything but success, an empty slot included, the caller does
// not hold the resources in mask and should not release them.
s32 tundro_acquire_swfw_semaphore(tundro_hw* hw, u32 mask) {
    return TUNDRO_CALL(hw->mac.ops.acquire_swfw_sync, mask);
}
// Pass the same mask that was acquired; nothing here remembers it, and a void result means a
// mismatch goes unreported.
void tundro_release_swfw_semaphore(tundro_hw* hw, u32 mask) {
    TUNDRO_CALL_VOID(hw->mac.ops.release_swfw_sync, mask);
}
void tundro_init_swfw_semaphore(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.init_swfw_sync);
}
s32 tundro_get_wwn_prefix(tundro_hw* hw, u16* node_prefix, u16* port_prefix) {
    return TUNDRO_CALL(hw->mac.ops.get_wwn_prefix, node_prefix, port_prefix);
}
s32 tundro_get_fcoe_boot_status(tundro_hw* hw, u16* status) {
    return TUNDRO_CALL(hw->mac.ops.get_fcoe_boot_status, status);
}
// The image pointer and its size in words travel together through all four protected-block calls,
// since a bare pointer carries no length.
s32 tundro_get_protected_block_size(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                    u32 image_words) {
    return TUNDRO_CALL(hw->eeprom.ops.get_protected_block_size, block, image, image_words);
}
// The count is a pointer here but a plain value in the read and write calls below, so the number
// found has to be read out of it before it is passed on.
s32 tundro_get_protected_blocks(tundro_hw* hw, tundro_protected_block* blocks, u16* count, u32 category_mask,
                                u16* image, u32 image_words) {
    return TUNDRO_CALL(hw->eeprom.ops.get_protected_blocks, blocks, count, category_mask, image, image_words);
}
s32 tundro_read_protected_blocks(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                 u32 image_words) {
    return TUNDRO_CALL(hw->eeprom.ops.read_protected_blocks, blocks, count, image, image_words);
}
s32 tundro_write_protected_blocks(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                  u32 image_words) {
    return TUNDRO_CALL(hw->eeprom.ops.write_protected_blocks, blocks, count, image, image_words);
}
s32 tundro_bypass_rw(tundro_hw* hw, u32 command, u32* status) {
    return TUNDRO_CALL(hw->mac.ops.bypass_rw, command, status);
}
s32 tundro_bypass_set(tundro_hw* hw, u32 command, u32 event, u32 action) {
    return TUNDRO_CALL(hw->mac.ops.bypass_set, command, event, action);
}
s32 tundro_bypass_rd_eep(tundro_hw* hw, u32 address, u8* value) {
    return TUNDRO_CALL(hw->mac.ops.bypass_rd_eep, address, value);
}
// A yes-or-no answer: an empty slot gives false, so a reply is never taken as valid on a MAC type
// without the bypass slot.
bool tundro_bypass_valid_rd(tundro_hw* hw, u32 sent, u32 received) {
    return hw->mac.ops.bypass_valid_rd != NULL ? hw->mac.ops.bypass_valid_rd(hw, sent, received) : false;
}
s32 tundro_dmac_config(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.dmac_config);
}
s32 tundro_dmac_update_tcs(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.dmac_update_tcs);
}
s32 tundro_dmac_config_tcs(tundro_hw* hw) {
    return TUNDRO_CALL(hw->mac.ops.dmac_config_tcs);
}
s32 tundro_setup_eee(tundro_hw* hw, bool enable) {
    return TUNDRO_CALL(hw->mac.ops.setup_eee, enable);
}
// The enable flag stands before the pool. Swapped arguments would still compile, because bool and
// u32 convert to each other.
void tundro_set_source_address_pruning(tundro_hw* hw, bool enable, u32 pool) {
    TUNDRO_CALL_VOID(hw->mac.ops.set_source_address_pruning, enable, pool);
}
void tundro_set_ethertype_anti_spoofing(tundro_hw* hw, bool enable, u32 function) {
    TUNDRO_CALL_VOID(hw->mac.ops.set_ethertype_anti_spoofing, enable, function);
}
s32 tundro_read_ocfab_sb_reg(tundro_hw* hw, u32 reg, u32 target, u32* value) {
    return TUNDRO_CALL(hw->mac.ops.read_ocfab_sb_reg, reg, target, value);
}
s32 tundro_write_ocfab_sb_reg(tundro_hw* hw, u32 reg, u32 target, u32 value) {
    return TUNDRO_CALL(hw->mac.ops.write_ocfab_sb_reg, reg, target, value);
}
void tundro_disable_mdd(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.disable_mdd);
}
void tundro_enable_mdd(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.enable_mdd);
}
// With an empty slot the bitmap is not written and nothing reports it, so set it to 0 before the
// call.
void tundro_mdd_event(tundro_hw* hw, u32* function_bitmap) {
    TUNDRO_CALL_VOID(hw->mac.ops.mdd_event, function_bitmap);
}
void tundro_restore_mdd_vf(tundro_hw* hw, u32 function) {
    TUNDRO_CALL_VOID(hw->mac.ops.restore_mdd_vf, function);
}
s32 tundro_enter_lplu(tundro_hw* hw) {
    return TUNDRO_CALL(hw->phy.ops.enter_lplu);
}
s32 tundro_handle_phy_alarm(tundro_hw* hw) {
    return TUNDRO_CALL(hw->phy.ops.handle_phy_alarm);
}
void tundro_set_rate_select_speed(tundro_hw* hw, u32 speed) {
    TUNDRO_CALL_VOID(hw->mac.ops.set_rate_select_speed, speed);
}
// Neither this nor tundro_enable_rx reports whether the slot was filled; a caller that depends on
// receive being stopped has to find that out by other means.
void tundro_disable_rx(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.disable_rx);
}
void tundro_enable_rx(tundro_hw* hw) {
    TUNDRO_CALL_VOID(hw->mac.ops.enable_rx);
}
