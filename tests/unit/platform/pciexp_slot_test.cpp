// Slot services on the simulated slots of the example machine: the virtual bridge and the slot
// queries, blinking the power indicator, switching slot power off and on with the configuration
// store, the store's rows and list, and Max Payload Size alignment.
#include "hwastatus.h"
#include "pci_fixture.h"

namespace {

using pcitest::Bare;
using pcitest::PciTest;

const hwasim::Bdf kPort{0, 0, 0x1C, 0};
const hwasim::Bdf kSlotCard{0, 1, 0, 0};
const hwasim::Bdf kSlotCard1{0, 1, 0, 1};
const hwasim::Bdf kSeg1Card{1, 1, 0, 0};

// The slot registers of a port, straight from the machine.
struct Slot {
    std::uint16_t cap;
    hwasim::Bdf port;
    std::uint16_t read(unsigned offset) const {
        return std::uint16_t(hwahost::sim::CurrentMachine().configRead(port, std::uint16_t(cap + offset), 2));
    }
    std::uint16_t control() const { return read(0x18); }
    std::uint16_t status() const { return read(0x1A); }
};
Slot SlotOf(hwasim::Bdf port) {
    return Slot{hwahost::sim::CurrentMachine().configSpace(port)->findCapability(0x10), port};
}

TEST_F(PciTest, VirtualBridgeAndSlotQueries) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    HWA_DEVICE_LOCATION onboard = Bare(0, 2, 0, 0);
    HWA_DEVICE_LOCATION rootBus = Bare(0, 0, 0x1F, 0);
    HWA_DEVICE_LOCATION seg1 = Bare(1, 1, 0, 0);

    u32 word = 0xAB000000u; // bits beyond bus, device and function are kept
    ASSERT_EQ(HwaFindVirtualBridgeAssociatedWithTheSlot(&card, &word), 0u);
    EXPECT_EQ(word, 0xAB000000u | HWA_MAKE_LOCATION(0, 0, 0x1C, 0));
    EXPECT_TRUE(HwaIsCardPresent(&card));
    HWA_DEVICE_LOCATION bridge;
    std::memset(&bridge, 0, sizeof(bridge));
    EXPECT_TRUE(HwaIsHotplugCapable(&card, &bridge));
    EXPECT_EQ(bridge.Location, HWA_MAKE_LOCATION(0, 0, 0x1C, 0));
    EXPECT_EQ(HwaGetPhysicalSlotNumber(&card), 5);

    HWA_PCIEXP_CAP_REG_SET block;
    u32 bridgeWord = 0, offset = 0;
    ASSERT_EQ(HwaGetPciExpCapRegSetOfVBridge(&card, FALSE, &block, &bridgeWord, &offset), 0u);
    EXPECT_EQ(offset, SlotOf(kPort).cap);
    EXPECT_EQ(block.SlotControl, SlotOf(kPort).control());
    EXPECT_EQ(block.SlotCapabilities >> 19, 5u);

    // An onboard device: a bridge without a slot.
    EXPECT_FALSE(HwaIsCardPresent(&onboard));
    EXPECT_FALSE(HwaIsHotplugCapable(&onboard, nullptr));
    EXPECT_EQ(HwaGetPhysicalSlotNumber(&onboard), -1);

    // On the root bus there is no bridge; a function without PCI Express is refused first.
    CaptureDebug();
    word = 0;
    EXPECT_EQ(HwaFindVirtualBridgeAssociatedWithTheSlot(&rootBus, &word), HWA_NOT_A_VALID_PCI_SLOT);
    EXPECT_EQ(HwaGetPciExpCapRegSetOfVBridge(&rootBus, FALSE, &block, nullptr, nullptr),
              HWA_PCI_CAPABILITY_NOT_FOUND);
    EXPECT_EQ(HwaGetPciExpCapRegSetOfVBridge(&rootBus, TRUE, &block, nullptr, nullptr),
              HWA_NOT_A_VALID_PCI_SLOT);
    const std::vector<std::string> lines = DebugLines();
    EXPECT_EQ(Count(lines, "Bridge was not found"), 2u);
    EXPECT_EQ(Count(lines, "Adapter at 0.31.0 not PCI Express Capable"), 1u);
    EXPECT_EQ(Count(lines, "Could not find Virtual Bridge associated with slot"), 1u);
    EXPECT_EQ(Count(lines, " FUNC: HwaGetPciExpCapRegSetOfVBridge "), 2u);

