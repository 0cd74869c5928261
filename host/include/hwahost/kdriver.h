// Backend-side only: what a kernel-driver endpoint is and what its request trace records.
// Library code never includes this header.
#pragma once
#include <cstdint>
#include <string>

#include "hwahost/host.h"

namespace hwahost {

class KernelEndpoint {  // what "\\.\HWA" (or a network-driver device) is
  public:
    virtual ~KernelEndpoint() = default;
    virtual bool Dispatch(std::uint32_t code, std::uint8_t* record, std::uint32_t inLen, void* out,
                          std::uint32_t outLen, std::uint32_t* returned, Win32Error* error) = 0;
};

// What a traced request was, one kind per form of its summary, and the numbers it carries in the
// fields a to d of its record (width: of the access, in bytes). Text: the summary was made when the
// request ran (refusals, failures, device paths); its `note` tells the refusals readers tell apart.
enum class TraceKind : std::uint8_t {
    Text,
    PortRead,        // a port, b value, width
    PortWrite,       // a port, b value, width
    MemoryRead,      // a kernel address, b physical address, c value, width
    MemoryWrite,     // as MemoryRead
    Map,             // a physical address, b asked length << 32 | granted length, c kernel address, d pid
    Unmap,           // a kernel address, d pid
    Delay,           // a microseconds
    PhysicalOf,      // a kernel address, b physical address (0: none), d pid
    AllocDma,        // a size << 32 | alignment, b kernel address, c physical address, d pid
    FreeDma,         // a kernel address, d pid
    Fill,            // a destination, b length, c byte
    CopyKtoU,        // a kernel source, b length
    CopyKtoK,        // a source, b destination, c length
    CopyUtoK,        // a kernel destination, b length
    DebugSwitch,     // a on
    ConfigRead,      // a packed location, b dword index, c value
    ConfigWrite,     // as ConfigRead
    ConfigByKnob,    // a packed location, b dword index, c status, d refused (1) or failed (0), width 1 write
    HookInterrupt,   // a context, b status, c note (0 none, 1 unknown context, 2 context not bound)
    InterruptFired,  // a context, b flag
    UnhookInterrupt, // a context, b status
    CreateContext,   // a context
    BindContext,     // a context, b packed location
    FreeContext,     // a context
    CloseAnswer,     // a answer
    MarkInUse,       // a packed location, b flag, c result
    IsInUse,         // a packed location, b in use
};

// Of a Text record: which refusal it reports (kept in the record's width), with its numbers.
enum class TraceNote : std::uint8_t {
    None,
    UnmapNotLive,  // a kernel address that is no live mapping
    UnmapMismatch, // a kernel address, b physical address and c length the caller named (the mapping
                   // differs; it is given back all the same)
    MapRefused,    // a physical address, b length (empty or wrapping around)
    MapNoSpace,    // a physical address, b length (no kernel address space left for it)
};

struct RequestTraceEntry {
    std::uint64_t seq = 0, virtualNs = 0;
    std::uint32_t code = 0;
    std::uint64_t functionId = 0;
    std::uint32_t paramSize = 0, inLen = 0;
    std::string summary;
    // The numbers the summary is made from (see TraceKind).
    TraceKind kind = TraceKind::Text;
    TraceNote note = TraceNote::None;
    std::uint8_t width = 0;
    bool failed = false; // the summary ends with " -> failed, error N"
    std::uint32_t error = 0;
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
};

} // namespace hwahost
