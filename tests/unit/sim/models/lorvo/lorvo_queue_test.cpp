// The "lorvo" model's control queues: commands answered in their slots after the firmware's latency, each
// register set decoded on its own, the firmware's checks of every descriptor, events into posted slots,
// and the knobs that make the firmware misbehave.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// Follows one command the whole way round: the rig writes the descriptor into RAM, the write to
// the send tail offers it to the model, and after the latency the answer stands in the same slot
// and the head has moved past it. The command tests below take the same path, so they call
// StartQueue before they post and advance the time before they look for a reply.
TEST(LorvoQueues, VersionCommandIsAnsweredInItsSlotAfterTheLatency) {
    Rig rig("revision = 0");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::PfAdminq);
    const std::uint32_t slot = rig.Post(Transport::PfAdminq, Command(kOpGetVersion));
    const QueueRegs& q = kQueueRegs[std::size_t(Transport::PfAdminq)];
    EXPECT_EQ(rig.rd(q.send.head), 0u); // not yet answered
    rig.advanceUs(100);
    EXPECT_EQ(rig.rd(q.send.head), 1u);
    const Desc reply = rig.Slot(Transport::PfAdminq, slot);
    // The flags come back as Command set them, 0x2000 and nothing else, so the error flag is clear
    // as well.
    EXPECT_EQ(DescGet16(reply, 0), 0x2000);
    EXPECT_EQ(DescGet16(reply, 2), kOpGetVersion);
    EXPECT_EQ(DescGet16(reply, 6), kRetOk);
    EXPECT_EQ(reply[25], 4); // firmware 4.2.0
    EXPECT_EQ(reply[26], 2);
    EXPECT_EQ(reply[29], 1); // API 1.5
    EXPECT_EQ(reply[30], 5);
    // An ASSERT, since the next line indexes the log and an empty one must end the test first.
    ASSERT_EQ(rig.model().commands(Transport::PfAdminq).size(), 1u);
    EXPECT_EQ(rig.model().commands(Transport::PfAdminq)[0].opcode(), kOpGetVersion);
}

// Each transport gets an opcode of its own, so a command that reached the wrong register set would
// show up as a wrong opcode or a wrong count in some log. The API version is set to 2 because the
// default major version, 1, could not show that the key reached the set asked at the end.
TEST(LorvoQueues, EachRegisterSetIsDecodedOnItsOwn) {
    Rig rig("fw_api = \"2.0.0\"");
    ASSERT_TRUE(rig.ok()) << rig.error();
    for (std::size_t t = 0; t < kRingTransports; ++t)
        rig.StartQueue(Transport(t));
    // One command on each set, each with its own opcode: each set's log holds its own command only.
    for (std::size_t t = 0; t < kRingTransports; ++t)
        rig.Post(Transport(t), Command(std::uint16_t(0x0A50 + t)));
    // One wait serves all the rings, since their commands were posted at the same moment.
    rig.advanceUs(1000);
    for (std::size_t t = 0; t < kRingTransports; ++t) {
        SCOPED_TRACE(kQueueRegs[t].name);
        EXPECT_EQ(rig.rd(kQueueRegs[t].send.head), 1u);
        ASSERT_EQ(rig.model().commands(Transport(t)).size(), 1u);
        EXPECT_EQ(rig.model().commands(Transport(t))[0].opcode(), 0x0A50 + t);
        // None of these opcodes is known to the firmware, yet the commands are logged and the head
        // moves: a refusal is an answer too.
        EXPECT_EQ(DescGet16(rig.Slot(Transport(t), 0), 6), kRetBadOpcode);
    }
    // Csr lies outside the kRingTransports loop, so nothing was posted to it and its log must stay
    // empty.
    EXPECT_TRUE(rig.model().commands(Transport::Csr).empty());
    // The version reaches every set alike.
    EXPECT_EQ(rig.Send(Transport::Queue9, Command(kOpGetVersion))[29], 2);
}

