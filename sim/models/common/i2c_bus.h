// A two-wire (I2C) bus whose master is software toggling two open-drain lines through a register, and
// the interface of the devices on it.
//
// The model that owns the register tells the bus, after every write, whether the master releases each
// line; the bus decodes start and stop conditions (data changing while the clock is high; a start
// before the stop of the transfer in progress is a repeated start, which the selected device is not told
// is a stop), clocks the
// address, data and acknowledge bits and lets the devices pull the data line low for an acknowledge or
// a 0 bit. A device may stretch the clock after it acknowledges (the clock line stays low for a while
// after the master released it) or hold it low for good. Levels are read back by the owner for the
// register's input bits; a line is high unless someone pulls it low.
#pragma once
#include <cstdint>
#include <vector>

namespace hwasim::common {

class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    // The master sent `address` (8-bit form: bits 7:1 the device, bit 0 set for a read); true
    // acknowledges it and makes this device the selected one until the next start or stop.
    virtual bool select(std::uint8_t address) = 0;
    // A byte the master wrote to the selected device; true acknowledges it.
    virtual bool writeByte(std::uint8_t value) = 0;
    // The next byte the selected device sends to the master.
    virtual std::uint8_t readByte() = 0;
    // A start or a stop ended the transfer with this device.
    virtual void end() {}
    // After end(): the transfer ended with a stop, not a repeated start. A device that carries what one
    // part of a combined transfer set up into the part after a repeated start forgets it here.
    virtual void stopped() {}
};

class I2cBus {
  public:
    // Devices are asked in the order they were attached; the first that acknowledges an address is
    // selected. The bus does not own them.
    void attach(I2cDevice* device);
    void detach(I2cDevice* device);

    // The master's outputs: true when it releases the line. `nowNs` is the model's time.
    void drive(bool clockReleased, bool dataReleased, std::uint64_t nowNs);
    // The line levels the master reads at `nowNs`.
    bool clock(std::uint64_t nowNs);
    bool data(std::uint64_t nowNs);

    // After every acknowledge the acknowledging device holds the clock low this long.
    void setStretchNs(std::uint64_t ns) { stretchNs_ = ns; }
    // A device holds the clock low for good.
    void setClockHeld(bool held) { clockHeld_ = held; }
    // Back to an idle bus, the master releasing both lines.
    void reset();

    // What a test can look at: start conditions (a repeated start counts), stop conditions, and the
    // bytes of the last transfer as the master sent them (address bytes included) and as it read them.
    unsigned starts() const { return starts_; }
    unsigned stops() const { return stops_; }
    const std::vector<std::uint8_t>& written() const { return written_; }
    const std::vector<std::uint8_t>& read() const { return read_; }

  private:
    enum class State : std::uint8_t { Idle, Address, AddressAck, Write, WriteAck, Read, ReadAck, Ignore };

    // Brings the decoder up to `nowNs`: handles the edges the line levels show since the last look.
    void update(std::uint64_t nowNs);
    bool clockLine(std::uint64_t nowNs) const;
    bool dataLine() const { return masterData_ && !deviceData_; }
    void onStart();
    void onStop();
    void onClockRise();
    void onClockFall(std::uint64_t nowNs);
    void sendBit();

    std::vector<I2cDevice*> devices_;
    I2cDevice* selected_ = nullptr;
    bool masterClock_ = true;
    bool masterData_ = true;
    bool deviceData_ = false; // a device pulls the data line low
    bool lastClock_ = true;
    bool lastData_ = true;
    bool clockHeld_ = false;
    std::uint64_t stretchNs_ = 0;
    std::uint64_t stretchUntilNs_ = 0;
    State state_ = State::Idle;
    unsigned bits_ = 0;
    std::uint8_t shift_ = 0;
    std::uint8_t sending_ = 0;
    bool reading_ = false;
    bool masterAck_ = false;
    unsigned starts_ = 0;
    unsigned stops_ = 0;
    std::vector<std::uint8_t> written_;
    std::vector<std::uint8_t> read_;
};

} // namespace hwasim::common
