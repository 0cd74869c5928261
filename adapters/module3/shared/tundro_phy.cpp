// PHY identification and the generic PHY operations of the 10-gigabit shared code.
#include "tundro_phy.h"

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_i2c.h"
#include "tundro_regs.h"
#include "tundro_sfp.h"

namespace {

// Microseconds slept before each look at the MDI busy bit.
constexpr u32 kMdioPollUs = 10;
constexpr u32 kPhyResetPassMs = 100;
constexpr u32 kPhyResetSettleUs = 2;
constexpr u32 kNlResetPollMs = 10;
constexpr u32 kTnLinkPasses = 10;
constexpr u32 kTnLinkPollUs = 10;

// The `nl` script's control words: type in bits 15:12, value in 11:0.
constexpr u16 kNlTypeShift = 12;
// 0x1003 splits into type 0x1 and value 3, a data block of three words; 0xFFFF splits into type
// 0xF and value 0xFFF, the end of the script.
constexpr u16 kNlValueMask = 0x0FFF;
constexpr u16 kNlTypeDelay = 0x0;
constexpr u16 kNlTypeData = 0x1;
constexpr u16 kNlTypeControl = 0xF;
constexpr u16 kNlControlSol = 0x000;
constexpr u16 kNlControlEol = 0xFFF;
// The most the delays of one `nl` script may add up to. A script is board data: a real one waits a few
// tens of milliseconds between its blocks, while a damaged one could ask for 4 s a word over the whole
// word space (days) with the caller's lock held.
constexpr u32 kNlScriptDelayBudgetMs = 1000;

// Sets or clears `bit` of `value`.
u16 SetBit(u16 value, u16 bit, bool on) {
    return on ? u16(value | bit) : u16(value & ~bit);
}

// Starts an MDI command and waits for the busy bit to clear: true when it did.
bool RunMdiCommand(tundro_hw* hw, u32 command) {
    tundro_write_reg(hw, TUNDRO_MSCA, command);
    for (u32 i = 0; i < TUNDRO_MDIO_COMMAND_POLLS; i++) {
        // The sleep comes before the read, so a command that never finishes costs
        // TUNDRO_MDIO_COMMAND_POLLS times 10 us. It is then reported as false without being
        // cancelled.
        HwaDelayMicroseconds(kMdioPollUs);
        if ((tundro_read_reg(hw, TUNDRO_MSCA) & TUNDRO_MSCA_MDI_COMMAND) == 0) {
            return true;
        }
    }
    return false;
}

// A register, device or PHY address wider than its field would spill into the next field or into
// the command's operation bits (a read's address cycle turned into a write).
bool MdiFieldsFit(const tundro_hw* hw, u32 reg, u32 device) {
    return reg <= TUNDRO_MSCA_REG_MAX && device <= TUNDRO_MSCA_DEV_MAX &&
           hw->phy.addr <= TUNDRO_MSCA_PHY_ADDR_MAX;
}

// The fields are ORed in unmasked, so MdiFieldsFit has to pass first. TUNDRO_MSCA_MDI_COMMAND both
// starts the command and is the busy bit RunMdiCommand polls, which is why it is part of each
// command whatever `op` is.
u32 MdiCommand(const tundro_hw* hw, u32 reg, u32 device, u32 op) {
    return reg | (device << TUNDRO_MSCA_DEV_SHIFT) | (hw->phy.addr << TUNDRO_MSCA_PHY_ADDR_SHIFT) | op |
           TUNDRO_MSCA_MDI_COMMAND;
}

} // namespace

// Fills the PHY operation table with the generic versions. The table is emptied first, so an
// operation not set here is null. It has to run before any PHY-specific replacement is installed,
// because it would overwrite that replacement.
s32 tundro_init_phy_ops_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_phy_ops* phy = &hw->phy.ops;
    *phy = tundro_phy_ops{};
    phy->identify = tundro_identify_phy_generic;
    phy->identify_sfp = tundro_identify_module_generic;
    phy->reset = tundro_reset_phy_generic;
    phy->read_reg = tundro_read_phy_reg_generic;
    phy->write_reg = tundro_write_phy_reg_generic;
    phy->read_reg_mdi = tundro_read_phy_reg_mdi;
    phy->write_reg_mdi = tundro_write_phy_reg_mdi;
    phy->setup_link = tundro_setup_phy_link_generic;
    phy->setup_link_speed = tundro_setup_phy_link_speed_generic;
    // There is no generic link check; the slot stays empty until a PHY-specific one, of the kind
    // of tundro_check_phy_link_tnx, is put in.
    phy->check_link = NULL;
    phy->get_firmware_version = tundro_get_phy_firmware_version_generic;
    phy->read_i2c_byte = tundro_read_i2c_byte_generic;
    phy->write_i2c_byte = tundro_write_i2c_byte_generic;
    phy->read_i2c_sff8472 = tundro_read_i2c_sff8472_generic;
    phy->read_i2c_eeprom = tundro_read_i2c_eeprom_generic;
    phy->write_i2c_eeprom = tundro_write_i2c_eeprom_generic;
    phy->i2c_bus_clear = tundro_i2c_bus_clear;
    // Usable as a default because it answers success at once for any device id but
    // TUNDRO_DEV_ID_T102_11.
    phy->check_overtemp = tundro_tn_check_overtemp;
    phy->read_i2c_byte_unlocked = tundro_read_i2c_byte_generic_unlocked;
    phy->write_i2c_byte_unlocked = tundro_write_i2c_byte_generic_unlocked;
    // Until a module has been identified, tundro_get_sfp_init_sequence_offsets refuses with
    // TUNDRO_ERR_SFP_NOT_SUPPORTED.
    hw->phy.sfp_type = TUNDRO_SFP_TYPE_UNKNOWN;
    return TUNDRO_SUCCESS;
}

