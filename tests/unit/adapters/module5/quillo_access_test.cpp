// The glue's register routes, the Tools admin queue and its reference count, the admin-queue operations,
// the wait for a completion event and the NVM configuration commands, against the model.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "devicegen_i.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "quillo_access_fixture.h"
#include "quillo_open_fixture.h"

namespace {

using namespace quillotest;

class QuilloAccess : public QuilloGlueTest {};

// Every register route bounds the offset by the 4 MB register space; the memory route also keeps a dword
// from reaching past it, so the last whole dword is the highest offset it takes.
TEST_F(QuilloAccess, RegisterRoutesBoundTheOffset) {
    ASSERT_NO_FATAL_FAILURE(StartGlue());
    struct Case {
        u32 offset;
        HWA_STATUS mapped, baseDriverRead, baseDriverWrite;
    };
    const Case cases[] = {
        {0x3FFFFC, HWA_SUCCESS, HWA_SUCCESS, HWA_SUCCESS},
        {0x3FFFFF, HWA_INVALID_MAC_REGISTER, HWA_SUCCESS, HWA_SUCCESS},
        {0x400000, HWA_INVALID_MAC_REGISTER, HWA_INVALID_MAC_REGISTER, HWA_INVALID_MAC_REGISTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        u32 value = 0xA5A5A5A5;
        EXPECT_EQ(_HwaQuilloReadMacRegister32(handle(), c.offset, &value), c.mapped);
        EXPECT_EQ(_HwaQuilloWriteMacRegister32(handle(), c.offset, 0), c.mapped);
        value = 0xA5A5A5A5;
        EXPECT_EQ(_HwaQuilloBaseDriverReadMacRegister32(handle(), c.offset, &value), c.baseDriverRead);
        if (c.baseDriverRead == HWA_SUCCESS) {
            EXPECT_EQ(value, 0u) << "the base-driver route reaches no device";
        }
        EXPECT_EQ(_HwaQuilloBaseDriverWriteMacRegister32(handle(), c.offset, 0), c.baseDriverWrite);
    }
    EXPECT_EQ(_HwaQuilloReadMacRegister32(handle(), 0, NULL), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloBaseDriverReadMacRegister32(handle(), 0, NULL), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloBaseDriverWriteMacRegister32(NULL, 0, 0), HWA_PARAMETER_INVALID);
    u32 value = 0;
    EXPECT_EQ(_HwaQuilloReadMacRegister32Aq(handle(), 0x400000, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaQuilloWriteMacRegister32Aq(handle(), 0x400000, 0), HWA_INVALID_MAC_REGISTER);
    EXPECT_TRUE(Commands().empty());

    u64 physical = 0;
    EXPECT_EQ(_HwaQuilloGetRegisterSetAddress(handle(), &physical), window_);
    EXPECT_EQ(physical, kestrup_test::kQuilloBar0);
}

// The configuration window works when 0x1C0AB4 reads neither 0 nor all ones through it.
TEST_F(QuilloAccess, ConfigurationWindowCheck) {
    struct Case {
        const char* keys;
        BOOLEAN works;
    };
    const Case cases[] = {
        {"", TRUE},
        {"config_window = \"absent\"", FALSE},
        {"config_window = \"all-ones\"", FALSE},
        {"stuck_register = 0x1C0AB4\nstuck_bits = 0xFFFFFFFF", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(StartGlue(c.keys));
        adapter_->Functions.ReadMacRegister32 = _HwaReadMacRegister32ViaIo;
        adapter_->Functions.WriteMacRegister32 = _HwaWriteMacRegister32ViaIo;
        EXPECT_EQ(_HwaQuilloCheckCsrAccessViaIo(handle()), c.works);
        EXPECT_EQ(adapter_->PciIoAddressRegister, 38u);
        EXPECT_EQ(adapter_->PciIoDataRegister, 39u);
        EXPECT_EQ(adapter_->PciIoEnableBit, 0x80000000u);
        EXPECT_EQ(Said(Messages(), "CSR via PCI I/O: STATUS RD error"), !c.works);
        StopGlue();
    }
}

// A fresh Tools queue is parked; it is programmed while a reference is held and parked again by the last
// release, which keeps the ring's base so the next acquire recognises it.
TEST_F(QuilloAccess, ToolsQueueIsProgrammedOnlyWhileReferenced) {
    ASSERT_NO_FATAL_FAILURE(StartGlue("pf_id = 3"));
    ASSERT_EQ(HwaInitializeAdminQ(handle(), 32), HWA_SUCCESS);
    EXPECT_TRUE(access().AdminQueueRunning);
    EXPECT_TRUE(access().AdminQueueInitialised);
    EXPECT_EQ(access().ToolsAqReferences, 0);
    EXPECT_TRUE(ToolsParked());
    EXPECT_EQ(ToolsBase(), SendRing());
    EXPECT_EQ(Model().peek(0x9C4F8) & 0xF, 3u) << "the Tools queue names its PF";

    EXPECT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    EXPECT_EQ(access().ToolsAqReferences, 2);
    EXPECT_EQ(CommandsOf(0x0004).size(), 1u) << "the PF context goes with the programming only";
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle()), HWA_SUCCESS);
    EXPECT_NE(Model().peek(0x80240) & 0x80000000u, 0u) << "one reference left: still programmed";
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle()), HWA_SUCCESS);
    EXPECT_EQ(access().ToolsAqReferences, 0);
    EXPECT_TRUE(ToolsParked());
    EXPECT_EQ(ToolsBase(), SendRing());
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle()), HWA_RESOURCE_UNAVAILABLE) << "nothing programmed";
    EXPECT_EQ(access().ToolsAqReferences, 0);

    // Shut-down parks a queue still held and forgets the references.
    EXPECT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloShutdownAdminQ(handle()), HWA_SUCCESS);
    EXPECT_EQ(access().ToolsAqReferences, 0);
    EXPECT_FALSE(access().AdminQueueRunning);
    EXPECT_TRUE(access().AdminQueueInitialised);
    EXPECT_TRUE(ToolsParked());
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle()), HWA_RESOURCE_UNAVAILABLE);
}

