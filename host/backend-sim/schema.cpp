// The host sections of machine descriptions: what the simulated operating system, user and kernel
// driver read. The machine loader refuses every other key, so each key the backend reads is
// declared here with its type and the values it takes (documented in machines/README.md).
#include <charconv>
#include <filesystem>
#include <string>

#include "devkeys.h"
#include "hwasim/host_settings.h"
#include "hwasim/types.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost::backend {
namespace {
using hwasim::HostSchema;
using hwasim::Value;

bool ParseUnsigned(std::string_view s, unsigned* out) {
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size();
}

// "major.minor" or "major.minor.build".
std::string CheckVersion(const Value& v) {
    std::string_view s = v.string;
    unsigned parts = 0;
    while (true) {
        const auto dot = s.find('.');
        unsigned n;
        if (!ParseUnsigned(s.substr(0, dot), &n))
            break;
        ++parts;
        if (dot == std::string_view::npos)
            return parts >= 2 && parts <= 3 ? "" : "expected major.minor[.build]";
        s.remove_prefix(dot + 1);
    }
    return "expected major.minor[.build], e.g. \"10.0.19045\"";
}

// "CxT": C processor cores of T logical processors each (at most 64 logical processors).
std::string CheckCores(const Value& v) {
    if (v.is(Value::Type::Integer))
        return v.integer >= 1 && v.integer <= 64 ? "" : "expected 1 to 64 cores";
    const auto x = v.string.find('x');
    unsigned c, t;
    if (x == std::string::npos || !ParseUnsigned(std::string_view(v.string).substr(0, x), &c) ||
        !ParseUnsigned(std::string_view(v.string).substr(x + 1), &t) || c == 0 || t == 0 ||
        std::uint64_t{c} * t > 64) {
        return "expected \"CxT\" (cores x threads per core, at most 64 logical processors)";
    }
    return "";
}

std::string CheckSize(const Value& v) {
    if (v.is(Value::Type::Integer))
        return v.integer > 0 ? "" : "expected a positive size";
    std::uint64_t n;
    return hwasim::ParseSize(v.string, &n) && n > 0 ? "" : "expected a size such as 16G or 0x400000000";
}

std::string CheckAdmin(const Value& v) {
    if (v.is(Value::Type::Boolean))
        return "";
    return v.string == "deny-only" || v.string == "sid-fails"
               ? ""
               : "expected true, false, \"deny-only\" or \"sid-fails\"";
}

std::string CheckLocations(const Value& v) {
    auto one = [](const Value& e) {
        return e.is(Value::Type::String) && hwasim::Bdf::parse(e.string).has_value();
    };
    if (v.is(Value::Type::String))
        return one(v) ? "" : "expected a PCI location such as \"03:00.0\"";
    for (const Value& e : v.array) {
        if (!one(e))
            return "expected PCI locations such as \"03:00.0\"";
    }
    return "";
}

// "stderr", "none", or a file inside the machine's folder (where it lies after links is checked when
// the file is opened).
std::string CheckDebuggerOutput(const Value& v) {
    if (v.string == "stderr" || v.string == "none")
        return "";
    const std::filesystem::path p(v.string);
    if (v.string.empty() || p.is_absolute() || !p.has_filename() || p.filename() == ".")
        return "expected \"stderr\", \"none\" or a file inside the machine's folder";
    for (const std::filesystem::path& part : p)
        if (part == "..")
            return "'" + v.string + "' leads out of the machine's folder ('..')";
    return "";
}

HostSchema Build() {
    HostSchema s;
    const auto u32 = HostSchema::Range(0, 0xFFFFFFFFll);

    // Where the debugger output goes: a path inside the machine's folder, "stderr" or "none".
    s.key("machine", "debugger_output", hwasim::kTypeString, CheckDebuggerOutput);

    s.section("os");
    s.key("os", "version", hwasim::kTypeString, CheckVersion);
    s.key("os", "platform", hwasim::kTypeInteger, u32);
    s.key("os", "arch", hwasim::kTypeInteger, HostSchema::Range(0, 0xFFFF));
    s.key("os", "getversion_error", hwasim::kTypeInteger, u32);
    s.key("os", "system_dir", hwasim::kTypeString,
          [](const Value& v) { return CheckSystemDirectory(v.string); });
    s.key("os", "cores", hwasim::kTypeString | hwasim::kTypeInteger, CheckCores);
    s.key("os", "ram_total", hwasim::kTypeString | hwasim::kTypeInteger, CheckSize);
    s.key("os", "pid", hwasim::kTypeInteger, HostSchema::Range(1, 0xFFFFFFFFll));

    s.section("user");
    s.key("user", "admin", hwasim::kTypeBoolean | hwasim::kTypeString, CheckAdmin);
    s.key("user", "thread_token", hwasim::kTypeString, HostSchema::OneOf({"none", "same"}));

    s.section("driver");
    s.key("driver", "device_open_error", hwasim::kTypeInteger, u32);
    s.key("driver", "pci_config", hwasim::kTypeString, HostSchema::OneOf({"serve", "refuse", "fail"}));
    s.key("driver", "close_answer", hwasim::kTypeInteger, u32);
    s.key("driver", "in_use", hwasim::kTypeString | hwasim::kTypeArray, CheckLocations);
    s.key("driver", "on_bugcheck", hwasim::kTypeString, HostSchema::OneOf({"abort", "record"}));
    s.key("driver", "trace_log", hwasim::kTypeBoolean);

    // Service manager, sandboxed files and registry overlay (scm.cpp, fs.cpp, registry.cpp).
    s.section("scm");
    s.key("scm", "preregistered", hwasim::kTypeString, HostSchema::OneOf({"no", "stopped", "running"}));
    s.key("scm", "create_error", hwasim::kTypeInteger, u32);
    s.key("scm", "start_error", hwasim::kTypeInteger, u32);
    s.key("scm", "start_error_once", hwasim::kTypeInteger, u32);
    s.anyKeySection("files", hwasim::kTypeString);
    s.anyKeySection("registry", hwasim::kTypeString | hwasim::kTypeInteger);
    // Device enumeration, device keys, network drivers and the management interface (devkeys.cpp).
    AddEnumerationSchema(s);
    return s;
}
} // namespace

const HostSchema& HostSchemaForMachines() {
    static const HostSchema schema = Build();
    return schema;
}

} // namespace hwahost::backend
