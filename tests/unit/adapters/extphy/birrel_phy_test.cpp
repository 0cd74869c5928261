// The external copper PHY's five-field firmware version, on the copper PHY model.
#include <cstring>

#include "extphy_rig.h"

namespace {

using extphytest::ExternalPhyRig;

// One board answers four version calls: the text at full length and cut short, the record by
// index, and the packed word, each compared with the same version.
TEST_F(ExternalPhyRig, CopperPhyVersionInFiveFields) {
    OpenAquantia();
    char text[32] = {};
    ASSERT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "1.2.3.4.56");
    // Four bytes hold three characters and the terminator. The cut is no error, the call still
    // answers 0.
    char shortText[4] = {};
    ASSERT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, shortText, sizeof(shortText)), 0u);
    EXPECT_STREQ(shortText, "1.2") << "cut to the buffer";
    HWA_PHY_FIRMWARE_VERSION record{};
    EXPECT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 2, &record), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 0, &record), 0u);
    // Bit 31 is set in each of the five fields. The last is 0x56, so the text's "56" is its
    // hexadecimal digits.
    const HWA_PHY_FIRMWARE_VERSION expected{
        {0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u, 0x80000056u}};
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0);
    u16 word = 0;
    ASSERT_EQ(HwaGetExternalPhyFirmwareVersion(handle_, &word), 0u);
    // The first two fields, a byte each: 1 << 8 | 2.
    EXPECT_EQ(word, 0x0102);
}

} // namespace
