// The SPI flash behind the global register window: identification (SPI NOR and DataFlash), the
// ownership semaphore, single and bulk reads, single writes, and the end of every transaction.
#include "zandor_fixture.h"

#include <cstring>

namespace zandortest {
namespace {

// The register trace is searched by byte offset, while these constants are dword indexes that
// carry a window flag. Dropping the flag and multiplying by 4 gives the offset, as index 3 gives
// byte 0xC.
constexpr u32 kSpiHeaderOffset = 4 * (ZANDOR_SPI_HEADER & ~ZANDOR_GLOBAL_WINDOW_FLAG);
constexpr u32 kSpiControlOffset = 4 * (ZANDOR_SPI_CONTROL & ~ZANDOR_GLOBAL_WINDOW_FLAG);

// The size must be at least 0x2000, since the loop fills that many bytes without a check. Byte i
// holds the low eight bits of i * 7 + 3, so byte 1000 holds 0x5B (7003 - 27 * 256 = 91). The
// sequence repeats every 256 bytes, so a read that is off by a multiple of 256 inside the filled
// part would go unnoticed. The rest stays 0xFF, like erased flash.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> image(size, 0xFF);
    for (std::size_t i = 0; i < 0x2000; i++) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // Four distinct bytes make the byte order visible: the dword at 4 must read 0x40302010, and
    // the word at 5 takes bytes 5 and 6 and must read 0x3020.
    image[4] = 0x10;
    image[5] = 0x20;
    image[6] = 0x30;
    image[7] = 0x40;
    return image;
}

using ZandorFlashTest = ZandorTest;

TEST_F(ZandorFlashTest, IdentificationByJedecAnswer) {
    struct Case {
        std::string keys;
        u16 id;
        u32 chipSize;
        u32 page;
        // What HwaGetFlashId answers after the open. The open itself has to succeed even in the
        // rows where no flash is found.
        HWA_STATUS idStatus;
        // Only the row that ends with 528-byte pages expects a page size command. The part already
        // set to binary pages must not get one.
        unsigned pageCommands;
    };
    // The id keeps the upper two bytes of the three-byte answer: 0xEF4016 becomes 0xEF40 and
    // 0x1F2701 becomes 0x1F27.
    const Case cases[] = {
        {"flash_jedec = 0xEF4016", 0xEF40, 4u << 20, 256, HWA_SUCCESS, 0},
        {"flash = \"dataflash\"\nflash_jedec = 0x1F2701", 0x1F27, 4u << 20, 528, HWA_SUCCESS, 1},
        {"flash = \"dataflash\"\nflash_jedec = 0x1F2701\ndataflash_binary_pages = true", 0x1F27, 4u << 20,
         512, HWA_SUCCESS, 0},
        // A DataFlash the part table lacks: the size from its density code, the generic id.
        {"flash = \"dataflash\"\nflash_size = \"2M\"\nflash_jedec = 0x1F2601", 0xFDFD, 2u << 20, 0,
         HWA_SUCCESS, 0},
        {"flash_jedec = 0", 0, 0, 0, HWA_FLASH_DOES_NOT_EXIST, 0},
        {"flash = \"none\"", 0, 0, 0, HWA_FLASH_DOES_NOT_EXIST, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot(c.keys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        const HWA_FLASH_INFO& flash = Adapter(pf_)->FlashInfo;
        EXPECT_EQ(flash.FlashId, c.id);
        EXPECT_EQ(flash.ChipSize, c.chipSize);
        EXPECT_EQ(flash.BoundPart.SmallSector, c.page);
        EXPECT_EQ(Model().dataflashPageSizeCommands(), c.pageCommands);
        // The chip must be deselected after identification in each row, including those where no
        // part answered.
        EXPECT_FALSE(Model().chipSelected());
        u16 id = 0;
        EXPECT_EQ(HwaGetFlashId(pf_, &id), c.idStatus);
    }
}

TEST_F(ZandorFlashTest, KnownIdIsNotAskedAgain) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    const unsigned steps = Model().spiSteps();
    // Without this check a step counter that never moved would let the comparison at the end pass
    // without proving anything.
    ASSERT_GT(steps, 0u);
    u16 id = 0;
    u32 size = 0;
    EXPECT_EQ(HwaGetFlashId(pf_, &id), HWA_SUCCESS);
    EXPECT_EQ(HwaGetFlashSize(pf_, &size), HWA_SUCCESS);
    EXPECT_EQ(id, 0xEF40);
    // This is 1 MB, whereas the identification test expects a ChipSize of 4 MB beside the same id.
    // The reported size and the size of the chip are separate values, so one can't stand in for
    // the other.
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(Model().spiSteps(), steps);
}

TEST_F(ZandorFlashTest, SingleReadsAndWritesAreLittleEndian) {
    const std::vector<std::uint8_t> image = Pattern(4u << 20);
    Boot("", "", 0x7C00, image);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u32 dword = 0;
    u16 word = 0;
    u8 byte = 0;
    ASSERT_EQ(HwaReadFlash32(pf_, 4, &dword), HWA_SUCCESS);
    EXPECT_EQ(dword, 0x40302010u);
    ASSERT_EQ(HwaReadFlash16(pf_, 5, &word), HWA_SUCCESS);
    EXPECT_EQ(word, 0x3020);
    ASSERT_EQ(HwaReadFlash8(pf_, 0x1001, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, image[0x1001]);

    // Addresses 0x3000 and 0x3010 lie above the 0x2000 bytes that Pattern fills, so they still
    // hold 0xFF. Programming NOR flash can only clear bits, so fresh addresses for further writes
    // should be erased ones too.
    ASSERT_EQ(HwaWriteFlash16(pf_, 0x3000, 0x1234), HWA_SUCCESS);
    ASSERT_EQ(HwaReadFlash8(pf_, 0x3000, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, 0x34);
    ASSERT_EQ(HwaReadFlash8(pf_, 0x3001, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, 0x12);
    ASSERT_EQ(HwaWriteFlash32(pf_, 0x3010, 0xA1B2C3D4), HWA_SUCCESS);
    ASSERT_EQ(HwaReadFlash32(pf_, 0x3010, &dword), HWA_SUCCESS);
    EXPECT_EQ(dword, 0xA1B2C3D4u);
    EXPECT_FALSE(Model().chipSelected());
    // A width of 3 is none of the one, two and four byte accesses used above, and both internal
    // functions must refuse it as a parameter error.
    EXPECT_EQ(_HwaZandorReadFlash(pf_, 0, &dword, 3), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaZandorWriteFlash(pf_, 0, 0, 3), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorFlashTest, DataFlashPagesOf528TranslateTheAddress) {
    const std::vector<std::uint8_t> image = Pattern(4u << 20);
    Boot("flash = \"dataflash\"\nflash_jedec = 0x1F2701", "", 0x7C00, image);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // Identification during the open also writes the header register. Clearing the trace here lets
    // the expected list hold the header of this one read and nothing else.
    hwahost::sim::ClearTrace();
    u8 byte = 0;
    ASSERT_EQ(HwaReadFlash8(pf_, 1000, &byte), HWA_SUCCESS);
    // Address 1000 is 1 * 528 + 472. The page number goes above ten bits of byte offset, so the
    // address becomes (1 << 10) + 472 = 0x5D8, with the read opcode 0x03 in the top byte.
    EXPECT_EQ(kestrup_test::RegisterWritesTo(kSpiHeaderOffset, 2), std::vector<u32>{0x030005D8u})
        << "page 1, byte 472";
    EXPECT_EQ(byte, image[1000]);
}

TEST_F(ZandorFlashTest, BulkReadStepsThroughTheDataRegister) {
    const std::vector<std::uint8_t> image = Pattern(4u << 20);
    Boot("", "", 0x7C00, image);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    u8 buffer[10] = {};
    u32 length = sizeof(buffer);
    ASSERT_EQ(_HwaZandorReadFlashData(pf_, 0x100, buffer, &length, nullptr), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer, &image[0x100], sizeof(buffer)), 0);
    std::vector<u32> dataSteps;
    // Only control writes with the data phase bit move data. Of those, the send-header bit and the
    // two-bit length field are kept, so that other control bits can change without upsetting the
    // comparison.
    for (u32 control : kestrup_test::RegisterWritesTo(kSpiControlOffset, 2)) {
        if ((control & ZANDOR_SPI_DATA_PHASE) != 0) {
            dataSteps.push_back(control & (ZANDOR_SPI_SEND_HEADER | (3u << ZANDOR_SPI_DATA_LEN_SHIFT)));
        }
    }
    // Ten bytes take steps of 4, 4 and 2. A full dword is coded as length 0, the last step carries
    // length 2, and only the first one sends the header.
    EXPECT_EQ(dataSteps, (std::vector<u32>{ZANDOR_SPI_SEND_HEADER, 0, 2u << ZANDOR_SPI_DATA_LEN_SHIFT}));
    EXPECT_FALSE(Model().chipSelected());

    u32 small = 16;
    // A length below the image size is refused, and the length variable then returns the size that
    // is needed, 1 MB.
    EXPECT_EQ(HwaReadFlashImage(pf_, buffer, &small, nullptr), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(small, 0x100000u);
    length = 10;
    // Ten bytes from 0xFFFFC would end at 0x100006, six past the end of the flash. The refusal
    // returns the whole flash size in length, not the four bytes that were left, so a caller must
    // not take it as a count of bytes read.
    EXPECT_EQ(_HwaZandorReadFlashData(pf_, 0xFFFFC, buffer, &length, nullptr), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 0x100000u);
}

TEST_F(ZandorFlashTest, SemaphoreHeldByFirmware) {
    Boot("semaphore_held_ms = 9000");
    ASSERT_EQ(Open(), HWA_SUCCESS) << "identification failing does not fail the open";
    EXPECT_EQ(Adapter(pf_)->FlashInfo.FlashId, 0);
    EXPECT_TRUE(
        Contains(Messages(), "_HwaZandorGetFlashInformation: Error: Failed to obtain flash ownership."));
    // The ten tries took 8 s; the firmware lets go at 9 s.
    ASSERT_EQ(_HwaZandorAcquireFlashOwnership(pf_, FALSE), HWA_SUCCESS);
    // Ownership shows in two registers: bit 0 of the semaphore and a hold mask of all ones.
    // Release has to clear both, which the checks after it confirm.
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_FLASH_SEMAPHORE) & 1, 1u);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_FLASH_HOLD_MASK_LOW), 0xFFFFFFFFu);
    ASSERT_EQ(_HwaZandorReleaseFlashOwnership(pf_), HWA_SUCCESS);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_FLASH_SEMAPHORE) & 1, 0u);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_FLASH_HOLD_MASK_LOW), 0u);

    Boot("semaphore_held_ms = 9000");
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    // After this open the firmware still has the semaphore for longer than the acquire keeps
    // trying, so the call times out. In the first half, the wait during the open had already used
    // up most of the 9 s.
    EXPECT_EQ(_HwaZandorAcquireFlashOwnership(pf_, FALSE), HWA_TIMEOUT_ERROR);
}

