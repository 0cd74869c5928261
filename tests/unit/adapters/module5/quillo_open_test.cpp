// Opening and releasing a 40-gigabit adapter through the device layer, and the operation table the open
// leaves behind, against the simulated controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "devicegen_i.h"
#include "device_i.h"
#include "extphy/aquantia_flash.h"
#include "extphy/cortina_eeprom.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_bcm_phy.h"
#include "module5/quillo_ext_phy.h"
#include "module5/quillo_flash.h"
#include "module5/quillo_i.h"
#include "module5/quillo_i2c.h"
#include "module5/quillo_led.h"
#include "module5/quillo_mactypes.h"
#include "module5/quillo_phy_access.h"
#include "module5/quillo_yonn_eeprom.h"
#include "module5/quillo_yonn_fw.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "test_machine.h"

namespace {

using hwasim::quillo::AqSet;
using hwasim::quillo::QuilloModel;

// Each test installs a simulated board whose function sits at this port, opens the adapter through
// the device layer at the same address, and then compares three views: the adapter's own state and
// operation table, the commands and registers the model saw, and the captured messages. Tests that
// go through a table of boards repeat that cycle for each row, ending the session before the next
// board is installed. The model and the open must use the same port, or the checks would look at
// another device.
const hwasim::Bdf kPort{0, 3, 0, 0};
// Two flags together: 0x20000000, EEPROM access, and 0x40000000, flash access.
// OpenFlagsAndWhatTheyBecome shows that either one alone is widened to this value.
constexpr u32 kToolFlags = 0x60000000;

HWA_DEVICE_LOCATION PortLocation() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, kPort.bus, kPort.device, kPort.function);
    return location;
}

// Boot and Open are separate steps here, and Open hands back the status unchecked, so that a test
// can expect an open to fail. TearDown ends the session but releases no adapter; a test that wants
// the release checked calls it itself.
class QuilloOpenTest : public testing::Test {
  protected:
    void TearDown() override { session_.End(); }

    void Boot(const std::string& keys = "", u16 device = QUILLO_DEV_ID_NVM_CONFIG_A) {
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, kPort.toString());
        port.deviceId = device;
        // On a failed installation the assertion leaves Boot, not the calling test.
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"quillo", "", {port}})) << session_.error();
        (void)Messages();
    }
    HWA_STATUS Open(u32 flags) { return HwaInitializeAdapter(PortLocation(), nullptr, &handle_, flags); }
    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaAdapterOf(handle_); }
    // The family block belongs to the open adapter, and the shared code's state that Hw points to
    // is a part of it. Neither pointer may be used after the release or a failed open.
    HWA_QUILLO_ADAPTER_INTERFACE* Interface() const { return _HwaQuilloGetInterface(Adapter()); }
    quillo_hw* Hw() const { return &Interface()->head.hw; }
    HWA_ADAPTER_FUNCTIONS& Ops() const { return Adapter()->Functions; }
    static QuilloModel& Model() {
        return dynamic_cast<QuilloModel&>(*hwahost::sim::CurrentMachine().model(kPort));
    }
    // Counts by the queue a command arrived on, which is how the tests tell an open on the Tools
    // queue from one on the PF queue.
    static std::size_t CommandsOn(AqSet set) {
        const auto& all = Model().commands();
        return (std::size_t)std::count_if(all.begin(), all.end(),
                                          [&](const auto& c) { return c.set == set; });
    }
    // Looks at the opcode alone; a command the model answered with an error counts as taken too.
    static bool Took(u16 opcode) {
        const auto& all = Model().commands();
        return std::any_of(all.begin(), all.end(), [&](const auto& c) { return c.opcode == opcode; });
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    // Works on lines fetched beforehand, so several texts can be looked for in one capture.
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    // All message groups except the register and driver traces; the tests search for texts from
    // several of the others.
    kestrup_test::LibrarySession session_{
        HWA_DEBUG_ALL & ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)};
};

// ---- the open with the tool's flags ----

