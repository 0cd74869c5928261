// Lanseal and IP-security set-up of the gigabit adapter on the target board (other library MAC types by
// switching the adapter's type; the board's model carries the security registers): Lanseal defaults and
// programming, turning it off, the enable values; the SA tables added and removed by match with the
// SPI and address byte reversal, the bounded busy wait, the enable bits; the test key from the library
// setting, installed only on request and never in the debug log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "gbe/gbe_security.h"
#include "txrx_fixture.h"

namespace keltosectest {

using txrxtest::Tap;

constexpr u32 kStationLow = 0xC900AA00u; // 00:AA:00:C9:3E:01, byte 0 in bits 7:0
constexpr u32 kStationHigh = 0x013Eu;

class KeltoSecurityTest : public txrxtest::TxRxTest {
  protected:
    void SetUp() override {
        Boot();
        ASSERT_EQ(Open(), 0u);
    }
    void TearDown() override {
        (void)HwaSetIpSecTestKey(nullptr);
        txrxtest::TxRxTest::TearDown();
    }
    static u32 Peek(u32 offset) { return Mac().peek(offset); }
    static HWA_IPSEC_TEST_KEY TestKey() {
        HWA_IPSEC_TEST_KEY key{};
        EXPECT_EQ(HwaGetIpSecTestKey(&key), 0u);
        return key;
    }
    HWA_LANSEAL_CONFIG Record() const {
        HWA_LANSEAL_CONFIG cfg;
        EXPECT_EQ(HwaGetOffloadTestData(handle_, &cfg), 0u);
        return cfg;
    }
    void SetRecord(const HWA_LANSEAL_CONFIG& cfg) { ASSERT_EQ(HwaSetOffloadTestData(handle_, &cfg), 0u); }
    hwasim::gbe::GbeSecurity& Security() { return Mac().dma().security(); }

