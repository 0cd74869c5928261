// NVM images of the 10-gigabit controllers (the "xgbe" model) for each NVM class: the header words with
// the pointer sections, the LAN core blocks with the ports' station addresses, the SAN MAC block, the
// alternate MAC address, the configuration areas a whole-image write keeps, the firmware module with its
// CRC-8 protected sub-modules, and the checksum of the class. Tests build their boards' images with it,
// and an image written to a file is what a machine's `nvm` key names.
//
// Word n of an image file lies at bytes 2n (low) and 2n + 1 (high).
//
// Module pointers: a pointer word with bit 15 set counts 4-KB units ((pointer & 0x7FFF) * 0x800 words),
// one without it is a word address; 0 and 0xFFFF mean no module. The maker places modules on 4-KB
// boundaries, where both readings of a pointer agree, and writes a word address only for a module asked
// for elsewhere.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/module_header.h"

namespace hwasim::xgbe::image {

// The NVM classes: the SPI EEPROM of the first two generations, the t104's shadow RAM, and the fourth
// generation's (t105, and t106 with its longer firmware-module pointer table).
enum class NvmClass : std::uint8_t { T101, T102, T104, T105, T106 };
bool ParseClass(std::string_view text, NvmClass* out);
const char* ClassName(NvmClass nvmClass);

using Mac = std::array<std::uint8_t, 6>;

// Where the maker puts things (word addresses).
constexpr unsigned kChecksumWord = 0x3F;
constexpr unsigned kPcieBlockPointer = 0x06; // the block with the swap bit and the alternate address
constexpr unsigned kLanCorePointer[2] = {0x09, 0x0A};
constexpr unsigned kFirmwarePointer = 0x0F;
constexpr unsigned kMarkedAreaPointer = 0x20;     // the 0x1000 configuration area, marker first
constexpr unsigned kAltSanPointer = 0x27;         // nine words
constexpr unsigned kDeviceBlockPointer = 0x28;    // six words carried over from the device
constexpr unsigned kSanBlockPointer = 0x37;       // three words per port
constexpr unsigned kFirmwareModulePointer = 0x3A; // module 20 (fourth generation)
constexpr unsigned kFpaModulePointer = 0x40;      // module 29 (fourth generation)
constexpr std::uint16_t kPcieBlock = 0x0080;      // 36 words
constexpr std::uint16_t kLanCoreBlock[2] = {0x0100, 0x0110};
constexpr std::uint16_t kSanBlock = 0x00C0;
constexpr std::uint16_t kDeviceBlock = 0x00C8;
constexpr std::uint16_t kAltSanBlock = 0x00D0;
constexpr std::uint16_t kMarkedArea = 0x0200; // one 512-word unit
constexpr std::uint16_t kAreaMarker = 0x4C56;
constexpr unsigned kPcieBlockWords = 36;
constexpr std::uint32_t kFirmwareModuleAt = 0x0800; // the first 4-KB boundary past the header areas
// The alternate address lies this far into the PCIe block (t102, t104: 0x11; t105: 4, word 0 last).
constexpr unsigned kAltMacOffsetT102 = 0x11;
constexpr unsigned kAltMacOffsetT105 = 0x04;
// The LAN-function swap: word 5 of the PCIe block up to the t104 (bit 10 on the t101, bit 3 on the t102
// and t104), word 1 bit 15 from the t105 on.
constexpr unsigned kSwapWordOffset = 5;
constexpr std::uint16_t kSwapBitT101 = 0x0400;
constexpr std::uint16_t kSwapBitT102 = 0x0008;
constexpr unsigned kSwapWordT105 = 0x01;
constexpr std::uint16_t kSwapBitT105 = 0x8000;
// The firmware section's DOVI words (t102): the parameter block behind section word 2, whose word 1 bit 15
// enables DOVI, and the patch block behind section word 4, whose word 7 is the patch version. Without
// firmware sub-modules the maker puts a small section here and names it by word address.
constexpr std::uint16_t kDoviSection = 0x0140;
constexpr unsigned kDoviParamPointerOffset = 2;
constexpr unsigned kDoviPatchPointerOffset = 4;
constexpr std::uint16_t kDoviParamBlock = 0x0150;
constexpr std::uint16_t kDoviPatchBlock = 0x0160;
constexpr std::uint16_t kDoviEnabled = 0x8000;
constexpr unsigned kDoviPatchVersionOffset = 7;
// The module init-sequence list: word 0x2B points at it; from its second word on pairs of a module kind
// and the word address of that kind's block, ended by 0xFFFF. The blocks follow the list.
constexpr unsigned kInitListPointer = 0x2B;
constexpr std::uint16_t kInitList = 0x0180;
constexpr std::uint16_t kInitBlocks = 0x01A0;

// A sub-module of the firmware module: `words` long (its length and CRC words included).
struct SubModule {
    std::uint16_t words = 4;
    bool badCrc = false; // its CRC one off
};

// The DOVI firmware's words: enabled or not, and the firmware patch's version.
struct Dovi {
    bool enabled = true;
    std::uint16_t patchVersion = 6;
};

// One module kind's init sequence: its block as stored (a first word, then the analog words a t102
// replays), which the maker ends with 0xFFFF. A block of no words leaves the kind's data offset 0.
struct InitSequence {
    std::uint16_t kind = 5;
    std::vector<std::uint16_t> block;
};

struct Layout {
    NvmClass nvmClass = NvmClass::T102;
    std::size_t words = 0x4000;
    std::array<Mac, 2> lan{{{0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00}, {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x01}}};
    std::uint16_t lanSectionWords = 3;     // the LAN core sections' length words (3 or more)
    std::optional<std::array<Mac, 2>> san; // the SAN MAC block behind word 0x37 (t102 on)
    std::optional<Mac> alternate;          // the alternate address in the PCIe block (t102 to t105)
    std::optional<std::array<std::uint16_t, 6>> deviceBlock; // the block behind word 0x28
    bool markedArea = false;        // the 0x1000 area behind word 0x20 with its marker
    std::vector<SubModule> modules; // the firmware module's sub-modules, behind word 0x0F
    std::uint32_t firmwareAt = kFirmwareModuleAt;
    // The DOVI words, in the section word 0x0F names when that is a word address (without sub-modules,
    // or with `firmwareAt` off a 4-KB boundary).
    std::optional<Dovi> dovi;
    std::optional<std::vector<InitSequence>> initSequences; // the list behind word 0x2B
    bool lanSwap = false;                                   // the NVM swaps the LAN functions
    // Words set last, before the checksum (offset, value).
    std::vector<std::pair<std::size_t, std::uint16_t>> set;
    bool badChecksum = false; // the checksum word one off
};

std::vector<std::uint16_t> Make(const Layout& layout);

// The pointer word of a module at a word address, and the word address a pointer word names (0 for
// no module).
std::uint16_t ModulePointer(std::uint32_t wordAddress);
std::uint32_t ModuleStart(std::uint16_t pointer);

// The class's checksum word: what makes its checksummed words sum to 0xBABA.
std::uint16_t Checksum(const std::vector<std::uint16_t>& words, NvmClass nvmClass);
void SetChecksum(std::vector<std::uint16_t>& words, NvmClass nvmClass);
// The CRC-8 (x^8 + x^2 + x + 1, initial 0, no inversion) of bytes.
std::uint8_t Crc8(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> ToBytes(const std::vector<std::uint16_t>& words);

// ---- fourth-generation flash images -----------------------------------------------------------------------
// The flash (and a combination image) of the t105 and t106: two 16-KB shadow-RAM banks at bytes 0 and
// 0x4000 (a bank is valid when bits 7:6 of its first byte are 01), then the NVM modules, each named by a
// pointer word of the banks in 4-KB units; word 0x41 is the size of the free provisioning area (FPA) in
// 4-KB units.
constexpr std::uint32_t kBankBytes = 0x4000;
constexpr unsigned kFpaSizeWord = 0x41;
constexpr std::uint16_t kBankValid = 0x0040; // word 0 bits 7:6 = 01

// The header the firmware authenticates a module by (at the module's start; the option ROM's 660 bytes
// before its end).
struct ModuleHeader {
    std::uint32_t size = 0;
    std::uint32_t securityRevision = 0;
    std::uint32_t moduleId = 0;
    std::uint8_t keyByte = 0; // the 260-byte key block holds this byte throughout
    std::uint16_t deviceId = 0;
};
constexpr std::uint32_t kHeaderSize = common::kSignedHeaderSize;
constexpr std::uint32_t kHeaderSecurityRevision = common::kSignedHeaderSecurityRevision;
constexpr std::uint32_t kHeaderModuleId = common::kSignedHeaderModuleId;
constexpr std::uint32_t kHeaderKey = common::kSignedHeaderKey;
constexpr std::uint32_t kHeaderKeyBytes = common::kSignedHeaderKeyBytes;
constexpr std::uint32_t kHeaderDeviceId = common::kSignedHeaderDeviceId;
constexpr std::uint32_t kOptionRomHeaderFromEnd = 660;

struct FlashModule {
    unsigned id = 20;         // 7, 9, 12, 20 or 21 (21 shares the FPA's pointer word)
    std::uint32_t at = 0;     // byte offset, a multiple of 4 KB
    std::uint32_t bytes = 0;  // 0: the FPA size
    std::uint8_t fill = 0x5A; // the module's bytes past its header
    ModuleHeader header;
};

// The layout of one fourth-generation shadow-RAM bank.
inline Layout Gen4Bank() {
    Layout l;
    l.nvmClass = NvmClass::T105;
    l.words = kBankBytes / 2;
    return l;
}

struct FlashLayout {
    Layout bank = Gen4Bank();
    std::uint32_t bytes = 0x10000;
    std::uint16_t fpaUnits = 1;
    std::uint32_t fpaAt = 0; // the FPA's byte offset (0: none)
    bool secondBank = false; // bank 0 invalid, bank 1 valid
    std::vector<FlashModule> modules;
};

// The pointer word of a module id (0 for none).
unsigned ModulePointerWord(unsigned id);
std::vector<std::uint8_t> MakeFlash(const FlashLayout& layout);
// The module's header put at `at` of `bytes`.
void PutModuleHeader(std::vector<std::uint8_t>& bytes, std::uint32_t at, const ModuleHeader& header);

} // namespace hwasim::xgbe::image