// Another agent's ring in the Tools registers: the start is refused, and so is an acquire, which leaves the
// count as it was; a release gives its reference back; the other agent's registers stay as they were.
TEST_F(QuilloAccess, AnotherOwnerKeepsTheToolsQueue) {
    ASSERT_NO_FATAL_FAILURE(StartGlue("tools_owner = \"other\""));
    EXPECT_EQ(HwaInitializeAdminQ(handle(), 32), HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Failed to initialize Tools AQ - AQ is in use"));
    EXPECT_FALSE(access().AdminQueueRunning);
    EXPECT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_RESOURCE_UNAVAILABLE)
        << "a start refused as in use is the resource unavailable";

    Model().freeToolsQueue();
    ASSERT_EQ(HwaInitializeAdminQ(handle(), 32), HWA_SUCCESS);
    // Taken twice: the release on the other agent's queue gives one reference back.
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    Model().takeToolsQueue();
    const u32 theirs = Model().peek(0x80240);
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle()), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(access().ToolsAqReferences, 1);
    EXPECT_EQ(Model().peek(0x80240), theirs);
    EXPECT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(access().ToolsAqReferences, 1);
    EXPECT_EQ(ToolsBase(), QuilloModel::kForeignRing);
    EXPECT_EQ(HwaInitializeAdminQ(handle(), 32), HWA_ADMIN_QUEUE_ALREADY_INITIALIZED);
}

// The PF set: no reference counting, nothing parked; the flags decide whether the queue may start at all.
TEST_F(QuilloAccess, PfQueueAndTheFlagsThatStartIt) {
    ASSERT_NO_FATAL_FAILURE(StartGlue("", QUILLO_DEV_ID_NVM_CONFIG_A, 0, false));
    EXPECT_EQ(HwaInitializeAdminQ(handle(), 32), HWA_ADMIN_QUEUE_INIT_FAILED);
    EXPECT_TRUE(Said(Messages(), "adapter is in ZERO init or Driver Less mode"));
    adapter_->InitFlags = HWA_INIT_FLAG_EXCLUSIVE;
    ASSERT_EQ(HwaInitializeAdminQ(handle(), 32), HWA_SUCCESS);
    EXPECT_NE(Model().peek(0x80200) & 0x80000000u, 0u);
    EXPECT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    EXPECT_EQ(access().ToolsAqReferences, 0);
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle()), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Model().peek(0x80240), 0u) << "the Tools set is not touched";
}

