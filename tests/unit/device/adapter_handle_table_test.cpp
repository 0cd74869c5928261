// The adapter object, its operation table and the 128-entry handle table.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "adapter_test_fixture.h"
#include "hwastatus.h"

namespace {

using devicetest::DeviceLayerTest;
using kestrup_test::BareLocation;
using kestrup_test::FakeFamily;
using kestrup_test::SimMachine;

// Each test gets a new library session from the base fixture, so entry numbers such as 0 and 5 can
// be stated outright below.
class AdapterHandleTableTest : public DeviceLayerTest {};

// Returns the handle and passes the status out separately, so a caller can check both. The handle
// starts as null because a refused initialisation leaves the caller's variable alone, as the
// full-table test shows.
HWA_ADAPTER_HANDLE Open(const HWA_DEVICE_LOCATION& location, HWA_STATUS* status) {
    HWA_ADAPTER_HANDLE handle = nullptr;
    *status = HwaInitializeAdapter(location, nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL);
    return handle;
}

TEST_F(AdapterHandleTableTest, FillsUpTo128AdaptersThenRefusesAndReusesTheFreedEntry) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    const HWA_DEVICE_LOCATION location = BareLocation(3, 0, 0);

    // The same board is opened 128 times. Each open gets its own adapter object and its own entry,
    // so one simulated device is enough to fill the table.
    std::vector<HWA_ADAPTER_HANDLE> handles;
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        HWA_STATUS status = 0;
        handles.push_back(Open(location, &status));
        ASSERT_EQ(status, 0u) << "adapter " << i;
        EXPECT_EQ(_HwaGetAdapterHandleTableEntry(i), handles.back()) << "entries are taken lowest first";
    }
    ASSERT_EQ(UsedEntries(), HWA_MAX_ADAPTERS);

    // The 129th: the allocation's designed failure, reported by the initialisation as "no slot".
    HWA_ADAPTER_STRUCTURE* extra = reinterpret_cast<HWA_ADAPTER_STRUCTURE*>(0x1);
    EXPECT_EQ(_HwaAllocateAdapterStructure(location, &extra), HWA_ADAPTER_INIT_FAILED);
    // The pointer began as 0x1, so a null here must have been written by the failing allocation.
    EXPECT_EQ(extra, nullptr);
    // The mask has to be set before the refused open, otherwise the message looked for below would
    // not be captured.
    _HwaSetDebugMask(0x200);
    // The initialisation follows the opposite rule to the allocation: on failure it does not write
    // the caller's handle. The odd value 0x1234 would reveal either a null or a new address.
    HWA_ADAPTER_HANDLE untouched = reinterpret_cast<HWA_ADAPTER_HANDLE>(0x1234);
    EXPECT_EQ(HwaInitializeAdapter(location, nullptr, &untouched, HWA_INIT_FLAGS_UPDATE_TOOL), 0xFFFFFFFFu);
    EXPECT_EQ(untouched, reinterpret_cast<HWA_ADAPTER_HANDLE>(0x1234));
    const std::vector<std::string> lines = DebugBodies();
    // The line is searched for instead of comparing the whole list, so other messages printed
    // under the same mask do not matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Internal memory structures full, returning early code HWA_NO_SLOT_AVAILABLE\n"),
              lines.end());
    // Still 128 after the refused attempts: a full table is noticed before the family's
    // initialisation is called.
    EXPECT_EQ(family.initCalls, static_cast<int>(HWA_MAX_ADAPTERS));
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        EXPECT_EQ(_HwaGetAdapterHandleTableEntry(i), handles[i]) << "a refused open changes nothing";
        EXPECT_TRUE(_HwaIsAdapterHandleValid(handles[i], __FILE__, __LINE__)) << "entry " << i;
    }

    // A freed entry in the middle is the next one taken.
    ASSERT_EQ(HwaReleaseAdapter(handles[5]), 0u);
    EXPECT_EQ(_HwaGetAdapterHandleTableEntry(5), nullptr);
    HWA_STATUS status = 0;
    // The new handle replaces the released one in the vector, so the loop below releases each
    // adapter exactly once.
    handles[5] = Open(location, &status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(_HwaGetAdapterHandleTableEntry(5), handles[5]);

    for (HWA_ADAPTER_HANDLE h : handles) {
        EXPECT_EQ(HwaReleaseAdapter(h), 0u);
    }
    EXPECT_EQ(UsedEntries(), 0u);
    // 128 releases in the loop plus the earlier one of entry 5 make 129.
    EXPECT_EQ(family.releaseCalls, static_cast<int>(HWA_MAX_ADAPTERS) + 1);
}

