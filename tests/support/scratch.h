// Where tests write: one scratch folder per test inside the build tree (TEST_TMPDIR as ctest sets it, else
// the build tree's own), never the system's temporary folder. Reading and writing whole files, and running
// a program as a user the folders' permissions apply to.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrup_test {

// The build tree's scratch folder: TEST_TMPDIR as ctest sets it, else the one the build made (a test
// program started by hand writes there too).
std::filesystem::path ScratchRoot();

// An empty folder for the running test: <root>/<area>/<suite>.<test>[/<name>], made afresh on every call
// (whatever a test before left there, permissions it took away included, goes first). Parameterised cases
// and the shards of one program each get their own; outside a test the process id names it.
std::filesystem::path ScratchDir(std::string_view area, std::string_view name = {});

// A ScratchDir that is removed with everything in it when the object goes (permissions a test took away
// are given back first, so that the removal never fails half-way).
class ScratchFolder {
  public:
    explicit ScratchFolder(std::string_view area, std::string_view name = {});
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

  private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);                // "" when it does not exist
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path); // empty when it does not exist
void WriteFile(const std::filesystem::path& path, std::string_view text);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Tests that take a permission away (a folder that may not be written, a file that may not be read)
// run the program under test through this prefix of a shell command: as root, whom permissions do not
// stop, it runs the program as the unprivileged user "nobody" (uid and gid 65534); otherwise as the
// user running the tests. The folders such a program must reach have to be open to others (0755, and
// 0777 where it writes).
std::string AsUserWithoutPrivileges();

// Why a program cannot be run through AsUserWithoutPrivileges() here ("" when it can): as root, the
// unprivileged user must be able to run each program and reach each folder in `reach` (a checkout or
// build tree inside a folder closed to others, as a private temporary folder is, keeps it out; such a
// test is then skipped rather than failed).
std::string WhyNotUnprivileged(const std::vector<std::filesystem::path>& programs,
                               const std::vector<std::filesystem::path>& reach);

} // namespace kestrup_test
