// The public device API's second half where the library does more than pass a call on: queue
// selection and queue bounds, packet loading and receive flushing, offload bookkeeping, MSI-X table
// bounds, the library's own LED blinking, EEPROM fallbacks, ownership flags, sideband register lines
// and the accessors of the adapter object.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_api2.h"
#include "device_api_fixture.h"

namespace {

using deviceapitest::DeviceApiTest;
using deviceapitest::g_recording;
using deviceapitest::kRecordedAnswer;
using deviceapitest::PA;
using deviceapitest::PB;
using deviceapitest::PC;
using deviceapitest::Recorder;
using deviceapitest::U;
using H = HWA_ADAPTER_HANDLE;

// State the hand-written operations of these tests share.
struct Family {
    // Answer of both queue counts; with 2, queues 0 and 1 are valid and 2 is the first one
    // refused.
    u32 queues = 2;
    u32 currentTxQueue = 0;
    u32 currentRxQueue = 0;
    // Packets the fake receive queue still holds; the count operation reports it and the receive
    // operation lowers it.
    u32 pending = 0;
    int receives = 0;
    // Status of the fake receive; a non-zero value makes it fail without taking a packet.
    HWA_STATUS receiveAnswer = 0;
    int countCalls = 0;
    int countFailsAt = 0; // the count call number (1-based) that fails; 0 none
    u32 arrivals = 0;     // packets that arrive with every receive
    // Each state handed to the LED operation, in call order: 1 for on, 0 for off.
    std::vector<int> leds;
    // Read by the operations when they run, so a test can change the outcome between two calls
    // without installing a new lambda.
    HWA_STATUS answer = 0;
    int calls = 0;
    // EEPROM word whose write fails; the default is far above the 64 words the erase test works
    // on, so no write fails until a test sets it.
    u32 failingWord = 0xFFFFFFFF;
};
// The lambdas installed as operations capture nothing, so this one object at namespace scope is
// how they share state with the test body.
Family g;

// Both lambdas read g.queues at each call, so a test can change the number of queues after
// installing them.
void InstallQueueCounts(HWA_ADAPTER_FUNCTIONS* ops) {
    ops->GetTransmitQueueCount = [](H) -> u32 { return g.queues; };
    ops->GetReceiveQueueCount = [](H) -> u32 { return g.queues; };
}

class DeviceApi2Test : public DeviceApiTest {
  protected:
    // GoogleTest builds a new fixture for each test, but g outlives it. Without this reset, call
    // counts and answers of one test would leak into the next.
    void SetUp() override {
        DeviceApiTest::SetUp();
        g = Family{};
    }
    // Taking the output also empties it. Tests call this once after setting the mask to drop older
    // lines, and again to collect only what the calls in between printed.
    std::string RawDebug() { return hwahost::sim::TakeDebugOutput(); }
};

// With no operation installed, selecting queue 0 succeeds and any other queue is "Not
// Implemented". The overruling applies only to queue 0 combined with that one status: an init
// failure for queue 0 is passed on, as the receive side shows.
TEST_F(DeviceApi2Test, QueueZeroIsSelectableOnEveryAdapter) {
    ClearOperations();
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 0), 0u);
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 0), 0u);
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 1), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 1), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaSetCurrentTxQueue(Foreign(), 0), HWA_ADAPTER_HANDLE_INVALID);
    // A family that answers "Not Implemented" for queue 0 is overruled; other answers stand.
    ops_->SetCurrentTxQueue = [](H, u32 queue) -> HWA_STATUS {
        return queue == 0 ? HWA_NOT_IMPLEMENTED : HWA_ADAPTER_INIT_FAILED;
    };
    ops_->SetCurrentRxQueue = [](H, u32) -> HWA_STATUS { return HWA_ADAPTER_INIT_FAILED; };
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 0), 0u);
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 1), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 0), HWA_ADAPTER_INIT_FAILED);
}

// One public entry that takes a queue number, with what is needed to run it through the shared
// bounds check in the next test.
struct QueueEntry {
    const char* name;
    // Called with true to put the recording operation in place and with false to take it out
    // again.
    void (*install)(HWA_ADAPTER_FUNCTIONS*, bool);
    std::function<HWA_STATUS(H, u32)> call; // on the given queue
    // The refusal is not uniform: most entries answer with the invalid-handle status, while the
    // receive resource count and HwaTransmitPackets are expected to answer 1.
    HWA_STATUS badQueue;
};

// For two queues, queue 1 must reach the family and queues 2 and 0xFFFFFFFF must not. The
// recorder's call count tells a refusal by the library from one that came back from the operation.
TEST_F(DeviceApi2Test, AQueueAtOrAboveTheCountIsAnsweredLikeABadHandle) {
    ClearOperations();
    InstallQueueCounts(ops_);
    const std::vector<QueueEntry> entries = {
        {"HwaTransmitDataOnQueue", DEVICE_API_INSTALL(TransmitDataOnQueue),
         [](H h, u32 q) { return HwaTransmitDataOnQueue(h, q, PA(), 60, nullptr); },
         HWA_ADAPTER_HANDLE_INVALID},
        {"HwaTransmitDataOnQueueAndConfirm", DEVICE_API_INSTALL(TransmitDataOnQueueAndConfirm),
         [](H h, u32 q) { return HwaTransmitDataOnQueueAndConfirm(h, q, PA(), 60, 10, nullptr); },
         HWA_ADAPTER_HANDLE_INVALID},
        {"HwaTransmitDataAndDescriptorOnQueue", DEVICE_API_INSTALL(TransmitDataAndDescriptorOnQueue),
         [](H h, u32 q) { return HwaTransmitDataAndDescriptorOnQueue(h, q, PA(), 60, PB(), PC()); },
         HWA_ADAPTER_HANDLE_INVALID},
        {"HwaTransmitDescriptorOnQueue", DEVICE_API_INSTALL(TransmitDescriptorOnQueue),
         [](H h, u32 q) { return HwaTransmitDescriptorOnQueue(h, q, PA()); }, HWA_ADAPTER_HANDLE_INVALID},
        {"HwaGetTransmitResourceCountOnQueue", DEVICE_API_INSTALL(GetTransmitResourceCountOnQueue),
         [](H h, u32 q) { return HwaGetTransmitResourceCountOnQueue(h, q, PA<u32>()); },
         HWA_ADAPTER_HANDLE_INVALID},
        {"HwaReceiveDataOnQueue", DEVICE_API_INSTALL(ReceiveDataOnQueue),
         [](H h, u32 q) { return HwaReceiveDataOnQueue(h, q, nullptr, nullptr, nullptr); },
         HWA_ADAPTER_HANDLE_INVALID},
        {"HwaReceiveDataAndDescriptorOnQueue", DEVICE_API_INSTALL(ReceiveDataAndDescriptorOnQueue),
         [](H h, u32 q) { return HwaReceiveDataAndDescriptorOnQueue(h, q, PA(), PB<u32>(), PC(), nullptr); },
         HWA_ADAPTER_HANDLE_INVALID},
        {"HwaGetReceiveResourceCountOnQueue", DEVICE_API_INSTALL(GetReceiveResourceCountOnQueue),
         [](H h, u32 q) { return HwaGetReceiveResourceCountOnQueue(h, q, PA<u32>()); }, 1},
        {"HwaTransmitPackets", DEVICE_API_INSTALL(TransmitPackets),
         [](H h, u32 q) { return HwaTransmitPackets(h, q, 0, 64, 1, PA<u32>()); }, 1},
        // The first half's queue entry bounded the same way.
        {"HwaTransmitDataAndDescriptorOnQueueAndConfirm",
         DEVICE_API_INSTALL(TransmitDataAndDescriptorOnQueueAndConfirm),
         [](H h, u32 q) {
             return HwaTransmitDataAndDescriptorOnQueueAndConfirm(h, q, PA(), 60, 10, PB(), PC());
         },
         HWA_ADAPTER_HANDLE_INVALID},
    };
    for (const QueueEntry& e : entries) {
        SCOPED_TRACE(e.name);
        e.install(ops_, true);
        // Cleared for each entry, so the count of 1 below belongs to this entry alone.
        g_recording = {};
        EXPECT_EQ(e.call(handle_, 1), kRecordedAnswer);
        ASSERT_EQ(g_recording.calls, 1);
        // The recorder leaves out the handle, so args[0] is the queue number.
        EXPECT_EQ(g_recording.args[0], 1u);
        EXPECT_EQ(e.call(handle_, 2), e.badQueue);
        // Guards against a signed comparison, in which 0xFFFFFFFF would be -1 and pass as below
        // the count.
        EXPECT_EQ(e.call(handle_, 0xFFFFFFFF), e.badQueue);
        // Still 1 after both refused calls: the operation was not reached with a bad queue.
        EXPECT_EQ(g_recording.calls, 1);
        e.install(ops_, false);
    }
    // No queues at all: even queue 0 is refused.
    g.queues = 0;
    // The loop removed its recorders, so this one is installed again; with it present, the refusal
    // can only come from the queue count of 0.
    ops_->TransmitDataOnQueue = Recorder<decltype(ops_->TransmitDataOnQueue)>::Call;
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, PA(), 60, nullptr), HWA_ADAPTER_HANDLE_INVALID);
}

