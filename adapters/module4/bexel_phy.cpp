// The iWARP family's PHY: identification from EEPROM section 2, clause-22 and clause-45 frames through the
// MDIO frame register, initialisation at open, the reset sequences by PHY type, the firmware heartbeat.
#include "bexel_i.h"
#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// MDIO frame fields.
constexpr u32 kClause22Start = 0x40000000u;
constexpr u32 kClause22Write = 0x10000000u;
constexpr u32 kClause22Read = 0x20000000u;
// Bits 29-28 hold the operation and bits 31-30 the start code. Clause-45 frames have a start code
// of 0, so no constant is needed for it, and an operation of 0 makes an address frame.
constexpr u32 kClause45Write = 0x10000000u;
constexpr u32 kClause45Read = 0x30000000u;
// Sets bit 17, the upper of the two turnaround bits between the register field and the 16 data
// bits.
constexpr u32 kTurnaround = 0x20000u;
constexpr u32 kAddressShift = 23;
constexpr u32 kRegisterShift = 18;
constexpr u32 kDataMask = 0xFFFFu;
// The frame field a PHY address fills (bits 27-23): the EEPROM byte beyond it would reach the operation and
// start bits.
constexpr u32 kPhyAddressMask = 0x1Fu;
// Clause-22 register numbers fill bits 22-18.
constexpr u32 kClause22LastRegister = 31;
// A clause-45 device selector may reach into the PHY-address bits (port 1 passes 32 + device) but never the
// operation and start bits 28-31: a read frame must not turn into a write.
constexpr u32 kClause45LastSelector = 0x3FFu;
// With 1 microsecond between polls, a frame gets at least about a millisecond to finish.
constexpr u32 kDonePolls = 1000;
constexpr u32 kClause22WaitMs = 3;

// Firmware PHY registers.
constexpr u32 kHeartbeatRegister = 0xD7EE;
// _HwaBexelIsLinkUp reads the same register number and wants exactly 0x70; here
// kFirmwareReadyLevel is a lower bound.
constexpr u32 kFirmwareStatusRegister = 0xD7FD;
constexpr u16 kFirmwareReadyLevel = 0x30;

HWA_BEXEL_ADAPTER_INTERFACE* Iface(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaBexelInterfaceOf(adapter);
}

// Gives the address already shifted into its frame field, ready to be combined with the rest. An
// EEPROM byte of 0x25 is masked to 5 and becomes 0x2800000.
u32 PhyAddress(HWA_ADAPTER_STRUCTURE* adapter) {
    return (static_cast<u32>(Iface(adapter)->PhyAddress) & kPhyAddressMask) << kAddressShift;
}

// A device of the port's own PHY (port 1 sets the lowest PHY-address bit through the device field).
u32 PortDevice(HWA_ADAPTER_STRUCTURE* adapter, u32 device) {
    return 32u * Iface(adapter)->Port + device;
}

// Identification is lazy: the EEPROM is read only while no PHY type is known, so register access
// works before _HwaBexelInitializePhy has run. Callers that pass no status pointer go on
// regardless of the result.
void IdentifyIfNeeded(HWA_ADAPTER_STRUCTURE* adapter, HWA_STATUS* status = NULL) {
    const HWA_STATUS s =
        Iface(adapter)->PhyType == HWA_BEXEL_PHY_NONE ? _HwaBexelIdentifyPhy(adapter) : HWA_SUCCESS;
    if (status != NULL) {
        *status = s;
    }
}

// The port-control bits of the 10-gigabit PHY types.
void SetPortControl(HWA_ADAPTER_STRUCTURE* adapter, u32 bits) {
    // Replaces only the bits under BEXEL_PORT_CONTROL_MASK and keeps the rest of the register. The
    // new bits are not masked, so callers must pass a value that lies within the mask.
    const u32 reg = BEXEL_PORT_CONTROL + BEXEL_PORT_BLOCK(Iface(adapter)->Port);
    _HwaBexelWriteIndirect(adapter, reg,
                           (_HwaBexelReadIndirect(adapter, reg) & ~BEXEL_PORT_CONTROL_MASK) | bits);
}

// These types share the firmware start path in _HwaBexelResetPhy. Type 9 has its own sequence
// there and must not be added here.
bool FirmwareResetType(s32 type) {
    return type == 3 || type == 4 || type == 8;
}

} // namespace

