// The "lorvo" model's transmit scheduler: the default trees, the element commands (each all or nothing), the
// port's ETS record, the rate-limit profiles, and the LAN transmit queues with their packed contexts.
#include <functional>

#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// A scheduler command with a u16 count at 16 and a buffer the firmware reads.
Answer Sched(Rig& rig, std::uint16_t opcode, std::uint16_t count, const std::vector<std::uint8_t>& buffer) {
    // The buffer's size becomes the descriptor's length, and BufferCommand adds the large flag
    // above 512 bytes. The firmware answers into the same buffer, so the Answer holds the records
    // as it left them.
    Desc d = BufferCommand(opcode, buffer.size(), true);
    // The request's count goes in at 16. The number of groups or elements the firmware handled
    // comes back at 18, where the tests read it.
    DescPut16(d, 16, count);
    return rig.Exchange(kAq, d, buffer);
}

// Appends `v` in `bytes` bytes, lowest first. The old size is kept before the resize, since it is
// where the new value begins.
void Put(std::vector<std::uint8_t>& b, std::uint64_t v, std::size_t bytes) {
    const std::size_t at = b.size();
    b.resize(at + bytes);
    PutLe(b, at, v, bytes);
}

// One add group: n generic elements under `parent` as the host fills them.
std::vector<std::uint8_t> AddGroup(std::uint32_t parent, unsigned n, std::uint8_t type = kSchedGeneric) {
    // Layout: the parent's TEID in 4 bytes, the count in 2, 2 zero bytes, then `n` element
    // records. `n` goes into the header unchecked, so a test can ask for more children than a
    // parent may have.
    std::vector<std::uint8_t> b;
    Put(b, parent, 4);
    Put(b, n, 2);
    Put(b, 0, 2);
    for (unsigned i = 0; i < n; ++i) {
        std::vector<std::uint8_t> e(kSchedElementBytes, 0);
        // Bytes 4 to 7, the element's own TEID, stay zero: the firmware chooses it and writes it
        // there in its answer.
        PutLe(e, 0, parent, 4);
        e[8] = type;
        e[9] = kSchedSectionGeneric | kSchedSectionCir | kSchedSectionEir;
        // The profile ids at 12 and 16 stay 0, the default profile. Only the values next to them,
        // at 14 and 18, are set.
        PutLe(e, 14, 1, 2);
        PutLe(e, 18, 1, 2);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// A delete or move group.
std::vector<std::uint8_t> TeidGroup(std::vector<std::uint32_t> head,
                                    const std::vector<std::uint32_t>& teids) {
    // `head` makes the difference between the two kinds: a delete names one parent, a move names
    // the source and then the destination. The count, 2 zero bytes and the TEIDs follow, so a
    // delete of one element takes 12 bytes and a move of one takes 16.
    std::vector<std::uint8_t> b;
    for (std::uint32_t h : head)
        Put(b, h, 4);
    Put(b, teids.size(), 2);
    Put(b, 0, 2);
    for (std::uint32_t t : teids)
        Put(b, t, 4);
    return b;
}

// Suspend and resume take a bare list with no group header; the count stands in the descriptor
// alone.
std::vector<std::uint8_t> Teids(const std::vector<std::uint32_t>& teids) {
    std::vector<std::uint8_t> b;
    for (std::uint32_t t : teids)
        Put(b, t, 4);
    return b;
}

// The arguments change order: here the index comes before the branch, so that the branch can be
// left out, while DefaultTeid wants the branch first. In the full tree index 0 is the root, 1 the
// TC, 2 the entry point, 7 the leaf's parent and 8 the leaf.
std::uint32_t Teid(unsigned port, unsigned index, unsigned branch = 0) {
    return LorvoModel::DefaultTeid(port, branch, index);
}

// Asks for port 1's default topology under different knobs and walks each branch from the root
// down, checking every answered element against the firmware's own store.
TEST(LorvoScheduler, DefaultTreesFollowTheKnobs) {
    struct Case {
        std::uint32_t branches, elements;
        std::vector<std::uint8_t> types; // of branch 0
        // 0 leaves the last branch naming as many elements as the others. Another value changes
        // the count in that branch's header, not the elements it holds.
        std::uint32_t lastBranchNames = 0;
    };
    // A shorter tree keeps the top of the full one and still ends in a leaf of type 5: three
    // elements give root, TC and leaf, and two give root and leaf. The counts 10 and 12 are more
    // than a branch can hold, so the types stay at nine.
    const Case cases[] = {
        {1, 9, {1, 2, 4, 3, 3, 3, 3, 3, 5}},
        {2, 9, {1, 2, 4, 3, 3, 3, 3, 3, 5}},
        {1, 3, {1, 2, 5}},
        {1, 2, {1, 5}},
        {9, 9, {1, 2, 4, 3, 3, 3, 3, 3, 5}},
        {1, 10, {1, 2, 4, 3, 3, 3, 3, 3, 5}}, // names 10, holds the nine that fit
        {1, 0, {}},
        {3, 9, {1, 2, 4, 3, 3, 3, 3, 3, 5}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.branches << " branches of " << c.elements);
        Rig rig("ports = 2\nsched_branches = " + std::to_string(c.branches) +
                "\nsched_elements = " + std::to_string(c.elements) +
                "\nsched_last_branch_elements = " + std::to_string(c.lastBranchNames));
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        Desc topology = BufferCommand(kOpDefaultTopology, 4096, false);
        // Byte 16 picks the port. With port 1 of two, an answer built from port 0 by mistake would
        // fail the port and TEID checks below.
        topology[16] = 1;
        const Answer tree = rig.Exchange(kAq, topology, std::vector<std::uint8_t>(4096));
        ASSERT_EQ(tree.retval(), kRetOk);
        EXPECT_EQ(tree.desc[17], c.branches);
        for (std::uint32_t b = 0; b < c.branches; ++b) {
            // Branches lie at a fixed distance from each other, however many elements each one
            // names.
            const std::size_t branch = b * kSchedBranchBytes;
            const bool last = b + 1 == c.branches && c.lastBranchNames != 0;
            EXPECT_EQ(Le16(tree.buffer, branch + 4), last ? c.lastBranchNames : c.elements);
            // The root's parent is 0. After that each element must name the one before it, so
            // `parent` carries the last TEID down the chain.
            std::uint32_t parent = 0;
            // The walk goes by the expected types and not by the count in the header, which in two
            // of the cases names more elements than are there.
            for (std::size_t i = 0; i < c.types.size(); ++i) {
                const std::size_t at = branch + kSchedBranchHeaderBytes + i * kSchedElementBytes;
                EXPECT_EQ(tree.buffer[at + 8], c.types[i]) << "element " << i;
                EXPECT_EQ(Le32(tree.buffer, at), parent);
                parent = Le32(tree.buffer, at + 4);
                // Every element of the answer is in the firmware's store on its layer.
                const SchedElement* e = rig.model().schedElement(parent);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->layer, i);
                EXPECT_EQ(e->port, 1u);
            }
            // Further branches share the root and the TC of the first and no other element.
            if (b > 0 && c.types.size() > 2) {
                const std::size_t at = branch + kSchedBranchHeaderBytes;
                EXPECT_EQ(Le32(tree.buffer, at + 4), Teid(1, 0));
                EXPECT_EQ(Le32(tree.buffer, at + kSchedElementBytes + 4), Teid(1, 1));
                // From the third element on a branch has its own TEIDs. The walk above has already
                // shown that this element's parent is the shared TC.
                EXPECT_EQ(Le32(tree.buffer, at + 2 * kSchedElementBytes + 4), Teid(1, 2, b));
            }
        }
    }
}

TEST(LorvoScheduler, QueryAnswersTheStoredRecords) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // Only the TEID at byte 4 of each record is filled in; the firmware completes the rest from
    // its store.
    std::vector<std::uint8_t> ask(2 * kSchedElementBytes, 0);
    PutLe(ask, 4, Teid(0, 3), 4);
    PutLe(ask, kSchedElementBytes + 4, Teid(0, 8), 4);
    Answer a = Sched(rig, kOpQuerySchedElements, 2, ask);
    ASSERT_EQ(a.retval(), kRetOk);
    EXPECT_EQ(DescGet16(a.desc, 18), 2);
    // The first answer must match the stored record byte for byte, not just in the fields a test
    // would think of.
    EXPECT_TRUE(std::equal(a.buffer.begin(), a.buffer.begin() + kSchedElementBytes,
                           rig.model().schedElement(Teid(0, 3))->record.begin()));
    EXPECT_EQ(a.buffer[kSchedElementBytes + 8], kSchedLeaf);
    // With this knob the answer reports one element fewer than were asked for, 1 instead of 2.
    rig.model().knobs().schedCountShort = true;
    EXPECT_EQ(DescGet16(Sched(rig, kOpQuerySchedElements, 2, ask).desc, 18), 1);
    PutLe(ask, 4, 0x0901, 4); // port 9
    // The count is 1, so the unknown TEID in the first record is the one asked about, though the
    // buffer still holds two.
    EXPECT_EQ(Sched(rig, kOpQuerySchedElements, 1, ask).retval(), kRetNoElement);
}

