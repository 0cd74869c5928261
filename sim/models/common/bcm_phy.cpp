// The host-loaded PHY (bcm_phy.h).
#include "common/bcm_phy.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

namespace {

constexpr std::uint32_t kMmdPma = 1, kMmdPcs = 3, kMmdVendor = 30;
constexpr std::uint16_t kControl = 0x0000, kResetBit = 0x8000, kControlReady = 0x2040;
constexpr std::uint16_t kMemCommand = 0xA817, kMemAddressLow = 0xA819, kMemAddressHigh = 0xA81A;
constexpr std::uint16_t kMemDataLow = 0xA81B, kMemDataHigh = 0xA81C;
constexpr std::uint16_t kMemWrite = 0x0009, kMemStream = 0x0038, kMemIdle = 0x0000;
constexpr std::uint16_t kFirmwareStatus = 0x400D;
// Both top bits must be compared, since the CRC error value contains the good bit too. A good
// image whose word 0 is 0x00011234 reads as 0x5234.
constexpr std::uint16_t kStatusGood = 0x4000, kStatusCrcError = 0xC000, kStatusVersionMask = 0x3FFF;

// The scale turns milliseconds into the nanoseconds of resetNs: the default 20 becomes 20,000,000,
// the same as the initialiser in BcmPhyConfig.
constexpr Setting<BcmPhyConfig> kBcmSettings[] = {
    {.key = "bcm_reset_ms",
     .store = Into<&BcmPhyConfig::resetNs>,
     .def = 20,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help = "how long a reset of the Broadcom PHY's 1.0x0000 or 3.0x0000 (bit 15) lasts before the register "
             "reads 0x2040"},
};

} // namespace

SettingsDoc BcmPhy::Document() {
    return DocumentSettings("bcm-phy", kBcmSettings);
}

void BcmPhy::ApplySettings(ModelParams& params, BcmPhyConfig& config) {
    hwasim::ApplySettings(params, kBcmSettings, config);
}

