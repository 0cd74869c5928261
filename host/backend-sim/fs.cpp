// The simulated Windows file tree: a sandbox under the machine's state/fs/<drive>/... in which every
// path component is lower-cased (Windows names compare without case), the system directory, the
// drivers folder that only an administrator may write, version resources of stand-in driver images,
// temporary file names and moves.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "hoststate.h"
#include "hwasim/files.h"
#include "hwasim/machine.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost {
namespace backend {
namespace {

// Maps Windows drive paths onto host files below the machine's state folder and answers the file,
// temporary-name and version calls from them. Components checks and splits a path, JoinCanonical
// turns the parts into the key used for the locked set, and HostPathOf turns them into the real
// file. g_Sandbox holds the state of the current machine; EnsureSandbox fills it, so it has to run
// before anything reads the root, the system directory or the locked set. The public calls that
// touch the tree take the host mutex, resolve the path, test locks, image use and rights, and only
// then act on the disk.
constexpr Win32Error kErrorInvalidName = 123;
constexpr Win32Error kErrorDirectory = 267;
constexpr Win32Error kErrorFilenameTooLong = 206;
constexpr Win32Error kErrorResourceTypeNotFound = 1813;

constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeArchive = 0x20;

constexpr std::size_t kMaxPath = 260;
constexpr const char* kDefaultSystemDirectory = "C:\\Windows\\system32";
constexpr std::string_view kImageHeader = "HWASIM-DRIVER 1";

// What GetFileVersionInfo hands back: a block that VerQueryRoot reads.
struct VersionBlock {
    // GetFileVersionInfo writes this mark and VerQueryRoot compares it, so a buffer that was not
    // filled by the former is answered with an error instead of being read as a version.
    std::uint32_t magic;
    std::uint32_t length;
    fs::FixedFileInfo fixed;
};
constexpr std::uint32_t kVersionBlockMagic = 0x53524856; // "VHRS"

// The sandbox of the current machine, rebuilt when the machine changes.
struct Sandbox {
    // Compared with HostGeneration() on each use; a difference means the machine changed and the
    // whole structure is replaced.
    std::uint64_t generation = 0;
    std::filesystem::path root;                // state/fs
    std::string systemDirectory;               // as the machine describes it
    // Kept split rather than joined, so that IsProtected can compare whole path components.
    std::vector<std::string> systemComponents; // its canonical components
    // Filled from the seeds marked "locked". The mark is not stored on the disk, so the set is
    // rebuilt from the description for each machine.
    std::set<std::string> locked;              // canonical paths nobody can open, move or delete
    // Runs from 1 to 0xFFFF and wraps to 1. It skips 0 because GetTempFileName returns 0 for
    // failure.
    unsigned nextTempUnique = 1;
};
Sandbox g_Sandbox;

// A call on the real disk under state/fs failed for a reason of the real system (the folder's own
// permissions, a full disk). The program gets the answer a refused call gets; standard error says
// what happened, so that it is not taken for the simulated user's lack of rights.
void RealFileError(const char* what, const std::filesystem::path& host, int error) {
    // Standard output is flushed first so that the message appears after what the program has
    // already printed.
    std::fflush(stdout);
    std::fprintf(stderr, "simulated host: cannot %s %s: %s\n", what, host.c_str(),
                 hwasim::OsReason(error).c_str());
    std::fflush(stderr);
}

// For descriptions the simulation cannot work with: it prints the message and ends the process
// with code 3. _Exit runs no destructors or exit handlers and need not flush streams, hence the
// explicit flushes.
[[noreturn]] void FatalDescription(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "simulated host: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(3);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Expects a component that is already lower-cased. Only the text before the first dot counts, so
// "nul.txt" is refused like "nul". The numbered names are com1 to com9 and lpt1 to lpt9; "com0"
// and "com10" pass as ordinary names.
bool IsReservedDeviceName(std::string_view lowerComponent) {
    const std::string_view base = lowerComponent.substr(0, lowerComponent.find('.'));
    static const char* const kNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* n : kNames) {
        if (base == n)
            return true;
    }
    if (base.size() == 4 && (base.substr(0, 3) == "com" || base.substr(0, 3) == "lpt") && base[3] >= '1' &&
        base[3] <= '9') {
        return true;
    }
    return false;
}

// Splits an absolute drive path into its canonical components: the lower-case drive letter, then
// each lower-cased name. Refuses everything that could leave the sandbox or name a device.
std::optional<std::vector<std::string>> Components(std::string_view path, Win32Error* error) {
    *error = kErrorInvalidName;
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        !IsSeparator(path[2])) {
        return std::nullopt; // relative, drive-relative, UNC or device path
    }
    std::vector<std::string> parts;
    parts.emplace_back(1, static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))));
    // Starts behind the "C:\" prefix. For "C:/Windows\.\System32\" the loop yields "c", "windows",
    // "system32": both separators count, and the "." and the empty part after the last backslash
    // are dropped.
    std::size_t i = 3;
    while (i <= path.size()) {
        std::size_t end = i;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::string_view part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Refused rather than resolved, since joining ".." to the host path could climb out of the
        // sandbox root.
        if (part == "..")
            return std::nullopt;
        for (char c : part) {
            const auto u = static_cast<unsigned char>(c);
            // The control character test comes first and also catches a zero byte, which strchr
            // would otherwise match against the terminator of its list. Refusing ':' here leaves
            // the one after the drive letter as the only colon in a path.
            if (u < 0x20 || std::strchr("<>:\"|?*", c) != nullptr)
                return std::nullopt;
        }
        const std::string lower = ToLowerAscii(part);
        if (IsReservedDeviceName(lower))
            return std::nullopt;
        parts.push_back(lower);
    }
    *error = kErrorSuccess;
    return parts;
}

