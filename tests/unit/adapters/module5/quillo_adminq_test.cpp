// The admin-queue transport on the model: start-up and its refusals, the send path's answers, the
// queue-full and buffer-size limits, the version probe, events, and the Tools queue's recovery.
#include <functional>

#include "quillo_fixture.h"

namespace {

using namespace quillotest;

class QuilloAdminQueue : public QuilloTest {};

TEST_F(QuilloAdminQueue, StartsOnTheChosenRegisterSetAndShutsDown) {
    struct Case {
        u16 device;
        bool tools;
        AqSet set;
        u32 lengthRegister;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_NVM_CONFIG_A, false, AqSet::Pf, QUILLO_PF_ATQLEN},
        {QUILLO_DEV_ID_G2_QSFP, true, AqSet::Tools, QUILLO_TOOLS_ATQLEN},
        {QUILLO_DEV_ID_VF, true, AqSet::Vf, QUILLO_VF_ATQLEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device);
        Start("", c.device);
        hw()->aq.tools_mode = c.tools;
        if (c.device != QUILLO_DEV_ID_VF) {
            ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
        }
        ASSERT_EQ(quillo_init_adminq(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(Model().peek(c.lengthRegister), 32u | QUILLO_AQ_LEN_ENABLE);
        EXPECT_EQ(hw()->aq.fw_maj_ver, 6u);
        EXPECT_EQ(hw()->aq.fw_min_ver, 1u);
        EXPECT_EQ(hw()->aq.fw_build, 0xB2F1u);
        EXPECT_EQ(hw()->aq.api_maj_ver, 1u);
        EXPECT_EQ(hw()->aq.api_min_ver, 9u);
        EXPECT_EQ(hw()->aq.asq_cmd_timeout, QUILLO_ASQ_CMD_TIMEOUT_US);
        ASSERT_FALSE(Commands().empty());
        for (const CommandRecord& command : Commands()) {
            EXPECT_EQ(command.set, c.set);
        }
        // The start reads the NVM version words under the resource and gives the resource back.
        EXPECT_EQ(Commands().front().opcode, QUILLO_AQC_GET_VERSION);
        EXPECT_EQ(Commands().back().opcode, QUILLO_AQC_RELEASE_RESOURCE);
        if (c.set != AqSet::Vf) { // a VF has no shadow RAM of its own to read
            EXPECT_EQ(hw()->nvm.version, Model().srWord(0x18));
            EXPECT_EQ(hw()->nvm.eetrack, (u32)Model().srWord(0x2E) << 16 | Model().srWord(0x2D));
            const u16 pointer = Model().srWord(0x17);
            EXPECT_EQ(hw()->nvm.oem_ver,
                      (u32)Model().srWord(pointer + 0x83) << 16 | Model().srWord(pointer + 0x84));
        }
        EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
        // Setting a queue up twice is refused.
        EXPECT_EQ(quillo_init_asq(hw()), QUILLO_STATUS_BUSY);

        Model().clearCommands();
        EXPECT_EQ(quillo_shutdown_adminq(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(hw()->aq.asq.count, 0u);
        EXPECT_EQ(hw()->aq.arq.count, 0u);
        // Outside Tools mode the firmware is told and the registers cleared; the Tools queue's registers
        // stay for the module to give back.
        EXPECT_EQ(CommandsOf(QUILLO_AQC_QUEUE_SHUTDOWN).size(), c.tools ? 0u : 1u);
        EXPECT_EQ(Model().peek(c.lengthRegister) != 0, c.tools);
        EXPECT_EQ(quillo_shutdown_asq(hw()), QUILLO_STATUS_BUSY);
    }
}

TEST_F(QuilloAdminQueue, ZeroSizesAreRefusedBeforeAnyRegister) {
    for (int which = 0; which < 4; which++) {
        Start();
        u16* sizes[] = {&hw()->aq.num_arq_entries, &hw()->aq.num_asq_entries, &hw()->aq.arq_buf_size,
                        &hw()->aq.asq_buf_size};
        *sizes[which] = 0;
        const std::size_t accesses = kestrup_test::TraceAccesses().size();
        EXPECT_EQ(quillo_init_adminq(hw()), QUILLO_STATUS_CONFIG_ERROR) << which;
        EXPECT_EQ(kestrup_test::TraceAccesses().size(), accesses) << which;
        EXPECT_TRUE(Commands().empty());
    }
}

TEST_F(QuilloAdminQueue, FirmwareAnswersBecomeStatuses) {
    StartWithQueue();
    struct Case {
        u16 opcode;
        quillo_status_code status;
        u32 lastCode;
    };
    const Case cases[] = {
        {QUILLO_AQC_GET_VERSION, QUILLO_STATUS_OK, 0},
        {0x0EEE, QUILLO_STATUS_AQ_ERROR, 3}, // an opcode the firmware does not know
    };
    for (const Case& c : cases) {
        quillo_aq_desc desc;
        quillo_fill_default_direct_cmd_desc(&desc, c.opcode);
        EXPECT_EQ(quillo_aq_send_with_recovery(hw(), &desc, NULL, 0, NULL), c.status) << std::hex << c.opcode;
        EXPECT_EQ(hw()->aq.asq_last_status, c.lastCode);
    }
    // Busy: another agent holds the NVM resource.
    Model().holdNvmByOtherAgent(500);
    u64 timeLeft = 0;
    EXPECT_EQ(quillo_aq_request_resource(hw(), 1, 2, 0, &timeLeft, NULL), QUILLO_STATUS_BUSY);
    EXPECT_EQ(hw()->aq.asq_last_status, 12u);
    EXPECT_GT(timeLeft, 0u);
}

TEST_F(QuilloAdminQueue, OnlyTheLowByteOfANonZeroReturnCodeCounts) {
    StartWithQueue();
    // A completion the firmware writes with 0x010C: the command's write-back carries it, the status is
    // that of code 12.
    quillo_aq_desc wb{};
    quillo_asq_cmd_details details{};
    details.wb_desc = &wb;
    Model().holdNvmByOtherAgent(500);
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_REQUEST_RESOURCE);
    quillo_desc_put16(&desc, 16, 1);
    quillo_desc_put16(&desc, 18, 2);
    ASSERT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, &details), QUILLO_STATUS_BUSY);
    EXPECT_EQ(wb.retval, 12u) << "the write-back descriptor is the slot's";
    EXPECT_EQ(wb.opcode, QUILLO_AQC_REQUEST_RESOURCE);
}

TEST_F(QuilloAdminQueue, BufferLimitsAndTheQueueFull) {
    StartWithQueue("aq_fault = \"stall\"\naq_fault_opcode = 0x0EEF");
    std::vector<u8> buffer(4097, 0x5A);
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, 0x0802);
    const u16 tail = (u16)Model().peek(QUILLO_PF_ATQT);
    EXPECT_EQ(quillo_asq_send_command(hw(), &desc, buffer.data(), 4097, NULL), QUILLO_STATUS_BAD_BUFFER_SIZE);
    EXPECT_EQ(Model().peek(QUILLO_PF_ATQT), tail) << "nothing posted";
    EXPECT_EQ(hw()->aq.asq.next_to_use, tail);

