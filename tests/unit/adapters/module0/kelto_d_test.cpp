// The gigabit diagnostics binding on the gigabit profiles (gbe_profiles.h): what the profiles read as,
// the slots a node gets, its default loopback kind and its list of supported tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "gbe_profiles.h"
#include "hwastatus.h"
#include "kestrup_test_paths.h"
#include "module0/diag/kelto_d.h"
#include "module0/kelto_i.h"
#include "tevodiag_vlanfilter.h"
#include "tevoapi.h"
#include "test_machine.h"

namespace {

using kestrup_test::DiagNodes;
using kestrup_test::GbeFlash;
using kestrup_test::GbeProfile;

// What the library reads from an open port, in the profile table's terms.
struct KbindReading {
    u32 macType = 0;
    u32 media = 0;
    u32 phyType = 0;
    u32 offloads = 0;
    GbeFlash flash = GbeFlash::None;
    u32 nvmMode = 0;
    u32 linkMode = 0;
    bool phyResetBlocked = false;
    bool emulated = false;
};

KbindReading KbindRead(TEVO_ADAPTER_NODE* node) {
    KbindReading r;
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    r.macType = static_cast<u32>(HwaGetMacType(h));
    r.media = HwaGetMediaType(h);
    const HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(h));
    r.phyType = iface != nullptr ? static_cast<u32>(iface->Hw.phy.type) : 0;
    r.emulated = iface != nullptr && iface->Hw.mac.test_device;
    r.offloads = HwaGetOffloadCapabilities(h);
    HWA_FLASH_INFO info{};
    if (HwaGetFlashInfoStructure(h, &info) == HWA_SUCCESS) {
        r.flash = info.MappedWindow != nullptr ? GbeFlash::Mapped : GbeFlash::Unmapped;
    }
    r.nvmMode = HwaGetNvmProgrammingMode(h);
    r.linkMode = HwaGetLinkMode(h);
    r.phyResetBlocked = HwaIsPhyResetBlocked(h) != FALSE;
    return r;
}

std::string KbindDescribe(const KbindReading& r) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "M %u media %u phy %u offloads 0x%08X flash %d nvm %u link %u blocked %d test device %d",
                  r.macType, r.media, r.phyType, r.offloads, static_cast<int>(r.flash), r.nvmMode, r.linkMode,
                  r.phyResetBlocked ? 1 : 0, r.emulated ? 1 : 0);
    return text;
}

// A machine with one port of the profile and its node opened with `flags`.
class KbindProfileNode {
  public:
    KbindProfileNode(const std::string& name, u32 flags = kestrup_test::kGbeProfileFlags)
        : profile_(kestrup_test::FindGbeProfile(name)),
          nodes_(profile_ != nullptr
                     ? std::vector<kestrup_test::DiagPort>{kestrup_test::GbeProfilePort(*profile_)}
                     : std::vector<kestrup_test::DiagPort>{}) {
        if (profile_ != nullptr && nodes_.ok()) {
            nodes_.UseBindingAlone();
            node_ = nodes_.Open(0, flags);
        }
    }
    TEVO_ADAPTER_NODE* node() const { return node_; }
    const GbeProfile* profile() const { return profile_; }
    std::string error() const { return profile_ == nullptr ? "no such profile" : nodes_.error(); }