// Builds the one spelling under which a path is compared, for example "c:\windows\system32". A
// bare drive keeps its backslash and becomes "c:\". Expects at least the drive part, which
// Components supplies on success.
std::string JoinCanonical(const std::vector<std::string>& parts) {
    std::string s = parts[0] + ":";
    if (parts.size() == 1)
        return s + "\\";
    for (std::size_t i = 1; i < parts.size(); ++i)
        s += "\\" + parts[i];
    return s;
}

// The drive letter becomes the first folder: {"c", "windows"} maps to <root>/c/windows. Needs
// g_Sandbox.root, so EnsureSandbox must have run before.
std::filesystem::path HostPathOf(const std::vector<std::string>& parts) {
    std::filesystem::path p = g_Sandbox.root;
    for (const std::string& part : parts)
        p /= part;
    return p;
}

// Seeds: "driver-image a.b.c.d", "text:<content>" or "empty", each optionally after "locked ".
struct Seed {
    std::string content;
    bool locked = false;
};
// The "locked " prefix is taken off first, and what remains selects the kind of content. On
// failure 'why' receives text that CheckFileSeeds puts behind the key's location.
std::optional<Seed> ParseSeed(std::string_view value, std::string* why) {
    Seed seed;
    constexpr std::string_view kLocked = "locked ";
    if (value.substr(0, kLocked.size()) == kLocked) {
        seed.locked = true;
        value.remove_prefix(kLocked.size());
    }
    constexpr std::string_view kImage = "driver-image ";
    constexpr std::string_view kText = "text:";
    if (value.substr(0, kImage.size()) == kImage) {
        std::array<std::uint16_t, 4> v{};
        std::string_view text = value.substr(kImage.size());
        unsigned part = 0;
        while (part < 4) {
            const std::size_t dot = text.find('.');
            const std::string_view num = text.substr(0, dot);
            // The limit of five digits keeps strtoul far from overflow; a value such as 70000
            // still passes here and is stopped by the comparison with 0xFFFF. Leaving the loop
            // early keeps 'part' below 4, which the test after the loop turns into an error, as
            // for "1.2.3".
            if (num.empty() || num.size() > 5 ||
                num.find_first_not_of("0123456789") != std::string_view::npos)
                break;
            const unsigned long n = std::strtoul(std::string(num).c_str(), nullptr, 10);
            if (n > 0xFFFF)
                break;
            v[part++] = static_cast<std::uint16_t>(n);
            if (dot == std::string_view::npos)
                break;
            text.remove_prefix(dot + 1);
        }
        if (part != 4 || text.find('.') != std::string_view::npos) {
            *why = "expected \"driver-image a.b.c.d\" with four numbers of 0 to 65535";
            return std::nullopt;
        }
        // Stored in the same text form that ParseDriverImage reads, so a seeded image answers the
        // version calls without a special case.
        seed.content = MakeDriverImage(v);
    } else if (value.substr(0, kText.size()) == kText) {
        seed.content = std::string(value.substr(kText.size()));
    } else if (value == "empty") {
        seed.content.clear();
    } else {
        *why = "expected \"driver-image a.b.c.d\", \"text:<content>\" or \"empty\", optionally after "
               "\"locked \"";
        return std::nullopt;
    }
    return seed;
}

