// What a gigabit adapter can do and the registers it reaches indirectly: the offload capability word
// (set by the transmit/receive initialisation), the MSI-X vector mask, the receive-address count, the
// circuit-breaker filter registers behind the hub's window and the information register pair.
#include <cstring>
#include <string>

#include "device_api2.h"
#include "gbe/gbe_g124_model.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "test_machine.h"

namespace capstest {
namespace {

using keltotest::kBdf;
using keltotest::KeltoTest;

constexpr u32 kCapsOpenFlags = 0xF0000000u;
constexpr u64 kMsixBar = 0xF7D00000;

class KeltoCapsTest : public KeltoTest {
  protected:
    // A "gbe-g124" of the given chip (g124 for library type 60, g125 for 62) with extra model keys.
    void BootG124(const std::string& chip, const std::string& keys = "") {
        kestrup_test::BoardFunction port = TargetPort("gbe-g124", "chip = \"" + chip + "\"\n" + keys);
        port.nvmFile = "board.nvm";
        Connect("caps", port);
    }
    // A "gbe-legacy" g108 (library type 13).
    void BootG108() {
        kestrup_test::BoardFunction port = TargetPort("gbe-legacy", "chip = \"g108\"");
        port.nvmFile = "board.nvm";
        Connect("caps", port);
    }
    static hwasim::gbe::GbeG124Model& G124() {
        return dynamic_cast<hwasim::gbe::GbeG124Model&>(*Machine().model(kBdf));
    }
    void SetMac(u32 mac) { Adapter()->MacType = mac; }
};

// The transmit/receive initialisation sets the word from the MAC type: 0x2055 on the update tool's board
// (the IPv4 and TCP checksums, two receive checksum offloads, TCP segmentation), with Lanseal, IPsec, BCN,
// time synchronisation and bit 27 on the g125; a g108 has no offloads at all. Without the
// transmit/receive flag the word is not set.
TEST_F(KeltoCapsTest, TheTransmitReceiveInitialisationSetsTheOffloadWord) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(HwaGetOffloadCapabilities(handle_), 0u) << "EEPROM and flash use: no offload word";
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(Open(kCapsOpenFlags), HWA_SUCCESS);
    EXPECT_EQ(HwaGetOffloadCapabilities(handle_), 0x2055u);
    EXPECT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_LANSEAL), HWA_PARAMETER_INVALID)
        << "an offload outside the word is refused";

    BootG124("g125");
    ASSERT_EQ(Open(kCapsOpenFlags), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), 62u);
    EXPECT_EQ(HwaGetOffloadCapabilities(handle_), 0x2055u | 0x4000u | 0x8000u | 0x80000u | 0x8010000u);

    BootG108();
    ASSERT_EQ(Open(kCapsOpenFlags), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), 13u);
    EXPECT_EQ(HwaGetOffloadCapabilities(handle_), 0u);
    EXPECT_EQ(HwaUpdateOffloadCapabilities(handle_), HWA_NOT_IMPLEMENTED);
}

// The word of every MAC type, and the types below the g109, which keep what the word held.
TEST_F(KeltoCapsTest, OffloadWordByMacType) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    constexpr u32 kG126 = 0xD612055u; // 0x2055, 0x8010000, 0x1000000, 0x4000000, 0x400000, 0x200000
    struct Row {
        u32 mac;
        HWA_STATUS status;
        u32 word;
    };
    const Row rows[] = {
        {1, HWA_NOT_IMPLEMENTED, 0xA5A5A5A5},
        {13, HWA_NOT_IMPLEMENTED, 0xA5A5A5A5},
        {20, 0, 0x2055},
        {30, 0, 0x2055},
        {31, 0, 0x12055},
        {40, 0, 0x2055},
        {50, 0, 0x2055},
        {52, 0, 0x16055},
        {53, 0, 0x6055},
        {54, 0, 0x6055},
        {55, 0, 0x2055},
        {58, 0, 0x2055},
        {59, 0, 0x2055},
        {60, 0, 0x2055},
        {62, 0, 0x809E055},
        {63, 0, 0x2055},
        {64, 0, kG126 | 0x40000},
        {65, 0, kG126 | 0x40000},
        {66, 0, kG126},
        {67, 0, kG126 | 0x40000},
        {68, 0, kG126},
        {69, 0, kG126},
        {70, 0, kG126},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mac);
        SetMac(r.mac);
        Adapter()->OffloadCapabilities = 0xA5A5A5A5;
        EXPECT_EQ(HwaUpdateOffloadCapabilities(handle_), r.status);
        EXPECT_EQ(HwaGetOffloadCapabilities(handle_), r.word);
    }
    SetMac(58);
    EXPECT_EQ(_HwaKeltoUpdateOffloadCapabilities(nullptr), HWA_ADAPTER_HANDLE_INVALID);
}

