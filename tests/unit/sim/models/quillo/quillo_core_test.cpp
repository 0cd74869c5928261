// The "quillo" model's PCI function, identity registers and firmware core: the three admin-queue
// register sets, descriptor flags and return codes, the resource manager, faults and events.
#include "quillo_rig.h"

namespace {

using namespace quillo_test;
using hwasim::quillo::NvmHolder;

// Builds one machine per row from its configuration keys and reads a single register, so a failing
// row names both the keys and the offset. Rows with empty keys pin the defaults.
TEST(QuilloModel, IdentityRegistersFollowTheKeys) {
    struct Case {
        const char* keys;
        std::uint32_t offset;
        std::uint32_t want;
    };
    // Ranges are stored as first and last, not as a count: 64 + 16 - 1 = 79 goes to bit 16 with
    // bit 31 marking the range valid, and a count of 0 clears the whole word. The NVM size field
    // at bit 5 is a power of two over 512 words: 32768 / 512 = 64 = 2^6 gives 6, and 512 words
    // gives 0. The flash id reads with its two bytes swapped, 0x1234 as 0x3412.
    const Case cases[] = {
        {"", reg::kPfFunctionId, 0},
        {"pf_id = 5", reg::kPfFunctionId, 5},
        {"pf_id = 5", reg::kPortNumber + 4 * 5, 1},
        {"pf_id = 5", reg::kPortNumber, 1},
        {"pf_id = 5", reg::kPortNumber + 4 * 2, 2},
        {"pf_id = 2\nport = 3", reg::kPortNumber + 4 * 2, 3},
        {"queue_first = 64\nqueue_count = 16", reg::kQueueAlloc, 0x80000000u | 79u << 16 | 64u},
        {"queue_count = 0", reg::kQueueAlloc, 0},
        {"vf_first = 4\nvf_count = 8", reg::kVfRange, 0x80000000u | 11u << 8 | 4u},
        {"", reg::kVfRange, 0},
        {"pf_vectors = 129\nvf_vectors = 5", reg::kVectorCounts, 129u << 2 | 5u << 13},
        {"pf_count = 8", reg::kPfCount, 8},
        {"wide_function_numbers = true", reg::kFunctionMode, 0x10},
        {"flash_id = 0x1234", reg::kFlashId, 0x3412},
        {"max_frame = 1522", reg::kMaxFrame, 1522u << 16},
        {"debug_firmware = true", reg::kEmulationControl, 1},
        {"firmware_state = 0x30", reg::kFirmwareState, 0x300000},
        {"sr_words = 32768", reg::kNvmGeneral, 6u << 5 | 1u | 1u << 25},
        {"sr_words = 512", reg::kNvmGeneral, 1u | 1u << 25},
        {"reset_delay = 0", reg::kResetControl, 0},
        {"", reg::kResetControl, 8},
        {"", reg::kPciBarControl, 0x8 | 6u << 6},
        {"register_bar_bytes = \"16M\"", reg::kPciBarControl, 0x8 | 2u << 4 | 7u << 6},
        {"register_bar_bytes = \"4M\"", reg::kPciBarControl, 0},
    };
    // The keys take effect when the rig is constructed, so a row cannot reuse the previous one's
    // machine.
    for (const Case& c : cases) {
        QuilloRig rig(c.keys);
        ASSERT_TRUE(rig.ok()) << c.keys;
        EXPECT_EQ(rig.rd(c.offset), c.want) << c.keys << " at 0x" << std::hex << c.offset;
    }
}

TEST(QuilloModel, ReadOnlyIdentityIgnoresWritesAndTheTimerRunsOnTheVirtualClock) {
    QuilloRig rig("pf_id = 3");
    rig.wr(reg::kPfFunctionId, 9);
    rig.wr(reg::kNvmGeneral, 0);
    EXPECT_EQ(rig.rd(reg::kPfFunctionId), 3u);
    // Mask 0xE0 keeps bits 7:5, the size field; 6 there is the default of 32768 words, so the
    // write of 0 did not reach it.
    EXPECT_EQ(rig.rd(reg::kNvmGeneral) & 0xE0, 6u << 5);
    const std::uint32_t t0 = rig.rd(reg::kFreeRunningTimer);
    rig.advanceUs(1500);
    const std::uint32_t t1 = rig.rd(reg::kFreeRunningTimer);
    // One tick is one microsecond. The unsigned difference stays right if the counter wraps
    // between the two reads, and the upper bound leaves under 100 ticks of slack.
    EXPECT_GE(t1 - t0, 1500u);
    EXPECT_LT(t1 - t0, 1600u);
}

// The board is altered before the machine is built, because the refusal comes at construction:
// ok() turns false and the error text has to name the offending id.
TEST(QuilloModel, RefusesADeviceIdThatIsNotTheControllers) {
    kestrup_test::Board board = QuilloRig::Make("");
    board.functions[0].deviceId = 0xC967;
    kestrup_test::BoardMachine machine(board, "quillo");
    EXPECT_FALSE(machine.ok());
    EXPECT_TRUE(kestrup_test::Contains(machine.error(), "0xC967")) << machine.error();
}

TEST(QuilloModel, RegistersAreReachedThroughTheConfigurationWindowWithoutBar0) {
    QuilloRig rig("register_bar = false\npf_count = 6");
    // Access takes two steps: the register offset with the enable bit goes into the address word,
    // then the data word reads or writes that register. The address has to be set again before a
    // different register is used.
    rig.machine().configWrite(kBdf, QuilloModel::kConfigWindowAddress, 4,
                              reg::kPfCount | reg::kRegisterWindowEnable);
    EXPECT_EQ(rig.machine().configRead(kBdf, QuilloModel::kConfigWindowData, 4), 6u);
    rig.machine().configWrite(kBdf, QuilloModel::kConfigWindowAddress, 4,
                              reg::kToolsAqPf | reg::kRegisterWindowEnable);
    rig.machine().configWrite(kBdf, QuilloModel::kConfigWindowData, 4, 0x5);
    // peek looks at the model's register directly, so the write is checked without relying on the
    // window it came through.
    EXPECT_EQ(rig.model().peek(reg::kToolsAqPf), 5u);
}

TEST(QuilloModel, StuckBitsReadZero) {
    QuilloRig rig("stuck_register = 0x1C0AB4\nstuck_bits = 0x4\npf_count = 6");
    // pf_count 6 is binary 110; with bit 0x4 stuck at zero, 010 is left, which is 2.
    EXPECT_EQ(rig.rd(reg::kPfCount), 2u);
}

TEST(QuilloModel, EachRegisterSetIsAQueueOfItsOwn) {
    QuilloRig rig("firmware_version = \"6.80\"\napi_version = \"1.9\"\nfirmware_build = 0x1234");
    for (AqSet set : {AqSet::Pf, AqSet::Tools, AqSet::Vf})
        rig.program(set);
    // The Tools queue alone moves: the other two sets keep their heads.
    const Descriptor back = rig.send(AqSet::Tools, Command(aq::kGetVersion));
    // The whole flags word is compared, so an unexpected error flag fails here too.
    EXPECT_EQ(Get16(back, 0), 0x2000 | aq::kFlagDone | aq::kFlagComplete);
    EXPECT_EQ(Get16(back, 6), 0);
    // The reply carries the build as 32 bits at byte 20, then firmware major and minor at 24 and
    // 26 and API major and minor at 28 and 30, each 16 bits. "6.80" therefore yields the numbers 6
    // and 80.
    EXPECT_EQ(Get32(back, 20), 0x1234u);
    EXPECT_EQ(Get16(back, 24), 6);
    EXPECT_EQ(Get16(back, 26), 80);
    EXPECT_EQ(Get16(back, 28), 1);
    EXPECT_EQ(Get16(back, 30), 9);
    // These are the send-queue heads: 0x80300 belongs to the PF set, 0x6400 to the VF set and
    // 0x80340 to the Tools set, which alone has advanced by one.
    EXPECT_EQ(rig.rd(0x80300), 0u);
    EXPECT_EQ(rig.rd(0x6400), 0u);
    EXPECT_EQ(rig.rd(0x80340), 1u);
    EXPECT_EQ(Get16(rig.send(AqSet::Vf, Command(aq::kGetVersion)), 6), 0);
    EXPECT_EQ(Get16(rig.send(AqSet::Pf, Command(aq::kGetVersion)), 6), 0);
    // The log spans all three sets in the order the commands were sent. The size check is fatal
    // because the lines after it index the log.
    ASSERT_EQ(rig.model().commands().size(), 3u);
    EXPECT_EQ(rig.model().commands()[0].set, AqSet::Tools);
    EXPECT_EQ(rig.model().commands()[1].set, AqSet::Vf);
    EXPECT_EQ(rig.model().commands()[2].set, AqSet::Pf);
}

TEST(QuilloModel, ACommandTakesItsLatencyAndAQueueWrapsAtItsLength) {
    // The slow opcode 0x0004 is the PF context command sent below; it takes 5000 us in place of
    // the general 300 us. Each latency is bracketed: not done at 290, done at 310, then not done
    // at 4000 and done at 5100.
    QuilloRig rig("aq_latency_us = 300\nslow_opcode = 0x0004\nslow_opcode_us = 5000");
    rig.program(AqSet::Pf);
    rig.post(AqSet::Pf, Command(aq::kGetVersion));
    rig.advanceUs(290);
    EXPECT_FALSE(rig.done(AqSet::Pf));
    rig.advanceUs(20);
    EXPECT_TRUE(rig.done(AqSet::Pf));
    Descriptor context = Command(aq::kSetPfContext);
    rig.post(AqSet::Pf, context);
    rig.advanceUs(4000);
    EXPECT_FALSE(rig.done(AqSet::Pf));
    rig.advanceUs(1100);
    EXPECT_TRUE(rig.done(AqSet::Pf));
    // Two commands have already gone through, so two more full turns of the ring bring the head
    // back to 2 modulo its length.
    for (unsigned i = 0; i < 2 * kEntries; ++i)
        ASSERT_EQ(Get16(rig.send(AqSet::Pf, Command(aq::kGetVersion)), 6), 0) << i;
    EXPECT_EQ(rig.rd(0x80300), (2 + 2 * kEntries) % kEntries);
}

TEST(QuilloModel, BufferFlagsAndReturnCodes) {
    struct Case {
        const char* what;
        Descriptor d;
        std::size_t bytes;
        std::uint16_t want;
    };
    // The size is written both as the buffer length at byte 4 and as the read length at byte 18,
    // so the two agree and the flags or the size limits decide the outcome.
    auto read = [](std::uint16_t bytes, std::uint16_t flags) {
        Descriptor d = Command(aq::kNvmRead);
        Put16(d, 0, flags);
        Put16(d, 4, bytes);
        Put16(d, 18, bytes);
        return d;
    };
    // Flag 0x1000 announces a buffer, 0x0200 a large one and 0x0400 one that goes to the firmware.
    // 512 and 513 bytes sit on either side of the limit for the large flag, and 4097 is refused
    // even with it. The reads need no prior grant of the NVM resource.
    const Case cases[] = {
        {"512 bytes without the large flag", read(512, 0x3000), 512, aq::kRcOk},
        {"513 bytes without the large flag", read(513, 0x3000), 513, aq::kRcInvalid},
        {"513 bytes with the large flag", read(513, 0x3200), 513, aq::kRcOk},
        {"4097 bytes", read(4097, 0x3200), 4097, aq::kRcInvalid},
        {"a read without its buffer", read(16, 0x2000), 0, aq::kRcInvalid},
        {"a read with a buffer to the firmware", read(16, 0x3400), 16, aq::kRcInvalid},
        {"an unknown opcode", Command(0x0BAD), 0, aq::kRcNotSupported},
    };
    // All rows share one queue, so a refused command must also leave it able to take the next one.
    QuilloRig rig;
    rig.program(AqSet::Tools);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(c.bytes, 0xEE);
        const Descriptor back = rig.send(AqSet::Tools, c.d, c.bytes ? &buffer : nullptr);
        EXPECT_EQ(Get16(back, 6), c.want) << c.what;
        EXPECT_EQ((Get16(back, 0) & aq::kFlagError) != 0, c.want != 0) << c.what;
        // A refused command is still handed back as done and complete; the error flag and the
        // return code carry the failure.
        EXPECT_EQ(Get16(back, 0) & (aq::kFlagDone | aq::kFlagComplete), aq::kFlagDone | aq::kFlagComplete)
            << c.what;
    }
}