TEST_F(AdapterHandleTableTest, OnlyHandlesStandingInTheTableAreValid) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    HWA_STATUS status = 0;
    HWA_ADAPTER_HANDLE live = Open(BareLocation(3, 0, 0), &status);
    ASSERT_EQ(status, 0u);
    // Opened second and released at once. No open may follow before the checks: a new adapter
    // could be given the same address, and the stale handle would then be valid again.
    HWA_ADAPTER_HANDLE stale = Open(BareLocation(3, 0, 0), &status);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(HwaReleaseAdapter(stale), 0u);

    // A foreign value must be answered without being read: point into memory that is not an object.
    int notAnAdapter = 0;
    // The last two rows decide how the check may work. It has to compare the value with the
    // table's entries, because dereferencing 0x10 would crash and the int holds no adapter.
    const struct {
        const char* name;
        HWA_ADAPTER_HANDLE handle;
        BOOLEAN valid;
    } cases[] = {
        {"live", live, TRUE},
        {"NULL", nullptr, FALSE},
        {"released", stale, FALSE},
        {"foreign pointer", &notAnAdapter, FALSE},
        {"unmapped address", reinterpret_cast<HWA_ADAPTER_HANDLE>(0x10), FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_HwaIsAdapterHandleValid(c.handle, __FILE__, __LINE__), c.valid);
    }
    // Releasing a handle twice is answered with a status instead of freeing the object again, and
    // a foreign pointer gets the same answer.
    EXPECT_EQ(HwaReleaseAdapter(stale), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaReleaseAdapter(&notAnAdapter), HWA_ADAPTER_HANDLE_INVALID);
    // A handle is the address of the adapter structure itself, so the conversion must give back
    // the same pointer.
    EXPECT_EQ(_HwaHandleToAdapterStructure(live), static_cast<HWA_ADAPTER_STRUCTURE*>(live));
    EXPECT_EQ(HwaReleaseAdapter(live), 0u);
}

