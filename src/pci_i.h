// The capability-list walk over a configuration header image and the brute-force bus scan through
// the configuration ports (hwbus_i.h).
#pragma once
#include "hwadevice.h"
#include "hwapcicfg.h"
#include "hwatypes.h"

// The most capabilities the 256-byte header can hold; a walk stops after this many entries, so a
// list that points back on itself ends.
#define HWA_PCI_MAX_CAPABILITIES 48u

// Walks the capability list of a 256-byte header image. NULL for a NULL image, an id of 0, or a
// status word (offset 0x06) without the capabilities-list bit 4. Otherwise the address of the
// capability inside the image (its offset through 'offset' when given), or NULL.
u8* HwaFindPciCapability(void* header, u8 capabilityId, u32* offset);
u8* _HwaFindPciCapabilityInHeader(void* header, u8 capabilityId, u32* offset);
// Whether the function has the capability, from its header read through HwaReadPciConfigSpace.
// An enumerated location lends only its packed Location word.
BOOLEAN HwaHasPciCapability(HWA_DEVICE_LOCATION* location, u8 capabilityId, u32* offset);
BOOLEAN HwaIsPciXCapable(HWA_DEVICE_LOCATION* location);

// Bus scan. NULL array: *count receives the number of functions found and the status is
// 0xC86A0002. With an array: up to the capacity (the low 16 bits of *count) bare locations are
// written, *count receives how many, and the status is 0. A scan that finds nothing is repeated up
// to five times. NULL count: 1.
HWA_STATUS HwaScanPciBus(HWA_DEVICE_LOCATION* locations, u32* count);
// One brute-force pass over buses 0-255, devices 0-31 and functions 0-7 through one probe route:
// counts every function 'present' finds, writing the first 'capacity' bare locations when an array
// is given (and stopping there). A device whose function 0 is absent, or whose function 0 is not
// 'multiFunction', has no further functions.
u16 _HwaWalkPciFunctions(HWA_DEVICE_LOCATION* locations, u16 capacity, bool (*present)(u32, u32, u32),
                         bool (*multiFunction)(u32, u32));
// The scan's contract over one pair of passes (counting and filling); the standard and the extended
// scans both use it.
HWA_STATUS _HwaScanBusWithRetries(HWA_DEVICE_LOCATION* locations, u32* count, u16 (*countPass)(void),
                                  u16 (*fillPass)(HWA_DEVICE_LOCATION*, u16));
// One pass: the number of functions found / written.
u16 _HwaCountPciFunctions(void);
u16 _HwaFillPciFunctionList(HWA_DEVICE_LOCATION* locations, u16 capacity);
// The highest Function present on the segment, bus and device of the packed word (0 when only
// function 0 or none). 1 for NULL arguments, 0xC86A0002 when the scan's array cannot be allocated.
HWA_STATUS HwaGetHighestFunctionNumber(u32* location, u32* highestFunction);
