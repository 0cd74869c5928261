/*
 * Models serial NOR flash, parallel flash, a flash command engine and a wrapping EEPROM as state
 * machines over memory that the caller supplies. The serial part collects bits into command bytes
 * while selected, decides after each byte whether it has an answer to shift out, and runs programs
 * and erases when the select line is released. The parallel part and the engine act on single
 * register or bus writes instead. The flash models share one pattern: check the command, ask the
 * owner, change memory and report the change unless writes are blocked, then set a busy deadline
 * on the caller's clock. Reads work out the busy state from that deadline, so nothing happens in
 * the background. Backing memory must not be empty, because offsets are reduced modulo its size.
 */
#include "common/flash_chips.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

namespace {

constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kWriteStatus = 0x01;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kReadStatus = 0x05;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kEnableWriteStatus = 0x50;
constexpr std::uint8_t kJedecId = 0x9F;
constexpr std::uint8_t kId90 = 0x90;
constexpr std::uint8_t kIdAB = 0xAB;
constexpr std::uint8_t kId15 = 0x15;
// Status bits 2 to 5: block protection; any set protects the whole part in this model.
constexpr std::uint8_t kProtectionBits = 0x3C;

// Needs at least four bytes, which callers ensure by checking the command length first. The opcode
// is b[0] and the address follows high byte first, so 03 01 23 45 gives 0x012345.
std::uint32_t Address(const std::vector<std::uint8_t>& b) {
    return (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

} // namespace

// ---- SPI NOR flash ----------------------------------------------------------------------------------------

std::array<std::uint8_t, 3> SpiNorJedecId(std::uint16_t id, std::size_t bytes) {
    // Counts up while the next power of two still fits: 0x80000 bytes give 19 (0x13), and so do
    // 0xC0000 bytes. A size of 0 or 1 gives 0.
    std::uint8_t capacity = 0;
    while ((std::size_t(1) << (capacity + 1)) <= bytes)
        ++capacity;
    return {std::uint8_t(id >> 8), std::uint8_t(id), capacity};
}

SpiNorFlash::SpiNorFlash(std::span<std::uint8_t> memory, SpiNorConfig config, Clock clock, Changed changed)
    : memory_(memory), config_(std::move(config)), clock_(std::move(clock)), changed_(std::move(changed)) {
    powerOn();
}

void SpiNorFlash::powerOn() {
    selected_ = false;
    clockLevel_ = false;
    dataOut_ = true;
    wel_ = false;
    ewsr_ = false;
    aaiActive_ = false;
    answering_ = false;
    pollNeverDone_ = false;
    // The mask drops bits 0 and 1, which status() works out from busy() and wel_. A stored copy
    // would stay set through the OR there.
    statusBits_ = config_.statusAtPowerOn & 0xFC;
}

bool SpiNorFlash::busy() const {
    // A deadline of 0 means that no cycle was ever started, so the knob alone does not make a
    // fresh part busy.
    if (stuckBusy && busyUntil_ != 0) {
        return true;
    }
    // The deadline itself counts as idle: a 300000 ns program started at time 1000 is busy up to
    // 300999 and done at 301000.
    return clock_() < busyUntil_;
}

std::uint8_t SpiNorFlash::status() const {
    return static_cast<std::uint8_t>(statusBits_ | (wel_ ? 0x02 : 0) | (busy() ? 0x01 : 0));
}

void SpiNorFlash::startBusy(std::uint64_t ns) {
    busyUntil_ = clock_() + ns;
    pollNeverDone_ = false;
}

// Status byte `at` of a status read; a busy poll when the owner asked for that, asked once for the byte.
std::uint8_t SpiNorFlash::polledStatus(std::size_t at) {
    if (!statusPollsRefusable_) {
        return status();
    }
    // Bit-level clocking calls this eight times for one answer byte. Remembering the byte index
    // keeps that to one question to the owner, and all eight bits see the same verdict.
    if (!pollAsked_ || at != pollAt_) {
        const Verdict verdict = passed(Transaction::Poll, kReadStatus);
        if (verdict == Verdict::NeverComplete) {
            pollNeverDone_ = true;
        }
        pollAt_ = at;
        pollAsked_ = true;
        // A poll that lands and then fails also shows busy, as anything but Go does, but for this
        // byte only. A poll that never completes sets the longer-lasting flag above.
        pollBusy_ = verdict != Verdict::Go;
    }
    return static_cast<std::uint8_t>(status() | (pollBusy_ || pollNeverDone_ ? 0x01 : 0));
}

bool SpiNorFlash::isAai(std::uint8_t opcode) const {
    return std::find(config_.aaiProgram.begin(), config_.aaiProgram.end(), opcode) !=
           config_.aaiProgram.end();
}

void SpiNorFlash::lines(bool chipSelectLow, bool clock, bool dataIn) {
    // Selection is handled before the clock, so a call that selects the part and raises the clock
    // together already delivers the first bit.
    if (chipSelectLow && !selected_) {
        select();
    } else if (!chipSelectLow && selected_) {
        deselect();
    }
    if (selected_) {
        if (clock && !clockLevel_) {
            rising(dataIn);
        } else if (!clock && clockLevel_) {
            falling();
        }
    }
    // The level is tracked while deselected too. Otherwise a part selected with the clock already
    // high would see a rising edge that did not happen.
    clockLevel_ = clock;
}

std::uint8_t SpiNorFlash::clockByte(std::uint8_t out) {
    std::uint8_t in = 0;
    // The shortcut below assumes a selected part and a low clock. From any other state the real
    // line calls run; the first one selects the part if needed, and the last leaves the clock low.
    if (!selected_ || clockLevel_) {
        for (int bit = 7; bit >= 0; bit--) {
            const bool value = ((out >> bit) & 1) != 0;
            in = static_cast<std::uint8_t>((in << 1) | (dataOut_ ? 1 : 0));
            lines(true, true, value);
            lines(true, false, value);
        }
        return in;
    }
    // Selected with the clock low: a rising edge only counts while the part takes a command, a falling
    // one only while it answers. Time stands still within the call, so each byte of an answer is asked
    // for once rather than once per bit.
    std::size_t cachedAt = 0;
    bool cached = false;
    std::uint8_t answerByte = 0;
    for (int bit = 7; bit >= 0; bit--) {
        in = static_cast<std::uint8_t>((in << 1) | (dataOut_ ? 1 : 0));
        // The eighth rising edge of a command can turn answering_ on, so the next test must look
        // at it again in the same pass. That pass then plays the falling edge, putting bit 7 of
        // answer byte 0 on the line, ready for the next call to read first.
        if (!answering_) {
            rising(((out >> bit) & 1) != 0);
        }
        if (answering_) {
            const std::size_t at = answerBit_ / 8;
            // One call touches two answer bytes: it shifts out the remaining seven bits of the
            // current byte and then the top bit of the next. The cache is therefore keyed by index
            // and not filled once per call.
            if (!cached || at != cachedAt) {
                answerByte = answer_(at);
                cachedAt = at;
                cached = true;
            }
            dataOut_ = ((answerByte >> (7 - answerBit_ % 8)) & 1) != 0;
            answerBit_++;
        }
    }
    return in;
}

void SpiNorFlash::select() {
    selected_ = true;
    shift_ = 0;
    bits_ = 0;
    answering_ = false;
    answerBit_ = 0;
    answer_ = nullptr;
    // The record is opened here because rising() appends to the last one and deselect() executes
    // it. A select without any clocks leaves an empty record, which deselect() ignores.
    commands_.emplace_back();
}

void SpiNorFlash::rising(bool bit) {
    // While answering, the bits the controller clocks out are filler. Taking them in would
    // lengthen the command and run startAnswer() again in the middle of an answer.
    if (answering_) {
        return;
    }
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (bit ? 1 : 0));
    if (++bits_ < 8) {
        return;
    }
    bits_ = 0;
    commands_.back().bytes.push_back(shift_);
    // Called after each full byte, not just the first, since some commands can answer only once
    // their address or dummy bytes are in.
    startAnswer();
}

void SpiNorFlash::falling() {
    if (!answering_) {
        return;
    }
    // Bits leave from the top: answer bit 0 is bit 7 of byte 0, and answer bit 11 is bit 4 of byte
    // 1.
    const std::uint8_t byte = answer_(answerBit_ / 8);
    dataOut_ = ((byte >> (7 - answerBit_ % 8)) & 1) != 0;
    answerBit_++;
}

// Decides, once a command's last byte is in, whether and what the part answers.
void SpiNorFlash::startAnswer() {
    const std::vector<std::uint8_t>& b = commands_.back().bytes;
    const std::uint8_t op = b[0];
    const std::size_t n = b.size();
    // Tested ahead of busy(), since software waits for the end of a cycle by reading the status.
    if (op == kReadStatus && n == 1) {
        // Byte indexes restart at 0 with each status read. Without this reset, byte 0 of a new
        // read could reuse the verdict given to byte 0 of the previous one.
        pollAsked_ = false;
        // The status is worked out when bits are shifted out, so a controller that keeps the part
        // selected sees the busy bit clear without sending the opcode again.
        answer_ = [this](std::size_t at) { return polledStatus(at); };
    } else if (busy()) {
        return; // a busy part answers nothing but its status
    } else if (op == kJedecId && n == 1 && config_.jedecId) {
        const auto id = *config_.jedecId;
        const bool repeats = config_.jedecIdRepeats;
        // Byte 3 is the manufacturer byte again when the answer repeats, and 0xFF otherwise.
        answer_ = [id, repeats](std::size_t i) { return i < 3 || repeats ? id[i % 3] : std::uint8_t{0xFF}; };
    } else if (((op == kId90 && config_.id90) || (op == kIdAB && config_.idAB)) && n == 4) {
        // The three address bytes are waited for but their value is ignored: the high id byte
        // comes first whatever the address, so 0x1F07 reads 1F 07 1F 07.
        const std::uint16_t id = op == kId90 ? *config_.id90 : *config_.idAB;
        answer_ = [id](std::size_t i) { return static_cast<std::uint8_t>(i % 2 == 0 ? id >> 8 : id); };
    } else if (op == kId15 && n == 1 && config_.id15) {
        const std::uint16_t id = *config_.id15;
        answer_ = [id](std::size_t i) { return static_cast<std::uint8_t>(i % 2 == 0 ? id >> 8 : id); };
    } else if ((op == kRead && n == 4) || (op == kFastRead && n == 5)) {
        const std::uint32_t start = Address(b);
        // A read may run on for as long as the part is selected. It wraps to offset 0 after the
        // last byte of memory.
        answer_ = [this, start](std::size_t i) { return memory_[(start + i) % memory_.size()]; };
    } else {
        // No answer yet, so the data line stays high and further bytes keep collecting in the
        // command. Program data arrives this way.
        return;
    }
    answering_ = true;
}

void SpiNorFlash::program(std::uint32_t address, std::span<const std::uint8_t> bytes, bool wrapInPage) {
    if (writesNeverStick || !powered()) {
        return;
    }
    const std::uint32_t page = config_.pageBytes;
    const std::uint32_t base = address - address % page;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        // With 256-byte pages, four bytes programmed at 0x1FE with wrapping go to 0x1FE, 0x1FF,
        // 0x100 and 0x101. Without wrapping, as the auto-increment commands ask, they run straight
        // on.
        const std::uint64_t at = wrapInPage ? base + (address - base + i) % page : address + i;
        // The AND can turn ones into zeros but not back: 0x3C programmed over 0xF0 leaves 0x30.
        // Getting ones back takes an erase.
        memory_[at % memory_.size()] &= bytes[i];
    }
    if (changed_) {
        changed_();
    }
    cycled();
}

