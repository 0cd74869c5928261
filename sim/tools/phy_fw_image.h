// Firmware images for the external PHY models (common/yonn_phy.h, common/bcm_phy.h). The PHY makers'
// images are not ours to ship; these carry the checks the models apply, so that the library's upload
// paths can be driven end to end, good and bad.
//
// A Yonn firmware buffer is 16-bit words w[0], w[1], ... (little-endian bytes): w[1], w[2], w[3] locate
// the ucode modules of type 1 (SBus master), 2 (SerDes) and 3 (Kesh): module t's header starts at word
// h = w[t] + t. w[h] is the module's length in words, header included; types 1 and 2 have three header
// words (length, type, 0) and a payload of 32-bit units as word pairs (low half first), type 3 two
// (length, type) and a payload of Kesh RAM words. w[0] holds the number of modules (3).
//
//   phyfw::SpicoProgram master = phyfw::MakeSpicoProgram(0x0105, 0x0042, 100);
//   std::vector<std::uint8_t> buffer = phyfw::MakeYonnBuffer({master, serdes, kesh}, moduleBytes);
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hwasim::phyfw {

// A SPICO program: 32-bit units, unit 0 = version | build << 16, the last unit the CRC the PHY checks
// (bits 15:0).
using SpicoProgram = std::vector<std::uint32_t>;
// `units` in all (at least 2): the version unit, filler, the CRC unit.
SpicoProgram MakeSpicoProgram(std::uint16_t version, std::uint16_t build, std::size_t units);
// The same with a CRC that does not match.
SpicoProgram MakeBadSpicoProgram(std::uint16_t version, std::uint16_t build, std::size_t units);
// The program as the 16-bit words a buffer or a bare payload carries (low half of each unit first).
std::vector<std::uint16_t> SpicoWords(const SpicoProgram& program);

// A Kesh program of `words` words: word 0 the version the PHY then reports in 31.0x0000.
std::vector<std::uint16_t> MakeKeshProgram(std::uint16_t version, std::size_t words);

struct YonnModules {
    SpicoProgram master;
    SpicoProgram serdes;
    std::vector<std::uint16_t> kesh;
};
// A full buffer of `bytes` bytes (padded with 0xFF words; at least what the modules need, else the
// buffer is as long as they need).
std::vector<std::uint8_t> MakeYonnBuffer(const YonnModules& modules, std::size_t bytes);
// Words as little-endian bytes (a bare payload handed to the upload).
std::vector<std::uint8_t> WordBytes(std::span<const std::uint16_t> words);
// Word `index` of a buffer, and a way to change it (for malformed variants: a pointer past the end, a
// length below the header).
std::uint16_t BufferWord(std::span<const std::uint8_t> buffer, std::size_t index);
void SetBufferWord(std::vector<std::uint8_t>& buffer, std::size_t index, std::uint16_t value);
// Where module `type` (1..3) of a well-formed buffer starts (its header's word index).
std::size_t ModuleHeaderWord(std::span<const std::uint8_t> buffer, unsigned type);

// A Broadcom PHY image: `words` 32-bit little-endian words (at least 2), word 0 = `version` (the PHY
// shows bits 13:0 in 30.0x400D), the last word the CRC-32 of the bytes before it.
std::vector<std::uint8_t> MakeBcmImage(std::uint16_t version, std::size_t words);
// The same with a wrong CRC word.
std::vector<std::uint8_t> MakeBadBcmImage(std::uint16_t version, std::size_t words);

} // namespace hwasim::phyfw
