#include "gbe/gbe_mac.h"

#include <algorithm>
#include <string>

namespace hwasim::gbe {

namespace {

// A semaphore bit that firmware holds reads clear to software and a software write cannot set it.
std::uint32_t withoutHeldBit(std::uint32_t value, bool held, std::uint32_t bit) {
    return held ? value & ~bit : value;
}

// `absent = true` (every path) or `absent = ["mmio", "config", "io"]` (those paths).
std::string parseDeadPaths(MacKnobs& k, const Value& v) {
    if (v.is(Value::Type::Boolean)) {
        k.deadPaths = v.boolean ? (kPathMmio | kPathConfig | kPathIo) : 0;
        return {};
    }
    const char* message = "expected true, false or an array of \"mmio\", \"config\", \"io\"";
    if (!v.is(Value::Type::Array))
        return message;
    unsigned paths = 0;
    for (const Value& e : v.array) {
        if (e.is(Value::Type::String) && e.string == "mmio")
            paths |= kPathMmio;
        else if (e.is(Value::Type::String) && e.string == "config")
            paths |= kPathConfig;
        else if (e.is(Value::Type::String) && e.string == "io")
            paths |= kPathIo;
        else
            return message;
    }
    k.deadPaths = paths;
    return {};
}

std::string parseMac(MacKnobs& k, const Value& v) {
    if (!v.is(Value::Type::String))
        return "expected a string";
    if (!ParseMac(v.string, &k.mac))
        return "expected six hexadecimal bytes such as \"00:AA:00:C9:3E:01\"";
    k.macGiven = true;
    return {};
}

constexpr std::int64_t kU32 = 0xFFFFFFFF;

// The keys both gigabit models read, in the order they are checked.
constexpr Setting<MacKnobs> kMacSettings[] = {
    {.key = "ctrl",
     .store = Into<&MacKnobs::ctrl>,
     .min = 0,
     .max = kU32,
     .hex = true,
     .docDefault = "hub: (region size / 4 KiB − 1) << 16; eeprom: `0`",
     .help = "CTRL at power-on"},
    {.key = "status",
     .store = Into<&MacKnobs::status>,
     .def = 0x80,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "static STATUS bits"},
    {.key = "ledctl",
     .store = Into<&MacKnobs::ledctl>,
     .def = 0x06050403,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "LEDCTL at power-on"},
    {.key = "fwsm",
     .store = Into<&MacKnobs::fwsm>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "FWSM at power-on"},
    {.key = "master_pending",
     .type = SettingType::Boolean,
     .store = Into<&MacKnobs::masterPending>,
     .def = false,
     .help = "STATUS bit 19 is set while bus mastering is enabled (CTRL bit 2 clear)"},
    {.key = "master_drain_us",
     .store = Into<&MacKnobs::masterDrainUs>,
     .def = 100,
     .help = "microseconds after CTRL bit 2 is set until bit 19 clears; negative: never"},
    {.key = "fw_holds_smbi",
     .type = SettingType::Boolean,
     .store = Into<&MacKnobs::fwHoldsSmbi>,
     .def = false,
     .help = "firmware holds SWSM bit 0: it always reads set"},
    {.key = "fw_holds_swesmbi",
     .type = SettingType::Boolean,
     .store = Into<&MacKnobs::fwHoldsSwesmbi>,
     .def = false,
     .help = "firmware holds the grant: SWSM bit 1 does not stick"},
    {.key = "fw_holds_swflag",
     .type = SettingType::Boolean,
     .store = Into<&MacKnobs::fwHoldsSwFlag>,
     .def = false,
     .help = "firmware holds EXTCNF_CTRL bit 5"},
    {.key = "auto_read_done",
     .type = SettingType::Boolean,
     .store = Into<&MacKnobs::autoReadDone>,
     .def = true,
     .help = "`false`: EEC bit 9 (auto-read done) never sets (hub, and SPI parts)"},
    {.key = "reload_us",
     .store = Into<&MacKnobs::reloadUs>,
     .def = 1000,
     .min = 0,
     .help = "duration of an NVM reload"},
    {.key = "absent",
     .type = SettingType::Custom,
     .parse = parseDeadPaths,
     .docType = "boolean or array",
     .docDefault = "`false`",
     .help = "`true`: every register read answers all ones and writes are dropped, on every path; an array "
             "of `\"mmio\"`, `\"config\"`, `\"io\"` does so for those paths only. Configuration space still "
             "answers"},
    {.key = "config_window",
     .type = SettingType::Boolean,
     .store = Into<&MacKnobs::configWindow>,
     .docDefault = "hub `true`, eeprom `false`",
     .help = "configuration dwords 38/39 reach the registers"},
    {.key = "mac",
     .type = SettingType::Custom,
     .parse = parseMac,
     .docType = "string",
     .docDefault = "`\"00:AA:00:C9:3E:01\"` (hub), `\"00:AA:00:F0:E0:01\"` (eeprom)",
     .help = "station address written into a new image (when the `nvm` file is missing). An existing image "
             "keeps its own; a different address is noted in the machine log"},
};

// True when a capability of the standard list covers configuration bytes [from, to).
bool capabilityCovers(const ConfigSpace& c, std::uint16_t from, std::uint16_t to) {
    std::uint16_t at = c.raw8(0x34) & 0xFC;
    for (int guard = 0; at >= 0x40 && guard < 48; ++guard) {
        std::uint16_t length = 4;
        switch (c.raw8(at)) {
        case cap::kPowerManagement:
        case cap::kPciX:
            length = 8;
            break;
        case cap::kMsi: {
            const std::uint16_t control = c.raw16(std::uint16_t(at + 2));
            length = (control & 0x80) ? 14 : 10;
            if (control & 0x100)
                length = std::uint16_t(length + 10);
            break;
        }
        case cap::kMsix:
            length = 12;
            break;
        case cap::kPcie:
            length = 0x3C;
            break;
        default:
            break;
        }
        if (at < to && at + length > from)
            return true;
        at = c.raw8(std::uint16_t(at + 1)) & 0xFC;
    }
    return false;
}

} // namespace

std::uint32_t GbeMacModel::laneMask(unsigned lanes) {
    std::uint32_t m = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (lanes & (1u << i))
            m |= 0xFFu << (8 * i);
    return m;
}

void GbeMacModel::describeMac(FunctionSpec& spec, ModelParams& params, bool configWindowDefault,
                              const MacAddress& defaultMac) {
    spec.vendor = 0x6E2B;
    spec.classCode = 0x020000;
    spec.bars[0] = BarSpec{BarKind::Mem32, kRegisterSpace, 0, false};
    spec.bars[kIoBar] = BarSpec{BarKind::Io, 32, 0, false};
    spec.interruptPin = 1;
    // PM at 0x40, MSI at 0x48 and PCI Express at 0x58 end below 0x98, so configuration dwords
    // 38 and 39 (the register window) stay free.
    CapSpec pcie = CapSpec::Of(CapSpec::Kind::Pcie);
    pcie.pcie.type = PcieType::Endpoint;
    spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), CapSpec::Of(CapSpec::Kind::Msi), pcie};

    knobs_.configWindow = configWindowDefault;
    knobs_.mac = defaultMac;
    ApplySettings(params, kMacSettings, knobs_);
}

