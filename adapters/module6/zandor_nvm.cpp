// The switch-host NVM: a base configuration module at flash offset 0 points to module 23 (the endpoints'
// MAC records), module 24 and the two bank images (26 = bank A, 25 = bank B); byte 11 bit 0 and bytes
// 1-3 of the base module say which bank runs. Each module carries a 16-bit checksum; the base module's
// word at 126 folds in the active bank's image. A bank image is only ever written while it is inactive
// and becomes active once written, so a valid bank stays on the flash. New contents keep the board's own
// parts: the module pointers and bank state of the base module and the MAC records of module 23.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "hwabase/crc32.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winlibraryos_i.h"
#include "zandor_i.h"
#include "zandor_nvm.h"
#include "zandor_queue.h"

namespace {

constexpr u32 kFlashMask = HWA_DEBUG_FLASH;
constexpr u32 kErrorMask = HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS;
constexpr u32 kMacRecords = 9;
constexpr u32 kExtraMacRecords = 4;
constexpr u32 kMacRecordsStart = 8;
constexpr u32 kExtraMacRecordsStart = 92;
constexpr u32 kMacChecksumOffset = 4094;
constexpr u32 kModule24ChecksumOffset = 4;
constexpr u32 kEmptyPointer = 0xFFFFFFu;
constexpr u32 kFirstModule = 0;
constexpr u32 kLastWrittenModule = HWA_ZANDOR_MODULE_BANK_A;

// The modules whose checksums the NVM's check covers.
constexpr u32 kChecksummedModules[] = {HWA_ZANDOR_MODULE_BASE, HWA_ZANDOR_NVM_MAC_MODULE,
                                       HWA_ZANDOR_MODULE_24};

bool IsBank(u32 module) {
    return module == HWA_ZANDOR_MODULE_BANK_A || module == HWA_ZANDOR_MODULE_BANK_B;
}

bool IsChecksummed(u32 module) {
    for (u32 checksummed : kChecksummedModules) {
        if (module == checksummed) {
            return true;
        }
    }
    return false;
}

bool HasPointer(u32 module) {
    return module >= HWA_ZANDOR_NVM_MAC_MODULE && module <= HWA_ZANDOR_MODULE_BANK_A;
}

u32 Get24(const u8* bytes) {
    return (static_cast<u32>(bytes[0]) << 16) | (static_cast<u32>(bytes[1]) << 8) | bytes[2];
}

void Put24(u8* bytes, u32 value) {
    bytes[0] = static_cast<u8>(value >> 16);
    bytes[1] = static_cast<u8>(value >> 8);
    bytes[2] = static_cast<u8>(value);
}

void Put16(u8* bytes, u16 value) {
    bytes[0] = static_cast<u8>(value);
    bytes[1] = static_cast<u8>(value >> 8);
}

u16 Get16(const u8* bytes) {
    return static_cast<u16>(bytes[0] | (bytes[1] << 8));
}

// A module's bytes in host memory, freed with the object.
struct ModuleBuffer {
    u8* Data = NULL;
    u32 Size = 0;
    ModuleBuffer() = default;
    ModuleBuffer(const ModuleBuffer&) = delete;
    ModuleBuffer& operator=(const ModuleBuffer&) = delete;
    ~ModuleBuffer() {
        if (Data != NULL) {
            HwaFreeMemory(Data, __FILE__, __LINE__);
        }
    }
    bool Allocate(u32 size) {
        Data = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
        Size = Data != NULL ? size : 0;
        return Data != NULL;
    }
};

// Reads module M whole from the flash into `buffer`; the messages are those of the checksum routines.
HWA_STATUS ReadWholeModule(HWA_ADAPTER_HANDLE handle, u32 module, ModuleBuffer* buffer) {
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, module, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error reading module size.\n");
        return status;
    }
    if (!buffer->Allocate(size)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    status = HwaReadFlashModule(handle, module, 0, buffer->Data, size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to read NVM Module %d.\n", module);
    }
    return status;
}

// The active bank for a write to decide by: a bank select that cannot be read fails the write, rather than
// count as bank A (which would let the write take the active bank B for the inactive one, or pass over a
// bank it had to write).
HWA_STATUS ReadActiveBank(HWA_ADAPTER_HANDLE handle, u32* bank) {
    u8 select = 0;
    const HWA_STATUS status = HwaReadFlash8(handle, HWA_ZANDOR_BANK_BYTE, &select);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: the active bank cannot be read.\n");
        return status;
    }
    *bank = (select & 1u) == 0 ? HWA_ZANDOR_MODULE_BANK_A : HWA_ZANDOR_MODULE_BANK_B;
    return HWA_SUCCESS;
}

// ---- writing the flash so that a cut at any cycle can be brought back
//
// An erase and a program are single cycles of the part, and the power may go after any of them. What the
// board cannot lose, the base module (the module pointers and the bank select) and module 23 (the MAC
// records), and module 24, whose checksum the NVM's check covers too and whose partial updates merge into
// what the flash holds, is never erased by a module write before its new contents stand complete somewhere
// else: they go to a stage first, a run of erased sectors outside every module, headed by a sector that says
// where the contents belong, how long they are and their CRC. Then the module's sectors are erased and
// programmed, and the stage is erased, contents first and head last. The outermost NVM write of a call looks
// for a stage before anything else: complete contents are finished into their place (the cut came while the
// module was rewritten, or during the clean-up), incomplete ones are thrown away (the cut came while staging,
// and the module is untouched). Everything else (the inactive bank, the rest of an image, module 24 of a
// whole image) is written in place sector by sector; a cut there leaves a module that the next run writes
// again whole. Every erase and program reads back what it did (zandor_flash_prog.cpp).

constexpr u32 kSector = HWA_ZANDOR_MODULE_UNIT; // the erase unit; modules are whole sectors
constexpr u8 kStageMagic[8] = {'Z', 'N', 'V', 'M', 'S', 'T', 'A', 'G'};
constexpr u32 kStageHeadBytes = 24; // magic, target, length, contents CRC, head CRC
constexpr u32 kStagesLooked = 4;    // stages one recovery takes up at most
constexpr u32 kLayoutBytes = 28;    // the base module up to its last module pointer
constexpr u32 kStagePeek = 256;     // the start of a sector read first when looking for erased ones

u32 Get32(const u8* bytes) {
    return static_cast<u32>(bytes[0]) | (static_cast<u32>(bytes[1]) << 8) |
           (static_cast<u32>(bytes[2]) << 16) | (static_cast<u32>(bytes[3]) << 24);
}

void Put32(u8* bytes, u32 value) {
    for (u32 i = 0; i < 4; i++) {
        bytes[i] = static_cast<u8>(value >> (8 * i));
    }
}

u32 Sectors(u32 bytes) {
    return bytes / kSector + (bytes % kSector != 0 ? 1 : 0);
}

