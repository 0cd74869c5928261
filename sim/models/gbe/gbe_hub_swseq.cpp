// The software-sequencing block of the hub's flash controller and the platform's SPI part behind it.
#include "gbe/gbe_hub_swseq.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gbe/gbe_hub_model.h"

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kSsStatusControl = kFlashWindow + 0x90; // status 7:0, control 31:8
constexpr std::uint32_t kSsPrefixTypes = kFlashWindow + 0x94;   // prefixes 15:0, opcode types 31:16
constexpr std::uint32_t kSsMenuLow = kFlashWindow + 0x98;
constexpr std::uint32_t kSsMenuHigh = kFlashWindow + 0x9C;
constexpr std::uint32_t kFlAddress = kFlashWindow + 0x08;
constexpr std::uint32_t kFlData = kFlashWindow + 0x10;

constexpr std::uint32_t kInProgress = 1u << 0;
constexpr std::uint32_t kDone = 1u << 2;
constexpr std::uint32_t kError = 1u << 3;
constexpr std::uint32_t kStatusReadOnly = 0xFFu & ~(kDone | kError);
constexpr std::uint32_t kGo = 1u << 9;
constexpr std::uint32_t kPrefix = 1u << 10;
constexpr std::uint32_t kSecondPrefix = 1u << 11;
constexpr Field kMenuIndex{12, 3};
constexpr Field kByteCount{16, 2}; // count - 1
constexpr std::uint32_t kDataCycle = 1u << 22;
constexpr unsigned kTypesShift = 16;
constexpr std::uint32_t kTypeWrite = 1;
constexpr std::uint32_t kTypeAddress = 2;
constexpr std::uint32_t kSpiAddressMask = 0x00FFFFFF;

// What a cycle is to the function's refusals, by its opcode type and control: a data write programs
// (bytes or the status register), an addressed write without data erases, a read reads, and the rest
// (write enable and disable, a chip erase) are commands.
common::Transaction CycleKind(std::uint32_t type, std::uint32_t control) {
    const bool data = (control & kDataCycle) != 0;
    if ((type & kTypeWrite) == 0)
        return common::Transaction::NvmRead;
    if (data)
        return common::Transaction::FlashProgram;
    return (type & kTypeAddress) != 0 ? common::Transaction::FlashErase : common::Transaction::Command;
}

// The descriptor section.
constexpr std::uint8_t kSignature[4] = {0x5A, 0xA5, 0xF0, 0x0F}; // 0x0FF0A55A, little-endian
constexpr std::uint32_t kMapByte = 4;
constexpr std::uint8_t kComponentSection = 0x03; // in 16-byte units
constexpr std::uint32_t kDensityUnit = 512 * 1024;

// The part's own times (a platform part is fast; the controller waits for it).
constexpr std::uint64_t kProgramNs = 20'000;
constexpr std::uint64_t kEraseNs = 2'000'000;
constexpr std::uint64_t kChipEraseNs = 50'000'000;
constexpr std::uint64_t kStatusWriteNs = 1'000'000;

std::string checkFlashSize(const HubSpiKnobs&, const SettingValue& v) {
    return v.integer > 0 && (v.integer & (v.integer - 1)) == 0 ? "" : "not a power of two";
}

