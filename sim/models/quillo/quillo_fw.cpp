// The "quillo" firmware's resets as the host sees them, and its smaller services: the EMP reset that
// follows an EMP image update, the LLDP restore, UDP tunnels, RSS keys and lookup tables, the GPIO pins
// with their LEDs, the MFP mode, element lists, profiles and the commands the firmware only takes
// (quillo.h).
#include <algorithm>
#include <limits>

#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {

// The capability that names a pin as one of the PF's LED pins (its physical id).
constexpr std::uint16_t kLedPinCapability = 0x61;
// The section types a profile holds, and the applied-profile record the host registers.
constexpr std::uint32_t kSectionHeaderBytes = 16;
// These positions count from the start of the section, header included, so the applied record's
// track id at 16 is its first data byte.
constexpr std::size_t kSectionTypeAt = 4, kSectionSizeAt = 12;
// This is a value of the section's type field; that it equals the header's length has no meaning.
constexpr std::uint32_t kSectionAppliedRecord = 16;
constexpr std::size_t kAppliedTrackAt = 16, kAppliedVersionAt = 20, kAppliedAddAt = 24, kAppliedNameAt = 32;
// 0x0271's answer: a count, then one record per applied profile {track id, version, 8 reserved, name}.
constexpr std::size_t kProfileListHeader = 4, kProfileRecordBytes = 48, kProfileRecordNameAt = 16;
// 0x0260/0x0261: bytes 16-17 the list's first value, 18-19 its type (bits 2:0), 20-21 the count,
// 22-23 a value; types 4 and 5 carry no elements.
constexpr std::uint16_t kListTypeMask = 7;
constexpr std::uint16_t kListTypeNoElementsA = 4, kListTypeNoElementsB = 5;

// Opcodes the firmware takes without a model of what they do: they answer 0, keep what they were
// sent and answer in their buffer what a test put there (zeros otherwise).
constexpr std::uint16_t kOpaqueCommands[] = {
    0x0104, 0x0105, 0x0120, 0x0121, 0x0258, 0x0259, 0x025E, 0x025F, 0x0301, 0x0302, 0x0303, 0x0400,
    0x0406, 0x0407, 0x0408, 0x040A, 0x0410, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419,
    0x041A, 0x041C, 0x041D, 0x0A00, 0x0A01, 0x0A02, 0x0A03, 0x0A04, 0x0A07, 0x0A08, 0x0A09, 0xFF08,
};

// Returns the error text, or an empty string when the list is taken. The pins gather in a local
// list that replaces the knob after the last one has passed, so a refused list leaves the earlier
// setting as it was. An empty list is accepted.
std::string ParseLedPins(FirmwareKnobs& k, const Value& v) {
    constexpr const char* kExpected = "expected a list of GPIO pins, each 0-29";
    if (v.type != Value::Type::Array)
        return kExpected;
    std::vector<std::uint32_t> pins;
    for (const Value& p : v.array) {
        if (p.type != Value::Type::Integer || p.integer < 0 || p.integer >= reg::kGpioPins)
            return kExpected;
        pins.push_back(std::uint32_t(p.integer));
    }
    k.ledPins = std::move(pins);
    return {};
}

// Works like ParseLedPins, with nothing stored until each pair has passed. A pin may appear more
// than once; the pairs keep their order, and gpioPinReset lets the last one win.
std::string ParseGpioPins(FirmwareKnobs& k, const Value& v) {
    constexpr const char* kExpected = "expected a list of [pin, value] (pin 0-29, value 0-0xFFFFFFFF)";
    if (v.type != Value::Type::Array)
        return kExpected;
    std::vector<std::array<std::uint32_t, 2>> pins;
    for (const Value& p : v.array) {
        if (p.type != Value::Type::Array || p.array.size() != 2)
            return kExpected;
        // The first element is the pin and is held to the number of pins; the second is a whole
        // register value and may use all 32 bits.
        for (std::size_t i = 0; i < 2; ++i)
            if (p.array[i].type != Value::Type::Integer || p.array[i].integer < 0 ||
                p.array[i].integer > (i == 0 ? reg::kGpioPins - 1 : 0xFFFFFFFF))
                return kExpected;
        pins.push_back({std::uint32_t(p.array[0].integer), std::uint32_t(p.array[1].integer)});
    }
    k.gpioPins = std::move(pins);
    return {};
}