TEST_F(QuilloOpenTest, ToolFlagsOpenOnTheToolsQueueWithoutTransmitReceive) {
    Boot();
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->InitFlags, kToolFlags);
    EXPECT_EQ(Adapter()->MacType, (u64)HWA_QUILLO_MAC_G1);
    // On this board the tool's flags select the Tools queue; the zero-init device below gets the
    // PF queue with the same flags.
    EXPECT_EQ(Hw()->aq.tools_mode, 1u);
    EXPECT_EQ(Interface()->head.access.AdminQueueRunning, 1u);
    // The default board reports API 1.9, the highest version in ApiVersionNotices that opens
    // without a notice.
    EXPECT_EQ(Hw()->aq.api_maj_ver, 1u);
    EXPECT_EQ(Hw()->aq.api_min_ver, 9u);
    EXPECT_EQ(Hw()->module != nullptr, true);
    // The firmware was reached on the Tools queue only, and the capabilities were asked for.
    EXPECT_GT(CommandsOn(AqSet::Tools), 0u);
    EXPECT_EQ(CommandsOn(AqSet::Pf), 0u);
    // 0x000B is the command that FailedOpenShutsTheStartedAdminQueueDown makes fail, and with it
    // the whole open.
    EXPECT_TRUE(Took(0x000B));
    EXPECT_TRUE(Took(0x000A));
    // Between operations the Tools queue is left unprogrammed for other owners.
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQLEN), 0u);
    // No transmit/receive bookkeeping, no switch configuration.
    EXPECT_EQ(Interface()->TxQueues, nullptr);
    EXPECT_EQ(Interface()->TxQueueCount, 0u);
    EXPECT_FALSE(Took(0x0200));
    // The flash was located, identified and mapped, and the MSI-X table mapped.
    EXPECT_NE(Adapter()->FlashInfo.MappedWindow, nullptr);
    EXPECT_NE(Adapter()->MsixWindow, nullptr);
    EXPECT_EQ(HwaGetModuleNumber(handle_), 5u);
    EXPECT_EQ(Interface()->ExternalPhyInfoValid, 0u) << "a board without an external PHY";

    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    // A released handle resolves to no adapter any more. The tests use the same check for an open
    // that failed.
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQLEN), 0u);
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ARQLEN), 0u);
    // Fetched once and then searched three times.
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Switch to Tools AQ for EEPROM/NVM access"));
    EXPECT_TRUE(Said(lines, "Shutting down AQ"));
    EXPECT_TRUE(Said(lines, "Freeing Adapter Interface"));
}

TEST_F(QuilloOpenTest, OpenFlagsAndWhatTheyBecome) {
    // One row is one board and one open. The stored flags matter because later decisions read them
    // rather than the flags the caller passed.
    struct Row {
        const char* name;
        std::string keys;
        u16 device;
        u32 flags;
        HWA_STATUS status;
        u32 storedFlags; // when the open succeeds
    };
    // The rows form groups that differ in one thing. 0x20000000 and 0x40000000 each end up as
    // 0x60000000, while 0x60000004 is refused. Recovery stops an open for transmit and receive but
    // not one with the tool's flags. API 2.0 is refused by default, and bit 5, a debug firmware or
    // a blank flash each lets it through; bit 5 then stays in the stored flags.
    const Row rows[] = {
        {"EEPROM access alone is widened", "", QUILLO_DEV_ID_NVM_CONFIG_A, 0x20000000, HWA_SUCCESS,
         kToolFlags},
        {"flash access alone is widened", "", QUILLO_DEV_ID_NVM_CONFIG_A, 0x40000000, HWA_SUCCESS,
         kToolFlags},
        {"I/O-port registers are refused", "", QUILLO_DEV_ID_NVM_CONFIG_A, 0x60000004, HWA_PARAMETER_INVALID,
         0},
        {"another owner holds the Tools queue", "tools_owner = \"other\"", QUILLO_DEV_ID_NVM_CONFIG_A,
         kToolFlags, HWA_SUCCESS, kToolFlags},
        {"a virtual function", "", QUILLO_DEV_ID_VF, kToolFlags, HWA_ADAPTER_INIT_FAILED, 0},
        {"recovery with transmit/receive", "firmware_state = 0x0B", QUILLO_DEV_ID_NVM_CONFIG_A, 0x80000000,
         HWA_ADAPTER_IN_RECOVERY_MODE, 0},
        {"recovery without transmit/receive", "firmware_state = 0x33", QUILLO_DEV_ID_NVM_CONFIG_A, kToolFlags,
         HWA_SUCCESS, kToolFlags},
        {"API 2.0", "api_version = \"2.0\"", QUILLO_DEV_ID_NVM_CONFIG_A, kToolFlags,
         HWA_ADMIN_QUEUE_API_VERSION_NOT_SUPPORTED, 0},
        {"API 2.0 accepted with bit 5", "api_version = \"2.0\"", QUILLO_DEV_ID_NVM_CONFIG_A,
         kToolFlags | 0x20, HWA_SUCCESS, kToolFlags | 0x20},
        {"API 2.0 on a debug firmware", "api_version = \"2.0\"\ndebug_firmware = true",
         QUILLO_DEV_ID_NVM_CONFIG_A, kToolFlags, HWA_SUCCESS, kToolFlags},
        {"API 2.0 on a blank flash", "api_version = \"2.0\"\nblank_flash = true", QUILLO_DEV_ID_NVM_CONFIG_A,
         kToolFlags, HWA_SUCCESS, kToolFlags},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Boot(row.keys, row.device);
        // Cleared so that a failed open is judged by what it left itself, not by the handle of the
        // row before.
        handle_ = nullptr;
        EXPECT_EQ(Open(row.flags), row.status);
        if (row.status == HWA_SUCCESS) {
            // Fatal, because the next line reads through the pointer.
            ASSERT_NE(Adapter(), nullptr);
            EXPECT_EQ(Adapter()->InitFlags, row.storedFlags);
            EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        } else {
            EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
        }
        session_.End();
    }
}