// Prefixes a message with file and line, as in "machine:12: ...". The word "machine" stands in
// when the settings carry no file name.
std::string Located(const hwasim::Machine& machine, int line, const std::string& what) {
    const std::string& file = machine.hostSettings().fileName();
    return (file.empty() ? std::string("machine") : file) + ":" + std::to_string(line) + ": " + what;
}

bool IsAdministrator() {
    return UserIsAdministrator();
}

// Writing inside the system directory (drivers folder included) needs an administrator.
bool IsProtected(const std::vector<std::string>& parts) {
    // Compares components, not text: with the system directory c:\windows\system32, the path
    // c:\windows\system32\drivers\a.sys is protected, while c:\windows\system32x is not, although
    // its text starts the same. The directory itself counts as protected too.
    const auto& sys = g_Sandbox.systemComponents;
    if (parts.size() < sys.size())
        return false;
    return std::equal(sys.begin(), sys.end(), parts.begin());
}

// Builds the sandbox for the current machine when it is new. Caller holds HostMutex().
void EnsureSandbox() {
    std::shared_ptr<hwasim::Machine> machine = CurrentMachineShared();
    const std::uint64_t generation = HostGeneration();
    // The usual way out, which makes it cheap to call this at the start of each operation.
    if (g_Sandbox.generation == generation)
        return;

    // Built aside and moved into g_Sandbox only after the description has passed its checks.
    Sandbox fresh;
    fresh.generation = generation;
    {
        // Held only while the state folder is read. The host mutex is already held here, so the
        // order is host mutex first, then machine mutex.
        std::lock_guard machineLock(machine->mutex());
        fresh.root = std::filesystem::path(machine->stateDir()) / "fs";
    }
    fresh.systemDirectory = machine->hostSettings().getString("os", "system_dir", kDefaultSystemDirectory);
    Win32Error error = kErrorSuccess;
    auto sys = Components(fresh.systemDirectory, &error);
    // At least a drive and one folder are required; a bare "C:\" gives a single component and
    // would make the whole drive protected.
    if (!sys || sys->size() < 2) {
        // The loader refuses such a value; a machine built in code may still carry one.
        const hwasim::Value* v = machine->hostSettings().find("os", "system_dir");
        FatalDescription(
            Located(*machine, v ? v->line : 0,
                    "bad value for 'os.system_dir': " + CheckSystemDirectory(fresh.systemDirectory)));
    }
    fresh.systemComponents = *sys;
    const std::string problem = CheckFileSeeds(*machine);
    if (!problem.empty())
        FatalDescription(problem);

    // Has to precede the calls of HostPathOf below, which read the root from g_Sandbox and not
    // from 'fresh'.
    g_Sandbox = std::move(fresh);
    std::error_code ec;
    // Must be asked before the drivers folder is created, because that also creates the root and
    // would make a new disk look like an old one.
    const bool seed = !std::filesystem::exists(g_Sandbox.root, ec);
    std::vector<std::string> drivers = g_Sandbox.systemComponents;
    drivers.push_back("drivers");
    std::filesystem::create_directories(HostPathOf(drivers), ec);
    // A failure is only reported. The simulation goes on, and later calls that need the folder get
    // their own errors.
    if (ec)
        RealFileError("create", HostPathOf(drivers), ec.value());

    // Runs on each rebuild, not just for a new disk: the locked paths are collected every time,
    // while the contents are written only when the root did not exist. Files changed by an earlier
    // run therefore keep their contents.
    for (const auto& [key, value] : machine->hostSettings().section("files")) {
        std::string why;
        const std::optional<Seed> s = ParseSeed(value.string, &why);
        const auto parts = Components(key, &error);
        if (!s || !parts)
            continue; // CheckFileSeeds refused these already
        if (s->locked)
            g_Sandbox.locked.insert(JoinCanonical(*parts));
        if (!seed)
            continue; // the machine's disk was set up by an earlier run
        const std::filesystem::path host = HostPathOf(*parts);
        std::filesystem::create_directories(host.parent_path(), ec);
        std::FILE* out = std::fopen(host.c_str(), "wb");
        int error = out == nullptr ? errno : 0;
        if (out != nullptr) {
            if (std::fwrite(s->content.data(), 1, s->content.size(), out) != s->content.size())
                error = errno;
            // Buffered data may reach the disk only in fclose, so a full disk can show up here
            // first. An error already noted by fwrite is kept.
            if (std::fclose(out) != 0 && error == 0)
                error = errno;
        }
        if (error != 0)
            RealFileError("create", host, error);
    }
}

