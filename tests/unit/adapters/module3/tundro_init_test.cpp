// Opening and releasing 10-gigabit functions through module 3: the update tool's flags, the register
// routes and their fall-backs, the register accessors' range checks, and the release of what an
// initialisation built.
#include "tundro_fixture.h"

#include "hwastatus.h"
#include "module3/shared/tundro_api.h"

namespace {

using tundrotest::kUpdateToolFlags;
using tundrotest::TundroTest;

// Opens a t102 with no flags given, which stores the update tool's set, then reads back what the
// opening left in three places: the adapter structure, the shared code's record and the
// interface's queue and buffer figures.
TEST_F(TundroTest, UpdateToolFlagsOpenAT102ThroughTheMappedWindow) {
    Boot("t102");
    hwahost::sim::ClearTrace();
    ASSERT_EQ(Open(), 0u);
    HWA_ADAPTER_STRUCTURE* a = Adapter();
    tundro_hw* hw = Hw();
    EXPECT_EQ(a->MacType, 0x30002u);
    EXPECT_EQ(a->InitFlags, kUpdateToolFlags);
    EXPECT_EQ(RegisterRoute(), "window");
    // On this chip the registers, the MSI-X table and the I/O ports sit in BARs 0, 1 and 2. The
    // t101 differs: BAR 1 is its flash and BAR 2 its MSI-X table.
    EXPECT_EQ(a->RegisterWindowPhysical, BarBase(0));
    EXPECT_NE(a->MsixWindow, nullptr);
    EXPECT_EQ(a->MsixWindowPhysical, BarBase(1));
    EXPECT_EQ(a->IoBase, BarBase(2));

    // The record as the shared code starts from it.
    EXPECT_EQ(hw->back, a);
    // The shared code works on the same mapping as the device layer, so the two pointers must stay
    // equal; `back` leads from the shared record to the adapter that owns it.
    EXPECT_EQ(hw->hw_addr, a->RegisterWindow);
    EXPECT_EQ(hw->mac.type, static_cast<u32>(tundro_mac_t102));
    EXPECT_EQ(hw->device_id, TUNDRO_DEV_ID_T102_1);
    EXPECT_TRUE(hw->adapter_stopped);
    EXPECT_TRUE(hw->fc.disable_fc_autoneg);
    EXPECT_EQ(hw->phy.downgear, TUNDRO_DOWNGEAR_OFF);
    EXPECT_TRUE(hw->force_full_reset);
    EXPECT_TRUE(hw->allow_unsupported_sfp);
    EXPECT_EQ(hw->mac.max_link_up_time, 90u);

    // Queues and buffers of a t102; the receive buffer waits for the first reset.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = Interface();
    EXPECT_EQ(iface->tx_queue_count, 128u);
    EXPECT_EQ(iface->rx_queue_count, 128u);
    EXPECT_NE(iface->tx_queues, nullptr);
    EXPECT_NE(iface->rx_queues, nullptr);
    EXPECT_EQ(iface->tx_packet_buffer_size, 0x28000u);
    EXPECT_EQ(iface->rx_packet_buffer_size, 0u);
    // 0x14000 is 80 KB, half of the 160 KB transmit buffer checked above. The t101 does not follow
    // that ratio: it has 32 KB beside a 320 KB buffer.
    EXPECT_EQ(iface->pb_second_region_size, 0x14000u);
    EXPECT_EQ(iface->pb_first_region_size, 0x870u);
    EXPECT_EQ(a->MaxPacketSize, 0x4000u);
    // The flash follows the register window; no side band on a t102; no driver-loaded bit.
    EXPECT_EQ(a->FlashInfo.WindowPhysicalAddress, BarBase(0) + 0x20000);
    EXPECT_FALSE(a->SidebandAccess);
    EXPECT_EQ(Model().registerValue(0x18) & 0x10000000u, 0u);
}

// The flag coupling works in both directions: a t104 or t105 opened with 0x20000000 stores
// 0x60000000, and so does a t106_a opened with 0x40000000. The t101 and t102 store 0x20000000
// unchanged.
TEST_F(TundroTest, EepromAccessBringsFlashAccessFromTheT104On) {
    struct Case {
        const char* chip;
        u32 flags;
        u32 stored;
        // An offset from BAR 0. The t101 row has 0 because its flash lies outside that BAR, so the
        // loop skips the check and the address is compared with BAR 1 after it.
        u64 flashOffset; // 0: no flash address
        u32 txQueues;
        // Zero means the size is not yet known when the opening returns; the t104 and later chips
        // already report 0x60000, which is 384 KB.
        u32 rxBuffer;
    };
    const Case cases[] = {
        {"t101", 0x20000000, 0x20000000, 0, 32, 0},
        {"t102", 0x20000000, 0x20000000, 0x20000, 128, 0},
        {"t104", 0x20000000, 0x60000000, 0x20000, 128, 0x60000},
        {"t105", 0x20000000, 0x60000000, 0x40000, 128, 0x60000},
        {"t106_a", 0x40000000, 0x60000000, 0x40000, 128, 0x60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Boot(c.chip);
        ASSERT_EQ(Open(c.flags), 0u);
        EXPECT_EQ(Adapter()->InitFlags, c.stored);
        if (c.flashOffset != 0) {
            EXPECT_EQ(Adapter()->FlashInfo.WindowPhysicalAddress, BarBase(0) + c.flashOffset);
        }
        EXPECT_EQ(Interface()->tx_queue_count, c.txQueues);
        EXPECT_EQ(Interface()->rx_packet_buffer_size, c.rxBuffer);
    }
    // The t101's flash is a BAR of its own, its MSI-X table in BAR 2; the fourth generation has a side band.
    Boot("t101");
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(Adapter()->FlashInfo.WindowPhysicalAddress, BarBase(1));
    EXPECT_EQ(Adapter()->MsixWindowPhysical, BarBase(2));
    EXPECT_EQ(Interface()->tx_packet_buffer_size, 0x50000u);
    EXPECT_EQ(Interface()->pb_second_region_size, 32u * 1024);
    EXPECT_EQ(Interface()->pb_first_region_size, 64u * 1024);
    Boot("t106_x");
    ASSERT_EQ(Open(), 0u);
    EXPECT_TRUE(Adapter()->SidebandAccess);
}

// A missing flash does not fail the opening. The address simply stays 0, and the error status
// shows up when the store function is called directly.
TEST_F(TundroTest, FlashAddressNeedsAFittedFlash) {
    Boot("t105", "flash = false");
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(Adapter()->FlashInfo.WindowPhysicalAddress, 0u);
    EXPECT_EQ(_HwaTundroStoreFlashAddress(Adapter(), nullptr), HWA_FLASH_DOES_NOT_EXIST);
}

TEST_F(TundroTest, T104FlashAccessTestsRegister5010AndKeepsItsValue) {
    Boot("t104");
    // A recognisable value is planted before the opening, so a writability probe that forgot to
    // put the old contents back would show in the second check.
    Model().registers().poke(0x5010, 0x00A5A5A5u);
    ASSERT_EQ(Open(0x40000000), 0u);
    EXPECT_TRUE(Hw()->mac.reg_5010_writable);
    EXPECT_EQ(Model().registerValue(0x5010), 0x00A5A5A5u);
    // A register that keeps its value is not writable.
    Boot("t104", "reg_5010_read_only = true");
    ASSERT_EQ(Open(0x40000000), 0u);
    EXPECT_FALSE(Hw()->mac.reg_5010_writable);
    // Without flash access the register is left alone.
    Boot("t104");
    // The trace is cleared after the boot, so the empty write list below speaks for the opening
    // alone.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(Open(0x00000000), 0u);
    EXPECT_FALSE(Hw()->mac.reg_5010_writable);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x5010).empty());
}

