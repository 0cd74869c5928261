// A "lorvo" function on a machine of its own, with its control queues driven as a host would drive them:
// rings in machine RAM, descriptors written by physical accesses, doorbells on the tail registers.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hwasim/machine.h"
#include "lorvo/lorvo.h"
#include "lorvo_board.h"
#include "test_machine.h"

namespace lorvotest {

using namespace hwasim;
using namespace hwasim::lorvo;
inline constexpr Bdf kBdf{0, 3, 0, 0};
inline constexpr std::uint64_t kRam = 0x40000000;
inline constexpr std::uint32_t kEntries = 8;
inline constexpr std::uint32_t kBufferBytes = 4096;
inline constexpr Transport kAq = Transport::PfAdminq;

// A command descriptor: opcode, flags (0x2000 as the library sets it, plus `flags`) and datalen.
inline Desc Command(std::uint16_t opcode, std::uint16_t flags = 0, std::uint16_t datalen = 0) {
    Desc d{};
    DescPut16(d, 0, std::uint16_t(0x2000 | flags));
    DescPut16(d, 2, opcode);
    DescPut16(d, 4, datalen);
    return d;
}

// A command with a buffer of `bytes`: 0x1000, 0x0400 when the firmware reads it, 0x0200 above 512 bytes.
inline Desc BufferCommand(std::uint16_t opcode, std::size_t bytes, bool firmwareReads) {
    std::uint16_t flags = kFlagBuffer;
    if (firmwareReads)
        flags |= kFlagFirmwareReads;
    if (bytes > kLargeBufferOver)
        flags |= kFlagLargeBuffer;
    return Command(opcode, flags, std::uint16_t(bytes));
}

// What came back of a command: the answered descriptor and the buffer as the firmware left it.
struct Answer {
    Desc desc{};
    std::vector<std::uint8_t> buffer;
    std::uint16_t retval() const { return DescGet16(desc, 6); }
};

inline kestrup_test::Board LorvoBoard(const std::string& keys = "", std::optional<std::uint8_t> revision = {},
                                      std::optional<std::uint16_t> device = {}) {
    kestrup_test::BoardFunction f = kestrup_test::LorvoPort("lorvo", keys);
    if (revision)
        f.revision = *revision;
    if (device)
        f.deviceId = *device;
    return kestrup_test::Board{"lorvo-model", "", {f}};
}

// A packed context of `bytes` bytes with fields set at their bit positions.
inline std::vector<std::uint8_t>
PackContext(std::size_t bytes, const std::vector<std::pair<ContextField, std::uint64_t>>& fields) {
    std::vector<std::uint8_t> c(bytes, 0);
    for (const auto& [f, v] : fields)
        for (unsigned i = 0; i < f.width; ++i)
            if ((v >> i) & 1u)
                c[(f.lowBit + i) / 8] |= std::uint8_t(1u << ((f.lowBit + i) % 8));
    return c;
}

// A group of LAN transmit queues for 0x0C30 (and 0x0C31): its parent and queues. Each queue's context is
// `context` (the queue's number put in), or without one a context of its own (base 0x1234567, VSI 5, 512
// descriptors).
struct QueueGroup {
    std::uint32_t parent;
    std::vector<std::uint16_t> queues;
    std::vector<std::pair<ContextField, std::uint64_t>> context = {};
};

inline std::vector<std::uint8_t> AddQueues(const std::vector<QueueGroup>& groups) {
    std::vector<std::uint8_t> b;
    for (const QueueGroup& g : groups) {
        std::vector<std::uint8_t> header(kTxqGroupHeaderBytes, 0);
        PutLe(header, 0, g.parent, 4);
        header[4] = std::uint8_t(g.queues.size());
        b.insert(b.end(), header.begin(), header.end());
        for (std::uint16_t q : g.queues) {
            std::vector<std::uint8_t> e(kTxqEntryBytes, 0);
            PutLe(e, 0, q, 2);
            auto fields = g.context;
            if (fields.empty())
                fields = {{kTxqBase, 0x1234567}, {kTxqPort, 0}, {kTxqVsi, 5}, {kTxqLength, 512}};
            fields.emplace_back(kTxqQueue, q);
            const std::vector<std::uint8_t> ctx = PackContext(kTxqContextBytes, fields);
            std::copy(ctx.begin(), ctx.end(), e.begin() + kTxqContextAt);
            e[kTxqSectionsAt + 1] = kSchedSectionGeneric;
            b.insert(b.end(), e.begin(), e.end());
        }
    }
    return b;
}

class Rig {
  public:
    explicit Rig(const std::string& keys = "", std::optional<std::uint8_t> revision = {},
                 std::optional<std::uint16_t> device = {})
        : b_(LorvoBoard(keys, revision, device)) {}

