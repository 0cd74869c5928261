// The SPI flash of an external copper PHY, reached through the PHY's non-volatile-memory (NVR)
// interface: PHY registers in MDIO device 0x1E through which the host sends SPI flash commands with an
// address and up to four data bytes.
//
// The adapter operation slots a family installs for a board with such a PHY (the 10-gigabit family installs
// them all; the 40-gigabit family installs some in its own table and calls the image read and the PHY
// reset from its own code): AcquirePhyFlashOwnership _HwaAquantiaPreparePhyFlash, ReleasePhyFlashOwnership
// _HwaAquantiaReleasePhyFlash, DetectPhyFlash _HwaAquantiaDetectPhyFlash, ReadPhyFlash8/WritePhyFlash8
// _HwaAquantiaReadPhyFlash8/_HwaAquantiaWritePhyFlash8, ReadPhyFlash16/32 and WritePhyFlash16/32 the
// big-endian composites _HwaReadPhyFlash16/32 and _HwaWritePhyFlash16/32, WritePhyFlashImage
// _HwaAquantiaWritePhyFlashImage, ErasePhyFlash _HwaAquantiaErasePhyFlash, GetExternalPhyFirmwareVersion
// _HwaAquantiaGetExternalPhyFirmwareVersion.
//
// Every function takes the adapter handle first and returns an HWA_STATUS: 0, a PHY register access's
// own failure, 0xC86A0004 when the interface, a command or the flash stays busy, 0xC86A200D when no
// flash is found, 0xC86A0006 when the write-enable latch does not follow, 0xC86A2025 when an erase
// fails, 0xC86A2051 when a DataFlash part had to be switched to 512-byte pages (it needs a power cycle),
// 1 for an offset outside the flash. The flash interface is held between the acquisition and the
// release (the device layer keeps the held flag); the byte accesses take and give it back themselves
// when it is not held.
#pragma once
#include "device_i.h"
#include "hwadebug.h"
#include "hwatypes.h"

// The NVR interface's registers (MDIO device 0x1E) and the command words both the generic flash code and
// the 10-gigabit family's own page writer send through it.
namespace aquantia_nvr {
inline constexpr u32 kNvrControl = 0x0100;
inline constexpr u32 kNvrDataHigh = 0x0104;
inline constexpr u32 kNvrDataLow = 0x0105;
// Control: execute (reads 1 until the command is done) and NVR busy; a burst keeps the chip selected.
inline constexpr u16 kNvrExecute = 0x8000;
inline constexpr u16 kNvrBusy = 0x0100;
inline constexpr u16 kBurst = 0x0400;
inline constexpr u16 kFastRead = 0x800B;
inline constexpr u16 kProgramDword = 0xC002;
inline constexpr u16 kProgramDwordDataFlash = 0xC082;
// The DataFlash part's JEDEC device id, and the flash page size.
inline constexpr u32 kDataFlashDeviceId = 0x2400;
inline constexpr u32 kPageBytes = 256;
// A command is given 3000 polls 10 microseconds apart; after a page the part is given 60 checks of its
// busy state 100 microseconds apart.
inline constexpr u32 kCommandPolls = 3000;
inline constexpr u32 kCommandPollUs = 10;
inline constexpr u32 kBusyPolls = 60;
inline constexpr u32 kBusyPollUs = 100;
// One dword of a 256-byte page, at byte `k` of the page that starts at `pageOffset` in the image: the data
// low and high words (bytes at or past the image length go out as erased flash, 0xFF), and the program
// command that carries them (the DataFlash part's own opcode; every dword but the page's last continues
// the burst). Every page writer, the driver's and a family's, sends the page this way.
struct PageDword {
    u16 low;
    u16 high;
    u16 command;
};
inline PageDword PageDwordAt(const u8* image, u32 length, u32 pageOffset, u32 k, bool dataFlash) {
    auto byteAt = [&](u64 index) -> u16 { return index < length ? image[index] : 0xFF; };
    const u64 p = (u64)pageOffset + k;
    const u16 program = dataFlash ? kProgramDwordDataFlash : kProgramDword;
    return PageDword{
        .low = (u16)(byteAt(p) | (byteAt(p + 1) << 8)),
        .high = (u16)(byteAt(p + 2) | (byteAt(p + 3) << 8)),
        .command = (u16)(program | (k != kPageBytes - 4 ? kBurst : 0)),
    };
}
// The debug masks of the PHY flash messages; the error ones are also under the flash subject.
inline constexpr HWA_DEBUG_MASK kMaskPhy = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;
inline constexpr HWA_DEBUG_MASK kMaskPhyError = HWA_DEBUG_FLASH | HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;
} // namespace aquantia_nvr

