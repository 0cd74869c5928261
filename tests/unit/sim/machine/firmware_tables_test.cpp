// The machine's firmware tables: where a description puts them, their layouts and checksums, the
// knobs that make them malformed, and the problems that stop a load.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "kestrup_test_paths.h"
#include "test_machine.h"

using namespace hwasim;

namespace {

// Loads small machine descriptions from text, then reads the resulting tables back out of the
// machine's physical memory and checks them byte by byte. Where a table should be comes from
// firmwareLayout(); what it should hold comes from the table format, from acpiTable() or from a
// signature scan of the BIOS area. The helpers below copy a block, decode its fields and add up
// its checksum. A refused description gives a null machine and an error text, so a test asserts
// the machine before touching it.
std::unique_ptr<Machine> Load(const std::string& text, std::string* error, const std::string& baseDir = "") {
    RegisterBuiltinModels();
    static const HostSchema schema;
    return Machine::LoadText(text, baseDir, schema, error);
}

// The result is a copy, so a later rebuild of the tables does not change bytes already read.
std::vector<std::uint8_t> Read(Machine& m, std::uint64_t pa, std::size_t len) {
    std::vector<std::uint8_t> b(len);
    m.physReadBlock(pa, b.data(), len);
    return b;
}
// Copies the bytes instead of casting the pointer, because a field may sit at an offset not
// aligned for its type. The value comes out in the host's byte order, and nothing checks the
// bounds: at + 4 must not exceed b.size().
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
// Adds the half-open range [from, to) modulo 256. A table whose checksum byte is right sums to 0,
// for example 0xF0 + 0x10 = 0x100, which the cast cuts to 0.
std::uint8_t Sum(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
    std::uint8_t s = 0;
    for (std::size_t i = from; i < to; ++i)
        s = std::uint8_t(s + b[i]);
    return s;
}
// Takes an explicit length, so zero bytes inside the range stay part of the string.
std::string Text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// Addresses in the BIOS area where a 4-byte signature starts on a 16-byte boundary.
std::vector<std::uint64_t> FindSignature(Machine& m, const char* signature) {
    std::vector<std::uint64_t> out;
    // 0x60000 bytes from 0xA0000 reach exactly to 1 MiB. A table at 0xF0F00 is met at offset
    // 0x50F00, and the hits come out in ascending order.
    const auto area = Read(m, 0xA0000, 0x60000);
    for (std::size_t at = 0; at + 4 <= area.size(); at += 16)
        if (std::memcmp(area.data() + at, signature, 4) == 0)
            out.push_back(0xA0000 + at);
    return out;
}

// A file that cannot be opened gives an empty string and no error here; the mistake then shows in
// the expectations of the calling test.
std::string ExampleBus() {
    std::ifstream in(std::string(KESTRUP_SOURCE_DIR) + "/machines/example-bus/machine.toml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FirmwareTables, ALoadedMachineHasTheDefaultTablesAndAnEmptyOneNone) {
    std::string error;
    auto m = Load("[machine]\nname = \"fw\"\n", &error);
    ASSERT_TRUE(m) << error;
    const FirmwareLayout& at = m->firmwareLayout();

    // RSDP at 0xF0000, revision 0, naming the RSDT; checksum over its 20 bytes.
    ASSERT_EQ(at.rsdp, 0xF0000u);
    // 20 bytes is the ACPI 1.0 form of the RSDP, with the 32-bit RSDT address at offset 16.
    const auto rsdp = Read(*m, at.rsdp, 20);
    EXPECT_EQ(Text(rsdp, 0, 8), "RSD PTR ");
    EXPECT_EQ(Sum(rsdp, 0, 20), 0);
    EXPECT_EQ(U32(rsdp, 16), at.rsdt);

    // RSDT listing the MCFG, which is also what the operating system hands out.
    const auto rsdt = Read(*m, at.rsdt, 40);
    EXPECT_EQ(Text(rsdt, 0, 4), "RSDT");
    // A 36-byte ACPI header and one 4-byte table address make 40; the address of the first listed
    // table is therefore at offset 36.
    EXPECT_EQ(U32(rsdt, 4), 40u);
    EXPECT_EQ(Sum(rsdt, 0, 40), 0);
    EXPECT_EQ(U32(rsdt, 36), at.mcfg);
    const std::vector<std::uint8_t>* mcfg = m->acpiTable("MCFG");
    ASSERT_NE(mcfg, nullptr);
    // 36 bytes of header, 8 reserved and 16 for the one allocation make 60. The allocation starts
    // at 44: base address in 8 bytes, segment at 52, first bus at 54, last bus at 55.
    ASSERT_EQ(mcfg->size(), 60u);
    // The bytes in physical memory and those handed out by acpiTable() must not drift apart.
    EXPECT_EQ(Read(*m, at.mcfg, 60), *mcfg);
    EXPECT_EQ(Sum(*mcfg, 0, 60), 0);
    EXPECT_EQ(U32(*mcfg, 44), 0xE0000000u); // the default ECAM window
    EXPECT_EQ(U32(*mcfg, 48), 0u);
    EXPECT_EQ(U16(*mcfg, 52), 0u);
    EXPECT_EQ((*mcfg)[54], 0u);
    EXPECT_EQ((*mcfg)[55], 255u);
    EXPECT_EQ(m->acpiTable("ASF!"), nullptr);

    // SMBIOS 2.7 entry point at 0xF0800, both checksums, structure table ending with type 127.
    ASSERT_EQ(at.smbiosEntry, 0xF0800u);
    const auto entry = Read(*m, at.smbiosEntry, 31);
    EXPECT_EQ(Text(entry, 0, 4), "_SM_");
    EXPECT_EQ(Text(entry, 0x10, 5), "_DMI_");
    EXPECT_EQ(Sum(entry, 0, 31), 0);
    // The second checksum covers just the 15 bytes from "_DMI_" on. Since the whole 31 bytes sum
    // to 0 as well, the first 16 must also do so.
    EXPECT_EQ(Sum(entry, 0x10, 31), 0);
    EXPECT_EQ(entry[6], 2);
    EXPECT_EQ(entry[7], 7);
    // The entry point gives the table's length, which sizes the read of the structure table below.
    const std::uint16_t tableLength = U16(entry, 0x16);
    EXPECT_EQ(U32(entry, 0x18), at.smbiosTable);
    EXPECT_EQ(U16(entry, 0x1C), 3u);
    const auto table = Read(*m, at.smbiosTable, tableLength);
    EXPECT_EQ(table[0], 0u); // BIOS information first
    // Type 127, length 4, handle 0x0002, then the two zero bytes that end a structure without
    // strings. The length 6 is spelled out because the literal would otherwise stop at its first
    // zero.
    EXPECT_EQ(Text(table, table.size() - 6, 6), std::string("\x7F\x04\x02\x00\x00\x00", 6));

    EXPECT_TRUE(FindSignature(*m, "$PIR").empty());
    EXPECT_TRUE(FindSignature(*m, "iBFT").empty());

    // No description is loaded here, so no tables are built: addresses in the layout stay 0 and
    // the RSDP's usual place reads as zeros.
    auto empty = Machine::Empty();
    EXPECT_EQ(empty->acpiTable("MCFG"), nullptr);
    EXPECT_EQ(empty->firmwareLayout().rsdp, 0u);
    EXPECT_EQ(empty->physRead(0xF0000, 8), 0u);
}

// Depends on the example machine's own file: a change to its ECAM windows, its functions or its
// firmware keys has to be matched in the numbers below.
TEST(FirmwareTables, EveryTableWhereTheExampleMachinePutsIt) {
    std::string error;
    auto m = Load(ExampleBus(), &error);
    ASSERT_TRUE(m) << error;
    const FirmwareLayout& at = m->firmwareLayout();

    // The MCFG has one allocation per ECAM window; the RSDT lists MCFG and ASF!.
    const std::vector<std::uint8_t>* mcfg = m->acpiTable("MCFG");
    ASSERT_NE(mcfg, nullptr);
    // 44 bytes before the allocations plus two of 16 make 76, so the second allocation starts at
    // offset 60, with its segment at 68 and its buses at 70 and 71.
    ASSERT_EQ(mcfg->size(), 76u);
    EXPECT_EQ(U32(*mcfg, 60), 0xD0000000u);
    EXPECT_EQ(U16(*mcfg, 68), 1u);
    EXPECT_EQ((*mcfg)[70], 0u);
    EXPECT_EQ((*mcfg)[71], 15u);
    const auto rsdt = Read(*m, at.rsdt, 44);
    EXPECT_EQ(U32(rsdt, 4), 44u);
    EXPECT_EQ(U32(rsdt, 36), at.mcfg);
    EXPECT_EQ(U32(rsdt, 40), at.asf);
    const auto asf = Read(*m, at.asf, 52);
    EXPECT_EQ(Text(asf, 0, 4), "ASF!");
    EXPECT_EQ(U32(asf, 4), 52u);
    EXPECT_EQ(Sum(asf, 0, 52), 0);

    // $PIR: one slot entry per device of segment 0 (00:00, 00:1c, 00:1d, 00:1f, 01:00, 02:00).
    ASSERT_EQ(FindSignature(*m, "$PIR"), std::vector<std::uint64_t>{at.pir});
    const auto pirHeader = Read(*m, at.pir, 32);
    // The header is read first because its size field, at offset 6, says how many bytes the
    // checksum covers. Six devices give 32 + 6 * 16 = 128.
    const std::uint16_t pirSize = U16(pirHeader, 6);
    EXPECT_EQ(pirSize, 32u + 6 * 16);
    EXPECT_EQ(Sum(Read(*m, at.pir, pirSize), 0, pirSize), 0);

    // iBFT: the maker's OEM id, NIC 1 = 02:00.0, NIC 2 absent.
    ASSERT_EQ(FindSignature(*m, "iBFT"), std::vector<std::uint64_t>{at.ibft});
    const auto ibft = Read(*m, at.ibft, 480);
    EXPECT_EQ(Text(ibft, 10, 6), "ORVANE");
    // A PCI location is packed as bus << 8 | device << 3 | function, so 02:00.0 becomes 0x0200;
    // 0xFFFF marks the NIC that is absent.
    EXPECT_EQ(U16(ibft, 248), 0x0200u);
    EXPECT_EQ(U16(ibft, 408), 0xFFFFu);
    EXPECT_EQ(Sum(ibft, 0, 480), 0);
}

TEST(FirmwareTables, KnobsMakeTablesMalformedOnPurpose) {
    std::string error;
    auto m = Load(R"([firmware]
mcfg_length = 40
rsdt_length = 20
pir = 0xF2000
pir_decoy = true
ibft = 0xA8000
ibft_oem = "OTHER"
)",
                  &error);
    ASSERT_TRUE(m) << error;
    const FirmwareLayout& at = m->firmwareLayout();
    const std::vector<std::uint8_t>* mcfg = m->acpiTable("MCFG");
    ASSERT_NE(mcfg, nullptr);
    // 40 bytes end before the first allocation at offset 44. The length field and the size of the
    // handed-out table shrink together, whereas the RSDT's 20 is even less than its own 36-byte
    // header.
    EXPECT_EQ(mcfg->size(), 40u);
    EXPECT_EQ(U32(*mcfg, 4), 40u);
    EXPECT_EQ(U32(Read(*m, at.rsdt, 8), 4), 20u);
    // The decoy comes first in the BIOS area and has no slot entry.
    EXPECT_EQ(FindSignature(*m, "$PIR"), (std::vector<std::uint64_t>{0xF0F00, 0xF2000}));
    // A size of 32 is the header alone.
    EXPECT_EQ(U16(Read(*m, 0xF0F00, 8), 6), 32u);
    // An iBFT in the hole below the BIOS area makes that range ROM.
    EXPECT_EQ(m->regionAt(0xA0000), RegionKind::Rom);
    EXPECT_EQ(FindSignature(*m, "iBFT"), std::vector<std::uint64_t>{0xA8000});
    // The OEM id field is six characters wide, so the five-letter name is padded with a space.
    EXPECT_EQ(Text(Read(*m, 0xA8000, 16), 10, 6), "OTHER ");
}

TEST(FirmwareTables, AnSmbiosStructureTableFromAFile) {
    const auto dir = kestrup_test::ScratchDir("kestrup-firmware");
    // Two structures: type 1 with the string "A" takes 4 + 3 = 7 bytes, the end marker 4 + 2 = 6,
    // together 13. The literal is split before the A because \x00A would be read as one
    // hexadecimal escape.
    const std::string raw("\x01\x04\x10\x00"
                          "A\0\0"
                          "\x7F\x04\x11\x00\0\0",
                          13);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the load opens it.
    std::ofstream(dir / "smbios.bin", std::ios::binary) << raw;
    std::string error;
    auto m = Load("[firmware]\nsmbios = 0xE0000\nsmbios_version = \"2.4\"\nsmbios_file = \"smbios.bin\"\n",
                  &error, dir.string());
    ASSERT_TRUE(m) << error;
    const auto entry = Read(*m, 0xE0000, 31);
    EXPECT_EQ(entry[7], 4);
    EXPECT_EQ(U16(entry, 0x16), raw.size());
    // The count does not come from the description: it is found by walking the structures in the
    // file.
    EXPECT_EQ(U16(entry, 0x1C), 2u);
    EXPECT_EQ(U16(entry, 8), 7u); // the largest structure, strings included
    const auto table = Read(*m, U32(entry, 0x18), raw.size());
    EXPECT_EQ(std::string(table.begin(), table.end()), raw);
}

TEST(FirmwareTables, ProblemsNameTheFileLineAndKey) {
    // The rows not about placement sit just past a limit: 0xF1008 is 8 bytes off a 16-byte
    // boundary, and 61 is one more than the 60-byte MCFG of a machine with one ECAM window. The
    // SMBIOS row collides with the RSDP at its default address 0xF0000.
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"[firmware]\npir = 0xF1008\n",
         "machine.toml:2: bad value for 'firmware.pir': expected an address aligned to 16 bytes"},
        {"[firmware]\nasf = true\nsmbios = 0xF0000\n",
         "machine.toml:3: bad value for 'firmware.smbios': the SMBIOS entry point overlaps the RSDP (rsdp)"},
        {"[firmware]\nacpi_tables = 0xD0000000\n",
         "machine.toml:2: bad value for 'firmware.acpi_tables': the MCFG must lie in RAM or ROM"},
        {"[firmware]\nibft = 0x90000\n", "machine.toml:2: bad value for 'firmware.ibft': expected an address "
                                         "from 0xA0000 with the table ending below 1 MiB"},
        {"[firmware]\nrsdt_signature = \"RS\"\n",
         "machine.toml:2: bad value for 'firmware.rsdt_signature': expected four characters"},
        {"[firmware]\nsmbios_version = \"3.0\"\n", "machine.toml:2: bad value for 'firmware.smbios_version': "
                                                   "expected a 2.x version (the 31-byte entry point)"},
        {"[firmware]\nmcfg_length = 61\n",
         "machine.toml:2: bad value for 'firmware.mcfg_length': expected 1 to 60 (the MCFG's own length)"},
        {"[firmware]\nibft_nic1 = \"3:0\"\n",
         "machine.toml:2: bad value for 'firmware.ibft_nic1': expected a PCI location such as \"03:00.0\""},
        {"[firmware]\nxsdt = true\n", "machine.toml:2: unknown key 'firmware.xsdt'"},
        {"[memory]\nmap_limit = 100\n",
         "machine.toml:2: bad value for 'memory.map_limit': expected 0 (no limit) or at least 4096"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        EXPECT_EQ(Load(row.text, &error), nullptr);
        EXPECT_EQ(error, row.error);
    }
}