std::vector<SettingsDoc> GbeMacModel::settingTables() const {
    return {DocumentSettings("gbe-mac", kMacSettings)};
}

void GbeMacModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // The register window's two dwords hold what the bus writes, unless a capability list given
    // in the description lies over them.
    if (capabilityCovers(ctx.config(), kConfigWindowAddress, kConfigWindowData + 4)) {
        if (knobs_.configWindow)
            ctx.log("config_window: capabilities cover configuration dwords 38-39; the window is off");
        knobs_.configWindow = false;
    } else {
        ctx.config().setWritable(kConfigWindowAddress, 4, 0xFFFFFFFF);
        ctx.config().setWritable(kConfigWindowData, 4, 0xFFFFFFFF);
    }
    attachNvm();
    powerOn(ResetKind::PowerOn);
}

void GbeMacModel::reset(ResetKind kind) {
    ++resets_;
    powerOn(kind);
}

void GbeMacModel::powerOn(ResetKind kind) {
    if (reloadEvent_ && ctx_)
        ctx_->cancel(*reloadEvent_);
    reloadEvent_.reset();
    std::fill(regs_.begin(), regs_.end(), 0);
    stored(reg::kCtrl) = knobs_.ctrl & ~reg::kCtrlDeviceReset;
    stored(reg::kLedCtl) = knobs_.ledctl;
    stored(reg::kFwsm) = knobs_.fwsm;
    masterDisabledAt_.reset();
    if (knobs_.ctrl & reg::kCtrlMasterDisable)
        masterDisabledAt_ = now();
    ioAddress_ = 0;
    registersReset(kind);
    loadStationAddress();
}

