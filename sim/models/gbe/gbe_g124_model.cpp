/*
 * Models the registers of five related Ethernet controllers, g124 to g128, on top of GbeMacModel.
 * The constructor wires the class's parts together, describe() reads the settings and shapes those
 * parts for the chosen chip, and attachNvm() opens the EEPROM image and prepares the peripherals.
 * After that, accesses arrive through the hooks of registerRows(): EEC writes drive the serial
 * part's lines, EERD runs timed word reads, and I2CPARAMS writes feed a small I2C slave. Most
 * hooks consult the knobs in g124_ at access time, so many changed knobs show on the next access,
 * while registersReset() returns the running state to its start.
 */
#include "gbe/gbe_g124_model.h"

#include <algorithm>
#include <string>

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kEecClock = 1u << 0;
constexpr std::uint32_t kEecSelect = 1u << 1;
constexpr std::uint32_t kEecDataIn = 1u << 2;
constexpr std::uint32_t kEecDataOut = 1u << 3;
constexpr std::uint32_t kEecRequest = 1u << 6;
constexpr std::uint32_t kEecGrant = 1u << 7;
constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr std::uint32_t kEecWide = 1u << 10;
constexpr Field kEecSize{11, 4};
constexpr Field kEecErrors{15, 3};
constexpr std::uint32_t kEecErrorG126 = 1u << 15;
constexpr std::uint32_t kEecErrorClear = 1u << 18;
// The lines software drives itself. The EEC row makes the complement read only, and eecRead()
// keeps just these bits of the stored value and computes the rest.
constexpr std::uint32_t kEecWritable = kEecClock | kEecSelect | kEecDataIn | kEecRequest;

constexpr std::uint32_t kMdicnfg = 0x0E04;
constexpr std::uint32_t kPhyPowerMgmt = 0x0E14;
constexpr std::uint32_t kEeeStatus = 0x0E34;
constexpr std::uint32_t kEeeAdvCfg = 0x0E38;
constexpr std::uint32_t kMngEepromCtrl = 0x1010;
// Bit for function 0; mngCfgRead() shifts it left by the port number, so function 2 reads bit 20.
constexpr std::uint32_t kCfgDonePort0 = 1u << 18;
constexpr std::uint32_t kI2cParams = 0x102C;
constexpr std::uint32_t kRxQueueEnable = 1u << 25;
constexpr std::uint32_t kStatsHigh = 0x4100;
constexpr std::uint32_t kStatsSerdes = 0x4228;
constexpr std::uint32_t kPcsCfg = 0x4200;
constexpr std::uint32_t kPcieCtrl = 0x5B00;
constexpr std::uint32_t kCtrl8First = 0x5B44;
constexpr std::uint32_t kCtrl8Ready = 1u << 31;
constexpr std::uint32_t kSwFwSync = 0x5B5C;
constexpr std::uint32_t kCtrlGlobalReset = 1u << 29;
constexpr Field kCtrlExtLinkMode{22, 2};

constexpr std::uint32_t kI2cClockOut = 1u << 9;
constexpr std::uint32_t kI2cDataOut = 1u << 10;
constexpr std::uint32_t kI2cDataReleased = 1u << 11;
constexpr std::uint32_t kI2cDataIn = 1u << 12;
constexpr std::uint32_t kI2cClockIn = 1u << 14;
// Bits 12 and 14, the sensed data and clock, are left out because i2cParamsRead() works them out
// from the bus on each read.
constexpr std::uint32_t kI2cWritable = 0x2F00; // bits 8-11 and 13

// NVM image of a new board: the port's station address in words 0-2 of each section, the g126
// compatibility bit in word 0x03 (chips from the g126 on), no pointer sections, valid section checksums.
constexpr std::uint16_t kCompatSections = 0x8000;
// These words are set to 0xFFFF in the first section only; the other words of a new image start at
// zero.
constexpr std::uint16_t kNoSectionWords[] = {0x37, 0x3C, 0x3D, 0x3E};

// Indexed by the numeric value of G124Knobs::chip, so the order has to stay that of the `chip`
// choices: g126 is choice 2 and gives 0xB15D.
constexpr std::uint16_t kDeviceIds[] = {0xB151, 0xB155, 0xB15D, 0xB168, 0xB16E};

// EEC bits that read set whatever is written: bits 5:4 = 01b (flash writes disabled) on every chip, bit 19
// from the g127 on.
constexpr std::uint32_t kEecFlashWritesDisabled = 1u << 4;
constexpr std::uint32_t kEecFixedG127 = 1u << 19;

// What a device reset leaves from the g124 on: CTRL bit 9, the flow-control address and type, and the VLAN
// EtherType's high half (the diagnostics' reset-value table).
constexpr std::uint32_t kCtrlBit9 = 1u << 9;
constexpr ResetValue kClassResets[] = {
    {"CTRL", reg::kCtrl, kCtrlBit9, kCtrlBit9},   {"FCAL", reg::kFcal, 0xFFFFFFFF, 0x00C28001},
    {"FCAH", reg::kFcah, 0xFFFFFFFF, 0x00000100}, {"FCT", reg::kFct, 0xFFFFFFFF, 0x00008808},
    {"VET", reg::kVet, 0xFFFF0000, 0x81000000},
};

