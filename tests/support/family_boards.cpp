#include "family_boards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "device_api2.h"
#include "gbe_profiles.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag.h"
#include "lorvo_board.h"
#include "quillo_board.h"

namespace kestrup_test {

namespace {

BoardFunction At030(BoardFunction f) {
    f.address = "0000:03:00.0";
    return f;
}

BoardFunction Vendor(BoardFunction f, u16 vendor, u16 device, u8 revision = 0) {
    f.vendorId = vendor;
    f.deviceId = device;
    if (revision != 0) {
        f.revision = revision;
    }
    return f;
}

// The stop flag of the one run in progress, raised by the periodic callback.
s32 g_stop = 0;

void StopOnTick(void* /*node*/) {
    _TevoWriteStopFlag(&g_stop, 1);
}

HWA_DEVICE_LOCATION LocationOf(const std::string& address) {
    unsigned segment = 0, bus = 0, device = 0, function = 0;
    EXPECT_EQ(std::sscanf(address.c_str(), "%x:%x:%x.%x", &segment, &bus, &device, &function), 4) << address;
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(segment, bus, device, function);
    return location;
}

} // namespace

std::vector<FamilyBoardRow> FamilyBoards() {
    std::vector<FamilyBoardRow> rows;
    for (const char* profile : {"g102", "g109", "g114", "g123", "g126", "g129", "g129-no-flash"}) {
        const GbeProfile* p = FindGbeProfile(profile);
        DiagPort port = GbeProfilePort(*p);
        // The g129's time-sync clock keeps seconds and nanoseconds, as the QAV tests read it.
        if (std::string(profile).rfind("g129", 0) == 0) {
            port.keys += "\ntsync_seconds_format = true\n";
        }
        rows.push_back({std::string("kelto_") + profile, At030(DiagPortFunction(port))});
    }
    rows.push_back({"mirdo", At030(Vendor(ModelFunction("mirdo", ""), 0x6E2B, 0x7A1C, 0x10))});
    rows.push_back({"sorva", At030(Vendor(ModelFunction("sorva", ""), 0x6E2B, 0x7B12))});
    for (const char* chip : {"t101", "t102", "t104", "t105", "t106_x", "t106_a"}) {
        std::string keys = std::string("chip = \"") + chip + "\"\n";
        // Each port is cabled to a partner, as a healthy board's is: a backplane partner for the first two
        // generations, a copper one at 10 Gb/s for the later. The copper PHY of the t104 and the t105
        // answers on its MDIO bus with its id, as on a board.
        const std::string name = chip;
        if (name == "t101" || name == "t102") {
            keys += "link_partner = \"kx4_kx_kr\"\n";
        } else if (name == "t104" || name == "t105") {
            keys += "copper_partner = \"10g\"\n";
            keys += name == "t104" ? "phy_id = 0x01540240\n" : "phy_id = 0x01540223\n";
        } else {
            keys += "phy_link = \"10g\"\n";
        }
        rows.push_back({std::string("tundro_") + chip, At030(ModelFunction("xgbe", "", keys))});
    }
    rows.push_back({"bexel", At030(Vendor(ModelFunction("bexel", ""), 0x1678, 0x0711))});
    BoardFunction zandor = ModelFunction("zandor-pf", "");
    zandor.deviceId = 0x7C00;
    // A healthy board's flash holds its NVM image, not an erased part.
    zandor.extraKeys += "nvm_default = \"bank-a\"\n";
    // The RSS test gives each of the 128 receive queues its ring and buffers: a host has the memory for
    // that, more than the default DMA pool holds.
    rows.push_back({"zandor", At030(zandor), FunctionKind::Pf, {}, "[memory]\ndma_pool_size = \"512M\"\n"});
    // The 40-gigabit family's first and second generation, told apart by the device id alone.
    for (const QuilloBoardRow& row : QuilloGenerationBoards()) {
        // A healthy port's firmware lists the capabilities it has (RSS among them), and the second
        // generation's register BAR leaves room for the protocol engine's doorbells its tests ring.
        std::string keys = std::string(row.keys) + "derived_caps = true\n";
        if (row.name == std::string("quillo_g2")) {
            keys += "register_bar_bytes = \"16M\"\n";
        }
        BoardFunction quillo = QuilloPort("quillo", keys, "0000:03:00.0");
        quillo.deviceId = row.deviceId;
        rows.push_back({row.name, quillo});
    }
    rows.push_back({"lorvo", LorvoPort("lorvo", "", "0000:03:00.0")});
    return rows;
}

std::vector<FamilyBoardRow> FamilyFunctions() {
    std::vector<FamilyBoardRow> rows = FamilyBoards();
    for (const char* chip : {"t102", "t104", "t105", "t106_x", "t106_a"}) {
        FamilyBoardRow vf = FamilyBoardNamed(std::string("tundro_") + chip);
        vf.name += "_vf";
        vf.kind = FunctionKind::Vf;
        rows.push_back(vf);
    }
    DiagPort g125 = GbeProfilePort(*FindGbeProfile("g125"));
    g125.keys += "sriov_total_vfs = 8\n";
    rows.push_back({"kelto_g125_vf", At030(DiagPortFunction(g125)), FunctionKind::Vf, {}});
    FamilyBoardRow zandorVf = FamilyBoardNamed("zandor");
    zandorVf.name += "_vf";
    zandorVf.kind = FunctionKind::Vf;
    zandorVf.function.extraKeys += "mailbox_link = \"vf\"\n";
    zandorVf.others.push_back(ModelFunction("zandor-vf", "0000:03:00.1", "mailbox_link = \"vf\"\n"));
    rows.push_back(zandorVf);
    // A port partitioned into functions that share its wire (the NPAR device capability).
    for (const QuilloBoardRow& generation : QuilloGenerationBoards()) {
        FamilyBoardRow partition = FamilyBoardNamed(generation.name);
        partition.name += "_partition";
        partition.kind = FunctionKind::Partition;
        partition.function.extraKeys += "device_caps = [[3, 1, 0, 0]]\n";
        rows.push_back(partition);
    }
    return rows;
}

std::vector<FamilyFlagSet> FamilyFlagSets() {
    return {
        {"tool", HWA_INIT_FLAGS_UPDATE_TOOL},
        {"txrx", kFamilyBoardFlags},
        {"txrx_link_reset", kFamilyBoardFlags | HWA_INIT_FLAG_RESET_LINK},
        {"exclusive", kFamilyBoardFlags | HWA_INIT_FLAG_EXCLUSIVE},
    };
}

bool AnswersNotSupported(HWA_STATUS status) {
    return status == HWA_NOT_IMPLEMENTED || status == HWA_NOT_SUPPORTED_IN_CURRENT_MODE ||
           status == HWA_FEATURE_NOT_SUPPORTED || status == TEVO_STATUS_TEST_NOT_SUPPORTED ||
           status == TEVO_STATUS_TEST_MODE_NOT_SUPPORTED;
}

FamilyBoardRow FamilyBoardNamed(const std::string& name) {
    for (const FamilyBoardRow& row : FamilyBoards()) {
        if (row.name == name) {
            return row;
        }
    }
    ADD_FAILURE() << "no board " << name;
    return {};
}

bool NeedsAPeer(u32 id) {
    return id == TEVO_TEST_NETWORK || id == TEVO_TEST_EXTERNAL_LOOPBACK || id == TEVO_TEST_IP_SECURITY;
}

std::string FamilyBoardTestName(const testing::TestParamInfo<FamilyBoardRow>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string StatusCode(HWA_STATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status);
    return code;
}

FamilyBoard::~FamilyBoard() {
    (void)TevoFreeAdapterList(&list_);
}

void FamilyBoard::Open(const FamilyBoardRow& row, u32 flags) {
    // The VF's node goes before its PF (the PF's release takes its VFs away); the session's install gives
    // the PF back.
    (void)TevoFreeAdapterList(&list_);
    node_ = nullptr;
    pf_ = nullptr;
    Board board{"listed-tests", row.sections, {row.function}};
    board.functions.insert(board.functions.end(), row.others.begin(), row.others.end());
    ASSERT_TRUE(session_.Install(board)) << session_.error();
    HWA_DEVICE_LOCATION location = LocationOf(row.function.address);
    if (row.kind == FunctionKind::Vf && !row.others.empty()) {
        location = LocationOf(row.others.front().address);
    } else if (row.kind == FunctionKind::Vf) {
        ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &pf_, kFamilyBoardFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaEnableVirtualDevices(pf_, 1, TRUE), HWA_SUCCESS);
        u32 count = 1;
        ASSERT_EQ(HwaGetVirtualDeviceLocations(pf_, &location, &count), HWA_SUCCESS);
        ASSERT_EQ(count, 1u);
    }
    node_ = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
    ASSERT_NE(node_, nullptr);
    ASSERT_NE(node_->AdapterHandle, nullptr);
}

std::vector<u32> FamilyBoard::Listed() {
    u32 ids[TEVO_MAX_SUPPORTED_TESTS] = {};
    u32 count = TEVO_MAX_SUPPORTED_TESTS;
    EXPECT_EQ(TevoGetSupportedTests(node_, &count, ids), HWA_SUCCESS);
    return std::vector<u32>(ids, ids + std::min<u32>(count, TEVO_MAX_SUPPORTED_TESTS));
}

HWA_STATUS FamilyBoard::Run(u32 id) {
    char text[256] = {};
    return TevoPerformDiagnosticTest(node_, nullptr, 0, id, nullptr, nullptr, text);
}

HWA_STATUS FamilyBoard::RunStoppedAfter(u32 id, u32 ms) {
    char text[256] = {};
    g_stop = 0;
    return TevoPerformDiagnosticTest(node_, StopOnTick, ms, id, &g_stop, nullptr, text);
}

} // namespace kestrup_test
