// SPI and Microwire serial EEPROM chips at pin level.
#include "common/serial_eeprom.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

namespace {
// Plays two kinds of serial EEPROM bit by bit from changes on their pins. In both, lines() turns
// pin levels into edges, and rise() shifts bits in and moves a state machine from opcode to
// address to data. Writes are merely collected while the chip is selected and reach the shared
// `bytes_` when it is deselected, if writing is enabled and the programming is accepted. The SPI
// part collects a run of bytes in `pending_` and moves output on falling edges; the Microwire part
// holds one 16-bit word and moves output on rising edges.
constexpr std::uint8_t kSpiRead = 0x03;
constexpr std::uint8_t kSpiWrite = 0x02;
constexpr std::uint8_t kSpiWriteEnable = 0x06;
constexpr std::uint8_t kSpiWriteDisable = 0x04;
constexpr std::uint8_t kSpiReadStatus = 0x05;
// Parts with 8 address bits carry a ninth in the opcode: 0x0B is a read with address bit 8 set.
constexpr std::uint8_t kSpiAddressBit8 = 0x08;

constexpr unsigned kMwRead = 2;  // 10b
constexpr unsigned kMwWrite = 1; // 01b
constexpr unsigned kMwErase = 3; // 11b
} // namespace

// ---- SPI --------------------------------------------------------------------------------------------

SpiEeprom::SpiEeprom(std::uint8_t* bytes, std::size_t sizeBytes, unsigned addressBits, unsigned pageBytes,
                     std::uint64_t writeNs, Clock clock, Programmed programmed)
    : SerialEeprom(bytes, sizeBytes, writeNs, std::move(clock), std::move(programmed)),
      addressBits_(addressBits), pageBytes_(pageBytes ? pageBytes : 1) {}

void SpiEeprom::powerOn() {
    powerOnCycle();
    selected_ = false;
    clockLevel_ = false;
    state_ = State::Deselected;
    // Power-on clears the write enable latch, so software has to send a write enable before its
    // first write.
    wel_ = false;
    pending_.clear();
}

void SpiEeprom::lines(bool csLine, bool clock, bool dataIn) {
    // A clock edge counts with the select state the part had before this change.
    if (clock != clockLevel_) {
        // The level is tracked while deselected too; otherwise a stale level could count as an
        // edge after the next select.
        clockLevel_ = clock;
        if (selected_) {
            if (clock)
                rise(dataIn);
            else
                fall();
        }
    }
    const bool select = !csLine; // active low
    if (select && !selected_)
        this->select();
    else if (!select && selected_)
        deselect();
}

void SpiEeprom::release() {
    // The lines float to their idle levels; a half-done command is dropped, not executed.
    selected_ = false;
    // `wel_` is left alone here, so a write enable given earlier survives a release.
    clockLevel_ = false;
    state_ = State::Deselected;
    pending_.clear();
}

void SpiEeprom::select() {
    selected_ = true;
    state_ = State::Opcode;
    bits_ = 0;
    shift_ = 0;
    // Keeps the output low until the first falling edge after a command that returns data.
    outStarted_ = false;
    pending_.clear();
}

void SpiEeprom::deselect() {
    // Write enable and disable act at deselect, and just when the select line rises right after
    // the eighth bit, while the state is still Done.
    if (state_ == State::Done) {
        if (opcode_ == kSpiWriteEnable)
            wel_ = true;
        else if (opcode_ == kSpiWriteDisable)
            wel_ = false;
    } else if (state_ == State::WriteData && bits_ == 0 && !pending_.empty() && wel_ &&
               !programAccepted(pending_.front().first / 2)) {
        // A refused write leaves the bytes alone and reports no programming, but still uses up the
        // write enable. Deselecting in the middle of a byte differs: the whole write is dropped
        // and `wel_` stays set.
        wel_ = false;
    } else if (state_ == State::WriteData && bits_ == 0 && !pending_.empty() && wel_) {
        // Without power no byte changes, yet programDone is still told, with false.
        const bool changes = powered();
        // Bytes go in by order of arrival, so when a write wraps around its page the later byte
        // for an address wins. Locked bytes are skipped one by one.
        if (changes)
            for (const auto& [at, byte] : pending_)
                if (!locked(at))
                    bytes_[at] = byte;
        wel_ = false;
        programDone(changes);
    }
    pending_.clear();
    selected_ = false;
    state_ = State::Deselected;
}

std::uint8_t SpiEeprom::statusByte() const {
    // deselect() clears `wel_` before the cycle starts, so the latch bit has to be given here as a
    // constant.
    if (busy())
        return 0x03; // write in progress, write enable latched until the cycle ends
    return wel_ ? 0x02 : 0x00;
}