// The vector mask by MAC type, and the MSI-X capability that reports it: only the MSI-X types have the
// operation, and it finds the capability in configuration space.
TEST_F(KeltoCapsTest, MsixVectorMaskByMacTypeAndWithTheCapability) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    const std::pair<u32, u32> rows[] = {{13, 0},          {31, 31},        {58, 0},         {59, 0},
                                        {60, 0xC0000F0F}, {61, 0},         {62, 0x1FFFFFF}, {63, 0x1FFFFFF},
                                        {66, 0x1FFFFFF},  {67, 0x1FFFFFF}, {68, 31},        {70, 31}};
    for (const auto& [mac, mask] : rows) {
        SCOPED_TRACE(mac);
        SetMac(mac);
        EXPECT_EQ(HwaGetMsixVectorMask(handle_), mask);
    }
    SetMac(58);
    EXPECT_EQ(_HwaKeltoGetMsixVectorMask(nullptr), 0u);
    u32 mask = 1, tableOffset = 1, capability = 1;
    u64 table = 1;
    u8 present = 1;
    EXPECT_EQ(HwaGetMsixInfo(handle_, &mask, &table, &tableOffset, &capability, &present),
              HWA_NOT_IMPLEMENTED)
        << "the hub has no MSI-X";
    EXPECT_EQ(present, 0);

    BootG124("g124",
             "bar3 = { kind = \"mem32\", size = \"16K\", base = 0xF7D00000 }\n"
             "caps = [\"pm\", { id = \"msix\", vectors = 10, table_bar = 3, pba_bar = 3 }, \"pcie\"]");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(HwaGetMsixInfo(handle_, &mask, &table, &tableOffset, &capability, &present), HWA_SUCCESS);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(mask, 0xC0000F0Fu);
    EXPECT_EQ(table, kMsixBar);
    EXPECT_EQ(tableOffset, 0u);
    EXPECT_EQ(capability, 0x48u) << "after the power-management capability";

    // Without the capability the function reports none, and no mask.
    BootG124("g124", "caps = [\"pm\", \"msi\", \"pcie\"]");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(HwaGetMsixInfo(handle_, &mask, &table, &tableOffset, &capability, &present), HWA_SUCCESS);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(mask, 0u);
}

TEST_F(KeltoCapsTest, ReceiveAddressCountIsTheChipsEntryCount) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(HwaGetReceiveAddressCount(handle_), 12u) << "the g123's entries";
    BootG124("g125");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(HwaGetReceiveAddressCount(handle_), 24u);
}

