// A PCI function's configuration space: bit-wise write masks, BAR sizing and capability lists.
#include "hwasim/config_space.h"

#include <bit>

namespace hwasim {

namespace {
// Assembles the value low byte first, as PCI registers are laid out: bytes 34 12 with width 2 give
// 0x1234. The shift by 8 * i holds for widths up to 4, which validAccess guarantees for the
// callers here.
std::uint32_t bytesToU32(const std::uint8_t* p, unsigned width) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}
// Accepts 1, 2 or 4 bytes at a multiple of the width, so an accepted access stays within one
// dword. The offset is widened before the addition, so the end check cannot wrap in 16 bits.
bool validAccess(std::uint16_t offset, unsigned width) {
    return (width == 1 || width == 2 || width == 4) && offset % width == 0 &&
           std::size_t(offset) + width <= ConfigSpace::kSize;
}
std::size_t roundUp4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}
// Sizes between two steps round up and sizes above 4096 stay at code 5: 200 gives 1, 0 gives 0,
// 8192 gives 5.
unsigned payloadCode(unsigned bytes) {
    // 128 -> 0, 256 -> 1, ... 4096 -> 5
    unsigned code = 0;
    while (code < 5 && (128u << code) < bytes)
        ++code;
    return code;
}
} // namespace

ConfigSpace::ConfigSpace() = default;

// A refused access reads as all ones of its width, like a PCI read that nobody answers: 0xFF for
// one byte, 0xFFFF for two. Widths of 4 and more are handled apart because shifting a 32-bit one
// by 32 is undefined.
std::uint32_t ConfigSpace::read(std::uint16_t offset, unsigned width) const {
    if (!validAccess(offset, width))
        return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return bytesToU32(&bytes_[offset], width);
}

// The write as software on the bus makes it: each bit obeys the masks, and bits in neither mask
// keep their value. The result is the value before the write, not the one stored. A refused access
// changes nothing and returns 0, which looks the same as an old value of 0.
std::uint32_t ConfigSpace::write(std::uint16_t offset, unsigned width, std::uint32_t value) {
    if (!validAccess(offset, width))
        return 0;
    std::uint32_t old = bytesToU32(&bytes_[offset], width);
    for (unsigned i = 0; i < width; ++i) {
        std::size_t at = std::size_t(offset) + i;
        std::uint8_t v = std::uint8_t(value >> (8 * i));
        std::uint8_t b = bytes_[at];
        b = std::uint8_t((b & ~rw_[at]) | (v & rw_[at]));
        // Clears the write-one-to-clear bits that were written as 1; writing 0 leaves them alone.
        // With old byte 0x90, clear mask 0xF0 and no writable bits, writing 0x80 leaves 0x10. This
        // runs after the merge, so a bit in both masks also ends at 0 when 1 is written.
        b = std::uint8_t(b & ~(v & w1c_[at]));
        bytes_[at] = b;
    }
    return old;
}

std::uint16_t ConfigSpace::raw16(std::uint16_t offset) const {
    return std::uint16_t(raw8(offset) | raw8(std::uint16_t(offset + 1)) << 8);
}
std::uint32_t ConfigSpace::raw32(std::uint16_t offset) const {
    return std::uint32_t(raw16(offset)) | std::uint32_t(raw16(std::uint16_t(offset + 2))) << 16;
}
void ConfigSpace::setRaw16(std::uint16_t offset, std::uint16_t v) {
    setRaw8(offset, std::uint8_t(v));
    setRaw8(std::uint16_t(offset + 1), std::uint8_t(v >> 8));
}
void ConfigSpace::setRaw32(std::uint16_t offset, std::uint32_t v) {
    setRaw16(offset, std::uint16_t(v));
    setRaw16(std::uint16_t(offset + 2), std::uint16_t(v >> 16));
}

