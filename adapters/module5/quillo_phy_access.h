// The adapter's PHY register operations: reads and writes of a port's PHY registers through the firmware's
// PHY register commands or the controller's MDIO master (the route depends on the firmware and its admin
// queue API, the controller and the board), the Cortina board's forms, the PHY id and the read that
// tolerates a flaky MDIO path.
//
// A register is named by a device address (the page; the MMD device on clause-45 PHYs) and a 16-bit
// register number. Every failed PHY access answers HWA_INVALID_PHY_REGISTER; a Tools admin queue that
// cannot be taken answers the acquire's status instead.
#pragma once
#include "device_i.h"

// Device address the plain ReadPhyRegister16 / WritePhyRegister16 operations use.
#define HWA_QUILLO_PHY_DEFAULT_DEVICE 1u

// ReadPhyRegister16 / WritePhyRegister16: device address 1.
HWA_STATUS _HwaQuilloReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
HWA_STATUS _HwaQuilloWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
// ReadPhyRegister16Ex / WritePhyRegister16Ex: firmware with the MDIO interface named (API 1.9 and later),
// firmware without it (a first-generation controller from firmware 6.0, except the Aquantia-type and
// Birrel-A boards), otherwise MDIO frames at the current PHY index's address.
HWA_STATUS _HwaQuilloReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value);
HWA_STATUS _HwaQuilloWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value);

// The Cortina board: through the firmware's Cortina page select (API 1.9 and later), else the Cortina
// PHY's own register access (its status unchanged; the page is not used there).
HWA_STATUS _HwaQuilloCortinaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
HWA_STATUS _HwaQuilloCortinaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
HWA_STATUS _HwaQuilloCortinaReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16* value);
HWA_STATUS _HwaQuilloCortinaWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 value);

// A read that trusts no single answer: through the firmware on a first-generation controller from
// firmware 6.0; otherwise up to three reads through the device layer, 500 ms apart, until two agree
// (HWA_INVALID_PHY_REGISTER when all three differ; a failing read ends it with its status).
HWA_STATUS _HwaQuilloReadPhyRegisterSafe16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value);

// GetPhyId: the cached id, else read with the safe read (Cortina: device 0, register 0x19F; others:
// device 1, registers 2 and 3) and cached; a failure leaves the cache as it was.
HWA_STATUS _HwaQuilloGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId);
