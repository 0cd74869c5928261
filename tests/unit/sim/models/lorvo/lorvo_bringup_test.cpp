// The "lorvo" model's bring-up side: the resets with their in-progress time and the units coming up, the
// firmware resources between agents, the switch resource ids, the switch configuration in pages and the
// VSIs.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

TEST(LorvoResets, CoreGlobalAndEmpResetsRunThenBringTheUnitsUp) {
    // `kind` is both the value shown in the progress register and, less one, the trigger's bit:
    // kind 3 writes 0x4 and reads back as 3. Each kind gets a fresh machine, so the list of resets
    // holds just one entry.
    for (unsigned kind : {1u, 2u, 3u}) {
        SCOPED_TRACE(kind);
        Rig rig;
        ASSERT_TRUE(rig.ok()) << rig.error();
        // Two queues are enabled first, so that the zero lengths checked after the reset show them
        // being shut down and not merely never started.
        rig.StartQueue(kAq);
        rig.StartQueue(Transport::Sideband);
        EXPECT_EQ(rig.rd(kResetDelay), 2u);
        rig.wr(kResetTrigger, 1u << (kind - 1));
        EXPECT_EQ(rig.rd(kResetTrigger), 0u); // the trigger clears itself
        EXPECT_EQ(rig.model().resets(), std::vector<unsigned>{kind});
        // Every control queue went down with it.
        for (const QueueRegs& q : kQueueRegs)
            EXPECT_EQ(rig.rd(q.send.length) | rig.rd(q.receive.length), 0u) << q.name;

        // The reset has two phases. For 200 ms the progress register names the kind and the core's
        // done bit is off, while the other done bits stay set. Then progress reads 0, but the core
        // bit takes another 100 ms to return, so a host that watches progress alone would go on
        // too early.
        EXPECT_EQ(rig.rd(kResetProgress), kind);
        EXPECT_EQ(rig.rd(kResetDone), kResetDoneAll & ~kResetDoneCore);
        rig.advanceUs(199'000);
        EXPECT_EQ(rig.rd(kResetProgress), kind);
        rig.advanceUs(1'000);
        EXPECT_EQ(rig.rd(kResetProgress), 0u);
        EXPECT_EQ(rig.rd(kResetDone) & kResetDoneCore, 0u);
        rig.advanceUs(100'000);
        EXPECT_EQ(rig.rd(kResetDone), kResetDoneAll);
    }
}

TEST(LorvoResets, HangingResetsNeverEnd) {
    Rig rig("reset_hangs = true\npf_reset_hangs = true\nreset_delay = 5");
    ASSERT_TRUE(rig.ok()) << rig.error();
    EXPECT_EQ(rig.rd(kResetDelay), 5u);
    rig.StartQueue(kAq);
    // The function reset bit clears itself when a reset ends. Here it stays at 1, the queue keeps
    // its enable bit and length, and the model records no reset.
    rig.wr(kPfReset, 1);
    EXPECT_EQ(rig.rd(kPfReset), 1u);
    EXPECT_EQ(rig.rd(kQueueRegs[0].send.length), kRingEnable | kEntries); // nothing was reset
    EXPECT_TRUE(rig.model().resets().empty());
    // Writing 2 sets bit 1, which is kind 2. After 10 s the progress register still names it and
    // the core's done bit is still off.
    rig.wr(kResetTrigger, 2);
    rig.advanceUs(10'000'000);
    EXPECT_EQ(rig.rd(kResetProgress), 2u);
    EXPECT_EQ(rig.rd(kResetDone) & kResetDoneCore, 0u);
}

Desc Request(std::uint16_t id, std::uint32_t timeoutMs, std::uint16_t access = kResourceWrite) {
    return Rig::ResourceRequest(id, timeoutMs, access);
}
Desc Release(std::uint16_t id) {
    return Rig::ResourceRelease(id);
}

TEST(LorvoResources, OneHolderAtATimeUntilReleaseOrItsTimeRunsOut) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    Answer a = rig.Exchange(kAq, Request(kResourceNvm, 100));
    EXPECT_EQ(a.retval(), kRetOk);
    EXPECT_EQ(DescGet32(a.desc, 20), 100u);
    EXPECT_EQ(rig.model().resourceHolder(kResourceNvm), Holder::Host);
    // The host's own hold also answers busy, and asking again does not renew it. The exchange
    // takes 1 ms of machine time, so 99 of the 100 ms are left in bytes 20 to 23.
    a = rig.Exchange(kAq, Request(kResourceNvm, 100));
    EXPECT_EQ(a.retval(), kRetBusy);
    EXPECT_EQ(DescGet32(a.desc, 20), 99u); // what is left of the host's own hold
    EXPECT_EQ(rig.Exchange(kAq, Release(kResourceNvm)).retval(), kRetOk);
    EXPECT_EQ(rig.model().resourceHolder(kResourceNvm), Holder::None);
    // A release sent again (its answer lost) is answered as done.
    EXPECT_EQ(rig.Exchange(kAq, Release(kResourceNvm)).retval(), kRetOk);
    // A hold that is never given back ends with its time.
    EXPECT_EQ(rig.Exchange(kAq, Request(kResourceChangeLock, 30)).retval(), kRetOk);
    // No release is sent: waiting out the granted 30 ms is enough to free the lock, and the next
    // request for it is granted.
    rig.advanceUs(30'000);
    EXPECT_EQ(rig.model().resourceHolder(kResourceChangeLock), Holder::None);
    EXPECT_EQ(rig.Exchange(kAq, Request(kResourceChangeLock, 30)).retval(), kRetOk);

    // A resource id of 2 and an access value of 3 are both refused as invalid arguments, though
    // the rest of each request is well formed.
    EXPECT_EQ(rig.Exchange(kAq, Request(2, 30)).retval(), kRetInvalidArgument);
    EXPECT_EQ(rig.Exchange(kAq, Request(kResourceNvm, 30, 3)).retval(), kRetInvalidArgument);
}

TEST(LorvoResources, AnotherAgentsHoldAnswersBusyWithItsRemainingTime) {
    for (std::uint16_t id : {kResourceNvm, kResourceChangeLock, kResourceGlobalConfig}) {
        SCOPED_TRACE(id);
        Rig rig("agent_resource = " + std::to_string(id)); // 25 ms
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        EXPECT_EQ(rig.model().resourceHolder(id), Holder::Agent);
        // The rounds start 10 ms apart, so the agent's 25 ms hold is seen with 25, 15 and 5 ms
        // left. The 1000 ms the host asks for does not affect these answers.
        for (std::uint32_t remaining : {25u, 15u, 5u}) {
            const Answer a = rig.Exchange(kAq, Request(id, 1000));
            EXPECT_EQ(a.retval(), kRetBusy);
            EXPECT_EQ(DescGet32(a.desc, 20), remaining);
            if (id == kResourceGlobalConfig) {
                EXPECT_EQ(DescGet16(a.desc, 28), kGlobalConfigBusy);
            }
            EXPECT_EQ(rig.Exchange(kAq, Release(id)).retval(), kRetNotPermitted); // not ours to give
            // The request and the release above take 1 ms each, so 8 ms more makes the round
            // exactly 10 ms. Another exchange in this loop would shift the expected times.
            rig.advanceUs(10'000 - 2'000);
        }
        // Three rounds make 30 ms, which is past the agent's 25 ms, so the same request is now
        // granted.
        const Answer granted = rig.Exchange(kAq, Request(id, 1000));
        EXPECT_EQ(granted.retval(), kRetOk);
        EXPECT_EQ(DescGet16(granted.desc, 28), kGlobalConfigAcquired);
    }

    Rig done("global_config_done = true");
    ASSERT_TRUE(done.ok()) << done.error();
    done.StartQueue(kAq);
    // When the global configuration is already done, the answer says so in its status word and
    // gives a time of 0, whatever the host asked for.
    const Answer a = done.Exchange(kAq, Request(kResourceGlobalConfig, 60000));
    EXPECT_EQ(DescGet16(a.desc, 28), kGlobalConfigDone);
    EXPECT_EQ(DescGet32(a.desc, 20), 0u);

    // Held for good: the firmware names a fixed remaining time, again and again.
    Rig forGood("agent_resource = 1\nagent_hold_us = 0");
    // A hold time of 0 means that the hold does not expire: after 5 s the answer still names 1000
    // ms.
    ASSERT_TRUE(forGood.ok()) << forGood.error();
    forGood.StartQueue(kAq);
    forGood.advanceUs(5'000'000);
    EXPECT_EQ(DescGet32(forGood.Exchange(kAq, Request(kResourceNvm, 10)).desc, 20), 1000u);
    // A hold can also be placed while the machine runs; its second argument is the remaining time
    // that the busy answer reports.
    forGood.model().holdResource(kResourceChangeLock, 40);
    EXPECT_EQ(DescGet32(forGood.Exchange(kAq, Request(kResourceChangeLock, 10)).desc, 20), 40u);
}

TEST(LorvoResources, StalledCommandsWaitForALaterDoorbell) {
    Rig rig("fw_stall_count = 3\nfw_stall_opcode = 0x0009");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // Only the opcode named in the keys is stalled, so this request is answered at once and leaves
    // the releases as the first commands to get stuck.
    ASSERT_EQ(rig.Exchange(kAq, Request(kResourceNvm, 1000)).retval(), kRetOk);
    std::vector<std::uint32_t> slots;
    for (int i = 0; i < 4; ++i) {
        slots.push_back(rig.Post(kAq, Release(kResourceNvm)));
        // A quarter of a second passes after each doorbell, which shows that time alone does not
        // move a stalled command. The fourth doorbell gets all four releases answered, so the head
        // jumps from the first slot to one past the last.
        rig.advanceUs(250'000);
        // The first three doorbells leave the head on the first release.
        EXPECT_EQ(rig.rd(kQueueRegs[0].send.head), i < 3 ? slots[0] : slots.back() + 1) << i;
    }
    // The request and four releases make five: a stalled command is recorded once, however many
    // doorbells it waits for. The three surplus releases do no harm, as the resource is already
    // free by then.
    EXPECT_EQ(rig.model().commands(kAq).size(), 5u);
    EXPECT_EQ(rig.model().resourceHolder(kResourceNvm), Holder::None);
}

// An allocate or free of switch resource ids: one element {type, count, ids}.
Answer Ids(Rig& rig, std::uint16_t opcode, std::uint16_t type, std::vector<std::uint16_t> ids) {
    // The buffer holds the type in bytes 0 and 1, the count in bytes 2 and 3, and then two bytes
    // for each id, so two ids take 8 bytes.
    std::vector<std::uint8_t> b(4 + 2 * ids.size());
    PutLe(b, 0, type, 2);
    PutLe(b, 2, ids.size(), 2);
    for (std::size_t i = 0; i < ids.size(); ++i)
        PutLe(b, 4 + 2 * i, ids[i], 2);
    Desc d = BufferCommand(opcode, b.size(), true);
    // The descriptor carries the number of elements in the buffer, not the number of ids.
    DescPut16(d, 16, 1);
    return rig.Exchange(kAq, d, b);
}

TEST(LorvoResourceIds, AllocatedFromEachTypesPoolAndFreedAllOrNothing) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // The 0xFFFF entries are placeholders that the answer overwrites with the ids handed out, here
    // 0 and 1, low byte first.
    Answer a = Ids(rig, kOpAllocResources, 3, {0xFFFF, 0xFFFF});
    EXPECT_EQ(a.retval(), kRetOk);
    EXPECT_EQ(std::vector<std::uint8_t>(a.buffer.begin() + 4, a.buffer.end()),
              (std::vector<std::uint8_t>{0, 0, 1, 0}));
    // A shared recipe id comes after the firmware's own recipes.
    a = Ids(rig, kOpAllocResources, 0x85, {0});
    EXPECT_EQ(a.buffer[4], 16);
    // The id asked for under type 0x85 is found in pool 5, so the 0x80 bit is not part of the
    // pool's number.
    EXPECT_TRUE(rig.model().resourceIds(5).contains(16));

    // Id 7 was never allocated, so the whole request is refused and id 1, although valid, stays
    // allocated.
    EXPECT_EQ(Ids(rig, kOpFreeResources, 3, {1, 7}).retval(), kRetNoElement);
    EXPECT_EQ(rig.model().resourceIds(3), (std::set<std::uint16_t>{0, 1}));
    EXPECT_EQ(Ids(rig, kOpFreeResources, 3, {1}).retval(), kRetOk);
    EXPECT_EQ(rig.model().resourceIds(3), (std::set<std::uint16_t>{0}));
    // 49 ids are more than this pool has left, so the request is refused.
    EXPECT_EQ(Ids(rig, kOpAllocResources, 5, std::vector<std::uint16_t>(49)).retval(), kRetNoSpace);
}

// Reads the switch configuration page by page; the elements and the number of commands.
struct SwitchConfig {
    std::vector<std::array<std::uint16_t, 3>> elements;
    int commands = 0;
};
SwitchConfig ReadSwitchConfig(Rig& rig) {
    SwitchConfig cfg;
    std::uint16_t next = 0;
    // A next value of 0 both starts the walk and ends it, which is why the test comes after the
    // first command. The limit of 20 commands keeps a next value that never returns to 0 from
    // looping forever.
    do {
        Desc d = BufferCommand(kOpGetSwitchConfig, 2048, false);
        DescPut16(d, 18, next);
        const Answer a = rig.Exchange(kAq, d, std::vector<std::uint8_t>(2048));
        EXPECT_EQ(a.retval(), kRetOk);
        ++cfg.commands;
        // The answer's descriptor tells how many elements the page holds, and only those are read
        // from the 2048-byte buffer. Bytes 18 and 19 carry the first element wanted on the way in
        // and the next one on the way out.
        for (std::uint16_t i = 0; i < DescGet16(a.desc, 20); ++i) {
            const std::size_t at = i * kSwitchElementBytes;
            cfg.elements.push_back({Le16(a.buffer, at), Le16(a.buffer, at + 2), Le16(a.buffer, at + 4)});
        }
        next = DescGet16(a.desc, 18);
    } while (next != 0 && cfg.commands < 20);
    return cfg;
}

TEST(LorvoSwitchConfig, ElementsInPages) {
    struct Case {
        std::string keys;
        std::vector<std::uint16_t> firstWords; // number | type << 14
        int commands;
    };
    // The first words decode by the shift above: 0x8100 is type 2 with number 0x100, and 0xC000 is
    // type 3 with number 0. In the last case five elements at two to a page need three commands.
    const Case cases[] = {
        {"pf_number = 1\nports = 2", {0x0001, 0x8001}, 1},
        {"device = 0xD110\nports = 3", {0x0000, 0x0001, 0x0002, 0x8000}, 1},
        {"sw_extra_port = true", {0x0000, 0x0001, 0x8000}, 1},
        {"sw_invalid_elements = 2\nsw_extra_vsi = true\nsw_page_elements = 2",
         {0xC000, 0xC000, 0x0000, 0x8000, 0x8100},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig rig(c.keys);
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        const SwitchConfig cfg = ReadSwitchConfig(rig);
        std::vector<std::uint16_t> words;
        for (const auto& e : cfg.elements)
            words.push_back(e[0]);
        EXPECT_EQ(words, c.firstWords);
        EXPECT_EQ(cfg.commands, c.commands);
        EXPECT_EQ(cfg.elements.back()[2], rig.model().pf()); // the PF number word
    }
}

TEST(LorvoSwitchConfig, AStuckNextElementRepeatsItself) {
    Rig rig("sw_next_stuck = true");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // Starting at 0 the answer points to 1, and starting at 1 it points to 1 again, so a host that
    // follows it makes no progress. The commands are sent directly because ReadSwitchConfig would
    // run to its limit.
    for (std::uint16_t first : {0, 1, 1}) {
        Desc d = BufferCommand(kOpGetSwitchConfig, 2048, false);
        DescPut16(d, 18, first);
        EXPECT_EQ(DescGet16(rig.Exchange(kAq, d, std::vector<std::uint8_t>(2048)).desc, 18), 1);
    }
}

Desc Vsi(std::uint16_t opcode, std::uint16_t number) {
    // Add and update send the properties in the buffer, get supplies a buffer to be filled, and
    // free needs none.
    Desc d = opcode == kOpAddVsi || opcode == kOpUpdateVsi ? BufferCommand(opcode, kVsiPropertiesBytes, true)
             : opcode == kOpGetVsiParams                   ? BufferCommand(opcode, kVsiPropertiesBytes, false)
                                                           : Command(opcode);
    DescPut16(d, 16, number);
    return d;
}

TEST(LorvoVsis, AddUpdateGetAndFree) {
    Rig rig("pf_number = 0");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    const std::vector<std::uint8_t> props(kVsiPropertiesBytes, 0x5A);
    // The PF's own VSI exists: the given number is taken; without it the firmware picks the lowest free.
    EXPECT_EQ(rig.Exchange(kAq, Vsi(kOpAddVsi, kVsiNumberGiven | 0), props).retval(), kRetExists);
    // Without the number-given bit the 0 is not a request for VSI 0. The firmware picks 1, and the
    // answer also counts 2 VSIs in use and the rest of kVsiCount free.
    Answer added = rig.Exchange(kAq, Vsi(kOpAddVsi, 0), props);
    EXPECT_EQ(added.retval(), kRetOk);
    EXPECT_EQ(DescGet16(added.desc, 16), 1);
    EXPECT_EQ(DescGet16(added.desc, 20), 2);
    EXPECT_EQ(DescGet16(added.desc, 22), kVsiCount - 2);
    const auto& stored = rig.model().vsiProperties(1);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), props);

    std::vector<std::uint8_t> other(kVsiPropertiesBytes, 0x11);
    EXPECT_EQ(rig.Exchange(kAq, Vsi(kOpUpdateVsi, kVsiNumberGiven | 1), other).retval(), kRetOk);
    const Answer got =
        rig.Exchange(kAq, Vsi(kOpGetVsiParams, kVsiNumberGiven | 1), std::vector<std::uint8_t>(128));
    EXPECT_EQ(got.buffer, other);
    EXPECT_EQ(rig.Exchange(kAq, Vsi(kOpUpdateVsi, 1), other).retval(), kRetInvalidArgument); // no bit 15

    // Freed with its number kept, the number is not handed out again; freed for good, it is.
    Desc keep = Vsi(kOpFreeVsi, kVsiNumberGiven | 1);
    // The 1 in this word keeps the number reserved after the free. A second free then finds no
    // such element, and an add without a number skips 1 and gets 2.
    DescPut16(keep, 18, 1);
    EXPECT_EQ(rig.Exchange(kAq, keep).retval(), kRetOk);
    EXPECT_FALSE(rig.model().vsiInUse(1));
    EXPECT_EQ(rig.Exchange(kAq, Vsi(kOpFreeVsi, kVsiNumberGiven | 1)).retval(), kRetNoElement);
    EXPECT_EQ(DescGet16(rig.Exchange(kAq, Vsi(kOpAddVsi, 0), props).desc, 16), 2);
    // A kept number can still be claimed by naming it. Freed afterwards without the keep word, it
    // returns to the pool, and the next add gets 1 while 2 is still in use.
    EXPECT_EQ(rig.Exchange(kAq, Vsi(kOpAddVsi, kVsiNumberGiven | 1), props).retval(), kRetOk);
    EXPECT_EQ(rig.Exchange(kAq, Vsi(kOpFreeVsi, kVsiNumberGiven | 1)).retval(), kRetOk);
    EXPECT_EQ(DescGet16(rig.Exchange(kAq, Vsi(kOpAddVsi, 0), props).desc, 16), 1);
}

} // namespace
} // namespace lorvotest
