// Link power management of the platform-hub LAN (MAC types 23 to 27): K1 per PHY and per speed, the latency
// tolerance report (LTR) with the OBFF high-water mark, the OBFF timer, Energy-Efficient Ethernet through the
// PHY's EMI registers, and the EMI tuning values. The link check runs them after every link change.
//
// The LTR tells the platform how long the LAN can wait for memory: the time the receive share of the packet
// buffer (less two frames) takes to fill at the link speed. The platform publishes the longest latency it
// wants to see (configuration words 0xA8/0xAA); a longer one is replaced by it, and the OBFF high-water mark
// is then what the buffer holds after that time.
#include "hwaprim.h"
#include "vesk_hub.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

constexpr u32 kK1OffSettleUs = 10;
constexpr u32 kLtrScaleBits = 5; // each scale step multiplies by 2^5
constexpr u32 kLtrMaxScale = 5;
constexpr u64 kLtrMaxValue = 1023;
constexpr s64 kNsPerSecond = 1000000000;
constexpr s64 kBitsPerByte = 8;
constexpr s64 kHwmMax = 31;
constexpr u32 kObffTimerMax = 0xFFFFF;
constexpr u32 kObffTimerUnitsPerUs = 256;
constexpr u32 kObffTimerFieldMax = 0xFFFFFFFFu >> VESK_OBFF_CTRL_TIMER_SHIFT;
constexpr u32 kEmiTuningLanes = 4;

s32 PhyRead(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 PhyWrite(vesk_hw* hw, u32 offset, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 PhyReadLocked(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg_locked != nullptr ? hw->phy.ops.read_reg_locked(hw, offset, data)
                                                  : VESK_E_CONFIG;
}

s32 PhyWriteLocked(vesk_hw* hw, u32 offset, u16 data) {
    return hw->phy.ops.write_reg_locked != nullptr ? hw->phy.ops.write_reg_locked(hw, offset, data)
                                                   : VESK_E_CONFIG;
}

s32 TakePhy(vesk_hw* hw) {
    return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : VESK_E_CONFIG;
}

void GivePhy(vesk_hw* hw) {
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}

u16 PciWord(vesk_hw* hw, u32 offset) {
    u16 value = 0;
    vesk_read_pci_cfg(hw, offset, &value);
    return value;
}

// The latency part (scale and value) of an encoding as the platform publishes it.
u16 LatencyBits(u16 encoded) {
    return static_cast<u16>(encoded & ((VESK_LTR_SCALE_MASK << VESK_LTR_SCALE_SHIFT) | VESK_LTR_VALUE_MASK));
}

// EMI addresses of the EEE registers by PHY.
struct EeeAddresses {
    u16 advertise;
    u16 partner;
    u16 pcsStatus;
};

EeeAddresses EeeOf(vesk_hw* hw) {
    if (hw->phy.type == vesk_phy_g139) {
        return {VESK_HUB_EMI_EEE_ADVERTISE_G139, VESK_HUB_EMI_EEE_PARTNER_G139,
                VESK_HUB_EMI_EEE_PCS_STATUS_G139};
    }
    return {VESK_HUB_EMI_EEE_ADVERTISE_G132, VESK_HUB_EMI_EEE_PARTNER_G132, VESK_HUB_EMI_EEE_PCS_STATUS_G132};
}

// The EEE decisions with the PHY held: which speeds get low-power idle in `lpi`.
s32 EeeLocked(vesk_hw* hw, u16* lpi) {
    vesk_chip_data_g116& hub = hw->chip_data.g116;
    const EeeAddresses emi = EeeOf(hw);
    u16 advertised = 0;
    s32 status = vesk_read_emi_reg_locked(hw, emi.partner, &hub.eee_partner_ability);
    if (status == VESK_OK) {
        status = vesk_read_emi_reg_locked(hw, emi.advertise, &advertised);
    }
    if (status != VESK_OK) {
        return status;
    }
    const u16 both = static_cast<u16>(advertised & hub.eee_partner_ability);
    if ((both & VESK_HUB_EEE_1000) != 0) {
        *lpi = static_cast<u16>(*lpi | VESK_HUB_LPI_CTRL_1000);
    }
    if ((both & VESK_HUB_EEE_100) != 0) {
        // At 100 Mb/s only with a partner that has 100BASE-TX full duplex.
        u16 partner = 0;
        status = PhyReadLocked(hw, VESK_PHY_LP_ABILITY, &partner);
        if (status != VESK_OK) {
            return status;
        }
        if ((partner & VESK_PHY_ADV_100_FULL) != 0) {
            *lpi = static_cast<u16>(*lpi | VESK_HUB_LPI_CTRL_100);
        } else {
            hub.eee_partner_ability = static_cast<u16>(hub.eee_partner_ability & ~VESK_HUB_EEE_100);
        }
    }
    if (hw->phy.type == vesk_phy_g139) {
        u16 pll = 0;
        status = vesk_read_emi_reg_locked(hw, VESK_HUB_EMI_PLL_G139, &pll);
        if (status == VESK_OK) {
            status = vesk_write_emi_reg_locked(hw, VESK_HUB_EMI_PLL_G139,
                                               static_cast<u16>(pll & ~VESK_HUB_EMI_PLL_G139_SHUTDOWN));
        }
    }
    return status;
}

} // namespace

// ---- K1
// ----------------------------------------------------------------------------------------------------------

s32 vesk_k1_workaround_qtu(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g120) {
        return VESK_OK;
    }
    u16 status26 = 0;
    s32 status = PhyRead(hw, VESK_G137_STATUS, &status26);
    if (status != VESK_OK) {
        return status;
    }
    const u16 up = VESK_G137_STATUS_LINK | VESK_G137_STATUS_AUTONEG_DONE;
    if ((status26 & up) != up) {
        return VESK_OK;
    }
    if ((status26 & VESK_G137_STATUS_SPEED_MASK) != 0) {
        u16 pm = 0;
        status = PhyRead(hw, VESK_HUB_PM_CTRL, &pm);
        if (status != VESK_OK) {
            return status;
        }
        return PhyWrite(hw, VESK_HUB_PM_CTRL, static_cast<u16>(pm & ~VESK_HUB_PM_CTRL_K1_ENABLE));
    }
    vesk_write_reg(hw, VESK_HUB_K1_PLL,
                   (vesk_read_reg(hw, VESK_HUB_K1_PLL) & ~VESK_HUB_K1_PLL_MASK) | VESK_HUB_K1_PLL_QTU);
    return VESK_OK;
}

