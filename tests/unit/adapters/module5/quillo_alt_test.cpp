// The alternate structure of a multi-function controller: the two words per PF and the write-done on the
// wire, a failed write not stopping the others, the conditions under which nothing is done, the core reset
// with the admin queue taken down and resumed around it, and the read of a PF's own words.
#include "module5/shared/quillo_alt.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// Runs the functions that configure, apply and read back the alternate RAM against a simulated
// device, and judges them by the recorded commands, the model's RAM, the register writes and the
// trace. StartWithQueue comes first in every test; its key text sets the PF count, the MFP mode,
// the reset's behaviour or an injected command fault, and hw() then gives the record that the
// calls take. The command record starts out empty, so a test clears it only before a later step
// whose commands it counts.
class QuilloAlt : public QuilloTest {};

TEST_F(QuilloAlt, TwoWordsPerPfThenTheWriteDone) {
    StartWithQueue();
    EXPECT_EQ(quillo_configure_alternate_structure(hw(), 3), QUILLO_STATUS_OK);
    const std::vector<CommandRecord>& sent = Commands();
    ASSERT_EQ(sent.size(), 4u);
    // A PF's words start at 64 times its number, and one command carries two address and value
    // pairs, word 13 before word 12. For PF 2 that is address 141 with 0x80000003, then 140 with
    // 0x80000000. The top bit marks a word as valid, and the low part of word 13 is the PF number
    // plus one.
    for (u32 pf = 0; pf < 3; pf++) {
        SCOPED_TRACE(pf);
        EXPECT_EQ(sent[pf].opcode, QUILLO_AQC_ALTERNATE_WRITE);
        EXPECT_EQ(Get32(sent[pf], 16), 64 * pf + 13);
        EXPECT_EQ(Get32(sent[pf], 20), 0x80000000u | (pf + 1));
        EXPECT_EQ(Get32(sent[pf], 24), 64 * pf + 12);
        EXPECT_EQ(Get32(sent[pf], 28), 0x80000000u);
    }
    EXPECT_EQ(sent[3].opcode, QUILLO_AQC_ALTERNATE_WRITE_DONE);
    // The write-done goes out with a zero argument, so all sixteen parameter bytes have to stay
    // zero.
    for (unsigned byte = 16; byte < 32; byte++) {
        EXPECT_EQ(sent[3].descriptor[byte], 0) << byte;
    }
    EXPECT_EQ(Model().alternateRam()[13], 0x80000001u);
    EXPECT_EQ(Model().alternateRam()[141], 0x80000003u);
    EXPECT_EQ(Model().alternateRam()[140], 0x80000000u);
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "quillo_configure_alternate_structure: Start alt ram config for 3 pfs"));
    EXPECT_TRUE(Said(said, "quillo_configure_alternate_structure: PF[2], after alternate_set_outer "
                           "_vlan_user_priority , status = 0x0"));
    EXPECT_TRUE(Said(said, "quillo_configure_alternate_structure: end atr ram config , status = 0x0"));

    // No PFs: only the write-done.
    Model().clearCommands();
    EXPECT_EQ(quillo_configure_alternate_structure(hw(), 0), QUILLO_STATUS_OK);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].opcode, QUILLO_AQC_ALTERNATE_WRITE_DONE);

    // More PFs than the device has (the count register's field reaches 31): nothing is sent.
    Model().clearCommands();
    // The count is refused before the first write, so not even the write-done goes out, unlike the
    // count of 0 above.
    EXPECT_EQ(quillo_configure_alternate_structure(hw(), 17), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(QuilloAlt, AFailedWriteDoesNotStopTheOthers) {
    StartWithQueue(
        "aq_fault = \"retval\"\naq_fault_opcode = 0x0900\naq_fault_count = 1\naq_fault_retval = 5");
    // The fault hits only the first write, the one for PF 0. Its error is traced and then dropped,
    // PF 1 is still written, and the result comes from the write-done alone.
    EXPECT_EQ(quillo_configure_alternate_structure(hw(), 2), QUILLO_STATUS_OK) << "the write-done's status";
    EXPECT_EQ(CommandsOf(QUILLO_AQC_ALTERNATE_WRITE).size(), 2u);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_ALTERNATE_WRITE_DONE).size(), 1u);
    EXPECT_TRUE(Said(Messages(),
                     "quillo_configure_alternate_structure: AQ command set outer vlan tag priority "
                     "failed Opcode 900 AQ Error: 5"));
}

