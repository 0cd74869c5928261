// The 40-gigabit whole-image update against the simulated controller: the size refusal before anything is
// touched, the reset-control register held at 31 for the update, the choice of update, the flat update's
// module order, preservation level and reset warnings, the structured update's module walk with its SR
// write, the missing metadata module and a failed module, and the OEM post-update step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_module.h"
#include "module5/quillo_flash_validate.h"
#include "module5/quillo_i.h"
#include "module5/quillo_image_update.h"
#include "module5/shared/quillo_adminq.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_flash_image.h"
#include "quillo_base_driver_fixture.h"
#include "quillo_layout_fixture.h"

namespace quillo_image_update_test {
namespace {

namespace img = hwasim::quillo::image;
using quillotest::RecordedModuleUpdates;

constexpr u32 kImageBytes = 0x400000;
constexpr u32 kPowerOnResetDelay = 5;
constexpr u16 kG2 = QUILLO_DEV_ID_G2_QSFP;
constexpr u16 kG1 = QUILLO_DEV_ID_SFP_A;
constexpr unsigned kPointerByte = 17;

std::string Keys(const std::string& more = "") {
    return "flash_bytes = \"4M\"\nreset_delay = " + std::to_string(kPowerOnResetDelay) + "\n" + more;
}

img::Layout Structured(img::Generation generation = img::Generation::Second, u16 device = kG2) {
    img::Layout layout = img::StructuredLayout(generation, device);
    layout.flashBytes = kImageBytes;
    layout.set.push_back({QUILLO_SR_IMAGE_FLAGS, 0}); // no bank switch asked for
    return layout;
}
img::Layout Flat() {
    img::Layout layout = img::FlatLayout(kG2);
    layout.flashBytes = kImageBytes;
    layout.set.push_back({QUILLO_SR_IMAGE_FLAGS, 0}); // no bank switch asked for
    return layout;
}

// What the update's progress callback saw of the reset-control register, and the percentages.
HWA_ADAPTER_HANDLE gHandle = nullptr;
std::vector<u32> gResetControlSeen;
std::vector<u64> gProgress;
void Progress(u64 percent) {
    gProgress.push_back(percent);
    u32 value = 0;
    if (HwaReadMacRegister32(gHandle, QUILLO_RESET_CONTROL, &value) == HWA_SUCCESS) {
        gResetControlSeen.push_back(value);
    }
}

// The recording SR image write of the structured update: what it was given.
struct EepromImageCall {
    u32 words = 0;
    BOOLEAN keep = FALSE;
    std::vector<u16> image;
    bool currentGiven = false;
};
std::vector<EepromImageCall> gEepromImages;
HWA_STATUS RecordEepromImage(HWA_ADAPTER_HANDLE, u16* image, u32 words, BOOLEAN keep, u16* current) {
    gEepromImages.push_back({words, keep, std::vector<u16>(image, image + words), current != nullptr});
    return HWA_SUCCESS;
}
// Module updates that fail for one module number.
u32 gFailingModule = 0xFFFFFFFF;
HWA_STATUS UpdateFailingFor(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* image, u32 length) {
    RecordedModuleUpdates().push_back({module, std::vector<u8>(image, image + length)});
    (void)handle;
    (void)offset;
    return module == gFailingModule ? HWA_FLASH_WRITE_FAILED : HWA_SUCCESS;
}

class QuilloImageUpdate : public quillotest::QuilloLayoutTest {
  protected:
    void SetUp() override {
        gResetControlSeen.clear();
        gProgress.clear();
        gEepromImages.clear();
        gFailingModule = 0xFFFFFFFF;
    }
    // The device with `device` in its flash (revision 0: the layouts' map version is the new map).
    void OpenWith(const img::Layout& device, u16 id = kG2, const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(Open(id, img::MakeFlash(device), 0x00, Keys(keys)));
        gHandle = handle_;
        // The module engine writes for real unless a test records.
        _HwaAdapterOf(handle_)->Functions.UpdateFlashModule = _HwaQuilloUpdateFlashModule;
        Model().clearCommands();
    }
    HWA_STATUS Update(std::vector<u8>& image, u32 flags = 0) {
        return HwaWriteSharedFlashImageEx(handle_, image.data(), (u32)image.size(), flags, Progress);
    }
    // The module pointer bytes of the NVM update commands, one per module in the order written.
    static std::vector<u8> UpdatedPointers() {
        std::vector<u8> pointers;
        for (const hwasim::quillo::CommandRecord& c : Model().commands()) {
            if (c.opcode == QUILLO_AQC_NVM_UPDATE &&
                (pointers.empty() || pointers.back() != c.descriptor[kPointerByte])) {
                pointers.push_back(c.descriptor[kPointerByte]);
            }
        }
        return pointers;
    }
    static size_t CommandsOf(u16 opcode) {
        const auto& commands = Model().commands();
        return (size_t)std::count_if(
            commands.begin(), commands.end(),
            [&](const hwasim::quillo::CommandRecord& c) { return c.opcode == opcode; });
    }
    u32 ResetControl() const {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, QUILLO_RESET_CONTROL, &value), HWA_SUCCESS);
        return value;
    }
    void RecordStructuredWrites() {
        HWA_ADAPTER_FUNCTIONS& ops = _HwaAdapterOf(handle_)->Functions;
        ops.UpdateFlashModule = UpdateFailingFor;
        ops.WriteEepromImage = RecordEepromImage;
        RecordedModuleUpdates().clear();
    }
    static std::vector<u32> RecordedModules() {
        std::vector<u32> modules;
        for (const quillotest::ModuleUpdateCall& call : RecordedModuleUpdates()) {
            modules.push_back(call.module);
        }
        return modules;
    }
};

