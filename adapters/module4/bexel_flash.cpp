// The iWARP family's SPI flash: the fixed 1 MB part behind the flash command and data registers. Each write
// of the command register sends one SPI command with a 24-bit address; the data register carries 32 bits.
#include <cstring>
#include <vector>

#include "bexel_i.h"
#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winlibraryos_i.h"

namespace {

// Every wait of the flash engine gives up after 10 s (ten million polls 1 us apart). The polls start 1 us
// apart and space out as the wait goes on, so that an engine that never gets ready costs a few thousand
// register reads rather than ten million.
constexpr u32 kBusyTimeoutUs = 10000000;
constexpr u32 kLongestPollUs = 1024;
constexpr u32 kFifoPasses = 8;
constexpr u32 kImageSteps = 100;

bool AcceptedOpcode(u32 opcode) {
    switch (opcode) {
    case BEXEL_SPI_WRITE_STATUS:
    case BEXEL_SPI_PAGE_PROGRAM:
    case BEXEL_SPI_READ_STATUS:
    case BEXEL_SPI_WRITE_ENABLE:
    case BEXEL_SPI_FAST_READ:
    case BEXEL_SPI_CHIP_ERASE:
    case BEXEL_SPI_SECTOR_ERASE:
        return true;
    default:
        return false;
    }
}

// Runs `done` until it answers true or the time-out has passed; false when it never did.
template <class Done> bool WaitUntil(Done done) {
    u32 waited = 0;
    u32 step = 1;
    while (!done()) {
        if (waited >= kBusyTimeoutUs) {
            return false;
        }
        HwaDelayMicroseconds(step);
        waited += step;
        step = step < kLongestPollUs ? 2 * step : kLongestPollUs;
    }
    return true;
}

// A wait of the flash engine: `ready` answers true when the wait is over, having put a failure that ends it
// into its status argument. A wait that runs out prints `timeout` and gives HWA_TIMEOUT_ERROR.
template <class Ready> HWA_STATUS WaitOrTimeOut(Ready ready, const char* timeout) {
    HWA_STATUS status = HWA_SUCCESS;
    const bool done = WaitUntil([&] { return ready(&status); });
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (!done) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s", timeout);
        return HWA_TIMEOUT_ERROR;
    }
    return HWA_SUCCESS;
}

// The flash command register as a wait reads it. Its opcode byte holds the last opcode sent, which is never
// 0xFF, so a read of all ones is a device that no longer answers: *status says so and the wait ends.
bool ReadCommand(HWA_ADAPTER_STRUCTURE* adapter, u32* value, HWA_STATUS* status) {
    *value = _HwaReadMacReg(adapter, BEXEL_FLASH_COMMAND);
    *status = _HwaCheckRegisterAnswer(BEXEL_FLASH_COMMAND, *value, 32);
    return *status == HWA_SUCCESS;
}

HWA_STATUS WriteEnable(HWA_ADAPTER_STRUCTURE* adapter) {
    const HWA_STATUS status = _HwaBexelIssueFlashCommand(adapter, BEXEL_SPI_WRITE_ENABLE, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to enable flash for write\n");
    }
    return status;
}

// The step plan of the image loops: 100 chunks of a hundredth each (the last takes the rest), or one dword
// per step for an image under 400 bytes.
struct ImagePlan {
    u32 Chunk;
    u32 Steps;
    bool Hundredths;
};
ImagePlan PlanOf(u32 total) {
    const u32 chunk = total / 4 / kImageSteps;
    if (chunk == 0) {
        return {1, total / 4, false};
    }
    return {chunk, kImageSteps, true};
}

// The bytes of the family's fixed part, bound or not (the open's NVM probe reads it before any binding).
u32 PartBytes(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaBexelMacHas(static_cast<u32>(adapter->MacType), HWA_BEXEL_CAP_FIXED_FLASH_PART)
               ? HWA_BEXEL_FLASH_SIZE
               : 0;
}

// Reads back `count` dwords from `offset` and compares them with `expected` (NULL: erased); a dword the
// part does not hold is a program or erase that did not take.
HWA_STATUS CheckFlashHolds(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, const u32* expected, u32 count,
                           HWA_STATUS mismatch) {
    for (u32 i = 0; i < count; i++) {
        u32 held = 0;
        const HWA_STATUS status = _HwaBexelReadFlash32(adapter, offset + 4 * i, &held);
        if (status != HWA_SUCCESS) {
            return status;
        }
        const u32 wanted = expected != NULL ? expected[i] : 0xFFFFFFFFu;
        if (held != wanted) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash at 0x%x holds 0x%08x, not 0x%08x\n", offset + 4 * i,
                                held, wanted);
            return mismatch;
        }
    }
    return HWA_SUCCESS;
}

} // namespace

