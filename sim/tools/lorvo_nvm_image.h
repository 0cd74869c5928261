// Flash images of the 100-gigabit controllers (the "lorvo" model): two 64-KB shadow-RAM banks at bytes 0 and
// 0x10000 (a bank is valid when bits 7:6 of its word 0, the control word, read 01), then the updatable
// modules (the main NVM module 14, the option ROM 7 and module 13, two copies each back to back; the
// control word's bit of a module selects its second copy) and the factory-settings area. The shadow RAM
// carries the versions, the ZIzare id, the serial MAC address behind word 0x07, the PFA behind word 0x40
// with its TLVs (LAN, SAN, manageability, RDMA and HLP addresses, the part number), the immediate-field
// area behind word 0x4E, the two 512-word areas the checksum leaves out (words 0x2F and 0x3E) and the
// checksum word 0x3F. The model makes its power-on flash with it; tests build their boards' images and
// read a flash's state with it.
//
// Word n of a bank lies at bytes 2n (low) and 2n + 1 (high) from the bank's start. A module pointer with
// bit 15 set counts 4-KB units from the start of the flash, one without it counts words (2 bytes); a size
// word counts 4-KB units of one copy.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hwasim::lorvo::image {

using Mac = std::array<std::uint8_t, 6>;

// ---- banks ------------------------------------------------------------------------------------------------
inline constexpr std::uint32_t kBankBytes = 0x10000;
inline constexpr std::size_t kBankWords = kBankBytes / 2;
inline constexpr std::uint16_t kBankValidMask = 0x00C0; // control word bits 7:6
inline constexpr std::uint16_t kBankValid = 0x0040;
inline constexpr std::uint32_t kSectorBytes = 4096;
inline constexpr std::uint32_t kMinFlashBytes = 0x200000; // the banks and the modules' two copies

// ---- shadow-RAM words
// ---------------------------------------------------------------------------------------
inline constexpr std::size_t kControlWord = 0x00;
inline constexpr std::uint16_t kControlModule7Copy = 0x08; // the second copy of module 7 is the live one
inline constexpr std::uint16_t kControlModule13Copy = 0x10;
inline constexpr std::uint16_t kControlModule14Copy = 0x20;
inline constexpr std::size_t kSerialMacPointerWord = 0x07; // entry = word (p + 5) + word (p + 6)
inline constexpr std::size_t kNvmVersionWord = 0x18;
inline constexpr std::size_t kMapVersionWord = 0x29;
inline constexpr std::size_t kImageVersionWord = 0x2A;
inline constexpr std::size_t kZIzareLowWord = 0x2D;
inline constexpr std::size_t kZIzareHighWord = 0x2E;
inline constexpr std::size_t kVpdPointerWord = 0x2F;         // first word of a 512-word area left out
inline constexpr std::size_t kAltAutoloadPointerWord = 0x3E; // first word of the other one
inline constexpr std::size_t kChecksumWord = 0x3F;
inline constexpr std::size_t kPfaPointerWord = 0x40;
inline constexpr std::size_t kModule14PointerWord = 0x42; // the size word follows each pointer word
inline constexpr std::size_t kModule7PointerWord = 0x44;
inline constexpr std::size_t kModule13PointerWord = 0x46;
inline constexpr std::size_t kImmediatePointerWord = 0x4E;
inline constexpr std::size_t kFactoryPointerWord = 0x61; // the factory-settings area (one copy)
// The modules the NVM commands address by their pointer word (the size word follows each).
inline constexpr std::array<std::size_t, 4> kModulePointerWords{kModule14PointerWord, kModule7PointerWord,
                                                                kModule13PointerWord, kFactoryPointerWord};
inline constexpr std::size_t kChecksumAreaWords = 512;

// Where the maker puts the blocks (word offsets) and what the pointers name.
inline constexpr std::uint16_t kSerialMacBlock = 0x00E0; // its words 5 and 6 add up to the entry's offset
inline constexpr std::uint16_t kSerialMacEntryFromBlock = 8;
inline constexpr std::uint16_t kPfa = 0x0100;
inline constexpr std::uint16_t kImmediateArea = 0x0300;
inline constexpr std::uint16_t kVpdArea = 0x1000;
inline constexpr std::uint16_t kAltAutoloadArea = 0x1200;

