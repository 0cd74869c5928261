// The SR-IOV test of the diagnostics engines: two virtual functions (VFs) of a physical function (PF) are
// enabled and opened as diagnostics nodes; each runs the API's SR-IOV transmit/receive test, the PF's
// family exchanges a mailbox message with VF 0, and VF 0 sends one frame to VF 1 through the device's
// pools; then the VF nodes are released and the VFs disabled again.
//
// The families store _TevoGenericTestIov in TestIov of the node's function table; the mailbox step is the
// family's own TestIovMailbox handler.
#pragma once
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// The number of VFs the test enables and uses.
#define TEVO_IOV_VF_COUNT 2u
// The VF-to-VF frame: a diagnostic frame (packet type 2, payload pattern 0) of this many bytes.
#define TEVO_IOV_FRAME_BYTES 1008u
#define TEVO_IOV_FRAME_PACKET_TYPE 2u
#define TEVO_IOV_FRAME_PATTERN 0u
// The transfer's transmit confirmation time-out, and how often (1 ms apart) VF 1 is asked for the frame.
#define TEVO_IOV_TRANSMIT_TIMEOUT_MS 500u
#define TEVO_IOV_RECEIVE_POLLS 500u

// The whole test on the PF's node; the stop flag goes to the link wait and the VF tests. Once the VFs
// were enabled, the VF nodes opened are released, their list freed and the VFs disabled on every path.
// 0 when every step passed; 0xC86B8014 when the PF supports fewer than two VFs (nothing is changed) or a
// VF node is missing; the loopback set-up's status when it failed; 0xC86A2008 without link; the device's
// status when it refused the VFs; else the first failing step's status (VF transmit/receive, mailbox,
// VF-to-VF transfer).
HWA_STATUS _TevoGenericTestIov(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);

// The PF node's TestIovMailbox handler for the VF node (the handler takes the PF node alone). 1 when an
// argument is missing; 0xC86A0003 when the PF node's slot is empty; else the handler's status.
HWA_STATUS _TevoTestIovMailbox(TEVO_ADAPTER_NODE* node, TEVO_ADAPTER_NODE* vfNode, TEVO_STOP_FLAG stop);

// Resets both VFs, sends one TEVO_IOV_FRAME_BYTES frame from VF 0 to VF 1's address and polls VF 1 for it,
// then stops both VFs. A frame counts only when it holds the whole frame sent, byte for byte; frames that
// do not are printed and the polling goes on. The stop flag is not read. 0 when the frame came; 1 for a
// missing VF node; 0xC86A2013 when the buffers cannot be had; the transmit's status when it failed;
// 0xC86B7014 when no good frame came within TEVO_IOV_RECEIVE_POLLS polls.
HWA_STATUS _TevoTestIovTwoVfTxRx(TEVO_ADAPTER_NODE* vf0, TEVO_ADAPTER_NODE* vf1, TEVO_STOP_FLAG stop);
