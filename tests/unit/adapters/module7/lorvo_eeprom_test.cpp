// The 100-gigabit EEPROM operations on the shadow RAM, against the model's firmware: the tool's reads,
// buffer reads, the version strings and ZIzareId, word writes, the checksum update with its commit,
// write activate and the image writer.
#include <cstring>
#include <string>
#include <vector>

#include "lorvo_sr_fixture.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::LoggedCommand;
using hwasim::lorvo::Transport;

class LorvoEepromTest : public LorvoToolOpenTest {};

// GetEepromSize answers the size read at open and fills the EEPROM description; the last word reads, the
// word past it is refused before anything reaches the firmware.
TEST_F(LorvoEepromTest, ToolReadsOnBothTransports) {
    for (u8 revision : {2, 0}) {
        SCOPED_TRACE(revision);
        ToolOpen("", revision);
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, 16384u);
        const HWA_EEPROM_INFO* info = HwaGetEepromInfo(handle_);
        EXPECT_EQ(info->SizeInWords, 16384u);
        EXPECT_EQ(info->Kind, 2u);
        EXPECT_EQ(info->Present, 1u);
        EXPECT_EQ(info->Detected, 1u);
        EXPECT_EQ(AllCommands(), 0u) << "the size is the one read at open";

        Sr()[size - 1] = 0xA55A;
        u16 value = 0;
        ASSERT_EQ(HwaReadEeprom16(handle_, size - 1, &value), HWA_SUCCESS);
        EXPECT_EQ(value, 0xA55Au);
        ExpectBracketsGiven();

        Model().clearCommands();
        EXPECT_EQ(HwaReadEeprom16(handle_, size, &value), HWA_PARAMETER_INVALID);
        EXPECT_EQ(AllCommands(), 0u);
        EXPECT_TRUE(Logged("ERROR: Offset is beyond Shadow RAM limit.\n"));
        ExpectBracketsGiven();
        Stop();
    }
}

// Without flash access there is no flash ownership to take: the reads say so and give the tools queue back.
TEST_F(LorvoEepromTest, EepromAccessAloneCannotTakeFlashOwnership) {
    ToolOpen("", 2, HWA_INIT_FLAG_EEPROM);
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("ERROR: Failed to acquire flash ownership\n"));
    std::vector<u16> buffer(4);
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, 4, buffer.data()), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    u32 size = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
    EXPECT_TRUE(HwaFamilyOperation7(handle_, 0x40));
}

// A run may be the whole shadow RAM, also the largest one, whose word count does not fit 16 bits.
TEST_F(LorvoEepromTest, BufferReads) {
    for (u32 exponent : {5u, 7u}) {
        SCOPED_TRACE(exponent);
        ToolOpen("shadow_ram_exponent = " + std::to_string(exponent));
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
        ASSERT_EQ(size, 512u << exponent);
        ASSERT_EQ(Sr().size(), size);
        for (u32 i = 0; i < size; i++) {
            Sr()[i] = static_cast<u16>(i * 7u + 1u);
        }
        std::vector<u16> all(size + 1, 0);
        ASSERT_EQ(HwaReadEepromBuffer16(handle_, 0, size, all.data()), HWA_SUCCESS);
        EXPECT_TRUE(std::equal(Sr().begin(), Sr().end(), all.begin()));
        const struct {
            u32 offset, count;
        } refused[] = {{0, size + 1}, {0, 0}, {size, 1}, {size - 2, 3}, {1, 0xFFFFFFFFu}};
        for (const auto& r : refused) {
            EXPECT_EQ(HwaReadEepromBuffer16(handle_, r.offset, r.count, all.data()), HWA_PARAMETER_INVALID)
                << r.offset << "+" << r.count;
        }
        ExpectBracketsGiven();
        Stop();
    }
}

TEST_F(LorvoEepromTest, VersionStringsAndZIzareId) {
    ToolOpen();
    Sr()[HWA_LORVO_SR_NVM_VERSION] = 0x1234;
    Sr()[HWA_LORVO_SR_MAP_VERSION] = 0x2056;
    char text[64] = {};
    ASSERT_EQ(HwaGetNvmVersionString(handle_, text), HWA_SUCCESS);
    EXPECT_STREQ(text, "1.34 MAP2.56");

    // The map version string takes the image's NVM version word when an image is given.
    std::vector<u16> image(0x40, 0);
    image[HWA_LORVO_SR_IMAGE_NVM_VERSION] = 0xF0A1;
    image[HWA_LORVO_SR_MAP_VERSION] = 0x3B07;
    ASSERT_EQ(HwaGetNvmMapVersionString(handle_, image.data(), 0x40, text), HWA_SUCCESS);
    EXPECT_STREQ(text, "f.a1 MAP3.07");
    EXPECT_EQ(HwaGetNvmMapVersionString(handle_, image.data(), HWA_LORVO_SR_IMAGE_NVM_VERSION, text),
              HWA_EEPROM_INDEX_BAD);

    Sr()[HWA_LORVO_SR_ZIZARE_ID_LOW] = 0x5678;
    Sr()[HWA_LORVO_SR_ZIZARE_ID_HIGH] = 0x1234;
    u32 id = 0;
    ASSERT_EQ(HwaReadZIzareId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x12345678u);
    ExpectBracketsGiven();
}

// The software checksum over the model's shadow RAM is the word the image holds.
TEST_F(LorvoEepromTest, CalculatedChecksumMatchesTheStoredWord) {
    ToolOpen();
    u16 checksum = 0;
    ASSERT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), HWA_SUCCESS);
    EXPECT_EQ(checksum, Sr()[LORVO_SR_SW_CHECKSUM_WORD]);
    ExpectBracketsGiven();
}

TEST_F(LorvoEepromTest, WriteActivateFlagByte) {
    const struct {
        u32 flags;
        u8 byte;
    } rows[] = {
        {0, 0x06},
        {HWA_LORVO_UPDATE_ACTIVATE_MODULE14, 0x0E},
        {HWA_LORVO_UPDATE_PRESERVE_FULL | HWA_LORVO_UPDATE_ACTIVATE_MODULE7, 0x12},
        {HWA_LORVO_UPDATE_PRESERVE_NONE | HWA_LORVO_UPDATE_ACTIVATE_MODULE14 |
             HWA_LORVO_UPDATE_ACTIVATE_MODULE7 | HWA_LORVO_UPDATE_ACTIVATE_MODULE13,
         0x38},
        {HWA_LORVO_UPDATE_PRESERVE_NONE | HWA_LORVO_UPDATE_PRESERVE_FULL, 0x00},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(_HwaLorvoWriteActivateFlagByte(row.flags), row.byte) << std::hex << row.flags;
    }
}

} // namespace
} // namespace lorvotest
