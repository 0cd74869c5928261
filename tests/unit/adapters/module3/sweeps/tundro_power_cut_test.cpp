// Power lost after every program/erase cycle of an NVM update on the controllers whose shadow RAM lives in
// two flash banks (t104, t105 and t106): the next power-on finds the old or the new image with the board's
// MAC addresses, and the update run again completes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/nvm_image.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_t104_flash.h"
#include "module3/tundro_t105_flash.h"
#include "scratch.h"
#include "../tundro_flash_fixture.h"

namespace tundrotest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a power-on finds in a flash: the shadow RAM's words of the first valid bank (bank 0 when neither
// is), as the model loads them, and the bytes of the module the pointer word `moduleWord` names, if any.
constexpr unsigned kChecksumWord = 0x3F;

struct FlashView {
    const Bytes& flash;
    std::size_t bankBytes;
    std::size_t words;
    unsigned moduleWord = 0;
    std::size_t moduleBytes = 0;

    bool Valid(unsigned bank) const {
        return (hwasim::common::ImageWord({flash.data() + bank * bankBytes, bankBytes}, 0) &
                hwasim::xgbe::kBankSignatureMask) == hwasim::xgbe::kBankSignatureValid;
    }
    Bytes State() const {
        if (flash.size() < 2 * bankBytes) {
            return {};
        }
        const unsigned bank = !Valid(0) && Valid(1) ? 1 : 0;
        const u8* words0 = flash.data() + bank * bankBytes;
        Bytes out(words0, words0 + 2 * words);
        if (moduleBytes != 0) {
            const u16 pointer = hwasim::common::ImageWord(out, moduleWord);
            const std::size_t at = pointer & 0x8000 ? std::size_t(pointer & 0x7FFF) * 0x1000 : pointer;
            if (at + moduleBytes > flash.size()) {
                return {};
            }
            out.insert(out.end(), flash.begin() + long(at), flash.begin() + long(at + moduleBytes));
        }
        return out;
    }
};

// The sweep's figures, reported for each update.
struct Figures {
    unsigned cuts = 0;
    unsigned invalid = 0;       // the NVM holds neither the old nor the new image after the cut
    unsigned unrecoverable = 0; // the next run fails or does not leave the new image
    unsigned macLost = 0;       // the board's MAC address is not what the next power-on reads
};

// An update swept: the board, what a power-on must find whole, the update, and where to cut.
struct Plan {
    std::string name;
    std::string chip;
    std::string keys;
    Bytes flash;                         // the NVM file (empty: the model's new image)
    std::function<HWA_STATUS()> prepare; // run once on the first board: the image the sweep starts from
    std::function<HWA_STATUS()> update;  // the update swept (it must change what a power-on finds)
    std::size_t bankBytes = 0;
    std::size_t words = 0;
    unsigned moduleWord = 0;
    std::size_t moduleBytes = 0;
    // Shadow-RAM words a second run may leave otherwise than the first: an update through the free area
    // run again exchanges the module's pointer and the free area's once more (and so the checksum).
    std::vector<unsigned> exchanged;
    // The cycles to cut after (of `cycles`): every one unless given.
    std::function<bool(std::uint64_t n, std::uint64_t cycles)> cutAfter;
};