// One table feeds both the parsing and the generated documentation, so a setting changed here
// changes in both. The scale of 1000 turns the microseconds of `emp_after_update_us` into the
// nanoseconds its field holds.
constexpr Setting<FirmwareKnobs> kFirmwareSettings[] = {
    {.key = "reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&FirmwareKnobs::resetStuck>,
     .def = false,
     .help = "a reset the reset trigger starts (1 core, 2 global, 4 EMP) never ends: RSTAT bits 1:0 stay set "
             "and the firmware modules never report ready"},
    {.key = "emp_after_update_us",
     .store = Into<&FirmwareKnobs::empAfterUpdateNs>,
     .def = 1000,
     .min = 0,
     .max = 60000000,
     .scale = 1000,
     .help = "after an update of the EMP image (module pointer 0x0B, last command) the firmware resets "
             "itself (an EMP reset) this long after the NVM resource is given back"},
    {.key = "mfp_flex10",
     .type = SettingType::Boolean,
     .store = Into<&FirmwareKnobs::mfpFlex10>,
     .def = false,
     .help = "MFP Flex10 mode is on (0xBE4C0 bit 1)"},
    {.key = "udp_tunnels",
     .store = Into<&FirmwareKnobs::udpTunnels>,
     .def = 16,
     .min = 0,
     .max = 256,
     .help = "the entries of the firmware's UDP tunnel table (0x0B00 answers 16 when it is full)"},
    {.key = "led_pins",
     .type = SettingType::Custom,
     .parse = ParseLedPins,
     .docType = "list of integers 0-29",
     .docDefault = "`[]`",
     .help = "this port's LED pins: each GPIO pin register (0x88100 + 4 × pin) starts with the port and the "
             "LED function (1), and the PF's capability list gets a record 0x61 with the pin"},
    {.key = "gpio_pins",
     .type = SettingType::Custom,
     .parse = ParseGpioPins,
     .docType = "list of [pin, value]",
     .docDefault = "`[]`",
     .help = "GPIO pin registers' values at power-on, after `led_pins` (e.g. another port's LED pin)"},
    {.key = "element_room",
     .store = Into<&FirmwareKnobs::elementRoom>,
     .def = 64,
     .min = 0,
     .max = 65535,
     .help = "the elements all lists of 0x0260 hold together; an add that does not fit answers 16 (with its "
             "counts) and adds none"},
    {.key = "profile_room",
     .store = Into<&FirmwareKnobs::profileRoom>,
     .def = 16,
     .min = 0,
     .max = 1024,
     .help = "the profiles the firmware lists as applied; a registration beyond answers 16"},
    {.key = "profile_fail_at",
     .store = Into<&FirmwareKnobs::profileFailAt>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the n-th profile section written (0x0270, counted from power-on) fails with 5, error offset 16 "
             "and the section type as information (0: none fails)"},
    {.key = "phy_id",
     .store = Into<&FirmwareKnobs::phyId>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the identity of the external PHYs (`phy_ports`, `phy_addresses` of the MDIO port): clause-45 "
             "registers (1, 2) and (1, 3) and clause-22 registers 2 and 3 hold its halves at power-on"},
    {.key = "sticky_register",
     .store = Into<&FirmwareKnobs::stickyRegister>,
     .def = 0,
     .min = 0,
     .max = 0x3FFFFC,
     .hex = true,
     .check = CheckRegisterOffset<FirmwareKnobs>,
     .docType = "integer 0-0x3FFFFC, a multiple of 4",
     .help = "a register whose `sticky_bits` read set from power-on until it is first written, and 0 "
             "afterwards: it cannot be given back the value read from it"},
    {.key = "sticky_bits",
     .store = Into<&FirmwareKnobs::stickyBits>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the bits of `sticky_register`; 0: no fault"},
    {.key = "phy_noisy_reads",
     .store = Into<&FirmwareKnobs::phyNoisyReads>,
     .def = 0,
     .min = 0,
     .max = 0x7FFF,
     .help = "the first this many reads of an external PHY's registers (MDIO frames or 0x0629 select 1) from "
             "power-on each answer a different wrong value"},
};

} // namespace

