// The 100-gigabit family's operations on the packet-pipeline package: load a package into the device,
// read the device's view of a package back, report the active package, report the version and name a
// package file holds, and a self test that loads a package and reads it back. Each runs under tools-queue
// ownership and maps the package code's results to library codes.
#pragma once
#include "device_i.h"
#include "shared/lorvo_type.h"

// The record GetOvexPackageInfo and GetOvexPackageInfoFromBuffer fill: the version bytes in the package's
// stored order and the name.
struct HWA_LORVO_PACKAGE_INFO {
    u8 Version[LORVO_PKG_VER_BYTES];
    char Name[LORVO_PKG_NAME_BYTES];
};
static_assert(sizeof(HWA_LORVO_PACKAGE_INFO) == 36, "the package information record is 36 bytes");

HWA_STATUS _HwaLorvoWriteOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size);
HWA_STATUS _HwaLorvoReadOvexPackageSelected(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size);
HWA_STATUS _HwaLorvoGetOvexPackageInfo(HWA_ADAPTER_HANDLE handle, void* info);
HWA_STATUS _HwaLorvoGetOvexPackageInfoFromBuffer(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size, void* info);
HWA_STATUS _HwaLorvoTestOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size);

// The five package operations, installed in every mode.
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoPackageOperations;
