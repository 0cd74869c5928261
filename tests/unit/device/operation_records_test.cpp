// Filling an operation table from partial records: a record stores only the slots it names, a group
// empties only its slots (or every slot but them), and the first and last slot of the table count like
// any other. The fill's rows run in order, each emptying its group before it stores its record, and the
// shared conditions read the register route from the flags.
#include <gtest/gtest.h>

#include <cstring>

#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwatypes.h"
#include "test_machine.h"

namespace {

HWA_STATUS StartA(HWA_ADAPTER_HANDLE) {
    return 1;
}
HWA_STATUS StartB(HWA_ADAPTER_HANDLE) {
    return 2;
}
HWA_STATUS Release(HWA_ADAPTER_HANDLE) {
    return 3;
}
HWA_STATUS TestPackage(HWA_ADAPTER_HANDLE, u8*, u32) {
    return 4;
}
u32 PortNumber(HWA_ADAPTER_HANDLE) {
    return 5;
}

HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_ADAPTER_FUNCTIONS kFirst = {
    .ReleaseAdapter = Release,
    .StartAdapter = StartA,
    .GetPortNumber = PortNumber,
};
constexpr HWA_ADAPTER_FUNCTIONS kSecond = {
    .StartAdapter = StartB,
    .TestOvexPackage = TestPackage,
};
HWA_PARTIAL_TABLE_END

// A table with both ends and a slot in the middle filled.
HWA_ADAPTER_FUNCTIONS Full() {
    HWA_ADAPTER_FUNCTIONS table{};
    table.ReleaseAdapter = Release;
    table.StartAdapter = StartA;
    table.GetPortNumber = PortNumber;
    table.TestOvexPackage = TestPackage;
    return table;
}

TEST(OperationRecords, ARecordStoresOnlyTheSlotsItNames) {
    HWA_ADAPTER_FUNCTIONS table{};
    _HwaApplyOperationRecord(&table, &kFirst);
    EXPECT_EQ(table.ReleaseAdapter, Release);
    EXPECT_EQ(table.StartAdapter, StartA);
    EXPECT_EQ(table.GetPortNumber, PortNumber);

    // The second record replaces the slot both name, adds its last slot and leaves the rest alone.
    _HwaApplyOperationRecord(&table, &kSecond);
    EXPECT_EQ(table.StartAdapter, StartB);
    EXPECT_EQ(table.TestOvexPackage, TestPackage);
    EXPECT_EQ(table.ReleaseAdapter, Release) << "an empty slot of the record leaves the table's";
    EXPECT_EQ(table.GetPortNumber, PortNumber);
    EXPECT_EQ(table.InitializeAdapter, nullptr);
    EXPECT_EQ(table.StopAdapter, nullptr);

    _HwaApplyOperationRecord(&table, nullptr);
    _HwaApplyOperationRecord(nullptr, &kFirst);
    EXPECT_EQ(table.StartAdapter, StartB);
}

TEST(OperationRecords, AGroupEmptiesItsSlotsOnly) {
    constexpr u16 kSlots[] = {HWA_OPERATION_SLOT(StartAdapter), HWA_OPERATION_SLOT(TestOvexPackage),
                              HWA_ADAPTER_FUNCTION_COUNT, 0xFFFF};
    const HWA_OPERATION_GROUP group = HWA_OPERATION_GROUP_OF(kSlots);
    ASSERT_EQ(group.Count, 4u);
    EXPECT_EQ(HWA_OPERATION_SLOT(InitializeAdapter), 0u);
    EXPECT_EQ(HWA_OPERATION_SLOT(TestOvexPackage), HWA_ADAPTER_FUNCTION_COUNT - 1);

    HWA_ADAPTER_FUNCTIONS table = Full();
    _HwaClearOperationGroup(&table, &group);
    EXPECT_EQ(table.StartAdapter, nullptr);
    EXPECT_EQ(table.TestOvexPackage, nullptr);
    EXPECT_EQ(table.ReleaseAdapter, Release) << "numbers past the table name nothing";
    EXPECT_EQ(table.GetPortNumber, PortNumber);

    table = Full();
    _HwaClearOperationGroup(&table, nullptr);
    _HwaClearOperationGroup(nullptr, &group);
    EXPECT_EQ(table.StartAdapter, StartA);
}

TEST(OperationRecords, EverySlotButAGroupIsEmptied) {
    constexpr u16 kKept[] = {HWA_OPERATION_SLOT(GetPortNumber), HWA_OPERATION_SLOT(TestOvexPackage)};
    const HWA_OPERATION_GROUP kept = HWA_OPERATION_GROUP_OF(kKept);
    HWA_ADAPTER_FUNCTIONS table = Full();
    _HwaClearOperationsExceptGroup(&table, &kept);
    EXPECT_EQ(table.GetPortNumber, PortNumber);
    EXPECT_EQ(table.TestOvexPackage, TestPackage);
    EXPECT_EQ(table.ReleaseAdapter, nullptr);
    EXPECT_EQ(table.StartAdapter, nullptr);

    table = Full();
    _HwaClearOperationsExceptGroup(&table, nullptr);
    const HWA_ADAPTER_FUNCTIONS empty{};
    EXPECT_EQ(std::memcmp(&table, &empty, sizeof(table)), 0) << "no group: every slot";
}

// ---- the fill ----

BOOLEAN FillWhenFlagged(const HWA_FILL_CONTEXT* context) {
    return (context->Flags & 0x100) != 0 ? TRUE : FALSE;
}
BOOLEAN FillNever(const HWA_FILL_CONTEXT*) {
    return FALSE;
}

TEST(OperationFill, RowsRunInOrderEachEmptyingItsGroupBeforeItStores) {
    static constexpr u16 kStartSlot[] = {HWA_OPERATION_SLOT(StartAdapter)};
    static constexpr u16 kReleaseSlot[] = {HWA_OPERATION_SLOT(ReleaseAdapter)};
    static constexpr HWA_OPERATION_GROUP kStart = HWA_OPERATION_GROUP_OF(kStartSlot);
    static constexpr HWA_OPERATION_GROUP kRelease = HWA_OPERATION_GROUP_OF(kReleaseSlot);
    HWA_PARTIAL_TABLE_BEGIN
    static constexpr HWA_FILL_ROW kRows[] = {
        {.Applies = _HwaFillAlways, .Store = &kFirst},
        {.Applies = FillNever, .Clear = &kRelease, .Store = &kSecond, .Note = "never\n"},
        {.Applies = FillWhenFlagged, .Store = &kSecond, .Note = "second\n"},
        // A row that empties the slot it stores into stores it all the same; one that only empties.
        {.Applies = _HwaFillAlways, .Clear = &kStart, .Store = &kFirst},
        {.Applies = FillWhenFlagged, .Clear = &kRelease},
    };
    HWA_PARTIAL_TABLE_END

    kestrup_test::LibrarySession session(HWA_DEBUG_INIT); // captures the notes
    HWA_ADAPTER_FUNCTIONS table{};
    HWA_FILL_CONTEXT context = {nullptr, 0, 0, 0};
    _HwaApplyFill(&table, &context, HWA_FILL_OF(kRows));
    EXPECT_EQ(table.StartAdapter, StartA);
    EXPECT_EQ(table.ReleaseAdapter, Release);
    EXPECT_EQ(table.TestOvexPackage, nullptr);
    EXPECT_EQ(hwahost::sim::TakeDebugOutput().find("never"), std::string::npos);

    table = HWA_ADAPTER_FUNCTIONS{};
    context.Flags = 0x100;
    _HwaApplyFill(&table, &context, HWA_FILL_OF(kRows));
    EXPECT_EQ(table.StartAdapter, StartA) << "the later row wins";
    EXPECT_EQ(table.TestOvexPackage, TestPackage) << "kept from the flagged row";
    EXPECT_EQ(table.ReleaseAdapter, nullptr) << "emptied by the last row";
    const std::string log = hwahost::sim::TakeDebugOutput();
    EXPECT_NE(log.find("second\n"), std::string::npos);
    EXPECT_EQ(log.find("never"), std::string::npos);

    // Nothing to fill, or nothing to read the conditions from: no change.
    _HwaApplyFill(nullptr, &context, HWA_FILL_OF(kRows));
    _HwaApplyFill(&table, nullptr, HWA_FILL_OF(kRows));
    _HwaApplyFill(&table, &context, HWA_FILL{nullptr, 3});
    EXPECT_EQ(table.StartAdapter, StartA);
}

TEST(OperationFill, TheRouteConditionsReadTheRouteBits) {
    struct RouteCase {
        u32 flags;
        BOOLEAN memory;
        BOOLEAN window;
        BOOLEAN port;
    };
    const RouteCase cases[] = {
        {0, TRUE, FALSE, FALSE},
        {HWA_INIT_FLAGS_UPDATE_TOOL | HWA_INIT_FLAG_TXRX, TRUE, FALSE, FALSE},
        {HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW, FALSE, TRUE, FALSE},
        {HWA_INIT_FLAG_ROUTE_IO_PORT | HWA_INIT_FLAG_FLASH, FALSE, FALSE, TRUE},
        // Both bits: the ports win.
        {HWA_INIT_FLAG_ROUTE_MASK, FALSE, FALSE, TRUE},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.flags);
        const HWA_FILL_CONTEXT context = {nullptr, 0, c.flags, 0};
        EXPECT_EQ(_HwaFillAlways(&context), TRUE);
        EXPECT_EQ(_HwaFillMemoryRoute(&context), c.memory);
        EXPECT_EQ(_HwaFillConfigWindowRoute(&context), c.window);
        EXPECT_EQ(_HwaFillPortRoute(&context), c.port);
    }
}

} // namespace
