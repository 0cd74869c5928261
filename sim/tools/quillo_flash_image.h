// Flash images of the 40-gigabit controllers (the "quillo" model): two 64-KB basic banks at bytes 0 and
// 0x10000, each able to hold the shadow RAM (a bank is valid when bits 7:6 of its word 0, the control
// word, read 01), then the modules the shadow RAM's pointer words locate. The tests build their boards'
// flashes and the update images they hand the library with it; a board's image and a new image are
// the same thing, a byte copy of the whole flash.
//
// Word n of a bank lies at bytes 2n (low) and 2n + 1 (high). A pointer word with bit 15 set counts 4-KB
// units from the start of the flash, one without it counts words (2 bytes); 0x7FFF and 0xFFFF name no
// module. The flash areas (FPAs) and the modules that are their own area have a size word right after
// their pointer word, in 4-KB units. The control word's bit 12 makes the NVM flat (modules 7 and 14
// only), clear it is structured; bit 5 makes the NVM bank module's second copy the live one.
//
// A signed module carries a 660-byte header (common/module_header.h) in its last 660 bytes; the EMP
// image carries it at its start, and its firmware version at byte 0x3C8: (major << 16 | minor) with
// the two 16-bit halves swapped.
//
//   image::Layout layout = image::StructuredLayout();
//   layout.find(image::kEmpImage)->startHeader->securityRevision = 3;
//   std::vector<std::uint8_t> flash = image::MakeFlash(layout);
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/module_header.h"