void QuilloModel::ApplyFirmwareSettings(ModelParams& params, FirmwareKnobs& knobs) {
    ApplySettings(params, kFirmwareSettings, knobs);
}

SettingsDoc QuilloModel::DocumentFirmwareSettings() {
    return DocumentSettings("quillo-fw", kFirmwareSettings);
}

// ---- Power-on and resets ------------------------------------------------------------------------------

void QuilloModel::firmwarePowerOn() {
    // Power-on clears more than firmwareRestarted does: the profiles, the recorded opaque commands
    // and the sticky register's written mark go too. What a test put into opaqueAnswers_ is not
    // touched here.
    rss_.clear();
    // The table takes its size from the knob here; a firmware restart empties the entries but
    // keeps their number.
    tunnels_.assign(knobs_.fw.udpTunnels, std::nullopt);
    // At power-on no alternate RAM word is in effect yet; firmwareRestarted copies the real
    // contents in.
    altRamApplied_.assign(aq::kAltRamWords, 0);
    elementLists_.clear();
    opaqueReceived_.clear();
    profileSections_.clear();
    appliedProfiles_.clear();
    // `profile_fail_at` counts sections from this zero, so a reset that only restarts the firmware
    // does not start the count again.
    profileWrites_ = 0;
    empImageWritten_ = empResetPending_ = false;
    stickyWritten_ = false;
    // Each LED pin is one of the PF's capabilities.
    for (std::uint32_t pin : knobs_.fw.ledPins)
        functionCaps_.push_back({.id = kLedPinCapability, .number = 1, .logicalId = 0, .physicalId = pin});
}

// Drops what the firmware holds in its own tables after a reset. The written profile sections, the
// applied-profile list and its write count stay, as does the record of opaque commands.
void QuilloModel::firmwareRestarted() {
    // The firmware applies the alternate RAM and starts with empty tables of its own.
    altRamApplied_ = altRam_;
    // Only the keys and tables kept per VSI go here. The PF's lookup table lives in registers,
    // which this method does not touch.
    rss_.clear();
    std::fill(tunnels_.begin(), tunnels_.end(), std::nullopt);
    elementLists_.clear();
    empImageWritten_ = empResetPending_ = false;
    // Another reset may arrive while the one after an EMP update is still waiting. Without the
    // cancel, that event would fire later and reset the firmware a second time.
    if (empEvent_ && ctx_)
        ctx_->cancel(*empEvent_);
    empEvent_.reset();
}

// Gives the length of a reset in nanoseconds. A stuck reset gets half the 64-bit range, which is
// centuries of simulated time, yet leaves room to add the current time without wrapping.
std::uint64_t QuilloModel::resetDurationNs() const {
    // The reset waits the delay RESET_CONTROL names, then runs.
    if (knobs_.fw.resetStuck)
        return std::numeric_limits<std::uint64_t>::max() / 2;
    // The delay field counts steps of 100 ms: a field of 3 adds 300,000,000 ns to globalResetNs.
    // It is widened before the multiplication because 43 steps would already exceed 32 bits.
    return std::uint64_t(reg::kResetDelay.get(regs_.peek(reg::kResetControl))) * 100000000 +
           knobs_.globalResetNs;
}

