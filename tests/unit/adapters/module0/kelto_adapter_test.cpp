// The gigabit adapter's start, stop and reset and its PHY and SFP operations through the public device
// API, on the target board and on a g124-class part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelto_fixture.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "module0/kelto_adapter.h"
#include "module0/shared/vesk_hub.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

using keltotest::GbeHubModel;

// Flash, EEPROM and exclusive use: the hardware is initialised at start, no transmit/receive resources.
constexpr u32 kExclusiveFlags = 0x70000000;

// Each test boots a simulated machine, opens the adapter through the public API and then compares
// three views: the driver's own state, its debug messages and the device model. The helpers look
// the model up in the current machine on every call, so they still work after a test boots a
// second time. A reference kept across a Boot() would not be refreshed this way.
class KeltoAdapterTest : public keltotest::KeltoTest {
  protected:
    // Casting to a reference throws std::bad_cast when the device is not a hub model, so a test on
    // another part has to use Mac() instead.
    static GbeHubModel& Hub() {
        return dynamic_cast<GbeHubModel&>(*hwahost::sim::CurrentMachine().model(keltotest::kBdf));
    }
    static hwasim::gbe::GbeMacModel& Mac() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(
            *hwahost::sim::CurrentMachine().model(keltotest::kBdf));
    }
    // This is simulated time, so long driver waits can be measured exactly. Cutting to whole
    // milliseconds cannot hide a full wait: a start at 10.7 ms and an end at 510.7 ms still give
    // 500.
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    // Counts lines, not occurrences, and matches substrings: "try #1" would also match "try #10".
    // An expected count of 0 therefore rules out the longer forms too.
    static std::size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
        std::size_t n = 0;
        for (const std::string& l : lines) {
            n += l.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

TEST_F(KeltoAdapterTest, StartTwiceStopAndResetOnTheTarget) {
    Boot();
    ASSERT_EQ(Open(kExclusiveFlags), 0u);
    EXPECT_TRUE(Adapter()->Stopped);
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_FUNCTION_ENTRY);
    // The baseline is taken after the open, so the counts below cover only the resets made by
    // start, stop and reset.
    const unsigned resets = Mac().resetCount();

    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    EXPECT_FALSE(Adapter()->Stopped);
    EXPECT_TRUE(Adapter()->Started) << "the hardware is initialised";
    EXPECT_EQ(Mac().resetCount(), resets + 1) << "one global reset";
    EXPECT_EQ(Hw()->phy.type, vesk_phy_g138) << "the hub PHY was found before the reset";
    std::vector<std::string> lines = Messages();
    EXPECT_EQ(CountOf(lines, "Entering _HwaKeltoInitHardware"), 1u);
    // Try #0 logged once and try #1 not at all means that the first identification failed and the
    // next one succeeded.
    EXPECT_EQ(CountOf(lines, "Hubrix Phy not detected, detect try #0"), 1u);
    EXPECT_EQ(CountOf(lines, "Hubrix Phy not detected, detect try #1"), 0u);
    EXPECT_EQ(CountOf(lines, "Performing EEPROM reload using extended ctrl register"), 1u);
    EXPECT_EQ(CountOf(lines, "Setting up tx/rx defaults"), 0u) << "not without the transmit/receive flag";

    // A second start succeeds but does nothing except log. The exact comparison of the list works
    // because the Messages() call above already took the first start's lines.
    EXPECT_EQ(HwaStartAdapter(handle_), 0u);
    lines = Messages();
    EXPECT_EQ(lines, (std::vector<std::string>{"Adapter is already started, exiting _HwaKeltoStartAdapter"}));
    EXPECT_EQ(Mac().resetCount(), resets + 1);

    // Stop: units and interrupts off, 500 ms.
    const u64 before = NowMs();
    EXPECT_EQ(HwaStopAdapter(handle_), 0u);
    EXPECT_GE(NowMs() - before, 500u);
    EXPECT_TRUE(Adapter()->Stopped);
    EXPECT_EQ(Mac().peek(VESK_INT_MASK_CLEAR), 0xFFFFFFFFu);
    (void)Messages();

    // Reset: PHY reset, then a start that initialises the hardware again.
    const unsigned phyResets = Hub().phy().hardwareResets();
    // Cleared first, so that the 0x50 expected below can only have been written during the reset.
    Adapter()->OffloadMode = 0;
    EXPECT_EQ(HwaResetAdapter(handle_), 0u);
    lines = Messages();
    EXPECT_EQ(CountOf(lines, "Calling into shared code to reset the PHY"), 1u);
    EXPECT_EQ(CountOf(lines, "Entering _HwaKeltoInitHardware"), 1u);
    EXPECT_EQ(CountOf(lines, "Initialization skipped"), 0u);
    EXPECT_EQ(CountOf(lines, "ResetAdapter: g120 disabling Lanseal"), 1u);
    // One reset came from the first start and one from HwaResetAdapter; the repeated start and the
    // stop added none.
    EXPECT_EQ(Mac().resetCount(), resets + 2);
    EXPECT_GE(Hub().phy().hardwareResets(), phyResets + 2) << "ResetPhy and the global reset's PHY reset";
    EXPECT_EQ(Adapter()->OffloadMode, 0x50u);
    EXPECT_FALSE(Adapter()->Stopped);
    EXPECT_EQ(HwaResetPhy(handle_), 0u);
}