void SpiNorFlash::deselect() {
    selected_ = false;
    dataOut_ = true;
    answering_ = false;
    Command& c = commands_.back();
    const std::vector<std::uint8_t>& b = c.bytes;
    const bool ewsr = ewsr_;
    // Consumed before the checks below, so the enable from opcode 0x50 lasts for exactly one
    // following selection, even one that turns out void.
    ewsr_ = false;
    if (b.empty() || bits_ != 0 || busy()) {
        return; // nothing, a partial byte, or a part still busy: the command is void
    }
    const std::uint8_t op = b[0];
    // Gates programs and erases but not the status write, which must stay possible on a protected
    // part so that software can clear the protection bits.
    const bool writable = wel_ && (statusBits_ & kProtectionBits) == 0;
    // A program or erase the owner refuses changes nothing and is not accepted.
    auto refused = [this, op] {
        const bool erase = config_.sectorErase.count(op) != 0 ||
                           std::find(config_.chipErase.begin(), config_.chipErase.end(), op) != config_.chipErase.end();
        const Verdict verdict = passed(erase ? Transaction::FlashErase : Transaction::FlashProgram, op);
        if ((!mayChange_ || mayChange_()) && (verdict == Verdict::Go || verdict == Verdict::LandThenFail))
            return false;
        if (verdict == Verdict::NeverComplete) {
            stuckBusy = true;
            startBusy(0);
            // busy() reads a deadline of 0 as no cycle started. If the clock still stands at 0,
            // the deadline is raised to 1 so that the part does show busy.
            busyUntil_ = std::max<std::uint64_t>(busyUntil_, 1);
        }
        wel_ = false;
        aaiActive_ = false;
        return true;
    };
    if (op == kWriteEnable && b.size() == 1) {
        wel_ = true;
    } else if (op == kWriteDisable && b.size() == 1) {
        wel_ = false;
        aaiActive_ = false;
    } else if (op == kEnableWriteStatus && b.size() == 1) {
        ewsr_ = true;
    } else if (op == kWriteStatus && b.size() >= 2 && (wel_ || ewsr)) {
        // Bits 0 and 1 are not writable and are masked off, while statusWrites keeps the byte as
        // it was sent. Bytes after the first data byte are ignored.
        statusBits_ = b[1] & 0xFC;
        statusWrites.push_back(b[1]);
        wel_ = false;
        c.accepted = true;
        startBusy(config_.statusWriteNs);
    } else if (op == kPageProgram && b.size() >= 5 && writable && !aaiActive_) {
        if (refused())
            return;
        program(Address(b), std::span(b).subspan(4), true);
        wel_ = false;
        c.accepted = true;
        startBusy(config_.programNs);
    } else if (isAai(op) && !aaiActive_ && b.size() == 6 && writable) {
        if (refused())
            return;
        program(Address(b), std::span(b).subspan(4), false);
        aaiAddress_ = Address(b) + 2;
        aaiActive_ = true;
        c.accepted = true;
        startBusy(config_.aaiNs);
    } else if (isAai(op) && aaiActive_ && b.size() == 3) {
        if (refused())
            return;
        program(aaiAddress_, std::span(b).subspan(1), false);
        aaiAddress_ += 2;
        c.accepted = true;
        startBusy(config_.aaiNs);
    } else if (config_.sectorErase.count(op) != 0 && b.size() == 4 && writable) {
        if (refused())
            return;
        const std::uint32_t unit = config_.sectorErase.at(op);
        // Any address inside the unit selects it: 0x012345 with a 0x1000 unit erases from
        // 0x012000.
        const std::uint32_t start = Address(b) - Address(b) % unit;
        if (!writesNeverStick && powered()) {
            for (std::uint64_t a = start; a < std::uint64_t{start} + unit && a < memory_.size(); a++) {
                memory_[a] = 0xFF;
            }
            if (changed_) {
                changed_();
            }
            cycled();
        }
        // Cleared after the cycle, so the next program or erase needs its own write enable.
        wel_ = false;
        c.accepted = true;
        startBusy(config_.sectorEraseNs);
    } else if (std::find(config_.chipErase.begin(), config_.chipErase.end(), op) != config_.chipErase.end() &&
               b.size() == 1 && writable) {
        if (refused())
            return;
        if (!writesNeverStick && powered()) {
            std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
            if (changed_) {
                changed_();
            }
            cycled();
        }
        wel_ = false;
        c.accepted = true;
        startBusy(config_.chipEraseNs);
    }
}

