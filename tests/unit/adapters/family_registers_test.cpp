// Every family's register accessors refuse a bad handle, an access past the register space and a missing
// register window, and never reach through NULL: one row per family, opened on the family's board, its
// ReadMacRegister32 and WriteMacRegister32 slots driven directly (the device API's own handle check would
// otherwise answer first). A family on the device layer's register routes stores its register space at
// open and answers the device layer's codes; a family whose own Part names another code says so in its row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_i.h"
#include "drisk_board.h"
#include "gbe_board.h"
#include "lorvex_board.h"
#include "lorvo_board.h"
#include "hwastatus.h"
#include "test_machine.h"

namespace {

struct FamilyRegisterRow {
    const char* family;
    kestrup_test::BoardFunction function; // at 0000:03:00.0
    // The first offset past the register space, for a family that does not store its space at open yet
    // (0: the adapter's RegisterSpaceBytes, which must then be set). In the family's own offset unit.
    u32 pastSpace;
    // The answers: a handle not in the table, an access past the space, the mapped window missing.
    HWA_STATUS badHandle;
    HWA_STATUS outside;
    HWA_STATUS noWindow;
};

kestrup_test::BoardFunction At030(kestrup_test::BoardFunction function) {
    function.address = "0000:03:00.0";
    return function;
}

std::vector<FamilyRegisterRow> Rows() {
    return {
        // module0: the gigabit family, on the device layer's routes.
        {"module0 (Kelto, g123)", kestrup_test::GbePort("gbe-hub", "", "0000:03:00.0"), 0,
         HWA_ADAPTER_HANDLE_INVALID, HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module1: the 10/100 family (a 32-byte window), on the device layer's routes.
        {"module1 (Mirdo)",
         [] {
             kestrup_test::BoardFunction f = kestrup_test::ModelFunction("mirdo", "0000:03:00.0");
             f.vendorId = 0x6E2B;
             f.deviceId = 0x7A1C;
             f.revision = 0x10;
             return f;
         }(),
         0, HWA_ADAPTER_HANDLE_INVALID, HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module2: the first 10-gigabit family (128 KiB of registers), on the device layer's routes.
        {"module2 (Sorva)",
         [] {
             kestrup_test::BoardFunction f = kestrup_test::ModelFunction("sorva", "0000:03:00.0");
             f.vendorId = 0x6E2B;
             f.deviceId = 0x7B10;
             return f;
         }(),
         0, HWA_ADAPTER_HANDLE_INVALID, HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module3: the 10-gigabit family (t102: 128 KiB of registers).
        {"module3 (Tundro, t102)",
         At030(kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"t102\"")), 0,
         HWA_ADAPTER_HANDLE_INVALID, HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module4: the iWARP family (its 4 KB direct window), on the device layer's routes.
        {"module4 (Bexel)", kestrup_test::ModelFunction("bexel", "0000:03:00.0"), 0,
         HWA_ADAPTER_HANDLE_INVALID, HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module6: the switch host, on the device layer's window check; registers by dword index (the 4 MiB
        // of registers stored at open: index 0x100000 is the first past them).
        {"module6 (Zandor)",
         [] {
             kestrup_test::BoardFunction f = kestrup_test::ModelFunction("zandor-pf", "0000:03:00.0");
             f.deviceId = 0x7C00;
             return f;
         }(),
         0x100000, HWA_ADAPTER_HANDLE_INVALID, HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module7: the 100-gigabit family (8 MiB of registers), opened by the update tool's flags on a blank
        // flash (the one open of those flags that needs no firmware).
        {"module7 (Lorvo)", kestrup_test::LorvoPort("lorvo", "blank_flash = true"), 0,
         HWA_ADAPTER_HANDLE_INVALID, HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module8: the simulated 100-gigabit family (8 MiB of registers), its AdminQ up.
        {"module8 (Lorvex)", At030(kestrup_test::LorvexPort()), 0, HWA_ADAPTER_HANDLE_INVALID,
         HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
        // module9: the programmable adapter (its 4-KB window), on the device layer's routes.
        {"module9 (Drisk)", kestrup_test::DriskAdapter(), 0, HWA_ADAPTER_HANDLE_INVALID,
         HWA_INVALID_MAC_REGISTER, HWA_IO_FAILURE},
    };
}

TEST(FamilyRegisters, EveryFamilyRefusesABadHandleAnAccessPastItsSpaceAndAMissingWindow) {
    for (const FamilyRegisterRow& row : Rows()) {
        SCOPED_TRACE(row.family);
        kestrup_test::LibrarySession session;
        ASSERT_TRUE(session.Install(kestrup_test::Board{"family-registers", "", {row.function}}))
            << session.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        HWA_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL), 0u);
        HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
        const auto read = adapter->Functions.ReadMacRegister32;
        const auto write = adapter->Functions.WriteMacRegister32;
        ASSERT_NE(read, nullptr);
        ASSERT_NE(write, nullptr);
        ASSERT_NE(adapter->RegisterWindow, nullptr) << "the board's registers are mapped";

        // A handle outside the table: an object the library never made, and NULL.
        static HWA_ADAPTER_STRUCTURE notAnAdapter{};
        u32 value = 0;
        EXPECT_EQ(read(&notAnAdapter, 0, &value), row.badHandle);
        EXPECT_EQ(write(&notAnAdapter, 0, 0), row.badHandle);
        EXPECT_EQ(read(nullptr, 0, &value), row.badHandle);

        // Past the register space; the family that stores its space reads its last register.
        u32 past = row.pastSpace;
        if (past == 0) {
            past = adapter->RegisterSpaceBytes;
            ASSERT_NE(past, 0u) << "the space is stored at open";
            EXPECT_EQ(read(handle, past - 4, &value), 0u);
        }
        EXPECT_EQ(read(handle, past, &value), row.outside);
        EXPECT_EQ(write(handle, past, 0), row.outside);

        // The window gone (a release that unmapped it, a map that failed): refused, nothing dereferenced.
        void* window = adapter->RegisterWindow;
        adapter->RegisterWindow = nullptr;
        EXPECT_EQ(read(handle, 0, &value), row.noWindow);
        EXPECT_EQ(write(handle, 0, 0), row.noWindow);
        adapter->RegisterWindow = window;

        EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    }
}

} // namespace
