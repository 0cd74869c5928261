// PCI Express slots of the pcie-port model and the machine's slot power: the slot registers, the
// functions below a switched-off slot vanishing and coming back reset, and the mapping limit.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/machine.h"

using namespace hwasim;

namespace {

constexpr Bdf kPort{0, 0, 0x1c, 0};
constexpr Bdf kCard0{0, 1, 0, 0};
constexpr Bdf kCard1{0, 1, 0, 1};
constexpr Bdf kOther{0, 2, 0, 0};
constexpr Bdf kOtherSegment{1, 1, 0, 0};

std::unique_ptr<Machine> Load(const std::string& text) {
    RegisterBuiltinModels();
    static const HostSchema schema;
    std::string error;
    auto m = Machine::LoadText(text, "", schema, &error);
    EXPECT_TRUE(m) << error;
    return m;
}

const char* kSlotMachine = R"(
[[ecam]]
base = 0xE0000000
[[ecam]]
base = 0xD0000000
segment = 1
end_bus = 15

[[pci]]
address = "00:1c.0"
model = "pcie-port"
secondary = 1
subordinate = 1
slot = { number = 5, hotplug = true, power_controller = true, power_indicator = true }

[[pci]]
address = "01:00.0"
model = "null-endpoint"
[[pci]]
address = "01:00.1"
model = "null-endpoint"

[[pci]]
address = "00:1d.0"
model = "pcie-port"
secondary = 2
subordinate = 2
slot = { number = 6 }
[[pci]]
address = "02:00.0"
model = "null-endpoint"

[[pci]]
address = "0001:01:00.0"
model = "null-endpoint"
)";

std::uint16_t Cap(Machine& m, Bdf bdf) {
    return m.configSpace(bdf)->findCapability(cap::kPcie);
}

TEST(SlotPower, SlotRegistersBehaveAsTheHardwares) {
    auto m = Load(kSlotMachine);
    ASSERT_TRUE(m);
    const std::uint16_t cap = Cap(*m, kPort);
    ASSERT_NE(cap, 0);
    // Slot implemented; capabilities: power controller, power indicator, hot-plug, slot 5.
    EXPECT_TRUE(m->configRead(kPort, std::uint16_t(cap + 2), 2) & 0x0100);
    const std::uint32_t slotCaps = m->configRead(kPort, std::uint16_t(cap + 0x14), 4);
    EXPECT_EQ(slotCaps & 0x5F, 0x52u);
    EXPECT_EQ(slotCaps >> 19, 5u);
    // Power-on: indicator on, power on; a card present.
    EXPECT_EQ(m->configRead(kPort, std::uint16_t(cap + 0x18), 2), 0x0100u);
    EXPECT_EQ(m->configRead(kPort, std::uint16_t(cap + 0x1A), 2), 0x0040u);

    // Only the controls the slot has are writable (no attention indicator, no interlock).
    m->configWrite(kPort, std::uint16_t(cap + 0x18), 2, 0xFFFF);
    EXPECT_EQ(m->configRead(kPort, std::uint16_t(cap + 0x18), 2), 0x173Fu);
    // The write completed at once; presence stays read-only; status events clear by writing one.
    m->configSpace(kPort)->setRaw16(std::uint16_t(cap + 0x1A), 0x0149); // + button, presence changed, DLL
    m->configWrite(kPort, std::uint16_t(cap + 0x1A), 2, 0x0009);
    EXPECT_EQ(m->configRead(kPort, std::uint16_t(cap + 0x1A), 2), 0x0140u);
    m->configWrite(kPort, std::uint16_t(cap + 0x1A), 2, 0xFFFF);
    EXPECT_EQ(m->configRead(kPort, std::uint16_t(cap + 0x1A), 2), 0x0040u);

    // A slot without a power controller or indicator has those controls read-only 0.
    const std::uint16_t plain = Cap(*m, Bdf{0, 0, 0x1d, 0});
    m->configWrite(Bdf{0, 0, 0x1d, 0}, std::uint16_t(plain + 0x18), 2, 0xFFFF);
    EXPECT_EQ(m->configRead(Bdf{0, 0, 0x1d, 0}, std::uint16_t(plain + 0x18), 2), 0x103Fu);
    EXPECT_TRUE(m->functionPresent(kOther));
}

