// PCI configuration access through configuration mechanism #1: port 0xCF8 takes the address, port
// 0xCFC carries the data. Each port access is one kernel-driver request.
#include "hwbus_i.h"

#include "hwastatus.h"

#include "hwaioctllib.h"
#include "hwaprim.h"

namespace {

constexpr HWA_STATUS kConnectionToDriverFailed = 0xC86A2015u;
constexpr u64 kConfigAddressPort = 0xCF8;
constexpr u64 kConfigDataPort = 0xCFC;

u32 ConfigAddress(const HWA_DEVICE_LOCATION* location, u32 dwordIndex) {
    return 0x80000000u | (HWA_LOCATION_BUS(location->Location) << 16) |
           (HWA_LOCATION_DEVICE(location->Location) << 11) |
           (HWA_LOCATION_FUNCTION(location->Location) << 8) | (dwordIndex * 4);
}

} // namespace

HWA_STATUS _HwaReadPciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    if (!_HwaIsKzDriverConnected()) {
        // Without the driver no port is reached; a read of 0 must not pass for a present function.
        *value = 0xFFFFFFFFu;
        return kConnectionToDriverFailed;
    }
    HwaWritePort32(kConfigAddressPort, ConfigAddress(location, dwordIndex));
    *value = HwaReadPort32(kConfigDataPort);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaWritePciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (!_HwaIsKzDriverConnected()) {
        return kConnectionToDriverFailed;
    }
    HwaWritePort32(kConfigAddressPort, ConfigAddress(location, dwordIndex));
    HwaWritePort32(kConfigDataPort, value);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaReadPciConfigDwords(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count) {
    HWA_DEVICE_LOCATION copy = *location;
    for (u32 i = 0; i < count; i++) {
        buffer[i] = 0;
    }
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status = _HwaReadPciConfigDwordIo(&copy, i, &buffer[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS HwaReadPciConfigSpace(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count) {
    if (location == NULL || buffer == NULL || count == 0 || count > 64) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaReadPciConfigDwords(location, buffer, count);
}

HWA_STATUS HwaReadPciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    if (location == NULL || value == NULL || dwordIndex >= 64) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    return _HwaReadPciConfigDwordIo(&copy, dwordIndex, value);
}

HWA_STATUS HwaWritePciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (location == NULL || dwordIndex >= 64) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    return _HwaWritePciConfigDwordIo(&copy, dwordIndex, value);
}
