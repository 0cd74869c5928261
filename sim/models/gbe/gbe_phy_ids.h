// Identifiers the simulated gigabit PHYs report in their registers 2 and 3 (register 2 in bits 31:16,
// register 3 without its revision in bits 15:0).
//
// These are the values machines/README.md lists. The library names the same numbers in its own PHY
// header (adapters/module0/vesk_phy_regs.h), which the simulation may not include; a test holds the two
// lists together.
#pragma once
#include <cstdint>

namespace hwasim::gbe::phyid {

// The makers' own PHYs. The G137 set is four consecutive ids, the G138 set three consecutive ids and one
// more.
constexpr std::uint32_t kQep2 = 0x2B6E0380;
constexpr std::uint32_t kQep3 = 0x2B6E03A0;
constexpr std::uint32_t kQef[4] = {0x2B6E0400, 0x2B6E0410, 0x2B6E0430, 0x2B6E0470};
constexpr std::uint32_t kG138[4] = {0x2B6E0540, 0x2B6E0550, 0x2B6E0560, 0x2B6E05A0};
constexpr std::uint32_t kG137[4] = {0x2B6E0600, 0x2B6E0610, 0x2B6E0620, 0x2B6E0630};
constexpr std::uint32_t kG139 = 0x2B6E0680;
constexpr std::uint32_t kG132 = 0x2B6E06C0;
constexpr std::uint32_t kG126 = 0x2B6E0700;
constexpr std::uint32_t kQmo = 0x2B6E0800;

// Third-party PHYs with the M88 register set.
constexpr std::uint32_t kG129 = 0x01410C00;
constexpr std::uint32_t kM88 = 0x01410C50;
constexpr std::uint32_t kM88Gen2 = 0x01410DD0;
constexpr std::uint32_t kQnv = 0x01410CA0;
constexpr std::uint32_t kQox = 0x01410CB0;

} // namespace hwasim::gbe::phyid
