/*
 * Models an Ethernet-class PCIe function that is built either as a PF or as a VF. describe() takes
 * the settings and sizes the BARs, attach() builds configuration space, VPD, switch manager and
 * flash from them, and reset() puts registers and poll bookkeeping back to power-on. BAR0 accesses
 * pass the queue-control hooks and reach the VF's queue slice or regs_; BAR2 reaches global_,
 * whose SPI control row drives the flash part. PF and VF models meet in a PfVfLink found by name.
 * Refusals can turn down polls, mailbox headers and semaphore grants, and neverDone_, stopPending_
 * and claimsIgnored_ remember what was left unfinished.
 */
#include "zandor/zandor.h"

#include <algorithm>
#include <bit>
#include <map>
#include <span>
#include <string_view>

#include "zandor/zandor_switch_manager.h"
#include "zandor_nvm_image.h"
#include "zandor/zandor_vf.h"

namespace hwasim::zandor {

// The mailbox a PF shares with one of its VFs: words 0..7 are the PF's (its header, then its data), 8..15
// the VF's.
struct PfVfLink {
    // One copy for both sides: the VF reaches word n at kVfMbMem + n, the PF at kPfVfMem + 16 *
    // vf_index + n, so a write by one is what the other reads next.
    std::uint32_t mem[16] = {};
    // Each control word holds no more than the request and acknowledge bits (3 and 4):
    // ControlWrite() raises them from the peer's side and clears them when their owner writes
    // ones.
    std::uint32_t pfControl = 0;
    std::uint32_t vfControl = 0;
    unsigned pfs = 0; // PFs attached to the link: one, or the VF's messages go nowhere
    // The PF's refusals: the mailbox memory is the PF's, and each side's messages pass them.
    common::Refusals* refusals = nullptr;
};

namespace {

constexpr std::uint16_t kVendor = 0x6E2B;
constexpr std::uint16_t kPfDevice = 0x7C00;
constexpr std::uint16_t kLastPfDevice = 0x7C02;
constexpr std::uint16_t kVfDevice = 0x7C0F;
constexpr std::uint32_t kRegisterBytes = 0x400000;
constexpr std::uint32_t kMsixBytes = 8192;
constexpr std::uint32_t kGlobalBytes = 0x4000000;
// BAR2 accesses from here up read 0 and drop writes. The highest word with a use, kSpiControl,
// lies at byte 0x30A4, so it is inside; a register added higher up needs this raised.
constexpr std::uint32_t kGlobalDecoded = 0x4000; // the part of the global window this model decodes

// Turns a word index into the byte offset that the register rows take: the switch manager's memory
// at word 0x18400 is byte 0x61000.
constexpr std::uint32_t W(std::uint32_t word) {
    return word * 4;
}


// BAR0 word indexes.
constexpr std::uint32_t kCtrl = 0x0;
constexpr std::uint32_t kVfMbx = 0x10;
constexpr std::uint32_t kVfMbMem = 0x20;
constexpr std::uint32_t kTxdctl0 = 0x8006;
constexpr std::uint32_t kRxqctl0 = 0x4006;
// In words; the register rows give the same distance in bytes, as a stride of 256.
constexpr std::uint32_t kQueueWords = 64; // one queue's block
constexpr unsigned kQueueBlocks = 256;
constexpr std::uint32_t kSmMem = 0x18400;  // 0x18400..0x187FF: the switch manager's half, then the PF's
constexpr std::uint32_t kPfHeader = 0x200; // the PF's header, relative to kSmMem
// 64 mailboxes of 16 words fill 0x18000..0x183FF, ending right below kSmMem.
constexpr std::uint32_t kPfVfMem = 0x18000;
constexpr std::uint32_t kPfVfMbx = 0x18800;
constexpr std::uint32_t kSmMbx = 0x18842;
constexpr std::uint32_t kEmulateSm = 0x1886A;
constexpr std::uint32_t kDmaCtrl = 0x20C3;
constexpr std::uint32_t kDmaCtrl2 = 0x20C4;
constexpr std::uint32_t kResetDone = 0x13000;
constexpr std::uint32_t kVfResetEvents = 0x18846;
// Indexed by fault_kind - 1, so the order follows that setting's choices (pcie, dma, switch). Each
// block is four words, the last with the valid bit.
constexpr std::uint32_t kFaultBlocks[3] = {0x08, 0x10, 0x1C};

constexpr std::uint32_t kDmaWorkPending = 0x88;
constexpr std::uint32_t kDataPathReset = 0x20000000;
constexpr std::uint32_t kSwitchReady = 0x2000;
constexpr std::uint32_t kResetDoneBit = 0x100;
constexpr std::uint32_t kFaultValid = 0x8000;
constexpr std::uint32_t kVfReset = 0x8;

// The bit that says a queue runs, when `word` is a queue's transmit or receive control word; 0 otherwise.
std::uint32_t QueueEnableBit(std::uint64_t word) {
    // Matches the first word of a queue's control in one of 256 blocks of 64 words. Word 0x8046 is
    // 0x8006 + 64, so transmit queue 1. The receive range runs from 0x4006 to 0x8005 and the
    // transmit range starts at 0x8006, so no word can match both.
    const auto control = [word](std::uint32_t first) {
        return word >= first && word < first + kQueueWords * kQueueBlocks && (word - first) % kQueueWords == 0;
    };
    return control(kTxdctl0) ? kTxEnable : control(kRxqctl0) ? kRxEnable : 0;
}

// Global-window word indexes.
constexpr std::uint32_t kSemaphore = 0x800;
constexpr std::uint32_t kSpiTx = 0xC26;
constexpr std::uint32_t kSpiRx = 0xC27;
constexpr std::uint32_t kSpiHeader = 0xC28;
constexpr std::uint32_t kSpiControl = 0xC29;

constexpr std::uint32_t kSpiBusy = 0x200000;
constexpr std::uint32_t kSpiCommand = 0x7800;

constexpr std::uint32_t kReqInterrupt = 0x8;
constexpr std::uint32_t kAckInterrupt = 0x10;

// The PF/VF mailbox memory: each side's half starts with its header, whose low four bits are its type.
constexpr unsigned kLinkHalf = 8;
constexpr std::uint32_t kLinkTypeMask = 0xF;
constexpr std::uint32_t kLinkData = 0x8;
constexpr std::uint32_t kLinkConnect = 0xC;
constexpr std::uint32_t kLinkDisconnect = 0xD;
constexpr std::uint32_t kLinkError = 0xE;

// Headers of other types are no messages: delivered() lets them through without asking the
// refusals.
bool IsLinkMessage(std::uint32_t header) {
    const std::uint32_t type = header & kLinkTypeMask;
    return type == kLinkData || type == kLinkConnect || type == kLinkDisconnect || type == kLinkError;
}

// The map holds weak pointers, so a link lives as long as a model on it does and the map does not
// keep it alive. An entry's name stays behind with an expired pointer.
std::map<std::string, std::weak_ptr<PfVfLink>>& Links() {
    static std::map<std::string, std::weak_ptr<PfVfLink>> links;
    return links;
}

std::shared_ptr<PfVfLink> LinkNamed(const std::string& name) {
    auto& links = Links();
    // operator[] makes an empty entry for a new name, and lock() gives null for that as for an
    // expired one, so both cases fall through to a fresh link. Whichever side attaches first
    // creates it.
    if (auto existing = links[name].lock()) {
        return existing;
    }
    auto link = std::make_shared<PfVfLink>();
    links[name] = link;
    return link;
}

// Control register of one side: bits 3 and 4 clear when written with ones; a request or an
// acknowledge raises the matching bit on the other side.
void ControlWrite(std::uint32_t& own, std::uint32_t& peer, std::uint32_t value) {
    // The writer's own bits are cleared before the peer's are raised, and bits 1 and 2 themselves
    // are stored nowhere. A write of 0xC, for one, clears the writer's request (bit 3) and raises
    // the peer's acknowledge (bit 4).
    own &= ~(value & (kReqInterrupt | kAckInterrupt));
    if ((value & 0x2) != 0) {
        peer |= kReqInterrupt;
    }
    if ((value & 0x4) != 0) {
        peer |= kAckInterrupt;
    }
}

// A new flash image with the NVM layout (zandor_nvm_image.h), as far as the flash holds it.
void PreloadNvm(std::span<std::uint8_t> memory, bool bankB) {
    NvmImageSpec spec;
    spec.bankBActive = bankB;
    // The image is asked for at no less than the memory's size, because copy_n below reads that
    // many bytes from it. A part smaller than the default layout gets the front of the image.
    spec.bytes = static_cast<std::uint32_t>(std::max<std::size_t>(memory.size(), spec.bytes));
    const std::vector<std::uint8_t> image = MakeNvmImage(spec);
    std::copy_n(image.begin(), memory.size(), memory.begin());
}

// The VPD the model answers: the identifier string's resource (3 bytes and the string), the read-only
// resource (3 bytes and the PN, VP and RV keywords, 16 bytes) and the end tag, within the 32 KiB that VPD
// addresses reach.
constexpr std::size_t kVpdBytes = 0x8000;
// 23 bytes beside the identifier string, which leaves 32745 for it. The 16 are the keywords
// vpdImage() writes: PN 3 + 4, VP 3 + 2, RV 3 + 1; a change there has to be made here too.
constexpr std::size_t kVpdFixedBytes = 3 + 3 + 16 + 1;
constexpr std::uint32_t kDataFlashManufacturer = 0x1F;
constexpr std::uint64_t kDataFlashSmallest = 0x8000; // density code 0

// Digits name the endpoint; other printable characters make a "VP" field a reader must refuse.
std::string OneOrTwoCharacters(const ZandorSettings&, const SettingValue& v) {
    // An empty result accepts the value; other text is the reason it is refused. The checks below
    // answer in the same way.
    const bool printable =
        !v.text.empty() && v.text.size() <= 2 &&
        std::all_of(v.text.begin(), v.text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    return printable ? "" : "expected one or two printable characters";
}

std::string FitsTheVpd(const ZandorSettings&, const SettingValue& v) {
    return v.text.size() + kVpdFixedBytes <= kVpdBytes
               ? ""
               : "expected at most " + std::to_string(kVpdBytes - kVpdFixedBytes) +
                     " characters (the VPD holds " + std::to_string(kVpdBytes) + " bytes)";
}

std::string DataFlashSize(const ZandorSettings& s, const SettingValue& v) {
    // Density code 0 already means 32 KiB, so a smaller DataFlash has no identifier that could
    // name it.
    return s.flash == 2 && std::uint64_t(v.integer) < kDataFlashSmallest ? "a DataFlash holds 32K or more"
                                                                         : "";
}

// The bytes of the part an identifier names: a DataFlash by its density code (32 KiB times two to the
// code), any other part by its capacity byte.
std::uint64_t PartBytes(std::uint32_t jedec) {
    // The density code is the low five bits of the middle byte: 0x1F2701 has 0x27, code 7, and 32
    // KiB shifted by 7 is 4 MiB.
    if ((jedec >> 16) == kDataFlashManufacturer) {
        return kDataFlashSmallest << ((jedec >> 8) & 0x1F);
    }
    // The capacity byte is a power of two: 0x16 in 0xEF4016 is 22, so 4 MiB. The remainder keeps
    // the shift below 64, past which it would be undefined, for whatever byte a board gives.
    return std::uint64_t{1} << ((jedec & 0xFF) % 64);
}

// The identifier of a part of `flash_size` of the kind `flash` names: the SPI NOR family 0xEF40 with its
// capacity byte, or an AT45-type DataFlash (family code 1) with its density code.
std::int64_t IdentifierOfSize(const ZandorSettings& s) {
    // flash_size is a power of two, so the bit width less one is its exact logarithm: 4 MiB gives
    // 22.
    const unsigned log2 = static_cast<unsigned>(std::bit_width(s.flashSize)) - 1;
    if (s.flash == 2) {
        // The inverse of PartBytes(): 22 - 15 is density 7, which makes 0x1F2701. The lower clamp
        // keeps a size under 32 KiB from wrapping the unsigned difference, the upper one keeps the
        // code out of the family bits above it.
        const unsigned density = std::min(log2 >= 15 ? log2 - 15 : 0u, 0x1Fu);
        return (std::int64_t{kDataFlashManufacturer} << 16) | ((0x20 | density) << 8) | 0x01;
    }
    return 0xEF4000 | log2;
}

// An identifier of 0 or all ones is a part that answers none (nothing to hold against the part).
std::string NamesThePart(const ZandorSettings& s, const SettingValue& v) {
    // With no flash there is no part to compare against, so an identifier left in the settings
    // does no harm.
    const auto jedec = static_cast<std::uint32_t>(v.integer);
    if (s.flash == 0 || jedec == 0 || jedec == 0xFFFFFF) {
        return "";
    }
    const bool dataflash = (jedec >> 16) == kDataFlashManufacturer;
    if (s.flash == 2 && !dataflash) {
        return "expected a DataFlash identifier (manufacturer 0x1F) with flash = \"dataflash\"";
    }
    if (s.flash == 1 && dataflash) {
        return "a DataFlash identifier (manufacturer 0x1F) needs flash = \"dataflash\"";
    }
    // The kind is settled by now, so the capacity decides: 0xEF4018 names 16 MiB and is refused
    // beside a flash_size of 4 MiB. The rest of a NOR identifier may be whatever the board wants.
    const std::uint64_t bytes = PartBytes(jedec);
    return bytes == s.flashSize ? ""
                                : "names a part of " + std::to_string(bytes) + " bytes, not flash_size's " +
                                      std::to_string(s.flashSize);
}

// Keys one kind of function has no use for, and keys of the flash part.
constexpr std::string_view kPfOnlyKeys[] = {"bar4_access",
                                            "emulate_switch_manager",
                                            "flash",
                                            "flash_size",
                                            "flash_jedec",
                                            "dataflash_binary_pages",
                                            "semaphore_held_ms",
                                            "spi_stuck_busy",
                                            "flash_stuck_busy",
                                            "nvm_default",
                                            "sm_version",
                                            "sm_bad_head",
                                            "sm_bad_tail",
                                            "sm_oversize",
                                            "fault_kind",
                                            "vf_reset_events",
                                            "vf_index"};
constexpr std::string_view kVfOnlyKeys[] = {"vf_reset_stuck", "vf_queues", "vf_mac", "vf_default_vlan",
                                            "vf_itr_scale"};
// These keys are noted as having no effect when flash is "none". power_loss_after is not a row of
// kSettings, though the flash is what it acts on.
constexpr std::string_view kFlashPartKeys[] = {"flash_size",       "flash_jedec", "dataflash_binary_pages",
                                               "flash_stuck_busy", "nvm_default", "power_loss_after"};

// Choices are stored as their position, and the code compares those numbers: flash 1 is spi and 2
// dataflash, nvm_default 2 is bank-b, fault_kind less one picks the fault block. Reordering a
// choices string changes what they mean. flash, flash_size and flash_jedec stand in that order,
// each check or default reading the keys ahead of it.
constexpr Setting<ZandorSettings> kSettings[] = {
    {.key = "link_speed",
     .store = Into<&ZandorSettings::linkSpeed>,
     .def = 3,
     .min = 0,
     .max = 15,
     .help = "negotiated PCIe link speed code (1 = 2.5 GT/s, 2 = 5, 3 = 8) in the link status"},
    {.key = "link_width",
     .store = Into<&ZandorSettings::linkWidth>,
     .def = 8,
     .min = 0,
     .max = 32,
     .help = "negotiated PCIe link width (lanes) in the link status"},
    {.key = "caps_speed",
     .store = Into<&ZandorSettings::capsSpeed>,
     .def = 3,
     .min = 0,
     .max = 15,
     .help = "PCIe link speed code in the link capabilities"},
    {.key = "caps_width",
     .store = Into<&ZandorSettings::capsWidth>,
     .def = 8,
     .min = 0,
     .max = 32,
     .help = "PCIe link width in the link capabilities"},
    {.key = "msix_vectors",
     .store = Into<&ZandorSettings::msixVectors>,
     .def = 256,
     .min = 1,
     .max = 2048,
     .help = "MSI-X table size (the message control field is one less)"},
    {.key = "bar4_access",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::bar4Access>,
     .def = 1,
     .help = "PF: register 0 bit 2, the endpoint reaches the global register window"},
    {.key = "emulate_switch_manager",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::emulateSwitchManager>,
     .def = 0,
     .help = "PF: register 0x1886A reads 1, the switch manager is silent and the PF answers itself"},
    {.key = "vpd",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::vpd>,
     .def = 1,
     .help = "the function has a Vital Product Data capability"},
    {.key = "pep",
     .type = SettingType::String,
     .store = Into<&ZandorSettings::pep>,
     .check = OneOrTwoCharacters,
     .docDefault = "`\"3\"`",
     .help = "the characters of the VPD \"VP\" keyword (one or two; digits give the endpoint number)"},
    {.key = "vpd_id_string",
     .type = SettingType::String,
     .store = Into<&ZandorSettings::vpdIdString>,
     .check = FitsTheVpd,
     .docDefault = "`\"Zandor host interface\"`",
     .help = "the VPD identifier string (its length moves the keywords)"},
    {.key = "vpd_reads",
     .store = Into<&ZandorSettings::vpdReads>,
     .def = 1,
     .min = 1,
     .max = 100,
     .help = "reads of the VPD address register until a read completes"},
    {.key = "mailbox_link",
     .type = SettingType::String,
     .store = Into<&ZandorSettings::mailboxLink>,
     .docDefault = "`\"\"`",
     .help = "name of the PF/VF mailbox this function shares with its peer (\"\": none)"},
    {.key = "vf_index",
     .store = Into<&ZandorSettings::vfIndex>,
     .def = 0,
     .min = 0,
     .max = 63,
     .help = "the VF number of the linked mailbox on the PF side"},
    {.key = "queues_stuck",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::queuesStuck>,
     .def = 0,
     .help = "fault: transmit queues never leave the enabled state"},
    {.key = "flash",
     .type = SettingType::Choice,
     .store = Into<&ZandorSettings::flash>,
     .def = 1,
     .choices = "none|spi|dataflash",
     .docDefault = "`\"spi\"`",
     .help = "PF: the part behind the SPI master"},
    {.key = "flash_size",
     .type = SettingType::Size,
     .store = Into<&ZandorSettings::flashSize>,
     .def = 4 << 20,
     .min = 4096,
     .max = 16 << 20,
     .powerOfTwo = true,
     .check = DataFlashSize,
     .help = "PF: bytes of the part (a DataFlash: 32K or more); a preloaded image may not be larger"},
    {.key = "flash_jedec",
     .store = Into<&ZandorSettings::flashJedec>,
     .min = 0,
     .max = 0xFFFFFF,
     .hex = true,
     .defaultOf = IdentifierOfSize,
     .check = NamesThePart,
     .docDefault = "a part of `flash_size` (`0xEF4016` for 4 MiB; a DataFlash `0x1F2701`)",
     .help = "PF: the part's three identifier bytes (manufacturer, type, capacity or density), of the part's "
             "kind and size (0 or 0xFFFFFF: a part that answers none)"},
    {.key = "dataflash_binary_pages",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::dataflashBinaryPages>,
     .def = 0,
     .help =
         "DataFlash: 512-byte pages at power-on (else 528 until the page-size command and a power cycle)"},
    {.key = "semaphore_held_ms",
     .store = Into<&ZandorSettings::semaphoreHeldMs>,
     .def = 0,
     .min = 0,
     .max = 3600000,
     .help = "firmware holds the flash semaphore for this long after power-on"},
    {.key = "spi_stuck_busy",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::spiStuckBusy>,
     .def = 0,
     .help = "fault: the SPI master's busy bit never clears"},
    {.key = "flash_stuck_busy",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::flashStuckBusy>,
     .def = 0,
     .help = "fault: the flash part stays busy once a program or erase started"},
    {.key = "nvm_default",
     .type = SettingType::Choice,
     .store = Into<&ZandorSettings::nvmDefault>,
     .def = 0,
     .choices = "blank|bank-a|bank-b",
     .docDefault = "`\"blank\"`",
     .help =
         "PF: a flash image made when the file is missing: erased, or an NVM image with bank A or B active"},
    {.key = "sm_version",
     .store = Into<&ZandorSettings::smVersion>,
     .def = 1,
     .min = 0,
     .max = 15,
     .help = "the switch manager's header version once connected"},
    {.key = "sm_bad_head",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::smBadHead>,
     .def = 0,
     .help = "fault: the switch manager's header carries head index 0"},
    {.key = "sm_bad_tail",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::smBadTail>,
     .def = 0,
     .help = "fault: the switch manager's header carries a tail index beyond the memory"},
    {.key = "sm_oversize",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::smOversize>,
     .def = 0,
     .help = "fault: the switch manager's messages announce 1000 bytes"},
    {.key = "dma_work_pending",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::dmaWorkPending>,
     .def = 0,
     .help = "fault: DMA control (0x20C3) bits 7 and 3 report work pending"},
    {.key = "datapath_reset_fails",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::datapathResetFails>,
     .def = 0,
     .help = "fault: a data-path reset never sets the reset-done bit (0x13000 bit 8)"},
    {.key = "switch_ready",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::switchReady>,
     .def = 1,
     .help = "0x20C4 bit 13: the switch is ready"},
    {.key = "fault_kind",
     .type = SettingType::Choice,
     .store = Into<&ZandorSettings::faultKind>,
     .def = 0,
     .choices = "none|pcie|dma|switch",
     .docDefault = "`\"none\"`",
     .help = "a fault record valid at power-on: PCIe (block 0x08), DMA (0x10) or switch (0x1C)"},
    {.key = "vf_reset_events",
     .store = Into<&ZandorSettings::vfResetEvents>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFFFFFF,
     .hex = true,
     .help = "PF: VF reset-event bits pending at power-on (0x18846 low, 0x18847 high; write 1 to clear)"},
    {.key = "vf_reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&ZandorSettings::vfResetStuck>,
     .def = 0,
     .help = "VF: fault: register 0 bit 3 (function reset) stays set"},
    {.key = "vf_queues",
     .store = Into<&ZandorSettings::vfQueues>,
     .def = 4,
     .min = 0,
     .max = 16,
     .help = "VF: queues the PF gave it (the blocks of the others read all ones)"},
    {.key = "vf_mac",
     .store = Into<&ZandorSettings::vfMac>,
     .def = 0x02005A000001,
     .min = 0,
     .max = 0xFFFFFFFFFFFF,
     .hex = true,
     .help = "VF: the MAC address in queue 0's ring-base words at power-on (byte 0 in bits 47:40; 0 or "
             "multicast: both words 0)"},
    {.key = "vf_default_vlan",
     .store = Into<&ZandorSettings::vfDefaultVlan>,
     .def = 0,
     .min = 0,
     .max = 4095,
     .help = "VF: the default VLAN in its queues' settings words (bits 27:16) at power-on"},
    {.key = "vf_itr_scale",
     .store = Into<&ZandorSettings::vfItrScale>,
     .def = 0,
     .min = 0,
     .max = 7,
     .help = "VF: the interrupt-throttle scale in queue 0's ring length (bits 11:9) at power-on"},
};

} // namespace

// PF and VF share one set of rows, and the handlers branch on settings_.vf. `vf` has to be known
// here because it decides whether the diagnostic rows exist.
ZandorModel::ZandorModel(bool vf) : regs_(kRegisterBytes), global_(kGlobalDecoded) {
    settings_.vf = vf;
    static constexpr Register<ZandorModel> kRows[] = {
        {.name = "CTRL",
         .offset = W(kCtrl),
         .onRead = &ZandorModel::ctrlRead,
         .onWrite = &ZandorModel::ctrlWritten},
        {.name = "FAULT_PCIE_VALID", .offset = W(0x08 + 3), .writeOneToClear = kFaultValid},
        {.name = "FAULT_DMA_VALID", .offset = W(0x10 + 3), .writeOneToClear = kFaultValid},
        {.name = "FAULT_SWITCH_VALID", .offset = W(0x1C + 3), .writeOneToClear = kFaultValid},
        {.name = "DMA_CTRL",
         .offset = W(kDmaCtrl),
         .onRead = &ZandorModel::dmaCtrlRead,
         .onWrite = &ZandorModel::dmaCtrlWritten},
        {.name = "DMA_CTRL2", .offset = W(kDmaCtrl2), .onRead = &ZandorModel::switchReadyRead},
        {.name = "RESET_DONE",
         .offset = W(kResetDone),
         .readOnly = ~0u,
         .onRead = &ZandorModel::resetDoneRead},
        {.name = "VF_RESET_EVENTS",
         .offset = W(kVfResetEvents),
         .writeOneToClear = ~0u,
         .resetFrom = &ZandorModel::vfEventsReset,
         .count = 2},
        {.name = "VFMBX",
         .offset = W(kVfMbx),
         .onRead = &ZandorModel::controlRead,
         .onWrite = &ZandorModel::controlWritten},
        {.name = "VFMBMEM",
         .offset = W(kVfMbMem),
         .onRead = &ZandorModel::linkRead,
         .onWrite = &ZandorModel::linkWritten,
         .count = 16},
        {.name = "TXDCTL",
         .offset = W(kTxdctl0),
         .onWrite = &ZandorModel::txdctlWritten,
         .count = 128,
         .stride = 256},
        // The upper queues, where the VF pools lie.
        {.name = "TXDCTL_POOLS",
         .offset = W(kTxdctl0 + 64 * 128),
         .onWrite = &ZandorModel::txdctlWritten,
         .count = 128,
         .stride = 256},
        {.name = "PFVFMBMEM",
         .offset = W(kPfVfMem),
         .onRead = &ZandorModel::linkRead,
         .onWrite = &ZandorModel::linkWritten,
         .count = 1024},
        {.name = "SMMBMEM",
         .offset = W(kSmMem),
         .onRead = &ZandorModel::smMemRead,
         .onWrite = &ZandorModel::smMemWritten,
         .count = 1024},
        {.name = "PFVFMBX",
         .offset = W(kPfVfMbx),
         .onRead = &ZandorModel::controlRead,
         .onWrite = &ZandorModel::controlWritten,
         .count = 64},
        {.name = "SMMBX",
         .offset = W(kSmMbx),
         .writeOneToClear = kReqInterrupt | kAckInterrupt,
         .onWrite = &ZandorModel::smControlWritten},
        {.name = "EMULATE_SM", .offset = W(kEmulateSm), .readOnly = ~0u, .onRead = &ZandorModel::emulateRead},
    };
    regs_.add(*this, std::span<const Register<ZandorModel>>(kRows));
    // Made here and not in attach(), because describe() and settingTables() already use it.
    dma_ = std::make_unique<ZandorDma>();
    dma_->addRows(regs_);
    if (!vf) {
        // Stays null on a VF, which is why each later use of diag_ tests it first.
        diag_ = std::make_unique<ZandorDiag>();
        diag_->addRows(regs_);
    }
    static constexpr Register<ZandorModel> kGlobalRows[] = {
        {.name = "FLASH_SEMAPHORE",
         .offset = W(kSemaphore),
         .onRead = &ZandorModel::semaphoreRead,
         .onWrite = &ZandorModel::semaphoreWritten},
        {.name = "SPI_RX_DATA", .offset = W(kSpiRx), .readOnly = ~0u},
        {.name = "SPI_CONTROL",
         .offset = W(kSpiControl),
         .readOnly = kSpiBusy,
         .onRead = &ZandorModel::spiControlRead,
         .onWrite = &ZandorModel::spiControlWritten},
    };
    global_.add(*this, std::span<const Register<ZandorModel>>(kGlobalRows));
}

ZandorModel::~ZandorModel() {
    // Runs for a PF that had joined a link. The VF may still hold the link, so the count has to go
    // down for its warning about a missing PF to be right.
    if (link_ && pfOnLink_) {
        link_->pfs--;
        // The link's pointer leads into this object and would dangle once it is gone. It is
        // cleared only if it is this PF's, as a second PF on the same link never put its own
        // there. From then on delivered() lets the VF's headers through unasked.
        if (link_->refusals == &refusals_) {
            link_->refusals = nullptr;
        }
    }
}

void ZandorModel::describe(FunctionSpec& spec, ModelParams& params) {
    // Kept aside and put back after ApplySettings(), which is handed the whole structure: the kind
    // of function was fixed by the constructor.
    const bool vf = settings_.vf;
    ApplySettings(params, kSettings, settings_);
    settings_.vf = vf;
    if (!vf) {
        powerCut_.applySettings(params);
        refusals_.applySettings(params);
    }
    // Keys that do nothing on this function: said at attach, so that a board that counts on one learns
    // that it does not apply.
    keysWithoutEffect_.clear();
    auto note = [&](std::span<const std::string_view> keys, bool applies, std::string_view why) {
        keysWithoutEffect_.note(params, keys, applies, why);
    };
    note(kPfOnlyKeys, !vf, "on a VF (PF only)");
    note(kVfOnlyKeys, vf, "on a PF (VF only)");
    if (!vf) {
        note(kFlashPartKeys, settings_.flash != 0, "without a flash (flash = \"none\")");
        static constexpr std::string_view kDataFlashKeys[] = {"dataflash_binary_pages"};
        // The condition is "not SPI NOR" rather than "is DataFlash": with flash = "none" the key
        // was already noted among kFlashPartKeys, and this way it is not noted a second time.
        note(kDataFlashKeys, settings_.flash != 1, "on an SPI NOR part (flash = \"dataflash\" only)");
    }
    dma_->describe(params, vf);
    if (diag_) {
        diag_->describe(params);
    }
    spec.vendor = kVendor;
    // A starting value only. attach() reads the id back from configuration space and
    // attachRefusal() judges that one.
    spec.device = vf ? kVfDevice : kPfDevice;
    spec.classCode = 0x020000;
    spec.bars[0] = BarSpec{BarKind::Mem32, kRegisterBytes, 0, false};
    spec.bars[1] = BarSpec{BarKind::Mem32, kMsixBytes, 0, false};
    // The global window, with the semaphore and the SPI master, is declared for a PF alone.
    if (!vf) {
        spec.bars[2] = BarSpec{BarKind::Mem32, kGlobalBytes, 0, false};
    }
}

std::string ZandorModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    // "nvm" is the name attach() opens the flash store under; another store gets an empty
    // description.
    if (name != "nvm")
        return {};
    return DescribeNvmImage(store.data(), store.size());
}

std::vector<SettingsDoc> ZandorModel::settingTables() const {
    // The table names are the names RegisterZandorModels() registers the two models under.
    std::vector<SettingsDoc> tables{DocumentSettings(settings_.vf ? "zandor-vf" : "zandor-pf", kSettings)};
    for (SettingsDoc& table : dma_->settingTables(settings_.vf)) {
        tables.push_back(std::move(table));
    }
    if (diag_) {
        for (SettingsDoc& table : diag_->settingTables()) {
            tables.push_back(std::move(table));
        }
    }
    if (!settings_.vf) {
        tables.push_back(common::PowerCut::Document());
        tables.push_back(common::Refusals::Document());
    }
    return tables;
}

void ZandorModel::buildConfig() {
    // Capabilities take their place in the order of these calls, and other code addresses them by
    // fixed constants such as kVpdCap, kPcieCap and kMsixCap. Moving, resizing or dropping one
    // shifts those behind it.
    ConfigSpace& cfg = ctx_->config();
    (void)cfg.addPowerManagement(); // 0x40
    // Without VPD a vendor-specific capability of the same 8 bytes takes the place, so that the
    // ones behind it keep their offsets.
    if (settings_.vpd) {
        const std::uint16_t at = cfg.addCapability(0x03, 8); // 0x48
        // The address register with its flag in bit 15, then the data register. The host must be
        // able to write both; configRead() and configWritten() add the behaviour.
        cfg.setWritable(static_cast<std::uint16_t>(at + 2), 2, 0xFFFF);
        cfg.setWritable(static_cast<std::uint16_t>(at + 4), 4, 0xFFFFFFFFu);
    } else {
        (void)cfg.addCapability(0x09, 8);
    }
    (void)cfg.addCapability(0x09, 0x20); // vendor-specific, up to 0x70
    PcieCapSpec pcie;
    pcie.linkSpeed = settings_.linkSpeed;
    pcie.linkWidth = settings_.linkWidth;
    (void)cfg.addPcie(pcie); // 0x70
    // Capabilities and status have separate settings, so a board can show a link that trained
    // below what it is capable of. The speed goes in bits 3:0 and the width in bits 9:4: speed 3
    // and width 8 give 0x83.
    cfg.setRaw32(kPcieCap + 0x0C, (settings_.capsSpeed & 0xF) | ((settings_.capsWidth & 0x3F) << 4));
    cfg.setRaw16(kPcieCap + 0x12, static_cast<std::uint16_t>((settings_.linkSpeed & 0xF) |
                                                             ((settings_.linkWidth & 0x3F) << 4)));
    (void)cfg.addCapability(0x09, 4); // up to 0xB0
    MsixCapSpec msix;
    msix.vectors = settings_.msixVectors;
    msix.tableBar = 1;
    msix.pbaBar = 1;
    msix.pbaOffset = 0x1000;
    (void)cfg.addMsix(msix); // 0xB0
    (void)cfg.addExtCapability(0x000E, 1, 8, kAriCap);
}

std::vector<std::uint8_t> ZandorModel::vpdImage() const {
    // Sized before the identifier is copied in: growing a three-byte vector by the string's bytes
    // trips GCC's overflow check at -O3 (a false report, but warnings are errors).
    const std::string& id = settings_.vpdIdString;
    std::vector<std::uint8_t> image(3 + id.size());
    image[0] = 0x82;
    // Resource lengths are stored low byte first and leave out the three bytes of tag and length.
    image[1] = static_cast<std::uint8_t>(id.size());
    image[2] = static_cast<std::uint8_t>(id.size() >> 8);
    std::copy(id.begin(), id.end(), image.begin() + 3);
    // The keywords are gathered on their own first, because the length of the read-only resource
    // goes in front of them.
    std::vector<std::uint8_t> keywords = {'P', 'N', 4, 'Z', '-', '0', '1'};
    // VP is two bytes wide whatever the setting: "3" becomes the character and a zero byte. An
    // empty setting would give '0'.
    keywords.insert(keywords.end(),
                    {'V', 'P', 2,
                     static_cast<std::uint8_t>(settings_.pep.size() > 0 ? settings_.pep[0] : '0'),
                     static_cast<std::uint8_t>(settings_.pep.size() > 1 ? settings_.pep[1] : 0)});
    keywords.insert(keywords.end(), {'R', 'V', 1, 0});
    image.push_back(0x90);
    image.push_back(static_cast<std::uint8_t>(keywords.size()));
    image.push_back(static_cast<std::uint8_t>(keywords.size() >> 8));
    image.insert(image.end(), keywords.begin(), keywords.end());
    image.push_back(0x78);
    return image;
}

void ZandorModel::attach(FunctionContext& ctx) {
    // First, because buildConfig() and the callbacks made below reach the context through this
    // pointer.
    ctx_ = &ctx;
    refusals_.attach(ctx);
    keysWithoutEffect_.say(ctx);
    deviceId_ = ctx.config().raw16(0x02);
    buildConfig();
    regs_.reset(); // reset values that come from the settings
    // After regs_.reset(), which would otherwise wipe the record; reset() keeps the same order.
    loadFault();
    vpd_ = vpdImage();
    dma_->attach(ctx, settings_.vf);
    if (diag_) {
        diag_->attach(ctx, kMsixCap);
    }
    if (!settings_.mailboxLink.empty()) {
        // Holding the shared pointer is what keeps the link alive, and with it the words one side
        // wrote before the other attached.
        link_ = LinkNamed(settings_.mailboxLink);
        if (!settings_.vf) {
            link_->pfs++;
            pfOnLink_ = true;
            // Only the first PF lends its refusals. A second one is still counted, so that
            // attachRefusal() can see more than one and turn it away.
            if (link_->pfs == 1) {
                link_->refusals = &refusals_;
            }
        }
    }
    if (settings_.vf) {
        vfQueues_ = std::make_unique<VfQueueSlice>(settings_);
    }
    if (!settings_.vf) {
        SwitchManagerFaults faults{settings_.smVersion, settings_.smBadHead, settings_.smBadTail,
                                   settings_.smOversize};
        // The switch manager counts words from kSmMem, so its word 0x200 is the PF's header at
        // 0x18600. Both callbacks capture this model, which has to stay at its address while sm_
        // exists.
        sm_ = std::make_unique<SwitchManager>(
            [this](std::uint32_t word) { return regs_.peek(W(kSmMem + word)); },
            [this](std::uint32_t word, std::uint32_t value) { regs_.poke(W(kSmMem + word), value); }, faults);
        sm_->setRefusals(&refusals_);
        if (settings_.flash != 0) {
            // An image larger than the part cannot be what the part holds: refused at load.
            store_ = &ctx.store("nvm", settings_.flashSize, 0xFF, settings_.flashSize);
            // The flash works directly on the store's bytes with no copy between, so a program or
            // erase changes the store at once and the part's callback marks it dirty.
            std::span<std::uint8_t> memory(store_->data(), store_->size());
            // Only a store that was just made from the default is filled; an image that came from
            // a file is left as it is.
            if (store_->createdFromDefault() && settings_.nvmDefault != 0) {
                PreloadNvm(memory, settings_.nvmDefault == 2); // written with the first change
            }
            const auto jedec = static_cast<std::uint32_t>(settings_.flashJedec);
            if (settings_.flash == 2) {
                common::DataFlashConfig config;
                // The setting is one number with the manufacturer on top, the part answers bytes:
                // 0x1F2701 becomes 1F, 27, 01. The SPI NOR branch splits it alike.
                config.id = {static_cast<std::uint8_t>(jedec >> 16), static_cast<std::uint8_t>(jedec >> 8),
                             static_cast<std::uint8_t>(jedec)};
                config.binaryPages = settings_.dataflashBinaryPages;
                dataflash_ =
                    std::make_unique<common::DataFlash>(memory, config, [this] { store_->markDirty(); });
                dataflash_->stuckBusy = settings_.flashStuckBusy;
            } else {
                common::SpiNorConfig config;
                config.jedecId = std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(jedec >> 16),
                                                             static_cast<std::uint8_t>(jedec >> 8),
                                                             static_cast<std::uint8_t>(jedec)};
                config.jedecIdRepeats = true;
                spi_ = std::make_unique<common::SpiNorFlash>(
                    memory, config, [this] { return ctx_->nowNs(); }, [this] { store_->markDirty(); });
                spi_->stuckBusy = settings_.flashStuckBusy;
                spi_->setPowerCut(&powerCut_);
                spi_->setRefusals(&refusals_);
                spi_->setStatusPollsRefusable(true);
            }
            // At most one of dataflash_ and spi_ is set, and both are hooked to the same power cut
            // and refusals, so the fault knobs work with either part.
            if (dataflash_) {
                dataflash_->setPowerCut(&powerCut_);
                dataflash_->setRefusals(&refusals_);
                dataflash_->setStatusPollsRefusable(true);
            }
            powerCut_.persistOnCut(*store_);
            powerCut_.attach(ctx, "flash");
        }
    }
}

