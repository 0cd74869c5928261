// Register files: storage, byte lanes, the split of accesses that span registers, and the row
// semantics (read only, write one to clear, clear on read, hooks).
#include "hwasim/regfile.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

namespace hwasim {

namespace {

// Bits of `count` bytes from byte `lane` up.
constexpr std::uint32_t laneBits(unsigned lane, unsigned count) {
    const std::uint32_t bytes = count >= 4 ? ~std::uint32_t{0} : (std::uint32_t{1} << (8 * count)) - 1;
    return bytes << (8 * lane);
}

std::string hex(std::uint32_t v) {
    char buf[16];
    static const char* digits = "0123456789ABCDEF";
    int n = 0;
    do {
        buf[n++] = digits[v & 0xF];
        v >>= 4;
    } while (v);
    std::string s = "0x";
    while (n)
        s += buf[--n];
    return s;
}

} // namespace

RegisterFile::RegisterFile(std::uint32_t size, Unlisted unlisted)
    : size_(size), unlisted_(unlisted), storage_(size / 4), rowOf_(size / 4) {
    if (size < 4 || !std::has_single_bit(size))
        throw std::logic_error("register file size " + hex(size) + " is not a power of two from 4 up");
}

void RegisterFile::addRow(const RegisterInfo& info, const Bound& bound) {
    // Named only when something is wrong: every model adds hundreds of rows.
    auto what = [&] { return "register " + std::string(info.name) + " at " + hex(info.offset); };
    if (info.offset & 3 || info.count == 0 || info.stride < 4 || info.stride & 3)
        throw std::logic_error(what() + ": offset and stride must be dword multiples, count at least 1");
    const std::uint64_t last = std::uint64_t(info.offset) + std::uint64_t(info.stride) * (info.count - 1);
    if (last + 4 > size_)
        throw std::logic_error(what() + ": beyond the file's " + hex(size_) + " bytes");
    if (rows_.size() >= std::numeric_limits<std::uint16_t>::max())
        throw std::logic_error(what() + ": too many rows");
    for (std::uint32_t i = 0; i < info.count; ++i) {
        const std::uint32_t at = (info.offset + i * info.stride) >> 2;
        if (rowOf_[at])
            throw std::logic_error(what() + ": " + hex(at << 2) + " already belongs to " +
                                   std::string(rows_[rowOf_[at] - 1].info.name));
    }
    rows_.push_back(Row{info, bound});
    const auto id = std::uint16_t(rows_.size());
    for (std::uint32_t i = 0; i < info.count; ++i)
        rowOf_[(info.offset + i * info.stride) >> 2] = id;
}

unsigned RegisterFile::element(const Row& row, std::uint32_t dword) const {
    return row.info.count == 1 ? 0u : unsigned((dword - row.info.offset) / row.info.stride);
}

const RegisterInfo* RegisterFile::find(std::uint32_t offset, unsigned* elementOut) const {
    const std::uint32_t i = index(offset);
    if (!rowOf_[i])
        return nullptr;
    const Row& row = rows_[rowOf_[i] - 1];
    if (elementOut)
        *elementOut = element(row, i << 2);
    return &row.info;
}

std::uint32_t RegisterFile::readRegister(std::uint32_t dword, std::uint32_t mask) {
    const std::uint32_t i = dword >> 2;
    std::uint32_t& stored = storage_[i];
    const std::uint16_t id = rowOf_[i];
    if (!id)
        return unlisted_ == Unlisted::Storage ? stored : 0;
    const Row& row = rows_[id - 1u];
    std::uint32_t v = stored;
    if (row.bound.read) {
        RegisterAccess a{row.info, element(row, dword), dword, mask, 0, stored};
        v = row.bound.read(row.bound.owner, row.bound.row, a);
    }
    if (row.info.clearOnRead)
        stored = 0;
    return v;
}

void RegisterFile::writeRegister(std::uint32_t dword, std::uint32_t mask, std::uint32_t written) {
    const std::uint32_t i = dword >> 2;
    std::uint32_t& stored = storage_[i];
    const std::uint16_t id = rowOf_[i];
    written &= mask;
    if (!id) {
        if (unlisted_ == Unlisted::Storage)
            stored = (stored & ~mask) | written;
        return;
    }
    const Row& row = rows_[id - 1u];
    const std::uint32_t old = stored;
    const std::uint32_t ro = row.info.readOnly;
    const std::uint32_t w1c = row.info.writeOneToClear;
    std::uint32_t next = (old & ~mask) | written;
    next = (next & ~ro) | (old & ro);
    next = (next & ~w1c) | (old & w1c & ~written);
    stored = next;
    if (row.bound.write) {
        RegisterAccess a{row.info, element(row, dword), dword, mask, written, stored};
        row.bound.write(row.bound.owner, row.bound.row, a, old);
    }
}

std::uint64_t RegisterFile::read(std::uint64_t offset, unsigned width) {
    const std::uint32_t at = std::uint32_t(offset) & (size_ - 1);
    const unsigned lane = at & 3;
    if (lane + width <= 4) { // the usual case: within one register
        const std::uint32_t mask = laneBits(lane, width);
        return (readRegister(at & ~3u, mask) & mask) >> (8 * lane);
    }
    std::uint64_t v = 0;
    for (unsigned done = 0; done < width && done < 8;) {
        const std::uint32_t piece = std::uint32_t(offset + done) & (size_ - 1);
        const unsigned pieceLane = piece & 3;
        const unsigned n = std::min(4 - pieceLane, width - done);
        const std::uint32_t mask = laneBits(pieceLane, n);
        const std::uint32_t bytes = (readRegister(piece & ~3u, mask) & mask) >> (8 * pieceLane);
        v |= std::uint64_t(bytes) << (8 * done);
        done += n;
    }
    return v;
}

void RegisterFile::write(std::uint64_t offset, unsigned width, std::uint64_t value) {
    const std::uint32_t at = std::uint32_t(offset) & (size_ - 1);
    const unsigned lane = at & 3;
    if (lane + width <= 4) {
        writeRegister(at & ~3u, laneBits(lane, width), std::uint32_t(value << (8 * lane)));
        return;
    }
    for (unsigned done = 0; done < width && done < 8;) {
        const std::uint32_t piece = std::uint32_t(offset + done) & (size_ - 1);
        const unsigned pieceLane = piece & 3;
        const unsigned n = std::min(4 - pieceLane, width - done);
        writeRegister(piece & ~3u, laneBits(pieceLane, n),
                      std::uint32_t(value >> (8 * done)) << (8 * pieceLane));
        done += n;
    }
}

void RegisterFile::reset(unsigned group) {
    if (group == 0) {
        // Rows of other groups keep their values through the clearing of everything else.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
        for (const Row& row : rows_)
            if (row.info.group != 0)
                for (std::uint32_t e = 0; e < row.info.count; ++e) {
                    const std::uint32_t i = (row.info.offset + e * row.info.stride) >> 2;
                    kept.emplace_back(i, storage_[i]);
                }
        storage_.clear();
        for (const auto& [i, v] : kept)
            storage_[i] = v;
    }
    for (const Row& row : rows_) {
        if (row.info.group != group)
            continue;
        for (std::uint32_t e = 0; e < row.info.count; ++e) {
            const std::uint32_t i = (row.info.offset + e * row.info.stride) >> 2;
            const std::uint32_t value =
                row.bound.reset ? row.bound.reset(row.bound.owner, row.bound.row, e) : row.info.reset;
            // After the clearing every register reads 0: a zero written there would only take its page.
            if (group != 0 || value != 0)
                storage_[i] = value;
        }
    }
}

} // namespace hwasim
