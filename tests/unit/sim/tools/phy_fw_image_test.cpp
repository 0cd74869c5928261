// The PHY firmware images: a Yonn buffer read back the way the upload locates its modules (header at
// w[t] + t, length w[h] with the header, payload after it), padded to the size asked; the programs'
// check words; Broadcom images' CRC words.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "common/bcm_phy.h"
#include "common/yonn_phy.h"
#include "phy_fw_image.h"

namespace {

using namespace hwasim::phyfw;

// Module `type`'s payload words as the upload finds them.
std::vector<std::uint16_t> YonnPayload(const std::vector<std::uint8_t>& buffer, unsigned type) {
    const std::size_t words = buffer.size() / 2;
    const std::size_t h = ModuleHeaderWord(buffer, type);
    // Type 3 has a two-word header, length and type; the other types have a third word before the
    // payload.
    const std::size_t header = type == 3 ? 2 : 3;
    // EXPECT is used because ASSERT returns without a value, which a function returning a vector
    // does not allow.
    EXPECT_LT(h, words);
    const std::size_t length = BufferWord(buffer, h);
    EXPECT_GE(length, header);
    EXPECT_LE(h + length, words);
    EXPECT_EQ(BufferWord(buffer, h + 1), type);
    std::vector<std::uint16_t> payload;
    // The length includes the header, so the payload ends at h + length: a type 3 module with
    // length 5 holds three payload words, h + 2 to h + 4.
    for (std::size_t i = h + header; i < h + length; ++i)
        payload.push_back(BufferWord(buffer, i));
    return payload;
}

TEST(PhyFwImage, YonnBufferLocatesEachModuleAndIsPaddedToTheSizeAsked) {
    const YonnModules modules{MakeSpicoProgram(0x0105, 0x0042, 50), MakeSpicoProgram(0x0207, 0x0099, 20),
                              MakeKeshProgram(0x0456, 33)};
    // Size 0 asks for no padding; 0x20000 is well above what these short programs need.
    for (std::size_t bytes : {std::size_t(0), std::size_t(0x20000)}) {
        SCOPED_TRACE(bytes);
        const std::vector<std::uint8_t> buffer = MakeYonnBuffer(modules, bytes);
        if (bytes != 0) {
            EXPECT_EQ(buffer.size(), bytes);
        }
        EXPECT_EQ(YonnPayload(buffer, 1), SpicoWords(modules.master));
        EXPECT_EQ(YonnPayload(buffer, 2), SpicoWords(modules.serdes));
        EXPECT_EQ(YonnPayload(buffer, 3), modules.kesh);
        // Padding fills with 0xFFFF up to the end. Without it the last word is that of module 3,
        // which therefore lies last in the buffer.
        EXPECT_EQ(BufferWord(buffer, buffer.size() / 2 - 1), bytes ? 0xFFFF : modules.kesh.back());
    }
}

TEST(PhyFwImage, ProgramsCarryTheCheckTheirPhyApplies) {
    const SpicoProgram good = MakeSpicoProgram(0x0105, 0x0042, 10);
    const SpicoProgram bad = MakeBadSpicoProgram(0x0105, 0x0042, 10);
    ASSERT_EQ(good.size(), 10u);
    EXPECT_EQ(good[0], 0x00420105u);
    // The check covers every word but the last, which holds the check itself.
    const auto crcOf = [](const SpicoProgram& p) {
        return hwasim::common::YonnPhy::SpicoCrc(std::span(p.data(), p.size() - 1));
    };
    EXPECT_EQ(good.back(), crcOf(good));
    EXPECT_NE(bad.back() & 0xFFFF, crcOf(bad));
    EXPECT_EQ(SpicoWords({0x11223344}), (std::vector<std::uint16_t>{0x3344, 0x1122})) << "low half first";
    EXPECT_EQ(MakeKeshProgram(0x0456, 4)[0], 0x0456);
    EXPECT_EQ(WordBytes(std::vector<std::uint16_t>{0x1234}), (std::vector<std::uint8_t>{0x34, 0x12}));

    const std::vector<std::uint8_t> image = MakeBcmImage(0x0203, 8);
    ASSERT_EQ(image.size(), 32u);
    EXPECT_EQ(image[0] | image[1] << 8, 0x0203);
    const std::uint32_t crc = hwasim::common::BcmPhy::ImageCrc(std::span(image.data(), 28));
    // The top byte is widened before its shift, since as an int a value of 0x80 or more shifted by
    // 24 would not fit. The CRC is the last of the eight 32-bit words, little-endian, over the 28
    // bytes before it.
    EXPECT_EQ(std::uint32_t(image[28] | image[29] << 8 | image[30] << 16) | std::uint32_t(image[31]) << 24,
              crc);
    EXPECT_NE(MakeBadBcmImage(0x0203, 8), image);
}

TEST(PhyFwImage, MalformedVariantsAreMadeByChangingWords) {
    std::vector<std::uint8_t> buffer =
        MakeYonnBuffer({MakeSpicoProgram(1, 1, 4), MakeSpicoProgram(2, 2, 4), {7}}, 64);
    // Found before the change and reused after it, so the damaged length is written to module 2's
    // own header.
    const std::size_t h = ModuleHeaderWord(buffer, 2);
    SetBufferWord(buffer, h, 2); // below its three-word header
    EXPECT_EQ(BufferWord(buffer, h), 2);
    // Word 1 gives module 1's header relative to itself: 0xFFF0 + 1 = 0xFFF1, far past the 32
    // words of this 64-byte buffer.
    SetBufferWord(buffer, 1, 0xFFF0);
    EXPECT_EQ(ModuleHeaderWord(buffer, 1), 0xFFF1u) << "16-bit arithmetic";
}

} // namespace