TEST(QuilloModel, NvmResourceGrantOwnedBusyAndExpiry) {
    QuilloRig rig("nvm_grant_ms = 1000");
    rig.program(AqSet::Pf);
    rig.program(AqSet::Tools);
    std::uint32_t time = 0;
    EXPECT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite, &time), aq::kRcOk);
    EXPECT_EQ(time, 1000u);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::ToolsQueue);
    // The holder asking again is told it holds it; another agent is told how long it still has to wait.
    EXPECT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessRead), aq::kRcOwned);
    // 400 ms of the 1000 ms grant pass, so 600 ms remain; 599 is accepted for time that the
    // requests themselves may use up.
    rig.advanceUs(400000);
    EXPECT_EQ(rig.requestNvm(AqSet::Pf, aq::kAccessRead, &time), aq::kRcBusy);
    EXPECT_GE(time, 599u);
    EXPECT_LE(time, 600u);
    // Releasing a resource held by another queue is refused.
    EXPECT_EQ(rig.releaseNvm(AqSet::Pf), aq::kRcNotPermitted);
    // The grant runs out: the firmware takes it back and the next agent gets it.
    rig.advanceUs(600000);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::Free);
    EXPECT_EQ(rig.requestNvm(AqSet::Pf, aq::kAccessRead), aq::kRcOk);
    EXPECT_EQ(rig.releaseNvm(AqSet::Pf), aq::kRcOk);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::Free);

    // The resource number sits at byte 16 and the access type at byte 18. An unknown resource
    // gives the no-entry code, while a known one with an access type other than read or write
    // gives the invalid code.
    Descriptor other = Command(aq::kRequestResource);
    Put16(other, 16, 7);
    Put16(other, 18, aq::kAccessRead);
    EXPECT_EQ(rig.retval(AqSet::Pf, other), aq::kRcNoEntry);
    Put16(other, 16, aq::kNvmResource);
    Put16(other, 18, 3);
    EXPECT_EQ(rig.retval(AqSet::Pf, other), aq::kRcInvalid);
}

