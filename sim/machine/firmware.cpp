// The firmware table builder. Every table is laid out in its published format with a valid
// checksum; only the knobs of FirmwareConfig make one malformed.
#include "hwasim/firmware.h"

#include <algorithm>
#include <set>

#include "hwasim/files.h"
#include "hwasim/machine.h"

namespace hwasim {

namespace {

// Builds the ACPI, SMBIOS, $PIR and iBFT tables as byte vectors and puts them into the simulated
// machine's physical memory. The put helpers fill in a table's fields, a checksum is computed once
// the bytes it covers are final, and Placer::place then checks the target range and writes it.
// Tables that hold addresses of others come after them: MCFG and ASF! first, then the RSDT that
// lists them, then the RSDP that points to the RSDT. One Placer serves a whole build, so its
// overlap check spans the table families. The first problem ends the build with false, and tables
// placed before it stay in the machine.
constexpr char kOemId[] = "ORVANE";        // six characters, the ACPI OEM id field
constexpr char kOemTableId[] = "SIMBOARD"; // eight characters
constexpr std::uint64_t kLowRomBase = 0xA0000;
constexpr std::uint64_t kLowRomSize = 0x40000; // 0xA0000..0xDFFFF
// The structures must not run into each other: control ends at 48+18=66, before the initiator at
// 80; that ends at 154, before 176; the first NIC ends at 176+102=278, before 336; the second ends
// at 438, inside the 480 bytes.
constexpr std::size_t kIbftLength = 480;
constexpr std::size_t kIbftNic1 = 176; // NIC structures; their PCI location field is at +72
constexpr std::size_t kIbftNic2 = 336;

using Bytes = std::vector<std::uint8_t>;

// The vector grows on demand and any gap is zeroed, so a write at b.size() appends. Callers rely
// on this to add entries, but it also means that a write past a shortened table makes it longer
// again.
void put8(Bytes& b, std::size_t at, std::uint8_t v) {
    if (b.size() < at + 1)
        b.resize(at + 1);
    b[at] = v;
}
// Low byte first, whatever the host's byte order: 0xE800 is stored as 00 E8. The wider helpers are
// built from this one and keep that order.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    put8(b, at, std::uint8_t(v));
    put8(b, at + 1, std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, std::uint16_t(v));
    put16(b, at + 2, std::uint16_t(v >> 16));
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    put32(b, at, std::uint32_t(v));
    put32(b, at + 4, std::uint32_t(v >> 32));
}
// Writes `text` into a field of `width` bytes, padded with `pad`.
void putText(Bytes& b, std::size_t at, std::string_view text, std::size_t width, char pad = ' ') {
    // Text longer than the field is cut and no terminator is added; with the default pad,
    // "SIMIBFT" in 8 bytes ends in a space.
    for (std::size_t i = 0; i < width; ++i)
        put8(b, at + i, std::uint8_t(i < text.size() ? text[i] : pad));
}
// The byte that makes bytes [from, to) sum to 0 when stored at `at` (which lies in the range).
void fixChecksum(Bytes& b, std::size_t at, std::size_t from, std::size_t to) {
    // The checksum byte lies inside the summed range, so its old value has to go first. This lets
    // a table be edited and fixed again. The byte is indexed directly, so the vector must already
    // reach past `at`.
    b[at] = 0;
    std::uint8_t sum = 0;
    for (std::size_t i = from; i < to && i < b.size(); ++i)
        sum = std::uint8_t(sum + b[i]);
    // If the other bytes sum to 0x1F0, the 8-bit sum is 0xF0 and 0x10 is stored, which brings the
    // total to 0x100, or 0 in eight bits.
    b[at] = std::uint8_t(0 - sum);
}

// A standard ACPI table header of 36 bytes; the length field is set from the final size.
Bytes acpiHeader(std::string_view signature, std::uint8_t revision) {
    Bytes b(36, 0);
    putText(b, 0, signature, 4);
    put8(b, 8, revision);
    putText(b, 10, kOemId, 6);
    putText(b, 16, kOemTableId, 8);
    put32(b, 24, 1);           // OEM revision
    putText(b, 28, "KSIM", 4); // creator id
    put32(b, 32, 1);           // creator revision
    return b;
}
// Call this after the last field is written. The length goes in before the checksum because the
// sum covers it; any later edit needs a new checksum.
void finishAcpi(Bytes& b) {
    put32(b, 4, std::uint32_t(b.size()));
    fixChecksum(b, 9, 0, b.size());
}

// Rounds up to a multiple of 16 and leaves aligned values alone: 0x7C becomes 0x80, 0x80 stays.
std::uint64_t align16(std::uint64_t v) {
    return (v + 15) & ~std::uint64_t{15};
}

// One SMBIOS structure: formatted area, then its strings, then the double NUL.
void addStructure(Bytes& table, Bytes formatted, const std::vector<std::string>& strings,
                  std::size_t* largest) {
    Bytes s = std::move(formatted);
    for (const std::string& t : strings) {
        s.insert(s.end(), t.begin(), t.end());
        s.push_back(0);
    }
    // With strings, the last string's own NUL and the one pushed below form the closing pair.
    // Without strings this push supplies the first of the two, so the 4-byte end structure takes 6
    // bytes.
    if (strings.empty())
        s.push_back(0);
    s.push_back(0);
    *largest = std::max(*largest, s.size());
    table.insert(table.end(), s.begin(), s.end());
}

// `largest` is only ever raised, so the caller must start it at 0. The count is a fixed 3 and has
// to follow the number of addStructure calls made here.
Bytes minimalSmbiosStructures(const std::string& machineName, std::size_t* largest, std::uint16_t* count) {
    Bytes table;
    // Type 0, BIOS information.
    Bytes bios(0x12, 0);
    put8(bios, 0, 0);
    put8(bios, 1, 0x12);
    put16(bios, 2, 0x0000);
    // String fields hold a 1-based position in the list given to addStructure, so reordering that
    // list means renumbering these fields.
    put8(bios, 4, 1);         // vendor
    put8(bios, 5, 2);         // version
    put16(bios, 6, 0xE800);   // starting segment
    put8(bios, 8, 3);         // release date
    put8(bios, 9, 1);         // ROM size: 128 KiB
    put64(bios, 10, 0x08ull); // characteristics: not supported beyond the basics
    addStructure(table, bios, {"Kestrup Simulated Firmware", "1.0", "01/01/2024"}, largest);
    // Type 1, system information.
    Bytes system(0x1B, 0);
    put8(system, 0, 1);
    put8(system, 1, 0x1B);
    put16(system, 2, 0x0001);
    put8(system, 4, 1); // manufacturer
    put8(system, 5, 2); // product
    put8(system, 6, 3); // version
    put8(system, 7, 4); // serial number
    for (int i = 0; i < 16; ++i)
        put8(system, std::size_t(8 + i), std::uint8_t(0x10 + i)); // UUID
    put8(system, 24, 6);                                          // wake-up: power switch
    put8(system, 25, 5);                                          // SKU
    put8(system, 26, 6);                                          // family
    // An empty machine name must not reach the string list: its lone NUL right after the previous
    // string's NUL would read as the double NUL that ends the structure.
    addStructure(table, system,
                 {"Kestrup Project", machineName.empty() ? "Simulated Machine" : machineName, "1", "SIM-0001",
                  "SIM", "Bench"},
                 largest);
    // Type 127, end of table.
    Bytes end(4, 0);
    put8(end, 0, 127);
    put8(end, 1, 4);
    put16(end, 2, 0x0002);
    addStructure(table, end, {}, largest);
    *count = 3;
    return table;
}

// The number of structures in a raw table (each: formatted area, strings, double NUL).
std::uint16_t countStructures(const Bytes& table, std::size_t* largest) {
    // Sixteen bits are enough: a counted structure takes at least 6 bytes, so a file of at most
    // 65535 bytes yields fewer than 11000.
    std::uint16_t count = 0;
    std::size_t at = 0;
    while (at + 4 <= table.size()) {
        const std::size_t start = at;
        const std::size_t formatted = table[at + 1];
        // The 4-byte header is part of the formatted length, so a smaller value cannot be a
        // structure and the count ends with those found so far.
        if (formatted < 4)
            break;
        at += formatted;
        // Looks for the double NUL from the end of the formatted area, not from the start, because
        // zero bytes are normal inside the fields. For a 4-byte structure without strings the pair
        // is found at once, and `at` goes from 0 to 4 to 6.
        while (at + 1 < table.size() && !(table[at] == 0 && table[at + 1] == 0))
            ++at;
        at += 2;
        *largest = std::max(*largest, at - start);
        ++count;
    }
    return count;
}

std::uint16_t ibftLocation(const std::optional<Bdf>& nic) {
    if (!nic)
        return 0xFFFF; // no such NIC: a location no function has
    // Bus 2, device 3, function 1 gives 0x0200 | 0x18 | 1 = 0x0219. The segment has no place in
    // this value.
    return std::uint16_t(nic->bus << 8 | nic->device << 3 | nic->function);
}

// ---- placing bytes ---------------------------------------------------------------------------

class Placer {
  public:
    // Keeps references to the machine and image and the problem pointer, so all three must outlive
    // the Placer. Overlaps are known only among ranges placed through the same object.
    Placer(Machine& m, FirmwareImage& image, FirmwareProblem* problem)
        : m_(m), image_(image), problem_(problem) {}

