// The g109-g113 model driven through its registers as the hardware description has them: the chips' device
// ids, the flash parts' shadow RAM with EEWR, the commit through EEC bit 19 and the reload, EEWR on an
// SPI part, the power-cycle-only semaphore mark at 0x5B58, the configuration-done bit, the SerDes receiver
// keeping /C/ once negotiated and a scripted noisy line, the manageability VLAN in the DHCP cookie, and
// the host interface's two-write firmware reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbe/gbe_g109_model.h"
#include "gbe_fixture.h"

namespace g109model {

using gbetest::GbeMachine;
using hwasim::gbe::GbeG109Model;

constexpr std::uint32_t kEec = 0x0010;
constexpr std::uint32_t kEerd = 0x0014;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kEewr = 0x102C;
constexpr std::uint32_t kRxcw = 0x0180;
constexpr std::uint32_t kTxcw = 0x0178;
constexpr std::uint32_t kStatus = 0x0008;

GbeG109Model& Model(GbeMachine& g) {
    return dynamic_cast<GbeG109Model&>(*g.m->model(gbetest::kBdf));
}

std::uint16_t EerdWord(GbeMachine& g, std::uint32_t word) {
    g.wr(kEerd, word << 2 | 1);
    g.advanceUs(5);
    const std::uint32_t v = g.rd(kEerd);
    EXPECT_NE(v & 2, 0u) << "EERD done";
    return std::uint16_t(v >> 16);
}

TEST(GbeG109Model, EachChipClaimsItsDeviceId) {
    const struct {
        const char* chip;
        std::uint16_t device;
    } rows[] = {{"g109", 0xC908}, {"g110", 0xC911}, {"g111", 0xC912}, {"g112", 0xC913}, {"g113", 0x10DA}};
    for (const auto& row : rows) {
        GbeMachine g("gbe-g109", std::string("chip = \"") + row.chip + "\"");
        ASSERT_TRUE(g.m);
        EXPECT_EQ(g.m->configRead(gbetest::kBdf, 2, 2), row.device) << row.chip;
    }
}

TEST(GbeG109Model, OnlyTheG111ToG113CarryFlash) {
    const kestrup_test::BoardMachine m(
        kestrup_test::Board{"g110",
                            "",
                            {kestrup_test::ModelFunction("gbe-g109", "0000:00:1f.6",
                                                         "chip = \"g110\"\nnvm_part = \"flash\"")}},
        "gbe-g109", "no-flash");
    EXPECT_FALSE(m.ok());
    const std::string& error = m.error();
    EXPECT_NE(error.find("nvm_part"), std::string::npos) << error;
    EXPECT_NE(error.find("the g109 and g110 have no flash"), std::string::npos) << error;
}

TEST(GbeG109Model, FlashShadowRamCommitAndReload) {
    GbeMachine g("gbe-g109", "chip = \"g111\"\nnvm_part = \"flash\"\nflash_kb = 8\ncommit_us = 5000");
    ASSERT_TRUE(g.m);
    GbeG109Model& model = Model(g);
    EXPECT_TRUE(g.nvmFile().empty()) << "no image until the first write";

    // Flash present (bits 16:15), its size 128 << 6 = 8 KiB (bits 14:11), bit 20 set at power-on, no commit
    // running.
    const std::uint32_t eec = g.rd(kEec);
    EXPECT_EQ(eec & 0x00018000u, 0x00018000u);
    EXPECT_EQ((eec >> 11) & 0xF, 6u);
    EXPECT_NE(eec & (1u << 20), 0u);
    EXPECT_EQ(eec & (1u << 19), 0u);

    // EEWR reads done while idle; a write lands in the shadow RAM only.
    EXPECT_NE(g.rd(kEewr) & 2, 0u);
    const std::uint16_t before = model.flashWord(0x20);
    g.wr(kEewr, 0x1234u << 16 | 0x20u << 2 | 1);
    EXPECT_EQ(EerdWord(g, 0x20), 0x1234);
    EXPECT_EQ(model.flashWord(0x20), before);

    // A reload brings the flash's word back into the shadow RAM.
    g.wr(kCtrlExt, 1u << 13);
    g.advanceUs(2000);
    EXPECT_EQ(EerdWord(g, 0x20), before);

    // A commit writes the shadow RAM into the flash and the image file; bit 19 reads set while it runs.
    g.wr(kEewr, 0x5678u << 16 | 0x20u << 2 | 1);
    g.advanceUs(5);
    g.wr(kEec, g.rd(kEec) | (1u << 19));
    EXPECT_NE(g.rd(kEec) & (1u << 19), 0u);
    g.advanceUs(5000);
    EXPECT_EQ(g.rd(kEec) & (1u << 19), 0u);
    EXPECT_EQ(model.commits(), 1u);
    EXPECT_EQ(model.flashWord(0x20), 0x5678);
    const std::vector<std::uint8_t> file = g.nvmFile();
    EXPECT_EQ(file[0x40], 0x78);
    EXPECT_EQ(file[0x41], 0x56);

    // A commit that never ends leaves the flash as it was.
    model.g109Knobs().commitStuck = true;
    g.wr(kEewr, 0x9ABCu << 16 | 0x20u << 2 | 1);
    g.advanceUs(5);
    g.wr(kEec, g.rd(kEec) | (1u << 19));
    g.advanceUs(100000);
    EXPECT_NE(g.rd(kEec) & (1u << 19), 0u);
    EXPECT_EQ(model.flashWord(0x20), 0x5678);
}

TEST(GbeG109Model, EewrOnAnSpiPartIsAProgramCycle) {
    GbeMachine g("gbe-g109", "chip = \"g112\"\neeprom_words = 256\nwrite_us = 3000");
    ASSERT_TRUE(g.m);
    const std::uint32_t eec = g.rd(kEec);
    EXPECT_EQ(eec & 0x00018000u, 0u);
    EXPECT_EQ(eec & (1u << 10), 0u);  // 8-bit addresses
    EXPECT_EQ((eec >> 11) & 0xF, 2u); // 256 words
    g.wr(kEewr, 0xBEEFu << 16 | 0x10u << 2 | 1);
    EXPECT_EQ(g.rd(kEewr) & 2, 0u);
    g.advanceUs(3000);
    EXPECT_NE(g.rd(kEewr) & 2, 0u);
    const std::vector<std::uint8_t> file = g.nvmFile();
    EXPECT_EQ(file[0x20], 0xEF);
    EXPECT_EQ(file[0x21], 0xBE);
}

TEST(GbeG109Model, CleanUpMarkSurvivesResetsButNotAPowerCycle) {
    GbeMachine g("gbe-g109", "cfg_done = false");
    ASSERT_TRUE(g.m);
    EXPECT_EQ(g.rd(0x1010) & (1u << 18), 0u);
    Model(g).g109Knobs().cfgDone = true;
    EXPECT_NE(g.rd(0x1010) & (1u << 18), 0u);

    g.wr(0x5B58, 2);
    g.wr(0x0000, 1u << 26); // device reset
    EXPECT_EQ(g.rd(0x5B58), 2u);
    g.m->resetFunction(gbetest::kBdf, hwasim::ResetKind::SlotPower);
    EXPECT_EQ(g.rd(0x5B58), 0u);
}

TEST(GbeG109Model, SerdesReceiverKeepsConfigWordsOnceNegotiatedAndTakesScriptedSamples) {
    GbeMachine g("gbe-g109", "chip = \"g113\"\nmedia = \"serdes\"\nserdes_autoneg_us = 100");
    ASSERT_TRUE(g.m);
    constexpr std::uint32_t kSync = 1u << 30, kConfig = 1u << 29, kInvalid = 1u << 27;
    g.wr(kTxcw, 1u << 31);
    EXPECT_EQ(g.rd(kRxcw) & (kSync | kConfig), kSync | kConfig); // negotiating
    EXPECT_EQ(g.rd(kStatus) & 2, 0u);
    g.advanceUs(100);
    EXPECT_EQ(g.rd(kRxcw) & (kSync | kConfig), kSync | kConfig); // negotiated: /C/ still shown
    EXPECT_NE(g.rd(kStatus) & 2, 0u);

    Model(g).serdes().knobs().sync = false;
    Model(g).scriptRxcw({kSync | kInvalid, kInvalid});
    EXPECT_EQ(g.rd(kRxcw), kSync | kInvalid);
    EXPECT_EQ(g.rd(kRxcw), kInvalid);
    EXPECT_EQ(g.rd(kRxcw), 0u);
}

TEST(GbeG109Model, DhcpCookieCarriesTheManageabilityVlan) {
    GbeMachine g("gbe-g109", "chip = \"g111\"\ndhcp_cookie = 1\nmng_vlan = 100");
    ASSERT_TRUE(g.m);
    std::uint8_t cookie[16];
    std::uint8_t sum = 0;
    for (unsigned i = 0; i < 16; ++i) {
        cookie[i] = std::uint8_t(g.rd(0x8800 + 0x6F0 + i, 1));
        sum = std::uint8_t(sum + cookie[i]);
    }
    EXPECT_EQ(cookie[6] | cookie[7] << 8, 100);
    EXPECT_EQ(sum, 0);
}

TEST(GbeG109Model, HostInterfaceArmThenFireResetsTheFirmware) {
    GbeMachine g("gbe-g109", "chip = \"g111\"\nfw_reset_us = 10");
    ASSERT_TRUE(g.m);
    g.wr(0x8F00, 0x80); // not armed
    g.advanceUs(20);
    EXPECT_EQ(Model(g).mng().firmwareResets(), 0u);
    g.wr(0x8F00, 0x40);
    g.wr(0x8F00, 0x80);
    g.advanceUs(20);
    EXPECT_EQ(Model(g).mng().firmwareResets(), 1u);
}

// ---- the Ristan flash ------------------------------------------------------------------------------------

namespace ristan {

constexpr std::uint32_t kFla = 0x001C;
constexpr std::uint32_t kFlop = 0x103C;

// Puts a word into both NVM copies and the shadow RAM, as a board that uses it would hold it.
void UseWord(GbeG109Model& model, std::size_t word, std::uint16_t value) {
    for (std::size_t copy : {0u, 0x1000u}) {
        model.store().data()[copy + 2 * word] = std::uint8_t(value);
        model.store().data()[copy + 2 * word + 1] = std::uint8_t(value >> 8);
    }
    model.setWord(word, value);
}

// One bit-banged SPI byte through FLA (the grant taken), most significant bit first; returns what the part
// sent back meanwhile.
std::uint8_t FlaByte(GbeMachine& g, std::uint8_t out) {
    std::uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
        const std::uint32_t data = ((out >> bit) & 1) ? 0x4u : 0u;
        g.wr(kFla, 0x10 | data);
        g.wr(kFla, 0x10 | data | 0x1);
        in = std::uint8_t(in << 1 | ((g.rd(kFla) >> 3) & 1));
        g.wr(kFla, 0x10 | data);
    }
    return in;
}

} // namespace ristan

