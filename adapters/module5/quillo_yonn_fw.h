// The Yonn PHY's firmware (the boards QUILLO_DEV_ID_YONN_PHY_A and _B): the SBus bridge of its MMD 31
// registers, the SPICO interrupt exchange, the burst upload of the SBus master's and the SerDes' microcode,
// the word-by-word Kesh RAM upload and read-back, the ucode modules of a firmware buffer, the versions of
// the three programs and the PHY reset.
//
// Every PHY register access goes through the device layer's PHY register operations on MMD 31; failures
// print with HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE and pass the failing step's status on. The SBus and
// Kesh windows are single command registers: one operation at a time may use them on a PHY.
#pragma once
#include "device_i.h"

// One SPICO interrupt of the PHY's table (12 bytes).
struct QUILLO_YONN_SBUS_INTERRUPT {
    u32 TargetKind;    // QUILLO_YONN_TARGET_*
    u32 InterruptBase; // the request word before the data is added
    u16 ResultMask;
    u16 ExpectedResult; // (result & mask) must equal this, else HWA_IO_FAILURE
};
static_assert(sizeof(QUILLO_YONN_SBUS_INTERRUPT) == 12, "a SPICO interrupt entry is 12 bytes");

// The processors an interrupt targets, and the module types of a firmware buffer and of the upload.
#define QUILLO_YONN_TARGET_SBUS_MASTER 1u
#define QUILLO_YONN_TARGET_SERDES 2u
#define QUILLO_YONN_MODULE_SBUS_MASTER 1u
#define QUILLO_YONN_MODULE_SERDES 2u
#define QUILLO_YONN_MODULE_KESH 3u

// The interrupt table's entries, by use.
enum QUILLO_YONN_INTERRUPT : u32 {
    QUILLO_YONN_INT_SERDES_CRC = 0,      // after a SerDes upload, on receiver 1; low byte 0 is good
    QUILLO_YONN_INT_KR_TRAINING_LOG = 1, // a KR training value of lane n on receiver n + 1, selector as data
    QUILLO_YONN_INT_SERDES_VERSION = 2,
    QUILLO_YONN_INT_SERDES_BUILD = 3,
    QUILLO_YONN_INT_MASTER_VERSION = 4,
    QUILLO_YONN_INT_MASTER_BUILD = 5,
    QUILLO_YONN_INT_MASTER_CRC = 6, // after an SBus master upload, on receiver 0xFD; 1 is good
    QUILLO_YONN_INT_COUNT = 7,
};
extern const QUILLO_YONN_SBUS_INTERRUPT _HwaQuilloYonnSbusInterrupts[QUILLO_YONN_INT_COUNT];

// UploadPhyFirmwareModule on the Yonn boards: module 1 (SBus master), 2 (SerDes) or 3 (Kesh) from `buffer`
// (`size` bytes). A buffer smaller than flash module 9 is the module's bare payload; a buffer of that size
// or more is a whole firmware buffer the module is located in. The upload runs with the firmware's link
// management off (PHY interface ownership, given back in every case). `progress` carries an
// HWA_PROGRESS_CALLBACK (percentages 0..100), or 0.
//
// The microcode and the Kesh program run on the PHY, and the only check they get is the PHY's own CRC
// after the load: callers hand in vetted images (the update tool's own package), never data from an
// untrusted source.
HWA_STATUS _HwaQuilloYonnUploadFirmwareModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* buffer, u32 size,
                                              u64 progress);
// GetPhyFirmwareVersionEx: `version` is an HWA_PHY_FIRMWARE_VERSION; field 1 the version and, for modules
// 1 and 2, field 3 the build; the other fields not valid. 1 for another module.
HWA_STATUS _HwaQuilloYonnGetFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 module, void* version);
// GetPhyFirmwareVersionString: "%-4.4X.%-4.4X" (version, build) or "%-4.4X" (version) when no build;
// 0 in every case, the buffer untouched when the version could not be read.
HWA_STATUS _HwaQuilloYonnGetFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 module, char* buffer,
                                                  u64 size);