    // The result is always false, so a caller can record the problem and leave in one return
    // statement.
    bool fail(std::string key, std::string message) {
        *problem_ = FirmwareProblem{std::move(key), std::move(message)};
        return false;
    }

    // Whether [pa, pa+len) is all ROM or RAM.
    bool memoryBacked(std::uint64_t pa, std::uint64_t len) const {
        // Besides accepting an empty range, this keeps pa + len - 1 below from naming a byte
        // before the range.
        if (len == 0)
            return true;
        if (pa + len < pa)
            return false;
        // Probes the first byte, then the start of each following 4 KiB page. For pa 0xE0010 and
        // length 0x2000 the probes are 0xE0010, 0xE1000 and 0xE2000.
        for (std::uint64_t at = pa; at < pa + len; at = (at | 0xFFF) + 1) {
            const RegionKind k = m_.regionAt(at);
            if (k != RegionKind::Rom && k != RegionKind::Ram)
                return false;
            // In the topmost page the next step wraps to 0, which is below the end again, so the
            // loop would start over from the bottom of memory.
            if ((at | 0xFFF) + 1 == 0)
                break;
        }
        // A region may end inside the last page, after the address probed there, so the final byte
        // is looked up as well.
        const RegionKind last = m_.regionAt(pa + len - 1);
        return last == RegionKind::Rom || last == RegionKind::Ram;
    }

