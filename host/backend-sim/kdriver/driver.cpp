// The simulated kernel driver behind "\\.\HWA": decodes the request records of the four control
// codes, works on them in place and answers as the driver would, against the simulated machine.
//
// Every record is decoded by its layout (records.h); the declared input length is recorded in the
// trace but never used to decide what to read, because many senders declare less than the fields
// they carry. Kernel addresses are checked against the driver's own table of mappings and DMA
// blocks: an address or length outside every live entry is a simulated bugcheck. User buffers of
// the copy requests are probed (non-null, in the user half, no wrap-around) before they are used.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "devkeys.h"
#include "hwasim/machine.h"
#include "kdriver/records.h"
#include "kdriver/trace.h"
#include "kdriver/vaspace.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost::kdrv {
namespace {

using hwasim::Bdf;
using hwasim::Machine;

// Highest user-mode address + 1 on the 64-bit platform.
constexpr std::uint64_t kUserLimit = 0x0000800000000000ull;

// Status answers of PCI configuration requests.
constexpr std::uint32_t kPciStatusRefused = 0xC86A4009; // the driver serves no configuration requests
// Given to every served dword request when pci_config is "fail", and in serve mode to a dword
// index of 1024 or more.
constexpr std::uint32_t kPciStatusFailed = 0xC86A4003;

// Unpacks the 32-bit location of a request record into the address type the machine uses. The
// packed form is what goes into the trace.
Bdf ToBdf(std::uint32_t packed) {
    const PackedLocation l = UnpackLocation(packed);
    return Bdf{l.segment, l.bus, l.device, l.function};
}

// One instance is one life of the driver: contexts, in-use marks and the table of kernel addresses
// start empty and go with it. Dispatch() takes the machine's mutex, hands the record to the
// handler of its control code, and the handler writes its answer into that record. A Request
// object gathers the outcome on the way, and Finish() turns it into a trace entry. Handlers
// therefore run with the machine's mutex held and must not take it themselves.
class HwaDriver final : public KernelEndpoint {
  public:
    // The settings are read once here, so a change to them later has no effect on a running
    // driver. The machine must not be null, as it is used at once.
    HwaDriver(std::shared_ptr<Machine> machine, std::shared_ptr<TraceRing> trace)
        : machine_(std::move(machine)), trace_(std::move(trace)) {
        const hwasim::HostSettings& hs = machine_->hostSettings();
        const std::string pci = hs.getString("driver", "pci_config", "serve");
        // Anything other than "refuse" or "fail", a misspelled word included, means that
        // configuration requests are served.
        pciMode_ = pci == "refuse" ? PciMode::Refuse : pci == "fail" ? PciMode::Fail : PciMode::Serve;
        // The setting is cut to 32 bits, so -1 is answered as 0xFFFFFFFF.
        closeAnswer_ = static_cast<std::uint32_t>(hs.getInt("driver", "close_answer", 0));
        // Only the exact word "record" keeps the process alive on a bugcheck; any other value
        // aborts.
        abortOnBugcheck_ = hs.getString("driver", "on_bugcheck", "abort") != "record";
        traceLog_ = hs.getBool("driver", "trace_log", false);
        // The functions that some other holder has in use, as one address or an array of them.
        // They make kOsMarkInUse refuse a mark.
        if (const hwasim::Value* v = hs.find("driver", "in_use")) {
            auto add = [this](const hwasim::Value& e) {
                // An entry that does not parse as a function address is skipped without a message.
                if (auto b = Bdf::parse(e.string))
                    otherHolders_.insert(*b);
            };
            if (v->is(hwasim::Value::Type::Array)) {
                for (const auto& e : v->array)
                    add(e);
            } else {
                add(*v);
            }
        }
    }

    ~HwaDriver() override {
        // The file is opened by the first traced line, so it is still null when trace_log is off
        // or the open failed.
        if (traceFile_ != nullptr)
            std::fclose(traceFile_);
    }