// Fills PhyType, FirmwarePhy, Clause22 and PhyAddress, on which all register access and the reset
// sequences depend. Each EEPROM word serves two ports, and a word that cannot be read leaves its
// fields unchanged.
HWA_STATUS _HwaBexelIdentifyPhy(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Entering Function _HwaBexelIdentifyPhy.\n");
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    const u32 s2 = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    const u32 port = iface->Port;
    const u32 pair = port / 2;
    // Even ports use the high byte and odd ports the low one. Ports 0 and 1 share word 0, and
    // ports 2 and 3 share word 1.
    const bool highByte = port % 2 == 0;
    u16 word = 0;
    HWA_STATUS status = HwaReadEeprom16(adapter, s2 + HWA_BEXEL_S2_PHY_TYPE + pair, &word);
    if (status == HWA_SUCCESS) {
        const s32 type = highByte ? word >> 8 : word & 0xFF;
        // The flags are worked out from the raw byte, before the type is limited. A byte of 0xFF
        // therefore marks a firmware PHY, while PhyType is stored as HWA_BEXEL_PHY_TYPE_MAX.
        iface->FirmwarePhy = (type == 4 || type == 8 || type >= 9) ? 1 : 0;
        iface->Clause22 = (type == 2 || type == 5) ? 1 : 0;
        iface->PhyType = type > HWA_BEXEL_PHY_TYPE_MAX ? HWA_BEXEL_PHY_TYPE_MAX : type;
    }
    status = HwaReadEeprom16(adapter, s2 + HWA_BEXEL_S2_PHY_ADDRESS + pair, &word);
    if (status == HWA_SUCCESS) {
        iface->PhyAddress = highByte ? word >> 8 : word & 0xFF;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaBexelIdentifyPhy: Phy identified as PHY TYPE %d.\n",
                        iface->PhyType);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaBexelIdentifyPhy: Phy address set to %d.\n", iface->PhyAddress);
    return status;
}

// ---- frames
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelCheckPhyInterruptStatus(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Entering Function _HwaBexelCheckPhyInterruptStatus.\n");
    u32 value = 0;
    for (u32 i = 0; i < kDonePolls; i++) {
        value = _HwaBexelReadIndirect(adapter, BEXEL_MDIO_STATUS);
        if ((value & BEXEL_MDIO_DONE) != 0) {
            // Writes the DONE bit back once it is seen. A clause-45 access waits twice, once per
            // frame, and a leftover DONE would end the second wait too early.
            _HwaBexelWriteIndirect(adapter, BEXEL_MDIO_STATUS, BEXEL_MDIO_DONE);
            break;
        }
        HwaDelayMicroseconds(1);
    }
    if (value == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE,
                            "PHY Not Responding, interrupt Status = 0x%X.\n", value);
        return HWA_TIMEOUT_ERROR;
    }
    return HWA_SUCCESS;
}