// The SPI EEPROM's keys (`eeprom_words`, `eerd_us`, `write_us`, common/nvm_backing.h).
constexpr common::NvmProfile kG124Nvm{.defaultWords = 1024,
                                      .maxWords = 32768,
                                      .wordsHelp =
                                          "SPI EEPROM size in words (8-bit addresses up to 256 words, "
                                          "else 16-bit)",
                                      .writeHelp = "EEPROM program cycle time"};

// The order of the choices matters. `chip` indexes kDeviceIds and is compared with >= to mean
// "this chip or later", so a new chip belongs at the end. `link_mode` is written as a number into
// CTRL_EXT bits 23:22, so sgmii, choice 2, becomes 10b.
constexpr Setting<G124Knobs> kG124Settings[] = {
    {.key = "chip",
     .type = SettingType::Choice,
     .store = Into<&G124Knobs::chip>,
     .def = 0,
     .choices = "g124|g125|g126|g127|g128",
     .help =
         "the controller; sets the device id (0xB151, 0xB155, 0xB15D, 0xB168, 0xB16E; `device` overrides)"},
    {.key = "link_mode",
     .type = SettingType::Choice,
     .store = Into<&G124Knobs::linkMode>,
     .def = 0,
     .choices = "copper|serdes|sgmii|sfp",
     .help = "CTRL_EXT bits 23:22 at power-on (00b, 01b, 10b, 11b)"},
    // `eeprom_words`, `eerd_us` and `write_us`: the NVM backing's (kG124Nvm).
    {.key = "grant_withheld",
     .type = SettingType::Boolean,
     .store = Into<&G124Knobs::grantWithheld>,
     .def = false,
     .help = "firmware keeps the EEPROM: the grant (EEC bit 7) never comes"},
    {.key = "nvm_loaded",
     .type = SettingType::Boolean,
     .store = Into<&G124Knobs::nvmLoaded>,
     .def = true,
     .help = "EEC bit 8: the hardware loaded an NVM image (`false`: the g124 reset runs its init script)"},
    {.key = "eec_errors",
     .store = Into<&G124Knobs::eecErrors>,
     .def = 0,
     .min = 0,
     .max = 7,
     .help = "latched bit-bang errors at power-on (EEC bits 17:15)"},
};

// Keys of the whole g124 class (GbeG124Model::ClassSettings).
constexpr Setting<G124Knobs> kG124ClassSettings[] = {
    {.key = "fw_sync",
     .store = Into<&G124Knobs::fwSync>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help =
         "resources the firmware holds: SW_FW_SYNC bits 31:16 (bit 0 NVM, 1 PHY 0 and I2C, 2 PHY 1, 5 PHY 2, "
         "6 PHY 3, 8 global reset)"},
    {.key = "cfg_done",
     .type = SettingType::Boolean,
     .store = Into<&G124Knobs::cfgDone>,
     .def = true,
     .help = "the port's configuration-done bit in 0x1010 (bit 18 + function) reads set"},
    {.key = "mdicnfg",
     .store = Into<&G124Knobs::mdicnfg>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "MDICNFG at power-on (bit 31 external MDIO, bit 30 common MDIO, bits 25:21 PHY address)"},
    {.key = "pcs_link_status",
     .store = Into<&G124Knobs::pcsLinkStatus>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "PCS link status 0x420C (bit 0 link, 1 100 Mb/s, 2 1000 Mb/s, 3 full duplex)"},
    {.key = "eee_status",
     .store = Into<&G124Knobs::eeeStatus>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "EEE setup and status 0x0E34 at power-on (bit 23 LPI clock stop)"},
    {.key = "gcr",
     .store = Into<&G124Knobs::gcr>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "PCI Express control 0x5B00 at power-on (bits 15:12 completion timeout, bit 18 timeout set)"},
    {.key = "thermal_monitor",
     .type = SettingType::Boolean,
     .store = Into<&G124Knobs::monitor>,
     .def = true,
     .help = "an external thermal monitor answers at I2C address 0xF8 on the bit-banged bus"},
    {.key = "monitor_nack",
     .type = SettingType::Boolean,
     .store = Into<&G124Knobs::monitorNack>,
     .def = false,
     .help = "the monitor never acknowledges"},
    {.key = "i2c_stretch_us",
     .store = Into<&G124Knobs::i2cStretchNs>,
     .def = 0,
     .min = 0,
     .scale = 1000,
     .help = "the slave holds the clock low this long after each rising edge (clock in, bit 14, reads 0)"},
    {.key = "rx_queue_stuck",
     .type = SettingType::Boolean,
     .store = Into<&G124Knobs::rxQueueStuck>,
     .def = false,
     .help = "the receive queues' enable bit (RXDCTL bit 25) cannot be cleared"},
    {.key = "sfp_identifier",
     .store = Into<&G124Knobs::sfpIdentifier>,
     .def = 3,
     .min = 0,
     .max = 255,
     .hex = true,
     .help = "byte 0 of the SFP module's EEPROM behind I2CCMD (with `i2c = \"sfp\"`): 2 soldered, 3 SFP"},
    {.key = "sfp_compliance",
     .store = Into<&G124Knobs::sfpCompliance>,
     .def = 0x01,
     .min = 0,
     .max = 255,
     .hex = true,
     .help = "byte 6 of the module's EEPROM: bit 0 1000BASE-SX, 1 1000BASE-LX, 3 1000BASE-T, 5 100BASE-FX"},
};

} // namespace

