// The "quillo" model's I2C word engines (module EEPROM, PHY-ID NVM and its power cut) and the sideband's
// busy and error bits, through the registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quillo/quillo.h"
#include "quillo_rig.h"

namespace quillo_test {

namespace {
constexpr std::uint32_t kReady = 1u << 29, kError = 1u << 31, kRead = 1u << 27;
std::uint32_t Command(unsigned select, std::uint32_t at, bool read, std::uint16_t data = 0) {
    return select << 24 | at << 16 | (read ? kRead : data);
}
} // namespace

TEST(QuilloI2cModel, WordEngineReachesTheModuleAndThePhyIdNvm) {
    QuilloRig rig("module_identifier = 0x0D\nphy_id_nvm_port = 3");
    const std::uint32_t port1 = reg::kI2cCommand + 4, port3 = reg::kI2cCommand + 12;
    // The module's identifier byte and the byte after it in one word; the same bytes as select 2's.
    rig.model().moduleByte(0, 1) = 0x42;
    rig.wr(port1, Command(0, 0, true));
    EXPECT_EQ(rig.rd(port1), Command(0, 0, true) | kReady | 0x420D);
    rig.wr(port1, Command(0, 0x10, false, 0xBEEF));
    EXPECT_EQ(rig.rd(port1) & (kReady | kError), kReady);
    EXPECT_EQ(rig.model().moduleByte(0, 0x10), 0xEF);
    EXPECT_EQ(rig.model().moduleByte(0, 0x11), 0xBE);

    // The PHY-ID NVM answers on its port only.
    rig.wr(port1, Command(4, 0x20, false, 0x1234));
    EXPECT_EQ(rig.rd(port1) & (kReady | kError), kReady | kError);
    rig.wr(port3, Command(4, 0x20, false, 0x1234));
    EXPECT_EQ(rig.rd(port3) & (kReady | kError), kReady);
    EXPECT_EQ((*rig.model().phyIdNvm())[0x20], 0x34);
    EXPECT_EQ((*rig.model().phyIdNvm())[0x21], 0x12);
    // After a power cut a word written completes but changes nothing.
    rig.model().powerCut().arm(1);
    rig.wr(port3, Command(4, 0x22, false, 0xAAAA));
    rig.wr(port3, Command(4, 0x24, false, 0xBBBB));
    EXPECT_EQ(rig.rd(port3) & (kReady | kError), kReady);
    EXPECT_EQ((*rig.model().phyIdNvm())[0x22], 0xAA);
    EXPECT_EQ((*rig.model().phyIdNvm())[0x24], 0xFF);
}

TEST(QuilloI2cModel, WordEngineFaults) {
    QuilloRig absent("media_present = false");
    absent.wr(reg::kI2cCommand, Command(0, 0, true));
    EXPECT_EQ(absent.rd(reg::kI2cCommand) & (kReady | kError), kReady | kError);

    QuilloRig stuck("i2c_command_stuck = true");
    stuck.wr(reg::kI2cCommand, Command(0, 0, true));
    EXPECT_EQ(stuck.rd(reg::kI2cCommand) & kReady, 0u);
}

TEST(QuilloI2cModel, SidebandBusyAndError) {
    QuilloRig rig("sb_busy_reads = 2");
    rig.wr(reg::kSbCommand, 0x10000020);
    EXPECT_NE(rig.rd(reg::kSbCommand) & reg::kSbBusy, 0u);
    EXPECT_NE(rig.rd(reg::kSbCommand) & reg::kSbBusy, 0u);
    EXPECT_EQ(rig.rd(reg::kSbCommand), 0x10000020u);

    QuilloRig error("sb_fault = \"error\"");
    error.wr(reg::kSbCommand, 0x20);
    error.wr(reg::kSbData, 5);
    EXPECT_EQ(error.rd(reg::kSbCommand), 0x20u | 1u << 18);
    EXPECT_TRUE(error.model().sidebandRegisters().empty());
}

} // namespace quillo_test