TEST(LorvoQueues, ADisabledRingTakesNothingUntilItRunsAgain) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::ToolsAdminq);
    const QueueRegs& q = kQueueRegs[std::size_t(Transport::ToolsAdminq)];
    // The slot count stays and the enable bit goes, so the ring stops without losing its base or
    // its descriptors.
    rig.wr(q.send.length, kEntries); // enable bit clear
    // Post still writes slot 0 and moves the tail to 1. With the ring disabled that doorbell has
    // no effect, which the unmoved head and the empty log show.
    rig.Post(Transport::ToolsAdminq, Command(kOpGetVersion));
    rig.advanceUs(1000);
    EXPECT_EQ(rig.rd(q.send.head), 0u);
    EXPECT_TRUE(rig.model().commands(Transport::ToolsAdminq).empty());
    rig.wr(q.send.length, kRingEnable | kEntries);
    // The tail already holds 1, and no new descriptor is written. The write offers the one that
    // has been waiting in slot 0 since the ring was down.
    rig.wr(q.send.tail, 1); // the doorbell again
    rig.advanceUs(1000);
    EXPECT_EQ(rig.rd(q.send.head), 1u);
}

// What the firmware answers to descriptors that break its rules.
TEST(LorvoQueues, DescriptorChecks) {
    // One descriptor with the buffer that goes with it and the return code it must get. With
    // `address` false, Post neither writes the bytes nor fills in the address, so the descriptor's
    // address stays zero.
    struct Case {
        const char* what;
        Desc desc;
        std::size_t bytes; // the buffer posted with it
        bool address;      // its address in the descriptor
        std::uint16_t retval;
    };
    const std::vector<std::uint8_t> none;
    // Opcode 0x0BAD tells which check spoke. kRetInvalidArgument means the buffer rules refused
    // the descriptor before the opcode was looked at, and kRetBadOpcode means the buffer passed.
    // So 513 bytes with the large flag is well formed, while 512 with it and 513 without it are
    // not: the flag must be set exactly when the length is above 512.
    const Case cases[] = {
        {"no buffer", Command(kOpGetVersion), 0, true, kRetOk},
        {"unknown opcode", Command(0x0BAD), 0, true, kRetBadOpcode},
        {"buffer flag without a length", Command(kOpGetVersion, kFlagBuffer), 0, true, kRetInvalidArgument},
        {"length without the buffer flag", Command(kOpGetVersion, 0, 16), 16, true, kRetInvalidArgument},
        {"buffer without an address", Command(0x0BAD, kFlagBuffer, 16), 16, false, kRetInvalidArgument},
        {"513 bytes without the large flag", Command(0x0BAD, kFlagBuffer, 513), 513, true,
         kRetInvalidArgument},
        {"512 bytes with the large flag", Command(0x0BAD, kFlagBuffer | kFlagLargeBuffer, 512), 512, true,
         kRetInvalidArgument},
        {"513 bytes with the large flag", Command(0x0BAD, kFlagBuffer | kFlagLargeBuffer, 513), 513, true,
         kRetBadOpcode},
        {"longer than any buffer", Command(0x0BAD, kFlagBuffer | kFlagLargeBuffer, 4097), 4096, true,
         kRetInvalidArgument},
        {"a buffer for a command that takes none", Command(kOpGetVersion, kFlagBuffer, 16), 16, true,
         kRetInvalidArgument},
    };
    // One rig serves all ten cases. The ring has eight slots, so the last two cases reuse slots 0
    // and 1, and each reply has to be read before its slot comes round again.
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::PfAdminq);
    for (const Case& c : cases) {
        const std::uint32_t slot =
            rig.Post(Transport::PfAdminq, c.desc, std::vector<std::uint8_t>(c.bytes, 0x11), c.address);
        rig.advanceUs(1000);
        const Desc reply = rig.Slot(Transport::PfAdminq, slot);
        EXPECT_EQ(DescGet16(reply, 6), c.retval) << c.what;
        // The error flag and the return code must agree: set with any code but kRetOk, clear with
        // kRetOk.
        EXPECT_EQ((DescGet16(reply, 0) & kFlagError) != 0, c.retval != kRetOk) << c.what;
    }
    // Refused descriptors are logged like accepted ones, so the log counts ten.
    EXPECT_EQ(rig.model().commands(Transport::PfAdminq).size(), std::size(cases));
}

