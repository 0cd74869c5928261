// The tools queue on rings (claimed for one operation, freed afterwards, never taken from another program)
// and the control-queue glue: AdminQ and control-queue operations as the library's callers number them,
// and the sideband registers' argument checks.
#include <cstring>

#include "lorvo_fixture.h"
#include "module7/shared/lorvo_common.h"
#include "trace_query.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::Transport;
using kestrup_test::RegisterWritesTo;

constexpr u32 kToolsRecvLen = LORVO_AQ_RECV_BAL + LORVO_AQ_TOOLS_OFFSET + 2 * LORVO_AQ_BAH_STEP;
constexpr u32 kForeignLength = 0x80000040u;
constexpr u32 kForeignBase = 0x7E5A0000u;

HWA_PARTIAL_TABLE_BEGIN
const HWA_FILL_ROW kGlueRows[] = {
    {.Applies = _HwaFillAlways, .Store = &_HwaLorvoControlQueueOperations},
    {.Applies = _HwaFillAlways, .Store = &_HwaLorvoNvmConfigOperations},
    {.Applies = _HwaFillAlways, .Store = &_HwaLorvoSidebandOperations},
};
HWA_PARTIAL_TABLE_END

class LorvoToolsQueueTest : public LorvoTest {
  protected:
    // An adapter opened as the tool opens it, on the ring transport (revision 0), with the glue's
    // operations in its table.
    void BootTools(const std::string& keys = "", u8 revision = 0) {
        BootOpen(keys, revision);
        Adapter()->InitFlags = kUpdateToolFlags;
        Hw()->tools_queue = 1;
        Interface()->CsrMode = revision != 0 ? 1 : 0;
        const HWA_FILL_CONTEXT context = {Adapter(), 0, 0, 0};
        _HwaApplyFill(&Adapter()->Functions, &context, HWA_FILL_OF(kGlueRows));
    }
    u64 SendRing() { return Hw()->cq[0].sq.desc_buf.pa; }
    static u32 Reg(u32 offset) { return Model().reg(offset); }
    static void ForeignOwner() {
        Model().poke(LORVO_TOOLS_ATQLEN, kForeignLength);
        Model().poke(LORVO_TOOLS_ATQBAL, kForeignBase);
        Model().poke(LORVO_TOOLS_ATQBAH, 0);
    }
    static std::size_t ToolsWrites() {
        std::size_t writes = 0;
        for (u32 reg = LORVO_TOOLS_ATQBAL; reg <= kToolsRecvLen + 2 * LORVO_AQ_BAH_STEP; reg += 4) {
            writes += RegisterWritesTo(reg).size();
        }
        return writes;
    }
    static lorvo_aq_desc Version() {
        lorvo_aq_desc desc;
        lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
        return desc;
    }
};

TEST_F(LorvoToolsQueueTest, FreeQueueIsTakenWithPfContextAndFreedAtTheLastRelease) {
    BootTools();
    // The first claim starts the AdminQ on the tools registers; the last release frees them.
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(_HwaLorvoIsControlQRunning(handle_, 1), 1u);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), 32u | LORVO_CQ_LEN_ENABLE);
    ASSERT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), 0u);
    EXPECT_EQ(Reg(kToolsRecvLen), 0u);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);

    // The queue is free now: the next claim programs both rings afresh and names the PF.
    Model().clearCommands();
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), 32u | LORVO_CQ_LEN_ENABLE);
    EXPECT_EQ(Reg(kToolsRecvLen), 32u | LORVO_CQ_LEN_ENABLE);
    EXPECT_EQ((static_cast<u64>(Reg(LORVO_TOOLS_ATQBAH)) << 32) | Reg(LORVO_TOOLS_ATQBAL), SendRing());
    const auto sent = Model().commands(Transport::ToolsAdminq);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode(), LORVO_AQC_OPC_PF_CONTEXT);
    EXPECT_EQ(sent[0].request[16], Hw()->pf_id);
    EXPECT_EQ(Model().pfContext(), Hw()->pf_id);

    // A nested claim finds the queue ours and running: nothing sent, nothing freed until the last release.
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 2);
    EXPECT_EQ(Model().commands(Transport::ToolsAdminq).size(), 1u);
    ASSERT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), 32u | LORVO_CQ_LEN_ENABLE);
    ASSERT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), 0u);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
}