struct Resolved {
    std::vector<std::string> parts;
    std::string canonical;
    std::filesystem::path host;
};

// Resolves a Windows path in the sandbox; sets the last error and answers nothing when refused.
std::optional<Resolved> Resolve(std::string_view windowsPath) {
    // Refreshes the sandbox before the host path is built from its root. The caller holds
    // HostMutex(), as EnsureSandbox demands.
    EnsureSandbox();
    Win32Error error = kErrorSuccess;
    auto parts = Components(windowsPath, &error);
    if (!parts) {
        SetLastErrorValue(error);
        return std::nullopt;
    }
    Resolved r;
    r.canonical = JoinCanonical(*parts);
    r.host = HostPathOf(*parts);
    // Moved last, since the two lines above still read the parts.
    r.parts = std::move(*parts);
    return r;
}

// Uses the error_code form, which does not throw: a path that cannot be examined counts as not
// being a directory. IsFile treats such a path in the same way.
bool IsDirectory(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

bool IsFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// The error for a path that does not exist: 3 when its folder is missing too, else 2.
Win32Error MissingError(const Resolved& r) {
    return IsDirectory(r.host.parent_path()) ? kErrorFileNotFound : kErrorPathNotFound;
}

// Compares the canonical spelling, so case, slash direction and "." parts in the caller's path
// make no difference.
bool Locked(const Resolved& r) {
    return g_Sandbox.locked.count(r.canonical) != 0;
}

// Sandbox files are driver images and small texts.
constexpr std::uint64_t kMaxSandboxFileBytes = 64u << 20;

// Reads at most 64 MiB (67108864 bytes). The reason for a failure goes to standard error, because
// the caller passes on only a plain access error.
bool ReadWhole(const std::filesystem::path& host, std::string* content) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    hwasim::FileProblem problem = hwasim::FileProblem::None;
    if (!hwasim::ReadRegularFile(host, kMaxSandboxFileBytes, &bytes, &why, &problem)) {
        std::fflush(stdout);
        std::fprintf(stderr, "simulated host: cannot read %s: %s\n", host.c_str(), why.c_str());
        std::fflush(stderr);
        return false;
    }
    content->assign(bytes.begin(), bytes.end());
    return true;
}

// Reads a stand-in driver image's version for the version-resource calls.
bool ReadImageVersion(const char* path, std::array<std::uint16_t, 4>* version) {
    // Each failing path sets the last error, so the version calls can return at once. A file that
    // is readable but is not a driver image is reported as lacking the version resource.
    if (path == nullptr)
        return Fail(kErrorInvalidParameter);
    std::string content;
    Win32Error error = kErrorSuccess;
    if (!ReadSandboxFile(path, &content, &error))
        return Fail(error);
    if (!ParseDriverImage(content, version))
        return Fail(kErrorResourceTypeNotFound);
    return true;
}

// The result tells the caller what happened. For "C:\Windows\system32", 19 characters, a size of
// 19 leaves the buffer untouched and returns 20, the room needed with the terminator; a size of 20
// copies the text and returns 19. A result below the given size therefore means success.
std::uint32_t CopyOut(const std::string& text, char* buf, std::uint32_t size) {
    if (buf == nullptr || size <= text.size())
        return static_cast<std::uint32_t>(text.size() + 1);
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<std::uint32_t>(text.size());
}

// Follows the same rule with sizes counted in char16_t units; only memcpy needs the count in
// bytes.
std::uint32_t CopyOut(const std::u16string& text, char16_t* buf, std::uint32_t size) {
    if (buf == nullptr || size <= text.size())
        return static_cast<std::uint32_t>(text.size() + 1);
    std::memcpy(buf, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return static_cast<std::uint32_t>(text.size());
}

// Writes no leading zeros: 26 becomes "1A".
std::string HexUpper(unsigned n) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%X", n);
    return buf;
}

} // namespace

