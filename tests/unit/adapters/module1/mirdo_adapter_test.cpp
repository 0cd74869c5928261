// The 10/100 module: device test and MAC types, opening on the tool's road, register access by memory and
// by port, start and release.
#include <cstring>

#include "hwamodule.h"
#include "hwbus_i.h"
#include "mirdo_fixture.h"
#include "module1/module1.h"

namespace mirdotest {
namespace {

TEST(MirdoIds, DeviceTestAndMacTypeFollowTheIdTable) {
    struct Case {
        u16 vendor;
        u16 device;
        u8 revision;
        bool supported;
        u32 macType;
    };
    const Case cases[] = {
        {0x6E2B, 0x7A00, 0x09, true, 0x10009}, // variant 0: the revision is the member
        {0x6E2B, 0x7A04, 0x02, true, 0x10002},
        {0x6E2B, 0x7A05, 0x01, true, 0x10011}, // variants 2 to 7: one type whatever the revision
        {0x6E2B, 0x7A28, 0x30, true, 0x10011},
        {0x6E2B, 0x7A29, 0x09, false, 0},       // the vendor's, but not in the table
        {0x8086, 0x7A00, 0x09, false, 0x10009}, // another vendor: the device test refuses it
    };
    for (const Case& c : cases) {
        PCI_DEVICE header{};
        header.VendorId = c.vendor;
        header.DeviceId = c.device;
        header.RevisionId = c.revision;
        EXPECT_EQ(_HwaMirdoIsDeviceSupported(&header), c.supported ? TRUE : FALSE) << std::hex << c.device;
        if (c.supported || c.macType != 0) {
            EXPECT_EQ(_HwaMirdoMacTypeOf(c.device, c.revision), c.macType) << std::hex << c.device;
        }
    }
}

TEST(MirdoIds, TableHoldsFortyOneUniqueRowsOfTheVariantsCounts) {
    u32 perVariant[8] = {};
    for (u32 i = 0; i < MIRDO_DEVICE_ID_ROWS; ++i) {
        EXPECT_EQ(HwaMirdoDeviceIdTable[i].VendorId, MIRDO_VENDOR_ID);
        for (u32 j = i + 1; j < MIRDO_DEVICE_ID_ROWS; ++j) {
            EXPECT_NE(HwaMirdoDeviceIdTable[i].DeviceId, HwaMirdoDeviceIdTable[j].DeviceId);
        }
        ASSERT_LT(HwaMirdoDeviceIdTable[i].Variant, 8u);
        ++perVariant[HwaMirdoDeviceIdTable[i].Variant];
    }
    const u32 expected[8] = {5, 0, 2, 5, 6, 8, 8, 7};
    for (u32 v = 0; v < 8; ++v) {
        EXPECT_EQ(perVariant[v], expected[v]) << "variant " << v;
    }
    HWA_MIRDO_DEVICE_ID_ENTRY classic{};
    ASSERT_TRUE(_HwaMirdoLookupDeviceId(MIRDO_CLASSIC_DEVICE_ID, &classic));
    EXPECT_EQ(classic.Variant, 0u);
    // Every id of the table has branding rows of its own (not only the default row).
    for (const HWA_MIRDO_DEVICE_ID_ENTRY& row : HwaMirdoDeviceIdTable) {
        const bool branded =
            std::any_of(_HwaModule1BrandingTable, _HwaModule1BrandingTable + HWA_MODULE1_BRANDING_ENTRIES,
                        [&](const HWA_BRANDING_ENTRY& b) { return b.DeviceId == row.DeviceId; });
        EXPECT_TRUE(branded) << std::hex << row.DeviceId;
    }
}

TEST_F(MirdoTest, ToolRoadMeasuresEepromMapsFlashAndAllocatesNoRing) {
    Boot();
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    EXPECT_EQ(HwaGetMacType(handle_), 0x10011u);
    EXPECT_EQ(Record()->EepromSize, 256u);
    EXPECT_EQ(Record()->CbRing, nullptr);
    EXPECT_EQ(Record()->ReceiveRing, nullptr);
    EXPECT_EQ(Record()->StatisticsDumpArea, nullptr);
    EXPECT_EQ(Record()->AdapterStarted, 0);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    const u8 expected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    u32 words = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &words), HWA_SUCCESS);
    EXPECT_EQ(words, 256u);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
}

