// The 10-gigabit family's PF-to-VF mailbox test (tundro_d_iov.h).
#include "tundro_d_iov.h"

#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../shared/tundro_mbx.h"
#include "tevodiag_frame.h"
#include "tundro_d.h"
#include "../tundro_i.h"

// Writes one word into VF 0's mailbox and reads the same mailbox back through the same tundro_hw,
// so no driver on the VF side has to answer. The statuses of both calls are dropped; the
// comparison of the words alone decides between success and the missing-packet status.
HWA_STATUS _TevoTundroTestIovMailbox(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting the PF to VF mailbox test.\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Sending message 0xDEADBEEF from PF to VF0\n");
    u32 message = TEVO_TUNDRO_IOV_MAILBOX_MESSAGE;
    // A refused write shows in what the read finds.
    (void)tundro_write_mbx(hw, &message, 1, TEVO_TUNDRO_IOV_MAILBOX_VF);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Receiving message on VF\n");
    // Starts at 0, which differs from the message, so a read that delivers nothing fails the
    // comparison and prints as 0x00000000.
    u32 received = 0;
    (void)tundro_read_mbx(hw, &received, 1, TEVO_TUNDRO_IOV_MAILBOX_VF);
    if (received != TEVO_TUNDRO_IOV_MAILBOX_MESSAGE) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            " Message was not correct. Received nothing or 0x%08x instead of 0xDEADBEEF\n",
                            received);
        return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Mail sent successfully\n");
    return HWA_SUCCESS;
}
