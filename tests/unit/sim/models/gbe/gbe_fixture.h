// A machine with one gigabit device model on the family test board, and drivers for its EEC bit-bang
// lines and its flash controller written from the hardware's description (independently of the
// library's shared code).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gbe/gbe_dma.h"
#include "gbe/gbe_eeprom_model.h"
#include "gbe/gbe_hub_model.h"
#include "gbe_board.h"
#include "hwasim/machine.h"
#include "test_machine.h"

namespace gbetest {

namespace fs = std::filesystem;
using hwasim::Bdf;
using hwasim::Machine;

inline constexpr Bdf kBdf{0, 0, 0x1F, 6};
inline constexpr std::uint64_t kBar0 = 0xF7C00000;
inline constexpr std::uint16_t kIo = 0xE000;

// One gigabit port of `model` at 0000:00:1f.6 (BAR0 at kBar0, its I/O window at kIo) on a board of its own;
// `keys` are extra lines of its [[pci]] entry; `image`, when given, is its NVM file "nvm.bin" (otherwise
// the model makes its default image there).
inline kestrup_test::Board GbeBoard(const std::string& model, const std::string& keys = "",
                                    const std::vector<std::uint8_t>* image = nullptr) {
    kestrup_test::BoardFunction port = kestrup_test::GbePort(model, keys);
    port.nvmFile = "nvm.bin";
    if (image != nullptr)
        port.nvm = *image;
    return kestrup_test::Board{"gbe", "", {port}};
}

// The port's board as a machine of its own, with register access by BAR0 offset.
struct GbeMachine : kestrup_test::BoardMachine {
    fs::path dir;
    Machine* m = nullptr;

    explicit GbeMachine(const std::string& model, const std::string& keys = "",
                        const std::vector<std::uint8_t>* image = nullptr)
        : GbeMachine(GbeBoard(model, keys, image)) {}
    explicit GbeMachine(const kestrup_test::Board& board)
        : BoardMachine(board, "gbe"), dir(BoardMachine::dir()) {
        EXPECT_TRUE(ok()) << error();
        m = ok() ? &machine() : nullptr;
    }
    void unload() {
        m = nullptr;
        BoardMachine::unload();
    }

    std::uint32_t rd(std::uint32_t off, unsigned width = 4) {
        return std::uint32_t(m->physRead(kBar0 + off, width));
    }
    void wr(std::uint32_t off, std::uint32_t v, unsigned width = 4) { m->physWrite(kBar0 + off, width, v); }
    void advanceUs(std::uint64_t us) { m->clock().advance(us * 1000); }
    hwasim::gbe::GbeHubModel& hub() { return dynamic_cast<hwasim::gbe::GbeHubModel&>(*m->model(kBdf)); }
    hwasim::gbe::GbeEepromModel& eeprom() {
        return dynamic_cast<hwasim::gbe::GbeEepromModel&>(*m->model(kBdf));
    }
};

// `functions` ports of `model` at 0000:03:00.0, .1 ... on a board of their own, port f with its NVM file
// "port<f>.nvm" and its registers at BAR0 = kBar0 + 0x20000 f (no I/O window); `keys` go to every port.
struct GbePorts : kestrup_test::BoardMachine {
    Machine* m = nullptr;

    GbePorts(const std::string& model, const std::string& keys, unsigned functions = 1)
        : BoardMachine(PortsBoard(model, keys, functions), "gbe-ports") {
        EXPECT_TRUE(ok()) << error();
        m = ok() ? &machine() : nullptr;
    }
    void unload() {
        m = nullptr;
        BoardMachine::unload();
    }
    static kestrup_test::Board PortsBoard(const std::string& model, const std::string& keys,
                                          unsigned functions) {
        kestrup_test::Board board{"ports", "", {}};
        for (unsigned f = 0; f < functions; ++f) {
            kestrup_test::BoardFunction port = kestrup_test::GbePort(model, keys, Port(f).toString());
            port.nvmFile = "port" + std::to_string(f) + ".nvm";
            port.bars = kestrup_test::GbeBars(Bar0(f), 0);
            board.functions.push_back(port);
        }
        return board;
    }
    static Bdf Port(unsigned f) { return Bdf{0, 3, 0, std::uint8_t(f)}; }
    static std::uint64_t Bar0(unsigned f) { return kBar0 + 0x20000ull * f; }
    std::uint32_t rd(std::uint32_t off, unsigned f = 0) {
        return std::uint32_t(m->physRead(Bar0(f) + off, 4));
    }
    void wr(std::uint32_t off, std::uint32_t v, unsigned f = 0) { m->physWrite(Bar0(f) + off, 4, v); }
    template <class Model> Model& model(unsigned f = 0) { return dynamic_cast<Model&>(*m->model(Port(f))); }
};

// EEC bit-bang lines: bit 0 clock, bit 1 chip select, bit 2 data in, bit 3 data out, bit 6 request.
struct EecLines {
    GbeMachine& g;
    std::uint32_t v = 0;