// A row may be read only in every bit and still have a write hook: EERD stores nothing, but its
// hook sees the raw written value and starts a read from it. Rows with resetFrom take their reset
// value from a method instead of a constant, which lets a setting supply it.
std::span<const Register<GbeG124Model>> GbeG124Model::registerRows() {
    using M = GbeG124Model;
    // Static storage is required, as the returned span only points at the rows.
    static constexpr Register<M> kRows[] = {
        {.name = "EEC",
         .offset = reg::kEec,
         .readOnly = ~kEecWritable,
         .onRead = &M::eecRead,
         .onWrite = &M::eecWritten},
        {.name = "EERD",
         .offset = reg::kEerd,
         .readOnly = ~0u,
         .onRead = &M::eerdRead,
         .onWrite = &M::eerdWritten},
        {.name = "MDICNFG", .offset = kMdicnfg, .resetFrom = &M::mdicnfgAtReset},
        {.name = "PHPM", .offset = kPhyPowerMgmt},
        // The EEE setup fields and the LPI clock-stop bit share one register; the library writes it whole.
        {.name = "EEE_STATUS", .offset = kEeeStatus, .resetFrom = &M::eeeStatusAtReset},
        {.name = "IPCNFG", .offset = kEeeAdvCfg},
        {.name = "EEMNGCTL", .offset = kMngEepromCtrl, .readOnly = ~0u, .onRead = &M::mngCfgRead},
        {.name = "I2CPARAMS",
         .offset = kI2cParams,
         .readOnly = ~kI2cWritable,
         .onRead = &M::i2cParamsRead,
         .onWrite = &M::i2cParamsWritten},
        {.name = "STATS_HIGH", .offset = kStatsHigh, .readOnly = ~0u, .clearOnRead = true, .count = 15},
        {.name = "STATS_SERDES", .offset = kStatsSerdes, .readOnly = ~0u, .clearOnRead = true},
        {.name = "PCS_CFG", .offset = kPcsCfg},
        {.name = "GCR", .offset = kPcieCtrl, .resetFrom = &M::gcrAtReset},
        {.name = "CTRL8",
         .offset = kCtrl8First,
         .onRead = &M::ctrl8Read,
         .onWrite = &M::ctrl8Written,
         .count = 3},
        {.name = "SW_FW_SYNC", .offset = kSwFwSync, .onRead = &M::swfwRead, .onWrite = &M::swfwWritten},
    };
    return kRows;
}

// Runs before any setting is known, so it holds only what the chips share; what depends on the
// chip waits for describe(). The callbacks capture `this` and look at knobs and registers when
// called, not now.
GbeG124Model::GbeG124Model() {
    regs_.add(*this, registerRows());
    regs_.add(dma_, GbeDma::fifoWindowRows(0x1000));
    regs_.add(dma_, GbeDma::packetBufferWindowRows());
    // EEER: the EEE controls and the low-power idle the traffic toggles (gbe_wake.h).
    regs_.add(dma_.wake(), GbeWake::eeeRows());
    info_.addRows(regs_);
    // The circuit breaker (gbe_cbreak.h).
    breaker_.addRows(regs_);
    // The breaker's answer decides the frame's fate: true means the frame is dropped, and the flag
    // tells transmit from receive.
    dma_.setBreaker([this](bool transmit, std::span<const std::uint8_t> frame) {
        return breaker_.drops(transmit, frame);
    });
    // Receive-address entries 16-31 (the g125 on have 24 or 32) and the receive pools' faulty forms.
    regs_.add(dma_.pools(), GbePools::registerRows());
    // PCS_LCTL, PCS_LSTS and PCS_ANADV are the MAC's (gbe_serdes.h); PCS_LSTS reads the link this
    // model's media set-up decided.
    serdes_.setPcsStatusInput([this] { return g124_.pcsLinkStatus; });
    // Any link mode but copper (00b) takes the port through the SerDes/PCS, so its loopback counts.
    serdes_.setSerdesSelected([this] { return kCtrlExtLinkMode.get(regs_.peek(reg::kCtrlExt)) != 0; });
    // RXDCTL is the DMA engine's row; with `rx_queue_stuck` its enable bit cannot be cleared.
    dma_.setRxControlFilter([this](std::uint32_t old, std::uint32_t& value) {
        // Only a bit that was already set is forced back, so a queue can still be enabled for the
        // first time. With bit 25 set, writing 0 leaves 0x02000000.
        if (g124_.rxQueueStuck && (old & kRxQueueEnable))
            value |= kRxQueueEnable;
    });
    // Every queue needs its enable bit; SRRCTL sizes the buffers and picks the descriptor format;
    // the transmit head can be written back. A 48 KB packet buffer, 32 KB receive at power-on.
    DmaProfile& dma = dma_.profile();
    dma.queueEnableRequired = true;
    dma.srrctl = true;
    dma.headWriteback = true;
    dma.fifo = FifoAccess::None; // describe() gives the g124 and g125 theirs
    dma.pbaRxKb = 32;
    dma_.knobs().packetBufferKb = 48;
    // The g125's receive pools and the per-VF statistics.
    dma_.setRxQueueSelector([this](std::span<const std::uint8_t> frame) { return sriov_.rxQueueFor(frame); });
    dma_.setQueueTrafficListener([this](unsigned queue, bool transmit, std::size_t bytes, bool multicast) {
        sriov_.traffic(queue, transmit, bytes, multicast);
        queueTraffic();
    });
    // The VFs' side of the mailbox sits in their windows; the PF's indirect window reaches those windows.
    sriov_.setMailbox(
        [this](unsigned vf, std::uint32_t offset, bool write, std::uint32_t value) {
            // One callback serves both directions. A read returns the register, while a write has
            // nothing to report and returns 0.
            if (!write)
                return mailbox_.vfRead(vf, offset);
            mailbox_.vfWrite(vf, offset, value);
            return std::uint32_t{0};
        },
        [](std::uint32_t offset) { return GbeMailbox::IsVfRegister(offset); },
        [this](unsigned vf) { mailbox_.vfReset(vf); });
    // The opposite direction to the callback above: sriov_ hands mailbox offsets in a VF window to
    // mailbox_, and mailbox_ reaches a VF's registers through sriov_.
    mailbox_.setVfRegisterPath([this](unsigned vf, std::uint32_t offset, bool write, std::uint32_t value) {
        return sriov_.vfAccess(vf, offset, write, value);
    });
}