TEST_F(QuilloAlt, TheWriteDoneFailureIsTheResult) {
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0904\naq_fault_retval = 5");
    // Here the PF's write succeeds and only the closing command is refused, which is the one
    // failure the caller gets to see.
    EXPECT_EQ(quillo_configure_alternate_structure(hw(), 1), QUILLO_STATUS_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(),
                     "quillo_configure_alternate_structure: AQ command alternate_write_done failed "
                     "Opcode 904 AQ Error: 5"));
}

TEST_F(QuilloAlt, NothingToDo) {
    struct Case {
        const char* name;
        u8 pf;
        u32 mode;
        bool mfp;
        quillo_status_code status;
        const char* message;
    };
    // The order of the tests matters: PF 1 with mode 7 still gives OK, so the PF is looked at
    // before the mode, which gives CONFIG_ERROR for 2. The MFP setting is reached only with PF 0
    // and an accepted mode such as 1.
    const Case cases[] = {
        {"another PF", 1, 7, true, QUILLO_STATUS_OK, nullptr},
        {"another mode", 0, 2, true, QUILLO_STATUS_CONFIG_ERROR, nullptr},
        {"MFP mode off", 0, 1, false, QUILLO_STATUS_OK, "quillo_init_mfp_altram: MFP Flex10 mode disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWithQueue(std::string("pf_count = 2\nmfp_flex10 = ") + (c.mfp ? "true" : "false"));
        // The PF number is changed after the start, so the queue comes up as usual and only the
        // call under test sees the other PF.
        hw()->pf_id = c.pf;
        // Drops the register writes traced during the start, so that a reset trigger found below
        // can come only from the call.
        hwahost::sim::ClearTrace();
        EXPECT_EQ(quillo_init_mfp_altram(hw(), c.mode), c.status);
        EXPECT_TRUE(Commands().empty());
        EXPECT_TRUE(kestrup_test::RegisterWritesTo(QUILLO_GLGEN_RTRIG).empty());
        if (c.message != nullptr) {
            EXPECT_TRUE(Said(Messages(), c.message));
        }
    }
}

TEST_F(QuilloAlt, CoreResetAppliesTheStructure) {
    // A core reset short enough to be over after the first second.
    StartWithQueue("pf_count = 2\nmfp_flex10 = true\nreset_delay = 0");
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_init_mfp_altram(hw(), QUILLO_MFP_ALTRAM_MODE), QUILLO_STATUS_OK);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_ALTERNATE_WRITE).size(), 2u);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(QUILLO_GLGEN_RTRIG), (std::vector<u32>{QUILLO_RTRIG_CORE}));
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "quillo_init_mfp_altram: MFP Flex10 mode enabled"));
    EXPECT_TRUE(Said(said, "quillo_init_mfp_altram: wait for CoreR done #1"));
    EXPECT_TRUE(Said(said, "quillo_init_mfp_altram: QUILLO_GLNVM_ULD = 0x"));
    // The reset applied both PFs' words.
    const std::span<const u32> applied = Model().alternateRamApplied();
    // Index 77 is the highest one read below: 64 * 1 + 13 for PF 1, with 76 as its word 12.
    ASSERT_GT(applied.size(), 77u);
    EXPECT_EQ(applied[13], 0x80000001u);
    EXPECT_EQ(applied[77], 0x80000002u);
    EXPECT_EQ(applied[76], 0x80000000u);
    // The admin queue was resumed: commands go through again.
    u32 word15 = 0;
    u32 word14 = 0;
    BOOLEAN valid14 = FALSE;
    BOOLEAN valid15 = FALSE;
    EXPECT_EQ(quillo_read_pf_alt_ram_words(hw(), &word15, &word14, &valid14, &valid15), QUILLO_STATUS_OK);
}