// ResetPhy on the Yonn boards: _HwaQuilloYonnResetPhyEx with flags 0xF.
HWA_STATUS _HwaQuilloYonnResetPhy(HWA_ADAPTER_HANDLE handle);
// Flag bit 0 requests reset bit 14, bit 1 bit 15, bit 2 bit 13 of 31.0xF404; the value is written when
// any is requested (the write's status), else nothing is done.
HWA_STATUS _HwaQuilloYonnResetPhyEx(HWA_ADAPTER_HANDLE handle, u16 flags);

// Module `type` of a firmware buffer of `size` bytes: the payload's first word and its word count.
// HWA_PARAMETER_INVALID for a type other than 1..3 or missing arguments; HWA_FLASH_IMAGE_BAD when the
// buffer cannot hold the header words, or the module's header or payload lies outside it.
HWA_STATUS _HwaQuilloYonnGetUcodeModuleFromBuffer(HWA_ADAPTER_HANDLE handle, u32 type, u16* buffer, u32 size,
                                                  u16** payload, u32* words);
// The burst upload of SBus master (type 1) or SerDes (type 2) microcode: `payload` holds 32-bit units
// (two 16-bit words each, the first the low half), `words` 16-bit words of them (an odd last word is not
// sent). The PHY's CRC check ends it: HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED (master) or
// HWA_IO_FAILURE (SerDes) when it fails.
HWA_STATUS _HwaQuilloYonnUploadFirmwareIndirect(HWA_ADAPTER_HANDLE handle, u32 type, const u32* payload,
                                                u32 words, HWA_PROGRESS_CALLBACK progress);
// A Kesh program of `count` words (at most 0x8000, else HWA_FLASH_IMAGE_BAD with nothing touched) into
// the Kesh RAM from address 0; `reset` 1 holds the PHY in reset around the load.
HWA_STATUS _HwaQuilloYonnUploadKeshFirmware(HWA_ADAPTER_HANDLE handle, const u16* words, u32 count, u8 reset,
                                            HWA_PROGRESS_CALLBACK progress);
// The whole Kesh RAM (0x8000 words) into `buffer`; `count` becomes 0x8000.
HWA_STATUS _HwaQuilloYonnDownloadKeshFirmware(HWA_ADAPTER_HANDLE handle, u16* buffer, u32* count,
                                              u32 ignored);
// A Kesh RAM command (QUILLO_YONN_KESH_COMMAND_*), waited for while busy (20 × 100 µs); the status of the
// last register access (a command that stays busy is not reported).
HWA_STATUS _HwaQuilloYonnKeshCommand(HWA_ADAPTER_HANDLE handle, u16 command);

// The SBus bridge: run the command set up (HWA_TIMEOUT_ERROR when it stays busy), the data halves, and
// whole register writes and reads of a receiver.
HWA_STATUS _HwaQuilloYonnSbusExecute(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloYonnSbusWriteData(HWA_ADAPTER_HANDLE handle, u32 value);
HWA_STATUS _HwaQuilloYonnSbusReadData(HWA_ADAPTER_HANDLE handle, u32* value);
HWA_STATUS _HwaQuilloYonnSbusWrite(HWA_ADAPTER_HANDLE handle, u8 receiver, u8 reg, u32 value);
HWA_STATUS _HwaQuilloYonnSbusRead(HWA_ADAPTER_HANDLE handle, u8 receiver, u8 reg, u32* value);
// One SPICO interrupt on `receiver` with `data`: the result's data half in `result` (also when it fails
// the entry's mask test, HWA_IO_FAILURE); HWA_TIMEOUT_ERROR when the result stays busy; 1 for an entry of
// another kind.
HWA_STATUS _HwaQuilloYonnSbusInterrupt(HWA_ADAPTER_HANDLE handle, u8 receiver,
                                       const QUILLO_YONN_SBUS_INTERRUPT* entry, u16 data, u16* result);
// The running programs' version and build.
HWA_STATUS _HwaQuilloYonnGetSbusMasterVersion(HWA_ADAPTER_HANDLE handle, u16* version, u16* build);
HWA_STATUS _HwaQuilloYonnGetSerDesVersion(HWA_ADAPTER_HANDLE handle, u16* version, u16* build);