// ---- backend-internal --------------------------------------------------------------------------------

std::optional<std::filesystem::path> SandboxPath(std::string_view windowsPath, Win32Error* error) {
    // Only translates the name. It does not test whether the file exists, is locked or may be
    // written. The caller must hold HostMutex() because of EnsureSandbox.
    EnsureSandbox();
    auto parts = Components(windowsPath, error);
    if (!parts)
        return std::nullopt;
    return HostPathOf(*parts);
}

// Works on the text alone and needs no sandbox, so it touches neither g_Sandbox nor the disk.
std::optional<std::string> CanonicalWindowsPath(std::string_view windowsPath) {
    Win32Error error = kErrorSuccess;
    auto parts = Components(windowsPath, &error);
    if (!parts)
        return std::nullopt;
    return JoinCanonical(*parts);
}

bool ReadSandboxFile(std::string_view windowsPath, std::string* content, Win32Error* error) {
    EnsureSandbox();
    auto parts = Components(windowsPath, error);
    if (!parts)
        return false;
    Resolved r{*parts, JoinCanonical(*parts), HostPathOf(*parts)};
    // Tested before existence, so a locked path answers with a sharing violation even when its
    // file is gone. As in SandboxPath, the caller must hold HostMutex(), and the error goes to
    // 'error' rather than to the last error.
    if (Locked(r)) {
        *error = kErrorSharingViolation;
        return false;
    }
    if (IsDirectory(r.host)) {
        *error = kErrorAccessDenied;
        return false;
    }
    if (!IsFile(r.host)) {
        *error = MissingError(r);
        return false;
    }
    if (!ReadWhole(r.host, content)) {
        *error = kErrorAccessDenied;
        return false;
    }
    *error = kErrorSuccess;
    return true;
}

// Reads the format that MakeDriverImage writes: the header line, then "FileVersion a.b.c.d".
// Whatever follows the second line is ignored, and '*version' is written only on success.
bool ParseDriverImage(std::string_view content, std::array<std::uint16_t, 4>* version) {
    // Cuts the next line off 'content', with or without a carriage return at its end. At the end
    // of the text it yields an empty line, so a lone header fails at the key test below.
    auto nextLine = [&content]() {
        const std::size_t nl = content.find('\n');
        std::string_view line = content.substr(0, nl);
        content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    };
    if (nextLine() != kImageHeader)
        return false;
    std::string_view line = nextLine();
    constexpr std::string_view kKey = "FileVersion ";
    if (line.substr(0, kKey.size()) != kKey)
        return false;
    line.remove_prefix(kKey.size());
    std::array<std::uint16_t, 4> v{};
    for (unsigned i = 0; i < 4; ++i) {
        const std::size_t dot = line.find('.');
        const std::string_view num = line.substr(0, dot);
        if (num.empty() || num.size() > 5 || num.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        const unsigned long n = std::strtoul(std::string(num).c_str(), nullptr, 10);
        if (n > 0xFFFF)
            return false;
        v[i] = static_cast<std::uint16_t>(n);
        // The first three numbers must be followed by a dot and the fourth must not. "1.2.3" fails
        // at i = 2 because its dot is missing, and "1.2.3.4.5" fails at i = 3 because a dot is
        // left over.
        if ((i < 3) != (dot != std::string_view::npos))
            return false;
        if (dot != std::string_view::npos)
            line.remove_prefix(dot + 1);
    }
    *version = v;
    return true;
}

std::string MakeDriverImage(const std::array<std::uint16_t, 4>& v) {
    return std::string(kImageHeader) + "\nFileVersion " + std::to_string(v[0]) + "." + std::to_string(v[1]) +
           "." + std::to_string(v[2]) + "." + std::to_string(v[3]) + "\n";
}

// Returns an empty text for a usable path and otherwise the message for the user. It applies the
// same test as EnsureSandbox, which reuses the message when it gives up.
std::string CheckSystemDirectory(std::string_view path) {
    Win32Error error = kErrorSuccess;
    const auto parts = Components(path, &error);
    if (!parts || parts->size() < 2)
        return "expected an absolute Windows path such as \"C:\\Windows\\system32\"";
    return "";
}

// Returns the first problem found with its location, or an empty text. EnsureSandbox relies on
// this having passed when it later skips entries that do not parse.
std::string CheckFileSeeds(hwasim::Machine& machine) {
    for (const auto& [key, value] : machine.hostSettings().section("files")) {
        Win32Error error = kErrorSuccess;
        if (!Components(key, &error)) {
            return Located(
                machine, value.line,
                "bad key 'files." + key +
                    "': expected an absolute Windows path such as "
                    "\"C:\\Windows\\system32\\drivers\\kzpw64e.sys\" (no \"..\", no device names)");
        }
        std::string why;
        // The type is tested first so that ParseSeed sees only real strings. For another type
        // 'why' stays empty and gets its text below.
        if (!value.is(hwasim::Value::Type::String) || !ParseSeed(value.string, &why)) {
            if (why.empty())
                why = "expected a string";
            return Located(machine, value.line, "bad value for 'files." + key + "': " + why);
        }
    }
    return "";
}

} // namespace backend

