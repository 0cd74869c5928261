// Flash and EEPROM chips that every family's board carries, modelled once: a serial (SPI) NOR flash at
// pin level, a parallel flash on a byte bus, the flash software-sequencing engine of the newer gigabit
// controllers, and an EEPROM whose addresses wrap at its true size. A family model owns the memory
// (its NVM store), wires the chip to its own registers and tells the chip the time.
//
// The chips act as the parts do: a program only clears bits, an erase sets a whole unit to 0xFF and
// keeps the part busy for a while on the virtual clock, commands sent while the part is busy or not
// write-enabled are ignored. Fault knobs make a part stay busy or lose every write; after the board's
// power cut (common/power_cut.h, setPowerCut) every program and erase runs its time and changes nothing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/power_cut.h"
#include "common/refusals.h"
#include "hwasim/regfile.h"

namespace hwasim::common {

using Clock = std::function<std::uint64_t()>;
// Told after every change of the memory, so that the owner can persist it.
using Changed = std::function<void()>;
// Asked before a program or erase changes the memory: false (the owner's image file cannot take the
// change) makes the cycle fail and leaves the memory as it is.
using MayChange = std::function<bool()>;

// ---- bit-bang pin maps ----------------------------------------------------------------------------------
// Where the four SPI lines sit in the controller's registers. Chip select is active low: the bit set
// deselects the part. The controller reads the part's answer in the data-in bit.
struct SpiPinMap {
    std::uint32_t controlRegister;
    std::uint32_t clockBit;
    std::uint32_t chipSelectBit;
    std::uint32_t dataRegister;
    std::uint32_t dataOutBit; // towards the part
    std::uint32_t dataInBit;  // from the part
};
// The flash-access register of most gigabit controllers: all four lines in one register.
inline constexpr SpiPinMap kFlashAccessPins{0x001C, 0x1, 0x2, 0x001C, 0x4, 0x8};
// The same register on the controllers with the software-sequencing engine.
inline constexpr SpiPinMap kFlashAccessPinsFlsw{0x1201C, 0x1, 0x2, 0x1201C, 0x4, 0x8};
// One older controller: clock and select in one register, the data lines in the control register.
inline constexpr SpiPinMap kSplitPins{0x0018, 0x40, 0x80, 0x0000, 0x80000, 0x40000};

// ---- SPI NOR flash
// -----------------------------------------------------------------------------------------

struct SpiNorConfig {
    // Identifier answers; a command without an answer leaves the data line floating (reads 0xFF).
    std::optional<std::array<std::uint8_t, 3>> jedecId; // 0x9F: manufacturer, type, capacity
    std::optional<std::uint16_t> id90;                  // 0x90 + three address bytes
    std::optional<std::uint16_t> idAB;                  // 0xAB + three address bytes
    std::optional<std::uint16_t> id15;                  // 0x15
    bool jedecIdRepeats = false; // 0x9F: the three bytes again while selected (else 0xFF after them)
    std::uint32_t pageBytes = 256;
    // Erase opcodes (with a 24-bit address) and the unit each erases.
    std::map<std::uint8_t, std::uint32_t> sectorErase{
        {0x20, 0x1000}, {0xD7, 0x1000}, {0xDB, 0x100}, {0x52, 0x8000}, {0xD8, 0x10000}};
    std::vector<std::uint8_t> chipErase{0xC7, 0x60, 0x62};
    // SST auto-address-increment word program opcodes (0 = none).
    std::vector<std::uint8_t> aaiProgram{0xAD, 0xAF};
    std::uint8_t statusAtPowerOn = 0x00; // block-protection bits 2 to 5 set: the part is write-protected
    std::uint64_t programNs = 300'000;
    std::uint64_t aaiNs = 10'000;
    std::uint64_t sectorEraseNs = 40'000'000;
    std::uint64_t chipEraseNs = 2'000'000'000;
    std::uint64_t statusWriteNs = 10'000'000;
};

// The JEDEC answer (0x9F) of the part a board names by its 16-bit id (maker in the high byte, memory type
// in the low) and whose memory is `bytes` long: the capacity byte is the size's power of two, as the
// identification tables decode it (a size between two powers counts as the lower).
std::array<std::uint8_t, 3> SpiNorJedecId(std::uint16_t id, std::size_t bytes);

// Its programs and erases pass the owner's refusals (RefusalPart) by opcode: a refused one is not
// accepted, as one the owner refuses; one never completed leaves the part busy for good and changes
// nothing; a part has no failure to report, so one that lands and then fails simply lands. When the owner
// asks (setStatusPollsRefusable), each status byte the part starts to shift out after a status read
// (0x05) is a busy poll too, by that opcode: refused (or done and then refused), that byte shows the part
// busy; never completed, every status byte does until the part starts its next cycle (a program, an erase or
// a status write), or powers on; off the bus, it shows busy (the owner's reads show all ones from then on
// anyway).
class SpiNorFlash : public PowerCutPart, public RefusalPart {
  public:
    SpiNorFlash(std::span<std::uint8_t> memory, SpiNorConfig config, Clock clock, Changed changed = {});

