// Lanseal and IPsec offload configuration against the xgbe model's registers and IPsec tables: the
// association counts, the defaults at opening (no key), the Lanseal register values and the masked key
// lines, the IPsec tables shared between associations, the full address table and skipped programming.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_secoffload.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// Drives the Lanseal and IPsec configuration functions and compares what they leave in the
// simulated device with expected register and table values. Tests open a chip, fill the adapter's
// Lanseal or IPsec record through the fixture, run the configure function and read back registers,
// tables, log lines and used counts. Its two flags choose whether the test key and default
// settings are put in, and whether the engines go on or off. Records and device tables persist
// between configure calls on one open chip, so later steps of a test build on earlier ones.
constexpr HWA_IPSEC_TEST_KEY kTestKey = {{0x13579BDFu, 0x2468ACE0u, 0x0F1E2D3Cu, 0x4B5A6978u}, 0x5A17C0DEu};

// Reg and Poke reach the model's registers without going through the Hwa functions, so a test can
// plant a stale value and see whether the configuration replaces it.
class TundroSecurity : public TundroTest {
  protected:
    // The key is installed before a chip is opened, which lets DefaultsAtOpeningCarryNoKey show
    // that opening does not copy it into the Lanseal record.
    void SetUp() override { ASSERT_EQ(HwaSetIpSecTestKey(&kTestKey), 0u); }
    // The test key is set without a handle and so is not tied to one adapter. It is withdrawn here
    // to keep it from reaching the next test.
    void TearDown() override {
        (void)HwaSetIpSecTestKey(nullptr);
        TundroTest::TearDown();
    }
    void OpenChip(const std::string& chip = "t102", const std::string& keys = "") {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD | HWA_DEBUG_DIAGNOSTICS |
                         HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
        (void)Messages();
    }
    u32 Reg(u32 offset) const { return Model().registerValue(offset); }
    void Poke(u32 offset, u32 value) const { Model().registers().poke(offset, value); }
    // Returns a copy of the record held as raw bytes in OffloadTestData. Changes to the copy have
    // no effect until SetLanseal writes it back.
    HWA_TUNDRO_LANSEAL_CONFIG Lanseal() const {
        HWA_TUNDRO_LANSEAL_CONFIG c;
        std::memcpy(&c, Adapter()->OffloadTestData, sizeof(c));
        return c;
    }
    void SetLanseal(const HWA_TUNDRO_LANSEAL_CONFIG& c) const {
        std::memcpy(Adapter()->OffloadTestData, &c, sizeof(c));
    }
    // The adapter's IPsec record: `sas` from entry 0, the rest empty, both engines on.
    void SetAssociations(const std::vector<HWA_IPSEC_SA>& sas, u8 clear = 0, u8 skip = 0) {
        // Value initialization zeroes the entries past `sas`, and an entry with zero key and salt
        // marks the end of the used ones.
        std::vector<HWA_IPSEC_SA> table(1024);
        // The copy has no bounds check, so `sas` may hold at most 1024 entries.
        std::copy(sas.begin(), sas.end(), table.begin());
        HWA_IPSEC_CONFIG config{};
        config.SaTable = table.data();
        // This is the number of entries handed in, empty ones included: an empty association
        // followed by a filled one gives 2.
        config.SaCount = u16(sas.size());
        config.Mode[HWA_TUNDRO_IPSEC_TX_ENABLE] = 1;
        config.Mode[HWA_TUNDRO_IPSEC_RX_ENABLE] = 1;
        config.Mode[HWA_TUNDRO_IPSEC_CLEAR_TABLES] = clear;
        config.Mode[HWA_TUNDRO_IPSEC_SKIP_PROGRAMMING] = skip;
        ASSERT_EQ(HwaSetIpSecConfiguration(handle_, &config), 0u);
    }
    static HWA_IPSEC_SA Association(u32 address, u32 spi, u8 remove = 0) {
        HWA_IPSEC_SA sa{};
        std::memcpy(sa.Key, kTestKey.Key, sizeof(sa.Key));
        // Mixing in the SPI gives associations with different SPIs different keys, so a key found
        // in the wrong table entry shows up. SPI 0x200 turns 0x13579BDF into 0x135799DF.
        sa.Key[0] ^= spi;
        sa.Salt = 0x1000 + spi;
        // Words 0 to 2 stay zero. The device entry holds this word byte-swapped: 0x0A000001 is
        // read back as 0x0100000A.
        sa.IpAddress[3] = address;
        sa.Spi = spi;
        sa.Mode = 2;
        sa.IsDelete = remove;
        return sa;
    }
    // Looks for the value as eight hex digits in either letter case, because a log line may use %X
    // or %x and the search is case-sensitive.
    static bool AnyLineShows(const std::vector<std::string>& lines, u32 value) {
        char upper[16], lower[16];
        std::snprintf(upper, sizeof upper, "%08X", value);
        std::snprintf(lower, sizeof lower, "%08x", value);
        for (const std::string& l : lines)
            if (l.find(upper) != std::string::npos || l.find(lower) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(TundroSecurity, AssociationCounts) {
    OpenChip("t101");
    EXPECT_EQ(_HwaTundroGetIpSecSaCount(handle_), 0u);
    EXPECT_EQ(HwaGetIpSecSaCount(handle_), 0u) << "the slot is not installed on the t101";
    OpenChip("t104");
    EXPECT_EQ(HwaGetIpSecSaCount(handle_), 1024u);
    // Only the default association: 1. A full table: 1024.
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 1, 0), 0u);
    // The engines were left off by the last argument, yet the count is 1: it follows the record,
    // not the state of the engines.
    EXPECT_EQ(HwaGetIpSecUsedSaCount(handle_), 1u);
    std::vector<HWA_IPSEC_SA> all(1024);
    for (u32 i = 0; i < 1024; i++)
        all[i] = Association(i, i + 1);
    SetAssociations(all);
    EXPECT_EQ(HwaGetIpSecUsedSaCount(handle_), 1024u);
    // The salt of entry 700 is still 0x1000 + 701 = 0x12BD, which is enough to count it as used.
    all[700].Key[0] = all[700].Key[1] = all[700].Key[2] = all[700].Key[3] = 0;
    SetAssociations(all);
    EXPECT_EQ(HwaGetIpSecUsedSaCount(handle_), 1024u) << "a salt alone keeps an entry in use";
    all[700].Salt = 0;
    SetAssociations(all);
    // Counting stops at the first entry with neither key nor salt, even though its address and SPI
    // are still set. Entries 701 to 1023 are filled but not reached; skipping the gap would give
    // 1023.
    EXPECT_EQ(HwaGetIpSecUsedSaCount(handle_), 700u);
}

TEST_F(TundroSecurity, DefaultsAtOpeningCarryNoKey) {
    Boot("t102");
    ASSERT_EQ(Open(tundrotest::kUpdateToolFlags | HWA_INIT_FLAG_TXRX), 0u);
    const HWA_TUNDRO_LANSEAL_CONFIG c = Lanseal();
    const u8* mac = hwasim::xgbe::kXgbeDefaultMac;
    // The first MAC byte goes into the lowest byte of the word.
    EXPECT_EQ(c.rx_sci_low, u32(mac[0]) | u32(mac[1]) << 8 | u32(mac[2]) << 16 | u32(mac[3]) << 24);
    // The record's high word is still zero after opening. Bytes 4 and 5 of the MAC are seen in
    // LSECRXSCH once Lanseal is configured, as the next test checks.
    EXPECT_EQ(c.rx_sci_high, 0u);
    EXPECT_EQ(c.tx_threshold, 0xFFFFFFu);
    EXPECT_EQ(c.tx_protect_mode, 2u);
    EXPECT_EQ(c.rx_validate_mode, 2u);
    EXPECT_EQ(c.tx_include_sci, 1);
    EXPECT_EQ(c.rx_control_bit7, 1);
    const u32 zero[4] = {};
    EXPECT_EQ(std::memcmp(c.tx_key, zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(c.rx_key, zero, sizeof zero), 0);
    EXPECT_EQ(Adapter()->IpSecConfig.SaTable, nullptr) << "no association until the diagnostics ask";
    EXPECT_NE(Adapter()->FiveTupleConfig.Table, nullptr);
    EXPECT_EQ(Adapter()->TsoMss, HWA_DEFAULT_TSO_MSS);
}

TEST_F(TundroSecurity, LansealRegistersAndMaskedKeys) {
    OpenChip();
    // This is OpenChip's mask without HWA_DEBUG_PACKET_DUMP, and the log checks below hold for
    // this mask.
    _HwaSetDebugMask(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD | HWA_DEBUG_DIAGNOSTICS |
                     HWA_DEBUG_ERRORS);
    // Stale bits are planted first, so the expected 0 in SECTXCTRL proves a write. In LSECRXCTRL
    // bits 2, 4 and 5 of the 0x3F must be gone afterwards.
    Poke(TUNDRO_SECTXCTRL, 0xFF);
    Poke(TUNDRO_LSECRXCTRL, 0x3F);
    ASSERT_EQ(_HwaTundroConfigureLanseal(handle_, 1, 1), 0u);
    const std::vector<std::string> lines = Messages();
    const u8* mac = hwasim::xgbe::kXgbeDefaultMac;
    const u32 sciLow = u32(mac[0]) | u32(mac[1]) << 8 | u32(mac[2]) << 16 | u32(mac[3]) << 24;
    const u32 sciHigh = u32(mac[4]) | u32(mac[5]) << 8;
    // In LSECRXCTRL, validate mode 2 sits in bits 2 and 3 and gives the 8 of 0x0B, while 0x80
    // comes from rx_control_bit7. LSECTXCTRL keeps bits 8 to 23 of the threshold 0xFFFFFF above a
    // low byte of 0x22. The value 0x01000000 is 1 with its bytes reversed.
    struct Expect {
        u32 reg, value;
    } const expected[] = {
        {TUNDRO_SECTXCTRL, 0},           {TUNDRO_SECRXCTRL, 0},
        {TUNDRO_LSECTXCTRL, 0xFFFF22u},  {TUNDRO_LSECTXSCL, sciLow},
        {TUNDRO_LSECTXSCH, sciHigh},     {TUNDRO_LSECTXSA, 0x8u},
        {TUNDRO_LSECTXPN0, 0x01000000u}, {TUNDRO_LSECRXCTRL, 0x0Bu | 0x80u},
        {TUNDRO_LSECRXSCL, sciLow},      {TUNDRO_LSECRXSCH, sciHigh},
        {TUNDRO_LSECRXSA0, 0x4u},        {TUNDRO_LSECRXSA1, 1u},
        {TUNDRO_LSECRXPN0, 0x01000000u},
    };
    for (const Expect& e : expected)
        EXPECT_EQ(Reg(e.reg), e.value) << std::hex << e.reg;
    // Key words reach the registers in their original byte order, unlike the SPI and address words
    // of the IPsec tables.
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(Reg(TUNDRO_LSECTXKEY0(i)), kTestKey.Key[i]);
        EXPECT_EQ(Reg(TUNDRO_LSECRXKEY0(i)), kTestKey.Key[i]);
        EXPECT_FALSE(AnyLineShows(lines, kTestKey.Key[i])) << "key word " << i << " reached the log";
    }
    EXPECT_TRUE(Contains(lines, "LANSEALTXKEY0[0] = ********"));
    EXPECT_TRUE(Contains(lines, "LANSEALrXKEY0[2] = ********"));
    EXPECT_TRUE(Contains(lines, "LansealTxCtrl Regvalue 00ffff22"));
    EXPECT_TRUE(Contains(lines, "LANSEALTXSA = 00000008"));
    EXPECT_TRUE(Contains(lines, "Lanseal initialization complete."));

    // The threshold in the record stays: a second enabling writes the same control value.
    EXPECT_EQ(Lanseal().tx_threshold, 0xFFFFFFu);
    // Only the fields under test change. The key and the other settings stay as the first run left
    // them in the record.
    HWA_TUNDRO_LANSEAL_CONFIG c = Lanseal();
    c.tx_sa_select = 2;
    c.rx_control_bit7 = 0;
    c.rx_control_bit6 = 1;
    c.rx_sa_number = 3;
    c.rx_sci_port = 0xABCD;
    SetLanseal(c);
    // With 0 as the second argument the edited record is used as it stands, so the changes above
    // must appear in the registers.
    ASSERT_EQ(_HwaTundroConfigureLanseal(handle_, 0, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_LSECTXCTRL), 0xFFFF22u);
    // Selecting 2 adds 2 << 3 = 0x10 to the 0x8 seen before.
    EXPECT_EQ(Reg(TUNDRO_LSECTXSA), 0x18u);
    EXPECT_EQ(Reg(TUNDRO_LSECRXCTRL), 0x0Bu | 0x40u);
    // The number 3 is joined to the 0x4 seen before, giving 7.
    EXPECT_EQ(Reg(TUNDRO_LSECRXSA0), 0x7u);
    // The port fills the upper 16 bits, above the last two MAC bytes.
    EXPECT_EQ(Reg(TUNDRO_LSECRXSCH), 0xABCDu << 16 | sciHigh);
}

TEST_F(TundroSecurity, LansealWithoutTheEngineAndDisabling) {
    OpenChip("t101");
    EXPECT_EQ(_HwaTundroConfigureLanseal(handle_, 1, 1), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_HwaTundroConfigureIpSec(handle_, 1, 1), HWA_FEATURE_NOT_SUPPORTED);
    // Switching off succeeds even on a chip that refuses to switch on, so callers can disable
    // without asking for the feature first.
    EXPECT_EQ(_HwaTundroConfigureLanseal(handle_, 0, 0), 0u);
    OpenChip();
    Poke(TUNDRO_LSECTXCTRL, 0xFFFFFFFFu);
    Poke(TUNDRO_LSECRXCTRL, 0xFFFFFFFFu);
    Poke(TUNDRO_SECTXCTRL, 0x55);
    ASSERT_EQ(_HwaTundroConfigureLanseal(handle_, 0, 0), 0u);
    // Starting from all ones shows exactly which bits disabling clears: bits 0 and 1 for transmit,
    // and bits 2 and 3 for receive below. The other bits must survive.
    EXPECT_EQ(Reg(TUNDRO_LSECTXCTRL), 0xFFFFFFFCu);
    EXPECT_EQ(Reg(TUNDRO_LSECRXCTRL), 0xFFFFFFF3u);
    // Disabling does not touch the security control, so the planted 0x55 is still there for the
    // skipped run to overwrite.
    EXPECT_EQ(Reg(TUNDRO_SECTXCTRL), 0x55u);
    // Skipped programming: only the two security controls.
    HWA_TUNDRO_LANSEAL_CONFIG c = Lanseal();
    c.skip_programming = 1;
    SetLanseal(c);
    ASSERT_EQ(_HwaTundroConfigureLanseal(handle_, 0, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_SECTXCTRL), 0u);
    // This is still the value left by the disabling above, which shows that the enabling run did
    // not program the Lanseal registers.
    EXPECT_EQ(Reg(TUNDRO_LSECTXCTRL), 0xFFFFFFFCu);
}

TEST_F(TundroSecurity, DefaultAssociationIsProgrammedOnRequest) {
    OpenChip();
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 1, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_SECTXCTRL), 4u);
    EXPECT_EQ(Reg(TUNDRO_SECTXBUFFAF), 0x15u);
    EXPECT_EQ(Reg(TUNDRO_IPSTXIDX) & 1u, 1u);
    EXPECT_EQ(Reg(TUNDRO_IPSRXIDX) & 1u, 1u);
    EXPECT_EQ(Model().ipsecAddress(0)[3], 0xFFFFFFFFu);
    EXPECT_EQ(Model().ipsecSpi(0).spi, 0x01000000u) << "SPI 1, byte-swapped";
    // This field is the index of the address entry that the SPI belongs to, not an address.
    EXPECT_EQ(Model().ipsecSpi(0).address, 0u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(Model().ipsecRxKey(0).key[i], kTestKey.Key[i]);
        EXPECT_EQ(Model().ipsecTxKey(0).key[i], kTestKey.Key[i]);
    }
    EXPECT_EQ(Model().ipsecRxKey(0).salt, kTestKey.Salt);
    // The default association sets the valid bit alone. Those built by Association have Mode 2,
    // which adds MODE and MODE2.
    EXPECT_EQ(Model().ipsecRxKey(0).mode, TUNDRO_IPSRXMOD_VALID);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Initializing IpSec configuration settings:"));
    EXPECT_TRUE(Contains(lines, "IpSec initialization complete."));
    EXPECT_FALSE(AnyLineShows(lines, kTestKey.Key[1]));
    EXPECT_FALSE(AnyLineShows(lines, kTestKey.Salt));

    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 0), 0u);
    EXPECT_EQ(Reg(TUNDRO_IPSTXIDX) & 1u, 0u);
    EXPECT_EQ(Reg(TUNDRO_IPSRXIDX) & 1u, 0u);
}

