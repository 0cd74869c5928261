// The family-module registry: module order, the validity-signature check, the virtual-function path
// and the module queries.
#include <cstring>
#include <memory>
#include <string>

#include "adapter_test_fixture.h"
#include "device_api.h"
#include "hwamodule.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "winhwbus_i.h"

namespace {

using devicetest::DeviceLayerTest;
using kestrup_test::BareLocation;
using kestrup_test::FakeFamily;
using kestrup_test::SimFunction;
using kestrup_test::SimMachine;
using kestrup_test::VirtualFunctionLocation;

// Adds nothing to the shared fixture; the derived class only gives these tests a suite name of
// their own.
class RegistryTest : public DeviceLayerTest {};

// The board's controller as the gigabit family (module 0) types it.
constexpr u64 kBoardMacType = 58;

// Default flags let most tests open an adapter with a location alone. No caller here inspects the
// handle after a refusal, only the status.
HWA_STATUS Open(HWA_DEVICE_LOCATION location, HWA_ADAPTER_HANDLE* handle,
                u32 flags = HWA_INIT_FLAGS_UPDATE_TOOL) {
    *handle = nullptr;
    return HwaInitializeAdapter(location, nullptr, handle, flags);
}

TEST_F(RegistryTest, NoModuleClaimsADeviceNoFamilyKnows) {
    SimMachine machine({devicetest::Board(), {"0000:04:00.0", 0x6E2B, 0x0001}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    // The gigabit family is in place: module 0 claims the board.
    HWA_DEVICE_LOCATION board = BareLocation(3, 0, 0);
    // 77 is no module number (they run from 0 to 9), so it shows whether a search wrote the index:
    // a hit replaces it, a miss must leave it.
    u32 index = 77;
    EXPECT_EQ(_HwaFindModuleForDevice(&board, &index), TRUE);
    EXPECT_EQ(index, 0u);

    // A function of the maker's that no family's table names: no module takes it.
    HWA_DEVICE_LOCATION location = BareLocation(4, 0, 0);
    HWA_DEVICE_IDS ids = {0x6E2B, 0x0001, 0x4D6B, 0xE6F1, 0x03};
    index = 77;
    EXPECT_EQ(_HwaFindModuleForDevice(&location, &index), FALSE);
    // The same ids are searched without a location. Both searches have to refuse, since one reads
    // the ids from the device and the other is handed them.
    EXPECT_EQ(_HwaFindModuleForPciDevice(&ids, &index), FALSE);
    EXPECT_EQ(index, 77u) << "the index is left alone when no module accepts";
    EXPECT_EQ(HwaIsDeviceSupported(&location), FALSE);
    HWA_ADAPTER_HANDLE handle;
    EXPECT_EQ(Open(location, &handle), HWA_WRONG_MODULE_FOR_DEVICE);
    // A refused open must give back whatever it took from the adapter table, so the count of used
    // entries is zero again.
    EXPECT_EQ(UsedEntries(), 0u);
}

TEST_F(RegistryTest, TheLowestModuleThatAcceptsADeviceWins) {
    SimMachine machine({devicetest::Board(), {"0000:04:00.0", 0x6E2B, 0xC9A6}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily gigabit(0);
    FakeFamily tenGigabit(3);
    // Both fakes claim the board's id, but only module 3 claims the second function. The first
    // device tests the order of modules, the second shows that the search does go on past module
    // 0.
    gigabit.Claim(0x6E2B, 0xC93E);
    tenGigabit.Claim(0x6E2B, 0xC93E);
    tenGigabit.Claim(0x6E2B, 0xC9A6);
    HWA_DEVICE_LOCATION both = BareLocation(3, 0, 0);
    HWA_DEVICE_LOCATION onlyTen = BareLocation(4, 0, 0);

    u32 index = 77;
    EXPECT_EQ(_HwaFindModuleForDevice(&both, &index), TRUE);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(_HwaFindModuleForDevice(&onlyTen, &index), TRUE);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(_HwaFindModuleForDevice(&both, nullptr), TRUE) << "the index pointer is optional";

    // Later modules are not asked once one accepted.
    const int tenTests = tenGigabit.deviceTests;
    // The counter is compared with a snapshot taken just before, because the search for the second
    // function has already made module 3 test devices.
    EXPECT_EQ(_HwaFindModuleForDevice(&both, &index), TRUE);
    EXPECT_EQ(tenGigabit.deviceTests, tenTests);

    HWA_ADAPTER_HANDLE handle;
    ASSERT_EQ(Open(both, &handle), 0u);
    EXPECT_EQ(gigabit.initCalls, 1);
    EXPECT_EQ(tenGigabit.initCalls, 0);
    // The type stored in the adapter is built from module 0, which confirms that the opened handle
    // belongs to the module that won the search.
    EXPECT_EQ(_HwaHandleToAdapterStructure(handle)->MacType, HWA_MAKE_MAC_TYPE(0, 1));
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);

    ASSERT_EQ(Open(onlyTen, &handle), 0u);
    EXPECT_EQ(tenGigabit.initCalls, 1);
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);

    // The search by ids follows the same order and touches no device.
    hwahost::sim::ClearTrace();
    // The fields are vendor, device, subsystem vendor, subsystem and revision. Module 0 wins here
    // from the vendor and device pair it claimed above.
    HWA_DEVICE_IDS ids = {0x6E2B, 0xC93E, 0x4D6B, 0xE6F1, 0x03};
    EXPECT_EQ(_HwaFindModuleForPciDevice(&ids, &index), TRUE);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(_HwaIsPciDeviceSupportedByModule(nullptr, 0), FALSE);
    // The trace was cleared after the last release, so even one device access by the searches by
    // ids would show up here.
    EXPECT_TRUE(hwahost::sim::Trace().empty());
}

TEST_F(RegistryTest, DeviceTestReadsTheHeaderAndRejectsWhatItCannotRead) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family(6);
    family.Claim(0x6E2B, 0xC93E);
    HWA_DEVICE_LOCATION present = BareLocation(3, 0, 0);
    HWA_DEVICE_LOCATION absent = BareLocation(9, 1, 0); // reads all ones

    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaIsDeviceSupportedByModule(&present, 6), TRUE);
    // A PCI configuration header is 64 bytes, which makes 16 reads of 4 bytes. The trace was
    // cleared just before, so the count belongs to this single test.
    EXPECT_EQ(Requests(devicetest::kGeneralCode, devicetest::kReadPort32), 16) << "16 header dwords";
    EXPECT_EQ(_HwaIsDeviceSupportedByModule(&absent, 6), FALSE);
    // Module 5 is a valid number but does not claim the board, unlike 10 below, which is refused
    // for its range.
    EXPECT_EQ(_HwaIsDeviceSupportedByModule(&present, 5), FALSE);
    EXPECT_EQ(_HwaIsDeviceSupportedByModule(&present, 10), FALSE) << "outside 0..9";
    EXPECT_EQ(_HwaIsDeviceSupportedByModule(nullptr, 6), FALSE);
    HWA_ADAPTER_HANDLE handle;
    EXPECT_EQ(Open(absent, &handle), HWA_WRONG_MODULE_FOR_DEVICE);
}

// A configuration header is supported when a function on the bus carries all five of its ids and a
// module claims that function.
TEST_F(RegistryTest, APciHeaderIsSupportedThroughTheFunctionThatCarriesItsIds) {
    SimMachine machine({devicetest::Board(), {"0000:04:00.0", 0x6E2B, 0x1234}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    family.Claim(0x6E2B, 0x5555); // claimed, but on no function of the bus
    struct Row {
        const char* name;
        u16 device;
        u16 subsystemId;
        u8 revision;
        BOOLEAN supported;
    };
    // Every row after the first changes a single id of the board's, so a wrong answer points at
    // the field that was not compared. The last two change the device id: one is present but
    // unclaimed, the other claimed but absent.
    const Row rows[] = {
        {"the board", 0xC93E, 0xE6F1, 0x03, TRUE},
        {"another revision", 0xC93E, 0xE6F1, 0x04, FALSE},
        {"another subsystem", 0xC93E, 0x0001, 0x03, FALSE},
        {"on the bus, claimed by no module", 0x1234, 0xE6F1, 0x03, FALSE},
        {"claimed, not on the bus", 0x5555, 0xE6F1, 0x03, FALSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Zeroed first, then only the five compared ids are filled in; the rest of the header has
        // no part in the answer.
        PCI_DEVICE header{};
        header.VendorId = 0x6E2B;
        header.DeviceId = r.device;
        header.SubsystemVendorId = 0x4D6B;
        header.SubsystemId = r.subsystemId;
        header.RevisionId = r.revision;
        EXPECT_EQ(HwaIsPciDeviceSupported(&header), r.supported);
    }
    EXPECT_EQ(HwaIsPciDeviceSupported(nullptr), FALSE);
}

TEST_F(RegistryTest, WithoutADriverConnectionNothingIsClaimed) {
    // The board is on the simulated bus and the machine itself comes up without error; the missing
    // driver connection is the only difference from the other tests.
    SimMachine machine({devicetest::Board()}, /*connectDriver=*/false);
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    // With this claim a search that took unanswered reads for ids of zero would find a module. The
    // FALSE below therefore shows that the missing connection itself is noticed.
    family.Claim(0x0000, 0x0000); // what unanswered port reads would look like
    HWA_DEVICE_LOCATION location = BareLocation(3, 0, 0);
    EXPECT_EQ(HwaIsDeviceSupported(&location), FALSE);
}

TEST_F(RegistryTest, AModuleWithoutItsValiditySignatureInitialisesNothing) {
    // A device of module 2's own (no earlier module claims it), so module 2 is the one asked.
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0x7B10}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family(2);
    family.Claim(0x6E2B, 0x7B10);
    HWA_DEVICE_LOCATION location = BareLocation(3, 0, 0);
    // Baseline before the change: the installed signature is the expected one and the module
    // counts as valid, so the later refusals come from the altered signature alone.
    EXPECT_EQ(_HwaGetModuleValiditySignature(2), family.ExpectedSignature());
    EXPECT_EQ(_HwaIsModuleValidForDevice(&location), TRUE);

    // Flipping one bit gives a value that differs from the expected signature whatever that is.
    family.SetValiditySignature(family.ExpectedSignature() ^ 0x100);
    HWA_ADAPTER_HANDLE handle;
    EXPECT_EQ(Open(location, &handle), HWA_NO_VALIDITY_SIGNATURE);
    // The signature is checked before the family's initialisation is called, so hardware setup has
    // not begun when the open is refused.
    EXPECT_EQ(family.initCalls, 0);
    EXPECT_EQ(UsedEntries(), 0u);
    EXPECT_EQ(_HwaIsModuleValidForDevice(&location), FALSE);
    // Searches and branding still work.
    u32 index = 0;
    // The signature guards initialisation only; the module is still found by a search and still
    // names its device.
    EXPECT_EQ(_HwaFindModuleForDevice(&location, &index), TRUE);
    EXPECT_EQ(index, 2u);
    char text[128];
    u32 length = sizeof(text);
    EXPECT_EQ(_HwaGetModuleBrandingString(&location, text, &length, 2), 0u);
    EXPECT_GT(length, 0u);

    HWA_DEVICE device{};
    // Module numbers end at 9, so 10 is the first one out of range. Initialisation answers with a
    // status, while the signature query, which has none to return, answers 0.
    EXPECT_EQ(_HwaInitializeAdapterByModule(location, &device, &handle, 0, 10), HWA_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(_HwaGetModuleValiditySignature(10), 0u);
}

TEST_F(RegistryTest, GigabitVirtualFunctionIsAcceptedByLocationAndTakesTheVirtualPath) {
    SimMachine machine({devicetest::Board()});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily gigabit(0);
    FakeFamily tenGigabit(3);
    gigabit.virtualDeviceId = 0xC9F0;
    tenGigabit.virtualDeviceId = 0xC9F3;
    // The two locations share the same parent function and differ only in the module number they
    // carry, so that number alone decides the results below.
    HWA_DEVICE_LOCATION kind0 = VirtualFunctionLocation(0, HWA_MAKE_LOCATION(0, 3, 0, 0));
    HWA_DEVICE_LOCATION kind3 = VirtualFunctionLocation(3, HWA_MAKE_LOCATION(0, 3, 0, 0));
    tenGigabit.Claim(0x6E2B, 0xC9F3); // the 10-gigabit family knows its virtual function's id

    hwahost::sim::ClearTrace();
    // The gigabit fake has claimed no id at all, so this TRUE can come only from the kind in the
    // location.
    EXPECT_EQ(_HwaIsDeviceSupportedByModule(&kind0, 0), TRUE);
    EXPECT_EQ(gigabit.deviceTests, 0) << "module 0 does not ask its family";
    EXPECT_TRUE(hwahost::sim::Trace().empty()) << "nor the device";
    EXPECT_EQ(_HwaIsDeviceSupportedByModule(&kind3, 0), FALSE);
    u32 index = 0;
    EXPECT_EQ(_HwaFindModuleForDevice(&kind3, &index), TRUE);
    EXPECT_EQ(index, 3u) << "module 3 accepts its virtual function through the synthesised description";

    // The description of a virtual location comes from its module's family.
    HWA_DEVICE device{};
    EXPECT_EQ(HwaGetDeviceInformation(&kind0, &device), 0u);
    EXPECT_EQ(device.DeviceId, 0xC9F0);
    EXPECT_EQ(_HwaGetVirtualDeviceInformationByModule(&kind0, &device), 0u);
    // One call came through HwaGetDeviceInformation and one through the module function. The
    // support test above made none, or the count would be higher.
    EXPECT_EQ(gigabit.virtInfoCalls, 2);
    HWA_DEVICE_LOCATION kind5 = VirtualFunctionLocation(5, 0);
    EXPECT_EQ(HwaGetDeviceInformation(&kind5, &device), 1u);

    HWA_ADAPTER_HANDLE handle;
    ASSERT_EQ(Open(kind0, &handle), 0u);
    // Physical and virtual initialisation have separate counters, so taking the wrong path would
    // show in both.
    EXPECT_EQ(gigabit.virtInitCalls, 1);
    EXPECT_EQ(gigabit.initCalls, 0);
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    ASSERT_EQ(Open(kind3, &handle), 0u);
    EXPECT_EQ(tenGigabit.virtInitCalls, 1);
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
}

TEST_F(RegistryTest, ModuleQueries) {
    SimMachine machine({devicetest::Board(),
                        {"0000:05:00.0", 0x6E2B, 0xC9A6},
                        {"0000:06:00.0", 0x6E2B, 0xC9A5},
                        {"0000:07:00.0", 0x6E2B, 0xD1FF}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    HWA_DEVICE_LOCATION board = BareLocation(3, 0, 0);
    HWA_DEVICE_LOCATION subsetId = BareLocation(5, 0, 0);
    HWA_DEVICE_LOCATION otherId = BareLocation(6, 0, 0);
    // A function of an id no family lists: only the fake 100-gigabit family below claims it.
    HWA_DEVICE_LOCATION hundred = BareLocation(7, 0, 0);

    // Modules 2 and 4 answer a constant without reading the device.
    hwahost::sim::ClearTrace();
    u64 macType = 1;
    EXPECT_EQ(_HwaGetModuleInterface(2)->GetDeviceQuery(board, &macType), 0u);
    // The module number sits above the low 16 bits: 0x20001 is module 2 with type 1, and 0x40001
    // is module 4 with type 1.
    EXPECT_EQ(macType, 0x20001u);
    EXPECT_EQ(_HwaGetModuleInterface(4)->GetDeviceQuery(board, &macType), 0u);
    EXPECT_EQ(macType, 0x40001u);
    EXPECT_TRUE(hwahost::sim::Trace().empty());

    {
        // The fake stands in for module 7 only inside this block; further down the same device is
        // claimed by no module.
        FakeFamily lorvo(7);
        lorvo.Claim(0x6E2B, 0xD1FF);
        lorvo.macType = 0x70002;
        EXPECT_EQ(_HwaGetModuleDeviceQuery(&hundred), 0x70002u);
        EXPECT_EQ(_HwaIsDeviceInModuleSubset(&hundred), TRUE) << "every 100-gigabit device";
    }
    // The gigabit family claims the board and types it; no gigabit device is in the subset.
    u32 index = 77;
    EXPECT_EQ(_HwaFindModuleForDevice(&board, &index), TRUE);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(_HwaGetModuleDeviceQuery(&board), kBoardMacType);
    EXPECT_EQ(_HwaIsDeviceInModuleSubset(&board), FALSE);
    {
        FakeFamily tundro(3);
        tundro.Claim(0x6E2B, 0xC9A6);
        // Both ids are claimed, so the FALSE for the second one comes from the subset rule and not
        // from a missing claim.
        tundro.Claim(0x6E2B, 0xC9A5);
        EXPECT_EQ(_HwaIsDeviceInModuleSubset(&subsetId), TRUE);
        EXPECT_EQ(_HwaIsDeviceInModuleSubset(&otherId), FALSE);
    }
    EXPECT_EQ(_HwaGetModuleDeviceQuery(&hundred), 0u) << "no module accepts";
    EXPECT_EQ(_HwaIsDeviceInModuleSubset(&hundred), FALSE);
    EXPECT_EQ(_HwaIsDeviceInModuleSubset(nullptr), FALSE);
    // The location is no virtual one, and the refusal is returned although the output pointer is
    // null.
    EXPECT_EQ(_HwaGetVirtualDeviceInformationByModule(&hundred, nullptr), HWA_WRONG_MODULE_FOR_DEVICE);

    for (u32 i = 0; i < HWA_MODULE_COUNT; i++) {
        // Presence does not depend on a fake: none is in scope here, yet every number below
        // HWA_MODULE_COUNT answers TRUE.
        EXPECT_EQ(_HwaIsModulePresent(i), TRUE);
    }
    EXPECT_EQ(_HwaIsModulePresent(10), FALSE);
    EXPECT_EQ(_HwaNotifyModules(nullptr, 5), 0u);
}

TEST_F(RegistryTest, BrandingByIdsCutsAnExactFitAndReportsTheLength) {
    // Ids of no row: the table's last (default) row answers.
    HWA_DEVICE_IDS ids = {0x6E2B, 0x0001, 0x0000, 0x0000, 0x00};
    char text[256];
    u32 length = sizeof(text);
    ASSERT_EQ(_HwaGetModuleBrandingStringByPciDevice(&ids, text, &length, 9), 0u);
    const std::string full = text;
    ASSERT_EQ(length, full.size());
    // The shortened name compared below must keep at least one character, otherwise the check
    // would pass on an empty string.
    ASSERT_GT(full.size(), 1u);

    // The buffer is filled with a visible character, so leftovers of the first call cannot pass
    // for a fresh result.
    std::memset(text, '#', sizeof(text));
    length = static_cast<u32>(full.size()); // no room for the terminator
    EXPECT_EQ(_HwaGetModuleBrandingStringByPciDevice(&ids, text, &length, 9), HWA_NOT_ENOUGH_SPACE);
    // With room for n bytes the call writes n - 1 characters and a terminator: a name of 10
    // characters in a buffer of 10 comes back as its first 9.
    EXPECT_EQ(std::string(text), full.substr(0, full.size() - 1));
    // The reported length is that of the whole name without its terminator, so a caller that tries
    // again needs one byte more than this.
    EXPECT_EQ(length, full.size());

    std::memset(text, '#', sizeof(text));
    length = 0;
    EXPECT_EQ(_HwaGetModuleBrandingStringByPciDevice(&ids, text, &length, 9), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(text[0], '#') << "nothing is written into a buffer of length 0";
    EXPECT_EQ(length, full.size());

    // The length is both input and output, so it has to be set again after the call above
    // overwrote it.
    length = sizeof(text);
    EXPECT_EQ(_HwaGetModuleBrandingStringByPciDevice(&ids, text, &length, 10), HWA_WRONG_MODULE_FOR_DEVICE);
    HWA_DEVICE_LOCATION location = BareLocation(3, 0, 0);
    EXPECT_EQ(_HwaGetModuleBrandingString(&location, text, &length, 10), HWA_WRONG_MODULE_FOR_DEVICE);
}

} // namespace
