// The 100-gigabit flash update engine against the simulated controller: module writes in pages with their
// completions and refusals, module and whole-image updates with activation and the reset they ask for,
// the image checks, NVM verify, the minimum security revision, the update workaround, the checksum and
// type of image buffers, and the PXE and PHY-debug switches.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "hwaflash.h"
#include "hwastatus.h"
#include "lorvo_update_fixture.h"
#include "module7/lorvo_eeprom.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_nvm_wait.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_nvm.h"
#include "module7/shared/lorvo_regs.h"
#include "trace_query.h"

namespace lorvotest {
namespace {

constexpr u8 kRings = 0;   // the tools queue on rings: completion events
constexpr u8 kMailbox = 2; // the register mailbox: a command's answer is its completion
constexpr u16 kModule14Type = LORVO_SR_MOD14_PTR;
constexpr u16 kModule7Type = LORVO_SR_OROM_PTR;
constexpr u16 kModule13Type = LORVO_SR_MOD13_PTR;

std::vector<u64> g_progress;
void RecordProgress(u64 percent) {
    g_progress.push_back(percent);
}

struct Update {
    u32 offset;
    u16 module;
    u16 length;
    u8 flags;
};

class LorvoUpdateTest : public LorvoUpdateBoardTest {
  protected:
    void Board(u8 revision = kMailbox, const std::string& keys = "", u16 module14Units = 2) {
        board_ = image::MakeFlash(UpdateBoard(kOldFill, module14Units));
        PowerOn(board_, keys, revision);
        g_progress.clear();
    }
    static std::vector<Update> Updates() {
        std::vector<Update> out;
        for (const auto& c : Logged(LORVO_AQC_OPC_NVM_UPDATE)) {
            out.push_back({NvmOffset(c), Param16(c, 4), Param16(c, 6), Param8(c, 3)});
        }
        return out;
    }
    // The flag bytes of the write activates sent.
    static std::vector<u8> Activations() {
        std::vector<u8> out;
        for (const auto& c : Logged(LORVO_AQC_OPC_NVM_WRITE_ACTIVATE)) {
            out.push_back(Param8(c, 3));
        }
        return out;
    }
    // The module types written, each once, in the order they were first written.
    static std::vector<u16> ModulesWritten() {
        std::vector<u16> out;
        for (const Update& u : Updates()) {
            if (out.empty() || out.back() != u.module) {
                out.push_back(u.module);
            }
        }
        return out;
    }

    Bytes board_;
};

Bytes BoardWithMinSecRev(std::vector<u16> data);

// ---- module writes ---------------------------------------------------------------------------------------

TEST_F(LorvoUpdateTest, ModuleWriteGoesOutInPagesOnlyTheLastFlagged) {
    Board(kRings, "", 3);
    Bytes data(10000);
    for (std::size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<u8>(i * 7);
    }
    ASSERT_EQ(_HwaLorvoEraseFlashModuleFpa(handle_, LORVO_NVM_MODULE_14), HWA_SUCCESS);
    u32 size = static_cast<u32>(data.size());
    ASSERT_EQ(_HwaLorvoWriteFlashModule(handle_, LORVO_NVM_MODULE_14, data.data(), &size,
                                        HWA_LORVO_UPDATE_PRESERVE_FULL),
              HWA_SUCCESS);
    const std::vector<Update> updates = Updates();
    ASSERT_EQ(updates.size(), 3u);
    const u32 offsets[] = {0, 4096, 8192};
    const u16 lengths[] = {4096, 4096, 1808};
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_EQ(updates[i].module, kModule14Type);
        EXPECT_EQ(updates[i].offset, offsets[i]);
        EXPECT_EQ(updates[i].length, lengths[i]);
        EXPECT_EQ(updates[i].flags & LORVO_AQ_NVM_LAST_CMD, i == 2 ? 1 : 0) << i;
        EXPECT_EQ(updates[i].flags & LORVO_AQ_NVM_PRESERVATION_MASK, LORVO_AQ_NVM_PRESERVE_ALL);
    }
    // Without an activation bit the write leaves the live copy as it was; the data is in the other one.
    EXPECT_TRUE(Activations().empty());
    const std::optional<image::Copy> spare = image::SpareCopy(Sr(), kModule14Type);
    ASSERT_TRUE(spare.has_value());
    const Bytes flash = Flash();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + spare->at));
    EXPECT_EQ(LiveModule(flash, kModule14Type), LiveModule(board_, kModule14Type));
    ExpectBracketsGiven();
}

// Refused pages are sent again after the NVM resource is taken anew; the fourth refusal of one write ends
// it, and the module update reports the module.
TEST_F(LorvoUpdateTest, RefusedPagesAreRetriedThreeTimes) {
    const struct {
        u32 refusals;
        HWA_STATUS write;
        HWA_STATUS update;
    } rows[] = {
        {3, HWA_SUCCESS, HWA_SUCCESS},
        {4, HWA_ADMIN_QUEUE_COMMAND_FAILED, HWA_FLASH_MODULE_UPDATE_FAILED | LORVO_NVM_MODULE_14},
    };
    const Bytes data(4096 + 100, 0x11);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refusals);
        Board(kMailbox, "fw_stall_opcode = 0x0703\nfw_stall_count = " + std::to_string(row.refusals));
        u32 size = static_cast<u32>(data.size());
        ASSERT_EQ(_HwaLorvoEraseFlashModuleFpa(handle_, LORVO_NVM_MODULE_14), HWA_SUCCESS);
        EXPECT_EQ(_HwaLorvoWriteFlashModule(handle_, LORVO_NVM_MODULE_14, const_cast<u8*>(data.data()), &size,
                                            HWA_LORVO_UPDATE_PRESERVE_FULL),
                  row.write);
        EXPECT_TRUE(Printed("Reacquire NVM semaphore"));
        EXPECT_EQ(Printed("ERROR: NVM module 14 write failed 0xC86A0A02"), row.write != HWA_SUCCESS);
        ExpectBracketsGiven();

        Board(kMailbox, "fw_stall_opcode = 0x0703\nfw_stall_count = " + std::to_string(row.refusals));
        EXPECT_EQ(HwaUpdateFlashModule(handle_, LORVO_NVM_MODULE_14, const_cast<u8*>(data.data()),
                                       static_cast<u32>(data.size())),
                  row.update);
        const Bytes live = LiveModule(Flash(), kModule14Type);
        if (row.update == HWA_SUCCESS) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), live.begin()));
        } else {
            EXPECT_TRUE(Printed("ERROR: NVM Module (14) update failed ()."));
            EXPECT_EQ(live, LiveModule(board_, kModule14Type)) << "the running copy stays";
            EXPECT_TRUE(Activations().empty());
        }
        ExpectBracketsGiven();
    }
}