// A PF whose BARs are gone reads the semaphore as held for ever: its flash reads fail at once with
// "Cannot access to registers" rather than after ten tries of the semaphore, and the caller's value is
// no flash data.
TEST_F(ZandorFlashTest, ADeadPfReadsNoFlashAndFailsAtOnce) {
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "BARs cleared" : "decoding off");
        Boot();
        ASSERT_EQ(Open(), HWA_SUCCESS);
        if (clear) {
            kestrup_test::ClearBars(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
        } else {
            kestrup_test::SilenceFunction(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
        }
        // The size comes from what the open stored, so it is still available with the function
        // gone. The 0x5A fill makes any byte copied by a failing read visible at the end of the
        // loop.
        std::vector<std::uint8_t> image(Adapter(pf_)->FlashInfo.FlashSize, 0x5A);
        kestrup_test::ExpectEachAnswers(
            {
                {"ReadFlash32",
                 [&] {
                     u32 value = 0;
                     return HwaReadFlash32(pf_, 0x100, &value);
                 }},
                {"ReadFlash16",
                 [&] {
                     u16 value = 0;
                     return HwaReadFlash16(pf_, 0x100, &value);
                 }},
                {"ReadFlash8",
                 [&] {
                     u8 value = 0;
                     return HwaReadFlash8(pf_, 0x100, &value);
                 }},
                {"ReadFlashImage",
                 [&] {
                     // The full size is passed so that the call can't fail for lack of space,
                     // which would hide the register error being tested.
                     u32 length = static_cast<u32>(image.size());
                     return HwaReadFlashImage(pf_, image.data(), &length, nullptr);
                 }},
                {"ReadZIzareId",
                 [&] {
                     u32 id = 0;
                     return HwaReadZIzareId(pf_, &id);
                 }},
            },
            HWA_CANNOT_ACCESS_REGISTERS, 1000u);
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0x5A; }));
    }
}

