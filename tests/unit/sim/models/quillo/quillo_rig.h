// A "quillo" port on a board of its own, driven as the firmware's register and descriptor tables say
// (independently of the library's shared code): rings in machine RAM, commands posted by DMA, the clock
// run on until the firmware wrote them back.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hwasim/machine.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "test_machine.h"

namespace quillo_test {

using hwasim::quillo::AqSet;
using hwasim::quillo::QuilloModel;
namespace aq = hwasim::quillo::aq;
namespace reg = hwasim::quillo::reg;

constexpr hwasim::Bdf kBdf{0, 3, 0, 0};
constexpr std::uint64_t kRam = 0x40000000;
constexpr std::uint32_t kEntries = 8;
constexpr std::uint32_t kBufferBytes = 4096;

using Descriptor = std::array<std::uint8_t, 32>;

inline void Put16(Descriptor& d, std::size_t at, std::uint16_t v) {
    d[at] = std::uint8_t(v);
    d[at + 1] = std::uint8_t(v >> 8);
}
inline void Put32(Descriptor& d, std::size_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
        d[at + i] = std::uint8_t(v >> (8 * i));
}
inline std::uint16_t Get16(const Descriptor& d, std::size_t at) {
    return std::uint16_t(d[at] | d[at + 1] << 8);
}
inline std::uint32_t Get32(const Descriptor& d, std::size_t at) {
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
           std::uint32_t(d[at + 3]) << 24;
}
// A command as the family builds it: opcode and the default flag.
inline Descriptor Command(std::uint16_t opcode) {
    Descriptor d{};
    Put16(d, 0, 0x2000);
    Put16(d, 2, opcode);
    return d;
}

struct QuilloRig : kestrup_test::BoardMachine {
    explicit QuilloRig(const std::string& keys = "") : QuilloRig(Make(keys)) {}
    explicit QuilloRig(kestrup_test::Board board) : BoardMachine(std::move(board), "quillo") {
        EXPECT_TRUE(ok()) << error();
        if (ok())
            machine().configWrite(kBdf, 0x04, 2, 0x0006); // memory space and bus mastering
    }
    static kestrup_test::Board Make(const std::string& keys,
                                    const std::vector<std::uint8_t>* flash = nullptr) {
        kestrup_test::BoardFunction f = kestrup_test::QuilloPort("quillo", keys);
        // Without an image of its own the port makes the model's default one in the state folder.
        if (flash) {
            f.nvmFile = "quillo.nvm";
            f.nvm = *flash;
        }
        kestrup_test::Board board{"quillo", "", {}};
        board.functions.push_back(std::move(f));
        return board;
    }
    QuilloModel& model() { return dynamic_cast<QuilloModel&>(*machine().model(kBdf)); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(machine().physRead(kestrup_test::kQuilloBar0 + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        machine().physWrite(kestrup_test::kQuilloBar0 + offset, 4, value);
    }

    // Each set's rings and buffers in a RAM area of its own.
    static std::uint64_t Area(AqSet set) { return kRam + 0x100000 * std::uint64_t(set); }
    static std::uint64_t SendRing(AqSet set) { return Area(set); }
    static std::uint64_t ReceiveRing(AqSet set) { return Area(set) + 0x1000; }
    static std::uint64_t SendBuffer(AqSet set, unsigned slot) { return Area(set) + 0x10000 + 0x1000 * slot; }
    static std::uint64_t ReceiveBuffer(AqSet set, unsigned slot) {
        return Area(set) + 0x20000 + 0x1000 * slot;
    }

    // Programs both queues of a set as the family does, receive buffers of `receiveBytes` posted.
    void program(AqSet set, std::uint32_t receiveBytes = kBufferBytes) {
        const hwasim::quillo::AqRegisterSet& r = hwasim::quillo::RegistersOf(set);
        for (std::uint32_t o : {r.sqLength, r.sqBaseHigh, r.sqBaseLow, r.sqHead, r.sqTail})
            wr(o, 0);
        wr(r.sqBaseLow, std::uint32_t(SendRing(set)));
        wr(r.sqBaseHigh, std::uint32_t(SendRing(set) >> 32));
        wr(r.sqLength, kEntries | reg::kLengthEnable);
        for (unsigned i = 0; i < kEntries; ++i) {
            Descriptor d{};
            Put16(d, 0, std::uint16_t(0x1000 | (receiveBytes > 512 ? 0x0200 : 0)));
            Put16(d, 4, std::uint16_t(receiveBytes));
            Put32(d, 24, std::uint32_t(ReceiveBuffer(set, i) >> 32));
            Put32(d, 28, std::uint32_t(ReceiveBuffer(set, i)));
            machine().physWriteBlock(ReceiveRing(set) + 32 * i, d.data(), d.size());
        }
        for (std::uint32_t o : {r.rqLength, r.rqBaseHigh, r.rqBaseLow, r.rqHead, r.rqTail})
            wr(o, 0);
        wr(r.rqBaseLow, std::uint32_t(ReceiveRing(set)));
        wr(r.rqBaseHigh, std::uint32_t(ReceiveRing(set) >> 32));
        wr(r.rqLength, kEntries | reg::kLengthEnable);
        wr(r.rqTail, kEntries - 1);
        next_[std::size_t(set)] = 0;
    }

    // Posts one command (and its buffer) at the next slot and moves the tail; no waiting.
    unsigned post(AqSet set, Descriptor d, const std::vector<std::uint8_t>& buffer = {}) {
        const unsigned slot = next_[std::size_t(set)];
        if (!buffer.empty()) {
            machine().physWriteBlock(SendBuffer(set, slot), buffer.data(), buffer.size());
            Put32(d, 24, std::uint32_t(SendBuffer(set, slot) >> 32));
            Put32(d, 28, std::uint32_t(SendBuffer(set, slot)));
        }
        machine().physWriteBlock(SendRing(set) + 32 * slot, d.data(), d.size());
        next_[std::size_t(set)] = (slot + 1) % kEntries;
        wr(hwasim::quillo::RegistersOf(set).sqTail, next_[std::size_t(set)]);
        return slot;
    }
    Descriptor slot(AqSet set, unsigned i) {
        Descriptor d{};
        machine().physReadBlock(SendRing(set) + 32 * i, d.data(), d.size());
        return d;
    }
    bool done(AqSet set) { return rd(hwasim::quillo::RegistersOf(set).sqHead) == next_[std::size_t(set)]; }
    // Runs the clock in 10 µs steps until the head caught up with the tail, at most `boundUs`.
    bool waitDone(AqSet set, std::uint64_t boundUs = 100000) {
        for (std::uint64_t t = 0; t < boundUs && !done(set); t += 10)
            advanceUs(10);
        return done(set);
    }
    // Sends one command and returns its write-back (retval 0xFFFF in byte 6-7 when it never completed).
    Descriptor send(AqSet set, const Descriptor& d, std::vector<std::uint8_t>* buffer = nullptr) {
        const unsigned i = post(set, d, buffer ? *buffer : std::vector<std::uint8_t>{});
        if (!waitDone(set)) {
            Descriptor none = d;
            Put16(none, 6, 0xFFFF);
            return none;
        }
        Descriptor back = slot(set, i);
        if (buffer && !buffer->empty())
            machine().physReadBlock(SendBuffer(set, i), buffer->data(), buffer->size());
        return back;
    }
    std::uint16_t retval(AqSet set, const Descriptor& d, std::vector<std::uint8_t>* buffer = nullptr) {
        return Get16(send(set, d, buffer), 6);
    }

    // The firmware-to-host buffer command: flags 0x1000 (0x1200 above 512 bytes).
    static Descriptor Indirect(std::uint16_t opcode, std::uint16_t bytes, bool toFirmware = false) {
        Descriptor d = Command(opcode);
        Put16(d, 0, std::uint16_t(0x2000 | 0x1000 | (toFirmware ? 0x0400 : 0) | (bytes > 512 ? 0x0200 : 0)));
        Put16(d, 4, bytes);
        return d;
    }
    std::uint16_t requestNvm(AqSet set, std::uint16_t access, std::uint32_t* time = nullptr) {
        Descriptor d = Command(aq::kRequestResource);
        Put16(d, 16, aq::kNvmResource);
        Put16(d, 18, access);
        const Descriptor back = send(set, d);
        if (time)
            *time = Get32(back, 20);
        return Get16(back, 6);
    }
    std::uint16_t releaseNvm(AqSet set) {
        Descriptor d = Command(aq::kReleaseResource);
        Put16(d, 16, aq::kNvmResource);
        return retval(set, d);
    }
    // 0x0701 / 0x0703 on module 0 (byte offsets).
    std::uint16_t nvmRead(AqSet set, std::uint32_t offset, std::vector<std::uint8_t>& out,
                          std::uint8_t module = 0) {
        Descriptor d = Indirect(aq::kNvmRead, std::uint16_t(out.size()));
        d[16] = aq::kNvmLastCommand;
        d[17] = module;
        Put16(d, 18, std::uint16_t(out.size()));
        Put32(d, 20, offset);
        return retval(set, d, &out);
    }
    std::uint16_t nvmUpdate(AqSet set, std::uint32_t offset, std::vector<std::uint8_t> data, bool last) {
        Descriptor d = Indirect(aq::kNvmUpdate, std::uint16_t(data.size()), true);
        d[16] = last ? aq::kNvmLastCommand : 0;
        Put16(d, 18, std::uint16_t(data.size()));
        Put32(d, 20, offset);
        return retval(set, d, &data);
    }
    // Receive ring: the event in slot `i` and its buffer.
    Descriptor event(AqSet set, unsigned i) {
        Descriptor d{};
        machine().physReadBlock(ReceiveRing(set) + 32 * i, d.data(), d.size());
        return d;
    }
    std::uint32_t receiveHead(AqSet set) { return rd(hwasim::quillo::RegistersOf(set).rqHead); }

    std::array<unsigned, 3> next_{};
};

inline std::vector<std::uint8_t> WordBytes(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint8_t> b;
    for (std::uint16_t w : words) {
        b.push_back(std::uint8_t(w));
        b.push_back(std::uint8_t(w >> 8));
    }
    return b;
}

} // namespace quillo_test