void GbeG124Model::attach(FunctionContext& ctx) {
    GbeMacModel::attach(ctx);
    sriov_.attach(ctx);
}

// VF accesses do not pass through GbeMacModel::read, so the off-bus test has to be made here for
// them. A negative vf means the physical function. The all-ones answer follows the access width,
// so a 16-bit read gives 0xFFFF.
std::uint64_t GbeG124Model::read(const Access& a) {
    // The virtual functions go with the function that carries them.
    if (a.vf >= 0 && refusals_.offBus())
        return common::Refusals::AllOnes(a.width);
    return a.vf >= 0 ? sriov_.read(a) : GbeMacModel::read(a);
}

// Mirrors read(): a VF write while the function is off the bus is dropped without effect.
void GbeG124Model::write(const Access& a) {
    if (a.vf >= 0 && refusals_.offBus())
        return;
    if (a.vf >= 0)
        sriov_.write(a);
    else
        GbeMacModel::write(a);
}

// The order matters. kG124Settings is applied early because it fills in the chip, and the device
// id, the DMA, steering, pool and interrupt profiles, the VF count and the mailbox all depend on
// it.
void GbeG124Model::describe(FunctionSpec& spec, ModelParams& params) {
    describeMac(spec, params, false, kEepromDefaultMac, "m88-gen2");
    ApplySettings(params, kG124Settings, g124_);
    // The profile carries the default and largest EEPROM size, so it is put in place before the
    // NVM keys are applied.
    nvm_.knobs().profile = kG124Nvm;
    nvm_.applySettings(params);
    ApplySettings(params, kG124ClassSettings, g124_);
    info_.applySettings(params);
    breaker_.applySettings(params);
    spec.device = kDeviceIds[static_cast<unsigned>(g124_.chip)];
    overlay_.resets = ClassResetValues();
    // The g124 shows its FIFO a 4 KB page at a time, the g125 a 16-byte line at a time, the later chips
    // a line at a time of larger memories (their window offsets are storage); the g125 has 16
    // queues each way, the g124 4, the later chips 8.
    DmaProfile& dma = dma_.profile();
    dma.fifo = g124_.chip == G124Chip::G124   ? FifoAccess::Paged
               : g124_.chip == G124Chip::G125 ? FifoAccess::Lines
                                              : FifoAccess::LinesG126;
    dma.txQueues = dma.rxQueues = g124_.chip == G124Chip::G124 ? 4 : g124_.chip == G124Chip::G125 ? 16 : 8;
    // IEEE 1588 from the g125 on: the g125's clock of 16 ns ticks, the later chips' nanosecond clock with
    // a rate correction; PTP frames by the EtherType filters, the stamp asked for by word 2 bit 19.
    if (g124_.chip != G124Chip::G124)
        dma_.tsync().profile() =
            TsyncProfile{.clock = g124_.chip == G124Chip::G125 ? TsyncClock::Increment : TsyncClock::Adjusted,
                         .etherTypeFilters = true,
                         .requestWord = 2,
                         .requestBit = 19};
    // Receive steering: EtherType and BCN filters on the g125; EtherType, five-tuple filters and RSS from
    // the g126 on.
    SteerFeatures& steer = dma_.steer().features();
    // True for g126, g127 and g128. The g124 matches none of the tests below and so gets no
    // steering feature at all.
    const bool g126On = g124_.chip != G124Chip::G124 && g124_.chip != G124Chip::G125;
    steer.etherTypeFilters = g124_.chip == G124Chip::G125 || g126On;
    steer.bcn = g124_.chip == G124Chip::G125;
    steer.fiveTuple = steer.rss = g126On;
    // Receive pools: 24 receive addresses on the g125 and g126, 32 on the g127 and g128; Vqpool on every
    // chip of the class (4 pools numbered in the entries on the g124, 8 by mask on the later ones) and
    // the DCE arbiter's two traffic classes on the g125.
    dma.rarCount = g124_.chip == G124Chip::G124                                   ? 16
                   : g124_.chip == G124Chip::G125 || g124_.chip == G124Chip::G126 ? 24
                                                                                  : 32;
    dma_.pools().profile() = PoolProfile{.vqpool = true,
                                         .poolMask = g124_.chip != G124Chip::G124,
                                         .pools = g124_.chip == G124Chip::G124 ? 4u : 8u,
                                         .dce = g124_.chip == G124Chip::G125};
    ApplySettings(params, PoolSettingRows(), dma_.pools().knobs());
    ApplySettings(params, ThermalSettingRows(), thermal_.knobs());
    // Virtual functions: the g125 only.
    ApplySettings(params, SriovSettingRows(), sriov_.knobs());
    // Comes after the settings, so it overrides a configured VF count on the other chips, and
    // before sriov_.describe(), so the function is described with no VFs there.
    if (g124_.chip != G124Chip::G125)
        sriov_.knobs().totalVfs = 0;
    sriov_.describe(spec);
    // True for g125, g127 and g128, false for g124 and g126. The rows are added here and not in
    // the constructor because the chip is known only now. registersReset() tests the same flag
    // before it resets the mailbox.
    hasMailbox_ = g124_.chip == G124Chip::G125 || g124_.chip >= G124Chip::G127;
    if (hasMailbox_) {
        regs_.add(mailbox_, GbeMailbox::registerRows());
        ApplySettings(params, MailboxSettingRows(), mailbox_.knobs());
    }
    // The g125 carries the Lanseal engine and the IP-security tables.
    dma_.security().flavour() = g124_.chip == G124Chip::G125 ? SecurityFlavour::G125 : SecurityFlavour::None;
    // Interrupts: the g124 routes its ten MSI-X vectors by bitmap, the later chips one EICR bit each.
    const bool g124 = g124_.chip == G124Chip::G124;
    // The cause table and the MSI-X flavour both hang on this one test and have to agree: the g124
    // gets its own causes and 10 vectors, the other chips the g125's causes and 25 vectors.
    chipCauses_ = g124 ? causes::kG124 : causes::kG125;
    msix_.describe(spec, params, g124 ? MsixFlavour::G124 : MsixFlavour::G125, true, g124 ? 10 : 25);
}

