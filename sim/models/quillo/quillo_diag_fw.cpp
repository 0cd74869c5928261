// What the "quillo" firmware does that the diagnostics look at: the autoload of the registers from the
// shadow RAM at a global reset, and the admin-queue loopback command (quillo.h).
#include <algorithm>

#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {

// A record's first two words hold its register (bits 31:4) and type (bits 3:0); its third word the
// record's count and strides.
constexpr std::uint32_t kRecordTypeMask = 0xF, kRecordRegisterShift = 4;
constexpr unsigned kRecordHeaderWords = 3;
enum RecordType : std::uint32_t { kSingle = 1, kBlock = 2, kSkipped = 3, kSkippedWithMasks = 4 };
// The record's third word: the count above bit 5, the register stride's index in bits 4:3, the data
// stride's index in bits 2:0.
constexpr unsigned kCountShift = 5, kStrideShift = 3;
constexpr std::uint32_t kRegisterStrideIndex = 3, kDataStrideIndex = 7;
constexpr std::uint32_t kStrides[8] = {4, 0x20, 0x80, 0, 2, 4, 8, 0x10};

} // namespace

void QuilloModel::applyGlobalAutoload() {
    const std::size_t pointer = srWord(nvm::kGlobalAutoloadPointerWord);
    if (pointer == 0 || pointer >= sr_.size())
        return;
    const std::size_t end = std::min<std::size_t>(sr_.size(), pointer + srWord(pointer));
    std::uint32_t skip = knobs_.autoloadSkip;
    // The firmware writes what the structure says as the hardware stores it: no register's side effects.
    auto apply = [&](std::uint32_t offset, std::uint32_t value) {
        if (skip != 0) {
            --skip;
            return;
        }
        if (offset < kRegisterSpace && offset % 4 == 0)
            regs_.poke(offset, value);
    };
    auto dword = [this](std::size_t at) {
        return std::uint32_t(srWord(at)) | std::uint32_t(srWord(at + 1)) << 16;
    };
    std::size_t at = pointer + 1;
    while (at < end) {
        const std::uint32_t head = dword(at);
        const std::uint32_t w = srWord(at + 2);
        at += kRecordHeaderWords;
        std::uint32_t offset = head >> kRecordRegisterShift;
        const std::uint32_t count = w >> kCountShift;
        switch (head & kRecordTypeMask) {
        case kSingle:
            apply(offset, w | std::uint32_t(srWord(at)) << 16);
            at += 1;
            break;
        case kBlock:
            for (std::uint32_t i = 0; i < count && at < sr_.size(); ++i, at += 2) {
                apply(offset, dword(at));
                offset += kStrides[(w >> kStrideShift) & kRegisterStrideIndex];
            }
            break;
        case kSkipped:
            at += std::size_t(count) * 2 * kStrides[w & kDataStrideIndex];
            break;
        case kSkippedWithMasks:
            at += std::size_t(count) * 2 * kStrides[w & kDataStrideIndex] + 4 * std::size_t(count);
            break;
        default:
            break;
        }
    }
}

std::uint16_t QuilloModel::aqLoopback(AqSet set, const Descriptor& d) {
    const std::uint64_t cookie = std::uint64_t(Get32(d, aq::kCookieHigh)) << 32 | Get32(d, aq::kCookieLow);
    postEvent(set, aq::kAqLoopback, {}, aq::kRcOk, 0, std::array<std::uint8_t, 16>{}, cookie);
    return aq::kRcOk;
}

} // namespace hwasim::quillo
