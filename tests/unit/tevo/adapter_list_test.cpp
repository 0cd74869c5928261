// Diagnostics adapter lists: filters, the id filter, the sort order, counting, indexing, searching and
// freeing.
#include <cstring>
#include <memory>

#include "hwastatus.h"
#include "tevo_fixture.h"

namespace {

using namespace tevotest;

// Adds nothing to TevoTest; it only gives these tests a suite name of their own. The list head
// they share comes from the base fixture.
class AdapterListTest : public TevoTest {};

// A bridge, two adapters of a supported family, one network function no family supports and one
// function of another class, listed out of bus order.
std::vector<SimFunction> MixedBus() {
    return {
        {"0000:05:00.0", 0x6E2B, 0xC93E},
        {"0000:04:00.0", 0x6E2B, 0x1234}, // network controller no family claims
        {"0000:03:00.0", 0x6E2B, 0x1235},
    };
}
// Neither entry is a network function, so they show up under the ALL filter alone. Their buses, 0
// and 2, sort ahead of the functions of MixedBus.
const std::string kMixedExtras =
    PciEntry("0000:00:00.0", "host-bridge") + PciEntry("0000:02:00.0", "null-endpoint");

TEST_F(AdapterListTest, FiltersSelectTheirFunctionsInLocationOrder) {
    SimMachine machine(MixedBus(), true, kMixedExtras);
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    // Device 0x1234 on bus 4 is left unclaimed on purpose: it is what makes the NETWORK and
    // SUPPORTED results differ.
    family.Claim(0x6E2B, 0xC93E);
    family.Claim(0x6E2B, 0x1235);

    struct Case {
        u32 filter;
        HWA_STATUS result;
        std::vector<std::string> locations;
    };
    // The refused filters come after rows that build a list. Since each row reuses the same head,
    // an empty result for filter 5 also shows that the two nodes of the SUPPORTED row are gone.
    const Case cases[] = {
        {TEVO_LIST_FILTER_ALL, 0, {"00:00.0", "02:00.0", "03:00.0", "04:00.0", "05:00.0"}},
        {TEVO_LIST_FILTER_NETWORK, 0, {"03:00.0", "04:00.0", "05:00.0"}},
        {TEVO_LIST_FILTER_SUPPORTED, 0, {"03:00.0", "05:00.0"}},
        {5, TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED, {}},
        {0, TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(TevoGenerateAdapterList(c.filter, FALSE, &list), c.result);
        EXPECT_EQ(Locations(list), c.locations);
        EXPECT_EQ(TevoGetNumberOfAdapters(list), c.locations.size());
    }
    EXPECT_STREQ(HwaGetStatusText(TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED), "Adapter list was not generated");
    EXPECT_EQ(OpenAdapters(), 0u) << "a list built without initialisation opens nothing";
}

TEST_F(AdapterListTest, NodesOfABuiltListDescribeTheirDevicesAndStayClosed) {
    SimMachine machine(MixedBus(), true);
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    // Only the function on bus 5 is claimed, so it becomes node 0 of the supported list.
    family.Claim(0x6E2B, 0xC93E);

    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    TEVO_ADAPTER_NODE* node = TevoGetNthAdapter(list, 0);
    ASSERT_NE(node, nullptr);
    // A null handle, flags of 0 and no init call on the family together show that describing a
    // device does not open it.
    EXPECT_EQ(TevoGetAdapterHandle(node), nullptr);
    EXPECT_EQ(TevoGetInitFlags(node), 0u);
    EXPECT_EQ(HWA_LOCATION_BUS(TevoGetDeviceLocation(node)->Location), 5u);
    EXPECT_EQ(node->HwaDevice.Signature, HWA_DEVICE_SIGNATURE);
    EXPECT_EQ(node->HwaDevice.DeviceId, 0xC93E);
    EXPECT_EQ(TevoGetPciDevice(node)->VendorId, 0x6E2B);
    EXPECT_EQ(TevoGetPciDevice(node)->DeviceId, 0xC93E);
    EXPECT_EQ(family.initCalls, 0);
}

TEST_F(AdapterListTest, ModuleSubsetFilterAsksTheClaimingModule) {
    // Module 3 counts two of its devices as its subset.
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0xC9A6},
                        {"0000:04:00.0", 0x6E2B, 0xC9A0},
                        {"0000:05:00.0", 0x6E2B, 0xC9A7}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family(3);
    family.Claim(0x6E2B, 0xC9A6);
    // Claimed like the other two, so it would pass the SUPPORTED filter; its absence from the
    // result comes from the module's subset answer alone.
    family.Claim(0x6E2B, 0xC9A0);
    family.Claim(0x6E2B, 0xC9A7);

    EXPECT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_MODULE_SUBSET, FALSE, &list), 0u);
    EXPECT_EQ(Locations(list), (std::vector<std::string>{"03:00.0", "05:00.0"}));
}