// Matches the whole 32-bit id. Ids built by tundro_get_phy_id have their low four bits cleared,
// since those go to `phy.revision`. An id that is not listed gives tundro_phy_unknown, which
// ProbePhy then refines from the ability register.
u32 tundro_get_phy_type_from_id(u32 phy_id) {
    TUNDRO_ENTER();
    u32 type = tundro_phy_unknown;
    switch (phy_id) {
    case 0x00A19410u:
        type = tundro_phy_tn;
        break;
    case 0x01540200u:
    case 0x01540220u:
    case 0x01540221u:
    case 0x01540223u:
    case 0x03A1B420u:
        type = tundro_phy_copper_int;
        break;
    case 0x01410DD0u:
    case 0x01410EA0u:
        type = tundro_phy_m88;
        break;
    case 0x0043A400u:
        type = tundro_phy_0043a400;
        break;
    case 0x03429050u:
        type = tundro_phy_nl;
        break;
    default:
        if ((phy_id >= 0x01540240u && phy_id <= 0x01540242u) ||
            (phy_id >= 0x01540250u && phy_id <= 0x01540252u)) {
            type = tundro_phy_t110;
        }
        break;
    }
    TUNDRO_MSG("phy type found is %d\n", int(type));
    return type;
}

// A read takes two commands: an address cycle that latches the register number, then the read
// itself. The data comes back in the upper half of MSRWD, so 0xABCD0000 yields 0xABCD. `value` is
// written only on success, and the caller must hold the PHY semaphore, as
// tundro_read_phy_reg_generic does.
s32 tundro_read_phy_reg_mdi(tundro_hw* hw, u32 reg, u32 device, u16* value) {
    if (value == NULL || !MdiFieldsFit(hw, reg, device)) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    if (!RunMdiCommand(hw, MdiCommand(hw, reg, device, TUNDRO_MSCA_ADDR_CYCLE))) {
        TUNDRO_MSG("PHY address command did not complete.\n\n");
        TUNDRO_MSG("PHY address command did not complete, returning TUNDRO_ERR_PHY\n");
        return TUNDRO_ERR_PHY;
    }
    // The same register and device go into both commands; only the operation bits differ.
    if (!RunMdiCommand(hw, MdiCommand(hw, reg, device, TUNDRO_MSCA_READ))) {
        TUNDRO_MSG("PHY read command didn't complete\n\n");
        TUNDRO_MSG("PHY read command didn't complete, returning TUNDRO_ERR_PHY\n");
        return TUNDRO_ERR_PHY;
    }
    *value = u16(tundro_read_reg(hw, TUNDRO_MSRWD) >> 16);
    return TUNDRO_SUCCESS;
}

// The counterpart of tundro_read_phy_reg_mdi, with the same two command cycles and the same need
// for the semaphore to be held by the caller.
s32 tundro_write_phy_reg_mdi(tundro_hw* hw, u32 reg, u32 device, u16 value) {
    if (!MdiFieldsFit(hw, reg, device)) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The data has to be in MSRWD before the write command starts, because that command sends
    // whatever the register holds. The lower half carries write data, the upper half read data.
    tundro_write_reg(hw, TUNDRO_MSRWD, value);
    if (!RunMdiCommand(hw, MdiCommand(hw, reg, device, TUNDRO_MSCA_ADDR_CYCLE))) {
        TUNDRO_MSG("PHY address cmd didn't complete\n\n");
        return TUNDRO_ERR_PHY;
    }
    if (!RunMdiCommand(hw, MdiCommand(hw, reg, device, TUNDRO_MSCA_WRITE))) {
        TUNDRO_MSG("PHY write cmd didn't complete\n\n");
        return TUNDRO_ERR_PHY;
    }
    return TUNDRO_SUCCESS;
}

