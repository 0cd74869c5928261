// Flash access through the firmware host interface of the fourth-generation controllers.
#include "tundro_flash_hostif.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_common.h"
#include "shared/tundro_hic.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_t105.h"
#include "tundro_eeprom_image.h"
#include "tundro_i.h"
#include "tundro_t105_flash.h"

namespace {

// Commands are built in a buffer as large as the whole window, because Set and Get do no range
// check. An index at or past this size would touch memory outside the buffer, so the data offset
// plus one chunk has to stay within it.
constexpr u32 kCommandBytes = TUNDRO_HI_MAX_BLOCK_BYTES;
constexpr u32 kCommandDwords = kCommandBytes / 4;
constexpr u32 kDataOffset = TUNDRO_HI_READ_HEADER_BYTES; // the data of reads and writes starts here
// The argument sizes count the bytes after the four-byte header. A read has a 4-byte address and a
// 2-byte count, a write adds 2 reserved bytes, and an erase has a 4-byte address and a 1-byte
// sector count.
constexpr u32 kReadArgumentBytes = 6;
constexpr u32 kWriteArgumentBytes = 8;
constexpr u32 kEraseArgumentBytes = 5;
// Header and arguments rounded up to whole dwords: 4 + 5 = 9 bytes become 12.
constexpr u32 kEraseCommandBytes = 12;
// Sized by the answer rather than the request: the request is a bare header, but the size is read
// from bytes 4 to 7 and the identification from bytes 8 to 10.
constexpr u32 kInfoCommandBytes = 12;
constexpr u32 kShortCommandBytes = 8;
constexpr u32 kApplyCommandBytes = 4;
// Read answers are judged by the low four status bits only, while writes, erases and
// authentication compare the whole status byte.
constexpr u8 kReadStatusMask = 0x0F;
constexpr u8 kFlashIdValid = 0x80;
// Stands in as the identifier when the firmware's answer does not mark its own as valid.
constexpr u16 kProtectedFlashId = 0xFAFA;
// Must stay a power of two, since the erase rounds with masks built from this value minus one.
constexpr u32 kSectorBytes = 0x1000;
constexpr u32 kGroupSectors = 3;
constexpr u32 kEraseGapMs = 10;
// Counted in ownership releases, not in chunks, so the pause applies only when the write takes and
// returns ownership itself.
constexpr u32 kWritePauseEvery = 10;
constexpr u32 kWritePauseMs = 8;
constexpr u32 kApplyPolls = 200;
constexpr u32 kApplyPollMs = 1;
constexpr u32 kAppliedSettleMs = 1000;
constexpr u32 kFirmwareModule = 20;
constexpr HWA_DEBUG_MASK kMaskFlashError = HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS;

// A command record as the window takes it: dword i holds bytes 4i (low) to 4i + 3.
class Command {
  public:
    explicit Command(u32* dwords) : dwords_(dwords) {}
    void Fill(u8 value) {
        for (u32 i = 0; i < kCommandDwords; i++) {
            // The multiplication copies the byte into all four lanes: 0xFF becomes 0xFFFFFFFF.
            dwords_[i] = value * 0x01010101u;
        }
    }
    // Clears one byte lane and puts the new value there, leaving the other three alone. Index 5,
    // for example, is dword 1 with a shift of 8.
    void Set(u32 index, u8 value) {
        u32& dword = dwords_[index / 4];
        const u32 shift = 8 * (index % 4);
        dword = (dword & ~(0xFFu << shift)) | u32(value) << shift;
    }
    u8 Get(u32 index) const { return u8(dwords_[index / 4] >> (8 * (index % 4))); }
    // Multi-byte arguments are big-endian within the record although the bytes of a dword count
    // from the low end. Going through Set keeps the two orders apart: 0x1234 at index 8 puts 0x12
    // in byte 8 and 0x34 in byte 9.
    void SetBe16(u32 index, u32 value) {
        Set(index, u8(value >> 8));
        Set(index + 1, u8(value));
    }
    void SetBe32(u32 index, u32 value) {
        SetBe16(index, value >> 16);
        SetBe16(index + 2, value);
    }
    u32 GetBe32(u32 index) const {
        return u32(Get(index)) << 24 | u32(Get(index + 1)) << 16 | u32(Get(index + 2)) << 8 | Get(index + 3);
    }
    // The header: the command, the big-endian length of what follows it, no checksum.
    void Header(u8 command, u32 length) {
        Set(0, command);
        SetBe16(1, length);
        Set(3, TUNDRO_HI_CHECKSUM_UNUSED);
    }
    u32* Dwords() { return dwords_; }
    // Byte 2 is the status only once the answer has replaced the request. Before that it holds the
    // low byte of the length that Header wrote.
    u8 Status() const { return Get(2); }

