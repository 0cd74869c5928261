// The 10-gigabit family's operations that take more than one device transaction, on each generation, with
// each transaction refused in turn (EEPROM and shadow-RAM words, bit-banged program cycles, semaphore
// grants, firmware commands, flash cycles): every run either succeeds with the clean run's end state or
// fails with the NVM, the semaphores and the flash as before, and a retry without the refusal ends where
// the clean run did. With the function gone from the bus every operation fails in bounded time.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../tundro_flash_fixture.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_nvm_addr.h"
#include "module3/tundro_t104_flash.h"
#include "module3/tundro_t105_flash.h"
#include "refusal_sweep.h"
#include "scratch.h"
#include "xgbe/xgbe_nvm_checksum.h"

namespace tundro_refusal_sweep_test {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;
using tundrotest::TundroTest;

// A word of the checksummed header no test board gives a meaning, and a run of them.
constexpr u32 kFreeWord = 0x30;
constexpr u32 kRunWords = 8;
// The t105's module switch, and the pointer words it exchanges for module 9.
constexpr u32 kAuthenticateCommand = 0x34;
constexpr u32 kModule9PointerWord = 0x04;
constexpr u32 kFpaPointerWord = 0x40;
// The option ROM's and module 12's pointer words, which the switches exchange too.
constexpr u32 kOptionRomPointerWord = 0x05;
constexpr u32 kModule12PointerWord = 0x4D;
// How long an operation may take to find the function gone: a few of its poll loops.
constexpr u64 kOffBusBoundNs = 10ull * 1000 * 1000 * 1000;
constexpr u64 kLongStatedWaitBoundNs = 120ull * 1000 * 1000 * 1000;

template <typename Bytes> std::size_t HashOf(const Bytes& bytes) {
    std::size_t h = 1469598103934665603ull;
    for (auto b : bytes) {
        h = (h ^ static_cast<std::size_t>(b)) * 1099511628211ull;
    }
    return h;
}

// A board: the generation, its model keys, and the flash layout of the image maker it starts from (0: the
// model's default NVM), or the NVM image it starts from.
struct Board {
    const char* name;
    const char* chip;
    const char* keys;
    int layout; // 5: the t105 flash, 6: the t106 flash
    std::vector<u16> (*nvm)() = nullptr;
};
const Board kT101 = {"t101", "t101", "", 0};
const Board kT102 = {"t102", "t102", "", 0};
const Board kT104 = {"t104", "t104", "", 0};
// A 1-MB part whose whole size is the NVM's, so that the window reaches a free area of a whole module.
const Board kT104Flash = {"t104", "t104",
                          "flash_id = 0x1F4501\nflash_bytes = 0x100000\nflash_size_code = 4\nflash_nvm_whole = true\n",
                          0};
const Board kT105 = {"t105", "t105", "flash_bytes = 65536\n", 5};
const Board kT106 = {"t106_x", "t106_x", "flash_bytes = 65536\n", 6};

// An NVM of 512 words whose firmware module (word 0x0F) holds three sub-modules with stale CRCs, as after
// their words changed: bringing the checksums up to date stores a CRC in each. `freeWord` set gives an
// image of it to write.
constexpr u32 kMngWords = 512;
constexpr u32 kMngModuleAt = 0x140;
constexpr u32 kMngSecondCrcWord = 0x156; // the second sub-module's first word, a program cycle of its own
std::vector<u16> MngNvm(hwasim::xgbe::image::NvmClass nvmClass, bool freeWord) {
    hwasim::xgbe::image::Layout l;
    l.nvmClass = nvmClass;
    l.words = kMngWords;
    l.firmwareAt = kMngModuleAt;
    l.modules = {{.words = 6, .badCrc = true}, {.words = 5, .badCrc = true}, {.words = 4, .badCrc = true}};
    if (freeWord) {
        l.set = {{kFreeWord, 0x5AA5}};
    }
    return hwasim::xgbe::image::Make(l);
}
const Board kT102Mng = {"t102", "t102", "eeprom_words = 512\n", 0,
                        [] { return MngNvm(hwasim::xgbe::image::NvmClass::T102, false); }};
const Board kT104Mng = {"t104", "t104", "eeprom_words = 512\n", 0,
                        [] { return MngNvm(hwasim::xgbe::image::NvmClass::T104, false); }};

bool ShadowRam(const Board& b) {
    return std::string(b.chip) >= "t104";
}

// One operation of the sweep on one board.
struct Case {
    std::string name;
    const Board* board;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> prepare; // may be empty
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> undo; // may be empty
    bool switches = false; // it ends in a firmware module switch (command 0x34), which cannot be undone
    // Only these transactions are refused (none: every one): a long write's refusals at the words that
    // matter.
    std::optional<Transaction> kind = std::nullopt;
    std::optional<u32> opcode = std::nullopt;
    bool damaged = false; // the NVM's checksum does not hold (in the flash, as a power-on loads it)
    // A long write refused at a sample of its transactions: the first and last `sampleEnds` and every
    // `sampleEvery`-th between them (0: every one).
    std::size_t sampleEvery = 0;
    std::size_t sampleEnds = 0;
    // A combination image, module after module through the firmware's switches, which cannot be undone: a
    // run refused after the first switch may fail with the NVM moved on, as long as it verifies with the
    // board's MAC address and the run again ends where the clean run did.
    bool combination = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

HWA_STATUS WriteRun(HWA_ADAPTER_HANDLE h, u32 first, u32 words, u16 seed) {
    std::vector<u16> data(words);
    for (u32 i = 0; i < words; i++) {
        data[i] = u16(seed + 0x0101 * i);
    }
    return HwaWriteEepromBuffer16(h, first, words, data.data());
}

HWA_STATUS WriteMac(HWA_ADAPTER_HANDLE h, u32 type) {
    u8 mac[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, u8(0x50 + type)};
    return HwaWriteMacAddressToEeprom(h, type, mac);
}

// `bytes` bytes into the last 4-KB sector, `skip` bytes into it.
HWA_STATUS WriteFlashTail(HWA_ADAPTER_HANDLE h, u32 skip, u32 bytes) {
    u32 size = 0;
    if (HwaGetFlashSize(h, &size) != HWA_SUCCESS || size < 0x1000) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    std::vector<u8> data(bytes, 0x3C);
    return HwaWriteFlashRegion(h, data.data(), u32(data.size()), size - 0x1000 + skip, NULL);
}

HWA_STATUS EraseFlashTail(HWA_ADAPTER_HANDLE h) {
    u32 size = 0;
    if (HwaGetFlashSize(h, &size) != HWA_SUCCESS || size < 0x1000) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    return HwaEraseFlashRegion(h, size - 0x1000, 0x1000);
}

HWA_STATUS ResetLink(HWA_ADAPTER_HANDLE h) {
    HWA_LINK_SETTINGS s{};
    s.Size = HWA_LINK_SETTINGS_SIZE;
    s.AutoNegEnabled = 1;
    s.AutoNegAdvertisedSpeedDuplex = HWA_LINK_10G_FULL;
    return HwaResetLink(h, &s, nullptr);
}

// Module 9 of the t105 written whole: into the free provisioning area, authenticated (the firmware's
// switch), then the PHY firmware version word and the checksum.
HWA_STATUS UpdateModule9(HWA_ADAPTER_HANDLE h) {
    u32 size = 0;
    if (HwaGetFlashModuleSize(h, 9, &size) != HWA_SUCCESS) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    std::vector<u8> data(size);
    for (u32 i = 0; i < size; i++) {
        data[i] = u8(0x21 + 7 * i);
    }
    return HwaUpdateFlashModule(h, 9, data.data(), size);
}

// The t104's firmware module and free provisioning area, where their pointer words put them, under a
// checksum that holds.
HWA_STATUS PlaceT104Modules(HWA_ADAPTER_HANDLE h) {
    HWA_STATUS status = HwaWriteEeprom16(h, TUNDRO_NVM_FW_PTR, 0x8010); // 0x10000
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(h, TUNDRO_NVM_WORD_3E, 0x8050); // 0x50000
    }
    return status == HWA_SUCCESS ? HwaUpdateEepromChecksum(h) : status;
}

// The t104's firmware module updated through the free area: the new copy written there, the module's and
// the free area's pointer words exchanged, the checksum brought up to date. One 4-KB sector of the module
// is written: the flash program cycles are not refusal points, and a whole module's 256 KB in every run
// would only slow the sweep.
HWA_STATUS UpdateT104Firmware(HWA_ADAPTER_HANDLE h) {
    std::vector<u8> data(0x1000);
    for (u32 i = 0; i < data.size(); i++) {
        data[i] = u8(0x35 + 11 * i);
    }
    return HwaUpdateFlashModule(h, HWA_T104_MODULE_FIRMWARE, data.data(), u32(data.size()));
}

// The board's firmware-module NVM written whole again with one free word changed: the image's words, the
// sub-module CRCs and the checksum.
HWA_STATUS WriteMngImage(HWA_ADAPTER_HANDLE h, hwasim::xgbe::image::NvmClass nvmClass) {
    std::vector<u16> image = MngNvm(nvmClass, true);
    return HwaWriteEepromImage(h, image.data(), u32(image.size()), FALSE, NULL);
}

// A SAN section and its copy block in the last words of the EEPROM view, under a checksum that holds.
HWA_STATUS PlaceSanSections(HWA_ADAPTER_HANDLE h) {
    u32 words = 0;
    HWA_STATUS status = HwaGetEepromSize(h, &words);
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(h, TUNDRO_NVM_SAN_MAC_PTR, u16(words - 0x20));
    }
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(h, TUNDRO_NVM_ALT_SAN_MAC_PTR, u16(words - 0x10));
    }
    return status == HWA_SUCCESS ? HwaUpdateEepromChecksum(h) : status;
}

