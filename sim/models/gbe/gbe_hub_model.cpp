// "gbe-hub": the hub's gigabit LAN function, its NVM in the LAN region of the platform flash.
#include "gbe/gbe_hub_model.h"

#include <algorithm>
#include <string>

namespace hwasim::gbe {

namespace {

// Flash controller window registers.
constexpr std::uint32_t kFlRegion = kFlashWindow + 0x00;
constexpr std::uint32_t kFlStatusControl = kFlashWindow + 0x04; // status bits 15:0, control 31:16
constexpr std::uint32_t kFlAddress = kFlashWindow + 0x08;
constexpr std::uint32_t kFlData = kFlashWindow + 0x10;
// Only a power cycle resets the window: it belongs to the platform hub.
constexpr std::uint8_t kPlatformGroup = kHubPlatformResetGroup;

constexpr std::uint32_t kFlDone = 1u << 0;
constexpr std::uint32_t kFlError = 1u << 1;
constexpr std::uint32_t kFlAccessError = 1u << 2;
// Software clears these by writing 1. The rest of the low half is read-only and is composed anew
// by flashStatusRead().
constexpr std::uint32_t kFlW1c = kFlDone | kFlError | kFlAccessError;
constexpr Field kFlEraseBlock{3, 2};
constexpr std::uint32_t kFlInProgress = 1u << 5;
constexpr std::uint32_t kFlDescriptorValid = 1u << 14;
constexpr std::uint32_t kFlStatusBits = 0x0000FFFF;
constexpr std::uint32_t kCtlGo = 1u << 16;
constexpr Field kCtlCycle{17, 2};
// Two bits hold 0 to 3, so a cycle moves 1 to 4 bytes, which fits the single 32-bit data register.
constexpr Field kCtlByteCount{24, 2}; // count - 1
constexpr std::uint32_t kAddressMask = 0x01FFFFFF;
constexpr unsigned kRegionLimitShift = 16; // 4 KiB units, base 0 in bits 12:0
constexpr Field kStrapRegionSize{1, 5};

constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr std::uint32_t kEecBank1Valid = 1u << 22;

// Upper bound on the cycle log, 1,048,576 entries. Cycles beyond it still run but are not
// recorded.
constexpr std::size_t kLogLimit = 1u << 20;

// An empty string accepts the value. The four sizes are powers of two, which the address mask in
// completeCycle() relies on, and each has its own code in eraseBlockCode().
std::string checkEraseBlock(const FlashKnobs&, const SettingValue& v) {
    return v.integer == 256 || v.integer == 4096 || v.integer == 8192 || v.integer == 65536
               ? ""
               : "not an erase block size";
}

// The `_us` keys are given in microseconds and stored in nanoseconds through the scale of 1000:
// the default write time of 10 becomes 10,000 ns. A time of 0 makes startCycle() finish the cycle
// within the register write itself.
constexpr Setting<FlashKnobs> kHubSettings[] = {
    {.key = "flash_descriptor_valid",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::descriptorValid>,
     .def = true,
     .help = "status bit 14; `false`: every cycle fails"},
    {.key = "erase_block",
     .type = SettingType::Size,
     .store = Into<&FlashKnobs::eraseBlock>,
     .def = 4096,
     .expected = "expected 256, \"4K\", \"8K\" or \"64K\"",
     .check = checkEraseBlock,
     .help = "256, `\"4K\"`, `\"8K\"` or `\"64K\"` (status bits 4:3)"},
    {.key = "flash_region_check",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::regionCheck>,
     .def = true,
     .help =
         "cycles touching bytes outside the region fail; `false`: such bytes read 0xFF and are not written"},
    {.key = "flash_read_us",
     .store = Into<&FlashKnobs::readNs>,
     .def = 2,
     .min = 0,
     .scale = 1000,
     .help = "read cycle time; 0 ends a cycle at once"},
    {.key = "flash_write_us",
     .store = Into<&FlashKnobs::writeNs>,
     .def = 10,
     .min = 0,
     .scale = 1000,
     .help = "write cycle time; 0 ends a cycle at once"},
    {.key = "flash_erase_us",
     .store = Into<&FlashKnobs::eraseNs>,
     .def = 5000,
     .min = 0,
     .scale = 1000,
     .help = "erase cycle time; 0 ends a cycle at once"},
    {.key = "flash_error_next",
     .store = Into<&FlashKnobs::errorNext>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .expected = "expected a non-negative integer",
     .help = "the next N cycles end with the error bit (and change nothing)"},
    {.key = "flash_stuck_busy",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::stuckBusy>,
     .def = false,
     .help = "status bit 5 reads set and go is ignored"},
    {.key = "flash_never_done",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::neverDone>,
     .def = false,
     .help = "cycles started never end: bit 5 stays set, bit 0 never sets"},
    {.key = "flash_bar",
     .type = SettingType::Boolean,
     .store = Into<&FlashKnobs::flashBar>,
     .def = false,
     .help = "a second memory BAR (BAR1, 4 KiB) answers as the flash-controller window at BAR0 + 0xE000, "
             "where the older hubs (g116 to g121) find it"},
};

// The hub's reset and PHY hand-shakes.
constexpr std::uint32_t kFwsmPhyResetAllowed = 1u << 6;
// With five bits for each LED, 0x0082 splits into 2 for LED 0, 4 for LED 1 and 0 for LED 2.
constexpr std::uint32_t kHubLedControl = 0x0082;
constexpr std::uint32_t kCtrlLanPhyPcOverride = 1u << 16;
constexpr std::uint32_t kCtrlLanPhyPcValue = 1u << 17;
constexpr std::uint32_t kCtrlExtLanPhyPcDone = 1u << 2;
constexpr std::uint32_t kConfigBits = 0x0028;
constexpr std::uint32_t kConfigBitsSoftware = 1u << 27;
constexpr std::uint32_t kExtCnfSize = 0x0F08;
constexpr Field kExtCnfPointer{16, 12};
constexpr Field kExtCnfLength{16, 8};
constexpr Field kStrapSmbusAddress{17, 7};
constexpr Field kStrapSmbusFrequency{12, 2};
constexpr unsigned kLcdPointerWord = 0x14;
constexpr unsigned kLcdLengthWord = 0x15;
constexpr std::uint16_t kLcdSoftwareConfig = 0x8000;
// NOR flash erases to all ones, so a word with this value was not programmed and
// loadLcdConfiguration() leaves the matching register alone.
constexpr std::uint16_t kErasedWord = 0xFFFF;

// These knobs steer startLanInit(), the PHY power handling in registersReset() and
// controlWritten(), and the SMBus fields of strap(). The maxima 0x7F and 3 match the 7-bit and
// 2-bit strap fields, so a setting cannot spill into neighbouring bits.
constexpr Setting<HubKnobs> kHubResetSettings[] = {
    {.key = "lan_init_done",
     .type = SettingType::Boolean,
     .store = Into<&HubKnobs::lanInitDone>,
     .def = true,
     .help = "STATUS bit 9 (LAN init done) sets after each global reset and PHY reset; `false`: never"},
    {.key = "lan_init_us",
     .store = Into<&HubKnobs::lanInitNs>,
     .def = 500,
     .min = 0,
     .scale = 1000,
     .help = "time from a global reset or PHY reset until STATUS bit 9 sets"},
    {.key = "phy_unreachable",
     .type = SettingType::Boolean,
     .store = Into<&HubKnobs::phyUnreachable>,
     .def = false,
     .help = "the PHY is powered off at power-on and answers nothing until a LANPHYPC power cycle"},
    {.key = "phy_power_cycle_fails",
     .type = SettingType::Boolean,
     .store = Into<&HubKnobs::powerCycleFails>,
     .def = false,
     .help = "a LANPHYPC power cycle leaves the PHY off"},
    {.key = "smbus_address",
     .store = Into<&HubKnobs::smbusAddress>,
     .def = 0,
     .min = 0,
     .max = 0x7F,
     .hex = true,
     .help = "strap bits 23:17"},
    {.key = "smbus_frequency",
     .store = Into<&HubKnobs::smbusFrequency>,
     .def = 0,
     .min = 0,
     .max = 3,
     .help = "strap bits 13:12 (0 leaves the PHY's SMBus frequency unset)"},
};

// Gives the two-bit code shown in status bits 4:3. The default branch stands for 64 KiB, the one
// remaining size that checkEraseBlock() accepts.
unsigned eraseBlockCode(std::uint32_t bytes) {
    switch (bytes) {
    case 256:
        return 0;
    case 4096:
        return 1;
    case 8192:
        return 2;
    default:
        return 3;
    }
}

} // namespace

// Registers that describe the flash are computed on each read from the region size, the banks and
// the running cycle, so their handlers need no stored copy. The window's rows share the platform
// reset group, which keeps them out of an ordinary function reset; registersReset() resets that
// group by hand at power-on.
std::span<const Register<GbeHubModel>> GbeHubModel::registerRows() {
    using M = GbeHubModel;
    static constexpr Register<M> kRows[] = {
        // Bits 5:1: region size in 4 KiB units - 1.
        {.name = "STRAP", .offset = reg::kStrap, .readOnly = ~0u, .onRead = &M::strapRead},
        // Bit 8 NVM present, bit 9 auto-read done, bit 22 bank 1 valid; the other bits storage.
        {.name = "EEC",
         .offset = reg::kEec,
         .readOnly = kEecPresent | reg::kEecAutoReadDone | kEecBank1Valid,
         .onRead = &M::eecRead},
        // Base 0 (bits 12:0), limit (bits 28:16) in 4 KiB units.
        {.name = "FLREG",
         .offset = kFlRegion,
         .readOnly = ~0u,
         .onRead = &M::regionRead,
         .group = kPlatformGroup},
        // Status, bits 15:0: bit 0 cycle done, bit 1 cycle error, bit 2 access error, bits 4:3 erase
        // block (0 256 B, 1 4 KiB, 2 8 KiB, 3 64 KiB), bit 5 cycle in progress, bit 14 descriptor
        // valid. Control, bits 31:16: bit 16 go (self-clearing), bits 18:17 cycle (00 read, 10 write,
        // 11 erase), bits 25:24 byte count - 1.
        {.name = "FLSTS_FLCTL",
         .offset = kFlStatusControl,
         .readOnly = kFlStatusBits & ~kFlW1c,
         .writeOneToClear = kFlW1c,
         .onRead = &M::flashStatusRead,
         .onWrite = &M::flashControlWritten,
         .group = kPlatformGroup},
        {.name = "FLADDR", .offset = kFlAddress, .readOnly = ~kAddressMask, .group = kPlatformGroup},
        {.name = "FLRSVD", .offset = kFlashWindow + 0x0C, .readOnly = ~0u, .group = kPlatformGroup},
        // First byte in bits 7:0.
        {.name = "FLDATA", .offset = kFlData, .group = kPlatformGroup},
    };
    return kRows;
}

// Gathers the register rows of the model and its parts into one register file. The breaker
// callback captures `this`, so it depends on the model staying at the same address while the DMA
// engine holds it.
GbeHubModel::GbeHubModel() {
    regs_.add(*this, registerRows());
    regs_.add(dma_, GbeDma::fifoWindowRows(0x10000));
    regs_.add(link_, GbeHubLink::registerRows());
    spi_.addRows(regs_);
    cb_.addRows(regs_);
    // The circuit breaker's filters over the window's registers (gbe_cbreak.h).
    dma_.setBreaker([this](bool transmit, std::span<const std::uint8_t> frame) {
        // The filter code asks for a register by filter index and element. The lambda turns that
        // into an offset: the filter's entry in kHubBreakerSet plus the element times the stride,
        // so element 2 lies two strides past the filter's base.
        return BreakerDrops(
            [this](unsigned index, unsigned element) {
                return cb_.filterRegister(kHubBreakerSet[index] + element * kHubBreakerStride);
            },
            transmit, frame);
    });
}

// The base class attaches first, then the parts that add to the same function context.
void GbeHubModel::attach(FunctionContext& ctx) {
    GbeMacModel::attach(ctx);
    link_.attach(ctx);
    cb_.attach(ctx);
}

// ---- the older hubs' flash BAR ----------------------------------------------------------------------------

namespace {
constexpr int kFlashBar = 1;
constexpr std::uint64_t kFlashBarBytes = 0x1000;
} // namespace

// With `flash_bar` set, an access to BAR1 is rewritten as one to the window in BAR0 and takes the
// normal register path. BAR1 offset 0x04 thus reaches the same status and control register as BAR0
// + 0xE004, with the same side effects.
std::uint64_t GbeHubModel::read(const Access& access) {
    if (flashKnobs_.flashBar && access.space == Space::Memory && access.bar == kFlashBar) {
        // A copy is changed because the caller's access is const; size and other properties carry
        // over unchanged.
        Access inWindow = access;
        inWindow.bar = 0;
        inWindow.offset += kFlashWindow;
        return GbeMacModel::read(inWindow);
    }
    return GbeMacModel::read(access);
}

// Mirrors read(), so both directions agree on what BAR1 means. With the key off, the access goes
// to the base class unaltered.
void GbeHubModel::write(const Access& access) {
    if (flashKnobs_.flashBar && access.space == Space::Memory && access.bar == kFlashBar) {
        Access inWindow = access;
        inWindow.bar = 0;
        inWindow.offset += kFlashWindow;
        GbeMacModel::write(inWindow);
        return;
    }
    GbeMacModel::write(access);
}

void GbeHubModel::describe(FunctionSpec& spec, ModelParams& params) {
    // Remembered here because attachNvm() needs it later, when the region size is known, to decide
    // whether it may derive `ctrl` itself.
    ctrlGiven_ = params.has("ctrl");
    // The MAC-loopback script loops at the Duvlink; PBA powers on with the `pba` key.
    dma_.profile().duvlinkLoopback = true;
    dma_.security().flavour() = SecurityFlavour::Hub; // Lanseal, reported in word 0 bit 24
    // A callback rather than a value: the `pba` setting is applied further down, and the lambda
    // reads the knob when it is called.
    dma_.profile().pbaAtPowerOn = [this] { return link_.knobs().pba; };
    // The hub LAN function's IEEE 1588 clock: 16 ns ticks, PTP frames by the frame-type register.
    dma_.tsync().profile() = TsyncProfile{.clock = TsyncClock::Increment};
    chipCauses_ = causes::kHub; // interrupt causes (gbe_msix.h)
    describeMac(spec, params, true, kHubDefaultMac, "g138");
    overlay_.widths = ClassicWidths();
    spec.device = 0xC93E;
    spec.subsystemVendor = 0x4D6B;
    spec.subsystem = 0xE6F1;
    spec.revision = 0x03;

    ApplySettings(params, kHubSettings, flashKnobs_);
    // Tested after the flash settings are applied, since they decide whether BAR1 exists. read()
    // and write() check the same knob.
    if (flashKnobs_.flashBar)
        spec.bars[kFlashBar] = BarSpec{BarKind::Mem32, kFlashBarBytes, 0, false};
    ApplySettings(params, kHubResetSettings, hubKnobs_);
    ApplySettings(params, HubLinkSettingRows(), link_.knobs());
    // The packet buffer is what the power-on PBA shares add up to, unless the description sizes it.
    const std::uint32_t pba = link_.knobs().pba;
    // The default 0x000E001A gives 26 + 14 = 40 KB. A sum of 0 or above 512 is ignored and the
    // buffer size stays as it was. Two 16-bit shares cannot overflow the 32-bit sum.
    const std::uint32_t shares = (pba & 0xFFFF) + (pba >> 16);
    if (!params.has("packet_buffer_kb") && shares >= 1 && shares <= 512)
        dma_.knobs().packetBufferKb = shares;
    spi_.applySettings(params);
    cb_.applySettings(params);
    // The hub's firmware lets software reset the PHY unless the description says otherwise.
    if (!params.has("fwsm"))
        knobs_.fwsm = kFwsmPhyResetAllowed;
    // The platform hub keeps its LED control in the PHY's 5-bit layout: LED 0 link up, LED 1 link/activity,
    // LED 2 link at 1000 Mb/s.
    if (!params.has("ledctl"))
        knobs_.ledctl = kHubLedControl;
}

// Extends the base class's list with the hub's own tables and those of its parts. A settings table
// added to describe() needs an entry here to be documented.
std::vector<SettingsDoc> GbeHubModel::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-hub", kHubSettings));
    tables.push_back(DocumentSettings("gbe-hub-reset", kHubResetSettings));
    tables.push_back(DocumentSettings("gbe-hub-link", HubLinkSettingRows()));
    tables.push_back(HubSpiSequencer::documentSettings());
    tables.push_back(GbeCircuitBreaker::documentSettings());
    return tables;
}

