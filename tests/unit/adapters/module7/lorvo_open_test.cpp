// Opening and releasing a 100-gigabit adapter, and the adapter-level operations of an open adapter.
#include "lorvo_fixture.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devicegen_i.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwbus_i.h"
#include "module7/shared/lorvo_bringup.h"
#include "module7/shared/lorvo_nvm.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::Transport;

class LorvoOpenTest : public LorvoTest {};

TEST_F(LorvoOpenTest, FlagsZeroTakeMacTypeAndPfIdWithoutFirmwareTraffic) {
    Boot("pf_number = 5");
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->MacType, HWA_LORVO_MAC_L2);
    EXPECT_EQ(Hw()->pf_id, 5u);
    EXPECT_EQ(Hw()->mac_type, LORVO_MAC_GROUP3);
    EXPECT_EQ(Hw()->tools_queue, 0u);
    EXPECT_EQ(Hw()->skip_reset, 1u);
    EXPECT_EQ(Hw()->full_init, 0u);
    EXPECT_EQ(Hw()->cq[3].num_sq_entries, 32u);
    EXPECT_EQ(Hw()->cq[6].rq_buf_size, 4096u);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_EQ(HwaGetModuleNumber(handle_), 7u);
    EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVO_NVM_MODE_NORMAL);
    u64 physical = 0;
    EXPECT_EQ(Adapter()->Functions.GetRegisterSetAddress(handle_, &physical), Adapter()->RegisterWindow);
    EXPECT_EQ(physical, kestrup_test::kLorvoBar0);
    EXPECT_EQ(Adapter()->SidebandAccess, FALSE);

    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(AllCommands(), 0u);
}

TEST_F(LorvoOpenTest, GroupOneDevicesHaveSidebandAccess) {
    Boot("", 2, 0xD101);
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->MacType, HWA_LORVO_MAC_L1);
    EXPECT_EQ(Adapter()->SidebandAccess, TRUE);
    EXPECT_EQ(Hw()->group1_dev, 1u);
}

TEST_F(LorvoOpenTest, RegisterRoutesOtherThanMemoryAreRefusedBeforeAnythingIsTaken) {
    BootOpen();
    HWA_LORVO_ADAPTER_INTERFACE* before = Interface();
    // Called on an open adapter, the refusal leaves its record as it was: nothing taken, nothing freed.
    for (u32 route : {HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW, HWA_INIT_FLAG_ROUTE_IO_PORT}) {
        EXPECT_EQ(_HwaLorvoInitializeAdapter(PortLocation(), nullptr, &handle_, route),
                  HWA_PARAMETER_INVALID);
        EXPECT_EQ(Interface(), before);
    }
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    HWA_ADAPTER_HANDLE other = nullptr;
    EXPECT_EQ(HwaInitializeAdapter(PortLocation(), nullptr, &other, HWA_INIT_FLAG_ROUTE_IO_PORT),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaAdapterOf(other), nullptr);
}

TEST_F(LorvoOpenTest, BlankFlashOpensWithAnyFlagsWithoutTheFirmware) {
    Boot("blank_flash = true\npf_number = 2");
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    EXPECT_EQ(Interface()->BlankFlash, 1u);
    EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVO_NVM_MODE_BLANK);
    EXPECT_EQ(Hw()->tools_queue, 1u);
    EXPECT_EQ(Interface()->CsrMode, 1u);
    EXPECT_EQ(Hw()->pf_id, 2u);
    EXPECT_EQ(Adapter()->Functions.VerifyFlash, _HwaGenericVerifyFlash);
    EXPECT_EQ(Adapter()->Functions.VerifyNvmModule, nullptr);
    // No ownership is needed on a blank flash.
    EXPECT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);

    ASSERT_EQ(Open(0x80000000u), HWA_SUCCESS);
    EXPECT_EQ(Hw()->full_init, 0u);
    EXPECT_EQ(Hw()->skip_reset, 1u);
    EXPECT_EQ(Interface()->TxControl, nullptr);
    EXPECT_EQ(AllCommands(), 0u);
}

