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
#include <vector>

namespace hwasim::gbe {

using MacAddress = std::array<std::uint8_t, 6>;

// Parses "00:AA:00:C9:3E:01", "00-AA-00-C9-3E-01" or "00AA00C93E01".
bool ParseMac(std::string_view text, MacAddress* out);
std::string FormatMac(const MacAddress& mac);

// The family's checksum rule: the 16-bit sum of words 0x00..0x3F is 0xBABA.
constexpr std::uint16_t kChecksumSum = 0xBABA;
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

// What a region holds, as `gbe-nvm-image --show` prints it: its size and banks, each bank's
// signature and checksum, the valid bank and the key words of that bank (bank 0 when none is valid),
// and a note when the banks are smaller than the 2048-word image. Lines end in '\n'; `name` starts
// the first one.
std::string DescribeHubRegion(const HubRegionView& region, const std::string& name);

// ---- Serial EEPROM images ------------------------------------------------------------------------

constexpr MacAddress kEepromDefaultMac{0x00, 0xAA, 0x00, 0xF0, 0xE0, 0x01};

struct EepromImageSpec {
    std::size_t size = 64; // words, at least 64
    MacAddress mac = kEepromDefaultMac;
    bool goodChecksum = true;
    // Words set after the defaults and before the checksum (offset, value).
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
};

// The station address in words 0-2, word 0x03 = 0x0001, the checksum in word 0x3F, every other
// word 0xFFFF (`words` applied before the checksum). Empty when the size is below 64 words or a
// word lies outside it.
std::vector<std::uint8_t> BuildEepromImage(const EepromImageSpec& spec);

// What an EEPROM image holds (at least 64 words): its size, checksum and key words.
std::string DescribeEepromImage(const std::uint8_t* bytes, std::size_t size, const std::string& name);

} // namespace hwasim::gbe
