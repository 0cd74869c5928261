// The devices of the first 10-gigabit module.
#include "sorva_mactypes.h"

#include "shared/plenk_hw.h"

// Maps PCI device ids to the library's MAC type; both lookups scan this one constant table, so a
// device without a row gets NULL or 0.
const HWA_SORVA_DEVICE_ROW _HwaSorvaDeviceTable[] = {
    {SORVA_DEVICE_ID_1, HWA_SORVA_MAC_SORVA},
    {SORVA_DEVICE_ID_2, HWA_SORVA_MAC_SORVA},
    {SORVA_DEVICE_ID_3, HWA_SORVA_MAC_SORVA},
    {SORVA_DEVICE_ID_4, HWA_SORVA_MAC_SORVA},
};
// Derived from the array, so an added row is counted without a second edit.
const u32 _HwaSorvaDeviceTableRows = sizeof(_HwaSorvaDeviceTable) / sizeof(_HwaSorvaDeviceTable[0]);

const HWA_SORVA_DEVICE_ROW* _HwaSorvaFindDevice(u16 deviceId) {
    for (const HWA_SORVA_DEVICE_ROW& row : _HwaSorvaDeviceTable) {
        if (row.DeviceId == deviceId) {
            return &row;
        }
    }
    return NULL;
}

u32 _HwaSorvaLibraryMacType(u16 deviceId) {
    const HWA_SORVA_DEVICE_ROW* row = _HwaSorvaFindDevice(deviceId);
    return row != NULL ? row->LibraryType : 0;
}
