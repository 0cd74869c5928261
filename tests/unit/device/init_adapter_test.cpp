// Adapter initialisation and release.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_test_fixture.h"
#include "device_api.h"
#include "devicegen_i.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "windevice_i.h"
#include "winhwbus_i.h"

namespace {

using devicetest::DeviceLayerTest;
using devicetest::kOsCode;
using kestrup_test::BareLocation;
using kestrup_test::FakeFamily;
using kestrup_test::SimMachine;
using kestrup_test::VirtualFunctionLocation;

// Adds nothing to the fixture and only gives these tests a suite name of their own.
class InitAdapterTest : public DeviceLayerTest {};

// Compares whole lines, so the expected text must include the trailing newline that the debug
// output carries.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(InitAdapterTest, MissingHandleVariableAnswers1AfterTheEntryLineOnly) {
    _HwaSetDebugMask(0x10200);
    // The third argument, where the handle would be stored, is missing. The call must stop before
    // it takes an entry in the handle table, which the count of used entries confirms.
    EXPECT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, nullptr, HWA_INIT_FLAGS_UPDATE_TOOL), 1u);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Entering HwaInitializeAdapter\n",
                                                       "Returning early, parameter invalid\n"}));
    EXPECT_EQ(UsedEntries(), 0u);
}

TEST_F(InitAdapterTest, UpdateToolFlagsOpenAFullyFilledAdapter) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    family.macType = 58;
    // The family fills in just this one extra slot. Further down the flash size query must reach
    // it, while starting the adapter, which has no slot, must answer that it is not implemented.
    family.fillSlots = [](HWA_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetFlashSize = [](HWA_ADAPTER_HANDLE, u32* size) -> HWA_STATUS {
            *size = 0x10000;
            return 0;
        };
    };
    _HwaSetDebugMask(0x200);
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, 0x60000000), 0u);
    // The returned status alone does not prove the handle usable, so the library's own validity
    // check is asked before the structure behind it is read.
    ASSERT_EQ(_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__), TRUE);
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_TRUE(Contains(lines, "InitFlags: 0x60000000\n"));
    EXPECT_TRUE(Contains(lines, "DeviceInfo was NULL - read device from location.\n"));
    EXPECT_TRUE(Contains(lines, "Driver mode: KZ driver\n"));
    EXPECT_EQ(lines.back(), "HwaInitializeAdapter returning 0\n");

    const HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    EXPECT_EQ(adapter->InitFlags, 0x60000000u);
    EXPECT_EQ(family.lastInitFlags, 0x60000000u);
    EXPECT_EQ(adapter->MacType, 58u);
    // The signature is computed from the structure, so the expected value is computed again here
    // and not written as a constant.
    EXPECT_EQ(adapter->Signature, _HwaGetHandleSignature(const_cast<HWA_ADAPTER_STRUCTURE*>(adapter)));
    EXPECT_EQ(adapter->Location.Location, HWA_MAKE_LOCATION(0, 3, 0, 0));
    EXPECT_EQ(adapter->VendorId, 0x6E2B);
    EXPECT_EQ(adapter->DeviceId, 0xC93E);
    EXPECT_EQ(adapter->SubsystemVendorId, 0x4D6B);
    EXPECT_EQ(adapter->SubsystemId, 0xE6F1);
    EXPECT_EQ(adapter->RevisionId, 0x03);
    // The size is written as a number and not as sizeof, so a change to the structure's layout
    // makes this fail. The settings after it are the defaults of an adapter whose link has not
    // been configured yet.
    EXPECT_EQ(adapter->LinkSettings.Size, 36u);
    EXPECT_EQ(adapter->LinkSettings.AutoNegEnabled, 0u);
    EXPECT_EQ(adapter->LinkSettings.AutoNegAdvertisedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(adapter->LinkSettings.AutoNegAdvertisedFlowControl, 0u);
    EXPECT_EQ(adapter->LinkSettings.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(adapter->LinkSettings.LoopbackMode, 0xFFFFu);
    EXPECT_EQ(adapter->LinkSettings.Flag, 0u);
    EXPECT_EQ(adapter->ResetDelay, 0u);
    EXPECT_EQ(adapter->DriverlessConnection, -1);
    EXPECT_NE(adapter->PrivateFunctions, nullptr);
    // The operations are the family's: its EEPROM and its flash size answer, and what it left out
    // is not implemented.
    family.eeprom[5] = 0x1234;
    u16 word = 0;
    EXPECT_EQ(HwaReadEeprom16(handle, 5, &word), 0u);
    EXPECT_EQ(word, 0x1234);
    u32 flashSize = 0;
    EXPECT_EQ(HwaGetFlashSize(handle, &flashSize), 0u);
    EXPECT_EQ(flashSize, 0x10000u);
    EXPECT_EQ(HwaStartAdapter(handle), HWA_NOT_IMPLEMENTED);
    // Both of the object's locks are ready for use.
    EXPECT_EQ(adapter->TxBufferPool.Lock.Initialized, 1);
    EXPECT_EQ(adapter->PciIoLock.Initialized, 1);
    // The bare location was completed from enumeration, so the object holds the enumerated form of
    // the same function.
    HWA_DEVICE_LOCATION objectLocation = adapter->Location;
    EXPECT_EQ(HwaIsEnumeratedLocation(&objectLocation), TRUE);
    // Operating-system step without exclusive use: a device context bound to the function; the
    // enumerated location names its network interface itself, so the driver is not asked for a
    // device path. No in-use question and no mark.
    ASSERT_NE(adapter->OsDetails, nullptr);
    EXPECT_NE(adapter->OsDetails->DeviceContext, 0u);
    EXPECT_EQ(adapter->OsDetails->DriverStopped, 0);
    EXPECT_EQ(Requests(kOsCode, devicetest::kCreateContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kBindContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kDevicePath), 0);
    EXPECT_EQ(Requests(kOsCode, devicetest::kIsInUse), 0);
    EXPECT_EQ(Requests(kOsCode, devicetest::kMarkInUse), 0);

    // Release frees the one device context made at the open. The function was not marked in use,
    // so the count of mark requests must stay at zero here too.
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    EXPECT_EQ(Requests(kOsCode, devicetest::kFreeContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kMarkInUse), 0);
}

// The caller may pass no record or one of two kinds. The subsystem vendor tells which data was
// used, since the board has 0x4D6B and the caller's records say 0x1111.
TEST_F(InitAdapterTest, DeviceRecordOfEachKind) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);

    HWA_DEVICE callerDevice{};
    // The signature is set on this record only, the PCI_DEVICE below is left without it.
    callerDevice.Signature = HWA_DEVICE_SIGNATURE;
    callerDevice.VendorId = 0x6E2B;
    callerDevice.DeviceId = 0xC93E;
    callerDevice.SubsystemVendorId = 0x1111; // differs from the device: shows whose record is used
    callerDevice.SubsystemId = 0x2222;
    PCI_DEVICE header{};
    header.VendorId = 0x6E2B;
    header.DeviceId = 0xC93E;
    header.SubsystemVendorId = 0x1111;
    header.SubsystemId = 0x2222;

    // The last row expects the board's 0x4D6B although its record holds 0x1111, so the subsystem
    // ids of a PCI_DEVICE are not taken over from the caller. Only an HWA_DEVICE is used as it
    // stands.
    const struct {
        const char* name;
        void* record;
        const char* line;
        u16 subsystemVendorId;
    } cases[] = {
        {"no record", nullptr, "DeviceInfo was NULL - read device from location.\n", 0x4D6B},
        {"HWA_DEVICE", &callerDevice, "HWA_DEVICE detected\n", 0x1111},
        {"PCI_DEVICE", &header, "PCI_DEVICE detected\n", 0x4D6B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Debug lines of the previous row and its release are drained before the open, so that the
        // line found belongs to this row.
        _HwaSetDebugMask(0x200);
        (void)DebugBodies();
        HWA_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), c.record, &handle, HWA_INIT_FLAGS_UPDATE_TOOL),
                  0u);
        EXPECT_TRUE(Contains(DebugBodies(), c.line));
        EXPECT_EQ(_HwaHandleToAdapterStructure(handle)->SubsystemVendorId, c.subsystemVendorId);
        EXPECT_EQ(family.lastDevice.SubsystemVendorId, c.subsystemVendorId)
            << "the family sees the same record";
        EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    }
}

