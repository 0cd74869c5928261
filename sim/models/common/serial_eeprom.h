// Serial EEPROM chips at pin level, as they sit behind a controller's bit-bang lines (the gigabit
// controllers' EEC): an SPI part and a Microwire part (x16 organisation). The controller model passes
// the line levels it drives (chip select, clock, data in) after every write of its lines and reads the
// data-out line back; the chip acts on clock edges exactly as the parts do, so software that clocks a
// wrong number of bits, forgets a write enable or runs a burst over a page boundary sees what it would
// see on a board.
//
// Memory is the NVM image: byte address b of an SPI part is image byte b (word n = bytes 2n, 2n + 1,
// low byte first); word n of a Microwire part is image word n. A program cycle changes the image at
// once and keeps the part busy for the write time on the virtual clock; the owner is told so that
// it can persist the image (common/nvm_backing.h). Its reads and program cycles pass the owner's refusals
// (RefusalPart) by word address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/power_cut.h"
#include "common/refusals.h"

namespace hwasim::common {

class SerialEeprom : public RefusalPart {
  public:
    using Clock = std::function<std::uint64_t()>;
    using Programmed = std::function<void()>;

    SerialEeprom(std::uint8_t* bytes, std::size_t sizeBytes, std::uint64_t writeNs, Clock clock,
                 Programmed programmed)
        : bytes_(bytes), size_(sizeBytes), writeNs_(writeNs), clock_(std::move(clock)),
          programmed_(std::move(programmed)) {}
    virtual ~SerialEeprom() = default;

    // The line levels the controller drives now: EEC bit 1 (chip select line), bit 0 (clock) and
    // bit 2 (data in). The SPI part's select line is active low, the Microwire part's active high.
    virtual void lines(bool csLine, bool clock, bool dataIn) = 0;
    // The controller stopped driving the lines (grant withdrawn): the part is deselected.
    virtual void release() = 0;
    // The data-out line (EEC bit 3); false when the part does not drive it.
    virtual bool dataOut() const = 0;
    // Power-on: deselected, writes disabled (a program cycle in flight still finishes).
    virtual void powerOn() = 0;

    bool busy() const { return busyUntil_ == kBusyForGood || clock_() < busyUntil_; }
    std::size_t sizeBytes() const { return size_; }
    // Program cycles started (SPI page bursts or Microwire word writes).
    unsigned programCycles() const { return programs_; }
    void setWriteNs(std::uint64_t ns) { writeNs_ = ns; }
    // A word the part's owner protects (a chip whose firmware locks it): program cycles leave its
    // bytes as they are. Negative: none.
    void setLockedWord(long word) { lockedWord_ = word; }
    bool locked(std::size_t byte) const { return lockedWord_ >= 0 && byte / 2 == std::size_t(lockedWord_); }
    // The board's power cut: once it has come, program cycles run their time and change nothing.
    void setPowerCut(PowerCut* cut) { cut_ = cut; }
    // Whether reads pass the owner's refusals too (program cycles always do). A refused read leaves data
    // out undriven, which only a board whose line then reads as no word can show; a board whose undriven
    // line reads as a word of zeros would only be handed one, so its owner leaves this off.
    void setReadsRefusable(bool on) { readsRefusable_ = on; }

  protected:
    // Whether a program cycle starting now changes the memory.
    bool powered() const { return PowerCut::Powered(cut_); }
    // A program cycle about to start at word `word`, asked of the owner's refusals: true when it goes on.
    // A refused one is not accepted (nothing changed, as a write-protected part); one never completed
    // leaves the part busy for good (until power-on), nothing changed. A part has no failure to report,
    // so one done and then refused is done.
    bool programAccepted(std::uint32_t word) {
        const Verdict verdict = passed(Transaction::NvmWrite, word);
        if (Unanswered(verdict))
            busyUntil_ = kBusyForGood;
        return verdict == Verdict::Go || verdict == Verdict::LandThenFail;
    }
    // Power-on ends a cycle that would never have ended.
    void powerOnCycle() {
        if (busyUntil_ == kBusyForGood)
            busyUntil_ = 0;
    }
    static constexpr std::uint64_t kBusyForGood = ~std::uint64_t{0};
    // A program cycle started: the part is busy for the write time; a cycle that changed the memory is
    // told to the owner and counted towards the power cut.
    void programDone(bool changed) {
        busyUntil_ = clock_() + writeNs_;
        ++programs_;
        if (!changed)
            return;
        if (programmed_)
            programmed_();
        PowerCut::Cycled(cut_);
    }