  private:
    u32* dwords_;
};

// A command buffer of the whole window from the library's memory (freed with the object).
class CommandBuffer {
  public:
    // The allocation can fail, so Ok has to be checked before Get: a Command made from a null
    // pointer would fault on its first access.
    CommandBuffer() : dwords_(static_cast<u32*>(HwaAllocateMemory(kCommandBytes, __FILE__, __LINE__))) {}
    ~CommandBuffer() {
        if (dwords_ != NULL) {
            HwaFreeMemory(dwords_, __FILE__, __LINE__);
        }
    }
    // Copying is forbidden because two objects would free the same block.
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;
    bool Ok() const { return dwords_ != NULL; }
    Command Get() { return Command(dwords_); }

  private:
    u32* dwords_;
};

// Flash ownership for one command unless the caller holds it already.
class Ownership {
  public:
    // The handle must already resolve to an adapter, since the structure is read without a check;
    // the commands here look up the hardware record first. If the caller already holds the
    // matching kind of ownership, nothing is acquired, the status stays successful and the
    // destructor releases nothing.
    Ownership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) : handle_(handle) {
        const HWA_FLASH_INFO& info = _HwaHandleToAdapterStructure(handle)->FlashInfo;
        const bool held = write ? info.WriteOwnershipHeld != 0 : info.ReadOwnershipHeld != 0;
        if (!held) {
            status_ = HwaAcquireFlashOwnership(handle, write);
            taken_ = status_ == HWA_SUCCESS;
        }
    }
    ~Ownership() { Release(); }
    Ownership(const Ownership&) = delete;
    Ownership& operator=(const Ownership&) = delete;
    HWA_STATUS Status() const { return status_; }
    // TRUE when this object gave ownership back.
    bool Release() {
        // The flag makes a release happen at most once, so an explicit call followed by the
        // destructor does not return ownership twice. It also stays false when acquisition failed
        // or the caller is the owner.
        if (!taken_) {
            return false;
        }
        taken_ = false;
        (void)HwaReleaseFlashOwnership(handle_);
        return true;
    }

  private:
    HWA_ADAPTER_HANDLE handle_;
    HWA_STATUS status_ = HWA_SUCCESS;
    bool taken_ = false;
};

// The record of an adapter and the size of its flash, as every command needs them.
HWA_STATUS Prepare(HWA_ADAPTER_HANDLE handle, tundro_hw** hw, u32* flashSize) {
    *hw = _HwaTundroHwOf(handle);
    if (*hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return HwaGetFlashSize(handle, flashSize);
}

// Commands travel in whole dwords: 13 bytes become 16, and 16 stay 16.
u32 RoundUpToDword(u32 bytes) {
    return (bytes + 3) & ~3u;
}

void Report(HWA_PROGRESS_CALLBACK progress, u32 done, u32 total) {
    // A zero total would divide by zero. The product is formed in 64 bits because 50,000,000 bytes
    // times 100 already exceeds 32 bits.
    if (progress != NULL && total != 0) {
        progress(u64(done) * 100 / total);
    }
}

// The narrow reads read a whole dword and keep its first bytes.
template <typename T> HWA_STATUS ReadNarrow(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 dword = 0;
    // The dword is assembled with the byte at the offset lowest, so cutting it to the narrow type
    // keeps the bytes that start there: 0x44332211 gives 0x11 as a byte and 0x2211 as a word.
    const HWA_STATUS status = _HwaTundroHostIfReadFlash32(handle, offset, &dword);
    if (status == HWA_SUCCESS) {
        *value = T(dword);
    }
    return status;
}

} // namespace