void SpiEeprom::rise(bool di) {
    switch (state_) {
    case State::Opcode: {
        shift_ = shift_ << 1 | (di ? 1u : 0u);
        if (++bits_ < 8)
            return;
        opcode_ = std::uint8_t(shift_);
        bits_ = 0;
        shift_ = 0;
        // While a write cycle runs, any opcode but read status is ignored until the next select.
        if (busy() && opcode_ != kSpiReadStatus) {
            state_ = State::Ignore;
            return;
        }
        // Bit 3 is masked off just for 8-bit addresses; on wider parts 0x0B matches nothing and is
        // ignored.
        const std::uint8_t base = addressBits_ == 8 ? std::uint8_t(opcode_ & ~kSpiAddressBit8) : opcode_;
        if (opcode_ == kSpiReadStatus) {
            state_ = State::Status;
            outStarted_ = false;
            outByte_ = statusByte();
        } else if (opcode_ == kSpiWriteEnable || opcode_ == kSpiWriteDisable) {
            state_ = State::Done;
        } else if (base == kSpiRead || base == kSpiWrite) {
            state_ = State::Address;
        } else {
            state_ = State::Ignore;
        }
        return;
    }
    case State::Address: {
        shift_ = shift_ << 1 | (di ? 1u : 0u);
        if (++bits_ < addressBits_)
            return;
        std::uint32_t a = shift_ & ((1u << addressBits_) - 1);
        // Opcode 0x0B with address 0x10 gives 0x110, which the modulo below brings back to 0x10 on
        // a 256-byte chip.
        if (addressBits_ == 8 && (opcode_ & kSpiAddressBit8))
            a |= 0x100;
        address_ = std::uint32_t(a % size_);
        bits_ = 0;
        shift_ = 0;
        const std::uint8_t base = addressBits_ == 8 ? std::uint8_t(opcode_ & ~kSpiAddressBit8) : opcode_;
        if (base == kSpiRead) {
            state_ = State::ReadData;
            outStarted_ = false;
            // The byte is fetched on the last address bit, ready for the falling edge that
            // follows.
            outByte_ = bytes_[address_];
        } else {
            state_ = State::WriteData;
        }
        return;
    }
    case State::WriteData: {
        shift_ = (shift_ << 1 | (di ? 1u : 0u)) & 0xFF;
        if (++bits_ < 8)
            return;
        // Data is queued whether or not writing is enabled; `wel_` is tested at deselect.
        pending_.emplace_back(address_, std::uint8_t(shift_));
        // The address wraps inside the page: bytes past its end land at its start.
        const std::uint32_t page = address_ - address_ % pageBytes_;
        // With 32-byte pages, address 63 has page 32, and (63 + 1 - 32) % 32 = 0 leads back to 32.
        address_ = std::uint32_t((page + (address_ + 1 - page) % pageBytes_) % size_);
        bits_ = 0;
        shift_ = 0;
        return;
    }
    case State::Done:
        state_ = State::Ignore; // clocks after WREN/WRDI cancel it
        return;
    default:
        return;
    }
}

void SpiEeprom::fall() {
    if (state_ != State::ReadData && state_ != State::Status)
        return;
    // The first falling edge presents bit 7 without advancing, the next seven step down to bit 0,
    // and the ninth loads another byte.
    if (!outStarted_) {
        outStarted_ = true;
        outBit_ = 7;
        return;
    }
    if (outBit_ > 0) {
        --outBit_;
        return;
    }
    outBit_ = 7;
    if (state_ == State::ReadData) {
        // Reads run on across pages and wrap at the end of the chip, unlike writes.
        address_ = std::uint32_t((address_ + 1) % size_);
        outByte_ = bytes_[address_];
    } else {
        // Sampling the status again for each byte lets software hold the chip selected and watch
        // the write cycle end.
        outByte_ = statusByte();
    }
}

bool SpiEeprom::dataOut() const {
    if (!selected_ || !outStarted_ || (state_ != State::ReadData && state_ != State::Status))
        return false;
    return (outByte_ >> outBit_) & 1;
}

// ---- Microwire --------------------------------------------------------------------------------------

MicrowireEeprom::MicrowireEeprom(std::uint8_t* bytes, std::size_t sizeBytes, unsigned addressBits,
                                 std::uint64_t writeNs, Clock clock, Programmed programmed)
    : SerialEeprom(bytes, sizeBytes, writeNs, std::move(clock), std::move(programmed)),
      addressBits_(addressBits), words_(sizeBytes / 2 ? sizeBytes / 2 : 1) {}

void MicrowireEeprom::powerOn() {
    powerOnCycle();
    selected_ = false;
    clockLevel_ = false;
    state_ = State::Deselected;
    // Programming starts out disabled; an enable command must come before the first write or
    // erase.
    ewen_ = false;
}

