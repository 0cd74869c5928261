// Branding by location, by ids and of an open adapter, on the simulated machine: the claiming
// module's table or the fallback table, short buffers, and the one board named by its NVM.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter_test_fixture.h"
#include "device_api.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "hwastrings.h"

namespace {

using kestrup_test::BareLocation;
using kestrup_test::FakeFamily;
using kestrup_test::SimFunction;
using kestrup_test::SimMachine;

constexpr const char* kTargetText = "Orvane(R) Kelto Gigabit Hub Connection KH-93E";
// 42 characters, so it needs 43 bytes with the terminator.
constexpr const char* kServerText = "Orvane(R) Kelto Gigabit Server Card KS-210";
// 47 characters, so it needs 48 bytes. A buffer of 45 bytes lies between the two server texts,
// which the test of the cut text uses.
constexpr const char* kServerLiteText = "Orvane(R) Kelto Gigabit Server Card KS-210 Lite";

class BrandingTest : public devicetest::DeviceLayerTest {
  protected:
    // The base class comes first, so the library session exists before the machine and the family.
    // Only the devices 0xC93E and 0xC90C are claimed; the other two functions have to be named by
    // the fallback table.
    void SetUp() override {
        DeviceLayerTest::SetUp();
        machine_ = std::make_unique<SimMachine>(std::vector<SimFunction>{
            devicetest::Board("0000:03:00.0"),
            SimFunction{"0000:03:00.1", 0x6E2B, 0x7F02, 0x6E2B, 0x0001}, // a maker's non-network function
            SimFunction{"0000:04:00.0", 0x6E2B, 0xC90C, 0x6E2B, 0x5A0C}, // the server board
            SimFunction{"0000:05:00.0", 0x1234, 0x5678, 0x1234, 0x0001}, // nobody's device
        });
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        family_->Claim(0x6E2B, 0xC90C);
    }

    // Undone in the reverse order of SetUp, with the session last.
    void TearDown() override {
        family_.reset();
        machine_.reset();
        DeviceLayerTest::TearDown();
    }

    // The length goes in as the buffer size and comes back as the length of the text. Eight extra
    // bytes of 'x' follow the announced size, so a terminator written one byte too far is noticed.
    static std::string ByLocation(HWA_DEVICE_LOCATION location, u32 size, HWA_STATUS* status, u32* length) {
        std::vector<char> buffer(size + 8, 'x');
        *length = size;
        *status = HwaGetBrandingStringByLocation(&location, buffer.data(), length);
        EXPECT_EQ(buffer[size], 'x') << "written past the buffer";
        // With a size of 0 nothing is written, not even a terminator, so the buffer must not be
        // read as a string.
        return size == 0 ? std::string() : std::string(buffer.data());
    }

    // The flags decide whether the EEPROM can be consulted for the name. A failed open is recorded
    // here but does not end the test, so callers check the handle for null.
    HWA_ADAPTER_HANDLE OpenServerBoard(u32 flags) {
        HWA_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(HwaInitializeAdapter(BareLocation(4, 0, 0), nullptr, &handle, flags), 0u);
        return handle;
    }

    static std::string AdapterText(HWA_ADAPTER_HANDLE handle, u32 size, HWA_STATUS* status, u32* length) {
        std::vector<char> buffer(size + 8, 'x');
        *length = size;
        *status = HwaGetAdapterBrandingString(handle, buffer.data(), length);
        EXPECT_EQ(buffer[size], 'x') << "written past the buffer";
        // Limited to the announced size, so the guard bytes do not become part of the compared
        // text.
        return std::string(buffer.data(),
                           std::strlen(buffer.data()) < size ? std::strlen(buffer.data()) : size);
    }

