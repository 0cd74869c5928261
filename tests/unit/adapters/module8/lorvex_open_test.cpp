// Claiming, opening and releasing the simulated 100-gigabit controller, and its register access.
#include "lorvex_fixture.h"

#include <ios>

#include "device_api.h"
#include "hwamactypes.h"
#include "module8/lorvex_eeprom.h"
#include "module8/module8.h"
#include "module8/shared/lorvex_controlq.h"

namespace lorvextest {
namespace {

// Boots a simulated controller from a short configuration text, opens it through the library and
// compares what the open left behind in three places: the adapter, the shared code's hardware
// structure and the model's registers and command log. The open flags choose the path: zero leaves
// the AdminQ down, while kUpdateToolFlags starts it and so adds commands, rings and a shutdown on
// release. The claim test stands apart, since it judges a PCI header alone and needs no board.
class LorvexOpenTest : public LorvexTest {};

TEST(LorvexClaimTest, OnlyTheSimulatedControllerIsClaimed) {
    struct Row {
        u16 vendor, device;
        u32 macType;
    };
    const Row rows[] = {
        {0x6E2B, HWA_LORVEX_DEV_ID_SIMULATED, HWA_LORVEX_MAC_SIMULATED},
        {0x6E2B, 0xD1F1, HWA_LORVEX_MAC_NONE},
        {0x6E2B, 0xD120, HWA_LORVEX_MAC_NONE}, // a module-7 device
        {0x8086, HWA_LORVEX_DEV_ID_SIMULATED, HWA_LORVEX_MAC_NONE},
    };
    for (const Row& row : rows) {
        // Everything but the two IDs stays zero, so vendor and device alone decide the answer. The
        // rows vary them separately: the right vendor with a wrong device, then the right device
        // with a wrong vendor.
        PCI_DEVICE header{};
        header.VendorId = row.vendor;
        header.DeviceId = row.device;
        EXPECT_EQ(_HwaLorvexGetMacTypeFromPci(&header), row.macType)
            << std::hex << row.vendor << ":" << row.device;
        EXPECT_EQ(_HwaLorvexIsDeviceSupported(&header), row.macType != HWA_LORVEX_MAC_NONE ? TRUE : FALSE);
    }
    // Pins the number itself, because the rows compare by name and would still pass if the
    // constant changed.
    EXPECT_EQ(HWA_LORVEX_MAC_SIMULATED, 0x80001u);
}

TEST_F(LorvexOpenTest, FlagsZeroReadThePfNumberAndLeaveTheAdminQDown) {
    Boot("pf_number = 5");
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->MacType, HWA_LORVEX_MAC_SIMULATED);
    // The 5 comes from the boot text, so a field merely left at zero would fail here.
    EXPECT_EQ(Hw()->pf_id, 5u);
    EXPECT_EQ(Interface()->AdminQRunning, 0u);
    // An empty log proves that nothing was sent, which the zero AdminQRunning alone would not.
    EXPECT_TRUE(Model().commands().empty());
    EXPECT_EQ(HwaGetModuleNumber(handle_), 8u);
    // No AdminQ operations are installed.
    EXPECT_EQ(HwaInitializeAdminQ(handle_, 32), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Adapter()->Functions.SendAdminQCmd, nullptr);
    EXPECT_EQ(Adapter()->Functions.GetEepromSize, nullptr);
    EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVEX_NVM_MODE_NORMAL);
    u64 physical = 0;
    EXPECT_EQ(Adapter()->Functions.GetRegisterSetAddress(handle_, &physical), Adapter()->RegisterWindow);
    EXPECT_EQ(physical, kestrup_test::kLorvexBar0);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    // With no queue started, the release has no shutdown command to send either.
    EXPECT_TRUE(Model().commands().empty());
}

TEST_F(LorvexOpenTest, UpdateToolFlagsBringTheAdminQUpWithTheFirmwareVersionAndNvmInformation) {
    Boot();
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Said(lines, "PLOVAR support defined!"), 1u);
    EXPECT_EQ(Interface()->AdminQRunning, 1u);
    ASSERT_EQ(Logged(LORVEX_AQC_OPC_GET_VER).size(), 1u);
    EXPECT_EQ(Hw()->fw_build, 0x15E01u);
    EXPECT_EQ(Hw()->fw_maj_ver, 1u);
    EXPECT_EQ(Hw()->fw_min_ver, 7u);
    EXPECT_EQ(Hw()->api_maj_ver, 1u);
    EXPECT_EQ(Hw()->api_min_ver, 5u);
    EXPECT_EQ(Hw()->api_patch, 2u);
    EXPECT_EQ(Hw()->zizare_id, 0x80008F20u);
    EXPECT_EQ(Hw()->dev_starter_ver, 0x0102u);
    EXPECT_EQ(Hw()->oem_ver, 0x00010203u);
    EXPECT_EQ(Hw()->sr_words, 0x8000u);
    // The register holds the ring's 32 entries and the enable bit together, so a ring that was
    // sized but not enabled would fail.
    EXPECT_EQ(Model().reg(LORVEX_ATQLEN), 32u | LORVEX_CQ_LEN_ENABLE);
    // A second start is refused.
    EXPECT_EQ(HwaInitializeAdminQ(handle_, 32), HWA_ADMIN_QUEUE_ALREADY_INITIALIZED);

    // Drops the commands of the bring-up, so that the log after the release holds the shutdown
    // alone.
    Model().clearCommands();
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0].opcode(), LORVEX_AQC_OPC_Q_SHUTDOWN);
    EXPECT_EQ(Logged()[0].param(0), 1u); // unloading
    // A zero length register also means a clear enable bit, so both rings are off once the adapter
    // is gone.
    for (u32 reg : {LORVEX_ATQLEN, LORVEX_ATQBAL, LORVEX_ARQLEN, LORVEX_ARQBAL}) {
        EXPECT_EQ(Model().reg(reg), 0u) << std::hex << reg;
    }
}

