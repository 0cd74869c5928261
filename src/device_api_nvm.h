// The public device API for memories and states only some controllers have: one-time-programmable
// memory (OTP), the alternate RAM (AltRAM), NVM verification against a flash image, firmware version,
// status and recovery mode, and the PHY-id NVM.
//
// Each entry wraps an adapter operation like the other device API entries and adds rules of its own,
// decided before the family is called, in the order given per entry.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// ---- OTP -------------------------------------------------------------------------------------------
//
// Every OTP entry answers 1 for a handle that is not open, prints its entry line (mask
// HWA_DEBUG_FUNCTION_ENTRY) and prints "%08x - %s" with any non-zero result (mask HWA_DEBUG_EEPROM).
// OTP bits only go from 0 to 1 and a locked lock block stays locked.

HWA_STATUS HwaDetectOtp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaIsOtpAvailable(HWA_ADAPTER_HANDLE handle, BOOLEAN* available);
HWA_STATUS HwaGetOtpSize(HWA_ADAPTER_HANDLE handle, u32* size);
// Copies the adapter's 12-byte OTP description when OTP is available; otherwise the availability
// query's status (0 when it worked) and nothing is copied.
HWA_STATUS HwaGetOtpInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_OTP_INFO* info);
// A dword-aligned byte address below the OTP size; 0xC86A0005 without OTP.
HWA_STATUS HwaReadOtp32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
// Writes only when the value adds bits: the stored value answers 0 without a write, a value that
// would clear a set bit 0xC86A1008.
HWA_STATUS HwaWriteOtp32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value);
// The lock bit of the lock block holding the byte position.
HWA_STATUS HwaGetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 position, u8* locked);
// Locks an unlocked block (request 1); unlocking a locked one answers 0xC86A1008; the state it has
// already and any other request answer 0 without a write.
HWA_STATUS HwaSetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 position, u8 state);
// The lock-bit buffer and its length come together or not at all. 0xC86A0002 when the room given is
// below the OTP size (read) or the data is longer than the OTP size less 8 bytes (write), or the
// lock-bit room is below the number of lock blocks.
HWA_STATUS HwaReadOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength);
HWA_STATUS HwaWriteOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength);
HWA_STATUS HwaGetOtpProtectionStatus(HWA_ADAPTER_HANDLE handle, u32* status);
HWA_STATUS HwaGetAvailableOtpSize(HWA_ADAPTER_HANDLE handle, u32* size);

// ---- AltRAM ---------------------------------------------------------------------------------------------
//
// 1 for a handle that is not open, a missing pointer or an address (for the buffer entries: a range)
// outside the AltRAM size; a failed size query leaves the size 0.

HWA_STATUS HwaGetAltRamSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS HwaReadAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
HWA_STATUS HwaWriteAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value);
HWA_STATUS HwaReadAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 length, u8* buffer);
HWA_STATUS HwaWriteAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 length, u8* buffer);

// ---- NVM verification -------------------------------------------------------------------------------------

HWA_STATUS HwaVerifyFlash(HWA_ADAPTER_HANDLE handle, u32 startOffset, u8* image, u32 length,
                          u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);
// A size; 0 for a handle that is not open and 0xC86A0003 as the value without the operation.
u32 HwaGetEepromFlashSize(HWA_ADAPTER_HANDLE handle);
// The family's NVM verification, else a flash verification of the whole image; a failed flash
// verification sets *result to 37.
HWA_STATUS HwaVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* result, u32* differenceOffset,
                        HWA_PROGRESS_CALLBACK progress);
#define HWA_VERIFY_NVM_FLASH_MISMATCH 37
// The family's module verification, else the library's generic one.
HWA_STATUS HwaVerifyNvmModule(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module,
                              u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);

// ---- firmware state ------------------------------------------------------------------------------------------

HWA_STATUS HwaGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version);
HWA_STATUS HwaGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* status);
HWA_STATUS HwaGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode);

// ---- PHY-id NVM: only outside the firmware's recovery mode ----------------------------------------------------

// FALSE for a handle that is not open, when the recovery mode cannot be read or is not 0, and without
// the operation.
BOOLEAN HwaIsPhyIdNvmSupported(HWA_ADAPTER_HANDLE handle);
// 0xC86A0007 while the PHY-id NVM is not supported.
HWA_STATUS HwaWritePhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS HwaReadPhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS HwaWritePhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u64 value);
HWA_STATUS HwaReadPhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length, u64 value);
