/*
 * Models a serial flash part one byte at a time over memory that the owner provides. select()
 * opens a command, transfer() collects its bytes and answers reads and status polls as they are
 * clocked, and deselect() carries out programs and erases from the collected bytes. These first
 * need power and the owner's consent through takes(); once the memory has changed, the owner's
 * callback runs and then the cycle is reported to the power cut. Addresses go through
 * arrayOffset(), so the page size in force decides where they land.
 */
#include "common/dataflash.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

namespace {
constexpr std::uint8_t kReadId = 0x9F;
constexpr std::uint8_t kStatus = 0xD7;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kProgramThroughBuffer = 0x82;
constexpr std::uint8_t kByteProgram = 0x02;
constexpr std::uint8_t kBlockErase = 0x50;
constexpr std::uint8_t kPageErase = 0x81;
constexpr std::uint32_t kPagesPerBlock = 8;
constexpr std::array<std::uint8_t, 4> kChipErase{0xC7, 0x94, 0x80, 0x9A};
constexpr std::array<std::uint8_t, 4> kPageSize{0x3D, 0x2A, 0x80, 0xA6};
} // namespace

DataFlash::DataFlash(std::span<std::uint8_t> memory, DataFlashConfig config, std::function<void()> changed)
    : memory_(memory), config_(config), binary_(config.binaryPages), changed_(std::move(changed)) {}

void DataFlash::select() {
    selected_ = true;
    command_.clear();
}

void DataFlash::deselect() {
    if (selected_) {
        finishCommand();
    }
    // Needs exactly these four bytes. The new size is just noted here: until powerOn() the part
    // still works with its current pages.
    if (selected_ && command_.size() == kPageSize.size() &&
        std::equal(kPageSize.begin(), kPageSize.end(), command_.begin())) {
        binaryPending_ = true;
        pageSizeCommands_++;
    }
    selected_ = false;
    command_.clear();
}

void DataFlash::powerOn() {
    if (binaryPending_) {
        binary_ = true;
        binaryPending_ = false;
    }
    // An empty buffer no longer matches the page size, so the next program through it starts from
    // all 0xFF.
    buffer_.clear();
    cycled_ = false;
    pollNeverDone_ = false;
    selected_ = false;
    command_.clear();
}

std::uint32_t DataFlash::arrayOffset(std::uint32_t address) const {
    if (binary_) {
        return address;
    }
    // The page number is scaled by 528 because the address leaves gaps that the memory does not
    // have. Address 0x805 is page 2, byte 5: 2 * 528 + 5 = 1061.
    return (address >> 10) * 528u + (address & 0x3FFu);
}

std::uint8_t DataFlash::transfer(std::uint8_t in) {
    if (!selected_) {
        return 0xFF;
    }
    // Position of this byte in the command: 0 is the opcode, during which the part has nothing to
    // answer.
    const std::size_t index = command_.size();
    command_.push_back(in);
    const std::uint8_t opcode = command_[0];
    if (index == 0) {
        return 0xFF;
    }
    switch (opcode) {
    case kReadId: {
        const std::size_t n = index - 1;
        return n < config_.id.size() ? config_.id[n] : 0x00;
    }
    case kStatus:
        return polledStatus();
    case kFastRead:
        // Bytes 1 to 3 are the address and byte 4 is the dummy, so data starts at byte 5.
        if (index < 5) {
            if (index == 3) {
                readAt_ = arrayOffset((std::uint32_t(command_[1]) << 16) | (std::uint32_t(command_[2]) << 8) |
                                      command_[3]);
            }
            return 0xFF;
        } else {
            // Reading wraps at the end of the memory; the test for empty keeps the remainder from
            // dividing by zero.
            const std::uint8_t value = memory_.empty() ? 0xFF : memory_[readAt_ % memory_.size()];
            readAt_++;
            return value;
        }
    case kRead:
        if (index < 4) {
            // The third address byte has just arrived. From here on `readAt_` counts in the memory
            // itself, so a read runs on from one page into the next without a gap.
            if (index == 3) {
                readAt_ = arrayOffset((std::uint32_t(command_[1]) << 16) | (std::uint32_t(command_[2]) << 8) |
                                      command_[3]);
            }
            return 0xFF;
        } else {
            const std::uint8_t value = memory_.empty() ? 0xFF : memory_[readAt_ % memory_.size()];
            readAt_++;
            return value;
        }
    default:
        return 0xFF;
    }
}