void ZandorModel::reset(ResetKind kind) {
    (void)kind;
    // Every kind of reset is treated as a power-on. What belongs to the mailbox link is left
    // alone, since the peer still uses it.
    regs_.reset();
    global_.reset();
    loadFault();
    if (vfQueues_) {
        vfQueues_->reset();
    }
    dma_->reset();
    if (diag_) {
        diag_->reset();
    }
    // The poll and semaphore states go together with the registers: a stop left pending or a claim
    // left ignored would otherwise outlive the power-on that is meant to end it.
    hostHoldsSemaphore_ = false;
    claimsIgnored_ = false;
    neverDone_.clear();
    stopPending_.clear();
    vfResetPolled_ = false;
    selected_ = false;
    if (spi_) {
        // The flash drops a half-finished command and its volatile state here, matching selected_
        // = false above; its contents are in the store and stay.
        spi_->powerOn();
    }
    if (dataflash_) {
        dataflash_->powerOn();
    }
}

void ZandorModel::flush() {
    // Null on a VF and on a PF without a flash: nothing to save.
    if (store_ != nullptr) {
        (void)store_->flush();
    }
}

// ---- BAR accesses
// -------------------------------------------------------------------------------------------

std::uint64_t ZandorModel::read(const Access& access) {
    // A function off the bus answers with ones in as many bytes as were asked for, before any
    // handler can run and change state.
    if (refusals_.offBus()) {
        return common::Refusals::AllOnes(access.width);
    }
    switch (access.bar) {
    case 0: {
        // On a VF the queue blocks are answered by the slice and the rest by regs_. Both results
        // go through queueControlRead(), so that stopping a queue is polled alike on PF and VF.
        const std::uint64_t value = vfQueues_ && VfQueueSlice::claims(access.offset)
                                        ? vfQueues_->read(access.offset, access.width)
                                        : regs_.read(access.offset, access.width);
        return queueControlRead(access, value);
    }
    case 2:
        return access.offset < kGlobalDecoded ? global_.read(access.offset, access.width) : 0;
    default:
        return 0;
    }
}

