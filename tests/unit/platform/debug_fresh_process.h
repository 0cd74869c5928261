// Runs a block of a test in a fresh process: the test binary is started again for this test alone,
// so process-wide state of the library (status registry, first-print time stamp, cached counter
// rate) starts as it does at program load. Failures inside the block are collected, written to the
// child's standard error (which the parent shows) and make the child exit with 1.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace fresh_process {

inline int ReportAndCount(const ::testing::TestPartResultArray& results) {
    int failures = 0;
    for (int i = 0; i < results.size(); i++) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (result.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                         result.line_number(), result.message());
            failures++;
        }
    }
    std::fflush(stderr);
    return failures;
}

} // namespace fresh_process

// With KESTRUP_INLINE_FRESH_PROCESS set in the environment the block runs in the test's own process
// instead (to debug it; the result then depends on the tests that ran before).
#define RUN_IN_FRESH_PROCESS(...)                                                                            \
    do {                                                                                                     \
        if (std::getenv("KESTRUP_INLINE_FRESH_PROCESS") != nullptr) {                                        \
            __VA_ARGS__;                                                                                     \
            break;                                                                                           \
        }                                                                                                    \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                      \
        EXPECT_EXIT(                                                                                         \
            {                                                                                                \
                ::testing::TestPartResultArray fresh_process_results;                                        \
                int fresh_process_failures = 0;                                                              \
                {                                                                                            \
                    ::testing::ScopedFakeTestPartResultReporter fresh_process_reporter(                      \
                        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,                  \
                        &fresh_process_results);                                                             \
                    [&] { __VA_ARGS__; }();                                                                  \
                }                                                                                            \
                fresh_process_failures = ::fresh_process::ReportAndCount(fresh_process_results);             \
                std::fflush(stdout);                                                                         \
                std::_Exit(fresh_process_failures != 0 ? 1 : 0);                                             \
            },                                                                                               \
            ::testing::ExitedWithCode(0), "");                                                               \
    } while (0)
