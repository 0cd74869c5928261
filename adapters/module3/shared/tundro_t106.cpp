// The fourth-generation t106, x and a variants.
#include "tundro_t106.h"

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_hic.h"
#include "tundro_regs.h"
#include "tundro_t104.h"
#include "tundro_t105.h"
#include "tundro_phy.h"
#include "tundro_t105_mac.h"
#include "tundro_t106_link.h"
#include "tundro_t106_phy.h"

namespace {

// Polls are one microsecond apart, so a reset has about 10 microseconds to clear its bits before
// it counts as failed.
constexpr u32 kResetPolls = 10;
constexpr u32 kResetSettleMs = 50;
constexpr u32 kRarCount = 128;

} // namespace

// ---- reset
// -------------------------------------------------------------------------------------------------

s32 tundro_reset_hw_t106(tundro_hw* hw) {
    // Stops the adapter, prepares the PHY and module, resets the MAC and then restores the
    // addresses and link mode. Some failures end the call at once; those of module set-up and
    // reset polling are kept in `status`, and the remaining steps still run.
    TUNDRO_ENTER();
    const u32 mask = hw->phy.phy_semaphore_mask;
    s32 status = tundro_stop_adapter(hw);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Failed to stop adapter, STATUS = %d\n", status);
        return status;
    }
    tundro_clear_tx_pending(hw);
    tundro_set_link_mode_bit_t106(hw);
    // A failed PHY set-up is logged but does not stop the reset, and its code is not returned.
    if (hw->phy.ops.init != NULL) {
        const s32 init = hw->phy.ops.init(hw);
        if (init != TUNDRO_SUCCESS)
            TUNDRO_MSG("Failed to initialize PHY ops, STATUS = %d\n", init);
    }
    if (hw->phy.type == tundro_phy_t110) {
        status = tundro_start_ext_t_phy_t106(hw);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Failed to start the external PHY, STATUS = %d\n", status);
            return status;
        }
    }
    // The flag is cleared even when set-up fails, so the next reset does not repeat it. The
    // failure stays in `status` and is returned at the end, unless a reset timeout replaces it.
    if (hw->phy.sfp_setup_needed) {
        status = hw->mac.ops.setup_sfp != NULL ? hw->mac.ops.setup_sfp(hw) : TUNDRO_SUCCESS;
        hw->phy.sfp_setup_needed = false;
    }
    if (!hw->phy.reset_disable && hw->phy.ops.reset != NULL) {
        // Overheating is the one PHY reset error that ends the call; others are ignored.
        if (hw->phy.ops.reset(hw) == TUNDRO_ERR_OVERTEMP)
            return TUNDRO_ERR_OVERTEMP;
    }
    for (;;) {
        // A full reset unless the link is up and the caller allows keeping it.
        u32 request = TUNDRO_CTRL_LNK_RST;
        // Decided anew on each pass, since the link may have dropped in the first. With
        // force_full_reset the link is not even checked.
        if (!hw->force_full_reset) {
            u32 speed = 0;
            bool up = false;
            (void)tundro_check_link(hw, &speed, &up, false);
            if (up)
                request = TUNDRO_CTRL_RST;
        }
        // The semaphore covers just the write that starts the reset and its flush; it is given
        // back before polling.
        if (hw->mac.ops.acquire_swfw_sync(hw, mask) != TUNDRO_SUCCESS) {
            TUNDRO_MSG("semaphore failed with %d\n", TUNDRO_ERR_SWFW_SYNC);
            return TUNDRO_ERR_SWFW_SYNC;
        }
        tundro_write_reg(hw, TUNDRO_CTRL, tundro_read_reg(hw, TUNDRO_CTRL) | request);
        tundro_write_flush(hw);
        hw->mac.ops.release_swfw_sync(hw, mask);
        u32 ctrl = 0;
        for (u32 i = 0; i < kResetPolls; ++i) {
            HwaDelayMicroseconds(1);
            ctrl = tundro_read_reg(hw, TUNDRO_CTRL);
            if ((ctrl & (TUNDRO_CTRL_RST | TUNDRO_CTRL_LNK_RST)) == 0)
                break;
        }
        // A timeout does not leave the loop: the settling delay and the address set-up below still
        // happen, and the error is returned at the end.
        if ((ctrl & (TUNDRO_CTRL_RST | TUNDRO_CTRL_LNK_RST)) != 0) {
            status = TUNDRO_ERR_RESET_FAILED;
            TUNDRO_MSG("Reset polling failed to complete.\n");
        }
        HwaDelayMilliseconds(kResetSettleMs);
        // Clearing the flag before going round again limits the loop to two passes, unless
        // something sets it in between.
        if ((hw->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED) == 0)
            break;
        hw->mac.flags &= u8(~TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED);
    }
    (void)tundro_get_mac_addr(hw, hw->mac.perm_addr);
    hw->mac.num_rar_entries = kRarCount;
    (void)tundro_init_rx_addrs(hw);
    // Done a second time because a device reset can put registers back to their defaults, undoing
    // the call made before it.
    tundro_set_link_mode_bit_t106(hw);
    if (hw->device_id == TUNDRO_DEV_ID_T106_X_4)
        tundro_set_sdp_for_retimer_t106(hw);
    if (status != TUNDRO_SUCCESS)
        TUNDRO_MSG("Reset HW failed, STATUS = %d\n", status);
    return status;
}