// The hub's filter registers go through the window: a write lands in the filter register, a read
// brings it back, each within the window's time.
TEST_F(KeltoCapsTest, CircuitBreakerRegistersThroughTheHubWindow) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    auto& cb = Hub().circuitBreaker();
    ASSERT_EQ(_HwaKeltoWriteCircuitBreakerRegister(handle_, 0x2C, 0xDEADBEEF), HWA_SUCCESS);
    EXPECT_EQ(cb.filterRegister(0x2C), 0xDEADBEEFu);
    cb.setFilterRegister(0x30, 0x13572468);
    u32 value = 0;
    ASSERT_EQ(_HwaKeltoReadCircuitBreakerRegister(handle_, 0x30, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x13572468u);
    EXPECT_EQ(cb.commands(), 2u);
    EXPECT_EQ(Hub().peek(0x2C), 0u) << "the filter register is not the MAC register of that number";

    EXPECT_EQ(_HwaKeltoReadCircuitBreakerRegister(handle_, 0x30, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaKeltoReadCircuitBreakerRegister(nullptr, 0x30, &value), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoWriteCircuitBreakerRegister(nullptr, 0x30, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(cb.commands(), 2u);
}

// A window that never reports done: 50 polls 2 µs apart, then 0xC86A0004 with the output untouched
// and, for a write, nothing written.
TEST_F(KeltoCapsTest, ACircuitBreakerWindowThatNeverCompletesTimesOut) {
    Boot({}, "cb_done_us = -1");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u32 value = 0x5A5A5A5A;
    u64 start = NowUs();
    EXPECT_EQ(_HwaKeltoReadCircuitBreakerRegister(handle_, 0x30, &value), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_GE(NowUs() - start, 100u);
    EXPECT_LT(NowUs() - start, 200u);

    start = NowUs();
    EXPECT_EQ(_HwaKeltoWriteCircuitBreakerRegister(handle_, 0x30, 7), HWA_TIMEOUT_ERROR);
    EXPECT_GE(NowUs() - start, 100u);
    EXPECT_EQ(Hub().circuitBreaker().filterRegister(0x30), 0u);

    // A window slower than the polls is a time-out too.
    Hub().circuitBreaker().knobs().doneUs = 150;
    EXPECT_EQ(_HwaKeltoWriteCircuitBreakerRegister(handle_, 0x30, 7), HWA_TIMEOUT_ERROR);
}

// The other parts have no window: the register number is a MAC register, reached directly, and the
// register access's status comes back.
TEST_F(KeltoCapsTest, CircuitBreakerRegistersArePlainRegistersOffTheHub) {
    BootG124("g124");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoWriteCircuitBreakerRegister(handle_, 0x5418, 0x00C0FFEE), HWA_SUCCESS);
    EXPECT_EQ(G124().peek(0x5418), 0x00C0FFEEu);
    u32 value = 0;
    ASSERT_EQ(_HwaKeltoReadCircuitBreakerRegister(handle_, 0x5418, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x00C0FFEEu);
    EXPECT_EQ(G124().peek(0x5B60), 0u) << "no window command";
    value = 0x77;
    EXPECT_EQ(_HwaKeltoReadCircuitBreakerRegister(handle_, 0x20000, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaKeltoWriteCircuitBreakerRegister(handle_, 0x20000, 0), HWA_INVALID_MAC_REGISTER);
}

// The pair decodes into reversed fields. The example sets field A 01b (reversed 2), field B 0011b (12,
// the last valid value), one bit in C (bit 6: reversed 32), two in D (bits 12, 13: 0x300), the first and
// last bit of E/F (bit 22: E 0x200; bit 35: F 1), the first and last of G (bit 36 is the flag, bit 42
// the value 1), bit 44 of H (0x20, no flag) and bit 50.
TEST_F(KeltoCapsTest, InformationPairDecode) {
    BootG124("g124", "info_low = 0x0040304D\ninfo_high = 0x00041418");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_KELTO_INFO_RECORD info;
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(HwaFamilyOperation3(handle_, &info), HWA_SUCCESS);
    EXPECT_EQ(info.Valid, 1);
    EXPECT_EQ(info.Raw, 0x000414180040304Dull);
    EXPECT_EQ(info.FieldA, 2);
    EXPECT_EQ(info.FieldB, 12);
    EXPECT_EQ(info.FieldC, 32);
    EXPECT_EQ(info.FieldD, 0x300);
    EXPECT_EQ(info.FieldE, 0x200u);
    EXPECT_EQ(info.FieldF, 1);
    EXPECT_EQ(info.FieldG, 1);
    EXPECT_EQ(info.FieldGFlag, 1);
    EXPECT_EQ(info.FieldH, 0x20);
    EXPECT_EQ(info.FieldHFlag, 0);
    EXPECT_EQ(info.FieldI, 1);

    // Field B decides: 6 and 12 are valid, 5 and 13 fill the record but leave it invalid; a pair with only
    // its high half set is not empty.
    struct Row {
        u32 low, high;
        u8 fieldB;
        HWA_STATUS status;
    };
    const Row rows[] = {
        {0x18, 0, 6, HWA_SUCCESS},
        {0x28, 0, 5, HWA_NOT_IMPLEMENTED},
        {0x2C, 0, 13, HWA_NOT_IMPLEMENTED},
        {0, 0x1, 0, HWA_NOT_IMPLEMENTED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fieldB);
        G124().infoRegisters().knobs() = {r.low, r.high};
        std::memset(&info, 0xEE, sizeof(info));
        EXPECT_EQ(HwaFamilyOperation3(handle_, &info), r.status);
        EXPECT_EQ(info.Valid, r.status == HWA_SUCCESS ? 1 : 0);
        EXPECT_EQ(info.FieldB, r.fieldB);
        EXPECT_EQ(info.Raw, static_cast<u64>(r.high) << 32 | r.low);
    }
    G124().infoRegisters().knobs() = {0, 0x1};
    ASSERT_EQ(HwaFamilyOperation3(handle_, &info), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(info.FieldE, 0u) << "bit 32 is bit 10 of the E/F field: reversed bit 3, in F";
    EXPECT_EQ(info.FieldF, 8);
}

// An empty pair, an older MAC type, a missing record or a bad handle: nothing decoded and the record left
// as it was.
TEST_F(KeltoCapsTest, InformationPairRefusals) {
    BootG124("g124");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_KELTO_INFO_RECORD info;
    std::memset(&info, 0xEE, sizeof(info));
    HWA_KELTO_INFO_RECORD untouched = info;
    EXPECT_EQ(_HwaKeltoReadInfoRegisters(handle_, &info), HWA_NOT_IMPLEMENTED) << "an empty pair";
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);

    G124().infoRegisters().knobs() = {0x18, 0};
    SetMac(59);
    EXPECT_EQ(_HwaKeltoReadInfoRegisters(handle_, &info), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
    SetMac(60);
    EXPECT_EQ(_HwaKeltoReadInfoRegisters(handle_, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaFamilyOperation3(handle_, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaKeltoReadInfoRegisters(nullptr, &info), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
}

} // namespace
} // namespace capstest