TEST_F(KeltoAdapterTest, HubPartWithoutPhyTriesAThousandTimesThenResets) {
    // Firmware blocks PHY resets, so that each try is only the identification (no PHY reset).
    Boot({}, "phy = \"none\"\nfwsm = 0");
    ASSERT_EQ(Open(kExclusiveFlags), 0u);
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET);
    const unsigned resets = Mac().resetCount();
    const u64 before = NowMs();
    // A missing PHY does not fail the start: it still returns success once the tries are used up.
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    // A thousand tries in at least 1000 ms of simulated time means the loop waits about 1 ms or
    // more per try.
    EXPECT_GE(NowMs() - before, 1000u);
    const std::vector<std::string> lines = Messages();
    // Without a number the text matches every try. Numbering begins at 0, so #999 is the last one.
    EXPECT_EQ(CountOf(lines, "Hubrix Phy not detected, detect try #"), 1000u);
    EXPECT_EQ(CountOf(lines, "Hubrix Phy not detected, detect try #999"), 1u);
    EXPECT_EQ(Mac().resetCount(), resets + 1) << "the reset goes on";
}

TEST_F(KeltoAdapterTest, PhyWithoutIdentifierHasNoAddressAndNoReset) {
    // The PHY stays powered off: every MDI command fails, so no identifier is ever read.
    Boot({}, "phy_unreachable = true\nphy_power_cycle_fails = true");
    ASSERT_EQ(Open(kExclusiveFlags), 0u);
    // All ones is the answer for "no address", which no valid PHY address (0 to 31) can equal.
    EXPECT_EQ(HwaGetPhyAddress(handle_), 0xFFFFFFFFu);
    EXPECT_EQ(Hw()->phy.id, 0u);
    EXPECT_EQ(HwaResetPhy(handle_), HWA_NOT_IMPLEMENTED);
    // Starts as 1 so that the 0 afterwards proves the call stored a value. An unknown identifier
    // is reported as success with 0, not as an error.
    u32 id = 1;
    EXPECT_EQ(HwaGetPhyId(handle_, &id), 0u);
    EXPECT_EQ(id, 0u);
}