TEST_F(TundroTest, TransmitReceiveUseMarksTheDriverLoadedButNotThroughAVirtualFunctionId) {
    Boot("t102");
    ASSERT_EQ(Open(0x80000000), 0u);
    EXPECT_NE(Model().registerValue(0x18) & 0x10000000u, 0u);
    ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
    // The handle no longer names a live adapter after the release, so it is dropped before the
    // next boot. The model outlives it, which is why the register can still be read.
    handle_ = nullptr;
    EXPECT_EQ(Model().registerValue(0x18) & 0x10000000u, 0u) << "the release clears it";

    // A virtual function's id keeps only the low eight flag bits: no driver-loaded bit, no flash.
    Boot("t105_vf");
    // 0xE0000000 has no bits in its low eight, so the flags in effect come to 0 although all three
    // high bits were asked for.
    ASSERT_EQ(Open(0xE0000000), 0u);
    EXPECT_EQ(Adapter()->MacType, 0x30064u);
    EXPECT_EQ(Model().registerValue(0x18) & 0x10000000u, 0u);
    EXPECT_EQ(Adapter()->InitFlags, 0xE0000000u) << "the caller's flags stay as the device layer stored them";
    // The reset slot holds a function that does nothing, so a reset through the public call still
    // answers success on a virtual function.
    EXPECT_EQ(Adapter()->Functions.ResetAdapter, &_HwaTundroResetAdapterNoOp);
    EXPECT_EQ(HwaResetAdapter(handle_), 0u);
}

