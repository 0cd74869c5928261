// The g125's virtual functions (gbe_sriov.h).
#include "gbe/gbe_sriov.h"

#include "common/sriov_cap.h"
#include "gbe/gbe_dma.h"
#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kVfCtrl = 0x0000;
constexpr std::uint32_t kVfStatus = 0x0008;
constexpr std::uint32_t kVfRxPackets = 0x0F10;
constexpr std::uint32_t kVfTxPackets = 0x0F14;
constexpr std::uint32_t kVfRxOctets = 0x0F18;
constexpr std::uint32_t kVfTxOctets = 0x0F34;
constexpr std::uint32_t kVfRxMulticast = 0x0F3C;
constexpr std::uint32_t kVfCtrlReset = 1u << 26;
constexpr std::uint32_t kVfStatusFromPf = 0xC3; // full duplex, link up, speed bits 7:6
constexpr std::uint32_t kVfRxEnable = 0x0C8C;   // PF: receive enable per VF
constexpr std::uint32_t kRal0 = 0x5400;
constexpr std::uint32_t kRah0 = 0x5404;
constexpr unsigned kRarEntries = 16;
constexpr std::uint32_t kRahValid = 1u << 31;
// Bits 25:18, one per VF: bit 18 assigns the address to VF 0.
constexpr Field kRahPools{18, 8};
constexpr std::uint32_t kVfBarBytes = GbeVf::kWindowBytes;

// The upper limit of kMaxVfs keeps the configured count within the VF objects that exist.
constexpr Setting<SriovKnobs> kSriovSettings[] = {
    {.key = "sriov_total_vfs",
     .store = Into<&SriovKnobs::totalVfs>,
     .def = 0,
     .min = 0,
     .max = GbeSriov::kMaxVfs,
     .help = "g125: virtual functions the SR-IOV capability at 0x160 offers (TotalVFs, InitialVFs); 0: no "
             "SR-IOV capability"},
    {.key = "sriov_window_kb",
     .store = Into<&SriovKnobs::windowKb>,
     .def = 512,
     .min = 64,
     .max = 16384,
     .powerOfTwo = true,
     .expected = "expected 64 to 16384, a power of two",
     .help = "g125 with SR-IOV: size of the PF's BAR1 in KB, the memory software moves into the VF BARs"},
};

} // namespace

std::span<const Setting<SriovKnobs>> SriovSettingRows() {
    return kSriovSettings;
}

// ---- One VF's window --------------------------------------------------------------------------------------

std::span<const Register<GbeVf>> GbeVf::registerRows() {
    using M = GbeVf;
    static constexpr Register<GbeVf> kRows[] = {
        {.name = "VF_CTRL", .offset = kVfCtrl, .onWrite = &M::ctrlWritten},
        {.name = "VF_STATUS", .offset = kVfStatus, .readOnly = ~0u, .onRead = &M::statusRead},
        {.name = "VF_GPRC", .offset = kVfRxPackets, .readOnly = ~0u, .onRead = &M::counterRead},
        {.name = "VF_GPTC", .offset = kVfTxPackets, .readOnly = ~0u, .onRead = &M::counterRead},
        {.name = "VF_GORC", .offset = kVfRxOctets, .readOnly = ~0u, .onRead = &M::counterRead},
        {.name = "VF_GOTC", .offset = kVfTxOctets, .readOnly = ~0u, .onRead = &M::counterRead},
        {.name = "VF_MPRC", .offset = kVfRxMulticast, .readOnly = ~0u, .onRead = &M::counterRead},
    };
    return kRows;
}

GbeVf::GbeVf() {
    regs_.add(*this, registerRows());
}

// The reset bit is taken out of the access value, so it acts as a command and not as stored state.
// The owner then stops the queues; without an owner only the reset count changes.
void GbeVf::ctrlWritten(RegisterAccess& a, std::uint32_t) {
    if (a.value & kVfCtrlReset) {
        a.value &= ~kVfCtrlReset;
        ++resets_;
        if (owner_)
            owner_->resetVf(index_);
    }
}

// The VF has no link state of its own: it sees bits 0, 1, 6 and 7 of the PF's STATUS.
std::uint32_t GbeVf::statusRead(RegisterAccess&) {
    return owner_ ? owner_->pfRegister(kVfStatus) & kVfStatusFromPf : 0;
}

std::uint32_t GbeVf::counterRead(RegisterAccess& a) {
    switch (a.offset) {
    case kVfRxPackets:
        return counters_.rxPackets;
    case kVfTxPackets:
        return counters_.txPackets;
    case kVfRxOctets:
        return counters_.rxOctets;
    case kVfTxOctets:
        return counters_.txOctets;
    // VF_MPRC, the one remaining row that uses this hook. A new counter row needs its own case or
    // it reads as multicast packets.
    default:
        return counters_.rxMulticast;
    }
}

