// Transmit offloads on the target board: the offload switch's registers and refusals, the context and
// data descriptor words the per-packet builder produces in both formats, and frames that leave the
// controller with their checksums filled and TCP payloads cut into segments, checked by parsing what
// went on the wire (tests/support/frames.h, independent of the device model).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "frames.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "txrx_fixture.h"

namespace {

using txrxtest::Tap;
namespace fr = kestrup_test::frames;

constexpr u8 kDst[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};

// A TCP/IPv4 context: MAC 14, IP 20 (checksum at 10), TCP 20 at 34 (checksum at 50).
HWA_TRANSMIT_OFFLOAD_CONTEXT TcpContext(u32 mss = 0, u16 payload = 0) {
    HWA_TRANSMIT_OFFLOAD_CONTEXT c{};
    c.HeaderFlags = 0x11;
    c.MacHeaderLength = 14;
    c.IpHeaderLength = 20;
    c.IpVersion = 1;
    c.L4HeaderLength = 20;
    c.L4Protocol = 1;
    c.L4ChecksumStart = 34;
    c.L4ChecksumOffset = 50;
    c.IpChecksumOffset = 10;
    c.Mss = mss;
    c.PayloadLength = payload;
    return c;
}

class KeltoTxOffloadTest : public txrxtest::TxRxTest {
  protected:
    void SetUp() override {
        OpenTxRx();
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        Adapter()->OffloadCapabilities = 0xFFFFFFFFu;
        InstallTap();
    }
    u32 Register(u32 offset) { return Mac().peek(offset); }
    // Extended/advanced descriptors on every queue, the tail kept from the controller.
    void Descriptors(u32 mac) {
        SetLibraryMac(mac);
        ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
        Tap().overlay[TxQ(0).TailRegister] = 0;
    }
    // Sends a 100-byte frame with the adapter's mode and context and returns the descriptors stored.
    std::vector<std::array<u32, 4>> Send(u32 mode, const HWA_TRANSMIT_OFFLOAD_CONTEXT& context,
                                         HWA_STATUS expected = HWA_SUCCESS) {
        Adapter()->OffloadMode = mode;
        Adapter()->TxOffloadContext = context;
        const u32 first = TxQ(0).NextToUse;
        std::vector<u8> frame(100, 0x5A);
        EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, frame.data(), 100, nullptr), expected);
        std::vector<std::array<u32, 4>> out;
        for (u32 i = first; i != TxQ(0).NextToUse; i = (i + 1) % TxQ(0).DescriptorCount) {
            out.push_back(Descriptor(TxQ(0).RingPhysical, i));
        }
        return out;
    }
};

TEST_F(KeltoTxOffloadTest, OffloadSwitchRegisters) {
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x2000), 0u);
    EXPECT_EQ(Register(VESK_TX_CTRL) & VESK_TX_CTRL_TSO_ENABLE, VESK_TX_CTRL_TSO_ENABLE);
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0), 0u);
    EXPECT_EQ(Register(VESK_TX_CTRL) & VESK_TX_CTRL_TSO_ENABLE, VESK_TX_CTRL_TSO_ENABLE) << "never cleared";

    // The receive checksum bits, one per mode bit; only bit 11's switch-on speaks.
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    (void)Messages();
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x400070), 0u);
    EXPECT_EQ(Register(VESK_RXCSUM), 0xF00u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Checksum offload mode enabled"});
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x70), 0u);
    EXPECT_EQ(Register(VESK_RXCSUM), 0x700u);
    EXPECT_TRUE(Messages().empty()) << "removing bit 0x400000 prints nothing";
    // TCP receive checksums swapped for UDP: bit 9 serves both and stays on.
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x90), 0u);
    EXPECT_EQ(Register(VESK_RXCSUM), 0x300u);
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0), 0u);
    EXPECT_EQ(Register(VESK_RXCSUM), 0u);

    // Below library MAC type 20 there are no offloads.
    SetLibraryMac(HWA_KELTO_MAC_G108);
    EXPECT_EQ(_HwaKeltoSetOffloadMode(handle_, 0x1), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_HwaKeltoSetOffloadMode(nullptr, 0x1), HWA_ADAPTER_HANDLE_INVALID);
}

// Refused before any step runs, whichever of the two is added: no register is written, so the hardware
// stays what the kept mode says.
TEST_F(KeltoTxOffloadTest, IpSecAndLansealTogetherAreRefused) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    auto writes = [] {
        return std::count_if(Tap().log.begin(), Tap().log.end(),
                             [](const txrxtest::RegisterAccess& a) { return a.write; });
    };
    Tap().log.clear();
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0xC000), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0u) << "a refused mode is not kept";
    EXPECT_EQ(writes(), 0) << "Lanseal not switched on";
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x100C000), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(writes(), 0);
    // Lanseal added to a mode that has IPsec.
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x8000), 0u);
    Tap().log.clear();
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0xC000), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0x8000u) << "IPsec stays on in the hardware and in the record";
    // Below library MAC type 20 the refusal comes before any step too: the mode the adapter had stays.
    SetLibraryMac(HWA_KELTO_MAC_G108);
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x2000), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0x8000u);
}