s32 vesk_k1_link_speed_workaround_g121(vesk_hw* hw, bool link) {
    VESK_ENTER();
    u32 eec = vesk_read_reg(hw, VESK_EEC);
    const u32 deviceStatus = vesk_read_reg(hw, VESK_STATUS);

    if (link && (deviceStatus & VESK_STATUS_SPEED_1000) != 0) {
        // K1 off across the switch, so that the MAC sees bit 8 with the interconnect awake.
        s32 status = TakePhy(hw);
        if (status != VESK_OK) {
            return status;
        }
        u16 k1 = 0;
        status = vesk_read_dvlk_reg_locked(hw, VESK_DVLK_K1_CONFIG, &k1);
        if (status == VESK_OK) {
            status = vesk_write_dvlk_reg_locked(hw, VESK_DVLK_K1_CONFIG,
                                                static_cast<u16>(k1 & ~VESK_DVLK_K1_ENABLE));
        }
        if (status == VESK_OK) {
            HwaDelayMicroseconds(kK1OffSettleUs);
            vesk_write_reg(hw, VESK_EEC, eec | VESK_HUB_EEC_K1_GIG);
            status = vesk_write_dvlk_reg_locked(hw, VESK_DVLK_K1_CONFIG, k1);
        }
        GivePhy(hw);
        return status;
    }

    eec &= ~VESK_HUB_EEC_K1_GIG;
    const u32 fullAt100 = VESK_STATUS_SPEED_100 | VESK_STATUS_FULL_DUPLEX;
    if (hw->phy.revision <= 5 && link && (deviceStatus & fullAt100) != fullAt100) {
        u16 pm2 = 0;
        s32 status = PhyRead(hw, VESK_HUB_PM_CTRL_2, &pm2);
        if (status != VESK_OK) {
            return status;
        }
        pm2 = static_cast<u16>(pm2 & ~VESK_HUB_PM_CTRL_2_MASK);
        if ((deviceStatus & VESK_STATUS_SPEED_100) != 0) {
            pm2 = static_cast<u16>((pm2 | VESK_HUB_PM_CTRL_2_100) & ~VESK_HUB_PM_CTRL_2_BIT9);
        } else {
            pm2 = static_cast<u16>(pm2 | VESK_HUB_PM_CTRL_2_OTHER | VESK_HUB_PM_CTRL_2_BIT9);
        }
        status = PhyWrite(hw, VESK_HUB_PM_CTRL_2, pm2);
        if (status != VESK_OK) {
            return status;
        }
    }
    vesk_write_reg(hw, VESK_EEC, eec);
    return VESK_OK;
}