constexpr Setting<HubSpiKnobs> kSpiSettings[] = {
    {.key = "spi_flash_size",
     .type = SettingType::Size,
     .store = Into<&HubSpiKnobs::flashBytes>,
     .def = 1 << 20,
     .min = 512 * 1024,
     .max = 16 * 1024 * 1024,
     .expected = "expected \"512K\" to \"16M\", a power of two",
     .check = checkFlashSize,
     .docType = "size",
     .help = "size of the platform's SPI part (`\"512K\"` to `\"16M\"`, a power of two); the descriptor's "
             "density field follows it"},
    {.key = "spi_jedec_id",
     .store = Into<&HubSpiKnobs::jedecId>,
     .def = 0xEF4014,
     .min = 0,
     .max = 0xFFFFFF,
     .hex = true,
     .help = "answer to read-id 0x9F: manufacturer, type and capacity byte (bits 23:16, 15:8, 7:0), "
             "repeated while the part stays selected; 0: no answer (the line reads 0xFF)"},
    {.key = "spi_id_90",
     .store = Into<&HubSpiKnobs::id90>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "answer to 0x90 and three address bytes: bits 15:8, then bits 7:0, repeated; 0: no answer"},
    {.key = "spi_id_ab",
     .store = Into<&HubSpiKnobs::idAB>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "answer to 0xAB and three address bytes, as `spi_id_90`"},
    {.key = "spi_id_15",
     .store = Into<&HubSpiKnobs::id15>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "answer to 0x15 (no address bytes), as `spi_id_90`"},
    {.key = "spi_descriptor",
     .type = SettingType::Boolean,
     .store = Into<&HubSpiKnobs::descriptor>,
     .def = true,
     .help = "the part starts with a flash descriptor (signature 0x0FF0A55A in bytes 0-3); `false`: erased"},
    {.key = "spi_error_next",
     .store = Into<&HubSpiKnobs::errorNext>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .expected = "expected a non-negative integer",
     .help = "the next N software-sequenced cycles end with the error bit and send the part nothing"},
};

unsigned DensityCode(std::uint32_t bytes) {
    unsigned code = 0;
    while (code < 7 && (std::uint64_t{kDensityUnit} << code) < bytes)
        ++code;
    return code;
}

} // namespace

std::span<const Register<HubSpiSequencer>> HubSpiSequencer::registerRows() {
    using S = HubSpiSequencer;
    static constexpr Register<S> kRows[] = {
        // Status bits 7:0: bit 0 cycle in progress, bit 2 done, bit 3 error. Control bits 31:8:
        // bit 9 go, bit 10 prefix, bit 11 second prefix, bits 14:12 menu index, bits 17:16 byte
        // count - 1, bit 22 data cycle.
        {.name = "SSFSTS_SSFCTL",
         .offset = kSsStatusControl,
         .readOnly = kStatusReadOnly,
         .writeOneToClear = kDone | kError,
         .onRead = &S::statusRead,
         .onWrite = &S::controlWritten,
         .group = kHubPlatformResetGroup},
        // Prefix opcodes (bits 7:0 first, 15:8 second), opcode types (bits 31:16, two per entry).
        {.name = "PREOP_OPTYPE", .offset = kSsPrefixTypes, .group = kHubPlatformResetGroup},
        // The opcode menu, entry 0 in bits 7:0 of the first.
        {.name = "OPMENU0", .offset = kSsMenuLow, .group = kHubPlatformResetGroup},
        {.name = "OPMENU1", .offset = kSsMenuHigh, .group = kHubPlatformResetGroup},
    };
    return kRows;
}

void HubSpiSequencer::addRows(RegisterFile& regs) {
    regs_ = &regs;
    regs.add(*this, registerRows());
}

void HubSpiSequencer::applySettings(ModelParams& params) {
    ApplySettings(params, kSpiSettings, knobs_);
}

SettingsDoc HubSpiSequencer::documentSettings() {
    return DocumentSettings("gbe-hub-spi", kSpiSettings);
}

