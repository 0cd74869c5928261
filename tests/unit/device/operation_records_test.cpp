// Filling an operation table from partial records: a record stores only the slots it names, a group
// empties only its slots (or every slot but them), and the first and last slot of the table count like
// any other.
#include <gtest/gtest.h>

#include <cstring>

#include "device_i.h"
#include "hwatypes.h"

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

} // namespace