TEST_F(TundroTest, MissingArgumentsAndAForeignHandleAreRefused) {
    Boot("t102");
    HWA_DEVICE device{};
    HWA_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(_HwaTundroInitializeAdapter(Location(), nullptr, &handle, 0), 1u);
    EXPECT_EQ(_HwaTundroInitializeAdapter(Location(), &device, nullptr, 0), 1u);
    int notAnAdapter = 0;
    // The handle variable is an input as well as an output: it must already point to an adapter
    // structure when the function is entered. A pointer to a plain int is therefore turned down
    // with its own status, not the 1 given for a null argument.
    handle = &notAnAdapter;
    EXPECT_EQ(_HwaTundroInitializeAdapter(Location(), &device, &handle, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaTundroReleaseAdapter(&notAnAdapter), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(TundroTest, BothRouteBitsAreRefusedBeforeAnythingIsMapped) {
    Boot("t104");
    hwahost::sim::ClearTrace();
    // 0x6 is 0x2 and 0x4 together, the configuration window and the ports. The conflict is found
    // before any BAR is mapped, so this path has nothing to undo.
    EXPECT_EQ(Open(0x6), 1u);
    EXPECT_TRUE(kestrup_test::TraceMaps().empty());
}

TEST_F(TundroTest, RegisterRouteFallsBackFromWindowToConfigurationWindowToPorts) {
    struct Case {
        const char* chip;
        const char* keys;
        u32 flags;
        HWA_STATUS status;
        const char* route;
        // The route bits left in InitFlags after the opening. They name the route in use, not the
        // one requested: a t104 asked for 0x4 ends with 0x2, and a t102 asked for 0x2 ends with
        // 0x4.
        u32 storedRoute;
    };
    const Case cases[] = {
        {"t104", "", 0, 0, "window", 0},
        {"t104", "registers_dead = true", 0, 0, "config", 0x2},
        {"t104", "", 0x2, 0, "config", 0x2},
        {"t104", "registers_dead = true\ncsr_window_dead = true", 0, 0, "port", 0x4},
        // Either route bit starts the fall-back, which tries the configuration window first.
        {"t104", "", 0x4, 0, "config", 0x2},
        {"t104", "csr_window_dead = true", 0x4, 0, "port", 0x4},
        // Before the t104 the configuration window carries no registers.
        {"t102", "registers_dead = true", 0, 0, "port", 0x4},
        {"t102", "", 0x2, 0, "port", 0x4},
        // Nothing works: no window, no configuration window, no I/O BAR.
        {"t105_vf", "registers_dead = true\ncsr_window_dead = true", 0, HWA_ADAPTER_INIT_FAILED, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " " << c.keys << " flags " << c.flags);
        Boot(c.chip, c.keys);
        // Clearing here makes the mapping balance below count the maps and unmaps of this opening
        // alone.
        hwahost::sim::ClearTrace();
        ASSERT_EQ(Open(c.flags), c.status);
        if (c.status != 0) {
            handle_ = nullptr;
            const kestrup_test::MappingBalance balance = kestrup_test::TraceMappingBalance();
            EXPECT_EQ(balance.live, 0) << "a failed open gives its mappings back";
            EXPECT_FALSE(balance.mismatchedUnmap);
            // A failed opening leaves no adapter to inspect, so the route checks are skipped for
            // that row.
            continue;
        }
        EXPECT_EQ(RegisterRoute(), c.route);
        EXPECT_EQ(Adapter()->InitFlags & 0x6u, c.storedRoute);
    }
}

TEST_F(TundroTest, TheRouteCheckSaysWhatItTriedAndWhereItFailed) {
    Boot("t104", "registers_dead = true");
    // The mask is set and older lines are drained before the opening, so the messages collected
    // afterwards belong to the route check.
    _HwaSetDebugMask(HWA_DEBUG_INIT);
    (void)Messages();
    ASSERT_EQ(Open(), 0u);
    std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines,
                         "_HwaTundroTestRegisterAccess: Cannot access to registers - the read register "
                         "value is 0xFFFFFFFF"));
    EXPECT_TRUE(Contains(lines,
                         "Device could not get mapped memory address or access CSR via PCI I/O or Port I/O "
                         "was forced"));
    EXPECT_TRUE(Contains(lines, "Access to the CSR via PCI I/O Configuration Space - enabled"));
    EXPECT_TRUE(Contains(lines, "Set #00000019 in #00010014 CSR reg"));
    EXPECT_TRUE(Contains(lines, "CSR via PCI I/O: PCIe Gen Config #0040001A"));
    EXPECT_TRUE(Contains(lines, "Set #00000109 in #00010014 CSR reg")) << "word 6 + 2";
    EXPECT_FALSE(Contains(lines, "error"));

    // A dead window: the first read fails the check, and the ports take over.
    Boot("t104", "registers_dead = true\ncsr_window_dead = true");
    _HwaSetDebugMask(HWA_DEBUG_INIT);
    (void)Messages();
    ASSERT_EQ(Open(), 0u);
    lines = Messages();
    EXPECT_TRUE(Contains(lines, "CSR via PCI I/O: PCIe Gen Config RD error #00000000"));
    // The check stops at its first failed read, so the later step that logs the second
    // configuration word is not reached.
    EXPECT_FALSE(Contains(lines, "Config Word 2"));
    EXPECT_EQ(RegisterRoute(), "port");
}

TEST_F(TundroTest, RegisterAccessorsCheckTheRegisterSpaceOfTheGeneration) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    hwahost::sim::ClearTrace();
    u32 value = 0;
    // The t102's register space ends at 0x20000, making 0x1FFFC its last 32-bit register; the
    // t105's ends at 0x40000. An offset equal to the end is already refused.
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x20000, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x20000, 1), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaReadMacRegister32Mapped(handle_, 0x8, nullptr), 1u);
    // The refusals must come before the hardware is touched. This check has to precede the valid
    // read below, which does reach the device.
    EXPECT_TRUE(kestrup_test::TraceAccesses().empty());
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x1FFFC, &value), 0u);

    Boot("t105");
    ASSERT_EQ(Open(), 0u);
    Model().registers().poke(0x20000, 0x5A5A5A5Au);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x20000, &value), 0u);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x40000, &value), HWA_INVALID_MAC_REGISTER);
    // The same range through the ports.
    ASSERT_EQ(_HwaTundroSetCsrAccessMethod(handle_, 1, 0), 0u);
    // The port accessors apply the same limit as the mapped ones, so changing the route neither
    // widens nor narrows the range.
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x20000, &value), 0u);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x40000, &value), HWA_INVALID_MAC_REGISTER);
}