// The section behind the copy-block pointer (word 0x27) its WWN prefixes live in, and the FCoE section
// (word 0x17) whose first word holds the FCoE boot status, in the last words of the EEPROM view, marked
// present (prefixes: the section's first word bit 0; FCoE status: word 0x33's flag), under a checksum that
// holds.
constexpr u32 kWwnSectionFromEnd = 0x10;
constexpr u32 kFcoeSectionFromEnd = 0x30;
HWA_STATUS PlaceIdentitySections(HWA_ADAPTER_HANDLE h) {
    u32 words = 0;
    HWA_STATUS status = HwaGetEepromSize(h, &words);
    u16 flags = 0;
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(h, TUNDRO_NVM_FCOE_FLAGS, &flags);
    }
    const std::pair<u32, u16> placed[] = {
        {TUNDRO_NVM_ALT_SAN_MAC_PTR, u16(words - kWwnSectionFromEnd)},
        {words - kWwnSectionFromEnd, 0x0001},
        {TUNDRO_NVM_FCOE_PTR, u16(words - kFcoeSectionFromEnd)},
        {words - kFcoeSectionFromEnd, 0x0000},
        {TUNDRO_NVM_FCOE_FLAGS, u16(flags | TUNDRO_NVM_FCOE_FLAGS_ENABLED)}};
    for (const auto& [word, value] : placed) {
        if (status == HWA_SUCCESS) {
            status = HwaWriteEeprom16(h, word, value);
        }
    }
    return status == HWA_SUCCESS ? HwaUpdateEepromChecksum(h) : status;
}