// The trim a full initialisation does, then a path built anew: each refusal leaves the store as it was.
TEST(LorvoScheduler, ElementCommandsDoAllOrNothing) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // The default tree has nine elements. No refusal below may change that number.
    const std::size_t before = rig.model().schedElements().size();
    auto unchanged = [&] { EXPECT_EQ(rig.model().schedElements().size(), before); };

    // Delete refusals: the root and the TC stay, an element with children stays, the parent must be its own.
    EXPECT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({Teid(0, 0)}, {Teid(0, 1)})).retval(),
              kRetNotPermitted);
    EXPECT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({0}, {Teid(0, 0)})).retval(), kRetNotPermitted);
    // Element 2 still has element 3 below it. The parent named is the right one, so only the child
    // stands in the way.
    EXPECT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({Teid(0, 1)}, {Teid(0, 2)})).retval(), kRetBusy);
    // The leaf's parent is element 7, not 2. A leaf has no children, so the wrong parent alone
    // causes this refusal.
    EXPECT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({Teid(0, 2)}, {Teid(0, 8)})).retval(),
              kRetInvalidArgument);
    EXPECT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({Teid(0, 7)}, {0x7777})).retval(), kRetNoElement);
    unchanged();
    // Leaf first, then the entry point's subtree bottom up.
    for (unsigned i = 8; i >= 2; --i)
        ASSERT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({Teid(0, i - 1)}, {Teid(0, i)})).retval(), kRetOk)
            << i;
    // The seven deletes, from index 8 up to 2, leave the root and the TC. From the top down each
    // would fail with kRetBusy, as element 2 did above.
    EXPECT_EQ(rig.model().schedElements().size(), 2u);

    // Add: the TEIDs come back in the records; refusals change nothing.
    const std::uint32_t tc = Teid(0, 1);
    Answer add = Sched(rig, kOpSchedAdd, 1, AddGroup(tc, 3));
    ASSERT_EQ(add.retval(), kRetOk);
    EXPECT_EQ(DescGet16(add.desc, 18), 1);
    std::vector<std::uint32_t> layer2;
    for (unsigned i = 0; i < 3; ++i) {
        // Records follow the group header one after the other, and each has its new TEID at byte
        // 4.
        layer2.push_back(Le32(add.buffer, kSchedGroupHeaderBytes + i * kSchedElementBytes + 4));
        const SchedElement* e = rig.model().schedElement(layer2.back());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->layer, 2u);
        EXPECT_EQ(e->parent(), tc);
    }
    // Root, TC and the three new elements. Refused adds have to leave exactly these.
    const std::size_t five = rig.model().schedElements().size();
    struct Refusal {
        const char* name;
        std::vector<std::uint8_t> buffer;
        std::uint16_t groups, retval;
    };
    // The first group could be added by itself; the second asks for six more under a TC that has
    // three, nine in all where eight fit. The count checked below shows that the first group is
    // not kept either.
    std::vector<std::uint8_t> twoGroups = AddGroup(layer2[0], 2);
    const std::vector<std::uint8_t> tooMany = AddGroup(tc, 6);
    twoGroups.insert(twoGroups.end(), tooMany.begin(), tooMany.end());
    // One byte too many behind a valid group. The buffer's length has to match its groups exactly,
    // in both directions: the last case in the table promises a second group that is not there.
    std::vector<std::uint8_t> longer = AddGroup(tc, 1);
    longer.push_back(0);
    const Refusal refusals[] = {
        {"past eight children", AddGroup(tc, 6), 1, kRetNoSpace},
        {"a later group refused", twoGroups, 2, kRetNoSpace},
        {"unknown parent", AddGroup(0x4444, 1), 1, kRetNoElement},
        {"not a generic element", AddGroup(tc, 1, kSchedLeaf), 1, kRetInvalidArgument},
        {"buffer longer than its groups", longer, 1, kRetInvalidArgument},
        {"group past the buffer", AddGroup(tc, 1), 2, kRetInvalidArgument},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Sched(rig, kOpSchedAdd, r.groups, r.buffer).retval(), r.retval);
        EXPECT_EQ(rig.model().schedElements().size(), five);
    }
    // Down to layer 7, no further: generic elements end above the leaves.
    std::uint32_t parent = layer2[0];
    // Each round hangs one element below the last, five in all, so `parent` ends on layer 7. The
    // next layer belongs to the leaves, which a generic add cannot make.
    for (unsigned layer = 3; layer <= 7; ++layer) {
        add = Sched(rig, kOpSchedAdd, 1, AddGroup(parent, 1));
        ASSERT_EQ(add.retval(), kRetOk) << layer;
        parent = Le32(add.buffer, kSchedGroupHeaderBytes + 4);
    }
    EXPECT_EQ(rig.model().schedElement(parent)->layer, 7u);
    EXPECT_EQ(Sched(rig, kOpSchedAdd, 1, AddGroup(parent, 1)).retval(), kRetInvalidArgument);

    // Move: to a parent on the same layer with room; not onto another layer, into a full parent, or below
    // itself.
    const std::uint32_t child = rig.model().schedElement(layer2[0])->children[0];
    // The child is on layer 3, and below the TC it would come to stand on layer 2.
    EXPECT_EQ(Sched(rig, kOpSchedMove, 1, TeidGroup({layer2[0], tc}, {child})).retval(), kRetInvalidArgument);
    // Fills layer2[2] with its eight children first, so that the move after it fails for want of
    // room and not for its layer.
    ASSERT_EQ(Sched(rig, kOpSchedAdd, 1, AddGroup(layer2[2], 8)).retval(), kRetOk);
    EXPECT_EQ(Sched(rig, kOpSchedMove, 1, TeidGroup({layer2[0], layer2[2]}, {child})).retval(), kRetNoSpace);
    EXPECT_EQ(Sched(rig, kOpSchedMove, 1, TeidGroup({tc, child}, {layer2[0]})).retval(), kRetInvalidArgument);
    EXPECT_EQ(Sched(rig, kOpSchedMove, 1, TeidGroup({layer2[0], layer2[1]}, {child})).retval(), kRetOk);
    // A move has three things to keep in step: the parent in the child's record and the child
    // lists of the old and the new parent.
    EXPECT_EQ(rig.model().schedElement(child)->parent(), layer2[1]);
    EXPECT_TRUE(rig.model().schedElement(layer2[0])->children.empty());
    EXPECT_EQ(rig.model().schedElement(layer2[1])->children, std::vector<std::uint32_t>{child});

    // Suspend and resume: every TEID known, else none changes.
    EXPECT_EQ(Sched(rig, kOpSchedSuspend, 2, Teids({child, 0x5555})).retval(), kRetNoElement);
    EXPECT_FALSE(rig.model().schedElement(child)->suspended);
    Answer s = Sched(rig, kOpSchedSuspend, 2, Teids({child, layer2[1]}));
    EXPECT_EQ(s.retval(), kRetOk);
    EXPECT_EQ(DescGet16(s.desc, 18), 2);
    EXPECT_TRUE(rig.model().schedElement(child)->suspended);
    // Only the child is resumed. layer2[1] stays suspended and is what the short-count step below
    // resumes.
    EXPECT_EQ(Sched(rig, kOpSchedResume, 1, Teids({child})).retval(), kRetOk);
    EXPECT_FALSE(rig.model().schedElement(child)->suspended);
    // A firmware that does it all and reports one short.
    rig.model().knobs().schedShortOpcode = kOpSchedResume;
    s = Sched(rig, kOpSchedResume, 1, Teids({layer2[1]}));
    EXPECT_EQ(s.retval(), kRetOk);
    // One element was resumed and the knob takes one off the count, so the reply says 0 with a
    // good return code, while the element's state did change.
    EXPECT_EQ(DescGet16(s.desc, 18), 0);
    EXPECT_FALSE(rig.model().schedElement(layer2[1])->suspended);
}

