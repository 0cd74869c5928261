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
#include "hwahost/sim.h"
#include "quillo_layout_fixture.h"

namespace quillo_transition_test {
namespace {

namespace img = hwasim::quillo::image;

constexpr u32 kImageBytes = 0x400000;
constexpr u16 kG2 = QUILLO_DEV_ID_G2_QSFP;
// SR word 0x10 of an image: bit 15 asks for a bank switch. (The layout header is kept out of this source:
// the self test's header names the control word as well, and unity batches would see both.)
constexpr size_t kImageFlagsWord = 0x10;
constexpr u8 kEmpPointer = 0x0B; // module 20's pointer word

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
    // A structured board with its configuration, SR of the real size, and the update's keys.
    void OpenStructuredBoard(const std::string& keys = "") {
        img::Layout board = Structured();
        board.config = img::BoardConfig();
        ASSERT_NO_FATAL_FAILURE(OpenWith(board, "sr_words = 32768\nbank_reset_level = 2\n" + keys));
    }
    HWA_STATUS Update(std::vector<u8>& image, u32 flags = 0) {
        progress_.clear();
        return HwaWriteSharedFlashImageEx(handle_, image.data(), (u32)image.size(), flags, Progress);
    }
    static void Progress(u64 percent) { progress_.push_back(percent); }
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    // Control-word bit 12 of the device's SR.
    static bool DeviceFlat(HWA_ADAPTER_HANDLE handle) {
        u16 control = 0;
        EXPECT_EQ(HwaReadEeprom16(handle, 0, &control), HWA_SUCCESS);
        return (control & 0x1000) != 0;
    }
    // Rearrangement requests among the NVM update commands (byte 16, no data).
    static size_t Rearrangements(u8 request) {
        const auto& commands = Model().commands();
        return (size_t)std::count_if(
            commands.begin(), commands.end(), [&](const hwasim::quillo::CommandRecord& c) {
                return c.opcode == QUILLO_AQC_NVM_UPDATE && (c.descriptor[16] & 0x60) == request;
            });
    }
    static size_t EmpImageWrites() {
        const auto& commands = Model().commands();
        return (size_t)std::count_if(
            commands.begin(), commands.end(), [](const hwasim::quillo::CommandRecord& c) {
                return c.opcode == QUILLO_AQC_NVM_UPDATE && c.descriptor[17] == kEmpPointer;
            });
    }
    // The SR words of the board's MAC section, configuration block, PF allocation and tables.
    std::vector<u16> ConfigurationWords() const {
        std::vector<u16> words(0x200);
        EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0x600, (u32)words.size(), words.data()), HWA_SUCCESS);
        return words;
    }
    static inline std::vector<u64> progress_;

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

// A flat board running transition firmware takes a flat image as the rest of a broken-off transition to
// flat; an image that asks for a bank switch belongs to no such transition and is refused before any flash
// command, the bank switch included.
TEST_F(QuilloTransition, RunningTransitionFirmwareRefusesABankSwitchImage) {
    img::Layout board = Flat();
    board.find(7)->startHeader = img::TransitionFwHeader(kG2);
    board.find(14)->secondCopyLive = true;
    ASSERT_NO_FATAL_FAILURE(OpenWith(board));
    ASSERT_TRUE(Model().transitionFirmwareRunning());
    img::Layout layout = Flat();
    layout.set.push_back({kImageFlagsWord, 0x8000});
    std::vector<u8> image = img::MakeFlash(layout);
    (void)Messages();
    EXPECT_EQ(Update(image), HWA_FLASH_IMAGE_BAD);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "TFW to structured NVM is running, can't perform regular flat update."));
    EXPECT_FALSE(Said(lines, "Switching NVM banks."));
    EXPECT_EQ(FlashCommands(), 0u);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(Interface()->NvmTransitionInProgress, 0);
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

