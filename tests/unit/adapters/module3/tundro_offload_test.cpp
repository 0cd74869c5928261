// Transmit offloads of the 10-gigabit data path: the descriptor fields of each offload and the offload
// switch's steps and results on the xgbe model.
#include <array>

#include "device_api.h"
#include "device_api2.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_offload.h"
#include "module3/tundro_resources.h"
#include "common/tx_offload.h"
#include "hwabase/crc32.h"
#include "tundro_datapath_fixture.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// Boots a chip for tests that build descriptor dwords or switch offloads without sending a frame.
// Results are read from the arrays passed in or from the model's registers.
class TundroOffload : public TundroTest {
  protected:
    void Start(const std::string& chip) {
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
        ASSERT_NE(Interface()->tx_queues, nullptr);
        // Queue 0 is set to advanced descriptors by hand because a legacy queue is refused any
        // offload.
        Interface()->tx_queues[0].descriptor_type = HWA_TUNDRO_DESCRIPTOR_ADVANCED;
    }
    // Looks at a register in the model directly, not through the library.
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

// An IPv4 frame with a 14-byte MAC header and a 20-byte IP header.
HWA_TX_OFFLOAD_CONTEXT Ipv4(u16 flags, u16 l4) {
    // Starts from zeros, so tunnel, IPsec and FCoE lengths are 0 unless a test sets them. The MSS
    // of 1460 and the payload of 1000 show up only in the segmentation row.
    HWA_TX_OFFLOAD_CONTEXT c{};
    c.HeaderFlags = flags;
    c.MacHeaderLength = 14;
    c.IpHeaderLength = 20;
    c.IpVersion = 1;
    c.L4HeaderLength = 20;
    c.L4Protocol = l4;
    c.Mss = 1460;
    c.PayloadLength = 1000;
    return c;
}

// Each row sets an offload set and a frame context, then compares the four data dwords and four
// context dwords with worked-out values. The first context dword packs the MAC header length from
// bit 9 and the IP header length below it: 14 << 9 | 20 = 0x1C14.
TEST_F(TundroOffload, DescriptorFieldsPerOffload) {
    struct Case {
        const char* name;
        const char* chip;
        u32 offloads;
        HWA_TX_OFFLOAD_CONTEXT context;
        HWA_STATUS result;
        std::array<u32, 4> data;    // dwords ORed in
        std::array<u32, 4> ctx;     // context dwords
        BOOLEAN sendContext;
    };
    // The three FCoE contexts differ only in frame length. The length put into the descriptor is
    // the frame length less 8 and never below 0: 8 gives 0, 3 gives 0 and 0x108 gives 0x100. That
    // value is expected twice, at bit 14 of the last data dword and in the low bits of the first
    // context dword (0x3800 becomes 0x3900).
    HWA_TX_OFFLOAD_CONTEXT fcoe{};
    fcoe.HeaderFlags = 0x40;
    fcoe.PayloadLength = 0x40;
    fcoe.FcoeFrameLength = 8;
    HWA_TX_OFFLOAD_CONTEXT fcoeShort = fcoe;
    fcoeShort.FcoeFrameLength = 3;
    HWA_TX_OFFLOAD_CONTEXT fcoeLong = fcoe;
    fcoeLong.FcoeFrameLength = 0x108;
    // Both tunnel contexts are the TCP frame's flags 0x11 with one more bit, 0x1000 for VXLAN and
    // 0x800 for NVGRE.
    HWA_TX_OFFLOAD_CONTEXT vxlan = Ipv4(0x1011, 1);
    vxlan.OuterIpLength = 20;
    vxlan.TunnelLength = 50;
    HWA_TX_OFFLOAD_CONTEXT nvgre = vxlan;
    nvgre.HeaderFlags = 0x811;
    // The second context dword carries the outer IP length from bit 16 and the tunnel length from
    // bit 24: 20 and 50 give 0x32140000.
    const u32 tunnels = (20u << 16) | (50u << 24);
    // In the last data dword 0x100 stands for the IP checksum and 0x200 for the TCP or UDP one, so
    // set 0x5 gives 0x300 and 0x8 gives 0x200. Segmentation adds bit 31 to the third data dword,
    // the payload length 1000 at bit 14 of the last, and the MSS and L4 header length to the last
    // context dword. The tunnel rows show the chips differing in the third data dword alone:
    // 0x6000000 on the t106_a, 0x2020000 on the t102 for the same VXLAN frame.
    const Case cases[] = {
        {"IPv4/TCP checksums", "t102", 0x5, Ipv4(0x11, 1), 0, {0, 0, 0x2000000, 0x300},
         {0x1C14, 0, 0x20200C00, 0}, TRUE},
        {"UDP checksum", "t102", 0x8, Ipv4(0x21, 0), 0, {0, 0, 0x2000000, 0x200}, {0x1C14, 0, 0x20200400, 0}, TRUE},
        {"segmentation", "t102", 0x2000, Ipv4(0x11, 1), 0, {0, 0, 0x82000000, 0x300 | (1000u << 14)},
         {0x1C14, 0, 0x20200C00, (1460u << 16) | (20u << 8)}, TRUE},
        {"SCTP with IP checksum", "t102", 0x200001, Ipv4(0x31, 2), 0, {0, 0, 0x2000000, 0x300},
         {0x1C14, 0, 0x20201400, 0}, TRUE},
        {"SCTP on t101", "t101", 0x200000, Ipv4(0x31, 2), 0xC86A0003u, {}, {}, TRUE},
        {"FCoE header only: L = 0", "t102", 0x800000, fcoe, 0, {0, 0, 0x23300040, 0x80}, {0x3800, 0x5400, 0x20208000, 0},
         TRUE},
        {"FCoE shorter than its header", "t102", 0x800000, fcoeShort, 0, {0, 0, 0x23300040, 0x80},
         {0x3800, 0x5400, 0x20208000, 0}, TRUE},
        {"FCoE 0x108 bytes", "t102", 0x800000, fcoeLong, 0, {0, 0, 0x23300040, 0x80 | (0x100u << 14)},
         {0x3900, 0x5400, 0x20208000, 0}, TRUE},
        {"UDP frame, TCP checksum only", "t102", 0x4, Ipv4(0x21, 0), 0xC86A0003u, {}, {}, TRUE},
        {"time sync", "t102", 0x10004, Ipv4(0x11, 1), 0, {0, 0, 0x2080000, 0x200}, {0x1C14, 0, 0x20200C00, 0},
         FALSE},
        {"BCN", "t102", 0x80004, Ipv4(0x11, 1), 0, {0, 0, 0x2000000, 0x280}, {0x1C14, 0, 0x20200C00, 0}, TRUE},
        {"VXLAN on t106_a", "t106_a", 0x4, vxlan, 0, {0, 0, 0x6000000, 0x200}, {0x1C14, tunnels, 0x20200C00, 0},
         TRUE},
        {"VXLAN on t102", "t102", 0x4, vxlan, 0, {0, 0, 0x2020000, 0x200}, {0x1C14, tunnels, 0x20200C00, 0}, TRUE},
        {"NVGRE on t106_a", "t106_a", 0x4, nvgre, 0, {0, 0, 0x6010000, 0x200}, {0x1C14, tunnels, 0x20200C00, 0},
         TRUE},
        {"NVGRE on t105", "t105", 0x4, nvgre, 0, {0, 0, 0x2030000, 0x200}, {0x1C14, tunnels, 0x20200C00, 0}, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row boots its chip anew, so nothing carries over from the row before.
        Start(c.chip);
        Adapter()->OffloadMode = c.offloads;
        Adapter()->TxOffloadContext = c.context;
        std::array<u32, 4> data{};
        std::array<u32, 4> ctx{};
        // 7 is neither TRUE nor FALSE, so the function has to write the flag itself; the refused
        // rows expect TRUE as well.
        BOOLEAN send = 7;
        EXPECT_EQ(_HwaTundroSetupOffloadsInDescriptor(Adapter(), 0, data.data(), ctx.data(), &send), c.result);
        // On a refusal the dwords are not compared, which is why those rows leave them empty.
        if (c.result == 0) {
            EXPECT_EQ(data, c.data);
            EXPECT_EQ(ctx, c.ctx);
        }
        EXPECT_EQ(send, c.sendContext);
    }

    // A legacy queue takes no offloads; a queue beyond the count is refused.
    Start("t102");
    Adapter()->OffloadMode = 0x5;
    Adapter()->TxOffloadContext = Ipv4(0x11, 1);
    Interface()->tx_queues[0].descriptor_type = HWA_TUNDRO_DESCRIPTOR_LEGACY;
    std::array<u32, 4> data{};
    std::array<u32, 4> ctx{};
    // The flag pointer is optional: these calls pass nullptr for it.
    EXPECT_EQ(_HwaTundroSetupOffloadsInDescriptor(Adapter(), 0, data.data(), ctx.data(), nullptr), 0xC86A0003u);
    EXPECT_EQ(data, (std::array<u32, 4>{}));
    // The queue count is itself the first index out of range, which pins the limit exactly.
    EXPECT_EQ(_HwaTundroSetupOffloadsInDescriptor(Adapter(), Interface()->tx_queue_count, data.data(), ctx.data(),
                                                  nullptr),
              1u);
}

TEST_F(TundroOffload, IpsecContextFromTheCurrentAssociation) {
    Start("t102");
    // Only entry 2 gets a mode and CurrentSa selects it, so the index 2 and the mode bits can come
    // from no other entry.
    HWA_IPSEC_SA table[3] = {};
    table[2].Mode = 2;
    Adapter()->IpSecConfig.SaTable = table;
    Adapter()->IpSecConfig.SaCount = 3;
    Adapter()->IpSecConfig.CurrentSa = 2;
    // The association count comes from the security group's operation.
    Adapter()->Functions.GetIpSecSaCount = [](HWA_ADAPTER_HANDLE) -> u32 { return 3; };
    // 0x8000 is the IPsec offload, 0x4 the TCP checksum from the table above.
    Adapter()->OffloadMode = 0x8004;
    HWA_TX_OFFLOAD_CONTEXT context = Ipv4(0x11, 1);
    context.IpSecTrailerLength = 0x10;
    Adapter()->TxOffloadContext = context;
    std::array<u32, 4> data{};
    std::array<u32, 4> ctx{};
    ASSERT_EQ(_HwaTundroSetupOffloadsInDescriptor(Adapter(), 0, data.data(), ctx.data(), nullptr), 0u);
    // 0x200 is the TCP checksum bit as before, and IPsec adds 0x400.
    EXPECT_EQ(data[3], 0x600u);
    EXPECT_EQ(ctx[1], 2u) << "association index";
    // The TCP frame's usual third dword, plus the trailer length 0x10 in its low bits, plus 0x6000
    // for an association of mode 2.
    EXPECT_EQ(ctx[2], 0x20200C00u | 0x10u | 0x6000u);
    table[2].Mode = 1;
    // The fields are ORed into the dwords, so the 0x4000 bit left from mode 2 would survive in an
    // array that was not cleared. Mode 1 sets 0x2000 alone.
    ctx = {};
    ASSERT_EQ(_HwaTundroSetupIpSecInDescriptor(Adapter(), data.data(), ctx.data()), 0u);
    EXPECT_EQ(ctx[2] & 0x6000u, 0x2000u);
    EXPECT_EQ(_HwaTundroSetupIpSecInDescriptor(Adapter(), data.data(), nullptr), 1u);
    // The table lives on this function's stack, so the adapter must let go of it before the test
    // ends and the fixture is torn down.
    Adapter()->IpSecConfig.SaTable = nullptr;
    Adapter()->IpSecConfig.SaCount = 0;
}

// Recorders of the steps other groups provide.
struct StepLog {
    std::vector<std::string> calls;
} g_steps;
HWA_STATUS RecordHashing(HWA_ADAPTER_HANDLE, u8 enable) {
    g_steps.calls.push_back(std::string("hashing ") + char('0' + enable));
    return 0;
}
// Enabling answers with 0x11, a value to be recognised again in the switch's result; disabling
// succeeds.
HWA_STATUS RecordTuples(HWA_ADAPTER_HANDLE, u8 enable) {
    g_steps.calls.push_back(std::string("tuples ") + char('0' + enable));
    return enable ? 0x11u : 0u;
}

// Each row switches from the set `before` to the set `after` and checks the status and the MAC
// control bits that the steps leave. The switch works on what changes: from 0x10 to 0x15 only the
// two checksum bits 0x5 are new. IPsec (0x8000) is refused while 0x4000 stays in the new set.
TEST_F(TundroOffload, OffloadModeStepsAndResults) {
    struct Case {
        const char* name;
        const char* chip;
        u32 before;
        u32 after;
        HWA_STATUS result;
        u32 macControl; // MAC control bits expected set (of 0x403)
    };
    const Case cases[] = {
        {"multi-class alone", "t102", 0, 0x100000, 0, 0},
        {"disabling only the IP checksum", "t102", 0x1, 0, 0xC86A2026u, 0},
        {"segmentation", "t102", 0, 0x2000, 0, 0x401},
        {"checksums", "t102", 0x10, 0x15, 0, 0x1},
        {"receive checksums", "t102", 0, 0xF0, 0, 0},
        {"IPsec while Lanseal stays", "t102", 0x4000, 0xC000, 0xC86A8001u, 0},
        {"bit 31 counts as nothing", "t102", 0, 0x80000001u, 0xC86A2026u, 0},
        {"FCoE CRC", "t102", 0, 0x800000, 0, 0x1},
        {"FCoE CRC on t101", "t101", 0, 0x800000, 0, 0},
        {"time sync", "t102", 0, 0x10000, 0, 0},
        {"time sync on a chip without the clock", "t101", 0, 0x10000, 0xC86A2026u, 0},
        // A refused step stays the answer when a later step succeeds.
        {"IPsec refused, time sync after it", "t102", 0x4000, 0x1C000, 0xC86A8001u, 0},
        {"time sync refused, checksums before it", "t101", 0, 0x10001, 0xC86A2026u, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.chip);
        // Cleared first, so any of the bits 0x403 found afterwards were set by the switch itself.
        Model().registers().poke(TUNDRO_HLREG0, 0);
        Adapter()->OffloadMode = c.before;
        // This is the model's clock, so the wait measured below is simulated time and does not
        // depend on the speed of the host.
        const u64 before = Machine().clock().nowNs();
        EXPECT_EQ(_HwaTundroSetOffloadMode(handle_, c.after), c.result);
        EXPECT_EQ(Peek(TUNDRO_HLREG0) & 0x403u, c.macControl);
        // Rows that change MAC control must also have let at least 10 ms pass.
        if (c.macControl != 0) {
            EXPECT_GE(Machine().clock().nowNs() - before, 10'000'000ull);
        }
        // Holds for the rows where time sync is asked for and the whole switch succeeds; after a
        // refusal the register is not looked at.
        if ((c.after & 0x10000u) != 0 && c.result == 0) {
            EXPECT_NE(Peek(TUNDRO_TSYNCTXCTL) & TUNDRO_TSYNC_STAMP_ENABLE, 0u) << "the time-sync step ran";
        }
    }

    // Steps of other groups run through the family record: the five-tuple filters around a reset.
    Start("t102");
    // Replaced after Start(), since each boot brings up a new adapter and interface.
    Interface()->path_ops.ConfigureRssHashing = RecordHashing;
    Interface()->path_ops.SetupTupleFilters = RecordTuples;
    g_steps.calls.clear();
    Adapter()->OffloadMode = 0;
    // The new set holds two offloads, 0x1000000 and 0x40000. The first filter call already returns
    // 0x11, yet the second filter call and the hashing step still run, and their results do not
    // replace it.
    EXPECT_EQ(_HwaTundroSetOffloadMode(handle_, 0x1040000), 0x11u)
        << "hashing runs after the filters, whose refusal stays the answer";
    EXPECT_EQ(g_steps.calls, (std::vector<std::string>{"tuples 1", "tuples 1", "hashing 1"}));
    g_steps.calls.clear();
    // The inner function is handed only the new set, so the test puts the set to switch from in
    // place itself.
    Adapter()->OffloadMode = 0x1040000;
    EXPECT_EQ(_HwaTundroSetOffloadMode(handle_, 0), 0u);
    // Disabling calls the filters once only, then hashing.
    EXPECT_EQ(g_steps.calls, (std::vector<std::string>{"tuples 0", "hashing 0"}));
}

// Receive coalescing touches several registers, and each check below takes one of them. Most must
// gain bits; the enable bit 0x80 in TUNDRO_MDD_ENABLE_RX must end up clear.
TEST_F(TundroOffload, ReceiveCoalescing) {
    Start("t102");
    Adapter()->OffloadMode = 0;
    ASSERT_EQ(_HwaTundroSetOffloadMode(handle_, 0x20000), 0u);
    EXPECT_NE(Peek(TUNDRO_EITR0) & 0x80u, 0u);
    EXPECT_NE(Peek(TUNDRO_RSCCTL0) & 1u, 0u);
    EXPECT_EQ(Peek(TUNDRO_RSC_CTRL) & 3u, 1u);
    EXPECT_NE(Peek(TUNDRO_HLREG0) & 2u, 0u);
    EXPECT_NE(Peek(TUNDRO_SRRCTL(0)) & 0x2000000u, 0u);
    EXPECT_EQ(Peek(TUNDRO_MDD_ENABLE_RX) & 0x80u, 0u);
    EXPECT_EQ(Peek(TUNDRO_PSRTYPE(0)) & 0x110u, 0x110u);
    Adapter()->OffloadMode = 0x20000;
    EXPECT_EQ(_HwaTundroSetOffloadMode(handle_, 0), 0u) << "disabling does nothing";
    // The bit set by enabling is still there, which shows that switching the offload off left the
    // register alone.
    EXPECT_NE(Peek(TUNDRO_HLREG0) & 2u, 0u);
    Start("t101");
    Adapter()->OffloadMode = 0;
    // The t101 answers with success although nothing is enabled: its TUNDRO_RSCCTL0 bit stays
    // clear.
    EXPECT_EQ(_HwaTundroSetOffloadMode(handle_, 0x20000), 0u);
    EXPECT_EQ(Peek(TUNDRO_RSCCTL0) & 1u, 0u);
}

// The adapter layer keeps a new set only when the switch succeeds.
TEST_F(TundroOffload, AFailedSwitchLeavesAnEmptySet) {
    Start("t102");
    // With every capability bit set, the status compared below is that of the switch's own IPsec
    // refusal, as in the table of steps.
    Adapter()->OffloadCapabilities = 0xFFFFFFFFu;
    Adapter()->OffloadMode = 0x4000;
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0xC000), 0xC86A8001u);
    // The set falls to 0, not back to the 0x4000 from before. The next switch therefore starts
    // from nothing and 0x5 is accepted.
    EXPECT_EQ(Adapter()->OffloadMode, 0u);
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0x5), 0u);
    EXPECT_EQ(Adapter()->OffloadMode, 0x5u);
}

} // namespace

