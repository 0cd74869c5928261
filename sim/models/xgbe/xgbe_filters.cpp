// The 10-gigabit controllers' receive filters: the tables the driver programs and the decisions the
// receive path takes from them (which destination addresses and VLANs pass, and for which pools).
//
// The receive-address entries 1-15 (0x5408 on), the second bank of entries (0xA280 on) and their pool
// words (0xA600 on) and the filter control register (0x5080) are storage the first generation uses
// otherwise (its pool bits and VLAN pool tables); they stay unlisted rows here and are read as the
// later generations lay them out.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kFctrl = 0x05080;
constexpr std::uint32_t kMcstctrl = 0x05090;
constexpr std::uint32_t kMta = 0x05200;
constexpr std::uint32_t kVtCtl = 0x051B0;
constexpr std::uint32_t kVfta = 0x0A000;
constexpr std::uint32_t kVlvf = 0x0F100;
constexpr std::uint32_t kVlvfPools = 0x0F200;
constexpr std::uint32_t kUta = 0x0F400;
constexpr std::uint32_t kPoolWords = 0x0A600;

constexpr unsigned kTableWords = 128;
constexpr unsigned kVlvfSlots = 64;
constexpr unsigned kEntriesT101 = 16;
constexpr unsigned kEntries = 128;

constexpr Field kFctrlMulticastPromiscuous = Bit(8);
constexpr Field kFctrlUnicastPromiscuous = Bit(9);
constexpr Field kFctrlBroadcastAccept = Bit(10);
constexpr Field kMcstctrlFilterType{0, 2};
constexpr Field kMcstctrlEnable = Bit(2);
constexpr Field kVtCtlEnable = Bit(0);
constexpr Field kRahAddress{0, 16};
constexpr Field kRahValid = Bit(31);
constexpr Field kVlvfId{0, 12};
constexpr Field kVlvfInUse = Bit(31);

std::uint32_t EntryLow(unsigned n) {
    return n < 16 ? 0x05400 + 8 * n : 0x0A200 + 8 * n;
}

std::uint64_t Address48(const std::uint8_t mac[6]) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 6; ++i)
        v |= std::uint64_t(mac[i]) << (8 * i);
    return v;
}

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::filterRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "MCSTCTRL", .offset = kMcstctrl, .readOnly = ~0x7u},
        {.name = "MTA", .offset = kMta, .count = kTableWords},
        {.name = "VT_CTL", .offset = kVtCtl},
        {.name = "VFTA", .offset = kVfta, .count = kTableWords},
        {.name = "VLVF", .offset = kVlvf, .readOnly = 0x7FFFF000u, .count = kVlvfSlots},
        {.name = "VLVFB", .offset = kVlvfPools, .count = 2 * kVlvfSlots},
        {.name = "UTA", .offset = kUta, .count = kTableWords},
    };
    return kRows;
}

int XgbeModel::addressEntry(const std::uint8_t mac[6]) const {
    const unsigned entries = settings_.chip == Chip::T101 ? kEntriesT101 : kEntries;
    const std::uint64_t wanted = Address48(mac);
    for (unsigned n = 0; n < entries; ++n) {
        const std::uint32_t high = regs_.peek(EntryLow(n) + 4);
        if (!kRahValid.get(high))
            continue;
        const std::uint64_t held = regs_.peek(EntryLow(n)) | std::uint64_t(kRahAddress.get(high)) << 32;
        if (held == wanted)
            return int(n);
    }
    return -1;
}

std::uint64_t XgbeModel::addressPools(const std::uint8_t mac[6]) const {
    const int n = addressEntry(mac);
    if (n < 0 || settings_.chip == Chip::T101)
        return 0;
    return regs_.peek(kPoolWords + 8 * unsigned(n)) |
           std::uint64_t(regs_.peek(kPoolWords + 8 * unsigned(n) + 4)) << 32;
}

bool XgbeModel::acceptsAddress(const std::uint8_t mac[6]) const {
    const std::uint32_t fctrl = regs_.peek(kFctrl);
    const std::uint64_t address = Address48(mac);
    if (address == 0xFFFFFFFFFFFFull)
        return kFctrlBroadcastAccept.get(fctrl) != 0;
    if ((mac[0] & 1) == 0)
        return kFctrlUnicastPromiscuous.get(fctrl) != 0 || addressEntry(mac) >= 0;
    // The receive-address entries match the whole destination, a group address held in one included.
    if (kFctrlMulticastPromiscuous.get(fctrl) != 0 || addressEntry(mac) >= 0)
        return true;
    const std::uint32_t control = regs_.peek(kMcstctrl);
    if (!kMcstctrlEnable.get(control))
        return false;
    // The hash is twelve bits of the address's top end: bits 47:36, 46:35, 45:34 or 43:32 by type.
    static constexpr unsigned kHashShift[4] = {36, 35, 34, 32};
    const unsigned hash = unsigned(address >> kHashShift[kMcstctrlFilterType.get(control)]) & 0xFFF;
    return (regs_.peek(kMta + 4 * (hash >> 5)) >> (hash & 31)) & 1;
}

bool XgbeModel::acceptsVlan(unsigned vlan) const {
    return vlan < 4096 && ((regs_.peek(kVfta + 4 * (vlan / 32)) >> (vlan % 32)) & 1) != 0;
}

std::uint64_t XgbeModel::vlanPools(unsigned vlan) const {
    if (!kVtCtlEnable.get(regs_.peek(kVtCtl)))
        return 0;
    for (unsigned slot = 0; slot < kVlvfSlots; ++slot) {
        const std::uint32_t v = regs_.peek(kVlvf + 4 * slot);
        if (kVlvfInUse.get(v) && kVlvfId.get(v) == vlan)
            return regs_.peek(kVlvfPools + 8 * slot) | std::uint64_t(regs_.peek(kVlvfPools + 8 * slot + 4))
                                                           << 32;
    }
    return 0;
}

} // namespace hwasim::xgbe