    std::unique_ptr<SimMachine> machine_;
    std::unique_ptr<FakeFamily> family_;
};

TEST_F(BrandingTest, ByLocationFromTheClaimingModuleOrTheFallbackTable) {
    struct Case {
        HWA_DEVICE_LOCATION location;
        const char* text;
    } cases[] = {
        {BareLocation(3, 0, 0), kTargetText},
        {BareLocation(3, 0, 1), "Orvane(R) Crypto Offload Function"},
        {BareLocation(5, 0, 0), "Unknown Device"},
        {BareLocation(9, 0, 0), "Unknown Device"}, // no function there: reads as all ones
    };
    for (const Case& c : cases) {
        HWA_STATUS status = 0xFFFFFFFF;
        u32 length = 0;
        EXPECT_EQ(ByLocation(c.location, 64, &status, &length), c.text);
        EXPECT_EQ(status, 0u);
        // The length does not count the terminator, on success as well as on a cut.
        EXPECT_EQ(length, std::strlen(c.text));
    }
}

TEST_F(BrandingTest, ABareLocationIsNamedFromItsConfigurationSpace) {
    // The ids the lookup uses are those the function answers now.
    hwasim::ConfigSpace* config = hwahost::sim::CurrentMachine().configSpace(hwasim::Bdf{0, 3, 0, 1});
    ASSERT_NE(config, nullptr);
    // The device id changes from 0x7F02 to 0x7F04 after the machine was set up. The name must
    // follow, so a lookup may not rely on ids remembered from earlier.
    config->setIds(0x6E2B, 0x7F04, 0x01, 0x118000);
    HWA_STATUS status = 0;
    u32 length = 0;
    EXPECT_EQ(ByLocation(BareLocation(3, 0, 1), 64, &status, &length), "Orvane(R) Precision Timing Function");
}

TEST_F(BrandingTest, ShortBuffersCutTheTextAndReportTheNeededLength) {
    // 45 characters. The first call below offers 45 bytes, gets 44 characters and the terminator,
    // and is told 45; the retry with 46 bytes gets the whole text.
    const u32 full = (u32)std::strlen(kTargetText);
    HWA_STATUS status = 0;
    u32 length = 0;
    // Exactly as long as the text: no room for the terminator.
    EXPECT_EQ(ByLocation(BareLocation(3, 0, 0), full, &status, &length), std::string(kTargetText, full - 1));
    EXPECT_EQ(status, HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, full);
    // Retrying with length + 1 bytes succeeds.
    EXPECT_EQ(ByLocation(BareLocation(3, 0, 0), length + 1, &status, &length), kTargetText);
    EXPECT_EQ(status, 0u);
    // The same rule for a device no module claims.
    EXPECT_EQ(ByLocation(BareLocation(5, 0, 0), 5, &status, &length), "Unkn");
    EXPECT_EQ(status, HWA_NOT_ENOUGH_SPACE);
    // The whole of "Unknown Device", although only 4 characters fitted into the 5 bytes.
    EXPECT_EQ(length, 14u);
    // A size of 0 writes nothing.
    char untouched = 'x';
    length = 0;
    HWA_DEVICE_LOCATION location = BareLocation(3, 0, 0);
    // A size of 0 therefore serves as a query for the length, but its status is still the one for
    // a short buffer.
    EXPECT_EQ(HwaGetBrandingStringByLocation(&location, &untouched, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(length, full);

    char buffer[8];
    // All three pointers are required; each call leaves out one of them.
    EXPECT_EQ(HwaGetBrandingStringByLocation(nullptr, buffer, &length), 1u);
    EXPECT_EQ(HwaGetBrandingStringByLocation(&location, nullptr, &length), 1u);
    EXPECT_EQ(HwaGetBrandingStringByLocation(&location, buffer, nullptr), 1u);
}

TEST_F(BrandingTest, ByIdsWithoutTouchingTheHardware) {
    struct Case {
        // The first two rows share the device and differ in the third and fourth ids. With 0x4D6B
        // and 0xE6F1 the name ends in KH-93E, with zeros it is the general one.
        HWA_DEVICE_IDS ids;
        const char* text;
    } cases[] = {
        {{0x6E2B, 0xC93E, 0x4D6B, 0xE6F1, 0x03}, kTargetText},
        {{0x6E2B, 0xC93E, 0x0000, 0x0000, 0x03}, "Orvane(R) Kelto Gigabit Hub Connection"},
        {{0x6E2B, 0x7F00, 0x0000, 0x0000, 0x00}, "Orvane(R) Adapter Management Controller"},
        {{0x6E2B, 0xABCD, 0xFFFF, 0xFFFF, 0xFF}, "Unknown Device"},
    };
    // Drops the requests made while the fixture was set up, so the check after the loop covers the
    // lookups alone.
    hwahost::sim::ClearTrace();
    for (const Case& c : cases) {
        HWA_DEVICE_IDS ids = c.ids;
        char buffer[64];
        u32 length = sizeof(buffer);
        EXPECT_EQ(HwaGetBrandingStringByPciDevice(&ids, buffer, &length), 0u);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(length, std::strlen(c.text));
    }
    EXPECT_TRUE(hwahost::sim::Trace().empty()) << "no driver request for a lookup by ids";
    HWA_DEVICE_IDS ids = cases[0].ids;
    char small[10];
    u32 length = sizeof(small);
    EXPECT_EQ(HwaGetBrandingStringByPciDevice(&ids, small, &length), HWA_NOT_ENOUGH_SPACE);
    // 10 bytes hold exactly the 9 characters of the first word and the terminator.
    EXPECT_STREQ(small, "Orvane(R)");
    EXPECT_EQ(length, std::strlen(kTargetText));
    EXPECT_EQ(HwaGetBrandingStringByPciDevice(nullptr, small, &length), 1u);
}

// The module's table gives the name without "Lite", and the EEPROM can change it. With word 3 at 0
// the board is the Lite one, with 0x0800 it keeps the table's name. Without EEPROM access the
// table's name stands, but a failed read of word 3 gives the Lite name.
TEST_F(BrandingTest, TheServerBoardIsNamedByItsNvm) {
    struct Case {
        const char* what;
        u32 flags;
        std::vector<u16> eeprom;
        const char* text;
    } cases[] = {
        {"reduced version", 0x60000000, std::vector<u16>(64, 0), kServerLiteText},
        {"full version", 0x60000000,
         [] {
             std::vector<u16> e(64, 0);
             e[3] = 0x0800;
             return e;
         }(),
         kServerText},
        {"opened without EEPROM access", 0x40000000, std::vector<u16>(64, 0), kServerText},
        {"word 3 cannot be read", 0x20000000, std::vector<u16>(2, 0xFFFF), kServerLiteText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the open, so the adapter meets this content from its initialisation on.
        family_->eeprom = c.eeprom;
        HWA_ADAPTER_HANDLE handle = OpenServerBoard(c.flags);
        ASSERT_NE(handle, nullptr);
        HWA_STATUS status = 0xFFFFFFFF;
        u32 length = 0;
        EXPECT_EQ(AdapterText(handle, 64, &status, &length), c.text);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(length, std::strlen(c.text));
        // Released in each round, so the next case opens the board anew with its own flags and
        // EEPROM.
        HwaReleaseAdapter(handle);
    }
}

TEST_F(BrandingTest, TheServerBoardsTextIsCutToTheCallersBufferWithAMessage) {
    HWA_ADAPTER_HANDLE handle = OpenServerBoard(0x60000000);
    ASSERT_NE(handle, nullptr);
    _HwaSetDebugMask(0x800000);
    (void)DebugBodies();
    // The table's text fits 45 bytes, the override's does not: it is cut, and the answer says so with
    // the length a retry needs.
    HWA_STATUS status = 0xFFFFFFFF;
    u32 length = 0;
    // The table's text needs 43 bytes and passes, then the Lite text needs 48 and is cut to 44
    // characters. The length reported is that of the Lite text, 47, so the retry with 48 bytes
    // succeeds.
    EXPECT_EQ(AdapterText(handle, 45, &status, &length), std::string(kServerLiteText, 44));
    EXPECT_EQ(status, HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, std::strlen(kServerLiteText));
    EXPECT_EQ(AdapterText(handle, length + 1, &status, &length), kServerLiteText);
    EXPECT_EQ(status, 0u);
    // One message for two calls: the retry that fits prints nothing.
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"HwaGetAdapterBrandingString: Buffer is too small (47>=45)\n"}));
    // When even the table's text does not fit, its answer stands.
    EXPECT_EQ(AdapterText(handle, 20, &status, &length), std::string(kServerText, 19));
    EXPECT_EQ(status, HWA_NOT_ENOUGH_SPACE);
    // The length is now 42, that of the table's text. A retry with 43 bytes would still be short
    // of the 48 the Lite text needs, so a caller has to be ready to retry more than once.
    EXPECT_EQ(length, std::strlen(kServerText));
    HwaReleaseAdapter(handle);
}

TEST_F(BrandingTest, AdapterBrandingRefusesMissingAndStaleHandles) {
    char buffer[64];
    u32 length = sizeof(buffer);
    // A null handle gets the plain status 1, while a released one gets HWA_ADAPTER_HANDLE_INVALID
    // below.
    EXPECT_EQ(HwaGetAdapterBrandingString(nullptr, buffer, &length), 1u);
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, 0x60000000), 0u);
    EXPECT_EQ(HwaGetAdapterBrandingString(handle, buffer, &length), 0u);
    EXPECT_STREQ(buffer, kTargetText);
    EXPECT_EQ(HwaGetAdapterBrandingString(handle, nullptr, &length), 1u);
    ASSERT_EQ(HwaReleaseAdapter(handle), 0u);
    // The object is gone; it must not be read.
    EXPECT_EQ(HwaGetAdapterBrandingString(handle, buffer, &length), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(BrandingTest, PhysicalLayerNameOfAnAdapter) {
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, 0x60000000), 0u);
    // A reference into the open adapter, so replacing an operation affects this adapter only, and
    // the reference must not be used after the release.
    HWA_ADAPTER_FUNCTIONS& ops = _HwaHandleToAdapterStructure(handle)->Functions;
    // Static because a lambda stored in a plain function pointer cannot capture; it can still read
    // a static variable. 64 bits are needed, as 0x200000000 does not fit into 32.
    static u64 code = 0;
    ops.GetPhysicalLayer = [](HWA_ADAPTER_HANDLE, u64* value) -> HWA_STATUS {
        *value = code;
        return 0;
    };
    // A code may carry several bits: 0x880 is 0x800 and 0x80 together, and its two names are
    // joined with a slash. Zero is "Unknown", not "None".
    struct Case {
        u64 code;
        const char* name;
    } cases[] = {
        {0x6, "None"}, {0x0, "Unknown"}, {0x880, "10GBase-KR / 10GBase-KX4"}, {0x200000000, "5GBase-T"}};
    for (const Case& c : cases) {
        code = c.code;
        char buffer[64];
        u32 length = sizeof(buffer);
        EXPECT_EQ(HwaGetPhysicalLayerName(handle, buffer, &length), 0u);
        EXPECT_STREQ(buffer, c.name);
        EXPECT_EQ(length, std::strlen(c.name));
    }
    // No buffer: only the length. A short buffer: cut, and still 0.
    code = 0x3;
    u32 length = 0;
    EXPECT_EQ(HwaGetPhysicalLayerName(handle, nullptr, &length), 0u);
    EXPECT_EQ(length, std::strlen("10GBase-T / 1000Base-T"));
    char small[6];
    // The call before left 22 here, the length of the full text. Without the reset the library
    // would be told that the 6-byte buffer holds 22.
    length = sizeof(small);
    // Unlike the branding calls, a cut is not reported in the status. A caller has to compare the
    // returned length with its buffer size to notice it.
    EXPECT_EQ(HwaGetPhysicalLayerName(handle, small, &length), 0u);
    EXPECT_STREQ(small, "10GBa");
    EXPECT_EQ(HwaGetPhysicalLayerName(handle, small, nullptr), 1u);
    // A family without the operation, or a bad handle: "Unknown".
    ops.GetPhysicalLayer = nullptr;
    length = sizeof(small);
    EXPECT_EQ(HwaGetPhysicalLayerName(handle, small, &length), 0u);
    EXPECT_STREQ(small, "Unkno");
    length = sizeof(small);
    EXPECT_EQ(HwaGetPhysicalLayerName(nullptr, small, &length), 0u);
    // The length of the whole "Unknown", though only 5 characters fit. A null handle is not an
    // error here, in contrast to the branding of an adapter.
    EXPECT_EQ(length, 7u);
    HwaReleaseAdapter(handle);
}

} // namespace