void ZandorModel::write(const Access& access) {
    if (refusals_.offBus()) {
        return;
    }
    switch (access.bar) {
    case 0:
        // Ahead of the register write and outside the row handlers, because a VF's queue words
        // never reach regs_. It keeps books only and does not change what is written.
        queueControlWritten(access);
        if (vfQueues_ && VfQueueSlice::claims(access.offset)) {
            vfQueues_->write(access.offset, access.width, access.value);
            break;
        }
        regs_.write(access.offset, access.width, access.value);
        break;
    case 2:
        if (access.offset < kGlobalDecoded) {
            global_.write(access.offset, access.width, access.value);
        }
        break;
    default:
        break;
    }
}

// A read the host makes to see whether something it started is done: a poll the refusals can turn down.
// Refused (or done and then refused), this read shows the work still busy; never completed, every read
// does until the host starts the work again (or the next power-on); off the bus, it reads all ones.
// `busy` are the bits a busy read sets, `done` those it clears.
std::uint32_t ZandorModel::polled(std::uint32_t value, std::uint32_t reg, std::uint32_t busy,
                                  std::uint32_t done) {
    // The refusals are asked on each call, also for a register already marked as never done. The
    // queue words, kCtrl and kResetDone are distinct word indexes, so one set can hold them all.
    const common::Verdict verdict = refusals_.pass(common::Transaction::Poll, reg);
    if (verdict == common::Verdict::OffBus) {
        return common::Refusals::AllOnes(4);
    }
    if (verdict == common::Verdict::NeverComplete) {
        neverDone_.insert(reg);
    }
    const bool showBusy = verdict != common::Verdict::Go || neverDone_.count(reg) != 0;
    // Callers say what busy looks like: a queue passes its enable bit as `busy`, so a refused read
    // of a stopped queue shows it running; the reset-done register passes its bit as `done`, so
    // 0x100 reads as 0.
    return showBusy ? (value | busy) & ~done : value;
}

