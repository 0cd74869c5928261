// Packet reception of the gigabit adapter on the target board: write-backs placed in the ring as the
// controller leaves them, decoded into flags, copied out (cut to the caller's buffer) and re-armed.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "txrx_fixture.h"

namespace {

using txrxtest::Tap;

class KeltoRxTest : public txrxtest::TxRxTest {
  protected:
    void SetUp() override {
        OpenTxRx();
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        InstallTap();
        Tap().overlay[RxQ(0).TailRegister] = 63; // tail writes stay in the tap
    }
    // Puts a write-back at descriptor `index` and `length` bytes of a pattern into its buffer.
    void WriteBack(u32 index, std::array<u32, 4> words, u32 length = 0) {
        Machine().physWriteBlock(RxQ(0).RingPhysical + 16ull * index, words.data(), 16);
        std::vector<u8> bytes(length);
        for (u32 k = 0; k < length; k++) {
            bytes[k] = static_cast<u8>(k * 7);
        }
        if (length != 0) {
            Machine().physWriteBlock(RxQ(0).BufferPhysical[index], bytes.data(), length);
        }
    }
};

TEST_F(KeltoRxTest, FlagsFromTheWriteBackFormats) {
    struct Case {
        const char* name;
        u32 mac;
        u32 type;
        std::array<u32, 4> words;
        u32 flags;
    };
    const Case cases[] = {
        {"legacy errors", HWA_KELTO_MAC_G123, 0, {0, 0, 60, 0x00008103u}, 0x83u},
        {"legacy VLAN", HWA_KELTO_MAC_G123, 0, {0, 0, 60, 0x0064000Bu}, 0x00640001u},
        {"legacy without EOP", HWA_KELTO_MAC_G123, 0, {0, 0, 60, 0x00008101u}, 0xFFFF0000u},
        {"extended, hub Lanseal code 2", HWA_KELTO_MAC_G123, 1, {0x01000000u, 0, 0x40000003u, 60}, 0x4041u},
        {"extended without EOP", HWA_KELTO_MAC_G123, 1, {0, 0, 0x00000001u, 60}, 0u},
        {"advanced g125 IPsec code 3", HWA_KELTO_MAC_G125, 1, {0x1000u, 0, 0x18020003u, 60}, 0x80011u},
        {"advanced g125 Lanseal through bit 17", HWA_KELTO_MAC_G125, 1, {0, 0, 0x08020003u, 60}, 0x2001u},
        {"advanced g125 packet class", HWA_KELTO_MAC_G125, 1, {0x8050u, 0, 0x3u, 60}, 0x500001u},
        {"advanced g126 RSS type 2", HWA_KELTO_MAC_G126, 1, {0x2u, 0xABCD1234u, 0x3u, 60}, 0x01000001u},
        {"advanced g124 without EOP keeps flags", HWA_KELTO_MAC_G124, 1, {0, 0, 0x1u, 60}, 0xFFFF0000u},
    };
    for (const Case& c : cases) {
        SetLibraryMac(c.mac);
        RxQ(0).DescriptorType = c.type;
        const u32 i = RxQ(0).NextToClean;
        WriteBack(i, c.words, 60);
        u32 flags = 0xFFFF0000u;
        std::vector<u8> buffer(100);
        u32 length = 100;
        Adapter()->LastRssHash = 0;
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, buffer.data(), &length, &flags), 0u) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
        EXPECT_EQ(length, 60u) << c.name;
        EXPECT_EQ(buffer[59], static_cast<u8>(59 * 7)) << c.name;
        if (c.mac == HWA_KELTO_MAC_G126) {
            EXPECT_EQ(Adapter()->LastRssHash, 0xABCD1234u);
        }
    }
}

TEST_F(KeltoRxTest, TruncationReArmAndTheDescriptorCopy) {
    WriteBack(0, {static_cast<u32>(RxQ(0).BufferPhysical[0]), 0, 1514, 0x03u}, 1514);
    std::vector<u8> buffer(64, 0xEE);
    u32 length = 64;
    std::array<u32, 4> out{};
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, buffer.data(), &length, out.data(), nullptr),
              0u);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(buffer[63], static_cast<u8>(63 * 7));
    EXPECT_EQ(out[2], 1514u);
    // Re-armed: legacy keeps its address words, status and length cleared, tail at the descriptor.
    const auto d = Descriptor(RxQ(0).RingPhysical, 0);
    EXPECT_EQ(d[0], static_cast<u32>(RxQ(0).BufferPhysical[0]));
    EXPECT_EQ(d[2] | d[3], 0u);
    EXPECT_EQ(WritesTo(RxQ(0).TailRegister), std::vector<u32>{0u});
    EXPECT_EQ(RxQ(0).NextToClean, 1u);
    const u32* copy = static_cast<const u32*>(RxQ(0).DescriptorCopy);
    EXPECT_EQ(copy[2], 1514u) << "the write-back kept";

    // A NULL buffer consumes the packet without copying.
    WriteBack(1, {0, 0, 60, 0x03u});
    length = 64;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, nullptr, &length, nullptr), 0u);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(RxQ(0).NextToClean, 2u);

    // Nothing there: refused, nothing consumed, the descriptor printed.
    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    EXPECT_EQ(HwaReceiveDataOnQueue(handle_, 0, buffer.data(), &length, nullptr), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(RxQ(0).NextToClean, 2u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "HwaKeltoReceiveDataAndDescriptor: Resource not available"));
    EXPECT_TRUE(Contains(lines, "Descriptor Physical:  "));

    // Advanced format on 60 and above: both address halves point at the buffer again.
    SetLibraryMac(HWA_KELTO_MAC_G124);
    RxQ(0).DescriptorType = 1;
    WriteBack(2, {0x11, 0x22, 0x3u, 60});
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, nullptr, nullptr, nullptr), 0u);
    const auto a = Descriptor(RxQ(0).RingPhysical, 2);
    EXPECT_EQ(a[0], static_cast<u32>(RxQ(0).BufferPhysical[2]));
    EXPECT_EQ(a[2], static_cast<u32>(RxQ(0).BufferPhysical[2]));

    // The last descriptor wraps to 0.
    SetLibraryMac(HWA_KELTO_MAC_G123);
    RxQ(0).DescriptorType = 0;
    RxQ(0).NextToClean = 63;
    WriteBack(63, {0, 0, 60, 0x03u});
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RxQ(0).NextToClean, 0u);
}