TEST(QuilloModel, AnotherAgentHoldsTheNvmFromPowerOnAndAQueueShutdownDropsAHold) {
    QuilloRig rig("nvm_resource = \"other-agent\"\nnvm_held_ms = 250");
    rig.program(AqSet::Tools);
    std::uint32_t time = 0;
    EXPECT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessRead, &time), aq::kRcBusy);
    EXPECT_EQ(time, 250u);
    // The other agent's 250 ms run out here, which lets the same request succeed.
    rig.advanceUs(250000);
    EXPECT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessRead), aq::kRcOk);
    // No release is sent: the shutdown itself has to free the hold, or the resource would stay
    // taken until its grant expired.
    Descriptor shutdown = Command(aq::kQueueShutdown);
    Put32(shutdown, 16, 1);
    EXPECT_EQ(rig.retval(AqSet::Tools, shutdown), 0);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::Free);
}

TEST(QuilloModel, AStalledOpcodeWaitsUntilTheQueueIsProgrammedAgain) {
    // Opcode 0x0001 is the version command, and the count of 2 covers both loop passes; the third
    // attempt must succeed.
    QuilloRig rig("aq_fault = \"stall\"\naq_fault_opcode = 0x0001\naq_fault_count = 2");
    rig.program(AqSet::Tools);
    for (int attempt = 0; attempt < 2; ++attempt) {
        rig.post(AqSet::Tools, Command(aq::kGetVersion));
        EXPECT_FALSE(rig.waitDone(AqSet::Tools, 500000)) << attempt;
        // A stall is silent: the command never completes, yet the critical bit stays clear, which
        // sets it apart from the critical fault.
        EXPECT_EQ(rig.rd(reg::kToolsAsqLength) & reg::kLengthCritical, 0u);
        rig.program(AqSet::Tools);
    }
    EXPECT_EQ(Get16(rig.send(AqSet::Tools, Command(aq::kGetVersion)), 6), 0);
    ASSERT_EQ(rig.model().commands().size(), 3u);
    // 0xFFFF in the log marks a command that got no completion. Stalled commands are logged as
    // well, hence three entries.
    EXPECT_EQ(rig.model().commands()[0].retval, 0xFFFF);
    EXPECT_EQ(rig.model().commands()[2].retval, 0);
}

