// NVM images of the switch-host controller's SPI flash: a base configuration module at offset 0 that
// points to the MAC-address module (23), module 24 and the two bank images (26 = bank A, 25 = bank B),
// each module with its checksum, and the base checksum folding in the active bank's image. The zandor-pf
// model preloads its flash with one (`nvm_default`), and tests build theirs with it.
//
// Layout of the base module (bytes, multi-byte pointers big-endian): 1-3 the active bank's offset, 4-7 the
// NVM version, 11 bit 0 the bank select (1 = bank B), 12/13-15 module 23's size in 4 KB units and offset,
// 16/17-19 module 24, 20/21-23 module 26, 24/25-27 module 25, 84-87 the zIzare id (little-endian), 126-127
// the base checksum. Module 23 holds nine 8-byte MAC records at 8 + 8 k (one per PCIe endpoint) and four
// more at 92 + 8 k, its checksum at 4094; module 24 its checksum at 4. A checksum is the 16-bit byte sum of
// the module without its own checksum word, plus 0xBABA.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hwasim::zandor {

struct NvmModulePlace {
    std::uint32_t offset; // bytes from the start of the flash, a multiple of 4096
    std::uint8_t units;   // size in 4 KB units
};

struct NvmImageSpec {
    std::uint32_t bytes = 1u << 20; // the image; at least up to the end of the last module
    NvmModulePlace macModule{0x1000, 1};
    NvmModulePlace module24{0x2000, 1};
    NvmModulePlace bankA{0x10000, 16};
    NvmModulePlace bankB{0x80000, 16};
    bool bankBActive = false;
    std::array<std::uint8_t, 4> version{0x00, 0x23, 0x01, 0x05}; // bytes 4-7: version text "01.05.3"
    std::uint32_t zizareId = 0x5A1A0001;
    // Endpoint k's MAC address is this plus k (bits 47:40 the first byte).
    std::uint64_t mac = 0x00AA007C0000;
    // The first byte of each bank image's contents; the rest counts up from it.
    std::uint8_t bankASeed = 0xA0;
    std::uint8_t bankBSeed = 0xB0;
};

// The 16-bit sum of the bytes plus 0xBABA.
std::uint16_t NvmChecksum(const std::uint8_t* bytes, std::size_t count);

// The image the layout record describes, with every checksum in place. Throws std::invalid_argument when a
// module does not fit the image or overlaps another.
std::vector<std::uint8_t> MakeNvmImage(const NvmImageSpec& spec);

// What a flash of this layout holds, as the image tool shows it: the active bank, the modules and their
// checksums, the endpoints' MAC records.
std::string DescribeNvmImage(const std::uint8_t* bytes, std::size_t count);

// Recomputes the checksums of modules 23 and 24 and the base checksum of an image of this layout (after
// a test changed bytes); false when the image's pointers do not fit it.
bool FixNvmChecksums(std::vector<std::uint8_t>& image);

// The MAC record of endpoint k as module 23 keeps it: address bytes 3, 4, 5 in record bytes 1-3 and
// bytes 0, 1, 2 in record bytes 4-6.
std::array<std::uint8_t, 8> NvmMacRecord(std::uint64_t mac);

} // namespace hwasim::zandor
