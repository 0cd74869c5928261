// Shared set-up of the dispatcher and preconfigured-test tests: one node on a test family whose adapter
// operations (reset, stop, link, offload mode, descriptor type, media, EtherType filter) record what they
// are asked, and recording family tests for any slot of the node's function table. Every call, adapter
// or family, goes into one ordered log, so a test can check what ran, with which preset and in which
// order.
#pragma once
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevo_fixture.h"

namespace tevotest {

// One call the node's adapter or family saw.
struct DispatchCall {
    std::string name;              // the slot's name, or the adapter operation ("reset", "offload" ...)
    TEVO_TXRX_PARAMETERS params{}; // the family test's record, when it got one
    bool hasParams = false;
    HWA_LINK_SETTINGS link{}; // the link settings it got
    bool hasLink = false;
    std::vector<u64> values; // its number arguments in order
    s32 testState = -1;      // the node's TestState during the call
    u32 offloadMode = 0;     // the adapter's offload mode during the call
};

struct DispatchLog {
    std::vector<DispatchCall> calls;
    HWA_STATUS resetStatus = 0;
    u32 mediaType = HWA_MEDIA_COPPER;
    bool etherTypeFilter = true; // the adapter has EtherType queue filters
    HWA_LINK_SETTINGS reportedLink{};
    // The family tests' answer to the n-th family call (0 from 0); unset: 0.
    std::function<HWA_STATUS(std::size_t familyCall)> answer;
    std::size_t familyCalls = 0;
    // Runs inside every family call (after it is logged).
    std::function<void(TEVO_ADAPTER_NODE*)> during;
    TEVO_ADAPTER_NODE* node = nullptr;
    // The family's list of supported tests.
    std::vector<u32> supported;
};
inline DispatchLog g_dispatch;

inline void DispatchNote(DispatchCall& call, TEVO_TXRX_PARAMETERS* params) {
    if (params != nullptr) {
        call.params = *params;
        call.hasParams = true;
    }
}
inline void DispatchNote(DispatchCall& call, HWA_LINK_SETTINGS* link) {
    if (link != nullptr) {
        call.link = *link;
        call.hasLink = true;
    }
}
inline void DispatchNote(DispatchCall& call, u8 value) {
    call.values.push_back(value);
}
inline void DispatchNote(DispatchCall& call, u32 value) {
    call.values.push_back(value);
}
inline void DispatchNote(DispatchCall& call, u64 value) {
    call.values.push_back(value);
}
template <typename T> void DispatchNote(DispatchCall&, T) {}

inline DispatchCall& DispatchAdapterCall(const char* name) {
    DispatchCall call;
    call.name = name;
    g_dispatch.calls.push_back(call);
    return g_dispatch.calls.back();
}

// A recording family test for the slot M of the function table.
template <auto M> struct DispatchSlot;
template <typename R, typename... A, R (*TEVO_FUNCTION_TABLE::*M)(TEVO_NODE, A...)> struct DispatchSlot<M> {
    static inline const char* name = "";
    static R Call(TEVO_NODE node, A... args) {
        DispatchCall call;
        call.name = name;
        call.testState = node->TestState;
        call.offloadMode = HwaGetOffloadMode(node->AdapterHandle);
        (DispatchNote(call, args), ...);
        g_dispatch.calls.push_back(call);
        if (g_dispatch.during) {
            g_dispatch.during(node);
        }
        const std::size_t index = g_dispatch.familyCalls++;
        return static_cast<R>(g_dispatch.answer ? g_dispatch.answer(index) : 0u);
    }
};

// Fills one slot of the table with its recorder: DISPATCH_FILL(table, TestVlan).
#define DISPATCH_FILL(table, slot)                                                                           \
    do {                                                                                                     \
        DispatchSlot<& TEVO_FUNCTION_TABLE::slot>::name = #slot;                                             \
        (table).slot = &DispatchSlot<&TEVO_FUNCTION_TABLE::slot>::Call;                                      \
    } while (0)

// The family's supported-test list: g_dispatch.supported, cut to the caller's room.
inline HWA_STATUS DispatchSupportedTests(TEVO_NODE, u32* ids, u32* count) {
    const u32 room = *count;
    u32 n = 0;
    for (u32 id : g_dispatch.supported) {
        if (n < room) {
            ids[n++] = id;
        }
    }
    *count = n;
    return 0;
}

// Virtual milliseconds of the simulated host's counter.
inline u64 DispatchNowMs() {
    const u64 perMs = HwaGetTimeStampsPerMillisecond();
    return perMs == 0 ? 0 : HwaGetTimeStamp() / perMs;
}

class DispatchNodeTest : public TevoTest {
  protected:
    void SetUp() override {
        TevoTest::SetUp();
        g_dispatch = DispatchLog{};
        machine_ = std::make_unique<SimMachine>(std::vector<SimFunction>{{"0000:03:00.0", 0x6E2B, 0xC93E}});
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* adapter) {
            HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
            f.ResetAdapter = [](HWA_ADAPTER_HANDLE) {
                DispatchAdapterCall("reset");
                return g_dispatch.resetStatus;
            };
            f.StopAdapter = [](HWA_ADAPTER_HANDLE) -> HWA_STATUS {
                DispatchAdapterCall("stop");
                return 0;
            };
            f.ResetLink = [](HWA_ADAPTER_HANDLE, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE*) -> HWA_STATUS {
                DispatchNote(DispatchAdapterCall("link"), settings);
                return 0;
            };
            f.GetLinkSettings = [](HWA_ADAPTER_HANDLE, HWA_LINK_SETTINGS* settings) -> HWA_STATUS {
                *settings = g_dispatch.reportedLink;
                return 0;
            };
            f.SetOffloadMode = [](HWA_ADAPTER_HANDLE, u32 mode) -> HWA_STATUS {
                DispatchAdapterCall("offload").values.push_back(mode);
                return 0;
            };
            f.SetTxDescriptorType = [](HWA_ADAPTER_HANDLE, u32 type) -> HWA_STATUS {
                DispatchAdapterCall("txdesc").values.push_back(type);
                return 0;
            };
            f.GetMediaType = [](HWA_ADAPTER_HANDLE) { return g_dispatch.mediaType; };
            f.SetEtherTypeQueueFilter = [](HWA_ADAPTER_HANDLE, u8, u8, u16, s32) -> HWA_STATUS {
                DispatchAdapterCall("ethertype");
                return 0;
            };
        };
        ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
        node_ = TevoGetNthAdapter(list, 0);
        ASSERT_NE(node_, nullptr);
        // Opened for transmit/receive use, so that the traffic tests reach their family slots.
        ASSERT_EQ(TevoInitializeAdapter(HWA_INIT_FLAGS_UPDATE_TOOL | HWA_INIT_FLAG_TXRX, node_), 0u);
        adapter_ = _HwaHandleToAdapterStructure(node_->AdapterHandle);
        adapter_->MaxPacketSize = 1522;
        g_dispatch.node = node_;
        Clear();
    }
    void TearDown() override {
        (void)TevoFreeAdapterList(&list);
        family_.reset();
        TevoTest::TearDown();
        machine_.reset();
        g_dispatch = DispatchLog{};
    }