// The check scans only up to the last entry in use: whatever order entries are freed and taken again in,
// every entry in use stays valid and every freed one is not.
TEST_F(AdapterHandleTableTest, EveryEntryInUseStaysValidWhateverOrderEntriesAreFreedIn) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    HWA_STATUS status = 0;
    std::vector<HWA_ADAPTER_HANDLE> live;
    std::vector<HWA_ADAPTER_HANDLE> freed;
    // Captures both lists by reference, so each call checks their current content. A handle in use
    // must be valid and resolve to itself; a freed one must be invalid and resolve to null.
    const auto expectValidity = [&](const char* step) {
        SCOPED_TRACE(step);
        for (HWA_ADAPTER_HANDLE h : live) {
            EXPECT_TRUE(_HwaIsAdapterHandleValid(h, __FILE__, __LINE__));
            EXPECT_EQ(_HwaAdapterOf(h), h);
        }
        for (HWA_ADAPTER_HANDLE h : freed) {
            EXPECT_FALSE(_HwaIsAdapterHandleValid(h, __FILE__, __LINE__));
            EXPECT_EQ(_HwaAdapterOf(h), nullptr);
        }
    };
    // The index is a position in the live list, not a table entry; erasing shifts the later
    // positions down. A failed assertion leaves only this lambda, with both lists unchanged, and
    // the test goes on.
    const auto release = [&](std::size_t index) {
        ASSERT_EQ(HwaReleaseAdapter(live[index]), 0u);
        // Saved before the erase, which removes the value from the live list.
        freed.push_back(live[index]);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
    };
    for (int i = 0; i < 4; i++) {
        live.push_back(Open(BareLocation(3, 0, 0), &status));
        ASSERT_EQ(status, 0u);
    }
    expectValidity("entries 0 to 3");
    release(3); // the last entry
    expectValidity("the last entry freed");
    release(0); // the first, below the others
    expectValidity("the first entry freed");
    // The list held entries 1 and 2; the new handle goes to its end, giving the order 1, 2, 0 that
    // the releases below count on.
    live.push_back(Open(BareLocation(3, 0, 0), &status)); // takes entry 0 again
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(_HwaGetAdapterHandleTableEntry(0), live.back());
    // The allocator may place the new adapter where a freed one stood. That address is valid
    // again, so it must no longer be expected to fail.
    freed.erase(std::remove(freed.begin(), freed.end(), live.back()), freed.end());
    expectValidity("entry 0 taken again");
    // Position 1 of the order 1, 2, 0. Afterwards the list holds entries 1 and 0, so position 0 is
    // entry 1.
    release(1); // entry 2, now the last in use
    release(0); // entry 1
    expectValidity("only entry 0 left");
    release(0);
    expectValidity("none left");
    EXPECT_EQ(UsedEntries(), 0u);
}

TEST_F(AdapterHandleTableTest, SignatureCheckSpotsAnOverwrittenObjectAndNamesTheCaller) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    HWA_STATUS status = 0;
    HWA_ADAPTER_HANDLE handle = Open(BareLocation(3, 0, 0), &status);
    ASSERT_EQ(status, 0u);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);

    EXPECT_EQ(_HwaGetHandleSignature(nullptr), 0u);
    const u64 signature = _HwaGetHandleSignature(adapter);
    // ORing only adds bits, so masking the signature with the address gives the address back:
    // 0x1000 OR 0x5 is 0x1005, and 0x1005 AND 0x1000 is 0x1000 again.
    EXPECT_EQ(signature & reinterpret_cast<u64>(adapter), reinterpret_cast<u64>(adapter))
        << "address OR mask";
    // At least one bit of the mask must lie outside the address, otherwise the signature would be
    // no more than the address.
    EXPECT_NE(signature, reinterpret_cast<u64>(adapter));
    EXPECT_EQ(adapter->Signature, signature) << "stored at initialisation";
    EXPECT_EQ(_HwaIsAdapterHandleSignatureValid(nullptr, "caller.cpp", 7), FALSE);

    _HwaSetDebugMask(0x800000);
    EXPECT_EQ(_HwaIsAdapterHandleSignatureValid(adapter, "caller.cpp", 7), TRUE);
    EXPECT_TRUE(DebugBodies().empty());
    // Flipping one bit always changes the value, whatever the address and mask are.
    adapter->Signature ^= 1;
    EXPECT_EQ(_HwaIsAdapterHandleSignatureValid(adapter, "caller.cpp", 77), FALSE);
    // The file and line are those passed in by the caller. 77 differs from the 7 used above, so
    // the message can only come from the failing call.
    EXPECT_EQ(DebugBodies(), std::vector<std::string>{"caller.cpp:77 ERROR - Adapter handle is not valid\n"});
    // Restored so that the release meets the object in its original state.
    adapter->Signature = signature;
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
}

