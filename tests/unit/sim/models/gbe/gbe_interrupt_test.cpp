// The gigabit MAC's interrupt causes: ICS sets ICR bits, and a cause that IMS does not mask sends the
// MSI message (its data to the programmed address) while MSI and bus mastering are enabled.
#include <gtest/gtest.h>

#include <cstdint>

#include "gbe_fixture.h"
#include "hwasim/machine.h"

namespace {

constexpr std::uint64_t kGbeIrqTarget = 0x40000000; // machine RAM
constexpr std::uint16_t kGbeIrqMsi = 0x48;           // the MSI capability of the MAC models

// MSI pointed at the target with data 0xBEEF and enabled; bus mastering on.
void GbeIrqEnableMsi(GbeMachine& g, bool busMaster = true) {
    Machine& m = *g.m;
    m.configWrite(kBdf, 0x04, 2, busMaster ? 0x0006 : 0x0002);
    m.configWrite(kBdf, kGbeIrqMsi + 4, 4, std::uint32_t(kGbeIrqTarget));
    m.configWrite(kBdf, kGbeIrqMsi + 8, 4, 0);
    m.configWrite(kBdf, kGbeIrqMsi + 12, 2, 0xBEEF);
    m.configWrite(kBdf, kGbeIrqMsi + 2, 2, m.configRead(kBdf, kGbeIrqMsi + 2, 2) | 0x0001);
    m.physWrite(kGbeIrqTarget, 2, 0);
}

TEST(GbeIrq, UnmaskedCauseWritesTheMessageAndAMaskedOneOnlyShowsInIcr) {
    GbeMachine g("gbe-eeprom");
    ASSERT_EQ(g.m->configRead(kBdf, kGbeIrqMsi, 1), 0x05u);
    GbeIrqEnableMsi(g);

    g.wr(0xC8, 0x10); // masked
    EXPECT_EQ(g.m->physRead(kGbeIrqTarget, 2), 0u);
    EXPECT_EQ(g.rd(0xC0), 0x10u);
    EXPECT_EQ(g.rd(0xC0), 0u); // cleared by the read

    g.wr(0xD0, 0x30);
    g.wr(0xD0, 0x01); // IMS writes add bits
    EXPECT_EQ(g.rd(0xD0), 0x31u);
    g.wr(0xD8, 0x10); // IMC clears them
    EXPECT_EQ(g.rd(0xD0), 0x21u);
    g.wr(0xC8, 0x10);
    EXPECT_EQ(g.m->physRead(kGbeIrqTarget, 2), 0u);
    g.wr(0xC8, 0x20);
    EXPECT_EQ(g.m->physRead(kGbeIrqTarget, 2), 0xBEEFu);
    EXPECT_EQ(g.rd(0xC0), 0x30u);
}

TEST(GbeIrq, NoMessageWithoutBusMasteringOrWithTheFaultKnob) {
    {
        GbeMachine g("gbe-eeprom");
        GbeIrqEnableMsi(g, false);
        g.wr(0xD0, 0x1);
        g.wr(0xC8, 0x1);
        EXPECT_EQ(g.m->physRead(kGbeIrqTarget, 2), 0u);
        EXPECT_EQ(g.rd(0xC0), 0x1u);
    }
    {
        GbeMachine g("gbe-eeprom", "interrupt_message = false");
        GbeIrqEnableMsi(g);
        g.wr(0xD0, 0x1);
        g.wr(0xC8, 0x1);
        EXPECT_EQ(g.m->physRead(kGbeIrqTarget, 2), 0u);
        EXPECT_EQ(g.rd(0xC0), 0x1u);
    }
}

} // namespace
