// Port, memory, DMA, delay and timing primitives, and the library's heap allocator.
#pragma once
#include "hwatypes.h"

u8 HwaReadPort8(u64 port);
u16 HwaReadPort16(u64 port);
u32 HwaReadPort32(u64 port);
u8 HwaWritePort8(u64 port, u8 value);
u8 HwaWritePort16(u64 port, u16 value);
u8 HwaWritePort32(u64 port, u32 value);

u8 HwaReadMemory8(void* address);
u16 HwaReadMemory16(void* address);
u32 HwaReadMemory32(void* address);
u8 HwaWriteMemory8(void* address, u8 value);
u8 HwaWriteMemory16(void* address, u16 value);
u8 HwaWriteMemory32(void* address, u32 value);

void* HwaKMemset(void* kernelAddress, u8 value, u64 length);
void* HwaKtoUMemcpy(void* userDestination, void* kernelSource, u64 length);
void* HwaKtoKMemcpy(void* kernelDestination, void* kernelSource, u64 length);
void* HwaUtoKMemcpy(void* kernelDestination, const void* userSource, u64 length);

HWA_STATUS HwaMmapAddress(void** kernelAddress, u64 physicalAddress, u32* length);
HWA_STATUS HwaUnmapAddress(void* kernelAddress, u64 physicalAddress, u32 length);
u64 HwaGetPhysicalMemoryAddress(void* kernelAddress);
void* HwaAllocateMemoryNonPaged(u32 size, u32 alignment, u64* physicalAddress, const char* file);
void HwaFreeMemoryNonPaged(void* kernelAddress, const char* file, int line);
u32 HwaGetMaxContiguousMemorySize(void);

void HwaDelayMicroseconds(u32 microseconds);
void HwaDelayMilliseconds(u32 milliseconds);
u64 HwaGetTimeStamp(void);
u64 HwaGetTimeStampsPerMillisecond(void);
u64 HwaMeasureDelayTicks(void);

void* HwaAllocateMemory(u32 size, const char* file, int line);
void HwaFreeMemory(void* block, const char* file, int line);
void* HwaMemoryCopy(void* destination, const void* source, u64 count);
void* HwaMemoryCopySafe(void* destination, u64 destinationSize, const void* source, u64 count);

BOOLEAN HwaIsUserModeMapping(void);
void _HwaDisableUserModeMapping(void);
BOOLEAN HwaCanAccessIoPorts(void);
HWA_STATUS HwaEnableIoPortAccess(u64 ioBase);