// The single-module update activates the module it wrote, with full preservation.
TEST_F(LorvoUpdateTest, ModuleUpdateActivatesItsModule) {
    const struct {
        u32 module;
        u16 type;
        u8 activation;
    } rows[] = {
        {LORVO_NVM_MODULE_14, kModule14Type, LORVO_AQ_NVM_ACTIV_SEL_NVM},
        {LORVO_NVM_MODULE_OROM, kModule7Type, LORVO_AQ_NVM_ACTIV_SEL_OROM},
        {LORVO_NVM_MODULE_13, kModule13Type, LORVO_AQ_NVM_ACTIV_SEL_MOD13},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.module);
        Board(kRings);
        const Bytes data(4096, 0x42);
        ASSERT_EQ(HwaUpdateFlashModule(handle_, row.module, const_cast<u8*>(data.data()), 4096), HWA_SUCCESS);
        EXPECT_EQ(ModulesWritten(), std::vector<u16>{row.type});
        EXPECT_EQ(Activations(),
                  std::vector<u8>{static_cast<u8>(row.activation | LORVO_AQ_NVM_PRESERVE_ALL)});
        const Bytes live = LiveModule(Flash(), row.type);
        ASSERT_GE(live.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), live.begin()));
        EXPECT_EQ(OneValidBank(Flash()), "");
        ExpectBracketsGiven();
    }
}

// A module update is not a whole image: a shadow RAM whose checksum did not verify before it still does not
// afterwards (module 14 brings a shadow RAM of its own, and is left out).
TEST_F(LorvoUpdateTest, ModuleUpdateLeavesAChecksumThatDidNotVerifyFailing) {
    for (const u32 module : {LORVO_NVM_MODULE_OROM, LORVO_NVM_MODULE_13}) {
        SCOPED_TRACE(module);
        Board(kRings);
        Model().shadowRam()[0x200] = static_cast<u16>(Model().shadowRam()[0x200] + 0x0100);
        ASSERT_NE(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
        const Bytes data(4096, 0x42);
        ASSERT_EQ(HwaUpdateFlashModule(handle_, module, const_cast<u8*>(data.data()), 4096), HWA_SUCCESS);
        EXPECT_NE(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
    }
}

// Data at an offset inside a module: the live copy is read, the data put in, the whole module written.
TEST_F(LorvoUpdateTest, ModuleUpdateAtAnOffsetKeepsTheRest) {
    Board();
    Bytes data(16, 0x99);
    ASSERT_EQ(_HwaLorvoUpdateFlashModule(handle_, LORVO_NVM_MODULE_13, 100, data.data(), 16), HWA_SUCCESS);
    Bytes expected = LiveModule(board_, kModule13Type);
    std::copy(data.begin(), data.end(), expected.begin() + 100);
    EXPECT_EQ(LiveModule(Flash(), kModule13Type), expected);

    // Requests outside the module, and modules the engine does not update, write nothing.
    const struct {
        u32 module, offset, size;
        HWA_STATUS status;
    } refused[] = {
        {LORVO_NVM_MODULE_13, 4096, 1, HWA_FLASH_MODULE_UPDATE_FAILED | 13},
        {LORVO_NVM_MODULE_13, 4000, 97, HWA_FLASH_MODULE_UPDATE_FAILED | 13},
        {LORVO_NVM_MODULE_SR, 0, 16, HWA_FLASH_MODULE_UPDATE_FAILED},
        {5, 0, 16, HWA_FLASH_MODULE_UPDATE_FAILED | 5},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.module * 100000 + row.offset);
        Model().clearCommands();
        Bytes big(row.size, 0x77);
        EXPECT_EQ(_HwaLorvoUpdateFlashModule(handle_, row.module, row.offset, big.data(), row.size),
                  row.status);
        EXPECT_TRUE(Logged(LORVO_AQC_OPC_NVM_ERASE).empty());
        EXPECT_TRUE(Updates().empty());
    }
    EXPECT_TRUE(Printed("ERROR: Requested Offset + BufferSize overlaps module size 0x1000"));
    EXPECT_TRUE(Printed("Flash module unsupported or module == SHADOW RAM"));
    ExpectBracketsGiven();
}

// An erase the firmware reports as failed ends the update before any page is written.
TEST_F(LorvoUpdateTest, FailedEraseEndsTheUpdate) {
    Board(kRings, "nvm_event_retval = 5");
    Bytes data(4096, 0x42);
    EXPECT_EQ(_HwaLorvoEraseFlashModuleFpa(handle_, LORVO_NVM_MODULE_13), HWA_FLASH_ERASE_FAILED);
    EXPECT_TRUE(Printed("ERROR: NVM module 13 erase failed 0xC86A2025"));
    EXPECT_EQ(HwaUpdateFlashModule(handle_, LORVO_NVM_MODULE_13, data.data(), 4096),
              HWA_FLASH_MODULE_UPDATE_FAILED | 13);
    EXPECT_TRUE(Updates().empty());
    ExpectBracketsGiven();
}

// ---- whole images ----------------------------------------------------------------------------------------

TEST_F(LorvoUpdateTest, WholeImageUpdateWritesActivatesAndReportsTheReset) {
    const Bytes update = image::MakeFlash(UpdateImageLayout());
    const u8 all = LORVO_AQ_NVM_ACTIV_SEL_NVM | LORVO_AQ_NVM_ACTIV_SEL_OROM | LORVO_AQ_NVM_ACTIV_SEL_MOD13;
    // Without a preservation flag the activation keeps the selected fields.
    const u8 selected = LORVO_AQ_NVM_PRESERVE_SELECTED;
    const struct {
        const char* name;
        std::string keys;
        u32 flags;
        HWA_STATUS status;
        std::vector<u16> modules;
        u8 activation;
        std::vector<u64> progress;
    } rows[] = {
        {"power cycle",
         "",
         0,
         HWA_POWER_CYCLE_NEEDED,
         {kModule7Type, kModule13Type, kModule14Type},
         static_cast<u8>(all | selected),
         {33, 66, 100}},
        {"reboot",
         "update_perst = true",
         0,
         HWA_REBOOT_NEEDED,
         {kModule7Type, kModule13Type, kModule14Type},
         static_cast<u8>(all | selected),
         {33, 66, 100}},
        {"module 14 only",
         "",
         HWA_LORVO_UPDATE_SKIP_MODULE7 | HWA_LORVO_UPDATE_SKIP_MODULE13,
         HWA_POWER_CYCLE_NEEDED,
         {kModule14Type},
         static_cast<u8>(LORVO_AQ_NVM_ACTIV_SEL_NVM | selected),
         {100}},
        // The caller's activation bits do not make the first module's write activate on its own.
        {"caller's activation bit",
         "",
         HWA_LORVO_UPDATE_ACTIVATE_MODULE14 | HWA_LORVO_UPDATE_PRESERVE_FULL,
         HWA_POWER_CYCLE_NEEDED,
         {kModule7Type, kModule13Type, kModule14Type},
         static_cast<u8>(all | LORVO_AQ_NVM_PRESERVE_ALL),
         {33, 66, 100}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Board(kRings, row.keys);
        Bytes copy = update;
        EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, copy.data(), static_cast<u32>(copy.size()), row.flags,
                                             RecordProgress),
                  row.status);
        EXPECT_EQ(copy, update) << "the caller's image stays as given";
        EXPECT_EQ(ModulesWritten(), row.modules);
        EXPECT_EQ(Activations(), std::vector<u8>{row.activation});
        EXPECT_EQ(g_progress, row.progress);
        const Bytes flash = Flash();
        EXPECT_EQ(OneValidBank(flash), "");
        EXPECT_EQ(PfaWords(flash), PfaWords(board_)) << "the board's addresses stay";
        for (u16 type : {kModule7Type, kModule13Type, kModule14Type}) {
            const bool written = std::find(row.modules.begin(), row.modules.end(), type) != row.modules.end();
            EXPECT_EQ(LiveModule(flash, type), LiveModule(written ? update : board_, type)) << type;
        }
        u32 detail = 0;
        s32 failing = -1;
        if (row.modules.size() == 3) {
            EXPECT_EQ(
                HwaVerifyNvm(handle_, copy.data(), static_cast<u32>(copy.size()), &failing, &detail, NULL),
                HWA_SUCCESS);
        }
        ExpectBracketsGiven();
    }
}

