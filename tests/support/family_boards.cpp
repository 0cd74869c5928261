#include "family_boards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "gbe_profiles.h"
#include "hwaprim.h"
#include "hwastatus.h"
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

void StopOnTick(void* /*node*/) { _TevoWriteStopFlag(&g_stop, 1); }

constexpr u32 kFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;

} // namespace

std::vector<FamilyBoardRow> FamilyBoards() {
    std::vector<FamilyBoardRow> rows;
    for (const char* profile : {"g102", "g109", "g114", "g123", "g126", "g129", "g129-no-flash"}) {
        const GbeProfile* p = FindGbeProfile(profile);
        rows.push_back({std::string("kelto_") + profile, At030(DiagPortFunction(GbeProfilePort(*p)))});
    }
    rows.push_back({"mirdo", At030(Vendor(ModelFunction("mirdo", ""), 0x6E2B, 0x7A1C, 0x10))});
    rows.push_back({"sorva", At030(Vendor(ModelFunction("sorva", ""), 0x6E2B, 0x7B12))});
    for (const char* chip : {"t101", "t102", "t104", "t105", "t106_x", "t106_a"}) {
        rows.push_back({std::string("tundro_") + chip,
                        At030(ModelFunction("xgbe", "", std::string("chip = \"") + chip + "\""))});
    }
    rows.push_back({"bexel", At030(Vendor(ModelFunction("bexel", ""), 0x1678, 0x0711))});
    BoardFunction zandor = ModelFunction("zandor-pf", "");
    zandor.deviceId = 0x7C00;
    rows.push_back({"zandor", At030(zandor)});
    // The 40-gigabit family's first and second generation, told apart by the device id alone.
    for (const QuilloBoardRow& row : QuilloGenerationBoards()) {
        BoardFunction quillo = QuilloPort("quillo", row.keys, "0000:03:00.0");
        quillo.deviceId = row.deviceId;
        rows.push_back({row.name, quillo});
    }
    rows.push_back({"lorvo", LorvoPort("lorvo", "", "0000:03:00.0")});
    return rows;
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

FamilyBoard::~FamilyBoard() { (void)TevoFreeAdapterList(&list_); }

void FamilyBoard::Open(const FamilyBoardRow& row) {
    (void)TevoFreeAdapterList(&list_);
    node_ = nullptr;
    ASSERT_TRUE(session_.Install(Board{"listed-tests", "", {row.function}})) << session_.error();
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
    node_ = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kFlags);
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
