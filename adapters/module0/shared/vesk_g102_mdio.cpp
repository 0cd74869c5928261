// The g102's PHY access: MDIO frames clocked out and in on software-definable pins of CTRL (bit 20 data,
// bit 21 clock, bits 24 and 25 their directions), the PHY reset pin of CTRL_EXT, and the forced-speed
// path of the g102 and g103 with its transmitter restart for forced 10 Mb/s.
//
// Every change of the pins is one CTRL write, a flush and a 10 us wait. No semaphore is taken: the
// g102 has one port and no firmware on the lines.
#include "hwaprim.h"
#include "vesk_g102.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

constexpr u32 kPinSettleUs = 10;
constexpr u32 kPreamble = 0xFFFFFFFF;
constexpr u16 kPreambleBits = 32;
constexpr u32 kReadCommand = 0x1800; // start 01b, operation 10b
constexpr u16 kReadCommandBits = 14;
constexpr u32 kWriteCommand = 0x5000; // start 01b, operation 01b
constexpr u32 kWriteTurnaround = 0x2; // 10b
constexpr u16 kWriteFrameBits = 32;
constexpr u32 kMaxRegister = 32;
constexpr u32 kAddrShiftRead = 5;
constexpr u32 kAddrShiftWrite = 7;
constexpr u32 kRegShiftWrite = 2;

constexpr u32 kPhyResetHoldMs = 10;
constexpr u32 kPhyResetReleaseUs = 150;

// The transmitter control of the M88 PHY: page 0x19 through the debug address register.
constexpr u16 kTransmitterPage = 0x0019;
constexpr u16 kStatusPolls = 20;
constexpr u32 kStatusPollMs = 100;
constexpr u32 kTransmitterSettleMs = 1000;
constexpr u32 kTransmitterStepMs = 50;
constexpr u32 kLinkPolls = 20;
constexpr u32 kLinkPollUs = 100000;

void Settle(vesk_hw* hw) {
    vesk_write_flush(hw);
    HwaDelayMicroseconds(kPinSettleUs);
}

void WritePins(vesk_hw* hw, u32 ctrl) {
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    Settle(hw);
}

// Register numbers and PHY addresses are 5-bit fields of the frame: a wider one would spill into the
// next field (another PHY, or another operation), so it is refused before a pin moves.
bool OutOfRange(vesk_hw* hw, u32 offset, const char* name) {
    u32 bad = offset;
    if (offset < kMaxRegister) {
        if (hw->phy.addr < kMaxRegister) {
            return false;
        }
        bad = hw->phy.addr;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: PHY Address %d is out of range\n", name,
                        static_cast<int>(bad));
    return true;
}

} // namespace

void vesk_mdio_clock_high_g102(vesk_hw* hw, u32* ctrl) {
    WritePins(hw, *ctrl | VESK_CTRL_MDIO_CLOCK);
}

void vesk_mdio_clock_low_g102(vesk_hw* hw, u32* ctrl) {
    WritePins(hw, *ctrl & ~VESK_CTRL_MDIO_CLOCK);
}

void vesk_mdio_send_bits_g102(vesk_hw* hw, u32 value, u16 count) {
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl |= VESK_CTRL_MDIO_DATA_DIR | VESK_CTRL_MDIO_CLOCK_DIR;
    for (u16 bit = count; bit-- > 0;) {
        if ((value >> bit) & 1u) {
            ctrl |= VESK_CTRL_MDIO_DATA;
        } else {
            ctrl &= ~VESK_CTRL_MDIO_DATA;
        }
        WritePins(hw, ctrl);
        vesk_mdio_clock_high_g102(hw, &ctrl);
        vesk_mdio_clock_low_g102(hw, &ctrl);
    }
}

u16 vesk_mdio_receive_bits_g102(vesk_hw* hw) {
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl &= ~(VESK_CTRL_MDIO_DATA_DIR | VESK_CTRL_MDIO_DATA);
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    vesk_write_flush(hw);

    // Turnaround.
    vesk_mdio_clock_high_g102(hw, &ctrl);
    vesk_mdio_clock_low_g102(hw, &ctrl);

    u16 data = 0;
    for (u32 i = 0; i < 16; i++) {
        data = static_cast<u16>(data << 1);
        vesk_mdio_clock_high_g102(hw, &ctrl);
        if ((vesk_read_reg(hw, VESK_CTRL) & VESK_CTRL_MDIO_DATA) != 0) {
            data |= 1;
        }
        vesk_mdio_clock_low_g102(hw, &ctrl);
    }

    vesk_mdio_clock_high_g102(hw, &ctrl);
    vesk_mdio_clock_low_g102(hw, &ctrl);
    return data;
}

