// The parts of device enumeration that work on text and bytes alone: location texts, the
// hexadecimal id fields, resource lists in the platform's layout and the header image built from a
// description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winhwbus_i.h"

namespace {

TEST(EnumLocationText, DigitGroupsBecomeSegmentBusDeviceFunction) {
    // Values too large for their field are masked, not rejected: bus 300 becomes 0x2C, device 40
    // becomes 8 and function 9 becomes 1. For the four-group texts, segment 1 goes to the top byte
    // and function 4 with device 3 gives 4 << 5 | 3 = 0x83 above bus 2.
    const struct {
        const char* text;
        u32 expected;
    } cases[] = {
        {"PCI bus 3, device 0, function 0", 0x00000003},
        {"PCI bus 2, device 31, function 7", 0x0000FF02},
        {"1, 2, 3, 4", 0x01008302}, // four groups: the first is the segment
        {"PCI segment 1, bus 2, device 3, function 4", 0x01008302},
        {"1 2 3 4 5 6", 0x01008302},  // collection stops after four groups
        {"on PCI bus 7", 0x00000007}, // missing groups count 0
        {"PCI bus 5, device 1", 0x00000105},
        {"no digits at all", 0x00000000},
        {"", 0x00000000},
        {"PCI bus 300, device 40, function 9", HWA_MAKE_LOCATION(0, 300 & 0xFF, 40 & 0x1F, 9 & 7)},
        // A group keeps its first three digits: a longer number never overruns the group buffer.
        {"PCI bus 12345, device 1, function 2", HWA_MAKE_LOCATION(0, 123, 1, 2)},
        {"PCI bus 99999999999999999999999999999, device 6, function 1",
         HWA_MAKE_LOCATION(0, 999 & 0xFF, 6, 1)},
    };
    for (const auto& c : cases) {
        HWA_DEVICE_LOCATION l{};
        _HwaParseLocationInformation(c.text, &l);
        EXPECT_EQ(+l.Location, c.expected) << c.text;
    }
}

TEST(EnumLocationText, ReservedBitsStayAsTheRecordHadThem) {
    HWA_DEVICE_LOCATION l{};
    // With all bits set beforehand, the result shows which ones the parser writes: segment,
    // function, device and bus are replaced and bits 16 to 23 are left alone. A caller that wants
    // them zero must clear the record first.
    l.Location = 0xFFFFFFFFu;
    _HwaParseLocationInformation("PCI bus 3, device 0, function 0", &l);
    EXPECT_EQ(+l.Location, 0x00FF0003u);
}

TEST(EnumIdFields, HexadecimalWithOtherCharactersAsZeroAndNothingPastTheEnd) {
    EXPECT_EQ(_HwaHexStringToValue("6E2B", 4), 0x6E2Bu);
    EXPECT_EQ(_HwaHexStringToValue("e6f1", 4), 0xE6F1u);
    // An invalid character still takes up its digit position, so the digits after it keep their
    // weight.
    EXPECT_EQ(_HwaHexStringToValue("0g01", 4), 0x0001u);
    EXPECT_EQ(_HwaHexStringToValue("03\\x", 2), 0x03u);
    // The text ends at its terminator: what lies behind it in memory is never read as digits.
    const char text[8] = {'6', 'E', '\0', '9', '9', '9', '9', '\0'};
    // Positions past the terminator count as zero digits, and the value is still shifted to the
    // full width of four: 6, E, 0, 0 gives 0x6E00, not 0x6E.
    EXPECT_EQ(_HwaHexStringToValue(text, 4), 0x6E00u);
}

// A resource list in the platform's layout, built by the test.
class ResourceList {
  public:
    // Appends a 16-byte full descriptor header with no partial descriptors yet and raises the list
    // count at offset 0. Later partial() calls belong to this descriptor until full() is called
    // again.
    ResourceList& full(u32 bus) {
        // Must be noted before anything is appended, because partial() finds its counter relative
        // to this offset.
        fullAt_ = bytes_.size();
        put32(5);
        put32(bus);
        put16(1);
        put16(1);
        put32(0);
        u32 n;
        std::memcpy(&n, bytes_.data(), 4);
        n++;
        std::memcpy(bytes_.data(), &n, 4);
        return *this;
    }
    // Appends one 20-byte partial descriptor, four bytes of header and sixteen of data, to the
    // latest full descriptor. full() has to come first, since otherwise there is no counter to
    // raise.
    ResourceList& partial(u8 type, u64 a, u32 b = 0, u32 c = 0) {
        bytes_.push_back(type);
        bytes_.push_back(1);
        put16(0);
        // Type 2 is an interrupt and holds 32-bit level, vector and affinity. The other types hold
        // a 64-bit start and a 32-bit length. Both branches pad to sixteen bytes, which keeps the
        // descriptors evenly spaced.
        if (type == 2) {
            put32(static_cast<u32>(a)); // level
            put32(b);                   // vector
            put32(c);                   // affinity (low half)
            put32(0);
        } else {
            put64(a);
            put32(b);
            put32(0);
        }
        u32 n;
        // The partial count follows the interface type, the bus and two 16-bit fields: 4 + 4 + 2 +
        // 2 = 12 bytes into the full descriptor.
        std::memcpy(&n, bytes_.data() + fullAt_ + 12, 4);
        n++;
        std::memcpy(bytes_.data() + fullAt_ + 12, &n, 4);
        return *this;
    }
    std::vector<u8>& bytes() { return bytes_; }

