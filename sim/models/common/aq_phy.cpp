/*
 * Turns MDIO register writes into SPI traffic on a simulated flash, so a host can reach the memory
 * behind the PHY. A control word with bit 15 set runs a command inside write() itself, so
 * configuration, address and data registers must be filled beforehand. Registers, the flash
 * pointer and the selected state carry over between commands, which is how bursts and sequential
 * transfers continue. One of two flash models sits over the same byte array, and the select and
 * byte helpers hide which.
 */
#include "common/aq_phy.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

namespace {

constexpr std::uint16_t kControl = 0x0100;
constexpr std::uint16_t kAddressHigh = 0x0102;
constexpr std::uint16_t kAddressLow = 0x0103;
constexpr std::uint16_t kDataHigh = 0x0104;
constexpr std::uint16_t kDataLow = 0x0105;
constexpr std::uint16_t kConfiguration = 0xC450;
constexpr std::uint16_t kStandardControl = 0x0000;
constexpr std::uint16_t kFirmwareVersion = 0x0020;
constexpr std::uint16_t kVersionC885 = 0xC885;
constexpr std::uint16_t kVersionC88F = 0xC88F;
constexpr std::uint16_t kAlarms = 0xCC00;
constexpr std::uint16_t kOverTemperature = 0x4000;

constexpr std::uint16_t kExecute = 0x8000;
constexpr std::uint16_t kDataWrite = 0x4000;
constexpr std::uint16_t kBurst = 0x0400;
constexpr std::uint16_t kNvrBusy = 0x0100;
// The same bit as kExecute, but used in the standard control register and in the PMA control
// register's read value.
constexpr std::uint16_t kReset = 0x8000;

constexpr std::uint8_t kDataFlashManufacturer = 0x1F;
constexpr std::uint8_t kChipErase = 0xC7;
constexpr std::uint8_t kStatusNor = 0x05;
constexpr std::uint8_t kStatusDataFlash = 0xD7;
constexpr std::uint16_t kEraseFailed = 0x0020;

} // namespace

AqPhy::AqPhy(AqPhyConfig config, Clock clock)
    : config_(config), clock_(std::move(clock)), base_(config.address, config.id) {
    // A DataFlash part holds 528 bytes a page until it is switched to 512.
    const bool dataFlash = config_.jedecId[0] == kDataFlashManufacturer;
    // Filled with 0xFF, the erased state, and sized before a flash model is built over it. A
    // DataFlash part with flashBytes 0x200000 gets 4096 pages of 528 bytes, 0x210000 in all.
    memory_.assign(dataFlash ? config_.flashBytes / 512 * 528 : config_.flashBytes, 0xFF);
    if (dataFlash) {
        DataFlashConfig df;
        df.id = config_.jedecId;
        df.binaryPages = config_.dataFlashBinaryPages;
        dataFlash_ = std::make_unique<DataFlash>(memory_, df);
    } else {
        SpiNorConfig nor;
        nor.jedecId = config_.jedecId;
        nor.aaiProgram.clear();
        nor_ = std::make_unique<SpiNorFlash>(memory_, nor, clock_);
    }
    powerOn();
}

// Clears the registers, and with them the over-temperature alarm, then puts the version words
// back. The array, the command log, the reset count and a recorded erase failure carry over.
void AqPhy::powerOn() {
    base_.reset();
    regs_.clear();
    reg(kNvrMmd, kFirmwareVersion) = config_.firmwareVersion;
    reg(kNvrMmd, kVersionC885) = config_.versionC885;
    reg(kNvrMmd, kVersionC88F) = config_.versionC88F;
    pointer_ = 0;
    selected_ = false;
    resetUntilNs_ = 0;
    if (dataFlash_)
        dataFlash_->powerOn();
    if (nor_)
        nor_->powerOn();
}

void AqPhy::setOverTemperature(bool alarm) {
    std::uint16_t& alarms = reg(kNvrMmd, kAlarms);
    alarms = std::uint16_t(alarm ? (alarms | kOverTemperature) : (alarms & ~kOverTemperature));
}

std::uint16_t AqPhy::read(std::uint32_t mmd, std::uint16_t r) const {
    if (mmd == MdioPhy::kMmdPma && r == 0) {
        const std::uint16_t control = base_.read(mmd, r);
        // A reset at 5,000,000 ns with the default resetNs reads as busy until the clock reaches
        // 305,000,000. While stuck, a nonzero deadline is enough, so one reset since power-on
        // keeps the bit set.
        const bool resetting = resetStuck ? resetUntilNs_ != 0 : clock_() < resetUntilNs_;
        return std::uint16_t(resetting ? (control | kReset) : (control & ~kReset));
    }
    // Uses find rather than reg(), which would insert an entry and cannot be called from a const
    // method.
    const auto it = regs_.find(mmd << 16 | r);
    if (mmd == kNvrMmd && r == kControl) {
        const std::uint16_t control = it != regs_.end() ? it->second : 0;
        return std::uint16_t(nvrBusy ? (control | kNvrBusy) : control);
    }
    if (it != regs_.end())
        return it->second;
    return base_.read(mmd, r);
}

