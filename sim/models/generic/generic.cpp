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
// Model keys: `port_type` ("root-port" default, or "downstream-port"), `mps_supported` (256), `mps`
// (128, the device control field at power-on) and `slot` (a table; without it the port has no
// slot): `number` (0), `hotplug` (false), `power_controller` (false), `power_indicator` (false),
// `attention_indicator` (false), `present` (true: a card is in the slot), `powered` (true: slot
// power on at power-on).
//
// The slot registers behave as the hardware's: presence detect is read-only, the status event bits
// are write-one-to-clear, the indicator and power controls are writable only when the slot has the
// indicator or the power controller, and every slot-control write by a hot-plug capable slot
// completes at once (command completed, status bit 4). What slot power does to the functions below
// the port is the machine's part (Machine::functionPowered).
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
        const std::int64_t payload = params.getInt("mps", 128);
        if (payload < 128 || payload > 4096 || (payload & (payload - 1)))
            params.fail("mps", "expected 128 to 4096, a power of two");
        else
            pcie.pcie.maxPayload = unsigned(payload);
        if (const Value* slot = params.get("slot"))
            describeSlot(*slot, params, pcie.pcie);
        spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), CapSpec::Of(CapSpec::Kind::Msi), pcie};
    }

    void attach(FunctionContext& ctx) override {
        ctx_ = &ctx;
        cap_ = ctx.config().findCapability(cap::kPcie);
        if (cap_ == 0 || !slot_)
            return;
        std::uint32_t writable = 0x103F; // event enables, link-state-changed enable
        if (attentionIndicator_)
            writable |= 0x00C0;
        if (powerIndicator_)
            writable |= 0x0300;
        if (powerController_)
            writable |= 0x0400;
        ctx.config().setWritable(std::uint16_t(cap_ + 0x18), 2, writable);
    }

    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t, std::uint32_t) override {
        if (!slot_ || !hotplug_ || cap_ == 0)
            return;
        const std::uint16_t control = std::uint16_t(cap_ + 0x18);
        if (offset + width <= control || offset >= control + 2)
            return;
        ConfigSpace& c = ctx_->config();
        const std::uint16_t status = std::uint16_t(cap_ + 0x1A);
        c.setRaw16(status, std::uint16_t(c.raw16(status) | 0x0010)); // command completed
    }

  private:
    void describeSlot(const Value& slot, ModelParams& params, PcieCapSpec& pcie) {
        if (!slot.is(Value::Type::Table)) {
            params.fail("slot", "expected a table { number, hotplug, power_controller, power_indicator, "
                                "attention_indicator, present, powered }");
            return;
        }
        std::uint32_t number = 0;
        bool present = true, powered = true;
        for (const auto& entry : slot.table) {
            const std::string& key = entry.first;
            const Value& v = entry.second;
            auto flag = [&](bool* out) {
                if (!v.is(Value::Type::Boolean)) {
                    params.fail("slot", "slot." + key + ": expected true or false");
                    return;
                }
                *out = v.boolean;
            };
            if (key == "number") {
                if (!v.is(Value::Type::Integer) || v.integer < 0 || v.integer > 0x1FFF)
                    params.fail("slot", "slot.number: expected an integer from 0 to 0x1FFF");
                else
                    number = std::uint32_t(v.integer);
            } else if (key == "hotplug") {
                flag(&hotplug_);
            } else if (key == "power_controller") {
                flag(&powerController_);
            } else if (key == "power_indicator") {
                flag(&powerIndicator_);
            } else if (key == "attention_indicator") {
                flag(&attentionIndicator_);
            } else if (key == "present") {
                flag(&present);
            } else if (key == "powered") {
                flag(&powered);
            } else {
                params.fail("slot", "unknown key 'slot." + key + "'");
            }
        }
        slot_ = true;
        pcie.slotImplemented = true;
        pcie.slotCapabilities = (powerController_ ? 0x2u : 0u) | (attentionIndicator_ ? 0x8u : 0u) |
                                (powerIndicator_ ? 0x10u : 0u) | (hotplug_ ? 0x40u : 0u) |
                                (25u << 7) /* slot power limit 25 W */ | (number << 19);
        pcie.slotControl = std::uint16_t((attentionIndicator_ ? 0x00C0 : 0) |
                                         (powerIndicator_ ? (powered ? 0x0100 : 0x0300) : 0) |
                                         (powerController_ && !powered ? 0x0400 : 0));
        pcie.slotStatus = present ? 0x0040 : 0;
    }

    std::uint16_t cap_ = 0;
    bool slot_ = false;
    bool hotplug_ = false;
    bool powerController_ = false;
    bool powerIndicator_ = false;
    bool attentionIndicator_ = false;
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