// A time-out of 0 reaches the family as 500, and any other value, here 250, is passed through
// unchanged. The recorders show the arguments after the library has adjusted them.
TEST_F(DeviceApi2Test, ConfirmedTransmitsWaitFiveHundredMillisecondsForATimeOutOfZero) {
    ClearOperations();
    InstallQueueCounts(ops_);
    ops_->GetCurrentTxQueue = [](H) -> u32 { return g.currentTxQueue; };
    ops_->TransmitDataOnQueueAndConfirm = Recorder<decltype(ops_->TransmitDataOnQueueAndConfirm)>::Call;
    ops_->TransmitDataAndDescriptorOnQueueAndConfirm =
        Recorder<decltype(ops_->TransmitDataAndDescriptorOnQueueAndConfirm)>::Call;

    EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 1, PA(), 60, 0, PB()), kRecordedAnswer);
    // Recorded order is queue, buffer, length, time-out, then the remaining pointer; index 3 is
    // the time-out checked below.
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{1, U(PA()), 60, 500, U(PB())}));
    EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 1, PA(), 60, 250, PB()), kRecordedAnswer);
    EXPECT_EQ(g_recording.args[3], 250u);

    // The first half's entries: the current queue, and the same default.
    g.currentTxQueue = 1;
    // This entry takes no queue. It ends in the same on-queue operation, with the family's current
    // queue 1 filled in as the first argument.
    EXPECT_EQ(HwaTransmitDataAndConfirm(handle_, PA(), 64, 0, PB()), kRecordedAnswer);
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{1, U(PA()), 64, 500, U(PB())}));
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueueAndConfirm(handle_, 1, PA(), 64, 0, PB(), PC()),
              kRecordedAnswer);
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{1, U(PA()), 64, 500, U(PB()), U(PC())}));
    // One call for each of the four transmits above, so none was sent twice or answered without
    // the family.
    EXPECT_EQ(g_recording.calls, 4);
}

// The transmit and receive entries without a queue argument are routed to the on-queue operations.
// The current queues are set to different values, 1 and 0, so that mixing up the two directions
// would show.
TEST_F(DeviceApi2Test, CurrentQueueEntriesOfTheFirstHalfUseTheFamilysCurrentQueue) {
    ClearOperations();
    InstallQueueCounts(ops_);
    ops_->GetCurrentTxQueue = [](H) -> u32 { return g.currentTxQueue; };
    ops_->GetCurrentRxQueue = [](H) -> u32 { return g.currentRxQueue; };
    ops_->TransmitDataOnQueue = Recorder<decltype(ops_->TransmitDataOnQueue)>::Call;
    ops_->ReceiveDataOnQueue = Recorder<decltype(ops_->ReceiveDataOnQueue)>::Call;
    g.currentTxQueue = 1;
    g.currentRxQueue = 0;
    EXPECT_EQ(HwaTransmitData(handle_, PA(), 60, nullptr), kRecordedAnswer);
    EXPECT_EQ(g_recording.args[0], 1u);
    EXPECT_EQ(HwaReceiveData(handle_, PA(), PB<u32>(), nullptr), kRecordedAnswer);
    EXPECT_EQ(g_recording.args[0], 0u);
    // Without the family's answer both current queues are 0.
    ops_->GetCurrentTxQueue = nullptr;
    EXPECT_EQ(HwaTransmitData(handle_, PA(), 60, nullptr), kRecordedAnswer);
    EXPECT_EQ(g_recording.args[0], 0u);
}

// A load is accepted only if the size is between 1 and the maximum, the total is a non-zero
// multiple of the size, the queue is below the count and both pointers are given. Everything else
// is answered with 1 before the family's operation runs.
TEST_F(DeviceApi2Test, LoadPacketsCutsTheBufferIntoWholePacketsOfAtMostTheMaximumSize) {
    ClearOperations();
    InstallQueueCounts(ops_);
    ops_->UpdateMaxPacketSize = [](H h) -> HWA_STATUS {
        // The limit is stored in the adapter by this operation, so the library has to call it
        // before it compares the packet size.
        _HwaHandleToAdapterStructure(h)->MaxPacketSize = 1518;
        return HWA_ADAPTER_INIT_FAILED; // not looked at
    };
    u8* buffer = PA<u8>();
    u32* count = PB<u32>();
    // The arguments are valid, so the answer comes from the operation not being installed yet.
    EXPECT_EQ(HwaLoadPackets(handle_, 1, buffer, 3000, 1000, count), HWA_NOT_IMPLEMENTED);
    ops_->LoadPackets = Recorder<decltype(ops_->LoadPackets)>::Call;
    g_recording = {};
    EXPECT_EQ(HwaLoadPackets(handle_, 1, buffer, 3000, 1000, count), kRecordedAnswer);
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{1, U(buffer), 3000, 1000, U(count)}));
    // Both limits at once: a packet of exactly the maximum size, and a total that holds just one
    // packet.
    EXPECT_EQ(HwaLoadPackets(handle_, 0, buffer, 1518, 1518, count), kRecordedAnswer);

    struct Refused {
        const char* why;
        H handle;
        u32 queue;
        u8* buffer;
        u32 total;
        u32 size;
        u32* count;
    };
    const H h = handle_;
    // Each row breaks one rule and keeps the others, so a dropped check shows up under its own
    // name. For example, 3038 is 2 * 1519, a whole number of packets, which leaves the maximum of
    // 1518 as the only ground for refusal. A total of 0 is a multiple of any size and needs a
    // check of its own.
    for (const Refused& r : std::vector<Refused>{
             {"total not a multiple", h, 0, buffer, 2500, 1000, count},
             {"total below the size", h, 0, buffer, 999, 1000, count},
             {"total of 0", h, 0, buffer, 0, 1000, count},
             {"size of 0", h, 0, buffer, 3000, 0, count},
             {"size above the maximum", h, 0, buffer, 3038, 1519, count},
             {"queue at the count", h, 2, buffer, 3000, 1000, count},
             {"no buffer", h, 0, nullptr, 3000, 1000, count},
             {"no count", h, 0, buffer, 3000, 1000, nullptr},
             {"bad handle", Foreign(), 0, buffer, 3000, 1000, count},
         }) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(HwaLoadPackets(r.handle, r.queue, r.buffer, r.total, r.size, r.count), 1u);
    }
    // Only the two accepted loads reached the family.
    EXPECT_EQ(g_recording.calls, 2);
}

