// The status registry and the status table it is generated from.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug_fresh_process.h"
#include "hwastatus.h"

namespace {

// Checks the status registry from two sides: against expected codes, texts and group sizes written
// out here, and against the rows of hwastatus.def. The built-in rows come first and codes made at
// run time take the rows after them, so several tests rely on which row is the first free one.
// Tests that register codes therefore run in a fresh process, which keeps their rows out of the
// registry the other tests read. Lookups go through Text, which turns a missing text into a
// comparable string.
enum class Group { Generic, Queues, OperatingSystem, Pci, Adapter, FirmwareAndPackages };

// Sorts by bits 12 to 15 of the code, and splits the 0 range again by bits 8 to 11. For example
// 0xC86A0AD0 has 0 and then 0xA, so it belongs to Queues, while 0xC86A8010 has 8 and falls to the
// default, OperatingSystem.
Group GroupOf(HWA_STATUS code) {
    switch ((code >> 12) & 0xF) {
    case 0x0:
        return ((code >> 8) & 0xF) == 0xA ? Group::Queues : Group::Generic;
    case 0x1:
        return Group::FirmwareAndPackages;
    case 0x2:
        return Group::Adapter;
    case 0x4:
        return Group::Pci;
    default:
        return Group::OperatingSystem;
    }
}

// A std::string must not be built from a null pointer, so a code without text becomes "<null>" and
// can sit in the same table as real texts.
std::string Text(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != nullptr ? text : "<null>";
}

} // namespace

TEST(StatusRegistry, BuiltInRowsComeInTheirGroupsAndOrder) {
    // Generic, queues, operating-system layer, PCI, adapter/EEPROM/flash/NVM, then 0x1xxx.
    const std::vector<std::pair<Group, int>> expected = {
        {Group::Generic, 8}, {Group::Queues, 9},   {Group::OperatingSystem, 32},
        {Group::Pci, 10},    {Group::Adapter, 86}, {Group::FirmwareAndPackages, 22},
    };
    // Holds run lengths rather than totals: one pair for each unbroken run of rows of the same
    // group.
    std::vector<std::pair<Group, int>> seen;
    std::set<HWA_STATUS> codes;
    std::vector<HWA_STATUS> warnings;
    for (int row = 0; row < HWA_STATUS_BUILTIN_COUNT; row++) {
        const HWA_STATUS_REGISTRY_ENTRY& entry = HwaStatusRegistry[row];
        ASSERT_TRUE(entry.InUse) << "row " << row;
        ASSERT_NE(entry.Text, nullptr) << "row " << row;
        EXPECT_GT(std::strlen(entry.Text), 0u) << "row " << row;
        // insert reports false in its second member when the code was already there, which catches
        // duplicates without a separate search.
        EXPECT_TRUE(codes.insert(entry.Code).second) << std::hex << "duplicate 0x" << entry.Code;
        // The upper half tells the two allowed forms apart: 0x086A rows are collected as warnings,
        // and the rest must be 0xC86A.
        const HWA_STATUS base = entry.Code & 0xFFFF0000u;
        if (base == 0x086A0000u) {
            warnings.push_back(entry.Code);
        } else {
            EXPECT_EQ(base, 0xC86A0000u) << "row " << row;
        }
        const Group group = GroupOf(entry.Code);
        // A change of group opens a new run. A row placed among another group would add extra
        // pairs, so the comparison below checks order as well as counts. The expected counts add
        // up to 167.
        if (seen.empty() || seen.back().first != group) {
            seen.push_back({group, 0});
        }
        seen.back().second++;
    }
    EXPECT_EQ(seen, expected);
    // The vector keeps registry order, which is why 0x086A1021 comes last although its value is
    // the smallest.
    EXPECT_EQ(warnings, (std::vector<HWA_STATUS>{0x086A200Eu, 0x086A2046u, 0x086A2047u, 0x086A2057u,
                                                 0x086A2058u, 0x086A1021u}));
}

