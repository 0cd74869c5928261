// The AdminQ glue, the resets and the firmware resources of the simulated 100-gigabit controller.
#include "lorvex_fixture.h"

#include <cstring>
#include <vector>

#include "device_api.h"
#include "module8/shared/lorvex_common.h"
#include "module8/shared/lorvex_controlq.h"
#include "module8/shared/lorvex_nvm.h"

namespace lorvextest {
namespace {

class LorvexAdminQTest : public LorvexTest {};

TEST_F(LorvexAdminQTest, ResetTypesMapToTheSharedKindsAndBringTheAdminQBack) {
    struct Row {
        u32 type;
        u32 trigger; // the trigger bit the reset sets; 0 for the PF reset
        const char* message;
    };
    const Row rows[] = {
        {4, LORVEX_GLGEN_RTRIG_EMPFWR, "EMP Reset requested"},
        {5, LORVEX_GLGEN_RTRIG_GLOBR, "GlobalR requested"},
        {6, LORVEX_GLGEN_RTRIG_CORER, "CoreR requested"},
        {7, 0, nullptr},
    };
    for (const Row& row : rows) {
        BootOpen();
        (void)Messages();
        Model().clearCommands();
        EXPECT_EQ(HwaResetAdapterEx(handle_, row.type), HWA_SUCCESS) << row.type;
        const std::vector<std::string> lines = Messages();
        if (row.message != nullptr) {
            EXPECT_EQ(Said(lines, row.message), 1u) << row.type;
            EXPECT_EQ(Said(lines, "Global reset processes done."), 1u) << row.type;
        }
        // Down with a shutdown command, up again with a version read.
        ASSERT_EQ(Logged().size(), 2u) << row.type;
        EXPECT_EQ(Logged()[0].opcode(), LORVEX_AQC_OPC_Q_SHUTDOWN);
        EXPECT_EQ(Logged()[1].opcode(), LORVEX_AQC_OPC_GET_VER);
        EXPECT_EQ(Interface()->AdminQRunning, 1u) << row.type;
        EXPECT_EQ(Model().reg(LORVEX_ATQLEN), 32u | LORVEX_CQ_LEN_ENABLE) << row.type;
    }
}

TEST_F(LorvexAdminQTest, UnknownResetTypeAnswersNotImplementedWithTheAdminQShut) {
    BootOpen();
    EXPECT_EQ(HwaResetAdapterEx(handle_, 3), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Interface()->AdminQRunning, 0u);
    EXPECT_EQ(Model().reg(LORVEX_ATQLEN), 0u);
    // The AdminQ can be started again.
    EXPECT_EQ(HwaInitializeAdminQ(handle_, 32), HWA_SUCCESS);
    EXPECT_EQ(lorvex_reset(Hw(), 9), LORVEX_ERR_OUT_OF_RANGE);
}

TEST_F(LorvexAdminQTest, FailedResetsAndTheTransmitReceiveOpen) {
    BootOpen("reset_stuck = true");
    EXPECT_EQ(HwaResetAdapterEx(handle_, 5), HWA_ADAPTER_RESET_FAILED);
    EXPECT_EQ(Said(Messages(), "Global reset polling failed to complete."), 1u);

    // With the transmit/receive bit the reset ends with the start, which the family does not offer.
    BootOpen("", 0x80000000);
    EXPECT_EQ(HwaResetAdapter(handle_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Interface()->AdminQRunning, 1u);
}

TEST_F(LorvexAdminQTest, SendAdminQCommands) {
    BootOpen();
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_GET_VER);
    EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, 31, nullptr, 0, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE), HWA_SUCCESS);
    EXPECT_EQ(desc.params.raw[9], 1u); // the firmware's major version came back
    lorvex_fill_cmd_desc(&desc, 0x0FFF);
    EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE),
              HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(desc.retval, 3u);
    // A buffer without a size is refused before anything is sent.
    u8 buffer[8] = {};
    Model().clearCommands();
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_DRIVER_VER);
    EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), buffer, 0, FALSE), HWA_ADMIN_QUEUE_SEND_FAILED);
    EXPECT_TRUE(Model().commands().empty());

    // The driver string ends at its first byte that is not ASCII.
    lorvex_driver_ver version{};
    version.major_ver = 2;
    std::memcpy(version.driver_string, "kestrup\x80tail", 12);
    EXPECT_EQ(lorvex_aq_send_driver_version(Hw(), &version, nullptr), LORVEX_SUCCESS);
    EXPECT_EQ(Model().driverName(), "kestrup");
    ASSERT_FALSE(Logged(LORVEX_AQC_OPC_DRIVER_VER).empty());
    const auto sent = Logged(LORVEX_AQC_OPC_DRIVER_VER).back();
    EXPECT_EQ(sent.param(0), 2u);
    EXPECT_EQ(sent.request[0] | sent.request[1] << 8,
              LORVEX_AQ_FLAG_SI | LORVEX_AQ_FLAG_BUF | LORVEX_AQ_FLAG_RD);

    // Once the AdminQ is down the send is not enabled.
    EXPECT_EQ(HwaShutdownAdminQ(handle_), HWA_SUCCESS);
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_GET_VER);
    EXPECT_EQ(HwaSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE),
              HWA_FEATURE_NOT_ENABLED_IN_HW);
}