TEST_F(KeltoTxOffloadTest, TsoContextForTcpOverIpv4) {
    Descriptors(HWA_KELTO_MAC_G125);
    const auto d = Send(0x2000, TcpContext(1460, 8000));
    ASSERT_EQ(d.size(), 2u) << "the context goes ahead of the data";
    EXPECT_EQ(d[0], (std::array<u32, 4>{14u << 9 | 20u, 0, 0x20200C00u, 1460u << 16 | 20u << 8}));
    EXPECT_EQ(d[1][2] & 0xFFFF0000u, 0xAB300000u) << "advanced data with TCP segmentation (bit 31)";
    EXPECT_EQ(d[1][3], 8000u << 14 | 0x300u) << "payload 8000, both checksums inserted";
}

TEST_F(KeltoTxOffloadTest, ChecksumContexts) {
    struct Case {
        const char* what;
        u32 mac;
        u32 mode;
        u16 flags;
        u16 l4;
        std::vector<std::array<u32, 4>> expected; // words 0-1 of the data descriptor not compared
    };
    const std::vector<Case> cases = {
        {"advanced TCP and IPv4",
         HWA_KELTO_MAC_G125,
         0x5,
         0x11,
         1,
         {{0x1C14, 0, 0x20200C00, 0}, {0, 0, 0x2B300064, 100u << 14 | 0x300}}},
        {"advanced SCTP",
         HWA_KELTO_MAC_G125,
         0x200000,
         0x31,
         2,
         {{0x1C14, 0, 0x20201400, 0}, {0, 0, 0x2B300064, 100u << 14 | 0x200}}},
        {"extended TCP and IPv4",
         HWA_KELTO_MAC_G123,
         0x5,
         0x11,
         1,
         {{0x0021180E, 0x3222, 0x23000000, 0}, {0, 0, 0x2B100064, 0x300}}},
        {"TCP checksum asked, UDP packet",
         HWA_KELTO_MAC_G125,
         0x4,
         0x20,
         0,
         {{0, 0, 0x2B300064, 100u << 14}}},
    };
    for (const Case& c : cases) {
        Descriptors(c.mac);
        HWA_TRANSMIT_OFFLOAD_CONTEXT context = TcpContext();
        context.HeaderFlags = c.flags;
        context.L4Protocol = c.l4;
        auto d = Send(c.mode, context);
        ASSERT_EQ(d.size(), c.expected.size()) << c.what;
        d.back()[0] = d.back()[1] = 0;
        EXPECT_EQ(d, c.expected) << c.what;
    }
}

TEST_F(KeltoTxOffloadTest, SecurityTimeStampAndBcnSteps) {
    Descriptors(HWA_KELTO_MAC_G125);
    // TSO with time stamps: the time-stamp request does not cancel the segmentation context the data
    // descriptor refers to; both go out.
    auto d = Send(0x12000, TcpContext(1460, 8000));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0][3], 1460u << 16 | 20u << 8) << "the segmentation context";
    EXPECT_EQ(d[1][2] & 0x80080000u, 0x80080000u) << "segmentation and the time-stamp request";

    // IPsec: the current association's index and protocol, the trailer length.
    HWA_IPSEC_SA table[4] = {};
    table[2].Mode = 2;
    table[3].Mode = 1;
    const HWA_IPSEC_CONFIG saved = Adapter()->IpSecConfig;
    Adapter()->IpSecConfig.SaTable = table;
    Adapter()->IpSecConfig.SaCount = 4;
    Adapter()->Functions.GetIpSecSaCount = [](HWA_ADAPTER_HANDLE) -> u32 { return 4; };
    HWA_TRANSMIT_OFFLOAD_CONTEXT context = TcpContext();
    context.IpSecTrailerLength = 18;
    for (const auto& [sa, bits] : {std::pair<u8, u32>{2, 0x6000}, {3, 0x2000}, {0, 0}}) {
        Adapter()->IpSecConfig.CurrentSa = sa;
        d = Send(0x8000, context);
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0], (std::array<u32, 4>{0x1C14, sa, 0x20200C00u | bits | 18u, 0})) << int(sa);
        EXPECT_EQ(d[1][3], 100u << 14 | 1u << 10) << int(sa);
    }
    Adapter()->IpSecConfig = saved;
    Adapter()->Functions.GetIpSecSaCount = nullptr;

    // BCN: a context of its own kind bits only, the data word 3 bit 7.
    d = Send(0x80000, TcpContext());
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], (std::array<u32, 4>{0, 0, 0x20200000, 0}));
    EXPECT_EQ(d[1][3], 100u << 14 | 0x80u);

    // Lanseal tagging with the Lanseal transmit word set: bit 28 on the hub parts, none on type 56.
    Adapter()->OffloadTestData[53] = 1;
    Descriptors(HWA_KELTO_MAC_G123);
    d = Send(0x4000, TcpContext());
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0][2] & 0x10000000u, 0x10000000u);
    Descriptors(56);
    EXPECT_TRUE(Send(0x4000, TcpContext(), HWA_NOT_IMPLEMENTED).empty()) << "nothing stored";
    // A refused step is not hidden by a later one that succeeds (time stamps on type 31).
    Descriptors(HWA_KELTO_MAC_G112);
    EXPECT_TRUE(Send(0x14000, TcpContext(), HWA_NOT_IMPLEMENTED).empty());
    Adapter()->OffloadTestData[53] = 0;
}

