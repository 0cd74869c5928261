// The fourth generation's flash modules against the model: the module tables on the device and in a
// combination image, the validation of an image against the running NVM, module updates through the free
// provisioning area with the firmware's switch, and whole combination-image writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_api2.h"
#include "hwastatus.h"
#include "tundro_flash_fixture.h"

namespace tundro_t105_flash_test {

using tundroflash::FlashTest;
using tundroflash::Header;
using tundroflash::kFirmwareAt;
using tundroflash::kFlashBytes;
using tundroflash::kFpaAt;
using tundroflash::kModule12At;
using tundroflash::kModule9At;
using tundroflash::kOptionRomAt;
using tundroflash::T105Layout;
namespace img = hwasim::xgbe::image;

// Exercises the flash-module operations of the t105 and t106 on a simulated flash. A test builds
// an image from a layout, boots a chip on it with Start, and then looks at module offsets, flash
// contents, debug messages and the flash commands issued. Most module updates share one path: the
// new copy is written into the free area, the firmware authenticates it, and module and free area
// exchange their pointers, so a module's offset changes with a successful write. The function here
// answers a programming mode of 1, which one test installs to show that image validation is then
// skipped.
u32 FirmwareValidMode(HWA_ADAPTER_HANDLE) {
    return 1;
}

// Adds lookups by module number to the shared flash fixture. In this file 0 is the shadow RAM, 7
// the option ROM, 20 the firmware and 29 the free area (FPA).
class T105Flash : public FlashTest {
  protected:
    // The offset counts from the module's current start, so after a switch the same call reads the
    // new copy.
    std::vector<u8> ModuleBytes(u32 module, u32 offset, u32 bytes) {
        std::vector<u8> data(bytes, 0);
        EXPECT_EQ(HwaReadFlashModule(handle_, module, offset, data.data(), bytes), 0u) << module;
        return data;
    }
    // The start value keeps a failed lookup from passing as offset 0, which is the right answer
    // for module 0.
    u32 Offset(u32 module) {
        u32 offset = 0xDEADBEEF;
        EXPECT_EQ(HwaGetFlashModuleOffset(handle_, module, &offset), 0u) << module;
        return offset;
    }
    // Looked at without the read that would hand the register semaphore to the reader.
    u32 SwFwSync() { return Model().registers().peek(TUNDRO_SW_FW_SYNC); }
};

TEST_F(T105Flash, ModuleSizesAndOffsetsOnTheDevice) {
    Start("t105", img::MakeFlash(T105Layout()));
    const std::vector<std::pair<u32, u32>> sizes = {{0, 0x4000},  {7, 0x1000}, {9, 0x1000}, {12, 2048},
                                                    {20, 0x1000}, {21, 8192},  {29, 0x1000}};
    for (const auto& [module, bytes] : sizes) {
        u32 size = 0;
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, module, &size), 0u) << module;
        EXPECT_EQ(size, bytes) << module;
    }
    u32 size = 0;
    EXPECT_EQ(HwaGetFlashModuleSize(handle_, 5, &size), 1u);
    EXPECT_EQ(Offset(20), kFirmwareAt);
    EXPECT_EQ(Offset(29), kFpaAt);
    EXPECT_EQ(Offset(9), kModule9At);
    EXPECT_EQ(Offset(12), kModule12At);
    EXPECT_EQ(Offset(7), kOptionRomAt);
    EXPECT_EQ(Offset(0), 0u);
    // A copy of the shadow RAM into the flash switches the valid bank.
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    // A bank is 0x4000 bytes long, so the second one starts where the first ends.
    EXPECT_EQ(Offset(0), 0x4000u);
    // A pointer without bit 15 is a byte offset.
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x4D, 0x0B80), 0u);
    // With bit 15 set, the rest of the word counts 4-KB units, so 0x8009 would mean 0x9000. Here
    // 0x0B80 is used as it stands.
    EXPECT_EQ(Offset(12), 0x0B80u);

    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x05, 0xFFFF), 0u);
    u32 offset = 0;
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 7, &offset), 0xC86A2038u);
    EXPECT_TRUE(Contains(capture.Lines(), "Shadow RAM pointer corrupted!"));
    EXPECT_FALSE(HwaIsFlashModuleSupported(handle_, 7)) << "an option ROM whose place cannot be read";
    EXPECT_TRUE(HwaIsFlashModuleSupported(handle_, 12));
    // The size query above does answer for module 21 on this chip, so a known size does not show
    // that a module is supported.
    EXPECT_FALSE(HwaIsFlashModuleSupported(handle_, 21));
    // The firmware's size depends on the free area's size word, so damage to that word shows when
    // module 20 is asked for.
    ASSERT_EQ(HwaWriteEeprom16(handle_, img::kFpaSizeWord, 0xFFFF), 0u);
    EXPECT_EQ(HwaGetFlashModuleSize(handle_, 20, &size), 0xC86A2038u);
    EXPECT_TRUE(Contains(capture.Lines(), "Shadow RAM FPA size corrupted!"));
}