std::vector<SettingsDoc> GbeG124Model::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-g124", kG124Settings));
    // Must directly follow the push of "gbe-g124", since it edits tables.back(). The NVM keys are
    // placed by `link_mode`, where the comment in kG124Settings marks them.
    common::NvmBacking::InsertRows(tables.back(), "link_mode", common::NvmBacking::Document(kG124Nvm));
    tables.push_back(DocumentSettings("gbe-g124-class", kG124ClassSettings));
    tables.push_back(DocumentSettings("gbe-pools", PoolSettingRows()));
    tables.push_back(DocumentSettings("gbe-g125-sriov", SriovSettingRows()));
    tables.push_back(GbeInfoRegisters::documentSettings());
    tables.push_back(GbeG124Breaker::documentSettings());
    tables.push_back(DocumentSettings("gbe-mailbox", MailboxSettingRows()));
    tables.push_back(DocumentSettings("gbe-msix", MsixSettingRows()));
    tables.push_back(DocumentSettings("gbe-thermal", ThermalSettingRows()));
    return tables;
}

std::span<const ResetValue> GbeG124Model::ClassResetValues() {
    return kClassResets;
}

// Gives 0x00000010 for g124 to g126 and 0x00080010 from the g127 on.
std::uint32_t GbeG124Model::eecFixedBits() const {
    return kEecFlashWritesDisabled | (g124_.chip >= G124Chip::G127 ? kEecFixedG127 : 0);
}

std::span<const Setting<G124Knobs>> GbeG124Model::ClassSettings() {
    return kG124ClassSettings;
}

// Masked to 0-3 to match the four NVM sections and the four configuration-done bits: function 5
// would use port 1. Without a context the answer is 0.
unsigned GbeG124Model::port() const {
    return ctx_ ? (ctx_->bdf().function & 3u) : 0u;
}

// ---- NVM ----------------------------------------------------------------------------------------------

void GbeG124Model::attachNvm() {
    // The size is in 16-bit words, while the backing is opened with a size in bytes, hence the
    // factor of two. The value is captured by the callback so that the section bounds match the
    // opened size.
    const std::size_t words = nvm_.knobs().words;
    nvm_.setPowerCut(powerCut_);
    nvm_.setRefusals(refusals_);
    nvm_.open(*ctx_, words * 2, "an EEPROM of " + std::to_string(words) + " words",
              [this, words](std::span<std::uint8_t> image) {
                  std::uint8_t* bytes = image.data();
                  for (unsigned p = 0; p < 4; ++p) {
                      const std::size_t s = SectionStart(p);
                      // A section takes 0x40 words, checksum included. A part too small for all
                      // four gets only the leading sections that fit whole, so nothing is written
                      // past the image.
                      if (s + 0x40 > words)
                          break;
                      MacAddress mac = knobs_.mac;
                      // Only the last byte changes, and it wraps without a carry: a base ending in
                      // 0xFE gives the four ports 0xFE, 0xFF, 0x00 and 0x01.
                      mac[5] = std::uint8_t(mac[5] + p);
                      // Clears words 0 to 0x3E. Word 0x3F is left to the checksum step at the end.
                      for (std::size_t i = 0; i < 0x3F; ++i)
                          PutWordAt(bytes, s + i, 0);
                      // The low byte of each word comes first: address bytes 0x02, 0x1B are stored
                      // as the word 0x1B02.
                      for (unsigned i = 0; i < 3; ++i)
                          PutWordAt(bytes, s + i, std::uint16_t(mac[2 * i] | mac[2 * i + 1] << 8));
                      // The NVM signature: word 0x12 bits 15:14 = 01b.
                      PutWordAt(bytes, s + 0x12, 0x4000);
                      // These words belong to the first section alone. They are set after the zero
                      // fill, which would wipe them, and before the checksum, which has to cover
                      // them.
                      if (p == 0) {
                          if (g124_.chip >= G124Chip::G126)
                              PutWordAt(bytes, 3, kCompatSections);
                          for (std::uint16_t w : kNoSectionWords)
                              PutWordAt(bytes, w, 0xFFFF);
                      }
                      // Has to stay the last write to the section, because a later change to any
                      // word it covers would make the checksum wrong.
                      common::SetImageChecksumWord(image, s + 0x3F, s);
                  }
              });
    // The serial part gets a clock callback, not a fixed time, so it can tell when a program cycle
    // has run out.
    nvm_.attachEeprom([this] { return now(); });
    attachPeripherals();
}