TEST_F(KeltoAdapterTest, PhyRegistersIdAddressAndFilterThroughThePublicApi) {
    Boot();
    ASSERT_EQ(Open(kExclusiveFlags), 0u);
    EXPECT_EQ(Hw()->phy.id, 0u) << "the open leaves the PHY alone";
    EXPECT_EQ(Hw()->bus.width, vesk_bus_width_pcie_x1)
        << "the hub's bus information when the width is unknown";

    u32 id = 0;
    ASSERT_EQ(HwaGetPhyId(handle_, &id), 0u);
    EXPECT_EQ(id, VESK_G138_PHY_ID_0);
    EXPECT_EQ(HwaGetPhyId(handle_, nullptr), HWA_PARAMETER_INVALID);

    u16 value = 0;
    ASSERT_EQ(HwaReadPhyRegister16(handle_, VESK_PHY_ID1, &value), 0u);
    // The first identifier register holds the upper 16 bits of the 32-bit identifier.
    EXPECT_EQ(value, VESK_G138_PHY_ID_0 >> 16);
    ASSERT_EQ(HwaWritePhyRegister16(handle_, VESK_PHY_AUTONEG_ADV, 0x0DE1), 0u);
    ASSERT_EQ(HwaReadPhyRegister16(handle_, VESK_PHY_AUTONEG_ADV, &value), 0u);
    EXPECT_EQ(value, 0x0DE1);
    // Looks into the PHY model directly, so a driver that merely echoed the written value would
    // not pass.
    EXPECT_EQ(Hub().phy().peek(0, 4), 0x0DE1);
    EXPECT_EQ(HwaReadPhyRegister16(handle_, VESK_PHY_ID1, nullptr), HWA_PARAMETER_INVALID);

    // A PHY address has five bits, so 31 is the highest. The refused 32 must not be stored either.
    EXPECT_EQ(HwaSetPhyAddress(handle_, 32), HWA_PARAMETER_INVALID);
    EXPECT_NE(HwaGetPhyAddress(handle_), 32u);
    EXPECT_EQ(HwaSetPhyAddress(handle_, 31), 0u);
    EXPECT_EQ(HwaGetPhyAddress(handle_), 31u);

    // The filter by PHY type: register 31 of a g138 carries the page in bits 15:5.
    value = 0x00E0;
    // The filter returns 1 when it changed the value in place and 0 when it left it alone. Here
    // 0x00E0 >> 5 gives 7.
    EXPECT_EQ(HwaFilterPhyRegisterValue(handle_, 31, &value), 1);
    EXPECT_EQ(value, 0x0007);
    value = 0x1234;
    EXPECT_EQ(HwaFilterPhyRegisterValue(handle_, 22, &value), 0);
    EXPECT_EQ(value, 0x1234);
    // Only the driver's idea of the PHY type changes, not the model. The same register 22 is now
    // filtered to its low byte, 0x1234 to 0x34. The type is put back before the next real register
    // access.
    Hw()->phy.type = vesk_phy_m88;
    value = 0x1234;
    EXPECT_EQ(HwaFilterPhyRegisterValue(handle_, 22, &value), 1);
    EXPECT_EQ(value, 0x34);

    // A PHY that stops answering (the MDI command fails) is a hardware failure.
    Hw()->phy.type = vesk_phy_g138;
    Hub().phyKnobs().mdicErrorNext = 100;
    EXPECT_EQ(HwaReadPhyRegister16(handle_, VESK_PHY_ID1, &value), HWA_HARDWARE_FAILURE);
    Hub().phyKnobs().mdicErrorNext = 0;
}

TEST_F(KeltoAdapterTest, SfpBytesThroughThePublicApi) {
    Boot({}, "i2c = \"sfp\"");
    ASSERT_EQ(Open(kExclusiveFlags), 0u);
    u8 byte = 0;
    ASSERT_EQ(HwaReadI2CEeprom8(handle_, 0, &byte), 0u);
    EXPECT_EQ(byte, 0x03);
    ASSERT_EQ(HwaWriteI2CEeprom8(handle_, 0x40, 0x5A), 0u);
    // Checks the write in the module itself before reading it back through the driver.
    EXPECT_EQ(Hub().phyPorts().sfpByte(0x40), 0x5A);
    ASSERT_EQ(HwaReadI2CEeprom8(handle_, 0x40, &byte), 0u);
    EXPECT_EQ(byte, 0x5A);

    // A fresh machine without the i2c key has no module on the bus, so the same read now has to
    // report an access failure.
    Boot();
    ASSERT_EQ(Open(kExclusiveFlags), 0u);
    EXPECT_EQ(HwaReadI2CEeprom8(handle_, 0, &byte), HWA_SFP_EEPROM_ACCESS_FAILED) << "nothing answers";
}

