// Tuning of the g107/g108's qep PHY: the register script after resets, the DSP and FFE adjustments that
// follow every link change, the link check and the duplex correction after a downshift, the cable length
// from the four channels' AGC readings, D3 low-power link-up, the TTL workaround that pulses the DSP
// reset while the link does not come up, and the switches callers above the shared code use.
#include "hwaprim.h"
#include "vesk_g107.h"
#include "vesk_link.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"

// Measures the link partner's cable through the PHY and retunes the PHY to it, moving between two
// sets of settings as the link comes and goes. vesk_check_for_link_g107 drives this: on link up it
// leads to DspLinkUp, which reads the speed and cable length and applies the DSP or FFE change,
// and on link down to DspLinkDown, which sets back what was applied. The two sides share dsp_state
// and ffe_state in chip_data.g107, and these must match what the PHY registers hold, or the
// restoring writes are skipped. Register changes that need a quiet link run with the PHY forced to
// 1000 Mb/s, after which auto-negotiation is restarted.
const u32 vesk_qep_dsp_registers[VESK_QEP_DSP_CHANNELS] = {0x1171, 0x1271, 0x1471, 0x1871};
const u32 vesk_qep_agc_registers[VESK_QEP_DSP_CHANNELS] = {0x1172, 0x1272, 0x1472, 0x1872};

namespace {

struct CableRange {
    u8 last_agc; // the range runs from the previous row's last value + 1
    u8 metres;
};
// Rows must stay in rising order of last_agc and end at 127, because BuildCableTable fills upward
// from 0 and a gap at the end would leave zero metres.
constexpr CableRange kCableRanges[] = {
    {16, 5},  {23, 10}, {28, 20}, {35, 25}, {39, 30},  {48, 40},   {55, 50},
    {64, 60}, {70, 70}, {76, 80}, {85, 90}, {99, 100}, {117, 110}, {127, 120},
};

struct CableTable {
    u8 metres[128];
};
// Expands the ranges into one entry per AGC value at compile time. `agc` is carried from row to
// row, so the first row fills 0 to 16 with 5 m, the second 17 to 23 with 10 m, and the last ends
// at entry 127, the end of the array.
constexpr CableTable BuildCableTable() {
    CableTable table{};
    u32 agc = 0;
    for (const CableRange& range : kCableRanges) {
        for (; agc <= range.last_agc; agc++) {
            table.metres[agc] = range.metres;
        }
    }
    return table;
}
constexpr CableTable kCableTable = BuildCableTable();

struct ScriptRow {
    u32 reg;
    u16 value;
    bool first_revisions; // types 9 and 11, else types 10 and 12
};
// The type-dependent middle of the init script.
constexpr ScriptRow kScript[] = {
    {0x1F95, 0x0001, true}, {0x1F71, 0xBD21, true},  {0x1F79, 0x0018, true}, {0x1F30, 0x1600, true},
    {0x1F31, 0x0014, true}, {0x1F32, 0x161C, true},  {0x1F94, 0x0003, true}, {0x1F96, 0x003F, true},
    {0x2010, 0x0008, true}, {0x1F73, 0x0099, false},
};

constexpr u32 kScriptSettleMs = 20;
constexpr u32 kForcedSettleMs = 5;
constexpr u32 kShortCableMetres = 50;
constexpr u32 kIdleErrorLimit = 5;
constexpr u32 kIdlePolls = 20;
constexpr u32 kIdlePollsWithErrors = 100;
constexpr u32 kTtlCountLimit = 10;
constexpr u16 kDuplexHalf = 1;
constexpr u16 kSpeed1000 = 1000;
constexpr u16 kSpeed100 = 100;
constexpr u16 kSpeed10 = 10;
// Below this sum of the four readings the smallest one is left out of the average; from it on, all
// four count.
constexpr u32 kSumForDifference = 200;

bool IsFirstRevision(const vesk_hw* hw) {
    return hw->mac.type == vesk_g107 || hw->mac.type == vesk_g108;
}

bool IsSecondRevision(const vesk_hw* hw) {
    return hw->mac.type == vesk_g107_rev2 || hw->mac.type == vesk_g108_rev2;
}

s32 ReadPhy(vesk_hw* hw, u32 reg, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, reg, data) : VESK_E_CONFIG;
}

