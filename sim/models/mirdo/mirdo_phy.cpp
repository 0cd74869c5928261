// The 10/100 boards' MII PHYs.
#include "mirdo/mirdo_phy.h"

#include "hwasim/wire.h"

namespace hwasim::mirdo {

namespace {

// Models the registers of an MII PHY whose link is worked out, not stored. What this side offers
// comes from registers 0 and 4, mode() matches it with the partner's abilities and picks the best,
// and read() turns that result into status, partner and speed bits. Reading register 1 changes
// state, because it updates the link latch. reset() has to run before registers 0 and 4 hold their
// defaults, since the array starts at zero.
constexpr std::uint16_t kReset = 0x8000;
constexpr std::uint16_t kLoopback = 0x4000;
constexpr std::uint16_t kSpeed100 = 0x2000;
constexpr std::uint16_t kAutoneg = 0x1000;
constexpr std::uint16_t kIsolate = 0x0400;
constexpr std::uint16_t kRestart = 0x0200;
constexpr std::uint16_t kFullDuplex = 0x0100;
// Status: 100 full/half, 10 full/half, autonegotiation able.
constexpr std::uint16_t kStatusAbilities = 0x7808;
constexpr std::uint16_t kStatusLink = 0x0004;
constexpr std::uint16_t kStatusAutonegDone = 0x0020;
constexpr std::uint16_t kAdvertiseDefault = 0x01E1;
constexpr std::uint16_t kPartnerAck = 0x4000;

// The ids the library's PHY groups name (register 2, register 3).
constexpr std::uint16_t kIdHigh = 0x5C7E;
constexpr std::uint16_t kIdA = 0x0110;
constexpr std::uint16_t kIdB = 0x0210;
constexpr std::uint16_t kIdFiber = 0x0300;

// wire_ability bits from advertisement register bits 5 to 8.
std::uint32_t FromAdvertisement(std::uint16_t reg4) {
    // The default 0x01E1 gives 0x0F, all four modes.
    return (reg4 >> 5) & 0x0F;
}

// The list's order decides: speed counts before duplex, so 100 half wins over 10 full.
std::uint32_t Best(std::uint32_t common) {
    for (std::uint32_t bit :
         {wire_ability::k100Full, wire_ability::k100Half, wire_ability::k10Full, wire_ability::k10Half})
        if (common & bit)
            return bit;
    return 0;
}

} // namespace

void MirdoPhy::reset() {
    regs_ = {};
    regs_[0] = group_ == PhyGroup::Fiber ? std::uint16_t(kSpeed100 | kFullDuplex)
                                         : std::uint16_t(kAutoneg | kSpeed100);
    regs_[4] = kAdvertiseDefault;
    // Makes the first status read after a reset report no link, even when a mode resolves at once.
    linkLatchedLow_ = true;
    ++resets_;
}

std::uint16_t MirdoPhy::id1() const {
    if (id_ != 0)
        return std::uint16_t(id_ >> 16);
    return kIdHigh;
}

std::uint16_t MirdoPhy::id2() const {
    if (id_ != 0)
        return std::uint16_t(id_);
    switch (group_) {
    case PhyGroup::A:
        return kIdA;
    case PhyGroup::Fiber:
        return kIdFiber;
    default:
        return kIdB;
    }
}

std::uint32_t MirdoPhy::abilities() const {
    // Offering nothing makes mode() return 0, so isolation takes the link down.
    if (regs_[0] & (kIsolate | kReset))
        return 0;
    if (regs_[0] & kAutoneg)
        return FromAdvertisement(regs_[4]);
    const bool fast = regs_[0] & kSpeed100;
    const bool full = regs_[0] & kFullDuplex;
    return fast ? (full ? wire_ability::k100Full : wire_ability::k100Half)
                : (full ? wire_ability::k10Full : wire_ability::k10Half);
}

bool MirdoPhy::loopback() const {
    return (regs_[0] & kLoopback) != 0;
}

std::uint32_t MirdoPhy::mode() const {
    // Loopback ignores partner, isolation and negotiation: the speed and duplex bits decide alone,
    // so the link is up without a cable.
    if (loopback()) {
        const bool fast = regs_[0] & kSpeed100;
        const bool full = regs_[0] & kFullDuplex;
        return fast ? (full ? wire_ability::k100Full : wire_ability::k100Half)
                    : (full ? wire_ability::k10Full : wire_ability::k10Half);
    }
    return Best(abilities() & partner_);
}

bool MirdoPhy::linkUp() const {
    return mode() != 0;
}

std::uint16_t MirdoPhy::read(unsigned reg) {
    reg &= 31;
    const std::uint32_t m = mode();
    // Bit 1 means 100 Mb/s and bit 0 full duplex. 10 half and no link both give 0, so the cases
    // below test m too.
    const unsigned code = m == wire_ability::k100Full   ? 3
                          : m == wire_ability::k100Half ? 2
                          : m == wire_ability::k10Full  ? 1
                                                        : 0;
    switch (reg) {
    case 1: {
        std::uint16_t v = kStatusAbilities;
        if (m != 0 && !linkLatchedLow_)
            v |= kStatusLink;
        if (m != 0 && (regs_[0] & kAutoneg))
            v |= kStatusAutonegDone;
        // The link bit latches low: the read after a drop reports it, the next one the present state.
        linkLatchedLow_ = m == 0;
        return v;
    }
    case 2:
        return id1();
    case 3:
        return id2();
    case 5: {
        if (m == 0)
            return 0;
        // Uses register 4's layout: partner 0x0F reads as 0x01E1.
        std::uint16_t v = std::uint16_t((partner_ & 0x0F) << 5) | 0x0001;
        if (group_ == PhyGroup::Fiber)
            v |= kPartnerAck;
        return v;
    }
    case 16:
        return group_ == PhyGroup::A ? regs_[16] : std::uint16_t((regs_[16] & ~0x3u) | (m != 0 ? code : 0));
    case 17:
        if (group_ != PhyGroup::A)
            return regs_[17];
        // Bit 10 is the link and bits 14:13 the code, so 100 full sets 0x6400.
        return std::uint16_t((regs_[17] & ~0x6400u) | (m != 0 ? (0x0400 | code << 13) : 0));
    default:
        return regs_[reg];
    }
}

void MirdoPhy::write(unsigned reg, std::uint16_t value) {
    reg &= 31;
    if (reg == 1 || reg == 2 || reg == 3 || reg == 5)
        return; // read only
    if (reg == 0 && (value & kReset)) {
        // The written bits replace the default of register 0 once reset() is done: 0x9200 leaves
        // 0x1000, without the 100 Mb/s bit.
        reset();
        regs_[0] = std::uint16_t(value & ~(kReset | kRestart));
        return;
    }
    if (reg == 0)
        value = std::uint16_t(value & ~kRestart); // self-clearing: negotiation resolves at once
    regs_[reg] = value;
}

} // namespace hwasim::mirdo
