// The gigabit MAC register file and the windows (BAR0, I/O, configuration space) that reach it.
#include "gbe/gbe_mac.h"

#include <algorithm>
#include <array>
#include <string>

namespace hwasim::gbe {

namespace {

// A semaphore bit that firmware holds reads clear to software and a software write cannot set it.
std::uint32_t withoutHeldBit(std::uint32_t value, bool held, std::uint32_t bit) {
    // The semaphore hooks use this in both directions: on a write it keeps the bit from sticking,
    // on a read it hides one that is already stored.
    return held ? value & ~bit : value;
}

// `absent = true` (every path) or `absent = ["mmio", "config", "io"]` (those paths).
std::string parseDeadPaths(MacKnobs& k, const Value& v) {
    // A boolean is all or nothing: true sets the three path bits, false clears them.
    if (v.is(Value::Type::Boolean)) {
        k.deadPaths = v.boolean ? (kPathMmio | kPathConfig | kPathIo) : 0;
        return {};
    }
    const char* message = "expected true, false or an array of \"mmio\", \"config\", \"io\"";
    if (!v.is(Value::Type::Array))
        return message;
    // Paths are gathered in a local and stored only after the whole array has passed, so one bad
    // element leaves `deadPaths` as it was. Duplicates are harmless because bits are ORed, and an
    // empty array gives 0, no dead path.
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

// `macGiven` records that the key was really given and parsed; noteImageStationAddress() needs it
// to tell a requested address from the model's default in the same field.
std::string parseMac(MacKnobs& k, const Value& v) {
    if (!v.is(Value::Type::String))
        return "expected a string";
    if (!ParseMac(v.string, &k.mac))
        return "expected six hexadecimal bytes such as \"00:AA:00:C9:3E:01\"";
    k.macGiven = true;
    return {};
}

// Signed 64 bits wide, so that 0xFFFFFFFF stays a positive upper bound for the 32-bit register
// keys.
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
     .min = 0,
     .max = kU32,
     .hex = true,
     .docDefault = "none",
     .help = "a fault knob: STATUS reads these bits instead of the link's (bits 0, 1, 6, 7 and 22 follow the "
             "PHY's negotiated link without it); the LAN id, bit 19, the hub's hand-shake bits and, with "
             "fibre or serdes `media`, bits 0, 1 and 7 stay the MAC's"},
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
     .max = kMaxMicroseconds,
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
     .max = kMaxMicroseconds,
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
     .help =
         "offset of a register with stuck bits (`stuck_ones`, `stuck_zeros`); its reads by every path show "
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

// ---- Register widths of the MACs before the g124 class ----------------------------------------------------

// The bits from `high` down to `low`.
constexpr std::uint32_t Bits(unsigned high, unsigned low) {
    // `Field` takes the low bit and a width, hence the + 1: Bits(19, 7) is 13 bits from bit 7, the
    // mask 0x000FFF80.
    return Field{low, high - low + 1}.mask();
}

// Block bases of the queues; the tables below add the per-queue register offsets to them.
constexpr std::uint32_t kRx0 = reg::RxQueueBlock(0);
constexpr std::uint32_t kRx1 = reg::RxQueueBlock(1);
constexpr std::uint32_t kTx0 = reg::TxQueueBlock(0);
// The g101's old transmit ring registers.
constexpr std::uint32_t kOldTxRingLow = 0x0408;
constexpr std::uint32_t kOldTxRingHigh = 0x040C;

// What both layouts share: the first queue's rings (lengths in 128-byte units, heads, tails and delay timers
// 16 bits), the VLAN EtherType, the flow-control thresholds and timer, the transmitted configuration word,
// the inter-packet gap and the multicast table.
constexpr RegisterWidth kNarrowCommon[] = {
    {"VET", reg::kVet, Bits(15, 0)},
    {"RDBAH", kRx0 + reg::kQueueBaseHigh, Bits(31, 0)},
    {"RDLEN", kRx0 + reg::kQueueLength, Bits(19, 7)},
    {"RDH", kRx0 + reg::kQueueHead, Bits(15, 0)},
    {"RDT", kRx0 + reg::kQueueTail, Bits(15, 0)},
    {"RDTR", kRx0 + reg::kQueueDelayTimer, Bits(15, 0)},
    {"TDBAH", kTx0 + reg::kQueueBaseHigh, Bits(31, 0)},
    {"TDLEN", kTx0 + reg::kQueueLength, Bits(19, 7)},
    {"TDH", kTx0 + reg::kQueueHead, Bits(15, 0)},
    {"TDT", kTx0 + reg::kQueueTail, Bits(15, 0)},
    {"TIDV", kTx0 + reg::kQueueDelayTimer, Bits(15, 0)},
    {"MTA", reg::kMta, Bits(31, 0), 128},
    {"FCRTL", reg::kFcrtl, Bits(31, 31) | Bits(15, 3)},
    {"FCRTH", reg::kFcrth, Bits(15, 3)},
    {"FCTTV", reg::kFcttv, Bits(15, 0)},
    {"TXCW", reg::kTxcw, Bits(31, 30) | Bits(15, 0)},
    {"TIPG", reg::kTipg, Bits(29, 0)},
};

// The common rows followed by a layout's own.
template <std::size_t N>
constexpr std::array<RegisterWidth, std::size(kNarrowCommon) + N> WithCommon(const RegisterWidth (&own)[N]) {
    // The array is sized at compile time from both tables, so adding a row to either needs no
    // count changed here. The layout's own rows come last, and narrowed() keeps the last row that
    // matches, so an own row would win over a common one at the same offset.
    std::array<RegisterWidth, std::size(kNarrowCommon) + N> all{};
    std::copy(std::begin(kNarrowCommon), std::end(kNarrowCommon), all.begin());
    std::copy(std::begin(own), std::end(own), all.begin() + std::size(kNarrowCommon));
    return all;
}

// These rows keep ring bases on 4 KiB boundaries (bits 31:12), except the old transmit ring, which
// keeps bits 31:6 and so a 64-byte boundary. This layout also narrows the second receive queue,
// which the classic one leaves alone.
constexpr RegisterWidth kG101Own[] = {
    {"RDBAL", kRx0 + reg::kQueueBaseLow, Bits(31, 12)},  {"RDBAL1", kRx1 + reg::kQueueBaseLow, Bits(31, 12)},
    {"RDBAH1", kRx1 + reg::kQueueBaseHigh, Bits(31, 0)}, {"RDLEN1", kRx1 + reg::kQueueLength, Bits(19, 7)},
    {"RDH1", kRx1 + reg::kQueueHead, Bits(15, 0)},       {"RDT1", kRx1 + reg::kQueueTail, Bits(15, 0)},
    {"TDBAL (old)", kOldTxRingLow, Bits(31, 6)},         {"TDBAH (old)", kOldTxRingHigh, Bits(31, 0)},
    {"TDBAL", kTx0 + reg::kQueueBaseLow, Bits(31, 12)},
};
constexpr auto kG101Widths = WithCommon(kG101Own);

// Ring bases keep bits 31:4 here, so a base written as 0x12345678 is stored as 0x12345670.
constexpr RegisterWidth kClassicOwn[] = {
    {"RDBAL", kRx0 + reg::kQueueBaseLow, Bits(31, 4)},
    {"TDBAL", kTx0 + reg::kQueueBaseLow, Bits(31, 4)},
};
constexpr auto kClassicWidths = WithCommon(kClassicOwn);

// True when a capability of the standard list covers configuration bytes [from, to).
bool capabilityCovers(const ConfigSpace& c, std::uint16_t from, std::uint16_t to) {
    // Walks the list from the pointer at 0x34. The low two bits of a pointer are reserved and
    // masked off, and a pointer below 0x40 ends the walk. The 192 bytes from 0x40 to 0xFF hold at
    // most 48 dword-aligned entries, so the guard stops a list that loops back on itself without
    // cutting a proper one short.
    std::uint16_t at = c.raw8(0x34) & 0xFC;
    for (int guard = 0; at >= 0x40 && guard < 48; ++guard) {
        // An id the switch does not know counts as 4 bytes, so only its first dword can be found
        // to overlap.
        std::uint16_t length = 4;
        switch (c.raw8(at)) {
        case cap::kPowerManagement:
        case cap::kPciX:
            length = 8;
            break;
        case cap::kMsi: {
            // The MSI structure's length depends on its control word: bit 7 (64-bit address) makes
            // it 14 bytes instead of 10, and bit 8 (per-vector masking) adds 10 more. A 64-bit
            // capability with masking is thus 24 bytes long.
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
        // Both ranges are half open, so touching is not overlapping. A PCI Express capability at
        // 0x58 ends at 0x94 and leaves the window at 0x98 free; one at 0x60 would end at 0x9C and
        // cover its first dword.
        if (at < to && at + length > from)
            return true;
        at = c.raw8(std::uint16_t(at + 1)) & 0xFC;
    }
    return false;
}

} // namespace

// The span points at a table of static storage duration, so a holder may keep it as long as it
// likes.
std::span<const RegisterWidth> G101Widths() {
    return kG101Widths;
}

std::span<const RegisterWidth> ClassicWidths() {
    return kClassicWidths;
}

// The MAC's registers. Each model adds its own rows (EEC and its NVM engines) in its constructor.
std::span<const Register<GbeMacModel>> GbeMacModel::registerRows() {
    using M = GbeMacModel;
    // Static, because the returned span refers to it after the call. The hooks are members of this
    // class, so the rows are registered together with the object they act on.
    static constexpr Register<M> kRows[] = {
        // Bit 26 (device reset) resets the register file and self-clears; setting bit 2 (master
        // disable) lets pending master requests drain; bit 31 holds the PHY in reset.
        {.name = "CTRL",
         .offset = reg::kCtrl,
         .onRead = &M::ctrlRead, // bit 19: the fibre signal-detect input (gbe_serdes.h)
         .onWrite = &M::ctrlWritten,
         .resetFrom = &M::ctrlAtReset},
        // The link bits (linkStatus: the PHY's negotiated link, or the `status` fault knob's), the LAN id
        // (the function number) and bit 19, master requests pending; bits 9 and 10 are the hub's reset
        // hand-shake (gbe_hub_model.h).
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
        {.name = "LEDCTL",
         .offset = reg::kLedCtl,
         .onWrite = &M::ledctlWritten,
         .resetFrom = &M::ledctlAtReset},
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
        {.name = "FWSM", .offset = reg::kFwsm, .onRead = &M::fwsmRead, .resetFrom = &M::fwsmAtReset},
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
    // One register file serves the MAC and its parts: each part is added with its own rows, so an
    // access from any window reaches the right object's hooks without the paths below knowing who
    // owns an offset.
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
    // These callbacks capture `this` and look at the parts when they are called, so a setting
    // changed later takes effect. They also tie the object to its address: it must not be moved or
    // copied once built.
    phy_.mmdReadHook = [this](unsigned device, std::uint16_t reg, std::uint16_t* value) {
        return dma_.wake().tdr().read(device, reg, value);
    };
    phy_.mmdWriteHook = [this](unsigned device, std::uint16_t reg, std::uint16_t value) {
        return dma_.wake().tdr().written(device, reg, value);
    };
}

void GbeMacModel::describeMac(FunctionSpec& spec, ModelParams& params, bool configWindowDefault,
                              const MacAddress& defaultMac, std::string_view defaultPhy) {
    // Fills in the PCI identity and the two BARs first, then seeds the defaults that differ
    // between models, then lets the description's keys replace them. Settings go straight into the
    // knobs of the part they belong to, and nothing here touches a register; powerOn() brings the
    // values in later.
    spec.vendor = 0x6E2B;
    spec.classCode = 0x020000;
    spec.bars[0] = BarSpec{BarKind::Mem32, kRegisterSpace, 0, false};
    spec.bars[kIoBar] = BarSpec{BarKind::Io, 32, 0, false};
    spec.interruptPin = 1;
    // PM at 0x40, MSI at 0x48 and PCI Express at 0x58 end below 0x98, so configuration dwords
    // 38 and 39 (the register window) stay free.
    CapSpec pcie = CapSpec::Of(CapSpec::Kind::Pcie);
    // The capabilities are listed in the order in which the offsets above assume them; adding or
    // moving one can push the list into the register window, which attach() would then switch off.
    pcie.pcie.type = PcieType::Endpoint;
    spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), CapSpec::Of(CapSpec::Kind::Msi), pcie};

    // The model's defaults must be in place before ApplySettings() runs, or they would overwrite
    // what the description asked for.
    knobs_.configWindow = configWindowDefault;
    knobs_.mac = defaultMac;
    ApplySettings(params, kMacSettings, knobs_);

    // The default PHY is found by name and kept as its index in the chip table. A name that is not
    // in the table leaves the index as it was. This too has to come before the PHY settings are
    // applied.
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
    common::CableTdr::ApplySettings(params, dma_.wake().tdr().knobs());
    // The qep PHYs' pulse TDR.
    ApplySettings(params, PulseSettingRows(), pulse_.knobs());
    // Interrupt causes.
    ApplySettings(params, InterruptSettingRows(), irqKnobs_);
    // Loopback faults.
    ApplySettings(params, LoopSettingRows(), dma_.loop().knobs());
    // These two read their own keys from the description, as the cable TDR does, and have no row
    // table here.
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
}

std::vector<SettingsDoc> GbeMacModel::settingTables() const {
    // The documentation side of describeMac(): a settings table applied there has to be listed
    // here as well, or its keys work but do not show up in the documentation.
    return {DocumentSettings("gbe-mac", kMacSettings), DocumentSettings("gbe-phy", PhySettingRows()),
            DocumentSettings("gbe-serdes", SerdesSettingRows()),
            DocumentSettings("gbe-mng", MngSettingRows()), DocumentSettings("gbe-dma", DmaSettingRows()),
            DocumentSettings("gbe-security", SecuritySettingRows()),
            DocumentSettings("gbe-offload", OffloadSettingRows()),
            DocumentSettings("wire", WireSettingRows()),
            // Receive steering faults (RSS, EtherType filters).
            DocumentSettings("gbe-steer", SteerSettingRows()),
            // Wake-up, EEE and the external PHY's cable diagnostic.
            DocumentSettings("gbe-wake", WakeSettingRows()), common::CableTdr::Document(),
            // Interrupt causes.
            DocumentSettings("gbe-interrupts", InterruptSettingRows()),
            // Loopback faults.
            DocumentSettings("gbe-loop", LoopSettingRows()),
            // The cable in the port and the PHY's TDR.
            DocumentSettings("gbe-cable", CableSettingRows()),
            // The qep PHYs' pulse TDR.
            DocumentSettings("gbe-pulse", PulseSettingRows()),
            // The board's power cut (every NVM part).
            common::PowerCut::Document(), common::Refusals::Document()};
}

std::string GbeMacModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    // An empty answer means there is nothing to describe: another store's name, an image under 128
    // bytes (64 words of 16 bits), or an odd size that cannot be whole words.
    if (name != "nvm" || store.size() < 128 || store.size() % 2 != 0)
        return {};
    return DescribeEepromImage(store.data(), store.size(), std::string(name));
}

// The order matters. The context comes first because the later steps log, schedule and read the
// time through it. The NVM is attached before powerOn(), which loads the station address from it,
// and the link listeners are in place before the first power-on can change a link.
void GbeMacModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // The register window's two dwords hold what the bus writes, unless a capability list given
    // in the description lies over them.
    if (capabilityCovers(ctx.config(), kConfigWindowAddress, kConfigWindowData + 4)) {
        // The warning is given only if the window was wanted; it is turned off either way, so
        // configRead() and configWritten() leave the capability's bytes alone.
        if (knobs_.configWindow)
            ctx.log("config_window: capabilities cover configuration dwords 38-39; the window is off");
        knobs_.configWindow = false;
    } else {
        // Both dwords become plain storage in configuration space. configRead() and
        // configWritten() take the register address from the first, and configWritten() takes the
        // data from the second, so neither would work if the bus could not write them.
        ctx.config().setWritable(kConfigWindowAddress, 4, 0xFFFFFFFF);
        ctx.config().setWritable(kConfigWindowData, 4, 0xFFFFFFFF);
    }
    // Has to precede the power cut's attachment as well, which is given the name of the NVM part.
    attachNvm();
    powerCut_.attach(ctx, nvmPartName());
    refusals_.attach(ctx);
    // A copper link change touches the LEDs as well as the DMA engine, which may have frames
    // waiting on the link.
    phy_.setLinkListener([this] {
        refreshMacLeds();
        dma_.linkMayHaveChanged();
    });
    serdes_.setLinkListener([this] { dma_.linkMayHaveChanged(); });
    // Runs before the parts below are attached, so their reset() must work without a context.
    powerOn(ResetKind::PowerOn);
    phy_.attach(ctx);
    ports_.attach(ctx);
    serdes_.attach(ctx);
    mng_.attach(ctx);
    serdes_.reset();
    dma_.attach(ctx);
    // The qep PHYs' pulse TDR.
    pulse_.attach(ctx);
    msix_.attach(ctx);
}