    // Returns false only when a handler called Request::Fail(), and only then writes *error. Many
    // refusals are reported inside the record instead: a refused mapping, for example, puts status
    // 1 in the record while Dispatch() returns true, so callers have to look at both.
    bool Dispatch(std::uint32_t code, std::uint8_t* record, std::uint32_t inLen, void* out,
                  std::uint32_t outLen, std::uint32_t* returned, Win32Error* error) override {
        (void)out, (void)outLen;
        if (returned != nullptr)
            *returned = 0; // the answer is in the record, nothing is returned
        // Held from the sequence number to the turn point, so requests of several threads run one
        // after the other and their trace entries are added in sequence order.
        std::unique_lock lock(machine_->mutex());
        Request rq;
        rq.t.seq = trace_->nextSeq();
        // Taken before chargeRequest(), so the entry shows the time at which the request began,
        // without its own cost.
        rq.t.virtualNs = machine_->clock().nowNs();
        rq.t.code = code;
        rq.t.inLen = inLen;
        rq.rec = record;
        // Set for the time the handler runs and put back to 0 below, so that what the machine does
        // outside a request is not tied to this one.
        machine_->setRequestSeq(rq.t.seq);
        machine_->clock().chargeRequest();
        // The function id and parameter size are read from the record, so a null record has to be
        // turned away before them. It still gets a sequence number, its time charge and a trace
        // entry.
        if (record == nullptr) {
            rq.Fail(kErrorInvalidParameter, "no request record");
        } else {
            rq.t.functionId = Get<std::uint64_t>(record, kOffFunctionId);
            rq.t.paramSize = Get<std::uint32_t>(record, kOffParamSize);
            switch (code) {
            case kCodeGeneral:
                General(rq);
                break;
            case kCodePci:
                Pci(rq);
                break;
            case kCodeInterrupt:
                Interrupt(rq);
                break;
            case kCodeOs:
                Os(rq);
                break;
            default:
                Unexpected(rq);
                break;
            }
        }
        machine_->setRequestSeq(0);
        const bool ok = rq.ok;
        const Win32Error err = rq.error;
        // Must run before the unlock, because the trace ring, noText_ and the log file are shared
        // under the machine's mutex. It may also fill rq.debugLine, which is written further down.
        Finish(rq);
        // The turn is passed on while the lock is held, but the waiting is done after the unlock;
        // otherwise the thread that got the turn could not take the machine's mutex for its own
        // request.
        const bool passed = backend::TurnPointLocked(*machine_, rq.delay);
        lock.unlock();
        if (rq.debugLine)
            backend::DebuggerWrite(*rq.debugLine);
        if (passed)
            backend::AwaitTurnIfPassed();
        if (!ok && error != nullptr)
            *error = err;
        return ok;
    }

  private:
    enum class PciMode { Serve, Refuse, Fail };

    // One request while it runs: its trace record (raw fields; the text is made when read) and how
    // it ended. Its strings are there only when a request has one: nearly none has, and a request
    // is made for every register access.
    struct Request {
        TraceRecord t{};
        std::optional<std::string> text; // the summary of a Text record
        std::uint8_t* rec = nullptr;
        // Requests count as successful unless Fail() is called, so a handler that just returns has
        // succeeded.
        bool ok = true;
        Win32Error error = kErrorSuccess;
        bool log = false;      // also goes to the machine log
        bool delay = false;    // a delay request: the turn passes to another ready thread after it
        // the driver's own debug output, written after the machine lock is released
        std::optional<std::string> debugLine;
        std::uint64_t id() const { return t.functionId; }
        // The summary as a kind with its fields (see TraceKind), or as a text made now.
        void Say(TraceKind kind, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
            // Leaves t.d, t.width and t.flags alone, so a handler may set those before or after
            // this call.
            t.kind = kind;
            t.a = a;
            t.b = b;
            t.c = c;
        }
        void Say(std::string s) {
            t.kind = TraceKind::Text;
            // Only the kind and the text change here. The number fields stay as they are, which
            // lets Note() fill them after it.
            text = std::move(s);
        }
        // What a Text record reports, for readers of the trace (a Text record keeps its note in width).
        void Note(TraceNote note, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
            t.width = static_cast<std::uint8_t>(note);
            t.a = a;
            t.b = b;
            t.c = c;
        }
        // Makes Dispatch() return false with this error and sends the line to the machine log. It
        // does not touch the record, so an answer field there keeps what the caller put in it.
        void Fail(Win32Error e, std::string s) {
            ok = false;
            error = e;
            log = true;
            Say(std::move(s));
        }
    };

    // Records the request; its line is made at once only where it goes somewhere now (the machine
    // log, the debug output, trace.log).
    void Finish(Request& rq) {
        // The failure goes into the trace record before Emit() makes its line from that record.
        if (!rq.ok) {
            rq.t.flags |= kTraceFailed;
            rq.t.error = rq.error;
        }
        // The usual request takes none of these outputs, so no text is formatted for it and only
        // the raw fields are stored.
        if (rq.log || debugPrint_ || traceLog_)
            Emit(rq);
        // Comes after Emit(), which still reads rq.text; here the text is handed over to the ring.
        trace_->add(rq.t, std::move(rq.text ? *rq.text : noText_));
    }

    // Formats the line once and sends it to up to three places: the machine log, the debug output
    // and trace.log. Kept out of the usual path, as formatting costs much more than storing the
    // raw fields.
    [[gnu::cold]] void Emit(Request& rq) {
        const std::string line = TraceLine(rq.t, rq.text ? *rq.text : noText_);
        if (rq.log)
            machine_->logLine("HWA driver: " + line);
        // Only stored here. Dispatch() writes it once the machine's mutex is released.
        if (debugPrint_)
            rq.debugLine = "HWA(sim): " + line + "\n";
        if (traceLog_) {
            // Opened on the first line and in append mode, so earlier runs stay in the file. When
            // the open fails the pointer stays null, the request goes on as normal, and the next
            // one tries again.
            if (traceFile_ == nullptr) {
                const auto path = std::filesystem::path(machine_->stateDir()) / "trace.log";
                traceFile_ = std::fopen(path.string().c_str(), "a");
            }
            if (traceFile_ != nullptr) {
                std::fputs(line.c_str(), traceFile_);
                std::fputc('\n', traceFile_);
                // Flushed after each line, so that the lines are in the file even if a later
                // request aborts the process.
                std::fflush(traceFile_);
            }
        }
    }