s32 WritePhy(vesk_hw* hw, u32 reg, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, reg, data) : VESK_E_CONFIG;
}

// The g108's trim: unless the PHY already trimmed itself, the trim value is lowered by one step.
void TrimG108(vesk_hw* hw) {
    u16 trimStatus = 0;
    // A failed status read ends the trim just as a finished trim does, so nothing is written on
    // doubtful data.
    if (ReadPhy(hw, VESK_QEP_TRIM_STATUS, &trimStatus) != VESK_OK || (trimStatus & VESK_QEP_TRIM_DONE) != 0) {
        return;
    }
    u16 v = 0;
    if (ReadPhy(hw, VESK_QEP_TRIM_VALUE, &v) != VESK_OK) {
        return;
    }
    // The value splits into a field in bits 11:7 (a) and one in bits 6:4 (b). With 0x1250, a is
    // 0x200 and b is 0x50; b is above 0x40, so they become 0x180 and 0x40, and with the kept top
    // bits the target gets 0x11C0. Bits 3:0 are dropped. A subtraction that goes below zero wraps,
    // and the mask in the write keeps it inside bits 11:7.
    u32 a = v & 0x0F80u;
    u32 b = v & 0x0070u;
    if (b > 0x40) {
        b -= 0x10;
        a -= 0x80;
    } else if (b == 0x40) {
        a -= 0x500;
    }
    (void)WritePhy(hw, VESK_QEP_TRIM_TARGET, static_cast<u16>((v & 0xF000u) | (a & 0x0F80u) | (b & 0x0070u)));
    (void)WritePhy(hw, VESK_QEP_TRIM_COMMIT, VESK_QEP_TRIM_COMMIT_VALUE);
}

// Gives auto-negotiation back and restores register 0x2F5B; the last write's status.
s32 ReleaseForce(vesk_hw* hw, u16 saved) {
    // Both writes are made even if the first fails, so the saved value goes back in either case;
    // the first failure is the one returned.
    const s32 status = WritePhy(hw, VESK_PHY_CONTROL, VESK_QEP_CONTROL_RESTART_AN);
    HwaDelayMilliseconds(kScriptSettleMs);
    const s32 restored = WritePhy(hw, VESK_QEP_FORCE_REG, saved);
    return status != VESK_OK ? status : restored;
}

// Forces the PHY (register 0x2F5B and 1000 Mb/s full duplex without auto-negotiation), runs `body`,
// and gives auto-negotiation back. The first failing access ends it with its status; once the force
// register was changed, a failure still gives auto-negotiation and the saved value back, so the port is
// never left forced to 1000 Mb/s.
template <class Body> s32 WhileForced(vesk_hw* hw, Body body) {
    u16 saved = 0;
    s32 status = ReadPhy(hw, VESK_QEP_FORCE_REG, &saved);
    if (status != VESK_OK) {
        // Nothing has been changed yet, so there is nothing to release.
        return status;
    }
    status = WritePhy(hw, VESK_QEP_FORCE_REG, VESK_QEP_FORCE_VALUE);
    if (status == VESK_OK) {
        HwaDelayMilliseconds(kScriptSettleMs);
        status = WritePhy(hw, VESK_PHY_CONTROL, VESK_QEP_CONTROL_FORCED_1000);
    }
    if (status == VESK_OK) {
        status = body();
    }
    // Runs after a failed force write or a failed body too. The earlier failure wins over the
    // status of the release, so the caller sees the cause.
    const s32 released = ReleaseForce(hw, saved);
    return status != VESK_OK ? status : released;
}

