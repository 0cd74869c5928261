// Packet-buffer and FIFO access of the newer gigabit parts, on a g129 ("gbe-g129") and a g126 port
// ("gbe-g124", chip g126) opened as the tools open an adapter: the FIFO regions and their line access,
// the FIFO test mode and the packet-buffer windows, checked against the model's memories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "gbe/gbe_mac.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_eeprom.h"
#include "module0/shared/vesk_regs.h"

namespace {

class KeltoPbFifoTest : public keltotest::KeltoTest {
  protected:
    void BootModel(const std::string& model, const std::string& keys = "") {
        Connect("pbfifo", TargetPort(model, keys));
        ASSERT_EQ(Open(), 0u);
    }
    static hwasim::gbe::GbeMacModel& Mac() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(keltotest::kBdf));
    }
    static u32 Peek(u32 offset) { return Mac().peek(offset); }
    static void Poke(u32 offset, u32 value) { Machine().physWrite(keltotest::kBar0 + offset, 4, value); }
    static u32 MemoryDword(const std::vector<u8>& memory, std::size_t at) {
        if (at + 4 > memory.size()) {
            return 0;
        }
        return memory[at] | memory[at + 1] << 8 | memory[at + 2] << 16 | static_cast<u32>(memory[at + 3]) << 24;
    }
    // Whether the FIFO line control was written since the trace was cleared.
    static bool LineControlWritten() {
        return !kestrup_test::TraceAccesses({.space = hwasim::Space::Memory,
                                             .direction = kestrup_test::Direction::Write,
                                             .bar = 0,
                                             .offset = 0x3100})
                    .empty();
    }
};

// A g129 with region 0 = 30 KB, region 4 = 2 KB, region 1 = 4 + 6 KB (two of its four fields), region 3 = 2 KB.
constexpr u32 kG129Rx = 0x0000009E;
constexpr u32 kG129Tx = 0x02000184;

TEST_F(KeltoPbFifoTest, G129RegionsLieInAddressOrderAndLinesReachThem) {
    BootModel("gbe-g129");
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), static_cast<u32>(HWA_KELTO_MAC_G129));
    EXPECT_EQ(HwaGetFifoSize(handle_), (34u + 2u + 20u + 2u) * 1024) << "power-on sizes";
    Poke(VESK_RXPBS_G125, kG129Rx);
    Poke(VESK_TXPBS_G125, kG129Tx);
    EXPECT_EQ(HwaGetFifoSize(handle_), (30u + 2u + 10u + 2u) * 1024);

    struct Case {
        u32 region;
        u32 first;
        u32 end;
    };
    const Case cases[] = {{0, 0, 7680}, {4, 7680, 8192}, {1, 8192, 10752}, {3, 10752, 11264}, {2, 11264, 11264}};
    for (const Case& c : cases) {
        u32 first = 0xDEAD;
        u32 end = 0xDEAD;
        ASSERT_EQ(HwaGetFifoBoundaries(handle_, c.region, &first, &end), 0u) << c.region;
        EXPECT_EQ(first, c.first) << "region " << c.region;
        EXPECT_EQ(end, c.end) << "region " << c.region;
    }

    // Two dwords of one line of region 3: the second write keeps the first (the line is loaded first).
    ASSERT_EQ(HwaWriteFifo32(handle_, 10752 + 5, 0xA5A5F00Du), 0u);
    ASSERT_EQ(HwaWriteFifo32(handle_, 10752 + 6, 0x12345678u), 0u);
    const std::vector<u8>& memory = Mac().dma().packetBuffer();
    EXPECT_EQ(MemoryDword(memory, 4 * (10752 + 5)), 0xA5A5F00Du);
    EXPECT_EQ(MemoryDword(memory, 4 * (10752 + 6)), 0x12345678u);
    u32 value = 0;
    ASSERT_EQ(HwaReadFifo32(handle_, 10752 + 5, &value), 0u);
    EXPECT_EQ(value, 0xA5A5F00Du);
    // The extended read ignores the region.
    value = 0;
    ASSERT_EQ(HwaReadFifo32Ex(handle_, 4, 10752 + 6, &value), 0u);
    EXPECT_EQ(value, 0x12345678u);

    // Beyond the FIFO: refused before any line access, the extended read too (its line address would
    // alias an index 64 KB further on to this same line).
    hwahost::sim::ClearTrace();
    value = 0xFFFF;
    EXPECT_EQ(HwaReadFifo32(handle_, 11264, &value), 1u);
    EXPECT_EQ(HwaWriteFifo32(handle_, 11264, 1), 1u);
    EXPECT_EQ(HwaReadFifo32Ex(handle_, 3, 11264, &value), 1u);
    EXPECT_EQ(HwaReadFifo32Ex(handle_, 4, 0x10000 + 10752 + 6, &value), 1u);
    EXPECT_FALSE(LineControlWritten());
    EXPECT_EQ(value, 0xFFFFu);
}