// The size comes from the adapter object after the family has had a chance to update it. Without
// the operation the stored 1514 is returned; with it the new 9018 is, and the operation's failure
// status is dropped.
TEST_F(DeviceApi2Test, TheMaximumPacketSizeIsRefreshedThroughTheFamily) {
    ClearOperations();
    adapter_->MaxPacketSize = 1514;
    u32 size = 0;
    EXPECT_EQ(HwaGetMaxPacketSize(handle_, &size), 0u);
    EXPECT_EQ(size, 1514u);
    ops_->UpdateMaxPacketSize = [](H h) -> HWA_STATUS {
        _HwaHandleToAdapterStructure(h)->MaxPacketSize = 9018;
        return HWA_ADAPTER_INIT_FAILED;
    };
    EXPECT_EQ(HwaGetMaxPacketSize(handle_, &size), 0u);
    EXPECT_EQ(size, 9018u);
    EXPECT_EQ(HwaGetMaxPacketSize(handle_, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetMaxPacketSize(Foreign(), &size), HWA_ADAPTER_HANDLE_INVALID);
}

// The flush takes a first count as its upper limit, then counts again before each receive and
// stops when the queue is empty. The fakes below pin down each way out: limit reached, queue
// empty, failed receive, failed count.
TEST_F(DeviceApi2Test, FlushingDropsAtMostThePacketsPendingAtTheCall) {
    ClearOperations();
    InstallQueueCounts(ops_);
    ops_->GetReceiveResourceCountOnQueue = [](H, u32 queue, u32* count) -> HWA_STATUS {
        // Counted before the failure test, so that countFailsAt is 1-based: 2 lets the first count
        // succeed and fails the second.
        g.countCalls++;
        if (queue != 1 || g.countCalls == g.countFailsAt) {
            return HWA_ADAPTER_INIT_FAILED;
        }
        *count = g.pending;
        return 0;
    };
    ops_->ReceiveDataOnQueue = [](H, u32, void* buffer, u32* length, u32* status) -> HWA_STATUS {
        // Dropping a packet means receiving it with no buffer, length or status to fill.
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(length, nullptr);
        EXPECT_EQ(status, nullptr);
        g.receives++;
        if (g.receiveAnswer != 0) {
            return g.receiveAnswer;
        }
        // With one arrival per receive, 3 pending stays 3 (3 - 1 + 1). A flush that ran until the
        // queue was empty would never end here, which is why the first count has to be the limit.
        g.pending = g.pending - 1 + g.arrivals;
        return 0;
    };

    // An empty queue: nothing received, success.
    EXPECT_EQ(HwaFlushReceiveQueue(handle_, 1), 0u);
    EXPECT_EQ(g.receives, 0);

    // Three pending, one more arriving with each receive: still only three are taken.
    g.pending = 3;
    g.arrivals = 1;
    EXPECT_EQ(HwaFlushReceiveQueue(handle_, 1), 0u);
    EXPECT_EQ(g.receives, 3);

    // The queue empties early.
    g = Family{};
    g.pending = 5;
    ops_->ReceiveDataOnQueue = [](H, u32, void*, u32*, u32*) -> HWA_STATUS {
        g.receives++;
        g.pending = 0;
        return 0;
    };
    EXPECT_EQ(HwaFlushReceiveQueue(handle_, 1), 0u);
    // The first count said 5, but the count after the first receive finds 0, so the other four
    // receives are not attempted.
    EXPECT_EQ(g.receives, 1);

    // A failed receive or count ends the flush with its status.
    g = Family{};
    g.pending = 4;
    g.receiveAnswer = HWA_ADAPTER_INIT_FAILED;
    ops_->ReceiveDataOnQueue = [](H, u32, void*, u32*, u32*) -> HWA_STATUS {
        g.receives++;
        return g.receiveAnswer;
    };
    EXPECT_EQ(HwaFlushReceiveQueue(handle_, 1), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(g.receives, 1);
    g = Family{};
    g.pending = 4;
    // The first count sets the limit of 4 and the second one, made before any receive, fails; that
    // is why no receive is expected.
    g.countFailsAt = 2;
    EXPECT_EQ(HwaFlushReceiveQueue(handle_, 1), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(g.receives, 0);

    // A bad handle or queue is answered by the count: 1.
    g = Family{};
    EXPECT_EQ(HwaFlushReceiveQueue(Foreign(), 1), 1u);
    EXPECT_EQ(HwaFlushReceiveQueue(handle_, 2), 1u);
    // Both refusals happen before the family's count operation is reached.
    EXPECT_EQ(g.countCalls, 0);
}

// The stored mode has to describe what the hardware has enabled. It takes the new set on success,
// keeps the old one when the family refused before changing anything, and drops to 0 when a change
// failed part-way, because the state is then unknown.
TEST_F(DeviceApi2Test, OffloadModeFollowsTheFamilysAnswer) {
    ClearOperations();
    ops_->SetOffloadMode = [](H, u32) -> HWA_STATUS {
        g.calls++;
        return g.answer;
    };
    // Nothing supported and nothing asked.
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0), 0u);
    EXPECT_EQ(g.calls, 0);
    // A bit outside the capabilities.
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x2000), 1u);
    // Supports bits 0x1, 0x2 and 0x2000. The request for 0x4001 below is refused as a whole
    // because 0x4000 is outside the set, although 0x1 is supported.
    adapter_->OffloadCapabilities = 0x2003;
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x4001), 1u);
    EXPECT_EQ(g.calls, 0);

    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x2001), 0u);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0x2001u);
    EXPECT_EQ(HwaIsOffloadEnabled(handle_, 0x2000), TRUE);
    // All bits asked for must be on: 0x2002 needs 0x2000 and 0x2, and only the first is part of
    // 0x2001.
    EXPECT_EQ(HwaIsOffloadEnabled(handle_, 0x2002), FALSE);
    // The set already enabled: no family call.
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x2001), 0u);
    EXPECT_EQ(g.calls, 1);
    // A change the family refused before switching anything keeps the mode the hardware still has.
    ops_->SetOffloadMode = [](H h, u32) -> HWA_STATUS {
        g.calls++;
        // This call is what marks the refusal as "nothing was switched". The status alone cannot
        // do so, as the same status returned directly further down clears the mode.
        return _HwaRefuseOffloadMode(h, HWA_FEATURE_NOT_SUPPORTED);
    };
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x0003), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0x2001u);
    // The same status from a change that failed part-way leaves nothing enabled.
    ops_->SetOffloadMode = [](H, u32) -> HWA_STATUS {
        g.calls++;
        return g.answer;
    };
    g.answer = HWA_FEATURE_NOT_SUPPORTED;
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x0003), HWA_FEATURE_NOT_SUPPORTED);
    // Same request and same status as the refused change above, but the operation did not go
    // through _HwaRefuseOffloadMode, so 0x2001 is forgotten.
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0u);
    g.answer = HWA_ADAPTER_INIT_FAILED;
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x0003), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0u);
    // Without the operation nothing is switched, nothing forgotten.
    adapter_->OffloadMode = 0x2000;
    ops_->SetOffloadMode = nullptr;
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x0001), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0x2000u);
    EXPECT_EQ(HwaSetOffloadMode(Foreign(), 0), 1u);

    EXPECT_EQ(HwaGetOffloadCapabilities(handle_), 0x2003u);
    EXPECT_EQ(HwaIsOffloadSupported(handle_, 0x2001), TRUE);
    // The empty set is contained in any set, so a valid handle gets TRUE. A bad handle still gets
    // FALSE for the same question, as checked below.
    EXPECT_EQ(HwaIsOffloadSupported(handle_, 0), TRUE);
    EXPECT_EQ(HwaIsOffloadSupported(handle_, 0x2004), FALSE);
    EXPECT_EQ(HwaIsOffloadEnabled(handle_, 0), TRUE);
    EXPECT_EQ(HwaGetOffloadCapabilities(Foreign()), 0u);
    EXPECT_EQ(HwaGetOffloadMode(Foreign()), 0u);
    EXPECT_EQ(HwaIsOffloadSupported(Foreign(), 0), FALSE);
    EXPECT_EQ(HwaIsOffloadEnabled(Foreign(), 0), FALSE);
}

