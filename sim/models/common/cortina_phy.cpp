/*
 * Models a PHY whose one register map is reached over both MDIO and I2C, with an EEPROM behind a
 * few of the registers. MDIO cycles latch a register number per device and then read or write it;
 * I2C bytes are collected until a start or stop shows that a request is whole. Both ways end in
 * read() and write(), so a command written over either bus runs at once, inside the write. A
 * master sees the outcome by reading the done bit afterwards.
 */
#include "common/cortina_phy.h"

namespace hwasim::common {

namespace {

constexpr std::uint16_t kIdRegister = 0x0000;
constexpr std::uint16_t kReload = 0x000D;
constexpr std::uint16_t kVersion = 0x0024;
constexpr std::uint16_t kCommand = 0x5005;
constexpr std::uint16_t kStatus = 0x5006;
constexpr std::uint16_t kAddress = 0x5007;
constexpr std::uint16_t kReadData = 0x5008;
constexpr std::uint16_t kWriteData = 0x5009;
constexpr std::uint16_t kReloadKey = 0xDEAD;
constexpr std::uint16_t kDone = 0x0001;
constexpr std::uint16_t kReadByte = 1;
constexpr std::uint16_t kWriteByte = 2;
// What the PHY answers after a repeated start: a rejected read request, a write it took.
constexpr std::uint8_t kRejectedHigh = 0xBA, kRejectedLow = 0xDA, kRejectedCheck = 0xBD;
constexpr std::uint8_t kWriteDone = 0xFF;

// The complement of the ones'-complement sum of the bytes.
std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; i++) {
        sum += bytes[i];
        // Folding the carry back after each byte keeps the sum within 8 bits. For 0xFF and 0x02:
        // 0x101 folds to 0x02, and the complement returned is 0xFD.
        sum = (sum & 0xFF) + (sum >> 8);
    }
    return std::uint8_t(~sum);
}

// Bit 0 of the high byte is the read flag and is masked off. 0xA0, 0x05 gives 0x5000 | 0x05 =
// 0x5005; the highest register reachable this way is 0x7FFF.
std::uint16_t RegisterOf(std::uint8_t high, std::uint8_t low) {
    return std::uint16_t((high & 0xFE) << 7 | low);
}

} // namespace

CortinaPhy::CortinaPhy(CortinaPhyConfig config) : config_(config), eeprom_(config.eepromBytes, 0xFF) {
    powerOn();
}

// The EEPROM, the latched MDIO addresses and the counters and logs survive; registers go back to
// reading 0, apart from the id and the version.
void CortinaPhy::powerOn() {
    regs_.clear();
    other_.clear();
    regs_[kVersion] = config_.firmwareVersion;
    i2c_ = I2c::Idle;
    readRegister_.reset();
}

std::uint16_t CortinaPhy::read(std::uint16_t reg) const {
    if (reg == kIdRegister)
        return kId;
    const auto it = regs_.find(reg);
    return it != regs_.end() ? it->second : 0;
}

void CortinaPhy::write(std::uint16_t reg, std::uint16_t value) {
    // Logged before the register is looked at, so a write to the read-only id shows up here too.
    registerWrites.push_back({reg, value});
    switch (reg) {
    case kIdRegister:
        return;
    case kReload:
        if (value == kReloadKey)
            reloads_++;
        break;
    case kCommand:
        // Stored before it runs, so the command register reads back even a command that failed.
        regs_[reg] = value;
        command(value);
        return;
    default:
        break;
    }
    regs_[reg] = value;
}

void CortinaPhy::command(std::uint16_t value) {
    const std::uint32_t address = regs_[kAddress];
    // Done is cleared first, so the early return below leaves it clear for an unknown command, the
    // failing byte or an address past the EEPROM.
    regs_[kStatus] = std::uint16_t(regs_[kStatus] & ~kDone);
    if ((value != kReadByte && value != kWriteByte) || (failAt && *failAt == address) ||
        address >= eeprom_.size())
        return;
    if (value == kReadByte) {
        regs_[kReadData] = eeprom_[address];
    } else if (PowerCut::Powered(powerCut_)) {
        eeprom_[address] = std::uint8_t(regs_[kWriteData]);
        eepromWrites.push_back(address);
        PowerCut::Cycled(powerCut_);
    }
    regs_[kStatus] |= kDone;
}