std::uint32_t SpiBitBangPort::read(std::uint32_t offset) const {
    // When all lines share one register, control_ is the copy returned. It starts with the select
    // bit set while data_ starts at 0, so a read before the first write shows the part deselected.
    std::uint32_t value = offset == pins_.controlRegister ? control_ : data_;
    if (offset == pins_.dataRegister) {
        value = (value & ~pins_.dataInBit) | (part_.dataOut() ? pins_.dataInBit : 0);
    }
    return value;
}

void SpiBitBangPort::write(std::uint32_t offset, std::uint32_t value) {
    if (offset == pins_.controlRegister) {
        control_ = value;
    }
    if (offset == pins_.dataRegister) {
        // The data-in bit belongs to the part, so a written value for it is dropped and read()
        // fills it in from the line.
        data_ = value & ~pins_.dataInBit;
        if (pins_.controlRegister == pins_.dataRegister) {
            control_ = data_;
        }
    }
    // Driven once, after both copies are updated, so a write to a shared register moves all its
    // lines together and a rising clock samples the data bit of that same write.
    drive();
}

void SpiBitBangPort::drive() {
    part_.lines((control_ & pins_.chipSelectBit) == 0, (control_ & pins_.clockBit) != 0,
                (data_ & pins_.dataOutBit) != 0);
}