TEST_F(QuilloAccess, NewerFirmwareApiRefusesTheStart) {
    ASSERT_NO_FATAL_FAILURE(StartGlue("api_version = \"2.0\""));
    EXPECT_EQ(HwaInitializeAdminQ(handle(), 32), HWA_ADMIN_QUEUE_API_VERSION_NOT_SUPPORTED);
    EXPECT_EQ(Model().peek(0x80240), 0u);
    EXPECT_EQ(Model().peek(0x802C0), 0u);
    EXPECT_FALSE(access().AdminQueueRunning);
}

TEST_F(QuilloAccess, SendAdminQCmd) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, 0x0001);
    u8 buffer[16] = {};

    // Malformed calls send nothing and give back what they took.
    EXPECT_EQ(HwaSendAdminQCmd(handle(), &desc, 16, NULL, 0, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloSendAdminQCmd(handle(), &desc, 32, buffer, 0, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloSendAdminQCmd(handle(), &desc, 32, NULL, 16, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(CommandsOf(0x0001).empty());
    EXPECT_EQ(access().ToolsAqReferences, 0);
    EXPECT_TRUE(ToolsParked());

    EXPECT_EQ(_HwaQuilloSendAdminQCmd(handle(), &desc, 32, NULL, 0, FALSE), HWA_SUCCESS);
    ASSERT_EQ(CommandsOf(0x0001).size(), 1u);
    EXPECT_EQ(CommandsOf(0x0001)[0].set, AqSet::Tools);
    EXPECT_EQ(desc.flags & 0x0003, 0x0003) << "the firmware's write-back reaches the caller";
    EXPECT_TRUE(ToolsParked());

    // Queued without waiting: the descriptor is placed, the tail is not moved, so the firmware takes nothing.
    Model().clearCommands();
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    const u32 tail = Model().peek(0x80440);
    quillo_fill_default_direct_cmd_desc(&desc, 0x0001);
    EXPECT_EQ(_HwaQuilloSendAdminQCmd(handle(), &desc, 32, NULL, 0, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Model().peek(0x80440), tail);
    EXPECT_TRUE(CommandsOf(0x0001).empty());
}

TEST_F(QuilloAccess, SendAdminQCmdMapsTheFirmwareError) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0206\n"
                                               "aq_fault_retval = 0x0005"));
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, 0x0206);
    EXPECT_EQ(_HwaQuilloSendAdminQCmd(handle(), &desc, 32, NULL, 0, FALSE), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Admin Queue command failed (AQ retval: 0x5)"));
}

// Before the start, or in PF mode with the queue not enabled, nothing is sent: the feature is missing.
TEST_F(QuilloAccess, SendWithoutARunningQueue) {
    ASSERT_NO_FATAL_FAILURE(StartGlue("", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_EXCLUSIVE, false));
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, 0x0001);
    EXPECT_EQ(_HwaQuilloSendAdminQCmd(handle(), &desc, 32, NULL, 0, FALSE), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(QuilloAccess, ReceiveAdminQCmd) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    std::array<u8, 32> desc;
    desc.fill(0xAA);
    u16 pending = 7;
    EXPECT_EQ(HwaReceiveAdminQCmd(handle(), desc.data(), 32, NULL, 0, &pending), HWA_NO_RECEIVE_PENDING);
    EXPECT_EQ(desc, (std::array<u8, 32>{})) << "the local descriptor is handed out zeroed";
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(_HwaQuilloReceiveAdminQCmd(handle(), desc.data(), 16, NULL, 0, NULL), HWA_PARAMETER_INVALID);

    // An event arrives while the queue is held (a parked queue takes none).
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    const std::array<u8, 4> payload = {1, 2, 3, 4};
    Model().postEvent(AqSet::Tools, 0x0703, payload);
    Model().postEvent(AqSet::Tools, 0x0702, payload);
    std::array<u8, 8> data;
    data.fill(0xEE);
    EXPECT_EQ(_HwaQuilloReceiveAdminQCmd(handle(), desc.data(), 32, data.data(), 2, &pending), HWA_SUCCESS);
    EXPECT_EQ(desc[2] | desc[3] << 8, 0x0703);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(data[2], 0xEE) << "never more than the caller's size";
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(access().ToolsAqReferences, 1);
}

TEST_F(QuilloAccess, ControlQueueIsTheAdminQueue) {
    ASSERT_NO_FATAL_FAILURE(StartGlue());
    EXPECT_TRUE(_HwaQuilloIsControlQSupported(handle(), 1));
    EXPECT_FALSE(_HwaQuilloIsControlQSupported(handle(), 2));
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, 0x0001);
    EXPECT_EQ(_HwaQuilloInitializeControlQ(handle(), 2, 32), HWA_PARAMETER_INVALID);
    EXPECT_FALSE(access().AdminQueueRunning);
    EXPECT_EQ(_HwaQuilloInitializeControlQ(handle(), 1, 32), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloSendControlQCmd(handle(), 2, &desc, 32, NULL, 0, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloSendControlQCmd(handle(), 1, &desc, 32, NULL, 0, FALSE), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloCleanControlQ(handle(), 1), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloReceiveControlQCmd(handle(), 1, &desc, 32, NULL, 0, NULL), HWA_NO_RECEIVE_PENDING);
    EXPECT_EQ(_HwaQuilloShutdownControlQ(handle(), 2), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloShutdownControlQ(handle(), 1), HWA_SUCCESS);
    EXPECT_FALSE(access().AdminQueueRunning);
}

// Registers through the firmware's debug commands, unless the NVM is blank or the firmware a debug build.
TEST_F(QuilloAccess, RegistersThroughTheFirmware) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    Model().registers().poke(0x1C0AC0, 0x12345678);
    u32 value = 0;
    EXPECT_EQ(_HwaQuilloReadMacRegister32Aq(handle(), 0x1C0AC0, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(_HwaQuilloWriteMacRegister32Aq(handle(), 0x9C4F8, 0x5), HWA_SUCCESS);
    EXPECT_EQ(Model().peek(0x9C4F8) & 0xF, 0x5u);
    EXPECT_EQ(CommandsOf(0xFF03).size(), 1u);
    EXPECT_EQ(CommandsOf(0xFF04).size(), 1u);
    EXPECT_TRUE(ToolsParked());
    EXPECT_EQ(_HwaQuilloReadMacRegister32Aq(handle(), 0x1C0AC2, &value), HWA_ADMIN_QUEUE_COMMAND_FAILED)
        << "the firmware refuses an offset that is not a dword's";

    for (int mode = 0; mode < 2; mode++) {
        Model().clearCommands();
        access().DebugFirmware = mode == 0;
        glueHw()->nvm.blank_nvm_mode = mode == 1;
        EXPECT_EQ(_HwaQuilloReadMacRegister32Aq(handle(), 0x1C0AC0, &value), HWA_SUCCESS);
        EXPECT_EQ(value, 0x12345678u);
        EXPECT_TRUE(Commands().empty());
    }
}

// The wait drops events of other commands, ends on the awaited one, and reports an error event.
TEST_F(QuilloAccess, WaitForAqEvent) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    const std::array<u8, 0> none{};

    // Nothing pending and no timeout: one look, no sleep.
    u64 before = NowUs();
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 0, NULL, 0), HWA_NO_RECEIVE_PENDING);
    EXPECT_LT(NowUs() - before, 10000u);

    // Only unrelated events pending, one with the firmware's error flag: they are dropped and the last one
    // pending ends the look, without a sleep, answering as an empty queue does; nothing is left.
    Model().postEvent(AqSet::Tools, 0x0702, none);
    Model().postEvent(AqSet::Tools, 0x0607, none, 0x0005, 0x0004);
    before = NowUs();
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 0, NULL, 0), HWA_NO_RECEIVE_PENDING);
    EXPECT_LT(NowUs() - before, 10000u);
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 0, NULL, 0), HWA_NO_RECEIVE_PENDING);

    Model().postEvent(AqSet::Tools, 0x0702, none);
    Model().postEvent(AqSet::Tools, 0x0703, none);
    quillo_aq_desc desc{};
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 80000, &desc, sizeof desc), HWA_SUCCESS);
    EXPECT_EQ(desc.opcode, 0x0703);

    // An error event is said under the EEPROM and flash messages.
    Model().postEvent(AqSet::Tools, 0x0703, none, 0x0005, 0x0004);
    desc = {};
    (void)Messages();
    _HwaSetDebugMask(HWA_DEBUG_EEPROM);
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 80000, &desc, sizeof desc),
              HWA_ADMIN_QUEUE_COMMAND_FAILED);
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_INIT | HWA_DEBUG_FLASH);
    EXPECT_EQ(desc.opcode, 0x0703);
    EXPECT_EQ(desc.retval, 0x0005);
    EXPECT_TRUE(Said(Messages(), "_HwaQuilloWaitForAqEvent - SC error -53 on AQ (0x5) "));

    // Waiting in vain runs to the timeout.
    before = NowUs();
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 500, NULL, 0), HWA_ADMIN_QUEUE_COMMAND_TIMEOUT);
    EXPECT_GE(NowUs() - before, 500000u);
}