TEST(QuilloModel, ACriticalErrorShowsInTheSendLengthUntilTheQueueIsProgrammedAgain) {
    QuilloRig rig("aq_fault = \"critical\"\naq_fault_opcode = 0x0701\naq_fault_count = 1");
    rig.program(AqSet::Tools);
    std::vector<std::uint8_t> out(2);
    // The helper reports 0xFFFF when the read never completes, so this is not a code from the
    // firmware.
    EXPECT_EQ(rig.nvmRead(AqSet::Tools, 0, out), 0xFFFF);
    EXPECT_NE(rig.rd(reg::kToolsAsqLength) & reg::kLengthCritical, 0u);
    // Commands behind it wait too.
    rig.post(AqSet::Tools, Command(aq::kGetVersion));
    EXPECT_FALSE(rig.waitDone(AqSet::Tools, 10000));
    rig.program(AqSet::Tools);
    // Comparing the complete register shows that programming the queue cleared the critical bit
    // and restored length and enable. The fault's count of 1 is used up, so the read after it
    // works.
    EXPECT_EQ(rig.rd(reg::kToolsAsqLength), kEntries | reg::kLengthEnable);
    EXPECT_EQ(rig.nvmRead(AqSet::Tools, 0, out), 0);
}

TEST(QuilloModel, AForcedReturnCodeCompletesTheCommandWithItWhole) {
    QuilloRig rig(
        "aq_fault = \"retval\"\naq_fault_opcode = 0x0001\naq_fault_count = 1\naq_fault_retval = 0x010C");
    rig.program(AqSet::Pf);
    Descriptor back = rig.send(AqSet::Pf, Command(aq::kGetVersion));
    // The code has a non-zero high byte, so a model that kept just the low eight bits would return
    // 0x0C and fail.
    EXPECT_EQ(Get16(back, 6), 0x010C);
    EXPECT_NE(Get16(back, 0) & aq::kFlagError, 0);
    EXPECT_EQ(Get16(back, 24), 0) << "the command itself did nothing";
    back = rig.send(AqSet::Pf, Command(aq::kGetVersion));
    EXPECT_EQ(Get16(back, 6), 0);
    // The second command runs normally and fills in the firmware major version, 6 by default,
    // where the forced one left 0.
    EXPECT_EQ(Get16(back, 24), 6);
}

