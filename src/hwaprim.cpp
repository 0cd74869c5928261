// Port, memory, DMA, delay and timing primitives. They are the most frequently called functions of
// the library (every register access of every family passes here once), so each is a single driver
// request with no lock and no allocation.
#include "hwaprim.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hwahost/host.h"
#include "hwaioctllib.h"
#include "hwastatus.h"

namespace {

// Map-to-user state. The mode is never on in this build (HwaIsUserModeMapping answers FALSE); it is
// kept so that library start records what it found.
std::atomic<u32> g_MapToUserValue{0};
std::atomic<bool> g_UserModeMapping{false};

// The two cached numbers. Each is written with its final value; two threads may compute it at
// once without harm.
std::atomic<u64> g_TimeStampsPerMillisecond{0};
std::atomic<u64> g_DelayTicks{0};

constexpr u32 kMaxContiguousMemorySize = 0x20000;
constexpr u32 kMaxMillisecondsPerDelay = 0xFFFFFFFFu / 1000u;

inline bool UserMode() {
    return g_UserModeMapping.load(std::memory_order_relaxed);
}
inline u64 Kva(const void* p) {
    return static_cast<u64>(reinterpret_cast<std::uintptr_t>(p));
}
inline void* Ptr(u64 kva) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(kva));
}

template <class T> inline T Load(const void* address) {
    return *static_cast<const volatile T*>(address);
}
template <class T> inline void Store(void* address, T value) {
    *static_cast<volatile T*>(address) = value;
}

// Mapped memory is touched directly when it is mapped into the process, else through the driver.
// A NULL address reads 0 and its write answers 1.
template <class T> inline T ReadMapped(void* address, T (*viaDriver)(u64)) {
    if (address == nullptr)
        return 0;
    return UserMode() ? Load<T>(address) : viaDriver(Kva(address));
}
template <class T> inline u8 WriteMapped(void* address, T value, u8 (*viaDriver)(u64, T)) {
    if (address == nullptr)
        return 1;
    if (UserMode())
        return Store<T>(address, value), 0;
    return viaDriver(Kva(address), value);
}

} // namespace

// ---- I/O ports ----------------------------------------------------------------------------------------
u8 HwaReadPort8(u64 port) {
    return HwaCanAccessIoPorts() ? _HwaIoctlReadPort8(port) : 0;
}
u16 HwaReadPort16(u64 port) {
    return HwaCanAccessIoPorts() ? _HwaIoctlReadPort16(port) : 0;
}
u32 HwaReadPort32(u64 port) {
    return HwaCanAccessIoPorts() ? _HwaIoctlReadPort32(port) : 0;
}
u8 HwaWritePort8(u64 port, u8 value) {
    return HwaCanAccessIoPorts() ? _HwaIoctlWritePort8(port, value) : 0;
}
u8 HwaWritePort16(u64 port, u16 value) {
    return HwaCanAccessIoPorts() ? _HwaIoctlWritePort16(port, value) : 0;
}
u8 HwaWritePort32(u64 port, u32 value) {
    return HwaCanAccessIoPorts() ? _HwaIoctlWritePort32(port, value) : 0;
}

// ---- mapped memory ---------------------------------------------------------------------------------------
u8 HwaReadMemory8(void* address) {
    return ReadMapped(address, _HwaIoctlReadMemory8);
}
u16 HwaReadMemory16(void* address) {
    return ReadMapped(address, _HwaIoctlReadMemory16);
}
u32 HwaReadMemory32(void* address) {
    return ReadMapped(address, _HwaIoctlReadMemory32);
}
u8 HwaWriteMemory8(void* address, u8 value) {
    return WriteMapped(address, value, _HwaIoctlWriteMemory8);
}
u8 HwaWriteMemory16(void* address, u16 value) {
    return WriteMapped(address, value, _HwaIoctlWriteMemory16);
}
u8 HwaWriteMemory32(void* address, u32 value) {
    return WriteMapped(address, value, _HwaIoctlWriteMemory32);
}

