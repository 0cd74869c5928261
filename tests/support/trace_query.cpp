// Structured queries of the driver's request trace (trace_query.h).
#include "trace_query.h"

#include <mutex>

#include "hwadevice.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"

namespace kestrup_test {

using hwahost::RequestTraceEntry;
using hwahost::TraceKind;
using hwahost::TraceNote;

namespace {

// The header of an ordinary PCI function has six base address registers.
constexpr int kBars = 6;

// Where an address of a space lands: the function and BAR holding it, and the offset in that BAR.
void Place(hwasim::Machine& machine, TraceAccess& access) {
    // This stands when no BAR holds the address: the offset is then the full address, and the
    // function and BAR keep their initial values.
    access.offset = access.address;
    const bool io = access.space == hwasim::Space::Io;
    for (const hwasim::FunctionInfo& f : machine.functions()) {
        for (int i = 0; i < kBars; i++) {
            const hwasim::BarInfo bar = machine.bar(f.bdf, i);
            const bool ioBar = bar.kind == hwasim::BarKind::Io;
            // I/O and memory are separate address spaces in which the same number can occur, so
            // only BARs of the access's own space are compared.
            if (bar.kind == hwasim::BarKind::None || bar.size == 0 || ioBar != io) {
                continue;
            }
            // Subtracting the base avoids an overflow of base + size at the top of the address
            // range. With base 0xF7C00000 and size 0x20000, address 0xF7C05400 gives offset
            // 0x5400, and 0xF7C20000 is already outside.
            if (access.address >= bar.base && access.address - bar.base < bar.size) {
                access.function = f.bdf;
                access.bar = i;
                access.offset = access.address - bar.base;
                return;
            }
        }
    }
}

hwasim::Bdf Unpack(std::uint64_t packed) {
    // The packed location is in the low 32 bits of the trace field.
    const auto p = static_cast<u32>(packed);
    return hwasim::Bdf{static_cast<std::uint16_t>(HWA_LOCATION_SEGMENT(p)),
                       static_cast<std::uint8_t>(HWA_LOCATION_BUS(p)),
                       static_cast<std::uint8_t>(HWA_LOCATION_DEVICE(p)),
                       static_cast<std::uint8_t>(HWA_LOCATION_FUNCTION(p))};
}

// The fields a, b and c of an entry mean different things for each kind, so each case maps them
// itself. Kinds that are not register accesses give nullopt, and TraceAccesses skips them.
std::optional<TraceAccess> AccessOf(const RequestTraceEntry& e) {
    TraceAccess a;
    a.seq = e.seq;
    a.failed = e.failed;
    a.width = e.width;
    switch (e.kind) {
    case TraceKind::PortRead:
    case TraceKind::PortWrite:
        a.space = hwasim::Space::Io;
        a.direction = e.kind == TraceKind::PortWrite ? Direction::Write : Direction::Read;
        // Port entries hold the address in a and the value in b; memory entries hold them in b and
        // c.
        a.address = e.a;
        a.value = e.b;
        return a;
    case TraceKind::MemoryRead:
    case TraceKind::MemoryWrite:
        a.space = hwasim::Space::Memory;
        a.direction = e.kind == TraceKind::MemoryWrite ? Direction::Write : Direction::Read;
        a.address = e.b;
        a.value = e.c;
        return a;
    case TraceKind::ConfigRead:
    case TraceKind::ConfigWrite:
    case TraceKind::ConfigByKnob: // refused or failed as the machine's driver settings say
        a.space = hwasim::Space::Config;
        // A ConfigByKnob entry has no separate read and write kinds; a width other than 0 marks
        // the write.
        a.direction = e.kind == TraceKind::ConfigWrite || (e.kind == TraceKind::ConfigByKnob && e.width != 0)
                          ? Direction::Write
                          : Direction::Read;
        a.function = Unpack(e.a);
        // The entry counts configuration space in 32-bit registers, so b = 4 is offset 0x10. The
        // offset is set here because Place is not run for this space.
        a.address = a.offset = 4 * e.b;
        a.width = 4;
        a.value = e.kind == TraceKind::ConfigByKnob ? 0 : e.c;
        // A ConfigByKnob access counts as failed whatever its own flag says, and its value is
        // reported as 0.
        a.failed = a.failed || e.kind == TraceKind::ConfigByKnob;
        return a;
    default:
        return std::nullopt;
    }
}

// An empty field of the query matches everything. A query for a function rejects accesses that
// landed in no BAR, since those have no function.
bool Picks(const AccessQuery& q, const TraceAccess& a) {
    return (!q.space || *q.space == a.space) && (!q.direction || *q.direction == a.direction) &&
           (!q.bar || *q.bar == a.bar) && (!q.offset || *q.offset == a.offset) &&
           (!q.width || *q.width == a.width) && (!q.function || (a.function && *q.function == *a.function));
}

} // namespace

std::vector<TraceAccess> TraceAccesses(const AccessQuery& query) {
    const std::vector<RequestTraceEntry> trace = hwahost::sim::Trace();
    hwasim::Machine& machine = hwahost::sim::CurrentMachine();
    // The lock is held for the whole loop because Place reads the machine's BARs.
    std::lock_guard lock(machine.mutex());
    std::vector<TraceAccess> out;
    for (const RequestTraceEntry& e : trace) {
        std::optional<TraceAccess> a = AccessOf(e);
        if (!a) {
            continue;
        }
        if (a->space != hwasim::Space::Config) {
            // Addresses are matched against the BARs as they are now, not as they were at the time
            // of the access. After a BAR has been moved or cleared, earlier accesses to it may no
            // longer be found there.
            Place(machine, *a);
        }
        if (Picks(query, *a)) {
            out.push_back(*a);
        }
    }
    return out;
}

// Values come in trace order, repeats included. The query names no function, so writes to the same
// BAR number of different functions are mixed, and failed writes are not filtered out.
std::vector<u32> RegisterWritesTo(u32 offset, int bar) {
    std::vector<u32> values;
    for (const TraceAccess& a : TraceAccesses({.space = hwasim::Space::Memory,
                                .direction = Direction::Write,
                                .bar = bar,
                                .offset = offset,
                                .width = 4})) {
        values.push_back(static_cast<u32>(a.value));
    }
    return values;
}

std::vector<TraceMapping> TraceMaps() {
    std::vector<TraceMapping> maps;
    for (const RequestTraceEntry& e : hwahost::sim::Trace()) {
        // A failed Map entry adds nothing itself; refusals are taken from the Text notes below.
        if (e.kind == TraceKind::Map && !e.failed) {
            // One 64-bit field holds two 32-bit values: b = 0x200001000 splits into 2 and 0x1000.
            maps.push_back(TraceMapping{e.a, static_cast<u32>(e.b >> 32), static_cast<u32>(e.b), e.c, false});
        } else if (e.kind == TraceKind::Text &&
                   (e.note == TraceNote::MapRefused || e.note == TraceNote::MapNoSpace)) {
            maps.push_back(TraceMapping{e.a, static_cast<u32>(e.b), 0, 0, true});
        }
    }
    return maps;
}

// Two maps, one unmap and one mismatched unmap leave live at 0 with mismatchedUnmap set and two
// entries in maps. The list keeps every successful map, also those unmapped later.
MappingBalance TraceMappingBalance() {
    MappingBalance b;
    for (const RequestTraceEntry& e : hwahost::sim::Trace()) {
        if (e.kind == TraceKind::Map && !e.failed) {
            b.live++;
            b.maps.push_back(
                TraceMapping{e.a, static_cast<u32>(e.b >> 32), static_cast<u32>(e.b), e.c, false});
        } else if (e.kind == TraceKind::Unmap && !e.failed) {
            b.live--;
        } else if (e.kind == TraceKind::Text && e.note == TraceNote::UnmapMismatch) {
            // A mismatched unmap still lowers the count, so live alone does not reveal it; the
            // flag does.
            b.live--;
            b.mismatchedUnmap = true;
        }
    }
    return b;
}

std::vector<std::uint64_t> TraceCopyLengths(TraceKind kind) {
    std::vector<std::uint64_t> lengths;
    for (const RequestTraceEntry& e : hwahost::sim::Trace()) {
        if (e.kind != kind) {
            continue;
        }
        // CopyKtoK entries hold the length in c, the other kinds in b. Failed copies are listed
        // too.
        lengths.push_back(kind == TraceKind::CopyKtoK ? e.c : e.b);
    }
    return lengths;
}

std::size_t TraceRequests(std::uint32_t code, std::uint64_t functionId) {
    std::size_t n = 0;
    for (const RequestTraceEntry& e : hwahost::sim::Trace()) {
        // Both the code and the function id must match. Failed requests are counted as well.
        n += e.code == code && e.functionId == functionId ? 1 : 0;
    }
    return n;
}

} // namespace kestrup_test