// The context descriptor goes out only when its data descriptor can follow: with the pool used up the
// send is refused and nothing is stored, so no context is left in the ring without its packet.
TEST_F(KeltoTxOffloadTest, AContextGoesOutOnlyWithItsData) {
    Descriptors(HWA_KELTO_MAC_G125);
    while (_HwaGetNextAvailableTransmitBuffer(Adapter(), 0) != HWA_TX_BUFFER_NONE) {
    }
    Tap().log.clear();
    EXPECT_TRUE(Send(0x2000, TcpContext(1460, 8000), HWA_RESOURCE_UNAVAILABLE).empty());
    EXPECT_TRUE(WritesTo(TxQ(0).TailRegister).empty());
    ASSERT_EQ(_HwaKeltoResetTransmitBufferIndexes(Adapter()), 0u);
    EXPECT_EQ(Send(0x2000, TcpContext(1460, 8000)).size(), 2u);
}

// Through a loopback plug: what the controller put on the wire, parsed.
class KeltoTxOffloadWireTest : public KeltoTxOffloadTest {
  protected:
    void SetUp() override {
        Boot({}, "wire = \"loopback\"\nautoneg_ms = 10");
        ASSERT_EQ(Open(txrxtest::kTxRxFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        Adapter()->OffloadCapabilities = 0xFFFFFFFFu;
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
        HwaDelayMilliseconds(20);
        ASSERT_TRUE(Mac().dma().linkUp());
        ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    }
    // Sends the frame and returns the frames it became on the wire (without the check sequence).
    std::vector<std::vector<u8>> SendOnWire(std::vector<u8> frame) {
        const std::size_t before = Machine().wire().captured(keltotest::kBdf).size();
        EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<u32>(frame.size()),
                                                   100, nullptr),
                  0u);
        std::vector<std::vector<u8>> out;
        const auto& captured = Machine().wire().captured(keltotest::kBdf);
        for (std::size_t i = before; i < captured.size(); i++) {
            out.emplace_back(captured[i].bytes.begin(), captured[i].bytes.end() - 4);
        }
        return out;
    }
    void ExpectSegments(const std::vector<u8>& frame, const std::vector<std::vector<u8>>& wire, u32 mss) {
        const fr::Parsed original = fr::Parse(frame);
        const std::size_t count = (original.payload.size() + mss - 1) / mss;
        ASSERT_EQ(wire.size(), count);
        std::vector<u8> joined;
        for (std::size_t k = 0; k < count; k++) {
            const fr::Parsed s = fr::Parse(wire[k]);
            const std::size_t bytes = k + 1 < count ? mss : original.payload.size() - (count - 1) * mss;
            EXPECT_EQ(s.totalLength, 40 + bytes) << k;
            EXPECT_EQ(s.id, original.id + k) << k;
            EXPECT_EQ(s.sequence, original.sequence + k * mss) << k;
            EXPECT_EQ(s.tcpFlags, k + 1 < count ? 0x10 : 0x18) << "PSH only in the last segment";
            EXPECT_TRUE(s.ipChecksumGood) << k;
            EXPECT_TRUE(s.l4ChecksumGood) << k;
            joined.insert(joined.end(), s.payload.begin(), s.payload.end());
        }
        EXPECT_EQ(joined, original.payload);
    }
};

TEST_F(KeltoTxOffloadWireTest, ExtendedChecksumsAndSegments) {
    Adapter()->TxOffloadContext = TcpContext();
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x5), 0u);
    auto wire = SendOnWire(fr::Build(kDst, fr::kTcp, 333));
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_TRUE(fr::Parse(wire[0]).ipChecksumGood);
    EXPECT_TRUE(fr::Parse(wire[0]).l4ChecksumGood);

    Adapter()->TxOffloadContext = TcpContext(1460, 3000);
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x2005), 0u);
    const auto frame = fr::Build(kDst, fr::kTcp, 3000, true);
    ExpectSegments(frame, SendOnWire(frame), 1460);
}

TEST_F(KeltoTxOffloadWireTest, AdvancedSegmentsOfTheTsoExample) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    Adapter()->TxOffloadContext = TcpContext(1460, 8000);
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x2000), 0u);
    const auto frame = fr::Build(kDst, fr::kTcp, 8000, true);
    ExpectSegments(frame, SendOnWire(frame), 1460);

    // SCTP: the CRC-32C filled in.
    HWA_TRANSMIT_OFFLOAD_CONTEXT sctp = TcpContext();
    sctp.HeaderFlags = 0x31;
    sctp.L4Protocol = 2;
    Adapter()->TxOffloadContext = sctp;
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x200000), 0u);
    const auto wire = SendOnWire(fr::Build(kDst, fr::kSctp, 120));
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_TRUE(fr::Parse(wire[0]).l4ChecksumGood);
}

} // namespace