TEST_F(TundroTest, SetCsrAccessMethodSwitchesAccessorsAndAnswersNotImplementedForASecondArgumentOf1) {
    Boot("t104");
    ASSERT_EQ(Open(), 0u);
    // The second argument picks the route, 1 for the ports and 0 for the window. The status
    // depends on the third: 1 gives HWA_NOT_IMPLEMENTED while 0 and 2 give success, so a caller
    // cannot take that error to mean the route is unchanged.
    EXPECT_EQ(_HwaTundroSetCsrAccessMethod(handle_, 1, 1), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(RegisterRoute(), "port") << "switched all the same";
    EXPECT_EQ(_HwaTundroSetCsrAccessMethod(handle_, 0, 0), 0u);
    EXPECT_EQ(RegisterRoute(), "window");
    EXPECT_EQ(_HwaTundroSetCsrAccessMethod(handle_, 1, 2), 0u);
    EXPECT_EQ(RegisterRoute(), "port");

    // A function without an I/O BAR: every port access is an I/O failure.
    Boot("t105_vf");
    ASSERT_EQ(Open(), 0u);
    // Switching succeeds even with no I/O BAR behind it; the failure appears at the first register
    // access.
    ASSERT_EQ(_HwaTundroSetCsrAccessMethod(handle_, 1, 0), 0u);
    u32 value = 0;
    // 0x40000 lies past the t105's register space, yet it too answers HWA_IO_FAILURE, so the
    // missing I/O BAR is noticed before the range is checked.
    for (u32 offset : {0x0u, 0x8u, 0x3FFFCu, 0x40000u}) {
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), HWA_IO_FAILURE) << offset;
        EXPECT_EQ(HwaWriteMacRegister32(handle_, offset, 0), HWA_IO_FAILURE) << offset;
    }
}