// The arbiter mode is mirrored in offload bit 0x100000: switching on sets it and switching off
// clears it, in both cases only after the family answered 0. The failed switch-off in the middle
// therefore leaves the bit set.
TEST_F(DeviceApi2Test, TheDceArbiterModeSwitchesItsOffloadBitAfterSuccess) {
    ClearOperations();
    adapter_->OffloadCapabilities = 0x100000;
    ops_->SetOffloadMode = [](H, u32) -> HWA_STATUS { return 0; };
    ops_->SetDceArbiterMode = [](H, BOOLEAN, u32*) -> HWA_STATUS { return g.answer; };
    u32 classes = 0;
    EXPECT_EQ(HwaSetDceArbiterMode(handle_, TRUE, &classes), 0u);
    EXPECT_EQ(adapter_->OffloadMode, 0x100000u);
    g.answer = HWA_ADAPTER_INIT_FAILED;
    EXPECT_EQ(HwaSetDceArbiterMode(handle_, FALSE, &classes), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(adapter_->OffloadMode, 0x100000u);
    g.answer = 0;
    EXPECT_EQ(HwaSetDceArbiterMode(handle_, FALSE, &classes), 0u);
    EXPECT_EQ(adapter_->OffloadMode, 0u);
}

// The table size is in bytes and the index counts 32-bit words: 0x4000 / 4 = 0x1000 words, so
// 0xFFF is the last valid index and 0x1000 is refused.
TEST_F(DeviceApi2Test, MsixTableAccessStaysInsideTheTable) {
    ClearOperations();
    ops_->ReadMsixTable32 = Recorder<decltype(ops_->ReadMsixTable32)>::Call;
    ops_->WriteMsixTable32 = Recorder<decltype(ops_->WriteMsixTable32)>::Call;
    u32 value = 0;
    // Without a table size there is no table.
    EXPECT_EQ(HwaReadMsixTable32(handle_, 0, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaWriteMsixTable32(handle_, 0, 1), HWA_NOT_IMPLEMENTED);
    ops_->GetMsixTableSize = [](H) -> u32 { return 0x4000; };
    EXPECT_EQ(HwaReadMsixTable32(handle_, 0xFFF, &value), kRecordedAnswer);
    EXPECT_EQ(HwaWriteMsixTable32(handle_, 0xFFF, 7), kRecordedAnswer);
    // The recorder holds the latest call, the write: the index unchanged, then the value.
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{0xFFF, 7}));
    EXPECT_EQ(HwaReadMsixTable32(handle_, 0x1000, &value), 1u);
    EXPECT_EQ(HwaWriteMsixTable32(handle_, 0x1000, 7), 1u);
    EXPECT_EQ(HwaReadMsixTable32(handle_, 0, nullptr), 1u);
    EXPECT_EQ(HwaReadMsixTable32(Foreign(), 0, &value), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaWriteMsixTable32(Foreign(), 0, 0), HWA_ADAPTER_HANDLE_INVALID);
    // Only the read and the write at 0xFFF got through to the family.
    EXPECT_EQ(g_recording.calls, 2);
    ops_->ReadMsixTable32 = nullptr;
    // Here the size is known and the index valid, so the answer is due to the read operation
    // alone.
    EXPECT_EQ(HwaReadMsixTable32(handle_, 0, &value), HWA_NOT_IMPLEMENTED);
}

// Callers may look at the outputs without checking the status, so they must read as zero when the
// family has no answer. The variables start non-zero to show that the library clears them.
TEST_F(DeviceApi2Test, MsiAndMsixInformationIsZeroedWithoutTheFamily) {
    ClearOperations();
    u32 mask = 1, offset = 2, capability = 3;
    u64 address = 4;
    u8 present = 5;
    EXPECT_EQ(HwaGetMsixInfo(handle_, &mask, &address, &offset, &capability, &present), HWA_NOT_IMPLEMENTED);
    // One sum covers all five outputs: they are unsigned, so a small value left in any of them
    // would make it non-zero.
    EXPECT_EQ(mask + offset + capability + address + present, 0u);
    capability = 9;
    present = 1;
    EXPECT_EQ(HwaGetMsiInfo(handle_, &capability, &present), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(capability, 0u);
    EXPECT_EQ(present, 0u);
    // A missing output is refused before the handle is looked at.
    EXPECT_EQ(HwaGetMsiInfo(Foreign(), nullptr, &present), 1u);
    EXPECT_EQ(HwaGetMsiInfo(Foreign(), &capability, &present), HWA_ADAPTER_HANDLE_INVALID);
}

// The arguments are seconds and milliseconds per switch, not a number of blinks. The LED starts
// off, toggles after each delay until the time has passed, and is then switched off once more
// whatever its state.
TEST_F(DeviceApi2Test, WithoutAFamilyBlinkTheLibraryBlinksTheLedAndLeavesItOff) {
    ClearOperations();
    ops_->SetAdapterLed = [](H, BOOLEAN on) -> HWA_STATUS {
        g.leds.push_back(on);
        return 0;
    };
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 3, 500), 0u);
    // 3 seconds at 500 ms make six switches, each followed by a delay; the seventh entry is the
    // closing "off".
    EXPECT_EQ(g.leds, (std::vector<int>{0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 6) << "one 500 ms delay per switch";

    // A family that answers "Not Implemented" blinks the same way.
    g.leds.clear();
    ops_->BlinkAdapterLeds = [](H, u32, u32) -> HWA_STATUS { return HWA_NOT_IMPLEMENTED; };
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 1, 400), 0u);
    // The switches come at 0, 400 and 800 ms, and the third delay ends at 1200 ms, past the one
    // second asked for. The last state was already off, and the closing "off" is sent all the
    // same, hence two zeros at the end.
    EXPECT_EQ(g.leds, (std::vector<int>{0, 1, 0, 0})); // 1200 ms reach the second

    // Nothing to blink: the LED is switched off and the answer is "Not Implemented".
    g.leds.clear();
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 0, 500), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 3, 0), HWA_NOT_IMPLEMENTED);
    // One "off" from each of the two calls, with no "on" between them.
    EXPECT_EQ(g.leds, (std::vector<int>{0, 0}));
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 0);

    // A family that blinks answers for itself.
    g.leds.clear();
    ops_->BlinkAdapterLeds = [](H, u32, u32) -> HWA_STATUS { return HWA_ADAPTER_INIT_FAILED; };
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 3, 500), HWA_ADAPTER_INIT_FAILED);
    // The library must not touch the LED after a family has answered with anything other than "Not
    // Implemented".
    EXPECT_TRUE(g.leds.empty());
    EXPECT_EQ(HwaBlinkAdapterLeds(Foreign(), 3, 500), 1u);
}

