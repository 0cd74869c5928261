// Statistics, packet-FIFO and internal-buffer access and the capability answers of a 10-gigabit
// adapter on the xgbe model.
#include <array>
#include <cstring>

#include "device_api2.h"
#include "module3/tundro_stats.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// Checks adapter-wide operations against a simulated chip. A test boots a chip by name and opens
// it, presets registers or adapter fields directly, then calls an operation through handle_ and
// compares its status, its output values and the registers it leaves behind. Presets must follow
// the boot they are meant for, and several tests boot another chip part way through because the
// expected registers or values depend on the chip.
class TundroStats : public TundroTest {
  protected:
    // A failed assertion here leaves only this helper, not the calling test, which would go on
    // with an adapter that did not open.
    void BootChip(const std::string& chip, std::optional<u8> revision = std::nullopt) {
        Boot(chip, "", 0, std::nullopt, revision);
        ASSERT_EQ(Open(), 0u);
    }
    void SetReg(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

TEST_F(TundroStats, StatisticsAccumulateTheClearOnReadRegisters) {
    BootChip("t102");
    // 200 counters of 8 bytes make the 1600 bytes the call needs. A buffer of 1599 must be refused
    // before a register is read, because reading would clear counts that then have nowhere to go.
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
    // The previous read left the register at 0, so the total 5 + 2 = 7 can only come from a sum
    // the driver keeps itself.
    SetReg(0x4004, 2);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, counters.data(), 1600), 0u);
    EXPECT_EQ(counters[1], 7u) << "accumulated";
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), 0u);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, counters.data(), 1600), 0u);
    EXPECT_EQ(counters[1], 0u);
}

TEST_F(TundroStats, FifoWordsThroughTheirWindows) {
    BootChip("t102");
    // Sizes are in bytes, FIFO addresses in dwords: receive covers 0x80000 / 4 = 0x20000 dwords,
    // and transmit follows with 0x28000 / 4 = 0xA000 more, ending at 0x2A000.
    Interface()->rx_packet_buffer_size = 0x80000;
    Interface()->tx_packet_buffer_size = 0x28000;
    // The access registers keep the line address; their strobes (bit 31 store, bit 30 load) clear
    // themselves once the model has moved the data.
    ASSERT_EQ(HwaWriteFifo32(handle_, 0x20000, 0xA5A5A5A5), 0u);
    u32 value = 0;
    ASSERT_EQ(HwaReadFifo32(handle_, 0x20000, &value), 0u) << "the first transmit dword";
    EXPECT_EQ(Peek(0xC600), 0u);
    EXPECT_EQ(value, 0xA5A5A5A5u);
    EXPECT_EQ(Model().fifoWord(1, 0), 0xA5A5A5A5u);
    ASSERT_EQ(HwaWriteFifo32(handle_, 0x20000 + 5, 0x1234), 0u);
    EXPECT_EQ(Peek(0xC600), 0x20u) << "a doubled line address on the t102";
    EXPECT_EQ(Peek(0xC614), 0x1234u);
    EXPECT_EQ(Model().fifoWord(1, 5), 0x1234u);
    ASSERT_EQ(HwaWriteFifo32(handle_, 9, 0x77), 0u) << "receive FIFO";
    EXPECT_EQ(Peek(0x3600), 0x20u);
    EXPECT_EQ(Peek(0x3614), 0x77u);
    EXPECT_EQ(Model().fifoWord(0, 9), 0x77u);
    EXPECT_EQ(HwaReadFifo32(handle_, (0x80000 + 0x28000) / 4, &value), 1u) << "past the end";
    // Times 4 this address is 2 to the power 32, which is 0 in 32 bits, so a range check on a
    // 32-bit byte address would take it for the first receive dword.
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
    // Mss stays at 1460 so that payload length and flags are the sole difference from the previous
    // call. The change mark is set anew by each call, going 1, 0, 1 here.
    context.PayloadLength = 900;
    context.HeaderFlags = 3;
    ASSERT_EQ(_HwaTundroSetTransmitOffloadContext(handle_, &context), 0u);
    EXPECT_EQ(Adapter()->TxOffloadContext.ContextChanged, 0) << "payload and flags alone";
    context.IpHeaderLength = 20;
    ASSERT_EQ(_HwaTundroSetTransmitOffloadContext(handle_, &context), 0u);
    EXPECT_EQ(Adapter()->TxOffloadContext.ContextChanged, 1);
}

