// Gigabit ports on the family test board: where the tests of module 0 and of the gigabit models put a
// controller's registers and I/O window, and the port itself.
//
//   BoardFunction port = GbePort("gbe-g124", "chip = \"g126\"");
//   port.nvm = NvmBytes(words);
//   session.Install(Board{.functions = {port}});
#pragma once
#include <string>
#include <vector>

#include "hwatypes.h"
#include "test_machine.h"

namespace kestrup_test {

inline constexpr u64 kGbeBar0 = 0xF7C00000; // the registers (BAR0, 128 KiB)
inline constexpr u64 kGbeBar0Size = 0x20000;
inline constexpr u16 kGbeIoBase = 0xE000; // the I/O window (BAR2, 32 ports)
inline constexpr u64 kGbeIoSize = 32;

// BAR0 at `bar0` and, unless `io` is 0, BAR2 at `io`.
std::vector<BoardBar> GbeBars(u64 bar0 = kGbeBar0, u16 io = kGbeIoBase);

// A gigabit controller of `model` at `address` (the platform hub's LAN function by default) with the BARs
// above and further keys of its [[pci]] entry; its ids, class and NVM are the model's own until a test
// sets them.
BoardFunction GbePort(const std::string& model, const std::string& keys = "",
                      const std::string& address = "0000:00:1f.6");

} // namespace kestrup_test