void GbeMacModel::loadStationAddress() {
    MacAddress mac{};
    if (!nvmStationAddress(&mac))
        return;
    stored(reg::kRal0) = std::uint32_t(mac[0]) | std::uint32_t(mac[1]) << 8 | std::uint32_t(mac[2]) << 16 |
                         std::uint32_t(mac[3]) << 24;
    stored(reg::kRah0) = std::uint32_t(mac[4]) | std::uint32_t(mac[5]) << 8 | reg::kRahAddressValid;
}

void GbeMacModel::startReload() {
    if (knobs_.reloadUs == 0 || !ctx_) {
        finishReload();
        return;
    }
    stored(reg::kCtrlExt) |= reg::kCtrlExtNvmReload;
    reloadEvent_ = ctx_->schedule(now() + knobs_.reloadUs * 1000, [this] {
        reloadEvent_.reset();
        finishReload();
    });
}

void GbeMacModel::finishReload() {
    loadStationAddress();
    stored(reg::kCtrlExt) &= ~reg::kCtrlExtNvmReload;
    reloadDone();
}

bool GbeMacModel::masterRequestsPending() const {
    if (!knobs_.masterPending)
        return false;
    if (!masterDisabledAt_ || knobs_.masterDrainUs < 0)
        return true;
    return now() < *masterDisabledAt_ + std::uint64_t(knobs_.masterDrainUs) * 1000;
}

std::uint32_t GbeMacModel::peek(std::uint32_t offset) const {
    return offset < kRegisterSpace ? regs_[offset / 4] : 0;
}

void GbeMacModel::poke(std::uint32_t offset, std::uint32_t value) {
    if (offset < kRegisterSpace)
        regs_[offset / 4] = value;
}

// ---- Register semantics ---------------------------------------------------------------------------

std::uint32_t GbeMacModel::readRegister(std::uint32_t offset) {
    std::uint32_t& r = stored(offset);
    switch (offset) {
    case reg::kStatus: {
        const unsigned lanId = ctx_ ? (ctx_->bdf().function & 3u) : 0u;
        return knobs_.status | lanId << 2 | (masterRequestsPending() ? reg::kStatusMasterPending : 0);
    }
    case reg::kEec:
        return readEec();
    case reg::kIcr: {
        const std::uint32_t v = r;
        r = 0;
        return v;
    }
    case reg::kSwsm: {
        std::uint32_t v = r;
        if (knobs_.fwHoldsSmbi)
            v |= reg::kSwsmSmbi;
        else
            r |= reg::kSwsmSmbi; // the reader now holds SMBI (it saw the value before)
        if (knobs_.fwHoldsSwesmbi)
            v &= ~reg::kSwsmSwesmbi;
        return v;
    }
    case reg::kExtCnfCtrl:
        return withoutHeldBit(r, knobs_.fwHoldsSwFlag, reg::kExtCnfSwFlag);
    default:
        break;
    }
    if (offset >= reg::kStatsFirst && offset <= reg::kStatsLast) {
        const std::uint32_t v = r;
        r = 0;
        return v;
    }
    return r;
}

void GbeMacModel::writeRegister(std::uint32_t offset, std::uint32_t value, unsigned lanes) {
    std::uint32_t& r = stored(offset);
    switch (offset) {
    case reg::kCtrl: {
        const std::uint32_t old = r;
        const std::uint32_t nv = merge(old, value, lanes);
        if (nv & reg::kCtrlDeviceReset) {
            ++resets_;
            powerOn(ResetKind::Hot);
            return;
        }
        if (!(old & reg::kCtrlMasterDisable) && (nv & reg::kCtrlMasterDisable))
            masterDisabledAt_ = now();
        else if (!(nv & reg::kCtrlMasterDisable))
            masterDisabledAt_.reset();
        r = nv;
        return;
    }
    case reg::kStatus:
        return; // read only
    case reg::kEec:
        writeEec(value, lanes);
        return;
    case reg::kCtrlExt: {
        const std::uint32_t nv = merge(r, value, lanes);
        if (reloading()) {
            r = nv | reg::kCtrlExtNvmReload;
        } else {
            r = nv & ~reg::kCtrlExtNvmReload;
            if (nv & reg::kCtrlExtNvmReload)
                startReload();
        }
        return;
    }
    case reg::kIcr:
        r &= ~(value & laneMask(lanes));
        return;
    case reg::kSwsm:
        r = withoutHeldBit(merge(r, value, lanes), knobs_.fwHoldsSwesmbi, reg::kSwsmSwesmbi);
        return;
    case reg::kExtCnfCtrl:
        r = withoutHeldBit(merge(r, value, lanes), knobs_.fwHoldsSwFlag, reg::kExtCnfSwFlag);
        return;
    default:
        break;
    }
    if (offset >= reg::kStatsFirst && offset <= reg::kStatsLast)
        return; // counters are read only
    r = merge(r, value, lanes);
}