// ---- kernel memory fill and copies ------------------------------------------------------------------------
// A null kernel address is what a failed mapping or DMA allocation leaves; the driver would touch it
// as it is and take the machine down. Such a fill or copy sends nothing and answers null, so that a
// caller who looks sees that nothing was copied.
void* HwaKMemset(void* kernelAddress, u8 value, u64 length) {
    if (kernelAddress == nullptr)
        return nullptr;
    if (UserMode())
        return std::memset(kernelAddress, value, length);
    return Ptr(_HwaIoctlKMemset(Kva(kernelAddress), value, length));
}
void* HwaKtoUMemcpy(void* userDestination, void* kernelSource, u64 length) {
    if (kernelSource == nullptr)
        return nullptr;
    if (UserMode())
        return std::memcpy(userDestination, kernelSource, length);
    return _HwaIoctlKtoUMemcpy(userDestination, Kva(kernelSource), length);
}
void* HwaKtoKMemcpy(void* kernelDestination, void* kernelSource, u64 length) {
    if (kernelDestination == nullptr || kernelSource == nullptr)
        return nullptr;
    if (UserMode())
        return std::memmove(kernelDestination, kernelSource, length);
    return Ptr(_HwaIoctlKtoKMemcpy(Kva(kernelDestination), Kva(kernelSource), length));
}
void* HwaUtoKMemcpy(void* kernelDestination, const void* userSource, u64 length) {
    if (kernelDestination == nullptr)
        return nullptr;
    if (UserMode())
        return std::memcpy(kernelDestination, userSource, length);
    return Ptr(_HwaIoctlUtoKMemcpy(Kva(kernelDestination), userSource, length));
}

// ---- mapping, DMA memory and addresses --------------------------------------------------------------------
HWA_STATUS HwaMmapAddress(void** kernelAddress, u64 physicalAddress, u32* length) {
    if (kernelAddress == nullptr || length == nullptr)
        return 1;
    u64 mapped = 0;
    const u32 status = _HwaIoctlMapMemory(&mapped, physicalAddress, length, UserMode() ? TRUE : FALSE);
    *kernelAddress = Ptr(mapped);
    return status;
}

HWA_STATUS HwaUnmapAddress(void* kernelAddress, u64 physicalAddress, u32 length) {
    return _HwaIoctlUnmapMemory(Kva(kernelAddress), physicalAddress, length, UserMode() ? TRUE : FALSE);
}

HWA_STATUS HwaMmapWholeWindow(void** kernelAddress, u64 physicalAddress, u32 length) {
    if (kernelAddress == nullptr)
        return 1;
    u32 granted = length;
    const HWA_STATUS status = HwaMmapAddress(kernelAddress, physicalAddress, &granted);
    if (status != HWA_SUCCESS) {
        *kernelAddress = nullptr;
        return status;
    }
    if (granted < length || *kernelAddress == nullptr) {
        if (*kernelAddress != nullptr)
            (void)HwaUnmapAddress(*kernelAddress, physicalAddress, granted);
        *kernelAddress = nullptr;
        return HWA_ALLOCATED_LESS_THAN_REQUESTED;
    }
    return HWA_SUCCESS;
}

u64 HwaGetPhysicalMemoryAddress(void* kernelAddress) {
    return _HwaIoctlGetPhysicalAddress(Kva(kernelAddress), UserMode() ? TRUE : FALSE);
}

void* HwaAllocateMemoryNonPaged(u32 size, u32 alignment, u64* physicalAddress, const char* file) {
    (void)file;
    return Ptr(_HwaIoctlAllocateDmaMemory(size, alignment, physicalAddress, UserMode() ? TRUE : FALSE));
}

void HwaFreeMemoryNonPaged(void* kernelAddress, const char* file, int line) {
    (void)file;
    (void)line;
    if (kernelAddress == nullptr)
        return;
    _HwaIoctlFreeDmaMemory(Kva(kernelAddress), UserMode() ? TRUE : FALSE);
}

u32 HwaGetMaxContiguousMemorySize(void) {
    return kMaxContiguousMemorySize;
}

// ---- delays and time -------------------------------------------------------------------------------------
void HwaDelayMicroseconds(u32 microseconds) {
    _HwaIoctlDelay(microseconds);
}

void HwaDelayMilliseconds(u32 milliseconds) {
    // The driver takes 32-bit microseconds; a wait longer than that (about 71 minutes) goes out in
    // several requests instead of wrapping round to a short one.
    while (milliseconds > kMaxMillisecondsPerDelay) {
        HwaDelayMicroseconds(kMaxMillisecondsPerDelay * 1000u);
        milliseconds -= kMaxMillisecondsPerDelay;
    }
    HwaDelayMicroseconds(milliseconds * 1000u);
}

u64 HwaGetTimeStamp(void) {
    std::int64_t ticks = 0;
    if (!hwahost::clock::QueryPerformanceCounter(&ticks))
        return 0;
    return static_cast<u64>(ticks);
}

