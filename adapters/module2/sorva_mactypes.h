// The devices of the first 10-gigabit module and their library MAC type.
//
// The family has one member (HWA_SORVA_MAC_SORVA, src/hwamactypes.h): its four devices differ only in the
// optics module they carry, which the shared code identifies from the EEPROM (plenk_identify_phy). The
// glue makes no decision by chip; this table is the one place that says which devices the module drives
// and what type they get, and the device test and the MAC type read it.
#pragma once
#include "hwamactypes.h"
#include "hwatypes.h"

struct HWA_SORVA_DEVICE_ROW {
    u16 DeviceId;
    u32 LibraryType; // HWA_SORVA_MAC_TYPE
};

// The four devices in ascending order of their ids (vendor SORVA_VENDOR_ID).
extern const HWA_SORVA_DEVICE_ROW _HwaSorvaDeviceTable[];
extern const u32 _HwaSorvaDeviceTableRows;

// The row of a device id; NULL for a device the module does not drive.
const HWA_SORVA_DEVICE_ROW* _HwaSorvaFindDevice(u16 deviceId);
// The library MAC type of a device id (the row's); 0 for one the module does not drive.
u32 _HwaSorvaLibraryMacType(u16 deviceId);
