// The NVM image behind a serial EEPROM, and the keys of the part.
#include "common/nvm_backing.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

// Ties a serial EEPROM part to its image file and builds the settings rows that size and time it.
// Settings are read first, then open() loads or makes the image, then attachEeprom() puts a part
// on the store's bytes. A completed program cycle, whether from the part or from setWord(), ends
// in programmed(), which commits the store and either renews the committed_ copy or restores the
// image from it.
std::vector<Setting<NvmKnobs>> NvmBacking::Rows(const NvmProfile& p) {
    std::vector<Setting<NvmKnobs>> rows;
    rows.push_back({.key = "eeprom_words",
                    .store = Into<&NvmKnobs::words>,
                    .def = std::int64_t(p.defaultWords),
                    .min = std::int64_t(p.minWords),
                    .max = std::int64_t(p.maxWords),
                    .powerOfTwo = true,
                    .expected = p.wordsRefusal,
                    .docType = p.wordsDocType,
                    .docDefault = p.wordsDocDefault,
                    .help = p.wordsHelp});
    // The key is in microseconds and the field in nanoseconds, hence the scale of 1000. Without a
    // word-read engine the row is left out and the key is not offered.
    if (p.wordReads)
        rows.push_back({.key = "eerd_us",
                        .store = Into<&NvmKnobs::eerdNs>,
                        .def = 2,
                        .min = 0,
                        .scale = 1000,
                        .help = "EERD read time"});
    rows.push_back({.key = "write_us",
                    .store = Into<&NvmKnobs::writeNs>,
                    .def = 2000,
                    .min = 0,
                    .scale = 1000,
                    .help = p.writeHelp});
    return rows;
}

std::vector<SettingDoc> NvmBacking::Document(const NvmProfile& profile) {
    return DocumentSettings("", Rows(profile)).rows;
}

void NvmBacking::InsertRows(SettingsDoc& table, std::string_view key, std::vector<SettingDoc> rows) {
    auto at = table.rows.begin();
    if (!key.empty()) {
        std::string quoted = "`"; // appends: GCC 12 at -O3 warns falsely about literal + string
        quoted.append(key).append("`");
        at = std::find_if(table.rows.begin(), table.rows.end(),
                          [&](const SettingDoc& r) { return r.key == quoted; });
        // An unknown key leaves `at` at the end, which must not be advanced; the rows then go
        // last.
        if (at != table.rows.end())
            ++at;
    }
    table.rows.insert(at, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

void NvmBacking::applySettings(ModelParams& params) {
    ApplySettings(params, Rows(knobs_.profile), knobs_);
}

PersistentStore& OpenNvmStore(FunctionContext& ctx, std::string_view name, std::size_t bytes,
                              const std::string& part, std::uint8_t fill) {
    PersistentStore& store = ctx.store(name, bytes, fill);
    const std::string label(name);
    // Both sizes are compared before the resize below, which would hide a short file. A file size
    // of 0 gives no warning.
    if (store.size() > bytes)
        ctx.warn("%s: image of %lu bytes for %s; the part uses the first %lu bytes", label.c_str(),
                 static_cast<unsigned long>(store.size()), part.c_str(), static_cast<unsigned long>(bytes));
    else if (store.fileSize() != 0 && store.fileSize() < bytes)
        ctx.warn("%s: image of %lu bytes for %s; the rest reads 0x%02X", label.c_str(),
                 static_cast<unsigned long>(store.fileSize()), part.c_str(), unsigned(fill));
    // The store only grows here: a longer one keeps its tail, so its size can exceed the part's.
    if (store.size() < bytes)
        store.bytes().resize(bytes, fill);
    return store;
}

void NvmBacking::open(FunctionContext& ctx, std::size_t bytes, const std::string& part,
                      const MakeImage& makeImage) {
    ctx_ = &ctx;
    store_ = &OpenNvmStore(ctx, "nvm", bytes, part);
    if (store_->createdFromDefault()) {
        // The whole store is erased, while makeImage sees just the first `bytes` bytes.
        std::fill(store_->data(), store_->data() + store_->size(), std::uint8_t{0xFF});
        makeImage(std::span(store_->data(), bytes)); // the file comes with the first program cycle
    }
    // Taken after the default image is made, so that a first program cycle that fails falls back
    // to that image.
    committed_ = store_->bytes();
    if (cut_ != nullptr)
        cut_->persistOnCut(*store_);
}

SerialEeprom& NvmBacking::attachEeprom(Clock clock) {
    const NvmKnobs& k = knobs_;
    // Unless the model sets a width, 256 words take 8 address bits and 512 take 16.
    const unsigned bits = k.addressBits != 0 ? k.addressBits : (k.words > 256 ? 16 : 8);
    auto written = [this] { programmed(); };
    if (k.kind == EepromKind::Spi) {
        // With no page size set, 8 address bits give 8 bytes; with 16 bits, 32768 words give 128
        // and 1024 words give 32.
        const unsigned page = k.pageBytes != 0 ? k.pageBytes : bits == 8 ? 8 : (k.words == 32768 ? 128 : 32);
        // The part works on a raw pointer into the store, so open() must come first, with room for
        // words * 2 bytes, and the store must not be resized afterwards.
        part_ = std::make_unique<SpiEeprom>(store_->data(), k.words * 2, bits, page, k.writeNs,
                                            std::move(clock), std::move(written));
    } else {
        part_ = std::make_unique<MicrowireEeprom>(store_->data(), k.words * 2, bits, k.writeNs,
                                                  std::move(clock), std::move(written));
    }
    part_->setPowerCut(cut_);
    part_->setRefusals(refusals_);
    // Power comes on once the cut and the refusals are in place; either pointer may still be null.
    part_->powerOn();
    return *part_;
}

void NvmBacking::programmed() {
    store_->markDirty();
    std::string error;
    if (store_->commit(&error)) {
        committed_ = store_->bytes();
        return;
    }
    // The program cycle did not take: the part keeps what the file holds.
    if (committed_.size() == store_->size())
        std::copy(committed_.begin(), committed_.end(), store_->data());
    if (ctx_ && !failureSaid_)
        ctx_->warn("%s; program cycles fail", error.c_str());
    failureSaid_ = true;
}

void NvmBacking::flush() {
    if (!store_)
        return;
    std::string error;
    if (!store_->flush(&error) && ctx_)
        ctx_->warn("%s", error.c_str());
}

std::uint16_t NvmBacking::word(std::size_t index) const {
    // The bound is the part's size in words, not the store's, so the tail of a longer file stays
    // out of reach.
    if (!store_ || index >= knobs_.words)
        return 0xFFFF;
    const std::uint8_t* bytes = store_->data();
    return std::uint16_t(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

void NvmBacking::setWord(std::size_t index, std::uint16_t value) {
    // Power is asked for before the bytes change; programCycle() then writes back first and counts
    // the cycle towards the cut afterwards.
    if (!store_ || index >= knobs_.words || !PowerCut::Powered(cut_))
        return;
    store_->data()[2 * index] = std::uint8_t(value);
    store_->data()[2 * index + 1] = std::uint8_t(value >> 8);
    programCycle();
}

} // namespace hwasim::common
