// Basic types of the hardware-access library. Every library header includes this one.
#pragma once
#include <cstddef>
#include <cstdint>

typedef std::uint8_t u8;
typedef std::uint16_t u16;
typedef std::uint32_t u32;
typedef std::uint64_t u64;
typedef std::int8_t s8;
typedef std::int16_t s16;
typedef std::int32_t s32;
typedef std::int64_t s64;

typedef std::int32_t BOOL;    // 32-bit truth value of the platform's API
typedef std::uint8_t BOOLEAN; // 8-bit truth value
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The 32-bit result of every library and diagnostics call; 0 is success.
typedef std::uint32_t HWA_STATUS;
// The bit set that selects debug output.
typedef std::uint32_t HWA_DEBUG_MASK;
// Opaque handle of an open adapter: the address of its adapter object (device_i.h).
typedef void* HWA_ADAPTER_HANDLE;

// Tables of function pointers are written with designated initialisers that name only the slots they
// fill; every other slot is empty by design. These bracket such a table, since -Wextra would otherwise
// ask for every slot.
#define HWA_PARTIAL_TABLE_BEGIN                                                                              \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"")
#define HWA_PARTIAL_TABLE_END _Pragma("GCC diagnostic pop")
