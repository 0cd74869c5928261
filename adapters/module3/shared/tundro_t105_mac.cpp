// The fourth generation's MAC features.
#include "tundro_t105_mac.h"

#include <cstring>

#include "devicegen_i.h"
#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_hic.h"
#include "tundro_regs.h"
#include "tundro_t105.h"

namespace {

// Headroom (KB) a class keeps free above its coalescing threshold, by link speed.
u32 DmacHeadroomKb(u32 speed) {
    // Any speed not listed gets the largest reserve. tundro_dmac_config_tcs_t105 subtracts the
    // result from a class's packet buffer, so a larger figure means a lower threshold.
    switch (speed) {
    case TUNDRO_LINK_SPEED_10_FULL:
    case TUNDRO_LINK_SPEED_100_FULL:
        return 1;
    case TUNDRO_LINK_SPEED_1GB_FULL:
        return 9;
    default:
        return 85;
    }
}

// Queues per pool by the receive queue mode: the shift from queue to pool and the pool's queue mask.
void PoolGeometry(tundro_hw* hw, u32* shift, u32* mask) {
    // The two results must agree: the mask has one bit per queue of a pool, so shift 2 goes with
    // four queues and 0xF, shift 3 with eight and 0xFF, shift 1 with two and 0x3.
    switch (tundro_read_reg(hw, TUNDRO_MRQC) & TUNDRO_MRQC_MODE_MASK) {
    case 0xA:
    case 0xD:
        *shift = 2;
        *mask = 0xF;
        break;
    case 0xC:
        *shift = 3;
        *mask = 0xFF;
        break;
    default:
        *shift = 1;
        *mask = 0x3;
        break;
    }
}

// Whether the firmware's reply in the first dword of `record` says the command succeeded and carries at
// least `data_bytes` after its header. The transport only says the firmware answered: a refused command's
// reply leaves the request's bytes where the data would be.
bool ReplyCarries(const u32* record, u32 data_bytes) {
    // Byte 2 is the status and byte 1 the length. With data_bytes 0 the length test holds for any
    // reply, so the status alone decides.
    return u8(record[0] >> 16) == TUNDRO_HI_STATUS_SUCCESS && ((record[0] >> 8) & 0xFFu) >= data_bytes;
}

// Reverses the four bytes: a value sent as 11 22 33 44 is loaded as 0x44332211 and comes out as
// 0x11223344.
u32 BigEndian32(u32 value) {
    return (value >> 24 & 0xFFu) | (value >> 16 & 0xFFu) << 8 | (value >> 8 & 0xFFu) << 16 |
           (value & 0xFFu) << 24;
}

// A 16-byte command 0x0B: byte 4 the port, byte 5 write (1) or read (0), bytes 6-7 the register and
// bytes 10-13 the data, most significant first.
void OcfabRecord(tundro_hw* hw, u32* record, u32 reg, bool write, u32 value) {
    // The length 10 counts bytes 4 to 13; the last two bytes of the record are zero padding.
    record[0] = TUNDRO_HI_CMD_OCFAB | 10u << 8 | TUNDRO_HI_CHECKSUM_UNUSED << 24;
    // Register 0x1234 puts 0x12 in byte 6 and 0x34 in byte 7. Address bits above 15 would be lost
    // here, so both callers check the range first.
    record[1] = u32(hw->bus.lan_id) | (write ? 1u : 0u) << 8 | (reg >> 8 & 0xFFu) << 16 | (reg & 0xFFu) << 24;
    // The value straddles two dwords: 0xAABBCCDD gives 0xBBAA0000 here and 0x0000DDCC in the next
    // one.
    record[2] = write ? (value >> 24 & 0xFFu) << 16 | (value >> 16 & 0xFFu) << 24 : 0;
    record[3] = write ? (value >> 8 & 0xFFu) | (value & 0xFFu) << 8 : 0;
}

} // namespace

// ---- DMA coalescing
// ------------------------------------------------------------------------------------------

