// The driver's reading of the request records the library sends. A record is a function id (u64)
// at +0, the parameter size (u32) at +8, 32 reserved bits at +12 and the parameters from +16; the
// answer is written back into the parameters in place. Offsets below are from the start of the
// record. The driver decodes every record by this layout and never by the declared input length,
// which for many requests does not cover the fields the request carries.
#pragma once
#include <cstdint>
#include <cstring>

namespace hwahost::kdrv {

// Control codes: device type 0x6E2B, functions 0x801..0x804, transfer method "neither", any access.
constexpr std::uint32_t kCodeGeneral = 0x6E2B2007;
constexpr std::uint32_t kCodePci = 0x6E2B200B;
constexpr std::uint32_t kCodeInterrupt = 0x6E2B200F;
constexpr std::uint32_t kCodeOs = 0x6E2B2013;

constexpr std::size_t kOffFunctionId = 0;
constexpr std::size_t kOffParamSize = 8;
constexpr std::size_t kOffParams = 16;

// A PCI location record: packed location word, 256-byte instance id, signature (264 bytes).
constexpr std::size_t kLocationRecordSize = 264;

// General requests (kCodeGeneral); the fields of each are in the layouts below.
enum GeneralId : std::uint64_t {
    kReadPort8 = 1,
    kReadPort16 = 2,
    kReadPort32 = 3, // PortLayout
    kWritePort8 = 7,
    kWritePort16 = 8,
    kWritePort32 = 9, // PortLayout
    kReadMem8 = 13,
    kReadMem16 = 14,
    kReadMem32 = 15, // MemoryLayout
    kWriteMem8 = 19,
    kWriteMem16 = 20,
    kWriteMem32 = 21,  // MemoryLayout
    kMapPhysical = 25, // MapLayout
    kUnmap = 26,       // MapLayout
    kQuery27 = 27,
    kDelay = 36,      // DelayLayout
    kPhysicalOf = 37, // PhysicalOfLayout
    kAllocDma = 38,   // DmaLayout
    kFreeDma = 39,    // DmaLayout
    kUnused40 = 40,
    kUnused41 = 41,
    kUnused42 = 42,
    kDebugText47 = 47,
    kFill = 48,           // FillLayout
    kCopyKtoU = 49,       // CopyLayout: kernel source, user destination
    kCopyKtoK = 50,       // CopyLayout
    kCopyUtoK = 51,       // CopyLayout: user source, kernel destination
    kDebugSwitch = 54,    // DebugSwitchLayout
    kAllocDmaUser = 55,   // as 38, with DmaLayout::kAllocProcess
    kFreeDmaUser = 56,    // as 39, with DmaLayout::kFreeProcess
    kMapUser = 57,        // as 25, with MapLayout::kProcess
    kUnmapUser = 58,      // as 26, with MapLayout::kProcess
    kPhysicalOfUser = 59, // as 37, with PhysicalOfLayout::kProcess
};

// Port read and write (1..3, 7..9).
struct PortLayout {
    static constexpr std::size_t kResult = 16; // read: the value, in the request's width; write: result byte
    static constexpr std::size_t kPort = 24;   // u64, of which the 16-bit port
    static constexpr std::size_t kValue = 32;  // write: the value, in the request's width
};
// Memory read and write through a kernel address (13..15, 19..21).
struct MemoryLayout {
    static constexpr std::size_t kResult = 16;  // read: the value, in the request's width; write: result byte
    static constexpr std::size_t kAddress = 24; // u64 kernel address
    static constexpr std::size_t kValue = 32;   // write: the value, in the request's width
};
// Map and unmap of physical memory (25, 26, 57, 58).
struct MapLayout {
    static constexpr std::size_t kStatus = 16;   // u32 out: 0 done, 1 refused
    static constexpr std::size_t kVirtual = 24;  // u64: kernel address (map: out, unmap: in)
    static constexpr std::size_t kPhysical = 32; // u64
    static constexpr std::size_t kLength = 40;   // u32 (map: asked for in, granted out)
    static constexpr std::size_t kProcess = 48;  // u64 process id of the process-scoped twins
};
// Delay (36).
struct DelayLayout {
    static constexpr std::size_t kMicroseconds = 16; // u32
};
// Physical address of a kernel address (37, 59).
struct PhysicalOfLayout {
    static constexpr std::size_t kResult = 16;  // u64 out, 0 when the address is not live
    static constexpr std::size_t kAddress = 24; // u64 kernel address
    static constexpr std::size_t kProcess = 32; // u64 process id of the twin
};
// DMA block allocation (38, 55) and release (39, 56).
struct DmaLayout {
    static constexpr std::size_t kVirtual = 16;      // u64 kernel address (allocate: out, free: in)
    static constexpr std::size_t kSize = 24;         // u32
    static constexpr std::size_t kAlignment = 28;    // u32
    static constexpr std::size_t kPhysical = 32;     // u64 out
    static constexpr std::size_t kAllocProcess = 40; // u64 process id of the allocating twin
    static constexpr std::size_t kFreeProcess = 24;  // u64 process id of the freeing twin
};
// Fill of kernel memory with a byte (48).
struct FillLayout {
    static constexpr std::size_t kByte = 16;        // u32, of which the low byte
    static constexpr std::size_t kDestination = 24; // u64 kernel address
    static constexpr std::size_t kLength = 32;      // u64
};
// Copies between kernel and user memory (49..51).
struct CopyLayout {
    static constexpr std::size_t kSource = 16;      // u64
    static constexpr std::size_t kDestination = 24; // u64
    static constexpr std::size_t kLength = 32;      // u64
};
// The driver's debug output switch (54).
struct DebugSwitchLayout {
    static constexpr std::size_t kOn = 16; // byte, 1 on, 0 off
};

// PCI requests (kCodePci).
enum PciId : std::uint64_t {
    kPciCount = 1,
    kPciList = 2,
    kPciHeader = 3,
    kPciReadDword = 4,  // PciDwordLayout
    kPciWriteDword = 5, // PciDwordLayout
    kPci6 = 6,
};
// Configuration dword read and write (4, 5).
struct PciDwordLayout {
    static constexpr std::size_t kStatus = 16;   // u32 out
    static constexpr std::size_t kLocation = 24; // location record (packed location word first)
    static constexpr std::size_t kIndex = 288;   // u32 dword index into configuration space
    static constexpr std::size_t kValue = 292;   // u32: read out, write in
};

// Interrupt requests (kCodeInterrupt).
enum InterruptId : std::uint64_t { kIntHook = 1, kIntOccurred = 2, kIntUnhook = 3 };
struct InterruptLayout {
    static constexpr std::size_t kStatus = 16;  // u32 out of hook (1) and unhook (3): 0 done, 1 not
    static constexpr std::size_t kFlag = 20;    // byte out of "occurred" (2)
    static constexpr std::size_t kContext = 24; // u64 device context
};

// OS-specific requests (kCodeOs).
enum OsId : std::uint64_t {
    kOsBindContext = 1,   // OsContextLayout::kContext, kLocation
    kOsDevicePath = 2,    // OsContextLayout::kContext, kPath
    kOsCreateContext = 3, // OsContextLayout::kContext out
    kOsFreeContext = 4,   // OsContextLayout::kContext
    kOsClose = 6,         // OsCloseLayout
    kOsMarkInUse = 7,     // InUseLayout
    kOsIsInUse = 8,       // InUseLayout
};
struct OsContextLayout {
    static constexpr std::size_t kContext = 16;  // u64 device context
    static constexpr std::size_t kLocation = 24; // u32 packed location word
    static constexpr std::size_t kPath = 24;     // text out, kPathBytes long
    static constexpr std::size_t kPathBytes = 264;
};
struct OsCloseLayout {
    static constexpr std::size_t kAnswer = 16; // u32 out
};
struct InUseLayout {
    static constexpr std::size_t kLocation = 16; // location record (packed location word first)
    static constexpr std::size_t kResult = 280;  // byte out: mark: 1 done, 0 held by another; query: in use
    static constexpr std::size_t kFlag = 281;    // byte in of the mark: 1 mark, 0 unmark
};

// Little-endian field access at any alignment.
template <class T> inline T Get(const std::uint8_t* rec, std::size_t off) {
    T v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}
template <class T> inline void Put(std::uint8_t* rec, std::size_t off, T v) {
    std::memcpy(rec + off, &v, sizeof v);
}

// The packed location word: bus 7..0, device 12..8, function 15..13, segment 31..24; bits 16..23 are
// reserved and never compared.
struct PackedLocation {
    std::uint16_t segment;
    std::uint8_t bus, device, function;
};
inline PackedLocation UnpackLocation(std::uint32_t w) {
    return PackedLocation{static_cast<std::uint16_t>(w >> 24), static_cast<std::uint8_t>(w & 0xFF),
                          static_cast<std::uint8_t>((w >> 8) & 0x1F),
                          static_cast<std::uint8_t>((w >> 13) & 0x7)};
}

} // namespace hwahost::kdrv
