// The gigabit profiles: one simulated port per library MAC type of the gigabit module (1 to 70), and the
// variants the diagnostics tell apart, each with what the library reads from it once opened for
// traffic (kGbeProfileFlags): media, PHY type, offload capabilities, flash, NVM programming mode,
// link mode, whether manageability blocks PHY resets, and the shared code's flag for the library's own
// test device ids. machines/README.md ("Gigabit profiles by library MAC type") documents the same
// table; a test keeps the two alike and checks every row against the library.
//
//   const GbeProfile* p = FindGbeProfile("g129-no-flash");
//   DiagNodes nodes({GbeProfilePort(*p)});
//   TEVO_ADAPTER_NODE* node = nodes.Open(0, kGbeProfileFlags);
#pragma once
#include <string>
#include <vector>

#include "diag_nodes.h"
#include "hwatypes.h"

namespace kestrup_test {

// Transmit/receive, flash, EEPROM, exclusive use and the gigabit option under which manageability may
// block PHY resets.
inline constexpr u32 kGbeProfileFlags = 0xF0000010u;

// How the library finds the port's flash (HwaGetFlashInfoStructure).
enum class GbeFlash {
    None,     // no flash description
    Mapped,   // described, with a mapped window
    Unmapped, // described, no window (the diagnostics' flash test applies)
};

struct GbeProfile {
    const char* name; // the chip, or chip-variant
    u32 macType;      // library MAC type (HwaGetMacType)
    const char* model;
    const char* chip; // the model's `chip` key, or "" for none
    u16 device;       // the device id
    const char* keys; // further keys of the [[pci]] entry, TOML lines
    // What the library reads with kGbeProfileFlags:
    u32 media;    // HwaGetMediaType
    u32 phyType;  // vesk_phy_type
    u32 offloads; // HwaGetOffloadCapabilities
    GbeFlash flash;
    u32 nvmMode;  // HwaGetNvmProgrammingMode
    u32 linkMode; // HwaGetLinkMode
    bool phyResetBlocked;
    bool emulated; // the shared code's flag for the library's own test device ids
};

const std::vector<GbeProfile>& GbeProfiles();
// The profile of that name; NULL when there is none.
const GbeProfile* FindGbeProfile(const std::string& name);
// The port of a DiagNodes machine with the profile ("0000:03:00.0"; the hub's LAN function "0000:00:1f.6").
DiagPort GbeProfilePort(const GbeProfile& profile);
// A platform-hub port of any hub device id (the profiles cover only some), its flash behind BAR1 where
// the library looks for it on the g116 to g121; `keys` adds to its [[pci]] keys.
DiagPort GbeHubPort(u16 device, const std::string& keys = "");
// The table as machines/README.md shows it (header, separator and one line per profile).
std::string RenderGbeProfileTable();

} // namespace kestrup_test