namespace hwasim::quillo::image {

using Header = common::SignedHeader;

// ---- flash ------------------------------------------------------------------------------------------------
inline constexpr std::uint32_t kBankBytes = 0x10000;
inline constexpr std::uint32_t kUnitBytes = 0x1000; // a pointer's and a size word's unit, a flash sector
inline constexpr std::uint32_t kMinImageBytes = 0x400000;
inline constexpr std::uint32_t kDefaultFlashBytes = 0x800000; // the model's `flash_bytes` default
// Where the model's firmware keeps the NVM configuration elements (one sector): layouts leave it alone.
inline constexpr std::uint32_t kConfigArea = 0x30000;

// ---- shadow-RAM words -----------------------------------------------------------------------------------
inline constexpr std::size_t kControlWord = 0x00;
inline constexpr std::uint16_t kBankValidMask = 0x00C0;
inline constexpr std::uint16_t kBankValid = 0x0040;
inline constexpr std::uint16_t kControlNvmBankSecond = 0x0020; // bit 5: module 14's second copy is live
inline constexpr std::uint16_t kControlFlat = 0x1000;          // bit 12: flat NVM
inline constexpr std::size_t kStructuredModule7Word = 0x05;    // in a flat image: the live copy of module 7
inline constexpr std::size_t kBankSwitchWord = 0x10;
inline constexpr std::uint16_t kBankSwitchFlag = 0x8000;
inline constexpr std::size_t kMapVersionWord = 0x29;
inline constexpr std::size_t kSecondVersionWord = 0x2B;
inline constexpr std::size_t kZIzareLowWord = 0x2D;
inline constexpr std::size_t kZIzareHighWord = 0x2E;
inline constexpr std::size_t kVpdPointerWord = 0x2F;
inline constexpr std::size_t kAltAutoloadPointerWord = 0x3E;
inline constexpr std::size_t kChecksumWord = 0x3F;
// Adaptive NVM: present when the map version is above 0x2023 and none of these three has its low 15
// bits all ones.
inline constexpr std::size_t kAnvmWordA = 0x49;
inline constexpr std::size_t kAnvmWordB = 0x4D; // also module 12's pointer
inline constexpr std::size_t kAnvmWordC = 0x4E; // also the immediate-field module's pointer

// Pointer words. Some numbers serve two modules, by the layout or the MAC type (module 2 on the first
// generation and module 16 on the second share 0x04; 0x44 is module 7 in a flat NVM and FPA 31 in a
// structured one; 0x42 is the NVM bank, module 14, and FPA 32).
inline constexpr std::uint8_t kPointerModule1 = 0x03;
inline constexpr std::uint8_t kPointerModule2 = 0x04;
inline constexpr std::uint8_t kPointerModule3 = 0x09;
inline constexpr std::uint8_t kPointerModule5 = 0x0E;
inline constexpr std::uint8_t kPointerModule6 = 0x0F;
inline constexpr std::uint8_t kPointerModule7Structured = 0x05;
inline constexpr std::uint8_t kPointerModule7Flat = 0x44;
inline constexpr std::uint8_t kPointerModule8 = 0x0C;
inline constexpr std::uint8_t kPointerModule9 = 0x4F;
inline constexpr std::uint8_t kPointerModule9BcmPhy = 0x52;
inline constexpr std::uint8_t kPointerModule10OldMap = 0x3D;
inline constexpr std::uint8_t kPointerModule10 = 0x53; // new map
inline constexpr std::uint8_t kPointerModule11 = 0x3D; // new map only
inline constexpr std::uint8_t kPointerModule12 = 0x4D;
inline constexpr std::uint8_t kPointerModule14 = 0x42;
inline constexpr std::uint8_t kPointerModule16 = 0x04;
inline constexpr std::uint8_t kPointerModule17 = 0x54;
inline constexpr std::uint8_t kPointerModule18 = 0x56;
inline constexpr std::uint8_t kPointerModule19 = 0x57;
inline constexpr std::uint8_t kPointerModule20 = 0x0B; // the EMP image
inline constexpr std::uint8_t kPointerFpa29 = 0x40;
inline constexpr std::uint8_t kPointerFpa30 = 0x46;
inline constexpr std::uint8_t kPointerFpa31 = 0x44;
inline constexpr std::uint8_t kPointerFpa32 = 0x42;
inline constexpr std::uint8_t kPointerFpa33 = 0x50;

// The library's module numbers the layouts name their modules by.
inline constexpr unsigned kShadowRam = 0;
inline constexpr unsigned kNvmBank = 14;
inline constexpr unsigned kMetadata = 12;
inline constexpr unsigned kEmpImage = 20;
inline constexpr unsigned kFpa29 = 29, kFpa30 = 30, kFpa31 = 31, kFpa32 = 32, kFpa33 = 33;

// The EMP image's firmware version.
inline constexpr std::uint32_t kFirmwareVersionAt = 0x3C8;

// ---- layouts ----------------------------------------------------------------------------------------------

// One module: where it lies, its pointer word and what it holds.
struct Module {
    unsigned id = 0;              // the library's module number (what `Layout::find` looks for)
    std::uint8_t pointerWord = 0; // the shadow-RAM word that locates it
    std::uint32_t at = 0;         // byte offset of its (first) copy: a multiple of 4 KB for a unit pointer
    std::uint32_t bytes = 0;      // the size of a copy
    bool wordPointer = false;     // the pointer counts words (at / 2, at most 0x7FFE) instead of 4-KB units
    bool sizeWord = false;        // the word after the pointer word holds bytes / 4 KB
    // Only the pointer (and size) word: the bytes are those of a module placed before it (the firmware
    // area and the modules that name it, the EMP image and the modules kept in it).
    bool alias = false;
    // Two copies back to back, the second live: module 14 (pointer 0x42, control word bit 5) and, in a
    // flat NVM, module 7 (pointer 0x44; word 0x05 then points at the second copy). The copy that is not
    // live is erased.
    bool secondCopyLive = false;
    std::uint8_t fill = 0x5A;            // the live copy's bytes besides headers and version
    std::optional<Header> startHeader{}; // at byte 0 (the EMP image); size 0: `bytes`
    std::optional<Header> endHeader{};   // at bytes - 660 (every other signed module); size 0: `bytes`
    std::optional<std::uint32_t> firmwareVersion{}; // major << 16 | minor; stored at 0x3C8, halves swapped
    std::vector<std::uint8_t> data{}; // bytes placed from the copy's start (over the fill, under the rest)
};

enum class Banks : std::uint8_t { Bank0, Bank1, Both, None };
enum class Generation : std::uint8_t {
    First, // MAC type 0x50001: firmware modules of 0x122000 bytes, modules 1 and 2 signed
    Second // MAC type 0x50003: firmware modules of 0x138000 bytes, modules 16 to 19 signed
};

struct Layout {
    std::uint32_t flashBytes = kDefaultFlashBytes;
    std::size_t srWords = 0x8000; // the shadow RAM's size (the model's `sr_words`)
    Banks banks = Banks::Bank0;   // the banks marked valid (each holds the shadow RAM; None: blank)
    bool flat = false;            // control word bit 12
    bool bankSwitch = false;      // word 0x10 bit 15
    std::uint16_t mapVersion = 0x1088;
    std::optional<std::uint32_t> zizareId{}; // words 0x2D/0x2E (none: the model's default words)
    std::vector<Module> modules{}; // placed in this order (a later module's bytes over an earlier one's)
    // Words set last, before the checksum (word, value): what a test changes besides the layout.
    std::vector<std::pair<std::size_t, std::uint16_t>> set{};
    bool badChecksum = false; // the checksum word one off