void GbeHubModel::attachNvm() {
    // The smallest region is one 4 KiB unit; a larger file keeps its size, up to the largest region.
    store_ = &ctx_->store("nvm", kHubRegionUnit, 0xFF, kHubMaxRegionBytes);
    // No image file supplied the contents, so a hub image is built around the configured MAC
    // address. Assigning the bytes may change the store's size, which is why the region size is
    // worked out further down.
    if (store_->createdFromDefault()) {
        HubImageSpec spec;
        spec.mac = knobs_.mac;
        store_->bytes() = BuildHubImage(spec); // written with the first change
    }
    // What the file holds and what the flash has differ: the user hears of it.
    if (store_->fileSize() != 0 && store_->fileSize() < kHubRegionUnit)
        ctx_->warn(
            "nvm: image of %lu bytes, shorter than the smallest LAN region (%lu bytes); the rest reads "
            "as erased flash (0xFF)",
            static_cast<unsigned long>(store_->fileSize()), static_cast<unsigned long>(kHubRegionUnit));
    // Integer division rounds down to whole 4 KiB units: a 10,000-byte image gives a region of
    // 8192 bytes. The remainder stays in the store but lies outside the region.
    regionBytes_ = std::min(store_->size() / kHubRegionUnit * kHubRegionUnit, kHubMaxRegionBytes);
    if (regionBytes_ != store_->size())
        ctx_->warn("nvm: image of %lu bytes; the LAN region is its first %lu bytes (a multiple of 4 KiB, "
                   "at most 128 KiB)",
                   static_cast<unsigned long>(store_->size()), static_cast<unsigned long>(regionBytes_));
    noteImageStationAddress();
    // A `ctrl` given in the description wins. Otherwise the size in units less one goes in from
    // bit 16 up, so an 8 KiB region yields 0x00010000.
    if (!ctrlGiven_)
        knobs_.ctrl = std::uint32_t(regionBytes_ / kHubRegionUnit - 1) << 16;
    // Registered before the flash sequencer is handed the same power-cut object, so both ways of
    // changing the flash share one power state and one store.
    powerCut_.persistOnCut(*store_);

    // The platform's SPI part holds the LAN region; software-sequenced changes to it land in the image.
    spi_.attach({.lanRegion = [this] { return std::span<std::uint8_t>(store_->data(), regionBytes_); },
                 .mayModify = [this] { return imageWritable(); },
                 .lanChanged = [this] { store_->markDirty(); },
                 .clock = [this] { return now(); },
                 .powerCut = &powerCut_,
                 .refusals = &refusals_});
}

