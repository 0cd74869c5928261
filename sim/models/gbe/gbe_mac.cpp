// The gigabit MAC register file and the windows (BAR0, I/O, configuration space) that reach it.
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
     .docDefault = "hub `0x82` (5-bit fields); others `0x06050403`",
     .help = "LEDCTL at power-on (it drives the LEDs, below)"},
    {.key = "fwsm",
     .store = Into<&MacKnobs::fwsm>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .docDefault = "hub `0x40` (PHY reset allowed); eeprom `0`",
     .help = "FWSM at power-on"},
    {.key = "manc",
     .store = Into<&MacKnobs::manc>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "MANC at power-on; bit 18: firmware blocks PHY resets"},
    {.key = "wake_status",
     .store = Into<&MacKnobs::wakeStatus>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "WUS (0x5810) at power-on: wake-up events latched before the library looks"},
    {.key = "interrupt_message",
     .type = SettingType::Boolean,
     .store = Into<&MacKnobs::interruptMessage>,
     .def = true,
     .help = "a cause set through ICS and not masked signals the host; false: it shows in ICR only"},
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
             "keeps its own; a different address is a warning"},
    // Stuck register bits, for the register tests.
    {.key = "stuck_register",
     .store = Into<&MacKnobs::stuckRegister>,
     .def = 0,
     .min = 0,
     .max = GbeMacModel::kRegisterSpace - 4,
     .hex = true,
     .help = "offset of a register with stuck bits (`stuck_ones`, `stuck_zeros`); its reads by every path show "
             "them whatever was written"},
    {.key = "stuck_ones",
     .store = Into<&MacKnobs::stuckOnes>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "bits of `stuck_register` that always read 1"},
    {.key = "stuck_zeros",
     .store = Into<&MacKnobs::stuckZeros>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "bits of `stuck_register` that always read 0"},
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

// The MAC's registers. Each model adds its own rows (EEC and its NVM engines) in its constructor.
std::span<const Register<GbeMacModel>> GbeMacModel::registerRows() {
    using M = GbeMacModel;
    static constexpr Register<M> kRows[] = {
        // Bit 26 (device reset) resets the register file and self-clears; setting bit 2 (master
        // disable) lets pending master requests drain; bit 31 holds the PHY in reset.
        {.name = "CTRL",
         .offset = reg::kCtrl,
         .onRead = &M::ctrlRead, // bit 19: the fibre signal-detect input (gbe_serdes.h)
         .onWrite = &M::ctrlWritten,
         .resetFrom = &M::ctrlAtReset},
        // The `status` bits, the LAN id (the function number) and bit 19, master requests pending; bits 9
        // and 10 are the hub's reset hand-shake (gbe_hub_model.h).
        {.name = "STATUS",
         .offset = reg::kStatus,
         .readOnly = ~(reg::kStatusLanInitDone | reg::kStatusPhyResetAsserted),
         .writeOneToClear = reg::kStatusLanInitDone,
         .onRead = &M::statusRead,
         .onWrite = &M::statusWrite},
        // Writing bit 13 reloads RAL0/RAH0 from the NVM; the bit reads set until the reload is done.
        {.name = "CTRL_EXT", .offset = reg::kCtrlExt, .onWrite = &M::ctrlExtWritten},
        {.name = "ICR", .offset = reg::kIcr, .writeOneToClear = ~0u, .clearOnRead = true},
        // Interrupt cause set and mask: a cause set through ICS while its IMS bit is set signals the
        // host (an MSI message when MSI is enabled). IMS writes set mask bits, IMC writes clear them; ICS
        // and IMC keep the value last written.
        {.name = "ICS", .offset = reg::kIcs, .onWrite = &M::icsWritten},
        {.name = "IMS", .offset = reg::kIms, .onWrite = &M::imsWritten},
        {.name = "IMC", .offset = reg::kImc, .onWrite = &M::imcWritten},
        {.name = "LEDCTL", .offset = reg::kLedCtl, .onWrite = &M::ledctlWritten, .resetFrom = &M::ledctlAtReset},
        // Bit 5, the software flag, does not stick while firmware holds it.
        {.name = "EXTCNF_CTRL",
         .offset = reg::kExtCnfCtrl,
         .onRead = &M::extCnfRead,
         .onWrite = &M::extCnfWritten},
        {.name = "STATS", .offset = reg::kStats, .readOnly = ~0u, .clearOnRead = true, .count = 64},
        {.name = "MTA", .offset = reg::kMta, .count = 128},
        {.name = "RAL", .offset = reg::kRal0, .count = 16, .stride = 8},
        {.name = "RAH", .offset = reg::kRah0, .count = 16, .stride = 8},
        // Bit 0 (SMBI) is read-to-set: the read that finds it clear takes it. Bit 1 is the software
        // grant. Firmware can hold either.
        {.name = "SWSM", .offset = reg::kSwsm, .onRead = &M::swsmRead, .onWrite = &M::swsmWritten},
        {.name = "FWSM", .offset = reg::kFwsm, .resetFrom = &M::fwsmAtReset},
        // Bit 18: manageability firmware blocks PHY resets.
        {.name = "MANC", .offset = reg::kManc, .resetFrom = &M::mancAtReset},
        // Wake-up: the filter control is storage; the status keeps each latched event until software
        // writes its bit as 1.
        {.name = "WUFC", .offset = reg::kWufc},
        {.name = "WUS", .offset = reg::kWus, .writeOneToClear = ~0u, .resetFrom = &M::wusAtReset},
    };
    return kRows;
}