TEST_F(T105Flash, ModulesOfACombinationImage) {
    struct Case {
        const char* name;
        // Changes the layout before the image is built, whereas the next field alters the finished
        // bytes, for example to cut the image short.
        std::function<void(img::FlashLayout&)> layout;
        std::function<void(std::vector<u8>&)> image;
        u32 module;
        HWA_STATUS status;
        u32 at;    // where the module starts in the image
        u32 bytes; // and its size
        const char* message;
    };
    const auto none = [](img::FlashLayout&) {};
    const auto same = [](std::vector<u8>&) {};
    // Two banks take 0x8000 bytes, so 0x7FFF is one byte too few. Cutting the image to 0xA800
    // keeps the banks with their pointers but ends before module 9 does. The second-bank rows show
    // that the pointers come from whichever bank is valid.
    const Case cases[] = {
        {"firmware", none, same, 20, 0, kFirmwareAt, 0x1000, ""},
        {"shadow RAM", none, same, 0, 0, 0, 0x4000, ""},
        {"too small", none, [](std::vector<u8>& i) { i.resize(0x7FFF); }, 20, 0xC86A2010u, 0, 0,
         "Given image is too small!"},
        {"no valid bank", none, [](std::vector<u8>& i) { i[0] = 0xFF; }, 20, 0xC86A2010u, 0, 0,
         "No valid Shadow RAM bank found in image!"},
        {"second bank", [](img::FlashLayout& l) { l.secondBank = true; }, same, 0, 0, 0x4000, 0x4000, ""},
        {"second bank's pointers", [](img::FlashLayout& l) { l.secondBank = true; }, same, 9, 0, kModule9At,
         0x1000, ""},
        {"option ROM switched off", [](img::FlashLayout& l) { l.bank.set.emplace_back(0x10, 0x0800); }, same,
         7, 0xC86A2036u, 0, 0, ""},
        {"empty pointer", [](img::FlashLayout& l) { l.modules.erase(l.modules.begin() + 1); }, same, 9,
         0xC86A2036u, 0, 0, "Pointer for module 9 is empty"},
        {"past the end", none, [](std::vector<u8>& i) { i.resize(0xA800); }, 9, 0xC86A2010u, 0, 0,
         "Corrupted image detected!"},
    };
    Start("t105", img::MakeFlash(T105Layout()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        img::FlashLayout layout = T105Layout();
        c.layout(layout);
        std::vector<u8> image = img::MakeFlash(layout);
        c.image(image);
        u8* start = NULL;
        u32 bytes = 0xFFFF;
        kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
        EXPECT_EQ(
            HwaGetModuleFromComboImage(handle_, c.module, image.data(), u32(image.size()), &start, &bytes),
            c.status);
        const std::vector<std::string> lines = capture.Lines();
        if (c.status == 0) {
            // The result points into the caller's image and is no copy, so it is good only while
            // that vector lives unchanged.
            EXPECT_EQ(start, image.data() + c.at);
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_TRUE(Contains(lines, "Error: _HwaT105GetModuleFromComboImage returned"));
            EXPECT_TRUE(Contains(lines, c.message)) << c.message;
        }
    }
}

TEST_F(T105Flash, ValidationComparesHeadersWithTheRunningNvm) {
    struct Case {
        const char* name;
        std::function<void(img::FlashLayout&)> change;
        HWA_STATUS status;
        const char* message;
    };
    // Finds a module by id, whatever its position. An id missing from the layout would silently
    // change the first module instead, so a new case must use one the layout has.
    const auto module = [](img::FlashLayout& l, unsigned id) -> img::FlashModule& {
        for (img::FlashModule& m : l.modules)
            if (m.id == id)
                return m;
        return l.modules.front();
    };
    // Module bodies may differ, and the security revision may stay or rise (6 passes) but not fall
    // (4 gives 0xC86A205A). A different module id, size, device id, key or free-area size gives
    // 0xC86A2010.
    const Case cases[] = {
        {"the same image", [](img::FlashLayout&) {}, 0, ""},
        {"other module bodies", [](img::FlashLayout& l) { l.modules[0].fill = 0x11; }, 0, ""},
        {"a newer firmware", [&](img::FlashLayout& l) { module(l, 20).header.securityRevision = 6; }, 0, ""},
        {"an older firmware", [&](img::FlashLayout& l) { module(l, 20).header.securityRevision = 4; },
         0xC86A205Au, "Module 20 has Security Revision lower than one in running NVM"},
        {"another module id", [&](img::FlashLayout& l) { module(l, 9).header.moduleId = 99; }, 0xC86A2010u,
         "LAD ModuleID for module 9 do not match"},
        {"another size", [&](img::FlashLayout& l) { module(l, 12).header.size = 0x800; }, 0xC86A2010u,
         "Module Size for module 12 do not match"},
        {"another device", [&](img::FlashLayout& l) { module(l, 7).header.deviceId = 0x4321; }, 0xC86A2010u,
         "Device ID for module 7 do not match"},
        {"another key", [&](img::FlashLayout& l) { module(l, 20).header.keyByte = 0x4C; }, 0xC86A2010u,
         "RSA Private Key for module 20 do not match"},
        {"another FPA size", [](img::FlashLayout& l) { l.fpaUnits = 2; }, 0xC86A2010u,
         "FPA Module 29 size mismatch"},
    };
    // All cases run twice, the second time with update behaviour 3, which turns just the
    // older-firmware refusal into success and leaves the mismatches refused.
    for (const char* keys : {"", "fw_update_behavior = 3\n"}) {
        Start("t105", img::MakeFlash(T105Layout()), keys);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + keys);
            img::FlashLayout layout = T105Layout();
            c.change(layout);
            std::vector<u8> image = img::MakeFlash(layout);
            kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
            // The update behaviour 3 lets an older module in.
            const bool allowed = c.status == 0xC86A205Au && std::string(keys).empty() == false;
            EXPECT_EQ(HwaValidateImageForUpdate(handle_, 0xFFFFFFFF, image.data(), u32(image.size())),
                      allowed ? 0u : c.status);
            if (c.status != 0 && !allowed) {
                EXPECT_TRUE(Contains(capture.Lines(), c.message));
            }
        }
    }
    // Checks not asked for are not made.
    img::FlashLayout layout = T105Layout();
    layout.modules[0].header.moduleId = 98;
    std::vector<u8> image = img::MakeFlash(layout);
    // The wrong id is still in the image; it passes because the bit for that check is taken out of
    // the mask.
    EXPECT_EQ(HwaValidateImageForUpdate(handle_, 0xFFFFFFFF & ~HWA_T105_CHECK_MODULE_ID, image.data(),
                                        u32(image.size())),
              0u);
}