// The reset that comes from the bus. A device reset through CTRL does not pass through here:
// ctrlWritten() counts it and calls powerOn() itself, which is how the MSI-X table survives it.
void GbeMacModel::reset(ResetKind kind) {
    ++resets_;
    msix_.reset(); // the MSI-X table is the function's, not the register file's: CTRL bit 26 keeps it
    powerOn(kind);
}

void GbeMacModel::powerOn(ResetKind kind) {
    // A reload still under way is cancelled; otherwise its event would fire after the reset and
    // run finishReload() on the fresh registers.
    if (reloadEvent_ && ctx_)
        ctx_->cancel(*reloadEvent_);
    reloadEvent_.reset();
    regs_.reset();
    masterDisabledAt_.reset();
    // If CTRL powers on with master disable already set, there is no later 0 to 1 write to start
    // the drain time, so it starts here.
    if (knobs_.ctrl & reg::kCtrlMasterDisable)
        masterDisabledAt_ = now();
    ioAddress_ = 0;
    ports_.reset();
    serdes_.reset();
    mng_.reset();
    dma_.reset();
    // Only a real loss of power restarts the PHY. The other kinds, including a device reset
    // through CTRL, merely release its reset line, so the PHY is not powered on again.
    if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
        phy_.powerOn();
    else
        phy_.setResetAsserted(false);
    // Model hooks run once the common registers and parts are reset, and the chip's reset values
    // go on after them, so those win. Each replaces only the bits in its mask: 0x1234 stored, with
    // value 0x00FF and mask 0x000F, becomes 0x123F.
    registersReset(kind);
    // The chip's reset values (from the g124 class on).
    for (const ResetValue& r : overlay_.resets)
        stored(r.offset) = (stored(r.offset) & ~r.mask) | (r.value & r.mask);
    // Comes after the reset values, so the NVM's address has the last word on RAL0 and RAH0. The
    // LEDs follow last because they are worked out from the final LEDCTL.
    loadStationAddress();
    refreshMacLeds();
}