    // Asynchronous commands that the firmware never completes: 31 slots, then the queue is full.
    quillo_asq_cmd_details async{};
    async.async = TRUE;
    for (int i = 0; i < 31; i++) {
        quillo_fill_default_direct_cmd_desc(&desc, 0x0EEF);
        ASSERT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, &async), QUILLO_STATUS_OK) << i;
    }
    quillo_fill_default_direct_cmd_desc(&desc, 0x0EEF);
    const std::vector<std::string> before = Messages();
    EXPECT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, &async), QUILLO_STATUS_AQ_FULL);
    EXPECT_TRUE(Said(Messages(), "AQTX: Error queue is full."));
    EXPECT_EQ(quillo_clean_asq(hw()), 0u);

    // Postpone without async is refused.
    quillo_asq_cmd_details postpone{};
    postpone.postpone = TRUE;
    EXPECT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, &postpone), QUILLO_STATUS_BAD_PARAMETER);
}

TEST_F(QuilloAdminQueue, AHeadOutsideTheRingIsAnOverrunAndFreesNothing) {
    StartWithQueue();
    Model().registers().poke(QUILLO_PF_ATQH, 0xFFFFFFFF);
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_VERSION);
    EXPECT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, NULL), QUILLO_STATUS_AQ_FULL);
    EXPECT_TRUE(Said(Messages(), "AQTX: head overrun at -1"));
    // Reclaiming with such a head ends at once and reclaims nothing.
    const u16 ntc = hw()->aq.asq.next_to_clean;
    (void)quillo_clean_asq(hw());
    EXPECT_EQ(hw()->aq.asq.next_to_clean, ntc);
}