    // Both checks come before the write, so a refused table leaves memory and the records
    // untouched. `key` names the setting to blame and `what` the table, for this message and for
    // later overlap messages.
    bool place(const std::string& key, const char* what, std::uint64_t pa, const Bytes& bytes) {
        for (const auto& [base, len] : ranges_) {
            const auto& [otherKey, otherWhat] = names_.at(base);
            // The ranges are half-open, so tables may touch: one of 0x24 bytes at 0x1000 allows
            // another at 0x1024.
            if (pa < base + len && base < pa + bytes.size())
                return fail(key, std::string("the ") + what + " overlaps the " + otherWhat + " (" + otherKey +
                                     ")");
        }
        if (!memoryBacked(pa, bytes.size()))
            return fail(key, std::string("the ") + what + " must lie in RAM or ROM");
        // ROM bytes are written directly (bus writes to ROM are dropped); RAM through the bus.
        if (m_.regionAt(pa) == RegionKind::Rom && m_.writeRom(pa, bytes.data(), bytes.size())) {
            // placed
        } else {
            // Also reached for a ROM address when writeRom returns false.
            m_.physWriteBlock(pa, bytes.data(), bytes.size());
        }
        // ranges_ and names_ must be updated together: the overlap loop looks up each base with
        // names_.at, which throws for a missing key.
        ranges_.emplace_back(pa, bytes.size());
        names_[pa] = {key, what};
        image_.placed.emplace_back(pa, bytes.size());
        return true;
    }

