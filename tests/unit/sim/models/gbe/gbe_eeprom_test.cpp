// The serial-EEPROM gigabit model: EERD/EEWR, the EEC lines with request and grant, and the SPI
// and Microwire parts behind them.
#include <gtest/gtest.h>

#include "gbe_fixture.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace {

// Offsets from BAR0. EERD and EEWR carry the data in bits 31:16, the word number from bit 2, done
// in bit 1 and start in bit 0, so a read of word 5 is started with 5 << 2 | 1 = 0x15.
constexpr std::uint32_t kEerd = 0x14, kEewr = 0x102C, kEec = 0x10;
constexpr std::uint32_t kGrant = 1u << 7, kDataOut = 1u << 3;

// Each pair in `set` is a word number and its value, not a byte address: word 0x10 is what an SPI
// read at byte 0x20 returns. The tests rely on words left out of `set`, such as 0x08 and 0x20 to
// 0x24, reading 0xFFFF, so a write that went through shows up.
std::vector<std::uint8_t> Eeprom(std::size_t words,
                                 std::vector<std::pair<std::uint16_t, std::uint16_t>> set = {}) {
    EepromImageSpec spec;
    spec.size = words;
    spec.words = std::move(set);
    return BuildEepromImage(spec);
}

// An SPI part sends a word's low byte first, while in() puts the first bit received on top: word
// 0x1122 arrives as 0x2211 and is turned back here. Bits above 15 are dropped.
std::uint16_t Swap(std::uint32_t w) {
    return std::uint16_t((w >> 8 & 0xFF) | (w & 0xFF) << 8);
}

// SPI read of `n` words from byte address `at` (8 address bits: bit 8 travels in the opcode).
std::vector<std::uint16_t> SpiRead(EecLines& e, std::uint32_t at, unsigned n) {
    e.select(false);
    // Address bit 8 becomes bit 3 of the opcode: byte 0x120 goes out as 0x0B, 0x20 and reaches
    // word 0x90.
    e.out(at & 0x100 ? 0x0B : 0x03, 8);
    e.out(at & 0xFF, 8);
    std::vector<std::uint16_t> words;
    for (unsigned i = 0; i < n; ++i)
        words.push_back(Swap(e.in(16))); // high byte first on the wire
    // The SPI select is active low. Raising it ends the read; otherwise the part would take the
    // next opcode's clocks as more of this one.
    e.select(true);
    return words;
}

// Bit 0 of the result is busy and bit 1 the write enable latch. This is the one command that still
// gets an answer during a program cycle.
std::uint32_t SpiStatus(EecLines& e) {
    e.select(false);
    e.out(0x05, 8);
    const std::uint32_t s = e.in(8);
    e.select(true);
    return s;
}

TEST(GbeEeprom, EecDescribesThePart) {
    struct Case {
        const char* keys;
        std::uint32_t bits; // EEC bits 14:8
    };
    // For SPI parts bits 14:11 give the size as 128 << n bytes: 32768 words are 64 KiB, n = 9,
    // hence 0x4800. Bit 10 marks 16-bit addresses and bit 9 follows auto_read_done. On Microwire
    // parts bit 9 changes with address_bits instead.
    for (const Case c :
         {Case{"", 0x1300}, Case{"address_bits = 16", 0x2F00},
          Case{"address_bits = 16\neeprom_words = 32768", 0x4F00}, Case{"eeprom = \"microwire\"", 0x0100},
          Case{"eeprom = \"microwire\"\naddress_bits = 8", 0x0300}, Case{"eec_bits = 0x2500", 0x2500},
          Case{"auto_read_done = false", 0x1100}}) {
        SCOPED_TRACE(c.keys);
        GbeMachine g("gbe-eeprom", c.keys);
        EXPECT_EQ(g.rd(kEec) & 0x7F00, c.bits);
    }
}

