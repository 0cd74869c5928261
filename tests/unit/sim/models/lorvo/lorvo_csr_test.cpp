// The "lorvo" model's register mailbox: present only on a nonzero revision, the busy, acknowledge and done
// bits with the reply in the reply area (or in the command area with the acknowledge bit alone), the buffer
// window both ways, and the mailbox knobs.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// Writes `d` into the command area and `data` into the buffer window, starts the command as the library
// does (busy set, acknowledge and done cleared) and lets `us` of virtual time pass.
void CsrStart(Rig& rig, const Desc& d, const std::vector<std::uint8_t>& data = {}, std::uint64_t us = 1000) {
    std::vector<std::uint8_t> padded = data;
    padded.resize((data.size() + 3) & ~std::size_t{3}, 0xFF);
    for (std::size_t i = 0; i < padded.size(); i += 4)
        rig.wr(kCsrBuffer + std::uint32_t(i),
               std::uint32_t(padded[i] | padded[i + 1] << 8 | padded[i + 2] << 16 |
                             std::uint32_t(padded[i + 3]) << 24));
    for (std::size_t i = 0; i < kDescBytes; i += 4)
        rig.wr(kCsrCommand + std::uint32_t(i),
               std::uint32_t(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | std::uint32_t(d[i + 3]) << 24));
    rig.wr(kCsrControl, (rig.rd(kCsrControl) | kCsrBusy) & ~(kCsrAck | kCsrDone));
    rig.advanceUs(us);
}

Desc Area(Rig& rig, std::uint32_t at) {
    Desc d{};
    for (std::size_t i = 0; i < kDescBytes; i += 4) {
        const std::uint32_t v = rig.rd(at + std::uint32_t(i));
        for (std::size_t b = 0; b < 4; ++b)
            d[i + b] = std::uint8_t(v >> (8 * b));
    }
    return d;
}

std::vector<std::uint8_t> Window(Rig& rig, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::uint8_t(rig.rd(kCsrBuffer + std::uint32_t(i & ~std::size_t{3})) >> (8 * (i & 3)));
    return v;
}

TEST(LorvoCsr, PresentOnlyOnANonzeroRevision) {
    Rig rings("", 0);
    ASSERT_TRUE(rings.ok()) << rings.error();
    EXPECT_EQ(rings.rd(kCsrEnable), 0u);
    CsrStart(rings, Command(kOpGetVersion));
    EXPECT_EQ(rings.rd(kCsrControl), kCsrBusy); // nothing answers
    EXPECT_TRUE(rings.model().commands(Transport::Csr).empty());

    Rig csr;
    ASSERT_TRUE(csr.ok()) << csr.error();
    EXPECT_EQ(csr.rd(kCsrEnable), kCsrEnabled);
    csr.model().knobs().csrDisabled = true;
    EXPECT_EQ(csr.rd(kCsrEnable), 0u);
}

TEST(LorvoCsr, AcknowledgesThenAnswersInTheReplyArea) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    CsrStart(rig, Command(kOpGetVersion), {}, 0);
    EXPECT_EQ(rig.rd(kCsrControl), kCsrBusy);
    rig.advanceUs(50);
    EXPECT_EQ(rig.rd(kCsrControl), kCsrBusy | kCsrAck);
    rig.advanceUs(50);
    EXPECT_EQ(rig.rd(kCsrControl), kCsrAck | kCsrDone);
    const Desc reply = Area(rig, kCsrReply);
    EXPECT_EQ(DescGet16(reply, 2), kOpGetVersion);
    EXPECT_EQ(DescGet16(reply, 6), kRetOk);
    EXPECT_EQ(reply[29], 1);
    EXPECT_EQ(DescGet16(Area(rig, kCsrCommand), 6), 0); // the command area keeps the command
    ASSERT_EQ(rig.model().commands(Transport::Csr).size(), 1u);
    EXPECT_TRUE(rig.model().commands(Transport::PfAdminq).empty());
    // The reply area is the firmware's.
    rig.wr(kCsrReply, 0);
    EXPECT_EQ(rig.rd(kCsrReply), DescGet16(reply, 0) | std::uint32_t(kOpGetVersion) << 16);

    rig.model().knobs().csrAckOnly = true;
    CsrStart(rig, Command(kOpSetPfContext));
    EXPECT_EQ(rig.rd(kCsrControl), kCsrAck);
    EXPECT_EQ(DescGet16(Area(rig, kCsrCommand), 2), kOpSetPfContext);
    EXPECT_EQ(rig.model().pfContext(), 0);
}