TEST_F(AdapterListTest, SortsBySegmentBusDeviceFunction) {
    SimMachine machine({{"0001:00:00.0", 0x6E2B, 0xC93E},
                        {"0000:03:02.1", 0x6E2B, 0xC93E},
                        {"0000:0a:00.0", 0x6E2B, 0xC93E},
                        {"0000:03:02.0", 0x6E2B, 0xC93E},
                        {"0000:03:00.0", 0x6E2B, 0xC93E}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);

    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    // The segment outranks the bus, so segment 1 comes last although its bus is 0. Within bus 3
    // the device decides before the function, and bus 0x0a follows 0x03. Locations writes the
    // segment only when it is not 0.
    EXPECT_EQ(Locations(list),
              (std::vector<std::string>{"03:00.0", "03:02.0", "03:02.1", "0a:00.0", "1/00:00.0"}));
}

TEST_F(AdapterListTest, SortIsStableAndUsesTheComparatorAsTold) {
    // Equal keys keep their order; the comparator decides alone.
    TEVO_ADAPTER_NODE node{};
    // Buses 7 and 2 both appear twice, which is what lets the test see whether equal keys swap
    // places.
    const u32 buses[] = {7, 2, 7, 2, 1};
    for (u32 i = 0; i < 5; i++) {
        node.DeviceLocation.Location = HWA_MAKE_LOCATION(0, buses[i], 0, 0);
        node.InitFlags = i; // marks the original position
        // The same local node is appended five times with changed fields, so each list element has
        // to hold its own copy.
        ASSERT_NE(_TevoAppendAdapterNode(&node, &list), nullptr);
    }
    _TevoSortAdapterList(&list, _TevoCompareAdapterLocations);
    std::vector<u32> order;
    for (TEVO_ADAPTER_LIST_ELEMENT* e = list; e != nullptr; e = e->Next) {
        order.push_back(e->Node.InitFlags);
    }
    // Bus 1 was appended at position 4, bus 2 at 1 and 3, and bus 7 at 0 and 2. Reading the
    // positions in bus order gives 4, 1, 3, 0, 2; an unstable sort could give 3 before 1 or 2
    // before 0.
    EXPECT_EQ(order, (std::vector<u32>{4, 1, 3, 0, 2}));

    TEVO_ADAPTER_NODE a{}, b{};
    a.DeviceLocation.Location = HWA_MAKE_LOCATION(0, 3, 1, 0);
    b.DeviceLocation.Location = HWA_MAKE_LOCATION(0, 3, 0, 7);
    // The comparator answers 2 when its first node belongs after the second, 1 when it belongs
    // before, and 0 for equal keys. Device 1 function 0 ranks after device 0 function 7, so the
    // device weighs more than the function.
    EXPECT_EQ(_TevoCompareAdapterLocations(&a, &b), 2u);
    EXPECT_EQ(_TevoCompareAdapterLocations(&b, &a), 1u);
    b.DeviceLocation.Location = HWA_MAKE_LOCATION(0, 3, 1, 0) | HWA_LOCATION_RESERVED_MASK;
    EXPECT_EQ(_TevoCompareAdapterLocations(&a, &b), 0u) << "the reserved bits take no part";
}

TEST_F(AdapterListTest, IdFilterKeepsOnlyMatchingRows) {
    // The first two functions take the default subsystem ids, 0x4D6B and 0xE6F1; the third is
    // given subsystem id 0x0001 so that the exact filter below can miss it.
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0xC93E},
                        {"0000:04:00.0", 0x1B2C, 0x0001},
                        {"0000:05:00.0", 0x6E2B, 0x1235, 0x4D6B, 0x0001}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    family.Claim(0x1B2C, 0x0001);
    family.Claim(0x6E2B, 0x1235);

    // 0xFFFF in a filter field matches any id, so this row keeps every device of vendor 0x6E2B and
    // drops the one on bus 4.
    TEVO_DEVICE_ID_FILTER vendorOnly[] = {{0x6E2B, 0xFFFF, 0xFFFF, 0xFFFF}};
    ASSERT_EQ(TevoSetDeviceIdFilter(vendorOnly, 1), 0u);
    EXPECT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    EXPECT_EQ(Locations(list), (std::vector<std::string>{"03:00.0", "05:00.0"}));
    // The count differs from the installed one here, yet the call is refused: a matching array
    // pointer is enough. The installs that succeed in this test change both the array and the
    // count, going from 1 to 2 to 1.
    EXPECT_EQ(TevoSetDeviceIdFilter(vendorOnly, 2), 1u) << "the same array again is refused";

    // All four ids must match one row; the rows are tried in order.
    TEVO_DEVICE_ID_FILTER exact[] = {{0x6E2B, 0x1235, 0x4D6B, 0xE6F1}, {0x1B2C, 0x0001, 0x4D6B, 0xE6F1}};
    ASSERT_EQ(TevoSetDeviceIdFilter(exact, 2), 0u);
    EXPECT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    EXPECT_EQ(Locations(list), (std::vector<std::string>{"04:00.0"}));

    // A filter that keeps nothing leaves no list.
    TEVO_DEVICE_ID_FILTER none[] = {{0x0BAD, 0xFFFF, 0xFFFF, 0xFFFF}};
    ASSERT_EQ(TevoSetDeviceIdFilter(none, 1), 0u);
    EXPECT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list),
              TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED);
    EXPECT_EQ(list, nullptr);

    ASSERT_EQ(TevoClearDeviceIdFilter(), 0u);
    // After the clear the installed state is a null array with count 0. Each of these two calls
    // repeats one half of that state, and one half is enough to be refused.
    EXPECT_EQ(TevoSetDeviceIdFilter(nullptr, 3), 1u) << "a NULL array equals nothing installed";
    EXPECT_EQ(TevoSetDeviceIdFilter(exact, 0), 1u) << "a count of 0 equals nothing installed";
    // All three functions are back, so the two refused calls left no filter behind.
    EXPECT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    EXPECT_EQ(TevoGetNumberOfAdapters(list), 3u);
}

