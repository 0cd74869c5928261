/*
 * Decodes a software-driven two-wire transfer from line levels alone. drive(), clock() and data()
 * all go through update(), which compares the present levels with the last ones seen and turns a
 * difference into a start, a stop or a clock edge. Rising edges sample the data line; falling
 * edges advance the state and change what the device puts on it. Nothing runs between calls, so
 * the end of a clock stretch is noticed only at the next call, with the time passed to it.
 */
#include "i2c_bus.h"

#include <algorithm>

namespace hwasim::common {

void I2cBus::attach(I2cDevice* device) {
    if (device != nullptr && std::find(devices_.begin(), devices_.end(), device) == devices_.end())
        devices_.push_back(device);
}

void I2cBus::detach(I2cDevice* device) {
    if (selected_ == device)
        selected_ = nullptr;
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

void I2cBus::reset() {
    if (selected_ != nullptr) {
        selected_->end();
        selected_->stopped();
    }
    selected_ = nullptr;
    masterClock_ = masterData_ = true;
    deviceData_ = false;
    lastClock_ = lastData_ = true;
    stretchUntilNs_ = 0;
    state_ = State::Idle;
    bits_ = 0;
}

bool I2cBus::clockLine(std::uint64_t nowNs) const {
    return masterClock_ && !clockHeld_ && nowNs >= stretchUntilNs_;
}

// Without the first update, a clock that came up when its stretch ran out and is now driven low
// again would show no edge at all, and that bit would be lost.
void I2cBus::drive(bool clockReleased, bool dataReleased, std::uint64_t nowNs) {
    update(nowNs); // a stretched clock may have come up since the last look
    masterClock_ = clockReleased;
    masterData_ = dataReleased;
    update(nowNs);
}

bool I2cBus::clock(std::uint64_t nowNs) {
    update(nowNs);
    return lastClock_;
}

bool I2cBus::data(std::uint64_t nowNs) {
    update(nowNs);
    return lastData_;
}

void I2cBus::update(std::uint64_t nowNs) {
    const bool clock = clockLine(nowNs);
    const bool data = dataLine();
    // A start or stop needs the clock high both at the last look and now; when clock and data
    // differ together, the change counts as ordinary data around a clock edge.
    if (lastClock_ && clock && data != lastData_) {
        // Data changing while the clock is high: a start (falling) or a stop (rising).
        lastData_ = data;
        if (data)
            onStop();
        else
            onStart();
    }
    if (clock != lastClock_) {
        lastClock_ = clock;
        lastData_ = data;
        if (clock)
            onClockRise();
        else
            onClockFall(nowNs);
    }
    // A device changes the data line only while the clock is low: no condition to decode.
    lastData_ = dataLine();
}

void I2cBus::onStart() {
    ++starts_;
    // A repeated start arrives in another state and keeps the logs, so after a combined write and
    // read written() holds both address bytes.
    if (state_ == State::Idle) {
        written_.clear();
        read_.clear();
    }
    if (selected_ != nullptr)
        selected_->end();
    selected_ = nullptr;
    deviceData_ = false;
    state_ = State::Address;
    bits_ = 0;
    shift_ = 0;
}

void I2cBus::onStop() {
    ++stops_;
    if (selected_ != nullptr) {
        selected_->end();
        selected_->stopped();
    }
    selected_ = nullptr;
    deviceData_ = false;
    state_ = State::Idle;
}

void I2cBus::onClockRise() {
    switch (state_) {
    case State::Address:
    case State::Write:
        shift_ = std::uint8_t(shift_ << 1 | (dataLine() ? 1 : 0));
        ++bits_;
        break;
    case State::Read:
        ++bits_;
        break;
    case State::ReadAck:
        masterAck_ = !dataLine();
        break;
    default:
        break;
    }
}

void I2cBus::sendBit() {
    // bits_ counts the bits already clocked, top bit first: for 0xA0, a count of 0 tests 0x80 and
    // leaves the line high, 1 tests 0x40 and pulls it low.
    deviceData_ = (sending_ & (0x80u >> bits_)) == 0;
}

void I2cBus::onClockFall(std::uint64_t nowNs) {
    switch (state_) {
    case State::Address:
        // The fall that follows the start itself comes with bits_ at 0 and is passed over; the
        // fall after the eighth bit finds 8 and asks the devices.
        if (bits_ < 8)
            break;
        written_.push_back(shift_);
        reading_ = (shift_ & 1) != 0;
        for (I2cDevice* device : devices_) {
            if (device->select(shift_)) {
                selected_ = device;
                break;
            }
        }
        if (selected_ == nullptr) {
            state_ = State::Ignore; // nobody acknowledges: the line stays high
            break;
        }
        deviceData_ = true;
        stretchUntilNs_ = nowNs + stretchNs_;
        state_ = State::AddressAck;
        break;
    case State::AddressAck:
    case State::WriteAck:
        deviceData_ = false;
        bits_ = 0;
        shift_ = 0;
        // The first data bit must be on the line before the next rise, so the byte is fetched as
        // the acknowledge clock falls.
        if (state_ == State::AddressAck && reading_) {
            state_ = State::Read;
            sending_ = selected_->readByte();
            read_.push_back(sending_);
            sendBit();
        } else {
            state_ = State::Write;
        }
        break;
    case State::Write:
        if (bits_ < 8)
            break;
        written_.push_back(shift_);
        if (selected_->writeByte(shift_)) {
            deviceData_ = true;
            stretchUntilNs_ = nowNs + stretchNs_;
            state_ = State::WriteAck;
        } else {
            // selected_ stays set, so the refusing device still gets end() at the next start or
            // stop.
            state_ = State::Ignore;
        }
        break;
    case State::Read:
        if (bits_ < 8) {
            sendBit();
            break;
        }
        deviceData_ = false; // the master's acknowledge bit
        state_ = State::ReadAck;
        break;
    case State::ReadAck:
        if (!masterAck_) {
            state_ = State::Ignore; // no acknowledge: the master ends the transfer
            break;
        }
        state_ = State::Read;
        bits_ = 0;
        sending_ = selected_->readByte();
        read_.push_back(sending_);
        sendBit();
        break;
    default:
        break;
    }
}

} // namespace hwasim::common