// The locked form of the register read. It goes through the read_reg_mdi slot, so a replacement
// put there is used under the same semaphore. A missing acquire slot counts as a refused
// semaphore.
s32 tundro_read_phy_reg_generic(tundro_hw* hw, u32 reg, u32 device, u16* value) {
    TUNDRO_ENTER();
    const u32 mask = hw->phy.phy_semaphore_mask;
    if (hw->mac.ops.acquire_swfw_sync == NULL || hw->mac.ops.acquire_swfw_sync(hw, mask) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    // The register access is an argument, so it has finished before tundro_give_back_swfw_sync is
    // entered, and the semaphore is held for the whole of it.
    return tundro_give_back_swfw_sync(hw, mask, hw->phy.ops.read_reg_mdi(hw, reg, device, value));
}

// Takes and gives back the semaphore exactly as the read does. A sequence of read, change and
// write is therefore not atomic: the semaphore is free between the two calls.
s32 tundro_write_phy_reg_generic(tundro_hw* hw, u32 reg, u32 device, u16 value) {
    TUNDRO_ENTER();
    const u32 mask = hw->phy.phy_semaphore_mask;
    if (hw->mac.ops.acquire_swfw_sync == NULL || hw->mac.ops.acquire_swfw_sync(hw, mask) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    return tundro_give_back_swfw_sync(hw, mask, hw->phy.ops.write_reg_mdi(hw, reg, device, value));
}

namespace {

// The identifier's high word at `phy_addr`: whether a PHY answers there, and in `access` how the read
// went (the semaphore refused is no answer from this address, and none from any other either).
bool ValidPhyAddr(tundro_hw* hw, u32 phy_addr, s32* access) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "tundro_validate_phy_addr");
    // Starts at 0 so that a failed read that leaves it untouched counts as no PHY.
    u16 id_high = 0;
    // The register operations take the PHY address from `hw->phy.addr`, so probing has to change
    // it. It stays at the probed address whatever the outcome.
    hw->phy.addr = phy_addr;
    *access = hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_ID_HIGH, TUNDRO_MDIO_MMD_PMA_PMD, &id_high);
    TUNDRO_MSG("PHY ID HIGH is 0x%04X\n", unsigned(id_high));
    // 0 and 0xFFFF are what an address without a PHY reads as, so neither is accepted as an
    // identifier.
    return id_high != 0 && id_high != 0xFFFF;
}

} // namespace

bool tundro_validate_phy_addr(tundro_hw* hw, u32 phy_addr) {
    s32 access = TUNDRO_SUCCESS;
    return ValidPhyAddr(hw, phy_addr, &access);
}

// Reads the identifier of the PHY at `hw->phy.addr` and splits it. With high word 0x0154 and low
// word 0x0241, `id` becomes 0x01540240 and `revision` 1, which tundro_get_phy_type_from_id maps to
// tundro_phy_t110. If the high word can't be read, `id` and `revision` keep their old values.
s32 tundro_get_phy_id(tundro_hw* hw) {
    TUNDRO_ENTER();
    u16 id_high = 0;
    u16 id_low = 0;
    s32 status = hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_ID_HIGH, TUNDRO_MDIO_MMD_PMA_PMD, &id_high);
    if (status == TUNDRO_SUCCESS) {
        // The high half is stored first, so a failed read of the low word leaves a half-filled
        // `id` together with the error status; callers have to look at the status before using it.
        hw->phy.id = u32(id_high) << 16;
        status = hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_ID_LOW, TUNDRO_MDIO_MMD_PMA_PMD, &id_low);
        hw->phy.id |= u32(id_low) & 0xFFF0u;
        hw->phy.revision = u32(id_low) & 0xFu;
    }
    TUNDRO_MSG("PHY_ID_HIGH 0x%04X, PHY_ID_LOW 0x%04X\n", unsigned(id_high), unsigned(id_low));
    return status;
}

namespace {

// Checks the address, reads the identifier and sets `hw->phy.type`. On true, `hw->phy.addr` is the
// address of the PHY found; on false the type is unchanged. `access` carries the status of the
// first read only, so that a scan can tell a silent address from a refused semaphore.
bool ProbePhy(tundro_hw* hw, u16 phy_addr, s32* access) {
    if (!ValidPhyAddr(hw, phy_addr, access)) {
        TUNDRO_MSG("Unable to validate PHY address 0x%04X\n", unsigned(phy_addr));
        return false;
    }
    if (tundro_get_phy_id(hw) != TUNDRO_SUCCESS) {
        return false;
    }
    hw->phy.type = tundro_get_phy_type_from_id(hw->phy.id);
    if (hw->phy.type == tundro_phy_unknown) {
        // An unlisted id still gets a usable type: copper when the PHY reports 10GBASE-T or
        // 1000BASE-T ability, plain generic otherwise. A failed read leaves no ability bits and so
        // gives generic.
        u16 ext_ability = 0;
        (void)hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_EXT_ABILITY, TUNDRO_MDIO_MMD_PMA_PMD, &ext_ability);
        hw->phy.type =
            (ext_ability & (TUNDRO_MDIO_PHY_10GBASET_ABILITY | TUNDRO_MDIO_PHY_1000BASET_ABILITY)) != 0
                ? tundro_phy_generic_copper
                : tundro_phy_generic;
    }
    return true;
}

} // namespace

bool tundro_probe_phy(tundro_hw* hw, u16 phy_addr) {
    s32 access = TUNDRO_SUCCESS;
    return ProbePhy(hw, phy_addr, &access);
}

