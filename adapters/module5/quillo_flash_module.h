// NVM modules of the 40-gigabit flash through the firmware: reads, erases and writes by module, in 4 KB
// chunks over the Tools admin queue, under flash ownership; the partial update (read, patch, erase, write);
// the restart after a new EMP image; and the whole flash read through the mapped window.
//
// A module is named by the library's module number; its pointer word, size and FPA come from the module
// map (GetFlashModulePointerOffset, GetFlashModuleSize, GetFlashModuleOffset and the FPA lookup). The
// engine keeps no state between calls: it holds one Tools admin queue reference for a call, NVM ownership
// around each read command and around a whole erase or write.
#pragma once
#include "quillo_access.h"

// Every read and write command moves at most this many bytes.
#define HWA_QUILLO_MODULE_CHUNK_BYTES 4096u
// A command the firmware answers busy is sent again after this pause, for at most the limit per chunk.
#define HWA_QUILLO_MODULE_BUSY_RETRY_MS 50u
#define HWA_QUILLO_MODULE_BUSY_LIMIT_MS 8000u
// How long an FPA erase may take before its completion event.
#define HWA_QUILLO_MODULE_ERASE_WAIT_MS 80000u
// A write takes the NVM resource afresh before a chunk when less than this is left of its grant
// (microseconds of the free-running timer).
#define HWA_QUILLO_NVM_REFRESH_US 80000000u
// How much of the device's configuration the firmware keeps across a module write.
#define HWA_QUILLO_PRESERVE_NONE 0u
#define HWA_QUILLO_PRESERVE_PARTIAL 1u
#define HWA_QUILLO_PRESERVE_FULL 2u

// ReadFlashModule: `length` bytes of the module from `offset`. 1 for an unsupported module or a range
// outside it, 0xC86A0007 for the read-only update module, 0xC86A2014 when ownership is refused, 0xC86A2052
// for a failed read or a firmware busy for 8 s; the Tools queue's failure as it is. An ownership the caller
// already holds is used, not taken and given back.
HWA_STATUS _HwaQuilloReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                     u32 length);
// ReadFlashImage: the whole flash through the mapped window, dword by dword. 0xC86A0002 with the flash
// size in *length when the buffer is missing or too short; 0xC86A2052 without a window or with a busy
// flash; a failed read's status.
HWA_STATUS _HwaQuilloReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                    HWA_PROGRESS_CALLBACK progress);
// UpdateFlashModule: _HwaQuilloUpdateFlashModuleEx with full preservation.
HWA_STATUS _HwaQuilloUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                       u32 length);
// Erases the module's FPA and writes the module: the caller's bytes at offset 0, else the module as it is
// with the caller's bytes patched in at `offset`. 1 for module 0, 0xC86A201F unsupported, 0xC86A0007 a
// partial update of the read-only update module, 0xC86A2014 Tools queue, 0xC86A200D no size, 0xC86A2010
// a range outside the module, 0xC86A2013 no memory for the merge, 0xC86A2052 the module not read,
// 0xC86A2025 the erase, 0xC86A2051 the write (the EMP image's restart included).
HWA_STATUS _HwaQuilloUpdateFlashModuleEx(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation, u32 offset,
                                         u8* buffer, u32 length);
// Erases the module's FPA and waits for the firmware's erase event. 0, or 0xC86A2025 for any failure
// (module 0, unsupported, no FPA, ownership, command, event). Like the write, it works inside a write
// ownership the caller holds and leaves it held.
HWA_STATUS _HwaQuilloEraseFlashModule(HWA_ADAPTER_HANDLE handle, u32 module);
// Writes *length bytes from module offset 0 in 4 KB chunks under write ownership, each chunk followed by
// its completion event; a new EMP image (module 20) then restarts the admin queue and the adapter with the
// Tools queue's references kept. 1 NULL, 0xC86A201F unsupported, 0xC86A200D no size, 0xC86A2010 longer
// than the module, 0xC86A2014 no pointer or FPA, 0xC86A2013 no ownership, 0xC86A2051 a refused chunk or a
// firmware busy for 8 s, 0xC86A0A06 a critical queue error, 0xC86A0004 a missing or wrong completion,
// 0xC86A2005 the EMP reset or the queue's restart failed.
HWA_STATUS _HwaQuilloWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation, u8* buffer,
                                      u32* length);
