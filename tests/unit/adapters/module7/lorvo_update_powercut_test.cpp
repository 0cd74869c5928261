// The power goes after each flash cycle of a 100-gigabit whole-image update, and of a write activate, in
// turn. Each time the firmware then loads one valid bank whose shadow RAM verifies and keeps the board's
// addresses and PFA, with the old modules or the new ones (never a mix), and the next run of the update
// completes with the new image.
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "lorvo_update_fixture.h"
#include "module7/lorvo_eeprom.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_update.h"

namespace lorvotest {
namespace {

constexpr std::size_t kModuleTypes[] = {LORVO_SR_OROM_PTR, LORVO_SR_MOD13_PTR, LORVO_SR_MOD14_PTR};

class LorvoUpdatePowerCutTest : public LorvoUpdateBoardTest {
  protected:
    static std::string Cut(u64 cycle) { return "power_loss_after = " + std::to_string(cycle); }

    // "" when the bank the firmware loads verifies and holds the board's PFA, and every module is as `a` or
    // every module as `b` holds it. With `oneBank` exactly one bank must be marked valid; a cut between the
    // firmware's marking of the new bank and its unmarking of the old one leaves both marked, and the
    // firmware then loads bank 0, which is whole either way.
    static std::string Sound(const Bytes& flash, const Bytes& board, const Bytes& a, const Bytes& b,
                             bool oneBank = true) {
        const std::vector<u16> loaded = LoadedSr(flash);
        if (loaded.empty() || !image::ChecksumGood(loaded)) {
            return "the firmware loads no bank that verifies";
        }
        const std::string bank = OneValidBank(flash);
        if (oneBank && !bank.empty()) {
            return bank;
        }
        if (PfaWords(flash) != PfaWords(board)) {
            return "the board's PFA changed";
        }
        for (const Bytes* image : {&a, &b}) {
            bool all = true;
            for (std::size_t type : kModuleTypes) {
                all = all && LiveModule(flash, type) == LiveModule(*image, type);
            }
            if (all) {
                return "";
            }
        }
        return "the live modules are neither all old nor all new";
    }
};

TEST_F(LorvoUpdatePowerCutTest, WholeImageUpdate) {
    const Bytes board = image::MakeFlash(UpdateBoard());
    const Bytes update = image::MakeFlash(UpdateImageLayout());
    auto run = [&] {
        Bytes copy = update;
        return HwaWriteSharedFlashImageEx(handle_, copy.data(), static_cast<u32>(copy.size()), 0, NULL);
    };
    // A completed update of the main module asks for a power cycle (the mailbox's answer names no reset).
    PowerOn(board);
    ASSERT_EQ(run(), HWA_POWER_CYCLE_NEEDED);
    ASSERT_EQ(Sound(Flash(), board, update, update), "");
    const u64 cycles = Model().powerCut().cycles();
    ASSERT_GT(cycles, 0u);
    for (u64 cut = 1; cut <= cycles; cut++) {
        SCOPED_TRACE(cut);
        PowerOn(board, Cut(cut));
        // The firmware may answer before the flash shows the cut: what counts is what the flash holds.
        (void)run();
        ASSERT_TRUE(Model().powerCut().lost());
        const Bytes flash = Flash();
        EXPECT_EQ(Sound(flash, board, board, update, false), "");

        PowerOn(flash);
        EXPECT_EQ(run(), HWA_POWER_CYCLE_NEEDED);
        EXPECT_EQ(Sound(Flash(), board, update, update), "");
    }
}

// The new module 14 waits in its spare copy; the power goes during its activation.
TEST_F(LorvoUpdatePowerCutTest, WriteActivate) {
    const Bytes board = image::MakeFlash(UpdateBoard());
    Bytes module = LiveModule(image::MakeFlash(UpdateImageLayout()), LORVO_SR_MOD14_PTR);
    const u32 size = static_cast<u32>(module.size());
    PowerOn(board);
    ASSERT_EQ(_HwaLorvoUpdateFlashModuleEx(handle_, LORVO_NVM_MODULE_14, 0, module.data(), size,
                                           HWA_LORVO_UPDATE_PRESERVE_FULL),
              HWA_SUCCESS);
    const Bytes staged = Flash();
    ASSERT_EQ(LiveModule(staged, LORVO_SR_MOD14_PTR), LiveModule(board, LORVO_SR_MOD14_PTR));
    // The image every module of which the activation can leave: the board's, module 14 new.
    Bytes activated = board;
    {
        PowerOn(staged);
        ASSERT_EQ(
            HwaWriteActivate(handle_, HWA_LORVO_UPDATE_ACTIVATE_MODULE14 | HWA_LORVO_UPDATE_PRESERVE_FULL),
            HWA_SUCCESS);
        activated = Flash();
        ASSERT_EQ(LiveModule(activated, LORVO_SR_MOD14_PTR), module);
    }
    const u64 cycles = Model().powerCut().cycles();
    ASSERT_GT(cycles, 0u);
    for (u64 cut = 1; cut <= cycles; cut++) {
        SCOPED_TRACE(cut);
        PowerOn(staged, Cut(cut));
        (void)HwaWriteActivate(handle_, HWA_LORVO_UPDATE_ACTIVATE_MODULE14 | HWA_LORVO_UPDATE_PRESERVE_FULL);
        ASSERT_TRUE(Model().powerCut().lost());
        const Bytes flash = Flash();
        EXPECT_EQ(Sound(flash, board, staged, activated, false), "");

        // The next run updates the module again and ends with it live.
        PowerOn(flash);
        EXPECT_EQ(HwaUpdateFlashModule(handle_, LORVO_NVM_MODULE_14, module.data(), size), HWA_SUCCESS);
        EXPECT_EQ(OneValidBank(Flash()), "");
        EXPECT_EQ(LiveModule(Flash(), LORVO_SR_MOD14_PTR), module);
        EXPECT_EQ(PfaWords(Flash()), PfaWords(board));
    }
}

} // namespace
} // namespace lorvotest