// ---- the seam ---------------------------------------------------------------------------------------

namespace fs {

std::uint32_t GetSystemDirectoryA(char* buf, std::uint32_t size) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureSandbox();
    backend::SetLastErrorValue(kErrorSuccess);
    // Hands out the spelling from the machine description, not the lower-cased canonical form.
    return backend::CopyOut(backend::g_Sandbox.systemDirectory, buf, size);
}

std::uint32_t GetSystemDirectoryW(char16_t* buf, std::uint32_t size) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureSandbox();
    backend::SetLastErrorValue(kErrorSuccess);
    return backend::CopyOut(backend::Utf8ToUtf16(backend::g_Sandbox.systemDirectory), buf, size);
}

std::FILE* OpenFileW(const char16_t* path, const char* mode) {
    backend::EnterHostCall();
    if (path == nullptr || mode == nullptr) {
        backend::SetLastErrorValue(kErrorInvalidParameter);
        return nullptr;
    }
    std::lock_guard lock(backend::HostMutex());
    const auto r = backend::Resolve(backend::Utf16ToUtf8(path));
    if (!r)
        return nullptr;
    // A "w", "a" or "+" anywhere in the mode counts as writing, so "r+" needs the same rights as
    // "wb".
    const bool write = std::strpbrk(mode, "wa+") != nullptr;
    Win32Error error = kErrorSuccess;
    // The order decides which error is seen. A locked file refuses readers and writers alike,
    // while an image in use and the administrator rule concern writing only: an ordinary user can
    // still read from the system directory.
    if (backend::Locked(*r)) {
        error = kErrorSharingViolation;
    } else if (backend::IsDirectory(r->host)) {
        error = kErrorAccessDenied;
    } else if (write) {
        if (backend::ScmImageInUse(r->host)) {
            error = kErrorSharingViolation;
        } else if (backend::IsProtected(r->parts) && !backend::IsAdministrator()) {
            // The folder must exist already, since fopen creates the file but not its folders.
            error = kErrorAccessDenied;
        } else if (!backend::IsDirectory(r->host.parent_path())) {
            error = kErrorPathNotFound;
        }
    } else if (!backend::IsFile(r->host)) {
        error = backend::MissingError(*r);
    }
    if (error != kErrorSuccess) {
        backend::SetLastErrorValue(error);
        return nullptr;
    }
    std::FILE* f = std::fopen(r->host.c_str(), mode);
    if (f == nullptr)
        backend::RealFileError(write ? "write" : "read", r->host, errno);
    backend::SetLastErrorValue(f ? kErrorSuccess : kErrorAccessDenied);
    return f;
}

