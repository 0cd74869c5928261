// The g129-class model driven through its registers as the hardware description has them: the shadow RAM
// behind EERD and SRWR and its commit to the other flash bank, the flash-less part loading its shadow RAM
// from the iNVM's word records, OTP programming behind the unlock value with lock bits, the flash's SPI
// lines behind request and grant, FLSW and the FLA erase, the authenticated firmware update, and the PHY
// that starts only after D3/D0 cycles.
#include <gtest/gtest.h>

#include <vector>

#include "gbe/gbe_g129_model.h"
#include "gbe_fixture.h"

namespace g129modeltest {

using gbetest::GbeMachine;
using hwasim::gbe::GbeG129Model;

constexpr std::uint32_t kEec = 0x0010;
constexpr std::uint32_t kEerd = 0x0014;
constexpr std::uint32_t kFla = 0x001C;
constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kSrwr = 0x12018;
constexpr std::uint32_t kLines = 0x1201C;
constexpr std::uint32_t kFlswCtrl = 0x12048;
constexpr std::uint32_t kFlswData = 0x1204C;
constexpr std::uint32_t kFlswCount = 0x12050;
constexpr std::uint32_t kFwUpdate = 0x12108;
constexpr std::uint32_t kOtpData = 0x12120;
constexpr std::uint32_t kOtpLock = 0x12220;
constexpr std::uint32_t kOtpCtrl = 0x12324;

struct G129Machine : GbeMachine {
    explicit G129Machine(const std::string& keys = "", const std::vector<std::uint8_t>* image = nullptr)
        : GbeMachine("gbe-g129", keys, image) {}
    GbeG129Model& g129() { return dynamic_cast<GbeG129Model&>(*m->model(gbetest::kBdf)); }
    std::uint16_t eerd(std::uint32_t word) {
        wr(kEerd, word << 2 | 1);
        advanceUs(5);
        const std::uint32_t v = rd(kEerd);
        EXPECT_TRUE(v & 2) << "EERD never done";
        return std::uint16_t(v >> 16);
    }
    bool srwr(std::uint32_t word, std::uint16_t value) {
        wr(kSrwr, std::uint32_t(value) << 16 | word << 2 | 1);
        advanceUs(5);
        return (rd(kSrwr) & 2) != 0;
    }
    // One bit-banged byte exchange on the lines of 0x1201C (clock 0, select 1, out 2, in 3).
    std::uint8_t spiByte(std::uint8_t out) {
        std::uint8_t in = 0;
        for (int bit = 7; bit >= 0; --bit) {
            const std::uint32_t data = (out >> bit) & 1 ? 4u : 0u;
            wr(kLines, 0x10 | data);
            wr(kLines, 0x10 | data | 1);
            in = std::uint8_t(in << 1 | ((rd(kLines) >> 3) & 1));
            wr(kLines, 0x10 | data);
        }
        return in;
    }
    std::uint16_t phyRead(unsigned reg) {
        wr(kMdic, 0x08000000u | 1u << 21 | reg << 16);
        advanceUs(100);
        return std::uint16_t(rd(kMdic));
    }
    void phyWrite(unsigned reg, std::uint16_t value) {
        wr(kMdic, 0x04000000u | 1u << 21 | reg << 16 | value);
        advanceUs(100);
    }
};

TEST(GbeG129Model, ShadowRamLoadsTheValidBankAndCommitsToTheOther) {
    std::vector<std::uint8_t> image;
    {
        G129Machine b("mac = \"00:AA:00:12:34:56\"");
        EXPECT_EQ(b.rd(kEec) & (1u << 19 | 1u << 25 | 1u << 26), 1u << 19 | 1u << 26);
        EXPECT_EQ((b.rd(kEec) >> 11) & 0xF, 5u); // 2048 words
        EXPECT_EQ(b.eerd(0), 0xAA00);
        EXPECT_EQ(b.eerd(2), 0x5634);
        EXPECT_EQ(b.eerd(0x12) & 0xC000, 0x4000);
        std::uint16_t sum = 0;
        for (std::uint32_t w = 0; w < 0x40; ++w)
            sum = std::uint16_t(sum + b.eerd(w));
        EXPECT_EQ(sum, 0xBABA);
        // A shadow-RAM write changes the shadow RAM only.
        ASSERT_TRUE(b.srwr(0x20, 0x1234));
        EXPECT_EQ(b.eerd(0x20), 0x1234);
        EXPECT_EQ(b.g129().flashWord(0x40), 0x0000);
        // The update writes bank 1 (valid signature) and retires bank 0.
        b.wr(kEec, 1u << 23);
        EXPECT_EQ(b.rd(kEec) & (1u << 26), 0u);
        b.advanceUs(10000);
        EXPECT_EQ(b.rd(kEec) & (1u << 25 | 1u << 26), 1u << 25 | 1u << 26);
        EXPECT_EQ(b.g129().flashWord(0x1000 + 0x40), 0x1234);
        EXPECT_EQ(b.g129().flashWord(0x1000 + 0x24) & 0xC000, 0x4000);
        EXPECT_EQ(b.g129().flashWord(0x24) & 0xC000, 0x0000);
        b.unload();
        image = b.nvmFile();
    }
    ASSERT_EQ(image.size(), 0x200000u);
    // Written back: a new machine on the same image loads bank 1. An update that never ends keeps bit 26
    // clear; a shadow-RAM write that never completes changes nothing.
    G129Machine b("update_stuck = true\nsrwr_stuck = true", &image);
    EXPECT_NE(b.rd(kEec) & (1u << 25), 0u);
    EXPECT_EQ(b.eerd(0x20), 0x1234);
    EXPECT_FALSE(b.srwr(0x20, 0x5555));
    EXPECT_EQ(b.eerd(0x20), 0x1234);
    b.wr(kEec, 1u << 23);
    b.advanceUs(1000000);
    EXPECT_EQ(b.rd(kEec) & (1u << 26), 0u);
}

TEST(GbeG129Model, AFlashLessPartLoadsItsShadowRamFromTheInvm) {
    G129Machine b("flash_size = 0\nchip = \"g130\"\nmac = \"00:AA:00:01:02:03\"");
    EXPECT_EQ(b.rd(kEec) & (1u << 19), 0u);
    EXPECT_EQ(b.m->configRead(gbetest::kBdf, 2, 2), 0xB17Au);
    EXPECT_EQ(b.eerd(1), 0x0100);
    EXPECT_EQ(b.eerd(0x10), 0xFFFF);
    // The OTP holds the three word records and the version record.
    EXPECT_TRUE(b.nvmFile().empty()) << "no image until the first write";
    EXPECT_EQ(b.g129().otpDword(1), 0x01000201u);
    EXPECT_EQ(b.g129().otpDword(61) & 0xFFFF, 0x012u << 3);
}

TEST(GbeG129Model, OtpProgramsOnlyAfterTheUnlockAndNotALockedBlock) {
    G129Machine b("otp_bit_us = 5");
    GbeG129Model& g = b.g129();
    g.setOtpDword(10, 0x00000011);
    // Without the unlock the write is refused.
    b.wr(kOtpData + 4 * 10, 0x00000300);
    EXPECT_EQ(b.rd(kOtpData + 4 * 10), 0x11u);
    EXPECT_EQ(g.otpRefusedWrites(), 1u);
    b.wr(kOtpCtrl, 0x12345678);
    b.wr(kOtpData + 4 * 10, 0x00000300);
    EXPECT_EQ(b.rd(kOtpData + 4 * 10), 0x11u);
    // Unlocked: ones are programmed, never cleared; the status shows busy, then ready.
    b.wr(kOtpCtrl, GbeG129Model::kOtpUnlock);
    EXPECT_EQ(b.rd(kOtpCtrl) & 5u, 1u);
    b.wr(kOtpData + 4 * 10, 0x00000300);
    EXPECT_EQ(b.rd(kOtpCtrl) & 5u, 4u);
    EXPECT_EQ(b.rd(kOtpData + 4 * 10), 0x311u);
    b.advanceUs(20);
    EXPECT_EQ(b.rd(kOtpCtrl) & 5u, 1u);
    // Lock bit 5 covers dwords 10 and 11.
    b.wr(kOtpLock + 4 * 5, 1);
    b.advanceUs(20);
    EXPECT_EQ(b.rd(kOtpLock + 4 * 5), 1u);
    b.wr(kOtpData + 4 * 11, 0xFF);
    b.advanceUs(20);
    EXPECT_EQ(b.rd(kOtpData + 4 * 11), 0u);
    b.wr(kOtpData + 4 * 12, 0xFF);
    EXPECT_EQ(b.rd(kOtpData + 4 * 12), 0xFFu);
    b.advanceUs(20);
    // Writing 0 ends programming.
    b.wr(kOtpCtrl, 0);
    EXPECT_FALSE(g.otpUnlocked());
    b.wr(kOtpData + 4 * 13, 0xFF);
    EXPECT_EQ(b.rd(kOtpData + 4 * 13), 0u);
}

TEST(GbeG129Model, TheSpiLinesReachThePartOnlyWithTheGrant) {
    for (bool withheld : {false, true}) {
        SCOPED_TRACE(withheld);
        G129Machine b(withheld ? "grant_withheld = true" : "");
        EXPECT_EQ(b.rd(kLines) & 0x20, 0u);
        b.wr(kLines, 0x10 | 0x02);
        EXPECT_EQ((b.rd(kLines) & 0x20) != 0, !withheld);
        b.wr(kLines, 0x10); // select
        b.spiByte(0x9F);
        const std::uint8_t maker = b.spiByte(0);
        const std::uint8_t device = b.spiByte(0);
        b.wr(kLines, 0x10 | 0x02);
        b.wr(kLines, 0);
        EXPECT_EQ(maker, withheld ? 0x00 : 0x1F);
        EXPECT_EQ(device, withheld ? 0x00 : 0x46);
        EXPECT_EQ(b.rd(0x12068), 0x1F46u);
    }
}

TEST(GbeG129Model, FlswReadsTheFlashAndFlaErasesOnlyUnlocked) {
    G129Machine b("locked = false\nfla_erase_ms = 5");
    EXPECT_EQ(b.rd(kFla) & (1u << 6 | 7u << 17), 5u << 17); // 2 MB = 64 KB << 5
    b.wr(kFlswCount, 4);
    b.wr(kFlswCtrl, 0x00000000); // read at 0
    b.advanceUs(10);
    EXPECT_EQ(b.rd(kFlswData), std::uint32_t(b.g129().flashWord(0)) | std::uint32_t(b.g129().flashWord(2))
                                                                          << 16);
    b.wr(kFla, 1u << 31);
    EXPECT_NE(b.rd(kFla) & (1u << 30), 0u);
    b.advanceUs(5000);
    EXPECT_EQ(b.rd(kFla) & (1u << 30), 0u);
    EXPECT_EQ(b.g129().flashWord(0), 0xFFFF);
    EXPECT_EQ(b.g129().flaErases(), 1u);

    G129Machine locked;
    locked.wr(kFla, 1u << 31);
    EXPECT_EQ(locked.rd(kFla) & (1u << 30), 0u);
    EXPECT_NE(locked.g129().flashWord(0), 0xFFFF);
}

TEST(GbeG129Model, FirmwareUpdateAuthenticatesTheFreeArea) {
    struct Case {
        const char* name;
        const char* keys;
        bool sign;
        std::uint32_t bits; // 0x12108 bits 30:29 afterwards
        bool adopted;
    };
    const Case cases[] = {
        {"signed image", "", true, 1u << 29, true},
        {"unsigned image", "", false, 3u << 29, false},
        {"device rejects", "fw_auth = \"reject\"", true, 3u << 29, false},
        {"never finishes", "fw_auth = \"timeout\"", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        G129Machine b(c.keys);
        GbeG129Model& g = b.g129();
        EXPECT_EQ(b.rd(kFwUpdate), 1u << 29);
        const std::uint32_t area = GbeG129Model::DecodePointer(g.shadowWord(0x40));
        ASSERT_EQ(area, 0x60000u);
        std::vector<std::uint8_t> fw(0x800, 0x5A);
        if (c.sign)
            GbeG129Model::SignFirmware(fw);
        std::copy(fw.begin(), fw.end(), g.flash().begin() + area);
        b.wr(kFwUpdate, 1u << 31);
        EXPECT_EQ(b.rd(kFwUpdate), 0u);
        b.advanceUs(2000000);
        EXPECT_EQ(b.rd(kFwUpdate), c.bits);
        EXPECT_EQ(g.shadowWord(0x10), c.adopted ? 0x8060 : 0x8020);
        // Adopted, the old firmware's area is the free area; refused, nothing moves.
        EXPECT_EQ(g.shadowWord(0x40), c.adopted ? 0x8020 : 0x8060);
    }
}

// After an adopted update the next one goes to the old firmware's area and makes it the running one again,
// on each chip's layout (the g131's firmware pointer lies past its module).
TEST(GbeG129Model, ASecondFirmwareUpdateGoesWhereTheOldFirmwareWas) {
    struct Case {
        const char* chip;
        std::uint16_t firmware; // word 0x10 as made
        std::uint16_t freeArea; // word 0x40 as made
        std::uint16_t adopted;  // word 0x10 once the free area's image is adopted
        std::uint16_t freed;    // word 0x40 then: the old firmware's module
    };
    const Case cases[] = {
        {"g129", 0x8020, 0x8060, 0x8060, 0x8020},
        {"g131", 0x8040, 0x80A0, 0x80C0, 0x8020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        G129Machine b(std::string("chip = \"") + c.chip + "\"");
        GbeG129Model& g = b.g129();
        ASSERT_EQ(g.shadowWord(0x10), c.firmware);
        ASSERT_EQ(g.shadowWord(0x40), c.freeArea);
        struct Step {
            std::uint8_t fill;
            std::uint16_t firmware; // words 0x10 and 0x40 after the update
            std::uint16_t freeArea;
        };
        for (const Step& step : {Step{0x5A, c.adopted, c.freed}, Step{0xA5, c.firmware, c.freeArea}}) {
            SCOPED_TRACE(int(step.fill));
            const std::uint32_t area = GbeG129Model::DecodePointer(g.shadowWord(0x40));
            std::vector<std::uint8_t> fw(0x800, step.fill);
            GbeG129Model::SignFirmware(fw);
            std::copy(fw.begin(), fw.end(), g.flash().begin() + area);
            b.wr(kFwUpdate, 1u << 31);
            b.advanceUs(2000000);
            ASSERT_EQ(b.rd(kFwUpdate), 1u << 29) << "adopted";
            EXPECT_EQ(g.shadowWord(0x10), step.firmware);
            EXPECT_EQ(g.shadowWord(0x40), step.freeArea);
            // The words reach the flash's valid bank.
            const std::uint32_t bank = g.bank1Valid() ? 0x1000 : 0;
            EXPECT_EQ(g.flashWord(bank + 2 * 0x10), step.firmware);
            EXPECT_EQ(g.flashWord(bank + 2 * 0x40), step.freeArea);
        }
    }
}

TEST(GbeG129Model, ThePhyStartsAfterTheConfiguredPowerCycles) {
    G129Machine b("phy_start_after = 2");
    auto symptom = [&b] {
        b.phyWrite(22, 0xFC);
        const std::uint16_t v = b.phyRead(14);
        b.phyWrite(22, 0);
        return (v & 0xFF) == 0xFF;
    };
    EXPECT_TRUE(symptom());
    for (int cycle = 0; cycle < 2; ++cycle) {
        EXPECT_TRUE(symptom());
        b.m->configWrite(gbetest::kBdf, 0x44, 2, 3);
        b.m->configWrite(gbetest::kBdf, 0x44, 2, 0);
    }
    EXPECT_EQ(b.g129().powerCycles(), 2u);
    EXPECT_FALSE(symptom());
    // Another page's register 14 never shows it.
    G129Machine never("phy_never_starts = true");
    never.m->configWrite(gbetest::kBdf, 0x44, 2, 3);
    never.m->configWrite(gbetest::kBdf, 0x44, 2, 0);
    EXPECT_NE(never.phyRead(14) & 0xFF, 0xFFu);
}

} // namespace g129modeltest
