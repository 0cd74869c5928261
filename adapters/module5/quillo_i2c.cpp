// Module 5 glue: the I2C word engine, the module EEPROM, GetSfpType and the sideband (quillo_i2c.h).
#include "quillo_i2c.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_link_cfg.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_phy.h"
#include "shared/quillo_regs.h"

namespace {

// The pluggable module's EEPROM.
constexpr u8 kModuleEeprom = 0xA0;
// The firmware's PHY select for the pluggable module.
constexpr u8 kPhySelectModule = 2;
// Identifier bytes (byte 0 of the module EEPROM) of SFP and QSFP modules.
constexpr u8 kModuleIds[] = {0x03, 0x0C, 0x0D};

// The waits between polls add up to 100 * 100 us = 10 ms here and 1000 * 10 us = 10 ms for the
// sideband; register access time comes on top. A change to a count or an interval changes how long
// a caller can block while it holds the PHY ownership.
constexpr u32 kI2cPolls = 100;
constexpr u32 kI2cPollUs = 100;
constexpr u32 kSbPolls = 1000;
constexpr u32 kSbPollUs = 10;

// PHY types of the firmware's link status by media class.
constexpr u8 kFiberTypes[] = {1, 2, 3, 4, 12, 13, 20, 21, 25, 26, 27, 28, 29, 30, 31, 33, 34, 35};
// No value is in both lists and 0 is in neither, so the order in which they are searched does not
// matter and a zeroed link status matches no media class.
constexpr u8 kCopperTypes[] = {10, 11, 17, 18, 19, 22, 23, 24, 32, 36, 48, 49};

// The search value stays a u32, so a wider value is not cut down to a byte before the comparison:
// 0x103 does not match an entry of 0x03.
template <size_t N> bool In(const u8 (&set)[N], u32 value) {
    for (u8 v : set) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

// Picks the route of the byte functions: TRUE sends them through the firmware's admin queue PHY
// register commands, FALSE through the I2C command registers, which need the PHY interface
// ownership.
bool AqRoute(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloIsLinkFirmware60(handle) != FALSE;
}

// The record is embedded in the family block, so the pointer is good only as long as the block is.
// It is NULL for a handle without a block.
quillo_hw* HwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    return iface != NULL ? &iface->head.hw : NULL;
}

// PHY interface ownership for one register-route access; the lines go to the command register when the
// ownership was taken here.
HWA_STATUS TakeForCommands(HwaQuilloPhyInterfaceHold& hold, HWA_ADAPTER_HANDLE handle, u8 port) {
    // Take also succeeds when the ownership was already held. Taken is then false and the lines
    // stay as the holder set them, so a nested access does not switch the mode under its caller.
    const HWA_STATUS status = hold.Take();
    if (status != HWA_SUCCESS || !hold.Taken()) {
        return status;
    }
    // If the switch fails the ownership is already taken; the caller's hold gives it back when it
    // goes out of scope.
    return _HwaQuilloI2cCommandMode(handle, port);
}

// The command register's device select for an I2C device address: bits 3:1 of it.
u32 DeviceSelect(u8 deviceAddress) {
    // The address's high nibble is not part of the select. 0xA0 gives 0, 0xA2 gives 1 and 0xA8
    // gives 4.
    return (u32)(deviceAddress >> 1) << QUILLO_I2C_COMMAND_DEVICE_SHIFT & QUILLO_I2C_COMMAND_DEVICE_MASK;
}

// Runs one word transfer for both directions: check the port, own the PHY interface, write the
// command, wait for ready, then read the register back for the outcome. For a write, value is only
// read; for a read, it is set only on success. Each return after the ownership step releases
// through the hold's destructor.
HWA_STATUS WordCommand(HWA_ADAPTER_HANDLE handle, u8 reg, u8 deviceAddress, u8 port, bool read, u16* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n",
                        read ? "_HwaQuilloReadI2CWordByMdioPort" : "_HwaQuilloWriteI2CWordByMdioPort");
    if (port >= QUILLO_I2C_PORTS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Invalid port number\n");
        return HWA_PARAMETER_INVALID;
    }
    HwaQuilloPhyInterfaceHold ownership(handle);
    HWA_STATUS status = TakeForCommands(ownership, handle, port);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 offset = QUILLO_I2C_COMMAND + 4u * port;
    // The command is built from zero. A read leaves the data bits clear and sets the read bit; a
    // write puts the 16-bit value in the low bits and leaves the read bit clear.
    u32 command = (u32)reg << QUILLO_I2C_COMMAND_REGISTER_SHIFT | DeviceSelect(deviceAddress);
    command |= read ? QUILLO_I2C_COMMAND_READ : *value;
    status = HwaWriteMacRegister32(handle, offset, command);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaQuilloWaitForI2CCommand(handle, port);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 result = 0;
    // The wait reports only that the ready bit came up and keeps no register value, so the
    // register is read once more for the error bit and the data.
    status = HwaReadMacRegister32(handle, offset, &result);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((result & QUILLO_I2C_COMMAND_ERROR) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, read ? "Can't read command to I2C (error on CMD CSR).\n"
                                                     : "Can't write command to I2C (error on CMD CSR).\n");
        return HWA_IO_FAILURE;
    }
    if (read) {
        *value = (u16)(result & QUILLO_I2C_COMMAND_DATA_MASK);
    }
    return HWA_SUCCESS;
}