bool AllErased(const u8* bytes, u32 length) {
    for (u32 i = 0; i < length; i++) {
        if (bytes[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

// The bytes of the flash this family addresses: the flash size, or the part's own where the part is
// smaller (a smaller part repeats itself above its size).
u32 FlashBytes(HWA_ADAPTER_HANDLE handle) {
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const u32 chip = adapter != NULL ? adapter->FlashInfo.ChipSize : 0;
    return chip != 0 && chip < size ? chip : size;
}

HWA_STATUS ReadBytes(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u32 length) {
    u32 n = length;
    return length == 0 ? HWA_SUCCESS : _HwaZandorReadFlashData(handle, offset, buffer, &n, NULL);
}

struct Region {
    u32 Offset;
    u32 Bytes;
    bool Overlaps(u64 offset, u64 bytes) const {
        return offset < u64{Offset} + Bytes && Offset < offset + bytes;
    }
    bool operator==(const Region& other) const { return Offset == other.Offset && Bytes == other.Bytes; }
};

// The flash regions modules occupy, as base modules name them: the base module itself and each module
// whose size and pointer are sound and lie within the flash.
struct Layout {
    Region Regions[12] = {};
    u32 Count = 0;
    Region Mac = {0, 0}; // module 23, of the last base module added

    void Add(Region region) {
        if (region.Bytes != 0 && Count < sizeof(Regions) / sizeof(Regions[0])) {
            Regions[Count++] = region;
        }
    }
    bool Overlaps(u64 offset, u64 bytes) const {
        for (u32 i = 0; i < Count; i++) {
            if (Regions[i].Overlaps(offset, bytes)) {
                return true;
            }
        }
        return false;
    }
    void AddModules(const u8* base, u32 limit) {
        Add(Region{0, kSector});
        Mac = Region{0, 0};
        static constexpr u32 kModules[] = {HWA_ZANDOR_NVM_MAC_MODULE, HWA_ZANDOR_MODULE_24,
                                           HWA_ZANDOR_MODULE_BANK_A, HWA_ZANDOR_MODULE_BANK_B};
        for (u32 module : kModules) {
            u8 pointer = 0;
            (void)_HwaZandorGetFlashModulePointerOffset(NULL, module, &pointer);
            const u32 units = base[pointer - 1];
            const u32 offset = Get24(base + pointer);
            const u64 bytes = u64{units} * kSector;
            if (units != 0 && units != 0xFF && offset != 0 && offset != kEmptyPointer &&
                offset + bytes <= limit) {
                Add(Region{offset, static_cast<u32>(bytes)});
                if (module == HWA_ZANDOR_NVM_MAC_MODULE) {
                    Mac = Region{offset, static_cast<u32>(bytes)};
                }
            }
        }
    }
};

HWA_STATUS AddFlashLayout(HWA_ADAPTER_HANDLE handle, Layout* layout) {
    u8 base[kLayoutBytes];
    const HWA_STATUS status = ReadBytes(handle, 0, base, kLayoutBytes);
    if (status == HWA_SUCCESS) {
        layout->AddModules(base, FlashBytes(handle));
    }
    return status;
}

// A module written in place has its sectors erased: one the base module puts nowhere (no units), over
// another module, off a sector boundary or past the flash's end would take bytes that are not its own.
// HWA_SUCCESS when `size` bytes at `offset` are the module's alone.
HWA_STATUS CheckOwnPlace(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u32 size) {
    Layout busy;
    const HWA_STATUS status = AddFlashLayout(handle, &busy);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const Region own = {offset, size};
    bool overlaps = size == 0 || (offset % kSector) != 0 || u64{offset} + size > FlashBytes(handle);
    // The module's own place is in the layout once; another module the base module puts on the very same
    // place is there a second time, and its bytes are not this module's to erase.
    u32 samePlace = 0;
    for (u32 i = 0; i < busy.Count; i++) {
        if (busy.Regions[i] == own) {
            samePlace++;
        } else {
            overlaps = overlaps || busy.Regions[i].Overlaps(own.Offset, own.Bytes);
        }
    }
    if (overlaps || samePlace > 1) {
        HwaMaskedDebugPrint(kFlashMask, "Module %d at 0x%X overlaps another module or the flash end.\n",
                            module, offset);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    return HWA_SUCCESS;
}

// The same for a module as the flash's base module places it.
HWA_STATUS CheckOwnPlace(HWA_ADAPTER_HANDLE handle, u32 module) {
    u32 offset = 0;
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleOffset(handle, module, &offset);
    if (status == HWA_SUCCESS) {
        status = HwaGetFlashModuleSize(handle, module, &size);
    }
    return status != HWA_SUCCESS ? status : CheckOwnPlace(handle, module, offset, size);
}

// Writes `length` bytes from `offset` (a sector boundary) sector by sector, `data` NULL meaning erased;
// the rest of the last sector is erased. A sector the flash holds already is left alone; any other is
// erased and programmed, without its trailing erased bytes. `current`, when given, is what the flash
// holds there (whole sectors), read by the caller.
HWA_STATUS WriteSectors(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data, u32 length,
                        const u8* current = NULL) {
    ModuleBuffer want;
    ModuleBuffer have;
    if (!want.Allocate(kSector) || !have.Allocate(kSector)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 at = 0; at < length; at += kSector) {
        const u32 n = length - at < kSector ? length - at : kSector;
        std::memset(want.Data, 0xFF, kSector);
        if (data != NULL) {
            std::memcpy(want.Data, data + at, n);
        }
        HWA_STATUS status = HWA_SUCCESS;
        if (current != NULL) {
            std::memcpy(have.Data, current + at, kSector);
        } else if ((status = ReadBytes(handle, offset + at, have.Data, kSector)) != HWA_SUCCESS) {
            return status;
        }
        if (std::memcmp(want.Data, have.Data, kSector) == 0) {
            continue;
        }
        u32 used = kSector;
        while (used > 0 && want.Data[used - 1] == 0xFF) {
            used--;
        }
        status = used == 0 ? HwaEraseFlashRegion(handle, offset + at, kSector)
                           : HwaWriteFlashRegion(handle, want.Data, used, offset + at, NULL);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

struct Stage {
    u32 At = 0;     // the head sector; the contents follow it
    u32 Target = 0; // where the contents belong
    u32 Length = 0; // whole sectors
    u32 Crc = 0;    // of the contents
    u32 Bytes() const { return (1 + Length / kSector) * kSector; }
};

void PackStageHead(const Stage& stage, u8* head) {
    std::memcpy(head, kStageMagic, sizeof(kStageMagic));
    Put32(head + 8, stage.Target);
    Put32(head + 12, stage.Length);
    Put32(head + 16, stage.Crc);
    Put32(head + 20, hwabase::Crc32(head, 20));
}

bool UnpackStageHead(const u8* head, Stage* stage) {
    if (std::memcmp(head, kStageMagic, sizeof(kStageMagic)) != 0 ||
        Get32(head + 20) != hwabase::Crc32(head, 20)) {
        return false;
    }
    stage->Target = Get32(head + 8);
    stage->Length = Get32(head + 12);
    stage->Crc = Get32(head + 16);
    return true;
}

// Erases a stage, its contents first and its head last: a cut in between leaves a head whose contents
// no longer match, which the next run throws away. The sectors, now known to be erased, are the first
// room the next stage of the same call looks at.
HWA_STATUS EraseStage(HWA_ADAPTER_HANDLE handle, const Stage& stage) {
    HWA_STATUS status = HwaEraseFlashRegion(handle, stage.At + kSector, stage.Length);
    if (status == HWA_SUCCESS) {
        status = HwaEraseFlashRegion(handle, stage.At, kSector);
    }
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (status == HWA_SUCCESS && iface != NULL) {
        iface->StageRoomAt = stage.At;
        iface->StageRoomSectors = stage.Bytes() / kSector;
    }
    return status;
}

// Room for a stage: `count` consecutive sectors, from the top of the flash down, that no module of
// `busy` covers, that are erased, and that an image being written (when given) leaves erased.
HWA_STATUS FindStageRoom(HWA_ADAPTER_HANDLE handle, u32 count, const Layout& busy, const u8* image,
                         u32 imageSize, u32* at) {
    auto outside = [&](u32 offset) {
        if (busy.Overlaps(offset, kSector)) {
            return false;
        }
        const u32 n = offset < imageSize ? (imageSize - offset < kSector ? imageSize - offset : kSector) : 0;
        return image == NULL || n == 0 || AllErased(image + offset, n);
    };
    const HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface != NULL && iface->StageRoomSectors >= count) {
        bool room = true;
        for (u32 i = 0; i < count && room; i++) {
            room = outside(iface->StageRoomAt + i * kSector);
        }
        if (room) {
            *at = iface->StageRoomAt;
            return HWA_SUCCESS;
        }
    }
    ModuleBuffer sector;
    if (!sector.Allocate(kSector)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u32 run = 0;
    for (u32 s = FlashBytes(handle) / kSector; s-- > 1;) {
        const u32 offset = s * kSector;
        bool room = outside(offset);
        // A sector in use shows it mostly at its start: the rest is read only after an erased start.
        for (u32 done = 0, piece = kStagePeek; room && done < kSector;
             done += piece, piece = kSector - kStagePeek) {
            const HWA_STATUS status = ReadBytes(handle, offset + done, sector.Data, piece);
            if (status != HWA_SUCCESS) {
                return status;
            }
            room = AllErased(sector.Data, piece);
        }
        run = room ? run + 1 : 0;
        if (run == count) {
            *at = offset;
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(kFlashMask,
                        "Error: No erased sectors outside the modules to stage module contents in.\n");
    return HWA_FLASH_TOO_SMALL;
}

// Writes `length` bytes to `target` (a sector boundary) through a stage; the rest of the last sector is
// erased. `busy` holds the modules no stage may cover; an image being written, when given, keeps the
// stage where the image is erased.
HWA_STATUS StagedWrite(HWA_ADAPTER_HANDLE handle, u32 target, const u8* data, u32 length, const Layout& busy,
                       const u8* image, u32 imageSize) {
    Stage stage;
    stage.Target = target;
    stage.Length = Sectors(length) * kSector;
    ModuleBuffer contents;
    ModuleBuffer now;
    if (!contents.Allocate(stage.Length) || !now.Allocate(stage.Length)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(contents.Data, 0xFF, stage.Length);
    std::memcpy(contents.Data, data, length);
    HWA_STATUS status = ReadBytes(handle, target, now.Data, stage.Length);
    if (status != HWA_SUCCESS || std::memcmp(now.Data, contents.Data, stage.Length) == 0) {
        return status; // the flash holds the contents already
    }
    stage.Crc = hwabase::Crc32(contents.Data, stage.Length);
    status = FindStageRoom(handle, stage.Bytes() / kSector, busy, image, imageSize, &stage.At);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 head[kStageHeadBytes];
    PackStageHead(stage, head);
    status = HwaWriteFlashRegionEx(handle, head, kStageHeadBytes, stage.At, HWA_ZANDOR_WRITE_NO_ERASE, NULL);
    u32 used = stage.Length;
    while (used > 0 && contents.Data[used - 1] == 0xFF) {
        used--;
    }
    if (status == HWA_SUCCESS && used != 0) {
        status = HwaWriteFlashRegionEx(handle, contents.Data, used, stage.At + kSector,
                                       HWA_ZANDOR_WRITE_NO_ERASE, NULL);
    }
    if (status != HWA_SUCCESS) {
        (void)EraseStage(handle, stage);
        return status;
    }
    // From here on a cut is finished by the next run from the stage, which stays until the module is in.
    status = WriteSectors(handle, target, contents.Data, stage.Length, now.Data);
    return status != HWA_SUCCESS ? status : EraseStage(handle, stage);
}

// The NVM writes of one call: the outermost first brings back what a cut left behind.
class NvmWriteScope {
  public:
    explicit NvmWriteScope(HWA_ADAPTER_HANDLE handle)
        : handle_(handle), iface_(_HwaZandorInterfaceOf(handle)) {
        if (iface_ != NULL) {
            iface_->NvmWriteDepth++;
        }
    }
    ~NvmWriteScope() {
        if (iface_ != NULL && --iface_->NvmWriteDepth == 0) {
            // What the call knew of the flash may not hold for the next one.
            iface_->StageRoomSectors = 0;
        }
    }
    NvmWriteScope(const NvmWriteScope&) = delete;
    NvmWriteScope& operator=(const NvmWriteScope&) = delete;
    HWA_STATUS Recover() const {
        if (iface_ == NULL) {
            return HWA_ADAPTER_HANDLE_INVALID;
        }
        return iface_->NvmWriteDepth == 1 ? _HwaZandorRecoverNvm(handle_) : HWA_SUCCESS;
    }

  private:
    HWA_ADAPTER_HANDLE handle_;
    HWA_ZANDOR_ADAPTER_INTERFACE* iface_;
};

// The checksum a new base module carries: its own bytes and the image of the bank it makes active, as
// the flash holds that bank where the new base module puts it.
HWA_STATUS BaseChecksum(HWA_ADAPTER_HANDLE handle, const u8* base, u16* checksum) {
    u16 own = 0;
    HWA_STATUS status = _HwaZandorCalculateModuleChecksum(handle, HWA_ZANDOR_MODULE_BASE, base,
                                                          HWA_ZANDOR_BASE_MODULE_BYTES, &own);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 bank =
        (base[HWA_ZANDOR_BANK_BYTE] & 1u) != 0 ? HWA_ZANDOR_MODULE_BANK_B : HWA_ZANDOR_MODULE_BANK_A;
    u8 pointer = 0;
    (void)_HwaZandorGetFlashModulePointerOffset(handle, bank, &pointer);
    const u32 units = base[pointer - 1];
    const u32 offset = Get24(base + pointer);
    const u64 bytes = u64{units} * kSector;
    if (units == 0 || units == 0xFF || offset == 0 || offset == kEmptyPointer ||
        offset + bytes > FlashBytes(handle)) {
        HwaMaskedDebugPrint(kFlashMask, "Module %d size corrupted!\n", bank);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    ModuleBuffer image;
    if (!image.Allocate(static_cast<u32>(bytes))) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    status = ReadBytes(handle, offset, image.Data, image.Size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to read NVM Module %d.\n", bank);
        return status;
    }
    u32 sum = own;
    for (u32 i = 0; i < image.Size; i++) {
        sum += image.Data[i];
    }
    *checksum = static_cast<u16>(sum);
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaZandorRecoverNvm(HWA_ADAPTER_HANDLE handle) {
    const u32 limit = FlashBytes(handle);
    // Stage heads lie at sector boundaries above the base module; the look holds the flash once for all.
    Stage found[kStagesLooked];
    u32 count = 0;
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 at = kSector; at < limit && status == HWA_SUCCESS && count < kStagesLooked; at += kSector) {
        u8 head[kStageHeadBytes];
        status = _HwaZandorReadFlashHeld(handle, at, head, 4, NULL, 0);
        if (status != HWA_SUCCESS || std::memcmp(head, kStageMagic, 4) != 0) {
            continue;
        }
        status = _HwaZandorReadFlashHeld(handle, at, head, kStageHeadBytes, NULL, 0);
        if (status == HWA_SUCCESS && UnpackStageHead(head, &found[count])) {
            found[count].At = at;
            count++;
        }
    }
    (void)HwaReleaseFlashOwnership(handle);
    for (u32 i = 0; i < count && status == HWA_SUCCESS; i++) {
        const Stage& stage = found[i];
        const u64 stageEnd = u64{stage.At} + kSector + stage.Length;
        const Region contents{stage.At, static_cast<u32>(stageEnd - stage.At)};
        if (stage.Length == 0 || stage.Length % kSector != 0 || stage.Target % kSector != 0 ||
            stageEnd > limit || u64{stage.Target} + stage.Length > limit ||
            contents.Overlaps(stage.Target, stage.Length)) {
            // Not a stage this family wrote: its head is thrown away, nothing else touched.
            HwaMaskedDebugPrint(kFlashMask, "Discarding the unusable stage at flash offset 0x%X.\n",
                                stage.At);
            status = WriteSectors(handle, stage.At, NULL, kSector);
            continue;
        }
        ModuleBuffer bytes;
        if (!bytes.Allocate(stage.Length)) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        status = ReadBytes(handle, stage.At + kSector, bytes.Data, stage.Length);
        if (status != HWA_SUCCESS) {
            break;
        }
        if (hwabase::Crc32(bytes.Data, stage.Length) == stage.Crc) {
            HwaMaskedDebugPrint(kFlashMask,
                                "Finishing the write of 0x%X bytes at flash offset 0x%X that was cut off.\n",
                                stage.Length, stage.Target);
            status = WriteSectors(handle, stage.Target, bytes.Data, stage.Length);
        } else {
            HwaMaskedDebugPrint(kFlashMask, "Discarding the incomplete stage at flash offset 0x%X.\n",
                                stage.At);
        }
        if (status == HWA_SUCCESS) {
            status = EraseStage(handle, stage);
        }
    }
    return status;
}

// ---- module layout
// -----------------------------------------------------------------------------------------------

BOOLEAN _HwaZandorIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    (void)handle;
    return (module >= HWA_ZANDOR_MODULE_BASE && module <= HWA_ZANDOR_MODULE_BANK_A) ||
                   module == HWA_ZANDOR_MODULE_ACTIVE
               ? TRUE
               : FALSE;
}

HWA_STATUS _HwaZandorGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerOffset) {
    (void)handle;
    if (pointerOffset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case HWA_ZANDOR_MODULE_BASE:
        *pointerOffset = 0;
        return HWA_SUCCESS;
    case HWA_ZANDOR_NVM_MAC_MODULE:
        *pointerOffset = 13;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_24:
        *pointerOffset = 17;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_BANK_B:
        *pointerOffset = 25;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_BANK_A:
        *pointerOffset = 21;
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaZandorGetModuleSizeByteOffset(u32 module, u8* offset) {
    if (offset == NULL || !HasPointer(module)) {
        return HWA_PARAMETER_INVALID;
    }
    u8 pointer = 0;
    (void)_HwaZandorGetFlashModulePointerOffset(NULL, module, &pointer);
    *offset = static_cast<u8>(pointer - 1); // the size byte sits just before the pointer
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset) {
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *offset = 0;
        return HWA_SUCCESS;
    }
    if (!HasPointer(module)) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Unknown module %d\n", module);
        return HWA_PARAMETER_INVALID;
    }
    u8 pointer = 0;
    (void)_HwaZandorGetFlashModulePointerOffset(handle, module, &pointer);
    u8 bytes[3] = {0, 0, 0};
    for (u32 i = 0; i < 3; i++) {
        (void)HwaReadFlash8(handle, pointer + i, &bytes[i]);
    }
    *offset = Get24(bytes);
    if (*offset == 0 || *offset == kEmptyPointer) {
        HwaMaskedDebugPrint(kFlashMask, "Pointer for module %d is empty\n", module);
        return HWA_FLASH_REGION_EMPTY;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *size = HWA_ZANDOR_BASE_MODULE_BYTES;
        return HWA_SUCCESS;
    }
    u8 sizeByte = 0;
    if (_HwaZandorGetModuleSizeByteOffset(module, &sizeByte) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    u8 units = 0;
    (void)HwaReadFlash8(handle, sizeByte, &units);
    if (units == 0 || units == 0xFF) {
        HwaMaskedDebugPrint(kFlashMask, "Module %d size corrupted!\n", module);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = units * HWA_ZANDOR_MODULE_UNIT;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* size) {
    if (size == NULL || image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *size = HWA_ZANDOR_BASE_MODULE_BYTES;
        return HWA_SUCCESS;
    }
    u8 sizeByte = 0;
    if (_HwaZandorGetModuleSizeByteOffset(module, &sizeByte) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    u8* base = NULL;
    u32 baseLength = 0;
    if (HwaGetModuleFromComboImage(handle, HWA_ZANDOR_MODULE_BASE, image, length, &base, &baseLength) !=
            HWA_SUCCESS ||
        base == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (sizeByte >= baseLength) {
        HwaMaskedDebugPrint(kFlashMask,
                            "Module size offset is higher than Base Configuration module size!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    const u8 units = base[sizeByte];
    if (units == 0 || units == 0xFF) {
        HwaMaskedDebugPrint(kFlashMask, "Module size value in Base Configuration module is corrupted!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = units * HWA_ZANDOR_MODULE_UNIT;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                             u8** moduleData, u32* moduleSize) {
    HWA_STATUS status = HWA_SUCCESS;
    if (image == NULL || moduleData == NULL || moduleSize == NULL ||
        (module != HWA_ZANDOR_MODULE_BASE && !HasPointer(module))) {
        return HWA_PARAMETER_INVALID;
    }
    if (length < HWA_ZANDOR_BASE_MODULE_BYTES) {
        HwaMaskedDebugPrint(kFlashMask, "Given image is too small!\n");
        status = HWA_FLASH_IMAGE_BAD;
    } else {
        *moduleData = NULL;
        status = HwaGetFlashModuleSizeFromBuffer(handle, module, image, length, moduleSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to get module %d from buffer!\n", module);
        } else if (module == HWA_ZANDOR_MODULE_BASE) {
            *moduleData = image;
        }
    }
    if (status == HWA_SUCCESS && module != HWA_ZANDOR_MODULE_BASE) {
        u8 pointerOffset = 0;
        (void)_HwaZandorGetFlashModulePointerOffset(handle, module, &pointerOffset);
        const u32 pointer = Get24(image + pointerOffset);
        if (pointer == 0 || pointer == kEmptyPointer) {
            *moduleSize = 0;
            HwaMaskedDebugPrint(kFlashMask, "Pointer for module %d is empty\n", module);
            status = HWA_FLASH_REGION_EMPTY;
        } else if (static_cast<u64>(pointer) + *moduleSize <= length) {
            *moduleData = image + pointer;
        } else if (module == HWA_ZANDOR_MODULE_BANK_B && pointer < length) {
            // The last module of an image may be cut short; a module starting beyond the image is not.
            *moduleSize = length - pointer;
            *moduleData = image + pointer;
        } else {
            *moduleSize = 0;
            HwaMaskedDebugPrint(kFlashMask,
                                "Corrupted image detected! ModuleOffset + ModuleSize exceeds buffer size\n");
            status = HWA_FLASH_IMAGE_BAD;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorGetModuleFromComboImage returned %x\n", status);
    }
    return status;
}

BOOLEAN _HwaZandorIsBankAActive(HWA_ADAPTER_HANDLE handle) {
    u8 select = 0;
    if (HwaReadFlash8(handle, HWA_ZANDOR_BANK_BYTE, &select) != HWA_SUCCESS) {
        return TRUE;
    }
    return (select & 1u) == 0 ? TRUE : FALSE;
}

// ---- reading and writing modules
// ---------------------------------------------------------------------------------

HWA_STATUS _HwaZandorReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                     u32 length) {
    u32 size = 0;
    HWA_STATUS status = HWA_SUCCESS;
    if (buffer == NULL || !_HwaZandorIsFlashModuleSupported(handle, module) ||
        HwaGetFlashModuleSize(handle, module, &size) != HWA_SUCCESS || offset >= size) {
        status = HWA_PARAMETER_INVALID;
    } else {
        std::memset(buffer, 0xFF, length);
        if (size - offset < length) {
            length = size - offset;
            HwaMaskedDebugPrint(kFlashMask,
                                "Warning: Requested Offset+BufferSize overlaps module size.\nRead size "
                                "reduced to %d\n",
                                length);
        }
        u32 moduleOffset = 0;
        status = HwaGetFlashModuleOffset(handle, module, &moduleOffset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to obtain module offset for module %d\n", module);
        } else {
            HwaMaskedDebugPrint(kFlashMask, "Requested to read Module=%d of size=0x%X from offset=0x%X\n",
                                module, size, moduleOffset);
            u32 flashSize = 0;
            if (HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS ||
                static_cast<u64>(offset) + moduleOffset + length > flashSize) {
                HwaMaskedDebugPrint(kFlashMask, "Error: Requested read region overlaps flash size!\n");
                status = HWA_PARAMETER_INVALID;
            } else if (length != 0) {
                status = _HwaZandorReadFlashData(handle, moduleOffset + offset, buffer, &length, NULL);
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorReadFlashModule returned %x\n", status);
    }
    return status;
}

// The base module and module 23 go in through a stage; the other modules are written in place.
HWA_STATUS _HwaZandorWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* data, u32 length) {
    HWA_STATUS status = HWA_SUCCESS;
    u32 moduleOffset = 0;
    u32 size = 0;
    if (data == NULL || !_HwaZandorIsFlashModuleSupported(handle, module)) {
        status = HWA_PARAMETER_INVALID;
    } else if ((status = HwaGetFlashModuleOffset(handle, module, &moduleOffset)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Could not get flash module offset.\n");
    } else if ((status = HwaGetFlashModuleSize(handle, module, &size)) != HWA_SUCCESS) {
        // the size routine said why
    } else if (length > size) {
        HwaMaskedDebugPrint(kFlashMask, "Module too big for module area.\n");
        status = HWA_FLASH_TOO_SMALL;
    } else {
        HwaMaskedDebugPrint(kFlashMask, "Upgrading NVM module %d\n", module);
        // A module whose checksum the NVM's check covers is never erased before its new contents stand
        // complete in a stage: a write that stops half-way (a cut, a part that stays busy) would leave it
        // neither old nor new, and a later update of a part of it would merge into what is left.
        if (IsChecksummed(module)) {
            // No stage may lie where the flash's modules are, nor where a new base module puts them. A
            // module other than the two the board cannot lose lies where the base module gives it a place
            // of its own, as one written in place does.
            Layout busy;
            const bool ownPlace = module != HWA_ZANDOR_MODULE_BASE && module != HWA_ZANDOR_NVM_MAC_MODULE;
            status = ownPlace ? CheckOwnPlace(handle, module, moduleOffset, size) : HWA_SUCCESS;
            if (status == HWA_SUCCESS) {
                status = AddFlashLayout(handle, &busy);
            }
            if (status == HWA_SUCCESS && module == HWA_ZANDOR_MODULE_BASE && length >= kLayoutBytes) {
                busy.AddModules(data, FlashBytes(handle));
            }
            if (status == HWA_SUCCESS) {
                status = StagedWrite(handle, moduleOffset, data, length, busy, NULL, 0);
            }
        } else {
            status = CheckOwnPlace(handle, module, moduleOffset, size);
            if (status == HWA_SUCCESS) {
                status = WriteSectors(handle, moduleOffset, data, length);
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorWriteFlashModule returned %x\n", status);
    }
    return status;
}

// ---- checksums
// ---------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetModuleChecksumOffset(u32 module, u32* offset) {
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case HWA_ZANDOR_MODULE_BASE:
        *offset = HWA_ZANDOR_BASE_CHECKSUM;
        return HWA_SUCCESS;
    case HWA_ZANDOR_NVM_MAC_MODULE:
        *offset = kMacChecksumOffset;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_24:
        *offset = kModule24ChecksumOffset;
        return HWA_SUCCESS;
    default: // the bank images carry no checksum word of their own
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
}

HWA_STATUS _HwaZandorGetChecksumAreaSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *size = HWA_ZANDOR_BASE_CHECKSUM;
        return HWA_SUCCESS;
    }
    if (!HasPointer(module)) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return HwaGetFlashModuleSize(handle, module, size);
}

// The checksum of a module's bytes as `data` holds them; the area of 23..26 is their size in the flash.
HWA_STATUS _HwaZandorCalculateModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module, const u8* data,
                                             u32 length, u16* checksum) {
    if (checksum == NULL || data == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *checksum = 0;
    u32 area = 0;
    const HWA_STATUS status = _HwaZandorGetChecksumAreaSize(handle, module, &area);
    if (status != HWA_SUCCESS) {
        if (status != HWA_WRONG_MODULE_FOR_DEVICE) {
            HwaMaskedDebugPrint(kFlashMask, "Could not get checksum area size.\n");
        }
        return status;
    }
    if (length < area) {
        HwaMaskedDebugPrint(kFlashMask, "Buffer too small.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 own = 0;
    const bool hasOwn = _HwaZandorGetModuleChecksumOffset(module, &own) == HWA_SUCCESS;
    u32 sum = 0;
    for (u32 i = 0; i < area; i++) {
        if (!hasOwn || (i != own && i != own + 1)) {
            sum += data[i];
        }
    }
    *checksum = static_cast<u16>(sum + HWA_ZANDOR_CHECKSUM_BASE);
    return HWA_SUCCESS;
}

namespace {

// The checksum module M should carry, from what the flash holds: its own bytes and, for the base module
// and a bank, the other of the pair (the active bank for the base module, the base module for a bank).
// `own` and `partner` keep the bytes read.
HWA_STATUS FlashChecksum(HWA_ADAPTER_HANDLE handle, u32 module, ModuleBuffer* own, ModuleBuffer* partner,
                         u16* checksum) {
    HWA_STATUS status = ReadWholeModule(handle, module, own);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 sum = 0;
    status = _HwaZandorCalculateModuleChecksum(handle, module, own->Data, own->Size, &sum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
        return status;
    }
    if (module == HWA_ZANDOR_MODULE_BASE || IsBank(module)) {
        u32 other = HWA_ZANDOR_MODULE_BASE;
        if (module == HWA_ZANDOR_MODULE_BASE && (status = ReadActiveBank(handle, &other)) != HWA_SUCCESS) {
            return status;
        }
        status = ReadWholeModule(handle, other, partner);
        if (status != HWA_SUCCESS) {
            return status;
        }
        u16 partnerSum = 0;
        status = _HwaZandorCalculateModuleChecksum(handle, other, partner->Data, partner->Size, &partnerSum);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
            return status;
        }
        sum = static_cast<u16>(sum + partnerSum - HWA_ZANDOR_CHECKSUM_BASE);
    }
    *checksum = sum;
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaZandorGetModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module, u16* checksum) {
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    ModuleBuffer own;
    ModuleBuffer partner;
    return FlashChecksum(handle, module, &own, &partner, checksum);
}

HWA_STATUS _HwaZandorUpdateFlashModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module) {
    NvmWriteScope scope(handle);
    const HWA_STATUS recovered = scope.Recover();
    if (recovered != HWA_SUCCESS) {
        return recovered;
    }
    // Only the active bank's image is folded into the base checksum; the inactive bank has no checksum in
    // the flash, and folding it in would leave a base checksum that the verification rejects.
    u32 active = 0;
    if (IsBank(module)) {
        const HWA_STATUS status = ReadActiveBank(handle, &active);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (IsBank(module) && active != module) {
        HwaMaskedDebugPrint(kFlashMask,
                            "Error: Module %d is not the active bank; its checksum is not kept.\n", module);
        return HWA_PARAMETER_INVALID;
    }
    ModuleBuffer own;
    ModuleBuffer other;
    u16 sum = 0;
    HWA_STATUS status = FlashChecksum(handle, module, &own, &other, &sum);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A bank's checksum lives in the base module. A checksum the flash holds already is not written again.
    const u32 written = IsBank(module) ? HWA_ZANDOR_MODULE_BASE : module;
    ModuleBuffer& holder = IsBank(module) ? other : own;
    u32 at = 0;
    (void)_HwaZandorGetModuleChecksumOffset(written, &at);
    if (Get16(holder.Data + at) == sum) {
        return HWA_SUCCESS;
    }
    Put16(holder.Data + at, sum);
    u32 moduleOffset = 0;
    status = HwaGetFlashModuleOffset(handle, written, &moduleOffset);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get flash module %d offset.\n", written);
        return status;
    }
    status = _HwaZandorWriteFlashModule(handle, written, holder.Data, holder.Size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to write module %d checksum.\n", written);
    }
    return status;
}

HWA_STATUS _HwaZandorUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    NvmWriteScope scope(handle);
    const HWA_STATUS recovered = scope.Recover();
    if (recovered != HWA_SUCCESS) {
        return recovered;
    }
    for (u32 module : kChecksummedModules) {
        const HWA_STATUS status = HwaUpdateFlashModuleChecksum(handle, module);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error updating module %d checksum.\n", module);
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    for (u32 module : kChecksummedModules) {
        u16 expected = 0;
        HWA_STATUS status = _HwaZandorGetModuleChecksum(handle, module, &expected);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error getting module %d checksum.\n", module);
            return status;
        }
        u32 moduleOffset = 0;
        status = HwaGetFlashModuleOffset(handle, module, &moduleOffset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error getting module %d offset.\n", module);
            return status;
        }
        u32 at = 0;
        (void)_HwaZandorGetModuleChecksumOffset(module, &at);
        u16 stored = 0;
        status = HwaReadFlash16(handle, moduleOffset + at, &stored);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (stored != expected) {
            HwaMaskedDebugPrint(kFlashMask, "Checksum verification for module %d failed.\n", module);
            return HWA_FLASH_IMAGE_BAD;
        }
    }
    return HWA_SUCCESS;
}

// ---- keeping the board's parts
// -------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorPreserveModulePointers(HWA_ADAPTER_HANDLE handle, u8* baseModule) {
    if (baseModule == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 select = 0;
    (void)HwaReadFlash8(handle, HWA_ZANDOR_BANK_BYTE, &select);
    baseModule[HWA_ZANDOR_BANK_BYTE] =
        static_cast<u8>((baseModule[HWA_ZANDOR_BANK_BYTE] & ~1u) | (select & 1u));
    static constexpr u32 kOrder[] = {HWA_ZANDOR_NVM_MAC_MODULE, HWA_ZANDOR_MODULE_24,
                                     HWA_ZANDOR_MODULE_BANK_A, HWA_ZANDOR_MODULE_BANK_B};
    for (u32 module : kOrder) {
        u32 offset = 0;
        const HWA_STATUS status = HwaGetFlashModuleOffset(handle, module, &offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to obtain module offset for module %d\n", module);
            return status;
        }
        u8 pointer = 0;
        (void)_HwaZandorGetFlashModulePointerOffset(handle, module, &pointer);
        Put24(baseModule + pointer, offset);
    }
    for (u32 i = 1; i <= 3; i++) {
        (void)HwaReadFlash8(handle, i, &baseModule[i]);
    }
    return HWA_SUCCESS;
}

// The board's MAC records are read where the flash keeps its own module 23 and written where the image
// puts its module 23: an image may place the module elsewhere than the board does.
HWA_STATUS _HwaZandorPreserveMacAddresses(HWA_ADAPTER_HANDLE handle, u8* image, u32 length) {
    u8 pointerOffset = 0;
    (void)_HwaZandorGetFlashModulePointerOffset(handle, HWA_ZANDOR_NVM_MAC_MODULE, &pointerOffset);
    if (image == NULL || length < static_cast<u32>(pointerOffset) + 3) {
        HwaMaskedDebugPrint(kFlashMask, "Module pointer points outside Buffer size boundry.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    const u32 target = Get24(image + pointerOffset);
    if (target == 0) {
        HwaMaskedDebugPrint(kFlashMask, "Pointer for module %d is empty\n", HWA_ZANDOR_NVM_MAC_MODULE);
        return HWA_FLASH_REGION_EMPTY;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, HWA_ZANDOR_NVM_MAC_MODULE, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error reading module size.\n");
        return status;
    }
    if (static_cast<u64>(target) + size > length) {
        HwaMaskedDebugPrint(kFlashMask, "Module pointer points outside Buffer size boundry.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 source = 0;
    status = HwaGetFlashModuleOffset(handle, HWA_ZANDOR_NVM_MAC_MODULE, &source);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to obtain module offset for module %d\n",
                            HWA_ZANDOR_NVM_MAC_MODULE);
        return status;
    }
    for (u32 k = 0; k < kMacRecords + kExtraMacRecords; k++) {
        const u32 at =
            k < kMacRecords ? kMacRecordsStart + 8 * k : kExtraMacRecordsStart + 8 * (k - kMacRecords);
        for (u32 half = 0; half < 2; half++) {
            u32 value = 0;
            status = HwaReadFlash32(handle, source + at + 4 * half, &value);
            if (status != HWA_SUCCESS) {
                return status;
            }
            for (u32 b = 0; b < 4; b++) {
                image[target + at + 4 * half + b] = static_cast<u8>(value >> (8 * b));
            }
        }
    }
    u16 sum = 0;
    status = _HwaZandorCalculateModuleChecksum(handle, HWA_ZANDOR_NVM_MAC_MODULE, image + target, size, &sum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to calculate module checksum.\n");
        return status;
    }
    Put16(image + target + kMacChecksumOffset, sum);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorSwitchActiveBank(HWA_ADAPTER_HANDLE handle, u32 module) {
    if (!IsBank(module)) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, HWA_ZANDOR_MODULE_BASE, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get Base Configuration Module Size.\n");
        return status;
    }
    ModuleBuffer base;
    if (!base.Allocate(size)) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to allocate memory for Base Configuration Module.\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    status = HwaReadFlashModule(handle, HWA_ZANDOR_MODULE_BASE, 0, base.Data, size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to read Base Configuration Module.\n");
        return status;
    }
    base.Data[HWA_ZANDOR_BANK_BYTE] = static_cast<u8>((base.Data[HWA_ZANDOR_BANK_BYTE] & ~1u) |
                                                      (module == HWA_ZANDOR_MODULE_BANK_B ? 1u : 0u));
    u32 bank = 0;
    status = HwaGetFlashModuleOffset(handle, module, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to change active bank address.\n");
        return status;
    }
    // The base module is rewritten only to make a bank active that lies in a place of its own.
    status = CheckOwnPlace(handle, module);
    if (status != HWA_SUCCESS) {
        return status;
    }
    Put24(base.Data + 1, bank);
    // The new base module carries the checksum that folds in the bank it makes active: one rewrite.
    u16 sum = 0;
    status = BaseChecksum(handle, base.Data, &sum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
        return status;
    }
    Put16(base.Data + HWA_ZANDOR_BASE_CHECKSUM, sum);
    u32 baseOffset = 0;
    status = HwaGetFlashModuleOffset(handle, HWA_ZANDOR_MODULE_BASE, &baseOffset);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get Base Configuration Module Offset.\n");
        return status;
    }
    status = _HwaZandorWriteFlashModule(handle, HWA_ZANDOR_MODULE_BASE, base.Data, size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to write Base Configuration Module with new pointers.\n");
    }
    return status;
}

// ---- module and image writers
// --------------------------------------------------------------------------------------

// Every module is written whole, with its checksum in place: a base module with the flash's pointers,
// bank select and the checksum that folds in the active bank; module 23 and 24 with their own. A bank
// image then becomes the active bank.
namespace {

// Module 23's MAC address records as the flash holds them go into a new module-23 buffer.
HWA_STATUS KeepBoardMacRecords(HWA_ADAPTER_HANDLE handle, u8* module) {
    u32 source = 0;
    HWA_STATUS status = HwaGetFlashModuleOffset(handle, HWA_ZANDOR_NVM_MAC_MODULE, &source);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to obtain module offset for module %d\n",
                            HWA_ZANDOR_NVM_MAC_MODULE);
        return status;
    }
    status = ReadBytes(handle, source + kMacRecordsStart, module + kMacRecordsStart, 8 * kMacRecords);
    if (status == HWA_SUCCESS) {
        status = ReadBytes(handle, source + kExtraMacRecordsStart, module + kExtraMacRecordsStart,
                           8 * kExtraMacRecords);
    }
    return status;
}

HWA_STATUS UpdateModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 length,
                        bool keepMacRecords);

} // namespace

// A module written through this operation keeps the board's MAC address records: they belong to the
// board, not to the contents a caller hands in. Only the image writers replace them, when asked to.
HWA_STATUS _HwaZandorUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data,
                                       u32 length) {
    return UpdateModule(handle, module, offset, data, length, true);
}

namespace {

HWA_STATUS UpdateModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 length,
                        bool keepMacRecords) {
    NvmWriteScope scope(handle);
    HWA_STATUS status = HWA_SUCCESS;
    ModuleBuffer merged;
    u8* buffer = data;
    u32 size = 0;
    u32 active = 0;
    if (!_HwaZandorIsFlashModuleSupported(handle, module) || data == NULL) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Not supported module: %d.\n", module);
        status = HWA_PARAMETER_INVALID;
    } else if ((status = scope.Recover()) != HWA_SUCCESS) {
        // what a cut left could not be brought back
    } else if (IsBank(module) && (status = ReadActiveBank(handle, &active)) != HWA_SUCCESS) {
        // the bank select could not be read
    } else if (IsBank(module) && active == module) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Trying to overwrite active bank.\n");
        status = HWA_FLASH_WRITE_FAILED;
    } else if ((status = HwaGetFlashModuleSize(handle, module, &size)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error reading module size.\n");
    } else if (offset >= size || length > size - offset) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Requested Offset+BufferSize overlaps module size.\n");
        status = HWA_FLASH_IMAGE_BAD;
    } else if (offset != 0 || length < size || !IsBank(module)) {
        // A part of a module, from its start or from within, is merged into the module as the flash holds
        // it and written whole: erasing the module's sectors would otherwise take the bytes the update
        // does not carry with them. Pointers and checksums go into a copy, never into the caller's data.
        const bool part = offset != 0 || length < size;
        if (!merged.Allocate(size)) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else if (part &&
                   (status = HwaReadFlashModule(handle, module, 0, merged.Data, size)) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error reading module %d.\n", module);
        } else {
            std::memcpy(merged.Data + offset, data, length);
            buffer = merged.Data;
            length = size;
        }
    }
    if (status == HWA_SUCCESS && module == HWA_ZANDOR_MODULE_BASE) {
        status = _HwaZandorPreserveModulePointers(handle, buffer);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Could not preserve modules pointers.\n");
        }
    }
    if (status == HWA_SUCCESS && module == HWA_ZANDOR_NVM_MAC_MODULE && keepMacRecords) {
        status = KeepBoardMacRecords(handle, buffer);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error reading module %d.\n", module);
        }
    }
    if (status == HWA_SUCCESS && !IsBank(module)) {
        u16 sum = 0;
        status = module == HWA_ZANDOR_MODULE_BASE
                     ? BaseChecksum(handle, buffer, &sum)
                     : _HwaZandorCalculateModuleChecksum(handle, module, buffer, length, &sum);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error updating module %d checksum.\n", module);
        } else {
            u32 at = 0;
            (void)_HwaZandorGetModuleChecksumOffset(module, &at);
            Put16(buffer + at, sum);
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaZandorWriteFlashModule(handle, module, buffer, length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error writing module %d.\n", module);
        }
    }
    if (status == HWA_SUCCESS && IsBank(module)) {
        status = _HwaZandorSwitchActiveBank(handle, module);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error switching active module to %d.\n", module);
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorUpdateFlashModule returned %x\n", status);
    }
    return status;
}

} // namespace

// The image replaces what the flash holds where the image reaches, without a moment in which the board's
// base module or MAC records exist nowhere: first every sector but the base module and the two places
// of module 23 (the board's and the image's), then module 23 where the image has it (with the board's
// records) and the base module, each through a stage, then what the image has where the board's module
// 23 was. A cut anywhere leaves a base module that names a module 23 with the board's records, which the
// next run takes again. Sectors that hold their bytes already are not rewritten; bytes beyond the image
// are left as they are.
HWA_STATUS _HwaZandorWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                       HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    if (image == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    NvmWriteScope scope(handle);
    if (size > FlashBytes(handle)) {
        HwaMaskedDebugPrint(kErrorMask, "Flash image doesn't fit flash device\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    HWA_STATUS status = scope.Recover();
    if (status != HWA_SUCCESS) {
        return status;
    }
    // An image whose base module names modules it does not hold, or whose checksums do not match, would be
    // written in the board's place and never verify: it is refused before anything is erased.
    if ((flags & HWA_ZANDOR_WRITE_NO_VALIDATION) == 0) {
        status = HwaValidateImageForUpdate(handle, flags, image, size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: NVM image file verification failed\n");
            return status;
        }
    }
    if ((flags & HWA_ZANDOR_WRITE_NO_MAC_KEEP) == 0) {
        status = _HwaZandorPreserveMacAddresses(handle, image, size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "Preserve MAC addresses failed!");
            return status;
        }
    }
    // The modules of the board and of the image: no stage goes where either has one.
    Layout busy;
    status = AddFlashLayout(handle, &busy);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const Region boardMac = busy.Mac;
    Region imageMac = {0, 0};
    if (size >= kLayoutBytes) {
        busy.AddModules(image, FlashBytes(handle));
        if (u64{busy.Mac.Offset} + busy.Mac.Bytes <= size) {
            imageMac = busy.Mac;
        }
    }
    if (boardMac.Bytes != 0 && imageMac.Bytes != 0 && !(boardMac == imageMac) &&
        boardMac.Overlaps(imageMac.Offset, imageMac.Bytes)) {
        // Writing either would take part of the other before the base module names the new one.
        HwaMaskedDebugPrint(kErrorMask,
                            "Error: The image's module %d overlaps the board's without matching it.\n",
                            HWA_ZANDOR_NVM_MAC_MODULE);
        return HWA_FLASH_IMAGE_BAD;
    }
    for (u32 at = kSector; at < size && status == HWA_SUCCESS; at += kSector) {
        if (!boardMac.Overlaps(at, kSector) && !imageMac.Overlaps(at, kSector)) {
            status = WriteSectors(handle, at, image + at, size - at < kSector ? size - at : kSector);
        }
        if (progress != NULL) {
            const u32 done = size - at < kSector ? size : at + kSector;
            progress((static_cast<u64>(done) * 100 / size) & 0xFF);
        }
    }
    if (status == HWA_SUCCESS && imageMac.Bytes != 0) {
        status =
            StagedWrite(handle, imageMac.Offset, image + imageMac.Offset, imageMac.Bytes, busy, image, size);
    }
    if (status == HWA_SUCCESS) {
        status = StagedWrite(handle, 0, image, size < kSector ? size : kSector, busy, image, size);
    }
    for (u32 at = boardMac.Offset;
         at < u64{boardMac.Offset} + boardMac.Bytes && at < size && status == HWA_SUCCESS; at += kSector) {
        if (!imageMac.Overlaps(at, kSector)) {
            status = WriteSectors(handle, at, image + at, size - at < kSector ? size - at : kSector);
        }
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateEepromChecksum(handle);
    }
    return status;
}

HWA_STATUS _HwaZandorWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size,
                                     HWA_PROGRESS_CALLBACK progress) {
    return _HwaZandorWriteFlashImageEx(handle, image, size, 0, progress);
}

HWA_STATUS _HwaZandorWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                             HWA_PROGRESS_CALLBACK progress) {
    if (progress != NULL) {
        progress(0);
    }
    // The validation takes module sizes from the flash's base module: what a cut left is brought back
    // first.
    NvmWriteScope scope(handle);
    HWA_STATUS status = scope.Recover();
    if (status == HWA_SUCCESS && (flags & HWA_ZANDOR_WRITE_NO_VALIDATION) == 0) {
        status = HwaValidateImageForUpdate(handle, flags, image, size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: NVM image file verification failed\n");
        }
    }
    // The modules written in place (module 24 and the inactive bank) must lie where the board's base module
    // gives them a place of their own before the first module (the base module) is touched.
    u32 active = 0;
    if (status == HWA_SUCCESS) {
        status = ReadActiveBank(handle, &active);
    }
    for (u32 module = kFirstModule; status == HWA_SUCCESS && module <= kLastWrittenModule; module++) {
        const bool inPlace = module == HWA_ZANDOR_MODULE_24 ? (flags & HWA_ZANDOR_WRITE_SKIP_MODULE_24) == 0
                                                            : IsBank(module) && active != module;
        if (inPlace && HwaIsFlashModuleSupported(handle, module)) {
            status = CheckOwnPlace(handle, module);
        }
    }
    for (u32 module = kFirstModule; status == HWA_SUCCESS && module <= kLastWrittenModule; module++) {
        if (!HwaIsFlashModuleSupported(handle, module)) {
            continue;
        }
        if (module == HWA_ZANDOR_MODULE_24 && (flags & HWA_ZANDOR_WRITE_SKIP_MODULE_24) != 0) {
            HwaMaskedDebugPrint(kFlashMask, "Skipping update of module %x\n", module);
            continue;
        }
        // A bank written makes itself active: the bank select is read again for each bank.
        if (IsBank(module) && (status = ReadActiveBank(handle, &active)) != HWA_SUCCESS) {
            break;
        }
        if (IsBank(module) && active == module) {
            continue;
        }
        if (module == HWA_ZANDOR_NVM_MAC_MODULE && (flags & HWA_ZANDOR_WRITE_NO_MAC_KEEP) == 0) {
            status = _HwaZandorPreserveMacAddresses(handle, image, size);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "Error: Problem preserving mac addresses\n");
                break;
            }
        }
        u8* data = NULL;
        u32 length = 0;
        status = HwaGetModuleFromComboImage(handle, module, image, size, &data, &length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: Problem getting module %x from file\n", module);
            break;
        }
        // The image's module 23 carries the board's records already, unless the caller asked for the
        // image's own.
        status = UpdateModule(handle, module, 0, data, length, false);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: Problem updating module %x\n", module);
            break;
        }
        if (progress != NULL) {
            progress((module - 21) * 100 / 5);
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorWriteSharedFlashImageEx returned %x\n", status);
    } else if (progress != NULL) {
        progress(100);
    }
    return status;
}

// ---- validation and verification
// --------------------------------------------------------------------------------

HWA_STATUS _HwaZandorValidateImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size) {
    if (image == NULL || size <= HWA_ZANDOR_BANK_BYTE) {
        return HWA_FLASH_IMAGE_BAD;
    }
    if ((image[HWA_ZANDOR_BANK_BYTE] & 1u) != 0) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Images with active bank B are not supported\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    static constexpr u32 kValidated[] = {HWA_ZANDOR_MODULE_BASE, HWA_ZANDOR_MODULE_24};
    for (u32 module : kValidated) {
        u8* data = NULL;
        u32 length = 0;
        HWA_STATUS status = HwaGetModuleFromComboImage(handle, module, image, size, &data, &length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: Problem getting module %x from file\n", module);
            return status;
        }
        u16 sum = 0;
        status = _HwaZandorCalculateModuleChecksum(handle, module, data, length, &sum);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
            return status;
        }
        if (module == HWA_ZANDOR_MODULE_BASE) {
            u8* bank = NULL;
            u32 bankLength = 0;
            status =
                HwaGetModuleFromComboImage(handle, HWA_ZANDOR_MODULE_BANK_A, image, size, &bank, &bankLength);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "Error: Problem getting module %x from file\n", module);
                return status;
            }
            u16 bankSum = 0;
            status = _HwaZandorCalculateModuleChecksum(handle, HWA_ZANDOR_MODULE_BANK_A, bank, bankLength,
                                                       &bankSum);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
                return status;
            }
            sum = static_cast<u16>(sum + bankSum - HWA_ZANDOR_CHECKSUM_BASE);
        }
        u32 at = 0;
        (void)_HwaZandorGetModuleChecksumOffset(module, &at);
        if (Get16(data + at) != sum) {
            HwaMaskedDebugPrint(kFlashMask, "Module %x checksum verification in NVM file failed.\n", module);
            return HWA_FLASH_IMAGE_BAD;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 flags, u8* image, u32 length) {
    (void)flags;
    return _HwaZandorValidateImage(handle, image, length);
}

namespace {

// Bytes of a module that belong to the board or to the bank state, not to the image.
bool SkippedInVerification(u32 module, u32 at) {
    u32 own = 0;
    if (module != HWA_ZANDOR_MODULE_BANK_A &&
        _HwaZandorGetModuleChecksumOffset(module, &own) == HWA_SUCCESS && (at == own || at == own + 1)) {
        return true;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        return (at >= 1 && at <= 3) || at == HWA_ZANDOR_BANK_BYTE;
    }
    if (module == HWA_ZANDOR_NVM_MAC_MODULE) {
        return (at >= kMacRecordsStart && at < kMacRecordsStart + 8 * kMacRecords) ||
               (at >= kExtraMacRecordsStart && at < kExtraMacRecordsStart + 8 * kExtraMacRecords);
    }
    return false;
}

} // namespace

HWA_STATUS _HwaZandorVerifyNvmModule(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module,
                                     u32* failingOffset, HWA_PROGRESS_CALLBACK progress) {
    (void)progress;
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (module == HWA_ZANDOR_MODULE_ACTIVE && (status = ReadActiveBank(handle, &module)) != HWA_SUCCESS) {
        return status;
    }
    u32 size = 0;
    status = HwaGetFlashModuleSize(handle, module, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    ModuleBuffer flash;
    if (!flash.Allocate(size)) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - memory allocation failed for module %d\n",
                            "_HwaZandorVerifyNvmModule", HWA_RESOURCE_ALLOCATION_FAILED, module);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u8* data = NULL;
    u32 dataLength = 0;
    status = HwaGetModuleFromComboImage(handle, module, image, length, &data, &dataLength);
    if (status == HWA_FLASH_REGION_EMPTY) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Warning 0x%X - Module %d is empty\n",
                            "_HwaZandorVerifyNvmModule", status, module);
        return status;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - get module %d form NVM Image failed\n",
                            "_HwaZandorVerifyNvmModule", status, module);
        return status;
    }
    status = HwaReadFlashModule(handle, module, 0, flash.Data, size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - read module %d failed\n",
                            "_HwaZandorVerifyNvmModule", status, module);
        return status;
    }
    // An image module longer than the module in the flash differs where the flash's module ends.
    for (u32 at = 0; at < dataLength; at++) {
        if (at >= size || (!SkippedInVerification(module, at) && data[at] != flash.Data[at])) {
            if (failingOffset != NULL) {
                *failingOffset = at;
            }
            HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - module %d verification failed on offset 0x%X\n",
                                "_HwaZandorVerifyNvmModule", HWA_FLASH_IMAGE_BAD, module, at);
            return HWA_FLASH_IMAGE_BAD;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* failingModule,
                               u32* failingOffset, HWA_PROGRESS_CALLBACK progress) {
    for (u32 module = kFirstModule; module <= kLastWrittenModule; module++) {
        if (!HwaIsFlashModuleSupported(handle, module)) {
            continue;
        }
        if (module == HWA_ZANDOR_MODULE_BANK_A && !_HwaZandorIsBankAActive(handle)) {
            HwaMaskedDebugPrint(kFlashMask, "%s: Bank B cannot be active on properly configured device\n",
                                "_HwaZandorVerifyNvm");
            return HWA_FLASH_IMAGE_BAD;
        }
        if (module == HWA_ZANDOR_MODULE_BANK_B) {
            continue;
        }
        const HWA_STATUS status = HwaVerifyNvmModule(handle, image, length, module, failingOffset, NULL);
        if (status != HWA_SUCCESS) {
            if (failingModule != NULL) {
                *failingModule = static_cast<s32>(module);
            }
            HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - module %d verification failed\n",
                                "_HwaZandorVerifyNvm", status, module);
            return status;
        }
        if (progress != NULL) {
            progress(((module - 21) * 100 / 5) & 0xFF);
        }
    }
    return HWA_SUCCESS;
}

