// The extended configuration route: the driver first, ECAM next (and for good once the driver has
// said it serves no configuration requests); ECAM addresses from the MCFG and its cache; byte
// ranges; the capability walk through the route; the extended bus scan.
#include "hwastatus.h"
#include "pci_fixture.h"
#include "trace_query.h"

namespace {

using pcitest::Bare;
using pcitest::PciTest;

// Function ids of the driver requests counted below. The first two belong to kPciCode and kMap to
// kGeneralCode; CountRequests needs the matching code, since it compares both.
constexpr u64 kPciReadDword = 4, kPciWriteDword = 5, kMap = 25;

// Simulator-side names of the functions that the tests reach through Bare, used to check a result
// or prepare a state without the library's route.
const hwasim::Bdf kRouteRecorder{0, 2, 0, 0};
const hwasim::Bdf kCard{0, 1, 0, 0};
const hwasim::Bdf kCard1{0, 1, 0, 1};

// The example machine with the driver's configuration requests answered as 'mode' says, and
// further keys for its [firmware] section.
std::string WithDriver(const std::string& mode, const std::string& firmwareKeys = "") {
    // The 11 is the length of the section header with its newline. Further keys must end in a
    // newline of their own, and they go directly below the header because a TOML key belongs to
    // the table opened last. The machine text has to contain that header, as replace throws when
    // find returns npos.
    std::string text = pcitest::ExampleBus();
    text.replace(text.find("[firmware]\n"), 11, "[firmware]\n" + firmwareKeys);
    return text + "\n[driver]\npci_config = \"" + mode + "\"\n";
}

TEST_F(PciTest, ExtendedRouteAsksTheDriverFirst) {
    HWA_DEVICE_LOCATION l = Bare(0, 2, 0, 0);
    u32 value = 0;
    ASSERT_EQ(HwaReadPciExConfigDword(&l, 0, &value), 0u);
    EXPECT_EQ(value, 0xFFF16E2Bu);
    ASSERT_EQ(HwaWritePciExConfigDword(&l, 15, 0x0000000A), 0u);
    // Dword 15 is byte 0x3C, the interrupt line, a writable byte that serves as the target of most
    // write tests here.
    EXPECT_EQ(Machine().configRead(kRouteRecorder, 0x3C, 1), 0x0Au);
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciReadDword), 1u);
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciWriteDword), 1u);
    EXPECT_EQ(CountRequests(pcitest::kGeneralCode, kMap), 0u) << "no ECAM while the driver serves";
    // The wire record of the configuration read.
    for (const auto& e : Trace())
        if (e.code == pcitest::kPciCode && e.functionId == kPciReadDword) {
            // The whole request is 16 bytes longer than its parameters: 296 - 280.
            EXPECT_EQ(e.paramSize, 280u);
            EXPECT_EQ(e.inLen, 296u);
        }
}

// A refusal is remembered for the whole library, not for one function: the recorder's read meets
// it, and the card's read and write then skip the driver.
TEST_F(PciTest, ARefusingDriverSendsEveryLaterAccessToEcam) {
    Start(WithDriver("refuse"));
    HWA_DEVICE_LOCATION recorder = Bare(0, 2, 0, 0);
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    u32 value = 0;
    ASSERT_EQ(HwaReadPciExConfigDword(&recorder, 0, &value), 0u);
    EXPECT_EQ(value, 0xFFF16E2Bu);
    // The first access pays for both routes: one driver request that is refused, then one mapping.
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciReadDword), 1u);
    EXPECT_EQ(CountRequests(pcitest::kGeneralCode, kMap), 1u);

    // Cleared so that the zero counts below speak only of accesses made after the refusal.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaReadPciExConfigDword(&card, 0, &value), 0u) << "another function";
    EXPECT_EQ(value, 0xFFF06E2Bu);
    ASSERT_EQ(HwaWritePciExConfigDword(&card, 15, 0x0000000C), 0u);
    EXPECT_EQ(Machine().configRead(kCard, 0x3C, 1), 0x0Cu);
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciReadDword), 0u);
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciWriteDword), 0u);
    const std::vector<kestrup_test::TraceMapping> maps = kestrup_test::TraceMaps();
    ASSERT_EQ(maps.size(), 2u) << "one 4096-byte window per access";
    for (const kestrup_test::TraceMapping& m : maps) {
        // ECAM gives each bus 1 MiB, so bus 1 lies at 0xE0000000 + 0x100000. The read of dword 0
        // and the write of dword 15 fall in the same 4096-byte space of the function.
        EXPECT_EQ(m.physical, 0xE0100000u);
        EXPECT_EQ(m.asked, 4096u);
        EXPECT_FALSE(m.refused);
    }
}