s32 tundro_dmac_config_tcs_t105(tundro_hw* hw) {
    // A class in use gets its packet buffer size less the headroom, but at least the minimum taken
    // from the largest frame: 128 KB with a headroom of 85 gives 43. Both callers in this file
    // clear the enable bit beforehand, so the thresholds change while coalescing is off.
    TUNDRO_ENTER();
    const u32 headroom = DmacHeadroomKb(hw->mac.dmac_config.link_speed);
    // The upper half of the register is the frame size in bytes, cut to whole kilobytes: 9728
    // gives 9, 1518 gives 1.
    const u32 minimum = (tundro_read_reg(hw, TUNDRO_MAXFRS) >> 16) / 1024;
    for (u32 i = 0; i < TUNDRO_PB_COUNT; ++i) {
        // The loop runs over all packet buffers, not just num_tcs, so a class no longer in use has
        // its old threshold cleared.
        u32 threshold = tundro_read_reg(hw, TUNDRO_DMCTH(i)) & ~TUNDRO_DMCTH_MASK;
        if (i < hw->mac.dmac_config.num_tcs) {
            u32 kb = (tundro_read_reg(hw, TUNDRO_RXPB(i)) & TUNDRO_RXPB_SIZE_MASK) >> TUNDRO_RXPB_SIZE_SHIFT;
            // The sizes are unsigned: a buffer smaller than the headroom would wrap to a huge
            // threshold, so it stops at 0 and the minimum applies.
            kb = kb > headroom ? kb - headroom : 0;
            threshold |= (kb > minimum ? kb : minimum) & TUNDRO_DMCTH_MASK;
        }
        tundro_write_reg(hw, TUNDRO_DMCTH(i), threshold);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_dmac_config_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)_HwaModifyMacReg(hw->back, TUNDRO_DMACR, TUNDRO_DMACR_ENABLE, 0);
    // A zero timer means coalescing stays off; the enable bit has just been cleared and the
    // thresholds are left alone.
    if (hw->mac.dmac_config.watchdog_timer == 0)
        return TUNDRO_SUCCESS;
    (void)tundro_dmac_config_tcs_t105(hw);
    u32 control = tundro_read_reg(hw, TUNDRO_DMACR) & 0xFFFF0000u;
    // Divides the timer by 40.96 in integers, multiplying first to keep precision: 1000 becomes
    // 100000 / 4096 = 24.
    control |= (u32(hw->mac.dmac_config.watchdog_timer) * 100u / 4096u) & TUNDRO_DMACR_WATCHDOG_MASK;
    // Without this, a class chosen by an earlier call would stay selected after FCoE moved or was
    // turned off. Class 3 then sets 0x08 within the field.
    control &= ~TUNDRO_DMACR_TC_MASK;
    // Only classes 0-7 have a bit in the mask (a class number of 32 or more must not be shifted by).
    if (hw->mac.dmac_config.fcoe_en && hw->mac.dmac_config.fcoe_tc < TUNDRO_PB_COUNT)
        control |= (1u << hw->mac.dmac_config.fcoe_tc) << TUNDRO_DMACR_TC_SHIFT;
    // The enable bit goes in with the same write as the timer and class bits, once the thresholds
    // are in place.
    control |= TUNDRO_DMACR_CONFIGURED | TUNDRO_DMACR_ENABLE;
    tundro_write_reg(hw, TUNDRO_DMACR, control);
    return TUNDRO_SUCCESS;
}

// For a change of classes or link speed: only the thresholds are recomputed, and the timer and
// FCoE class bits stay as tundro_dmac_config_t105 left them. It does not look at watchdog_timer
// and ends by setting the enable bit.
s32 tundro_dmac_update_tcs_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)_HwaModifyMacReg(hw->back, TUNDRO_DMACR, TUNDRO_DMACR_ENABLE, 0);
    (void)tundro_dmac_config_tcs_t105(hw);
    (void)_HwaModifyMacReg(hw->back, TUNDRO_DMACR, 0, TUNDRO_DMACR_ENABLE);
    return TUNDRO_SUCCESS;
}

// ---- EEE
// -------------------------------------------------------------------------------------------------------

