// DMA blocks carved from the machine's DMA pool in RAM.
#include "hwasim/dma.h"

#include <bit>

#include "hwasim/machine.h"

namespace hwasim {

namespace {
constexpr std::uint64_t kPage = 4096;
}

std::uint64_t DmaAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
    const std::uint64_t attempt = attempts_++;
    if (size == 0 || size > config_.maxBlock)
        return 0;
    if (config_.failAfter >= 0 && attempt >= std::uint64_t(config_.failAfter))
        return 0;
    if (config_.failSizeOver != 0 && size > config_.failSizeOver)
        return 0;

    const std::uint64_t rounded = (size + kPage - 1) & ~(kPage - 1);
    std::uint64_t align = alignment <= kPage ? kPage : std::bit_ceil(alignment);
    if (align == 0)
        return 0; // alignment beyond 2^63

    // First fit in address order between the live blocks.
    const std::uint64_t poolEnd = config_.poolBase + config_.poolSize;
    std::uint64_t candidate = (config_.poolBase + align - 1) & ~(align - 1);
    for (const auto& [start, block] : blocks_) {
        if (candidate + rounded <= start)
            break;
        const std::uint64_t end = start + block.size;
        if (end > candidate)
            candidate = (end + align - 1) & ~(align - 1);
    }
    if (candidate < config_.poolBase || candidate + rounded > poolEnd || candidate + rounded < candidate)
        return 0;
    if (!machine_.isRam(candidate, rounded))
        return 0;

    blocks_.emplace(candidate, Block{rounded, size});
    // Physically contiguous memory is not promised to be zeroed; the poison shows code that
    // relies on it.
    machine_.physFill(candidate, config_.fill, rounded);
    return candidate;
}

bool DmaAllocator::free(std::uint64_t phys) {
    return blocks_.erase(phys) != 0;
}

const DmaAllocator::Block* DmaAllocator::find(std::uint64_t phys) const {
    auto it = blocks_.find(phys);
    return it == blocks_.end() ? nullptr : &it->second;
}

} // namespace hwasim
