// The common commands of the 100-gigabit model's firmware: capability lists, MAC addresses, link and PHY,
// alternate RAM, RSS, the side-band register command and the single commands it takes without further
// meaning.
#include <algorithm>
#include <bit>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr std::uint16_t kCapIgnored = 72; // a capability the firmware lists and nothing uses
constexpr std::uint16_t kCapSecurityRevision = 128;
constexpr std::uint32_t kCapSecRevNotEnforced = 0x1; // bit 0 of its number
constexpr std::uint32_t kMaxFrame = 9728;
constexpr std::uint32_t kMsixPerPf = 64;
// The PHY type the port's link uses (a 100-gigabit optical type) and its module bytes.
constexpr unsigned kPhyTypeBit = 52;
constexpr std::array<std::uint8_t, 3> kModuleBytes{0x11, 0x00, 0x01};
constexpr std::uint8_t kLinkPauseTx = 0x20; // link info byte 3
constexpr std::uint8_t kLinkPauseRx = 0x40;

} // namespace

bool LorvoModel::switchDevice() const {
    return ctx_->config().raw16(0x02) == 0xD110;
}

// ---- capabilities ---------------------------------------------------------------------------------------

std::vector<Capability> LorvoModel::capabilities(CapList list) const {
    const bool device = list == CapList::Device;
    const unsigned functions = unsigned(std::popcount(knobs_.validFunctions & 0xFF));
    const std::uint32_t queues = knobs_.queues;
    const std::uint32_t logicalPorts =
        knobs_.capLogicalPorts >= 0 ? std::uint32_t(knobs_.capLogicalPorts) : knobs_.ports - 1;
    std::vector<Capability> own = {
        {1, 1, 0, 0},                     // switching mode
        {2, 1, 0, 0},                     // manageability mode
        {5, knobs_.validFunctions, 0, 0}, // valid functions
        {23, device ? kVsiCount : (functions ? kVsiCount / functions : 0), 0, 0},
        {24, 1, 0x1, kTrafficClassCount},  // DCB, active TCs, maximum TCs
        {64, device ? 2048u : 512u, 6, 0}, // RSS table size and entry width
        {65, device ? queues * kPfCount : queues, 0, device ? 0 : pf() * queues},
        {66, device ? queues * kPfCount : queues, 0, device ? 0 : pf() * queues},
        {67, device ? kMsixPerPf * kPfCount : kMsixPerPf, 0, device ? 0 : pf() * kMsixPerPf},
        {71, kMaxFrame, 0, 0},
        {114, logicalPorts, 0, 0},
    };
    if (knobs_.secRevNotEnforced)
        own.push_back({kCapSecurityRevision, kCapSecRevNotEnforced, 0, 0});
    std::vector<Capability> caps;
    for (const Capability& c : own)
        if (!removedCaps_[std::size_t(list)].contains(c.id))
            caps.push_back(c);
    for (std::uint32_t i = 0; i < knobs_.capsExtra; ++i)
        caps.push_back({kCapIgnored, i, 0, 0});
    const auto& added = addedCaps_[std::size_t(list)];
    caps.insert(caps.end(), added.begin(), added.end());
    return caps;
}

// 0x000A, 0x000B: the list into the buffer, or "out of memory" with the count a buffer must hold.
std::uint16_t LorvoModel::capsCommand(Desc& desc, std::vector<std::uint8_t>& out) {
    const std::vector<Capability> caps =
        capabilities(DescGet16(desc, 2) == kOpDeviceCaps ? CapList::Device : CapList::Function);
    const std::size_t room = DescGet16(desc, 4) / kCapElementBytes;
    if (caps.size() > room) {
        DescPut32(desc, 20,
                  std::uint32_t(caps.size() - std::min<std::size_t>(caps.size(), knobs_.capsNeededShort)));
        return kRetOutOfMemory;
    }
    out.assign(caps.size() * kCapElementBytes, 0);
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const std::size_t at = i * kCapElementBytes;
        PutLe(out, at, caps[i].id, 2);
        PutLe(out, at + 4, caps[i].number, 4);
        PutLe(out, at + 8, caps[i].logical, 4);
        PutLe(out, at + 12, caps[i].physical, 4);
    }
    DescPut32(desc, 20, std::uint32_t(caps.size() + knobs_.capsCountBeyond));
    return kRetOk;
}

// ---- link and PHY ----------------------------------------------------------------------------------------

bool LorvoModel::linkUp(unsigned port) const {
    return knobs_.linkSpeed >= 0 && port < links_.size() && links_[port].enabled;
}