namespace {

// The t105 changes the advertisement in its PHY, while other MAC types go by device ID and change
// a link control register over the side band. A device with nothing to switch reports success.
s32 SwitchEee(tundro_hw* hw, bool enable) {
    if (hw->mac.type == tundro_mac_t105) {
        // The external copper PHY advertises EEE; its answers do not decide the result.
        u16 advertised = 0;
        (void)tundro_read_phy_reg(hw, TUNDRO_PHY_EEE_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, &advertised);
        advertised = enable ? u16(advertised | TUNDRO_PHY_EEE_ADVERTISE_BITS)
                            : u16(advertised & ~TUNDRO_PHY_EEE_ADVERTISE_BITS);
        (void)tundro_write_phy_reg(hw, TUNDRO_PHY_EEE_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, advertised);
        return TUNDRO_SUCCESS;
    }
    const u16 id = hw->device_id;
    const bool backplane =
        id == TUNDRO_DEV_ID_T106_X_1 || id == TUNDRO_DEV_ID_T106_A_3 || id == TUNDRO_DEV_ID_T106_A_4;
    // TUNDRO_DEV_ID_T106_X_3 passes this test for disabling but not for enabling, so EEE can be
    // turned off there but a request to turn it on does nothing.
    if (!backplane && !(!enable && id == TUNDRO_DEV_ID_T106_X_3))
        return TUNDRO_SUCCESS;
    const u32 reg = hw->bus.lan_id ? TUNDRO_OCFAB_LINK_CTRL_P1 : TUNDRO_OCFAB_LINK_CTRL_P0;
    u32 link = 0;
    s32 status = tundro_read_ocfab_sb_reg(hw, reg, 0, &link);
    if (status != TUNDRO_SUCCESS)
        return status;
    // Two separate bits say on and off, so each branch sets one and clears the other; they must
    // not end up both set.
    if (enable)
        link = (link | TUNDRO_OCFAB_LINK_CTRL_EEE) & ~TUNDRO_OCFAB_LINK_CTRL_NO_EEE;
    else
        link = (link & ~TUNDRO_OCFAB_LINK_CTRL_EEE) | TUNDRO_OCFAB_LINK_CTRL_NO_EEE;
    return tundro_write_ocfab_sb_reg(hw, reg, 0, link);
}

} // namespace

s32 tundro_enable_eee_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    return SwitchEee(hw, true);
}

s32 tundro_disable_eee_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    return SwitchEee(hw, false);
}

// Serves both MAC types, since the two t106 helpers share SwitchEee. The MAC's own enable bit is
// written last and only on success, so a failed PHY or side-band step leaves it as it was.
s32 tundro_setup_eee_t105(tundro_hw* hw, bool enable) {
    TUNDRO_ENTER();
    u32 control = tundro_read_reg(hw, TUNDRO_EEE_CTRL);
    const s32 status = enable ? tundro_enable_eee_t106(hw) : tundro_disable_eee_t106(hw);
    if (status != TUNDRO_SUCCESS)
        return status;
    control = enable ? control | TUNDRO_EEE_ENABLE : control & ~TUNDRO_EEE_ENABLE;
    tundro_write_reg(hw, TUNDRO_EEE_CTRL, control);
    return TUNDRO_SUCCESS;
}

// ---- pools
// --------------------------------------------------------------------------------------------------------

void tundro_set_source_address_pruning_t105(tundro_hw* hw, bool enable, u32 pool) {
    TUNDRO_ENTER();
    // The two registers form one 64-bit map, and a shift by 64 or more would be undefined. Pool 40
    // is bit 8 of the high register.
    if (pool > 63)
        return;
    u64 pruning = u64(tundro_read_reg(hw, TUNDRO_PFFLPL)) | u64(tundro_read_reg(hw, TUNDRO_PFFLPH)) << 32;
    pruning = enable ? pruning | (u64(1) << pool) : pruning & ~(u64(1) << pool);
    tundro_write_reg(hw, TUNDRO_PFFLPL, u32(pruning));
    tundro_write_reg(hw, TUNDRO_PFFLPH, u32(pruning >> 32));
}

// Each function has one bit: number 19 lies in register 2, bit 3 above the field's shift. The same
// bit is passed either as the one to clear or as the one to set.
void tundro_set_ethertype_anti_spoofing_t105(tundro_hw* hw, bool enable, u32 vf) {
    TUNDRO_ENTER();
    // Eight registers of eight functions; past them lie other registers (0x08220 first).
    if (vf >= TUNDRO_ETH_ANTISPOOF_FUNCTIONS)
        return;
    (void)_HwaModifyMacReg(hw->back, TUNDRO_ETH_ANTISPOOF(vf / 8),
                           enable ? 0 : 1u << (TUNDRO_ETH_ANTISPOOF_SHIFT + vf % 8),
                           enable ? 1u << (TUNDRO_ETH_ANTISPOOF_SHIFT + vf % 8) : 0);
}

