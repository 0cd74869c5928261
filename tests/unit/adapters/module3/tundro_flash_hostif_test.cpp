// Flash access through the firmware's host-interface commands, against the fourth-generation model:
// chunked reads and writes with their progress, sector-group erases, ownership, identification of the
// part, module authentication and the firmware switch, the update behaviour, signed modules, and the
// checksum fix-up of an image before it is verified.
#include <gtest/gtest.h>

#include <vector>

#include "tundro_flash_fixture.h"

namespace tundro_flash_hostif_test {

using tundroflash::FlashTest;
using tundroflash::kFirmwareAt;
using tundroflash::kFlashBytes;
using tundroflash::kFpaAt;
using tundroflash::T105Layout;
namespace img = hwasim::xgbe::image;

// Gives each test a fresh t105 image in flash_ but boots nothing, so the test picks the chip and
// the model keys itself and then passes the image to Start or LoadNvm.
class HostIfFlash : public FlashTest {
  protected:
    void SetUp() override {
        // The base call empties the progress list, which is a function-local static shared by the
        // whole process; without it a test would also see percentages recorded by earlier tests.
        FlashTest::SetUp();
        flash_ = img::MakeFlash(T105Layout());
    }
    std::vector<u8> flash_;
};

// Start sets the command mark after the open, so the counts from Commands() cover only what the
// test itself causes, not the traffic of the initialisation.
TEST_F(HostIfFlash, ReadsInChunksOfAKilobyteWithProgress) {
    Start("t105", flash_);
    std::vector<u8> buffer(4096, 0);
    ASSERT_EQ(
        _HwaTundroHostIfReadFlashData(handle_, kFirmwareAt, 4096, buffer.data(), tundroflash::RecordProgress),
        0u);
    EXPECT_EQ(buffer, Flash(kFirmwareAt, 4096));
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 4u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(commands[i].command, 0x30);
        EXPECT_EQ(commands[i].address, kFirmwareAt + 1024 * i);
        EXPECT_EQ(commands[i].count, 1024u);
    }
    // Each value is the share done when a chunk begins: 0, 1024, 2048 and 3072 of 4096 bytes. The
    // end of the read is not announced, so no 100 is heard.
    EXPECT_EQ(tundroflash::ProgressHeard(), (std::vector<u64>{0, 25, 50, 75}));

    // Reads are whole dwords inside the flash; a refused one sends nothing.
    EXPECT_EQ(_HwaTundroHostIfReadFlashData(handle_, 0, 6, buffer.data(), NULL), 1u);
    // Starts on the last dword and asks for two: 0xFFFC + 8 = 0x10004, four bytes past the end.
    EXPECT_EQ(_HwaTundroHostIfReadFlashData(handle_, kFlashBytes - 4, 8, buffer.data(), NULL), 1u);
    u8 byte = 0;
    // The byte at 0xFFFD lies inside the flash, but the dword read from there would end at
    // 0x10001, so the call is refused.
    EXPECT_EQ(HwaReadFlash8(handle_, kFlashBytes - 3, &byte), 1u) << "a byte read still reads a dword";
    EXPECT_TRUE(Commands().empty());

    u16 word = 0;
    ASSERT_EQ(HwaReadFlash16(handle_, kFirmwareAt + img::kHeaderDeviceId, &word), 0u);
    EXPECT_EQ(word, 0x1234) << "low byte first";
    ASSERT_EQ(HwaReadFlash8(handle_, kFirmwareAt + img::kHeaderModuleId, &byte), 0u);
    EXPECT_EQ(byte, 20);
    // One command for each of the two small reads; neither is widened to a 1-KB chunk.
    EXPECT_EQ(Commands().size(), 2u);
}

TEST_F(HostIfFlash, AFailedChunkStopsTheRead) {
    Start("t105", flash_);
    // The firmware refuses a read past its flash: the second chunk of this one.
    Adapter()->FlashInfo.FlashSize = kFlashBytes + 0x1000;
    // With the adapter's size raised, the library's own range check lets the read through. The
    // first chunk covers 0xFC00 to 0xFFFF and succeeds; the second starts at 0x10000, where the
    // model's flash ends.
    std::vector<u8> buffer(2048, 0);
    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    EXPECT_EQ(_HwaTundroHostIfReadFlashData(handle_, kFlashBytes - 1024, 2048, buffer.data(), NULL),
              0xC86A2052u);
    // The message carries the offset the caller gave, not the 0x10000 of the chunk that failed.
    EXPECT_TRUE(Contains(capture.Lines(), "Failed to read offset 0xFC00, breaking!"));
    // The model records the refused command as well, so two means one good chunk, one refused
    // chunk and nothing after it.
    EXPECT_EQ(Commands().size(), 2u);
}