// `name` is the public routine's, for its message.
s32 DspLinkUp(vesk_hw* hw, const char* name) {
    vesk_chip_data_g107& chip = hw->chip_data.g107;
    u16 speed = 0;
    u16 duplex = 0;
    s32 status = hw->mac.ops.get_link_up_info != nullptr ? hw->mac.ops.get_link_up_info(hw, &speed, &duplex)
                                                         : VESK_E_CONFIG;
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Error getting link speed and duplex\n", name);
        return status;
    }
    // The adjustments are for 1000 Mb/s; at lower speeds both states stay as they are.
    if (speed != kSpeed1000) {
        return VESK_OK;
    }
    // Called for its side effect: the length routine fills cable_estimate_min, which the next step
    // reads.
    status = hw->phy.ops.get_cable_length != nullptr ? hw->phy.ops.get_cable_length(hw) : VESK_E_CONFIG;
    if (status != VESK_OK) {
        return status;
    }

    // The test uses the lower estimate, which lies 10 m under the table length. A table length of
    // 60 gives 50 and counts as long; 50 gives 40 and counts as short.
    const bool longCable = hw->phy.cable_estimate_min >= kShortCableMetres;
    if (chip.dsp_state == VESK_G107_DSP_ENABLED && longCable) {
        for (u32 i = 0; i < VESK_QEP_DSP_CHANNELS; i++) {
            status = vesk_modify_phy_reg(hw, vesk_qep_dsp_registers[i], VESK_QEP_DSP_MASK, 0);
            if (status != VESK_OK) {
                // Channels already adjusted count as applied, so that the next link down sets them back.
                if (i > 0) {
                    chip.dsp_state = VESK_G107_DSP_APPLIED;
                }
                return status;
            }
        }
        chip.dsp_state = VESK_G107_DSP_APPLIED;
    }
    // FFE tuning is for short cables alone, so one link up changes either the DSP registers or the
    // FFE register, not both.
    if (chip.ffe_state != VESK_G107_FFE_ENABLED || longCable) {
        return VESK_OK;
    }

    // On a short cable, idle errors at 1000 Mb/s call for the other FFE setting.
    u16 value = 0;
    // The value is not used. The idle error count starts again when read, so this read drops
    // errors from before the polling.
    status = ReadPhy(hw, VESK_QEP_IDLE_ERROR_REG, &value);
    if (status != VESK_OK) {
        return status;
    }
    u32 sum = 0;
    // Twenty polls of 1 ms suffice for a quiet link. Once an error is seen the window grows to 100
    // polls, and the FFE setting changes as soon as the total passes 5: counts of 3 and 3 give 6
    // and end the loop.
    u32 limit = kIdlePolls;
    for (u32 poll = 0; poll < limit; poll++) {
        HwaDelayMilliseconds(1);
        status = ReadPhy(hw, VESK_QEP_IDLE_ERROR_REG, &value);
        if (status != VESK_OK) {
            return status;
        }
        sum += value & VESK_QEP_IDLE_ERROR_MASK;
        if (sum > kIdleErrorLimit) {
            // Marked before the write, so that even if the write fails the next link down puts the
            // default back.
            chip.ffe_state = VESK_G107_FFE_APPLIED;
            return WritePhy(hw, VESK_QEP_FFE, VESK_QEP_FFE_APPLIED);
        }
        if (sum != 0) {
            limit = kIdlePollsWithErrors;
        }
    }
    return VESK_OK;
}

// Undoes what DspLinkUp applied, DSP first and then FFE. Each state goes back to enabled only
// after its writes succeed, so a failure leaves it applied and the next call tries again. With
// nothing applied no register is touched, which keeps repeated calls on a dead link cheap.
s32 DspLinkDown(vesk_hw* hw) {
    vesk_chip_data_g107& chip = hw->chip_data.g107;
    s32 status = VESK_OK;
    if (chip.dsp_state == VESK_G107_DSP_APPLIED) {
        status = WhileForced(hw, [hw]() {
            for (u32 reg : vesk_qep_dsp_registers) {
                const s32 s = vesk_modify_phy_reg(hw, reg, VESK_QEP_DSP_MASK, VESK_QEP_DSP_LINK_DOWN);
                if (s != VESK_OK) {
                    return s;
                }
            }
            return VESK_OK;
        });
        if (status != VESK_OK) {
            return status;
        }
        chip.dsp_state = VESK_G107_DSP_ENABLED;
    }
    if (chip.ffe_state == VESK_G107_FFE_APPLIED) {
        status = WhileForced(hw, [hw]() { return WritePhy(hw, VESK_QEP_FFE, VESK_QEP_FFE_DEFAULT); });
        if (status != VESK_OK) {
            return status;
        }
        chip.ffe_state = VESK_G107_FFE_ENABLED;
    }
    return VESK_OK;
}

} // namespace

