// Host bridge, PCI Express port and null endpoint: functions that are nothing but their
// configuration space.
#include <memory>

#include "generic/generic.h"
#include "generic/lpc_bridge.h"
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

// What a port's keys set (defaults: the tables below).
struct SlotSettings {
    std::uint32_t number = 0;
    bool hotplug = false;
    bool powerController = false;
    bool powerIndicator = false;
    bool attentionIndicator = false;
    bool present = false;
    bool powered = false;
};

struct PortSettings {
    enum class Type : std::uint8_t { RootPort, DownstreamPort }; // in the order of the choices
    Type type = Type::RootPort;
    unsigned mpsSupported = 0;
    unsigned mps = 0;
    bool slot = false; // the description gave a `slot`
    SlotSettings slotSettings;
};

constexpr Setting<SlotSettings> kSlotSettings[] = {
    {.key = "number",
     .store = Into<&SlotSettings::number>,
     .def = 0,
     .min = 0,
     .max = 0x1FFF,
     .hex = true,
     .wrongType = "expected an integer from 0 to 0x1FFF",
     .help = "physical slot number (slot capabilities bits 31..19)"},
    {.key = "hotplug",
     .type = SettingType::Boolean,
     .store = Into<&SlotSettings::hotplug>,
     .def = false,
     .help = "hot-plug capable (slot capabilities bit 6)"},
    {.key = "power_controller",
     .type = SettingType::Boolean,
     .store = Into<&SlotSettings::powerController>,
     .def = false,
     .help = "the slot has a power controller (bit 1): slot control bit 10 switches slot power"},
    {.key = "power_indicator",
     .type = SettingType::Boolean,
     .store = Into<&SlotSettings::powerIndicator>,
     .def = false,
     .help = "the slot has a power indicator (bit 4): slot control bits 9..8, on (01b) at power-on"},
    {.key = "attention_indicator",
     .type = SettingType::Boolean,
     .store = Into<&SlotSettings::attentionIndicator>,
     .def = false,
     .help = "attention indicator (bit 3): slot control bits 7..6, off (11b) at power-on"},
    {.key = "present",
     .type = SettingType::Boolean,
     .store = Into<&SlotSettings::present>,
     .def = true,
     .help = "a card is in the slot: slot status bit 6 (presence detect state, read-only)"},
    {.key = "powered",
     .type = SettingType::Boolean,
     .store = Into<&SlotSettings::powered>,
     .def = true,
     .help =
         "slot power at power-on (with a power controller); `false` starts with the functions below absent"},
};

std::string parseSlot(PortSettings& s, const Value& v) {
    if (!v.is(Value::Type::Table))
        return "expected a table { number, hotplug, power_controller, power_indicator, attention_indicator, "
               "present, powered }";
    s.slot = true;
    return ApplySettingsTable(v, kSlotSettings, s.slotSettings, "slot");
}

constexpr Setting<PortSettings> kPortSettings[] = {
    {.key = "port_type",
     .type = SettingType::Choice,
     .store = Into<&PortSettings::type>,
     .def = 0,
     .choices = "root-port|downstream-port",
     .help = "the port's type in its PCI Express capability"},
    {.key = "mps_supported",
     .store = Into<&PortSettings::mpsSupported>,
     .def = 256,
     .min = 128,
     .max = 4096,
     .powerOfTwo = true,
     .expected = "expected 128 to 4096, a power of two",
     .help = "Max Payload Size supported (device capabilities)"},
    {.key = "mps",
     .store = Into<&PortSettings::mps>,
     .def = 128,
     .min = 128,
     .max = 4096,
     .powerOfTwo = true,
     .expected = "expected 128 to 4096, a power of two",
     .help = "Max Payload Size in device control at power-on"},
    {.key = "slot",
     .type = SettingType::Custom,
     .parse = parseSlot,
     .docType = "table",
     .docDefault = "none",
     .help = "a PCI Express slot (below); without it the port has no slot registers"},
};

// PCI Express root or downstream port: type 1 header, class 0x060400, ids 0x6E2B:0x0100, with
// power management, MSI and PCI Express capabilities, and the keys of kPortSettings.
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
        ApplySettings(params, kPortSettings, settings_);
        CapSpec pcie = CapSpec::Of(CapSpec::Kind::Pcie);
        pcie.pcie.type =
            settings_.type == PortSettings::Type::RootPort ? PcieType::RootPort : PcieType::DownstreamPort;
        pcie.pcie.maxPayloadSupported = settings_.mpsSupported;
        pcie.pcie.maxPayload = settings_.mps;
        if (settings_.slot)
            describeSlot(settings_.slotSettings, pcie.pcie);
        spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), CapSpec::Of(CapSpec::Kind::Msi), pcie};
    }

    void attach(FunctionContext& ctx) override {
        ctx_ = &ctx;
        cap_ = ctx.config().findCapability(cap::kPcie);
        if (cap_ == 0 || !settings_.slot)
            return;
        const SlotSettings& slot = settings_.slotSettings;
        std::uint32_t writable = 0x103F; // event enables, link-state-changed enable
        if (slot.attentionIndicator)
            writable |= 0x00C0;
        if (slot.powerIndicator)
            writable |= 0x0300;
        if (slot.powerController)
            writable |= 0x0400;
        ctx.config().setWritable(std::uint16_t(cap_ + 0x18), 2, writable);
    }

    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t, std::uint32_t) override {
        if (!settings_.slot || !settings_.slotSettings.hotplug || cap_ == 0)
            return;
        const std::uint16_t control = std::uint16_t(cap_ + 0x18);
        if (offset + width <= control || offset >= control + 2)
            return;
        ConfigSpace& c = ctx_->config();
        const std::uint16_t status = std::uint16_t(cap_ + 0x1A);
        c.setRaw16(status, std::uint16_t(c.raw16(status) | 0x0010)); // command completed
    }

    std::vector<SettingsDoc> settingTables() const override {
        return {DocumentSettings("pcie-port", kPortSettings),
                DocumentSettings("pcie-port.slot", kSlotSettings)};
    }

  private:
    static void describeSlot(const SlotSettings& s, PcieCapSpec& pcie) {
        pcie.slotImplemented = true;
        pcie.slotCapabilities = (s.powerController ? 0x2u : 0u) | (s.attentionIndicator ? 0x8u : 0u) |
                                (s.powerIndicator ? 0x10u : 0u) | (s.hotplug ? 0x40u : 0u) |
                                (25u << 7) /* slot power limit 25 W */ | (s.number << 19);
        pcie.slotControl = std::uint16_t((s.attentionIndicator ? 0x00C0 : 0) |
                                         (s.powerIndicator ? (s.powered ? 0x0100 : 0x0300) : 0) |
                                         (s.powerController && !s.powered ? 0x0400 : 0));
        pcie.slotStatus = s.present ? 0x0040 : 0;
    }

    PortSettings settings_;
    std::uint16_t cap_ = 0;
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
    RegisterLpcBridgeModel();
}

} // namespace hwasim