GbeMacModel::GbeMacModel() {
    regs_.add(*this, registerRows());
    regs_.add(ports_, GbePhyPorts::registerRows());
    regs_.add(serdes_, GbeSerdes::registerRows());
    regs_.add(mng_, GbeMng::registerRows());
    regs_.add(dma_, GbeDma::registerRows());
    regs_.add(dma_.security(), GbeSecurity::registerRows());
    regs_.add(dma_.offload(), GbeOffload::registerRows());
    regs_.add(dma_.tsync(), GbeTsync::registerRows());
    regs_.add(dma_.steer(), GbeSteer::registerRows());
    // Wake-up, EEE and the external PHY's cable diagnostic: EEE is negotiated with a partner that
    // offers it, and the TDR registers sit in the PHY's MMD space.
    dma_.wake().partnerEee = [this] { return phyKnobs_.eeePartner != 0; };
    phy_.mmdReadHook = [this](unsigned device, std::uint16_t reg, std::uint16_t* value) {
        return dma_.wake().tdrRead(device, reg, value);
    };
    phy_.mmdWriteHook = [this](unsigned device, std::uint16_t reg, std::uint16_t value) {
        return dma_.wake().tdrWritten(device, reg, value);
    };
}

void GbeMacModel::describeMac(FunctionSpec& spec, ModelParams& params, bool configWindowDefault,
                              const MacAddress& defaultMac, std::string_view defaultPhy) {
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

    const std::span<const PhyChip> chips = PhyChips();
    for (std::size_t i = 0; i < chips.size(); ++i)
        if (chips[i].name == defaultPhy)
            phyKnobs_.chip = unsigned(i);
    ApplySettings(params, PhySettingRows(), phyKnobs_);
    ApplySettings(params, CableSettingRows(), phyKnobs_.cable);
    ApplySettings(params, SerdesSettingRows(), serdes_.knobs());
    ApplySettings(params, MngSettingRows(), mng_.knobs());
    ApplySettings(params, DmaSettingRows(), dma_.knobs());
    ApplySettings(params, SecuritySettingRows(), dma_.security().knobs());
    ApplySettings(params, OffloadSettingRows(), dma_.offload().knobs());
    ApplySettings(params, WireSettingRows(), dma_.wireSettings());
    // Receive steering faults (RSS, EtherType filters).
    ApplySettings(params, SteerSettingRows(), dma_.steer().knobs());
    ApplySettings(params, WakeSettingRows(), dma_.wake().knobs());
    // The qep PHYs' pulse TDR.
    ApplySettings(params, PulseSettingRows(), pulse_.knobs());
}