// ---- parallel flash
// ----------------------------------------------------------------------------------------

ParallelFlash::ParallelFlash(std::span<std::uint8_t> memory, ParallelFlashConfig config, Clock clock,
                             Changed changed)
    : memory_(memory), config_(config), clock_(std::move(clock)), changed_(std::move(changed)) {}

void ParallelFlash::powerOn() {
    unlock_ = 0;
    autoselect_ = false;
    programNext_ = false;
    eraseArmed_ = false;
    pageLoading_ = false;
    // A page that was loaded but not yet committed is lost with the power.
    pageBytes_.clear();
    orvane_ = OrvaneMode::ReadArray;
    neverDone_ = false;
}

bool ParallelFlash::accepted(Transaction kind, std::uint32_t offset) {
    const Verdict verdict = passed(kind, offset);
    // The caller sees a refusal and changes nothing, yet busy() reports true from here on.
    if (verdict == Verdict::NeverComplete)
        neverDone_ = true;
    return verdict == Verdict::Go || verdict == Verdict::LandThenFail;
}

bool ParallelFlash::busy() const {
    if (neverDone_) {
        return true;
    }
    if (stuckBusy && busyUntil_ != 0) {
        return true;
    }
    return clock_() < busyUntil_;
}

void ParallelFlash::startBusy(std::uint64_t ns) {
    busyUntil_ = clock_() + ns;
}