// On the register mailbox the firmware's answer to an update does not say which reset the new main module
// needs: the update reports the one that covers both, a power cycle, rather than none.
TEST_F(LorvoUpdateTest, WholeImageUpdateOnTheMailboxReportsTheReset) {
    const Bytes update = image::MakeFlash(UpdateImageLayout());
    for (const char* keys : {"", "update_perst = true"}) {
        SCOPED_TRACE(keys);
        Board(kMailbox, keys);
        Bytes copy = update;
        EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, copy.data(), static_cast<u32>(copy.size()), 0, NULL),
                  HWA_POWER_CYCLE_NEEDED);
        EXPECT_TRUE(Printed("Required reset type: POR"));
        const Bytes flash = Flash();
        EXPECT_EQ(OneValidBank(flash), "");
        EXPECT_EQ(LiveModule(flash, kModule14Type), LiveModule(update, kModule14Type));
        EXPECT_EQ(PfaWords(flash), PfaWords(board_));
        ExpectBracketsGiven();
    }
}

// In firmware recovery the modules are written and left unactivated; the reset warning is kept.
TEST_F(LorvoUpdateTest, RecoveryModeWritesWithoutActivating) {
    Bytes update = image::MakeFlash(UpdateImageLayout());
    Board(kRings, "update_perst = true");
    Knobs().firmwareState = 0x0B;
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, update.data(), static_cast<u32>(update.size()), 0, NULL),
              HWA_REBOOT_NEEDED);
    EXPECT_TRUE(Printed("Recovery mode detected, skipping activation."));
    EXPECT_EQ(ModulesWritten(), (std::vector<u16>{kModule7Type, kModule13Type, kModule14Type}));
    EXPECT_TRUE(Activations().empty());
    EXPECT_EQ(LiveModule(Flash(), kModule14Type), LiveModule(board_, kModule14Type));
    ExpectBracketsGiven();
}

// ---- image checks ----------------------------------------------------------------------------------------