TEST_F(TundroSecurity, AnEmptyFirstAssociationProgramsNothing) {
    OpenChip();
    // The count passed is 2 and the second entry is filled, but programming ends at the first
    // empty entry, the same rule the used count follows.
    SetAssociations({HWA_IPSEC_SA{}, Association(1, 1)});
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), 0u);
    EXPECT_EQ(Model().ipsecStores(), 0u);
    EXPECT_EQ(Reg(TUNDRO_IPSRXIDX) & 1u, 1u) << "the engines are on all the same";
    EXPECT_TRUE(Contains(Messages(), "IpSec initialization complete."));
}

TEST_F(TundroSecurity, AssociationsShareAnAddressEntry) {
    OpenChip("t104");
    SetAssociations({Association(0x0A000001u, 0x100, 0), Association(0x0A000001u, 0x200, 0)});
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), 0u);
    EXPECT_EQ(Model().ipsecAddress(0)[3], 0x0100000Au);
    EXPECT_EQ(Model().ipsecAddress(1)[3], 0u) << "one address entry";
    EXPECT_EQ(Model().ipsecSpi(0).spi, 0x00010000u);
    EXPECT_EQ(Model().ipsecSpi(1).spi, 0x00020000u);
    // Both SPI entries point at address entry 0, which is how two associations share one address.
    EXPECT_EQ(Model().ipsecSpi(1).address, 0u);
    EXPECT_EQ(Model().ipsecRxKey(1).key[0], kTestKey.Key[0] ^ 0x200);
    EXPECT_EQ(Model().ipsecRxKey(1).mode,
              TUNDRO_IPSRXMOD_VALID | TUNDRO_IPSRXMOD_MODE | TUNDRO_IPSRXMOD_MODE2);

    // Removing one of them: its SPI and key entries are cleared, the address entry stays, and the
    // association's transmit entry and record are emptied.
    SetAssociations({Association(0x0A000001u, 0x200, 1)});
    // The record now has the removal at position 0, while the device holds SPI 0x200 at receive
    // entry 1. The receive entry must therefore be found by its contents and not by its position
    // in the record.
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), 0u);
    EXPECT_EQ(Model().ipsecAddress(0)[3], 0x0100000Au);
    EXPECT_EQ(Model().ipsecSpi(1).spi, 0u);
    EXPECT_EQ(Model().ipsecRxKey(1).key[0], 0u);
    EXPECT_EQ(Model().ipsecRxKey(1).mode, 0u);
    EXPECT_EQ(Model().ipsecSpi(0).spi, 0x00010000u) << "the other association stays";
    // The transmit table goes by position in the record, so entry 0 is emptied here although
    // receive entry 1 was cleared.
    EXPECT_EQ(Model().ipsecTxKey(0).key[0], 0u);
    EXPECT_EQ(Adapter()->IpSecConfig.SaTable[0].Spi, 0u);
}

