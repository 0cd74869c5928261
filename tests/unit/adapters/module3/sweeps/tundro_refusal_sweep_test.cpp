// The 10-gigabit family's operations that take more than one device transaction, on each generation, with
// each transaction refused in turn (EEPROM and shadow-RAM words, bit-banged program cycles, semaphore
// grants, firmware commands, flash cycles): every run either succeeds with the clean run's end state or
// fails with the NVM, the semaphores and the flash as before, and a retry without the refusal ends where
// the clean run did. With the function gone from the bus every operation fails in bounded time.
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
        const auto write = [nvmClass](HWA_ADAPTER_HANDLE h) { return WriteMngImage(h, nvmClass); };
        for (const auto& [at, what] :
             {std::pair{u32{0x3F}, "ChecksumWord"}, std::pair{kMngSecondCrcWord, "CrcWord"}}) {
            add(*board, std::string("ImageWriteRefusedAtThe") + what, none, write);
            cases.back().kind = Transaction::NvmWrite;
            cases.back().opcode = at;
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
            for (std::size_t i = 0; i + 1 < k; i++) {
                if (clean[i].kind == Transaction::Command && clean[i].opcode == kAuthenticateCommand) {
                    return true;
                }
            }
            return false;
        };
        sweep.progressWhy = "after the firmware's switch to the new module";
        sweep.settled = [this] { return Settled(); };
    }
    if (c.undo) {
        sweep.undo = [this, &c] { return c.undo(handle_); };
    }
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    EXPECT_GT(result.transactions, 0u) << "the operation made no device transaction";
    std::printf("%s: %zu transactions, %zu refusals absorbed, %zu failed\n", c.name.c_str(), result.transactions,
                result.absorbed, result.failed);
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
