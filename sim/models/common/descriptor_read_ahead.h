// Descriptors a DMA engine reads in one block ahead of their use while a pass over its ring runs.
//
// A pass takes its descriptors one at a time in ring order; reading the ones the hardware owns (from the
// head up to the tail) in one block instead costs one memory access a pass instead of one a descriptor.
// What could change their memory meanwhile must drop them, so that each descriptor taken is what a read of
// its own at its turn would have found: a write of the engine's own over them (written()), and anything
// outside the engine that may write memory — a frame put on the wire, the end of the pass (forget()).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwasim/model.h"

namespace hwasim::common {

template <std::size_t kBytes, std::uint32_t kDescriptors = 64>
class DescriptorReadAhead {
public:
    // The descriptor at `at` into `d` (kBytes). When it is not the next one read ahead, reads up to `run`
    // descriptors from `at` in one block first (just the one when `run` is below 2). False when the read
    // fails, as a single read would (bus mastering off).
    bool read(FunctionContext& ctx, std::uint64_t at, std::uint32_t run, void* d) {
        if (at != at_ || at_ == end_) {
            forget();
            if (run < 2)
                return ctx.dmaRead(at, d, kBytes);
            run = std::min(run, kDescriptors);
            if (!ctx.dmaRead(at, bytes_, kBytes * run))
                return false;
            base_ = at_ = at;
            end_ = at + std::uint64_t(kBytes) * run;
        }
        std::memcpy(d, bytes_[(at_ - base_) / kBytes], kBytes);
        at_ += kBytes;
        return true;
    }
    // Drops what was read ahead.
    void forget() { at_ = end_ = 0; }
    // The engine wrote [`address`, + `length`): drops what was read ahead when the write lies over it.
    void written(std::uint64_t address, std::size_t length) {
        if (address < end_ && address + length > at_)
            forget();
    }

private:
    std::uint64_t base_ = 0, at_ = 0, end_ = 0; // the block read at base_; [at_, end_) not yet taken
    std::uint8_t bytes_[kDescriptors][kBytes];
};

} // namespace hwasim::common