TEST(LorvoScheduler, PortEtsNamesTheTcElements) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // The root's TEID goes into the descriptor at 16. The buffer is only written by the firmware,
    // so the flag for reading it stays clear.
    auto ets = [&](std::uint32_t root, std::size_t bytes) {
        Desc d = BufferCommand(kOpPortEts, bytes, false);
        DescPut32(d, 16, root);
        return rig.Exchange(kAq, d, std::vector<std::uint8_t>(bytes));
    };
    const Answer a = ets(Teid(0, 0), 128);
    ASSERT_EQ(a.retval(), kRetOk);
    // The default tree has a single TC element, which takes the first of the TEID places; the
    // remaining traffic classes must hold kPortEtsNoTc and not a zero.
    EXPECT_EQ(Le32(a.buffer, kPortEtsTcTeidsAt), Teid(0, 1));
    for (unsigned tc = 1; tc < kTrafficClassCount; ++tc)
        EXPECT_EQ(Le32(a.buffer, kPortEtsTcTeidsAt + 4 * tc), kPortEtsNoTc);
    EXPECT_EQ(ets(Teid(0, 1), 128).retval(), kRetInvalidArgument); // not a root
    // The root is right this time; 32 bytes are too few for the record.
    EXPECT_EQ(ets(Teid(0, 0), 32).retval(), kRetInvalidArgument);
    EXPECT_EQ(ets(0x9999, 128).retval(), kRetNoElement);
}

