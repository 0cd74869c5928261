// Runs the update tool in-process inside a scratch working directory and captures its output.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct ToolRunResult {
    int exitCode;
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// A fixture whose tests run in a fresh temporary working directory (the tool writes "update.log"
// into the current directory), removed afterwards.
class ToolDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs UpdateMain with "kestrup" followed by args, capturing standard output and standard error
    // at the file-descriptor level. The argument texts stay alive until the next run or the end of
    // the test, as the tool keeps pointers into them.
    ToolRunResult RunTool(const std::vector<std::string>& args);

    // Contents of a file in the scratch directory; FALSE when it does not exist.
    bool ReadFile(const std::string& name, std::string* contents) const;
    void WriteFile(const std::string& name, const std::string& contents) const;
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
    std::string savedCwd_;
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};
