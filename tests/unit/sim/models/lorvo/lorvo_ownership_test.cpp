// The "lorvo" model's shared firmware interfaces: the tools queue another program may own (its base
// registers tell), the side-band queue's register command behind its gate, and the NVM-configuration
// store.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

const RingRegs& ToolsSend() {
    return kQueueRegs[std::size_t(Transport::ToolsAdminq)].send;
}

TEST(LorvoOwnership, AForeignToolsQueueTakesNothingFromOurRingUntilWeProgramIt) {
    Rig rig("tools_queue_foreign = true");
    ASSERT_TRUE(rig.ok()) << rig.error();
    EXPECT_EQ(rig.rd(ToolsSend().length), kRingEnable | 64u);
    EXPECT_EQ(rig.rd(ToolsSend().baseLow), 0x7E5A0000u);
    EXPECT_EQ(rig.rd(ToolsSend().baseHigh), 0u);

    // Our descriptor in our memory, the tail written on the other program's ring: the firmware reads that
    // program's ring, never ours.
    Desc version = Command(kOpGetVersion);
    rig.machine().physWriteBlock(Rig::SendRing(Transport::ToolsAdminq), version.data(), version.size());
    rig.wr(ToolsSend().tail, 1);
    rig.advanceUs(1000);
    EXPECT_EQ(DescGet32(rig.Slot(Transport::ToolsAdminq, 0), 20), 0u);
    for (const LoggedCommand& c : rig.model().commands(Transport::ToolsAdminq))
        EXPECT_NE(c.opcode(), kOpGetVersion);

    // Programmed at our rings, the queue answers; freed (its length 0), it takes nothing; another program
    // can claim it again at any time.
    rig.StartQueue(Transport::ToolsAdminq);
    EXPECT_EQ(rig.Exchange(Transport::ToolsAdminq, Command(kOpGetVersion)).retval(), kRetOk);
    rig.wr(ToolsSend().length, 0);
    rig.model().clearCommands();
    rig.Post(Transport::ToolsAdminq, Command(kOpGetVersion));
    rig.advanceUs(1000);
    EXPECT_TRUE(rig.model().commands(Transport::ToolsAdminq).empty());
    rig.model().claimToolsQueue();
    EXPECT_EQ(rig.rd(ToolsSend().length), kRingEnable | 64u);
    EXPECT_EQ(rig.rd(ToolsSend().baseLow), 0x7E5A0000u);
}

TEST(LorvoOwnership, TheOwnerWordKeepsWhatEachProgramWrites) {
    for (std::uint32_t owner : {0u, 0x0000FFFFu, 0xFFFF0000u, 0x12340000u}) {
        Rig rig("csr_owner = " + std::to_string(owner));
        ASSERT_TRUE(rig.ok()) << rig.error();
        EXPECT_EQ(rig.rd(kCsrCommand), owner);
        rig.wr(kCsrCommand, 0x4B530001);
        EXPECT_EQ(rig.rd(kCsrCommand), 0x4B530001u);
        rig.wr(kCsrCommand, 0xFFFFFFFF);
        EXPECT_EQ(rig.rd(kCsrCommand), 0xFFFFFFFFu);
    }
}

// A side-band register message: {dest, 0, opcode, 0x40, 0x0F, 0, u16 second address word, u32 address,
// u32 data}; a read carries only the first 12 bytes.
std::vector<std::uint8_t> Sideband(std::uint8_t dest, bool write, std::uint16_t address2,
                                   std::uint32_t address, std::uint32_t data = 0) {
    std::vector<std::uint8_t> m(write ? kSidebandMessageBytes : kSidebandReadBytes, 0);
    m[0] = dest;
    m[2] = write ? 1 : 0;
    m[3] = 0x40;
    m[4] = 0x0F;
    PutLe(m, 6, address2, 2);
    PutLe(m, 8, address, 4);
    if (write)
        PutLe(m, 12, data, 4);
    return m;
}

Answer SendSideband(Rig& rig, const std::vector<std::uint8_t>& m, Transport t = Transport::Sideband) {
    Desc d = BufferCommand(kOpSidebandAccess, m.size(), true);
    DescPut16(d, 16, std::uint16_t(m.size()));
    return rig.Exchange(t, d, m);
}

std::uint32_t DataOf(const Answer& a) {
    return Le32(a.buffer, 4);
}