// PFA TLV types.
inline constexpr std::uint16_t kTlvLan = 0x10F; // 4 words an entry
inline constexpr std::uint16_t kTlvSan = 0x28;  // 3 words an entry, as the others
inline constexpr std::uint16_t kTlvMng = 0x110;
inline constexpr std::uint16_t kTlvRdma = 0x39;
inline constexpr std::uint16_t kTlvHlp = 0x11E;
inline constexpr std::uint16_t kTlvPba = 0x16; // {block size in words, text two characters a word}
// The minimum security revisions the firmware lets a signed module go live with: word 0 flags (bit 0 the
// module 14 value is set, bit 1 the module 7 value), words 1-2 module 14's (low word first), 3-4 module 7's.
inline constexpr std::uint16_t kTlvMinSecRev = 0x130;
inline constexpr std::uint16_t kMinSecRevWords = 5;
inline constexpr std::uint16_t kMinSecRevModule14 = 0x1;
inline constexpr std::uint16_t kMinSecRevModule7 = 0x2;
inline constexpr std::uint16_t kLanEntryWords = 4;
inline constexpr std::uint16_t kOtherEntryWords = 3;

// The header the firmware authenticates a signed module by (modules 14 and 7): at the module's start for
// module 14, in the last 660 bytes of a copy for module 7.
struct ModuleHeader {
    std::uint32_t size = 0; // 0: the copy's size
    std::uint32_t securityRevision = 1;
    std::uint32_t moduleId = 0;
    std::uint8_t keyByte = 0x5C; // the 260-byte key block holds this byte throughout
    std::uint16_t deviceId = 0xD120;
};
inline constexpr std::uint32_t kHeaderSize = 24;
inline constexpr std::uint32_t kHeaderSecurityRevision = 40;
inline constexpr std::uint32_t kHeaderModuleId = 60;
inline constexpr std::uint32_t kHeaderKey = 128;
inline constexpr std::uint32_t kHeaderKeyBytes = 260;
inline constexpr std::uint32_t kHeaderDeviceId = 644;
inline constexpr std::uint32_t kOptionRomHeaderFromEnd = 660;
// Module 14 carries a shadow-RAM image from this byte on.
inline constexpr std::uint32_t kModule14ShadowRamAt = 0x2C0;

// One updatable module: where its first copy lies, the size of a copy and which copy is live.
struct Module {
    std::uint32_t at = 0;     // byte offset, a multiple of 4 KB
    std::uint16_t units = 0;  // one copy's size in 4-KB units
    bool secondCopy = false;  // the control word selects the second copy
    std::uint8_t fill = 0x5A; // the live copy's bytes past its header; the other copy is erased
    bool wordPointer = false; // the pointer names a word offset instead of 4-KB units
    std::optional<ModuleHeader> header;
};

enum class Banks : std::uint8_t { Bank0, Bank1, Both, None };

// The minimum-security-revision TLV: its length in words (5; fewer makes a short one, its words cut off)
// and its values.
struct MinSecRev {
    std::uint16_t words = kMinSecRevWords;
    std::uint16_t flags = 0;
    std::uint32_t module14 = 0, module7 = 0;
};

struct Layout {
    std::uint32_t flashBytes = kMinFlashBytes;
    std::size_t srWords = 0x4000; // the shadow RAM's size; words past a bank are not stored
    Banks banks = Banks::Bank0;   // the banks marked valid (both hold the image; None: a blank flash)
    std::vector<Mac> lan{{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x01}};
    std::optional<Mac> serialMac = Mac{0x00, 0xAA, 0x00, 0xD1, 0x20, 0xF0};
    std::vector<Mac> san, mng, rdma, hlp; // a TLV each when not empty
    std::string partNumber = "K47810-003";
    std::optional<MinSecRev> minSecRev; // the TLV after the part number when given
    std::uint16_t nvmVersion = 0x1234; // "1.34": bits 11:8 are not shown
    std::uint16_t mapVersion = 0x2056; // "MAP2.56"
    std::uint16_t imageVersion = 0x1234;
    std::uint32_t zizareId = 0x00C0FFEE;
    Module module14{.at = 0x20000, .units = 0x40, .header = ModuleHeader{.moduleId = 0x0E}};
    Module module7{.at = 0xA0000, .units = 0x10, .header = ModuleHeader{.moduleId = 0x07}};
    Module module13{.at = 0xC0000, .units = 0x08, .header = std::nullopt};
    Module factory{.at = 0xD0000, .units = 0x08, .fill = 0xFF, .header = std::nullopt};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> immediateFields{{0x0001, 0x0000}, {0x0002, 0x0001}};
    // Words set last, before the checksum (offset, value).
    std::vector<std::pair<std::size_t, std::uint16_t>> set;
    bool badChecksum = false; // the checksum word one off
    bool pfaCorrupt = false;  // PFA length 0xFFFF, first TLV length 0xFFFE (a 16-bit walk comes back)
};

