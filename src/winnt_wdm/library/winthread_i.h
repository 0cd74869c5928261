// Threads, periodic callbacks, spinlocks and atomic counters of the library's Windows layer.
//
// Up to 32 periodic callbacks run at once, each on a thread of its own; plain worker threads serve
// the diagnostics engines; a small test-and-set spinlock serialises the debug print and guards
// per-adapter and per-family records.
#pragma once
#include "hwatypes.h"

#define HWA_TIMER_CALLBACK_SLOTS 32u

// Exit code a thread reports while it has not ended yet.
#define HWA_THREAD_STILL_ACTIVE 259u

// A periodic callback: called with its context once per interval on the slot's thread.
typedef void (*HWA_TIMER_CALLBACK)(void* context);
// A worker thread's start routine; its result becomes the thread's exit code.
typedef u32 (*HWA_THREAD_START_ROUTINE)(void* parameter);

struct HWA_TIMER_CALLBACK_SLOT {
    u8 InUse;
    u8 Running; // the slot's thread keeps calling back while this is 1
    u64 Thread; // the slot's thread handle
    HWA_TIMER_CALLBACK Callback;
    u32 Interval; // milliseconds between calls
    void* Context;
    u32 Generation; // counts the slot's registrations; a thread serves only its own
};

struct HWA_THREAD {
    u64 Handle;
    u32 ThreadId;
};

// Not re-entrant and without an owner: any thread may release it. Keep it naturally aligned (do
// not place it in a packed record): the lock word is changed by atomic compare-exchange.
struct HWA_SPIN_LOCK {
    u32 Lock;       // 0 free, 1 taken
    u8 Initialized; // acquire and release do nothing while this is not 1
    u8 Held;        // 1 between acquire and release
};

// ---- periodic callbacks ------------------------------------------------------------------------
HWA_STATUS HwaRegisterTimerCallback(HWA_TIMER_CALLBACK callback, const u32* intervalMs, void* context,
                                    u32* slotIndex);
HWA_STATUS HwaUnregisterTimerCallback(u32 slotIndex);
// The body of every slot's thread; 'parameter' names the slot and the registration it serves.
u32 _HwaTimerCallbackThread(void* parameter);
// Library start: clears all 32 slots. Threads still running are not stopped; they notice that their
// registration is gone and end after their current interval.
void _HwaClearTimerCallbackSlots(void);

// ---- worker threads ----------------------------------------------------------------------------
// 1 when the routine or the record is missing; 0xC86A8011 ("Failed to Create Thread") when the
// system cannot start the thread; otherwise 0 with the record filled.
HWA_STATUS HwaCreateThread(HWA_THREAD_START_ROUTINE routine, void* parameter, HWA_THREAD* thread);
// 0 when the thread was terminated; 0xC86A2014 ("Resource is unavailable") otherwise, also for a
// missing record.
HWA_STATUS HwaTerminateThread(HWA_THREAD* thread);
// TRUE while the thread's exit code reads HWA_THREAD_STILL_ACTIVE.
BOOLEAN HwaIsThreadRunning(HWA_THREAD* thread);
// Closes the handle of a thread the caller no longer looks at and clears the record (a cleared or
// missing record is ignored). The thread itself is not stopped.
void HwaCloseThread(HWA_THREAD* thread);

// ---- spinlocks (a null lock is ignored) ----------------------------------------------------------
void HwaInitializeSpinLock(HWA_SPIN_LOCK* lock);
void HwaAcquireSpinLock(HWA_SPIN_LOCK* lock);
void HwaReleaseSpinLock(HWA_SPIN_LOCK* lock);
void HwaUninitializeSpinLock(HWA_SPIN_LOCK* lock);

// ---- full-barrier atomic operations (a null target gives 0) -----------------------------------------
// Stores 'newValue' when the target holds 'expected'; returns the target's previous value.
u32 HwaAtomicCompareExchange(u32* target, u32 expected, u32 newValue);
u32 HwaAtomicIncrement(u32* counter); // the new value
u32 HwaAtomicDecrement(u32* counter); // the new value
