// The external copper PHY's five-field firmware version.
#include "birrel_phy.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"

namespace {

// The version registers (device 0x1E).
constexpr u32 kCopperDevice = 0x1E;
constexpr u32 kCopperVersion = 0x0020;
constexpr u32 kCopperVersionC885 = 0xC885;
constexpr u32 kCopperVersionC88F = 0xC88F;

} // namespace

// All three registers are read before the record is touched, so a failed read leaves the caller's
// record exactly as it was. The first failure also skips the reads that follow it.
HWA_STATUS _HwaBirrelGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 selector, void* record) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaBirrelGetPhyFirmwareVersionEx");
    if (selector != 0 || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 a = 0;
    u16 b = 0;
    u16 c = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, kCopperDevice, kCopperVersion, &a);
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, kCopperDevice, kCopperVersionC885, &b);
    }
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, kCopperDevice, kCopperVersionC88F, &c);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_PHY_FIRMWARE_VERSION* fields = static_cast<HWA_PHY_FIRMWARE_VERSION*>(record);
    // Register 0x0020 carries two fields, one per byte: a value of 0x0105 gives 1 for field 0 and
    // 5 for field 1.
    _HwaSetPhyFirmwareVersionField(fields, 0, a >> 8);
    _HwaSetPhyFirmwareVersionField(fields, 1, a & 0xFF);
    // The low byte of the second register is split into two 4-bit fields and its high byte is
    // dropped: 0x00C3 gives 0xC, then 3.
    _HwaSetPhyFirmwareVersionField(fields, 2, (b >> 4) & 0xF);
    _HwaSetPhyFirmwareVersionField(fields, 3, b & 0xF);
    _HwaSetPhyFirmwareVersionField(fields, 4, c & 0xFF);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBirrelGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 selector, char* buffer,
                                                 u64 size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaBirrelGetPhyFirmwareVersionString");
    // The count of 5 matches the five fields the record function fills.
    return _HwaFormatPhyFirmwareVersion(handle, selector, buffer, size, _HwaBirrelGetPhyFirmwareVersionEx, 5);
}