TEST_F(QuilloAlt, CoreResetThatNeverEnds) {
    StartWithQueue("pf_count = 1\nmfp_flex10 = true\nfirmware_modules = \"global\"");
    const u64 before = NowUs();
    // The bound below works out as 1000 + 5050 + 200 = 6250 ms, or 6,250,000 in the microseconds
    // of NowUs. It is a lower bound only, as other steps may take time too.
    EXPECT_EQ(quillo_init_mfp_altram(hw(), QUILLO_MFP_ALTRAM_MODE), QUILLO_STATUS_TIMEOUT);
    // One second, 101 polls 50 ms apart, and the two pauses around the resume.
    EXPECT_GE(NowUs() - before, (1000u + 101u * 50u + 200u) * 1000u);
    EXPECT_TRUE(Said(Messages(), "quillo_init_mfp_altram: wait for Reset done timeout"));
    BOOLEAN resetNeeded = FALSE;
    EXPECT_EQ(quillo_aq_alternate_write_done(hw(), 0, &resetNeeded), QUILLO_STATUS_OK)
        << "the admin queue is resumed also after a time-out";
}

TEST_F(QuilloAlt, AQueueThatCannotBeResumedAfterTheResetIsTheResult) {
    StartWithQueue("pf_count = 1\nmfp_flex10 = true\nreset_delay = 0");
    // The receive queue's base register reads back something else than the ring's address.
    const u32 bal = hw()->aq.arq.bal;
    // The field holds a register offset, so pointing it at another register makes the read-back
    // differ while the ring itself stays intact.
    hw()->aq.arq.bal = QUILLO_PF_FUNCTION_ID;
    EXPECT_EQ(quillo_init_mfp_altram(hw(), QUILLO_MFP_ALTRAM_MODE), QUILLO_STATUS_AQ_ERROR);
    // The message shows that the reset had already ended, so the error comes from the resume and
    // not from the wait.
    EXPECT_TRUE(Said(Messages(), "quillo_init_mfp_altram: wait for CoreR done #1"));
    // Puts the real offset back for whatever still uses the receive queue after the test body.
    hw()->aq.arq.bal = bal;
}

TEST_F(QuilloAlt, ThisPfsOwnWords) {
    StartWithQueue();
    hw()->pf_id = 2;
    // For PF 2 these are words 143 and 142. Only the first has its top bit set, so only word 15
    // may be reported as valid.
    ASSERT_EQ(quillo_aq_alternate_write(hw(), 64 * 2 + 15, 0x80001234, 64 * 2 + 14, 0x00005678),
              QUILLO_STATUS_OK);
    Model().clearCommands();
    u32 word15 = 0;
    u32 word14 = 0;
    // Both flags start as the opposite of the expected answer, so an output that the call leaves
    // alone fails the check.
    BOOLEAN valid14 = TRUE;
    BOOLEAN valid15 = FALSE;
    ASSERT_EQ(quillo_read_pf_alt_ram_words(hw(), &word15, &word14, &valid14, &valid15), QUILLO_STATUS_OK);
    EXPECT_EQ(word15, 0x80001234u);
    EXPECT_EQ(word14, 0x00005678u);
    EXPECT_TRUE(valid15);
    EXPECT_FALSE(valid14);
    ASSERT_EQ(CommandsOf(QUILLO_AQC_ALTERNATE_READ).size(), 1u) << "one read of both words";
    EXPECT_EQ(quillo_read_pf_alt_ram_words(hw(), NULL, &word14, &valid14, &valid15),
              QUILLO_STATUS_BAD_PARAMETER);
}

} // namespace