    // The lines the controller drives: chip select (low selects), clock, data towards the part.
    void lines(bool chipSelectLow, bool clock, bool dataIn);
    // The data line from the part (high when the part does not drive it).
    bool dataOut() const { return dataOut_; }
    // One byte with the part selected, as a controller that shifts whole bytes clocks it: for each bit of
    // `out` from the top, the data line is read, then the clock rises and falls. Answers the bits read;
    // the same as those sixteen calls of lines(), at a fraction of their cost.
    std::uint8_t clockByte(std::uint8_t out);
    void powerOn();

    // Knobs.
    bool stuckBusy = false;        // the status register's busy bit never clears once a cycle started
    bool writesNeverStick = false; // programs and erases run their time and change nothing
    // A program or erase the owner refuses is not accepted: nothing changes, the part clears its write
    // enable and is not busy.
    void setMayChange(MayChange mayChange) { mayChange_ = std::move(mayChange); }
    // Whether status bytes pass the owner's refusals as busy polls (above); off unless the owner asks,
    // since the owner's own sweeps then count each of them.
    void setStatusPollsRefusable(bool on) { statusPollsRefusable_ = on; }

    // What the part saw.
    struct Command {
        std::vector<std::uint8_t> bytes; // opcode, address, data, as clocked in
        bool accepted = false;           // a program, erase or status write that took effect
    };
    const std::vector<Command>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    std::vector<std::uint8_t> statusWrites; // status bytes written by accepted WRSR commands
    std::uint8_t status() const;
    bool busy() const;
    bool writeEnabled() const { return wel_; }
    std::span<std::uint8_t> memory() { return memory_; }
    const SpiNorConfig& config() const { return config_; }

  private:
    void select();
    void deselect();
    void rising(bool bit);
    void falling();
    void startAnswer();
    void program(std::uint32_t address, std::span<const std::uint8_t> bytes, bool wrapInPage);
    void startBusy(std::uint64_t ns);
    bool isAai(std::uint8_t opcode) const;
    std::uint8_t polledStatus(std::size_t at);

