// The hub model's software-sequencing block, driven from the hardware description: composed SPI
// commands (prefix, menu opcode, address by opcode type, data cycle) on the platform's SPI part, the
// descriptor section, the LAN region inside the part, the in-progress and done bits around the part's
// busy time, the error bit and its write-one-to-clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gbe_fixture.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace {

constexpr std::uint32_t kSsfsts = 0xE090, kPrefixTypes = 0xE094, kMenuLow = 0xE098, kMenuHigh = 0xE09C;
constexpr std::uint32_t kFlashAddress = 0xE008, kFlashData = 0xE010;
constexpr std::uint32_t kSsInProgress = 0x1, kSsDone = 0x4, kSsError = 0x8;

// One composed command: menu entry, address, data bytes (0: no data cycle), prefix choice.
struct SwCommand {
    unsigned entry = 0;
    std::uint32_t address = 0;
    unsigned bytes = 0;
    std::uint32_t data = 0;
    int prefix = -1; // -1 none, 0 first, 1 second
};

class SwSeqDriver {
  public:
    explicit SwSeqDriver(GbeMachine& g) : g_(g) {}

    // Menu entries 0-7, their types (two bits each, entry 0 lowest) and the two prefix opcodes.
    void program(const std::vector<std::uint8_t>& menu, std::uint16_t types, std::uint16_t prefixes) {
        std::uint32_t low = 0, high = 0;
        for (unsigned i = 0; i < 4; ++i) {
            low |= std::uint32_t(menu[i]) << (8 * i);
            high |= std::uint32_t(menu[i + 4]) << (8 * i);
        }
        g_.wr(kMenuLow, low);
        g_.wr(kMenuHigh, high);
        g_.wr(kPrefixTypes, std::uint32_t(types) << 16 | prefixes);
    }

    // Sets go (with the status byte written 0) and returns the status byte right after.
    std::uint32_t start(const SwCommand& c) {
        g_.wr(kFlashAddress, c.address);
        g_.wr(kFlashData, c.data);
        std::uint32_t control = 1u << 9 | std::uint32_t(c.entry) << 12;
        if (c.prefix >= 0)
            control |= 1u << 10 | (c.prefix == 1 ? 1u << 11 : 0);
        if (c.bytes != 0)
            control |= 1u << 22 | std::uint32_t(c.bytes - 1) << 16;
        g_.wr(kSsfsts, control);
        return g_.rd(kSsfsts, 1);
    }

    // Clears done and error, runs the command and waits (1 us steps) for done or error.
    std::uint32_t run(const SwCommand& c) {
        g_.wr(kSsfsts, kSsDone | kSsError, 1);
        std::uint32_t status = start(c);
        for (int i = 0; i < 100000 && !(status & (kSsDone | kSsError)); ++i) {
            g_.advanceUs(1);
            status = g_.rd(kSsfsts, 1);
        }
        return status;
    }

    std::uint32_t data() { return g_.rd(kFlashData); }

  private:
    GbeMachine& g_;
};

// Entries: 0 WRSR, 1 page program, 2 read, 3 WRDI, 4 RDSR, 5 read-id, 6 4K erase, 7 64K erase.
const std::vector<std::uint8_t> kMenu = {0x01, 0x02, 0x03, 0x04, 0x05, 0x9F, 0x20, 0xD8};
constexpr std::uint16_t kTypes = 0xFA6F; // 3, 3, 2, 1, 2, 2, 3, 3 from entry 0 up
constexpr std::uint16_t kPrefixes = 0x5006;

std::vector<std::uint8_t> PartCommand(GbeMachine& g, std::size_t fromEnd) {
    const auto& commands = g.hub().spi().part()->commands();
    return commands.at(commands.size() - fromEnd).bytes;
}