// Replaces the mask of these bytes instead of adding to it, so a later call for the same register
// must name every writable bit again. Bytes past the end of the space are dropped. The
// write-one-to-clear mask is kept apart and does not change.
void ConfigSpace::setWritable(std::uint16_t offset, unsigned width, std::uint32_t mask) {
    for (unsigned i = 0; i < width && offset + i < kSize; ++i)
        rw_[offset + i] = std::uint8_t(mask >> (8 * i));
}
void ConfigSpace::setWriteOneToClear(std::uint16_t offset, unsigned width, std::uint32_t mask) {
    for (unsigned i = 0; i < width && offset + i < kSize; ++i)
        w1c_[offset + i] = std::uint8_t(mask >> (8 * i));
}
std::uint32_t ConfigSpace::writableMask(std::uint16_t offset, unsigned width) const {
    if (!validAccess(offset, width))
        return 0;
    return bytesToU32(&rw_[offset], width);
}
std::uint32_t ConfigSpace::writeOneToClearMask(std::uint16_t offset, unsigned width) const {
    if (!validAccess(offset, width))
        return 0;
    return bytesToU32(&w1c_[offset], width);
}

// Has to come before the other setters: it wipes contents and both masks and restarts both
// capability lists, at 0x40 and 0x100. Bit 7 of the type is dropped here, so setMultiFunction must
// be called afterwards.
void ConfigSpace::initHeader(std::uint8_t headerType) {
    bytes_.fill(0);
    rw_.fill(0);
    w1c_.fill(0);
    lastCap_ = 0;
    nextCapAt_ = 0x40;
    lastExtCap_ = 0;
    nextExtCapAt_ = 0x100;
    setRaw8(0x0E, headerType & 0x7F);
    // Command: I/O, memory, bus master, parity, SERR, interrupt disable.
    setWritable(0x04, 2, 0x0547);
    // Status: parity error, signalled/received aborts, SERR, detected parity are sticky errors.
    setWriteOneToClear(0x06, 2, 0xF900);
    setWritable(0x0C, 1, 0xFF); // cache line size
    setWritable(0x0D, 1, 0xFF); // latency timer
    setWritable(0x3C, 1, 0xFF); // interrupt line
    // From 0x10 on, a bridge header differs from a type 0 header, so these masks would hit BARs
    // and subsystem ids on an ordinary function.
    if ((headerType & 0x7F) == 1) {
        setWritable(0x18, 4, 0xFFFFFFFF);    // primary, secondary, subordinate, secondary latency
        // Only the upper four bits of each byte take writes, so the I/O window moves in 4 KiB
        // steps. The memory windows below keep 12 bits of each half, which makes steps of 1 MiB.
        setWritable(0x1C, 2, 0xF0F0);        // I/O base and limit
        setWriteOneToClear(0x1E, 2, 0xF900); // secondary status
        setWritable(0x20, 4, 0xFFF0FFF0);    // memory base and limit
        setWritable(0x24, 4, 0xFFF0FFF0);    // prefetchable base and limit
        setWritable(0x28, 4, 0xFFFFFFFF);
        setWritable(0x2C, 4, 0xFFFFFFFF);
        setWritable(0x30, 4, 0xFFFFFFFF); // I/O base/limit upper 16
        setWritable(0x3E, 2, 0x0FFF);     // bridge control
    }
}

void ConfigSpace::setMultiFunction(bool on) {
    std::uint8_t h = raw8(0x0E);
    setRaw8(0x0E, on ? std::uint8_t(h | 0x80) : std::uint8_t(h & 0x7F));
}

// The class code is 24 bits wide and stored low byte first: 0x020000 puts 0x02 at 0x0B and 0 at
// 0x09 and 0x0A. Bits above 23 are ignored. initHeader leaves these registers without writable
// bits, so bus writes do not alter them.
void ConfigSpace::setIds(std::uint16_t vendor, std::uint16_t device, std::uint8_t revision,
                         std::uint32_t classCode) {
    setRaw16(0x00, vendor);
    setRaw16(0x02, device);
    setRaw8(0x08, revision);
    setRaw8(0x09, std::uint8_t(classCode));
    setRaw8(0x0A, std::uint8_t(classCode >> 8));
    setRaw8(0x0B, std::uint8_t(classCode >> 16));
}

// Does nothing on a bridge, where 0x2C is a writable part of the prefetchable window and not an
// id.
void ConfigSpace::setSubsystem(std::uint16_t subsystemVendor, std::uint16_t subsystem) {
    if (headerType() != 0)
        return;
    setRaw16(0x2C, subsystemVendor);
    setRaw16(0x2E, subsystem);
}