// The commit erases the NVM area with FLOP's sector-erase opcode in FLOP's steps; the part decides what each
// command erases. Only an area that then reads erased is programmed (both copies).
TEST(GbeG109Model, RistanCommitErasesWithFlopsOpcodes) {
    const struct {
        const char* part;
        std::uint32_t flop;
        bool programmed;
    } rows[] = {
        {"sst", 0x00012060, true},     {"sst", 0x00002060, true},      // 4 KiB erases, whatever the steps
        {"sst", 0x0005D7C7, false},    {"pmc", 0x0005D7C7, true},      // an opcode the part does not know
        {"numonyx", 0x0004DB00, true}, {"numonyx", 0x0005DB00, false}, // 256-byte erases in 4 KiB steps
        {"atmel", 0x00048162, true},   {"atmel", 0x0004DB00, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.part) + " " + std::to_string(row.flop));
        GbeMachine g("gbe-g109",
                     std::string("chip = \"g111\"\nnvm_part = \"flash\"\nflash_kb = 8\nristan_part = \"") +
                         row.part + "\"\nflop = " + std::to_string(row.flop));
        ASSERT_TRUE(g.m);
        GbeG109Model& model = Model(g);
        EXPECT_EQ(g.rd(ristan::kFlop), row.flop);
        ristan::UseWord(model, 0x7F0, 0x5A5A);
        model.setWord(0x20, 0x1234);
        g.wr(kEec, g.rd(kEec) | (1u << 19));
        EXPECT_EQ(model.commits(), row.programmed ? 1u : 0u);
        EXPECT_EQ(model.refusedCommits(), row.programmed ? 0u : 1u);
        for (std::size_t copy : {0u, 0x1000u}) {
            EXPECT_EQ(model.flashByte(copy + 0x40), row.programmed ? 0x34 : 0xFF) << copy;
            EXPECT_EQ(model.flashByte(copy + 0xFE0), 0x5A) << copy;
        }
    }
}