TEST_F(ZandorFlashTest, StuckSpiMasterFailsReadsAndReleasesTheChip) {
    Boot("spi_stuck_busy = true");
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    // As if identified: a part the stuck master could not name has no size to read within.
    Adapter(pf_)->FlashInfo.BoundPart.ReadOpcode = 0x03;
    Adapter(pf_)->FlashInfo.FlashSize = 0x100000;
    u32 value = 0;
    EXPECT_EQ(HwaReadFlash32(pf_, 0, &value), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Contains(Messages(), "_HwaZandorSetSpiControlRegister: Busy bit still set!"));
    // The failing path has to deselect the chip as well. A part left selected would take the next
    // opcode as more of the old transaction.
    EXPECT_FALSE(Model().chipSelected());
}

TEST_F(ZandorFlashTest, StatusRegisterWriteReachesThePart) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(_HwaZandorWriteStatusRegister(pf_, TRUE), HWA_SUCCESS);
    HwaDelayMilliseconds(20); // the part is busy with the first write meanwhile
    ASSERT_EQ(_HwaZandorWriteStatusRegister(pf_, FALSE), HWA_SUCCESS);
    // The list is exact and in call order: TRUE sends 0x02, then FALSE sends 0xBE. If the second
    // write were lost, only one byte would be here.
    EXPECT_EQ(Model().flashStatusWrites(), (std::vector<std::uint8_t>{0x02, 0xBE}));
    EXPECT_FALSE(Model().chipSelected());
}

} // namespace
} // namespace zandortest