TEST_F(QuilloOpenTest, ApiVersionNotices) {
    const std::string older =
        "detected an older version of the NVM image than expected.\nPlease update the NVM image.\n";
    const std::string newer =
        "detected a newer version of the NVM image than expected.\nPlease install the most "
        "recent version of the network software.\n";
    const std::string stopped =
        "stopped because the NVM image is newer than the expected.\nYou must install the "
        "most recent version of the network software.\n";
    // The row points to one of the three texts above, so that the test checks which notice came
    // and not just that one did.
    struct Row {
        const char* api;
        const std::string* notice; // nullptr: none
    };
    // The minor version is compared as a number: 1.10 is newer than 1.9, although as a decimal
    // fraction it would be smaller. 1.4 and 1.9 are both quiet, with 1.3 just below and 1.10 just
    // above. A higher major version, 2.1, gets the text of its own.
    const Row rows[] = {
        {"1.3", &older}, {"1.4", nullptr}, {"1.9", nullptr}, {"1.10", &newer}, {"2.1", &stopped}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.api);
        Boot(std::string("api_version = \"") + row.api + "\"");
        // Bit 5 is needed for the 2.1 row, since without it API 2.0 already fails the open. The
        // notice is still printed, so all rows can be checked on an adapter that opened.
        ASSERT_EQ(Open(kToolFlags | 0x20), HWA_SUCCESS);
        const auto lines = Messages();
        // The expected texts run over two lines, so the captured lines are joined with line breaks
        // before the search; no single line would contain them.
        std::string all;
        for (const auto& l : lines) {
            all += l + "\n";
        }
        // The sentence common to the notices must be there exactly when the row expects one. This
        // is what catches an unwanted notice for 1.4 or 1.9.
        EXPECT_EQ(all.find("The application for the device") != std::string::npos, row.notice != nullptr);
        if (row.notice != nullptr) {
            EXPECT_NE(all.find(*row.notice), std::string::npos) << all;
        }
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        session_.End();
    }
}

TEST_F(QuilloOpenTest, UnmappableRegisterBarContinuesThroughTheConfigurationWindow) {
    // The register BAR cannot be mapped on this board, so the open has to find another way to the
    // registers and carry on.
    Boot("register_bar = false");
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    // The open adds the window flag by itself; the caller passed only the tool's flags. The
    // function table fill then picks the register accessors by that flag.
    EXPECT_EQ(Adapter()->InitFlags, kToolFlags | HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW);
    EXPECT_EQ(Adapter()->RegisterWindow, nullptr);
    // With no register window mapped, the accessors that go through the mapping would have nothing
    // to work on, so both directions must be replaced.
    EXPECT_EQ(Ops().ReadMacRegister32, &_HwaReadMacRegister32ViaIo);
    EXPECT_EQ(Ops().WriteMacRegister32, &_HwaWriteMacRegister32ViaIo);
    EXPECT_EQ(Ops().CheckCsrAccessViaIo, &_HwaQuilloCheckCsrAccessViaIo);
    EXPECT_EQ(Adapter()->MsixWindow, nullptr);
    // The firmware answered through registers reached by the window.
    EXPECT_EQ(Interface()->head.access.AdminQueueRunning, 1u);
    EXPECT_TRUE(Said(Messages(),
                     "Device could not get mapped memory address, we switch to PCI Configuration Space "
                     "I/O mode"));
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);

    // A window that does not work either: the open fails whole.
    session_.End();
    // Both ways to the registers are broken now. Compared with the first half only the
    // configuration window has changed, so the different outcome comes from it.
    Boot("register_bar = false\nconfig_window = \"all-ones\"");
    handle_ = nullptr;
    EXPECT_EQ(Open(kToolFlags), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
    EXPECT_TRUE(Said(Messages(), "PCI CSR access not supported"));
}

TEST_F(QuilloOpenTest, ZeroInitDeviceKeepsItsFlagsAndUsesThePfQueueWithoutFlashSetUp) {
    Boot("", QUILLO_DEV_ID_ZERO_INIT);
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->InitFlags, kToolFlags);
    // The device ID decides here, not the flags: they are the tool's, stored unchanged, yet every
    // command goes to the PF queue.
    EXPECT_EQ(Hw()->aq.tools_mode, 0u);
    EXPECT_GT(CommandsOn(AqSet::Pf), 0u);
    EXPECT_EQ(CommandsOn(AqSet::Tools), 0u);
    // Neither a mapping nor a physical address, so the flash was not even located. The operation
    // check below shows that filled flash slots do not imply a mapped flash.
    EXPECT_EQ(Adapter()->FlashInfo.MappedWindow, nullptr);
    EXPECT_EQ(Adapter()->FlashInfo.WindowPhysicalAddress, 0u);
    // The stored flags still give it the flash operations.
    EXPECT_EQ(Ops().GetFlashSize, &_HwaQuilloGetFlashSize);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
}

