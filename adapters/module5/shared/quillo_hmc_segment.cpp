// Segment and page descriptor formats of the controller's host memory caches (quillo_hmc_segment.h).
#include "quillo_hmc_segment.h"

#include "hwaprim.h"

// Encodes segment and page descriptors and works out which segments and pages a run of objects
// touches; nothing here keeps state. A caller first gets a span from quillo_hmc_object_span, then
// walks its segments and cuts the span to each one with quillo_hmc_pages_in_sd.
u64 quillo_hmc_sd_data(u64 page_pa, bool direct, bool set) {
    const u64 kind = QUILLO_HMC_SD_DATA_PD_COUNT | (direct ? QUILLO_HMC_SD_DATA_DIRECT : 0);
    return set ? (page_pa | kind | QUILLO_HMC_SD_DATA_VALID) : kind;
}

void quillo_hmc_write_pd(void* pd_page_va, u32 slot, u64 descriptor) {
    u8 bytes[QUILLO_HMC_PD_BYTES];
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = (u8)(descriptor >> (8 * i));
    }
    (void)HwaUtoKMemcpy(static_cast<u8*>(pd_page_va) + (u64)QUILLO_HMC_PD_BYTES * slot, bytes, sizeof(bytes));
}

bool quillo_hmc_object_span(u64 base, u64 size, u32 first, u32 count, quillo_hmc_span* span) {
    u64 offset = 0, end = 0;
    if (count == 0 || __builtin_mul_overflow(size, (u64)first, &offset) ||
        __builtin_add_overflow(base, offset, &span->first_byte) ||
        __builtin_mul_overflow(size, (u64)first + count, &end) || __builtin_add_overflow(base, end, &end) ||
        end == 0) {
        return false;
    }
    // Limits come from the last byte, so an end on a boundary adds no extra segment. Two 4096-byte
    // objects from base 0x1FF000 end at byte 0x200FFF: SDs [0, 2), pages [511, 513).
    span->last_byte = end - 1;
    span->first_sd = span->first_byte / QUILLO_HMC_SD_SIZE;
    span->sd_limit = span->last_byte / QUILLO_HMC_SD_SIZE + 1;
    span->first_page = span->first_byte / QUILLO_HMC_PAGE_SIZE;
    span->page_limit = span->last_byte / QUILLO_HMC_PAGE_SIZE + 1;
    return true;
}

void quillo_hmc_pages_in_sd(const quillo_hmc_span* span, u64 sd, u64* from, u64* to) {
    const u64 sd_first = sd * QUILLO_HMC_PD_PER_SD, sd_limit = sd_first + QUILLO_HMC_PD_PER_SD;
    *from = span->first_page > sd_first ? span->first_page : sd_first;
    *to = span->page_limit < sd_limit ? span->page_limit : sd_limit;
    // An SD outside the span would give a limit below the start; callers loop on the difference,
    // so it becomes empty.
    if (*to < *from) {
        *to = *from;
    }
}
