// The 10-gigabit model's bypass controller: a small chip on three SDP pins of the bypass adapters (SDP7
// clock, SDP0 data from the host, SDP6 data to the host on a t102; SDP2, SDP0 and SDP1 on a t104). The
// host frames a 32-bit word, most significant bit first, between a start (data falling while the clock
// is high) and a stop (data rising while the clock is high); the controller samples the data line on
// each rising clock edge and drives its answer on the data-in pin, one bit per clock, once the first two
// bits (the command) have told it what to answer:
//   command 0  control register 0: event actions (bits 13:4, 1:0), watchdog enable (14) and timeout code
//              (18:16), status in bits 3:2 (`bypass_status`); a word with write enable (bit 29) stores it
//   command 1  control register 1 (bits 25:0)
//   command 2  its EEPROM: with write enable, bits 15:8 choose the byte the next read answers with, and
//              bit 16 also writes bits 7:0 there; the answer carries the newest log entry's index in bits
//              27:20, the chosen address in 15:8 and its byte in 7:0
// With `bypass_never_echoes` the controller takes no control-register write. Its EEPROM holds the event
// log from `bypass_log_start` (byte 1): 44 entries of 5 bytes, bytes 0-3 a little-endian word whose bit
// 26 marks a valid entry and bit 27 the end of the log.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

struct BypassPins {
    std::uint32_t clock, clockDir, dataOut, dataOutDir, dataIn, dataInDir;
};
constexpr BypassPins kPinsT102 = {0x80, 0x8000, 0x01, 0x0100, 0x40, 0x4000};
constexpr BypassPins kPinsT104 = {0x04, 0x0400, 0x01, 0x0100, 0x02, 0x0200};

constexpr std::uint32_t kCommandShift = 30;
constexpr std::uint32_t kWriteEnable = 1u << 29;
constexpr std::uint32_t kControl0Writable = 0x00077FF3u; // all but the status bits 3:2
constexpr std::uint32_t kControl1Writable = 0x03FFFFFFu;
constexpr Field kStatus{2, 2};
constexpr Field kEepromData{0, 8};
constexpr Field kEepromAddress{8, 8};
constexpr Field kEepromWrite = Bit(16);
constexpr Field kNewestIndex{20, 8};
constexpr unsigned kWordBits = 32;
constexpr unsigned kLogInfoByte = 1;
constexpr unsigned kEntryBytes = 5;
constexpr std::uint8_t kEntryValid = 0x04; // word bit 26 in byte 3
constexpr std::uint8_t kEntryEnd = 0x08;   // word bit 27 in byte 3

constexpr Setting<XgbeSettings> kBypassSettings[] = {
    {.key = "bypass",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::bypass>,
     .def = false,
     .help = "t102, t104: a bypass controller is wired to this function's SDP pins (clock SDP7, data out "
             "SDP0, data in SDP6 on a t102; SDP2, SDP0, SDP1 on a t104)"},
    {.key = "bypass_status",
     .store = Into<&XgbeSettings::bypassStatus>,
     .def = 1,
     .min = 0,
     .max = 3,
     .help = "the status the controller reports in control register bits 3:2 (0: a state no write is ever "
             "confirmed in)"},
    {.key = "bypass_never_echoes",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::bypassNeverEchoes>,
     .def = false,
     .help = "the controller takes no control-register write: reading back never shows the written value"},
    {.key = "bypass_log_start",
     .store = Into<&XgbeSettings::bypassLogStart>,
     .def = 0x10,
     .min = 2,
     .max = 0x20,
     .hex = true,
     .help = "the event log's first byte in the controller's EEPROM (kept in EEPROM byte 1)"},
    {.key = "bypass_log_newest",
     .store = Into<&XgbeSettings::bypassLogNewest>,
     .def = 0,
     .min = 0,
     .max = 255,
     .help = "the index of the newest event-log entry; one above 43 is a damaged log with no entries laid "
             "out"},
    {.key = "bypass_log_entries",
     .store = Into<&XgbeSettings::bypassLogEntries>,
     .def = 0,
     .min = 0,
     .max = 44,
     .help = "valid log entries from the newest back (index 0 wraps to 43); the entry before them is "
             "marked as the end of the log"},
};

} // namespace

SettingsDoc XgbeModel::bypassSettingsDoc() {
    return DocumentSettings("xgbe-bypass", kBypassSettings);
}

void XgbeModel::applyBypassSettings(ModelParams& params) {
    ApplySettings(params, kBypassSettings, settings_);
}

bool XgbeModel::hasBypass() const {
    return settings_.bypass && (settings_.chip == Chip::T102 || settings_.chip == Chip::T104);
}

