// The 10-gigabit adapter module's NVM word access: the EEPROM description, size, word and buffer reads
// and writes, and the checksum, each checked against the size and turned into the library's codes.
#pragma once
#include "device_i.h"

// Copies the shared code's EEPROM description into the adapter's EEPROM information.
void _HwaTundroFillEepromInfo(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaTundroGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* words);
HWA_STATUS _HwaTundroReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaTundroReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer);
HWA_STATUS _HwaTundroWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaTundroWriteEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer);
HWA_STATUS _HwaTundroUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
// 1 when the stored checksum is right, else 0.
u8 _HwaTundroIsEepromChecksumValid(HWA_ADAPTER_HANDLE handle);
// Whether the stored checksum holds, for a write that brings it up to date afterwards only when it did
// (recomputing it over a damaged word would make the damage verify). A check that could not read the NVM
// says neither: HWA_EEPROM_READ_FAILED, and the caller ends before it writes anything.
HWA_STATUS _HwaTundroEepromChecksumHolds(HWA_ADAPTER_HANDLE handle, bool* holds);

// The station address of receive-address entry 0, and the part number.
HWA_STATUS _HwaTundroReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
HWA_STATUS _HwaTundroReadPartNumber(HWA_ADAPTER_HANDLE handle, u32* partNumber);
HWA_STATUS _HwaTundroReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