// A new address takes an address entry that holds none: neither one a removal earlier in the run gave
// back past the count, nor one an earlier run left in use.
TEST_F(TundroSecurity, ANewAddressNeverTakesAnEntryInUse) {
    OpenChip("t104");
    const u32 a = 0x0A000001u, b = 0x0A000002u, c = 0x0A000003u, d = 0x0A000004u, e = 0x0A000005u;
    // b gives its entry back, so the run's count (2) names c's entry.
    SetAssociations({Association(a, 0x100), Association(b, 0x200), Association(c, 0x300),
                     Association(b, 0x200, 1), Association(d, 0x400)});
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), 0u);
    EXPECT_EQ(Model().ipsecAddress(2)[3], 0x0300000Au) << "c keeps its entry";
    EXPECT_EQ(Model().ipsecAddress(1)[3], 0x0400000Au) << "d takes the entry b gave back";

    // A second run starts its count afresh while the tables keep a, d and c.
    SetAssociations({Association(e, 0x500)});
    // SetAssociations leaves the clear flag at 0, so the entries of the first run are still in the
    // device and the search for a free one has to look at the tables.
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), 0u);
    EXPECT_EQ(Model().ipsecAddress(0)[3], 0x0100000Au);
    EXPECT_EQ(Model().ipsecAddress(1)[3], 0x0400000Au);
    EXPECT_EQ(Model().ipsecAddress(2)[3], 0x0300000Au);
    // Entries 0 to 2 are taken, so e lands in the first free one, entry 3.
    EXPECT_EQ(Model().ipsecAddress(3)[3], 0x0500000Au);

    // Indexes past the tables and missing associations are refused before any register is written.
    u32 inUse = 0;
    // The tables have 1024 entries, so 1023 is the last valid index and 1024 the first one
    // refused.
    EXPECT_EQ(_HwaTundroWriteIpSecTxSa(handle_, 1024), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaTundroWriteIpSecRxSpi(handle_, &Adapter()->IpSecConfig.SaTable[0], 1024),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaTundroWriteIpSecRxSaKey(handle_, NULL, 0, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaTundroAddIpSecRxSa(handle_, &inUse, NULL), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaTundroRemoveIpSecRxSa(handle_, NULL, &Adapter()->IpSecConfig.SaTable[0]),
              HWA_PARAMETER_INVALID);
}

