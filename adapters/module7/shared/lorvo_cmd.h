// Little-endian parameter access of a command descriptor: `offset` counts from the descriptor's start, so
// the parameter bytes are 16 to 31.
#pragma once
#include "lorvo_controlq.h"

// The descriptor byte where a command's parameters begin.
#define LORVO_AQ_PARAM0 16u

// The put and get helpers for descriptors index from this byte view without checking the range, so
// offset plus width has to stay within the 32 descriptor bytes.
inline u8* lorvo_cmd_bytes(lorvo_aq_desc* desc) {
    return reinterpret_cast<u8*>(desc);
}
inline const u8* lorvo_cmd_bytes(const lorvo_aq_desc* desc) {
    return reinterpret_cast<const u8*>(desc);
}

inline void lorvo_cmd_put8(lorvo_aq_desc* desc, u32 offset, u8 value) {
    lorvo_cmd_bytes(desc)[offset] = value;
}
// Writing byte by byte fixes the order on any host and needs no alignment: 0x1234 puts 0x34 at
// `offset` and 0x12 after it.
inline void lorvo_cmd_put16(lorvo_aq_desc* desc, u32 offset, u16 value) {
    u8* p = lorvo_cmd_bytes(desc) + offset;
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
}
// The low half goes first, so 0x11223344 is stored as 44 33 22 11.
inline void lorvo_cmd_put32(lorvo_aq_desc* desc, u32 offset, u32 value) {
    lorvo_cmd_put16(desc, offset, static_cast<u16>(value));
    lorvo_cmd_put16(desc, offset + 2, static_cast<u16>(value >> 16));
}

inline u8 lorvo_cmd_get8(const lorvo_aq_desc* desc, u32 offset) {
    return lorvo_cmd_bytes(desc)[offset];
}
inline u16 lorvo_cmd_get16(const lorvo_aq_desc* desc, u32 offset) {
    const u8* p = lorvo_cmd_bytes(desc) + offset;
    return static_cast<u16>(p[0] | p[1] << 8);
}
inline u32 lorvo_cmd_get32(const lorvo_aq_desc* desc, u32 offset) {
    // The upper half is widened to u32 before the shift; as a promoted signed int, a half of
    // 0x8000 or more would overflow.
    return lorvo_cmd_get16(desc, offset) | static_cast<u32>(lorvo_cmd_get16(desc, offset + 2)) << 16;
}

// The same for a buffer the firmware fills or reads.
inline u16 lorvo_buf_get16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
inline u32 lorvo_buf_get32(const u8* p) {
    return lorvo_buf_get16(p) | static_cast<u32>(lorvo_buf_get16(p + 2)) << 16;
}
inline u64 lorvo_buf_get64(const u8* p) {
    // The same widening to u64 is needed here, since shifting a 32-bit value by 32 is undefined.
    return lorvo_buf_get32(p) | static_cast<u64>(lorvo_buf_get32(p + 4)) << 32;
}
inline void lorvo_buf_put16(u8* p, u16 value) {
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
}
inline void lorvo_buf_put32(u8* p, u32 value) {
    lorvo_buf_put16(p, static_cast<u16>(value));
    lorvo_buf_put16(p + 2, static_cast<u16>(value >> 16));
}
inline void lorvo_buf_put64(u8* p, u64 value) {
    lorvo_buf_put32(p, static_cast<u32>(value));
    lorvo_buf_put32(p + 4, static_cast<u32>(value >> 32));
}
