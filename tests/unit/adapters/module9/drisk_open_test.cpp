// Opening and releasing the programmable adapter, its register window and the adapter-level operations.
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "drisk_fixture.h"
#include "module9/shared/drisk_regs.h"
#include "winhwbus_i.h"

namespace drisktest {
namespace {

class DriskOpenTest : public DriskTest {};

TEST_F(DriskOpenTest, OpenMapsTheWindowOfTheThirdMemoryResource) {
    Boot();
    hwahost::sim::ClearTrace();
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->MacType, HWA_DRISK_MAC_PROGRAMMABLE);
    EXPECT_EQ(Adapter()->RegisterWindowPhysical, kestrup_test::kDriskWindow);
    const std::vector<kestrup_test::TraceMapping> maps = kestrup_test::TraceMaps();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].physical, kestrup_test::kDriskWindow);
    EXPECT_EQ(maps[0].asked, 4096u);
    EXPECT_TRUE(Said(Messages(), "Hardware physical address: 0x00000000'd4020000"));

    // The family record is the shared code's structure, filled from the adapter.
    ASSERT_NE(Hw(), nullptr);
    EXPECT_EQ(Hw()->back, Adapter());
    EXPECT_EQ(Hw()->hw_addr, Adapter()->RegisterWindow);
    EXPECT_EQ(Hw()->vendor_id, 0x6E2B);
    EXPECT_EQ(Hw()->device_id, HWA_DRISK_DEV_ID_PROGRAMMABLE);
    EXPECT_EQ(Hw()->subsystem_device_id, 0x0001);
    EXPECT_EQ(Hw()->revision_id, 0x01);

    // Nine operations, nothing else.
    const auto* slots = reinterpret_cast<void* const*>(&Adapter()->Functions);
    std::size_t filled = 0;
    for (std::size_t i = 0; i < sizeof(HWA_ADAPTER_FUNCTIONS) / sizeof(void*); i++) {
        filled += slots[i] != nullptr ? 1 : 0;
    }
    EXPECT_EQ(filled, 9u);
    EXPECT_EQ(HwaGetModuleNumber(handle_), 9u);
    u64 physical = 0;
    EXPECT_EQ(Adapter()->Functions.GetRegisterSetAddress(handle_, &physical), Adapter()->RegisterWindow);
    EXPECT_EQ(physical, kestrup_test::kDriskWindow);
    EXPECT_EQ(Adapter()->Functions.GetRegisterSetAddress(handle_, nullptr), Adapter()->RegisterWindow);

    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    const kestrup_test::MappingBalance balance = kestrup_test::TraceMappingBalance();
    EXPECT_EQ(balance.live, 0);
    EXPECT_FALSE(balance.mismatchedUnmap);
}