TEST_F(KeltoPbFifoTest, FifoTestModeSwitchesBit16Only) {
    BootModel("gbe-g129");
    Poke(VESK_HUB_REG_100C, 0x00000001u);
    ASSERT_EQ(HwaSetFifoTestMode(handle_, 1), 0u);
    EXPECT_EQ(Peek(VESK_HUB_REG_100C), 0x00010001u);
    EXPECT_TRUE(Mac().dma().fifoTestMode());
    // Only 1 switches it on: any other value switches it off.
    ASSERT_EQ(HwaSetFifoTestMode(handle_, 2), 0u);
    EXPECT_EQ(Peek(VESK_HUB_REG_100C), 0x00000001u);
    EXPECT_FALSE(Mac().dma().fifoTestMode());

    // The target board's hub (library MAC 58) has the switch too.
    Boot();
    ASSERT_EQ(Open(), 0u);
    Poke(VESK_HUB_REG_100C, 0x00010000u);
    ASSERT_EQ(HwaSetFifoTestMode(handle_, 0), 0u);
    EXPECT_EQ(Peek(VESK_HUB_REG_100C), 0u);
}

TEST_F(KeltoPbFifoTest, PacketBufferWindowsArePagedPerSideAndPort) {
    BootModel("gbe-g129");
    HWA_KELTO_ADAPTER_INTERFACE* iface = Interface();
    const u32 savedTx = iface->TxQueueCount;
    const u32 savedRx = iface->RxQueueCount;
    iface->TxQueueCount = 4;
    iface->RxQueueCount = 4;
    EXPECT_EQ(HwaGetPacketBufferSize(handle_), 4u * 384 + 4u * 256);
    u32 first = 0xDEAD;
    u32 end = 0xDEAD;
    ASSERT_EQ(HwaGetPacketBufferPartition(handle_, 0, &first, &end), 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 256u);
    ASSERT_EQ(HwaGetPacketBufferPartition(handle_, 1, &first, &end), 0u);
    EXPECT_EQ(first, 256u);
    EXPECT_EQ(end, 640u);

    // Function 6 is LAN port 2: its share starts 2 x 768 dwords in.
    const u32 port = _HwaKeltoGetPortNumber(handle_);
    ASSERT_EQ(port, 2u);
    auto& dma = Mac().dma();
    // Receive index 10 -> dword 1546 = page 1, dword 522; transmit index 300 -> 44 + 1536 = page 1, 556.
    Poke(VESK_PB_PAGE_RX, 0x00000001u);
    Poke(VESK_PB_WINDOW_RX + 4 * 522, 0x0BADC0DEu);
    Poke(VESK_PB_PAGE_TX, 0x00000001u);
    Poke(VESK_PB_WINDOW_TX + 4 * 556, 0xCAFEF00Du);
    Poke(VESK_PB_PAGE_RX, 0x00000002u);
    Poke(VESK_PB_PAGE_TX, 0x00000102u);
    EXPECT_EQ(MemoryDword(dma.packetBufferWindowMemory(1), 4 * (1024 + 556)), 0xCAFEF00Du);

    u32 value = 0;
    ASSERT_EQ(HwaReadPacketBuffer32(handle_, 300, &value), 0u);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_EQ(Peek(VESK_PB_PAGE_TX), 0x00000101u) << "bits 1:0 replaced, the rest kept";
    ASSERT_EQ(HwaReadPacketBuffer32(handle_, 10, &value), 0u);
    EXPECT_EQ(value, 0x0BADC0DEu);
    EXPECT_EQ(Peek(VESK_PB_PAGE_RX), 0x00000001u);
    EXPECT_EQ(HwaReadPacketBuffer32(handle_, 640, &value), 1u) << "beyond the packet buffer";

    iface->TxQueueCount = savedTx;
    iface->RxQueueCount = savedRx;
}