// The family runs late in the open, after the table entry, the object and the device context
// exist. When it fails, all of them must go back and the caller must get the family's own status.
TEST_F(InitAdapterTest, FailedFamilyGivesEntryAndObjectBack) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    family.initStatus = HWA_ADAPTER_RESET_FAILED;
    HWA_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL),
              HWA_ADAPTER_RESET_FAILED);
    EXPECT_EQ(family.initCalls, 1);
    EXPECT_EQ(UsedEntries(), 0u) << "the handle table is as before the call";
    // The variable is not reset on failure, so a caller has to go by the status and not by whether
    // the handle is null.
    EXPECT_NE(handle, nullptr) << "the handle was handed out before the family ran";
    EXPECT_EQ(_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__), FALSE);
    EXPECT_EQ(HwaReleaseAdapter(handle), HWA_ADAPTER_HANDLE_INVALID);
    // The operating-system step was undone: its device context is freed.
    EXPECT_EQ(Requests(kOsCode, devicetest::kCreateContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kFreeContext), 1);

    // The entry is free for the next adapter.
    family.initStatus = 0;
    // The same variable is used again, and the new handle must sit in entry 0, which shows that
    // the failed open did not leave that entry occupied.
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL), 0u);
    EXPECT_EQ(_HwaGetAdapterHandleTableEntry(0), handle);
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
}

