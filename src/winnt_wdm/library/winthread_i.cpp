// Threads, periodic callbacks, spinlocks and atomic counters of the library's Windows layer.
#include "winthread_i.h"

#include <atomic>
#include <new>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

HWA_TIMER_CALLBACK_SLOT g_TimerSlots[HWA_TIMER_CALLBACK_SLOTS];

// What a slot's thread needs, handed over at its start. The thread keeps its own copy of the
// callback, context and interval, so clearing or re-registering the slot never changes what an
// older thread calls.
struct TimerThreadStart {
    u32 SlotIndex;
    u32 Generation;
    HWA_TIMER_CALLBACK Callback;
    void* Context;
    u32 Interval;
};

// The running flag and the generation are read by the slot's thread while the registering thread
// changes them.
u8 LoadRunning(HWA_TIMER_CALLBACK_SLOT& slot) {
    return std::atomic_ref<u8>(slot.Running).load(std::memory_order_acquire);
}
void StoreRunning(HWA_TIMER_CALLBACK_SLOT& slot, u8 value) {
    std::atomic_ref<u8>(slot.Running).store(value, std::memory_order_release);
}
u32 LoadGeneration(HWA_TIMER_CALLBACK_SLOT& slot) {
    return std::atomic_ref<u32>(slot.Generation).load(std::memory_order_acquire);
}

// A thread serves its slot while the slot runs the registration that started it.
bool StillServing(const TimerThreadStart& start) {
    HWA_TIMER_CALLBACK_SLOT& slot = g_TimerSlots[start.SlotIndex];
    return LoadRunning(slot) == 1 && LoadGeneration(slot) == start.Generation;
}

void ClearSlot(HWA_TIMER_CALLBACK_SLOT& slot) {
    StoreRunning(slot, 0);
    slot.Context = nullptr;
    slot.Interval = 0;
    slot.Callback = nullptr;
    slot.Thread = 0;
    slot.InUse = 0;
}

} // namespace

// ---- periodic callbacks ----------------------------------------------------------------------------

HWA_STATUS HwaRegisterTimerCallback(HWA_TIMER_CALLBACK callback, const u32* intervalMs, void* context,
                                    u32* slotIndex) {
    HWA_STATUS status = 0;
    u32 index = 0;
    while (index < HWA_TIMER_CALLBACK_SLOTS && g_TimerSlots[index].InUse) {
        index++;
    }

    if (index == HWA_TIMER_CALLBACK_SLOTS) {
        status = HWA_TIMER_CALLBACK_FAILED;
    } else if (intervalMs == nullptr || slotIndex == nullptr || callback == nullptr) {
        // A slot's thread would call a missing callback on its first interval.
        status = HWA_PARAMETER_INVALID;
    } else {
        HWA_TIMER_CALLBACK_SLOT& slot = g_TimerSlots[index];
        slot.Interval = *intervalMs;
        slot.InUse = 1;
        slot.Callback = callback;
        slot.Context = context;
        const u32 generation = LoadGeneration(slot) + 1;
        std::atomic_ref<u32>(slot.Generation).store(generation, std::memory_order_release);
        StoreRunning(slot, 1);

        hwahost::Handle thread = hwahost::kNull;
        auto* start =
            new (std::nothrow) TimerThreadStart{index, generation, callback, context, slot.Interval};
        if (start != nullptr) {
            std::uint32_t threadId = 0;
            thread = hwahost::thread::Create(_HwaTimerCallbackThread, start, &threadId);
        }
        if (thread == hwahost::kNull) {
            // Without its thread the slot would stay taken for good: give it back.
            delete start;
            ClearSlot(slot);
            status = HWA_TIMER_CALLBACK_FAILED;
        } else {
            slot.Thread = thread;
            *slotIndex = index;
        }
    }

    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Callback registration return code: %x\n", status);
    return status;
}

u32 _HwaTimerCallbackThread(void* parameter) {
    const TimerThreadStart start = *static_cast<TimerThreadStart*>(parameter);
    delete static_cast<TimerThreadStart*>(parameter);

    while (StillServing(start)) {
        hwahost::thread::Sleep(start.Interval);
        // The registration may have ended during the sleep; its callback is not called again then.
        if (!StillServing(start)) {
            break;
        }
        start.Callback(start.Context);
    }
    return 0;
}

HWA_STATUS HwaUnregisterTimerCallback(u32 slotIndex) {
    if (slotIndex >= HWA_TIMER_CALLBACK_SLOTS || !g_TimerSlots[slotIndex].InUse) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TIMER_CALLBACK_SLOT& slot = g_TimerSlots[slotIndex];
    StoreRunning(slot, 0);
    // Wait for the thread to end, however long its last callback takes: the caller may free the
    // callback's context as soon as this returns, and the slot must not be handed out again while
    // the old thread could still call back.
    hwahost::thread::WaitForThread(slot.Thread, hwahost::kInfinite);
    hwahost::CloseHandle(slot.Thread);
    ClearSlot(slot);
    return 0;
}