  private:
    // Little-endian, byte by byte (inserting a local's bytes as a range trips GCC 12's bounds
    // warning at -O3).
    void putLe(u64 v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; i++) {
            bytes_.push_back(static_cast<u8>(v >> (8 * i)));
        }
    }
    void put16(u16 v) { putLe(v, 2); }
    void put32(u32 v) { putLe(v, 4); }
    void put64(u64 v) { putLe(v, 8); }
    // Starts with the four-byte count of full descriptors at zero, so full() has a counter to
    // raise.
    std::vector<u8> bytes_ = std::vector<u8>(4, 0);
    std::size_t fullAt_ = 0;
};

TEST(EnumResourceList, PortsMemoryAndTheLastInterruptOfEveryFullDescriptor) {
    ResourceList list;
    list.full(3)
        .partial(3, 0xF7C00000, 0x20000)
        .partial(2, 11, 11, 1) // an earlier interrupt, overwritten below
        .partial(0x81, 0x1234) // a type the description does not keep
        .partial(1, 0xE000, 32)
        .full(3)
        .partial(3, 0x380000000ull, 0x4000)
        .partial(2, 0x5A, 0x8B, 0xF);
    HWA_DEVICE d;
    // Prefilled so that the checks on unused entries and reserved fields below show real clearing
    // by the parser.
    std::memset(&d, 0xEE, sizeof(d));
    _HwaParseResourceList(list.bytes().data(), static_cast<u32>(list.bytes().size()), &d);
    // Ranges from both full descriptors are collected into one array in list order. The two
    // interrupts and the type 0x81 entry take no place in it.
    ASSERT_EQ(+d.ResourceCount, 3u);
    EXPECT_EQ(+d.Resources[0].Type, HWA_RESOURCE_MEMORY);
    EXPECT_EQ(+d.Resources[0].Address, 0xF7C00000u);
    EXPECT_EQ(+d.Resources[1].Type, HWA_RESOURCE_IO);
    EXPECT_EQ(+d.Resources[1].Address, 0xE000u);
    EXPECT_EQ(+d.Resources[2].Address, 0x380000000ull);
    EXPECT_EQ(+d.Resources[3].Type, HWA_RESOURCE_NONE) << "unused entries are cleared";
    EXPECT_EQ(+d.InterruptValid, 1);
    EXPECT_EQ(+d.InterruptVector, 0x8Bu);
    // The line repeats the vector 0x8B. The level 0x5A is kept in its own field.
    EXPECT_EQ(+d.InterruptLine, 0x8Bu);
    EXPECT_EQ(+d.InterruptLevel, 0x5Au);
    EXPECT_EQ(+d.InterruptAffinity, 0xFu);
    EXPECT_EQ(+d.Reserved1, 0u);
    EXPECT_EQ(+d.Reserved2, 0u);
}