// Finds the PHY once. A type that is already known is kept, so later calls cost no register
// access; to force a new search, `phy.type` has to be set back to tundro_phy_unknown first.
s32 tundro_identify_phy_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    // This comes before the early return because each generic register access needs the mask, even
    // when the type was set elsewhere. A mask that is already set is kept.
    if (hw->phy.phy_semaphore_mask == 0) {
        hw->phy.phy_semaphore_mask = hw->bus.lan_id != 0 ? TUNDRO_SWFW_PHY1 : TUNDRO_SWFW_PHY0;
    }
    if (hw->phy.type != tundro_phy_unknown) {
        return TUNDRO_SUCCESS;
    }
    s32 status = TUNDRO_ERR_PHY_ADDR_INVALID;
    if (hw->phy.nw_mng_if_sel != 0) {
        // A non-zero selection word names the one address to try, in bits 7:3: 0x28 gives address
        // 5. No other address is scanned if nothing answers there.
        const u16 addr = u16((hw->phy.nw_mng_if_sel & 0xF8u) >> 3);
        status = tundro_probe_phy(hw, addr) ? TUNDRO_SUCCESS : TUNDRO_ERR_PHY_ADDR_INVALID;
    } else {
        for (u16 addr = 0; addr < TUNDRO_MAX_PHY_ADDR; addr++) {
            s32 access = TUNDRO_SUCCESS;
            // The scan ends at the first address that answers, so the lowest one wins when several
            // do.
            if (ProbePhy(hw, addr, &access)) {
                status = TUNDRO_SUCCESS;
                break;
            }
            // Without the PHY's semaphore no address can be read: the rest of the scan would only wait
            // for it again at each of them (half a second apiece on a device that has gone away).
            if (access == TUNDRO_ERR_SWFW_SYNC) {
                break;
            }
        }
    }
    // On the t105 an unreadable PHY is not an error: the default id and address 0 stand in for it,
    // and the failure from the search above is replaced by success.
    if (hw->phy.type == tundro_phy_unknown && hw->mac.type == tundro_mac_t105) {
        TUNDRO_MSG("Unable to read PHY dev ID from HW, assuming default.\n");
        hw->phy.id = TUNDRO_PHY_ID_T105_DEFAULT;
        hw->phy.addr = 0;
        hw->phy.type = tundro_get_phy_type_from_id(hw->phy.id);
        status = TUNDRO_SUCCESS;
    }
    if (status != TUNDRO_SUCCESS) {
        // A failed search leaves `phy.addr` at the last address probed, so it is put back to 0.
        hw->phy.addr = 0;
    }
    return status;
}

// Tells whether the management side forbids touching the PHY. The t101 is never blocked and its
// MMNGC register is not read. Callers treat a block as a reason to skip the step quietly, not as
// an error.
bool tundro_check_reset_blocked(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->mac.type == tundro_mac_t101) {
        return false;
    }
    if ((tundro_read_reg(hw, TUNDRO_MMNGC) & TUNDRO_MMNGC_MNG_VETO) != 0) {
        TUNDRO_MSG("MNG_VETO bit detected.\n\n");
        return true;
    }
    return false;
}

// Resets the PHY and waits for it to finish, identifying it first if needed. Success doesn't prove
// that a reset took place: a PHY of type none, a hot PHY and a management veto all return
// TUNDRO_SUCCESS without one.
s32 tundro_reset_phy_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_SUCCESS;
    if (hw->phy.type == tundro_phy_unknown) {
        status = tundro_identify_phy_generic(hw);
    }
    if (status != TUNDRO_SUCCESS || hw->phy.type == tundro_phy_none) {
        return status;
    }
    // A hot PHY is left alone unless the caller asked to reset it anyway.
    if (!hw->phy.reset_if_overtemp && hw->phy.ops.check_overtemp != NULL &&
        hw->phy.ops.check_overtemp(hw) == TUNDRO_ERR_OVERTEMP) {
        return TUNDRO_SUCCESS;
    }
    if (tundro_check_reset_blocked(hw)) {
        return TUNDRO_SUCCESS;
    }
    (void)hw->phy.ops.write_reg(hw, TUNDRO_MDIO_PHY_XS_CONTROL, TUNDRO_MDIO_MMD_PHY_XS,
                                TUNDRO_MDIO_PHY_XS_RESET);

    // The t110 reports the end of its reset by setting bits in its own status register, while the
    // others clear the reset bit they were given, so the two tests have opposite senses.
    const bool t110 = hw->phy.type == tundro_phy_t110;
    bool done = false;
    u16 value = 0;
    for (u32 pass = 0; pass < TUNDRO_PHY_RESET_PASSES && !done; pass++) {
        HwaDelayMilliseconds(kPhyResetPassMs);
        if (t110) {
            status = hw->phy.ops.read_reg(hw, TUNDRO_T110_GLOBAL_STATUS, TUNDRO_MDIO_MMD_PMA_PMD, &value);
            done = (value & TUNDRO_T110_RESET_DONE_MASK) != 0;
        } else {
            status = hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_XS_CONTROL, TUNDRO_MDIO_MMD_PHY_XS, &value);
            done = (value & TUNDRO_MDIO_PHY_XS_RESET) == 0;
        }
        // `done` was worked out from `value` before the status is looked at; returning here keeps
        // a failed read from counting as a finished reset.
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        if (done) {
            // The short pause lets the PHY settle before the caller's next register access.
            HwaDelayMicroseconds(kPhyResetSettleUs);
        }
    }
    // A t110 that never reports the reset done has not finished it, whatever its status word's bit 15.
    if (!done) {
        TUNDRO_MSG("PHY reset polling failed to complete.\n\n");
        return TUNDRO_ERR_RESET_FAILED;
    }
    return TUNDRO_SUCCESS;
}