// The wait counts the time it sleeps: on a machine without a performance counter it still ends at its
// timeout, and still finds its event.
TEST_F(QuilloAccess, WaitForAqEventEndsWithoutAPerformanceCounter) {
    machineSections_ = "[clock]\nqpc_hz = 0\n";
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    ASSERT_EQ(HwaGetTimeStampsPerMillisecond(), 0u);
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    u64 before = NowUs();
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 500, NULL, 0), HWA_ADMIN_QUEUE_COMMAND_TIMEOUT);
    EXPECT_GE(NowUs() - before, 500000u);
    EXPECT_LT(NowUs() - before, 800000u) << "the sleeps are the wait's time";
    Model().postEvent(AqSet::Tools, 0x0702, std::array<u8, 0>{});
    Model().postEvent(AqSet::Tools, 0x0703, std::array<u8, 0>{});
    EXPECT_EQ(_HwaQuilloWaitForAqEvent(handle(), 0x0703, 500, NULL, 0), HWA_SUCCESS);
}

// The command flags of the NVM configuration read follow the element id and the extended form.
TEST_F(QuilloAccess, NvmConfigurationCommandFlags) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    struct Case {
        u32 id;
        BOOLEAN extended;
        u16 flags;
    };
    const Case cases[] = {{0, FALSE, 1}, {0, TRUE, 3}, {0x10005, TRUE, 2}, {5, FALSE, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Model().clearCommands();
        u8 buffer[64] = {};
        u16 count = 0;
        (void)_HwaQuilloReadNvmConfigAq(handle(), c.id, buffer, sizeof buffer, &count, c.extended);
        const std::vector<CommandRecord> sent = CommandsOf(0x0704);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Get16(sent[0], 16), c.flags);
        EXPECT_EQ(sent[0].set, AqSet::Tools);
    }
    EXPECT_TRUE(ToolsParked());

    Model().clearCommands();
    u8 element[6] = {0x10, 0, 0, 0, 0x34, 0x12};
    EXPECT_EQ(_HwaQuilloWriteNvmConfig(handle(), element, sizeof element, 1), HWA_ADMIN_QUEUE_COMMAND_FAILED)
        << "the firmware wants the NVM write resource first";
    ASSERT_EQ(CommandsOf(0x0705).size(), 1u);
    EXPECT_EQ(Get16(CommandsOf(0x0705)[0], 16), 0u);

    // The base-driver forms work under flash ownership, which this adapter does not offer yet.
    EXPECT_EQ(_HwaQuilloBaseDriverReadNvmConfig(handle(), 0, element, sizeof element, NULL),
              HWA_NOT_IMPLEMENTED);
}