void _HwaBexelSetupFlashInfo(HWA_ADAPTER_STRUCTURE* adapter) {
    if (!_HwaBexelMacHas(static_cast<u32>(adapter->MacType), HWA_BEXEL_CAP_FIXED_FLASH_PART)) {
        return;
    }
    HWA_FLASH_INFO* info = &adapter->FlashInfo;
    info->FlashId = HWA_BEXEL_FLASH_ID;
    info->FlashSize = HWA_BEXEL_FLASH_SIZE;
    info->ChipSize = HWA_BEXEL_FLASH_SIZE;
    HWA_FLASH_PART* part = &info->BoundPart;
    part->Id = HWA_BEXEL_FLASH_ID;
    part->Size = HWA_BEXEL_FLASH_SIZE;
    part->SmallSector = 0;
    part->LargeSector = HWA_BEXEL_FLASH_SECTOR;
    part->Name = HWA_BEXEL_FLASH_PART_NAME;
    part->Strategy = 0;
    part->ChipEraseOpcode = BEXEL_SPI_CHIP_ERASE;
    part->SmallEraseOpcode = 0;
    part->LargeEraseOpcode = BEXEL_SPI_SECTOR_ERASE;
    part->ReadOpcode = BEXEL_SPI_FAST_READ;
    part->ProgramOpcode = BEXEL_SPI_PAGE_PROGRAM;
    part->WriteEnable = BEXEL_SPI_WRITE_ENABLE;
    part->Unprotect = 0;
    info->PartBound = 1;
}

HWA_STATUS _HwaBexelWaitFlashCommandReady(HWA_ADAPTER_STRUCTURE* adapter) {
    return WaitOrTimeOut(
        [&](HWA_STATUS* status) {
            u32 value = 0;
            return !ReadCommand(adapter, &value, status) || (value & BEXEL_FLASH_BUSY) == 0;
        },
        "Flash command register busy timeout. Fatal flash controller error\n");
}

HWA_STATUS _HwaBexelIssueFlashCommand(HWA_ADAPTER_STRUCTURE* adapter, u32 opcode, u32 address) {
    HWA_STATUS status = _HwaBexelWaitFlashCommandReady(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (!AcceptedOpcode(opcode)) {
        return HWA_BEXEL_FLASH_BAD_OPCODE;
    }
    _HwaWriteMacReg(adapter, BEXEL_FLASH_COMMAND,
                    opcode << BEXEL_FLASH_OPCODE_SHIFT | (address & BEXEL_FLASH_ADDRESS_MASK));
    return _HwaBexelWaitFlashCommandReady(adapter);
}

HWA_STATUS _HwaBexelWaitFlashWriteComplete(HWA_ADAPTER_STRUCTURE* adapter) {
    // A status command that fails ends the wait with its failure: repeating it on an engine that has
    // stopped answering would only wait out its time-out again and again.
    return WaitOrTimeOut(
        [&](HWA_STATUS* status) {
            *status = _HwaBexelIssueFlashCommand(adapter, BEXEL_SPI_READ_STATUS, 0);
            return *status != HWA_SUCCESS ||
                   (_HwaReadMacReg(adapter, BEXEL_FLASH_DATA) & BEXEL_SPI_STATUS_BUSY) == 0;
        },
        "Flash command is in progress. Fatal flash controller error\n");
}

HWA_STATUS _HwaBexelPrepareFlashWrite(HWA_ADAPTER_STRUCTURE* adapter) {
    bool recovered = false;
    bool ready = false;
    for (u32 pass = 0; pass < kFifoPasses && !ready; pass++) {
        HWA_STATUS answer = HWA_SUCCESS;
        ready = WaitUntil([&] {
            u32 value = 0;
            return !ReadCommand(adapter, &value, &answer) ||
                   (value & BEXEL_FLASH_FIFO_MASK) == BEXEL_FLASH_FIFO_READY;
        });
        if (answer != HWA_SUCCESS) {
            return answer;
        }
        if (ready) {
            break;
        }
        recovered = true;
        HWA_STATUS status = WriteEnable(adapter);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // The recovery writes the status register with what the data register holds; the final write
        // below clears it.
        status = _HwaBexelIssueFlashCommand(adapter, BEXEL_SPI_WRITE_STATUS, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to write flash status register\n");
            return status;
        }
    }
    if (!ready) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash FIFO is not empty. Fatal flash controller error\n");
        return HWA_BEXEL_FLASH_FIFO_NOT_READY;
    }
    if (!recovered) {
        return HWA_SUCCESS;
    }
    _HwaWriteMacReg(adapter, BEXEL_FLASH_DATA, 0);
    HWA_STATUS status = _HwaBexelWaitFlashWriteComplete(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = WriteEnable(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaBexelIssueFlashCommand(adapter, BEXEL_SPI_WRITE_STATUS, 0);
}

HWA_STATUS _HwaBexelEraseFlashSectors(HWA_ADAPTER_STRUCTURE* adapter, u32 length, u32 opcode,
                                      u32 sectorSize) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaBexelEraseFlashSectors...\n");
    if (sectorSize == 0) {
        return HWA_TIMEOUT_ERROR;
    }
    const u32 n = length / sectorSize + (length % sectorSize != 0 ? 1 : 0);
    HWA_STATUS status = HWA_TIMEOUT_ERROR;
    for (u32 i = 0; i < n; i++) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Erasing Sector cmd(%x) range %d-%d\n", opcode & 0xFF,
                            (int)(sectorSize * i), (int)(sectorSize * (i + 1)));
        status = WriteEnable(adapter);
        if (status != HWA_SUCCESS) {
            break;
        }
        status = _HwaBexelIssueFlashCommand(adapter, opcode, sectorSize * i);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to erase Sector range %d-%d\n",
                                (int)(sectorSize * i), (int)(sectorSize * (i + 1)));
            break;
        }
        status = _HwaBexelWaitFlashWriteComplete(adapter);
        if (status != HWA_SUCCESS) {
            break;
        }
    }
    return status;
}