// ---- offloads through the model's DMA engine -----------------------------------------------------------------

namespace {

using hwasim::common::FoldSum;
using hwasim::common::InternetSum;

// Sends real frames through the model and reads them back on the same port, so a test sees what
// the offload did to the bytes, not just which descriptor bits were set.
class TundroOffloadFrames : public tundrotest::TundroDataPath {
  protected:
    // Loopback brings each sent frame back to receive queue 0, and descriptor type 1 takes the
    // queue off legacy descriptors, which carry no offloads.
    void StartLooped(const std::string& chip) {
        Start(chip);
        LoopBack();
        ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    }
    // An IPv4/TCP frame to the port's own address: `payload` bytes, checksum fields as software leaves
    // them for the offload (IP 0, TCP the pseudo-header sum, with the TCP length unless segmenting).
    static std::vector<u8> TcpFrame(std::size_t payload, bool seedWithLength, std::size_t outer = 0) {
        // 14 bytes of MAC header, `outer` bytes of tunnel, 20 of IP and 20 of TCP header, then the
        // payload. With `outer` at 0 the payload begins at byte 54.
        std::vector<u8> f = Frame(14 + outer + 40 + payload);
        const std::size_t ip = 14 + outer;
        // The total length (bytes 2 and 3) and the TCP checksum (bytes 36 and 37) are filled in
        // below. The sequence number in bytes 24 to 27 is 0x1000, which the segmentation test
        // counts on.
        const u8 header[40] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
                               0x04, 0xD2, 0x16, 0x2E, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
        std::memcpy(f.data() + ip, header, sizeof(header));
        const u16 total = u16(40 + payload);
        f[ip + 2] = u8(total >> 8);
        f[ip + 3] = u8(total);
        // The pseudo-header sum takes the two IP addresses, protocol 6 and the TCP length. When
        // segmenting, the length is left out because each segment has its own.
        u32 pseudo = InternetSum({f.data() + ip + 12, 8}) + 6 + (seedWithLength ? u32(20 + payload) : 0);
        const u16 seed = FoldSum(pseudo);
        // The seed is stored folded but not complemented; the hardware adds the rest of the
        // segment to it.
        f[ip + 36] = u8(seed >> 8);
        f[ip + 37] = u8(seed);
        return f;
    }
    // A ones'-complement sum over a header that includes its own correct checksum comes to 0xFFFF.
    static bool IpChecksumGood(const std::vector<u8>& f, std::size_t ip) {
        return FoldSum(InternetSum({f.data() + ip, 20})) == 0xFFFF;
    }
    // Takes the TCP length from the end of the frame, so the frame must carry no padding or
    // trailer after the payload.
    static bool TcpChecksumGood(const std::vector<u8>& f, std::size_t ip) {
        const std::size_t tcp = ip + 20;
        const u32 pseudo = InternetSum({f.data() + ip + 12, 8}) + 6 + u32(f.size() - tcp);
        return FoldSum(InternetSum({f.data() + tcp, f.size() - tcp}, pseudo)) == 0xFFFF;
    }
    // Gives the next received frame, or an empty vector when the receive call returns any error,
    // so an empty result serves as the check that nothing more has arrived. `length` goes in as
    // the buffer size and comes back as the frame's length.
    std::vector<u8> Receive() {
        std::vector<u8> got(4096);
        u32 length = u32(got.size());
        u32 status = 0;
        if (HwaReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, nullptr, &status) != 0) {
            return {};
        }
        got.resize(length);
        return got;
    }
};

