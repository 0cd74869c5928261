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
#include <array>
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

// ---- configuration the board keeps in its shadow RAM
// -------------------------------------------------------
//
// A structured NVM keeps the board's own settings in shadow-RAM sections that pointer words reach; a flat
// NVM keeps them in NVM configuration elements and, while it is written, in the preserved-fields area
// (PFA) of its image. `Config` says what a layout carries; every place is a word number of the shadow RAM.

using Mac = std::array<std::uint8_t, 6>;
// The three words of an address: word i holds byte 2i (bits 7:0) and byte 2i + 1 (bits 15:8).
std::array<std::uint16_t, 3> MacWords(const Mac& mac);

// The structured places. The MAC section is the one word 7 names (P): the serial address at
// word(P + 7) + word(P + 8), port address n's words 0 and 1 at word(P + 11) + word(P + 12) + 2n and its
// word 2 at word(P + 13) + word(P + 14) + 2n, the PF-to-port table at word(P + 22) + word(P + 21) (PF n:
// the 32-bit entry in words 2n, 2n + 1, low first), and on the first generation the four "40Gb" lists
// f = 0x2F, 0x31, 0x33, 0x35 at S = word(P + f) + word(P + f + 1) with their entry count in bits 15:5 of
// word S - 1. First-generation NVMs of map version 0x1090 and below (but 0x1016) keep the port addresses
// at word(0x3B) + 0x43 + 2n / + 0x4E + 2n instead, of 0x1095, 0x1099 and 0x2003 at + 0x58 / + 0x63.
// The configuration block B = word(0x48): B + 4 the OEM technology word, B + 5 + word(B + 5) the PF
// allocation (its length, then the words), and the manageability and LAN tables at W + word(W) (the
// table's length word, then 3 or 4 words per address) with W = B + 0x17 and B + 0x18, or 8 words lower
// when the second version word (0x2B) is below 0x2001. The word before port 0's first place holds the
// number of port addresses in bits 15:5 (the port table's header). The SAN table's length
// word is word(0x28), its addresses follow (3 words each). Word 0x49 the feature-configuration list
// ({length 2n, n records of 2 words}); word 0x4E the immediate-field module ({length 2n, n {id, value}
// pairs}); word 0x32 the PXE version, 0x33 the boot-agent capabilities.
struct FeatureRecord {
    std::uint16_t first = 0, second = 0; // record bytes 0-1 (high, low) and 2-3
};
struct ImmediateField {
    std::uint16_t id = 0, value = 0;
};
struct Config {
    // The places fit a shadow RAM of 2048 words; the sections' data follow their pointers' words.
    std::size_t macSection = 0x0600; // P, word 7's value (the section takes 0xC0 words)
    std::size_t portBase = 0x06C0;   // word 0x3B's value (first-generation port places, 0x70 words)
    std::size_t block = 0x0730;      // B, word 0x48's value (its tables follow from B + 0x20)
    std::size_t sanTable = 0x0060;   // word 0x28's value
    std::size_t features = 0x00A0;   // word 0x49's value (0xFFFF: no list)
    std::size_t immediates = 0x00B0; // word 0x4E's value (0xFFFF: no module)
    std::vector<Mac> ports;          // up to 4
    std::optional<Mac> serial;
    std::vector<std::uint32_t> pfToPort;          // up to 16 entries
    std::vector<Mac> lan;                         // 4 words an address (the fourth 0)
    std::vector<Mac> manageability, san;          // 3 words an address
    std::optional<std::uint16_t> lanTableWords{}; // the LAN table's length word when not 4 × lan.size()
    std::vector<std::uint16_t> pfAllocation;      // the allocation words (its length word before them)
    std::uint16_t oemTechnology = 0;
    std::vector<FeatureRecord> featureRecords;
    std::vector<ImmediateField> immediateFields;
    std::array<std::vector<std::uint16_t>, 4> gb40Lists{}; // first generation: 2 words an entry
    std::uint16_t pxeVersion = 0x0102, bootAgentCaps = 0x4001;
    std::uint16_t secondVersion = 0x4000; // word 0x2B (0x4000 and up: immediate fields)
};
// A board's configuration with addresses made from `seed`: 4 ports, the serial address, 16 LAN,
// manageability and SAN addresses, PFs on ports n % 4, a PF allocation of 8 words, 3 feature records and
// the immediate fields of the port and serial addresses.
Config BoardConfig(std::uint8_t seed = 0x10);

// Immediate-field and NVM configuration element ids of the port (base 0x3C) and serial (0x46) addresses:
// word i of address n is ((n × 10 + 2 - i) mod 256) << 8 | base.
inline constexpr std::uint16_t kPortMacBase = 0x3C, kSerialMacBase = 0x46;
std::uint16_t MacFieldId(std::uint16_t base, unsigned index, unsigned word);
// The immediate fields that carry the PXE version, the boot-agent capabilities and the MFP word.
inline constexpr std::uint16_t kPxeVersionId = 0x4846, kBootAgentCapsId = 0x5246, kMfpId = 0x2C00;

