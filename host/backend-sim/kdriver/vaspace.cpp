// The simulated driver's kernel virtual-address table: synthetic addresses handed out and looked up.
#include "kdriver/vaspace.h"

namespace hwahost::kdrv {

namespace {
// The slots of [va, va + length) (length 0 counts as 1), as the first and the last.
std::uint64_t SlotOf(std::uint64_t va) {
    return (va - KernelVaSpace::kBase) / KernelVaSpace::kSlot;
}
std::uint64_t LastSlotOf(std::uint64_t va, std::uint64_t length) {
    // Counts to the last byte, not one past it: from kBase, a length of 0x10000 stays in slot 0
    // and 0x10001 reaches slot 1.
    return SlotOf(va + (length == 0 ? 0 : length - 1));
}
} // namespace

std::optional<std::uint64_t> KernelVaSpace::add(Kind kind, std::uint64_t phys, std::uint64_t length) {
    // The page offset counts towards the page total: phys 0x1FFC with length 8 gives offset 4092
    // and span 4100, so two pages are taken.
    const std::uint64_t offset = phys & (kPage - 1);
    const std::uint64_t span = offset + (length == 0 ? 1 : length);
    const std::uint64_t pages = (span + kPage - 1) / kPage;
    // Stay well clear of the top of the address space so that va + length never wraps.
    if (pages > (~std::uint64_t{0} - nextPage_) / kPage / 2)
        return std::nullopt;
    const std::uint64_t va = nextPage_ + offset;
    nextPage_ += pages * kPage + kGuard;

    std::uint32_t id;
    if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
        entries_[id] = Entry{kind, va, phys, length};
    } else {
        id = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{kind, va, phys, length});
    }
    const std::uint64_t first = SlotOf(va), last = LastSlotOf(va, length);
    // nextPage_ only grows, so a new entry lies past all earlier ones; the slots skipped between
    // them are filled with 0 and match no entry.
    if (slots_.size() <= last)
        slots_.resize(last + 1, 0);
    for (std::uint64_t s = first; s <= last; ++s)
        slots_[s] = id + 1;
    ++live_;
    return va;
}

const KernelVaSpace::Entry* KernelVaSpace::inSlot(std::uint64_t va) const {
    if (va < kBase)
        return nullptr;
    const std::uint64_t slot = SlotOf(va);
    if (slot >= slots_.size() || slots_[slot] == 0)
        return nullptr;
    // Points into entries_, so the pointer holds only until the next add(), which may move the
    // vector or refill a freed number.
    return &entries_[slots_[slot] - 1];
}

const KernelVaSpace::Entry* KernelVaSpace::at(std::uint64_t va) const {
    const Entry* e = inSlot(va);
    return e != nullptr && e->va == va ? e : nullptr;
}

const KernelVaSpace::Entry* KernelVaSpace::covering(std::uint64_t va, std::uint64_t length) const {
    if (length == 0)
        length = 1;
    const Entry* e = inSlot(va);
    if (e == nullptr || va < e->va)
        return nullptr;
    // Comparing with what is left after off avoids a va + length that could wrap; off < e->length
    // must come first, or the subtraction would. An entry of length 0 is found by at() but covers
    // nothing.
    const std::uint64_t off = va - e->va;
    return off < e->length && length <= e->length - off ? e : nullptr;
}

std::optional<std::uint64_t> KernelVaSpace::physicalFromTable(std::uint64_t va, std::uint64_t length) const {
    const Entry* e = covering(va, length);
    if (e == nullptr)
        return std::nullopt;
    // Unused places have used == 0 and so are taken before any filled one, as ++uses_ starts at 1.
    Recent* oldest = &recent_[0];
    for (Recent& r : recent_) {
        if (r.used < oldest->used)
            oldest = &r;
    }
    *oldest = Recent{e->va, e->phys, e->length, ++uses_};
    return e->phys + (va - e->va);
}

bool KernelVaSpace::remove(std::uint64_t va) {
    const Entry* e = at(va);
    if (e == nullptr)
        return false;
    // physical() tries these copies before the table, so one left here would keep translating a
    // removed address.
    for (Recent& r : recent_) {
        if (r.va == va)
            r = Recent{};
    }
    // Still the slot's value, entry number + 1, hence the id - 1 below; it has to be read before
    // the loop zeroes the slots.
    const std::uint32_t id = slots_[SlotOf(va)];
    const std::uint64_t first = SlotOf(e->va), last = LastSlotOf(e->va, e->length);
    for (std::uint64_t s = first; s <= last; ++s)
        slots_[s] = 0;
    freeIds_.push_back(id - 1);
    --live_;
    return true;
}

} // namespace hwahost::kdrv