// ---- latency tolerance and OBFF
// ----------------------------------------------------------------------------------

u64 vesk_decode_latency_g121(u32 encoded) {
    VESK_ENTER();
    const u32 scale = (encoded >> VESK_LTR_SCALE_SHIFT) & VESK_LTR_SCALE_MASK;
    return static_cast<u64>(encoded & VESK_LTR_VALUE_MASK) << (kLtrScaleBits * scale);
}

s32 vesk_encode_latency_g121(u64 latency, u16* encoded) {
    u32 scale = 0;
    u64 value = latency;
    // Each step rounds up, so that the encoded latency is never shorter than the one computed.
    while (value > kLtrMaxValue) {
        scale++;
        value = (value + (1u << kLtrScaleBits) - 1) >> kLtrScaleBits;
    }
    if (scale > kLtrMaxScale) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Invalid LTR latency scale %d\n",
                            "vesk_platform_pm_g121", static_cast<int>(scale));
        return VESK_E_CONFIG;
    }
    *encoded = static_cast<u16>((scale << VESK_LTR_SCALE_SHIFT) | value);
    return VESK_OK;
}

s32 vesk_platform_pm_g121(vesk_hw* hw, bool link) {
    VESK_ENTER();
    u32 reg = VESK_LTRV_SEND;
    u16 encoded = 0;
    s64 hwm = 0;

    if (link) {
        reg |= VESK_LTRV_REQUIRED;
        if (hw->mac.max_frame_size == 0) {
            VESK_MSG("max_frame_size not set.\n");
            return VESK_E_CONFIG;
        }
        u16 speed = 0;
        u16 duplex = 0;
        if (hw->mac.ops.get_link_up_info != nullptr) {
            (void)hw->mac.ops.get_link_up_info(hw, &speed, &duplex);
        }
        if (speed == 0) {
            VESK_MSG("Speed not set.\n");
            return VESK_E_CONFIG;
        }

        // The time the receive share, less two frames, takes to fill: bytes x 8 x 1000 / Mb/s = ns.
        const s64 rxa = vesk_read_reg(hw, VESK_PBA) & VESK_PBA_RX_MASK;
        s64 value = (rxa * 1024 - 2 * static_cast<s64>(hw->mac.max_frame_size)) * kBitsPerByte * 1000;
        value = value < 0 ? 0 : value / speed;

        s32 status = vesk_encode_latency_g121(static_cast<u64>(value), &encoded);
        if (status != VESK_OK) {
            return status;
        }

        // The platform's longest acceptable latency, compared as latencies (not as encodings, whose order is
        // not the order of the times they stand for).
        const u16 snoop = LatencyBits(PciWord(hw, VESK_PCI_LTR_MAX_SNOOP));
        const u16 noSnoop = LatencyBits(PciWord(hw, VESK_PCI_LTR_MAX_NOSNOOP));
        const u64 snoopLatency = vesk_decode_latency_g121(snoop);
        const u64 noSnoopLatency = vesk_decode_latency_g121(noSnoop);
        const u16 max = snoopLatency >= noSnoopLatency ? snoop : noSnoop;
        const u64 maxLatency = snoopLatency >= noSnoopLatency ? snoopLatency : noSnoopLatency;
        if (vesk_decode_latency_g121(encoded) > maxLatency) {
            encoded = max;
            value = static_cast<s64>(maxLatency);
        }

        if (value != 0) {
            // What arrives in that time, in KB: ns x Mb/s x 1000 / 8 / 10^9.
            value = value * speed * 1000 / kBitsPerByte / kNsPerSecond;
            hwm = rxa - value;
            if (hwm < 0 || hwm > kHwmMax) {
                VESK_MSG("Invalid high water mark %d\n", static_cast<int>(hwm));
                return VESK_E_CONFIG;
            }
        }
    }

    reg |= encoded | (static_cast<u32>(encoded) << VESK_LTRV_NOSNOOP_SHIFT);
    const vesk_chip_data_g116& hub = hw->chip_data.g116;
    if (hub.ltr_override && hub.ltr_override_value <= VESK_LTR_OVERRIDE_MAX) {
        const u32 v = hub.ltr_override_value;
        reg = (reg & ~VESK_LTRV_OVERRIDE_MASK) | v | (v << VESK_LTRV_NOSNOOP_SHIFT);
    }
    vesk_write_reg(hw, VESK_LTRV, reg);
    vesk_write_reg(hw, VESK_OBFF_HWM,
                   (vesk_read_reg(hw, VESK_OBFF_HWM) & ~VESK_OBFF_HWM_MASK) | static_cast<u32>(hwm));
    vesk_write_reg(hw, VESK_OBFF_CTRL, vesk_read_reg(hw, VESK_OBFF_CTRL) | VESK_OBFF_CTRL_ENABLE);
    return VESK_OK;
}

