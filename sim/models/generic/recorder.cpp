// The recorder endpoint: every access it receives, in order, and a programmable register file.
#include "generic/recorder.h"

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
    const std::uint64_t v = registerValue(access.bar, access.offset, access.width);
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

void RecorderModel::setRegister(int bar, std::uint64_t offset, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width && i < 8; ++i)
        bytes_[{bar, offset + i}] = std::uint8_t(value >> (8 * i));
}

std::uint64_t RecorderModel::registerValue(int bar, std::uint64_t offset, unsigned width) const {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width && i < 8; ++i) {
        auto it = bytes_.find({bar, offset + i});
        if (it != bytes_.end())
            v |= std::uint64_t(it->second) << (8 * i);
    }
    return v;
}

} // namespace hwasim
