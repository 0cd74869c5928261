// The programmable adapter on the family test board: where the tests of module 9 and of the "drisk" model
// put its BARs (the logic's two memories, then the 4-KB register window), and the adapter itself.
//
//   BoardFunction adapter = DriskAdapter("hw_lock = \"held\"");
//   session.Install(Board{.functions = {adapter}});
#pragma once
#include <string>
#include <vector>

#include "hwatypes.h"
#include "test_machine.h"

namespace kestrup_test {

inline constexpr u64 kDriskLogicBar0 = 0xD4000000;
inline constexpr u64 kDriskLogicBar1 = 0xD4010000;
inline constexpr u64 kDriskLogicBytes = 0x10000;
inline constexpr u64 kDriskWindow = 0xD4020000; // BAR2: the register window
inline constexpr u64 kDriskWindowBytes = 0x1000;

std::vector<BoardBar> DriskBars();

// The programmable adapter at `address` with the BARs above and further keys of its [[pci]] entry; its ids,
// revision and class are the model's own until a test sets them.
BoardFunction DriskAdapter(const std::string& keys = "", const std::string& address = "0000:03:00.0");

} // namespace kestrup_test