// The clean walks to the head it read when it began: a head that moves on while completions are handed
// out (here: with every callback) neither keeps the walk going nor carries it past the last posted slot.
int g_completions = 0;
void MoveHeadOnCompletion(quillo_hw*, quillo_aq_desc*) {
    g_completions++;
    const u32 head = TheModel().peek(QUILLO_PF_ATQH);
    TheModel().registers().poke(QUILLO_PF_ATQH, (head + 1) % 32);
}

TEST_F(QuilloAdminQueue, ACleanWalksToTheHeadItReadOnce) {
    StartWithQueue("aq_fault = \"stall\"\naq_fault_opcode = 0x0EEF");
    quillo_asq_cmd_details async{};
    async.async = TRUE;
    async.callback = MoveHeadOnCompletion;
    const u16 first = hw()->aq.asq.next_to_use;
    for (int i = 0; i < 4; i++) {
        quillo_aq_desc desc;
        quillo_fill_default_direct_cmd_desc(&desc, 0x0EEF);
        ASSERT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, &async), QUILLO_STATUS_OK) << i;
    }
    ASSERT_EQ(hw()->aq.asq.next_to_clean, first);
    // The firmware has completed two of the four.
    Model().registers().poke(QUILLO_PF_ATQH, (first + 2u) % 32);
    g_completions = 0;
    const kestrup_test::AccessQuery headReads = {.direction = kestrup_test::Direction::Read,
                                                 .offset = QUILLO_PF_ATQH};
    const std::size_t before = kestrup_test::TraceAccesses(headReads).size();
    EXPECT_EQ(quillo_clean_asq(hw()), 32u - 2u - 1u);
    EXPECT_EQ(g_completions, 2);
    EXPECT_EQ(hw()->aq.asq.next_to_clean, (first + 2u) % 32);
    EXPECT_EQ(kestrup_test::TraceAccesses(headReads).size(), before + 1);
}

// A receive head outside the ring (a device that no longer answers reads all ones) is refused before a
// slot is taken, however often it is asked: no event delivered, nothing posted again, the ring's place
// and its tail kept.
TEST_F(QuilloAdminQueue, AReceiveHeadOutsideTheRingIsRefused) {
    StartWithQueue();
    Model().postEvent(AqSet::Pf, 0x0703, std::vector<u8>{1, 2, 3});
    Model().registers().poke(QUILLO_PF_ARQH, 0xFFFFFFFF);
    const u16 ntc = hw()->aq.arq.next_to_clean;
    const u32 tail = Model().peek(QUILLO_PF_ARQT);
    for (int i = 0; i < 3; i++) {
        quillo_arq_event event{};
        u8 buffer[16] = {};
        event.msg_buf = buffer;
        event.buf_len = sizeof(buffer);
        u16 pending = 99;
        EXPECT_EQ(quillo_clean_arq_element(hw(), &event, &pending), QUILLO_STATUS_AQ_ERROR) << i;
        EXPECT_EQ(event.msg_len, 0u);
        EXPECT_EQ(pending, 0u);
    }
    EXPECT_EQ(hw()->aq.arq.next_to_clean, ntc);
    EXPECT_EQ(Model().peek(QUILLO_PF_ARQT), tail);
    EXPECT_TRUE(Said(Messages(), "AQRX: head overrun at 1023"));
}