TEST(GbeEeprom, EerdAndEewrWithDoneBitsAndTimeOuts) {
    const auto image = Eeprom(256, {{5, 0x1234}, {0xFF, 0xBEEF}});
    GbeMachine g("gbe-eeprom", "", &image);
    g.wr(kEerd, 5 << 2 | 1);
    EXPECT_EQ(g.rd(kEerd) & 2, 0u) << "not done before the read time";
    g.advanceUs(2);
    // The whole register is compared, so the start bit must have cleared while the word number
    // stayed: 0x12340016.
    EXPECT_EQ(g.rd(kEerd), 0x1234u << 16 | 5 << 2 | 2);
    g.wr(kEerd, 0xFF << 2 | 1);
    g.advanceUs(2);
    EXPECT_EQ(g.rd(kEerd) >> 16, 0xBEEFu) << "the last word";

    g.wr(kEewr, 0xCAFEu << 16 | 7 << 2 | 1);
    EXPECT_EQ(g.rd(kEewr) & 2, 0u);
    g.advanceUs(2000);
    EXPECT_EQ(g.rd(kEewr) & 2, 2u);
    EXPECT_EQ(g.eeprom().word(7), 0xCAFE);
    EXPECT_EQ(WordAt(g.nvmFile().data(), 7), 0xCAFE) << "written back at once";

    g.eeprom().eepromKnobs().eerdTimeout = true;
    g.eeprom().eepromKnobs().eewrTimeout = true;
    g.wr(kEerd, 5 << 2 | 1);
    g.wr(kEewr, 0x0001u << 16 | 8 << 2 | 1);
    // Far beyond the 2 us and 2000 us that were enough above, so a merely slow access would have
    // finished.
    g.advanceUs(1'000'000);
    EXPECT_EQ(g.rd(kEerd) & 2, 0u) << "the time-out knob: never done";
    EXPECT_EQ(g.rd(kEewr) & 2, 0u);
}

TEST(GbeEeprom, SpiReadsWithGrantAndAddressBit8) {
    const auto image = Eeprom(256, {{0x10, 0x1122}, {0x90, 0x3344}, {0x91, 0x5566}});
    GbeMachine g("gbe-eeprom", "", &image);
    EecLines e{g};
    EXPECT_EQ(SpiRead(e, 0x20, 1), std::vector<std::uint16_t>{0x0000})
        << "no request: the lines are not connected";
    e.request();
    EXPECT_TRUE(g.rd(kEec) & kGrant);
    EXPECT_EQ(SpiStatus(e), 0u);
    EXPECT_EQ(SpiRead(e, 0x20, 1), std::vector<std::uint16_t>{0x1122});
    EXPECT_EQ(SpiRead(e, 0x120, 2), (std::vector<std::uint16_t>{0x3344, 0x5566}))
        << "opcode 0x0B reaches bytes 256 up";
    // Byte 0x1FE is the last word, 0xFF; the second word read comes from bytes 0 and 1.
    EXPECT_EQ(SpiRead(e, 0x1FE, 2)[1], image[0] | image[1] << 8)
        << "a read runs on from the end to the start";
}

TEST(GbeEeprom, SpiWriteNeedsEnableWrapsInThePageAndIsBusy) {
    const auto image = Eeprom(256);
    GbeMachine g("gbe-eeprom", "", &image);
    EecLines e{g};
    e.request();
    // Sends no write enable itself, so the caller has to do that before each burst. Only the low 8
    // address bits go out, and the program cycle starts when select rises.
    auto write = [&](std::uint32_t at, std::vector<std::uint16_t> words) {
        e.select(false);
        e.out(0x02, 8);
        e.out(at, 8);
        for (std::uint16_t w : words)
            e.out(Swap(w), 16);
        e.select(true);
    };
    write(0x46, {0xBBAA});
    EXPECT_EQ(g.eeprom().word(0x23), 0xFFFF) << "no write enable";
    EXPECT_EQ(g.eeprom().part().programCycles(), 0u);

    e.select(false);
    e.out(0x06, 8);
    e.select(true);
    EXPECT_EQ(SpiStatus(e), 0x02u) << "write enable latched when the select line rose";
    // A burst from byte 6 of an 8-byte page wraps to the page's start.
    write(0x46, {0xBBAA, 0xDDCC});
    EXPECT_EQ(g.eeprom().word(0x23), 0xBBAA);
    EXPECT_EQ(g.eeprom().word(0x20), 0xDDCC);
    EXPECT_EQ(g.eeprom().word(0x24), 0xFFFF) << "nothing past the page";
    EXPECT_EQ(SpiStatus(e), 0x03u) << "busy while the part programs";
    EXPECT_EQ(SpiRead(e, 0x46, 1), std::vector<std::uint16_t>{0x0000}) << "a busy part answers only RDSR";
    g.advanceUs(2000);
    EXPECT_EQ(SpiStatus(e), 0x00u) << "ready, write enable cleared";
    EXPECT_EQ(SpiRead(e, 0x40, 4), (std::vector<std::uint16_t>{0xDDCC, 0xFFFF, 0xFFFF, 0xBBAA}));
    EXPECT_EQ(WordAt(g.nvmFile().data(), 0x23), 0xBBAA) << "the program cycle is written back";

    // A burst cut in the middle of a byte is not programmed.
    e.select(false);
    // The finished program cycle cleared the latch, so it is set again; without this the burst
    // would be refused for lack of write enable and the cut byte would go untested.
    e.out(0x06, 8);
    e.select(true);
    e.select(false);
    e.out(0x02, 8);
    e.out(0x10, 8);
    e.out(0x12, 5);
    e.select(true);
    EXPECT_EQ(g.eeprom().word(0x08), 0xFFFF);
}