    // The same bus number on segment 1 belongs to that segment's port (slot 9), not to 00:1c.0.
    EXPECT_EQ(HwaGetPhysicalSlotNumber(&seg1), 9);
    HWA_DEVICE_LOCATION parent;
    ASSERT_EQ(_HwaFindParentBridge(&seg1, &parent), 0u);
    EXPECT_EQ(parent.Location, HWA_MAKE_LOCATION(1, 0, 1, 0));
    EXPECT_EQ(_HwaFindParentBridge(&rootBus, &parent), HWA_INVALID_PCI_SLOT);
}

TEST_F(PciTest, FlashingTheLedsLeavesTheIndicatorAndTheStatusAsTheyWere) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    const Slot slot = SlotOf(kPort);
    // Pending events: presence detect changed, data link layer state changed.
    Machine().configSpace(kPort)->setRaw16(std::uint16_t(slot.cap + 0x1A), 0x0148);
    ASSERT_EQ(slot.control() & 0x0300, 0x0100) << "indicator on";
    const u64 before = NowNs();
    ASSERT_EQ(HwaFlashSlotLeds(&card), 0u);
    EXPECT_GE(NowNs() - before, 10'000'000'000ull) << "ten seconds of blinking";
    EXPECT_EQ(slot.control() & 0x0300, 0x0100) << "the powered slot still shows power";
    EXPECT_EQ(slot.status() & 0x0148, 0x0148) << "no pending event was cleared";

    // A slot without a power indicator.
    HWA_DEVICE_LOCATION seg1 = Bare(1, 1, 0, 0);
    EXPECT_EQ(HwaFlashSlotLeds(&seg1), HWA_NOT_IMPLEMENTED);
}

TEST_F(PciTest, PowerOffAndOnStoresAndRestoresTheConfiguration) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    HWA_DEVICE_LOCATION card1 = Bare(0, 1, 0, 1);
    const Slot slot = SlotOf(kPort);
    // What a driver set up: interrupt lines, decoding off, an AER mask in the extended space.
    const std::uint16_t aer = Machine().configSpace(kSlotCard)->findExtCapability(0x0001);
    ASSERT_NE(aer, 0);
    ASSERT_EQ(HwaWritePciConfig16(&card, 0x3C, 0x0B), 0u);
    ASSERT_EQ(HwaWritePciConfig16(&card1, 0x3C, 0x0C), 0u);
    ASSERT_EQ(HwaWritePciConfig16(&card, 0x04, 0x0000), 0u);
    ASSERT_EQ(HwaWritePciExConfigDword(&card, (aer + 8u) / 4, 0x00001000), 0u);
    // Hot-plug interrupts on, and a pending event the power switch must not clear.
    Machine().configWrite(kPort, std::uint16_t(slot.cap + 0x18), 2, 0x0120);
    Machine().configSpace(kPort)->setRaw16(std::uint16_t(slot.cap + 0x1A), 0x0148);

    CaptureDebug();
    ASSERT_EQ(HwaPowerOffSlot(&card, TRUE), 0u);
    EXPECT_FALSE(Machine().functionPresent(kSlotCard));
    EXPECT_FALSE(Machine().functionPresent(kSlotCard1));
    EXPECT_EQ(slot.control() & 0x0420, 0x0400) << "power off, hot-plug interrupt disabled";
    EXPECT_EQ(slot.status() & 0x0148, 0x0148);
    std::vector<std::string> lines = DebugLines();
    for (const char* line : {"we need to turn off Hotplug interrupt, since the card is Hotplug capable",
                             "Found Virtual bridge", "power is on!!!!!", "Wrote 1 to turn off power",
                             "Multiport adapter", "Function 0 is implemented", "Function 1 is implemented"})
        EXPECT_EQ(Count(lines, line), 1u) << line;

    ASSERT_EQ(HwaPowerOnSlot(&card, TRUE), 0u);
    EXPECT_TRUE(Machine().functionPresent(kSlotCard));
    EXPECT_TRUE(Machine().functionPresent(kSlotCard1));
    EXPECT_EQ(slot.control() & 0x0400, 0);
    EXPECT_EQ(Machine().configRead(kSlotCard, 0x3C, 1), 0x0Bu);
    EXPECT_EQ(Machine().configRead(kSlotCard1, 0x3C, 1), 0x0Cu);
    EXPECT_EQ(Machine().configRead(kSlotCard, 0x04, 2) & 0x7, 0u);
    EXPECT_EQ(Machine().configRead(kSlotCard, std::uint16_t(aer + 8), 4), 0x00001000u);
    lines = DebugLines();
    for (const char* line :
         {"Wrote 0 to turn on power", "power is back and on", "Status from restore config space 0",
          "Multiport device, need to write back config for all other functions !!"})
        EXPECT_EQ(Count(lines, line), 1u) << line;

    // Without the restore flag the card comes back as after a power cycle.
    ASSERT_EQ(HwaPowerOffSlot(&card, TRUE), 0u);
    ASSERT_EQ(HwaPowerOnSlot(&card, FALSE), 0u);
    EXPECT_EQ(Machine().configRead(kSlotCard, 0x3C, 1), 0xFFu);
    EXPECT_EQ(Machine().configRead(kSlotCard, std::uint16_t(aer + 8), 4), 0u);
}