TEST_F(TundroSecurity, The129thAddressIsRefused) {
    OpenChip();
    std::vector<HWA_IPSEC_SA> sas;
    for (u32 i = 0; i < 129; i++)
        sas.push_back(Association(0xC0A80000u + i, i + 1));
    // The tables are cleared first, so the 128 address entries are free and the last of the 129
    // different addresses is the one that finds no room.
    SetAssociations(sas, 1);
    EXPECT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), HWA_NOT_ENOUGH_SPACE);
    EXPECT_TRUE(Contains(Messages(), "Ipaddress table is full. No more IP addresses will be added."));
    EXPECT_EQ(Model().ipsecAddress(127)[3], 0x7F00A8C0u) << "byte-swapped";
    EXPECT_EQ(Model().ipsecSpi(127).address, 127u);
    // The refusal comes before the SPI and key are stored, so no SPI entry is left pointing at an
    // address that was never written.
    EXPECT_EQ(Model().ipsecSpi(128).spi, 0u) << "no SPI entry for the refused one";
    EXPECT_EQ(Model().ipsecRxKey(128).mode, 0u);
    // The used count reads the record, so it includes the association the device had no room for.
    EXPECT_EQ(HwaGetIpSecUsedSaCount(handle_), 129u);
}

// A device that stops answering (its registers read all ones) ends the IPsec programming at its first
// table access, whose strobe never clears; the MAC read says the registers cannot be reached.
TEST_F(TundroSecurity, ASilentDeviceEndsTheProgrammingAtTheFirstTableAccess) {
    OpenChip();
    SetAssociations({Association(1, 1)});
    Machine().setFunctionPresent(Bdf(), false);
    const u64 start = Machine().clock().nowNs();
    EXPECT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), HWA_TIMEOUT_ERROR);
    // The limit is twice one full polling wait, with microseconds turned into nanoseconds. A run
    // that went on to wait at further tables would exceed it. Starting from u64(2) keeps the
    // product in 64 bits.
    EXPECT_LE(Machine().clock().nowNs() - start,
              u64(2) * HWA_TUNDRO_IPSEC_TABLE_POLLS * HWA_TUNDRO_IPSEC_TABLE_POLL_US * 1000u)
        << "no more than one table access waited";
    u8 mac[6] = {};
    EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_CANNOT_ACCESS_REGISTERS);
    // The device answers again before TearDown runs.
    Machine().setFunctionPresent(Bdf(), true);
}

