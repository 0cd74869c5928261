// The common flash chips driven at their pins and registers, with a clock the test moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/flash_chips.h"
#include "common/refusals.h"

namespace {

using namespace hwasim::common;

// Drives an SPI part as a controller does: select, bytes most significant bit first, answer bytes
// sampled after each falling clock edge, deselect.
class SpiDriver {
  public:
    explicit SpiDriver(SpiNorFlash& part) : part_(part) {}
    std::vector<std::uint8_t> command(const std::vector<std::uint8_t>& out, std::size_t answer = 0) {
        part_.lines(false, false, false);
        part_.lines(true, false, false);
        for (std::uint8_t byte : out) {
            for (int bit = 7; bit >= 0; bit--) {
                const bool b = ((byte >> bit) & 1) != 0;
                part_.lines(true, false, b);
                part_.lines(true, true, b);
            }
        }
        std::vector<std::uint8_t> in;
        for (std::size_t i = 0; i < answer; i++) {
            std::uint8_t v = 0;
            for (int bit = 0; bit < 8; bit++) {
                part_.lines(true, false, false); // the part drives the next bit
                v = static_cast<std::uint8_t>((v << 1) | (part_.dataOut() ? 1 : 0));
                part_.lines(true, true, false);
            }
            in.push_back(v);
        }
        part_.lines(true, false, false);
        part_.lines(false, false, false);
        return in;
    }

  private:
    SpiNorFlash& part_;
};

struct SpiBench {
    std::uint64_t now = 0;
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x2000, 0xFF);
    int changes = 0;
    SpiNorFlash part;
    SpiDriver spi{part};
    explicit SpiBench(SpiNorConfig config = {})
        : part(
              std::span(memory), config, [this] { return now; }, [this] { changes++; }) {}
};

TEST(SpiNorFlash, PageProgramWrapsInsideThePageAndOnlyClearsBits) {
    SpiBench b;
    b.memory[0x1F0] = 0x0F;
    b.spi.command({0x06});
    std::vector<std::uint8_t> program{0x02, 0x00, 0x01, 0xF0};
    for (int i = 0; i < 0x20; i++) {
        program.push_back(static_cast<std::uint8_t>(0xF0 | (i & 0xF)));
    }
    b.spi.command(program);
    EXPECT_EQ(b.memory[0x1F0], 0x00); // 0x0F & 0xF0
    EXPECT_EQ(b.memory[0x100], 0xF0); // the 17th byte wrapped to the page start
    EXPECT_EQ(b.memory[0x200], 0xFF); // never into the next page
    EXPECT_TRUE(b.part.busy());
    EXPECT_EQ(b.spi.command({0x05}, 1)[0] & 0x01, 1);
    b.now += b.part.config().programNs;
    EXPECT_EQ(b.spi.command({0x05}, 1)[0], 0x00); // ready, write enable gone
    EXPECT_EQ(b.changes, 1);
}

