#include "testdev/test_endpoint.h"

#include <bit>
#include <memory>

namespace hwasim {

namespace {
constexpr std::uint64_t kRegisterBarSize = 128 * 1024;
constexpr std::int64_t kFirstExtendedDword = 64;
constexpr std::int64_t kLastDword = 1023;
} // namespace

void TestEndpointModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = 0x6E2B;
    spec.device = 0xFFF2;
    spec.classCode = 0xFF0000;
    spec.bars[0] = BarSpec{BarKind::Mem32, kRegisterBarSize, 0, false};
    window_ = params.getBool("csr_window", true);
    const std::int64_t address = params.getInt("csr_address_dword", 0x3E0);
    const std::int64_t data = params.getInt("csr_data_dword", 0x3E1);
    const std::int64_t enable = params.getInt("csr_enable", 0x80000000);
    if (address < kFirstExtendedDword || address > kLastDword)
        params.fail("csr_address_dword", "expected a configuration dword from 64 to 1023");
    else if (data < kFirstExtendedDword || data > kLastDword || data == address)
        params.fail("csr_data_dword", "expected a configuration dword from 64 to 1023 other than the address dword");
    else if (enable < 0x10000 || enable > 0x80000000 || !std::has_single_bit(std::uint64_t(enable)))
        params.fail("csr_enable", "expected a single bit from bit 16 to bit 31");
    addressReg_ = std::uint16_t(address * 4);
    dataReg_ = std::uint16_t(data * 4);
    enable_ = std::uint32_t(enable);
}

void TestEndpointModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    msix_.attach(ctx.config());
    if (window_) {
        ctx.config().setWritable(addressReg_, 4, 0xFFFFFFFF);
        ctx.config().setWritable(dataReg_, 4, 0xFFFFFFFF);
    }
}

std::uint64_t TestEndpointModel::read(const Access& access) {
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

bool TestEndpointModel::windowTarget(std::uint64_t* offset) const {
    if (!window_ || ctx_ == nullptr)
        return false;
    const std::uint32_t address = ctx_->config().raw32(addressReg_);
    if (!(address & enable_))
        return false;
    *offset = (address & ~enable_ & ~3u) & (kRegisterBarSize - 1);
    return true;
}

bool TestEndpointModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    configAccesses_.push_back(Access{Space::Config, -1, offset, width, false, 0, 0});
    std::uint64_t target = 0;
    if (offset >= dataReg_ && offset < dataReg_ + 4 && windowTarget(&target)) {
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
    if (offset >= dataReg_ && offset < dataReg_ + 4 && windowTarget(&target))
        setRegister(0, target + (offset - dataReg_), newValue, width);
}

void TestEndpointModel::reset(ResetKind) {
    msix_.reset();
}

void TestEndpointModel::setRegister(int bar, std::uint64_t offset, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width && i < 8; ++i)
        bytes_[{bar, offset + i}] = std::uint8_t(value >> (8 * i));
}

std::uint64_t TestEndpointModel::registerValue(int bar, std::uint64_t offset, unsigned width) const {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width && i < 8; ++i) {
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