// The WWNN and WWPN prefixes, words 7 and 8 of their section, written as one pair.
HWA_STATUS WriteWwnPrefixes(HWA_ADAPTER_HANDLE h) {
    u32 words = 0;
    if (HwaGetEepromSize(h, &words) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    u16 prefixes[2] = {0x2001, 0x2002};
    return HwaWriteEepromBuffer16(h, words - kWwnSectionFromEnd + TUNDRO_NVM_WWNN_OFFSET, 2, prefixes);
}

// The FCoE boot status turned on: bit 0 of the FCoE section's first word.
HWA_STATUS WriteFcoeBootStatus(HWA_ADAPTER_HANDLE h) {
    u32 words = 0;
    if (HwaGetEepromSize(h, &words) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    return HwaWriteEeprom16(h, words - kFcoeSectionFromEnd, 0x0001);
}

// A combination image for the board's flash, every module's bytes new.
std::vector<u8> CombinationImage(int layout) {
    hwasim::xgbe::image::FlashLayout l =
        layout == 5 ? tundroflash::T105Layout(0x70) : tundroflash::T106Layout();
    if (layout != 5) {
        for (auto& m : l.modules) {
            m.fill = u8(m.fill + 0x10);
        }
    }
    return hwasim::xgbe::image::MakeFlash(l);
}

// The operations every generation has, then those of the generations with a flash and with modules.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto add = [&cases](const Board& b, const std::string& op, auto prepare, auto run) {
        std::string name = std::string(b.name) + "_" + op;
        cases.push_back({name, &b, prepare, run, {}});
    };
    const std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> none;
    for (const Board* b : {&kT101, &kT102, &kT104, &kT105, &kT106}) {
        add(*b, "WordWrite", none, [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); });
        add(*b, "BufferWrite", none, [](HWA_ADAPTER_HANDLE h) { return WriteRun(h, kFreeWord, kRunWords, 0x1234); });
        add(*b, "ChecksumUpdate", [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); },
            [](HWA_ADAPTER_HANDLE h) { return HwaUpdateEepromChecksum(h); });
        add(*b, "LanMacWrite", none, [](HWA_ADAPTER_HANDLE h) { return WriteMac(h, HWA_TUNDRO_MAC_ADDRESS_LAN); });
        add(*b, "LinkReset", none, ResetLink);
    }
    for (const Board* b : {&kT102, &kT104, &kT105}) {
        add(*b, "SanMacWrite", PlaceSanSections,
            [](HWA_ADAPTER_HANDLE h) { return WriteMac(h, HWA_TUNDRO_MAC_ADDRESS_SAN); });
    }
    // PHY access under the SW/FW semaphore: the brackets are refused as any grant is.
    for (const Board* b : {&kT101, &kT102}) {
        add(*b, "PhyRegisterRead", none, [](HWA_ADAPTER_HANDLE h) {
            u16 id = 0;
            return HwaReadPhyRegister16(h, 2, &id);
        });
        add(*b, "PhyRegisterWrite", none, [](HWA_ADAPTER_HANDLE h) { return HwaWritePhyRegister16(h, 0x1E, 0x0101); });
    }
    // The long bit-banged write: several pages of the t101's and t102's EEPROM in one call.
    for (const Board* b : {&kT101, &kT102}) {
        add(*b, "LongBufferWrite", none, [](HWA_ADAPTER_HANDLE h) { return WriteRun(h, 0x40, 0x40, 0x2345); });
    }
    add(kT102, "FlashRegionWrite", none, [](HWA_ADAPTER_HANDLE h) { return WriteFlashTail(h, 0, 0x100); });
    // Through the firmware: several of its write chunks into a sector whose other bytes stay, so that a
    // refusal can come part way.
    for (const Board* b : {&kT105, &kT106}) {
        add(*b, "FlashRegionWrite", none, [](HWA_ADAPTER_HANDLE h) { return WriteFlashTail(h, 0x80, 0x900); });
    }
    for (const Board* b : {&kT102, &kT105, &kT106}) {
        add(*b, "FlashRegionErase", none, EraseFlashTail);
    }
    add(kT104Flash, "FirmwareModuleUpdate", PlaceT104Modules, UpdateT104Firmware);
    // Under a checksum that did not hold: the exchanged pointers go into the NVM unsealed.
    add(kT104Flash, "FirmwareModuleUpdateUnderADamagedChecksum", PlaceT104Modules, UpdateT104Firmware);
    cases.back().damaged = true;
    // The sub-module CRCs of the firmware module: brought up to date alone, and by an image write, whose
    // refusals are taken at the checksum word and at a CRC word (the image's own words are the buffer
    // write rows' business).
    using hwasim::xgbe::image::NvmClass;
    for (const auto& [board, nvmClass] :
         {std::pair{&kT102Mng, NvmClass::T102}, std::pair{&kT104Mng, NvmClass::T104}}) {
        add(*board, "ManageabilityChecksumUpdate", none,
            [](HWA_ADAPTER_HANDLE h) { return HwaUpdateManageabilityChecksums(h, NULL, 0); });
        const auto write = [nvmClass = nvmClass](HWA_ADAPTER_HANDLE h) { return WriteMngImage(h, nvmClass); };
        for (const auto& [at, what] :
             {std::pair{u32{0x3F}, "ChecksumWord"}, std::pair{kMngSecondCrcWord, "CrcWord"}}) {
            add(*board, std::string("ImageWriteRefusedAtThe") + what, none, write);
            cases.back().kind = Transaction::NvmWrite;
            cases.back().opcode = at;
        }
    }
    // The identity words the FCoE boot reads: the WWN prefix pair and the boot status word.
    for (const Board* b : {&kT102, &kT104, &kT105}) {
        add(*b, "WwnPrefixWrite", PlaceIdentitySections, WriteWwnPrefixes);
        add(*b, "FcoeBootStatusWrite", PlaceIdentitySections, WriteFcoeBootStatus);
    }
    // The whole image write refused anywhere, not only at the words that seal it: its two thousand-odd
    // transactions (word reads, page writes and grants) are sampled, the first and last four and every
    // k-th between (every 50th on the t102, whose bit-banged runs are slower; every 25th on the t104):
    // under a hundred runs each.
    for (const auto& [board, nvmClass] :
         {std::pair{&kT102Mng, NvmClass::T102}, std::pair{&kT104Mng, NvmClass::T104}}) {
        add(*board, "ImageWriteRefusedAnywhere", none,
            [nvmClass = nvmClass](HWA_ADAPTER_HANDLE h) { return WriteMngImage(h, nvmClass); });
        cases.back().sampleEvery = board == &kT102Mng ? 50 : 25;
        cases.back().sampleEnds = 4;
    }
    // The combination image (shadow RAM, the modules through the free area, the shadow RAM again): over a
    // hundred thousand transactions on the t105 and over four hundred thousand on the t106, most of them
    // the semaphore grants around each shadow-RAM word, and the t106's runs are slower. Its firmware
    // commands (module writes and switches) are refused every one on the t105 and every other one on the
    // t106; its NVM word writes, and its transactions of any kind, at the first and last four and every
    // k-th between: some fifteen to thirty runs each.
    struct Combination {
        const Board* board;
        std::size_t commandEvery;
        std::size_t wordEvery;
        std::size_t anyEvery;
    };
    for (const Combination& combination :
         {Combination{&kT105, 1, 1000, 5000}, Combination{&kT106, 2, 2500, 48000}}) {
        const int layout = combination.board->layout;
        const auto write = [layout](HWA_ADAPTER_HANDLE h) {
            std::vector<u8> image = CombinationImage(layout);
            return HwaWriteSharedFlashImageEx(h, image.data(), u32(image.size()), 0, NULL);
        };
        const struct {
            const char* what;
            std::optional<Transaction> kind;
            std::size_t every;
        } sweeps[] = {{"AtCommands", Transaction::Command, combination.commandEvery},
                      {"AtSampledWordWrites", Transaction::NvmWrite, combination.wordEvery},
                      {"AtSampledTransactions", std::nullopt, combination.anyEvery}};
        for (const auto& sw : sweeps) {
            add(*combination.board, std::string("CombinationImageWriteRefused") + sw.what, none, write);
            cases.back().kind = sw.kind;
            cases.back().sampleEvery = sw.every;
            cases.back().sampleEnds = sw.every > 1 ? 4 : 0;
            cases.back().combination = true;
        }
    }
    // A few hundred transactions on this board's 4-KB free area: every one is refused in turn.
    add(kT105, "Module9Update", none, UpdateModule9);
    cases.back().switches = true;
    return cases;
}