// Works from the store passed in and not from regionBytes_, applying the same rounding as
// attachNvm(). Another store's name, or fewer than 4096 bytes, gives an empty description.
std::string GbeHubModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    const std::size_t bytes = std::min(store.size() / kHubRegionUnit * kHubRegionUnit, kHubMaxRegionBytes);
    if (name != "nvm" || bytes == 0)
        return {};
    return DescribeHubRegion(HubRegionView{store.data(), bytes}, std::string(name));
}

// Marks the store dirty before the commit even if no cycle changed it. A failure is reported as a
// warning and is not returned to the caller.
void GbeHubModel::persist() {
    std::string error;
    store_->markDirty();
    if (!store_->commit(&error))
        ctx_->warn("%s", error.c_str());
}

// Does nothing until attachNvm() has set the store. A failed write-back becomes a warning, so the
// simulation goes on.
void GbeHubModel::flush() {
    if (!store_)
        return;
    std::string error;
    if (!store_->flush(&error))
        ctx_->warn("%s", error.c_str());
}

// Asks whether the image file can take changes. The flag limits the warning to the first refusal,
// because this is asked again for every program or erase that gets as far as completion.
bool GbeHubModel::imageWritable() {
    std::string error;
    if (store_->writable(&error))
        return true;
    if (!writeFailureSaid_)
        ctx_->warn("%s; flash program and erase cycles fail", error.c_str());
    writeFailureSaid_ = true;
    return false;
}

