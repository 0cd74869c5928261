// Structured queries of the simulated kernel driver's request trace: the register, port and configuration
// accesses it recorded, each placed on the machine (the function and BAR it reached and the offset in
// it), the mappings made and given back, and the requests by control code and function id. They read the
// numbers the trace keeps for each request, never its text.
//
//   hwahost::sim::ClearTrace();
//   ... the library writes registers ...
//   EXPECT_EQ(RegisterWritesTo(0x0100), (std::vector<u32>{0x02, 0x06}));
//   for (const TraceAccess& a : TraceAccesses({.space = hwasim::Space::Io, .bar = 2}))
//       ...
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "hwahost/kdriver.h"
#include "hwasim/types.h"
#include "hwatypes.h"

namespace kestrup_test {

enum class Direction { Read, Write };

// One access of the trace. Memory: a register or memory access through a driver mapping; Io: a port;
// Config: a configuration dword through the driver (failed when the machine's driver settings refuse
// or fail configuration requests).
struct TraceAccess {
    std::uint64_t seq = 0;
    hwasim::Space space = hwasim::Space::Memory;
    Direction direction = Direction::Read;
    unsigned width = 0; // bytes
    std::uint64_t value = 0;
    std::uint64_t address = 0; // physical address, port, or configuration byte offset
    // The function reached: the owner of the BAR (or the configuration space); none for RAM, holes and
    // ports outside every I/O BAR.
    std::optional<hwasim::Bdf> function;
    int bar = -1;             // the BAR's index (-1: none)
    std::uint64_t offset = 0; // in the BAR; the byte offset in configuration space; else the address
    bool failed = false;      // the driver failed the request
    bool write() const { return direction == Direction::Write; }
};

// What to pick from the trace; an empty field matches anything.
struct AccessQuery {
    std::optional<hwasim::Space> space{};
    std::optional<Direction> direction{};
    std::optional<int> bar{};
    std::optional<std::uint64_t> offset{};
    std::optional<unsigned> width{};
    std::optional<hwasim::Bdf> function{};
};

// The accesses the query picks since the trace was last cleared, in order. BARs are placed where the
// machine has them now.
std::vector<TraceAccess> TraceAccesses(const AccessQuery& query = {});
// The values of the 32-bit writes to a register (BAR `bar` of any function, at `offset`) since the trace
// was last cleared, in order.
std::vector<u32> RegisterWritesTo(u32 offset, int bar = 0);

// A mapping asked of the driver.
struct TraceMapping {
    std::uint64_t physical = 0;
    u32 asked = 0;   // the length asked for
    u32 granted = 0; // the length mapped
    std::uint64_t kernel = 0;
    bool refused = false; // nothing mapped (an empty or wrapping range, no address space left)
};
// The mappings asked for since the trace was last cleared, refused ones included, in order.
std::vector<TraceMapping> TraceMaps();
// Mappings made minus mappings given back since the trace was last cleared, and whether an unmap named
// another address or length than its mapping (the driver gives such a mapping back all the same); `maps`
// holds the mappings made.
struct MappingBalance {
    int live = 0;
    bool mismatchedUnmap = false;
    std::vector<TraceMapping> maps;
};
MappingBalance TraceMappingBalance();

// The lengths of the copies of a kind (CopyKtoU, CopyUtoK, CopyKtoK) since the trace was last cleared,
// in order.
std::vector<std::uint64_t> TraceCopyLengths(hwahost::TraceKind kind);
// The requests of a control code and function id since the trace was last cleared.
std::size_t TraceRequests(std::uint32_t code, std::uint64_t functionId);

} // namespace kestrup_test
