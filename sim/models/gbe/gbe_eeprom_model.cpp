// "gbe-eeprom": the gigabit controller with a serial EEPROM behind its EEC bit-bang lines.
#include "gbe/gbe_eeprom_model.h"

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
constexpr std::uint32_t kEecSpiWide = 1u << 10;
// Bits software can change: the lines, bits 5:4, the request, and bits 15 up.
constexpr std::uint32_t kEecWritable = 0xFFFF8077;

// EERD and EEWR.
constexpr std::uint32_t kWordStart = 1u << 0;
constexpr std::uint32_t kWordDone = 1u << 1;
constexpr Field kWordAddress{2, 14};
constexpr Field kWordData{16, 16};

// Microwire parts address whole words, so 6 bits give 1 << 6 = 64 words and 8 bits give 256. A
// 16-bit SPI part stops at 32768 words, the 64 KiB that 16 bits of byte address can reach.
std::size_t maxWords(const EepromKnobs& k) {
    if (k.kind == EepromKind::Spi)
        return k.addressBits == 8 ? 256 : 32768;
    return std::size_t(1) << k.addressBits;
}

// The sizes the part may have: SPI parts of 8 address bits up to 256 words, of 16 up to 32768; a
// Microwire part up to 2^address_bits.
common::NvmProfile EepromProfile(const EepromKnobs& k) {
    common::NvmProfile p;
    p.maxWords = maxWords(k);
    // Only a 16-bit SPI part defaults below its maximum: 2048 words against 32768. For the others
    // the default is the largest size.
    p.defaultWords = k.kind == EepromKind::Spi ? (k.addressBits == 8 ? 256 : 2048) : p.maxWords;
    p.wordsDocType =
        "integer from 64: SPI to 256 (8 bits) or 32768 (16 bits), Microwire to 2^`address_bits`; a "
        "power of two";
    p.wordsDocDefault = "SPI 256 (8 bits) or 2048 (16 bits); Microwire 2^`address_bits`";
    p.writeHelp = "program cycle time (also EEWR)";
    return p;
}

// `address_bits` reads k.kind in both its default and its check, so the `eeprom` row has to stand
// before it.
constexpr Setting<EepromKnobs> kEepromSettings[] = {
    {.key = "eeprom",
     .type = SettingType::Choice,
     .store = Into<&EepromKnobs::kind>,
     .def = 0,
     .choices = "spi|microwire",
     .expected = "expected \"spi\" or \"microwire\"",
     .help = "the part"},
    {.key = "address_bits",
     .store = Into<&EepromKnobs::addressBits>,
     .defaultOf = [](const EepromKnobs& k) -> std::int64_t { return k.kind == EepromKind::Spi ? 8 : 6; },
     .check = [](const EepromKnobs& k, const SettingValue& v) -> std::string {
         if (k.kind == EepromKind::Spi)
             return v.integer == 8 || v.integer == 16 ? "" : "expected 8 or 16 for an SPI part";
         return v.integer == 6 || v.integer == 8 ? "" : "expected 6 or 8 for a Microwire part";
     },
     .docDefault = "SPI `8` (or `16`), Microwire `6` (or `8`)",
     .help = "address width"},
    // `eeprom_words`, `eerd_us` and `write_us` are the NVM backing's (common/nvm_backing.h).
    {.key = "page_bytes",
     .store = Into<&EepromKnobs::pageBytes>,
     .max = 256,
     .powerOfTwo = true,
     .expected = "expected a power of two up to 256",
     .docDefault = "8 (8 bits), 32 (16 bits), 128 (32768 words)",
     .help = "SPI page size"},
    {.key = "eerd_timeout",
     .type = SettingType::Boolean,
     .store = Into<&EepromKnobs::eerdTimeout>,
     .def = false,
     .help = "EERD never reports done"},
    {.key = "eewr_timeout",
     .type = SettingType::Boolean,
     .store = Into<&EepromKnobs::eewrTimeout>,
     .def = false,
     .help = "EEWR never reports done"},
    {.key = "request_grant",
     .type = SettingType::Boolean,
     .store = Into<&EepromKnobs::requestGrant>,
     .def = true,
     .help = "`false`: a part without request and grant (the lines always reach it, bit 7 reads 0)"},
    {.key = "grant_withheld",
     .type = SettingType::Boolean,
     .store = Into<&EepromKnobs::grantWithheld>,
     .def = false,
     .help = "firmware keeps the EEPROM: the grant never comes"},
    {.key = "eec_bits",
     .store = Into<&EepromKnobs::eecBits>,
     .min = 0,
     .max = 0x7F00,
     .hex = true,
     .expected = "expected bits 14:8 only (a value from 0 to 0x7F00)",
     .check = [](const EepromKnobs&, const SettingValue& v) -> std::string {
         // The range check alone would let through a value such as 0x0081, which is below 0x7F00
         // but sets bits 7 and 0.
         return (v.integer & ~0x7F00) ? "bits outside 14:8" : "";
     },
     .docDefault = "computed",
     .help = "EEC bits 14:8 as given (for chips whose EEC layout differs)"},
    {.key = "size_word_locked",
     .type = SettingType::Boolean,
     .store = Into<&EepromKnobs::sizeWordLocked>,
     .def = false,
     .help = "the firmware locks word 0x12: program cycles and EEWR leave it, only the firmware's patch "
             "rewrites it"},
    {.key = "fw_patch_us",
     .store = Into<&EepromKnobs::fwPatchUs>,
     .def = 10000,
     .max = kMaxMicroseconds,
     .help = "time the firmware takes to run the size-word patch after a restart with SWSM bit 2 set (FWSM "
             "bit 0 set meanwhile); negative: it never ends"},
};

