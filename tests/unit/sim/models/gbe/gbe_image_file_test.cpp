// The gigabit models and their image files: a change the file cannot take fails as the hardware's
// write fails (the hub's flash cycle ends with the error bit, the EEPROM's program cycle is undone)
// and is said once on standard error; image files whose size does not fit the device, a key that
// cannot apply and an image made anew are said too, in the machine log and, when they matter to the
// run, on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gbe_fixture.h"
#include "gbe/gbe_image.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_g129_model.h"
#include "gbe/gbe_legacy_model.h"
#include "scratch.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool LogHas(Machine& m, const std::string& part) {
    for (const std::string& line : m.logLines())
        if (Contains(line, part))
            return true;
    return false;
}

// While `<image>.tmp` is a folder, no write-back of the image can succeed (as root too).
void BlockWriteBack(const GbeMachine& g) {
    fs::create_directory(g.nvmPath().string() + ".tmp");
}
void UnblockWriteBack(const GbeMachine& g) {
    fs::remove(g.nvmPath().string() + ".tmp");
}

TEST(GbeImageFile, HubCyclesThatChangeTheFlashFailWhileTheImageCannotBeWritten) {
    const std::vector<std::uint8_t> image = BuildHubImage(HubImageSpec{});
    GbeMachine g("gbe-hub", "", &image);
    FlashDriver f{g};
    BlockWriteBack(g);

    testing::internal::CaptureStderr();
    EXPECT_EQ(f.cycle(FlashDriver::kErase, 0x1000, 0) & 0x3, 0x3) << "done with the error bit";
    EXPECT_EQ(f.cycle(FlashDriver::kWrite, 0x1000, 4, 0x12345678) & 0x3, 0x3);
    std::uint32_t word = 0;
    EXPECT_EQ(f.cycle(FlashDriver::kRead, 0x0000, 4, 0, &word) & 0x3, 0x1) << "reads go on";
    EXPECT_EQ(word, 0xAA00u | std::uint32_t(0xC900) << 16);
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string said = "cannot write " + g.nvmPath().string() +
                             ": Is a directory; flash program and erase "
                             "cycles fail";
    EXPECT_EQ(err, "simulated machine: " + said + " (0000:00:1f.6)\n") << "said once";
    EXPECT_TRUE(LogHas(*g.m, "0000:00:1f.6: " + said));
    EXPECT_EQ(g.hub().flashCounts().errors, 2u);
    EXPECT_EQ(g.hub().modifyingCycles(), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(g.hub().store().data(), g.hub().store().data() + image.size()), image)
        << "the flash did not change";

    // Once the file can be written again, the next cycle does its work.
    UnblockWriteBack(g);
    EXPECT_EQ(f.cycle(FlashDriver::kErase, 0x1000, 0) & 0x3, 0x1);
    EXPECT_EQ(g.hub().modifyingCycles(), 1u);
}

TEST(GbeImageFile, EepromProgramCycleTheFileCannotTakeIsUndone) {
    constexpr std::uint32_t kEewr = 0x102C;
    GbeMachine g("gbe-eeprom");
    const std::uint16_t before = g.eeprom().word(7);
    BlockWriteBack(g);

    testing::internal::CaptureStderr();
    g.wr(kEewr, 0xCAFEu << 16 | 7 << 2 | 1);
    g.wr(kEewr, 0xBEEFu << 16 | 8 << 2 | 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.eeprom().word(7), before) << "the part keeps what the file holds";
    EXPECT_EQ(err, "simulated machine: cannot write " + g.nvmPath().string() +
                       ": Is a directory; program cycles fail (0000:00:1f.6)\n");

    UnblockWriteBack(g);
    g.wr(kEewr, 0xCAFEu << 16 | 7 << 2 | 1);
    EXPECT_EQ(g.eeprom().word(7), 0xCAFE);
    EXPECT_EQ(WordAt(g.nvmFile().data(), 7), 0xCAFE) << "written back at once";
}

