// The 10-gigabit model's virtual functions through the PF's BAR 0 and configuration space: the SR-IOV
// capability, a VF's reset with its events and mailbox indications, the buffer claims, the VF counters,
// and the scripted PF driver's answers.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;
using kestrup_test::Board;
using kestrup_test::BoardMachine;
namespace sr = hwasim::xgbe::sriovreg;
namespace msg = hwasim::xgbe::vfmsg;

// Each rig owns one board whose only function is the model at 0000:03:00.0, set up from the lines
// in `keys`. Registers are reached as a driver on the host would reach them, through physical
// addresses in BAR 0 and through configuration space; `model()` is for what no register shows.
// Virtual time is moved by `runUs`, so a test decides exactly when a timed answer may fall due.
struct SriovRig {
    explicit SriovRig(const std::string& keys)
        : board(Board{"xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", keys)}}),
          bdf(*Bdf::parse("0000:03:00.0")) {}
    // The cast is to a reference, so a model of another type at this address throws std::bad_cast
    // instead of giving a null pointer.
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(board.machine().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    std::uint32_t cfg(std::uint16_t offset) { return board.machine().configRead(bdf, offset, 4); }
    void setCfg(std::uint16_t offset, std::uint32_t value) {
        board.machine().configWrite(bdf, offset, 4, value);
    }
    void runUs(std::uint64_t us) { board.advanceUs(us); }
    // Posts a request as VF v's driver would.
    void vfPost(unsigned vf, std::initializer_list<std::uint32_t> words) {
        // The order is that of a real driver: claim the buffer, fill it, then post. A request
        // written without the claim could run into the PF side using the same words.
        wr(sr::kVfMailbox + 4 * vf, sr::kVfClaim);
        unsigned i = 0;
        // Word i of VF v lies at kMbxMemory + kMbxStride * v + 4 * i. Words beyond the list keep
        // what an earlier message left there, so a test that cares about them has to clear them
        // itself.
        for (std::uint32_t w : words)
            wr(sr::kMbxMemory + sr::kMbxStride * vf + 4 * i++, w);
        wr(sr::kVfMailbox + 4 * vf, sr::kPost);
    }
    // Request and reply share this memory: once the PF side has answered, word 0 holds the reply
    // and no longer what `vfPost` wrote.
    std::uint32_t word(unsigned vf, unsigned i) { return rd(sr::kMbxMemory + sr::kMbxStride * vf + 4 * i); }
    BoardMachine board;
    Bdf bdf;
};

TEST(XgbeSriov, CapabilityByChip) {
    struct Case {
        const char* keys;
        std::uint32_t total; // 0: no capability
        std::uint16_t vfDevice;
    };
    // The rows without `sriov_total_vfs` expect 64 VFs; the t104 row sets it to 8, which must show
    // up in the capability.
    for (const Case& c : {Case{"chip = \"t102\"", 64, 0xC9A5}, Case{"chip = \"t106_a\"", 64, 0xB2FD},
                          Case{"chip = \"t104\"\nsriov_total_vfs = 8", 8, 0xC9B5},
                          Case{"chip = \"t101\"", 0, 0}, Case{"chip = \"t104_vf\"", 0, 0}}) {
        SCOPED_TRACE(c.keys);
        SriovRig rig(c.keys);
        if (c.total == 0) {
            // 0x0010 is the PCIe extended capability id of SR-IOV. Without it the offsets below
            // have no SR-IOV meaning, so the case ends here.
            EXPECT_NE(rig.cfg(0x160) & 0xFFFF, 0x0010u);
            continue;
        }
        EXPECT_EQ(rig.cfg(0x160) & 0xFFFF, 0x0010u) << "SR-IOV at 0x160";
        // InitialVFs is the low half and TotalVFs the high half, and both carry the same count: 8
        // VFs read as 0x00080008.
        EXPECT_EQ(rig.cfg(0x16C), c.total << 16 | c.total);
        EXPECT_EQ(rig.cfg(0x174), 2u << 16 | 0x180u) << "stride 2, first VF offset 0x180";
        EXPECT_EQ(rig.cfg(0x178) >> 16, c.vfDevice);
        // NumVFs goes in before the control word, since PCIe does not let it change once VF Enable
        // is set. The 0x9 that follows is VF Enable (bit 0) with VF Memory Space Enable (bit 3).
        rig.setCfg(0x170, 4);
        rig.setCfg(0x168, 0x9);
        EXPECT_EQ(rig.cfg(0x170) & 0xF, 4u);
        EXPECT_EQ(rig.cfg(0x168) & 0x9, 0x9u);
    }
}