TEST_F(PciTest, TheWalkClimbsPastBridgesWithoutAHotplugSlot) {
    // A card holding a switch port: the slot is two bridges up from the endpoint.
    Start(R"(
[[pci]]
address = "00:1c.0"
model = "pcie-port"
secondary = 1
subordinate = 2
slot = { number = 7, hotplug = true, power_controller = true }
[[pci]]
address = "01:00.0"
model = "pcie-port"
port_type = "downstream-port"
primary = 1
secondary = 2
subordinate = 2
[[pci]]
address = "02:00.0"
model = "null-endpoint"
caps = ["pm", { id = "pcie", type = "endpoint" }]
)");
    HWA_DEVICE_LOCATION endpoint = Bare(0, 2, 0, 0);
    HWA_DEVICE_LOCATION switchPort = Bare(0, 1, 0, 0);
    HWA_DEVICE_LOCATION bridge;
    EXPECT_TRUE(HwaIsHotplugCapable(&endpoint, &bridge));
    EXPECT_EQ(bridge.Location, HWA_MAKE_LOCATION(0, 0, 0x1C, 0));
    EXPECT_EQ(HwaGetPhysicalSlotNumber(&endpoint), -1) << "the bridge right above has no slot";

    ASSERT_EQ(HwaWritePciExConfigDword(&endpoint, 15, 0x0E), 0u);
    CaptureDebug();
    ASSERT_EQ(HwaPowerOffSlot(&endpoint, TRUE), 0u);
    EXPECT_EQ(Count(DebugLines(), " FUNC: _HwaStoreConfigSpace "), 2u) << "the endpoint and the switch port";
    EXPECT_FALSE(Machine().functionPresent({0, 1, 0, 0}));
    EXPECT_FALSE(Machine().functionPresent({0, 2, 0, 0}));
    ASSERT_EQ(HwaPowerOnSlot(&switchPort, TRUE), 0u);
    EXPECT_EQ(Machine().configRead({0, 2, 0, 0}, 0x3C, 1), 0x0Eu);
    EXPECT_EQ(Count(DebugLines(), "Status from restore config space 0"), 2u);

    // Below a slot that is not hot-plug capable the walk reaches the top and fails, storing nothing.
    Start(pcitest::ExampleBus());
    HWA_DEVICE_LOCATION onboard = Bare(0, 2, 0, 0);
    EXPECT_EQ(HwaPowerOffSlot(&onboard, TRUE), HWA_INVALID_PCI_SLOT);
    EXPECT_TRUE(Machine().functionPresent({0, 2, 0, 0}));
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    CaptureDebug();
    ASSERT_EQ(HwaPowerOnSlot(&card, TRUE), 0u);
    EXPECT_EQ(Count(DebugLines(), " FUNC: _HwaRestoreConfigSpace "), 0u) << "the list was emptied";
}