// Covers both directions of a buffer: the driver's name, which the firmware reads, and the MAC
// addresses, which it writes. The function is PF 1 of two ports, so its own address differs from
// the first port's entry.
TEST(LorvoQueues, BufferCommandsReadAndWriteTheirBuffers) {
    Rig rig("ports = 2\npf_number = 1");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::PfAdminq);
    // 600 bytes are above the 512 limit and so need the large flag. The zero at index 5 ends the
    // name after five letters, though the buffer goes on with more 0x41.
    std::vector<std::uint8_t> name(600, 0x41);
    name[5] = 0;
    Desc reply =
        rig.Send(Transport::PfAdminq,
                 Command(kOpDriverVersion, kFlagBuffer | kFlagFirmwareReads | kFlagLargeBuffer, 600), name);
    EXPECT_EQ(DescGet16(reply, 6), kRetOk);
    EXPECT_EQ(rig.model().driverName(), "AAAAA");
    // Without 0x0400 the firmware has nothing to read.
    reply = rig.Send(Transport::PfAdminq, Command(kOpDriverVersion, kFlagBuffer, 16), name);
    EXPECT_EQ(DescGet16(reply, 6), kRetInvalidArgument);

    // The PF's own address, or every port's (byte 19); entries as many as fit.
    Desc fetch = Command(kOpFetchMacAddresses, kFlagBuffer, 24);
    // Post is used here instead of Send because the slot number is needed to find the buffer
    // afterwards. The 0xEE filling shows which bytes the firmware wrote.
    std::uint32_t slot = rig.Post(Transport::PfAdminq, fetch, std::vector<std::uint8_t>(24, 0xEE));
    rig.advanceUs(1000);
    reply = rig.Slot(Transport::PfAdminq, slot);
    // One entry takes 8 bytes. The buffer has room for three, but the length reports what was
    // written, not what was offered.
    EXPECT_EQ(DescGet16(reply, 4), 8);
    EXPECT_EQ(reply[20], 1);
    // Nine bytes are read for an entry of eight: the last must still be 0xEE, so nothing was
    // written past the reported length.
    EXPECT_EQ(rig.Bytes(Rig::SendBuffer(Transport::PfAdminq, slot), 9),
              (std::vector<std::uint8_t>{1, 0, 0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02, 0xEE}));
    fetch[19] = 1;
    slot = rig.Post(Transport::PfAdminq, fetch, std::vector<std::uint8_t>(24, 0xEE));
    rig.advanceUs(1000);
    reply = rig.Slot(Transport::PfAdminq, slot);
    EXPECT_EQ(DescGet16(reply, 4), 16);
    EXPECT_EQ(reply[20], 2);
    // The second entry starts at byte 8 and equals the one read above, because PF 1's own address
    // is the second port's.
    EXPECT_EQ(rig.Bytes(Rig::SendBuffer(Transport::PfAdminq, slot) + 8, 8),
              (std::vector<std::uint8_t>{1, 0, 0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02}));
    // The firmware does not read a buffer it writes.
    reply = rig.Send(Transport::PfAdminq, Command(kOpFetchMacAddresses, kFlagBuffer | kFlagFirmwareReads, 16),
                     std::vector<std::uint8_t>(16));
    EXPECT_EQ(DescGet16(reply, 6), kRetInvalidArgument);
}

TEST(LorvoQueues, SetPfContextNamesAPf) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::ToolsAdminq);
    EXPECT_EQ(rig.model().pfContext(), -1);
    Desc d = Command(kOpSetPfContext);
    // Byte 16 names the PF. The same `d` can be sent again with another number, since Post works
    // on its own copy and the reply goes into RAM.
    d[16] = 5;
    EXPECT_EQ(DescGet16(rig.Send(Transport::ToolsAdminq, d), 6), kRetOk);
    EXPECT_EQ(rig.model().pfContext(), 5);
    d[16] = 8;
    EXPECT_EQ(DescGet16(rig.Send(Transport::ToolsAdminq, d), 6), kRetInvalidArgument);
    // The refused 8 leaves the earlier choice of 5 in place.
    EXPECT_EQ(rig.model().pfContext(), 5);
}