// Translates the PHY's speed ability bits into link speed flags. They are added to
// `phy.speeds_supported`, so flags already there survive, and a failed read changes nothing.
s32 tundro_get_copper_speeds_supported(tundro_hw* hw) {
    u16 ability = 0;
    const s32 status =
        hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_SPEED_ABILITY, TUNDRO_MDIO_MMD_PMA_PMD, &ability);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if ((ability & TUNDRO_MDIO_PHY_SPEED_10G) != 0) {
        hw->phy.speeds_supported |= TUNDRO_LINK_SPEED_10GB_FULL;
    }
    if ((ability & TUNDRO_MDIO_PHY_SPEED_1G) != 0) {
        hw->phy.speeds_supported |= TUNDRO_LINK_SPEED_1GB_FULL;
    }
    if ((ability & TUNDRO_MDIO_PHY_SPEED_100M) != 0) {
        hw->phy.speeds_supported |= TUNDRO_LINK_SPEED_100_FULL;
    }
    // The MAC has a say as well: 2.5G and 5G are added for the t105 without asking the ability
    // register, and 100M is taken away on the two t106 types even if the PHY offers it.
    if (hw->mac.type == tundro_mac_t105) {
        hw->phy.speeds_supported |= TUNDRO_LINK_SPEED_2_5GB_FULL | TUNDRO_LINK_SPEED_5GB_FULL;
    } else if (hw->mac.type == tundro_mac_t106_x || hw->mac.type == tundro_mac_t106_a) {
        hw->phy.speeds_supported &= ~TUNDRO_LINK_SPEED_100_FULL;
    }
    return TUNDRO_SUCCESS;
}

// Answers from `phy.speeds_supported` and reads the PHY only while that is 0, so the ability
// register is normally read once. If that read fails, `speed` is 0 and the next call tries again.
// `autoneg` is true in either case.
s32 tundro_get_copper_link_capabilities_generic(tundro_hw* hw, u32* speed, bool* autoneg) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_SUCCESS;
    *autoneg = true;
    if (hw->phy.speeds_supported == 0) {
        status = tundro_get_copper_speeds_supported(hw);
    }
    *speed = hw->phy.speeds_supported;
    return status;
}

namespace {

// Read, change and write back one PHY register; failures are not looked at.
void UpdatePhyReg(tundro_hw* hw, u32 reg, u32 device, u16 clear, u16 set) {
    u16 value = 0;
    (void)hw->phy.ops.read_reg(hw, reg, device, &value);
    value = u16((value & ~clear) | set);
    (void)hw->phy.ops.write_reg(hw, reg, device, value);
}

// New advertisement bits reach the partner only through a fresh negotiation. Under a management
// veto the restart is skipped, so the registers written before it hold the new values while the
// running link stays as it is.
void RestartAutoneg(tundro_hw* hw) {
    if (!tundro_check_reset_blocked(hw)) {
        UpdatePhyReg(hw, TUNDRO_MDIO_AUTO_NEG_CONTROL, TUNDRO_MDIO_MMD_AUTO_NEG, 0,
                     TUNDRO_MDIO_AUTO_NEG_RESTART);
    }
}

} // namespace

// Programs which speeds the PHY advertises and restarts negotiation. Each speed's bit is either
// set or cleared, so a speed advertised earlier does not linger. It does not wait for the link,
// and its return value says nothing about the register accesses.
s32 tundro_setup_phy_link_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 speeds = 0;
    bool autoneg = false;
    (void)tundro_get_copper_link_capabilities_generic(hw, &speeds, &autoneg);
    // Only speeds the PHY supports are advertised: a request for 10G and 1G on a PHY with 1G and
    // 100M leaves 1G, and the 10G bit is cleared.
    const u32 adv = hw->phy.autoneg_advertised & speeds;
    UpdatePhyReg(hw, TUNDRO_MII_10GBASE_T_AUTONEG_CTRL, TUNDRO_MDIO_MMD_AUTO_NEG,
                 TUNDRO_MII_10GBASE_T_ADVERTISE,
                 (adv & TUNDRO_LINK_SPEED_10GB_FULL) != 0 ? TUNDRO_MII_10GBASE_T_ADVERTISE : 0);
    // One register holds the 1G, 2.5G and 5G bits, so it is read once, changed in steps and
    // written once. On a MAC other than the t105 the 2.5G and 5G bits go back as they were read.
    u16 provision = 0;
    (void)hw->phy.ops.read_reg(hw, TUNDRO_MII_AUTONEG_VENDOR_PROVISION, TUNDRO_MDIO_MMD_AUTO_NEG, &provision);
    if (hw->mac.type == tundro_mac_t105) {
        provision = SetBit(provision, TUNDRO_MII_5GBASE_T_ADVERTISE, (adv & TUNDRO_LINK_SPEED_5GB_FULL) != 0);
        provision =
            SetBit(provision, TUNDRO_MII_2_5GBASE_T_ADVERTISE, (adv & TUNDRO_LINK_SPEED_2_5GB_FULL) != 0);
    }
    provision = SetBit(provision, TUNDRO_MII_1GBASE_T_ADVERTISE, (adv & TUNDRO_LINK_SPEED_1GB_FULL) != 0);
    (void)hw->phy.ops.write_reg(hw, TUNDRO_MII_AUTONEG_VENDOR_PROVISION, TUNDRO_MDIO_MMD_AUTO_NEG, provision);
    // The cleared field is wider than the one bit that may be set: everything in
    // TUNDRO_MDIO_AUTO_NEG_ADV_7_8 goes, and only the 100M bit can come back.
    UpdatePhyReg(hw, TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, TUNDRO_MDIO_AUTO_NEG_ADV_7_8,
                 (adv & TUNDRO_LINK_SPEED_100_FULL) != 0 ? TUNDRO_MDIO_AUTO_NEG_100M_ADV : 0);
    RestartAutoneg(hw);
    return TUNDRO_SUCCESS;
}

