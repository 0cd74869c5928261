/*
 * Hands out receive descriptors from a run copied out of the ring. A read that finds its
 * descriptor done in the run copies nothing; any other read replaces the whole run with one that
 * starts at the wanted index. Re-arming overwrites the copy, without which its old done bit would
 * pass for a new frame.
 */
#include "lor_rx_ahead.h"

#include <cstring>

#include "hwaprim.h"

namespace {

u8* At(void* ring, u32 bytes, u32 index) {
    return static_cast<u8*>(ring) + static_cast<u64>(index) * bytes;
}

} // namespace

u64* lor_rx_ahead_at(lor_rx_ahead* ahead, const void* ring, u32 queue, u32 bytes, u32 index) {
    // The test against `first` comes before the subtraction, which is unsigned and would wrap for
    // a smaller index.
    if (ahead == NULL || ahead->ring == NULL || ahead->ring != ring || ahead->queue != queue ||
        ahead->bytes != bytes || index < ahead->first || index - ahead->first >= ahead->count) {
        return NULL;
    }
    return ahead->words + static_cast<u64>(index - ahead->first) * (bytes / 8);
}

const u64* lor_rx_ahead_read(lor_rx_ahead* ahead, void* ring, u32 queue, u32 bytes, u32 descriptors,
                             u32 index, u64 done, u64* single) {
    if (const u64* d = lor_rx_ahead_at(ahead, ring, queue, bytes, index); d != NULL && (d[1] & done) != 0) {
        return d;
    }
    if (ahead == NULL) {
        std::memset(single, 0, bytes);
        (void)HwaKtoUMemcpy(single, At(ring, bytes, index), bytes);
        return single;
    }
    // With 16-byte descriptors the room is 64: in a ring of 512, index 100 reads 64 descriptors
    // and index 500 the last 12.
    const u32 room = LOR_RX_AHEAD_BYTES / bytes;
    const u32 left = descriptors > index ? descriptors - index : 1;
    ahead->ring = ring;
    ahead->queue = queue;
    ahead->bytes = bytes;
    ahead->first = index;
    ahead->count = left < room ? left : room;
    if (HwaKtoUMemcpy(ahead->words, At(ring, bytes, index), static_cast<u64>(ahead->count) * bytes) == NULL) {
        // Nothing read: the descriptor reads as not done, and the run holds nothing.
        lor_rx_ahead_discard(ahead);
        std::memset(single, 0, bytes);
        return single;
    }
    return ahead->words;
}

void lor_rx_ahead_rearmed(lor_rx_ahead* ahead, const void* ring, u32 queue, u32 bytes, u32 index,
                          const void* armed) {
    if (u64* copy = lor_rx_ahead_at(ahead, ring, queue, bytes, index)) {
        std::memcpy(copy, armed, bytes);
    }
}

void lor_rx_ahead_discard(lor_rx_ahead* ahead) {
    if (ahead != NULL) {
        ahead->ring = NULL;
        ahead->count = 0;
    }
}