// An NVM bank pointer without bit 15 counts words, as every module pointer does: the transition firmware is
// found behind the bank at twice the pointer's value.
TEST_F(QuilloTransition, ToFlatTakesAWordPointerToTheNvmBankInWords) {
    ASSERT_NO_FATAL_FAILURE(OpenStructuredBoard("rearrange_ms = 500"));
    constexpr u16 kWordPointer = 0x7000;
    constexpr u32 kBankBytes = img::kTransitionFwAt - 2u * kWordPointer; // ends where the firmware starts
    img::Layout layout = ToFlat();
    layout.set.push_back({0x42, kWordPointer});
    layout.set.push_back({0x43, (u16)(kBankBytes / 0x1000)});
    std::vector<u8> image = img::MakeFlash(layout);
    ASSERT_EQ(kBankBytes % 0x1000, 0u);
    (void)ToFlatNvm(image, (u32)image.size());
    EXPECT_GT(EmpImageWrites(), 0u);
    EXPECT_TRUE(Model().transitionFirmwareRunning());
}

// ---- the transition firmware and the rearrangement ----

// A structured board taken to flat: the transition firmware loaded from behind the image's NVM bank, the
// flash rearranged, the PFA filled, modules 14 and 7 written, the ZIzare id confirmed.
TEST_F(QuilloTransition, StructuredToFlatEndToEnd) {
    ASSERT_NO_FATAL_FAILURE(OpenStructuredBoard("rearrange_ms = 500"));
    const std::vector<u16> configuration = ConfigurationWords();
    std::vector<u8> image = img::MakeFlash(ToFlat());
    ASSERT_EQ(Update(image), HWA_SUCCESS);
    EXPECT_TRUE(DeviceFlat(handle_));
    EXPECT_EQ(ConfigurationWords(), configuration) << "the board's addresses and PF allocation stay";
    EXPECT_TRUE(Model().transitionFirmwareRunning());
    EXPECT_EQ(EmpImageWrites() > 0, true);
    EXPECT_EQ(Rearrangements(HWA_QUILLO_REARRANGE_TO_FLAT), 1u);
    const std::vector<u64> expected = {5, 10, 15, 50, 100};
    ASSERT_GE(progress_.size(), expected.size());
    EXPECT_EQ(std::vector<u64>(progress_.begin(), progress_.begin() + expected.size()), expected);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Transition from structured to flat is required."));
    EXPECT_TRUE(Said(lines, "Flash rearrangement finished successfully."));
    EXPECT_TRUE(Said(lines, "Device Zizare ID 0X5A1A0001, Image Zizare ID 0X5A1A0001."));
    EXPECT_EQ(Interface()->NvmTransitionInProgress, 0);
}

// An image whose second SR bank is the valid one: its PFA, its SR words and its ZIzare id are that bank's
// (the first bank's erased words would be a false mismatch after the flash was written).
TEST_F(QuilloTransition, StructuredToFlatFromAnImageWhoseSecondBankIsValid) {
    ASSERT_NO_FATAL_FAILURE(OpenStructuredBoard("rearrange_ms = 500"));
    img::Layout layout = ToFlat(0x5A1A0077);
    layout.banks = img::Banks::Bank1;
    std::vector<u8> image = img::MakeFlash(layout);
    ASSERT_EQ(Update(image), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "Device Zizare ID 0X5A1A0077, Image Zizare ID 0X5A1A0077."));
}