TEST(SpiNorFlash, WritesNeedTheWriteEnableLatchAndAnUnprotectedPart) {
    SpiNorConfig config;
    config.statusAtPowerOn = 0x1C;
    SpiBench b(config);
    b.spi.command({0x02, 0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(b.memory[0x10], 0xFF); // no write enable
    b.spi.command({0x06});
    b.spi.command({0x02, 0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(b.memory[0x10], 0xFF); // protected
    b.spi.command({0x06});
    b.spi.command({0x01, 0x02});
    EXPECT_EQ(b.part.statusWrites, std::vector<std::uint8_t>{0x02});
    b.now += b.part.config().statusWriteNs;
    b.spi.command({0x06});
    b.spi.command({0x04}); // write disable drops the latch again
    b.spi.command({0x02, 0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(b.memory[0x10], 0xFF);
    b.spi.command({0x06});
    b.spi.command({0x02, 0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(b.memory[0x10], 0x00);
    // SST: the enable-write-status-register command allows one status write.
    b.now += 1'000'000;
    b.spi.command({0x50});
    b.spi.command({0x01, 0x1C});
    EXPECT_EQ(b.part.statusWrites.back(), 0x1C);
}

TEST(SpiNorFlash, IdentifiersAndReads) {
    SpiNorConfig config;
    config.jedecId = std::array<std::uint8_t, 3>{0xEF, 0x40, 0x16};
    config.idAB = 0x9D7C;
    SpiBench b(config);
    b.memory[0x1FFF] = 0x12;
    b.memory[0] = 0x34;
    EXPECT_EQ(b.spi.command({0x9F}, 3), (std::vector<std::uint8_t>{0xEF, 0x40, 0x16}));
    EXPECT_EQ(b.spi.command({0xAB, 0, 0, 0}, 2), (std::vector<std::uint8_t>{0x9D, 0x7C}));
    EXPECT_EQ(b.spi.command({0x90, 0, 0, 0}, 2),
              (std::vector<std::uint8_t>{0xFF, 0xFF})); // no answer: floats
    EXPECT_EQ(b.spi.command({0x03, 0x00, 0x1F, 0xFF}, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
}

TEST(SpiNorFlash, ErasesSetTheirUnitAndKnobsStopThem) {
    SpiBench b;
    std::fill(b.memory.begin(), b.memory.end(), 0x00);
    b.spi.command({0x06});
    b.spi.command({0x20, 0x00, 0x10, 0x80});
    EXPECT_EQ(b.memory[0x0FFF], 0x00);
    EXPECT_EQ(b.memory[0x1000], 0xFF);
    EXPECT_EQ(b.memory[0x1FFF], 0xFF);
    // Commands sent while busy are ignored.
    b.spi.command({0x06});
    EXPECT_FALSE(b.part.writeEnabled());
    b.now += b.part.config().sectorEraseNs;
    b.spi.command({0x06});
    b.spi.command({0xC7});
    EXPECT_EQ(b.memory[0], 0xFF);

    b.part.stuckBusy = true;
    b.now += 10 * b.part.config().chipEraseNs;
    EXPECT_TRUE(b.part.busy());
    b.part.stuckBusy = false;
    b.part.writesNeverStick = true;
    b.spi.command({0x06});
    b.spi.command({0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(b.memory[0], 0xFF);
    EXPECT_TRUE(b.part.commands().back().accepted);
}

// A program or erase its owner refuses (the image file cannot take it) is not accepted and changes nothing;
// reads go on, and once the owner allows changes again they take effect.
TEST(SpiNorFlash, ChangesTheOwnerRefusesAreNotAccepted) {
    SpiBench b;
    bool allowed = false;
    b.part.setMayChange([&] { return allowed; });
    b.memory[0] = 0x5A;
    for (const std::vector<std::uint8_t>& cycle : std::vector<std::vector<std::uint8_t>>{
             {0x02, 0x00, 0x00, 0x00, 0x00}, {0x20, 0x00, 0x00, 0x00}, {0xC7}}) {
        b.spi.command({0x06});
        b.spi.command(cycle);
        EXPECT_FALSE(b.part.commands().back().accepted) << int(cycle[0]);
        EXPECT_FALSE(b.part.writeEnabled());
        EXPECT_FALSE(b.part.busy());
    }
    EXPECT_EQ(b.memory[0], 0x5A);
    EXPECT_EQ(b.changes, 0);
    EXPECT_EQ(b.spi.command({0x03, 0x00, 0x00, 0x00}, 1), std::vector<std::uint8_t>{0x5A});
    allowed = true;
    b.spi.command({0x06});
    b.spi.command({0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(b.memory[0], 0x00);
}

TEST(SpiNorFlash, SstAutoAddressIncrementProgramsWordAfterWord) {
    SpiBench b;
    b.spi.command({0x06});
    b.spi.command({0xAD, 0x00, 0x01, 0x00, 0x11, 0x22});
    b.now += b.part.config().aaiNs;
    b.spi.command({0xAD, 0x33, 0x44});
    b.now += b.part.config().aaiNs;
    b.spi.command({0x04});
    EXPECT_EQ(std::vector<std::uint8_t>(b.memory.begin() + 0x100, b.memory.begin() + 0x105),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0xFF}));
    b.spi.command({0xAD, 0x55, 0x66}); // AAI mode ended
    EXPECT_EQ(b.memory[0x104], 0xFF);
}

// A byte clocked whole reads and changes what its sixteen line changes do: the same bits back, the same
// flash and the same commands seen, from any state of the clock line, through a header, the first bit of
// an answer, answers that run on over byte boundaries, a status read while busy and a program.
TEST(SpiNorFlash, AByteClockedWholeIsItsSixteenLineChanges) {
    SpiNorConfig config;
    config.jedecId = std::array<std::uint8_t, 3>{0xEF, 0x40, 0x16};
    SpiBench whole(config);
    SpiBench lines(config);
    for (std::size_t i = 0; i < whole.memory.size(); i++) {
        whole.memory[i] = lines.memory[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    auto byLines = [&](std::uint8_t out) {
        std::uint8_t in = 0;
        for (int bit = 7; bit >= 0; bit--) {
            const bool value = ((out >> bit) & 1) != 0;
            in = static_cast<std::uint8_t>((in << 1) | (lines.part.dataOut() ? 1 : 0));
            lines.part.lines(true, true, value);
            lines.part.lines(true, false, value);
        }
        return in;
    };
    auto both = [&](const std::vector<std::uint8_t>& bytes, bool clockHighFirst) {
        for (SpiBench* b : {&whole, &lines}) {
            b->part.lines(false, false, false);
            b->part.lines(true, clockHighFirst, false);
        }
        for (std::uint8_t byte : bytes) {
            EXPECT_EQ(whole.part.clockByte(byte), byLines(byte)) << "byte 0x" << std::hex << int(byte);
        }
        for (SpiBench* b : {&whole, &lines}) {
            b->part.lines(false, false, false);
        }
    };
    for (bool clockHighFirst : {false, true}) {
        both({0x0B, 0x00, 0x0F, 0xFD, 0x00, 0, 0, 0, 0, 0, 0, 0}, clockHighFirst); // fast read over 0x1000
        both({0x03, 0x00, 0x01, 0x23, 0xA5, 0x5A, 0xFF}, clockHighFirst);
        both({0x9F, 0, 0, 0, 0}, clockHighFirst);
        both({0x06}, clockHighFirst);
        both({0x02, 0x00, 0x02, 0x00, 0x12, 0x34, 0x56}, clockHighFirst);
        both({0x05, 0, 0}, clockHighFirst); // busy
        whole.now += config.programNs;
        lines.now += config.programNs;
        both({0x05, 0}, clockHighFirst);
    }
    EXPECT_EQ(whole.memory, lines.memory);
    ASSERT_EQ(whole.part.commands().size(), lines.part.commands().size());
    for (std::size_t i = 0; i < whole.part.commands().size(); i++) {
        EXPECT_EQ(whole.part.commands()[i].bytes, lines.part.commands()[i].bytes) << i;
        EXPECT_EQ(whole.part.commands()[i].accepted, lines.part.commands()[i].accepted) << i;
    }
    EXPECT_EQ(whole.changes, lines.changes);
}

TEST(SpiBitBangPort, BothPinMapsReachThePart) {
    for (const SpiPinMap& pins : {kFlashAccessPins, kSplitPins}) {
        SpiNorConfig config;
        config.jedecId = std::array<std::uint8_t, 3>{0x20, 0x20, 0x11};
        SpiBench b(config);
        SpiBitBangPort port(b.part, pins);
        const auto set = [&](std::uint32_t reg, std::uint32_t bit, bool on) {
            const std::uint32_t v = port.read(reg);
            port.write(reg, on ? v | bit : v & ~bit);
        };
        set(pins.controlRegister, pins.chipSelectBit, false);
        for (int bit = 7; bit >= 0; bit--) {
            set(pins.dataRegister, pins.dataOutBit, ((0x9F >> bit) & 1) != 0);
            set(pins.controlRegister, pins.clockBit, true);
            set(pins.controlRegister, pins.clockBit, false);
        }
        std::uint8_t first = 0;
        for (int bit = 0; bit < 8; bit++) {
            if (bit != 0) {
                set(pins.controlRegister, pins.clockBit, true);
                set(pins.controlRegister, pins.clockBit, false);
            }
            first = static_cast<std::uint8_t>((first << 1) |
                                              ((port.read(pins.dataRegister) & pins.dataInBit) ? 1 : 0));
        }
        set(pins.controlRegister, pins.chipSelectBit, true);
        EXPECT_EQ(first, 0x20);
    }
}

TEST(ParallelFlash, DataPollingTogglesWhileAProgramRuns) {
    std::uint64_t now = 0;
    std::vector<std::uint8_t> memory(0x100, 0xFF);
    ParallelFlash part(std::span<std::uint8_t>(memory), ParallelFlashConfig{}, [&] { return now; });
    part.write(0x5555, 0xAA);
    part.write(0x2AAA, 0x55);
    part.write(0x5555, 0xA0);
    part.write(0x10, 0x3C);
    const std::uint8_t a = part.read(0);
    const std::uint8_t b = part.read(0);
    EXPECT_NE(a & 0x40, b & 0x40);
    now += 20'000;
    EXPECT_EQ(part.read(0x10), 0x3C);
    EXPECT_EQ(part.read(0), part.read(0));
    // Autoselect shows the id until the reset command.
    part.write(0x5555, 0xAA);
    part.write(0x2AAA, 0x55);
    part.write(0x5555, 0x90);
    EXPECT_EQ(part.read(0), 0x1F);
    EXPECT_EQ(part.read(1), 0x07);
    part.write(0x5555, 0xAA);
    part.write(0x2AAA, 0x55);
    part.write(0x5555, 0xF0);
    EXPECT_EQ(part.read(0), 0xFF);
}

TEST(FlswEngine, CommandsAreAcceptedOnlyWhenReady) {
    std::uint64_t now = 0;
    std::vector<std::uint8_t> memory(0x4000, 0xFF);
    FlswEngine engine(std::span<std::uint8_t>(memory), FlswConfig{}, [&] { return now; });
    hwasim::RegisterFile regs(128 * 1024);
    engine.addRows(regs);
    regs.write(0x12050, 4, 4);
    regs.write(0x12048, 4, 0x01000010);
    EXPECT_EQ(regs.read(0x12048, 4) & 0x70000000u, 0x30000000u); // accepted, busy
    now += 10'000;
    EXPECT_EQ(regs.read(0x12048, 4) & 0x70000000u, 0x50000000u); // accepted, ready
    regs.write(0x1204C, 4, 0x44332211);
    EXPECT_EQ(memory[0x10], 0x11);
    EXPECT_EQ(memory[0x13], 0x44);

    regs.write(0x12048, 4, 0x02000000);                          // while busy from the data write
    EXPECT_EQ(regs.read(0x12048, 4) & 0x90000000u, 0x80000000u); // refused, flagged
    now += 10'000;
    engine.rejectCommands = true;
    regs.write(0x12048, 4, 0x00000000);
    EXPECT_EQ(regs.read(0x12048, 4) & 0x10000000u, 0u);
    engine.rejectCommands = false;
    engine.stayBusy = true;
    now += 1'000'000'000;
    EXPECT_EQ(regs.read(0x12048, 4) & 0x60000000u, 0x20000000u);
}

// Write and erase commands the owner refuses fail (bit 31, not accepted) and change nothing; reads do not
// ask.
TEST(FlswEngine, ChangesTheOwnerRefusesFail) {
    std::uint64_t now = 0;
    std::vector<std::uint8_t> memory(0x4000, 0x00);
    FlswEngine engine(std::span<std::uint8_t>(memory), FlswConfig{}, [&] { return now; });
    hwasim::RegisterFile regs(128 * 1024);
    engine.addRows(regs);
    int asked = 0;
    engine.setMayChange([&] { return ++asked, false; });
    regs.write(0x12050, 4, 4);
    for (const std::uint32_t command : {0x01000010u, 0x02000000u, 0x03000000u}) {
        regs.write(0x12048, 4, command);
        EXPECT_EQ(regs.read(0x12048, 4) & 0x90000000u, 0x80000000u) << command;
        regs.write(0x1204C, 4, 0);
    }
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(memory[0], 0x00) << "nothing erased";
    regs.write(0x12048, 4, 0x00000000);
    EXPECT_EQ(regs.read(0x12048, 4) & 0x90000000u, 0x10000000u) << "a read is accepted";
    EXPECT_EQ(asked, 3);
}

TEST(WrappingEeprom, AddressesWrapAndWritesMayBeIgnored) {
    std::vector<std::uint16_t> words(64, 0);
    WrappingEeprom part{std::span(words)};
    part.write(0x7FFF, 0xA5A5);
    EXPECT_EQ(words[63], 0xA5A5);
    EXPECT_EQ(part.read(127), 0xA5A5);
    part.ignoresWrites = true;
    part.write(5, 1);
    EXPECT_EQ(part.read(5), 0);
    EXPECT_EQ(part.writes, (std::vector<std::uint32_t>{0x7FFF, 5}));
}

} // namespace

namespace {

// Programs and erases pass the owner's refusals by opcode: refused, not accepted and nothing changed (the
// next goes through); never completed, busy for good and nothing changed.
TEST(SpiNorFlash, ProgramsAndErasesPassTheRefusals) {
    SpiBench b;
    hwasim::common::Refusals refusals;
    b.part.setRefusals(&refusals);
    refusals.arm({.kind = hwasim::common::Transaction::FlashProgram});
    b.spi.command({0x06});
    b.spi.command({0x02, 0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(b.memory[0x10], 0xFF);
    EXPECT_FALSE(b.part.commands().back().accepted);
    EXPECT_FALSE(b.part.writeEnabled());
    b.spi.command({0x06});
    b.spi.command({0x02, 0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(b.memory[0x10], 0x00);
    b.now += b.part.config().programNs;

    refusals.arm({.kind = hwasim::common::Transaction::FlashErase, .how = hwasim::common::Refusal::NeverComplete});
    b.spi.command({0x06});
    b.spi.command({0x20, 0x00, 0x00, 0x00});
    EXPECT_EQ(b.memory[0x10], 0x00);
    b.now += 100 * b.part.config().sectorEraseNs;
    EXPECT_TRUE(b.part.busy());
    ASSERT_EQ(refusals.log().size(), 3u);
    EXPECT_EQ(refusals.log()[2].kind, hwasim::common::Transaction::FlashErase);
    EXPECT_EQ(refusals.log()[2].opcode, 0x20u);
}

} // namespace

// Status bytes are busy polls of the owner's refusals only when the owner asks. Each byte the part shifts
// out is one poll, however its bits are clocked: refused, that byte shows the part busy; never completed,
// every status byte does until the part's next cycle.
TEST(SpiNorFlash, StatusBytesAreBusyPollsWhenTheOwnerAsks) {
    SpiBench b;
    Refusals refusals;
    b.part.setRefusals(&refusals);
    EXPECT_EQ(b.spi.command({0x05}, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
    EXPECT_TRUE(refusals.log().empty());

    b.part.setStatusPollsRefusable(true);
    refusals.arm({.kind = Transaction::Poll, .at = 2});
    EXPECT_EQ(b.spi.command({0x05}, 3), (std::vector<std::uint8_t>{0x00, 0x01, 0x00}));
    ASSERT_GE(refusals.log().size(), 3u);
    EXPECT_EQ(refusals.log()[1].kind, Transaction::Poll);
    EXPECT_EQ(refusals.log()[1].opcode, 0x05u);
    EXPECT_EQ(refusals.log()[1].verdict, Verdict::Refuse);

    refusals.arm({.kind = Transaction::Poll, .how = Refusal::NeverComplete});
    EXPECT_EQ(b.spi.command({0x05}, 2), (std::vector<std::uint8_t>{0x01, 0x01}));
    EXPECT_EQ(b.spi.command({0x05}, 1), (std::vector<std::uint8_t>{0x01})) << "never done, until a cycle";
    EXPECT_FALSE(b.part.busy());
    b.spi.command({0x06});
    b.spi.command({0x20, 0x00, 0x00, 0x00});
    EXPECT_EQ(b.spi.command({0x05}, 1), (std::vector<std::uint8_t>{0x01}));
    b.now += b.part.config().sectorEraseNs;
    EXPECT_EQ(b.spi.command({0x05}, 1), (std::vector<std::uint8_t>{0x00})) << "the erase's own end";
}

// A byte program and a chip erase the owner's refusals turn down: refused, nothing changes and the part is
// ready at once; never completed, nothing changes and the part toggles until the next power-on; done and
// then refused, the cycle lands, as the part has no failure to report.
TEST(ParallelFlash, RefusedProgramsAndErasesChangeNothingOrNeverEnd) {
    struct Row {
        Refusal how;
        bool lands;
        bool busyForGood;
    };
    const Row rows[] = {
        {Refusal::Refuse, false, false},
        {Refusal::NeverComplete, false, true},
        {Refusal::LandThenFail, true, false},
    };
    for (const Row& row : rows) {
        for (const Transaction kind : {Transaction::FlashProgram, Transaction::FlashErase}) {
            SCOPED_TRACE(std::string(Refusals::Name(kind)) + " " + std::to_string(int(row.how)));
            std::uint64_t now = 0;
            std::vector<std::uint8_t> memory(0x100, 0x5A);
            ParallelFlash part(std::span<std::uint8_t>(memory), ParallelFlashConfig{}, [&] { return now; });
            Refusals refusals;
            part.setRefusals(&refusals);
            refusals.arm({.kind = kind, .at = 1, .how = row.how});
            part.write(0x5555, 0xAA);
            part.write(0x2AAA, 0x55);
            if (kind == Transaction::FlashProgram) {
                part.write(0x5555, 0xA0);
                part.write(0x10, 0x00);
            } else {
                part.write(0x5555, 0x80);
                part.write(0x5555, 0xAA);
                part.write(0x2AAA, 0x55);
                part.write(0x5555, 0x10);
            }
            now += 1'000'000'000;
            EXPECT_EQ(part.busy(), row.busyForGood);
            const std::uint8_t landed = kind == Transaction::FlashProgram ? 0x00 : 0xFF;
            EXPECT_EQ(memory[0x10], row.lands ? landed : 0x5A);
            part.powerOn();
            EXPECT_FALSE(part.busy());
        }
    }
}
