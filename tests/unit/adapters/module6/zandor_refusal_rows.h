// What the switch-host refusal rows share: the ways a transaction is refused and the mailboxes' bound.
#pragma once
#include <ostream>

#include "common/refusals.h"
#include "hwatypes.h"

namespace zandortest {

// The longest a mailbox waits for its peer: the enqueue budget a connect sets (2000 tries 500 µs apart).
inline constexpr u64 kMailboxBoundUs = 2000ull * 500;

// A multicast address the requests put in the switch manager's tables.
inline constexpr u8 kMulticastMac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

struct RefusalWay {
    const char* name;
    hwasim::common::Refusal how;
};

inline constexpr RefusalWay kRefusalWays[] = {
    {"Refused", hwasim::common::Refusal::Refuse},
    {"NeverDone", hwasim::common::Refusal::NeverComplete},
    {"DoneThenRefused", hwasim::common::Refusal::LandThenFail},
};

inline void PrintTo(const RefusalWay& way, std::ostream* out) {
    *out << way.name;
}

} // namespace zandortest
