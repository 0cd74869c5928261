// The 40-gigabit port's I2C lines driven bit by bit (the bit-bang I2C port of the family block) for the
// combined transfers of the Cortina PHY: a 15-bit register offset and a one's-complement check byte (XSUM)
// in every request, the device's own check byte in every answer, three attempts with a bus clear before
// each retry.
#pragma once
#include "device_i.h"

// Operation-table slots ReadI2CCombined and WriteI2CCombined: PHY interface ownership around the transfer
// unless the caller holds it.
HWA_STATUS _HwaQuilloReadI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value, u8 deviceAddress);
HWA_STATUS _HwaQuilloWriteI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value, u8 deviceAddress);
// The transfers themselves, for callers that hold the ownership.
HWA_STATUS _HwaQuilloReadI2CCombinedUnlocked(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value,
                                             u8 deviceAddress);
HWA_STATUS _HwaQuilloWriteI2CCombinedUnlocked(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value,
                                              u8 deviceAddress);

// Conditions on the bus.
void _HwaQuilloI2CStart(HWA_ADAPTER_HANDLE handle);
void _HwaQuilloI2CStop(HWA_ADAPTER_HANDLE handle);
void _HwaQuilloI2CBusClear(HWA_ADAPTER_HANDLE handle);
// Line primitives on the caller's image of the port's I2C parameters.
void _HwaQuilloRaiseI2CClock(HWA_ADAPTER_HANDLE handle, u32* image);
void _HwaQuilloLowerI2CClock(HWA_ADAPTER_HANDLE handle, u32* image);
HWA_STATUS _HwaQuilloSetI2CData(HWA_ADAPTER_HANDLE handle, u32* image, BOOLEAN level);
BOOLEAN _HwaQuilloGetI2CData(HWA_ADAPTER_HANDLE handle, u32* image);
// Bits, bytes and acknowledges; 0xC86A8002 for a data line that does not follow or a missing acknowledge.
HWA_STATUS _HwaQuilloGetI2CAck(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloClockOutI2CBit(HWA_ADAPTER_HANDLE handle, BOOLEAN level);
HWA_STATUS _HwaQuilloClockInI2CBit(HWA_ADAPTER_HANDLE handle, BOOLEAN* level);
HWA_STATUS _HwaQuilloClockOutI2CByte(HWA_ADAPTER_HANDLE handle, u8 byte);
HWA_STATUS _HwaQuilloClockInI2CByte(HWA_ADAPTER_HANDLE handle, u8* byte);
HWA_STATUS _HwaQuilloClockOutI2CByteAck(HWA_ADAPTER_HANDLE handle, u8 byte);
HWA_STATUS _HwaQuilloClockInI2CByteAck(HWA_ADAPTER_HANDLE handle, u8* byte);
// The 8-bit one's-complement sum (end-around carry).
u8 _HwaQuilloI2CXsumAdd(u8 a, u8 b);