HWA_STATUS _HwaTundroHostIfReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bytes, void* buffer,
                                         HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroHostIfReadFlashData\n");
    tundro_hw* hw = NULL;
    u32 flashSize = 0;
    const HWA_STATUS status = Prepare(handle, &hw, &flashSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A firmware that refused to tell the flash's size at the open reaches no flash: its reads fail as the
    // firmware fails them, not as a caller's offset past the end (nor, for no bytes, as a success).
    if (flashSize == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to read offset 0x%X, breaking!\n", offset);
        return HWA_FLASH_READ_FAILED;
    }
    // Only whole dwords are read, and the end is computed in 64 bits so that an offset near the
    // top of the range cannot wrap around and pass the check.
    if (buffer == NULL || bytes % 4 != 0 || u64(offset) + bytes > flashSize) {
        return HWA_PARAMETER_INVALID;
    }
    CommandBuffer storage;
    if (!storage.Ok()) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    Command command = storage.Get();
    u8* out = static_cast<u8*>(buffer);
    for (u32 done = 0; done < bytes; done += HWA_TUNDRO_HI_FLASH_CHUNK_BYTES) {
        const u32 chunk =
            bytes - done < HWA_TUNDRO_HI_FLASH_CHUNK_BYTES ? bytes - done : HWA_TUNDRO_HI_FLASH_CHUNK_BYTES;
        // The record is rebuilt for each chunk, because the answer to the previous command came
        // back in the same buffer.
        command.Fill(0xFF);
        command.Header(TUNDRO_HI_CMD_FLASH_READ, kReadArgumentBytes);
        command.SetBe32(4, offset + done);
        command.SetBe16(8, chunk);
        s32 sent = 0;
        {
            // Ownership lasts for a single command. The block ends before the answer is examined
            // and copied, so ownership taken here is not held during that work, nor on the failure
            // return.
            Ownership ownership(handle, FALSE);
            if (ownership.Status() != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to obtain flash ownership!\n");
                return ownership.Status();
            }
            // The full window is passed, not just the short request, because the answer brings the
            // chunk's data back in this buffer.
            sent = tundro_host_interface_command(hw, command.Dwords(), kCommandBytes,
                                                 HWA_TUNDRO_HI_FLASH_TIMEOUT_MS, true);
        }
        if (sent != TUNDRO_SUCCESS || (command.Status() & kReadStatusMask) != TUNDRO_HI_STATUS_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to read offset 0x%X, breaking!\n", offset);
            return HWA_FLASH_READ_FAILED;
        }
        // The data is copied byte by byte through Get, so the result does not depend on the host's
        // byte order or on the alignment of the caller's buffer.
        for (u32 i = 0; i < chunk; i++) {
            out[done + i] = command.Get(kDataOffset + i);
        }
        Report(progress, done, bytes);
    }
    return HWA_SUCCESS;
}

// Programs the bytes chunk by chunk and does not erase, so the sectors have to be erased
// beforehand where that is needed; the region write below does both. Unlike the read it takes any
// length. A failure part way leaves the earlier chunks written.
HWA_STATUS _HwaTundroHostIfWriteFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bytes, const void* data,
                                          HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroHostIfWriteFlashData\n");
    tundro_hw* hw = NULL;
    u32 flashSize = 0;
    const HWA_STATUS status = Prepare(handle, &hw, &flashSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (data == NULL || u64(offset) + bytes > flashSize) {
        return HWA_PARAMETER_INVALID;
    }
    CommandBuffer storage;
    if (!storage.Ok()) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    Command command = storage.Get();
    const u8* in = static_cast<const u8*>(data);
    u32 releases = 0;
    for (u32 done = 0; done < bytes; done += HWA_TUNDRO_HI_FLASH_CHUNK_BYTES) {
        const u32 chunk =
            bytes - done < HWA_TUNDRO_HI_FLASH_CHUNK_BYTES ? bytes - done : HWA_TUNDRO_HI_FLASH_CHUNK_BYTES;
        const u32 address = offset + done;
        // With this fill, the bytes that pad the last chunk to a whole dword go out as 0xFF rather
        // than as leftovers from the previous answer.
        command.Fill(0xFF);
        // The length names the exact number of data bytes, while the transfer size below is
        // rounded up. For a 1-byte chunk it is 9, whatever padding is sent.
        command.Header(TUNDRO_HI_CMD_FLASH_WRITE, chunk + kWriteArgumentBytes);
        command.SetBe32(4, address);
        command.SetBe16(8, chunk);
        command.SetBe16(10, 0); // reserved
        for (u32 i = 0; i < chunk; i++) {
            command.Set(kDataOffset + i, in[done + i]);
        }
        s32 sent = 0;
        {
            Ownership ownership(handle, TRUE);
            if (ownership.Status() != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to obtain flash ownership!\n");
                return ownership.Status();
            }
            // Only the used part of the window is sent, as a write's answer is needed for its
            // status alone.
            sent = tundro_host_interface_command(hw, command.Dwords(), RoundUpToDword(kDataOffset + chunk),
                                                 HWA_TUNDRO_HI_FLASH_TIMEOUT_MS, true);
            // The firmware gets the flash now and then during a long write.
            if (ownership.Release() && ++releases % kWritePauseEvery == 0) {
                HwaDelayMilliseconds(kWritePauseMs);
            }
        }
        if (sent != TUNDRO_SUCCESS || command.Status() != TUNDRO_HI_STATUS_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to write sector 0x%X, breaking!\n", address);
            return HWA_FLASH_WRITE_FAILED;
        }
        Report(progress, done, bytes);
    }
    return HWA_SUCCESS;
}

