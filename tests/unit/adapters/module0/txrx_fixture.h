// The target board's controller opened for transmit and receive, with a register tap: the adapter's
// register slots are wrapped so that a test sees every read and write in order and can make chosen
// registers read a value of its own (registers the board's model does not carry, or a counter value).
// The library MAC type can be switched to reach another family member's branch on the same model.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwaprim.h"
#include "kelto_fixture.h"
#include "module0/kelto_adapter.h"
#include "module0/kelto_txrx.h"
#include "module0/shared/vesk_regs.h"

namespace txrxtest {

// Transmit/receive, flash, EEPROM and exclusive use: the start initialises and programs the rings.
inline constexpr u32 kTxRxFlags = 0xF0000000u;

struct RegisterAccess {
    bool write;
    u32 offset;
    u32 value;
};

struct RegisterTap {
    HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
    HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u32) = nullptr;
    std::vector<RegisterAccess> log;
    std::map<u32, u32> overlay; // offset -> value read back (writes update it)
    std::set<u32> failing;      // offsets whose reads fail (HWA_CANNOT_ACCESS_REGISTERS)
};

inline RegisterTap& Tap() {
    static RegisterTap tap;
    return tap;
}

inline HWA_STATUS TapRead(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    RegisterTap& tap = Tap();
    HWA_STATUS status = HWA_SUCCESS;
    if (tap.failing.count(offset) != 0) {
        status = HWA_CANNOT_ACCESS_REGISTERS;
    } else if (auto it = tap.overlay.find(offset); it != tap.overlay.end()) {
        *value = it->second;
    } else {
        status = tap.read(handle, offset, value);
    }
    tap.log.push_back({false, offset, *value});
    return status;
}

inline HWA_STATUS TapWrite(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    RegisterTap& tap = Tap();
    tap.log.push_back({true, offset, value});
    if (auto it = tap.overlay.find(offset); it != tap.overlay.end()) {
        it->second = value;
        return HWA_SUCCESS;
    }
    return tap.write(handle, offset, value);
}

class TxRxTest : public keltotest::KeltoTest {
  protected:
    void TearDown() override {
        keltotest::KeltoTest::TearDown(); // releases the adapter through the tap
        Tap() = RegisterTap{};
    }

    // Boots the target board and opens it with the transmit/receive flag (not started).
    void OpenTxRx(u32 flags = kTxRxFlags) {
        Boot();
        ASSERT_EQ(Open(flags), 0u);
    }

    // Wraps the register slots; from here on every access is logged.
    void InstallTap() {
        HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
        if (f.ReadMacRegister32 != TapRead) {
            Tap().read = f.ReadMacRegister32;
            Tap().write = f.WriteMacRegister32;
            f.ReadMacRegister32 = TapRead;
            f.WriteMacRegister32 = TapWrite;
        }
        Tap().log.clear();
    }

    static hwasim::gbe::GbeMacModel& Mac() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(keltotest::kBdf));
    }

    void SetLibraryMac(u32 mac) { Adapter()->MacType = (Adapter()->MacType & ~0xFFFFull) | mac; }

    // Replaces the queue arrays with zero-filled arrays of the given counts (queues without rings).
    void SetQueueCounts(u32 tx, u32 rx) {
        HWA_KELTO_ADAPTER_INTERFACE* iface = Interface();
        ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
        (void)HwaFreeReceiveResources(handle_);
        HwaFreeMemory(iface->TxQueues, __FILE__, __LINE__);
        HwaFreeMemory(iface->RxQueues, __FILE__, __LINE__);
        iface->TxQueues = static_cast<HWA_KELTO_TX_CONTROL*>(
            HwaAllocateMemory(tx * sizeof(HWA_KELTO_TX_CONTROL), __FILE__, __LINE__));
        iface->RxQueues = static_cast<HWA_KELTO_RX_CONTROL*>(
            HwaAllocateMemory(rx * sizeof(HWA_KELTO_RX_CONTROL), __FILE__, __LINE__));
        std::memset(static_cast<void*>(iface->TxQueues), 0, tx * sizeof(HWA_KELTO_TX_CONTROL));
        std::memset(static_cast<void*>(iface->RxQueues), 0, rx * sizeof(HWA_KELTO_RX_CONTROL));
        iface->TxQueueCount = tx;
        iface->RxQueueCount = rx;
        iface->CurrentTxQueue = iface->CurrentRxQueue = 0;
    }

    static std::vector<std::pair<u32, u32>> Writes() {
        std::vector<std::pair<u32, u32>> out;
        for (const RegisterAccess& a : Tap().log) {
            if (a.write) {
                out.emplace_back(a.offset, a.value);
            }
        }
        return out;
    }
    static std::vector<u32> WritesTo(u32 offset) {
        std::vector<u32> out;
        for (const auto& [at, value] : Writes()) {
            if (at == offset) {
                out.push_back(value);
            }
        }
        return out;
    }
    static std::vector<u32> Reads() {
        std::vector<u32> out;
        for (const RegisterAccess& a : Tap().log) {
            if (!a.write) {
                out.push_back(a.offset);
            }
        }
        return out;
    }
    static bool WasRead(u32 offset) {
        for (const u32 r : Reads()) {
            if (r == offset) {
                return true;
            }
        }
        return false;
    }
    static bool Touched(u32 offset) {
        for (const RegisterAccess& a : Tap().log) {
            if (a.offset == offset) {
                return true;
            }
        }
        return false;
    }

    HWA_KELTO_TX_CONTROL& TxQ(u32 q) { return Interface()->TxQueues[q]; }
    HWA_KELTO_RX_CONTROL& RxQ(u32 q) { return Interface()->RxQueues[q]; }

    // A 16-byte descriptor as four dwords, read from machine memory.
    static std::array<u32, 4> Descriptor(u64 ringPhysical, u32 index) {
        std::array<u32, 4> d{};
        Machine().physReadBlock(ringPhysical + 16ull * index, d.data(), sizeof(d));
        return d;
    }
};

} // namespace txrxtest