TEST_F(TundroOffloadFrames, ChecksumsInsertedOnTheWay) {
    StartLooped("t102");
    // Setting the field directly skips the register steps of the offload switch; here the
    // descriptor fields alone have to do the work.
    Adapter()->OffloadMode = 0x5;
    Adapter()->TxOffloadContext = Ipv4(0x11, 1);
    std::vector<u8> frame = TcpFrame(200, true);
    u32 flags = 1;
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), u32(frame.size()), 500, &flags), 0u);
    const std::vector<u8> got = Receive();
    ASSERT_EQ(got.size(), frame.size());
    EXPECT_TRUE(IpChecksumGood(got, 14));
    EXPECT_TRUE(TcpChecksumGood(got, 14));
    // Without this the check on the received frame could pass simply because the checksum had been
    // right from the start.
    EXPECT_FALSE(IpChecksumGood(frame, 14)) << "the frame as sent had none";
}

TEST_F(TundroOffloadFrames, SegmentationCutsAtTheMss) {
    StartLooped("t102");
    // Segmentation (0x2000) together with the IP and TCP checksums (0x5), since every segment
    // needs both anew.
    Adapter()->OffloadMode = 0x2005;
    HWA_TX_OFFLOAD_CONTEXT context = Ipv4(0x11, 1);
    context.Mss = 1000;
    context.PayloadLength = 2500;
    Adapter()->TxOffloadContext = context;
    std::vector<u8> frame = TcpFrame(2500, false);
    u32 flags = 1;
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), u32(frame.size()), 500, &flags), 0u);
    // 2500 bytes at an MSS of 1000 are cut into 1000, 1000 and 500, each behind its own 54 bytes
    // of headers.
    const std::size_t sizes[] = {1054, 1054, 554};
    for (std::size_t k = 0; k < 3; k++) {
        const std::vector<u8> got = Receive();
        ASSERT_EQ(got.size(), sizes[k]) << k;
        EXPECT_TRUE(IpChecksumGood(got, 14)) << k;
        EXPECT_TRUE(TcpChecksumGood(got, 14)) << k;
        // The sequence number is at byte 38: 14 of MAC, 20 of IP and 4 of TCP ports. It must go up
        // by the 1000 payload bytes of each segment before it.
        const u32 sequence = u32(got[38]) << 24 | u32(got[39]) << 16 | u32(got[40]) << 8 | got[41];
        EXPECT_EQ(sequence, 0x1000u + 1000u * k) << k;
        EXPECT_EQ(std::memcmp(got.data() + 54, frame.data() + 54 + 1000 * k, sizes[k] - 54), 0) << k;
    }
    // A fourth frame would mean that the unsegmented original or an empty segment had been sent
    // too.
    EXPECT_TRUE(Receive().empty());
}