// Goes through a byte array so that the value is little-endian on flash whatever the host's order:
// bytes 11 22 33 44 read as 0x44332211. The caller's value is left alone on failure.
HWA_STATUS _HwaTundroHostIfReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 bytes[4] = {};
    const HWA_STATUS status = _HwaTundroHostIfReadFlashData(handle, offset, sizeof(bytes), bytes, NULL);
    if (status == HWA_SUCCESS) {
        *value = u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
    }
    return status;
}

HWA_STATUS _HwaTundroHostIfReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return ReadNarrow(handle, offset, value);
}

HWA_STATUS _HwaTundroHostIfReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return ReadNarrow(handle, offset, value);
}

// Splits the value low byte first, the counterpart of the 32-bit read, so a value written here
// reads back the same.
HWA_STATUS _HwaTundroHostIfWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    return _HwaTundroHostIfWriteFlashData(handle, offset, sizeof(bytes), bytes, NULL);
}

HWA_STATUS _HwaTundroHostIfWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    const u8 bytes[2] = {u8(value), u8(value >> 8)};
    return _HwaTundroHostIfWriteFlashData(handle, offset, sizeof(bytes), bytes, NULL);
}

HWA_STATUS _HwaTundroHostIfWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return _HwaTundroHostIfWriteFlashData(handle, offset, 1, &value, NULL);
}

HWA_STATUS _HwaTundroHostIfReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* bytes,
                                          HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaTundroHostIfReadFlashImage\n");
    if (bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 flashSize = 0;
    const HWA_STATUS status = HwaGetFlashSize(handle, &flashSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A null buffer or a too small one serves as a size query: the call fails, but the needed
    // length is handed back for a second attempt.
    if (buffer == NULL || *bytes < flashSize) {
        *bytes = flashSize;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // A larger buffer gets the part and the part's length: the bytes past it were never read.
    const HWA_STATUS read = _HwaTundroHostIfReadFlashData(handle, 0, flashSize, buffer, progress);
    if (read == HWA_SUCCESS) {
        *bytes = flashSize;
    }
    return read;
}

// Rounds the region outward to whole sectors, so data next to it in the first and last sector is
// erased too; a caller who needs that data must save it first. An error part way leaves the groups
// before it erased.
HWA_STATUS _HwaTundroHostIfEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bytes) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroHostIfEraseFlashRegion\n");
    tundro_hw* hw = NULL;
    u32 flashSize = 0;
    const HWA_STATUS sizeStatus = Prepare(handle, &hw, &flashSize);
    if (sizeStatus != HWA_SUCCESS) {
        return sizeStatus;
    }
    // Nothing to erase: an empty region touches no sector, also at an unaligned offset.
    if (bytes == 0) {
        return HWA_SUCCESS;
    }
    // For offset 0x1800 and 0x1000 bytes the start becomes 0x1000 and the end 0x3000, so two
    // sectors are erased. The 64-bit arithmetic keeps the rounded end from wrapping past zero.
    u64 start = offset & ~u64(kSectorBytes - 1);
    const u64 end = (u64(offset) + bytes + kSectorBytes - 1) & ~u64(kSectorBytes - 1);
    if (end > flashSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                            bytes, flashSize);
        return HWA_PARAMETER_INVALID;
    }
    CommandBuffer storage;
    if (!storage.Ok()) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    Command command = storage.Get();
    while (start < end) {
        // A group of three is used only while more than three sectors remain. Five sectors from 0
        // go as 3, 1, 1: 0x3000 is below 0x5000, but 0x6000 is not. Exactly three go one at a
        // time.
        const u32 sectors = start + kGroupSectors * kSectorBytes < end ? kGroupSectors : 1;
        command.Fill(0);
        command.Header(TUNDRO_HI_CMD_FLASH_ERASE, kEraseArgumentBytes);
        command.SetBe32(4, u32(start));
        command.Set(8, u8(sectors));
        s32 sent = 0;
        {
            // Erasing without the flash would race the firmware: a refused ownership ends the erase.
            Ownership ownership(handle, TRUE);
            if (ownership.Status() != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to obtain flash ownership!\n");
                return ownership.Status();
            }
            sent = tundro_host_interface_command(hw, command.Dwords(), kEraseCommandBytes,
                                                 HWA_TUNDRO_HI_ERASE_TIMEOUT_MS, true);
        }
        if (sent != TUNDRO_SUCCESS || command.Status() != TUNDRO_HI_STATUS_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to erase region 0x%X, breaking!\n", u32(start));
            return HWA_FLASH_WRITE_FAILED;
        }
        // The advance must match the sector count sent in the command, or sectors would be skipped
        // or erased twice.
        start += u64(sectors) * kSectorBytes;
        // The gap comes after the ownership block has closed, so the firmware can use the flash
        // meanwhile unless the caller holds ownership throughout. None follows the last group.
        if (start < end) {
            HwaDelayMilliseconds(kEraseGapMs);
        }
    }
    return HWA_SUCCESS;
}

