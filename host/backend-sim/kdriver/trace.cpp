// The simulated driver's request trace (a ring of raw records, made into text when read) and the
// bugchecks recorded instead of aborting.
#include "kdriver/trace.h"

#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hwasim/machine.h"
#include "kdriver/records.h"
#include "simhost.h"

namespace hwahost::kdrv {
namespace {

std::string BdfText(std::uint64_t packed) {
    const PackedLocation l = UnpackLocation(static_cast<std::uint32_t>(packed));
    return hwasim::Bdf{l.segment, l.bus, l.device, l.function}.toString();
}

unsigned U32(std::uint64_t v) {
    return static_cast<unsigned>(v);
}

// The summary of a record without the twin and failure endings.
std::string Base(const TraceRecord& r, std::string_view text) {
    switch (r.kind) {
    case TraceKind::Text:
        return std::string(text);
    case TraceKind::PortRead:
        return FormatText("port read 0x%04X w%u -> 0x%" PRIX64, U32(r.a), unsigned{r.width}, r.b);
    case TraceKind::PortWrite:
        return FormatText("port write 0x%04X w%u <- 0x%" PRIX64, U32(r.a), unsigned{r.width}, r.b);
    case TraceKind::MemoryRead:
        return FormatText("memory read 0x%016" PRIX64 " (phys 0x%" PRIX64 ") w%u -> 0x%" PRIX64, r.a, r.b,
                          unsigned{r.width}, r.c);
    case TraceKind::MemoryWrite:
        return FormatText("memory write 0x%016" PRIX64 " (phys 0x%" PRIX64 ") w%u <- 0x%" PRIX64, r.a, r.b,
                          unsigned{r.width}, r.c);
    case TraceKind::Map:
        return FormatText("map phys 0x%" PRIX64 " length %u -> 0x%016" PRIX64 " length %u", r.a,
                          U32(r.b >> 32), r.c, U32(r.b));
    case TraceKind::Unmap:
        return FormatText("unmap 0x%016" PRIX64, r.a);
    case TraceKind::Delay:
        return FormatText("delay %u us", U32(r.a));
    case TraceKind::PhysicalOf:
        return FormatText("physical address of 0x%016" PRIX64 " -> 0x%" PRIX64, r.a, r.b);
    case TraceKind::AllocDma:
        return FormatText("allocate DMA size %u alignment %u -> 0x%016" PRIX64 " phys 0x%" PRIX64,
                          U32(r.a >> 32), U32(r.a), r.b, r.c);
    case TraceKind::FreeDma:
        return FormatText("free DMA 0x%016" PRIX64, r.a);
    case TraceKind::Fill:
        return FormatText("fill 0x%016" PRIX64 " length %" PRIu64 " with 0x%02X", r.a, r.b, U32(r.c));
    case TraceKind::CopyKtoU:
        return FormatText("copy kernel 0x%016" PRIX64 " to user buffer, length %" PRIu64, r.a, r.b);
    case TraceKind::CopyKtoK:
        return FormatText("copy kernel 0x%016" PRIX64 " to kernel 0x%016" PRIX64 ", length %" PRIu64, r.a,
                          r.b, r.c);
    case TraceKind::CopyUtoK:
        return FormatText("copy user buffer to kernel 0x%016" PRIX64 ", length %" PRIu64, r.a, r.b);
    case TraceKind::DebugSwitch:
        return FormatText("driver debug output %s", r.a != 0 ? "on" : "off");
    case TraceKind::ConfigRead:
        return FormatText("config read %s dword %u -> 0x%08X", BdfText(r.a).c_str(), U32(r.b), U32(r.c));
    case TraceKind::ConfigWrite:
        return FormatText("config write %s dword %u <- 0x%08X", BdfText(r.a).c_str(), U32(r.b), U32(r.c));
    case TraceKind::ConfigByKnob:
        return FormatText("%s %s dword %u -> status 0x%08X (%s)",
                          r.width != 0 ? "config write" : "config read", BdfText(r.a).c_str(), U32(r.b),
                          U32(r.c), r.d != 0 ? "configuration requests refused" : "configured to fail");
    case TraceKind::HookInterrupt:
        return FormatText("hook interrupt of context %" PRIu64 " -> %u%s", r.a, U32(r.b),
                          r.c == 1   ? " (unknown context)"
                          : r.c == 2 ? " (context not bound)"
                                     : "");
    case TraceKind::InterruptFired:
        return FormatText("interrupt occurred on context %" PRIu64 " -> %u", r.a, U32(r.b));
    case TraceKind::UnhookInterrupt:
        return FormatText("unhook interrupt of context %" PRIu64 " -> %u", r.a, U32(r.b));
    case TraceKind::CreateContext:
        return FormatText("create device context -> %" PRIu64, r.a);
    case TraceKind::BindContext:
        return FormatText("bind context %" PRIu64 " to %s", r.a, BdfText(r.b).c_str());
    case TraceKind::FreeContext:
        return FormatText("free context %" PRIu64, r.a);
    case TraceKind::CloseAnswer:
        return FormatText("close connection -> %u", U32(r.a));
    case TraceKind::MarkInUse:
        return FormatText("%s %s in use -> %u%s", r.b != 0 ? "mark" : "unmark", BdfText(r.a).c_str(),
                          U32(r.c), r.c == 0 ? " (held by another holder)" : "");
    case TraceKind::IsInUse:
        return FormatText("is %s in use -> %u", BdfText(r.a).c_str(), U32(r.b));
    }
    return std::string(text);
}

} // namespace

std::string FormatText(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

const char* TraceCodeName(std::uint32_t code) {
    switch (code) {
    case kCodeGeneral:
        return "general";
    case kCodePci:
        return "pci";
    case kCodeInterrupt:
        return "interrupt";
    case kCodeOs:
        return "os";
    }
    return "unknown code";
}

std::string TraceSummary(const TraceRecord& r, std::string_view text) {
    std::string s = Base(r, text);
    if ((r.flags & kTraceTwin) != 0)
        s += FormatText(" (process-scoped twin, pid %" PRIu64 " ignored)", r.d);
    if ((r.flags & kTraceFailed) != 0)
        s += FormatText(" -> failed, error %u", r.error);
    return s;
}

std::string TraceLine(const TraceRecord& r, std::string_view text) {
    return FormatText("#%" PRIu64 " t=%" PRIu64 "ns %s(0x%08X) id %" PRIu64 " size %u inLen %u: ", r.seq,
                      r.virtualNs, TraceCodeName(r.code), r.code, r.functionId, r.paramSize, r.inLen) +
           TraceSummary(r, text);
}

namespace {

// Values in as few bytes as they need (0 to 8, low byte first), with their byte counts as 4-bit
// lengths two to a byte in front of them. Writing a value stores all eight of its bytes and moves on by
// its length, so that packing takes no branch on the value: the bytes past its length are overwritten
// by the next value or lie past the record, in room the ring keeps free (kTraceRecordMaxBytes).
class ValueWriter {
  public:
    ValueWriter(std::uint8_t* lengths, std::uint8_t* values) : lengths_(lengths), p_(values) {}
    void put(std::uint64_t v) {
        const auto n = static_cast<unsigned>(std::bit_width(v) + 7) / 8;
        std::memcpy(p_, &v, sizeof v); // little-endian: the low bytes first
        p_ += n;
        if ((count_ & 1) == 0)
            lengths_[count_ / 2] = static_cast<std::uint8_t>(n);
        else
            lengths_[count_ / 2] |= static_cast<std::uint8_t>(n << 4);
        ++count_;
    }
    std::uint8_t* end() const { return p_; }

  private:
    std::uint8_t* lengths_;
    std::uint8_t* p_;
    unsigned count_ = 0;
};
static_assert(std::endian::native == std::endian::little, "values are stored with their low byte first");

class ValueReader {
  public:
    ValueReader(const std::uint8_t* lengths, const std::uint8_t* values) : lengths_(lengths), p_(values) {}
    std::uint64_t get() {
        const unsigned n = (lengths_[count_ / 2] >> (count_ & 1) * 4) & 0xF;
        ++count_;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= std::uint64_t{p_[i]} << (8 * i);
        p_ += n;
        return v;
    }
    const std::uint8_t* end() const { return p_; }

  private:
    const std::uint8_t* lengths_;
    const std::uint8_t* p_;
    unsigned count_ = 0;
};

// A difference as an unsigned number, small when the difference is small either way.
std::uint64_t ZigZag(std::uint64_t now, std::uint64_t before) {
    const auto d = static_cast<std::int64_t>(now - before);
    return (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63);
}
std::uint64_t UnZigZag(std::uint64_t z, std::uint64_t before) {
    return before + ((z >> 1) ^ (~(z & 1) + 1));
}

// Storage of ring blocks, kept for the next ring when a ring goes (a test or a benchmark installs
// machine after machine): memory given back to the system would have to be touched afresh.
class BlockPool {
  public:
    std::unique_ptr<std::uint8_t[]> take(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<std::uint8_t[]> b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
        }
        return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]); // never cleared
    }
    void give(std::unique_ptr<std::uint8_t[]> block) {
        std::lock_guard lock(mutex_);
        if (free_.size() < kKept)
            free_.push_back(std::move(block));
    }