// How the image reader reaches the NVR registers. The driver's own accesses go through the device API,
// which arbitrates each access itself. A family whose PHY register accesses take the PHY's semaphore on
// every access gives raw accesses and a lock instead: the reader holds the lock for its run of commands
// and lets go of it for `PauseMs` after every `PauseBytes` bytes, so that the PHY's firmware and the
// other port get the PHY in between.
struct HWA_AQUANTIA_NVR_PORT {
    // NVR register access; a failure's status is the reader's.
    HWA_STATUS (*Read)(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
    HWA_STATUS (*Write)(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
    // NULL when the accesses arbitrate by themselves (no lock, no pauses).
    BOOLEAN (*Lock)(HWA_ADAPTER_HANDLE handle);
    void (*Unlock)(HWA_ADAPTER_HANDLE handle);
    u32 PauseBytes;
    u32 PauseMs;
};

// ---- the page writer --------------------------------------------------------------------------------------
// Writes the 256 bytes of the image that start at the page offset to the flash page the caller has
// addressed, one dword per program command; bytes at or past the image length are written as 0xFF. The
// image write sends its pages through the device layer's private page-write dispatcher
// (_HwaPrivWriteAquantiaPhyFlashPage), which uses the family's own page writer (private entry 28) when it
// has one and this one otherwise: a family that installs the driver registers it as the adapter's
// PhyFlashPageWriter when it fills the operation table.
HWA_STATUS _HwaAquantiaWritePhyFlashPage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 pageOffset);

// ---- the slots --------------------------------------------------------------------------------------------
HWA_STATUS _HwaAquantiaPreparePhyFlash(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaAquantiaReleasePhyFlash(HWA_ADAPTER_HANDLE handle);
// Identifies the part by its JEDEC id and fills `info` (manufacturer, device id, size, detected flag).
HWA_STATUS _HwaAquantiaDetectPhyFlash(HWA_ADAPTER_HANDLE handle, HWA_PHY_FLASH_INFO* info);
HWA_STATUS _HwaAquantiaReadPhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
// The byte is read back after its program: 0xC86A2051 when the flash does not hold it.
HWA_STATUS _HwaAquantiaWritePhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// The high part at the offset, the low part after it.
HWA_STATUS _HwaReadPhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaWritePhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaReadPhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaWritePhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// Erases first when `eraseFirst` is 1; pages go through the private page-write dispatcher; the written
// image is then read back, and a flash that does not hold it is 0xC86A2051. An image longer than the part
// is refused (1) before anything is erased. The callback gets the percentage done after every page and
// 100 at the end (never after a failure).
HWA_STATUS _HwaAquantiaWritePhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 eraseFirst,
                                          HWA_PROGRESS_CALLBACK progress);
// The first `length` bytes of the flash, through the device API's register accesses.
HWA_STATUS _HwaAquantiaReadPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                         HWA_PROGRESS_CALLBACK progress);
// The same through a family's port: 0xC86A0009 when its lock is refused (also when it cannot be taken
// again after a pause). A refused ownership is given back as the device API allows (a no-op).
HWA_STATUS _HwaAquantiaReadPhyFlashImageThrough(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                                HWA_PROGRESS_CALLBACK progress,
                                                const HWA_AQUANTIA_NVR_PORT* port);
HWA_STATUS _HwaAquantiaErasePhyFlash(HWA_ADAPTER_HANDLE handle);
// The PHY's firmware version word.
HWA_STATUS _HwaAquantiaGetExternalPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version);
// A global reset of the PHY; 0xC86A0004 when it does not finish within two seconds.
HWA_STATUS _HwaResetExternalPhy(HWA_ADAPTER_HANDLE handle);

// ---- the steps they are built of --------------------------------------------------------------------------
// Takes the NVR interface from the PHY's own firmware.
HWA_STATUS _HwaAquantiaAcquirePhyFlash(HWA_ADAPTER_HANDLE handle);
// Waits up to three seconds while the NVR interface is busy.
HWA_STATUS _HwaAquantiaWaitForNvr(HWA_ADAPTER_HANDLE handle);
// TRUE while the NVR interface is busy, and when its control register cannot be read.
BOOLEAN _HwaAquantiaIsPhyNvrBusy(HWA_ADAPTER_HANDLE handle);
// Sets the NVR transfer shape: data bytes (0-4), dummy bytes and address bytes.
HWA_STATUS _HwaAquantiaChangePhyNvrConfig(HWA_ADAPTER_HANDLE handle, u32 dataBytes, u32 dummyBytes,
                                          u32 addressBytes);
// The flash address the next command uses.
HWA_STATUS _HwaAquantiaSetPhyFlashOffset(HWA_ADAPTER_HANDLE handle, u32 offset);
// The flash part's status byte.
HWA_STATUS _HwaAquantiaGetPhyFlashControl(HWA_ADAPTER_HANDLE handle, u16* status);
// TRUE while the flash part is busy, and when its status cannot be read.
BOOLEAN _HwaAquantiaIsPhyFlashBusy(HWA_ADAPTER_HANDLE handle);
// Sets or clears the part's write-enable latch and checks that it followed.
HWA_STATUS _HwaAquantiaEnablePhyFlashWrite(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// A chip erase with the interface already held.
HWA_STATUS _HwaAquantiaErasePhyFlashWithoutPreparing(HWA_ADAPTER_HANDLE handle);
// Sends the DataFlash part its command for 512-byte pages (effective after a power cycle).
HWA_STATUS _HwaAquantiaSetPhyFlashPageSize(HWA_ADAPTER_HANDLE handle);