std::vector<SettingsDoc> GbeMacModel::settingTables() const {
    return {DocumentSettings("gbe-mac", kMacSettings), DocumentSettings("gbe-phy", PhySettingRows()),
            DocumentSettings("gbe-serdes", SerdesSettingRows()),
            DocumentSettings("gbe-mng", MngSettingRows()), DocumentSettings("gbe-dma", DmaSettingRows()),
            DocumentSettings("gbe-security", SecuritySettingRows()),
            DocumentSettings("gbe-offload", OffloadSettingRows()),
            DocumentSettings("wire", WireSettingRows()),
            // Receive steering faults (RSS, EtherType filters).
            DocumentSettings("gbe-steer", SteerSettingRows()),
            // Wake-up, EEE and the external PHY's cable diagnostic.
            DocumentSettings("gbe-wake", WakeSettingRows()),
            // The cable in the port and the PHY's TDR.
            DocumentSettings("gbe-cable", CableSettingRows()),
            // The qep PHYs' pulse TDR.
            DocumentSettings("gbe-pulse", PulseSettingRows())};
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
    phy_.setLinkListener([this] {
        refreshMacLeds();
        dma_.linkMayHaveChanged();
    });
    serdes_.setLinkListener([this] { dma_.linkMayHaveChanged(); });
    powerOn(ResetKind::PowerOn);
    phy_.attach(ctx);
    ports_.attach(ctx);
    serdes_.attach(ctx);
    mng_.attach(ctx);
    serdes_.reset();
    dma_.attach(ctx);
    // The qep PHYs' pulse TDR.
    pulse_.attach(ctx);
}

void GbeMacModel::reset(ResetKind kind) {
    ++resets_;
    powerOn(kind);
}

void GbeMacModel::powerOn(ResetKind kind) {
    if (reloadEvent_ && ctx_)
        ctx_->cancel(*reloadEvent_);
    reloadEvent_.reset();
    regs_.reset();
    masterDisabledAt_.reset();
    if (knobs_.ctrl & reg::kCtrlMasterDisable)
        masterDisabledAt_ = now();
    ioAddress_ = 0;
    ports_.reset();
    serdes_.reset();
    mng_.reset();
    dma_.reset();
    if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
        phy_.powerOn();
    else
        phy_.setResetAsserted(false);
    registersReset(kind);
    loadStationAddress();
    refreshMacLeds();
}

void GbeMacModel::refreshMacLeds() {
    LedLink link{phy_.linkUp(), phy_.speed(), phy_.fullDuplex()};
    if (serdes_.knobs().media != SerdesMedia::Copper)
        link = LedLink{serdes_.linkUp(), 1000, true};
    std::vector<LedState> states(macLeds_.count());
    const std::uint32_t ledctl = regs_.peek(reg::kLedCtl);
    for (unsigned i = 0; i < states.size(); ++i)
        states[i] = MacLedState(ledctl, i, link);
    macLeds_.update(now(), states);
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
    return offset < kRegisterSpace ? regs_.peek(offset) : 0;
}

void GbeMacModel::poke(std::uint32_t offset, std::uint32_t value) {
    if (offset < kRegisterSpace)
        regs_.poke(offset, value);
}

// ---- Register hooks -------------------------------------------------------------------------------

void GbeMacModel::ctrlWritten(RegisterAccess& a, std::uint32_t old) {
    if (a.value & deviceResetBits()) {
        deviceResetWritten(a.value);
        const std::uint32_t written = a.value;
        ++resets_;
        powerOn(ResetKind::Hot);
        controlWritten(old, written, true);
        return;
    }
    phy_.setResetAsserted((a.value & reg::kCtrlPhyReset) != 0);
    serdes_.ctrlWritten(old, a.value);
    controlWritten(old, a.value, false);
    if (!(old & reg::kCtrlMasterDisable) && (a.value & reg::kCtrlMasterDisable))
        masterDisabledAt_ = now();
    else if (!(a.value & reg::kCtrlMasterDisable))
        masterDisabledAt_.reset();
}