void ConfigSpace::setInterrupt(std::uint8_t line, std::uint8_t pin) {
    setRaw8(0x3C, line);
    setRaw8(0x3D, pin);
}

// Does nothing on a type 0 header, where 0x18 is the third BAR.
void ConfigSpace::setBusNumbers(std::uint8_t primary, std::uint8_t secondary, std::uint8_t subordinate) {
    if (headerType() != 1)
        return;
    setRaw8(0x18, primary);
    setRaw8(0x19, secondary);
    setRaw8(0x1A, subordinate);
}

// Stores a BAR purely as register contents plus a writable mask; the size lives in the mask alone.
// Software that writes all ones reads back the mask with the type bits and derives the size from
// it, and bar() does the same. A false result leaves the registers as they were.
bool ConfigSpace::defineBar(int index, BarKind kind, std::uint64_t size, std::uint64_t base,
                            bool prefetchable) {
    if (index < 0 || index >= barCount())
        return false;
    const std::uint16_t reg = std::uint16_t(0x10 + 4 * index);
    // Clears this one register. The upper half of a former 64-bit BAR is a register of its own and
    // needs its own call with index + 1.
    if (kind == BarKind::None) {
        setRaw32(reg, 0);
        setWritable(reg, 4, 0);
        return true;
    }
    // Also refuses size 0, which keeps the modulo below from dividing by zero. A power of two is
    // needed because the mask can express no other size.
    if (!std::has_single_bit(size))
        return false;
    if (base % size != 0)
        return false;
    switch (kind) {
    case BarKind::Io: {
        if (size < 4 || size > 0x10000 || base + size > 0x10000)
            return false;
        setRaw32(reg, std::uint32_t(base) | 0x1);
        // For size 0x20 the mask is 0xFFFFFFE0: the low five bits cannot be written, so the base
        // stays aligned to the size and the type bit stays fixed.
        setWritable(reg, 4, ~std::uint32_t(size - 1) & 0xFFFFFFFCu);
        return true;
    }
    case BarKind::Mem32: {
        // With at most 2 GiB, at least bit 31 stays writable. A 4 GiB size would give an empty
        // mask that no longer tells the size.
        if (size < 16 || size > 0x80000000ull || base + size > 0x100000000ull)
            return false;
        setRaw32(reg, std::uint32_t(base) | (prefetchable ? 0x8u : 0u));
        setWritable(reg, 4, ~std::uint32_t(size - 1) & 0xFFFFFFF0u);
        return true;
    }
    case BarKind::Mem64: {
        // A 64-bit BAR takes two registers, so the last one cannot start it. The register at index
        // + 1 is overwritten below, whatever it held.
        if (index + 1 >= barCount() || size < 16)
            return false;
        // For 8 GiB the mask is 0xFFFFFFFE00000000: the low register gets no writable bit and the
        // upper one gets 0xFFFFFFFE.
        const std::uint64_t mask = ~(size - 1);
        setRaw32(reg, std::uint32_t(base & 0xFFFFFFF0u) | 0x4u | (prefetchable ? 0x8u : 0u));
        setWritable(reg, 4, std::uint32_t(mask) & 0xFFFFFFF0u);
        setRaw32(std::uint16_t(reg + 4), std::uint32_t(base >> 32));
        setWritable(std::uint16_t(reg + 4), 4, std::uint32_t(mask >> 32));
        return true;
    }
    case BarKind::None:
        break;
    }
    return false;
}