TEST_F(T105Flash, AModuleUpdateGoesThroughTheFreeAreaAndTheFirmwareSwitch) {
    Start("t105", img::MakeFlash(T105Layout()));
    // The port's address as the shadow RAM holds it, not yet copied into the flash: the new firmware
    // starts without it.
    const u16 mac0 = 0x7A7A;
    ASSERT_EQ(HwaWriteEeprom16(handle_, img::kLanCoreBlock[0] + 1, mac0), 0u);
    const std::vector<u8> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Read before the update, because afterwards module 20 means the new copy.
    const std::vector<u8> before = ModuleBytes(20, 0, 0x1000);
    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    ASSERT_EQ(_HwaT105UpdateFlashModule(handle_, 20, 0x100, const_cast<u8*>(data.data()), u32(data.size())),
              0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "Upgrading NVM module - redirecting writes to 1st free area"));
    EXPECT_TRUE(Contains(lines, "Writing new image to free area"));
    EXPECT_TRUE(Contains(lines, "Reverting MAC Address and RW words"));

    // The firmware now runs the copy written into the old FPA; the old firmware is the FPA.
    EXPECT_EQ(Offset(20), kFpaAt);
    EXPECT_EQ(Offset(29), kFirmwareAt);
    // Only bytes 0x100 to 0x10F are new. As the switch replaces the whole module, the other bytes
    // must have been carried over from the old copy.
    std::vector<u8> expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 0x100);
    EXPECT_EQ(ModuleBytes(20, 0, 0x1000), expected) << "the whole module, the new bytes merged in";
    EXPECT_EQ(Word(img::kLanCoreBlock[0] + 1), mac0) << "the device's address restored after the switch";
    EXPECT_EQ(SwFwSync() & TUNDRO_SWFW_IMAGE_UPDATE, 0u) << "no update left marked in progress";

    // 0x0FF8 + 16 = 0x1008 runs 8 bytes past the end of the 0x1000-byte module.
    EXPECT_EQ(_HwaT105UpdateFlashModule(handle_, 20, 0x0FF8, const_cast<u8*>(data.data()), u32(data.size())),
              0xC86A2010u);
    EXPECT_EQ(_HwaT105UpdateFlashModule(handle_, 5, 0, const_cast<u8*>(data.data()), 16), 1u);
}

