// Whole-window mappings: a family's register window is mapped whole or not at all.
#include <gtest/gtest.h>

#include "hwaprim.h"
#include "hwastatus.h"
#include "ioctl_fixture.h"
#include "trace_query.h"

namespace {

using ioctltest::DriverTest;

// Maps BAR 0 at three lengths under a map limit of 4096 bytes and reads the recorded trace to see
// that each mapping is either complete or undone. The live count must be 1 while a window is held
// and 0 at the end of each case.
TEST_F(DriverTest, WholeWindowMappingRefusesAShortGrantAndGivesItBack) {
    Start("[memory]\nmap_limit = 4096\n");
    struct Case {
        u32 length;
        HWA_STATUS status;
    };
    for (const Case c : {Case{0x4000, HWA_ALLOCATED_LESS_THAN_REQUESTED}, Case{0x1000, HWA_SUCCESS},
                         Case{0xA0, HWA_SUCCESS}}) {
        SCOPED_TRACE(c.length);
        hwahost::sim::ClearTrace();
        // A non-null start value shows that the refused call itself writes null: 0x4000 exceeds
        // the limit of 4096, while 0x1000 meets it exactly.
        void* window = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(HwaMmapWholeWindow(&window, Bar(0), c.length), c.status);
        if (c.status == HWA_SUCCESS) {
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(kestrup_test::TraceMappingBalance().live, 1);
            EXPECT_EQ(HwaUnmapAddress(window, Bar(0), c.length), 0u);
        } else {
            EXPECT_EQ(window, nullptr);
        }
        const kestrup_test::MappingBalance balance = kestrup_test::TraceMappingBalance();
        EXPECT_EQ(balance.live, 0) << "a short window is given back";
        EXPECT_FALSE(balance.mismatchedUnmap);
    }
    EXPECT_EQ(HwaMmapWholeWindow(nullptr, Bar(0), 0x1000), 1u);
}

} // namespace