// In contrast to a refusal, a failure is not remembered. The second read asks the driver again and
// falls back again, which makes two driver requests and two mappings.
TEST_F(PciTest, AFailingDriverRequestGoesToEcamForThatAccessOnly) {
    Start(WithDriver("fail"));
    HWA_DEVICE_LOCATION l = Bare(0, 2, 0, 0);
    u32 value = 0;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(HwaReadPciExConfigDword(&l, 0, &value), 0u);
        EXPECT_EQ(value, 0xFFF16E2Bu);
    }
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciReadDword), 2u);
    EXPECT_EQ(CountRequests(pcitest::kGeneralCode, kMap), 2u);
}

// The function's address is the base plus bus << 20, device << 15 and function << 12. For bus 1,
// function 1 this is 0xE0000000 + 0x100000 + 0x1000 = 0xE0101000.
TEST_F(PciTest, EcamAddressesAndTheMcfgCache) {
    Start(WithDriver("refuse"));
    CaptureDebug();
    HWA_DEVICE_LOCATION l = Bare(0, 1, 0, 1);
    u32 value = 0;
    ASSERT_EQ(HwaReadPciExConfigDword(&l, 0, &value), 0u);
    EXPECT_EQ(value, 0xFFF06E2Bu);
    std::vector<std::string> lines = DebugLines();
    EXPECT_EQ(Count(lines, "Mcfg ACPI table Base Address = E0000000"), 1u);
    EXPECT_EQ(Count(lines, "PCI-E Base Address for current adapter = E0101000"), 1u);

    // The second access does not ask again: the firmware may even have lost its MCFG meanwhile.
    hwasim::FirmwareConfig none = Machine().firmwareConfig();
    // The table is removed from the running machine. A new Start would not do, since it clears the
    // very cache that the next read has to use.
    none.mcfg = false;
    std::string error;
    ASSERT_TRUE(Machine().setFirmware(none, &error)) << error;
    ASSERT_EQ(HwaReadPciExConfigDword(&l, 1, &value), 0u);
    lines = DebugLines();
    EXPECT_EQ(Count(lines, "Mcfg ACPI table Base Address was already found = E0000000"), 1u);
    EXPECT_EQ(Count(lines, "PCI-E Base Address for current adapter = E0101000"), 1u);
    EXPECT_EQ(Count(lines, "HwaReadPciExConfig32"), 1u);

    u64 root = 0;
    EXPECT_EQ(HwaGetPciExpressRootBaseAddress(&root), HWA_ACPI_TABLE_NOT_FOUND) << "asks the system afresh";
    // With the cache gone the library must look for the table again, and now fails. The remembered
    // refusal stays in force, as only the cache is cleared.
    _HwaClearMcfgCache();
    EXPECT_EQ(HwaReadPciExConfigDword(&l, 0, &value), HWA_ACPI_TABLE_NOT_FOUND);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST_F(PciTest, WithoutAnMcfgEveryEcamAccessFailsAndAsksAgain) {
    Start(WithDriver("refuse", "mcfg = false\n"));
    CaptureDebug();
    HWA_DEVICE_LOCATION l = Bare(0, 2, 0, 0);
    u32 value = 0;
    EXPECT_EQ(HwaReadPciExConfigDword(&l, 0, &value), HWA_ACPI_TABLE_NOT_FOUND);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(HwaWritePciExConfigDword(&l, 15, 1), HWA_ACPI_TABLE_NOT_FOUND);
    // One line per access: a failed search is not cached, so a table that appears later can still
    // be found.
    EXPECT_EQ(Count(DebugLines(), "Mcfg ACPI table not found"), 2u);
    // The access ends before any mapping is asked for, as there is no address to map.
    EXPECT_EQ(CountRequests(pcitest::kGeneralCode, kMap), 0u);
    u64 root = 0;
    EXPECT_EQ(HwaGetPciExpressRootBaseAddress(&root), HWA_ACPI_TABLE_NOT_FOUND);
}

// Several allocations: one above 4 GiB, one starting at bus 0x40, one for segment 1. Each function
// is reached through the allocation of its segment that covers its bus.
TEST_F(PciTest, EcamUsesTheAllocationThatCoversTheFunction) {
    // In this text, base is the address of the allocation's first bus, and the allocations of
    // segment 0 split its buses into 0 to 0x3F and 0x40 to 0x7F. Bus 2 exists on both segments
    // with different device ids, so a lookup that ignored the segment would return the wrong id.
    Start(R"([driver]
pci_config = "refuse"
[[ecam]]
base = 0x1000000000
end_bus = 0x3F
[[ecam]]
base = 0xE0000000
start_bus = 0x40
end_bus = 0x7F
[[ecam]]
base = 0xD0000000
segment = 1
end_bus = 15
[[pci]]
address = "0000:02:00.0"
model = "null-endpoint"
device = 0x1111
[[pci]]
address = "0000:41:00.0"
model = "null-endpoint"
device = 0x2222
[[pci]]
address = "0001:02:00.0"
model = "null-endpoint"
device = 0x3333
)");
    // The window is the expected physical address. Bus 0x41 is the second bus of its allocation,
    // so it lies 1 MiB above 0xE0000000, at 0xE0100000. The published base gives the same:
    // 0xDC000000 + (0x41 << 20).
    const struct {
        HWA_DEVICE_LOCATION location;
        u32 id;
        u64 window;
    } rows[] = {
        {Bare(0, 2, 0, 0), 0x11116E2B, 0x1000200000},
        {Bare(0, 0x41, 0, 0), 0x22226E2B, 0xE0100000},
        {Bare(1, 2, 0, 0), 0x33336E2B, 0xD0200000},
    };
    // As published, the second allocation names where its segment's bus 0 would lie: 64 MiB below
    // its window, which starts at bus 0x40.
    const std::vector<std::uint8_t>* mcfg = Machine().acpiTable("MCFG");
    ASSERT_NE(mcfg, nullptr);
    // The MCFG has 44 bytes ahead of its allocations, which take 16 bytes each. The second one
    // therefore starts at byte 60 and ends at 76, the least size needed for the copy below.
    ASSERT_GE(mcfg->size(), 76u);
    std::uint64_t second = 0;
    std::memcpy(&second, mcfg->data() + 60, 8);
    EXPECT_EQ(second, 0xDC000000u);
    for (auto row : rows) {
        SCOPED_TRACE(row.window);
        // Each row expects exactly one mapping, so those of the previous row must be gone.
        hwahost::sim::ClearTrace();
        u32 value = 0;
        ASSERT_EQ(HwaReadPciExConfigDword(&row.location, 0, &value), 0u);
        EXPECT_EQ(value, row.id);
        const std::vector<kestrup_test::TraceMapping> maps = kestrup_test::TraceMaps();
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(maps[0].physical, row.window);
        EXPECT_EQ(maps[0].asked, 4096u);
    }
    // A write reaches the function it names, not its twin on the other segment.
    HWA_DEVICE_LOCATION seg1 = Bare(1, 2, 0, 0);
    ASSERT_EQ(HwaWritePciExConfigDword(&seg1, 15, 0x22), 0u);
    EXPECT_EQ(Machine().configRead({1, 2, 0, 0}, 0x3C, 1), 0x22u);
    // The twin's interrupt line still reads 0xFF and not the 0x22 just written to segment 1.
    EXPECT_EQ(Machine().configRead({0, 2, 0, 0}, 0x3C, 1), 0xFFu);
    // A bus no allocation covers is refused; nothing is mapped.
    hwahost::sim::ClearTrace();
    // Segment 0 is covered up to bus 0x7F, so 0x80 is the first bus outside.
    HWA_DEVICE_LOCATION uncovered = Bare(0, 0x80, 0, 0);
    u32 value = 0;
    EXPECT_EQ(HwaReadPciExConfigDword(&uncovered, 0, &value), HWA_ACPI_TABLE_NOT_FOUND);
    EXPECT_EQ(CountRequests(pcitest::kGeneralCode, kMap), 0u);
    u64 root = 0;
    ASSERT_EQ(HwaGetPciExpressRootBaseAddress(&root), 0u);
    // The root address is the base of the first allocation. It lies above 4 GiB, so it would be
    // lost in a 32-bit variable.
    EXPECT_EQ(root, 0x1000000000ull);
}

// A block read is a series of single dword reads, one driver request each, and it ends with the
// status of the first one that fails.
TEST_F(PciTest, DwordReadsStopAtTheFirstFailure) {
    HWA_DEVICE_LOCATION l = Bare(0, 1, 0, 0);
    // The fill pattern shows that the call writes every dword; 1024 of them make up the 4096 bytes
    // of extended configuration space.
    std::vector<u32> space(1024, 0xA5A5A5A5u);
    ASSERT_EQ(HwaReadPciExConfigDwords(&l, space.data(), 1024), 0u);
    for (u32 i = 0; i < 1024; i++)
        ASSERT_EQ(space[i], Machine().configRead(kCard, std::uint16_t(4 * i), 4)) << i;
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciReadDword), 1024u);

    // The count must lie in 1 to 1024 and a dword index below 1024; anything else returns 1.
    EXPECT_EQ(HwaReadPciExConfigDwords(&l, space.data(), 0), 1u);
    EXPECT_EQ(HwaReadPciExConfigDwords(&l, space.data(), 1025), 1u);
    EXPECT_EQ(HwaReadPciExConfigDword(&l, 1024, space.data()), 1u);
    EXPECT_EQ(HwaWritePciExConfigDword(&l, 1024, 0), 1u);

    // Neither the driver nor ECAM can serve: the first dword fails and the rest stay cleared.
    Start(WithDriver("fail", "mcfg = false\n"));
    // Filled again, so the zeros found below must come from the call, which clears the buffer
    // before it reads.
    std::fill(space.begin(), space.end(), 0xA5A5A5A5u);
    EXPECT_EQ(HwaReadPciExConfigDwords(&l, space.data(), 1024), HWA_ACPI_TABLE_NOT_FOUND);
    EXPECT_EQ(space[0], 0xFFFFFFFFu);
    EXPECT_EQ(space[1], 0u);
    EXPECT_EQ(space[1023], 0u);
    // One request instead of 1024: the loop did not go on after the failing dword.
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciReadDword), 1u);
}

