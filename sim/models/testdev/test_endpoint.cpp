// The test endpoint the device-layer tests open their own family on.
#include "testdev/test_endpoint.h"

#include <bit>
#include <memory>
#include <string>

namespace hwasim {

namespace {
constexpr std::uint64_t kRegisterBarSize = 128 * 1024;

// Compares with the address dword already held in the settings, so that key has to be stored
// before this check runs.
std::string OtherThanTheAddress(const TestEndpointSettings& s, const SettingValue& v) {
    return std::uint64_t(v.integer) != s.addressDword ? "" : "the address dword";
}
std::string SingleBit(const TestEndpointSettings&, const SettingValue& v) {
    // False for 0 and for two bits together, such as 0xC0000000. The cast is needed because
    // has_single_bit takes unsigned types.
    return std::has_single_bit(std::uint64_t(v.integer)) ? "" : "not a single bit";
}

constexpr Setting<TestEndpointSettings> kTestEndpointSettings[] = {
    {.key = "csr_window",
     .type = SettingType::Boolean,
     .store = Into<&TestEndpointSettings::window>,
     .def = true,
     .help = "a register window in configuration space (below)"},
    {.key = "csr_address_dword",
     .store = Into<&TestEndpointSettings::addressDword>,
     .def = 0x3E0,
     .min = 0x40,
     .max = 0x3FF,
     .hex = true,
     .help = "the configuration dword of the window's address register"},
    {.key = "csr_data_dword",
     .store = Into<&TestEndpointSettings::dataDword>,
     .def = 0x3E1,
     .min = 0x40,
     .max = 0x3FF,
     .hex = true,
     .expected = "expected a configuration dword from 0x40 to 0x3FF other than the address dword",
     .check = OtherThanTheAddress,
     .help = "the configuration dword of the window's data register (not the address register's)"},
    {.key = "csr_enable",
     .store = Into<&TestEndpointSettings::enable>,
     .def = 0x80000000,
     .min = 0x10000,
     .max = 0x80000000,
     .hex = true,
     .expected = "expected a single bit from bit 16 to bit 31",
     .check = SingleBit,
     .docType = "one bit, 0x10000 to 0x80000000",
     .help = "the address register's enable bit"},
};
} // namespace

void TestEndpointModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = 0x6E2B;
    spec.device = 0xFFF2;
    spec.classCode = 0xFF0000;
    spec.bars[0] = BarSpec{BarKind::Mem32, kRegisterBarSize, 0, false};
    ApplySettings(params, kTestEndpointSettings, settings_);
    // Dword numbers become byte offsets, once the settings are in: 0x3E0 gives 0xF80, and the
    // highest allowed, 0x3FF, gives 0xFFC, the last dword of a 4 KiB configuration space.
    addressReg_ = std::uint16_t(settings_.addressDword * 4);
    dataReg_ = std::uint16_t(settings_.dataDword * 4);
}

std::vector<SettingsDoc> TestEndpointModel::settingTables() const {
    return {DocumentSettings("test-endpoint", kTestEndpointSettings)};
}

void TestEndpointModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    msix_.attach(ctx.config());
    if (settings_.window) {
        // Both registers take 32 writable bits, so the address and its enable bit stay in
        // configuration space, where windowTarget() reads them back.
        ctx.config().setWritable(addressReg_, 4, 0xFFFFFFFF);
        ctx.config().setWritable(dataReg_, 4, 0xFFFFFFFF);
    }
}

std::uint64_t TestEndpointModel::read(const Access& access) {
    // The MSI-X table comes first: an access it covers does not touch the byte map.
    if (access.space == Space::Memory && msix_.covers(access.bar, access.offset, access.width))
        return msix_.read(access.bar, access.offset, access.width);
    return registerValue(access.bar, access.offset, access.width);
}

void TestEndpointModel::write(const Access& access) {
    if (access.space == Space::Memory && msix_.covers(access.bar, access.offset, access.width)) {
        msix_.write(access.bar, access.offset, access.width, access.value);
        return;
    }
    setRegister(access.bar, access.offset, access.value, access.width);
}

// Writes the offset only when it returns true. With the default enable bit an address register of
// 0x80012346 gives 0x12344. Masking with the size less one wraps the offset into BAR 0, which
// works because the size is a power of two.
bool TestEndpointModel::windowTarget(std::uint64_t* offset) const {
    if (!settings_.window || ctx_ == nullptr)
        return false;
    const std::uint32_t address = ctx_->config().raw32(addressReg_);
    if (!(address & settings_.enable))
        return false;
    *offset = (address & ~settings_.enable & ~3u) & (kRegisterBarSize - 1);
    return true;
}

bool TestEndpointModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    // Logged before the window is looked at, so accesses that miss it are recorded as well.
    configAccesses_.push_back(Access{Space::Config, -1, offset, width, false, 0, 0});
    std::uint64_t target = 0;
    if (offset >= dataReg_ && offset < dataReg_ + 4 && windowTarget(&target)) {
        // A narrow read takes its bytes out of the whole dword: one byte at dataReg_ + 2 is
        // shifted down by 16 and masked to 8 bits. Width 4 has a mask of its own because shifting
        // a 32-bit value by 32 is undefined.
        const unsigned shift = 8 * (offset - dataReg_);
        *value = std::uint32_t(registerValue(0, target, 4) >> shift) &
                 std::uint32_t(width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
        return true;
    }
    return false;
}

void TestEndpointModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t, std::uint32_t newValue) {
    configAccesses_.push_back(Access{Space::Config, -1, offset, width, true, newValue, 0});
    std::uint64_t target = 0;
    // A write at dataReg_ + 1 is stored from target + 1 on, for as many bytes as the access is
    // wide.
    if (offset >= dataReg_ && offset < dataReg_ + 4 && windowTarget(&target))
        setRegister(0, target + (offset - dataReg_), newValue, width);
}

void TestEndpointModel::reset(ResetKind) {
    // The register bytes and the access log survive a reset.
    msix_.reset();
}

void TestEndpointModel::setRegister(int bar, std::uint64_t offset, std::uint64_t value, unsigned width) {
    // The limit of 8 keeps the shift inside the 64-bit value.
    for (unsigned i = 0; i < width && i < 8; ++i)
        bytes_[{bar, offset + i}] = std::uint8_t(value >> (8 * i));
}

std::uint64_t TestEndpointModel::registerValue(int bar, std::uint64_t offset, unsigned width) const {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width && i < 8; ++i) {
        // find() rather than operator[], so that reading adds no entries to the map and the method
        // can be const.
        auto it = bytes_.find({bar, offset + i});
        if (it != bytes_.end())
            v |= std::uint64_t(it->second) << (8 * i);
    }
    return v;
}

void RegisterTestModels() {
    registerModel("test-endpoint", [] { return std::unique_ptr<DeviceModel>(std::make_unique<TestEndpointModel>()); });
}

} // namespace hwasim
