// Packet transmission of the gigabit adapter on the target board: descriptor building, the free-count
// methods, the end-of-packet reserve, confirmation and the LoadPackets/TransmitPackets burst. Where a
// test must keep the controller from processing what it queued, the tail register is held in the
// register tap so that the write never reaches the model.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "txrx_fixture.h"

namespace {

using txrxtest::Tap;

class KeltoTxTest : public txrxtest::TxRxTest {
  protected:
    void SetUp() override {
        OpenTxRx();
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        InstallTap();
    }
    // Keeps the controller away from the queue: tail writes stay in the tap.
    void HoldTail(u32 value = 0) { Tap().overlay[TxQ(0).TailRegister] = value; }
    void SetHeadTail(u32 head, u32 tail) {
        Tap().overlay[TxQ(0).HeadRegister] = head;
        Tap().overlay[TxQ(0).TailRegister] = tail;
    }
    std::vector<u8> BufferBytes(u32 buffer, u32 length) {
        std::vector<u8> bytes(length);
        Machine().physReadBlock(Adapter()->TxBufferPool.Entries[buffer].PhysicalAddress, bytes.data(),
                                length);
        return bytes;
    }
    static std::vector<u8> Frame(u32 length, u8 seed) {
        std::vector<u8> f(length);
        for (u32 i = 0; i < length; i++) {
            f[i] = static_cast<u8>(seed + i);
        }
        return f;
    }
};

TEST_F(KeltoTxTest, FreeCountByMethod) {
    HoldTail();
    u32 count = 0;
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 1, TRUE), 0u);
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 31u) << "32 zeroed descriptors, minus one";

    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 2, TRUE), 0u);
    struct Case {
        u32 head;
        u32 tail;
        u32 free;
    };
    for (const Case c : {Case{5, 5, 31}, Case{10, 4, 5}, Case{4, 10, 25}, Case{0, 31, 0}}) {
        SetHeadTail(c.head, c.tail);
        EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), 0u);
        EXPECT_EQ(count, c.free) << c.head << "/" << c.tail;
    }
    EXPECT_EQ(_HwaKeltoGetTransmitDescriptorCountOnQueue(handle_, 0, nullptr), 1u);
    // A head or tail register outside the ring (all ones from a device that is gone) is no count of
    // billions: the count fails with 0.
    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    for (const Case c : {Case{0xFFFFFFFFu, 4, 0}, Case{4, 32, 0}}) {
        SetHeadTail(c.head, c.tail);
        count = 7;
        EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_HARDWARE_FAILURE);
        EXPECT_EQ(count, 0u) << c.head << "/" << c.tail;
    }
    EXPECT_TRUE(Contains(Messages(), "Invalid head or tail register value: Head = 0x4, Tail = 0x20"));
    // A head or tail that cannot be read is no empty ring either.
    SetHeadTail(10, 4);
    for (u32 failing : {TxQ(0).HeadRegister, TxQ(0).TailRegister}) {
        Tap().failing = {failing};
        count = 7;
        EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_CANNOT_ACCESS_REGISTERS);
        EXPECT_EQ(count, 0u) << failing;
    }
    Tap().failing.clear();

    // Head write-back (library MAC type 60 and above): a value outside the ring fails with count 0.
    SetLibraryMac(HWA_KELTO_MAC_G124);
    ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u);
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 4, TRUE), 0u);
    (void)_HwaKeltoSetupTransmitStructures(Adapter());
    SetHeadTail(0, 3);
    u32 head = 32;
    (void)HwaUtoKMemcpy(TxQ(0).HeadWriteback, &head, 4);
    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    count = 7;
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_HEAD_WRITEBACK_FAILED);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(
        Contains(Messages(), "Invalid value read from head writeback: Head = 0x20, Descriptors 0x20"));
    head = 1;
    (void)HwaUtoKMemcpy(TxQ(0).HeadWriteback, &head, 4);
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 29u);
}