// Writes one byte as a word whose low half is the new byte and whose high half is the byte after
// it, read first. Writing 0x5A in front of a byte 0x33 sends 0x335A. The ownership is held from
// before that read until the write has finished, so that no other owner can change the following
// byte in between.
HWA_STATUS RegisterRouteWrite(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value) {
    const u8 port = _HwaQuilloI2cRoutePort(handle);
    // The route's port comes from the firmware's MDIO port (one more on the Yonn boards): one beyond the
    // four masters names no register of theirs, and nothing is touched for it.
    if (port >= QUILLO_I2C_PORTS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Invalid port number\n");
        return HWA_PARAMETER_INVALID;
    }
    HwaQuilloPhyInterfaceHold ownership(handle);
    HWA_STATUS status = TakeForCommands(ownership, handle, port);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The command writes a word: the byte that follows keeps its value.
    u8 next = 0;
    // The cast keeps the address in a byte, so for byteAddress 0xFF the following byte is the one
    // at 0.
    status = HwaReadI2CByte(handle, (u8)(byteAddress + 1), deviceAddress, &next);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE, "Can't read next byte from eeprom.\n");
        return status;
    }
    const u32 offset = QUILLO_I2C_COMMAND + 4u * port;
    u32 command = 0;
    // Unlike the word commands, this one starts from the register's present content: bits outside
    // the device, register, data and read fields are written back as they were read. Clearing the
    // read bit is what makes the command a write.
    status = HwaReadMacRegister32(handle, offset, &command);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Can't read from I2C register.\n");
        return status;
    }
    command &= ~(QUILLO_I2C_COMMAND_DEVICE_MASK | QUILLO_I2C_COMMAND_REGISTER_MASK |
                 QUILLO_I2C_COMMAND_DATA_MASK | QUILLO_I2C_COMMAND_READ);
    // The device select is the one the word commands (and so the read of the following byte above) use,
    // bits 3:1 of the address: taken from bits 2:1 alone, a device at 0xA8 to 0xAF would have its
    // following byte read from it and the word written to another device.
    command |= DeviceSelect(deviceAddress) | (u32)byteAddress << QUILLO_I2C_COMMAND_REGISTER_SHIFT |
               (u32)next << 8 | value;
    status = HwaWriteMacRegister32(handle, offset, command);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Can't write data to I2C eeprom at address %d.\n",
                            byteAddress);
        return status;
    }
    status = _HwaQuilloWaitForI2CCommand(handle, port);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Ready comes with the error bit when the device refused the word (a NACK): that write did not
    // happen and is no success.
    status = HwaReadMacRegister32(handle, offset, &command);
    if (status == HWA_SUCCESS && (command & QUILLO_I2C_COMMAND_ERROR) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Can't write command to I2C (error on CMD CSR).\n");
        status = HWA_IO_FAILURE;
    }
    return status;
}

