// "lorvo": the 100-gigabit controller model: identity, state registers, BAR0 and the flash window.
#include "lorvo/lorvo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "common/nvm_backing.h"
#include "common/register_faults.h"
#include "lorvo_nvm_image.h"

namespace hwasim::lorvo {

namespace {

// Presents a simulated 100-gigabit network controller to the platform simulator. Settings fill one
// block of knobs, and register handlers compute their answers from those knobs when the host
// reads, so most state registers need no stored copy. describe() has to run before attach(),
// because the flash is opened with the size the settings gave. attach() then opens the store and
// ends in a power-on reset, which puts registers, queues and firmware state in their starting
// condition. After that, BAR0 accesses go either to the register file or, above it, to a read-only
// view of the flash bytes.
constexpr unsigned kBar0 = 0;
constexpr std::uint16_t kVendor = 0x6E2B;
// This id is itself in kChipIds, so a function that keeps the default passes attachRefusal(). If
// the default changes, the new value has to be in that list as well, or the model refuses its own
// default.
constexpr std::uint16_t kDefaultDevice = 0xD120;
constexpr std::uint8_t kDefaultRevision = 0x02;

// Device ids of the family's chips: the first group (four ids), the switch-mode device and the second group
// (four runs of consecutive ids). The model is the same behind each; the library tells them apart.
constexpr std::uint16_t kChipIds[] = {
    0xD100, 0xD101, 0xD102, 0xD103,                         // group 1
    0xD110,                                                 // switch-mode device
    0xD120, 0xD121, 0xD122,                                 // group 3
    0xD130, 0xD131, 0xD132, 0xD133, 0xD134, 0xD140, 0xD141, //
    0xD142, 0xD143, 0xD144, 0xD150, 0xD151, 0xD152, 0xD153, 0xD154,
};

// "major.minor.patch", each part a byte.
std::string ParseVersion(const Value& v, std::uint32_t& major, std::uint32_t& minor, std::uint32_t& patch) {
    // Starts at zero, although the values are used only once sscanf has converted all three parts.
    unsigned parts[3] = {};
    // Catches text after the third number. "4.2.0" converts three items and passes, "4.2.0x"
    // converts a fourth into this character and is refused, and "4.2" converts two and is refused
    // too. Without the extra %c, the trailing text would go unnoticed.
    char tail = 0;
    // The type test comes first so that the text is parsed only for a string value. The upper
    // bound of 255 also catches a part written as "-1", which %u turns into a very large unsigned
    // number.
    if (!v.is(Value::Type::String) ||
        std::sscanf(v.string.c_str(), "%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &tail) != 3 ||
        parts[0] > 255 || parts[1] > 255 || parts[2] > 255)
        return "expected \"major.minor.patch\" with parts from 0 to 255";
    // The outputs are assigned only after all the checks have passed, so a refused string leaves
    // the caller's three fields as they were and never half updated.
    major = parts[0], minor = parts[1], patch = parts[2];
    // An empty string means the value was accepted; any other text is the reason for refusing it.
    // The check functions below follow the same convention.
    return {};
}

// Narrows the range of `agent_resource`. The table's limits of 0 to 4 would also admit 2, which is
// not one of the resources the setting can name, so this check is what turns 2 down.
std::string CheckResource(const LorvoKnobs&, const SettingValue& v) {
    return v.integer == 0 || v.integer == 1 || v.integer == 3 || v.integer == 4 ? std::string{}
                                                                                : "expected 0, 1, 3 or 4";
}

// A register fault names a dword.
std::string CheckDwordOffset(const LorvoKnobs&, const SettingValue& v) {
    // read() applies the stuck bits by register offset, and the registers are dwords. For example
    // 0x9E880 leaves remainder 0 and is accepted, while 0x9E882 leaves 2 and is refused. The
    // default 0 passes.
    return v.integer % 4 == 0 ? std::string{} : "expected a multiple of 4";
}

// Accepts up to 32 characters from space (0x20) to tilde (0x7E). An empty string passes both
// tests, which the table needs because it gives the empty part number a meaning of its own.
std::string CheckPartNumber(const LorvoKnobs&, const SettingValue& v) {
    // The size counts bytes, so 32 is the longest text that passes and 33 is refused.
    if (v.text.size() > 32)
        return "expected up to 32 characters";
    // Bytes from 0x80 up are refused whether plain char is signed or not: as signed values they
    // are negative and fall below 0x20, as unsigned ones they exceed 0x7E. The delete character
    // 0x7F fails the upper bound.
    for (char c : v.text)
        if (c < 0x20 || c > 0x7E)
            return "expected printable characters";
    // Reached for an empty text too, since the loop then has nothing to test.
    return {};
}

// One table serves two purposes: describe() applies it to the knobs and settingTables() documents
// it, so a changed key, range or help text shows in both. Keys in microseconds store into
// nanosecond fields through a scale of 1000, so 20 in `spi_program_us` stands for 20,000 ns. Where
// -1 is the lower limit it selects a special case such as "automatic" or "none". The entries for
// versions and the part number have no `def`, so their `docDefault` text must be kept in step by
// hand with the values LorvoKnobs starts with.
constexpr Setting<LorvoKnobs> kSettings[] = {
    {.key = "pf_number",
     .store = Into<&LorvoKnobs::pfNumber>,
     .def = -1,
     .min = -1,
     .max = 7,
     .help = "the PF number in 0x9E880 bits 2:0; `-1`: the PCI function number"},
    {.key = "ports",
     .store = Into<&LorvoKnobs::ports>,
     .def = 1,
     .min = 1,
     .max = 8,
     .help = "ports of the controller: PF n serves port n modulo this (0x1D2400 + 4 n bits 2:0)"},
    {.key = "debug_firmware",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::debugFirmware>,
     .def = false,
     .help = "a debug firmware runs (0x75750 bit 0)"},
    {.key = "firmware_state",
     .store = Into<&LorvoKnobs::firmwareState>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the firmware's state in 0x83048 bits 23:16; 0x0B, 0x30, 0x0C, 0x31 and 0x33 are its recovery "
             "states"},
    {.key = "firmware_mode",
     .store = Into<&LorvoKnobs::firmwareMode>,
     .def = 0,
     .min = 0,
     .max = 3,
     .help = "0xB6134 bits 1:0; `2`: the firmware runs its fallback image"},
    {.key = "nvm_present",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::nvmPresent>,
     .def = true,
     .help = "the flash status register (0xB6100) reports an NVM (bit 0)"},
    {.key = "shadow_ram_exponent",
     .store = Into<&LorvoKnobs::srExponent>,
     .def = 5,
     .min = 0,
     .max = 7,
     .help = "the shadow RAM holds 1024 << n bytes (0xB6100 bits 7:5)"},
    {.key = "bank1_valid",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::bank1Valid>,
     .def = false,
     .help = "a new flash holds its image in bank 1, bank 0 retired (0xB6100 bit 8 tells the bank the "
             "power-on loaded)"},
    {.key = "both_banks_valid",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::bothBanksValid>,
     .def = false,
     .help = "a new flash holds its image in both banks, both marked valid (the power-on loads bank 0)"},
    {.key = "alt_structure",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::altStructure>,
     .def = false,
     .help = "the ALT structure is enabled (0xB6100 bit 23)"},
    {.key = "shadow_ram_not_ready",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::shadowRamNotReady>,
     .def = false,
     .help = "the shadow RAM never reports ready (0xB6100 bit 25 stays clear)"},
    {.key = "blank_flash",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::blankFlash>,
     .def = false,
     .help = "a new flash is erased, no bank valid: the power-on loads nothing, the flash access register "
             "(0xB6108) reads bit 6 clear and the NVM commands are refused (code 5)"},
    {.key = "flash_exposed",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::flashExposed>,
     .def = true,
     .help = "the flash is readable through BAR0 from 16 MiB on (0x9DE74 bit 3); `false`: protected flash, "
             "the window reads all ones"},
    {.key = "spi_busy_polls",
     .store = Into<&LorvoKnobs::spiBusyPolls>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help =
         "reads of the SPI command register (0xB7020) that show a started transfer busy (bit 31) before it "
         "ends"},
    {.key = "spi_stuck_busy",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::spiStuckBusy>,
     .def = false,
     .help = "the SPI controller never gets idle: 0xB7020 bit 31 reads set for good and no transfer starts"},
    {.key = "spi_read_us",
     .store = Into<&LorvoKnobs::spiReadNs>,
     .def = 0,
     .min = 0,
     .max = 1'000'000,
     .scale = 1000,
     .help = "a started SPI read keeps 0xB7020 bit 31 set this long (virtual time) before `spi_busy_polls` "
             "counts"},
    {.key = "spi_program_us",
     .store = Into<&LorvoKnobs::spiProgramNs>,
     .def = 20,
     .min = 0,
     .max = 1'000'000,
     .scale = 1000,
     .help = "a started SPI write (program) keeps the controller busy this long"},
    {.key = "spi_erase_us",
     .store = Into<&LorvoKnobs::spiEraseNs>,
     .def = 400,
     .min = 0,
     .max = 10'000'000,
     .scale = 1000,
     .help = "a started SPI sector erase keeps the controller busy this long"},
    {.key = "spi_error_count",
     .store = Into<&LorvoKnobs::spiErrorCount>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the next this many SPI transfers (of `spi_error_operation`) end with the error bit (0xB7024 "
             "bit 31) and change nothing; later ones are carried out"},
    {.key = "spi_error_operation",
     .store = Into<&LorvoKnobs::spiErrorOperation>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "`spi_error_count` counts only transfers of this operation (0x11000 read, 0x21000 write, "
             "0x41000 erase); `0`: every transfer"},
    {.key = "flash_readable_bytes",
     .type = SettingType::Size,
     .store = Into<&LorvoKnobs::flashReadableBytes>,
     .def = 0,
     .min = 0,
     .max = kMaxFlashBytes,
     .help = "reads of the flash at or past this offset fail (SPI reads with the error bit, the NVM read "
             "0x0701 with code 14); `0`: the whole flash answers"},
    {.key = "flash_bytes",
     .type = SettingType::Size,
     .store = Into<&LorvoKnobs::flashBytes>,
     .def = 0x200000,
     .min = image::kMinFlashBytes,
     .max = kMaxFlashBytes,
     .powerOfTwo = true,
     .help = "size of the flash (the function's `nvm` image)"},
    {.key = "queues",
     .store = Into<&LorvoKnobs::queues>,
     .def = 64,
     .min = 0,
     .max = 256,
     .help = "transmit and receive queues allocated to each PF (PF n from queue n times this); `0`: none, "
             "the allocation registers (0x1D2580, 0x1D2500) read without their valid bit"},
    {.key = "link_speed",
     .store = Into<&LorvoKnobs::linkSpeed>,
     .def = 10,
     .min = -1,
     .max = 15,
     .help = "the speed index the link comes up with (0x1E47A0 bits 29:26, bit 30 link up); `-1`: no link"},
    {.key = "dcbx_status",
     .store = Into<&LorvoKnobs::dcbxStatus>,
     .def = 2,
     .min = 0,
     .max = 7,
     .help = "the LLDP agent's DCBX state (0x83020 bits 2:0)"},
    {.key = "dcbx_cee",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::dcbxCee>,
     .def = false,
     .help =
         "the LLDP agent runs CEE DCBX: 0x0A07 answers the CEE operational record (else return code 2) and "
         "the remote MIB carries a CEE TLV"},
    {.key = "lldp_peer",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::lldpPeer>,
     .def = true,
     .help =
         "a link partner sends LLDP frames; without one the remote MIB read (0x0A00) answers return code 2"},
    {.key = "fw_latency_us",
     .store = Into<&LorvoKnobs::fwLatencyNs>,
     .def = 100,
     .min = 0,
     .max = 10'000'000,
     .scale = 1000,
     .help = "time the firmware takes to answer a command (a ring doorbell, a mailbox start)"},
    {.key = "fw_version",
     .type = SettingType::Custom,
     .parse = [](LorvoKnobs& k, const Value& v) { return ParseVersion(v, k.fwMajor, k.fwMinor, k.fwPatch); },
     .docType = "string",
     .docDefault = "`\"4.2.0\"`",
     .help = "the firmware version the version command (0x0001) answers"},
    {.key = "fw_api",
     .type = SettingType::Custom,
     .parse = [](LorvoKnobs& k,
                 const Value& v) { return ParseVersion(v, k.apiMajor, k.apiMinor, k.apiPatch); },
     .docType = "string",
     .docDefault = "`\"1.5.0\"`",
     .help = "the firmware API version the version command (0x0001) answers"},
    {.key = "fw_never_complete",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::fwNeverComplete>,
     .def = false,
     .help = "the firmware takes no command: send-ring heads stay, the mailbox never acknowledges"},
    {.key = "fw_return_code",
     .store = Into<&LorvoKnobs::fwReturnCode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "every command that passes the checks is refused with this return code (`0`: answered)"},
    {.key = "fw_return_opcode",
     .store = Into<&LorvoKnobs::fwReturnOpcode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "`fw_return_code` refuses only this command; `0`: every command"},
    {.key = "fw_return_skip",
     .store = Into<&LorvoKnobs::fwReturnSkip>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "`fw_return_code` answers this many of the commands it would refuse before it refuses"},
    {.key = "fw_reply_opcode",
     .store = Into<&LorvoKnobs::replyOpcode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "replies carry this opcode instead of the command's; `0`: the command's own"},
    {.key = "fw_datalen_beyond",
     .store = Into<&LorvoKnobs::datalenBeyond>,
     .def = 0,
     .min = 0,
     .max = 0xF000,
     .help = "a reply that carries a buffer names this many bytes more than the buffer holds (only the "
             "buffer's bytes are written)"},
    {.key = "head_overrun",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::headOverrun>,
     .def = false,
     .help = "every send ring's head register reads the ring's entry count, one past its last slot"},
    {.key = "receive_head_overrun",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::receiveHeadOverrun>,
     .def = false,
     .help = "every receive ring's head register reads the ring's entry count, one past its last slot"},
    {.key = "csr_disabled",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::csrDisabled>,
     .def = false,
     .help = "the register mailbox is absent (0x82044 bit 0 clear) although the revision id is not 0"},
    {.key = "csr_busy",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::csrBusy>,
     .def = false,
     .help = "another agent's mailbox command runs for good: 0x82040 bit 1 reads set and a start is ignored"},
    {.key = "csr_ack_only",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::csrAckOnly>,
     .def = false,
     .help = "the mailbox answers with the acknowledge bit alone, the reply in the command area"},
    {.key = "csr_owner",
     .store = Into<&LorvoKnobs::csrOwner>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the mailbox's owner word (0x82000) at power-on; an upper half other than 0x0000 and 0xFFFF "
             "is another program's claim"},
    {.key = "tools_queue_foreign",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::toolsQueueForeign>,
     .def = false,
     .help = "another program runs the tools queue at power-on (its send ring enabled at an address of its "
             "own)"},
    {.key = "fw_stall_count",
     .store = Into<&LorvoKnobs::fwStallCount>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "the firmware leaves this many commands (of `fw_stall_opcode`) unanswered: a ring's head stays "
             "on the command until a later doorbell; the mailbox drops it (busy clears with neither "
             "acknowledge nor done)"},
    {.key = "fw_stall_opcode",
     .store = Into<&LorvoKnobs::fwStallOpcode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "`fw_stall_count` holds only this command; `0`: any"},
    {.key = "sideband_gate_stuck",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::sidebandGateStuck>,
     .def = false,
     .help = "the side-band gate (0x2300F0) keeps its low byte whatever is written: the side-band register "
             "command (0x0C00) is refused with code 23"},
    {.key = "valid_functions",
     .store = Into<&LorvoKnobs::validFunctions>,
     .def = 1,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help =
         "capability 5: the device's PCI functions, a bit each; the function list's VSI count (23) is 768 "
         "divided by their number"},
    {.key = "cap_logical_ports",
     .store = Into<&LorvoKnobs::capLogicalPorts>,
     .def = -1,
     .min = -1,
     .max = 255,
     .help = "capability 114, the enabled logical ports; `-1`: `ports` - 1"},
    {.key = "caps_extra",
     .store = Into<&LorvoKnobs::capsExtra>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "further elements (capability 72) at the end of both capability lists; a list longer than the "
             "buffer is answered \"out of memory\" (code 9) with the count needed at bytes 20-23"},
    {.key = "caps_needed_short",
     .store = Into<&LorvoKnobs::capsNeededShort>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "the \"out of memory\" answer of a capability list names this many elements fewer than it "
             "needs"},
    {.key = "caps_count_beyond",
     .store = Into<&LorvoKnobs::capsCountBeyond>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "a capability list's element count (bytes 20-23) names this many more than were written"},
    {.key = "mac_lan_invalid",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::macLanInvalid>,
     .def = false,
     .help = "the MAC-address read (0x0107) answers without the LAN-address-valid bit (bit 4 of the u16 at "
             "16)"},
    {.key = "mac_count_beyond",
     .store = Into<&LorvoKnobs::macCountBeyond>,
     .def = 0,
     .min = 0,
     .max = 255,
     .help = "the MAC-address read's entry count (byte 20) names this many more than were written"},
    {.key = "reset_delay",
     .store = Into<&LorvoKnobs::resetDelay>,
     .def = 2,
     .min = 0,
     .max = 63,
     .help = "the reset delay in 0xB8180 bits 5:0 (100 ms units)"},
    {.key = "reset_progress_us",
     .store = Into<&LorvoKnobs::resetProgressNs>,
     .def = 200'000,
     .min = 0,
     .max = 100'000'000,
     .scale = 1000,
     .help = "a core, global or EMP reset shows in progress (0xB8188 bits 1:0) this long"},
    {.key = "reset_done_us",
     .store = Into<&LorvoKnobs::resetDoneNs>,
     .def = 100'000,
     .min = 0,
     .max = 100'000'000,
     .scale = 1000,
     .help = "after it, the units come up (0xB6008 bits 3 and 4) this much later"},
    {.key = "reset_hangs",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::resetHangs>,
     .def = false,
     .help = "a core, global or EMP reset never ends"},
    {.key = "pf_reset_hangs",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::pfResetHangs>,
     .def = false,
     .help = "the PF reset bit (0x91000 bit 0) stays set and nothing is reset"},
    {.key = "agent_resource",
     .store = Into<&LorvoKnobs::agentResource>,
     .def = 0,
     .min = 0,
     .max = 4,
     .check = CheckResource,
     .help = "another agent holds this firmware resource from power-on (1 NVM, 3 change lock, 4 global "
             "configuration lock); `0`: none. A request (0x0008) is answered \"busy\" (code 12) with the "
             "remaining time at bytes 20-23 (the global configuration lock: status 1 at byte 28)"},
    {.key = "agent_hold_us",
     .store = Into<&LorvoKnobs::agentHoldNs>,
     .def = 25'000,
     .min = 0,
     .max = 1'000'000'000,
     .scale = 1000,
     .help = "how long it holds it; `0`: for good (the remaining time named is then 1000 ms)"},
    {.key = "global_config_done",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::globalConfigDone>,
     .def = false,
     .help = "another agent did the global configuration already: a request of resource 4 answers status 2 "
             "(byte 28) and a time of 0"},
    {.key = "sw_extra_port",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::swExtraPort>,
     .def = false,
     .help = "the switch configuration (0x0200) lists one port element more than the device has"},
    {.key = "sw_extra_vsi",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::swExtraVsi>,
     .def = false,
     .help = "a second VSI element (number 0x100 plus the PF's) follows the PF's own"},
    {.key = "sw_invalid_elements",
     .store = Into<&LorvoKnobs::swInvalidElements>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "elements of type 3 (not valid) before the others"},
    {.key = "sw_page_elements",
     .store = Into<&LorvoKnobs::swPageElements>,
     .def = 0,
     .min = 0,
     .max = 341,
     .help = "elements per answer of the switch configuration; `0`: as many as the buffer holds"},
    {.key = "sw_count_beyond",
     .store = Into<&LorvoKnobs::swCountBeyond>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "the switch configuration's element count (u16 at 20) names this many more than were written"},
    {.key = "sw_next_stuck",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::swNextStuck>,
     .def = false,
     .help = "every page of the switch configuration names the element it started from (at least 1) as the "
             "next one: the paging never ends"},
    {.key = "link_pause",
     .store = Into<&LorvoKnobs::linkPause>,
     .def = 3,
     .min = 0,
     .max = 3,
     .help =
         "the pause abilities (bit 0 transmit, bit 1 receive) the PHY abilities (0x0600) and, until a "
         "configuration (0x0601) gives others, the link information (0x0607, byte 3 bits 5 and 6) report"},
    {.key = "sched_count_short",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::schedCountShort>,
     .def = false,
     .help = "the scheduler element query (0x0404) answers a count one below the elements it found"},
    {.key = "sched_branches",
     .store = Into<&LorvoKnobs::schedBranches>,
     .def = 1,
     .min = 0,
     .max = 18,
     .help = "branches of each port's default scheduler tree (0x0400 byte 17); a further branch shares the "
             "root and the TC element of the first and has elements of its own below them"},
    {.key = "sched_last_branch_elements",
     .store = Into<&LorvoKnobs::schedLastBranchElements>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "the element count the last branch of the default tree names instead (up to 9 are written); "
             "`0`: as `sched_elements`"},
    {.key = "phy_types_low",
     .store = Into<&LorvoKnobs::phyTypesLow>,
     .def = std::int64_t{1} << 52,
     .min = 0,
     .max = std::numeric_limits<std::int64_t>::max(),
     .hex = true,
     .help = "the PHY types each port offers, low word (the abilities 0x0600 answer at 0; bits 51-63 the "
             "100-gigabit ones, 19-29 the 25-gigabit ones); the link runs the fastest type the configuration "
             "(0x0601) shares with them, none shared: no link. Bit 63 cannot be given"},
    {.key = "phy_types_high",
     .store = Into<&LorvoKnobs::phyTypesHigh>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFF,
     .hex = true,
     .help = "the PHY types' high word (abilities byte 8; bits 0-4 100-gigabit types)"},
    {.key = "phy_caps",
     .store = Into<&LorvoKnobs::phyCaps>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "further bits of the abilities' capability byte (16) before a configuration (bit 7 automatic "
             "FEC); bits 1:0 are `link_pause`'s and bit 3 tells whether the port's link is enabled"},
    {.key = "fec_options",
     .store = Into<&LorvoKnobs::fecOptions>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the FEC option byte the abilities answer at 34 before a configuration"},
    {.key = "link_up_us",
     .store = Into<&LorvoKnobs::linkUpNs>,
     .def = 0,
     .min = 0,
     .max = 100'000'000,
     .scale = 1000,
     .help = "a link restart (0x0605, a configuration with bit 5 or a changed enable bit 3) takes the link "
             "down; it comes up this much later (with a link event)"},
    {.key = "module",
     .type = SettingType::Choice,
     .store = Into<&LorvoKnobs::module>,
     .def = 13,
     .choices = common::SfpModule::kKinds,
     .help = "the module in each port's cage: its 256-byte map answers 0x06E2/0x06E3 at the topology "
             "address {port, 1, 6}; `\"none\"`: no media (link-info byte 2 bit 6 clear), no link and "
             "those commands answer code 5"},
    {.key = "module_oui",
     .store = Into<&LorvoKnobs::moduleOui>,
     .def = 0x006A9D,
     .min = 0,
     .max = 0xFFFFFF,
     .hex = true,
     .help = "the module's vendor OUI"},
    {.key = "sched_short_opcode",
     .store = Into<&LorvoKnobs::schedShortOpcode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help =
         "this scheduler command (0x0401-0x040F, 0x0410-0x0415) does what it was asked and answers a done "
         "count (18) one short; `0`: none"},
    {.key = "port_ets_reply_bytes",
     .store = Into<&LorvoKnobs::portEtsReplyBytes>,
     .def = 0,
     .min = 0,
     .max = 4096,
     .help = "the port ETS answer (0x040E) holds only this many bytes of the record, its data length says "
             "so; `0`: as many as the buffer takes"},
    {.key = "rl_profile_id",
     .store = Into<&LorvoKnobs::rlProfileId>,
     .def = -1,
     .min = -1,
     .max = 0xFFFF,
     .help = "a rate-limit profile add (0x0410) gives each new profile this id instead of the lowest free one "
             "from 1 (a profile of the same level and type under it is replaced); `-1`: the lowest free one"},
    {.key = "sched_elements",
     .store = Into<&LorvoKnobs::schedElements>,
     .def = 9,
     .min = 0,
     .max = 10,
     .help = "the element count each branch of the default tree names (up to 9 are written): the root, the "
             "TC, the entry point, generic elements and a leaf last; shorter branches keep the root and the "
             "leaf"},
    {.key = "part_number",
     .type = SettingType::String,
     .store = Into<&LorvoKnobs::partNumber>,
     .check = CheckPartNumber,
     .docDefault = "`\"K47810-003\"`",
     .help = "the part number in the shadow RAM's PBA block (PFA TLV 0x16), up to 32 characters; `\"\"`: a "
             "block of size 1"},
    {.key = "pfa_corrupt",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::pfaCorrupt>,
     .def = false,
     .help = "the PFA's length reads 0xFFFF and its first TLV's length 0xFFFE: a walk that skips it lands "
             "0x10000 words on"},
    {.key = "checksum_bad",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::checksumBad>,
     .def = false,
     .help = "a new flash's checksum word (0x3F) is one off"},
    {.key = "nvm_events",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::nvmEvents>,
     .def = true,
     .help = "NVM erase (0x0702), update (0x0703) and write activate (0x0707) post their completion events "
             "into the receive ring of the queue that sent them; `false`: never"},
    {.key = "nvm_event_retval",
     .store = Into<&LorvoKnobs::nvmEventRetval>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "the return code those completion events carry"},
    {.key = "update_perst",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::updatePerst>,
     .def = false,
     .help = "an update of module 14 (type id 0x42) asks for a PCIe reset: its completion event's flag "
             "byte has bit 0 set; `false`: clear (a power-on reset)"},
    {.key = "module14_units",
     .store = Into<&LorvoKnobs::module14Units>,
     .def = 0x40,
     .min = 1,
     .max = 0x40,
     .hex = true,
     .help = "4-KB units of each of module 14's two copies on a new flash (its size word 0x43); a copy "
             "that holds 0x2C0 bytes more than the shadow RAM (9 units for 32 KiB) also carries its image "
             "from byte 0x2C0"},
    {.key = "module7_units",
     .store = Into<&LorvoKnobs::module7Units>,
     .def = 0x10,
     .min = 1,
     .max = 0x10,
     .hex = true,
     .help = "4-KB units of each of module 7's two copies on a new flash (its size word 0x45)"},
    {.key = "module13_units",
     .store = Into<&LorvoKnobs::module13Units>,
     .def = 0x08,
     .min = 1,
     .max = 0x08,
     .hex = true,
     .help = "4-KB units of each of module 13's two copies on a new flash (its size word 0x47)"},
    {.key = "security_revision",
     .store = Into<&LorvoKnobs::securityRevision>,
     .def = 1,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "the security revision in the headers of a new flash's signed modules (14 and 7)"},
    {.key = "min_sec_rev_words",
     .store = Into<&LorvoKnobs::minSecRevWords>,
     .def = 0,
     .min = 0,
     .max = 16,
     .help = "a new flash's PFA has the minimum-security-revision TLV (0x130) of this many words (5 whole; "
             "fewer cut its values off); `0`: none"},
    {.key = "min_sec_rev_14",
     .store = Into<&LorvoKnobs::minSecRev14>,
     .def = -1,
     .min = -1,
     .max = 0xFFFFFFFF,
     .help = "module 14's minimum in that TLV (words 1-2, flag bit 0); `-1`: not set"},
    {.key = "min_sec_rev_7",
     .store = Into<&LorvoKnobs::minSecRev7>,
     .def = -1,
     .min = -1,
     .max = 0xFFFFFFFF,
     .help = "module 7's minimum in that TLV (words 3-4, flag bit 1); `-1`: not set"},
    {.key = "sec_rev_not_enforced",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::secRevNotEnforced>,
     .def = false,
     .help =
         "the firmware does not enforce the security revision: both capability lists carry capability "
         "128 with bit 0 of its number set, and a write activate (0x0707) lets a module below the "
         "shadow RAM's minimum go live; `false`: such an activation is refused (code 1), nothing changed"},
    {.key = "pkg_reject",
     .store = Into<&LorvoKnobs::pkgReject>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "the n-th package download buffer (0x0C40) since the global configuration lock was requested "
             "is refused with `pkg_error_offset` and `pkg_error_info` in its first 8 bytes; `0`: none"},
    {.key = "pkg_update_reject",
     .store = Into<&LorvoKnobs::pkgUpdateReject>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "the n-th package update buffer (0x0C42) since the change lock was requested is refused the "
             "same way; `0`: none"},
    {.key = "pkg_error_info",
     .store = Into<&LorvoKnobs::pkgErrorInfo>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "the error info of a buffer refused by `pkg_reject` or `pkg_update_reject` (23-27: the "
             "security errors)"},
    {.key = "pkg_upload_flip",
     .store = Into<&LorvoKnobs::pkgUploadFlip>,
     .def = 0,
     .min = 0,
     .max = 4095,
     .help = "an upload (0x0C41) answers this byte of its buffer inverted: the device's view differs there; "
             "`0`: none"},
    {.key = "pkg_error_offset",
     .store = Into<&LorvoKnobs::pkgErrorOffset>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "the error offset of such a buffer"},
    {.key = "sw_rules",
     .store = Into<&LorvoKnobs::swRules>,
     .def = 1024,
     .min = 0,
     .max = 0xFFFF,
     .help =
         "the lookup rules the switch holds (indexes 0 up, the lowest free one for each new rule); an add "
         "(0x02A0) past them is refused with code 16, nothing added"},
    {.key = "sw_vsi_lists",
     .store = Into<&LorvoKnobs::swVsiLists>,
     .def = 1024,
     .min = 0,
     .max = 0xFFFF,
     .help = "the VSI-list ids of each of resource types 3 (forwarding lists) and 4 (VLAN lists) that 0x0208 "
             "hands out; past them: code 16"},
    {.key = "sw_large_actions",
     .store = Into<&LorvoKnobs::swLargeActions>,
     .def = 1024,
     .min = 0,
     .max = 0xFFFF,
     .help = "the large-action entries resource types 10, 11 and 12 share (one index space); past them: code "
             "16"},
    {.key = "sw_rule_fail_count",
     .store = Into<&LorvoKnobs::swRuleFailCount>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the next this many switch rule commands (0x02A0-0x02A2, of `sw_rule_fail_opcode`) after "
             "`sw_rule_fail_skip` more are refused with `sw_rule_fail_code`, nothing changed"},
    {.key = "sw_rule_fail_skip",
     .store = Into<&LorvoKnobs::swRuleFailSkip>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "rule commands carried out before `sw_rule_fail_count` starts refusing"},
    {.key = "sw_rule_fail_opcode",
     .store = Into<&LorvoKnobs::swRuleFailOpcode>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "`sw_rule_fail_count` counts only this rule command (0x02A0, 0x02A1, 0x02A2); `0`: all three"},
    {.key = "sw_rule_fail_code",
     .store = Into<&LorvoKnobs::swRuleFailCode>,
     .def = 16,
     .min = 1,
     .max = 0xFFFF,
     .help = "the return code of a rule command `sw_rule_fail_count` refuses"},
    {.key = "sw_res_id",
     .store = Into<&LorvoKnobs::swResId>,
     .def = -1,
     .min = -1,
     .max = 0xFFFF,
     .help = "an allocation (0x0208) of resource type `sw_res_id_type` hands out this id (taken, whether in "
             "the type's pool or not and whether taken already) instead of the lowest free one; `-1`: none"},
    {.key = "sw_res_id_type",
     .store = Into<&LorvoKnobs::swResIdType>,
     .def = 0,
     .min = 0,
     .max = 127,
     .help = "the resource type (bits 0-6 of the element's type word) whose allocations `sw_res_id` answers"},
    {.key = "rx_queue_enable_us",
     .store = Into<&LorvoKnobs::rxQueueEnableNs>,
     .def = 20,
     .min = 0,
     .max = 10'000'000,
     .scale = 1000,
     .help = "a receive queue's status (0x120000 + 4 q bit 2) follows a change of its enable request (bit 0) "
             "this long after it"},
    {.key = "rx_queue_stuck",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::rxQueueStuck>,
     .def = false,
     .help = "receive queues never follow their enable request: the status bit keeps its state"},
    {.key = "rx_vlan_strip",
     .type = SettingType::Boolean,
     .store = Into<&LorvoKnobs::rxVlanStrip>,
     .def = false,
     .help = "a received frame's first VLAN tag (0x8100 or 0x88A8) goes into the write-back (quadword 0 bits "
             "31:16, quadword 1 bit 2) instead of the frame; on 32-byte descriptors a second 0x8100 tag "
             "behind it goes into the second-tag fields"},
    {.key = "rx_error_frames",
     .store = Into<&LorvoKnobs::rxErrorFrames>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the next this many frames written into a receive ring carry `rx_error_bits`"},
    {.key = "rx_error_bits",
     .store = Into<&LorvoKnobs::rxErrorBits>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the error bits e0-e7 (write-back quadword 1 bits 26:19) of those frames"},
    {.key = "stuck_register",
     .store = Into<&LorvoKnobs::stuckRegister>,
     .def = 0,
     .min = 0,
     .max = kRegisterBytes - 4,
     .hex = true,
     .check = CheckDwordOffset,
     .docType = "integer 0-0x7FFFFC, a multiple of 4",
     .help = "offset of a register whose `stuck_bits` always read 0"},
    {.key = "stuck_bits",
     .store = Into<&LorvoKnobs::stuckBits>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the bits of `stuck_register` that always read 0; 0: no fault"},
    {.key = "mac_loopback_lose_every",
     .store = Into<&LorvoKnobs::macLoopbackLoseEvery>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the MAC loopback loses every this many frames it returns (counted from the machine's start); "
             "0: none"},
    {.key = "mac_loopback_lose_limit",
     .store = Into<&LorvoKnobs::macLoopbackLoseLimit>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "`mac_loopback_lose_every` loses at most this many frames in all; 0: no limit"},
};

// Where another program's tools queue sits when `tools_queue_foreign` is set.
constexpr std::uint32_t kForeignRingLow = 0x7E5A0000;
// The entry count that claimToolsQueue() puts into the length register together with the enable
// bit, so it has to stay clear of that bit.
constexpr std::uint32_t kForeignEntries = 64;

} // namespace

// Builds the register table once, at compile time, from the single state registers and ten rows
// for each queue register set. The result is a span, which owns nothing, so the array behind it
// must have static storage and outlive the call; the constructor hands it to the register file.
std::span<const Register<LorvoModel>> LorvoModel::registerRows() {
    using M = LorvoModel;
    // A readOnly mask of ~0u covers all 32 bits, so host writes change nothing there and the value
    // comes from the onRead handler, or from what the model itself stored where a row has no
    // handler, as with SPI_STATUS and CSR_REPLY. A row with a count stands for that many
    // consecutive registers, and its handler learns which one was accessed from the access's
    // index. TX_QALLOC and RX_QALLOC share one handler that tells them apart by offset.
    static constexpr Register<M> kStateRows[] = {
        {.name = "PF_NUMBER", .offset = kPfNumber, .readOnly = ~0u, .onRead = &M::pfNumberRead},
        {.name = "PORT_NUMBER",
         .offset = kPortNumber,
         .readOnly = ~0u,
         .onRead = &M::portNumberRead,
         .count = kPfCount},
        {.name = "DEBUG_FIRMWARE",
         .offset = kDebugFirmware,
         .readOnly = ~0u,
         .onRead = &M::debugFirmwareRead},
        {.name = "FIRMWARE_STATE",
         .offset = kFirmwareState,
         .readOnly = ~0u,
         .onRead = &M::firmwareStateRead},
        {.name = "FIRMWARE_MODE", .offset = kFirmwareMode, .readOnly = ~0u, .onRead = &M::firmwareModeRead},
        {.name = "DCBX_STATUS", .offset = kDcbxStatus, .readOnly = ~0u, .onRead = &M::dcbxRead},
        {.name = "LINK_STATUS", .offset = kLinkStatus, .readOnly = ~0u, .onRead = &M::linkRead},
        {.name = "TX_QALLOC", .offset = kTxQalloc, .readOnly = ~0u, .onRead = &M::qallocRead},
        {.name = "RX_QALLOC", .offset = kRxQalloc, .readOnly = ~0u, .onRead = &M::qallocRead},
        {.name = "FLASH_STATUS", .offset = kFlashStatus, .readOnly = ~0u, .onRead = &M::flashStatusRead},
        {.name = "FLASH_ACCESS", .offset = kFlashAccess, .readOnly = ~0u, .onRead = &M::flashAccessRead},
        {.name = "FLASH_EXPOSURE",
         .offset = kFlashExposure,
         .readOnly = ~0u,
         .onRead = &M::flashExposureRead},
        {.name = "SPI_COMMAND",
         .offset = kSpiCommand,
         .onRead = &M::spiCommandRead,
         .onWrite = &M::spiCommandWritten},
        {.name = "SPI_STATUS", .offset = kSpiStatus, .readOnly = ~0u},
        {.name = "SPI_OPERATION", .offset = kSpiOperation},
        {.name = "SPI_ADDRESS", .offset = kSpiAddress},
        {.name = "SPI_LENGTH", .offset = kSpiLength},
        {.name = "SPI_READ_DATA", .offset = kSpiReadData, .readOnly = ~0u, .onRead = &M::spiReadDataRead},
        {.name = "SPI_WRITE_DATA", .offset = kSpiWriteData, .onWrite = &M::spiWriteDataWritten},
        {.name = "RESET_TRIGGER", .offset = kResetTrigger, .onWrite = &M::resetTriggerWritten},
        {.name = "RESET_DELAY", .offset = kResetDelay, .readOnly = ~0u, .onRead = &M::resetDelayRead},
        {.name = "RESET_PROGRESS",
         .offset = kResetProgress,
         .readOnly = ~0u,
         .onRead = &M::resetProgressRead},
        {.name = "RESET_DONE", .offset = kResetDone, .readOnly = ~0u, .onRead = &M::resetDoneRead},
        {.name = "PF_RESET", .offset = kPfReset, .onWrite = &M::pfResetWritten},
        {.name = "SIDEBAND_GATE", .offset = kSidebandGate, .onWrite = &M::sidebandGateWritten},
        {.name = "CSR_REPLY", .offset = kCsrReply, .readOnly = ~0u, .count = 8},
        {.name = "CSR_CONTROL",
         .offset = kCsrControl,
         .onRead = &M::csrControlRead,
         .onWrite = &M::csrControlWritten},
        {.name = "CSR_ENABLE", .offset = kCsrEnable, .readOnly = ~0u, .onRead = &M::csrEnableRead},
    };
    // Derived from the array, so a new state row enlarges the combined table below without another
    // edit.
    constexpr std::size_t kStateCount = std::size(kStateRows);
    // Each register set's ten rows: base, length (a change may start or stop the ring), head (the send
    // head may read past the ring) and tail (the doorbell).
    static constexpr auto kRows = [] {
        // The factor 10 must match the number of rows written per register set in the loop below.
        // The lambda runs at compile time, so writing past the end stops the build, but writing
        // too few rows would go unnoticed and leave empty default rows at the end of the table.
        std::array<Register<M>, kStateCount + kRingTransports * 10> rows{};
        // The next free slot, carried on from the state rows into the queue rows so that the two
        // groups follow each other without a gap.
        std::size_t n = 0;
        // The state rows are copied so that the caller gets one contiguous table and registers it
        // with a single add.
        for (const Register<M>& r : kStateRows)
            rows[n++] = r;
        // Each pass adds five send-ring rows and then five receive-ring rows. The names repeat
        // from one register set to the next, so it is the offset, not the name, that identifies a
        // row.
        for (const QueueRegs& q : kQueueRegs) {
            // The two base halves have no handler and are plain storage. Writing an address
            // therefore starts nothing by itself; the ring reacts when its length or tail is
            // written.
            rows[n++] = {.name = "SQ_BASE_LOW", .offset = q.send.baseLow};
            rows[n++] = {.name = "SQ_BASE_HIGH", .offset = q.send.baseHigh};
            // Length and tail share queueWritten, so that handler has to work out from the access
            // which of the two registers, and which ring, was written.
            rows[n++] = {.name = "SQ_LENGTH", .offset = q.send.length, .onWrite = &M::queueWritten};
            // The head has a read handler because `head_overrun` can make it show the ring's entry
            // count instead of the real position. For a ring of 64 entries that is 64, while its
            // last slot is 63.
            rows[n++] = {.name = "SQ_HEAD", .offset = q.send.head, .onRead = &M::queueRead};
            rows[n++] = {.name = "SQ_TAIL", .offset = q.send.tail, .onWrite = &M::queueWritten};
            // The receive ring mirrors the send ring row for row and uses the same two handlers.
            // Its overrun is a separate setting, `receive_head_overrun`, so queueRead has to
            // distinguish the directions.
            rows[n++] = {.name = "RQ_BASE_LOW", .offset = q.receive.baseLow};
            rows[n++] = {.name = "RQ_BASE_HIGH", .offset = q.receive.baseHigh};
            rows[n++] = {.name = "RQ_LENGTH", .offset = q.receive.length, .onWrite = &M::queueWritten};
            rows[n++] = {.name = "RQ_HEAD", .offset = q.receive.head, .onRead = &M::queueRead};
            rows[n++] = {.name = "RQ_TAIL", .offset = q.receive.tail, .onWrite = &M::queueWritten};
        }
        // By now n equals the array's size, provided kQueueRegs holds kRingTransports sets.
        return rows;
    }();
    // The conversion to a span is valid after the return because kRows is static. Making it an
    // ordinary local would leave the caller with a dangling view.
    return kRows;
}

// Fills the register file before any setting is known. That works because the handlers are bound
// to this object and look at the knobs when a register is accessed, not when its row is added.
LorvoModel::LorvoModel() {
    regs_.add(*this, registerRows());
    // The data path and the diagnostics bring tables of their own into the same register file, so
    // their offsets share one address space with the rows above.
    regs_.add(*this, dataPathRows());
    regs_.add(*this, diagnosticRows());
}

LorvoModel::~LorvoModel() = default;

// Declares the PCI function and takes in the settings. Nothing here may use the flash or the
// function context, which exist only once attach() has run; messages that depend on them are
// prepared here and spoken there.
void LorvoModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = kVendor;
    // Only the default. attachRefusal() later checks the id that configuration space really holds,
    // so another id of the family can stand here without a change to the model.
    spec.device = kDefaultDevice;
    spec.revision = kDefaultRevision;
    // The PCI class code for a network controller (base class 0x02) of the Ethernet kind (subclass
    // 0x00).
    spec.classCode = 0x020000;
    // In PCI configuration space, pin 1 means INTA#.
    spec.interruptPin = 1;
    spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), CapSpec::Of(CapSpec::Kind::Msi),
                 CapSpec::Of(CapSpec::Kind::Pcie)};
    // Must come before the BAR and the cross-checks below: those compare knobs with each other and
    // would otherwise see the built-in defaults instead of the user's values.
    ApplySettings(params, kSettings, knobs_);
    // The power cut and the refusals read their own keys from the same parameters. settingTables()
    // lists the same three sources, and the two places need to stay in step.
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
    // A 64-bit memory BAR takes up two of the function's six BAR slots, so BAR 1 is not available
    // for anything else.
    spec.bars[kBar0] = BarSpec{BarKind::Mem64, kBar0Bytes, 0, true};
    // Each of the two flags is valid alone, and the table can check just one key at a time, so the
    // contradiction has to be caught here, after both have been stored.
    if (knobs_.bank1Valid && knobs_.bothBanksValid)
        params.fail("both_banks_valid", "contradicts `bank1_valid = true`: a new flash holds its image in bank 1 "
                                        "alone or in both banks");
    // Empties the notes first, so that a repeated describe() does not carry over messages about
    // earlier settings.
    keysWithoutEffect_.clear();
    // The condition is true when the key is at its default 0 or really cuts something off. With a
    // flash of 0x200000 bytes, a limit of 0x100000 has an effect, while 0x200000 has none because
    // no flash offset reaches it. The message waits until attach() speaks it.
    keysWithoutEffect_.note(params, "flash_readable_bytes",
                            knobs_.flashReadableBytes == 0 || knobs_.flashReadableBytes < knobs_.flashBytes,
                            "at or past the end of the flash (" + std::to_string(knobs_.flashBytes) +
                                " bytes): the whole flash answers");
    static constexpr std::string_view kNewFlashKeys[] = {"blank_flash", "bank1_valid", "both_banks_valid"};
    // Kept apart from the other notes because these are spoken under a further condition: attach()
    // skips them when the flash was newly created.
    newFlashKeys_.clear();
    // The condition is a constant false because describe() cannot tell yet whether an image
    // exists. attach() decides that once the store is open.
    newFlashKeys_.note(params, kNewFlashKeys, false, "with an image file that exists (it shapes a new flash)");
}

// Returns the documentation of the settings describe() accepts: the model's own table first, then
// the two shared groups. It uses no state of the object, so it can be called before attach().
std::vector<SettingsDoc> LorvoModel::settingTables() const {
    return {DocumentSettings("lorvo", kSettings), common::PowerCut::Document(), common::Refusals::Document()};
}

// Connects the model to its function and its flash. The order matters: context first, then the
// store, then the pointer to its bytes, and the power-on reset last, since that relies on the
// rest.
void LorvoModel::attach(FunctionContext& ctx) {
    // Set before anything else because pf() reads the function number through it when no PF number
    // was configured.
    ctx_ = &ctx;
    // Offset 0x08 of PCI configuration space is the revision id. It is copied once here, so a
    // later change in configuration space does not reach this field.
    revision_ = ctx.config().raw8(0x08);
    // The model keeps a pointer to a store it does not own, and the store has to outlive the
    // model's use of it. The size is the one from the settings, which is why describe() has to
    // come first.
    flashStore_ = &common::OpenNvmStore(ctx, "nvm", knobs_.flashBytes,
                                        "a flash of " + std::to_string(knobs_.flashBytes) + " bytes");
    // Speaks the notes that describe() collected, now that there is a context to report through.
    keysWithoutEffect_.say(ctx);
    // An image that existed before this run keeps its contents, so settings that shape a new flash
    // do nothing to it and the user is told. With a newly created flash those settings did apply
    // and the note would be false.
    if (!flashStore_->createdFromDefault())
        newFlashKeys_.say(ctx);
    // Called for new and existing images alike, and before the reset below.
    makeFlash();
    // A raw pointer into the store's memory, used by read() for the flash window. It stays right
    // only as long as the store does not move its data; anything that could make it do so has to
    // fetch the pointer again.
    flash_ = flashStore_->data();
    // The power cut is told which store to persist before it is attached, so it already knows the
    // flash when it becomes active.
    powerCut_.persistOnCut(*flashStore_);
    powerCut_.attach(ctx, "flash");
    refusals_.attach(ctx);
    // Every cage gets the same module kind and vendor OUI, since there is one setting for all
    // ports. This is done once per attach and not in reset(), so a reset does not load the modules
    // again.
    for (common::SfpModule& m : modules_)
        m.load(unsigned(knobs_.module), std::uint32_t(knobs_.moduleOui));
    // Uses the power-on kind so that the firmware's state is initialised too; a reset of the
    // function alone would skip that part.
    reset(ResetKind::PowerOn);
}

// Returns an empty string when the device id is one of the family's, otherwise the reason, with
// the offending setting's name in *key. It reads configuration space through ctx_, so attach()
// must have run, and key must point to a string. On success *key is left untouched.
std::string LorvoModel::attachRefusal(std::string* key) const {
    // Offset 0x02 of PCI configuration space is the device id. Reading it there, instead of using
    // kDefaultDevice, also covers an id that was set for this function from outside the model.
    const std::uint16_t device = ctx_->config().raw16(0x02);
    // The list has gaps, so a range test would not do: 0xD122 is found, 0xD123 is not, although
    // 0xD130 is found again.
    if (std::find(std::begin(kChipIds), std::end(kChipIds), device) != std::end(kChipIds))
        return {};
    *key = "device";
    // This text repeats kChipIds by hand. An id added to the list has to be added here too, or the
    // message will name too few.
    return "not a device id of the 100-gigabit family (0xD100 to 0xD103, 0xD110, 0xD120 to 0xD122, 0xD130 to "
           "0xD134, 0xD140 to 0xD144, 0xD150 to 0xD154)";
}

// Works in two layers. The first part runs for any kind of reset and clears what the host set up:
// queues, registers, the data path and the SPI controller. The second part, for power-on and slot
// power alone, also discards what the firmware remembers. New state belongs in the layer that
// matches how long it has to live.
void LorvoModel::reset(ResetKind kind) {
    resetQueues();
    // Returns the registers to their starting values. Whatever a reset must leave in a register,
    // such as the mailbox owner or the foreign ring below, has to be stored after this call or it
    // would be lost.
    regs_.reset();
    resetDataPath();
    // Puts the configured owner word back after the wipe, so a host finds the same claim on the
    // mailbox after each reset and not just the first one.
    regs_.poke(kCsrCommand, knobs_.csrOwner);
    resetSpi();
    pfContext_ = -1;
    // The driver name belongs to the session that ended, so even a reset of the function alone
    // forgets it.
    driverName_.clear();
    resetKind_ = 0;
    // The firmware keeps its state (resources, VSIs, the stores) over a reset of the function alone.
    if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower) {
        // From here on the state is the firmware's own. A driver that resets just its function
        // still finds the resources, VSIs, scheduler tree and switch rules as they were before.
        resets_.clear();
        resetResources();
        resetLinks();
        resetVsis();
        resetPackage();
        resetSched();
        resetRules();
        resetDcb();
        sideband_.clear();
        nvmConfig_.clear();
        firmwareLog_.clear();
        // The shadow RAM is loaded again in this branch alone, so a flash changed at run time is
        // not picked up from here by a mere function reset.
        reloadShadowRam();
    }
    // Stands outside the power-on branch, so the other program's queue is back after any kind of
    // reset. It has to come after regs_.reset(), which would otherwise clear the ring registers it
    // sets.
    if (knobs_.toolsQueueForeign)
        claimToolsQueue();
}

// Makes the tools queue look taken. It fills in the send ring's address and length and leaves the
// receive ring and the head and tail registers as the reset left them.
void LorvoModel::claimToolsQueue() {
    const RingRegs& tools = kQueueRegs[std::size_t(Transport::ToolsAdminq)].send;
    regs_.poke(tools.baseLow, kForeignRingLow);
    regs_.poke(tools.baseHigh, 0);
    // The enable bit and the 64 entries share one register. The enable bit is the sign by which a
    // host can see that the ring is in use, so it is stored last, after the address is complete.
    regs_.poke(tools.length, kRingEnable | kForeignEntries);
}

// Can be called before attach(), when there is no store yet, and then does nothing. The result of
// the store's flush is dropped on purpose, since this interface has no way to return it.
void LorvoModel::flush() {
    if (flashStore_)
        (void)flashStore_->flush();
}

// The PF number used throughout the model. A configured value from 0 to 7 wins; -1 falls back to
// the PCI function number, which needs ctx_ and therefore attach(). The mask keeps three bits, the
// width of the register field: function 3 gives 3, and a function number of 9 would give 1.
std::uint8_t LorvoModel::pf() const {
    return std::uint8_t(knobs_.pfNumber >= 0 ? knobs_.pfNumber : ctx_->bdf().function) & 7;
}

// Empties each of the logs but keeps the logs themselves, so code that refers to one by its index
// still finds it.
void LorvoModel::clearCommands() {
    for (auto& l : log_)
        l.clear();
}

// ---- BAR0 -------------------------------------------------------------------------------------------------

std::uint64_t LorvoModel::read(const Access& access) {
    // All ones is what a PCI host gets when no device answers. The test comes before any register
    // access, so a read while the function is off the bus cannot set off a handler's side effects.
    if (access.bar != int(kBar0) || refusals_.offBus())
        return common::Refusals::AllOnes(access.width);
    // The stuck bits are removed from the finished value, after the handlers have run, so the
    // fault also works on registers whose value is computed. The access is sorted by its starting
    // offset alone.
    if (access.offset < kRegisterBytes)
        return common::ClearStuckBits(access.offset, access.width, regs_.read(access.offset, access.width),
                                      knobs_.stuckRegister, knobs_.stuckBits);
    // Above the registers the value is put together byte by byte, because one access may lie
    // partly inside the flash and partly outside. A 4-byte read that starts 2 bytes before the end
    // of the flash returns two flash bytes in the low half and 0xFFFF in the high half.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < access.width; ++i) {
        const std::uint64_t at = access.offset + i;
        // The default for a byte with nothing behind it: the gap between registers and window,
        // offsets past the end of the flash, and the whole window when the flash is not exposed.
        std::uint8_t byte = 0xFF;
        // The lower bound has to be tested first. The offsets are unsigned, so for an address
        // below the window the subtraction would wrap to a huge number, and the size test alone
        // would be all that kept it from the array.
        if (at >= kFlashWindow && at - kFlashWindow < flashStore_->size() && knobs_.flashExposed)
            byte = flash_[at - kFlashWindow];
        // Little-endian order: byte i goes to bits 8i and up, so the bytes 0x11, 0x22 read as
        // 0x2211. The cast to 64 bits comes before the shift because an 8-byte read shifts by up
        // to 56.
        v |= std::uint64_t(byte) << (8 * i);
    }
    return v;
}

// Writes to another BAR, past the registers or while the function is off the bus are dropped
// without an error. Stuck bits are not applied here: the register stores the full value and
// handlers see it, and the bits are missing just when the host reads it back.
void LorvoModel::write(const Access& access) {
    // The flash window is read only: the flash is written through the SPI controller or the firmware.
    if (access.bar == int(kBar0) && access.offset < kRegisterBytes && !refusals_.offBus())
        regs_.write(access.offset, access.width, access.value);
}

// ---- identity and state -----------------------------------------------------------------------------------

std::uint32_t LorvoModel::pfNumberRead(RegisterAccess&) {
    // Goes through pf(), so this register and the queue allocation below agree on the PF number
    // whatever the setting.
    return kPfNumberField.of(pf());
}

std::uint32_t LorvoModel::portNumberRead(RegisterAccess& a) {
    // The row covers one register per PF, so the index is the PF number. With 2 ports, PFs 0 to 3
    // read 0, 1, 0, 1. The setting's minimum of 1 rules out a division by zero.
    return kPortNumberField.of(a.index % knobs_.ports);
}

std::uint32_t LorvoModel::debugFirmwareRead(RegisterAccess&) {
    return knobs_.debugFirmware ? 1u : 0u;
}

std::uint32_t LorvoModel::firmwareStateRead(RegisterAccess&) {
    // The field lies in bits 23:16, so a state of 0x0B reads as 0x000B0000. The setting's limit of
    // 0xFF keeps the value within those eight bits.
    return kFirmwareStateField.of(knobs_.firmwareState);
}

std::uint32_t LorvoModel::firmwareModeRead(RegisterAccess&) {
    // The setting's range of 0 to 3 exactly fills the two-bit field, so no value can spill into
    // the neighbouring bits.
    return kFirmwareModeField.of(knobs_.firmwareMode);
}

std::uint32_t LorvoModel::dcbxRead(RegisterAccess&) {
    // Limited to 0 to 7 by the setting, which fits the field's three bits.
    return kDcbxStatusField.of(knobs_.dcbxStatus);
}

std::uint32_t LorvoModel::linkRead(RegisterAccess&) {
    // The same mapping from PF to port as in portNumberRead(). The two must agree, or a PF would
    // report the link of a port other than the one it is said to serve.
    const unsigned port = pf() % knobs_.ports;
    // With the link down the whole register reads 0, so no stale speed shows beside a clear link
    // bit.
    if (!linkUp(port))
        return 0;
    // Can be negative when the running speed has no index. The link then shows as up with a speed
    // field of 0, because a negative number converted to unsigned would not be a valid field
    // value.
    const int index = linkSpeedIndex(port);
    // Index 10 goes to bits 29:26 as 0x28000000, and with the link-up bit 30 the register reads
    // 0x68000000.
    return kLinkUp | (index >= 0 ? kLinkSpeedField.of(std::uint32_t(index)) : 0u);
}

std::uint32_t LorvoModel::qallocRead(RegisterAccess& a) {
    // Without this exit PF 0 would compute a last queue of 0 + 0 - 1, which wraps to 0xFFFFFFFF.
    // Returning 0 also leaves the valid bit clear, which tells the host that no queues are
    // allocated.
    if (knobs_.queues == 0)
        return 0;
    // Each PF owns an equal, contiguous block. With 64 queues per PF, PF 2 gets first = 128 and
    // last = 191; with the largest setting, 256, PF 7 ends at 2047. The last queue is inclusive.
    const std::uint32_t first = pf() * knobs_.queues;
    const std::uint32_t last = first + knobs_.queues - 1;
    // Both directions report the same range, but each register has field definitions of its own,
    // so the offset decides which pair is used. An access that is not the transmit register is
    // taken as the receive one.
    if (a.offset == kTxQalloc)
        return kQallocValid | kTxQallocFirst.of(first) | kTxQallocLast.of(last);
    return kQallocValid | kRxQallocFirst.of(first) | kRxQallocLast.of(last);
}

std::uint32_t LorvoModel::flashStatusRead(RegisterAccess&) {
    // The exponent n stands for 1024 << n bytes: the default 5 means 32 KiB and appears in bits
    // 7:5 as 0xA0. With a loaded bank 0 and the other defaults, the full register reads
    // 0x020000A1.
    std::uint32_t v = kFlashStatusSrExponent.of(knobs_.srExponent);
    if (knobs_.nvmPresent)
        v |= kFlashStatusNvmPresent;
    // Follows the bank the power-on loaded and not the `bank1_valid` setting, because an existing
    // flash image may hold its valid bank elsewhere than the setting says. In that case bit 8 adds
    // 0x100 to the value.
    if (loadedBank_ == 1)
        v |= kFlashStatusBank1Valid;
    if (knobs_.altStructure)
        v |= kFlashStatusAltEnabled;
    // Ready needs three things at once: the fault setting is off, an NVM is reported as present,
    // and a bank was loaded. A blank flash therefore reads not ready without
    // `shadow_ram_not_ready` being set.
    if (!knobs_.shadowRamNotReady && knobs_.nvmPresent && loadedBank_ >= 0)
        v |= kFlashStatusSrReady;
    return v;
}

std::uint32_t LorvoModel::flashAccessRead(RegisterAccess&) {
    // A negative loadedBank_ means that no valid bank was found. This depends on the load alone
    // and not on `nvm_present`, so the two flash registers can be set to tell the host different
    // things.
    return loadedBank_ >= 0 ? kFlashAccessNotBlank : 0u;
}

std::uint32_t LorvoModel::flashExposureRead(RegisterAccess&) {
    // The same knob opens the flash window in read(), so the register and the window's behaviour
    // cannot drift apart.
    return knobs_.flashExposed ? kFlashExposed : 0u;
}

// Makes the model available under the name "lorvo". It has to be called before a function asks for
// a model of that name.
void RegisterLorvoModels() {
    // Each call of the factory builds a new object, so several controllers in one machine have
    // separate knobs, registers and flash. The lambda wraps it as a pointer to the base class,
    // whose owner then deletes it.
    registerModel("lorvo", [] { return std::unique_ptr<DeviceModel>(new LorvoModel()); });
}

} // namespace hwasim::lorvo
