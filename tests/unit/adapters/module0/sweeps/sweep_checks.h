// Checks the gigabit sweeps share: what a failed run may leave instead of the NVM as before, and how long one
// may take with the device gone from the bus.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>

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

// How long an operation may take to fail with the device gone from the bus: a minute of virtual time.
inline constexpr u64 kOffBusBoundUs = 60'000'000;

} // namespace keltosweep