// Differs from the generic set-up in two ways: the register of an unsupported speed is not touched
// at all, and 1G is advertised through the XNP register rather than the vendor provision register.
s32 tundro_setup_phy_link_tnx(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 speeds = 0;
    bool autoneg = false;
    (void)tundro_get_copper_link_capabilities_generic(hw, &speeds, &autoneg);
    // Not masked with `speeds` here, because each block below is entered only for a supported
    // speed.
    const u32 adv = hw->phy.autoneg_advertised;
    if ((speeds & TUNDRO_LINK_SPEED_10GB_FULL) != 0) {
        UpdatePhyReg(hw, TUNDRO_MII_10GBASE_T_AUTONEG_CTRL, TUNDRO_MDIO_MMD_AUTO_NEG,
                     TUNDRO_MII_10GBASE_T_ADVERTISE,
                     (adv & TUNDRO_LINK_SPEED_10GB_FULL) != 0 ? TUNDRO_MII_10GBASE_T_ADVERTISE : 0);
    }
    if ((speeds & TUNDRO_LINK_SPEED_1GB_FULL) != 0) {
        UpdatePhyReg(hw, TUNDRO_MII_AUTONEG_XNP_TX, TUNDRO_MDIO_MMD_AUTO_NEG,
                     TUNDRO_MII_1GBASE_T_ADVERTISE_XNP,
                     (adv & TUNDRO_LINK_SPEED_1GB_FULL) != 0 ? TUNDRO_MII_1GBASE_T_ADVERTISE_XNP : 0);
    }
    if ((speeds & TUNDRO_LINK_SPEED_100_FULL) != 0) {
        UpdatePhyReg(hw, TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG,
                     TUNDRO_MDIO_AUTO_NEG_100M_ADV,
                     (adv & TUNDRO_LINK_SPEED_100_FULL) != 0 ? TUNDRO_MDIO_AUTO_NEG_100M_ADV : 0);
    }
    RestartAutoneg(hw);
    return TUNDRO_SUCCESS;
}

// Records the wanted speeds for the set-up routines, which read them from
// `phy.autoneg_advertised`, and then starts the set-up. The result of the set-up is dropped, and
// the link is not waited for.
s32 tundro_setup_phy_link_speed_generic(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    (void)autoneg_wait;
    constexpr u32 kSpeeds = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_5GB_FULL |
                            TUNDRO_LINK_SPEED_2_5GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL |
                            TUNDRO_LINK_SPEED_100_FULL | TUNDRO_LINK_SPEED_10_FULL;
    // The new value replaces the old set, and flags outside the listed speeds are dropped. A
    // `speed` of 0 thus leaves nothing to advertise.
    hw->phy.autoneg_advertised = speed & kSpeeds;
    (void)tundro_setup_phy_link(hw);
    return TUNDRO_SUCCESS;
}

// Polls the vendor status register up to 10 times, 10 us apart, so it samples the link for roughly
// 100 us and does not wait for a negotiation. `speed` is preset to 10G, so it means something only
// when `link_up` is true.
s32 tundro_check_phy_link_tnx(tundro_hw* hw, u32* speed, bool* link_up) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_SUCCESS;
    *link_up = false;
    *speed = TUNDRO_LINK_SPEED_10GB_FULL;
    for (u32 i = 0; i < kTnLinkPasses; i++) {
        HwaDelayMicroseconds(kTnLinkPollUs);
        u16 value = 0;
        status = hw->phy.ops.read_reg(hw, TUNDRO_TN_LINK_STATUS, TUNDRO_MDIO_MMD_VENDOR, &value);
        if ((value & TUNDRO_TN_LINK_UP) != 0) {
            *link_up = true;
            // The 1G bit is looked at only once the link is up; without it the preset 10G stands.
            if ((value & TUNDRO_TN_LINK_1G) != 0) {
                *speed = TUNDRO_LINK_SPEED_1GB_FULL;
            }
            break;
        }
    }
    // The status of the last read: a failure in an earlier pass is forgotten if a later one works.
    return status;
}

s32 tundro_get_phy_firmware_version_tnx(tundro_hw* hw, u16* version) {
    TUNDRO_ENTER();
    (void)hw->phy.ops.read_reg(hw, TUNDRO_TN_FW_REV, TUNDRO_MDIO_MMD_VENDOR, version);
    return TUNDRO_SUCCESS;
}

s32 tundro_get_phy_firmware_version_generic(tundro_hw* hw, u16* version) {
    TUNDRO_ENTER();
    (void)hw->phy.ops.read_reg(hw, TUNDRO_PHY_FW_REV, TUNDRO_MDIO_MMD_VENDOR, version);
    return TUNDRO_SUCCESS;
}

// Only TUNDRO_DEV_ID_T102_11 is asked for its alarm bit. tundro_reset_phy_generic calls this
// through the check_overtemp slot and skips the reset on TUNDRO_ERR_OVERTEMP.
s32 tundro_tn_check_overtemp(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->device_id != TUNDRO_DEV_ID_T102_11) {
        return TUNDRO_SUCCESS;
    }
    u16 status = 0;
    (void)hw->phy.ops.read_reg(hw, TUNDRO_TN_LASI_STATUS, TUNDRO_MDIO_MMD_PMA_PMD, &status);
    if ((status & TUNDRO_TN_LASI_OVERTEMP) == 0) {
        return TUNDRO_SUCCESS;
    }
    TUNDRO_MSG("Device over temperature\n");
    return TUNDRO_ERR_OVERTEMP;
}