TEST_F(T105Flash, ModuleWritesTheFirmwareRefusesOrAnotherAgentHolds) {
    const std::vector<u8> module(0x1000, 0x33);
    const u32 bytes = u32(module.size());
    {
        SCOPED_TRACE("another agent is updating");
        // The mark for an update in progress is already held elsewhere. The write has to give up
        // before it touches the flash, and must not clear a mark it did not set.
        Start("t105", img::MakeFlash(T105Layout()), "swfw_other_port = 0x200\n");
        kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
        EXPECT_EQ(_HwaT105WriteFlashModule(handle_, 9, module.data(), &bytes), 0xC86A2044u);
        EXPECT_TRUE(Contains(capture.Lines(),
                             "Another image update in progress, wait until it's finished and retry"));
        EXPECT_TRUE(Commands().empty()) << "nothing written";
        EXPECT_NE(SwFwSync() & TUNDRO_SWFW_IMAGE_UPDATE, 0u) << "the other agent's mark stays";
    }
    {
        SCOPED_TRACE("the firmware refuses the module");
        Start("t105", img::MakeFlash(T105Layout()), "fw_authenticate_status = 2\n");
        // The firmware judges the module only once it lies in the free area, so a refusal comes
        // after that area was overwritten and its old contents have to be written back.
        const std::vector<u8> before = Flash(kFpaAt, 0x1000);
        EXPECT_EQ(_HwaT105WriteFlashModule(handle_, 9, module.data(), &bytes), 0xC86A2039u);
        EXPECT_EQ(Offset(9), kModule9At) << "the old module stays current";
        EXPECT_EQ(Flash(kFpaAt, 0x1000), before) << "the FPA put back as it was";
        EXPECT_EQ(SwFwSync() & TUNDRO_SWFW_IMAGE_UPDATE, 0u);
    }
    {
        SCOPED_TRACE("a module bigger than the FPA");
        Start("t105", img::MakeFlash(T105Layout()));
        kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
        // One byte more than the free area holds, and also more than the buffer behind it, so the
        // size must be refused before the data is read.
        const u32 big = 0x1001;
        EXPECT_EQ(_HwaT105WriteFlashModule(handle_, 9, module.data(), &big), 0xC86A203Fu);
        EXPECT_TRUE(Contains(capture.Lines(), "Module too big for provisioning area."));
    }
    {
        // Nothing written into the free area would make its stale copy current in the module's place.
        SCOPED_TRACE("an empty module");
        Start("t105", img::MakeFlash(T105Layout()));
        // The direct write answers 1 and the update 0xC86A2051, but neither may get as far as the
        // pointer exchange.
        const u32 none = 0;
        EXPECT_EQ(_HwaT105WriteFlashModule(handle_, 9, module.data(), &none), 1u);
        EXPECT_EQ(_HwaT105UpdateFlashModule(handle_, 9, 0, const_cast<u8*>(module.data()), 0), 0xC86A2051u);
        EXPECT_TRUE(Commands().empty()) << "nothing written or authenticated";
        EXPECT_EQ(Offset(9), kModule9At);
    }
    {
        SCOPED_TRACE("module 9 passes its version word on");
        // This block has no Start of its own and relies on the empty writes above having changed
        // nothing. Bytes 1534 and 1535 hold the version high byte first, so 0x12 and 0x34 arrive
        // in word 0x19 as 0x1234.
        std::vector<u8> phy = module;
        phy[1534] = 0x12;
        phy[1535] = 0x34;
        ASSERT_EQ(_HwaT105WriteFlashModule(handle_, 9, phy.data(), &bytes), 0u);
        EXPECT_EQ(Word(0x19), 0x1234);
        EXPECT_EQ(Offset(9), kFpaAt);
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u) << "the version word under a valid checksum";
    }
    {
        // Module 12's pointer word lies outside the checksummed words, the FPA's inside: the firmware's
        // exchange of the two moves the checksum.
        SCOPED_TRACE("module 12 switched");
        Start("t105", img::MakeFlash(T105Layout()));
        const std::vector<u8> small(2048, 0x44);
        const u32 smallBytes = u32(small.size());
        ASSERT_EQ(_HwaT105WriteFlashModule(handle_, 12, small.data(), &smallBytes), 0u);
        EXPECT_EQ(Offset(12), kFpaAt);
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    }
}