    // Stores an SA table in the adapter's IP-security configuration (transmit and receive on).
    void SetAssociations(const std::vector<HWA_IPSEC_SA>& sas, u8 option = 0, u8 keep = 0) {
        std::vector<HWA_IPSEC_SA> table(256);
        std::copy(sas.begin(), sas.end(), table.begin());
        HWA_IPSEC_CONFIG config{};
        config.SaTable = table.data();
        config.SaCount = static_cast<u16>(sas.size());
        config.Mode[0] = 1;
        config.Mode[1] = 1;
        config.Mode[2] = option;
        config.Mode[3] = keep;
        ASSERT_EQ(HwaSetIpSecConfiguration(handle_, &config), 0u);
    }
    static HWA_IPSEC_SA Sa(u32 keyBase, u32 spi, u32 mode = 0, u8 flag = 0) {
        HWA_IPSEC_SA sa{};
        for (u32 w = 0; w < 4; w++) {
            sa.Key[w] = keyBase + w;
        }
        sa.Salt = ~keyBase;
        sa.IpAddress[3] = 0xC0A80000u | (keyBase >> 12);
        sa.Spi = spi;
        sa.Mode = mode;
        sa.ModeFlag = flag;
        return sa;
    }
};

TEST_F(KeltoSecurityTest, SupportAndTableSizeByMacType) {
    struct Case {
        u32 mac;
        BOOLEAN lanseal;
        u32 saCount;
    };
    for (const Case c :
         {Case{50, FALSE, 0}, Case{51, FALSE, 0}, Case{52, TRUE, 0}, Case{53, FALSE, 0}, Case{58, FALSE, 0},
          Case{61, FALSE, 0}, Case{62, TRUE, 256}, Case{64, TRUE, 256}, Case{70, TRUE, 256}}) {
        SetLibraryMac(c.mac);
        EXPECT_EQ(_HwaKeltoIsLansealSupported(handle_), c.lanseal) << c.mac;
        EXPECT_EQ(HwaGetIpSecSaCount(handle_), c.saCount) << c.mac << ": through the operation table";
    }
    EXPECT_EQ(_HwaKeltoIsLansealSupported(nullptr), FALSE);
    EXPECT_EQ(_HwaKeltoSetupLanseal(nullptr, TRUE, 1), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoSetupIpSec(nullptr, TRUE, 1), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(KeltoSecurityTest, LansealProgrammingOffAndEnableValues) {
    // The defaults at adapter set-up carry the test key of the library setting in both blocks, so that
    // the offload switch (which programs without loading defaults) programs it.
    ASSERT_EQ(_HwaKeltoSetDefaultLansealConfiguration(handle_), 0u);
    HWA_LANSEAL_CONFIG cfg = Record();
    EXPECT_EQ(cfg.Threshold, 0xFFFFFFu);
    EXPECT_EQ(cfg.StationAddressLow, kStationLow);
    EXPECT_EQ(cfg.StationAddressHigh, kStationHigh);
    const HWA_IPSEC_TEST_KEY key = TestKey();
    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, FALSE, 1), 0u);
    for (u32 w = 0; w < 4; w++) {
        EXPECT_EQ(Peek(0xB020 + 4 * w), key.Key[w]);
        EXPECT_EQ(Peek(0xB350 + 4 * w), key.Key[w]);
    }
    // Bits 31:8 of the threshold are bits 31:8 of the register (0xFFFF of the default), the same at
    // every programming.
    for (int run = 0; run < 2; run++) {
        EXPECT_EQ(Peek(0xB004), 0x00FFFF22u) << run;
        ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, run == 0, 1), 0u);
    }
    EXPECT_EQ(Record().Threshold, 0xFFFFFFu);
    EXPECT_EQ(Peek(0xB304) & 0xFCu, 0xB8u) << "bits 5:4 and 7, enable mode 2 in bits 3:2";
    EXPECT_EQ(Peek(0xB008), kStationLow);
    EXPECT_EQ(Peek(0xB00C), kStationHigh);
    EXPECT_EQ(Peek(0xB010), 0x8u);
    EXPECT_EQ(Peek(0xB018), 0x01000000u) << "identifier 1, bytes reversed";
    EXPECT_EQ(Peek(0xB01C), 0x01000000u);
    EXPECT_EQ(Peek(0xB310), 0x4u);
    EXPECT_EQ(Peek(0xB314), 1u);
    EXPECT_EQ(Peek(0xB330), 0x1000000u);
    EXPECT_EQ(Peek(0xB3D0), kStationLow);
    EXPECT_EQ(Peek(0xB3E0), kStationHigh);

    // Off: only the enable modes go; keys and addresses stay.
    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, FALSE, 0), 0u);
    EXPECT_EQ(Peek(0xB004), 0x00FFFF20u);
    EXPECT_EQ(Peek(0xB304) & 0xFCu, 0xB0u);
    EXPECT_EQ(Peek(0xB020), key.Key[0]);
    EXPECT_EQ(Peek(0xB3D0), kStationLow);

    // Enable 2 writes nothing; keep-as-programmed makes enable 1 write nothing.
    InstallTap();
    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, FALSE, 2), 0u);
    EXPECT_TRUE(Writes().empty());
    cfg = Record();
    cfg.KeepAsProgrammed = 1;
    SetRecord(cfg);
    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, FALSE, 1), 0u);
    EXPECT_TRUE(Writes().empty());

    // Options from the record: first-block option 2, flag A, flag B off, mode and extension.
    cfg.KeepAsProgrammed = 0;
    cfg.FirstBlockOption = 2;
    cfg.SecondBlockFlagA = 1;
    cfg.SecondBlockFlagB = 0;
    cfg.SecondBlockMode[0] = 3;
    cfg.SecondBlockOption = 0;
    cfg.StationAddressExtension = 0x1234;
    cfg.StationAddressHigh = 0xFFFF0000u | kStationHigh;
    SetRecord(cfg);
    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, FALSE, 1), 0u);
    EXPECT_EQ(Peek(0xB010), 0x18u);
    EXPECT_EQ(Peek(0xB304) & 0xFCu, 0x78u);
    EXPECT_EQ(Peek(0xB310), 3u);
    EXPECT_EQ(Peek(0xB3E0), 0x12340000u | kStationHigh) << "the high half does not reach the extension";
}

