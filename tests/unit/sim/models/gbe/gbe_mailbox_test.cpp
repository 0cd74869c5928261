// The PF/VF mailbox of the g125 model: the PF's registers through BAR0, the VF's view through the
// mailbox's VF side (as a VF function's window reaches it), resets, the indirect window and the
// scripted PF driver.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_mailbox.h"
#include "gbe_fixture.h"

namespace {

using gbetest::GbeMachine;
using hwasim::RegisterFile;
using hwasim::gbe::GbeG124Model;
using hwasim::gbe::GbeMailbox;
using hwasim::gbe::GbeMailboxVfPort;

// An offset in the VF's own view, so it goes through vfRead and vfWrite. The two constants below
// are PF registers, reached with rd and wr.
constexpr std::uint32_t kVfCtrl = 0x0C40;
// Bit n is a post from VF n and bit 16 + n its acknowledgement.
constexpr std::uint32_t kMessages = 0x0C80;
constexpr std::uint32_t kResets = 0x0C88;

// The PF has one control dword per VF, so VF 3's is at 0x0C0C.
std::uint32_t PfCtrl(unsigned vf) {
    return 0x0C00 + 4 * vf;
}

struct MailboxMachine : GbeMachine {
    // The keys are appended after the chip line, so each must be a complete configuration line
    // ending in a newline if another follows.
    explicit MailboxMachine(const std::string& keys = "")
        : GbeMachine("gbe-g124", "chip = \"g125\"\n" + keys) {}
    // The cast is to a reference, so a model of another type at kBdf throws std::bad_cast instead
    // of giving a null pointer.
    GbeG124Model& model() { return dynamic_cast<GbeG124Model&>(*m->model(gbetest::kBdf)); }
    GbeMailbox& mbx() { return model().mailbox(); }
};

TEST(GbeMailbox, OnlyTheSriovChipsHaveIt) {
    MailboxMachine g125;
    EXPECT_TRUE(g125.model().hasMailbox());
    GbeMachine g124("gbe-g124");
    auto& plain = dynamic_cast<GbeG124Model&>(*g124.m->model(gbetest::kBdf));
    EXPECT_FALSE(plain.hasMailbox());
    g124.wr(PfCtrl(0), 8); // plain storage there
    EXPECT_EQ(g124.rd(PfCtrl(0)), 8u);
}

TEST(GbeMailbox, VfTwosWordsAreThePfsWordsAt0x0880) {
    MailboxMachine g;
    GbeMailbox& mbx = g.mbx();
    for (unsigned i = 0; i < 16; ++i)
        mbx.vfWrite(2, 0x0800 + 4 * i, 0xA0 + i);
    // On the PF's side a VF's 16 words start at 0x0800 + 64 * vf: VF 2 has 0x0880 to 0x08BC,
    // between VF 1's at 0x0840 and VF 3's at 0x08C0.
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(g.rd(0x0880 + 4 * i), 0xA0 + i) << i;
    EXPECT_EQ(g.rd(0x0840), 0u) << "VF 1's words are untouched";
    EXPECT_EQ(g.rd(0x08C0), 0u) << "VF 3's words are untouched";
    g.wr(0x08BC, 0x12345678);
    EXPECT_EQ(mbx.vfRead(2, 0x083C), 0x12345678u);
}

TEST(GbeMailbox, PostsAndAcknowledgementsSetTheOtherSidesBits) {
    MailboxMachine g;
    GbeMailbox& mbx = g.mbx();
    // The VF posts and acknowledges: bits 3 and 19 of 0x0C80, cleared by writing ones.
    mbx.vfWrite(3, kVfCtrl, 1);
    mbx.vfWrite(3, kVfCtrl, 2);
    EXPECT_EQ(g.rd(kMessages), (1u << 3) | (1u << 19));
    // Only the post is cleared here; the acknowledgement has to survive until its own one is
    // written.
    g.wr(kMessages, 1u << 3);
    EXPECT_EQ(g.rd(kMessages), 1u << 19);
    g.wr(kMessages, 0);
    EXPECT_EQ(g.rd(kMessages), 1u << 19) << "a written zero leaves the bit";
    g.wr(kMessages, 1u << 19);
    EXPECT_EQ(g.rd(kMessages), 0u);

    // The PF posts and acknowledges: VF bits 4 and 5, which clear when read. The PF reads its commands as 0.
    g.wr(PfCtrl(3), 1);
    g.wr(PfCtrl(3), 2);
    EXPECT_EQ(g.rd(PfCtrl(3)), 0u);
    // The mask keeps bits 4 and 5 alone, because the power-on reset-done bit may show in the same
    // read. This read also consumes both bits, which is why the identical read after it expects 0.
    EXPECT_EQ(mbx.vfRead(3, kVfCtrl) & 0x30, 0x30u);
    EXPECT_EQ(mbx.vfRead(3, kVfCtrl) & 0x30, 0u);
    EXPECT_EQ(mbx.vfRead(2, kVfCtrl) & 0x30, 0u) << "another VF sees nothing";
}

TEST(GbeMailbox, ClaimsLockTheMemoryAgainstTheOtherSide) {
    MailboxMachine g;
    GbeMailbox& mbx = g.mbx();
    // Bit 3 (value 8) is the PF's claim and bit 2 (value 4) the VF's. Both sides see them at the
    // same positions, so the mask 0xC shows who holds the memory.
    g.wr(PfCtrl(1), 8);
    EXPECT_EQ(g.rd(PfCtrl(1)), 8u);
    mbx.vfWrite(1, kVfCtrl, 4);
    EXPECT_EQ(mbx.vfRead(1, kVfCtrl) & 0xC, 8u) << "the VF's claim is refused while the PF holds the memory";
    // The VF's word 0 is the PF's 0x0840. A write against the other side's claim is dropped and
    // counted, and the old 0 stays.
    mbx.vfWrite(1, 0x0800, 0xDEAD);
    EXPECT_EQ(g.rd(0x0840), 0u);
    EXPECT_EQ(mbx.refusedWrites(), 1u);

    g.wr(PfCtrl(1), 1); // posting gives the claim up
    EXPECT_FALSE(mbx.pfHolds(1));
    mbx.vfWrite(1, kVfCtrl, 4);
    EXPECT_EQ(mbx.vfRead(1, kVfCtrl) & 0xC, 4u);
    EXPECT_EQ(g.rd(PfCtrl(1)), 4u);
    g.wr(PfCtrl(1), 8);
    EXPECT_EQ(g.rd(PfCtrl(1)), 4u) << "the PF's claim is refused while the VF holds the memory";
    // The same rule in the other direction; refusedWrites counts both sides together, hence 2
    // afterwards.
    g.wr(0x0840, 0xBEEF);
    EXPECT_EQ(mbx.vfRead(1, 0x0800), 0u);
    EXPECT_EQ(mbx.refusedWrites(), 2u);
    mbx.vfWrite(1, kVfCtrl, 2); // acknowledging gives it up too
    EXPECT_FALSE(mbx.vfHolds(1));
}

TEST(GbeMailbox, VfResetShowsBusyThenDoneAndTellsThePf) {
    MailboxMachine g("mbx_vf_reset_us = 30\n");
    GbeMailbox& mbx = g.mbx();
    (void)mbx.vfRead(4, kVfCtrl); // the power-on reset-done bit
    mbx.vfWrite(4, kVfCtrl, 4);
    mbx.vfWrite(4, kVfCtrl, 1); // a pending post
    mbx.vfReset(4);
    EXPECT_EQ(g.rd(kResets), 1u << 4);
    EXPECT_EQ(g.rd(kMessages), 0u) << "the reset drops the VF's pending post";
    // The whole value is compared, so busy (0x40) must be the only bit set, with no claim or other
    // status beside it.
    EXPECT_EQ(mbx.vfRead(4, kVfCtrl), 0x40u);
    // 29 us is just inside the configured 30; the 2 us that follow bring the total to 31, past the
    // end of the reset.
    g.advanceUs(29);
    EXPECT_EQ(mbx.vfRead(4, kVfCtrl), 0x40u);
    g.advanceUs(2);
    EXPECT_EQ(mbx.vfRead(4, kVfCtrl), 0x80u);
    // Reset done clears when read, like the post and acknowledgement bits.
    EXPECT_EQ(mbx.vfRead(4, kVfCtrl), 0u);
    g.wr(kResets, 1u << 4);
    EXPECT_EQ(g.rd(kResets), 0u);

    // A reset of the PF: every VF sees reset done, nothing stays claimed.
    g.wr(PfCtrl(5), 8);
    // Bit 26 of register 0 resets the device. VF 4's reset-done bit was already read away above,
    // so the loop also proves that this reset sets it afresh.
    g.wr(0x0000, 1u << 26);
    EXPECT_FALSE(mbx.pfHolds(5));
    for (unsigned vf = 0; vf < GbeMailbox::kVfs; ++vf)
        EXPECT_EQ(mbx.vfRead(vf, kVfCtrl), 0x80u) << vf;
}

TEST(GbeMailbox, EnablesAndIndirectWindow) {
    MailboxMachine g;
    GbeMailbox& mbx = g.mbx();
    // 0x0C8C is what vfRxEnabled reads and 0x0C90 what vfTxEnabled reads. VF 5 has its bit in the
    // first only, so its transmit side must stay off.
    g.wr(0x0C8C, 0xFFFFFFFF);
    g.wr(0x0C90, 1u << 6);
    EXPECT_EQ(g.rd(0x0C8C), 0xFFu) << "eight VFs";
    EXPECT_TRUE(mbx.vfRxEnabled(7));
    EXPECT_TRUE(mbx.vfTxEnabled(6));
    EXPECT_FALSE(mbx.vfTxEnabled(5));

    // Without a VF function's path the window reaches the mailbox's VF side.
    mbx.vfWrite(3, 0x0804, 0x5A5A);
    // The window's address word holds the enable in bit 31, the VF from bit 16 and the register
    // offset in the low bits, here 0x80030804. Accesses to 0x5B8C then act on that register.
    g.wr(0x5B88, 0x80000000u | 3u << 16 | 0x0804);
    EXPECT_EQ(g.rd(0x5B8C), 0x5A5Au);
    g.wr(0x5B8C, 0x77);
    EXPECT_EQ(mbx.vfRead(3, 0x0804), 0x77u);
    g.wr(0x5B88, 0);
    EXPECT_EQ(g.rd(0x5B8C), 0u) << "off: nothing reached";

    std::vector<std::array<std::uint32_t, 4>> seen;
    mbx.setVfRegisterPath([&](unsigned vf, std::uint32_t offset, bool write, std::uint32_t value) {
        seen.push_back({vf, offset, write, value});
        return 0xC0DEu;
    });
    // Offset 0x3828 is outside the mailbox; with a path installed, the window passes the VF,
    // offset, direction and value to it and returns its answer.
    g.wr(0x5B88, 0x80000000u | 5u << 16 | 0x3828);
    EXPECT_EQ(g.rd(0x5B8C), 0xC0DEu);
    g.wr(0x5B8C, 0x02000000);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::array<std::uint32_t, 4>{5, 0x3828, 0, 0}));
    EXPECT_EQ(seen[1], (std::array<std::uint32_t, 4>{5, 0x3828, 1, 0x02000000}));
}

