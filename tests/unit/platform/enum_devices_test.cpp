// PCI device enumeration and device information against the simulated machine: the operating
// system's device list, the lookups, descriptions from the allocated, boot and translated resource
// lists and from configuration space, and the device-id override table.
#include <cstdio>
#include <cstring>

#include "enum_fixture.h"
#include "hwasim/machine.h"
#include "hwastatus.h"

namespace {

using enumtest::Board;
using enumtest::EnumTest;
using enumtest::kBoardInstanceId;

// Functions of every kind the list has to deal with, in description order.
const std::string kMachine =
    kestrup_test::PciEntry(kestrup_test::ModelFunction("host-bridge", "0000:00:00.0")) +
    Board("0000:03:00.0", "netdrv = \"running\"") + // allocated resources
    Board("0000:04:00.0") +                         // boot resources only
    Board("0000:05:00.0", "resources = \"none\"\n"
                          "bar0 = \"none\"\n"
                          "bar1 = { kind = \"io\", size = 32, base = 0xE020 }\n"
                          "bar2 = \"none\"\n"
                          "bar3 = { kind = \"mem64\", size = 0x4000, base = 0x380000000 }") +
    kestrup_test::PciEntry(
        kestrup_test::ModelFunction("null-endpoint", "0000:06:00.0", "enum = \"no-location\"")) +
    kestrup_test::PciEntry(
        kestrup_test::ModelFunction("null-endpoint", "0000:07:00.0", "enum = \"hidden\"")) +
    kestrup_test::PciEntry(
        kestrup_test::ModelFunction("null-endpoint", "0000:08:00.0", "enum = \"no-instance-id\"")) +
    Board("0001:02:03.4");

class EnumDevicesTest : public EnumTest {};

TEST_F(EnumDevicesTest, ListHoldsEveryFunctionWithAnInstanceIdAndALocation) {
    // kMachine describes eight functions. The hidden one and the one without an instance id drop
    // out of the count, which leaves 6. The function on bus 6 is counted but gets no list entry,
    // so the list below is one shorter than the count.
    Load(kMachine);
    // Counted: every member with an instance id, the one without a location text included.
    EXPECT_EQ(HwaGetDeviceCount(), 6u);

    _HwaSetDebugMask(0x14000);
    const std::vector<HWA_DEVICE_LOCATION> list = List();
    // DebugBodies takes everything captured so far, so front() and back() also state that nothing
    // was logged ahead of the scan's entry line or after its exit line.
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_EQ(lines.front(), "Entering _HwaScanForDevices\n");
    EXPECT_EQ(lines.back(), "Exiting _HwaScanForDevices\n");
    EXPECT_TRUE(Has(lines, "LocationInformation from registry = 'PCI bus 3, device 0, function 0'\n"));
    EXPECT_TRUE(
        Has(lines, "LocationInformation from registry = 'PCI segment 1, bus 2, device 3, function 4'\n"));

    // The order is that of the entries in kMachine, and later lookups that take the first match
    // depend on it.
    const u32 expected[] = {HWA_MAKE_LOCATION(0, 0, 0, 0), HWA_MAKE_LOCATION(0, 3, 0, 0),
                            HWA_MAKE_LOCATION(0, 4, 0, 0), HWA_MAKE_LOCATION(0, 5, 0, 0),
                            HWA_MAKE_LOCATION(1, 2, 3, 4)};
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); i++) {
        // The unary plus hands EXPECT_EQ a promoted copy, so no reference is bound to the record's
        // field, and for byte-wide fields a failure prints a number instead of a character.
        EXPECT_EQ(+list[i].Location, expected[i]) << i;
        EXPECT_EQ(+list[i].Signature, HWA_DEVICE_SIGNATURE) << i;
        EXPECT_TRUE(HwaIsEnumeratedLocation(const_cast<HWA_DEVICE_LOCATION*>(&list[i])));
    }
    EXPECT_STREQ(list[1].DeviceInstanceId, kBoardInstanceId);
    // The last part combines device and function as device << 3 | function: 3 << 3 | 4 = 0x1C.
    // After SUBSYS_ the subsystem id E6F1 comes first and the subsystem vendor 4D6B second.
    EXPECT_STREQ(list[4].DeviceInstanceId, "VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\4&2b6e0102&0&1C");
}