// A program writes what was clocked in after the address; a chip erase needs its four bytes exactly.
void DataFlash::finishCommand() {
    // An empty memory has to be turned away here, since the steps below take remainders by its
    // size.
    if (memory_.empty() || command_.empty() || !powered()) {
        return;
    }
    const std::uint8_t opcode = command_[0];
    if (command_.size() == kChipErase.size() &&
        std::equal(kChipErase.begin(), kChipErase.end(), command_.begin())) {
        if (!takes(Transaction::FlashErase, opcode)) {
            return;
        }
        std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
        chipErases_++;
        cycled_ = true;
        if (changed_) {
            changed_();
        }
        cycled();
        return;
    }
    // The opcode and three address bytes are enough; further bytes are ignored.
    if ((opcode == kBlockErase || opcode == kPageErase) && command_.size() >= 4) {
        if (!takes(Transaction::FlashErase, opcode)) {
            return;
        }
        const std::uint32_t address =
            (std::uint32_t(command_[1]) << 16) | (std::uint32_t(command_[2]) << 8) | command_[3];
        if (opcode == kBlockErase) {
            blockErases_++;
        }
        erasePages(address, opcode == kBlockErase ? kPagesPerBlock : 1);
        return;
    }
    // takes() is asked last, so a command without data, or one that is no program, never reaches
    // the owner's refusals.
    if ((opcode != kProgramThroughBuffer && opcode != kByteProgram) || command_.size() <= 4 ||
        !takes(Transaction::FlashProgram, opcode)) {
        return;
    }
    const std::uint32_t address =
        (std::uint32_t(command_[1]) << 16) | (std::uint32_t(command_[2]) << 8) | command_[3];
    const std::uint32_t page = pageBytes();
    const std::uint32_t start = arrayOffset(address);
    cycled_ = true;
    if (opcode == kByteProgram) {
        for (std::size_t i = 4; i < command_.size(); i++) {
            // Programming without an erase can clear bits but not set them: 0xF0 in memory and
            // 0x3C clocked in leave 0x30. The bytes run on past the page and wrap at the end of
            // the memory.
            memory_[(start + i - 4) % memory_.size()] &= command_[i];
        }
        if (changed_) {
            changed_();
        }
        cycled();
        return;
    }
    // Through the buffer: the bytes land at the address's place in the buffer (wrapping in it), then the
    // page is erased and the whole buffer programmed.
    if (buffer_.size() != page) {
        buffer_.assign(page, 0xFF);
    }
    // For start 1061 and 528-byte pages the base is 1056 and the first byte goes to buffer place
    // 5; data byte 523 wraps to place 0.
    const std::uint32_t base = start - start % page;
    for (std::size_t i = 4; i < command_.size(); i++) {
        buffer_[(start - base + i - 4) % page] = command_[i];
    }
    for (std::uint32_t i = 0; i < page; i++) {
        memory_[(base + i) % memory_.size()] = buffer_[i];
    }
    if (changed_) {
        changed_();
    }
    cycled();
}

std::uint8_t DataFlash::polledStatus() {
    // Stuck shows once something has run since power-on, so a freshly powered part still reads
    // ready.
    bool busy = stuckBusy && cycled_;
    if (statusPollsRefusable_) {
        const Verdict verdict = passed(Transaction::Poll, kStatus);
        if (verdict == Verdict::NeverComplete) {
            pollNeverDone_ = true;
        }
        // Any verdict but Go makes this byte busy, while `pollNeverDone_` keeps the following ones
        // busy as well.
        busy = busy || verdict != Verdict::Go || pollNeverDone_;
    }
    // A ready part with 512-byte pages and no sector protection reads 0x80 | 0x01 = 0x81. Bit 0
    // shows the size in force, not one still pending.
    return static_cast<std::uint8_t>((busy ? 0x00 : 0x80) | (config_.sectorProtection ? 0x02 : 0) |
                                     (binary_ ? 0x01 : 0));
}

// A part has no failure to report: a program or erase done and then refused is done.
bool DataFlash::takes(Transaction kind, std::uint8_t opcode) {
    const Verdict verdict = passed(kind, opcode);
    if (verdict == Verdict::NeverComplete) {
        stuckBusy = true;
        cycled_ = true;
    }
    // LandThenFail counts as taken because the change does reach the memory.
    const bool taken = verdict == Verdict::Go || verdict == Verdict::LandThenFail;
    if (taken) {
        pollNeverDone_ = false;
    }
    return taken;
}

// The address names a page as a read does (page number and byte in page); a block is the eight pages
// from a page number that is a multiple of eight.
void DataFlash::erasePages(std::uint32_t address, std::uint32_t pages) {
    const std::uint32_t page = pageBytes();
    std::uint32_t first = arrayOffset(address) / page;
    // Rounds down to the start of the block: page 13 with 8 pages gives 13 - 5 = 8, so pages 8 to
    // 15 are erased. For a single page the remainder is 0.
    first -= first % pages;
    for (std::uint32_t i = 0; i < pages * page; i++) {
        memory_[(static_cast<std::size_t>(first) * page + i) % memory_.size()] = 0xFF;
    }
    cycled_ = true;
    if (changed_) {
        changed_();
    }
    cycled();
}

} // namespace hwasim::common