void GbeG124Model::attachPeripherals() {
    // The monitor's temperature registers of its four sensors.
    constexpr std::uint8_t kTemperatureRegisters[] = {0x00, 0x01, 0x23, 0x2A};
    // The four sensors start at 40, 45, 50 and 55. This is done on attachment and not in
    // registersReset(), so values the driver writes to the monitor over I2C survive a device
    // reset.
    for (unsigned i = 0; i < 4; ++i)
        monitor_[kTemperatureRegisters[i]] = std::uint8_t(40 + 5 * i);
    // The two module bytes are passed by value here, so changing these knobs after attachment does
    // not reach the module.
    phyPorts().setSfpByte(0, std::uint8_t(g124_.sfpIdentifier));
    phyPorts().setSfpByte(6, std::uint8_t(g124_.sfpCompliance));
    mailbox_.attach(*ctx_);
    mailbox_.responder().setRefusals(&refusals_);
}

void GbeG124Model::flush() {
    nvm_.flush();
}

// Reads the port's own section as the NVM holds it at the moment, so a reprogrammed EEPROM gives
// the new address on the next call. Returns true whatever the words contain.
bool GbeG124Model::nvmStationAddress(MacAddress* mac) {
    const std::size_t s = SectionStart(port());
    *mac = MacFromWords(word(s), word(s + 1), word(s + 2));
    return true;
}

// Every reset ends the serial traffic in progress, but only PowerOn and SlotPower also restart the
// EEPROM, reset the EEE power-cycle group and load the latched errors from the knob. The part is
// tested for null because a reset may come before one is attached.
void GbeG124Model::registersReset(ResetKind kind) {
    thermal_.reset();
    if (common::SerialEeprom* part = nvm_.part()) {
        part->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part->powerOn();
    }
    // Matches the release above: the next EEC write has to drive the lines again before eecRead()
    // shows the part's data. Replacing eerd_ drops a word read still under way.
    connected_ = false;
    eerd_ = NvmWordCycle{};
    if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower) {
        regs_.reset(kEeePowerCycleGroup);
        eecErrors_ = g124_.eecErrors & 7u;
        resetDoneFlag_ = false;
    }
    // deviceResetWritten() leaves pendingGlobal_ for this step. A global reset clears the
    // reset-done flag, while a port reset keeps it. The mark is then used up, so the next reset is
    // not taken for a global one.
    if (pendingGlobal_)
        resetDoneFlag_ = false;
    pendingGlobal_ = false;
    // The configured link mode is put back after every kind of reset, whatever software had
    // written into the field.
    stored(reg::kCtrlExt) =
        kCtrlExtLinkMode.set(stored(reg::kCtrlExt), static_cast<unsigned>(g124_.linkMode));
    // Both ends of the I2C bus start afresh: the master's outputs are zero, the slave lets go of
    // data and waits for a start. The monitor's register contents are kept.
    i2cParams_ = 0;
    slaveSda_ = true;
    i2cState_ = I2cState::Idle;
    if (hasMailbox_)
        mailbox_.reset();
}

// Writing either bit counts as a device reset; deviceResetWritten() then tells the two apart.
std::uint32_t GbeG124Model::deviceResetBits() const {
    return reg::kCtrlDeviceReset | kCtrlGlobalReset;
}

// When both bits are written together the reset counts as global only, so each call raises exactly
// one counter.
void GbeG124Model::deviceResetWritten(std::uint32_t ctrl) {
    pendingGlobal_ = (ctrl & kCtrlGlobalReset) != 0;
    if (pendingGlobal_)
        ++globalResets_;
    else
        ++portResets_;
}

void GbeG124Model::statusWritten(std::uint32_t written) {
    if (written & kStatusResetDone)
        resetDoneFlag_ = true;
}

// ---- EEC and EERD ---------------------------------------------------------------------------------------

bool GbeG124Model::linesConnected() const {
    // Evaluated afresh on each call, so a change of the grant_withheld knob shows on the next EEC
    // read without a new request.
    return (peek(reg::kEec) & kEecRequest) && !g124_.grantWithheld;
}

// Needs an attached serial part. The write time is passed on every call, so a changed write_us
// applies from the next EEC write.
void GbeG124Model::driveLines() {
    const bool connected = linesConnected();
    const std::uint32_t eec = stored(reg::kEec);
    common::SerialEeprom& part = *nvm_.part();
    part.setWriteNs(nvm_.knobs().writeNs);
    // The three lines go to the part in one call, so one EEC write is one step of the bus. When
    // the connection is lost the part is released once, on the change, and later writes without a
    // grant leave it alone.
    if (connected)
        part.lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else if (connected_)
        part.release();
    connected_ = connected;
}