// Switches the PHY's low power bit and leaves the rest of the register as read. Powering down is
// refused in two cases, both answered with success: management firmware is present, or it has
// vetoed PHY changes. Powering up is never held back.
s32 tundro_set_copper_phy_power(tundro_hw* hw, bool on) {
    if (!on && tundro_mng_present(hw)) {
        return TUNDRO_SUCCESS;
    }
    u16 value = 0;
    s32 status = hw->phy.ops.read_reg(hw, TUNDRO_MDIO_GLOBAL_CONTROL, TUNDRO_MDIO_MMD_VENDOR, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (on) {
        value = u16(value & ~TUNDRO_MDIO_PHY_SET_LOW_POWER);
    } else {
        if (tundro_check_reset_blocked(hw)) {
            return TUNDRO_SUCCESS;
        }
        value = u16(value | TUNDRO_MDIO_PHY_SET_LOW_POWER);
    }
    return hw->phy.ops.write_reg(hw, TUNDRO_MDIO_GLOBAL_CONTROL, TUNDRO_MDIO_MMD_VENDOR, value);
}

// Finds the start of the init script for the fitted module. A pointer word in the EEPROM leads to
// a list of pairs, module kind then script offset, ended by 0xFFFF. On success `data_offset` is
// the script's start and `list_offset` the word it was read from; after an error neither should be
// used.
s32 tundro_get_sfp_init_sequence_offsets(tundro_hw* hw, u16* list_offset, u16* data_offset) {
    TUNDRO_ENTER();
    u32 kind = hw->phy.sfp_type;
    if (kind == TUNDRO_SFP_TYPE_UNKNOWN) {
        return TUNDRO_ERR_SFP_NOT_SUPPORTED;
    }
    if (kind == TUNDRO_SFP_TYPE_NOT_PRESENT) {
        return TUNDRO_ERR_SFP_NOT_PRESENT;
    }
    // This one device id has no passive cable support, so it is refused before the EEPROM is read.
    if (hw->device_id == TUNDRO_DEV_ID_T101_7 && kind == tundro_sfp_passive_cable) {
        return TUNDRO_ERR_SFP_NOT_SUPPORTED;
    }
    // Active cables, 1G modules and ER modules use the optics sequence of their port; the port 0
    // variants are the odd kinds of that range.
    if (kind >= tundro_sfp_active_cable_port0 && kind <= tundro_sfp_10g_er_port1) {
        kind = (kind - tundro_sfp_active_cable_port0) % 2 == 0 ? u32(tundro_sfp_optical_port0)
                                                               : u32(tundro_sfp_optical_port1);
    }
    u16 pointer = 0;
    if (hw->eeprom.ops.read(hw, TUNDRO_NVM_PHY_INIT_OFFSET_NL, &pointer) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", int(TUNDRO_NVM_PHY_INIT_OFFSET_NL));
        return TUNDRO_ERR_SFP_NO_INIT_SEQ_PRESENT;
    }
    // 0 and 0xFFFF both stand for no list.
    if (pointer == 0 || pointer == 0xFFFF) {
        return TUNDRO_ERR_SFP_NO_INIT_SEQ_PRESENT;
    }
    *list_offset = u16(pointer + 1);
    // With a pointer of 0x0100 the first kind is at 0x0101, its script offset at 0x0102 and the
    // next kind at 0x0103, hence the step of 2 below.
    u16 id = 0;
    if (hw->eeprom.ops.read(hw, *list_offset, &id) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", int(*list_offset));
        return TUNDRO_ERR_PHY;
    }
    while (id != 0xFFFF) {
        if (id == kind) {
            (*list_offset)++;
            if (hw->eeprom.ops.read(hw, *list_offset, data_offset) != TUNDRO_SUCCESS) {
                TUNDRO_MSG("eeprom read at offset %d failed\n", int(*list_offset));
                return TUNDRO_ERR_PHY;
            }
            // A kind can be listed without a script; that is reported as an unsupported module,
            // and the search does not go on to a later entry of the same kind.
            if (*data_offset == 0 || *data_offset == 0xFFFF) {
                TUNDRO_MSG("SFP+ module not supported\n");
                return TUNDRO_ERR_SFP_NOT_SUPPORTED;
            }
            return TUNDRO_SUCCESS;
        }
        // The list is board data: one without its end marker ends at the top of the word space
        // instead of wrapping round to the start.
        if (u32(*list_offset) + 2 > 0xFFFFu) {
            TUNDRO_MSG("eeprom read at offset %d failed\n", int(u32(*list_offset) + 2));
            return TUNDRO_ERR_PHY;
        }
        *list_offset = u16(*list_offset + 2);
        if (hw->eeprom.ops.read(hw, *list_offset, &id) != TUNDRO_SUCCESS) {
            TUNDRO_MSG("eeprom read at offset %d failed\n", int(*list_offset));
            return TUNDRO_ERR_PHY;
        }
    }
    TUNDRO_MSG("No matching SFP+ module found\n");
    return TUNDRO_ERR_SFP_NOT_SUPPORTED;
}

namespace {

// One word of the `nl` script; a script that runs past the top of the 16-bit word space fails
// there instead of wrapping round to word 0.
bool ReadScriptWord(tundro_hw* hw, u32* offset, u16* word, const char* caller) {
    // `offset` is wider than a word address on purpose: word 0xFFFF can still be read, the offset
    // then becomes 0x10000, and the next call fails here. It moves on only after a successful
    // read.
    if (*offset > 0xFFFFu || hw->eeprom.ops.read(hw, u16(*offset), word) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: eeprom read at offset %d failed\n", caller,
                            int(*offset));
        return false;
    }
    (*offset)++;
    return true;
}

} // namespace