std::uint8_t ParallelFlash::read(std::uint32_t offset) {
    if (config_.personality == ParallelPersonality::Orvane) {
        if (orvane_ == OrvaneMode::Identify && offset < 2) {
            return static_cast<std::uint8_t>(offset == 0 ? config_.id >> 8 : config_.id);
        }
        return memory_[offset % memory_.size()];
    }
    // No timer ends a page load; the first read after it does. Committing before the busy test
    // lets that same read already return the toggling bit.
    if (pageLoading_ && !pageBytes_.empty()) {
        commitPage();
    }
    if (busy()) {
        // Data polling: DQ6 toggles on every read while a cycle runs.
        toggle_ = !toggle_;
        // Software compares two reads: 0x40 followed by 0x00 means the cycle is still running.
        return toggle_ ? 0x40 : 0x00;
    }
    if (autoselect_ && offset < 2) {
        return static_cast<std::uint8_t>(offset == 0 ? config_.id >> 8 : config_.id);
    }
    return memory_[offset % memory_.size()];
}

void ParallelFlash::commitPage() {
    pageLoading_ = false;
    // Recorded before the owner is asked, so refused pages appear here too, though not in
    // programCommands.
    pageSizes.push_back(static_cast<std::uint32_t>(pageBytes_.size()));
    if (!accepted(Transaction::FlashProgram, pageBase_)) {
        pageBytes_.clear();
        return;
    }
    programCommands++;
    if (!writesNeverStick && powered()) {
        // The page is rewritten whole: bytes not loaded read erased afterwards.
        for (std::uint32_t i = 0; i < config_.pageBytes; i++) {
            const std::uint32_t at = (pageBase_ + i) % memory_.size();
            // Loaded bytes are keyed by the offset as written, so the lookup uses the unreduced
            // offset and only the memory index wraps.
            const auto loaded = pageBytes_.find(pageBase_ + i);
            memory_[at] = loaded != pageBytes_.end() ? loaded->second : 0xFF;
        }
        if (changed_) {
            changed_();
        }
        cycled();
    }
    pageBytes_.clear();
    startBusy(config_.pageProgramNs);
}

