// Module 7's EEPROM operations on the shadow RAM, and its MAC-address and PFA operations.
//
// The family has no EEPROM chip: the firmware serves NVM module 0, the shadow RAM, and writes it to the
// flash when asked (write activate). Every operation that reaches the firmware claims the tools queue and,
// unless the caller already holds it, flash ownership (the firmware's NVM resource), and gives both back on
// every path.
#include "lorvo_eeprom.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_eeprom.h"
#include "lorvo_flash.h"
#include "lorvo_i.h"
#include "lorvo_nvm_wait.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_bringup.h"
#include "shared/lorvo_nvm.h"

namespace {

// Serves word, buffer, image, checksum, version and MAC-address access to the shadow RAM and finds
// records in its PFA. Holding wraps firmware work in a tools-queue claim or flash ownership, and
// _HwaLorvoReadImageOrNvmWord is the common word reader that picks a caller's image, the valid
// flash bank or the shadow RAM. Address and checksum writes change the shadow RAM first;
// _HwaLorvoDumpShadowRam then commits it to the flash through write activate. Offsets count 16-bit
// words and are doubled to bytes for the NVM commands. The tables at the end bind the operations
// to the library's slots.
constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM;
constexpr HWA_DEBUG_MASK kTraceMask = HWA_DEBUG_FUNCTION_ENTRY;
constexpr HWA_DEBUG_MASK kEepromMask = HWA_DEBUG_EEPROM;
constexpr HWA_DEBUG_MASK kFlashMask = HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kSectionMask = HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kMacTypeMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH;

constexpr u32 kSectorWords = LORVO_SR_SECTOR_WORDS;
// Two bytes per word; ReadPfaByCommands cuts its reads at multiples of this.
constexpr u32 kSectorBytes = kSectorWords * 2u;
// The largest run one sector-split read takes (its count is 16-bit): whole sectors.
constexpr u32 kReadRunWords = 16u * kSectorWords;
// The bound FormatVersion gives to snprintf. The version operations take a bare pointer with no
// size, so their callers must supply a buffer of this many bytes.
constexpr u32 kVersionTextBytes = 64;
constexpr u32 kMacBytes = 6;
constexpr u32 kMacWords = 3;

// Pointer words of the shadow RAM that never point anywhere.
bool PointerUnset(u16 pointer) {
    return pointer == 0x7FFFu || pointer == 0xFFFFu;
}
// The PFA and serial-address pointers are checked with this one. The immediate-field pointer is
// checked with PointerUnset, which lets 0 through.
bool PointerZeroOrUnset(u16 pointer) {
    return pointer == 0 || PointerUnset(pointer);
}
// An address entry at one of these offsets has no place in the image: nothing is copied there.
bool EntryUnset(u32 entry) {
    return entry == 0 || entry == 0x7FFFu || entry == 0xFFFFu;
}

using ToolsQueueClaim = HwaLorvoToolsQueueClaim;

// What an operation holds while it reaches the firmware: the tools queue alone, or with it flash
// ownership (the firmware's NVM resource) for read or write unless the caller holds that already.
enum class Hold { ToolsQueue, FlashRead, FlashWrite };

// Runs `work` on the shared code's structure while holding what `hold` names, given back afterwards.
template <class Work> HWA_STATUS Holding(HWA_ADAPTER_HANDLE handle, Hold hold, Work work) {
    // Looked up before anything is claimed, so a handle without a family record leaves with
    // nothing to give back.
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (hold == Hold::ToolsQueue) {
        // The claim lives until the return expression has been worked out, so `work` runs with the
        // queue held and the scope's end gives it back. When the claim fails, `work` is not run.
        ToolsQueueClaim tools(handle);
        return tools.Status() != HWA_SUCCESS ? tools.Status() : work(&iface->Hw);
    }
    HwaLorvoFlashAccess access(handle, hold == Hold::FlashWrite ? TRUE : FALSE);
    if (access.Status() != HWA_SUCCESS) {
        return access.Status();
    }
    // Ownership is given back by an explicit Release call and not left to the scope's end, because
    // its status has to reach the caller.
    const HWA_STATUS status = work(&iface->Hw);
    // A refused release fails the operation: the firmware still holds the NVM for this adapter.
    const HWA_STATUS released = access.Release();
    // The first failure counts: an error of `work` hides a failed release, and a release error is
    // returned when `work` itself succeeded.
    return status != HWA_SUCCESS ? status : released;
}

// The family's part in the shadow-RAM word and image writes: the tools queue claimed around them, the
// flash ownership for write unless the caller holds it, the NVM update command and its completion event.
HWA_STATUS ClaimToolsQueue(HWA_ADAPTER_HANDLE handle) {
    return _HwaLorvoAcquireToolsAq(handle);
}

void ReleaseToolsQueue(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaLorvoReleaseToolsAq(handle);
}

HWA_STATUS OwnForWrite(HWA_ADAPTER_HANDLE handle, BOOLEAN* taken) {
    return _HwaLorvoTakeFlashOwnership(handle, TRUE, taken);
}

HWA_STATUS Disown(HWA_ADAPTER_HANDLE handle) {
    return _HwaLorvoGiveBackFlashOwnership(handle);
}

// `offset` counts words here. The interface is used without a NULL check, so the writer must be
// entered with a good handle; _HwaLorvoWriteShadowRam16 and _HwaLorvoWriteSharedShadowRamImage
// check it before they pass kSrWriter on.
s32 WriteWord(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return __lorvo_write_sr_word(&_HwaLorvoInterfaceOf(handle)->Hw, offset, &value);
}

// Unlike WriteWord, this takes a byte offset and a byte count. The last-command flag is FALSE, so
// the update does not ask the firmware to write the shadow RAM out to the flash.
s32 UpdatePiece(HWA_ADAPTER_HANDLE handle, u32 offset, u16 bytes, u16* data) {
    return lorvo_aq_update_nvm(&_HwaLorvoInterfaceOf(handle)->Hw, LORVO_SR_MODULE_ID, offset, bytes, data,
                               FALSE, FALSE, 0, NULL);
}

// The same field that _HwaLorvoWriteActivate reads to tell an unsupported command from one that
// failed.
u32 LastSendStatus(HWA_ADAPTER_HANDLE handle) {
    return _HwaLorvoInterfaceOf(handle)->Hw.cq[0].sq_last_status;
}

// Offset and length are in bytes and must be those of the update being waited for.
HWA_STATUS WaitForUpdate(HWA_ADAPTER_HANDLE handle, u32 offset, u16 length) {
    return _HwaLorvoWaitForNvmCommandCompletion(handle, LORVO_SR_MODULE_ID, offset, length);
}

// The hooks that lor_write_sr_word and lor_write_sr_image work through. The keep_addresses hook is
// the copy of the device's own MAC addresses into an image, so that writing the image does not
// replace them.
const lor_sr_writer kSrWriter = {
    .claim = ClaimToolsQueue,
    .unclaim = ReleaseToolsQueue,
    .own = OwnForWrite,
    .disown = Disown,
    .own_each_sector = FALSE,
    .word_write_note = "Working in the normal NVM programming mode\n",
    .write_word = WriteWord,
    .update = UpdatePiece,
    .last_send_status = LastSendStatus,
    .wait = WaitForUpdate,
    .keep_addresses = _HwaLorvoWriteMacAddressToImage,
};

// A zero-filled block of library memory, freed when it goes out of scope.
class Block {
  public:
    // The allocation may fail without any sign here, so Ok() has to be asked before Words() is
    // used.
    explicit Block(u32 bytes) : p_(HwaAllocateMemory(bytes, __FILE__, __LINE__)) {}
    // A copy would hold the same pointer, and the two destructors would free the block twice.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
        if (p_ != NULL) {
            HwaFreeMemory(p_, __FILE__, __LINE__);
        }
    }
    u16* Words() const { return static_cast<u16*>(p_); }
    bool Ok() const { return p_ != NULL; }