TEST_F(EnumDevicesTest, ShortArrayFillsUpAndReportsSuccess) {
    Load(kMachine);
    HWA_DEVICE_LOCATION list[2] = {};
    // On input count is the capacity of the array, on output the number of entries written.
    // Success therefore doesn't mean that the list is complete: five functions could be listed
    // here and two are returned.
    u32 count = 2;
    EXPECT_EQ(HwaGetDeviceLocationList(list, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(+list[1].Location, HWA_MAKE_LOCATION(0, 3, 0, 0));

    count = 0;
    EXPECT_EQ(HwaGetDeviceLocationList(list, &count), HWA_NOT_ENOUGH_SPACE)
        << "nothing written: the scan's status";
    EXPECT_EQ(count, 0u);
    // The incoming 99 is ignored when there is no array. The 6 that comes back includes the
    // function without a location text, so an array of that size has room for the whole list.
    count = 99;
    EXPECT_EQ(HwaGetDeviceLocationList(nullptr, &count), 0u);
    EXPECT_EQ(count, 6u) << "without an array the members are only counted";
    // A null count is rejected with status 1, by the public call and by the scan beneath it alike.
    EXPECT_EQ(HwaGetDeviceLocationList(list, nullptr), 1u);
    EXPECT_EQ(_HwaScanForDevices(list, nullptr), 1u);
}

TEST_F(EnumDevicesTest, LookupsTurnOneReferenceIntoTheEnumeratedLocation) {
    Load(kMachine);
    // A bare location has only its packed number filled in. Resolving it supplies the instance id
    // and the signature from the enumerated list.
    HWA_DEVICE_LOCATION bare = Bare(3, 0, 0);
    bare.Location |= 0x00AB0000; // reserved bits take no part
    HWA_DEVICE_LOCATION out{};
    ASSERT_EQ(HwaResolveDeviceLocation(&bare, &out), 0u);
    EXPECT_STREQ(out.DeviceInstanceId, kBoardInstanceId);
    EXPECT_EQ(+out.Signature, HWA_DEVICE_SIGNATURE);

    // The segment counts when resolving and is ignored by the slot lookup.
    bare = Bare(2, 3, 4);
    EXPECT_EQ(HwaResolveDeviceLocation(&bare, &out), HWA_NOT_A_VALID_PCI_SLOT);
    bare = Bare(2, 3, 4, 1);
    ASSERT_EQ(HwaResolveDeviceLocation(&bare, &out), 0u);
    EXPECT_EQ(+out.Location, HWA_MAKE_LOCATION(1, 2, 3, 4));
    // The resolve above left this same location in out. It is cleared so that the check after the
    // slot lookup can pass only on what that lookup writes.
    std::memset(&out, 0, sizeof(out));
    ASSERT_EQ(HwaGetDeviceLocationFromPciExpressSlot(HWA_MAKE_LOCATION(0, 2, 3, 4), &out), 0u);
    EXPECT_EQ(+out.Location, HWA_MAKE_LOCATION(1, 2, 3, 4));
    EXPECT_EQ(HwaGetDeviceLocationFromPciExpressSlot(HWA_MAKE_LOCATION(0, 9, 0, 0), &out),
              HWA_NOT_A_VALID_PCI_SLOT);
    bare = Bare(6, 0, 0); // listed without a location text: no entry
    EXPECT_EQ(HwaResolveDeviceLocation(&bare, &out), HWA_NOT_A_VALID_PCI_SLOT);

    // The boards on buses 3, 4 and 5 and the one on segment 1 share all five of these ids, so the
    // search has several candidates and its result shows which one it prefers.
    PCI_DEVICE header{};
    header.VendorId = 0x6E2B;
    header.DeviceId = 0xC93E;
    header.SubsystemVendorId = 0x4D6B;
    header.SubsystemId = 0xE6F1;
    header.RevisionId = 3;
    std::memset(&out, 0, sizeof(out));
    ASSERT_EQ(HwaFindDeviceLocationByPciDevice(&header, &out), 0u);
    EXPECT_EQ(+out.Location, HWA_MAKE_LOCATION(0, 3, 0, 0)) << "the first match in list order";
    // Vendor, device and subsystem still match the boards. The revision alone makes the search
    // fail, so it is part of the comparison.
    header.RevisionId = 4;
    EXPECT_EQ(HwaFindDeviceLocationByPciDevice(&header, &out), HWA_NOT_A_VALID_PCI_SLOT);

    // A zeroed record carries no location to look up, which is reported as an invalid slot, while
    // a null record further down is a bad argument with status 1.
    HWA_DEVICE device{};
    EXPECT_EQ(HwaGetDeviceLocationFromHwaDevice(&device, &out), HWA_NOT_A_VALID_PCI_SLOT);
    HWA_DEVICE_LOCATION enumerated = Enumerated(4, 0, 0);
    ASSERT_EQ(HwaGetDeviceInformation(&enumerated, &device), 0u);
    ASSERT_EQ(HwaGetDeviceLocationFromHwaDevice(&device, &out), 0u);
    // The comparison covers the whole record, so the location kept in a description is the
    // enumerated one with its instance id and signature, not just the packed number.
    EXPECT_EQ(std::memcmp(&out, &enumerated, sizeof(out)), 0);
    EXPECT_EQ(HwaGetDeviceLocationFromHwaDevice(nullptr, &out), 1u);

    // A machine without functions has nothing to find.
    Load("");
    EXPECT_EQ(HwaGetDeviceCount(), 0u);
    // Bus 3 held a board on the machine loaded before, so an answer taken from the earlier
    // enumeration would show up here as a hit.
    bare = Bare(3, 0, 0);
    EXPECT_EQ(HwaResolveDeviceLocation(&bare, &out), HWA_NOT_A_VALID_PCI_SLOT);
    EXPECT_EQ(HwaFindDeviceLocationByPciDevice(&header, &out), HWA_NOT_A_VALID_PCI_SLOT);
}

// Checks the signature and the five ids that the boards share. These are non-fatal expectations,
// so the calling test runs on after a mismatch. It fits only boards with the default vendor and no
// override in effect.
void ExpectBoardIds(const HWA_DEVICE& d) {
    EXPECT_EQ(+d.Signature, HWA_DEVICE_SIGNATURE);
    EXPECT_EQ(+d.VendorId, 0x6E2B);
    EXPECT_EQ(+d.DeviceId, 0xC93E);
    EXPECT_EQ(+d.SubsystemVendorId, 0x4D6B);
    EXPECT_EQ(+d.SubsystemId, 0xE6F1);
    EXPECT_EQ(+d.RevisionId, 0x03);
}

TEST_F(EnumDevicesTest, DescriptionFromTheAllocatedAndTheBootResourceList) {
    Load(kMachine);
    for (u8 bus : {3, 4}) {
        SCOPED_TRACE(bus);
        HWA_DEVICE_LOCATION location = Enumerated(bus, 0, 0);
        HWA_DEVICE d;
        // The fill pattern makes a field that the call leaves unwritten show up as 0xEE instead of
        // passing as a plausible zero.
        std::memset(&d, 0xEE, sizeof(d));
        ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
        ExpectBoardIds(d);
        EXPECT_EQ(+d.ClassCode, 0x02u) << "from the compatible ids";
        EXPECT_EQ(+d.SubClass, 0x00);
        EXPECT_EQ(+d.OsResourcesAllocated, bus == 3 ? 1 : 0) << "a driver started only on 03:00.0";
        const hwasim::Bdf bdf{0, bus, 0, 0};
        // Fatal, because the entries indexed below are meaningful only when both ranges were
        // found.
        ASSERT_EQ(+d.ResourceCount, 2u);
        EXPECT_EQ(+d.Resources[0].Type, HWA_RESOURCE_MEMORY);
        EXPECT_EQ(+d.Resources[0].Address, Machine().bar(bdf, 0).base);
        EXPECT_EQ(+d.Resources[1].Type, HWA_RESOURCE_IO);
        // Resource entries are packed without gaps: the second entry belongs to base address
        // register 2, not 1.
        EXPECT_EQ(+d.Resources[1].Address, Machine().bar(bdf, 2).base);
        EXPECT_EQ(+d.InterruptValid, 1);
        // Board sets irq = 11. In this untranslated description the line, the vector and the level
        // all carry that number.
        EXPECT_EQ(+d.InterruptLine, 11u);
        EXPECT_EQ(+d.InterruptVector, 11u);
        EXPECT_EQ(+d.InterruptLevel, 11u);
        EXPECT_EQ(std::memcmp(&d.Location, &location, sizeof(location)), 0);
    }
}

TEST_F(EnumDevicesTest, DescriptionFromConfigurationSpaceWhenTheSystemHasNoResources) {
    Load(kMachine);
    _HwaSetDebugMask(0x4000);
    HWA_DEVICE_LOCATION location = Enumerated(5, 0, 0);
    HWA_DEVICE d{};
    ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
    // The logged line shows that the values below came through the configuration space path and
    // not from a resource list.
    EXPECT_TRUE(Has(DebugBodies(), "Unable to read PCI resources from OS, use PCI Config Space instead\n"));
    ExpectBoardIds(d);
    EXPECT_EQ(+d.ClassCode, 0x02u);
    EXPECT_EQ(+d.OsResourcesAllocated, 0);
    // Interrupt data doesn't depend on a resource list: the board's irq of 11 arrives on this path
    // as well.
    EXPECT_EQ(+d.InterruptValid, 1);
    EXPECT_EQ(+d.InterruptLine, 11u);
    // Register 0 reading 0 still counts (memory at 0); the I/O register 0xE021 gives 0xE020; the
    // 64-bit pair in registers 3 and 4 gives one range above 4 GB.
    ASSERT_EQ(+d.ResourceCount, 3u);
    EXPECT_EQ(+d.Resources[0].Type, HWA_RESOURCE_MEMORY);
    EXPECT_EQ(+d.Resources[0].Address, 0u);
    EXPECT_EQ(+d.Resources[1].Type, HWA_RESOURCE_IO);
    EXPECT_EQ(+d.Resources[1].Address, 0xE020u);
    EXPECT_EQ(+d.Resources[2].Type, HWA_RESOURCE_MEMORY);
    EXPECT_EQ(+d.Resources[2].Address, 0x380000000ull);
    EXPECT_EQ(std::memcmp(&d.Location, &location, sizeof(location)), 0);

    // The header image of such a description takes the 64-bit form for every range.
    PCI_DEVICE h{};
    ASSERT_EQ(HwaConvertHwaDeviceToPciDevice(&d, &h), 0u);
    // One range above 4 GB is enough to switch them all to pairs. The memory range at 0 becomes 0
    // | 4 with a zero upper half, I/O becomes 0xE020 | 1 with a zero upper half, and 0x380000000
    // splits into 0x80000000 | 4 and 3. The three pairs fill all six registers.
    EXPECT_EQ(+h.BaseAddresses[0], 0x00000004u);
    EXPECT_EQ(+h.BaseAddresses[1], 0u);
    EXPECT_EQ(+h.BaseAddresses[2], 0x0000E021u);
    EXPECT_EQ(+h.BaseAddresses[3], 0u);
    EXPECT_EQ(+h.BaseAddresses[4], 0x80000004u);
    EXPECT_EQ(+h.BaseAddresses[5], 0x00000003u);
}

TEST_F(EnumDevicesTest, WithoutTheDriverTheDescriptionKeepsTheIdsOfTheInstanceId) {
    // No configuration route: the registry's ids stand, no resources, no zeros read as a header.
    Load(kMachine, /*connect=*/false);
    // Enumeration works without the driver connection. Bus 5 is chosen because its board has no
    // system resource list, which leaves configuration space as the only source of ranges.
    HWA_DEVICE_LOCATION location = Enumerated(5, 0, 0);
    HWA_DEVICE d{};
    ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
    ExpectBoardIds(d);
    EXPECT_EQ(+d.ClassCode, 0x02u);
    // With the driver connected, a zero in register 0 counts as a memory range at 0. An
    // unreachable configuration space must not be taken for such a reading, so the expected count
    // is 0 and not 1.
    EXPECT_EQ(+d.ResourceCount, 0u);
}

TEST_F(EnumDevicesTest, DeviceKeyMissingOrElsewhereAndShortInstanceIds) {
    Load(Board("0000:0a:00.0", "enum = \"no-key\"") + Board("0000:0b:00.0", "enum = \"wcos-key\"") +
         Board("0000:0c:00.0", "enum = \"short-id\""));
    _HwaSetDebugMask(0x4000);

    HWA_DEVICE_LOCATION location = Enumerated(0x0A, 0, 0);
    HWA_DEVICE d;
    std::memset(&d, 0xEE, sizeof(d));
    // The ids come from the instance id text, so they are filled in even though the call fails.
    // The signature is set as well, so a caller has to check the status: a signature alone doesn't
    // prove that the description is complete.
    EXPECT_EQ(HwaGetDeviceInformation(&location, &d), HWA_IO_FAILURE);
    ExpectBoardIds(d);
    EXPECT_EQ(+d.ClassCode, 0u);
    EXPECT_EQ(+d.ResourceCount, 0u);
    EXPECT_EQ(+d.Location.Location, 0u) << "the record holds the ids only";
    std::vector<std::string> lines = DebugBodies();
    EXPECT_TRUE(Has(lines, "_HwaFillDeviceStructure: Fallback for WCOS\n"));
    // 0x2 is the Windows code for a file or key that was not found. DebugBodies cuts each line at
    // its first ": " only, so the separators inside this message survive.
    EXPECT_TRUE(Has(lines, std::string("_HwaFillDeviceStructure: Register open failed: 0x2, KeyToOpen = "
                                       "Devices\\CurrentControlSet\\Enum\\PCI\\") +
                               location.DeviceInstanceId + ", PrimaryKey = " + location.DeviceInstanceId +
                               "\n"));

    // The other tree's key gives the class; the resource lists are looked up in the usual tree only.
    location = Enumerated(0x0B, 0, 0);
    ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
    lines = DebugBodies();
    EXPECT_TRUE(Has(lines, "_HwaFillDeviceStructure: Fallback for WCOS\n"));
    EXPECT_TRUE(Has(lines, "Unable to read PCI resources from OS, use PCI Config Space instead\n"));
    ExpectBoardIds(d);
    EXPECT_EQ(+d.ClassCode, 0x02u);
    // Both ranges were read from configuration space, as the logged line above shows. The key in
    // the other tree contributed the class only.
    EXPECT_EQ(+d.ResourceCount, 2u);

    // "VEN_6E2B&DEV_C93E" alone: the fields past its end count 0.
    location = Enumerated(0x0C, 0, 0);
    EXPECT_STREQ(location.DeviceInstanceId, "VEN_6E2B&DEV_C93E");
    // The text is 17 characters long. In a full instance id the subsystem digits start at offset
    // 25 and the revision digits at offset 38, so those fields lie past the end and are not read
    // from whatever follows.
    ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
    EXPECT_EQ(+d.VendorId, 0x6E2B);
    EXPECT_EQ(+d.DeviceId, 0xC93E);
    EXPECT_EQ(+d.SubsystemId, 0);
    EXPECT_EQ(+d.SubsystemVendorId, 0);
    EXPECT_EQ(+d.RevisionId, 0);
    EXPECT_EQ(+d.ResourceCount, 2u) << "the registry still holds its resources";
}

// A boot configuration larger than the first 1024-byte read: read again at the reported size.
TEST_F(EnumDevicesTest, LargeResourceListIsReadAgainAtItsSize) {
    // One count word, one 16-byte full descriptor header and 52 partial descriptors of 20 bytes
    // make 4 + 16 + 1040 = 1060 bytes, just over the first read's 1024.
    std::vector<u8> list(4 + 16 + 52 * 20, 0);
    auto put32 = [&list](std::size_t off, u32 v) { std::memcpy(list.data() + off, &v, 4); };
    auto put64 = [&list](std::size_t off, u64 v) { std::memcpy(list.data() + off, &v, 8); };
    // The list count goes at offset 0, the interface type at 4 and the number of partial
    // descriptors at 16. The bus number and the version fields between them stay zero.
    put32(0, 1);
    put32(4, 5);
    put32(16, 52);
    for (std::size_t i = 0; i < 52; i++)
        list[20 + 20 * i] = 0x81; // entries the description does not keep
    // The first partial descriptor becomes a memory range: its type byte is at offset 20 and its
    // 64-bit start address follows four bytes later.
    list[20] = 3;
    put64(24, 0xD0000000);
    // The last descriptor starts at 20 + 51 * 20 = 1040, beyond what the first read returns. Its
    // interrupt can appear in the description only if the whole list was read again.
    const std::size_t last = 20 + 51 * 20;
    list[last] = 2;
    put32(last + 4, 9);
    put32(last + 8, 9);
    std::string hex;
    for (u8 b : list) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // The simulated board gets no resources of its own, so the BootConfig value written in the
    // registry section is the list that the description finds.
    Load(Board("0000:03:00.0", "resources = \"none\"") +
         "[registry]\n'HKLM\\System\\CurrentControlSet\\Enum\\PCI\\" + kBoardInstanceId +
         "\\LogConf\\BootConfig' = \"binary:" + hex + "\"\n");
    HWA_DEVICE_LOCATION location = Enumerated(3, 0, 0);
    HWA_DEVICE d{};
    ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
    ASSERT_EQ(+d.ResourceCount, 1u);
    EXPECT_EQ(+d.Resources[0].Address, 0xD0000000u);
    // Vector 9 exists only in the descriptor at offset 1040. The board's own irq is 11, so this
    // value can't have come from configuration space.
    EXPECT_EQ(+d.InterruptVector, 9u);
    EXPECT_EQ(+d.OsResourcesAllocated, 0);
}

TEST_F(EnumDevicesTest, TranslatedResourcesFromTheResourceMap) {
    Load("[resources]\ntranslated = \"differ\"\n\n" + Board("0000:03:00.0", "netdrv = \"running\"") +
         Board("0000:04:00.0", "resources = \"alloc\"\ntranslated = \"absent\""));
    _HwaSetDebugMask(0x4000);
    // The answer is for the system as a whole and takes no device. It is true when the translated
    // list differs from the raw one, and false for the "same" and "absent" machines at the end.
    EXPECT_TRUE(_HwaSystemUsesTranslatedResources());
    const std::vector<std::string> lines = DebugBodies();
    char differ[96];
    std::snprintf(differ, sizeof differ, "Resources differ Raw=0, Trans=2, Resource=%x\n",
                  (unsigned)Machine().bar(hwasim::Bdf{0, 3, 0, 0}, 0).base);
    EXPECT_TRUE(Has(lines, differ));

    HWA_DEVICE_LOCATION location = Enumerated(3, 0, 0);
    HWA_DEVICE d{};
    ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
    EXPECT_EQ(+d.InterruptVector, 11u) << "raw";
    (void)DebugBodies();
    // HwaGetDeviceInformation leaves the raw vector in place. This separate step replaces the
    // resources inside an already filled record, so it has to come second. Ids and the allocation
    // flag are kept.
    ASSERT_EQ(_HwaFillTranslatedResources(&d), 0u);
    EXPECT_TRUE(Has(DebugBodies(), "Found a matching translated resource. Filling\n"));
    EXPECT_EQ(+d.InterruptVector, 0x8Bu) << "translated";
    EXPECT_EQ(+d.ResourceCount, 2u);
    ExpectBoardIds(d);
    EXPECT_EQ(+d.OsResourcesAllocated, 1);

    // No translated list for the other function: its raw resources stay.
    location = Enumerated(4, 0, 0);
    ASSERT_EQ(HwaGetDeviceInformation(&location, &d), 0u);
    // On failure the record is left as it was, so a caller can go on with the raw values.
    EXPECT_EQ(_HwaFillTranslatedResources(&d), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(+d.InterruptVector, 11u);
    EXPECT_EQ(+d.ResourceCount, 2u);

    for (const char* mode : {"same", "absent"}) {
        Load(std::string("[resources]\ntranslated = \"") + mode + "\"\n\n" +
             Board("0000:03:00.0", "netdrv = \"running\""));
        EXPECT_FALSE(_HwaSystemUsesTranslatedResources()) << mode;
    }
}

TEST_F(EnumDevicesTest, DeviceIdOverride) {
    Load(Board("0000:03:00.0") + Board("0000:04:00.0", "", 0x1678) + Board("0000:05:00.0", "", 0x1A2B));
    // The locations are resolved once and used again for every call, because override rows are
    // keyed by the enumerated form.
    HWA_DEVICE_LOCATION locations[3] = {Enumerated(3, 0, 0), Enumerated(4, 0, 0), Enumerated(5, 0, 0)};
    HWA_DEVICE d{};
    ASSERT_EQ(HwaGetDeviceInformation(&locations[2], &d), 0u);
    EXPECT_EQ(+d.VendorId, 0x1A2B) << "an empty table overrides nothing";
    EXPECT_EQ(+d.DeviceId, 0xC93E);

    // Takes three rows of the table, one for each board. The loop that fills the table further
    // down starts at 3 for that reason.
    for (HWA_DEVICE_LOCATION& l : locations)
        ASSERT_EQ(HwaSetDeviceIdOverride(&l, 0x1111, nullptr), 0u);
    ASSERT_EQ(HwaSetDeviceIdOverride(&locations[2], 0x2222, nullptr), 0u) << "the location's own row again";
    ASSERT_EQ(HwaGetDeviceInformation(&locations[2], &d), 0u);
    // An override replaces the vendor along with the device id: 0x1A2B is reported as 0x6E2B.
    // Vendor 0x1678 is the exception checked next.
    EXPECT_EQ(+d.VendorId, 0x6E2B);
    EXPECT_EQ(+d.DeviceId, 0x2222);
    ASSERT_EQ(HwaGetDeviceInformation(&locations[1], &d), 0u);
    EXPECT_EQ(+d.VendorId, 0x1678) << "this vendor keeps its id";
    EXPECT_EQ(+d.DeviceId, 0x1111);
    // Rows match on the first eight bytes of the location: the bare form of a function is another.
    u16 id = 0;
    HWA_DEVICE_LOCATION bare = Bare(3, 0, 0);
    // The eight bytes are the packed location and the first four characters of the instance id.
    // For an enumerated location those are "VEN_", for a bare one zeros, so the same slot doesn't
    // match.
    EXPECT_EQ(HwaGetDeviceIdOverride(&bare, &id), HWA_NOT_A_VALID_PCI_SLOT);
    ASSERT_EQ(HwaGetDeviceIdOverride(&locations[0], &id), 0u);
    EXPECT_EQ(id, 0x1111);

    // The optional record is patched as what it is.
    HWA_DEVICE record{};
    // The signature marks this record as a description. The header below has none and is patched
    // with the header layout instead.
    record.Signature = HWA_DEVICE_SIGNATURE;
    record.VendorId = 0x1678;
    PCI_DEVICE header{};
    header.VendorId = 0x1678;
    ASSERT_EQ(HwaSetDeviceIdOverride(&locations[0], 0x3333, &record), 0u);
    ASSERT_EQ(HwaSetDeviceIdOverride(&locations[0], 0x4444, &header), 0u);
    EXPECT_EQ(+record.VendorId, 0x1678);
    EXPECT_EQ(+record.DeviceId, 0x3333);
    // Vendor 0x1678 is kept in a description, but in a header image it is replaced like any other
    // vendor tried here.
    EXPECT_EQ(+header.VendorId, 0x6E2B);
    EXPECT_EQ(+header.DeviceId, 0x4444);

    EXPECT_EQ(HwaSetDeviceIdOverride(nullptr, 0x1111, nullptr), 1u);
    // A device id of 0 is refused, with the same status as a missing location.
    EXPECT_EQ(HwaSetDeviceIdOverride(&locations[0], 0, nullptr), 1u);
    for (u32 i = 3; i < HWA_DEVICE_ID_OVERRIDE_ROWS; i++) {
        // Gives each row a distinct slot: i = 3 is bus 0x10 device 3, and i = 32 is bus 0x11
        // device 0. None of these functions exist on the machine, so setting a row doesn't need an
        // enumerated device.
        HWA_DEVICE_LOCATION other = Bare(0x10 + (i >> 5), i & 0x1F, 0);
        ASSERT_EQ(HwaSetDeviceIdOverride(&other, 0x5555, nullptr), 0u) << i;
    }
    HWA_DEVICE_LOCATION oneMore = Bare(0xF0, 0, 0);
    EXPECT_EQ(HwaSetDeviceIdOverride(&oneMore, 0x5555, nullptr), HWA_NOT_ENOUGH_SPACE)
        << "every row is taken";
    // A full table still accepts a new id for a location that already has a row, since no free row
    // is needed.
    EXPECT_EQ(HwaSetDeviceIdOverride(&locations[1], 0x6666, nullptr), 0u) << "its own row is still there";

    _HwaClearDeviceIdOverrides();
    ASSERT_EQ(HwaGetDeviceInformation(&locations[2], &d), 0u);
    // The board's real vendor is back, so overrides change the description handed out and not the
    // source it is read from.
    EXPECT_EQ(+d.VendorId, 0x1A2B);
}

} // namespace