TEST(SlotPower, FunctionsBelowASwitchedOffSlotVanishAndComeBackReset) {
    auto m = Load(kSlotMachine);
    ASSERT_TRUE(m);
    const std::uint16_t control = std::uint16_t(Cap(*m, kPort) + 0x18);
    m->configWrite(kCard0, 0x04, 2, 0x0000); // the driver turned decoding off
    m->configWrite(kCard0, 0x3C, 1, 0x0B);
    ASSERT_EQ(m->configRead(kCard0, 0x3C, 1), 0x0Bu);

    m->configWrite(kPort, control, 2, 0x0500); // power off, indicator on
    for (Bdf b : {kCard0, kCard1}) {
        EXPECT_FALSE(m->functionPresent(b));
        EXPECT_FALSE(m->functionPowered(b));
        EXPECT_EQ(m->configRead(b, 0, 4), 0xFFFFFFFFu);
    }
    EXPECT_EQ(m->functions().size(), 4u);
    // Another slot's bus and the same bus of another segment keep power.
    EXPECT_TRUE(m->functionPresent(kOther));
    EXPECT_TRUE(m->functionPresent(kOtherSegment));
    // Writes to an absent function go nowhere.
    m->configWrite(kCard0, 0x3C, 1, 0x05);

    m->configWrite(kPort, control, 2, 0x0100); // power on
    EXPECT_TRUE(m->functionPresent(kCard0));
    EXPECT_TRUE(m->functionPresent(kCard1));
    EXPECT_EQ(m->configRead(kCard0, 0x00, 4), 0xFFF06E2Bu);
    EXPECT_EQ(m->configRead(kCard0, 0x3C, 1), 0xFFu) << "back with its power-on configuration";
    EXPECT_EQ(m->configRead(kCard0, 0x04, 2), m->configSpace(kCard1)->command());
    EXPECT_TRUE(m->configRead(kCard0, 0x0C, 4) & 0x00800000u) << "still a multi-function device";

    // A function taken out by hand stays out when the slot powers up again.
    m->configWrite(kPort, control, 2, 0x0500);
    m->setFunctionPresent(kCard1, false);
    m->configWrite(kPort, control, 2, 0x0100);
    EXPECT_TRUE(m->functionPresent(kCard0));
    EXPECT_FALSE(m->functionPresent(kCard1));
    EXPECT_TRUE(m->functionPowered(kCard1));
}

TEST(SlotPower, NestedSlotsAndASlotThatStartsOff) {
    auto m = Load(R"(
[[pci]]
address = "00:1c.0"
model = "pcie-port"
secondary = 1
subordinate = 2
slot = { hotplug = true, power_controller = true }
[[pci]]
address = "01:00.0"
model = "pcie-port"
port_type = "downstream-port"
primary = 1
secondary = 2
subordinate = 2
slot = { hotplug = true, power_controller = true, powered = false }
[[pci]]
address = "02:00.0"
model = "null-endpoint"
)");
    ASSERT_TRUE(m);
    const Bdf outer{0, 0, 0x1c, 0}, inner{0, 1, 0, 0}, leaf{0, 2, 0, 0};
    EXPECT_TRUE(m->functionPresent(inner));
    EXPECT_FALSE(m->functionPresent(leaf)) << "the inner slot starts switched off";
    const std::uint16_t innerControl = std::uint16_t(Cap(*m, inner) + 0x18);
    m->configWrite(inner, innerControl, 2, 0x0000);
    EXPECT_TRUE(m->functionPresent(leaf));

    const std::uint16_t outerControl = std::uint16_t(Cap(*m, outer) + 0x18);
    m->configWrite(outer, outerControl, 2, 0x0400);
    EXPECT_FALSE(m->functionPresent(inner));
    EXPECT_FALSE(m->functionPresent(leaf));
    // The inner port comes back reset, its slot switched off as at power-on.
    m->configWrite(outer, outerControl, 2, 0x0000);
    EXPECT_TRUE(m->functionPresent(inner));
    EXPECT_FALSE(m->functionPresent(leaf));
}

TEST(SlotPower, TheMappingLimitClipsWhatOneMappingCovers) {
    auto m = Load("[memory]\nmap_limit = \"128K\"\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mappableLength(0xA0000, 0x60000), 0x20000u);
    EXPECT_EQ(m->mappableLength(0xA0000, 0x1000), 0x1000u);
    m->setMapLimit(0);
    EXPECT_EQ(m->mappableLength(0xA0000, 0x60000), 0x60000u);
}

} // namespace
