// The simulated driver's request trace (a ring of raw records, made into text when read) and the
// bugchecks recorded instead of aborting.
#include "kdriver/trace.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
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

void TraceRing::add(const TraceRecord& r, std::string text) {
    if (!slots_)
        slots_.reset(new TraceRecord[kCapacity]);
    if (size_ == kCapacity) {
        if (slots_[oldest_].kind == TraceKind::Text)
            texts_.pop_front();
        oldest_ = (oldest_ + 1) % kCapacity;
        --size_;
    }
    slots_[(oldest_ + size_) % kCapacity] = r;
    ++size_;
    if (r.kind == TraceKind::Text)
        texts_.push_back(std::move(text));
}

void TraceRing::clear(bool restartSequence) {
    oldest_ = 0;
    size_ = 0;
    texts_.clear();
    if (restartSequence)
        nextSeq_ = 1;
}

void TraceRing::copy(std::vector<TraceRecord>* records, std::deque<std::string>* texts) const {
    records->clear();
    records->reserve(size_);
    for (std::size_t i = 0; i < size_; ++i)
        records->push_back(slots_[(oldest_ + i) % kCapacity]);
    *texts = texts_;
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