// A failed open must not leave a running queue behind: its rings live in the family block, which goes.
TEST_F(QuilloOpenTest, FailedOpenShutsTheStartedAdminQueueDown) {
    // The model answers 0x000B, a capability query, with return value 2. The queue is already
    // running by then, so this failure has something to clean up.
    Boot("aq_fault = \"retval\"\naq_fault_opcode = 0x000B\naq_fault_retval = 0x0002");
    // Exclusive use: the PF queue, which the shared code leaves programmed unless it is shut down.
    EXPECT_EQ(Open(0x70000000), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
    // Two messages: the step that failed, and the open giving up because of it.
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Device Capability discovery failed"));
    EXPECT_TRUE(Said(lines, "ERROR: Failed to initialized AQ or get capabilities."));
    EXPECT_TRUE(Took(0x0003)) << "the queue-shutdown command";
    // A length register of 0 means the ring is no longer programmed into the device. Both
    // directions are checked, as both rings lie in the memory that is given up.
    EXPECT_EQ(Model().peek(QUILLO_PF_ATQLEN), 0u);
    EXPECT_EQ(Model().peek(QUILLO_PF_ARQLEN), 0u);
}

TEST_F(QuilloOpenTest, TransmitReceiveOpenCountsTheQueuesOrDropsTheFlag) {
    // A first queue other than 0 shows that the absolute index comes from the device: this PF owns
    // queues 16 to 23.
    Boot("queue_first = 16\nqueue_count = 8");
    ASSERT_EQ(Open(0x80000000), HWA_SUCCESS);
    // 0x80000000 is the transmit and receive flag alone. It is stored as passed; the widening to
    // the tool's flags applies to EEPROM or flash access, which was not asked for.
    EXPECT_EQ(Adapter()->InitFlags, 0x80000000u);
    EXPECT_EQ(Interface()->FirstAbsoluteQueue, 16u);
    EXPECT_EQ(Interface()->TxQueueCount, 8u);
    EXPECT_EQ(Interface()->RxQueueCount, 8u);
    EXPECT_NE(Interface()->TxQueues, nullptr);
    EXPECT_NE(Interface()->RxQueues, nullptr);
    EXPECT_EQ(Adapter()->OffloadCapabilities, 0x09E120DDu);
    // 9728 - 4 = 9724 bytes.
    EXPECT_EQ(Adapter()->MaxPacketSize, 9728u - 4u);
    // Filter control: the two enables (bits 18 and 19), through the receive-control path.
    EXPECT_EQ(Model().peek(0x1C0AC0) & 0xC0000u, 0xC0000u);
    EXPECT_TRUE(Took(0x0200)) << "the PF queue reads the switch configuration";
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    session_.End();

    // No queues for this PF: the open goes on without transmit/receive, with or without bit 31.
    for (u32 flags : {0x80000000u, kToolFlags}) {
        SCOPED_TRACE(flags);
        Boot("queue_count = 0");
        handle_ = nullptr;
        ASSERT_EQ(Open(flags), HWA_SUCCESS);
        // 0x80000000 becomes 0, while the tool's flags, which never had bit 31, stay 0x60000000.
        EXPECT_EQ(Adapter()->InitFlags, flags & ~HWA_INIT_FLAG_TXRX);
        EXPECT_EQ(Interface()->TxQueues, nullptr);
        // The message appears in both rounds, so the queues are looked at even when transmit and
        // receive were not asked for.
        EXPECT_TRUE(Said(Messages(), "ERROR: Queues were not allocated for this PF, disable Tx/Rx init"));
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        session_.End();
    }
}

// The queue counts come from the firmware: a count beyond the queue index range sizes no allocation.
TEST_F(QuilloOpenTest, QueueCountsBeyondTheQueueRangeFailTheOpen) {
    // Two capability entries, each with a count of 5000; the message checked below shows them
    // taken as the transmit and receive queue counts.
    Boot("function_caps = [[65, 5000, 0, 0], [66, 5000, 0, 0]]");
    // The open reports the failed allocation itself and not the general HWA_ADAPTER_INIT_FAILED.
    EXPECT_EQ(Open(0x80000000), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
    const auto lines = Messages();
    // The counts are logged as the firmware gave them, so the range check refuses them and does
    // not cut them down to a usable number.
    EXPECT_TRUE(Said(lines, "Queue Counts: Tx = 5000, Rx = 5000"));
    EXPECT_TRUE(Said(lines, "ERROR: allocating memory for Tx/Rx control structures"));
    EXPECT_TRUE(Said(lines, "ERROR: Failed to initialized Tx/Rx structures."));
}

TEST_F(QuilloOpenTest, LinkResetFlagStopsTheLldpAgentOnTheSecondGeneration) {
    // The same flags on both generations; only the second one is expected to send the stop
    // command.
    const std::pair<u16, bool> rows[] = {{QUILLO_DEV_ID_G2_QSFP, true}, {QUILLO_DEV_ID_NVM_CONFIG_A, false}};
    for (const auto& [device, stops] : rows) {
        SCOPED_TRACE(device);
        Boot("", device);
        handle_ = nullptr;
        // 0x81000000 is transmit and receive (bit 31) plus 0x01000000, the flag this test is
        // about.
        ASSERT_EQ(Open(0x81000000), HWA_SUCCESS);
        // A reference to the model's own command list. The iterator found in it is used up before
        // the release, which may add commands to the list.
        const auto& all = Model().commands();
        const auto stop =
            std::find_if(all.begin(), all.end(), [](const auto& c) { return c.opcode == 0x0A05; });
        // Fatal, since the descriptor is read through the iterator only if the command was found.
        ASSERT_EQ(stop != all.end(), stops);
        if (stops) {
            EXPECT_EQ(stop->descriptor[16], 0u) << "neither shut down nor persistent";
            EXPECT_EQ(stop->retval, 0u);
        }
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        // Expected on both devices: the link reset at release follows the flag, and only the LLDP
        // stop depends on the generation.
        EXPECT_TRUE(Said(Messages(), "Resetting link before release"));
        session_.End();
    }
}

// ---- the fill ----

TEST_F(QuilloOpenTest, FlagsZeroGiveNoFirmwareNvmOrFlashOperations) {
    Boot();
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    // Not a single command on either queue, so the open stayed away from the firmware altogether.
    EXPECT_EQ(Model().commands().size(), 0u);
    // Register access and the fill function itself are there whatever the flags say; the groups
    // checked next are the ones that depend on them.
    EXPECT_EQ(Ops().ReadMacRegister32, &_HwaQuilloReadMacRegister32);
    EXPECT_EQ(Ops().InitializeFunctionTable, &_HwaQuilloInitializeFunctionTable);
    // The slots have different signatures, so they are cast to void* to be checked in one loop.
    for (void* slot : {(void*)Ops().InitializeAdminQ, (void*)Ops().SendAdminQCmd,
                       (void*)Ops().InitializeControlQ, (void*)Ops().ReadNvmConfig, (void*)Ops().GetFlashSize,
                       (void*)Ops().ReadFlash8, (void*)Ops().VerifyNvmModule}) {
        EXPECT_EQ(slot, nullptr);
    }
    u32 value = 0;
    u16 count = 0;
    // An empty slot is answered with a status and is not called through, so a caller needs no
    // check of its own.
    EXPECT_EQ(HwaReadNvmConfig(handle_, 1, &value, sizeof(value), &count), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaInitializeAdminQ(handle_, 32), HWA_NOT_IMPLEMENTED);
    // These two still answer although the firmware and NVM operations are missing.
    EXPECT_EQ(HwaGetPortNumber(handle_), 0u);
    EXPECT_EQ(HwaGetMsixTableSize(handle_), 0x8000u);
}

TEST_F(QuilloOpenTest, FillByNvmStateAndFirmwareBuild) {
    // Each row is a board state and the flash functions that must be in the table after the open.
    // The state is known only part of the way through the open, so the table is filled more than
    // once.
    struct Row {
        const char* name;
        std::string keys;
        u16 device;
        bool flashSize;  // GetFlashSize of the family (emptied for SPI-flash writes of a later group)
        u32 programming; // GetNvmProgrammingMode
        HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u16*);
        HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u16); // none on the SPI-flash controller
    };
    // With a mapped flash window the read goes through it in each such row; without one, a normal
    // flash and a blank one use different reads. A normal flash has no 16-bit write at all. On the
    // first generation, blank and debug boards gain one, and which one also depends on the window.
    // On the second generation those two states still have no write, and the family's GetFlashSize
    // is gone as well.
    const Row rows[] = {
        {"normal", "", QUILLO_DEV_ID_NVM_CONFIG_A, true, 0, _HwaQuilloMemReadFlash16, nullptr},
        {"blank", "blank_flash = true", QUILLO_DEV_ID_NVM_CONFIG_A, true, 1, _HwaQuilloMemReadFlash16,
         _HwaQuilloMemWriteFlash16},
        {"debug", "debug_firmware = true", QUILLO_DEV_ID_NVM_CONFIG_A, true, 0, _HwaQuilloMemReadFlash16,
         _HwaQuilloEmpWriteFlash16},
        {"protected flash", "flash_window = false", QUILLO_DEV_ID_NVM_CONFIG_A, true, 0,
         _HwaQuilloAqReadFlash16, nullptr},
        {"protected blank flash", "flash_window = false\nblank_flash = true", QUILLO_DEV_ID_NVM_CONFIG_A,
         true, 1, _HwaQuilloSerialReadFlash16, _HwaQuilloEmpWriteFlash16},
        {"second generation, normal", "", QUILLO_DEV_ID_G2_QSFP, true, 0, _HwaQuilloMemReadFlash16, nullptr},
        {"second generation, debug", "debug_firmware = true", QUILLO_DEV_ID_G2_QSFP, false, 0,
         _HwaQuilloMemReadFlash16, nullptr},
        {"second generation, blank", "blank_flash = true", QUILLO_DEV_ID_G2_QSFP, false, 1,
         _HwaQuilloMemReadFlash16, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Boot(row.keys, row.device);
        handle_ = nullptr;
        ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
        EXPECT_EQ(Ops().InitializeAdminQ, &_HwaQuilloInitializeAdminQ);
        EXPECT_EQ(Ops().ReadNvmConfig, &_HwaQuilloReadNvmConfig);
        EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), row.programming);
        // The first fill ran before the NVM state was known; nothing is cleared between fills.
        EXPECT_EQ(Ops().VerifyNvmModule, &_HwaGenericVerifyNvmModule);
        // Comparing the match with the row's flag covers both cases in one line: the family
        // function present, or something else in its place.
        EXPECT_EQ(Ops().GetFlashSize == &_HwaQuilloGetFlashSize, row.flashSize);
        EXPECT_EQ(Ops().GetFlashId, &_HwaQuilloGetFlashId);
        // A mapped window replaces the firmware reads of the second fill.
        EXPECT_EQ(Ops().ReadFlash16, row.read);
        EXPECT_EQ(Ops().WriteFlash16, row.write);
        // The whole-image operations stay empty for every row, including the blank flash.
        EXPECT_EQ(Ops().EraseFlashImage, nullptr);
        EXPECT_EQ(Ops().WriteFlashImage, nullptr);
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        session_.End();
    }
}