TEST_F(InitAdapterTest, ReleaseRunsTheFamilyOnceAndRefusesTheSecondTime) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    family.releaseStatus = HWA_ADAPTER_RESET_FAILED; // the family's complaint is not passed on
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL), 0u);
    // The mask is set only after the open, so the exact comparison below sees nothing but the
    // lines of the release.
    _HwaSetDebugMask(0x400);
    (void)DebugBodies();
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    EXPECT_EQ(family.releaseCalls, 1);
    EXPECT_EQ(UsedEntries(), 0u);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Starting _HwaReleaseAdapterOs\n",
                                        "Free device context and OsDeviceDetails structures\n"}));
    // The first release emptied the table entry, so the old handle is refused before the family is
    // reached. The call count stays at 1, which means the family is not run on an object that has
    // already been given back.
    EXPECT_EQ(HwaReleaseAdapter(handle), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(family.releaseCalls, 1);
    EXPECT_EQ(HwaReleaseAdapter(nullptr), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(InitAdapterTest, ExclusiveUseMarksTheFunctionAndReleaseUnmarksIt) {
    // The board at bus 3 is free, while the simulated driver reports the one at bus 4 as held by
    // someone else. The first half of the test uses the former, the second half the latter.
    SimMachine machine({devicetest::Board(), {"0000:04:00.0", 0x6E2B, 0xC93E}}, true,
                       "[driver]\nin_use = \"0000:04:00.0\"\n");
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);

    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, 0x10000000), 0u);
    EXPECT_EQ(family.lastInitFlags, 0x10000000u);
    // An exclusive open first asks whether the function is in use and then marks it, one request
    // each.
    EXPECT_EQ(Requests(kOsCode, devicetest::kIsInUse), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kMarkInUse), 1);
    EXPECT_EQ(_HwaHandleToAdapterStructure(handle)->OsDetails->DriverStopped, 1);
    // A second exclusive open of the same function finds it in use.
    HWA_ADAPTER_HANDLE second = nullptr;
    EXPECT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &second, 0x10000000), HWA_ADAPTER_IN_USE);
    // The one used entry is that of the first open, so the refused open left none of its own
    // behind.
    EXPECT_EQ(UsedEntries(), 1u);
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    // Setting and clearing the mark use the same request code, so one open and one release add up
    // to 2.
    EXPECT_EQ(Requests(kOsCode, devicetest::kMarkInUse), 2) << "unmarked at release";
    // This open would answer that the adapter is in use if the release had left the mark in place.
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, 0x10000000), 0u);
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);

    // Held by another program: refused before any entry is taken; transmit/receive asks as well.
    for (u32 flags : {0x10000000u, 0x80000000u}) {
        EXPECT_EQ(HwaInitializeAdapter(BareLocation(4, 0, 0), nullptr, &second, flags), HWA_ADAPTER_IN_USE);
        EXPECT_EQ(UsedEntries(), 0u);
    }
    // The count is taken after the refused opens, so the check below measures only the open that
    // follows.
    const int initCalls = family.initCalls;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(4, 0, 0), nullptr, &second, HWA_INIT_FLAGS_UPDATE_TOOL), 0u)
        << "without exclusive use the mark is not asked";
    EXPECT_EQ(family.initCalls, initCalls + 1);
    EXPECT_EQ(HwaReleaseAdapter(second), 0u);
}