void GbeHubModel::reloadDone() {
    // The software asks for a reload at the end of an update: a natural point to write back.
    flush();
}

// The region size field starts at bit 1 and holds units less one: 8 KiB gives 0x02, 128 KiB gives
// 0x3E. regionBytes_ must be at least one unit, or the subtraction wraps.
std::uint32_t GbeHubModel::strap() const {
    return kStrapRegionSize.of(std::uint32_t(regionBytes_ / kHubRegionUnit - 1)) |
           kStrapSmbusAddress.of(hubKnobs_.smbusAddress) | kStrapSmbusFrequency.of(hubKnobs_.smbusFrequency);
}

// The address is taken from words 0 to 2 of the valid bank. Without a valid bank the result is
// false and `*mac` is left as it was.
bool GbeHubModel::nvmStationAddress(MacAddress* mac) {
    const HubRegionView r = region();
    const int bank = r.validBank();
    if (bank < 0)
        return false;
    *mac = MacFromWords(r.word(unsigned(bank), 0), r.word(unsigned(bank), 1), r.word(unsigned(bank), 2));
    return true;
}

// Each kind of reset resets the breaker and reloads the PHY configuration words from flash. After
// that the kinds part: a power-on or slot power reset also clears the flash controller and sets
// PHY power, while the others start LAN initialisation and leave a running flash cycle alone.
void GbeHubModel::registersReset(ResetKind kind) {
    cb_.reset();
    loadLcdConfiguration();
    // The flash controller belongs to the platform hub: only a power cycle resets it. The LAN
    // initialisation that STATUS bit 9 reports is the one a global reset or a PHY reset starts.
    if (kind != ResetKind::PowerOn && kind != ResetKind::SlotPower) {
        startLanInit();
        return;
    }
    phy_.setPowered(!hubKnobs_.phyUnreachable);
    // The pending completion must be cancelled before cycle_ is overwritten, since that drops the
    // event handle and the callback would then complete an empty cycle.
    if (cycle_.event && ctx_)
        ctx_->cancel(*cycle_.event);
    cycle_ = Cycle{};
    // The window's rows sit in their own reset group, so they have to be reset explicitly here.
    regs_.reset(kPlatformGroup);
    spi_.powerOn();
}