s32 vesk_set_obff_timer_g121(vesk_hw* hw, u32 interval) {
    VESK_ENTER();
    const s32 timer = static_cast<s32>((interval & kObffTimerMax) * kObffTimerUnitsPerUs / 1000);
    // The timer field is bits 31:16 of the control register: a longer timer would lose its high bits and
    // leave a shorter one armed, so it is refused like any other out-of-range timer.
    if (timer < 0 || timer > static_cast<s32>(kObffTimerMax) || static_cast<u32>(timer) > kObffTimerFieldMax) {
        VESK_MSG("Invalid OBFF timer %d\n", timer);
        return VESK_E_CONFIG;
    }
    const u32 ctrl = vesk_read_reg(hw, VESK_OBFF_CTRL) & VESK_OBFF_CTRL_LOW_MASK;
    vesk_write_reg(hw, VESK_OBFF_CTRL, ctrl | (static_cast<u32>(timer) << VESK_OBFF_CTRL_TIMER_SHIFT));
    return VESK_OK;
}

// ---- EEE and EMI tuning
// --------------------------------------------------------------------------------------------

s32 vesk_set_eee_g119(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.type != vesk_phy_g139 && hw->phy.type != vesk_phy_g132) {
        return VESK_OK;
    }
    s32 status = TakePhy(hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 lpi = 0;
    status = PhyReadLocked(hw, VESK_HUB_LPI_CTRL, &lpi);
    if (status == VESK_OK) {
        lpi = static_cast<u16>(lpi & ~(VESK_HUB_LPI_CTRL_100 | VESK_HUB_LPI_CTRL_1000));
        if (!hw->chip_data.g116.eee_off) {
            status = EeeLocked(hw, &lpi);
        }
    }
    if (status == VESK_OK) {
        // The PCS status clears on read; the low-power idle setting goes in after it.
        u16 pcs = 0;
        status = vesk_read_emi_reg_locked(hw, EeeOf(hw).pcsStatus, &pcs);
        if (status == VESK_OK) {
            status = PhyWriteLocked(hw, VESK_HUB_LPI_CTRL, lpi);
        }
    }
    GivePhy(hw);
    return status;
}

void vesk_emi_link_tuning_g119(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.type != vesk_phy_g139 && hw->phy.type != vesk_phy_g132) {
        return;
    }
    const u16 base = hw->phy.type == vesk_phy_g132 ? VESK_HUB_EMI_TUNING_BASE_G132 : 0;
    const auto write = [hw, base](u16 address, u16 value) {
        (void)vesk_write_emi_reg_locked(hw, static_cast<u16>(base + address), value);
    };
    write(VESK_HUB_EMI_TUNING_A, 1);
    write(VESK_HUB_EMI_TUNING_B, 1);
    write(VESK_HUB_EMI_TUNING_C, 1);
    for (u16 lane = 0; lane < kEmiTuningLanes; lane++) {
        write(static_cast<u16>(VESK_HUB_EMI_TUNING_LANE_A + 4 * lane), 1);
        write(static_cast<u16>(VESK_HUB_EMI_TUNING_LANE_B + 4 * lane), 7);
    }
    write(VESK_HUB_EMI_TUNING_END, 0);
}