class TundroRefusalSweep : public TundroTest, public testing::WithParamInterface<Case> {
  protected:
    void Start(const Board& b) {
        // A sweep boots a fresh board for every refused transaction: the boards before this one, with
        // an NVM file each (a megabyte on the t104's module board), go first.
        Stop();
        (void)kestrup_test::ScratchDir("machines");
        Boot(b.chip, b.keys);
        if (b.layout != 0) {
            LoadNvm(hwasim::xgbe::image::MakeFlash(b.layout == 5 ? tundroflash::T105Layout()
                                                                 : tundroflash::T106Layout()));
        }
        if (b.nvm != nullptr) {
            LoadNvm(hwasim::xgbe::image::ToBytes(b.nvm()));
        }
    }

    // The checksum damaged in both shadow-RAM banks of the t104's flash (a word it covers changed), and the
    // shadow RAM loaded again as a power-on does.
    void DamageChecksum() {
        constexpr std::size_t kBankBytes = 0x1000;
        for (std::size_t at : {2 * std::size_t{kFreeWord}, kBankBytes + 2 * std::size_t{kFreeWord}}) {
            Model().nvm().data()[at] ^= 0x01;
        }
        Model().nvm().programmed();
        Model().loadShadow();
    }

    // What a refused operation must leave as it was: the NVM image, the shadow RAM, a flash of its own,
    // the semaphores and the resource bits.
    std::string State(const Board& b) {
        hwasim::xgbe::XgbeModel& m = Model();
        std::ostringstream o;
        o << "nvm " << HashOf(std::span(m.nvm().data(), m.nvm().store().size()));
        if (ShadowRam(b)) {
            o << " shadow " << HashOf(m.shadowImage());
        } else {
            o << " flash " << HashOf(m.flashMemory());
        }
        const bool t106a = std::string(b.chip) == "t106_a";
        const u32 swsm = t106a ? 0x15F70 : 0x10140;
        const u32 swfw = t106a ? 0x15F78 : 0x10160;
        o << std::hex << " swsm " << m.registers().peek(swsm) << " sw_fw " << m.registers().peek(swfw) << "\n";
        return o.str();
    }

