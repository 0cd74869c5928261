// 100-gigabit ports on the family test board: where the tests of module 7 and of the "lorvo" model put a
// controller's BAR0, and the port itself.
//
//   BoardFunction port = LorvoPort("lorvo", "blank_flash = true");
//   port.revision = 0; // the tools queue on rings; any other revision answers on the register mailbox
//   session.Install(Board{.functions = {port}});
#pragma once
#include <string>
#include <vector>

#include "hwatypes.h"
#include "test_machine.h"

namespace kestrup_test {

inline constexpr u64 kLorvoBar0 = 0xD8000000;       // BAR0, 64-bit prefetchable
inline constexpr u64 kLorvoBar0Size = 0x2000000;    // 32 MiB
inline constexpr u64 kLorvoRegisterSize = 0x800000; // the registers, from BAR0's start
inline constexpr u64 kLorvoFlashWindow = 0x1000000; // the flash, when exposed, from 16 MiB on

// BAR0 at `bar0`.
std::vector<BoardBar> LorvoBars(u64 bar0 = kLorvoBar0);

// A 100-gigabit controller of `model` at `address` with the BAR above and further keys of its [[pci]]
// entry; its ids, revision (2: the register mailbox), class and NVM are the model's own until a test sets
// them.
BoardFunction LorvoPort(const std::string& model = "lorvo", const std::string& keys = "",
                        const std::string& address = "0000:03:00.0");

} // namespace kestrup_test
