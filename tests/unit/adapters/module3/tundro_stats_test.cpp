// Statistics, packet-FIFO and internal-buffer access and the capability answers of a 10-gigabit
// adapter on the xgbe model.
#include <array>
#include <cstring>

#include "device_api2.h"
#include "module3/tundro_stats.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

class TundroStats : public TundroTest {
  protected:
    void BootChip(const std::string& chip, std::optional<u8> revision = std::nullopt) {
        Boot(chip, "", 0, std::nullopt, revision);
        ASSERT_EQ(Open(), 0u);
    }
    void SetReg(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

TEST_F(TundroStats, StatisticsAccumulateTheClearOnReadRegisters) {
    BootChip("t102");
    std::array<u64, 200> counters{};
    const std::size_t before = kestrup_test::TraceAccesses().size();
    EXPECT_EQ(HwaGetAdapterStatistics(handle_, counters.data(), 1599), 0xC86A0002u);
    EXPECT_EQ(kestrup_test::TraceAccesses().size(), before) << "nothing read";
    SetReg(0x4004, 5);
    SetReg(0x4088, 0xFFFFFFFF); // a 64-bit counter: low, then high
    SetReg(0x408C, 1);
    SetReg(0x8700 + 8 * 3, 7);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, counters.data(), 1600), 0u);
    EXPECT_EQ(counters[1], 5u);
    EXPECT_EQ(counters[62], 0x1FFFFFFFFull);
    EXPECT_EQ(counters[139 + 3], 7u);
    EXPECT_EQ(Peek(0x4004), 0u) << "read clears";
    SetReg(0x4004, 2);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, counters.data(), 1600), 0u);
    EXPECT_EQ(counters[1], 7u) << "accumulated";
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), 0u);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, counters.data(), 1600), 0u);
    EXPECT_EQ(counters[1], 0u);
}

TEST_F(TundroStats, FifoWordsThroughTheirWindows) {
    BootChip("t102");
    Interface()->rx_packet_buffer_size = 0x80000;
    Interface()->tx_packet_buffer_size = 0x28000;
    SetReg(0xC610, 0xA5A5A5A5);
    u32 value = 0;
    ASSERT_EQ(HwaReadFifo32(handle_, 0x20000, &value), 0u) << "the first transmit dword";
    EXPECT_EQ(Peek(0xC600), 0x40000000u);
    EXPECT_EQ(value, 0xA5A5A5A5u);
    ASSERT_EQ(HwaWriteFifo32(handle_, 0x20000 + 5, 0x1234), 0u);
    EXPECT_EQ(Peek(0xC600), 0x80000020u) << "a doubled line address on the t102";
    EXPECT_EQ(Peek(0xC614), 0x1234u);
    ASSERT_EQ(HwaWriteFifo32(handle_, 9, 0x77), 0u) << "receive FIFO";
    EXPECT_EQ(Peek(0x3600), 0x80000020u);
    EXPECT_EQ(Peek(0x3614), 0x77u);
    EXPECT_EQ(HwaReadFifo32(handle_, (0x80000 + 0x28000) / 4, &value), 1u) << "past the end";
    EXPECT_EQ(HwaReadFifo32(handle_, 0x40000000u, &value), 1u) << "no wrap of the byte address";
    u32 first = 0;
    u32 end = 0;
    ASSERT_EQ(HwaGetFifoBoundaries(handle_, 0, &first, &end), 0u);
    EXPECT_EQ(end, 0x20000u);
    ASSERT_EQ(HwaGetFifoBoundaries(handle_, 1, &first, &end), 0u);
    EXPECT_EQ(first, 0x20000u);
    EXPECT_EQ(end, 0x2A000u);
    EXPECT_EQ(HwaGetFifoBoundaries(handle_, 3, &first, &end), 0xC86A0003u);
}

TEST_F(TundroStats, PacketBufferRegions) {
    BootChip("t102");
    Interface()->pb_first_region_size = 540 * 4;
    Interface()->pb_second_region_size = 0x14000;
    SetReg(0x2F34, 0x11);
    u32 value = 0;
    ASSERT_EQ(HwaReadPacketBuffer32(handle_, 539, &value), 0u);
    EXPECT_EQ(Peek(0x2F30), 134u | 3u << 8 | 1u << 12) << "line 134, entry 3 of memory 1";
    EXPECT_EQ(value, 0x11u);
    SetReg(0x82B8, 0x22);
    ASSERT_EQ(HwaReadPacketBuffer32(handle_, 540 + 10, &value), 0u) << "the second region from j = 0";
    EXPECT_EQ(Peek(0x82CC), 2u);
    EXPECT_EQ(value, 0x22u);
    EXPECT_EQ(HwaReadPacketBuffer32(handle_, (540 * 4 + 0x14000) / 4, &value), 1u);
}

TEST_F(TundroStats, OffloadWordsAndPacketSize) {
    struct Case {
        const char* chip;
        u8 revision;
        u32 offloads;
    };
    for (const Case& c :
         {Case{"t102", 1, 0x0FFFE05D}, Case{"t102", 2, 0x7FFFE05D}, Case{"t105", 1, 0x5FFFE05D},
          Case{"t101", 1, 0x0010205D}, Case{"t104", 1, 0x0FFFE05D}}) {
        BootChip(c.chip, c.revision);
        ASSERT_EQ(_HwaTundroUpdateOffloadCapabilities(handle_), 0u);
        EXPECT_EQ(Adapter()->OffloadCapabilities, c.offloads) << c.chip << " " << int(c.revision);
        const u32 size = _HwaTundroUpdateMaxPacketSize(handle_);
        EXPECT_EQ(size, std::string(c.chip) == "t101" ? 8128u : 0x3E00u);
        EXPECT_EQ(Adapter()->MaxPacketSize, size);
    }
}

TEST_F(TundroStats, TransmitOffloadContextMarksRealChanges) {
    BootChip("t102");
    HWA_TX_OFFLOAD_CONTEXT context{};
    context.Mss = 1460;
    ASSERT_EQ(_HwaTundroSetTransmitOffloadContext(handle_, &context), 0u);
    EXPECT_EQ(Adapter()->TxOffloadContext.ContextChanged, 1);
    context.PayloadLength = 900;
    context.HeaderFlags = 3;
    ASSERT_EQ(_HwaTundroSetTransmitOffloadContext(handle_, &context), 0u);
    EXPECT_EQ(Adapter()->TxOffloadContext.ContextChanged, 0) << "payload and flags alone";
    context.IpHeaderLength = 20;
    ASSERT_EQ(_HwaTundroSetTransmitOffloadContext(handle_, &context), 0u);
    EXPECT_EQ(Adapter()->TxOffloadContext.ContextChanged, 1);
}

} // namespace