// Another program's queue (its base in the registers, in-use bits set) is never taken: not at the first
// claim, not later, and a release that finds it changed leaves it alone.
TEST_F(LorvoToolsQueueTest, ForeignQueueIsLeftAlone) {
    BootTools("tools_queue_foreign = true");
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_RESOURCE_UNAVAILABLE);
    // Nor is it started over as glue queue 1, the AdminQ by its control-queue number.
    EXPECT_EQ(HwaInitializeControlQ(handle_, 1, 32), HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED);
    EXPECT_EQ(ToolsWrites(), 0u);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), kForeignLength);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    EXPECT_EQ(_HwaLorvoIsControlQRunning(handle_, 1), 0u);

    BootTools();
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    ASSERT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    ForeignOwner();
    hwahost::sim::ClearTrace();
    Model().clearCommands();
    EXPECT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(ToolsWrites(), 0u);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);

    // Taken from under a claim: the release reports it and keeps the count and the registers.
    Model().poke(LORVO_TOOLS_ATQLEN, 0);
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    ForeignOwner();
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 1);
    EXPECT_EQ(ToolsWrites(), 0u);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), kForeignLength);
}

TEST_F(LorvoToolsQueueTest, SendAdminQCmdClaimsTheQueueAroundTheCommand) {
    BootTools();
    lorvo_aq_desc desc = Version();
    // A descriptor of the wrong size is refused after the claim, which is given back.
    EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, 16, nullptr, 0, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), 0u);
    EXPECT_EQ(AllCommands(), 0u) << "nothing sent";

    ASSERT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE), HWA_SUCCESS);
    EXPECT_EQ(desc.params.raw[9], 4u) << "the reply is the caller's";
    const auto sent = Model().commands(Transport::ToolsAdminq);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode(), LORVO_AQC_OPC_PF_CONTEXT) << "the queue was taken afresh";
    EXPECT_EQ(sent[1].opcode(), LORVO_AQC_OPC_GET_VER);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    EXPECT_EQ(Reg(LORVO_TOOLS_ATQLEN), 0u);

    // The firmware's refusal and a command that never completes, each with its own code.
    const struct {
        const char* keys;
        HWA_STATUS status;
        const char* said;
    } rows[] = {
        {"fw_return_code = 14\nfw_return_opcode = 1", HWA_ADMIN_QUEUE_COMMAND_FAILED,
         "ERROR: Admin Queue command failed (AQ retval: 0xE)"},
        {"fw_never_complete = true", HWA_ADMIN_QUEUE_COMMAND_TIMEOUT, "ERROR: Send Admin Queue timeout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        BootTools(row.keys);
        desc = Version();
        EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE), row.status);
        EXPECT_TRUE(Said(Messages(), row.said));
    }
}