// Decodes the registers as they stand, so the base follows what software wrote last. In the middle
// of sizing, a 4 KiB memory BAR at 32 bits shows base 0xFFFFF000. A bad index, an unimplemented
// BAR and the upper half of a 64-bit BAR all give the default BarInfo.
BarInfo ConfigSpace::bar(int index) const {
    BarInfo info;
    if (index < 0 || index >= barCount())
        return info;
    // Walks from the first BAR even for a later index, because a register's meaning depends on the
    // one before it: it may be the upper half of a 64-bit BAR.
    for (int i = 0; i < barCount(); ++i) {
        const std::uint16_t reg = std::uint16_t(0x10 + 4 * i);
        const std::uint32_t raw = raw32(reg);
        const std::uint32_t rw = writableMask(reg, 4);
        // An unimplemented BAR is hard-wired to 0. (The low half of a 64-bit BAR of 4 GiB or more
        // has no writable bit but still shows its type bits.)
        if (rw == 0 && raw == 0) {
            if (i == index)
                return info;
            continue;
        }
        BarInfo b;
        if (raw & 0x1) {
            b.kind = BarKind::Io;
            // Negating the mask gives the size: 0xFFFFFFE0 inverts to 0x1F, plus 1 is 0x20. The
            // type bits are masked off first, since they are not part of the address.
            b.size = std::uint32_t(~(rw & ~0x3u) + 1);
            b.base = raw & ~0x3u;
        } else if ((raw & 0x6) == 0x4 && i + 1 < barCount()) {
            b.kind = BarKind::Mem64;
            const std::uint16_t hi = std::uint16_t(reg + 4);
            // Both halves must be joined before negating, or a carry between them is lost:
            // 0xFFFFFFFE00000000 inverts to 0x1FFFFFFFF, plus 1 is 8 GiB.
            const std::uint64_t mask = (std::uint64_t(writableMask(hi, 4)) << 32) | (rw & ~0xFu);
            b.size = ~mask + 1;
            b.base = (std::uint64_t(raw32(hi)) << 32) | (raw & ~0xFu);
            b.prefetchable = raw & 0x8;
            if (i == index)
                return b;
            ++i; // the upper half is not a BAR of its own
            if (i == index)
                return info;
            continue;
        } else {
            b.kind = BarKind::Mem32;
            b.size = std::uint32_t(~(rw & ~0xFu) + 1);
            b.base = raw & ~0xFu;
            b.prefetchable = raw & 0x8;
        }
        if (i == index)
            return b;
    }
    return info;
}

// Appends an entry to the list below 0x100 and returns its offset, or 0 when it does not fit; 0
// cannot be a real offset because the list starts at 0x40. A fixed place must be a multiple of 4
// and not before the end of the last entry, so entries never overlap. Only the id and next pointer
// are written; the callers fill in the rest.
std::uint16_t ConfigSpace::addCapability(std::uint8_t id, std::size_t length, std::uint16_t fixedAt) {
    const std::size_t len = roundUp4(length < 2 ? 2 : length);
    if (fixedAt != 0 && (fixedAt % 4 != 0 || fixedAt < nextCapAt_))
        return 0;
    const std::uint16_t at = fixedAt != 0 ? fixedAt : nextCapAt_;
    if (at + len > 0x100)
        return 0;
    setRaw8(at, id);
    setRaw8(std::uint16_t(at + 1), 0);
    // The first entry hangs on the pointer at 0x34 and sets status bit 4, without which
    // findCapability does not look at all. Later ones are linked from their predecessor, and the
    // next byte of 0 written above ends the list.
    if (lastCap_ == 0) {
        setRaw8(0x34, std::uint8_t(at));
        setRaw16(0x06, std::uint16_t(raw16(0x06) | 0x10));
    } else {
        setRaw8(std::uint16_t(lastCap_ + 1), std::uint8_t(at));
    }
    lastCap_ = at;
    nextCapAt_ = std::uint16_t(at + len);
    return at;
}

// Works like addCapability in the space from 0x100 up, with a 32-bit header: id in bits 0 to 15,
// version in 16 to 19, next offset in 20 to 31. No register points to this list, so the first
// entry has to sit at 0x100 for findExtCapability to reach the others.
std::uint16_t ConfigSpace::addExtCapability(std::uint16_t id, std::uint8_t version, std::size_t length,
                                            std::uint16_t fixedAt) {
    const std::size_t len = roundUp4(length < 4 ? 4 : length);
    if (fixedAt != 0 && (fixedAt % 4 != 0 || fixedAt < nextExtCapAt_))
        return 0;
    const std::uint16_t at = fixedAt != 0 ? fixedAt : nextExtCapAt_;
    if (at + len > kSize)
        return 0;
    setRaw32(at, std::uint32_t(id) | (std::uint32_t(version & 0xF) << 16));
    if (lastExtCap_ != 0) {
        // Keeps the predecessor's id and version and replaces its next offset. After an entry of
        // 0x2C bytes at 0x100, the following one lands at 0x12C, and that number goes into the top
        // 12 bits.
        setRaw32(lastExtCap_, (raw32(lastExtCap_) & 0x000FFFFFu) | (std::uint32_t(at) << 20));
    }
    lastExtCap_ = at;
    nextExtCapAt_ = std::uint16_t(at + len);
    return at;
}

