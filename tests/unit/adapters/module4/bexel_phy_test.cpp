// The PHY: identification from section 2, clause-22 and clause-45 frames, the set-up at open, the firmware
// start with its heartbeat, the resets and the identifier.
#include "bexel_fixture.h"

namespace bexeltest {
namespace {

using BexelPhy = BexelTest;

TEST_F(BexelPhy, TypeByteDecidesTypeFlagsAndSetUp) {
    struct Case {
        std::uint8_t byte;
        s32 type;
        u8 firmware, clause22;
        u32 portControl; // low bits of indirect 0x2004 after the open
    } cases[] = {
        {0x0C, 10, 1, 0, 0x00}, // above 10 counts as 10: firmware PHY, no set-up
        {9, 9, 1, 0, 0x15},     {8, 8, 1, 0, 0x15}, {4, 4, 1, 0, 0x15},
        {5, 5, 0, 1, 0x15},     {6, 6, 0, 0, 0x15}, {2, 2, 0, 1, 0x04}, // the 1-gigabit set-up
        {1, 1, 0, 0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type byte " << int(c.byte));
        Image image;
        image.phyType = c.byte;
        Boot(image);
        OpenOk(1);
        EXPECT_EQ(Iface(1)->PhyType, c.type);
        EXPECT_EQ(Iface(1)->FirmwarePhy, c.firmware);
        EXPECT_EQ(Iface(1)->Clause22, c.clause22);
        u32 control = 0;
        EXPECT_EQ(HwaReadIndirectRegister32(Handle(1), 0x2204, &control), 0u);
        EXPECT_EQ(control & 0x1F, c.portControl);
    }
}

TEST_F(BexelPhy, ClauseTwentyTwoPhyIgnoresTheDevice) {
    Image image;
    image.phyType = 5;
    Boot(image);
    OpenOk(0);
    EXPECT_EQ(HwaWritePhyRegister16Ex(Handle(), 7, 4, 0x0DE1), 0u);
    EXPECT_EQ(Model().phyRegister22(4), 0x0DE1);
    u16 value = 0;
    EXPECT_EQ(HwaReadPhyRegister16Ex(Handle(), 3, 2, &value), 0u);
    EXPECT_EQ(value, 0x0141);
    EXPECT_EQ(HwaReadPhyRegister16(Handle(), 3, &value), 0u);
    EXPECT_EQ(value, 0x0E72);
    EXPECT_EQ(HwaReadPhyRegister16(Handle(), 3, nullptr), 1u);
}

// Caller's numbers and the EEPROM's PHY address stay inside their frame fields: a register or device number
// too wide for its field is refused, never let into the operation bits (where a read would become a write),
// and an address byte above 31 is cut to the field's five bits.
TEST_F(BexelPhy, NumbersStayInsideTheirFrameFields) {
    Boot();
    OpenOk(0);
    u16 value = 0;
    EXPECT_EQ(HwaReadPhyRegister16Ex(Handle(), 1, 0x1234, &value), 0u); // device 1 now addresses 0x1234
    EXPECT_EQ(HwaReadPhyRegister16Ex(Handle(), 0x401, 0xC000, &value), 1u);
    EXPECT_EQ(HwaWritePhyRegister16Ex(Handle(), 0x401, 0xC000, 0x5555), 1u);
    EXPECT_EQ(Model().phyRegister(1, 0x1234), 0u);
    EXPECT_EQ(Model().phyRegister(1, 0xC000), 0u);

    Image c22;
    c22.phyType = 5;
    Boot(c22);
    OpenOk(0);
    EXPECT_EQ(HwaWritePhyRegister16(Handle(), 0x404, 0x1111), 1u);
    EXPECT_EQ(HwaReadPhyRegister16(Handle(), 32, &value), 1u);
    EXPECT_EQ(Model().phyRegister22(4), 0u);

    Image wide;
    wide.phyAddress = 0xE0;
    Boot(wide);
    OpenOk(0);
    EXPECT_EQ(HwaReadPhyRegister16Ex(Handle(), 1, 2, &value), 0u);
    EXPECT_NE(value, 0u);
}

TEST_F(BexelPhy, OneGigabitSetUp) {
    Image image;
    image.phyType = 2;
    Boot(image);
    OpenOk(0);
    EXPECT_EQ(Model().phyRegister22(23), 0xB000);
    EXPECT_EQ(Model().phyRegister22(25), 0xFFEE);
    EXPECT_EQ(Model().phyRegister22(4) & 0xC000, 0xC000);
    EXPECT_EQ(Model().phyRegister22(9) & 0x100, 0);
    EXPECT_EQ(Model().phyRegister22(0), (0x1140 & 0xBFFF) | 0x1140);
    u32 id = 1;
    EXPECT_EQ(HwaGetPhyId(Handle(), &id), 0u);
    EXPECT_EQ(id, 0u); // identifiers are read for types 4 to 9 only
}

TEST_F(BexelPhy, FirmwareStartNeedsAHeartbeat) {
    Boot();
    OpenOk(1);
    EXPECT_EQ(_HwaBexel10gbPhyFw(Adapter(1)), 0u);
    // Port 1's own PHY devices: the sequence's last values stand in its registers.
    EXPECT_EQ(Model(1).phyRegister(1, 0xC300), 0x0002);
    EXPECT_EQ(Model(1).phyRegister(1, 0xC302), 0x000C); // types 4 and 8
    EXPECT_EQ(Model(1).phyRegister(3, 0x0027), 0x0001);
    EXPECT_EQ(Model(1).phyRegister(3, 0x0028), 0xA528);
    EXPECT_TRUE(_HwaBexelCheckPhyFwHeartbeat(Adapter(1)));

    Model(1).knobs().heartbeatDead = true;
    EXPECT_FALSE(_HwaBexelCheckPhyFwHeartbeat(Adapter(1)));
    EXPECT_EQ(_HwaBexel10gbPhyFw(Adapter(1)), 0xC86A2002u);
    EXPECT_EQ(_HwaBexelResetPhy(Adapter(1)), 0xC86A2002u);
}

TEST_F(BexelPhy, FirmwareResetWaitsForTheFirmwareAndTunes) {
    Boot();
    OpenOk(0);
    EXPECT_EQ(_HwaBexelResetPhy(Adapter()), 0u);
    EXPECT_EQ(Model().phyRegister(1, 0xC314), 0x63);
    EXPECT_EQ(Model().phyRegister(1, 0xF00E), 0x32);
}

TEST_F(BexelPhy, TypeNineResetCarriesTheLoopbackValue) {
    Image image;
    image.phyType = 9;
    Boot(image);
    OpenOk(0);
    EXPECT_EQ(_HwaBexelResetPhy(Adapter()), 0u);
    EXPECT_EQ(Model().phyRegister(3, 0x26), 0x0E00);
    Iface()->Type9Loopback = 1;
    EXPECT_EQ(_HwaBexelResetPhy(Adapter()), 0u);
    EXPECT_EQ(Model().phyRegister(3, 0x26), 0x0E03);
    Model().knobs().heartbeatDead = true;
    EXPECT_EQ(_HwaBexelResetPhy(Adapter()), 0xC86A2002u);
}

TEST_F(BexelPhy, IdentifierIsReadOnceForFirmwarePhys) {
    Boot();
    OpenOk(0);
    u32 id = 0;
    EXPECT_EQ(HwaGetPhyId(Handle(), &id), 0u);
    EXPECT_EQ(id, 0x01410E70u);
    EXPECT_EQ(Iface()->PhyRevision, 2u);
    const u32 frames = Model().mdioFrames();
    EXPECT_EQ(HwaGetPhyId(Handle(), &id), 0u);
    EXPECT_EQ(id, 0x01410E70u);
    EXPECT_EQ(Model().mdioFrames(), frames);
}

TEST_F(BexelPhy, UnidentifiedPhyIsLookedUpAgainOnEveryAccess) {
    Image image;
    image.phyType = 0;
    Boot(image);
    OpenOk(0);
    EXPECT_EQ(Iface()->PhyType, 0);
    u16 value = 0;
    EXPECT_EQ(HwaReadPhyRegister16Ex(Handle(), 1, 2, &value), 0u);
    EXPECT_EQ(value, 0x0141);
    EXPECT_EQ(Iface()->PhyType, 0);
}

} // namespace
} // namespace bexeltest