TEST_F(KeltoSecurityTest, LansealOnG118AndTheHubTestDevice) {
    SetLibraryMac(HWA_KELTO_MAC_G118);
    ASSERT_EQ(_HwaKeltoSetDefaultLansealConfiguration(handle_), 0u);
    _HwaSetDebugMask(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD);
    (void)Messages();
    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, FALSE, 1), 0u);
    EXPECT_EQ(Peek(0xB004), 0x00FFFFA2u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Regvalue a2")) << "printed before the threshold is added";
    EXPECT_TRUE(Contains(lines, "Initializing Lanseal configuration settings:"));
    EXPECT_TRUE(Contains(lines, "Lanseal initialization complete."));
    EXPECT_EQ(HwaGetDebugMask(), HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD)
        << "the pushed mask is popped";

    // The hub test device (its id as the adapter holds it; the board's model answers for it).
    Adapter()->DeviceId = 0xF0FC;
    Mac().poke(0x0018, Mac().peek(0x0018) | 0x1000u);
    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, TRUE, 1), 0u);
    EXPECT_EQ(Peek(0x0018) & 0x1000u, 0u) << "CTRL_EXT bit 12";
    EXPECT_EQ(Peek(0x5400), 0x03020100u) << "receive address 0 := 00:01:02:03:04:05";
    EXPECT_EQ(Peek(0x5404) & 0xFFFFu, 0x0504u);
}

TEST_F(KeltoSecurityTest, IpSecAddAndRemoveByMatch) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    const HWA_IPSEC_SA a = Sa(0x1000, 0x00000001, 0), b = Sa(0x2000, 0x00000002, 1, 1),
                       c = Sa(0x3000, 0x0A0B0C0D, 2);
    SetAssociations({a, b, c}, 1);
    ASSERT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), 0u);
    EXPECT_EQ(Peek(0xB430) & 7u, 7u) << "transmit, receive, option";
    EXPECT_EQ(HwaGetIpSecUsedSaCount(handle_), 3u);
    const auto& rx = Security().rxTable();
    ASSERT_EQ(rx.size(), 3u);
    EXPECT_EQ(rx[0].spi, 0x01000000u) << "SPI 1 bytes reversed";
    EXPECT_EQ(rx[2].spi, 0x0D0C0B0Au);
    EXPECT_EQ(rx[0].address[3], 0x0100A8C0u) << "address word bytes reversed";
    EXPECT_EQ(rx[0].options, 0u) << "mode 0";
    EXPECT_EQ(rx[1].options, 0x5u) << "mode 1: bit 2; bit-4 flag: bit 4";
    EXPECT_EQ(rx[2].options, 0x3u) << "mode 2: bits 2 and 3";
    EXPECT_EQ(rx[1].key[3], 0x2003u);
    EXPECT_EQ(rx[1].salt, ~0x2000u);
    EXPECT_EQ(Security().txEntry(2).key[0], 0x3000u);

    // Remove the third: the first two are stored again (the tables keep what they hold), then the
    // receive entry holding the third's key goes, wherever it stands.
    HWA_IPSEC_SA removeC = c;
    removeC.IsDelete = 1;
    SetAssociations({a, b, removeC});
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    (void)Messages();
    ASSERT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), 0u);
    EXPECT_TRUE(Contains(Messages(), "Found a match to delete from Rx SA entry"));
    ASSERT_EQ(HwaGetIpSecUsedSaCount(handle_), 4u);
    for (const auto& e : Security().rxTable()) {
        EXPECT_NE(e.key[0], 0x3000u);
    }
    EXPECT_EQ(Security().txEntry(2).key[0], 0u) << "the transmit entry is zeroed";
    HWA_IPSEC_SA back[256];
    HWA_IPSEC_CONFIG config{};
    config.SaTable = back;
    ASSERT_EQ(HwaGetIpSecConfiguration(handle_, &config), 0u);
    EXPECT_EQ(back[2].Key[0], 0u);
    EXPECT_EQ(back[2].Salt, 0u);

    // A remove whose transmit entry (zeroed by the removal above) matches no receive entry: 1, and the
    // SAs after it are not looked at.
    HWA_IPSEC_SA removeAgain = c;
    removeAgain.IsDelete = 1;
    SetAssociations({a, b, removeAgain, Sa(0x4000, 4)});
    (void)Messages();
    InstallTap();
    EXPECT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Contains(Messages(), "Error Found no match in Rx table"));
    EXPECT_EQ(Security().rxTable().size(), 6u);
    for (const auto& [offset, value] : Writes()) {
        EXPECT_FALSE(offset == 0xB450 && (value & 0xFF) == 3) << "the fourth SA is not processed";
    }
}