  private:
    static constexpr std::size_t kKept = 32; // as many as one long tool run fills
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::uint8_t[]>> free_;
};

BlockPool& Pool() {
    static BlockPool* pool = new BlockPool; // never destroyed: rings may outlive static objects
    return *pool;
}

} // namespace

// Layout: kind (5 bits), a "routine" bit and flags (2 bits); width (4 bits) and which of the fields
// a..d differ from the previous record of that kind (4 bits); the lengths of the values that follow;
// and the values: the time as the difference to the previous record, the error of a failed request,
// and the differing fields as differences. A routine record follows the previous one in sequence and
// repeats the request header of the previous record of its kind, as nearly every record of a driver
// loop does; any other record has before the time the sequence number as a difference, the code, the
// function id, the parameter size and the input length.
namespace {
constexpr std::uint8_t kRoutine = 4;
static_assert(kTraceKinds <= 32, "the kind has five bits");
constexpr unsigned kMostValues = 11;
// The number of fields a 4-bit mask of changed fields names (a table: the build targets processors
// without a bit-count instruction, where std::popcount is a library call).
constexpr std::uint8_t kChangedCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
static_assert(2 + (kMostValues + 1) / 2 + kMostValues * 8 + 7 <= kTraceRecordMaxBytes,
              "a record and the bytes its last value's store writes past it fit the room kept");

// Inlined into TraceRing::add, where every request's record goes.
inline std::size_t Pack(const TraceRecord& r, TraceCoder& coder, std::uint8_t* out) {
    const auto kind = static_cast<std::size_t>(r.kind);
    TraceCoder::Kind& head = coder.kinds[kind];
    std::uint64_t* prev = head.fields;
    const std::uint64_t fields[4] = {r.a, r.b, r.c, r.d};
    unsigned changed = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (fields[i] != prev[i])
            changed |= 1u << i;
    }
    const bool routine = r.seq == coder.seq + 1 && r.code == head.code && r.functionId == head.functionId &&
                         r.paramSize == head.paramSize && r.inLen == head.inLen;
    const bool failed = (r.flags & kTraceFailed) != 0;
    const unsigned values = 1 + (routine ? 0 : 5) + (failed ? 1 : 0) + kChangedCount[changed];
    out[0] = static_cast<std::uint8_t>(kind << 3 | (routine ? kRoutine : 0) | (r.flags & 3));
    out[1] = static_cast<std::uint8_t>((r.width & 0xF) << 4 | changed);
    ValueWriter w(out + 2, out + 2 + (values + 1) / 2);
    if (!routine) {
        w.put(ZigZag(r.seq, coder.seq));
        w.put(r.code);
        w.put(r.functionId);
        w.put(r.paramSize);
        w.put(r.inLen);
        head.functionId = r.functionId;
        head.code = r.code;
        head.paramSize = r.paramSize;
        head.inLen = r.inLen;
    }
    w.put(ZigZag(r.virtualNs, coder.virtualNs));
    if (failed)
        w.put(r.error);
    for (unsigned i = 0; i < 4; ++i) {
        if ((changed & (1u << i)) != 0) {
            w.put(ZigZag(fields[i], prev[i]));
            prev[i] = fields[i];
        }
    }
    coder.seq = r.seq;
    coder.virtualNs = r.virtualNs;
    return static_cast<std::size_t>(w.end() - out);
}
} // namespace

