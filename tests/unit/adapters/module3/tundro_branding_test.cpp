// The device ids the family settles and its branding table agree: the module claims exactly the ids the
// shared code knows, each has a product text of its own, and the virtual functions' texts say so.
#include <gtest/gtest.h>

#include <string>

#include "module3/module3.h"
#include "module3/shared/tundro_api.h"
#include "module3/tundro_i.h"

namespace {

std::string BrandingOf(u16 device) {
    HWA_DEVICE_IDS ids{TUNDRO_VENDOR_ID, device, 0xFFFF, 0xFFFF, 0};
    char text[128] = {};
    u32 length = sizeof(text);
    EXPECT_EQ(_HwaModule3GetBrandingStringByPciDevice(&ids, text, &length), 0u);
    return text;
}

TEST(TundroDeviceIds, ClaimedIdsHaveTheirOwnProductTexts) {
    u32 claimed = 0;
    for (u32 device = 0; device <= 0xFFFF; device++) {
        HWA_DEVICE_IDS ids{TUNDRO_VENDOR_ID, static_cast<u16>(device), 0, 0, 0};
        const bool known = tundro_mac_type_of_device(static_cast<u16>(device)) != tundro_mac_unknown;
        ASSERT_EQ(_HwaModule3IsPciDeviceSupported(&ids) != FALSE, known) << std::hex << device;
        if (!known) {
            continue;
        }
        claimed++;
        SCOPED_TRACE(testing::Message() << std::hex << device);
        const std::string text = BrandingOf(static_cast<u16>(device));
        EXPECT_NE(text, "Unknown Device");
        EXPECT_EQ(text.find("Virtual Function") != std::string::npos,
                  _HwaTundroIsVfDeviceId(static_cast<u16>(device)) != FALSE)
            << text;
    }
    EXPECT_EQ(claimed, 72u);
    // Another vendor's device of the same number is not the family's.
    HWA_DEVICE_IDS other{0x5A17, TUNDRO_DEV_ID_T102_1, 0, 0, 0};
    EXPECT_FALSE(_HwaModule3IsPciDeviceSupported(&other));
}

} // namespace
