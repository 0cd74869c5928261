// A 10-gigabit adapter opened for transmit and receive and started, with its data path's records and
// descriptors at hand, for the transmit and receive tests.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwaprim.h"
#include "module3/tundro_resources.h"
#include "tundro_fixture.h"

namespace tundrotest {

class TundroDataPath : public TundroTest {
  protected:
    static constexpr u32 kTransmitReceive = 0x80000000u;

    void Start(const std::string& chip = "t102") {
        Boot(chip);
        ASSERT_EQ(Open(kTransmitReceive), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }
    // MAC loopback by its registers (0x4330 bit 0 joins 0x4240 bit 15 from the t104 on), both units on.
    void LoopBack() {
        Poke(0x4240, Peek(0x4240) | 0x8000u);
        Poke(0x4330, Peek(0x4330) | 0x1u);
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    HWA_TUNDRO_TX_QUEUE& Tx(u32 q) { return Interface()->tx_queues[q]; }
    HWA_TUNDRO_RX_QUEUE& Rx(u32 q) { return Interface()->rx_queues[q]; }

    struct Words {
        u32 w[4];
    };
    static Words Descriptor(void* ring, u32 index) {
        Words d{};
        (void)_HwaFetchDescriptor(_HwaTundroDescriptorAt(ring, index), d.w, 0, FALSE);
        return d;
    }
    static void SetDescriptor(void* ring, u32 index, Words d) {
        (void)_HwaStoreDescriptor(_HwaTundroDescriptorAt(ring, index), d.w, 0, FALSE);
    }
    static void SetHeadWriteback(HWA_TUNDRO_TX_QUEUE& q, u32 head) {
        (void)HwaUtoKMemcpy(q.head_writeback, &head, sizeof(head));
    }

    // A frame to a unicast address with `length` bytes in all, its payload counting up from `seed`.
    static std::vector<u8> Frame(std::size_t length, u8 seed = 0) {
        std::vector<u8> f(length);
        const u8 header[14] = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x08, 0x00};
        std::memcpy(f.data(), header, sizeof(header));
        for (std::size_t i = sizeof(header); i < length; i++) {
            f[i] = static_cast<u8>(seed + i);
        }
        return f;
    }
};

} // namespace tundrotest
