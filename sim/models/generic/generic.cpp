// Host bridge, PCI Express port and null endpoint: functions that are nothing but their
// configuration space.
#include <memory>

#include "generic/generic.h"
#include "generic/recorder.h"

namespace hwasim {

namespace {

// A model whose behaviour is its configuration space alone.
class ConfigOnlyModel : public DeviceModel {
  public:
    void attach(FunctionContext& ctx) override { ctx_ = &ctx; }
    std::uint64_t read(const Access& access) override { return widthMask(access.width); }
    void write(const Access&) override {}

  protected:
    FunctionContext* ctx_ = nullptr;
};

// Host bridge at 00:00.0: ids 0x6E2B:0x0C00, class 0x060000.
class HostBridge final : public ConfigOnlyModel {
  public:
    void describe(FunctionSpec& spec, ModelParams&) override {
        spec.vendor = 0x6E2B;
        spec.device = 0x0C00;
        spec.classCode = 0x060000;
        spec.command = 0x0006;
    }
};

// Null endpoint: ids 0x6E2B:0xFFF0, class 0xFF0000, no BARs, no interrupt.
class NullEndpoint final : public ConfigOnlyModel {
  public:
    void describe(FunctionSpec& spec, ModelParams&) override {
        spec.vendor = 0x6E2B;
        spec.device = 0xFFF0;
        spec.classCode = 0xFF0000;
    }
};

// PCI Express root or downstream port: type 1 header, class 0x060400, ids 0x6E2B:0x0100, with
// power management, MSI and PCI Express capabilities.
// Model keys: `port_type` ("root-port" default, or "downstream-port"), `mps_supported` (256).
class PciePort final : public ConfigOnlyModel {
  public:
    void describe(FunctionSpec& spec, ModelParams& params) override {
        spec.headerType = 1;
        spec.vendor = 0x6E2B;
        spec.device = 0x0100;
        spec.classCode = 0x060400;
        spec.interruptPin = 1;
        spec.command = 0x0007;
        CapSpec pcie = CapSpec::Of(CapSpec::Kind::Pcie);
        const std::string type = params.getString("port_type", "root-port");
        if (type == "root-port")
            pcie.pcie.type = PcieType::RootPort;
        else if (type == "downstream-port")
            pcie.pcie.type = PcieType::DownstreamPort;
        else
            params.fail("port_type", "expected root-port or downstream-port");
        const std::int64_t mps = params.getInt("mps_supported", 256);
        if (mps < 128 || mps > 4096 || (mps & (mps - 1)))
            params.fail("mps_supported", "expected 128 to 4096, a power of two");
        else
            pcie.pcie.maxPayloadSupported = unsigned(mps);
        spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), CapSpec::Of(CapSpec::Kind::Msi), pcie};
    }
};

template <class T> std::unique_ptr<DeviceModel> make() {
    return std::make_unique<T>();
}

} // namespace

void RegisterGenericModels() {
    registerModel("host-bridge", &make<HostBridge>);
    registerModel("null-endpoint", &make<NullEndpoint>);
    registerModel("pcie-port", &make<PciePort>);
    registerModel("recorder", &make<RecorderModel>);
}

} // namespace hwasim