// Works out every LED afresh from LEDCTL and the link, so it can be called whenever either may
// have changed. With fibre or serdes media the copper PHY's link is ignored and the link counts as
// 1000 full duplex.
void GbeMacModel::refreshMacLeds() {
    LedLink link{phy_.linkUp(), phy_.speed(), phy_.fullDuplex()};
    if (serdes_.knobs().media != SerdesMedia::Copper)
        link = LedLink{serdes_.linkUp(), 1000, true};
    // One state for each LED that `macLeds_` has, passed on with the time of the change.
    std::vector<LedState> states(macLeds_.count());
    const std::uint32_t ledctl = regs_.peek(reg::kLedCtl);
    for (unsigned i = 0; i < states.size(); ++i)
        states[i] = MacLedState(ledctl, i, link);
    macLeds_.update(now(), states);
}

// Runs at power-on and at the end of a reload. If the NVM yields no address, both registers keep
// what they hold.
void GbeMacModel::loadStationAddress() {
    MacAddress mac{};
    if (!nvmStationAddress(&mac))
        return;
    // The first byte of the address goes into the lowest byte. 00:AA:00:C9:3E:01 gives RAL0
    // 0xC900AA00 and 0x013E in the low half of RAH0, where the valid bit is added so that the
    // entry counts.
    stored(reg::kRal0) = std::uint32_t(mac[0]) | std::uint32_t(mac[1]) << 8 | std::uint32_t(mac[2]) << 16 |
                         std::uint32_t(mac[3]) << 24;
    stored(reg::kRah0) = std::uint32_t(mac[4]) | std::uint32_t(mac[5]) << 8 | reg::kRahAddressValid;
}