// Copies two NVM words into the extended configuration registers. With no valid bank the registers
// keep their values. Pointer word 0x8080 puts 0x080 into bits 27:16, storing 0x00800000, and its
// bit 15 also sets the software configuration bit.
void GbeHubModel::loadLcdConfiguration() {
    const HubRegionView r = region();
    const int bank = r.validBank();
    if (bank < 0)
        return;
    const std::uint16_t pointer = r.word(unsigned(bank), kLcdPointerWord);
    const std::uint16_t length = r.word(unsigned(bank), kLcdLengthWord);
    if (pointer != kErasedWord) {
        stored(reg::kExtCnfCtrl) = kExtCnfPointer.of(pointer & 0x0FFFu);
        // OR-ed in, unlike the assignment above, so the register's other bits survive.
        if (pointer & kLcdSoftwareConfig)
            stored(kConfigBits) |= kConfigBitsSoftware;
    }
    // The low byte lands in bits 23:16: 0x0012 is stored as 0x00120000.
    if (length != kErasedWord)
        stored(kExtCnfSize) = kExtCnfLength.of(length & 0xFFu);
}

// Restarting cancels a timer already running, so a second reset within the delay counts the full
// time again and the bit cannot set early from the first one.
void GbeHubModel::startLanInit() {
    if (lanInitEvent_ && ctx_)
        ctx_->cancel(*lanInitEvent_);
    lanInitEvent_.reset();
    if (!hubKnobs_.lanInitDone)
        return;
    // With no delay, or no context to schedule on, the bit sets at once.
    if (hubKnobs_.lanInitNs == 0 || !ctx_) {
        stored(reg::kStatus) |= reg::kStatusLanInitDone;
        return;
    }
    // The handle is dropped first so that a later restart does not cancel an event that has
    // already fired. The knob is tested again because it may have changed during the delay.
    lanInitEvent_ = ctx_->schedule(now() + hubKnobs_.lanInitNs, [this] {
        lanInitEvent_.reset();
        if (hubKnobs_.lanInitDone)
            stored(reg::kStatus) |= reg::kStatusLanInitDone;
    });
}