void ParallelFlash::write(std::uint32_t offset, std::uint8_t value) {
    if (config_.personality == ParallelPersonality::Orvane) {
        orvaneWrite(offset, value);
        return;
    }
    // Page data is taken before command decoding, so a data byte that looks like a command or an
    // unlock cycle is stored as data.
    if (pageLoading_) {
        const std::uint32_t base = offset - offset % config_.pageBytes;
        if (pageBytes_.empty()) {
            // The first byte picks the page: with 128-byte pages, offset 0x1234 gives base 0x1200.
            // A later byte for the same offset replaces the earlier one.
            pageBase_ = base;
        }
        if (base == pageBase_) {
            pageBytes_[offset] = value;
            return;
        }
        // A byte for another page closes this one. It then goes on to jedecWrite(), which drops it
        // while the page's busy time runs.
        commitPage();
    }
    jedecWrite(offset, value);
}

void ParallelFlash::jedecWrite(std::uint32_t offset, std::uint8_t value) {
    if (busy()) {
        return;
    }
    // Comes before the unlock tests, so programming 0xAA at 0x5555 stores the byte and does not
    // start an unlock sequence.
    if (programNext_) {
        programNext_ = false;
        if (!accepted(Transaction::FlashProgram, offset)) {
            return;
        }
        programCommands++;
        if (!writesNeverStick && powered()) {
            memory_[offset % memory_.size()] &= value;
            if (changed_) {
                changed_();
            }
            cycled();
        }
        startBusy(config_.programNs);
        return;
    }
    if (unlock_ == 0 && offset == 0x5555 && value == 0xAA) {
        unlock_ = 1;
        return;
    }
    if (unlock_ == 1 && offset == 0x2AAA && value == 0x55) {
        unlock_ = 2;
        return;
    }
    const bool unlocked = unlock_ == 2 && offset == 0x5555;
    // Any write that does not continue the sequence starts it over; a command needs AA at 0x5555,
    // 55 at 0x2AAA and then its code at 0x5555.
    unlock_ = 0;
    if (!unlocked) {
        if (value == 0xF0) {
            autoselect_ = false;
        }
        return;
    }
    switch (value) {
    case 0x90:
        autoselect_ = true;
        break;
    case 0xF0:
        autoselect_ = false;
        break;
    case 0xA0:
        if (config_.personality == ParallelPersonality::PageWrite) {
            pageLoading_ = true;
            pageBytes_.clear();
        } else {
            programNext_ = true;
        }
        break;
    case 0x80:
        eraseArmed_ = true;
        // Returns past the disarming at the end. A chip erase is AA 55 80 followed by AA 55 10,
        // and any other unlocked command in between cancels it.
        return;
    case 0x10:
        if (eraseArmed_ && accepted(Transaction::FlashErase, offset)) {
            eraseCommands++;
            if (!writesNeverStick && powered()) {
                std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
                if (changed_) {
                    changed_();
                }
                cycled();
            }
            startBusy(config_.chipEraseNs);
        }
        break;
    default:
        break;
    }
    eraseArmed_ = false;
}