TEST_F(TundroSecurity, SkippedProgrammingAndUnfinishedTableAccess) {
    OpenChip();
    // Bit 0, the enable bit, is clear in 0x6, so switching on the engine would change the value.
    Poke(TUNDRO_IPSRXIDX, 0x6);
    SetAssociations({Association(1, 1)}, 0, 1);
    ASSERT_EQ(_HwaTundroConfigureIpSec(handle_, 0, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_SECTXCTRL), 4u);
    EXPECT_EQ(Reg(TUNDRO_SECTXBUFFAF), 0x15u);
    EXPECT_EQ(Reg(TUNDRO_IPSRXIDX), 0x6u) << "the engines are left alone";
    EXPECT_EQ(Model().ipsecStores(), 0u);

    OpenChip("t102", "ipsec_strobe_stuck = true\n");
    // Both store functions return 0 even though the strobe never clears, so the log line is what
    // reports the unfinished write.
    EXPECT_EQ(HwaIpSecStoreRxSaTableEntry(handle_, 3, TUNDRO_IPS_TABLE_KEY), 0u);
    EXPECT_EQ(HwaIpSecStoreTxSaTableEntry(handle_, 3), 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Write Incomplete in HwaIpSecStoreRxSaTableEntry function"));
    EXPECT_TRUE(Contains(lines, "Write Incomplete in HwaIpSecStoreTxSaTableEntry function"));
    // The last command stays visible because the strobe is stuck: the write bit, the table and
    // index 3 shifted to 0x18.
    EXPECT_EQ(Reg(TUNDRO_IPSRXIDX), TUNDRO_IPS_WRITE | TUNDRO_IPS_TABLE_KEY | 3u << 3);
}

} // namespace
