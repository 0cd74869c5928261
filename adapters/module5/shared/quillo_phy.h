// The external PHYs behind the controller: where each port's PHY sits on the MDIO bus, its registers by
// clause 22 or clause 45 frames on the MDIO master or by the firmware's PHY register commands, and the
// PHY's LED register.
#pragma once
#include "quillo_type.h"

// The PHY register commands.
#define QUILLO_AQC_SET_PHY_REGISTER 0x0628u
#define QUILLO_AQC_GET_PHY_REGISTER 0x0629u
// Byte 18 of both: page changes refused, an MDIO interface named and its number.
#define QUILLO_PHY_REGISTER_NO_PAGE_CHANGE 0x01u
#define QUILLO_PHY_REGISTER_MDIO_IF_NAMED 0x02u
#define QUILLO_PHY_REGISTER_MDIO_IF_SHIFT 2u
#define QUILLO_PHY_REGISTER_MDIO_IF_MASK 0x3u
// PHY selects: the external PHY over MDIO (byte 17 the MMD device) and the Cortina PHY (byte 17 the page).
#define QUILLO_PHY_SELECT_EXTERNAL 1u
#define QUILLO_PHY_SELECT_CORTINA 3u

// Firmware and admin-queue API versions compare as one number each, the major version in the upper half.
#define QUILLO_VERSION(major, minor) ((u32)(major) << 16 | (u32)(minor))
// The API from which the PHY register commands name the MDIO interface, and the firmware from which a
// first-generation controller takes them at all.
#define QUILLO_PHY_AQ_INTERFACE_API QUILLO_VERSION(1, 9)
#define QUILLO_PHY_AQ_FIRMWARE QUILLO_VERSION(6, 0)

// The PHY's LED register: a clause-45 register of the vendor device; the firmware reaches only 0xC430.
#define QUILLO_PHY_LED_DEVICE 30u
#define QUILLO_PHY_LED_REGISTER 0xC430u

// An MDIO frame is polled this often, this far apart, for its busy bit to clear.
#define QUILLO_MDIO_POLL_COUNT 1000u
#define QUILLO_MDIO_POLL_US 10u

// The firmware's and its admin-queue API's versions as QUILLO_VERSION numbers.
u32 quillo_fw_version(const quillo_hw* hw);
u32 quillo_api_version(const quillo_hw* hw);

// The 5-bit MDIO address of port `port`'s PHY, from the PHY address select register of the PF's MDIO port
// (the MDIO port number of the PF capabilities). 0 for a port or an MDIO port above 3.
u8 quillo_get_phy_address(quillo_hw* hw, u8 port);

// Frames on the MDIO master of the PF's MDIO port. 0, or -37 when a frame's busy bit did not clear; -5
// (nothing written) for a PHY address, register or device address wider than its field (5 bits; a
// clause-45 register address 16 bits) or a NULL out; -7 when the PF's MDIO port names no MDIO master.
quillo_status_code quillo_read_phy_register_clause22(quillo_hw* hw, u32 reg, u32 phyAddress, u16* value);
quillo_status_code quillo_write_phy_register_clause22(quillo_hw* hw, u32 reg, u32 phyAddress, u16 value);
quillo_status_code quillo_read_phy_register_clause45(quillo_hw* hw, u32 device, u32 reg, u32 phyAddress,
                                                     u16* value);
quillo_status_code quillo_write_phy_register_clause45(quillo_hw* hw, u32 device, u32 reg, u32 phyAddress,
                                                      u16 value);
// Clause 45 (page = device address) or clause 22 (page ignored) by the device id; -7 for a device whose
// PHY has no MDIO method (the MDIO registers untouched).
quillo_status_code quillo_read_phy_register(quillo_hw* hw, u32 page, u32 reg, u32 phyAddress, u16* value);
quillo_status_code quillo_write_phy_register(quillo_hw* hw, u32 page, u32 reg, u32 phyAddress, u16 value);

// 0x0628 / 0x0629. The interface is named only where the firmware can take it (a notice otherwise, and
// the command goes without it); the read's value comes from bytes 24-27 of the answer.
quillo_status_code quillo_aq_set_phy_register(quillo_hw* hw, u8 phySelect, u8 device, BOOLEAN pageChange,
                                              BOOLEAN nameInterface, u8 mdioInterface, u32 reg, u32 value,
                                              quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_get_phy_register(quillo_hw* hw, u8 phySelect, u8 device, BOOLEAN pageChange,
                                              BOOLEAN nameInterface, u8 mdioInterface, u32 reg, u32* value,
                                              quillo_asq_cmd_details* details);

// The PHY's LED register: through the firmware where PHY registers go by admin queue (then always 0xC430,
// whatever `reg`), else clause-45 frames on device 30 at this port's PHY. The read zeroes `value` first.
quillo_status_code quillo_read_phy_led_register(quillo_hw* hw, u32 reg, u32* value);
quillo_status_code quillo_write_phy_led_register(quillo_hw* hw, u32 reg, u32 value);