TEST_F(KeltoSecurityTest, IpSecEnableBitsEmptyTableAndOtherTypes) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    ASSERT_EQ(_HwaKeltoEnableIpSec(handle_, 1, 0), 0u);
    EXPECT_EQ(Peek(0xB430) & 3u, 1u);
    ASSERT_EQ(_HwaKeltoEnableIpSec(handle_, 2, 1), 0u);
    EXPECT_EQ(Peek(0xB430) & 3u, 2u) << "only the value 1 enables";

    // An empty table programs the enable bits only, and the pushed debug mask does not outlive the call.
    SetAssociations({});
    const HWA_DEBUG_MASK mask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
    _HwaSetDebugMask(mask);
    InstallTap();
    ASSERT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), 0u);
    for (const auto& [offset, value] : Writes()) {
        EXPECT_EQ(offset, 0xB430u);
    }
    EXPECT_EQ(Peek(0xB430) & 3u, 3u);
    EXPECT_EQ(HwaGetDebugMask(), mask);
    _HwaSetDebugMask(0);

    ASSERT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 0), 0u);
    EXPECT_EQ(Peek(0xB430) & 3u, 0u);

    // Keep as programmed; other library MAC types.
    SetAssociations({Sa(0x1000, 1)}, 0, 1);
    Tap().log.clear();
    EXPECT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), 0u);
    EXPECT_TRUE(Writes().empty());
    SetLibraryMac(61);
    EXPECT_EQ(_HwaKeltoSetupIpSec(handle_, TRUE, 1), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 0), 0u);
    EXPECT_TRUE(Tap().log.empty());
}

TEST_F(KeltoSecurityTest, IpSecBusyWaitIsBounded) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    Security().knobs().ipsecBusyUs = -1;
    SetAssociations({Sa(0x1000, 1), Sa(0x2000, 2)});
    EXPECT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(Security().rxTable().size(), 1u) << "the first was stored, the wait after it ran out";
}

TEST_F(KeltoSecurityTest, IpSecUsedCountPastTheTableIsNoCount) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    HWA_IPSEC_SA remove = Sa(0x1000, 1);
    remove.IsDelete = 1;
    SetAssociations({remove});
    InstallTap();
    Tap().overlay[0xB408] = 0x3FFFFFFFu; // entries-in-use field all ones, not busy
    EXPECT_EQ(HwaGetIpSecUsedSaCount(handle_), 0u);
    EXPECT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), HWA_PARAMETER_INVALID);
    for (const auto& [offset, value] : Writes()) {
        EXPECT_NE(offset, 0xB400u) << "no receive entry is selected";
    }
}