// Interprets the script word by word until its end marker, the one way to succeed. Register writes
// already made are not undone when a later word is bad or can't be read, so an error can leave the
// PHY partly configured.
s32 tundro_run_nl_init_script(tundro_hw* hw, u16 start) {
    TUNDRO_ENTER();
    u32 offset = start;
    u32 delayedMs = 0;
    u16 word = 0;
    // The header word is read and not used.
    if (!ReadScriptWord(hw, &offset, &word, __func__)) {
        return TUNDRO_ERR_PHY;
    }
    for (;;) {
        if (!ReadScriptWord(hw, &offset, &word, __func__)) {
            return TUNDRO_ERR_PHY;
        }
        const u16 type = u16(word >> kNlTypeShift);
        const u16 value = u16(word & kNlValueMask);
        if (type == kNlTypeDelay) {
            TUNDRO_MSG("DELAY: %d MS\n", int(value));
            // Tested before sleeping: after 900 ms of delays another 100 is accepted, while 101
            // ends the script without waiting. The sum runs over the whole script, not over one
            // block.
            if (delayedMs + value > kNlScriptDelayBudgetMs) {
                TUNDRO_MSG("Script delays exceed %d MS\n", int(kNlScriptDelayBudgetMs));
                return TUNDRO_ERR_PHY;
            }
            delayedMs += value;
            HwaDelayMilliseconds(value);
        } else if (type == kNlTypeData) {
            TUNDRO_MSG("DATA:\n");
            u16 reg = 0;
            if (!ReadScriptWord(hw, &offset, &reg, __func__)) {
                return TUNDRO_ERR_PHY;
            }
            // The first word after the header of the block is the start register, and each data
            // word goes to the next one up. 0x1003 followed by 0xC000 and three data words writes
            // registers 0xC000, 0xC001 and 0xC002. A count of 0 still uses up the register word.
            for (u16 i = 0; i < value; i++) {
                u16 data = 0;
                if (!ReadScriptWord(hw, &offset, &data, __func__)) {
                    return TUNDRO_ERR_PHY;
                }
                (void)hw->phy.ops.write_reg(hw, reg, TUNDRO_MDIO_MMD_PMA_PMD, data);
                TUNDRO_MSG("Wrote %4.4x to %4.4x\n", unsigned(data), unsigned(reg));
                reg++;
            }
        } else if (type == kNlTypeControl) {
            TUNDRO_MSG("CONTROL:\n");
            if (value == kNlControlEol) {
                TUNDRO_MSG("EOL\n");
                return TUNDRO_SUCCESS;
            }
            if (value != kNlControlSol) {
                TUNDRO_MSG("Bad control value\n");
                return TUNDRO_ERR_PHY;
            }
            // A start marker changes no state; the loop just goes on to the next word.
            TUNDRO_MSG("SOL\n");
        } else {
            TUNDRO_MSG("Bad control type\n");
            return TUNDRO_ERR_PHY;
        }
    }
}

// Resets the PHY and then replays the init script for the fitted module. `phy.sfp_type` has to be
// set beforehand, as the script is chosen by it. Under a management veto both steps are skipped
// and success is returned.
s32 tundro_reset_phy_nl(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (tundro_check_reset_blocked(hw)) {
        return TUNDRO_SUCCESS;
    }
    // The control word is read first so that its other bits are written back along with the reset
    // bit; tundro_reset_phy_generic writes the reset bit alone.
    u16 control = 0;
    (void)hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_XS_CONTROL, TUNDRO_MDIO_MMD_PHY_XS, &control);
    (void)hw->phy.ops.write_reg(hw, TUNDRO_MDIO_PHY_XS_CONTROL, TUNDRO_MDIO_MMD_PHY_XS,
                                u16(control | TUNDRO_MDIO_PHY_XS_RESET));
    bool done = false;
    // Looks before it sleeps, so a reset that is already finished costs no delay; otherwise it
    // looks again every 10 ms, up to TUNDRO_NL_RESET_POLLS times.
    for (u32 i = 0; i < TUNDRO_NL_RESET_POLLS; i++) {
        (void)hw->phy.ops.read_reg(hw, TUNDRO_MDIO_PHY_XS_CONTROL, TUNDRO_MDIO_MMD_PHY_XS, &control);
        if ((control & TUNDRO_MDIO_PHY_XS_RESET) == 0) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kNlResetPollMs);
    }
    if (!done) {
        TUNDRO_MSG("PHY reset did not complete.\n");
        return TUNDRO_ERR_PHY;
    }
    u16 list_offset = 0;
    u16 data_offset = 0;
    // Done after the reset because the script's register writes have to land in a PHY that has
    // finished resetting. A missing or unsupported module therefore returns its error with the PHY
    // already reset.
    const s32 status = tundro_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return tundro_run_nl_init_script(hw, data_offset);
}
