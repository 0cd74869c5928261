// The 10-gigabit family's PF-to-VF mailbox test: the physical function posts one word to virtual
// function 0's mailbox and reads the mailbox back through its own side.
//
// Diagnostics-layer code (tundro_d.h binds it to TestIovMailbox; the generic SR-IOV test calls it with
// the VFs enabled).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The message and the VF it goes to.
#define TEVO_TUNDRO_IOV_MAILBOX_MESSAGE 0xDEADBEEFu
#define TEVO_TUNDRO_IOV_MAILBOX_VF 0u

// 0 when the word read back is the one sent; 0xC86B7014 "Expected packet was not received" when the
// mailbox gave nothing back or another word; 1 without a 10-gigabit adapter.
HWA_STATUS _TevoTundroTestIovMailbox(TEVO_ADAPTER_NODE* node);