// Warns only when all three hold: the key was given, the image has an address, and the two differ.
// The image is not changed.
void GbeMacModel::noteImageStationAddress() {
    MacAddress inImage{};
    if (knobs_.macGiven && nvmStationAddress(&inImage) && inImage != knobs_.mac)
        ctx_->warn("mac: the image holds %s; the key's %s applies to a new image only",
                   FormatMac(inImage).c_str(), FormatMac(knobs_.mac).c_str());
}

void GbeMacModel::startReload() {
    // With no duration, or before there is a context to schedule on, the reload finishes inside
    // the call and the register write that started it never leaves the bit set.
    if (knobs_.reloadUs == 0 || !ctx_) {
        finishReload();
        return;
    }
    // The bit is set before the event is scheduled and stays set until finishReload(). Simulated
    // time counts 1000 to the microsecond, so the default of 1000 microseconds is 1,000,000 units.
    stored(reg::kCtrlExt) |= reg::kCtrlExtNvmReload;
    reloadEvent_ = ctx_->schedule(now() + knobs_.reloadUs * 1000, [this] {
        reloadEvent_.reset();
        finishReload();
    });
}

// Loads the address first and clears the bit second, so whoever sees the bit clear finds the new
// address. The model's reloadDone() comes last and sees the finished state.
void GbeMacModel::finishReload() {
    loadStationAddress();
    stored(reg::kCtrlExt) &= ~reg::kCtrlExtNvmReload;
    reloadDone();
}