TEST_F(KeltoRxTest, ACopyNeverRunsPastTheReceiveBuffer) {
    // A write-back claiming 65535 bytes into a 16 KB buffer, and a caller offering more than that.
    WriteBack(0, {0, 0, 0xFFFF, 0x03u}, 16);
    std::vector<u8> buffer(70000, 0xEE);
    u32 length = 70000;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, buffer.data(), &length, nullptr), 0u);
    EXPECT_EQ(length, 16384u);
    EXPECT_EQ(buffer[15], static_cast<u8>(15 * 7));
    EXPECT_EQ(buffer[16384], 0xEE);

    // Without a ring there is nothing to receive from.
    ASSERT_EQ(HwaFreeReceiveResources(handle_), 0u);
    EXPECT_EQ(HwaReceiveDataOnQueue(handle_, 0, buffer.data(), &length, nullptr), HWA_RESOURCE_UNAVAILABLE);
    u32 count = 5;
    EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), HWA_RESOURCE_UNAVAILABLE);
}

TEST_F(KeltoRxTest, ReadyCountsAndDirectBufferAccess) {
    for (u32 i = 0; i < 3; i++) {
        WriteBack(i, {0, 0, 60, 0x03u});
    }
    u32 count = 0;
    EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(RxQ(0).ReadyCount, 3u);
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 2, FALSE), 0u);
    Tap().overlay[RxQ(0).HeadRegister] = 10;
    Tap().overlay[RxQ(0).TailRegister] = 4;
    EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 6u);
    Tap().overlay[RxQ(0).HeadRegister] = 2;
    EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 62u);
    EXPECT_EQ(_HwaKeltoGetReceiveResourceCountOnQueue(handle_, 0, nullptr), 1u);
    // Head or tail outside the ring (all ones from a device that is gone): no count of billions.
    for (const auto& [head, tail] : {std::pair<u32, u32>{0xFFFFFFFFu, 4}, {2, 64}}) {
        Tap().overlay[RxQ(0).HeadRegister] = head;
        Tap().overlay[RxQ(0).TailRegister] = tail;
        count = 7;
        EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), HWA_HARDWARE_FAILURE) << head;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(RxQ(0).ReadyCount, 0u);
    }
    // Nor from registers that cannot be read.
    Tap().overlay[RxQ(0).HeadRegister] = 10;
    Tap().overlay[RxQ(0).TailRegister] = 4;
    for (u32 failing : {RxQ(0).HeadRegister, RxQ(0).TailRegister}) {
        Tap().failing = {failing};
        count = 7;
        EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), HWA_CANNOT_ACCESS_REGISTERS);
        EXPECT_EQ(count, 0u) << failing;
        EXPECT_EQ(RxQ(0).ReadyCount, 0u);
    }
    Tap().failing.clear();
    Tap().overlay[RxQ(0).TailRegister] = 63;
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 1, FALSE), 0u);

    EXPECT_EQ(HwaGetReceiveBufferAddress(handle_, 0xFFFFFFFFu), reinterpret_cast<u64>(RxQ(0).Buffer[0]));
    EXPECT_EQ(HwaReleaseReceiveBuffer(handle_, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(RxQ(0).NextToClean, 1u);
    EXPECT_EQ(HwaGetReceiveBufferAddress(handle_, 0xFFFFFFFFu), reinterpret_cast<u64>(RxQ(0).Buffer[1]));
    EXPECT_EQ(HwaGetReceiveBufferAddress(handle_, 9), 0u);
    EXPECT_EQ(HwaReleaseReceiveBuffer(handle_, 9), 1u);
}

// A ring allocated again after a release, smaller than before, starts at its first descriptor: the
// position the old ring had reached would index past the new one.
TEST_F(KeltoRxTest, ANewRingStartsAtItsFirstDescriptor) {
    RxQ(0).NextToClean = 40; // as after 40 packets
    TxQ(0).NextToUse = 20;
    ASSERT_EQ(HwaFreeReceiveResources(handle_), 0u);
    ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 8, 0), 0u);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 8, 0), 0u);
    EXPECT_EQ(RxQ(0).NextToClean, 0u);
    EXPECT_EQ(TxQ(0).NextToUse, 0u);
    // Not yet programmed, the new ring holds whatever the memory held; what matters is which descriptor
    // is looked at: the first.
    u8 frame[64] = {};
    u32 length = sizeof frame;
    (void)HwaReceiveDataOnQueue(handle_, 0, frame, &length, nullptr);
    EXPECT_LE(RxQ(0).NextToClean, 1u);
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, frame, sizeof frame, nullptr), 0u);
    EXPECT_EQ(TxQ(0).NextToUse, 1u);
}

} // namespace