TEST_F(LorvoOpenTest, FlashStateAndDebugFirmwareAtOpen) {
    BootOpen("shadow_ram_exponent = 6\nbank1_valid = true\nalt_structure = true\ndebug_firmware = true");
    EXPECT_EQ(Interface()->NvmPresent, 1u);
    EXPECT_EQ(Interface()->ShadowRamSize, 65536u);
    EXPECT_EQ(Interface()->Bank1Valid, 1u);
    EXPECT_EQ(Interface()->AltStructureEnabled, 1u);
    EXPECT_EQ(Interface()->ShadowRamReady, 1u);
    EXPECT_EQ(Interface()->BlankFlash, 0u);
    EXPECT_EQ(Interface()->DebugMode, 1u);
    EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVO_NVM_MODE_DEBUG);
    EXPECT_TRUE(Said(Messages(), "Shadow RAM Size       : 65536 Bytes"));
}

TEST_F(LorvoOpenTest, RecoveryModeFromTheFirmwareState) {
    const struct {
        u32 state;
        u32 fallback; // 0xB6134 bits 1:0
        u32 mode;
    } rows[] = {
        {0x00, 0, 0}, {0x0B, 0, 1}, {0x30, 0, 1}, {0x0C, 0, 2}, {0x31, 0, 2}, {0x33, 0, 4},
        {0x32, 0, 0}, {0x00, 2, 5}, {0x10, 2, 5}, {0x00, 1, 0}, {0x0B, 2, 1},
    };
    BootOpen();
    for (const auto& row : rows) {
        Knobs().firmwareState = row.state;
        Knobs().firmwareMode = row.fallback;
        u32 mode = 0xFF;
        EXPECT_EQ(HwaGetFirmwareRecoveryMode(handle_, &mode), HWA_SUCCESS);
        EXPECT_EQ(mode, row.mode) << std::hex << row.state << " " << row.fallback;
        EXPECT_EQ(_HwaLorvoIsRecoveryMode(handle_), row.mode != 0 ? TRUE : FALSE);
    }
    EXPECT_EQ(Hw()->recovery_mode, 0u);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    Knobs().firmwareState = 0x30;
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    EXPECT_EQ(Hw()->recovery_mode, 1u);
}

