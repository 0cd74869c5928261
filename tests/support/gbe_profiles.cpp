// The gigabit profiles (gbe_profiles.h).
#include "gbe_profiles.h"

#include <cstdio>
#include <sstream>

namespace kestrup_test {

// The caller's keys start on a new line after flash_bar, so they must not set flash_bar again:
// TOML does not allow the same key twice. Empty keys leave that one line.
DiagPort GbeHubPort(u16 device, const std::string& keys) {
    DiagPort port;
    port.address = "0000:00:1f.6";
    port.model = "gbe-hub";
    port.chip = "";
    port.device = device;
    port.keys = "flash_bar = true\n" + keys;
    return port;
}

namespace {

// These values fill the media column of the table and are the ones MediaName puts into words. The
// value 2 has no name here, so a row holding it would render as "unknown".
constexpr u32 kCopper = 0;
constexpr u32 kFibre = 1;
constexpr u32 kSerdes = 3;

using F = GbeFlash;

} // namespace

// clang-format off
const std::vector<GbeProfile>& GbeProfiles() {
    // Rows are filled by position: the first line of each runs from name to keys, the second from
    // media to emulated. A field added in the middle of GbeProfile needs a value at the same place
    // in every row, or the later values shift. Names must stay unique because FindGbeProfile stops
    // at the first match, while MAC types may repeat: 64 has four rows. The static is built on the
    // first call and not changed afterwards, so pointers into it stay valid while the tests run.
    static const std::vector<GbeProfile> kProfiles = {
        // name                 M   model         chip         device  keys
        {"g101",                1, "gbe-legacy", "g101",      0xB1B0, "",
         kFibre, 1, 0x00000000, F::None, 3, 1, false, false},
        {"g102",                3, "gbe-legacy", "g102",      0xB1B1, "",
         kCopper, 2, 0x00000000, F::None, 3, 2, false, false},
        {"g103",                6, "gbe-legacy", "g103",      0xB1B3, "",
         kCopper, 2, 0x00000000, F::None, 3, 2, false, false},
        {"g104",                7, "gbe-legacy", "g104",      0xB1B5, "",
         kCopper, 2, 0x00000000, F::None, 3, 2, false, false},
        {"g105",                8, "gbe-legacy", "g105",      0x1027, "",
         kFibre, 2, 0x00000000, F::None, 3, 1, false, false},
        {"g107",               11, "gbe-legacy", "g107",      0xC900, "",
         kCopper, 3, 0x00000000, F::None, 3, 2, false, false},
        {"g108",               13, "gbe-legacy", "g108",      0xC905, "",
         kCopper, 3, 0x00000000, F::None, 3, 2, false, false},
        {"g109",               20, "gbe-g109",   "g109",      0xC908, "",
         kCopper, 4, 0x00002055, F::None, 3, 2, false, false},
        {"g111",               30, "gbe-g109",   "g111",      0xC912, "",
         kCopper, 2, 0x00002055, F::None, 3, 2, false, false},
        {"g112",               31, "gbe-g109",   "g112",      0xC913, "",
         kCopper, 8, 0x00012055, F::None, 3, 2, false, false},
        {"g114",               40, "gbe-g114",   "",          0xC914, "",
         kCopper, 5, 0x00002055, F::None, 3, 2, false, false},
        {"g122",               57, "gbe-hub",    "",          0xC934, "",
         kCopper, 9, 0x00002055, F::Mapped, 3, 2, false, false},
        {"g123",               58, "gbe-hub",    "",          0xC93E, "",
         kCopper, 9, 0x00002055, F::Mapped, 3, 2, false, false},
        {"hub-next",           59, "gbe-hub",    "",          0xB14C, "",
         kCopper, 9, 0x00002055, F::None, 3, 2, false, false},
        {"g124",               60, "gbe-g124",   "g124",      0xB151, "",
         kCopper, 2, 0x00002055, F::None, 3, 2, false, false},
        {"g125",               62, "gbe-g124",   "g125",      0xB155, "",
         kCopper, 2, 0x0809E055, F::None, 3, 2, false, false},
        {"g126",               64, "gbe-g124",   "g126",      0xB15D, "",
         kCopper, 2, 0x0D652055, F::None, 3, 2, false, false},
        {"g126-serdes",        64, "gbe-g124",   "g126",      0xB15D, "link_mode = \"serdes\"",
         kSerdes, 1, 0x0D652055, F::None, 3, 5, false, false},
        {"g126-phy-reset-blocked", 64, "gbe-g124", "g126",    0xB15D, "manc = 0x40000",
         kCopper, 2, 0x0D652055, F::None, 3, 2, true, false},
        {"g126-test-device",   64, "gbe-g124",   "g126",      0xF0E2, "link_mode = \"sgmii\"",
         kCopper, 0, 0x0D652055, F::None, 3, 3, false, true},
        {"g127",               65, "gbe-g124",   "g127",      0xB168, "",
         kCopper, 2, 0x0D652055, F::None, 3, 2, false, false},
        {"g128",               67, "gbe-g124",   "g128",      0xB16E, "",
         kCopper, 2, 0x0D652055, F::None, 3, 2, false, false},
        {"g128-sgmii",         67, "gbe-g124",   "g128",      0xB16E, "link_mode = \"sgmii\"",
         kCopper, 0, 0x0D652055, F::None, 3, 3, false, false},
        {"g129",               68, "gbe-g129",   "g129",      0xB171, "",
         kCopper, 15, 0x0D612055, F::Unmapped, 0, 2, false, false},
        {"g129-no-flash",      68, "gbe-g129",   "g129",      0xB171, "flash_size = 0",
         kCopper, 15, 0x0D612055, F::None, 2, 2, false, false},
        {"g130",               69, "gbe-g129",   "g130",      0xB17A, "",
         kCopper, 15, 0x0D612055, F::Mapped, 0, 2, false, false},
        {"g131",               70, "gbe-g129",   "g131",      0xB17C, "",
         kCopper, 15, 0x0D612055, F::Unmapped, 0, 2, false, false},
    };
    return kProfiles;
}
// clang-format on

const GbeProfile* FindGbeProfile(const std::string& name) {
    // The std::string on the left makes this a comparison of characters, not of pointers. The
    // answer points into the static table, so the caller must not free it.
    for (const GbeProfile& p : GbeProfiles()) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

// Only the columns that set up the port are copied. The expected ones, from media on, stay in the
// profile for comparison with what the library reports.
DiagPort GbeProfilePort(const GbeProfile& profile) {
    DiagPort port;
    // The platform hub's LAN function sits where the platform puts it.
    port.address = std::string(profile.model) == "gbe-hub" ? "0000:00:1f.6" : "0000:03:00.0";
    port.chip = profile.chip;
    port.model = profile.model;
    port.device = profile.device;
    port.keys = profile.keys;
    return port;
}

namespace {

const char* MediaName(u32 media) {
    switch (media) {
    case kCopper:
        return "copper";
    case kFibre:
        return "fibre";
    case kSerdes:
        return "SerDes";
    default:
        return "unknown";
    }
}

const char* FlashName(GbeFlash flash) {
    switch (flash) {
    case GbeFlash::Mapped:
        return "mapped";
    case GbeFlash::Unmapped:
        return "not mapped";
    default:
        return "none";
    }
}

} // namespace

// The header, the separator and the rows must agree in the number and order of their columns. That
// order is not quite GbeProfile's: the MAC type comes before the name.
std::string RenderGbeProfileTable() {
    std::ostringstream out;
    out << "| MAC type | profile | model | `chip` | device | further keys | media | PHY type | offloads | "
           "flash "
           "| NVM mode | link mode | PHY reset blocked | test device |\n";
    out << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const GbeProfile& p : GbeProfiles()) {
        // Both buffers hold their widest text and its terminator: 6 characters and a NUL for a
        // 16-bit id, 10 and a NUL for 32 bits of offloads. 0x2055 prints as 0x00002055.
        char device[8];
        char offloads[12];
        std::snprintf(device, sizeof device, "0x%04X", p.device);
        std::snprintf(offloads, sizeof offloads, "0x%08X", p.offloads);
        // An empty chip or keys gives an empty cell instead of a bare pair of backticks. Keys must
        // fit on one line without a vertical bar, or the Markdown row would break apart.
        out << "| " << p.macType << " | " << p.name << " | `" << p.model << "` | "
            << (p.chip[0] != '\0' ? std::string("`") + p.chip + "`" : std::string("")) << " | " << device
            << " | " << (p.keys[0] != '\0' ? std::string("`") + p.keys + "`" : std::string("")) << " | "
            << MediaName(p.media) << " | " << p.phyType << " | " << offloads << " | " << FlashName(p.flash)
            << " | " << p.nvmMode << " | " << p.linkMode << " | " << (p.phyResetBlocked ? "yes" : "no")
            << " | " << (p.emulated ? "yes" : "no") << " |\n";
    }
    return out.str();
}

} // namespace kestrup_test
