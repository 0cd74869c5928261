// The platform-hub model: strap and region, the flash controller's cycles and width rules, NOR
// semantics, fault knobs, power loss and persistence, the reload from the valid bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "gbe_fixture.h"
#include "kestrup_test_paths.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace {

// Called without an argument it gives the default image that the tests start from: 8 KiB, bank 0
// valid, bank 1 erased.
std::vector<std::uint8_t> Image(HubImageSpec spec = {}) {
    return BuildHubImage(spec);
}

// A failed cycle ends with done and error both set, so the checks mask the two together. Testing
// kDone alone would pass for a failed cycle too.
constexpr std::uint16_t kDone = 0x1, kError = 0x2, kBusy = 0x20, kDescriptorValid = 0x4000;

TEST(GbeHub, StrapRegionAndCtrlFollowTheImageSize) {
    struct Case {
        std::size_t bytes;
        std::uint32_t field;
    };
    // The field is the region size in 4 KiB units less one. For 16384 bytes that is 4 - 1 = 3,
    // read as 3 << 1 = 0x6 in the strap and 3 << 16 = 0x30000 in the region register. The 128 KiB
    // case gives 31, which fills the five-bit field.
    for (const Case c : {Case{4096, 0}, Case{8192, 1}, Case{16384, 3}, Case{131072, 31}}) {
        SCOPED_TRACE(c.bytes);
        HubImageSpec spec;
        spec.regionBytes = c.bytes;
        const auto image = Image(spec);
        GbeMachine g("gbe-hub", "", &image);
        EXPECT_EQ(g.rd(0x000C), c.field << 1) << "strap bits 5:1: (field + 1) x 4 KiB is the region";
        EXPECT_EQ(g.rd(0xE000), c.field << 16) << "region register: base 0, limit in 4 KiB units";
        EXPECT_EQ(g.rd(0x0000), c.field << 16) << "CTRL read as a region register gives the region";
        EXPECT_EQ(g.hub().regionBytes(), c.bytes);
        g.wr(0x000C, 0xFFFFFFFF);
        EXPECT_EQ(g.rd(0x000C), c.field << 1) << "the strap is read only";
    }
}