// The PFA: word 0x40 of a flat image names it (a word pointer); its first word is its length L, typed
// sections {type, n, n words} follow and a type of 0xFFFF ends them.
inline constexpr std::uint16_t kPfaFeatures = 0, kPfaImmediates = 1, kPfaLanTable = 15,
                               kPfaManageabilityTable = 16, kPfaSanTable = 17, kPfaEnd = 0xFFFF;
inline constexpr std::size_t kPfaPointerWord = 0x40;
inline constexpr std::size_t kPfaAt = 0x6800; // where the firmware and the library put it in the SR
struct PfaSection {
    std::uint16_t type = 0;
    std::vector<std::uint16_t> data;
    std::optional<std::uint16_t> length{}; // the length word when it is not data.size() (damaged)
};
struct Pfa {
    std::size_t at = kPfaAt;
    std::vector<PfaSection> sections;
    bool ended = true;                     // a 0xFFFF type word after the sections
    std::optional<std::uint16_t> length{}; // the length word when it is not what the sections take
};
// Sections as the firmware's images carry them: the immediate fields {count C, C {id, value} pairs};
// the feature records (2 words each, then 4 words the count leaves out: (n - 4) / 2 records); an
// address table (`wordsEach` 4 for the LAN table, 3 for the others) of `entries` addresses, those not
// given 0.
PfaSection ImmediateSection(const std::vector<ImmediateField>& fields);
PfaSection FeatureSection(const std::vector<FeatureRecord>& records);
PfaSection TableSection(std::uint16_t type, const std::vector<Mac>& macs, unsigned entries,
                        unsigned wordsEach);
// The PFA of a flat image that carries `config`'s addresses and settings: the immediate fields of the
// four ports, the serial address, the PXE and boot-agent words and the MFP word (values 0, to be filled
// from the device), the feature section (records with the ids of `config`'s, settings 0), and empty
// LAN (16 × 4 words), manageability and SAN (16 × 3) tables.
Pfa EmptyPfa(const Config& config);

// A word run set in the shadow RAM after everything else (protected blocks and other areas a test needs).
struct Run {
    std::size_t at = 0;
    std::vector<std::uint16_t> words;
};
// A protected block of the kinds 64 and 4096: `pointerWord` (0x30, 0x31, 0x37) names word `at`, which
// holds the block's length - 1 (the block takes that word and `data`).
struct Block {
    std::size_t pointerWord = 0;
    std::size_t at = 0;
    std::vector<std::uint16_t> data;
};

// NVM configuration elements the firmware keeps (in its own flash sector): a 32-bit id and its value.
struct Element {
    std::uint32_t id = 0;
    std::uint16_t value = 0;
};
// The elements of the port and serial addresses of `config` (what a flat NVM's firmware keeps).
std::vector<Element> MacElements(const Config& config);

// The transition firmware: a firmware image whose start header carries this module id. The firmware
// runs it when the NVM's firmware module (the EMP image of a structured NVM, the live copy of module 7
// of a flat one) starts with it.
inline constexpr std::uint32_t kTransitionFwModuleId = 0x21;
Header TransitionFwHeader(std::uint16_t deviceId = 0xC940);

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
    Generation generation = Generation::Second;
    std::optional<Config> config{};  // the structured sections (none: the model's default words)
    std::optional<Pfa> pfa{};        // a flat image's PFA, word 0x40 naming it
    std::vector<Block> blocks{};     // protected blocks
    std::vector<Run> runs{};         // set after the sections, before `set`
    std::vector<Element> elements{}; // NVM configuration elements (none: the firmware's sector erased)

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
// A flat image that takes a structured NVM to flat: module 14 (one 512 KB copy) at 0x100000 with the
// transition firmware right behind it (the EMP image's size of the generation, `TransitionFwHeader`),
// module 7 (two copies of 640 KB) at 0x2C0000, the PFA of `config` (`EmptyPfa`), ZIzare id `zizare`.
// The NVM bank of a flat image opens with its shadow RAM's first 0x40 words (the ZIzare id among them):
// the firmware takes the id from the bank it switches to.
Layout FlatTransitionLayout(const Config& config, std::uint32_t zizare = 0x5A1A0001,
                            std::uint16_t deviceId = 0xC940);
// The flash places of the NVM bank (module 14) and its transition firmware in a FlatTransitionLayout.
inline constexpr std::uint32_t kTransitionBankAt = 0x100000, kTransitionFwAt = 0x180000;

// The shadow RAM of a layout (srWords words, the model's default words under the layout's).
std::vector<std::uint16_t> MakeShadowRam(const Layout& layout);
// The flash: the banks the layout marks holding the shadow RAM, then the modules.
std::vector<std::uint8_t> MakeFlash(const Layout& layout);

// ---- damaged images ---------------------------------------------------------------------------------------

// Shadow RAMs (word arrays in SR order) that a preserving write must refuse without reading or writing
// outside them, each named: made from `layout` (a flat one with a PFA, or a structured one with a
// config) by cutting it short or pointing its sections past its end.
struct Damaged {
    const char* name;
    std::vector<std::uint16_t> sr;
};
std::vector<Damaged> DamagedShadowRams(const Layout& layout);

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