TEST(QuilloModel, ACriticalErrorCanLeaveTheToolsQueueToAnotherAgent) {
    // No opcode is configured, and the version command takes the fault all the same.
    QuilloRig rig("aq_fault = \"critical-foreign\"\naq_fault_count = 1");
    rig.program(AqSet::Tools);
    EXPECT_EQ(rig.retval(AqSet::Tools, Command(aq::kGetVersion)), 0xFFFF);
    EXPECT_EQ(rig.rd(reg::kToolsAsqBaseLow), std::uint32_t(QuilloModel::kForeignRing));
    // Enable and critical must both be set: the queue looks owned and running, but with a ring
    // that is not the one programmed above.
    EXPECT_EQ(rig.rd(reg::kToolsAsqLength) & (reg::kLengthEnable | reg::kLengthCritical),
              reg::kLengthEnable | reg::kLengthCritical);
}

TEST(QuilloModel, AForeignToolsOwnerLeavesItsRingInTheBaseRegisters) {
    QuilloRig rig("tools_owner = \"other\"");
    EXPECT_EQ(rig.rd(reg::kToolsAsqBaseLow), std::uint32_t(QuilloModel::kForeignRing));
    // The 64-bit ring address is split over two registers, so the high half is checked as well.
    EXPECT_EQ(rig.rd(reg::kToolsAsqBaseHigh), std::uint32_t(QuilloModel::kForeignRing >> 32));
    EXPECT_NE(rig.rd(reg::kToolsAsqLength) & reg::kLengthEnable, 0u);
    // Freeing the queue clears its length, and with it the enable bit, as well as its base.
    rig.model().freeToolsQueue();
    EXPECT_EQ(rig.rd(reg::kToolsAsqLength), 0u);
    EXPECT_EQ(rig.rd(reg::kToolsAsqBaseLow), 0u);
}