// Three cases when the knob is on: bus mastering still enabled is pending, a negative drain time
// is pending for good, and otherwise it is pending until the drain time has passed. With the
// default 100 microseconds that is 100,000 time units after `masterDisabledAt_`.
bool GbeMacModel::masterRequestsPending() const {
    if (!knobs_.masterPending)
        return false;
    if (!masterDisabledAt_ || knobs_.masterDrainUs < 0)
        return true;
    return now() < *masterDisabledAt_ + std::uint64_t(knobs_.masterDrainUs) * 1000;
}

// For use from inside the simulator, with no path, dead-path or stuck-bit handling. An offset past
// the register space reads 0, and poke() drops it.
std::uint32_t GbeMacModel::peek(std::uint32_t offset) const {
    return offset < kRegisterSpace ? regs_.peek(offset) : 0;
}

void GbeMacModel::poke(std::uint32_t offset, std::uint32_t value) {
    if (offset < kRegisterSpace)
        regs_.poke(offset, value);
}

// ---- Register hooks -------------------------------------------------------------------------------

void GbeMacModel::ctrlWritten(RegisterAccess& a, std::uint32_t old) {
    // The reset bits are the model's choice, through deviceResetBits(). The model is told before
    // the reset, while the old state still stands, and again after it through controlWritten().
    if (a.value & deviceResetBits()) {
        deviceResetWritten(a.value);
        // Copied because powerOn() resets the register file, CTRL included, while controlWritten()
        // still needs what software wrote.
        const std::uint32_t written = a.value;
        ++resets_;
        powerOn(ResetKind::Hot);
        controlWritten(old, written, true);
        // The rest of the write has no effect of its own here: powerOn() has already settled the
        // PHY's reset line and the master-disable time.
        return;
    }
    // The line follows the level of the bit: the PHY is held for as long as it is set and released
    // by the write that clears it.
    phy_.setResetAsserted((a.value & reg::kCtrlPhyReset) != 0);
    serdes_.ctrlWritten(old, a.value);
    controlWritten(old, a.value, false);
    // The drain time starts only on the change from 0 to 1. Writing CTRL again with the bit still
    // set does not restart it, and clearing the bit forgets it, so the next disable starts a new
    // one.
    if (!(old & reg::kCtrlMasterDisable) && (a.value & reg::kCtrlMasterDisable))
        masterDisabledAt_ = now();
    else if (!(a.value & reg::kCtrlMasterDisable))
        masterDisabledAt_.reset();
}