std::uint16_t ConfigSpace::findCapability(std::uint8_t id) const {
    if (!(raw16(0x06) & 0x10))
        return 0;
    std::uint16_t at = raw8(0x34) & 0xFC;
    // 48 is the number of dwords from 0x40 to 0xFF, so a chain that loops still ends. A pointer
    // below 0x40, usually 0, is the end of the list.
    for (int steps = 0; at >= 0x40 && steps < 48; ++steps) {
        if (raw8(at) == id)
            return at;
        at = raw8(std::uint16_t(at + 1)) & 0xFC;
    }
    return 0;
}

std::uint16_t ConfigSpace::findExtCapability(std::uint16_t id) const {
    std::uint16_t at = 0x100;
    // 960 dwords lie between 0x100 and 0x1000, which bounds a looping chain. An empty or all-ones
    // header means there is no list.
    for (int steps = 0; steps < 960; ++steps) {
        const std::uint32_t header = raw32(at);
        if (header == 0 || header == 0xFFFFFFFFu)
            return 0;
        if ((header & 0xFFFF) == id)
            return at;
        at = std::uint16_t((header >> 20) & 0xFFC);
        if (at < 0x100)
            return 0;
    }
    return 0;
}

std::uint16_t ConfigSpace::addPowerManagement() {
    const std::uint16_t at = addCapability(cap::kPowerManagement, 8);
    if (!at)
        return 0;
    setRaw16(std::uint16_t(at + 2), 0x0003);              // version 3
    setRaw16(std::uint16_t(at + 4), 0x0008);              // D0, no soft reset
    setWritable(std::uint16_t(at + 4), 2, 0x0103);        // power state, PME enable
    setWriteOneToClear(std::uint16_t(at + 4), 2, 0x8000); // PME status
    return at;
}

// vectorsLog2 is an exponent: 3 offers 8 vectors and gives, with 64-bit addresses, 0x86 in the
// control word. The data register follows the address, so it sits at +12 with 64-bit addresses and
// at +8 without. The lengths 14 and 10 take up 16 and 12 bytes.
std::uint16_t ConfigSpace::addMsi(bool is64Bit, unsigned vectorsLog2, std::uint16_t fixedAt) {
    const std::uint16_t at = addCapability(cap::kMsi, is64Bit ? 14 : 10, fixedAt);
    if (!at)
        return 0;
    setRaw16(std::uint16_t(at + 2), std::uint16_t(((vectorsLog2 & 7) << 1) | (is64Bit ? 0x80 : 0)));
    setWritable(std::uint16_t(at + 2), 2, 0x0071); // enable, multiple message enable
    setWritable(std::uint16_t(at + 4), 4, 0xFFFFFFFC);
    if (is64Bit) {
        setWritable(std::uint16_t(at + 8), 4, 0xFFFFFFFF);
        setWritable(std::uint16_t(at + 12), 2, 0xFFFF);
    } else {
        setWritable(std::uint16_t(at + 8), 2, 0xFFFF);
    }
    return at;
}