// Nothing masks the fields when they are combined, so both limits are tested first; on failure the
// command is left unset. Only the port number's lowest bit goes in: ports 0 and 2 give 0, ports 1
// and 3 give 1.
HWA_STATUS SidebandCommand(HWA_ADAPTER_HANDLE handle, u32 reg, u32 destination, u32* command) {
    if (destination > QUILLO_SB_OCFAB_DESTINATION_MAX || reg > QUILLO_SB_OCFAB_REGISTER_MAX) {
        return HWA_PARAMETER_INVALID;
    }
    *command = reg | (HwaGetPortNumber(handle) % 2u) << QUILLO_SB_OCFAB_PORT_SHIFT |
               destination << QUILLO_SB_OCFAB_DESTINATION_SHIFT;
    return HWA_SUCCESS;
}

} // namespace

// Releases only what this object acquired. An ownership that was already held when Take ran stays
// with its holder.
HwaQuilloPhyInterfaceHold::~HwaQuilloPhyInterfaceHold() {
    if (taken_) {
        (void)HwaReleasePhyInterfaceOwnership(handle_);
    }
}

HWA_STATUS HwaQuilloPhyInterfaceHold::Take() {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle_);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Success here does not mean that this object owns anything: when the adapter already holds
    // the ownership, taken_ stays false and the earlier holder remains responsible for the
    // release. A second Take on the same object is also harmless, as it acquires nothing more.
    if (taken_ || adapter->PhyInterfaceOwnershipHeld) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HwaAcquirePhyInterfaceOwnership(handle_);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: Failed to acquire PHY NVM ownership\n");
        return status;
    }
    // Set only after the acquire succeeded, so the destructor does not give back an ownership that
    // was refused.
    taken_ = true;
    return HWA_SUCCESS;
}

// An MDIO port number of 1 gives port 1, or 2 on a Yonn board. The result is not limited to the
// existing masters, so whoever forms a register offset from it has to compare it with
// QUILLO_I2C_PORTS first.
u8 _HwaQuilloI2cRoutePort(HWA_ADAPTER_HANDLE handle) {
    const quillo_hw* hw = HwOf(handle);
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    u8 port = hw != NULL ? (u8)hw->func_caps.mdio_port_num : 0;
    if (adapter != NULL && _HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        port++;
    }
    return port;
}

// The ports' parameter registers lie 4 bytes apart, so port 2 is at QUILLO_I2C_PARAMS + 8. The
// port check keeps the offset within the masters' registers. Call it with the PHY interface
// ownership held, as TakeForCommands does.
HWA_STATUS _HwaQuilloI2cCommandMode(HWA_ADAPTER_HANDLE handle, u8 port) {
    if (port >= QUILLO_I2C_PORTS) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaModifyMacReg(handle, QUILLO_I2C_PARAMS + 4u * port, QUILLO_I2C_BB_ENABLE, 0);
}

HWA_STATUS _HwaQuilloReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloReadI2CEeprom8");
    return _HwaQuilloReadI2CByte(handle, byteAddress, kModuleEeprom, value);
}

HWA_STATUS _HwaQuilloWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloWriteI2CEeprom8");
    return _HwaQuilloWriteI2CByte(handle, byteAddress, kModuleEeprom, value);
}

