// The 40-gigabit whole-image update held to the NVM integrity rule: each call fails with the flash as it
// was, or leaves a flash with one valid SR bank whose checksum holds and which still carries the board's
// addresses, PF allocation and configuration block; images cut short, odd, oversized, damaged or of the
// other layout included. And the power goes after each flash cycle of a whole-image update and of a bank
// switch in turn: the flash then holds the old modules or the new ones with the board's words, and the next
// run completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module5/quillo_flash_module.h"
#include "module5/quillo_i.h"
#include "module5/quillo_transition.h"
#include "module5/shared/quillo_devids.h"
#include "nvm_integrity.h"
#include "quillo/quillo.h"
#include "quillo_flash_image.h"
#include "../quillo_layout_fixture.h"

namespace quillo_update_integrity_test {
namespace {

namespace img = hwasim::quillo::image;
using Bytes = std::vector<u8>;

constexpr u32 kImageBytes = 0x400000;
constexpr u16 kG2 = QUILLO_DEV_ID_G2_QSFP;
constexpr size_t kSrWords = 2048; // the board's SR: one flash sector, so each commit is short
constexpr size_t kChecksumWord = 0x3F;
constexpr size_t kImageFlagsWord = 0x10; // bit 15: switch the NVM bank first
constexpr u16 kBankValidMask = 0xC0, kBankValid = 0x40;
constexpr u32 kBankBytes = 0x10000;
// The board's words an update keeps (the builder's places of its configuration): the SAN table, and the
// MAC section, port places, configuration block with the PF allocation and the manageability and LAN
// tables.
constexpr std::pair<size_t, size_t> kKeptRanges[] = {{0x60, 0x91}, {0x600, 0x800}};

// Small modules keep each write, and the power-cut sweeps, short.
constexpr u32 kSmallModuleBytes = 0x2000;

img::Layout FlatBoard() {
    img::Layout layout = img::FlatLayout(kG2);
    layout.flashBytes = kImageBytes;
    layout.find(7)->bytes = kSmallModuleBytes;
    layout.find(14)->bytes = kSmallModuleBytes;
    layout.srWords = kSrWords;
    layout.config = img::BoardConfig(0x10);
    layout.set.push_back({kImageFlagsWord, 0});
    return layout;
}
// An update file for the flat board: other module contents and other addresses (which the board's keep).
img::Layout FlatUpdate() {
    img::Layout layout = FlatBoard();
    layout.config = img::BoardConfig(0x77);
    for (img::Module& m : layout.modules) {
        m.fill = (u8)(m.fill + 0x11);
    }
    return layout;
}
img::Layout StructuredImage() {
    img::Layout layout = img::StructuredLayout(img::Generation::Second, kG2);
    layout.flashBytes = kImageBytes;
    layout.srWords = kSrWords;
    layout.config = img::BoardConfig(0x77);
    layout.set.push_back({kImageFlagsWord, 0});
    return layout;
}

bool BankValid(const Bytes& flash, unsigned bank) {
    return (img::BankWord(flash, bank, 0) & kBankValidMask) == kBankValid;
}
std::vector<u16> BankShadowRam(const Bytes& flash, unsigned bank) {
    std::vector<u16> sr(kSrWords);
    for (size_t i = 0; i < kSrWords; i++) {
        sr[i] = img::BankWord(flash, bank, i);
    }
    return sr;
}
// "" when exactly one SR bank is marked valid and its checksum holds.
std::string OneSoundBank(const Bytes& flash) {
    if (flash.size() < 2 * kBankBytes || BankValid(flash, 0) == BankValid(flash, 1)) {
        return "not exactly one SR bank is marked valid";
    }
    const std::vector<u16> sr = BankShadowRam(flash, BankValid(flash, 0) ? 0 : 1);
    return img::Checksum(sr) == sr[kChecksumWord] ? "" : "the valid bank's checksum does not hold";
}
// The kept words as the loaded bank holds them.
Bytes Kept(const Bytes& flash) {
    const int bank = img::ValidBank(flash);
    if (bank < 0) {
        return {};
    }
    Bytes kept;
    for (const auto& [from, to] : kKeptRanges) {
        for (size_t w = from; w < to; w++) {
            const u16 value = img::BankWord(flash, (unsigned)bank, w);
            kept.push_back((u8)value);
            kept.push_back((u8)(value >> 8));
        }
    }
    return kept;
}
// The flash file of a snapshot (the board has one NVM: the whole flash).
Bytes FlashOf(const kestrup_test::NvmFiles& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes.size() == kImageBytes) {
            return bytes;
        }
    }
    return {};
}