// Both routes end in serdes_.status(), which gets the knob's bits or the PHY's and has the last
// say, so the fibre and serdes bits are right even under the `status` fault.
std::uint32_t GbeMacModel::linkStatus() const {
    if (knobs_.status)
        return serdes_.status(*knobs_.status);
    std::uint32_t bits = 0;
    // With other media, or no copper link, no PHY bit is set. A 10 Mb/s link shows link up with
    // both speed bits clear, and 2500 sets the 1000 bit together with its own.
    if (serdes_.knobs().media == SerdesMedia::Copper && phy_.linkUp()) {
        bits = reg::kStatusLinkUp | (phy_.fullDuplex() ? reg::kStatusFullDuplex : 0);
        if (phy_.speed() >= 2500)
            bits |= reg::kStatusSpeed1000 | reg::kStatusSpeed2500;
        else if (phy_.speed() == 1000)
            bits |= reg::kStatusSpeed1000;
        else if (phy_.speed() == 100)
            bits |= reg::kStatusSpeed100;
    }
    return serdes_.status(bits);
}

std::uint32_t GbeMacModel::statusRead(RegisterAccess& a) {
    // The function number's low two bits; 0 until the model is attached.
    const unsigned lanId = ctx_ ? (ctx_->bdf().function & 3u) : 0u;
    // STATUS is put together at each read, so a link change needs no register update. Of the
    // stored value only the two hand-shake bits are used.
    return linkStatus() | statusExtra() | reg::kStatusLanId.of(lanId) |
           (masterRequestsPending() ? reg::kStatusMasterPending : 0) |
           (a.value & (reg::kStatusLanInitDone | reg::kStatusPhyResetAsserted));
}

void GbeMacModel::icsWritten(RegisterAccess& a, std::uint32_t) {
    // Causes the model does not have are dropped. The others are latched in ICR even when masked,
    // so polling software still finds them.
    const std::uint32_t causes = a.written & interruptCauses();
    regs_.stored(reg::kIcr) |= causes;
    // Only causes enabled in IMS can signal. What ICR already held does not matter, so writing the
    // same unmasked cause twice signals twice.
    const std::uint32_t active = causes & regs_.stored(reg::kIms);
    if (active == 0 || !knobs_.interruptMessage || !ctx_)
        return;
    // With MSI-X on, the table needs to know which causes are active to choose vectors; otherwise
    // they all share interrupt 0.
    if (msix_.enabled())
        msix_.causesRaised(active);
    else
        ctx_->raiseInterrupt(0);
}

// A write adds bits and cannot remove them: a mask of 0x04 written with 0x11 becomes 0x15.
void GbeMacModel::imsWritten(RegisterAccess& a, std::uint32_t old) {
    regs_.stored(reg::kIms) = old | a.written;
}

// The change lands in IMS: with 0x15 there, writing 0x04 leaves 0x11.
void GbeMacModel::imcWritten(RegisterAccess& a, std::uint32_t) {
    regs_.stored(reg::kIms) &= ~a.written;
}

void GbeMacModel::ctrlExtWritten(RegisterAccess& a, std::uint32_t) {
    // While a reload runs, the bit stays set whatever is written, so software cannot hide it or
    // start a second one.
    if (reloading()) {
        a.value |= reg::kCtrlExtNvmReload;
    } else if (a.value & reg::kCtrlExtNvmReload) {
        // Cleared first so that startReload() alone decides what the bit shows: it sets it again
        // for a timed reload and leaves it clear for one that finishes at once.
        a.value &= ~reg::kCtrlExtNvmReload;
        startReload();
    }
}

// Asks the refusal settings about one attempt to take a semaphore. The result says whether the
// grant really lands; `shownHeld` says whether the host should be told otherwise. They part for
// LandThenFail, where the grant is taken and still reported as held by someone else.
bool GbeMacModel::grantGiven(std::uint32_t offset, bool* shownHeld) {
    const common::Verdict verdict = refusals_.pass(common::Transaction::Grant, offset);
    *shownHeld = verdict != common::Verdict::Go;
    // Call this only for a real attempt, a bit going from 0 to 1, since every call counts as a
    // transaction.
    return verdict == common::Verdict::Go || verdict == common::Verdict::LandThenFail;
}

// For the NVM engines of the models: true lets the word cycle run. A refused one gets the largest
// 64-bit time as its end, which simulated time does not reach, so it never completes; `doneAt` is
// left alone when the cycle goes.
bool GbeMacModel::wordCycleGoes(common::Transaction kind, std::uint32_t address, std::uint64_t* doneAt) {
    const common::Verdict verdict = refusals_.pass(kind, address);
    if (verdict == common::Verdict::Go || verdict == common::Verdict::LandThenFail)
        return true;
    *doneAt = ~std::uint64_t{0};
    return false;
}

std::uint32_t GbeMacModel::extCnfRead(RegisterAccess& a) {
    // Masked here as well as on writes, so a flag stored before firmware took hold is not shown as
    // software's.
    return withoutHeldBit(a.value, knobs_.fwHoldsSwFlag, reg::kExtCnfSwFlag);
}

