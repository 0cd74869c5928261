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

constexpr std::uint32_t kWordStart = 1u << 0;
constexpr std::uint32_t kWordDone = 1u << 1;

bool isPowerOfTwo(std::int64_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

unsigned log2Of(std::size_t v) {
    unsigned n = 0;
    while ((std::size_t(1) << (n + 1)) <= v)
        ++n;
    return n;
}

} // namespace

void GbeEepromModel::describe(FunctionSpec& spec, ModelParams& params) {
    describeMac(spec, params, false, kEepromDefaultMac);
    spec.device = 0xF0E0;

    const std::string type = params.getString("eeprom", "spi");
    if (type == "spi")
        kind_ = Kind::Spi;
    else if (type == "microwire")
        kind_ = Kind::Microwire;
    else
        params.fail("eeprom", "expected \"spi\" or \"microwire\"");

    const bool spi = kind_ == Kind::Spi;
    const std::int64_t bits = params.getInt("address_bits", spi ? 8 : 6);
    if (spi ? (bits != 8 && bits != 16) : (bits != 6 && bits != 8)) {
        params.fail("address_bits",
                    spi ? "expected 8 or 16 for an SPI part" : "expected 6 or 8 for a Microwire part");
    } else {
        addressBits_ = unsigned(bits);
    }
    if (!spi)
        addressBits_ = addressBits_ == 8 ? 8 : 6;

    const std::size_t maxWords = spi ? (addressBits_ == 8 ? 256 : 32768) : (std::size_t(1) << addressBits_);
    const std::size_t defWords = spi ? (addressBits_ == 8 ? 256 : 2048) : maxWords;
    const std::int64_t w = params.getInt("eeprom_words", std::int64_t(defWords));
    if (!isPowerOfTwo(w) || w < 64 || std::size_t(w) > maxWords)
        params.fail("eeprom_words", "expected a power of two from 64 to " + std::to_string(maxWords));
    else
        words_ = std::size_t(w);

    const unsigned defPage = addressBits_ == 8 ? 8 : (words_ == 32768 ? 128 : 32);
    const std::int64_t page = params.getInt("page_bytes", defPage);
    if (!isPowerOfTwo(page) || page > 256)
        params.fail("page_bytes", "expected a power of two up to 256");
    else
        pageBytes_ = unsigned(page);

    const std::int64_t writeUs = params.getInt("write_us", std::int64_t(eeKnobs_.writeNs / 1000));
    if (writeUs < 0)
        params.fail("write_us", "expected a non-negative integer");
    else
        eeKnobs_.writeNs = std::uint64_t(writeUs) * 1000;
    const std::int64_t eerdUs = params.getInt("eerd_us", std::int64_t(eeKnobs_.eerdNs / 1000));
    if (eerdUs < 0)
        params.fail("eerd_us", "expected a non-negative integer");
    else
        eeKnobs_.eerdNs = std::uint64_t(eerdUs) * 1000;
    eeKnobs_.eerdTimeout = params.getBool("eerd_timeout", false);
    eeKnobs_.eewrTimeout = params.getBool("eewr_timeout", false);
    eeKnobs_.requestGrant = params.getBool("request_grant", true);
    eeKnobs_.grantWithheld = params.getBool("grant_withheld", false);
    if (params.has("eec_bits")) {
        const std::int64_t v = params.getInt("eec_bits", 0);
        if (v < 0 || (v & ~0x7F00))
            params.fail("eec_bits", "expected bits 14:8 only (a value from 0 to 0x7F00)");
        else
            eecBits_ = std::uint32_t(v);
    }
}

void GbeEepromModel::attachNvm() {
    store_ = &ctx_->store("nvm", words_ * 2, 0xFF);
    if (store_->createdFromDefault()) {
        EepromImageSpec spec;
        spec.size = words_;
        spec.mac = defaultMac_;
        const std::vector<std::uint8_t> image = BuildEepromImage(spec);
        std::copy(image.begin(), image.end(), store_->data());
        persist();
    }
    MacAddress inImage{};
    if (macGiven_ && nvmStationAddress(&inImage) && inImage != defaultMac_)
        ctx_->log("mac: the image holds %s; the key's %s applies to a new image only",
                  FormatMac(inImage).c_str(), FormatMac(defaultMac_).c_str());
    if (store_->size() != words_ * 2)
        ctx_->log("nvm: image of %lu bytes for an EEPROM of %lu words; the part uses the first %lu bytes",
                  static_cast<unsigned long>(store_->size()), static_cast<unsigned long>(words_),
                  static_cast<unsigned long>(words_ * 2));
    auto clock = [this] { return now(); };
    auto programmed = [this] { persist(); };
    if (kind_ == Kind::Spi)
        part_ = std::make_unique<SpiEeprom>(store_->data(), words_ * 2, addressBits_, pageBytes_,
                                            eeKnobs_.writeNs, clock, programmed);
    else
        part_ = std::make_unique<MicrowireEeprom>(store_->data(), words_ * 2, addressBits_, eeKnobs_.writeNs,
                                                  clock, programmed);
    part_->powerOn();
}

