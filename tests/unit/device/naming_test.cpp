// Naming an open adapter's flash part, and branding a device found by its configuration header.
#include <cstring>
#include <string>
#include <vector>

#include "device_api_fixture.h"
#include "hwastrings.h"
#include "hwbus_i.h"
#include "winhwbus_i.h"

namespace {

// What the family's GetFlashId slot answers.
inline HWA_STATUS g_idStatus = 0;
// The slot is a plain function pointer, so its lambda can capture nothing; the test hands it the
// answer through these two globals.
inline u16 g_id = 0;

// The fixture puts a fake flash id query behind the open adapter and leaves the family's naming
// slot empty, so the library has to work out the name itself. A test sets the globals, then calls
// Name.
class FlashPartNameTest : public deviceapitest::DeviceApiTest {
  protected:
    void SetUp() override {
        DeviceApiTest::SetUp();
        ops_->GetFlashPartName = nullptr;
        // The id is stored even when the status is a failure, because the unknown-id case expects
        // the number in its text: 0xABCD gives "Unknown [ABCD]".
        ops_->GetFlashId = [](HWA_ADAPTER_HANDLE, u16* id) -> HWA_STATUS {
            *id = g_id;
            return g_idStatus;
        };
        // Globals outlive a test, so each one starts again from success and id 0.
        g_idStatus = 0;
        g_id = 0;
    }

