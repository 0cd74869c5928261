// The shadow RAM on the model: its size and blank mode, the NVM resource and its waits, word and buffer
// reads on both paths with the sector rule, writes with their limits, and the checksum rule.
#include <span>

#include "quillo_fixture.h"

namespace {

using namespace quillotest;
using hwasim::quillo::NvmHolder;

class QuilloShadowRam : public QuilloTest {
  protected:
    // The checksum the firmware expects of the shadow RAM it serves now.
    static u16 ModelChecksum() { return QuilloModel::ChecksumOf(Model().shadowRam()); }
};

TEST_F(QuilloShadowRam, SizeFromTheExponent) {
    for (u32 words : {512u, 4096u, 32768u}) {
        Start("sr_words = " + std::to_string(words));
        ASSERT_NE(hw(), nullptr);
        EXPECT_EQ(quillo_init_nvm(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(hw()->nvm.sr_size, words);
    }
}

TEST_F(QuilloShadowRam, ReadsOnBothPaths) {
    for (u16 device : {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_G2_QSFP}) {
        SCOPED_TRACE(testing::Message() << std::hex << device);
        StartWithQueue("", device);
        const bool byAq = device == QUILLO_DEV_ID_G2_QSFP;
        u16 word = 0;
        ASSERT_EQ(quillo_read_nvm_word(hw(), 0x18, &word), QUILLO_STATUS_OK);
        EXPECT_EQ(word, Model().srWord(0x18));
        std::vector<u16> words(300, 0);
        u16 count = 300;
        ASSERT_EQ(quillo_read_nvm_buffer(hw(), 1900, &count, words.data()), QUILLO_STATUS_OK);
        EXPECT_EQ(count, 300u);
        for (u16 i = 0; i < 300; i++) {
            ASSERT_EQ(words[i], Model().srWord(1900 + i)) << i;
        }
        EXPECT_EQ(!CommandsOf(0x0701).empty(), byAq);
        // The buffer read of the AQ path takes the resource itself, and gives it back.
        EXPECT_EQ(CommandsOf(QUILLO_AQC_REQUEST_RESOURCE).size(), byAq ? 1u : 0u);
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    }
}

TEST_F(QuilloShadowRam, AdminQueueReadsStayInsideTheirSector) {
    StartWithQueue("", QUILLO_DEV_ID_G2_QSFP);
    std::vector<u16> words(10, 0);
    u16 count = 10;
    ASSERT_EQ(quillo_read_nvm_buffer_aq(hw(), 2045, &count, words.data()), QUILLO_STATUS_OK);
    const std::vector<CommandRecord> reads = CommandsOf(0x0701);
    ASSERT_EQ(reads.size(), 2u);
    // 3 words to the sector's end, then 7 with the last-command flag.
    EXPECT_EQ(Get32(reads[0], 20), 2045u * 2);
    EXPECT_EQ(Get16(reads[0], 18), 6u);
    EXPECT_EQ(reads[0].descriptor[16], 0u);
    EXPECT_EQ(Get32(reads[1], 20), 2048u * 2);
    EXPECT_EQ(Get16(reads[1], 18), 14u);
    EXPECT_EQ(reads[1].descriptor[16], 1u);
    for (u16 i = 0; i < 10; i++) {
        EXPECT_EQ(words[i], Model().srWord(2045 + i)) << i;
    }

    // The range checks refuse before sending.
    Model().clearCommands();
    u16 buffer[4096];
    EXPECT_EQ(quillo_read_nvm_aq(hw(), 0, 32767, 2, buffer, TRUE), QUILLO_STATUS_FAILURE);
    EXPECT_EQ(quillo_read_nvm_aq(hw(), 0, 0, 2049, buffer, TRUE), QUILLO_STATUS_FAILURE);
    EXPECT_EQ(quillo_read_nvm_aq(hw(), 0, 2047, 2, buffer, TRUE), QUILLO_STATUS_FAILURE);
    EXPECT_EQ(quillo_read_nvm_aq(hw(), 0, 0xFFFFFFFFu, 2, buffer, TRUE), QUILLO_STATUS_FAILURE);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(Said(Messages(), "NVM read error: cannot spread over two sectors: offset 2047, 2 words"));
}

TEST_F(QuilloShadowRam, ControlRegisterReads) {
    Start("srctl_us = 30");
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    u16 word = 0;
    ASSERT_EQ(quillo_read_nvm_word_srctl(hw(), 0x2F, &word), QUILLO_STATUS_OK);
    EXPECT_EQ(word, Model().srWord(0x2F));
    // Beyond the shadow RAM: refused before any register.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_read_nvm_word_srctl(hw(), 32768, &word), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_TRUE(kestrup_test::TraceAccesses().empty());
    // A buffer read stops at the first failure with the words read so far.
    std::vector<u16> words(8);
    u16 count = 8;
    EXPECT_EQ(quillo_read_nvm_buffer_srctl(hw(), 32764, &count, words.data()), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(count, 4u);

    Start("srctl_stuck = true");
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    const u64 before = NowUs();
    EXPECT_EQ(quillo_read_nvm_word_srctl(hw(), 0x2F, &word), QUILLO_STATUS_TIMEOUT);
    EXPECT_GE(NowUs() - before, 100000u * 5);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Said(lines, "Done bit in GLNVM_SRCTL not set"));
    EXPECT_TRUE(Said(lines, "NVM read error: Couldn't access Shadow RAM address: 0x2f"));
}

TEST_F(QuilloShadowRam, ControlRegisterReadsStopAtTheAddressFieldOfALargeShadowRam) {
    // 65536 words (size exponent 7): the register's address field ends at word 0x7FFF, and the bit above
    // it is its write bit. A read beyond is refused without a register access, so no low word is written
    // over.
    Start();
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    hw()->nvm.sr_size = 65536;
    _HwaWriteMacReg(hw()->back, QUILLO_SR_DATA, 0xBEEF);
    const u16 lowWord = Model().srWord(0x1234);
    u16 word = 0;
    ASSERT_EQ(quillo_read_nvm_word_srctl(hw(), 0x7FFF, &word), QUILLO_STATUS_OK);
    EXPECT_EQ(word, Model().srWord(0x7FFF));
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_read_nvm_word_srctl(hw(), 0x8000 + 0x1234, &word), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(QUILLO_GLNVM_SRCTL).empty());
    EXPECT_EQ(Model().srWord(0x1234), lowWord);
    EXPECT_TRUE(Said(Messages(), "NVM read error: Offset 37428 beyond Shadow RAM limit 32768"));
    // A buffer read across the field's end keeps what it could read.
    std::vector<u16> words(4);
    u16 count = 4;
    EXPECT_EQ(quillo_read_nvm_buffer_srctl(hw(), 0x7FFE, &count, words.data()), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(count, 2u);
    // The checksum cannot be computed on this path: reported as such, nothing written.
    u16 checksum = 0;
    EXPECT_EQ(quillo_calc_nvm_checksum(hw(), &checksum), QUILLO_STATUS_NVM_CHECKSUM);
    EXPECT_EQ(Model().srWord(0x1234), lowWord);
}

TEST_F(QuilloShadowRam, WritesKeepToOneSectorAndTheShadowRam) {
    StartWithQueue("", QUILLO_DEV_ID_G2_QSFP);
    ASSERT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_WRITE), QUILLO_STATUS_OK);
    std::vector<u16> data(2048);
    for (std::size_t i = 0; i < data.size(); i++) {
        data[i] = (u16)(0x8000 + i);
    }
    EXPECT_EQ(__quillo_write_nvm_buffer(hw(), 0, 2048, 2048, data.data()), QUILLO_STATUS_OK);
    const std::vector<CommandRecord> updates = CommandsOf(0x0703);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].flags, 0x3600u);
    EXPECT_EQ(updates[0].dataLength, 4096u);
    EXPECT_EQ(Get32(updates[0], 20), 4096u);
    EXPECT_EQ(Model().srWord(2048), 0x8000u);
    EXPECT_EQ(Model().srWord(4095), 0x8000u + 2047);

    Model().clearCommands();
    struct Case {
        u32 offset;
        u16 words;
        const char* said;
    };
    const Case cases[] = {
        {2047, 2048,
         "quillo_write_nvm_aq: NVM write error: cannot spread over two sectors in a single write."},
        {0, 2049, "quillo_write_nvm_aq: NVM write fail error: cannot write more than 4KB in a single write."},
        {32767, 2, "quillo_write_nvm_aq: NVM write error: offset beyond Shadow RAM limit."},
        {0xFFFFFFFFu, 2, "quillo_write_nvm_aq: NVM write error: offset beyond Shadow RAM limit."},
    };
    std::vector<u16> big(2049, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(quillo_write_nvm_aq(hw(), 0, c.offset, c.words, big.data(), FALSE), QUILLO_STATUS_FAILURE);
        EXPECT_TRUE(Said(Messages(), c.said)) << c.said;
    }
    EXPECT_TRUE(Commands().empty());
    quillo_release_nvm(hw());
}

