// The gigabit model's fibre/serdes link partner and flow-control registers, and its manageability
// firmware (host-interface handshake, cookie, firmware reset and load), reached over the bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gbe/gbe_eeprom_model.h"
#include "gbe_board.h"
#include "hwasim/machine.h"

namespace {

namespace fs = std::filesystem;
using hwasim::Machine;
using hwasim::gbe::GbeMacModel;

constexpr hwasim::Bdf kLinkBdf{0, 3, 0, 0};
constexpr std::uint64_t kLinkBar0 = 0xF7C00000;

// A board with one gbe-eeprom port reached through its memory BAR. All boards of these tests are
// meant to build, so the constructor itself reports a failure with the message.
struct Nic : kestrup_test::BoardMachine {
    Machine* m = nullptr;

    Nic(const char* name, const std::string& keys) : BoardMachine(Board(keys), "gbe-link-mng", name) {
        EXPECT_TRUE(ok()) << error();
        m = ok() ? &machine() : nullptr;
    }
    static kestrup_test::Board Board(const std::string& keys) {
        kestrup_test::BoardFunction port = kestrup_test::GbePort("gbe-eeprom", keys, "0000:03:00.0");
        port.nvmFile = "nvm.bin";
        port.bars = kestrup_test::GbeBars(kLinkBar0, 0);
        return kestrup_test::Board{"nic", "", {port}};
    }
    // The width matters for the checksum loops, which read the RAM window byte by byte.
    std::uint32_t rd(std::uint32_t off, unsigned width = 4) {
        return std::uint32_t(m->physRead(kLinkBar0 + off, width));
    }
    void wr(std::uint32_t off, std::uint64_t v, unsigned width = 4) {
        m->physWrite(kLinkBar0 + off, width, v);
    }
    GbeMacModel& mac() { return dynamic_cast<GbeMacModel&>(*m->model(kLinkBdf)); }
};

constexpr std::uint32_t kLinkCtrl = 0x0, kLinkStatus = 0x8, kTxcw = 0x178, kRxcw = 0x180;
// RXCW's state bits: in sync, /C/ words arriving, invalid symbols seen. The low half of the
// register carries the partner's ability word.
constexpr std::uint32_t kSync = 1u << 30, kConfig = 1u << 29, kInvalid = 1u << 27;

// ---- fibre/serdes and flow control
// ---------------------------------------------------------------------------------------

TEST(GbeSerdes, CopperMediaShowsNoFibreLink) {
    Nic n("gbe-serdes-copper", "status = 0x83");
    n.wr(kTxcw, 0x800001A0);
    // Far longer than a negotiation takes, so the zeros below are not just a link that is still
    // coming up.
    n.advanceUs(10000);
    EXPECT_EQ(n.rd(kRxcw), 0u);
    EXPECT_EQ(n.rd(0x420C), 0u);
    EXPECT_EQ(n.rd(kLinkStatus) & 0x83u, 0x83u) << "STATUS keeps the `status` bits";
    n.wr(kLinkCtrl, 0);
    EXPECT_EQ(n.rd(kLinkCtrl) & (1u << 19), 0u) << "bit 19 is storage";
}

TEST(GbeSerdes, NegotiationWithConfigWordsThenLink) {
    Nic n("gbe-serdes-an",
          "media = \"fiber\"\nserdes_autoneg_us = 100\nserdes_partner_pause = \"asymmetric\"\nstatus = 0");
    EXPECT_NE(n.rd(kLinkCtrl) & (1u << 19), 0u) << "signal detected";
    // Bit 31 turns negotiation on; 0x1A0 offers full duplex (bit 5) and both pause bits (7 and 8).
    // The partner answers 0x120, full duplex with the asymmetric pause bit alone.
    n.wr(kTxcw, 0x800001A0);
    EXPECT_EQ(n.rd(kRxcw), kSync | kConfig | 0x120u) << "the partner's /C/ words with its abilities";
    EXPECT_EQ(n.rd(kLinkStatus) & 3u, 0u);
    // The partner's ability word appears here only once the negotiation has ended: 0 now, 0x120
    // after the 100 us.
    EXPECT_EQ(n.rd(0x421C), 0u);
    n.advanceUs(100);
    EXPECT_EQ(n.rd(kRxcw), kSync | 0x120u) << "negotiation done: no more /C/ words";
    EXPECT_EQ(n.rd(kLinkStatus) & 0x83u, 0x83u) << "link up, full duplex, 1000 Mb/s";
    EXPECT_EQ(n.rd(0x420C), 0x10001u);
    EXPECT_EQ(n.rd(0x421C), 0x120u);

    // A link reset drops the link; its release starts negotiation again.
    n.wr(kLinkCtrl, 1u << 3);
    EXPECT_EQ(n.rd(kRxcw), 0u);
    EXPECT_EQ(n.rd(kLinkStatus) & 2u, 0u);
    n.wr(kLinkCtrl, 0);
    EXPECT_EQ(n.rd(kRxcw) & kConfig, kConfig);
    n.advanceUs(100);
    EXPECT_EQ(n.rd(kLinkStatus) & 2u, 2u);
}

TEST(GbeSerdes, ForcedPartnerNoPartnerAndReceiverFaults) {
    Nic n("gbe-serdes-forced", "media = \"serdes\"\nserdes_partner = \"forced\"\nserdes_autoneg_us = 100");
    n.wr(kTxcw, 0x800001A0);
    // Ten times the negotiation time. A forced partner sends no /C/ words, so a MAC that waits for
    // them stays without link however long it runs.
    n.advanceUs(1000);
    EXPECT_EQ(n.rd(kRxcw), kSync) << "no /C/ words, no negotiation";
    EXPECT_EQ(n.rd(kLinkStatus) & 2u, 0u);
    // CTRL bit 6 stays set for the rest of this board's checks; the later link-up result depends
    // on it.
    n.wr(kLinkCtrl, 1u << 6); // set link up
    EXPECT_EQ(n.rd(kLinkStatus) & 2u, 2u) << "forced up";
    EXPECT_EQ(n.rd(kLinkCtrl) & (1u << 19), 0u) << "no signal-detect input on the internal serdes";
    n.mac().serdes().knobs().invalidSymbols = true;
    EXPECT_EQ(n.rd(kRxcw), kSync | kInvalid);
    n.mac().serdes().knobs().sync = false;
    EXPECT_EQ(n.rd(kRxcw), 0u);
    EXPECT_EQ(n.rd(kLinkStatus) & 2u, 0u) << "no link without sync, forced or not";

    // A negotiating partner against a forced link keeps sending /C/ words.
    n.mac().serdes().knobs() = hwasim::gbe::SerdesKnobs{.media = hwasim::gbe::SerdesMedia::Serdes};
    // The same abilities with bit 31 clear, so the MAC does not negotiate and the link rests on
    // the forced bit in CTRL.
    n.wr(kTxcw, 0x000001A0);
    n.advanceUs(1000);
    EXPECT_EQ(n.rd(kRxcw) & kConfig, kConfig);
    EXPECT_EQ(n.rd(kLinkStatus) & 2u, 2u);

    // With no partner there is neither signal nor sync, and the set-link-up bit alone does not
    // make a link.
    Nic none("gbe-serdes-none", "media = \"fiber\"\nserdes_partner = \"none\"");
    none.wr(kLinkCtrl, 1u << 6);
    EXPECT_EQ(none.rd(kLinkCtrl) & (1u << 19), 0u);
    EXPECT_EQ(none.rd(kRxcw), 0u);
    EXPECT_EQ(none.rd(kLinkStatus) & 2u, 0u);
}

TEST(GbeSerdes, FlowControlRegisterFields) {
    Nic n("gbe-fc-rows", "");
    // kept is what reads back after writing all ones, that is, the bits that are storage. The
    // write of zero then shows that none of them sticks. For 0x2160 these are bit 31 and bits
    // 18:3, so its threshold is a multiple of 8.
    const struct {
        std::uint32_t offset;
        std::uint32_t kept;
    } rows[] = {{0x28, 0xFFFFFFFF}, {0x2C, 0xFFFF},       {0x30, 0xFFFF},
                {0x170, 0xFFFF},    {0x2160, 0x8007FFF8}, {0x2168, 0x0007FFF8}};
    for (const auto& r : rows) {
        n.wr(r.offset, 0xFFFFFFFF);
        EXPECT_EQ(n.rd(r.offset), r.kept) << std::hex << r.offset;
        n.wr(r.offset, 0);
        EXPECT_EQ(n.rd(r.offset), 0u);
    }
}

// ---- manageability firmware
// ----------------------------------------------------------------------------------------------

constexpr std::uint32_t kHicr = 0x8F00, kRam = 0x8800, kPage = 0x8F40, kLinkFwsm = 0x5B54, kFwReset = 0x1500;

TEST(GbeMng, CookieAtPowerOnAndAfterADeviceReset) {
    Nic n("gbe-mng-cookie", "dhcp_cookie = 1");
    EXPECT_EQ(n.rd(kRam + 0x6F0), 0x4F58555Au);
    EXPECT_EQ(n.rd(kRam + 0x6F4), 1u);
    // Eight bits wide on purpose: the sum wraps at 256, which is how the checksum is defined.
    std::uint8_t sum = 0;
    for (unsigned i = 0; i < 16; ++i)
        sum = std::uint8_t(sum + n.rd(kRam + 0x6F0 + i, 1));
    EXPECT_EQ(sum, 0) << "the 16 bytes sum to zero";
    // Wiping the cookie first makes sure that the value read after the reset was written anew and
    // did not just survive.
    n.wr(kRam + 0x6F0, 0);
    n.wr(kLinkCtrl, 1u << 26);
    EXPECT_EQ(n.rd(kRam + 0x6F0), 0x4F58555Au) << "written again";

    Nic none("gbe-mng-nocookie", "");
    EXPECT_EQ(none.rd(kRam + 0x6F0), 0u);
}

// The host fills the RAM, then sets HICR bit 1. After host_if_reply_us the firmware clears that
// bit, sets status valid (bit 2) and leaves its reply in the same RAM, so HICR goes 0x201, 0x203,
// 0x205.
TEST(GbeMng, CommandHandshakeAndReply) {
    Nic n("gbe-mng-cmd", "hicr = 0xFFFFFFFF\nhost_if_reply_us = 100");
    EXPECT_EQ(n.rd(kHicr), 0x201u) << "only the host-interface and load bits come from the key";
    // Command 0x22 with a 4-byte payload; the checksum makes all 12 bytes sum to zero.
    std::uint32_t header0 = 0x22, header1 = 4u << 16;
    // Command 0x22, length 4 and payload 1+2+3+4 add up to 0x30, so the checksum byte becomes 0xD0
    // and the first dword 0xD022.
    const std::uint8_t sum = std::uint8_t(0x22 + 4 + 1 + 2 + 3 + 4);
    header0 |= std::uint32_t(std::uint8_t(0 - sum)) << 8;
    n.wr(kRam, header0);
    n.wr(kRam + 4, header1);
    n.wr(kRam + 8, 0x04030201);
    // Set last, since the command must be complete in the RAM before it is handed over.
    n.wr(kHicr, 0x201 | 2);
    n.wr(kHicr, 0x201); // software cannot take the command back
    EXPECT_EQ(n.rd(kHicr), 0x203u);
    n.advanceUs(100);
    EXPECT_EQ(n.rd(kHicr), 0x205u) << "taken, status valid";
    ASSERT_EQ(n.mac().mng().commands().size(), 1u);
    EXPECT_TRUE(n.mac().mng().commands()[0].checksumOk);
    EXPECT_EQ(n.mac().mng().commands()[0].bytes.size(), 12u);
    const std::uint32_t reply = n.rd(kRam);
    EXPECT_EQ((reply >> 16) & 0xFF, 1u) << "return status: done";
    std::uint8_t replySum = 0;
    for (unsigned i = 0; i < 12; ++i)
        replySum = std::uint8_t(replySum + n.rd(kRam + i, 1));
    EXPECT_EQ(replySum, 0);

    // A bad checksum, and status valid cleared when the next command is handed over.
    n.wr(kRam, 0x22);
    n.wr(kHicr, 0x203);
    EXPECT_EQ(n.rd(kHicr), 0x203u);
    n.advanceUs(100);
    // Byte 2 of the reply is the return status: 1 for done above, 2 here because the command's
    // checksum byte was left zero.
    EXPECT_EQ((n.rd(kRam) >> 16) & 0xFF, 2u);
    EXPECT_FALSE(n.mac().mng().commands()[1].checksumOk);

    // Without the host interface nobody takes a command.
    Nic off("gbe-mng-off", "hicr = 0");
    off.wr(kHicr, 2);
    off.advanceUs(10000);
    EXPECT_EQ(off.rd(kHicr), 2u);
    EXPECT_TRUE(off.mac().mng().commands().empty());
}

// Bits 6 and 7 of HICR together reset the firmware. After fw_reset_us a loader waits, pages
// written through the window build the image, and the command bit then starts it.
TEST(GbeMng, FirmwareResetAndLoad) {
    Nic n("gbe-mng-load", "hicr = 0x201\nfw_reset_us = 1000\nhost_if_reply_us = 100\nfwsm = 0x8006");
    n.wr(kHicr, 0x201 | 0x40);
    EXPECT_EQ(n.rd(kLinkFwsm), 0x8006u) << "bit 6 alone does not reset";
    n.wr(kHicr, 0x201 | 0xC0);
    EXPECT_EQ(n.rd(kHicr), 0x201u) << "the reset bits clear themselves";
    // FWSM has the valid flag in bit 15 and the mode in bits 3:1, so 0x8006 was mode 3 and the
    // loader's 0x8008 is mode 4.
    EXPECT_EQ(n.rd(kLinkFwsm), 0u) << "in reset: no mode, not valid";
    EXPECT_EQ(n.rd(kFwReset), 0u);
    n.advanceUs(1000);
    EXPECT_EQ(n.rd(kLinkFwsm), 0x8008u) << "the loader: mode 4, valid";
    EXPECT_EQ(n.rd(kFwReset), 1u << 18);
    EXPECT_EQ(n.rd(kFwReset), 0u) << "cleared by the read";
    EXPECT_TRUE(n.mac().mng().loaderWaiting());

    // Firmware memory starts at 0x10000 in page addresses, so this page is image offset 0x400 and
    // the write at window offset 8 lands at 0x408, lowest byte first.
    n.wr(kPage, 0x10400);
    n.wr(kRam + 8, 0xCAFEF00D);
    n.wr(kRam + 12, 0xAB, 1);
    EXPECT_EQ(n.rd(kRam + 8), 0xCAFEF00Du) << "the window shows the page";
    n.wr(kPage, 0x30000);
    n.wr(kRam, 0x12345678); // outside the firmware memory: dropped
    EXPECT_EQ(n.rd(kRam), 0u);
    const auto& image = n.mac().mng().loadedImage();
    EXPECT_EQ(image[0x408], 0x0D);
    EXPECT_EQ(image[0x40B], 0xCA);
    EXPECT_EQ(image[0x40C], 0xAB);
    EXPECT_EQ(n.mac().mng().pagesSelected(), (std::vector<std::uint32_t>{0x10400, 0x30000}));

    // While the loader waits, the command bit means that the image is complete, so it starts the
    // firmware instead of handing over a command.
    n.wr(kHicr, 0x203);
    n.advanceUs(100);
    EXPECT_EQ(n.rd(kHicr) & 2u, 0u) << "the new firmware started";
    EXPECT_EQ(n.mac().mng().firmwareStarts(), 1u);
    EXPECT_FALSE(n.mac().mng().loaderWaiting());
    EXPECT_EQ(n.rd(kLinkFwsm), 0x8008u);
    // The 0xCAFEF00D written at this window offset went into the image, not into the RAM shown
    // now.
    EXPECT_EQ(n.rd(kRam + 8), 0u) << "the window is the host-interface RAM again";

    // A negative fw_reset_us means that the reset does not end: no done flag, no loader.
    Nic stuck("gbe-mng-stuck", "hicr = 0x201\nfw_reset_us = -1");
    stuck.wr(kHicr, 0x2C1);
    stuck.advanceUs(100000);
    EXPECT_EQ(stuck.rd(kFwReset), 0u);
    EXPECT_FALSE(stuck.mac().mng().loaderWaiting());
}

} // namespace