void AqPhy::write(std::uint32_t mmd, std::uint16_t r, std::uint16_t value) {
    if (mmd != kNvrMmd) {
        base_.write(mmd, r, value);
        return;
    }
    switch (r) {
    case kControl:
        // The busy bit is not stored because read() adds it from the knob. With nvrStuck the
        // stored execute bit stays set for the host to see.
        reg(mmd, r) = std::uint16_t(value & ~kNvrBusy);
        if ((value & kExecute) != 0 && !nvrStuck) {
            execute(value);
            reg(mmd, r) = std::uint16_t(value & ~(kExecute | kNvrBusy));
        }
        return;
    case kAddressHigh:
    case kAddressLow:
        reg(mmd, r) = value;
        // Rebuilt from both registers, which do not follow the pointer as commands advance it.
        // After 4 bytes from 0x0001FFFC the pointer is 0x00020000, yet writing only a low half of
        // 0 gives 0x00010000.
        pointer_ = std::uint32_t(reg(mmd, kAddressHigh)) << 16 | reg(mmd, kAddressLow);
        return;
    case kStandardControl:
        if ((value & kReset) != 0) {
            resets_++;
            resetUntilNs_ = clock_() + config_.resetNs;
        }
        reg(mmd, r) = std::uint16_t(value & ~kReset);
        return;
    default:
        reg(mmd, r) = value;
        return;
    }
}

void AqPhy::select() {
    if (dataFlash_)
        dataFlash_->select();
    else
        nor_->lines(true, false, true);
    selected_ = true;
}

void AqPhy::deselect() {
    if (dataFlash_)
        dataFlash_->deselect();
    else
        nor_->lines(false, false, true);
    selected_ = false;
}

void AqPhy::send(std::uint8_t byte) {
    if (dataFlash_) {
        (void)dataFlash_->transfer(byte);
        return;
    }
    // Most significant bit first: the level is set with the clock low, then held while the clock
    // rises.
    for (int bit = 7; bit >= 0; bit--) {
        const bool level = ((byte >> bit) & 1) != 0;
        nor_->lines(true, false, level);
        nor_->lines(true, true, level);
    }
}

std::uint8_t AqPhy::receive() {
    if (dataFlash_)
        return dataFlash_->transfer(0xFF);
    std::uint8_t byte = 0;
    // Each bit is sampled in the low phase, after the falling edge and before the next rise. The
    // clock stays high after a byte, so the next byte's first call makes the falling edge.
    for (int bit = 7; bit >= 0; bit--) {
        nor_->lines(true, false, true);
        byte = std::uint8_t(byte << 1 | (nor_->dataOut() ? 1 : 0));
        nor_->lines(true, true, true);
    }
    return byte;
}

// One command: unless a burst continues, select the part and send the opcode, the address and the
// dummy bytes; then the data phase; deselect unless the command bursts on.
void AqPhy::execute(std::uint16_t control) {
    // For example 0x0413 means 4 data bytes, 1 dummy byte and 3 address bytes. The data field can
    // hold up to 7 but is capped at 4, the capacity of the two data registers.
    const std::uint16_t configuration = reg(kNvrMmd, kConfiguration);
    const unsigned dataBytes = std::min(4u, unsigned(configuration >> 8) & 7);
    const unsigned dummyBytes = unsigned(configuration >> 4) & 7;
    const unsigned addressBytes = configuration & 3;
    const std::uint8_t opcode = std::uint8_t(control);
    const bool continuing = selected_;
    // Logged before the pointer moves, so the entry keeps the starting address; its data words are
    // filled in at the end.
    commands.push_back({control, pointer_, 0, 0});

    if (!continuing && opcode == kChipErase && eraseFails) {
        eraseFailed_ = true; // the part refuses: nothing reaches the array
        commands.back().dataLow = reg(kNvrMmd, kDataLow);
        commands.back().dataHigh = reg(kNvrMmd, kDataHigh);
        return;
    }
    // A continued burst skips this, so the opcode in its control word is not sent.
    if (!continuing) {
        select();
        send(opcode);
        // High byte first: with 3 address bytes, pointer 0x012345 goes out as 01, 23, 45.
        for (unsigned i = addressBytes; i > 0; i--)
            send(std::uint8_t(pointer_ >> (8 * (i - 1))));
        for (unsigned i = 0; i < dummyBytes; i++)
            send(0);
    }
    std::uint16_t& low = reg(kNvrMmd, kDataLow);
    std::uint16_t& high = reg(kNvrMmd, kDataHigh);
    if ((control & kDataWrite) != 0) {
        const std::uint8_t bytes[4] = {std::uint8_t(low), std::uint8_t(low >> 8), std::uint8_t(high),
                                       std::uint8_t(high >> 8)};
        for (unsigned i = 0; i < dataBytes; i++)
            send(bytes[i]);
    } else if (dataBytes > 0) {
        // Bytes not received stay 0, so a one-byte read also clears the high data register. A
        // command with no data bytes leaves both registers alone.
        std::uint8_t bytes[4] = {0, 0, 0, 0};
        for (unsigned i = 0; i < dataBytes; i++)
            bytes[i] = receive();
        low = std::uint16_t(bytes[0] | bytes[1] << 8);
        high = std::uint16_t(bytes[2] | bytes[3] << 8);
        if (!continuing && eraseFailed_ && (opcode == kStatusNor || opcode == kStatusDataFlash))
            low |= kEraseFailed;
    }
    // SPI flash begins a program or erase when it is deselected, so the last command of a burst
    // has to clear the burst bit.
    if ((control & kBurst) == 0)
        deselect();
    if (addressBytes > 0)
        pointer_ += dataBytes;
    commands.back().dataLow = low;
    commands.back().dataHigh = high;
}

} // namespace hwasim::common
