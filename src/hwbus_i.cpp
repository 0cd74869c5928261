// PCI configuration access through configuration mechanism #1: port 0xCF8 takes the address, ports
// 0xCFC..0xCFF carry the data. Each port access is one kernel-driver request; an access is two of
// them (address, then data) and nothing serialises the pair against other threads of the process.
#include "hwbus_i.h"

#include "hwaioctllib.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

constexpr u16 kLibraryVendorId = 0x6E2B;

} // namespace

// Bits above bit 3 are ignored, so the result covers four bytes at most: enables 0x5 give
// 0x00FF00FF, and 0 gives 0.
u32 _HwaPciByteEnableMask(u32 byteEnables) {
    u32 mask = 0;
    for (u32 k = 0; k < 4; k++) {
        if (byteEnables & (1u << k)) {
            mask |= 0xFFu << (8 * k);
        }
    }
    return mask;
}

// The caller passes the route and its limit together, so the same check and masking serve address
// spaces of different size. A failing route's status comes back unchanged, but *value is still
// written.
HWA_STATUS _HwaReadConfigBytesThrough(HWA_STATUS (*readDword)(HWA_DEVICE_LOCATION*, u32, u32*),
                                      u32 dwordLimit, HWA_DEVICE_LOCATION* location, u32 dwordIndex,
                                      u32 byteEnables, u32* value) {
    if (location == NULL || value == NULL || dwordIndex >= dwordLimit) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    // Starts at 0 so that a route which fails without storing a value yields 0. The port route
    // stores all ones without a connection, so a low-half read then gives 0x0000FFFF; callers must
    // test the status, not compare with 0xFFFFFFFF.
    u32 dword = 0;
    const HWA_STATUS status = readDword(&copy, dwordIndex, &dword);
    *value = dword & _HwaPciByteEnableMask(byteEnables);
    return status;
}

// Bus 2, device 3, function 1, dword 4 gives 0x80000000 | 0x20000 | 0x1800 | 0x100 | 0x10 =
// 0x80021910. An index of 64 would add 0x100 and spill into the function bits, hence the bound in
// the public entries.
u32 _HwaMakePciConfigAddress(const HWA_DEVICE_LOCATION* location, u32 dwordIndex) {
    return HWA_PCI_CONFIG_ADDRESS_ENABLE |
           (HWA_LOCATION_BUS(location->Location) << HWA_PCI_CONFIG_ADDRESS_BUS_SHIFT) |
           (HWA_LOCATION_DEVICE(location->Location) << HWA_PCI_CONFIG_ADDRESS_DEVICE_SHIFT) |
           (HWA_LOCATION_FUNCTION(location->Location) << HWA_PCI_CONFIG_ADDRESS_FUNCTION_SHIFT) |
           (dwordIndex * 4);
}

// Replaces the whole dword, vendor id included: override id 0x1234 gives 0x12346E2B. Without an
// override the dword keeps what the device answered.
void _HwaApplyDeviceIdOverride(HWA_DEVICE_LOCATION* location, u32* firstDword) {
    u16 deviceId = 0;
    if (HwaGetDeviceIdOverride(location, &deviceId) == HWA_SUCCESS) {
        *firstDword = (u32)kLibraryVendorId | ((u32)deviceId << 16);
    }
}

// ---- the port route ------------------------------------------------------------------------------

HWA_STATUS _HwaReadPciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    // Tested before the ports are touched, because HwaReadPort32 itself answers 0 without a
    // connection and that could pass for a real register value.
    if (!_HwaIsKzDriverConnected()) {
        *value = 0xFFFFFFFFu;
        return HWA_DRIVER_CONNECTION_FAILED;
    }
    // The address must go first: the data port reaches whichever dword was selected last.
    HwaWritePort32(HWA_PCI_CONFIG_ADDRESS_PORT, _HwaMakePciConfigAddress(location, dwordIndex));
    *value = HwaReadPort32(HWA_PCI_CONFIG_DATA_PORT);
    return HWA_SUCCESS;
}

