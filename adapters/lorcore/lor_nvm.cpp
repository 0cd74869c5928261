// The shadow-RAM steps both 100-gigabit families take alike.
#include "lor_nvm.h"

#include <cstdarg>

namespace {

// Decodes and checks shadow-RAM words without touching the hardware or keeping state; a refused
// range is reported through the variadic printer.
void Print(const char* format, ...) HWA_PRINTF_LIKE(1, 2);
void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
    va_end(args);
}

} // namespace

u16 lor_sr_word_value(const u16* word) {
    const auto* bytes = reinterpret_cast<const u8*>(word);
    // Joined byte by byte, so bytes 0x34, 0x12 give 0x1234 whatever the host's byte order.
    return static_cast<u16>(bytes[0] | bytes[1] << 8);
}

BOOLEAN lor_sr_word_counted(u32 index, u32 area1, u32 area2) {
    if (index == LOR_SR_SW_CHECKSUM_WORD) {
        return FALSE;
    }
    // The end is exclusive: an area at 0x1000 leaves out words 0x1000 to 0x11FF.
    if (index >= area1 && index < area1 + LOR_SR_EXCLUDED_AREA_WORDS) {
        return FALSE;
    }
    return index < area2 || index >= area2 + LOR_SR_EXCLUDED_AREA_WORDS ? TRUE : FALSE;
}

BOOLEAN lor_sr_access_ok(u32 sr_words, u32 offset, u16 words) {
    // Compared without the sum, which a 32-bit offset could wrap.
    if (offset > sr_words || words > sr_words - offset) {
        Print("NVM error: offset beyond SR lmt.\n");
        return FALSE;
    }
    if (words > LOR_SR_SECTOR_WORDS) {
        Print("NVM error: tried to access %d words, limit is %d.\n", words, LOR_SR_SECTOR_WORDS);
        return FALSE;
    }
    // Zero words subtract nothing, or offset 0 would wrap. Two words from 2047 end at 2048, in
    // sector 1 instead of 0, and are refused.
    const u32 last = offset + words - (words != 0 ? 1u : 0u);
    if (last / LOR_SR_SECTOR_WORDS != offset / LOR_SR_SECTOR_WORDS) {
        Print("NVM error: cannot spread over two sectors.\n");
        return FALSE;
    }
    return TRUE;
}