  private:
    void* p_;
};

lorvo_hw* HwOf(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    return &iface->Hw;
}

// Function and line come from the caller, so the message points at the command that failed and not
// at this helper. It must run before another command replaces the last admin-queue error.
void PrintAqFailure(const char* function, int line, HWA_ADAPTER_HANDLE handle, lorvo_status status) {
    HwaMaskedDebugPrintWithLocation(kFlashMask, function, line, "Admin Queue command failed: %s (%s)\n",
                                    _HwaLorvoGetStatusString(status), _HwaLorvoGetLastAqErrorString(handle));
}

// The software checksum and the firmware's checksum commands answer -51 for a checksum that is wrong.
HWA_STATUS MapChecksumCommand(lorvo_status status) {
    if (status == LORVO_SUCCESS) {
        return HWA_SUCCESS;
    }
    // Just the checksum answer says something about the NVM's contents; any other failure means
    // that the command did not do its work, and is reported as that.
    return status == LORVO_ERR_NVM_CHECKSUM ? HWA_FIRMWARE_CHECKSUM_INVALID : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

HWA_STATUS ReadWords(HWA_ADAPTER_HANDLE handle, u32 start, u32 count, u16* words, u16* image,
                     u32 imageWords) {
    // Reads word by word and stops at the first failure, so `words` may be partly filled then. The
    // bound of an image is checked for each word by the reader itself.
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status =
            _HwaLorvoReadImageOrNvmWord(handle, start + i, &words[i], image, imageWords);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

// ---- PFA
// ---------------------------------------------------------------------------------------------------

// The shadow RAM's size in words on a blank flash, where the bring-up never learnt it (the EEPROM size
// reads 0) and the flash status read at open tells it instead; 0 in every other mode.
u32 BlankFlashShadowRamWords(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL || HwaGetNvmProgrammingMode(handle) != HWA_LORVO_NVM_MODE_BLANK) {
        return 0;
    }
    // ShadowRamSize is in bytes here, unlike sr_words: 131072 bytes give 65536 words.
    return iface->ShadowRamSize / 2u;
}

// The messages each PFA reader prints when the pointer or the length cannot be had.
struct PfaMessages {
    const char* PointerReadFailed;
    const char* LengthReadFailed;
    const char* LengthNotSet; // NULL: the reader prints nothing
};

constexpr PfaMessages kPfaFromDevice = {"Can't read PFA offset from device.\n",
                                        "Can't read PFA offset from device.\n",
                                        "ERROR: PFA size is not set\n"};
constexpr PfaMessages kPfaForAddress = {"Can't read PFA offset from device.\n",
                                        "Can't read PFA offset from device.\n", NULL};
constexpr PfaMessages kPfaArea = {"Can't read PFA offset\n", "Can't read PFA offset\n",
                                  "ERROR: PFA size is not set\n"};
constexpr PfaMessages kPfaList = {"ERROR: Can't read PFA offset from device\n",
                                  "ERROR: Can't read PFA size from device\n", "ERROR: PFA size is not set\n"};

// The PFA's pointer and its length in words. The area must lie inside the image, or inside the shadow RAM
// when no image is given: the words come from the NVM, and a length running past its end would have the
// readers take whatever lies beyond.
HWA_STATUS PfaPlace(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, const PfaMessages& messages,
                    u16* pointer, u16* length) {
    HWA_STATUS status = _HwaLorvoReadImageOrNvmWord(handle, LORVO_SR_PFA_PTR, pointer, image, imageWords);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kEepromMask, "%s", messages.PointerReadFailed);
        return status;
    }
    // Without a usable pointer the length read below would come from word 0 or from a place that
    // means nothing.
    if (PointerZeroOrUnset(*pointer)) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: PFA pointer is not set\n");
        return HWA_EEPROM_IMAGE_BAD;
    }
    // The PFA's first word is its own length. The length is counted from that word on, which is
    // why the walks over a PFA copy start at index 1.
    status = _HwaLorvoReadImageOrNvmWord(handle, *pointer, length, image, imageWords);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kEepromMask, "%s", messages.LengthReadFailed);
        return status;
    }
    // 0 holds nothing to walk and 0xFFFF is what erased flash reads as. Refusing 0 also means that
    // callers do not allocate an empty block.
    if (*length == 0 || *length == 0xFFFFu) {
        if (messages.LengthNotSet != NULL) {
            HwaMaskedDebugPrint(kFlashMask, "%s", messages.LengthNotSet);
        }
        return HWA_EEPROM_IMAGE_BAD;
    }
    u32 limit = imageWords;
    // Without an image the limit is the shadow RAM's size in words, from the blank-flash value
    // where there is one and from sr_words otherwise. If neither can be had the limit is 0 and the
    // area is refused.
    if (image == NULL) {
        limit = BlankFlashShadowRamWords(handle);
        if (limit == 0) {
            HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
            limit = iface != NULL ? iface->Hw.sr_words : 0;
        }
    }
    // A pointer of 0x1000 and a length of 0x200 cover words 0x1000 to 0x11FF, so a limit of 0x1200
    // is just enough and 0x11FF is refused.
    if (static_cast<u32>(*pointer) + *length > limit) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// Steps from the TLV at `index` to the next one; false when the walk cannot go on (the index would not
// advance or would leave 32 bits).
bool NextTlv(const u16* pfa, u32* index) {
    // A TLV is a type word, a length word and that many data words. One at index 1 with length 4
    // has its data at 3 to 6, and the next starts at 1 + 4 + 2 = 7. The caller must have made sure
    // that *index + 1 lies in the buffer; the new index may lie past its end, which the loop
    // conditions catch.
    const u32 next = *index + pfa[*index + 1] + 2u;
    if (next <= *index) {
        return false;
    }
    *index = next;
    return true;
}

// The PFA read through NVM read commands of at most one 4096-byte sector each (a command never crosses a
// sector), the last one marked.
HWA_STATUS ReadPfaByCommands(HWA_LORVO_ADAPTER_INTERFACE* iface, u16 pointer, u16 length, u16* pfa) {
    // The NVM commands address bytes, so the pointer and the length are doubled.
    const u32 first = static_cast<u32>(pointer) * 2u;
    const u32 bytes = static_cast<u32>(length) * 2u;
    for (u32 done = 0; done < bytes;) {
        // The room left in the sector bounds the piece. With 4096-byte sectors, a PFA of 128 bytes
        // at byte 4064 has 32 bytes of room, so it is read as 32 bytes and then 96 from byte 4096.
        const u32 room = kSectorBytes - (first + done) % kSectorBytes;
        const u32 piece = bytes - done < room ? bytes - done : room;
        // The flag goes on the command that reaches the end. Pieces before it leave it FALSE,
        // which tells the firmware that more follow.
        const BOOLEAN last = done + piece >= bytes ? TRUE : FALSE;
        const lorvo_status status =
            lorvo_aq_read_nvm(HwOf(iface), LORVO_SR_MODULE_ID, first + done, static_cast<u16>(piece),
                              reinterpret_cast<u8*>(pfa) + done, last, NULL);
        if (status != LORVO_SUCCESS) {
            return HWA_FLASH_READ_FAILED;
        }
        done += piece;
    }
    return HWA_SUCCESS;
}