TEST_F(TundroTest, SmallRegisterQueriesAnswerFromTheOpening) {
    Boot("t104");
    ASSERT_EQ(Open(), 0u);
    u64 physical = 0;
    EXPECT_EQ(_HwaTundroGetRegisterSetAddress(handle_, &physical), Adapter()->RegisterWindow);
    EXPECT_EQ(physical, BarBase(0));
    // The physical address is an optional output; passing null still returns the mapped pointer.
    EXPECT_EQ(_HwaTundroGetRegisterSetAddress(handle_, nullptr), Adapter()->RegisterWindow);
    EXPECT_EQ(_HwaTundroGetIoBaseAddress(handle_), BarBase(2));
    EXPECT_EQ(_HwaTundroGetMsixTableSize(handle_), 0x4000u);
}

TEST_F(TundroTest, ReleaseGivesBackEveryMappingAndTheRecord) {
    for (const char* chip : {"t101", "t104", "t106_a"}) {
        SCOPED_TRACE(chip);
        Boot(chip, "registers_dead = false");
        hwahost::sim::ClearTrace();
        ASSERT_EQ(Open(0x2), 0u) << "the configuration-window route and its lock";
        // Proves that the opening did map something, since a balance of 0 after the release would
        // otherwise hold even if nothing had been mapped.
        EXPECT_GT(kestrup_test::TraceMappingBalance().live, 0);
        ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
        handle_ = nullptr;
        const kestrup_test::MappingBalance balance = kestrup_test::TraceMappingBalance();
        EXPECT_EQ(balance.live, 0);
        EXPECT_FALSE(balance.mismatchedUnmap);
    }
}

} // namespace
