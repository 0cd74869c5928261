// The simulated 100-gigabit controller on the family test board: where the tests of module 8 and of the
// "lorvex" model put its BAR0, and the function itself.
//
//   session.Install(Board{"lorvex", "", {LorvexPort("version_timeouts = 5")}});
#pragma once
#include <string>
#include <vector>

#include "hwatypes.h"
#include "test_machine.h"

namespace kestrup_test {

inline constexpr u64 kLorvexBar0 = 0xDC000000;   // BAR0, 64-bit prefetchable
inline constexpr u64 kLorvexBar0Size = 0x800000; // the 8-MB register space

std::vector<BoardBar> LorvexBars(u64 bar0 = kLorvexBar0);

// The controller at `address` with the BAR above and further keys of its [[pci]] entry; its ids are the
// model's own until a test sets them.
BoardFunction LorvexPort(const std::string& keys = "", const std::string& address = "0000:04:00.0");

} // namespace kestrup_test