TEST_F(MirdoTest, FlashFlagAloneStillMeasuresTheEeprom) {
    Boot({.keys = "eeprom_words = 64", .words = EepromImage(64)});
    ASSERT_EQ(Open(0x40000000), HWA_SUCCESS);
    EXPECT_EQ(Record()->EepromSize, 64u);
}

TEST_F(MirdoTest, RegisterWindowIsThirtyTwoBytesByMemoryOrPort) {
    Boot();
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    u32 value = 0;
    u8 byte = 0;
    EXPECT_EQ(HwaReadMacRegister8(handle_, 31, &byte), HWA_SUCCESS);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 32, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(HwaWriteMacRegister8(handle_, 32, 0), HWA_INVALID_MAC_REGISTER);

    // The general pointer written by memory reads back by port, and the other way round.
    EXPECT_EQ(HwaWriteMacRegister32(handle_, MIRDO_SCB_GENERAL_POINTER, 0x12345678), HWA_SUCCESS);
    ASSERT_EQ(_HwaMirdoSetCsrAccessMethod(handle_, 1, 0), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->Functions.ReadMacRegister32, _HwaReadMacRegister32DirectPort);
    EXPECT_EQ(HwaReadMacRegister32(handle_, MIRDO_SCB_GENERAL_POINTER, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, MIRDO_SCB_GENERAL_POINTER, 0x0BADF00D), HWA_SUCCESS);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 32, &value), HWA_INVALID_MAC_REGISTER);
    ASSERT_EQ(_HwaMirdoSetCsrAccessMethod(handle_, 2, 0), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->Functions.ReadMacRegister32, _HwaReadMacRegister32Mapped);
    EXPECT_EQ(HwaReadMacRegister32(handle_, MIRDO_SCB_GENERAL_POINTER, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x0BADF00Du);
    EXPECT_EQ(HwaGetModuleNumber(handle_), 1u);

    // Without its window each route refuses, touching nothing: the mapped one with no mapping, the port one
    // with no I/O BAR (it would otherwise reach ports from 0 up).
    void* window = Adapter()->RegisterWindow;
    Adapter()->RegisterWindow = nullptr;
    EXPECT_EQ(HwaReadMacRegister32(handle_, MIRDO_SCB_GENERAL_POINTER, &value), HWA_IO_FAILURE);
    EXPECT_EQ(HwaWriteMacRegister8(handle_, MIRDO_EEPROM_CONTROL, 0), HWA_IO_FAILURE);
    Adapter()->RegisterWindow = window;
    ASSERT_EQ(_HwaMirdoSetCsrAccessMethod(handle_, 1, 0), HWA_SUCCESS);
    Adapter()->IoBase = 0;
    EXPECT_EQ(HwaReadMacRegister16(handle_, MIRDO_SCB_STATUS, reinterpret_cast<u16*>(&value)),
              HWA_IO_FAILURE);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, MIRDO_SCB_GENERAL_POINTER, 0), HWA_IO_FAILURE);
}