// A queue told to stop is polled until a read shows it stopped: each read of its control word until then
// is a poll the refusals can turn down (refused, it reads still running this once; never completed, until
// the queue is told to stop again, started, or stopped by a reset).
std::uint64_t ZandorModel::queueControlRead(const Access& access, std::uint64_t value) {
    const std::uint32_t word = static_cast<std::uint32_t>(access.offset / 4);
    // Only whole 32-bit reads of a word with a pending stop count as polls. Ordinary reads of a
    // running or long-stopped queue must not use up refusals.
    if (access.width != 4 || stopPending_.count(word) == 0) {
        return value;
    }
    const std::uint32_t enable = QueueEnableBit(word);
    const std::uint32_t shown = polled(static_cast<std::uint32_t>(value), word, enable, 0);
    // The first read that shows the queue stopped ends the polling. Off the bus the read is all
    // ones, which has the enable bit set, so that case needs its own test or the stop would stay
    // pending.
    if ((shown & enable) == 0 || refusals_.offBus()) {
        stopPending_.erase(word);
    }
    return shown;
}

void ZandorModel::queueControlWritten(const Access& access) {
    const std::uint32_t word = static_cast<std::uint32_t>(access.offset / 4);
    // Narrower writes are not followed: `enable` stays 0 and the pending state is untouched.
    const std::uint32_t enable = access.width == 4 ? QueueEnableBit(word) : 0;
    if (enable == 0) {
        return;
    }
    // A new start or stop is new work, so an earlier "never completes" no longer holds for this
    // queue.
    neverDone_.erase(word);
    // A stop is noted even if the queue was not running; the next read then shows it stopped and
    // clears the note.
    if ((access.value & enable) == 0) {
        stopPending_.insert(word);
    } else {
        stopPending_.erase(word);
    }
}