TEST(StatusRegistry, TextsOfBuiltInAndUnknownCodes) {
    const std::vector<std::pair<HWA_STATUS, std::string>> cases = {
        {0x00000000u, "Success"},
        {0x00000001u, "A parameter was invalid"},
        {0xC86A0002u, "Not enough space"},
        {0xC86A0009u, "Resource is busy"},
        {0xC86A0A00u, "Admin Queue initialization failed"},
        {0xC86A0AD0u, "Tools Admin Queue initialization failed. Queue may be in use"},
        {0xC86A8001u, "Initialization Failed"},
        {0xC86A800Eu, "No PCI memory resources assigned by BIOS or OS!"},
        {0xC86A8010u, "Debug Stack Space Is Full"},
        {0xC86A8027u, "PCI memory resources are exclusive"},
        {0xC86A4002u, "Invalid PCI Slot"},
        {0xC86A4013u, "Cannot read device list"},
        {0xC86A2001u, "Adapter handle is invalid"},
        {0xC86A202Au, "Failed to calculate Manageability CRC/Checksum."},
        {0xC86A202Du, "Failed to calculate Manageability CRC/Checksum."},
        {0xC86A205Bu, "Base driver does not support this feature"},
        {0xC86A2FFEu, "MinSecRev won't be updated for any module."},
        {0xC86A2FFFu, "NVM Image/Module update failed."},
        {0x086A200Eu, "Flash ID is unknown"},
        {0x086A2057u, "Power cycle needed after update."},
        {0xC86A1001u, "RSDP BIOS Table was not found"},
        {0x086A1021u, "Ovex package previously loaded - no work"},
        {0xC86A1023u, "Could not get inforamtion from device"},
        {0xC86A1026u, "Could not get global config lock"},
        // Codes without a row: gaps in the lists, the error form of a warning, the image writers'
        // per-module codes, the "no free handle" value and a composed code 0.
        {0xC86A2011u, "<null>"},
        {0xC86A2057u, "<null>"},
        {0xC86A200Eu, "<null>"},
        {0x086A2001u, "<null>"},
        {0xC86A2F05u, "<null>"},
        {0xFFFFFFFFu, "<null>"},
        {0xC86A0000u, "<null>"},
    };
    for (const auto& [code, text] : cases) {
        // The whole 32-bit value is the key: 0x086A2057 has a text, but 0xC86A2057, which differs
        // only in its top bits, has none.
        EXPECT_EQ(Text(code), text) << std::hex << "0x" << code;
    }
}

TEST(StatusRegistry, CodesComposeAndRegisterOnFirstUse) {
    // Row 167 is the first after the built-in ones. The severity lands in the top two bits, so 3,
    // 2 and 1 give 0xC86B, 0x886B and 0x486B for facility 0xB. Four new codes fill rows 167 to
    // 170, and row 171 staying free proves that repeats, success and built-in codes took none.
    RUN_IN_FRESH_PROCESS({
        EXPECT_FALSE(HwaStatusRegistry[167].InUse);

        EXPECT_EQ(HwaMakeStatusCode(3, 0xB, 0x7016, "Adapter list was not generated"), 0xC86B7016u);
        EXPECT_TRUE(HwaStatusRegistry[167].InUse);
        EXPECT_EQ(HwaStatusRegistry[167].Code, 0xC86B7016u);
        EXPECT_EQ(Text(0xC86B7016u), "Adapter list was not generated");
        // The first text stays; nothing new is registered.
        EXPECT_EQ(HwaMakeStatusCode(3, 0xB, 0x7016, "another text"), 0xC86B7016u);
        EXPECT_EQ(Text(0xC86B7016u), "Adapter list was not generated");
        EXPECT_FALSE(HwaStatusRegistry[168].InUse);

        // Severity 0 with code 0 is success whatever the facility, and is never registered.
        EXPECT_EQ(HwaMakeStatusCode(0, 0xB, 0, "zero"), 0u);
        EXPECT_FALSE(HwaStatusRegistry[168].InUse);
        EXPECT_EQ(Text(0), "Success");
        EXPECT_EQ(HwaMakeStatusCode(3, 0xB, 0, "code zero"), 0xC86B0000u);
        EXPECT_EQ(HwaStatusRegistry[168].Code, 0xC86B0000u);

        // The other severities the diagnostics library uses.
        EXPECT_EQ(HwaMakeStatusCode(2, 0xB, 0x6001, "sev 2"), 0x886B6001u);
        EXPECT_EQ(HwaMakeStatusCode(1, 0xB, 0x6002, "sev 1"), 0x486B6002u);
        EXPECT_EQ(Text(0x486B6002u), "sev 1");

        // A built-in code made at run time keeps its built-in text and takes no row.
        EXPECT_EQ(HwaMakeStatusCode(3, 0xA, 0x2001, "other"), 0xC86A2001u);
        EXPECT_EQ(Text(0xC86A2001u), "Adapter handle is invalid");
        EXPECT_FALSE(HwaStatusRegistry[171].InUse);
    });
}

