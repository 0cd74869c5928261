// A "quillo" port whose protocol engine a test drives as the hardware description says: the CQP host
// context and its address registers, 64-byte work requests written into a ring in machine RAM with the
// valid bit of their pass, the doorbell, and the CCQ the engine writes its completions into.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "quillo_rig.h"

namespace quillo_test {

namespace pe = hwasim::quillo::pe;

constexpr std::uint64_t kContext = kRam + 0x400000;
constexpr std::uint64_t kRing = kRam + 0x401000;
constexpr std::uint64_t kCcqRing = kRam + 0x402000;
constexpr std::uint64_t kShadow = kRam + 0x403000;
constexpr std::uint64_t kCeqRing = kRam + 0x404000;
constexpr std::uint64_t kCqpRecord = 0x0000FFFF12345670ull; // what the host context names
constexpr std::uint64_t kCcqRecord = 0x0000FFFF0000ABC0ull;
constexpr std::uint8_t kNop = 0x24;

struct PeRig : QuilloRig {
    explicit PeRig(const std::string& keys = "") : QuilloRig(keys) {}

    pe::PeEngine& engine() { return model().pe(); }
    std::uint64_t qword(std::uint64_t at) { return machine().physRead(at, 8); }
    void putQword(std::uint64_t at, std::uint64_t v) { machine().physWrite(at, 8, v); }

    // The host context (ring size code `code`) and its address: high half, then low.
    void createCqp(std::uint32_t code = 1, std::uint64_t ring = kRing) {
        putQword(kContext, std::uint64_t(code) << 8);
        putQword(kContext + 8, ring);
        putQword(kContext + 16, 0);
        putQword(kContext + 24, kCqpRecord);
        wr(pe::reg::kPfCqpContextHigh, std::uint32_t(kContext >> 32));
        wr(pe::reg::kPfCqpContextLow, std::uint32_t(kContext));
        advanceUs(100);
        size_ = 2u << code;
        head_ = 0;
        polarity_ = false;
    }
    // Writes the next WQE (header last, valid bit of the pass) and rings the doorbell.
    unsigned post(std::uint8_t opcode, std::uint64_t headerBits = 0, std::vector<std::uint64_t> q = {}) {
        const unsigned index = head_;
        if (index == 0)
            polarity_ = !polarity_;
        head_ = (head_ + 1) % size_;
        q.resize(8, 0);
        for (unsigned i = 0; i < 8; ++i)
            if (i != 3)
                putQword(kRing + 64 * index + 8 * i, q[i]);
        putQword(kRing + 64 * index + 24,
                 headerBits | std::uint64_t(opcode) << 32 | std::uint64_t(polarity_) << 63);
        wr(pe::reg::kPfCqpDoorbell, head_);
        advanceUs(50);
        return index;
    }
    // The CCQ (CQ 0): `entries` entries, 64-byte ones with `doubleSize`, events to CEQ 0 when `ceq`.
    void createCcq(std::uint32_t entries, bool doubleSize, bool ceq = false) {
        post(pe::cqp::kCreateCq, (doubleSize ? 1ull << 61 : 0) | (ceq ? 1ull << 49 : 0),
             {entries, kCcqRecord >> 1, 0, 0, kCcqRing, kShadow});
    }
    std::uint32_t tail() { return rd(pe::reg::kPfCqpTail); }

    std::uint32_t size_ = 4, head_ = 0;
    bool polarity_ = false;
};

} // namespace quillo_test