    // Serves both an unknown control code and an unknown function id within a known code. The
    // caller gets kErrorInvalidFunction and the record is left as it was.
    [[gnu::cold]] void Unexpected(Request& rq) {
        rq.Fail(kErrorInvalidFunction,
                FormatText("unexpected request %" PRIu64 " of %s code 0x%08X, not served", rq.id(),
                           TraceCodeName(rq.t.code), rq.t.code));
    }

    // A kernel address (range) outside every live entry: the machine would crash.
    [[gnu::cold]] void Bugcheck(Request& rq, const char* what, std::uint64_t va, std::uint64_t len) {
        const std::string text =
            FormatText("simulated bugcheck: request %" PRIu64 " (%s) names kernel address 0x%016" PRIX64
                       " length %" PRIu64 " outside every live mapping or DMA block",
                       rq.id(), what, va, len);
        // Either the on_bugcheck setting or the test switch is enough to have the bugcheck
        // recorded; the process aborts only when neither asks for that.
        if (abortOnBugcheck_ && !backend::RecordBugchecksRequested()) {
            machine_->logLine("HWA driver: " + text);
            // What the next run finds is written first. The host lock is only tried: this thread
            // holds the machine lock, and a thread holding the host lock may be waiting for it.
            if (std::unique_lock host(backend::HostMutex(), std::try_to_lock); host.owns_lock())
                backend::FlushServiceManager();
            // abort() need not flush the C streams, so pending output is written out first and the
            // message comes after it.
            std::fflush(stdout);
            std::fprintf(stderr, "*** %s\n", text.c_str());
            std::fflush(stderr);
            std::abort();
        }
        backend::AddBugcheck(text);
        // With recording on the process lives on, so the request has to end as a failure. The
        // caller returns without touching memory.
        rq.Fail(kErrorNoAccess, text);
    }

    // Physical address of [va, va+len), or nullopt after a bugcheck.
    std::optional<std::uint64_t> Resolve(Request& rq, const char* what, std::uint64_t va, std::uint64_t len) {
        // The whole range has to lie in a live entry, not just its first byte. When nothing comes
        // back the request has already failed, so a handler only has to return.
        std::optional<std::uint64_t> pa = va_.physical(va, len);
        if (!pa)
            Bugcheck(rq, what, va, len);
        return pa;
    }

    // A user buffer of a copy request, probed as the driver would before touching it.
    bool ProbeUser(Request& rq, const char* what, std::uint64_t p, std::uint64_t len) {
        // The order matters: p is known to be below the limit before it is subtracted, so the
        // subtraction cannot wrap, and p + len is never formed. For p = 0x00007FFFFFFFF000 there
        // are 0x1000 bytes left, so a length of 0x1000 passes and 0x1001 is refused.
        if (p != 0 && p < kUserLimit && len <= kUserLimit - p)
            return true;
        rq.Fail(kErrorNoAccess,
                FormatText("%s: user buffer 0x%016" PRIX64 " length %" PRIu64 " refused", what, p, len));
        return false;
    }

