// The "quillo" model's NVM update events and addresses: what the completion event of an update echoes
// and how a faulty firmware gets it wrong, the NVM bank's reset level, a firmware that stamps what it
// commits, SRCTL busy from power-on, and the LAN and port addresses of 0x0107 with their flags.
#include "common/nvm_image.h"
#include "quillo_rig.h"

namespace {

using namespace quillo_test;
namespace nvm = hwasim::quillo::nvm;

constexpr const char* kUpdatePart = "flash_bytes = \"2M\"\nsr_words = 2048\n";

// A rig with the Tools queue programmed and the NVM held for writing.
struct UpdateOwner : QuilloRig {
    explicit UpdateOwner(const std::string& keys) : UpdateOwner(Make(std::string(kUpdatePart) + keys)) {}
    explicit UpdateOwner(const kestrup_test::Board& board) : QuilloRig(board) {
        program(AqSet::Tools);
        EXPECT_EQ(requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
    }
    std::uint16_t update(std::uint8_t module, std::uint32_t offset, std::vector<std::uint8_t> data,
                         bool last) {
        Descriptor d = Indirect(aq::kNvmUpdate, std::uint16_t(data.size()), true);
        d[16] = last ? aq::kNvmLastCommand : 0;
        d[17] = module;
        Put16(d, 18, std::uint16_t(data.size()));
        Put32(d, 20, offset);
        return retval(AqSet::Tools, d, &data);
    }
};

TEST(QuilloUpdateEvents, TheEventEchoesTheCommandUnlessTheFirmwareGetsItWrong) {
    struct Case {
        const char* keys;
        unsigned events;
        std::uint8_t module;
        std::uint16_t length;
        std::uint32_t offset;
        std::uint16_t retval, flags;
        std::uint16_t word; // 0x30 afterwards
    };
    const Case cases[] = {
        {"", 1, 0, 4, 0x60, 0, 0x0003, 0x1111},
        {"nvm_event_fault = \"wrong-offset\"", 1, 0, 4, 0x62, 0, 0x0003, 0x1111},
        {"nvm_event_fault = \"wrong-length\"", 1, 0, 6, 0x60, 0, 0x0003, 0x1111},
        {"nvm_event_fault = \"wrong-module\"", 1, 1, 4, 0x60, 0, 0x0003, 0x1111},
        {"nvm_event_fault = \"missing\"", 0, 0, 0, 0, 0, 0, 0x1111},
        // The failed update changes nothing.
        {"nvm_event_fault = \"error\"", 1, 0, 4, 0x60, aq::kRcIoError, 0x0007, 0xFFFF},
    };
    for (const Case& c : cases) {
        UpdateOwner rig(c.keys);
        ASSERT_EQ(rig.update(0, 0x60, WordBytes({0x1111, 0x2222}), false), 0) << c.keys;
        EXPECT_EQ(rig.model().eventsPosted(AqSet::Tools), c.events) << c.keys;
        EXPECT_EQ(rig.model().srWord(0x30), c.word) << c.keys;
        if (c.events == 0)
            continue;
        const Descriptor e = rig.event(AqSet::Tools, 0);
        EXPECT_EQ(Get16(e, 2), aq::kNvmUpdate) << c.keys;
        EXPECT_EQ(Get16(e, 0) & 0x0007, c.flags) << c.keys;
        EXPECT_EQ(Get16(e, 6), c.retval) << c.keys;
        EXPECT_EQ(e[17], c.module) << c.keys;
        EXPECT_EQ(Get16(e, 18), c.length) << c.keys;
        EXPECT_EQ(Get32(e, 20), c.offset) << c.keys;
    }
}

TEST(QuilloUpdateEvents, TheFaultHitsTheFirstUpdatesOnlyWhenCounted) {
    UpdateOwner rig("nvm_event_fault = \"wrong-offset\"\nnvm_event_fault_count = 1");
    ASSERT_EQ(rig.update(0, 0x60, WordBytes({1}), false), 0);
    ASSERT_EQ(rig.update(0, 0x60, WordBytes({2}), false), 0);
    EXPECT_EQ(Get32(rig.event(AqSet::Tools, 0), 20), 0x62u);
    EXPECT_EQ(Get32(rig.event(AqSet::Tools, 1), 20), 0x60u);

    // An error event is counted the same way: the second update is made.
    UpdateOwner error("nvm_event_fault = \"error\"\nnvm_event_fault_count = 1");
    ASSERT_EQ(error.update(0, 0x60, WordBytes({1}), false), 0);
    ASSERT_EQ(error.update(0, 0x62, WordBytes({2}), false), 0);
    EXPECT_EQ(error.model().srWord(0x30), 0xFFFF);
    EXPECT_EQ(error.model().srWord(0x31), 2);
    EXPECT_EQ(Get16(error.event(AqSet::Tools, 1), 6), 0);
}

// The NVM bank module (pointer word 0x42) in a flash of our own: its completion events carry the reset
// the new bank needs; other modules' events echo the command.
TEST(QuilloUpdateEvents, TheNvmBankUpdateReportsItsResetLevel) {
    std::vector<std::uint8_t> flash = QuilloModel::DefaultFlash(0x200000, 2048);
    auto setWord = [&flash](std::size_t word, std::uint16_t v) {
        flash[2 * word] = std::uint8_t(v);
        flash[2 * word + 1] = std::uint8_t(v >> 8);
    };
    setWord(nvm::kNvmBankPointerWord, 0x8000 | 0x40); // flash 0x40000
    setWord(0x0C, 0x8000 | 0x60);                     // another module at 0x60000
    std::vector<std::uint16_t> sr(2048);
    for (std::size_t i = 0; i < sr.size(); ++i)
        sr[i] = std::uint16_t(flash[2 * i] | flash[2 * i + 1] << 8);
    setWord(nvm::kChecksumWord, QuilloModel::ChecksumOf(sr));

    for (const auto& [level, want] : {std::pair{"", 0x01},
                                      {"bank_reset_level = 0", 0x00},
                                      {"bank_reset_level = 1", 0x01},
                                      {"bank_reset_level = 7", 0x07}}) {
        UpdateOwner rig(QuilloRig::Make(std::string(kUpdatePart) + level, &flash));
        ASSERT_EQ(rig.update(nvm::kNvmBankPointerWord, 0, {0x12, 0x34}, true), 0) << level;
        ASSERT_EQ(rig.update(0x0C, 0, {0x12, 0x34}, true), 0) << level;
        EXPECT_EQ(rig.event(AqSet::Tools, 0)[16], want) << level;
        EXPECT_EQ(rig.event(AqSet::Tools, 1)[16], aq::kNvmLastCommand) << level;
        EXPECT_EQ(rig.model().flash()[0x40000], 0x12) << level;
    }
}

// A firmware that stamps a word of what it commits: a checksum computed before the commit is stale
// afterwards, one computed after it holds.
TEST(QuilloUpdateEvents, AStampingFirmwareChangesTheShadowRamItCommits) {
    UpdateOwner rig("commit_stamp_word = 0x30\ncommit_stamp_value = 0x0042\nnvm_commit_us = 100");
    const std::uint16_t before = QuilloModel::ChecksumOf(rig.model().shadowRam());
    ASSERT_EQ(rig.update(0, 2 * nvm::kChecksumWord, WordBytes({before}), true), 0);
    rig.advanceUs(100);
    EXPECT_EQ(rig.model().srWord(0x30), 0x0042);
    const std::uint16_t after = QuilloModel::ChecksumOf(rig.model().shadowRam());
    EXPECT_NE(after, before);
    EXPECT_EQ(hwasim::common::ImageWord(rig.model().flash(), nvm::kBankBytes / 2 + 0x30), 0x0042);
    // The second commit changes nothing more: the checksum written then holds.
    ASSERT_EQ(rig.update(0, 2 * nvm::kChecksumWord, WordBytes({after}), true), 0);
    rig.advanceUs(100);
    EXPECT_EQ(QuilloModel::ChecksumOf(rig.model().shadowRam()), rig.model().srWord(nvm::kChecksumWord));
}

TEST(QuilloUpdateEvents, SrctlBusyFromPowerOnNeverRunsAnAccess) {
    QuilloRig rig(std::string(kUpdatePart) + "srctl_busy = true");
    EXPECT_EQ(rig.rd(reg::kSrControl) & reg::kSrDone, 0u);
    rig.wr(reg::kSrData, 0xBEEF);
    rig.wr(reg::kSrControl, reg::kSrStart | reg::kSrWrite | 0x30u << 14);
    rig.advanceUs(100000);
    EXPECT_EQ(rig.rd(reg::kSrControl) & reg::kSrDone, 0u);
    EXPECT_EQ(rig.model().srWord(0x30), 0xFFFF);
}

TEST(QuilloMacAddress, TheFirmwareReportsEachAddressWithItsFlag) {
    struct Case {
        const char* keys;
        std::uint16_t flags;
        std::array<std::uint8_t, 6> lan, port;
    };
    const Case cases[] = {
        {"", 0x0050, {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01}, {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x03}},
        {"lan_address_valid = false", 0x0040, {}, {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x03}},
        {"port_address_valid = false\nmac = \"02:11:22:33:44:55\"",
         0x0010,
         {0x02, 0x11, 0x22, 0x33, 0x44, 0x55},
         {}},
    };
    for (const Case& c : cases) {
        QuilloRig rig(std::string("pf_id = 2\n") + c.keys);
        rig.program(AqSet::Tools);
        std::vector<std::uint8_t> buffer(aq::kMacAddressAnswerBytes, 0xEE);
        const Descriptor back = rig.send(AqSet::Tools, QuilloRig::Indirect(aq::kMacAddressRead, 24), &buffer);
        ASSERT_EQ(Get16(back, 6), 0) << c.keys;
        EXPECT_EQ(Get16(back, 16), c.flags) << c.keys;
        EXPECT_TRUE(std::equal(c.lan.begin(), c.lan.end(), buffer.begin())) << c.keys;
        EXPECT_TRUE(std::equal(c.port.begin(), c.port.end(), buffer.begin() + 12)) << c.keys;
    }
}

} // namespace