    // The shadow RAM's words: whether its checksum holds, whether the flash's valid bank holds it, and the
    // first port's MAC address.
    std::string Judged() {
        hwasim::xgbe::XgbeModel& m = Model();
        const std::vector<u8> shadow = m.shadowImage();
        const auto word = [&shadow](u32 w) { return u16(shadow[2 * w] | shadow[2 * w + 1] << 8); };
        const bool checksum =
            hwasim::xgbe::NvmChecksumWord(shadow, true) == word(hwasim::xgbe::kNvmChecksumWord);
        std::span<u8> flash = m.flashMemory();
        const u32 bank = m.validBankIsSecond() ? u32(shadow.size()) : 0;
        const bool dumped = std::equal(shadow.begin(), shadow.end(), flash.begin() + bank);
        const u32 lan = word(hwasim::xgbe::image::kLanCorePointer[0]);
        std::ostringstream o;
        // The module pointer words the device keeps: each names a place of its own.
        std::vector<u16> pointers;
        bool apart = true;
        for (u32 w : {kModule9PointerWord, kOptionRomPointerWord, u32{TUNDRO_NVM_FIRMWARE_MODULE_PTR},
                      kFpaPointerWord, kModule12PointerWord}) {
            const u16 p = word(w);
            if (p == 0 || p == 0xFFFF) {
                continue;
            }
            apart = apart && std::find(pointers.begin(), pointers.end(), p) == pointers.end();
            pointers.push_back(p);
        }
        o << "checksum " << checksum << " dumped " << dumped << " apart " << apart << std::hex << " mac";
        for (u32 w = lan + 1; w <= lan + 3 && w < shadow.size() / 2; w++) {
            o << " " << word(w);
        }
        return o.str();
    }

