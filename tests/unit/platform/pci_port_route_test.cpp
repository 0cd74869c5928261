// Configuration mechanism #1 end to end: the addresses written to 0xCF8 and the data-port byte
// lanes of each accessor, absent functions, the argument bounds, the route without a driver, the
// capability walk over header images and the brute-force bus scan.
#include <array>
#include <functional>

#include "hwastatus.h"
#include "pci_fixture.h"
#include "winhwbus_i.h"

namespace {

using pcitest::Bare;
using pcitest::PciTest;

// The simulator's own name for the function that the tests address as Bare(0, 2, 0, 0). Reads
// through it go straight to the machine model, so they check the library's result without using
// the library's route.
const hwasim::Bdf kRecorder{0, 2, 0, 0};

using Log = std::vector<pcitest::PortAccess>;

// Each row makes one library call and compares the complete port log with the expected one, so an
// extra, missing or reordered port access fails the row. The address word is 0x80000000 plus bus
// << 16, device << 11, function << 8 and the byte offset of the dword. Bus 1, device 2, function
// 3, dword 16 gives 0x10000 + 0x1000 + 0x300 + 0x40, hence 0x80011340.
TEST_F(PciTest, PortRouteAddressesAndByteLanes) {
    HWA_DEVICE_LOCATION absent = Bare(0, 3, 0, 0);
    HWA_DEVICE_LOCATION other = Bare(0, 1, 2, 3);
    HWA_DEVICE_LOCATION recorder = Bare(0, 2, 0, 0);
    u32 value = 0;
    u16 half = 0;

    // The call is stored and run later by the loop, after the trace is cleared. The ports list is
    // the exact sequence expected, with the address write to 0xCF8 ahead of each data access.
    // Bytes that are next to each other go out as one access (mask 12 is one 16-bit write at
    // 0xCFE), while the split mask 5 needs two byte writes, each with its own address write.
    struct Row {
        const char* name;
        std::function<HWA_STATUS()> call;
        Log ports;
    } rows[] = {
        {"absent function reads all ones",
         [&] {
             // An absent function is not an error: the status stays 0 and the all-ones value alone
             // tells the caller that nothing answered.
             const HWA_STATUS s = HwaReadPciConfig32(&absent, 1, &value);
             EXPECT_EQ(value, 0xFFFFFFFFu);
             return s;
         },
         {{true, 0x0CF8, 4, 0x80030004}, {false, 0x0CFC, 4, 0xFFFFFFFF}}},
        {"bus 1 device 2 function 3 dword 16",
         [&] { return HwaReadPciConfig32(&other, 16, &value); },
         {{true, 0x0CF8, 4, 0x80011340}, {false, 0x0CFC, 4, 0xFFFFFFFF}}},
        {"16-bit write at offset 6",
         [&] { return HwaWritePciConfig16(&absent, 6, 0xBEEF); },
         {{true, 0x0CF8, 4, 0x80030004}, {true, 0x0CFE, 2, 0xBEEF}}},
        {"16-bit write at offset 4",
         [&] { return HwaWritePciConfig16(&absent, 4, 0x0102); },
         {{true, 0x0CF8, 4, 0x80030004}, {true, 0x0CFC, 2, 0x102}}},
        {"masked write, mask 5",
         [&] { return HwaWritePciConfigBytes32(&absent, 1, 0x5, 0x44332211); },
         {{true, 0x0CF8, 4, 0x80030004},
          {true, 0x0CFC, 1, 0x11},
          {true, 0x0CF8, 4, 0x80030004},
          {true, 0x0CFE, 1, 0x33}}},
        {"masked write, mask 12",
         [&] { return HwaWritePciConfigBytes32(&absent, 1, 0xC, 0x44332211); },
         {{true, 0x0CF8, 4, 0x80030004}, {true, 0x0CFE, 2, 0x4433}}},
        {"masked write, mask 15",
         [&] { return HwaWritePciConfigBytes32(&absent, 1, 0xF, 0x44332211); },
         {{true, 0x0CF8, 4, 0x80030004}, {true, 0x0CFC, 4, 0x44332211}}},
        {"16-bit read at offset 2: the device id",
         [&] {
             // The log shows that a 16-bit read fetches the whole dword at 0xCFC and picks its
             // half afterwards: offset 2 takes the upper half of 0xFFF16E2B. Only writes move the
             // data port to 0xCFE.
             const HWA_STATUS s = HwaReadPciConfig16(&recorder, 2, &half);
             EXPECT_EQ(half, 0xFFF1u);
             return s;
         },
         {{true, 0x0CF8, 4, 0x80020000}, {false, 0x0CFC, 4, 0xFFF16E2B}}},
        {"16-bit read at offset 0: the vendor id",
         [&] {
             const HWA_STATUS s = HwaReadPciConfig16(&recorder, 0, &half);
             EXPECT_EQ(half, 0x6E2Bu);
             return s;
         },
         {{true, 0x0CF8, 4, 0x80020000}, {false, 0x0CFC, 4, 0xFFF16E2B}}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // PortLog returns everything since the last clear, so without this each row would also see
        // the accesses of the rows before it.
        hwahost::sim::ClearTrace();
        // Reset so that the all-ones check of the first row cannot pass on a leftover value.
        value = 0;
        EXPECT_EQ(row.call(), 0u);
        EXPECT_EQ(PortLog(), row.ports);
    }

    // The lanes reach the right bytes: the interrupt line (byte 0x3C) written through the lower
    // half of dword 15, the read-only pin beside it untouched.
    ASSERT_EQ(HwaWritePciConfig16(&recorder, 0x3C, 0x0405), 0u);
    // The write offered 0x04 to the pin byte, but the pin still reads 0x01; only the line byte
    // took its 0x05.
    EXPECT_EQ(Machine().configRead(kRecorder, 0x3C, 2), 0x0105u);
    ASSERT_EQ(HwaWritePciConfigBytes32(&recorder, 15, 0x1, 0x0000000B), 0u);
    EXPECT_EQ(Machine().configRead(kRecorder, 0x3C, 1), 0x0Bu);
    // Mask 0xC selects bytes 2 and 3. They stay at their place in the dword, and the unselected
    // bytes come back as zero.
    ASSERT_EQ(HwaReadPciConfigBytes32(&recorder, 0, 0xC, &value), 0u);
    EXPECT_EQ(value, 0xFFF10000u);
}

// Dword calls take an index and 16-bit calls a byte offset, so the first refused values are 64 and
// 256, both meaning byte 256 of the configuration space. Refusals return 1.
TEST_F(PciTest, PortRouteRefusesOutOfRangeArgumentsAndOddOffsets) {
    HWA_DEVICE_LOCATION l = Bare(0, 2, 0, 0);
    u32 value = 0;
    u16 half = 0;
    // One element more than the 64 dwords the call may read, so that the request for 65 still
    // names a buffer large enough.
    u32 buffer[65];
    EXPECT_EQ(HwaReadPciConfig32(&l, 64, &value), 1u);
    EXPECT_EQ(HwaWritePciConfig32(&l, 64, 0), 1u);
    EXPECT_EQ(HwaReadPciConfigBytes32(&l, 64, 0xF, &value), 1u);
    EXPECT_EQ(HwaWritePciConfigBytes32(&l, 64, 0xF, 0), 1u);
    EXPECT_EQ(HwaReadPciConfig16(&l, 256, &half), 1u);
    EXPECT_EQ(HwaWritePciConfig16(&l, 256, 0), 1u);
    // An odd offset would name one byte of each half: refused.
    EXPECT_EQ(HwaReadPciConfig16(&l, 1, &half), 1u);
    EXPECT_EQ(HwaReadPciConfig16(&l, 3, &half), 1u);
    EXPECT_EQ(HwaWritePciConfig16(&l, 7, 0), 1u);
    // The dword count of a block read must lie in 1 to 64; zero is refused, not treated as an
    // empty success.
    EXPECT_EQ(HwaReadPciConfigSpace(&l, buffer, 0), 1u);
    EXPECT_EQ(HwaReadPciConfigSpace(&l, buffer, 65), 1u);
    EXPECT_EQ(HwaReadPciConfigSpace(&l, nullptr, 16), 1u);
    EXPECT_EQ(HwaReadPciConfigSpace(nullptr, buffer, 16), 1u);
    EXPECT_EQ(HwaReadPciConfig32(&l, 0, nullptr), 1u);
    EXPECT_TRUE(Trace().empty()) << "nothing reaches the driver";
}

// A failed read must look like an absent function, because callers may test the value and not the
// status. That is why the dword is set to all ones on failure.
TEST_F(PciTest, WithoutADriverNoFunctionLooksPresent) {
    // Only the handle is replaced here; the simulated machine keeps running, so an empty trace at
    // the end means that the library sent nothing.
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    HWA_DEVICE_LOCATION l = Bare(0, 2, 0, 0);
    u32 value = 0;
    u32 header[16];
    EXPECT_EQ(HwaReadPciConfig32(&l, 0, &value), HWA_DRIVER_CONNECTION_FAILED);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(HwaReadPciConfigSpace(&l, header, 16), HWA_DRIVER_CONNECTION_FAILED);
    // The block read stops at its first failing dword, which holds all ones, and the rest of the
    // header is zero.
    EXPECT_EQ(header[0], 0xFFFFFFFFu);
    EXPECT_EQ(header[1], 0u);
    EXPECT_EQ(HwaWritePciConfig32(&l, 15, 0), HWA_DRIVER_CONNECTION_FAILED);
    EXPECT_EQ(HwaWritePciConfig16(&l, 0x3C, 0), HWA_DRIVER_CONNECTION_FAILED);
    EXPECT_FALSE(HwaHasPciCapability(&l, HWA_PCI_CAPABILITY_PCI_EXPRESS, nullptr));
    // The extended route reports the same connection error, not an ACPI one.
    EXPECT_EQ(HwaReadPciExConfigDword(&l, 0, &value), HWA_DRIVER_CONNECTION_FAILED);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(HwaWritePciExConfigDword(&l, 15, 0), HWA_DRIVER_CONNECTION_FAILED);
    u32 count = 0;
    EXPECT_EQ(HwaScanPciBus(nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 0u) << "no slot of the scan passes for a function";
    EXPECT_TRUE(Trace().empty());
}

// The override changes the device id, the upper half of dword 0, in block reads by either route;
// the vendor id 0x6E2B in the lower half stays.
TEST_F(PciTest, HeaderReadAppliesTheDeviceIdOverride) {
    HWA_DEVICE_LOCATION l = Bare(0, 2, 0, 0);
    u32 header[16];
    ASSERT_EQ(HwaReadPciConfigSpace(&l, header, 16), 0u);
    for (u32 i = 0; i < 16; i++)
        EXPECT_EQ(header[i], Machine().configRead(kRecorder, std::uint16_t(4 * i), 4)) << i;

    ASSERT_EQ(HwaSetDeviceIdOverride(&l, 0x1234, nullptr), 0u);
    ASSERT_EQ(HwaReadPciConfigSpace(&l, header, 16), 0u);
    EXPECT_EQ(header[0], 0x12346E2Bu);
    u32 extended[4];
    ASSERT_EQ(HwaReadPciExConfigDwords(&l, extended, 4), 0u);
    EXPECT_EQ(extended[0], 0x12346E2Bu);
    u32 single = 0;
    ASSERT_EQ(HwaReadPciConfig32(&l, 0, &single), 0u);
    EXPECT_EQ(single, 0xFFF16E2Bu) << "single dword reads show the hardware";
    // The fixture's Start and Stop do not make this call, so the test removes its own override.
    _HwaClearDeviceIdOverrides();
}

// ---- capability walk over header images ---------------------------------------------------------

std::array<u8, 256> Image(u16 status, u8 first) {
    // The status word is stored low byte first: 0x0010 puts 0x10, the capabilities-list bit, at
    // 0x06. Bytes not set here are zero, so an entry without a next pointer ends the list.
    std::array<u8, 256> image{};
    image[0x06] = u8(status);
    image[0x07] = u8(status >> 8);
    image[0x34] = first;
    return image;
}

TEST(PciCapabilityWalk, HeaderImages) {
    auto image = Image(0x0010, 0x40);
    image[0x40] = 0x01; // PM -> MSI -> PCIe
    image[0x41] = 0x50;
    image[0x50] = 0x05;
    image[0x51] = 0x60;
    image[0x60] = 0x10;
    image[0x61] = 0x00;
    u32 offset = 0;
    // The result points into the caller's image, and the optional offset is the distance from its
    // start. The walk goes 0x40, 0x50, 0x60 and matches the id 0x10 at the third entry.
    EXPECT_EQ(HwaFindPciCapability(image.data(), 0x10, &offset), image.data() + 0x60);
    EXPECT_EQ(offset, 0x60u);
    EXPECT_EQ(HwaFindPciCapability(image.data(), 0x05, nullptr), image.data() + 0x50);
    EXPECT_EQ(HwaFindPciCapability(image.data(), 0x11, &offset), nullptr);
    // The last next pointer is 0 and byte 0 of the image is 0 too, so a walk that followed it
    // would wrongly find an id of 0 there.
    EXPECT_EQ(HwaFindPciCapability(image.data(), 0x00, &offset), nullptr);
    EXPECT_EQ(HwaFindPciCapability(nullptr, 0x10, &offset), nullptr);

    // Without the capabilities-list bit the pointer at 0x34 means nothing.
    auto noList = image;
    // The id asked for next sits at the very first pointer, so the cleared status bit alone makes
    // the search fail.
    noList[0x06] = 0;
    EXPECT_EQ(HwaFindPciCapability(noList.data(), 0x01, nullptr), nullptr);

    // A list that points back on itself ends; so does one that ends in 0xFF.
    auto loop = image;
    // The third entry now leads back to 0x40. The searched id 0x11 is in none of the entries, so
    // the search can end only if the walk itself limits its steps.
    loop[0x61] = 0x40;
    EXPECT_EQ(HwaFindPciCapability(loop.data(), 0x11, nullptr), nullptr);
    auto self = Image(0x0010, 0x40);
    self[0x40] = 0x01;
    self[0x41] = 0x40;
    EXPECT_EQ(HwaFindPciCapability(self.data(), 0x10, nullptr), nullptr);
    // An entry at 0xFF would have its next pointer at 0x100, one byte past the 256-byte image.
    auto ff = Image(0x0010, 0xFF);
    EXPECT_EQ(HwaFindPciCapability(ff.data(), 0xFF, nullptr), nullptr);
}

TEST_F(PciTest, CapabilityOfAFunctionThroughTheHeader) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    HWA_DEVICE_LOCATION legacy = Bare(0, 0, 0x1F, 0);
    u32 offset = 0;
    EXPECT_TRUE(HwaHasPciCapability(&card, HWA_PCI_CAPABILITY_PCI_EXPRESS, &offset));
    // The expected offset comes from the simulator's own search, so the test does not depend on
    // where the model places the capability.
    EXPECT_EQ(offset, Machine().configSpace({0, 1, 0, 0})->findCapability(0x10));
    EXPECT_FALSE(HwaIsPciXCapable(&card));
    EXPECT_FALSE(HwaHasPciCapability(&legacy, HWA_PCI_CAPABILITY_PCI_EXPRESS, nullptr));
    // This function does have a capability list, with id 0x01 in it, so the refusal above is not
    // caused by a missing list.
    EXPECT_TRUE(HwaHasPciCapability(&legacy, 0x01, nullptr));
}

// ---- bus scan --------------------------------------------------------------------------------------

TEST_F(PciTest, BusScanFindsWhatTheMachineDescribes) {
    // With a null list the scan only counts: it returns HWA_NOT_ENOUGH_SPACE and puts the number
    // of functions found in count.
    u32 count = 0;
    EXPECT_EQ(HwaScanPciBus(nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    // Segment 0 only: the ports reach no other segment.
    EXPECT_EQ(count, 7u);

    std::vector<HWA_DEVICE_LOCATION> list(16);
    std::memset(list.data(), 0, list.size() * sizeof(HWA_DEVICE_LOCATION));
    count = 16;
    EXPECT_EQ(HwaScanPciBus(list.data(), &count), 0u);
    ASSERT_EQ(count, 7u) << "the number written is reported";
    // The scan reports functions in ascending order of bus, device and function.
    const u32 expected[] = {HWA_MAKE_LOCATION(0, 0, 0, 0),    HWA_MAKE_LOCATION(0, 0, 0x1C, 0),
                            HWA_MAKE_LOCATION(0, 0, 0x1D, 0), HWA_MAKE_LOCATION(0, 0, 0x1F, 0),
                            HWA_MAKE_LOCATION(0, 1, 0, 0),    HWA_MAKE_LOCATION(0, 1, 0, 1),
                            HWA_MAKE_LOCATION(0, 2, 0, 0)};
    for (u32 i = 0; i < 7; i++) {
        EXPECT_EQ(list[i].Location, expected[i]) << i;
        // A scanned entry carries its location but not the signature value HWA_DEVICE_SIGNATURE.
        EXPECT_NE(list[i].Signature, HWA_DEVICE_SIGNATURE);
    }

    // A short array: filled to its capacity, which the count then reports.
    std::memset(list.data(), 0, list.size() * sizeof(HWA_DEVICE_LOCATION));
    // The low half is 3, so three of the seven functions are written and the call still succeeds.
    // The full value would claim room for 65539 entries. The zeroed fourth entry shows that
    // nothing was written past the capacity.
    count = 0x00010003; // only the low 16 bits are the capacity
    EXPECT_EQ(HwaScanPciBus(list.data(), &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(list[2].Location, expected[2]);
    EXPECT_EQ(list[3].Location, 0u);

    // Device 0 of bus 1 has functions 0 and 1, so the answer is 1. The starting 9 shows that the
    // result is really written.
    u32 word = HWA_MAKE_LOCATION(0, 1, 0, 0), highest = 9;
    EXPECT_EQ(HwaGetHighestFunctionNumber(&word, &highest), 0u);
    EXPECT_EQ(highest, 1u);
    word = HWA_MAKE_LOCATION(0, 2, 0, 0);
    EXPECT_EQ(HwaGetHighestFunctionNumber(&word, &highest), 0u);
    EXPECT_EQ(highest, 0u);
    EXPECT_EQ(HwaGetHighestFunctionNumber(nullptr, &highest), 1u);
    EXPECT_EQ(HwaScanPciBus(list.data(), nullptr), 1u);
}

// Finding nothing makes the scan try again, five times in all, before it gives up with a count of
// 0.
TEST_F(PciTest, AScanOfAnEmptyBusTriesFiveTimes) {
    Start("[machine]\nname = \"nothing\"\n");
    // This must follow Start, which calls Stop and so drops a capture made earlier.
    CaptureDebug();
    u32 count = 5;
    EXPECT_EQ(HwaScanPciBus(nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Count(DebugLines(), "Reattempting scan of PCI bus - no devices were located."), 5u);
}

} // namespace