// Acts on edges between the old and new control values, so rewriting the same value has no effect
// on the PHY unless the write is a device reset.
void GbeHubModel::controlWritten(std::uint32_t old, std::uint32_t value, bool deviceReset) {
    if (deviceReset) {
        // Bit 31 with the global reset takes the PHY through a reset as well.
        if (value & reg::kCtrlPhyReset) {
            // Asserted and released back to back because no later write will release it: the PHY
            // sees a complete reset within this call.
            phy_.setResetAsserted(true);
            phy_.setResetAsserted(false);
            stored(reg::kStatus) |= reg::kStatusPhyResetAsserted;
        }
        return;
    }
    // The PHY reset counts as finished when software releases the bit, from 1 to 0. That edge, not
    // the setting of the bit, starts the LAN initialisation delay.
    if ((old & reg::kCtrlPhyReset) && !(value & reg::kCtrlPhyReset)) {
        stored(reg::kStatus) |= reg::kStatusPhyResetAsserted;
        startLanInit();
    }
    // Taking over the power pin while driving it low switches the PHY off. Taking it over with the
    // value bit set matches neither branch and leaves the power as it is.
    if (!(old & kCtrlLanPhyPcOverride) && (value & kCtrlLanPhyPcOverride) && !(value & kCtrlLanPhyPcValue)) {
        phy_.setPowered(false);
        stored(reg::kCtrlExt) &= ~kCtrlExtLanPhyPcDone;
    } else if ((old & kCtrlLanPhyPcOverride) && !(value & kCtrlLanPhyPcOverride)) {
        // Releasing the override completes a power cycle. Power is removed first even if the pin
        // was held high, so the PHY goes through an off state in that case too. The done bit sets
        // even when the knob leaves the PHY off, so software has to find out by talking to the
        // PHY.
        ++phyPowerCycles_;
        phy_.setPowered(false);
        if (!hubKnobs_.powerCycleFails)
            phy_.setPowered(true);
        stored(reg::kCtrlExt) |= kCtrlExtLanPhyPcDone;
    }
}

// ---- Registers ----------------------------------------------------------------------------------------

std::uint32_t GbeHubModel::strapRead(RegisterAccess&) {
    return strap();
}

std::uint32_t GbeHubModel::eecRead(RegisterAccess& a) {
    // Software's own bits are kept and the read-only ones are computed afresh, so no stale status
    // can come from storage.
    std::uint32_t v = (a.value & ~a.reg.readOnly) | kEecPresent;
    // Auto-read done drops while a reload is in progress, which lets software poll for its end.
    if (knobs_.autoReadDone && !reloading())
        v |= reg::kEecAutoReadDone;
    if (region().validBank() == 1)
        v |= kEecBank1Valid;
    return v;
}

std::uint32_t GbeHubModel::regionRead(RegisterAccess&) {
    // The limit is the number of the last unit, counting from 0: 8 KiB reads 0x00010000, 128 KiB
    // reads 0x001F0000.
    return std::uint32_t(regionBytes_ / kHubRegionUnit - 1) << kRegionLimitShift;
}

// ---- Flash controller ------------------------------------------------------------------------------------

void GbeHubModel::abandonHungCycle() {
    // A cycle hung by `flash_never_done` is released once that knob is turned off. One hung by a
    // refusal verdict stays, until registersReset() clears it at power-on.
    if (cycle_.active && cycle_.hung && !flashKnobs_.neverDone && !cycle_.refusedForGood)
        cycle_ = Cycle{}; // the log keeps it as not done
}

// Has a side effect: it first drops a hung cycle that may be released. A status read or a new go
// is therefore what frees the controller after the knob changes.
bool GbeHubModel::cycleBusy() {
    abandonHungCycle();
    return cycle_.active || flashKnobs_.stuckBusy;
}

std::uint32_t GbeHubModel::flashStatusRead(RegisterAccess& a) {
    // Keeps mask 0xFFFF0007. An idle controller with a valid descriptor and 4 KiB blocks then
    // reads 0x4008 in the low half, or 0x4009 once a cycle is done.
    std::uint32_t v = a.value & (~kFlStatusBits | kFlW1c); // control and the sticky status bits
    if (cycleBusy())
        v |= kFlInProgress;
    v |= kFlEraseBlock.of(eraseBlockCode(flashKnobs_.eraseBlock));
    if (flashKnobs_.descriptorValid)
        v |= kFlDescriptorValid;
    return v;
}

// Writes without go change the control fields and start nothing. Go is removed from the value so
// that it does not read back as set, even when startCycle() ignores the request.
void GbeHubModel::flashControlWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.value & kCtlGo))
        return;
    a.value &= ~kCtlGo;
    startCycle();
}