void HubSpiSequencer::attach(Hooks hooks) {
    hooks_ = std::move(hooks);
    flash_.assign(knobs_.flashBytes, 0xFF);
    if (knobs_.descriptor && flash_.size() > kHubRegionUnit) {
        std::memcpy(flash_.data(), kSignature, sizeof kSignature);
        flash_[kMapByte] = kComponentSection;
        flash_[kComponentSection * 16u] = static_cast<std::uint8_t>(DensityCode(knobs_.flashBytes));
    }
    common::SpiNorConfig config;
    if (knobs_.jedecId != 0) {
        config.jedecId =
            std::array<std::uint8_t, 3>{std::uint8_t(knobs_.jedecId >> 16), std::uint8_t(knobs_.jedecId >> 8),
                                        std::uint8_t(knobs_.jedecId)};
        config.jedecIdRepeats = true;
    }
    if (knobs_.id90 != 0)
        config.id90 = std::uint16_t(knobs_.id90);
    if (knobs_.idAB != 0)
        config.idAB = std::uint16_t(knobs_.idAB);
    if (knobs_.id15 != 0)
        config.id15 = std::uint16_t(knobs_.id15);
    config.programNs = kProgramNs;
    config.sectorEraseNs = kEraseNs;
    config.chipEraseNs = kChipEraseNs;
    config.statusWriteNs = kStatusWriteNs;
    part_ = std::make_unique<common::SpiNorFlash>(std::span<std::uint8_t>(flash_), config, hooks_.clock,
                                                  [this] { copyLanOut(); });
    part_->setPowerCut(hooks_.powerCut);
    // The function's refusals see the sequencer's cycles (runCycle), one transaction each; the part
    // itself refuses nothing, so that a cycle is not counted twice.
    active_ = false;
    hung_ = false;
    failAtEnd_ = false;
    copyLanIn();
}

void HubSpiSequencer::powerOn() {
    active_ = false;
    hung_ = false;
    failAtEnd_ = false;
    if (part_)
        part_->powerOn();
}

void HubSpiSequencer::copyLanIn() {
    if (!hooks_.lanRegion)
        return;
    const std::span<std::uint8_t> lan = hooks_.lanRegion();
    const std::size_t n =
        std::min<std::size_t>(lan.size(), flash_.size() - std::min<std::size_t>(flash_.size(), kLanBase));
    if (n != 0)
        std::memcpy(flash_.data() + kLanBase, lan.data(), n);
}

void HubSpiSequencer::copyLanOut() {
    if (!hooks_.lanRegion)
        return;
    const std::span<std::uint8_t> lan = hooks_.lanRegion();
    const std::size_t n =
        std::min<std::size_t>(lan.size(), flash_.size() - std::min<std::size_t>(flash_.size(), kLanBase));
    if (n == 0 || std::memcmp(lan.data(), flash_.data() + kLanBase, n) == 0)
        return;
    std::memcpy(lan.data(), flash_.data() + kLanBase, n);
    if (hooks_.lanChanged)
        hooks_.lanChanged();
}

void HubSpiSequencer::finishIfReady() {
    if (active_ && !hung_ && part_ && !part_->busy()) {
        active_ = false;
        regs_->stored(kSsStatusControl) |= failAtEnd_ ? kError : kDone;
        failAtEnd_ = false;
    }
}

// A read while a cycle runs is the host's poll for its end, which the function's refusals can turn down:
// refused (or landed and then refused), it shows the cycle still in progress this once; never completed,
// every read does until the next power-on; off the bus, it reads all ones.
std::uint32_t HubSpiSequencer::statusRead(RegisterAccess& a) {
    const bool polled = active_;
    finishIfReady();
    if (polled && hooks_.refusals != nullptr) {
        const common::Verdict verdict = hooks_.refusals->pass(common::Transaction::Poll, kSsStatusControl);
        if (verdict == common::Verdict::OffBus)
            return std::uint32_t(common::Refusals::AllOnes(4));
        if (common::Unanswered(verdict)) {
            active_ = true;
            hung_ = true;
            regs_->stored(kSsStatusControl) &= ~kDone;
        }
        if (verdict != common::Verdict::Go)
            return (a.value | kInProgress) & ~kDone;
    }
    return (a.value & ~kInProgress) | (active_ ? kInProgress : 0);
}

void HubSpiSequencer::controlWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.mask & a.value & kGo))
        return;
    a.value &= ~kGo;
    finishIfReady();
    if (active_)
        return; // go is ignored while a cycle runs
    runCycle(a.value);
}