    std::uint8_t* bytes_;
    std::size_t size_;
    std::uint64_t writeNs_;
    Clock clock_;
    Programmed programmed_;
    std::uint64_t busyUntil_ = 0;
    unsigned programs_ = 0;
    long lockedWord_ = -1;
    PowerCut* cut_ = nullptr;
    bool readsRefusable_ = false;
};

// SPI part: 8-bit opcodes; READ 0x03, WRITE 0x02, WREN 0x06, WRDI 0x04, RDSR 0x05. With 8 address
// bits the ninth address bit travels in opcode bit 3 (READ 0x0B, WRITE 0x0A). Data in is sampled on
// the rising clock edge, data out changes on the falling edge. A WRITE gathers bytes into the page
// (the address wraps inside the page) and programs them when the select line rises after a whole
// number of bytes, if WREN was latched before; WREN and WRDI take effect when the select line
// rises. While a program cycle runs, only RDSR is answered (status bit 0 busy, bit 1 write enable).
class SpiEeprom final : public SerialEeprom {
  public:
    SpiEeprom(std::uint8_t* bytes, std::size_t sizeBytes, unsigned addressBits, unsigned pageBytes,
              std::uint64_t writeNs, Clock clock, Programmed programmed);

    void lines(bool csLine, bool clock, bool dataIn) override;
    void release() override;
    bool dataOut() const override;
    void powerOn() override;
    bool writeEnabled() const { return wel_; }

  private:
    enum class State : std::uint8_t {
        Deselected,
        Opcode,
        Address,
        ReadData,
        Status,
        WriteData,
        Done,
        Ignore
    };
    void select();
    void deselect();
    void rise(bool di);
    void fall();
    std::uint8_t statusByte() const;

    unsigned addressBits_;
    unsigned pageBytes_;
    bool selected_ = false;
    bool clockLevel_ = false;
    State state_ = State::Deselected;
    unsigned bits_ = 0;
    std::uint32_t shift_ = 0;
    std::uint8_t opcode_ = 0;
    std::uint32_t address_ = 0;
    bool outStarted_ = false;
    int outBit_ = 7;
    std::uint8_t outByte_ = 0;
    bool wel_ = false;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> pending_; // bytes gathered by a WRITE
};

// Microwire part (x16): a start bit 1, a 2-bit opcode (10 READ, 01 WRITE, 00 with the two top
// address bits 11 EWEN / 00 EWDS), `addressBits` word-address bits, then 16 data bits for WRITE.
// Data in is sampled and data out changes on the rising clock edge; a READ answers a dummy 0, then
// the word from bit 15 down, and goes on with the next word. A WRITE programs when the select line
// falls after all 16 data bits, if EWEN was given; once selected again, and until the next start
// bit, data out shows ready (1) or busy (0). A refused READ leaves data out undriven (no dummy 0, no word);
// a refused WRITE programs nothing and the part is ready at once; one never completed keeps the part busy
// until power-on; one that lands and then fails simply lands, as the part has no failure to report.
class MicrowireEeprom final : public SerialEeprom {
  public:
    MicrowireEeprom(std::uint8_t* bytes, std::size_t sizeBytes, unsigned addressBits, std::uint64_t writeNs,
                    Clock clock, Programmed programmed);

    void lines(bool csLine, bool clock, bool dataIn) override;
    void release() override;
    bool dataOut() const override;
    void powerOn() override;
    bool writeEnabled() const { return ewen_; }
    // Whether the part drives its data-out line now (a READ's dummy bit and data, the ready or busy
    // answer); otherwise the line floats and reads as the board's pull-up makes it.
    bool drivesDataOut() const {
        return selected_ && (state_ == State::ReadData || state_ == State::WaitStart);
    }

  private:
    enum class State : std::uint8_t {
        Deselected,
        WaitStart,
        Opcode,
        Address,
        ReadData,
        WriteData,
        WriteReady,
        Ignore
    };
    void rise(bool di);
    std::uint16_t word(std::uint32_t index) const;

    unsigned addressBits_;
    std::size_t words_;
    bool selected_ = false;
    bool clockLevel_ = false;
    State state_ = State::Deselected;
    unsigned bits_ = 0;
    std::uint32_t shift_ = 0;
    unsigned opcode_ = 0;
    std::uint32_t address_ = 0;
    int outBit_ = 16; // 16: the dummy bit
    std::uint16_t outWord_ = 0;
    std::uint16_t data_ = 0;
    bool ewen_ = false;
};

} // namespace hwasim::common