// The base-driver pass-through on this platform: the driver's requests are not implemented.
TEST_F(QuilloAccess, BaseDriverPassThroughOnThisPlatform) {
    ASSERT_NO_FATAL_FAILURE(StartGlue());
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, 0x0001);
    u16 length = 4;
    EXPECT_EQ(_HwaQuilloBaseDriverExecuteAqCommand(handle(), &desc, NULL, &length, FALSE),
              HWA_PARAMETER_INVALID);
    length = 0;
    EXPECT_EQ(_HwaQuilloBaseDriverExecuteAqCommand(handle(), &desc, NULL, &length, FALSE), HWA_IO_FAILURE)
        << "the driver-status read fails first";
    u16 total = 16;
    u8 buffer[32] = {};
    EXPECT_EQ(_HwaQuilloBaseDriverGetDescriptor(handle(), 0x0001, 1, buffer, &total), HWA_PARAMETER_INVALID);
    total = 32;
    EXPECT_EQ(_HwaQuilloBaseDriverGetDescriptor(handle(), 0x0001, 1, buffer, &total), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Commands().empty());
}

// The base-driver NVM configuration forms hold the flash (read access for a read, write access for a
// write) in place of the Tools queue and give it back after the command, whatever the firmware answered;
// an ownership that cannot be had is the answer, with no command sent and nothing to give back.
TEST_F(QuilloAccess, BaseDriverNvmConfigurationUnderFlashOwnership) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue("", QUILLO_DEV_ID_NVM_CONFIG_A, false));
    static std::vector<std::string> calls;
    static HWA_STATUS answer = HWA_SUCCESS;
    calls.clear();
    adapter_->Functions.AcquireFlashOwnership = [](HWA_ADAPTER_HANDLE, BOOLEAN write) {
        calls.push_back(write ? "acquire write" : "acquire read");
        return answer;
    };
    adapter_->Functions.ReleaseFlashOwnership = [](HWA_ADAPTER_HANDLE) {
        calls.push_back("release");
        return HWA_SUCCESS;
    };
    u8 buffer[64] = {};
    u16 count = 0xFFFF;
    EXPECT_EQ(_HwaQuilloBaseDriverReadNvmConfig(handle(), 0, buffer, sizeof buffer, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 0u) << "a fresh NVM has no elements";
    ASSERT_EQ(CommandsOf(0x0704).size(), 1u);
    EXPECT_EQ(Get16(CommandsOf(0x0704)[0], 16), 1u) << "every element";
    EXPECT_EQ(calls, (std::vector<std::string>{"acquire read", "release"}));

    // The firmware refuses the write (its own NVM ownership is the driver's business): the flash goes back.
    calls.clear();
    u8 element[6] = {0x10, 0, 0, 0, 0x34, 0x12};
    EXPECT_EQ(_HwaQuilloBaseDriverWriteNvmConfig(handle(), element, sizeof element, 1),
              HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(CommandsOf(0x0705).size(), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"acquire write", "release"}));

    calls.clear();
    Model().clearCommands();
    answer = HWA_FLASH_BUSY;
    EXPECT_EQ(_HwaQuilloBaseDriverReadNvmConfig(handle(), 0, buffer, sizeof buffer, &count), HWA_FLASH_BUSY);
    EXPECT_EQ(_HwaQuilloBaseDriverWriteNvmConfig(handle(), element, sizeof element, 1), HWA_FLASH_BUSY);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"acquire read", "acquire write"}));
    answer = HWA_SUCCESS;
}