// Does nothing unless an EMP image was written since the last reset or release, so an ordinary
// release of the NVM costs no reset.
void QuilloModel::nvmReleased() {
    // A new EMP image takes effect when its writer lets the NVM go: the firmware resets itself then.
    if (!empImageWritten_ || !ctx_)
        return;
    // The mark is cleared before the event is scheduled, so a second release during the wait does
    // not schedule another reset. empResetPending_ takes over and stays set until the firmware
    // restarts or powers on.
    empImageWritten_ = false;
    empResetPending_ = true;
    // The callback forgets its own handle before it starts the EMP reset (4); firmwareRestarted
    // then finds no event to cancel, rather than the one now running.
    empEvent_ = ctx_->schedule(now() + knobs_.fw.empAfterUpdateNs, [this] {
        empEvent_.reset();
        startReset(4);
    });
}

// Works out a pin register's starting value: 0 for a pin nobody named, then the port and LED
// function if it is in `led_pins`, then the `gpio_pins` value if there is one.
std::uint32_t QuilloModel::gpioPinReset(unsigned index) const {
    std::uint32_t value = 0;
    for (std::uint32_t pin : knobs_.fw.ledPins)
        if (pin == index)
            value = reg::kGpioPort.of(port_) | reg::kGpioFunction.of(reg::kGpioFunctionLed);
    // A pair replaces the whole value instead of merging with it: with pin 5 in `led_pins` and [5,
    // 0] in `gpio_pins`, the register starts at 0. There is no early exit, so the last pair for a
    // pin counts.
    for (const auto& [pin, v] : knobs_.fw.gpioPins)
        if (pin == index)
            value = v;
    return value;
}

// The LED counts as lit when every bit of the pin's mode field is set, since the field taken out
// of its own mask is its largest value. The range test comes first and keeps the peek within the
// pin registers.
bool QuilloModel::ledOn(unsigned pin) const {
    return pin < reg::kGpioPins && reg::kGpioLedMode.get(regs_.peek(reg::kGpioPin + 4 * pin)) ==
                                       reg::kGpioLedMode.get(reg::kGpioLedMode.mask());
}

// Just the Flex10 bit comes from the setting; the other bits pass through from the value being
// read. Whatever the host stored in that bit is therefore hidden.
std::uint32_t QuilloModel::mfpModeRead(RegisterAccess& a) {
    return (a.value & ~reg::kMfpFlex10) | (knobs_.fw.mfpFlex10 ? reg::kMfpFlex10 : 0);
}

// ---- LLDP and UDP tunnels -----------------------------------------------------------------------------

std::uint16_t QuilloModel::lldpRestore(Descriptor& d) {
    // Firmware without persistent LLDP control does not know the command.
    if (!apiAtLeast(aq::kLldpPersistentApiMinor))
        return aq::kRcNotSupported;
    // Without the restore bit the command is a plain query and changes nothing.
    if (d[kParam0] & aq::kLldpRestore) {
        lldpStopped_ = false;
        lldpPersistent_ = false;
    }
    // The request byte is reused for the answer, so it must be tested before this line. After a
    // restore it reports LLDP as running, because the stop was lifted just above.
    d[kParam0] = lldpStopped_ ? 0 : aq::kLldpRunning;
    return aq::kRcOk;
}

// Serves both opcodes: a delete names the table index, while an add names the port and gets the
// index back in the descriptor.
std::uint16_t QuilloModel::udpTunnel(Descriptor& d) {
    if (Get16(d, kOpcode) == aq::kDelUdpTunnel) {
        const std::uint8_t index = d[aq::kTunnelIndexByte];
        if (index >= tunnels_.size() || !tunnels_[index])
            return aq::kRcNoEntry;
        // The slot is emptied in place, not removed from the vector, so the indexes the host holds
        // for other tunnels stay valid.
        tunnels_[index].reset();
        return aq::kRcOk;
    }
    // The port alone decides whether a tunnel is a duplicate, so the same port with another
    // protocol is refused too. That test runs before the search for room: on a full table a
    // duplicate answers invalid, not out of space.
    const UdpTunnel tunnel{Get16(d, kParam0), d[aq::kTunnelProtocolByte]};
    if (tunnel.port == 0)
        return aq::kRcInvalid;
    // One filter per UDP port.
    for (const std::optional<UdpTunnel>& t : tunnels_)
        if (t && t->port == tunnel.port)
            return aq::kRcInvalid;
    // The lowest free slot is taken, so an index given back by a delete is used again. A table of
    // size 0 has no slot and refuses the first add.
    const auto free = std::find(tunnels_.begin(), tunnels_.end(), std::nullopt);
    if (free == tunnels_.end())
        return aq::kRcNoSpace;
    *free = tunnel;
    // The index fits its byte because the setting allows at most 256 entries, which makes 255 the
    // highest index.
    d[aq::kTunnelIndexByte] = std::uint8_t(free - tunnels_.begin());
    return aq::kRcOk;
}