TEST_F(QuilloShadowRam, ChecksumRule) {
    for (u16 device : {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_G2_QSFP}) {
        SCOPED_TRACE(testing::Message() << std::hex << device);
        StartWithQueue("", device);
        ASSERT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_WRITE), QUILLO_STATUS_OK);
        u16 checksum = 0;
        ASSERT_EQ(quillo_calc_nvm_checksum(hw(), &checksum), QUILLO_STATUS_OK);
        EXPECT_EQ(checksum, ModelChecksum());
        EXPECT_EQ(checksum, Model().srWord(0x3F));
        EXPECT_EQ(quillo_validate_nvm_checksum(hw(), NULL), QUILLO_STATUS_OK);

        // A word inside the area word 0x2F points at does not count; one outside does.
        const u16 area = Model().srWord(0x2F);
        u16 value = (u16)(Model().srWord(area + 3) ^ 0x5555);
        ASSERT_EQ(__quillo_write_nvm_word(hw(), area + 3, &value), QUILLO_STATUS_OK);
        EXPECT_EQ(quillo_validate_nvm_checksum(hw(), NULL), QUILLO_STATUS_OK);
        value = (u16)(Model().srWord(0x100) + 1);
        ASSERT_EQ(__quillo_write_nvm_word(hw(), 0x100, &value), QUILLO_STATUS_OK);
        u16 computed = 0;
        EXPECT_EQ(quillo_validate_nvm_checksum(hw(), &computed), QUILLO_STATUS_NVM_CHECKSUM);
        EXPECT_EQ(computed, (u16)(checksum - 1)) << "the computed checksum also on a mismatch";

        // The checksum word itself never counts: two updates write the same value.
        ASSERT_EQ(quillo_update_nvm_checksum(hw()), QUILLO_STATUS_OK);
        const u16 first = Model().srWord(0x3F);
        HwaDelayMilliseconds(10); // the firmware commits a last-flagged update to flash meanwhile
        ASSERT_EQ(quillo_update_nvm_checksum(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(Model().srWord(0x3F), first);
        EXPECT_EQ(first, ModelChecksum());
        EXPECT_EQ(quillo_validate_nvm_checksum(hw(), NULL), QUILLO_STATUS_OK);

        // Both pointers at one area: it is left out once.
        const u16 other = Model().srWord(0x2F);
        HwaDelayMilliseconds(10);
        ASSERT_EQ(__quillo_write_nvm_word(hw(), 0x3E, const_cast<u16*>(&other)), QUILLO_STATUS_OK);
        ASSERT_EQ(quillo_calc_nvm_checksum(hw(), &checksum), QUILLO_STATUS_OK);
        EXPECT_EQ(checksum, ModelChecksum());
        quillo_release_nvm(hw());
    }
}

