// The g129 class's one-time-programmable memory (the iNVM array): the module's OTP operations, which the
// device layer's generic OTP routines stand on, and the write that loads an NVM image into the shadow
// RAM of a part with neither flash nor EEPROM. Nothing here programs the OTP unless a caller asks for it
// through WriteOtp32 or SetOtpLockBit.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

HWA_STATUS _HwaG129InitializeOtp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaG129IsOtpAvailable(HWA_ADAPTER_HANDLE handle, BOOLEAN* available);
HWA_STATUS _HwaG129ReadOtp32(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u32* value);
HWA_STATUS _HwaG129WriteOtp32(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u32 value);
HWA_STATUS _HwaG129GetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u8* bit);
HWA_STATUS _HwaG129SetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u8 bit);
HWA_STATUS _HwaG129GetOtpProtectionStatus(HWA_ADAPTER_HANDLE handle, u32* enabled);
// Loads `*length` bytes of NVM image (little-endian words) into the shadow RAM after clearing it.
HWA_STATUS _HwaG129WriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u8* image, u32* length);
// Polls the OTP status (0x12324) until (value & mask) == expected; 0xC86A1009 once the waits add up to
// the time-out.
HWA_STATUS _HwaKeltoOtpWaitStatus(HWA_ADAPTER_HANDLE handle, u32 mask, u32 expected, u32 timeoutUs,
                                  u32 stepUs);