    std::span<std::uint8_t> memory_;
    SpiNorConfig config_;
    Clock clock_;
    Changed changed_;
    MayChange mayChange_;
    bool selected_ = false;
    bool clockLevel_ = false;
    bool dataOut_ = true;
    std::uint8_t shift_ = 0;
    unsigned bits_ = 0;
    std::vector<Command> commands_;
    // The answer stream: a byte source by index, started on the falling edge after the command.
    std::function<std::uint8_t(std::size_t)> answer_;
    bool answering_ = false;
    std::size_t answerBit_ = 0;
    bool wel_ = false;
    bool ewsr_ = false;
    std::uint8_t statusBits_ = 0; // bits 2 to 7 (bit 0 busy and bit 1 write enable are live)
    std::uint64_t busyUntil_ = 0;
    bool aaiActive_ = false;
    std::uint32_t aaiAddress_ = 0;
    bool statusPollsRefusable_ = false;
    bool pollNeverDone_ = false; // a status poll the refusals never complete: busy shown until the next cycle
    // The status byte of the current status read whose poll was asked last, and what it was told: a byte
    // is one poll, however many times its bits are shifted out.
    std::size_t pollAt_ = 0;
    bool pollAsked_ = false;
    bool pollBusy_ = false;
};

// The register side of a bit-banged SPI port: the controller's registers of one pin map, holding what
// software wrote, with the data-in bit showing the part's line.
class SpiBitBangPort {
  public:
    // The select bit starts set: the part is deselected until software selects it.
    SpiBitBangPort(SpiNorFlash& part, SpiPinMap pins)
        : part_(part), pins_(pins), control_(pins.chipSelectBit) {}
    // Whether the offset is one of the map's registers.
    bool owns(std::uint32_t offset) const {
        return offset == pins_.controlRegister || offset == pins_.dataRegister;
    }
    std::uint32_t read(std::uint32_t offset) const;
    void write(std::uint32_t offset, std::uint32_t value);
    const SpiPinMap& pins() const { return pins_; }

  private:
    void drive();
    SpiNorFlash& part_;
    SpiPinMap pins_;
    std::uint32_t control_;
    std::uint32_t data_ = 0;
};

// ---- parallel flash
// -------------------------------------------------------------------------------------------

enum class ParallelPersonality : std::uint8_t {
    JedecByte, // unlock cycles, A0 byte program, 80/10 chip erase, DQ6 toggles while busy
    PageWrite, // unlock cycles, A0 then a page of bytes; unloaded bytes of the page become 0xFF
    Orvane,    // 40 program set-up, C0 program verify, 20 20 erase, A0 erase verify, FF read array
};

struct ParallelFlashConfig {
    ParallelPersonality personality = ParallelPersonality::JedecByte;
    std::uint16_t id = 0x1F07; // autoselect: manufacturer at offset 0, device at offset 1
    std::uint32_t pageBytes = 128;
    std::uint64_t programNs = 20'000;
    std::uint64_t pageProgramNs = 5'000'000;
    std::uint64_t chipEraseNs = 100'000'000;
};

// Its programs and erases pass the owner's refusals (RefusalPart) by offset: a refused one is not accepted
// (nothing changes, the part is not busy); one never completed leaves the part busy for good and changes
// nothing; one that lands and then fails simply lands, as the part has no failure to report.
class ParallelFlash : public PowerCutPart, public RefusalPart {
  public:
    ParallelFlash(std::span<std::uint8_t> memory, ParallelFlashConfig config, Clock clock,
                  Changed changed = {});
    std::uint8_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint8_t value);
    void powerOn();

    bool stuckBusy = false;        // DQ6 toggles for ever once a cycle started
    bool writesNeverStick = false; // programs and erases change nothing

    // Program commands that reached the array (byte programs, pages, Orvane program cycles).
    unsigned programCommands = 0;
    unsigned eraseCommands = 0;
    std::vector<std::uint32_t> pageSizes; // bytes loaded per page write
    bool busy() const;
    std::span<std::uint8_t> memory() { return memory_; }

  private:
    void commitPage();
    void startBusy(std::uint64_t ns);
    void jedecWrite(std::uint32_t offset, std::uint8_t value);
    void orvaneWrite(std::uint32_t offset, std::uint8_t value);
    bool accepted(Transaction kind, std::uint32_t offset);

