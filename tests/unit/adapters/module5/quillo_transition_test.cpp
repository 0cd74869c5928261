// The 40-gigabit NVM layout transitions and the NVM bank switch against the simulated controller: the
// transition firmware probe, the firmware's rearrangement with its attempts and budget, the bank switch by
// a rewrite of the NVM bank, and the transitions to flat and to structured NVM with their refusals, resumes
// and the ZIzare check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module5/quillo_flash_module.h"
#include "module5/quillo_i.h"
#include "module5/quillo_image_update.h"
#include "module5/quillo_transition.h"
#include "module5/shared/quillo_adminq.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_flash_image.h"
#include "quillo_layout_fixture.h"

namespace quillo_transition_test {
namespace {

namespace img = hwasim::quillo::image;

constexpr u32 kImageBytes = 0x400000;
constexpr u16 kG2 = QUILLO_DEV_ID_G2_QSFP;
// SR word 0x10 of an image: bit 15 asks for a bank switch. (The layout header is kept out of this source:
// the self test's header names the control word as well, and unity batches would see both.)
constexpr size_t kImageFlagsWord = 0x10;

img::Layout Structured() {
    img::Layout layout = img::StructuredLayout(img::Generation::Second, kG2);
    layout.flashBytes = kImageBytes;
    return layout;
}
img::Layout Flat() {
    img::Layout layout = img::FlatLayout(kG2);
    layout.flashBytes = kImageBytes;
    layout.set.push_back({kImageFlagsWord, 0});
    return layout;
}
img::Layout ToFlat(u32 zizare = 0x5A1A0001) {
    img::Layout layout = img::FlatTransitionLayout(img::BoardConfig(), zizare, kG2);
    layout.flashBytes = kImageBytes;
    layout.set.push_back({kImageFlagsWord, 0});
    return layout;
}

class QuilloTransition : public quillotest::QuilloLayoutTest {
  protected:
    void OpenWith(const img::Layout& device, const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(Open(kG2, img::MakeFlash(device), 0x00, "flash_bytes = \"4M\"\n" + keys));
        _HwaAdapterOf(handle_)->Functions.UpdateFlashModule = _HwaQuilloUpdateFlashModule;
        Model().clearCommands();
    }
    static size_t CommandsOf(u16 opcode) {
        const auto& commands = Model().commands();
        return (size_t)std::count_if(
            commands.begin(), commands.end(),
            [&](const hwasim::quillo::CommandRecord& c) { return c.opcode == opcode; });
    }
    static size_t FlashCommands() {
        return CommandsOf(QUILLO_AQC_NVM_ERASE) + CommandsOf(QUILLO_AQC_NVM_UPDATE);
    }
    HWA_STATUS ToFlatNvm(std::vector<u8>& image, u32 length) {
        SetTransition(true);
        return _HwaQuilloTransitionToFlatNvm(handle_, image.data(), length, 0, nullptr);
    }
};

// ---- the bank switch ----

// With the first copy of the NVM bank running there is nothing to switch: the control word is all that is
// read.
TEST_F(QuilloTransition, BankSwitchWithTheFirstCopyRunningTouchesNoFlash) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat()));
    EXPECT_EQ(_HwaQuilloSwitchNvmBank(handle_), HWA_SUCCESS);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_NVM_READ), 1u) << "the control word";
    EXPECT_EQ(FlashCommands(), 0u);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Correct NVM bank, we can procede with transition."));
    EXPECT_TRUE(Said(lines, "Exiting _HwaQuilloSwitchNvmBank - status 0x00000000"));
}

// ---- the transitions' refusals ----

// Without transition firmware a flat NVM cannot be taken back to structured: nothing is written.
TEST_F(QuilloTransition, ToStructuredNeedsRunningTransitionFirmware) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat()));
    ASSERT_FALSE(_HwaQuilloIsTransitionFwAvailable(handle_));
    EXPECT_TRUE(Said(Messages(), "Transition FW is not availavle."));
    std::vector<u8> image = img::MakeFlash(Structured());
    SetTransition(true);
    EXPECT_EQ(_HwaQuilloTransitionToStructuredNvm(handle_, image.data(), (u32)image.size(), 0, nullptr),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Said(Messages(), "Error. TFW is not loaded, transition can't be completed."));
    EXPECT_EQ(FlashCommands(), 0u);
}

// The transition firmware behind the image's NVM bank must lie inside the image and be firmware for this
// device; otherwise nothing reaches the flash.
TEST_F(QuilloTransition, ToFlatRefusesTransitionFirmwareOutsideTheImageOrForAnotherDevice) {
    struct Row {
        const char* name;
        std::vector<std::pair<size_t, u16>> words;
        u32 cut; // bytes taken off the image's length
        u16 firmwareDevice;
        const char* message;
    };
    const Row rows[] = {
        {"NVM bank beyond the image", {{0x42, 0x8000 | 0x3F0}}, 0, kG2, "NVM bank 2 is beyond NVM size."},
        {"NVM bank without a module", {{0x42, 0xFFFF}}, 0, kG2, "NVM bank 2 is beyond NVM size."},
        {"firmware past the image's end",
         {},
         kImageBytes - (img::kTransitionFwAt + 0x138000) + 1,
         kG2,
         "NVM bank 2 is beyond NVM size."},
        {"firmware for another device",
         {},
         0,
         QUILLO_DEV_ID_G2_SFP,
         "Can't write transition FW during transition to flat NVM."},
    };
    ASSERT_NO_FATAL_FAILURE(OpenWith(Structured()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        img::Layout layout = ToFlat();
        for (const auto& word : row.words) {
            layout.set.push_back(word);
        }
        std::vector<u8> image = img::MakeFlash(layout);
        if (row.firmwareDevice != kG2) {
            img::Layout other = img::FlatTransitionLayout(img::BoardConfig(), 0x5A1A0001, row.firmwareDevice);
            other.flashBytes = kImageBytes;
            const std::vector<u8> foreign = img::MakeFlash(other);
            std::copy(foreign.begin() + img::kTransitionFwAt,
                      foreign.begin() + img::kTransitionFwAt + 0x138000,
                      image.begin() + img::kTransitionFwAt);
        }
        Model().clearCommands();
        (void)Messages();
        EXPECT_EQ(ToFlatNvm(image, (u32)image.size() - row.cut), HWA_FLASH_IMAGE_BAD);
        EXPECT_TRUE(Said(Messages(), row.message));
        EXPECT_EQ(FlashCommands(), 0u);
    }
}

} // namespace
} // namespace quillo_transition_test