// Takes a snapshot of the registers, decides the outcome, then completes the cycle now, later or
// not at all. The done and error bits of an earlier cycle are left alone; software clears them by
// writing 1.
void GbeHubModel::startCycle() {
    if (cycleBusy())
        return; // go is ignored while a cycle runs
    FlashCycle c;
    const std::uint32_t control = regs_.peek(kFlStatusControl);
    switch (kCtlCycle.get(control)) {
    case 0:
        c.kind = FlashCycle::Kind::Read;
        break;
    case 2:
        c.kind = FlashCycle::Kind::Write;
        break;
    case 3:
        c.kind = FlashCycle::Kind::Erase;
        break;
    default:
        c.kind = FlashCycle::Kind::Reserved;
        break;
    }
    c.address = regs_.peek(kFlAddress);
    // The field holds the count less one, so 01b means two bytes. An erase works on a whole block
    // and carries a count of 0.
    c.count = c.kind == FlashCycle::Kind::Erase ? 0 : kCtlByteCount.get(control) + 1;
    c.data = c.kind == FlashCycle::Kind::Write ? regs_.peek(kFlData) : 0;
    c.startNs = now();

    // Errors are settled at the start but reported by completeCycle(), so a failing cycle still
    // takes its full time and shows as in progress.
    bool error = !flashKnobs_.descriptorValid || c.kind == FlashCycle::Kind::Reserved;
    if (flashKnobs_.regionCheck) {
        // Checks the last byte touched, in 64 bits so the sum cannot wrap. In an 8 KiB region, two
        // bytes at 0x1FFF end at 0x2000 and fail. For an erase the address itself is checked.
        const std::uint64_t last = std::uint64_t(c.address) + (c.count ? c.count - 1 : 0);
        if (last >= regionBytes_)
            error = true;
    }
    // Counts down for each cycle started, including one that already fails for another reason.
    if (flashKnobs_.errorNext > 0) {
        --flashKnobs_.errorNext;
        error = true;
    }

    // A program or erase cycle is a transaction the function's refusals see (by its flash address): a
    // refused one ends with the error bit and changes nothing, one never completed hangs, one done and
    // then refused changes the flash and ends with the error bit.
    common::Verdict verdict = common::Verdict::Go;
    // Cycles that already fail are not put to the refusals, so they do not use up a verdict meant
    // for one that would reach the flash.
    if (!error && (c.kind == FlashCycle::Kind::Write || c.kind == FlashCycle::Kind::Erase)) {
        verdict = refusals_.pass(c.kind == FlashCycle::Kind::Write ? common::Transaction::FlashProgram
                                                                   : common::Transaction::FlashErase,
                                 c.address);
        error = verdict == common::Verdict::Refuse;
    }
    const bool landThenFail = verdict == common::Verdict::LandThenFail;

    cycle_ = Cycle{};
    cycle_.active = true;
    cycle_.info = c;
    // A cycle that finds the log full keeps no index, and completeCycle() then skips the log
    // update.
    if (log_.size() < kLogLimit) {
        cycle_.logIndex = log_.size();
        log_.push_back(c);
    }
    // No completion is scheduled, so the cycle stays active and further go writes are ignored. The
    // reason is recorded because abandonHungCycle() treats the two cases differently.
    if (flashKnobs_.neverDone || common::Unanswered(verdict)) {
        cycle_.hung = true;
        cycle_.refusedForGood = common::Unanswered(verdict);
        return;
    }
    const std::uint64_t ns = c.kind == FlashCycle::Kind::Erase   ? flashKnobs_.eraseNs
                             : c.kind == FlashCycle::Kind::Write ? flashKnobs_.writeNs
                                                                 : flashKnobs_.readNs;
    // The cycle finishes before the register write returns, so software sees it done at its first
    // status read.
    if (ns == 0 || !ctx_) {
        completeCycle(error, landThenFail);
        return;
    }
    // The outcome is captured by value, so knobs changed during the cycle do not alter it. The
    // handle is dropped first, as its event has fired.
    cycle_.event = ctx_->schedule(now() + ns, [this, error, landThenFail] {
        cycle_.event.reset();
        completeCycle(error, landThenFail);
    });
}

// Carries out the effect of the cycle, then updates the status bits, the log and the store.
// `error` means nothing is changed; `thenRefused` means the change is made and still reported as
// failed.
void GbeHubModel::completeCycle(bool error, bool thenRefused) {
    FlashCycle c = cycle_.info;
    const std::optional<std::size_t> index = cycle_.logIndex;
    // The details are copied out above because this clears them. From here on the controller
    // counts as idle.
    cycle_ = Cycle{};
    // A change the image file cannot take fails as a failed flash cycle would, rather than being
    // lost when the file is written back.
    const bool modifying = c.kind == FlashCycle::Kind::Write || c.kind == FlashCycle::Kind::Erase;
    // The file is checked at completion, when the change would land. With power cut the check is
    // skipped, since the flash is not changed anyway.
    if (!error && modifying && powerCut_.powered() && !imageWritable())
        error = true;
    c.done = true;
    c.error = error;
    std::uint8_t* flash = store_->data();
    if (error) {
        // A failed cycle still sets done next to error, so software polling for done does not wait
        // forever.
        stored(kFlStatusControl) |= kFlDone | kFlError;
        ++counts_.errors;
    } else {
        switch (c.kind) {
        case FlashCycle::Kind::Read: {
            // Bytes are assembled lowest address first: 0x34 then 0x12 gives 0x1234, and bytes
            // beyond the count read 0. The 0xFF for bytes outside the region is reached when
            // `flash_region_check` is off.
            std::uint32_t v = 0;
            for (unsigned i = 0; i < c.count; ++i) {
                const std::uint64_t at = std::uint64_t(c.address) + i;
                const std::uint8_t byte = at < regionBytes_ ? flash[at] : 0xFF;
                v |= std::uint32_t(byte) << (8 * i);
            }
            stored(kFlData) = v;
            c.data = v;
            ++counts_.reads;
            break;
        }
        case FlashCycle::Kind::Write:
            // After a power cut the cycle still counts and reports done, but the flash keeps its
            // contents and `applied` stays false.
            if (powerCut_.powered()) {
                for (unsigned i = 0; i < c.count; ++i) {
                    const std::uint64_t at = std::uint64_t(c.address) + i;
                    // Bytes past the region are skipped one by one, so a write across the end
                    // still programs its first part. Programming 0x3C over 0xF0 leaves 0x30;
                    // getting a bit back to 1 takes an erase.
                    if (at < regionBytes_)
                        flash[at] &= std::uint8_t(c.data >> (8 * i)); // NOR: bits only clear
                }
                c.applied = true;
            }
            ++counts_.writes;
            break;
        case FlashCycle::Kind::Erase:
            if (powerCut_.powered()) {
                // Rounds down to the start of the block: address 0x1234 with 4 KiB blocks erases
                // 0x1000 up to 0x2000. The mask works because block sizes are powers of two.
                const std::uint64_t start = c.address & ~std::uint64_t(flashKnobs_.eraseBlock - 1);
                const std::uint64_t end =
                    std::min<std::uint64_t>(start + flashKnobs_.eraseBlock, regionBytes_);
                // With the region check off the block may start beyond the region, which puts the
                // clamped end before the start. The test keeps std::fill from running on a
                // reversed range.
                if (start < end)
                    std::fill(flash + start, flash + end, 0xFF);
                c.applied = true;
            }
            ++counts_.erases;
            break;
        case FlashCycle::Kind::Reserved:
            break;
        }
        // A cycle refused after landing sets the error bit as well, while its log entry keeps
        // `error` false and shows the change as applied.
        stored(kFlStatusControl) |= thenRefused ? kFlDone | kFlError : kFlDone;
    }
    // Replaces the entry made at the start with the finished one. The size test covers a log that
    // has become shorter since then.
    if (index && *index < log_.size())
        log_[*index] = c;
    // Reads, failed cycles and cycles after a power cut do not get here, so the power-cut object
    // is told of real flash changes alone.
    if (c.applied) {
        store_->markDirty();
        powerCut_.cycled();
    }
}

