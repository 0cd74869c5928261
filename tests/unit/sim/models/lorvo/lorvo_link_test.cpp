// The "lorvo" model's link as the firmware runs it: the PHY types a port offers and a configuration
// shares, the enable bit, the link-up delay with its events, MAC loopback forcing the link, the module's
// map on the port's I2C bus, and the FPGA platforms without a PHY.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

constexpr std::uint64_t k100G = std::uint64_t{1} << 52; // a 100-gigabit PHY type
constexpr std::uint64_t k25G = std::uint64_t{1} << 23;  // a 25-gigabit one

Answer LinkInfo(Rig& rig, bool events = false) {
    Desc d = BufferCommand(kOpLinkInfo, kLinkInfoBytes, false);
    DescPut16(d, 18, events ? 3 : 2);
    return rig.Exchange(kAq, d, std::vector<std::uint8_t>(kLinkInfoBytes));
}

// The PHY types go in as a 64-bit little-endian mask at offset 0 and the capability bits at byte
// 16; the rest of the configuration stays zero.
std::uint16_t Configure(Rig& rig, std::uint64_t low, std::uint8_t caps) {
    std::vector<std::uint8_t> config(kPhyConfigBytes, 0);
    PutLe(config, 0, low, 8);
    config[16] = caps;
    return rig.Exchange(kAq, BufferCommand(kOpSetPhyConfig, kPhyConfigBytes, true), config).retval();
}

std::uint16_t Restart(Rig& rig, bool enable) {
    Desc d = Command(kOpRestartLink);
    d[18] = std::uint8_t(2 | (enable ? kRestartLinkEnable : 0));
    return rig.Exchange(kAq, d).retval();
}

// The newest event in the receive ring and how many came so far.
struct Events {
    Rig& rig;
    // The head is a ring index, so it serves as a count until the ring wraps at kEntries.
    std::uint32_t count() { return rig.rd(kQueueRegs[std::size_t(kAq)].receive.head); }
    std::uint8_t lastLinkByte() {
        // The head points one past the newest event. Adding kEntries before subtracting keeps a
        // head of 0 from underflowing: it gives the last slot, kEntries - 1.
        const std::uint32_t slot = (count() + kEntries - 1) % kEntries;
        // Checks that the slot holds a link event before its buffer is read as link information,
        // whose byte 2 carries the up bit.
        EXPECT_EQ(DescGet16(rig.Slot(kAq, slot, false), 2), kOpLinkInfo);
        return rig.Bytes(Rig::ReceiveBuffer(kAq, slot), 3)[2];
    }
};

TEST(LorvoLinkModel, TheLinkRunsTheFastestPhyTypeTheConfigurationSharesAndNeedsItsEnableBit) {
    // The reported types are the overlap of offered and configured: bit 0 in the third row is not
    // offered and drops out. They do not depend on the enable bit, so the last row reports 100G
    // with the link down.
    const struct {
        const char* name;
        std::uint64_t offered, configured;
        std::uint8_t caps;
        int speedIndex; // -1: no link
        std::uint64_t types; // the link information's
    } rows[] = {
        {"a 100G request on a 25G-only port", k25G, k100G, kPhyEnableLink, -1, 0},
        {"no PHY type configured", k100G | k25G, 0, kPhyEnableLink, -1, 0},
        {"both shared: the faster", k100G | k25G, k100G | k25G | 1, kPhyEnableLink, 10, k100G | k25G},
        {"25G only", k100G | k25G, k25G, kPhyEnableLink | 0x03, 7, k25G},
        {"enable bit clear", k100G | k25G, k100G, 0x03, -1, k100G},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own rig, because the offered types are a configuration key read when
        // the rig is built.
        Rig rig("phy_types_low = " + std::to_string(row.offered));
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        EXPECT_TRUE(rig.model().linkUp(0)) << "up before any configuration";
        // No time is advanced after this, so the rows that expect a link rely on the default delay
        // being over once the commands are done.
        ASSERT_EQ(Configure(rig, row.configured, row.caps), kRetOk);
        const Answer info = LinkInfo(rig);
        const bool up = row.speedIndex >= 0;
        EXPECT_EQ(info.buffer[2] & kLinkInfoUp, up ? kLinkInfoUp : 0);
        // The link information gives the speed as one bit, the status register as the index
        // itself: index 10 reads 0x400 here and 10 in the register's speed field.
        EXPECT_EQ(Le16(info.buffer, 10), up ? 1u << row.speedIndex : 0u);
        EXPECT_EQ(Le64(info.buffer, 16), row.types);
        EXPECT_EQ(rig.rd(kLinkStatus),
                  up ? kLinkUp | kLinkSpeedField.of(std::uint32_t(row.speedIndex)) : 0u);
    }
}

