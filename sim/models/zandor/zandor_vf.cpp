/*
 * Models the receive and transmit queue registers a VF sees, as one register file with a row for
 * each direction. Accesses come in as BAR0 offsets, which the caller checks with claims before
 * read or write subtracts the window's start. The row hooks then use present to tell the VF's own
 * queues from the others, whose words read all ones and keep their old value when written. The
 * reset hooks compute the power-on contents from settings_, which is held by reference and must
 * outlive this object.
 */
#include "zandor/zandor_vf.h"

#include <span>

#include "zandor/zandor.h"

namespace hwasim::zandor {

namespace {

constexpr std::uint32_t kFirstByte = 0x4000 * 4; // receive queue 0
constexpr std::uint32_t kBytes = 0x8000 * 4;     // receive then transmit blocks of 256 queues
constexpr std::uint32_t kTxFirst = 0x4000 * 4;   // transmit queue 0, within the slice
constexpr unsigned kWordsPerQueue = 64;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;

// Word offsets within a queue's block.
constexpr unsigned kTxMacLow = 0;
constexpr unsigned kTxMacHigh = 1;
constexpr unsigned kTxRingLen = 2;
constexpr unsigned kTxCtl = 6;
constexpr unsigned kTxSettings = 7;
constexpr unsigned kTxInt = 12;
constexpr unsigned kRxCtl = 6;
constexpr unsigned kRxVfCtl = 7;

constexpr std::uint32_t kVfOwner = 0x40;

} // namespace

VfQueueSlice::VfQueueSlice(const ZandorSettings& settings) : settings_(settings), regs_(kBytes) {
    static constexpr Register<VfQueueSlice> kRows[] = {
        {.name = "VF_RXQ",
         .offset = 0,
         .onRead = &VfQueueSlice::rxRead,
         .onWrite = &VfQueueSlice::rxWritten,
         .resetFrom = &VfQueueSlice::rxReset,
         .count = kTxFirst / 4},
        {.name = "VF_TXQ",
         .offset = kTxFirst,
         .onRead = &VfQueueSlice::txRead,
         .onWrite = &VfQueueSlice::txWritten,
         .resetFrom = &VfQueueSlice::txReset,
         .count = kTxFirst / 4},
    };
    regs_.add(*this, std::span<const Register<VfQueueSlice>>(kRows));
    regs_.reset();
}

bool VfQueueSlice::claims(std::uint64_t offset) {
    return offset >= kFirstByte && offset < kFirstByte + kBytes;
}

std::uint64_t VfQueueSlice::read(std::uint64_t offset, unsigned width) {
    return regs_.read(offset - kFirstByte, width);
}

void VfQueueSlice::write(std::uint64_t offset, unsigned width, std::uint64_t value) {
    regs_.write(offset - kFirstByte, width, value);
}

void VfQueueSlice::reset() {
    regs_.reset();
}

// Clears just the enable bits and keeps the MAC, VLAN and ring words, unlike reset, which
// recomputes them all. With queuesStuck the transmit queues keep running, while the receive queues
// still stop.
void VfQueueSlice::functionReset() {
    for (unsigned q = 0; q < settings_.vfQueues; q++) {
        std::uint32_t& tx = regs_.stored(kTxFirst + 4 * (q * kWordsPerQueue + kTxCtl));
        if (!settings_.queuesStuck) {
            tx &= ~kTxEnable;
        }
        regs_.stored(4 * (q * kWordsPerQueue + kRxCtl)) &= ~kRxEnable;
    }
}

// For 02:11:22:33:44:55 the low word is 0x33445500 and the high word 0xFF021122. Bit 40 is the
// multicast bit, the lowest of the address's first byte.
std::uint32_t VfQueueSlice::macLow(std::uint64_t mac) {
    const bool usable = mac != 0 && ((mac >> 40) & 1) == 0;
    return usable ? static_cast<std::uint32_t>(mac << 8) : 0;
}

std::uint32_t VfQueueSlice::macHigh(std::uint64_t mac) {
    const bool usable = mac != 0 && ((mac >> 40) & 1) == 0;
    return usable ? 0xFF000000u | static_cast<std::uint32_t>(mac >> 24) : 0;
}

// The index counts words from the start of its row, 64 to a queue: with two queues, words 0 to 127
// are present and 128 is not.
bool VfQueueSlice::present(unsigned index) const {
    return index / kWordsPerQueue < settings_.vfQueues;
}

std::uint32_t VfQueueSlice::rxRead(RegisterAccess& a) {
    return present(a.index) ? a.value : kAllOnes;
}

void VfQueueSlice::rxWritten(RegisterAccess& a, std::uint32_t old) {
    if (!present(a.index)) {
        a.value = old;
    }
}

std::uint32_t VfQueueSlice::txRead(RegisterAccess& a) {
    return present(a.index) ? a.value : kAllOnes;
}

void VfQueueSlice::txWritten(RegisterAccess& a, std::uint32_t old) {
    if (!present(a.index)) {
        a.value = old;
    } else if (a.index % kWordsPerQueue == kTxCtl && settings_.queuesStuck && (old & kTxEnable) != 0) {
        // A stuck queue cannot be disabled by a write once it runs, though the other bits of the
        // word still change.
        a.value |= kTxEnable;
    }
}

std::uint32_t VfQueueSlice::rxReset(unsigned index) const {
    if (!present(index)) {
        return 0;
    }
    switch (index % kWordsPerQueue) {
    case kRxCtl:
        // VF 3 gives 0x43 << 2 = 0x10C; the enable bit stays clear, so the queue starts stopped.
        return (kVfOwner | settings_.vfIndex) << 2;
    case kRxVfCtl:
        return 0x201;
    default:
        return 0;
    }
}

std::uint32_t VfQueueSlice::txReset(unsigned index) const {
    if (!present(index)) {
        return 0;
    }
    const unsigned q = index / kWordsPerQueue;
    const auto mac = static_cast<std::uint64_t>(settings_.vfMac);
    switch (index % kWordsPerQueue) {
    case kTxMacLow:
        return q == 0 ? macLow(mac) : 0;
    case kTxMacHigh:
        return q == 0 ? macHigh(mac) : 0;
    case kTxRingLen:
        return q == 0 ? (settings_.vfItrScale & 7u) << 9 : 0;
    case kTxSettings:
        // VLAN 5 and VF 3 give 0x50C43. The VF index must stay below 64, or it would run into the
        // owner bit and the VLAN field.
        return (settings_.vfDefaultVlan & 0xFFFu) << 16 | settings_.vfIndex << 10 | kVfOwner |
               settings_.vfIndex;
    case kTxInt:
        return q << 3 | 0x50000u;
    default:
        return 0;
    }
}

} // namespace hwasim::zandor
