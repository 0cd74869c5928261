// The recorder endpoint: every access it receives, in order, and a programmable register file.
#include "generic/recorder.h"

#include <bit>
#include <cstring>

namespace hwasim {

namespace {
constexpr Setting<RecorderSettings> kRecorderSettings[] = {
    {.key = "store_writes",
     .type = SettingType::Boolean,
     .store = Into<&RecorderSettings::storeWrites>,
     .def = true,
     .help = "BAR writes update its register file (reads answer from it; unwritten bytes read 0). It records "
             "every access in order, for tests"},
};
} // namespace

void RecorderModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = 0x6E2B;
    spec.device = 0xFFF1;
    spec.classCode = 0xFF0000;
    spec.bars[0] = BarSpec{BarKind::Mem32, 128 * 1024, 0, false};
    spec.bars[2] = BarSpec{BarKind::Io, 32, 0, false};
    spec.interruptPin = 1;
    ApplySettings(params, kRecorderSettings, settings_);
}

std::vector<SettingsDoc> RecorderModel::settingTables() const {
    return {DocumentSettings("recorder", kRecorderSettings)};
}

std::uint64_t RecorderModel::read(const Access& access) {
    const std::uint64_t v = valueAt(access.bar, access.offset, access.width);
    entries_.push_back(Entry{access, v});
    return v;
}

void RecorderModel::write(const Access& access) {
    entries_.push_back(Entry{access, 0});
    if (settings_.storeWrites)
        setRegister(access.bar, access.offset, access.value, access.width);
}

bool RecorderModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    Access a{Space::Config, -1, offset, width, false, 0, 0};
    // The value answered is configuration space's own; record the access only.
    std::uint32_t v = ctx_ ? ctx_->config().read(offset, width) : 0;
    *value = v;
    entries_.push_back(Entry{a, v});
    return true;
}

void RecorderModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                                  std::uint32_t newValue) {
    (void)oldValue, (void)newValue;
    // The value the bus wrote is not kept by configuration space when bits are read-only; what
    // the recorder can report is the resulting register value.
    Access a{Space::Config, -1, offset, width, true, newValue, 0};
    entries_.push_back(Entry{a, 0});
}

std::vector<Access> RecorderModel::accesses() const {
    std::vector<Access> out;
    for (const auto& e : entries_)
        out.push_back(e.access);
    return out;
}

std::vector<Access> RecorderModel::accesses(Space space) const {
    std::vector<Access> out;
    for (const auto& e : entries_)
        if (e.access.space == space)
            out.push_back(e.access);
    return out;
}

static_assert(std::endian::native == std::endian::little, "register bytes are copied as host words");

std::uint64_t RecorderModel::pageKey(int bar, std::uint64_t offset) {
    // BAR numbers are 0-5 (and -1 for none): eight bits above a page number of a 64-bit offset.
    return (std::uint64_t(std::uint8_t(bar)) << 52) | (offset >> 12);
}

std::uint8_t* RecorderModel::byteAt(int bar, std::uint64_t offset, bool make) {
    const std::uint64_t key = pageKey(bar, offset);
    if (key != lastKey_) {
        auto it = pages_.find(key);
        if (it == pages_.end()) {
            if (!make)
                return nullptr;
            it = pages_.emplace(key, std::make_unique<Page>()).first; // zeroed: unwritten bytes read 0
        }
        lastKey_ = key;
        lastPage_ = it->second.get();
    }
    return lastPage_->data() + (offset & 0xFFF);
}

std::uint64_t RecorderModel::valueAt(int bar, std::uint64_t offset, unsigned width) {
    width = width < 8 ? width : 8;
    std::uint64_t v = 0;
    if ((offset & 0xFFF) + width <= 4096) { // within one page: one look-up (the host is little-endian)
        if (const std::uint8_t* b = byteAt(bar, offset, false))
            std::memcpy(&v, b, width);
        return v;
    }
    for (unsigned i = 0; i < width; ++i) {
        if (const std::uint8_t* b = byteAt(bar, offset + i, false))
            v |= std::uint64_t(*b) << (8 * i);
    }
    return v;
}

void RecorderModel::setRegister(int bar, std::uint64_t offset, std::uint64_t value, unsigned width) {
    width = width < 8 ? width : 8;
    if ((offset & 0xFFF) + width <= 4096) {
        std::memcpy(byteAt(bar, offset, true), &value, width);
        return;
    }
    for (unsigned i = 0; i < width; ++i)
        *byteAt(bar, offset + i, true) = std::uint8_t(value >> (8 * i));
}

std::uint64_t RecorderModel::registerValue(int bar, std::uint64_t offset, unsigned width) const {
    // Tests read this from their own thread: it looks pages up without moving the page kept at hand.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width && i < 8; ++i) {
        const auto it = pages_.find(pageKey(bar, offset + i));
        if (it != pages_.end())
            v |= std::uint64_t((*it->second)[(offset + i) & 0xFFF]) << (8 * i);
    }
    return v;
}

} // namespace hwasim
