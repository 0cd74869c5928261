// The 10-gigabit adapter module's EEPROM settings check and trial detection, and the EEPROM size word.
//
// The shared code takes the EEPROM's size and SPI address width from the EEPROM control register. On a
// board whose EEPROM is blank or holds a bad image those are unusable; the check here tests them
// against the part (checksum, then a write/read-back trial of the mode's last word) and, when they
// fail, finds a working address width and the size by trial. The trials write the EEPROM, so they run
// only when asked for (ManuallyDetectEeprom), never from a size query. SPI EEPROMs keep a size code in
// word 0, which the size-word operations compute, update and verify.
#pragma once
#include "device_i.h"

// The settings check: the shared code's parameters, then the trial detection when the control register
// reports no EEPROM, or (t101, t102) when the stored settings fail their checksum in both widths.
HWA_STATUS _HwaTundroSetSharedCodeEepromSettings(HWA_ADAPTER_STRUCTURE* adapter);
// Finds a working address width by trial and then the size by address wrap. 0xC86A200B when no width
// works; the EEPROM information shows the settings left in place either way.
HWA_STATUS _HwaTundroManuallyDetectEeprom(HWA_ADAPTER_HANDLE handle);
// Sets the adapter's settings verified when the stored or a trial width works.
void _HwaTundroDetermineEepromType(HWA_ADAPTER_STRUCTURE* adapter);
// 1 when the stored settings read a right checksum (in the stored width or, switched, in the other);
// a flash-backed shadow RAM (t104 on) is workable without a check.
u8 _HwaTundroAreStoredSettingsWorkable(HWA_ADAPTER_STRUCTURE* adapter);
// SPI EEPROM with the address width (8 or 16) and the size that width addresses.
void _HwaTundroSetEepromMode(HWA_ADAPTER_STRUCTURE* adapter, u32 addressBits);
// 1 when the pattern written to the current mode's last word reads back. The word's earlier content is
// written back whatever the outcome.
u8 _HwaTundroDoesEepromAccessWork(HWA_ADAPTER_STRUCTURE* adapter);

// Word 0 with the size code of the EEPROM's size in bits 11:8; word 0 from the image when one is given
// (and has words), else from the device.
HWA_STATUS _HwaTundroComputeEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord, u16* image,
                                           u32 imageWords);
HWA_STATUS _HwaTundroCalculateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord);
// SPI EEPROMs only (else 0): stores the computed word 0 into the image or the device when it differs;
// `changed` (when given) tells whether it was stored.
HWA_STATUS _HwaTundroUpdateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                          BOOLEAN* changed);
// SPI EEPROMs only (else 0): 0xC86A201B when the device's word 0 differs from the computed one.
HWA_STATUS _HwaTundroVerifyEepromSizeWord(HWA_ADAPTER_HANDLE handle);