class QuilloUpdateIntegrity : public quillotest::QuilloLayoutTest {
  protected:
    void PowerOn(const Bytes& flash, const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(
            Open(kG2, flash, 0x00, "flash_bytes = \"4M\"\nsr_words = 2048\nbank_reset_level = 2\n" + keys));
        _HwaAdapterOf(handle_)->Functions.UpdateFlashModule = _HwaQuilloUpdateFlashModule;
    }
    Bytes Flash() const {
        const auto flash = Model().flash();
        return Bytes(flash.begin(), flash.end());
    }
    kestrup_test::NvmIntegrityFamily Family(const Bytes& board) {
        return {
            .powerOn =
                [this, board] {
                    PowerOn(board);
                    return handle_ != nullptr;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this](const kestrup_test::NvmFiles& files) -> std::string {
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the firmware's checksum verify fails";
                }
                return OneSoundBank(FlashOf(files));
            },
            .kept = [](const kestrup_test::NvmFiles& files) { return Kept(FlashOf(files)); },
            .powerOff = [this] { Close(); },
        };
    }
    // A row writing `image` cut to `length` bytes (the buffer exactly that long, so a read past it is seen;
    // one byte for a length of 0, whose image is not NULL).
    kestrup_test::NvmWriteRow Row(const std::string& name, Bytes image, size_t length,
                                  kestrup_test::NvmOutcome outcome, u32 flags = 0) {
        image.resize(length == 0 ? 1 : length, 0xFF);
        return {name,
                [this, image, length, flags]() mutable {
                    return HwaWriteSharedFlashImageEx(handle_, image.data(), (u32)length, flags, nullptr);
                },
                outcome};
    }
};

using kestrup_test::NvmOutcome;

// ---- the write paths ----

TEST_F(QuilloUpdateIntegrity, WholeImageWritesOnAFlatBoard) {
    const Bytes board = img::MakeFlash(FlatBoard());
    const Bytes update = img::MakeFlash(FlatUpdate());
    img::Layout noBank = FlatUpdate();
    noBank.banks = img::Banks::None;
    img::Layout module7Outside = FlatUpdate();
    module7Outside.set.push_back({0x44, 0x8000 | 0x3FF}); // the live copy at 0x3FF000, 1 MB long
    img::Layout eightMegabytes = FlatUpdate();
    eightMegabytes.flashBytes = 2 * kImageBytes;
    img::Layout bankSwitch = FlatUpdate();
    bankSwitch.set.push_back({kImageFlagsWord, 0x8000});
    const std::vector<kestrup_test::NvmWriteRow> rows = {
        Row("flat image", update, update.size(), NvmOutcome::Succeeds),
        Row("flat image asking for a bank switch", img::MakeFlash(bankSwitch), kImageBytes,
            NvmOutcome::Succeeds),
        Row("flat image without preservation", update, update.size(), NvmOutcome::Succeeds, 0x8000000Au),
        Row("3 MB", update, 0x300000, NvmOutcome::Fails),
        Row("zero length", update, 0, NvmOutcome::Fails),
        Row("one byte short of 4 MB", update, kImageBytes - 1, NvmOutcome::Fails),
        Row("odd length", update, kImageBytes + 1, NvmOutcome::Either),
        Row("8 MB image", img::MakeFlash(eightMegabytes), 2 * kImageBytes, NvmOutcome::Either),
        Row("no valid SR bank", img::MakeFlash(noBank), kImageBytes, NvmOutcome::Fails),
        Row("module 7 past the end", img::MakeFlash(module7Outside), kImageBytes, NvmOutcome::Fails),
        // The other layout needs transition firmware running, which a flat board without one has not.
        Row("structured image", img::MakeFlash(StructuredImage()), kImageBytes, NvmOutcome::Fails),
    };
    kestrup_test::CheckNvmWrites(Family(board), rows);
}