class TundroPowerCut : public TundroTest {
  protected:
    // A board whose NVM file holds `nvm` (none: the model's new image), powered on.
    void PowerOn(const Plan& plan, const Bytes& nvm, const std::string& cut = "") {
        Stop();
        function_ = 0;
        kestrup_test::BoardFunction f = kestrup_test::ModelFunction(
            "xgbe", "0000:03:00.0", "chip = \"" + plan.chip + "\"\n" + plan.keys + cut);
        f.vendorId = std::nullopt;
        f.revision = std::nullopt;
        f.subsystemVendorId = std::nullopt;
        f.subsystemId = std::nullopt;
        if (!nvm.empty()) {
            f.nvm = nvm;
        }
        file_ = kestrup_test::NvmFileName(f);
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"tundro", "", {f}})) << session_.error();
    }
    // The machine writes its files and stops; the NVM file as it was left.
    Bytes PowerOff() {
        Machine().flush();
        Bytes bytes = kestrup_test::ReadBytes(session_.dir() / file_);
        Stop();
        EXPECT_FALSE(bytes.empty());
        return bytes;
    }
    Bytes State(const Plan& plan, const Bytes& flash) const {
        return FlashView{flash, plan.bankBytes, plan.words, plan.moduleWord, plan.moduleBytes}.State();
    }
    // The same image but for the words a second run may exchange.
    static bool Same(const Plan& plan, Bytes a, Bytes b) {
        for (const unsigned w : plan.exchanged) {
            if (a.size() > 2 * w + 1 && b.size() > 2 * w + 1) {
                a[2 * w] = a[2 * w + 1] = b[2 * w] = b[2 * w + 1] = 0;
            }
        }
        return a == b;
    }

    // Runs the update once whole, then once with the power cut after each chosen changing cycle of it;
    // after each cut the next power-on runs it again.
    Figures Sweep(const Plan& plan) {
        Figures figures;
        Bytes first = plan.flash;
        if (first.empty()) {
            PowerOn(plan, {});
            first.assign(Model().nvm().data(), Model().nvm().data() + Model().nvm().store().size());
        }
        PowerOn(plan, first);
        EXPECT_EQ(Open(), 0u);
        if (plan.prepare) {
            EXPECT_EQ(plan.prepare(), 0u);
        }
        u8 mac[6] = {};
        EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
        const Bytes old = PowerOff();
        const Bytes oldState = State(plan, old);
        EXPECT_FALSE(oldState.empty());

        PowerOn(plan, old);
        EXPECT_EQ(Open(), 0u);
        EXPECT_EQ(plan.update(), 0u);
        const std::uint64_t cycles = Model().powerCut().cycles();
        const Bytes newState = State(plan, PowerOff());
        EXPECT_NE(newState, oldState) << "the update changes what a power-on finds";
        EXPECT_GT(cycles, 0u);

        for (std::uint64_t n = 1; n <= cycles; n++) {
            if (plan.cutAfter && !plan.cutAfter(n, cycles)) {
                continue;
            }
            SCOPED_TRACE("power lost after cycle " + std::to_string(n) + " of " + std::to_string(cycles));
            figures.cuts++;
            PowerOn(plan, old, "power_loss_after = " + std::to_string(n) + "\n");
            EXPECT_EQ(Open(), 0u);
            (void)plan.update();
            EXPECT_TRUE(Model().powerCut().lost());
            const Bytes cut = PowerOff();
            const Bytes found = State(plan, cut);
            const bool whole = found == oldState || found == newState;
            figures.invalid += whole ? 0 : 1;
            EXPECT_TRUE(whole) << "neither the old nor the new image";

            // The next power-on: the board's address is there, the update completes, and the power-on
            // after it finds the new image.
            PowerOn(plan, cut);
            u8 read[6] = {};
            const bool opened = Open() == 0u;
            EXPECT_TRUE(opened);
            const bool macKept = opened && HwaReadAdapterMacAddress(handle_, read) == 0u &&
                                 std::memcmp(read, mac, sizeof mac) == 0;
            const bool ran = opened && plan.update() == 0u;
            const bool verified = ran && HwaVerifyEepromChecksum(handle_) == 0u;
            const bool recovered = verified && Same(plan, State(plan, PowerOff()), newState);
            figures.unrecoverable += recovered ? 0 : 1;
            figures.macLost += macKept ? 0 : 1;
            EXPECT_TRUE(recovered);
            EXPECT_TRUE(macKept);
        }
        std::printf(
            "%s: %u of %u cycles cut, %u invalid after the cut, %u unrecoverable, %u MAC records lost\n",
            plan.name.c_str(), figures.cuts, unsigned(cycles), figures.invalid, figures.unrecoverable,
            figures.macLost);
        EXPECT_EQ(figures.invalid, 0u);
        EXPECT_EQ(figures.unrecoverable, 0u);
        EXPECT_EQ(figures.macLost, 0u);
        return figures;
    }

    HWA_STATUS WriteAndCopy(u16 word, u16 value) {
        const HWA_STATUS written = HwaWriteEeprom16(handle_, word, value);
        return written != 0u ? written : HwaUpdateEepromChecksum(handle_);
    }

    std::string file_;
};