// The step that could not stop the function's network driver had already taken a details record and
// a driver context; both must go back with the object. The function's network driver answers neither
// the private stop identifier nor the management interface, so it cannot be stopped.
TEST_F(InitAdapterTest, FailedOperatingSystemStepReleasesWhatItTook) {
    kestrup_test::SimFunction board = devicetest::Board();
    board.extraKeys = "netdrv = { oid = \"none\", wmi = false }";
    SimMachine machine({board});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    // The caller supplies the record because OsResourcesAllocated has to be set in it. That field
    // makes the exclusive open try to stop the network driver, which is the step meant to fail.
    HWA_DEVICE device{};
    device.Signature = HWA_DEVICE_SIGNATURE;
    device.VendorId = 0x6E2B;
    device.DeviceId = 0xC93E;
    device.OsResourcesAllocated = 1; // a network driver runs on the function
    _HwaSetDebugMask(0x200);
    HWA_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), &device, &handle, 0x10000000), HWA_IOCTL_FAILED);
    EXPECT_TRUE(
        Contains(DebugBodies(), "Could not stop NDIS. Failing init and marking adapter not in use.\n"))
        << "it failed at the stop";
    // The operating-system step comes before the family, so its failure means the family was not
    // called at all and has nothing to undo.
    EXPECT_EQ(family.initCalls, 0);
    EXPECT_EQ(UsedEntries(), 0u);
    // One context created and one freed: the failed open cleans up after itself, and the caller
    // has no handle to release.
    EXPECT_EQ(Requests(kOsCode, devicetest::kCreateContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kFreeContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kMarkInUse), 2) << "marked, then unmarked again";
}

TEST_F(InitAdapterTest, VirtualFunctionIsNeverTakenForExclusiveUse) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    HWA_ADAPTER_HANDLE handle = nullptr;
    // The location names virtual function 0 of the function at bus 3, and the flags ask for
    // exclusive use. The open must succeed but drop that wish on the way: the object records
    // 0x10000000 while the family receives 0.
    ASSERT_EQ(HwaInitializeAdapter(VirtualFunctionLocation(0, HWA_MAKE_LOCATION(0, 3, 0, 0)), nullptr,
                                   &handle, 0x10000000),
              0u);
    EXPECT_EQ(_HwaHandleToAdapterStructure(handle)->InitFlags, 0x10000000u)
        << "the object keeps the caller's";
    EXPECT_EQ(family.lastInitFlags, 0u) << "the family works without exclusive use";
    EXPECT_EQ(Requests(kOsCode, devicetest::kIsInUse), 0);
    EXPECT_EQ(Requests(kOsCode, devicetest::kMarkInUse), 0);
    // The interrupt requests name a device only by its context, so an enumerated location's context is
    // bound as well.
    EXPECT_EQ(Requests(kOsCode, devicetest::kCreateContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kBindContext), 1);
    EXPECT_EQ(Requests(kOsCode, devicetest::kDevicePath), 0);
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
}

TEST_F(InitAdapterTest, ReleaseFreesTheTestTablesTheAdapterOwns) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    // The slot filler serves as a hook that runs during the open, here to plant three tables in
    // the new adapter. The adapter's fields hold the only pointers to them, so release has to find
    // and free them from there.
    family.fillSlots = [](HWA_ADAPTER_STRUCTURE* adapter) {
        // As the first set of each configuration would have allocated them.
        adapter->IpSecConfig.SaTable = static_cast<HWA_IPSEC_SA*>(HwaAllocateMemory(56, __FILE__, __LINE__));
        adapter->FiveTupleConfig.Table = HwaAllocateMemory(20, __FILE__, __LINE__);
        adapter->StreamsortConfig.Table = HwaAllocateMemory(64, __FILE__, __LINE__);
    };
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL), 0u);
    // The leak checker at the end of the run fails this program when release leaves them behind.
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
}

TEST_F(InitAdapterTest, ReleaseGivesBackTransmitBuffersLeftInThePool) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(BareLocation(3, 0, 0), nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL), 0u);
    // Transmit resources set up and never freed before the adapter is released.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // Nine buffers are put into the pool, and nine is the number of frees expected at the end.
    ASSERT_EQ(_HwaAllocateTransmitBuffers(adapter, 9, 256, 0), 0u);
    // Requests made by the open and by the allocation are dropped from the trace, so only those of
    // the release are counted.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    // A DMA buffer can go back through either of two requests. Adding both counts keeps the test
    // independent of which one the library picks for these buffers.
    const int freed = Requests(devicetest::kGeneralCode, HWA_FREE_DMA_MEMORY_FUNCID) +
                      Requests(devicetest::kGeneralCode, HWA_FREE_PROCESS_DMA_MEMORY_FUNCID);
    EXPECT_EQ(freed, 9);
}

} // namespace
