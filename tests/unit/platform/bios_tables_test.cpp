// Firmware tables through the kernel driver: each table found where the machine puts it, the
// callers' buffer rules, and missing or malformed tables.
#include "hwastatus.h"
#include "pci_fixture.h"

namespace {

using pcitest::PciTest;

std::vector<std::uint8_t> Memory(u64 pa, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    hwahost::sim::CurrentMachine().physReadBlock(pa, bytes.data(), length);
    return bytes;
}

// A small machine with the [firmware] keys given; a function at 03:00.0 for the iBFT.
std::string Firmware(const std::string& keys, const std::string& memory = "") {
    return "[firmware]\n" + keys + "\n" + memory + "\n" +
           kestrup_test::PciEntry(kestrup_test::ModelFunction("null-endpoint", "0000:03:00.0"));
}

TEST_F(PciTest, EachTableIsFoundWhereTheMachinePutsIt) {
    const hwasim::FirmwareLayout at = Machine().firmwareLayout();
    EXPECT_EQ(HwaIsMcfgTablePresent(), 0u);
    EXPECT_EQ(HwaIsAsfTablePresent(), 0u);
    EXPECT_EQ(_HwaFindRsdp(0xE0000), at.rsdp);
    u32 length = 0;
    EXPECT_EQ(_HwaFindAsfTable(&length, 0xE0000), at.asf);
    EXPECT_EQ(length, 52u);
    EXPECT_EQ(_HwaGetMcfgBaseAddress(), 0xE0000000u);
    HWA_MCFG_ALLOCATION allocations[4];
    ASSERT_EQ(_HwaReadMcfgAllocations(allocations, 4), 2u);
    EXPECT_EQ(allocations[1].BaseAddress, 0xD0000000u);
    EXPECT_EQ(allocations[1].Segment, 1u);
    EXPECT_EQ(allocations[1].EndBus, 15u);

    // SMBIOS: the entry point alone, the size question, then the structure table.
    HWA_SMBIOS_ENTRY_POINT entry;
    ASSERT_EQ(HwaGetSmbiosTable(&entry, nullptr, nullptr), 0u);
    EXPECT_EQ(std::memcmp(entry.Anchor, "_SM_", 4), 0);
    EXPECT_EQ(entry.StructureTableAddress, at.smbiosTable);
    const u32 tableLength = entry.StructureTableLength;
    std::vector<std::uint8_t> table(tableLength + 16, 0xEE);
    length = 0;
    EXPECT_EQ(HwaGetSmbiosTable(&entry, table.data(), &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, tableLength);
    length = 0;
    EXPECT_EQ(HwaGetSmbiosTable(&entry, nullptr, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, tableLength);
    EXPECT_EQ(HwaGetSmbiosTable(&entry, table.data(), nullptr), 1u);
    EXPECT_EQ(HwaGetSmbiosTable(nullptr, nullptr, nullptr), 1u);
    length = u32(table.size());
    ASSERT_EQ(HwaGetSmbiosTable(&entry, table.data(), &length), 0u);
    EXPECT_EQ(length, tableLength);
    EXPECT_EQ(std::vector<std::uint8_t>(table.begin(), table.begin() + tableLength),
              Memory(at.smbiosTable, tableLength));
    EXPECT_EQ(table[tableLength], 0xEE) << "nothing beyond the table";

    // $PIR: the same rules.
    const u32 pirSize = Memory(at.pir + 6, 2)[0] | Memory(at.pir + 7, 1)[0] << 8;
    std::vector<std::uint8_t> pir(pirSize, 0);
    EXPECT_EQ(HwaGetPirTable(pir.data(), nullptr), 1u);
    length = 16;
    EXPECT_EQ(HwaGetPirTable(pir.data(), &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, pirSize);
    EXPECT_EQ(HwaGetPirTable(nullptr, &length), 1u);
    ASSERT_EQ(HwaGetPirTable(pir.data(), &length), 0u);
    EXPECT_EQ(pir, Memory(at.pir, pirSize));

    // iBFT naming 02:00.0 as NIC 1.
    EXPECT_EQ(_HwaFindIbft(), at.ibft);
    u32 word = HWA_MAKE_LOCATION(0, 2, 0, 0);
    CaptureDebug(HWA_DEBUG_INIT);
    EXPECT_TRUE(HwaIsIscsiBootAdapter(&word));
    const std::vector<std::string> lines = DebugLines();
    EXPECT_EQ(Count(lines, "Testing against nic 1 @ b/d/f = 2/0/0"), 1u);
    EXPECT_EQ(Count(lines, "iSCSI table was Found"), 1u);
    word = HWA_MAKE_LOCATION(0, 1, 0, 0);
    EXPECT_FALSE(HwaIsIscsiBootAdapter(&word));
    EXPECT_EQ(Count(DebugLines(), "Testing against nic 2 @ b/d/f = 255/31/7"), 1u);
    EXPECT_FALSE(HwaIsIscsiBootAdapter(nullptr));
}

TEST_F(PciTest, MissingTables) {
    Start(Firmware("acpi = false\nsmbios = false\n"));
    EXPECT_EQ(HwaIsMcfgTablePresent(), HWA_RSDP_TABLE_NOT_FOUND);
    EXPECT_EQ(HwaIsAsfTablePresent(), HWA_RSDP_TABLE_NOT_FOUND);
    EXPECT_EQ(_HwaFindAsfTable(nullptr, 0xE0000), 0u);
    EXPECT_EQ(_HwaGetMcfgBaseAddress(), 0u);
    HWA_SMBIOS_ENTRY_POINT entry;
    EXPECT_EQ(HwaGetSmbiosTable(&entry, nullptr, nullptr), HWA_NOT_IMPLEMENTED);
    u32 length = 0;
    EXPECT_EQ(HwaGetPirTable(nullptr, &length), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaFindIbft(), 0u);
    CaptureDebug(HWA_DEBUG_INIT);
    u32 word = HWA_MAKE_LOCATION(0, 3, 0, 0);
    EXPECT_FALSE(HwaIsIscsiBootAdapter(&word));
    EXPECT_EQ(Count(DebugLines(), "iSCSI table was Not Found"), 1u);

    // An RSDP without MCFG and ASF!.
    Start(Firmware("mcfg = false\n"));
    EXPECT_EQ(HwaIsMcfgTablePresent(), HWA_ACPI_TABLE_NOT_FOUND);
    EXPECT_EQ(HwaIsAsfTablePresent(), HWA_ACPI_TABLE_NOT_FOUND);
}

TEST_F(PciTest, MalformedTablesAreRefusedWithoutReadingPastThem) {
    const struct {
        const char* keys;
        const char* line;
    } rsdts[] = {
        {"asf = true\nrsdt_length = 20\n", "RSDT length of 20 bytes not valid."},
        {"asf = true\nrsdt_length = 0xFFFFFFF0\n", "RSDT length of 4294967280 bytes not valid."},
        {"asf = true\nrsdt_signature = \"XSDT\"\n", nullptr},
    };
    for (const auto& row : rsdts) {
        SCOPED_TRACE(row.keys);
        Start(Firmware(row.keys));
        CaptureDebug();
        EXPECT_EQ(HwaIsAsfTablePresent(), HWA_ACPI_TABLE_NOT_FOUND);
        if (row.line != nullptr) {
            EXPECT_EQ(Count(DebugLines(), row.line), 1u);
        }
        for (const kestrup_test::TraceMapping& m : kestrup_test::TraceMaps()) {
            EXPECT_LT(m.asked, 0x80000000u)
                << "no mapping of the claimed length, at 0x" << std::hex << m.physical;
        }
    }

    // An MCFG cut short of its first allocation holds no base.
    Start(Firmware("mcfg_length = 50\n"));
    EXPECT_EQ(_HwaGetMcfgBaseAddress(), 0u);
    EXPECT_EQ(HwaIsMcfgTablePresent(), HWA_ACPI_TABLE_NOT_FOUND);
    HWA_DEVICE_LOCATION l = pcitest::Bare(0, 3, 0, 0);
    u32 value = 0;
    EXPECT_EQ(HwaReadPciExConfig32(&l, 0, &value), HWA_ACPI_TABLE_NOT_FOUND);

    // A $PIR candidate of 32 bytes is skipped for the real table behind it.
    Start(Firmware("pir = true\npir_decoy = true\n"));
    CaptureDebug();
    u32 length = 0;
    EXPECT_EQ(HwaGetPirTable(nullptr, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 48u) << "one slot entry, for 03:00";
    EXPECT_EQ(Count(DebugLines(), "IRQ table size of 32 bytes not valid."), 1u);

    // An iBFT of another maker is not ours.
    Start(Firmware("ibft = true\nibft_nic1 = \"03:00.0\"\nibft_oem = \"OTHER\"\n"));
    CaptureDebug(HWA_DEBUG_INIT);
    EXPECT_EQ(_HwaFindIbft(), 0u);
    EXPECT_EQ(Count(DebugLines(), "OEM ID did not match (OTHER)"), 1u);
}

TEST_F(PciTest, AnIbftAtTheEndOfAHalvedChunkIsFound) {
    // The driver maps at most 128 KiB at once: 0x60000 and 0x30000 fail, 0x18000 bytes are scanned
    // per chunk. The table lies in the last 470 bytes of the first chunk.
    Start(Firmware("ibft = 0xB7F00\nibft_nic1 = \"03:00.0\"\n", "[memory]\nmap_limit = \"128K\"\n"));
    CaptureDebug(HWA_DEBUG_INIT);
    EXPECT_EQ(_HwaFindIbft(), 0xB7F00u);
    EXPECT_EQ(Count(DebugLines(), "Scanning low mem for iBFT table in 98304 byte chunks"), 1u);
    u32 word = HWA_MAKE_LOCATION(0, 3, 0, 0);
    EXPECT_TRUE(HwaIsIscsiBootAdapter(&word));

    // Nothing can be mapped at all: no table, and a message saying why.
    Start(Firmware("ibft = 0xB7F00\n"));
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    CaptureDebug(HWA_DEBUG_INIT);
    EXPECT_EQ(_HwaFindIbft(), 0u);
    EXPECT_EQ(Count(DebugLines(), "HwaMmapFailed, cannot look for iSCSI table"), 1u);
}

} // namespace