// ---- Paths ------------------------------------------------------------------------------------------

std::uint32_t GbeMacModel::dwordRead(unsigned path, std::uint32_t offset) {
    if (knobs_.deadPaths & path)
        return 0xFFFFFFFF;
    return readRegister(offset % kRegisterSpace);
}

void GbeMacModel::dwordWrite(unsigned path, std::uint32_t offset, std::uint32_t value, unsigned lanes) {
    if (knobs_.deadPaths & path)
        return;
    writeRegister(offset % kRegisterSpace, value, lanes);
}

std::uint64_t GbeMacModel::access(unsigned path, std::uint32_t offset, unsigned width, bool write,
                                  std::uint64_t value) {
    if (width == 8) {
        const std::uint64_t lo = access(path, offset, 4, write, value & 0xFFFFFFFF);
        const std::uint64_t hi = access(path, offset + 4, 4, write, value >> 32);
        return lo | hi << 32;
    }
    const unsigned shift = (offset & 3) * 8;
    if ((offset & 3) + width > 4) {
        // Not naturally aligned (the machine never sends such an access): byte by byte.
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v |= access(path, offset + i, 1, write, (value >> (8 * i)) & 0xFF) << (8 * i);
        return v;
    }
    const std::uint32_t dword = offset & ~3u;
    if (write) {
        const unsigned lanes = ((1u << width) - 1) << (offset & 3);
        dwordWrite(path, dword, std::uint32_t(value << shift), lanes);
        return 0;
    }
    return (dwordRead(path, dword) >> shift) & widthMask(width);
}

std::uint64_t GbeMacModel::read(const Access& a) {
    if (a.space == Space::Memory && a.bar == 0)
        return access(kPathMmio, std::uint32_t(a.offset), a.width, false, 0);
    if (a.space == Space::Io && a.bar == kIoBar) {
        if (knobs_.deadPaths & kPathIo)
            return widthMask(a.width);
        if (a.offset < 4)
            return (ioAddress_ >> (8 * a.offset)) & widthMask(a.width);
        if (a.offset < 8)
            return access(kPathIo, (ioAddress_ & (kRegisterSpace - 4)) + std::uint32_t(a.offset - 4), a.width,
                          false, 0);
        return 0;
    }
    return widthMask(a.width);
}

void GbeMacModel::write(const Access& a) {
    if (a.space == Space::Memory && a.bar == 0) {
        access(kPathMmio, std::uint32_t(a.offset), a.width, true, a.value);
        return;
    }
    if (a.space == Space::Io && a.bar == kIoBar) {
        if (knobs_.deadPaths & kPathIo)
            return;
        if (a.offset < 4) {
            const unsigned shift = unsigned(a.offset) * 8;
            const std::uint32_t m = std::uint32_t(widthMask(a.width) << shift);
            ioAddress_ = (ioAddress_ & ~m) | (std::uint32_t(a.value << shift) & m);
        } else if (a.offset < 8) {
            access(kPathIo, (ioAddress_ & (kRegisterSpace - 4)) + std::uint32_t(a.offset - 4), a.width, true,
                   a.value);
        }
    }
}

bool GbeMacModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    if (!knobs_.configWindow || !ctx_ || offset < kConfigWindowData || offset >= kConfigWindowData + 4)
        return false;
    const std::uint32_t address = ctx_->config().raw32(kConfigWindowAddress);
    std::uint32_t v = 0xFFFFFFFF;
    if (address & kConfigWindowEnable)
        v = dwordRead(kPathConfig, address & (kRegisterSpace - 4));
    *value = std::uint32_t((v >> ((offset & 3) * 8)) & widthMask(width));
    return true;
}

void GbeMacModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                                std::uint32_t newValue) {
    (void)oldValue, (void)newValue;
    if (!knobs_.configWindow || !ctx_ || offset < kConfigWindowData || offset >= kConfigWindowData + 4)
        return;
    const std::uint32_t address = ctx_->config().raw32(kConfigWindowAddress);
    if (!(address & kConfigWindowEnable))
        return;
    const unsigned lanes = ((1u << width) - 1) << (offset & 3);
    dwordWrite(kPathConfig, address & (kRegisterSpace - 4), ctx_->config().raw32(kConfigWindowData), lanes);
}

} // namespace hwasim::gbe
