// Port, memory, DMA, delay and timing primitives, and the library's heap allocator.
//
// Almost every operation here is one kernel-driver request (hwaioctllib.h). Mapped device memory and
// DMA blocks are kernel addresses that this process reaches only through driver requests; never
// dereference them.
#pragma once
#include "hwatypes.h"

// ---- I/O ports: the value read, or the request's result byte for a write; 0 when port access is
// unavailable or the driver is not connected.
u8 HwaReadPort8(u64 port);
u16 HwaReadPort16(u64 port);
u32 HwaReadPort32(u64 port);
u8 HwaWritePort8(u64 port, u8 value);
u8 HwaWritePort16(u64 port, u16 value);
u8 HwaWritePort32(u64 port, u32 value);

// ---- mapped memory: reads answer 0 for a null address, writes answer 1 for a null address (and
// send nothing); otherwise the value, or the request's result byte.
u8 HwaReadMemory8(void* address);
u16 HwaReadMemory16(void* address);
u32 HwaReadMemory32(void* address);
u8 HwaWriteMemory8(void* address, u8 value);
u8 HwaWriteMemory16(void* address, u16 value);
u8 HwaWriteMemory32(void* address, u32 value);

// ---- kernel memory fill and copies; each returns its destination, or null without sending anything
// when the kernel address it names is null.
void* HwaKMemset(void* kernelAddress, u8 value, u64 length);
void* HwaKtoUMemcpy(void* userDestination, void* kernelSource, u64 length);
void* HwaKtoKMemcpy(void* kernelDestination, void* kernelSource, u64 length);
void* HwaUtoKMemcpy(void* kernelDestination, const void* userSource, u64 length);

// ---- mapping, DMA memory and addresses.
// Maps *length bytes at a physical address. Returns the driver's status (0 when mapped) and the
// mapped address; *length becomes the length the driver granted. 1 when nothing was sent (a missing
// pointer or no driver connection).
HWA_STATUS HwaMmapAddress(void** kernelAddress, u64 physicalAddress, u32* length);
HWA_STATUS HwaUnmapAddress(void* kernelAddress, u64 physicalAddress, u32 length);
// Maps 'length' bytes whole or not at all: a family reaching registers up to a window's end must not
// run past a shorter mapping, so a short grant is given back and reported as
// HWA_ALLOCATED_LESS_THAN_REQUESTED. *kernelAddress is null on every failure.
HWA_STATUS HwaMmapWholeWindow(void** kernelAddress, u64 physicalAddress, u32 length);
u64 HwaGetPhysicalMemoryAddress(void* kernelAddress);
// A physically contiguous block owned by the driver: its kernel address (null on failure) and, when
// the pointer is given, its physical address.
void* HwaAllocateMemoryNonPaged(u32 size, u32 alignment, u64* physicalAddress, const char* file);
void HwaFreeMemoryNonPaged(void* kernelAddress, const char* file, int line);
// The largest block the DMA allocation is asked for: 0x20000.
u32 HwaGetMaxContiguousMemorySize(void);

// ---- delays and time. Delays are carried out by the driver; without a connection they return at once.
void HwaDelayMicroseconds(u32 microseconds);
void HwaDelayMilliseconds(u32 milliseconds);
u64 HwaGetTimeStamp(void);
// Performance-counter frequency / 1000, cached after the first call; 0 without a counter.
u64 HwaGetTimeStampsPerMillisecond(void);
// Average counter ticks of a 50-microsecond driver delay, cached after the first measurement.
u64 HwaMeasureDelayTicks(void);
// Forgets the two cached numbers above (for a host whose counter changed, e.g. a test machine).
void _HwaClearPrimitiveCaches(void);
// The clock of one wait: the milliseconds since it started by the performance counter, and never less
// than what the wait slept through HwaWaitClockSleep. On a host without a counter (or one that stands
// still) a wait that sleeps between its looks still ends at its limit.
typedef struct _HWA_WAIT_CLOCK {
    u64 TicksPerMs;
    u64 StartTicks;
    u64 SleptMs;
} HWA_WAIT_CLOCK;
void HwaWaitClockStart(HWA_WAIT_CLOCK* clock);
u64 HwaWaitClockElapsedMs(const HWA_WAIT_CLOCK* clock);
void HwaWaitClockSleep(HWA_WAIT_CLOCK* clock, u32 milliseconds);
// The calendar clock in seconds since 1970-01-01 UTC, as the C runtime's time() gives it; the host's
// clock, so that a simulated machine can fix the date.
u64 _HwaGetCalendarTime(void);

// ---- heap memory and bounded copies.
// Zero-filled block or null; file and line are for the caller's bookkeeping.
void* HwaAllocateMemory(u32 size, const char* file, int line);
void HwaFreeMemory(void* block, const char* file, int line);
// Bounded copies: a count of 0 copies nothing and succeeds; a null destination fails; a null source
// or a count above the destination size clears the destination and fails. The destination, or null
// on failure. HwaMemoryCopy takes the count as the destination size.
void* HwaMemoryCopy(void* destination, const void* source, u64 count);
void* HwaMemoryCopySafe(void* destination, u64 destinationSize, const void* source, u64 count);

// ---- switches of the operating-system layer.
BOOLEAN HwaIsUserModeMapping(void); // FALSE on this operating system
// Clears the kept "MapToUser" value and map-to-user mode.
void _HwaDisableUserModeMapping(void);
BOOLEAN HwaCanAccessIoPorts(void);            // TRUE
HWA_STATUS HwaEnableIoPortAccess(u64 ioBase); // 0: nothing to enable

// Process-wide map-to-user state, set by library start: the kept registry value "MapToUser" and
// the mode (from HwaIsUserModeMapping). With the mode on, the accessors would touch mapped memory
// directly and mapping and DMA would use the process-scoped driver requests.
void _HwaSetMapToUserValue(u32 value);
u32 _HwaGetMapToUserValue(void);
void _HwaSetUserModeMappingMode(BOOLEAN on);
BOOLEAN _HwaGetUserModeMappingMode(void);