TEST_F(KeltoAdapterTest, G124ClassStartsStopsAndResets) {
    hwasim::gbe::EepromImageSpec spec;
    const std::vector<std::uint8_t> bytes = hwasim::gbe::BuildEepromImage(spec);
    // BootEeprom takes 16-bit words while the image builder returns bytes, hence half as many
    // entries, each joined by WordAt.
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); i++) {
        words[i] = hwasim::gbe::WordAt(bytes.data(), i);
    }
    BootEeprom(0xF0E0, words, "");
    ASSERT_EQ(Open(kExclusiveFlags), 0u);
    // Guards the rest of the test: the expectations below hold only if this device was classed as
    // a g124.
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), static_cast<u32>(HWA_KELTO_MAC_G124));
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_FUNCTION_ENTRY);

    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    EXPECT_TRUE(Adapter()->Started);
    std::vector<std::string> lines = Messages();
    EXPECT_EQ(CountOf(lines, "Entering _HwaKeltoPerformHardwareReset"), 1u);
    EXPECT_EQ(CountOf(lines, "Hubrix Phy not detected"), 0u);
    EXPECT_EQ(CountOf(lines, "Performing EEPROM reload"), 0u) << "never on library MAC 60";
    EXPECT_EQ(HwaStartAdapter(handle_), 0u);
    EXPECT_EQ(CountOf(Messages(), "Adapter is already started"), 1u);

    EXPECT_EQ(HwaResetAdapter(handle_), 0u);
    lines = Messages();
    EXPECT_EQ(CountOf(lines, "Entering _HwaKeltoInitHardware"), 1u);
    // The prefix alone is matched, so any message of this form fails the test, including the
    // Lanseal one expected on the hub part.
    EXPECT_EQ(CountOf(lines, "ResetAdapter:"), 0u) << "no hub steps";

    // Library MAC 60 masks its extended interrupt causes when interrupts go off (the start's own
    // interrupts-off comes before the chip reset, which clears the register again).
    EXPECT_EQ(HwaSetInterrupts(handle_, 0), 0u);
    EXPECT_EQ(Mac().peek(0x5B68), 0x3FFu);
    // Interrupt switch: 1 sets every cause, 2 writes nothing.
    EXPECT_EQ(HwaSetInterrupts(handle_, 1), 0u);
    EXPECT_EQ(Mac().peek(VESK_IMS), 0xFFFFFFFFu);
    // Both registers are zeroed first. Otherwise the all-ones left by the previous call would
    // remain, and a call that writes nothing could not be told from one that does.
    Mac().poke(VESK_IMS, 0);
    Mac().poke(VESK_INT_MASK_CLEAR, 0);
    EXPECT_EQ(HwaSetInterrupts(handle_, 2), 0u);
    EXPECT_EQ(Mac().peek(VESK_IMS), 0u);
    EXPECT_EQ(Mac().peek(VESK_INT_MASK_CLEAR), 0u);
}

// A start whose receive resources cannot be had gives back the transmit resources it took itself, and
// keeps those the caller held before it.
TEST_F(KeltoAdapterTest, AFailedStartGivesBackTheTransmitResourcesItTook) {
    Boot();
    // With the transmit/receive flag the open creates the queue array but no rings, so any ring
    // seen later comes from a start or from the explicit allocation below.
    ASSERT_EQ(Open(HWA_INIT_FLAG_TXRX), 0u);
    ASSERT_NE(Interface()->TxQueues, nullptr);
    ASSERT_EQ(Interface()->TxQueues[0].Ring, nullptr);
    // The replaced hook stays in place for both starts, so each one fails at the receive step,
    // after the transmit step.
    Adapter()->Functions.AllocateReceiveResources = [](HWA_ADAPTER_HANDLE, u32, u32) -> HWA_STATUS {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    };
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Adapter()->Stopped);
    for (u32 q = 0; q < Interface()->TxQueueCount; q++) {
        EXPECT_EQ(Interface()->TxQueues[q].Ring, nullptr) << "queue " << q;
    }
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 0u);

    ASSERT_EQ(HwaAllocateTransmitResources(handle_, static_cast<u32>(-1), 0), 0u);
    // Remembers the ring's address; the second failed start must neither free nor replace it.
    void* held = Interface()->TxQueues[0].Ring;
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(Interface()->TxQueues[0].Ring, held) << "the caller's own resources stay";
}

// Without an adapter the start, stop and reset steps answer without touching anything.
TEST_F(KeltoAdapterTest, StepsWithoutAnAdapterDoNothing) {
    // The two inner steps treat a null adapter as success (TRUE and 0), while the entry points
    // below report an invalid handle.
    EXPECT_TRUE(_HwaKeltoInitHardware(nullptr));
    EXPECT_EQ(_HwaKeltoPerformHardwareReset(nullptr, TRUE), 0u);
    EXPECT_EQ(_HwaKeltoStartAdapter(nullptr), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoStopAdapter(nullptr), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoResetAdapter(nullptr), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoResetPhy(nullptr), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoSetInterrupts(nullptr, 1), HWA_ADAPTER_HANDLE_INVALID);
}

} // namespace