TEST(EnumResourceList, KeepsTheFirstSixRangesAndNeverReadsPastTheList) {
    ResourceList list;
    list.full(0);
    // Alternates memory and I/O at 0x1000 to 0x8000. The limit of six applies to both kinds
    // together, so the last one kept is 0x6000.
    for (u64 i = 0; i < 8; i++)
        list.partial(i % 2 ? 1 : 3, 0x1000 * (i + 1));
    HWA_DEVICE d{};
    _HwaParseResourceList(list.bytes().data(), static_cast<u32>(list.bytes().size()), &d);
    ASSERT_EQ(+d.ResourceCount, 6u);
    EXPECT_EQ(+d.Resources[5].Address, 0x6000u);

    // A list whose counts promise more than its bytes hold: only whole descriptors inside are read.
    ResourceList cut;
    cut.full(0).partial(3, 0xA0000000).partial(1, 0xD000).partial(2, 5, 5, 1);
    std::vector<u8> bytes = cut.bytes();
    // The complete list is 4 + 16 + 3 * 20 = 80 bytes, and 59 are kept while its counter still
    // promises three partial descriptors.
    const u32 kept = 4 + 16 + 20 + 19; // the second partial descriptor is one byte short
    std::vector<u8> shortList(bytes.begin(), bytes.begin() + kept);
    std::memset(&d, 0, sizeof(d));
    _HwaParseResourceList(shortList.data(), kept, &d);
    EXPECT_EQ(+d.ResourceCount, 1u);
    EXPECT_EQ(+d.Resources[0].Address, 0xA0000000u);
    // Parsing ends at the cut descriptor, so the interrupt behind it isn't reached either.
    EXPECT_EQ(+d.InterruptValid, 0);
    // A count of full descriptors far beyond the list's end.
    u32 huge = 0xFFFFFFFFu;
    std::memcpy(bytes.data(), &huge, 4);
    _HwaParseResourceList(bytes.data(), static_cast<u32>(bytes.size()), &d);
    // Both ranges of the complete 80 bytes are found and the walk stops at the end of the data,
    // whatever the count says.
    EXPECT_EQ(+d.ResourceCount, 2u);
    // Three bytes can't hold even the list count. The record is still reset: its count goes from 2
    // to 0.
    _HwaParseResourceList(bytes.data(), 3, &d);
    EXPECT_EQ(+d.ResourceCount, 0u);
}

TEST(EnumHeaderImage, OneRegisterPerRangeBelow4GAndPairsForEveryRangeAbove) {
    HWA_DEVICE d{};
    d.Signature = HWA_DEVICE_SIGNATURE;
    d.VendorId = 0x6E2B;
    d.DeviceId = 0xC93E;
    d.SubsystemVendorId = 0x4D6B;
    d.SubsystemId = 0xE6F1;
    d.RevisionId = 3;
    d.ClassCode = 2;
    d.SubClass = 0;
    d.InterruptValid = 1;
    // Wider than the header's one-byte register, so only the low byte 0x0B arrives in the image.
    d.InterruptLine = 0x10B;
    d.ResourceCount = 2;
    d.Resources[0] = {HWA_RESOURCE_MEMORY, 0xF7C00000};
    d.Resources[1] = {HWA_RESOURCE_IO, 0xE020};
    PCI_DEVICE h;
    // The pattern makes the zeros expected below, such as status and unused base registers, prove
    // that the whole image is written.
    std::memset(&h, 0xAA, sizeof(h));
    ASSERT_EQ(HwaConvertHwaDeviceToPciDevice(&d, &h), 0u);
    EXPECT_EQ(+h.VendorId, 0x6E2B);
    EXPECT_EQ(+h.DeviceId, 0xC93E);
    EXPECT_EQ(+h.SubsystemVendorId, 0x4D6B);
    EXPECT_EQ(+h.SubsystemId, 0xE6F1);
    EXPECT_EQ(+h.RevisionId, 3);
    EXPECT_EQ(+h.BaseClass, 2);
    // In the PCI command register these three bits enable I/O space, memory space and bus
    // mastering.
    EXPECT_EQ(+h.Command, 0x0007);
    EXPECT_EQ(+h.Status, 0) << "no capability list: a capability search in the image finds nothing";
    EXPECT_EQ(+h.CapabilitiesPtr, 0);
    EXPECT_EQ(+h.InterruptLine, 0x0B);
    EXPECT_EQ(+h.BaseAddresses[0], 0xF7C00000u);
    // Bit 0 marks an I/O range, so 0xE020 is stored as 0xE021.
    EXPECT_EQ(+h.BaseAddresses[1], 0x0000E021u);
    EXPECT_EQ(+h.BaseAddresses[2], 0u);

    // Moving one range above 4 GB shifts the others: the memory range now takes registers 0 and 1,
    // and the I/O range moves from register 1 to registers 2 and 3.
    d.Resources[0].Address = 0x380000000ull;
    ASSERT_EQ(HwaConvertHwaDeviceToPciDevice(&d, &h), 0u);
    EXPECT_EQ(+h.BaseAddresses[0], 0x80000004u);
    EXPECT_EQ(+h.BaseAddresses[1], 0x00000003u);
    EXPECT_EQ(+h.BaseAddresses[2], 0x0000E021u);
    EXPECT_EQ(+h.BaseAddresses[3], 0u);

    d.InterruptValid = 0;
    ASSERT_EQ(HwaConvertHwaDeviceToPciDevice(&d, &h), 0u);
    // The record still holds 0x10B as its line, but without the valid flag it isn't copied.
    EXPECT_EQ(+h.InterruptLine, 0);
    d.Signature = 0;
    // A record without the signature is refused in the same way as a null one.
    EXPECT_EQ(HwaConvertHwaDeviceToPciDevice(&d, &h), 1u);
    EXPECT_EQ(HwaConvertHwaDeviceToPciDevice(nullptr, &h), 1u);
}

