// The 10-gigabit model's link while the MAC loops back with its link forced up: LINKS, which the VFs
// read as their own link register, shows it.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using kestrup_test::Board;
using kestrup_test::BoardMachine;

constexpr std::uint32_t kAutoc = 0x42A0;
constexpr std::uint32_t kLinks = 0x42A4;
constexpr std::uint32_t kHlreg0 = 0x4240;
constexpr std::uint32_t kMacc = 0x4330;
constexpr std::uint32_t kLoopback = 1u << 15;
constexpr std::uint32_t kLinkAndSpeed = 0x70000000u; // bit 30 link, bits 29:28 speed

TEST(XgbeDiagIov, LinksShowsTheLinkForcedUpInMacLoopback) {
    const struct {
        const char* chip;
        std::uint32_t hlreg0;
        std::uint32_t autoc; // t101, t102: link mode in bits 15:13, bit 0 forces the link up
        std::uint32_t macc;  // later chips: bit 0 forces the link up
        std::uint32_t links; // bits 30:28
    } cases[] = {
        {"t102", kLoopback, 1u << 13 | 1u, 0, 0x70000000u}, // 10G without negotiation
        {"t102", kLoopback, 0u << 13 | 1u, 0, 0x60000000u}, // 1G without negotiation
        {"t102", kLoopback, 2u << 13 | 1u, 0, 0x60000000u}, // 1G with negotiation
        {"t102", kLoopback, 3u << 13 | 1u, 0, 0x70000000u}, // 10G serial
        {"t102", 0, 1u << 13 | 1u, 0, 0},                   // forced, but not looped back
        {"t102", kLoopback, 1u << 13, 0, 0},                // looped back, not forced
        {"t104", kLoopback, 0, 1u, 0x70000000u},
        {"t104", kLoopback, 1u << 13 | 1u, 0, 0}, // AUTOC's bit does not force a t104
        {"t104", 0, 0, 1u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " HLREG0 " + std::to_string(c.hlreg0) + " AUTOC " +
                     std::to_string(c.autoc) + " MACC " + std::to_string(c.macc));
        BoardMachine board(Board{
            "xgbe",
            "",
            {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", std::string("chip = \"") + c.chip + "\"")}});
        ASSERT_TRUE(board.ok()) << board.error();
        const std::uint64_t bar = board.barBase(0, 0);
        board.machine().physWrite(bar + kAutoc, 4, c.autoc);
        board.machine().physWrite(bar + kMacc, 4, c.macc);
        board.machine().physWrite(bar + kHlreg0, 4, c.hlreg0);
        EXPECT_EQ(std::uint32_t(board.machine().physRead(bar + kLinks, 4)) & kLinkAndSpeed, c.links);
    }
}

} // namespace
