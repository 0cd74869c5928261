// The external PHYs behind the controller (quillo_phy.h).
#include "quillo_phy.h"

#include "../quillo_osdep.h"
#include "device_i.h"
#include "hwaprim.h"
#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"
#include "quillo_devids.h"
#include "quillo_regs.h"

namespace {

// The PHY addresses of ports 0 to 3 fill 20 bits of a select register.
constexpr u32 kPorts = 4;

// Direct parameters of the PHY register commands.
constexpr u32 kPhySelectByte = 16;
constexpr u32 kDeviceByte = 17;
constexpr u32 kOptionsByte = 18;
constexpr u32 kRegisterByte = 20;
constexpr u32 kValueByte = 24;

// A clause-45 register address fills the command word's low 16 bits.
constexpr u32 kClause45RegisterMask = 0xFFFF;

// None is what a device id absent from the table gets; the callers turn it into -7 without
// touching an MDIO register.
enum class MdioMethod { None, Clause22, Clause45 };

struct MdioMethodRow {
    u16 DeviceId;
    MdioMethod Method;
};
// The clause is picked by PCI device id alone. The generic read and write at the end of the MDIO
// section are the only users; the LED functions and the direct clause-22 and clause-45 calls do
// not consult this table.
constexpr MdioMethodRow kMdioMethods[] = {
    {QUILLO_DEV_ID_AQUANTIA_PHY, MdioMethod::Clause45}, {QUILLO_DEV_ID_BIRREL_PHY_A, MdioMethod::Clause45},
    {QUILLO_DEV_ID_YONN_PHY_A, MdioMethod::Clause45},   {QUILLO_DEV_ID_YONN_PHY_B, MdioMethod::Clause45},
    {QUILLO_DEV_ID_BCM_PHY, MdioMethod::Clause45},      {QUILLO_DEV_ID_BIRREL_PHY_B, MdioMethod::Clause45},
    {QUILLO_DEV_ID_COPPER_PHY, MdioMethod::Clause22},
};

// A linear search in which the first matching row wins, so a device id should have one row only.
MdioMethod MethodOf(u16 deviceId) {
    for (const MdioMethodRow& row : kMdioMethods) {
        if (row.DeviceId == deviceId) {
            return row.Method;
        }
    }
    return MdioMethod::None;
}

// The MDIO master the PF's PHYs hang on. The port number is the firmware's word: one that names no master
// reaches no register.
bool MdioPortOf(quillo_hw* hw, u32* port) {
    // The port number becomes a register offset (4 bytes per port), so it is bounded before any
    // use. `port` is written only on success.
    if (hw->func_caps.mdio_port_num >= QUILLO_MDIO_PORTS) {
        return false;
    }
    *port = hw->func_caps.mdio_port_num;
    return true;
}

// Guards the values that FrameFields shifts without masking: a wider one would spill into the
// neighbouring field of the command word.
bool FitsField(u32 value) {
    return value <= QUILLO_MDIO_FIELD_MASK;
}

// Polls the command register until the frame's busy bit clears: false when it never does.
bool WaitForFrame(quillo_hw* hw, u32 port) {
    // The first read comes before any delay, so a frame that is already finished costs no wait.
    // With 1000 polls 10 microseconds apart, a stuck frame is given up after roughly 10 ms.
    for (u32 i = 0; i < QUILLO_MDIO_POLL_COUNT; i++) {
        if ((_HwaReadMacReg(hw->back, QUILLO_MDIO_COMMAND + 4 * port) & QUILLO_MDIO_BUSY) == 0) {
            return true;
        }
        HwaDelayMicroseconds(QUILLO_MDIO_POLL_US);
    }
    return false;
}

// Writing the command word starts the frame. For a write frame the data register must therefore be
// loaded beforehand, and for a read frame the data register means something only after this
// returns 0.
quillo_status_code RunFrame(quillo_hw* hw, u32 port, u32 command) {
    _HwaWriteMacReg(hw->back, QUILLO_MDIO_COMMAND + 4 * port, command);
    return WaitForFrame(hw, port) ? QUILLO_STATUS_OK : QUILLO_STATUS_TIMEOUT;
}

// Gives only the address part of the command word; the caller ORs in the frame type and, for a
// clause-45 address frame, the register number. Both arguments must have passed FitsField.
u32 FrameFields(u32 regOrDevice, u32 phyAddress) {
    return regOrDevice << QUILLO_MDIO_REGISTER_SHIFT | phyAddress << QUILLO_MDIO_PHY_ADDRESS_SHIFT;
}

// Data read from the PHY sits in the upper part of the register whose low bits take the data to
// write, hence the shift. Call it only after a read frame has completed.
u16 DataRead(quillo_hw* hw, u32 port) {
    return (u16)(_HwaReadMacReg(hw->back, QUILLO_MDIO_DATA + 4 * port) >> QUILLO_MDIO_DATA_READ_SHIFT);
}

// Checks the arguments of a frame and finds its master: 0, -5 or -7.
quillo_status_code PrepareFrame(quillo_hw* hw, u32 regOrDevice, u32 phyAddress, u32* port) {
    // The NULL test must stay first: MdioPortOf below dereferences `hw`. Everything here happens
    // before the first register access, so a refused call leaves the bus untouched.
    if (hw == NULL || !FitsField(regOrDevice) || !FitsField(phyAddress)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    return MdioPortOf(hw, port) ? QUILLO_STATUS_OK : QUILLO_STATUS_UNSUPPORTED_OPERATION;
}

// The clause-45 address frame that every clause-45 read and write begins with.
quillo_status_code Clause45Address(quillo_hw* hw, u32 device, u32 reg, u32 phyAddress, u32* port) {
    // The register number is ORed in unshifted beside the device and PHY fields, so anything above
    // 0xFFFF would corrupt them.
    if (reg > kClause45RegisterMask) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const quillo_status_code status = PrepareFrame(hw, device, phyAddress, port);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // This frame tells the PHY which register is meant. The read or write frame that follows
    // carries only the device and PHY address, so it must go out on the same master, which is why
    // `port` is handed back to the caller.
    if (RunFrame(hw, *port, reg | FrameFields(device, phyAddress) | QUILLO_MDIO_CLAUSE45_ADDRESS) !=
        QUILLO_STATUS_OK) {
        quillo_debug_print(hw, QUILLO_DEBUG_PHY, "PHY: Can't write command to external PHY.\n");
        return QUILLO_STATUS_TIMEOUT;
    }
    return QUILLO_STATUS_OK;
}

// Builds byte 18 of both commands. The interface is named only for the external PHY select and
// only if the flag is set. For example, page changes allowed and interface 2 named gives 0x02 | (2
// << 2) = 0x0A; with page changes refused it is 0x0B.
u8 Options(quillo_hw* hw, BOOLEAN pageChange, BOOLEAN nameInterface, u8 phySelect, u8 mdioInterface) {
    u8 options = pageChange ? 0 : QUILLO_PHY_REGISTER_NO_PAGE_CHANGE;
    if (nameInterface && phySelect == QUILLO_PHY_SELECT_EXTERNAL) {
        if ((hw->flags & QUILLO_FLAG_MDIO_IF_SELECTION) != 0) {
            options |=
                QUILLO_PHY_REGISTER_MDIO_IF_NAMED |
                (u8)((mdioInterface & QUILLO_PHY_REGISTER_MDIO_IF_MASK) << QUILLO_PHY_REGISTER_MDIO_IF_SHIFT);
        } else {
            quillo_debug_print(hw, QUILLO_DEBUG_PHY,
                               "MDIO I/F number selection not supported by current FW version.\n");
        }
    }
    return options;
}

// Fills everything the set and get commands share. The value word is left to the set command,
// since for a get it is the firmware's answer. `hw` must not be NULL, because Options reads its
// flags.
void FillPhyRegisterCommand(quillo_hw* hw, quillo_aq_desc* desc, u16 opcode, u8 phySelect, u8 device,
                            BOOLEAN pageChange, BOOLEAN nameInterface, u8 mdioInterface, u32 reg) {
    // The defaults go in first: both callers pass an uninitialised descriptor, and the fields
    // below are laid over it.
    quillo_fill_default_direct_cmd_desc(desc, opcode);
    quillo_desc_put8(desc, kPhySelectByte, phySelect);
    quillo_desc_put8(desc, kDeviceByte, device);
    quillo_desc_put8(desc, kOptionsByte, Options(hw, pageChange, nameInterface, phySelect, mdioInterface));
    quillo_desc_put32(desc, kRegisterByte, reg);
}

} // namespace

u32 quillo_fw_version(const quillo_hw* hw) {
    // Firmware 6.1 becomes 0x00060001, which compares above QUILLO_PHY_AQ_FIRMWARE (0x00060000).
    return QUILLO_VERSION(hw->aq.fw_maj_ver, hw->aq.fw_min_ver);
}

u32 quillo_api_version(const quillo_hw* hw) {
    // API 1.10 becomes 0x0001000A and so ranks above 1.9 (0x00010009), as a plain number
    // comparison needs.
    return QUILLO_VERSION(hw->aq.api_maj_ver, hw->aq.api_min_ver);
}

// 0 is also a possible PHY address, so a result of 0 does not by itself tell the caller that the
// lookup failed.
u8 quillo_get_phy_address(quillo_hw* hw, u8 port) {
    // The MDIO port is the firmware's word: one that names no select register selects no PHY.
    u32 mdioPort = 0;
    if (hw == NULL || port >= kPorts || !MdioPortOf(hw, &mdioPort)) {
        return 0;
    }
    // Each MDIO port has its own select register, and one such register holds the addresses of all
    // four ports.
    const u32 select = _HwaReadMacReg(hw->back, QUILLO_PHY_ADDRESS_SELECT + 4 * mdioPort);
    // With 5-bit addresses, port 2's field starts 10 bits above port 0's.
    const u32 shift = QUILLO_PHY_ADDRESS_SELECT_FIRST_SHIFT + QUILLO_PHY_ADDRESS_WIDTH * port;
    return static_cast<u8>((select >> shift) & QUILLO_PHY_ADDRESS_MASK);
}

// ---- MDIO frames ----

quillo_status_code quillo_read_phy_register_clause22(quillo_hw* hw, u32 reg, u32 phyAddress, u16* value) {
    u32 port = 0;
    // `value` is tested first so that a read with nowhere to put its result starts no frame.
    quillo_status_code status =
        value == NULL ? QUILLO_STATUS_BAD_PARAMETER : PrepareFrame(hw, reg, phyAddress, &port);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    if (RunFrame(hw, port, FrameFields(reg, phyAddress) | QUILLO_MDIO_CLAUSE22_READ) != QUILLO_STATUS_OK) {
        quillo_debug_print(hw, QUILLO_DEBUG_PHY, "PHY: Can't write command to external PHY.\n");
        // On a timeout `value` keeps what the caller had in it.
        return QUILLO_STATUS_TIMEOUT;
    }
    *value = DataRead(hw, port);
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_write_phy_register_clause22(quillo_hw* hw, u32 reg, u32 phyAddress, u16 value) {
    u32 port = 0;
    const quillo_status_code status = PrepareFrame(hw, reg, phyAddress, &port);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // The data has to be in place before RunFrame writes the command that sends it.
    _HwaWriteMacReg(hw->back, QUILLO_MDIO_DATA + 4 * port, value);
    return RunFrame(hw, port, FrameFields(reg, phyAddress) | QUILLO_MDIO_CLAUSE22_WRITE);
}

quillo_status_code quillo_read_phy_register_clause45(quillo_hw* hw, u32 device, u32 reg, u32 phyAddress,
                                                     u16* value) {
    // Tested before the address frame, so a bad call puts nothing on the bus.
    if (value == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u32 port = 0;
    const quillo_status_code status = Clause45Address(hw, device, reg, phyAddress, &port);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // The second frame names no register; it reads the one selected by the address frame just
    // completed.
    if (RunFrame(hw, port, FrameFields(device, phyAddress) | QUILLO_MDIO_CLAUSE45_READ) != QUILLO_STATUS_OK) {
        quillo_debug_print(hw, QUILLO_DEBUG_PHY, "PHY: Can't read register value from external PHY.\n");
        return QUILLO_STATUS_TIMEOUT;
    }
    *value = DataRead(hw, port);
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_write_phy_register_clause45(quillo_hw* hw, u32 device, u32 reg, u32 phyAddress,
                                                      u16 value) {
    u32 port = 0;
    const quillo_status_code status = Clause45Address(hw, device, reg, phyAddress, &port);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // Loaded only once the address frame has succeeded, and before the write frame that carries
    // it.
    _HwaWriteMacReg(hw->back, QUILLO_MDIO_DATA + 4 * port, value);
    return RunFrame(hw, port, FrameFields(device, phyAddress) | QUILLO_MDIO_CLAUSE45_WRITE);
}

quillo_status_code quillo_read_phy_register(quillo_hw* hw, u32 page, u32 reg, u32 phyAddress, u16* value) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    switch (MethodOf(hw->device_id)) {
    case MdioMethod::Clause45:
        return quillo_read_phy_register_clause45(hw, page, reg, phyAddress, value);
    case MdioMethod::Clause22:
        return quillo_read_phy_register_clause22(hw, reg, phyAddress, value);
    case MdioMethod::None:
        break;
    }
    // Reached only through the None case, that is, for a device id the table does not list.
    return QUILLO_STATUS_UNSUPPORTED_OPERATION;
}

quillo_status_code quillo_write_phy_register(quillo_hw* hw, u32 page, u32 reg, u32 phyAddress, u16 value) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    switch (MethodOf(hw->device_id)) {
    case MdioMethod::Clause45:
        return quillo_write_phy_register_clause45(hw, page, reg, phyAddress, value);
    case MdioMethod::Clause22:
        return quillo_write_phy_register_clause22(hw, reg, phyAddress, value);
    case MdioMethod::None:
        break;
    }
    return QUILLO_STATUS_UNSUPPORTED_OPERATION;
}

// ---- PHY register commands ----

quillo_status_code quillo_aq_set_phy_register(quillo_hw* hw, u8 phySelect, u8 device, BOOLEAN pageChange,
                                              BOOLEAN nameInterface, u8 mdioInterface, u32 reg, u32 value,
                                              quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    FillPhyRegisterCommand(hw, &desc, QUILLO_AQC_SET_PHY_REGISTER, phySelect, device, pageChange,
                           nameInterface, mdioInterface, reg);
    // Added after the common fill, which would otherwise overwrite it with the descriptor
    // defaults.
    quillo_desc_put32(&desc, kValueByte, value);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

quillo_status_code quillo_aq_get_phy_register(quillo_hw* hw, u8 phySelect, u8 device, BOOLEAN pageChange,
                                              BOOLEAN nameInterface, u8 mdioInterface, u32 reg, u32* value,
                                              quillo_asq_cmd_details* details) {
    if (hw == NULL || value == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    FillPhyRegisterCommand(hw, &desc, QUILLO_AQC_GET_PHY_REGISTER, phySelect, device, pageChange,
                           nameInterface, mdioInterface, reg);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // The answer's value word counts only if the command succeeded; otherwise `value` is left
    // alone.
    if (status == QUILLO_STATUS_OK) {
        *value = quillo_desc_get32(&desc, kValueByte);
    }
    return status;
}

// ---- the PHY's LED register ----

quillo_status_code quillo_read_phy_led_register(quillo_hw* hw, u32 reg, u32* value) {
    if (hw == NULL || value == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    *value = 0;
    if ((hw->flags & QUILLO_FLAG_PHY_ACCESS_BY_AQ) != 0) {
        // Page changes allowed and no interface named make the options byte 0.
        return quillo_aq_get_phy_register(hw, QUILLO_PHY_SELECT_EXTERNAL, QUILLO_PHY_LED_DEVICE, TRUE, FALSE,
                                          0, QUILLO_PHY_LED_REGISTER, value, NULL);
    }
    // The MDIO read delivers 16 bits, so it goes through a local and is widened; the upper half of
    // `value` is then 0.
    u16 data = 0;
    const quillo_status_code status = quillo_read_phy_register_clause45(
        hw, QUILLO_PHY_LED_DEVICE, reg, quillo_get_phy_address(hw, hw->port), &data);
    if (status == QUILLO_STATUS_OK) {
        *value = data;
    }
    return status;
}

quillo_status_code quillo_write_phy_led_register(quillo_hw* hw, u32 reg, u32 value) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    if ((hw->flags & QUILLO_FLAG_PHY_ACCESS_BY_AQ) != 0) {
        return quillo_aq_set_phy_register(hw, QUILLO_PHY_SELECT_EXTERNAL, QUILLO_PHY_LED_DEVICE, TRUE, FALSE,
                                          0, QUILLO_PHY_LED_REGISTER, value, NULL);
    }
    // An MDIO frame carries 16 bits, so only the low half is written here (0x12345 goes out as
    // 0x2345), while the admin-queue path above passes all 32.
    return quillo_write_phy_register_clause45(hw, QUILLO_PHY_LED_DEVICE, reg,
                                              quillo_get_phy_address(hw, hw->port), (u16)value);
}