// ---- the update's frame ----

// An image below 4 MB is refused before the Tools queue is taken or the reset-control register is touched;
// a whole image runs with the register at 31 and leaves it as it was.
TEST_F(QuilloImageUpdate, RefusesAShortImageBeforeTouchingAnythingAndRestoresTheResetControl) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat()));
    ASSERT_EQ(ResetControl(), kPowerOnResetDelay);
    std::vector<u8> shortImage(0x300000, 0xFF);
    Model().clearCommands();
    EXPECT_EQ(Update(shortImage), HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Model().commands().empty()) << "nothing sent to the firmware";
    EXPECT_EQ(_HwaQuilloHeadOf(handle_)->access.ToolsAqReferences, 0);
    EXPECT_EQ(ResetControl(), kPowerOnResetDelay);
    EXPECT_TRUE(Said(Messages(), "Incorrect image size (image to small)."));

    std::vector<u8> image = img::MakeFlash(Flat());
    ASSERT_EQ(Update(image), HWA_SUCCESS);
    // The library's last report (100) comes after the update gave the register back.
    ASSERT_GE(gResetControlSeen.size(), 2u);
    for (size_t i = 0; i + 1 < gResetControlSeen.size(); i++) {
        EXPECT_EQ(gResetControlSeen[i], HWA_QUILLO_UPDATE_RESET_DELAY) << i;
    }
    EXPECT_EQ(ResetControl(), kPowerOnResetDelay);
    EXPECT_EQ(_HwaQuilloHeadOf(handle_)->access.ToolsAqReferences, 0);
    EXPECT_EQ(Interface()->NvmTransitionInProgress, 0);
}

// ---- the choice of update ----

TEST_F(QuilloImageUpdate, ChoosesTheUpdateByTheImageAndTheDeviceLayouts) {
    struct Row {
        const char* name;
        u16 device;
        bool deviceFlat;
        bool imageFlat;
        u32 type;
        const char* message;
    };
    const Row rows[] = {
        {"both structured", kG2, false, false, QUILLO_UPDATE_STRUCTURED,
         "Structured NVM detected. Transition is not required."},
        {"both flat", kG2, true, true, QUILLO_UPDATE_FLAT, nullptr},
        {"flat image on a structured NVM", kG2, false, true, QUILLO_UPDATE_TO_FLAT,
         "Transition from structured to flat is required."},
        {"structured image on a flat NVM", kG2, true, false, QUILLO_UPDATE_TO_STRUCTURED,
         "Transition from flat to structured is required."},
        // The first generation has one layout whatever the image says.
        {"first generation", kG1, false, true, QUILLO_UPDATE_STRUCTURED,
         "Structured NVM detected. Transition is not required."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const img::Generation generation =
            row.device == kG1 ? img::Generation::First : img::Generation::Second;
        ASSERT_NO_FATAL_FAILURE(
            OpenWith(row.deviceFlat ? Flat() : Structured(generation, row.device), row.device));
        std::vector<u8> image = img::MakeFlash(row.imageFlat ? Flat() : Structured(generation, row.device));
        u32 type = 0;
        EXPECT_EQ(_HwaQuilloGetImageUpdateType(handle_, &type, image.data(), (u32)image.size()), HWA_SUCCESS);
        EXPECT_EQ(type, row.type);
        if (row.message != nullptr) {
            EXPECT_TRUE(Said(Messages(), row.message));
        }
    }
}

// An image without a valid SR bank gives no update type, and the update stops there with nothing written.
TEST_F(QuilloImageUpdate, AnImageWithoutAValidBankIsRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat()));
    img::Layout layout = Flat();
    layout.banks = img::Banks::None;
    std::vector<u8> image = img::MakeFlash(layout);
    EXPECT_EQ(Update(image), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_NVM_UPDATE) + CommandsOf(QUILLO_AQC_NVM_ERASE), 0u);
    EXPECT_TRUE(Said(Messages(), "Can't retrieve required update type."));
    EXPECT_EQ(ResetControl(), kPowerOnResetDelay);
}