std::uint16_t ConfigSpace::addMsix(const MsixCapSpec& spec) {
    const std::uint16_t at = addCapability(cap::kMsix, 12);
    if (!at)
        return 0;
    // The field holds the count minus one in 11 bits, hence the range 1 to 2048: 32 vectors are
    // stored as 0x1F.
    const unsigned vectors = spec.vectors == 0 ? 1 : (spec.vectors > 2048 ? 2048 : spec.vectors);
    setRaw16(std::uint16_t(at + 2), std::uint16_t(vectors - 1));
    setWritable(std::uint16_t(at + 2), 2, 0xC000); // enable, function mask
    // The low three bits carry the BAR number, so offsets lose theirs and should be multiples of
    // 8: offset 0x2000 in BAR 4 becomes 0x2004.
    setRaw32(std::uint16_t(at + 4), (spec.tableOffset & ~7u) | (spec.tableBar & 7));
    setRaw32(std::uint16_t(at + 8), (spec.pbaOffset & ~7u) | (spec.pbaBar & 7));
    return at;
}

std::uint16_t ConfigSpace::addPciX() {
    const std::uint16_t at = addCapability(cap::kPciX, 8);
    if (!at)
        return 0;
    setWritable(std::uint16_t(at + 2), 2, 0x007F);
    setRaw32(std::uint16_t(at + 4), 0x00030000); // 64-bit device, 133 MHz capable
    setWriteOneToClear(std::uint16_t(at + 4), 4, 0x60000000);
    return at;
}

std::uint16_t ConfigSpace::addPcie(const PcieCapSpec& spec) {
    const std::uint16_t at = addCapability(cap::kPcie, 0x3C);
    if (!at)
        return 0;
    const bool port = spec.type == PcieType::RootPort || spec.type == PcieType::DownstreamPort;
    const bool slot = port && spec.slotImplemented;
    auto o = [at](unsigned d) { return std::uint16_t(at + d); };
    setRaw16(o(0x02), std::uint16_t(0x2 | (unsigned(spec.type) << 4) | (slot ? 0x100 : 0)));
    const unsigned mpsSupported = payloadCode(spec.maxPayloadSupported);
    unsigned mps = payloadCode(spec.maxPayload);
    // A device cannot be set to more than it supports: 512 asked with 256 supported drops from
    // code 2 to 1, and device control becomes 0x2830.
    if (mps > mpsSupported)
        mps = mpsSupported;
    setRaw32(o(0x04), mpsSupported | (spec.type == PcieType::Endpoint ? 0x10000000u : 0u)); // FLR capable
    // Device control: relaxed ordering, no snoop, max read request 512, max payload.
    setRaw16(o(0x08), std::uint16_t(0x2810 | (mps << 5)));
    // Bit 15, which on an endpoint requests a function level reset, is not stored and reads back
    // as 0.
    setWritable(o(0x08), 2, 0xFFFF & ~0x8000u);
    setWriteOneToClear(o(0x0A), 2, 0x000F); // device status error bits
    // Speed fills bits 0 to 3 and width bits 4 to 9: speed 3 with 4 lanes gives 0x43. A port also
    // announces here that it can report an active link, and link status below reports it as
    // active.
    setRaw32(o(0x0C), (spec.linkSpeed & 0xF) | ((spec.linkWidth & 0x3F) << 4) | (port ? 0x00100000u : 0u));
    setWritable(o(0x10), 2, 0x0FFB);
    setRaw16(o(0x12),
             std::uint16_t((spec.linkSpeed & 0xF) | ((spec.linkWidth & 0x3F) << 4) | (port ? 0x2000 : 0)));
    setWriteOneToClear(o(0x12), 2, 0xC000);
    // Without a slot these registers keep the read-only zeros from initHeader.
    if (slot) {
        setRaw32(o(0x14), spec.slotCapabilities);
        setRaw16(o(0x18), spec.slotControl);
        setWritable(o(0x18), 2, 0x1FFF);
        setRaw16(o(0x1A), spec.slotStatus);
        // Only the event bits can be cleared by software; state bits such as presence detect
        // ignore bus writes and change through the raw setters.
        setWriteOneToClear(o(0x1A), 2, 0x011F);
    }
    if (spec.type == PcieType::RootPort) {
        setWritable(o(0x1C), 2, 0x001F);
        setWriteOneToClear(o(0x20), 4, 0x00010000);
    }
    setWritable(o(0x28), 2, 0x07FF); // device control 2
    setRaw32(o(0x2C), (1u << spec.linkSpeed) - 2);
    setWritable(o(0x30), 2, 0x0FFF); // link control 2
    return at;
}

