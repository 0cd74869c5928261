// The 10-gigabit adapter module's PHY, I2C and analog register operations: thin adapters from the
// library's operations onto the shared code's entry points (MDIO registers of the PHY, bytes of the
// module bus, the 16-bit registers of a link device, the MAC's analog registers and their pages).
#pragma once
#include "device_i.h"

// Analog pages below this one exist; the page register is analog register 1.
#define HWA_TUNDRO_ANALOG_PAGE_COUNT 15u
#define HWA_TUNDRO_ANALOG_PAGE_REGISTER 1u

u32 _HwaTundroGetPhyAddress(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address);
HWA_STATUS _HwaTundroGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId);
HWA_STATUS _HwaTundroReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaTundroReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 offset, u16* value);
HWA_STATUS _HwaTundroWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaTundroWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 offset, u16 value);
HWA_STATUS _HwaTundroReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8* value);
HWA_STATUS _HwaTundroWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 value);
HWA_STATUS _HwaTundroReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value);
HWA_STATUS _HwaTundroWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value);
HWA_STATUS _HwaTundroReadI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value, u8 deviceAddress);
HWA_STATUS _HwaTundroWriteI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value, u8 deviceAddress);
// Beside the t101 (whose analog port has no pages) the page is selected under the MAC link and
// analog semaphore (mask 8) around the access; the shared code's result is returned unchanged.
HWA_STATUS _HwaTundroReadAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u8* value);
HWA_STATUS _HwaTundroWriteAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u8 value);
// One analog register of the current page: the shared code's result unchanged (1 for a bad handle or
// a missing value pointer).
HWA_STATUS _HwaTundroReadAnalogReg8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaTundroWriteAnalogReg8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