    bool ok() const { return b_.ok(); }
    const std::string& error() const { return b_.error(); }
    Machine& machine() { return b_.machine(); }
    LorvoModel& model() { return dynamic_cast<LorvoModel&>(*b_.machine().model(kBdf)); }
    std::uint64_t bar0() const { return b_.barBase(0, 0); }
    std::uint32_t rd(std::uint32_t off) { return std::uint32_t(b_.machine().physRead(bar0() + off, 4)); }
    std::uint64_t rdBar(std::uint64_t off, unsigned width) {
        return b_.machine().physRead(bar0() + off, width);
    }
    void wr(std::uint32_t off, std::uint32_t v) { b_.machine().physWrite(bar0() + off, 4, v); }
    void advanceUs(std::uint64_t us) { b_.advanceUs(us); }

    // Where transport t's rings, their buffers and the descriptors live in RAM.
    static std::uint64_t SendRing(Transport t) { return kRam + std::uint64_t(t) * 0x100000; }
    static std::uint64_t ReceiveRing(Transport t) { return SendRing(t) + 0x1000; }
    static std::uint64_t SendBuffer(Transport t, std::uint32_t slot) {
        return SendRing(t) + 0x10000 + slot * kBufferBytes;
    }
    static std::uint64_t ReceiveBuffer(Transport t, std::uint32_t slot) {
        return SendRing(t) + 0x80000 + slot * kBufferBytes;
    }

    // Programs transport t's rings as a driver does: both rings of kEntries slots, the receive slots
    // posted with their buffers and the receive tail on the last slot.
    void StartQueue(Transport t) {
        const QueueRegs& q = kQueueRegs[std::size_t(t)];
        machine().physFill(SendRing(t), 0, 0x100000);
        for (const RingRegs* r : {&q.send, &q.receive}) {
            const std::uint64_t base = r == &q.send ? SendRing(t) : ReceiveRing(t);
            wr(r->head, 0);
            wr(r->tail, 0);
            wr(r->length, kRingEnable | kEntries);
            wr(r->baseLow, std::uint32_t(base));
            wr(r->baseHigh, std::uint32_t(base >> 32));
        }
        for (std::uint32_t slot = 0; slot < kEntries; ++slot)
            Repost(t, slot);
        wr(q.receive.tail, kEntries - 1);
        nextToUse_[std::size_t(t)] = 0;
    }

    void Repost(Transport t, std::uint32_t slot) {
        Desc d{};
        DescPut16(d, 0, std::uint16_t(kFlagBuffer | kFlagLargeBuffer));
        DescPut16(d, 4, std::uint16_t(kBufferBytes));
        const std::uint64_t buf = ReceiveBuffer(t, slot);
        DescPut32(d, 24, std::uint32_t(buf >> 32));
        DescPut32(d, 28, std::uint32_t(buf));
        machine().physWriteBlock(ReceiveRing(t) + slot * kDescBytes, d.data(), d.size());
    }

    // Posts `d` (with `data` in the slot's buffer when given: its address goes into the descriptor) at the
    // next slot and rings the doorbell; returns the slot.
    std::uint32_t Post(Transport t, Desc d, const std::vector<std::uint8_t>& data = {}, bool address = true) {
        const std::uint32_t slot = nextToUse_[std::size_t(t)];
        if (address && !data.empty()) {
            const std::uint64_t buf = SendBuffer(t, slot);
            machine().physWriteBlock(buf, data.data(), data.size());
            DescPut32(d, 24, std::uint32_t(buf >> 32));
            DescPut32(d, 28, std::uint32_t(buf));
        }
        machine().physWriteBlock(SendRing(t) + slot * kDescBytes, d.data(), d.size());
        nextToUse_[std::size_t(t)] = (slot + 1) % kEntries;
        wr(kQueueRegs[std::size_t(t)].send.tail, nextToUse_[std::size_t(t)]);
        return slot;
    }

    Desc Slot(Transport t, std::uint32_t slot, bool send = true) {
        Desc d{};
        machine().physReadBlock((send ? SendRing(t) : ReceiveRing(t)) + slot * kDescBytes, d.data(),
                                d.size());
        return d;
    }
    std::vector<std::uint8_t> Bytes(std::uint64_t at, std::size_t n) {
        std::vector<std::uint8_t> v(n);
        machine().physReadBlock(at, v.data(), n);
        return v;
    }