// A reset stops every queue at once: no stop is left pending.
void ZandorModel::queuesReset() {
    // Only the queue words with a pending stop are released. neverDone_ may also hold kCtrl or
    // kResetDone, which the callers erase themselves when their own work starts again.
    for (const std::uint32_t word : stopPending_) {
        neverDone_.erase(word);
    }
    stopPending_.clear();
}

std::uint32_t ZandorModel::ctrlRead(RegisterAccess& a) {
    // Bit 2 is worked out at each read, so what the host writes there has no effect. A VF always
    // reads it as 0.
    const std::uint32_t bar4 = !settings_.vf && settings_.bar4Access ? 0x4u : 0u;
    const std::uint32_t value = (a.value & ~0x4u) | bar4;
    // A VF's reads after it started its function reset poll for the reset's end.
    if (!vfResetPolled_) {
        return value;
    }
    const std::uint32_t shown = polled(value, kCtrl, kVfReset, 0);
    // Polling goes on while bit 3 shows as set, be it stored, refused or never completed, and ends
    // with the first read that shows it clear or with the bus gone.
    vfResetPolled_ = (shown & kVfReset) != 0 && !refusals_.offBus();
    return shown;
}

std::uint32_t ZandorModel::resetDoneRead(RegisterAccess& a) {
    // Here busy means that the bit reads clear, so it goes in as `done` with no bit to set. Each
    // read is a poll, also with no data-path reset under way.
    return polled(a.value, kResetDone, 0, kResetDoneBit);
}