TEST_F(PciTest, ASlotWithoutAPowerControllerIsNotSwitched) {
    Start(R"(
[[pci]]
address = "00:1c.0"
model = "pcie-port"
secondary = 1
subordinate = 1
slot = { number = 3, hotplug = true, power_indicator = true }
[[pci]]
address = "01:00.0"
model = "null-endpoint"
caps = ["pm"]
)");
    const Slot slot = SlotOf(kPort);
    Machine().configWrite(kPort, std::uint16_t(slot.cap + 0x18), 2, 0x0120);
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    CaptureDebug();
    EXPECT_EQ(HwaPowerOffSlot(&card, FALSE), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(slot.control() & 0x0020, 0) << "the hot-plug interrupt was disabled first";
    EXPECT_EQ(Count(DebugLines(), "The slot does not have Power controller present, cannot switch off power"),
              1u);
    EXPECT_TRUE(Machine().functionPresent(kSlotCard));
    // The card below has no PCI Express capability: nothing to align.
    EXPECT_EQ(HwaAlignPciExMaxPayloadSize(&card), HWA_PCI_CAPABILITY_NOT_FOUND);
    EXPECT_EQ(Count(DebugLines(), "PCIe Init Error: cannot get PCI capability structure"), 1u);
}

TEST_F(PciTest, TheStoreKeepsSegmentsApartAndKnowsWhatItHolds) {
    HWA_DEVICE_LOCATION seg0 = Bare(0, 1, 0, 0);
    HWA_DEVICE_LOCATION seg1 = Bare(1, 1, 0, 0);
    CaptureDebug();
    EXPECT_EQ(_HwaRestoreConfigSpace(&seg1), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(Count(DebugLines(), "The Config space is missing in the store, cannot be restored"), 1u);

    ASSERT_EQ(HwaWritePciConfig16(&seg0, 0x3C, 0x11), 0u);
    ASSERT_EQ(HwaWritePciExConfigDword(&seg1, 15, 0x22), 0u);
    HWA_DEVICE_LOCATION copy = seg0;
    ASSERT_EQ(_HwaStoreConfigSpace(&copy), 0u);
    copy = seg1;
    ASSERT_EQ(_HwaStoreConfigSpace(&copy), 0u);
    u8 isNew = 2;
    const s32 row0 = HwaFindStorageForConfigSpace(&seg0, &isNew);
    EXPECT_EQ(isNew, 0u);
    const s32 row1 = HwaFindStorageForConfigSpace(&seg1, &isNew);
    EXPECT_EQ(isNew, 0u);
    EXPECT_NE(row0, row1);
    EXPECT_EQ(row0, 0);
    HWA_DEVICE_LOCATION card1 = Bare(0, 1, 0, 1);
    EXPECT_EQ(HwaFindStorageForConfigSpace(&card1, &isNew), 1) << "the second function of the device";
    EXPECT_EQ(isNew, 0u);
    HWA_DEVICE_LOCATION unknown = Bare(0, 7, 0, 0);
    EXPECT_EQ(HwaFindStorageForConfigSpace(&unknown, &isNew), 3);
    EXPECT_EQ(isNew, 1u);

    ASSERT_EQ(HwaWritePciConfig16(&seg0, 0x3C, 0x33), 0u);
    ASSERT_EQ(HwaWritePciExConfigDword(&seg1, 15, 0x33), 0u);
    ASSERT_EQ(_HwaRestoreConfigSpace(&seg1), 0u);
    EXPECT_EQ(Machine().configRead(kSeg1Card, 0x3C, 1), 0x22u);
    EXPECT_EQ(Machine().configRead(kSlotCard, 0x3C, 1), 0x33u) << "the twin on segment 0 is untouched";
    ASSERT_EQ(_HwaRestoreConfigSpace(&seg0), 0u);
    EXPECT_EQ(Machine().configRead(kSlotCard, 0x3C, 1), 0x11u);

    _HwaClearConfigSpaceStore();
    EXPECT_EQ(_HwaRestoreConfigSpace(&seg0), HWA_ADAPTER_HANDLE_INVALID);
}

// A second power-off of a slot already off lists the card once and keeps the configuration stored while it
// was powered; the power-on restores it once and frees its rows.
TEST_F(PciTest, ARepeatedPowerOffListsTheCardOnceAndKeepsItsConfiguration) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    ASSERT_EQ(HwaWritePciConfig16(&card, 0x3C, 0x0B), 0u);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(HwaPowerOffSlot(&card, TRUE), 0u) << i;
    CaptureDebug();
    ASSERT_EQ(HwaPowerOnSlot(&card, TRUE), 0u);
    EXPECT_EQ(Machine().configRead(kSlotCard, 0x3C, 1), 0x0Bu);
    EXPECT_EQ(Count(DebugLines(), "Status from restore config space 0"), 1u);
    u8 isNew = 0;
    EXPECT_EQ(HwaFindStorageForConfigSpace(&card, &isNew), 0);
    EXPECT_EQ(isNew, 1u) << "the restored rows are free again";
    CaptureDebug();
    ASSERT_EQ(HwaPowerOnSlot(&card, TRUE), 0u);
    EXPECT_EQ(Count(DebugLines(), " FUNC: _HwaRestoreConfigSpace "), 0u) << "nothing left to restore";
}

// With every store row taken the power-off refuses before the power goes, and takes back what it stored;
// rows freed by a restore make room again.
TEST_F(PciTest, APowerOffWithAFullStoreLeavesTheSlotPowered) {
    // Four eight-function devices on the root bus: 32 rows.
    std::string text = pcitest::ExampleBus();
    for (int device = 2; device < 6; device++)
        for (int function = 0; function < 8; function++)
            text += "\n[[pci]]\naddress = \"00:0" + std::to_string(device) + "." + std::to_string(function) +
                    "\"\nmodel = \"null-endpoint\"\n";
    Start(text);
    for (u32 device = 2; device < 6; device++) {
        HWA_DEVICE_LOCATION filler = Bare(0, 0, device, 0);
        ASSERT_EQ(_HwaStoreConfigSpace(&filler), 0u) << device;
    }
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    const Slot slot = SlotOf(kPort);
    Machine().configWrite(kPort, std::uint16_t(slot.cap + 0x18), 2, 0x0120);
    ASSERT_EQ(HwaWritePciConfig16(&card, 0x3C, 0x0B), 0u);

    CaptureDebug();
    EXPECT_EQ(HwaPowerOffSlot(&card, TRUE), HWA_NOT_ENOUGH_SPACE);
    EXPECT_TRUE(Machine().functionPresent(kSlotCard));
    EXPECT_EQ(slot.control() & 0x0420, 0x0020) << "powered, the hot-plug interrupt untouched";
    EXPECT_EQ(Count(DebugLines(), "we need to turn off Hotplug interrupt, since the card is Hotplug capable"),
              0u);
    u8 isNew = 0;
    EXPECT_EQ(HwaFindStorageForConfigSpace(&card, &isNew), -1) << "no row of the card kept";
    CaptureDebug();
    ASSERT_EQ(HwaPowerOnSlot(&card, TRUE), 0u);
    EXPECT_EQ(Count(DebugLines(), " FUNC: _HwaRestoreConfigSpace "), 0u) << "nothing listed";

    // A restore gives its device's eight rows back: the card's two fit.
    HWA_DEVICE_LOCATION filler = Bare(0, 0, 5, 0);
    ASSERT_EQ(_HwaRestoreConfigSpace(&filler), 0u);
    ASSERT_EQ(HwaPowerOffSlot(&card, TRUE), 0u);
    EXPECT_FALSE(Machine().functionPresent(kSlotCard));
    ASSERT_EQ(HwaPowerOnSlot(&card, TRUE), 0u);
    EXPECT_EQ(Machine().configRead(kSlotCard, 0x3C, 1), 0x0Bu);
    EXPECT_EQ(HwaFindStorageForConfigSpace(&card, &isNew), 24);
    EXPECT_EQ(isNew, 1u);
}

TEST_F(PciTest, MaxPayloadAlignmentTouchesOnlyDeviceControl) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    const std::uint16_t portCap = SlotOf(kPort).cap;
    const std::uint16_t cardCap = Machine().configSpace(kSlotCard)->findCapability(0x10);
    const auto deviceControl = [&](hwasim::Bdf b, std::uint16_t cap) {
        return Machine().configRead(b, std::uint16_t(cap + 8), 2);
    };
    const auto deviceStatus = [&](hwasim::Bdf b, std::uint16_t cap) {
        return Machine().configRead(b, std::uint16_t(cap + 0xA), 2);
    };
    // The port runs 256 bytes, the card 128; both have errors pending in device status.
    ASSERT_EQ(deviceControl(kPort, portCap) & 0xE0, 0x20u);
    ASSERT_EQ(deviceControl(kSlotCard, cardCap) & 0xE0, 0x00u);
    Machine().configSpace(kPort)->setRaw16(std::uint16_t(portCap + 0xA), 0x0009);
    Machine().configSpace(kSlotCard)->setRaw16(std::uint16_t(cardCap + 0xA), 0x0005);
    const std::uint32_t portOther = deviceControl(kPort, portCap) & ~0xE0u;

    CaptureDebug();
    ASSERT_EQ(HwaAlignPciExMaxPayloadSize(&card), 0u);
    EXPECT_EQ(deviceControl(kPort, portCap), portOther) << "the port lowered to 128, nothing else changed";
    EXPECT_EQ(deviceStatus(kPort, portCap), 0x0009u) << "pending errors kept";
    EXPECT_EQ(
        Count(DebugLines(),
              "PCIe Init: MAX Payload misalignment found (Bridge: 0x1, NIC: 0x0). Align to lower value."),
        1u);

    // Now the card is the larger side.
    Machine().configWrite(kSlotCard, std::uint16_t(cardCap + 8), 2,
                          (deviceControl(kSlotCard, cardCap) & ~0xE0u) | 0x40);
    const std::uint32_t cardOther = deviceControl(kSlotCard, cardCap) & ~0xE0u;
    ASSERT_EQ(HwaAlignPciExMaxPayloadSize(&card), 0u);
    EXPECT_EQ(deviceControl(kSlotCard, cardCap), cardOther);
    EXPECT_EQ(deviceStatus(kSlotCard, cardCap), 0x0005u);
    EXPECT_EQ(deviceControl(kPort, portCap), portOther);

    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaAlignPciExMaxPayloadSize(&card), 0u) << "aligned: nothing to write";
    EXPECT_EQ(CountRequests(pcitest::kPciCode, 5), 0u);
    HWA_DEVICE_LOCATION rootBus = Bare(0, 0, 0x1F, 0);
    EXPECT_EQ(HwaAlignPciExMaxPayloadSize(&rootBus), HWA_INVALID_PCI_SLOT);
}