TEST_F(TundroStats, ChipIdentificationDecodesTheFuses) {
    // Fields are bit-reversed: bits 5:2 = 0b0110 is field B 6 (valid), 0b1111 is 15 (not valid).
    struct Case {
        const char* chip;
        u32 low, high;
        HWA_STATUS status;
        u8 valid, b, gFlag, hFlag, i;
    };
    // Bits 5:2 of 0x18 read 0110 in both directions, while the 0x04 of the t101 gives 0001, which
    // reversed is 8. The second row shows that a result refused as not valid still fills in the
    // raw value and the decoded fields.
    for (const Case& c : {
             Case{"t102", 0x00000018, 0x00000000, 0, 1, 6, 0, 0, 0},
             Case{"t102", 0x0000103C, 0x80000000, 0xC86A0003, 0, 15, 1, 0, 1},
             Case{"t104", 0x00080018, 0x00000000, 0, 1, 6, 0, 1, 0},
             Case{"t101", 0x00000004, 0x00040000, 0, 1, 8, 0, 0, 1},
         }) {
        Boot(c.chip,
             "fuse_low = " + std::to_string(c.low) + "\nfuse_high = " + std::to_string(c.high) + "\n");
        ASSERT_EQ(Open(), 0u);
        HWA_TUNDRO_CHIP_ID id{};
        EXPECT_EQ(HwaFamilyOperation3(handle_, &id), c.status) << c.chip << " " << c.low;
        EXPECT_EQ(id.raw, u64(c.high) << 32 | c.low);
        EXPECT_EQ(id.valid, c.valid);
        EXPECT_EQ(id.id_field_b, c.b);
        EXPECT_EQ(id.id_field_g_flag, c.gFlag);
        EXPECT_EQ(id.id_field_h_flag, c.hFlag);
        EXPECT_EQ(id.id_field_i, c.i);
    }
    // The t101's field E: reversed bits 35:22 divided by 16, field F their low four bits.
    Boot("t101", "fuse_low = 0x00400018\nfuse_high = 0\n");
    ASSERT_EQ(Open(), 0u);
    HWA_TUNDRO_CHIP_ID id{};
    ASSERT_EQ(HwaFamilyOperation3(handle_, &id), 0u);
    // Bit 22 is the lowest of the 14 bits 35:22, so reversal makes it the highest, 0x2000. Divided
    // by 16 that is 0x200, and the low four bits are 0.
    EXPECT_EQ(id.id_field_e, 0x2000u / 16);
    EXPECT_EQ(id.id_field_f, 0u);
    // No fuses: nothing decoded.
    BootChip("t102");
    id = HWA_TUNDRO_CHIP_ID{};
    EXPECT_EQ(HwaFamilyOperation3(handle_, &id), 0xC86A0003u);
    EXPECT_EQ(id.raw, 0u);
}

TEST_F(TundroStats, DceArbiterSwitchesClassesOnAndOff) {
    BootChip("t102");
    SetReg(0x2430, 0x40);
    u32 classes = 0;
    // The queue selection belongs to the data path: its answer is the operation's.
    const HWA_STATUS on = HwaSetDceArbiterMode(handle_, TRUE, &classes);
    EXPECT_EQ(on, HwaSetCurrentRxQueue(handle_, 16 * 7));
    EXPECT_EQ(classes, 8u);
    EXPECT_EQ(Peek(0x2430) & 0x40, 0u);
    EXPECT_EQ(Peek(0x5818) & 0x2, 0x2u);
    EXPECT_EQ(Peek(0x8120) & 0xD, 0xDu);
    // In octal 0xFAC688 is 76543210: three bits for each of eight entries, entry n holding n.
    EXPECT_EQ(Peek(0x3020), 0xFAC688u);
    EXPECT_EQ(Peek(0xC800), 0xFAC688u);
    ASSERT_EQ(HwaSetDceArbiterMode(handle_, FALSE, &classes), 0u);
    EXPECT_EQ(Peek(0x2430) & 0x40, 0x40u);
    EXPECT_EQ(Peek(0x3020), 0u);
    EXPECT_EQ(Peek(0xC800), 0u);

    // The t101 has the 0x40 bit in register 0x3D00 instead of 0x2430, and bit 31 of 0x50A0 follows
    // the mode on and off.
    BootChip("t101");
    SetReg(0x3D00, 0x40);
    (void)HwaSetDceArbiterMode(handle_, TRUE, &classes);
    EXPECT_EQ(Peek(0x3D00) & 0x40, 0u);
    EXPECT_EQ(Peek(0x50A0) & 0x80000000u, 0x80000000u);
    EXPECT_EQ(Peek(0x3020), 0u) << "no priority maps on the t101";
    ASSERT_EQ(HwaSetDceArbiterMode(handle_, FALSE, &classes), 0u);
    EXPECT_EQ(Peek(0x3D00) & 0x40, 0x40u);
    EXPECT_EQ(Peek(0x50A0) & 0x80000000u, 0u);
}

} // namespace