    // The name in a buffer of 'size' bytes; checks that nothing is written past it.
    std::string Name(u32 size, HWA_STATUS* status, u32* length) {
        // Eight extra bytes follow the size the callee is told about; the first of them must still
        // hold 'x' after the call.
        std::vector<char> buffer(size + 8, 'x');
        *length = size;
        *status = HwaGetFlashPartNameString(handle_, buffer.data(), length);
        EXPECT_EQ(buffer[size], 'x') << "written past the buffer";
        // The scan stops at the stated size, so a name left without a terminator shows up as a
        // wrong text and not as an overrun.
        return std::string(buffer.data(), strnlen(buffer.data(), size));
    }
};

TEST_F(FlashPartNameTest, NamesThePartOrSaysWhyNot) {
    // On success the length becomes that of the full name, even when the text is cut: "Winbond
    // W25Q Family" has 19 characters, of which 8 bytes hold 7 and the terminator. On a failure the
    // length stays as passed in, 64 or 4.
    struct Case {
        const char* what;
        HWA_STATUS idStatus;
        u16 id;
        u32 size;
        HWA_STATUS status;
        const char* text; // NULL: the buffer is not looked at
        u32 length;       // after the call
    } cases[] = {
        {"a listed part", 0, 0xEF40, 64, 0, "Winbond W25Q Family", 19},
        {"cut to the buffer, full length reported", 0, 0xEF40, 8, 0, "Winbond", 19},
        {"an unlisted part is the generic one", 0, 0x1234, 64, 0, "Generic JEDEC Flash", 19},
        {"no flash", HWA_FLASH_DOES_NOT_EXIST, 0xFFFF, 64, HWA_FLASH_DOES_NOT_EXIST, "No FLASH", 64},
        {"no flash, short buffer", HWA_FLASH_DOES_NOT_EXIST, 0xFFFF, 4, HWA_FLASH_DOES_NOT_EXIST, "No ", 4},
        {"unknown id", HWA_FLASH_ID_UNKNOWN, 0xABCD, 64, HWA_FLASH_ID_UNKNOWN, "Unknown [ABCD]", 64},
        {"other failures pass unchanged", HWA_ADAPTER_NO_EEPROM, 0xEF40, 64, HWA_ADAPTER_NO_EEPROM, nullptr,
         64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_idStatus = c.idStatus;
        g_id = c.id;
        HWA_STATUS status = 0;
        u32 length = 0;
        const std::string text = Name(c.size, &status, &length);
        EXPECT_EQ(status, c.status);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(length, c.length);
    }
}

TEST_F(FlashPartNameTest, ABoundPartNamesItselfAndTheFamilyMayAnswerFirst) {
    // This id is a listed part, so getting "Bound Part" shows that the bound record goes before
    // the id.
    g_id = 0xEF40;
    adapter_->FlashInfo.PartBound = TRUE;
    adapter_->FlashInfo.BoundPart.Name = "Bound Part";
    HWA_STATUS status = 0;
    u32 length = 0;
    EXPECT_EQ(Name(64, &status, &length), "Bound Part");
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(length, 10u);

    // A bound record without a name counts as no flash.
    adapter_->FlashInfo.BoundPart.Name = nullptr;
    // The id query would still succeed here, yet it isn't used as a fallback.
    EXPECT_EQ(Name(64, &status, &length), "No FLASH");
    EXPECT_EQ(status, HWA_FLASH_DOES_NOT_EXIST);

    // The family's own answer wins unless it is "Not Implemented".
    ops_->GetFlashPartName = [](HWA_ADAPTER_HANDLE, char* buffer, u32* length) -> HWA_STATUS {
        std::strcpy(buffer, "Family");
        *length = 6;
        // A status that is neither success nor "Not Implemented" must come back unchanged along
        // with the family's text.
        return 0x086A1234u;
    };
    EXPECT_EQ(Name(64, &status, &length), "Family");
    EXPECT_EQ(status, 0x086A1234u);
    // This stub touches neither buffer nor length, so both results must come from the bound
    // record.
    ops_->GetFlashPartName = [](HWA_ADAPTER_HANDLE, char*, u32*) -> HWA_STATUS {
        return HWA_NOT_IMPLEMENTED;
    };
    adapter_->FlashInfo.BoundPart.Name = "Bound Part";
    EXPECT_EQ(Name(64, &status, &length), "Bound Part");
    EXPECT_EQ(status, 0u);
}

TEST_F(FlashPartNameTest, RefusesBadHandlesAndMissingLength) {
    char buffer[16];
    u32 length = sizeof(buffer);
    EXPECT_EQ(HwaGetFlashPartNameString(nullptr, buffer, &length), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaGetFlashPartNameString(Foreign(), buffer, &length), HWA_ADAPTER_HANDLE_INVALID);
    // The handle is valid here, so the refusal can only be about the missing length.
    EXPECT_EQ(HwaGetFlashPartNameString(handle_, buffer, nullptr), HWA_PARAMETER_INVALID);
}

using BusRecordTest = deviceapitest::DeviceApiTest;

TEST_F(BusRecordTest, BrandsTheFirstEnumeratedDeviceWithTheRecordsIds) {
    HWA_DEVICE_LOCATION bare = kestrup_test::BareLocation(3, 0, 0);
    PCI_DEVICE header;
    std::memset(&header, 0, sizeof(header));
    ASSERT_EQ(HwaReadPciConfigSpace(&bare, reinterpret_cast<u32*>(&header), 16), 0u);

    char expected[128];
    u32 expectedLength = sizeof(expected);
    ASSERT_EQ(HwaGetBrandingStringByLocation(&bare, expected, &expectedLength), 0u);
    // Pinning the text keeps the two lookups from agreeing on a wrong name.
    ASSERT_STREQ(expected, "Orvane(R) Kelto Gigabit Hub Connection KH-93E");

    char buffer[128];
    u32 length = sizeof(buffer);
    EXPECT_EQ(HwaGetBrandingStringByBusRecord(&header, buffer, &length), 0u);
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(length, expectedLength);

    // No enumerated device carries these ids: the search's failure is the answer.
    PCI_DEVICE nobody = header;
    nobody.DeviceId = 0x0BAD;
    // The length is the buffer size going in and the name's length coming out, so it is set again
    // before the next call.
    length = sizeof(buffer);
    const HWA_STATUS status = HwaGetBrandingStringByBusRecord(&nobody, buffer, &length);
    EXPECT_NE(status, 0u);
    // This tells a search that found nothing from a call refused for its arguments.
    EXPECT_NE(status, HWA_PARAMETER_INVALID);

    EXPECT_EQ(HwaGetBrandingStringByBusRecord(nullptr, buffer, &length), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetBrandingStringByBusRecord(&header, nullptr, &length), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetBrandingStringByBusRecord(&header, buffer, nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
