// The module spine: the MAC-type table, the device test, open and release on the tool's road, the NVM probe,
// register access through the direct and indirect windows, and the MAC address of each port.
#include <cstring>

#include "bexel_fixture.h"
#include "devicegen_i.h"
#include "hwamodule.h"
#include "module4/module4.h"

namespace bexeltest {
namespace {

TEST(BexelMacTypes, TableSelfCheck) {
    // Every claimed device maps to a type that has a capability row, and the rows are unique.
    for (u32 i = 0; i < _HwaBexelDeviceTableRows; i++) {
        const u32 type = _HwaBexelDeviceTable[i].LibraryType;
        ASSERT_NE(_HwaBexelFindMacTypeRow(type), nullptr) << i;
        EXPECT_EQ(HWA_MAC_TYPE_MODULE(type), 4u);
    }
    for (u32 i = 0; i < _HwaBexelMacTypeTableRows; i++) {
        for (u32 j = i + 1; j < _HwaBexelMacTypeTableRows; j++) {
            EXPECT_NE(_HwaBexelMacTypeTable[i].LibraryType, _HwaBexelMacTypeTable[j].LibraryType);
        }
    }
    EXPECT_FALSE(_HwaBexelMacHas(HWA_BEXEL_MAC_NONE, HWA_BEXEL_CAP_QUEUE_PAIRS));
}

TEST(BexelMacTypes, DeviceTestClaimsOnlyTheFamilysIds) {
    struct Case {
        u16 vendor, device;
        u32 type;
    } cases[] = {
        {HWA_BEXEL_VENDOR_ID, HWA_BEXEL_DEVICE_SINGLE_PORT, 0x40001},
        {HWA_BEXEL_VENDOR_ID, HWA_BEXEL_DEVICE_DUAL_PORT, 0x40001},
        {HWA_BEXEL_VENDOR_ID, 0x0712, 0},
        {0x6E2B, HWA_BEXEL_DEVICE_DUAL_PORT, 0},
    };
    for (const Case& c : cases) {
        HWA_DEVICE_IDS ids{c.vendor, c.device, 0x1234, 0x5678, 9};
        EXPECT_EQ(_HwaBexelGetMacType(&ids), c.type) << std::hex << c.vendor << ":" << c.device;
        PCI_DEVICE header{};
        header.VendorId = c.vendor;
        header.DeviceId = c.device;
        EXPECT_EQ(_HwaBexelIsDeviceSupported(&header), c.type != 0 ? TRUE : FALSE);
        EXPECT_EQ(_HwaModule4IsPciDeviceSupported(&ids), c.type != 0 ? TRUE : FALSE);
    }
    EXPECT_FALSE(_HwaBexelIsDeviceSupported(nullptr));
}

using BexelOpen = BexelTest;

TEST_F(BexelOpen, UpdateToolRoadBindsFlashIdentifiesPhyAndBuildsNoQueues) {
    Boot();
    OpenOk(0);
    EXPECT_EQ(HwaGetMacType(Handle()), 0x40001u);
    HWA_DEVICE_LOCATION location = Location(0);
    EXPECT_EQ(HwaGetModuleNumberFromLocation(&location), 4u);
    u32 size = 0;
    u16 id = 0;
    EXPECT_EQ(HwaGetFlashSize(Handle(), &size), 0u);
    EXPECT_EQ(HwaGetFlashId(Handle(), &id), 0u);
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(id, 0x2020);
    EXPECT_EQ(Iface()->PhyType, 8);
    EXPECT_EQ(Iface()->FirmwarePhy, 1);
    EXPECT_EQ(Adapter()->MaxPacketSize, 2048u);
    u32 words = 0;
    EXPECT_EQ(HwaGetEepromSize(Handle(), &words), 0u);
    EXPECT_EQ(words, 1024u);
    // The tool's road never touches the queue machinery, not even at StartAdapter.
    EXPECT_EQ(HwaStartAdapter(Handle()), 0u);
    EXPECT_EQ(Iface()->QueuePairs, nullptr);
    EXPECT_FALSE(Adapter()->Started);
    EXPECT_EQ(HwaReleaseAdapter(Handle()), 0u);
    handles_[0] = nullptr;
}

TEST_F(BexelOpen, WithoutFlashAccessTheFlashReadsAsAbsent) {
    Boot();
    OpenOk(0, HWA_INIT_FLAG_EEPROM);
    u32 size = 1;
    u16 id = 1;
    EXPECT_EQ(HwaGetFlashSize(Handle(), &size), 0u);
    EXPECT_EQ(HwaGetFlashId(Handle(), &id), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(id, 0);
}

TEST_F(BexelOpen, BlankEepromWithdrawsTransmitAndReceive) {
    std::vector<u16> words = Image{}.Words();
    words[0] = 0xFFFF;
    BootWords(words);
    OpenOk(0, kFullFlags);
    EXPECT_EQ(Adapter()->InitFlags & HWA_INIT_FLAG_TXRX, 0u);
    EXPECT_EQ(HwaStartAdapter(Handle()), 0u);
    EXPECT_FALSE(Adapter()->Started);
    EXPECT_EQ(Iface()->QueuePairs, nullptr);
}

// A device whose BARs are gone reads all ones. The open fails at once rather than waiting out every NVM
// command; an adapter opened before ends each NVM, flash, address and link call with an error, at once.
TEST_F(BexelOpen, SilentDeviceFailsTheOpenAndEveryCall) {
    Boot(Image{}, "command = 0");
    u64 start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(Open(0), 0xC86A2054u);
    EXPECT_LT(kestrup_test::VirtualNowUs() - start, 1000u);
    EXPECT_TRUE(Said(Messages(), "Register 0x20 reads 0xffffffff: the adapter does not answer"));

    Boot();
    OpenOk(0);
    kestrup_test::SilenceFunction(5, 0, 0);
    HWA_ADAPTER_HANDLE h = Handle();
    std::vector<u16> image = Image{}.Words();
    std::vector<std::uint8_t> flash(0x100000);
    u8 mac[6] = {};
    kestrup_test::ExpectEachAnswers(
        {
            {"ReadEeprom16", [&] { return HwaReadEeprom16(h, 40, image.data()); }},
            {"WriteEeprom16", [&] { return HwaWriteEeprom16(h, 40, 0x1234); }},
            {"ReadAdapterMacAddress", [&] { return HwaReadAdapterMacAddress(h, mac); }},
            {"WriteMacAddressToEeprom", [&] { return HwaWriteMacAddressToEeprom(h, 0, mac); }},
            {"UpdateEepromChecksum", [&] { return HwaUpdateEepromChecksum(h); }},
            {"WriteEepromImage", [&] { return HwaWriteEepromImage(h, image.data(), 1024, FALSE, nullptr); }},
            {"ReadFlash32", [&] { return HwaReadFlash32(h, 0, reinterpret_cast<u32*>(flash.data())); }},
            {"ReadFlashImage",
             [&] {
                 u32 length = static_cast<u32>(flash.size());
                 return HwaReadFlashImage(h, flash.data(), &length, nullptr);
             }},
            {"WriteFlashImage", [&] { return HwaWriteFlashImage(h, flash.data(), 0x1000, nullptr); }},
            {"EraseFlashImage", [&] { return HwaEraseFlashImage(h); }},
            {"GetLinkState",
             [&] {
                 HWA_LINK_STATE state{};
                 return HwaGetLinkState(h, &state);
             }},
        },
        0xC86A2054u, 1000u);
}

// A port whose BARs were cleared, its decoding left on, reads all ones as a silent one does: the device
// layer's liveness check (which the diagnostics and the flash window ask) tells it, and the EEPROM and
// flash reads give no data.
TEST_F(BexelOpen, APortWhoseBarsAreGoneIsToldToTheDeviceLayer) {
    Boot();
    OpenOk(0);
    HWA_ADAPTER_HANDLE h = Handle();
    EXPECT_EQ(_HwaDeviceAnswers(h), HWA_SUCCESS);
    kestrup_test::ClearBars(5, 0, 0);
    EXPECT_EQ(_HwaDeviceAnswers(h), 0xC86A2054u);
    u16 word = 0x1234;
    u32 dword = 0x55;
    EXPECT_EQ(HwaReadEeprom16(h, 40, &word), 0xC86A2054u);
    EXPECT_EQ(HwaReadFlash32(h, 0x100, &dword), 0xC86A2054u);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(dword, 0x55u);
}

TEST_F(BexelOpen, FillLeavesOtherSlotsNotImplemented) {
    Boot();
    OpenOk(0);
    EXPECT_EQ(HwaVerifyEepromChecksum(Handle()), 0xC86A0003u);
    EXPECT_EQ(HwaGetModuleNumber(Handle()), 4u);
}

TEST_F(BexelOpen, DirectWindowBoundsAndIndirectWindowsPerPort) {
    Boot();
    OpenOk(0);
    OpenOk(1);
    u32 value = 0;
    EXPECT_EQ(HwaReadMacRegister32(Handle(1), 0xFFC, &value), 0u);
    EXPECT_EQ(HwaReadMacRegister32(Handle(1), 0x1000, &value), 0xC86A2006u);
    EXPECT_EQ(HwaWriteMacRegister32(Handle(1), 0x1000, 0), 0xC86A2006u);
    // Port 1's own registers go through window 1; the MDIO frame register always through window 0.
    EXPECT_EQ(HwaWriteIndirectRegister32(Handle(1), 0x2200, 1), 0u);
    EXPECT_EQ(HwaReadMacRegister32(Handle(1), 0x58, &value), 0u);
    EXPECT_EQ(value, 0x2200u);
    EXPECT_EQ(HwaReadIndirectRegister32(Handle(1), 0x2084, &value), 0u);
    EXPECT_EQ(HwaReadMacRegister32(Handle(1), 0x50, &value), 0u);
    EXPECT_EQ(value, 0x2084u);
    EXPECT_EQ(HwaReadIndirectRegister32(Handle(1), 0x2200, &value), 0u);
    EXPECT_EQ(value, 1u);
}

// The register slots check the handle and the window: a handle the library does not hold (a released
// adapter's among them) and an unmapped window are refused, never dereferenced.
TEST_F(BexelOpen, RegisterSlotsRefuseABadHandleAndAMissingWindow) {
    Boot();
    OpenOk(0);
    const auto read = Adapter()->Functions.ReadMacRegister32;
    const auto write = Adapter()->Functions.WriteMacRegister32;
    u32 value = 0x5A5A5A5A;
    EXPECT_EQ(read(Handle(), 0xFFE, &value), 0xC86A2006u) << "a dword that ends past the window";
    void* window = Adapter()->RegisterWindow;
    Adapter()->RegisterWindow = nullptr;
    EXPECT_EQ(read(Handle(), BEXEL_EEPROM_COMMAND, &value), 0xC86A8002u);
    EXPECT_EQ(write(Handle(), BEXEL_EEPROM_COMMAND, 0), 0xC86A8002u);
    Adapter()->RegisterWindow = window;
    EXPECT_EQ(value, 0x5A5A5A5Au);

    HWA_ADAPTER_HANDLE released = Handle();
    ASSERT_EQ(HwaReleaseAdapter(released), 0u);
    handles_[0] = nullptr;
    EXPECT_EQ(read(released, BEXEL_EEPROM_COMMAND, &value), 0xC86A2001u);
    EXPECT_EQ(write(released, BEXEL_EEPROM_COMMAND, 0), 0xC86A2001u);
    EXPECT_EQ(read(nullptr, 0, &value), 0xC86A2001u);
}

TEST_F(BexelOpen, EachPortHasItsOwnAddress) {
    Image image;
    image.mac[4] = 0x42;
    image.mac[5] = 0xFF;
    Boot(image);
    OpenOk(0);
    OpenOk(1);
    u8 mac0[6] = {};
    u8 mac1[6] = {};
    EXPECT_EQ(HwaReadAdapterMacAddress(Handle(0), mac0), 0u);
    EXPECT_EQ(HwaReadAdapterMacAddress(Handle(1), mac1), 0u);
    const u8 want0[6] = {0x00, 0x1B, 0x78, 0x00, 0x42, 0xFF};
    const u8 want1[6] = {0x00, 0x1B, 0x78, 0x00, 0x42, 0x00}; // no carry into byte 4
    EXPECT_EQ(std::memcmp(mac0, want0, 6), 0);
    EXPECT_EQ(std::memcmp(mac1, want1, 6), 0);
}

TEST_F(BexelOpen, BadSectionTwoSignatureLeavesTheAddressBufferAlone) {
    Image image;
    image.signature2 = false;
    Boot(image);
    OpenOk(1);
    u8 mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(HwaReadAdapterMacAddress(Handle(1), mac), 0xC86A200Bu);
    const u8 untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(mac, untouched, 6), 0);
}

} // namespace
} // namespace bexeltest