// ---- RSS ----------------------------------------------------------------------------------------------

bool QuilloModel::vsiNumberKnown(std::uint16_t number) const {
    // Compares the numbers vsiNumber gives for the switch's VSI elements, so a VSI is known as
    // long as its element is in the switch.
    for (const SwitchElement& e : switch_)
        if (e.type == sw::kElementVsi && vsiNumber(e.seid) == number)
            return true;
    return false;
}

// Looks up without creating an entry, unlike rss_[vsi]; null means that neither a key nor a table
// was set for this VSI since the last power-on or restart.
const QuilloModel::RssState* QuilloModel::rss(std::uint16_t vsi) const {
    const auto it = rss_.find(vsi);
    return it != rss_.end() ? &it->second : nullptr;
}

// Handles the four key and table commands. The buffer is the input of a set and is overwritten in
// place by a get, whose length goes out through `returned`.
std::uint16_t QuilloModel::rssCommand(Descriptor& d, std::vector<std::uint8_t>& buffer,
                                      std::size_t* returned) {
    const std::uint16_t opcode = Get16(d, kOpcode);
    // The word holds the VSI number together with a valid bit; without that bit the number is not
    // looked at and the command is refused.
    const std::uint16_t vsiWord = Get16(d, kParam0);
    if (!(Get16(d, kFlags) & aq::kFlagIndirect) || !(vsiWord & aq::kRssVsiValid))
        return aq::kRcInvalid;
    const std::uint16_t vsi = std::uint16_t(aq::kRssVsi.get(vsiWord));
    if (!vsiNumberKnown(vsi))
        return aq::kRcNoEntry;
    const bool set = opcode == aq::kSetRssKey || opcode == aq::kSetRssLut;
    if (opcode == aq::kSetRssKey || opcode == aq::kGetRssKey) {
        // A longer buffer is allowed; just its first kRssKeyBytes are used, and a get leaves the
        // rest as it was.
        if (buffer.size() < aq::kRssKeyBytes)
            return aq::kRcInvalid;
        if (set) {
            rss_[vsi].key.assign(buffer.begin(), buffer.begin() + aq::kRssKeyBytes);
            return aq::kRcOk;
        }
        // A key never set reads 0.
        const RssState* state = rss(vsi);
        // The zeros must go in before the copy. A VSI that had only its table set has an entry
        // with an empty key, and then nothing is copied over them.
        std::fill_n(buffer.begin(), aq::kRssKeyBytes, 0);
        if (state)
            std::copy_n(state->key.begin(), std::min(state->key.size(), aq::kRssKeyBytes), buffer.begin());
        *returned = aq::kRssKeyBytes;
        return aq::kRcOk;
    }
    // The PF's table lives in the lookup-table registers, four entries a register, the lowest byte first.
    const bool pfTable = Get16(d, 18) & aq::kRssPfTable;
    // The buffer's length is the number of entries to transfer. Any length from 1 up to the limit
    // of the chosen table is good, so a host may handle just the start of a table.
    const std::size_t size = buffer.size();
    if (size == 0 || size > (pfTable ? aq::kRssPfLutBytes : aq::kRssVsiLutBytes))
        return aq::kRcInvalid;
    // The VSI number was checked above but does not choose the table here: all VSIs that name the
    // PF's table reach the same registers.
    if (pfTable) {
        for (std::size_t i = 0; i < size; ++i) {
            // Entry 6, for example, lies in the second register (6 / 4 = 1) at shift 16 (6 % 4 =
            // 2).
            const std::uint32_t offset = reg::kRssLut + reg::kRssStride * std::uint32_t(i / 4);
            const unsigned shift = 8 * unsigned(i % 4);
            // One byte is changed and the other three are put back, so a table whose length is not
            // a multiple of 4 leaves the remaining entries of its last register alone.
            if (set)
                regs_.poke(offset, (regs_.peek(offset) & ~(0xFFu << shift)) | std::uint32_t(buffer[i])
                                                                                  << shift);
            else
                buffer[i] = std::uint8_t(regs_.peek(offset) >> shift);
        }
    } else if (set) {
        // The stored table is replaced as a whole. If 64 entries are followed by a set of 16, the
        // last 48 are gone and a later longer read shows zeros there.
        rss_[vsi].lut = buffer;
    } else {
        const RssState* state = rss(vsi);
        std::fill(buffer.begin(), buffer.end(), 0);
        if (state)
            std::copy_n(state->lut.begin(), std::min(state->lut.size(), size), buffer.begin());
    }
    *returned = set ? 0 : size;
    return aq::kRcOk;
}