// The 32-byte link information of a port: topology 0, link-info byte (up, media present), pause bits,
// the maximum frame size, the speed (bit n for speed index n) and the PHY type.
std::vector<std::uint8_t> LorvoModel::linkInfo(unsigned port) const {
    std::vector<std::uint8_t> b(kLinkInfoBytes, 0);
    const PortLink& l = links_[port];
    const std::uint8_t caps = l.configured ? l.config[16] : std::uint8_t(knobs_.linkPause);
    b[2] = std::uint8_t(kLinkInfoMedia | (linkUp(port) ? kLinkInfoUp : 0));
    b[3] = std::uint8_t(((caps & 0x01) ? kLinkPauseTx : 0) | ((caps & 0x02) ? kLinkPauseRx : 0));
    PutLe(b, 6, maxFrame_, 2);
    if (linkUp(port))
        PutLe(b, 10, std::uint16_t(1u << knobs_.linkSpeed), 2);
    PutLe(b, 16, std::uint64_t{1} << kPhyTypeBit, 8);
    return b;
}

// A link change: the port's link-status event, when its events are on, into the receive ring of the
// queue that turned them on.
void LorvoModel::linkChanged(unsigned port) {
    const PortLink& l = links_[port];
    if (!l.events || std::size_t(l.eventsOn) >= kRingTransports)
        return;
    FirmwareEvent ev;
    ev.opcode = kOpLinkInfo;
    ev.params[0] = std::uint8_t(port);
    ev.params[2] = std::uint8_t(kLinkEventsEnable);
    ev.data = linkInfo(port);
    postEvent(l.eventsOn, std::move(ev));
}

void LorvoModel::setLinkSpeed(std::int64_t speed) {
    knobs_.linkSpeed = speed;
    for (unsigned p = 0; p < knobs_.ports; ++p)
        linkChanged(p);
}

void LorvoModel::resetLinks() {
    links_ = {};
    maxFrame_ = kMaxFrame;
    macLoopback_ = false;
    identifyLed_ = false;
    phyRegs_.clear();
    altRam_.clear();
    rssKeys_.clear();
    rssLuts_.clear();
}

std::uint16_t LorvoModel::linkCommand(Transport t, Desc& desc, const std::vector<std::uint8_t>& in,
                                      std::vector<std::uint8_t>& out) {
    switch (DescGet16(desc, 2)) {
    case kOpPhyAbilities: {
        // Byte 18: bit 0 qualified modules, bits 2:1 the report mode (2: the active configuration).
        if ((desc[18] & ~(kPhyReportModes | 1u)) != 0 || DescGet16(desc, 4) < kPhyAbilitiesBytes)
            return kRetInvalidArgument;
        const unsigned port = switchDevice() ? desc[16] : pf() % knobs_.ports;
        if (port >= knobs_.ports)
            return kRetInvalidArgument;
        const PortLink& l = links_[port];
        out.assign(kPhyAbilitiesBytes, 0);
        if ((desc[18] & kPhyReportModes) == kPhyReportActive && l.configured) {
            std::copy(l.config.begin(), l.config.begin() + 22, out.begin());
            out[34] = l.config[22];
        } else {
            PutLe(out, 0, std::uint64_t{1} << kPhyTypeBit, 8);
            out[16] = std::uint8_t(knobs_.linkPause);
        }
        std::copy(kModuleBytes.begin(), kModuleBytes.end(), out.begin() + 36);
        return kRetOk;
    }
    case kOpSetPhyConfig: {
        const unsigned port = desc[16];
        if (port >= knobs_.ports || in.size() < kPhyConfigBytes)
            return kRetInvalidArgument;
        PortLink& l = links_[port];
        std::copy(in.begin(), in.begin() + kPhyConfigBytes, l.config.begin());
        l.configured = true;
        if ((l.config[16] & kPhyAutoRestart) != 0)
            linkChanged(port);
        return kRetOk;
    }
    case kOpSetMacConfig:
        if (DescGet16(desc, 16) == 0)
            return kRetInvalidArgument;
        maxFrame_ = DescGet16(desc, 16);
        return kRetOk;
    case kOpRestartLink: {
        const unsigned port = desc[16];
        if (port >= knobs_.ports)
            return kRetInvalidArgument;
        links_[port].enabled = (desc[18] & kRestartLinkEnable) != 0;
        linkChanged(port);
        return kRetOk;
    }
    case kOpLinkInfo: {
        const unsigned port = desc[16];
        if (port >= knobs_.ports || DescGet16(desc, 4) < kLinkInfoBytes)
            return kRetInvalidArgument;
        PortLink& l = links_[port];
        l.events = (DescGet16(desc, 18) & kLinkEventsEnable) != 0;
        l.eventsOn = t;
        out = linkInfo(port);
        desc[18] = l.events ? std::uint8_t(kLinkEventsEnable) : 0;
        desc[19] = 0;
        return kRetOk;
    }
    }
    return kRetBadOpcode;
}