std::uint32_t GetTempFileName(const char16_t* dir, const char16_t* prefix, std::uint32_t unique,
                              char16_t* out) {
    backend::EnterHostCall();
    if (dir == nullptr || prefix == nullptr || out == nullptr) {
        backend::SetLastErrorValue(kErrorInvalidParameter);
        return 0;
    }
    std::lock_guard lock(backend::HostMutex());
    const std::string folder = backend::Utf16ToUtf8(dir);
    const auto d = backend::Resolve(folder);
    if (!d)
        return 0;
    if (!backend::IsDirectory(d->host)) {
        backend::SetLastErrorValue(backend::kErrorDirectory);
        return 0;
    }
    // At most three characters of the prefix are used. With the folder C:\Temp, the prefix "abcd"
    // and the number 26, the name becomes C:\Temp\abc1A.TMP.
    const std::string stem = backend::Utf16ToUtf8(std::u16string_view(prefix).substr(0, 3));
    const std::string base = folder.empty() || backend::IsSeparator(folder.back()) ? folder : folder + "\\";
    auto nameFor = [&](unsigned n) { return base + stem + backend::HexUpper(n) + ".TMP"; };

    // With a number given, the name is only composed: no file is created and no existing one is
    // looked for. Just the low 16 bits enter the name, so 0x12345 gives "2345", yet the full
    // number is returned.
    if (unique != 0) {
        const std::string name = nameFor(unique & 0xFFFF);
        // At 260 there would be no room for the terminator. The size counts UTF-8 bytes, which are
        // never fewer than the UTF-16 units copied, so CopyOut fits whenever this test passes.
        // 'out' must have room for 260 units.
        if (name.size() >= backend::kMaxPath) {
            backend::SetLastErrorValue(backend::kErrorFilenameTooLong);
            return 0;
        }
        backend::CopyOut(backend::Utf8ToUtf16(name), out, backend::kMaxPath);
        backend::SetLastErrorValue(kErrorSuccess);
        return unique;
    }
    // A new, unique name, created as an empty file. The numbers come from a counter so that runs
    // of the simulated machine are repeatable.
    if (backend::IsProtected(d->parts) && !backend::IsAdministrator()) {
        backend::SetLastErrorValue(kErrorAccessDenied);
        return 0;
    }
    // The counter cycles through 0xFFFF values, so this many attempts try each number once before
    // the call gives up with "file exists".
    for (unsigned attempt = 0; attempt < 0xFFFF; ++attempt) {
        const unsigned n = backend::g_Sandbox.nextTempUnique;
        // Advanced before the name is tried, so the next call continues behind this number even if
        // this one fails.
        backend::g_Sandbox.nextTempUnique = n == 0xFFFF ? 1 : n + 1;
        const std::string name = nameFor(n);
        const auto r = backend::Resolve(name);
        if (!r)
            return 0;
        // A rebuilt sandbox starts counting at 1 again while files from earlier runs are still on
        // the disk; this test steps over them.
        std::error_code ec;
        if (std::filesystem::exists(r->host, ec))
            continue;
        if (name.size() >= backend::kMaxPath) {
            backend::SetLastErrorValue(backend::kErrorFilenameTooLong);
            return 0;
        }
        std::FILE* f = std::fopen(r->host.c_str(), "wb");
        if (f == nullptr) {
            backend::RealFileError("create", r->host, errno);
            backend::SetLastErrorValue(kErrorAccessDenied);
            return 0;
        }
        // The empty file stays behind and reserves the name for the caller, who has to delete it.
        std::fclose(f);
        backend::CopyOut(backend::Utf8ToUtf16(name), out, backend::kMaxPath);
        backend::SetLastErrorValue(kErrorSuccess);
        return n;
    }
    backend::SetLastErrorValue(kErrorFileExists);
    return 0;
}