// ---- MAC-address types
// -------------------------------------------------------------------------------------

struct MacTypeRow {
    u32 Type;
    u16 Tlv; // 0 for the serial address, which has a pointer of its own
    // The distance from one entry to the next. The address itself takes three words, so a row with
    // 4 has one more word per entry that is not part of the address.
    u32 WordsPerEntry;
    // The highest index allowed, itself included: 20 means 21 entries.
    u32 LastIndex;
};

// LAN, PORT and PF name the same record with the same spacing, so one index means the same entry
// under all three. The types differ in the index that OwnIndex picks for them.
constexpr MacTypeRow kMacTypes[] = {
    {HWA_LORVO_MAC_ADDRESS_LAN, HWA_LORVO_PFA_TLV_LAN_MAC, 4, 20},
    {HWA_LORVO_MAC_ADDRESS_SAN, HWA_LORVO_PFA_TLV_SAN_MAC, 3, 7},
    {HWA_LORVO_MAC_ADDRESS_PORT, HWA_LORVO_PFA_TLV_LAN_MAC, 4, 20},
    {HWA_LORVO_MAC_ADDRESS_PF, HWA_LORVO_PFA_TLV_LAN_MAC, 4, 20},
    {HWA_LORVO_MAC_ADDRESS_SERIAL, 0, 3, 0},
    {HWA_LORVO_MAC_ADDRESS_MNG, HWA_LORVO_PFA_TLV_MNG_MAC, 3, 31},
    {HWA_LORVO_MAC_ADDRESS_RDMA, HWA_LORVO_PFA_TLV_RDMA_MAC, 3, 7},
    {HWA_LORVO_MAC_ADDRESS_HLP, HWA_LORVO_PFA_TLV_HLP_MAC, 3, 59},
};

const MacTypeRow* MacTypeOf(u32 type) {
    for (const MacTypeRow& row : kMacTypes) {
        if (row.Type == type) {
            return &row;
        }
    }
    // A type that is not in the table gives NULL, which _HwaLorvoGetMacAddressOffset turns into a
    // parameter error.
    return NULL;
}