TEST(LorvoSideband, RegisterCommandWorksOnlyThroughTheOpenGateOnTheSidebandQueue) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::Sideband);
    rig.StartQueue(Transport::PfAdminq);
    // The gate is closed at power-on: the fabric refuses the access.
    EXPECT_EQ(rig.rd(kSidebandGate) & 0xFF, 0u);
    EXPECT_EQ(SendSideband(rig, Sideband(3, true, 0x12, 0xB0001234, 0xCAFE)).retval(), kRetSidebandFailed);
    EXPECT_EQ(rig.model().sidebandRegister(3, 0x12, 0xB0001234), 0u);

    rig.wr(kSidebandGate, 0xFFFF);
    EXPECT_EQ(SendSideband(rig, Sideband(3, true, 0x12, 0xB0001234, 0xCAFE)).retval(), kRetOk);
    EXPECT_EQ(rig.model().sidebandRegister(3, 0x12, 0xB0001234), 0xCAFEu);
    const Answer read = SendSideband(rig, Sideband(3, false, 0x12, 0xB0001234));
    EXPECT_EQ(read.retval(), kRetOk);
    EXPECT_EQ(DataOf(read), 0xCAFEu);
    // Each destination and address word is a register of its own.
    EXPECT_EQ(DataOf(SendSideband(rig, Sideband(4, false, 0x12, 0xB0001234))), 0u);
    EXPECT_EQ(DataOf(SendSideband(rig, Sideband(3, false, 0x13, 0xB0001234))), 0u);

    // Not a command of the other queues; a malformed message is refused.
    EXPECT_EQ(SendSideband(rig, Sideband(3, false, 0x12, 0xB0001234), Transport::PfAdminq).retval(),
              kRetBadOpcode);
    std::vector<std::uint8_t> bad = Sideband(3, false, 0x12, 0xB0001234);
    bad[3] = 0x41;
    EXPECT_EQ(SendSideband(rig, bad).retval(), kRetInvalidArgument);
}

TEST(LorvoSideband, AStuckGateKeepsItsLowByte) {
    Rig rig("sideband_gate_stuck = true");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::Sideband);
    rig.wr(kSidebandGate, 0xFFFF);
    EXPECT_EQ(rig.rd(kSidebandGate), 0xFF00u);
    EXPECT_EQ(SendSideband(rig, Sideband(1, false, 0, 0x100)).retval(), kRetSidebandFailed);
}

// An NVM-configuration element: u16 field id, u16 length, the data padded to an even length.
std::vector<std::uint8_t> Field(std::uint16_t id, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> e(4);
    PutLe(e, 0, id, 2);
    PutLe(e, 2, data.size(), 2);
    e.insert(e.end(), data.begin(), data.end());
    if (data.size() % 2)
        e.push_back(0);
    return e;
}

TEST(LorvoNvmConfig, StoresFieldsAndReadsOneOrAll) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(Transport::PfAdminq);
    std::vector<std::uint8_t> elements = Field(0x21, {1, 2, 3});
    const std::vector<std::uint8_t> second = Field(0x07, {9, 8});
    elements.insert(elements.end(), second.begin(), second.end());
    Desc write = BufferCommand(kOpWriteNvmConfig, elements.size(), true);
    DescPut16(write, 18, 2);
    ASSERT_EQ(rig.Exchange(Transport::PfAdminq, write, elements).retval(), kRetOk);
    EXPECT_EQ(rig.model().nvmConfig().at(0x21), (std::vector<std::uint8_t>{1, 2, 3}));

    // One field by its id.
    Desc read = BufferCommand(kOpReadNvmConfig, 64, false);
    DescPut16(read, 20, 0x21);
    Answer one = rig.Exchange(Transport::PfAdminq, read, std::vector<std::uint8_t>(64, 0xEE));
    EXPECT_EQ(one.retval(), kRetOk);
    EXPECT_EQ(DescGet16(one.desc, 18), 1);
    EXPECT_EQ(DescGet16(one.desc, 4), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(one.buffer.begin(), one.buffer.begin() + 8), Field(0x21, {1, 2, 3}));
    // Every field (flag bit 0), in field order.
    read[16] = kNvmConfigAll;
    Answer all = rig.Exchange(Transport::PfAdminq, read, std::vector<std::uint8_t>(64, 0xEE));
    EXPECT_EQ(DescGet16(all.desc, 18), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(all.buffer.begin(), all.buffer.begin() + 6), Field(0x07, {9, 8}));

    // An unknown field, a buffer too small, an element running past the buffer.
    read[16] = 0;
    DescPut16(read, 20, 0x99);
    EXPECT_EQ(rig.Exchange(Transport::PfAdminq, read, std::vector<std::uint8_t>(64)).retval(), kRetNoElement);
    Desc small = BufferCommand(kOpReadNvmConfig, 4, false);
    small[16] = kNvmConfigAll;
    EXPECT_EQ(rig.Exchange(Transport::PfAdminq, small, std::vector<std::uint8_t>(4)).retval(),
              kRetOutOfMemory);
    DescPut16(write, 18, 3);
    EXPECT_EQ(rig.Exchange(Transport::PfAdminq, write, elements).retval(), kRetInvalidArgument);
}

} // namespace
} // namespace lorvotest
