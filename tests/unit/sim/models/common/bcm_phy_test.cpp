// The host-loaded PHY: the clause-45 resets that read 0x2040 when done, the processor memory window with
// its boot stub and image stream, and the firmware status the processor shows after its restart.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/bcm_phy.h"
#include "phy_fw_image.h"

namespace {

using hwasim::common::BcmPhy;
using hwasim::common::BcmPhyConfig;
namespace phyfw = hwasim::phyfw;

// Plays a host's firmware load against the PHY model as tables of register writes. BcmPreLoad puts
// the boot words into memory and opens the window for image data, BcmRig::stream feeds the image
// through the data register pair, and kBcmPostLoad rewrites the boot select and ends with a reset.
// The three run in that order on one rig. Time moves only when a test adds to nowNs, so the
// firmware status shows up only after such a step.
struct BcmRow {
    std::uint32_t mmd;
    std::uint16_t reg, value;
};

// The register sequences a host writes around an image.
std::vector<BcmRow> BcmPreLoad() {
    std::vector<BcmRow> rows = {{30, 0x418C, 0x0000},
                                {30, 0x4188, 0x48F0},
                                {30, 0x4186, 0x8000},
                                {30, 0x4181, 0x017C},
                                {30, 0x4181, 0x0040}};
    // The first word is the boot select, set to 0x10 here and to 0 by the post-load rows. The
    // other nine fill consecutive addresses from 0xFFFF0000 to 0xFFFF0020 with the stub.
    const std::pair<std::uint32_t, std::uint32_t> words[] = {
        {0xC3000000, 0x00000010}, {0xFFFF0000, 0xE59F1018}, {0xFFFF0004, 0xEE091F11},
        {0xFFFF0008, 0xE3A00000}, {0xFFFF000C, 0xE3A01806}, {0xFFFF0010, 0xE8A00002},
        {0xFFFF0014, 0xE1500001}, {0xFFFF0018, 0x3AFFFFFC}, {0xFFFF001C, 0xEAFFFFFE},
        {0xFFFF0020, 0x00040021}};
    for (auto [address, data] : words) {
        // Address and data go in as 16-bit halves before the command in 0xA817 that uses them. For
        // 0xFFFF0004 and 0xEE091F11 the rows carry 0x0004, 0xFFFF, 0x1F11, 0xEE09 and then 0x0009.
        rows.push_back({1, 0xA819, std::uint16_t(address)});
        rows.push_back({1, 0xA81A, std::uint16_t(address >> 16)});
        rows.push_back({1, 0xA81B, std::uint16_t(data)});
        rows.push_back({1, 0xA81C, std::uint16_t(data >> 16)});
        rows.push_back({1, 0xA817, 0x0009});
    }
    // These rows stay last: stream() writes only the two data registers and relies on the address
    // and the 0x0038 command left here.
    rows.insert(rows.end(),
                {{30, 0x4181, 0x0000}, {1, 0xA81A, 0x0000}, {1, 0xA819, 0x0000}, {1, 0xA817, 0x0038}});
    return rows;
}
// The reset is the last row because it restarts the processor, which must find the new boot select
// in place. A test below erases rows by position, so reordering this table changes what that test
// covers.
const std::vector<BcmRow> kBcmPostLoad = {{1, 0xA817, 0x0000},  {1, 0xA819, 0x0000}, {1, 0xA81A, 0xC300},
                                          {1, 0xA81B, 0x0000},  {1, 0xA81C, 0x0000}, {1, 0xA817, 0x0009},
                                          {30, 0x8004, 0x5555}, {1, 0xA003, 0x0000}, {1, 0x0000, 0x8000}};

struct BcmRig {
    std::uint64_t nowNs = 0;
    BcmPhy phy;
    // The clock lambda holds this rig's address, so a copied rig's PHY would still read the
    // original's nowNs.
    explicit BcmRig(BcmPhyConfig config = {}) : phy(config, [this] { return nowNs; }) {}
    void write(const std::vector<BcmRow>& rows) {
        for (const BcmRow& r : rows)
            phy.write(r.mmd, r.reg, r.value);
    }
    // Each little-endian word: high half to 0xA81C, then low half to 0xA81B (or the other way round).
    void stream(const std::vector<std::uint8_t>& image, bool highFirst = true) {
        // Only whole words are sent; one to three trailing bytes would be dropped. Bytes 11 22 33
        // 44 give low 0x2211 and high 0x4433.
        for (std::size_t at = 0; at + 4 <= image.size(); at += 4) {
            const auto low = std::uint16_t(image[at] | image[at + 1] << 8);
            const auto high = std::uint16_t(image[at + 2] | image[at + 3] << 8);
            if (highFirst) {
                phy.write(1, 0xA81C, high);
                phy.write(1, 0xA81B, low);
            } else {
                phy.write(1, 0xA81B, low);
                phy.write(1, 0xA81C, high);
            }
        }
    }
};

TEST(BcmPhy, CrcIsTheDocumentedOne) {
    const std::vector<std::uint8_t> text{'1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(BcmPhy::ImageCrc(text), 0x9AE0DAAFu);
}

TEST(BcmPhy, ResetsReadTheirBitUntilTheirTimeIsUp) {
    BcmPhyConfig config;
    config.resetNs = 5'000'000;
    BcmRig rig(config);
    EXPECT_EQ(rig.phy.read(1, 0x0000), 0x2040);
    // This write is not counted as a reset: resets() below is 2, one for each device's register 0.
    rig.phy.write(30, 0x4191, 1);
    rig.phy.write(1, 0x0000, 0x8000);
    rig.phy.write(3, 0x0000, 0x8000);
    // One nanosecond short of resetNs; the next step lands exactly on 5,000,000, where the bit
    // must already be clear.
    rig.nowNs += 4'999'999;
    EXPECT_EQ(rig.phy.read(1, 0x0000), 0x8000);
    EXPECT_EQ(rig.phy.read(3, 0x0000), 0x8000);
    rig.nowNs += 1;
    EXPECT_EQ(rig.phy.read(1, 0x0000), 0x2040);
    EXPECT_EQ(rig.phy.read(3, 0x0000), 0x2040);
    EXPECT_EQ(rig.phy.resets(), 2u);

    rig.phy.resetStuck = true;
    rig.phy.write(1, 0x0000, 0x8000);
    rig.nowNs += 1'000'000'000;
    EXPECT_EQ(rig.phy.read(1, 0x0000), 0x8000);
}

// The whole load: the pre-load rows, the stream, the post-load rows; the restarted processor shows
// 01b in 30.0x400D bits 15:14 (with the image's version below) only for an image whose CRC holds.
TEST(BcmPhy, StreamedImageRunsAndReportsItsCrc) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        bool highFirst;
        std::uint16_t status;
    };
    // The good status is 0x5234: 01b on top, version 0x1234 below. Both failures read 11b with no
    // version bits.
    const Case cases[] = {
        {"good", phyfw::MakeBcmImage(0x1234, 300), true, 0x4000 | 0x1234},
        {"bad CRC", phyfw::MakeBadBcmImage(0x1234, 300), true, 0xC000},
        {"halves swapped", phyfw::MakeBcmImage(0x1234, 300), false, 0xC000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BcmRig rig;
        EXPECT_EQ(rig.phy.read(30, 0x400D), 0) << "nothing loaded";
        rig.write(BcmPreLoad());
        rig.stream(c.image, c.highFirst);
        rig.write(kBcmPostLoad);
        EXPECT_EQ(rig.phy.read(1, 0x0000), 0x8000);
        EXPECT_EQ(rig.phy.read(30, 0x400D), 0) << "stopped during the restart";
        rig.nowNs += 20'000'000;
        EXPECT_EQ(rig.phy.read(1, 0x0000), 0x2040);
        EXPECT_EQ(rig.phy.read(30, 0x400D), c.status);
        // This holds for the swapped halves too: the word count is right and only the CRC tells
        // the difference.
        EXPECT_EQ(rig.phy.streamed().size(), c.image.size() / 4);
        EXPECT_EQ(rig.phy.memoryWord(0xC3000000), 0u) << "the post-load boots from RAM";
    }
}

TEST(BcmPhy, WithoutTheBootStubOrTheBootSelectTheRomRuns) {
    const std::vector<std::uint8_t> image = phyfw::MakeBcmImage(7, 16);
    {
        BcmRig rig;
        // Only the streaming set-up is sent, so the post-load selects RAM with no stub written
        // there.
        rig.write({{1, 0xA819, 0}, {1, 0xA81A, 0}, {1, 0xA817, 0x38}});
        rig.stream(image);
        rig.write(kBcmPostLoad);
        rig.nowNs += 20'000'000;
        EXPECT_EQ(rig.phy.read(30, 0x400D), 0) << "no stub";
        EXPECT_FALSE(rig.phy.firmwareRunning());
    }
    {
        BcmRig rig;
        rig.write(BcmPreLoad());
        rig.stream(image);
        std::vector<BcmRow> post = kBcmPostLoad;
        // Rows 1 to 5 are the write of 0 to 0xC3000000; the closing reset remains, so the
        // processor still starts once.
        post.erase(post.begin() + 1, post.begin() + 6); // the boot select stays 0x10
        rig.write(post);
        rig.nowNs += 20'000'000;
        EXPECT_EQ(rig.phy.read(30, 0x400D), 0);
        EXPECT_EQ(rig.phy.starts(), 1u);
    }
}

} // namespace