TEST(LorvoLinkModel, ARestartTakesTheLinkDownUntilTheDelayWithAnEventEachWay) {
    Rig rig("link_up_us = 5000");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    Events events{rig};
    ASSERT_EQ(LinkInfo(rig, true).retval(), kRetOk);
    // Later checks are relative to this count, so events that came before the restart do not
    // matter.
    const std::uint32_t before = events.count();
    ASSERT_EQ(Restart(rig, true), kRetOk);
    EXPECT_FALSE(rig.model().linkUp(0));
    EXPECT_EQ(events.count(), before + 1);
    EXPECT_EQ(events.lastLinkByte() & kLinkInfoUp, 0);
    rig.advanceUs(3000); // the command's own millisecond went by too
    EXPECT_FALSE(rig.model().linkUp(0));
    // The command's 1000 us, the 3000 above and these 1100 make 5100, just past the delay of 5000;
    // before this step it was 4000.
    rig.advanceUs(1100);
    EXPECT_TRUE(rig.model().linkUp(0));
    EXPECT_EQ(events.count(), before + 2);
    EXPECT_EQ(events.lastLinkByte() & kLinkInfoUp, kLinkInfoUp);

    // Disabled, the link stays down and nothing more comes.
    ASSERT_EQ(Restart(rig, false), kRetOk);
    // Twice the delay, so a link-up still pending would have shown itself as a fourth event.
    rig.advanceUs(10000);
    EXPECT_FALSE(rig.model().linkUp(0));
    EXPECT_EQ(events.count(), before + 3);
    // Clearing the enable bit of the configuration takes it down too; setting it again restarts it.
    ASSERT_EQ(Restart(rig, true), kRetOk);
    rig.advanceUs(6000);
    ASSERT_TRUE(rig.model().linkUp(0));
    // The PHY type is the same in both configurations, which leaves the enable bit as the sole
    // reason for the link going down and coming back.
    ASSERT_EQ(Configure(rig, k100G, 0), kRetOk);
    EXPECT_FALSE(rig.model().linkUp(0));
    ASSERT_EQ(Configure(rig, k100G, kPhyEnableLink), kRetOk);
    EXPECT_FALSE(rig.model().linkUp(0));
    rig.advanceUs(5000);
    EXPECT_TRUE(rig.model().linkUp(0));
}

TEST(LorvoLinkModel, MacLoopbackForcesTheLinkUpWhereThePhySideCannot) {
    struct Case {
        const char* name;
        std::string keys;
        std::optional<std::uint16_t> device;
    };
    // Two reasons for having no link: no partner at the far end, or a platform without a PHY. A
    // case without a device ID keeps the rig's default device, which must not count as an FPGA.
    for (const Case& c : {Case{"no partner", "link_speed = -1", {}},
                          Case{"an FPGA platform", "", kFpgaDeviceIds[0]},
                          Case{"the other FPGA platform", "", kFpgaDeviceIds[1]}}) {
        SCOPED_TRACE(c.name);
        Rig rig(c.keys, {}, c.device);
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        EXPECT_EQ(rig.model().fpga(), c.device.has_value());
        EXPECT_EQ(rig.rd(kLinkStatus), 0u);
        Desc loop = Command(kOpMacLoopback);
        loop[16] = 1;
        ASSERT_EQ(rig.Exchange(kAq, loop).retval(), kRetOk);
        // Just the up bit is compared, since the speed under loopback is not what this test fixes.
        EXPECT_EQ(rig.rd(kLinkStatus) & kLinkUp, kLinkUp);
        EXPECT_EQ(LinkInfo(rig).buffer[2] & kLinkInfoUp, kLinkInfoUp);
        loop[16] = 0;
        ASSERT_EQ(rig.Exchange(kAq, loop).retval(), kRetOk);
        // With loopback off the register must read zero as a whole again, so the forced state
        // leaves no speed behind.
        EXPECT_EQ(rig.rd(kLinkStatus), 0u);
    }
}

TEST(LorvoLinkModel, TheModulesMapAnswersOnThePortsI2cBus) {
    // Serves reads and writes alike: value matters for a write, and a read's result comes back in
    // byte 16 of the answered descriptor, where the request held 0.
    auto access = [](Rig& rig, std::uint16_t opcode, std::uint16_t reg, std::uint8_t size, std::uint8_t value) {
        Desc d = Command(opcode);
        d[16] = 0;
        d[17] = kTopologyModuleBus;
        d[18] = kTopologyModule;
        DescPut16(d, 22, reg);
        d[24] = size;
        d[25] = value;
        return rig.Exchange(kAq, d);
    };
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    const Answer id = access(rig, kOpPhyRegRead, 0, 0xA1, 0);
    ASSERT_EQ(id.retval(), kRetOk);
    EXPECT_EQ(id.desc[16], 0x0D) << "a QSFP module's identifier";
    // The same byte taken from the model's module directly, which ties the command's answer to the
    // module's own map.
    EXPECT_EQ(id.desc[16], rig.model().module(0).byte(common::SfpModule::kIdPage, 0));
    ASSERT_EQ(access(rig, kOpPhyRegWrite, 0x7F, 1, 0x5A).retval(), kRetOk);
    EXPECT_EQ(access(rig, kOpPhyRegRead, 0x7F, 0xA1, 0).desc[16], 0x5A);
    // 0xFF is the last register of the 256-byte map. 0x100 still fits the descriptor's 16-bit
    // field, so the model has to refuse it by range.
    EXPECT_EQ(access(rig, kOpPhyRegRead, 0xFF, 0xA1, 0).retval(), kRetOk);
    EXPECT_EQ(access(rig, kOpPhyRegRead, 0x100, 0xA1, 0).retval(), kRetInvalidArgument);
    EXPECT_EQ(access(rig, kOpPhyRegRead, 0, 0xA2, 0).retval(), kRetInvalidArgument) << "one byte at a time";

    Rig empty("module = \"none\"");
    ASSERT_TRUE(empty.ok()) << empty.error();
    empty.StartQueue(kAq);
    // The same request succeeded with a module plugged in, so its absence is reported as an I/O
    // error and not as an invalid argument.
    EXPECT_EQ(access(empty, kOpPhyRegRead, 0, 0xA1, 0).retval(), kRetIoError);
    EXPECT_EQ(LinkInfo(empty).buffer[2], 0) << "no media, no link";
}

} // namespace
} // namespace lorvotest