    // A board after a combination image, whichever copy each module ended in: the shadow RAM but the
    // words the firmware's switches exchange and the checksum word, what Judged() says, each module's
    // bytes where its pointer says, and the semaphores.
    std::string CombinationSettled(int layout) {
        hwasim::xgbe::XgbeModel& m = Model();
        std::vector<u8> shadow = m.shadowImage();
        for (u32 w : {kModule9PointerWord, kOptionRomPointerWord, u32{TUNDRO_NVM_FIRMWARE_MODULE_PTR},
                      kFpaPointerWord, u32{HWA_T105_FPA_SIZE_WORD}, kModule12PointerWord,
                      hwasim::xgbe::kNvmChecksumWord}) {
            shadow[2 * w] = shadow[2 * w + 1] = 0;
        }
        std::ostringstream o;
        o << "shadow " << HashOf(shadow) << " " << Judged();
        std::span<u8> flash = m.flashMemory();
        const std::vector<u32> modules =
            layout == 5 ? std::vector<u32>{7u, 9u, 12u, 20u} : std::vector<u32>{7u, 20u};
        for (u32 module : modules) {
            u32 at = 0;
            const HWA_STATUS found = HwaGetFlashModuleOffset(handle_, module, &at);
            o << " module" << std::dec << module << " ";
            if (found != HWA_SUCCESS) {
                o << "none";
            } else if (u64(at) + 0x800 <= flash.size()) {
                o << HashOf(flash.subspan(at, 0x800));
            } else {
                o << "out";
            }
        }
        o << std::hex << " swsm " << m.registers().peek(0x10140) << " sw_fw " << m.registers().peek(0x10160)
          << "\n";
        return o.str();
    }