TEST(EnumResourceAddress, NthResourceOfAType) {
    HWA_DEVICE d{};
    d.Signature = HWA_DEVICE_SIGNATURE;
    d.ResourceCount = 3;
    d.Resources[0] = {HWA_RESOURCE_MEMORY, 0xA000};
    d.Resources[1] = {HWA_RESOURCE_IO, 0xE000};
    d.Resources[2] = {HWA_RESOURCE_MEMORY, 0xB000};
    d.Resources[3] = {HWA_RESOURCE_MEMORY, 0xC000}; // beyond ResourceCount
    // The index counts from zero among entries of the requested type only: memory number 1 is
    // Resources[2], because the I/O entry between them is skipped.
    EXPECT_EQ(HwaGetDeviceResourceAddress(&d, 1, HWA_RESOURCE_MEMORY), 0xB000u);
    EXPECT_EQ(HwaGetDeviceResourceAddress(&d, 0, HWA_RESOURCE_IO), 0xE000u);
    // Resources[3] would be memory number 2, but it lies outside ResourceCount. The answer for a
    // resource that doesn't exist is 0.
    EXPECT_EQ(HwaGetDeviceResourceAddress(&d, 2, HWA_RESOURCE_MEMORY), 0u);
    d.Signature = 0;
    EXPECT_EQ(HwaGetDeviceResourceAddress(&d, 0, HWA_RESOURCE_MEMORY), 0u);
}

TEST(EnumResourceComparison, CountsAddressesAndTheInterruptVector) {
    HWA_DEVICE a{}, b{};
    // The result is true when the two records differ. The signature isn't required here, as both
    // records are zeroed.
    EXPECT_FALSE(_HwaCompareDeviceResources(&a, &b)) << "no resources on either side: equal";
    a.ResourceCount = b.ResourceCount = 2;
    a.Resources[0] = {HWA_RESOURCE_MEMORY, 0xA000};
    a.Resources[1] = {HWA_RESOURCE_IO, 0xE000};
    b.Resources[0] = {HWA_RESOURCE_IO, 0xE000};
    b.Resources[1] = {HWA_RESOURCE_MEMORY, 0xA000};
    EXPECT_FALSE(_HwaCompareDeviceResources(&a, &b)) << "order does not matter";
    b.InterruptVector = 0x8B;
    // The ranges still agree, so the vector alone is enough to make the records differ.
    EXPECT_TRUE(_HwaCompareDeviceResources(&a, &b));
    b.InterruptVector = 0;
    b.ResourceCount = 1;
    EXPECT_TRUE(_HwaCompareDeviceResources(&a, &b));
}

} // namespace