TEST_F(LorvoOpenTest, SetInterruptsSwitchesLegacyAndMsiTogether) {
    BootOpen();
    HWA_DEVICE_LOCATION location = PortLocation();
    u16 command = 0;
    ASSERT_EQ(HwaSetInterrupts(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaReadPciConfig16(&location, HWA_PCI_COMMAND, &command), HWA_SUCCESS);
    EXPECT_EQ(command & HWA_PCI_COMMAND_INTX_DISABLE, 0u);
    EXPECT_EQ(Model().reg(LORVO_PF_INT_CTL) & LORVO_PF_INT_CTL_ENABLE, LORVO_PF_INT_CTL_ENABLE);

    ASSERT_EQ(HwaSetInterrupts(handle_, FALSE), HWA_SUCCESS);
    ASSERT_EQ(HwaReadPciConfig16(&location, HWA_PCI_COMMAND, &command), HWA_SUCCESS);
    EXPECT_EQ(command & HWA_PCI_COMMAND_INTX_DISABLE, HWA_PCI_COMMAND_INTX_DISABLE);
    EXPECT_EQ(Model().reg(LORVO_PF_INT_CTL) & LORVO_PF_INT_CTL_ENABLE, 0u);
    // The memory decoding the open relies on stays on.
    EXPECT_NE(command & HWA_PCI_COMMAND_MEMORY, 0u);

    // An interrupt register that cannot be read is not written back, nor is the command register.
    Model().poke(LORVO_PF_INT_CTL, 0xDEADBEEFu);
    EXPECT_EQ(HwaSetInterrupts(handle_, TRUE), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(Model().reg(LORVO_PF_INT_CTL), 0xDEADBEEFu);
    ASSERT_EQ(HwaReadPciConfig16(&location, HWA_PCI_COMMAND, &command), HWA_SUCCESS);
    EXPECT_EQ(command & HWA_PCI_COMMAND_INTX_DISABLE, HWA_PCI_COMMAND_INTX_DISABLE);
}

TEST_F(LorvoOpenTest, RegisterAccessStaysInsideTheMapping) {
    BootOpen();
    const auto read = Adapter()->Functions.ReadMacRegister32;
    u32 value = 0x12345678;
    // The last whole dword is read; an access that would run past the 8 MB is refused untouched.
    EXPECT_EQ(read(handle_, LORVO_REGISTER_SPACE_BYTES - 4, &value), HWA_SUCCESS);
    for (u32 offset :
         {LORVO_REGISTER_SPACE_BYTES - 3, LORVO_REGISTER_SPACE_BYTES - 1, LORVO_REGISTER_SPACE_BYTES}) {
        value = 0x12345678;
        EXPECT_EQ(read(handle_, offset, &value), HWA_INVALID_MAC_REGISTER) << std::hex << offset;
        EXPECT_EQ(value, 0x12345678u);
        EXPECT_EQ(Adapter()->Functions.WriteMacRegister32(handle_, offset, 1), HWA_INVALID_MAC_REGISTER);
    }
    EXPECT_TRUE(Said(Messages(), "Cannot access register 0x007FFFFD - Offset is out of the range"));
    EXPECT_EQ(read(handle_, 0, nullptr), HWA_PARAMETER_INVALID);

    // A register that answers 0xDEADBEEF is reported, its value kept.
    Model().poke(LORVO_PF_INT_CTL, 0xDEADBEEFu);
    EXPECT_EQ(read(handle_, LORVO_PF_INT_CTL, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(value, 0xDEADBEEFu);
}

// The OS layer's DMA copies and allocations live in the adapter's device memory, page aligned.
TEST_F(LorvoOpenTest, DmaCopiesLiveInAlignedDeviceMemory) {
    BootOpen();
    u8 source[64];
    for (u8 i = 0; i < sizeof(source); i++) {
        source[i] = static_cast<u8>(i * 3);
    }
    void* copy = lorvo_memdup(Hw(), source, sizeof(source), LORVO_NONDMA_TO_DMA);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(HwaGetPhysicalMemoryAddress(copy) % LORVO_DMA_ALIGNMENT, 0u);
    u8 back[64] = {};
    ASSERT_EQ(lorvo_memcpy(back, copy, sizeof(back), LORVO_DMA_TO_NONDMA), back);
    EXPECT_EQ(std::memcmp(back, source, sizeof(source)), 0);
    HwaFreeDeviceDmaMemory(handle_, copy, __FILE__, __LINE__);

    lorvo_dma_mem mem{};
    EXPECT_EQ(lorvo_alloc_dma_mem(Hw(), &mem, 0), nullptr);
    ASSERT_NE(lorvo_alloc_dma_mem(Hw(), &mem, 100), nullptr);
    EXPECT_EQ(mem.pa % LORVO_DMA_ALIGNMENT, 0u);
    EXPECT_EQ(mem.size, 100u);
    lorvo_free_dma_mem(Hw(), &mem);
    EXPECT_EQ(mem.va, nullptr);
    EXPECT_EQ(mem.pa, 0u);
    EXPECT_EQ(mem.size, 0u);
}

} // namespace
} // namespace lorvotest

namespace lorvotest {
namespace {

// An open that fails at any step gives back what the earlier steps took: DMA memory, the rings the
// registers point at (the tools queue's, the PF AdminQ's, the sideband queue's), the mailbox's owner
// word, the firmware's resources and transmit queues; the next open then finds the device as it was.
class LorvoOpenFailureTest : public LorvoTest {
  protected:
    static constexpr u16 kOpReleaseResource = 0x0009;
    static hwasim::DmaAllocator& Dma() { return hwahost::sim::CurrentMachine().dma(); }

    struct Mode {
        const char* name;
        u8 revision;
        u32 flags;
        u32 firmwareState;
        // Without a reset an open that built the scheduler leaves the firmware's tree trimmed, so each
        // attempt starts on a fresh board and the next open is not tried.
        bool freshBoard;
    };

    void Start(const Mode& mode) {
        Boot("", mode.revision);
        Knobs().firmwareState = mode.firmwareState;
        blocks_ = Dma().leakCount();
        rules_ = Model().switchRules().size();
    }

    // One attempt: whatever it answered, afterwards nothing of it is held.
    void Attempt(const Mode& mode, const std::string& what, bool resourceReleaseRefused = false) {
        SCOPED_TRACE(what);
        const HWA_STATUS status = Open(mode.flags);
        Dma().config().failAfter = -1;
        Knobs().fwReturnCode = 0;
        Knobs().fwReturnOpcode = 0;
        Knobs().fwReturnSkip = 0;
        if (status == HWA_SUCCESS) {
            EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        } else {
            EXPECT_EQ(_HwaAdapterOf(handle_), nullptr) << std::hex << status;
        }
        EXPECT_EQ(Dma().leakCount(), blocks_) << std::hex << status;
        for (u32 reg : kToolsRingRegisters) {
            EXPECT_EQ(Model().reg(reg) & LORVO_CQ_LEN_ENABLE, 0u) << std::hex << reg << " " << status;
        }
        for (u32 reg : {LORVO_PF_ATQLEN, LORVO_PF_ARQLEN, LORVO_SB_SEND_BAL + 2 * LORVO_SB_STEP,
                        LORVO_SB_RECV_BAL + 2 * LORVO_SB_STEP}) {
            EXPECT_EQ(Model().reg(reg) & LORVO_CQ_LEN_ENABLE, 0u) << std::hex << reg << " " << status;
        }
        const u32 owner = Model().reg(LORVO_CSR_CMD) >> 16;
        EXPECT_TRUE(owner == 0 || owner == 0xFFFF) << std::hex << owner;
        if (!resourceReleaseRefused) { // a release the firmware refuses cannot be taken back
            for (u32 id : {LORVO_NVM_RES_ID, LORVO_CHANGE_LOCK_RES_ID, LORVO_GLOBAL_CFG_LOCK_RES_ID}) {
                EXPECT_EQ(Model().resourceHolder(static_cast<u16>(id)), hwasim::lorvo::Holder::None) << id;
            }
        }
        EXPECT_TRUE(Model().txQueues().empty());
        EXPECT_EQ(Model().switchRules().size(), rules_) << std::hex << status;
        if (mode.freshBoard) {
            Start(mode);
            return;
        }
        ASSERT_EQ(Open(mode.flags), HWA_SUCCESS) << "the next open";
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        EXPECT_EQ(Dma().leakCount(), blocks_);
    }

    // The requested sizes of the DMA allocations the open's messages name, in order.
    static std::vector<u32> AllocationSizes(const std::vector<std::string>& lines) {
        std::vector<u32> sizes;
        for (const std::string& line : lines) {
            const std::size_t at = line.find("bytes: ");
            if (line.rfind("Physical: ", 0) == 0 && at != std::string::npos) {
                sizes.push_back(static_cast<u32>(std::stoul(line.substr(at + 7))));
            }
        }
        return sizes;
    }

    std::size_t blocks_ = 0;
    std::size_t rules_ = 0;
};

TEST_F(LorvoOpenFailureTest, EveryFailedStepGivesBackWhatTheOpenTook) {
    const Mode modes[] = {
        {"tools queue on rings", 0, kUpdateToolFlags, 0, false},
        {"tools queue on the mailbox", 2, kUpdateToolFlags, 0, false},
        {"recovery on rings", 0, kUpdateToolFlags, 0x30, false},
        {"exclusive", 2, 0x70000000u, 0, false},
        {"transmit/receive", 2, 0x80000000u, 0, false},
        {"transmit/receive through the tools queue", 0, 0xE0000000u, 0, true},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        Start(mode);
        const u64 first = Dma().allocationCount();
        Model().clearCommands();
        (void)kestrup_test::LibrarySession::Messages();
        ASSERT_EQ(Open(mode.flags), HWA_SUCCESS);
        const std::vector<u32> sizes = AllocationSizes(Messages());
        ASSERT_EQ(sizes.size(), Dma().allocationCount() - first);
        const auto commands = Logged();
        ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        Start(mode);

        // Each DMA step: the first and the last allocation of every run of one size (a ring, its
        // buffers, a queue's descriptors), so that a failure meets each allocation site and each loop
        // both before and after its first success.
        for (std::size_t n = 0; n < sizes.size(); n++) {
            const bool edge = n == 0 || n + 1 == sizes.size() || sizes[n] != sizes[n - 1] ||
                              sizes[n] != sizes[n + 1];
            if (edge) {
                Dma().config().failAfter = static_cast<std::int64_t>(Dma().allocationCount() + n);
                Attempt(mode, "DMA allocation " + std::to_string(n));
            }
        }
        // Each firmware command the open sends, refused in turn: of a run of one opcode (the flash
        // probes' reads) the first and the last.
        std::map<u16, u32> seen;
        for (std::size_t i = 0; i < commands.size(); i++) {
            const auto& c = commands[i];
            const u32 skip = seen[c.opcode()]++;
            const bool edge = i == 0 || i + 1 == commands.size() || commands[i - 1].opcode() != c.opcode() ||
                              commands[i + 1].opcode() != c.opcode();
            if (!edge) {
                continue;
            }
            Knobs().fwReturnCode = hwasim::lorvo::kRetIoError;
            Knobs().fwReturnOpcode = c.opcode();
            Knobs().fwReturnSkip = skip;
            char what[48];
            std::snprintf(what, sizeof(what), "command 0x%04X #%u", c.opcode(), skip);
            Attempt(mode, what, c.opcode() == kOpReleaseResource);
        }
    }
}

} // namespace
} // namespace lorvotest