// VFs enabled on a healthy PF answer at their routing ids (VF 0: the PF's 03:00.0 plus 0x180, 04:10.0);
// with `sriov_vfs_never_enable` VF Enable reads clear whatever is written and nothing answers there.
TEST(XgbeSriov, VfsThatNeverEnableNeverAppearOnTheBus) {
    // Routing id 0x0300 + 0x180 = 0x0480: bus 4, and the low byte 0x80 splits into device 0x10,
    // function 0.
    const Bdf vf0{0, 4, 0x10, 0};
    for (const bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "sriov_vfs_never_enable" : "healthy");
        SriovRig rig(std::string("chip = \"t102\"\nsriov_vfs_never_enable = ") + (fault ? "true" : "false"));
        rig.setCfg(0x170, 2);
        rig.setCfg(0x168, 0x9);
        EXPECT_EQ(rig.cfg(0x170) & 0xFFFF, 2u) << "NumVFs takes its value";
        // Only bit 0 is lost under the fault. Bit 3 still takes its value, so a driver has to read
        // VF Enable itself back to notice.
        EXPECT_EQ(rig.cfg(0x168) & 0x9, fault ? 0x8u : 0x9u) << "VF Memory Space always, VF Enable";
        // An address where nothing answers reads as all ones. A live VF shows the same class and
        // revision as its PF, so the PF's own register serves as the expected value.
        EXPECT_EQ(rig.board.machine().configRead(vf0, 0x08, 4), fault ? 0xFFFFFFFFu : rig.cfg(0x08))
            << "VF 0's class and revision";
    }
}

// A VF reset: in progress, then done (read once), the event in both places on the t102, claims dropped.
TEST(XgbeSriov, VfResetShowsInProgressThenDone) {
    SriovRig rig("chip = \"t102\"\nvf_reset_us = 50");
    // A VF above 31 exercises the second event register: 33 = 32 + 1, hence bit 1 at 0x700 + 4.
    const unsigned vf = 33;
    rig.wr(sr::kVfMailbox + 4 * vf, sr::kVfClaim);
    // The claim must really be held before the reset; otherwise the later check that it is gone
    // would prove nothing.
    ASSERT_EQ(rig.rd(sr::kVfMailbox + 4 * vf) & sr::kVfClaim, sr::kVfClaim);
    rig.wr(sr::kVfCtrl + 4 * vf, sr::kVfCtrlReset);
    EXPECT_EQ(rig.rd(sr::kVfCtrl + 4 * vf) & sr::kVfCtrlReset, 0u) << "self-clearing";
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), sr::kResetBusy) << "in progress, the claim gone";
    EXPECT_EQ(rig.rd(0x704), 1u << 1);
    EXPECT_EQ(rig.rd(0x1C0), 1u << 1) << "the t102 shows the event at 0x1C0";
    rig.runUs(60);
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), sr::kResetDone);
    // Reading has a side effect here: the first read returns the done indication and takes it
    // away, so code that polls must act on the value it got.
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), 0u) << "done clears when read";
    // Writing the bit as 1 clears the event, and the copy at 0x1C0 goes with it.
    rig.wr(0x704, 1u << 1);
    EXPECT_EQ(rig.rd(0x1C0), 0u);
    EXPECT_EQ(rig.model().sriov().vfResets(vf), 1u);

    SriovRig stuck("chip = \"t104\"\nvf_reset_stuck = true");
    stuck.wr(sr::kVfCtrl, sr::kVfCtrlReset);
    // 100 ms is far beyond a normal reset, yet the mailbox stays busy. The event for VF 0 is
    // raised all the same, since it marks the request and not its completion.
    stuck.runUs(100000);
    EXPECT_EQ(stuck.rd(sr::kVfMailbox), sr::kResetBusy);
    EXPECT_EQ(stuck.rd(0x600), 0u) << "only the t102 mirrors the events at 0x600";
    EXPECT_EQ(stuck.rd(0x700), 1u);
}

