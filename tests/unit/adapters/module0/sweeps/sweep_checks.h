// Checks the gigabit sweeps share: what a failed run may leave instead of the NVM as before, and the device
// gone from the bus at each transaction of a clean run.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "device_api2.h"
#include "hwastatus.h"
#include "refusal_sweep.h"

namespace keltosweep {

// An NVM that verifies and still holds the board's address words (0-2), with a failure for each that
// does not hold.
inline bool NvmVerifiesWithAddress(HWA_ADAPTER_HANDLE handle, const u16 (&address)[3]) {
    const bool verifies = HwaVerifyEepromChecksum(handle) == HWA_SUCCESS;
    bool kept = true;
    for (u32 i = 0; i < 3; i++) {
        u16 word = 0;
        kept = kept && HwaReadEeprom16(handle, i, &word) == HWA_SUCCESS && word == address[i];
    }
    EXPECT_TRUE(verifies) << "the NVM after the failed run does not verify";
    EXPECT_TRUE(kept) << "the NVM after the failed run lost the board's address";
    return verifies && kept;
}

// The device gone from the bus at each transaction of the clean run in turn: the operation fails, within
// a minute of virtual time (`nowUs`).
inline void SweepOffTheBus(const kestrup_test::RefusalSweep& s, const std::function<u64()>& nowUs) {
    constexpr u64 kBoundUs = 60'000'000;
    ASSERT_TRUE(s.boot());
    ASSERT_EQ(s.run(), HWA_SUCCESS) << "the clean run";
    const std::size_t transactions = s.refusals().log().size();
    for (std::size_t k = 1; k <= transactions; k++) {
        SCOPED_TRACE(testing::Message() << "off the bus from transaction " << k << " of " << transactions);
        ASSERT_TRUE(s.boot());
        hwasim::common::RefusalRule rule;
        rule.at = k;
        rule.how = hwasim::common::Refusal::OffBus;
        s.refusals().arm(rule);
        const u64 start = nowUs();
        EXPECT_NE(s.run(), HWA_SUCCESS);
        EXPECT_LT(nowUs() - start, kBoundUs);
    }
}

} // namespace keltosweep