    // ---- general requests ------------------------------------------------------------------
    void General(Request& rq) {
        std::uint8_t* r = rq.rec;
        const std::uint64_t id = rq.id();
        switch (id) {
        case kReadPort8:
        case kReadPort16:
        case kReadPort32: {
            const unsigned w = id == kReadPort8 ? 1 : id == kReadPort16 ? 2 : 4;
            // The record carries 64 bits but only the low 16 count: 0x103F8 reads port 0x03F8.
            const auto port =
                static_cast<std::uint16_t>(Get<std::uint64_t>(r, PortLayout::kPort)); // 16-bit port space
            const std::uint64_t v = machine_->portRead(port, w);
            PutWidth(r, PortLayout::kResult, w, v);
            rq.Say(TraceKind::PortRead, port, v);
            rq.t.width = static_cast<std::uint8_t>(w);
            return;
        }
        case kWritePort8:
        case kWritePort16:
        case kWritePort32: {
            const unsigned w = id == kWritePort8 ? 1 : id == kWritePort16 ? 2 : 4;
            const auto port = static_cast<std::uint16_t>(Get<std::uint64_t>(r, PortLayout::kPort));
            const std::uint64_t v = GetWidth(r, PortLayout::kValue, w);
            machine_->portWrite(port, w, v);
            Put<std::uint8_t>(r, PortLayout::kResult, 0);
            rq.Say(TraceKind::PortWrite, port, v);
            rq.t.width = static_cast<std::uint8_t>(w);
            return;
        }
        case kReadMem8:
        case kReadMem16:
        case kReadMem32: {
            const unsigned w = id == kReadMem8 ? 1 : id == kReadMem16 ? 2 : 4;
            const std::uint64_t va = Get<std::uint64_t>(r, MemoryLayout::kAddress);
            // Looked up with the access width, so a 4-byte read that starts 2 bytes before the end
            // of an entry is a bugcheck and not a partial read.
            auto pa = Resolve(rq, "memory read", va, w);
            if (!pa)
                return;
            const std::uint64_t v = machine_->physRead(*pa, w);
            PutWidth(r, MemoryLayout::kResult, w, v);
            rq.Say(TraceKind::MemoryRead, va, *pa, v);
            rq.t.width = static_cast<std::uint8_t>(w);
            return;
        }
        case kWriteMem8:
        case kWriteMem16:
        case kWriteMem32: {
            const unsigned w = id == kWriteMem8 ? 1 : id == kWriteMem16 ? 2 : 4;
            const std::uint64_t va = Get<std::uint64_t>(r, MemoryLayout::kAddress);
            const std::uint64_t v = GetWidth(r, MemoryLayout::kValue, w);
            // Checked before the write, so a refused request changes no memory and leaves the
            // result byte alone.
            auto pa = Resolve(rq, "memory write", va, w);
            if (!pa)
                return;
            machine_->physWrite(*pa, w, v);
            Put<std::uint8_t>(r, MemoryLayout::kResult, 0);
            rq.Say(TraceKind::MemoryWrite, va, *pa, v);
            rq.t.width = static_cast<std::uint8_t>(w);
            return;
        }
        case kMapPhysical:
        case kMapUser:
            return Map(rq);
        case kUnmap:
        case kUnmapUser:
            return Unmap(rq);
        case kDelay: {
            const std::uint32_t us = Get<std::uint32_t>(r, DelayLayout::kMicroseconds);
            // A stall: the clock moves by it, and then the other threads that are ready have their
            // turn, as they would have run meanwhile on a host with more processors.
            machine_->clock().advance(std::uint64_t{us} * 1000);
            rq.delay = true;
            rq.Say(TraceKind::Delay, us);
            return;
        }
        case kPhysicalOf:
        case kPhysicalOfUser: {
            const std::uint64_t va = Get<std::uint64_t>(r, PhysicalOfLayout::kAddress);
            // A question, not an access: an address in no live entry is answered with 0 and is no
            // bugcheck.
            const std::uint64_t pa = va_.physical(va, 1).value_or(0);
            Put<std::uint64_t>(r, PhysicalOfLayout::kResult, pa);
            Twin(rq, PhysicalOfLayout::kProcess);
            rq.Say(TraceKind::PhysicalOf, va, pa);
            return;
        }
        case kAllocDma:
        case kAllocDmaUser:
            return AllocDma(rq);
        case kFreeDma:
        case kFreeDmaUser:
            return FreeDma(rq);
        case kFill: {
            // Only the low 8 bits of the 32-bit field are used, so 0x1FF fills with 0xFF.
            const auto byte = static_cast<std::uint8_t>(Get<std::uint32_t>(r, FillLayout::kByte));
            const std::uint64_t dst = Get<std::uint64_t>(r, FillLayout::kDestination),
                                len = Get<std::uint64_t>(r, FillLayout::kLength);
            // A length of zero touches nothing, so the address is not even checked and the request
            // succeeds with any address. The copy requests below keep the same rule.
            if (len != 0) {
                auto pa = Resolve(rq, "fill", dst, len);
                if (!pa)
                    return;
                machine_->physFill(*pa, byte, len);
            }
            rq.Say(TraceKind::Fill, dst, len, byte);
            return;
        }
        case kCopyKtoU: {
            const std::uint64_t src = Get<std::uint64_t>(r, CopyLayout::kSource),
                                dst = Get<std::uint64_t>(r, CopyLayout::kDestination),
                                len = Get<std::uint64_t>(r, CopyLayout::kLength);
            if (len != 0) {
                // The kernel side is checked first, so a request with both addresses bad ends as a
                // bugcheck and not as a refused user buffer.
                auto pa = Resolve(rq, "copy kernel to user", src, len);
                if (!pa || !ProbeUser(rq, "copy kernel to user", dst, len))
                    return;
                machine_->physReadBlock(*pa, reinterpret_cast<void*>(static_cast<std::uintptr_t>(dst)), len);
            }
            rq.Say(TraceKind::CopyKtoU, src, len);
            return;
        }
        case kCopyKtoK: {
            const std::uint64_t src = Get<std::uint64_t>(r, CopyLayout::kSource),
                                dst = Get<std::uint64_t>(r, CopyLayout::kDestination),
                                len = Get<std::uint64_t>(r, CopyLayout::kLength);
            if (len != 0) {
                auto from = Resolve(rq, "copy kernel to kernel (source)", src, len);
                if (!from)
                    return;
                // Both ends are resolved before a byte moves, so a bad destination leaves memory
                // untouched.
                auto to = Resolve(rq, "copy kernel to kernel (destination)", dst, len);
                if (!to)
                    return;
                // The whole source is read before the first write, so overlapping ranges copy
                // correctly.
                std::vector<std::uint8_t> buf(len);
                machine_->physReadBlock(*from, buf.data(), len);
                machine_->physWriteBlock(*to, buf.data(), len);
            }
            rq.Say(TraceKind::CopyKtoK, src, dst, len);
            return;
        }
        case kCopyUtoK: {
            const std::uint64_t src = Get<std::uint64_t>(r, CopyLayout::kSource),
                                dst = Get<std::uint64_t>(r, CopyLayout::kDestination),
                                len = Get<std::uint64_t>(r, CopyLayout::kLength);
            if (len != 0) {
                auto pa = Resolve(rq, "copy user to kernel", dst, len);
                if (!pa || !ProbeUser(rq, "copy user to kernel", src, len))
                    return;
                machine_->physWriteBlock(*pa, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(src)),
                                         len);
            }
            rq.Say(TraceKind::CopyUtoK, dst, len);
            return;
        }
        case kDebugSwitch: {
            const std::uint8_t on = Get<std::uint8_t>(r, DebugSwitchLayout::kOn);
            // Finish() looks at the switch after this. The request that turns it on is therefore
            // printed itself, and the one that turns it off is not.
            debugPrint_ = on != 0;
            rq.Say(TraceKind::DebugSwitch, on);
            return;
        }
        default:
            return Unexpected(rq);
        }
    }