// ---- init script ------------------------------------------------------------------------------------------

s32 vesk_phy_init_script_g107(vesk_hw* hw) {
    VESK_ENTER();
    if (!hw->chip_data.g107.run_phy_script) {
        return VESK_OK;
    }
    // The waits are part of the sequence: 20 ms before the first access, 20 ms after the force
    // register, 5 ms after forcing the speed, and 20 ms after auto-negotiation restarts, before
    // the saved value returns.
    HwaDelayMilliseconds(kScriptSettleMs);

    u16 saved = 0;
    const s32 status = ReadPhy(hw, VESK_QEP_FORCE_REG, &saved);
    if (status != VESK_OK) {
        // Without the saved value the script could only write a wrong one back at its end.
        return status;
    }
    (void)WritePhy(hw, VESK_QEP_FORCE_REG, VESK_QEP_FORCE_VALUE);
    HwaDelayMilliseconds(kScriptSettleMs);
    (void)WritePhy(hw, VESK_PHY_CONTROL, VESK_QEP_CONTROL_FORCED_1000);
    HwaDelayMilliseconds(kForcedSettleMs);

    // For a MAC type that is neither revision both flags are false and no row is written, though
    // the PHY is still forced and released.
    const bool first = IsFirstRevision(hw);
    const bool second = IsSecondRevision(hw);
    for (const ScriptRow& row : kScript) {
        if ((row.first_revisions && first) || (!row.first_revisions && second)) {
            (void)WritePhy(hw, row.reg, row.value);
        }
    }

    (void)WritePhy(hw, VESK_PHY_CONTROL, VESK_QEP_CONTROL_RESTART_AN);
    HwaDelayMilliseconds(kScriptSettleMs);
    (void)WritePhy(hw, VESK_QEP_FORCE_REG, saved);

    // The trim applies to the first g108 revision alone and comes after the force is released.
    if (hw->mac.type == vesk_g108) {
        TrimG108(hw);
    }
    return status;
}

// ---- link changes ----------------------------------------------------------------------------------------

s32 vesk_config_dsp_after_link_change_g107(vesk_hw* hw, bool link_up) {
    VESK_ENTER();
    return link_up ? DspLinkUp(hw, __func__) : DspLinkDown(hw);
}

s32 vesk_check_for_link_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    // The flag is cleared further down once link is seen, so while the link stays down each call
    // polls again, and after link up calls return here until it is set again.
    if (!mac.link_check_pending) {
        return VESK_OK;
    }
    bool link = false;
    s32 status = vesk_phy_has_link_generic(hw, 1, 0, &link);
    if (status != VESK_OK) {
        return status;
    }
    // Link down is handled on every poll; DspLinkDown does the work once and then finds its states
    // already reset.
    if (!link) {
        return vesk_config_dsp_after_link_change_g107(hw, false);
    }

    mac.link_check_pending = false;
    (void)vesk_check_downshift_generic(hw);
    // With auto-negotiation off there is no tuning or flow control to settle. The pending flag is
    // already cleared by now, so the error is not repeated at the next call.
    if (!mac.autoneg) {
        return VESK_E_CONFIG;
    }
    (void)vesk_config_dsp_after_link_change_g107(hw, true);
    if (mac.ops.config_collision_dist != nullptr) {
        mac.ops.config_collision_dist(hw);
    }
    status = vesk_config_fc_after_link_up_generic(hw);
    if (status != VESK_OK) {
        VESK_MSG("Error configuring flow control\n");
    }
    return status;
}

