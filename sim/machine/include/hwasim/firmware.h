// The machine's platform firmware tables: ACPI RSDP, RSDT, MCFG and ASF!, the SMBIOS 2.x entry point
// and structure table, the PCI interrupt routing table ($PIR) and the iSCSI Boot Firmware Table
// (iBFT). They are built from a FirmwareConfig into the machine's ROM and RAM, with valid checksums,
// in their published layouts; a few knobs make them malformed on purpose for tests.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hwasim/types.h"

namespace hwasim {

class Machine;

struct FirmwareConfig {
    // ACPI: the RSDP (20 bytes, revision 0) at `rsdp`, 16-aligned below 1 MiB; the RSDT and the
    // tables it lists (MCFG, ASF!) from `acpiTables` on (default: rsdp + 0x40), each 16-aligned.
    bool acpi = true;
    std::uint64_t rsdp = 0xF0000;
    std::optional<std::uint64_t> acpiTables;
    // The MCFG: one allocation per ECAM window of the machine, in order.
    bool mcfg = true;
    // Cuts the MCFG to this many bytes (its length field says so too): a malformed table.
    std::optional<std::uint32_t> mcfgLength;
    bool asf = false;
    // Malformed RSDT: the length field and the signature written into its header.
    std::optional<std::uint32_t> rsdtLength;
    std::string rsdtSignature = "RSDT";

    // SMBIOS: the entry point at `smbios` (16-aligned), the structure table at `smbiosTable`
    // (default: right after the entry point); its structures from `smbiosFile` (raw bytes) or a
    // minimal set (BIOS information, system information, end of table).
    std::optional<std::uint64_t> smbios = 0xF0800;
    std::optional<std::uint64_t> smbiosTable;
    unsigned smbiosMajor = 2;
    unsigned smbiosMinor = 7;
    std::string smbiosFile;

    // $PIR at `pir` (16-aligned), one slot entry per PCI device; `pirDecoy` places a header whose
    // size (32) names no slot entry, which readers must skip.
    std::optional<std::uint64_t> pir;
    std::optional<std::uint64_t> pirDecoy;

    // iBFT at `ibft` (16-aligned, 0xA0000..0xFFFFF; ROM is added at 0xA0000..0xDFFFF when it lies
    // in that hole), naming NIC 1 and NIC 2 by bus, device and function; `ibftOem` fills the
    // six-byte OEM id field.
    std::optional<std::uint64_t> ibft;
    std::optional<Bdf> ibftNic1;
    std::optional<Bdf> ibftNic2;
    std::string ibftOem = "ORVANE";
};

// Where the tables went (0: not built).
struct FirmwareLayout {
    std::uint64_t rsdp = 0, rsdt = 0, mcfg = 0, asf = 0;
    std::uint64_t smbiosEntry = 0, smbiosTable = 0;
    std::uint64_t pir = 0, pirDecoy = 0;
    std::uint64_t ibft = 0;
};

// The outcome of building: the ACPI tables as the operating system hands them out (by signature),
// where everything was placed, and the byte ranges written (so that a rebuild can clear them).
struct FirmwareImage {
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> acpiTables;
    FirmwareLayout layout;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> placed; // base, length
};

// Why a configuration could not be built: the FirmwareConfig field concerned (the description key
// without its section, e.g. "smbios") and the text.
struct FirmwareProblem {
    std::string key;
    std::string message;
};

// Builds the tables of `config` into the machine's memory (ROM bytes with writeRom, RAM through the
// bus). False with the problem when a table does not fit where it is asked to go.
bool BuildFirmware(Machine& machine, const FirmwareConfig& config, FirmwareImage* image,
                   FirmwareProblem* problem);

} // namespace hwasim