constexpr std::uint32_t kSwsmFwPatch = 1u << 2;
constexpr std::uint32_t kFwsmEepromBusy = 1u << 0;
constexpr unsigned kSizeWord = 0x12;

} // namespace

std::span<const Register<GbeEepromModel>> GbeEepromModel::registerRows() {
    using M = GbeEepromModel;
    // EEC keeps its writable bits in the register file and has the rest worked out on each read.
    // EERD and EEWR are read only in full: their state lives in eerd_ and eewr_, filled by the
    // write handler and turned back into a register value by the read handler.
    static constexpr Register<M> kRows[] = {
        // Bit 0 clock, bit 1 chip select, bit 2 data in, bit 3 data out (from the part), bit 6
        // request, bit 7 grant, bit 8 present; SPI parts: bit 9 auto-read done, bit 10 16-bit
        // addressing, bits 14:11 log2(words) - 6; Microwire parts: bit 9 set for 8 address bits.
        // The lines reach the part only while the grant is given.
        {.name = "EEC",
         .offset = reg::kEec,
         .readOnly = ~kEecWritable,
         .onRead = &M::eecRead,
         .onWrite = &M::eecWritten},
        // Bit 0 start, bit 1 done, bits 15:2 word address, bits 31:16 data.
        {.name = "EERD",
         .offset = reg::kEerd,
         .readOnly = ~0u,
         .onRead = &M::eerdRead,
         .onWrite = &M::eerdWritten},
        {.name = "EEWR",
         .offset = reg::kEewr,
         .readOnly = ~0u,
         .onRead = &M::eewrRead,
         .onWrite = &M::eewrWritten},
    };
    return kRows;
}

GbeEepromModel::GbeEepromModel() {
    regs_.add(*this, registerRows());
    regs_.add(dma_, GbeDma::fifoWindowRows(0x10000));
    mng_.setRestartHandler([this] { return firmwareRestart(); });
}

void GbeEepromModel::describe(FunctionSpec& spec, ModelParams& params) {
    dma_.knobs().packetBufferKb = 64; // 40 KB receive, 24 KB transmit at power-on
    describeMac(spec, params, false, kEepromDefaultMac, "m88");
    spec.device = 0xF0E0;

    // The order matters: the kind and address width must be known before EepromProfile can derive
    // the size limits, and the profile must be in place before the backing applies `eeprom_words`.
    // With 16 address bits on SPI, the profile then allows 32768 words and defaults to 2048.
    ApplySettings(params, kEepromSettings, eeKnobs_);
    common::NvmKnobs& nvm = nvm_.knobs();
    nvm.profile = EepromProfile(eeKnobs_);
    nvm_.applySettings(params);
    // The backing gets copies. A later change to these fields in eeKnobs_ would alter what EEC
    // reports without changing the part behind it.
    nvm.kind = eeKnobs_.kind;
    nvm.addressBits = eeKnobs_.addressBits;
    nvm.pageBytes = eeKnobs_.pageBytes;
}

std::vector<SettingsDoc> GbeEepromModel::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-eeprom", kEepromSettings));
    // Must follow the push_back directly, because tables.back() has to be the "gbe-eeprom" table.
    // The profile comes from default knobs here; its wordsDoc texts do not depend on them and
    // cover SPI and Microwire alike.
    common::NvmBacking::InsertRows(tables.back(), "address_bits",
                                   common::NvmBacking::Document(EepromProfile(EepromKnobs{})));
    return tables;
}