// A transition broken off after the rearrangement is taken up again: the transition firmware answers, so
// it is not loaded again, and the flat flash is not rearranged again.
TEST_F(QuilloTransition, ResumesABrokenTransitionToFlat) {
    ASSERT_NO_FATAL_FAILURE(OpenStructuredBoard("rearrange_ms = 500"));
    // An image without module 7 stops the transition in its flat update, after the rearrangement.
    img::Layout broken = ToFlat();
    broken.set.push_back({0x44, 0x7FFF});
    std::vector<u8> image = img::MakeFlash(broken);
    EXPECT_EQ(Update(image), HWA_FLASH_INDEX_BAD);
    EXPECT_TRUE(Said(Messages(), "Can't write flat NVM during transition to flat."));
    ASSERT_TRUE(Model().transitionFirmwareRunning());
    ASSERT_TRUE(DeviceFlat(handle_));
    EXPECT_EQ(Interface()->NvmTransitionInProgress, 0);

    Model().clearCommands();
    image = img::MakeFlash(ToFlat());
    ASSERT_EQ(Update(image), HWA_SUCCESS);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Transition from structured to flat is required - continure breaked update."));
    EXPECT_TRUE(Said(lines, "Transition to flat FW is already loaded."));
    EXPECT_EQ(EmpImageWrites(), 0u);
    EXPECT_EQ(Rearrangements(HWA_QUILLO_REARRANGE_TO_FLAT), 0u);
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.front(), 5u);
}

// Firmware that keeps the old ZIzare id shows the transition did not take: the update fails although
// every module was written.
TEST_F(QuilloTransition, ZIzareMismatchFailsTheTransition) {
    ASSERT_NO_FATAL_FAILURE(OpenStructuredBoard("rearrange_ms = 500\ntransition_zizare = \"kept\""));
    std::vector<u8> image = img::MakeFlash(ToFlat(0x5A1A0042));
    EXPECT_EQ(Update(image), HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Said(Messages(), "Device Zizare Id doesn't mach with image ZIzare Id - update failed."));
}

// Up to three attempts, 2 s apart, within one 180-second budget; a completion on the first look prints no
// progress.
TEST_F(QuilloTransition, RearrangementAttemptsAndBudget) {
    struct Row {
        const char* keys;
        HWA_STATUS status;
        size_t attempts;
        const char* message;
    };
    const Row rows[] = {
        {"rearrange_ms = 1", HWA_SUCCESS, 1, "Flash rearrangement finished successfully."},
        {"rearrange_ms = 500\nrearrange_fault = \"fail\"\nrearrange_fault_count = 2", HWA_SUCCESS, 3,
         "Flash rearrangement failed, 1 attempts left."},
        {"rearrange_ms = 500\nrearrange_fault = \"fail\"", HWA_ADMIN_QUEUE_COMMAND_FAILED, 3,
         "Flash rearrangement failed, 0 attempts left."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        // Transition firmware as the flash's firmware module: it runs from power-on.
        img::Layout board = Structured();
        board.find(20)->startHeader = img::TransitionFwHeader(kG2);
        ASSERT_NO_FATAL_FAILURE(OpenWith(board, row.keys));
        ASSERT_TRUE(_HwaQuilloIsTransitionFwAvailable(handle_));
        (void)Messages();
        EXPECT_EQ(_HwaQuilloRearrangeNvm(handle_, HWA_QUILLO_REARRANGE_TO_FLAT), row.status);
        EXPECT_EQ(Rearrangements(HWA_QUILLO_REARRANGE_TO_FLAT), row.attempts);
        const auto lines = Messages();
        EXPECT_TRUE(Said(lines, row.message));
        EXPECT_EQ(Said(lines, "Flash rearrangemet progress:"), row.attempts > 1 || row.status != HWA_SUCCESS)
            << "a completion on the first look has no progress to show";
        EXPECT_EQ(_HwaQuilloHeadOf(handle_)->access.ToolsAqReferences, 0) << "ownership given back";
    }

    // Firmware that never completes: the first attempt uses up the budget, polling every 100 ms with the
    // progress; each later attempt asks again and finds the budget spent after one more round.
    img::Layout board = Structured();
    board.find(20)->startHeader = img::TransitionFwHeader(kG2);
    ASSERT_NO_FATAL_FAILURE(OpenWith(board, "rearrange_fault = \"never\""));
    (void)Messages();
    const u64 start = NowMs();
    EXPECT_EQ(_HwaQuilloRearrangeNvm(handle_, HWA_QUILLO_REARRANGE_TO_FLAT), HWA_NO_RECEIVE_PENDING);
    const u64 rounds = HWA_QUILLO_REARRANGE_BUDGET_MS / HWA_QUILLO_REARRANGE_POLL_MS + 2;
    EXPECT_GE(NowMs() - start, (u64)HWA_QUILLO_REARRANGE_BUDGET_MS + 2 * HWA_QUILLO_REARRANGE_RETRY_MS);
    // The budget counts the 100-ms rounds; each round's 2-ms pause before its look comes on top.
    EXPECT_LT(NowMs() - start, (u64)HWA_QUILLO_REARRANGE_BUDGET_MS + 2 * HWA_QUILLO_REARRANGE_RETRY_MS +
                                   (rounds + 3) * HWA_QUILLO_REARRANGE_PAUSE_MS + 1000);
    EXPECT_EQ(Rearrangements(HWA_QUILLO_REARRANGE_TO_FLAT), 3u);
    const auto lines = Messages();
    EXPECT_EQ((u64)std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) {
                                     return l.find("Flash rearrangemet progress:") != std::string::npos;
                                 }),
              rounds);
    EXPECT_EQ(_HwaQuilloHeadOf(handle_)->access.ToolsAqReferences, 0);
}

