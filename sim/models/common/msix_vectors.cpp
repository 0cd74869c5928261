// The message side of a function's MSI-X (msix_vectors.h).
#include "common/msix_vectors.h"

namespace hwasim::common {

namespace {
// Holds back or sends the interrupt messages of one function. fire() either sends at once or sets
// the vector's bit in pending_, and deliverPending() later sends the bits whose masks are gone, so
// it has to run after whatever can lift a mask. Enable and function mask are read from
// configuration space at each call. attach() comes first, since sending goes through ctx_.
constexpr std::uint16_t kMsixEnable = 0x8000;
constexpr std::uint16_t kMsixFunctionMask = 0x4000;
constexpr unsigned kBarCount = 6;
} // namespace

void MsixVectors::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    table_.attach(ctx.config());
    pbaBar_ = -1;
    const std::uint16_t at = ctx.config().findCapability(cap::kMsix);
    if (at == 0 || table_.vectors() == 0)
        return;
    const std::uint32_t pba = ctx.config().raw32(std::uint16_t(at + 8));
    // The low three bits name the BAR and the rest is the offset: 0x2003 gives BAR 3, offset
    // 0x2000. With 6 or 7 pbaBar_ stays -1 and inPba() matches nothing.
    if ((pba & 7) < kBarCount) {
        pbaBar_ = int(pba & 7);
        pbaOffset_ = pba & ~7u;
    }
}

void MsixVectors::reset() {
    table_.reset();
    pending_ = 0;
}

bool MsixVectors::inPba(int bar, std::uint64_t offset, unsigned width) const {
    // One bit per vector, rounded up to 64-bit words: 64 vectors take 8 bytes, 65 take 16.
    const std::uint64_t bytes = (table_.vectors() + 63) / 64 * 8;
    return pbaBar_ >= 0 && bar == pbaBar_ && offset >= pbaOffset_ && offset - pbaOffset_ + width <= bytes;
}

bool MsixVectors::covers(int bar, std::uint64_t offset, unsigned width) const {
    return table_.covers(bar, offset, width);
}

std::uint64_t MsixVectors::read(int bar, std::uint64_t offset, unsigned width) const {
    if (!inPba(bar, offset, width))
        return table_.read(bar, offset, width);
    const unsigned shift = unsigned(8 * (offset - pbaOffset_));
    // A shift of 64 or more is undefined in C++, hence the test; the mask below leaves out width 8
    // for the same reason.
    const std::uint64_t bits = shift < 64 ? pending_ >> shift : 0;
    return width >= 8 ? bits : bits & ((1ull << (8 * width)) - 1);
}

void MsixVectors::write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
    if (inPba(bar, offset, width))
        return;
    table_.write(bar, offset, width, value);
    deliverPending();
}

bool MsixVectors::enabled() const {
    if (ctx_ == nullptr || table_.vectors() == 0)
        return false;
    const std::uint16_t at = ctx_->config().findCapability(cap::kMsix);
    return at != 0 && (ctx_->config().raw16(std::uint16_t(at + 2)) & kMsixEnable) != 0;
}

bool MsixVectors::functionMasked() const {
    if (ctx_ == nullptr)
        return true;
    const std::uint16_t at = ctx_->config().findCapability(cap::kMsix);
    return at == 0 || (ctx_->config().raw16(std::uint16_t(at + 2)) & kMsixFunctionMask) != 0;
}

void MsixVectors::deliverPending() {
    if (pending_ == 0 || !enabled() || functionMasked())
        return;
    for (unsigned v = 0; v < table_.vectors() && v < kMaxVectors; ++v) {
        const std::uint64_t bit = std::uint64_t{1} << v;
        if ((pending_ & bit) != 0 && !table_.masked(v)) {
            // Cleared before the send, so an onSent handler that gets back here does not send the
            // vector twice.
            pending_ &= ~bit;
            send(v);
        }
    }
}

void MsixVectors::fire(unsigned v) {
    if (v >= table_.vectors() || v >= kMaxVectors || std::int64_t(v) == lostVector)
        return;
    if (functionMasked() || table_.masked(v)) {
        // Firing again while pending sets the same bit, so one message goes out on unmasking.
        pending_ |= std::uint64_t{1} << v;
        return;
    }
    send(v);
}

void MsixVectors::send(unsigned v) {
    const std::uint64_t address = table_.dword(v, 0) | std::uint64_t{table_.dword(v, 1)} << 32;
    const std::uint32_t data = table_.dword(v, 2);
    if (address != 0)
        ctx_->dmaWrite(address, &data, sizeof data);
    // Counted and raised even when the address is 0 and nothing was written.
    ++sent_[v];
    ctx_->raiseInterrupt(v);
    if (onSent)
        onSent(v);
}

} // namespace hwasim::common