// One frame does the whole access: it is written, given a fixed wait, and the result is read from
// the same register. The DONE bit is not polled on this path, so success only means that the
// arguments were valid, not that a PHY answered.
HWA_STATUS _HwaBexelReadPhyRegisterClause22(HWA_ADAPTER_STRUCTURE* adapter, u32 reg, u16* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Entering Function _HwaBexelReadPhyRegisterClause22.\n");
    if (reg > kClause22LastRegister || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // For PHY address 2 and register 4 the frame is 0x61120000: start and read 0x60000000, address
    // 0x1000000, register 0x100000 and turnaround 0x20000.
    _HwaBexelWriteIndirect(adapter, BEXEL_MDIO_CONTROL,
                           kClause22Start | kClause22Read | kTurnaround | PhyAddress(adapter) |
                               reg << kRegisterShift);
    // The data is picked up from the control register right after this wait, so shortening it
    // risks reading before the frame is through.
    HwaDelayMilliseconds(kClause22WaitMs);
    *value = static_cast<u16>(_HwaBexelReadIndirect(adapter, BEXEL_MDIO_CONTROL) & kDataMask);
    return HWA_SUCCESS;
}

// Carries the value in the low 16 bits of the same frame. As with the read, only the register
// number is checked and completion is not confirmed.
HWA_STATUS _HwaBexelWritePhyRegisterClause22(HWA_ADAPTER_STRUCTURE* adapter, u32 reg, u16 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Entering Function _HwaBexelWritePhyRegisterClause22.\n");
    if (reg > kClause22LastRegister) {
        return HWA_PARAMETER_INVALID;
    }
    _HwaBexelWriteIndirect(adapter, BEXEL_MDIO_CONTROL,
                           kClause22Start | kClause22Write | kTurnaround | PhyAddress(adapter) |
                               reg << kRegisterShift | value);
    HwaDelayMilliseconds(kClause22WaitMs);
    return HWA_SUCCESS;
}

// Takes two frames, because a clause-45 frame has no room for both a register number and data: the
// first selects the register, the second fetches its value. If either wait fails, *value is left
// untouched, so callers must look at the status.
HWA_STATUS _HwaBexelReadPhyRegisterClause45(HWA_ADAPTER_STRUCTURE* adapter, u32 device, u32 reg, u16* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Entering Function _HwaBexelReadPhyRegisterClause45.\n");
    if (device > kClause45LastSelector || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The device number is combined with the PHY address by OR. Port 1 and device 3 give 35, which
    // shifts to 0x8C0000: device 3 in bits 22-18 plus bit 23 of the address field.
    const u32 frame = device << kRegisterShift | PhyAddress(adapter) | kTurnaround;
    // No operation bits are set, which makes this the address frame. Register numbers above 0xFFFF
    // lose their upper bits here instead of being refused.
    _HwaBexelWriteIndirect(adapter, BEXEL_MDIO_CONTROL, frame | (reg & kDataMask));
    HWA_STATUS status = _HwaBexelCheckPhyInterruptStatus(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    _HwaBexelWriteIndirect(adapter, BEXEL_MDIO_CONTROL, frame | kClause45Read);
    status = _HwaBexelCheckPhyInterruptStatus(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *value = static_cast<u16>(_HwaBexelReadIndirect(adapter, BEXEL_MDIO_CONTROL) & kDataMask);
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "_HwaBexelReadPhyRegisterClause45 returned value %d.\n",
                        (int)*value);
    return HWA_SUCCESS;
}

// The same pair of frames as the read, with the value in the second one. The data frame is not
// sent if the address frame fails, as it would then go to whichever register was selected before.
HWA_STATUS _HwaBexelWritePhyRegisterClause45(HWA_ADAPTER_STRUCTURE* adapter, u32 device, u32 reg, u16 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Entering Function _HwaBexelWritePhyRegisterClause45.\n");
    if (device > kClause45LastSelector) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 frame = device << kRegisterShift | PhyAddress(adapter) | kTurnaround;
    _HwaBexelWriteIndirect(adapter, BEXEL_MDIO_CONTROL, frame | (reg & kDataMask));
    HWA_STATUS status = _HwaBexelCheckPhyInterruptStatus(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    _HwaBexelWriteIndirect(adapter, BEXEL_MDIO_CONTROL, frame | kClause45Write | value);
    return _HwaBexelCheckPhyInterruptStatus(adapter);
}

// ---- slots ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    // The PHY type decides the frame format. A clause-22 PHY takes the register number alone,
    // while a clause-45 PHY also needs a device and gets 1.
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    IdentifyIfNeeded(adapter);
    return Iface(adapter)->Clause22 ? _HwaBexelReadPhyRegisterClause22(adapter, reg, value)
                                    : _HwaBexelReadPhyRegisterClause45(adapter, 1, reg, value);
}

HWA_STATUS _HwaBexelWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    IdentifyIfNeeded(adapter);
    return Iface(adapter)->Clause22 ? _HwaBexelWritePhyRegisterClause22(adapter, reg, value)
                                    : _HwaBexelWritePhyRegisterClause45(adapter, 1, reg, value);
}

HWA_STATUS _HwaBexelReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The one access path that stops when identification fails, before a frame is sent. On a
    // clause-22 PHY the device argument is ignored.
    HWA_STATUS status = HWA_SUCCESS;
    IdentifyIfNeeded(adapter, &status);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return Iface(adapter)->Clause22 ? _HwaBexelReadPhyRegisterClause22(adapter, reg, value)
                                    : _HwaBexelReadPhyRegisterClause45(adapter, device, reg, value);
}

HWA_STATUS _HwaBexelWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    IdentifyIfNeeded(adapter);
    return Iface(adapter)->Clause22 ? _HwaBexelWritePhyRegisterClause22(adapter, reg, value)
                                    : _HwaBexelWritePhyRegisterClause45(adapter, device, reg, value);
}

// Returns the stored EEPROM byte without identifying the PHY first and without the five-bit mask
// that PhyAddress applies to frames.
u32 _HwaBexelGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(static_cast<HWA_ADAPTER_STRUCTURE*>(handle));
    return iface != NULL ? static_cast<u32>(iface->PhyAddress) : 0;
}