// What the check makes of an image whose signed header differs from the flash's in one field. The
// whole-image update keeps the board's identity checks even when the caller skips the check, which then
// leaves only the security revision to the firmware.
TEST_F(LorvoUpdateTest, ImageCheckRefusesAnImageOfAnotherBoard) {
    struct Row {
        const char* name;
        void (*change)(image::Layout&);
        u32 mask;
        HWA_STATUS validate;
        HWA_STATUS update;    // the whole-image update, which erases nothing when the check fails
        HWA_STATUS unchecked; // the same with the caller's flag to skip the check
        const char* message;
    };
    const Row rows[] = {
        {"LAD module id", [](image::Layout& l) { l.module14.header->moduleId = 0x0F; }, HWA_LORVO_CHECK_ALL,
         HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: LAD ModuleID for module 14 do not match"},
        {"module size", [](image::Layout& l) { l.module14.header->size = 0x3000; }, HWA_LORVO_CHECK_ALL,
         HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: Module Size for module 14 do not match"},
        {"device id", [](image::Layout& l) { l.module14.header->deviceId = 0xD121; }, HWA_LORVO_CHECK_ALL,
         HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: Device ID for module 14 do not match"},
        {"RSA key block", [](image::Layout& l) { l.module7.header->keyByte = 0x5D; }, HWA_LORVO_CHECK_ALL,
         HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: RSA Private Key for module 7 do not match"},
        {"lower security revision", [](image::Layout& l) { l.module14.header->securityRevision = 3; },
         HWA_LORVO_CHECK_ALL, HWA_LOWER_SECURITY_REVISION, HWA_LOWER_SECURITY_REVISION,
         HWA_POWER_CYCLE_NEEDED,
         "ERROR 0xC86A205A: Module 14 has Security Revision lower than one in running NVM"},
        {"higher security revision", [](image::Layout& l) { l.module14.header->securityRevision = 5; },
         HWA_LORVO_CHECK_ALL, HWA_SUCCESS, HWA_POWER_CYCLE_NEEDED, HWA_POWER_CYCLE_NEEDED,
         "FW enables sec_rev check"},
        // Module 7 is checked only when the mask asks for it.
        {"module 7 left out", [](image::Layout& l) { l.module7.header->moduleId = 0x08; },
         HWA_LORVO_CHECK_ALL & ~HWA_LORVO_CHECK_MODULE7, HWA_SUCCESS, HWA_FLASH_IMAGE_BAD,
         HWA_FLASH_IMAGE_BAD, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        image::Layout layout = UpdateImageLayout();
        row.change(layout);
        Bytes update = image::MakeFlash(layout);
        Board(kRings);
        EXPECT_EQ(
            HwaValidateImageForUpdate(handle_, row.mask, update.data(), static_cast<u32>(update.size())),
            row.validate);
        if (row.message != nullptr) {
            EXPECT_TRUE(Printed(row.message));
        }
        for (const u32 flags : {0u, HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK}) {
            SCOPED_TRACE(flags);
            const HWA_STATUS expected = flags == 0 ? row.update : row.unchecked;
            Board(kRings);
            Model().clearCommands();
            EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, update.data(), static_cast<u32>(update.size()),
                                                 flags, NULL),
                      expected);
            if (expected != HWA_POWER_CYCLE_NEEDED) {
                EXPECT_TRUE(Logged(LORVO_AQC_OPC_NVM_ERASE).empty());
                EXPECT_TRUE(Updates().empty());
                EXPECT_EQ(Flash(), board_);
            }
            ExpectBracketsGiven();
        }
    }
}

// An image or a module larger than what it goes into is refused before anything is erased or written: a
// whole image larger than the flash, an image's module 14 larger than the board's (its header claiming the
// board's size), a module update larger than the module.
TEST_F(LorvoUpdateTest, ImagesLargerThanTheirPlaceAreRefused) {
    const Bytes fits = image::MakeFlash(UpdateImageLayout(1));
    Bytes doubled = fits;
    doubled.resize(2 * fits.size(), 0xFF);
    image::Layout larger = UpdateImageLayout(2);
    larger.module14.header->size = 0x1000;
    const Bytes largerModule = image::MakeFlash(larger);
    const Bytes module(5000, 0x3C);
    const struct {
        const char* name;
        const Bytes* image; // a whole image, else the module update
        u32 flags;
        HWA_STATUS status;
        const char* message;
    } rows[] = {
        {"image twice the flash", &doubled, 0, HWA_PARAMETER_INVALID,
         "ERROR: Image size 0x400000 exceeds the flash size 0x200000."},
        {"image twice the flash, unchecked", &doubled, HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK,
         HWA_PARAMETER_INVALID, "ERROR: Image size 0x400000 exceeds the flash size 0x200000."},
        {"module 14 of two units", &largerModule, HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK, HWA_FLASH_IMAGE_BAD,
         "ERROR: Module 14 of 0x2000 bytes does not fit the flash's 0x1000."},
        {"5000-byte module 14", nullptr, 0, HWA_FLASH_MODULE_UPDATE_FAILED | LORVO_NVM_MODULE_14,
         "ERROR: Requested Offset + BufferSize overlaps module size 0x1000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Board(kRings, "", 1);
        Model().clearCommands();
        if (row.image != nullptr) {
            Bytes copy = *row.image;
            EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, copy.data(), static_cast<u32>(copy.size()),
                                                 row.flags, NULL),
                      row.status);
        } else {
            Bytes copy = module;
            EXPECT_EQ(HwaUpdateFlashModule(handle_, LORVO_NVM_MODULE_14, copy.data(),
                                           static_cast<u32>(copy.size())),
                      row.status);
        }
        EXPECT_TRUE(Printed(row.message));
        EXPECT_TRUE(Logged(LORVO_AQC_OPC_NVM_ERASE).empty());
        EXPECT_TRUE(Updates().empty());
        EXPECT_EQ(Flash(), board_);
        ExpectBracketsGiven();
    }
}

// An image cut short of its modules is refused before anything is erased.
TEST_F(LorvoUpdateTest, ImageWithoutItsModulesIsRefused) {
    Board(kRings);
    Bytes update = image::MakeFlash(UpdateImageLayout());
    // Too short for the banks' marks; module 7 past the end; module 7 begun and cut.
    const struct {
        u32 length;
        HWA_STATUS status;
    } rows[] = {
        {0x10001, HWA_FLASH_IMAGE_BAD}, {0x30000, HWA_PARAMETER_INVALID}, {0x80800, HWA_FLASH_IMAGE_BAD}};
    for (const auto& [length, status] : rows) {
        SCOPED_TRACE(length);
        Model().clearCommands();
        EXPECT_EQ(HwaValidateImageForUpdate(handle_, HWA_LORVO_CHECK_ALL, update.data(), length), status);
        EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, update.data(), length, 0, NULL), status);
        EXPECT_TRUE(Logged(LORVO_AQC_OPC_NVM_ERASE).empty());
        EXPECT_EQ(Flash(), board_);
    }
    EXPECT_TRUE(Printed("ERROR 0x1: Cannot get module 7 from image"));
    ExpectBracketsGiven();
}