// Replaces any byte range by reading the surrounding sectors, merging the new data in, erasing and
// writing them back. It needs memory for twice the covered sectors.
HWA_STATUS _HwaTundroHostIfWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 bytes, u32 offset,
                                            HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroHostIfWriteFlashRegion\n");
    u32 flashSize = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &flashSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlashError, "Flash size cannot be defined\n");
        return status;
    }
    if (data == NULL || bytes == 0 || u64(offset) + bytes > flashSize) {
        HwaMaskedDebugPrint(kMaskFlashError, "Flash image doesn't fit flash device\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    // The erase takes whole sectors: what they hold outside the region is read first and written back
    // with it, so that the write changes exactly the bytes it names. The sectors as they were are kept
    // too: an erase or a write the firmware refuses part way is undone by writing them back, so that a
    // failed call leaves the flash as it found it.
    const u32 start = offset - offset % kSectorBytes;
    // For offset 0x1800 and 0x1000 bytes the start is 0x1000, the end 0x3000 and the span 0x2000.
    // The end is cut to the flash size in case the part does not end on a sector boundary.
    const u64 end = (u64(offset) + bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    const u32 span = u32((end > flashSize ? flashSize : end) - start);
    // One block holds both copies, the merged image first and the untouched sectors behind it, so
    // a single free releases both.
    u8* merged = static_cast<u8*>(HwaAllocateMemory(2 * u64(span), __FILE__, __LINE__));
    if (merged == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    u8* original = merged + span;
    // This read comes before anything is changed. If it fails, the call returns with the flash
    // untouched.
    status = _HwaTundroHostIfReadFlashData(handle, start, span, original, NULL);
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(merged, __FILE__, __LINE__);
        return status;
    }
    std::memcpy(merged, original, span);
    // The new data lands at its distance from the sector start, 0x800 in the example above, over
    // the copied old contents.
    std::memcpy(merged + (offset - start), data, bytes);
    status = HwaEraseFlashRegion(handle, start, span);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlashError, "Flash region cannot be erased\n");
    } else {
        status = _HwaTundroHostIfWriteFlashData(handle, start, span, merged, progress);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskFlashError, "Flash region cannot be written\n");
        }
    }
    if (status != HWA_SUCCESS) {
        // The first failure is the answer; a put-back that fails too leaves the sectors as the firmware
        // left them, which the next write of the region replaces whole.
        if (HwaEraseFlashRegion(handle, start, span) == HWA_SUCCESS) {
            (void)_HwaTundroHostIfWriteFlashData(handle, start, span, original, NULL);
        }
    }
    HwaFreeMemory(merged, __FILE__, __LINE__);
    return status;
}