TEST_F(QuilloAdminQueue, ANullBufferCommandTouchesNoBuffer) {
    StartWithQueue();
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_VERSION);
    ASSERT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, NULL), QUILLO_STATUS_OK);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].flags, QUILLO_AQ_FLAG_DEFAULT);
    EXPECT_EQ(Commands()[0].dataLength, 0u);
    EXPECT_EQ(Get32(Commands()[0], 24), 0u) << "no buffer address";
    EXPECT_EQ(desc.retval, 0u);
    EXPECT_EQ(desc.flags & 0x3, 0x3u) << "the write-back reached the caller's descriptor";
}

TEST_F(QuilloAdminQueue, VersionProbeTimingOutTenTimesShutsTheQueuesDown) {
    Start("aq_fault = \"stall\"\naq_fault_opcode = 0x0001\naq_fault_count = 0");
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    const u64 before = NowUs();
    EXPECT_EQ(quillo_init_adminq(hw()), QUILLO_STATUS_AQ_TIMEOUT);
    const u64 waited = NowUs() - before;
    EXPECT_EQ(CommandsOf(QUILLO_AQC_GET_VERSION).size(), 10u);
    // Ten command time-outs of 0.5 s, each followed by the 100 ms wait.
    EXPECT_GE(waited, 10u * (500000u + 100000u));
    EXPECT_LT(waited, 10u * (500000u + 100000u) + 500000u);
    EXPECT_EQ(hw()->aq.asq.count, 0u);
    EXPECT_EQ(hw()->aq.arq.count, 0u);
    EXPECT_EQ(Model().peek(QUILLO_PF_ATQLEN), 0u);
    EXPECT_EQ(Model().peek(QUILLO_PF_ARQLEN), 0u);
}

TEST_F(QuilloAdminQueue, AProbeThatRecoversWithinTenTries) {
    Start("aq_fault = \"stall\"\naq_fault_opcode = 0x0001\naq_fault_count = 3");
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    EXPECT_EQ(quillo_init_adminq(hw()), QUILLO_STATUS_OK);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_GET_VERSION).size(), 4u);
    EXPECT_EQ(hw()->aq.fw_maj_ver, 6u);
}

TEST_F(QuilloAdminQueue, ANewerApiIsRefusedUnlessOverridden) {
    for (bool override : {false, true}) {
        Start("api_version = \"2.0\"");
        ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
        hw()->aq.api_check_override = override;
        EXPECT_EQ(quillo_init_adminq(hw()), override ? QUILLO_STATUS_OK : QUILLO_STATUS_FW_API_TOO_NEW);
        EXPECT_EQ(hw()->aq.asq.count != 0, override);
        EXPECT_EQ(hw()->aq.api_maj_ver, 2u) << "the versions stay in the record";
        EXPECT_EQ(hw()->flags & QUILLO_FLAG_MDIO_IF_SELECTION, QUILLO_FLAG_MDIO_IF_SELECTION);
    }
}