bool DeleteFile(const char16_t* path) {
    backend::EnterHostCall();
    if (path == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard lock(backend::HostMutex());
    const auto r = backend::Resolve(backend::Utf16ToUtf8(path));
    if (!r)
        return false;
    // Directories are refused before the removal, because std::filesystem::remove would also
    // delete an empty one.
    if (backend::IsDirectory(r->host))
        return backend::Fail(kErrorAccessDenied);
    if (!backend::IsFile(r->host))
        return backend::Fail(backend::MissingError(*r));
    if (backend::Locked(*r) || backend::ScmImageInUse(r->host))
        return backend::Fail(kErrorSharingViolation);
    if (backend::IsProtected(r->parts) && !backend::IsAdministrator())
        return backend::Fail(kErrorAccessDenied);
    std::error_code ec;
    if (!std::filesystem::remove(r->host, ec)) {
        backend::RealFileError("delete", r->host, ec.value());
        return backend::Fail(kErrorAccessDenied);
    }
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

bool MoveFile(const char16_t* from, const char16_t* to) {
    backend::EnterHostCall();
    if (from == nullptr || to == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard lock(backend::HostMutex());
    const auto src = backend::Resolve(backend::Utf16ToUtf8(from));
    if (!src)
        return false;
    const auto dst = backend::Resolve(backend::Utf16ToUtf8(to));
    if (!dst)
        return false;
    std::error_code ec;
    // Tests for existence rather than for a regular file, so folders can be moved as well.
    if (!std::filesystem::exists(src->host, ec))
        return backend::Fail(backend::MissingError(*src));
    // A loaded driver image may be renamed; a file nobody may open may not.
    if (backend::Locked(*src))
        return backend::Fail(kErrorSharingViolation);
    // Needed because std::filesystem::rename may replace an existing target file, whereas this
    // call must refuse it.
    if (std::filesystem::exists(dst->host, ec))
        return backend::Fail(kErrorAlreadyExists);
    // Both ends count: taking a file out of the system directory needs an administrator just as
    // putting one in does.
    if ((backend::IsProtected(src->parts) || backend::IsProtected(dst->parts)) &&
        !backend::IsAdministrator()) {
        return backend::Fail(kErrorAccessDenied);
    }
    if (!backend::IsDirectory(dst->host.parent_path()))
        return backend::Fail(kErrorPathNotFound);
    std::filesystem::rename(src->host, dst->host, ec);
    if (ec) {
        backend::RealFileError("move", src->host, ec.value());
        return backend::Fail(kErrorAccessDenied);
    }
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

std::uint32_t GetFileAttributes(const char16_t* path) {
    backend::EnterHostCall();
    if (path == nullptr) {
        backend::SetLastErrorValue(kErrorInvalidParameter);
        return backend::kInvalidFileAttributes;
    }
    std::lock_guard lock(backend::HostMutex());
    const auto r = backend::Resolve(backend::Utf16ToUtf8(path));
    if (!r)
        return backend::kInvalidFileAttributes;
    // Neither the locked set nor the user's rights are consulted, so a locked file still reports
    // its attributes.
    if (backend::IsDirectory(r->host)) {
        backend::SetLastErrorValue(kErrorSuccess);
        return backend::kAttributeDirectory;
    }
    if (!backend::IsFile(r->host)) {
        backend::SetLastErrorValue(backend::MissingError(*r));
        return backend::kInvalidFileAttributes;
    }
    backend::SetLastErrorValue(kErrorSuccess);
    return backend::kAttributeArchive;
}

std::uint32_t GetFileVersionInfoSize(const char* path) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    std::array<std::uint16_t, 4> version{};
    // ReadImageVersion has already set the last error, and 0 tells the caller to look at it. The
    // size is the same for each image, but the file is read anyway so that a missing or
    // versionless one fails here.
    if (!backend::ReadImageVersion(path, &version))
        return 0;
    backend::SetLastErrorValue(kErrorSuccess);
    return sizeof(backend::VersionBlock);
}

bool GetFileVersionInfo(const char* path, std::uint32_t size, void* block) {
    backend::EnterHostCall();
    if (block == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard lock(backend::HostMutex());
    std::array<std::uint16_t, 4> v{};
    if (!backend::ReadImageVersion(path, &v))
        return false;
    // Checked after the file has been read, so a bad path is reported in preference to a short
    // buffer.
    if (size < sizeof(backend::VersionBlock))
        return backend::Fail(kErrorInsufficientBuffer);
    backend::VersionBlock b{};
    b.magic = backend::kVersionBlockMagic;
    b.length = sizeof(backend::VersionBlock);
    b.fixed.fileVersionMS = (std::uint32_t(v[0]) << 16) | v[1];
    b.fixed.fileVersionLS = (std::uint32_t(v[2]) << 16) | v[3];
    std::memcpy(block, &b, sizeof(b));
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

// Touches only the caller's block, so it needs neither the host mutex nor the sandbox. The pointer
// handed back lies inside that block and is valid only as long as the block is.
bool VerQueryRoot(const void* block, const FixedFileInfo** info) {
    backend::EnterHostCall();
    if (block == nullptr || info == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    const auto* b = static_cast<const backend::VersionBlock*>(block);
    if (b->magic != backend::kVersionBlockMagic)
        return backend::Fail(backend::kErrorResourceTypeNotFound);
    *info = &b->fixed;
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

} // namespace fs
} // namespace hwahost