TEST_F(T105Flash, ACombinationImageReplacesEveryModuleAndKeepsTheDeviceFpaWords) {
    Start("t105", img::MakeFlash(T105Layout()));
    const u16 mac0 = Word(img::kLanCoreBlock[0] + 1);
    // The fill goes up by one from module to module, starting at 0x70, so the bytes read back tell
    // which module of the image they came from.
    img::FlashLayout layout = T105Layout(0x70);
    layout.bank.lan = {{{0x02, 0x11, 0x11, 0, 0, 0x20}, {0x02, 0x11, 0x11, 0, 0, 0x21}}};
    std::vector<u8> image = img::MakeFlash(layout);
    ASSERT_EQ(
        HwaWriteSharedFlashImageEx(handle_, image.data(), u32(image.size()), 0, tundroflash::RecordProgress),
        0u);
    // Asserted first because the range built below needs five entries. Later reports are allowed
    // and not compared.
    ASSERT_GE(tundroflash::ProgressHeard().size(), 5u);
    EXPECT_EQ(
        std::vector<u64>(tundroflash::ProgressHeard().begin(), tundroflash::ProgressHeard().begin() + 5),
        (std::vector<u64>{0, 25, 50, 75, 100}))
        << "after each of the four modules";
    std::vector<u8> authenticated;
    // Command 0x34 has the firmware authenticate a module, and the low byte of its address carries
    // a code for it, such as 0xFE for module 7 or 1 for module 20.
    for (const auto& c : Model().flashCommands()) {
        if (c.command == 0x34) {
            authenticated.push_back(u8(c.address));
        }
    }
    EXPECT_EQ(authenticated, (std::vector<u8>{0xFE, 5, 6, 1})) << "modules 7, 9, 12 and 20 in order";
    const std::vector<std::pair<u32, u8>> fills = {{20, 0x70}, {9, 0x71}, {12, 0x72}};
    for (const auto& [module, fill] : fills) {
        EXPECT_EQ(ModuleBytes(module, 0x300, 4), (std::vector<u8>(4, fill))) << module;
    }
    // The shadow RAM is the image's, with the device's addresses and the FPA as the firmware left it:
    // the one place no module is in now.
    EXPECT_EQ(Word(img::kLanCoreBlock[0] + 1), mac0);
    // Each module written takes the free area's place and leaves its old place as the next free
    // area: module 7 goes into the original area, module 9 to where 7 was, and so on. A module
    // whose pointer still named the area would be overwritten by the next update.
    const u32 fpa = Offset(29);
    for (u32 module : {7u, 9u, 12u, 20u}) {
        EXPECT_NE(Offset(module), fpa) << module;
    }
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
}