    // An empty function table, an empty log and the stop flag at 5 (a value no entry leaves alone
    // unless it never touches the flag).
    void Clear() {
        std::memset(&node_->FunctionTable, 0, sizeof(node_->FunctionTable));
        g_dispatch.calls.clear();
        g_dispatch.familyCalls = 0;
        stop_ = 5;
        (void)hwahost::sim::TakeDebugOutput();
    }

    // The names of the calls logged, in order.
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const DispatchCall& call : g_dispatch.calls) {
            names.push_back(call.name);
        }
        return names;
    }
    // The family calls of one slot.
    static std::vector<DispatchCall> CallsOf(const std::string& name) {
        std::vector<DispatchCall> calls;
        for (const DispatchCall& call : g_dispatch.calls) {
            if (call.name == name) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    static std::string FailureLine(const char* name, HWA_STATUS status) {
        char line[256];
        const char* text = HwaGetStatusText(status);
        std::snprintf(line, sizeof line, "Test '%s' failed 0x%x (%s)\n", name, status,
                      text != nullptr ? text : "");
        return line;
    }

    std::unique_ptr<SimMachine> machine_;
    std::unique_ptr<FakeFamily> family_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
    HWA_ADAPTER_STRUCTURE* adapter_ = nullptr;
    s32 stop_ = 5;
};

} // namespace tevotest