// A structured board: the SR written with the board's addresses and PF allocation carried into the new
// image, then every module; refused images change nothing.
TEST_F(QuilloUpdateIntegrity, WholeImageWritesOnAStructuredBoard) {
    img::Layout boardLayout = StructuredImage();
    boardLayout.config = img::BoardConfig(0x10);
    const Bytes board = img::MakeFlash(boardLayout);
    const Bytes update = img::MakeFlash(StructuredImage());
    img::Layout otherDevice = StructuredImage();
    otherDevice.find(20)->startHeader->deviceId = QUILLO_DEV_ID_G2_SFP;
    img::Layout noBank = StructuredImage();
    noBank.banks = img::Banks::None;
    const std::vector<kestrup_test::NvmWriteRow> rows = {
        Row("structured image", update, update.size(), NvmOutcome::Succeeds),
        // (Flag 0x2 is the caller's explicit request to write the image's own addresses: not a row here.)
        Row("3 MB", update, 0x300000, NvmOutcome::Fails),
        Row("odd length", update, kImageBytes + 1, NvmOutcome::Either),
        Row("no valid SR bank", img::MakeFlash(noBank), kImageBytes, NvmOutcome::Fails),
        Row("EMP image of another device", img::MakeFlash(otherDevice), kImageBytes, NvmOutcome::Fails),
        // The other layout: a flat image whose transition firmware and NVM bank lie where the image says.
        Row("flat image without transition firmware", img::MakeFlash(FlatUpdate()), kImageBytes,
            NvmOutcome::Fails),
    };
    kestrup_test::CheckNvmWrites(Family(board), rows);
}

// Boards whose own layout is damaged: the update cannot place what it writes and changes nothing.
TEST_F(QuilloUpdateIntegrity, WholeImageWritesOnADamagedBoard) {
    const struct {
        const char* name;
        std::vector<std::pair<size_t, u16>> set;
    } boards[] = {
        {"module 7 without a pointer", {{0x44, 0x7FFF}}},
        {"module 7 of size 0", {{0x45, 0}}},
        {"NVM bank without a pointer", {{0x42, 0xFFFF}}},
    };
    const Bytes update = img::MakeFlash(FlatUpdate());
    for (const auto& damage : boards) {
        SCOPED_TRACE(damage.name);
        img::Layout layout = FlatBoard();
        for (const auto& word : damage.set) {
            layout.set.push_back(word);
        }
        kestrup_test::CheckNvmWrites(Family(img::MakeFlash(layout)),
                                     {Row("flat image", update, update.size(), NvmOutcome::Fails)});
    }
}

// ---- power cuts ----

// The live copy of a module kept twice, as the flash's valid SR bank names it.
Bytes LiveModule(const Bytes& flash, const img::Layout& layout, unsigned module) {
    const std::optional<img::Placement> placed = img::Locate(flash, *layout.find(module));
    if (!placed || (u64)placed->at + placed->bytes > flash.size()) {
        return {};
    }
    return Bytes(flash.begin() + placed->at, flash.begin() + placed->at + placed->bytes);
}

// "" when the SR bank the firmware loads (bank 0 while both are marked: a cut between the marking of the
// new bank and the unmarking of the old leaves both) verifies with the board's kept words, and the live
// copies of modules 7 and 14 are each whole: as `a` or as `b` holds it. (The two modules are made live one
// after the other, so between them the NVM holds the new module 7 and the old NVM bank.) With `oneBank`
// exactly one SR bank must be marked.
std::string Sound(const Bytes& flash, const Bytes& board, const Bytes& a, const Bytes& b,
                  bool oneBank = true) {
    const int loaded = img::ValidBank(flash);
    if (loaded < 0) {
        return "no SR bank is marked valid";
    }
    if (oneBank && BankValid(flash, 0) && BankValid(flash, 1)) {
        return "both SR banks are marked valid";
    }
    const std::vector<u16> sr = BankShadowRam(flash, (unsigned)loaded);
    if (img::Checksum(sr) != sr[kChecksumWord]) {
        return "the loaded bank's checksum does not hold";
    }
    if (Kept(flash) != Kept(board)) {
        return "the board's kept words changed";
    }
    const img::Layout layout = FlatBoard();
    for (unsigned module : {7u, 14u}) {
        const Bytes live = LiveModule(flash, layout, module);
        if (live != LiveModule(a, layout, module) && live != LiveModule(b, layout, module)) {
            return "module " + std::to_string(module) + " is neither the old nor the new";
        }
    }
    return "";
}

