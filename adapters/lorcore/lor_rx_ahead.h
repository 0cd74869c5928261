// Receive write-backs read ahead: a run of a receive ring's descriptors read out of DMA memory in one copy,
// so the descriptors a burst of frames filled are read once, not one copy per frame. One run per adapter
// (the queue being received on); the 40- and 100-gigabit families' receive paths both keep one.
//
// Only descriptors the hardware has marked done are taken from the run: the hardware writes a descriptor
// back once and leaves it until the software arms it again, which goes through the library. The family
// keeps the run in step: a re-arm updates the run's copy (lor_rx_ahead_rearmed), and programming or freeing
// a ring discards the run (lor_rx_ahead_discard), since a ring freed may come back at the same address.
#pragma once
#include "hwatypes.h"

#define LOR_RX_AHEAD_BYTES 1024u
struct lor_rx_ahead {
    const void* ring; // the ring the run was read from; NULL: nothing read
    u32 queue;
    u32 bytes; // of a descriptor
    u32 first; // the run's first descriptor
    u32 count; // descriptors in the run
    u64 words[LOR_RX_AHEAD_BYTES / 8];
};

// The copy of descriptor `index` of `ring` (descriptors of `bytes`) in the run; NULL when the run does not
// hold it (or there is no run record).
u64* lor_rx_ahead_at(lor_rx_ahead* ahead, const void* ring, u32 queue, u32 bytes, u32 index);

// Descriptor `index` as the hardware last wrote it. One marked done (`done` in quadword 1) comes from the
// run when the run holds it; otherwise a run from `index` to the ring's end (`descriptors` long; at most the
// run's room) is read in one copy. Without a run record, or when the copy fails (the run then holds
// nothing), the descriptor is read into `single` (zeros when nothing could be read), which is returned.
const u64* lor_rx_ahead_read(lor_rx_ahead* ahead, void* ring, u32 queue, u32 bytes, u32 descriptors,
                             u32 index, u64 done, u64* single);

// The descriptor `index` was armed again with `armed` (`bytes` of it): the run's copy follows, so an armed
// descriptor is read again when it is next taken.
void lor_rx_ahead_rearmed(lor_rx_ahead* ahead, const void* ring, u32 queue, u32 bytes, u32 index,
                          const void* armed);

// The ring was programmed afresh or freed: nothing read before serves it.
void lor_rx_ahead_discard(lor_rx_ahead* ahead);
