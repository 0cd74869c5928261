// Scratch folders for tests, and running a program as a user the folders' permissions apply to.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testsupport {

// A folder of its own for one test, inside the build tree's scratch folder (TEST_TMPDIR), made empty
// at the start and removed with everything in it at the end (permissions a test took away are given
// back first, so that the removal never fails half-way).
class ScratchDir {
  public:
    explicit ScratchDir(std::string_view name) {
        const char* root = std::getenv("TEST_TMPDIR");
        path_ = (root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                                  : std::filesystem::temp_directory_path()) /
                (std::string(name) + "-" + std::to_string(::getpid()));
        Remove();
        std::filesystem::create_directories(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() { Remove(); }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

  private:
    void Remove() {
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec))
            return;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path_;
};

// Tests that take a permission away (a folder that may not be written, a file that may not be read)
// run the program under test through this prefix of a shell command: as root, whom permissions do not
// stop, it runs the program as the unprivileged user "nobody" (uid and gid 65534); otherwise as the
// user running the tests. The folders such a program must reach have to be open to others (0755, and
// 0777 where it writes).
inline std::string AsUserWithoutPrivileges() {
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

// Why a program cannot be run through AsUserWithoutPrivileges() here ("" when it can): as root, the
// unprivileged user must be able to run each program and reach each folder in `reach` (a checkout or
// build tree inside a folder closed to others, as a private temporary folder is, keeps it out; such a
// test is then skipped rather than failed).
inline std::string WhyNotUnprivileged(const std::vector<std::filesystem::path>& programs,
                                      const std::vector<std::filesystem::path>& reach) {
    if (::geteuid() != 0)
        return "";
    std::string checks = "true";
    for (const auto& p : programs)
        checks += " && test -x '" + p.string() + "'";
    for (const auto& p : reach)
        checks += " && test -x '" + p.string() + "' && test -d '" + p.string() + "'";
    const std::string command = AsUserWithoutPrivileges() + "sh -c \"" + checks + "\" >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return "the unprivileged user (uid 65534, through setpriv) cannot run the program or reach the "
               "test's folder from here";
    return "";
}

inline std::string ReadWholeFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::filesystem::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(content.data(), std::streamsize(content.size()));
}

} // namespace testsupport