// A firmware that does not enforce the security revision takes an older image, and the whole-image update
// follows it; one that enforces it has the update refuse the image unless the caller leaves the comparison
// to the firmware's activation.
TEST_F(LorvoUpdateTest, OlderImageFollowsTheFirmwaresRevisionCheck) {
    image::Layout layout = UpdateImageLayout();
    layout.module14.header->securityRevision = 3;
    Bytes update = image::MakeFlash(layout);
    const u32 size = static_cast<u32>(update.size());
    Board(kRings, "sec_rev_not_enforced = true");
    EXPECT_EQ(HwaValidateImageForUpdate(handle_, HWA_LORVO_CHECK_ALL, update.data(), size), HWA_SUCCESS);
    EXPECT_TRUE(Printed("Image Security Revision - 3 is lower than in a current NVM - 4"));
    EXPECT_TRUE(Printed("FW disables sec_rev check"));
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, update.data(), size, 0, NULL), HWA_POWER_CYCLE_NEEDED);
    EXPECT_EQ(LiveModule(Flash(), kModule14Type), LiveModule(update, kModule14Type));

    Board(kRings);
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, update.data(), size, 0, NULL), HWA_LOWER_SECURITY_REVISION);
    EXPECT_EQ(Flash(), board_);
    EXPECT_EQ(
        HwaWriteSharedFlashImageEx(handle_, update.data(), size, HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK, NULL),
        HWA_POWER_CYCLE_NEEDED);
    EXPECT_EQ(LiveModule(Flash(), kModule14Type), LiveModule(update, kModule14Type));

    // Once the board's minimum security revision is raised to the running module's, a firmware that
    // enforces it refuses to activate the older module even unchecked: the running image stays.
    board_ = BoardWithMinSecRev({0, 1, 0, 1, 0});
    PowerOn(board_);
    ASSERT_EQ(HwaUpdateMinimalSecurityRevision(handle_, HWA_LORVO_MIN_SEC_REV_MODULE14), HWA_SUCCESS);
    const Bytes raised = Flash();
    PowerOn(raised);
    EXPECT_EQ(
        HwaWriteSharedFlashImageEx(handle_, update.data(), size, HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK, NULL),
        HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Printed("ERROR: Activation failed"));
    EXPECT_EQ(LiveModule(Flash(), kModule14Type), LiveModule(raised, kModule14Type));
    EXPECT_EQ(OneValidBank(Flash()), "");
}