// A TCP frame behind a 50-byte tunnel (outer IPv4 header of 20 bytes): the t106_a finds the inner headers,
// the t102 takes the context's offsets from the frame's start and leaves the inner checksum wrong.
TEST_F(TundroOffloadFrames, TunnelsOnT106aOnly) {
    for (const char* chip : {"t106_a", "t102"}) {
        SCOPED_TRACE(chip);
        StartLooped(chip);
        Adapter()->OffloadMode = 0x4;
        HWA_TX_OFFLOAD_CONTEXT context = Ipv4(0x1011, 1);
        // Outer IP header 20 and tunnel 30 add up to the 50 bytes that TcpFrame leaves before the
        // inner IP header, which puts that header at byte 64.
        context.OuterIpLength = 20;
        context.TunnelLength = 30;
        Adapter()->TxOffloadContext = context;
        std::vector<u8> frame = TcpFrame(100, true, 50);
        u32 flags = 1;
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), u32(frame.size()), 500, &flags), 0u);
        const std::vector<u8> got = Receive();
        ASSERT_EQ(got.size(), frame.size());
        // The frame arrives at full length on both chips; only the inner checksum tells them
        // apart.
        EXPECT_EQ(TcpChecksumGood(got, 64), std::string(chip) == "t106_a");
    }
}