void ParallelFlash::orvaneWrite(std::uint32_t offset, std::uint8_t value) {
    if (orvane_ == OrvaneMode::ProgramSetup) {
        // Back to array reads before the owner is asked, so a refused program does not leave the
        // part waiting for data. The write being handled is data, whatever its value.
        orvane_ = OrvaneMode::ReadArray;
        if (!accepted(Transaction::FlashProgram, offset)) {
            return;
        }
        programCommands++;
        if (!writesNeverStick && powered()) {
            memory_[offset % memory_.size()] &= value;
            if (changed_) {
                changed_();
            }
            cycled();
        }
        return;
    }
    if (orvane_ == OrvaneMode::EraseSetup) {
        orvane_ = OrvaneMode::ReadArray;
        // The second write must repeat 0x20. Any other value cancels the erase and is used up, not
        // decoded as a new command.
        if (value == 0x20 && accepted(Transaction::FlashErase, offset)) {
            eraseCommands++;
            if (!writesNeverStick && powered()) {
                std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
                if (changed_) {
                    changed_();
                }
                cycled();
            }
        }
        return;
    }
    switch (value) {
    case 0x40:
    case 0x10:
        orvane_ = OrvaneMode::ProgramSetup;
        break;
    // Both verify modes read the array just as normal mode does; read() treats only Identify
    // differently.
    case 0xC0:
        orvane_ = OrvaneMode::ProgramVerify;
        break;
    case 0x20:
        orvane_ = OrvaneMode::EraseSetup;
        break;
    case 0xA0:
        orvane_ = OrvaneMode::EraseVerify;
        break;
    case 0x90:
        orvane_ = OrvaneMode::Identify;
        break;
    default:
        orvane_ = OrvaneMode::ReadArray;
        break;
    }
}

// ---- software-sequencing engine
// --------------------------------------------------------------------------------

FlswEngine::FlswEngine(std::span<std::uint8_t> memory, FlswConfig config, Clock clock, Changed changed)
    : memory_(memory), config_(config), clock_(std::move(clock)), changed_(std::move(changed)) {
    rows_ = {
        {.name = "FLSWCTL",
         .offset = config_.controlOffset,
         .onRead = &FlswEngine::controlRead,
         .onWrite = &FlswEngine::controlWritten},
        {.name = "FLSWDATA",
         .offset = config_.dataOffset,
         .onRead = &FlswEngine::dataRead,
         .onWrite = &FlswEngine::dataWritten},
        {.name = "FLSWCNT", .offset = config_.countOffset, .onWrite = &FlswEngine::countWritten},
    };
}

void FlswEngine::addRows(RegisterFile& regs) {
    regs.add(*this, std::span<const Register<FlswEngine>>(rows_));
}

bool FlswEngine::ready() const {
    return !stayBusy && clock_() >= busyUntil_;
}

void FlswEngine::startBusy(std::uint64_t ns) {
    busyUntil_ = clock_() + ns;
}

std::uint32_t FlswEngine::controlRead(RegisterAccess&) {
    // The state bits are worked out on each read. After an accepted sector erase at 0x012000 the
    // register reads 0x32012000 while busy and 0x52012000 once ready.
    return (control_ & 0x0FFFFFFFu) | (accepted_ ? 0x10000000u : 0) | (ready() ? 0x40000000u : 0x20000000u) |
           (failed_ ? 0x80000000u : 0);
}