// A device whose BARs are gone reads all ones, which the Microwire lines take for a 256-word part of 0xFFFF
// that is always ready, and the flash window for erased flash. The open fails; an adapter opened before
// ends each EEPROM, address, link, flash read and flash erase with an error, and reports no interrupt.
TEST_F(MirdoTest, SilentDeviceFailsTheOpenAndEveryCall) {
    Boot({.keys = "command = 0"});
    u64 start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(Open(), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_LT(kestrup_test::VirtualNowUs() - start, 1000u);
    EXPECT_TRUE(Contains(Messages(), "Register 0xe reads 0xff: the adapter does not answer"));

    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_ADAPTER_HANDLE h = handle_;
    // Erased flash on a live device reads all ones too, and is data.
    u32 erased = 0;
    ASSERT_EQ(HwaReadFlash32(h, 0x100, &erased), HWA_SUCCESS);
    EXPECT_EQ(erased, 0xFFFFFFFFu);
    kestrup_test::SilenceFunction(3, 0, 0);
    std::vector<u16> image = EepromImage(256);
    u8 mac[6] = {1, 2, 3, 4, 5, 6};
    std::vector<kestrup_test::NamedCall> calls = kestrup_test::NvmFlashAndLinkCalls(h, image, 4);
    calls.push_back({"GetEepromSize", [&] {
                         u32 size = 0;
                         return HwaGetEepromSize(h, &size);
                     }});
    calls.push_back({"ReadAdapterMacAddress", [&] { return HwaReadAdapterMacAddress(h, mac); }});
    kestrup_test::ExpectEachAnswers(calls, HWA_CANNOT_ACCESS_REGISTERS, 100'000u);
    const u8 untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(mac, untouched, 6), 0) << "no address from a silent device";
    EXPECT_FALSE(_HwaMirdoIsInterruptPending(h));
    EXPECT_FALSE(HwaHasLinkStatusChanged(h)) << "no link change from a silent device";
    u16 phy = 0;
    EXPECT_EQ(HwaReadPhyRegister16(h, 1, &phy), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(HwaWritePhyRegister16(h, 4, 0x01E1), HWA_CANNOT_ACCESS_REGISTERS);
}

// A start that fails leaves the adapter unstarted: a second start tries again and says what it finds,
// rather than answering 0 over a command unit that never ran.
TEST_F(MirdoTest, StartWithoutTransmitResourcesFailsAndStaysUnstarted) {
    Boot();
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Contains(Messages(), "_HwaMirdoIssueFirstCb failed."));
    EXPECT_EQ(Record()->AdapterStarted, 0);
    EXPECT_FALSE(Adapter()->Started);
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Record()->AdapterStarted, 0);
}

TEST_F(MirdoTest, ReleaseOfToolRoadAdapterLeavesThePhyAlone) {
    Boot();
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    const unsigned resets = Model().phy().resets();
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().phy().resets(), resets);
}

TEST_F(MirdoTest, FullOpenStartsTheUnitsAndReleaseResetsThePhy) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_NE(Record()->CbRing, nullptr);
    ASSERT_NE(Record()->ReceiveRing, nullptr);
    EXPECT_EQ(Adapter()->LinkSettings.AutoNegEnabled, 1u);
    EXPECT_EQ(Adapter()->MaxPacketSize, 1518u);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().cuState(), hwasim::mirdo::CuState::Suspended);
    const std::array<std::uint8_t, 6> station{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(Model().stationAddress(), station);
    EXPECT_EQ(Model().configureBytes()[0], 0x18);
    const unsigned resets = Model().phy().resets();
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    EXPECT_GT(Model().phy().resets(), resets);
}

// A failed open gives the device back as it found it: on a mini-PCI board the flash detection switched
// the expansion-ROM decode on, and the dump area that cannot be had (the DMA pool refuses it after the
// two rings) must not leave it on.
TEST_F(MirdoTest, FailedFullOpenSwitchesTheExpansionRomDecodeBackOff) {
    Boot({.subsystem = 0x7E03, .sections = "[memory]\ndma_fail_after = 320\n"});
    EXPECT_EQ(Open(kTxRxFlags | HWA_INIT_FLAG_PCI_COMMAND), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Contains(Messages(), "HwaMirdoInitializeAdapter failed to allocate stats memory"));
    HWA_DEVICE_LOCATION location = Location();
    u32 rom = 0xDEAD;
    ASSERT_EQ(HwaReadPciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD, &rom), HWA_SUCCESS);
    EXPECT_EQ(rom & MIRDO_EXPANSION_ROM_DECODE, 0u);
}

} // namespace
} // namespace mirdotest