TEST_F(AdapterListTest, CountNthAndFind) {
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0xC93E}, {"0000:04:00.0", 0x6E2B, 0xC93E}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);

    EXPECT_EQ(TevoGetNumberOfAdapters(nullptr), 0u);
    EXPECT_EQ(TevoGetNthAdapter(nullptr, 0), nullptr);
    // 0x10 is a made-up handle that no adapter owns; the search has to compare it without
    // following it.
    EXPECT_EQ(TevoFindAdapterByHandle(reinterpret_cast<HWA_ADAPTER_HANDLE>(0x10), nullptr), nullptr);

    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    ASSERT_EQ(TevoGetNumberOfAdapters(list), 2u);
    // The valid indexes are 0 and 1, so these two calls probe just outside each end.
    EXPECT_EQ(TevoGetNthAdapter(list, -1), nullptr);
    EXPECT_EQ(TevoGetNthAdapter(list, 2), nullptr);
    TEVO_ADAPTER_NODE* second = TevoGetNthAdapter(list, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(HWA_LOCATION_BUS(second->DeviceLocation.Location), 4u);

    // A node of a list built with FALSE has a null handle, so it must be opened before it can be
    // found by handle.
    ASSERT_EQ(TevoInitializeAdapter(HWA_INIT_FLAGS_UPDATE_TOOL, second), 0u);
    EXPECT_EQ(TevoFindAdapterByHandle(TevoGetAdapterHandle(second), list), second);
    EXPECT_EQ(TevoFindAdapterByHandle(reinterpret_cast<HWA_ADAPTER_HANDLE>(0x10), list), nullptr);
}