// ---- The capability and the routing -------------------------------------------------------------------

GbeSriov::GbeSriov(PfAccess pf) : pf_(std::move(pf)) {
    // Each VF keeps a raw pointer back to this object, so the object must stay at its address
    // while the VFs are in use.
    for (unsigned n = 0; n < kMaxVfs; ++n) {
        vfs_[n].owner_ = this;
        vfs_[n].index_ = n;
    }
}

void GbeSriov::describe(FunctionSpec& spec) const {
    if (!present())
        return;
    // AER starts the extended list at 0x100; ARI follows; SR-IOV sits at 0x160.
    SriovCapSpec sriov;
    sriov.totalVfs = std::uint16_t(knobs_.totalVfs);
    sriov.initialVfs = std::uint16_t(knobs_.totalVfs);
    sriov.vfDeviceId = kVfDeviceId;
    sriov.at = kCapabilityOffset;
    sriov.vfBarSizes[0] = kVfBarBytes;
    sriov.vfBarSizes[3] = kVfBarBytes;
    common::AddSriovCapabilities(spec, sriov);
    // Widened before the multiplication. The default of 512 KB gives a BAR of 524288 bytes.
    spec.bars[1] = BarSpec{BarKind::Mem32, std::uint64_t(knobs_.windowKb) * 1024, 0, false};
}

// Reads the enable bit from config space on each call, so software's change of it takes effect at
// once. False before a context is attached or when the capability is absent.
bool GbeSriov::vfsEnabled() const {
    if (!ctx_)
        return false;
    const std::uint16_t at = ctx_->config().findExtCapability(cap::kExtSriov);
    return at != 0 && (ctx_->config().raw16(std::uint16_t(at + sriov::kControl)) & sriov::kControlVfEnable);
}

unsigned GbeSriov::numVfs() const {
    if (!vfsEnabled())
        return 0;
    const std::uint16_t at = ctx_->config().findExtCapability(cap::kExtSriov);
    const unsigned n = ctx_->config().raw16(std::uint16_t(at + sriov::kNumVfs));
    // Software writes NumVFs, so it is capped here: callers use the result as the bound for
    // indexing vfs_.
    return n < kMaxVfs ? n : kMaxVfs;
}

// Maps a VF's two receive and two transmit queue blocks to PF queues vf and vf + kMaxVfs. For VF
// 2, offset 0x2910 becomes 0x10 within the receive block of queue 2 + kMaxVfs. Zero means the
// offset is no queue register, and vfRegister relies on that.
std::uint32_t GbeSriov::queueAlias(unsigned vf, std::uint32_t offset) {
    const std::uint32_t block = offset & ~0xFFu;
    const std::uint32_t within = offset & 0xFFu;
    // Only the first 64 bytes of each 256-byte block are passed on to the PF.
    if (within >= 0x40)
        return 0;
    switch (block) {
    case 0x2800:
        return reg::RxQueueBlock(vf) + within;
    case 0x2900:
        return reg::RxQueueBlock(vf + kMaxVfs) + within;
    case 0x3800:
        return reg::TxQueueBlock(vf) + within;
    case 0x3900:
        return reg::TxQueueBlock(vf + kMaxVfs) + within;
    default:
        return 0;
    }
}

// Queue registers go first to the PF, then the mailbox gets its offsets, and what remains lands in
// the VF's own register file. Callers must have checked vf against numVfs, as it indexes vfs_
// directly.
std::uint32_t GbeSriov::vfRegister(unsigned vf, std::uint32_t offset, bool write, std::uint32_t value) {
    // Wraps the offset into the window and aligns it to 4 bytes, which needs a window size that is
    // a power of two.
    offset &= kVfBarBytes - 4;
    if (const std::uint32_t pfOffset = queueAlias(vf, offset)) {
        return std::uint32_t(pf_(pfOffset, 4, write, value));
    }
    if (mailbox_ && isMailbox_ && isMailbox_(offset))
        return mailbox_(vf, offset, write, value);
    if (write) {
        vfs_[vf].regs_.write(offset, 4, value);
        return 0;
    }
    return std::uint32_t(vfs_[vf].regs_.read(offset, 4));
}

std::uint64_t GbeSriov::read(const Access& a) {
    // A negative VF number would become a huge unsigned one and fail the range check below.
    const unsigned vf = unsigned(a.vf);
    if (a.bar != 0 || vf >= numVfs() || a.offset >= kVfBarBytes)
        return 0; // the MSI-X window is not modelled
    // Registers are 32 bits wide: a narrower read takes its lanes, an 8-byte read two registers.
    std::uint64_t value = 0;
    // Each pass covers at most one register. An 8-byte read at 0x0F10 returns VF_GPRC in the low
    // half and VF_GPTC in the high half; a 2-byte read at 0x0F12 takes lane 2, the upper 16 bits
    // of VF_GPRC.
    for (unsigned done = 0; done < a.width;) {
        const std::uint32_t at = std::uint32_t(a.offset + done);
        const unsigned lane = at & 3u;
        const unsigned take = std::min<unsigned>(4 - lane, a.width - done);
        const std::uint32_t reg = vfRegister(vf, at & ~3u, false, 0);
        value |= (std::uint64_t(reg >> (8 * lane)) & widthMask(take)) << (8 * done);
        done += take;
    }
    return value;
}