TEST_F(AdapterHandleTableTest, ClearingTheOperationTableEmptiesAll386Entries) {
    HWA_ADAPTER_STRUCTURE adapter;
    // A non-zero pattern everywhere, so that an entry the clearing skips shows up, and so does a
    // write beyond the table.
    std::memset(&adapter, 0xA5, sizeof(adapter));
    _HwaClearAdapterFunctions(&adapter);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&adapter.Functions);
    for (std::size_t i = 0; i < sizeof(adapter.Functions); i++) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(adapter.ResetDelay, 0xA5A5A5A5u) << "the field after the table is not touched";
    EXPECT_EQ(adapter.DriverlessConnection, static_cast<s32>(0xA5A5A5A5u)) << "nor the one before it";
}

// The families fill the table by name and the device API calls it by name, but callers that walk it
// (or a family built against another copy of the header) rely on the order. Spot-check one slot per
// ten and the last one.
TEST_F(AdapterHandleTableTest, OperationTableKeepsTheFixedOrder) {
// Turns a byte offset into a position counted from 1: the first member has offset 0 and slot 1,
// and with 8-byte pointers slot 386 starts at byte 3080. This needs every member to be the size of
// one pointer.
#define SLOT(name) (offsetof(HWA_ADAPTER_FUNCTIONS, name) / sizeof(void*) + 1)
    // An added or removed entry shifts all slots behind it. One inserted between 41 and 51 would
    // leave slot 41 alone and move ReadAnalogRegister8 to 52, so the first failing row shows
    // roughly where the order changed.
    const struct {
        std::size_t slot;
        std::size_t expected;
    } anchors[] = {
        {SLOT(InitializeAdapter), 1},
        {SLOT(ShutdownAdminQ), 11},
        {SLOT(GetRegisterSetAddress), 21},
        {SLOT(GetMsixTableSize), 31},
        {SLOT(GetExternalPhyFirmwareVersion), 41},
        {SLOT(ReadAnalogRegister8), 51},
        {SLOT(FreeReceiveResourcesPerQueue), 61},
        {SLOT(ReceiveDataOnQueue), 71},
        {SLOT(GetTxDescriptorType), 81},
        {SLOT(GetYonnFecMode), 91},
        {SLOT(ReadEeprom16), 99},
        {SLOT(WriteEeprom16), 101},
        {SLOT(UpdateEepromChecksum), 103},
        {SLOT(WriteEepromImageToBuffer), 111},
        {SLOT(GetFlashPartName), 121},
        {SLOT(GetFlashModulePointerOffset), 131},
        {SLOT(ReadFlashImage), 141},
        {SLOT(UpdateFlashModuleChecksum), 151},
        {SLOT(AcquireFlashOwnership), 161},
        {SLOT(WriteSbOcfabRegister), 171},
        {SLOT(UpdateTotalPacketCounts), 181},
        {SLOT(GetRxQueueResourcesOnQueue), 191},
        {SLOT(GetCurrentRxQueue), 201},
        {SLOT(LoadTxBlastPackets), 211},
        {SLOT(InitializeFunctionTable), 219},
        {SLOT(SetPhyAddress), 221},
        {SLOT(GetMsixInfo), 231},
        {SLOT(EnableRss), 241},
        {SLOT(SendMailboxMessage), 251},
        {SLOT(ReadPacketBuffer32), 261},
        {SLOT(GetRssRedirectionTableEntry), 271},
        {SLOT(WriteMacAddressByIndex), 281},
        {SLOT(ClearTxTimestamp), 291},
        {SLOT(GetCtsTagSettings), 301},
        {SLOT(SetFifoTestMode), 311},
        {SLOT(DetectOtp), 321},
        {SLOT(GetOtpProtectionStatus), 331},
        {SLOT(WriteAltRam32), 341},
        {SLOT(ReadPhyFlash8), 351},
        {SLOT(ReadPhyEeprom8), 361},
        {SLOT(IsPhyIdNvmSupported), 371},
        {SLOT(GetDriverStatus), 381},
        {SLOT(TestOvexPackage), 386},
    };
#undef SLOT
    for (const auto& a : anchors) {
        EXPECT_EQ(a.slot, a.expected);
    }
}

} // namespace