std::string Cut(u64 cycle) {
    return "power_loss_after = " + std::to_string(cycle);
}

// The power goes after each flash cycle of a whole flat-image update in turn: the flash holds the old
// modules or the new ones with the board's words, and the next run completes with the new ones.
TEST_F(QuilloUpdateIntegrity, PowerCutAtEachCycleOfAWholeImageUpdate) {
    const Bytes board = img::MakeFlash(FlatBoard());
    const Bytes update = img::MakeFlash(FlatUpdate());
    ASSERT_NE(LiveModule(update, FlatBoard(), 7), LiveModule(board, FlatBoard(), 7));
    auto run = [&] {
        Bytes copy = update;
        return HwaWriteSharedFlashImageEx(handle_, copy.data(), (u32)copy.size(), 0, nullptr);
    };
    ASSERT_NO_FATAL_FAILURE(PowerOn(board));
    ASSERT_EQ(run(), HWA_SUCCESS);
    ASSERT_EQ(Sound(Flash(), board, update, update), "");
    const u64 cycles = Model().powerCut().cycles();
    ASSERT_GT(cycles, 0u);
    for (u64 cut = 1; cut <= cycles; cut++) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(PowerOn(board, Cut(cut)));
        (void)run();
        ASSERT_TRUE(Model().powerCut().lost());
        const Bytes flash = Flash();
        EXPECT_EQ(Sound(flash, board, board, update, false), "");

        ASSERT_NO_FATAL_FAILURE(PowerOn(flash));
        EXPECT_EQ(run(), HWA_SUCCESS);
        EXPECT_EQ(Sound(Flash(), board, update, update), "");
    }
}

// The same for the bank switch: the running NVM bank holds its bytes throughout, and the next run ends
// with the first copy running.
TEST_F(QuilloUpdateIntegrity, PowerCutAtEachCycleOfABankSwitch) {
    img::Layout layout = FlatBoard();
    layout.find(14)->secondCopyLive = true;
    const Bytes board = img::MakeFlash(layout);
    auto firstCopyRunning = [this] {
        u16 control = 0;
        EXPECT_EQ(HwaReadEeprom16(handle_, 0, &control), HWA_SUCCESS);
        return (control & 0x20) == 0;
    };
    ASSERT_NO_FATAL_FAILURE(PowerOn(board));
    ASSERT_EQ(_HwaQuilloSwitchNvmBank(handle_), HWA_SUCCESS);
    ASSERT_TRUE(firstCopyRunning());
    const u64 cycles = Model().powerCut().cycles();
    ASSERT_GT(cycles, 0u);
    for (u64 cut = 1; cut <= cycles; cut++) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(PowerOn(board, Cut(cut)));
        (void)_HwaQuilloSwitchNvmBank(handle_);
        ASSERT_TRUE(Model().powerCut().lost());
        const Bytes flash = Flash();
        EXPECT_EQ(Sound(flash, board, board, board, false), "");

        ASSERT_NO_FATAL_FAILURE(PowerOn(flash));
        EXPECT_EQ(_HwaQuilloSwitchNvmBank(handle_), HWA_SUCCESS);
        EXPECT_TRUE(firstCopyRunning());
        EXPECT_EQ(Sound(Flash(), board, board, board), "");
    }
}

// The cycle counts at which a write reported its progress.
std::vector<u64>* g_progressCycles = nullptr;