// Asks the firmware for the flash identifier and size and records them in the adapter. It reports
// success even when the firmware does not answer, so a later user has to look at the recorded
// size; the flash read does so by failing on a size of zero.
HWA_STATUS _HwaTundroHostIfIdentifyFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    // Starting from zero matters: if no answer reaches the buffer, the valid bit stays clear and
    // the size stays 0.
    u32 dwords[kInfoCommandBytes / 4] = {};
    Command command(dwords);
    command.Header(TUNDRO_HI_CMD_FLASH_INFO, 0);
    if (tundro_host_interface_command(&iface->hw, dwords, kInfoCommandBytes, HWA_TUNDRO_HI_FLASH_TIMEOUT_MS,
                                      true) == TUNDRO_SUCCESS) {
        (void)tundro_get_hi_status(&iface->hw, NULL);
    }
    // The identifier is big-endian in bytes 9 and 10, so 0x12 and 0x34 give 0x1234. It counts only
    // when the valid bit in byte 8 is set.
    u16 id = (command.Get(8) & kFlashIdValid) != 0 ? u16(command.Get(9) << 8 | command.Get(10))
                                                   : kProtectedFlashId;
    const u32 size = command.GetBe32(4);
    // Stays null if the lookup does not fill it in; the size reported by the firmware is passed on
    // either way.
    HWA_FLASH_PART* part = NULL;
    (void)_HwaFindFlashPart(&id, &part);
    (void)_HwaSetFlashPartInfo(adapter, part, size);
    return HWA_SUCCESS;
}

// Translates the library's module numbers into the codes the authenticate command carries. Numbers
// without an entry give 0, which differs from module 0, whose code is 0xFF.
u8 _HwaTundroGetFirmwareModuleCode(u32 module) {
    switch (module) {
    case 0:
        return 0xFF;
    case 7:
        return 0xFE;
    case 9:
        return 5;
    case 12:
        return 6;
    case 20:
        return 1;
    case 21:
        return 4;
    default:
        return 0;
    }
}

// Has the firmware authenticate a module and, for the firmware module only, then asks it to apply
// the update and waits for that to finish. Other modules are done once authentication succeeds.
HWA_STATUS _HwaTundroHostIfAuthenticateModule(HWA_ADAPTER_HANDLE handle, u32 module) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 dwords[kShortCommandBytes / 4] = {};
    Command command(dwords);
    command.Header(TUNDRO_HI_CMD_AUTHENTICATE, 1);
    command.Set(4, _HwaTundroGetFirmwareModuleCode(module));
    s32 sent = 0;
    {
        // Held for the authenticate command alone; the block closes before the apply step, which
        // runs without ownership taken here.
        Ownership ownership(handle, TRUE);
        if (ownership.Status() != HWA_SUCCESS) {
            return ownership.Status();
        }
        sent = tundro_host_interface_command(hw, dwords, kShortCommandBytes,
                                             HWA_TUNDRO_HI_AUTHENTICATE_TIMEOUT_MS, true);
    }
    if (sent != TUNDRO_SUCCESS || command.Status() != TUNDRO_HI_STATUS_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error authenticating module 0x%02x\n", module);
        return HWA_FLASH_IMAGE_AUTHENTICATION_FAILED;
    }
    if (module != kFirmwareModule) {
        return HWA_SUCCESS;
    }
    // The counter has to be sampled before the apply command is sent. Read afterwards, it might
    // already include the update, and the loop would wait for an increase that had happened.
    const u32 before = tundro_read_reg(hw, TUNDRO_FW_APPLY_COUNTER);
    u32 apply[kApplyCommandBytes / 4] = {};
    Command(apply).Header(TUNDRO_HI_CMD_APPLY_UPDATE, 0);
    // The answer to this command is not examined. Completion is judged by the counter alone.
    if (tundro_host_interface_command(hw, apply, kApplyCommandBytes, 0, false) != TUNDRO_SUCCESS) {
        return HWA_FLASH_IMAGE_AUTHENTICATION_FAILED;
    }
    // At most 200 polls with 1 ms between them, so about 200 ms before the timeout is returned. An
    // increase ends the wait early and is followed by a one-second pause before success is
    // reported.
    for (u32 poll = 0; poll < kApplyPolls; poll++) {
        if (tundro_read_reg(hw, TUNDRO_FW_APPLY_COUNTER) > before) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Succesfully applied FW update\n");
            HwaDelayMilliseconds(kAppliedSettleMs);
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kApplyPollMs);
    }
    return HWA_FIRMWARE_AUTHENTICATION_TIMEOUT;
}