// A firmware that refuses every command (status 3) tells no flash size at the open: the flash reads fail as
// reads the firmware refused, neither as a caller's bad offset nor, for the whole image, as a success
// that read nothing.
TEST_F(HostIfFlash, AFirmwareThatRefusesEverythingReadsNoFlash) {
    // Boot, LoadNvm and Open are called one by one because Start also asserts that the firmware
    // reports the image's size, which cannot hold here.
    Boot("t105", "flash_bytes = " + std::to_string(flash_.size()) + "\nhi_status = 3\n");
    LoadNvm(flash_);
    ASSERT_EQ(Open(), 0u);
    // The odd starting values show that a failed read leaves the caller's variables untouched.
    u32 dword = 0x55;
    u8 byte = 0x66;
    EXPECT_EQ(HwaReadFlash32(handle_, kFirmwareAt, &dword), HWA_FLASH_READ_FAILED);
    EXPECT_EQ(HwaReadFlash8(handle_, kFirmwareAt, &byte), HWA_FLASH_READ_FAILED);
    EXPECT_EQ(dword, 0x55u);
    EXPECT_EQ(byte, 0x66);
    std::vector<u8> image(kFlashBytes, 0);
    u32 length = kFlashBytes;
    EXPECT_EQ(HwaReadFlashImage(handle_, image.data(), &length, nullptr), HWA_FLASH_READ_FAILED);
}

TEST_F(HostIfFlash, ErasesSectorsInGroupsOfThree) {
    Start("t105", flash_);
    // The region runs from 0x9800 to 0xE800. Both ends are widened to 4-KB sectors, so the six
    // sectors from 0x9000 up to 0xF000 are erased.
    ASSERT_EQ(HwaEraseFlashRegion(handle_, 0x9800, 20 * 1024), 0u);
    const auto commands = Commands();
    // The first command takes three sectors, 0x9000 to 0xBFFF. From 0xC000 only 0x2800 bytes of
    // the region are left, less than three full sectors, and these go one sector per command.
    const std::vector<std::pair<u32, u32>> expected = {{0x9000, 3}, {0xC000, 1}, {0xD000, 1}, {0xE000, 1}};
    ASSERT_EQ(commands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(commands[i].command, 0x35);
        EXPECT_EQ(commands[i].address, expected[i].first);
        EXPECT_EQ(commands[i].count, expected[i].second);
    }
    // The check covers whole sectors: the bytes at 0x9000 to 0x97FF and 0xE800 to 0xEFFF are lost
    // although the caller did not name them. Unlike a region write, an erase does not put them
    // back.
    EXPECT_EQ(Flash(0x9000, 0x6000), std::vector<u8>(0x6000, 0xFF));
    EXPECT_EQ(Flash(0x8FFF, 1)[0], 0x5A) << "the firmware before the region is kept";

    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    // 0xF000 + 0x1001 = 0x10001, a single byte too many.
    EXPECT_EQ(HwaEraseFlashRegion(handle_, kFlashBytes - 0x1000, 0x1001), 1u);
    EXPECT_TRUE(Contains(capture.Lines(),
                         "Region offset: 0000f000 + Region Size: 00001001 exceeded FlashSize: 00010000"));
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x9800, 0), 0u) << "an empty region";
    EXPECT_TRUE(Commands().empty());
}

// Takes the place of the ownership function in the operation table and fails with a fixed status,
// so the test can see that the erase passes that same status on.
HWA_STATUS Refused(HWA_ADAPTER_HANDLE, BOOLEAN) {
    return 0xC86A0004u;
}

TEST_F(HostIfFlash, AnEraseWithoutTheFlashEndsBeforeAnyCommand) {
    Start("t105", flash_);
    // This has to follow Start, since the adapter and its table are reached through the handle
    // that Open fills in.
    Adapter()->Functions.AcquireFlashOwnership = Refused;
    // The eight bytes straddle the sectors at 0x8000 and 0x9000, so an erase that went ahead would
    // have touched the firmware's last sector.
    EXPECT_EQ(HwaEraseFlashRegion(handle_, kFirmwareAt + 0x1000 - 4, 8), 0xC86A0004u);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Flash(kFirmwareAt + 0x1000 - 4, 4), (std::vector<u8>(4, 0x5A))) << "nothing was erased";
}

