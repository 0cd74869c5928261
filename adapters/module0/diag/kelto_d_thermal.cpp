// The gigabit DMA coalescing and thermal alarm tests (kelto_d_thermal.h).
#include "kelto_d_thermal.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../kelto_i.h"
#include "../kelto_mactypes.h"
#include "tevopacket.h"
#include "../shared/vesk_hw.h"
#include "../shared/vesk_mac.h"
#include "../shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;

// ---- DMA coalescing ---------------------------------------------------------------------------------------

constexpr u64 kDmacPackets = 100;
// The coalescing timer counts in 64 us units; the frames go out one timer period apart.
constexpr u32 kDmacTimerUnitUs = 64;

// ---- thermal alarms ---------------------------------------------------------------------------------------

// The three thresholds: 110, 115 and 120 degrees, hysteresis 10 each, and the actions the firmware
// takes when each alarm sets.
constexpr u32 kThresholdValues[3] = {0x030A006Eu, 0x100A0073u, 0x800A0078u};
constexpr u32 kThresholdRegisters[3] = {VESK_THERMAL_THRESHOLD_1, VESK_THERMAL_THRESHOLD_2,
                                        VESK_THERMAL_THRESHOLD_3};
// A reading above this is an overheated chip.
constexpr u32 kOverheatedAbove = 90;
constexpr u32 kOverrideOffSettleMs = 10;
constexpr u32 kThresholdSettleMs = 500;
constexpr u32 kForcedSettleMs = 50;

struct ThermalState {
    s16 temperature;
    u8 alarm[3]; // first, second, third
};

// The walk: row 0 is the start (its temperature is the one read); each later row is where the alarms
// must have changed, the temperature rising through the first four rows and falling through the rest.
constexpr u32 kRows = 7;
constexpr u32 kFirstFallingRow = 4;
constexpr ThermalState kWalk[kRows] = {
    {0, {0, 0, 0}},     {111, {1, 0, 0}}, {116, {1, 1, 0}}, {121, {1, 1, 1}},
    {109, {1, 1, 0}},   {104, {1, 0, 0}}, {99, {0, 0, 0}},
};

vesk_hw* Hardware(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? _TevoKeltoHardwareOf(node->AdapterHandle) : NULL;
}

// The 9-bit signed-magnitude reading as degrees.
s16 Degrees(u32 reading) {
    const s16 magnitude = static_cast<s16>(reading & 0xFFu);
    return (reading & VESK_THERMAL_TEMP_SIGN) != 0 ? static_cast<s16>(-magnitude) : magnitude;
}

bool SameState(const ThermalState& a, const ThermalState& b) {
    return a.temperature == b.temperature && std::memcmp(a.alarm, b.alarm, sizeof(a.alarm)) == 0;
}

const char* Flag(u8 alarm) {
    return alarm != 0 ? " TRUE " : "FALSE ";
}

// Forces the temperature and reads the three alarms. False when the semaphore could not be taken.
bool ForceAndRead(TEVO_ADAPTER_NODE* node, vesk_hw* hw, ThermalState* state) {
    if (vesk_get_hw_semaphore_generic(hw) != VESK_OK) {
        return false;
    }
    _HwaWriteMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE,
                    static_cast<u32>(static_cast<s32>(state->temperature)) | VESK_THERMAL_OVERRIDE_ENABLE);
    HwaDelayMilliseconds(kForcedSettleMs);
    const u32 status = _HwaReadMacReg(node->AdapterHandle, VESK_THERMAL_STATUS);
    state->alarm[0] = (status & VESK_THERMAL_STATUS_ALARM_1) != 0 ? 1 : 0;
    state->alarm[1] = (status & VESK_THERMAL_STATUS_ALARM_2) != 0 ? 1 : 0;
    state->alarm[2] = (status & VESK_THERMAL_STATUS_ALARM_3) != 0 ? 1 : 0;
    vesk_put_hw_semaphore_generic(hw);
    return true;
}

// The walk of step 7: 0 when every alarm set and cleared where the table says.
HWA_STATUS WalkThresholds(TEVO_ADAPTER_NODE* node, vesk_hw* hw, s16 start) {
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_INCORRECT_FAILURE_REPORTING);
    ThermalState expected[kRows];
    std::memcpy(expected, kWalk, sizeof(kWalk));
    expected[0].temperature = start;
    ThermalState current = expected[0];
    ThermalState previous = current;
    previous.temperature = static_cast<s16>(start - 1);
    u32 row = 0;
    while (row < kRows) {
        if (!ForceAndRead(node, hw, &current)) {
            return failed;
        }
        HwaMaskedDebugPrint(kProgress, "Thermal state : %d\t%03d\t%s\t%s\t%s\n", static_cast<int>(row),
                            static_cast<int>(current.temperature), Flag(current.alarm[0]), Flag(current.alarm[1]),
                            Flag(current.alarm[2]));
        if (std::memcmp(current.alarm, previous.alarm, sizeof(current.alarm)) != 0 || row == 0) {
            if (!SameState(current, expected[row])) {
                return failed;
            }
            row++;
            if (row == kRows) {
                break;
            }
        }
        if (row < kFirstFallingRow) {
            current.temperature++;
            if (current.temperature > expected[row].temperature) {
                return failed;
            }
        } else {
            current.temperature--;
            if (current.temperature < expected[row].temperature) {
                return failed;
            }
        }
        previous = current;
    }
    return HWA_SUCCESS;
}

} // namespace

