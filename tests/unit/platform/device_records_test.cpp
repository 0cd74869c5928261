// The device location's packing and the wire layout of the device records.
#include <gtest/gtest.h>

#include <cstddef>

#include "hwadevice.h"

TEST(DeviceLocation, PacksBusDeviceFunctionAndSegment) {
    const u32 loc = HWA_MAKE_LOCATION(1, 0x83, 0x1F, 7);
    EXPECT_EQ(HWA_LOCATION_SEGMENT(loc), 1u);
    EXPECT_EQ(HWA_LOCATION_BUS(loc), 0x83u);
    EXPECT_EQ(HWA_LOCATION_DEVICE(loc), 0x1Fu);
    EXPECT_EQ(HWA_LOCATION_FUNCTION(loc), 7u);
    // The low byte is the bus and the next byte is function << 5 | device, so device 31 and
    // function 7 give 7 << 5 | 31 = 0xFF above bus 2.
    EXPECT_EQ(HWA_MAKE_LOCATION(0, 2, 31, 7), 0x0000FF02u);
}

TEST(DeviceLocation, ReservedBitsNeverTakePartInComparisons) {
    const u32 a = HWA_MAKE_LOCATION(0, 3, 0, 0);
    const u32 b = a | 0x00FF0000u;  // only the reserved fields differ
    EXPECT_TRUE(HwaLocationsMatch(a, b, true));
    EXPECT_FALSE(HwaLocationsMatch(a, HWA_MAKE_LOCATION(1, 3, 0, 0), true));
    // The last argument decides whether the segment counts: with true, segments 0 and 1 differ,
    // and with false the same pair matches on bus, device and function.
    EXPECT_TRUE(HwaLocationsMatch(a, HWA_MAKE_LOCATION(1, 3, 0, 0), false));
}

TEST(DeviceRecords, WireLayoutOfTheLocationAndHeaderImage) {
    EXPECT_EQ(offsetof(HWA_DEVICE_LOCATION, DeviceInstanceId), 4u);
    // 260 - 4 leaves 256 bytes for the instance id text.
    EXPECT_EQ(offsetof(HWA_DEVICE_LOCATION, Signature), 260u);
    EXPECT_EQ(offsetof(PCI_DEVICE, SubsystemVendorId), 0x2Cu);
    EXPECT_EQ(offsetof(PCI_DEVICE, CapabilitiesPtr), 0x34u);
    EXPECT_EQ(offsetof(PCI_DEVICE, InterruptLine), 0x3Cu);
}
