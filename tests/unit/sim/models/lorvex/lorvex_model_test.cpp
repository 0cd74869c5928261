// The lorvex device model on a machine of its own: its registers, the resets, and the AdminQ driven as a
// host drives it (rings in machine RAM, descriptors written by physical accesses, doorbells on the tails).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "lorvex/lorvex.h"
#include "lorvex_board.h"
#include "test_machine.h"

namespace {

using namespace hwasim::lorvex;
using Desc = std::array<std::uint8_t, 32>;

constexpr hwasim::Bdf kBdf{0, 4, 0, 0};
constexpr std::uint64_t kRam = 0x40000000;
constexpr std::uint64_t kSendRing = kRam;
constexpr std::uint64_t kReceiveRing = kRam + 0x1000;
constexpr std::uint64_t kBuffers = kRam + 0x10000; // one 4-KB buffer per slot, send then receive
constexpr std::uint32_t kEntries = 8;

void Put16(Desc& d, std::size_t at, std::uint16_t v) {
    d[at] = std::uint8_t(v);
    d[at + 1] = std::uint8_t(v >> 8);
}
std::uint16_t Get16(const Desc& d, std::size_t at) {
    return std::uint16_t(d[at] | d[at + 1] << 8);
}

class LorvexModelTest : public testing::Test {
  protected:
    void Load(const std::string& keys = "", std::optional<std::uint16_t> device = {}) {
        kestrup_test::BoardFunction f = kestrup_test::LorvexPort(keys);
        if (device) {
            f.deviceId = device;
        }
        board_ = std::make_unique<kestrup_test::BoardMachine>(kestrup_test::Board{"lorvex-model", "", {f}});
    }
    hwasim::Machine& M() { return board_->machine(); }
    LorvexModel& Model() { return dynamic_cast<LorvexModel&>(*M().model(kBdf)); }
    std::uint32_t Rd(std::uint32_t off) {
        return std::uint32_t(M().physRead(kestrup_test::kLorvexBar0 + off, 4));
    }
    void Wr(std::uint32_t off, std::uint32_t v) { M().physWrite(kestrup_test::kLorvexBar0 + off, 4, v); }

    void StartQueue() {
        M().physFill(kRam, 0, 0x100000);
        for (bool send : {true, false}) {
            const std::uint64_t base = send ? kSendRing : kReceiveRing;
            Wr(send ? kAtqHead : kArqHead, 0);
            Wr(send ? kAtqTail : kArqTail, 0);
            Wr(send ? kAtqLen : kArqLen, 0x80000000u | kEntries);
            Wr(send ? kAtqBal : kArqBal, std::uint32_t(base));
            Wr(send ? kAtqBah : kArqBah, std::uint32_t(base >> 32));
        }
        for (std::uint32_t slot = 0; slot < kEntries; ++slot) {
            Desc d{};
            Put16(d, 0, 0x1000);
            Put16(d, 4, 4096);
            const std::uint64_t buf = kBuffers + (kEntries + slot) * 4096;
            for (int i = 0; i < 4; ++i) {
                d[24 + i] = std::uint8_t(buf >> (32 + 8 * i));
                d[28 + i] = std::uint8_t(buf >> (8 * i));
            }
            M().physWriteBlock(kReceiveRing + slot * 32, d.data(), d.size());
        }
        Wr(kArqTail, kEntries - 1);
        next_ = 0;
    }
    // Posts `d` with `data` in its slot's buffer (flags 0x1000 | 0x0400 added) and waits past the firmware.
    std::uint32_t Post(Desc d, const std::vector<std::uint8_t>& data = {}) {
        const std::uint32_t slot = next_;
        if (!data.empty()) {
            const std::uint64_t buf = kBuffers + slot * 4096;
            M().physWriteBlock(buf, data.data(), data.size());
            Put16(d, 0, std::uint16_t(Get16(d, 0) | 0x1400));
            Put16(d, 4, std::uint16_t(data.size()));
            for (int i = 0; i < 4; ++i) {
                d[24 + i] = std::uint8_t(buf >> (32 + 8 * i));
                d[28 + i] = std::uint8_t(buf >> (8 * i));
            }
        }
        M().physWriteBlock(kSendRing + slot * 32, d.data(), d.size());
        next_ = (slot + 1) % kEntries;
        Wr(kAtqTail, next_);
        board_->advanceUs(1000);
        return slot;
    }
    Desc Slot(std::uint64_t ring, std::uint32_t slot) {
        Desc d{};
        M().physReadBlock(ring + slot * 32, d.data(), d.size());
        return d;
    }
    static Desc Command(std::uint16_t opcode) {
        Desc d{};
        Put16(d, 0, 0x2000);
        Put16(d, 2, opcode);
        return d;
    }