TEST_F(T105Flash, AnOlderImageIsWrittenOnlyWithoutValidation) {
    Start("t105", img::MakeFlash(T105Layout()));
    img::FlashLayout layout = T105Layout(0x70);
    // Revision 1 is below the running firmware's, since even 4 counts as older in the validation
    // test.
    layout.modules[0].header.securityRevision = 1;
    std::vector<u8> image = img::MakeFlash(layout);
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), u32(image.size()), 0, NULL), 0xC86A205Au);
    // Command 0x32 is the flash write. The loop rules out just that one, as a refused image may
    // still cause other commands.
    for (const auto& c : Commands()) {
        EXPECT_NE(c.command, 0x32) << "nothing written";
    }
    ASSERT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), u32(image.size()),
                                         HWA_T105_WRITE_SKIP_VALIDATION, NULL),
              0u);
    EXPECT_EQ(ModuleBytes(20, 0x300, 1), (std::vector<u8>{0x70}));

    // Outside the normal programming mode the image is never validated.
    Start("t105", img::MakeFlash(T105Layout()));
    // Installed after Start, so that it lands in the function table of the adapter just opened.
    // The image is still the one with revision 1, and it now passes with no flags set.
    Adapter()->Functions.GetNvmProgrammingMode = FirmwareValidMode;
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), u32(image.size()), 0, NULL), 0u);
}

TEST_F(T105Flash, AModuleTheFirmwareRefusesEndsTheImageWrite) {
    Start("t105", img::MakeFlash(T105Layout()), "fw_authenticate_status = 2\n");
    std::vector<u8> image = img::MakeFlash(T105Layout(0x70));
    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    // Module 7 comes first in the writing order, so a firmware that refuses every module stops the
    // write there, and the message names 7.
    EXPECT_EQ(HwaWriteFlashImage(handle_, image.data(), u32(image.size()), NULL), 0xC86A2F07u)
        << "the option ROM first";
    EXPECT_TRUE(Contains(capture.Lines(), "Error: Problem updating module 7"));
}

