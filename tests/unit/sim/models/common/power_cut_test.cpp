// The board's power cut on every common NVM part: cycles up to the cut change the memory, later ones
// end without changing it, and the stores named are written back when the power goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/dataflash.h"
#include "common/flash_chips.h"
#include "common/power_cut.h"
#include "common/serial_eeprom.h"
#include "hwasim/regfile.h"

namespace {

using namespace hwasim::common;

// Clocks bytes into an SPI part (select active low), most significant bit first.
void SpiBytes(const std::function<void(bool, bool, bool)>& lines, const std::vector<std::uint8_t>& bytes) {
    // Starting deselected gives the part a falling select edge, so each call begins a new command
    // whatever state the lines were left in.
    lines(true, false, false);
    lines(false, false, false);
    for (std::uint8_t byte : bytes)
        for (int bit = 7; bit >= 0; bit--) {
            const bool b = ((byte >> bit) & 1) != 0;
            // The data bit is set up while the clock is low and held through the rising edge,
            // where the part samples it.
            lines(false, false, b);
            lines(false, true, b);
        }
    lines(false, false, false);
    // Raising select ends the command; a program command begins its cycle here, so each command
    // needs its own call.
    lines(true, false, false);
}

// One part on a 64-byte memory, with the way to run its Nth program cycle: byte N becomes 0x00.
struct Bench {
    // Both memories start erased, all ones, so a programmed zero shows. A part uses one of the
    // two. The callbacks stored here capture the Bench by reference, so it must not be copied or
    // moved once a part has been made in it.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(64, 0xFF);
    std::vector<std::uint16_t> words = std::vector<std::uint16_t>(32, 0xFFFF);
    std::uint64_t now = 0;
    unsigned changes = 0;
    std::function<void(unsigned)> cycle;
    std::function<bool(unsigned)> programmed; // byte (or word) N holds what cycle N wrote
    // Keeps the part alive, as the cycle callbacks hold only raw pointers to it. Being the last
    // member it is destroyed first, before the memory it works on.
    std::shared_ptr<void> part;
};

using MakeBench = std::function<void(Bench&, PowerCut&)>;

// The make function builds the part inside the caller's Bench, connects it to the cut and fills in
// the callbacks, so the test body needs to know nothing about the part's protocol.
struct Part {
    const char* name;
    MakeBench make;
};

void ByteCheck(Bench& b) {
    b.programmed = [&b](unsigned n) { return b.memory[n] == 0x00; };
}

const Part kParts[] = {
    {"SPI NOR flash",
     [](Bench& b, PowerCut& cut) {
         auto part = std::make_shared<SpiNorFlash>(
             std::span(b.memory), SpiNorConfig{}, [&b] { return b.now; }, [&b] { b.changes++; });
         part->setPowerCut(&cut);
         // This part's select argument is true while selected.
         auto lines = [p = part.get()](bool cs, bool clk, bool d) { p->lines(!cs, clk, d); };
         // Write enable is sent before every program because the part drops it after each one. The
         // address takes three bytes, of which N needs only the last.
         b.cycle = [&b, lines](unsigned n) {
             SpiBytes(lines, {0x06});
             SpiBytes(lines, {0x02, 0, 0, std::uint8_t(n), 0x00});
             // Moves the clock well past the program time, so the next command does not meet a
             // busy part.
             b.now += 1'000'000;
         };
         ByteCheck(b);
         b.part = part;
     }},
    {"parallel flash",
     [](Bench& b, PowerCut& cut) {
         auto part = std::make_shared<ParallelFlash>(
             std::span(b.memory), ParallelFlashConfig{}, [&b] { return b.now; }, [&b] { b.changes++; });
         part->setPowerCut(&cut);
         b.cycle = [&b, p = part.get()](unsigned n) {
             // The three unlock writes must come in this order before the data write, and again
             // for each byte.
             p->write(0x5555, 0xAA);
             p->write(0x2AAA, 0x55);
             p->write(0x5555, 0xA0);
             p->write(n, 0x00);
             b.now += 1'000'000;
         };
         ByteCheck(b);
         b.part = part;
     }},
    {"software-sequencing engine",
     [](Bench& b, PowerCut& cut) {
         auto regs = std::make_shared<hwasim::RegisterFile>(128 * 1024);
         auto engine = std::make_shared<FlswEngine>(
             std::span(b.memory), FlswConfig{}, [&b] { return b.now; }, [&b] { b.changes++; });
         engine->setPowerCut(&cut);
         engine->addRows(*regs);
         b.cycle = [&b, r = regs.get()](unsigned n) {
             r->write(0x12050, 4, 1);
             // The clock moves on after this write and again after the data write, so that neither
             // step is still running when the next begins. In the data word only the low byte is
             // zero, the value ByteCheck looks for at byte N.
             r->write(0x12048, 4, 0x01000000u | n);
             b.now += 1'000'000;
             r->write(0x1204C, 4, 0xFFFFFF00u);
             b.now += 1'000'000;
         };
         ByteCheck(b);
         // The register file and the engine are kept together, since the cycle reaches the engine
         // only through the registers.
         b.part = std::make_shared<std::pair<decltype(regs), decltype(engine)>>(regs, engine);
     }},
    {"DataFlash",
     [](Bench& b, PowerCut& cut) {
         DataFlashConfig config;
         config.binaryPages = true;
         auto part = std::make_shared<DataFlash>(std::span(b.memory), config, [&b] { b.changes++; });
         part->setPowerCut(&cut);
         // This part is given no clock, so the cycle has no time to wait out and the result can be
         // checked after the deselect.
         b.cycle = [p = part.get()](unsigned n) {
             p->select();
             for (std::uint8_t byte :
                  {std::uint8_t(0x02), std::uint8_t(0), std::uint8_t(0), std::uint8_t(n), std::uint8_t(0x00)})
                 p->transfer(byte);
             p->deselect();
         };
         ByteCheck(b);
         b.part = part;
     }},
    {"EEPROM with address wrap",
     [](Bench& b, PowerCut& cut) {
         auto part = std::make_shared<WrappingEeprom>(std::span(b.words), [&b] { b.changes++; });
         part->setPowerCut(&cut);
         b.cycle = [p = part.get()](unsigned n) { p->write(n, 0x0000); };
         // N counts 16-bit words here, so the check reads the word array instead of using
         // ByteCheck.
         b.programmed = [&b](unsigned n) { return b.words[n] == 0x0000; };
         b.part = part;
     }},
    {"SPI EEPROM",
     [](Bench& b, PowerCut& cut) {
         auto part = std::make_shared<SpiEeprom>(
             b.memory.data(), b.memory.size(), 8, 8, 5'000, [&b] { return b.now; }, [&b] { b.changes++; });
         part->setPowerCut(&cut);
         part->powerOn();
         // Select is passed on as SpiBytes drives it, active low, without the inversion the NOR
         // flash needs.
         auto lines = [p = part.get()](bool cs, bool clk, bool d) { p->lines(cs, clk, d); };
         b.cycle = [&b, lines](unsigned n) {
             SpiBytes(lines, {0x06});
             SpiBytes(lines, {0x02, std::uint8_t(n), 0x00});
             b.now += 1'000'000;
         };
         ByteCheck(b);
         b.part = part;
     }},
};

// Cycle 0 runs unarmed, then arm(2) lets cycles 1 and 2 land and stops 3 and 4. Cycle 4 shows that
// the power stays off after the first lost cycle.
TEST(PowerCut, EveryPartStopsChangingAtTheCut) {
    for (const Part& p : kParts) {
        SCOPED_TRACE(p.name);
        Bench b;
        PowerCut cut;
        p.make(b, cut);
        b.cycle(0);
        // Without this check a bench that never programs anything would also pass the later
        // expectations that bytes 3 and 4 are untouched.
        ASSERT_TRUE(b.programmed(0)) << "the bench's cycle programs";
        cut.arm(2); // two more cycles land
        for (unsigned n = 1; n < 5; ++n)
            b.cycle(n);
        EXPECT_TRUE(b.programmed(1));
        EXPECT_TRUE(b.programmed(2));
        EXPECT_FALSE(b.programmed(3)) << "after the cut";
        EXPECT_FALSE(b.programmed(4)) << "after the cut";
        EXPECT_TRUE(cut.lost());
        // Counts the cycles that landed, including the one before the arming: 1 + 2 = 3. The two
        // lost ones are left out.
        EXPECT_EQ(cut.cycles(), 3u);
        EXPECT_EQ(b.changes, 3u) << "the owner hears of the cycles that changed the memory only";
    }
}

TEST(PowerCut, DisarmedOrUnarmedCutNeverComes) {
    PowerCut cut;
    for (int i = 0; i < 100; ++i)
        cut.cycled();
    EXPECT_TRUE(cut.powered());
    cut.arm(3);
    // Zero cancels the arming of three; it does not mean a cut at the next cycle.
    cut.arm(0);
    for (int i = 0; i < 100; ++i)
        cut.cycled();
    EXPECT_TRUE(cut.powered());
    // Neither arm call resets the count, so both loops add up.
    EXPECT_EQ(cut.cycles(), 200u);
}

} // namespace