// The serial address's entry: word (pointer + 5) + word (pointer + 6).
HWA_STATUS SerialEntry(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32* entry) {
    u16 pointer = 0;
    HWA_STATUS status =
        _HwaLorvoReadImageOrNvmWord(handle, HWA_LORVO_SR_SERIAL_MAC_POINTER, &pointer, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (PointerZeroOrUnset(pointer)) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: PCI serial MAC address pointer is not set\n");
        return HWA_EEPROM_IMAGE_BAD;
    }
    u16 base = 0;
    u16 offset = 0;
    // The entry is the sum of two words. With a pointer of 0x100, word 0x105 holding 0x2000 and
    // word 0x106 holding 0x30 give entry 0x2030; the sum is cut to 16 bits.
    status = _HwaLorvoReadImageOrNvmWord(handle, static_cast<u32>(pointer) + 5u, &base, image, imageWords);
    if (status == HWA_SUCCESS) {
        status =
            _HwaLorvoReadImageOrNvmWord(handle, static_cast<u32>(pointer) + 6u, &offset, image, imageWords);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    *entry = static_cast<u16>(base + offset);
    u32 size = BlankFlashShadowRamWords(handle);
    // On a blank flash the library's EEPROM size would read 0 and refuse each entry, so it is
    // asked for just when the blank-flash size is not there.
    if (size == 0) {
        status = HwaGetEepromSize(handle, &size);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // The whole entry must lie inside what is read or written.
    const u32 limit = image != NULL ? imageWords : size;
    // Three words are needed from the entry on: with a limit of 0x8000 the last entry that fits is
    // 0x7FFD.
    return *entry + kMacWords <= limit ? HWA_SUCCESS : HWA_EEPROM_IMAGE_BAD;
}

// The entry of a PFA address type. The entry must lie inside its TLV: the words after it belong to other
// records, which an address written past the TLV's end would overwrite.
HWA_STATUS PfaEntry(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface, const MacTypeRow& row,
                    u32 index, u16* image, u32 imageWords, u32* entry) {
    u16 pointer = 0;
    u16 length = 0;
    HWA_STATUS status = PfaPlace(handle, image, imageWords, kPfaForAddress, &pointer, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The whole PFA is copied, and the record is then searched in that copy and not with single
    // reads from the NVM.
    Block pfa(static_cast<u32>(length) * 2u);
    if (!pfa.Ok()) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // An image and a blank flash are read word by word through the common reader. Otherwise the
    // firmware serves the PFA, and NVM read commands fetch it in sector-sized pieces.
    if (image != NULL || HwaGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        status = ReadWords(handle, pointer, length, pfa.Words(), image, imageWords);
    } else {
        // Read ownership covers just the commands: `access` ends with this branch, before the copy
        // is searched.
        HwaLorvoFlashAccess access(handle, FALSE);
        status = access.Status();
        if (status == HWA_SUCCESS) {
            status = ReadPfaByCommands(iface, pointer, length, pfa.Words());
        }
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 data = 0;
    status = _HwaLorvoFindPfaSubmoduleOffsetInBuffer(handle, row.Tlv, pfa.Words(), length, &data);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kSectionMask, "There is no such section in PFA. \n");
        return status;
    }
    // `data` is the record's first data word, so the word before it is the record's length.
    const u32 tlvWords = pfa.Words()[data - 1];
    // A LAN entry of index 7 needs 7 * 4 + 3 = 31 words, which a record of 32 holds; index 8 needs
    // 35 and is refused. _HwaLorvoReadMacAddressByIndex thereby answers HWA_EEPROM_IMAGE_BAD past
    // the last entry, and CopyAddressGroup takes that as the end of the list.
    if (index * row.WordsPerEntry + kMacWords > tlvWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    *entry = pointer + data + index * row.WordsPerEntry;
    if (image != NULL && *entry + kMacWords > imageWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// The first byte of each pair goes into the low half of the word: 02 11 22 33 44 55 becomes
// 0x1102, 0x3322, 0x5544. _HwaLorvoReadMacAddressByIndex takes the words apart in the same order,
// so both must change together.
void StoreAddressWords(const u8* address, u16* words) {
    for (u32 k = 0; k < kMacWords; k++) {
        words[k] = static_cast<u16>(address[2 * k] | address[2 * k + 1] << 8);
    }
}

// The index the address-of-this-function operations use for a type; `forWrite` picks the write's.
u32 OwnIndex(HWA_LORVO_ADAPTER_INTERFACE* iface, u32 type, bool forWrite) {
    const lorvo_hw* hw = HwOf(iface);
    // Port information may be absent, and the port address then falls back to index 0.
    const u32 logicalPort = hw->port_info != NULL ? hw->port_info[0].virt_port : 0u;
    switch (type) {
    case HWA_LORVO_MAC_ADDRESS_LAN:
    case HWA_LORVO_MAC_ADDRESS_SAN:
        return hw->pf_id;
    case HWA_LORVO_MAC_ADDRESS_PORT:
        return logicalPort;
    case HWA_LORVO_MAC_ADDRESS_PF:
        return forWrite ? 0u : hw->pf_id;
    default:
        // Types without an entry per function or port use index 0; for the serial address that is
        // the one index its row allows.
        return 0;
    }
}

// One group of the image copy: the device's addresses of one type, index by index.
struct CopyGroup {
    u32 Type;
    // A number of entries, not a last index: 8 covers the indexes 0 to 7.
    u32 Count;
    const char* Message;
    // The board's own addresses: the copy fails rather than write an image without one of them.
    bool Required;
};

// The required groups come first, so a failure that must stop the copy is met before the optional
// groups are tried. LAN and PORT have no group because the PF group walks the same record.
constexpr CopyGroup kCopyGroups[] = {
    {HWA_LORVO_MAC_ADDRESS_SERIAL, 1, "Error: Failed to preserve PCIe Serial MAC Address.\n", true},
    {HWA_LORVO_MAC_ADDRESS_PF, 8, "Error: Failed to preserve Port/PF/LAN MAC Address.\n", true},
    {HWA_LORVO_MAC_ADDRESS_MNG, 32, "Error: Failed to preserve MNG MAC Address.\n", false},
    {HWA_LORVO_MAC_ADDRESS_SAN, 8, "Error: Failed to preserve SAN MAC Address.\n", false},
    {HWA_LORVO_MAC_ADDRESS_RDMA, 8, "Error: Failed to preserve RDMA MAC Address.\n", false},
    {HWA_LORVO_MAC_ADDRESS_HLP, 20, "Error: Failed to preserve HLP MAC Address.\n", false},
};

// Copies one group; ends at the first index the device holds no address for (nothing to keep there) or
// the first that fails. The board's own addresses start at index 0: a board whose first one cannot be
// found has a damaged layout, and an image written over it would lose them.
HWA_STATUS CopyAddressGroup(HWA_ADAPTER_HANDLE handle, const CopyGroup& group, u16* image, u32 imageWords) {
    for (u32 index = 0; index < group.Count; index++) {
        u8 address[kMacBytes] = {};
        // The address comes from the device and not from the image, which holds whatever it was
        // built with.
        HWA_STATUS status = HwaReadMacAddressByIndex(handle, group.Type, address, index);
        // A device record of 16 words holds four PF addresses. Index 4 would need 19 words,
        // answers HWA_EEPROM_IMAGE_BAD and ends the group with success. The same answer at index 0
        // of a required group is a failure.
        if (status == HWA_EEPROM_IMAGE_BAD && !(group.Required && index == 0)) {
            return HWA_SUCCESS; // the device has no such entry
        }
        u32 entry = 0;
        if (status == HWA_SUCCESS) {
            // The place is looked up again in the image, whose PFA may be laid out differently
            // from the device's. An image without room for an address that the device has fails
            // the group, since the end-of-list rule above looks at the device read alone.
            status = _HwaLorvoGetMacAddressOffset(handle, group.Type, index, &entry, NULL, image, imageWords);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "%s", group.Message);
            return status;
        }
        if (EntryUnset(entry)) {
            continue;
        }
        StoreAddressWords(address, &image[entry]);
    }
    return HWA_SUCCESS;
}

// ---- write activate --------------------------------------------------------------------------------------

constexpr u32 kPointerWords[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                 0x16, 0x17, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B,
                                 0x3C, 0x3D, 0x3E, 0x40, 0x41, 0x42, 0x44, 0x48, 0x4D, 0x4E};

// Takes the top four bits as major and the low eight as minor number; bits 8 to 11 are not shown.
// Version 0x1234 with map 0x2005 gives "1.34 MAP2.05".
void FormatVersion(char* text, u16 version, u16 map) {
    (void)std::snprintf(text, kVersionTextBytes, "%.1x.%02x MAP%.1x.%02x", (version >> 12) & 0xFu,
                        version & 0xFFu, (map >> 12) & 0xFu, map & 0xFFu);
}

} // namespace

// ---- library flags
// -------------------------------------------------------------------------------------------

u8 _HwaLorvoPreservationFromFlags(u32 flags) {
    // The order decides when both flags are set: no preservation wins over full preservation. With
    // neither flag set the answer is the selected preservation.
    if ((flags & HWA_LORVO_UPDATE_PRESERVE_NONE) != 0) {
        return 0;
    }
    return (flags & HWA_LORVO_UPDATE_PRESERVE_FULL) != 0 ? LORVO_AQ_NVM_PRESERVE_ALL
                                                         : LORVO_AQ_NVM_PRESERVE_SELECTED;
}

u8 _HwaLorvoWriteActivateFlagByte(u32 flags) {
    // The module bits are added to the preservation value in one byte. Flags of 0, as
    // _HwaLorvoDumpShadowRam passes them, give selected preservation and no module bit.
    u8 byte = _HwaLorvoPreservationFromFlags(flags);
    if ((flags & HWA_LORVO_UPDATE_ACTIVATE_MODULE14) != 0) {
        byte |= LORVO_AQ_NVM_ACTIV_SEL_NVM;
    }
    if ((flags & HWA_LORVO_UPDATE_ACTIVATE_MODULE7) != 0) {
        byte |= LORVO_AQ_NVM_ACTIV_SEL_OROM;
    }
    if ((flags & HWA_LORVO_UPDATE_ACTIVATE_MODULE13) != 0) {
        byte |= LORVO_AQ_NVM_ACTIV_SEL_MOD13;
    }
    return byte;
}

// ---- shadow-RAM operations
// ---------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoGetShadowRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    *size = HwOf(iface)->sr_words;
    // The size is in words. It is also noted on the adapter with its kind, so asking for the size
    // changes library state as well as *size.
    _HwaNoteEepromSize(adapter, *size, HWA_EEPROM_KIND_FLASH);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReadShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The check has to come before the cast to 16 bits below: offset 0x10005 would otherwise be
    // read as word 5.
    if (offset >= HwOf(iface)->sr_words) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Offset is beyond Shadow RAM limit.\n");
        return HWA_PARAMETER_INVALID;
    }
    return Holding(handle, Hold::FlashRead, [&](lorvo_hw* hw) {
        if (__lorvo_read_sr_word(hw, static_cast<u16>(offset), value) != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to read the Shadow RAM word 0x%x\n", offset);
            return HWA_EEPROM_READ_FAILED;
        }
        return HWA_SUCCESS;
    });
}

HWA_STATUS _HwaLorvoReadShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Written as a subtraction because offset + count could wrap around 32 bits. The test of
    // offset against size comes first, so size - offset cannot go below zero.
    if (buffer == NULL || count == 0 || offset >= size || count > size - offset) {
        return HWA_PARAMETER_INVALID;
    }
    return Holding(handle, Hold::FlashRead, [&](lorvo_hw* hw) {
        // The sector-split read counts in 16 bits; a 65536-word shadow RAM is read in runs.
        lorvo_status shared = LORVO_SUCCESS;
        // The count goes in by address and `done` moves on by what the call leaves there. With
        // sectors of 2048 words, 65536 words are read as two runs of 32768; a single 16-bit count
        // would have been cut to 0.
        for (u32 done = 0; done < count && shared == LORVO_SUCCESS;) {
            u16 words = static_cast<u16>(count - done < kReadRunWords ? count - done : kReadRunWords);
            shared = __lorvo_read_sr_buf(hw, static_cast<u16>(offset + done), &words, buffer + done);
            done += words;
        }
        if (shared == LORVO_SUCCESS) {
            return HWA_SUCCESS;
        }
        // A read that the shared code does not support is kept apart from one that failed, so that
        // the caller can tell the two.
        return shared == LORVO_ERR_NOT_SUPPORTED ? HWA_NOT_IMPLEMENTED : HWA_EEPROM_READ_FAILED;
    });
}

HWA_STATUS _HwaLorvoWriteShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    // The hooks in kSrWriter use the interface without checking it, so a bad handle has to be
    // stopped here.
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return lor_write_sr_word(&kSrWriter, handle, offset, value);
}

