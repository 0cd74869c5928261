// The simulated driver's kernel virtual-address table: synthetic addresses handed out and looked up.
#include "kdriver/vaspace.h"

namespace hwahost::kdrv {

std::optional<std::uint64_t> KernelVaSpace::add(Kind kind, std::uint64_t phys, std::uint64_t length) {
    const std::uint64_t offset = phys & (kPage - 1);
    const std::uint64_t span = offset + (length == 0 ? 1 : length);
    const std::uint64_t pages = (span + kPage - 1) / kPage;
    // Stay well clear of the top of the address space so that va + length never wraps.
    if (pages > (~std::uint64_t{0} - nextPage_) / kPage / 2)
        return std::nullopt;
    const std::uint64_t va = nextPage_ + offset;
    nextPage_ += pages * kPage + kGuard;
    entries_.emplace(va, Entry{kind, va, phys, length});
    return va;
}

const KernelVaSpace::Entry* KernelVaSpace::at(std::uint64_t va) const {
    auto it = entries_.find(va);
    return it == entries_.end() ? nullptr : &it->second;
}

namespace {
bool Holds(const KernelVaSpace::Entry& e, std::uint64_t va, std::uint64_t length) {
    const std::uint64_t off = va - e.va;
    return va >= e.va && off < e.length && length <= e.length - off;
}
} // namespace

const KernelVaSpace::Entry* KernelVaSpace::covering(std::uint64_t va, std::uint64_t length) const {
    if (length == 0)
        length = 1;
    if (last_ != nullptr && Holds(*last_, va, length))
        return last_;
    auto it = entries_.upper_bound(va);
    if (it == entries_.begin())
        return nullptr;
    --it;
    if (!Holds(it->second, va, length))
        return nullptr;
    last_ = &it->second;
    return last_;
}

bool KernelVaSpace::remove(std::uint64_t va) {
    if (last_ != nullptr && last_->va == va)
        last_ = nullptr;
    return entries_.erase(va) != 0;
}

std::vector<KernelVaSpace::Entry> KernelVaSpace::entries(Kind kind) const {
    std::vector<Entry> out;
    for (const auto& [va, e] : entries_) {
        if (e.kind == kind)
            out.push_back(e);
    }
    return out;
}

} // namespace hwahost::kdrv