// A word and the checksum written, then the shadow RAM copied into the other bank: from the new image
// (bank 1 blank) and from one whose bank 1 is valid (bank 0 is erased first).
TEST_F(TundroPowerCut, TheShadowRamCopyIntoFlash) {
    struct Case {
        const char* chip;
        std::size_t bankBytes;
        std::size_t words;
    };
    for (const Case& c : {Case{"t104", 0x1000, 0x800}, Case{"t105", 0x4000, 0x2000}}) {
        for (const bool fromBank1 : {false, true}) {
            Plan plan;
            plan.name = std::string(c.chip) + " shadow RAM copy" + (fromBank1 ? " from bank 1" : "");
            SCOPED_TRACE(plan.name);
            plan.chip = c.chip;
            plan.bankBytes = c.bankBytes;
            plan.words = c.words;
            if (fromBank1) {
                plan.prepare = [this] { return WriteAndCopy(0x30, 0x2222); };
            }
            plan.update = [this] { return WriteAndCopy(0x30, 0x1111); };
            EXPECT_GE(Sweep(plan).cuts, fromBank1 ? 4u : 3u);
        }
    }
}

// The t104's firmware module rewritten through the free area (256 KB programmed a byte a cycle), its
// pointer exchanged with the free area's and the shadow RAM copied into flash (the copy's every cycle is
// swept above). A run takes half a minute, so one cut: after the bank with the exchanged pointers is
// marked valid while the old one still is, where the pointers a power-on takes must name a whole module.
TEST_F(TundroPowerCut, TheT104FirmwareModuleThroughTheFreeArea) {
    Plan plan;
    plan.name = "t104 firmware module";
    plan.chip = "t104";
    plan.keys = "flash_id = 0x1F4501\nflash_bytes = 0x100000\nflash_size_code = 4\nflash_nvm_whole = true\n";
    plan.bankBytes = 0x1000;
    plan.words = 0x800;
    plan.moduleWord = TUNDRO_NVM_FW_PTR;
    plan.moduleBytes = HWA_T104_MODULE_BYTES;
    plan.exchanged = {TUNDRO_NVM_FW_PTR, TUNDRO_NVM_WORD_3E, kChecksumWord};
    plan.prepare = [this] {
        const HWA_STATUS pointers = HwaWriteEeprom16(handle_, TUNDRO_NVM_WORD_3E, 0x8050);
        return pointers != 0u ? pointers : WriteAndCopy(TUNDRO_NVM_FW_PTR, 0x8010);
    };
    plan.update = [this] {
        u8 change[16];
        std::memset(change, 0xA5, sizeof change);
        return _HwaT104UpdateFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0x100, change, sizeof change);
    };
    plan.cutAfter = [](std::uint64_t n, std::uint64_t cycles) { return n + 1 == cycles; };
    EXPECT_EQ(Sweep(plan).cuts, 1u);
}

// The t105's firmware module through the firmware's free area: the module written (a 1-KB command a
// cycle), authenticated (the pointers exchanged and the shadow RAM copied into flash) and the board's
// words put back. Every cycle is cut.
TEST_F(TundroPowerCut, TheT105FirmwareModuleThroughTheFreeArea) {
    Plan plan;
    plan.name = "t105 firmware module";
    plan.chip = "t105";
    plan.keys = "flash_bytes = " + std::to_string(tundroflash::kFlashBytes) + "\n";
    plan.flash = hwasim::xgbe::image::MakeFlash(tundroflash::T105Layout());
    plan.bankBytes = 0x4000;
    plan.words = 0x2000;
    plan.moduleWord = hwasim::xgbe::image::kFirmwareModulePointer;
    plan.moduleBytes = 0x1000;
    plan.exchanged = {hwasim::xgbe::image::kFirmwareModulePointer, hwasim::xgbe::image::kFpaModulePointer,
                      kChecksumWord};
    plan.update = [this] {
        u8 change[16];
        std::memset(change, 0xA5, sizeof change);
        return _HwaT105UpdateFlashModule(handle_, 20, 0x100, change, sizeof change);
    };
    EXPECT_GE(Sweep(plan).cuts, 5u);
}