  private:
    Machine& m_;
    FirmwareImage& image_;
    FirmwareProblem* problem_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
    std::map<std::uint64_t, std::pair<std::string, std::string>> names_;
};

bool aligned16(Placer& p, const std::string& key, std::uint64_t pa) {
    if (pa % 16 != 0)
        return p.fail(key, "expected an address aligned to 16 bytes");
    return true;
}

} // namespace

// The image is reset at the start and filled as tables are placed, so after a failure it describes
// just those that went in before the problem.
bool BuildFirmware(Machine& machine, const FirmwareConfig& config, FirmwareImage* image,
                   FirmwareProblem* problem) {
    *image = FirmwareImage{};
    Placer p(machine, *image, problem);

    // ---- ACPI --------------------------------------------------------------------------------------
    if (config.acpi) {
        if (!aligned16(p, "rsdp", config.rsdp))
            return false;
        // The RSDP is 20 bytes long, so the highest aligned address accepted is 0xFFFE0; 0xFFFF0
        // would end at 0x100004.
        if (config.rsdp + 20 > 0x100000)
            return p.fail("rsdp", "the RSDP must lie below 1 MiB");
        // `next` is the running address for the ACPI tables. By default they start 0x40 above the
        // RSDP, clear of its 20 bytes; a configured address is rounded up to 16, not refused.
        std::uint64_t next = align16(config.acpiTables ? *config.acpiTables : config.rsdp + 0x40);
        // Without an address of their own the tables follow the RSDP, so a placement problem is
        // reported against that setting.
        const std::string tablesKey = config.acpiTables ? "acpi_tables" : "rsdp";

        std::vector<std::uint32_t> entries;
        if (config.mcfg && !machine.ecamWindows().empty()) {
            Bytes mcfg = acpiHeader("MCFG", 1);
            mcfg.resize(44, 0); // 8 reserved bytes
            for (const EcamWindow& w : machine.ecamWindows()) {
                // Taken before the writes, since the first one grows the table. A window at
                // 0xE4000000 with start bus 0x40 is listed with base 0xE4000000 - 0x4000000 =
                // 0xE0000000.
                const std::size_t at = mcfg.size();
                // The published layout names where bus 0 of the segment would lie, whatever the
                // allocation's first bus: the window itself starts start_bus MiB above it.
                put64(mcfg, at, w.base - (std::uint64_t(w.startBus) << 20));
                put16(mcfg, at + 8, w.segment);
                put8(mcfg, at + 10, w.startBus);
                put8(mcfg, at + 11, w.endBus);
                put32(mcfg, at + 12, 0);
            }
            finishAcpi(mcfg);
            if (config.mcfgLength) {
                // The override can only shorten the table, and this test needs the finished size,
                // which depends on the number of windows.
                if (*config.mcfgLength == 0 || *config.mcfgLength > mcfg.size())
                    return p.fail("mcfg_length", "expected 1 to " + std::to_string(mcfg.size()) +
                                                     " (the MCFG's own length)");
                mcfg.resize(*config.mcfgLength);
                // A cut table gets its length and checksum rewritten only where those fields
                // survive whole. Below 8 bytes put32 would grow the table back, and below 10 the
                // checksum byte at offset 9 is gone.
                if (mcfg.size() >= 8)
                    put32(mcfg, 4, *config.mcfgLength);
                if (mcfg.size() >= 10)
                    fixChecksum(mcfg, 9, 0, mcfg.size());
            }
            // RSDT entries are 32 bits wide, so this test has to come before the narrowing cast of
            // `next`.
            if (next + mcfg.size() > 0x100000000ull)
                return p.fail(tablesKey, "ACPI tables must lie below 4 GiB");
            if (!p.place(tablesKey, "MCFG", next, mcfg))
                return false;
            image->layout.mcfg = next;
            entries.push_back(std::uint32_t(next));
            image->acpiTables["MCFG"] = mcfg;
            // One window makes a 60-byte MCFG; placed at an address ending in 0x40 it ends at
            // 0x7C, and the next table starts at 0x80.
            next = align16(next + mcfg.size());
        }
        if (config.asf) {
            Bytes asf = acpiHeader("ASF!", 0x20);
            // One ASF_INFO record, marked as the last record.
            const std::size_t at = asf.size();
            put8(asf, at, 0x80);
            put8(asf, at + 1, 0);
            put16(asf, at + 2, 16);
            put8(asf, at + 4, 0x10); // minimum watchdog reset value
            put8(asf, at + 5, 0x10); // minimum sensor poll wait
            put16(asf, at + 6, 0);   // system id
            put32(asf, at + 8, 0);   // manufacturer id
            put8(asf, at + 12, 0);   // feature flags
            // This write brings the record to the 16 bytes its length field states; bytes 13 and
            // 14 are zeroed as the vector grows.
            put8(asf, at + 15, 0);
            finishAcpi(asf);
            if (next + asf.size() > 0x100000000ull)
                return p.fail(tablesKey, "ACPI tables must lie below 4 GiB");
            if (!p.place(tablesKey, "ASF! table", next, asf))
                return false;
            image->layout.asf = next;
            entries.push_back(std::uint32_t(next));
            image->acpiTables["ASF!"] = asf;
            next = align16(next + asf.size());
        }
        Bytes rsdt = acpiHeader("RSDT", 1);
        // Appends each address at the current end: two tables give 36 + 8 = 44 bytes. With no
        // tables the RSDT is just its header.
        for (std::uint32_t e : entries)
            put32(rsdt, rsdt.size(), e);
        finishAcpi(rsdt);
        // Applied after finishAcpi, which would overwrite the length. Only the stated length
        // changes, not the number of bytes, and the checksum is taken again over the bytes really
        // present.
        if (config.rsdtLength || config.rsdtSignature != "RSDT") {
            putText(rsdt, 0, config.rsdtSignature, 4);
            if (config.rsdtLength)
                put32(rsdt, 4, *config.rsdtLength);
            fixChecksum(rsdt, 9, 0, rsdt.size());
        }
        const std::uint64_t rsdtAt = next;
        if (rsdtAt + rsdt.size() > 0x100000000ull)
            return p.fail(tablesKey, "ACPI tables must lie below 4 GiB");
        if (!p.place(tablesKey, "RSDT", rsdtAt, rsdt))
            return false;
        image->layout.rsdt = rsdtAt;
        image->acpiTables["RSDT"] = rsdt;

        Bytes rsdp(20, 0);
        putText(rsdp, 0, "RSD PTR ", 8);
        putText(rsdp, 9, kOemId, 6);
        put8(rsdp, 15, 0); // revision 0: ACPI 1.0, RSDT only
        put32(rsdp, 16, std::uint32_t(rsdtAt));
        fixChecksum(rsdp, 8, 0, 20);
        if (!p.place("rsdp", "RSDP", config.rsdp, rsdp))
            return false;
        image->layout.rsdp = config.rsdp;
    }

    // ---- SMBIOS ------------------------------------------------------------------------------------
    if (config.smbios) {
        const std::uint64_t entryAt = *config.smbios;
        if (!aligned16(p, "smbios", entryAt))
            return false;
        std::size_t largest = 0;
        std::uint16_t count = 0;
        Bytes table;
        if (!config.smbiosFile.empty()) {
            // Never more than a table can hold is read.
            std::string why;
            FileProblem problem = FileProblem::None;
            if (!ReadRegularFile(config.smbiosFile, 0xFFFF, &table, &why, &problem))
                return p.fail("smbios_file", problem == FileProblem::TooLarge
                                                 ? "a structure table holds at most 65535 bytes"
                                                 : config.smbiosFile + ": " + why);
            count = countStructures(table, &largest);
        } else {
            table = minimalSmbiosStructures(machine.name(), &largest, &count);
        }
        // The entry point is 31 bytes long, so 0x20 above it is the first 16-byte boundary after
        // its end.
        const std::uint64_t tableAt = config.smbiosTable ? *config.smbiosTable : entryAt + 0x20;
        if (tableAt + table.size() > 0x100000000ull)
            return p.fail(config.smbiosTable ? "smbios_table" : "smbios",
                          "the structure table must lie below 4 GiB");
        Bytes entry(31, 0);
        putText(entry, 0, "_SM_", 4);
        put8(entry, 5, 0x1F);
        put8(entry, 6, std::uint8_t(config.smbiosMajor));
        put8(entry, 7, std::uint8_t(config.smbiosMinor));
        put16(entry, 8, std::uint16_t(largest));
        put8(entry, 10, 0);
        putText(entry, 0x10, "_DMI_", 5);
        put16(entry, 0x16, std::uint16_t(table.size()));
        put32(entry, 0x18, std::uint32_t(tableAt));
        put16(entry, 0x1C, count);
        // One hex digit for each part: version 2.8 becomes 0x28. Only the low four bits of each
        // number are kept here, while bytes 6 and 7 take eight.
        put8(entry, 0x1E, std::uint8_t((config.smbiosMajor & 0xF) << 4 | (config.smbiosMinor & 0xF)));
        // The inner checksum, over 0x10 to 0x1E, must come first: its byte at 0x15 is also covered
        // by the outer sum over the whole entry, which would be wrong if that byte changed
        // afterwards.
        fixChecksum(entry, 0x15, 0x10, 0x1F);
        fixChecksum(entry, 4, 0, 0x1F);
        if (!p.place("smbios", "SMBIOS entry point", entryAt, entry))
            return false;
        // An empty structure file leaves nothing to place; the entry point then states length 0
        // and count 0, and the layout still records the table address.
        if (!table.empty() && !p.place(config.smbiosTable ? "smbios_table" : "smbios",
                                       "SMBIOS structure table", tableAt, table))
            return false;
        image->layout.smbiosEntry = entryAt;
        image->layout.smbiosTable = tableAt;
    }

    // ---- $PIR --------------------------------------------------------------------------------------
    if (config.pirDecoy) {
        if (!aligned16(p, "pir_decoy", *config.pirDecoy))
            return false;
        Bytes decoy(32, 0);
        putText(decoy, 0, "$PIR", 4);
        put16(decoy, 4, 0x0100);
        put16(decoy, 6, 32); // a header and no slot entry
        fixChecksum(decoy, 31, 0, 32);
        if (!p.place("pir_decoy", "$PIR decoy", *config.pirDecoy, decoy))
            return false;
        image->layout.pirDecoy = *config.pirDecoy;
    }
    if (config.pir) {
        if (!aligned16(p, "pir", *config.pir))
            return false;
        // The set folds the functions of one device into a single slot entry and gives a fixed
        // order by bus, then device. Only segment 0 is taken, as an entry has a bus byte but no
        // segment.
        std::set<std::pair<std::uint8_t, std::uint8_t>> devices;
        for (const FunctionInfo& f : machine.functions())
            if (f.bdf.segment == 0)
                devices.insert({f.bdf.bus, f.bdf.device});
        // Keeps the table from being a bare header when segment 0 has no functions.
        if (devices.empty())
            devices.insert({0, 0});
        Bytes pir(32, 0);
        putText(pir, 0, "$PIR", 4);
        put16(pir, 4, 0x0100);
        put8(pir, 8, 0);             // interrupt router: bus 0
        put8(pir, 9, 0x1F << 3);     // device 31, function 0
        put16(pir, 10, 0);           // no exclusive IRQs
        put32(pir, 12, 0x0C006E2Bu); // compatible router: vendor, device
        for (const auto& [bus, device] : devices) {
            const std::size_t at = pir.size();
            put8(pir, at, bus);
            put8(pir, at + 1, std::uint8_t(device << 3));
            // Each pin takes three bytes, a link value and a 16-bit IRQ mask, at offsets 2, 5, 8
            // and 11 of the 16-byte entry. The link rotates with the device number: device 3 gets
            // 0x63, 0x60, 0x61, 0x62 for its four pins.
            for (int pin = 0; pin < 4; ++pin) {
                put8(pir, at + 2 + 3 * std::size_t(pin), std::uint8_t(0x60 + ((device + pin) & 3)));
                put16(pir, at + 3 + 3 * std::size_t(pin), 0xDEB8); // IRQs 3-5, 7, 9-12, 14, 15
            }
            put8(pir, at + 14, 0); // built in
            put8(pir, at + 15, 0);
        }
        // The size is known only after the slot entries, three devices giving 32 + 48 = 80, and it
        // must be in place before the checksum.
        put16(pir, 6, std::uint16_t(pir.size()));
        fixChecksum(pir, 31, 0, pir.size());
        if (!p.place("pir", "$PIR table", *config.pir, pir))
            return false;
        image->layout.pir = *config.pir;
    }

    // ---- iBFT --------------------------------------------------------------------------------------
    if (config.ibft) {
        const std::uint64_t at = *config.ibft;
        if (!aligned16(p, "ibft", at))
            return false;
        if (at < kLowRomBase || at + kIbftLength > 0x100000)
            return p.fail("ibft", "expected an address from 0xA0000 with the table ending below 1 MiB");
        // place refuses an address with nothing behind it, so ROM is added first when the start
        // address is a hole in this range. From 0xE0000 up, the machine must already have memory
        // there.
        if (at < kLowRomBase + kLowRomSize && machine.regionAt(at) == RegionKind::Hole)
            machine.addRom(kLowRomBase, kLowRomSize);
        Bytes ibft(kIbftLength, 0);
        putText(ibft, 0, "iBFT", 4);
        put32(ibft, 4, std::uint32_t(kIbftLength));
        put8(ibft, 8, 1);
        putText(ibft, 10, config.ibftOem, 6);
        putText(ibft, 16, "SIMIBFT", 8);
        // Control structure: id 1, version 1, length 18, index 0, then the structure offsets.
        put8(ibft, 48, 1);
        put8(ibft, 49, 1);
        put16(ibft, 50, 18);
        // These offsets count from the start of the table. The target structure offsets at 60 and
        // 64 stay 0, since no target is described.
        put16(ibft, 56, 80);        // initiator
        put16(ibft, 58, kIbftNic1); // NIC 0
        put16(ibft, 62, kIbftNic2); // NIC 1
        // Initiator structure: id 2, version 1, length 74, valid and boot selected.
        put8(ibft, 80, 2);
        put8(ibft, 81, 1);
        put16(ibft, 82, 74);
        put8(ibft, 85, 0x03);
        const std::pair<std::size_t, const std::optional<Bdf>*> nics[] = {{kIbftNic1, &config.ibftNic1},
                                                                          {kIbftNic2, &config.ibftNic2}};
        std::uint8_t index = 0;
        // Both NIC structures are written even when a NIC is not configured; it then has flags 0
        // and location 0xFFFF, and the index still counts up, so the second is always 1.
        for (const auto& [nicAt, nic] : nics) {
            put8(ibft, nicAt, 3); // NIC structure
            put8(ibft, nicAt + 1, 1);
            put16(ibft, nicAt + 2, 102);
            put8(ibft, nicAt + 4, index++);
            put8(ibft, nicAt + 5, nic->has_value() ? 0x03 : 0x00);
            put16(ibft, nicAt + 72, ibftLocation(*nic));
        }
        fixChecksum(ibft, 9, 0, ibft.size());
        if (!p.place("ibft", "iBFT", at, ibft))
            return false;
        image->layout.ibft = at;
    }
    return true;
}

} // namespace hwasim