TEST_F(KeltoSecurityTest, DefaultAssociationFollowsTheSettingAndKeysStayOutOfTheLog) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    HWA_IPSEC_TEST_KEY custom{{0x5EC2E7A1u, 0x5EC2E7A2u, 0x5EC2E7A3u, 0x5EC2E7A4u}, 0x5A17CAFEu};
    ASSERT_EQ(HwaSetIpSecTestKey(&custom), 0u);
    // Every subject of the library's log. (The kernel driver's own trace, HWA_DEBUG_KZ_DRIVER, is the
    // driver's: it prints each register write it carries out.)
    _HwaSetDebugMask(HWA_DEBUG_ALL & ~HWA_DEBUG_KZ_DRIVER);
    (void)hwahost::sim::TakeDebugOutput();

    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, TRUE, 1), 0u);
    ASSERT_EQ(_HwaKeltoSetupIpSec(handle_, TRUE, 1), 0u);
    ASSERT_EQ(Security().rxTable().size(), 1u);
    const auto& entry = Security().rxTable()[0];
    EXPECT_EQ(entry.key[2], custom.Key[2]);
    EXPECT_EQ(entry.salt, custom.Salt);
    EXPECT_EQ(entry.spi, 0x01000000u);
    EXPECT_EQ(entry.address[3], 0xFFFFFFFFu);
    EXPECT_EQ(Peek(0xB020), custom.Key[0]);
    EXPECT_EQ(Peek(0xB35C), custom.Key[3]);
    // A removal reads the keys back from both tables.
    HWA_IPSEC_SA back[256];
    HWA_IPSEC_CONFIG config{};
    config.SaTable = back;
    ASSERT_EQ(HwaGetIpSecConfiguration(handle_, &config), 0u);
    back[0].IsDelete = 1;
    config.SaTable = back;
    ASSERT_EQ(HwaSetIpSecConfiguration(handle_, &config), 0u);
    ASSERT_EQ(_HwaKeltoSetupIpSec(handle_, FALSE, 1), 0u);
    EXPECT_TRUE(Security().rxTable().empty());

    const std::string log = hwahost::sim::TakeDebugOutput();
    _HwaSetDebugMask(0);
    EXPECT_NE(log.find("Write MAC Register offset 0x0000b004"), std::string::npos)
        << "register writes were traced";
    EXPECT_NE(log.find("Initializing IpSec configuration settings:"), std::string::npos);
    std::vector<u32> secrets(std::begin(custom.Key), std::end(custom.Key));
    secrets.push_back(custom.Salt);
    for (const u32 s : secrets) {
        for (const char* format : {"%08x", "%08X", "%x", "%X"}) {
            char text[16];
            std::snprintf(text, sizeof text, format, s);
            EXPECT_EQ(log.find(text), std::string::npos) << text;
        }
    }
}

// The whole road on the target board in MAC loopback: the diagnostics load the defaults, switch the
// Lanseal offload on, send a frame; the controller tags it, takes the tag off again on receipt and the
// receive flags report the Lanseal status.
TEST_F(KeltoSecurityTest, LansealFrameLoopsBackWithItsStatus) {
    Boot();
    ASSERT_EQ(Open(txrxtest::kTxRxFlags), 0u);
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    Adapter()->OffloadCapabilities = 0xFFFFFFFFu;
    u32 rctl = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_RCTL, &rctl), 0u);
    ASSERT_EQ(
        HwaWriteMacRegister32(handle_, VESK_RCTL, (rctl & ~VESK_RCTL_LOOPBACK_MASK) | VESK_RCTL_LOOPBACK_MAC),
        0u);
    ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, 1), 0u);
    ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);

    ASSERT_EQ(_HwaKeltoSetupLanseal(handle_, TRUE, 0), 0u);
    ASSERT_EQ(HwaSetOffloadMode(handle_, 0x4000), 0u);
    EXPECT_EQ(Peek(0xB004) & 3u, 2u) << "programmed by the offload switch";

    std::vector<u8> frame(200);
    for (u32 i = 0; i < frame.size(); i++) {
        frame[i] = static_cast<u8>(i < 6 ? 0xFF : i);
    }
    frame[12] = 0x08;
    frame[13] = 0x00;
    for (const u32 mode : {0x4000u, 0u}) {
        ASSERT_EQ(HwaSetOffloadMode(handle_, mode), 0u);
        const u64 before = Mac().dma().framesReceived();
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<u32>(frame.size()),
                                                   0, nullptr),
                  0u);
        ASSERT_EQ(Mac().dma().framesReceived(), before + 1) << mode;
        std::vector<u8> received(2048);
        u32 length = 2048;
        u32 flags = 0;
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, received.data(), &length, &flags), 0u);
        // The Lanseal set-up turns the hub's jumbo-frame workaround off, which stops stripping the check
        // sequence: the frame then arrives with its four bytes.
        u32 rctlNow = 0;
        ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_RCTL, &rctlNow), 0u);
        const u32 fcs = (rctlNow & VESK_RCTL_BIT26) != 0 ? 0u : 4u;
        ASSERT_EQ(length, frame.size() + fcs) << mode;
        received.resize(frame.size());
        EXPECT_EQ(received, frame) << mode;
        EXPECT_EQ(flags, mode != 0 ? 0x1001u : 0x1u) << "end of packet, Lanseal code 0 while it is on";
    }
}

} // namespace keltosectest
