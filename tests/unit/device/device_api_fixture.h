// Shared fixture of the public device API tests: one adapter opened through a fake family on the
// simulated board, and a recorder that any operation slot can be pointed at.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "adapter_test_fixture.h"
#include "device_api.h"
#include "fake_family.h"
#include "hwastatus.h"

namespace deviceapitest {

// What the last call of a recorded operation received.
struct Recording {
    int calls = 0;
    HWA_ADAPTER_HANDLE handle = nullptr;
    std::vector<std::uint64_t> args;
};
inline Recording g_recording;

// The answer every recorded operation gives: a warning code no entry treats specially.
constexpr HWA_STATUS kRecordedAnswer = 0x086A7E57u;

template <typename T> std::uint64_t Widen(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

template <typename R> R Answer() {
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(static_cast<std::uintptr_t>(kRecordedAnswer));
    } else {
        return static_cast<R>(kRecordedAnswer);
    }
}

// Recorder<decltype(slot)>::Call has exactly the slot's type.
template <typename F> struct Recorder;
template <typename R, typename... A> struct Recorder<R (*)(HWA_ADAPTER_HANDLE, A...)> {
    static R Call(HWA_ADAPTER_HANDLE handle, A... args) {
        g_recording.calls++;
        g_recording.handle = handle;
        g_recording.args = {Widen(args)...};
        return Answer<R>();
    }
};
// The one operation that takes no handle.
template <> struct Recorder<HWA_STATUS (*)(u8*)> {
    static HWA_STATUS Call(u8* image) {
        g_recording.calls++;
        g_recording.handle = nullptr;
        g_recording.args = {Widen(image)};
        return kRecordedAnswer;
    }
};

// Points a slot at the recorder (or empties it).
#define DEVICE_API_INSTALL(slot)                                                                             \
    [](HWA_ADAPTER_FUNCTIONS* f, bool on) {                                                                  \
        f->slot = on ? &deviceapitest::Recorder<decltype(f->slot)>::Call : nullptr;                          \
    }

// Distinct buffers whose addresses stand for the pointer arguments.
inline std::uint8_t g_bufferA[512];
inline std::uint8_t g_bufferB[512];
inline std::uint8_t g_bufferC[512];
template <typename T = void> T* PA() {
    return reinterpret_cast<T*>(g_bufferA);
}
template <typename T = void> T* PB() {
    return reinterpret_cast<T*>(g_bufferB);
}
template <typename T = void> T* PC() {
    return reinterpret_cast<T*>(g_bufferC);
}
inline std::uint64_t U(const void* p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

class DeviceApiTest : public devicetest::DeviceLayerTest {
  protected:
    // The board at 0000:03:00.0 (function 0) and a second function of it at 0000:03:00.2.
    void SetUp() override {
        DeviceLayerTest::SetUp();
        machine_ = std::make_unique<kestrup_test::SimMachine>(std::vector<kestrup_test::SimFunction>{
            devicetest::Board("0000:03:00.0"), devicetest::Board("0000:03:00.2")});
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<kestrup_test::FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        handle_ = Open(2);
        ASSERT_NE(handle_, nullptr);
        adapter_ = _HwaHandleToAdapterStructure(handle_);
        ops_ = &adapter_->Functions;
        g_recording = Recording{};
    }

    void TearDown() override {
        if (handle_ != nullptr) {
            HwaReleaseAdapter(handle_);
        }
        family_.reset();
        machine_.reset();
        DeviceLayerTest::TearDown();
    }

    HWA_ADAPTER_HANDLE Open(u8 function, u32 flags = HWA_INIT_FLAGS_UPDATE_TOOL) {
        HWA_ADAPTER_HANDLE handle = nullptr;
        if (HwaInitializeAdapter(kestrup_test::BareLocation(3, 0, function), nullptr, &handle, flags) != 0) {
            return nullptr;
        }
        return handle;
    }

    // Empties every operation the fake family filled.
    void ClearOperations() { std::memset(ops_, 0, sizeof(*ops_)); }

    // An object that is not in the handle table; its slots would answer if an entry used it.
    static HWA_ADAPTER_HANDLE Foreign() {
        static HWA_ADAPTER_STRUCTURE foreign{};
        return &foreign;
    }
    static HWA_ADAPTER_FUNCTIONS* ForeignOps() {
        return &static_cast<HWA_ADAPTER_STRUCTURE*>(Foreign())->Functions;
    }

    std::unique_ptr<kestrup_test::SimMachine> machine_;
    std::unique_ptr<kestrup_test::FakeFamily> family_;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    HWA_ADAPTER_STRUCTURE* adapter_ = nullptr;
    HWA_ADAPTER_FUNCTIONS* ops_ = nullptr;
};

} // namespace deviceapitest