// ---- semaphore variants
// --------------------------------------------------------------------------------------

s32 tundro_set_i2c_mux_t106(tundro_hw* hw, bool acquire) {
    // Only ports other than 0 switch the multiplexer. The caller must hold the I2C semaphore, as
    // the acquire and release functions below do, because the register is read, changed and
    // written back.
    TUNDRO_ENTER();
    if (hw->bus.lan_id == 0)
        return TUNDRO_SUCCESS;
    const u32 esdp = tundro_read_reg(hw, TUNDRO_ESDP);
    tundro_write_reg(hw, TUNDRO_ESDP, acquire ? esdp | TUNDRO_ESDP_I2C_MUX : esdp & ~TUNDRO_ESDP_I2C_MUX);
    tundro_write_flush(hw);
    return TUNDRO_SUCCESS;
}

// The multiplexer is switched only once the semaphore is held; a failed acquire leaves it
// untouched.
s32 tundro_acquire_swfw_sync_t106(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    const s32 status = tundro_acquire_swfw_sync_t104(hw, mask);
    if (status != TUNDRO_SUCCESS)
        return status;
    if (mask & TUNDRO_SWFW_I2C_MASK)
        (void)tundro_set_i2c_mux_t106(hw, true);
    return TUNDRO_SUCCESS;
}

// The reverse order of acquiring: the multiplexer goes back while the semaphore is still held, so
// the next owner does not find it changing.
void tundro_release_swfw_sync_t106(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    if (mask & TUNDRO_SWFW_I2C_MASK)
        (void)tundro_set_i2c_mux_t106(hw, false);
    tundro_release_swfw_sync_t104(hw, mask);
}

namespace {

// Command 0x0A: byte 4 the port, byte 5 request (0) or give back (1). The reply's status byte, or the
// transport's failure as a negative code.
s32 PhyTokenCommand(tundro_hw* hw, u32 action, u8* reply) {
    // The length 2 counts the port and action bytes. Port 1 giving the token back makes the second
    // dword 0x0101.
    u32 record[2] = {TUNDRO_HI_CMD_PHY_TOKEN | 2u << 8 | TUNDRO_HI_CHECKSUM_UNUSED << 24,
                     u32(hw->bus.lan_id) | action << 8};
    const s32 status =
        tundro_host_interface_command(hw, record, sizeof(record), TUNDRO_HI_NVM_TIMEOUT_MS, true);
    *reply = u8(record[0] >> 16);
    // `reply` is filled in even when the transport failed, so callers must check the returned
    // status before using it.
    return status;
}

} // namespace