TEST(StatusRegistry, AFullRegistryStillReturnsCodesWithoutTexts) {
    // With 167 built-in rows, 833 more fill the registry up to row 999. The 834th code is still
    // composed and returned, but has no row and so no text.
    RUN_IN_FRESH_PROCESS({
        static std::vector<std::string> texts; // registered texts must outlive the registry
        texts.reserve(834);
        for (u32 i = 0; i < 834; i++) {
            // The strings are all in place before the first c_str() is taken, so no growth of the
            // vector can move a text that is already registered.
            texts.push_back("run-time code " + std::to_string(i));
        }
        for (u32 i = 0; i < 833; i++) {
            EXPECT_EQ(HwaMakeStatusCode(3, 0xB, 0x1000 + i, texts[i].c_str()), 0xC86B1000u + i);
        }
        EXPECT_TRUE(HwaStatusRegistry[999].InUse);
        EXPECT_EQ(Text(0xC86B1000u + 832), "run-time code 832");

        EXPECT_EQ(HwaMakeStatusCode(3, 0xB, 0x1000 + 833, texts[833].c_str()), 0xC86B1000u + 833);
        EXPECT_EQ(Text(0xC86B1000u + 833), "<null>");
        EXPECT_EQ(Text(0xC86B1000u), "run-time code 0");
        EXPECT_EQ(Text(0xC86A8010u), "Debug Stack Space Is Full");
    });
}

TEST(StatusRegistry, ConcurrentRegistrationsKeepEveryCodeWithItsOwnText) {
    RUN_IN_FRESH_PROCESS({
        constexpr u32 kThreads = 8;
        constexpr u32 kCodesPerThread = 100;
        static std::vector<std::string> texts;
        for (u32 i = 0; i < kThreads * kCodesPerThread; i++) {
            texts.push_back("code " + std::to_string(i));
        }
        std::vector<std::thread> threads;
        for (u32 t = 0; t < kThreads; t++) {
            // t is captured by value because the loop changes it while earlier threads may still
            // be running.
            threads.emplace_back([t] {
                for (u32 i = 0; i < kCodesPerThread; i++) {
                    // Each thread gets its own range, for example 200 to 299 for t = 2, so no two
                    // threads register the same code.
                    const u32 n = t * kCodesPerThread + i;
                    HwaMakeStatusCode(3, 0xB, n, texts[n].c_str());
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (u32 n = 0; n < kThreads * kCodesPerThread; n++) {
            // The order of the rows depends on scheduling, so texts are looked up by code. Only
            // the total is fixed: 167 + 800 rows, the last at index 966.
            const u32 code = 0xC86B0000u | n;
            EXPECT_EQ(Text(code), texts[n]) << std::hex << "0x" << code;
        }
        EXPECT_TRUE(HwaStatusRegistry[HWA_STATUS_BUILTIN_COUNT + kThreads * kCodesPerThread - 1].InUse);
        EXPECT_FALSE(HwaStatusRegistry[HWA_STATUS_BUILTIN_COUNT + kThreads * kCodesPerThread].InUse);
    });
}

namespace {

struct StatusTableRow {
    const char* name;
    HWA_STATUS value;
    const char* text; // NULL: the code has no registry row
};

// Includes the definition list with both row macros defined to produce initialisers, so the table
// follows the list in its order. The macro argument is turned into the name string, and
// unregistered entries get a null text. The static is built once, on the first call.
const std::vector<StatusTableRow>& StatusTable() {
    static const std::vector<StatusTableRow> rows = {
#define HWA_STATUS_ROW(name, value, text) {#name, value, text},
#define HWA_STATUS_UNREGISTERED(name, value) {#name, value, nullptr},
#include "hwastatus.def"
    };
    return rows;
}

} // namespace

TEST(StatusTable, NamesAndValuesAreUnique) {
    // Starting with these two makes a table row that reuses either name or value count as a
    // duplicate.
    std::set<std::string> names = {"HWA_SUCCESS", "HWA_PARAMETER_INVALID"};
    std::set<HWA_STATUS> values = {HWA_SUCCESS, HWA_PARAMETER_INVALID};
    for (const StatusTableRow& row : StatusTable()) {
        EXPECT_TRUE(names.insert(row.name).second) << "name used twice: " << row.name;
        EXPECT_TRUE(values.insert(row.value).second)
            << std::hex << "value used twice: 0x" << row.value << " (" << row.name << ")";
    }
}

TEST(StatusTable, RegisteredRowsAreTheRegistryInItsOrder) {
    // Counts registry rows only. Entries without a text are skipped without advancing it, so the
    // two sequences stay in step.
    int row = 0;
    for (const StatusTableRow& entry : StatusTable()) {
        SCOPED_TRACE(entry.name);
        if (entry.text == nullptr) {
            EXPECT_EQ(HwaGetStatusText(entry.value), nullptr) << "a code without a row has no text";
            continue;
        }
        // Stops the test before a surplus table entry is compared with rows past the built-in
        // range.
        ASSERT_LT(row, HWA_STATUS_BUILTIN_COUNT);
        EXPECT_EQ(HwaStatusRegistry[row].Code, entry.value);
        EXPECT_STREQ(HwaStatusRegistry[row].Text, entry.text);
        row++;
    }
    // Catches the opposite case, built-in rows that have no table entry.
    EXPECT_EQ(row, HWA_STATUS_BUILTIN_COUNT);
    EXPECT_FALSE(HwaStatusRegistry[HWA_STATUS_BUILTIN_COUNT].InUse);
}