TEST_F(LorvoUpdateTest, ImageType) {
    Board();
    Bytes headered(64, 0);
    const u8 marker[] = {0x5A, 0xA5, 0xF0, 0x0F};
    std::memcpy(headered.data() + 16, marker, 4);
    Bytes zeros(20, 0);
    const struct {
        const char* name;
        u8* image;
        u32 length;
        HWA_STATUS status;
        u32 type;
    } rows[] = {
        {"none", nullptr, 20, HWA_PARAMETER_INVALID, 0},
        {"19 bytes", headered.data(), 19, HWA_PARAMETER_INVALID, 0},
        {"20 zeros", zeros.data(), 20, HWA_SUCCESS, 2},
        {"marked", headered.data(), 20, HWA_SUCCESS, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        u32 type = 0;
        EXPECT_EQ(HwaGetFlashImageType(handle_, row.image, row.length, &type), row.status);
        EXPECT_EQ(type, row.type);
    }
    u32 start = 0;
    EXPECT_EQ(_HwaLorvoGetFlashVerifyStartOffset(handle_, headered.data(), 64, &start), HWA_SUCCESS);
    EXPECT_EQ(start, 4096u);
    EXPECT_EQ(_HwaLorvoGetFlashVerifyStartOffset(handle_, zeros.data(), 20, &start), HWA_SUCCESS);
    EXPECT_EQ(start, 0u);
}

// The verification compares modules 7, 13 and 14, a type-1 image from 4096 bytes in, and names the
// first module that differs.
TEST_F(LorvoUpdateTest, VerifyNvmNamesTheModuleThatDiffers) {
    Board();
    Bytes same = board_;
    Bytes headered(4096, 0);
    const u8 marker[] = {0x5A, 0xA5, 0xF0, 0x0F};
    std::memcpy(headered.data() + 16, marker, 4);
    headered.insert(headered.end(), board_.begin(), board_.end());
    Bytes other = image::MakeFlash(UpdateImageLayout());
    s32 failing = -1;
    u32 detail = 0;
    EXPECT_EQ(
        HwaVerifyNvm(handle_, same.data(), static_cast<u32>(same.size()), &failing, &detail, RecordProgress),
        HWA_SUCCESS);
    EXPECT_EQ(failing, -1);
    EXPECT_EQ(
        HwaVerifyNvm(handle_, headered.data(), static_cast<u32>(headered.size()), &failing, &detail, NULL),
        HWA_SUCCESS);
    EXPECT_NE(HwaVerifyNvm(handle_, other.data(), static_cast<u32>(other.size()), &failing, &detail, NULL),
              HWA_SUCCESS);
    EXPECT_EQ(failing, static_cast<s32>(LORVO_NVM_MODULE_OROM));
    EXPECT_TRUE(Printed("ERROR: module 7 verification failed"));
    ExpectBracketsGiven();
}

// ---- minimum security revision ----------------------------------------------------------------------------

// A board whose PFA ends with TLV 0x130 of `words` data words.
Bytes BoardWithMinSecRev(std::vector<u16> data) {
    image::Layout layout = UpdateBoard();
    const std::vector<u16> sr = image::MakeShadowRam(layout);
    const std::size_t length = sr[image::kPfa];
    layout.set.push_back({image::kPfa, static_cast<u16>(length + 2 + data.size())});
    layout.set.push_back({image::kPfa + length, HWA_LORVO_PFA_TLV_MIN_SEC_REV});
    layout.set.push_back({image::kPfa + length + 1, static_cast<u16>(data.size())});
    for (std::size_t i = 0; i < data.size(); i++) {
        layout.set.push_back({image::kPfa + length + 2 + i, data[i]});
    }
    return image::MakeFlash(layout);
}

TEST_F(LorvoUpdateTest, MinimumSecurityRevision) {
    const struct {
        const char* name;
        std::vector<u16> tlv;
        u64 flags;
        HWA_STATUS status;
        std::vector<u16> after; // empty: the TLV as it was
    } rows[] = {
        {"four words", {0, 0, 0, 0}, HWA_LORVO_MIN_SEC_REV_MODULE14, HWA_MIN_SEC_REV_NOT_UPDATED, {}},
        {"module 14 equal", {0, 4, 0, 0, 0}, HWA_LORVO_MIN_SEC_REV_MODULE14, HWA_SUCCESS, {1, 4, 0, 0, 0}},
        {"module 14 above", {0, 5, 0, 0, 0}, HWA_LORVO_MIN_SEC_REV_MODULE14, HWA_MIN_SEC_REV_NOT_UPDATED, {}},
        {"both",
         {0, 1, 0, 2, 0, 0x1234},
         HWA_LORVO_MIN_SEC_REV_MODULE14 | HWA_LORVO_MIN_SEC_REV_MODULE7,
         HWA_SUCCESS,
         {3, 4, 0, 4, 0, 0x1234}},
        {"module 7 only", {0, 9, 0, 2, 0}, HWA_LORVO_MIN_SEC_REV_MODULE7, HWA_SUCCESS, {2, 9, 0, 4, 0}},
        {"other flag", {0, 0, 0, 0, 0}, 0x0001, HWA_PARAMETER_INVALID, {}},
        {"no flag", {0, 0, 0, 0, 0}, 0, HWA_PARAMETER_INVALID, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        board_ = BoardWithMinSecRev(row.tlv);
        PowerOn(board_);
        EXPECT_EQ(HwaUpdateMinimalSecurityRevision(handle_, row.flags), row.status);
        const Bytes flash = Flash();
        const std::optional<image::Tlv> tlv = image::FindTlv(LoadedSr(flash), HWA_LORVO_PFA_TLV_MIN_SEC_REV);
        ASSERT_TRUE(tlv.has_value());
        const std::vector<u16> sr = LoadedSr(flash);
        const std::vector<u16> stored(sr.begin() + tlv->at, sr.begin() + tlv->at + tlv->words);
        EXPECT_EQ(stored, row.after.empty() ? row.tlv : row.after);
        EXPECT_EQ(OneValidBank(flash), "");
        if (row.status != HWA_SUCCESS) {
            EXPECT_EQ(flash, board_);
        }
        EXPECT_EQ(Printed("Releasing Tools Q"), row.status != HWA_PARAMETER_INVALID);
        ExpectBracketsGiven();
    }
}

// The operations that take the flash ownership for themselves give it back before they answer: a release
// the firmware refuses fails them (the change made under it stays), the resource stays this adapter's,
// and the next operation that takes it gives it back.
TEST_F(LorvoUpdateTest, ARefusedReleaseFailsTheOperationAndTheNextGivesItBack) {
    constexpr u16 kNvmResource = 1;
    constexpr u16 kOpReleaseResource = 0x0009;
    const struct {
        const char* name;
        std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    } rows[] = {
        {"minimum security revision",
         [](HWA_ADAPTER_HANDLE h) { return HwaUpdateMinimalSecurityRevision(h, HWA_LORVO_MIN_SEC_REV_MODULE14); }},
        {"module erase", [](HWA_ADAPTER_HANDLE h) { return _HwaLorvoEraseFlashModuleFpa(h, LORVO_NVM_MODULE_OROM); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        board_ = BoardWithMinSecRev({0, 4, 0, 0, 0});
        PowerOn(board_);
        Model().refusals().arm({.opcode = kOpReleaseResource});
        EXPECT_NE(row.run(handle_), HWA_SUCCESS);
        Model().refusals().disarm();
        EXPECT_EQ(Model().resourceHolder(kNvmResource), hwasim::lorvo::Holder::Host);
        EXPECT_EQ(Interface()->FlashOwnershipHeld, HWA_LORVO_OWNERSHIP_RELEASE_OWED);
        EXPECT_EQ(row.run(handle_), HWA_SUCCESS);
        EXPECT_EQ(Model().resourceHolder(kNvmResource), hwasim::lorvo::Holder::None);
        EXPECT_EQ(Interface()->FlashOwnershipHeld, HWA_LORVO_OWNERSHIP_NONE);
    }
}

// ---- the update workaround and image buffers -------------------------------------------------------------

// A firmware version text that reports the one early debug firmware.
HWA_STATUS EarlyDebugFirmware(HWA_ADAPTER_HANDLE, void* version) {
    std::strcpy(static_cast<char*>(version), "FW:1.7 API:1.3 DBG");
    return HWA_SUCCESS;
}

// The board's address TLVs go into the shadow-RAM image that module 14 carries; a TLV the image holds at
// another length stops it.
TEST_F(LorvoUpdateTest, WorkaroundCopiesTheBoardsAddressesIntoModule14) {
    Board(kMailbox, "", 17);
    const Bytes update = image::MakeFlash(UpdateImageLayout(17));
    Bytes module = LiveModule(update, kModule14Type);
    ASSERT_EQ(_HwaLorvoApplyUpdateWorkaround(handle_, module.data(), static_cast<u32>(module.size())),
              HWA_SUCCESS);
    std::vector<u16> carried((module.size() - LORVO_IMAGE_MOD14_SR_OFFSET) / 2);
    std::memcpy(carried.data(), module.data() + LORVO_IMAGE_MOD14_SR_OFFSET, carried.size() * 2);
    const std::vector<u16> device = LoadedSr(board_);
    for (u16 type : {image::kTlvLan, image::kTlvSan, image::kTlvRdma}) {
        SCOPED_TRACE(type);
        const std::optional<image::Tlv> mine = image::FindTlv(carried, type);
        const std::optional<image::Tlv> theirs = image::FindTlv(device, type);
        ASSERT_TRUE(mine && theirs);
        EXPECT_TRUE(std::equal(device.begin() + theirs->at, device.begin() + theirs->at + theirs->words,
                               carried.begin() + mine->at));
    }

    image::Layout shorter = UpdateImageLayout(17);
    shorter.lan.resize(1);
    Bytes other = LiveModule(image::MakeFlash(shorter), kModule14Type);
    EXPECT_EQ(_HwaLorvoApplyUpdateWorkaround(handle_, other.data(), static_cast<u32>(other.size())),
              HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(_HwaLorvoApplyUpdateWorkaround(handle_, nullptr, 4096), HWA_PARAMETER_INVALID);
}

// The board's PFA as another agent lengthens it after its length was first read.
HWA_STATUS (*g_readEeprom16)(HWA_ADAPTER_HANDLE, u32, u16*) = nullptr;
u32 g_pfaLengthReads = 0;
HWA_STATUS GrowingPfa(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    const HWA_STATUS status = g_readEeprom16(handle, word, value);
    if (status == HWA_SUCCESS && word == image::kPfa && ++g_pfaLengthReads > 1) {
        *value = static_cast<u16>(*value + 64);
    }
    return status;
}

// The board's PFA is read once, into a block of the length that read found: a length that grows between
// reads cannot have more words copied than the block holds.
TEST_F(LorvoUpdateTest, WorkaroundReadsTheBoardsPfaOnce) {
    Board(kMailbox, "", 17);
    g_readEeprom16 = Adapter()->Functions.ReadEeprom16;
    g_pfaLengthReads = 0;
    Adapter()->Functions.ReadEeprom16 = GrowingPfa;
    Bytes module = LiveModule(image::MakeFlash(UpdateImageLayout(17)), kModule14Type);
    EXPECT_EQ(_HwaLorvoApplyUpdateWorkaround(handle_, module.data(), static_cast<u32>(module.size())),
              HWA_SUCCESS);
    Adapter()->Functions.ReadEeprom16 = g_readEeprom16;
    EXPECT_GE(g_pfaLengthReads, 1u);
    std::vector<u16> carried((module.size() - LORVO_IMAGE_MOD14_SR_OFFSET) / 2);
    std::memcpy(carried.data(), module.data() + LORVO_IMAGE_MOD14_SR_OFFSET, carried.size() * 2);
    const std::vector<u16> device = LoadedSr(board_);
    const std::optional<image::Tlv> mine = image::FindTlv(carried, image::kTlvLan);
    const std::optional<image::Tlv> theirs = image::FindTlv(device, image::kTlvLan);
    ASSERT_TRUE(mine && theirs);
    EXPECT_TRUE(std::equal(device.begin() + theirs->at, device.begin() + theirs->at + theirs->words,
                           carried.begin() + mine->at));
    ExpectBracketsGiven();
}

// The whole-image update with a debug firmware running (which asks for a power cycle): the flash then holds
// the image's modules as the live copies, one bank that loads with the board's addresses and kept words, and
// nothing changed outside the written modules' two copies and the banks.
TEST_F(LorvoUpdateTest, DebugFirmwareImageUpdateLeavesAFlashThatVerifies) {
    Board(kRings, "debug_firmware = true");
    ASSERT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVO_NVM_MODE_DEBUG);
    Bytes update = image::MakeFlash(UpdateImageLayout());
    const HWA_STATUS status =
        HwaWriteSharedFlashImageEx(handle_, update.data(), static_cast<u32>(update.size()), 0, NULL);
    ASSERT_TRUE(status == HWA_SUCCESS || status == HWA_POWER_CYCLE_NEEDED) << std::hex << status;
    const Bytes after = Flash();
    const std::vector<u16> written = ModulesWritten();
    ASSERT_FALSE(written.empty());
    std::vector<image::Copy> copies;
    for (const u16 type : written) {
        SCOPED_TRACE(type);
        EXPECT_EQ(LiveModule(after, type), LiveModule(update, type)) << "the module as the image has it";
        for (const Bytes* flash : {static_cast<const Bytes*>(&board_), &after}) {
            if (const std::optional<image::Copy> live = image::LiveCopy(LoadedSr(*flash), type)) {
                copies.push_back(*live);
            }
        }
    }
    EXPECT_EQ(OneValidBank(after), "");
    EXPECT_EQ(PfaWords(after), PfaWords(board_)) << "the board's addresses and kept words";
    ASSERT_EQ(after.size(), board_.size());
    for (std::size_t i = 2 * image::kBankBytes; i < after.size(); i++) {
        const bool inCopy = std::any_of(copies.begin(), copies.end(),
                                        [i](const image::Copy& c) { return i >= c.at && i < c.at + c.bytes; });
        if (!inCopy && after[i] != board_[i]) {
            ADD_FAILURE() << "byte 0x" << std::hex << i << " changed outside the modules written";
            break;
        }
    }
}

// With the early debug firmware and flag 0x0100 module 14 is patched (in a copy), written and activated
// without preservation, and the shadow-RAM checksum is brought up to date.
TEST_F(LorvoUpdateTest, WorkaroundPathOfTheWholeImageUpdate) {
    Board(kRings, "", 17);
    Adapter()->Functions.GetFirmwareVersion = EarlyDebugFirmware;
    Bytes update = image::MakeFlash(UpdateImageLayout(17));
    const Bytes given = update;
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, update.data(), static_cast<u32>(update.size()),
                                         HWA_LORVO_UPDATE_ALLOW_WORKAROUND | HWA_LORVO_UPDATE_PRESERVE_FULL,
                                         NULL),
              HWA_POWER_CYCLE_NEEDED);
    EXPECT_TRUE(Printed("Velt FW version alpha 2 or alpha 2.1 or Vesp alpha detected"));
    EXPECT_EQ(update, given);
    for (const Update& u : Updates()) {
        if (u.module == kModule14Type) {
            EXPECT_EQ(u.flags & LORVO_AQ_NVM_PRESERVATION_MASK, 0) << u.offset;
        }
    }
    const std::vector<u8> activations = Activations();
    ASSERT_FALSE(activations.empty());
    EXPECT_EQ(activations.back() & LORVO_AQ_NVM_PRESERVATION_MASK, 0);
    EXPECT_FALSE(Logged(LORVO_AQC_OPC_NVM_CHECKSUM).empty());
    const Bytes live = LiveModule(Flash(), kModule14Type);
    std::vector<u16> carried((live.size() - LORVO_IMAGE_MOD14_SR_OFFSET) / 2);
    std::memcpy(carried.data(), live.data() + LORVO_IMAGE_MOD14_SR_OFFSET, carried.size() * 2);
    const std::optional<image::Tlv> lan = image::FindTlv(carried, image::kTlvLan);
    ASSERT_TRUE(lan.has_value());
    EXPECT_EQ(carried[lan->at], LoadedSr(board_)[image::FindTlv(LoadedSr(board_), image::kTlvLan)->at]);
    EXPECT_EQ(OneValidBank(Flash()), "");
    ExpectBracketsGiven();
}

TEST_F(LorvoUpdateTest, ChecksumInBufferFixesTheValidBank) {
    Board();
    for (image::Banks banks : {image::Banks::Bank0, image::Banks::Bank1}) {
        SCOPED_TRACE(static_cast<int>(banks));
        image::Layout layout = UpdateBoard();
        layout.banks = banks;
        layout.badChecksum = true;
        Bytes flash = image::MakeFlash(layout);
        ASSERT_FALSE(image::ChecksumGood(LoadedSr(flash)));
        ASSERT_EQ(_HwaLorvoUpdateChecksumInBuffer(handle_, flash.data(), static_cast<u32>(flash.size())),
                  HWA_SUCCESS);
        EXPECT_EQ(OneValidBank(flash), "");
    }
    Bytes none = image::MakeFlash([] {
        image::Layout l = UpdateBoard();
        l.banks = image::Banks::Both;
        return l;
    }());
    EXPECT_NE(_HwaLorvoUpdateChecksumInBuffer(handle_, none.data(), static_cast<u32>(none.size())),
              HWA_SUCCESS);
    EXPECT_TRUE(Printed("ERROR: Failed to get active ShadowRam"));
    Bytes shortImage(0x10000, 0);
    EXPECT_NE(_HwaLorvoUpdateChecksumInBuffer(handle_, shortImage.data(), 0x10000), HWA_SUCCESS);
}

// ---- switches --------------------------------------------------------------------------------------------

TEST_F(LorvoUpdateTest, PxeAndPhyDebugSwitches) {
    Board();
    const std::size_t before = kestrup_test::RegisterWritesTo(LORVO_PXE_MODE).size();
    EXPECT_EQ(_HwaLorvoSetPxeMode(handle_, TRUE), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(LORVO_PXE_MODE).size(), before);
    EXPECT_EQ(_HwaLorvoSetPxeMode(handle_, FALSE), HWA_SUCCESS);
    const std::vector<u32> writes = kestrup_test::RegisterWritesTo(LORVO_PXE_MODE);
    ASSERT_EQ(writes.size(), before + 1);
    EXPECT_EQ(writes.back(), 1u);
    EXPECT_EQ(_HwaLorvoSetPxeMode(nullptr, FALSE), HWA_PARAMETER_INVALID);

    const struct {
        BOOLEAN enable, extended;
        u8 mode;
    } rows[] = {{TRUE, FALSE, 0x10}, {TRUE, TRUE, 0x30}, {FALSE, FALSE, 0}, {FALSE, TRUE, 0}};
    for (const auto& row : rows) {
        Model().clearCommands();
        EXPECT_EQ(_HwaLorvoSetPhyDebugMode(handle_, row.enable, row.extended), HWA_SUCCESS);
        const auto sent = Logged(LORVO_AQC_OPC_PHY_DEBUG);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Param8(sent[0], 0), static_cast<u8>(HwaGetPortNumber(handle_)));
        EXPECT_EQ(Param8(sent[0], 3), row.mode);
    }
    EXPECT_EQ(_HwaLorvoSetPhyDebugMode(nullptr, TRUE, FALSE), HWA_PARAMETER_INVALID);
    PowerOn(board_, "fw_return_code = 5\nfw_return_opcode = 0x0622");
    EXPECT_EQ(_HwaLorvoSetPhyDebugMode(handle_, TRUE, FALSE), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    ExpectBracketsGiven();
}

} // namespace
} // namespace lorvotest