// The fill reads the adapter's stored state: run it on an open adapter with the state a case needs.
TEST_F(QuilloOpenTest, FillRegisterRoutesAndSideband) {
    Boot();
    // Opened with no flags, so the adapter starts with the smallest table and each row supplies
    // its own state.
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    // The stored flags and the exclusive mark go into the adapter, while fillFlags is passed as
    // the argument. They are separate columns because the fill looks at both sources.
    struct Row {
        const char* name;
        u32 storedFlags;
        BOOLEAN exclusive;
        u32 fillFlags;
        HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u32*);
    };
    // 0x2002 asks for the base driver and the window at once, and the base driver wins the read.
    // The last two rows differ only in the exclusive mark: 0x4000 takes effect with it and falls
    // back to the memory map without it.
    const Row rows[] = {
        {"memory map", 0, FALSE, 0, &_HwaQuilloReadMacRegister32},
        {"configuration window", 0, FALSE, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW, &_HwaReadMacRegister32ViaIo},
        {"forced base driver beats the window", 0x2000, FALSE, 0x2002,
         &_HwaQuilloBaseDriverReadMacRegister32},
        {"base driver on exclusive resources", 0x4000, TRUE, 0x4000, &_HwaQuilloBaseDriverReadMacRegister32},
        {"0x4000 without exclusive resources", 0x4000, FALSE, 0x4000, &_HwaQuilloReadMacRegister32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fill does not clear slots it leaves alone, so without this a function from the
        // previous row could pass the check.
        std::memset(&Ops(), 0, sizeof(Ops()));
        Adapter()->InitFlags = row.storedFlags;
        Adapter()->ExclusiveResources = row.exclusive;
        // Called directly, without a new open, so nothing but the row's state can influence the
        // result.
        _HwaQuilloInitializeFunctionTable(handle_, row.fillFlags);
        EXPECT_EQ(Ops().ReadMacRegister32, row.read);
        // This slot follows the window flag alone: it is filled even in the row where the base
        // driver took over the register read.
        EXPECT_EQ(Ops().CheckCsrAccessViaIo != nullptr,
                  (row.fillFlags & HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW) != 0);
    }
    // The invented state is taken back before the release, which would otherwise run with the last
    // row's flags.
    Adapter()->InitFlags = 0;
    Adapter()->ExclusiveResources = FALSE;
    // The first generation stays without sideband access; the second board below is the
    // counterpart.
    EXPECT_EQ(Adapter()->SidebandAccess, FALSE);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    session_.End();

    // The second-generation PF reaches the sideband registers.
    Boot("", QUILLO_DEV_ID_G2_QSFP);
    handle_ = nullptr;
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->MacType, (u64)HWA_QUILLO_MAC_G2);
    EXPECT_EQ(Adapter()->SidebandAccess, TRUE);
    EXPECT_EQ(Ops().ReadSbOcfabRegister, &_HwaQuilloReadSbOcfabRegister);
    EXPECT_EQ(Ops().WriteSbOcfabRegister, &_HwaQuilloWriteSbOcfabRegister);
}

