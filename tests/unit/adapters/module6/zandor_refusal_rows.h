// What the switch-host refusal rows share: the ways a transaction is refused and the mailboxes' bound.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "common/refusals.h"
#include "hwatypes.h"
#include "module6/shared/zandor_mbx.h"
#include "refusal_sweep.h"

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

// Whether a logged transaction is a PF/VF mailbox message (known by its header's type) rather than one the
// PF sends the switch manager (known by its message id).
inline bool IsPfVfMessage(const hwasim::common::LoggedTransaction& t) {
    return t.kind == hwasim::common::Transaction::Mailbox &&
           (t.opcode == ZANDOR_MSG_DATA || t.opcode == ZANDOR_MSG_CONNECT || t.opcode == ZANDOR_MSG_DISCONNECT ||
            t.opcode == ZANDOR_MSG_ERROR);
}

// Runs a request's sweep with its messages refused `way`: each refusal fails the request, none is taken
// for a success.
inline void SweepRefusedRequest(kestrup_test::RefusalSweep& sweep, const RefusalWay& way, const char* name) {
    sweep.how = way.how;
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    EXPECT_EQ(result.absorbed, 0u) << "a refused or unanswered message was taken for a success";
    std::printf("%s %s: %zu messages, %zu failed\n", way.name, name, result.transactions, result.failed);
}

// A case's name: the way, then the row's name.
template <class Row>
std::string WayAndRowName(const testing::TestParamInfo<std::tuple<RefusalWay, Row>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

} // namespace zandortest