// The identifier is read from the PHY once and then kept in the interface. Types outside 4 to 9
// are never asked and return whatever is stored.
HWA_STATUS _HwaBexelGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Entering function _HwaBexelGetPhyId.\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface == NULL || phyId == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    IdentifyIfNeeded(adapter);
    // An identifier of 0 counts as not yet read, so a PHY that returned 0 is asked again on the
    // next call.
    if (iface->PhyId == 0 && iface->PhyType >= 4 && iface->PhyType <= 9) {
        const u16 high = _HwaReadPhyRegEx(adapter, 1, 2);
        const u16 low = _HwaReadPhyRegEx(adapter, 1, 3);
        // The lowest four bits are the revision and are kept apart, so that revisions of one PHY
        // share an identifier. High 0x1234 and low 0x5678 give 0x12345670 and revision 8.
        iface->PhyId = static_cast<u32>(high) << 16 | (low & 0xFFF0u);
        iface->PhyRevision = low & 0xFu;
    }
    *phyId = iface->PhyId;
    return HWA_SUCCESS;
}

// ---- initialisation, heartbeat, firmware start, resets
// ------------------------------------------------------

HWA_STATUS _HwaBexelInitializePhy(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Entering Function _HwaBexelInitializePhy.\n");
    (void)_HwaBexelIdentifyPhy(adapter);
    // Identification must come first, as the type selects the setup: types 4 to 9 only get their
    // port-control bits, type 2 runs its full start sequence and can fail, and other types need
    // nothing here.
    const s32 type = Iface(adapter)->PhyType;
    if (type >= 4 && type <= 9) {
        SetPortControl(adapter, BEXEL_PORT_CONTROL_10G);
    } else if (type == 2) {
        return _HwaBexel1gbPhyFw(adapter);
    }
    return HWA_SUCCESS;
}

// Running firmware keeps changing the heartbeat register, so two reads 10 ms apart that differ
// prove it is alive. Equal reads count as no heartbeat, and each call costs at least those 10 ms.
BOOLEAN _HwaBexelCheckPhyFwHeartbeat(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Entering Function _HwaBexelCheckPhyFwHeartbeat.\n");
    const u32 device = PortDevice(adapter, 3);
    const u16 first = _HwaReadPhyRegEx(adapter, device, kHeartbeatRegister);
    HwaDelayMilliseconds(10);
    const u16 second = _HwaReadPhyRegEx(adapter, device, kHeartbeatRegister);
    if (first != second) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HeartBeat found\n");
        return TRUE;
    }
    return FALSE;
}

// Loads a fixed register sequence into the port's own PHY and then waits for the firmware to show
// a heartbeat. _HwaBexelResetPhy calls it only when no heartbeat is found, since it starts with a
// PHY reset.
HWA_STATUS _HwaBexel10gbPhyFw(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Entering Function _HwaBexel10gbPhyFw.\n");
    const s32 type = Iface(adapter)->PhyType;
    // Types 4 and 8 take other values in three of the steps; the rest of the sequence is common.
    const bool a = type == 4 || type == 8;
    const u32 d1 = PortDevice(adapter, 1);
    const u32 d3 = PortDevice(adapter, 3);
    struct Step {
        u32 Device;
        u32 Register;
        u16 Value;
    };
    // The order is part of the sequence: register 0xC300 is set to 0 near the start and to 2 as
    // the last step, after the other registers have their values.
    const Step steps[] = {
        {d1, 0x0000, 0x8000},
        {d1, 0xC300, 0x0000},
        {d1, 0xC316, 0x000A},
        {d1, 0xC318, 0x0052},
        {d1, 0xC302, static_cast<u16>(a ? 0x000C : 0x0004)},
        {d1, 0xC319, static_cast<u16>(a ? 0x0008 : 0x0038)},
        {d3, 0x0027, static_cast<u16>(a ? 0x0001 : 0x0013)},
        {d1, 0xC31A, 0x0098},
        {d3, 0x0026, 0x0E00},
        {d1, 0xD006, 0x0007},
        {d1, 0xD007, 0x000A},
        {d1, 0xD008, 0x0009},
        {d3, 0x0028, 0xA528},
        {d1, 0xC300, 0x0002},
    };
    for (const Step& step : steps) {
        _HwaWritePhyRegEx(adapter, step.Device, step.Register, step.Value);
    }
    // Fixed start time before the first check. The ten tries that follow take at least 11 ms each,
    // 1 here and 10 inside the heartbeat check, so failure is reported after about 800 ms at the
    // earliest.
    HwaDelayMilliseconds(690);
    for (u32 i = 0; i < 10; i++) {
        HwaDelayMilliseconds(1);
        if (_HwaBexelCheckPhyFwHeartbeat(adapter)) {
            return HWA_SUCCESS;
        }
    }
    return HWA_ADAPTER_INIT_FAILED;
}