s32 tundro_get_phy_token(tundro_hw* hw) {
    TUNDRO_ENTER();
    u8 reply = 0;
    const s32 status = PhyTokenCommand(hw, TUNDRO_HI_PHY_TOKEN_REQUEST, &reply);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Issuing host interface command failed with Status = %d\n", status);
        return status;
    }
    if (reply == TUNDRO_HI_STATUS_SUCCESS)
        return TUNDRO_SUCCESS;
    // Kept apart from other refusals because tundro_acquire_swfw_sync_t107 tries again only on
    // this code.
    if (reply == TUNDRO_HI_PHY_TOKEN_RETRY) {
        TUNDRO_MSG("Returning  TUNDRO_ERR_TOKEN_RETRY\n");
        return TUNDRO_ERR_TOKEN_RETRY;
    }
    TUNDRO_MSG("Host interface command returned 0x%08x , returning TUNDRO_ERR_FW_RESP_INVALID\n",
               unsigned(reply));
    return TUNDRO_ERR_FW_RESP_INVALID;
}

s32 tundro_put_phy_token(tundro_hw* hw) {
    TUNDRO_ENTER();
    u8 reply = 0;
    const s32 status = PhyTokenCommand(hw, TUNDRO_HI_PHY_TOKEN_RELEASE, &reply);
    if (status != TUNDRO_SUCCESS)
        return status;
    if (reply == TUNDRO_HI_STATUS_SUCCESS)
        return TUNDRO_SUCCESS;
    TUNDRO_MSG("Put PHY Token host interface command failed");
    return TUNDRO_ERR_FW_RESP_INVALID;
}

// Takes the semaphore bits first and the firmware's PHY token second. Success means everything in
// `mask` is held, and any failure means nothing is, so a caller must release only after success.
s32 tundro_acquire_swfw_sync_t107(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    // The token is granted by a firmware command, not by the semaphore register, so its bit must
    // not reach the t104 functions.
    const u32 bits = mask & ~TUNDRO_SWFW_PHY_TOKEN;
    s32 status = TUNDRO_ERR_TOKEN_RETRY;
    for (u32 attempt = 0; attempt < TUNDRO_PHY_TOKEN_ATTEMPTS; ++attempt) {
        if (bits != 0) {
            status = tundro_acquire_swfw_sync_t104(hw, bits);
            if (status != TUNDRO_SUCCESS) {
                TUNDRO_MSG("Could not acquire SWFW semaphore, Status = %d\n", status);
                return status;
            }
        }
        if ((mask & TUNDRO_SWFW_PHY_TOKEN) == 0)
            return TUNDRO_SUCCESS;
        status = tundro_get_phy_token(hw);
        if (status == TUNDRO_ERR_TOKEN_RETRY)
            TUNDRO_MSG("Could not acquire PHY token, Status = %d\n", status);
        if (status == TUNDRO_SUCCESS)
            return TUNDRO_SUCCESS;
        // Let the other agents run between attempts.
        if (bits != 0)
            tundro_release_swfw_sync_t104(hw, bits);
        // Anything but a retry answer, such as a transport failure, ends the attempts at once.
        if (status != TUNDRO_ERR_TOKEN_RETRY) {
            TUNDRO_MSG("Unable to retry acquiring the PHY token, Status = %d\n", status);
            return status;
        }
    }
    TUNDRO_MSG("Semaphore acquisition retries failed!: PHY ID = 0x%08X\n", unsigned(hw->phy.id));
    return status;
}

void tundro_release_swfw_sync_t107(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    // The token goes back before the semaphore bits, the reverse of acquiring. A failure to return
    // it is ignored and the bits are still released.
    if (mask & TUNDRO_SWFW_PHY_TOKEN)
        (void)tundro_put_phy_token(hw);
    const u32 bits = mask & ~TUNDRO_SWFW_PHY_TOKEN;
    if (bits != 0)
        tundro_release_swfw_sync_t104(hw, bits);
}

