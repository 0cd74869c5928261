// Keeps a program's list of threaded suites complete. The ThreadSanitizer build runs, of a program with
// such a list, only those suites (tests/CMakeLists.txt passes the list in KESTRUP_THREADED_SUITES and, in
// that build, as the case filter); every other build runs every case, and this listener fails a case that
// starts a simulated host thread while its suite is not on the list, so a new threaded case cannot slip
// past the race checks unnoticed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "hwahost/sim.h"

namespace {

class ThreadedSuitesGuard : public testing::EmptyTestEventListener {
public:
    explicit ThreadedSuitesGuard(const std::string& list) {
        std::istringstream in(list);
        for (std::string suite; std::getline(in, suite, ':');)
            if (!suite.empty())
                suites_.insert(suite);
    }

    void OnTestStart(const testing::TestInfo&) override { before_ = hwahost::sim::ThreadsStarted(); }

    void OnTestEnd(const testing::TestInfo& info) override {
        const std::uint64_t started = hwahost::sim::ThreadsStarted() - before_;
        if (started == 0 || suites_.count(info.test_suite_name()) != 0)
            return;
        // Still inside the case: the failure is the case's own, and the program fails with it.
        ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " started " << started
                      << " thread(s), but its suite is not on the program's list of threaded suites "
                         "(KESTRUP_THREADED_<program> in tests/CMakeLists.txt), which the ThreadSanitizer "
                         "build runs";
    }

private:
    std::set<std::string> suites_;
    std::uint64_t before_ = 0;
};

[[maybe_unused]] const bool kRegistered = [] {
    const char* list = std::getenv("KESTRUP_THREADED_SUITES");
    if (list != nullptr)
        testing::UnitTest::GetInstance()->listeners().Append(new ThreadedSuitesGuard(list));
    return true;
}();

} // namespace