void ZandorModel::ctrlWritten(RegisterAccess& a, std::uint32_t old) {
    // vfQueues_ exists on a VF only, so a PF writing this bit resets nothing. The test is on what
    // the host wrote, so each write with the bit set starts a reset, even if the stored bit was
    // set already.
    if (vfQueues_ && (a.written & kVfReset) != 0) {
        vfQueues_->functionReset();
        queuesReset();
        vfResetPolled_ = true;
        // The reset starts again, so a poll that was never to complete gets a new chance.
        neverDone_.erase(kCtrl);
    }
    // The write that first sets the bit goes through unchanged. With the knob on, a later one
    // cannot clear it: stored 0x8, written 0, kept 0x8.
    if (settings_.vf && settings_.vfResetStuck && (old & kVfReset) != 0) {
        a.value |= kVfReset;
    }
}

std::uint32_t ZandorModel::dmaCtrlRead(RegisterAccess& a) {
    return settings_.dmaWorkPending ? (a.value | kDmaWorkPending) : (a.value & ~kDmaWorkPending);
}

// A data-path reset: the queues stop and, unless the fault knob says otherwise, the reset-done bit sets.
void ZandorModel::dmaCtrlWritten(RegisterAccess& a, std::uint32_t old) {
    if ((a.written & kDataPathReset) == 0) {
        return;
    }
    // The write is a command and stores nothing: the register keeps its former value, so the reset
    // bit never reads back and other bits in the same write are lost.
    a.value = old;
    for (unsigned q = 0; q < 128; q++) {
        // Changed in the storage directly, so txdctlWritten() does not run and the queues_stuck
        // knob has no say in a reset.
        regs_.stored(W(kTxdctl0 + kQueueWords * q)) &= ~kTxEnable;
    }
    queuesReset();
    std::uint32_t& done = regs_.stored(W(kResetDone));
    // The reset is over within this write, so the bit sets at once. With the fault knob it is
    // cleared instead, or a bit left from before would pass for this reset's success.
    done = settings_.datapathResetFails ? (done & ~kResetDoneBit) : (done | kResetDoneBit);
    neverDone_.erase(kResetDone);
}