// Builds a profile record with the same burst and multiplier each time, so two of them differ only
// in level, type and id. An add leaves the id 0 and gets the assigned one back at byte 2; query
// and remove have to name it.
std::vector<std::uint8_t> Profile(std::uint8_t level, std::uint8_t type, std::uint16_t id = 0) {
    std::vector<std::uint8_t> p(kRlProfileBytes, 0);
    p[0] = level;
    p[1] = type;
    PutLe(p, 2, id, 2);
    PutLe(p, 4, 0x080F, 2); // burst
    PutLe(p, 6, 200, 2);    // multiplier
    return p;
}

TEST(LorvoScheduler, RateLimitProfilesAndTheElementsNamingThem) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // Ids per level and type, from 1.
    Answer a = Sched(rig, kOpRlProfileAdd, 1, Profile(3, 0));
    ASSERT_EQ(a.retval(), kRetOk);
    EXPECT_EQ(Le16(a.buffer, 2), 1);
    // The same level and type counts on to 2, while type 1 on the next line starts its own count
    // at 1.
    EXPECT_EQ(Le16(Sched(rig, kOpRlProfileAdd, 1, Profile(3, 0)).buffer, 2), 2);
    EXPECT_EQ(Le16(Sched(rig, kOpRlProfileAdd, 1, Profile(3, 1)).buffer, 2), 1);
    a = Sched(rig, kOpRlProfileQuery, 1, Profile(3, 0, 2));
    EXPECT_EQ(a.retval(), kRetOk);
    // The whole record can be compared, since profile 2 was added with the burst and multiplier
    // that Profile puts in here.
    EXPECT_EQ(a.buffer, Profile(3, 0, 2));
    EXPECT_EQ(Sched(rig, kOpRlProfileQuery, 1, Profile(3, 0, 9)).retval(), kRetNoElement);
    EXPECT_EQ(Sched(rig, kOpRlProfileAdd, 1, Profile(0, 0)).retval(), kRetInvalidArgument);
    EXPECT_EQ(Sched(rig, kOpRlProfileAdd, 1, Profile(3, 3)).retval(), kRetInvalidArgument);
    // Level 1 holds 21 CIR profiles.
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(Sched(rig, kOpRlProfileAdd, 1, Profile(1, 0)).retval(), kRetOk);
    // The 22nd on this level finds no room. Level 3's profiles do not count against it.
    EXPECT_EQ(Sched(rig, kOpRlProfileAdd, 1, Profile(1, 0)).retval(), kRetNoSpace);

    // The entry point (layer 2, level 3) takes CIR profile 1; EIR profile 5 does not exist; shared 0 neither.
    std::vector<std::uint8_t> e(rig.model().schedElement(Teid(0, 2))->record.begin(),
                                rig.model().schedElement(Teid(0, 2))->record.end());
    // Byte 9 says which parts of the record are meant. With CIR alone, the profile at 12 and the
    // value at 14 are taken.
    e[9] = kSchedSectionCir;
    PutLe(e, 12, 1, 2);
    PutLe(e, 14, 7, 2);
    a = Sched(rig, kOpSchedConfig, 1, e);
    ASSERT_EQ(a.retval(), kRetOk);
    EXPECT_EQ(DescGet16(a.desc, 18), 1);
    EXPECT_EQ(Le16(rig.model().schedElement(Teid(0, 2))->record, 14), 7);
    // A copy, so that `e` keeps the accepted settings for the last step.
    std::vector<std::uint8_t> bad = e;
    bad[9] = kSchedSectionEir;
    PutLe(bad, 16, 5, 2);
    EXPECT_EQ(Sched(rig, kOpSchedConfig, 1, bad).retval(), kRetInvalidArgument);
    // Now the shared part alone is named, so the bad EIR id still in the record is not the reason
    // for this refusal.
    bad[9] = kSchedSectionShared;
    PutLe(bad, 20, 0, 2);
    EXPECT_EQ(Sched(rig, kOpSchedConfig, 1, bad).retval(), kRetInvalidArgument);
    // The section byte is still the one from the accepted request: neither refusal stored any part
    // of its record.
    EXPECT_EQ(rig.model().schedElement(Teid(0, 2))->record[9], kSchedSectionCir);

    // A profile in use stays; once the element is back on the default profile it goes.
    EXPECT_EQ(Sched(rig, kOpRlProfileRemove, 1, Profile(3, 0, 1)).retval(), kRetBusy);
    // Profile 0 releases the element's hold on profile 1, which can then be removed.
    PutLe(e, 12, 0, 2);
    ASSERT_EQ(Sched(rig, kOpSchedConfig, 1, e).retval(), kRetOk);
    EXPECT_EQ(Sched(rig, kOpRlProfileRemove, 1, Profile(3, 0, 1)).retval(), kRetOk);
    // The key has the level in its top byte and the id in the low bits, here level 3 and id 1.
    EXPECT_FALSE(rig.model().rlProfiles().contains(3u << 24 | 1));
    EXPECT_EQ(Sched(rig, kOpRlProfileRemove, 1, Profile(3, 0, 1)).retval(), kRetNoElement);
}