HWA_STATUS _HwaLorvoUpdateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    return Holding(handle, Hold::FlashWrite, [&](lorvo_hw* hw) {
        // The checksum word as it was, put back when the commit fails: a recalculated checksum left in the
        // shadow RAM would go to the flash with the next commit of anything else.
        u16 before = 0;
        if (__lorvo_read_sr_word(hw, LORVO_SR_SW_CHECKSUM_WORD, &before) != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to read the Shadow RAM word 0x%x\n",
                                LORVO_SR_SW_CHECKSUM_WORD);
            return HWA_EEPROM_READ_FAILED;
        }
        // TRUE asks the firmware to recalculate and store the checksum;
        // _HwaLorvoVerifyShadowRamSwChecksum sends the same command with FALSE.
        const lorvo_status shared = lorvo_aq_nvm_checksum(hw, TRUE, NULL);
        if (shared != LORVO_SUCCESS) {
            if (shared == LORVO_ERR_NVM_CHECKSUM) {
                HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to update checksum\n");
            } else {
                HwaMaskedDebugPrint(kEepromMask, "ERROR: AdminQ command failed\n");
            }
            return MapChecksumCommand(shared);
        }
        // The commit runs while this operation holds flash ownership for write.
        // _HwaLorvoDumpShadowRam asks for the same access itself and relies on a caller being
        // allowed to hold it already.
        const HWA_STATUS status = _HwaLorvoDumpShadowRam(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to commit SR content fo flash\n");
            // The wait follows just when the write was accepted, as there is no completion to
            // expect otherwise. The status returned stays that of the failed commit, whatever
            // becomes of the restore.
            if (__lorvo_write_sr_word(hw, LORVO_SR_SW_CHECKSUM_WORD, &before) == LORVO_SUCCESS) {
                (void)_HwaLorvoWaitForNvmCommandCompletion(handle, LORVO_SR_MODULE_ID,
                                                           LORVO_SR_SW_CHECKSUM_WORD * 2u, 2);
            }
        }
        return status;
    });
}

HWA_STATUS _HwaLorvoVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    return Holding(handle, Hold::FlashRead,
                   [](lorvo_hw* hw) { return MapChecksumCommand(lorvo_aq_nvm_checksum(hw, FALSE, NULL)); });
}

HWA_STATUS _HwaLorvoCalculateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The sum is worked out by the shared code and handed back in *checksum; nothing is stored in
    // the shadow RAM, which is why read ownership is enough.
    return Holding(handle, Hold::FlashRead, [&](lorvo_hw* hw) {
        return lorvo_calc_sr_checksum(hw, checksum) == LORVO_SUCCESS ? HWA_SUCCESS
                                                                     : HWA_MNG_CRC_CALCULATION_FAILED;
    });
}

HWA_STATUS _HwaLorvoWriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepImage,
                                        u16* currentImage) {
    // Goes through the library's shared image call, with the argument that this family ignores set
    // to FALSE, so both image slots end up on one writing path.
    return HwaWriteSharedEepromImage(handle, image, words, keepImage, FALSE, currentImage);
}

HWA_STATUS _HwaLorvoWriteSharedShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                              BOOLEAN keepImage, BOOLEAN unused, u16* currentImage) {
    (void)unused;
    HwaMaskedDebugPrint(kTraceMask, "Entering %s.\n", __func__);
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The work is done by the common writer with this family's hooks. Claims, ownership, updates
    // and the keeping of addresses all come through kSrWriter.
    return lor_write_sr_image(&kSrWriter, handle, image, words, keepImage, currentImage);
}

HWA_STATUS _HwaLorvoDumpShadowRam(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Held from the activation to the end of the fallback, so the word read back below and its
    // rewrite fall under one ownership.
    HwaLorvoFlashAccess access(handle, TRUE);
    if (access.Status() != HWA_SUCCESS) {
        return access.Status();
    }
    // Only a firmware without write activate takes the fallback: an activation that failed did not commit,
    // and a word rewritten afterwards would not make it so.
    const HWA_STATUS activated = _HwaLorvoWriteActivate(handle, 0);
    if (activated != HWA_NOT_IMPLEMENTED) {
        return activated;
    }
    // Without write activate, a word rewritten with the last-command flag makes the firmware write the
    // shadow RAM out. The word written is the one the shadow RAM holds, so the rewrite changes nothing: the
    // flash's copy of it may be older than a change waiting for this very commit (an address written to
    // the LAN record, whose first word this is).
    HwaMaskedDebugPrint(kEepromMask, "AQ 0x707 failed, trying to read and write Shadow RAM word\n");
    // A word offset: the LAN record's first data word, past its type and length.
    u32 tlv = 0;
    HWA_STATUS status = HwaGetPfaSubmoduleOffset(handle, HWA_LORVO_PFA_TLV_LAN_MAC, NULL, 0, &tlv);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get TLV offset\n", status);
        return status;
    }
    u16 word = 0;
    status = HwaReadEeprom16(handle, tlv, &word);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The command takes bytes, so word 0x1200 becomes byte offset 0x2400 with a length of 2. The
    // first TRUE is the last-command flag, which is the point of the whole rewrite.
    const lorvo_status shared =
        lorvo_aq_update_nvm(HwOf(iface), LORVO_SR_MODULE_ID, tlv * 2u, 2, &word, TRUE, FALSE, 0, NULL);
    if (shared != LORVO_SUCCESS) {
        PrintAqFailure(__func__, __LINE__, handle, shared);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoWriteActivate(HWA_ADAPTER_HANDLE handle, u32 flags) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    // Tested before the handle is looked at: with this flag nothing is sent and the answer is
    // success.
    if ((flags & HWA_LORVO_UPDATE_SKIP_ACTIVATION) != 0) {
        HwaMaskedDebugPrint(kFlashMask, "Activation intentionally skipped");
        return HWA_SUCCESS;
    }
    const HWA_STATUS result = Holding(handle, Hold::FlashWrite, [&](lorvo_hw* hw) {
        const lorvo_status shared = lorvo_nvm_write_activate(hw, _HwaLorvoWriteActivateFlagByte(flags));
        if (shared == LORVO_SUCCESS) {
            // The wait is part of the held work, so ownership is not given back before the
            // firmware has reported the end of the activation.
            return _HwaLorvoWaitForWriteActivateCompletion(handle);
        }
        PrintAqFailure(__func__, __LINE__, handle, shared);
        const u32 last = hw->cq[0].sq_last_status;
        // The last send status counts only when the shared code says that the firmware answered
        // with an error. After any other failure it may still be that of an earlier command, and
        // must not pass for a missing feature.
        const bool firmwareAnswer = shared == LORVO_ERR_AQ_ERROR;
        return firmwareAnswer && (last == LORVO_AQ_RC_ENOSYS || last == LORVO_AQ_RC_EBADOPCODE)
                   ? HWA_NOT_IMPLEMENTED
                   : HWA_ADMIN_QUEUE_COMMAND_FAILED;
    });
    // An activation the firmware cannot do is reported as such, also when modules were asked for: the
    // caller's update is not active.
    if (result == HWA_NOT_IMPLEMENTED) {
        HwaMaskedDebugPrint(kFlashMask, "Write and activate function not supported\n");
    }
    // A missing write activate prints this line as well as the one above, since it also left
    // nothing activated.
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Activation failed\n");
    }
    return result;
}