// ---- The latency tolerance, OBFF and packet-buffer registers ----------------------------------------------

namespace {

// Its complement is the read-only mask of OBFF_HWM, so a write of 0xFF stores 0x1F there if the
// register started at 0.
constexpr std::uint32_t kObffHwmBits = 0x1F;

// Scale and value multiply out: 0x1003 is 3 × 2^(5 × 4) ns. describe() adds the two halves of
// `pba` to size the packet buffer.
constexpr Setting<HubLinkKnobs> kHubLinkSettings[] = {
    {.key = "ltr_max_snoop",
     .store = Into<&HubLinkKnobs::ltrMaxSnoop>,
     .def = 0x1003,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "configuration word 0xA8: the platform's longest acceptable snoop latency (bits 12:10 scale, "
             "9:0 value: value × 2^(5 × scale) ns)"},
    {.key = "ltr_max_nosnoop",
     .store = Into<&HubLinkKnobs::ltrMaxNoSnoop>,
     .def = 0x1003,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "configuration word 0xAA: the same for no-snoop requests"},
    {.key = "pba",
     .store = Into<&HubLinkKnobs::pba>,
     .def = 0x000E001A,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "packet buffer allocation (0x1000) at power-on: bits 15:0 the receive share in KB"},
};

} // namespace

// The span points at a table with static lifetime, so callers may keep it.
std::span<const Setting<HubLinkKnobs>> HubLinkSettingRows() {
    return kHubLinkSettings;
}

// The table is static because the returned span refers to it after the call.
std::span<const Register<GbeHubLink>> GbeHubLink::registerRows() {
    using L = GbeHubLink;
    static constexpr Register<L> kRows[] = {
        // Timer in bits 31:16, enables in bits 0 and 12.
        {.name = "OBFF_CTRL", .offset = reg::kObffCtrl},
        // Bits 4:0: the high-water mark in KB.
        {.name = "OBFF_HWM", .offset = reg::kObffHwm, .readOnly = ~kObffHwmBits},
        // A write with bit 30 sends the latency tolerance message; the bit reads 0 again.
        {.name = "LTRV", .offset = reg::kLtrv, .onWrite = &L::ltrvWritten},
        {.name = "TIPG", .offset = reg::kTipg, .reset = 0x00000008},
        // PBA (0x1000) is the DMA engine's row (gbe_dma.h); it powers on with `pba`.
    };
    return kRows;
}

// Copies the knobs as they stand at this moment, so describe() must have applied the settings
// before. A later knob change does not reach configuration space.
void GbeHubLink::attach(FunctionContext& ctx) {
    ctx.config().setRaw16(reg::kConfigLtrMaxSnoop, std::uint16_t(knobs_.ltrMaxSnoop));
    ctx.config().setRaw16(reg::kConfigLtrMaxNoSnoop, std::uint16_t(knobs_.ltrMaxNoSnoop));
}

// Messages pile up in order of arrival until clearLtrMessages() empties the list.
void GbeHubLink::ltrvWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.value & reg::kLtrvSend))
        return;
    // Bit 30 belongs to the register and not to the message, so it is removed before the upper
    // half is taken: 0x50020000 is stored as 0x10020000 and gives a no-snoop half of 0x1002.
    a.value &= ~reg::kLtrvSend;
    ltr_.push_back(LtrMessage{std::uint16_t(a.value & 0xFFFF), std::uint16_t(a.value >> 16)});
}

} // namespace hwasim::gbe