TEST_F(QuilloShadowRam, ChecksumOfASmallShadowRam) {
    // Less than one sector: the one read takes what there is.
    for (u16 device : {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_G2_QSFP}) {
        SCOPED_TRACE(testing::Message() << std::hex << device);
        StartWithQueue("sr_words = 1024", device);
        ASSERT_EQ(hw()->nvm.sr_size, 1024u);
        u16 checksum = 0;
        EXPECT_EQ(quillo_validate_nvm_checksum(hw(), &checksum), QUILLO_STATUS_OK);
        EXPECT_EQ(checksum, ModelChecksum());
    }
}

TEST_F(QuilloShadowRam, ChecksumReadFailureIsAChecksumFailure) {
    Start("srctl_stuck = true");
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    u16 checksum = 0xABCD;
    EXPECT_EQ(quillo_calc_nvm_checksum(hw(), &checksum), QUILLO_STATUS_NVM_CHECKSUM);
    EXPECT_EQ(checksum, 0xABCDu);
}

// ---- the NVM resource ----

TEST_F(QuilloShadowRam, BlankModeTakesTheResourceWithoutACommand) {
    StartWithQueue();
    hw()->nvm.blank_nvm_mode = TRUE;
    Model().clearCommands();
    EXPECT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_WRITE), QUILLO_STATUS_OK);
    quillo_release_nvm(hw());
    EXPECT_TRUE(Commands().empty());
}

