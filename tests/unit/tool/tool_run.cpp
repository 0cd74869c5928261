// Runs the update tool in-process in a scratch folder, its standard output and error captured.
#include "tool_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "update.h"
#include "test_machine.h"

namespace {

// Swaps a standard stream's file descriptor for a file of the test's scratch folder while it lives
// (tmpfile() would make it in the system's temporary folder).
class FdCapture {
  public:
    explicit FdCapture(int fd) : fd_(fd) {
        // The descriptor number goes into the folder name, so the captures of descriptors 1 and 2
        // don't share a file.
        const std::filesystem::path path =
            kestrup_test::ScratchDir("kestrup-tool-output", "fd" + std::to_string(fd)) / "captured";
        file_ = std::fopen(path.c_str(), "w+b");
        // A duplicate keeps the original stream reachable, because dup2 closes what fd_ referred
        // to.
        saved_ = dup(fd_);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fd_) < 0) {
            ADD_FAILURE() << "cannot redirect file descriptor " << fd_;
        }
    }
    // Puts the descriptor back and returns what was written to it.
    std::string Finish() {
        std::string text;
        // Setting saved_ to -1 and file_ to null makes a second call harmless; the destructor
        // relies on this after an explicit Finish.
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        if (file_ != nullptr) {
            // Both descriptors share one file position, which stands at the end after the writes.
            rewind(file_);
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) {
                text.append(buffer, n);
            }
            fclose(file_);
            file_ = nullptr;
        }
        return text;
    }
    ~FdCapture() { Finish(); }

  private:
    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
};

} // namespace

void ToolDirTest::SetUp() {
    savedCwd_ = std::filesystem::current_path().string();
    dir_ = kestrup_test::ScratchDir("kestrup-tool").string();
    std::filesystem::current_path(dir_);
}

void ToolDirTest::TearDown() {
    // Leaves the folder before it is deleted.
    std::filesystem::current_path(savedCwd_);
    // With an error code, remove_all reports a failure without throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

ToolRunResult ToolDirTest::RunTool(const std::vector<std::string>& args) {
    args_.assign(1, "kestrup");
    args_.insert(args_.end(), args.begin(), args.end());
    argv_.clear();
    // Pointers are taken once args_ is complete, since growing the vector could move the strings.
    for (std::string& a : args_) {
        argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);

    // Text buffered before the run must reach the real streams, not the capture.
    fflush(stdout);
    fflush(stderr);
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    ToolRunResult result;
    result.exitCode = UpdateMain(static_cast<int>(args_.size()), argv_.data());
    // Pushes the tool's buffered output into the capture files while the descriptors still point
    // there.
    fflush(stdout);
    fflush(stderr);
    result.err = err.Finish();
    result.out = out.Finish();
    return result;
}

bool ToolDirTest::ReadFile(const std::string& name, std::string* contents) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    *contents = text.str();
    return true;
}

void ToolDirTest::WriteFile(const std::string& name, const std::string& contents) const {
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out << contents;
}