void GbeSriov::write(const Access& a) {
    const unsigned vf = unsigned(a.vf);
    if (a.bar != 0 || vf >= numVfs() || a.offset >= kVfBarBytes)
        return;
    for (unsigned done = 0; done < a.width;) {
        const std::uint32_t at = std::uint32_t(a.offset + done);
        const unsigned lane = at & 3u;
        const unsigned take = std::min<unsigned>(4 - lane, a.width - done);
        const std::uint32_t part = std::uint32_t((a.value >> (8 * done)) & widthMask(take));
        std::uint32_t reg = part << (8 * lane);
        if (take < 4) { // a narrow write keeps the other lanes
            const std::uint32_t mask = std::uint32_t(widthMask(take)) << (8 * lane);
            // Writing the byte 0xAB at offset 1 gives reg 0xAB00 and mask 0xFF00, and the other
            // three bytes come from a read of the register. That read goes through the same
            // routing, so it has the side effects of an ordinary read.
            reg |= vfRegister(vf, at & ~3u, false, 0) & ~mask;
        }
        (void)vfRegister(vf, at & ~3u, true, reg);
        done += take;
    }
}

// Reached from the VF's own CTRL write through ctrlWritten. The mailbox is told last, after the
// queues have been stopped.
void GbeSriov::resetVf(unsigned vf) {
    // The VF's queues stop; its counters and its window's storage keep their values.
    for (std::uint32_t block : {0x2800u, 0x2900u, 0x3800u, 0x3900u}) {
        // queueAlias must recognise this offset, so kQueueControl has to stay below 0x40; a result
        // of 0 would send the write to PF offset 0.
        const std::uint32_t control = queueAlias(vf, block + reg::kQueueControl);
        // Read-modify-write, so the other control bits of the queue survive.
        pf_(control, 4, true, pf_(control, 4, false, 0) & ~reg::kQueueEnable);
    }
    if (mailboxReset_)
        mailboxReset_(vf);
}

// Finds the VF whose address filter matches the frame's destination and returns its number, which
// is also its first receive queue. An empty result means no enabled VF claims the frame, or the
// frame is shorter than an address.
std::optional<unsigned> GbeSriov::rxQueueFor(std::span<const std::uint8_t> frame) const {
    if (!present() || !vfsEnabled() || frame.size() < 6)
        return std::nullopt;
    // Packed as the address registers hold it, first byte lowest: 02:11:22:33:44:55 gives low
    // 0x33221102 and high 0x5544.
    const std::uint32_t low = std::uint32_t(frame[0]) | std::uint32_t(frame[1]) << 8 |
                              std::uint32_t(frame[2]) << 16 | std::uint32_t(frame[3]) << 24;
    const std::uint32_t high = std::uint32_t(frame[4]) | std::uint32_t(frame[5]) << 8;
    const std::uint32_t enabled = std::uint32_t(pf_(kVfRxEnable, 4, false, 0));
    for (unsigned e = 0; e < kRarEntries; ++e) {
        const std::uint32_t rah = std::uint32_t(pf_(kRah0 + 8 * e, 4, false, 0));
        if (!(rah & kRahValid) || (rah & 0xFFFF) != high ||
            std::uint32_t(pf_(kRal0 + 8 * e, 4, false, 0)) != low)
            continue;
        // A VF must be both assigned to the address and enabled for receive. If none is, the
        // search goes on with the next entry, since the same address may appear again.
        const std::uint32_t pools = kRahPools.get(rah) & enabled;
        // The lowest-numbered VF wins when several share an address; the frame goes to that one
        // alone.
        for (unsigned p = 0; p < kMaxVfs && p < numVfs(); ++p)
            if (pools >> p & 1u)
                return p;
    }
    return std::nullopt;
}

void GbeSriov::traffic(unsigned queue, bool transmit, std::size_t bytes, bool multicast) {
    // The inverse of queueAlias: queues vf and vf + kMaxVfs both count for the same VF.
    const unsigned vf = queue % kMaxVfs;
    if (!vfsEnabled() || vf >= numVfs())
        return;
    GbeVf::Counters& c = vfs_[vf].counters_;
    if (transmit) {
        c.txPackets += 1;
        c.txOctets += std::uint32_t(bytes);
    } else {
        c.rxPackets += 1;
        c.rxOctets += std::uint32_t(bytes);
        if (multicast)
            c.rxMulticast += 1;
    }
}

} // namespace hwasim::gbe
