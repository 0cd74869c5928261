// What the fuzz targets of the firmware's admin and control queues share: a front before a device model
// that, while it answers, rewrites what the firmware wrote back for each command with the fuzzer's bytes.
// The firmware still takes and carries out every command; only its answer (the write-back descriptor and
// the buffer the command gave it) is the fuzzer's, as a firmware that misbehaves could write it.
//
// The front watches the send rings the caller names (their base, length, head and tail registers in BAR 0).
// A command's buffer is taken from its descriptor when the host posts it (the tail written): the front
// writes no further into the host's memory than that buffer. The host sees a command done when it reads a
// head past it: then, before the read answers, each newly done descriptor gets the next piece of the
// fuzzer's stream:
//   byte 0      which fields are the fuzzer's: bit 0 the flags, bit 1 the opcode, bit 2 the data length,
//               bit 3 the return value, bit 4 the cookie, bit 5 the parameters (bytes 16-31), bit 6 the
//               buffer's bytes
//   then        the fields asked for in that order, at their widths in the descriptor (2, 2, 2, 2, 8, 16
//               bytes); the buffer's bytes as a length (2 bytes, little-endian) and the bytes, cut at the
//               buffer's size
// Once the stream is used up the firmware's own answers stand.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "hwasim/model.h"

namespace kestrup_fuzz {

// The registers of one send ring.
struct SendRing {
    std::uint32_t baseLow, baseHigh, length, head, tail;
};

template <class Inner> class AdminReplyFront final : public hwasim::DeviceModel {
  public:
    static constexpr std::size_t kDescriptorBytes = 32;
    static constexpr std::uint32_t kEntriesMask = 0x3FF;
    static constexpr std::uint16_t kFlagIndirect = 0x1000;

    explicit AdminReplyFront(std::vector<SendRing> rings) : rings_(std::move(rings)) {}

    void describe(hwasim::FunctionSpec& spec, hwasim::ModelParams& params) override {
        inner_.describe(spec, params);
    }
    void attach(hwasim::FunctionContext& ctx) override {
        ctx_ = &ctx;
        inner_.attach(ctx);
    }
    std::uint64_t read(const hwasim::Access& access) override {
        const std::uint64_t value = inner_.read(access);
        if (const SendRing* ring = RingOf(access, &SendRing::head)) {
            if (answering_) {
                Rewrite(*ring, static_cast<std::uint32_t>(value));
            } else {
                seen_[ring->head] = static_cast<std::uint32_t>(value);
            }
        }
        return value;
    }
    void write(const hwasim::Access& access) override {
        if (const SendRing* ring = RingOf(access, &SendRing::tail)) {
            Posted(*ring, static_cast<std::uint32_t>(access.value));
        }
        inner_.write(access);
        for (const SendRing& ring : rings_) {
            if (IsRegister(access, ring.head) || IsRegister(access, ring.length) ||
                IsRegister(access, ring.baseLow) || IsRegister(access, ring.baseHigh)) {
                // The host programmed the ring anew: what the firmware did before is not to be rewritten.
                seen_[ring.head] = Register(ring.head);
            }
        }
    }
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override {
        return inner_.configRead(offset, width, value);
    }
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override {
        inner_.configWritten(offset, width, oldValue, newValue);
    }
    void reset(hwasim::ResetKind kind) override {
        inner_.reset(kind);
        for (const SendRing& ring : rings_) {
            seen_[ring.head] = 0;
        }
    }
    void flush() override { inner_.flush(); }
    std::vector<hwasim::SettingsDoc> settingTables() const override { return inner_.settingTables(); }
    std::vector<hwasim::PlatformWindow> platformWindows() const override { return inner_.platformWindows(); }
    std::string attachRefusal(std::string* key) const override { return inner_.attachRefusal(key); }

    Inner& inner() { return inner_; }
    // From now on the done commands get the stream's pieces (an empty stream: the firmware's answers).
    void Answer(const std::uint8_t* bytes, std::size_t size) {
        stream_.assign(bytes, bytes + size);
        at_ = 0;
        rewritten_ = 0;
        answering_ = true;
    }
    void Quiet() { answering_ = false; }
    // Commands whose answer the stream changed since the last Answer.
    unsigned rewritten() const { return rewritten_; }

  private:
    struct PostedCommand {
        std::uint64_t buffer = 0;
        std::uint16_t size = 0; // bytes of the host's buffer; 0 without one
    };

    static bool IsRegister(const hwasim::Access& access, std::uint32_t offset) {
        return access.space == hwasim::Space::Memory && access.bar == 0 && access.width == 4 &&
               access.offset == offset;
    }
    const SendRing* RingOf(const hwasim::Access& access, std::uint32_t SendRing::*field) const {
        for (const SendRing& ring : rings_) {
            if (IsRegister(access, ring.*field)) {
                return &ring;
            }
        }
        return nullptr;
    }
    std::uint32_t Register(std::uint32_t offset) {
        hwasim::Access access{};
        access.space = hwasim::Space::Memory;
        access.bar = 0;
        access.offset = offset;
        access.width = 4;
        return static_cast<std::uint32_t>(inner_.read(access));
    }
    std::uint64_t SlotAddress(const SendRing& ring, std::uint32_t slot) {
        const std::uint64_t base = std::uint64_t(Register(ring.baseHigh)) << 32 | Register(ring.baseLow);
        return base + std::uint64_t(slot) * kDescriptorBytes;
    }
    // The host posted the commands from the current tail up to `tail`: their buffers are noted.
    void Posted(const SendRing& ring, std::uint32_t tail) {
        const std::uint32_t entries = Register(ring.length) & kEntriesMask;
        if (entries == 0 || tail >= entries) {
            return;
        }
        std::map<std::uint32_t, PostedCommand>& posted = posted_[ring.head];
        for (std::uint32_t slot = Register(ring.tail) % entries, n = 0; slot != tail && n < entries;
             slot = (slot + 1) % entries, n++) {
            std::array<std::uint8_t, kDescriptorBytes> d{};
            PostedCommand command;
            if (ctx_->dmaRead(SlotAddress(ring, slot), d.data(), d.size()) &&
                (Get16(d.data()) & kFlagIndirect) != 0) {
                command.size = Get16(d.data() + 4);
                command.buffer = std::uint64_t(Get32(d.data() + 24)) << 32 | Get32(d.data() + 28);
            }
            posted[slot] = command;
        }
    }
    // The firmware's head is at `head`: the descriptors done since the last look get the stream's pieces.
    void Rewrite(const SendRing& ring, std::uint32_t head) {
        const std::uint32_t entries = Register(ring.length) & kEntriesMask;
        std::uint32_t& seen = seen_[ring.head];
        if (entries == 0 || head >= entries || seen >= entries) {
            seen = head;
            return;
        }
        for (std::uint32_t n = 0; seen != head && n < entries; seen = (seen + 1) % entries, n++) {
            if (at_ >= stream_.size()) {
                continue;
            }
            const std::uint64_t address = SlotAddress(ring, seen);
            std::array<std::uint8_t, kDescriptorBytes> d{};
            if (!ctx_->dmaRead(address, d.data(), d.size())) {
                continue;
            }
            const std::uint8_t fields = Next();
            constexpr struct {
                std::size_t at, bytes;
            } kFields[] = {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 8}, {16, 16}};
            for (std::size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); i++) {
                if ((fields >> i & 1) != 0) {
                    for (std::size_t b = 0; b < kFields[i].bytes; b++) {
                        d[kFields[i].at + b] = Next();
                    }
                }
            }
            (void)ctx_->dmaWrite(address, d.data(), d.size());
            if ((fields & 0x40) != 0) {
                const std::size_t length = Next() | std::size_t(Next()) << 8;
                const PostedCommand command = posted_[ring.head][seen];
                std::vector<std::uint8_t> bytes;
                for (std::size_t b = 0; b < length && at_ < stream_.size(); b++) {
                    bytes.push_back(Next());
                }
                bytes.resize(std::min<std::size_t>(bytes.size(), command.size));
                if (!bytes.empty()) {
                    (void)ctx_->dmaWrite(command.buffer, bytes.data(), bytes.size());
                }
            }
            rewritten_++;
        }
    }
    std::uint8_t Next() { return at_ < stream_.size() ? stream_[at_++] : 0; }
    static std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
    static std::uint32_t Get32(const std::uint8_t* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }

    Inner inner_;
    hwasim::FunctionContext* ctx_ = nullptr;
    std::vector<SendRing> rings_;
    std::map<std::uint32_t, std::uint32_t> seen_;                            // by head register
    std::map<std::uint32_t, std::map<std::uint32_t, PostedCommand>> posted_; // by head register, slot
    std::vector<std::uint8_t> stream_;
    std::size_t at_ = 0;
    bool answering_ = false;
    unsigned rewritten_ = 0;
};

// A zeroed array of `count` records (one at the least) for a command's output: on the heap, so that the
// sanitizers see a command that writes past what it was given.
template <class T> std::unique_ptr<T[]> ZeroedBuffer(std::size_t count) {
    std::unique_ptr<T[]> buffer(new T[count == 0 ? 1 : count]);
    for (std::size_t i = 0; i < count; i++) {
        buffer[i] = T{};
    }
    return buffer;
}

} // namespace kestrup_fuzz