// ---- transmit queues
// ----------------------------------------------------------------------------------------

std::vector<std::uint8_t> DisableQueues(const std::vector<QueueGroup>& groups) {
    // Builds the list for 0x0C31: per group the parent in 4 bytes, the count in 1, a zero byte and
    // 2 bytes for each queue.
    std::vector<std::uint8_t> b;
    for (const QueueGroup& g : groups) {
        Put(b, g.parent, 4);
        Put(b, g.queues.size(), 1);
        Put(b, 0, 1);
        for (std::uint16_t q : g.queues)
            Put(b, q, 2);
        // Rounds up to a multiple of 4, where the next group has to begin. One queue gives 6 + 2 =
        // 8 bytes and needs no padding; two give 10 and are padded to 12.
        b.resize((b.size() + 3) & ~std::size_t{3});
    }
    return b;
}

// Adds one queue and checks both sides of it, the leaf in the scheduler and the stored context,
// and then that refused adds leave this queue as the only one.
TEST(LorvoTxQueues, AddKeepsTheContextAndMakesLeaves) {
    Rig rig("queues = 16");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // The default tree's leaf goes first, as a full initialisation trims it; its parent is on layer 7.
    const std::uint32_t groupNode = Teid(0, 7);
    ASSERT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({groupNode}, {Teid(0, 8)})).retval(), kRetOk);

    const std::vector<std::uint8_t> one = AddQueues({{groupNode, {3}}});
    // One group header and one queue entry with its packed context. A change in either size fails
    // here and not as an unclear refusal later.
    ASSERT_EQ(one.size(), 56u);
    const Answer a = rig.TxQueues(kOpAddTxQueues, 1, one);
    ASSERT_EQ(a.retval(), kRetOk);
    // As with scheduler elements, the firmware writes the new leaf's TEID at byte 4 of the entry.
    const std::uint32_t leaf = Le32(a.buffer, kTxqGroupHeaderBytes + 4);
    const SchedElement* e = rig.model().schedElement(leaf);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type(), kSchedLeaf);
    EXPECT_EQ(e->layer, 8u);
    EXPECT_EQ(e->record[9], kSchedSectionGeneric);
    const TxQueue& q = rig.model().txQueues().at(3);
    EXPECT_EQ(q.teid, leaf);
    // The context was sent as packed bits. Reading the fields back from the stored copy shows that
    // they were kept at the same bit positions; the queue number was put in by AddQueues.
    EXPECT_EQ(q.field(kTxqBase), 0x1234567u);
    EXPECT_EQ(q.field(kTxqVsi), 5u);
    EXPECT_EQ(q.field(kTxqQueue), 3u);
    EXPECT_EQ(q.field(kTxqLength), 512u);

    struct Refusal {
        const char* name;
        std::uint8_t groups;
        std::vector<std::uint8_t> buffer;
        std::uint16_t retval;
    };
    std::vector<std::uint8_t> longer = AddQueues({{groupNode, {4}}});
    longer.resize(longer.size() + 4);
    // With 16 queues the numbers go from 0 to 15, so 16 is the first one refused. In the last case
    // the node already has queue 3's leaf, and eight more would make nine children.
    const Refusal refusals[] = {
        {"queue running", 1, AddQueues({{groupNode, {3}}}), kRetExists},
        {"queue twice", 1, AddQueues({{groupNode, {4, 4}}}), kRetExists},
        {"queue past the PF's", 1, AddQueues({{groupNode, {16}}}), kRetInvalidArgument},
        {"no groups", 0, AddQueues({{groupNode, {4}}}), kRetInvalidArgument},
        {"size not the groups'", 1, longer, kRetInvalidArgument},
        {"parent a leaf", 1, AddQueues({{leaf, {4}}}), kRetInvalidArgument},
        {"parent unknown", 1, AddQueues({{0x6666, {4}}}), kRetNoElement},
        {"parent full", 1, AddQueues({{groupNode, {4, 5, 6, 7, 8, 9, 10, 11}}}), kRetNoSpace},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(rig.TxQueues(kOpAddTxQueues, r.groups, r.buffer).retval(), r.retval);
        EXPECT_EQ(rig.model().txQueues().size(), 1u);
    }
    // A queue's leaf goes with its queue only.
    EXPECT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({groupNode}, {leaf})).retval(), kRetNotPermitted);
}

