// The power cut of a board's NVM.
#include "common/power_cut.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

namespace {

// Counts the program and erase cycles that change a board's NVM and, at an armed count, freezes
// it. Each flash helper works sector by sector: it asks powered(), changes the bytes, then calls
// cycled(), which may run lose() and write the registered stores out at once. After that the
// helpers return without touching the flash. Settings must be applied before attach(), which arms
// the cut from them.
constexpr Setting<PowerCutKnobs> kPowerCutSettings[] = {
    {.key = "power_loss_after",
     .store = Into<&PowerCutKnobs::after>,
     .def = 0,
     .min = 0,
     .docDefault = "`0` (never)",
     .help =
         "power goes away after the Nth completed program or erase cycle of the function's EEPROM or flash: "
         "the parts keep what they hold then and the files are written; later cycles still end (done, no "
         "error) but change nothing, so a run goes on and the next run sees the NVM as it was at the cut"},
};

} // namespace

SettingsDoc PowerCut::Document() {
    return DocumentSettings("power-cut", kPowerCutSettings);
}

void PowerCut::applySettings(ModelParams& params) {
    ApplySettings(params, kPowerCutSettings, knobs_);
}

void PowerCut::persistOnCut(PersistentStore& store) {
    // Only the pointer is kept, so a store has to outlive the last cycle counted here.
    if (std::find(stores_.begin(), stores_.end(), &store) == stores_.end())
        stores_.push_back(&store);
}

void PowerCut::attach(FunctionContext& ctx, std::string part) {
    ctx_ = &ctx;
    part_ = std::move(part);
    arm(knobs_.after);
}

void PowerCut::arm(std::uint64_t cycles) {
    // The count is relative to the cycles so far: arm(3) after 5 cycles sets at_ to 8.
    at_ = cycles != 0 ? cycles_ + cycles : 0;
}

void PowerCut::cycled() {
    if (lost_)
        return;
    ++cycles_;
    if (at_ != 0 && cycles_ >= at_)
        lose();
}

void PowerCut::lose() {
    // Nothing here sets lost_ back, so a later arm() or attach() does not restore power.
    lost_ = true;
    at_ = 0;
    if (ctx_ != nullptr)
        ctx_->log("power lost after %lu program/erase cycles; the %s keeps what it holds",
                  static_cast<unsigned long>(cycles_), part_.c_str());
    for (PersistentStore* store : stores_) {
        std::string error;
        store->markDirty();
        // A failed commit only warns, and the remaining stores are still written.
        if (!store->commit(&error) && ctx_ != nullptr)
            ctx_->warn("%s", error.c_str());
    }
}

void EraseFlashSectors(PersistentStore& store, PowerCut& cut, std::uint32_t at, std::uint32_t bytes,
                       std::uint32_t sectorBytes) {
    std::vector<std::uint8_t>& flash = store.bytes();
    const std::size_t end = std::min<std::size_t>(std::size_t(at) + bytes, flash.size());
    for (std::size_t from = at; from < end;) {
        // Pieces end at sector boundaries: 0x1000 bytes from 0x1800 with 0x1000-byte sectors make
        // two pieces, so two cycles.
        const std::size_t next = std::min<std::size_t>(end, (from / sectorBytes + 1) * sectorBytes);
        // Asked again for each sector, since the previous cycled() may have cut the power; sectors
        // done by then stay erased.
        if (!cut.powered())
            return;
        std::fill(flash.begin() + std::ptrdiff_t(from), flash.begin() + std::ptrdiff_t(next), 0xFF);
        store.markDirty();
        cut.cycled();
        from = next;
    }
}

void ProgramFlashSectors(PersistentStore& store, PowerCut& cut, std::uint32_t at,
                         std::span<const std::uint8_t> data, std::uint32_t sectorBytes) {
    std::vector<std::uint8_t>& flash = store.bytes();
    std::size_t i = 0;
    while (i < data.size() && std::size_t(at) + i < flash.size()) {
        const std::size_t from = std::size_t(at) + i;
        const std::size_t n =
            std::min({data.size() - i, (from / sectorBytes + 1) * sectorBytes - from, flash.size() - from});
        if (!cut.powered())
            return;
        for (std::size_t k = 0; k < n; ++k)
            flash[from + k] &= data[i + k];
        store.markDirty();
        // Comes after the bytes change because it may write the store out, and the Nth cycle
        // belongs in the files.
        cut.cycled();
        i += n;
    }
}

namespace {

std::uint16_t StoredWord(const PersistentStore& store, std::size_t byte) {
    return byte + 1 < store.size() ? std::uint16_t(store.data()[byte] | store.data()[byte + 1] << 8) : 0xFFFF;
}

} // namespace

std::uint16_t CommitFlashBank(PersistentStore& store, PowerCut& cut, const FlashBanks& banks,
                              std::span<const std::uint16_t> words, unsigned target,
                              std::optional<unsigned> old) {
    const std::uint32_t base = target * banks.bankBytes;
    EraseFlashSectors(store, cut, base, banks.bankBytes, banks.sectorBytes);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (std::uint16_t w : words.first(std::min<std::size_t>(words.size(), banks.bankBytes / 2))) {
        bytes.push_back(std::uint8_t(w));
        bytes.push_back(std::uint8_t(w >> 8));
    }
    // Word 0 stays erased during this step, so a cut leaves its mark bits all ones; `valid` must
    // therefore differ from `validMask`.
    if (bytes.size() > 2)
        ProgramFlashSectors(store, cut, base + 2, std::span<const std::uint8_t>(bytes).subspan(2),
                            banks.sectorBytes);
    // With mask 0xC000 and valid 0x4000, a word 0 of 0xC123 becomes 0x4123.
    const std::uint16_t control =
        std::uint16_t(((words.empty() ? 0 : words[0]) & ~banks.validMask) | banks.valid);
    const std::uint8_t controlBytes[2] = {std::uint8_t(control), std::uint8_t(control >> 8)};
    ProgramFlashSectors(store, cut, base, controlBytes, banks.sectorBytes);
    // Clearing the mark only turns ones into zeros, so it needs no erase: 0x4123 becomes 0x0123.
    // `old` must not equal `target`, or the new bank would lose its mark.
    if (old) {
        const std::uint32_t oldBase = *old * banks.bankBytes;
        const std::uint16_t retired = std::uint16_t(StoredWord(store, oldBase) & ~banks.validMask);
        const std::uint8_t retiredBytes[2] = {std::uint8_t(retired), std::uint8_t(retired >> 8)};
        ProgramFlashSectors(store, cut, oldBase, retiredBytes, banks.sectorBytes);
    }
    // Computed from `words`, so it is returned even when a cut stopped the programming.
    return control;
}

} // namespace hwasim::common