// Without a family operation only address 0 can be read or written, through the plain EEPROM word
// operations. Index 1 and above are refused, and reading and writing refuse index 1 with different
// statuses.
TEST_F(DeviceApi2Test, MacAddressInTheEepromFallsBackToWordsZeroToTwo) {
    // The fake family's EEPROM slots stay; its MAC-in-EEPROM operations are empty.
    family_->eeprom[0] = 0xAA00;
    family_->eeprom[1] = 0x3EC9;
    family_->eeprom[2] = 0x0100;
    u8 mac[6] = {};
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 0, mac), 0u);
    // Each word holds two address bytes, low byte first: 0xAA00 gives 00 AA and 0x3EC9 gives C9
    // 3E.
    EXPECT_EQ(std::vector<u8>(mac, mac + 6), (std::vector<u8>{0x00, 0xAA, 0xC9, 0x3E, 0x00, 0x01}));
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 1, mac), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 2, mac), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 0, nullptr), 1u);
    EXPECT_EQ(HwaReadMacAddressFromEeprom(Foreign(), 0, mac), HWA_ADAPTER_HANDLE_INVALID);

    u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(HwaWriteMacAddressToEeprom(handle_, 0, address), 0u);
    // The same byte order on the way back: 02 and 11 become 0x1102.
    EXPECT_EQ(family_->eeprom[0], 0x1102);
    EXPECT_EQ(family_->eeprom[1], 0x3322);
    EXPECT_EQ(family_->eeprom[2], 0x5544);
    EXPECT_EQ(HwaWriteMacAddressToEeprom(handle_, 1, address), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaWriteMacAddressToEeprom(handle_, 0, nullptr), 1u);
    EXPECT_EQ(HwaWriteMacAddressToEeprom(Foreign(), 0, address), HWA_ADAPTER_HANDLE_INVALID);

    // A failed word is reported even when the words after it would succeed, and the words written
    // before it get their old values back: the EEPROM keeps the whole old address.
    ops_->WriteEeprom16 = [](H h, u32 word, u16 value) -> HWA_STATUS {
        // Word 0 can be written before this failure, so the library has something to undo. Word 2
        // would succeed, which shows whether the loop goes on after the error.
        if (word == 1) {
            return HWA_ADAPTER_INIT_FAILED;
        }
        kestrup_test::FakeFamily::FromHandle(h)->eeprom[word] = value;
        return 0;
    };
    u8 other[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    EXPECT_EQ(HwaWriteMacAddressToEeprom(handle_, 0, other), HWA_ADAPTER_INIT_FAILED);
    // Word 0 was 0x0B0A for a moment; the old value has to be written back, or the EEPROM would
    // hold a mixture of two addresses.
    EXPECT_EQ(family_->eeprom[0], 0x1102) << "the written word is put back";
    EXPECT_EQ(family_->eeprom[2], 0x5544) << "nothing is written past the failed word";

    // Words that cannot be read first are not overwritten at all.
    ops_->ReadEeprom16 = [](H, u32 word, u16* value) -> HWA_STATUS {
        *value = 0x1234;
        // Only word 0 fails to read. Putting old words back depends on having read them first, so
        // one failed read must stop the whole write.
        return word == 0 ? HWA_ADAPTER_INIT_FAILED : 0;
    };
    // Writing works again here, so an unchanged word 0 proves that no write was tried and not that
    // one failed.
    ops_->WriteEeprom16 = [](H h, u32 word, u16 value) -> HWA_STATUS {
        kestrup_test::FakeFamily::FromHandle(h)->eeprom[word] = value;
        return 0;
    };
    EXPECT_EQ(HwaWriteMacAddressToEeprom(handle_, 0, other), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(family_->eeprom[0], 0x1102);
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 0, mac), HWA_ADAPTER_INIT_FAILED);

    // The family's own answers stand.
    ops_->ReadMacAddressFromEeprom = Recorder<decltype(ops_->ReadMacAddressFromEeprom)>::Call;
    ops_->WriteMacAddressToEeprom = [](H, u32, u8*) -> HWA_STATUS { return HWA_NOT_IMPLEMENTED; };
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 1, mac), kRecordedAnswer);
    // Index 2 with a family operation that says "Not Implemented": the status is handed on, and
    // the fallback is used only when the slot is empty.
    EXPECT_EQ(HwaWriteMacAddressToEeprom(handle_, 2, address), HWA_NOT_IMPLEMENTED);
}