// For these opcodes the flags do not tell a read from a write, so the opcode has to.
bool QuilloModel::AnswersInBuffer(std::uint16_t opcode) {
    // The RSS and alternate-RAM block reads go out with the buffer flag of the writes.
    return opcode == aq::kGetRssKey || opcode == aq::kGetRssLut || opcode == aq::kAltRamReadIndirect;
}

// ---- Element lists ------------------------------------------------------------------------------------

std::uint16_t QuilloModel::elementList(Descriptor& d, std::vector<std::uint8_t>& buffer) {
    // Add and remove share the checks and the counting; anything but the add opcode is treated as
    // a remove.
    const bool add = Get16(d, kOpcode) == aq::kAddElementList;
    const std::uint16_t type = Get16(d, 18) & kListTypeMask;
    const std::uint16_t count = Get16(d, 20);
    // A list is identified by its first value and its type together: value 0x12 with type 3 gives
    // 0x1203. The mask keeps the type below 8, so it cannot run into the value's bits.
    const std::uint32_t key = std::uint32_t(Get16(d, kParam0)) << 8 | type;
    const bool noElements = type == kListTypeNoElementsA || type == kListTypeNoElementsB;
    const bool listed = Get16(d, kFlags) & aq::kFlagIndirect;
    // The count in the descriptor must match the buffer exactly, at two bytes an element.
    if (listed && buffer.size() != std::size_t(count) * 2)
        return aq::kRcInvalid;
    // Without a buffer, two requests remain for the types that carry elements: none for an add,
    // and a remove with count 0, which clears the whole list. Types 4 and 5 pass either way.
    if (!listed && !noElements && (add || count != 0))
        return aq::kRcInvalid;
    // The room is shared by all lists, so the total is taken over all of them and not just the one
    // addressed.
    std::size_t used = 0;
    for (const auto& [k, list] : elementLists_)
        used += list.size();
    // Writes the elements in use and the room left, e.g. 10 and 54 of 64. The minimum keeps the
    // subtraction from wrapping. Bytes 20-23 also carried the request, so its count had to be read
    // first.
    const auto putCounts = [&](std::size_t inUse) {
        Put16(d, 20, std::uint16_t(inUse));
        Put16(d, 22,
              std::uint16_t(knobs_.fw.elementRoom - std::min<std::size_t>(inUse, knobs_.fw.elementRoom)));
    };
    std::vector<std::uint16_t> elements;
    // Stays empty when the command has no buffer, so an add of type 4 or 5 needs no room.
    for (std::size_t i = 0; listed && i + 1 < buffer.size(); i += 2)
        elements.push_back(Get16(buffer.data() + i));
    if (add) {
        Put16(d, 18, type);
        // An add that does not fit changes nothing; the counts still tell the host why.
        if (used + elements.size() > knobs_.fw.elementRoom) {
            putCounts(used);
            return aq::kRcNoSpace;
        }
        // This creates the list if it is new, even with no elements, and a later remove then finds
        // it. Elements are appended without a search for duplicates, and each copy takes up room.
        std::vector<std::uint16_t>& list = elementLists_[key];
        list.insert(list.end(), elements.begin(), elements.end());
        putCounts(used + elements.size());
        return aq::kRcOk;
    }
    // A lookup with find leaves no empty list behind when the host removes from one that does not
    // exist.
    const auto it = elementLists_.find(key);
    if (it == elementLists_.end()) {
        putCounts(used);
        return aq::kRcNoEntry;
    }
    std::vector<std::uint16_t>& list = it->second;
    const std::size_t before = list.size();
    // Every copy of a named element goes. Elements that are not in the list are passed over
    // without an error.
    if (listed)
        std::erase_if(list, [&](std::uint16_t e) {
            return std::find(elements.begin(), elements.end(), e) != elements.end();
        });
    else
        list.clear();
    // The total falls by what was really removed: if a list of 5 is asked to drop two values and
    // holds one of them once, it falls by 1. This must come before the erase below, which ends the
    // life of `list`.
    used -= before - list.size();
    // An emptied list disappears, so another remove for the same key answers that there is no
    // entry.
    if (list.empty())
        elementLists_.erase(it);
    putCounts(used);
    return aq::kRcOk;
}