std::uint16_t CortinaPhy::readCycle(std::uint32_t mmd) {
    const std::uint16_t reg = latched_[mmd & 0x1F];
    if (mmd == 0)
        return read(reg);
    // The device number sits above the 16-bit register in the key: device 1, register 0x8000 is
    // 0x18000.
    const auto it = other_.find(mmd << 16 | reg);
    return it != other_.end() ? it->second : 0;
}

void CortinaPhy::writeCycle(std::uint32_t mmd, std::uint16_t value) {
    const std::uint16_t reg = latched_[mmd & 0x1F];
    if (mmd == 0)
        write(reg, value);
    else
        other_[mmd << 16 | reg] = value;
}

void CortinaPhy::i2cStart() {
    // A repeated start after a read's set-up keeps the latched register, or marks the request rejected
    // when its checksum is wrong. After a whole write it applies the write, which the read that follows
    // confirms with its check byte.
    reply_ = Reply::None;
    if (i2c_ == I2c::Writing && bytes_.size() == 3 && (bytes_[0] & 1) != 0) {
        if (Checksum(bytes_.data(), 2) == bytes_[2])
            readRegister_ = RegisterOf(bytes_[0], bytes_[1]);
        else
            reply_ = Reply::Rejected;
    } else if (i2c_ == I2c::Writing && bytes_.size() == 5 && (bytes_[0] & 1) == 0 &&
               Checksum(bytes_.data(), 4) == bytes_[4]) {
        write(RegisterOf(bytes_[0], bytes_[1]), std::uint16_t(bytes_[2] << 8 | bytes_[3]));
        reply_ = Reply::WriteDone;
    }
    // Emptied so that the stop that follows does not apply the same write a second time.
    bytes_.clear();
    i2c_ = I2c::Address;
}

bool CortinaPhy::i2cWrite(std::uint8_t byte) {
    switch (i2c_) {
    case I2c::Address:
        if ((byte & 0xFE) != config_.i2cAddress) {
            // Stays deaf to every byte until the next start or stop.
            i2c_ = I2c::Ignored;
            return false;
        }
        // Counts address bytes that matched, so a combined read counts twice.
        i2cTransfers_++;
        if ((byte & 1) == 0) {
            i2c_ = I2c::Writing;
            return true;
        }
        i2c_ = I2c::Reading;
        // The whole answer is built at the address byte, so its value and checksum belong to one
        // reading of the register.
        answer_.clear();
        answered_ = 0;
        if (readRegister_) {
            const std::uint16_t value = read(*readRegister_);
            answer_ = {std::uint8_t(value >> 8), std::uint8_t(value)};
            answer_.push_back(Checksum(answer_.data(), 2));
        } else if (reply_ == Reply::Rejected) {
            answer_ = {kRejectedHigh, kRejectedLow, kRejectedCheck};
        } else if (reply_ == Reply::WriteDone) {
            answer_ = {kWriteDone};
        }
        return true;
    case I2c::Writing:
        // A sixth byte is still acknowledged, but the count is then no longer five and neither a
        // stop nor a repeated start applies the write.
        bytes_.push_back(byte);
        // A write's checksum byte: acknowledged only when it matches.
        if (bytes_.size() == 5 && (bytes_[0] & 1) == 0)
            return Checksum(bytes_.data(), 4) == byte;
        return true;
    default:
        return false;
    }
}

std::uint8_t CortinaPhy::i2cRead() {
    // Past the end of the answer, or when not addressed for reading, the bus reads as undriven.
    if (i2c_ != I2c::Reading || answered_ >= answer_.size())
        return 0xFF;
    return answer_[answered_++];
}

void CortinaPhy::i2cStop() {
    if (i2c_ == I2c::Writing && bytes_.size() == 5 && (bytes_[0] & 1) == 0 &&
        Checksum(bytes_.data(), 4) == bytes_[4])
        write(RegisterOf(bytes_[0], bytes_[1]), std::uint16_t(bytes_[2] << 8 | bytes_[3]));
    // A stop ends a combined read: a read's set-up before it is forgotten too.
    readRegister_.reset();
    reply_ = Reply::None;
    bytes_.clear();
    i2c_ = I2c::Idle;
}

} // namespace hwasim::common
