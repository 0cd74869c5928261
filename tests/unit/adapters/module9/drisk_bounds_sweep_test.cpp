// The programmable adapter has no NVM the library may reach: every public flash and NVM operation, at the
// edges a sweep tries on other families, answers a failure and changes nothing, and no size is reported.
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "drisk_fixture.h"
#include "nvm_bounds.h"

namespace drisktest {
namespace {

using kestrup_test::NvmBoundsRow;
using kestrup_test::NvmImage;
using kestrup_test::Refused;

// Opens the programmable adapter and calls the flash, EEPROM and NVM functions, expecting failure
// from each. The size queries are checked directly. The other calls become table rows holding a
// name, a callable that returns the library's status, and the expected refusal: first a set
// repeated at several offsets, then calls with fixed arguments. CheckNvmBounds receives them all
// as one list. The callables ignore their NvmImage argument and bring buffers of their own.
TEST_F(DriskTest, EveryFlashAndNvmOperationIsRefused) {
    BootOpen("", kUpdateToolFlags);
    const HWA_ADAPTER_HANDLE* h = &handle_;
    // A nonzero start value, so the zero expected after the failed call must have been written by
    // that call.
    u32 size = 0xA5A5A5A5u;
    EXPECT_NE(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0u) << "no flash size is reported";
    // The description of the protected part keeps the part's own size; no operation reaches into it.
    size = 0;
    (void)HwaGetFlashChipSize(handle_, &size);
    // The size was zeroed just before, so 0x100000 (1 MiB) has to come from the call, whose status
    // is left unjudged.
    EXPECT_EQ(size, 0x100000u);
    EXPECT_NE(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);

    std::vector<NvmBoundsRow> rows;
    // The offsets are the start, both sides of the 0x1000 boundary and the highest 32-bit value. A
    // 2-byte access at 0xFFF straddles the boundary, and one at 0xFFFFFFFF runs past the 32-bit
    // range. Nine rows at each of four offsets make 36.
    for (const u32 at : {0u, 0xFFFu, 0x1000u, 0xFFFFFFFFu}) {
        // std::to_string writes decimal, so a failure at 0xFFF is named "at 4095".
        const std::string place = " at " + std::to_string(at);
        // The offset is captured by value because the row runs after the loop has ended; a
        // reference to it would dangle.
        rows.push_back({"flash read of 1 byte" + place,
                        [h, at](NvmImage*) {
                            u8 v = 0;
                            return HwaReadFlash8(*h, at, &v);
                        },
                        Refused()});
        rows.push_back({"flash read of 2 bytes" + place,
                        [h, at](NvmImage*) {
                            u16 v = 0;
                            return HwaReadFlash16(*h, at, &v);
                        },
                        Refused()});
        rows.push_back({"flash read of 4 bytes" + place,
                        [h, at](NvmImage*) {
                            u32 v = 0;
                            return HwaReadFlash32(*h, at, &v);
                        },
                        Refused()});
        rows.push_back({"flash write of 1 byte" + place,
                        [h, at](NvmImage*) { return HwaWriteFlash8(*h, at, 1); }, Refused()});
        rows.push_back({"flash write of 2 bytes" + place,
                        [h, at](NvmImage*) { return HwaWriteFlash16(*h, at, 1); }, Refused()});
        rows.push_back({"flash write of 4 bytes" + place,
                        [h, at](NvmImage*) { return HwaWriteFlash32(*h, at, 1); }, Refused()});
        // The length stays 0x1000, so from 0xFFF the range crosses into the next block, and from
        // 0xFFFFFFFF its end does not fit in 32 bits.
        rows.push_back({"region erase" + place,
                        [h, at](NvmImage*) { return HwaEraseFlashRegion(*h, at, 0x1000); }, Refused()});
        rows.push_back({"EEPROM word read" + place,
                        [h, at](NvmImage*) {
                            u16 v = 0;
                            return HwaReadEeprom16(*h, at, &v);
                        },
                        Refused()});
        rows.push_back({"EEPROM word write" + place,
                        [h, at](NvmImage*) { return HwaWriteEeprom16(*h, at, 1); }, Refused()});
    }
    // These rows do not vary with the offset, so they are built once, outside the loop; where a
    // position or module is needed they pass 0.
    std::vector<NvmBoundsRow> whole{
        {"flash image read",
         [h](NvmImage*) {
             std::vector<u8> buffer(0x10000);
             // The length is passed by pointer and starts as the buffer's full capacity, so a
             // short buffer is no reason for the refusal.
             u32 length = static_cast<u32>(buffer.size());
             return HwaReadFlashImage(*h, buffer.data(), &length, nullptr);
         },
         Refused()},
        {"flash image write",
         [h](NvmImage*) {
             std::vector<u8> image(0x1000, 0x5A);
             return HwaWriteFlashImage(*h, image.data(), static_cast<u32>(image.size()), nullptr);
         },
         Refused()},
        {"flash region write",
         [h](NvmImage*) {
             std::vector<u8> data(0x1000, 0x5A);
             return HwaWriteFlashRegion(*h, data.data(), static_cast<u32>(data.size()), 0, nullptr);
         },
         Refused()},
        {"chip erase", [h](NvmImage*) { return HwaEraseFlashImage(*h); }, Refused()},
        {"module read",
         [h](NvmImage*) {
             u8 buffer[16] = {};
             return HwaReadFlashModule(*h, 0, 0, buffer, sizeof(buffer));
         },
         Refused()},
        {"module update",
         [h](NvmImage*) {
             std::vector<u8> image(0x1000, 0x5A);
             return HwaUpdateFlashModule(*h, 0, image.data(), static_cast<u32>(image.size()));
         },
         Refused()},
        {"module checksum update", [h](NvmImage*) { return HwaUpdateFlashModuleChecksum(*h, 0); }, Refused()},
        {"EEPROM buffer read",
         [h](NvmImage*) {
             u16 buffer[4] = {};
             return HwaReadEepromBuffer16(*h, 0, 4, buffer);
         },
         Refused()},
        {"EEPROM buffer write",
         [h](NvmImage*) {
             u16 buffer[4] = {1, 2, 3, 4};
             return HwaWriteEepromBuffer16(*h, 0, 4, buffer);
         },
         Refused()},
        {"EEPROM checksum update", [h](NvmImage*) { return HwaUpdateEepromChecksum(*h); }, Refused()},
        {"EEPROM image write",
         [h](NvmImage*) {
             // The size passed is the vector's element count, 64 words, not its 128 bytes.
             std::vector<u16> image(64, 0x1234);
             return HwaWriteEepromImage(*h, image.data(), static_cast<u32>(image.size()), FALSE, nullptr);
         },
         Refused()},
        {"NVM verification",
         [h](NvmImage*) {
             // Erased flash reads as 0xFF, so a verification that compared against blank contents
             // would find a match and return success, which this row would catch.
             std::vector<u8> image(0x1000, 0xFF);
             s32 result = 0;
             u32 at = 0;
             return HwaVerifyNvm(*h, image.data(), static_cast<u32>(image.size()), &result, &at, nullptr);
         },
         Refused()},
        {"flash verification",
         [h](NvmImage*) {
             std::vector<u8> image(0x1000, 0xFF);
             u32 at = 0;
             return HwaVerifyFlash(*h, 0, image.data(), static_cast<u32>(image.size()), &at, nullptr);
         },
         Refused()},
    };
    // Moving avoids copying each name and callable; the list is not used again afterwards.
    for (NvmBoundsRow& row : whole) {
        rows.push_back(std::move(row));
    }
    // The callables reach the handle through a pointer to the fixture's member, so the fixture
    // must outlive this call. The list holds 49 rows: 36 by offset and 13 with fixed arguments.
    kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
}

} // namespace
} // namespace drisktest