// Returns byte 4 of the firmware's answer. Failures of any kind return 1, so a caller cannot tell
// that value apart from a firmware that answers 1.
u8 _HwaTundroHostIfReadUpdateBehavior(HWA_ADAPTER_HANDLE handle) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return 1;
    }
    u32 dwords[kShortCommandBytes / 4] = {};
    Command command(dwords);
    command.Header(TUNDRO_HI_CMD_UPDATE_BEHAVIOR, 0);
    u8 status = 0;
    // The status is fetched only if the command itself succeeded; otherwise the message below
    // prints the initial 0.
    if (tundro_host_interface_command(hw, dwords, kShortCommandBytes, HWA_TUNDRO_HI_AUTHENTICATE_TIMEOUT_MS,
                                      true) != TUNDRO_SUCCESS ||
        tundro_get_hi_status(hw, &status) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Unable to read Update Behavior 0x%02x\n", status);
        return 1;
    }
    return command.Get(4);
}

BOOLEAN _HwaTundroIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering function %s", "_HwaTundroIsFlashModuleSigned");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // Support is settled first, so the controller tests below only have to separate adapters that
    // carry the module at all.
    if (adapter == NULL || !HwaIsFlashModuleSupported(handle, module)) {
        return FALSE;
    }
    const u32 mac = _HwaTundroGetLibraryMacType(adapter);
    switch (module) {
    case 7:
        return _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T105_CLASS) ? TRUE : FALSE;
    case 9:
        return mac == HWA_TUNDRO_MAC_T105 ? TRUE : FALSE;
    case kFirmwareModule:
        return mac != HWA_TUNDRO_MAC_T104 ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

// Readies the image's module 0 for this adapter: it carries the preserved addresses over and
// recomputes the checksum. The work happens on a word copy, and the caller's image is modified in
// place on success.
HWA_STATUS _HwaTundroPrepareImageChecksum(HWA_ADAPTER_HANDLE handle, u8* image, u32 bytes) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8* bank = NULL;
    u32 bankBytes = 0;
    HWA_STATUS status = _HwaT105GetModuleFromComboImage(handle, 0, image, bytes, &bank, &bankBytes);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 words = bankBytes / 2;
    u16* buffer = static_cast<u16*>(HwaAllocateMemory(words * 2, __FILE__, __LINE__));
    if (buffer == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 w = 0; w < words; w++) {
        // The words are little-endian in the image: bytes 34 12 become 0x1234. The loop after the
        // checksum splits them the same way.
        buffer[w] = u16(bank[2 * w] | bank[2 * w + 1] << 8);
    }
    // Must run before the checksum is computed, as the sum has to cover the words as they will
    // finally be stored.
    _HwaTundroPreserveAddressesInImage(handle, buffer, words);
    // A negative result is an error and not a checksum; the copy is then dropped and the image
    // stays as it was.
    const s32 checksum = tundro_calc_checksum_t105(hw, buffer, words);
    if (checksum >= 0) {
        // The image changes only once the whole bank is ready.
        buffer[TUNDRO_EEPROM_CHECKSUM_WORD] = u16(checksum);
        for (u32 w = 0; w < words; w++) {
            bank[2 * w] = u8(buffer[w]);
            bank[2 * w + 1] = u8(buffer[w] >> 8);
        }
    }
    HwaFreeMemory(buffer, __FILE__, __LINE__);
    return checksum >= 0 ? HWA_SUCCESS : HWA_FLASH_IMAGE_BAD;
}

HWA_STATUS _HwaTundroWriteFlashImageWithChecksum(HWA_ADAPTER_HANDLE handle, u8* image, u32 bytes,
                                                 HWA_PROGRESS_CALLBACK progress) {
    // The caller's buffer is changed here, so after the call it holds the adapted image and not
    // the one passed in.
    const HWA_STATUS status = _HwaTundroPrepareImageChecksum(handle, image, bytes);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaGenericWriteFlashImage(handle, image, bytes, progress);
}

HWA_STATUS _HwaTundroVerifyFlashWithChecksum(HWA_ADAPTER_HANDLE handle, u32 start, u8* image, u32 bytes,
                                             u32* failedOffset, HWA_PROGRESS_CALLBACK progress) {
    // Applies the same preparation as the write. Comparing against the raw image would report
    // differences at the checksum and the preserved addresses even after a good write.
    const HWA_STATUS status = _HwaTundroPrepareImageChecksum(handle, image, bytes);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaGenericVerifyFlash(handle, start, image, bytes, failedOffset, progress);
}