u64 HwaGetTimeStampsPerMillisecond(void) {
    u64 rate = g_TimeStampsPerMillisecond.load(std::memory_order_relaxed);
    if (rate != 0)
        return rate;
    std::int64_t hz = 0;
    if (!hwahost::clock::QueryPerformanceFrequency(&hz) || hz <= 0)
        return 0;
    rate = static_cast<u64>(hz) / 1000u;
    g_TimeStampsPerMillisecond.store(rate, std::memory_order_relaxed);
    return rate;
}

u64 HwaMeasureDelayTicks(void) {
    u64 ticks = g_DelayTicks.load(std::memory_order_relaxed);
    if (ticks != 0)
        return ticks;
    // The first samples warm up the path to the driver; only the last 20 of 30 count.
    u64 sum = 0;
    for (int sample = 0; sample < 30; ++sample) {
        const u64 before = HwaGetTimeStamp();
        HwaDelayMicroseconds(50);
        const u64 after = HwaGetTimeStamp();
        if (sample >= 10)
            sum += after - before;
    }
    ticks = sum / 20u;
    g_DelayTicks.store(ticks, std::memory_order_relaxed);
    return ticks;
}

u64 _HwaGetCalendarTime(void) {
    constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull; // 100-ns units since 1601
    std::uint64_t fileTime = 0;
    hwahost::clock::GetSystemTimeAsFileTime(&fileTime);
    return fileTime > kUnixEpochAsFileTime ? (fileTime - kUnixEpochAsFileTime) / 10'000'000u : 0;
}

void HwaWaitClockStart(HWA_WAIT_CLOCK* clock) {
    clock->TicksPerMs = HwaGetTimeStampsPerMillisecond();
    clock->StartTicks = clock->TicksPerMs != 0 ? HwaGetTimeStamp() : 0;
    clock->SleptMs = 0;
}

u64 HwaWaitClockElapsedMs(const HWA_WAIT_CLOCK* clock) {
    u64 counted = 0;
    if (clock->TicksPerMs != 0) {
        const u64 now = HwaGetTimeStamp();
        counted = now > clock->StartTicks ? (now - clock->StartTicks) / clock->TicksPerMs : 0;
    }
    return counted > clock->SleptMs ? counted : clock->SleptMs;
}

void HwaWaitClockSleep(HWA_WAIT_CLOCK* clock, u32 milliseconds) {
    HwaDelayMilliseconds(milliseconds);
    clock->SleptMs += milliseconds;
}

void _HwaClearPrimitiveCaches(void) {
    g_TimeStampsPerMillisecond.store(0, std::memory_order_relaxed);
    g_DelayTicks.store(0, std::memory_order_relaxed);
}

// ---- heap memory and bounded copies -----------------------------------------------------------------------
void* HwaAllocateMemory(u32 size, const char* file, int line) {
    (void)file;
    (void)line;
    return std::calloc(1, size);
}

void HwaFreeMemory(void* block, const char* file, int line) {
    (void)file;
    (void)line;
    std::free(block); // a null block is ignored
}

void* HwaMemoryCopySafe(void* destination, u64 destinationSize, const void* source, u64 count) {
    if (count == 0)
        return destination;
    if (destination == nullptr)
        return nullptr;
    if (source == nullptr || count > destinationSize) {
        std::memset(destination, 0, destinationSize);
        return nullptr;
    }
    std::memmove(destination, source, count);
    return destination;
}

void* HwaMemoryCopy(void* destination, const void* source, u64 count) {
    return HwaMemoryCopySafe(destination, count, source, count);
}

// ---- switches of the operating-system layer ---------------------------------------------------------------
BOOLEAN HwaIsUserModeMapping(void) {
    return FALSE;
}

void _HwaDisableUserModeMapping(void) {
    g_MapToUserValue.store(0, std::memory_order_relaxed);
    g_UserModeMapping.store(false, std::memory_order_relaxed);
}

BOOLEAN HwaCanAccessIoPorts(void) {
    return TRUE;
}

HWA_STATUS HwaEnableIoPortAccess(u64 ioBase) {
    (void)ioBase;
    return 0;
}

void _HwaSetMapToUserValue(u32 value) {
    g_MapToUserValue.store(value, std::memory_order_relaxed);
}
u32 _HwaGetMapToUserValue(void) {
    return g_MapToUserValue.load(std::memory_order_relaxed);
}
void _HwaSetUserModeMappingMode(BOOLEAN on) {
    g_UserModeMapping.store(on != FALSE, std::memory_order_relaxed);
}
BOOLEAN _HwaGetUserModeMappingMode(void) {
    return g_UserModeMapping.load(std::memory_order_relaxed) ? TRUE : FALSE;
}
