// NVM images of the gigabit device models: the words the controllers interpret, the checksum rule
// of the family, and builders for the images the models start from when no image file exists.
// The image-making tool (sim/tools) and the tests build their variants with the same code.
//
// Word n of an image lies at bytes 2n (low) and 2n + 1 (high): the files are raw little-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/nvm_image.h"
#include <vector>

namespace hwasim::gbe {

using MacAddress = std::array<std::uint8_t, 6>;

// Parses "00:AA:00:C9:3E:01", "00-AA-00-C9-3E-01" or "00AA00C93E01".
bool ParseMac(std::string_view text, MacAddress* out);
std::string FormatMac(const MacAddress& mac);

// The family's checksum rule: the 16-bit sum of words 0x00..0x3F is 0xBABA.
constexpr std::uint16_t kChecksumSum = common::kNvmChecksumSum;
constexpr unsigned kChecksumWord = 0x3F;
// Words 0..2: the station address, first byte in the low byte of word 0.
constexpr unsigned kMacWords = 3;

// Little-endian word access on a byte image (no bounds check: callers stay inside).
inline std::uint16_t WordAt(const std::uint8_t* bytes, std::size_t word) {
    return std::uint16_t(bytes[2 * word] | (bytes[2 * word + 1] << 8));
}
inline void PutWordAt(std::uint8_t* bytes, std::size_t word, std::uint16_t value) {
    bytes[2 * word] = std::uint8_t(value);
    bytes[2 * word + 1] = std::uint8_t(value >> 8);
}

// Whole binary logarithm (0 for 0 and 1): EEPROM sizes are powers of two.
inline unsigned Log2Of(std::size_t v) {
    unsigned n = 0;
    while ((std::size_t(1) << (n + 1)) <= v)
        ++n;
    return n;
}
// The EEC size field the serial-EEPROM parts report: log2(words) - 6, at most 15.
inline unsigned EecSizeField(std::size_t words) {
    const unsigned field = Log2Of(words) - 6;
    return field < 15 ? field : 15;
}

// Sum of words 0x00..0x3F of a word image (at least 64 words).
std::uint16_t ChecksumOf(const std::uint16_t* words);
// Word 0x3F = 0xBABA - sum of words 0x00..0x3E.
void SetChecksum(std::vector<std::uint16_t>& words);
void SetMacWords(std::vector<std::uint16_t>& words, const MacAddress& mac);
MacAddress MacFromWords(std::uint16_t w0, std::uint16_t w1, std::uint16_t w2);

std::vector<std::uint8_t> WordsToBytes(const std::vector<std::uint16_t>& words);

// ---- Platform-hub LAN flash region ----------------------------------------------------------------
//
// The region holds two banks of equal size, bank 0 first. Each bank carries one 2048-word image;
// word 0x13 bits 15:14 are the bank signature: 10b valid, 11b erased or being written, 00b retired.
// Word 0x03 bit 0 is the valid-checksum bit.

constexpr unsigned kHubImageWords = 2048;
constexpr unsigned kHubSignatureWord = 0x13;
constexpr unsigned kHubValidBitWord = 0x03;
constexpr std::size_t kHubRegionUnit = 4096;          // the strap counts the region in these
constexpr std::size_t kHubDefaultRegionBytes = 8192;  // two banks of 2048 words
constexpr std::size_t kHubMaxRegionBytes = 32 * 4096; // the strap field has five bits
constexpr MacAddress kHubDefaultMac{0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};

enum class BankState : std::uint8_t {
    Erased,  // all 0xFF
    Valid,   // the image, signature 10b, checksum good
    Writing, // the image with signature 11b (a commit that stopped before marking it)
    Retired, // the image with the high byte of word 0x13 cleared (signature 00b)
};

struct HubImageSpec {
    std::size_t regionBytes = kHubDefaultRegionBytes; // multiple of 4096, 4096 .. 131072
    MacAddress mac = kHubDefaultMac;
    BankState bank0 = BankState::Valid;
    BankState bank1 = BankState::Erased;
    bool validChecksumBit = true; // word 0x03 bit 0
    bool goodChecksum = true;     // false: word 0x3F one off
    // Words set after the defaults and before the checksum (offset, value). Bits 15:14 of word
    // 0x13 always come from the bank state.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
};

// The 2048 words of the canonical board image: the station address in words 0-2, word 0x03 with
// the valid-checksum bit, word 0x05 = 0x0044, the part number in words 0x08-0x09, the signature
// 10b in word 0x13, word 0x66 = 0xD104, the checksum in word 0x3F; every other word 0xFFFF.
std::vector<std::uint16_t> CanonicalHubWords(const MacAddress& mac);
// Empty string when the image description is usable, else what is wrong with it.
std::string CheckHubImageSpec(const HubImageSpec& spec);
// The LAN region bytes (a description that CheckHubImageSpec refuses gives an empty vector). A bank
// smaller than 2048 words holds the first words of the image only.
std::vector<std::uint8_t> BuildHubImage(const HubImageSpec& spec);

// Reading a region the way the hardware and the shared code look at it.
struct HubRegionView {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0; // region bytes; each bank is size / 2