// The shadow RAM of a layout (srWords words; the control word with its valid mark).
std::vector<std::uint16_t> MakeShadowRam(const Layout& layout);
// The flash: the banks the layout marks, holding the shadow RAM, and the modules.
std::vector<std::uint8_t> MakeFlash(const Layout& layout);

// The checksum word that makes the shadow RAM's counted words add up to 0xBABA (word 0x3F and the two
// 512-word areas behind words 0x2F and 0x3E left out).
std::uint16_t Checksum(std::span<const std::uint16_t> sr);
// Whether the shadow RAM's counted words, its checksum word among them, add up to 0xBABA.
bool ChecksumGood(std::span<const std::uint16_t> sr);
// The 16-bit sum of the counted words, the checksum word with them.
std::uint16_t CountedSum(std::span<const std::uint16_t> sr);
bool Counted(std::span<const std::uint16_t> sr, std::size_t word);

// The banks of a flash (or a combined image) marked valid.
Banks ValidBanks(std::span<const std::uint8_t> flash);
// The bank the firmware loads: the one marked, bank 0 while both are; -1 when neither is.
int LoadBank(std::span<const std::uint8_t> flash);
bool Marked(std::uint16_t control);
// Word `index` of a bank.
std::uint16_t BankWord(std::span<const std::uint8_t> flash, unsigned bank, std::size_t index);
// The shadow RAM a bank holds (`words` words; those past the bank read 0xFFFF).
std::vector<std::uint16_t> BankShadowRam(std::span<const std::uint8_t> flash, unsigned bank,
                                         std::size_t words);

// The byte offset a module pointer names (bit 15: 4-KB units, else words); nothing for 0x7FFF and 0xFFFF.
std::optional<std::uint32_t> PointerOffset(std::uint16_t pointer);
std::uint16_t PointerFor(const Module& module);
// The control-word bit that selects a module's second copy (by its pointer word; 0: one copy only).
std::uint16_t CopyBit(std::size_t pointerWord);
// A module's copy named by the shadow RAM: the first (`second` false) or the second.
struct Copy {
    std::uint32_t at = 0;
    std::uint32_t bytes = 0;
};
std::optional<Copy> ModuleCopy(std::span<const std::uint16_t> sr, std::size_t pointerWord, bool second);
// The live copy (the one the control word selects).
std::optional<Copy> LiveCopy(std::span<const std::uint16_t> sr, std::size_t pointerWord);
// The copy an update goes into: the other one (a module kept once has only the one).
std::optional<Copy> SpareCopy(std::span<const std::uint16_t> sr, std::size_t pointerWord);

void PutModuleHeader(std::span<std::uint8_t> bytes, std::uint32_t at, const ModuleHeader& header);
ModuleHeader GetModuleHeader(std::span<const std::uint8_t> bytes, std::uint32_t at);

// The PFA TLV of `type`: its data's shadow-RAM word offset and length; nothing when the PFA lacks it.
struct Tlv {
    std::size_t at = 0;
    std::uint16_t words = 0;
};
std::optional<Tlv> FindTlv(std::span<const std::uint16_t> sr, std::uint16_t type);
// The minimum-security-revision TLV of a shadow RAM (its values read as far as its words go).
std::optional<MinSecRev> ReadMinSecRev(std::span<const std::uint16_t> sr);
// The security revision a module's copy carries in its header (modules 14 and 7; nothing for others or a
// copy outside the flash).
std::optional<std::uint32_t> CopySecurityRevision(std::span<const std::uint8_t> flash, std::size_t pointerWord,
                                                  const Copy& copy);

// What a flash holds as the next power-on sees it: the bank it loads (-1 none) and that bank's shadow RAM
// (`words` words: the shadow RAM's size, which the checksum counts), and the copy of a module its control
// word selects.
struct FlashState {
    int bank = -1;
    std::vector<std::uint16_t> shadowRam;
    std::optional<Copy> live(std::size_t pointerWord) const { return LiveCopy(shadowRam, pointerWord); }
};
FlashState ReadFlashState(std::span<const std::uint8_t> flash, std::size_t words);
// The address in three words, first byte in the low byte of the first.
std::array<std::uint16_t, 3> MacWords(const Mac& mac);
// "1.34 MAP2.56" from a version word and the map version word.
std::string VersionString(std::uint16_t version, std::uint16_t map);

} // namespace hwasim::lorvo::image