TEST_F(KeltoTxTest, LegacyDescriptorsAndTheEndOfPacketReserve) {
    HoldTail();
    const std::vector<u8> frame = Frame(60, 0x10);
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 60, nullptr), 0u);
    auto d = Descriptor(TxQ(0).RingPhysical, 0);
    EXPECT_EQ(d[2], 0x0B000000u | 60u) << "flags NULL: end of packet";
    const u32 buffer = TxQ(0).BufferIndex[0];
    ASSERT_NE(buffer, HWA_TX_BUFFER_NONE);
    EXPECT_EQ(d[0], static_cast<u32>(Adapter()->TxBufferPool.Entries[buffer].PhysicalAddress));
    EXPECT_EQ(BufferBytes(buffer, 60), frame);
    EXPECT_EQ(TxQ(0).NextToUse, 1u);
    EXPECT_EQ(WritesTo(TxQ(0).TailRegister), std::vector<u32>{1u});

    // Not the last buffer, VLAN tag 0x0064 inserted.
    u32 flags = 0x00640004u;
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 60, &flags), 0u);
    d = Descriptor(TxQ(0).RingPhysical, 1);
    EXPECT_EQ(d[2], 0x4A000000u | 60u);
    EXPECT_EQ(d[3], 0x00640000u);

    // A context descriptor given with data takes no pool buffer.
    const u32 freeBuffers = _HwaGetFreeTransmitBufferCount(Adapter());
    u32 context[4] = {0x11, 0x22, 0x20200000u, 0x33};
    ASSERT_EQ(
        HwaTransmitDataAndDescriptorOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 60, nullptr, context),
        0u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), freeBuffers);
    EXPECT_EQ(TxQ(0).BufferIndex[2], HWA_TX_BUFFER_NONE);
    d = Descriptor(TxQ(0).RingPhysical, 2);
    EXPECT_EQ(d, (std::array<u32, 4>{0x11, 0x22, 0x20200000u, 0x33}));

    // Exactly three free: only a descriptor with end of packet goes.
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 2, TRUE), 0u);
    SetHeadTail(7, 3); // 7 - 3 - 1 = 3 free
    TxQ(0).NextToUse = 3;
    u32 withoutEop[4] = {0, 0, 0x0A000000u, 0};
    u32 withEop[4] = {0, 0, 0x0B000000u, 0};
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, withoutEop), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(TxQ(0).NextToUse, 3u) << "a refused send changes nothing";
    EXPECT_EQ(TxQ(0).FreeCount, 3u);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, withEop), 0u);
    EXPECT_EQ(TxQ(0).NextToUse, 4u);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, nullptr), HWA_ADAPTER_HANDLE_INVALID);

    // A packet larger than a pool buffer is refused before anything is taken.
    std::vector<u8> huge(16385);
    EXPECT_EQ(_HwaKeltoTransmitDataOnQueue(handle_, 0, huge.data(), 16385, nullptr), 1u);
}

TEST_F(KeltoTxTest, ExtendedDescriptorsOnTheHub) {
    HoldTail();
    ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    const std::vector<u8> frame = Frame(64, 1);
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 64, nullptr), 0u);
    const auto d = Descriptor(TxQ(0).RingPhysical, 0);
    EXPECT_EQ(d[2], 0x2B100000u | 64u) << "extended data descriptor";
    EXPECT_EQ(d[3], 0u);
}

TEST_F(KeltoTxTest, ConfirmationTimesOutOrReleasesTheBuffer) {
    HoldTail();
    const std::vector<u8> frame = Frame(60, 3);
    EXPECT_EQ(
        _HwaKeltoTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<u8*>(frame.data()), 60, 0, nullptr),
        HWA_TRANSMIT_TIMEOUT)
        << "timeout 0";
    const u32 buffer = TxQ(0).BufferIndex[0];
    ASSERT_NE(buffer, HWA_TX_BUFFER_NONE);
    const u64 before = NowUs();
    EXPECT_EQ(_HwaKeltoConfirmTransmit(Adapter(), &TxQ(0), 20, 0), HWA_TRANSMIT_TIMEOUT);
    EXPECT_GE(NowUs() - before, 20u) << "1 us per poll";
    // The controller marks the descriptor done.
    const u64 status = TxQ(0).RingPhysical + 12;
    Machine().physWrite(status, 4, Machine().physRead(status, 4) | 1u);
    EXPECT_EQ(_HwaKeltoConfirmTransmit(Adapter(), &TxQ(0), 20, 0), 0u);
    EXPECT_EQ(TxQ(0).BufferIndex[0], HWA_TX_BUFFER_NONE);
    EXPECT_EQ(Adapter()->TxBufferPool.Entries[buffer].UseCount, 0);

    // With method 1 a done descriptor is counted free and gives its buffer back.
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 60, nullptr), 0u);
    const u32 second = TxQ(0).BufferIndex[1];
    Machine().physWrite(TxQ(0).RingPhysical + 16 + 12, 4, 1u);
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 1, TRUE), 0u);
    TxQ(0).NextToUse = 1;
    u32 count = 0;
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 31u);
    EXPECT_EQ(Adapter()->TxBufferPool.Entries[second].UseCount, 0);
}