// The value is rebuilt on each read from the four stored line bits, the knobs and the state of the
// part; nothing else in the stored register counts.
std::uint32_t GbeG124Model::eecRead(RegisterAccess& a) {
    std::uint32_t v = (a.value & kEecWritable) | kEecErrors.of(eecErrors_);
    if (g124_.nvmLoaded)
        v |= kEecPresent;
    if (knobs_.autoReadDone && !reloading())
        v |= reg::kEecAutoReadDone;
    // Exactly 256 words still use 8-bit addresses; one word more needs 16-bit ones and sets this
    // bit.
    if (words() > 256)
        v |= kEecWide;
    v |= kEecSize.of(EecSizeField(words()));
    v |= eecFixedBits();
    const bool connected = linesConnected();
    if (connected)
        v |= kEecGrant;
    // Both flags are needed. If a test lifts grant_withheld after the request was written, the
    // grant reads set at once, but connected_ stays false until another EEC write drives the
    // lines, and until then no data bit is shown.
    if (connected && connected_ && nvm_.part()->dataOut())
        v |= kEecDataOut;
    return v;
}

// Looks at the raw written value because the error bits are read only in the stored one. On the
// g126, bit 15 is the lowest bit of the latched field, so errors of 7 become 6. The g124 and g125
// have no way to clear them here. The lines are driven in each case.
void GbeG124Model::eecWritten(RegisterAccess& a, std::uint32_t) {
    // g127 on: bit 18 clears the latched errors; g126: bit 15 is write-one-to-clear.
    if (g124_.chip >= G124Chip::G127 && (a.written & kEecErrorClear))
        eecErrors_ = 0;
    else if (g124_.chip == G124Chip::G126 && (a.written & kEecErrorG126))
        eecErrors_ &= ~1u;
    driveLines();
}

// The cycle is given the current time and a way to fetch the word, so whether it reads as done
// depends on when software polls.
std::uint32_t GbeG124Model::eerdRead(RegisterAccess&) {
    return eerd_.readValue(now(), [this](std::uint32_t address) { return word(address); });
}

void GbeG124Model::eerdWritten(RegisterAccess& a, std::uint32_t) {
    // Only a write that really starts a cycle is passed on. The callee gets a pointer to doneAt,
    // so it can change when the read completes; its return value is not needed.
    if (eerd_.startRead(a.written, now(), nvm_.knobs().eerdNs))
        (void)wordCycleGoes(common::Transaction::NvmRead, eerd_.address, &eerd_.doneAt);
}

// ---- other rows --------------------------------------------------------------------------------------

std::uint32_t GbeG124Model::mngCfgRead(RegisterAccess&) {
    return g124_.cfgDone ? kCfgDonePort0 << port() : 0;
}

// The ready bit is set on every read, so software that polls after a write never has to wait.
std::uint32_t GbeG124Model::ctrl8Read(RegisterAccess& a) {
    return a.value | kCtrl8Ready;
}

// Keeps the offset with the value, since one hook serves three registers and the order of writes
// would otherwise be lost.
void GbeG124Model::ctrl8Written(RegisterAccess& a, std::uint32_t) {
    ctrl8Log_.emplace_back(a.offset, a.value);
}

// The upper half comes from the knob on each read: fw_sync of 1 reads as 0x00010000 on top of the
// software's own claims.
std::uint32_t GbeG124Model::swfwRead(RegisterAccess& a) {
    return (a.value & 0xFFFF) | (g124_.fwSync & 0xFFFF) << 16;
}

// A claim is stored even when the firmware half holds the same resource. The model shows both
// sides and leaves it to software to back off.
void GbeG124Model::swfwWritten(RegisterAccess& a, std::uint32_t) {
    a.value &= 0xFFFF; // the firmware half is the firmware's
}

// ---- the bit-banged I2C bus ----------------------------------------------------------------------------

bool GbeG124Model::scl() const {
    return (i2cParams_ & kI2cClockOut) != 0;
}

// Data is high when the master releases it or drives a one, and low only when both bits are clear.
bool GbeG124Model::masterSda() const {
    return (i2cParams_ & kI2cDataReleased) || (i2cParams_ & kI2cDataOut);
}

std::uint32_t GbeG124Model::i2cParamsRead(RegisterAccess& a) {
    std::uint32_t v = a.value & kI2cWritable;
    if (sda())
        v |= kI2cDataIn;
    // Stretching only delays this bit. With a stretch of 5 us, stored as 5000 ns, a rise at 20000
    // ns reads as high from 25000 ns. The slave itself has already sampled the data at the edge.
    if (scl() && now() >= sclRoseAt_ + g124_.i2cStretchNs)
        v |= kI2cClockIn;
    return v;
}

void GbeG124Model::i2cParamsWritten(RegisterAccess& a, std::uint32_t) {
    // The old levels must be taken before i2cParams_ is replaced, because an edge exists only as
    // the difference between the two.
    const bool oldScl = scl();
    const bool oldSda = sda();
    i2cParams_ = a.value;
    busChanged(oldScl, oldSda);
}