void HubSpiSequencer::runCycle(std::uint32_t control) {
    ++cycles_;
    std::uint32_t& status = regs_->stored(kSsStatusControl);
    const unsigned index = kMenuIndex.get(control);
    const std::uint8_t opcode =
        std::uint8_t(regs_->peek(index < 4 ? kSsMenuLow : kSsMenuHigh) >> (8 * (index % 4)));
    const std::uint32_t prefixTypes = regs_->peek(kSsPrefixTypes);
    const std::uint32_t type = (prefixTypes >> (kTypesShift + 2 * index)) & 3u;
    const bool write = (type & kTypeWrite) != 0;

    bool error = part_ == nullptr;
    if (knobs_.errorNext > 0) {
        --knobs_.errorNext;
        error = true;
    }
    // A change the image file cannot take fails as a failed cycle would, rather than being lost.
    if (!error && (write || (control & kPrefix)) && hooks_.mayModify && !hooks_.mayModify())
        error = true;
    if (error) {
        status |= kError;
        return;
    }
    // Every cycle is a transaction the function's refusals see (by its opcode): a refused one ends with
    // the error bit and sends the part nothing, one never completed stays in progress until the next
    // power-on, one landed and then refused reaches the part and ends with the error bit once the part is
    // done with it.
    const common::Verdict verdict =
        hooks_.refusals != nullptr ? hooks_.refusals->pass(CycleKind(type, control), opcode) : common::Verdict::Go;
    if (verdict == common::Verdict::Refuse) {
        status |= kError;
        return;
    }
    if (common::Unanswered(verdict)) {
        active_ = true;
        hung_ = true;
        return;
    }

    copyLanIn();
    if (control & kPrefix) {
        const std::uint8_t prefix = std::uint8_t(prefixTypes >> ((control & kSecondPrefix) ? 8 : 0));
        transaction(std::span(&prefix, 1), 0, nullptr);
    }
    std::vector<std::uint8_t> out{opcode};
    if (type & kTypeAddress) {
        const std::uint32_t address = regs_->peek(kFlAddress) & kSpiAddressMask;
        out.push_back(std::uint8_t(address >> 16));
        out.push_back(std::uint8_t(address >> 8));
        out.push_back(std::uint8_t(address));
    }
    unsigned readBytes = 0;
    if (control & kDataCycle) {
        const unsigned count = kByteCount.get(control) + 1;
        if (write) {
            const std::uint32_t data = regs_->peek(kFlData);
            for (unsigned i = 0; i < count; ++i)
                out.push_back(std::uint8_t(data >> (8 * i)));
        } else {
            readBytes = count;
        }
    }
    std::vector<std::uint8_t> in;
    transaction(out, readBytes, &in);
    if (readBytes != 0) {
        std::uint32_t& data = regs_->stored(kFlData);
        for (unsigned i = 0; i < readBytes; ++i)
            data = (data & ~(0xFFu << (8 * i))) | (std::uint32_t(in[i]) << (8 * i));
    }
    active_ = true;
    failAtEnd_ = verdict == common::Verdict::LandThenFail;
    finishIfReady();
}

// One select of the part, mode 0: the part samples on the rising edge and changes its data line on
// the falling one.
void HubSpiSequencer::transaction(std::span<const std::uint8_t> out, unsigned readBytes,
                                  std::vector<std::uint8_t>* in) {
    common::SpiNorFlash& part = *part_;
    part.lines(true, false, true);
    for (const std::uint8_t byte : out) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool b = ((byte >> bit) & 1) != 0;
            part.lines(true, false, b);
            part.lines(true, true, b);
        }
    }
    for (unsigned i = 0; i < readBytes; ++i) {
        std::uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            part.lines(true, false, false);
            value = std::uint8_t((value << 1) | (part.dataOut() ? 1 : 0));
            part.lines(true, true, false);
        }
        in->push_back(value);
    }
    part.lines(true, false, false);
    part.lines(false, false, false);
}

} // namespace hwasim::gbe