TEST_F(KeltoTxTest, LoadPacketsThenTransmitPackets) {
    HoldTail(0);
    constexpr u32 kSize = 100;
    std::vector<u8> packets(3 * kSize);
    std::iota(packets.begin(), packets.end(), 0);
    u32 count = 8;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 3 * kSize, kSize, &count), 0u);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(TxQ(0).NextToUse, 0u) << "nothing handed to the hardware";
    EXPECT_TRUE(WritesTo(TxQ(0).TailRegister).empty());
    const u32 first = TxQ(0).BufferIndex[0];
    for (u32 j = 0; j < 8; j++) {
        const auto d = Descriptor(TxQ(0).RingPhysical, j);
        EXPECT_EQ(d[2], 0x0B000000u | kSize) << j;
        EXPECT_EQ(d[3], 1u) << "marked done until sent";
        EXPECT_EQ(TxQ(0).BufferIndex[j], TxQ(0).BufferIndex[j % 3]) << j;
    }
    EXPECT_EQ(Adapter()->TxBufferPool.Entries[first].UseCount, 3);
    EXPECT_EQ(BufferBytes(TxQ(0).BufferIndex[1], kSize),
              std::vector<u8>(packets.begin() + kSize, packets.begin() + 2 * kSize));

    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 0, &count), 0u);
    EXPECT_TRUE(Contains(Messages(), "Packet Count = 8"));
    EXPECT_EQ(WritesTo(TxQ(0).TailRegister), std::vector<u32>{8u});
    EXPECT_EQ(TxQ(0).NextToUse, 8u);
    for (u32 j = 0; j < 8; j++) {
        EXPECT_EQ(Descriptor(TxQ(0).RingPhysical, j)[3], 0u) << j;
    }

    // A whole ring asked for: one descriptor less; an out-of-range tail is a hardware failure.
    ASSERT_EQ(_HwaKeltoResetTransmitBufferIndexes(Adapter()), 0u);
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 2, TRUE), 0u);
    SetHeadTail(8, 8);
    count = 0xFFFFFFFFu;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, reinterpret_cast<u64>(packets.data()), 3 * kSize, kSize, &count),
              0u);
    EXPECT_EQ(count, 31u);
    EXPECT_EQ(TxQ(0).NextToUse, (8u + 31u) % 32u);
    // (Counted by write-back, which reads no tail, so that the burst's own tail check is reached.)
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 1, TRUE), 0u);
    Tap().overlay[TxQ(0).TailRegister] = 32;
    count = 1;
    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    EXPECT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 0, &count), HWA_HARDWARE_FAILURE);
    EXPECT_TRUE(
        Contains(Messages(), "Tail value is incorrect (out of the Tx descriptor count range), Index = 32"));

    // Nothing to load; a tail outside the ring is refused before a descriptor is written.
    count = 4;
    EXPECT_EQ(_HwaKeltoLoadPackets(handle_, 0, packets.data(), kSize - 1, kSize, &count), 1u);
    ASSERT_EQ(_HwaKeltoResetTransmitBufferIndexes(Adapter()), 0u);
    SetHeadTail(8, 40);
    count = 4;
    EXPECT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 3 * kSize, kSize, &count), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 64u) << "no buffer taken";

    // Without a ring nothing is sent.
    ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, packets.data(), kSize, nullptr), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_RESOURCE_UNAVAILABLE);
}

TEST_F(KeltoTxTest, TransmitBufferAddressOfTheNextDescriptor) {
    HoldTail();
    EXPECT_EQ(HwaGetTransmitBufferAddress(handle_, 0xFFFFFFFFu), 0u) << "no buffer at the next descriptor";
    u32 count = 2;
    std::vector<u8> packets(2 * 60);
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 120, 60, &count), 0u);
    const u32 buffer = TxQ(0).BufferIndex[0];
    EXPECT_EQ(HwaGetTransmitBufferAddress(handle_, 0xFFFFFFFFu),
              reinterpret_cast<u64>(Adapter()->TxBufferPool.Entries[buffer].VirtualAddress));
    EXPECT_EQ(HwaGetTransmitBufferAddress(handle_, 7), 0u);
}

} // namespace