// After a downshift the PHY may report full duplex that the partner does not have.
s32 vesk_get_link_up_info_g107(vesk_hw* hw, u16* speed, u16* duplex) {
    VESK_ENTER();
    s32 status = vesk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    // The generic result stands unless the PHY downshifted; the checks below can only turn the
    // duplex to half, and they leave the speed alone.
    if (status != VESK_OK || !hw->phy.downshifted) {
        return status;
    }
    u16 expansion = 0;
    status = ReadPhy(hw, VESK_QEP_AN_EXPANSION, &expansion);
    if (status != VESK_OK) {
        return status;
    }
    // A partner that does not negotiate cannot announce full duplex, so half is assumed.
    if ((expansion & VESK_QEP_AN_EXPANSION_LP_AN_ABLE) == 0) {
        *duplex = kDuplexHalf;
        return VESK_OK;
    }
    u16 partner = 0;
    status = ReadPhy(hw, VESK_PHY_LP_ABILITY, &partner);
    if (status != VESK_OK) {
        return status;
    }
    // The partner's ability bit for the speed in use decides. At 100 Mb/s with only 0x0040
    // announced, bit 8 is missing and the duplex becomes half; at 10 Mb/s the same word leaves it
    // alone.
    if ((*speed == kSpeed100 && (partner & VESK_QEP_LP_ABILITY_100_FULL) == 0) ||
        (*speed == kSpeed10 && (partner & VESK_QEP_LP_ABILITY_10_FULL) == 0)) {
        *duplex = kDuplexHalf;
    }
    return VESK_OK;
}

// ---- cable length, low-power link-up
// ---------------------------------------------------------------------------

s32 vesk_get_cable_length_qep_g107(vesk_hw* hw) {
    // Averages the channels' AGC readings and looks the result up in kCableTable, storing the
    // estimate in hw->phy. One reading at either end of the scale fails the whole measurement and
    // leaves the old estimate in place.
    VESK_ENTER();
    u32 sum = 0;
    u32 smallest = VESK_QEP_AGC_LIMIT;
    for (u32 reg : vesk_qep_agc_registers) {
        u16 value = 0;
        const s32 status = ReadPhy(hw, reg, &value);
        if (status != VESK_OK) {
            return status;
        }
        const u32 agc = static_cast<u32>(value) >> VESK_QEP_AGC_SHIFT;
        if (agc == 0 || agc >= VESK_QEP_AGC_LIMIT) {
            return VESK_E_PHY;
        }
        sum += agc;
        if (agc < smallest) {
            smallest = agc;
        }
    }
    // Readings of 20, 22, 24 and 26 sum to 92; without the 20 that is 72 / 3 = 24, which the table
    // maps to 20 m, stored as 10 to 30 m. Valid readings are 1 to 126, so the index cannot exceed
    // 126 and stays inside the table.
    const u32 index = sum < kSumForDifference ? (sum - smallest) / 3 : sum / 4;
    const u32 length = kCableTable.metres[index];
    vesk_phy_state& phy = hw->phy;
    // Clamped at 0 so that short lengths do not wrap: 5 m gives 0 to 15 and a midpoint of 7.
    phy.cable_estimate_min = static_cast<u16>(length > 10 ? length - 10 : 0);
    phy.cable_estimate_max = static_cast<u16>(length + 10);
    phy.cable_estimate = static_cast<u16>((phy.cable_estimate_min + phy.cable_estimate_max) / 2);
    return VESK_OK;
}

s32 vesk_set_d3_lplu_state_g107(vesk_hw* hw, bool active) {
    VESK_ENTER();
    if (!IsSecondRevision(hw)) {
        return vesk_set_d3_lplu_state_generic(hw, active);
    }
    // The second revisions keep the D3 enable in the LED register.
    return vesk_set_lplu_qep(hw, VESK_QEP_LED_REG, VESK_QEP_LED_REG_D3_LPLU, active, true);
}

// ---- TTL workaround and the switches
// ----------------------------------------------------------------------------