// The generic erase writes 0xFFFF to each word through the family's word write. It continues after
// a failure so that as much as possible is erased, and returns the failure at the end.
TEST_F(DeviceApi2Test, TheGenericEraseWritesEveryWordAndReportsAFailedOne) {
    std::fill(family_->eeprom.begin(), family_->eeprom.end(), 0x1234);
    _HwaSetDebugMask(0x40000);
    (void)RawDebug();
    EXPECT_EQ(HwaEraseEeprom(handle_), 0u);
    // All 64 words must have changed from the 0x1234 they were filled with.
    EXPECT_EQ(family_->eeprom, std::vector<u16>(64, 0xFFFF));
    EXPECT_NE(RawDebug().find(": Erasing EEPROM generically"), std::string::npos);

    // A failed word does not stop the erase, and it is the answer.
    std::fill(family_->eeprom.begin(), family_->eeprom.end(), 0x1234);
    g.failingWord = 5;
    ops_->WriteEeprom16 = [](H h, u32 word, u16 value) -> HWA_STATUS {
        if (word == g.failingWord) {
            return HWA_ADAPTER_INIT_FAILED;
        }
        kestrup_test::FakeFamily::FromHandle(h)->eeprom[word] = value;
        return 0;
    };
    EXPECT_EQ(HwaEraseEeprom(handle_), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(family_->eeprom[5], 0x1234);
    EXPECT_EQ(family_->eeprom[4], 0xFFFF);
    // The last word is erased although word 5 failed long before it, so the loop did not stop
    // early.
    EXPECT_EQ(family_->eeprom[63], 0xFFFF);

    // No size, no erase.
    ops_->GetEepromSize = nullptr;
    // The number of words is what bounds the generic erase, so without the size operation it
    // cannot start.
    EXPECT_EQ(HwaEraseEeprom(handle_), HWA_NOT_IMPLEMENTED);
    // A family erase answers for itself, "not implemented" included: it has run, and the generic erase
    // must not cover its failure with a success of its own.
    ops_->GetEepromSize = [](H, u32* words) -> HWA_STATUS {
        *words = 64;
        return 0;
    };
    // The word write succeeds again, so a generic erase run by mistake after the family's would
    // show as 0xFFFF in the EEPROM.
    ops_->WriteEeprom16 = [](H h, u32 word, u16 value) -> HWA_STATUS {
        kestrup_test::FakeFamily::FromHandle(h)->eeprom[word] = value;
        return 0;
    };
    std::fill(family_->eeprom.begin(), family_->eeprom.end(), 0x1234);
    for (const HWA_STATUS answer : {HWA_ADAPTER_INIT_FAILED, HWA_NOT_IMPLEMENTED}) {
        g.answer = answer;
        ops_->EraseEeprom = [](H) -> HWA_STATUS { return g.answer; };
        EXPECT_EQ(HwaEraseEeprom(handle_), answer);
        EXPECT_EQ(family_->eeprom, std::vector<u16>(64, 0x1234)) << "no generic erase after the family's";
    }
    EXPECT_EQ(HwaEraseEeprom(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
}

// The answer is that of the EEPROM checksum update and not the recorder's status for the
// manageability part. Without the EEPROM checksum operation the result is "Not Implemented", even
// though the manageability operation is installed.
TEST_F(DeviceApi2Test, AllEepromChecksumsUpdateManageabilityFirstAndAnswerWithTheEepromChecksum) {
    ops_->UpdateManageabilityChecksums = Recorder<decltype(ops_->UpdateManageabilityChecksums)>::Call;
    family_->eeprom[0] = 0x0101;
    EXPECT_EQ(HwaUpdateAllEepromChecksums(handle_), 0u);
    EXPECT_EQ(g_recording.calls, 1);
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{0, 0, 1}));
    // The checksum word makes the sum come out at 0xBABA: with 0x0101 in word 0 it is 0xBABA -
    // 0x0101 = 0xB9B9. The cast keeps the comparison in 16 bits.
    EXPECT_EQ(family_->eeprom[0x3F], static_cast<u16>(0xBABA - 0x0101));
    ops_->UpdateEepromChecksum = nullptr;
    EXPECT_EQ(HwaUpdateAllEepromChecksums(handle_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaUpdateAllEepromChecksums(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
}

// The held flag decides whether the family is asked, and it changes only after the family answered
// 0. Acquiring twice therefore costs one family call, and releasing what is not held succeeds
// without any.
TEST_F(DeviceApi2Test, PhyInterfaceOwnershipIsAskedOfTheFamilyOnlyWhenItChanges) {
    ClearOperations();
    ops_->AcquirePhyInterfaceOwnership = [](H) -> HWA_STATUS {
        g.calls++;
        return g.answer;
    };
    // Both slots share one lambda, so g.calls counts acquires and releases together.
    ops_->ReleasePhyInterfaceOwnership = ops_->AcquirePhyInterfaceOwnership;
    EXPECT_EQ(HwaReleasePhyInterfaceOwnership(handle_), 0u);
    EXPECT_EQ(g.calls, 0);
    g.answer = HWA_ADAPTER_INIT_FAILED;
    EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(adapter_->PhyInterfaceOwnershipHeld, 0);
    g.answer = 0;
    EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), 0u);
    EXPECT_EQ(adapter_->PhyInterfaceOwnershipHeld, 1);
    EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), 0u);
    // The failed and the successful acquire; the repeated acquire while already held added
    // nothing.
    EXPECT_EQ(g.calls, 2);
    g.answer = HWA_ADAPTER_INIT_FAILED;
    EXPECT_EQ(HwaReleasePhyInterfaceOwnership(handle_), HWA_ADAPTER_INIT_FAILED);
    // After a failed release the ownership still counts as held, so the next release asks the
    // family again.
    EXPECT_EQ(adapter_->PhyInterfaceOwnershipHeld, 1);
    g.answer = 0;
    EXPECT_EQ(HwaReleasePhyInterfaceOwnership(handle_), 0u);
    EXPECT_EQ(adapter_->PhyInterfaceOwnershipHeld, 0);
    // The two acquires from before plus the failed and the successful release.
    EXPECT_EQ(g.calls, 4);
    ops_->AcquirePhyInterfaceOwnership = nullptr;
    EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaReleasePhyInterfaceOwnership(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
}

// The fakes succeed only at offset 0x10, so one run yields a success line and a failure line for
// each direction. The values are printed as eight hex digits.
TEST_F(DeviceApi2Test, SidebandRegisterAccessPrintsItsOutcome) {
    ClearOperations();
    ops_->ReadSbOcfabRegister = [](H, u32 offset, u32, u32* value) -> HWA_STATUS {
        *value = 0xA5A50001;
        return offset == 0x10 ? 0 : HWA_ADAPTER_INIT_FAILED;
    };
    ops_->WriteSbOcfabRegister = [](H, u32 offset, u32, u32) -> HWA_STATUS {
        return offset == 0x10 ? 0 : HWA_ADAPTER_INIT_FAILED;
    };
    _HwaSetDebugMask(0x80 | 0x100);
    (void)RawDebug();
    u32 value = 0;
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10, 2, &value), 0u);
    EXPECT_EQ(value, 0xA5A50001u);
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x14, 2, &value), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x10, 2, 0x55), 0u);
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x18, 2, 0x55), HWA_ADAPTER_INIT_FAILED);
    const std::string out = RawDebug();
    for (const char* line : {"Read SB Ocfab Register offset 0x00000010 = 0xa5a50001",
                             "FAILED to read SB Ocfab Register offset 0x00000014",
                             "Written SB Ocfab Register offset 0x00000010 = 0x00000055",
                             "FAILED to write SB Ocfab Register offset 0x00000018"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // Only the read line is printed with the read mask.
    _HwaSetDebugMask(0x80);
    (void)HwaWriteSbOcfabRegister(handle_, 0x10, 2, 0x55);
    // The write succeeded but its line belongs to mask bit 0x100, which is now off. The comparison
    // with an empty string relies on the earlier lines having been taken out already.
    EXPECT_EQ(RawDebug(), "");
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10, 2, nullptr), 1u);
    EXPECT_EQ(HwaReadSbOcfabRegister(Foreign(), 0x10, 2, &value), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaWriteSbOcfabRegister(Foreign(), 0x10, 2, 0), HWA_ADAPTER_HANDLE_INVALID);
    ops_->ReadSbOcfabRegister = nullptr;
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10, 2, &value), HWA_NOT_IMPLEMENTED);
}

