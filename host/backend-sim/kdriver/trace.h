// The simulated driver's request trace as it is kept: a ring of the most recent requests, each a
// plain record of the request's raw fields. The text a reader gets (the summary of RequestTraceEntry,
// a trace.log line, the machine log and the driver's debug output) is made from a record only when
// it is read, so that recording a request costs a few stored bytes instead of a formatted string.
//
// The ring stores its records packed (each field as the difference to the same field of the
// previous record of its kind, in as few bytes as it needs: some 15 bytes for a register access
// instead of 80). A tool run records some 60,000 requests, and on a virtual machine every page of
// memory a process touches for the first time costs more than formatting a line used to.
//
// A ring belongs to one installed machine and is guarded by that machine's mutex: the driver adds
// to it inside its request, which already holds the mutex, and readers take the mutex to copy it.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hwahost/kdriver.h"

namespace hwahost::kdrv {

// What a record's fields mean: hwahost::TraceKind (hwahost/kdriver.h), where readers of the trace
// find it too. A Text record's summary was made when the request ran and is kept beside the ring.
using hwahost::TraceKind;
using hwahost::TraceNote;

// Flags of a record.
constexpr std::uint8_t kTraceFailed = 1; // the request failed with `error`
constexpr std::uint8_t kTraceTwin = 2;   // a process-scoped twin; its process id is in d

constexpr std::size_t kTraceKinds = 32; // TraceKind values fit below this

// One request. Plain data.
struct TraceRecord {
    std::uint64_t seq, virtualNs, functionId;
    std::uint32_t code, paramSize, inLen, error;
    TraceKind kind;
    std::uint8_t width, flags;
    std::uint64_t a, b, c, d;
};

// The summary of a record ("port read 0x0080 w1 -> 0xFF", with " -> failed, error N" after a failure);
// `text` is the kept summary of a Text record.
std::string TraceSummary(const TraceRecord& r, std::string_view text);
// The full line of trace.log, the machine log and the debug output: "#seq t=..ns code(0x..) id ..
// size .. inLen ..: " and the summary.
std::string TraceLine(const TraceRecord& r, std::string_view text);
// printf-style formatting into a string (texts up to 511 characters).
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The name of a control code in trace lines ("general", "pci", "interrupt", "os", "unknown code").
const char* TraceCodeName(std::uint32_t code);

// What packing a record refers to: the previous record's sequence number and time, and the request
// header (code, function id, sizes) and fields of the previous record of each kind.
struct TraceCoder {
    // What a record refers to of the previous record of its kind, in one cache line: packing a
    // record reads and writes it, and little else.
    struct alignas(64) Kind {
        std::uint64_t functionId = 0;
        std::uint32_t code = 0, paramSize = 0, inLen = 0;
        std::uint64_t fields[4] = {};
    };
    std::uint64_t seq = 0, virtualNs = 0;
    Kind kinds[kTraceKinds] = {};
};
// The room kept free for packing one record: its most bytes, and the few past them that packing may
// overwrite.
constexpr std::size_t kTraceRecordMaxBytes = 112;
// Packs `r` at `out` and returns the bytes written; `coder` moves on to `r`.
std::size_t PackTraceRecord(const TraceRecord& r, TraceCoder& coder, std::uint8_t* out);
// Unpacks the record at `in` into `r` and returns the bytes read; `coder` moves on to it.
std::size_t UnpackTraceRecord(const std::uint8_t* in, TraceCoder& coder, TraceRecord* r);

class TraceRing {
  public:
    // The trace keeps the most recent requests; a long tool run cannot exhaust memory with it.
    static constexpr std::size_t kCapacity = 1u << 16;

    TraceRing();
    ~TraceRing();
    TraceRing(const TraceRing&) = delete;
    TraceRing& operator=(const TraceRing&) = delete;

    // Caller holds the machine mutex for all of these.
    std::uint64_t nextSeq() { return nextSeq_++; }
    void add(const TraceRecord& r, std::string&& text);
    void clear(bool restartSequence);
    std::size_t size() const { return size_; }
    // The records, oldest first, with the kept texts of the Text records in the same order.
    void copy(std::vector<TraceRecord>* records, std::deque<std::string>* texts) const;

  private:
    // A full ring drops its oldest record by counting it out: the storage of dropped records goes a
    // block at a time, when every record of the first block is out, so that recording a request never
    // has to read the records before it. Only a reader reads past the dropped records of the first
    // block.
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes; // written from the start, never cleared
        std::size_t used = 0;
        std::size_t records = 0; // packed into it
        std::size_t texts = 0;   // of them Text records
        TraceCoder start;        // what its first record refers to
    };

    void dropOldest();
    void startBlock();

    std::deque<Block> blocks_;         // the packed records, oldest first
    Block* last_ = nullptr;            // the last of them (a deque keeps its elements in place)
    std::size_t dropped_ = 0;          // records at the start of the first block no longer in the ring
    std::size_t size_ = 0;             // records in the ring
    std::unique_ptr<TraceCoder> back_; // after the last record
    std::deque<std::string> texts_;    // of the Text records in the blocks, oldest first
    std::uint64_t nextSeq_ = 1;
};

// The entries a reader gets, made from copied records.
std::vector<RequestTraceEntry> TraceEntries(const std::vector<TraceRecord>& records,
                                            const std::deque<std::string>& texts);

} // namespace hwahost::kdrv