s32 vesk_qep_ttl_workaround_g108(vesk_hw* hw) {
    VESK_ENTER();
    // Expects to be called repeatedly, as each call makes at most one write and ttl_poll_count
    // carries the sequence from one to the next.
    vesk_chip_data_g107& chip = hw->chip_data.g107;
    if (!IsFirstRevision(hw) || !chip.ttl_fix_enabled) {
        return VESK_OK;
    }
    bool link = false;
    s32 status = vesk_phy_has_link_generic(hw, 1, 0, &link);
    if (status != VESK_OK) {
        return status;
    }

    u16 value = 0;
    if (link) {
        // A zero count means no pulse sequence was running, so the register needs no clearing.
        if (chip.ttl_poll_count == 0) {
            return VESK_OK;
        }
        chip.ttl_poll_count = 0;
    } else {
        if (chip.ttl_poll_count == 0) {
            u16 expansion = 0;
            status = ReadPhy(hw, VESK_QEP_AN_EXPANSION, &expansion);
            if (status != VESK_OK) {
                return status;
            }
            // A new sequence starts only if the PHY reports the fault bit; once started, it goes
            // on without checking the bit again.
            if ((expansion & VESK_QEP_AN_EXPANSION_PD_FAULT) == 0) {
                return VESK_OK;
            }
            chip.ttl_poll_count++;
        }
        if (chip.ttl_poll_count > kTtlCountLimit) {
            chip.ttl_poll_count = 0;
        } else {
            // The count starts at 1, so odd counts write the pulse and even counts write 0. Ten
            // calls give five pulses; the eleventh finds 11, writes 0 and resets the count, and
            // the next sequence needs the fault bit again.
            value = (chip.ttl_poll_count & 1u) != 0 ? VESK_QEP_DSP_RESET_PULSE : 0;
            chip.ttl_poll_count++;
        }
    }
    return WritePhy(hw, VESK_QEP_DSP_RESET, value);
}

void vesk_set_ttl_workaround_state_g107(vesk_hw* hw, bool enable) {
    VESK_ENTER();
    // Other types ignore the request, and the query below reports false for them.
    if (IsFirstRevision(hw)) {
        hw->chip_data.g107.ttl_fix_enabled = enable;
    }
}

bool vesk_ttl_workaround_enabled_g107(vesk_hw* hw) {
    VESK_ENTER();
    return IsFirstRevision(hw) && hw->chip_data.g107.ttl_fix_enabled;
}

void vesk_init_script_state_g107(vesk_hw* hw, bool enable) {
    VESK_ENTER();
    if (hw->phy.type != vesk_phy_qep) {
        VESK_MSG("Initialization script not necessary.\n");
        return;
    }
    // Takes effect at the next vesk_phy_init_script_g107 call; no register is written here.
    hw->chip_data.g107.run_phy_script = enable;
}

namespace {

// Guards the state accessors below. On another PHY the getters leave *state untouched, so a caller
// must set it beforehand if it reads it afterwards.
bool QepOnly(vesk_hw* hw, const char* name) {
    if (hw->phy.type == vesk_phy_qep) {
        return true;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Supported only on QEP (Rev 1) PHY.\n", name);
    return false;
}

} // namespace

void vesk_get_dsp_config_g107(vesk_hw* hw, u32* state) {
    VESK_ENTER();
    if (QepOnly(hw, __func__)) {
        *state = hw->chip_data.g107.dsp_state;
    }
}

void vesk_set_dsp_config_g107(vesk_hw* hw, u32 state) {
    VESK_ENTER();
    if (QepOnly(hw, __func__)) {
        // Stores the state without touching the PHY. Enabled arms the long-cable change for the
        // next link up, off prevents it, and applied makes the next link down run the restoring
        // writes.
        hw->chip_data.g107.dsp_state = state;
    }
}

void vesk_get_ffe_config_g107(vesk_hw* hw, u32* state) {
    VESK_ENTER();
    if (QepOnly(hw, __func__)) {
        *state = hw->chip_data.g107.ffe_state;
    }
}

void vesk_set_ffe_config_g107(vesk_hw* hw, u32 state) {
    VESK_ENTER();
    if (QepOnly(hw, __func__)) {
        // Enabled is 0 here, unlike the DSP state, where 0 means off.
        hw->chip_data.g107.ffe_state = state;
    }
}