std::size_t PackTraceRecord(const TraceRecord& r, TraceCoder& coder, std::uint8_t* out) {
    return Pack(r, coder, out);
}

std::size_t UnpackTraceRecord(const std::uint8_t* in, TraceCoder& coder, TraceRecord* r) {
    const std::uint8_t first = in[0], second = in[1];
    const std::size_t kind = first >> 3;
    const bool routine = (first & kRoutine) != 0;
    r->kind = static_cast<TraceKind>(kind);
    r->flags = first & 3;
    r->width = second >> 4;
    const unsigned changed = second & 0xF;
    const bool failed = (r->flags & kTraceFailed) != 0;
    const unsigned values = 1 + (routine ? 0 : 5) + (failed ? 1 : 0) + kChangedCount[changed];
    ValueReader v(in + 2, in + 2 + (values + 1) / 2);
    TraceCoder::Kind& head = coder.kinds[kind];
    if (routine) {
        coder.seq += 1;
    } else {
        coder.seq = UnZigZag(v.get(), coder.seq);
        head.code = static_cast<std::uint32_t>(v.get());
        head.functionId = v.get();
        head.paramSize = static_cast<std::uint32_t>(v.get());
        head.inLen = static_cast<std::uint32_t>(v.get());
    }
    r->seq = coder.seq;
    r->code = head.code;
    r->functionId = head.functionId;
    r->paramSize = head.paramSize;
    r->inLen = head.inLen;
    r->virtualNs = coder.virtualNs = UnZigZag(v.get(), coder.virtualNs);
    r->error = failed ? static_cast<std::uint32_t>(v.get()) : 0;
    std::uint64_t* prev = head.fields;
    for (unsigned i = 0; i < 4; ++i) {
        if ((changed & (1u << i)) != 0)
            prev[i] = UnZigZag(v.get(), prev[i]);
    }
    r->a = prev[0];
    r->b = prev[1];
    r->c = prev[2];
    r->d = prev[3];
    return static_cast<std::size_t>(v.end() - in);
}