// The low byte is at the even address, the same order the write in lines() uses.
std::uint16_t MicrowireEeprom::word(std::uint32_t index) const {
    return std::uint16_t(bytes_[2 * index] | bytes_[2 * index + 1] << 8);
}

void MicrowireEeprom::lines(bool csLine, bool clock, bool dataIn) {
    if (clock != clockLevel_) {
        clockLevel_ = clock;
        if (selected_ && clock)
            rise(dataIn);
    }
    if (csLine && !selected_) {
        selected_ = true;
        state_ = State::WaitStart;
    } else if (!csLine && selected_) {
        // A completed WRITE (or ERASE) programs when the select line falls.
        if (state_ == State::WriteReady && ewen_ && !busy() && programAccepted(address_)) {
            // `ewen_` stays set after programming, so one enable command serves many writes,
            // whereas the SPI latch is spent by each.
            const bool changes = powered();
            // The lock is tested at the word's low byte and decides for both bytes.
            if (changes && !locked(2 * address_)) {
                bytes_[2 * address_] = std::uint8_t(data_);
                bytes_[2 * address_ + 1] = std::uint8_t(data_ >> 8);
            }
            programDone(changes);
        }
        selected_ = false;
        state_ = State::Deselected;
    }
}

void MicrowireEeprom::release() {
    // A write that was ready is dropped without programming, since the commit sits in lines();
    // `ewen_` keeps its value.
    selected_ = false;
    clockLevel_ = false;
    state_ = State::Deselected;
}

void MicrowireEeprom::rise(bool di) {
    const unsigned bit = di ? 1u : 0u;
    switch (state_) {
    case State::WaitStart:
        // Leading zeros are skipped, and a start bit during a write cycle is not taken.
        if (di && !busy()) {
            state_ = State::Opcode;
            bits_ = 0;
            shift_ = 0;
        }
        return;
    case State::Opcode:
        shift_ = shift_ << 1 | bit;
        if (++bits_ == 2) {
            opcode_ = shift_;
            state_ = State::Address;
            bits_ = 0;
            shift_ = 0;
        }
        return;
    case State::Address:
        shift_ = shift_ << 1 | bit;
        if (++bits_ < addressBits_)
            return;
        address_ = std::uint32_t((shift_ & ((1u << addressBits_) - 1)) % words_);
        if (opcode_ == kMwRead) {
            // Verdicts other than Go and LandThenFail end the command in Ignore, where the output
            // stays 0 until the chip is selected again.
            const Verdict verdict = readsRefusable_ ? passed(Transaction::NvmRead, address_) : Verdict::Go;
            if (verdict != Verdict::Go && verdict != Verdict::LandThenFail) {
                state_ = State::Ignore;
                return;
            }
            state_ = State::ReadData;
            outBit_ = 16; // the dummy 0 comes first
            outWord_ = word(address_);
        } else if (opcode_ == kMwWrite) {
            state_ = State::WriteData;
            bits_ = 0;
            data_ = 0;
        } else if (opcode_ == kMwErase) {
            // An erase has no data phase: it is a write of 0xFFFF, ready as soon as the address is
            // in.
            state_ = State::WriteReady;
            data_ = 0xFFFF;
        } else {
            // Opcode 00 is told apart by the top two address bits: with 6 address bits, 110000b >>
            // 4 = 3 enables writing. This takes effect on the last address clock, not at deselect;
            // the values 1 and 2 do nothing.
            const unsigned top = (shift_ >> (addressBits_ - 2)) & 3;
            if (top == 3)
                ewen_ = true;
            else if (top == 0)
                ewen_ = false;
            state_ = State::Ignore;
        }
        return;
    case State::ReadData:
        if (outBit_ == 16) {
            outBit_ = 15;
        } else if (outBit_ > 0) {
            --outBit_;
        } else {
            // Reading on past a word brings the next one without another dummy bit, wrapping after
            // the last word.
            address_ = std::uint32_t((address_ + 1) % words_);
            outWord_ = word(address_);
            outBit_ = 15;
        }
        return;
    case State::WriteData:
        data_ = std::uint16_t(data_ << 1 | bit);
        // Clocks past the sixteenth fall to the default case and leave `data_` as it is; with
        // fewer, the state never reaches WriteReady and deselecting programs nothing.
        if (++bits_ == 16)
            state_ = State::WriteReady;
        return;
    default:
        return;
    }
}

bool MicrowireEeprom::dataOut() const {
    if (!selected_)
        return false;
    if (state_ == State::ReadData)
        return outBit_ == 16 ? false : ((outWord_ >> outBit_) & 1);
    // Between select and start bit the output is the ready signal: 0 while a write cycle runs, 1
    // once it is over.
    if (state_ == State::WaitStart)
        return !busy();
    return false;
}

} // namespace hwasim::common
