// Register files: storage, byte lanes, the split of accesses that span registers, and the row
// semantics (read only, write one to clear, clear on read, hooks).
#include "hwasim/regfile.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <stdexcept>
#include <string>

namespace hwasim {

namespace {

// Bits of `count` bytes from byte `lane` up.
constexpr std::uint32_t laneBits(unsigned lane, unsigned count) {
    // Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined. Lane
    // 1 with count 2 gives 0x00FFFF00.
    const std::uint32_t bytes = count >= 4 ? ~std::uint32_t{0} : (std::uint32_t{1} << (8 * count)) - 1;
    return bytes << (8 * lane);
}

std::string hex(std::uint32_t v) {
    char buf[16];
    static const char* digits = "0123456789ABCDEF";
    int n = 0;
    // Digits come out lowest first and are copied back in reverse. The test at the end lets zero
    // still give one digit, "0x0".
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

// Which row owns each dword of a file. It depends on the size and the rows' places alone, not on
// names, hooks or values, so files with the same places share one, and it must not change once it
// is in the cache.
struct RegisterFile::Layout {
    struct Place {
        std::uint32_t offset, count, stride;
        bool operator==(const Place&) const = default;
    };
    std::uint32_t size = 0;
    std::vector<Place> places; // the rows' places, in the order they were added
    ZeroedArray<std::uint16_t> rowOf;
};

namespace {

using Layout = RegisterFile::Layout;

// The order of the places counts as well, because a row's id is its position. The hash merely
// narrows the search: find() compares size and places in full, so a collision cannot hand out a
// wrong layout.
std::uint64_t layoutHash(std::uint32_t size, const std::vector<Layout::Place>& places) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ size;
    for (const Layout::Place& p : places)
        for (std::uint32_t v : {p.offset, p.count, p.stride})
            h = (h ^ v) * 0x100000001b3ull;
    return h;
}

// The layouts made so far. Bounded: past the bound it starts afresh (files keep what they hold).
class LayoutCache {
  public:
    std::shared_ptr<const Layout> find(std::uint64_t hash, std::uint32_t size,
                                       const std::vector<Layout::Place>& places) {
        std::lock_guard lock(mutex_);
        auto [first, last] = layouts_.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (it->second->size == size && it->second->places == places)
                return it->second;
        return nullptr;
    }
    void keep(std::uint64_t hash, std::shared_ptr<const Layout> layout) {
        std::lock_guard lock(mutex_);
        if (layouts_.size() >= kBound)
            layouts_.clear();
        // The lock is not held between find() and keep(), so two threads may each build the same
        // layout and both store it. The multimap takes both, and either serves, as their contents
        // are equal.
        layouts_.emplace(hash, std::move(layout));
    }

  private:
    static constexpr std::size_t kBound = 1024;
    std::mutex mutex_;
    std::unordered_multimap<std::uint64_t, std::shared_ptr<const Layout>> layouts_;
};

LayoutCache& Layouts() {
    static LayoutCache* cache = new LayoutCache; // used by files that outlive static destruction
    return *cache;
}

// The layout of `size` bytes with `places`, from the cache or made by `build` (which fills rowOf and
// may throw, leaving nothing behind).
template <class Build>
std::shared_ptr<const Layout> layoutOf(std::uint32_t size, std::vector<Layout::Place>&& places, Build build) {
    // Hashed before the places are moved into the new layout.
    const std::uint64_t hash = layoutHash(size, places);
    if (auto found = Layouts().find(hash, size, places))
        return found;
    auto made = std::make_shared<Layout>();
    made->size = size;
    made->places = std::move(places);
    // One id for each dword, starting at 0, which means that no row owns it.
    made->rowOf = ZeroedArray<std::uint16_t>(size / 4);
    build(*made);
    Layouts().keep(hash, made);
    return made;
}

} // namespace

RegisterFile::RegisterFile(std::uint32_t size, Unlisted unlisted)
    : size_(size), unlisted_(unlisted), storage_(size / 4), rowOf_(nullptr) {
    // read() and write() wrap offsets with size - 1 as a mask, which works for powers of two
    // alone.
    if (size < 4 || !std::has_single_bit(size))
        throw std::logic_error("register file size " + hex(size) + " is not a power of two from 4 up");
    // Without rows the layout is all zeros, so new files of one size can share it until they add
    // rows.
    layout_ = layoutOf(size, {}, [](Layout&) {});
    rowOf_ = layout_->rowOf.data();
}

void RegisterFile::addRows(std::vector<Row>&& added) {
    // Named only when something is wrong: every model adds hundreds of rows.
    auto what = [](const RegisterInfo& info) {
        return "register " + std::string(info.name) + " at " + hex(info.offset);
    };
    // Works on a copy: the file's own members change after all checks have passed, so a bad row
    // throws and leaves the file as it was.
    std::vector<Layout::Place> places = layout_->places;
    places.reserve(places.size() + added.size());
    for (const Row& row : added) {
        const RegisterInfo& info = row.info;
        if (info.offset & 3 || info.count == 0 || info.stride < 4 || info.stride & 3)
            throw std::logic_error(what(info) +
                                   ": offset and stride must be dword multiples, count at least 1");
        // Computed in 64 bits so that a large count times stride cannot wrap and slip past the
        // check. Offset 0x100, count 4 and stride 8 put the last element at 0x118, which needs a
        // file of at least 0x11C bytes.
        const std::uint64_t last = std::uint64_t(info.offset) + std::uint64_t(info.stride) * (info.count - 1);
        if (last + 4 > size_)
            throw std::logic_error(what(info) + ": beyond the file's " + hex(size_) + " bytes");
        // The difference in sizes is the number of rows accepted so far in this call. The limit
        // keeps the ids, which start at 1, within 16 bits.
        if (rows_.size() + places.size() - layout_->places.size() >=
            std::numeric_limits<std::uint16_t>::max())
            throw std::logic_error(what(info) + ": too many rows");
        places.push_back({info.offset, info.count, info.stride});
    }
    // A layout found again was checked when it was made: rows overlap by their places alone.
    auto layout = layoutOf(size_, std::move(places), [&](Layout& made) {
        std::uint16_t id = 0;
        // Rows already in the file were checked against each other when they were added, so they
        // are entered without a test.
        for (const Row& row : rows_) {
            ++id;
            for (std::uint32_t i = 0; i < row.info.count; ++i)
                made.rowOf[(row.info.offset + i * row.info.stride) >> 2] = id;
        }
        for (const Row& row : added) {
            ++id;
            for (std::uint32_t i = 0; i < row.info.count; ++i) {
                const std::uint32_t at = (row.info.offset + i * row.info.stride) >> 2;
                if (const std::uint16_t owner = made.rowOf[at]) {
                    // Ids up to rows_.size() are earlier rows, higher ones belong to this call:
                    // with 10 rows in the file, owner 12 is added[1].
                    const RegisterInfo& other =
                        owner <= rows_.size() ? rows_[owner - 1].info : added[owner - 1 - rows_.size()].info;
                    throw std::logic_error(what(row.info) + ": " + hex(at << 2) + " already belongs to " +
                                           std::string(other.name));
                }
                made.rowOf[at] = id;
            }
        }
    });
    // The new rows go in the order of their places, because id - 1 is used as the index into
    // rows_.
    rows_.insert(rows_.end(), added.begin(), added.end());
    layout_ = std::move(layout);
    // A bare pointer into the layout, kept for quick look-ups; it has to be renewed whenever
    // layout_ is replaced.
    rowOf_ = layout_->rowOf.data();
}

unsigned RegisterFile::element(const Row& row, std::uint32_t dword) const {
    // For a row at 0x100 with stride 8, dword 0x118 is element 3. A single register skips the
    // division.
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

// Returns the whole dword; read() cuts out the bytes asked for. The mask tells a hook which bytes
// the access touches.
std::uint32_t RegisterFile::readRegister(std::uint32_t dword, std::uint32_t mask) {
    const std::uint32_t i = dword >> 2;
    std::uint32_t& stored = storage_[i];
    const std::uint16_t id = rowOf_[i];
    if (!id)
        return unlisted_ == Unlisted::Storage ? stored : 0;
    const Row& row = rows_[id - 1u];
    std::uint32_t v = stored;
    // A read hook's result replaces the stored value as what the reader gets.
    if (row.bound.read) {
        RegisterAccess a{row.info, element(row, dword), dword, mask, 0, stored};
        v = row.bound.read(row.bound.owner, row.bound.row, a);
    }
    // Comes after the value was taken, so the reader still gets it. The whole register is cleared
    // even when a single byte was read.
    if (row.info.clearOnRead)
        stored = 0;
    return v;
}

void RegisterFile::writeRegister(std::uint32_t dword, std::uint32_t mask, std::uint32_t written) {
    const std::uint32_t i = dword >> 2;
    std::uint32_t& stored = storage_[i];
    const std::uint16_t id = rowOf_[i];
    // Drops what lies outside the accessed bytes, since write() may pass higher bits of the value
    // along.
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
    // Merge the written bytes, put back the read-only bits, then settle the write-one-to-clear
    // bits from the old value. With old 0xF0, all of it write one to clear, writing 0x30 leaves
    // 0xC0. Bytes not accessed count as written 0, so their flags stay. A bit marked both ways
    // behaves as write one to clear, because that step comes last.
    std::uint32_t next = (old & ~mask) | written;
    next = (next & ~ro) | (old & ro);
    next = (next & ~w1c) | (old & w1c & ~written);
    stored = next;
    // The hook runs after the store, so it finds the new value in place and gets the previous one
    // as `old`.
    if (row.bound.write) {
        RegisterAccess a{row.info, element(row, dword), dword, mask, written, stored};
        row.bound.write(row.bound.owner, row.bound.row, a, old);
    }
}

std::uint64_t RegisterFile::read(std::uint64_t offset, unsigned width) {
    // Offsets past the end wrap around: in a file of 0x1000 bytes, 0x1004 reaches register 0x004.
    const std::uint32_t at = std::uint32_t(offset) & (size_ - 1);
    const unsigned lane = at & 3;
    if (lane + width <= 4) { // the usual case: within one register
        const std::uint32_t mask = laneBits(lane, width);
        return (readRegister(at & ~3u, mask) & mask) >> (8 * lane);
    }
    std::uint64_t v = 0;
    // One register at a time, from the lowest address up: width 8 at offset 2 reads 2, 4 and 2
    // bytes from three registers, each with its own hook and clear on read. Stops at 8 bytes, all
    // that the result can hold.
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
        // Shifting right brings the next unwritten bytes to the bottom, shifting left puts them in
        // their lane. Each register's write hook finishes before the next register is written.
        writeRegister(piece & ~3u, laneBits(pieceLane, n),
                      std::uint32_t(value >> (8 * done)) << (8 * pieceLane));
        done += n;
    }
}

// Group 0 clears the whole file except the rows of other groups, dwords without a row included;
// any other group touches its own rows alone. Write hooks do not run.
void RegisterFile::reset(unsigned group) {
    if (group == 0) {
        // Rows of other groups keep their values through the clearing of everything else.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
        for (const Row& row : rows_)
            if (row.info.group != 0)
                for (std::uint32_t e = 0; e < row.info.count; ++e) {
                    const std::uint32_t i = (row.info.offset + e * row.info.stride) >> 2;
                    // Saved before the clearing, which wipes the whole storage whatever the group.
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
            // A reset hook, when there is one, supplies the value for each element in place of the
            // row's fixed one.
            const std::uint32_t value =
                row.bound.reset ? row.bound.reset(row.bound.owner, row.bound.row, e) : row.info.reset;
            // After the clearing every register reads 0: a zero written there would only take its page.
            if (group != 0 || value != 0)
                storage_[i] = value;
        }
    }
}

} // namespace hwasim