void _HwaClearTimerCallbackSlots(void) {
    for (HWA_TIMER_CALLBACK_SLOT& slot : g_TimerSlots) {
        ClearSlot(slot); // the generation stays, so an old thread never serves a new registration
    }
}

// ---- worker threads ----------------------------------------------------------------------------------

HWA_STATUS HwaCreateThread(HWA_THREAD_START_ROUTINE routine, void* parameter, HWA_THREAD* thread) {
    if (routine == nullptr || thread == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    std::uint32_t threadId = 0;
    const hwahost::Handle handle = hwahost::thread::Create(routine, parameter, &threadId);
    if (handle == hwahost::kNull) {
        thread->Handle = 0;
        thread->ThreadId = 0;
        return HWA_THREAD_CREATE_FAILED;
    }
    thread->Handle = handle;
    thread->ThreadId = threadId;
    return 0;
}

HWA_STATUS HwaTerminateThread(HWA_THREAD* thread) {
    if (thread == nullptr || !hwahost::thread::Terminate(thread->Handle, 0)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    return 0;
}

BOOLEAN HwaIsThreadRunning(HWA_THREAD* thread) {
    if (thread == nullptr) {
        return FALSE;
    }
    std::uint32_t exitCode = 0;
    if (!hwahost::thread::GetExitCode(thread->Handle, &exitCode)) {
        return FALSE;
    }
    return exitCode == HWA_THREAD_STILL_ACTIVE ? TRUE : FALSE;
}

void HwaCloseThread(HWA_THREAD* thread) {
    if (thread == nullptr || thread->Handle == 0) {
        return;
    }
    (void)hwahost::CloseHandle(thread->Handle);
    thread->Handle = 0;
    thread->ThreadId = 0;
}

// ---- spinlocks -----------------------------------------------------------------------------------------

void HwaInitializeSpinLock(HWA_SPIN_LOCK* lock) {
    if (lock == nullptr) {
        return;
    }
    std::atomic_ref<u32>(lock->Lock).store(0, std::memory_order_relaxed);
    std::atomic_ref<u8>(lock->Held).store(0, std::memory_order_relaxed);
    std::atomic_ref<u8>(lock->Initialized).store(1, std::memory_order_release);
}

void HwaAcquireSpinLock(HWA_SPIN_LOCK* lock) {
    if (lock == nullptr || std::atomic_ref<u8>(lock->Initialized).load(std::memory_order_acquire) != 1) {
        return;
    }
    std::atomic_ref<u32> word(lock->Lock);
    for (;;) {
        u32 previous = 0;
        word.compare_exchange_strong(previous, 1, std::memory_order_acq_rel, std::memory_order_acquire);
        if (previous != 1) {
            break;
        }
        HwaDelayMicroseconds(1);
    }
    std::atomic_ref<u8>(lock->Held).store(1, std::memory_order_relaxed);
}

void HwaReleaseSpinLock(HWA_SPIN_LOCK* lock) {
    if (lock == nullptr || std::atomic_ref<u8>(lock->Initialized).load(std::memory_order_acquire) != 1 ||
        std::atomic_ref<u8>(lock->Held).load(std::memory_order_relaxed) == 0) {
        return;
    }
    std::atomic_ref<u8>(lock->Held).store(0, std::memory_order_relaxed);
    std::atomic_ref<u32>(lock->Lock).store(0, std::memory_order_release);
}

void HwaUninitializeSpinLock(HWA_SPIN_LOCK* lock) {
    if (lock == nullptr || std::atomic_ref<u8>(lock->Initialized).load(std::memory_order_acquire) != 1) {
        return;
    }
    std::atomic_ref<u32>(lock->Lock).store(0, std::memory_order_relaxed);
    std::atomic_ref<u8>(lock->Held).store(0, std::memory_order_relaxed);
    std::atomic_ref<u8>(lock->Initialized).store(0, std::memory_order_release);
}

// ---- atomic counters -------------------------------------------------------------------------------------

u32 HwaAtomicCompareExchange(u32* target, u32 expected, u32 newValue) {
    if (target == nullptr) {
        return 0;
    }
    u32 previous = expected;
    std::atomic_ref<u32>(*target).compare_exchange_strong(previous, newValue, std::memory_order_seq_cst);
    return previous;
}

u32 HwaAtomicIncrement(u32* counter) {
    if (counter == nullptr) {
        return 0;
    }
    return std::atomic_ref<u32>(*counter).fetch_add(1, std::memory_order_seq_cst) + 1;
}

u32 HwaAtomicDecrement(u32* counter) {
    if (counter == nullptr) {
        return 0;
    }
    return std::atomic_ref<u32>(*counter).fetch_sub(1, std::memory_order_seq_cst) - 1;
}