void FlswEngine::controlWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t opcode = (a.value >> 24) & 0xF;
    // The owner is asked last, and not at all for reads, so a command already rejected for another
    // reason does not reach it.
    bool accept = !rejectCommands && opcode <= 3 && ready() && (opcode == 0 || !mayChange_ || mayChange_());
    // A write or erase the owner refuses is not accepted; one never completed keeps the engine busy for
    // good; one done and then refused does its work and reports the failure.
    Verdict verdict = Verdict::Go;
    if (accept && opcode != 0) {
        verdict = passed(opcode == 1 ? Transaction::FlashProgram : Transaction::FlashErase, opcode);
        accept = verdict == Verdict::Go || verdict == Verdict::LandThenFail;
        if (Unanswered(verdict)) {
            // The highest possible deadline keeps ready() false, so every later command is
            // rejected as well.
            busyUntil_ = ~std::uint64_t{0};
        }
    }
    commands.push_back({a.value & 0x0FFFFFFFu, count_, accept});
    accepted_ = accept;
    failed_ = !accept || verdict == Verdict::LandThenFail;
    if (!accept) {
        return;
    }
    // Replaced only by an accepted command. After a rejected one the old address still reads back,
    // but the cleared accepted_ stops data transfers.
    control_ = a.value & 0x0FFFFFFFu;
    done_ = 0;
    const std::uint32_t address = control_ & 0x00FFFFFFu;
    if (opcode == 2 || opcode == 3) {
        const std::uint64_t start = opcode == 2 ? address - address % 0x1000 : 0;
        const std::uint64_t end = opcode == 2 ? start + 0x1000 : memory_.size();
        if (!writesNeverStick && powered()) {
            for (std::uint64_t i = start; i < end; i++) {
                memory_[i % memory_.size()] = 0xFF;
            }
            if (changed_) {
                changed_();
            }
            cycled();
        }
        startBusy(opcode == 2 ? config_.sectorEraseNs : config_.deviceEraseNs);
        if (verdict == Verdict::LandThenFail) {
            // Cleared only for erases, whose work is done by now. A write in the same case keeps
            // it set, because dataWritten() needs it to take the data; failed_ reports the failure
            // for both.
            accepted_ = false;
        }
    } else {
        startBusy(config_.commandNs);
    }
}

std::uint32_t FlswEngine::dataRead(RegisterAccess& a) {
    const std::uint32_t opcode = (control_ >> 24) & 0xF;
    if (!accepted_ || opcode != 0 || done_ >= count_) {
        return a.value;
    }
    const std::uint32_t address = (control_ & 0x00FFFFFFu) + done_;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; i++) {
        // With a count of 6, the first read returns bytes 0 to 3 and the second bytes 4 and 5 with
        // 0xFF in the upper half. Flash bytes 11 22 33 44 read as 0x44332211.
        const std::uint8_t byte = done_ + i < count_ ? memory_[(address + i) % memory_.size()] : 0xFF;
        value |= std::uint32_t{byte} << (8 * i);
    }
    done_ += 4;
    // The engine fetches the next dword; after the last one the command is complete.
    if (done_ < count_) {
        startBusy(config_.dwordNs);
    }
    return value;
}

void FlswEngine::dataWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t opcode = (control_ >> 24) & 0xF;
    // A dword written while the engine is still busy is dropped without moving done_, so software
    // must wait for ready before each one.
    if (!accepted_ || opcode != 1 || done_ >= count_ || !ready()) {
        return;
    }
    const std::uint32_t address = (control_ & 0x00FFFFFFu) + done_;
    // The last transfer may be short: with a count of 6, the second dword programs its two low
    // bytes and the rest is ignored.
    const std::uint32_t n = std::min<std::uint32_t>(4, count_ - done_);
    if (!writesNeverStick && powered()) {
        for (std::uint32_t i = 0; i < n; i++) {
            memory_[(address + i) % memory_.size()] &= static_cast<std::uint8_t>(a.value >> (8 * i));
        }
        if (changed_) {
            changed_();
        }
        cycled();
    }
    done_ += n;
    startBusy(config_.dwordNs);
}

void FlswEngine::countWritten(RegisterAccess& a, std::uint32_t) {
    // Not latched by the command: data transfers compare done_ with this live value, so a change
    // during a transfer moves its end.
    count_ = a.value & 0xFFFu;
}

// ---- EEPROM with address wrap
// ----------------------------------------------------------------------------------

void WrappingEeprom::write(std::uint32_t index, std::uint16_t value) {
    // Logs the index as given, before wrapping, and also when the write is then dropped.
    writes.push_back(index);
    if (ignoresWrites || !powered()) {
        return;
    }
    // In a 256-word part, index 0x105 lands on word 0x05, the same word that read() finds for
    // either index.
    words_[index % words_.size()] = value;
    if (changed_) {
        changed_();
    }
    cycled();
}

} // namespace hwasim::common
