/*
 * Answers BAR 0 accesses from a direct register block, whose index registers open windows onto a
 * second, indirect block with the control contexts, MDIO, link and counter registers. Handlers
 * bound in the constructor turn register writes into actions: EEPROM word commands on nvm_, flash
 * commands clocked byte by byte into flash_, and MDIO frames on a small PHY register model. attach
 * relies on the settings that describe has filled in; it opens the stores, builds the flash part,
 * joins the wire and ends with a reset. The link state shown by PHY and link block registers comes
 * from one function, linkUp.
 */
#include "bexel/bexel_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hwasim::bexel {

namespace {

// ---- direct and indirect register numbers
// --------------------------------------------------------------------
constexpr std::uint32_t kEepromCommand = 0x20;
constexpr std::uint32_t kEepromData = 0x24;
constexpr std::uint32_t kFlashCommand = 0x28;
constexpr std::uint32_t kFlashData = 0x2C;
constexpr std::uint32_t kSoftwareReset = 0x30;
constexpr std::uint32_t kWqDoorbell = 0x40;
constexpr std::uint32_t kCqDoorbell = 0x44;
// Index address and data registers come in two interleaved pairs 8 bytes apart: 0x50 with 0x54,
// and 0x58 with 0x5C.
constexpr std::uint32_t kIndexAddress = 0x50;
constexpr std::uint32_t kIndexData = 0x54;

// A Field is given as lowest bit and width, so this one covers bits 0 to 15 and the two start bits
// sit directly above it.
constexpr Field kEepromAddress{0, 16};
constexpr std::uint32_t kEepromReadStart = 1u << 16;
constexpr std::uint32_t kEepromWriteStart = 1u << 17;
constexpr Field kFlashOpcode{24, 8};
constexpr Field kFlashAddress{0, 24};
constexpr std::uint32_t kFlashFifoReady = 0x2;

// From here on the numbers are offsets in the indirect block. Software reaches them through an
// index pair, not at these offsets in the BAR.
constexpr std::uint32_t kControlContextLow = 0x00;
constexpr std::uint32_t kControlContextHigh = 0x04;
constexpr std::uint32_t kControlStatus = 0x40;
constexpr std::uint32_t kMacReady = 0xA0;
// Distance from port 0's copy of a register to port 1's: LINK_STATUS is at 0x2800 for port 0 and
// 0x2A00 for port 1.
constexpr std::uint32_t kPortStride = 0x200;
constexpr std::uint32_t kMdioControl = 0x2084;
constexpr std::uint32_t kMdioStatus = 0x21F0;
constexpr std::uint32_t kLinkStatus = 0x2800;
constexpr std::uint32_t kLinkLanes = 0x280C;

// MDIO frame fields.
constexpr Field kMdioStart{30, 2};
constexpr Field kMdioOperation{28, 2};
// Bits 18 to 22. A clause-45 frame carries the device number here, a clause-22 frame the register
// number.
constexpr Field kMdioDevice{18, 5};
constexpr Field kMdioData{0, 16};

// Both PHY views report this identifier: clause-22 registers 2 and 3, and clause-45 device 1,
// registers 2 and 3.
constexpr std::uint16_t kPhyIdHigh = 0x0141;
constexpr std::uint16_t kPhyIdLow = 0x0E72;

// Wants exactly six hex fields of one or two digits. The trailing %c catches leftover text:
// "00:1B:78:00:10:00" converts 6 items, while the same text with an "x" behind it converts 7 and
// is refused. On failure *out keeps its old contents.
bool ParseMac(const std::string& text, std::array<std::uint8_t, 6>* out) {
    unsigned b[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        (*out)[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

// Runs the same parser as attach, so a text accepted here is one that attach can turn into bytes.
std::string CheckMac(const BexelKnobs&, const SettingValue& v) {
    std::array<std::uint8_t, 6> mac{};
    return ParseMac(std::string(v.text), &mac) ? ""
                                               : "expected a station address such as \"00:1B:78:00:10:00\"";
}

// Upper limit of the settings that pick a CQE by number. It is 64 bits wide because the value
// would not fit a signed 32-bit limit.
constexpr std::int64_t kU32 = 0xFFFFFFFF;

// This one table both fills the knobs in describe and produces the documentation in settingTables,
// so a row added here shows up in both. Rows named in microseconds use a scale of 1000 because the
// knobs hold nanoseconds: the default eeprom_read_us of 10 becomes 10000 in eepromReadNs.
const Setting<BexelKnobs> kRows[] = {
    {.key = "mac",
     .type = SettingType::String,
     .store = Into<&BexelKnobs::mac>,
     .check = CheckMac,
     .docDefault = "`\"00:1B:78:00:10:00\"`",
     .help = "station address written into a new EEPROM image (section 2); port 1 answers to it plus 1"},
    {.key = "phy_type",
     .store = Into<&BexelKnobs::phyType>,
     .def = 8,
     .min = 0,
     .max = 255,
     .help =
         "PHY type byte of both ports written into a new EEPROM image: 0 none (the link blocks report the "
         "link), 2 and 5 clause-22 PHYs, 4, 8 and from 9 up firmware PHYs, other values clause-45 PHYs "
         "without firmware"},
    {.key = "phy_address",
     .store = Into<&BexelKnobs::phyAddress>,
     .def = 0,
     .min = 0,
     .max = 31,
     .help = "PHY address byte of both ports written into a new EEPROM image"},
    {.key = "link_partner",
     .type = SettingType::Boolean,
     .store = Into<&BexelKnobs::linkPartner>,
     .def = 1,
     .help = "with `wire = \"partner\"`: a 10-gigabit partner is on the line (the link comes up)"},
    {.key = "eeprom_stuck",
     .type = SettingType::Boolean,
     .store = Into<&BexelKnobs::eepromStuck>,
     .def = 0,
     .help = "the EEPROM command register's start bits never clear"},
    {.key = "eeprom_read_us",
     .store = Into<&BexelKnobs::eepromReadNs>,
     .def = 10,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "time an EEPROM word read takes (a write takes `write_us`)"},
    {.key = "flash_not_ready",
     .type = SettingType::Boolean,
     .store = Into<&BexelKnobs::flashNotReady>,
     .def = 0,
     .help = "the flash command register's FIFO state never reads ready for a write sequence"},
    {.key = "flash_program_us",
     .store = Into<&BexelKnobs::flashProgramNs>,
     .def = 2,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "time the SPI part takes to program 32 bits"},
    {.key = "flash_sector_erase_us",
     .store = Into<&BexelKnobs::flashSectorEraseNs>,
     .def = 100,
     .min = 0,
     .max = 10000000,
     .scale = 1000,
     .help = "time the SPI part takes to erase a 64 KB sector"},
    {.key = "flash_chip_erase_us",
     .store = Into<&BexelKnobs::flashChipEraseNs>,
     .def = 1000,
     .min = 0,
     .max = 100000000,
     .scale = 1000,
     .help = "time the SPI part takes to erase the whole part"},
    {.key = "phy_heartbeat_dead",
     .type = SettingType::Boolean,
     .store = Into<&BexelKnobs::heartbeatDead>,
     .def = 0,
     .help = "the firmware PHY's heartbeat register never changes and its status register reads 0"},
    {.key = "control_completion_missing",
     .store = Into<&BexelKnobs::missingCompletion>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the control CQE with this number (from 1, counted since power-on) is never written; 0: none"},
    {.key = "control_completion_wrong_opcode",
     .store = Into<&BexelKnobs::wrongOpcode>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the control CQE with this number carries another opcode than its WQE's; 0: none"},
    {.key = "control_completion_error",
     .store = Into<&BexelKnobs::errorCode>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the control CQE with this number carries error code 1; 0: none"},
    {.key = "control_completion_foreign_event",
     .store = Into<&BexelKnobs::foreignEvent>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the event entry of the control CQE with this number names another completion queue; 0: none"},
    {.key = "event_storm_us",
     .store = Into<&BexelKnobs::eventStormNs>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "fault: while the event queue exists, an event entry naming the control CQ every this many "
             "microseconds; 0: none"},
};

// Default, minimum and maximum are equal, which pins the image to one size; the modulo in
// eepromCommandWritten relies on that size. Read time comes from eeprom_read_us above, write time
// from the knobs of nvm_.
constexpr common::NvmProfile kBexelNvm{.defaultWords = kEepromWords,
                                       .minWords = kEepromWords,
                                       .maxWords = kEepromWords,
                                       .wordsHelp = "size in words (the controller addresses 1024)",
                                       .wordReads = false,
                                       .writeHelp = "time an EEPROM word write takes"};

// Stores a word low byte first, the order in which the checksum loop in attach puts the bytes
// together again. Word 3 with value 0x5753 becomes byte 6 = 0x53 and byte 7 = 0x57. There is no
// bounds check, so the caller must keep 2 * word + 1 inside the span.
void PutWord(std::span<std::uint8_t> bytes, std::size_t word, std::uint16_t value) {
    bytes[2 * word] = static_cast<std::uint8_t>(value);
    bytes[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

// Only binds registers to handlers. The context, stores and wire do not exist until attach, so
// nothing here may touch them.
BexelModel::BexelModel() : regs_(kDirectBytes), indirect_(kIndirectBytes) {
    // Registers without a handler simply hold what was written. The EEPROM and flash data
    // registers work that way: the command handlers fetch their operand from them with peek and
    // leave results there with poke.
    static constexpr Register<BexelModel> kDirect[] = {
        {.name = "EEPROM_COMMAND",
         .offset = kEepromCommand,
         .onRead = &BexelModel::eepromCommandRead,
         .onWrite = &BexelModel::eepromCommandWritten},
        {.name = "EEPROM_DATA", .offset = kEepromData},
        {.name = "FLASH_COMMAND",
         .offset = kFlashCommand,
         .onRead = &BexelModel::flashCommandRead,
         .onWrite = &BexelModel::flashCommandWritten},
        {.name = "FLASH_DATA", .offset = kFlashData},
        {.name = "SOFTWARE_RESET", .offset = kSoftwareReset},
        {.name = "WQ_DOORBELL", .offset = kWqDoorbell, .onWrite = &BexelModel::workDoorbell},
        {.name = "CQ_DOORBELL", .offset = kCqDoorbell},
        {.name = "INDEX_ADDRESS", .offset = kIndexAddress, .count = 2, .stride = 8},
        {.name = "INDEX_DATA",
         .offset = kIndexData,
         .onRead = &BexelModel::indexDataRead,
         .onWrite = &BexelModel::indexDataWritten,
         .count = 2,
         .stride = 8},
    };
    regs_.add(*this, std::span<const Register<BexelModel>>(kDirect));

    // For a register with a count of 2 the handler gets the copy number in a.index. That is a port
    // number where the stride is kPortStride. Rows with readOnly set to ~0u ignore software writes
    // in every bit, and the link rows compute their value at each read instead of storing it.
    static constexpr Register<BexelModel> kIndirect[] = {
        {.name = "CONTROL_CONTEXT_LOW",
         .offset = kControlContextLow,
         .onWrite = &BexelModel::controlContextWritten,
         .count = 2,
         .stride = 8},
        {.name = "CONTROL_CONTEXT_HIGH", .offset = kControlContextHigh, .count = 2, .stride = 8},
        {.name = "CONTROL_STATUS",
         .offset = kControlStatus,
         .readOnly = ~0u,
         .onRead = &BexelModel::controlStatusRead,
         .count = 2,
         .stride = 8},
        {.name = "MAC_READY", .offset = kMacReady, .reset = 0x80, .readOnly = ~0u},
        {.name = "MDIO_CONTROL", .offset = kMdioControl, .onWrite = &BexelModel::mdioWritten},
        {.name = "MDIO_STATUS", .offset = kMdioStatus, .writeOneToClear = 1},
        {.name = "LINK_STATUS",
         .offset = kLinkStatus,
         .readOnly = ~0u,
         .onRead = &BexelModel::linkStatusRead,
         .count = 2,
         .stride = kPortStride},
        {.name = "LINK_LANES",
         .offset = kLinkLanes,
         .readOnly = ~0u,
         .onRead = &BexelModel::linkLanesRead,
         .count = 2,
         .stride = kPortStride},
        // The counters of both ports.
        {.name = "TX_OCTETS_L",
         .offset = 0x2100,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "TX_OCTETS_H",
         .offset = 0x2104,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "TX_GOOD_L",
         .offset = 0x2108,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "TX_GOOD_H",
         .offset = 0x210C,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "TX_ERRORS",
         .offset = 0x2110,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "TX_DROPPED",
         .offset = 0x2114,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "TX_BROADCAST",
         .offset = 0x2118,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "TX_MULTICAST",
         .offset = 0x2138,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_OCTETS_L",
         .offset = 0x213C,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_OCTETS_H",
         .offset = 0x2140,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_GOOD_L",
         .offset = 0x2144,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_GOOD_H",
         .offset = 0x2148,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_CRC_ERRORS",
         .offset = 0x214C,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_LENGTH_ERRORS",
         .offset = 0x2150,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_BROADCAST",
         .offset = 0x2154,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_DROPPED",
         .offset = 0x2174,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_OVERSIZE",
         .offset = 0x2178,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_MULTICAST",
         .offset = 0x217C,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_PAUSE",
         .offset = 0x2180,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_UNDERSIZE",
         .offset = 0x2184,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
        {.name = "RX_FRAGMENTS",
         .offset = 0x2188,
         .readOnly = ~0u,
         .clearOnRead = true,
         .count = 2,
         .stride = kPortStride},
    };
    indirect_.add(*this, std::span<const Register<BexelModel>>(kIndirect));
}

// Both pointers are still null if the model was never attached, and wire_ also stays null when the
// context offers no wire. The wire holds a pointer to this object from attach on, so it has to be
// told before the object goes away.
BexelModel::~BexelModel() {
    if (wire_ && ctx_)
        wire_->detach(ctx_->bdf());
}

// Simulated time in nanoseconds, or 0 while there is no context yet.
std::uint64_t BexelModel::now() const {
    return ctx_ != nullptr ? ctx_->nowNs() : 0;
}

// Reads the settings, then fills in the PCI identity. It must run before attach, which uses the
// knobs for the EEPROM image, the flash timings and the wire.
void BexelModel::describe(FunctionSpec& spec, ModelParams& params) {
    ApplySettings(params, std::span<const Setting<BexelKnobs>>(kRows), knobs_);
    // The profile goes in first because it carries the size limits and defaults that applySettings
    // works with.
    nvm_.knobs().profile = kBexelNvm;
    nvm_.applySettings(params);
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
    ApplySettings(params, WireSettingRows(), wireSettings_);
    spec.vendor = kVendorId;
    spec.device = kDeviceDualPort;
    spec.subsystemVendor = kVendorId;
    spec.subsystem = 0x0A01;
    spec.revision = 0x01;
    // PCI class 02, subclass 00: an Ethernet controller.
    spec.classCode = 0x020000;
    spec.bars[0] = BarSpec{BarKind::Mem32, kDirectBytes, 0, false};
    spec.interruptPin = 1;
}

// Lists the same row tables that describe applies, so the two functions have to be changed
// together.
std::vector<SettingsDoc> BexelModel::settingTables() const {
    std::vector<SettingsDoc> tables{DocumentSettings("bexel", std::span<const Setting<BexelKnobs>>(kRows))};
    // tables.back() is still the "bexel" table here. Moving this below the next push_back would
    // put the NVM rows into the wrong table.
    common::NvmBacking::InsertRows(tables.back(), "mac", common::NvmBacking::Document(kBexelNvm));
    tables.push_back(DocumentSettings("wire", WireSettingRows()));
    tables.push_back(common::PowerCut::Document());
    tables.push_back(common::Refusals::Document());
    return tables;
}

// The EEPROM: the section table (word 0 the count, then each section's start, length and signature at
// its start + 1 and + 2), section 2's station address (high byte first) and its checksum word, the sum of
// the 63 words before it.
std::string BexelModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    // Only the EEPROM store gets a description; for another store, such as "flash", the result is
    // empty.
    if (name != "nvm")
        return {};
    const std::span<const std::uint8_t> image(store.data(), store.size());
    std::array<std::uint8_t, 6> mac{};
    // Reverses the packing done in attach: word value 0x001B yields the address bytes 00 and 1B.
    for (unsigned i = 0; i < 3; ++i) {
        const std::uint16_t w = common::ImageWord(image, kSection2 + 5u + i);
        mac[2 * i] = std::uint8_t(w >> 8);
        mac[2 * i + 1] = std::uint8_t(w);
    }
    // The sum covers section words 0 to 62 and is compared with word 63, matching how attach lays
    // out a new image.
    const std::uint16_t sum = common::WordSum(image, kSection2, 63);
    const std::uint16_t stored = common::ImageWord(image, kSection2 + 63u);
    return "  EEPROM of " + std::to_string(image.size() / 2) + " words, section 2 at word " +
           std::to_string(kSection2) + ": signature " +
           common::Hex16(common::ImageWord(image, kSection2 + 2u)) + ", MAC " + common::FormatMacBytes(mac) +
           ", checksum " + common::Hex16(stored) +
           (stored == sum ? " (good)" : " (bad: the words sum to " + common::Hex16(sum) + ")") + "\n" +
           common::DescribeWords(image, 0, 8);
}

void BexelModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // The lowest bit of the PCI function number selects the port: functions 0 and 2 give port 0,
    // function 1 gives port 1. The link block handlers compare their register copy with it.
    port_ = ctx.bdf().function & 1u;
    (void)ParseMac(knobs_.mac, &mac_);

    // The EEPROM: a new image carries the five sections, section 2 with the address, the PHY bytes of every
    // port and a good checksum.
    nvm_.setPowerCut(powerCut_);
    // The callback fills the image and reads mac_ and knobs_, so the address has to be parsed
    // before this call. An image that already exists keeps its own address and PHY bytes, whatever
    // the settings say.
    nvm_.open(ctx, kEepromWords * 2, "an EEPROM of 1024 words", [this](std::span<std::uint8_t> bytes) {
        // The three arrays run in parallel, one entry per section. The first entry puts length 4
        // into word 18 and signature 0x5746 into word 19.
        constexpr std::uint16_t kStarts[] = {17, kSection2, 97, 129, 273};
        constexpr std::uint16_t kLengths[] = {4, 16, 8, 8, 4};
        constexpr std::uint16_t kSignatures[] = {0x5746, 0x5753, 0x414D, 0x4F52, 0x464E};
        PutWord(bytes, 0, 0x0004);
        for (int k = 0; k < 5; k++) {
            PutWord(bytes, kStarts[k] + 1u, kLengths[k]);
            PutWord(bytes, kStarts[k] + 2u, kSignatures[k]);
        }
        // Starts at offset 3 so that the length and signature just written at offsets 1 and 2
        // survive. The address and PHY words below are then set over the zeros.
        for (std::size_t w = kSection2 + 3; w < kSection2 + 63u; w++)
            PutWord(bytes, w, 0);
        for (int i = 0; i < 3; i++)
            PutWord(bytes, kSection2 + 5u + i,
                    static_cast<std::uint16_t>(mac_[2 * i] << 8 | mac_[2 * i + 1]));
        // Two ports share a word, one byte each, and both get the same value: type 8 becomes
        // 0x0808. Writing the word twice covers four port bytes.
        const std::uint16_t type = static_cast<std::uint16_t>(knobs_.phyType << 8 | knobs_.phyType);
        const std::uint16_t address = static_cast<std::uint16_t>(knobs_.phyAddress << 8 | knobs_.phyAddress);
        PutWord(bytes, kSection2 + 12u, type);
        PutWord(bytes, kSection2 + 13u, type);
        PutWord(bytes, kSection2 + 56u, address);
        PutWord(bytes, kSection2 + 57u, address);
        // Has to come after all other words of the section, since any later change would leave the
        // checksum stale. It adds up the bytes as they stand in the image, so the section's first
        // word counts with whatever it holds. The cast keeps the sum to 16 bits: 0xFFFF + 2 gives
        // 0x0001.
        std::uint16_t sum = 0;
        for (std::size_t w = kSection2; w < kSection2 + 63u; w++)
            sum = static_cast<std::uint16_t>(sum + (bytes[2 * w] | bytes[2 * w + 1] << 8));
        PutWord(bytes, kSection2 + 63u, sum);
    });

    // The flash: a new image holds a small option-ROM header, the rest erased.
    flashStore_ = &common::OpenNvmStore(ctx, "flash", kFlashBytes,
                                        "a flash of " + std::to_string(kFlashBytes) + " bytes");
    // Only a store that was just created gets the header; a flash saved by an earlier run keeps
    // its contents.
    if (flashStore_->createdFromDefault()) {
        static constexpr std::uint8_t kHeader[] = {0x55, 0xAA, 0x20, 0x00, 0x42, 0x58, 0x01, 0x00};
        std::memcpy(flashStore_->data(), kHeader, sizeof(kHeader)); // written with the first change
    }
    // The settings have no separate time for a status register write, so it takes as long as
    // programming 32 bits.
    common::SpiNorConfig config;
    config.programNs = knobs_.flashProgramNs;
    config.sectorEraseNs = knobs_.flashSectorEraseNs;
    config.chipEraseNs = knobs_.flashChipEraseNs;
    config.statusWriteNs = knobs_.flashProgramNs;
    // The part must not reach past the end of the store, nor past the size the model supports, so
    // the smaller of the two wins.
    const std::size_t bytes = std::min<std::size_t>(flashStore_->size(), kFlashBytes);
    // The flash part works directly on the store's bytes and keeps no copy here, so flashStore_
    // must stay open as long as flash_ exists. The second callback marks the store as changed,
    // which is what lets flush save it.
    flash_ = std::make_unique<common::SpiNorFlash>(
        std::span(flashStore_->data(), bytes), config, [this] { return now(); },
        [this] { flashStore_->markDirty(); });
    // The part receives pointers to these two members; they live as long as the model does.
    flash_->setPowerCut(&powerCut_);
    flash_->setRefusals(&refusals_);
    flash_->powerOn();
    powerCut_.persistOnCut(*flashStore_);
    powerCut_.attach(ctx, "NVM");
    refusals_.attach(ctx);

    // The wire is optional. Without one, linkUp falls back on the link_partner setting.
    wire_ = ctx.wire();
    if (wire_)
        wire_->attach(ctx.bdf(), this, wireSettings_);
    // Last, so that registers and PHY start from their reset values once everything they refer to
    // is in place.
    reset(ResetKind::PowerOn);
}

// Treats every kind of reset alike. The steps here restore registers and PHY state but leave the
// EEPROM and flash contents as they are.
void BexelModel::reset(ResetKind kind) {
    (void)kind;
    regs_.reset();
    indirect_.reset();
    // Forgetting the written clause-45 registers also drops PHY loopback, so the link again
    // depends on the partner.
    phy45_.clear();
    phy22_ = {};
    // Register 1 is not seeded because phyRead computes it from the link state.
    phy22_[0] = 0x1140;
    phy22_[2] = kPhyIdHigh;
    phy22_[3] = kPhyIdLow;
    // Ends any EEPROM command in progress, including one that would otherwise never complete.
    eepromDoneAt_ = 0;
    resetQueues();
}

// May be called before attach, when there is no flash store yet; hence the null check.
void BexelModel::flush() {
    nvm_.flush();
    if (flashStore_ != nullptr)
        (void)flashStore_->flush();
}

// A function that is off the bus reads as all ones, as a PCI read that nobody answers does. The
// mask folds larger offsets back into the direct block.
std::uint64_t BexelModel::read(const Access& access) {
    if (access.bar != 0 || refusals_.offBus())
        return common::Refusals::AllOnes(access.width);
    return regs_.read(access.offset & (kDirectBytes - 1), access.width);
}

// Drops writes under the same conditions in which read returns all ones, so no handler runs for
// them.
void BexelModel::write(const Access& access) {
    if (access.bar != 0 || refusals_.offBus())
        return;
    regs_.write(access.offset & (kDirectBytes - 1), access.width, access.value);
}

// ---- EEPROM word engine
// ------------------------------------------------------------------------------------

// A word command the refusals turn down is not carried out (the data register keeps what it held) and
// ends as usual, the engine having no error to report; one never completed keeps its start bit set until
// the next reset; one done and then refused is done.
void BexelModel::eepromCommandWritten(RegisterAccess& a, std::uint32_t) {
    // Addresses beyond the part wrap around: with 1024 words, address 0x405 selects word 5.
    const std::uint32_t word = kEepromAddress.get(a.value) % kEepromWords;
    // If both start bits are set, the command counts as a read.
    const bool read = (a.value & kEepromReadStart) != 0;
    if (!read && (a.value & kEepromWriteStart) == 0)
        return;
    const common::Verdict verdict =
        refusals_.pass(read ? common::Transaction::NvmRead : common::Transaction::NvmWrite, word);
    // LandThenFail belongs here because the word is transferred before the refusal takes effect.
    const bool carriedOut = verdict == common::Verdict::Go || verdict == common::Verdict::LandThenFail;
    if (read) {
        // The data is in place at once; only the start bit lags behind. Software that waits for
        // the bit to clear, as it should, sees no difference.
        if (carriedOut)
            regs_.poke(kEepromData, nvm_.word(word));
        eepromDoneAt_ = now() + knobs_.eepromReadNs;
    } else {
        // Takes the word from the low 16 bits of the data register, so software has to load that
        // register before it writes the command.
        if (carriedOut)
            nvm_.setWord(word, static_cast<std::uint16_t>(regs_.peek(kEepromData)));
        eepromDoneAt_ = now() + nvm_.knobs().writeNs;
    }
    // Overrides the finish time set above, so it must come after both branches. now() does not
    // reach the largest 64-bit value, which keeps the start bit set.
    if (verdict == common::Verdict::NeverComplete)
        eepromDoneAt_ = ~std::uint64_t{0};
}

// Completion is worked out at the time of the read, without a timer. A read command given at 5000
// ns with the default 10000 ns shows its start bit until 15000 ns.
std::uint32_t BexelModel::eepromCommandRead(RegisterAccess& a) {
    if (!knobs_.eepromStuck && now() >= eepromDoneAt_)
        a.value &= ~(kEepromReadStart | kEepromWriteStart);
    return a.value;
}

// ---- flash command engine
// ----------------------------------------------------------------------------------

void BexelModel::spi(std::span<const std::uint8_t> out, std::size_t answerBytes,
                     std::vector<std::uint8_t>* answer) {
    // Each bit: the data line read with the clock low, a rising edge that takes the bit, a falling one
    // after which the part drives its next answer bit.
    flash_->lines(true, false, false);
    // While the command goes out, the part's own output carries no answer and is dropped.
    for (std::uint8_t byte : out) {
        (void)flash_->clockByte(byte);
    }
    // Zeros are sent only to produce the clock for the answer. With answerBytes at 0 this loop
    // does not run, which is why callers may then pass a null answer.
    for (std::size_t i = 0; i < answerBytes; i++) {
        answer->push_back(flash_->clockByte(0));
    }
    // Deselecting ends the command. Serial NOR parts start a program or erase at this point, so it
    // cannot be left out.
    flash_->lines(false, false, false);
}

// Builds the full byte sequence once; each case sends only as much of its front as the command
// needs. Opcode 0x02, address 0x012345 and data 0xAABBCCDD give 02 01 23 45 DD CC BB AA.
void BexelModel::runFlashCommand(std::uint32_t opcode, std::uint32_t address) {
    const std::uint32_t data = regs_.peek(kFlashData);
    // The bytes the controller clocks out: opcode, three address bytes, then the command's own.
    std::array<std::uint8_t, 9> out = {static_cast<std::uint8_t>(opcode),
                                       static_cast<std::uint8_t>(address >> 16),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address),
                                       static_cast<std::uint8_t>(data),
                                       static_cast<std::uint8_t>(data >> 8),
                                       static_cast<std::uint8_t>(data >> 16),
                                       static_cast<std::uint8_t>(data >> 24),
                                       0};
    std::vector<std::uint8_t> answer;
    switch (opcode) {
    case 0x01: // write status register: the data register's low byte
        // This command has no address, so its value must directly follow the opcode, in the place
        // of the first address byte.
        out[1] = static_cast<std::uint8_t>(data);
        spi(std::span(out).first(2), 0, nullptr);
        break;
    case 0x02: // page program: the data register's bytes, lowest first
        spi(std::span(out).first(8), 0, nullptr);
        break;
    case 0x05: // read status register
        spi(std::span(out).first(1), 1, &answer);
        regs_.poke(kFlashData, answer[0]);
        break;
    case 0x06: // write enable
    case 0xC7: // chip erase
        spi(std::span(out).first(1), 0, nullptr);
        break;
    case 0x0B: // fast read: one dummy byte, then 32 bits
        // The fifth byte holds the low data byte at this point; it is cleared to serve as the
        // dummy byte.
        out[4] = 0;
        spi(std::span(out).first(5), 4, &answer);
        // The byte from the lowest address lands in the lowest bits: 11 22 33 44 becomes
        // 0x44332211. The last byte is widened to unsigned first, so that a value of 0x80 or more
        // is not shifted into the sign bit of an int.
        regs_.poke(kFlashData, static_cast<std::uint32_t>(answer[0]) | answer[1] << 8 | answer[2] << 16 |
                                   static_cast<std::uint32_t>(answer[3]) << 24);
        break;
    case 0xD8: // sector erase
        spi(std::span(out).first(4), 0, nullptr);
        break;
    default: // the controller knows no other command
        return;
    }
    // Logs the command in the layout of the command register, opcode above the 24-bit address.
    // Unknown opcodes have returned already and leave no entry.
    flashCommands_.push_back(opcode << 24 | address);
}

// The command runs during the register write itself, so the data register must be loaded
// beforehand for a program or status write.
void BexelModel::flashCommandWritten(RegisterAccess& a, std::uint32_t) {
    runFlashCommand(kFlashOpcode.get(a.value), kFlashAddress.get(a.value));
}

std::uint32_t BexelModel::flashCommandRead(RegisterAccess& a) {
    // The command ran when it was written: the register is never busy; the FIFO reads ready for a write
    // sequence unless the knob holds it.
    return (a.value & ~0x7u) | (knobs_.flashNotReady ? 0x6u : kFlashFifoReady);
}

// ---- indirect windows -------------------------------------------------------------------------------------

std::uint32_t BexelModel::indexDataRead(RegisterAccess& a) {
    // The copy of the data register picks its own address register: index 1 uses the one at 0x58.
    // Masking keeps the address inside the indirect block and on a 32-bit boundary, so 0x2803
    // reads LINK_STATUS at 0x2800.
    const std::uint32_t address = regs_.peek(kIndexAddress + 8 * a.index) & (kIndirectBytes - 1) & ~3u;
    return static_cast<std::uint32_t>(indirect_.read(address, 4));
}

// Uses the same address rule as indexDataRead. The write goes through the indirect block's normal
// path, so handlers such as mdioWritten run from inside this call.
void BexelModel::indexDataWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t address = regs_.peek(kIndexAddress + 8 * a.index) & (kIndirectBytes - 1) & ~3u;
    indirect_.write(address, 4, a.value);
}

// ---- PHY
// ------------------------------------------------------------------------------------------------------

bool BexelModel::phyLoopback() const {
    // Bit 14 of device 4, register 0xC000 turns loopback on. A register never written since reset
    // counts as off.
    const auto it = phy45_.find(4u << 16 | 0xC000u);
    return it != phy45_.end() && (it->second & 0x4000) != 0;
}

// Loopback brings the link up without any partner. Otherwise the wire decides if it knows the
// partner, and the link_partner setting fills in when there is no wire or no answer from it.
bool BexelModel::linkUp() const {
    if (phyLoopback())
        return true;
    if (wire_ == nullptr || ctx_ == nullptr)
        return knobs_.linkPartner;
    const std::optional<std::uint32_t> partner = wire_->partnerAbilities(ctx_->bdf());
    // An answer of 0 means a known partner without abilities, so the link is down; that differs
    // from no answer at all.
    return partner ? *partner != 0 : knobs_.linkPartner;
}

std::uint32_t BexelModel::abilities() const {
    return wire_ability::k1000Full | wire_ability::k2500Full;
}

std::uint16_t BexelModel::phyRegister(std::uint32_t device, std::uint32_t reg) const {
    // Device and register form one key: device 4, register 0xC000 is 0x4C000. Registers that were
    // never written read as 0.
    const auto it = phy45_.find(device << 16 | reg);
    return it != phy45_.end() ? it->second : 0;
}

// Computed registers are checked first and hide stored values: a write to device 3, register
// 0xD7EE is kept by phyWrite, yet reads still return the heartbeat.
std::uint16_t BexelModel::phyRead(bool clause22, std::uint32_t device, std::uint32_t reg) {
    if (clause22) {
        // Bit 2 is the link status bit of the standard clause-22 status register: 0x7949 with the
        // link down, 0x794D with it up.
        if (reg == 1)
            return static_cast<std::uint16_t>(0x7949 | (linkUp() ? 0x4 : 0));
        return phy22_[reg & 31];
    }
    // Counts clause-45 reads per register; clause-22 reads have returned before this.
    phyReads_[device << 16 | reg]++;
    const bool firmware = !knobs_.heartbeatDead;
    // Moves on by one with each read, so two reads in a row show a living firmware without any
    // timer. With the heartbeat dead, the value stands still.
    if (device == 3 && reg == 0xD7EE)
        return firmware ? ++heartbeat_ : heartbeat_;
    // The three results are 0 for dead firmware, 0x30 for running firmware without link, and 0x70
    // with link.
    if (device == 3 && reg == 0xD7FD)
        return !firmware ? 0 : linkUp() ? 0x70 : 0x30;
    if (device == 3 && reg == 0x21)
        return linkUp() ? 0x8000 : 0;
    if (device == 7 && reg == 0x30)
        return linkUp() ? 0x19 : 0;
    if (device == 1 && reg == 2)
        return kPhyIdHigh;
    if (device == 1 && reg == 3)
        return kPhyIdLow;
    return phyRegister(device, reg);
}

void BexelModel::phyWrite(bool clause22, std::uint32_t device, std::uint32_t reg, std::uint16_t value) {
    if (clause22) {
        // The soft-reset bit clears at once.
        phy22_[reg & 31] = reg == 0 ? static_cast<std::uint16_t>(value & ~0x8000) : value;
        return;
    }
    phy45_[device << 16 | reg] = value;
}

// Carries out the frame at once and puts read data into the low 16 bits of a.value, so software
// finds the result in the register it wrote. For a clause-45 read, 0x000CD7EE first latches
// address 0xD7EE for device 3, then 0x300C0000 reads it.
void BexelModel::mdioWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t frame = a.value;
    mdioFrames_++;
    const std::uint32_t device = kMdioDevice.get(frame);
    const std::uint32_t op = kMdioOperation.get(frame);
    // Clause 22 needs no address frame: 0x60040000 reads register 1 and leaves 0x60047949 when the
    // link is down.
    if (kMdioStart.get(frame) == 1) { // clause 22: write 01, read 10
        if (op == 1)
            phyWrite(true, 0, device, static_cast<std::uint16_t>(kMdioData.get(frame)));
        else if (op == 2)
            a.value = kMdioData.set(frame, phyRead(true, 0, device));
        return;
    }
    // Each device has its own latched address, and reads and writes do not move it. Polling one
    // register therefore takes a single address frame followed by repeated reads.
    switch (op) {
    case 0: // address
        phyAddressLatch_[device] = kMdioData.get(frame);
        break;
    case 1: // write
        phyWrite(false, device, phyAddressLatch_[device], static_cast<std::uint16_t>(kMdioData.get(frame)));
        break;
    case 3: // read
        a.value = kMdioData.set(frame, phyRead(false, device, phyAddressLatch_[device]));
        break;
    default:
        break;
    }
    // Sets the done bit in the stored value directly, because MDIO_STATUS clears on a written 1
    // and an ordinary write would have the opposite effect. It stays set until software clears it
    // or a reset comes.
    indirect_.stored(kMdioStatus) |= 1;
}

// ---- link blocks ----------------------------------------------------------------------------------------

std::uint32_t BexelModel::linkStatusRead(RegisterAccess& a) {
    // Both ports' copies are visible, but this function only knows its own link, so the other
    // port's copy reads 0.
    return a.index == port_ && linkUp() ? 0x0F0F0000u : 0;
}

// Follows the same rule as linkStatusRead, so the two registers agree about the link.
std::uint32_t BexelModel::linkLanesRead(RegisterAccess& a) {
    return a.index == port_ && linkUp() ? 0xFu : 0;
}

} // namespace hwasim::bexel