TEST(LorvoQueues, FirmwareKnobs) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    // A reference to the model's live knobs: a change here acts on the commands that follow, so a
    // knob is put back before the next one is tried.
    LorvoKnobs& k = rig.model().knobs();
    const QueueRegs& q = kQueueRegs[std::size_t(Transport::PfAdminq)];
    rig.StartQueue(Transport::PfAdminq);

    // A return code, for every command or for one opcode.
    k.fwReturnCode = 12;
    Desc reply = rig.Send(Transport::PfAdminq, Command(kOpGetVersion));
    EXPECT_EQ(DescGet16(reply, 6), 12);
    EXPECT_NE(DescGet16(reply, 0) & kFlagError, 0);
    EXPECT_EQ(reply[29], 0); // refused: nothing answered
    // With an opcode named, the code hits that command alone: the version command succeeds again
    // while kOpSetPfContext gets 12.
    k.fwReturnOpcode = kOpSetPfContext;
    EXPECT_EQ(DescGet16(rig.Send(Transport::PfAdminq, Command(kOpGetVersion)), 6), kRetOk);
    EXPECT_EQ(DescGet16(rig.Send(Transport::PfAdminq, Command(kOpSetPfContext)), 6), 12);
    k.fwReturnCode = 0;

    // Another opcode in the reply.
    k.replyOpcode = 0x0002;
    EXPECT_EQ(DescGet16(rig.Send(Transport::PfAdminq, Command(kOpGetVersion)), 2), 0x0002);
    k.replyOpcode = 0;

    // A reply naming more bytes than its buffer: only the buffer's bytes are written.
    k.datalenBeyond = 8;
    // The command offers 16 bytes but 24 are posted, so that 8 marked bytes lie behind the buffer
    // and would show a write past its end.
    const std::uint32_t slot = rig.Post(Transport::PfAdminq, Command(kOpFetchMacAddresses, kFlagBuffer, 16),
                                        std::vector<std::uint8_t>(24, 0xEE));
    rig.advanceUs(1000);
    // The single entry takes 8 bytes and the knob adds 8, so the reply claims 16.
    EXPECT_EQ(DescGet16(rig.Slot(Transport::PfAdminq, slot), 4), 16);
    // From byte 8 on this covers the unused half of the buffer and the 8 bytes behind it. All are
    // still 0xEE, so the knob changes the reported length and not the data.
    EXPECT_EQ(rig.Bytes(Rig::SendBuffer(Transport::PfAdminq, slot) + 8, 16),
              (std::vector<std::uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                         0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(DescGet16(rig.Send(Transport::PfAdminq, Command(kOpGetVersion)), 4), 0); // no buffer: no length
    k.datalenBeyond = 0;

    // The head reads one past the last slot.
    k.headOverrun = true;
    // Slots run from 0 to 7, so a head of 8 is a value no working ring shows.
    EXPECT_EQ(rig.rd(q.send.head), kEntries);
    // The register as read equals the model's stored value, so the knob leaves the receive head
    // alone.
    EXPECT_EQ(rig.rd(q.receive.head), rig.model().reg(q.receive.head));
    k.headOverrun = false;

    // Never complete: the head stays and nothing is logged.
    const std::uint32_t head = rig.rd(q.send.head);
    const std::size_t logged = rig.model().commands(Transport::PfAdminq).size();
    k.fwNeverComplete = true;
    rig.Post(Transport::PfAdminq, Command(kOpGetVersion));
    // Three hundred times the wait that Send allows, so a slow answer cannot be mistaken for a
    // missing one.
    rig.advanceUs(300'000);
    EXPECT_EQ(rig.rd(q.send.head), head);
    EXPECT_EQ(rig.model().commands(Transport::PfAdminq).size(), logged);
}

TEST(LorvoQueues, EventsGoIntoPostedSlotsAndWaitForFreeOnes) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    // Held while the ring is down.
    rig.model().postEvent(Transport::Mailbox, FirmwareEvent{.opcode = 0x0801, .data = {1, 2, 3}});
    EXPECT_EQ(rig.model().pendingEvents(Transport::Mailbox), 1u);
    // While StartQueue sets the ring up, head and tail are both 0 and no slot is free. The held
    // event goes out when the tail moves to 7, after the slots have their buffers, and no time has
    // to pass for it.
    rig.StartQueue(Transport::Mailbox);
    EXPECT_EQ(rig.model().pendingEvents(Transport::Mailbox), 0u);
    const QueueRegs& q = kQueueRegs[std::size_t(Transport::Mailbox)];
    EXPECT_EQ(rig.rd(q.receive.head), 1u);
    Desc ev = rig.Slot(Transport::Mailbox, 0, false);
    EXPECT_EQ(DescGet16(ev, 2), 0x0801);
    // The length is now that of the event's data; Repost had put the buffer's size, 4096, in this
    // field.
    EXPECT_EQ(DescGet16(ev, 4), 3);
    EXPECT_EQ(rig.Bytes(Rig::ReceiveBuffer(Transport::Mailbox, 0), 3), (std::vector<std::uint8_t>{1, 2, 3}));

    // An error event is delivered with its flag; the ring fills up to the slot before its tail.
    for (int i = 0; i < 8; ++i)
        rig.model().postEvent(Transport::Mailbox,
                              FirmwareEvent{.opcode = std::uint16_t(0x0900 + i),
                                            .retval = std::uint16_t(i == 0 ? 5 : 0),
                                            .flags = std::uint16_t(i == 0 ? kFlagError : 0),
                                            .params = {0xAB},
                                            .data = {}});
    // The head stood at 1 and the tail at 7, which leaves slots 1 to 6 for 0x0900 to 0x0905. The
    // head stops on the tail, and 0x0906 and 0x0907 wait.
    EXPECT_EQ(rig.rd(q.receive.head), kEntries - 1);
    EXPECT_EQ(rig.model().pendingEvents(Transport::Mailbox), 2u);
    ev = rig.Slot(Transport::Mailbox, 1, false);
    EXPECT_EQ(DescGet16(ev, 0) & kFlagError, kFlagError);
    EXPECT_EQ(DescGet16(ev, 6), 5);
    EXPECT_EQ(DescGet16(ev, 4), 0);
    EXPECT_EQ(ev[16], 0xAB);
    // Taking slot 0 back (the tail moves onto it) frees one more slot.
    rig.Repost(Transport::Mailbox, 0);
    // Slot 7 becomes free by this, not slot 0, since the model fills up to the tail but not the
    // tail's own slot. Event 0x0906 goes there, the head wraps from 7 to 0 and meets the tail
    // again, and 0x0907 goes on waiting.
    rig.wr(q.receive.tail, 0);
    EXPECT_EQ(rig.rd(q.receive.head), 0u);
    EXPECT_EQ(rig.model().pendingEvents(Transport::Mailbox), 1u);
    EXPECT_EQ(DescGet16(rig.Slot(Transport::Mailbox, 7, false), 2), 0x0906);
}

TEST(LorvoQueues, APfResetTakesTheQueuesDown) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::PfAdminq);
    rig.Post(Transport::PfAdminq, Command(kOpGetVersion));
    // The reset comes before any time has passed, so the posted command is still unanswered. It is
    // dropped: even after the wait the log is empty.
    rig.wr(kPfReset, 1);
    rig.advanceUs(1000);
    EXPECT_TRUE(rig.model().commands(Transport::PfAdminq).empty());
    // The enable bit is gone along with the slot count, so the host has to set the ring up again
    // before it can use it.
    EXPECT_EQ(rig.rd(kQueueRegs[0].send.length), 0u);
}

} // namespace
} // namespace lorvotest
