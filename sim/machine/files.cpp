/*
 * Reads whole regular files up to a size limit and decides whether a file name given for a machine
 * stays inside that machine's folder. Name checks go from text to disk: absolute paths and ".."
 * are refused first, then symbolic links are resolved and the real location is compared with the
 * real folder. Failures come back as false with a readable reason or a problem kind, except for
 * the plain yes or no of the last check. Nothing is kept between calls, so an answer holds for the
 * file system as it was at that moment.
 */
#include "hwasim/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace hwasim {

namespace fs = std::filesystem;

std::string OsReason(int error) {
    return std::generic_category().message(error);
}

namespace {

// Returns false in every case, so a caller can report and leave in one statement. Either pointer
// may be null.
bool failRead(std::string* error, FileProblem* problem, FileProblem kind, std::string text) {
    if (error)
        *error = std::move(text);
    if (problem)
        *problem = kind;
    return false;
}

std::string notRegularText(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? "a directory" : "not a regular file (a device, FIFO or socket)";
}

// Closes a descriptor at the end of a scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// True when `path` (already without links) lies inside `base`; *relative is then its path from there.
bool inside(const fs::path& base, const fs::path& path, fs::path* relative) {
    // Compares whole path parts, not characters: from /a/b, the path /a/bc becomes ../bc and is
    // refused. The base itself becomes "." and counts as inside. The disk is not consulted, so
    // links must be resolved beforehand.
    fs::path r = path.lexically_relative(base);
    if (r.empty() || *r.begin() == "..")
        return false;
    *relative = r;
    return true;
}

} // namespace

// `bytes` must not be null, while `error` and `problem` may be. Refusals before the buffer is
// cleared, such as a missing or oversized file, leave its old contents in place.
bool ReadRegularFile(const fs::path& path, std::uint64_t maxBytes, std::vector<std::uint8_t>* bytes,
                     std::string* error, FileProblem* problem) {
    if (problem)
        *problem = FileProblem::None;
    // Not blocking: opening a FIFO for reading would wait for a writer.
    Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) {
        const int e = errno;
        return failRead(error, problem, e == ENOENT ? FileProblem::Missing : FileProblem::Unreadable,
                        OsReason(e));
    }
    struct stat st {};
    // Asks about the opened descriptor, not the path, so the checks apply to the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0)
        return failRead(error, problem, FileProblem::Unreadable, OsReason(errno));
    if (!S_ISREG(st.st_mode))
        return failRead(error, problem, FileProblem::NotRegular, notRegularText(st));
    auto tooLarge = [&](std::uint64_t size) {
        return failRead(error, problem, FileProblem::TooLarge,
                        "holds " + std::to_string(size) + " bytes, more than the " +
                            std::to_string(maxBytes) + " it may have");
    };
    if (std::uint64_t(st.st_size) > maxBytes)
        return tooLarge(std::uint64_t(st.st_size));
    // The size may change while it is read: never take more than the limit allows. One byte of room
    // past the size the file had lets the read see its end without growing (and copying) a whole image.
    // The file goes into the room the caller's vector has (a store's recycled buffer); a failure from here
    // on leaves it empty.
    std::vector<std::uint8_t>& data = *bytes;
    data.clear();
    data.resize(std::size_t(std::min<std::uint64_t>(maxBytes + 1, std::uint64_t(st.st_size) + 1)));
    auto emptied = [&data](bool result) {
        data.clear();
        return result;
    };
    std::size_t have = 0;
    while (true) {
        // A full buffer means the file grew since fstat. Room is added in steps of 4096 up to one
        // byte past the limit, and filling that last byte proves the file too large.
        if (have == data.size()) {
            if (data.size() > maxBytes)
                return emptied(tooLarge(data.size()));
            data.resize(std::min<std::uint64_t>(maxBytes + 1, std::uint64_t(data.size()) + 4096));
            if (have == data.size())
                break;
        }
        const ssize_t n = ::read(f.fd, data.data() + have, data.size() - have);
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (errno == EINTR)
                continue;
            return emptied(failRead(error, problem, FileProblem::Unreadable, OsReason(errno)));
        }
        if (n == 0)
            break;
        have += std::size_t(n);
    }
    if (have > maxBytes)
        return emptied(tooLarge(have));
    data.resize(have);
    return true;
}

