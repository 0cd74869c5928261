// EEPROM operations of the simulated 100-gigabit family on its shadow RAM, and the wait for the
// completion event of an NVM update.
#pragma once
#include "device_i.h"

// NVM programming modes the family reports.
#define HWA_LORVEX_NVM_MODE_NORMAL 0u
#define HWA_LORVEX_NVM_MODE_BLANK 4u

// Idle time after which the completion wait gives up, and the waits of one poll.
#define HWA_LORVEX_NVM_WAIT_IDLE_LIMIT_MS 80000u
#define HWA_LORVEX_NVM_WAIT_POLL_MS 2u
#define HWA_LORVEX_NVM_WAIT_NO_WORK_MS 100u
// Receive failures other than "no work" in a row after which the wait gives up.
#define HWA_LORVEX_NVM_WAIT_FAILURE_LIMIT 10u

HWA_STATUS _HwaLorvexGetShadowRamSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaLorvexReadShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaLorvexReadShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer);
HWA_STATUS _HwaLorvexWriteShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaLorvexUpdateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvexVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvexCalculateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
HWA_STATUS _HwaLorvexWriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepImage,
                                         u16* currentImage);
HWA_STATUS _HwaLorvexWriteSharedShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN keepImage, BOOLEAN unused, u16* currentImage);
HWA_STATUS _HwaLorvexReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
HWA_STATUS _HwaLorvexReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id);
HWA_STATUS _HwaLorvexWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id);
HWA_STATUS _HwaLorvexGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
BOOLEAN _HwaLorvexIsShadowRamPointerWord(HWA_ADAPTER_HANDLE handle, u32 offset);
u32 _HwaLorvexGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle);
// Waits for the firmware's event of the NVM update of `length` bytes at byte `offset` of `module`: 0 when
// it came with return code 0; 0xC86A0A02 when it reports a failure, or after 80 s without events or a run
// of receive failures.
HWA_STATUS _HwaLorvexWaitForNvmCommandCompletion(HWA_ADAPTER_HANDLE handle, u8 module, u32 offset,
                                                 u16 length);
