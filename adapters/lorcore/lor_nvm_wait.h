// The wait both 100-gigabit families' glue runs for the completion event of an NVM command on the admin
// queue's receive ring: events taken one by one until the awaited one comes, its return code looked at,
// within a bound each family paces in its own way.
#pragma once
#include "hwastatus.h"
#include "lor_controlq.h"

// How a family paces the wait: every round waits `round_us` and counts `round_count`; a round that finds
// the ring empty waits `empty_us` more and counts `empty_count` more. The wait goes on while the count is
// below `count_limit` or further events are pending, though past the limit only LOR_NVM_WAIT_DRAIN_ROUNDS
// more rounds; `failure_limit` receive failures in a row (other than an empty ring) end it, 0 leaving it
// to the count.
struct lor_nvm_wait_pace {
    u32 round_us;
    u32 round_count;
    u32 empty_us;
    u32 empty_count;
    u32 count_limit;
    u32 failure_limit;
};
// Past the count, pending events are drained only this far, so that a firmware that never stops posting
// cannot hold the caller for ever.
#define LOR_NVM_WAIT_DRAIN_ROUNDS 4096u

// Whether an event is the one awaited (its opcode and parameters; the return code is the wait's to look
// at).
typedef BOOLEAN (*lor_nvm_event_match)(const lor_aq_desc* desc, const void* context);

// 0 when the event `match` accepts arrived with return code 0 and without the error flag (copied into
// `answer` when given); HWA_ADMIN_QUEUE_COMMAND_FAILED when it reports a failure or does not come within
// the pace. Other events are taken and dropped. Receive failures and the failure are printed.
HWA_STATUS lor_wait_for_nvm_event(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, void* hw,
                                  lor_ctl_q_info* cq, const lor_nvm_wait_pace* pace,
                                  lor_nvm_event_match match, const void* context, lor_aq_desc* answer);
