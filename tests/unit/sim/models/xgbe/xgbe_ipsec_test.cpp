// The 10-gigabit model's security engines on the data path, over the MAC loopback: a frame that asks
// for Lanseal leaves tagged and comes back checked and untagged, an IPsec frame leaves with the integrity
// check value of its transmit entry and comes back marked with the verdict of the receive entry that
// holds its SPI and destination; each fault shows in the write-back's code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xgbe_dma_rig.h"

namespace xgbetest {
namespace {

constexpr std::uint32_t kAdvancedData = 0x2B300000; // end of packet, report status
constexpr std::uint32_t kContextClass = 0x20200000;
constexpr std::uint32_t kAskLanseal = 1u << 18; // data dword 2
constexpr std::uint32_t kAskIpsec = 1u << 10;   // data dword 3
constexpr std::uint32_t kContextEsp = 1u << 13; // context dword 2
constexpr std::uint32_t kApplied = 1u << 17;    // write-back status/error
constexpr std::uint32_t kWbEsp = 1u << 12;      // write-back dword 0
constexpr std::uint32_t kWbAh = 1u << 13;       // write-back dword 0
constexpr std::size_t kTagged = 16 + 16;        // the security tag and the check value

// A port in MAC loopback whose receive queue 0 writes advanced write-backs.
struct Loop {
    explicit Loop(const std::string& chip, const std::string& keys = "") : rig(chip, keys) {
        rig.setUp(0);
        rig.wr(0x2100, 2 | 1u << 25);
        rig.wr(0x4240, 1u << 15);
        rig.wr(0x4330, 1);
    }
    // Sends the frame with a context descriptor (its dword 1 and 2) and an advanced data descriptor
    // (the bits of its dword 2 and 3).
    void send(const std::vector<std::uint8_t>& frame, std::uint32_t context1, std::uint32_t context2,
              std::uint32_t data2, std::uint32_t data3) {
        rig.m().physWriteBlock(rig.txBuffer(), frame.data(), frame.size());
        const std::uint64_t context = rig.txRing(), data = rig.txRing() + 16;
        rig.m().physWrite(context, 4, 0);
        rig.m().physWrite(context + 4, 4, context1);
        rig.m().physWrite(context + 8, 4, kContextClass | context2);
        rig.m().physWrite(context + 12, 4, 0);
        rig.m().physWrite(data, 8, rig.txBuffer());
        rig.m().physWrite(data + 8, 4, kAdvancedData | data2 | std::uint32_t(frame.size()));
        rig.m().physWrite(data + 12, 4, data3 | std::uint32_t(frame.size()) << 14);
        rig.wr(DmaRig::TxBlock(0) + 0x18, 2);
    }
    std::uint32_t writeback(unsigned w) { return std::uint32_t(rig.m().physRead(rig.rxRing() + 4 * w, 4)); }
    std::vector<std::uint8_t> received() {
        std::vector<std::uint8_t> got(writeback(3) & 0xFFFF);
        rig.m().physReadBlock(rig.rxBuffer(0), got.data(), got.size());
        return got;
    }
    DmaRig rig;
};

// ---- Lanseal -----------------------------------------------------------------------------------------

// The channel of station 02:11:22:33:44:55, the same key on both sides, protect and validate mode 2.
void ProgramLanseal(DmaRig& rig, std::uint32_t rxChannelLow) {
    rig.wr(0x8A04, 0xFFFF00u | 2u | 1u << 5);
    rig.wr(0x8A08, 0x33221102u);
    rig.wr(0x8A0C, 0x5544u);
    rig.wr(0x8A14, 0x01000000u); // packet number 1, byte-swapped
    rig.wr(0x8F04, 2u << 2 | 1u << 7);
    rig.wr(0x8F08, rxChannelLow);
    rig.wr(0x8F0C, 0x5544u);
    for (unsigned w = 0; w < 4; ++w) {
        rig.wr(0x8A1C + 4 * w, 0x0BADC0DEu + w);
        rig.wr(0x8F20 + 4 * w, 0x0BADC0DEu + w);
    }
}

TEST(XgbeIpsec, LansealTagsTheFramesThatAskAndTheReceiverChecksAndUntagsThem) {
    struct Case {
        const char* name;
        const char* chip;
        const char* keys;
        std::uint32_t ask;
        std::uint32_t rxChannelLow;
        bool rxOn;
        std::uint32_t applied, code;
        std::size_t extra; // bytes the received frame has beyond the sent one
    };
    const Case cases[] = {
        {"accepted", "t102", "", kAskLanseal, 0x33221102u, true, kApplied, 0, 0},
        {"accepted on the t106_a", "t106_a", "", kAskLanseal, 0x33221102u, true, kApplied, 0, 0},
        {"another channel", "t104", "", kAskLanseal, 0x33221199u, true, kApplied, 1, kTagged},
        {"a wrong check value", "t105", "lanseal_bad_icv = 1\n", kAskLanseal, 0x33221102u, true, kApplied, 2,
         kTagged},
        {"receive off", "t102", "", kAskLanseal, 0x33221102u, false, 0, 0, kTagged},
        {"not asked", "t102", "", 0, 0x33221102u, true, 0, 0, 0},
        {"no engine on the t101", "t101", "", kAskLanseal, 0x33221102u, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l(c.chip, c.keys);
        ProgramLanseal(l.rig, c.rxChannelLow);
        if (!c.rxOn)
            l.rig.wr(0x8F04, 0);
        const std::vector<std::uint8_t> frame = DmaRig::Frame(100);
        l.send(frame, 0, 0, c.ask, 0);
        ASSERT_EQ(l.rig.model().dma().framesReceived(), 1u);
        EXPECT_EQ(l.writeback(2) & kApplied, c.applied);
        EXPECT_EQ((l.writeback(2) >> 27) & 3u, c.code);
        const std::vector<std::uint8_t> got = l.received();
        ASSERT_EQ(got.size(), frame.size() + c.extra);
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 12, got.begin()));
        EXPECT_TRUE(std::equal(frame.begin() + 12, frame.end(),
                               got.begin() + std::ptrdiff_t(12 + (c.extra ? 16 : 0))));
        if (c.extra != 0) {
            EXPECT_EQ(got[12], 0x88);
            EXPECT_EQ(got[13], 0xE5);
        }
    }
}

// The packet number the tag carries counts up from the one software wrote.
TEST(XgbeIpsec, LansealPacketNumberCountsUp) {
    Loop l("t102");
    ProgramLanseal(l.rig, 0x33221102u);
    l.rig.wr(0x8F04, 0); // frames come back tagged
    l.send(DmaRig::Frame(80), 0, 0, kAskLanseal, 0);
    const std::vector<std::uint8_t> got = l.received();
    ASSERT_GE(got.size(), 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 16, got.begin() + 20),
              (std::vector<std::uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(l.rig.rd(0x8A14), 0x02000000u);
}

// A queue that coalesces TCP segments still writes a checked Lanseal frame back at once, with the
// engine's result: a coalesced write-back could not carry it.
TEST(XgbeIpsec, ACheckedLansealFrameIsNotCoalesced) {
    for (const bool tagged : {true, false}) {
        SCOPED_TRACE(tagged ? "tagged" : "plain");
        Loop l("t102");
        ProgramLanseal(l.rig, 0x33221102u);
        l.rig.wr(0x102C, 1); // RSCCTL of queue 0
        // IPv4, TCP with ACK and data: a segment the coalescing would hold.
        std::vector<std::uint8_t> frame = DmaRig::Frame(200);
        std::fill(frame.begin() + 12, frame.begin() + 54, 0);
        frame[12] = 0x08;
        frame[14] = 0x45;
        frame[16] = 0;
        frame[17] = std::uint8_t(frame.size() - 14);
        frame[22] = 64;
        frame[23] = 6;
        frame[46] = 0x50; // data offset 5
        frame[47] = 0x10; // ACK
        l.send(frame, 0, 0, tagged ? kAskLanseal : 0, 0);
        EXPECT_EQ(l.writeback(2) & 1u, tagged ? 1u : 0u) << "written back at once only when checked";
        EXPECT_EQ(l.writeback(2) & kApplied, tagged ? kApplied : 0u);
    }
}

// ---- IPsec -------------------------------------------------------------------------------------------

constexpr std::size_t kL4 = 34;
constexpr std::size_t kFrameBytes = 120;
constexpr std::size_t kAhBytes = 36;            // 12 fixed bytes, 8 more, the 16-byte check value
constexpr std::uint32_t kSpiOne = 0x01000000u;  // 00 00 00 01 as the registers hold it
constexpr std::uint32_t kAddress = 0x0100A8C0u; // 192.168.0.1

// An IPv4 frame to 192.168.0.1 carrying ESP or AH with SPI 1, its check value zero.
std::vector<std::uint8_t> IpsecFrame(bool esp) {
    std::vector<std::uint8_t> f = DmaRig::Frame(kFrameBytes);
    std::fill(f.begin() + 12, f.end(), 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[17] = std::uint8_t(kFrameBytes - 14);
    f[22] = 64;
    f[23] = esp ? 50 : 51;
    const std::uint8_t dst[4] = {0xC0, 0xA8, 0x00, 0x01};
    std::copy(std::begin(dst), std::end(dst), f.begin() + 30);
    f[kL4 + (esp ? 3 : 7)] = 1;
    if (!esp)
        f[kL4 + 1] = std::uint8_t(kAhBytes / 4 - 2);
    for (std::size_t i = kL4 + (esp ? 8 : kAhBytes); i < (esp ? kFrameBytes - 16 : kFrameBytes); ++i)
        f[i] = std::uint8_t(i);
    return f;
}

// Receive address entry 0 with 192.168.0.1, SPI entry 5 with SPI 1 for it and key entry 5 (ESP or AH);
// transmit entry 3; both engines on. The key words and salt start at `txKey` on the transmit side.
void ProgramIpsec(DmaRig& rig, bool entryEsp, std::uint32_t txKey) {
    constexpr std::uint32_t kStore = 1u << 31, kOn = 1;
    rig.wr(0x8E10, kAddress);
    rig.wr(0x8E00, kOn | 1u << 1 | 0u << 3 | kStore);
    rig.wr(0x8E14, kSpiOne);
    rig.wr(0x8E18, 0);
    rig.wr(0x8E00, kOn | 2u << 1 | 5u << 3 | kStore);
    for (unsigned w = 0; w < 5; ++w)
        rig.wr(0x8E1C + 4 * w, 0x1000u + w);
    rig.wr(0x8E30, 1u | (entryEsp ? 1u << 2 : 0));
    rig.wr(0x8E00, kOn | 3u << 1 | 5u << 3 | kStore);
    rig.wr(0x8904, txKey + 4);
    for (unsigned w = 0; w < 4; ++w)
        rig.wr(0x8908 + 4 * w, txKey + w);
    rig.wr(0x8900, kOn | 3u << 3 | kStore);
}

TEST(XgbeIpsec, IpsecFramesLeaveWithTheirCheckValueAndComeBackWithTheReceiveEntrysVerdict) {
    struct Case {
        const char* name;
        const char* keys;
        bool esp, entryEsp;
        std::uint32_t txKey; // 0x1000 is the receive entry's key
        bool rxOn;
        std::uint32_t word0, applied, code;
    };
    const Case cases[] = {
        {"ESP", "", true, true, 0x1000, true, kWbEsp, kApplied, 0},
        {"AH", "", false, false, 0x1000, true, kWbAh, kApplied, 0},
        {"AH on an ESP entry", "", false, true, 0x1000, true, kWbAh, kApplied, 1},
        {"another key", "", true, true, 0x2000, true, kWbEsp, kApplied, 2},
        {"a wrong check value", "ipsec_bad_icv = 1\n", true, true, 0x1000, true, kWbEsp, kApplied, 2},
        {"receive off", "", true, true, 0x1000, false, kWbEsp, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l("t104", c.keys);
        ProgramIpsec(l.rig, c.entryEsp, c.txKey);
        if (!c.rxOn)
            l.rig.wr(0x8E00, 0);
        const std::vector<std::uint8_t> frame = IpsecFrame(c.esp);
        l.send(frame, 3, c.esp ? kContextEsp : 0, 0, kAskIpsec);
        ASSERT_EQ(l.rig.model().dma().framesReceived(), 1u);
        EXPECT_EQ(l.writeback(0) & (kWbEsp | kWbAh), c.word0);
        EXPECT_EQ(l.writeback(2) & kApplied, c.applied);
        EXPECT_EQ((l.writeback(2) >> 27) & 3u, c.code);
        // Only the check value changed, and it was filled in.
        const std::vector<std::uint8_t> got = l.received();
        const std::size_t icv = c.esp ? kFrameBytes - 16 : kL4 + kAhBytes - 16;
        ASSERT_GE(got.size(), frame.size());
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + std::ptrdiff_t(icv), got.begin()));
        EXPECT_TRUE(std::equal(frame.begin() + std::ptrdiff_t(icv + 16), frame.end(),
                               got.begin() + std::ptrdiff_t(icv + 16)));
        EXPECT_NE(std::vector<std::uint8_t>(got.begin() + std::ptrdiff_t(icv),
                                            got.begin() + std::ptrdiff_t(icv + 16)),
                  std::vector<std::uint8_t>(16, 0));
    }
}

} // namespace
} // namespace xgbetest