    // A t105 after a module switch, whichever of its two copies is current: the shadow RAM but the
    // module's and the free area's pointer words and the checksum word, whether the checksum holds,
    // whether the flash's valid bank holds the shadow RAM, module 9's bytes where its pointer says, and
    // the semaphores.
    std::string Settled() {
        hwasim::xgbe::XgbeModel& m = Model();
        std::vector<u8> shadow = m.shadowImage();
        const auto word = [&shadow](u32 w) { return u16(shadow[2 * w] | shadow[2 * w + 1] << 8); };
        const bool checksum = hwasim::xgbe::NvmChecksumWord(shadow, true) == word(hwasim::xgbe::kNvmChecksumWord);
        const u16 pointer = word(kModule9PointerWord);
        const u32 at = (pointer & 0x8000) != 0 ? u32(pointer & 0x7FFF) * 0x1000 : pointer;
        const u32 bytes = u32(word(HWA_T105_FPA_SIZE_WORD)) * 0x1000;
        std::span<u8> flash = m.flashMemory();
        const u32 bank = m.validBankIsSecond() ? u32(shadow.size()) : 0;
        const bool dumped = std::equal(shadow.begin(), shadow.end(), flash.begin() + bank);
        for (u32 w : {kModule9PointerWord, kFpaPointerWord, hwasim::xgbe::kNvmChecksumWord}) {
            shadow[2 * w] = shadow[2 * w + 1] = 0;
        }
        std::ostringstream o;
        o << "shadow " << HashOf(shadow) << " checksum " << checksum << " dumped " << dumped << " module9 "
          << (u64(at) + bytes <= flash.size() ? HashOf(flash.subspan(at, bytes)) : 0) << std::hex << " swsm "
          << m.registers().peek(0x10140) << " sw_fw " << m.registers().peek(0x10160) << "\n";
        return o.str();
    }
};