TEST_F(QuilloShadowRam, AcquireWaitsForAnotherHolderInTenMillisecondSteps) {
    StartWithQueue("nvm_grant_ms = 4000");
    Model().holdNvmByOtherAgent(300);
    const u64 before = NowUs();
    EXPECT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_READ), QUILLO_STATUS_OK);
    const u64 waited = NowUs() - before;
    EXPECT_GE(waited, 300000u);
    EXPECT_LT(waited, 400000u);
    const std::vector<CommandRecord> requests = CommandsOf(QUILLO_AQC_REQUEST_RESOURCE);
    ASSERT_GE(requests.size(), 20u);
    // The requests are 10 ms apart (plus the command's own time).
    for (std::size_t i = 2; i < requests.size(); i++) {
        const u64 gapUs = (requests[i].atNs - requests[i - 1].atNs) / 1000;
        EXPECT_GE(gapUs, 10000u);
        EXPECT_LT(gapUs, 11000u);
    }
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::PfQueue);
    // The deadline is the grant's time from the timer at the grant.
    EXPECT_GE(hw()->nvm.hw_semaphore_timeout, 4000u * 1000u);
    quillo_release_nvm(hw());
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
}

TEST_F(QuilloShadowRam, AcquireGivesUpAfterEighteenSeconds) {
    StartWithQueue();
    Model().holdNvmByOtherAgent(60000);
    const u64 before = NowUs();
    EXPECT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_WRITE), QUILLO_STATUS_BUSY);
    const u64 waited = NowUs() - before;
    EXPECT_GE(waited, 18000000u);
    EXPECT_LT(waited, 19000000u);
    EXPECT_EQ(hw()->nvm.hw_semaphore_timeout, 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Said(lines, "NVM acquire type 2 failed time_left="));
    EXPECT_TRUE(Said(lines, "NVM acquire timed out, wait "));
}

TEST_F(QuilloShadowRam, AcquireWithAStuckTimerStillEnds) {
    // The microsecond timer does not move: the wait is bounded by its steps all the same.
    StartWithQueue("stuck_register = 0x881BC\nstuck_bits = 0xFFFFFFFF");
    Model().holdNvmByOtherAgent(600000);
    const u64 before = NowUs();
    EXPECT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_READ), QUILLO_STATUS_BUSY);
    EXPECT_LT(NowUs() - before, 20000000u);
}

TEST_F(QuilloShadowRam, AResourceHeldByThisQueueIsTakenAfresh) {
    StartWithQueue();
    ASSERT_EQ(quillo_aq_request_resource(hw(), 1, QUILLO_RESOURCE_READ, 0, NULL, NULL), QUILLO_STATUS_OK);
    Model().clearCommands();
    EXPECT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_WRITE), QUILLO_STATUS_OK);
    std::vector<u16> opcodes;
    for (const CommandRecord& c : Commands()) {
        opcodes.push_back(c.opcode);
    }
    EXPECT_EQ(opcodes, (std::vector<u16>{0x0008, 0x0009, 0x0008}));
    quillo_release_nvm(hw());
}

} // namespace