    std::size_t bankBytes() const { return size / 2; }
    std::size_t bankWords() const { return size / 4; }
    // 0xFFFF for a word beyond the bank.
    std::uint16_t word(unsigned bank, std::size_t index) const;
    // Signature bits 15:14 of word 0x13 (binary 10 = valid).
    unsigned signature(unsigned bank) const;
    bool bankValid(unsigned bank) const { return signature(bank) == 2; }
    // Bank 0 wins when both are valid; -1 when neither is.
    int validBank() const;
    // Sum of words 0x00..0x3F of a bank.
    std::uint16_t checksum(unsigned bank) const;
};

// What a region holds, as `nvm-image --show` prints it: its size and banks, each bank's
// signature and checksum, the valid bank and the key words of that bank (bank 0 when none is valid),
// and a note when the banks are smaller than the 2048-word image. Lines end in '\n'; `name` starts
// the first one.
std::string DescribeHubRegion(const HubRegionView& region, const std::string& name);

// ---- Serial EEPROM images ------------------------------------------------------------------------

constexpr MacAddress kEepromDefaultMac{0x00, 0xAA, 0x00, 0xF0, 0xE0, 0x01};

// How a controller generation keeps the EEPROM size in its NVM (SPI parts):
//   Early    word 0x12 bits 12:10 = log2(words) - 7, bit 9 set for 16 address bits (the g107/g108)
//   G109     word 0x12 bits 15:14 = 01b (valid), bits 13:10 = log2(words) - 6
//   Flagged  as G109, and bit 4 set (the g114 and the g124 class read the size only then)
//   G111     word 0x0F bits 11:8 = log2(words) - 6 (the g111/g112)
enum class SizeWordLayout : std::uint8_t { None, Early, G109, Flagged, G111 };

// A manageability module: its pointer word points to `at`; the first word's low byte is the module's
// length in words (`words`, at least 1) and its high byte the CRC-8 of the module's bytes, low byte
// first, with that byte counted as 0. The other words hold a fill that differs per module.
struct EepromModuleSpec {
    std::uint16_t pointerWord = 0;
    std::uint16_t at = 0;
    std::uint8_t words = 1;
};

struct EepromImageSpec {
    std::size_t size = 64; // words, at least 64
    MacAddress mac = kEepromDefaultMac;
    bool goodChecksum = true;
    SizeWordLayout sizeWord = SizeWordLayout::None;
    unsigned addressBits = 16; // for the Early layout's bit 9
    // Port sections (1, 2 or 4), each starting with its station address: words 0x000, 0x080, 0x0C0,
    // 0x100; section n's address is `mac` with n added to its last byte.
    unsigned sections = 1;
    // Not 0: word 0x37 points here, to three words per section holding each section's alternative
    // address (its station address with the locally administered bit, 0x02 of the first byte, set).
    std::uint16_t alternateBlock = 0;
    // The ASF area's CRC-8 in the high byte of word 0xF7, over the 367 bytes from byte 0x80.
    bool asfCrc = false;
    std::vector<EepromModuleSpec> modules;
    // Words set after the defaults and the areas above, before the CRCs and the checksum (offset, value).
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
};

// The station address in words 0-2, word 0x03 = 0x0001, the size word, sections, alternative addresses
// and modules the image description asks for, the `words`, then the CRCs and the checksum in word 0x3F;
// every other word 0xFFFF. Empty when the size is below 64 words, is not a power of two where a size
// word is asked for, or when something lies outside the image.
std::vector<std::uint8_t> BuildEepromImage(const EepromImageSpec& spec);
// The same as words.
std::vector<std::uint16_t> BuildEepromWords(const EepromImageSpec& spec);

// CRC-8 with the polynomial 0x07, most significant bit first, initial value 0.
std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t count);

// ---- Firmware patch of the g109-class firmware -----------------------------------------------------
//
// Software rewrites the size word that the firmware locks by placing a patch in the EEPROM (words
// 0x200-0x243, word 0xF8 pointing to it, the new size word in word 0x3F) and restarting the firmware
// with SWSM bit 2 set. The real patch is the firmware vendor's code; the models' firmware runs this
// placeholder instead, and only it: "PT" in word 0, the length in word 1, a fixed fill, and a last word
// that makes the 68 words sum to 0.
constexpr unsigned kSizeWordPatchWords = 68;
constexpr unsigned kSizeWordPatchWord = 0x200;
constexpr unsigned kSizeWordPatchPointer = 0xF8;
std::array<std::uint16_t, kSizeWordPatchWords> SizeWordPatchBlock();

// What an EEPROM image holds (at least 64 words): its size, checksum and key words.
std::string DescribeEepromImage(const std::uint8_t* bytes, std::size_t size, const std::string& name);

} // namespace hwasim::gbe