TEST_F(TundroOffloadFrames, FcoeCrcInTheTrailer) {
    StartLooped("t102");
    Adapter()->OffloadMode = 0x800000;
    HWA_TX_OFFLOAD_CONTEXT context{};
    context.HeaderFlags = 0x40;
    context.FcoeFrameLength = 8;
    Adapter()->TxOffloadContext = context;
    // The frame goes without its trailer: the offload appends the FC CRC, the end of frame and padding.
    std::vector<u8> frame = Frame(28 + 24 + 64);
    frame[12] = 0x89;
    frame[13] = 0x06;
    u32 flags = 1;
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), u32(frame.size()), 500, &flags), 0u);
    const std::vector<u8> got = Receive();
    // The trailer adds 8 bytes, the first 4 of them the CRC.
    ASSERT_EQ(got.size(), frame.size() + 8);
    const std::size_t at = frame.size();
    const u32 crc = hwabase::Crc32(got.data() + 28, at - 28);
    // The CRC is stored low byte first.
    EXPECT_EQ(u32(got[at]) | u32(got[at + 1]) << 8 | u32(got[at + 2]) << 16 | u32(got[at + 3]) << 24, crc);
}

// BCN marks every frame: with the BCN offload switched on and a transmit offload context that names no
// headers, a frame still leaves with its CM tag (after its 802.1Q tag: the complement of queue 0);
// switched off, it leaves as it was sent.
TEST_F(TundroOffloadFrames, BcnTagsAFrameWithoutHeaderFlags) {
    for (const char* chip : {"t102", "t106_x"}) {
        SCOPED_TRACE(chip);
        StartLooped(chip);
        // Goes through the adapter layer's switch, not the bare field as in the tests above, so
        // that the switch's steps for BCN run as well.
        ASSERT_EQ(HwaSetOffloadMode(handle_, HWA_TUNDRO_OFFLOAD_BCN), 0u);
        Adapter()->TxOffloadContext = HWA_TX_OFFLOAD_CONTEXT{};
        std::vector<u8> frame = Frame(100);
        const u8 vlan[4] = {0x81, 0x00, 0x00, 0x05};
        // Byte 12 follows the two MAC addresses, the usual place of an 802.1Q tag.
        frame.insert(frame.begin() + 12, std::begin(vlan), std::end(vlan));
        u32 flags = 1;
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), u32(frame.size()), 500, &flags),
                  0u);
        // Worked on as a copy, because `frame` is sent again below and must stay untagged.
        std::vector<u8> tagged = frame;
        const u8 cm[4] = {0x88, 0x86, 0x00, 0xFF};
        // 12 bytes of addresses and the 4-byte 802.1Q tag put the CM tag at byte 16.
        tagged.insert(tagged.begin() + 16, std::begin(cm), std::end(cm));
        EXPECT_EQ(Receive(), tagged);

        ASSERT_EQ(HwaSetOffloadMode(handle_, 0), 0u);
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), u32(frame.size()), 500, &flags),
                  0u);
        EXPECT_EQ(Receive(), frame) << "BCN off";
    }
}

} // namespace