TEST_F(AdapterListTest, FreeingReleasesOpenAdaptersAndEmptiesTheHead) {
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0xC93E},
                        {"0000:04:00.0", 0x6E2B, 0xC93E},
                        {"0000:05:00.0", 0x6E2B, 0xC93E}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);

    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    ASSERT_EQ(TevoInitializeAdapter(HWA_INIT_FLAGS_UPDATE_TOOL, TevoGetNthAdapter(list, 0)), 0u);
    // The middle node stays closed, so freeing has to step over it and still reach the open
    // adapter behind it.
    ASSERT_EQ(TevoInitializeAdapter(HWA_INIT_FLAGS_UPDATE_TOOL, TevoGetNthAdapter(list, 2)), 0u);
    ASSERT_EQ(OpenAdapters(), 2u);

    EXPECT_EQ(TevoFreeAdapterList(&list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(family.releaseCalls, 2) << "only the open adapters are released";
    EXPECT_EQ(OpenAdapters(), 0u);
    EXPECT_EQ(TevoFreeAdapterList(nullptr), 1u);
}

TEST_F(AdapterListTest, InitialisingListOpensEveryNodeAndANewListReleasesTheOld) {
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0xC93E}, {"0000:04:00.0", 0x6E2B, 0xC93E}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);

    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, TRUE, &list), 0u);
    ASSERT_EQ(OpenAdapters(), 2u);
    EXPECT_EQ(family.lastInitFlags, 0u) << "nodes of an initialising list open with flags 0";
    for (s32 i = 0; i < 2; i++) {
        TEVO_ADAPTER_NODE* node = TevoGetNthAdapter(list, i);
        ASSERT_NE(TevoGetAdapterHandle(node), nullptr);
        // The node that stays in the list is the one its adapter refers to.
        EXPECT_EQ(_HwaHandleToAdapterStructure(TevoGetAdapterHandle(node))->UserContext, node);
    }

    // Building into the same head releases the open adapters before the scan.
    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    EXPECT_EQ(family.releaseCalls, 2);
    EXPECT_EQ(OpenAdapters(), 0u);
    // The count is 2 and not 4: the new nodes replace the old list instead of joining it.
    EXPECT_EQ(TevoGetNumberOfAdapters(list), 2u);
}