// The Tools queue of an open adapter, with the module's hooks the shared code calls in a recovery.
class QuilloToolsQueue : public QuilloOpenAdapterTest {
  protected:
    QuilloToolsQueue() : QuilloOpenAdapterTest(HWA_DEBUG_SHARED_CODE) {}
    static bool Parked() {
        for (u32 reg : {0x802C0u, 0x804C0u, 0x803C0u, 0x80240u, 0x80440u, 0x80340u}) {
            if (Model().peek(reg) != 0) {
                return false;
            }
        }
        return true;
    }
};

// A release that finds another owner's ring gives its reference back and leaves the registers alone: the
// queue is parked again after this adapter's next operation, so another owner is not locked out.
TEST_F(QuilloToolsQueue, AReleaseOnAnotherOwnersQueueGivesItsReferenceBack) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
    Model().takeToolsQueue();
    const u32 theirs = Model().peek(0x80240);
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().peek(0x80240), theirs);

    Model().freeToolsQueue();
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(ToolsReferences(), 1);
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_TRUE(Parked());
}

// A critical error met while the caller holds the queue more than once: the recovery parks and programmes
// the queue again and keeps the caller's references, whose releases then park it.
TEST_F(QuilloToolsQueue, ARecoveryUnderNestedReferencesProgrammesTheQueueAgain) {
    ASSERT_NO_FATAL_FAILURE(Open("aq_fault = \"critical\"\naq_fault_opcode = 0x0704\naq_fault_count = 1"));
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
    u8 buffer[64] = {};
    u16 count = 0xFFFF;
    EXPECT_EQ(_HwaQuilloReadNvmConfig(handle_, 0, buffer, sizeof buffer, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CommandsOf(0x0704).size(), 2u) << "the command again after the recovery";
    EXPECT_EQ(ToolsReferences(), 2);
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_FALSE(Parked());
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Parked());
}

