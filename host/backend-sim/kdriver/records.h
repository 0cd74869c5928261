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

// General requests (kCodeGeneral).
enum GeneralId : std::uint64_t {
    kReadPort8 = 1,
    kReadPort16 = 2,
    kReadPort32 = 3, // +16 result, +24 port
    kWritePort8 = 7,
    kWritePort16 = 8,
    kWritePort32 = 9, // +16 result byte, +24 port, +32 value
    kReadMem8 = 13,
    kReadMem16 = 14,
    kReadMem32 = 15, // +16 result, +24 address
    kWriteMem8 = 19,
    kWriteMem16 = 20,
    kWriteMem32 = 21,  // +16 result byte, +24 address, +32 value
    kMapPhysical = 25, // +16 status u32, +24 address out, +32 physical, +40 length u32 in/out
    kUnmap = 26,       // +16 status u32, +24 address, +32 physical, +40 length u32
    kQuery27 = 27,
    kDelay = 36,      // +16 microseconds u32
    kPhysicalOf = 37, // +16 result u64, +24 address
    kAllocDma = 38,   // +16 address out, +24 size u32, +28 alignment u32, +32 physical out
    kFreeDma = 39,    // +16 address
    kUnused40 = 40,
    kUnused41 = 41,
    kUnused42 = 42,
    kDebugText47 = 47,
    kFill = 48,           // +16 byte value u32, +24 destination, +32 length u64
    kCopyKtoU = 49,       // +16 source (kernel), +24 destination (user), +32 length
    kCopyKtoK = 50,       // +16 source, +24 destination, +32 length
    kCopyUtoK = 51,       // +16 source (user), +24 destination (kernel), +32 length
    kDebugSwitch = 54,    // +16 byte 1/0
    kAllocDmaUser = 55,   // as 38, +40 process id
    kFreeDmaUser = 56,    // as 39, +24 process id
    kMapUser = 57,        // as 25, +48 process id
    kUnmapUser = 58,      // as 26, +48 process id
    kPhysicalOfUser = 59, // as 37, +32 process id
};

// PCI requests (kCodePci).
enum PciId : std::uint64_t {
    kPciCount = 1,
    kPciList = 2,
    kPciHeader = 3,
    kPciReadDword = 4,  // +16 status u32, +24 location, +288 dword index, +292 value
    kPciWriteDword = 5, // as 4, +292 value in
    kPci6 = 6,
};
constexpr std::size_t kOffPciStatus = 16;
constexpr std::size_t kOffPciLocation = 24;
constexpr std::size_t kOffPciIndex = 288;
constexpr std::size_t kOffPciValue = 292;

// Interrupt requests (kCodeInterrupt): +16 status u32 (1, 3) or +20 flag byte (2), +24 context.
enum InterruptId : std::uint64_t { kIntHook = 1, kIntOccurred = 2, kIntUnhook = 3 };

// OS-specific requests (kCodeOs).
enum OsId : std::uint64_t {
    kOsBindContext = 1,   // +16 context, +24 packed location word
    kOsDevicePath = 2,    // +16 context, +24 text (264 bytes, out)
    kOsCreateContext = 3, // +16 context out
    kOsFreeContext = 4,   // +16 context
    kOsClose = 6,         // +16 answer u32
    kOsMarkInUse = 7,     // +16 location, +280 result byte, +281 flag byte
    kOsIsInUse = 8,       // +16 location, +280 in-use byte
};
constexpr std::size_t kOsPathBytes = 264;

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