TEST_F(T105Flash, AT106WritesItsOwnModules) {
    // The t106 has no modules 9 and 12, and module 21 where the image has one; its FPA holds 8 KB.
    const img::FlashLayout layout = tundroflash::T106Layout();
    Start("t106_x", img::MakeFlash(layout));
    img::FlashLayout next = layout;
    next.modules[0].fill = 0x60;
    next.modules[1].fill = 0x61;
    next.modules.push_back(tundroflash::Module(21, 0xE000, 0x62));
    // Module 9 is given the same place as module 21, so its fill 0x63 covers 0x62. That is why
    // 0x63 is expected in the free area at the end, and it also shows that a module unknown to the
    // t106 is not authenticated as such.
    next.modules.push_back(tundroflash::Module(9, 0xE000, 0x63));
    std::vector<u8> image = img::MakeFlash(next);
    // Module 21 shares the FPA's pointer word: the image's first bank names it.
    std::vector<u16> bank(img::kBankBytes / 2);
    // The image holds words low byte first, so the bytes 0x34, 0x12 make 0x1234. They are gathered
    // into words because the checksum helper works on words.
    for (u32 w = 0; w < bank.size(); w++) {
        bank[w] = u16(image[2 * w] | image[2 * w + 1] << 8);
    }
    // The helper takes a word address, hence the division: byte 0xE000 is word 0x7000.
    bank[0x40] = img::ModulePointer(0xE000 / 2);
    img::SetChecksum(bank, img::NvmClass::T105);
    // Only the pointer word 0x40 and the checksum word 0x3F differ from the image, so only these
    // two go back.
    for (u32 w : {0x3Fu, 0x40u}) {
        image[2 * w] = u8(bank[w]);
        image[2 * w + 1] = u8(bank[w] >> 8);
    }
    ASSERT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), u32(image.size()),
                                         HWA_T105_WRITE_SKIP_VALIDATION, NULL),
              0u);
    std::vector<u8> authenticated;
    for (const auto& c : Model().flashCommands()) {
        if (c.command == 0x34) {
            authenticated.push_back(u8(c.address));
        }
    }
    EXPECT_EQ(authenticated, (std::vector<u8>{0xFE, 1, 4})) << "modules 7, 20 and 21";
    EXPECT_EQ(ModuleBytes(20, 0x300, 1), (std::vector<u8>{0x60}));
    EXPECT_EQ(ModuleBytes(7, 0x300, 1), (std::vector<u8>{0x61}));
    // Module 21 is not exchanged with the free area: both use pointer word 0x40, so the area
    // itself is the module's place. By then it lies where the firmware was before module 20 was
    // switched.
    EXPECT_EQ(Flash(Offset(29), 1), (std::vector<u8>{0x63})) << "module 21 went into the FPA";
}

} // namespace tundro_t105_flash_test

namespace tundro_t105_flash_test {

// The free area's pointer (word 0x40) and size (word 0x41) come from the device: an area that an erase
// would round into the banks, onto a running module or past the part is refused before anything is
// erased, for every module written through it.
TEST_F(T105Flash, AFreeAreaReachingTheBanksOrAModuleIsRefusedUntouched) {
    struct Case {
        const char* what;
        u16 pointer;
        u16 units;
    };
    // The second number is the area's size in 4-KB units. 0x8009 with 2 units covers 0x9000 to
    // 0xAFFF and so runs into module 9, while 0x800F with 2 covers 0xF000 to 0x10FFF and leaves
    // the part. 0x8010 is 0x10000, the first byte after it.
    const Case cases[] = {
        {"pointer 0: shadow-RAM bank 0", 0x0000, 1},
        {"the second bank", 0x8004, 1},
        {"the running firmware's place", 0x8008, 1},
        {"one unit too large: reaches module 9", 0x8009, 2},
        {"a byte pointer whose sector reaches module 9", 0x9800, 1},
        {"a byte pointer rounded down onto the firmware", 0x8F00, 1},
        {"past the end of the part", 0x8010, 1},
        {"the last unit and one more", 0x800F, 2},
        {"the largest size", 0x8009, 0x7FFF},
    };
    const std::vector<u8> data(0x1000, 0x33);
    // 0x800 bytes fit even an area of one unit, so a refusal comes from where the area lies and
    // not from the size of the module.
    const u32 bytes = 0x800;
    for (const Case& c : cases) {
        for (u32 module : {20u, 9u, 12u}) {
            SCOPED_TRACE(std::string(c.what) + ", module " + std::to_string(module));
            Start("t105", img::MakeFlash(T105Layout()));
            ASSERT_EQ(HwaWriteEeprom16(handle_, 0x40, c.pointer), 0u);
            ASSERT_EQ(HwaWriteEeprom16(handle_, img::kFpaSizeWord, c.units), 0u);
            // Taken after the two words are changed, so the comparison covers the module write
            // alone.
            const std::vector<u8> before = Flash(0, kFlashBytes);
            Commands();
            // This is the status an empty pointer word gives too: an unusable area counts as a
            // corrupted shadow RAM.
            EXPECT_EQ(_HwaT105WriteFlashModule(handle_, module, data.data(), &bytes), 0xC86A2038u);
            EXPECT_TRUE(Commands().empty()) << "nothing erased, written or switched";
            EXPECT_TRUE(Flash(0, kFlashBytes) == before);
            EXPECT_EQ(Word(0x40), c.pointer);
        }
    }
    // The sound area next to them still takes a module.
    Start("t105", img::MakeFlash(T105Layout()));
    // The same data and size succeed with the layout's own pointer and size words, so the refusals
    // above are due to those words.
    EXPECT_EQ(_HwaT105WriteFlashModule(handle_, 9, data.data(), &bytes), 0u);
    EXPECT_EQ(Offset(9), kFpaAt);
}

// A checksum that did not hold before a module update is not made to hold by it: the update changes
// pointer words and module 9's version word, not the damaged word.
TEST_F(T105Flash, AModuleUpdateLeavesADamagedChecksumDamaged) {
    const std::vector<u8> data(0x800, 0x44);
    const u32 bytes = u32(data.size());
    // Both modules lead the update to adjust the checksum: module 12 because its pointer word is
    // outside the checksummed words, module 9 through its version word, which becomes 0x4444 from
    // bytes 1534 and 1535.
    for (u32 module : {12u, 9u}) {
        SCOPED_TRACE(module);
        Start("t105", img::MakeFlash(T105Layout()));
        // Flipping bits 0 and 8 changes the word whatever it held, so the sum no longer comes out.
        // The assertion after it makes sure the test starts from a damaged checksum.
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x30, u16(Word(0x30) ^ 0x0101)), 0u);
        ASSERT_NE(HwaVerifyEepromChecksum(handle_), 0u);
        ASSERT_EQ(_HwaT105WriteFlashModule(handle_, module, data.data(), &bytes), 0u);
        EXPECT_EQ(Offset(module), kFpaAt) << "the module was switched";
        // A checksum computed afresh during the update would verify here and hide the damage in
        // word 0x30. The update may move it only by the difference its own changes make.
        EXPECT_NE(HwaVerifyEepromChecksum(handle_), 0u);
    }
}

} // namespace tundro_t105_flash_test