TEST(GbeEeprom, MicrowireReadWriteEnableAndReadyStatus) {
    const auto image = Eeprom(64, {{3, 0xA1B2}, {4, 0xC3D4}});
    GbeMachine g("gbe-eeprom", "eeprom = \"microwire\"", &image);
    EecLines e{g};
    e.request();
    // Microwire select is active high, the reverse of the SPI tests.
    e.select(true);
    e.out(0x6, 3); // start bit and READ
    e.out(3, 6);
    // in() clocks 16 times, so a dummy bit taking one of those clocks would give 0x50D9.
    EXPECT_EQ(e.in(16), 0xA1B2u) << "the dummy bit comes before bit 15";
    EXPECT_EQ(e.in(16), 0xC3D4u) << "and the read goes on with the next word";
    e.select(false);

    // 0x5 is the start bit and the WRITE opcode 01. Dropping select after the 16 data bits starts
    // the program cycle.
    auto write = [&](std::uint32_t at, std::uint16_t value) {
        e.select(true);
        e.out(0x5, 3);
        e.out(at, 6);
        e.out(value, 16);
        e.select(false);
    };
    write(0x10, 0x5A5A);
    EXPECT_EQ(g.eeprom().word(0x10), 0xFFFF) << "writes are disabled at power-on";
    e.select(true);
    e.out(0x13, 5); // EWEN: start, 00, 11 ...
    e.out(0, 4);    // ... and the rest of the address bits
    e.select(false);
    write(0x10, 0x5A5A);
    EXPECT_EQ(g.eeprom().word(0x10), 0x5A5A);
    // Selecting the part again after a write puts its ready state on data out, with no command
    // sent.
    e.select(true);
    EXPECT_FALSE(g.rd(kEec) & kDataOut) << "busy";
    g.advanceUs(2000);
    EXPECT_TRUE(g.rd(kEec) & kDataOut) << "ready";
    e.select(false);
    EXPECT_EQ(WordAt(g.nvmFile().data(), 0x10), 0x5A5A);
}

TEST(GbeEeprom, GrantWithheldOrNoArbitration) {
    const auto image = Eeprom(256, {{0x10, 0x1122}});
    {
        GbeMachine g("gbe-eeprom", "grant_withheld = true", &image);
        EecLines e{g};
        e.request();
        EXPECT_FALSE(g.rd(kEec) & kGrant);
        EXPECT_EQ(SpiRead(e, 0x20, 1), std::vector<std::uint16_t>{0x0000}) << "the part never sees the lines";
        // The request bit is still set from e.request(), so the grant appears without a new
        // request.
        g.eeprom().eepromKnobs().grantWithheld = false;
        EXPECT_TRUE(g.rd(kEec) & kGrant) << "firmware let go";
        EXPECT_EQ(SpiRead(e, 0x20, 1), std::vector<std::uint16_t>{0x1122});
    }
    GbeMachine g("gbe-eeprom", "request_grant = false", &image);
    EecLines e{g};
    EXPECT_FALSE(g.rd(kEec) & kGrant);
    // Bit 6 is never set on these lines and the grant reads clear, yet the part answers; with
    // arbitration on, the same read returned 0x0000.
    EXPECT_EQ(SpiRead(e, 0x20, 1), std::vector<std::uint16_t>{0x1122}) << "no request needed";
}

} // namespace
