// 40-gigabit ports on the family test board: where the tests of module 5 and of the "quillo" model put
// the controller's register BAR (with the flash window behind the registers) and its MSI-X BAR.
//
//   BoardFunction port = QuilloPort("quillo", "api_version = \"1.8\"");
//   session.Install(Board{.functions = {port}});
//
// Without an image of its own a port's flash is the model's default image (bank 0 valid, 32768-word
// shadow RAM), made in the machine's state folder.
#pragma once
#include <cstdint>
#include <map>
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

// The model's default flash image (`flashBytes`, bank 0 valid with a shadow RAM of `srWords` words) with
// the given shadow-RAM words of bank 0 changed and its checksum word made good again.
std::vector<std::uint8_t> QuilloFlashWith(const std::map<u32, u16>& words, u32 srWords = 32768,
                                          u32 flashBytes = 0x800000);

// BAR0 (`bar0Size`: 4, 8 or 16 MiB, as the port's `register_bar_bytes`) and BAR3.
std::vector<BoardBar> QuilloBars(u64 bar0Size = kQuilloBar0Size);

// A 40-gigabit controller of `model` at `address` with the BARs above and further keys of its [[pci]]
// entry. Its ids are the model's own (device 0xC940) until a test sets them; a `register_bar_bytes`
// key in `keys` sizes BAR0 to match.
BoardFunction QuilloPort(const std::string& model = "quillo", const std::string& keys = "",
                         const std::string& address = "0000:03:00.0");

// The board named "quillo" of the one port given, moved in (its flash image of megabytes not copied).
Board QuilloBoardOf(BoardFunction port);

// Boards the family tells apart by their device id (those of adapters/module5/shared/quillo_devids.h):
// the external-PHY boards and the second-generation controller behind a Broadcom PHY, each with the keys
// that give its firmware the matching MDIO port capability and PHY address select register, and its PHYs
// the identity registers of their kind.
struct QuilloBoardRow {
    const char* name;
    u16 deviceId;
    const char* keys;
};
inline constexpr QuilloBoardRow kQuilloPhyBoards[] = {
    // An SFP+ card whose PHY sits on I2C (MDIO port mode 2).
    {"cortina", 0xC94B,
     "mdio_port = 0\nmdio_port_mode = 2\nphy_ports = 0x3\nphy_addresses = [0, 1, 0, 0]\nphy_id = 0x6E2B5050"},
    // Aquantia-type copper PHYs on clause 45.
    {"aquantia", 0xC954, "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [0, 1, 0, 0]\nphy_id = 0x03A1B4E2"},
    {"birrel-a", 0xC950, "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [2, 3, 0, 0]\nphy_id = 0x6E2B5010"},
    {"birrel-b", 0xC958, "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [2, 3, 0, 0]\nphy_id = 0x6E2B5011"},
    // A clause-22 copper PHY.
    {"copper", 0xC951, "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [1, 2, 0, 0]\nphy_id = 0x6E2B5020"},
    // Yonn PHYs (identity 0x002B in register 1.2): the I2C port is the MDIO port's next one.
    {"yonn-a", 0xC955, "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [16, 17, 0, 0]\nphy_id = 0x002B5030"},
    {"yonn-b", 0xC956, "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [16, 17, 0, 0]\nphy_id = 0x002B5031"},
    // A second-generation PF (the sideband) with a Broadcom PHY.
    {"broadcom", 0xC957, "mdio_port = 1\nphy_ports = 0x3\nphy_addresses = [4, 5, 0, 0]\nphy_id = 0x6E2B5040"},
};

// The first-generation emulation platform: the model answers it like any id; its firmware's PHY is the
// platform's (PHY type 0x12, 1G), as the library assumes there without asking.
inline constexpr QuilloBoardRow kQuilloEmulationBoard = {"emulation", 0xC961,
                                                         "phy_type = 0x12\nlink_speeds = 0x04"};
// Whether the row's board carries the Yonn PHY that the family reaches through its PHY routines (where the
// FIFO and alarm tests belong), or the Broadcom PHY.
bool QuilloBoardHasYonnPhy(const QuilloBoardRow& row);
bool QuilloBoardHasBroadcomPhy(const QuilloBoardRow& row);
// A board of each generation, with no keys of its own: a first-generation QSFP+ card ("quillo_g1") and a
// second-generation SFP card ("quillo_g2").
std::vector<QuilloBoardRow> QuilloGenerationBoards();

// The port of `row`: its device id and keys, then `keys`.
BoardFunction QuilloBoardPort(const QuilloBoardRow& row, const std::string& keys = "",
                              const std::string& address = "0000:03:00.0");

} // namespace kestrup_test