    // Requests 55..59 are process-scoped twins whose process id sits at 'pidOffset': their summary
    // ends with " (process-scoped twin, pid N ignored)" and they go to the machine log.
    void Twin(Request& rq, std::size_t pidOffset) {
        // Handlers that serve both forms call this without checking. For the plain form it returns
        // here, before the process id is read.
        if (rq.id() < kAllocDmaUser)
            return;
        rq.log = true;
        rq.t.flags |= kTraceTwin;
        // Kept in d because Say() and Note() overwrite a, b and c, and the handlers call them
        // after this.
        rq.t.d = Get<std::uint64_t>(rq.rec, pidOffset);
    }

    void Map(Request& rq) {
        std::uint8_t* r = rq.rec;
        const std::uint64_t pa = Get<std::uint64_t>(r, MapLayout::kPhysical);
        const std::uint32_t len = Get<std::uint32_t>(r, MapLayout::kLength);
        Twin(rq, MapLayout::kProcess);
        // The second test catches a range that wraps around: 0xFFFFFFFFFFFFF000 with length 0x2000
        // sums to 0x1000, which is below the start. Refusals are told through the status field;
        // Dispatch() still returns true.
        if (len == 0 || pa + len < pa) {
            Put<std::uint32_t>(r, MapLayout::kStatus, 1);
            rq.log = true;
            rq.Say(FormatText("map phys 0x%" PRIX64 " length %u refused", pa, len));
            rq.Note(TraceNote::MapRefused, pa, len);
            return;
        }
        // The machine decides how much of the range can be mapped. The table entry is made with
        // that length, not with the one asked for.
        const auto granted = static_cast<std::uint32_t>(machine_->mappableLength(pa, len));
        auto va = va_.add(KernelVaSpace::Kind::Mapping, pa, granted);
        if (!va) {
            Put<std::uint32_t>(r, MapLayout::kStatus, 1);
            rq.log = true;
            rq.Say(FormatText("map phys 0x%" PRIX64 " length %u: no address space left", pa, len));
            rq.Note(TraceNote::MapNoSpace, pa, len);
            return;
        }
        Put<std::uint32_t>(r, MapLayout::kStatus, 0);
        Put<std::uint64_t>(r, MapLayout::kVirtual, *va);
        // The length field is input and output. A caller must keep the granted value and name it
        // when unmapping, because Unmap() compares it with the entry.
        Put<std::uint32_t>(r, MapLayout::kLength, granted);
        // Both lengths share one field: 0x2000 asked and 0x1000 granted are kept as
        // 0x0000200000001000.
        rq.Say(TraceKind::Map, pa, std::uint64_t{len} << 32 | granted, *va);
    }

    void Unmap(Request& rq) {
        std::uint8_t* r = rq.rec;
        const std::uint64_t va = Get<std::uint64_t>(r, MapLayout::kVirtual),
                            pa = Get<std::uint64_t>(r, MapLayout::kPhysical);
        const std::uint32_t len = Get<std::uint32_t>(r, MapLayout::kLength);
        Twin(rq, MapLayout::kProcess);
        const KernelVaSpace::Entry* e = va_.at(va);
        // A DMA block cannot be released this way, and a second unmap of the same address ends
        // here too, with status 1.
        if (e == nullptr || e->kind != KernelVaSpace::Kind::Mapping) {
            Put<std::uint32_t>(r, MapLayout::kStatus, 1);
            rq.log = true;
            rq.Say(FormatText("unmap 0x%016" PRIX64 ": not a live mapping", va));
            rq.Note(TraceNote::UnmapNotLive, va);
            return;
        }
        // A caller that names the wrong physical address or length still gets its mapping removed
        // and status 0. The difference only shows in the log and the trace.
        if (e->phys != pa || e->length != len) {
            rq.log = true;
            rq.Say(FormatText("unmap 0x%016" PRIX64 " (caller named phys 0x%" PRIX64
                              " length %u, mapping is phys "
                              "0x%" PRIX64 " length %" PRIu64 ")",
                              va, pa, len, e->phys, e->length));
            rq.Note(TraceNote::UnmapMismatch, va, pa, len);
        } else {
            rq.Say(TraceKind::Unmap, va);
        }
        // Last use of the table for this address: e points to the entry, so everything read
        // through it has to come before this.
        va_.remove(va);
        Put<std::uint32_t>(r, MapLayout::kStatus, 0);
    }