// A whole t105 combination image: the shadow RAM, then module after module through the free area, then
// the shadow RAM again. A cut between modules leaves some modules new and some old, so the NVM is judged
// as the board needs it: it verifies, keeps the board's MAC address and names a different place for every
// module and the free area, and the write run again completes with every module new. Every cycle is cut.
// The firmware's switch of module 12 exchanges word 0x4D with the FPA word 0x40, which the shadow-RAM
// checksum covers: the checksum it copies into flash with them must already be current.
TEST_F(TundroPowerCut, TheT105CombinationImage) {
    Plan plan;
    plan.chip = "t105";
    plan.keys = "flash_bytes = " + std::to_string(tundroflash::kFlashBytes) + "\n";
    namespace img = hwasim::xgbe::image;
    std::vector<u8> image = img::MakeFlash(tundroflash::T105Layout(0x70));
    const auto write = [&] {
        return HwaWriteSharedFlashImageEx(handle_, image.data(), u32(image.size()), 0, NULL);
    };
    const auto modulesApart = [this] {
        std::vector<u32> at;
        for (const u32 module : {7u, 9u, 12u, 20u, 29u}) {
            u32 offset = 0;
            if (HwaGetFlashModuleOffset(handle_, module, &offset) != 0u) {
                return false;
            }
            for (const u32 other : at) {
                if (other == offset) {
                    return false;
                }
            }
            at.push_back(offset);
        }
        return true;
    };
    const auto allNew = [this] {
        const std::vector<std::pair<u32, u8>> fills = {{20, 0x70}, {9, 0x71}, {12, 0x72}};
        for (const auto& [module, fill] : fills) {
            std::vector<u8> read(4, 0);
            if (HwaReadFlashModule(handle_, module, 0x300, read.data(), 4) != 0u ||
                read != std::vector<u8>(4, fill)) {
                return false;
            }
        }
        return true;
    };

    PowerOn(plan, img::MakeFlash(tundroflash::T105Layout()));
    ASSERT_EQ(Open(), 0u);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    const Bytes old = PowerOff();
    PowerOn(plan, old);
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(write(), 0u);
    const std::uint64_t cycles = Model().powerCut().cycles();
    ASSERT_GT(cycles, 0u);
    ASSERT_TRUE(allNew());
    PowerOff();

    unsigned failures = 0;
    for (std::uint64_t n = 1; n <= cycles; n++) {
        SCOPED_TRACE("power lost after cycle " + std::to_string(n) + " of " + std::to_string(cycles));
        PowerOn(plan, old, "power_loss_after = " + std::to_string(n) + "\n");
        EXPECT_EQ(Open(), 0u);
        (void)write();
        EXPECT_TRUE(Model().powerCut().lost());
        const Bytes cut = PowerOff();

        PowerOn(plan, cut);
        const bool opened = Open() == 0u;
        u8 read[6] = {};
        const bool sound = opened && HwaVerifyEepromChecksum(handle_) == 0u &&
                           HwaReadAdapterMacAddress(handle_, read) == 0u &&
                           std::memcmp(read, mac, sizeof mac) == 0 && modulesApart();
        const bool recovered = opened && write() == 0u && allNew() && HwaVerifyEepromChecksum(handle_) == 0u;
        EXPECT_TRUE(sound);
        EXPECT_TRUE(recovered);
        failures += sound && recovered ? 0 : 1;
        PowerOff();
    }
    std::printf("t105 combination image: %u cycles cut, %u not sound or not recovered\n", unsigned(cycles),
                failures);
}

} // namespace
} // namespace tundrotest