// ---- the operation tables
// --------------------------------------------------------------------------------------

s32 tundro_init_ops_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The t105 table must be filled in first, because everything below overrides or clears its
    // entries. The overrides are made whatever status it returns.
    const s32 status = tundro_init_ops_t105(hw);
    tundro_mac_ops* mac = &hw->mac.ops;
    // Cleared entries mark operations these devices lack, so a caller must test for NULL before
    // using one.
    mac->get_thermal_sensor_data = NULL;
    mac->init_thermal_sensor_thresh = NULL;
    hw->mac.thermal_sensor_enabled = false;
    mac->bypass_rw = NULL;
    mac->bypass_valid_rd = NULL;
    mac->bypass_set = NULL;
    mac->bypass_rd_eep = NULL;
    mac->get_san_mac_addr = NULL;
    mac->set_san_mac_addr = NULL;
    mac->get_wwn_prefix = NULL;
    mac->get_fcoe_boot_status = NULL;
    mac->disable_sec_rx_path = NULL;
    mac->enable_sec_rx_path = NULL;
    mac->read_autoneg_ctrl = NULL;
    mac->write_autoneg_ctrl = NULL;

    hw->bus.type = TUNDRO_BUS_TYPE_T106;
    mac->get_bus_info = tundro_get_bus_info_t106;
    mac->reset_hw = tundro_reset_hw_t106;
    mac->get_media_type = tundro_get_media_type_t106;
    mac->get_link_capabilities = tundro_get_link_capabilities_t106;
    mac->get_supported_physical_layer = tundro_get_supported_physical_layer_t106;
    mac->setup_sfp = tundro_setup_sfp_modules_t106;
    // Copper keeps the generic flow-control set-up the generic filler installed.
    const bool copper = tundro_get_media_type_t106(hw) == tundro_media_type_copper;
    if (!copper)
        mac->setup_fc = tundro_setup_fc_t106;
    hw->phy.ops.init = tundro_init_phy_ops_t106;
    hw->phy.ops.identify = tundro_identify_phy_t106;
    if (hw->device_id == TUNDRO_DEV_ID_T106_X_5 || hw->device_id == TUNDRO_DEV_ID_T106_A_8) {
        mac->led_on = tundro_led_on_t_t106;
        mac->led_off = tundro_led_off_t_t106;
    }
    if (hw->device_id == TUNDRO_DEV_ID_T106_X_6) {
        mac->setup_fc = NULL;
        hw->phy.ops.set_phy_power = NULL;
    }
    // These two take their PHY identity through the firmware. The flow-control entry cleared here
    // is filled again by tundro_init_ops_t106_a, which runs its own settings afterwards.
    if (hw->device_id == TUNDRO_DEV_ID_T106_A_12 || hw->device_id == TUNDRO_DEV_ID_T106_A_13) {
        mac->setup_fc = NULL;
        hw->phy.ops.identify = tundro_identify_fw_phy_t106;
        hw->phy.ops.set_phy_power = NULL;
        hw->phy.ops.get_firmware_version = NULL;
    }
    if (!copper)
        hw->phy.ops.set_phy_power = NULL;
    if (hw->device_id == TUNDRO_DEV_ID_T106_X_8 || hw->device_id == TUNDRO_DEV_ID_T106_A_14)
        hw->mac.limited_platform = true;

    // The NVM size from the EEC entry of the register table; the words through the firmware.
    hw->eeprom.ops.init_params = tundro_init_eeprom_params_t104;
    tundro_set_hostif_nvm_ops_t105(hw);
    return status;
}