TEST_F(AdapterListTest, MissingArgumentsAnswer1) {
    EXPECT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, nullptr), 1u);
    HWA_DEVICE_LOCATION location = BareLocation(3, 0, 0);
    // The creating calls report a missing argument with a null node, the status calls with 1. None
    // of them may add a node, which the last check on the head confirms.
    EXPECT_EQ(TevoCreateAdapterFromLocation(nullptr, &location, nullptr, FALSE, 0), nullptr);
    EXPECT_EQ(TevoCreateAdapterFromLocation(&list, nullptr, nullptr, FALSE, 0), nullptr);
    EXPECT_EQ(TevoCreateAdapterFromDeviceInfo(nullptr, &location, nullptr, FALSE, 0), nullptr);
    EXPECT_EQ(TevoInitializeAdapterNodeFromLocation(nullptr, nullptr), 1u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(AdapterListTest, CreatedNodesAreAppendedWithTheirDeviceRecords) {
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0xC93E}, {"0000:04:00.0", 0x6E2B, 0x1235}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    family.Claim(0x6E2B, 0x1235);

    // From a bare location: the configuration header is read.
    HWA_DEVICE_LOCATION bus4 = BareLocation(4, 0, 0);
    TEVO_ADAPTER_NODE* first = TevoCreateAdapterFromLocation(&list, &bus4, nullptr, FALSE, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->PciDevice.DeviceId, 0x1235);
    // 0xE6F1 is the default subsystem id of a simulated function. No header was passed in, so the
    // value must have been read from the device.
    EXPECT_EQ(first->PciDevice.SubsystemId, 0xE6F1);
    EXPECT_EQ(first->AdapterHandle, nullptr);

    // From a description, opened on the way with the given flags.
    HWA_DEVICE_LOCATION bus3 = BareLocation(3, 0, 0);
    TEVO_ADAPTER_NODE* second = TevoCreateAdapterFromDeviceInfo(&list, &bus3, nullptr, TRUE, 0x60000000);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->HwaDevice.Signature, HWA_DEVICE_SIGNATURE);
    EXPECT_EQ(second->HwaDevice.DeviceId, 0xC93E);
    EXPECT_EQ(second->PciDevice.DeviceId, 0xC93E);
    ASSERT_NE(second->AdapterHandle, nullptr);
    EXPECT_EQ(family.lastInitFlags, 0x60000000u);
    EXPECT_EQ(_HwaHandleToAdapterStructure(second->AdapterHandle)->UserContext, second);

    // Nodes stand in the order of the calls, bus 4 before bus 3: creating a node appends it and
    // does not sort. The second append also leaves the address of the first node valid.
    EXPECT_EQ(TevoGetNthAdapter(list, 0), first);
    EXPECT_EQ(TevoGetNthAdapter(list, 1), second);

    // A caller-owned node is described, not opened and not listed.
    TEVO_ADAPTER_NODE* own = new TEVO_ADAPTER_NODE;
    // Filled with 0xAB so that a field the call fails to clear shows up as non-zero; fresh memory
    // might happen to be zero already.
    std::memset(own, 0xAB, sizeof(*own));
    EXPECT_EQ(TevoInitializeAdapterNodeFromLocation(&bus4, own), 0u);
    EXPECT_EQ(own->AdapterHandle, nullptr);
    EXPECT_EQ(own->PciDevice.DeviceId, 0x1235);
    EXPECT_EQ(own->FamilyContext, nullptr) << "the node is cleared first";
    EXPECT_EQ(HWA_LOCATION_BUS(own->DeviceLocation.Location), 4u);
    // The node never joined the list, so the caller frees it and the list still counts two.
    delete own;
    EXPECT_EQ(TevoGetNumberOfAdapters(list), 2u);
}

// A configuration header whose first dword equals the device-description signature (vendor 0x5AA5,
// device 0xA55A) is still a 256-byte header: the node keeps it as its header image and reads nothing
// past its end (an over-read is what the sanitizer build would catch).
TEST_F(AdapterListTest, AHeaderThatLooksLikeADeviceDescriptionStaysAHeader) {
    SimMachine machine({{"0000:06:00.0", 0x5AA5, 0xA55A}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    HWA_DEVICE_LOCATION bus6 = BareLocation(6, 0, 0);

    // Allocated alone on the heap, so that a read past the header leaves the block and the
    // sanitizer can see it.
    auto given = std::make_unique<PCI_DEVICE>();
    given->VendorId = 0x5AA5;
    given->DeviceId = 0xA55A;
    given->SubsystemId = 0x1234;
    // The vendor id fills the low half and the device id the high half, which makes 0xA55A5AA5.
    // Checking it against the signature first proves that the header really is the ambiguous case.
    u32 first = 0;
    std::memcpy(&first, given.get(), sizeof(first));
    ASSERT_EQ(first, HWA_DEVICE_SIGNATURE);

    struct Case {
        const char* name;
        PCI_DEVICE* header; // NULL: read from the function
        u16 subsystemId;
    };
    // The subsystem id tells the two sources apart: 0x1234 exists only in the header given here,
    // while 0xE6F1 is what the simulated function reports.
    const Case cases[] = {{"given", given.get(), 0x1234}, {"read", nullptr, 0xE6F1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list, &bus6, c.header, FALSE, 0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->PciDevice.VendorId, 0x5AA5);
        EXPECT_EQ(node->PciDevice.DeviceId, 0xA55A);
        EXPECT_EQ(node->PciDevice.SubsystemId, c.subsystemId);
        EXPECT_EQ(node->HwaDevice.Signature, 0u) << "not taken for a device description";
    }

    auto own = std::make_unique<TEVO_ADAPTER_NODE>();
    EXPECT_EQ(TevoInitializeAdapterNodeFromLocation(&bus6, own.get()), 0u);
    EXPECT_EQ(own->PciDevice.DeviceId, 0xA55A);
    EXPECT_EQ(own->HwaDevice.Signature, 0u);
}

} // namespace
