// 40-gigabit ports on the family test board: where the tests of module 5 and of the "quillo" model put
// the controller's register BAR (with the flash window behind the registers) and its MSI-X BAR.
//
//   BoardFunction port = QuilloPort("quillo", "api_version = \"1.8\"");
//   session.Install(Board{.functions = {port}});
//
// Without an image of its own a port's flash is the model's default image (bank 0 valid, 32768-word
// shadow RAM), made in the machine's state folder.
#pragma once
#include <string>
#include <vector>

#include "hwatypes.h"
#include "test_machine.h"

namespace kestrup_test {

inline constexpr u64 kQuilloBar0 = 0xF0000000ull; // BAR0, 64-bit: the registers, then the flash window
inline constexpr u64 kQuilloBar0Size = 0x800000;  // 4 MiB registers + 4 MiB flash window
inline constexpr u64 kQuilloRegisterBytes = 0x400000;
inline constexpr u64 kQuilloFlashWindow = kQuilloBar0 + kQuilloRegisterBytes;
inline constexpr unsigned kQuilloMsixBarIndex = 3;
inline constexpr u64 kQuilloMsixBar = 0xF1000000ull; // BAR3, 64-bit: the MSI-X table and pending bits
inline constexpr u64 kQuilloMsixBarSize = 0x8000;
inline constexpr u16 kQuilloVendor = 0x6E2B;
inline constexpr u16 kQuilloFirstDevice = 0xC940; // the model answers to 0xC940 ... 0xC966
inline constexpr u16 kQuilloLastDevice = 0xC966;

// BAR0 (`bar0Size`: 4, 8 or 16 MiB, as the port's `register_bar_bytes`) and BAR3.
std::vector<BoardBar> QuilloBars(u64 bar0Size = kQuilloBar0Size);

// A 40-gigabit controller of `model` at `address` with the BARs above and further keys of its [[pci]]
// entry. Its ids are the model's own (device 0xC940) until a test sets them; a `register_bar_bytes`
// key in `keys` sizes BAR0 to match.
BoardFunction QuilloPort(const std::string& model = "quillo", const std::string& keys = "",
                         const std::string& address = "0000:03:00.0");

} // namespace kestrup_test
