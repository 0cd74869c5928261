// Frames through the library's rings and the controller's DMA engine in MAC loopback on the target
// board: sent on transmit queue 0, confirmed, received on receive queue 0 byte for byte, re-armed; and
// a burst of 32 through LoadPackets/TransmitPackets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "txrx_fixture.h"

namespace {

class KeltoLoopbackTest : public txrxtest::TxRxTest {
  protected:
    void SetUp() override {
        OpenTxRx();
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        LoopInMac();
    }
    void LoopInMac() {
        u32 rctl = 0;
        ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_RCTL, &rctl), 0u);
        ASSERT_EQ(HwaWriteMacRegister32(handle_, VESK_RCTL,
                                        (rctl & ~VESK_RCTL_LOOPBACK_MASK) | VESK_RCTL_LOOPBACK_MAC),
                  0u);
        Units();
    }
    void Units() {
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    }
    // A frame to the broadcast address with a numbered payload.
    static std::vector<u8> Frame(u32 length, u8 seed) {
        std::vector<u8> f(length);
        for (u32 i = 0; i < 6; i++) {
            f[i] = 0xFF;
        }
        for (u32 i = 6; i < length; i++) {
            f[i] = static_cast<u8>(seed + i * 3);
        }
        f[12] = 0x08;
        f[13] = 0x00;
        return f;
    }
};

// On the hub the MAC-side loop is the Duvlink script: when its writes cannot be made (the PHY semaphore
// is not had), the loopback is refused, nothing else is set and no loopback mode is recorded.
TEST_F(KeltoLoopbackTest, HubMacLoopbackRefusedWhenTheDuvlinkScriptCannotRun) {
    Interface()->LoopbackMode = HWA_LOOPBACK_NONE;
    u32 ctrl = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_CTRL, &ctrl), 0u);
    Hw()->phy.ops.acquire = [](vesk_hw*) -> s32 { return VESK_E_CONFIG; };
    EXPECT_FALSE(_HwaKeltoSetMacLoopback(Adapter()));
    EXPECT_EQ(Interface()->LoopbackMode, static_cast<u32>(HWA_LOOPBACK_NONE));
    u32 after = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_CTRL, &after), 0u);
    EXPECT_EQ(after, ctrl) << "CTRL is not forced when the loop is not in place";
}

// The Duvlink PHY loopback of a hub with a Golva-type PHY: a refused Duvlink access fails the set-up
// before the PHY script, leaving CTRL_EXT alone, rather than writing a value built from a read that never
// happened.
TEST_F(KeltoLoopbackTest, HubDuvlinkPhyLoopbackRefusedWhenTheDuvlinkAccessFails) {
    Hw()->phy.type = vesk_phy_qep_3;
    u32 ctrlExt = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_CTRL_EXT, &ctrlExt), 0u);
    Hw()->phy.ops.acquire = [](vesk_hw*) -> s32 { return VESK_E_CONFIG; };
    EXPECT_FALSE(_HwaKeltoSetDuvlinkPhyLoopback(Adapter(), 1000));
    u32 after = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_CTRL_EXT, &after), 0u);
    EXPECT_EQ(after, ctrlExt);
}

TEST_F(KeltoLoopbackTest, FramesComeBackByteForByte) {
    for (const u32 length : {60u, 1514u}) {
        const std::vector<u8> frame = Frame(length, static_cast<u8>(length));
        ASSERT_EQ(
            HwaTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<u8*>(frame.data()), length, 0, nullptr),
            0u)
            << length;
        u32 ready = 0;
        ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
        ASSERT_EQ(ready, 1u) << length;
        std::vector<u8> received(2048, 0);
        u32 got = 2048;
        u32 flags = 0;
        const u32 slot = RxQ(0).NextToClean;
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, received.data(), &got, &flags), 0u);
        EXPECT_EQ(flags, 1u) << "end of packet, no errors";
        ASSERT_EQ(got, length) << "the check sequence is stripped";
        received.resize(got);
        EXPECT_EQ(received, frame) << length;
        EXPECT_EQ(Mac().peek(RxQ(0).TailRegister), slot) << "re-armed";
        EXPECT_EQ(HwaReceiveDataOnQueue(handle_, 0, received.data(), &got, &flags), HWA_RESOURCE_UNAVAILABLE);
    }
    // The confirmation gave the pool buffers back; the statistics counted the traffic.
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 64u);
    std::vector<u8> stats(672);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, stats.data(), 672), 0u);
    EXPECT_EQ(Interface()->Statistics[42], 2u) << "total packets received";
    EXPECT_EQ(Interface()->Statistics[43], 2u) << "total packets transmitted";
    EXPECT_EQ(Interface()->Statistics[26], 2u) << "good packets received";
}

TEST_F(KeltoLoopbackTest, BurstOfThirtyTwo) {
    constexpr u32 kSize = 64;
    std::vector<u8> packets;
    for (u32 k = 0; k < 4; k++) {
        const std::vector<u8> f = Frame(kSize, static_cast<u8>(k * 17));
        packets.insert(packets.end(), f.begin(), f.end());
    }
    u32 count = 32;
    // The ring holds 32: a whole ring is sent as 31.
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, reinterpret_cast<u64>(packets.data()), 4 * kSize, kSize, &count),
              0u);
    EXPECT_EQ(count, 31u);
    u32 ready = 0;
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
    EXPECT_EQ(ready, 31u);
    for (u32 j = 0; j < ready; j++) {
        std::vector<u8> received(kSize);
        u32 got = kSize;
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, received.data(), &got, nullptr), 0u) << j;
        EXPECT_EQ(received,
                  std::vector<u8>(packets.begin() + (j % 4) * kSize, packets.begin() + (j % 4 + 1) * kSize))
            << j;
    }
    // The free count by write-back releases every buffer the burst held.
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 1, TRUE), 0u);
    u32 free = 0;
    ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &free), 0u);
    EXPECT_EQ(free, 31u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 64u);
}

class KeltoPlugTest : public KeltoLoopbackTest {
  protected:
    void SetUp() override {}
};

TEST_F(KeltoPlugTest, ThroughALoopbackPlugAndACorruptingWire) {
    Boot({}, "wire = \"loopback\"\nwire_corrupt_next = 1\nautoneg_ms = 10");
    ASSERT_EQ(Open(txrxtest::kTxRxFlags), 0u);
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    Units();
    HwaDelayMilliseconds(20); // auto-negotiation with the plug
    ASSERT_TRUE(Mac().dma().linkUp()) << "link with the plug";
    // The first frame arrives with a bad check sequence: kept (store bad packets), flagged as a CRC error.
    for (const u32 expectedFlags : {0x3u, 0x1u}) {
        const std::vector<u8> frame = Frame(100, static_cast<u8>(expectedFlags));
        ASSERT_EQ(
            HwaTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<u8*>(frame.data()), 100, 0, nullptr), 0u);
        std::vector<u8> received(2048);
        u32 got = 2048;
        u32 flags = 0;
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, received.data(), &got, &flags), 0u) << expectedFlags;
        EXPECT_EQ(flags, expectedFlags);
        ASSERT_EQ(got, 100u);
        received.resize(got);
        if (expectedFlags == 0x1u) {
            EXPECT_EQ(received, frame);
        } else {
            EXPECT_NE(received, frame) << "one bit flipped";
        }
    }
    EXPECT_EQ(HwaGetHwStatFailures(handle_), 1u) << "one CRC error counted";
}

} // namespace
