// The 10-gigabit model's receive-hashing tables, interrupt throttles, wake-up registers and tunnel port:
// the hash key (0x5C80, ten registers, the first key byte in bits 7:0), the redirection table (0x5C00,
// 32 registers, and its second bank at 0xEE80 for entries 128-511, four 8-bit entries a register with the
// queue in the low four bits), the interrupt throttle of each MSI-X vector (0x820 + 4v for the first 24,
// 0x122A0 + 4v for the others; the interval in bits 11:3), the wake-up filter enables (0x5808) and the
// wake-up status (0x5810, a written one clears a bit; a frame on the line matching an enabled filter sets
// its bit: 1 magic packet, 2 exact (to the station address of entry 0), 3 multicast the receive filters
// take, 4 broadcast), the tunnel UDP port (0x507C, bits 15:0), and the
// receive split control of queues 0-15 seen again in their queue blocks (0x1014 + 0x40 q, the place a VF's
// queue register reaches); and the receive queue a frame's pool steers it to (MRQC 0x5818 mode 0xA: 32
// pools of four queues, 0xB: 64 pools of two with hashing inside the pool, 0x8: 64 pools of two without).
#include "xgbe/xgbe.h"

#include <algorithm>

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kRssKey = 0x05C80;
constexpr std::uint32_t kRssKeyRegisters = 10;
constexpr std::uint32_t kReta = 0x05C00;
constexpr std::uint32_t kRetaRegisters = 32;
constexpr std::uint32_t kEreta = 0x0EE80; // 0xEE00 + 4 r for register r from 32
constexpr std::uint32_t kEretaRegisters = 96;
constexpr std::uint32_t kEitr = 0x00820;
constexpr std::uint32_t kEitrLowVectors = 24;
constexpr std::uint32_t kEitrHigh = 0x122A0;
constexpr std::uint32_t kEitrVectors = 64;
constexpr std::uint32_t kWufc = 0x05808;
constexpr std::uint32_t kWus = 0x05810;
constexpr std::uint32_t kVxlanPort = 0x0507C;
constexpr Field kWakeMagic = Bit(1);
constexpr Field kWakeExact = Bit(2);
constexpr Field kWakeMulticast = Bit(3);
constexpr Field kWakeBroadcast = Bit(4);
constexpr std::uint32_t kStationLow = 0x05400; // receive-address entry 0
constexpr std::uint32_t kStationHigh = 0x05404;
constexpr unsigned kMagicSyncBytes = 6;
constexpr unsigned kMagicCopies = 16;

// Whether the frame's data after the addresses holds a magic packet for `station`: six bytes of 0xFF, then
// the station address sixteen times.
bool HasMagicPacket(std::span<const std::uint8_t> frame, const std::uint8_t station[6]) {
    constexpr std::size_t kPattern = kMagicSyncBytes + 6 * kMagicCopies;
    for (std::size_t at = 12; at + kPattern <= frame.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < kPattern && match; ++i)
            match = frame[at + i] == (i < kMagicSyncBytes ? 0xFF : station[(i - kMagicSyncBytes) % 6]);
        if (match)
            return true;
    }
    return false;
}

constexpr std::uint32_t kMrqc = 0x05818;
constexpr std::uint32_t kVtCtl = 0x051B0;
constexpr Field kMrqcMode{0, 4};
constexpr std::uint32_t kMrqcPools32 = 0xA; // 32 pools of four queues
constexpr std::uint32_t kMrqcPools64 = 0xB; // 64 pools of two queues
constexpr std::uint32_t kMrqcPoolsOnly = 0x8; // 64 pools of two queues, no hashing inside a pool
constexpr Field kVtCtlEnable = Bit(0);
// The receive split control of queues 0-15 has its own bank and shows again in each queue's block
// (0x1014 + 0x40 q), where a VF's queue registers land.
constexpr std::uint32_t kSrrctl = 0x02100;
constexpr std::uint32_t kSrrctlInBlock = 0x01014;
constexpr std::uint32_t kSrrctlBankQueues = 16;
constexpr std::uint32_t kQueueBlockStride = 0x40;
constexpr Field kRetaQueue{0, 4};
constexpr Field kEitrInterval{3, 9};
constexpr Field kVxlanPortField{0, 16};