// The firmware posts an event of another command (a link-status event) every 150 ms, from 150 ms after it
// is started until it is stopped; the pending post is withdrawn when it goes.
class OtherCommandEvents {
  public:
    OtherCommandEvents(hwasim::quillo::QuilloModel& model, hwasim::quillo::AqSet set)
        : model_(model), set_(set) {
        Next();
    }
    ~OtherCommandEvents() { (void)Clock().cancel(next_); }
    unsigned posted() const { return posted_; }

  private:
    static constexpr u64 kEveryNs = 150'000'000;
    static constexpr u16 kLinkStatusEvent = 0x0607;
    static hwasim::VirtualClock& Clock() { return hwahost::sim::CurrentMachine().clock(); }
    void Next() {
        next_ = Clock().schedule(Clock().nowNs() + kEveryNs, [this] {
            model_.postEvent(set_, kLinkStatusEvent, {});
            posted_++;
            Next();
        });
    }
    hwasim::quillo::QuilloModel& model_;
    hwasim::quillo::AqSet set_;
    hwasim::VirtualClock::EventId next_ = 0;
    unsigned posted_ = 0;
};

// Events of other commands that arrive while the firmware rearranges are dropped by the poll, which polls
// on within its budget: one rearrangement request, no failed attempt, and the transition completes.
TEST_F(QuilloTransition, RearrangementPollsOnThroughOtherCommandsEvents) {
    ASSERT_NO_FATAL_FAILURE(OpenStructuredBoard("rearrange_ms = 3000"));
    std::vector<u8> image = img::MakeFlash(ToFlat());
    {
        const OtherCommandEvents events(Model(), Interface()->head.hw.aq.tools_mode
                                                     ? hwasim::quillo::AqSet::Tools
                                                     : hwasim::quillo::AqSet::Pf);
        EXPECT_EQ(Update(image), HWA_SUCCESS);
        EXPECT_GE(events.posted(), 20u) << "events came all through the rearrangement";
    }
    EXPECT_EQ(Rearrangements(HWA_QUILLO_REARRANGE_TO_FLAT), 1u);
    const auto lines = Messages();
    EXPECT_FALSE(Said(lines, "Flash rearrangement failed"));
    EXPECT_TRUE(Said(lines, "Flash rearrangement finished successfully."));
    EXPECT_TRUE(DeviceFlat(handle_));

    // Nor is a completion left over from an earlier command taken for the rearrangement's own.
    img::Layout board = Structured();
    board.find(20)->startHeader = img::TransitionFwHeader(kG2);
    ASSERT_NO_FATAL_FAILURE(OpenWith(board, "rearrange_ms = 3000"));
    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
    Model().postEvent(Interface()->head.hw.aq.tools_mode ? hwasim::quillo::AqSet::Tools
                                                         : hwasim::quillo::AqSet::Pf,
                      QUILLO_AQC_NVM_UPDATE, {});
    const u64 start = NowMs();
    EXPECT_EQ(_HwaQuilloRearrangeNvm(handle_, HWA_QUILLO_REARRANGE_TO_FLAT), HWA_SUCCESS);
    EXPECT_GE(NowMs() - start, 3000u);
    EXPECT_TRUE(DeviceFlat(handle_));
    (void)_HwaQuilloReleaseToolsAq(handle_);
}