// These calls map the function's window and copy bytes, even though the driver of this machine
// would serve configuration requests.
TEST_F(PciTest, EcamByteRanges) {
    HWA_DEVICE_LOCATION l = Bare(0, 2, 0, 0);
    u8 bytes[16] = {};
    // The copies are the expected lengths of the single transfers. A range is cut into pieces of
    // at most 4 bytes counted from its own start, so 4 bytes at offset 2 are one transfer, 8 bytes
    // are two, and a rest of 3 stays one.
    struct Row {
        u32 offset, length;
        std::vector<std::uint64_t> copies;
    } rows[] = {
        {2, 4, {4}},
        {4, 8, {4, 4}},
        {0, 3, {3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        hwahost::sim::ClearTrace();
        ASSERT_EQ(HwaReadPciExConfigBuffer(&l, row.offset, row.length, bytes), 0u);
        EXPECT_EQ(kestrup_test::TraceCopyLengths(hwahost::TraceKind::CopyKtoU), row.copies);
        for (u32 i = 0; i < row.length; i++)
            EXPECT_EQ(bytes[i], Machine().configRead(kRouteRecorder, std::uint16_t(row.offset + i), 1)) << i;
    }

    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaWritePciExConfig16(&l, 0x3C, 0x0109), 0u);
    EXPECT_EQ(Machine().configRead(kRouteRecorder, 0x3C, 2), 0x0109u);
    ASSERT_EQ(HwaWritePciExConfig8(&l, 0x3C, 0x0A), 0u);
    EXPECT_EQ(Machine().configRead(kRouteRecorder, 0x3C, 1), 0x0Au);
    // Mask 5 selects bytes 0 and 2 of dword 15. They are not adjacent, so 0x0B to 0x3C and 0x00 to
    // 0x3E go out as two separate writes.
    ASSERT_EQ(HwaWritePciExConfigBytes32(&l, 0x0F, 0x5, 0x0000000B), 0u);
    EXPECT_EQ(Machine().configRead(kRouteRecorder, 0x3C, 1), 0x0Bu);
    EXPECT_EQ(kestrup_test::TraceCopyLengths(hwahost::TraceKind::CopyUtoK).size(), 4u)
        << "2-byte, 1-byte, then two 1-byte range writes";

    EXPECT_EQ(HwaReadPciExConfigspace(&l, 4096, 1, bytes), 1u);
    // Offset and length are checked together: 4000 + 97 is 4097, one byte past the end, although
    // each value alone is in range.
    EXPECT_EQ(HwaReadPciExConfigspace(&l, 4000, 97, bytes), 1u);
    EXPECT_EQ(HwaReadPciExConfigspace(&l, 0, 4, nullptr), 1u);
    EXPECT_EQ(HwaWritePCiExConfigSpace(&l, 4095, 2, bytes), 1u);
    EXPECT_EQ(HwaWritePciExConfig16(&l, 4095, 0), 1u);
    EXPECT_EQ(HwaWritePciExConfig8(&l, 4096, 0), 1u);
    EXPECT_EQ(HwaReadPciExConfig32(&l, 1024, nullptr), 1u);
    // The last byte of the space is still accepted, which fixes the limit from the other side.
    ASSERT_EQ(HwaWritePciExConfig8(&l, 4095, 0), 0u);
}

TEST_F(PciTest, CapabilityWalkThroughTheExtendedRoute) {
    HWA_DEVICE_LOCATION card = Bare(0, 1, 0, 0);
    u32 offset = 0;
    ASSERT_EQ(HwaGetPciCapabilityOffset(&card, HWA_PCI_CAPABILITY_PCI_EXPRESS, &offset), 0u);
    EXPECT_EQ(offset, Machine().configSpace(kCard)->findCapability(0x10));
    // The result is a status and not a truth value: 0 means that the function is PCI Express
    // capable.
    EXPECT_EQ(HwaIsPciExpressCapable(&card), 0u);
    EXPECT_EQ(HwaGetPciCapabilityOffset(&card, 0x11, &offset), HWA_PCI_CAPABILITY_NOT_FOUND);

    // A first pointer of 0 ends the walk at once (the host bridge has no list).
    hwahost::sim::ClearTrace();
    HWA_DEVICE_LOCATION hostBridge = Bare(0, 0, 0, 0);
    EXPECT_EQ(HwaGetPciCapabilityOffset(&hostBridge, 0x10, &offset), HWA_PCI_CAPABILITY_NOT_FOUND);
    // The walk costs a single dword read when there is no list to follow.
    EXPECT_EQ(CountRequests(pcitest::kPciCode, kPciReadDword), 1u);
    HWA_DEVICE_LOCATION legacy = Bare(0, 0, 0x1F, 0);
    EXPECT_EQ(HwaIsPciExpressCapable(&legacy), HWA_PCI_CAPABILITY_NOT_FOUND);

    // A list that points back on itself ends too.
    hwasim::ConfigSpace& c = *Machine().configSpace(kCard1);
    // The byte after a capability's id is its next pointer. Setting it to the first pointer, held
    // at 0x34, closes the list into a ring. The raw setter is used because the pointer is
    // read-only to ordinary configuration writes.
    const std::uint16_t last = c.findCapability(0x10);
    c.setRaw8(std::uint16_t(last + 1), c.raw8(0x34));
    hwahost::sim::ClearTrace();
    HWA_DEVICE_LOCATION looping = Bare(0, 1, 0, 1);
    // The id 0x11 is not in the ring, so only the walk's own step limit ends the search; the bound
    // below allows two dword reads per step.
    EXPECT_EQ(HwaGetPciCapabilityOffset(&looping, 0x11, &offset), HWA_PCI_CAPABILITY_NOT_FOUND);
    EXPECT_LE(CountRequests(pcitest::kPciCode, kPciReadDword), 2u * HWA_PCI_MAX_CAPABILITIES);
}

TEST_F(PciTest, ExtendedBusScan) {
    u32 count = 0;
    EXPECT_EQ(HwaScanPciExBus(nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    // The extended route finds as many functions as the scan through the ports.
    EXPECT_EQ(count, 7u);
    std::vector<HWA_DEVICE_LOCATION> list(8);
    std::memset(list.data(), 0, list.size() * sizeof(HWA_DEVICE_LOCATION));
    count = 8;
    EXPECT_EQ(HwaScanPciExBus(list.data(), &count), 0u);
    EXPECT_EQ(count, 7u);
    // The sixth entry is function 1 of the card, so the scan also looks past function 0 of a
    // device.
    EXPECT_EQ(list[5].Location, HWA_MAKE_LOCATION(0, 1, 0, 1));
}

} // namespace
