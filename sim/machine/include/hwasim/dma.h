// Physically contiguous DMA blocks carved from a pool in machine RAM.
#pragma once
#include <cstdint>
#include <map>

namespace hwasim {

class Machine;

struct DmaConfig {
    std::uint64_t poolBase = 0x40000000;
    std::uint64_t poolSize = 64ull << 20;
    std::uint64_t maxBlock = 0x20000; // larger requests fail
    std::uint8_t fill = 0xCD;         // poison written into every new block
    // Fault injection: the first `failAfter` allocations succeed, every later one fails
    // (negative = never); requests above `failSizeOver` bytes fail (0 = no limit).
    std::int64_t failAfter = -1;
    std::uint64_t failSizeOver = 0;
};

class DmaAllocator {
  public:
    struct Block {
        std::uint64_t size = 0;      // rounded up to pages
        std::uint64_t requested = 0; // as asked
    };

    explicit DmaAllocator(Machine& machine) : machine_(machine) {}

    DmaConfig& config() { return config_; }
    const DmaConfig& config() const { return config_; }

    // Returns the physical address of a new block, or 0 when the request cannot be met (size 0,
    // above maxBlock, pool exhausted, fault injected). The size is rounded up to 4 KiB pages; the
    // alignment is max(4096, the next power of two >= `alignment`). New blocks are filled with
    // config().fill.
    std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment = 0);
    // False when `phys` is not the start of a live block.
    bool free(std::uint64_t phys);
    const Block* find(std::uint64_t phys) const; // a live block starting at phys
    const std::map<std::uint64_t, Block>& blocks() const { return blocks_; }
    std::size_t leakCount() const { return blocks_.size(); }
    std::uint64_t allocationCount() const { return attempts_; }

  private:
    Machine& machine_;
    DmaConfig config_;
    std::map<std::uint64_t, Block> blocks_;
    std::uint64_t attempts_ = 0;
};

} // namespace hwasim
