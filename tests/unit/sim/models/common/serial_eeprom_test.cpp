// The Microwire part with the owner's refusals: a READ or a program cycle turned down, never completed, or
// done and then refused, seen on the part's lines as a controller sees them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/refusals.h"
#include "common/serial_eeprom.h"

namespace {

using namespace hwasim::common;

constexpr unsigned kAddressBits = 6;
constexpr std::uint32_t kWord = 5;

// Drives the part's lines bit by bit: data in is taken on the rising clock edge.
struct Lines {
    MicrowireEeprom& part;
    void select() {
        part.lines(false, false, false);
        part.lines(true, false, false);
    }
    void deselect() { part.lines(false, false, false); }
    void send(std::uint32_t bits, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            const bool bit = ((bits >> i) & 1) != 0;
            part.lines(true, false, bit);
            part.lines(true, true, bit);
            part.lines(true, false, bit);
        }
    }
    // Start bit, opcode, address.
    void command(unsigned opcode, std::uint32_t address) { send(1u << 8 | opcode << 6 | address, 9); }
};

struct Part {
    std::uint64_t now = 0;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(128, 0x00);
    MicrowireEeprom part{bytes.data(), bytes.size(), kAddressBits, 1000, [this] { return now; }, {}};
    Refusals refusals;
    Lines lines{part};
    Part() {
        part.setRefusals(&refusals);
        part.setReadsRefusable(true);
        part.powerOn();
    }
    std::uint16_t word(std::uint32_t i) const { return std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8); }
    void write(std::uint32_t address, std::uint16_t value) {
        lines.select();
        lines.command(0, 0x30); // EWEN
        lines.deselect();
        lines.select();
        lines.command(1, address);
        lines.send(value, 16);
        lines.deselect();
    }
};

TEST(MicrowireEeprom, ARefusedReadDrivesNothingAndARefusedWriteProgramsNothing) {
    struct Row {
        Refusal how;
        bool readAnswered; // the dummy 0 driven
        bool written;
        bool busyUntilPowerOn;
    };
    const Row rows[] = {
        {Refusal::Refuse, false, false, false},
        {Refusal::NeverComplete, false, false, true},
        {Refusal::LandThenFail, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.how));
        Part p;
        p.refusals.arm({.kind = Transaction::NvmRead, .at = 1, .how = row.how});
        p.lines.select();
        p.lines.command(2, kWord);
        EXPECT_EQ(p.part.drivesDataOut(), row.readAnswered);
        p.lines.deselect();

        p.refusals.arm({.kind = Transaction::NvmWrite, .at = 1, .how = row.how});
        p.write(kWord, 0xBEEF);
        p.now += 1'000'000;
        EXPECT_EQ(p.word(kWord), row.written ? 0xBEEF : 0x0000);
        EXPECT_EQ(p.part.busy(), row.busyUntilPowerOn);
        p.part.powerOn();
        EXPECT_FALSE(p.part.busy());
        ASSERT_EQ(p.refusals.log().size(), 2u);
        EXPECT_EQ(p.refusals.log()[1].opcode, kWord);
    }
}

} // namespace