// ---- MAC addresses and the single commands -------------------------------------------------------------

std::array<std::uint8_t, 6> LorvoModel::lanAddress(unsigned port) const {
    if (port < links_.size() && links_[port].macStored)
        return links_[port].mac;
    const std::uint16_t device = ctx_->config().raw16(0x02);
    return {0x00, 0xAA, 0x00, std::uint8_t(device >> 8), std::uint8_t(device), std::uint8_t(port + 1)};
}

std::uint32_t LorvoModel::altRam(std::uint32_t address) const {
    const auto it = altRam_.find(address);
    return it == altRam_.end() ? 0 : it->second;
}

std::uint16_t LorvoModel::otherCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                       std::vector<std::uint8_t>& out) {
    const std::uint16_t datalen = DescGet16(desc, 4);
    switch (DescGet16(desc, 2)) {
    case kOpFetchMacAddresses: {
        // The PF's own LAN address; byte 19 set asks for every port's.
        const std::size_t room = datalen / kMacEntryBytes;
        const unsigned wanted = desc[19] == 1 ? knobs_.ports : 1;
        if (room == 0)
            return kRetInvalidArgument;
        const unsigned ownPort = pf() % knobs_.ports;
        std::uint8_t count = 0;
        for (unsigned i = 0; i < wanted && count < room; ++i, ++count) {
            const unsigned port = wanted == 1 ? ownPort : i;
            const std::array<std::uint8_t, 6> mac = lanAddress(port);
            out.push_back(std::uint8_t(port));
            out.push_back(0); // a LAN address
            out.insert(out.end(), mac.begin(), mac.end());
        }
        DescPut16(desc, 16, knobs_.macLanInvalid ? 0 : kMacAddressesLanValid);
        desc[20] = std::uint8_t(std::min<std::uint32_t>(count + knobs_.macCountBeyond, 0xFF));
        return kRetOk;
    }
    case kOpStoreMacAddress: {
        // Byte 17 bit 2 names the port in byte 16; else the PF's own.
        const unsigned port = (desc[17] & 0x04) != 0 ? desc[16] : pf() % knobs_.ports;
        if (port >= knobs_.ports)
            return kRetInvalidArgument;
        const std::uint16_t hi = DescGet16(desc, 18);
        const std::uint32_t lo = DescGet32(desc, 20);
        links_[port].mac = {std::uint8_t(hi >> 8),  std::uint8_t(hi),      std::uint8_t(lo >> 24),
                            std::uint8_t(lo >> 16), std::uint8_t(lo >> 8), std::uint8_t(lo)};
        links_[port].macStored = true;
        return kRetOk;
    }
    case kOpMacLoopback:
        macLoopback_ = desc[16] == 1;
        return kRetOk;
    case kOpIdentifyLed:
        identifyLed_ = desc[18] == 1;
        return kRetOk;
    case kOpPhyRegRead:
    case kOpPhyRegWrite: {
        const std::size_t size = desc[24] & 0xF;
        if (size > kPhyRegMaxBytes)
            return kRetInvalidArgument;
        std::uint64_t key = DescGet16(desc, 22);
        for (std::size_t i = 0; i < 6; ++i)
            key |= std::uint64_t(desc[16 + i]) << (16 + 8 * i);
        auto& reg = phyRegs_[key];
        if (DescGet16(desc, 2) == kOpPhyRegWrite) {
            std::copy_n(desc.begin() + 25, size, reg.begin());
            return kRetOk;
        }
        std::copy_n(reg.begin(), size, desc.begin() + 16);
        return kRetOk;
    }
    case kOpAltRamWrite:
        altRam_[DescGet32(desc, 16)] = DescGet32(desc, 20);
        altRam_[DescGet32(desc, 24)] = DescGet32(desc, 28);
        return kRetOk;
    case kOpAltRamRead:
        DescPut32(desc, 20, altRam(DescGet32(desc, 16)));
        DescPut32(desc, 28, altRam(DescGet32(desc, 24)));
        return kRetOk;
    case kOpRssKeySet:
    case kOpRssKeyGet: {
        const std::uint16_t vsi = DescGet16(desc, 16);
        if ((vsi & kRssVsiValid) == 0 || datalen != kRssKeyBytes)
            return kRetInvalidArgument;
        if (!vsiInUse(vsi & kVsiNumberMask))
            return kRetNoElement;
        std::vector<std::uint8_t>& key = rssKeys_[vsi & kVsiNumberMask];
        key.resize(kRssKeyBytes);
        if (DescGet16(desc, 2) == kOpRssKeySet)
            key = in;
        else
            out = key;
        return kRetOk;
    }
    case kOpRssLutSet:
    case kOpRssLutGet: {
        const std::uint16_t vsi = DescGet16(desc, 16);
        const std::uint16_t type = DescGet16(desc, 18) & 0x3;
        const std::uint16_t sizeBits = DescGet16(desc, 18) & 0xC;
        if ((vsi & kRssVsiValid) == 0 || type == 3)
            return kRetInvalidArgument;
        // A set of the PF's table (type 1) or a global one (type 2) names its size; a VSI's (type 0) comes
        // in any, and a get reads as much of the table as the buffer holds.
        const bool set = DescGet16(desc, 2) == kOpRssLutSet;
        if (type != 0 && set) {
            const std::size_t size = sizeBits == 0 ? 128 : sizeBits == 4 ? 512 : sizeBits == 8 ? 2048 : 0;
            if (size != datalen || (type == 2 && size == 2048))
                return kRetInvalidArgument;
        }
        if (!vsiInUse(vsi & 0x1FF))
            return kRetNoElement;
        std::vector<std::uint8_t>& lut = rssLuts_[(vsi & 0x1FF) | unsigned(type) << 12];
        if (set)
            lut = in;
        else {
            out = lut;
            out.resize(datalen);
        }
        return kRetOk;
    }
    case kOpDebugData: {
        // One block of the selected cluster, then "no more" (next selector 0xFFFF).
        out.assign(std::min<std::size_t>(datalen, 16), 0);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::uint8_t(desc[16] + i);
        DescPut16(desc, 18, 0xFFFF);
        DescPut32(desc, 20, 0);
        return kRetOk;
    }
    case kOpAltRam0904:
        // Taken and answered with the flag clear: nothing in the system gives it a meaning.
        desc[16] = 0;
        return kRetOk;
    case kOpPortWord:
    case kOpPhyDebug:
    case kOpPortSettings:
    case kOp02A4:
    case kOpAltRam0906:
        return kRetOk;
    default:
        return kRetBadOpcode;
    }
}