// A base driver standing in for the adapter's network driver: it keeps every command request (the opcode it
// names and its bytes) and every descriptor read, answers "Flash is busy" to the first `busy` sends and
// `sendAnswer` after them, reports no operation in progress, and answers the descriptor reads with
// `writeBack` (the descriptor and its data), as much of it as the read asks for.
struct PassThroughDriver {
    std::vector<std::pair<u16, std::vector<u8>>> sent;
    std::vector<std::pair<u16, u32>> reads;
    u32 busy = 0;
    HWA_STATUS sendAnswer = HWA_SUCCESS;
    std::vector<u8> writeBack;

    static inline PassThroughDriver* current = nullptr;
    static HWA_STATUS NotImplemented() { return HWA_NOT_IMPLEMENTED; }
    static HWA_STATUS Send(void*, u16 opcode, void* buffer, u32 length) {
        PassThroughDriver& d = *current;
        d.sent.emplace_back(opcode, std::vector<u8>((u8*)buffer, (u8*)buffer + length));
        if (d.busy != 0) {
            d.busy--;
            return HWA_FLASH_BUSY;
        }
        return d.sendAnswer;
    }
    static HWA_STATUS Receive(void*, u16 opcode, void* buffer, u32 length) {
        PassThroughDriver& d = *current;
        d.reads.emplace_back(opcode, length);
        std::memset(buffer, 0, length);
        std::memcpy(buffer, d.writeBack.data(), std::min<size_t>(length, d.writeBack.size()));
        return HWA_SUCCESS;
    }
    static HWA_STATUS Idle(void*, u32, u32, u32, void* buffer, u32 length) {
        std::memset(buffer, 0, length);
        return HWA_SUCCESS;
    }
    static constexpr HWA_QUILLO_BASE_DRIVER_LINK kLink = {
        .ReadEeprom16 = [](void*, u32, u16*) { return NotImplemented(); },
        .WriteEeprom16 = [](void*, u32, u32, u16*) { return NotImplemented(); },
        .ReadFlash = [](void*, u8, u32, void*, u32) { return NotImplemented(); },
        .ReadFlashEx = Idle,
        .WriteFlash = [](void*, u32, u32, u8, u32, const void*, u32) { return NotImplemented(); },
        .EraseFlashModule = [](void*, u8, u32) { return NotImplemented(); },
        .SendCommand = Send,
        .ReceiveDescriptor = Receive,
    };
};