// ---- version and zIzare id
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    const HWA_STATUS status = HwaReadFlash32(handle, 4, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 b5 = (value >> 8) & 0xFF;
    const u32 b6 = (value >> 16) & 0xFF;
    const u32 b7 = value >> 24;
    (void)HwaPrintStringFormattedSafe(text, 64, "%.02x.%02x.%.01x", b6, b7, b5 & 0x0F);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HwaReadFlash32(handle, HWA_ZANDOR_ZIZARE_ID_OFFSET, id);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error reading ZIzareId: 0x%08x\n", "_HwaZandorReadZIzareId",
                            status);
        *id = 0xDEADBEAF;
    }
    return status;
}

// The id lies in the base module's checksum area: it is written as a part of the base module, which keeps
// the checksum right and goes in through a stage like any new base module.
HWA_STATUS _HwaZandorWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    u8 bytes[4];
    Put32(bytes, id);
    const HWA_STATUS status =
        _HwaZandorUpdateFlashModule(handle, HWA_ZANDOR_MODULE_BASE, HWA_ZANDOR_ZIZARE_ID_OFFSET, bytes, 4);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error writing ZIzareId: 0x%08x\n", "_HwaZandorWriteZIzareId",
                            status);
    }
    return status;
}

HWA_STATUS _HwaZandorGetZIzareIdOffset(u32* offset) {
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *offset = HWA_ZANDOR_ZIZARE_ID_OFFSET;
    return HWA_SUCCESS;
}