// The oldest chips' part, written through the bit-banged lines, fails alike.
TEST(GbeImageFile, LegacyProgramCycleTheFileCannotTakeIsUndone) {
    GbeMachine g("gbe-legacy", "chip = \"g104\"\naddress_bits = 6");
    ASSERT_TRUE(g.m);
    auto& legacy = dynamic_cast<GbeLegacyModel&>(*g.m->model(kBdf));
    const std::uint16_t before = legacy.word(0x10);
    EecLines e{g};
    e.request();
    e.select(true);
    e.out(0x13, 5); // write enable (EWEN)
    e.out(0, 4);
    e.select(false);
    auto write = [&](std::uint16_t value) {
        e.select(true);
        e.out(0x5, 3); // start bit and WRITE
        e.out(0x10, 6);
        e.out(value, 16);
        e.select(false);
        g.advanceUs(20000);
    };
    BlockWriteBack(g);

    testing::internal::CaptureStderr();
    write(0x5A5A);
    write(0x6B6B);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(legacy.word(0x10), before) << "the part keeps what the file holds";
    EXPECT_EQ(err, "simulated machine: cannot write " + g.nvmPath().string() +
                       ": Is a directory; program cycles fail (0000:00:1f.6)\n");

    UnblockWriteBack(g);
    write(0x5A5A);
    EXPECT_EQ(legacy.word(0x10), 0x5A5A);
    EXPECT_EQ(WordAt(g.nvmFile().data(), 0x10), 0x5A5A) << "written back at once";
}

// The g124 class keeps its image the same way: a change the file cannot take is undone.
TEST(GbeImageFile, G124ChangeTheFileCannotTakeIsUndone) {
    GbeMachine g("gbe-g124", "eeprom_words = 1024");
    ASSERT_TRUE(g.m);
    auto& g124 = dynamic_cast<GbeG124Model&>(*g.m->model(kBdf));
    const std::uint16_t before = g124.word(0x10);
    BlockWriteBack(g);

    testing::internal::CaptureStderr();
    g124.setWord(0x10, 0x5A5A);
    g124.setWord(0x10, 0x6B6B);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g124.word(0x10), before) << "the part keeps what the file holds";
    EXPECT_EQ(err, "simulated machine: cannot write " + g.nvmPath().string() +
                       ": Is a directory; program cycles fail (0000:00:1f.6)\n");

    UnblockWriteBack(g);
    g124.setWord(0x10, 0x5A5A);
    EXPECT_EQ(g124.word(0x10), 0x5A5A);
    EXPECT_EQ(WordAt(g.nvmFile().data(), 0x10), 0x5A5A) << "written back at once";
}

// The g129's flash fails alike: while its image file cannot be written, a flash update never reports done
// and leaves the banks as they are, a software-sequenced erase fails (bit 31) and a whole-flash erase does
// not start; said once. Once the file can be written again the flash takes changes.
TEST(GbeImageFile, G129FlashCyclesFailWhileTheImageCannotBeWritten) {
    constexpr std::uint32_t kEec = 0x0010, kFla = 0x001C, kFlswCtrl = 0x12048, kFlswCount = 0x12050;
    constexpr std::uint32_t kUpdate = 1u << 23, kBank1Valid = 1u << 25, kUpdateDone = 1u << 26;
    constexpr std::uint32_t kFlswErase = 2u << 24, kFlswAccepted = 1u << 28, kFlswFailed = 1u << 31;
    GbeMachine g("gbe-g129", "locked = false\nfla_erase_ms = 5\nupdate_us = 100");
    ASSERT_TRUE(g.m);
    auto& g129 = dynamic_cast<GbeG129Model&>(*g.m->model(kBdf));
    const std::vector<std::uint8_t> before(g129.flash().begin(), g129.flash().end());
    BlockWriteBack(g);

    testing::internal::CaptureStderr();
    g.wr(kEec, kUpdate);
    g.advanceUs(1000);
    EXPECT_EQ(g.rd(kEec) & (kUpdateDone | kBank1Valid), 0u) << "not done, bank 0 still the valid one";
    g.wr(kFlswCount, 4);
    g.wr(kFlswCtrl, kFlswErase); // the sector at 0, bank 0
    EXPECT_EQ(g.rd(kFlswCtrl) & (kFlswAccepted | kFlswFailed), kFlswFailed);
    g.wr(kFla, 1u << 31);
    EXPECT_EQ(g.rd(kFla) & (1u << 30), 0u) << "no erase runs";
    g.advanceUs(20000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g129.flash().begin())) << "the flash did not change";
    EXPECT_EQ(g129.flashUpdates(), 0u);
    EXPECT_EQ(g129.flaErases(), 0u);
    EXPECT_EQ(err, "simulated machine: cannot write " + g.nvmPath().string() +
                       ": Is a directory; flash program, erase and update cycles fail (0000:00:1f.6)\n")
        << "said once";

    UnblockWriteBack(g);
    g.wr(kFlswCtrl, kFlswErase); // the sector at 0, bank 0
    EXPECT_EQ(g.rd(kFlswCtrl) & (kFlswAccepted | kFlswFailed), kFlswAccepted);
    g.advanceUs(20000);
    EXPECT_EQ(g129.flashWord(0), 0xFFFF);
    EXPECT_EQ(g.nvmFile().at(0), 0xFF) << "written back";
}