TEST_P(TundroRefusalSweep, EachRefusedTransactionLeavesTheStateAsBeforeOrAsTheCleanRun) {
    const Case& c = GetParam();
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, &c] {
        Start(*c.board);
        if (Open() != HWA_SUCCESS || (c.prepare && c.prepare(handle_) != HWA_SUCCESS)) {
            return false;
        }
        if (c.damaged) {
            DamageChecksum();
            if (HwaVerifyEepromChecksum(handle_) == HWA_SUCCESS) {
                return false;
            }
        }
        Model().refusals().clearLog();
        return true;
    };
    sweep.kind = c.kind;
    sweep.opcode = c.opcode;
    sweep.refusals = [this]() -> hwasim::common::Refusals& { return Model().refusals(); };
    sweep.state = [this, &c] { return State(*c.board); };
    sweep.run = [this, &c] { return c.run(handle_); };
    if (c.switches) {
        sweep.mayProgress = [](std::size_t k, const std::vector<hwasim::common::LoggedTransaction>& clean) {
            for (std::size_t i = 0; i + 1 < k && i < clean.size(); i++) {
                if (clean[i].kind == Transaction::Command && clean[i].opcode == kAuthenticateCommand) {
                    return true;
                }
            }
            return false;
        };
        sweep.progressWhy = "after the firmware's switch to the new module";
        sweep.settled = [this] { return Settled(); };
    }
    if (c.combination) {
        // The modules go into the free area before each switch: a refused run may leave the free area
        // holding part of a module (scratch by nature) or the NVM switched part way, and is judged by what
        // it leaves (below) and by where its retry ends.
        sweep.mayProgress = [](std::size_t, const std::vector<hwasim::common::LoggedTransaction>&) {
            return true;
        };
        sweep.progressWhy = "failed, the NVM judged by what it holds";
        sweep.pastTheLog = true;
        sweep.settled = [this, &c] { return CombinationSettled(c.board->layout); };
        // Whatever a failed run leaves must be a board that works: an NVM that verifies, in the flash's
        // valid bank, with the board's MAC address.
        sweep.run = [this, &c] {
            const std::string board = Judged();
            const HWA_STATUS status = c.run(handle_);
            if (status != HWA_SUCCESS) {
                EXPECT_EQ(Judged(), board) << "the failed write (0x" << std::hex << status
                                           << ") left an NVM that does not verify or lost the MAC address";
            }
            return status;
        };
    }
    if (c.undo) {
        sweep.undo = [this, &c] { return c.undo(handle_); };
    }
    if (c.sampleEvery > 1) {
        sweep.sample = kestrup_test::SampleEndsAndEvery(c.sampleEnds, c.sampleEvery);
    }
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    EXPECT_GT(result.transactions, 0u) << "the operation made no device transaction";
    std::printf("%s: %zu transactions, %zu refused in turn, %zu refusals absorbed, %zu failed\n",
                c.name.c_str(), result.transactions, result.swept, result.absorbed, result.failed);
}

// The function gone from the bus at the operation's first transaction: the operation fails, in bounded
// virtual time, and a word read afterwards fails rather than answering all ones.
TEST_P(TundroRefusalSweep, OffTheBusTheOperationFailsInBoundedTime) {
    const Case& c = GetParam();
    // Waits the family states run their length before they give up on a device that is gone: the t104's
    // and t105's link set-up polls for about 19 s, the t102's flash write and erase poll their part for
    // 100 s and 10 s.
    static const char* const kLongStatedWaits[] = {"t104_LinkReset", "t105_LinkReset", "t102_FlashRegionWrite",
                                                   "t102_FlashRegionErase"};
    u64 bound = kOffBusBoundNs;
    for (const char* name : kLongStatedWaits) {
        if (c.name == name) {
            bound = kLongStatedWaitBoundNs;
        }
    }
    Start(*c.board);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    if (c.prepare) {
        ASSERT_EQ(c.prepare(handle_), HWA_SUCCESS);
    }
    if (c.damaged) {
        DamageChecksum();
    }
    Model().refusals().arm({.how = Refusal::OffBus});
    const u64 start = Machine().clock().nowNs();
    EXPECT_NE(c.run(handle_), HWA_SUCCESS);
    const u64 spent = Machine().clock().nowNs() - start;
    EXPECT_LT(spent, bound) << "virtual ns spent";
    u16 word = 0;
    EXPECT_NE(HwaReadEeprom16(handle_, kFreeWord, &word), HWA_SUCCESS) << "read 0x" << std::hex << word;
}

INSTANTIATE_TEST_SUITE_P(Operations, TundroRefusalSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace tundro_refusal_sweep_test