TEST(GbeHub, MissingImageBecomesTheCanonicalOneWithTheGivenAddress) {
    GbeMachine g("gbe-hub", "mac = \"02:11:22:33:44:55\"");
    EXPECT_TRUE(g.nvmFile().empty()) << "no image until the first write";
    // The store already holds the built image although the file is still empty, so the checks
    // below go to the store.
    const std::vector<std::uint8_t> file = g.hub().store().bytes();
    ASSERT_EQ(file.size(), 8192u);
    HubRegionView r{file.data(), file.size()};
    EXPECT_EQ(r.validBank(), 0);
    EXPECT_EQ(r.checksum(0), 0xBABA);
    EXPECT_TRUE(std::all_of(file.begin() + 4096, file.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // The address goes in with its first byte lowest: 02 11 22 33 makes 0x33221102, and 44 55
    // makes 0x5544 in the low half of the next register.
    EXPECT_EQ(g.rd(0x5400), 0x33221102u);
    EXPECT_EQ(g.rd(0x5404), 0x80005544u) << "RAH0 carries the address-valid bit";
}

TEST(GbeHub, DwordReadCycleTakesUnalignedBytesAndVirtualTime) {
    const auto image = Image();
    GbeMachine g("gbe-hub", "", &image);
    FlashDriver f{g};
    EXPECT_EQ(f.status(), kDescriptorValid | (1u << 3)) << "idle, 4 KiB erase blocks";
    const std::uint64_t t0 = g.m->clock().nowNs();
    std::uint32_t data = 0;
    // Word 0x13 of bank 0 sits at byte 0x26: the dword there holds words 0x13 and 0x14.
    const std::uint16_t s = f.cycle(FlashDriver::kRead, 0x26, 4, 0, &data);
    // Busy is in the mask as well, so this also checks that the cycle is over and not merely
    // flagged done.
    EXPECT_EQ(s & (kDone | kError | kBusy), kDone);
    EXPECT_EQ(data, std::uint32_t(image[0x26] | image[0x27] << 8 | image[0x28] << 16 | image[0x29] << 24));
    // Word 0x13 is the low half of this dword, so its signature in bits 15:14 shows up under the
    // mask 0xC000, where 10b reads as 0x8000.
    EXPECT_EQ(data & 0xC000, 0x8000u) << "bank 0 signature 10b";
    EXPECT_GE(g.m->clock().nowNs() - t0, 2000u) << "the read cycle takes its time";

    const auto& log = g.hub().flashLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, FlashCycle::Kind::Read);
    EXPECT_EQ(log[0].address, 0x26u);
    EXPECT_EQ(log[0].count, 4u);
    EXPECT_EQ(log[0].data, data);
    EXPECT_TRUE(log[0].done);

    // The 16-bit control at 0x06 (byte and word cycles): a 2-byte read at byte 0x27.
    g.wr(0xE004, 0x7, 2);
    // The 16-bit write above clears old status bits without reaching the control half at 0xE006.
    // The address has to be in place before go is written, since go starts the cycle.
    g.wr(0xE008, 0x27);
    // Bits 9:8 hold the byte count less one, so 0x0100 asks for two bytes. Bit 0 is go and is
    // still clear, so nothing starts yet.
    g.wr(0xE006, 0x0100, 2);
    EXPECT_EQ(g.rd(0xE006, 2), 0x0100u) << "control reads back without go";
    g.wr(0xE006, 0x0101, 2);
    EXPECT_TRUE(f.status() & kBusy);
    g.advanceUs(2);
    EXPECT_EQ(f.status() & (kDone | kBusy), kDone);
    // The comparison has no mask: after a two-byte read the upper half of the data register must
    // be 0.
    EXPECT_EQ(g.rd(0xE010), std::uint32_t(image[0x27] | image[0x28] << 8));
    // A 32-bit status write (upper half 0) clears the done bit and writes control = 0.
    g.wr(0xE004, kDone);
    EXPECT_EQ(g.rd(0xE004), std::uint32_t(kDescriptorValid | (1u << 3)));
}

TEST(GbeHub, WriteCyclesOnlyClearBits) {
    const auto image = Image();
    GbeMachine g("gbe-hub", "", &image);
    FlashDriver f{g};
    std::uint32_t v = 0;
    // Bank 1 is erased: a write lands as written.
    EXPECT_EQ(f.cycle(FlashDriver::kWrite, 0x1000, 4, 0x12345678) & (kDone | kError), kDone);
    f.cycle(FlashDriver::kRead, 0x1000, 4, 0, &v);
    EXPECT_EQ(v, 0x12345678u);
    // Without an erase no bit goes back to 1.
    f.cycle(FlashDriver::kWrite, 0x1000, 4, 0xFFFFFFFF);
    // Programming ANDs the new value into the old one, so writing all ones changes nothing and the
    // cycle still ends normally.
    f.cycle(FlashDriver::kRead, 0x1000, 4, 0, &v);
    EXPECT_EQ(v, 0x12345678u);
    f.cycle(FlashDriver::kWrite, 0x1000, 4, 0xF0F0F0F0);
    f.cycle(FlashDriver::kRead, 0x1000, 4, 0, &v);
    // 0x12345678 & 0xF0F0F0F0 = 0x10305070.
    EXPECT_EQ(v, 0x10305070u);
    // A 1-byte write at an odd address touches that byte only.
    f.cycle(FlashDriver::kWrite, 0x1005, 1, 0xA5);
    // Byte 0x1005 is the second byte of the dword at 0x1004, hence A5 in bits 15:8 with its erased
    // neighbours still FF.
    f.cycle(FlashDriver::kRead, 0x1004, 4, 0, &v);
    EXPECT_EQ(v, 0xFFFFA5FFu);
    // The write of all ones counts as well: the counter follows cycles, not changed bytes.
    EXPECT_EQ(g.hub().flashCounts().writes, 4u);
    EXPECT_EQ(g.hub().flashCounts().reads, 4u);
}

TEST(GbeHub, EraseSetsTheAlignedBlockTo0xFF) {
    struct Case {
        const char* block;
        std::uint32_t address;
        std::uint32_t first, end; // erased bytes [first, end)
    };
    // The address is rounded down to the block size: 0x1010 with 256-byte blocks erases 0x1000 to
    // 0x10FF, and 0x1234 with 8 KiB blocks starts at 0. A 64 KiB block is larger than the region,
    // so the erase stops at the region's end, 0x2000.
    for (const Case c : {Case{"256", 0x1010, 0x1000, 0x1100}, Case{"\"4K\"", 0x1234, 0x1000, 0x2000},
                         Case{"\"8K\"", 0x1234, 0x0000, 0x2000}, Case{"\"64K\"", 0x1000, 0x0000, 0x2000}}) {
        SCOPED_TRACE(c.block);
        // Starting from zeros makes each erased byte visible. On a default image, whose bank 1 is
        // already 0xFF, an erase reaching too far could go unnoticed.
        const std::vector<std::uint8_t> zeros(8192, 0x00);
        GbeMachine g("gbe-hub", std::string("erase_block = ") + c.block, &zeros);
        FlashDriver f{g};
        const std::uint64_t t0 = g.m->clock().nowNs();
        EXPECT_EQ(f.cycle(FlashDriver::kErase, c.address, 0) & (kDone | kError), kDone);
        EXPECT_GE(g.m->clock().nowNs() - t0, 5'000'000u) << "an erase takes its time";
        const HubRegionView r = g.hub().region();
        for (std::uint32_t a = 0; a < 8192; ++a) {
            const std::uint8_t expected = (a >= c.first && a < c.end) ? 0xFF : 0x00;
            ASSERT_EQ(r.bytes[a], expected) << "byte " << a;
        }
        EXPECT_EQ(g.hub().flashCounts().erases, 1u);
    }
}

TEST(GbeHub, DescriptorInvalidAndRegionCheckFailCycles) {
    const auto image = Image();
    {
        GbeMachine g("gbe-hub", "flash_descriptor_valid = false", &image);
        FlashDriver f{g};
        EXPECT_FALSE(f.status() & kDescriptorValid);
        EXPECT_EQ(f.cycle(FlashDriver::kWrite, 0x1000, 4, 0) & (kDone | kError), kDone | kError);
        EXPECT_EQ(g.hub().region().word(1, 0), 0xFFFF) << "nothing written";
    }
    GbeMachine g("gbe-hub", "", &image);
    FlashDriver f{g};
    // The last byte counts, not the first: 0x1FFE + 4 = 0x2002 runs past 0x2000, while 0x1FFC + 4
    // below ends exactly at the limit and passes.
    EXPECT_EQ(f.cycle(FlashDriver::kRead, 0x1FFE, 4) & (kDone | kError), kDone | kError)
        << "bytes past the 8 KiB region";
    EXPECT_EQ(f.cycle(FlashDriver::kRead, 0x1FFC, 4) & (kDone | kError), kDone);
    g.hub().flashKnobs().regionCheck = false;
    std::uint32_t v = 0;
    EXPECT_EQ(f.cycle(FlashDriver::kRead, 0x1FFE, 4, 0, &v) & (kDone | kError), kDone);
    EXPECT_EQ(v >> 16, 0xFFFFu) << "outside the region reads as erased";
    // Only the read at 0x1FFE with the check on has failed on this machine. The failed write above
    // belongs to another machine with its own counters.
    EXPECT_EQ(g.hub().flashCounts().errors, 1u);
}

TEST(GbeHub, ErrorOnTheNextCycles) {
    const auto image = Image();
    GbeMachine g("gbe-hub", "flash_error_next = 2", &image);
    FlashDriver f{g};
    EXPECT_EQ(f.cycle(FlashDriver::kWrite, 0x1000, 4, 0) & (kDone | kError), kDone | kError);
    EXPECT_EQ(f.cycle(FlashDriver::kWrite, 0x1000, 4, 0) & (kDone | kError), kDone | kError);
    // The region view reads the stored bytes directly, so looking at them starts no cycle and uses
    // up none of the armed errors.
    EXPECT_EQ(g.hub().region().word(1, 0), 0xFFFF) << "failed writes change nothing";
    EXPECT_EQ(f.cycle(FlashDriver::kWrite, 0x1000, 4, 0) & (kDone | kError), kDone);
    EXPECT_EQ(g.hub().region().word(1, 0), 0x0000);
    EXPECT_EQ(g.hub().flashCounts().errors, 2u);
    // Writing the error bit as 1 clears it (write-one-to-clear).
    g.hub().flashKnobs().errorNext = 1;
    f.cycle(FlashDriver::kRead, 0, 4);
    EXPECT_TRUE(f.status() & kError);
    g.wr(0xE004, kError);
    EXPECT_FALSE(f.status() & kError);
    EXPECT_TRUE(f.status() & kDone) << "only the bit written as 1 clears";
}

TEST(GbeHub, NeverDoneAndStuckBusy) {
    const auto image = Image();
    GbeMachine g("gbe-hub", "flash_never_done = true", &image);
    FlashDriver f{g};
    const std::uint16_t s = f.cycle(FlashDriver::kWrite, 0x1000, 4, 0, nullptr, 10000);
    EXPECT_EQ(s & (kDone | kError | kBusy), kBusy) << "in progress, never done";
    // The value sits in the control half: go in bit 0, cycle type in bits 2:1, byte count less one
    // in bits 9:8. The status half is 0 and so clears nothing.
    g.wr(0xE004, (0x0305u) << 16); // another go while the cycle hangs
    EXPECT_EQ(g.hub().flashLog().size(), 1u) << "go is ignored while a cycle is in progress";
    g.hub().flashKnobs().neverDone = false;
    // Neither bit is set: the cycle does not finish late. Its log entry stays not done and its
    // data does not reach bank 1, as the next two checks show.
    EXPECT_EQ(f.status() & (kDone | kBusy), 0) << "the hung cycle is abandoned";
    EXPECT_FALSE(g.hub().flashLog()[0].done);
    EXPECT_EQ(g.hub().region().word(1, 0), 0xFFFF);

    g.hub().flashKnobs().stuckBusy = true;
    EXPECT_TRUE(f.status() & kBusy);
    g.wr(0xE004, 0x0301u << 16);
    g.advanceUs(100);
    EXPECT_EQ(f.status() & (kDone | kBusy), kBusy);
    // The one entry is the hung write from the first half of the test.
    EXPECT_EQ(g.hub().flashLog().size(), 1u) << "no cycle starts";
}

TEST(GbeHub, PowerLossFreezesTheFlashAndPersistsIt) {
    const auto image = Image();
    for (unsigned n : {1u, 2u, 3u}) {
        SCOPED_TRACE(n);
        GbeMachine g("gbe-hub", "power_loss_after = " + std::to_string(n), &image);
        FlashDriver f{g};
        // Erase bank 1, then program its first dwords: cycles 1, 2, 3, 4.
        f.cycle(FlashDriver::kErase, 0x1000, 0);
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(f.cycle(FlashDriver::kWrite, 0x1000 + 4 * i, 4, 0x11111111 * (i + 1)) &
                          (kDone | kError),
                      kDone)
                << "cycles after the power loss still end";
        EXPECT_TRUE(g.hub().powerLost());
        const HubRegionView r = g.hub().region();
        for (std::uint32_t i = 0; i < 3; ++i) {
            // The erase is cycle 1 and dword i is cycle i + 2, and the cycle that reaches n still
            // lands. For n = 2 the erase and dword 0 take effect, while dwords 1 and 2 read as
            // erased.
            const std::uint16_t expected = i + 1 < n ? std::uint16_t(0x1111 * (i + 1)) : 0xFFFF;
            EXPECT_EQ(r.word(1, 2 * i), expected) << "dword " << i;
        }
        const auto file = g.nvmFile();
        EXPECT_TRUE(std::equal(file.begin(), file.end(), r.bytes)) << "persisted at the power loss";
        g.m->flush();
        EXPECT_EQ(g.nvmFile(), file);
        // The later writes end normally but are no longer counted.
        EXPECT_EQ(g.hub().modifyingCycles(), n);
    }
}

TEST(GbeHub, WritesPersistAtReloadAndFlushOnly) {
    const auto image = Image();
    GbeMachine g("gbe-hub", "reload_us = 0", &image);
    FlashDriver f{g};
    f.cycle(FlashDriver::kWrite, 0x1000, 4, 0);
    EXPECT_EQ(g.nvmFile(), image) << "not yet written back";
    // With reload_us = 0 the reload needs no clock advance, so the file can be compared right
    // after this write.
    g.wr(0x0018, 1u << 13);
    EXPECT_NE(g.nvmFile(), image) << "the reload at the end of an update writes it back";
    f.cycle(FlashDriver::kWrite, 0x1004, 4, 0);
    g.m->flush();
    EXPECT_EQ(HubRegionView({g.nvmFile().data(), 8192}).word(1, 2), 0x0000);
}

TEST(GbeHub, ReloadAndEecFollowTheValidBank) {
    HubImageSpec spec;
    spec.bank0 = BankState::Retired;
    spec.bank1 = BankState::Valid;
    spec.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    const auto image = Image(spec);
    GbeMachine g("gbe-hub", "", &image);
    EXPECT_EQ(g.rd(0x5400), 0x00000002u);
    EXPECT_EQ(g.rd(0x5404), 0x80000100u);
    EXPECT_EQ(g.rd(0x0010) & (0x300u | 1u << 22), 0x300u | 1u << 22) << "present, auto-read done, bank 1";

    // Make bank 0 valid again with another address: with both banks valid a reload takes bank 0.
    FlashDriver f{g};
    // The erase is needed because writes only clear bits: a retired signature of 00b could not
    // become 10b again without it.
    f.cycle(FlashDriver::kErase, 0x0000, 0);
    const auto other = Image();
    // The first 0x80 bytes are words 0 to 0x3F, which include the address and the signature in
    // word 0x13. The rest of bank 0 stays erased, and bank 1 is left valid.
    for (std::uint32_t a = 0; a < 0x80; a += 4)
        f.cycle(FlashDriver::kWrite, a, 4,
                std::uint32_t(other[a] | other[a + 1] << 8 | other[a + 2] << 16 | other[a + 3] << 24));
    g.wr(0x0018, 1u << 13);
    EXPECT_EQ(g.rd(0x0018) & (1u << 13), 1u << 13) << "reload in progress";
    EXPECT_FALSE(g.rd(0x0010) & 0x200) << "auto-read done clears during the reload";
    g.advanceUs(1000);
    EXPECT_EQ(g.rd(0x0018) & (1u << 13), 0u);
    EXPECT_EQ(g.rd(0x5400), 0xC900AA00u);
    EXPECT_EQ(g.rd(0x5404), 0x8000013Eu);
    EXPECT_FALSE(g.rd(0x0010) & (1u << 22)) << "bank 0 wins when both are valid";
}

// The commit an NVM update makes on this part, cycle by cycle: erase the other bank, copy the image
// dword by dword with word 0x13 bits 15:14 set, mark the new bank valid (10b), retire the old (00b).
void Commit(FlashDriver& f, std::map<unsigned, std::uint16_t> changes) {
    // The direction is fixed, from bank 0 to bank 1 of an 8 KiB region, so the caller must start
    // with bank 0 as the valid one.
    constexpr std::uint32_t kOld = 0, kNew = 4096;
    f.cycle(FlashDriver::kErase, kNew, 0);
    std::vector<std::uint16_t> w(2048);
    for (std::uint32_t i = 0; i < 2048; i += 2) {
        std::uint32_t dw = 0;
        f.cycle(FlashDriver::kRead, kOld + 2 * i, 4, 0, &dw);
        w[i] = std::uint16_t(dw);
        w[i + 1] = std::uint16_t(dw >> 16);
    }
    for (const auto& [word, value] : changes)
        w[word] = value;
    // The checksum has to follow the changes, or it would still match the old words.
    SetChecksum(w);
    for (std::uint32_t i = 0; i < 2048; i += 2) {
        std::uint32_t dw = w[i] | std::uint32_t(w[i + 1]) << 16;
        // This dword holds words 0x12 and 0x13, so bits 15:14 of word 0x13 are bits 31:30 here.
        // Setting both gives 11b, which keeps the half-written copy from counting as valid.
        if (i == 0x12)
            dw |= 0xC0000000;
        f.cycle(FlashDriver::kWrite, kNew + 2 * i, 4, dw);
    }
    std::uint32_t dw = 0;
    f.cycle(FlashDriver::kRead, kNew + 0x24, 4, 0, &dw);
    // Clearing bit 30 turns 11b into 10b in a single write without an erase. It comes before the
    // old bank is retired, because the reverse order would leave a moment with no valid bank.
    f.cycle(FlashDriver::kWrite, kNew + 0x24, 4, dw & ~(1u << 30));
    f.cycle(FlashDriver::kRead, kOld + 0x24, 4, 0, &dw);
    f.cycle(FlashDriver::kWrite, kOld + 0x24, 4, dw & 0x00FFFFFF);
}

TEST(GbeHub, BankSwitchingCommitAndPowerLossAtEachStage) {
    const auto image = Image();
    {
        GbeMachine g("gbe-hub", "", &image);
        FlashDriver f{g};
        Commit(f, {{0x05, 0x0064}, {0x66, 0xD304}});
        EXPECT_EQ(g.hub().flashCounts().erases, 1u);
        EXPECT_EQ(g.hub().flashCounts().writes, 1024u + 2);
        const HubRegionView r = g.hub().region();
        EXPECT_EQ(r.signature(0), 0u) << "old bank retired";
        EXPECT_EQ(r.validBank(), 1);
        EXPECT_EQ(r.checksum(1), 0xBABA);
        EXPECT_EQ(r.word(1, 0x05), 0x0064);
        EXPECT_EQ(r.word(1, 0x66), 0xD304);
    }
    // Power lost after the Nth program/erase cycle: one bank always holds a valid image.
    struct Case {
        unsigned n;
        int bank;
        std::uint16_t word5;
    };
    // The erase is cycle 1, the 1024 dwords are cycles 2 to 1025, marking bank 1 valid is 1026 and
    // retiring bank 0 is 1027. After 1026 both banks are valid and bank 0 wins, so the old word
    // 0x0044 still counts; the new 0x0064 takes over only with the last cycle.
    for (const Case c : {Case{1, 0, 0x0044}, Case{2, 0, 0x0044}, Case{1025, 0, 0x0044}, Case{1026, 0, 0x0044},
                         Case{1027, 1, 0x0064}}) {
        SCOPED_TRACE(c.n);
        GbeMachine g("gbe-hub", "power_loss_after = " + std::to_string(c.n), &image);
        FlashDriver f{g};
        Commit(f, {{0x05, 0x0064}});
        EXPECT_TRUE(g.hub().powerLost());
        // The checks use the saved file, since that is what survives the power loss.
        const auto file = g.nvmFile();
        const HubRegionView r{file.data(), file.size()};
        ASSERT_EQ(r.validBank(), c.bank);
        EXPECT_EQ(r.checksum(unsigned(c.bank)), 0xBABA);
        EXPECT_EQ(r.word(unsigned(c.bank), 0x05), c.word5);
    }
}

TEST(GbeHub, TargetBoardImageValidates) {
    const auto file =
        kestrup_test::ReadBytes(fs::path(KESTRUP_SOURCE_DIR) / "machines/target-board/target-board.nvm");
    ASSERT_EQ(file.size(), 8192u);
    const HubRegionView r{file.data(), file.size()};
    EXPECT_EQ(r.validBank(), 0);
    EXPECT_EQ(r.signature(0), 2u);
    EXPECT_EQ(r.checksum(0), 0xBABA);
    EXPECT_EQ(r.word(0, 0x03) & 1, 1);
    EXPECT_EQ(r.word(0, 0x05), 0x0044);
    EXPECT_EQ(r.word(0, 0x66), 0xD104);
    EXPECT_EQ(FormatMac(MacFromWords(r.word(0, 0), r.word(0, 1), r.word(0, 2))), "00:AA:00:C9:3E:01");
    EXPECT_TRUE(std::all_of(file.begin() + 4096, file.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "bank 1 erased";
    HubImageSpec spec;
    // The comparison covers the whole file, so a change to the builder's defaults has to be
    // matched in the board image.
    EXPECT_EQ(file, BuildHubImage(spec)) << "the board image is the tool's default output";
}

} // namespace