namespace tundro_t105_flash_test {

// The t106 has no modules 9 and 12: words 0x04 and 0x4D of its shadow RAM are the image's data, which a
// combination image brings in; the firmware's, the option ROM's and the FPA's words stay the device's.
TEST_F(T105Flash, AT106TakesTheImagesWordsWhereItHasNoModule) {
    const img::FlashLayout layout = tundroflash::T106Layout();
    Start("t106_x", img::MakeFlash(layout));
    // These values differ from the 0x1234 and 0x5678 put into the image below, so words wrongly
    // kept from the device would show.
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x04, 0x0AAA), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x4D, 0x0BBB), 0u);
    // Also copies the shadow RAM into the flash, so both hold the two words under a valid checksum
    // before the image is written.
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    const u16 firmware = Word(0x3A);
    const u16 optionRom = Word(0x05);
    std::vector<u8> image = img::MakeFlash(layout);
    std::vector<u16> bank(img::kBankBytes / 2);
    for (u32 w = 0; w < bank.size(); w++) {
        bank[w] = u16(image[2 * w] | image[2 * w + 1] << 8);
    }
    bank[0x04] = 0x1234;
    bank[0x4D] = 0x5678;
    img::SetChecksum(bank, img::NvmClass::T105);
    for (u32 w = 0; w < bank.size(); w++) {
        image[2 * w] = u8(bank[w]);
        image[2 * w + 1] = u8(bank[w] >> 8);
    }
    ASSERT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), u32(image.size()),
                                         HWA_T105_WRITE_SKIP_VALIDATION, NULL),
              0u);
    EXPECT_EQ(Word(0x04), 0x1234);
    EXPECT_EQ(Word(0x4D), 0x5678);
    // The option ROM is written first and takes the old free area, the firmware then takes the
    // option ROM's old place, and the firmware's old place is left as the free area. The image's
    // own words for these three must not overwrite that result.
    EXPECT_NE(Word(0x3A), firmware) << "the firmware switched, its pointer the device's";
    EXPECT_EQ(Word(0x40), firmware) << "the old firmware is the FPA";
    EXPECT_NE(Word(0x05), optionRom);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
}

} // namespace tundro_t105_flash_test