// ---- Profiles -----------------------------------------------------------------------------------------

std::uint16_t QuilloModel::writeProfile(Descriptor& d, std::vector<std::uint8_t>& buffer) {
    // The track id is read first because both the failures and the success path overwrite this
    // field with their information word.
    const std::uint32_t track = Get32(d, kParam1);
    // A failure reports the byte offset of the trouble in the section and a value that goes with
    // it, in the fields that held the request's parameters.
    const auto fail = [&](std::uint16_t rc, std::uint32_t offset, std::uint32_t info) {
        Put32(d, kParam0, offset);
        Put32(d, kParam1, info);
        return rc;
    };
    // A section is its 16-byte header and as many data bytes as the header says; nothing else fits.
    if (!(Get16(d, kFlags) & aq::kFlagBufferIn) || buffer.size() < kSectionHeaderBytes)
        return fail(aq::kRcInvalid, 0, 0);
    const std::uint32_t type = Get32(buffer.data() + kSectionTypeAt);
    const std::uint32_t size = Get32(buffer.data() + kSectionSizeAt);
    // The sum is made in 64 bits, so a huge size cannot wrap. A size of 48 needs a buffer of
    // exactly 64 bytes.
    if (std::uint64_t(size) + kSectionHeaderBytes != buffer.size())
        return fail(aq::kRcInvalid, kSectionSizeAt, size);
    // Only well-formed sections are counted, so one refused above does not bring the chosen
    // failure nearer. The failing section is counted but not stored, and the next one succeeds
    // again.
    ++profileWrites_;
    if (knobs_.fw.profileFailAt != 0 && profileWrites_ == knobs_.fw.profileFailAt)
        return fail(aq::kRcIoError, kSectionHeaderBytes, type);
    // Sections are kept in the order they arrive, header included, whatever their type.
    profileSections_.push_back({track, type, buffer});
    Put32(d, kParam0, 0);
    Put32(d, kParam1, 0);
    // Other section types end here. So does an applied record under 64 bytes, which is stored and
    // answered with success but does not touch the list.
    if (type != kSectionAppliedRecord || buffer.size() < kAppliedNameAt + 32)
        return aq::kRcOk;
    // The applied-profile record: byte 24 = 1 adds the profile to the firmware's list, else removes it.
    AppliedProfile p;
    p.trackId = Get32(buffer.data() + kAppliedTrackAt);
    p.version = Get32(buffer.data() + kAppliedVersionAt);
    std::copy_n(buffer.begin() + kAppliedNameAt, p.name.size(), p.name.begin());
    const auto same = [&](const AppliedProfile& q) { return q.trackId == p.trackId; };
    // Any entry with this track id goes first, for an add as well as a remove. Registering a
    // profile again thus replaces it at the end of the list and needs no extra room: with 16 of 16
    // listed, the count drops to 15 and the add fits.
    std::erase_if(appliedProfiles_, same);
    // For a remove the work is already done, and removing a profile that was not listed succeeds
    // too.
    if (buffer[kAppliedAddAt] == 1) {
        if (appliedProfiles_.size() >= knobs_.fw.profileRoom)
            return fail(aq::kRcNoSpace, kAppliedAddAt, std::uint32_t(appliedProfiles_.size()));
        appliedProfiles_.push_back(p);
    }
    return aq::kRcOk;
}