// The send refuses, before anything reaches the firmware, a buffer larger than the ring's buffers and a
// head register past the ring's end.
TEST_F(LorvexAdminQTest, SendRefusesWhatItsRingCannotTake) {
    BootOpen();
    Model().clearCommands();
    (void)Messages();
    lorvex_aq_desc desc;
    std::vector<u8> large(4097);
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_DRIVER_VER);
    EXPECT_EQ(lorvex_aq_send_cmd(Hw(), &desc, large.data(), static_cast<u16>(large.size()), nullptr),
              LORVEX_ERR_INVAL_SIZE);
    EXPECT_EQ(Said(Messages(), "Invalid buffer size for Control Send queue: 4097."), 1u);

    const u16 before = Hw()->aq.sq.next_to_use;
    ASSERT_EQ(HwaWriteMacRegister32(handle_, LORVEX_ATQH, 40), HWA_SUCCESS);
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_GET_VER);
    EXPECT_EQ(lorvex_aq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVEX_ERR_AQ_EMPTY);
    EXPECT_EQ(Said(Messages(), "head overrun at 40 in the Control Send Queue ring"), 1u);
    EXPECT_EQ(Hw()->aq.sq.next_to_use, before);
    EXPECT_TRUE(Model().commands().empty());
}

TEST_F(LorvexAdminQTest, ReceiveAdminQEvents) {
    BootOpen();
    lorvex_aq_desc desc{};
    u16 pending = 7;
    EXPECT_EQ(HwaReceiveAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, &pending),
              HWA_NO_RECEIVE_PENDING);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(HwaReceiveAdminQCmd(handle_, &desc, 16, nullptr, 0, &pending), HWA_PARAMETER_INVALID);

    const u8 params[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Model().postEvent(0x0607, params);
    Model().postEvent(0x0608, params, LORVEX_AQ_FLAG_ERR, 5);
    EXPECT_EQ(HwaReceiveAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, &pending), HWA_SUCCESS);
    EXPECT_EQ(desc.opcode, 0x0607u);
    EXPECT_EQ(desc.params.raw[7], 8u);
    EXPECT_EQ(pending, 1u);
    // An event with the error flag is delivered, and answered as a failure.
    EXPECT_EQ(HwaReceiveAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, &pending),
              HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(desc.opcode, 0x0608u);
    EXPECT_EQ(Hw()->aq.rq_last_status, 5u);
    EXPECT_EQ(pending, 0u);
}

TEST_F(LorvexAdminQTest, ResourceRequests) {
    // Granted: one request with its timeout field sent as 0.
    BootOpen();
    Model().clearCommands();
    EXPECT_EQ(lorvex_acquire_res(Hw(), LORVEX_NVM_RES_ID, LORVEX_NVM_READ), LORVEX_SUCCESS);
    ASSERT_EQ(Logged(LORVEX_AQC_OPC_REQ_RES).size(), 1u);
    const auto request = Logged(LORVEX_AQC_OPC_REQ_RES)[0];
    EXPECT_EQ(request.param(0), LORVEX_NVM_RES_ID);
    EXPECT_EQ(request.param(2), LORVEX_NVM_READ);
    EXPECT_EQ(request.param(4) | request.param(5) | request.param(6) | request.param(7), 0u);
    lorvex_release_res(Hw(), LORVEX_NVM_RES_ID);
    EXPECT_EQ(Logged(LORVEX_AQC_OPC_RELEASE_RES).size(), 1u);

    // Code 13 is no work; any other refusal without a time fails at once.
    struct Row {
        u32 retval;
        u16 access;
        lorvex_status status;
        const char* message;
    };
    const Row rows[] = {
        {13, LORVEX_NVM_WRITE, LORVEX_ERR_AQ_NO_WORK, "resource indicates no work to do."},
        {13, LORVEX_NVM_READ, LORVEX_ERR_AQ_NO_WORK, "Warning: LORVEX_ERR_AQ_NO_WORK not expected"},
        {12, LORVEX_NVM_READ, LORVEX_ERR_AQ_ERROR, "resource acquire timed out."},
    };
    for (const Row& row : rows) {
        Model().knobs().resourceRetval = row.retval;
        Model().clearCommands();
        (void)Messages();
        EXPECT_EQ(lorvex_acquire_res(Hw(), LORVEX_NVM_RES_ID, row.access), row.status) << row.retval;
        EXPECT_EQ(Said(Messages(), row.message), 1u) << row.message;
        EXPECT_EQ(Logged(LORVEX_AQC_OPC_REQ_RES).size(), 1u);
    }
}

} // namespace
} // namespace lorvextest