std::uint32_t ZandorModel::switchReadyRead(RegisterAccess& a) {
    return settings_.switchReady ? (a.value | kSwitchReady) : (a.value & ~kSwitchReady);
}

// The fault record the knob makes valid at power-on: address low and high, specific information, then
// the valid bit with the function (bits 13:8) and the kind (bits 7:0).
void ZandorModel::loadFault() {
    // Called after each regs_.reset(), so the record returns at every power-on even when the host
    // has cleared its valid bit.
    if (settings_.vf || settings_.faultKind == 0) {
        return;
    }
    const std::uint32_t block = kFaultBlocks[settings_.faultKind - 1];
    regs_.poke(W(block), 0x9ABCDEF0u);
    regs_.poke(W(block + 1), 0x12345678u);
    regs_.poke(W(block + 2), 0x55u);
    // Comes to 0x8221: valid, function 2, kind 0x21. The valid bit is in the fourth word, the one
    // the FAULT_ rows let the host clear by writing a one.
    regs_.poke(W(block + 3), kFaultValid | (2u << 8) | 0x21u);
}

std::uint32_t ZandorModel::vfEventsReset(unsigned index) const {
    // The row has two words: index 0 takes bits 31:0 of the setting, index 1 the bits from 32 up.
    // 0x100000002 gives 2 in the first and 1 in the second.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(settings_.vfResetEvents) >> (32 * index));
}

std::uint32_t ZandorModel::emulateRead(RegisterAccess& a) {
    (void)a;
    // The switch manager's silence hangs on the same setting, in smMemWritten(), so what the host
    // reads here and what it meets in the mailbox agree.
    return settings_.emulateSwitchManager ? 1u : 0u;
}

void ZandorModel::txdctlWritten(RegisterAccess& a, std::uint32_t old) {
    // The enable bit is put back only if it was set before, so a queue can still be started but
    // not stopped. Since the host did ask for a stop, its reads go on as polls.
    if (settings_.queuesStuck && (old & kTxEnable) != 0) {
        a.value |= kTxEnable;
    }
}

// ---- mailboxes
// ----------------------------------------------------------------------------------------------------

std::uint32_t ZandorModel::linkRead(RegisterAccess& a) {
    // Without a link the mailbox words are plain registers that read back what was written.
    if (!link_) {
        return a.value;
    }
    if (settings_.vf) {
        return link_->mem[a.index];
    }
    // The PF's window has 16 words for each VF and one of them is linked: with vf_index 2, words
    // 32..47 are mem[0..15]. The other VFs' words stay plain storage.
    return a.index / 16 == settings_.vfIndex ? link_->mem[a.index % 16] : a.value;
}

void ZandorModel::linkWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    if (!link_ || (!settings_.vf && a.index / 16 != settings_.vfIndex)) {
        return;
    }
    const unsigned word = settings_.vf ? a.index : a.index % 16;
    const unsigned ownHeader = settings_.vf ? kLinkHalf : 0;
    // Only the header is held back; data words reach the peer as they are written. The sender has
    // to write its data first, since the header announces it. A header that is not delivered
    // leaves the old one in the link, which the sender reads back too.
    if (word == ownHeader && !delivered(a.value)) {
        return;
    }
    link_->mem[word] = a.value;
}

// A side's header that tells the other side something new (a connect, words sent or taken, a disconnect,
// an error) is a mailbox message, known to the PF's refusals by the header's type. Refused, never
// answered or with the PF gone, it is not delivered: the other side goes on reading the header before it
// (the words behind it are never announced). Done, then refused, it is delivered, as a post has no answer.
bool ZandorModel::delivered(std::uint32_t header) {
    const unsigned ownHeader = settings_.vf ? kLinkHalf : 0;
    // mem still holds the previous header at this point, so a header written again unchanged is
    // nothing new and uses up no refusal. That is why linkWritten() asks before it stores. With no
    // PF on the link there are no refusals to ask.
    if (link_->refusals == nullptr || header == link_->mem[ownHeader] || !IsLinkMessage(header)) {
        return true;
    }
    const common::Verdict verdict = link_->refusals->pass(common::Transaction::Mailbox, header & kLinkTypeMask);
    return verdict == common::Verdict::Go || verdict == common::Verdict::LandThenFail;
}

std::uint32_t ZandorModel::controlRead(RegisterAccess& a) {
    // The PF has one control word for each VF; those of VFs that are not linked stay plain
    // registers.
    if (!link_ || (!settings_.vf && a.index != settings_.vfIndex)) {
        return a.value;
    }
    return settings_.vf ? link_->vfControl : link_->pfControl;
}

void ZandorModel::controlWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    if (!link_ || (!settings_.vf && a.index != settings_.vfIndex)) {
        return;
    }
    // Looked at when the VF uses the mailbox and not at attach, when the PF may not have joined
    // yet. lonelyLinkSaid_ holds it to one warning in the model's life, resets included.
    if (settings_.vf && link_->pfs == 0 && !lonelyLinkSaid_) {
        lonelyLinkSaid_ = true;
        ctx_->warn("mailbox_link: no effect, no PF shares the mailbox link \"%s\"",
                   settings_.mailboxLink.c_str());
    }
    if (settings_.vf) {
        // Takes the value as the host wrote it, since its bits are commands. One exchange: the PF
        // writes 0x2 and the VF's word shows 0x8; the VF writes 0xC, which clears that and raises
        // 0x10 on the PF's side.
        ControlWrite(link_->vfControl, link_->pfControl, a.written);
    } else {
        ControlWrite(link_->pfControl, link_->vfControl, a.written);
    }
}

std::uint32_t ZandorModel::smMemRead(RegisterAccess& a) {
    return a.value;
}

void ZandorModel::smMemWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    // Only the header word wakes the switch manager, so the host must have written its data words
    // and indexes before it. With emulate_switch_manager the memory still stores what is written,
    // but no one answers.
    if (a.index == kPfHeader && sm_ && !settings_.emulateSwitchManager) {
        sm_->pfHeaderWritten(a.value);
    }
}

void ZandorModel::smControlWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    // Bits 1, 2, 5, 6 and 8 are not kept, so they read back as 0. Nothing is started here: the
    // switch manager reacts to the PF's header and not to this register.
    a.value &= ~(0x2u | 0x4u | 0x20u | 0x40u | 0x100u);
}

// ---- flash semaphore and SPI master
// -------------------------------------------------------------------------------

bool ZandorModel::firmwareHoldsSemaphore() const {
    // Counted from the start of the clock, so a later reset() does not give the semaphore back to
    // the firmware: 5 ms holds it while nowNs() is below 5,000,000. The context is null until
    // attach().
    return (ctx_ != nullptr && ctx_->nowNs() < settings_.semaphoreHeldMs * 1'000'000ull);
}

std::uint32_t ZandorModel::semaphoreRead(RegisterAccess& a) {
    (void)a;
    // The stored value is ignored. A 1 says the semaphore is taken but not by whom, so the host
    // cannot tell its own hold from the firmware's.
    return firmwareHoldsSemaphore() || hostHoldsSemaphore_ ? 1u : 0u;
}