    void put() { g.wr(0x10, v); }
    void set(std::uint32_t bit, bool on) { v = on ? (v | bit) : (v & ~bit); }
    void request() {
        set(0x40, true);
        put();
    }
    void select(bool csLine) {
        set(0x2, csLine);
        put();
    }
    void pulse() {
        set(0x1, true);
        put();
        set(0x1, false);
        put();
    }
    void out(std::uint32_t data, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            set(0x4, (data >> i) & 1);
            put();
            pulse();
        }
        set(0x4, false);
        put();
    }
    std::uint32_t in(unsigned count) {
        std::uint32_t r = 0;
        for (unsigned i = 0; i < count; ++i) {
            set(0x1, true);
            put();
            r = r << 1 | ((g.rd(0x10) >> 3) & 1);
            set(0x1, false);
            put();
        }
        return r;
    }
};

// The hub's flash controller at BAR0 + 0xE000, driven with the 32-bit status/control accesses.
struct FlashDriver {
    GbeMachine& g;
    static constexpr std::uint32_t kRead = 0, kWrite = 2, kErase = 3;

    std::uint16_t status() { return std::uint16_t(g.rd(0xE004, 2)); }
    // Runs one cycle; returns the status it ended with (or after `maxUs` of polling).
    std::uint16_t cycle(std::uint32_t type, std::uint32_t address, unsigned count, std::uint32_t data = 0,
                        std::uint32_t* readBack = nullptr, std::uint64_t maxUs = 100000) {
        g.wr(0xE004, status() | 0x7); // clear done, error and access error
        const std::uint32_t control = (count ? (count - 1) << 8 : 0x300) | type << 1;
        g.wr(0xE004, control << 16);
        g.wr(0xE008, address);
        if (type == kWrite)
            g.wr(0xE010, data);
        g.wr(0xE004, (control | 1) << 16);
        std::uint16_t s = status();
        for (std::uint64_t us = 0; !(s & 1) && us < maxUs; ++us) {
            g.advanceUs(1);
            s = status();
        }
        if (readBack)
            *readBack = g.rd(0xE010);
        return s;
    }
};

// Receive rings of a g124-class port for the steering tests: `size` advanced descriptors per queue at
// `mem` (queue n's ring at mem + 0x1000 n, its buffers from mem + 0x100000), 2 KB buffers, each queue
// enabled, and the receiver on with the unicast filter open so that a frame no filter claims still lands.
struct AdvancedRxRings {
    std::uint64_t mem;
    std::uint32_t size;

    std::uint64_t ring(unsigned n) const { return mem + 0x1000 * n; }
    std::uint64_t buffer(unsigned n, std::uint32_t i) const { return mem + 0x100000 + 0x10000 * n + 0x1000 * i; }
    void open(GbeMachine& g, unsigned queues) const {
        for (unsigned n = 0; n < queues; ++n) {
            const std::uint32_t block = hwasim::gbe::reg::RxQueueBlock(n);
            for (std::uint32_t i = 0; i < size; ++i) {
                arm(g, n, i);
            }
            g.wr(block + 0x00, std::uint32_t(ring(n)));
            g.wr(block + 0x04, 0);
            g.wr(block + 0x08, size * 16);
            g.wr(block + 0x10, 0);
            g.wr(block + 0x18, size - 1);
            g.wr(block + 0x0C, 2u | 1u << 25); // 2 KB buffers, advanced descriptors
            g.wr(block + 0x28, 1u << 25);
        }
        constexpr std::uint32_t kEnable = 1u << 1, kUnicastPromisc = 1u << 3, kStripCrc = 1u << 26;
        g.wr(0x0100, kEnable | kUnicastPromisc | kStripCrc);
    }
    // Gives descriptor i of queue n its buffer again (a written-back descriptor holds the status).
    void arm(GbeMachine& g, unsigned n, std::uint32_t i) const {
        g.m->physWrite(ring(n) + 16 * std::uint64_t(i), 8, buffer(n, i));
        g.m->physWrite(ring(n) + 16 * std::uint64_t(i) + 8, 8, buffer(n, i));
    }
};

} // namespace gbetest