void GbeEepromModel::attachNvm() {
    const std::size_t words = nvm_.knobs().words;
    nvm_.setPowerCut(powerCut_);
    nvm_.setRefusals(refusals_);
    // The backing is sized in bytes, two per word: 256 words make 512 bytes. The callback builds
    // an image with the configured MAC address, and the smaller of the two sizes bounds the copy.
    nvm_.open(*ctx_, words * 2, "an EEPROM of " + std::to_string(words) + " words",
              [this, words](std::span<std::uint8_t> bytes) {
                  EepromImageSpec spec;
                  spec.size = words;
                  spec.mac = knobs_.mac;
                  const std::vector<std::uint8_t> image = BuildEepromImage(spec);
                  std::copy_n(image.begin(), std::min(image.size(), bytes.size()), bytes.begin());
              });
    noteImageStationAddress();
    nvm_.attachEeprom([this] { return now(); });
}

void GbeEepromModel::flush() {
    nvm_.flush();
}

bool GbeEepromModel::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(word(0), word(1), word(2));
    // True whatever words 0 to 2 hold; neither the address nor the image checksum is looked at
    // here.
    return true;
}

void GbeEepromModel::registersReset(ResetKind kind) {
    // Comes first so that a patch run still pending cannot fire after the reset and change word
    // 0x12, FWSM and SWSM.
    cancelPatch();
    if (common::SerialEeprom* part = nvm_.part()) {
        // Any reset drops the lines, but only the two power kinds restart the part itself. Before
        // attach there is no part, hence the null test.
        part->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part->powerOn();
    }
    // With connected_ false, EEC bit 3 reads 0 until an EEC write drives the lines again. Clearing
    // eewr_ does not take a word back: startWordCycle has already handed it to the backing.
    connected_ = false;
    eerd_ = WordCycle{};
    eewr_ = WordCycle{};
}

// ---- EEC ----------------------------------------------------------------------------------------------

std::uint32_t GbeEepromModel::staticEecBits() const {
    std::uint32_t bits;
    if (eeKnobs_.eecBits) {
        bits = *eeKnobs_.eecBits;
    } else if (eeKnobs_.kind == Kind::Spi) {
        // An SPI part of 2048 words with 16-bit addresses has size field 11 - 6 = 5, so the bits
        // are 5 << 11 = 0x2800 plus present 0x100, auto-read done 0x200 and wide 0x400: 0x2F00.
        const unsigned sizeField = EecSizeField(words());
        bits = kEecPresent | reg::kEecAutoReadDone | (eeKnobs_.addressBits == 16 ? kEecSpiWide : 0) |
               sizeField << 11;
    } else {
        // Bit 9 means 8 address bits on a Microwire part, which is why the auto-read step below
        // leaves these parts alone. That step does apply to an `eec_bits` override on an SPI part.
        bits = kEecPresent | (eeKnobs_.addressBits == 8 ? reg::kEecAutoReadDone : 0);
    }
    // On SPI parts bit 9 tells that the hardware's load from the EEPROM is done.
    if (eeKnobs_.kind == Kind::Spi && (!knobs_.autoReadDone || reloading()))
        bits &= ~reg::kEecAutoReadDone;
    return bits;
}

bool GbeEepromModel::linesConnected() const {
    if (!eeKnobs_.requestGrant)
        return true;
    // The grant is not stored. It follows from the request bit and the knobs each time it is asked
    // for, so a changed knob shows at the next EEC access.
    return (peek(reg::kEec) & kEecRequest) && !eeKnobs_.grantWithheld;
}

void GbeEepromModel::driveLines() {
    const bool connected = linesConnected();
    const std::uint32_t eec = stored(reg::kEec);
    common::SerialEeprom& eeprom = part();
    // Passed on at each EEC write, since tests may change these knobs at any time. A locked word
    // of -1 means that no word is locked.
    eeprom.setWriteNs(nvm_.knobs().writeNs);
    eeprom.setLockedWord(eeKnobs_.sizeWordLocked ? long(kSizeWord) : -1);
    if (connected)
        eeprom.lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else if (connected_)
        eeprom.release();
    // Remembers the last state so that losing the grant releases the part once, on the change, and
    // not again at each later write without a grant.
    connected_ = connected;
}

std::uint32_t GbeEepromModel::eecRead(RegisterAccess& a) {
    std::uint32_t v = (a.value & kEecWritable) | staticEecBits();
    const bool connected = linesConnected();
    if (eeKnobs_.requestGrant && connected)
        v |= kEecGrant;
    // connected_ is needed as well as connected: when a knob has just opened the lines, no EEC
    // write has driven the part yet, and its data line must not show.
    if (connected && connected_ && part().dataOut())
        v |= kEecDataOut;
    return v;
}

void GbeEepromModel::eecWritten(RegisterAccess&, std::uint32_t) {
    driveLines();
}

// ---- EERD / EEWR -------------------------------------------------------------------------------------