// A descriptor as the driver writes it back: opcode, data length, return value, then the data.
std::vector<u8> WriteBack(u16 opcode, u16 retval, std::vector<u8> data = {}) {
    quillo_aq_desc desc{};
    desc.opcode = opcode;
    desc.datalen = (u16)data.size();
    desc.retval = retval;
    desc.param0 = 0x12345678;
    std::vector<u8> bytes(sizeof desc);
    std::memcpy(bytes.data(), &desc, sizeof desc);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The pass-through in base-driver mode: the request is the descriptor (with the data length) and the data;
// an NVM update names its opcode and reads its event; the write-back and its data reach the caller, never
// more than the caller's buffer; a firmware error fails the call with or without data; the driver's "busy"
// is waited out; a refused send, a write-back of another command or an answer too long fail it.
TEST_F(QuilloAccess, BaseDriverPassThrough) {
    ASSERT_NO_FATAL_FAILURE(StartGlue());
    PassThroughDriver driver;
    PassThroughDriver::current = &driver;
    access().BaseDriver = &PassThroughDriver::kLink;
    struct Case {
        const char* name;
        u16 opcode;
        BOOLEAN nvm;
        std::vector<u8> writeBack;
        u32 busy;
        HWA_STATUS sendAnswer;
        HWA_STATUS status;
        u16 lengthBack; // the data length the caller gets back
    };
    const Case cases[] = {
        {"a command with data back", 0x0701, FALSE, WriteBack(0x0701, 0, {9, 8, 7, 6}), 0, HWA_SUCCESS,
         HWA_SUCCESS, 4},
        {"an NVM update", 0x0703, TRUE, WriteBack(0x0703, 0), 0, HWA_SUCCESS, HWA_SUCCESS, 0},
        {"a firmware error without data", 0x0702, TRUE, WriteBack(0x0702, 5), 0, HWA_SUCCESS,
         HWA_ADMIN_QUEUE_COMMAND_FAILED, 0},
        {"a firmware error with data", 0x0701, FALSE, WriteBack(0x0701, 5, {1, 2}), 0, HWA_SUCCESS,
         HWA_ADMIN_QUEUE_COMMAND_FAILED, 2},
        {"a busy driver", 0x0701, FALSE, WriteBack(0x0701, 0), 3, HWA_SUCCESS, HWA_SUCCESS, 0},
        {"a refused send", 0x0703, TRUE, WriteBack(0x0703, 0), 0, HWA_IO_FAILURE, HWA_IO_FAILURE, 0},
        {"another command's write-back", 0x0701, FALSE, WriteBack(0x0702, 0), 0, HWA_SUCCESS,
         HWA_ADMIN_QUEUE_COMMAND_FAILED, 8},
        {"more data than the buffer", 0x0701, FALSE, WriteBack(0x0701, 0, std::vector<u8>(16, 0x5A)), 0,
         HWA_SUCCESS, HWA_NOT_ENOUGH_SPACE, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver = PassThroughDriver{};
        driver.writeBack = c.writeBack;
        driver.busy = c.busy;
        driver.sendAnswer = c.sendAnswer;
        quillo_aq_desc desc;
        quillo_fill_default_direct_cmd_desc(&desc, c.opcode);
        std::array<u8, 8> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        u16 length = (u16)data.size();
        (void)Messages();
        const u64 before = NowUs();
        EXPECT_EQ(_HwaQuilloBaseDriverExecuteAqCommand(handle(), &desc, data.data(), &length, c.nvm),
                  c.status);

        // The request: the descriptor with the data length, then the data; sent again while busy.
        ASSERT_EQ(driver.sent.size(), c.busy + 1u);
        for (const auto& [opcode, bytes] : driver.sent) {
            EXPECT_EQ(opcode, c.nvm ? c.opcode : 0);
            ASSERT_EQ(bytes.size(), 40u);
            EXPECT_EQ(bytes[2] | bytes[3] << 8, c.opcode);
            EXPECT_EQ(bytes[4] | bytes[5] << 8, 8);
            EXPECT_EQ(bytes[32], 0x11);
            EXPECT_EQ(bytes[39], 0x88);
        }
        EXPECT_GE(NowUs() - before, 5000u * c.busy);
        // The write-back is read (an NVM update's event by its opcode unless the send failed), with its
        // data in a second read.
        ASSERT_FALSE(driver.reads.empty());
        const bool event = c.nvm && c.sendAnswer == HWA_SUCCESS;
        EXPECT_EQ(driver.reads[0], (std::pair<u16, u32>{event ? c.opcode : (u16)0, 32}));
        EXPECT_EQ(Said(Messages(), "Error - Can't execute AQ command via Base Driver."),
                  c.sendAnswer != HWA_SUCCESS);
        quillo_aq_desc back{};
        std::memcpy(&back, c.writeBack.data(), sizeof back);
        if (c.status == HWA_SUCCESS || c.status == HWA_ADMIN_QUEUE_COMMAND_FAILED ||
            c.status == HWA_NOT_ENOUGH_SPACE) {
            if (back.opcode == c.opcode) {
                EXPECT_EQ(desc.retval, back.retval) << "the caller gets the write-back";
                EXPECT_EQ(desc.param0, 0x12345678u);
            }
        }
        EXPECT_EQ(length, c.lengthBack);
        if (c.status == HWA_SUCCESS && c.lengthBack != 0) {
            EXPECT_EQ(driver.reads.size(), 2u);
            EXPECT_EQ(data[0], 9);
            EXPECT_EQ(data[3], 6);
            EXPECT_EQ(data[4], 0x55) << "nothing past what came back";
        }
        if (c.status == HWA_NOT_ENOUGH_SPACE) {
            EXPECT_EQ(desc.datalen, 16) << "the write-back says how much data there is";
            EXPECT_EQ(data[0], 0x11) << "no data without room for it";
        }
    }
    access().BaseDriver = nullptr;
    PassThroughDriver::current = nullptr;
}

} // namespace