s32 tundro_init_ops_t106_x(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The shared t106 set-up comes first, so that the x variant's entries replace it: side band by
    // registers, semaphore with the I2C multiplexer, and access to the retimer.
    const s32 status = tundro_init_ops_t106(hw);
    hw->mac.ops.read_ocfab_sb_reg = tundro_read_ocfab_sb_reg_t105;
    hw->mac.ops.write_ocfab_sb_reg = tundro_write_ocfab_sb_reg_t105;
    hw->mac.ops.acquire_swfw_sync = tundro_acquire_swfw_sync_t106;
    hw->mac.ops.release_swfw_sync = tundro_release_swfw_sync_t106;
    hw->link.ops.read_link = tundro_read_link_t106;
    hw->link.ops.read_link_unlocked = tundro_read_link_unlocked_t106;
    hw->link.ops.write_link = tundro_write_link_t106;
    hw->link.ops.write_link_unlocked = tundro_write_link_unlocked_t106;
    hw->link.addr = TUNDRO_RETIMER_I2C_ADDR;
    if (hw->device_id == TUNDRO_DEV_ID_T106_X_6) {
        hw->mac.ops.setup_fc = NULL;
        hw->mac.ops.setup_eee = NULL;
        hw->mac.ops.init_led_link_act = NULL;
        hw->mac.ops.led_on = NULL;
        hw->mac.ops.led_off = NULL;
    }
    return status;
}

s32 tundro_init_ops_t106_a(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_init_ops_t106(hw);
    // Two devices reach the side band by registers, the rest through firmware commands. Both pairs
    // have the same signature, so callers such as the EEE code need not know which is in use.
    if (hw->device_id == TUNDRO_DEV_ID_T106_A_6 || hw->device_id == TUNDRO_DEV_ID_T106_A_7) {
        hw->mac.ops.read_ocfab_sb_reg = tundro_read_ocfab_sb_reg_t105;
        hw->mac.ops.write_ocfab_sb_reg = tundro_write_ocfab_sb_reg_t105;
    } else {
        hw->mac.ops.read_ocfab_sb_reg = tundro_read_ocfab_sb_reg_fw_t106_a;
        hw->mac.ops.write_ocfab_sb_reg = tundro_write_ocfab_sb_reg_fw_t106_a;
    }
    // This pair also understands the PHY token bit in the mask, which the t105 and t106 pairs do
    // not handle.
    hw->mac.ops.acquire_swfw_sync = tundro_acquire_swfw_sync_t107;
    hw->mac.ops.release_swfw_sync = tundro_release_swfw_sync_t107;
    const u32 media = tundro_get_media_type_t106(hw);
    // Copper matches neither branch and keeps the flow-control entries it already has. Fiber has
    // no set-up step, only its own autonegotiation.
    if (media == tundro_media_type_fiber) {
        hw->mac.ops.setup_fc = NULL;
        hw->mac.ops.fc_autoneg = tundro_fc_autoneg_fiber_t106_a;
    } else if (media == tundro_media_type_backplane) {
        hw->mac.ops.fc_autoneg = tundro_fc_autoneg_backplane_t106_a;
        hw->mac.ops.setup_fc = tundro_setup_fc_backplane_t106_a;
    }
    // Must come after the media branches, since for these two devices it replaces whatever they
    // installed, and also the NULL that tundro_init_ops_t106 left in setup_fc.
    if (hw->device_id == TUNDRO_DEV_ID_T106_A_12 || hw->device_id == TUNDRO_DEV_ID_T106_A_13) {
        hw->mac.ops.fc_autoneg = tundro_fc_autoneg_sgmii_t106_a;
        hw->mac.ops.setup_fc = tundro_setup_fc_fw_t106;
        hw->mac.ops.setup_eee = tundro_setup_eee_fw_t106;
        hw->phy.eee_speeds_supported = TUNDRO_LINK_SPEED_1GB_FULL | TUNDRO_LINK_SPEED_100_FULL;
        hw->phy.eee_speeds_advertised = hw->phy.eee_speeds_supported;
    }
    return status;
}