TEST_F(QuilloOpenTest, FillByBoard) {
    // The expected functions have different signatures and are kept as void*. A nullptr does not
    // mean the same in all columns: for resetPhy the slot must be empty, for flashOwner it must
    // hold a function that does nothing.
    struct Row {
        const char* name;
        u16 device;
        u32 kind;         // ExternalPhyKind
        void* phyAddress; // GetPhyAddress
        bool phyFlash;    // the PHY flash word accesses
        void* flashOwner; // AcquirePhyFlashOwnership; nullptr: the one that needs nothing
        void* resetPhy;   // ResetPhy
        void* readPhy;    // ReadPhyRegister16Ex
        const char* note;
    };
    // Shared by all the boards but the Cortina one, which has its own register read.
    void* const plainRead = (void*)&_HwaQuilloReadPhyRegister16Ex;
    // Only the Cortina and Aquantia-type boards have a PHY memory kind, EEPROM and flash. The
    // copper, Yonn and Broadcom boards report none and still differ from the plain board in the
    // ownership or reset function.
    const Row rows[] = {
        {"plain board", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_EXTERNAL_PHY_NVM_NONE,
         (void*)&_HwaQuilloGetPhyAddress, false, nullptr, nullptr, plainRead, nullptr},
        {"Cortina", QUILLO_DEV_ID_CORTINA_PHY, HWA_EXTERNAL_PHY_NVM_EEPROM, (void*)&_HwaCortinaGetPhyAddress,
         false, (void*)&_HwaQuilloAcquirePhyFlashOwnership, nullptr,
         (void*)&_HwaQuilloCortinaReadPhyRegister16Ex,
         "Quillo: Cortina EEPROM bytes, images, detection, version, registers and ownership"},
        {"Aquantia-type", QUILLO_DEV_ID_AQUANTIA_PHY, HWA_EXTERNAL_PHY_NVM_FLASH,
         (void*)&_HwaQuilloGetPhyAddress, true, (void*)&_HwaQuilloAqantiaAcquirePhyFlashOwnership,
         (void*)&_HwaQuilloResetPhy, plainRead, nullptr},
        {"copper clause 22", QUILLO_DEV_ID_COPPER_PHY, HWA_EXTERNAL_PHY_NVM_NONE,
         (void*)&_HwaQuilloGetPhyAddress, false, (void*)&_HwaQuilloAcquirePhyFlashOwnership, nullptr,
         plainRead, nullptr},
        {"Yonn", QUILLO_DEV_ID_YONN_PHY_A, HWA_EXTERNAL_PHY_NVM_NONE, (void*)&_HwaQuilloGetPhyAddress, false,
         (void*)&_HwaQuilloYonnPrepareEepromAccess, (void*)&_HwaQuilloYonnResetPhy, plainRead, nullptr},
        {"Broadcom", QUILLO_DEV_ID_BCM_PHY, HWA_EXTERNAL_PHY_NVM_NONE, (void*)&_HwaQuilloGetPhyAddress, false,
         nullptr, (void*)&_HwaQuilloBcmResetPhy, plainRead, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Boot("", row.device);
        handle_ = nullptr;
        ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
        EXPECT_EQ(Adapter()->ExternalPhyKind, row.kind);
        EXPECT_EQ((void*)Ops().GetPhyAddress, row.phyAddress);
        EXPECT_EQ(Ops().ReadPhyFlash16 == &_HwaReadPhyFlash16, row.phyFlash);
        // The page writer must appear together with the word accesses and be missing without them.
        EXPECT_EQ(Adapter()->PhyFlashPageWriter == &_HwaAquantiaWritePhyFlashPage, row.phyFlash);
        // Filled on every board, so callers can take ownership without asking which PHY is fitted.
        ASSERT_NE(Ops().AcquirePhyFlashOwnership, nullptr);
        if (row.flashOwner != nullptr) {
            EXPECT_EQ((void*)Ops().AcquirePhyFlashOwnership, row.flashOwner);
        } else {
            // The do-nothing function is recognised by its behaviour: after the list is emptied,
            // taking and releasing ownership both succeed and no command reaches the firmware.
            Model().clearCommands();
            EXPECT_EQ(Ops().AcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
            EXPECT_EQ(Ops().ReleasePhyFlashOwnership(handle_), HWA_SUCCESS);
            EXPECT_TRUE(Model().commands().empty()) << "the plain boards' PHY flash needs no ownership";
        }
        EXPECT_EQ((void*)Ops().ResetPhy, row.resetPhy);
        EXPECT_EQ((void*)Ops().ReadPhyRegister16Ex, row.readPhy);
        EXPECT_EQ((void*)Ops().AcquirePhyInterfaceOwnership, (void*)&_HwaQuilloAcquirePhyInterfaceOwnership);
        EXPECT_EQ((void*)Ops().GetPhyId, (void*)&_HwaQuilloGetPhyId);
        // The identification LED of the Aquantia-type board is its PHY's link LED.
        const bool phyLed = row.device == QUILLO_DEV_ID_AQUANTIA_PHY;
        // Both blink slots must change together. The last of the three checks makes sure the other
        // boards have the family's own function and not merely a different one.
        EXPECT_EQ(Ops().BlinkAdapterLeds == &_HwaQuilloBlinkExternalPhyLeds, phyLed);
        EXPECT_EQ(Ops().BlinkAdapterLedsEx == &_HwaQuilloBlinkExternalPhyLeds, phyLed);
        EXPECT_EQ(Ops().BlinkAdapterLeds == &_HwaQuilloBlinkAdapterLeds, !phyLed);
        if (row.note != nullptr) {
            EXPECT_TRUE(Said(Messages(), row.note));
        }
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        session_.End();
    }
}

// ---- the open-time functions of the later groups ----

TEST_F(QuilloOpenTest, RecoveryModeByFirmwareState) {
    // Two groups of states give a mode: 0x0B and 0x0C are modes 1 and 2, and 0x30 to 0x33 are
    // modes 1 to 4. 0x10 lies between the groups and means no recovery, so a plain comparison with
    // the lowest recovery state would get it wrong.
    const std::pair<u32, u32> states[] = {{0x00, 0}, {0x0B, 1}, {0x0C, 2}, {0x10, 0},
                                          {0x30, 1}, {0x31, 2}, {0x32, 3}, {0x33, 4}};
    for (const auto& [state, mode] : states) {
        SCOPED_TRACE(state);
        // The state is written into the key in decimal, so 0x0B becomes 11.
        Boot("firmware_state = " + std::to_string(state));
        handle_ = nullptr;
        // Flags of 0 because an open for transmit and receive is refused in recovery mode.
        ASSERT_EQ(Open(0), HWA_SUCCESS);
        // 99 is none of the modes, so a call that succeeds without writing its result is noticed.
        u32 got = 99;
        EXPECT_EQ(HwaGetFirmwareRecoveryMode(handle_, &got), HWA_SUCCESS);
        EXPECT_EQ(got, mode);
        // The yes-or-no answer must agree with the mode: true for each mode other than 0.
        EXPECT_EQ(_HwaQuilloIsInRecoveryMode(handle_) != FALSE, mode != 0);
        session_.End();
    }
}

// The external PHY of an Aquantia-type board sits on MDIO port 1, which the PF capabilities name.
TEST_F(QuilloOpenTest, ExternalPhyInformationAndAddressTableAtOpen) {
    // Four different PHY addresses, one for each port, so that an address read for the wrong port
    // shows up at once.
    Boot("mdio_port = 1\nmdio_port_mode = 2\nphy_ports = 0xF\nphy_addresses = [3, 7, 17, 31]",
         QUILLO_DEV_ID_AQUANTIA_PHY);
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    EXPECT_EQ(Hw()->func_caps.mdio_port_num, 1u);
    EXPECT_EQ(Interface()->ExternalPhyInfoValid, 1u);
    EXPECT_EQ(Interface()->ExternalPhyType, 0x13u);
    // The open stores the type but leaves the ID marked as unread.
    EXPECT_EQ(Interface()->ExternalPhyId, HWA_QUILLO_PHY_ID_UNREAD);
    const u32 expected[] = {3, 7, 17, 31};
    // All four ports are checked although the adapter is port 0: the whole address table is
    // filled, and the I2C parameter registers lie 4 bytes apart, one for each port. 0xE0 is bits
    // 5, 6 and 7.
    for (u32 p = 0; p < 4; p++) {
        EXPECT_EQ(Interface()->PhyAddresses[p], expected[p]) << p;
        // MDIO port mode 2: bits 7:5 of every port's I2C parameters, whatever the adapter's own port.
        EXPECT_EQ(Model().peek(QUILLO_I2C_PARAMS + 4 * p) & 0xE0u, 0xE0u) << p;
    }
    EXPECT_EQ(Interface()->CurrentPhyIndex, 0u) << "the adapter's port";
    EXPECT_EQ(HwaGetPhyAddress(handle_), 3u);
    // The address is looked up in the table: 17 is entry 2, so the current index becomes 2.
    EXPECT_EQ(HwaSetPhyAddress(handle_, 17), HWA_SUCCESS);
    EXPECT_EQ(HwaGetPhyAddress(handle_), 17u);
    // 9 is not in the table. The call is refused and the index stays at 2, which the next line
    // confirms.
    EXPECT_EQ(HwaSetPhyAddress(handle_, 9), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Interface()->CurrentPhyIndex, 2u);

    u32 address = 0;
    // Both numbers run from 0 to 3, and 4 is refused in either place.
    EXPECT_EQ(_HwaQuilloGetExternalPhyAddress(handle_, 4, 0, &address), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloGetExternalPhyAddress(handle_, 0, 4, &address), HWA_PARAMETER_INVALID);
    // Port 1 gives 7, the same address the open stored as entry 1.
    EXPECT_EQ(_HwaQuilloGetExternalPhyAddress(handle_, 0, 1, &address), HWA_SUCCESS);
    EXPECT_EQ(address, 7u) << "the shared code reads the MDIO port it keeps";
    // An MDIO port the firmware names beyond the four select registers selects no PHY.
    Hw()->func_caps.mdio_port_num = 0x40000001;
    // Multiplied by a 4-byte register step in 32 bits, 0x40000001 would wrap to 4, the offset of
    // port 1, and 7 would come back again. The answer 0 shows that the number is checked and not
    // wrapped. The call still reports success.
    EXPECT_EQ(_HwaQuilloGetExternalPhyAddress(handle_, 0, 1, &address), HWA_SUCCESS);
    EXPECT_EQ(address, 0u);

    u32 type = 0;
    // Different boards can share a type code: the Broadcom and Birrel devices both answer 0x13,
    // the code the Aquantia-type board got at its open.
    const std::pair<u16, u32> types[] = {{QUILLO_DEV_ID_COPPER_PHY, 0x12},
                                         {QUILLO_DEV_ID_CORTINA_PHY, 3},
                                         {QUILLO_DEV_ID_YONN_PHY_B, 0x1F},
                                         {QUILLO_DEV_ID_BCM_PHY, 0x13},
                                         {QUILLO_DEV_ID_BIRREL_PHY_B, 0x13}};
    for (const auto& [device, code] : types) {
        // The type follows from the stored device ID alone, so changing the field is enough and no
        // new board is needed.
        Adapter()->DeviceId = device;
        EXPECT_EQ(_HwaQuilloGetExternalPhyType(handle_, &type), HWA_SUCCESS);
        EXPECT_EQ(type, code);
    }
    Adapter()->DeviceId = QUILLO_DEV_ID_NVM_CONFIG_A;
    // The plain board has no external PHY, so there is no type to give and the call refuses.
    EXPECT_EQ(_HwaQuilloGetExternalPhyType(handle_, &type), HWA_PARAMETER_INVALID);
    // Puts back the ID the adapter was opened with.
    Adapter()->DeviceId = QUILLO_DEV_ID_AQUANTIA_PHY;
}

} // namespace