// FLA carries the SPI lines to the part while the request is granted: a read command returns the flash's
// bytes. The BAR1 window reads the flash and programs a byte only while EEC bits 5:4 are 10b. FLA bit 31
// erases the whole part with FLOP's device erase opcode when the part knows it, keeping bit 30 set meanwhile.
TEST(GbeG109Model, RistanFlaLinesWindowAndWholePartErase) {
    GbeMachine g("gbe-g109", "chip = \"g111\"\nnvm_part = \"flash\"\nflash_kb = 8\nfla_erase_us = 500");
    ASSERT_TRUE(g.m);
    GbeG109Model& model = Model(g);
    model.store().data()[0x1046] = 0xA5;
    // EEC: NVM valid (bit 8), protected flash present (bit 25, read only).
    EXPECT_NE(g.rd(kEec) & (1u << 8), 0u);
    EXPECT_NE(g.rd(kEec) & (1u << 25), 0u);
    g.wr(kEec, g.rd(kEec) & ~(1u << 25));
    EXPECT_NE(g.rd(kEec) & (1u << 25), 0u);

    g.wr(ristan::kFla, 0x10 | 0x2);
    EXPECT_NE(g.rd(ristan::kFla) & 0x20, 0u) << "granted";
    g.wr(ristan::kFla, 0x10); // select
    ristan::FlaByte(g, 0x03);
    ristan::FlaByte(g, 0x00);
    ristan::FlaByte(g, 0x10);
    ristan::FlaByte(g, 0x46);
    EXPECT_EQ(ristan::FlaByte(g, 0x00), 0xA5);
    g.wr(ristan::kFla, 0x2);

    const std::uint64_t window = g.m->configRead(gbetest::kBdf, 0x14, 4) & ~0xFull;
    ASSERT_NE(window, 0u);
    EXPECT_EQ(g.m->physRead(window + 0x1046, 1), 0xA5u);
    g.m->physWrite(window + 0x1046, 1, 0x05);
    EXPECT_EQ(model.flashByte(0x1046), 0xA5) << "writes need EEC bits 5:4 = 10b";
    g.wr(kEec, (g.rd(kEec) & ~0x30u) | 0x20);
    g.m->physWrite(window + 0x1046, 1, 0x05);
    EXPECT_EQ(model.flashByte(0x1046), 0x05);

    // A device erase opcode the part does not know erases nothing; the SST part's 0x60 erases it all.
    g.wr(ristan::kFlop, 0x00012062);
    g.wr(ristan::kFla, 0x80000000u);
    EXPECT_EQ(g.rd(ristan::kFla) & 0x40000000u, 0u);
    g.wr(ristan::kFlop, 0x00012060);
    g.wr(ristan::kFla, 0x80000000u);
    EXPECT_NE(g.rd(ristan::kFla) & 0x40000000u, 0u);
    EXPECT_EQ(model.flashByte(0x1046), 0x05);
    g.advanceUs(600);
    EXPECT_EQ(g.rd(ristan::kFla) & 0x40000000u, 0u);
    EXPECT_EQ(model.flashByte(0x1046), 0xFF);
    EXPECT_EQ(model.flashByte(0x0000), 0xFF);
}

// A flash shared with the platform has EEC bit 25 clear; an NVM that is not valid has bit 8 clear.
TEST(GbeG109Model, RistanSharedFlashAndNvmValidity) {
    GbeMachine g("gbe-g109", "chip = \"g111\"\nnvm_part = \"flash\"\nflash_shared = true\nnvm_valid = false");
    ASSERT_TRUE(g.m);
    EXPECT_EQ(g.rd(kEec) & ((1u << 25) | (1u << 8)), 0u);
}

} // namespace g109model