TEST_F(HostIfFlash, WritesARegionAfterErasingIt) {
    Start("t105", flash_);
    std::vector<u8> data(2500);
    for (std::size_t i = 0; i < data.size(); i++) {
        // Multiples of 7 modulo 256 do not repeat within 256 bytes, so data written a few bytes
        // off its place would not compare equal.
        data[i] = u8(i * 7);
    }
    ASSERT_EQ(HwaWriteFlashRegion(handle_, data.data(), u32(data.size()), kFirmwareAt + 3,
                                  tundroflash::RecordProgress),
              0u);
    // The firmware only clears bits: the data reads back whole because the sector was erased first, and
    // what the sector held around the region was read first and goes back with it.
    EXPECT_EQ(Flash(kFirmwareAt + 3, u32(data.size())), data);
    EXPECT_EQ(Flash(kFirmwareAt, 3), (std::vector<u8>(3, 0x5A))) << "the bytes before the region kept";
    EXPECT_EQ(Flash(kFirmwareAt + 3 + u32(data.size()), 4), (std::vector<u8>(4, 0x5A)))
        << "the bytes after it kept";
    const auto commands = Commands();
    // The region, 0x8003 to 0x89C6, lies in one sector: four reads, one erase and four writes make
    // nine commands.
    ASSERT_EQ(commands.size(), 9u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(commands[i].command, 0x30) << "the sector read in 1-KB pieces";
        EXPECT_EQ(commands[5 + i].command, 0x32);
        EXPECT_EQ(commands[5 + i].address, kFirmwareAt + 1024 * i) << "and written back whole";
    }
    EXPECT_EQ(commands[4].command, 0x35);
    EXPECT_EQ(commands[4].address, kFirmwareAt);
    // Reading and writing back take four chunks each, yet only four values are heard, so just one
    // of the two passes reports to the callback.
    EXPECT_EQ(tundroflash::ProgressHeard(), (std::vector<u64>{0, 25, 50, 75}));

    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    EXPECT_EQ(HwaWriteFlashRegion(handle_, data.data(), 16, kFlashBytes - 8, NULL), 0xC86A2010u);
    // A write of no bytes is an error, whereas an erase of an empty region succeeds.
    EXPECT_EQ(HwaWriteFlashRegion(handle_, data.data(), 0, kFpaAt, NULL), 0xC86A2010u);
    EXPECT_TRUE(Contains(capture.Lines(), "Flash image doesn't fit flash device"));
    EXPECT_TRUE(Commands().empty());

    // Module 9's bytes (0x5B) are programmed over, low byte first.
    ASSERT_EQ(HwaWriteFlash32(handle_, tundroflash::kModule9At + 0x400, 0xFFFF1234u), 0u);
    ASSERT_EQ(HwaWriteFlash16(handle_, tundroflash::kModule9At + 0x500, 0xFF12), 0u);
    // No erase comes first, so each byte is the old value ANDed with the new: 0x5B & 0x34 = 0x10,
    // 0x5B & 0x12 = 0x12, and 0xFF leaves 0x5B as it was.
    EXPECT_EQ(Flash(tundroflash::kModule9At + 0x400, 4), (std::vector<u8>{0x10, 0x12, 0x5B, 0x5B}));
    EXPECT_EQ(Flash(tundroflash::kModule9At + 0x500, 2), (std::vector<u8>{0x12, 0x5B}));
}

TEST_F(HostIfFlash, IdentifiesThePartTheFirmwareReports) {
    struct Case {
        const char* keys;
        u16 id;
        u32 size;
    };
    const Case cases[] = {
        {"", 0xEF40, kFlashBytes},
        // No id in the reply: the protected part, with the size reported.
        {"fw_flash_id = 0\n", 0xFAFA, kFlashBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot("t105", std::string("flash_bytes = ") + std::to_string(kFlashBytes) + "\n" + c.keys);
        ASSERT_EQ(Open(), 0u);
        EXPECT_EQ(_HwaTundroHostIfIdentifyFlash(Adapter()), 0u);
        EXPECT_EQ(Adapter()->FlashInfo.FlashId, c.id);
        EXPECT_EQ(Adapter()->FlashInfo.ChipSize, c.size);
        EXPECT_EQ(Adapter()->FlashInfo.PartBound, 1);
    }
}

TEST_F(HostIfFlash, AuthenticationSwitchesTheModuleAndAppliesFirmware) {
    Start("t105", flash_);
    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    // The counter is read beforehand because the test relies on its increase, not on its starting
    // value.
    const u32 counter = Model().registerValue(TUNDRO_FW_APPLY_COUNTER);
    ASSERT_EQ(_HwaTundroHostIfAuthenticateModule(handle_, 20), 0u);
    EXPECT_EQ(Model().registerValue(TUNDRO_FW_APPLY_COUNTER), counter + 1);
    EXPECT_TRUE(Contains(capture.Lines(), "Succesfully applied FW update"));
    // Module pointers are built from word addresses, hence the halving: 0x9000 becomes 0x4800.
    // Words 0x3A and 0x40 have simply changed places.
    EXPECT_EQ(Word(0x3A), img::ModulePointer(kFpaAt / 2)) << "the FPA's copy is the firmware now";
    EXPECT_EQ(Word(0x40), img::ModulePointer(kFirmwareAt / 2)) << "the old firmware is the FPA";
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].address, 1u) << "the firmware's module code";
    EXPECT_EQ(commands[1].command, 0x38);

    // Other modules are only authenticated.
    ASSERT_EQ(_HwaTundroHostIfAuthenticateModule(handle_, 9), 0u);
    EXPECT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Model().registerValue(TUNDRO_FW_APPLY_COUNTER), counter + 1);
}