// The controller at power-on: control registers clear, the log laid out as the settings describe it.
void XgbeModel::makeBypass() {
    bypassControl_[0] = bypassControl_[1] = 0;
    std::memset(bypassEeprom_, 0, sizeof(bypassEeprom_));
    bypassAddress_ = 0;
    bypassClock_ = bypassData_ = bypassInFrame_ = false;
    bypassBits_ = 0;
    bypassWords_.clear();
    bypassEepromWrites_.clear();
    const unsigned start = unsigned(settings_.bypassLogStart);
    bypassEeprom_[kLogInfoByte] = std::uint8_t(start);
    unsigned index = unsigned(settings_.bypassLogNewest);
    // A newest index outside the log's 44 entries (the field holds 8 bits) lays out nothing.
    const unsigned entries = index < kBypassLogEntries ? unsigned(settings_.bypassLogEntries) + 1 : 0;
    for (unsigned n = 0; n < entries && n < kBypassLogEntries; n++) {
        std::uint8_t* entry = &bypassEeprom_[start + kEntryBytes * index];
        const bool valid = n < unsigned(settings_.bypassLogEntries);
        entry[0] = std::uint8_t(0x40 + index); // the event's code and time stamp: any values
        entry[1] = std::uint8_t(n);
        entry[2] = 0x5A;
        entry[3] = valid ? kEntryValid : std::uint8_t(kEntryValid | kEntryEnd);
        entry[4] = 0xA5;
        index = index == 0 ? kBypassLogEntries - 1 : index - 1;
    }
}

std::uint32_t XgbeModel::bypassResponse(std::uint32_t command) const {
    switch (command) {
    case 0:
        return bypassControl_[0] | kStatus.of(std::uint32_t(settings_.bypassStatus));
    case 1:
        return bypassControl_[1];
    case 2:
        return kNewestIndex.of(std::uint32_t(settings_.bypassLogNewest)) | kEepromAddress.of(bypassAddress_) |
               kEepromData.of(bypassEeprom_[bypassAddress_]);
    default:
        return 0;
    }
}

void XgbeModel::bypassWordReceived(std::uint32_t word) {
    bypassWords_.push_back(word);
    if ((word & kWriteEnable) == 0)
        return;
    switch (word >> kCommandShift) {
    case 0:
        if (!settings_.bypassNeverEchoes)
            bypassControl_[0] = word & kControl0Writable;
        break;
    case 1:
        if (!settings_.bypassNeverEchoes)
            bypassControl_[1] = word & kControl1Writable;
        break;
    case 2:
        bypassAddress_ = std::uint8_t(kEepromAddress.get(word));
        if (kEepromWrite.get(word)) {
            const std::uint8_t value = std::uint8_t(kEepromData.get(word));
            bypassEeprom_[bypassAddress_] = value;
            bypassEepromWrites_.push_back({bypassAddress_, value});
        }
        break;
    default:
        break;
    }
}

// The controller sees a line only while the host drives it as an output.
void XgbeModel::esdpWritten(RegisterAccess& a, std::uint32_t) {
    if (!hasBypass())
        return;
    const BypassPins& pins = settings_.chip == Chip::T102 ? kPinsT102 : kPinsT104;
    const bool clock = (a.value & pins.clockDir) != 0 && (a.value & pins.clock) != 0;
    const bool data = (a.value & pins.dataOutDir) != 0 && (a.value & pins.dataOut) != 0;
    if (bypassClock_ && clock && bypassData_ && !data) {
        bypassInFrame_ = true; // start
        bypassBits_ = 0;
        bypassShift_ = 0;
        bypassAnswer_ = 0;
    } else if (bypassClock_ && clock && !bypassData_ && data) {
        if (bypassInFrame_ && bypassBits_ >= kWordBits) // stop
            bypassWordReceived(bypassShift_);
        bypassInFrame_ = false;
    } else if (!bypassClock_ && clock && bypassInFrame_ && bypassBits_ < kWordBits) {
        bypassShift_ = bypassShift_ << 1 | (data ? 1u : 0u);
        bypassBits_++;
        if (bypassBits_ == 2)
            bypassAnswer_ = bypassResponse(bypassShift_);
    }
    bypassClock_ = clock;
    bypassData_ = data;
}

// After the host's n-th clock the data-in pin carries bit 32 - n of the answer.
std::uint32_t XgbeModel::bypassPinsRead(std::uint32_t esdp) const {
    if (!hasBypass())
        return esdp;
    const BypassPins& pins = settings_.chip == Chip::T102 ? kPinsT102 : kPinsT104;
    if ((esdp & pins.dataInDir) != 0)
        return esdp;
    bool level = false;
    if (bypassInFrame_ && bypassBits_ >= 2 && bypassBits_ <= kWordBits)
        level = (bypassAnswer_ >> (kWordBits - bypassBits_) & 1u) != 0;
    return level ? esdp | pins.dataIn : esdp & ~pins.dataIn;
}

} // namespace hwasim::xgbe