HWA_STATUS _HwaLorvoReadImageOrNvmWord(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value, u16* image,
                                       u32 imageWords) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // An image always comes first, whatever the adapter's mode, so a caller working on an image
    // does not touch the device here.
    if (image != NULL) {
        if (offset >= imageWords) {
            return HWA_EEPROM_INDEX_BAD;
        }
        *value = image[offset];
        return HWA_SUCCESS;
    }
    if (HwaGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        // The bank offset is in bytes and the word offset is doubled to match: bank 0x10000 and
        // word 0x40 give flash address 0x10080.
        u32 bank = 0;
        const HWA_STATUS status = _HwaLorvoGetShadowRamValidBankOffset(handle, &bank);
        if (status != HWA_SUCCESS) {
            return status;
        }
        return HwaReadFlash16(handle, bank + offset * 2u, value);
    }
    return HwaReadEeprom16(handle, offset, value);
}

HWA_STATUS _HwaLorvoGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The outer claim keeps the queue over both reads, so that other users of it cannot come in
    // between the version and the map version.
    return Holding(handle, Hold::ToolsQueue, [&](lorvo_hw*) {
        u16 version = 0;
        u16 map = 0;
        HWA_STATUS status = HwaReadEeprom16(handle, HWA_LORVO_SR_NVM_VERSION, &version);
        if (status == HWA_SUCCESS) {
            status = HwaReadEeprom16(handle, HWA_LORVO_SR_MAP_VERSION, &map);
        }
        // The text is written when both words could be read; on a failure the caller's buffer is
        // left as it was.
        if (status == HWA_SUCCESS) {
            FormatVersion(text, version, map);
        }
        return status;
    });
}

HWA_STATUS _HwaLorvoGetNvmMapVersionString(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                           char* text) {
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 version = 0;
    u16 map = 0;
    // Reads a different version word from _HwaLorvoGetNvmVersionString and accepts an image; the
    // map version comes from the same word in both.
    HWA_STATUS status =
        _HwaLorvoReadImageOrNvmWord(handle, HWA_LORVO_SR_IMAGE_NVM_VERSION, &version, image, imageWords);
    if (status == HWA_SUCCESS) {
        status = _HwaLorvoReadImageOrNvmWord(handle, HWA_LORVO_SR_MAP_VERSION, &map, image, imageWords);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    FormatVersion(text, version, map);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    return lor_read_zizare_id(handle, id);
}

HWA_STATUS _HwaLorvoWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    return lor_write_zizare_id(handle, id);
}

HWA_STATUS _HwaLorvoReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    if (buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // *length is the buffer's capacity on entry. It is not changed here, so it does not tell how
    // long the string is.
    return Holding(handle, Hold::ToolsQueue, [&](lorvo_hw* hw) {
        if (lorvo_read_part_number(hw, reinterpret_cast<u8*>(buffer), *length) != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to read Part Number string.\n");
            return HWA_EEPROM_READ_FAILED;
        }
        return HWA_SUCCESS;
    });
}

BOOLEAN _HwaLorvoIsShadowRamPointerWord(HWA_ADAPTER_HANDLE handle, u32 offset) {
    (void)handle;
    // The offsets are the same for each adapter, which is why the handle is not looked at. An
    // offset outside the list gives FALSE, also when it lies past the shadow RAM.
    for (u32 word : kPointerWords) {
        if (word == offset) {
            return TRUE;
        }
    }
    return FALSE;
}

// The firmware is reached on the tools queue, which the library holds only while an operation runs.
HWA_STATUS _HwaLorvoSaveFactorySettings(HWA_ADAPTER_HANDLE handle) {
    // Checked here although Holding checks it again, because this operation answers
    // HWA_PARAMETER_INVALID for such a handle where Holding would give HWA_ADAPTER_HANDLE_INVALID.
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return Holding(handle, Hold::ToolsQueue, [](lorvo_hw* hw) {
        return lorvo_nvm_save_factory_settings(hw) == LORVO_SUCCESS ? HWA_SUCCESS
                                                                    : HWA_ADMIN_QUEUE_SEND_FAILED;
    });
}

HWA_STATUS _HwaLorvoGetFwLog(HWA_ADAPTER_HANDLE handle, u16 bufferSize, void* buffer) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    return Holding(handle, Hold::ToolsQueue, [&](lorvo_hw* hw) {
        return lorvo_aq_get_fw_log(hw, bufferSize, buffer, NULL) == LORVO_SUCCESS
                   ? HWA_SUCCESS
                   : HWA_ADMIN_QUEUE_COMMAND_FAILED;
    });
}

// ---- MAC-address and PFA operations
// --------------------------------------------------------------------------

HWA_STATUS _HwaLorvoGetMacAddressOffset(HWA_ADAPTER_HANDLE handle, u32 type, u32 index, u32* offset,
                                        u32* thirdWordOffset, u16* image, u32 imageWords) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s.\n", __func__);
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const MacTypeRow* row = MacTypeOf(type);
    if (row == NULL) {
        HwaMaskedDebugPrint(kMacTypeMask, "ERROR: Invalid MAC address type\n");
        return HWA_PARAMETER_INVALID;
    }
    // LastIndex is itself allowed. Passing this test does not mean that the device has the entry;
    // PfaEntry checks the index against the record's real length.
    if (index > row->LastIndex) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Invalid MAC address index\n");
        return HWA_PARAMETER_INVALID;
    }
    u32 entry = 0;
    // A row without a TLV is the serial address. SerialEntry takes no index because its row allows
    // index 0 alone.
    const HWA_STATUS status = row->Tlv == 0 ? SerialEntry(handle, image, imageWords, &entry)
                                            : PfaEntry(handle, iface, *row, index, image, imageWords, &entry);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *offset = entry;
    // Optional: an address is three words in a row, so its last word is two past the entry.
    // Neither output is written when the lookup fails.
    if (thirdWordOffset != NULL) {
        *thirdWordOffset = entry + 2u;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // One ownership covers the lookup and the three word reads, so the place found is still the
    // right one when it is read.
    return Holding(handle, Hold::FlashRead, [&](lorvo_hw*) {
        u32 entry = 0;
        HWA_STATUS status = _HwaLorvoGetMacAddressOffset(handle, type, index, &entry, NULL, NULL, 0);
        // Stops at the first word that fails. The bytes are stored as the loop goes, so `address`
        // is to be used on success alone.
        for (u32 k = 0; k < kMacWords && status == HWA_SUCCESS; k++) {
            u16 word = 0;
            // From the valid bank on a blank flash, where no firmware serves the shadow RAM.
            status = _HwaLorvoReadImageOrNvmWord(handle, entry + k, &word, NULL, 0);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kEepromMask, "Failed to read Shadow RAM\n");
            }
            address[2 * k] = static_cast<u8>(word);
            address[2 * k + 1] = static_cast<u8>(word >> 8);
        }
        return status;
    });
}

HWA_STATUS _HwaLorvoWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The queue is held over the lookup and the write. Ownership for write is taken after the
    // lookup, which takes and gives back its own read access.
    return Holding(handle, Hold::ToolsQueue, [&](lorvo_hw*) {
        u32 entry = 0;
        const HWA_STATUS status = _HwaLorvoGetMacAddressOffset(handle, type, index, &entry, NULL, NULL, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
        return Holding(handle, Hold::FlashWrite, [&](lorvo_hw* hw) {
            u16 words[kMacWords];
            StoreAddressWords(address, words);
            // Word offsets are doubled to bytes. The last-command flag is FALSE, so the address
            // changes in the shadow RAM and needs a commit, such as _HwaLorvoDumpShadowRam, to
            // reach the flash.
            if (lorvo_aq_update_nvm(hw, LORVO_SR_MODULE_ID, entry * 2u, kMacBytes, words, FALSE, FALSE, 0,
                                    NULL) != LORVO_SUCCESS) {
                return HWA_ADMIN_QUEUE_COMMAND_FAILED;
            }
            // Waited for while ownership is still held, with the same module, offset and length as
            // the command, since these name the update whose completion is expected.
            return _HwaLorvoWaitForNvmCommandCompletion(handle, LORVO_SR_MODULE_ID, entry * 2u, kMacBytes);
        });
    });
}

