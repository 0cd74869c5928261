// The diagnostics' time and random seed come from the host's calendar clock, so a machine that fixes
// the date fixes every random choice of a run.
#include <cstdlib>

#include "hwahost/host.h"
#include "tevo_fixture.h"
#include "tevoengine.h"

namespace {

using namespace tevotest;

TEST(DiagnosticsTime, FollowsTheMachinesCalendarClock) {
    SimMachine machine({}, false, "[clock]\ncalendar_start = 1000000000\n");
    ASSERT_TRUE(machine.ok()) << machine.error();
    u64 seconds = 0;
    EXPECT_EQ(_TevoGetTime(&seconds), 1000000000u);
    EXPECT_EQ(seconds, 1000000000u);
    hwahost::thread::Sleep(2500); // virtual
    EXPECT_EQ(_TevoGetTime(nullptr), 1000000002u);
}

TEST(DiagnosticsRandom, SeededOnceFromTheCalendarClock) {
    // Seeding happens once per process, so it is watched in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SimMachine machine({}, false, "[clock]\ncalendar_start = 123456789\n");
            _TevoSeedRandom();
            const u32 first = _TevoRand();
            std::srand(123456789);
            const bool same = first == (static_cast<u32>(std::rand()) & 0x7FFF);
            // A second call does not seed again: the sequence the test set goes on.
            std::srand(5);
            const int expected = std::rand();
            std::srand(5);
            _TevoSeedRandom();
            const bool once = std::rand() == expected;
            std::exit(same && once ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DiagnosticsRandom, DrawsStayInTheFifteenBitRange) {
    std::srand(1);
    for (int i = 0; i < 1000; i++) {
        ASSERT_LE(_TevoRand(), 0x7FFFu);
    }
}

} // namespace