    void AllocDma(Request& rq) {
        std::uint8_t* r = rq.rec;
        const std::uint32_t size = Get<std::uint32_t>(r, DmaLayout::kSize),
                            align = Get<std::uint32_t>(r, DmaLayout::kAlignment);
        Twin(rq, DmaLayout::kAllocProcess);
        // An answer of 0 means that there was no memory, which is why 0 can stand for failure
        // below.
        const std::uint64_t pa = machine_->dma().allocate(size, align);
        const hwasim::DmaAllocator::Block* b = pa != 0 ? machine_->dma().find(pa) : nullptr;
        std::optional<std::uint64_t> va;
        if (b != nullptr)
            va = va_.add(KernelVaSpace::Kind::Dma, pa, b->size);
        if (!va) {
            // The block was allocated but got no kernel address. Without this it would stay taken
            // with nobody able to name it.
            if (pa != 0)
                machine_->dma().free(pa);
            // Zero in both fields is how the caller learns of the failure; the request itself
            // counts as successful.
            Put<std::uint64_t>(r, DmaLayout::kVirtual, 0);
            Put<std::uint64_t>(r, DmaLayout::kPhysical, 0);
            rq.log = true;
            rq.Say(FormatText("allocate DMA size %u alignment %u: no memory", size, align));
            return;
        }
        Put<std::uint64_t>(r, DmaLayout::kVirtual, *va);
        Put<std::uint64_t>(r, DmaLayout::kPhysical, pa);
        // Size and alignment share one field: size 0x1000 with alignment 0x40 is kept as
        // 0x0000100000000040.
        rq.Say(TraceKind::AllocDma, std::uint64_t{size} << 32 | align, *va, pa);
    }

    void FreeDma(Request& rq) {
        const std::uint64_t va = Get<std::uint64_t>(rq.rec, DmaLayout::kVirtual);
        Twin(rq, DmaLayout::kFreeProcess);
        const KernelVaSpace::Entry* e = va_.at(va);
        if (e == nullptr || e->kind != KernelVaSpace::Kind::Dma) {
            // Unlike a bad unmap, this fails the whole request, as no status is written to the
            // record here.
            rq.Fail(kErrorInvalidParameter,
                    FormatText("free DMA 0x%016" PRIX64 ": not a live DMA block", va));
            return;
        }
        // Has to come before remove(), since the physical address is read from the entry.
        machine_->dma().free(e->phys);
        va_.remove(va);
        rq.Say(TraceKind::FreeDma, va);
    }

    // ---- PCI requests ------------------------------------------------------------------------
    void Pci(Request& rq) {
        std::uint8_t* r = rq.rec;
        const std::uint64_t id = rq.id();
        if (id != kPciReadDword && id != kPciWriteDword)
            return Unexpected(rq);
        const bool write = id == kPciWriteDword;
        const std::uint32_t loc = Get<std::uint32_t>(r, PciDwordLayout::kLocation);
        const std::uint32_t index = Get<std::uint32_t>(r, PciDwordLayout::kIndex);
        const Bdf bdf = ToBdf(loc);
        // Tested ahead of the index, so a driver set to refuse or fail gives the same status for
        // every dword and never reaches the machine.
        if (pciMode_ != PciMode::Serve) {
            const std::uint32_t st = pciMode_ == PciMode::Refuse ? kPciStatusRefused : kPciStatusFailed;
            Put<std::uint32_t>(r, PciDwordLayout::kStatus, st);
            rq.Say(TraceKind::ConfigByKnob, loc, index, st);
            // d tells the two modes apart and width tells a write from a read, as all four cases
            // share one trace kind.
            rq.t.d = pciMode_ == PciMode::Refuse ? 1 : 0;
            rq.t.width = write ? 1 : 0;
            return;
        }
        // Configuration space has 4096 bytes, which is 1024 dwords. The last index, 1023, gives
        // offset 4092, so the product below fits in 16 bits.
        if (index >= 1024) {
            Put<std::uint32_t>(r, PciDwordLayout::kStatus, kPciStatusFailed);
            rq.log = true;
            rq.Say(FormatText("%s %s dword %u: outside configuration space -> status 0x%08X",
                              write ? "config write" : "config read", bdf.toString().c_str(), index,
                              kPciStatusFailed));
            return;
        }
        const auto off = static_cast<std::uint16_t>(index * 4);
        if (write) {
            const std::uint32_t v = Get<std::uint32_t>(r, PciDwordLayout::kValue);
            machine_->configWrite(bdf, off, 4, v);
            Put<std::uint32_t>(r, PciDwordLayout::kStatus, 0);
            rq.Say(TraceKind::ConfigWrite, loc, index, v);
        } else {
            const std::uint32_t v = machine_->configRead(bdf, off, 4);
            Put<std::uint32_t>(r, PciDwordLayout::kValue, v);
            Put<std::uint32_t>(r, PciDwordLayout::kStatus, 0);
            rq.Say(TraceKind::ConfigRead, loc, index, v);
        }
    }

    // ---- interrupt requests ------------------------------------------------------------------
    struct Context {
        // False until kOsBindContext names a function; bdf has no meaning before that.
        bool bound = false;
        Bdf bdf;
        // Set only by kIntHook, and only for a bound context whose function is present.
        bool hooked = false;
        // Stays true once an interrupt was seen, until the context is hooked again or unhooked.
        bool fired = false;
    };