void GbeMacModel::extCnfWritten(RegisterAccess& a, std::uint32_t old) {
    a.value = withoutHeldBit(a.value, knobs_.fwHoldsSwFlag, reg::kExtCnfSwFlag);
    // The software flag taken (written 1 where it was 0): a grant.
    bool shownHeld = false;
    // Writing the flag again while it is held is not a new attempt and is not put to grantGiven().
    // A refused attempt leaves the flag clear, which software finds when it reads back.
    if ((a.value & ~old & reg::kExtCnfSwFlag) != 0 && !grantGiven(reg::kExtCnfCtrl, &shownHeld))
        a.value &= ~reg::kExtCnfSwFlag;
}

// `v` is what this read returns and `a.value` what stays stored. The read that wins SMBI therefore
// returns 0 and leaves 1 behind, and the next reader sees 1.
std::uint32_t GbeMacModel::swsmRead(RegisterAccess& a) {
    std::uint32_t v = a.value;
    bool shownHeld = false;
    // When firmware holds the bit, the stored one is not touched. Otherwise grantGiven() is asked
    // only if the bit was clear, so polling a semaphore that is already held uses up no attempt.
    if (knobs_.fwHoldsSmbi)
        v |= reg::kSwsmSmbi;
    else if ((a.value & reg::kSwsmSmbi) != 0 || grantGiven(reg::kSwsm, &shownHeld))
        a.value |= reg::kSwsmSmbi; // the reader now holds SMBI (it saw the value before)
    // After a refusal the reader sees 1 although the stored bit is still clear, and so can try
    // again. After LandThenFail the stored bit is set too, and the reader holds a semaphore it was
    // told it did not get.
    if (shownHeld)
        v |= reg::kSwsmSmbi;
    return withoutHeldBit(v, knobs_.fwHoldsSwesmbi, reg::kSwsmSwesmbi);
}

// Bit 0 is stored as written, so writing 0 gives SMBI back. Only the grant bit is checked here,
// and only when it goes from 0 to 1.
void GbeMacModel::swsmWritten(RegisterAccess& a, std::uint32_t old) {
    a.value = withoutHeldBit(a.value, knobs_.fwHoldsSwesmbi, reg::kSwsmSwesmbi);
    // The software/firmware bit taken (written 1 where it was 0; the host reads it back): a grant.
    bool shownHeld = false;
    if ((a.value & ~old & reg::kSwsmSwesmbi) != 0 && !grantGiven(reg::kSwsm, &shownHeld))
        a.value &= ~reg::kSwsmSwesmbi;
}

// ---- Paths ------------------------------------------------------------------------------------------

std::uint64_t GbeMacModel::access(unsigned path, std::uint32_t offset, unsigned width, bool write,
                                  std::uint64_t value) {
    // The single gate for the memory, configuration and I/O windows, so a dead path acts the same
    // in each: reads give all ones in the width asked for and writes vanish before any hook runs.
    if (knobs_.deadPaths & path)
        return write ? 0 : widthMask(width);
    if (write) {
        // The width limits apply before the store and the stuck bits only after a read, so the
        // stored value stays what the register could really hold.
        regs_.write(offset, width, narrowed(offset, width, value));
        return 0;
    }
    return withStuckBits(offset, width, regs_.read(offset, width));
}

// Trims a write to the bits the chip's register implements. It works byte by byte because a write
// may start inside a register or span two. With RDLEN's mask 0x000FFF80, a write of 0x12345
// becomes 0x12300.
std::uint64_t GbeMacModel::narrowed(std::uint32_t offset, unsigned width, std::uint64_t value) const {
    if (overlay_.widths.empty())
        return value;
    // One look-up per register the write touches, not per byte: every MAC write comes through here.
    std::uint32_t lookedUp = ~0u;
    // The initial `lookedUp` of all ones is no dword address, so the first byte always does a
    // look-up.
    const RegisterWidth* narrow = nullptr;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint32_t dword = (offset + i) & ~3u;
        if (dword != lookedUp) {
            lookedUp = dword;
            narrow = nullptr;
            // Finds the row whose range holds this dword and whose stride lands on it exactly, so
            // the gaps between the entries of a spaced table are not narrowed.
            for (const RegisterWidth& w : overlay_.widths)
                if (dword >= w.offset && dword < w.offset + w.count * w.stride &&
                    (dword - w.offset) % w.stride == 0)
                    narrow = &w;
        }
        // A register without a row keeps every bit written.
        if (!narrow)
            continue;
        // `lane` is the byte's place within the register, while 8 * i is its place in the bus
        // value; they differ when a write starts inside a register. A byte written to offset 1
        // uses mask bits 15:8 but sits in value bits 7:0.
        const unsigned lane = 8 * ((offset + i) & 3);
        const std::uint64_t keep = (narrow->readWrite >> lane) & 0xFF;
        const std::uint64_t ones = (narrow->fixedOnes >> lane) & 0xFF;
        const std::uint64_t byte = ((value >> (8 * i)) & keep) | ones;
        value = (value & ~(std::uint64_t{0xFF} << (8 * i))) | (byte << (8 * i));
    }
    return value;
}