// On success *out holds the resolved path, the path relative to the folder and whether the file
// exists. On refusal only *why is set. With mustExist off, a missing file is accepted if its
// folder exists.
bool ResolveMachineFile(const fs::path& baseDir, std::string_view text, bool mustExist, MachineFile* out,
                        std::string* why) {
    const std::string name(text);
    auto refuse = [&](std::string message) {
        *why = std::move(message);
        return false;
    };
    if (name.empty())
        return refuse("empty file name");
    const fs::path p(name);
    if (p.is_absolute())
        return refuse("'" + name + "' is an absolute path; name a file inside the machine's folder");
    for (const fs::path& part : p)
        if (part == "..")
            return refuse("'" + name + "' leads out of the machine's folder ('..')");
    if (!p.has_filename() || p.filename() == ".")
        return refuse("'" + name + "' names a folder, not a file");

    std::error_code ec;
    const fs::path base = baseDir.empty() ? fs::current_path(ec) : baseDir;
    fs::path realBase = fs::canonical(base, ec);
    // canonical fails when the folder does not exist; the cleaned absolute path then serves for
    // the comparison.
    if (ec)
        realBase = fs::absolute(base, ec).lexically_normal();
    const fs::path full = (base / p).lexically_normal();

    struct stat ls {};
    // lstat looks at a link itself, so a dangling link is refused here and not mistaken for a free
    // name, which would let a new file appear wherever the link points.
    if (::lstat(full.c_str(), &ls) == 0) {
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0)
            return refuse("'" + name + "' is a symbolic link to nothing");
        const fs::path real = fs::canonical(full, ec);
        if (ec)
            return refuse("cannot reach '" + name + "': " + ec.message());
        fs::path relative;
        if (!inside(realBase, real, &relative))
            return refuse("'" + name + "' leads out of the machine's folder (through a symbolic link)");
        if (!S_ISREG(st.st_mode))
            return refuse("'" + name + "' is " + notRegularText(st));
        *out = MachineFile{real, relative, true};
        return true;
    }
    const int e = errno;
    if (e != ENOENT && e != ENOTDIR)
        return refuse("cannot reach '" + name + "': " + OsReason(e));
    if (mustExist)
        return refuse("no file '" + name + "' in the machine's folder");
    // A file that does not exist yet cannot be resolved, so its folder is resolved and checked in
    // its place.
    const fs::path parent = full.parent_path();
    struct stat ps {};
    if (::stat(parent.c_str(), &ps) != 0 || !S_ISDIR(ps.st_mode))
        return refuse("the folder of '" + name + "' does not exist");
    const fs::path realParent = fs::canonical(parent, ec);
    if (ec)
        return refuse("cannot reach the folder of '" + name + "': " + ec.message());
    fs::path relative;
    // Directly in the machine's folder `relative` stays empty, and the result below is the bare
    // file name.
    if (realParent != realBase && !inside(realBase, realParent, &relative))
        return refuse("'" + name + "' leads out of the machine's folder (through a symbolic link)");
    *out = MachineFile{realParent / full.filename(), (relative / full.filename()).lexically_normal(), false};
    return true;
}

bool StaysInside(const fs::path& base, const fs::path& path) {
    std::error_code ec;
    const fs::path realBase = fs::canonical(base, ec);
    if (ec)
        return false;
    fs::path at = fs::absolute(path, ec).lexically_normal();
    // Climbs to the nearest ancestor that exists, since the missing rest cannot contain links. A
    // dangling link counts as existing here, and canonical then fails on it, which gives false.
    while (fs::symlink_status(at, ec).type() == fs::file_type::not_found) {
        if (!at.has_relative_path())
            return false;
        at = at.parent_path();
    }
    const fs::path real = fs::canonical(at, ec);
    fs::path relative;
    return !ec && (real == realBase || inside(realBase, real, &relative));
}

} // namespace hwasim
