// The 40-gigabit port's I2C master driven by its word command register, the module EEPROM and I2C byte
// operations of the operation table with their route (the firmware's PHY register commands or the command
// register), the media classification of GetSfpType, and the second generation's sideband registers.
#pragma once
#include "device_i.h"

// Operation-table slots: ReadI2CEeprom8, WriteI2CEeprom8 (the module EEPROM at 0xA0), ReadI2CByte,
// WriteI2CByte, ReadI2CByteByMdioPort.
// On the register route a port beyond the four masters (the MDIO port plus one on a Yonn board) is
// refused with 1 before anything is touched, and a byte write whose word the device refused (the command
// register's error bit) is 0xC86A8002.
HWA_STATUS _HwaQuilloReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8* value);
HWA_STATUS _HwaQuilloWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 value);
HWA_STATUS _HwaQuilloReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value);
HWA_STATUS _HwaQuilloWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value);
// Bytes through the word command of I2C port `port`: the read returns the low byte of the word at the
// address; the write changes one byte of the word at the even address below it.
HWA_STATUS _HwaQuilloReadI2CByteByMdioPort(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress,
                                           u8 port, u8* value);
HWA_STATUS _HwaQuilloWriteI2CByteByMdioPort(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress,
                                            u8 port, u8 value);
// One 16-bit word (low byte at `reg`, high byte at `reg` + 1). 1 for a port above 3; 0xC86A8002 when the
// command register reports an error.
HWA_STATUS _HwaQuilloReadI2CWordByMdioPort(HWA_ADAPTER_HANDLE handle, u8 reg, u8 deviceAddress, u8 port,
                                           u16* value);
HWA_STATUS _HwaQuilloWriteI2CWordByMdioPort(HWA_ADAPTER_HANDLE handle, u8 reg, u8 deviceAddress, u8 port,
                                            u16 value);
// Up to 100 looks, 100 µs apart, for the ready bit: 0xC86A0004 when it never came; 1 for a port above 3.
HWA_STATUS _HwaQuilloWaitForI2CCommand(HWA_ADAPTER_HANDLE handle, u8 port);

// The media class (HWA_SFP_TYPE_*-style codes 0..3); 2 when it cannot be told.
u32 _HwaQuilloGetSfpType(HWA_ADAPTER_HANDLE handle);

// Sideband registers behind `destination` (0..7), register 0..0xFFFF; 1 for arguments out of range,
// 0xC86A4012 on a sideband timeout or error.
HWA_STATUS _HwaQuilloReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 destination, u32* value);
HWA_STATUS _HwaQuilloWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 destination, u32 value);
// Waits until the sideband is idle; the last command-register value goes to `last` when given.
HWA_STATUS _HwaQuilloWaitForSbOcfab(HWA_ADAPTER_HANDLE handle, u32* last);

// The I2C port the register route uses: the MDIO port, the next one on the Yonn boards.
u8 _HwaQuilloI2cRoutePort(HWA_ADAPTER_HANDLE handle);
// Clears the bit-bang enable of the port's I2C parameters so that the command register drives the lines
// (1 for a port above 3, with nothing written).
HWA_STATUS _HwaQuilloI2cCommandMode(HWA_ADAPTER_HANDLE handle, u8 port);

// PHY interface ownership for one I2C access, unless the caller already holds it (the adapter's flag); what
// was taken here is given back when the hold ends.
class HwaQuilloPhyInterfaceHold {
  public:
    explicit HwaQuilloPhyInterfaceHold(HWA_ADAPTER_HANDLE handle) : handle_(handle) {}
    ~HwaQuilloPhyInterfaceHold();
    HwaQuilloPhyInterfaceHold(const HwaQuilloPhyInterfaceHold&) = delete;
    HwaQuilloPhyInterfaceHold& operator=(const HwaQuilloPhyInterfaceHold&) = delete;
    // 0 when held; the acquire's failure otherwise ("ERROR: Failed to acquire PHY NVM ownership").
    HWA_STATUS Take();
    // TRUE when Take acquired it (and so the lines may need switching to the command register).
    bool Taken() const { return taken_; }

  private:
    HWA_ADAPTER_HANDLE handle_;
    bool taken_ = false;
};