// The power goes at the first and the last sector cycle of each signed module a structured update writes:
// the sectors that hold the module's header (at its start for the EMP image, at its end for the others),
// erased and not yet written again. The flash then still verifies with the board's words, and the same
// update run again completes with the new modules: a header the flash shows erased or cut off is compared
// with nothing, while every other check of the image stays.
TEST_F(QuilloUpdateIntegrity, StructuredUpdateCutAtAHeaderSectorCompletesWhenRunAgain) {
    img::Layout boardLayout = StructuredImage();
    boardLayout.config = img::BoardConfig(0x10);
    const Bytes board = img::MakeFlash(boardLayout);
    const img::Layout updateLayout = StructuredImage();
    const Bytes update = img::MakeFlash(updateLayout);
    auto run = [&](HWA_PROGRESS_CALLBACK progress) {
        Bytes copy = update;
        return HWA_STATUS(HwaWriteSharedFlashImageEx(handle_, copy.data(), (u32)copy.size(), 0, progress));
    };
    // The signed modules' bytes as the flash places them.
    auto moduleBytes = [](const Bytes& flash, unsigned module) {
        const std::optional<img::Placement> placed = img::Locate(flash, *StructuredImage().find(module));
        if (!placed || (u64)placed->at + placed->bytes > flash.size()) {
            return Bytes{};
        }
        return Bytes(flash.begin() + placed->at, flash.begin() + placed->at + placed->bytes);
    };
    // Whether a signed module's header in the flash has its module id erased.
    auto headerErased = [&](const Bytes& flash, unsigned module) {
        const Bytes bytes = moduleBytes(flash, module);
        const size_t header = module == 20 ? 0 : bytes.size() - 0x294;
        return bytes.size() >= 0x294 &&
               std::all_of(bytes.begin() + header + 0x3C, bytes.begin() + header + 0x40,
                           [](u8 b) { return b == 0xFF; });
    };

    // One uncut run: the cycle count after each module (the first report comes before module 0).
    ASSERT_NO_FATAL_FAILURE(PowerOn(board));
    std::vector<u64> marks;
    g_progressCycles = &marks;
    ASSERT_EQ(run([](u64) { g_progressCycles->push_back(Model().powerCut().cycles()); }), HWA_SUCCESS);
    g_progressCycles = nullptr;
    std::vector<unsigned> modules;
    std::vector<unsigned> signedModules;
    for (unsigned module = 0; module <= 26; module++) {
        if (HwaIsFlashModuleSupported(handle_, module)) {
            modules.push_back(module);
            if (HwaIsFlashModuleSigned(handle_, module)) {
                signedModules.push_back(module);
            }
        }
    }
    ASSERT_GE(marks.size(), modules.size() + 1);
    ASSERT_FALSE(signedModules.empty());
    // One signed module of each shape (size, header at the start or at the end) is enough.
    std::set<u64> cuts;
    std::set<std::pair<u32, bool>> shapes;
    for (size_t i = 0; i < modules.size(); i++) {
        u32 bytes = 0;
        ASSERT_EQ(HwaGetFlashModuleSize(handle_, modules[i], &bytes), HWA_SUCCESS);
        if (std::count(signedModules.begin(), signedModules.end(), modules[i]) != 0 &&
            shapes.insert({bytes, modules[i] == 20}).second) {
            cuts.insert(marks[i] + 1);
            cuts.insert(marks[i + 1] - 1);
        }
    }

    unsigned headersCut = 0;
    for (u64 cut : cuts) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(PowerOn(board, Cut(cut)));
        (void)run(nullptr);
        ASSERT_TRUE(Model().powerCut().lost());
        const Bytes flash = Flash();
        EXPECT_EQ(OneSoundBank(flash), "");
        EXPECT_EQ(Kept(flash), Kept(board));
        if (std::none_of(signedModules.begin(), signedModules.end(),
                         [&](unsigned module) { return headerErased(flash, module); })) {
            continue;
        }
        headersCut++;
        ASSERT_NO_FATAL_FAILURE(PowerOn(flash));
        EXPECT_EQ(run(nullptr), HWA_SUCCESS);
        const Bytes after = Flash();
        EXPECT_EQ(OneSoundBank(after), "");
        EXPECT_EQ(Kept(after), Kept(board));
        for (unsigned module : signedModules) {
            EXPECT_EQ(moduleBytes(after, module), moduleBytes(update, module)) << "module " << module;
        }
    }
    EXPECT_GE(headersCut, 2u) << "the cuts met headers erased at a module's start and at its end";
}

} // namespace
} // namespace quillo_update_integrity_test