std::uint16_t ConfigSpace::addAer() {
    const std::uint16_t at = addExtCapability(cap::kExtAer, 1, 0x2C);
    if (!at)
        return 0;
    // The error status bits can be cleared but not set by bus writes. The mask and severity
    // registers below cover the same set of bits, so each error reported here can be masked and
    // graded.
    setWriteOneToClear(std::uint16_t(at + 0x04), 4, 0x03FFF030);
    setWritable(std::uint16_t(at + 0x08), 4, 0x03FFF030);
    setRaw32(std::uint16_t(at + 0x0C), 0x00462030);
    setWritable(std::uint16_t(at + 0x0C), 4, 0x03FFF030);
    setWriteOneToClear(std::uint16_t(at + 0x10), 4, 0x0000F1C1);
    setRaw32(std::uint16_t(at + 0x14), 0x00002000);
    setWritable(std::uint16_t(at + 0x14), 4, 0x0000F1C1);
    setWritable(std::uint16_t(at + 0x18), 4, 0x00000140);
    return at;
}

std::uint16_t ConfigSpace::addDsn(std::uint64_t serialNumber) {
    const std::uint16_t at = addExtCapability(cap::kExtDsn, 1, 12);
    if (!at)
        return 0;
    // Low dword first. No mask is set, so software cannot change the serial number.
    setRaw32(std::uint16_t(at + 4), std::uint32_t(serialNumber));
    setRaw32(std::uint16_t(at + 8), std::uint32_t(serialNumber >> 32));
    return at;
}

std::uint16_t ConfigSpace::addAri(std::uint8_t nextFunction) {
    const std::uint16_t at = addExtCapability(cap::kExtAri, 1, 8);
    if (!at)
        return 0;
    setRaw16(std::uint16_t(at + 4), std::uint16_t(nextFunction) << 8);
    setWritable(std::uint16_t(at + 6), 2, 0x0073);
    return at;
}

// Uses spec.at as a fixed place, or the next free one when it is 0. Apart from the masks set
// below, the fields stay read-only to software.
std::uint16_t ConfigSpace::addSriov(const SriovCapSpec& spec) {
    const std::uint16_t at = addExtCapability(cap::kExtSriov, 1, 0x40, spec.at);
    if (!at)
        return 0;
    auto o = [at](unsigned d) { return std::uint16_t(at + d); };
    const std::uint16_t control = 0x001F; // VF enable, migration, MSE, ARI capable hierarchy
    // With vfEnableTakes off, the enable bit is left out of the mask: software can write it, but
    // it keeps reading 0.
    setWritable(o(sriov::kControl), 2,
                spec.vfEnableTakes ? control : std::uint16_t(control & ~sriov::kControlVfEnable));
    setWriteOneToClear(o(0x0A), 2, 0x0001);
    setRaw16(o(0x0C), spec.initialVfs);
    setRaw16(o(0x0E), spec.totalVfs);
    setWritable(o(0x10), 2, 0xFFFF); // NumVFs
    setRaw16(o(0x14), spec.firstVfOffset);
    setRaw16(o(0x16), spec.vfStride);
    setRaw16(o(0x1A), spec.vfDeviceId);
    // Bit n stands for pages of 4 KiB << n, so 0x553 offers 4 KiB, 8 KiB, 64 KiB, 256 KiB, 1 MiB
    // and 4 MiB.
    setRaw32(o(0x1C), 0x00000553); // supported page sizes
    setRaw32(o(0x20), 0x00000001); // system page size 4 KiB
    setWritable(o(0x20), 4, 0xFFFFFFFF);
    for (unsigned i = 0; i < spec.vfBarSizes.size(); ++i) {
        const std::uint32_t size = spec.vfBarSizes[i];
        // As in defineBar, the size exists only as a mask: 0x4000 gives 0xFFFFC000. Other sizes, 0
        // included, leave the register at a read-only 0, which reads as not implemented.
        if (size >= 16 && (size & (size - 1)) == 0)
            setWritable(o(std::uint16_t(sriov::kVfBar0 + 4 * i)), 4, ~(size - 1) & ~0xFu);
    }
    return at;
}

} // namespace hwasim