// Works bit by bit, low bit first, without a table. No bytes give 0, and the ASCII digits 1 to 9
// give 0xCBF43926.
std::uint32_t BcmPhy::ImageCrc(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (unsigned bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

BcmPhy::BcmPhy(BcmPhyConfig config, Clock clock) : config_(config), clock_(std::move(clock)) {
    powerOn();
}

// Empties processor memory, so the host must load again. It does not start the processor; the end
// of a PMA reset does that. The write log, the counters and the fault switches carry over.
void BcmPhy::powerOn() {
    latched_ = {};
    regs_.clear();
    memory_.clear();
    streamed_.clear();
    streaming_ = false;
    if (config_.id != 0) {
        regs_[Key(kMmdPma, 2)] = std::uint16_t(config_.id >> 16);
        regs_[Key(kMmdPma, 3)] = std::uint16_t(config_.id);
    }
    regs_[Key(kMmdPma, kControl)] = kControlReady;
    regs_[Key(kMmdPcs, kControl)] = kControlReady;
    pmaResetting_ = pcsResetting_ = false;
    running_ = good_ = false;
}

// Unwritten words count as 0, so a boot select word the host has not touched means boot from RAM.
std::uint32_t BcmPhy::memoryWord(std::uint32_t address) const {
    const auto it = memory_.find(address);
    return it != memory_.end() ? it->second : 0;
}

// No timer runs: a finished reset takes effect at the next read of any register, before that
// register's value is formed. A reset written at 1,000,000 ns with the default length ends at the
// first read from 21,000,000 on, and until then the accessors show the old state.
std::uint16_t BcmPhy::read(std::uint32_t mmd, std::uint16_t reg) {
    mmd &= 0x1F;
    // A reset ends when its time is up (never while stuck); the PMA's end starts the processor.
    if (pmaResetting_ && !resetStuck && now() >= pmaResetUntilNs_) {
        pmaResetting_ = false;
        regs_[Key(kMmdPma, kControl)] = kControlReady;
        // Memory is examined now, not when the reset was written, so words loaded in between still
        // count.
        startProcessor();
    }
    if (pcsResetting_ && !resetStuck && now() >= pcsResetUntilNs_) {
        pcsResetting_ = false;
        regs_[Key(kMmdPcs, kControl)] = kControlReady;
    }
    if (mmd == kMmdVendor && reg == kFirmwareStatus)
        return running_ && !statusLost
                   ? std::uint16_t(good_ ? kStatusGood | (streamed_.front() & kStatusVersionMask)
                                         : kStatusCrcError)
                   : std::uint16_t(0);
    return regs_[Key(mmd, reg)];
}

void BcmPhy::write(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value) {
    mmd &= 0x1F;
    // Logged ahead of the checks below, so writes dropped by the read-only status register appear
    // as well.
    writes.emplace_back(mmd << 16 | reg, value);
    if ((mmd == kMmdPma || mmd == kMmdPcs) && reg == kControl) {
        if (!(value & kResetBit)) {
            regs_[Key(mmd, reg)] = value;
            return;
        }
        ++resets_;
        // A second reset write during a reset is counted too and moves the deadline out.
        regs_[Key(mmd, reg)] = kResetBit;
        if (mmd == kMmdPma) {
            pmaResetting_ = true;
            pmaResetUntilNs_ = now() + config_.resetNs;
            running_ = good_ = false; // the processor stops until the reset ends
        } else {
            // Has its own deadline and leaves the processor running.
            pcsResetting_ = true;
            pcsResetUntilNs_ = now() + config_.resetNs;
        }
        return;
    }
    if (mmd == kMmdVendor && reg == kFirmwareStatus)
        return; // read only
    regs_[Key(mmd, reg)] = value;
    if (mmd != kMmdPma)
        return;
    if (reg == kMemCommand) {
        memoryCommand(value);
    } else if (reg == kMemDataLow && streaming_) {
        // The stream takes a word at each low half, the high half written just before it.
        const std::uint32_t word = std::uint32_t(regs_[Key(kMmdPma, kMemDataHigh)]) << 16 | value;
        // High half 0xE59F followed by low half 0x1018 stores 0xE59F1018. A high half that is not
        // rewritten is used again for the next word.
        memory_[streamAddress_] = word;
        streamed_.push_back(word);
        streamAddress_ += 4;
    }
}

void BcmPhy::memoryCommand(std::uint16_t command) {
    const std::uint32_t address =
        std::uint32_t(regs_[Key(kMmdPma, kMemAddressHigh)]) << 16 | regs_[Key(kMmdPma, kMemAddressLow)];
    switch (command) {
    case kMemWrite:
        memory_[address] =
            std::uint32_t(regs_[Key(kMmdPma, kMemDataHigh)]) << 16 | regs_[Key(kMmdPma, kMemDataLow)];
        break;
    case kMemStream:
        streaming_ = true;
        streamAddress_ = address;
        streamed_.clear();
        break;
    // Closing keeps the streamed words, which startProcessor needs when the reset ends.
    case kMemIdle:
        streaming_ = false;
        break;
    default:
        break;
    }
}

void BcmPhy::startProcessor() {
    // Counts attempts, including those that end in the ROM.
    ++starts_;
    bool stub = memoryWord(kBootSelect) == 0;
    for (std::size_t i = 0; i < kBootStub.size(); ++i)
        stub = stub && memoryWord(kStubAddress + 4 * std::uint32_t(i)) == kBootStub[i];
    if (!stub || streamed_.empty()) {
        running_ = good_ = false; // the ROM runs: no firmware status
        return;
    }
    running_ = true;
    std::vector<std::uint8_t> bytes;
    // Leaves out the last word, the CRC, and unpacks the rest low byte first: 0xE59F1018 becomes
    // 18, 10, 9F, E5.
    for (std::size_t i = 0; i + 1 < streamed_.size(); ++i)
        for (unsigned b = 0; b < 4; ++b)
            bytes.push_back(std::uint8_t(streamed_[i] >> (8 * b)));
    // Two words are required because the CRC of no bytes is 0, so a lone zero word would otherwise
    // pass. A failed image still counts as running, which is what makes the status read 0xC000
    // instead of 0.
    good_ = streamed_.size() >= 2 && streamed_.back() == ImageCrc(bytes);
}

} // namespace hwasim::common