// Bit 15 of register 0 starts the reset and reads as 1 until the PHY is done. The loop has no
// delay of its own; on the clause-22 path each read already waits 3 ms, which makes 100 reads
// about 300 ms.
HWA_STATUS _HwaBexelResetPhyClause22(HWA_ADAPTER_STRUCTURE* adapter) {
    (void)HwaWritePhyRegister16(adapter, 0, 0x8000);
    for (u32 i = 0; i < 100; i++) {
        if ((_HwaReadPhyReg(adapter, 0) & 0x8000) == 0) {
            return HWA_SUCCESS;
        }
    }
    return HWA_TIMEOUT_ERROR;
}

// A nonzero argument is refused before any register is touched. Otherwise bit 14 of register 0 is
// cleared and bits 12, 8 and 6 are set, with the others kept: 0x6000 becomes 0x3140.
HWA_STATUS _HwaBexelSetPhyAutoneg(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN enable) {
    if (enable) {
        return HWA_NOT_IMPLEMENTED;
    }
    const u16 control = _HwaReadPhyReg(adapter, 0);
    (void)HwaWritePhyRegister16(adapter, 0, static_cast<u16>((control & 0xBFFF) | 0x1140));
    (void)_HwaReadPhyReg(adapter, 0);
    (void)_HwaReadPhyReg(adapter, 23);
    (void)_HwaReadPhyReg(adapter, 30);
    return HWA_SUCCESS;
}