// Builds three times on one machine object, so leftovers of an earlier build would show up in the
// scan or in the reads.
TEST(FirmwareTables, ARebuildClearsWhatTheEarlierBuildPlaced) {
    auto m = Machine::Empty();
    FirmwareConfig config;
    config.pir = 0xF1000;
    std::string error;
    ASSERT_TRUE(m->setFirmware(config, &error)) << error;
    EXPECT_EQ(FindSignature(*m, "$PIR"), std::vector<std::uint64_t>{0xF1000});
    config.pir = 0xF3000;
    // With ACPI off, the second build must also take away the RSDP in memory and the MCFG that
    // acpiTable() hands out.
    config.acpi = false;
    ASSERT_TRUE(m->setFirmware(config, &error)) << error;
    EXPECT_EQ(FindSignature(*m, "$PIR"), std::vector<std::uint64_t>{0xF3000});
    EXPECT_EQ(m->physRead(0xF0000, 8), 0u);
    EXPECT_EQ(m->acpiTable("MCFG"), nullptr);

    // A build that fails leaves no table behind.
    config.smbios = 0xF3000;
    EXPECT_FALSE(m->setFirmware(config, &error));
    // The configuration was passed in directly, so the message starts with the field's name and
    // has no file or line.
    EXPECT_EQ(error, "pir: the $PIR table overlaps the SMBIOS entry point (smbios)");
    // The table of the previous, successful build stood at 0xF3000 too; it is not restored after
    // the failure.
    EXPECT_TRUE(FindSignature(*m, "$PIR").empty());
}

} // namespace