TEST(LorvoTxQueues, DisableTakesQueuesAndLeavesAway) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // `a` is the node on layer 7 that will hold the leaves, and `b` its parent on layer 6, a real
    // element but the wrong one to name for these queues.
    const std::uint32_t a = Teid(0, 7), b = Teid(0, 6);
    ASSERT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({a}, {Teid(0, 8)})).retval(), kRetOk);
    ASSERT_EQ(rig.TxQueues(kOpAddTxQueues, 1, AddQueues({{a, {1, 2, 3}}})).retval(), kRetOk);
    // Taken after the queues are added, so it includes their three leaves.
    const std::size_t elements = rig.model().schedElements().size();

    const std::vector<std::uint8_t> list = DisableQueues({{a, {1}}, {a, {2, 3}}});
    // 8 bytes for the group with one queue and 12 for the padded group with two. Both name the
    // same parent, which is allowed.
    ASSERT_EQ(list.size(), 20u);
    struct Refusal {
        const char* name;
        std::uint8_t groups, flags;
        std::vector<std::uint8_t> buffer;
        std::uint16_t retval;
    };
    const Refusal refusals[] = {
        {"flag bit 3 clear", 2, 0, list, kRetInvalidArgument},
        {"size not the groups'", 1, kTxqDisableAlways, list, kRetInvalidArgument},
        {"other parent", 1, kTxqDisableAlways, DisableQueues({{b, {1}}}), kRetNoElement},
        {"queue not running", 1, kTxqDisableAlways, DisableQueues({{a, {9}}}), kRetNoElement},
        {"no list without a VF reset", 0, kTxqDisableAlways, {}, kRetInvalidArgument},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(rig.TxQueues(kOpDisableTxQueues, r.groups, r.buffer, r.flags).retval(), r.retval);
        // The list names all three queues, so a partly done command would show here as a smaller
        // count.
        EXPECT_EQ(rig.model().txQueues().size(), 3u);
    }
    // With the VF reset flag an empty request is accepted. It takes no queue away, since the next
    // command still finds all three.
    EXPECT_EQ(rig.TxQueues(kOpDisableTxQueues, 0, {}, kTxqDisableAlways | kTxqDisableVfReset).retval(),
              kRetOk);
    EXPECT_EQ(rig.TxQueues(kOpDisableTxQueues, 2, list).retval(), kRetOk);
    EXPECT_TRUE(rig.model().txQueues().empty());
    // Disabling removes the leaves as well, and the parent's child list must no longer name them.
    EXPECT_EQ(rig.model().schedElements().size(), elements - 3);
    EXPECT_TRUE(rig.model().schedElement(a)->children.empty());
}

// Changes the tree in both ways first, by removing a default leaf and adding a queue's leaf, so
// the reset has something to put back and something to take away.
TEST(LorvoTxQueues, APfResetRestoresTheDefaultTree) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    const std::uint32_t a = Teid(0, 7);
    ASSERT_EQ(Sched(rig, kOpSchedDelete, 1, TeidGroup({a}, {Teid(0, 8)})).retval(), kRetOk);
    ASSERT_EQ(rig.TxQueues(kOpAddTxQueues, 1, AddQueues({{a, {1}}})).retval(), kRetOk);
    rig.wr(kPfReset, 1);
    EXPECT_TRUE(rig.model().txQueues().empty());
    // No time is advanced after the reset: the queue is gone and the default number of elements is
    // back at once. The default leaf's return is checked by its TEID, since the count alone could
    // include the queue's leaf instead.
    EXPECT_EQ(rig.model().schedElements().size(), kSchedBranchElements);
    EXPECT_NE(rig.model().schedElement(Teid(0, 8)), nullptr);
}

} // namespace
} // namespace lorvotest