// Start sequence of PHY type 2, used both at initialisation and by _HwaBexelResetPhy. The reset
// has to succeed before the settings that follow; on a timeout they are skipped and the status is
// returned.
HWA_STATUS _HwaBexel1gbPhyFw(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Entering Function _HwaBexel1gbPhyFw.\n");
    SetPortControl(adapter, BEXEL_PORT_CONTROL_1G);
    (void)_HwaReadPhyReg(adapter, 1);
    (void)HwaWritePhyRegister16(adapter, 23, 0xB000);
    const HWA_STATUS status = _HwaBexelResetPhyClause22(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    (void)_HwaBexelSetPhyAutoneg(adapter, FALSE);
    (void)_HwaReadPhyReg(adapter, 25);
    (void)HwaWritePhyRegister16(adapter, 25, 0xFFEE);
    (void)_HwaReadPhyReg(adapter, 25);
    // Keeps bits 0-4 and 10-13, clears bits 5-9, the 10 and 100 megabit abilities, and sets the
    // top two: 0x01E1 becomes 0xC001.
    u16 value = _HwaReadPhyReg(adapter, 4);
    (void)HwaWritePhyRegister16(adapter, 4, static_cast<u16>((value & 0x3C1F) | 0xC000));
    (void)_HwaReadPhyReg(adapter, 4);
    // Clears only bit 8, the half-duplex gigabit ability, so 0x0300 becomes 0x0200.
    value = _HwaReadPhyReg(adapter, 9);
    (void)HwaWritePhyRegister16(adapter, 9, static_cast<u16>(value & 0xFEFF));
    (void)_HwaReadPhyReg(adapter, 9);
    return status;
}

// Chooses the reset sequence by PHY type: 3, 4 and 8 start their firmware if needed and wait for
// it, 2 runs the gigabit sequence, and 9 reloads its own registers. Other types succeed without a
// register access, so success does not always mean that a reset took place.
HWA_STATUS _HwaBexelResetPhy(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Entering Function _HwaBexelResetPhy.\n");
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    const s32 type = iface->PhyType;
    if (FirmwareResetType(type)) {
        HWA_STATUS result = HWA_SUCCESS;
        // Firmware that is already running is left alone; the long start sequence runs only
        // without a heartbeat.
        if (!_HwaBexelCheckPhyFwHeartbeat(adapter)) {
            result = _HwaBexel10gbPhyFw(adapter);
        }
        if (result == HWA_SUCCESS) {
            // Waits for the firmware to reach its ready level. Each miss costs 10 ms, so 600 polls
            // allow about 6 seconds. The result is set to failed on a miss and back to success
            // once the level is reached.
            for (u32 poll = 0; poll < 600; poll++) {
                const u16 value = _HwaReadPhyRegEx(adapter, 3, kFirmwareStatusRegister);
                // Only a 0 on the very first poll triggers these two writes; a later 0 is an
                // ordinary miss.
                if (poll == 0 && value == 0) {
                    _HwaWritePhyRegEx(adapter, 3, 0xE854, 0xC0);
                    _HwaWritePhyRegEx(adapter, 3, 0xE854, 0x40);
                    continue;
                }
                if (value < kFirmwareReadyLevel) {
                    result = HWA_ADAPTER_INIT_FAILED;
                    HwaDelayMilliseconds(10);
                } else {
                    result = HWA_SUCCESS;
                    break;
                }
            }
        }
        // These registers are written only once the firmware is ready; after a failed start they
        // are skipped.
        if (result == HWA_SUCCESS) {
            _HwaWritePhyRegEx(adapter, 1, 0xD003, 0);
            _HwaWritePhyRegEx(adapter, 1, 0xF00D, 0xFE);
            _HwaWritePhyRegEx(adapter, 1, 0xF00E, 0x32);
            _HwaWritePhyRegEx(adapter, 1, 0xF00F, 0x2);
            _HwaWritePhyRegEx(adapter, 1, 0xC314, 0x63);
        }
        return result;
    }
    if (type == 2) {
        return _HwaBexel1gbPhyFw(adapter);
    }
    if (type == 9) {
        // As in _HwaBexel10gbPhyFw, the device numbers carry the port, so port 1 uses 33 and 35.
        const u32 d1 = PortDevice(adapter, 1);
        const u32 d3 = PortDevice(adapter, 3);
        _HwaWritePhyRegEx(adapter, d1, 0x0000, 0x8000);
        _HwaWritePhyRegEx(adapter, d1, 0xC300, 0);
        _HwaWritePhyRegEx(adapter, d1, 0xC302, 0x0C);
        _HwaWritePhyRegEx(adapter, d1, 0xC316, 0x0A);
        _HwaWritePhyRegEx(adapter, d1, 0xC318, 0x52);
        _HwaWritePhyRegEx(adapter, d1, 0xC31A, 0x80);
        // This is where a type 9 loopback takes effect. _HwaBexelSetLoopbackMode sets or clears
        // Type9Loopback and then requests a reset, so changing the flag alone does nothing until
        // this sequence runs again.
        _HwaWritePhyRegEx(adapter, d3, 0x0026, static_cast<u16>(iface->Type9Loopback == 1 ? 0x0E03 : 0x0E00));
        _HwaWritePhyRegEx(adapter, d1, 0xC319, 0x10);
        _HwaWritePhyRegEx(adapter, d3, 0x0027, 0x13);
        _HwaWritePhyRegEx(adapter, d1, 0xD006, 7);
        _HwaWritePhyRegEx(adapter, d1, 0xD007, 0x0A);
        _HwaWritePhyRegEx(adapter, d1, 0xD008, 9);
        _HwaWritePhyRegEx(adapter, d3, 0x0028, 0xA528);
        _HwaWritePhyRegEx(adapter, d3, 0x0022, 0x406D);
        _HwaWritePhyRegEx(adapter, d3, 0x0023, 0x20);
        _HwaWritePhyRegEx(adapter, d1, 0xC300, 2);
        // Registers 0xD006 to 0xD008 are written a second time with other values after 0xC300 is
        // set to 2, so the two groups must not be merged.
        _HwaWritePhyRegEx(adapter, d1, 0xD006, 0x0B);
        _HwaWritePhyRegEx(adapter, d1, 0xD007, 3);
        _HwaWritePhyRegEx(adapter, d1, 0xD008, 4);
        HwaDelayMilliseconds(10);
        // Allows ten misses with 100 ms after each and gives up on the eleventh. With the 10 ms
        // inside each check, failure comes after a little over a second.
        for (u32 miss = 0; !_HwaBexelCheckPhyFwHeartbeat(adapter); miss++) {
            if (miss >= 10) {
                return HWA_ADAPTER_INIT_FAILED;
            }
            HwaDelayMilliseconds(100);
        }
        return HWA_SUCCESS;
    }
    return HWA_SUCCESS;
}
