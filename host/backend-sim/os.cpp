// Operating-system services of the simulated host: version, processor, memory, environment,
// debugger output, console and shutdown.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "hoststate.h"
#include "hwasim/files.h"
#include "hwasim/machine.h"
#include "simhost.h"

namespace hwahost {
namespace backend {
namespace {

// ---- debugger sink ---------------------------------------------------------------------------------
// Where OutputDebugString (and the simulated driver's own output) goes: a file (by default
// state/debugger.log), stderr, nowhere, or an in-memory buffer that tests take.
struct Sink {
    // Guards every field below. DebuggerWrite lets go of it before resolving a target, so it is
    // not held while the host and machine locks are taken for that.
    std::mutex mutex;
    // While set, text goes to 'captured' and the target is neither resolved nor written.
    bool capture = false;
    std::string captured;
    // 0 before the first write and after ResetDebuggerSink, which makes the next uncaptured write
    // resolve the target again.
    std::uint64_t generation = 0; // machine generation the target below was resolved for
    enum class Kind { None, Stderr, File } kind = Kind::None;
    // Open only for Kind::File. Null with that kind means the open failed and text is dropped.
    std::FILE* file = nullptr;
};

// The sink is allocated once and never destroyed, so code that still writes while static objects
// are torn down finds a live mutex.
Sink& D() {
    static Sink* d = new Sink;
    return *d;
}

// A resolved destination, handed from Resolve to DebuggerWrite so that resolving needs no access
// to the sink.
struct Target {
    Sink::Kind kind = Sink::Kind::None;
    std::filesystem::path path;
};

// Resolves [machine] debugger_output for a machine. Relative paths are relative to the machine's
// folder; a path under "state/" lands in the machine's state folder.
Target Resolve(hwasim::Machine& m) {
    std::lock_guard lock(m.mutex());
    const std::string setting =
        m.hostSettings().getString("machine", "debugger_output", "state/debugger.log");
    if (setting == "none")
        return {Sink::Kind::None, {}};
    if (setting == "stderr")
        return {Sink::Kind::Stderr, {}};
    std::filesystem::path p(setting);
    // A machine without a folder of its own falls back to its state folder.
    std::filesystem::path base = m.baseDir().empty() ? m.stateDir() : m.baseDir();
    auto it = p.begin();
    // Compares a whole path component: "state/debugger.log" becomes <state folder>/debugger.log,
    // while "state2/a.log" stays under the machine's folder.
    if (it != p.end() && *it == "state") {
        std::filesystem::path rest;
        for (++it; it != p.end(); ++it)
            rest /= *it;
        // The base changes along with the path, because the containment check below must measure
        // against the folder the file really lands in.
        base = m.stateDir();
        p = base / rest;
    } else {
        p = base / p;
    }
    // The loader refused absolute paths and ".."; a link must not lead out either.
    if (!hwasim::StaysInside(base, p)) {
        std::fflush(stdout);
        std::fprintf(
            stderr,
            "simulated host: debugger output '%s' leads out of the machine's folder; it is not written\n",
            setting.c_str());
        std::fflush(stderr);
        // DebuggerWrite stores this result for the generation, so the message is not repeated for
        // every write.
        return {Sink::Kind::None, {}};
    }
    return {Sink::Kind::File, p};
}

// The caller holds the sink's mutex and has made sure the target is resolved. Text goes out
// unchanged, without an added newline, and is flushed each time so that it survives an abrupt end
// of the process.
void WriteLocked(Sink& d, std::string_view text) {
    switch (d.kind) {
    case Sink::Kind::None:
        return;
    case Sink::Kind::Stderr:
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return;
    case Sink::Kind::File:
        if (d.file != nullptr) {
            std::fwrite(text.data(), 1, text.size(), d.file);
            std::fflush(d.file);
        }
        return;
    }
}

} // namespace

// Writes take the short path while the machine is unchanged. The first one after a change resolves
// the target unlocked, then takes the lock again and installs it.
void DebuggerWrite(std::string_view text) {
    Sink& d = D();
    // Read once, before the machine is fetched. If the machine is replaced in between, the older
    // number is what gets stored, so the next write sees a mismatch and resolves again.
    const std::uint64_t gen = HostGeneration();
    {
        std::lock_guard lock(d.mutex);
        if (d.capture) {
            d.captured.append(text);
            return;
        }
        if (d.generation == gen) {
            WriteLocked(d, text);
            return;
        }
    }
    // Resolve the target without holding the sink lock (it takes the host and machine locks).
    auto m = CurrentMachineShared();
    // 'm' shares ownership, so the machine outlives this call even if another thread replaces it.
    const Target t = Resolve(*m);
    std::lock_guard lock(d.mutex);
    // Capture may have been switched on while the lock was released, so it is tested again.
    if (d.capture) {
        d.captured.append(text);
        return;
    }
    // Another thread may have installed the target for this generation meanwhile. Its open file is
    // then kept and 't' is dropped.
    if (d.generation != gen) {
        if (d.file != nullptr)
            std::fclose(d.file);
        d.file = nullptr;
        d.kind = t.kind;
        if (t.kind == Sink::Kind::File) {
            // The error code only keeps create_directories from throwing. A missing folder shows
            // up as a failed open just below, which is reported. Mode "ab" keeps what earlier runs
            // logged.
            std::error_code ec;
            std::filesystem::create_directories(t.path.parent_path(), ec);
            d.file = std::fopen(t.path.string().c_str(), "ab");
            if (d.file == nullptr) {
                std::fflush(stdout);
                std::fprintf(stderr, "simulated host: cannot write %s: %s\n", t.path.c_str(),
                             hwasim::OsReason(errno).c_str());
                std::fflush(stderr);
            }
        }
        // Set even when the open failed, so the failure is reported once and not retried on each
        // write.
        d.generation = gen;
    }
    WriteLocked(d, text);
}

// Switching capture off leaves the text gathered so far in place for TakeDebugCapture.
void SetDebugCapture(bool on) {
    std::lock_guard lock(D().mutex);
    D().capture = on;
}

// The swap empties the buffer, so each piece of text is handed out once, whether or not capture is
// still on.
std::string TakeDebugCapture() {
    std::lock_guard lock(D().mutex);
    std::string out;
    out.swap(D().captured);
    return out;
}

// Closes the file and forgets the target. The capture flag and captured text are left alone.
void ResetDebuggerSink() {
    Sink& d = D();
    std::lock_guard lock(d.mutex);
    if (d.file != nullptr)
        std::fclose(d.file);
    d.file = nullptr;
    d.kind = Sink::Kind::None;
    d.generation = 0;
}

} // namespace backend

namespace os {
namespace {

// Callers ask again on each host call instead of keeping the reference, so a new machine's
// settings apply at once.
const hwasim::HostSettings& Settings() {
    return backend::CurrentMachine().hostSettings();
}

// "major.minor[.build]" (checked by the loader).
void ParseVersion(const std::string& text, VersionInfo* v) {
    // Parts that are not given stay 0: "10.0.19045" gives 10, 0, 19045 and "6.1" gives 6, 1, 0.
    std::uint32_t parts[3] = {0, 0, 0};
    const char* p = text.c_str();
    const char* end = p + text.size();
    for (int i = 0; i < 3 && p < end; ++i) {
        auto r = std::from_chars(p, end, parts[i]);
        p = r.ptr;
        if (p < end && *p == '.')
            ++p;
    }
    v->major = parts[0];
    v->minor = parts[1];
    v->build = parts[2];
}

struct Cores {
    unsigned count, threads;
};
// Three forms are accepted: no setting gives 2 cores of 2 threads, the integer 4 gives 4 cores of
// 1 thread, and the text "4x2" gives 4 cores of 2 threads.
Cores CoreLayout() {
    const hwasim::Value* v = Settings().find("os", "cores");
    if (v == nullptr)
        return {2, 2};
    if (v->is(hwasim::Value::Type::Integer))
        return {static_cast<unsigned>(v->integer), 1};
    Cores c{2, 2};
    // The text must hold an 'x': its position is used as an offset for both numbers.
    const auto x = v->string.find('x');
    std::from_chars(v->string.data(), v->string.data() + x, c.count);
    std::from_chars(v->string.data() + x + 1, v->string.data() + v->string.size(), c.threads);
    return c;
}

} // namespace

// A configured getversion_error wins over everything else, even a null 'info', which lets a
// machine description play a host where the call fails.
bool GetVersion(VersionInfo* info) {
    backend::EnterHostCall();
    const auto err = static_cast<Win32Error>(Settings().getInt("os", "getversion_error", 0));
    if (err != kErrorSuccess)
        return backend::Fail(err);
    if (info == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    // Clears the fields that no setting fills.
    std::memset(info, 0, sizeof *info);
    ParseVersion(Settings().getString("os", "version", "10.0.19045"), info);
    info->platformId = static_cast<std::uint32_t>(Settings().getInt("os", "platform", 2));
    return true;
}

std::uint16_t ProcessorArchitecture() {
    backend::EnterHostCall();
    return static_cast<std::uint16_t>(Settings().getInt("os", "arch", 9));
}

// The real process id unless the machine description fixes one.
std::uint32_t CurrentProcessId() {
    backend::EnterHostCall();
    return static_cast<std::uint32_t>(Settings().getInt("os", "pid", static_cast<std::int64_t>(::getpid())));
}

// 'count' is in entries, not bytes. The default 2x2 layout needs 3: cores with masks 0x3 and 0xC,
// then the package with 0xF.
bool GetLogicalProcessorInformation(ProcInfo* buf, std::uint32_t* count) {
    backend::EnterHostCall();
    if (count == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    const Cores c = CoreLayout();
    // One processor-core entry (relationship 0) per core with one bit per logical processor, then
    // the package (relationship 3) holding them all.
    const std::uint32_t needed = c.count + 1;
    // Also serves as the size query: a null or short buffer is left untouched and 'count' receives
    // the number needed.
    if (buf == nullptr || *count < needed) {
        *count = needed;
        return backend::Fail(kErrorInsufficientBuffer);
    }
    // Shifting a 64-bit value by 64 is undefined, so 64 threads or more take the full mask
    // directly.
    const std::uint64_t coreMask = c.threads >= 64 ? ~0ull : (1ull << c.threads) - 1;
    std::uint64_t all = 0;
    for (unsigned i = 0; i < c.count; ++i) {
        buf[i].processorMask = coreMask << (i * c.threads);
        buf[i].relationship = 0;
        all |= buf[i].processorMask;
    }
    buf[c.count].processorMask = all;
    buf[c.count].relationship = 3;
    *count = needed;
    return true;
}

bool TotalPhysicalMemory(std::uint64_t* bytes) {
    backend::EnterHostCall();
    if (bytes == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::uint64_t n = 16ull << 30;
    // An integer is taken as bytes, a text goes through ParseSize, and without the setting the
    // answer is 16 GiB.
    if (const hwasim::Value* v = Settings().find("os", "ram_total")) {
        if (v->is(hwasim::Value::Type::Integer)) {
            n = static_cast<std::uint64_t>(v->integer);
        } else {
            hwasim::ParseSize(v->string, &n);
        }
    }
    *bytes = n;
    return true;
}

// Reads the real process environment. For the value "abc" a buffer of 4 returns 3, the length
// without the terminator, and a smaller or null one returns 4, the size needed.
std::uint32_t GetEnvironmentVariable(const char* name, char* buf, std::uint32_t size) {
    backend::EnterHostCall();
    if (name == nullptr) {
        backend::SetLastErrorValue(kErrorInvalidParameter);
        return 0;
    }
    const char* value = std::getenv(name);
    if (value == nullptr) {
        backend::SetLastErrorValue(kErrorEnvVarNotFound);
        return 0;
    }
    const std::size_t len = std::strlen(value);
    if (len >= 0xFFFFFFFFu) {
        backend::SetLastErrorValue(kErrorNotEnoughMemory);
        return 0;
    }
    // An empty value also returns 0, so the cleared last error is what tells it from a failure.
    backend::SetLastErrorValue(kErrorSuccess);
    if (buf == nullptr || size < len + 1)
        return static_cast<std::uint32_t>(len + 1);
    std::memcpy(buf, value, len + 1);
    return static_cast<std::uint32_t>(len);
}

void OutputDebugString(const char* text) {
    backend::EnterHostCall();
    if (text != nullptr)
        backend::DebuggerWrite(text);
}

void ClearConsole() {
    backend::EnterHostCall();
}

// Nothing is shut down: the request is recorded as a line in the machine's state folder.
bool ExitWindows(std::uint32_t flags, std::uint32_t reason) {
    backend::EnterHostCall();
    auto m = backend::CurrentMachineShared();
    std::filesystem::path path;
    {
        std::lock_guard lock(m->mutex());
        path = std::filesystem::path(m->stateDir()) / "restart-requested";
    }
    // Appending keeps earlier requests, one line each.
    std::ofstream f(path, std::ios::app);
    char line[64];
    std::snprintf(line, sizeof line, "flags 0x%08X reason 0x%08X\n", flags, reason);
    f << line;
    // A failed open leaves the stream in its failed state through the output above, so one test
    // here covers it.
    if (!f)
        return backend::Fail(kErrorAccessDenied);
    return true;
}

} // namespace os
} // namespace hwahost