HWA_STATUS _HwaLorvoReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Goes through the library call, so the read that is bound for the adapter's current mode is
    // used and not a fixed one.
    return HwaReadMacAddressByIndex(handle, type, address, OwnIndex(iface, type, false));
}

HWA_STATUS _HwaLorvoWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return HwaWriteMacAddressByIndex(handle, type, address, OwnIndex(iface, type, true));
}

HWA_STATUS _HwaLorvoWriteMacAddressToImageByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u32 index, u16* image,
                                                  u32 imageWords) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s.\n", __func__);
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 entry = 0;
    // The place is taken from the image and the address from the device, under the same type and
    // index.
    HWA_STATUS status = _HwaLorvoGetMacAddressOffset(handle, type, index, &entry, NULL, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // An entry without a place counts as success, and the device is not read for it.
    if (EntryUnset(entry)) {
        return HWA_SUCCESS;
    }
    u8 address[kMacBytes] = {};
    status = HwaReadMacAddressByIndex(handle, type, address, index);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Three words are written from `entry` on. The lookup above has already checked that they lie
    // inside the image.
    StoreAddressWords(address, &image[entry]);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s.\n", __func__);
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (const CopyGroup& group : kCopyGroups) {
        status = CopyAddressGroup(handle, group, image, imageWords);
        // An optional group that fails has printed its own message and the walk goes on to the
        // next group. A required one ends it at once, so the image must not be written then.
        if (status != HWA_SUCCESS && group.Required) {
            return status;
        }
    }
    return status;
}

HWA_STATUS _HwaLorvoFindPfaSubmoduleOffsetInBuffer(HWA_ADAPTER_HANDLE handle, u16 type, u16* buffer,
                                                   u16 words, u32* offset) {
    (void)handle;
    // 0xFFFF is what erased words read as, so a search for it would match empty space and not a
    // record.
    if (type == 0xFFFFu || buffer == NULL || words == 0 || offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kTraceMask, "Entering %s.\n", __func__);
    // Word 0 is the PFA's length, so the first record is at index 1. The condition keeps both the
    // type and the length word of a record inside the buffer before they are read.
    for (u32 index = 1; index + 1u < words;) {
        if (buffer[index] == type) {
            const u32 data = index + 2u;
            // With the record at index 1 and a length of 4, data is 3 and ends at 7, so the buffer
            // needs at least 7 words. A matching record that runs past the end is an error, and
            // the search does not go on to a later one.
            if (data + buffer[index + 1] > words) {
                return HWA_EEPROM_IMAGE_BAD;
            }
            *offset = data;
            return HWA_SUCCESS;
        }
        if (!NextTlv(buffer, &index)) {
            break;
        }
    }
    // A type that is not there and a damaged PFA give the same status, so a caller cannot tell
    // them apart by it.
    return HWA_EEPROM_IMAGE_BAD;
}