    std::span<std::uint8_t> memory_;
    ParallelFlashConfig config_;
    Clock clock_;
    Changed changed_;
    unsigned unlock_ = 0; // unlock cycles seen
    bool autoselect_ = false;
    bool programNext_ = false;
    bool eraseArmed_ = false; // 80 seen: the next unlocked 10 erases the chip
    bool pageLoading_ = false;
    std::uint32_t pageBase_ = 0;
    std::map<std::uint32_t, std::uint8_t> pageBytes_;
    enum class OrvaneMode : std::uint8_t {
        ReadArray,
        Identify,
        ProgramSetup,
        ProgramVerify,
        EraseSetup,
        EraseVerify
    };
    OrvaneMode orvane_ = OrvaneMode::ReadArray;
    std::uint64_t busyUntil_ = 0;
    bool toggle_ = false;
    bool neverDone_ = false; // a cycle the refusals never complete: busy until power-on
};

// ---- software-sequencing engine
// ------------------------------------------------------------------------------ Control register: address in
// bits 0 to 23, opcode in 24 to 27 (0 read, 1 write, 2 erase a 4 KB sector, 3 erase the device), bit 28 set
// when the command was accepted, bits 29 to 30 the state (1 busy, 2 ready), bit 31 set while the last command
// failed. Byte-count register: bytes of the next command (at most 4095). Data register: 32 bits per transfer,
// little-endian in flash order.

struct FlswConfig {
    std::uint32_t controlOffset = 0x12048;
    std::uint32_t dataOffset = 0x1204C;
    std::uint32_t countOffset = 0x12050;
    std::uint64_t commandNs = 2'000;
    std::uint64_t dwordNs = 1'000;
    std::uint64_t sectorEraseNs = 30'000'000;
    std::uint64_t deviceEraseNs = 500'000'000;
};

class FlswEngine : public PowerCutPart, public RefusalPart {
  public:
    FlswEngine(std::span<std::uint8_t> memory, FlswConfig config, Clock clock, Changed changed = {});
    // Adds the engine's three registers to the owner's register file.
    void addRows(RegisterFile& regs);

    bool rejectCommands = false;   // every command is refused (accepted bit clear)
    bool stayBusy = false;         // the state never reaches ready
    bool writesNeverStick = false; // writes and erases change nothing
    // A write or erase command the owner refuses fails (accepted bit clear, bit 31 set).
    void setMayChange(MayChange mayChange) { mayChange_ = std::move(mayChange); }

    struct Command {
        std::uint32_t control; // opcode | address as written
        std::uint32_t count;   // the byte count in force
        bool accepted;
    };
    std::vector<Command> commands;
    bool ready() const;

  private:
    std::uint32_t controlRead(RegisterAccess& a);
    void controlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t dataRead(RegisterAccess& a);
    void dataWritten(RegisterAccess& a, std::uint32_t old);
    void countWritten(RegisterAccess& a, std::uint32_t old);
    void startBusy(std::uint64_t ns);

    std::span<std::uint8_t> memory_;
    FlswConfig config_;
    Clock clock_;
    Changed changed_;
    MayChange mayChange_;
    std::uint32_t control_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t done_ = 0; // bytes moved by the current command
    bool accepted_ = false;
    bool failed_ = false;
    std::uint64_t busyUntil_ = 0;
    std::vector<Register<FlswEngine>> rows_;
};

// ---- EEPROM with address wrap
// ---------------------------------------------------------------------------------- A word-addressed EEPROM
// that decodes only the address bits its size needs: word n is word n modulo the size, as a part smaller than
// the controller's address range answers.

class WrappingEeprom : public PowerCutPart {
  public:
    explicit WrappingEeprom(std::span<std::uint16_t> words, Changed changed = {})
        : words_(words), changed_(std::move(changed)) {}
    std::uint16_t read(std::uint32_t index) const { return words_[index % words_.size()]; }
    void write(std::uint32_t index, std::uint16_t value);
    bool ignoresWrites = false;        // write-protected part: writes are accepted and dropped
    std::vector<std::uint32_t> writes; // word indexes written, in order

  private:
    std::span<std::uint16_t> words_;
    Changed changed_;
};

} // namespace hwasim::common