std::uint32_t GbeMacModel::statusRead(RegisterAccess& a) {
    const unsigned lanId = ctx_ ? (ctx_->bdf().function & 3u) : 0u;
    return serdes_.status(copperLinkStatus(knobs_.status)) | statusExtra() | reg::kStatusLanId.of(lanId) |
           (masterRequestsPending() ? reg::kStatusMasterPending : 0) |
           (a.value & (reg::kStatusLanInitDone | reg::kStatusPhyResetAsserted));
}

void GbeMacModel::icsWritten(RegisterAccess& a, std::uint32_t) {
    regs_.stored(reg::kIcr) |= a.written;
    if ((a.written & regs_.stored(reg::kIms)) != 0 && knobs_.interruptMessage && ctx_)
        ctx_->raiseInterrupt(0);
}

void GbeMacModel::imsWritten(RegisterAccess& a, std::uint32_t old) {
    regs_.stored(reg::kIms) = old | a.written;
}

void GbeMacModel::imcWritten(RegisterAccess& a, std::uint32_t) {
    regs_.stored(reg::kIms) &= ~a.written;
}

void GbeMacModel::ctrlExtWritten(RegisterAccess& a, std::uint32_t) {
    if (reloading()) {
        a.value |= reg::kCtrlExtNvmReload;
    } else if (a.value & reg::kCtrlExtNvmReload) {
        a.value &= ~reg::kCtrlExtNvmReload;
        startReload();
    }
}

std::uint32_t GbeMacModel::extCnfRead(RegisterAccess& a) {
    return withoutHeldBit(a.value, knobs_.fwHoldsSwFlag, reg::kExtCnfSwFlag);
}

void GbeMacModel::extCnfWritten(RegisterAccess& a, std::uint32_t) {
    a.value = withoutHeldBit(a.value, knobs_.fwHoldsSwFlag, reg::kExtCnfSwFlag);
}

std::uint32_t GbeMacModel::swsmRead(RegisterAccess& a) {
    std::uint32_t v = a.value;
    if (knobs_.fwHoldsSmbi)
        v |= reg::kSwsmSmbi;
    else
        a.value |= reg::kSwsmSmbi; // the reader now holds SMBI (it saw the value before)
    return withoutHeldBit(v, knobs_.fwHoldsSwesmbi, reg::kSwsmSwesmbi);
}

void GbeMacModel::swsmWritten(RegisterAccess& a, std::uint32_t) {
    a.value = withoutHeldBit(a.value, knobs_.fwHoldsSwesmbi, reg::kSwsmSwesmbi);
}

// ---- Paths ------------------------------------------------------------------------------------------

std::uint64_t GbeMacModel::access(unsigned path, std::uint32_t offset, unsigned width, bool write,
                                  std::uint64_t value) {
    if (knobs_.deadPaths & path)
        return write ? 0 : widthMask(width);
    if (write) {
        regs_.write(offset, width, value);
        return 0;
    }
    return withStuckBits(offset, width, regs_.read(offset, width));
}

std::uint64_t GbeMacModel::withStuckBits(std::uint32_t offset, unsigned width, std::uint64_t value) const {
    if ((knobs_.stuckOnes | knobs_.stuckZeros) == 0)
        return value;
    const std::uint32_t stuck = knobs_.stuckRegister & (kRegisterSpace - 4);
    for (unsigned i = 0; i < width; ++i) {
        const std::uint32_t at = (offset + i) & (kRegisterSpace - 1);
        if ((at & ~3u) != stuck)
            continue;
        const unsigned lane = 8 * (at & 3);
        const std::uint64_t ones = (knobs_.stuckOnes >> lane) & 0xFF;
        const std::uint64_t zeros = (knobs_.stuckZeros >> lane) & 0xFF;
        value = (value | ones << (8 * i)) & ~(zeros << (8 * i));
    }
    return value;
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
    std::uint64_t v = 0xFFFFFFFF;
    if (address & kConfigWindowEnable) // the whole register is read, whatever bytes the bus takes
        v = access(kPathConfig, address & (kRegisterSpace - 4), 4, false, 0);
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
    const unsigned lane = offset & 3;
    access(kPathConfig, (address & (kRegisterSpace - 4)) + lane, width, true,
           ctx_->config().raw32(kConfigWindowData) >> (8 * lane));
}

} // namespace hwasim::gbe
