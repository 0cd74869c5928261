// The sectioned EEPROM: the section walk, the word protocol and its limits, the checksum and signature
// rules, the image writes, and the tool's scan over the example machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bexel_fixture.h"
#include "kestrup_test_paths.h"
#include "scratch.h"

namespace bexeltest {
namespace {

using BexelEeprom = BexelTest;

TEST_F(BexelEeprom, SectionWalkFollowsWordZeroAndTheLengthWords) {
    struct Case {
        u16 word0;
        u16 lengths[4];
        u32 starts[5];
    } cases[] = {
        // Default layout.
        {0x0004, {4, 16, 8, 8}, {17, 33, 97, 129, 273}},
        // Bit 7 doubles n: 5 units of 8 words put section 1 at word 41.
        {0x0085, {4, 16, 8, 8}, {41, 57, 121, 153, 297}},
        // A high byte multiplies sections 2 to 4's starts; section 5 adds the plain low bytes.
        {0x0004, {0x0104, 16, 0x0202, 8}, {17, 49, 113, 137, 257}},
    };
    for (const Case& c : cases) {
        Image image;
        image.word0 = c.word0;
        std::copy(std::begin(c.lengths), std::end(c.lengths), image.lengths);
        ASSERT_EQ(image.Starts(), std::vector<u32>(std::begin(c.starts), std::end(c.starts)));
        Boot(image);
        OpenOk(0);
        for (u32 k = 1; k <= 5; k++) {
            EXPECT_EQ(_HwaBexelGetEepromSectionStartOffset(Adapter(), k), c.starts[k - 1])
                << "word0 " << std::hex << c.word0 << " section " << k;
        }
        EXPECT_EQ(_HwaBexelGetEepromSectionStartOffset(Adapter(), 0), 0);
        EXPECT_EQ(_HwaBexelGetEepromSectionStartOffset(Adapter(), 6), 0);
        // The section-2 address is found where the walk put section 2.
        u8 mac[6] = {};
        EXPECT_EQ(HwaReadAdapterMacAddress(Handle(), mac), 0u);
        EXPECT_EQ(mac[1], 0x1B);
    }
}

TEST_F(BexelEeprom, SectionStartsOutsideThePartAreRefused) {
    // A table whose section 2 would end beyond word 1023 leaves section 2 at 0: no write lands outside it.
    Image image;
    image.lengths[0] = 0xFFFF;
    Boot(image);
    OpenOk(0);
    EXPECT_EQ(_HwaBexelGetEepromSectionStartOffset(Adapter(), 2), 0);
    EXPECT_EQ(HwaUpdateEepromChecksum(Handle()), 0xC86A200Bu);
}

TEST_F(BexelEeprom, WordRangeAndStuckEngine) {
    std::vector<u16> words = Image{}.Words();
    words[1023] = 0xBEEF;
    BootWords(words);
    OpenOk(0);
    EXPECT_EQ(Word(1023), 0xBEEF);
    u16 value = 0x1234;
    EXPECT_EQ(HwaReadEeprom16(Handle(), 1024, &value), 0xC86A200Au);
    EXPECT_EQ(HwaWriteEeprom16(Handle(), 1024, 0), 0xC86A200Au);
    EXPECT_EQ(value, 0x1234);
    EXPECT_TRUE(Said(Messages(), "Invalid word offset: 0x400"));

    Model().knobs().eepromStuck = true;
    EXPECT_EQ(HwaReadEeprom16(Handle(), 3, &value), 0xC86A0004u);
    EXPECT_TRUE(Said(Messages(), "Eeprom command is in progress, Read Command: 0x10003"));
}

TEST_F(BexelEeprom, WordWriteReachesThePartAndItsImageFile) {
    Boot();
    OpenOk(0);
    EXPECT_EQ(HwaWriteEeprom16(Handle(), 700, 0xA55A), 0u);
    EXPECT_EQ(Model().eepromWord(700), 0xA55A);
    EXPECT_EQ(Word(700), 0xA55A);
}

TEST_F(BexelEeprom, ChecksumUpdateWritesSignatureAndPlainSum) {
    Image image;
    image.checksum = false;
    Boot(image);
    OpenOk(0);
    const u32 s2 = image.Starts()[1];
    EXPECT_EQ(_HwaBexelVerifyEepromChecksum(Handle()), 0xC86A202Au);
    EXPECT_EQ(HwaWriteEeprom16(Handle(), s2 + 20, 0x1111), 0u);
    EXPECT_EQ(HwaUpdateEepromChecksum(Handle()), 0u);
    u16 sum = 0;
    for (u32 i = 0; i < 63; i++) {
        sum = static_cast<u16>(sum + Model().eepromWord(s2 + i));
    }
    EXPECT_EQ(Model().eepromWord(s2 + 63), sum);
    EXPECT_EQ(Model().eepromWord(s2 + 2), 0x5753);
    EXPECT_EQ(_HwaBexelVerifyEepromChecksum(Handle()), 0u);
    u16 calculated = 0;
    EXPECT_EQ(HwaCalculateEepromChecksum(Handle(), &calculated), 0u);
    EXPECT_EQ(calculated, sum);
}

TEST_F(BexelEeprom, ChecksumUpdateRefusesAnImageWithoutSectionTwo) {
    Image image;
    image.signature2 = false;
    Boot(image);
    OpenOk(0);
    const u32 s2 = image.Starts()[1];
    const u16 before = Model().eepromWord(s2 + 63);
    EXPECT_EQ(HwaUpdateEepromChecksum(Handle()), 0xC86A200Bu);
    EXPECT_EQ(Model().eepromWord(s2 + 2), 0x1234);
    EXPECT_EQ(Model().eepromWord(s2 + 63), before);
}

TEST_F(BexelEeprom, SignatureChecksPerSection) {
    Boot();
    OpenOk(0);
    for (u32 k = 1; k <= 5; k++) {
        EXPECT_EQ(_HwaBexelVerifyEepromSignature(Handle(), k), 0u) << k;
    }
    // Sections outside 1 to 5 start at 0 and expect 0 in word 2, which holds section 1's length word here.
    EXPECT_EQ(_HwaBexelVerifyEepromSignature(Handle(), 0), 0xC86A200Bu);
    EXPECT_EQ(_HwaBexelVerifyEepromSignature(Handle(), 6), 0xC86A200Bu);
    EXPECT_EQ(HwaWriteEeprom16(Handle(), 2, 0), 0u);
    EXPECT_EQ(_HwaBexelVerifyEepromSignature(Handle(), 6), 0u);
}

TEST_F(BexelEeprom, ImageWriteKeepsTheBoardsAddress) {
    Boot();
    OpenOk(0);
    const Image board;
    const u32 s2 = board.Starts()[1];
    Image other;
    other.mac[5] = 0x77;
    other.phyAddress = 3;
    std::vector<u16> image = other.Words();
    std::vector<u16> previous = board.Words();
    EXPECT_EQ(HwaWriteEepromImage(Handle(), image.data(), 1024, FALSE, previous.data()), 0u);
    // The caller's image got the board's address words, the EEPROM kept them, the rest was written.
    EXPECT_EQ(image[s2 + 7], 0x1000);
    EXPECT_EQ(Model().eepromWord(s2 + 7), 0x1000);
    EXPECT_EQ(Model().eepromWord(s2 + 56), 0x0303);
    EXPECT_EQ(_HwaBexelVerifyEepromChecksum(Handle()), 0u);

    std::vector<u16> destination(10, 0xAAAA);
    EXPECT_EQ(HwaWriteEepromImageToBuffer(Handle(), image.data(), 1024, TRUE, destination.data(), 10), 0u);
    EXPECT_EQ(destination[0], image[0]);
    EXPECT_EQ(_HwaBexelWriteEepromImageToBuffer(Handle(), nullptr, 1024, TRUE, destination.data(), 10),
              0xC86A200Bu);
}

std::vector<u16> PartWords() {
    std::vector<u16> words(1024);
    for (u32 i = 0; i < words.size(); i++) {
        words[i] = BexelTest::Model().eepromWord(i);
    }
    return words;
}

// An image of another layout: its own table places section 2, the board's address goes there, and the part
// answers with the new layout at once (no reopen).
TEST_F(BexelEeprom, ImageOfAnotherLayoutKeepsTheAddressInItsOwnSectionTwo) {
    const Image board;
    Boot(board);
    OpenOk(0);
    Image other;
    other.word0 = 0x0085; // section 1 at word 41
    other.mac[5] = 0x77;
    const u32 oldS2 = board.Starts()[1];
    const u32 s2 = other.Starts()[1];
    ASSERT_NE(s2, oldS2);
    std::vector<u16> image = other.Words();
    const std::vector<u16> file = image;
    std::vector<u16> previous = board.Words();
    EXPECT_EQ(HwaWriteEepromImage(Handle(), image.data(), 1024, FALSE, previous.data()), 0u);
    const u16 address[3] = {0x001B, 0x7800, 0x1000};
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(image[s2 + 5 + i], address[i]) << i;
        EXPECT_EQ(Model().eepromWord(s2 + 5 + i), address[i]) << i;
        // Where section 2 was, the image's own words.
        EXPECT_EQ(Model().eepromWord(oldS2 + 5 + i), file[oldS2 + 5 + i]) << i;
    }
    EXPECT_EQ(_HwaBexelGetEepromSectionStartOffset(Adapter(), 2), s2);
    EXPECT_EQ(_HwaBexelVerifyEepromChecksum(Handle()), 0u);
    u8 mac[6] = {};
    EXPECT_EQ(HwaReadAdapterMacAddress(Handle(), mac), 0u);
    EXPECT_EQ(std::memcmp(mac, board.mac, 6), 0);