    // Posts and waits past the firmware's latency; the answered descriptor.
    Desc Send(Transport t, const Desc& d, const std::vector<std::uint8_t>& data = {}) {
        const std::uint32_t slot = Post(t, d, data);
        advanceUs(1000);
        return Slot(t, slot);
    }

    // Sends `d` with `buffer` (when not empty) and waits for the answer.
    Answer Exchange(Transport t, const Desc& d, const std::vector<std::uint8_t>& buffer = {}) {
        const std::uint32_t slot = Post(t, d, buffer);
        advanceUs(1000);
        return {Slot(t, slot), Bytes(SendBuffer(t, slot), buffer.size())};
    }

    // A resource request (id, timeout in ms, access: 1 read, 2 write) and release.
    static Desc ResourceRequest(std::uint16_t id, std::uint32_t timeoutMs,
                                std::uint16_t access = kResourceWrite) {
        Desc d = Command(kOpRequestResource);
        DescPut16(d, 16, id);
        DescPut16(d, 18, access);
        DescPut32(d, 20, timeoutMs);
        return d;
    }
    static Desc ResourceRelease(std::uint16_t id) {
        Desc d = Command(kOpReleaseResource);
        DescPut16(d, 16, id);
        return d;
    }
    // Takes the NVM resource as the library does (360 s): the return code.
    std::uint16_t AcquireNvm(std::uint16_t access = kResourceRead, Transport t = kAq) {
        return DescGet16(Send(t, ResourceRequest(kResourceNvm, 360000, access)), 6);
    }
    std::uint16_t ReleaseNvm(Transport t = kAq) {
        return DescGet16(Send(t, ResourceRelease(kResourceNvm)), 6);
    }

    // An NVM read, erase or update descriptor: byte offset (24 bits), flag byte, module type id, length.
    static Desc NvmDesc(std::uint16_t opcode, std::uint16_t module, std::uint32_t offset,
                        std::uint16_t length, std::uint8_t flags = 0, std::size_t buffer = 0,
                        bool firmwareReads = false) {
        Desc d = buffer ? BufferCommand(opcode, buffer, firmwareReads) : Command(opcode);
        DescPut16(d, 16, std::uint16_t(offset));
        d[18] = std::uint8_t(offset >> 16);
        d[19] = flags;
        DescPut16(d, 20, module);
        DescPut16(d, 22, length);
        return d;
    }
    Answer NvmRead(std::uint16_t module, std::uint32_t offset, std::uint16_t length, Transport t = kAq) {
        return Exchange(t, NvmDesc(kOpReadNvm, module, offset, length, 0x01, length),
                        std::vector<std::uint8_t>(length));
    }
    Answer NvmUpdate(std::uint16_t module, std::uint32_t offset, const std::vector<std::uint8_t>& data,
                     std::uint8_t flags = 0, Transport t = kAq) {
        return Exchange(
            t, NvmDesc(kOpUpdateNvm, module, offset, std::uint16_t(data.size()), flags, data.size(), true),
            data);
    }
    // Shadow-RAM words through the NVM read (module 0, byte offsets); the caller holds the NVM resource.
    std::vector<std::uint16_t> ReadWords(std::uint32_t word, std::uint16_t count,
                                         std::uint16_t* retval = nullptr) {
        const Answer a = NvmRead(0, word * 2, std::uint16_t(count * 2));
        if (retval)
            *retval = a.retval();
        std::vector<std::uint16_t> words(count);
        for (std::size_t i = 0; i < count; ++i)
            words[i] = Le16(a.buffer, 2 * i);
        return words;
    }

    // 0x0C30 (groups at 16) or 0x0C31 (flags at 16, groups at 17) with `buffer`.
    Answer TxQueues(std::uint16_t opcode, std::uint8_t groups, const std::vector<std::uint8_t>& buffer,
                    std::uint8_t flags = kTxqDisableAlways) {
        Desc d = buffer.empty() ? Command(opcode) : BufferCommand(opcode, buffer.size(), true);
        if (opcode == kOpAddTxQueues) {
            d[16] = groups;
        } else {
            d[16] = flags;
            d[17] = groups;
            DescPut16(d, 18, 0x1400);
        }
        return Exchange(kAq, d, buffer);
    }

  private:
    kestrup_test::BoardMachine b_;
    std::array<std::uint32_t, kRingTransports> nextToUse_{};
};

} // namespace lorvotest
