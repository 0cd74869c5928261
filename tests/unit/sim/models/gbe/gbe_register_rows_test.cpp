// Register behaviour of the gigabit models that rests on their register rows: the hub's flash
// controller window as a block only a power cycle resets, its read-only, write-one-to-clear and
// self-clearing bits at byte and half granularity, and 8-byte accesses across a register pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gbe/gbe_hub_model.h"
#include "gbe_board.h"
#include "hwasim/machine.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;
using hwasim::Machine;

constexpr hwasim::Bdf kRowsBdf{0, 0, 0x1F, 6};
constexpr std::uint64_t kRowsBar0 = 0xF7C00000;

struct Hub : kestrup_test::BoardMachine {
    Machine* m = nullptr;

    explicit Hub(const char* name) : BoardMachine(Board(), "gbe-rows", name) {
        EXPECT_TRUE(ok()) << error();
        m = ok() ? &machine() : nullptr;
    }
    static kestrup_test::Board Board() {
        kestrup_test::BoardFunction port = kestrup_test::GbePort("gbe-hub", "flash_read_us = 0");
        port.nvmFile = "nvm.bin";
        port.bars = kestrup_test::GbeBars(kRowsBar0, 0);
        return kestrup_test::Board{"rows", "", {port}};
    }
    std::uint64_t rd(std::uint32_t off, unsigned width = 4) { return m->physRead(kRowsBar0 + off, width); }
    void wr(std::uint32_t off, std::uint64_t v, unsigned width = 4) { m->physWrite(kRowsBar0 + off, width, v); }
};

TEST(GbeRegisterRows, FlashWindowOutlivesADeviceResetButNotAPowerCycle) {
    Hub h("gbe-rows-reset");
    h.wr(0xE008, 0x1234);
    h.wr(0xE010, 0xA5A5A5A5);
    h.wr(0xE004, 0x0300u << 16); // control: 4 bytes, read
    h.wr(0x5200, 0x77);
    h.wr(0x0, h.rd(0x0) | 1u << 26);
    EXPECT_EQ(h.rd(0x5200), 0u) << "the MAC's registers are back to power-on";
    EXPECT_EQ(h.rd(0xE008), 0x1234u) << "the flash controller belongs to the platform hub";
    EXPECT_EQ(h.rd(0xE010), 0xA5A5A5A5u);
    EXPECT_EQ(h.rd(0xE006, 2), 0x0300u);

    h.m->resetFunction(kRowsBdf, hwasim::ResetKind::PowerOn);
    EXPECT_EQ(h.rd(0xE008), 0u);
    EXPECT_EQ(h.rd(0xE010), 0u);
    EXPECT_EQ(h.rd(0xE006, 2), 0u);
}

TEST(GbeRegisterRows, FlashWindowBitsAndHalves) {
    Hub h("gbe-rows-bits");
    h.wr(0xE008, 0xFF000010);
    EXPECT_EQ(h.rd(0xE008), 0x01000010u) << "address bits above 24 do not exist";
    h.wr(0xE008, 0x10);
    h.wr(0xE00C, 0xFFFFFFFF);
    EXPECT_EQ(h.rd(0xE00C), 0u) << "a hole in the window";
    h.wr(0xE000, 0xFFFFFFFF);
    EXPECT_EQ(h.rd(0xE000), 0x00010000u) << "region register: read only, 8 KiB";

    h.wr(0xE006, 0x0301, 2); // control half only: go, 4-byte read at 0x10 (no time: flash_read_us = 0)
    const std::uint32_t after = std::uint32_t(h.rd(0xE004));
    EXPECT_EQ(after & 0x1u, 1u) << "done";
    EXPECT_EQ(after >> 16, 0x0300u) << "go clears itself";
    EXPECT_EQ(after & 0x4018u, 0x4008u) << "descriptor valid, 4 KiB erase block";
    const auto& hub = dynamic_cast<hwasim::gbe::GbeHubModel&>(*h.m->model(kRowsBdf));
    EXPECT_EQ(h.rd(0xE010), hub.region().word(0, 8) | std::uint32_t(hub.region().word(0, 9)) << 16)
        << "the data register holds the bytes read";

    h.wr(0xE005, 0xFF, 1); // the status byte without the write-one-to-clear bits
    EXPECT_EQ(h.rd(0xE004) & 0x1u, 1u) << "a byte of other bits leaves done";
    h.wr(0xE004, 0x0001, 2);
    EXPECT_EQ(h.rd(0xE004) & 0x1u, 0u) << "a written one clears done";
    EXPECT_EQ(h.rd(0xE006, 2), 0x0300u) << "a status-half write leaves control";
}

TEST(GbeRegisterRows, EightByteAccessesReachARegisterPair) {
    Hub h("gbe-rows-wide");
    h.wr(0x5408, 0x80005566'11223344u, 8); // RAL1, RAH1
    EXPECT_EQ(h.rd(0x5408), 0x11223344u);
    EXPECT_EQ(h.rd(0x540C), 0x80005566u);
    EXPECT_EQ(h.rd(0x5408, 8), 0x80005566'11223344u);
    h.wr(0x4008, 0, 8); // statistics: read only, clear on read
    EXPECT_EQ(h.rd(0x4008, 8), 0u);
}

} // namespace