// Builds the full list first and cuts it afterwards. Two profiles make 4 + 2 × 48 = 100 bytes.
std::uint16_t QuilloModel::readProfiles(std::vector<std::uint8_t>& buffer, std::size_t* returned) {
    std::vector<std::uint8_t> answer(kProfileListHeader + kProfileRecordBytes * appliedProfiles_.size(), 0);
    // The count covers all applied profiles even if the buffer is too short for their records, so
    // it can exceed the number of records that arrive.
    Put32(answer.data(), std::uint32_t(appliedProfiles_.size()));
    for (std::size_t i = 0; i < appliedProfiles_.size(); ++i) {
        std::uint8_t* r = answer.data() + kProfileListHeader + kProfileRecordBytes * i;
        Put32(r, appliedProfiles_[i].trackId);
        Put32(r + 4, appliedProfiles_[i].version);
        std::copy(appliedProfiles_[i].name.begin(), appliedProfiles_[i].name.end(), r + kProfileRecordNameAt);
    }
    // As much of the list as the buffer holds.
    *returned = std::min(answer.size(), buffer.size());
    // The cut is made by bytes, so the last record may be partial; buffer bytes beyond the answer
    // are left as they were.
    std::copy_n(answer.begin(), *returned, buffer.begin());
    return aq::kRcOk;
}

// ---- Commands the firmware only takes ----------------------------------------------------------------

bool QuilloModel::IsOpaqueCommand(std::uint16_t opcode) {
    return std::find(std::begin(kOpaqueCommands), std::end(kOpaqueCommands), opcode) !=
           std::end(kOpaqueCommands);
}

// Null means the opcode has not come since power-on. Otherwise the bytes are the descriptor from
// byte 16 on, followed by the buffer if the host sent one.
const std::vector<std::uint8_t>* QuilloModel::opaqueReceived(std::uint16_t opcode) const {
    const auto it = opaqueReceived_.find(opcode);
    return it != opaqueReceived_.end() ? &it->second : nullptr;
}

std::uint16_t QuilloModel::opaqueCommand(std::uint16_t opcode, Descriptor& d,
                                         std::vector<std::uint8_t>& buffer, std::size_t* returned) {
    // Each command replaces the record of the one before it with the same opcode; there is no
    // history.
    std::vector<std::uint8_t>& received = opaqueReceived_[opcode];
    received.assign(d.begin() + kParam0, d.end());
    if (!(Get16(d, kFlags) & aq::kFlagIndirect))
        return aq::kRcOk;
    // The host's data goes in after the parameters, and the command returns here without an answer
    // in the buffer.
    if (Get16(d, kFlags) & aq::kFlagBufferIn) {
        received.insert(received.end(), buffer.begin(), buffer.end());
        return aq::kRcOk;
    }
    // An opcode no test prepared gets an empty answer here, which leaves the buffer all zeros.
    const std::vector<std::uint8_t>& answer = opaqueAnswers_[opcode];
    std::fill(buffer.begin(), buffer.end(), 0);
    // An answer longer than the host's buffer is cut; a shorter one is followed by zeros, and the
    // whole buffer counts as returned.
    std::copy_n(answer.begin(), std::min(answer.size(), buffer.size()), buffer.begin());
    *returned = buffer.size();
    return aq::kRcOk;
}

} // namespace hwasim::quillo