TEST_F(KeltoPbFifoTest, G126FifoBySizeCodesRegionsAndPortShares) {
    BootModel("gbe-g124", "chip = \"g126\"\nnvm = \"port.nvm\"");
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), static_cast<u32>(HWA_KELTO_MAC_G126));
    // Size codes 0: 0x9000 receive and 0x5000 transmit bytes.
    EXPECT_EQ(HwaGetFifoSize(handle_), 0xE000u);
    const u32 port = _HwaKeltoGetPortNumber(handle_);
    ASSERT_EQ(port, 2u);
    ASSERT_EQ(Interface()->Hw.bus.function, 2u);

    // b = 0x9000 is the transmit region (1), at the port's share T x port of its memory.
    ASSERT_EQ(HwaWriteFifo32(handle_, 0x2401, 0x600DF00Du), 0u);
    const std::vector<u8>& memory = Mac().dma().packetBuffer();
    EXPECT_EQ(MemoryDword(memory, 0x40000 + 0x5000 * 2 + 4), 0x600DF00Du);
    u32 value = 0;
    ASSERT_EQ(HwaReadFifo32(handle_, 0x2401, &value), 0u);
    EXPECT_EQ(value, 0x600DF00Du);
    // Receive side: region 0 at R x port.
    ASSERT_EQ(HwaWriteFifo32(handle_, 3, 0x11223344u), 0u);
    EXPECT_EQ(MemoryDword(memory, 0x9000 * 2 + 12), 0x11223344u);
    // Region 4 reads the receive memory without the port's share.
    Mac().dma().packetBuffer()[0x20] = 0x5A;
    ASSERT_EQ(HwaReadFifo32Ex(handle_, 4, 8, &value), 0u);
    EXPECT_EQ(value, 0x5Au);

    Poke(VESK_FUNC_STATE, VESK_FUNC_STATE_PORT0 | VESK_FUNC_STATE_PORT2);
    struct Case {
        u32 region;
        u32 first;
        u32 end;
    };
    const Case cases[] = {{0, 0, 0x2400}, {1, 0x2400, 0x3800}, {4, 0x12000 / 4, 0x9200}};
    for (const Case& c : cases) {
        u32 first = 0;
        u32 end = 0;
        ASSERT_EQ(HwaGetFifoBoundaries(handle_, c.region, &first, &end), 0u);
        EXPECT_EQ(first, c.first) << "region " << c.region;
        EXPECT_EQ(end, c.end) << "region " << c.region;
    }

    // Code 2 for both: 0x24000 + 0x14000 bytes.
    Poke(VESK_RXPBS_G125, 2);
    Poke(VESK_TXPBS_G125, 2);
    EXPECT_EQ(HwaGetFifoSize(handle_), 0x38000u);
    Poke(VESK_RXPBS_G125, 0);
    Poke(VESK_TXPBS_G125, 0);

    // An index whose byte offset passes 4 GB is beyond the FIFO, not a wrap to its start.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaReadFifo32(handle_, 0x40000000u, &value), 1u);
    EXPECT_EQ(HwaWriteFifo32(handle_, 0x40000003u, 0), 1u);
    EXPECT_EQ(HwaReadFifo32Ex(handle_, 0, 0x40000000u, &value), 1u);
    EXPECT_EQ(HwaReadFifo32(handle_, 0x3800, &value), 1u);
    // A transmit-side region asked for with an index of the receive part.
    EXPECT_EQ(HwaReadFifo32Ex(handle_, 1, 0x23FF, &value), 1u);
    EXPECT_FALSE(LineControlWritten());
}

} // namespace