TEST(XgbeSriov, ClaimsExcludeEachOtherAndPostsRaiseCauses) {
    SriovRig rig("chip = \"t105\"");
    const unsigned vf = 21; // cause register 1, bit 5
    // The PF claims first, so the VF's attempt meets a buffer already taken and reads back the
    // PF's claim without its own.
    rig.wr(sr::kPfMailbox + 4 * vf, sr::kPfClaim);
    rig.wr(sr::kVfMailbox + 4 * vf, sr::kVfClaim);
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), sr::kPfClaim) << "the VF's claim is refused";
    rig.wr(sr::kPfMailbox + 4 * vf, sr::kPost);
    EXPECT_EQ(rig.rd(sr::kPfMailbox + 4 * vf), 0u) << "posting gives the claim up";
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), sr::kPfMessage);
    rig.wr(sr::kVfMailbox + 4 * vf, sr::kAck | sr::kPost);
    // Each cause register serves 16 VFs with two bits apiece: 21 / 16 gives register 1, and 21 %
    // 16 = 5 gives bits 5 and 5 + 16 = 21. One write with both kAck and kPost raises the two
    // together.
    EXPECT_EQ(rig.rd(sr::kMbxCause + 4), (1u << 5) | (1u << 21));
    // Only the bit written as 1 is cleared; the other cause stays pending for its own handling.
    rig.wr(sr::kMbxCause + 4, 1u << 5);
    EXPECT_EQ(rig.rd(sr::kMbxCause + 4), 1u << 21);
}

TEST(XgbeSriov, VfCountersAreReadOnlyAndKeepTheirValue) {
    SriovRig rig("chip = \"t102\"");
    // The reference points into the model, so values planted here are seen by the register reads
    // without any traffic.
    hwasim::xgbe::XgbeSriov::Counters& c = rig.model().sriov().counters(3);
    c.rxPackets = 0xFFFFFFF0;
    c.txOctetsHigh = 7;
    c.rxMulticast = 9;
    EXPECT_EQ(rig.rd(0x101C + 64 * 3), 0xFFFFFFF0u);
    EXPECT_EQ(rig.rd(0x101C + 64 * 3), 0xFFFFFFF0u) << "not cleared by a read";
    rig.wr(0x101C + 64 * 3, 0);
    EXPECT_EQ(rig.rd(0x101C + 64 * 3), 0xFFFFFFF0u);
    EXPECT_EQ(rig.rd(0x8404 + 8 * 3), 7u);
    EXPECT_EQ(rig.rd(0xD01C + 64 * 3), 9u);
    // The next VF's counter is still zero, which shows that the 64-byte step really separates the
    // VFs.
    EXPECT_EQ(rig.rd(0x101C + 64 * 4), 0u);
}

