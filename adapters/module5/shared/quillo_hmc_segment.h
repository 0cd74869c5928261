// What the controller's two host memory caches (the LAN cache of the queue contexts, quillo_lan_hmc.h, and
// the protocol engine's, rovix/rovix_hmc.h) have in common: the space is cut into 2 MB segments, each
// described by a segment descriptor (SD) whose data word names one direct 2 MB page or a 4 KB page of 512
// page descriptors (PD) that each name one 4 KB page. Both caches compose the SD data word, write the PD
// slots and turn an object range into SD and PD ranges here; they differ in how an SD change reaches the
// hardware (registers for the LAN cache, control-QP batches for the engine) and in their bookkeeping.
#pragma once
#include "hwatypes.h"

#define QUILLO_HMC_SD_SIZE 0x200000ull // one segment, and the default direct page
#define QUILLO_HMC_PAGE_SIZE 4096ull   // one paged segment's page, and its PD table page
#define QUILLO_HMC_PD_PER_SD 512u
#define QUILLO_HMC_PD_BYTES 8u
// SD data word: bits 11:2 the PD count (512), bit 1 direct, bit 0 valid, bits 63:12 the page.
#define QUILLO_HMC_SD_DATA_PD_COUNT (512ull << 2)
#define QUILLO_HMC_SD_DATA_DIRECT 0x2ull
#define QUILLO_HMC_SD_DATA_VALID 0x1ull
// PD: the page's physical address with bit 0 valid; 0 = not present.
#define QUILLO_HMC_PD_VALID 0x1ull

// The data word that programs an SD with `page_pa` (`set`), or clears it (the page left out).
u64 quillo_hmc_sd_data(u64 page_pa, bool direct, bool set);

// Writes PD slot `slot` (0-511) of a PD table page (DMA memory) with `descriptor`, little-endian.
void quillo_hmc_write_pd(void* pd_page_va, u32 slot, u64 descriptor);

// The segments and pages objects [first, first + count) of `size` bytes from byte `base` cover:
// SDs [first_sd, sd_limit) and pages [first_page, page_limit). False when count is 0 or the range does
// not fit in 64 bits (objects of size 0 give empty ranges).
struct quillo_hmc_span {
    u64 first_byte;
    u64 last_byte; // inclusive
    u64 first_sd;
    u64 sd_limit;
    u64 first_page;
    u64 page_limit;
};
bool quillo_hmc_object_span(u64 base, u64 size, u32 first, u32 count, quillo_hmc_span* span);

// The part of pages [first_page, page_limit) that falls into SD `sd`: [*from, *to), empty when from == to.
void quillo_hmc_pages_in_sd(const quillo_hmc_span* span, u64 sd, u64* from, u64* to);