// ---- the flat update ----

// Module 7, then module 14; module 14 first when a transition runs (which the writer then clears).
TEST_F(QuilloImageUpdate, FlatUpdateWritesModule7ThenTheNvmBank) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat()));
    std::vector<u8> image = img::MakeFlash(Flat());
    ASSERT_EQ(Update(image), HWA_SUCCESS);
    EXPECT_EQ(UpdatedPointers(), (std::vector<u8>{0x44, 0x42}));
    EXPECT_EQ(gProgress, (std::vector<u64>{50, 100, 100}));

    Model().clearCommands();
    Interface()->NvmTransitionInProgress = 1;
    ASSERT_EQ(_HwaQuilloWriteFlatFlashImage(handle_, image.data(), (u32)image.size(), 0, nullptr),
              HWA_SUCCESS);
    EXPECT_EQ(UpdatedPointers(), (std::vector<u8>{0x42, 0x44}));
    EXPECT_EQ(Interface()->NvmTransitionInProgress, 0);
}

// The three preservation bits choose the level; bit 2 leaves module 7 alone.
TEST_F(QuilloImageUpdate, FlatUpdatePreservationLevelAndModule7Skip) {
    struct Row {
        u32 flags;
        const char* message;
        std::vector<u8> pointers;
    };
    const Row rows[] = {
        {0, "Full preservation selected", {0x44, 0x42}},
        {0x80000000u, "Partial preservation selected.", {0x44, 0x42}},
        {0x8000000Au, "No preservation selected.", {0x44, 0x42}},
        {HWA_QUILLO_IMAGE_FLAG_SKIP_MODULE7, "Full preservation selected", {0x42}},
    };
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat(), kG2, "bank_reset_level = 2"));
    std::vector<u8> image = img::MakeFlash(Flat());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        Model().clearCommands();
        (void)Messages();
        EXPECT_EQ(_HwaQuilloWriteFlatFlashImage(handle_, image.data(), (u32)image.size(), row.flags, nullptr),
                  HWA_SUCCESS);
        EXPECT_TRUE(Said(Messages(), row.message));
        EXPECT_EQ(UpdatedPointers(), row.pointers);
    }
}

// The NVM bank's completion tells the reset the new image needs: a warning, the update done.
TEST_F(QuilloImageUpdate, FlatUpdateReportsTheResetTheNvmBankAsksFor) {
    const std::pair<const char*, HWA_STATUS> rows[] = {
        {"bank_reset_level = 0", HWA_POWER_CYCLE_NEEDED},
        {"bank_reset_level = 1", HWA_REBOOT_NEEDED},
        {"bank_reset_level = 2", HWA_SUCCESS},
    };
    for (const auto& [keys, expected] : rows) {
        SCOPED_TRACE(keys);
        ASSERT_NO_FATAL_FAILURE(OpenWith(Flat(), kG2, keys));
        std::vector<u8> image = img::MakeFlash(Flat());
        EXPECT_EQ(Update(image), expected);
    }
}