// Offsets are checked against the whole dword: the last one of the window is read, one that would reach
// past it is refused before anything reaches the device.
TEST_F(DriskOpenTest, RegisterAccessStaysInsideTheWindow) {
    BootOpen();
    const auto read = Adapter()->Functions.ReadMacRegister32;
    const auto write = Adapter()->Functions.WriteMacRegister32;
    hwahost::sim::ClearTrace();
    ASSERT_EQ(write(handle_, 4092, 0x5EED1234), HWA_SUCCESS);
    u32 value = 0;
    ASSERT_EQ(read(handle_, 4092, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x5EED1234u);
    const std::vector<kestrup_test::TraceAccess> seen = WindowAccesses();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].offset, 0xFFCu);

    hwahost::sim::ClearTrace();
    for (u32 offset : {4093u, 4095u, 4096u, 0xFFFFFFFCu}) {
        EXPECT_EQ(read(handle_, offset, &value), HWA_INVALID_MAC_REGISTER) << offset;
        EXPECT_EQ(write(handle_, offset, 0), HWA_INVALID_MAC_REGISTER) << offset;
    }
    EXPECT_EQ(read(handle_, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(WindowAccesses().empty());
}

TEST_F(DriskOpenTest, ProtectedFlashIsDescribedOnlyWithFlashAccess) {
    const struct {
        u32 flags;
        bool described;
    } rows[] = {{0x60000000, true}, {0x40000000, true}, {0x20000000, false}, {0, false}};
    for (const auto& row : rows) {
        BootOpen("", row.flags);
        const HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
        if (!row.described) {
            EXPECT_NE(flash.FlashId, 0xFEFE) << std::hex << row.flags;
            EXPECT_EQ(flash.BoundPart.Name, nullptr) << std::hex << row.flags;
            continue;
        }
        EXPECT_EQ(flash.FlashId, 0xFEFE);
        EXPECT_EQ(flash.FlashSize, 0x100000u);
        EXPECT_EQ(flash.ChipSize, 0x100000u);
        EXPECT_EQ(flash.PartBound, 0);
        const HWA_FLASH_PART& part = flash.BoundPart;
        EXPECT_EQ(part.Id, 0xFEFE);
        EXPECT_EQ(part.Size, 0x100000u);
        EXPECT_EQ(part.SmallSector, 0u);
        EXPECT_EQ(part.LargeSector, 0x10000u);
        ASSERT_NE(part.Name, nullptr);
        EXPECT_STREQ(part.Name, "Protected Flash");
        EXPECT_EQ(part.Strategy, 2u);
        EXPECT_EQ(part.ChipEraseOpcode | part.SmallEraseOpcode | part.LargeEraseOpcode | part.ReadOpcode |
                      part.ProgramOpcode,
                  0);
        EXPECT_EQ(part.Unprotect, 0);
    }
}

TEST_F(DriskOpenTest, ResetAdapterTouchesNoRegister) {
    BootOpen("semaphore_held = 0x3");
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(kestrup_test::TraceAccesses({.space = hwasim::Space::Memory}).empty());
    EXPECT_EQ(Model().windowWrites(), 0u);
    EXPECT_EQ(Model().lockReads(), 0u);
}

// The family's open called on an open adapter keeps one record (the leak checker sees a lost one) and the
// mapping it has.
TEST_F(DriskOpenTest, OpeningAnOpenAdapterAgainKeepsOneRecordAndOneMapping) {
    BootOpen();
    HWA_DEVICE_LOCATION location = AdapterLocation();
    HWA_DEVICE device{};
    ASSERT_EQ(_HwaFillDeviceStructure(&location, &device), HWA_SUCCESS);
    void* window = Adapter()->RegisterWindow;
    hwahost::sim::ClearTrace();
    HWA_ADAPTER_HANDLE again = handle_;
    EXPECT_EQ(_HwaDriskInitializeAdapter(location, &device, &again, kUpdateToolFlags), HWA_SUCCESS);
    EXPECT_TRUE(kestrup_test::TraceMaps().empty());
    EXPECT_EQ(Adapter()->RegisterWindow, window);
    ASSERT_NE(Hw(), nullptr);
    EXPECT_EQ(Hw()->back, Adapter());
    EXPECT_EQ(Adapter()->FlashInfo.FlashId, 0xFEFE);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
}

TEST_F(DriskOpenTest, OpenFailuresGiveEverythingBack) {
    // No third memory resource: no window, nothing kept.
    kestrup_test::BoardFunction noWindow = kestrup_test::DriskAdapter("bar2 = \"none\"");
    noWindow.bars.pop_back();
    Install(noWindow);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(Open(0), HWA_ADAPTER_INIT_FAILED);
    EXPECT_TRUE(Said(Messages(), "Register set address is NULL. Cannot continue init"));
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
    EXPECT_EQ(kestrup_test::TraceMappingBalance().live, 0);

    // Another device of the vendor is not the family's: no module takes it.
    kestrup_test::BoardFunction other = kestrup_test::ModelFunction("null-endpoint", "0000:03:00.0");
    other.vendorId = 0x6E2B;
    other.deviceId = static_cast<u16>(HWA_DRISK_DEV_ID_PROGRAMMABLE + 1);
    other.bars = kestrup_test::DriskBars();
    Install(other);
    EXPECT_NE(Open(0), HWA_SUCCESS);
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);

    // The family's own refusals of its arguments.
    Boot();
    HWA_DEVICE device{};
    HWA_ADAPTER_HANDLE stranger = reinterpret_cast<HWA_ADAPTER_HANDLE>(&device);
    EXPECT_EQ(_HwaDriskInitializeAdapter(AdapterLocation(), nullptr, &stranger, 0), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaDriskInitializeAdapter(AdapterLocation(), &device, nullptr, 0), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaDriskInitializeAdapter(AdapterLocation(), &device, &stranger, 0),
              HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaDriskReleaseAdapter(stranger), HWA_ADAPTER_HANDLE_INVALID);
}

// A device that no longer decodes its window reads all ones there: the open refuses it and keeps nothing.
TEST_F(DriskOpenTest, ADeviceWhoseBarsAreGoneDoesNotOpen) {
    Boot();
    kestrup_test::SilenceFunction(kAdapterBdf.bus, kAdapterBdf.device, kAdapterBdf.function);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(Open(kUpdateToolFlags), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_TRUE(Said(Messages(), "Register 0x880 reads 0xffffffff: the adapter does not answer"));
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
    EXPECT_EQ(kestrup_test::TraceMappingBalance().live, 0);
}

// The protected flash is described, but no operation of the library reads or writes it: there is no flash
// size to read by.
TEST_F(DriskOpenTest, NoFlashSizeWhereNoFlashIsReached) {
    BootOpen("", kUpdateToolFlags);
    u32 size = 0x1234;
    EXPECT_EQ(HwaGetFlashSize(handle_, &size), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(size, 0u);
    u32 value = 0;
    EXPECT_EQ(HwaReadFlash32(handle_, 0, &value), HWA_NOT_IMPLEMENTED);
}

} // namespace
} // namespace drisktest