    // Word writes that move the table back are followed too: word 0 last.
    const std::vector<u16> now = PartWords();
    for (u32 i = 1024; i-- > 0;) {
        if (now[i] != previous[i]) {
            ASSERT_EQ(HwaWriteEeprom16(Handle(), i, previous[i]), 0u);
        }
    }
    EXPECT_EQ(_HwaBexelGetEepromSectionStartOffset(Adapter(), 2), oldS2);
    EXPECT_EQ(HwaReadAdapterMacAddress(Handle(), mac), 0u);
}

// Everything an image write needs is checked before its first word: a part left without a section 2, or
// a board address that cannot be kept, refuses the write with the part unchanged.
TEST_F(BexelEeprom, ImageWriteThatCannotEndWithASectionTwoWritesNothing) {
    Image noSignature;
    noSignature.signature2 = false;
    Image pastThePart;
    pastThePart.lengths[0] = 0xFFFF;
    Image moved;
    moved.word0 = 0x0085;
    struct Case {
        const char* what;
        Image board;
        Image image;
        BOOLEAN keepMac;
    } cases[] = {
        {"image without the section-2 signature", Image{}, noSignature, TRUE},
        {"image whose table runs past the part", Image{}, pastThePart, TRUE},
        {"board without a section 2, its address to be kept", noSignature, moved, FALSE},
        {"board whose table runs past the part, its address to be kept", pastThePart, Image{}, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot(c.board);
        OpenOk(0);
        const std::vector<u16> before = PartWords();
        std::vector<u16> image = c.image.Words();
        EXPECT_EQ(HwaWriteEepromImage(Handle(), image.data(), 1024, c.keepMac, nullptr), 0xC86A200Bu);
        EXPECT_EQ(PartWords(), before);
    }
}

// With a table that cannot place section 2 the address has nowhere to go; and a write that fails on a word
// stops there with that word's status.
TEST_F(BexelEeprom, AddressWriteNeedsSectionTwoAndStopsAtTheFirstFailure) {
    u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Image damaged;
    damaged.lengths[0] = 0xFFFF;
    Boot(damaged);
    OpenOk(0);
    const std::vector<u16> before = PartWords();
    EXPECT_EQ(HwaWriteMacAddressToEeprom(Handle(), 0, mac), 0xC86A200Bu);
    EXPECT_EQ(PartWords(), before);

    Boot();
    OpenOk(0);
    const u32 s2 = Image{}.Starts()[1];
    // The engine never finishes the first word's command, and works again well before the second one's
    // wait (100,000 polls of 10 us) would run out.
    hwasim::bexel::BexelModel& model = Model();
    model.knobs().eepromStuck = true;
    hwahost::sim::CurrentMachine().clock().schedule(hwahost::sim::CurrentMachine().clock().nowNs() +
                                                        1'200'000'000,
                                                    [&model] { model.knobs().eepromStuck = false; });
    EXPECT_EQ(HwaWriteMacAddressToEeprom(Handle(), 0, mac), 0xC86A0004u);
    EXPECT_EQ(Model().eepromWord(s2 + 6), 0x7800);
    EXPECT_EQ(Model().eepromWord(s2 + 7), 0x1000);
}

TEST_F(BexelEeprom, AddressWriteOnlyForIndexZero) {
    Boot();
    OpenOk(0);
    u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(HwaWriteMacAddressToEeprom(Handle(), 1, mac), 0xC86A2026u);
    EXPECT_EQ(HwaWriteMacAddressToEeprom(Handle(), 0, mac), 0u);
    u8 read[6] = {};
    EXPECT_EQ(HwaReadAdapterMacAddress(Handle(), read), 0u);
    EXPECT_EQ(std::memcmp(mac, read, 6), 0);
}

// The example machine: the tool's scan finds both ports of the Bexel board, reads their NVM, matches none
// and writes nothing.
TEST(BexelToolScan, ExampleMachineIsListedAndLeftAlone) {
    namespace fs = std::filesystem;
    const kestrup_test::ScratchFolder dir("bexel-tool");
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "bexel-board", dir / "bexel-board",
             fs::copy_options::recursive);
    const std::vector<std::uint8_t> before = kestrup_test::ReadBytes(dir / "bexel-board" / "bexel-board.nvm");
    const std::string command = "cd '" + dir.path().string() + "' && HWA_SIM_MACHINE='" +
                                (dir / "bexel-board").string() + "' '" + KESTRUP_BINARY + "' -test -log '" +
                                (dir / "run.log").string() + "' >/dev/null 2>&1";
    ASSERT_NE(std::system(command.c_str()), -1);
    const std::string log = kestrup_test::ReadFile(dir / "run.log");
    EXPECT_TRUE(kestrup_test::Contains(log, "2 Orvane(R) device(s) were discovered.")) << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "1. ID: 1678/0711/1678/0A01")) << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "2. MAC Address: 001B78001001")) << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "1. EEPROM size: 1024 words")) << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "No matching network controller located")) << log;
    EXPECT_EQ(kestrup_test::ReadBytes(dir / "bexel-board" / "bexel-board.nvm"), before);
    EXPECT_FALSE(fs::exists(dir / "bexel-board" / "state" / "nvm" / "bexel-board.nvm"));
}

} // namespace
} // namespace bexeltest