  private:
    const GbeProfile* profile_;
    DiagNodes nodes_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

TEST(KbindProfiles, EveryProfileReadsAsTheTableSays) {
    for (const GbeProfile& p : kestrup_test::GbeProfiles()) {
        SCOPED_TRACE(p.name);
        KbindProfileNode open(p.name);
        if (open.node() == nullptr) {
            ADD_FAILURE() << open.error();
            continue;
        }
        KbindReading expected;
        expected.macType = p.macType;
        expected.media = p.media;
        expected.phyType = p.phyType;
        expected.offloads = p.offloads;
        expected.flash = p.flash;
        expected.nvmMode = p.nvmMode;
        expected.linkMode = p.linkMode;
        expected.phyResetBlocked = p.phyResetBlocked;
        expected.emulated = p.emulated;
        EXPECT_EQ(KbindDescribe(KbindRead(open.node())), KbindDescribe(expected));
    }
}

TEST(KbindProfiles, ReadmeTableIsTheProfileTable) {
    const std::string readme =
        kestrup_test::ReadFile(std::filesystem::path(KESTRUP_SOURCE_DIR) / "machines" / "README.md");
    const std::string marker = "<!-- gbe-profiles -->\n";
    const std::size_t at = readme.find(marker);
    ASSERT_NE(at, std::string::npos) << "machines/README.md has no profile table";
    const std::size_t start = at + marker.size();
    std::size_t end = readme.find("\n\n", start);
    end = end == std::string::npos ? readme.size() : end + 1;
    const std::string table = kestrup_test::RenderGbeProfileTable();
    if (readme.substr(start, end - start) != table) {
        const std::filesystem::path given = kestrup_test::ScratchDir("kbind") / "gbe-profiles.md";
        kestrup_test::WriteFile(given, table);
        ADD_FAILURE()
            << "the profile table of machines/README.md differs from the profiles; the table they give is in "
            << given.string();
    }
}

// ---- the supported-test list ---------------------------------------------------------------------------

std::vector<u32> KbindSupportedTests(TEVO_ADAPTER_NODE* node, HWA_STATUS* status = nullptr) {
    std::vector<u32> ids(67, 0xEEEEEEEEu);
    u32 count = static_cast<u32>(ids.size());
    const HWA_STATUS result = node->FunctionTable.GetSupportedTests(node, ids.data(), &count);
    if (status != nullptr) {
        *status = result;
    }
    ids.resize(count < ids.size() ? count : ids.size());
    return ids;
}

struct KbindListCase {
    const char* profile;
    u32 flags;
    std::vector<u32> ids;
};

TEST(KbindSupportedTests, TheOrderedListOfEachProfile) {
    const u32 kTxrx = kestrup_test::kGbeProfileFlags;
    const KbindListCase cases[] = {
        // The update tool's board opened as the tool opens it: no PHY, media unknown, no 8/13.
        {"g123", 0x60000000u, {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 5, 19, 22, 20, 21}},
        // Manageability holds the PHY in reset: nothing past the EEPROM and flash tests.
        {"g126-phy-reset-blocked", kTxrx, {3, 1}},
        {"g103", kTxrx, {3, 1, 2, 4, 12, 11, 17, 18, 31, 6}},
        {"g112", kTxrx, {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 8, 13, 5, 44, 19, 22, 20, 21, 42, 43, 30}},
        // The g125 and g126 have no TDR routine for their PHY (their TestTdr slot stays empty): 8, no 13.
        {"g125", kTxrx, {3,  1,  2,  4,  12, 11, 17, 18, 31, 6,  8,  5,
                         44, 19, 22, 20, 21, 23, 34, 36, 27, 28, 29, 30}},
        {"g126", kTxrx, {3,  1,  4,  12, 11, 17, 18, 31, 6,  8,  5, 44,
                         19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46}},
        // The g128 lists the external loopback and TDR only on an SGMII link.
        {"g128", kTxrx, {3, 1, 4, 12, 11, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46}},
        {"g128-sgmii", kTxrx, {3,  1,  4,  12, 11, 17, 18, 31, 6,  8,  13, 5,
                               44, 19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46}},
        {"g129", kTxrx, {3,  1,  63, 2,  4,  12, 11, 17, 18, 31, 6,  8,  13, 5,  44, 19,
                         22, 20, 21, 30, 41, 33, 40, 46, 48, 49, 50, 55, 51, 52, 54, 53}},
        // Without its flash the g129 has no shadow RAM to commit and no flash security to judge: no 49, 55.
        {"g129-no-flash", kTxrx, {3,  2,  4,  12, 11, 17, 18, 31, 6,  8,  13, 5,  44, 19, 22,
                                  20, 21, 30, 41, 33, 40, 46, 48, 50, 51, 52, 54, 53}},
        {"g130", kTxrx, {3,  2,  4,  12, 11, 17, 18, 31, 6,  8,  13, 5,
                         44, 19, 22, 20, 21, 30, 41, 33, 40, 46, 48}},
    };
    for (const KbindListCase& c : cases) {
        SCOPED_TRACE(c.profile);
        KbindProfileNode open(c.profile, c.flags);
        ASSERT_NE(open.node(), nullptr) << open.error();
        ASSERT_NE(open.node()->FunctionTable.GetSupportedTests, nullptr);
        HWA_STATUS status = 1;
        EXPECT_EQ(KbindSupportedTests(open.node(), &status), c.ids);
        EXPECT_EQ(status, HWA_SUCCESS);
        // Through the diagnostics API the list is the same: the family lists 17 already, and no id twice.
        std::vector<u32> api(TEVO_MAX_SUPPORTED_TESTS, 0);
        u32 count = TEVO_MAX_SUPPORTED_TESTS;
        EXPECT_EQ(TevoGetSupportedTests(open.node(), &count, api.data()), HWA_SUCCESS);
        api.resize(count);
        EXPECT_EQ(api, c.ids);
    }
}

TEST(KbindSupportedTests, ASmallArrayGetsWhatFitsAndTheFullCount) {
    KbindProfileNode open("g126");
    ASSERT_NE(open.node(), nullptr) << open.error();
    TEVO_ADAPTER_NODE* node = open.node();

    u32 count = 0;
    EXPECT_EQ(node->FunctionTable.GetSupportedTests(node, nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 23u);
    u32 none[1] = {0xEEEEEEEEu};
    count = 0;
    EXPECT_EQ(node->FunctionTable.GetSupportedTests(node, none, &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(none[0], 0xEEEEEEEEu);

    u32 three[4] = {0, 0, 0, 0xEEEEEEEEu};
    count = 3;
    EXPECT_EQ(node->FunctionTable.GetSupportedTests(node, three, &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(three[0], 3u);
    EXPECT_EQ(three[1], 1u);
    EXPECT_EQ(three[2], 4u);
    EXPECT_EQ(three[3], 0xEEEEEEEEu);

    std::vector<u32> exact(23);
    count = 23;
    EXPECT_EQ(node->FunctionTable.GetSupportedTests(node, exact.data(), &count), HWA_SUCCESS);
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(exact.back(), 46u);

    EXPECT_EQ(_TevoKeltoGetSupportedTests(node, exact.data(), nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoKeltoGetSupportedTests(nullptr, exact.data(), &count), HWA_PARAMETER_INVALID);
}

// ---- the default loopback kind -------------------------------------------------------------------------

struct KbindKindCase {
    const char* profile;
    u32 flags;
    u32 kind;
};

TEST(KbindLoopbackKind, ByControllerMediaLinkModeAndFlags) {
    const u32 kTxrx = kestrup_test::kGbeProfileFlags;
    const KbindKindCase cases[] = {
        {"g123", 0x60000000u, HWA_LOOPBACK_MAC},       // the tool's board: a Hubrix part
        {"g122", kTxrx, HWA_LOOPBACK_MAC},             // every Hubrix part, whatever the flags
        {"hub-next", kTxrx, HWA_LOOPBACK_PHY},         // the generation after the g123 is no Hubrix part
        {"g126", 0x60000000u, HWA_LOOPBACK_PHY},       // no traffic: PHY
        {"g126", kTxrx, HWA_LOOPBACK_PHY},             // copper, copper link
        {"g128-sgmii", kTxrx, HWA_LOOPBACK_MAC},       // copper on an SGMII link
        {"g126-serdes", kTxrx, HWA_LOOPBACK_MAC},      // a KX link lists no PHY loopback
        {"g101", kTxrx, HWA_LOOPBACK_TRANSCEIVER},     // fibre
        {"g105", kTxrx, HWA_LOOPBACK_PHY},             // fibre on a g105
        {"g126-test-device", kTxrx, HWA_LOOPBACK_PHY}, // the library's own test device, though on SGMII
    };
    for (const KbindKindCase& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.flags == kTxrx ? " traffic" : " NVM only"));
        KbindProfileNode open(c.profile, c.flags);
        ASSERT_NE(open.node(), nullptr) << open.error();
        EXPECT_EQ(open.node()->DefaultLoopbackMode, c.kind);
    }
    EXPECT_EQ(_TevoKeltoConfigureForFlags(nullptr, 0), HWA_PARAMETER_INVALID);
}

// ---- the slots -------------------------------------------------------------------------------------------

TEST(KbindFunctionTable, TheToolsBoardOpenedForItsNvm) {
    KbindProfileNode open("g123", 0x60000000u);
    ASSERT_NE(open.node(), nullptr) << open.error();
    const TEVO_FUNCTION_TABLE& t = open.node()->FunctionTable;
    EXPECT_EQ(t.ConfigureForFlags, _TevoKeltoConfigureForFlags);
    EXPECT_EQ(t.GetSupportedTests, _TevoKeltoGetSupportedTests);
    EXPECT_NE(t.InitializeFamilyContext, nullptr);
    EXPECT_EQ(t.TestVlan, _TevoGenericTestVlanLoopback);
    // Media reads unknown without traffic use: no cable slots.
    EXPECT_EQ(t.GetCableQuality, nullptr);
    EXPECT_EQ(t.TestTdr, nullptr);
    EXPECT_EQ(t.TestSctpTxCrcOffload, nullptr);
    EXPECT_EQ(t.SetupFiveTupleFilter, nullptr);
    EXPECT_EQ(open.node()->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
}

TEST(KbindFunctionTable, SlotsByController) {
    struct Case {
        const char* profile;
        bool plainVlan, hubVlan, sctp, fiveTuple;
        bool vqpool, wakeUp, eee, flashSecurity;
    };
    const Case cases[] = {
        {"g101", false, false, false, false, true, false, false, false}, // no VLAN test below the g109
        {"g109", true, false, false, false, true, false, false, false},
        {"g122", false, true, false, false, true, false, false, false}, // hub parts loop their VLAN test back
        {"hub-next", true, false, false, false, true, false, false, false},
        {"g125", true, false, false, false, true, false, false, false},
        {"g126", true, false, true, true, true, true, false, false},
        {"g127", true, false, true, true, true, true, true, false},
        {"g128", true, false, true, false, true, true, true, false},
        {"g129", true, false, true, false, false, true, true, true},
        {"g131", true, false, true, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        KbindProfileNode open(c.profile);
        ASSERT_NE(open.node(), nullptr) << open.error();
        const TEVO_FUNCTION_TABLE& t = open.node()->FunctionTable;
        EXPECT_EQ(t.TestVlan == _TevoGenericTestVlan, c.plainVlan);
        EXPECT_EQ(t.TestVlan == _TevoGenericTestVlanLoopback, c.hubVlan);
        EXPECT_EQ(t.TestSctpTxCrcOffload != nullptr, c.sctp);
        EXPECT_EQ(t.TestSctpRxCrcOffload != nullptr, c.sctp);
        EXPECT_EQ(t.VerifySctpCrcOffload != nullptr, c.sctp);
        EXPECT_EQ(t.SetupFiveTupleFilter != nullptr, c.fiveTuple);
        EXPECT_EQ(t.TestFiveTupleFilters != nullptr, c.fiveTuple);
        EXPECT_EQ(t.TestRssOffload != nullptr, c.sctp); // the g126 on, as the SCTP tests
        EXPECT_EQ(t.TestVqpool != nullptr, c.vqpool);
        EXPECT_EQ(t.TestWakeUpFilters != nullptr, c.wakeUp);
        EXPECT_EQ(t.TestEee != nullptr, c.eee);
        EXPECT_EQ(t.TestFlashSecurity != nullptr, c.flashSecurity);
        // The 1588 master and slave need both the time-stamp and the bit-27 capability.
        const GbeProfile* profile = kestrup_test::FindGbeProfile(c.profile);
        ASSERT_NE(profile, nullptr);
        const bool timesyncModes = (profile->offloads & 0x08010000u) == 0x08010000u;
        EXPECT_EQ(t.TestTimesyncMasterMode != nullptr, timesyncModes);
        EXPECT_EQ(t.TestTimesyncSlaveMode != nullptr, timesyncModes);
        EXPECT_NE(t.TestTimeSync, nullptr);
        EXPECT_NE(t.TestDce, nullptr);
        EXPECT_NE(t.SetupVqpoolForTest, nullptr);
        EXPECT_NE(t.TestIpSec, nullptr);
        EXPECT_NE(t.TestLanseal, nullptr);
        // What every gigabit node gets.
        EXPECT_NE(t.TestTransmitAndReceiveLockStep, nullptr);
        EXPECT_NE(t.GetDefaultLinkSettings, nullptr);
        EXPECT_NE(t.ReceiveExpectedPacket, nullptr);
        EXPECT_NE(t.TestRxFilters, nullptr);
    }
}

// The g130, and a g129 without flash, end with an empty EEPROM test slot whatever a row stored there;
// a g129 with flash keeps it.
TEST(KbindFunctionTable, NoEepromTestWithoutAnNvm) {
    auto eepromTest = [](TEVO_NODE) -> HWA_STATUS { return 0; };
    const struct {
        const char* profile;
        bool kept;
    } cases[] = {{"g129", true}, {"g129-no-flash", false}, {"g130", false}, {"g131", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        KbindProfileNode open(c.profile);
        ASSERT_NE(open.node(), nullptr) << open.error();
        TEVO_ADAPTER_NODE* node = open.node();
        node->FunctionTable.TestEeprom = eepromTest;
        EXPECT_EQ(_TevoKeltoInitializeFunctionTable(node), HWA_SUCCESS);
        EXPECT_EQ(node->FunctionTable.TestEeprom != nullptr, c.kept);
    }
    EXPECT_EQ(_TevoKeltoInitializeFunctionTable(nullptr), HWA_PARAMETER_INVALID);
}

// A virtual function reaches its own queues, not the port's register set, ICR/ICS or loopback modes: the
// register, interrupt, loopback and frame tests it lists answer "Not Implemented" on it (they failed,
// each on a healthy VF), while its PF runs the same tests.
TEST(KbindFunctionTable, AVirtualFunctionAnswersTheTestsOnlyItsPortCanRun) {
    DiagNodes nodes = DiagNodes::WithVfs(1);
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* pf = nodes.Node(0);
    TEVO_ADAPTER_NODE* vf = nodes.Node(1);
    const u32 portOnly[] = {TEVO_TEST_REGISTER,
                            TEVO_TEST_INTERRUPT,
                            TEVO_TEST_MAC_LOOPBACK,
                            TEVO_TEST_PHY_LOOPBACK,
                            TEVO_TEST_LOOPBACK,
                            TEVO_TEST_EXTENDED_LOOPBACK,
                            TEVO_TEST_TSO,
                            TEVO_TEST_TX_CHECKSUM_OFFLOAD,
                            TEVO_TEST_RX_CHECKSUM_OFFLOAD,
                            TEVO_TEST_VLAN,
                            TEVO_TEST_RX_FILTERS};
    char text[256] = {};
    for (u32 id : portOnly) {
        SCOPED_TRACE("test " + std::to_string(id));
        EXPECT_EQ(TevoPerformDiagnosticTest(vf, nullptr, 0, id, nullptr, nullptr, text), HWA_NOT_IMPLEMENTED);
    }
    // What a VF can run still runs there.
    EXPECT_EQ(TevoPerformDiagnosticTest(vf, nullptr, 0, TEVO_TEST_LINK, nullptr, nullptr, text), HWA_SUCCESS);
    // The PF keeps every one of them bound.
    const TEVO_FUNCTION_TABLE& t = pf->FunctionTable;
    EXPECT_NE(t.TestAdapterRegisters, nullptr);
    EXPECT_NE(t.TestAdapterInterrupt, nullptr);
    EXPECT_NE(t.TestMacLoopback, nullptr);
    EXPECT_NE(t.TestPhyLoopback, nullptr);
    EXPECT_NE(t.ExtendedLoopback, nullptr);
    EXPECT_NE(t.TestLoopback, nullptr);
    EXPECT_NE(t.Loopback, nullptr);
    EXPECT_NE(t.PreconfiguredLoopbackTest, nullptr);
    EXPECT_NE(t.TestTxChecksumOffload, nullptr);
    EXPECT_NE(t.TestRxChecksumOffload, nullptr);
    EXPECT_NE(t.TestVlan, nullptr);
    EXPECT_NE(t.TestRxFilters, nullptr);
}

} // namespace
