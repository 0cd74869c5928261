// Scratch folders and whole files of the tests (scratch.h).
#include "scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "kestrup_test_paths.h"

namespace fs = std::filesystem;

namespace kestrup_test {

// Gives tests folders of their own, and reads and writes whole files. ScratchDir derives a path
// from the running test, empties it and creates it; ScratchFolder adds removal when the object
// goes. Both clear through RemoveAll, which restores permissions before it deletes.
// WhyNotUnprivileged tries out the access under the same prefix that AsUserWithoutPrivileges hands
// to the tests. An empty TEST_TMPDIR counts as unset.
fs::path ScratchRoot() {
    const char* env = std::getenv("TEST_TMPDIR");
    return fs::path(env != nullptr && *env != '\0' ? env : KESTRUP_TEST_TMPDIR);
}

namespace {

// A test's name as one folder name: parameterised names carry '/'.
std::string FolderName(std::string name) {
    // "Sizes/Copy.Works/0" becomes "Sizes_Copy.Works_0", one path component instead of three.
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '.';
        if (!plain) {
            c = '_';
        }
    }
    return name;
}

// Removes a folder with everything in it, giving back the permissions a test took away first.
void RemoveAll(const fs::path& path) {
    // File system errors go into `ec` instead of being thrown, since a destructor calls this.
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return;
    }
    // The top folder comes first, as it could not be listed otherwise; inside the loop each folder
    // is opened up before increment() descends into it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Setting permissions follows a link and would change its target, which may lie outside
        // the folder.
        if (!it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path, ec);
}

} // namespace

fs::path ScratchDir(std::string_view area, std::string_view name) {
    fs::path dir = ScratchRoot() / std::string(area);
    if (const auto* info = testing::UnitTest::GetInstance()->current_test_info()) {
        dir /= FolderName(std::string(info->test_suite_name()) + "." + info->name());
    } else {
        dir /= "process-" + std::to_string(::getpid());
    }
    if (!name.empty()) {
        dir /= FolderName(std::string(name));
    }
    // Clearing comes first, so files of an earlier run cannot survive into this one;
    // create_directories throws if the folder cannot be made.
    RemoveAll(dir);
    fs::create_directories(dir);
    return dir;
}

ScratchFolder::ScratchFolder(std::string_view area, std::string_view name) : path_(ScratchDir(area, name)) {}

ScratchFolder::~ScratchFolder() {
    RemoveAll(path_);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    // One read of the whole file where its size is known (megabyte flash images are read per power cut);
    // byte by byte from a stream that cannot tell it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so the position is the size. A file that did not open
    // gives -1 and falls through to the last return, which yields no bytes.
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size >= 0 && in.seekg(0)) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        // The peek catches files that hold more than their reported size: one reporting 0 but
        // holding text passes the empty read, fails here and is read byte by byte.
        const bool whole = static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size)) &&
                           in.peek() == std::char_traits<char>::eof();
        if (whole) {
            return bytes;
        }
        // The failed attempt may have left error bits set, and seekg does nothing while the stream
        // is in a failed state.
        in.clear();
        in.seekg(0);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string AsUserWithoutPrivileges() {
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

std::string WhyNotUnprivileged(const std::vector<fs::path>& programs, const std::vector<fs::path>& reach) {
    if (::geteuid() != 0) {
        return "";
    }
    // Starting from "true" lets every check begin with "&&" and keeps the command valid when both
    // lists are empty.
    std::string checks = "true";
    for (const auto& p : programs) {
        checks += " && test -x '" + p.string() + "'";
    }
    for (const auto& p : reach) {
        // On a folder -x means it may be entered; -d rules out an executable file of that name.
        checks += " && test -x '" + p.string() + "' && test -d '" + p.string() + "'";
    }
    const std::string command = AsUserWithoutPrivileges() + "sh -c \"" + checks + "\" >/dev/null 2>&1";
    // Also non-zero when setpriv itself cannot be run.
    if (std::system(command.c_str()) != 0) {
        return "the unprivileged user (uid 65534, through setpriv) cannot run the program or reach the "
               "test's folder from here";
    }
    return "";
}

} // namespace kestrup_test