TEST_F(LorvexOpenTest, RegisterRoutesOtherThanMemoryAreRefused) {
    Boot();
    for (u32 route : {HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW, HWA_INIT_FLAG_ROUTE_IO_PORT}) {
        HWA_ADAPTER_HANDLE other = nullptr;
        // The update-tool flags ask for the AdminQ as well, so the empty log below shows that the
        // route is refused before any command goes out.
        EXPECT_EQ(HwaInitializeAdapter(PortLocation(), nullptr, &other, route | kUpdateToolFlags),
                  HWA_PARAMETER_INVALID);
        EXPECT_EQ(_HwaAdapterOf(other), nullptr);
    }
    EXPECT_TRUE(Model().commands().empty());
}

TEST_F(LorvexOpenTest, VersionTimeoutsAreRetriedUpToTenAttempts) {
    // Five time-outs, then the answer: the AdminQ starts.
    Boot("version_timeouts = 5");
    // Five time-outs leave the sixth attempt to succeed, well inside the limit of ten.
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    EXPECT_EQ(Said(Messages(), "Control Send Queue Writeback timeout."), 5u);
    EXPECT_EQ(Interface()->AdminQRunning, 1u);
    EXPECT_EQ(Hw()->fw_maj_ver, 1u);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);

    // Ten time-outs use every attempt: the open fails with both rings down.
    Boot("version_timeouts = 10");
    EXPECT_EQ(Open(kUpdateToolFlags), HWA_ADAPTER_INIT_FAILED);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Said(lines, "Control Send Queue Writeback timeout."), 10u);
    EXPECT_EQ(Said(lines, "Device not supported by SharedCode."), 1u);
    // A failed open has to take its rings down itself, as the test makes no release call after it.
    for (u32 reg : {LORVEX_ATQLEN, LORVEX_ARQLEN, LORVEX_ATQBAL, LORVEX_ARQBAL}) {
        EXPECT_EQ(Model().reg(reg), 0u) << std::hex << reg;
    }
}

TEST_F(LorvexOpenTest, RegisterAccessStaysInsideTheMapping) {
    // Flags of zero are enough here: plain register access does not depend on the AdminQ.
    BootOpen("", 0);
    struct Row {
        u32 offset;
        HWA_STATUS status;
    };
    // A dword fits when its four bytes end within the space: at size - 4 it ends exactly at the
    // edge, at size - 3 one byte past it. For 0xFFFFFFFC, adding 4 in 32 bits wraps to 0, so a
    // check on that sum would wrongly accept it.
    const Row rows[] = {
        {LORVEX_PF_FUNC_RID, HWA_SUCCESS},
        {LORVEX_REGISTER_SPACE_BYTES - 4, HWA_SUCCESS},              // the last whole dword
        {LORVEX_REGISTER_SPACE_BYTES - 3, HWA_INVALID_MAC_REGISTER}, // would reach past the mapping
        {LORVEX_REGISTER_SPACE_BYTES, HWA_INVALID_MAC_REGISTER},
        {0xFFFFFFFC, HWA_INVALID_MAC_REGISTER},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(HwaWriteMacRegister32(handle_, row.offset, 0x12345670), row.status)
            << std::hex << row.offset;
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, row.offset, &value), row.status) << std::hex << row.offset;
    }
    // Reads back what the loop wrote to the last dword, which also shows that the refused writes
    // after it left that dword alone.
    u32 value = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, LORVEX_REGISTER_SPACE_BYTES - 4, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x12345670u);
    // The offset is valid, so the null pointer is the only cause for refusal.
    EXPECT_EQ(_HwaLorvexReadMacRegister32(handle_, LORVEX_PF_FUNC_RID, nullptr), HWA_PARAMETER_INVALID);
    (void)Messages();
    // A register reading 0xDEADBEEF is stored and reported.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x1000, 0xDEADBEEF), HWA_SUCCESS);
    value = 0;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x1000, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(Said(Messages(), "Cannot access register 0x00001000 - (Register returned 0xDEADBEEF value)"),
              1u);
}

} // namespace
} // namespace lorvextest