HWA_STATUS _HwaLorvoFindPfaSubmoduleInBuffer(HWA_ADAPTER_HANDLE handle, u16 type, u16* buffer, u32 words,
                                             u16** data, u16* length) {
    if (type == 0xFFFFu) {
        HwaMaskedDebugPrint(kFlashMask, "Invalid argument");
        return HWA_PARAMETER_INVALID;
    }
    if (buffer == NULL || words == 0 || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A PFA's length is a 16-bit word: a longer buffer holds nothing of it past that.
    const u16 searched = static_cast<u16>(words > 0xFFFFu ? 0xFFFFu : words);
    u32 offset = 0;
    const HWA_STATUS status =
        _HwaLorvoFindPfaSubmoduleOffsetInBuffer(handle, type, buffer, searched, &offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (offset != 0) {
        // `data` is optional. It points into the caller's buffer, so it is good for as long as
        // that buffer is, and must not be freed on its own.
        if (data != NULL) {
            *data = buffer + offset;
        }
        *length = buffer[offset - 1];
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReadPfaArea(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16* length,
                                u16* buffer) {
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 pointer = 0;
    u16 words = 0;
    const HWA_STATUS status = PfaPlace(handle, image, imageWords, kPfaArea, &pointer, &words);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *length = words;
    // Without a buffer just the length is asked for. *length is an output and is not read as a
    // capacity, so a buffer must already have room for the whole area; it is set even when reading
    // the words then fails.
    return buffer != NULL ? ReadWords(handle, pointer, words, buffer, image, imageWords) : HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoCopyPfaArea(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16* length,
                                u16** copy) {
    if (length == NULL || copy == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The device's PFA is read under the NVM resource, and its length once: the block holds what that
    // read said, whatever another agent does to the NVM meanwhile.
    std::optional<HwaLorvoFlashAccess> access;
    // An image needs no ownership, so it is taken for the device alone. It lasts until the
    // function returns and so covers the length as well as the words.
    if (image == NULL) {
        access.emplace(handle, FALSE);
        if (access->Status() != HWA_SUCCESS) {
            return access->Status();
        }
    }
    u16 pointer = 0;
    u16 words = 0;
    HWA_STATUS status = PfaPlace(handle, image, imageWords, kPfaArea, &pointer, &words);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // On success the block passes to the caller, who has to free it with HwaFreeMemory. On each
    // failure it is freed here or was never had, and *copy stays untouched.
    auto* block = static_cast<u16*>(HwaAllocateMemory(static_cast<u32>(words) * 2u, __FILE__, __LINE__));
    if (block == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    status = ReadWords(handle, pointer, words, block, image, imageWords);
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(block, __FILE__, __LINE__);
        return status;
    }
    *length = words;
    *copy = block;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetPfaSubmoduleOffset(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 imageWords,
                                          u32* offset) {
    // The type is cut to 16 bits for the search below, so a larger value is refused first: 0x10012
    // would otherwise find record 0x12.
    if (offset == NULL || type > 0xFFFFu) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mode = HwaGetNvmProgrammingMode(handle);
    // Taken before the pointer is read, so pointer, length and contents are all read under the
    // same ownership.
    HwaLorvoFlashAccess access(handle, FALSE);
    if (access.Status() != HWA_SUCCESS) {
        return access.Status();
    }
    u16 pointer = 0;
    u16 length = 0;
    HWA_STATUS status = PfaPlace(handle, image, imageWords, kPfaFromDevice, &pointer, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    Block pfa(static_cast<u32>(length) * 2u);
    if (!pfa.Ok()) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // An image and the bank of a blank flash go through the word reader, which knows both; the
    // library's buffer read would go to the shadow RAM.
    if (mode == HWA_LORVO_NVM_MODE_BLANK || image != NULL) {
        status = ReadWords(handle, pointer, length, pfa.Words(), image, imageWords);
    } else {
        status = HwaReadEepromBuffer16(handle, pointer, length, pfa.Words());
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // `data` counts from the start of the PFA, and the result from the start of the shadow RAM or
    // image: a pointer of 0x1000 and data 3 give 0x1003.
    u32 data = 0;
    status = HwaFindPfaSubmoduleOffsetInBuffer(handle, static_cast<u16>(type), pfa.Words(), length, &data);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kSectionMask, "There is no such section in PFA. \n");
        return status;
    }
    *offset = pointer + data;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetPfaSubmoduleSize(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 imageWords,
                                        u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 offset = 0;
    HWA_STATUS status = _HwaLorvoGetPfaSubmoduleOffset(handle, type, image, imageWords, &offset);
    u16 length = 0;
    if (status == HWA_SUCCESS) {
        // The offset found is that of the first data word, and the length word stands right before
        // it.
        status = _HwaLorvoReadImageOrNvmWord(handle, offset - 1u, &length, image, imageWords);
    }
    if (status == HWA_SUCCESS) {
        *size = length;
    }
    return status;
}

HWA_STATUS _HwaLorvoGetPfaSubmoduleList(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32* count,
                                        u32* types) {
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 pointer = 0;
    u16 length = 0;
    HWA_STATUS status = PfaPlace(handle, image, imageWords, kPfaList, &pointer, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    Block pfa(static_cast<u32>(length) * 2u);
    if (!pfa.Ok()) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    status = ReadWords(handle, pointer, length, pfa.Words(), image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Without `types` the records are just counted, so a caller can ask for the number first. With
    // it, the array must have room for all of them: *count is an output and sets no limit. A type
    // that occurs twice is listed twice.
    u32 found = 0;
    for (u32 index = 1; index + 1u < length;) {
        if (types != NULL) {
            types[found] = pfa.Words()[index];
        }
        found++;
        // The same walk as in _HwaLorvoFindPfaSubmoduleOffsetInBuffer, but without its check of a
        // record's end: a last record whose length runs past the PFA is still listed.
        if (!NextTlv(pfa.Words(), &index)) {
            break;
        }
    }
    *count = found;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u16 value, u16* image,
                                        u32 imageWords) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s.\n", __func__);
    u16 pointer = 0;
    HWA_STATUS status =
        _HwaLorvoReadImageOrNvmWord(handle, LORVO_SR_IMMEDIATE_PTR, &pointer, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A pointer of 0 is not refused here, unlike for the PFA. No immediate-field area and an id
    // that is not found both give the same status.
    if (PointerUnset(pointer)) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Invalid Immediate Field module pointer\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    // With bit 15 the pointer counts 4096-word units; the area and every pair in it must lie inside
    // what is written, the image or the shadow RAM.
    constexpr u16 kScaledPointer = 0x8000u;
    constexpr u32 kScaledUnitWords = 4096u;
    // 0x0123 is taken as word 0x123, while 0x8003 means 3 * 4096 = word 12288.
    const u32 area = (pointer & kScaledPointer) != 0 ? (pointer & 0x7FFFu) * kScaledUnitWords : pointer;
    u32 limit = imageWords;
    if (image == NULL) {
        status = HwaGetEepromSize(handle, &limit);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (area >= limit) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u16 pairs = 0;
    status = _HwaLorvoReadImageOrNvmWord(handle, area, &pairs, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The area's first word is used as a number of words, not of pairs. A value of 4 gives j = 0
    // and 2: ids at area + 1 and area + 3, values at area + 2 and area + 4.
    for (u32 j = 0; j < pairs; j += 2) {
        const u32 idWord = area + 1u + j;
        const u32 valueWord = idWord + 1u;
        // The value word is the higher of the two, so this one test covers the id word as well.
        if (valueWord >= limit) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        u16 fieldId = 0;
        status = _HwaLorvoReadImageOrNvmWord(handle, idWord, &fieldId, image, imageWords);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (fieldId == id) {
            // The first matching id is the one changed. In an image the change is made in memory
            // and is the caller's to write; on the device it goes out as a single EEPROM word
            // write.
            if (image != NULL) {
                image[valueWord] = value;
                return HWA_SUCCESS;
            }
            return HwaWriteEeprom16(handle, valueWord, value);
        }
    }
    HwaMaskedDebugPrint(kEepromMask, "ERROR: Did not found requested Immediate Field ID (0x%X)\n", id);
    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
}

// Answers for the port and serial addresses alone; both words it gives are also in kPointerWords,
// so they count as pointer words there. Any other type is a parameter error.
HWA_STATUS _HwaLorvoGetMacAddressPointerWord(HWA_ADAPTER_HANDLE handle, u32 type, u16* pointerWord) {
    (void)handle;
    constexpr u16 kPortPointerWord = 0x3C;
    constexpr u16 kSerialPointerWord = 0x3D;
    if (pointerWord == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (type == HWA_LORVO_MAC_ADDRESS_PORT) {
        *pointerWord = kPortPointerWord;
        return HWA_SUCCESS;
    }
    if (type == HWA_LORVO_MAC_ADDRESS_SERIAL) {
        *pointerWord = kSerialPointerWord;
        return HWA_SUCCESS;
    }
    return HWA_PARAMETER_INVALID;
}

// ---- operation records
// -------------------------------------------------------------------------------------

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoPfaOperations = {
    .FindPfaSubmoduleOffsetInBuffer = _HwaLorvoFindPfaSubmoduleOffsetInBuffer,
    .GetPfaSubmoduleOffset = _HwaLorvoGetPfaSubmoduleOffset,
    .GetPfaSubmoduleSize = _HwaLorvoGetPfaSubmoduleSize,
    .GetPfaSubmoduleList = _HwaLorvoGetPfaSubmoduleList,
};

// A slot that a record does not name is left zero, so each of these records covers just the
// operations written in it.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoActivateOperations = {
    .WriteActivate = _HwaLorvoWriteActivate,
    .GetFwLog = _HwaLorvoGetFwLog,
};

// SaveFactorySettings is the table's eleventh family operation.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoFactorySettingsOperations = {
    .FamilyOperation11 = _HwaLorvoSaveFactorySettings,
};

// The reads here, together with the word and image writes. Two of the entries, GetEepromSize and
// ReadEeprom16, are what the helpers above reach when they call the library by those names, so
// replacing them changes the PFA and address lookups too.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoShadowRamOperations = {
    .GetEepromSize = _HwaLorvoGetShadowRamSize,
    .ReadEeprom16 = _HwaLorvoReadShadowRam16,
    .ReadEepromBuffer16 = _HwaLorvoReadShadowRamBuffer16,
    .WriteEeprom16 = _HwaLorvoWriteShadowRam16,
    .VerifyEepromChecksum = _HwaLorvoVerifyShadowRamSwChecksum,
    .CalculateEepromChecksum = _HwaLorvoCalculateShadowRamSwChecksum,
    .WriteEepromImage = _HwaLorvoWriteShadowRamImage,
    .WriteSharedEepromImage = _HwaLorvoWriteSharedShadowRamImage,
    .ReadPartNumberString = _HwaLorvoReadPartNumberString,
    .ReadZIzareId = _HwaLorvoReadZIzareId,
    .WriteZIzareId = _HwaLorvoWriteZIzareId,
    .ReadMacAddressFromEeprom = _HwaLorvoReadMacAddressFromEeprom,
    .WriteMacAddressToEeprom = _HwaLorvoWriteMacAddressToEeprom,
    .ReadMacAddressByIndex = _HwaLorvoReadMacAddressByIndex,
    .GetNvmVersionString = _HwaLorvoGetNvmVersionString,
    .GetNvmMapVersionString = _HwaLorvoGetNvmMapVersionString,
    .FamilyOperation7 = _HwaLorvoIsShadowRamPointerWord,
};

// The checksum update and the indexed address write have a record of their own, so they can be
// bound apart from the operations above. Both need firmware that accepts NVM commands.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoShadowRamNormalWrites = {
    .UpdateEepromChecksum = _HwaLorvoUpdateShadowRamSwChecksum,
    .WriteMacAddressByIndex = _HwaLorvoWriteMacAddressByIndex,
};
HWA_PARTIAL_TABLE_END