// ---- the bank switch by a rewrite ----

TEST_F(QuilloTransition, BankSwitchRewritesTheNvmBank) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        img::Layout board = Flat();
        board.find(14)->secondCopyLive = true;
        board.find(14)->bytes = 0x2000;
        ASSERT_NO_FATAL_FAILURE(OpenWith(board, refused ? "bank_switch_refused = true" : ""));
        std::vector<u8> before(0x2000);
        ASSERT_EQ(HwaReadFlashModule(handle_, 14, 0, before.data(), (u32)before.size()), HWA_SUCCESS);
        EXPECT_EQ(_HwaQuilloSwitchNvmBank(handle_), refused ? HWA_FLASH_WRITE_FAILED : HWA_SUCCESS);
        u16 control = 0;
        ASSERT_EQ(HwaReadEeprom16(handle_, 0, &control), HWA_SUCCESS);
        EXPECT_EQ((control & 0x20) != 0, refused);
        std::vector<u8> after(0x2000);
        ASSERT_EQ(HwaReadFlashModule(handle_, 14, 0, after.data(), (u32)after.size()), HWA_SUCCESS);
        EXPECT_EQ(after, before) << "the running bank holds what it held";
        EXPECT_TRUE(Said(Messages(), refused ? "NVM bank, is still incorrect, can't continue transition."
                                             : "Correct NVM bank, switching bank succeeded."));
    }
}

// A flat image asking for the first NVM bank copy switches the bank before the flat update.
TEST_F(QuilloTransition, FlatUpdateSwitchesTheBankFirstWhenTheImageAsksForIt) {
    img::Layout board = Flat();
    board.find(14)->secondCopyLive = true;
    ASSERT_NO_FATAL_FAILURE(OpenWith(board, "bank_reset_level = 2"));
    img::Layout layout = Flat();
    layout.set.push_back({kImageFlagsWord, 0x8000});
    std::vector<u8> image = img::MakeFlash(layout);
    ASSERT_EQ(Update(image), HWA_SUCCESS);
    EXPECT_EQ(progress_.front(), 5u);
    EXPECT_TRUE(Said(Messages(), "Switching NVM banks."));
}

// ---- flat to structured ----

// A flat board whose firmware module is transition firmware goes back to structured: rearranged, the
// device's addresses carried into the image, every module written without the validation.
TEST_F(QuilloTransition, FlatToStructuredEndToEnd) {
    img::Layout board = Flat();
    board.config = img::BoardConfig();
    board.find(7)->startHeader = img::TransitionFwHeader(kG2);
    ASSERT_NO_FATAL_FAILURE(OpenWith(board, "sr_words = 32768\nrearrange_ms = 500\nbank_reset_level = 2"));
    ASSERT_TRUE(Model().transitionFirmwareRunning());
    img::Layout layout = Structured();
    layout.config = img::BoardConfig(0x77);
    std::vector<u8> image = img::MakeFlash(layout);
    EXPECT_EQ(Update(image), HWA_SUCCESS);
    EXPECT_FALSE(DeviceFlat(handle_));
    EXPECT_EQ(Rearrangements(HWA_QUILLO_REARRANGE_TO_STRUCTURED), 1u);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Transition from flat to structured is required."));
}

} // namespace
} // namespace quillo_transition_test