std::uint64_t GbeMacModel::withStuckBits(std::uint32_t offset, unsigned width, std::uint64_t value) const {
    if ((knobs_.stuckOnes | knobs_.stuckZeros) == 0)
        return value;
    // The knob is rounded down to its dword, so any byte offset within a register names the whole
    // of it.
    const std::uint32_t stuck = knobs_.stuckRegister & (kRegisterSpace - 4);
    for (unsigned i = 0; i < width; ++i) {
        const std::uint32_t at = (offset + i) & (kRegisterSpace - 1);
        if ((at & ~3u) != stuck)
            continue;
        // Same lane arithmetic as in narrowed(): a byte read at offset 1 of the stuck register
        // takes bits 15:8 of the masks. Where a bit is in both masks, zero wins, as it is applied
        // last.
        const unsigned lane = 8 * (at & 3);
        const std::uint64_t ones = (knobs_.stuckOnes >> lane) & 0xFF;
        const std::uint64_t zeros = (knobs_.stuckZeros >> lane) & 0xFF;
        value = (value | ones << (8 * i)) & ~(zeros << (8 * i));
    }
    return value;
}

std::uint64_t GbeMacModel::read(const Access& a) {
    // A function that has dropped off the bus answers all ones everywhere, and no register hook
    // runs.
    if (refusals_.offBus())
        return widthMask(a.width);
    // Checked again afterwards because a hook run by this read, such as the SWSM grant, can itself
    // take the function off the bus.
    const std::uint64_t value = readDecoded(a);
    // The read that made the function go (a refused transaction) shows what every later one will.
    return refusals_.offBus() ? widthMask(a.width) : value;
}

std::uint64_t GbeMacModel::readDecoded(const Access& a) {
    // MSI-X is asked first, so the accesses it covers do not reach the register file.
    if (msix_.covers(a))
        return msix_.read(a);
    if (a.space == Space::Memory && a.bar == 0)
        return access(kPathMmio, std::uint32_t(a.offset), a.width, false, 0);
    if (a.space == Space::Io && a.bar == kIoBar) {
        // A dead I/O path takes the address register with it, not just the data behind it.
        if (knobs_.deadPaths & kPathIo)
            return widthMask(a.width);
        // The I/O window is an address register at bytes 0 to 3 and a data port at 4 to 7. The
        // address is reduced to a dword within the register space, and the byte within it comes
        // from the port offset: with address 0x10, port byte 6 reaches register byte 0x12. Bytes
        // beyond 7 read 0.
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
    // Takes the same routes as readDecoded() in the same order; a write that matches none is
    // dropped.
    if (refusals_.offBus())
        return;
    if (msix_.covers(a)) {
        msix_.write(a);
        return;
    }
    if (a.space == Space::Memory && a.bar == 0) {
        access(kPathMmio, std::uint32_t(a.offset), a.width, true, a.value);
        return;
    }
    if (a.space == Space::Io && a.bar == kIoBar) {
        if (knobs_.deadPaths & kPathIo)
            return;
        if (a.offset < 4) {
            // A narrow write replaces only its own bytes of the address: 0x1234 written as 16 bits
            // at offset 2 changes bits 31:16 and keeps 15:0.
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
    // False means the window did not take the read, and `value` is untouched; only the data dword
    // is claimed, the address dword being ordinary storage.
    if (!knobs_.configWindow || !ctx_ || offset < kConfigWindowData || offset >= kConfigWindowData + 4)
        return false;
    const std::uint32_t address = ctx_->config().raw32(kConfigWindowAddress);
    // With the enable bit clear the read is still claimed and gives all ones.
    std::uint64_t v = 0xFFFFFFFF;
    // A one-byte read thus has the side effects of a full one: it clears all of ICR, not just the
    // byte returned.
    if (address & kConfigWindowEnable) // the whole register is read, whatever bytes the bus takes
        v = access(kPathConfig, address & (kRegisterSpace - 4), 4, false, 0);
    *value = std::uint32_t((v >> ((offset & 3) * 8)) & widthMask(width));
    return true;
}

void GbeMacModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                                std::uint32_t newValue) {
    (void)oldValue, (void)newValue;
    // Told of every configuration write before the window is considered, since its enable may have
    // changed even with the window off.
    msix_.configWritten();
    if (!knobs_.configWindow || !ctx_ || offset < kConfigWindowData || offset >= kConfigWindowData + 4)
        return;
    // Runs after configuration space has stored the write, so the address and data are taken from
    // there. Without the enable bit the data just stays in that dword.
    const std::uint32_t address = ctx_->config().raw32(kConfigWindowAddress);
    if (!(address & kConfigWindowEnable))
        return;
    // Only the bytes the bus wrote go on to the register. A byte written at 0x9D is lane 1: it
    // goes to the register's offset + 1, with the stored dword shifted down by 8.
    const unsigned lane = offset & 3;
    access(kPathConfig, (address & (kRegisterSpace - 4)) + lane, width, true,
           ctx_->config().raw32(kConfigWindowData) >> (8 * lane));
}

} // namespace hwasim::gbe