// The results of both port writes are dropped, so success means that the driver was connected, not
// that the device took the value.
HWA_STATUS _HwaWritePciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (!_HwaIsKzDriverConnected()) {
        return HWA_DRIVER_CONNECTION_FAILED;
    }
    HwaWritePort32(HWA_PCI_CONFIG_ADDRESS_PORT, _HwaMakePciConfigAddress(location, dwordIndex));
    HwaWritePort32(HWA_PCI_CONFIG_DATA_PORT, value);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaWritePciConfigBytesIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                     u32 value) {
    if (!_HwaIsKzDriverConnected()) {
        return HWA_DRIVER_CONNECTION_FAILED;
    }
    const u32 address = _HwaMakePciConfigAddress(location, dwordIndex);
    // Stray high bits are dropped before the comparisons, so 0x1F still takes the single dword
    // write. An empty mask matches no case below and succeeds without writing.
    byteEnables &= HWA_PCI_BYTES_ALL;
    if (byteEnables == HWA_PCI_BYTES_ALL) {
        return _HwaWritePciConfigDwordIo(location, dwordIndex, value);
    }
    // Partial writes use narrow port accesses instead of reading, merging and writing back the
    // dword. Writing back would disturb neighbours such as the PCI status register, whose set bits
    // are cleared by writing ones to them.
    if (byteEnables == HWA_PCI_BYTES_LOW_HALF) {
        HwaWritePort32(HWA_PCI_CONFIG_ADDRESS_PORT, address);
        HwaWritePort16(HWA_PCI_CONFIG_DATA_PORT, (u16)value);
        return HWA_SUCCESS;
    }
    if (byteEnables == HWA_PCI_BYTES_HIGH_HALF) {
        HwaWritePort32(HWA_PCI_CONFIG_ADDRESS_PORT, address);
        HwaWritePort16(HWA_PCI_CONFIG_DATA_PORT + 2, (u16)(value >> 16));
        return HWA_SUCCESS;
    }
    // Other masks go out byte by byte: mask 0x6 writes value bits 15..8 to 0xCFD, then bits 23..16
    // to 0xCFE. The device sees separate writes, not one update.
    for (u32 k = 0; k < 4; k++) {
        if (byteEnables & (1u << k)) {
            HwaWritePort32(HWA_PCI_CONFIG_ADDRESS_PORT, address);
            HwaWritePort8(HWA_PCI_CONFIG_DATA_PORT + k, (u8)(value >> (8 * k)));
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaReadPciConfigDwords(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count) {
    HWA_DEVICE_LOCATION copy = *location;
    // The whole buffer is cleared first, so dwords after a failed read stay 0. Without a
    // connection, dword 0 holds 0xFFFFFFFF and the rest are 0.
    for (u32 i = 0; i < count; i++) {
        buffer[i] = 0;
    }
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status = _HwaReadPciConfigDwordIo(&copy, i, &buffer[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // Touches buffer[0] whatever the count, so the count must be at least 1; HwaReadPciConfigSpace
    // refuses 0.
    _HwaApplyDeviceIdOverride(&copy, &buffer[0]);
    return HWA_SUCCESS;
}

// ---- public accessors ----------------------------------------------------------------------------

HWA_STATUS HwaReadPciConfigSpace(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count) {
    if (location == NULL || buffer == NULL || count == 0 || count > HWA_PCI_CONFIG_SPACE_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaReadPciConfigDwords(location, buffer, count);
}

// The device-id override is not applied here: dword 0 read this way shows the device's own ids,
// while HwaReadPciConfigSpace may show the override.
HWA_STATUS HwaReadPciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    if (location == NULL || value == NULL || dwordIndex >= HWA_PCI_CONFIG_SPACE_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    return _HwaReadPciConfigDwordIo(&copy, dwordIndex, value);
}

HWA_STATUS HwaReadPciConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                   u32* value) {
    return _HwaReadConfigBytesThrough(_HwaReadPciConfigDwordIo, HWA_PCI_CONFIG_SPACE_DWORDS, location,
                                      dwordIndex, byteEnables, value);
}

HWA_STATUS HwaReadPciConfig16(HWA_DEVICE_LOCATION* location, u32 offset, u16* value) {
    if (location == NULL || value == NULL || offset >= 4 * HWA_PCI_CONFIG_SPACE_DWORDS || (offset & 1) != 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    // Offset 6 selects dword 1 and its high half; the masked read leaves the value in bits 31..16,
    // so it is shifted down afterwards.
    const bool lowHalf = (offset % 4) == 0;
    u32 dword = 0;
    const HWA_STATUS status = HwaReadPciConfigBytes32(
        &copy, offset / 4, lowHalf ? HWA_PCI_BYTES_LOW_HALF : HWA_PCI_BYTES_HIGH_HALF, &dword);
    *value = lowHalf ? (u16)dword : (u16)(dword >> 16);
    // Without a connection *value is 0xFFFF for either half, since the port route's all-ones dword
    // passes through the mask.
    return status;
}

HWA_STATUS HwaWritePciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (location == NULL || dwordIndex >= HWA_PCI_CONFIG_SPACE_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    return _HwaWritePciConfigDwordIo(&copy, dwordIndex, value);
}

HWA_STATUS HwaWritePciConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                    u32 value) {
    if (location == NULL || dwordIndex >= HWA_PCI_CONFIG_SPACE_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    return _HwaWritePciConfigBytesIo(&copy, dwordIndex, byteEnables, value);
}

HWA_STATUS HwaWritePciConfig16(HWA_DEVICE_LOCATION* location, u32 offset, u16 value) {
    if (location == NULL || offset >= 4 * HWA_PCI_CONFIG_SPACE_DWORDS || (offset & 1) != 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    if ((offset % 4) == 0) {
        return _HwaWritePciConfigBytesIo(&copy, offset / 4, HWA_PCI_BYTES_LOW_HALF, value);
    }
    // The masked write expects the value at its place in the dword: 0x1234 at offset 6 is passed
    // as 0x12340000, then shifted back and written to port 0xCFE.
    return _HwaWritePciConfigBytesIo(&copy, offset / 4, HWA_PCI_BYTES_HIGH_HALF, (u32)value << 16);
}