    Module* find(unsigned id);
    const Module* find(unsigned id) const;
};

// A structured NVM (control word bit 12 clear) of the generation: the EMP image (module 20, a start
// header with module id 1 and firmware version 6.1, the end header modules 7 and 8 are checked by) at
// 0x100000, which FPA 29 and modules 7 and 8 name as well; FPA 30 at 0x240000 with the small modules
// (3, 5, 6, 10, 11, 16 to 19 on the second generation; 1, 2, 3, 5, 6, 10, 11 on the first), FPA 31 at
// 0x260000 with modules 12 and 9, FPA 32 (the NVM bank) at 0x2A0000; map version 0x1088 (new map).
// Signed modules carry device id `deviceId`.
Layout StructuredLayout(Generation generation = Generation::Second, std::uint16_t deviceId = 0xC940);
// A flat NVM (control word bit 12 set): module 14 (the NVM bank, two copies of 512 KB) at 0x100000 and
// module 7 (two copies of 1 MB) at 0x200000, the first copies live, both signed; below 4 MB.
Layout FlatLayout(std::uint16_t deviceId = 0xC940);

// The shadow RAM of a layout (srWords words, the model's default words under the layout's).
std::vector<std::uint16_t> MakeShadowRam(const Layout& layout);
// The flash: the banks the layout marks holding the shadow RAM, then the modules.
std::vector<std::uint8_t> MakeFlash(const Layout& layout);

// ---- reading images ---------------------------------------------------------------------------------------

// The pointer word's value for a module.
std::uint16_t PointerFor(const Module& module);
// The byte offset a pointer value names; nothing for 0x7FFF and 0xFFFF.
std::optional<std::uint32_t> PointerOffset(std::uint16_t pointer);
// The bank the firmware loads (bank 0 while both are valid); -1 when neither is.
int ValidBank(std::span<const std::uint8_t> flash);
// Word `index` of a bank (0xFFFF past the image).
std::uint16_t BankWord(std::span<const std::uint8_t> flash, unsigned bank, std::size_t index);
// Word `index` of each valid bank becomes `value`; the banks' checksums are made good again unless
// `keepChecksum` (for images a test spoils on purpose).
void SetShadowRamWord(std::span<std::uint8_t> flash, std::size_t srWords, std::size_t index,
                      std::uint16_t value, bool keepChecksum = false);
// The checksum word of a shadow RAM (the model's rule: with word 0x3F and the two 512-word areas behind
// words 0x2F and 0x3E left out, the words add up to 0xBABA).
std::uint16_t Checksum(std::span<const std::uint16_t> sr);

// A module's live copy as the valid bank's pointer words give it: its offset and the layout's size.
struct Placement {
    std::uint32_t at = 0;
    std::uint32_t bytes = 0;
};
std::optional<Placement> Locate(std::span<const std::uint8_t> flash, const Module& module);

// The firmware version as stored at 0x3C8 and back (the halves swapped either way).
std::uint32_t StoredFirmwareVersion(std::uint32_t version);
std::uint32_t FirmwareVersionAt(std::span<const std::uint8_t> flash, std::size_t moduleAt);

} // namespace hwasim::quillo::image
