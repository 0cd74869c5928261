// The firmware-resource acquisition both 100-gigabit families' shared code runs alike: one request, then
// polls within the time the firmware said the holder keeps the resource. The family supplies the request
// (its own command, and what of the firmware's answer counts as "no work").
#pragma once
#include "hwaprim.h"
#include "lor_osdep.h"

// The pause between two requests for a held resource.
#define LOR_RES_POLL_MS 10u
// A release the firmware did not answer in time is sent again this many times, after this pause.
#define LOR_RES_RELEASE_RETRIES 3u
#define LOR_RES_RELEASE_RETRY_MS 1u

// The longest time the firmware grants any resource (the NVM's): a holder said to keep one longer is
// not waited for past it.
#define LOR_RES_LONGEST_HOLD_MS 360000u

// `request(&time_left)` sends one request and returns the family's status (0 success, `no_work` when the
// resource's work is done already), storing in `time_left` the time the firmware names: granted, or the
// time the holder keeps the resource. What time each request asks for is the family's: the first call
// finds `asked_ms` there. A failure other than `no_work` is retried every LOR_RES_POLL_MS while the
// holder's time lasts, believed no further than `asked_ms` (or LOR_RES_LONGEST_HOLD_MS when none is
// asked): however long the firmware says, the polls end. `no_work` stops the polls. `no_work_name` is the
// family's name of that code, for the warning a read access gets on it.
template <typename Request>
s32 lor_acquire_res_polling(u16 res, u16 access, BOOLEAN write_access, s32 no_work, const char* no_work_name,
                            u32 asked_ms, Request request) {
    u32 time_left = asked_ms;
    s32 status = request(&time_left);
    if (status != 0 && status != no_work) {
        lor_print("resource %d acquire type %d failed.\n", res, access);
        const u32 longest = asked_ms != 0 ? asked_ms : LOR_RES_LONGEST_HOLD_MS;
        u32 remaining = time_left < longest ? time_left : longest;
        while (status != 0 && remaining != 0 && time_left != 0) {
            HwaDelayMilliseconds(LOR_RES_POLL_MS);
            remaining = remaining > LOR_RES_POLL_MS ? remaining - LOR_RES_POLL_MS : 0;
            status = request(&time_left);
            if (status == no_work) {
                break;
            }
        }
        if (status != 0 && status != no_work) {
            lor_print("resource acquire timed out.\n");
        }
    }
    if (status == no_work) {
        if (write_access) {
            lor_print("resource indicates no work to do.\n");
        } else {
            lor_print("Warning: %s not expected\n", no_work_name);
        }
    }
    return status;
}

// Sends `release()` and, while it answers `timeout_code`, up to LOR_RES_RELEASE_RETRIES more times after
// LOR_RES_RELEASE_RETRY_MS each; the last answer.
template <typename Release> s32 lor_release_res_retrying(s32 timeout_code, Release release) {
    s32 status = release();
    for (u32 retry = 0; status == timeout_code && retry < LOR_RES_RELEASE_RETRIES; retry++) {
        HwaDelayMilliseconds(LOR_RES_RELEASE_RETRY_MS);
        status = release();
    }
    return status;
}