    std::unique_ptr<kestrup_test::BoardMachine> board_;
    std::uint32_t next_ = 0;
};

TEST_F(LorvexModelTest, RegistersReportTheKnobsAndTheResetsRunOnTheClock) {
    Load("pf_number = 6\nsr_words = 2048");
    ASSERT_TRUE(board_->ok()) << board_->error();
    EXPECT_EQ(Rd(kPfFuncRid) & 7, 6u);
    EXPECT_EQ((Rd(kNvmGeneral) >> 5) & 7, 2u); // 512 << 2
    EXPECT_EQ(Rd(kNvmAccess) & 0x40, 0x40u);
    EXPECT_EQ(Rd(kResetDone) & 0x18, 0x18u);

    StartQueue();
    Wr(kResetTrigger, 0x2);
    EXPECT_EQ(Rd(kResetTrigger), 0u);
    EXPECT_EQ(Rd(kResetState), 1u);
    EXPECT_EQ(Rd(kResetDone) & 0x18, 0u);
    EXPECT_EQ(Rd(kAtqLen), 0u); // the AdminQ went down with the reset
    board_->advanceUs(200'000);
    EXPECT_EQ(Rd(kResetState), 0u);
    EXPECT_EQ(Rd(kResetDone) & 0x18, 0x18u);

    Wr(kPfControl, 1);
    EXPECT_EQ(Rd(kPfControl) & 1, 1u);
    board_->advanceUs(5'000);
    EXPECT_EQ(Rd(kPfControl) & 1, 0u);

    Load("blank_nvm = true");
    EXPECT_EQ(Rd(kNvmAccess) & 0x40, 0u);
    Load("", 0xD1F1);
    EXPECT_FALSE(board_->ok());
}

TEST_F(LorvexModelTest, VersionAnswersAreHeldBackForTheFirstRequests) {
    Load("version_timeouts = 2");
    ASSERT_TRUE(board_->ok()) << board_->error();
    StartQueue();
    Post(Command(0x0001));
    EXPECT_EQ(Rd(kAtqHead), 0u);
    Post(Command(0x0001));
    EXPECT_EQ(Rd(kAtqHead), 0u);
    // The third doorbell has the firmware answer every request on the ring.
    Post(Command(0x0001));
    EXPECT_EQ(Rd(kAtqHead), 3u);
    const Desc answer = Slot(kSendRing, 2);
    EXPECT_EQ(Get16(answer, 6), 0u);
    EXPECT_EQ(answer[25], 1u);
    EXPECT_EQ(answer[29], 1u);
    EXPECT_EQ(Model().commands().size(), 3u);
}

TEST_F(LorvexModelTest, ShadowRamCommands) {
    Load("read_only_word = 0x20");
    ASSERT_TRUE(board_->ok()) << board_->error();
    StartQueue();
    // A new image verifies.
    Desc verify = Command(0x0706);
    verify[16] = 1;
    std::uint32_t slot = Post(verify);
    EXPECT_EQ(Get16(Slot(kSendRing, slot), 18), 0xBABAu);

    // An update writes the words and posts its completion event with the update's bytes 16-23.
    Desc update = Command(0x0703);
    update[17] = 0;
    Put16(update, 18, 4);
    update[20] = 0x00;
    update[21] = 0x04; // byte 0x400, word 0x200
    slot = Post(update, {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(Get16(Slot(kSendRing, slot), 6), 0u);
    EXPECT_EQ(Model().word(0x200), 0x2211u);
    EXPECT_EQ(Model().word(0x201), 0x4433u);
    EXPECT_EQ(Rd(kArqHead), 1u);
    const Desc event = Slot(kReceiveRing, 0);
    EXPECT_EQ(Get16(event, 2), 0x0703u);
    EXPECT_EQ(Get16(event, 18), 4u);
    EXPECT_EQ(event[21], 0x04u);
    // ... after which the shadow RAM no longer verifies, until a recalculation.
    slot = Post(verify);
    EXPECT_EQ(Get16(Slot(kSendRing, slot), 18), 0u);
    Desc recalculate = Command(0x0706);
    recalculate[16] = 2;
    slot = Post(recalculate);
    EXPECT_EQ(Get16(Slot(kSendRing, slot), 18), 0xBABAu);
    slot = Post(verify);
    EXPECT_EQ(Get16(Slot(kSendRing, slot), 18), 0xBABAu);

    struct Row {
        std::uint8_t module;
        std::uint16_t length;
        std::uint32_t offset;
        std::uint16_t retval;
    };
    const Row rows[] = {
        {0, 2, 0x40, 1},        // word 0x20 is read only
        {1, 2, 0x400, 2},       // no module 1
        {0, 4, 0xFFFE, 14},     // past the 0x8000-word shadow RAM
        {0, 2, 0x01000400, 14}, // an offset beyond 24 bits
    };
    for (const Row& row : rows) {
        Desc d = Command(0x0703);
        d[17] = row.module;
        Put16(d, 18, row.length);
        for (int i = 0; i < 4; ++i) {
            d[20 + i] = std::uint8_t(row.offset >> (8 * i));
        }
        slot = Post(d, std::vector<std::uint8_t>(row.length, 0xAB));
        EXPECT_EQ(Get16(Slot(kSendRing, slot), 6), row.retval) << std::hex << row.offset;
    }
    EXPECT_EQ(Model().word(0x20), 0xFFFFu); // as a new image has it: nothing written
}

// A read-only word past the shadow RAM names no word an update could touch: refused at its key.
// Refused commands: the kth resource request answered "not permitted" (the next one granted), an NVM read
// an I/O error, an unanswered command that hangs the queue until it is set up again, and a function gone
// from the bus.
TEST_F(LorvexModelTest, RefusedCommandsByKind) {
    Load("refuse_at = 1\nrefuse_kind = \"grant\"");
    ASSERT_TRUE(board_->ok()) << board_->error();
    StartQueue();
    EXPECT_EQ(Get16(Slot(kSendRing, Post(Command(0x0008))), 6), 1u);
    EXPECT_EQ(Get16(Slot(kSendRing, Post(Command(0x0008))), 6), 0u);
    ASSERT_EQ(Model().refusals().log().size(), 2u);
    EXPECT_EQ(Model().refusals().log()[0].kind, hwasim::common::Transaction::Grant);

    Model().refusals().arm({.kind = hwasim::common::Transaction::NvmRead});
    Desc read = Command(0x0701);
    read[18] = 2; // two bytes at offset 0 of module 0
    EXPECT_EQ(Get16(Slot(kSendRing, Post(read, std::vector<std::uint8_t>(2))), 6), 5u);

    Model().refusals().arm({.how = hwasim::common::Refusal::NeverComplete});
    Post(Command(0x0001));
    Post(Command(0x0001));
    EXPECT_EQ(Rd(kAtqHead), 3u) << "the queue stays on the unanswered command";
    Wr(kAtqLen, 0); // the host takes the ring down and sets it up again
    StartQueue();
    Post(Command(0x0001));
    EXPECT_EQ(Rd(kAtqHead), 1u);

    Model().refusals().arm({.how = hwasim::common::Refusal::OffBus});
    Post(Command(0x0001));
    EXPECT_EQ(Rd(kPfFuncRid), 0xFFFFFFFFu);
}

TEST(LorvexDescriptions, TheReadOnlyWordLiesInTheShadowRam) {
    for (const auto& [keys, refused] : {std::pair<const char*, bool>{"sr_words = 512\nread_only_word = 0x200", true},
                                        {"sr_words = 512\nread_only_word = 0x1FF", false}}) {
        SCOPED_TRACE(keys);
        const kestrup_test::Board board{"lorvex-descriptions", "", {kestrup_test::LorvexPort(keys)}};
        EXPECT_EQ(kestrup_test::LoadDescription(board, "lorvex-model").error,
                  refused ? kestrup_test::RefusalAt(board, "read_only_word",
                                                    "word 512 lies past the shadow RAM's 512 words (sr_words)")
                          : std::string());
    }
}

} // namespace