// The scripted PF driver: acknowledgement and reply `mbx_agent_us` after the post.
TEST(XgbeSriov, PfAgentAnswersRequests) {
    SriovRig rig("chip = \"t102\"\nmbx_pf_agent = true\nmbx_agent_mc_type = 2");
    const unsigned vf = 2;
    // Before the reset every request is refused, without CTS.
    rig.vfPost(vf, {msg::kSetVlan | 1u << 16, 100});
    rig.runUs(30);
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), sr::kPfMessage | sr::kPfAck);
    // A refusal echoes the request's word 0, argument bits included, with kNack added.
    EXPECT_EQ(rig.word(vf, 0), msg::kNack | msg::kSetVlan | 1u << 16);

    rig.vfPost(vf, {msg::kReset});
    rig.runUs(10);
    // This read and the one 20 us later bracket the agent's delay: more than 10 us, at most 30 us
    // after the post.
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), 0u) << "nothing before mbx_agent_us";
    rig.runUs(20);
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), sr::kPfMessage | sr::kPfAck);
    // The reset reply carries no kClearToSend; the replies to the requests after it do.
    EXPECT_EQ(rig.word(vf, 0), msg::kAck | msg::kReset);
    // The PF's station address 00:AA:00:... with 3 added to byte 2.
    const std::uint32_t ral0 = rig.rd(0x5400);
    // The low register holds address bytes 0 to 3 with byte 0 lowest, so adding 3 to byte 2 means
    // adding 3 << 16.
    EXPECT_EQ(rig.word(vf, 1), ral0 + (3u << 16));
    EXPECT_EQ(rig.word(vf, 3), 2u) << "the multicast filter type";

    struct Case {
        std::uint32_t word0;
        std::uint32_t answer;
    };
    // Two requests the agent accepts and two it refuses, the last of an unknown type 9. Since the
    // VF has been reset, even the refusals must carry kClearToSend.
    for (const Case& c : {Case{msg::kSetAddress, msg::kAck}, Case{msg::kSetVlan | 1u << 16, msg::kAck},
                          Case{msg::kSetUnicast | 2u << 16, msg::kNack}, Case{9, msg::kNack}}) {
        SCOPED_TRACE(c.word0);
        // Read low byte first, the two argument words spell the address 00:01:02:03:04:05, which
        // is why byte 5 is compared with 0x05 afterwards.
        rig.vfPost(vf, {c.word0, 0x03020100, 0x0504});
        rig.runUs(30);
        (void)rig.rd(sr::kVfMailbox + 4 * vf);
        EXPECT_EQ(rig.word(vf, 0), c.word0 | c.answer | msg::kClearToSend);
    }
    ASSERT_TRUE(rig.model().sriov().pfAgent().address(vf));
    EXPECT_EQ((*rig.model().sriov().pfAgent().address(vf))[5], 0x05u);
    // A multicast list is only acknowledged.
    rig.wr(sr::kMbxMemory + sr::kMbxStride * vf, 0);
    rig.vfPost(vf, {msg::kSetMulticast | 1u << 16, 0x123});
    rig.runUs(30);
    // The comparison is exact: an acknowledgement with no kPfMessage, so the VF has no reply to
    // fetch.
    EXPECT_EQ(rig.rd(sr::kVfMailbox + 4 * vf), sr::kPfAck);
    // One VLAN request before the reset, the reset, four table cases and the multicast list make
    // 7. Refused requests are recorded too.
    EXPECT_EQ(rig.model().sriov().pfAgent().requests().size(), 7u);
}

TEST(XgbeSriov, PfAgentStallsAndResetReplies) {
    SriovRig stalled("chip = \"t102\"\nmbx_pf_agent = true\nmbx_agent_stall = true");
    stalled.vfPost(0, {msg::kReset});
    // 1000 us is well past the agent's usual delay. A stalled agent neither answers nor records
    // the request.
    stalled.runUs(1000);
    EXPECT_EQ(stalled.rd(sr::kVfMailbox), 0u);
    EXPECT_TRUE(stalled.model().sriov().pfAgent().requests().empty());

    // The refused reset comes back with kNack; the garbage reply has neither kAck nor kNack, so a
    // driver cannot take it for a valid answer.
    for (const auto& [choice, word0] :
         {std::pair{"refuse", msg::kNack | msg::kReset}, std::pair{"garbage", msg::kReset}}) {
        SriovRig rig(std::string("chip = \"t102\"\nmbx_pf_agent = true\nmbx_agent_reset = \"") + choice +
                     "\"");
        rig.vfPost(1, {msg::kReset});
        rig.runUs(30);
        EXPECT_EQ(rig.word(1, 0), word0) << choice;
    }
}

} // namespace