s32 vesk_read_phy_reg_g102(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    if (OutOfRange(hw, offset, __func__)) {
        return VESK_E_PARAM;
    }
    vesk_mdio_send_bits_g102(hw, kPreamble, kPreambleBits);
    const u32 command = offset | (hw->phy.addr << kAddrShiftRead) | kReadCommand;
    vesk_mdio_send_bits_g102(hw, command, kReadCommandBits);
    *data = vesk_mdio_receive_bits_g102(hw);
    return VESK_OK;
}

s32 vesk_write_phy_reg_g102(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    if (OutOfRange(hw, offset, __func__)) {
        return VESK_E_PARAM;
    }
    vesk_mdio_send_bits_g102(hw, kPreamble, kPreambleBits);
    const u32 command =
        (offset << kRegShiftWrite) | kWriteTurnaround | (hw->phy.addr << kAddrShiftWrite) | kWriteCommand;
    vesk_mdio_send_bits_g102(hw, (command << 16) | data, kWriteFrameBits);
    return VESK_OK;
}

s32 vesk_phy_hw_reset_g102(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrlExt = vesk_read_reg(hw, VESK_CTRL_EXT);
    ctrlExt |= VESK_CTRL_EXT_PHY_RESET_DIR;
    ctrlExt &= ~VESK_CTRL_EXT_PHY_RESET_PIN;
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrlExt);
    vesk_write_flush(hw);
    HwaDelayMilliseconds(kPhyResetHoldMs);

    ctrlExt |= VESK_CTRL_EXT_PHY_RESET_PIN;
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrlExt);
    vesk_write_flush(hw);
    HwaDelayMicroseconds(kPhyResetReleaseUs);

    return hw->phy.ops.get_cfg_done != nullptr ? hw->phy.ops.get_cfg_done(hw) : VESK_OK;
}

s32 vesk_phy_force_speed_duplex_g102(vesk_hw* hw) {
    VESK_ENTER();
    const s32 status = vesk_phy_force_speed_duplex_m88(hw);
    if (status == VESK_OK && !hw->mac.autoneg &&
        (hw->mac.forced_link_mode & (VESK_FORCED_10_HALF | VESK_FORCED_10_FULL)) != 0) {
        return vesk_restart_phy_transmitter_g102(hw);
    }
    return status;
}

// Forced 10 Mb/s: the PHY's transmitter is switched off until the link partner has dropped the link,
// then brought back in steps.
s32 vesk_restart_phy_transmitter_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_ops& ops = hw->phy.ops;
    if (ops.write_reg == nullptr) {
        return VESK_OK;
    }
    if (ops.read_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    s32 status = ops.write_reg(hw, VESK_M88_DEBUG_ADDR, kTransmitterPage);
    if (status != VESK_OK) {
        return status;
    }
    status = ops.write_reg(hw, VESK_M88_DEBUG_DATA, 0xFFFF);
    if (status != VESK_OK) {
        return status;
    }
    status = ops.write_reg(hw, VESK_M88_DEBUG_ADDR, 0x0000);
    if (status != VESK_OK) {
        return status;
    }

    for (u16 i = 0; i < kStatusPolls; i++) {
        u16 value = 0;
        status = ops.read_reg(hw, VESK_PHY_STATUS, &value);
        if (status != VESK_OK) {
            return status;
        }
        status = ops.read_reg(hw, VESK_PHY_STATUS, &value);
        if (status != VESK_OK) {
            return status;
        }
        if ((value & ~VESK_PHY_STATUS_LINK) == 0) {
            break;
        }
        HwaDelayMilliseconds(kStatusPollMs);
    }
    HwaDelayMilliseconds(kTransmitterSettleMs);

    status = ops.write_reg(hw, VESK_M88_DEBUG_ADDR, kTransmitterPage);
    if (status != VESK_OK) {
        return status;
    }
    HwaDelayMilliseconds(kTransmitterStepMs);
    static const u16 kSteps[] = {0xFFF0, 0xFF00};
    for (u16 step : kSteps) {
        status = ops.write_reg(hw, VESK_M88_DEBUG_DATA, step);
        if (status != VESK_OK) {
            return status;
        }
        HwaDelayMilliseconds(kTransmitterStepMs);
    }
    status = ops.write_reg(hw, VESK_M88_DEBUG_DATA, 0x0000);
    if (status != VESK_OK) {
        return status;
    }
    status = ops.write_reg(hw, VESK_M88_DEBUG_ADDR, 0x0000);
    if (status != VESK_OK) {
        return status;
    }

    bool link = false;
    return vesk_phy_has_link_generic(hw, kLinkPolls, kLinkPollUs, &link);
}