TEST(LorvoCsr, BufferWindowCarriesTheCommandsBufferBothWays) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    // The firmware reads 510 bytes padded to 512 (no large flag): the name ends at the first zero.
    std::vector<std::uint8_t> name(510, 0);
    std::memcpy(name.data(), "kestrup", 7);
    CsrStart(rig, Command(kOpDriverVersion, kFlagBuffer | kFlagFirmwareReads, 510), name);
    EXPECT_EQ(DescGet16(Area(rig, kCsrReply), 6), kRetOk);
    EXPECT_EQ(rig.model().driverName(), "kestrup");
    EXPECT_EQ(rig.model().commands(Transport::Csr).back().buffer.size(), 510u);

    // The firmware writes its answer into the window; the reply's datalen says how much.
    Desc fetch = Command(kOpFetchMacAddresses, kFlagBuffer, 16);
    CsrStart(rig, fetch, std::vector<std::uint8_t>(16, 0xEE));
    const Desc reply = Area(rig, kCsrReply);
    EXPECT_EQ(DescGet16(reply, 6), kRetOk);
    EXPECT_EQ(DescGet16(reply, 4), 8);
    EXPECT_EQ(DescGet16(reply, 16), kMacAddressesLanValid);
    EXPECT_EQ(reply[20], 1);
    EXPECT_EQ(Window(rig, 10),
              (std::vector<std::uint8_t>{0, 0, 0x00, 0xAA, 0x00, 0xD1, 0x20, 0x01, 0xEE, 0xEE}));

    // A buffer over 4096 bytes, or 513 bytes without the large flag, is refused.
    CsrStart(rig, Command(kOpDriverVersion, kFlagBuffer | kFlagFirmwareReads, 513),
             std::vector<std::uint8_t>(513));
    EXPECT_EQ(DescGet16(Area(rig, kCsrReply), 6), kRetInvalidArgument);
    CsrStart(rig, Command(kOpDriverVersion, kFlagBuffer | kFlagFirmwareReads | kFlagLargeBuffer, 4100));
    EXPECT_EQ(DescGet16(Area(rig, kCsrReply), 6), kRetInvalidArgument);
}

TEST(LorvoCsr, MailboxKnobs) {
    {
        Rig rig("csr_busy = true\ncsr_owner = 0x12340000");
        ASSERT_TRUE(rig.ok()) << rig.error();
        EXPECT_EQ(rig.rd(kCsrCommand), 0x12340000u);
        EXPECT_EQ(rig.rd(kCsrControl) & kCsrBusy, kCsrBusy);
        CsrStart(rig, Command(kOpGetVersion));
        EXPECT_EQ(rig.rd(kCsrControl) & (kCsrAck | kCsrDone), 0u);
        EXPECT_TRUE(rig.model().commands(Transport::Csr).empty());
    }
    Rig rig("fw_never_complete = true");
    ASSERT_TRUE(rig.ok()) << rig.error();
    EXPECT_EQ(rig.rd(kCsrCommand), 0u);
    CsrStart(rig, Command(kOpGetVersion), {}, 100'000'000);
    EXPECT_EQ(rig.rd(kCsrControl), kCsrBusy);
    // Once the firmware works again, the next start is answered.
    rig.model().knobs().fwNeverComplete = false;
    rig.model().knobs().replyOpcode = 0x0BAD;
    rig.model().knobs().fwReturnCode = 9;
    rig.wr(kCsrControl, 0);
    CsrStart(rig, Command(kOpGetVersion));
    const Desc reply = Area(rig, kCsrReply);
    EXPECT_EQ(DescGet16(reply, 2), 0x0BAD);
    EXPECT_EQ(DescGet16(reply, 6), 9);
}

// A refused package buffer gets its error words in the window, as a ring's buffer does.
TEST(LorvoCsr, RefusedPackageBufferCarriesItsErrorInTheWindow) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    std::vector<std::uint8_t> buffer(16, 0);
    PutLe(buffer, 0, 1, 2);  // one section
    PutLe(buffer, 2, 16, 2); // data end
    PutLe(buffer, 4, 0x38, 4);
    PutLe(buffer, 8, 12, 2);
    PutLe(buffer, 10, 4, 2);
    Desc d = BufferCommand(kOpDownloadPackage, buffer.size(), true);
    d[16] = kPkgLastBuffer;
    CsrStart(rig, d, buffer);
    EXPECT_EQ(DescGet16(Area(rig, kCsrReply), 6), kRetAccessDenied); // no global configuration lock
    const std::vector<std::uint8_t> window = Window(rig, buffer.size());
    EXPECT_EQ(Le32(window, 0), 0u);
    EXPECT_EQ(Le32(window, 4), kPkgErrorNoLock);
    EXPECT_TRUE(std::equal(window.begin() + 8, window.end(), buffer.begin() + 8));
}

} // namespace
} // namespace lorvotest