// A PCI Express capability at the end of the header has its device control past the 256 bytes read: it is
// no capability to align, and nothing is written (a write there would land in the extended space, on the
// error status registers).
TEST_F(PciTest, MaxPayloadAlignmentRefusesACapabilityWhoseDeviceControlIsPastTheHeader) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    const struct {
        hwasim::Bdf function;
        std::uint8_t pointer;
        const char* line;
    } rows[] = {{kSlotCard, 0xFC, "PCIe Init Error: cannot get PCI capability structure"},
                {kSlotCard, 0xF8, "PCIe Init Error: cannot get PCI capability structure"},
                {kPort, 0xFC, "PCIe Init Error: cannot get Bridge capability structure"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << unsigned(row.pointer));
        Start(pcitest::ExampleBus());
        // Payload sizes that differ, so that alignment would write.
        const std::uint16_t cap = Machine().configSpace(row.function)->findCapability(0x10);
        Machine().configWrite(row.function, std::uint16_t(cap + 8), 2,
                              (Machine().configRead(row.function, std::uint16_t(cap + 8), 2) & ~0xE0u) |
                                  0x40);
        hwasim::ConfigSpace& space = *Machine().configSpace(row.function);
        space.setRaw8(0x34, row.pointer);
        space.setRaw8(row.pointer, 0x10);
        space.setRaw8(std::uint8_t(row.pointer + 1), 0x00);
        CaptureDebug();
        hwahost::sim::ClearTrace();
        EXPECT_EQ(HwaAlignPciExMaxPayloadSize(&card), HWA_PCI_CAPABILITY_NOT_FOUND);
        EXPECT_EQ(Count(DebugLines(), row.line), 1u);
        EXPECT_EQ(CountRequests(pcitest::kPciCode, 5), 0u) << "nothing written";
    }
}

} // namespace