TEST(GbeMailbox, VfPortRowsMapIntoAVfsRegisterFile) {
    MailboxMachine g;
    RegisterFile vfRegs(0x4000);
    GbeMailboxVfPort port;
    vfRegs.add(port, GbeMailboxVfPort::registerRows());
    // This write must come before bind, since it checks that a port without a mailbox ignores
    // accesses.
    vfRegs.write(0x0800, 4, 0x1111); // unbound: dropped
    EXPECT_EQ(vfRegs.read(0x0800, 4), 0u);
    port.bind(&g.mbx(), 6);
    vfRegs.write(0x083C, 4, 0x2222);
    // VF 6's last word: 0x0800 + 0x180 + 0x3C = 0x09BC on the PF's side.
    EXPECT_EQ(g.rd(0x0800 + 6 * 64 + 0x3C), 0x2222u);
    vfRegs.write(0x0C40, 1, 1); // a byte write posts
    EXPECT_EQ(g.rd(kMessages), 1u << 6);
    g.wr(PfCtrl(6), 1);
    EXPECT_EQ(vfRegs.read(0x0C40, 4) & 0x10, 0x10u);
}

TEST(GbeMailbox, ScriptedPfAnswersResetAddressAndRefusals) {
    MailboxMachine g("mbx_responder = true\nmbx_responder_us = 50\n");
    GbeMailbox& mbx = g.mbx();
    // Sends a request as a VF driver would. The first read discards status bits left from the
    // previous exchange, and the post comes last so that the message words are in place when the
    // request is seen.
    auto request = [&](unsigned vf, std::initializer_list<std::uint32_t> words) {
        (void)mbx.vfRead(vf, kVfCtrl);
        unsigned i = 0;
        for (std::uint32_t w : words)
            mbx.vfWrite(vf, 0x0800 + 4 * i++, w);
        mbx.vfWrite(vf, kVfCtrl, 1);
    };
    // Before the reset: NACK without CTS.
    request(1, {2, 0x00112202, 0x3344});
    g.advanceUs(49);
    EXPECT_EQ(mbx.vfRead(1, kVfCtrl) & 0x30, 0u) << "not before the responder's time";
    g.advanceUs(1);
    EXPECT_EQ(mbx.vfRead(1, kVfCtrl) & 0x30, 0x30u);
    // The answer repeats the request's type in the low bits: bit 31 is ACK, bit 30 NACK and bit 29
    // CTS. So 0xA0000002 below is an ACK with CTS, and 0x60000002 a NACK with CTS.
    EXPECT_EQ(mbx.vfRead(1, 0x0800), 0x40000002u);
    EXPECT_EQ(g.rd(kMessages), 0u) << "the request was taken";

    request(1, {1});
    g.advanceUs(50);
    EXPECT_EQ(mbx.vfRead(1, 0x0800), 0x80000001u);
    EXPECT_EQ(mbx.vfRead(1, 0x0804), 0x00000002u);
    EXPECT_EQ(mbx.vfRead(1, 0x0808), 0x0200u) << "02:00:00:00:00:02";
    EXPECT_TRUE(mbx.responder().clearToSend(1));

    request(1, {2, 0x33221102, 0x5544});
    g.advanceUs(50);
    EXPECT_EQ(mbx.vfRead(1, 0x0800), 0xA0000002u);
    // Only type 2 is refused from here on; the reset request (type 1) after it still gets its
    // answer.
    mbx.responder().refuse(2);
    request(1, {2, 0x00000002, 0});
    g.advanceUs(50);
    EXPECT_EQ(mbx.vfRead(1, 0x0800), 0x60000002u);
    request(1, {1});
    g.advanceUs(50);
    EXPECT_EQ(mbx.vfRead(1, 0x0804), 0x33221102u) << "the accepted address answers the next reset";
    EXPECT_EQ(mbx.vfRead(1, 0x0808), 0x5544u);
    // The log also holds the requests that were answered with a NACK: types 2, 1, 2, 2, 1.
    EXPECT_EQ(mbx.responder().requests().size(), 5u);

    // A VF holding the memory keeps the responder waiting; a silent one never answers.
    request(1, {4});
    // The claim is taken after the post but before the responder's 50 us are up. Even 200 us later
    // the request is still pending, and writing 0 releases the memory.
    mbx.vfWrite(1, kVfCtrl, 4);
    g.advanceUs(200);
    EXPECT_EQ(g.rd(kMessages), 1u << 1);
    mbx.vfWrite(1, kVfCtrl, 0);
    g.advanceUs(50);
    EXPECT_EQ(mbx.vfRead(1, 0x0800), 0xA0000004u);
    mbx.responder().setSilent(true);
    request(1, {4});
    g.advanceUs(1000);
    // The request's bit is still set, so a silent responder does not even take the message.
    EXPECT_EQ(g.rd(kMessages), 1u << 1);
}

} // namespace