// Both routes set the value only on success, so a caller's variable keeps its content after a
// failure.
HWA_STATUS _HwaQuilloReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!AqRoute(handle)) {
        return _HwaQuilloReadI2CByteByMdioPort(handle, byteAddress, deviceAddress,
                                               _HwaQuilloI2cRoutePort(handle), value);
    }
    quillo_hw* hw = HwOf(handle);
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    u32 word = 0;
    HWA_STATUS status = HWA_SUCCESS;
    // A failure is recorded instead of returned at once, so that the tools' admin queue is
    // released on both outcomes. Whatever the firmware's error was, the caller sees
    // HWA_INVALID_PHY_REGISTER.
    if (quillo_aq_get_phy_register(hw, kPhySelectModule, deviceAddress & 7u, FALSE, FALSE, 0, byteAddress,
                                   &word, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: can't read PHY register via AQ command.\n");
        status = HWA_INVALID_PHY_REGISTER;
    } else {
        *value = (u8)word;
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

// The admin queue route hands the firmware the single byte, while the register route has to read
// the following byte first. A write on the register route can therefore fail because of that read,
// before anything was written.
HWA_STATUS _HwaQuilloWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloWriteI2CByte");
    if (!AqRoute(handle)) {
        return RegisterRouteWrite(handle, byteAddress, deviceAddress, value);
    }
    quillo_hw* hw = HwOf(handle);
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (quillo_aq_set_phy_register(hw, kPhySelectModule, deviceAddress & 7u, FALSE, FALSE, 0, byteAddress,
                                   value, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: can't write PHY register via AQ command.\n");
        status = HWA_INVALID_PHY_REGISTER;
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

HWA_STATUS _HwaQuilloReadI2CWordByMdioPort(HWA_ADAPTER_HANDLE handle, u8 reg, u8 deviceAddress, u8 port,
                                           u16* value) {
    // WordCommand stores through the pointer without a test of its own, so NULL has to be stopped
    // here.
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return WordCommand(handle, reg, deviceAddress, port, true, value);
}

HWA_STATUS _HwaQuilloWriteI2CWordByMdioPort(HWA_ADAPTER_HANDLE handle, u8 reg, u8 deviceAddress, u8 port,
                                            u16 value) {
    // The address of the by-value parameter is enough, because a write only reads through it.
    return WordCommand(handle, reg, deviceAddress, port, false, &value);
}

// Reads a word starting at the byte address itself, odd or even, and keeps the low half, which is
// the addressed byte. The high half is dropped.
HWA_STATUS _HwaQuilloReadI2CByteByMdioPort(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress,
                                           u8 port, u8* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 word = 0;
    const HWA_STATUS status =
        _HwaQuilloReadI2CWordByMdioPort(handle, byteAddress, deviceAddress, port, &word);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Unable to read data.\n");
        return status;
    }
    *value = (u8)word;
    return HWA_SUCCESS;
}

// Replaces one byte within its even-aligned word. With 0x2211 read at 0x14, writing 0xAB to 0x15
// sends 0xAB11, and writing it to 0x14 sends 0x22AB. The read and the write are separate commands,
// and each takes the ownership for itself unless the caller already holds it.
HWA_STATUS _HwaQuilloWriteI2CByteByMdioPort(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress,
                                            u8 port, u8 value) {
    const u8 even = (u8)(byteAddress & 0xFEu);
    u16 word = 0;
    HWA_STATUS status = _HwaQuilloReadI2CWordByMdioPort(handle, even, deviceAddress, port, &word);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Unable to read data.\n");
        return status;
    }
    word =
        (byteAddress & 1u) != 0 ? (u16)((word & 0x00FFu) | (u16)value << 8) : (u16)((word & 0xFF00u) | value);
    status = _HwaQuilloWriteI2CWordByMdioPort(handle, even, deviceAddress, port, word);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Unable to write data.\n");
    }
    return status;
}

// Waits for the ready bit alone and does not look at the error bit, so success means finished, not
// accepted; callers check the error afterwards. A register read that fails ends the wait at once
// with its own status, and a bit that never comes gives HWA_TIMEOUT_ERROR.
HWA_STATUS _HwaQuilloWaitForI2CCommand(HWA_ADAPTER_HANDLE handle, u8 port) {
    if (port >= QUILLO_I2C_PORTS) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 poll = 0; poll < kI2cPolls; poll++) {
        u32 value = 0;
        const HWA_STATUS status = HwaReadMacRegister32(handle, QUILLO_I2C_COMMAND + 4u * port, &value);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE,
                                "Can't read data from I2C register.\n");
            return status;
        }
        if ((value & QUILLO_I2C_COMMAND_READY) != 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kI2cPollUs);
    }
    return HWA_TIMEOUT_ERROR;
}