// ---- the side-band queue ----------------------------------------------------------------------------------

std::uint32_t LorvoModel::sidebandRegister(std::uint8_t dest, std::uint16_t address2,
                                           std::uint32_t address) const {
    const auto it = sideband_.find(std::uint64_t(dest) << 48 | std::uint64_t(address2) << 32 | address);
    return it == sideband_.end() ? 0 : it->second;
}

void LorvoModel::setSidebandRegister(std::uint8_t dest, std::uint16_t address2, std::uint32_t address,
                                     std::uint32_t value) {
    sideband_[std::uint64_t(dest) << 48 | std::uint64_t(address2) << 32 | address] = value;
}

void LorvoModel::sidebandGateWritten(RegisterAccess& a, std::uint32_t old) {
    // A stuck gate keeps its low byte whatever is written.
    if (knobs_.sidebandGateStuck)
        a.value = (a.value & ~0xFFu) | (old & 0xFFu);
}

// 0x0C00, only on the side-band queue and only through an open gate: a register of a side-band target.
std::uint16_t LorvoModel::sidebandCommand(Transport t, const std::vector<std::uint8_t>& in,
                                          std::vector<std::uint8_t>& out) {
    if (t != Transport::Sideband)
        return kRetBadOpcode;
    if (in.size() < kSidebandReadBytes || in[3] != 0x40 || in[4] != 0x0F || in[2] > 1)
        return kRetInvalidArgument;
    if ((regs_.peek(kSidebandGate) & 0xFF) != kSidebandGateOpen)
        return kRetSidebandFailed;
    out = in;
    const std::uint8_t dest = in[0];
    const std::uint16_t address2 = Le16(in, 6);
    const std::uint32_t address = Le32(in, 8);
    if (in[2] == 1) {
        if (in.size() < kSidebandMessageBytes)
            return kRetInvalidArgument;
        setSidebandRegister(dest, address2, address, Le32(in, 12));
        return kRetOk;
    }
    PutLe(out, 4, sidebandRegister(dest, address2, address), 4);
    return kRetOk;
}

} // namespace hwasim::lorvo