// With a base driver the flat update sends both modules through it: each erased whole (its FPA), then
// written in 4 KB pages with the preservation level the flags choose. Nothing goes over the admin queue,
// whose completion events the driver receives, and the reset the NVM bank's write-back asks for is the
// update's warning.
TEST_F(QuilloImageUpdate, FlatUpdateThroughTheBaseDriver) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat()));
    std::vector<u8> image = img::MakeFlash(Flat());
    const std::vector<u8> made = image;
    quillotest::FakeBaseDriver driver(handle_, 0x10000);
    driver.resetLevel = 1; // a reboot
    EXPECT_EQ(Update(image, 0x80000000u), HWA_REBOOT_NEEDED);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_NVM_ERASE) + CommandsOf(QUILLO_AQC_NVM_UPDATE), 0u);
    const struct {
        unsigned module;
        u8 pointer;
    } written[] = {{7, 0x44}, {14, 0x42}};
    ASSERT_EQ(driver.erases.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(written[i].module);
        std::vector<u8> copy = made;
        u8* data = nullptr;
        u32 size = 0;
        ASSERT_EQ(HwaGetModuleFromComboImage(handle_, written[i].module, copy.data(), (u32)copy.size(), &data,
                                             &size),
                  HWA_SUCCESS);
        EXPECT_EQ(driver.erases[i], std::make_pair(written[i].pointer, size / 0x1000));
        EXPECT_EQ(driver.modules[written[i].pointer], std::vector<u8>(data, data + size));
        std::vector<u32> codes;
        for (const quillotest::BaseDriverWrite& w : driver.writes) {
            if (w.pointer == written[i].pointer) {
                EXPECT_EQ(w.level, 1u) << "partial preservation";
                EXPECT_EQ(w.length, 0x1000u);
                codes.push_back(w.code);
            }
        }
        ASSERT_EQ(codes.size(), size / 0x1000);
        EXPECT_EQ(codes.front(), 0u);
        EXPECT_EQ(codes.back(), 2u);
        EXPECT_EQ((size_t)std::count(codes.begin(), codes.end(), 1u), codes.size() - 2);
    }
}

// A module the image does not hold stops the flat update before anything of it is written.
TEST_F(QuilloImageUpdate, FlatUpdateStopsAtAModuleMissingFromTheImage) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat()));
    img::Layout layout = Flat();
    layout.set.push_back({0x44, 0x7FFF}); // module 7 names no module
    std::vector<u8> image = img::MakeFlash(layout);
    EXPECT_EQ(Update(image), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(CommandsOf(QUILLO_AQC_NVM_UPDATE), 0u);
    EXPECT_TRUE(Said(Messages(), "ERROR 0xC86A200F: Cannot get module 7 from image"));
}

// In firmware recovery mode nothing of the device is carried: the flat update runs without preservation.
TEST_F(QuilloImageUpdate, RecoveryModeTakesNoPreservation) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Flat(), kG2, "firmware_state = 0x0B\nbank_reset_level = 2"));
    std::vector<u8> image = img::MakeFlash(Flat());
    ASSERT_EQ(Update(image), HWA_SUCCESS);
    const auto lines = Messages();
    EXPECT_TRUE(
        Said(lines, "Recovery mode detected, skipping preservation, preserved fields could be corrupted."));
    EXPECT_TRUE(Said(lines, "No preservation selected."));
}

// ---- the structured update ----

// Every supported module in ascending order, the SR through the image write with the device's SR as the
// current image and the keep flag from bit 1; the modules as the image holds them.
TEST_F(QuilloImageUpdate, StructuredUpdateWalksTheSupportedModulesInOrder) {
    const img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    RecordStructuredWrites();
    std::vector<u8> image = img::MakeFlash(layout);
    const u32 flags = HWA_QUILLO_IMAGE_FLAG_KEEP | HWA_QUILLO_IMAGE_FLAG_NO_PF_ALLOCATION |
                      HWA_QUILLO_IMAGE_FLAG_NO_FEATURE_CONFIG;
    ASSERT_EQ(Update(image, flags), HWA_SUCCESS);
    std::vector<u32> expected;
    for (u32 module = 1; module <= QUILLO_MODULE_LAST_VALIDATED; module++) {
        if (HwaIsFlashModuleSupported(handle_, module)) {
            expected.push_back(module);
        }
    }
    EXPECT_EQ(RecordedModules(), expected);
    for (const quillotest::ModuleUpdateCall& call : RecordedModuleUpdates()) {
        u8* data = nullptr;
        u32 size = 0;
        ASSERT_EQ(
            HwaGetModuleFromComboImage(handle_, call.module, image.data(), (u32)image.size(), &data, &size),
            HWA_SUCCESS);
        EXPECT_EQ(call.data, std::vector<u8>(data, data + size)) << call.module;
    }
    ASSERT_EQ(gEepromImages.size(), 1u);
    u32 srWords = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &srWords), HWA_SUCCESS);
    EXPECT_EQ(gEepromImages[0].words, std::min<u32>(srWords, QUILLO_NVM_BANK_BYTES / 2));
    EXPECT_EQ(gEepromImages[0].keep, TRUE);
    EXPECT_TRUE(gEepromImages[0].currentGiven);
    EXPECT_EQ(gEepromImages[0].image[0], (u16)(image[0] | image[1] << 8));
    EXPECT_EQ(gProgress.front(), 5u);
    EXPECT_EQ(gProgress.back(), 100u);
    // The second generation has no OEM post-update step.
    EXPECT_EQ(CommandsOf(QUILLO_AQC_OEM_POST_UPDATE), 0u);

    RecordedModuleUpdates().clear();
    ASSERT_EQ(Update(image, flags | HWA_QUILLO_IMAGE_FLAG_SKIP_MODULE7), HWA_SUCCESS);
    const std::vector<u32> written = RecordedModules();
    EXPECT_EQ(std::count(written.begin(), written.end(), 7u), 0);
    EXPECT_EQ(written.size(), expected.size() - 1);
}