// ---- malicious-driver detection
// ------------------------------------------------------------------------------

void tundro_disable_mdd_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)_HwaModifyMacReg(hw->back, TUNDRO_MDD_ENABLE_TX, TUNDRO_MDD_ENABLE_TX_BITS, 0);
    (void)_HwaModifyMacReg(hw->back, TUNDRO_MDD_ENABLE_RX, TUNDRO_MDD_ENABLE_RX_BITS, 0);
}

void tundro_enable_mdd_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)_HwaModifyMacReg(hw->back, TUNDRO_MDD_ENABLE_TX, 0, TUNDRO_MDD_ENABLE_TX_BITS);
    (void)_HwaModifyMacReg(hw->back, TUNDRO_MDD_ENABLE_RX, 0, TUNDRO_MDD_ENABLE_RX_BITS);
}

// Bits are only added, so the caller must zero both words of vf_bitmap first. The report registers
// are not written here; tundro_restore_mdd_vf_t105 does that for one pool.
void tundro_mdd_event_t105(tundro_hw* hw, u32* vf_bitmap) {
    TUNDRO_ENTER();
    u32 shift = 0;
    u32 mask = 0;
    PoolGeometry(hw, &shift, &mask);
    for (u32 i = 0; i < 4; ++i) {
        const u32 reported =
            tundro_read_reg(hw, TUNDRO_MDD_REPORT_TX(i)) | tundro_read_reg(hw, TUNDRO_MDD_REPORT_RX(i));
        for (u32 j = 0; j < 32; ++j) {
            if ((reported & (1u << j)) == 0)
                continue;
            // With shift 2, bit 6 of register 1 is queue 38 and so pool 9. Several queues of one
            // pool set the same bit, and queue 127 at shift 1 gives pool 63, the last that two
            // words hold.
            const u32 vf = (32 * i + j) >> shift;
            vf_bitmap[vf / 32] |= 1u << (vf % 32);
        }
    }
}

void tundro_restore_mdd_vf_t105(tundro_hw* hw, u32 vf) {
    TUNDRO_ENTER();
    u32 shift = 0;
    u32 mask = 0;
    PoolGeometry(hw, &shift, &mask);
    // The 128 queues' report bits: a pool past them (or a number that shifting would wrap) has none.
    if (vf >= (TUNDRO_MDD_REPORT_QUEUES >> shift))
        return;
    // Pool 9 at shift 2 starts at queue 36, so 0xF0 goes to register 1. Pools hold 2, 4 or 8
    // queues and start at a multiple of that, so one never crosses into the next register. A plain
    // write keeps other pools' bits at zero.
    const u32 first = vf << shift;
    tundro_write_reg(hw, TUNDRO_MDD_REPORT_TX(first / 32), mask << (first % 32));
    tundro_write_reg(hw, TUNDRO_MDD_REPORT_RX(first / 32), mask << (first % 32));
}

// ---- the side band
// ----------------------------------------------------------------------------------------------