void GbeEepromModel::persist() {
    store_->markDirty();
    std::string error;
    if (!store_->commit(&error) && ctx_)
        ctx_->log("nvm: %s", error.c_str());
}

void GbeEepromModel::flush() {
    if (!store_)
        return;
    std::string error;
    if (!store_->flush(&error) && ctx_)
        ctx_->log("nvm: %s", error.c_str());
}

std::uint16_t GbeEepromModel::word(std::size_t index) const {
    if (!store_ || index >= words_)
        return 0xFFFF;
    return WordAt(store_->data(), index);
}

bool GbeEepromModel::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(word(0), word(1), word(2));
    return true;
}

void GbeEepromModel::registersReset(ResetKind kind) {
    if (part_) {
        part_->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part_->powerOn();
    }
    connected_ = false;
    eerd_ = WordCycle{};
    eewr_ = WordCycle{};
}

// ---- EEC ----------------------------------------------------------------------------------------------

std::uint32_t GbeEepromModel::staticEecBits() const {
    std::uint32_t bits;
    if (eecBits_) {
        bits = *eecBits_;
    } else if (kind_ == Kind::Spi) {
        const unsigned sizeField = std::min(15u, log2Of(words_) - 6);
        bits = kEecPresent | reg::kEecAutoReadDone | (addressBits_ == 16 ? kEecSpiWide : 0) | sizeField << 11;
    } else {
        bits = kEecPresent | (addressBits_ == 8 ? reg::kEecAutoReadDone : 0);
    }
    // On SPI parts bit 9 tells that the hardware's load from the EEPROM is done.
    if (kind_ == Kind::Spi && (!knobs_.autoReadDone || reloading()))
        bits &= ~reg::kEecAutoReadDone;
    return bits;
}

bool GbeEepromModel::linesConnected() const {
    if (!eeKnobs_.requestGrant)
        return true;
    return (peek(reg::kEec) & kEecRequest) && !eeKnobs_.grantWithheld;
}

void GbeEepromModel::driveLines() {
    const bool connected = linesConnected();
    const std::uint32_t eec = stored(reg::kEec);
    part_->setWriteNs(eeKnobs_.writeNs);
    if (connected)
        part_->lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else if (connected_)
        part_->release();
    connected_ = connected;
}

std::uint32_t GbeEepromModel::readEec() {
    const std::uint32_t eec = stored(reg::kEec);
    std::uint32_t v = (eec & kEecWritable) | staticEecBits();
    const bool connected = linesConnected();
    if (eeKnobs_.requestGrant && connected)
        v |= kEecGrant;
    if (connected && connected_ && part_->dataOut())
        v |= kEecDataOut;
    return v;
}

void GbeEepromModel::writeEec(std::uint32_t value, unsigned lanes) {
    std::uint32_t& eec = stored(reg::kEec);
    eec = merge(eec, value, lanes) & kEecWritable;
    driveLines();
}

// ---- EERD / EEWR -------------------------------------------------------------------------------------

std::uint32_t GbeEepromModel::readRegister(std::uint32_t offset) {
    if (offset == reg::kEerd || offset == reg::kEewr) {
        const bool isRead = offset == reg::kEerd;
        const WordCycle& c = isRead ? eerd_ : eewr_;
        const bool timeout = isRead ? eeKnobs_.eerdTimeout : eeKnobs_.eewrTimeout;
        const bool done = c.active && !timeout && now() >= c.doneAt;
        std::uint32_t v = (c.address & 0x3FFF) << 2 | (done ? kWordDone : 0);
        if (!isRead)
            v |= std::uint32_t(c.data) << 16;
        else if (done)
            v |= std::uint32_t(word(c.address)) << 16;
        return v;
    }
    return GbeMacModel::readRegister(offset);
}

void GbeEepromModel::writeRegister(std::uint32_t offset, std::uint32_t value, unsigned lanes) {
    if (offset != reg::kEerd && offset != reg::kEewr) {
        GbeMacModel::writeRegister(offset, value, lanes);
        return;
    }
    const bool isRead = offset == reg::kEerd;
    WordCycle& c = isRead ? eerd_ : eewr_;
    // The register holds what was written last; only a start begins a cycle.
    const std::uint32_t v = merge(std::uint32_t(c.address) << 2 | std::uint32_t(c.data) << 16, value, lanes);
    if (!(lanes & 1) || !(value & kWordStart))
        return;
    c.active = true;
    c.address = (v >> 2) & 0x3FFF;
    c.data = std::uint16_t(v >> 16);
    c.doneAt = now() + (isRead ? eeKnobs_.eerdNs : eeKnobs_.writeNs);
    if (!isRead && c.address < words_) {
        PutWordAt(store_->data(), c.address, c.data);
        persist();
    }
}

} // namespace hwasim::gbe