TEST_F(QuilloAdminQueue, CapabilityFlagsFollowTheFirmwareApi) {
    struct Case {
        const char* keys;
        u16 device;
        u64 flags;
    };
    const Case cases[] = {
        {"api_version = \"1.7\"", QUILLO_DEV_ID_NVM_CONFIG_A,
         QUILLO_FLAG_PHY_ACCESS_BY_AQ | QUILLO_FLAG_CMD_0303_ALLOWED | QUILLO_FLAG_SWITCH_TAG_VALUES},
        {"api_version = \"1.6\"", QUILLO_DEV_ID_G2_QSFP,
         QUILLO_FLAG_SR_READ_BY_AQ | QUILLO_FLAG_CMD_0303_ALLOWED},
        // Firmware 4.2 and later with API 1.1 counts as 1.2: still below every row.
        {"api_version = \"1.1\"\nfirmware_version = \"4.2\"", QUILLO_DEV_ID_NVM_CONFIG_A, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start(c.keys, c.device);
        ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
        ASSERT_EQ(quillo_init_adminq(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(hw()->flags, c.flags);
    }
    EXPECT_EQ(hw()->aq.api_min_ver, 2u);
}

// ---- events ----

TEST_F(QuilloAdminQueue, EventsAreTakenCutAndTheSlotPostedAgain) {
    StartWithQueue();
    quillo_arq_event event{};
    u8 buffer[16];
    event.msg_buf = buffer;
    event.buf_len = sizeof(buffer);
    u16 pending = 99;
    EXPECT_EQ(quillo_clean_arq_element(hw(), &event, &pending), QUILLO_STATUS_AQ_NO_EVENT);
    EXPECT_EQ(pending, 0u);

    std::vector<u8> payload(40);
    for (std::size_t i = 0; i < payload.size(); i++) {
        payload[i] = (u8)(i + 1);
    }
    Model().postEvent(AqSet::Pf, 0x0703, payload);
    Model().postEvent(AqSet::Pf, 0x0705, std::vector<u8>{1, 2}, 7, QUILLO_AQ_FLAG_EVENT_ERROR);
    ASSERT_EQ(Model().eventsPosted(AqSet::Pf), 2u);
    const u32 tailBefore = Model().peek(QUILLO_PF_ARQT);

    EXPECT_EQ(quillo_clean_arq_element(hw(), &event, &pending), QUILLO_STATUS_OK);
    EXPECT_EQ(event.desc.opcode, 0x0703u);
    EXPECT_EQ(event.msg_len, 16u) << "cut to the caller's buffer";
    EXPECT_EQ(std::vector<u8>(buffer, buffer + 16), std::vector<u8>(payload.begin(), payload.begin() + 16));
    EXPECT_EQ(pending, 1u);
    EXPECT_EQ(Model().peek(QUILLO_PF_ARQT), 0u) << "slot 0 posted again";
    EXPECT_NE(tailBefore, 0u);

    // An event with the error flag is still delivered, with -53.
    event.buf_len = sizeof(buffer);
    EXPECT_EQ(quillo_clean_arq_element(hw(), &event, &pending), QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(event.desc.opcode, 0x0705u);
    EXPECT_EQ(event.msg_len, 2u);
    EXPECT_EQ(hw()->aq.arq_last_status, 7u);
    EXPECT_EQ(pending, 0u);
    EXPECT_TRUE(Said(Messages(), "AQRX: Event received with error 0x7."));

    // The re-posted slots take events again: all 32 slots go round.
    for (int i = 0; i < 40; i++) {
        Model().postEvent(AqSet::Pf, 0x0701, std::vector<u8>{(u8)i});
        event.buf_len = sizeof(buffer);
        ASSERT_EQ(quillo_clean_arq_element(hw(), &event, NULL), QUILLO_STATUS_OK) << i;
        EXPECT_EQ(buffer[0], (u8)i);
    }
    EXPECT_EQ(Model().eventsDropped(AqSet::Pf), 0u);
}

TEST_F(QuilloAdminQueue, AnEventDumpsOnlyWhatWasCopied) {
    StartWithQueue();
    hw()->debug_mask = QUILLO_DEBUG_ALL;
    // Longer than the caller's buffer: the dump reads the buffer only as far as the copy went.
    std::vector<u8> payload(40, 0xAB);
    Model().postEvent(AqSet::Pf, 0x0703, payload);
    quillo_arq_event event{};
    auto buffer = std::make_unique<u8[]>(4);
    event.msg_buf = buffer.get();
    event.buf_len = 4;
    ASSERT_EQ(quillo_clean_arq_element(hw(), &event, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(event.msg_len, 4u);
    std::vector<std::string> rows;
    for (const std::string& l : Messages()) {
        if (l.rfind("\t0x", 0) == 0) {
            rows.push_back(l);
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"\t0x0000  AB AB AB AB 00 00 00 00 00 00 00 00 00 00 00 00"}));
}

TEST_F(QuilloAdminQueue, NotSetUpQueuesAnswerNotReady) {
    Start();
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_VERSION);
    EXPECT_EQ(quillo_asq_send_command(hw(), &desc, NULL, 0, NULL), QUILLO_STATUS_AQ_NOT_READY);
    quillo_arq_event event{};
    u16 pending = 7;
    EXPECT_EQ(quillo_clean_arq_element(hw(), &event, &pending), QUILLO_STATUS_AQ_NOT_READY);
    EXPECT_EQ(pending, 7u);
    EXPECT_EQ(quillo_clean_asq(hw()), 0u);
}

// ---- Tools-queue recovery ----

// The module's side of a recovery as a test plays it: its re-acquire programs the Tools queue again, as
// the module's does; the EMP-reset wait may let something happen meanwhile.
struct HookLog {
    int empWaits = 0;
    int reacquires = 0;
    BOOLEAN lastSetPfContext = FALSE;
    bool running = false;
    u32 reacquireAnswer = 0;
    quillo_hw* hw = nullptr;
    std::function<void()> duringEmpWait;
};
HookLog g_hooks;

const quillo_module_hooks kHooks = {
    .admin_queue_running = [](void*) -> BOOLEAN { return g_hooks.running ? TRUE : FALSE; },
    .reacquire_tools_aq = [](void*, BOOLEAN setPf) -> u32 {
        g_hooks.reacquires++;
        g_hooks.lastSetPfContext = setPf;
        if (g_hooks.reacquireAnswer == 0) {
            (void)quillo_resume_aq(g_hooks.hw);
        }
        return g_hooks.reacquireAnswer;
    },
    .wait_for_emp_reset_done = [](void*) -> u32 {
        g_hooks.empWaits++;
        if (g_hooks.duringEmpWait) {
            g_hooks.duringEmpWait();
        }
        return 0;
    },
    .through_base_driver = nullptr,
    .base_driver_execute_aq = nullptr,
    .write_register_aq = nullptr,
};

void UseHooks(quillo_hw* hw, bool running) {
    g_hooks = HookLog{};
    g_hooks.hw = hw;
    g_hooks.running = running;
    hw->module = &kHooks;
}

TEST_F(QuilloAdminQueue, ToolsQueueRecoversFromACriticalError) {
    // The PF context command is the one that meets the critical error (the start sends none).
    StartWithQueue("aq_fault = \"critical\"\naq_fault_opcode = 0x0004\naq_fault_count = 1",
                   QUILLO_DEV_ID_NVM_CONFIG_A, true);
    UseHooks(hw(), false);
    const u64 before = NowUs();
    EXPECT_EQ(quillo_aq_set_pf_context(hw(), 0, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(g_hooks.empWaits, 1);
    EXPECT_EQ(g_hooks.reacquires, 0) << "the module's queue is not running: the registers decide";
    // The failed command, the version probe, the command again.
    std::vector<u16> opcodes;
    for (const CommandRecord& c : Commands()) {
        opcodes.push_back(c.opcode);
    }
    EXPECT_EQ(opcodes, (std::vector<u16>{0x0004, 0x0001, 0x0004}));
    EXPECT_EQ(Model().toolsPfContext(), 0);
    EXPECT_GE(NowUs() - before, 500000u + 500000u) << "the command time-out and the 500 ms wait";
}

TEST_F(QuilloAdminQueue, ToolsQueueRecoveryThroughTheModule) {
    StartWithQueue("aq_fault = \"critical\"\naq_fault_opcode = 0xFF03\naq_fault_count = 1",
                   QUILLO_DEV_ID_NVM_CONFIG_A, true);
    UseHooks(hw(), true);
    u64 value = 0;
    EXPECT_EQ(quillo_aq_debug_read_register(hw(), QUILLO_PF_FUNCTION_ID, &value, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(g_hooks.reacquires, 1);
    EXPECT_TRUE(g_hooks.lastSetPfContext);

    // A module that cannot take the queue again ends the recovery; the PF context command itself is
    // recovered without a PF context.
    StartWithQueue("aq_fault = \"critical\"\naq_fault_opcode = 0x0004\naq_fault_count = 0",
                   QUILLO_DEV_ID_NVM_CONFIG_A, true);
    UseHooks(hw(), true);
    g_hooks.reacquireAnswer = 0xC86A2014;
    EXPECT_EQ(quillo_aq_set_pf_context(hw(), 0, NULL), QUILLO_STATUS_AQ_CRITICAL);
    EXPECT_EQ(g_hooks.reacquires, 1);
    EXPECT_FALSE(g_hooks.lastSetPfContext);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_GET_VERSION).size(), 0u);
}

// A version probe that fails during a recovery, with whatever status, counts as one recovery and the
// next one tries again: here the first re-acquire leaves the send head outside the ring (the probe is
// refused as an overrun), the second puts the queue right.
TEST_F(QuilloAdminQueue, AFailedProbeIsRetriedWithinTheRecoveries) {
    StartWithQueue("aq_fault = \"critical\"\naq_fault_opcode = 0xFF03\naq_fault_count = 1",
                   QUILLO_DEV_ID_NVM_CONFIG_A, true);
    UseHooks(hw(), true);
    static const quillo_module_hooks kBadFirstReacquire = {
        .admin_queue_running = [](void*) -> BOOLEAN { return TRUE; },
        .reacquire_tools_aq = [](void*, BOOLEAN) -> u32 {
            (void)quillo_resume_aq(g_hooks.hw);
            if (++g_hooks.reacquires == 1) {
                Model().registers().poke(QUILLO_TOOLS_ATQH, 0xFFFFFFFF);
            }
            return 0;
        },
        .wait_for_emp_reset_done = [](void*) -> u32 { return 0; },
        .through_base_driver = nullptr,
        .base_driver_execute_aq = nullptr,
        .write_register_aq = nullptr,
    };
    hw()->module = &kBadFirstReacquire;
    u64 value = 0;
    EXPECT_EQ(quillo_aq_debug_read_register(hw(), QUILLO_PF_FUNCTION_ID, &value, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(g_hooks.reacquires, 2);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_GET_VERSION).size(), 1u) << "the refused probe never reached the ring";
    EXPECT_EQ(CommandsOf(0xFF03).size(), 2u);
}

TEST_F(QuilloAdminQueue, ToolsQueueTakenByAnotherAgentIsNotUsed) {
    StartWithQueue("aq_fault = \"critical\"\naq_fault_opcode = 0x0004\naq_fault_count = 1",
                   QUILLO_DEV_ID_NVM_CONFIG_A, true);
    // Another agent takes the queue while the firmware recovers.
    UseHooks(hw(), false);
    g_hooks.duringEmpWait = [] { Model().takeToolsQueue(); };
    EXPECT_EQ(quillo_aq_set_pf_context(hw(), 0, NULL), QUILLO_STATUS_AQ_CRITICAL);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_GET_VERSION).size(), 0u) << "no probe on another agent's queue";
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQBAL), (u32)QuilloModel::kForeignRing) << "its registers untouched";
}

TEST_F(QuilloAdminQueue, CriticalErrorsOutsideToolsModeAreNotRecovered) {
    StartWithQueue("aq_fault = \"critical\"\naq_fault_opcode = 0x0004\naq_fault_count = 0");
    EXPECT_EQ(quillo_aq_set_pf_context(hw(), 0, NULL), QUILLO_STATUS_AQ_CRITICAL);
    EXPECT_EQ(Commands().size(), 1u);
    EXPECT_TRUE(Said(Messages(), "AQTX: AQ Critical error."));
}

TEST_F(QuilloAdminQueue, AtMostFourRecoveriesPerCommand) {
    StartWithQueue("aq_fault = \"critical\"\naq_fault_opcode = 0x0004\naq_fault_count = 0",
                   QUILLO_DEV_ID_NVM_CONFIG_A, true);
    EXPECT_EQ(quillo_aq_set_pf_context(hw(), 0, NULL), QUILLO_STATUS_AQ_CRITICAL);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_SET_PF_CONTEXT).size(), 5u);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_GET_VERSION).size(), 4u);
}

} // namespace