s32 tundro_ocfab_wait(tundro_hw* hw, u32* control) {
    // Waits about 1 ms at most, 100 polls 10 microseconds apart. An idle side band returns at the
    // first read without a delay, and `control` may be NULL.
    TUNDRO_ENTER();
    u32 value = 0;
    for (u32 i = 0; i < TUNDRO_OCFAB_POLLS; ++i) {
        value = tundro_read_reg(hw, TUNDRO_OCFAB_CTRL);
        if ((value & TUNDRO_OCFAB_CTRL_BUSY) == 0) {
            if (control != NULL)
                *control = value;
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(TUNDRO_OCFAB_POLL_US);
    }
    if (control != NULL)
        *control = value;
    TUNDRO_MSG("Wait timed out\n\n");
    return TUNDRO_ERR_PHY;
}

namespace {

// Holds the semaphore from the first wait to the last register access, so another user cannot
// change the address or data in between. For a read, *value is assigned only on success.
s32 OcfabAccess(tundro_hw* hw, u32 reg, u32 type, u32* value, bool write) {
    // An address wider than the control register's field would reach another register.
    if (reg > TUNDRO_OCFAB_CTRL_ADDR_MASK || value == NULL)
        return TUNDRO_ERR_INVALID_ARGUMENT;
    s32 status = tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_OCFAB);
    if (status != TUNDRO_SUCCESS)
        return status;
    u32 control = 0;
    // An earlier transaction must be finished before its address is overwritten.
    status = tundro_ocfab_wait(hw, &control);
    if (status == TUNDRO_SUCCESS) {
        tundro_write_reg(hw, TUNDRO_OCFAB_CTRL,
                         (reg & TUNDRO_OCFAB_CTRL_ADDR_MASK) |
                             (type & TUNDRO_OCFAB_CTRL_TYPE_MASK) << TUNDRO_OCFAB_CTRL_TYPE_SHIFT);
        if (write)
            tundro_write_reg(hw, TUNDRO_OCFAB_DATA, *value);
        status = tundro_ocfab_wait(hw, &control);
        // Going idle only means the transaction ended; the error bit tells whether it worked.
        if (status == TUNDRO_SUCCESS && (control & TUNDRO_OCFAB_CTRL_ERROR) != 0) {
            const unsigned code = (control >> TUNDRO_OCFAB_CTRL_ERROR_CODE_SHIFT) & 0xFFu;
            if (write)
                HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Failed to write, error %x\n\n",
                                    "tundro_write_ocfab_sb_reg_t105", code);
            else
                HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Failed to read, error %x\n\n",
                                    "tundro_read_ocfab_sb_reg_t105", code);
            status = TUNDRO_ERR_PHY;
        }
        if (status == TUNDRO_SUCCESS && !write)
            *value = tundro_read_reg(hw, TUNDRO_OCFAB_DATA);
    }
    // Reached on success, timeout and error alike, so the semaphore is not left held.
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_OCFAB);
    return status;
}

} // namespace

s32 tundro_read_ocfab_sb_reg_t105(tundro_hw* hw, u32 reg, u32 type, u32* value) {
    TUNDRO_ENTER();
    return OcfabAccess(hw, reg, type, value, false);
}

s32 tundro_write_ocfab_sb_reg_t105(tundro_hw* hw, u32 reg, u32 type, u32 value) {
    TUNDRO_ENTER();
    return OcfabAccess(hw, reg, type, &value, true);
}

s32 tundro_read_ocfab_sb_reg_fw_t106_a(tundro_hw* hw, u32 reg, u32 type, u32* value) {
    TUNDRO_ENTER();
    (void)type;
    // The command carries a 16-bit address: a wider one would be cut to another register's.
    if (reg > TUNDRO_HI_OCFAB_ADDR_MAX || value == NULL)
        return TUNDRO_ERR_INVALID_ARGUMENT;
    // The same buffer carries the request out and the reply back, so after the command its
    // contents are no longer the request.
    u32 record[4];
    OcfabRecord(hw, record, reg, false, 0);
    s32 status = tundro_host_interface_command(hw, record, sizeof(record), TUNDRO_HI_NVM_TIMEOUT_MS, true);
    // Only a reply that succeeded and carries the four value bytes holds the register.
    if (status == TUNDRO_SUCCESS && !ReplyCarries(record, 4))
        status = TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    // The reply has the value in bytes 4 to 7, right after the header, not in bytes 10 to 13 where
    // a write request puts it.
    if (status == TUNDRO_SUCCESS)
        *value = BigEndian32(record[1]);
    return status;
}

s32 tundro_write_ocfab_sb_reg_fw_t106_a(tundro_hw* hw, u32 reg, u32 type, u32 value) {
    TUNDRO_ENTER();
    (void)type;
    if (reg > TUNDRO_HI_OCFAB_ADDR_MAX)
        return TUNDRO_ERR_INVALID_ARGUMENT;
    u32 record[4];
    OcfabRecord(hw, record, reg, true, value);
    // The reply's status says whether the firmware wrote the register; a refusal is a failure.
    s32 status = tundro_host_interface_command(hw, record, sizeof(record), TUNDRO_HI_NVM_TIMEOUT_MS, true);
    if (status == TUNDRO_SUCCESS && !ReplyCarries(record, 0))
        status = TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    return status;
}

// ---- firmware commands
// -----------------------------------------------------------------------------------------

