// The IEEE compliance test frame: run and stop sequences, the set-up dispatch by MAC type, PHY
// identifier and module, the traffic generator and the generic copper link set-up.
#include "ieee.h"

#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevopacket.h"

namespace {

// Platform-integrated ports whose test patterns go through the side-band fabric or an external PHY.
constexpr u16 kFabricPortDeviceId = 0xC9AA;
// Both ends belong to the range: IeeeStopTest compares with >= and <=, so the identifiers 0xC960,
// 0xC961, 0xC962 and 0xC963 take the external PHY path.
constexpr u16 kExternalPhyPortFirst = 0xC960;
constexpr u16 kExternalPhyPortLast = 0xC963;
// The external PHY's register that takes it out of its test pattern, and the value that does.
constexpr u16 kExternalPhyTestRegister = 13;
constexpr u16 kExternalPhyTestOff = 0xDEAD;

// Bounds how late the stop flag is noticed. A round in which each attempt is refused waits 100 +
// 20 x 100 = 2100 microseconds before IeeeTransmitReceive looks at the flag again.
constexpr u32 kSendAttempts = 20;
constexpr u32 kSendWaitMicroseconds = 100;
// Room past the frame the builder may use (a fabric tag) and past a caller's small sizes.
constexpr u32 kFrameSlack = 64;
// Payload pattern 1 fills each frame with fresh random data.
constexpr u32 kPatternRandom = 1;

bool IsOneOf(u32 value, std::initializer_list<u32> set) {
    for (u32 v : set) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

// Ends only on the exact value 1; any other non-zero value keeps it waiting, and there is no
// timeout. The volatile access forces a fresh read on each pass, without which a change made by
// another thread might never be seen. A flag that is already 1 returns without a delay.
void WaitForStop(TEVO_STOP_FLAG stop, u32 pollMicroseconds) {
    while (*static_cast<volatile s32*>(stop) != 1) {
        HwaDelayMicroseconds(pollMicroseconds);
    }
}

// The location starts zeroed, so a module number is derived from defined data even when the lookup
// fails. Callers that care about the failure pass `status`; NULL drops it.
u32 ModuleOf(TEVO_ADAPTER_NODE* node, HWA_STATUS* status) {
    HWA_DEVICE_LOCATION location{};
    HWA_STATUS s = HwaGetAdapterLocation(node->AdapterHandle, &location);
    if (status != NULL) {
        *status = s;
    }
    return HwaGetModuleNumberFromLocation(&location);
}

// One row of the copper set-up: what GenericSetupIeeeTest puts into the record for a mode.
struct GenericRow {
    u32 speedDuplex;
    // Zero in the rows that send no frames; only the IEEE_TRAFFIC_FRAMES branch of
    // IeeeTransmitReceive reads the size.
    u32 size;
    u32 type;
    u32 pattern;
    // Three-state selectors, not booleans: S sets the PHY bit, C clears it, and 0 would leave it
    // as found. GenericSetupIeeeTest copies the array as a block, so its length and type must
    // match PhyOptions in the record.
    u32 options[4];
    // Modes 10 to 14 hold 0 here, which is neither enable nor disable, so _IeeeKeltoSetupTest
    // leaves the negotiation bit of register 0 as it reads it.
    u32 autoNeg;
    u32 traffic;
};
constexpr u32 S = IEEE_SELECT_SET;
constexpr u32 C = IEEE_SELECT_CLEAR;
constexpr u32 D = IEEE_AUTONEG_DISABLE;
// Modes 1 to 14; payload patterns 6 (0xAA), 1 (random), 5 (0xFF), 11 (0x55), 10.
constexpr GenericRow kGenericRows[] = {
    {HWA_LINK_10_HALF, 1500, 0, 6, {S, C, C, C}, D, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_10_HALF, 512, 1, 1, {S, C, C, C}, D, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_10_HALF, 1500, 0, 5, {S, C, C, C}, D, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_10_HALF, 0, 0, 0, {S, C, C, C}, D, IEEE_TRAFFIC_TRANSMITTER},
    {HWA_LINK_10_HALF, 1500, 0, 1, {S, C, C, C}, D, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_10_HALF, 0, 0, 0, {C, C, C, C}, D, IEEE_TRAFFIC_RECEIVER},
    {HWA_LINK_10_HALF, 1500, 1, 1, {C, C, C, C}, D, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_10_HALF, 0, 0, 0, {C, C, C, C}, IEEE_AUTONEG_ENABLE, IEEE_TRAFFIC_NONE},
    {HWA_LINK_10_HALF, 1500, 0, 11, {S, C, C, C}, D, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_100_FULL, 512, 0, 10, {S, S, S, C}, 0, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_100_FULL, 0, 0, 0, {S, S, S, C}, 0, IEEE_TRAFFIC_TRANSMITTER},
    {HWA_LINK_100_FULL, 64, 0, 0, {S, S, C, S}, 0, IEEE_TRAFFIC_FRAMES},
    {HWA_LINK_100_FULL, 0, 0, 0, {S, C, C, C}, 0, IEEE_TRAFFIC_TRANSMITTER},
    {HWA_LINK_100_FULL, 0, 0, 0, {C, C, C, C}, 0, IEEE_TRAFFIC_RECEIVER},
};

} // namespace

// The statuses of set-up and traffic are dropped. A caller that has to know whether the mode was
// really entered cannot learn it from this return value.
HWA_STATUS IeeeRunTest(TEVO_ADAPTER_NODE* node, u32 mode, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering IeeeRunTest\n");
    // Without a stop flag the run could never end.
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Zero is meaningful in each field: selectors of 0 keep the PHY bits, and a TrafficKind of 0
    // matches no case in IeeeTransmitReceive, so a set-up that chooses no traffic just holds the
    // mode.
    IEEE_TEST_RECORD record{};
    (void)TevoClearAdapterStatistics(node);
    if (IeeeSetupTest(node, mode, &record) == HWA_SUCCESS) {
        (void)IeeeTransmitReceive(node, &record, stop);
    }
    // After a successful set-up the traffic routine has already waited for the flag and this
    // returns at once. It does the waiting when the set-up failed.
    WaitForStop(stop, 1);
    return IeeeStopTest(node);
}

// Unlike IeeeRunTest, a failed set-up here goes straight to the stop without waiting for the flag.
HWA_STATUS IeeeRunTestWithoutTraffic(TEVO_ADAPTER_NODE* node, u32 mode, u32 firstPatternWord,
                                     u32 secondPatternWord, TEVO_STOP_FLAG stop) {
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    IEEE_TEST_RECORD record{};
    // The words have to be in the record before IeeeSetupTest, because the set-up is where the
    // pattern would be programmed.
    record.CustomWords[0] = firstPatternWord;
    record.CustomWords[1] = secondPatternWord;
    if (IeeeSetupTest(node, mode, &record) == HWA_SUCCESS) {
        WaitForStop(stop, 1);
    }
    return IeeeStopTest(node);
}

// Mode 0 is settled first. Three MAC types are then told apart by external PHY, PHY identifier and
// finally MAC type, in that order; all other MAC types go by module number alone.
HWA_STATUS IeeeSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering IeeeSetupTest\n");
    if (node == NULL || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_STATUS locationStatus = HWA_SUCCESS;
    const u32 module = ModuleOf(node, &locationStatus);
    const u32 macType = static_cast<u32>(HwaGetMacType(h));
    // Starts at 0, which is in neither identifier list below, so a lookup that leaves it alone
    // falls through to the choice by MAC type.
    u32 phyId = 0;
    (void)HwaGetPhyId(h, &phyId);

    if (mode == IEEE_MODE_STOP) {
        (void)IeeeStopTest(node);
        // The status of the stop itself is dropped; mode 0 reports whether the adapter's location
        // could be read.
        return locationStatus;
    }

    if (IsOneOf(macType, {HWA_QUILLO_MAC_G2, HWA_TUNDRO_MAC_T106_X, HWA_TUNDRO_MAC_T106_A})) {
        // The search comes before the identifier checks, so a port with an external PHY takes that
        // program whatever its own PHY identifier is. The address found goes into the record that
        // the set-up receives.
        if (_IeeeFindInphiPhy(node, &record->ExternalPhyAddress) == HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _IeeeInPhiSetupTest\n");
            return _IeeeInPhiSetupTest(node, mode, record);
        }
        if (IsOneOf(phyId, {0x0B3D0242u, 0x0B3D0252u, 0x0B3D0240u, 0x0B3D0250u})) {
            HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _IeeeTundroSetupTest\n");
            return _IeeeTundroSetupTest(node, mode, record);
        }
        if (IsOneOf(phyId, {0x14100DD0u, 0x01410EA2u, 0x14100DD1u, 0x01410EA0u, 0x01410EA1u})) {
            HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _IeeeKeltoSetupTest\n");
            return _IeeeKeltoSetupTest(node, mode, record);
        }
        // The two tests below exclude each other and together cover the three MAC types of the
        // enclosing block, so exactly one program runs and replaces this initial value.
        HWA_STATUS status = HWA_SUCCESS;
        if (macType == HWA_TUNDRO_MAC_T106_X) {
            HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _IeeeCrandlePavikSetupTest\n");
            status = _IeeeCrandlePavikSetupTest(node, mode, record);
        }
        if (macType == HWA_QUILLO_MAC_G2 || macType == HWA_TUNDRO_MAC_T106_A) {
            HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _IeeePelmarkPavikxSetupTest\n");
            status = _IeeePelmarkPavikxSetupTest(node, mode, record);
        }
        return status;
    }

    switch (module) {
    case HWA_KELTO_MODULE:
        return _IeeeKeltoSetupTest(node, mode, record);
    case HWA_MIRDO_MODULE:
        return _IeeeMirdoSetupTest(node, mode, record);
    case HWA_TUNDRO_MODULE:
        return _IeeeTundroSetupTest(node, mode, record);
    case HWA_QUILLO_MODULE:
        return _IeeeQuilloSetupTest(node, mode, record);
    default:
        return HWA_NOT_IMPLEMENTED;
    }
}

HWA_STATUS IeeeTransmitReceive(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering IeeeTransmitReceive\n");
    if (node == NULL || record == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_STATUS status = HWA_SUCCESS;
    switch (record->TrafficKind) {
    case IEEE_TRAFFIC_TRANSMITTER:
        status = HwaSetTransmitUnit(h, TRUE);
        break;
    case IEEE_TRAFFIC_RECEIVER:
        status = HwaSetReceiveUnit(h, TRUE);
        break;
    case IEEE_TRAFFIC_FRAMES: {
        // A failure to enable the transmitter does not keep the frame loop from running; it is
        // only remembered and returned at the end. Refused sends are not reported at all.
        status = HwaSetTransmitUnit(h, TRUE);
        // The builder may write past the requested size (a tag), so the buffer has room beyond it.
        const u32 bufferSize = record->PacketSize + kFrameSlack;
        u8* frame = static_cast<u8*>(HwaAllocateMemory(bufferSize, __FILE__, __LINE__));
        // The break leaves the switch, not the function, so the wait at the bottom still holds the
        // mode until the caller raises the flag.
        if (frame == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
            break;
        }
        // Captures by reference and reads PacketSize at the time of the call: the first call sees
        // the requested size, later ones the built length stored below.
        auto build = [&]() {
            return _TevoBuildFormattedPacket(node, NULL, record->PacketType, record->PayloadPattern,
                                             record->PacketSize, record->Data, record->DataLength, frame);
        };
        record->PacketSize = build();
        if (record->PacketSize == 0) {
            // The builder could not get its parameter block: nothing to send.
            HwaFreeMemory(frame, __FILE__, __LINE__);
            status = HWA_RESOURCE_ALLOCATION_FAILED;
            break;
        }
        // Each round sends at most one frame and begins with a 100 microsecond pause, which also
        // sets the frame spacing. The buffer is freed only after this loop, when no further send
        // can use it.
        while (*static_cast<volatile s32*>(stop) != 1) {
            HwaDelayMicroseconds(kSendWaitMicroseconds);
            for (u32 attempt = 0; attempt < kSendAttempts; attempt++) {
                if (HwaTransmitData(h, frame, record->PacketSize, NULL) == HWA_SUCCESS) {
                    // New random data is built only after an accepted send, so a refused frame is
                    // retried with the same bytes. The result is ignored and PacketSize stays at
                    // the first built length.
                    if (record->PayloadPattern == kPatternRandom) {
                        (void)build();
                    }
                    break;
                }
                HwaDelayMicroseconds(kSendWaitMicroseconds);
            }
        }
        HwaFreeMemory(frame, __FILE__, __LINE__);
        break;
    }
    default:
        break;
    }
    // Holds the modes that need no loop, such as transmitter only, and the failed allocations.
    // After the frame loop the flag is already 1 and this returns at once.
    WaitForStop(stop, 1000);
    return status;
}

// Order matters: the fabric port's stop comes first and continues to the module step, whereas an
// external PHY that is found ends the routine before the module step.
HWA_STATUS IeeeStopTest(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 module = ModuleOf(node, NULL);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering IeeeStopTest\n");
    const u16 deviceId = node->PciDevice.DeviceId;
    if (deviceId == kFabricPortDeviceId) {
        // Its status stands only when nothing below sets another; the module step below always does.
        (void)_IeeeCrandlePavikStopTest(node);
    }
    // Other device identifiers skip the search for the PHY and go directly to the module's stop.
    if (deviceId >= kExternalPhyPortFirst && deviceId <= kExternalPhyPortLast) {
        u8 address = 0;
        // Without an external PHY the pattern is the port's own: the module's stop below undoes it.
        if (_IeeeFindInphiPhy(node, &address) == HWA_SUCCESS) {
            // The set-up keeps the PHY from the firmware until here: the write goes out under that
            // ownership (or takes its own), and giving the ownership back switches the PHY debug mode off.
            const HWA_STATUS status =
                HwaWriteI2CCombined(h, kExternalPhyTestRegister, kExternalPhyTestOff, address);
            // Sits between the write and the release because the release ends the PHY's debug
            // mode; the write gets 50 ms under it.
            HwaDelayMilliseconds(50);
            (void)HwaReleasePhyInterfaceOwnership(h);
            return status;
        }
    }
    switch (module) {
    case HWA_KELTO_MODULE:
        return _IeeeKeltoStopTest(node);
    case HWA_MIRDO_MODULE:
        (void)HwaSetTransmitUnit(h, TRUE);
        // A transmitter-only or receiver-only run enabled just one unit, so both are switched on
        // here. The receiver's status is the one returned.
        return HwaSetReceiveUnit(h, TRUE);
    case HWA_TUNDRO_MODULE:
        return _IeeeTundroStopTest(node);
    case HWA_QUILLO_MODULE:
        return _IeeeQuilloStopTest(node);
    default:
        return HWA_NOT_IMPLEMENTED;
    }
}

// Works in two stages: the mode fills the record, then the record's SpeedDuplex decides the link
// settings used for the reset.
HWA_STATUS GenericSetupIeeeTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    if (node == NULL || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_LINK_SETTINGS settings{};
    // The current settings are read first, so fields not assigned below go into the reset with the
    // adapter's own values.
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(h, &settings);

    // The bounds protect the table index. Mode 1 uses row 0 and mode 10 uses row 9, which is 100
    // Mb/s full duplex with 512-byte frames of pattern 10.
    if (mode >= IEEE_MODE_10BASE_T_FIRST && mode <= IEEE_MODE_100BASE_TX_LAST) {
        const GenericRow& row = kGenericRows[mode - IEEE_MODE_10BASE_T_FIRST];
        record->SpeedDuplex = row.speedDuplex;
        record->PacketSize = row.size;
        record->PacketType = row.type;
        record->PayloadPattern = row.pattern;
        std::memcpy(record->PhyOptions, row.options, sizeof(record->PhyOptions));
        record->AutoNegotiation = row.autoNeg;
        record->TrafficKind = row.traffic;
    } else if (mode >= IEEE_MODE_1000BASE_T_FIRST && mode <= IEEE_MODE_1000BASE_T_LAST) {
        // Only the speed is set for modes 15 to 19. Sizes, selectors and traffic kind stay as the
        // caller left them, which after IeeeRunTest means zero and no traffic.
        record->SpeedDuplex = HWA_LINK_1000_FULL;
    } else {
        // SpeedDuplex is not touched for other modes, so the switch below acts on whatever the
        // record already held.
        for (u32& option : record->PhyOptions) {
            option = IEEE_SELECT_CLEAR;
        }
        record->TrafficKind = IEEE_TRAFFIC_NONE;
    }

    switch (record->SpeedDuplex) {
    case HWA_LINK_10_HALF:
    case HWA_LINK_10_FULL:
    case HWA_LINK_100_HALF:
    case HWA_LINK_100_FULL:
        // Mode 8 is forced to 10 Mb/s here as well, although its row asks for negotiation;
        // _IeeeKeltoSetupTest applies that request to PHY register 0 later.
        settings.AutoNegEnabled = 0;
        settings.AutoNegAdvertisedSpeedDuplex = record->SpeedDuplex;
        settings.ForcedSpeedDuplex = record->SpeedDuplex;
        break;
    case HWA_LINK_1000_FULL:
    case HWA_LINK_10G_FULL:
        // Copper gigabit links need negotiation to settle master and slave, so it stays on and the
        // speed is fixed by advertising a single one.
        settings.AutoNegEnabled = 1;
        settings.AutoNegAdvertisedSpeedDuplex = record->SpeedDuplex;
        settings.ForcedSpeedDuplex = record->SpeedDuplex;
        break;
    default:
        break;
    }

    u16 control = 0;
    (void)HwaReadPhyRegister16(h, 0, &control);
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    const HWA_STATUS status = HwaResetLink(h, &settings, &state);
    // Callers write PHY registers as soon as this returns; the pause keeps those writes clear of
    // the link reset.
    HwaDelayMilliseconds(250);
    (void)HwaReadPhyRegister16(h, 0, &control);
    HwaMaskedDebugPrint(HWA_DEBUG_IEEE, "GenericSetupIeeeTest exit status is %x!\n", status);
    // A failed reset shows only in the debug print above; with valid arguments the caller gets
    // success.
    return HWA_SUCCESS;
}