TEST(QuilloModel, EventsGoIntoPostedBuffersCutToTheirSize) {
    QuilloRig rig;
    // Receive buffers are 64 bytes, smaller than the 100-byte payload. The 80 poisoned bytes reach
    // 16 past the buffer's end, where an overrun would show.
    rig.program(AqSet::Pf, 64);
    const std::vector<std::uint8_t> poison(80, 0xEE);
    rig.machine().physWriteBlock(QuilloRig::ReceiveBuffer(AqSet::Pf, 0), poison.data(), poison.size());
    std::vector<std::uint8_t> payload(100);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = std::uint8_t(i);
    rig.model().postEvent(AqSet::Pf, 0x0680, payload, 0, aq::kFlagError);
    EXPECT_EQ(rig.receiveHead(AqSet::Pf), 1u);
    const Descriptor e = rig.event(AqSet::Pf, 0);
    EXPECT_EQ(Get16(e, 2), 0x0680);
    // The descriptor reports the 64 bytes stored, not the 100 offered, and carries the error flag
    // passed to postEvent.
    EXPECT_EQ(Get16(e, 4), 64);
    EXPECT_NE(Get16(e, 0) & aq::kFlagError, 0);
    std::vector<std::uint8_t> got(80, 0xEE);
    rig.machine().physReadBlock(QuilloRig::ReceiveBuffer(AqSet::Pf, 0), got.data(), got.size());
    EXPECT_EQ(got[63], 63);
    EXPECT_EQ(got[64], 0xEE) << "nothing beyond the posted buffer";

    // The ring holds entries - 1 events until the host hands slots back.
    for (unsigned i = 0; i < kEntries; ++i)
        rig.model().postEvent(AqSet::Pf, 0x0701, {});
    EXPECT_EQ(rig.receiveHead(AqSet::Pf), kEntries - 1);
    EXPECT_EQ(rig.model().eventsPosted(AqSet::Pf), kEntries - 1);
    // Moving the tail to 0 opens the last slot. One waiting event goes in without another
    // postEvent call, the head wraps to 0 and meets the tail, and delivery stops again at a total
    // of entries.
    rig.wr(hwasim::quillo::RegistersOf(AqSet::Pf).rqTail, 0);
    EXPECT_EQ(rig.receiveHead(AqSet::Pf), 0u);
    EXPECT_EQ(rig.model().eventsPosted(AqSet::Pf), kEntries);
    // A queue that is not enabled takes none.
    rig.model().postEvent(AqSet::Vf, 0x0701, {});
    EXPECT_EQ(rig.model().eventsDropped(AqSet::Vf), 1u);
}