namespace {

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kOverheating = {.TestOverheatingAlarms = _TevoKeltoTestOverheatingAlarms};
constexpr TEVO_FUNCTION_TABLE kDmac = {.TestDmac = _TevoKeltoTestDmac};
HWA_PARTIAL_TABLE_END

BOOLEAN HasThermalSensor(const TEVO_FILL_CONTEXT* context) {
    const u32 mac = context->Mac;
    return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_THERMAL_SENSOR) &&
           !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_VIRTUAL_FUNCTION);
}

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FILL_ROW kThermalRows[] = {
    {.Applies = HasThermalSensor, .Store = &kOverheating},
    {.Applies = _TevoKeltoHas<HWA_KELTO_CAP_G129_FEATURE_TESTS>, .Store = &kDmac},
};
HWA_PARTIAL_TABLE_END

} // namespace

const TEVO_FILL _TevoKeltoThermalFill = TEVO_FILL_OF(kThermalRows);

HWA_STATUS _TevoKeltoTestDmac(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_DMAC_TEST_FAILED);
    HWA_LINK_SETTINGS link{};
    link.Size = HWA_LINK_SETTINGS_SIZE;
    link.AutoNegEnabled = 0;
    link.AutoNegAdvertisedSpeedDuplex = HWA_LINK_1000_FULL;
    link.AutoNegAdvertisedFlowControl = 0;
    link.ForcedSpeedDuplex = HWA_LINK_1000_FULL;
    link.LoopbackMode = HWA_LOOPBACK_MAC;
    link.Flag = 0;

    TEVO_TXRX_PARAMETERS params{};
    const u32 dmac = _HwaReadMacReg(node->AdapterHandle, VESK_DMAC_CTRL);
    params.PacketsToSend = kDmacPackets;
    params.PacketPacingMicrosecondValue = (dmac & VESK_DMAC_CTRL_TIMER_MASK) * kDmacTimerUnitUs;
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_INCREMENTING);
    params.IgnoreLinkStatus = TRUE;
    params.DontResetAdapter = TRUE;
    params.DontStartAdapter = TRUE;
    _HwaWriteMacReg(node->AdapterHandle, VESK_DMAC_CTRL, dmac | VESK_DMAC_CTRL_ENABLE);

    (void)_HwaReadMacReg(node->AdapterHandle, VESK_DMAC_COUNTER);
    s32 stop = 0;
    const HWA_STATUS sent = TevoTestTransmit(node, &params, &link, NULL, 0, NULL, &stop);
    if (sent != HWA_SUCCESS) {
        return sent;
    }
    // The counter clears on read; all ones is a register window that no longer answers, not a count.
    const u32 counted = _HwaReadMacReg(node->AdapterHandle, VESK_DMAC_COUNTER);
    if (counted != 0 && counted != TEVO_KELTO_NO_ANSWER) {
        status = HWA_SUCCESS;
    }
    return status;
}

HWA_STATUS _TevoKeltoTestOverheatingAlarms(TEVO_ADAPTER_NODE* node) {
    HwaMaskedDebugPrint(kProgress, "Entering _TevoKeltoTestOverheatingAlarms Test\n");
    vesk_hw* hw = Hardware(node);
    if (hw == NULL) {
        return _TevoMakeStatus(TEVO_STATUS_INCORRECT_FAILURE_REPORTING);
    }
    if (vesk_get_hw_semaphore_generic(hw) != VESK_OK) {
        // Nothing was taken, so nothing is released; the override is still switched off if possible.
        HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_INCORRECT_FAILURE_REPORTING);
        if (vesk_get_hw_semaphore_generic(hw) == VESK_OK) {
            _HwaWriteMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE,
                            _HwaReadMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE) &
                                ~VESK_THERMAL_OVERRIDE_ENABLE);
            vesk_put_hw_semaphore_generic(hw);
        }
        return status;
    }
    HWA_STATUS status = HWA_SUCCESS;
    const u32 override = _HwaReadMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE);
    if ((override & VESK_THERMAL_OVERRIDE_ENABLE) != 0) {
        _HwaWriteMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE, override & ~VESK_THERMAL_OVERRIDE_ENABLE);
        HwaDelayMilliseconds(kOverrideOffSettleMs);
    }
    const u32 reading =
        _HwaReadMacReg(node->AdapterHandle, VESK_THERMAL_TEMP) & VESK_THERMAL_TEMP_READING_MASK;
    // A negative reading is a cold chip, not an overheated one: the sign is taken first. A reading of all
    // ones is no temperature (not -255 degrees): it stays beyond the limit, as its 9 bits say.
    const s16 start = Degrees(reading);
    if (start > static_cast<s16>(kOverheatedAbove) || reading == VESK_THERMAL_TEMP_READING_MASK) {
        status = _TevoMakeStatus(TEVO_STATUS_ADAPTER_OVERHEATED);
        vesk_put_hw_semaphore_generic(hw);
    } else {
        for (u32 i = 0; i < 3; i++) {
            _HwaWriteMacReg(node->AdapterHandle, kThresholdRegisters[i], kThresholdValues[i]);
        }
        _HwaWriteMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE, reading | VESK_THERMAL_OVERRIDE_ENABLE);
        vesk_put_hw_semaphore_generic(hw);
        HwaDelayMilliseconds(kThresholdSettleMs);
        status = WalkThresholds(node, hw, start);
    }
    if (vesk_get_hw_semaphore_generic(hw) == VESK_OK) {
        _HwaWriteMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE,
                        _HwaReadMacReg(node->AdapterHandle, VESK_THERMAL_OVERRIDE) &
                            ~VESK_THERMAL_OVERRIDE_ENABLE);
        vesk_put_hw_semaphore_generic(hw);
    }
    return status;
}