// Decides by the link status's PHY type first and reads the module's identifier byte only when
// that type is in neither list. HWA_SFP_TYPE_NONE also stands for failures (no family block, admin
// queue not acquired, identifier not readable), so it does not prove that the cage is empty.
u32 _HwaQuilloGetSfpType(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloGetSfpType");
    quillo_hw* hw = HwOf(handle);
    if (hw == NULL || _HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
        return HWA_SFP_TYPE_NONE;
    }
    // The query's status is ignored on purpose of the zeroed record: if nothing is filled in,
    // phy_type stays 0, matches no list, and the module identifier decides.
    quillo_link_status link = {};
    (void)quillo_aq_get_link_info(hw, TRUE, &link, NULL);
    (void)_HwaQuilloReleaseToolsAq(handle);
    if (In(kFiberTypes, link.phy_type)) {
        return HWA_SFP_TYPE_FIBER;
    }
    if (In(kCopperTypes, link.phy_type)) {
        return HWA_SFP_TYPE_COPPER;
    }
    u8 id = 0;
    if (HwaReadI2CEeprom8(handle, 0, &id) == HWA_SUCCESS && In(kModuleIds, id)) {
        return HWA_SFP_TYPE_OTHER;
    }
    return HWA_SFP_TYPE_NONE;
}

// Stores the last register value on timeout too, so a caller can still look at the error bit; a
// caller that only waits for idle passes NULL. The register read has no status of its own: a
// device that answers all ones shows the busy bit set and ends in the timeout.
HWA_STATUS _HwaQuilloWaitForSbOcfab(HWA_ADAPTER_HANDLE handle, u32* last) {
    u32 value = 0;
    for (u32 poll = 0; poll < kSbPolls; poll++) {
        value = _HwaReadMacReg(handle, QUILLO_SB_OCFAB_COMMAND);
        if ((value & QUILLO_SB_OCFAB_BUSY) == 0) {
            if (last != NULL) {
                *last = value;
            }
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kSbPollUs);
    }
    if (last != NULL) {
        *last = value;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: timeout on SB Ocfab\n");
    return HWA_OCFAB_ACCESS_FAILED;
}

HWA_STATUS _HwaQuilloReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 destination, u32* value) {
    u32 command = 0;
    if (value == NULL || SidebandCommand(handle, reg, destination, &command) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    // The command register must be idle before it is written, or a transfer still in progress
    // would be disturbed.
    HWA_STATUS status = _HwaQuilloWaitForSbOcfab(handle, NULL);
    if (status != HWA_SUCCESS) {
        return status;
    }
    _HwaWriteMacReg(handle, QUILLO_SB_OCFAB_COMMAND, command);
    u32 last = 0;
    status = _HwaQuilloWaitForSbOcfab(handle, &last);
    // The error bit is tested before the status, so an error seen on the last poll is logged as a
    // failed read even after a timeout. The code returned is the same in both cases.
    if ((last & QUILLO_SB_OCFAB_ERROR) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: register read through SB Ocfab failed");
        return HWA_OCFAB_ACCESS_FAILED;
    }
    // A read that never finished has no data to give.
    if (status == HWA_SUCCESS) {
        *value = _HwaReadMacReg(handle, QUILLO_SB_OCFAB_DATA);
    }
    return status;
}

// Follows the same sequence as the read: check the fields, wait for idle, issue, wait again, test
// the error bit.
HWA_STATUS _HwaQuilloWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 destination, u32 value) {
    u32 command = 0;
    if (SidebandCommand(handle, reg, destination, &command) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaQuilloWaitForSbOcfab(handle, NULL);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The command word is built exactly as for a read and carries no direction of its own here;
    // the data register write that follows is what sets the two apart. Keep both writes in this
    // order and ahead of the wait.
    _HwaWriteMacReg(handle, QUILLO_SB_OCFAB_COMMAND, command);
    _HwaWriteMacReg(handle, QUILLO_SB_OCFAB_DATA, value);
    u32 last = 0;
    status = _HwaQuilloWaitForSbOcfab(handle, &last);
    if ((last & QUILLO_SB_OCFAB_ERROR) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "ERROR: register write through SB Ocfab failed");
        return HWA_OCFAB_ACCESS_FAILED;
    }
    return status;
}