// A data change counts as start or stop only if the clock is high both before and after the write.
// A write that moves clock and data together is handled as a clock edge.
void GbeG124Model::busChanged(bool oldScl, bool oldSda) {
    const bool nowScl = scl();
    const bool nowSda = sda();
    if (oldScl && nowScl && oldSda != nowSda) {
        if (!nowSda) { // start (or repeated start)
            ++i2cStarts_;
            // Without a monitor the start is still counted, but the slave stays idle and ignores
            // what follows. pointer_ is left alone, so a driver can write a register number,
            // repeat the start and read from that register.
            i2cState_ = g124_.monitor ? I2cState::Address : I2cState::Idle;
            bits_ = 0;
            shift_ = 0;
        } else { // stop
            i2cState_ = I2cState::Idle;
        }
        // Start and stop both make the slave let go of data, in case it was cut off in the middle
        // of an acknowledge or a read.
        slaveSda_ = true;
        return;
    }
    if (!oldScl && nowScl) {
        // Start of the stretch time that i2cParamsRead() measures.
        sclRoseAt_ = now();
        sclRose();
    } else if (oldScl && !nowScl) {
        sclFell();
    }
}

void GbeG124Model::sclRose() {
    switch (i2cState_) {
    case I2cState::Address:
    case I2cState::Register:
    case I2cState::Write:
        // Bits arrive highest first: 1, 1, 1, 1, 1, 0, 0, 0 build up 0xF8. The finished byte is
        // acted on at the falling edge, once bits_ is 8.
        shift_ = std::uint8_t(shift_ << 1 | (sda() ? 1 : 0));
        ++bits_;
        break;
    case I2cState::MasterAck:
        // Data held low by the master means it acknowledges and wants another byte; sclFell() acts
        // on it.
        masterAcked_ = !sda();
        break;
    default:
        break;
    }
}

// The slave changes its data only here, while the clock is low, so its own output cannot look like
// a start or a stop. Each case prepares what the master samples at the next rising edge.
void GbeG124Model::sclFell() {
    // Pulls data low for the ninth clock. The line stays low until the next falling edge, where
    // the matching Ack state releases it.
    auto acknowledge = [this](I2cState next) {
        slaveSda_ = false;
        i2cState_ = next;
    };
    // bits_ counts the bits already sent, so 0 selects bit 7. The register value 45, 0x2D, goes
    // out as 0, 0, 1, 0, 1, 1, 0, 1.
    auto driveBit = [this] {
        slaveSda_ = ((monitor_[pointer_] >> (7 - bits_)) & 1) != 0;
        ++bits_;
    };
    switch (i2cState_) {
    case I2cState::Address:
        // The clock also falls right after a start, when bits_ is still 0; that edge and those
        // between the bits do nothing.
        if (bits_ == 8) {
            // The lowest bit is the direction and is masked out of the comparison: 0xF8 addresses
            // the monitor for writing, 0xF9 for reading.
            const bool mine = (shift_ & 0xFE) == kMonitorAddress;
            if (mine && !g124_.monitorNack) {
                readMode_ = (shift_ & 1) != 0;
                acknowledge(I2cState::AckAddress);
            } else {
                // Counts only refusals of the monitor's own address. A byte meant for another
                // device is ignored without being counted.
                if (mine)
                    ++i2cNacks_;
                i2cState_ = I2cState::Idle;
            }
        }
        break;
    case I2cState::Register:
        if (bits_ == 8) {
            pointer_ = shift_;
            acknowledge(I2cState::AckRegister);
        }
        break;
    case I2cState::Write:
        if (bits_ == 8) {
            monitor_[pointer_] = shift_;
            // The pointer moves on after each byte, so one transfer can fill consecutive
            // registers; it wraps from 0xFF to 0x00.
            pointer_ = std::uint8_t(pointer_ + 1);
            acknowledge(I2cState::AckWrite);
        }
        break;
    case I2cState::AckAddress:
        slaveSda_ = true;
        bits_ = 0;
        shift_ = 0;
        // A read must put its first bit on the line at the same edge that ends the acknowledge, as
        // the master samples it on the next rise. A write waits for the register number instead.
        if (readMode_) {
            i2cState_ = I2cState::Read;
            driveBit();
        } else {
            i2cState_ = I2cState::Register;
        }
        break;
    // After the register number and after each data byte the slave expects more data. A driver
    // that only wanted to set the pointer ends this with a stop or a repeated start.
    case I2cState::AckRegister:
    case I2cState::AckWrite:
        slaveSda_ = true;
        bits_ = 0;
        shift_ = 0;
        i2cState_ = I2cState::Write;
        break;
    case I2cState::Read:
        if (bits_ < 8) {
            driveBit();
        } else {
            // All eight bits are out, so the slave releases data and leaves the ninth clock to the
            // master's answer.
            slaveSda_ = true;
            i2cState_ = I2cState::MasterAck;
        }
        break;
    case I2cState::MasterAck:
        // On an acknowledge the pointer advances and the next byte's top bit goes out at once.
        // Otherwise the pointer stays on the last byte sent: after reading 0x00 to 0x02, a new
        // read with no register number starts again at 0x02.
        if (masterAcked_) {
            pointer_ = std::uint8_t(pointer_ + 1);
            bits_ = 0;
            i2cState_ = I2cState::Read;
            driveBit();
        } else {
            i2cState_ = I2cState::Idle;
        }
        break;
    case I2cState::Idle:
        break;
    }
}

} // namespace hwasim::gbe
