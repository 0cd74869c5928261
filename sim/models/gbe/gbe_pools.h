// Receive pools of the gigabit DMA engine: Vqpool steering by destination address and the DCE arbiter's
// steering by traffic class. The registers they read are the MAC's (MRQC 0x5818, the receive-address
// entries, VET); each model says which of the two its chip has (PoolProfile, set in describe()).
//
// The receive-pool mode is MRQC bits 2:0:
//   011b  Vqpool. A frame whose destination matches a valid receive-address entry belongs to the entry's
//         pool, which the entry's high register names in bits 25:18: a pool number on the g124, a pool
//         mask (bit 18 + pool, the lowest set bit counts) from the g125 on. Pool p's frames land on
//         receive queue p. A frame no entry claims (broadcast, promiscuous) stays where the other steering
//         puts it. Faulty form `vqpool_fault`: pool p's frames land on pool (p + 1) mod pools's queue.
//   001b  DCE arbiter (the g125, whose arbiter mode sets bit 0). The priority bits (15:13) of an 802.1Q tag
//         (EtherType VET) are the frame's traffic class (priorities from the class count up are the
//         highest class; untagged frames class 0); class c lands on receive queue c × classes. Faulty form
//         `dce_fault`: the priority is ignored and every frame lands on queue 0.
// The EtherType and five-tuple filters (gbe_steer.h) still win over both: they run afterwards.
//
// Receive-address entries 16-31 (0x54E0 + 8 (n - 16), low then high) are rows of their own
// (GbePools::registerRows) on the chips with more than 16 entries (DmaProfile::rarCount).
#pragma once
#include <cstdint>
#include <span>

#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

struct RxWriteback;

namespace reg {
constexpr std::uint32_t kPoolModeVqpool = 3;
constexpr std::uint32_t kPoolModeDce = 1;
constexpr Field kPoolMode{0, 3};
constexpr Field kRahPool{18, 8};
constexpr std::uint32_t kRalExtended = 0x54E0;
constexpr unsigned kExtendedAddressEntries = 16;
constexpr unsigned kTagPriorityShift = 13;
} // namespace reg

// Which pools a chip has.
struct PoolProfile {
    bool vqpool = false;
    bool poolMask = false; // the entries name pools by a mask (else by number)
    unsigned pools = 1;
    bool dce = false;
    unsigned dceClasses = 2;
};

// Faulty forms (defaults: the settings table, gbe_pools.cpp). Tests may change them at any time.
struct PoolKnobs {
    bool vqpoolFault = false;
    bool dceFault = false;
};

std::span<const Setting<PoolKnobs>> PoolSettingRows();

class GbePools {
  public:
    explicit GbePools(RegisterFile& regs) : regs_(regs) {}
    // Receive-address entries 16-31.
    static std::span<const Register<GbePools>> registerRows();

    PoolProfile& profile() { return profile_; }
    PoolKnobs& knobs() { return knobs_; }

    // Chooses the queue of a received frame (as it came in: without the check sequence, any VLAN tag still
    // in it) by the pool mode; `rarCount` receive-address entries, `deadEntries` (bit n: entry n) never
    // match. Leaves the write-back alone when no pool mode applies.
    void steer(std::span<const std::uint8_t> frame, unsigned rarCount, std::uint32_t deadEntries,
               RxWriteback& wb) const;

  private:
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }

    RegisterFile& regs_;
    PoolProfile profile_;
    PoolKnobs knobs_;
};

} // namespace hwasim::gbe
