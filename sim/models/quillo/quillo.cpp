// The "quillo" model: PCI function, registers, keys and resets (quillo.h). The firmware's admin queue
// is quillo_aq.cpp, its NVM quillo_nvm.cpp.
#include "quillo/quillo.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "common/nvm_backing.h"
#include "common/nvm_image.h"
#include "common/register_faults.h"

namespace hwasim::quillo {

namespace {

// Ties the controller's PCI function to its register file: settings become knobs, knobs and
// run-time state become what reads show, and writes start work. describe() has to fill the knobs
// before attach(), which fixes the PF's number and port, opens the flash image, connects the parts
// and ends in a power-on reset(). BAR0 accesses and the configuration window meet in
// readRegister() and writeRegister(), which reach the hooks named in the row tables. Resets run on
// the machine's clock: some end by comparing times, others through scheduled events that reset()
// and the destructor cancel.
constexpr AqRegisterSet kAqRegisterSets[kAqSets] = {
    {"PF", 0x80000, 0x80100, 0x80200, 0x80300, 0x80400, 0x80080, 0x80180, 0x80280, 0x80380, 0x80480},
    {"Tools", 0x80040, 0x80140, 0x80240, 0x80340, 0x80440, 0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0},
    {"VF", 0x7C00, 0x7800, 0x6800, 0x6400, 0x8400, 0x6C00, 0x6000, 0x8000, 0x7400, 0x7000},
};

// The seventh conversion only detects trailing text: a plain address converts six items, while one
// with an extra character converts seven and is refused. The bytes reach the knob after the whole
// string has matched, so a refused value leaves the default address in place.
std::string ParseMac(QuilloKnobs& k, const Value& v) {
    unsigned b[6];
    char tail = 0;
    if (v.type != Value::Type::String || std::sscanf(v.string.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0],
                                                     &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return "expected a MAC address such as \"00:AA:00:C9:40:01\"";
    for (unsigned i = 0; i < 6; ++i)
        k.mac[i] = std::uint8_t(b[i]);
    return {};
}

// "major.minor", each 0-65535.
std::string ParseVersion(const Value& v, std::uint16_t* major, std::uint16_t* minor) {
    // As in ParseMac(), the extra character catches a tail: "6.1" converts two items and passes,
    // "6.1.2" converts three and is refused. The numbers are held in wider variables so that 65536
    // can be seen and refused instead of being cut to 0.
    unsigned a = 0, b = 0;
    char tail = 0;
    if (v.type != Value::Type::String || std::sscanf(v.string.c_str(), "%u.%u%c", &a, &b, &tail) != 2 ||
        a > 0xFFFF || b > 0xFFFF)
        return "expected \"major.minor\" with numbers from 0 to 65535";
    *major = std::uint16_t(a);
    *minor = std::uint16_t(b);
    return {};
}
std::string ParseFirmwareVersion(QuilloKnobs& k, const Value& v) {
    return ParseVersion(v, &k.fwMajor, &k.fwMinor);
}
std::string ParseApiVersion(QuilloKnobs& k, const Value& v) {
    return ParseVersion(v, &k.apiMajor, &k.apiMinor);
}

// A list of capability records: arrays of [id, number, logical id, physical id] or
// [id, number, logical id, physical id, major, minor].
std::string ParseCapabilities(const Value& v, std::vector<CapabilityRecord>* out) {
    constexpr const char* kExpected =
        "expected a list of capability records [id, number, logical id, physical id] or [id, number, "
        "logical id, physical id, major, minor] (id 0-0xFFFF, revisions 0-255, the rest 0-0xFFFFFFFF)";
    if (v.type != Value::Type::Array)
        return kExpected;
    // The records are gathered in a local list and moved to the knob only at the end, so one bad
    // record refuses the whole value and leaves the earlier list untouched. An empty array is
    // accepted and gives an empty list.
    std::vector<CapabilityRecord> list;
    for (const Value& r : v.array) {
        if (r.type != Value::Type::Array || (r.array.size() != 4 && r.array.size() != 6))
            return kExpected;
        // The last two entries are the defaults for the short form. The loop overwrites just the
        // elements given, so [65, 64, 0, 0] becomes id 65, number 64, major 1, minor 0.
        std::int64_t n[6] = {0, 0, 0, 0, 1, 0};
        const std::int64_t max[6] = {0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF, 0xFF};
        for (std::size_t i = 0; i < r.array.size(); ++i) {
            // The type is tested before the value is used, and the range before the value is
            // narrowed. The casts below therefore cannot cut off bits: an id of 0x10000 is refused
            // here and does not turn into 0.
            if (r.array[i].type != Value::Type::Integer || r.array[i].integer < 0 ||
                r.array[i].integer > max[i])
                return kExpected;
            n[i] = r.array[i].integer;
        }
        list.push_back({.id = std::uint16_t(n[0]),
                        .number = std::uint32_t(n[1]),
                        .logicalId = std::uint32_t(n[2]),
                        .physicalId = std::uint32_t(n[3]),
                        .major = std::uint8_t(n[4]),
                        .minor = std::uint8_t(n[5])});
    }
    *out = std::move(list);
    return {};
}
std::string ParseDeviceCaps(QuilloKnobs& k, const Value& v) {
    return ParseCapabilities(v, &k.deviceCaps);
}
std::string ParseFunctionCaps(QuilloKnobs& k, const Value& v) {
    return ParseCapabilities(v, &k.functionCaps);
}

// Switch elements: arrays of [type, seid, uplink seid], each seid other than 0.
std::string ParseSwitchElements(QuilloKnobs& k, const Value& v) {
    constexpr const char* kExpected =
        "expected a list of switch elements [type, seid, uplink seid] (type 0-255, seid 1-0xFFFF, uplink "
        "0-0xFFFF)";
    if (v.type != Value::Type::Array)
        return kExpected;
    std::vector<SwitchElement> list;
    for (const Value& e : v.array) {
        if (e.type != Value::Type::Array || e.array.size() != 3)
            return kExpected;
        // Bounds by position: type, seid, uplink. Only the seid starts at 1, so [19, 0, 16] is
        // refused while an uplink of 0 passes.
        const std::int64_t lo[3] = {0, 1, 0}, hi[3] = {0xFF, 0xFFFF, 0xFFFF};
        for (std::size_t i = 0; i < 3; ++i)
            if (e.array[i].type != Value::Type::Integer || e.array[i].integer < lo[i] ||
                e.array[i].integer > hi[i])
                return kExpected;
        list.push_back({std::uint8_t(e.array[0].integer), std::uint16_t(e.array[1].integer),
                        std::uint16_t(e.array[2].integer)});
    }
    k.switchElements = std::move(list);
    return {};
}

// The four ports' PHY addresses, 0-31 each.
std::string ParsePhyAddresses(QuilloKnobs& k, const Value& v) {
    constexpr const char* kExpected = "expected four PHY addresses [a, b, c, d], each 0-31";
    // The list must be exactly as long as the knob's array, which lets the loop below index both
    // with the same i.
    if (v.type != Value::Type::Array || v.array.size() != k.phyAddresses.size())
        return kExpected;
    for (std::size_t i = 0; i < v.array.size(); ++i) {
        if (v.array[i].type != Value::Type::Integer || v.array[i].integer < 0 || v.array[i].integer > 31)
            return kExpected;
        k.phyAddresses[i] = std::uint32_t(v.array[i].integer);
    }
    return {};
}

// Returns no text for an accepted size. The choice is this narrow because the flash window's place
// and size code are derived from BAR0's size by thresholds at 8 MiB and 16 MiB, in
// barControlReset() and barControlRead().
std::string CheckBarBytes(const QuilloKnobs&, const SettingValue& v) {
    return v.integer == 0x400000 || v.integer == 0x800000 || v.integer == 0x1000000
               ? ""
               : "expected 4M, 8M or 16M";
}

// Each row ties a key to the knob it fills. Custom rows store through their parse function, the
// others through Into. A scale converts the key's unit to the knob's: 20 in aq_latency_us becomes
// 20000 in aqLatencyNs. Rows without a default, such as pf_id, port and mdio_port, leave their
// knob empty, and the code that uses it picks the fallback with value_or(). Custom rows have no
// default here either; describe() sets those of the address and the versions before it applies the
// table.
constexpr Setting<QuilloKnobs> kQuilloSettings[] = {
    {.key = "mac",
     .type = SettingType::Custom,
     .parse = ParseMac,
     .docType = "string",
     .docDefault = "`\"00:AA:00:C9:40:01\"`",
     .help = "the LAN address the firmware reports (command 0x0107); the port address is this one plus the "
             "PF id in the last byte"},
    {.key = "lan_address_valid",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::lanAddressValid>,
     .def = true,
     .help = "0x0107 reports the LAN address (flag 0x10, bytes 0-5); `false`: flag clear, bytes 0"},
    {.key = "port_address_valid",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::portAddressValid>,
     .def = true,
     .help = "0x0107 reports the port address (flag 0x40, bytes 12-17); `false`: flag clear, bytes 0"},
    {.key = "register_bar",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::registerBar>,
     .def = true,
     .help = "`false`: no BAR0, as a board whose register BAR cannot be mapped; the registers are reached "
             "through the configuration window (dwords 38 and 39) only"},
    {.key = "register_bar_bytes",
     .type = SettingType::Size,
     .store = Into<&QuilloKnobs::registerBarBytes>,
     .def = 0x800000,
     .expected = "expected 4M, 8M or 16M",
     .check = CheckBarBytes,
     .docType = "size: 4M, 8M or 16M",
     .help = "BAR0: the 4 MiB registers and, from 8M, the flash window behind them (at 4 MiB, or at 8 MiB "
             "with 16M)"},
    {.key = "pf_id",
     .store = Into<&QuilloKnobs::pfId>,
     .min = 0,
     .max = 15,
     .docDefault = "the PCI function number",
     .help = "this PF's number inside the device (0x9C000): below `pf_count` when the description gives it, "
             "and no other function of the device's"},
    {.key = "port",
     .store = Into<&QuilloKnobs::port>,
     .min = 0,
     .max = 3,
     .docDefault = "`pf_id` mod 4",
     .help = "the physical port of this PF (0x1C0480 + 4 × PF, bits 1:0)"},
    {.key = "pf_count",
     .store = Into<&QuilloKnobs::pfCount>,
     .def = 4,
     .min = 1,
     .max = 16,
     .help = "the number of PFs of the device (0x1C0AB4 bits 4:0)"},
    {.key = "wide_function_numbers",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::wideFunctionNumbers>,
     .def = false,
     .help = "function numbers are 8 bits wide (0xBE4A8 bit 4)"},
    {.key = "queue_first",
     .store = Into<&QuilloKnobs::queueFirst>,
     .def = 0,
     .min = 0,
     .max = reg::kDeviceQueues - 1,
     .help = "the PF's first transmit/receive queue (QALLOC 0x1C0400 bits 10:0); with `queue_count` inside "
             "the device's 1536 queues"},
    {.key = "queue_count",
     .store = Into<&QuilloKnobs::queueCount>,
     .def = 64,
     .min = 0,
     .max = 512,
     .help = "the PF's queues; 0: QALLOC without its valid bit"},
    {.key = "vf_first",
     .store = Into<&QuilloKnobs::vfFirst>,
     .def = 0,
     .min = 0,
     .max = reg::kDeviceVfs - 1,
     .help = "the PF's first VF (0x1C0500 bits 7:0); with `vf_count` inside the device's 128 VFs"},
    {.key = "vf_count",
     .store = Into<&QuilloKnobs::vfCount>,
     .def = 0,
     .min = 0,
     .max = reg::kDeviceVfs,
     .help = "the PF's VFs; 0: the VF range without its valid bit"},
    {.key = "pf_vectors",
     .store = Into<&QuilloKnobs::pfVectors>,
     .def = 129,
     .min = 1,
     .max = 2047,
     .help = "the PF's interrupt vectors (0xBE494 bits 12:2; the MSI-X table has at most 64 of them)"},
    {.key = "vf_vectors",
     .store = Into<&QuilloKnobs::vfVectors>,
     .def = 5,
     .min = 0,
     .max = 2047,
     .help = "the vectors of each VF (0xBE494 bits 23:13)"},
    {.key = "debug_firmware",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::debugFirmware>,
     .def = false,
     .help = "the firmware is a debug build (0x78E8C bit 0)"},
    {.key = "firmware_state",
     .store = Into<&QuilloKnobs::firmwareState>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the firmware's state code (0x83048 bits 23:16; 0x0B, 0x0C, 0x30 to 0x33 are recovery modes)"},
    {.key = "max_frame",
     .store = Into<&QuilloKnobs::maxFrame>,
     .def = 9728,
     .min = 64,
     .max = 0xFFFF,
     .help = "the MAC's maximum frame size (0x1E2140 bits 31:16)"},
    {.key = "derived_caps",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::derivedCaps>,
     .def = false,
     .help = "`true`: the capability lists start with the records the firmware makes from the keys (device: "
             "valid "
             "functions 5, RSS 64, queues 65/66, vectors 67; PF: RSS, vectors 67/68, with `queue_count` "
             "queues 65/66, with `vf_count` SR-IOV 18 and VFs 19); `false`: the lists hold the records given "
             "only (and the MDIO port's)"},
    {.key = "device_caps",
     .type = SettingType::Custom,
     .parse = ParseDeviceCaps,
     .docType = "list of [id, number, logical, physical] (or with major, minor)",
     .docDefault = "`[]`",
     .help = "records of the device capability list (0x000B); a record replaces the firmware's of the "
             "same id, else it is added at the end (any id, unknown ones too)"},
    {.key = "function_caps",
     .type = SettingType::Custom,
     .parse = ParseFunctionCaps,
     .docType = "list of [id, number, logical, physical] (or with major, minor)",
     .docDefault = "`[]`",
     .help = "records of this PF's capability list (0x000A), as `device_caps`"},
    {.key = "caps_reported",
     .store = Into<&QuilloKnobs::capsReported>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "a faulty firmware: the record count each capability answer gives in bytes 20-23, whatever it "
             "sent (0: the true count)"},
    {.key = "rx_ctl_busy",
     .store = Into<&QuilloKnobs::rxCtlBusy>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "how many receive-control commands (0x0206, 0x0207) from power-on the firmware answers 8 "
             "(try again) before it serves them"},
    {.key = "filter_space",
     .store = Into<&QuilloKnobs::filterSpace>,
     .def = 8192,
     .min = 0,
     .max = 0xFFFF,
     .help = "the filter space the PF's filter sizes must fit in (0xC20D0 bits 15:0)"},
    {.key = "config_window",
     .type = SettingType::Choice,
     .store = Into<&QuilloKnobs::configWindow>,
     .def = 0,
     .choices = "on|absent|all-ones",
     .help = "the register window of configuration dwords 38 and 39: `absent` leaves them plain dwords "
             "that read 0, `all-ones` makes every register read through it 0xFFFFFFFF"},
    {.key = "flash_window",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::flashWindow>,
     .def = true,
     .help = "`false`: the flash is not exposed in BAR0 (PCI_BAR_CONTROL bit 3 clear, the window reads "
             "0xFF), as in protected flash mode"},
    {.key = "firmware_absent",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::firmwareAbsent>,
     .def = false,
     .help = "no firmware runs: commands stay on the send rings, never taken"},
    {.key = "msi",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::msi>,
     .def = true,
     .help = "the PF has an MSI capability (64-bit, one message) beside MSI-X; with MSI-X off its "
             "interrupts go out as MSI messages"},
    {.key = "switch_elements",
     .type = SettingType::Custom,
     .parse = ParseSwitchElements,
     .docType = "list of [type, seid, uplink]",
     .docDefault = "the PF's own",
     .help = "the firmware's switch (0x0200), in order; without it: the port (type 1, seid 2 + `port`), the "
             "PF (2, 16 + `pf_id`, uplink its VSI), with `switch_veb` a VEB (17, 288 + `pf_id`) and the "
             "PF's VSI (19, 512 + `pf_id`)"},
    {.key = "switch_veb",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::switchVeb>,
     .def = false,
     .help = "the firmware's own switch has a VEB between the port and the PF's VSI"},
    {.key = "switch_reported",
     .store = Into<&QuilloKnobs::switchReported>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "a faulty firmware: the count of elements in each switch answer's header (0: the true count)"},
    {.key = "disabled_ports",
     .store = Into<&QuilloKnobs::disabledPorts>,
     .def = 0,
     .min = 0,
     .max = 0xF,
     .hex = true,
     .help = "the device's disabled ports, bit n for port n (0xB8120 + 4n bit 0)"},
    {.key = "mdio_port",
     .store = Into<&QuilloKnobs::mdioPort>,
     .min = 0,
     .max = 3,
     .docDefault = "none",
     .help = "the PF's MDIO port: its capability record 99 (number 1, the mode in the logical id, the port "
             "in the physical id) and the PHY address select register it serves (0x881C0 + 4 × port)"},
    {.key = "mdio_port_mode",
     .store = Into<&QuilloKnobs::mdioPortMode>,
     .def = 1,
     .min = 0,
     .max = 3,
     .help = "the MDIO port's mode in capability 99 (2: the external PHY sits on I2C)"},
    {.key = "phy_ports",
     .store = Into<&QuilloKnobs::phyPorts>,
     .def = 0,
     .min = 0,
     .max = 0xF,
     .hex = true,
     .help = "the ports with an external PHY, bit n for port n (PHY address select bits 4:1)"},
    {.key = "phy_addresses",
     .type = SettingType::Custom,
     .parse = ParsePhyAddresses,
     .docType = "list of four integers 0-31",
     .docDefault = "`[0, 0, 0, 0]`",
     .help = "the PHY address of each port (PHY address select bits 5n+9:5n+5 for port n)"},
    {.key = "mdio_busy_stuck",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::mdioBusyStuck>,
     .def = false,
     .help = "the MDIO command register's busy bit (0x8818C + 4 × port, bit 30) never clears and no frame "
             "reaches a PHY"},
    {.key = "mdio_read_stuck",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::mdioReadStuck>,
     .def = false,
     .help = "the busy bit of an MDIO read frame never clears (address and write frames complete)"},
    {.key = "firmware_version",
     .type = SettingType::Custom,
     .parse = ParseFirmwareVersion,
     .docType = "string \"major.minor\"",
     .docDefault = "`\"6.1\"`",
     .help = "the firmware version command 0x0001 reports"},
    {.key = "api_version",
     .type = SettingType::Custom,
     .parse = ParseApiVersion,
     .docType = "string \"major.minor\"",
     .docDefault = "`\"1.9\"`",
     .help = "the admin-queue API version command 0x0001 reports"},
    {.key = "firmware_build",
     .store = Into<&QuilloKnobs::fwBuild>,
     .def = 0x0000B2F1,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the firmware build number command 0x0001 reports"},
    {.key = "aq_latency_us",
     .store = Into<&QuilloKnobs::aqLatencyNs>,
     .def = 20,
     .min = 0,
     .max = 60000000,
     .scale = 1000,
     .help = "how long the firmware takes for each admin-queue command"},
    {.key = "slow_opcode",
     .store = Into<&QuilloKnobs::slowOpcode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "an opcode that takes `slow_opcode_us` instead (0: none)"},
    {.key = "slow_opcode_us",
     .store = Into<&QuilloKnobs::slowOpcodeNs>,
     .def = 0,
     .min = 0,
     .max = 60000000,
     .scale = 1000,
     .help = "the latency of `slow_opcode`"},
    {.key = "aq_fault",
     .type = SettingType::Choice,
     .store = Into<&QuilloKnobs::aqFault>,
     .def = 0,
     .choices = "none|stall|critical|critical-foreign|retval",
     .help = "what the firmware does with a command of `aq_fault_opcode`: `stall` never completes it (the "
             "queue waits until its registers are programmed again), `critical` also sets the send "
             "queue's critical-error bit (length bit 30), `critical-foreign` also lets another agent take "
             "the Tools queue then, `retval` completes it with `aq_fault_retval` and does nothing else"},
    {.key = "aq_fault_opcode",
     .store = Into<&QuilloKnobs::aqFaultOpcode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the opcode `aq_fault` hits; 0: any"},
    {.key = "aq_fault_count",
     .store = Into<&QuilloKnobs::aqFaultCount>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "how many such commands the fault hits; 0: every one"},
    {.key = "aq_fault_retval",
     .store = Into<&QuilloKnobs::aqFaultRetval>,
     .def = 0x000C,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the return code of `aq_fault = \"retval\"` (all 16 bits, as the firmware writes them back)"},
    {.key = "aq_fault_after",
     .store = Into<&QuilloKnobs::aqFaultAfter>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "how many commands the fault would hit it lets pass first (e.g. 1 with `aq_fault_opcode = "
             "0x0254`: the second promiscuous command fails)"},
    {.key = "tools_owner",
     .type = SettingType::Choice,
     .store = Into<&QuilloKnobs::foreignToolsOwner>,
     .def = 0,
     .choices = "none|other",
     .help = "`other`: at power-on another agent holds the Tools queue (its ring in 0x80040/0x80140, the "
             "queue enabled)"},
    {.key = "nvm_resource",
     .type = SettingType::Choice,
     .store = Into<&QuilloKnobs::nvmHolder>,
     .def = 0,
     .choices = "free|other-agent|pf-queue|tools-queue",
     .help = "who holds the NVM resource at power-on (for `nvm_held_ms`)"},
    {.key = "nvm_held_ms",
     .store = Into<&QuilloKnobs::nvmHeldMs>,
     .def = 3000,
     .min = 1,
     .max = 3600000,
     .help = "how long the holder of `nvm_resource` keeps it from power-on"},
    {.key = "nvm_grant_ms",
     .store = Into<&QuilloKnobs::nvmGrantMs>,
     .def = 180000,
     .min = 1,
     .max = 3600000,
     .help = "how long a granted NVM resource lasts; the firmware takes it back afterwards"},
    {.key = "blank_flash",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::blankFlash>,
     .def = false,
     .help = "a new flash image (when the `nvm` file is missing) is erased: no valid bank, 0xB6108 bit 6 "
             "clear"},
    {.key = "sr_words",
     .store = Into<&QuilloKnobs::srWords>,
     .def = 32768,
     .min = 512,
     .max = 32768,
     .powerOfTwo = true,
     .help = "the shadow RAM's size in words (0xB6100 bits 7:5 = log2(size / 512))"},
    {.key = "flash_bytes",
     .type = SettingType::Size,
     .store = Into<&QuilloKnobs::flashBytes>,
     .def = 0x800000,
     .min = 0x200000,
     .max = 0x1000000,
     .powerOfTwo = true,
     .help = "the flash part's size; the NVM image file is the whole flash"},
    {.key = "flash_id",
     .store = Into<&QuilloKnobs::flashId>,
     .def = 0x20BB,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the flash part's id (0xB6104 shows it with its bytes swapped)"},
    {.key = "srctl_us",
     .store = Into<&QuilloKnobs::srctlNs>,
     .def = 1,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "how long a shadow-RAM access through SRCTL (0xB6110) takes; the done bit is clear meanwhile"},
    {.key = "srctl_stuck",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::srctlStuck>,
     .def = false,
     .help = "SRCTL's done bit never sets once an access started"},
    {.key = "srctl_busy",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::srctlBusy>,
     .def = false,
     .help = "SRCTL's done bit is clear from power-on, as if an access never ended; nothing started "
             "through SRCTL runs"},
    {.key = "nvm_commit_us",
     .store = Into<&QuilloKnobs::nvmCommitNs>,
     .def = 2000,
     .min = 0,
     .max = 60000000,
     .scale = 1000,
     .help = "how long the firmware takes to commit the shadow RAM into the other bank (0x0703 with the "
             "last-command flag) before its completion event"},
    {.key = "nvm_event_fault",
     .type = SettingType::Choice,
     .store = Into<&QuilloKnobs::nvmEventFault>,
     .def = 0,
     .choices = "none|wrong-offset|wrong-length|wrong-module|missing|error",
     .help = "what goes wrong with the completion event of an NVM update (0x0703): it names the offset, "
             "length or module pointer plus 2, 2 or 1, never comes, or comes with return code 5 and the "
             "error flag (the update then changes nothing)"},
    {.key = "nvm_event_fault_count",
     .store = Into<&QuilloKnobs::nvmEventFaultCount>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "how many updates from power-on `nvm_event_fault` hits; 0: every one"},
    {.key = "bank_reset_level",
     .store = Into<&QuilloKnobs::bankResetLevel>,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .docDefault = "none: byte 16 echoes the command",
     .help = "byte 16 of the completion event of an update of the NVM bank module (pointer word 0x42): "
             "0 a power cycle is needed, 1 a reboot, anything else none"},
    {.key = "commit_stamp_word",
     .store = Into<&QuilloKnobs::commitStampWord>,
     .def = 0,
     .min = 0,
     .max = 0x7FFF,
     .hex = true,
     .help = "a shadow-RAM word the firmware sets to `commit_stamp_value` at each commit, before the "
             "bank is written (0: none), so a checksum computed before the commit no longer holds"},
    {.key = "commit_stamp_value",
     .store = Into<&QuilloKnobs::commitStampValue>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the value of `commit_stamp_word`"},
    {.key = "autoload_skip",
     .store = Into<&QuilloKnobs::autoloadSkip>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "how many register values of the global reset's autoload (the structure behind word 0x3B) the "
             "firmware leaves unapplied, counted from the first"},
    {.key = "reset_delay",
     .store = Into<&QuilloKnobs::resetDelay>,
     .def = 8,
     .min = 0,
     .max = 63,
     .help = "RESET_CONTROL (0xB8180) bits 5:0 at power-on, the reset delay in 100 ms units"},
    {.key = "global_reset_ms",
     .store = Into<&QuilloKnobs::globalResetNs>,
     .def = 200,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help =
         "how long a core, global or EMP reset runs after its delay (RESET_CONTROL bits 5:0 × 100 ms when "
         "it is triggered); RSTAT 0xB8188 bits 1:0 are non-zero for both"},
    {.key = "reset_at_power_on_ms",
     .store = Into<&QuilloKnobs::resetAtPowerOnNs>,
     .def = 0,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help = "a global reset in progress from power-on for this long (0: none)"},
    {.key = "firmware_ready_ms",
     .store = Into<&QuilloKnobs::firmwareReadyNs>,
     .def = 50,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help = "after a reset, how long until the firmware modules report ready (ULD 0xB6008)"},
    {.key = "firmware_modules",
     .type = SettingType::Choice,
     .store = Into<&QuilloKnobs::firmwareModules>,
     .def = 0,
     .choices = "both|core|global|none",
     .help = "which firmware modules come up ready (ULD bit 3 core, bit 4 global)"},
    {.key = "pf_reset_us",
     .store = Into<&QuilloKnobs::pfResetNs>,
     .def = 100,
     .min = 0,
     .max = 10000000,
     .scale = 1000,
     .help = "how long a PF software reset (0x92400 bit 0) runs; the bit reads 1 meanwhile"},
    {.key = "pf_reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&QuilloKnobs::pfResetStuck>,
     .def = false,
     .help = "a PF software reset never ends"},
    {.key = "stuck_register",
     .store = Into<&QuilloKnobs::stuckRegister>,
     .def = 0,
     .min = 0,
     .max = 0x3FFFFC,
     .hex = true,
     .check = CheckRegisterOffset<QuilloKnobs>,
     .docType = "integer 0-0x3FFFFC, a multiple of 4",
     .help = "offset of a register whose `stuck_bits` always read 0"},
    {.key = "stuck_bits",
     .store = Into<&QuilloKnobs::stuckBits>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the bits of `stuck_register` that always read 0; 0: no fault"},
};

} // namespace

// The enum value is the index, so the rows of kAqRegisterSets have to stay in the order of AqSet:
// a swapped pair would make one queue work on another's registers.
const AqRegisterSet& RegistersOf(AqSet set) {
    return kAqRegisterSets[std::size_t(set)];
}

// Describes the main registers to the register file: the offset, the bits the host cannot change,
// the hooks run on a read or write, and where the reset value comes from. A row without hooks is
// plain storage. Rows with a count stand for an array, and their hooks tell the elements apart by
// index.
std::span<const Register<QuilloModel>> QuilloModel::registerRows() {
    using M = QuilloModel;
    // As a readOnly mask this covers all 32 bits, so host writes change nothing and the value
    // comes from the row's onRead or resetFrom hook.
    constexpr std::uint32_t kRo = ~0u;
    // Static storage is needed here, because the returned span only points at the rows and is used
    // after this function has returned.
    static constexpr Register<M> kRows[] = {
        // The three admin-queue sets. The heads of the send queues and the receive queues' heads move
        // with the firmware; the host may write them (0 when it programs a queue).
        // The other-causes interrupt's control and cause registers.
        {.name = "PFINT_DYN_CTL0",
         .offset = reg::kOtherCauseControl,
         .onWrite = &M::otherCauseControlWritten},
        {.name = "PFINT_ICR0", .offset = reg::kOtherCause, .clearOnRead = true},
        {.name = "PF_ATQBAL", .offset = 0x80000},
        {.name = "PF_ATQBAH", .offset = 0x80100},
        {.name = "PF_ATQLEN",
         .offset = 0x80200,
         .readOnly = reg::kLengthCritical,
         .onRead = &M::aqLengthRead,
         .onWrite = &M::aqLengthWritten},
        {.name = "PF_ATQH", .offset = 0x80300},
        {.name = "PF_ATQT", .offset = 0x80400, .onWrite = &M::aqSendTailWritten},
        {.name = "PF_ARQBAL", .offset = 0x80080},
        {.name = "PF_ARQBAH", .offset = 0x80180},
        {.name = "PF_ARQLEN",
         .offset = 0x80280,
         .readOnly = reg::kLengthCritical,
         .onWrite = &M::aqLengthWritten},
        {.name = "PF_ARQH", .offset = 0x80380},
        {.name = "PF_ARQT", .offset = 0x80480, .onWrite = &M::aqReceiveTailWritten},
        {.name = "TOOLS_ATQBAL", .offset = 0x80040},
        {.name = "TOOLS_ATQBAH", .offset = 0x80140},
        {.name = "TOOLS_ATQLEN",
         .offset = 0x80240,
         .readOnly = reg::kLengthCritical,
         .onRead = &M::aqLengthRead,
         .onWrite = &M::aqLengthWritten},
        {.name = "TOOLS_ATQH", .offset = 0x80340},
        {.name = "TOOLS_ATQT", .offset = 0x80440, .onWrite = &M::aqSendTailWritten},
        {.name = "TOOLS_ARQBAL", .offset = 0x800C0},
        {.name = "TOOLS_ARQBAH", .offset = 0x801C0},
        {.name = "TOOLS_ARQLEN",
         .offset = 0x802C0,
         .readOnly = reg::kLengthCritical,
         .onWrite = &M::aqLengthWritten},
        {.name = "TOOLS_ARQH", .offset = 0x803C0},
        {.name = "TOOLS_ARQT", .offset = 0x804C0, .onWrite = &M::aqReceiveTailWritten},
        {.name = "VF_ATQBAL", .offset = 0x7C00},
        {.name = "VF_ATQBAH", .offset = 0x7800},
        {.name = "VF_ATQLEN",
         .offset = 0x6800,
         .readOnly = reg::kLengthCritical,
         .onRead = &M::aqLengthRead,
         .onWrite = &M::aqLengthWritten},
        {.name = "VF_ATQH", .offset = 0x6400},
        {.name = "VF_ATQT", .offset = 0x8400, .onWrite = &M::aqSendTailWritten},
        {.name = "VF_ARQBAL", .offset = 0x6C00},
        {.name = "VF_ARQBAH", .offset = 0x6000},
        {.name = "VF_ARQLEN",
         .offset = 0x8000,
         .readOnly = reg::kLengthCritical,
         .onWrite = &M::aqLengthWritten},
        {.name = "VF_ARQH", .offset = 0x7400},
        {.name = "VF_ARQT", .offset = 0x7000, .onWrite = &M::aqReceiveTailWritten},

        // Identity: what the device is and how it was set up.
        {.name = "EMULATION_CONTROL",
         .offset = reg::kEmulationControl,
         .readOnly = reg::kDebugFirmware,
         .onRead = &M::identityRead},
        {.name = "FIRMWARE_STATE",
         .offset = reg::kFirmwareState,
         .readOnly = kRo,
         .onRead = &M::identityRead},
        {.name = "FREE_RUNNING_TIMER",
         .offset = reg::kFreeRunningTimer,
         .readOnly = kRo,
         .onRead = &M::timerRead},
        {.name = "PF_CONTROL",
         .offset = reg::kPfControl,
         .onRead = &M::pfControlRead,
         .onWrite = &M::pfControlWritten},
        {.name = "PF_FUNCTION_ID", .offset = reg::kPfFunctionId, .readOnly = kRo, .onRead = &M::identityRead},
        // Bits 3:0 the PF that uses the Tools queue, kept as written.
        {.name = "TOOLS_AQ_PF", .offset = reg::kToolsAqPf},
        {.name = "NVM_UNITS_LOADED",
         .offset = reg::kNvmUnitsLoaded,
         .readOnly = kRo,
         .onRead = &M::unitsLoadedRead},
        {.name = "NVM_GENERAL", .offset = reg::kNvmGeneral, .readOnly = kRo, .onRead = &M::nvmGeneralRead},
        {.name = "FLASHID", .offset = reg::kFlashId, .readOnly = kRo, .onRead = &M::identityRead},
        // The request bit and the SPI lines take what the host writes (the part deselected at reset).
        {.name = "FLASH_ACCESS",
         .offset = reg::kFlashAccess,
         .reset = reg::kFlashChipSelect,
         .readOnly = ~(reg::kFlashRequest | reg::kFlashPins),
         .onRead = &M::flashAccessRead,
         .onWrite = &M::flashAccessWritten},
        {.name = "SRCTL",
         .offset = reg::kSrControl,
         .readOnly = reg::kSrDone,
         .onRead = &M::srControlRead,
         .onWrite = &M::srControlWritten},
        {.name = "SR_DATA", .offset = reg::kSrData},
        {.name = "RESET_CONTROL", .offset = reg::kResetControl, .resetFrom = &M::resetFromKnob},
        {.name = "RESET_STATUS", .offset = reg::kResetStatus, .readOnly = kRo, .onRead = &M::resetStatusRead},
        {.name = "RESET_TRIGGER", .offset = reg::kResetTrigger, .onWrite = &M::resetTriggerWritten},
        // Bits 8:6 (the window's size) take what the host writes; bit 3 and 5:4 follow the BAR.
        {.name = "PCI_BAR_CONTROL",
         .offset = reg::kPciBarControl,
         .readOnly = ~reg::kBarFlashSize.mask(),
         .onRead = &M::barControlRead,
         .resetFrom = &M::barControlReset},
        {.name = "VECTOR_COUNTS", .offset = reg::kVectorCounts, .readOnly = kRo, .onRead = &M::identityRead},
        {.name = "FUNCTION_MODE", .offset = reg::kFunctionMode, .readOnly = kRo, .onRead = &M::identityRead},
        {.name = "PXE_MODE", .offset = reg::kPxeMode},
        {.name = "QUEUE_ALLOC", .offset = reg::kQueueAlloc, .readOnly = kRo, .onRead = &M::identityRead},
        {.name = "PORT_NUMBER",
         .offset = reg::kPortNumber,
         .readOnly = kRo,
         .onRead = &M::portRead,
         .count = 16},
        {.name = "VF_RANGE", .offset = reg::kVfRange, .readOnly = kRo, .onRead = &M::identityRead},
        {.name = "PF_COUNT", .offset = reg::kPfCount, .readOnly = kRo, .onRead = &M::identityRead},
        // The MAC as the firmware set it up: the maximum frame of the last MAC configuration, the link
        // and its speed, low-power idle; the MAC loopback bits keep what the host writes.
        {.name = "MAX_FRAME", .offset = reg::kMaxFrame, .readOnly = kRo, .onRead = &M::identityRead},
        {.name = "MAC_LOOPBACK", .offset = reg::kMacLoopback, .count = 4},
        {.name = "MAC_LOOPBACK_40", .offset = reg::kMacLoopback40, .count = 4},
        {.name = "MAC_LINK_STATUS",
         .offset = reg::kMacLinkStatus,
         .readOnly = kRo,
         .onRead = &M::macLinkStatusRead,
         .count = 4},
        {.name = "LPI_STATUS", .offset = reg::kLpiStatus, .readOnly = kRo, .onRead = &M::lpiStatusRead},
        // The external PHY pushing back on the MAC, as its GPIO pin tells.
        {.name = "BACKPRESSURE_STATUS",
         .offset = reg::kBackpressureStatus,
         .readOnly = kRo,
         .onRead = &M::backpressureRead},
        // Receive filters: the PF's sizes and switches as the host writes them, and the space they share.
        {.name = "PF_FILTER_CONTROL", .offset = reg::kPfFilterControl},
        {.name = "FILTER_SPACE", .offset = reg::kFilterSpace, .readOnly = kRo, .onRead = &M::identityRead},
        // Ports and PHYs: the firmware's port settings at power-on; the PHYs the board has.
        {.name = "PORT_DISABLE",
         .offset = reg::kPortDisable,
         .readOnly = kRo,
         .resetFrom = &M::portDisableReset,
         .count = 4},
        {.name = "PHY_ADDRESS_SELECT",
         .offset = reg::kPhyAddressSelect,
         .readOnly = kRo,
         .onRead = &M::phyAddressSelectRead,
         .count = 4},
        {.name = "I2C_PARAMS",
         .offset = reg::kI2cParams,
         .onRead = &M::i2cParamsRead,
         .onWrite = &M::i2cParamsWritten,
         .count = 4},
        // The MDIO masters: a command word with the busy bit runs its frame at once.
        {.name = "MDIO_COMMAND",
         .offset = reg::kMdioCommand,
         .onRead = &M::mdioCommandRead,
         .onWrite = &M::mdioCommandWritten,
         .count = 4},
        {.name = "MDIO_DATA", .offset = reg::kMdioData, .count = 4},
        // The sideband: the command names a register behind a destination, the data register reaches it.
        {.name = "SB_COMMAND",
         .offset = reg::kSbCommand,
         .readOnly = reg::kSbBusy | Field{18, 2}.mask(),
         .onRead = &M::sbCommandRead,
         .onWrite = &M::sbCommandWritten},
        {.name = "SB_DATA", .offset = reg::kSbData, .onRead = &M::sbDataRead, .onWrite = &M::sbDataWritten},
        // The GPIO pins as the firmware set them up (LED pins from the keys); the host changes them.
        {.name = "GPIO_PIN", .offset = reg::kGpioPin, .resetFrom = &M::gpioPinReset, .count = reg::kGpioPins},
        {.name = "MFP_MODE", .offset = reg::kMfpMode, .readOnly = reg::kMfpFlex10, .onRead = &M::mfpModeRead},
        // RSS: the PF's hash key and lookup table (the firmware's 0x0B03 for the PF's table writes these).
        {.name = "RSS_KEY", .offset = reg::kRssKey, .count = reg::kRssKeyWords, .stride = reg::kRssStride},
        {.name = "RSS_LUT", .offset = reg::kRssLut, .count = reg::kRssLutWords, .stride = reg::kRssStride},
    };
    return kRows;
}

// All tables go into one register file, so a single regs_.read() or regs_.write() reaches the
// hooks of each module, and regs_.reset() puts all these registers back together. A module's new
// table has to be added here before its offsets do anything.
QuilloModel::QuilloModel() : regs_(kRegisterSpace) {
    regs_.add(*this, registerRows());
    regs_.add(*this, flashRegisterRows());
    regs_.add(*this, i2cRegisterRows());
    regs_.add(*this, spiRegisterRows());
    regs_.add(*this, vfRegisterRows());
    regs_.add(*this, interruptRegisterRows());
    regs_.add(*this, ieeeRegisterRows());
}

namespace {

// The PF numbers the functions of each device have taken, by machine (its wire tells one from another) and
// device address: two functions of a device with one number would come up with one MAC address.
using DeviceAt = std::tuple<const void*, std::uint16_t, std::uint8_t, std::uint8_t>;
// One registry for the whole process, made at first use. It outlives the single models, so what
// attach() enters here the destructor has to take out again; otherwise a later model at the same
// address would be refused as a duplicate.
std::map<DeviceAt, std::map<std::uint32_t, Bdf>>& PfNumbersTaken() {
    static std::map<DeviceAt, std::map<std::uint32_t, Bdf>> taken;
    return taken;
}
// The function number is left out on purpose, so that the functions of one device share a key.
// attach() and the destructor each compute the key afresh, which means the context must give the
// same wire and address at both times.
DeviceAt DeviceOf(FunctionContext& ctx) {
    const Bdf bdf = ctx.bdf();
    return {ctx.wire(), bdf.segment, bdf.bus, bdf.device};
}

} // namespace

// Gives back what attach() and later work took: the PF number and the scheduled events. A model
// that was never attached has neither. The context has to be alive still, as it is used for the
// address and for cancelling.
QuilloModel::~QuilloModel() {
    if (!ctx_)
        return;
    // Only a model that entered its number removes it. One refused as a duplicate holds the same
    // pfId_, and without this test its end would free the number of the function that still uses
    // it.
    if (pfNumberTaken_) {
        auto& taken = PfNumbersTaken();
        if (auto device = taken.find(DeviceOf(*ctx_)); device != taken.end()) {
            device->second.erase(pfId_);
            // The last function to go takes the device's entry with it, so the registry does not
            // grow with each machine built and torn down in one process.
            if (device->second.empty())
                taken.erase(device);
        }
    }
    for (Queue& q : queues_)
        if (q.event)
            ctx_->cancel(*q.event);
    // The reset callbacks hold this object's address, so an event left on the schedule would run
    // on a destroyed model.
    for (auto* ev : {&srctlEvent_, &commitEvent_, &resetEvent_, &pfResetEvent_, &linkEvent_, &empEvent_})
        if (*ev)
            ctx_->cancel(**ev);
}

std::uint64_t QuilloModel::now() const {
    // Before attach() there is no clock, and time stands at 0.
    return ctx_ != nullptr ? ctx_->nowNs() : 0;
}

// Works in three steps whose order matters: fixed PCI identity, then the knobs of all parts from
// the parameters, then the BARs and capabilities, whose sizes and presence depend on those knobs.
// The checks that span two keys come last, when both values are known.
void QuilloModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = kVendor;
    spec.device = kFirstDevice;
    spec.classCode = 0x020000;
    spec.interruptPin = 1;
    // These knobs belong to custom keys, whose rows carry no default. They are set before
    // ApplySettings() so that a key in the description overrides them.
    knobs_.mac = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01};
    knobs_.fwMajor = 6;
    knobs_.fwMinor = 1;
    knobs_.apiMajor = 1;
    knobs_.apiMinor = 9;
    ApplySettings(params, kQuilloSettings, knobs_);
    ApplyLinkSettings(params, knobs_.link);
    ApplySwitchSettings(params, knobs_.sw);
    ApplyFirmwareSettings(params, knobs_.fw);
    ApplyFlashSettings(params, knobs_.flash);
    ApplyI2cSettings(params, knobs_.i2c);
    ApplyIeeeSettings(params, knobs_.ieee);
    ApplyTransitionSettings(params, knobs_.transition);
    common::YonnPhy::ApplySettings(params, knobs_.yonn);
    common::CableTdr::ApplySettings(params, cableTdr_.knobs());
    common::BcmPhy::ApplySettings(params, knobs_.bcm);
    pe_.describe(params);
    lan_.describe(params);
    data_.describe(params);
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
    if (knobs_.registerBar)
        spec.bars[kRegisterBar] = BarSpec{BarKind::Mem64, knobs_.registerBarBytes, 0, false};
    spec.bars[kMsixBar] = BarSpec{BarKind::Mem64, kMsixBarBytes, 0, false};
    CapSpec pcie = CapSpec::Of(CapSpec::Kind::Pcie);
    pcie.pcie.linkSpeed = 3;
    pcie.pcie.linkWidth = 8;
    CapSpec msix = CapSpec::Of(CapSpec::Kind::Msix);
    // The MSI-X table is cut to kMaxVectors however many vectors the PF claims. With the default
    // of 129 the capability shows the smaller table, while VECTOR_COUNTS still reports 129.
    msix.msix = MsixCapSpec{std::min<unsigned>(knobs_.pfVectors, common::MsixVectors::kMaxVectors),
                            unsigned(kMsixBar), 0, unsigned(kMsixBar), 0x1000};
    spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), msix, pcie};
    if (knobs_.msi)
        spec.caps.push_back(CapSpec::Of(CapSpec::Kind::Msi));
    // The PF's ranges lie inside the device's.
    auto inside = [&](const char* first, const char* count, std::uint32_t from, std::uint32_t n, unsigned all,
                      const char* what) {
        // The sum is taken in 64 bits, so it cannot wrap round and pass. With queue_first 1500 and
        // queue_count 64 it is 1564, past the device's 1536 queues. The failure is reported on the
        // first key when the description has it, else on the count.
        if (std::uint64_t(from) + n > all)
            params.fail(params.has(first) ? first : count,
                        std::string(first) + " + " + count + " = " + std::to_string(std::uint64_t(from) + n) +
                            ", past the device's " + std::to_string(all) + " " + what);
    };
    // Kept for attach(), because the knob alone cannot tell a pf_count of 4 that was given from
    // the default 4.
    pfCountGiven_ = params.has("pf_count");
    inside("queue_first", "queue_count", knobs_.queueFirst, knobs_.queueCount, reg::kDeviceQueues, "queues");
    inside("vf_first", "vf_count", knobs_.vfFirst, knobs_.vfCount, reg::kDeviceVfs, "VFs");
}

// Collects the tables that document the keys. Each part whose settings describe() applies has its
// table here, so a new part needs a line in both functions to keep the documentation complete.
std::vector<SettingsDoc> QuilloModel::settingTables() const {
    std::vector<SettingsDoc> tables{DocumentSettings("quillo", kQuilloSettings), DocumentLinkSettings(),
                                    DocumentSwitchSettings(), DocumentFirmwareSettings(),
                                    common::PowerCut::Document(), common::Refusals::Document()};
    tables.push_back(DocumentFlashSettings());
    tables.push_back(DocumentI2cSettings());
    tables.push_back(DocumentIeeeSettings());
    tables.push_back(DocumentTransitionSettings());
    tables.push_back(common::YonnPhy::Document());
    tables.push_back(common::BcmPhy::Document());
    tables.push_back(common::CableTdr::Document());
    for (SettingsDoc& t : pe_.settingTables())
        tables.push_back(std::move(t));
    for (SettingsDoc& t : lan::LanEngine::Documents())
        tables.push_back(std::move(t));
    for (SettingsDoc& t : data::DataPath::Documents())
        tables.push_back(std::move(t));
    return tables;
}

// Tells why this function cannot be used, or returns no text when it can. A refusal stored by
// attach() comes first, then the device id is judged. The key is an optional output that names the
// setting to blame; callers may pass null.
std::string QuilloModel::attachRefusal(std::string* key) const {
    if (!ctx_)
        return {};
    if (!refusal_.empty()) {
        if (key)
            *key = refusalKey_;
        return refusal_;
    }
    // Read from configuration space and not from what describe() set, so the id the function
    // really shows is the one that gets judged.
    const std::uint16_t device = ctx_->config().raw16(0x02);
    if (device >= kFirstDevice && device <= kLastDevice)
        return {};
    if (key)
        *key = "device";
    char text[96];
    std::snprintf(text, sizeof text, "device 0x%04X is not one of the controller's (0x%04X to 0x%04X)",
                  device, kFirstDevice, kLastDevice);
    return text;
}

// Connects the model to its machine. A refusal found here does not stop the work: the text is
// stored, the rest of the model is still set up, and attachRefusal() reports it afterwards.
void QuilloModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // A pf_id key wins over the PCI function number, and a port key over the derived port. Without
    // either key function 5 becomes PF 5 on port 5 & 3 = 1.
    pfId_ = knobs_.pfId.value_or(ctx.bdf().function);
    port_ = knobs_.port.value_or(pfId_ & 3);
    refusal_.clear();
    // A PF number past the PF count the description gives: the default count is no statement of the board.
    const char* pfKey = knobs_.pfId ? "pf_id" : "pf_count";
    // PF numbers start at 0, so with a given pf_count of 4 the last one allowed is 3. This test
    // comes before the duplicate check, so a number past the count is never entered in the
    // registry.
    if (pfCountGiven_ && pfId_ >= knobs_.pfCount) {
        refusal_ = "PF " + std::to_string(pfId_) + " of a device of " + std::to_string(knobs_.pfCount) +
                   " PFs (pf_count)";
        refusalKey_ = pfKey;
    } else if (auto& numbers = PfNumbersTaken()[DeviceOf(ctx)]; numbers.count(pfId_) != 0) {
        refusal_ = "PF " + std::to_string(pfId_) + " is function " + numbers[pfId_].toString() +
                   " of the device already: both would come up with one MAC address";
        // Two functions can clash without a pf_id of this one's, when the other was given this
        // function's number. Then no key of this function is to blame and the key stays empty.
        refusalKey_ = knobs_.pfId ? "pf_id" : "";
    } else {
        // The number is entered only on this path, and the flag tells the destructor that the
        // entry is this model's to remove.
        numbers[pfId_] = ctx.bdf();
        pfNumberTaken_ = true;
    }
    // Configuration dwords 38 and 39: the register window (plain dwords that read 0 without one).
    if (knobs_.configWindow != ConfigWindow::Absent) {
        // All 32 bits become writable, since the address dword carries the window's enable bit as
        // well as the register offset.
        ctx.config().setWritable(kConfigWindowAddress, 4, 0xFFFFFFFF);
        ctx.config().setWritable(kConfigWindowData, 4, 0xFFFFFFFF);
    }

    flashStore_ = &common::OpenNvmStore(ctx, "nvm", knobs_.flashBytes,
                                        "a flash of " + std::to_string(knobs_.flashBytes) + " bytes");
    // Only a store created just now gets default content. An existing image is left as it is,
    // whatever it holds, and blank_flash leaves a new one erased.
    if (flashStore_->createdFromDefault() && !knobs_.blankFlash) {
        // The store is erased flash already: only the shadow RAM's words go in.
        const std::vector<std::uint8_t> sr = DefaultShadowRamBytes(knobs_.srWords);
        std::vector<std::uint8_t>& flash = flashStore_->bytes();
        // The copy is bounded by the smaller of the two sizes, so it stays inside the store even
        // if the shadow RAM were the longer one.
        std::copy(sr.begin(), sr.begin() + std::ptrdiff_t(std::min(sr.size(), flash.size())), flash.begin());
    }
    powerCut_.persistOnCut(*flashStore_);
    powerCut_.attach(ctx, "flash");
    refusals_.attach(ctx);
    attachSerialFlash();
    attachExternalPhy();
    attachI2c();
    attachIeee();
    msix_.attach(ctx);
    // The LAN engine sends its vectors through raiseVector(), so they follow the same choice
    // between MSI-X and MSI as the software-triggered interrupt.
    lan_.setInterruptSink([this](unsigned vector) { raiseVector(vector); });
    pe_.attach(ctx);
    pe_.setRefusals(&refusals_);
    lan_.attach(ctx, pfId_, knobs_.queueFirst);
    data_.attach(ctx);
    // Comes last, because reset() uses the context, the flash store and the parts attached above.
    reset(ResetKind::PowerOn);
}

// Brings the model to its starting state. What stands inside the PowerOn blocks survives the other
// kinds of reset: capabilities, switch, alternate RAM, sideband and PHY registers, and the budgets
// counted from power-on. Everything outside them is set up again each time, including the link,
// the queues and the NVM resource. Does nothing before attach().
void QuilloModel::reset(ResetKind kind) {
    if (!ctx_)
        return;
    // Queues and events are stopped before any state is cleared, so that work begun before the
    // reset cannot complete on the fresh state.
    for (AqSet set : {AqSet::Pf, AqSet::Tools, AqSet::Vf})
        quiesceQueue(set);
    for (auto* ev : {&srctlEvent_, &commitEvent_, &resetEvent_, &pfResetEvent_, &linkEvent_, &empEvent_}) {
        if (*ev)
            ctx_->cancel(**ev);
        // Cancelling leaves the handle itself set. It has to be emptied too, because other code
        // takes a set handle to mean that an event is pending and would cancel it again.
        ev->reset();
    }
    regs_.reset();
    msix_.reset();
    pe_.reset();
    lan_.reset();
    data_.powerOn();
    if (kind == ResetKind::PowerOn) {
        buildCapabilities();
        buildSwitch();
        rxCtlBusyLeft_ = knobs_.rxCtlBusy;
        altRam_.assign(aq::kAltRamWords, 0);
        altRamPending_ = false;
        lldpStopped_ = lldpPersistent_ = false;
        sideband_.clear();
        phyRegs_.clear();
        phyLatched_.clear();
        firmwarePowerOn();
        if (extPhy_)
            extPhy_->powerOn();
        phyPowerOn();
        i2cPowerOn();
        ieeePowerOn();
    }
    linkPowerOn();
    // The admin-queue fault budgets are refilled on each reset of whatever kind, unlike the ones
    // in the block below.
    faultsLeft_ = knobs_.aqFaultCount;
    faultsPassLeft_ = knobs_.aqFaultAfter;
    if (kind == ResetKind::PowerOn) {
        // These budgets count from power-on, so another kind of reset does not refill them: with
        // nvm_event_fault_count 1, an update after such a reset is not hit a second time.
        nvmEventFaultsLeft_ = knobs_.nvmEventFaultCount;
        nvmBusyLeft_ = knobs_.flash.nvmBusyCommands;
        rearrangeFaultsLeft_ = knobs_.transition.rearrangeFaultCount;
        rearrangements_ = 0;
    }
    // Cleared first, then given to the holder the settings name, so a reset ends any earlier
    // ownership and starts the configured one anew.
    resource_ = {};
    toolsPfContext_ = -1;
    driverVersion_.clear();
    pfResetRunning_ = false;
    if (knobs_.nvmHolder != NvmHolder::Free) {
        resource_.owner = knobs_.nvmHolder == NvmHolder::OtherAgent ? kOtherAgent
                          : knobs_.nvmHolder == NvmHolder::PfQueue  ? int(AqSet::Pf)
                                                                    : int(AqSet::Tools);
        resource_.access = aq::kAccessWrite;
        // The time runs from this reset: nvm_held_ms 3000 makes the resource expire three seconds
        // from now. The factor turns milliseconds into the clock's nanoseconds.
        resource_.expiresNs = now() + knobs_.nvmHeldMs * 1000000;
    }
    if (knobs_.foreignToolsOwner)
        takeToolsQueue();
    // With reset_at_power_on_ms set, the model starts in the middle of a global reset, code 2, and
    // the firmware's ready time is counted from its end. With 0 both times equal the present, so
    // RESET_STATUS reads 0 and the firmware modules report ready at once, without
    // firmware_ready_ms.
    resetKind_ = knobs_.resetAtPowerOnNs ? 2 : 0;
    resetEndsNs_ = now() + knobs_.resetAtPowerOnNs;
    firmwareReadyNs_ = resetEndsNs_ + (knobs_.resetAtPowerOnNs ? knobs_.firmwareReadyNs : 0);
    loadShadowRam();
}

std::uint32_t QuilloModel::resetFromKnob(unsigned index) const {
    (void)index;
    // The knob is consulted at each reset of the register file, so a host's change to the delay
    // lasts until then.
    return knobs_.resetDelay;
}

// Only the reset value comes from here. The host may overwrite the size code afterwards, since
// those bits are left out of the row's read-only mask, and barControlRead() keeps what was
// written.
std::uint32_t QuilloModel::barControlReset(unsigned index) const {
    (void)index;
    // The window's size code at power-on: as much of BAR0 as lies behind the window (4 MiB code 6,
    // 8 MiB code 7); 0 without a window.
    if (knobs_.registerBarBytes >= 0x1000000)
        return reg::kBarFlashSize.of(7);
    return knobs_.registerBarBytes >= 0x800000 ? reg::kBarFlashSize.of(6) : 0;
}

// Both pointers are tested, so a flush before attach(), or on a board without a PHY EEPROM store,
// does nothing for the missing one.
void QuilloModel::flush() {
    if (flashStore_)
        flashStore_->flush();
    if (phyEepromStore_)
        phyEepromStore_->flush();
}

// The view ends at the smaller of the store's size and flash_bytes, so an image file longer than
// the configured part shows no bytes past the part's end. Before attach() it is empty.
std::span<const std::uint8_t> QuilloModel::flash() const {
    if (!flashStore_)
        return {};
    return std::span<const std::uint8_t>(flashStore_->data(),
                                         std::min<std::size_t>(flashStore_->size(), knobs_.flashBytes));
}

// ---- Register hooks ---------------------------------------------------------------------------------

std::uint32_t QuilloModel::timerRead(RegisterAccess&) {
    // Microseconds cut to 32 bits, so the timer wraps to 0 after about 4295 seconds. Software has
    // to compare differences, not absolute values.
    return std::uint32_t(now() / 1000);
}

// One hook serves the registers that follow from knobs, and the offset tells which is meant. The
// value is computed at each read, so a knob changed while the model runs shows at the next read
// without a reset.
std::uint32_t QuilloModel::identityRead(RegisterAccess& a) {
    auto range = [](std::uint32_t first, std::uint32_t count, Field firstField,
                    Field lastField) -> std::uint32_t {
        // A count of 0 has no last element, so the whole register reads 0 with valid bit 31 clear.
        // Otherwise the upper field holds the last index, not the count: first 0 with 64 queues
        // gives 63 << 16 and bit 31, which is 0x803F0000.
        if (count == 0)
            return 0;
        return firstField.of(first) | lastField.of(first + count - 1) | 1u << 31;
    };
    switch (a.offset) {
    case reg::kEmulationControl:
        // Only the debug bit is taken from the knob; the other bits are what the host last wrote.
        return (a.value & ~reg::kDebugFirmware) | (knobs_.debugFirmware ? reg::kDebugFirmware : 0);
    case reg::kFirmwareState:
        return Field{16, 8}.of(knobs_.firmwareState);
    case reg::kPfFunctionId:
        return pfId_;
    case reg::kFlashId:
        // The default id 0x20BB reads as 0xBB20.
        return std::uint32_t(((knobs_.flashId & 0xFF) << 8) | (knobs_.flashId >> 8));
    case reg::kVectorCounts:
        // With the defaults, 129 << 2 is 0x204 and 5 << 13 is 0xA000, so the register reads
        // 0xA204.
        return Field{2, 11}.of(knobs_.pfVectors) | Field{13, 11}.of(knobs_.vfVectors);
    case reg::kFunctionMode:
        return knobs_.wideFunctionNumbers ? 1u << 4 : 0;
    case reg::kQueueAlloc:
        return range(knobs_.queueFirst, knobs_.queueCount, Field{0, 11}, Field{16, 11});
    case reg::kVfRange:
        return range(knobs_.vfFirst, knobs_.vfCount, Field{0, 8}, Field{8, 8});
    case reg::kPfCount:
        return knobs_.pfCount;
    case reg::kMaxFrame:
        // Taken from the link state and not from the max_frame knob, because a MAC configuration
        // can change it at run time. A maximum of 9728 reads as 0x26000000.
        return Field{16, 16}.of(link_.maxFrame);
    case reg::kFilterSpace:
        return reg::kFilterSpaceEntries.of(knobs_.filterSpace);
    default:
        return a.value;
    }
}

// For PF 5 on port 1, elements 0 and 5 read 1, while element 6 reads 6 & 3 = 2.
std::uint32_t QuilloModel::portRead(RegisterAccess& a) {
    // The PF's own view at the base and its register in the array hold its port; the others those of the
    // device's other PFs, which take the ports in turn.
    return a.index == 0 || a.index == pfId_ ? port_ : (a.index & 3);
}

// Turns the size into an exponent by doubling 512 until it reaches sr_words: 32768 takes six
// steps, so the field holds 6. The setting accepts only powers of two, so the loop ends on the
// exact size. The autoload-done bit is set in each read.
std::uint32_t QuilloModel::nvmGeneralRead(RegisterAccess&) {
    unsigned exponent = 0;
    while ((512u << exponent) < knobs_.srWords)
        ++exponent;
    return reg::kSrSizeExponent.of(exponent) | reg::kNvmAutoloadDone;
}

std::uint32_t QuilloModel::flashAccessRead(RegisterAccess& a) {
    // Starts from the bits the host owns and adds the live state on top: grant, data line, valid
    // image and busy. None of these is stored, so each read shows the present state of the part.
    std::uint32_t value = a.value & (reg::kFlashRequest | reg::kFlashPins);
    // The grant follows the request bit with no delay, and dropping the request drops the grant.
    // With grantRefused the host sees its request but never the grant.
    if ((value & reg::kFlashRequest) && !knobs_.flash.grantRefused)
        value |= reg::kFlashGrant;
    if (serialFlash_ && serialFlash_->dataOut())
        value |= reg::kFlashDataIn;
    // A negative number means that no bank is valid, which is how an erased image reads with this
    // bit clear.
    if (validBank() >= 0)
        value |= reg::kFlashValidImage;
    if (flashAccessBusy())
        value |= reg::kFlashBusy;
    return value;
}

// Time alone ends the reset. resetKind_ keeps its last code afterwards and counts only while the
// end lies ahead, so no event is needed to clear the status.
std::uint32_t QuilloModel::resetStatusRead(RegisterAccess&) {
    return now() < resetEndsNs_ ? reg::kResetInProgress.of(resetKind_) : 0;
}

std::uint32_t QuilloModel::unitsLoadedRead(RegisterAccess&) {
    // A reset moves firmwareReadyNs_ ahead, so the modules drop out at once and come back together
    // when that time is reached.
    if (now() < firmwareReadyNs_)
        return 0;
    switch (knobs_.firmwareModules) {
    case FirmwareModules::Both:
        return reg::kUldCore | reg::kUldGlobal;
    case FirmwareModules::Core:
        return reg::kUldCore;
    case FirmwareModules::Global:
        return reg::kUldGlobal;
    case FirmwareModules::None:
        break;
    }
    return 0;
}

// Starts a core, global or EMP reset. Two paths lead on: a write by the host resets within the
// write itself, while one carried by a firmware command is put off until the command has had time
// to complete.
void QuilloModel::resetTriggerWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t kind = a.value & 7;
    // The stored value goes back to 0, so the register always reads 0 and the trigger is not left
    // standing after the reset it started.
    a.value = 0;
    if (kind == 0 || !ctx_)
        return;
    // Written by the firmware's register command: the firmware completes that command and gives the host
    // time to see it before it resets (RSTAT shows the reset from the write on).
    if (inCommand_) {
        // The status is marked now but the restart comes later. Handing over the delay moves the
        // end back by the same time, so the reset still runs its full length after the restart.
        markReset(kind, kCommandAckNs);
        resetEvent_ = ctx_->schedule(now() + kCommandAckNs, [this] {
            // Emptied first, because the event has fired: a handle left set would make a later
            // reset() or the destructor cancel an event that is gone.
            resetEvent_.reset();
            restartFirmware();
        });
        return;
    }
    startReset(kind);
}

// The entry for a reset that takes effect at once, with no time for a command to complete.
void QuilloModel::startReset(std::uint32_t kind) {
    if (!ctx_)
        return;
    // Has to come before restartFirmware(), which reads resetKind_ to decide whether the global
    // autoload runs.
    markReset(kind, 0);
    restartFirmware();
}

// Only sets the code and the two times that the status reads compare with the clock. It changes no
// queue or firmware state, which is why the delayed path can call it well before the restart.
void QuilloModel::markReset(std::uint32_t kind, std::uint64_t startsInNs) {
    // While it runs, RSTAT shows which (core 1, global 2, EMP 3); the modules come back after their own
    // time.
    resetKind_ = kind == 1 ? 1 : kind == 2 ? 2 : 3;
    resetEndsNs_ = now() + startsInNs + resetDurationNs();
    // Counted from the end of the reset and not from its start, so the modules are never ready
    // while RESET_STATUS still shows a reset, even with firmware_ready_ms 0.
    firmwareReadyNs_ = resetEndsNs_ + knobs_.firmwareReadyNs;
}

// The work shared by an immediate and a delayed reset. It runs at the start of the reset, while
// the status still reports it for some time. The register file as a whole is not reset here, only
// the queues' registers, so other registers keep what the host wrote.
void QuilloModel::restartFirmware() {
    // The queues and the firmware come back as at power-on.
    for (AqSet set : {AqSet::Pf, AqSet::Tools, AqSet::Vf}) {
        quiesceQueue(set);
        clearQueueRegisters(set);
    }
    clearVfQueues();
    // A shadow-RAM commit under way is dropped, so it neither completes nor reports to a host
    // whose queues have just been cleared.
    if (commitEvent_) {
        ctx_->cancel(*commitEvent_);
        commitEvent_.reset();
    }
    resource_ = {};
    toolsPfContext_ = -1;
    // The firmware starts again: the alternate RAM is applied and cleared, an LLDP agent stopped for
    // this run only runs again.
    firmwareRestarted();
    // Cleared only after firmwareRestarted(), which applies these words; the other order would
    // lose them.
    altRam_.assign(aq::kAltRamWords, 0);
    altRamPending_ = false;
    // A persistent stop outlasts this restart. Only the power-on path in reset() clears both
    // flags.
    if (!lldpPersistent_)
        lldpStopped_ = false;
    // The firmware takes the PHY and the link up again from its own settings.
    linkPowerOn();
    loadShadowRam();
    // Comes after loadShadowRam(), because the register values to apply are found through a
    // shadow-RAM word. Core and EMP resets skip this step.
    if (resetKind_ == reg::kResetInProgressGlobal)
        applyGlobalAutoload();
    // The LAN queues stop and their cache is forgotten.
    lan_.reset();
}

std::uint32_t QuilloModel::pfControlRead(RegisterAccess& a) {
    // The stored bit is always 0, as the write hook removes it. What the host polls is
    // pfResetRunning_, shown in its place.
    return (a.value & ~reg::kPfSoftwareReset) | (pfResetRunning_ ? reg::kPfSoftwareReset : 0);
}

// Does the work of the PF's software reset within the write and then keeps the bit set for the
// configured time. The firmware, the other agent's Tools queue and the device-wide registers are
// left alone.
void QuilloModel::pfControlWritten(RegisterAccess& a, std::uint32_t) {
    const bool start = a.value & reg::kPfSoftwareReset;
    // The request is taken out of the value to be stored, and the remaining bits are kept even
    // when no reset starts. A request made while one is running is ignored and does not extend it.
    a.value &= ~reg::kPfSoftwareReset;
    if (!start || pfResetRunning_ || !ctx_)
        return;
    // The PF's own queue stops at once and its registers clear; what the PF held of the firmware goes.
    pfResetRunning_ = true;
    quiesceQueue(AqSet::Pf);
    clearQueueRegisters(AqSet::Pf);
    // The PF's admin queue may own the NVM resource. Without this the resource would stay taken
    // until it expired, though its owner has just been reset.
    releaseResourcesOf(int(AqSet::Pf));
    clearVfQueues(); // the PF's reset takes its VFs with it
    buildSwitch();   // and the VEBs and VSIs its software added: the switch is the firmware's own again
    lan_.reset();
    // Without an event nothing clears pfResetRunning_, so the bit reads 1 until the next reset()
    // of the model.
    if (knobs_.pfResetStuck)
        return;
    // Only the busy bit waits for this event; the queues, resources and switch were already reset
    // when the write returned. With pf_reset_us 100 the bit reads 1 for 100000 ns.
    pfResetEvent_ = ctx_->schedule(now() + knobs_.pfResetNs, [this] {
        pfResetEvent_.reset();
        pfResetRunning_ = false;
    });
}

std::uint32_t QuilloModel::barControlRead(RegisterAccess& a) {
    // Bit 3 and bits 5:4 say where BAR0 has the flash: from 8 MiB on at 4 MiB, with 16 MiB at 8 MiB.
    std::uint32_t value = a.value & reg::kBarFlashSize.mask();
    // A BAR of 4 MiB ends where the registers end, so the bit stays clear there whatever
    // flash_window says.
    if (knobs_.registerBarBytes >= 0x800000 && knobs_.flashWindow)
        value |= reg::kBarFlashExposed;
    return value | pe_.barControlBits(knobs_.registerBarBytes); // bits 5:4, the PE doorbell size
}

// Bit n of disabled_ports belongs to element n: 0x5 disables ports 0 and 2. The row is read-only,
// so the value lasts until the register file is reset.
std::uint32_t QuilloModel::portDisableReset(unsigned index) const {
    return (knobs_.disabledPorts >> index) & 1 ? reg::kPortDisabled : 0;
}

std::uint32_t QuilloModel::phyAddressSelectRead(RegisterAccess& a) {
    // Bit 0: the Cortina PHY on this port's I2C lines. The PF's MDIO port knows the board's PHYs; the
    // others have none.
    const std::uint32_t i2cPhy = cortina_ && ((knobs_.i2c.cortinaPorts >> a.index) & 1) ? 1 : 0;
    // Without an mdio_port key the PF is treated as the one on port 0. The other elements still
    // report their I2C PHY bit, but no ports or addresses.
    if (a.index != knobs_.mdioPort.value_or(0))
        return i2cPhy;
    std::uint32_t value = reg::kPhyPortMask.of(knobs_.phyPorts) | i2cPhy;
    // Port n's address starts at bit 5(n + 1), because the lowest five bits hold the I2C bit and
    // the port mask. Address 3 on port 1 goes to bits 14:10 and adds 0xC00.
    for (unsigned n = 0; n < knobs_.phyAddresses.size(); ++n)
        value |= Field{reg::kPhyAddressShift * (n + 1), reg::kPhyAddressBits}.of(knobs_.phyAddresses[n]);
    return value;
}

namespace {
// Joins the destination and register fields and drops the command's other bits, so a read and a
// write of one register find the same entry even though their command words differ.
std::uint32_t SidebandKey(std::uint32_t command) {
    return reg::kSbDestination.get(command) << 16 | reg::kSbRegister.get(command);
}
} // namespace

std::uint32_t QuilloModel::sbDataRead(RegisterAccess&) {
    if (knobs_.i2c.sbFault == SidebandFault::Error)
        return 0;
    // The data register stands for whatever the command register names at this moment, so the host
    // has to write the command first. Looking up with find() keeps reads from adding entries; a
    // register never written reads 0.
    const auto it = sideband_.find(SidebandKey(regs_.peek(reg::kSbCommand)));
    return it != sideband_.end() ? it->second : 0;
}

void QuilloModel::sbDataWritten(RegisterAccess& a, std::uint32_t) {
    if (knobs_.i2c.sbFault == SidebandFault::Error)
        return;
    // The value stays until a power-on reset clears the map. Other resets leave it, and a later
    // write to the same key replaces it.
    sideband_[SidebandKey(regs_.peek(reg::kSbCommand))] = a.value;
}

std::uint32_t QuilloModel::mdioCommandRead(RegisterAccess& a) {
    // Polling takes no simulated progress: the busy bit read here is the one mdioCommandWritten()
    // left, clear after a completed frame and set while a stuck setting applies. The count records
    // how often the host looked.
    ++mdioCommandReads_;
    return a.value;
}

// Runs an MDIO frame to its end within the write. Clause 45 reaches a register in two frames,
// first the address and then the data; clause 22 names the register in the frame itself. A read
// leaves its value in the port's data register, which also holds the value to write.
void QuilloModel::mdioCommandWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t command = a.value;
    // Recorded before any check, so the list also holds frames that never ran, such as those a
    // stuck setting stops.
    mdioFrames_.push_back({a.index, command});
    const std::uint32_t op = reg::kMdioOperation.get(command);
    const bool clause45 = command & reg::kMdioClause45;
    // The clause 45 operations from kMdioOpReadAdvance upwards are both reads, so one comparison
    // covers them. Clause 22 has its own read code, which is why the clause has to be known first.
    const bool read = clause45 ? op >= reg::kMdioOpReadAdvance : op == reg::kMdioClause22Read;
    // A word without the busy bit is just stored. With a stuck setting the bit is left in a.value,
    // and leaving here both keeps it visible to the host and keeps the frame from the PHY.
    if (!(command & reg::kMdioBusy) || knobs_.mdioBusyStuck || (read && knobs_.mdioReadStuck))
        return;
    a.value &= ~reg::kMdioBusy;
    // The data registers lie 4 bytes apart, one for each port, so port 2 uses kMdioData + 8.
    const std::uint32_t dataOffset = reg::kMdioData + 4 * a.index;
    // Only the PF's own MDIO port has PHYs on its bus; elsewhere a read sees the idle bus.
    const bool ours = a.index == knobs_.mdioPort.value_or(0);
    const std::uint32_t phy = reg::kMdioPhy.get(command);
    const std::uint32_t regOrDevice = reg::kMdioRegister.get(command);
    // Changes only the read half of the data register; the write half keeps what the host put
    // there. On a port that is not the PF's own the value passed in is ignored and the idle
    // pattern stored instead.
    const auto readInto = [&](std::uint16_t value) {
        const std::uint32_t data = regs_.peek(dataOffset);
        regs_.poke(dataOffset, (data & reg::kMdioWriteData.mask()) |
                                   reg::kMdioReadData.of(ours ? phyReadValue(value) : reg::kMdioIdleBus));
    };
    const std::uint16_t toWrite = std::uint16_t(reg::kMdioWriteData.get(regs_.peek(dataOffset)));
    if (clause45) {
        // The address frame and the data frame are separate writes, so the register address is
        // kept between them for each PHY and device: PHY 1, device 3 uses key 0x103. A pair not
        // addressed yet starts at register 0.
        std::uint16_t& latched = phyLatched_[phy << 8 | regOrDevice];
        switch (op) {
        case reg::kMdioOpAddress:
            latched = std::uint16_t(reg::kMdioAddress.get(command));
            break;
        case reg::kMdioOpWrite:
            if (ours)
                phyWrite45(phy, regOrDevice, latched, toWrite);
            break;
        case reg::kMdioOpReadAdvance:
            readInto(ours ? phyRead45(phy, regOrDevice, latched) : 0);
            // Moves on only after the value was read, so repeated frames walk through consecutive
            // registers without new address frames. The 16-bit address wraps from 0xFFFF to 0.
            ++latched;
            break;
        default:
            readInto(ours ? phyRead45(phy, regOrDevice, latched) : 0);
            break;
        }
        return;
    }
    // The busy bit is clear already, so a frame with another start code completes for the host but
    // reaches no PHY and leaves the data register unchanged.
    if (reg::kMdioStartCode.get(command) != reg::kMdioClause22Start)
        return;
    // The write has to test for the PF's own port itself, or it would change a PHY register
    // through another port. The read needs no such test, because readInto() puts the idle pattern
    // in place of the value.
    if (op == reg::kMdioOpWrite && ours)
        phyRegister22(phy, regOrDevice) = toWrite;
    else if (op == reg::kMdioClause22Read)
        readInto(phyRegister22(phy, regOrDevice));
}

// ---- Interrupts -------------------------------------------------------------------------------------

void QuilloModel::otherCauseControlWritten(RegisterAccess& a, std::uint32_t) {
    // Writes without the software trigger are stored as they are and raise nothing.
    if ((a.value & reg::kSoftwareTrigger) == 0)
        return;
    // Taken before the value is cleared, because the enable bit that counts is the one in this
    // same write. The register then holds 0, enable bit included.
    const bool enabled = (a.value & reg::kInterruptEnable) != 0;
    a.value = 0;
    // The causes are recorded even when no interrupt goes out, so a host that polls finds them.
    // They add to causes already waiting, and reading the register clears them all.
    regs_.stored(reg::kOtherCause) |= reg::kCauseEvent | reg::kCauseSoftware;
    if (enabled)
        raiseVector(0);
}

// Sends one interrupt by the way the host has enabled. MSI-X is tried first; when neither it nor
// MSI is enabled the vector is dropped. Needs an attached context, as it reads configuration
// space.
void QuilloModel::raiseVector(unsigned vector) {
    if (msix_.enabled()) {
        msix_.fire(vector);
        return;
    }
    // Without MSI-X the machine sends the MSI message when software enabled MSI.
    const std::uint16_t msi = ctx_->config().findCapability(cap::kMsi);
    // Offset 0 means the function has no MSI capability, as with msi = false. Otherwise the
    // message control word lies two bytes into the capability, and its bit 0 is the enable bit.
    if (msi != 0 && (ctx_->config().raw16(std::uint16_t(msi + 2)) & 0x0001) != 0)
        ctx_->raiseInterrupt(vector);
}

// ---- Accesses ---------------------------------------------------------------------------------------

std::uint64_t QuilloModel::readRegister(std::uint64_t offset, unsigned width) {
    // BAR0 and the configuration window both read through here, so the fault settings show on
    // either way. The register is read first, with its hooks and side effects, and the stuck bits
    // are removed from the result. The sticky bits below come after that, so they win if both
    // settings name the same bits of one register.
    std::uint64_t value = common::ClearStuckBits(offset, width, regs_.read(offset, width),
                                                 knobs_.stuckRegister, knobs_.stuckBits);
    // Bits that read set from power-on until the register is first written and clear ever after (a
    // register that cannot be given back what it held).
    if (knobs_.fw.stickyBits != 0 && offset == knobs_.fw.stickyRegister && width == 4)
        value = stickyWritten_ ? value & ~std::uint64_t(knobs_.fw.stickyBits) : value | knobs_.fw.stickyBits;
    return value;
}

void QuilloModel::writeRegister(std::uint64_t offset, unsigned width, std::uint64_t value) {
    // A write that starts at this register ends its sticky phase for good, whatever its width or
    // value. Reads apply the sticky bits only to 4-byte accesses.
    if (offset == knobs_.fw.stickyRegister)
        stickyWritten_ = true;
    regs_.write(offset, width, value);
}

std::uint64_t QuilloModel::read(const Access& a) {
    // All ones in the access width is what a host reads when no device answers: 0xFFFF for two
    // bytes. I/O accesses, and any access after the function has left the bus, end here.
    if (a.space != Space::Memory || refusals_.offBus())
        return widthMask(a.width);
    // Holes in the MSI-X BAR read 0, unlike the BARs the function does not have, which read all
    // ones.
    if (a.bar == kMsixBar)
        return msix_.covers(a.bar, a.offset, a.width) ? msix_.read(a.bar, a.offset, a.width) : 0;
    if (a.bar != kRegisterBar)
        return widthMask(a.width);
    if (a.offset < kRegisterSpace)
        return readRegister(a.offset, a.width);
    // The flash window (quillo_modules.cpp): outside it, or not exposed, all ones.
    const std::span<const std::uint8_t> bytes = flash();
    std::uint64_t value = 0;
    // Built byte by byte, so an access across the window's edge mixes flash bytes with 0xFF. The
    // lowest address goes to the lowest bits: bytes 0x12, 0x34 read as 0x3412.
    for (unsigned i = 0; i < a.width; ++i) {
        const std::optional<std::uint64_t> at = flashWindowOffset(a.offset + i);
        value |= std::uint64_t(at ? bytes[*at] : 0xFF) << (8 * i);
    }
    return value;
}

void QuilloModel::write(const Access& a) {
    if (a.space != Space::Memory || refusals_.offBus())
        return;
    if (a.bar == kMsixBar) {
        // Writes to the holes of this BAR are dropped, matching the reads of 0.
        if (msix_.covers(a.bar, a.offset, a.width))
            msix_.write(a.bar, a.offset, a.width, a.value);
        return;
    }
    // The offset decides who gets the write. Below kRegisterSpace the register file stores it
    // first and the PE part is told afterwards. Above, the doorbell area is asked first, and only
    // what it turns down goes on to the flash window.
    if (a.bar == kRegisterBar && a.offset < kRegisterSpace) {
        writeRegister(a.offset, a.width, a.value);
        pe_.registerWritten(a.offset, a.width, a.value);
    } else if (a.bar == kRegisterBar &&
               !pe_.doorbellAreaWritten(a.offset, a.width, a.value, knobs_.registerBarBytes)) {
        // The flash window takes writes only while the host may program the flash.
        flashWindowWrite(a.offset, a.width, a.value);
    }
}

// Answers reads of the window's data dword with the register whose address was written before.
// Returning false leaves the value to plain configuration space, which is what an absent window, a
// clear enable bit or a narrower access get.
bool QuilloModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    if (offset != kConfigWindowData || width != 4 || knobs_.configWindow == ConfigWindow::Absent ||
        !(configWindowAddress_ & reg::kRegisterWindowEnable))
        return false;
    *value = knobs_.configWindow == ConfigWindow::AllOnes
                 ? 0xFFFFFFFFu
                 : std::uint32_t(readRegister(configWindowAddress_ & (kRegisterSpace - 4), 4));
    return true;
}

void QuilloModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t,
                                std::uint32_t newValue) {
    if (!ctx_)
        return;
    // The dword is read back whole, because the write may have been narrower or have begun at a
    // lower offset, so newValue need not be the full address.
    if (offset <= kConfigWindowAddress && offset + width > kConfigWindowAddress)
        configWindowAddress_ = ctx_->config().raw32(kConfigWindowAddress);
    // The all-ones window answers reads but passes no write on, so the test is for On alone. The
    // mask drops the enable bit, aligns the address to 4 and keeps it inside the register space:
    // 0x80000203 becomes 0x200.
    if (offset == kConfigWindowData && width == 4 && knobs_.configWindow == ConfigWindow::On &&
        (configWindowAddress_ & reg::kRegisterWindowEnable))
        writeRegister(configWindowAddress_ & (kRegisterSpace - 4), 4, newValue);
    // MSI-X is enabled and masked through configuration space, so this write may be the one that
    // lets held messages go. It is tried after each write instead of working out which bits
    // changed.
    msix_.deliverPending();
}

namespace {
// Gives a model with its register tables but no settings or machine; describe() and attach()
// supply those in turn.
std::unique_ptr<DeviceModel> MakeQuillo() {
    return std::make_unique<QuilloModel>();
}
} // namespace

void RegisterQuilloModels() {
    // The name is the one that machine descriptions use, so the registration has to run before a
    // description asks for this model.
    registerModel("quillo", &MakeQuillo);
}

} // namespace hwasim::quillo