TEST(GbeHubSwSeq, ReadIdCommandsAnswerAsThePartDoesWithAndWithoutAddressBytes) {
    GbeMachine g("gbe-hub", "spi_id_90 = 0xC2C2\nspi_id_ab = 0xBF41");
    SwSeqDriver d(g);
    struct Case {
        const char* what;
        std::uint8_t opcode;
        std::uint16_t types; // entry 5's type in bits 11:10
        std::uint32_t data;
    };
    const Case cases[] = {
        {"0x9F read without address", 0x9F, 0x0000, 0x1440EF},
        // The part keeps answering while the address is clocked; it repeats its three id bytes.
        {"0x9F read with address", 0x9F, 0x0800, 0x1440EF},
        {"0x90 with address", 0x90, 0x0800, 0xC2C2C2},
        {"0xAB with address", 0xAB, 0x0800, 0xBF41BF},
        {"0x15 unknown to the part", 0x15, 0x0000, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> menu = kMenu;
        menu[5] = c.opcode;
        d.program(menu, c.types, kPrefixes);
        const std::uint32_t status = d.run({.entry = 5, .bytes = 3});
        EXPECT_EQ(status & (kSsDone | kSsError | kSsInProgress), kSsDone);
        EXPECT_EQ(d.data() & 0xFFFFFF, c.data);
        EXPECT_EQ(PartCommand(g, 1)[0], c.opcode);
    }
}

TEST(GbeHubSwSeq, TheDescriptorSectionLeadsThePartAndTheLanRegionFollowsIt) {
    for (const bool descriptor : {true, false}) {
        SCOPED_TRACE(descriptor);
        GbeMachine g("gbe-hub", std::string("spi_flash_size = \"4M\"\nspi_descriptor = ") +
                                    (descriptor ? "true" : "false"));
        SwSeqDriver d(g);
        d.program(kMenu, kTypes, kPrefixes);
        ASSERT_EQ(d.run({.entry = 2, .address = 0, .bytes = 4}) & kSsError, 0u);
        EXPECT_EQ(d.data(), descriptor ? 0x0FF0A55Au : 0xFFFFFFFFu);
        ASSERT_EQ(d.run({.entry = 2, .address = 4, .bytes = 1}) & kSsError, 0u);
        EXPECT_EQ(d.data() & 0xFF, descriptor ? 0x03u : 0xFFu) << "component section at 16 x 3";
        ASSERT_EQ(d.run({.entry = 2, .address = 0x30, .bytes = 1}) & kSsError, 0u);
        EXPECT_EQ(d.data() & 0xFF, descriptor ? 3u : 0xFFu) << "density: 512 KiB << 3 = 4 MiB";
        EXPECT_EQ(g.hub().spi().memory().size(), 4u << 20);

        // The LAN region (what hardware sequencing calls address 0) at 0x1000.
        const HubRegionView r = g.hub().region();
        ASSERT_EQ(d.run({.entry = 2, .address = 0x1000 + 0x26, .bytes = 2}) & kSsError, 0u);
        EXPECT_EQ(d.data() & 0xFFFF, r.word(0, 0x13));
    }
}

TEST(GbeHubSwSeq, ProgramsNeedThePrefixWriteEnableAndLandInTheImage) {
    GbeMachine g("gbe-hub");
    SwSeqDriver d(g);
    d.program(kMenu, kTypes, kPrefixes);
    const std::uint32_t at = 0x1000 + 0x1F00; // a byte of bank 1 that the canonical image leaves erased
    ASSERT_EQ(g.hub().store().data()[0x1F00], 0xFF);

    // Without the prefix the part is not write-enabled and ignores the program.
    EXPECT_EQ(d.run({.entry = 1, .address = at, .bytes = 2, .data = 0x1234}) & kSsError, 0u);
    EXPECT_EQ(g.hub().store().data()[0x1F00], 0xFF);
    EXPECT_FALSE(g.hub().spi().part()->commands().back().accepted);

    EXPECT_EQ(d.run({.entry = 1, .address = at, .bytes = 2, .data = 0x1234, .prefix = 0}) & kSsError, 0u);
    EXPECT_EQ(PartCommand(g, 2), (std::vector<std::uint8_t>{0x06}))
        << "the first prefix, a command of its own";
    EXPECT_EQ(PartCommand(g, 1), (std::vector<std::uint8_t>{0x02, 0x00, 0x2F, 0x00, 0x34, 0x12}));
    EXPECT_EQ(g.hub().store().data()[0x1F00], 0x34);
    EXPECT_EQ(g.hub().store().data()[0x1F01], 0x12);

    // What the part holds is what hardware sequencing reads, and the image file gets it.
    g.hub().flush();
    EXPECT_EQ(g.nvmFile().at(0x1F00), 0x34);

    // The second prefix (0x50 here) precedes a status write; the part takes the byte after the opcode.
    EXPECT_EQ(d.run({.entry = 0, .bytes = 1, .data = 0x00, .prefix = 1}) & kSsError, 0u);
    EXPECT_EQ(PartCommand(g, 2), (std::vector<std::uint8_t>{0x50}));
    EXPECT_EQ(g.hub().spi().part()->statusWrites.size(), 1u);
}

TEST(GbeHubSwSeq, ACycleStaysInProgressWhileThePartEraseRuns) {
    GbeMachine g("gbe-hub");
    SwSeqDriver d(g);
    d.program(kMenu, kTypes, kPrefixes);
    g.wr(kSsfsts, kSsDone | kSsError, 1);
    const std::vector<std::uint8_t> image(g.hub().store().data(),
                                          g.hub().store().data() + g.hub().regionBytes());
    const unsigned before = g.hub().spi().cycles();
    std::uint32_t status = d.start({.entry = 6, .address = 0x1000 + 0x10, .prefix = 0});
    EXPECT_EQ(status & (kSsInProgress | kSsDone), kSsInProgress);
    for (std::uint32_t at = 0; at < 4096; ++at)
        ASSERT_EQ(g.hub().store().data()[at], 0xFF) << at;
    EXPECT_TRUE(std::equal(image.begin() + 4096, image.end(), g.hub().store().data() + 4096))
        << "one 4 KiB sector: bank 1 keeps what it held";
    EXPECT_FALSE(std::all_of(image.begin(), image.begin() + 4096, [](std::uint8_t b) { return b == 0xFF; }))
        << "bank 0 held an image";

    // Go while the part is busy is ignored.
    d.start({.entry = 2, .address = 0x1000, .bytes = 1});
    EXPECT_EQ(g.hub().spi().cycles(), before + 1);

    g.advanceUs(1999);
    EXPECT_EQ(g.rd(kSsfsts, 1) & (kSsInProgress | kSsDone), kSsInProgress);
    g.advanceUs(1);
    status = g.rd(kSsfsts, 1);
    EXPECT_EQ(status & (kSsInProgress | kSsDone), kSsDone);
}

TEST(GbeHubSwSeq, ErrorKnobSetsTheErrorBitWhichAWrittenOneClears) {
    GbeMachine g("gbe-hub", "spi_error_next = 1");
    SwSeqDriver d(g);
    d.program(kMenu, kTypes, kPrefixes);
    const std::size_t commands = g.hub().spi().part()->commands().size();
    EXPECT_EQ(d.run({.entry = 2, .address = 0x1000, .bytes = 1}) & (kSsError | kSsDone), kSsError);
    EXPECT_EQ(g.hub().spi().part()->commands().size(), commands) << "the part saw nothing";

    // Writing the control (status byte 0) leaves the error; a written one clears it.
    g.wr(kSsfsts, 2u << 12);
    EXPECT_EQ(g.rd(kSsfsts, 1) & kSsError, kSsError);
    EXPECT_EQ(g.rd(kSsfsts) >> 8, 2u << 4) << "control bits 31:8 hold what was written, go clear";
    g.wr(kSsfsts, kSsError, 1);
    EXPECT_EQ(g.rd(kSsfsts, 1) & kSsError, 0u);
    EXPECT_EQ(d.run({.entry = 2, .address = 0x1000, .bytes = 1}) & (kSsError | kSsDone), kSsDone);
}

// Every cycle passes the function's refusals by its kind and opcode, and so does every read of the status
// while a cycle runs (a poll): a refused cycle ends with the error bit and the part sees nothing, one that
// lands and is then refused reaches the part and ends with the error bit once the part is done with it, so
// that the next cycle finds the part ready; one never completed stays in
// progress; a refused poll shows the cycle in progress this once.
TEST(GbeHubSwSeq, RefusedCyclesAndPollsEndAsTheHostSeesThem) {
    using hwasim::common::Refusal;
    using hwasim::common::RefusalRule;
    using hwasim::common::Transaction;
    GbeMachine g("gbe-hub");
    SwSeqDriver d(g);
    d.program(kMenu, kTypes, kPrefixes);
    hwasim::common::Refusals& refusals = g.hub().refusals();
    auto arm = [&](Transaction kind, Refusal how) {
        RefusalRule rule;
        rule.kind = kind;
        rule.at = 1;
        rule.how = how;
        refusals.arm(rule);
    };
    const std::uint32_t at = 0x1000 + 0x1F00; // erased in the canonical image
    const std::size_t commands = g.hub().spi().part()->commands().size();

    arm(Transaction::FlashProgram, Refusal::Refuse);
    EXPECT_EQ(d.run({.entry = 1, .address = at, .bytes = 1, .data = 0x12, .prefix = 0}) & (kSsError | kSsDone),
              kSsError);
    EXPECT_EQ(g.hub().spi().part()->commands().size(), commands) << "not even the prefix";
    EXPECT_EQ(g.hub().store().data()[0x1F00], 0xFF);
    ASSERT_FALSE(refusals.log().empty());
    EXPECT_EQ(refusals.log().back().kind, Transaction::FlashProgram);
    EXPECT_EQ(refusals.log().back().opcode, 0x02u);

    arm(Transaction::FlashProgram, Refusal::LandThenFail);
    EXPECT_EQ(d.run({.entry = 1, .address = at, .bytes = 1, .data = 0x12, .prefix = 0}) & (kSsError | kSsDone),
              kSsError);
    EXPECT_EQ(g.hub().store().data()[0x1F00], 0x12);

    // A sector erase, its end polled: the refused poll reads in progress although the part is done.
    refusals.disarm();
    g.wr(kSsfsts, kSsDone | kSsError, 1);
    ASSERT_EQ(d.start({.entry = 6, .address = at, .prefix = 0}) & kSsInProgress, kSsInProgress);
    EXPECT_EQ(refusals.log().back().kind, Transaction::Poll);
    g.advanceUs(2000);
    arm(Transaction::Poll, Refusal::Refuse);
    EXPECT_EQ(g.rd(kSsfsts, 1) & (kSsInProgress | kSsDone), kSsInProgress);
    EXPECT_EQ(g.rd(kSsfsts, 1) & (kSsInProgress | kSsDone), kSsDone);
    EXPECT_EQ(g.hub().store().data()[0x1F00], 0xFF);

    // A read never completed: in progress for good, and go is ignored.
    arm(Transaction::NvmRead, Refusal::NeverComplete);
    g.wr(kSsfsts, kSsDone | kSsError, 1);
    EXPECT_EQ(d.start({.entry = 2, .address = at, .bytes = 1}) & (kSsInProgress | kSsDone), kSsInProgress);
    refusals.disarm();
    g.advanceUs(100000);
    const unsigned cycles = g.hub().spi().cycles();
    EXPECT_EQ(d.start({.entry = 2, .address = at, .bytes = 1}) & (kSsInProgress | kSsDone), kSsInProgress);
    EXPECT_EQ(g.hub().spi().cycles(), cycles);
}

TEST(GbeHubSwSeq, FlashSizeMustBeAPowerOfTwoInRange) {
    for (const char* size : {"\"3M\"", "\"256K\"", "\"32M\""}) {
        SCOPED_TRACE(size);
        const kestrup_test::BoardMachine m(
            kestrup_test::Board{"swseq",
                                "",
                                {kestrup_test::ModelFunction("gbe-hub", "0000:00:1f.6",
                                                             std::string("spi_flash_size = ") + size)}},
            "gbe", "swseq-size");
        EXPECT_FALSE(m.ok());
        const std::string& error = m.error();
        EXPECT_NE(error.find("spi_flash_size"), std::string::npos) << error;
        EXPECT_NE(error.find("expected \"512K\" to \"16M\", a power of two"), std::string::npos) << error;
    }
}

} // namespace