std::uint32_t GbeEepromModel::wordRegister(const WordCycle& c, bool isRead) const {
    const bool timeout = isRead ? eeKnobs_.eerdTimeout : eeKnobs_.eewrTimeout;
    // No event marks the end of a cycle; done is worked out from the clock at each read. Before
    // the first start c.active is false, so done reads 0.
    const bool done = c.active && !timeout && now() >= c.doneAt;
    // Example: EERD of word 3 holding 0xABCD reads 0x0000000C while busy (3 << 2) and 0xABCD000E
    // once done. The read data is fetched when the register is read and only after done, while
    // EEWR shows its data at once.
    std::uint32_t v = kWordAddress.of(c.address) | (done ? kWordDone : 0);
    if (!isRead)
        v |= kWordData.of(c.data);
    else if (done)
        v |= kWordData.of(word(c.address));
    return v;
}

void GbeEepromModel::startWordCycle(WordCycle& c, bool isRead, const RegisterAccess& a) {
    // Only a write of the start bit does anything: it takes the address (and, for EEWR, the data)
    // from the bytes written over those of the last cycle.
    if (!(a.written & kWordStart))
        return;
    // Rebuilds the register as the last cycle left it, so a narrow write changes just its own
    // bytes. A 16-bit write of 0x0009 selects word 2 and keeps the data of the last cycle.
    const std::uint32_t last = kWordAddress.of(c.address) | kWordData.of(c.data);
    const std::uint32_t v = (last & ~a.mask) | a.written;
    c.active = true;
    c.address = kWordAddress.get(v);
    c.data = std::uint16_t(kWordData.get(v));
    c.doneAt = now() + (isRead ? nvm_.knobs().eerdNs : nvm_.knobs().writeNs);
    // wordCycleGoes gets a pointer to doneAt and so can move the end of the cycle. When it returns
    // false the cycle still runs and only the store is skipped.
    const bool goes = wordCycleGoes(isRead ? common::Transaction::NvmRead : common::Transaction::NvmWrite, c.address, &c.doneAt);
    // The word is stored at the start of the cycle, not when done appears. An EEWR to the locked
    // word 0x12 still reports done but drops its data.
    if (goes && !isRead && !(eeKnobs_.sizeWordLocked && c.address == kSizeWord))
        nvm_.setWord(c.address, c.data);
}

// ---- Firmware patch of the size word -------------------------------------------------------------------

bool GbeEepromModel::firmwareRestart() {
    // Without a context there is no clock to schedule the patch on, so a restart before attach is
    // treated like one without a patch request.
    if (!(peek(reg::kSwsm) & kSwsmFwPatch) || !ctx_)
        return false;
    // Leaves at most one run pending: a second restart starts the wait afresh.
    cancelPatch();
    stored(reg::kFwsm) |= kFwsmEepromBusy;
    // A negative time schedules nothing, so FWSM bit 0 stays set. The sign is tested before the
    // cast to unsigned; 10000 us become 10000000 ns.
    if (eeKnobs_.fwPatchUs >= 0)
        patchEvent_ = ctx_->schedule(now() + std::uint64_t(eeKnobs_.fwPatchUs) * 1000, [this] {
            // The event has fired, so its id is dropped before anything could try to cancel it.
            patchEvent_.reset();
            finishPatch();
        });
    return true;
}

void GbeEepromModel::finishPatch() {
    const std::size_t at = word(kSizeWordPatchPointer);
    const std::array<std::uint16_t, kSizeWordPatchWords> known = SizeWordPatchBlock();
    // Bounds the whole block before any word is compared. A blank pointer of 0xFFFF fails here
    // even on the largest part of 32768 words.
    bool recognised = at + kSizeWordPatchWords <= words();
    for (unsigned i = 0; recognised && i < kSizeWordPatchWords; ++i)
        recognised = word(at + i) == known[i];
    if (!recognised) {
        ++patchesRefused_;
        ctx_->log(
            "firmware: no patch it knows at EEPROM word 0x%lX; it keeps the EEPROM (FWSM bit 0 stays set)",
            static_cast<unsigned long>(at));
        return;
    }
    // Writes through the backing and so bypasses the lock, which is applied to EEWR in
    // startWordCycle and to the bit-banged part in driveLines. The two status bits clear only
    // after the word is in place.
    nvm_.setWord(kSizeWord, word(kChecksumWord));
    ++patchesRun_;
    stored(reg::kFwsm) &= ~kFwsmEepromBusy;
    stored(reg::kSwsm) &= ~kSwsmFwPatch;
}

// Stops the pending run without touching FWSM bit 0: firmwareRestart sets the bit again itself,
// and registersReset calls this as part of a reset.
void GbeEepromModel::cancelPatch() {
    if (patchEvent_ && ctx_)
        ctx_->cancel(*patchEvent_);
    patchEvent_.reset();
}

} // namespace hwasim::gbe