TraceRing::TraceRing() : back_(std::make_unique<TraceCoder>()) {}
TraceRing::~TraceRing() {
    for (Block& b : blocks_)
        Pool().give(std::move(b.bytes));
}

void TraceRing::add(const TraceRecord& r, std::string&& text) {
    if (size_ == kCapacity)
        dropOldest();
    if (last_ == nullptr || kBlockBytes - last_->used < kTraceRecordMaxBytes)
        startBlock();
    Block& back = *last_;
    back.used += Pack(r, *back_, back.bytes.get() + back.used);
    ++back.records;
    ++size_;
    if (r.kind == TraceKind::Text) {
        ++back.texts;
        texts_.push_back(std::move(text));
    }
}

void TraceRing::dropOldest() {
    --size_;
    if (++dropped_ == blocks_.front().records) {
        texts_.erase(texts_.begin(), texts_.begin() + static_cast<std::ptrdiff_t>(blocks_.front().texts));
        Pool().give(std::move(blocks_.front().bytes));
        blocks_.pop_front();
        dropped_ = 0;
        if (blocks_.empty())
            last_ = nullptr;
    }
}

void TraceRing::startBlock() {
    // Storage is never cleared: a page is touched only when a record is written into it.
    Block& b = blocks_.emplace_back();
    b.bytes = Pool().take(kBlockBytes);
    b.start = *back_;
    last_ = &b;
}