// Image files whose size does not fit the device are warnings: the hub's region changes, an EEPROM
// reads erased words past a short file and leaves the end of a long one alone.
TEST(GbeImageFile, ImageSizesThatDoNotFitTheDeviceAreSaid) {
    const std::vector<std::uint8_t> hub = BuildHubImage(HubImageSpec{});
    struct Case {
        const char* model;
        std::size_t bytes;
        std::string said; // in the machine log
        bool warning;     // also on standard error
    } cases[] = {
        {"gbe-hub", 3000,
         "nvm: image of 3000 bytes, shorter than the smallest LAN region (4096 bytes); the rest reads as "
         "erased "
         "flash (0xFF)",
         true},
        {"gbe-hub", 5000,
         "nvm: image of 5000 bytes; the LAN region is its first 4096 bytes (a multiple of 4 KiB, at most 128 "
         "KiB)",
         true},
        {"gbe-hub", 8192, "", false},
        {"gbe-eeprom", 100, "nvm: image of 100 bytes for an EEPROM of 256 words; the rest reads 0xFF", true},
        {"gbe-eeprom", 1000,
         "nvm: image of 1000 bytes for an EEPROM of 256 words; the part uses the first 512 bytes", true},
        {"gbe-eeprom", 512, "", false},
        {"gbe-legacy", 100, "nvm: image of 100 bytes for an EEPROM of 64 words; the rest reads 0xFF", true},
        {"gbe-legacy", 128, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ", " + std::to_string(c.bytes) + " bytes");
        std::vector<std::uint8_t> image(c.bytes, 0xFF);
        std::copy(hub.begin(), hub.begin() + std::min(c.bytes, hub.size()), image.begin());
        testing::internal::CaptureStderr();
        GbeMachine g(c.model, "", &image);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(g.m);
        if (c.said.empty()) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_TRUE(LogHas(*g.m, "0000:00:1f.6: " + c.said));
        EXPECT_EQ(err, c.warning ? "simulated machine: " + c.said + " (0000:00:1f.6)\n" : "");
        EXPECT_EQ(g.nvmFile(), image) << "loading changes no image";
    }
}

TEST(GbeImageFile, KeysThatCannotApplyAndImagesMadeAnewAreWarnings) {
    // The image holds its own address: the key's applies to a new image only.
    HubImageSpec spec;
    spec.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    const std::vector<std::uint8_t> image = BuildHubImage(spec);
    testing::internal::CaptureStderr();
    { GbeMachine g("gbe-hub", "mac = \"00:AA:00:C9:3E:01\"", &image); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "simulated machine: mac: the image holds 02:00:00:00:00:01; the key's 00:AA:00:C9:3E:01 "
              "applies to a new "
              "image only (0000:00:1f.6)\n");

    // The oldest chips' EEPROM likewise.
    EepromImageSpec legacySpec;
    legacySpec.size = 64;
    legacySpec.mac = spec.mac;
    const std::vector<std::uint8_t> legacyImage = BuildEepromImage(legacySpec);
    testing::internal::CaptureStderr();
    { GbeMachine g("gbe-legacy", "mac = \"00:AA:00:C9:3E:01\"", &legacyImage); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "simulated machine: mac: the image holds 02:00:00:00:00:01; the key's 00:AA:00:C9:3E:01 "
              "applies to a new image only (0000:00:1f.6)\n");

    // The description names an image that is not there: perhaps a typo, so it is said.
    testing::internal::CaptureStderr();
    GbeMachine g("gbe-hub");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        err,
        "simulated machine: nvm: no image 'nvm.bin'; the model's default image stands in, kept in memory "
        "until a write saves it (" +
            fs::weakly_canonical(g.nvmPath()).string() + ") (0000:00:1f.6)\n");
    EXPECT_TRUE(g.nvmFile().empty()) << "no image until the first write";
    EXPECT_EQ(g.hub().store().bytes(), BuildHubImage(HubImageSpec{}));
    // Every line also goes to the machine's log file.
    EXPECT_TRUE(Contains(kestrup_test::ReadFile(g.dir / "state" / "machine.log"),
                         "0000:00:1f.6: nvm: no image 'nvm.bin'"));
}

} // namespace
