// A 100-gigabit controller brought up as an adapter opened for transmit/receive needs it: the AdminQ on the
// PF registers, the port's scheduler tree, the PF's VSI with its LAN queue groups in TC 0, the queue
// control tables, and the rings and traffic operations in the adapter's table. Start (allocation and set-up
// of every queue) is the test's own step.
#pragma once
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "lorvo/lorvo_regs.h"
#include "lorvo_sched_fixture.h"
#include "module7/lorvo_rings.h"
#include "module7/lorvo_traffic.h"
#include "module7/shared/lorvo_lan_txq.h"
#include "module7/shared/lorvo_common.h"

namespace lorvotest {

inline constexpr u32 kRingQueues = 4;
inline constexpr u32 kDefault = 0xFFFFFFFFu;

class LorvoRingsTest : public LorvoSchedTest {
  protected:
    void TearDown() override {
        FreeRings();
        LorvoSchedTest::TearDown();
    }
    // What the release gives back of the rings, then the machine goes: for a test that boots again.
    void Finish() {
        FreeRings();
        ShutdownQueues();
        Stop();
    }
    void FreeRings() {
        if (_HwaAdapterOf(handle_) != nullptr) {
            (void)_HwaLorvoReleaseCompletionQueue(handle_);
            _HwaLorvoDestroyQueueControls(handle_);
        }
    }

    // The adapter with `kRingQueues` queues each way, its tables and operations; nothing allocated yet.
    void BootRings(const std::string& keys = "") {
        BootScheduler("queues = " + std::to_string(kRingQueues) + "\n" + keys);
        const u16 pfVsi = static_cast<u16>(Model().pfVsi());
        AddVsi(pfVsi);
        const u16 max[LORVO_MAX_TRAFFIC_CLASS] = {static_cast<u16>(kRingQueues)};
        ASSERT_EQ(lorvo_setup_vsi_lan_tcs(Port(), pfVsi, 0x01, max), LORVO_SUCCESS);
        Hw()->pf_vsi_num = pfVsi;
        Adapter()->InitFlags = HWA_INIT_FLAG_TXRX;
        Adapter()->MaxPacketSize = HWA_LORVO_MAX_BUFFER_BYTES;
        _HwaLorvoInitializeFunctionTable(handle_, 0);
        ASSERT_EQ(_HwaLorvoCreateQueueControls(handle_, kRingQueues, kRingQueues), HWA_SUCCESS);
        Model().clearCommands();
    }

    // What start does with the rings: the pool and every ring, then every queue set up.
    HWA_STATUS Start(u32 txCount = kDefault, u32 rxCount = kDefault) {
        HWA_STATUS status = HwaAllocateTransmitResources(handle_, txCount, 0);
        if (status == HWA_SUCCESS) {
            status = HwaAllocateReceiveResources(handle_, rxCount, 0);
        }
        return status == HWA_SUCCESS ? _HwaLorvoSetupTxRxResources(handle_) : status;
    }
    void BootStarted(const std::string& keys = "") {
        BootRings(keys);
        ASSERT_EQ(Start(), HWA_SUCCESS);
    }
    // MAC loopback with the PF's VSI as the port's default receive VSI: what is sent comes back.
    void Loopback() {
        ASSERT_EQ(lorvo_aq_mac_loopback(Hw(), TRUE, NULL), LORVO_SUCCESS);
        const u16 vsi = static_cast<u16>(Model().pfVsi());
        ASSERT_TRUE(Model()
                        .insertRule({.recipe = hwasim::lorvo::kRecipeDefaultVsi,
                                     .source = Port()->virt_port,
                                     .action = hwasim::lorvo::kActionValid | static_cast<u32>(vsi) << 4})
                        .has_value());
    }

    HWA_LORVO_TX_CONTROL* Tx(u32 q = 0) { return _HwaLorvoTxControl(handle_, q); }
    HWA_LORVO_RX_CONTROL* Rx(u32 q = 0) { return _HwaLorvoRxControl(handle_, q); }
    u32 Reg(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), HWA_SUCCESS);
        return value;
    }
    void SetReg(u32 offset, u32 value) {
        ASSERT_EQ(HwaWriteMacRegister32(handle_, offset, value), HWA_SUCCESS);
    }

    // Bytes of DMA memory the library holds.
    std::vector<u8> Dma(const void* address, u32 bytes) {
        std::vector<u8> out(bytes);
        (void)HwaKtoUMemcpy(out.data(), const_cast<void*>(address), bytes);
        return out;
    }
    static u64 Qw(const std::vector<u8>& bytes, u32 index) {
        u64 value = 0;
        std::memcpy(&value, bytes.data() + 8 * index, sizeof(value));
        return value;
    }
    // A transmit ring slot or receive descriptor, its two quadwords.
    std::array<u64, 2> TxSlot(u32 q, u32 slot) {
        const std::vector<u8> d = Dma(static_cast<u8*>(Tx(q)->Ring) + 16 * slot, 16);
        return {Qw(d, 0), Qw(d, 1)};
    }
    std::array<u64, 2> RxSlot(u32 q, u32 slot) {
        const std::vector<u8> d = Dma(static_cast<u8*>(Rx(q)->Ring) + 16 * slot, 16);
        return {Qw(d, 0), Qw(d, 1)};
    }

    // An Ethernet frame of `bytes` to a unicast address, its payload counting up from `seed`.
    static std::vector<u8> Frame(u32 bytes, u8 seed = 0) {
        std::vector<u8> f(bytes);
        const u8 header[14] = {0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02, 0x00,
                               0xAA, 0x00, 0xD1, 0x20, 0x01, 0x08, 0x00};
        std::memcpy(f.data(), header, sizeof(header));
        for (u32 i = sizeof(header); i < bytes; i++) {
            f[i] = static_cast<u8>(seed + i * 7);
        }
        return f;
    }
};

} // namespace lorvotest