void TraceRing::clear(bool restartSequence) {
    for (Block& b : blocks_)
        Pool().give(std::move(b.bytes));
    blocks_.clear();
    last_ = nullptr;
    dropped_ = 0;
    size_ = 0;
    texts_.clear();
    // The coder stays as it is: the records to come refer to it like any others.
    if (restartSequence)
        nextSeq_ = 1;
}

void TraceRing::copy(std::vector<TraceRecord>* records, std::deque<std::string>* texts) const {
    records->clear();
    texts->clear();
    if (blocks_.empty())
        return;
    records->reserve(size_);
    TraceCoder coder = blocks_.front().start;
    std::size_t skip = dropped_, skipTexts = 0;
    for (const Block& b : blocks_) {
        for (std::size_t offset = 0; offset < b.used;) {
            TraceRecord r;
            offset += UnpackTraceRecord(b.bytes.get() + offset, coder, &r);
            if (skip > 0) {
                --skip;
                skipTexts += r.kind == TraceKind::Text ? 1 : 0;
            } else {
                records->push_back(r);
            }
        }
    }
    texts->assign(texts_.begin() + static_cast<std::ptrdiff_t>(skipTexts), texts_.end());
}

std::vector<RequestTraceEntry> TraceEntries(const std::vector<TraceRecord>& records,
                                            const std::deque<std::string>& texts) {
    std::vector<RequestTraceEntry> out;
    out.reserve(records.size());
    std::size_t nextText = 0;
    for (const TraceRecord& r : records) {
        std::string_view text;
        if (r.kind == TraceKind::Text)
            text = texts[nextText++];
        RequestTraceEntry e;
        e.seq = r.seq;
        e.virtualNs = r.virtualNs;
        e.code = r.code;
        e.functionId = r.functionId;
        e.paramSize = r.paramSize;
        e.inLen = r.inLen;
        e.summary = TraceSummary(r, text);
        e.kind = r.kind;
        if (r.kind == TraceKind::Text)
            e.note = static_cast<TraceNote>(r.width);
        else
            e.width = r.width;
        e.failed = (r.flags & kTraceFailed) != 0;
        e.error = r.error;
        e.a = r.a;
        e.b = r.b;
        e.c = r.c;
        e.d = r.d;
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace hwahost::kdrv

namespace hwahost::backend {
namespace {

struct BugcheckState {
    std::mutex mutex;
    bool recordBugchecks = false;
    std::vector<std::string> bugchecks;
};

BugcheckState& B() {
    static BugcheckState* b = new BugcheckState;
    return *b;
}
} // namespace

std::vector<RequestTraceEntry> TraceSnapshot() {
    const InstalledTrace t = CurrentTrace();
    if (!t.ring)
        return {};
    std::vector<kdrv::TraceRecord> records;
    std::deque<std::string> texts;
    {
        std::lock_guard lock(t.machine->mutex());
        t.ring->copy(&records, &texts);
    }
    return kdrv::TraceEntries(records, texts);
}

void TraceClear() {
    const InstalledTrace t = CurrentTrace();
    if (!t.ring)
        return;
    std::lock_guard lock(t.machine->mutex());
    t.ring->clear(/*restartSequence=*/false);
}

void SetRecordBugchecks(bool on) {
    std::lock_guard lock(B().mutex);
    B().recordBugchecks = on;
}

bool RecordBugchecksRequested() {
    std::lock_guard lock(B().mutex);
    return B().recordBugchecks;
}

void AddBugcheck(std::string text) {
    std::lock_guard lock(B().mutex);
    B().bugchecks.push_back(std::move(text));
}

std::vector<std::string> BugcheckSnapshot() {
    std::lock_guard lock(B().mutex);
    return B().bugchecks;
}

void ClearBugchecks() {
    std::lock_guard lock(B().mutex);
    B().bugchecks.clear();
}

} // namespace hwahost::backend