    // Takes the interrupts the function raised; true when one of them was delivered.
    bool TakeDelivered(const Bdf& bdf) {
        // Interrupts that were raised but not delivered are taken as well and are gone afterwards;
        // they just do not count for the result.
        bool any = false;
        for (const auto& i : machine_->takeInterrupts(bdf))
            any = any || i.delivered;
        return any;
    }

    void Interrupt(Request& rq) {
        std::uint8_t* r = rq.rec;
        const std::uint64_t ctxId = Get<std::uint64_t>(r, InterruptLayout::kContext);
        auto it = contexts_.find(ctxId);
        // Looked up without creating, so an unknown context id gives null and each case below has
        // to test for it.
        Context* c = it == contexts_.end() ? nullptr : &it->second;
        switch (rq.id()) {
        case kIntHook: {
            std::uint32_t st = 1;
            // Binding does not check that the function exists, so it is checked here. Status 1
            // covers an unknown context, an unbound one and a missing function alike.
            if (c != nullptr && c->bound && machine_->functionPresent(c->bdf)) {
                TakeDelivered(c->bdf); // what was raised before the hook does not count
                // Hooking a context that is already hooked succeeds and starts it afresh, with an
                // earlier interrupt forgotten.
                c->hooked = true;
                c->fired = false;
                st = 0;
            }
            Put<std::uint32_t>(r, InterruptLayout::kStatus, st);
            // The last field gives the reason behind a status of 1: 1 is an unknown context, 2 a
            // context without a function, and 0 leaves only that the function is not present.
            rq.Say(TraceKind::HookInterrupt, ctxId, st, c == nullptr ? 1 : !c->bound ? 2 : 0);
            return;
        }
        case kIntOccurred: {
            // The machine is asked only until the first delivered interrupt. After that the answer
            // comes from the context, so asking again keeps giving 1 and does not use the
            // interrupt up.
            if (c != nullptr && c->hooked && !c->fired)
                c->fired = TakeDelivered(c->bdf);
            const std::uint8_t flag = c != nullptr && c->hooked && c->fired ? 1 : 0;
            Put<std::uint8_t>(r, InterruptLayout::kFlag, flag);
            rq.Say(TraceKind::InterruptFired, ctxId, flag);
            return;
        }
        case kIntUnhook: {
            std::uint32_t st = 1;
            // Only a hooked context can be unhooked; a second unhook gets status 1.
            if (c != nullptr && c->hooked) {
                c->hooked = false;
                c->fired = false;
                st = 0;
            }
            Put<std::uint32_t>(r, InterruptLayout::kStatus, st);
            rq.Say(TraceKind::UnhookInterrupt, ctxId, st);
            return;
        }
        default:
            return Unexpected(rq);
        }
    }

    // ---- OS-specific requests ----------------------------------------------------------------
    bool MarkedByUs(const Bdf& b) const { return ours_.count(b) != 0; }
    bool MarkedByOther(const Bdf& b) const { return otherHolders_.count(b) != 0; }