// Setting bit 0 of a free semaphore is a grant: refused, the semaphore stays free; never completed, no
// claim takes it until power-on (it reads free and every claim is lost: one bit read back cannot tell a
// claim that took from one another agent made); done and then refused, the host has it (a register write
// has no answer to carry the refusal).
void ZandorModel::semaphoreWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    // Releasing is never refused. While the firmware holds the semaphore a 0 changes nothing, as
    // that hold follows the clock alone.
    if ((a.value & 1u) == 0) {
        hostHoldsSemaphore_ = false;
    } else if (claimsIgnored_) {
        hostHoldsSemaphore_ = false;
    } else if (!firmwareHoldsSemaphore() && !hostHoldsSemaphore_) {
        const common::Verdict verdict = refusals_.pass(common::Transaction::Grant, kSemaphore);
        if (verdict == common::Verdict::NeverComplete) {
            claimsIgnored_ = true;
        }
        hostHoldsSemaphore_ = verdict == common::Verdict::Go || verdict == common::Verdict::LandThenFail;
    }
}

std::uint32_t ZandorModel::spiControlRead(RegisterAccess& a) {
    // A command runs to its end inside the write that starts it, so a read finds the master idle
    // unless the knob says otherwise.
    return settings_.spiStuckBusy ? (a.value | kSpiBusy) : (a.value & ~kSpiBusy);
}

bool ZandorModel::chipSelected() const {
    return selected_;
}

void ZandorModel::spiSelect() {
    // A part that is already selected sees no new edge, so a command can go on over several steps.
    // The state is kept even when no part is fitted.
    if (selected_) {
        return;
    }
    selected_ = true;
    if (dataflash_) {
        dataflash_->select();
    } else if (spi_) {
        spi_->lines(true, false, false);
    }
}

void ZandorModel::spiDeselect() {
    if (!selected_) {
        return;
    }
    selected_ = false;
    if (dataflash_) {
        dataflash_->deselect();
    } else if (spi_) {
        spi_->lines(false, false, false);
    }
}

std::uint8_t ZandorModel::spiTransfer(std::uint8_t out) {
    if (dataflash_) {
        return dataflash_->transfer(out);
    }
    if (!spi_) {
        // With no part fitted nothing drives the data line and each byte reads as ones.
        return 0xFF;
    }
    return spi_->clockByte(out);
}

void ZandorModel::runSpiStep(std::uint32_t control) {
    // Two-bit size codes: bits 16:15 for the header and 18:17 for the data. Code 0 is four bytes
    // in both, code 3 is four for the header but three for the data.
    static constexpr unsigned kHeaderBytes[4] = {4, 1, 2, 4};
    static constexpr unsigned kDataBytes[4] = {4, 1, 2, 3};
    // The phases run in a fixed order, whatever mix of bits one write sets: header, data, release.
    // A single write can thus carry a whole short command.
    if ((control & 0x800) != 0) {
        spiSelect();
        const std::uint32_t header = global_.peek(W(kSpiHeader));
        const unsigned n = kHeaderBytes[(control >> 15) & 3];
        // The low n bytes go out with the highest first: four bytes of 0x03001000 are sent as 03,
        // 00, 10, 00, while a one-byte header sends bits 7:0 alone.
        for (unsigned i = 0; i < n; i++) {
            (void)spiTransfer(static_cast<std::uint8_t>(header >> (8 * (n - 1 - i))));
        }
    }
    if ((control & 0x2000) != 0) {
        spiSelect();
        const std::uint32_t tx = global_.peek(W(kSpiTx));
        const unsigned n = kDataBytes[(control >> 17) & 3];
        std::uint32_t rx = 0;
        for (unsigned i = 0; i < n; i++) {
            // SPI shifts both ways at once, so each byte sent brings one in. They are gathered in
            // order and end up in the low bits: three bytes EF, 40, 16 give 0x00EF4016.
            rx = (rx << 8) | spiTransfer(static_cast<std::uint8_t>(tx >> (8 * (n - 1 - i))));
        }
        global_.poke(W(kSpiRx), rx);
    }
    // Without bit 14 the part stays selected, which is how a read longer than four bytes goes on:
    // the next step sets the data bit alone and picks up at the next byte.
    if ((control & 0x4000) != 0) {
        spiDeselect();
    }
}

void ZandorModel::spiControlWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    // The transfer happens within this write, so the host must have filled the header and transmit
    // words beforehand. A write with none of the command bits is stored and moves nothing.
    if ((a.value & kSpiCommand) != 0) {
        spiSteps_++;
        runSpiStep(a.value);
    }
}

// ---- configuration space: VPD
// --------------------------------------------------------------------------------------

bool ZandorModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    // False leaves the read to the ordinary configuration space, which is right whenever no VPD
    // read is under way.
    if (!settings_.vpd || vpdPending_ == 0) {
        return false;
    }
    const std::uint16_t flagByte = kVpdCap + 3;
    // Only an access that covers the byte with the completion flag counts as a poll: with the
    // capability at 0x48 that is byte 0x4B, so a 16-bit read at 0x4A counts and an 8-bit read
    // there does not.
    if (flagByte < offset || flagByte >= offset + width) {
        return false;
    }
    ConfigSpace& cfg = ctx_->config();
    // The data and the flag are filled in before the value is put together, so the read that
    // brings the count to 0 already shows the flag. With vpd_reads = 1 that is the first one.
    if (--vpdPending_ == 0) {
        const std::uint16_t address = cfg.raw16(kVpdCap + 2) & 0x7FFF;
        std::uint32_t data = 0;
        for (unsigned i = 0; i < 4; i++) {
            const std::size_t at = address + i;
            // The image is shorter than the 32 KiB an address can reach, and bytes past its end
            // read as 0.
            data |= static_cast<std::uint32_t>(at < vpd_.size() ? vpd_[at] : 0) << (8 * i);
        }
        cfg.setRaw32(kVpdCap + 4, data);
        cfg.setRaw16(kVpdCap + 2, static_cast<std::uint16_t>(address | 0x8000));
    }
    std::uint32_t v = 0;
    for (unsigned i = 0; i < width; i++) {
        v |= static_cast<std::uint32_t>(cfg.raw8(static_cast<std::uint16_t>(offset + i))) << (8 * i);
    }
    *value = v;
    return true;
}

void ZandorModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                                std::uint32_t newValue) {
    (void)oldValue;
    (void)newValue;
    if (!settings_.vpd) {
        return;
    }
    const std::uint16_t flagByte = kVpdCap + 3;
    // A write that misses the flag's byte starts nothing, so the host has to include the upper
    // half of the address register.
    if (flagByte < offset || flagByte >= offset + width) {
        return;
    }
    const std::uint16_t address = ctx_->config().raw16(kVpdCap + 2);
    // A flag written as 0 asks for a read and starts the count again, also in the middle of an
    // earlier one. Written as 1 it asks for a write, and no count starts.
    if ((address & 0x8000) == 0) {
        vpdPending_ = settings_.vpdReads;
    }
}

std::string ZandorModel::attachRefusal(std::string* key) const {
    // An empty result lets the function attach; otherwise `key` names the setting to blame. An id
    // that belongs to neither kind passes.
    const bool pfDevice = deviceId_ >= kPfDevice && deviceId_ <= kLastPfDevice;
    if (!settings_.vf && deviceId_ == kVfDevice) {
        *key = "device";
        return "0x7C0F is the VF's device id; a PF is 0x7C00, 0x7C01 or 0x7C02";
    }
    if (settings_.vf && pfDevice) {
        *key = "device";
        return "a PF's device id; the VF is 0x7C0F";
    }
    // Needs the count made in attach(), so it has to run after that. The first PF on a link saw a
    // count of 1, and the one that comes second is refused.
    if (link_ && pfOnLink_ && link_->pfs > 1) {
        *key = "mailbox_link";
        return "another PF shares the mailbox link \"" + settings_.mailboxLink + "\"";
    }
    return {};
}

void RegisterZandorModels() {
    // The argument is the one difference between the two models and cannot change afterwards,
    // since describe() puts it back.
    registerModel("zandor-pf", [] { return std::unique_ptr<DeviceModel>(new ZandorModel(false)); });
    registerModel("zandor-vf", [] { return std::unique_ptr<DeviceModel>(new ZandorModel(true)); });
}

} // namespace hwasim::zandor