// An image without the metadata module is written with a warning; a failed module ends the update with the
// module's number in the result.
TEST_F(QuilloImageUpdate, StructuredUpdateSkipsAMissingMetadataModuleAndStopsAtAFailedOne) {
    const img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    ASSERT_TRUE(HwaIsFlashModuleSupported(handle_, QUILLO_MODULE_METADATA));
    RecordStructuredWrites();
    img::Layout withoutMetadata = layout;
    withoutMetadata.set.push_back({0x4D, 0xFFFF});
    std::vector<u8> image = img::MakeFlash(withoutMetadata);
    const u32 flags = HWA_QUILLO_IMAGE_FLAG_NO_PF_ALLOCATION | HWA_QUILLO_IMAGE_FLAG_NO_FEATURE_CONFIG |
                      HWA_QUILLO_IMAGE_FLAG_SKIP_VALIDATION;
    EXPECT_EQ(Update(image, flags), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "WARNING: None-ANVM image skipping Metadata module update."));
    std::vector<u32> written = RecordedModules();
    EXPECT_EQ(std::count(written.begin(), written.end(), (u32)QUILLO_MODULE_METADATA), 0);
    EXPECT_GT(std::count(written.begin(), written.end(), 20u), 0) << "the walk went on";

    RecordedModuleUpdates().clear();
    gFailingModule = 10;
    std::vector<u8> whole = img::MakeFlash(layout);
    EXPECT_EQ(Update(whole, flags), HWA_FLASH_MODULE_UPDATE_FAILED | 10u);
    EXPECT_TRUE(Said(Messages(), "ERROR 0xC86A2051: Failed updating module 10"));
    written = RecordedModules();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 10u) << "nothing after the failed module";
}

// ---- the OEM post-update step ----

// The firmware's step: done and "not implemented" are success, any other answer a failure; the Tools
// queue is given back either way.
TEST_F(QuilloImageUpdate, OemPostUpdateByTheFirmwaresAnswer) {
    const std::pair<const char*, HWA_STATUS> rows[] = {
        {"oem_post_update = \"done\"", HWA_SUCCESS},
        {"oem_post_update = \"not-implemented\"", HWA_SUCCESS},
        {"oem_post_update = \"error\"", HWA_ADMIN_QUEUE_COMMAND_FAILED},
    };
    for (const auto& [keys, expected] : rows) {
        SCOPED_TRACE(keys);
        ASSERT_NO_FATAL_FAILURE(OpenWith(Structured(img::Generation::First, kG1), kG1, keys));
        EXPECT_EQ(HwaOemPostUpdate(handle_), expected);
        EXPECT_EQ(CommandsOf(QUILLO_AQC_OEM_POST_UPDATE), 1u);
        EXPECT_EQ(_HwaQuilloHeadOf(handle_)->access.ToolsAqReferences, 0);
    }
}

// The first generation's structured update ends with the step; its failure is the update's, and an
// operation the table does not have counts as done.
TEST_F(QuilloImageUpdate, StructuredUpdateEndsWithTheOemStepOnTheFirstGeneration) {
    const u32 flags = HWA_QUILLO_IMAGE_FLAG_NO_PF_ALLOCATION | HWA_QUILLO_IMAGE_FLAG_NO_FEATURE_CONFIG;
    ASSERT_NO_FATAL_FAILURE(
        OpenWith(Structured(img::Generation::First, kG1), kG1, "oem_post_update = \"error\""));
    RecordStructuredWrites();
    std::vector<u8> image = img::MakeFlash(Structured(img::Generation::First, kG1));
    EXPECT_EQ(Update(image, flags), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Can't run OEM post update flow"));
    EXPECT_FALSE(RecordedModuleUpdates().empty()) << "the modules were written first";

    _HwaAdapterOf(handle_)->Functions.OemPostUpdate = nullptr;
    EXPECT_EQ(Update(image, flags), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "OEM post update is not implemented."));
}

} // namespace
} // namespace quillo_image_update_test