s32 tundro_set_fw_drv_ver_t105(tundro_hw* hw, u8 maj, u8 min, u8 build, u8 sub, u16 len, const char* str) {
    TUNDRO_ENTER();
    // The text starts at byte 9, so 39 characters fill the 48-byte record exactly; a longer one
    // would overrun it.
    if (len == 0 || str == NULL || len > TUNDRO_DRIVER_STRING_MAX)
        return TUNDRO_ERR_INVALID_ARGUMENT;
    s32 status = TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    for (u32 attempt = 0; attempt < TUNDRO_HI_DRIVER_VERSION_ATTEMPTS; ++attempt) {
        u8 record[TUNDRO_HI_DRIVER_VERSION_RECORD_BYTES] = {};
        record[0] = TUNDRO_HI_CMD_DRIVER_VERSION;
        record[1] = u8(len + TUNDRO_HI_DRIVER_VERSION_LEN);
        record[4] = u8(hw->bus.func);
        record[5] = sub;
        record[6] = build;
        record[7] = min;
        record[8] = maj;
        std::memcpy(&record[9], str, len);
        // Computed last, over the header and everything after it, while the checksum byte itself
        // is still zero from the initializer.
        record[3] = tundro_calculate_checksum(record, 4u + TUNDRO_HI_DRIVER_VERSION_LEN + len);
        // The transport takes dwords and puts its reply in them, so each attempt sends a fresh
        // copy. The whole record goes out, zero-filled behind the text.
        u32 dwords[TUNDRO_HI_DRIVER_VERSION_RECORD_BYTES / 4];
        std::memcpy(dwords, record, sizeof(dwords));
        status = tundro_host_interface_command(hw, dwords, sizeof(dwords), TUNDRO_HI_NVM_TIMEOUT_MS, true);
        // Only a transport failure is tried again. Once the firmware has answered, even with a
        // refusal, that answer is the result.
        if (status != TUNDRO_SUCCESS)
            continue;
        return u8(dwords[0] >> 16) == TUNDRO_HI_STATUS_SUCCESS ? TUNDRO_SUCCESS
                                                               : TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    }
    return status;
}

void tundro_disable_rx_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Returning here also leaves vt_loopback_was_set alone, so a second call does not lose what
    // the first one remembered.
    if ((tundro_read_reg(hw, TUNDRO_RXCTRL) & TUNDRO_RXCTRL_RXEN) == 0)
        return;
    const u32 switchControl = tundro_read_reg(hw, TUNDRO_PFDTXGSWC);
    // Pool loopback is switched off before receiving stops, and its former state is kept so that
    // it can be restored later.
    if (switchControl & TUNDRO_PFDTXGSWC_VT_LBEN) {
        tundro_write_reg(hw, TUNDRO_PFDTXGSWC, switchControl & ~TUNDRO_PFDTXGSWC_VT_LBEN);
        hw->mac.vt_loopback_was_set = true;
    } else {
        hw->mac.vt_loopback_was_set = false;
    }
    u32 record[2] = {TUNDRO_HI_CMD_DISABLE_RX | 1u << 8 | TUNDRO_HI_CHECKSUM_UNUSED << 24,
                     u32(hw->bus.lan_id)};
    if (tundro_host_interface_command(hw, record, sizeof(record), TUNDRO_HI_NVM_TIMEOUT_MS, true) ==
            TUNDRO_SUCCESS &&
        ReplyCarries(record, 0))
        return;
    // The firmware did not take it (no answer, or a refusal): stop receiving here.
    const u32 rx = tundro_read_reg(hw, TUNDRO_RXCTRL);
    // Read again after the command, because the firmware may have cleared the bit even though its
    // answer did not count as success.
    if (rx & TUNDRO_RXCTRL_RXEN)
        tundro_write_reg(hw, TUNDRO_RXCTRL, rx & ~TUNDRO_RXCTRL_RXEN);
}

s32 tundro_get_bus_info_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    // No width or speed is read from the device, so both are reported as 0; what matters here is
    // the port number.
    hw->bus.width = 0;
    hw->bus.speed = 0;
    if (hw->mac.ops.set_lan_id != NULL)
        hw->mac.ops.set_lan_id(hw);
    return TUNDRO_SUCCESS;
}
