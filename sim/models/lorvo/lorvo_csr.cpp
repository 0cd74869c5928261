// The register mailbox of the 100-gigabit model: a command area (whose first dword is also the owner word
// cooperating programs claim), a reply area, a 4 KiB buffer window and the control register's busy,
// acknowledge and done bits. It answers on functions whose revision id is not 0.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

bool LorvoModel::csrEnabled() const {
    return revision_ != 0 && !knobs_.csrDisabled;
}

std::uint32_t LorvoModel::csrEnableRead(RegisterAccess&) {
    return csrEnabled() ? kCsrEnabled : 0u;
}

std::uint32_t LorvoModel::csrControlRead(RegisterAccess& a) {
    return knobs_.csrBusy ? a.value | kCsrBusy : a.value;
}

void LorvoModel::csrControlWritten(RegisterAccess& a, std::uint32_t old) {
    const bool started = (old & kCsrBusy) == 0 && (a.value & kCsrBusy) != 0;
    if (!started || !csrEnabled() || knobs_.csrBusy || knobs_.fwNeverComplete || csrScheduled_)
        return;
    const common::Verdict verdict = passCommand(std::uint16_t(regs_.peek(kCsrCommand) >> 16));
    if (common::Unanswered(verdict))
        return; // taken, never answered: busy until the host gives up on it
    csrVerdict_ = verdict;
    csrScheduled_ = true;
    if (stalls(std::uint16_t(regs_.peek(kCsrCommand) >> 16))) {
        // A lost command: the busy bit drops without an acknowledge or an answer.
        csrEvent_ = ctx_->schedule(ctx_->nowNs() + knobs_.fwLatencyNs, [this] {
            csrScheduled_ = false;
            regs_.stored(kCsrControl) &= ~kCsrBusy;
        });
        return;
    }
    csrEvent_ = ctx_->schedule(ctx_->nowNs() + knobs_.fwLatencyNs / 2, [this] { csrAcknowledge(); });
}

void LorvoModel::csrAcknowledge() {
    csrScheduled_ = false;
    if (knobs_.csrAckOnly) {
        csrAnswer(kCsrCommand, kCsrAck);
        return;
    }
    regs_.stored(kCsrControl) |= kCsrAck;
    csrScheduled_ = true;
    csrEvent_ = ctx_->schedule(ctx_->nowNs() + knobs_.fwLatencyNs - knobs_.fwLatencyNs / 2, [this] {
        csrScheduled_ = false;
        csrAnswer(kCsrReply, kCsrDone);
    });
}

// Runs the command in the command area and puts the reply descriptor into `replyArea`, the buffer it writes
// back into the window, then sets `bit` and ends the busy state.
void LorvoModel::csrAnswer(std::uint32_t replyArea, std::uint32_t bit) {
    Desc desc{};
    for (std::size_t i = 0; i < kDescBytes / 4; ++i) {
        const std::uint32_t v = regs_.peek(kCsrCommand + std::uint32_t(4 * i));
        for (std::size_t b = 0; b < 4; ++b)
            desc[4 * i + b] = std::uint8_t(v >> (8 * b));
    }
    const std::uint16_t flags = DescGet16(desc, 0);
    const std::size_t datalen = std::min<std::size_t>(DescGet16(desc, 4), kCsrBufferBytes);
    std::vector<std::uint8_t> buffer;
    if ((flags & kFlagBuffer) != 0 && (flags & kFlagFirmwareReads) != 0) {
        buffer.resize(datalen);
        for (std::size_t i = 0; i < datalen; ++i)
            buffer[i] =
                std::uint8_t(regs_.peek(kCsrBuffer + std::uint32_t(i & ~std::size_t{3})) >> (8 * (i & 3)));
    }
    if (execute(Transport::Csr, desc, buffer, false, csrVerdict_)) {
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            std::uint32_t& word = regs_.stored(kCsrBuffer + std::uint32_t(i & ~std::size_t{3}));
            const unsigned shift = unsigned(8 * (i & 3));
            word = (word & ~(0xFFu << shift)) | std::uint32_t(buffer[i]) << shift;
        }
    }
    for (std::size_t i = 0; i < kDescBytes / 4; ++i)
        regs_.poke(replyArea + std::uint32_t(4 * i),
                   std::uint32_t(desc[4 * i] | desc[4 * i + 1] << 8 | desc[4 * i + 2] << 16 |
                                 std::uint32_t(desc[4 * i + 3]) << 24));
    std::uint32_t& control = regs_.stored(kCsrControl);
    control = (control | bit) & ~kCsrBusy;
}

} // namespace hwasim::lorvo