// The calls use a handle that is refused, so a line can only appear if it is printed before the
// check. This keeps a rejected call visible in the debug output.
TEST_F(DeviceApi2Test, EntryLinesArePrintedBeforeTheHandleCheck) {
    ClearOperations();
    _HwaSetDebugMask(0x10000);
    (void)RawDebug();
    (void)HwaAddUdpTunnel(Foreign(), 4789, 0, PA<u8>());
    (void)HwaDelUdpTunnel(Foreign(), 0);
    (void)HwaReadThermalData(Foreign(), PA());
    (void)HwaSetQzrGbeMode(Foreign());
    const std::string out = RawDebug();
    std::size_t at = 0;
    for (const char* text : {"Enter HwaAddUdpTunnel function", "Enter HwaDelUdpTunnel function",
                             "Enter HwaReadThermalData function", "Enter HwaSetQzrGbeMode function"}) {
        // Each search starts where the last one matched, which also checks the order of the lines.
        // After a miss the position is npos, so the remaining searches fail as well.
        at = out.find(text, at);
        EXPECT_NE(at, std::string::npos) << text << "\n" << out;
    }
}

TEST_F(DeviceApi2Test, SmallQueriesAndTheirDefaults) {
    ClearOperations();
    // The PHY identifier's upper half, 0 when it cannot be read.
    u16 high = 0x5555;
    // Not being able to read the identifier is no error here: the status is 0 and the 0x5555 is
    // overwritten with 0.
    EXPECT_EQ(HwaGetPhyIdHighWord(handle_, &high), 0u);
    EXPECT_EQ(high, 0u);
    ops_->GetPhyId = [](H, u32* id) -> HWA_STATUS {
        *id = 0x01410CC2;
        return 0;
    };
    EXPECT_EQ(HwaGetPhyIdHighWord(handle_, &high), 0u);
    // 0x01410CC2 shifted right by 16 bits gives 0x0141.
    EXPECT_EQ(high, 0x0141u);
    EXPECT_EQ(HwaGetPhyIdHighWord(handle_, nullptr), 1u);
    EXPECT_EQ(HwaGetPhyIdHighWord(Foreign(), &high), 1u);

    // The family-operation-3 record is cleared up to its 40th byte before the family fills it.
    u8 record[48];
    std::memset(record, 0xAA, sizeof(record));
    EXPECT_EQ(HwaFamilyOperation3(handle_, record), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(std::vector<u8>(record, record + 40), std::vector<u8>(40, 0));
    // The record buffer is longer than the cleared part, so byte 40 still holding the 0xAA fill
    // shows that clearing stops after bytes 0 to 39.
    EXPECT_EQ(record[40], 0xAA);

    // The virtual-queue-pool layout is one pool of one queue unless the family says otherwise.
    u32 pools = 0, perPool = 0;
    u8 rss = 0;
    EXPECT_EQ(HwaGetVqpoolQueueLayout(handle_, &pools, &perPool, &rss), 0u);
    // One pool, one queue per pool and an rss value of 1 add up to 3.
    EXPECT_EQ(pools + perPool + rss, 3u);
    // Outputs the caller does not need may be null.
    EXPECT_EQ(HwaGetVqpoolQueueLayout(handle_, nullptr, &perPool, nullptr), 0u);
    // An adapter that is not open is not answered with a layout as if it were.
    EXPECT_EQ(HwaGetVqpoolQueueLayout(Foreign(), &pools, &perPool, &rss), HWA_ADAPTER_HANDLE_INVALID);
    ops_->GetVqpoolQueueLayout = [](H, u32* p, u32*, u8*) -> HWA_STATUS {
        *p = 8;
        return 0;
    };
    EXPECT_EQ(HwaGetVqpoolQueueLayout(handle_, &pools, &perPool, &rss), 0u);
    EXPECT_EQ(pools, 8u);
    // The family's operation set only the number of pools, so the other two outputs are expected
    // at their default of 1.
    EXPECT_EQ(perPool, 1u);
    EXPECT_EQ(rss, 1u);
}

// These entries read or write the adapter object directly. On a refused handle each answers in its
// return type: 1 for a status, null for a pointer and 0 for a number, so callers must test for the
// form that fits the entry.
TEST_F(DeviceApi2Test, AccessorsOfTheAdapterObject) {
    u32 flags = 0;
    EXPECT_EQ(HwaGetInitFlags(handle_, &flags), 0u);
    EXPECT_EQ(flags, HWA_INIT_FLAGS_UPDATE_TOOL);
    EXPECT_EQ(HwaGetInitFlags(handle_, nullptr), 1u);
    EXPECT_EQ(HwaGetInitFlags(Foreign(), &flags), 1u);

    EXPECT_EQ(HwaGetAdapterHwStructure(handle_), family_.get());
    EXPECT_EQ(HwaGetAdapterHwStructure(Foreign()), nullptr);

    EXPECT_EQ(HwaSetResetDelay(handle_, 40), 0u);
    EXPECT_EQ(adapter_->ResetDelay, 40u);
    EXPECT_EQ(HwaSetResetDelay(Foreign(), 40), 1u);

    adapter_->TxResourceMethod = 2;
    adapter_->RxResourceMethod = 5;
    // TRUE selects the transmit method and FALSE the receive method; the two stored values differ
    // so that a swap would show.
    EXPECT_EQ(HwaGetResourceCalculationMethod(handle_, TRUE), 2u);
    EXPECT_EQ(HwaGetResourceCalculationMethod(handle_, FALSE), 5u);
    EXPECT_EQ(HwaGetResourceCalculationMethod(Foreign(), TRUE), 0u);

    int node = 0;
    EXPECT_EQ(HwaGetAdapterUserContext(handle_), nullptr);
    // The setter returns the handle itself on success, and null when the handle is refused.
    EXPECT_EQ(HwaSetAdapterUserContext(handle_, &node), handle_);
    EXPECT_EQ(HwaGetAdapterUserContext(handle_), &node);
    EXPECT_EQ(HwaSetAdapterUserContext(Foreign(), &node), nullptr);
    EXPECT_EQ(HwaGetAdapterUserContext(Foreign()), nullptr);

    // The EEPROM description is read through the family while its size is 0.
    ops_->GetEepromSize = [](H h, u32* size) -> HWA_STATUS {
        g.calls++;
        // The operation has to store the size in the adapter, since a non-zero size there is what
        // keeps the second query from asking the family again.
        _HwaHandleToAdapterStructure(h)->EepromInfo.SizeInWords = 64;
        *size = 64;
        return 0;
    };
    HWA_EEPROM_INFO* info = HwaGetEepromInfo(handle_);
    EXPECT_EQ(info, &adapter_->EepromInfo);
    EXPECT_EQ(info->SizeInWords, 64u);
    EXPECT_EQ(HwaGetEepromInfo(handle_), info);
    // Two queries, one family call: the second found the size at 64.
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(HwaGetEepromInfo(Foreign()), nullptr);

    // The transmit-buffer pool and its entries.
    EXPECT_EQ(HwaGetTransmitBufferPool(handle_), &adapter_->TxBufferPool);
    EXPECT_EQ(HwaGetTransmitBufferPool(Foreign()), nullptr);
    EXPECT_EQ(HwaGetTransmitBufferEntry(handle_, 0), nullptr);
    HWA_TX_BUFFER entries[3] = {};
    adapter_->TxBufferPool.Entries = entries;
    adapter_->TxBufferPool.Count = 3;
    EXPECT_EQ(HwaGetTransmitBufferEntry(handle_, 2), &entries[2]);
    // The index equals the count and is the first one outside the pool.
    EXPECT_EQ(HwaGetTransmitBufferEntry(handle_, 3), nullptr);
    EXPECT_EQ(HwaGetTransmitBufferEntry(Foreign(), 0), nullptr);
    adapter_->TxBufferPool.Count = 0;
    // The array is still attached, so it is the count of 0 that refuses the entry.
    EXPECT_EQ(HwaGetTransmitBufferEntry(handle_, 0), nullptr);
    // The entries are a local array; the pointer is cleared so that the adapter does not keep the
    // address of an array that ends with this test.
    adapter_->TxBufferPool.Entries = nullptr;

    EXPECT_EQ(HwaSetPreservePacketBufferAllocation(handle_, TRUE), handle_);
    EXPECT_EQ(adapter_->PreservePacketBufferAllocation, TRUE);
    EXPECT_EQ(HwaSetPreservePacketBufferAllocation(nullptr, TRUE), nullptr);
}

// Valid types are 0 to 3, each with its own slot for callback and context. A refused call must
// leave all slots as they were.
TEST_F(DeviceApi2Test, EventCallbacksAreStoredByType) {
    auto callback = [](void*) {};
    int context = 0;
    for (u32 type = 0; type < 4; type++) {
        EXPECT_EQ(HwaRegisterEventCallback(handle_, callback, type, &context), 0u);
        EXPECT_EQ(adapter_->EventCallbacks[type].Callback, callback);
        EXPECT_EQ(adapter_->EventCallbacks[type].Context, &context);
    }
    EXPECT_EQ(HwaUnregisterEventCallback(handle_, 2), 0u);
    EXPECT_EQ(adapter_->EventCallbacks[2].Callback, nullptr);
    EXPECT_EQ(adapter_->EventCallbacks[2].Context, nullptr);
    // Unregistering type 2 must not clear its neighbour.
    EXPECT_EQ(adapter_->EventCallbacks[3].Callback, callback);

    HWA_EVENT_CALLBACK before[HWA_EVENT_CALLBACK_COUNT];
    // A byte copy of the whole table, compared after the four refused calls, catches a write to
    // any slot and not only to the one addressed.
    std::memcpy(before, adapter_->EventCallbacks, sizeof(before));
    EXPECT_EQ(HwaRegisterEventCallback(handle_, callback, 4, &context), 1u);
    // Becomes 0xFFFFFFFF, which a signed bounds check would take for -1 and let through.
    EXPECT_EQ(HwaRegisterEventCallback(handle_, callback, static_cast<u32>(-1), &context), 1u);
    // A null callback is refused on registration, so a slot is emptied only by unregistering it.
    EXPECT_EQ(HwaRegisterEventCallback(handle_, nullptr, 2, &context), 1u);
    EXPECT_EQ(HwaUnregisterEventCallback(handle_, 4), 1u);
    EXPECT_EQ(std::memcmp(before, adapter_->EventCallbacks, sizeof(before)), 0);
    EXPECT_EQ(HwaRegisterEventCallback(Foreign(), callback, 0, &context), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaUnregisterEventCallback(Foreign(), 0), HWA_ADAPTER_HANDLE_INVALID);

    // A registered callback is the one the start entry calls.
    static int started = 0;
    // A static is initialised once per process, so it is set again here for the case that the test
    // is repeated in the same run.
    started = 0;
    ops_->StartAdapter = [](H) -> HWA_STATUS { return 0; };
    ASSERT_EQ(HwaRegisterEventCallback(
                  handle_, [](void* c) { *static_cast<int*>(c) += 1; }, HWA_EVENT_ADAPTER_START, &started),
              0u);
    EXPECT_EQ(HwaStartAdapter(handle_), 0u);
    // The callback adds 1 to its context, so this shows in one check that it ran exactly once and
    // was given the registered context.
    EXPECT_EQ(started, 1);
}

// Only 0, 1 and 3 can be stored. The getter and the setter both check the signature inside the
// adapter object, which the second part of the test breaks on purpose.
TEST_F(DeviceApi2Test, StoredMediaTypeChecksTheSignature) {
    u32 type = 7;
    EXPECT_EQ(HwaGetStoredMediaType(handle_, &type), 0u);
    EXPECT_EQ(type, 0u);
    for (u32 t : {1u, 3u, 0u}) {
        EXPECT_EQ(HwaSetStoredMediaType(handle_, t), 0u);
        EXPECT_EQ(HwaGetStoredMediaType(handle_, &type), 0u);
        EXPECT_EQ(type, t);
    }
    // The loop above ended with 0, so 3 is stored to give the refused values something
    // recognisable to leave unchanged.
    EXPECT_EQ(HwaSetStoredMediaType(handle_, 3), 0u);
    for (u32 t : {2u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(HwaSetStoredMediaType(handle_, t), 1u);
    }
    EXPECT_EQ(adapter_->StoredMediaType, 3u);
    EXPECT_EQ(HwaGetStoredMediaType(handle_, nullptr), 1u);

    // An object whose signature does not match is refused with the signature check's message.
    _HwaSetDebugMask(0x800000);
    (void)RawDebug();
    // Kept so that the signature can be put back: the adapter has to be valid again for the rest
    // of the test and for the fixture.
    const u64 signature = adapter_->Signature;
    adapter_->Signature = 0;
    EXPECT_EQ(HwaGetStoredMediaType(handle_, &type), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaSetStoredMediaType(handle_, 1), HWA_ADAPTER_HANDLE_INVALID);
    adapter_->Signature = signature;
    // The refused call tried to store 1, so 3 shows that the signature is checked before the
    // write.
    EXPECT_EQ(adapter_->StoredMediaType, 3u);
    EXPECT_EQ(HwaGetStoredMediaType(nullptr, &type), HWA_ADAPTER_HANDLE_INVALID);
    const std::string out = RawDebug();
    EXPECT_NE(out.find("device_api2.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find(" ERROR - Adapter handle is not valid\n"), std::string::npos) << out;
}

// A handle is a pointer that callers may still hold after the release, so validity has to be
// decided without reading through it; checking the signature inside the object would already be a
// read of freed memory.
TEST_F(DeviceApi2Test, ReleasedHandlesAreRefusedWithoutTouchingTheFreedObject) {
    // A second adapter is opened for this, so handle_ stays open for the fixture.
    HWA_ADAPTER_HANDLE second = Open(0);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(HwaReleaseAdapter(second), 0u);
    // Under the address sanitizer a read or write of the freed object would abort here.
    u32 type = 0;
    EXPECT_EQ(HwaGetStoredMediaType(second, &type), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaSetStoredMediaType(second, 1), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaSetPreservePacketBufferAllocation(second, TRUE), nullptr);
    EXPECT_EQ(HwaCheckCsrAccessViaIo(second), FALSE);
    EXPECT_EQ(HwaSetAdapterUserContext(second, &type), nullptr);
    EXPECT_EQ(HwaGetTransmitQueueCount(second), 0u);
}

} // namespace