HWA_STATUS _HwaBexelReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    // A handle that names no open adapter reads its registers as 0, which the command waits would take
    // for an engine that is done: it is refused first.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The part takes the low address bits only: a read past its end would answer bytes from its start.
    if (static_cast<u64>(offset) + sizeof(*value) > PartBytes(adapter)) {
        return HWA_FLASH_INDEX_BAD;
    }
    const HWA_STATUS status = _HwaBexelIssueFlashCommand(adapter, BEXEL_SPI_FAST_READ, offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *value = _HwaReadMacReg(adapter, BEXEL_FLASH_DATA);
    return HWA_SUCCESS;
}

// The narrow reads take their bytes from the dword that holds them (the fast read starts at the dword), so
// that a read at any offset returns the flash bytes at that offset, lowest first.
HWA_STATUS _HwaBexelReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 dword = 0;
    HWA_STATUS status = _HwaBexelReadFlash32(handle, offset & ~3u, &dword);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u64 bytes = dword;
    if ((offset & 3) == 3) {
        // The word straddles two dwords.
        u32 next = 0;
        status = _HwaBexelReadFlash32(handle, (offset & ~3u) + 4, &next);
        if (status != HWA_SUCCESS) {
            return status;
        }
        bytes |= static_cast<u64>(next) << 32;
    }
    *value = static_cast<u16>(bytes >> (8 * (offset & 3)));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 dword = 0;
    const HWA_STATUS status = _HwaBexelReadFlash32(handle, offset & ~3u, &dword);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *value = static_cast<u8>(dword >> (8 * (offset & 3)));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelReadFlashDwords(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32 count, u32* out) {
    for (u32 j = 0; j < count; j++) {
        const HWA_STATUS status = _HwaBexelReadFlash32(adapter, (offset & 0xFFFFFCu) + 4 * j, &out[j]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelWriteFlashDwords(HWA_ADAPTER_STRUCTURE* adapter, const u32* values, u32 offset,
                                     u32 count) {
    HWA_STATUS status = _HwaBexelPrepareFlashWrite(adapter);
    const u8 program = adapter->FlashInfo.PartBound == 1 ? adapter->FlashInfo.BoundPart.ProgramOpcode
                                                         : static_cast<u8>(BEXEL_SPI_PAGE_PROGRAM);
    for (u32 i = 0; i < count && status == HWA_SUCCESS; i++) {
        _HwaWriteMacReg(adapter, BEXEL_FLASH_DATA, values[i]);
        status = WriteEnable(adapter);
        if (status != HWA_SUCCESS) {
            break;
        }
        (void)_HwaBexelIssueFlashCommand(adapter, program, (offset & 0xFFFFFCu) + 4 * i);
        status = _HwaBexelWaitFlashWriteComplete(adapter);
    }
    // The program command's own answer is not looked at, and a part may take it without acting on it:
    // what the part holds is what counts.
    if (status == HWA_SUCCESS) {
        status = CheckFlashHolds(adapter, offset & 0xFFFFFCu, values, count, HWA_FLASH_WRITE_FAILED);
    }
    return status;
}

HWA_STATUS _HwaBexelGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size != NULL) {
        *size = adapter->FlashInfo.PartBound == 1 ? adapter->FlashInfo.BoundPart.Size : 0;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (id != NULL) {
        *id = adapter->FlashInfo.PartBound == 1 ? adapter->FlashInfo.FlashId : 0;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelGetFlashPartName(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const char* name = adapter->FlashInfo.PartBound == 1 ? adapter->FlashInfo.BoundPart.Name : NULL;
    if (name == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 needed = static_cast<u32>(std::strlen(name));
    // The name and its terminator must fit: a buffer of exactly the name's length would lose its last
    // character. A refusal tells the size that fits.
    if (buffer == NULL || *length < needed + 1) {
        *length = needed + 1;
        return HWA_NOT_ENOUGH_SPACE;
    }
    (void)HwaStringCopySafe(buffer, *length, name, needed);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                   HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaBexelReadFlashImage ...\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    (void)HwaGetFlashSize(adapter, &size);
    if (buffer == NULL || *length < size) {
        *length = size;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // The part is read whole and nothing beyond it: room for more gets the part's length back.
    const u32 total = size;
    *length = size;
    const ImagePlan plan = PlanOf(total);
    u8* bytes = static_cast<u8*>(buffer);
    std::vector<u32> chunk;
    HWA_STATUS status = HWA_ADAPTER_HANDLE_INVALID;
    u32 offset = 0;
    for (u32 left = plan.Steps; left >= 1; left--) {
        const u32 count = plan.Hundredths && left == 1 ? (total - offset) / 4 : plan.Chunk;
        chunk.assign(count, 0);
        status = _HwaBexelReadFlashDwords(adapter, offset, count, chunk.data());
        if (status != HWA_SUCCESS) {
            return status;
        }
        std::memcpy(bytes + offset, chunk.data(), static_cast<size_t>(count) * 4);
        offset += 4 * count;
        if (progress != NULL) {
            progress((kImageSteps - left) & 0xFF);
        }
    }
    return status;
}

HWA_STATUS _HwaBexelWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                    HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaBexelWriteFlashImage...\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_FLASH_INFO& info = adapter->FlashInfo;
    const u32 eraseOpcode = info.BoundPart.LargeEraseOpcode;
    const u32 sector = info.BoundPart.LargeSector;
    u32 size = 0;
    (void)HwaGetFlashSize(adapter, &size);
    if (image == NULL || length > size) {
        return HWA_FLASH_IMAGE_BAD;
    }
    if (info.PartBound != 1 && (eraseOpcode == 0 || length <= info.BoundPart.SmallSector)) {
        return HWA_FLASH_ID_UNKNOWN;
    }
    HWA_STATUS status = _HwaBexelEraseFlashSectors(adapter, length, eraseOpcode, sector);
    // A part that ends an erase it did not carry out would have the image programmed over the old bytes:
    // the range must read erased before the first program.
    if (status == HWA_SUCCESS) {
        status = CheckFlashHolds(adapter, 0, NULL, (length + 3) / 4, HWA_FLASH_ERASE_FAILED);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    const ImagePlan plan = PlanOf(length);
    std::vector<u32> chunk;
    u32 offset = 0;
    for (u32 left = plan.Steps; left >= 1; left--) {
        const u32 count = plan.Hundredths && left == 1 ? (length - offset) / 4 : plan.Chunk;
        chunk.assign(count, 0);
        std::memcpy(chunk.data(), image + offset, static_cast<size_t>(count) * 4);
        status = _HwaBexelWriteFlashDwords(adapter, chunk.data(), offset, count);
        if (status != HWA_SUCCESS) {
            return status;
        }
        offset += 4 * count;
        if (progress != NULL) {
            progress((kImageSteps - left) & 0xFF);
        }
    }
    // The dword steps cover whole dwords only: the last one to three bytes go out in a dword padded with
    // the erased value, so that no byte of the image is lost.
    if (offset < length) {
        u32 last = 0xFFFFFFFFu;
        std::memcpy(&last, image + offset, length - offset);
        status = _HwaBexelWriteFlashDwords(adapter, &last, offset, 1);
    }
    return status;
}

HWA_STATUS _HwaBexelEraseEntireFlashImage(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaBexelEraseEntireFlashImage ...\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = WriteEnable(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 opcode = adapter->FlashInfo.PartBound == 1 ? adapter->FlashInfo.BoundPart.ChipEraseOpcode
                                                         : BEXEL_SPI_CHIP_ERASE;
    status = _HwaBexelIssueFlashCommand(adapter, opcode, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to erase entire flash\n");
        return status;
    }
    status = _HwaBexelWaitFlashWriteComplete(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A part that ends the cycle without erasing would otherwise report an erase that did not happen.
    return CheckFlashHolds(adapter, 0, NULL, PartBytes(adapter) / 4, HWA_FLASH_ERASE_FAILED);
}