TEST(QuilloModel, GenericCommands) {
    QuilloRig rig("pf_id = 1\nmac = \"00:AA:00:C9:40:10\"");
    rig.program(AqSet::Tools);
    Descriptor context = Command(aq::kSetPfContext);
    context[16] = 1;
    EXPECT_EQ(rig.retval(AqSet::Tools, context), 0);
    EXPECT_EQ(rig.model().toolsPfContext(), 1);

    std::vector<std::uint8_t> text = {'k', 'e', 's'};
    Descriptor version = QuilloRig::Indirect(aq::kDriverVersion, 3, true);
    // Stored low byte first, the number becomes the bytes 1, 2, 3, 4, which the model keeps in
    // front of the text from the buffer.
    Put32(version, 16, 0x04030201);
    EXPECT_EQ(rig.retval(AqSet::Tools, version, &text), 0);
    EXPECT_EQ(rig.model().driverVersion(), (std::vector<std::uint8_t>{1, 2, 3, 4, 'k', 'e', 's'}));

    // The 24 bytes hold 6-byte addresses. Index 5 ends the first one, 0x10 as configured; index 17
    // ends the third (bytes 12 to 17), whose last byte is one higher.
    std::vector<std::uint8_t> mac(24, 0);
    const Descriptor back = rig.send(AqSet::Tools, QuilloRig::Indirect(aq::kMacAddressRead, 24), &mac);
    EXPECT_EQ(Get16(back, 6), 0);
    EXPECT_EQ(Get16(back, 16), 0x0050);
    EXPECT_EQ(mac[5], 0x10);
    EXPECT_EQ(mac[17], 0x11);

    // Register commands take the offset at byte 16 and the value at byte 28, in both directions.
    Descriptor write = Command(aq::kDebugWriteRegister);
    Put32(write, 16, reg::kToolsAqPf);
    Put32(write, 28, 0x7);
    EXPECT_EQ(rig.retval(AqSet::Tools, write), 0);
    Descriptor read = Command(aq::kDebugReadRegister);
    Put32(read, 16, reg::kToolsAqPf);
    EXPECT_EQ(Get32(rig.send(AqSet::Tools, read), 28), 7u);
    // An offset of 0x400000 is refused with the invalid code rather than read as zero.
    Put32(read, 16, 0x400000);
    EXPECT_EQ(rig.retval(AqSet::Tools, read), aq::kRcInvalid);

    // The throttle registers are PF-indexed in the firmware's view: PF 1's copy is 4 beyond the offset of
    // its BAR, holds 12 bits, and PF 0's copy is not this function's.
    const std::uint32_t second = reg::kOtherCauseThrottle + reg::kOtherCauseThrottleStride;
    Put32(write, 16, second + 4);
    Put32(write, 28, 0xFFFFFFFF);
    EXPECT_EQ(rig.retval(AqSet::Tools, write), 0);
    // The same number names different registers in the two views: peek uses the BAR offset, so PF
    // 1's register is at second here but at second + 4 in the command. Of the 32 ones written, 12
    // remain.
    EXPECT_EQ(rig.model().peek(second), reg::kOtherCauseThrottleBits);
    Put32(read, 16, second + 4);
    EXPECT_EQ(Get32(rig.send(AqSet::Tools, read), 28), reg::kOtherCauseThrottleBits);
    // In the firmware's view this offset is PF 0's copy. The write reports success but changes
    // nothing here, and reading it back gives 0, so the return code alone does not prove that a
    // write took effect.
    Put32(write, 16, second);
    Put32(write, 28, 0x5);
    EXPECT_EQ(rig.retval(AqSet::Tools, write), 0);
    EXPECT_EQ(rig.model().peek(second), reg::kOtherCauseThrottleBits);
    Put32(read, 16, second);
    EXPECT_EQ(Get32(rig.send(AqSet::Tools, read), 28), 0u);
}

} // namespace