    void Os(Request& rq) {
        std::uint8_t* r = rq.rec;
        switch (rq.id()) {
        case kOsCreateContext: {
            // Ids count up from 1 and are not handed out again by this instance, so a freed id
            // stays unknown and 0 never names a context.
            const std::uint64_t id = nextContext_++;
            contexts_.emplace(id, Context{});
            Put<std::uint64_t>(r, OsContextLayout::kContext, id);
            rq.Say(TraceKind::CreateContext, id);
            return;
        }
        case kOsBindContext: {
            const std::uint64_t id = Get<std::uint64_t>(r, OsContextLayout::kContext);
            const std::uint32_t loc = Get<std::uint32_t>(r, OsContextLayout::kLocation);
            const Bdf bdf = ToBdf(loc);
            auto it = contexts_.find(id);
            // The record gets no answer for this; an unknown id shows only in the machine log and
            // the trace.
            if (it == contexts_.end()) {
                rq.log = true;
                rq.Say(FormatText("bind context %" PRIu64 " to %s: unknown context", id,
                                  bdf.toString().c_str()));
                return;
            }
            it->second.bound = true;
            it->second.bdf = bdf;
            rq.Say(TraceKind::BindContext, id, loc);
            return;
        }
        case kOsDevicePath: {
            // The network interface of the bound function, in the object manager's form, when a
            // network driver is bound to it; otherwise no path.
            const std::uint64_t id = Get<std::uint64_t>(r, OsContextLayout::kContext);
            auto it = contexts_.find(id);
            std::string path;
            if (it != contexts_.end() && it->second.bound)
                path = backend::KernelInterfacePath(*machine_, it->second.bdf);
            // One byte is kept for the terminating zero: a path exactly as long as the field loses
            // its last character.
            if (path.size() >= OsContextLayout::kPathBytes)
                path.resize(OsContextLayout::kPathBytes - 1);
            // The whole field is cleared first. That ends the path with a zero and leaves nothing
            // of the caller's old bytes behind it; with no path the field is all zeros.
            std::memset(r + OsContextLayout::kPath, 0, OsContextLayout::kPathBytes);
            std::memcpy(r + OsContextLayout::kPath, path.data(), path.size());
            rq.Say(FormatText("device path of context %" PRIu64 " -> \"%s\"", id, path.c_str()));
            return;
        }
        case kOsFreeContext: {
            const std::uint64_t id = Get<std::uint64_t>(r, OsContextLayout::kContext);
            if (contexts_.erase(id) != 0) {
                rq.Say(TraceKind::FreeContext, id);
            } else {
                rq.log = true;
                rq.Say(FormatText("free context %" PRIu64 ": unknown context", id));
            }
            return;
        }
        case kOsClose: {
            // The answer is whatever close_answer was set to, and nothing is released here:
            // contexts, mappings and marks stay.
            Put<std::uint32_t>(r, OsCloseLayout::kAnswer, closeAnswer_);
            rq.Say(TraceKind::CloseAnswer, closeAnswer_);
            return;
        }
        case kOsMarkInUse: {
            const std::uint32_t loc = Get<std::uint32_t>(r, InUseLayout::kLocation);
            const Bdf bdf = ToBdf(loc);
            const std::uint8_t flag = Get<std::uint8_t>(r, InUseLayout::kFlag);
            std::uint8_t result = 1;
            if (flag != 0) {
                // The only case answered with 0: the function belongs to a holder named in the
                // settings. Marking a function that this driver has already marked succeeds again.
                if (MarkedByOther(bdf)) {
                    result = 0;
                } else {
                    ours_.insert(bdf);
                }
            } else {
                // The marks form a set and not a count, so one clear undoes any number of marks.
                // Clearing a function that was not marked also answers 1, and the holders from the
                // settings are never removed.
                ours_.erase(bdf);
            }
            Put<std::uint8_t>(r, InUseLayout::kResult, result);
            rq.Say(TraceKind::MarkInUse, loc, flag, result);
            return;
        }
        case kOsIsInUse: {
            const std::uint32_t loc = Get<std::uint32_t>(r, InUseLayout::kLocation);
            const Bdf bdf = ToBdf(loc);
            // The driver's own marks count too, so a caller that has marked a function sees it as
            // in use.
            const std::uint8_t inUse = MarkedByUs(bdf) || MarkedByOther(bdf) ? 1 : 0;
            Put<std::uint8_t>(r, InUseLayout::kResult, inUse);
            rq.Say(TraceKind::IsInUse, loc, inUse);
            return;
        }
        default:
            return Unexpected(rq);
        }
    }

    static std::uint64_t GetWidth(const std::uint8_t* r, std::size_t off, unsigned w) {
        switch (w) {
        case 1:
            return Get<std::uint8_t>(r, off);
        case 2:
            return Get<std::uint16_t>(r, off);
        // Any width other than 1 or 2 is read as 4 bytes. Smaller values are widened with zeros.
        default:
            return Get<std::uint32_t>(r, off);
        }
    }
    // Writes exactly the bytes of the width and leaves the rest of the field as it was: 0x1234
    // with width 1 stores 0x34 and touches no second byte.
    static void PutWidth(std::uint8_t* r, std::size_t off, unsigned w, std::uint64_t v) {
        switch (w) {
        case 1:
            Put<std::uint8_t>(r, off, static_cast<std::uint8_t>(v));
            break;
        case 2:
            Put<std::uint16_t>(r, off, static_cast<std::uint16_t>(v));
            break;
        default:
            Put<std::uint32_t>(r, off, static_cast<std::uint32_t>(v));
            break;
        }
    }

    std::shared_ptr<Machine> machine_;
    std::shared_ptr<TraceRing> trace_; // guarded by the machine's mutex
    std::string noText_;               // the text of a record without one; guarded by the machine's mutex
    // The one table for mappings and DMA blocks. Every kernel address in a memory, fill or copy
    // request is resolved through it, so Map(), Unmap(), AllocDma() and FreeDma() decide what
    // those requests may reach.
    KernelVaSpace va_;
    PciMode pciMode_ = PciMode::Serve;
    std::uint32_t closeAnswer_ = 0;
    bool abortOnBugcheck_ = true;
    bool traceLog_ = false;
    std::FILE* traceFile_ = nullptr;
    // Off in a new instance; only kDebugSwitch changes it.
    bool debugPrint_ = false;
    std::map<std::uint64_t, Context> contexts_;
    std::uint64_t nextContext_ = 1;
    // Functions marked through kOsMarkInUse. They are lost with the instance, so a restarted
    // driver begins with none.
    std::set<Bdf> ours_;
    // Filled from the settings in the constructor and not changed afterwards.
    std::set<Bdf> otherHolders_;
};

} // namespace
} // namespace hwahost::kdrv

namespace hwahost::backend {
// The class is local to this source file, so callers get it only as a KernelEndpoint. Each call
// makes a driver with no contexts, marks or mappings of its own, while the trace ring comes from
// the caller and can outlive the instance.
std::shared_ptr<KernelEndpoint> NewHwaDriver(std::shared_ptr<hwasim::Machine> machine,
                                             std::shared_ptr<kdrv::TraceRing> trace) {
    return std::make_shared<kdrv::HwaDriver>(std::move(machine), std::move(trace));
}
} // namespace hwahost::backend