TEST_F(HostIfFlash, ARefusedAuthenticationAppliesNothing) {
    Start("t105", flash_, "fw_authenticate_status = 2\n");
    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    EXPECT_EQ(_HwaTundroHostIfAuthenticateModule(handle_, 20), 0xC86A2039u);
    EXPECT_TRUE(Contains(capture.Lines(), "Error authenticating module 0x14"));
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 1u) << "no 0x38";
    EXPECT_EQ(commands[0].command, 0x34);
    EXPECT_EQ(Word(0x3A), img::ModulePointer(kFirmwareAt / 2));
}

TEST_F(HostIfFlash, AFirmwareThatNeverAppliesTimesOut) {
    Start("t105", flash_, "fw_apply_stuck = true\n");
    // This status differs from the 0xC86A2039 of a refused authentication, so a caller can tell a
    // module that was rejected from one that was never applied.
    EXPECT_EQ(_HwaTundroHostIfAuthenticateModule(handle_, 20), 0xC86A203Bu);
}

TEST_F(HostIfFlash, UpdateBehaviourIsOneWhenTheFirmwareDoesNotAnswer) {
    Start("t105", flash_, "fw_update_behavior = 3\n");
    EXPECT_EQ(_HwaTundroHostIfReadUpdateBehavior(handle_), 3);
    Start("t105", flash_, "fw_update_behavior = 0x100\n");
    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    // The function returns the behaviour itself and no status, so the failure shows only as the
    // fallback 1 and in the debug output.
    EXPECT_EQ(_HwaTundroHostIfReadUpdateBehavior(handle_), 1);
    EXPECT_TRUE(Contains(capture.Lines(), "Unable to read Update Behavior 0x03"));
}

TEST_F(HostIfFlash, SignedModulesByController) {
    struct Case {
        const char* chip;
        u32 module;
        BOOLEAN isSigned;
    };
    const Case cases[] = {
        {"t105", 7, TRUE},   {"t105", 9, TRUE},    {"t105", 20, TRUE},   {"t105", 12, FALSE},
        {"t105", 29, FALSE}, {"t106_x", 9, FALSE}, {"t106_x", 20, TRUE}, {"t106_x", 7, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " module " + std::to_string(c.module));
        // Both chips get the same image, so the different answers for module 9 come from the
        // controller and not from what the flash holds.
        Start(c.chip, flash_);
        EXPECT_EQ(HwaIsFlashModuleSigned(handle_, c.module), c.isSigned);
    }
}

TEST_F(HostIfFlash, VerifyPutsTheDeviceAddressesAndChecksumIntoTheImageFirst) {
    Start("t105", flash_);
    // An image of the same flash with other station addresses and a checksum that does not fit them.
    img::FlashLayout layout = T105Layout();
    layout.bank.lan = {{{0x02, 0x11, 0x11, 0, 0, 0x20}, {0x02, 0x11, 0x11, 0, 0, 0x21}}};
    std::vector<u8> image = img::MakeFlash(layout);
    // Word 0x3F sits at byte 0x7E; flipping bits in its low byte spoils the checksum.
    image[2 * 0x3F] ^= 0x55;
    ASSERT_EQ(_HwaTundroPrepareImageChecksum(handle_, image.data(), u32(image.size())), 0u);
    EXPECT_EQ(image, flash_) << "the device's addresses and the checksum over them";

    // Verification compares the prepared image: its first difference is the one past the addresses and
    // the checksum.
    image = img::MakeFlash(layout);
    // The image is built anew because the preparation above changed it in place.
    image[2 * 0x3F] ^= 0x55;
    image[0x300] ^= 0x01;
    u32 failed = 0xFFFFFFFF;
    EXPECT_EQ(_HwaTundroVerifyFlashWithChecksum(handle_, 0, image.data(), u32(image.size()), &failed, NULL),
              0xC86A2010u);
    // The spoiled checksum at 0x7E comes before 0x300, so it would have been reported first had
    // the comparison run on the unprepared image.
    EXPECT_EQ(failed, 0x300u);
    // One byte short of 32 KB; such an image is refused with an error.
    std::vector<u8> small(0x7FFF, 0xFF);
    EXPECT_EQ(_HwaTundroPrepareImageChecksum(handle_, small.data(), u32(small.size())), 0xC86A2010u);
}

} // namespace tundro_flash_hostif_test