TEST_F(LorvoToolsQueueTest, AdminQAndControlQueueLifecycle) {
    BootOpen("", 0);
    const HWA_FILL_CONTEXT context = {Adapter(), 0, 0, 0};
    _HwaApplyFill(&Adapter()->Functions, &context, HWA_FILL_OF(kGlueRows));
    // Flags without a firmware-access bit bring no queue up.
    EXPECT_EQ(HwaInitializeAdminQ(handle_, 32), HWA_ADMIN_QUEUE_INIT_FAILED);
    EXPECT_EQ(HwaInitializeControlQ(handle_, 4, 32), HWA_ADMIN_QUEUE_INIT_FAILED);
    Adapter()->InitFlags = 0x70000000;

    lorvo_aq_desc desc = Version();
    EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE),
              HWA_FEATURE_NOT_ENABLED_IN_HW);
    ASSERT_EQ(HwaInitializeAdminQ(handle_, 32), HWA_SUCCESS);
    EXPECT_EQ(Reg(LORVO_PF_ATQLEN), 32u | LORVO_CQ_LEN_ENABLE);
    EXPECT_EQ(HwaInitializeAdminQ(handle_, 32), HWA_ADMIN_QUEUE_ALREADY_INITIALIZED);
    EXPECT_EQ(HwaInitializeControlQ(handle_, 9, 32), HWA_ADMIN_QUEUE_INIT_FAILED);
    EXPECT_EQ(HwaInitializeControlQ(handle_, 2, 1024), HWA_PARAMETER_INVALID) << "the length field's limit";
    ASSERT_EQ(HwaInitializeControlQ(handle_, 4, 16), HWA_SUCCESS);
    EXPECT_EQ(HwaInitializeControlQ(handle_, 4, 16), HWA_ADMIN_QUEUE_ALREADY_INITIALIZED);
    EXPECT_EQ(_HwaLorvoGetControlQInfo(handle_, 4), &Hw()->cq[1]);
    EXPECT_EQ(_HwaLorvoGetControlQInfo(handle_, 3), &Hw()->cq[0]);
    EXPECT_EQ(_HwaLorvoGetControlQInfo(handle_, 9), nullptr);
    for (u32 queue : {0u, 1u, 8u, 9u}) {
        EXPECT_EQ(HwaIsControlQSupported(handle_, queue), queue >= 1 && queue <= 8 ? TRUE : FALSE) << queue;
    }

    desc = Version();
    ASSERT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE), HWA_SUCCESS);
    EXPECT_EQ(Model().commands(Transport::PfAdminq).back().opcode(), LORVO_AQC_OPC_GET_VER);
    EXPECT_EQ(HwaCleanAdminQ(handle_), HWA_SUCCESS);
    desc = Version();
    EXPECT_EQ(HwaSendControlQCmd(handle_, 4, &desc, 16, nullptr, 0, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaSendControlQCmd(handle_, 9, &desc, sizeof(desc), nullptr, 0, FALSE),
              HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(HwaSendControlQCmd(handle_, 2, &desc, sizeof(desc), nullptr, 0, FALSE),
              HWA_CONTROL_QUEUE_NOT_INITIALIZED);

    // Stopping the AdminQ stops the sideband queue too, and says so: nothing is sent on a queue that is gone.
    ASSERT_EQ(HwaShutdownAdminQ(handle_), HWA_SUCCESS);
    EXPECT_EQ(_HwaLorvoIsControlQRunning(handle_, 1), 0u);
    EXPECT_EQ(_HwaLorvoIsControlQRunning(handle_, 4), 0u);
    EXPECT_EQ(Hw()->cq[1].sq.count, 0u);
    desc = Version();
    EXPECT_EQ(HwaSendControlQCmd(handle_, 4, &desc, sizeof(desc), nullptr, 0, FALSE),
              HWA_CONTROL_QUEUE_NOT_INITIALIZED);
    u8 buffer[8];
    EXPECT_EQ(HwaReceiveControlQCmd(handle_, 4, &desc, sizeof(desc), buffer, sizeof(buffer), nullptr),
              HWA_CONTROL_QUEUE_NOT_INITIALIZED);
    EXPECT_EQ(HwaShutdownControlQ(handle_, 4), HWA_ADMIN_QUEUE_INIT_FAILED);
    ASSERT_EQ(HwaInitializeControlQ(handle_, 4, 16), HWA_SUCCESS) << "the flag and the queue agree";
    ASSERT_EQ(HwaShutdownControlQ(handle_, 4), HWA_SUCCESS);
    EXPECT_EQ(Hw()->cq[1].sq.count, 0u);
}

TEST_F(LorvoToolsQueueTest, ReceiveCopiesTheEventAndAsMuchOfItsMessageAsFits) {
    BootOpen("", 0);
    const HWA_FILL_CONTEXT context = {Adapter(), 0, 0, 0};
    _HwaApplyFill(&Adapter()->Functions, &context, HWA_FILL_OF(kGlueRows));
    Adapter()->InitFlags = 0x70000000;
    ASSERT_EQ(HwaInitializeAdminQ(handle_, 8), HWA_SUCCESS);

    lorvo_aq_desc desc{};
    u8 buffer[4] = {};
    u16 pending = 99;
    EXPECT_EQ(HwaReceiveAdminQCmd(handle_, &desc, sizeof(desc), buffer, sizeof(buffer), &pending),
              HWA_NO_RECEIVE_PENDING);
    EXPECT_EQ(pending, 0u);

    hwasim::lorvo::FirmwareEvent event;
    event.opcode = 0x0607;
    event.data = {1, 2, 3, 4, 5, 6};
    Model().postEvent(Transport::PfAdminq, event);
    Model().postEvent(Transport::PfAdminq, event);
    ASSERT_EQ(HwaReceiveAdminQCmd(handle_, &desc, sizeof(desc), buffer, sizeof(buffer), &pending),
              HWA_SUCCESS);
    EXPECT_EQ(desc.opcode, 0x0607u);
    EXPECT_EQ(buffer[0], 1u);
    EXPECT_EQ(buffer[3], 4u) << "four of six bytes";
    EXPECT_EQ(pending, 1u);
    EXPECT_EQ(HwaReceiveAdminQCmd(handle_, &desc, 16, buffer, sizeof(buffer), &pending),
              HWA_PARAMETER_INVALID);
    // Queue numbers outside 1..8 receive nothing.
    EXPECT_EQ(HwaReceiveControlQCmd(handle_, 9, &desc, sizeof(desc), buffer, sizeof(buffer), &pending),
              HWA_PARAMETER_INVALID);
}

TEST_F(LorvoToolsQueueTest, SidebandArgumentsAreCheckedBeforeTheGate) {
    BootTools();
    Model().poke(LORVO_SB_OCFAB_GATE, 0x12);
    hwahost::sim::ClearTrace();
    u32 value = 0x5555;
    EXPECT_EQ(_HwaLorvoReadSbOcfabRegister(handle_, 0x100, 16, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoWriteSbOcfabRegister(handle_, 0x100, 16, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoReadSbOcfabRegister(handle_, 0x100, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(value, 0x5555u);
    EXPECT_TRUE(kestrup_test::TraceAccesses({.offset = LORVO_SB_OCFAB_GATE}).empty());
    EXPECT_EQ(Model().reg(LORVO_SB_OCFAB_GATE), 0x12u);
}

} // namespace
} // namespace lorvotest