std::uint32_t EitrOffset(unsigned vector) {
    return vector < kEitrLowVectors ? kEitr + 4 * vector : kEitrHigh + 4 * vector;
}

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::rssRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "RSSRK", .offset = kRssKey, .count = kRssKeyRegisters},
        {.name = "RETA", .offset = kReta, .count = kRetaRegisters},
        {.name = "ERETA", .offset = kEreta, .count = kEretaRegisters},
        {.name = "EITR", .offset = kEitr, .readOnly = ~kEitrInterval.mask(), .count = kEitrLowVectors},
        {.name = "EITR_HIGH",
         .offset = kEitrHigh + 4 * kEitrLowVectors,
         .readOnly = ~kEitrInterval.mask(),
         .count = kEitrVectors - kEitrLowVectors},
        {.name = "WUFC", .offset = kWufc},
        {.name = "WUS", .offset = kWus, .writeOneToClear = ~0u},
        {.name = "VXLANCTRL", .offset = kVxlanPort, .readOnly = ~kVxlanPortField.mask()},
        {.name = "SRRCTL_IN_BLOCK",
         .offset = kSrrctlInBlock,
         .onRead = &XgbeModel::srrctlAliasRead,
         .onWrite = &XgbeModel::srrctlAliasWritten,
         .count = kSrrctlBankQueues,
         .stride = kQueueBlockStride},
    };
    return kRows;
}

std::uint32_t XgbeModel::srrctlAliasRead(RegisterAccess& a) {
    return regs_.peek(kSrrctl + 4 * a.index);
}

void XgbeModel::srrctlAliasWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    regs_.poke(kSrrctl + 4 * a.index, a.value);
}

std::uint8_t XgbeModel::rssKeyByte(unsigned index) const {
    if (index >= 4 * kRssKeyRegisters)
        return 0;
    return std::uint8_t(regs_.peek(kRssKey + 4 * (index / 4)) >> (8 * (index % 4)));
}

unsigned XgbeModel::rssQueue(unsigned entry) const {
    if (entry >= 4 * (kRetaRegisters + kEretaRegisters))
        return 0;
    const unsigned reg = entry / 4;
    const std::uint32_t value =
        regs_.peek(reg < kRetaRegisters ? kReta + 4 * reg : kEreta + 4 * (reg - kRetaRegisters));
    return kRetaQueue.get(value >> (8 * (entry % 4)));
}

unsigned XgbeModel::throttleInterval(unsigned vector) const {
    if (vector >= kEitrVectors)
        return 0;
    return kEitrInterval.get(regs_.peek(EitrOffset(vector)));
}

void XgbeModel::latchWakeUp(std::span<const std::uint8_t> frame) {
    const std::uint32_t enabled = regs_.peek(kWufc);
    if (enabled == 0 || frame.size() < 14)
        return;
    const std::uint32_t low = regs_.peek(kStationLow);
    const std::uint32_t high = regs_.peek(kStationHigh);
    const std::uint8_t station[6] = {std::uint8_t(low),       std::uint8_t(low >> 8),
                                     std::uint8_t(low >> 16), std::uint8_t(low >> 24),
                                     std::uint8_t(high),      std::uint8_t(high >> 8)};
    const bool broadcast =
        std::all_of(frame.begin(), frame.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
    const bool group = (frame[0] & 1) != 0;
    const bool exact = !group && std::equal(frame.begin(), frame.begin() + 6, station);
    std::uint32_t seen = 0;
    if (broadcast)
        seen |= kWakeBroadcast.mask();
    else if (group && acceptsAddress(frame.data()))
        seen |= kWakeMulticast.mask();
    if (exact)
        seen |= kWakeExact.mask();
    if ((broadcast || group || exact) && HasMagicPacket(frame, station))
        seen |= kWakeMagic.mask();
    regs_.poke(kWus, regs_.peek(kWus) | (seen & enabled));
}

std::optional<unsigned> XgbeModel::poolQueue(std::span<const std::uint8_t> frame) const {
    if (frame.size() < 6 || !kVtCtlEnable.get(regs_.peek(kVtCtl)))
        return std::nullopt;
    const std::uint32_t mode = kMrqcMode.get(regs_.peek(kMrqc));
    if (mode != kMrqcPools32 && mode != kMrqcPools64 && mode != kMrqcPoolsOnly)
        return std::nullopt;
    const std::uint64_t pools = addressPools(frame.data());
    if (pools == 0)
        return std::nullopt;
    unsigned pool = 0;
    while (((pools >> pool) & 1) == 0)
        ++pool;
    return pool * (mode == kMrqcPools32 ? 4u : 2u);
}

} // namespace hwasim::xgbe
