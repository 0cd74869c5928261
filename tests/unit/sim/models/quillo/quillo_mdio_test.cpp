// The model's MDIO masters and the firmware's PHY register commands.
#include <gtest/gtest.h>

#include "quillo_rig.h"

namespace {

using namespace quillo_test;

// Command words as a driver builds them (PHY address P in bits 25:21).
constexpr std::uint32_t MdioWord(std::uint32_t base, std::uint32_t regOrDevice, std::uint32_t phy) {
    // Nothing is masked, so a register or device above 31 would spill into the PHY address bits.
    // Device 7 at PHY 5 adds 7 << 16 and 5 << 21: with kC45Address and register 0x8014 the word is
    // 0xC0A78014.
    return base | regOrDevice << 16 | phy << 21;
}
// Bits 25:0 are clear in each of these bases, so MdioWord and the register number can be ORed in
// without disturbing the frame kind.
constexpr std::uint32_t kC22Read = 0x58000000, kC22Write = 0x54000000;
constexpr std::uint32_t kC45Address = 0xC0000000, kC45Write = 0xC4000000, kC45Read = 0xCC000000;

// One 32-bit register per port, so port 2's command register lies 8 bytes above port 0's.
std::uint32_t MdioCommandAt(unsigned port) {
    return reg::kMdioCommand + 4 * port;
}
std::uint32_t MdioDataAt(unsigned port) {
    return reg::kMdioData + 4 * port;
}

TEST(QuilloMdio, FramesReachEachPhyAddressOwnRegistersOnThePfsPort) {
    QuilloRig rig("mdio_port = 2");
    // Clause 45: the address frame latches the register for that PHY and device only.
    rig.wr(MdioCommandAt(2), MdioWord(kC45Address, 7, 5) | 0x8014);
    // The data has to be in place first, because writing the command word starts the frame.
    rig.wr(MdioDataAt(2), 0xBEEF);
    rig.wr(MdioCommandAt(2), MdioWord(kC45Write, 7, 5));
    EXPECT_EQ(rig.rd(MdioCommandAt(2)) & reg::kMdioBusy, 0u);
    EXPECT_EQ(rig.model().phyRegister45(5, 7, 0x8014), 0xBEEF);
    EXPECT_EQ(rig.model().phyRegister45(6, 7, 0x8014), 0) << "another PHY address is another PHY";
    rig.model().phyRegister45(5, 1, 0x8014) = 0x1234;
    rig.wr(MdioCommandAt(2), MdioWord(kC45Address, 1, 5) | 0x8014);
    rig.wr(MdioCommandAt(2), MdioWord(kC45Read, 1, 5));
    // Write data goes in through the low half of the data register; what a read frame fetched
    // comes back in the high half.
    EXPECT_EQ(rig.rd(MdioDataAt(2)) >> 16, 0x1234u);

    // Clause 22 registers are apart from the clause-45 devices.
    rig.wr(MdioDataAt(2), 0x0140);
    rig.wr(MdioCommandAt(2), MdioWord(kC22Write, 7, 5));
    EXPECT_EQ(rig.model().phyRegister22(5, 7), 0x0140);
    EXPECT_EQ(rig.model().phyRegister45(5, 7, 0x8014), 0xBEEF);
    // The register is seeded behind the bus, so the read below can only get 0x0141 through a
    // clause 22 frame.
    rig.model().phyRegister22(5, 2) = 0x0141;
    rig.wr(MdioCommandAt(2), MdioWord(kC22Read, 2, 5));
    EXPECT_EQ(rig.rd(MdioDataAt(2)) >> 16, 0x0141u);

    // Another MDIO port's bus has nothing on it.
    rig.wr(MdioCommandAt(0), MdioWord(kC22Read, 2, 5));
    EXPECT_EQ(rig.rd(MdioDataAt(0)) >> 16, 0xFFFFu);
    rig.wr(MdioDataAt(0), 0x5555);
    rig.wr(MdioCommandAt(0), MdioWord(kC22Write, 2, 5));
    // Still the value seeded above: the 0x5555 sent on port 0 did not cross to port 2's PHY.
    EXPECT_EQ(rig.model().phyRegister22(5, 2), 0x0141);

    // Four clause 45 frames, two clause 22 frames and the two on the empty port 0: a frame is
    // recorded even when nothing answers it. Data register writes are not frames.
    ASSERT_EQ(rig.model().mdioFrames().size(), 8u);
    EXPECT_EQ(rig.model().mdioFrames()[0].port, 2u);
    EXPECT_EQ(rig.model().mdioFrames()[0].command, MdioWord(kC45Address, 7, 5) | 0x8014);
}

TEST(QuilloMdio, AStuckBusyBitNeverClearsAndNoFrameRuns) {
    QuilloRig rig("mdio_busy_stuck = true");
    rig.wr(MdioDataAt(0), 0x0001);
    rig.wr(MdioCommandAt(0), MdioWord(kC22Write, 3, 1));
    EXPECT_NE(rig.rd(MdioCommandAt(0)) & reg::kMdioBusy, 0u);
    rig.advanceUs(100000);
    EXPECT_NE(rig.rd(MdioCommandAt(0)) & reg::kMdioBusy, 0u);
    EXPECT_EQ(rig.model().phyRegister22(1, 3), 0);
    // Just the two polls above count; the command write does not.
    EXPECT_EQ(rig.model().mdioCommandReads(), 2u);

    // Only read frames hang: the address and the write complete.
    QuilloRig reads("mdio_read_stuck = true");
    reads.wr(MdioCommandAt(0), MdioWord(kC45Address, 1, 4) | 0x0002);
    EXPECT_EQ(reads.rd(MdioCommandAt(0)) & reg::kMdioBusy, 0u);
    reads.wr(MdioDataAt(0), 0x0777);
    reads.wr(MdioCommandAt(0), MdioWord(kC45Write, 1, 4));
    EXPECT_EQ(reads.rd(MdioCommandAt(0)) & reg::kMdioBusy, 0u);
    EXPECT_EQ(reads.model().phyRegister45(4, 1, 2), 0x0777);
    // The address latched before the write still holds here, so no new address frame is needed.
    reads.wr(MdioCommandAt(0), MdioWord(kC45Read, 1, 4));
    EXPECT_NE(reads.rd(MdioCommandAt(0)) & reg::kMdioBusy, 0u);
    reads.wr(MdioCommandAt(0), MdioWord(kC22Read, 2, 4));
    EXPECT_NE(reads.rd(MdioCommandAt(0)) & reg::kMdioBusy, 0u);
}

TEST(QuilloPhyCommands, ReachThisPortsPhyAndRefuseAnInterfaceBeforeApi19) {
    struct Case {
        const char* keys;
        std::uint8_t select;
        std::uint8_t options;
        std::uint16_t rc;
    };
    // Option bit 1 is what the older API refuses: 0x02 | 2 << 2 is 0x0A and passes at 1.9, while
    // 0x02 fails at 1.8.
    const Case cases[] = {
        {"api_version = \"1.9\"", 1, 0x02 | 2 << 2, aq::kRcOk},
        {"api_version = \"1.8\"", 1, 0x01, aq::kRcOk},
        {"api_version = \"1.8\"", 1, 0x02, aq::kRcInvalid},
        {"api_version = \"1.9\"", 0, 0, aq::kRcNoEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Port 1 takes the second entry, PHY address 9; address 3 belongs to port 0.
        QuilloRig rig(std::string(c.keys) + "\nport = 1\nphy_addresses = [3, 9, 0, 0]");
        rig.program(AqSet::Tools);
        Descriptor write = Command(aq::kSetPhyRegister);
        write[16] = c.select;
        write[17] = 30;
        write[18] = c.options;
        Put32(write, 20, 0xC430);
        Put32(write, 24, 0x00A5);
        EXPECT_EQ(rig.retval(AqSet::Tools, write), c.rc);
        // A refused command must leave the register untouched, hence 0.
        EXPECT_EQ(rig.model().phyRegister45(9, 30, 0xC430), c.rc == aq::kRcOk ? 0x00A5 : 0);
        EXPECT_EQ(rig.model().phyRegister45(3, 30, 0xC430), 0) << "port 0's PHY";

        // Differs from the 0x00A5 written before, so the read cannot pass by echoing the earlier
        // value.
        rig.model().phyRegister45(9, 30, 0xC430) = 0x0F0F;
        Descriptor read = write;
        Put16(read, 2, aq::kGetPhyRegister);
        Put32(read, 24, 0);
        const Descriptor back = rig.send(AqSet::Tools, read);
        EXPECT_EQ(Get16(back, 6), c.rc);
        if (c.rc == aq::kRcOk) {
            EXPECT_EQ(Get32(back, 24), 0x0F0Fu);
        }
    }
}

} // namespace
