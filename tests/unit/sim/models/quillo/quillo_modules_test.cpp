// The "quillo" firmware's flash modules on flashes the image maker builds: reads through a module's
// pointer word from its live copy, the erase of a whole area that takes only what the following update
// rewrites, update events naming the module's area, the EMP reset after an EMP image update, the power
// cut counting each erase and program cycle, capability 128, and the host's own flash writes (the window
// and the EMP byte registers) in blank and debug mode only.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillo_flash_image.h"
#include "quillo_module_rig.h"
#include "quillo_rig.h"

namespace quillo_modules_test {

using namespace quillo_test;
namespace img = hwasim::quillo::image;

TEST(QuilloModules, ReadsAnswerFromTheModulesPlaceAndItsLiveCopy) {
    img::Layout structured = SmallStructured();
    structured.find(img::kFpa32)->secondCopyLive = true; // the NVM bank's second copy
    img::Layout flat = img::FlatLayout();
    flat.flashBytes = 0x400000;
    flat.srWords = 2048;
    flat.find(7)->secondCopyLive = true;
    flat.find(img::kNvmBank)->data = {0x42};

    struct Case {
        const img::Layout* layout;
        std::uint8_t pointer;
        std::uint32_t offset;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        // The EMP image's version, stored with its halves swapped; its start header's module id.
        {&structured, 0x0B, 0x3C8, {0x06, 0x00, 0x01, 0x00}},
        {&structured, 0x0B, 0x3C, {0x01, 0x00, 0x00, 0x00}},
        {&structured, 0x40, 0x3C8, {0x06, 0x00, 0x01, 0x00}}, // the area the EMP image lies in
        // An 8 KB module inside FPA 30, through its own pointer and through the area's.
        {&structured, 0x0E, 0x10, {0xA5, 0xA5}},
        {&structured, 0x46, 0x2010, {0xA5, 0xA5}},
        // Control word bit 5: the NVM bank answers from its second copy.
        {&structured, 0x42, 0x100, {0xAE}},
        // A flat NVM: word 0x05 names module 7's second copy; the NVM bank's first copy is live.
        {&flat, 0x44, 0x100, {0xA7}},
        {&flat, 0x42, 0x0, {0x42, 0xAE}},
    };
    for (const Case& c : cases) {
        ModuleRig rig(*c.layout, "", false);
        EXPECT_EQ(rig.read(c.pointer, c.offset, std::uint16_t(c.want.size())), c.want)
            << "pointer 0x" << std::hex << int(c.pointer) << " offset 0x" << c.offset;
    }
    // With both copies in place, the first of a module kept twice is not what is read.
    ModuleRig rig(structured, "", false);
    const img::Module& bank = *structured.find(img::kFpa32);
    EXPECT_EQ(rig.at(bank.at + 0x100), 0xFF);
    EXPECT_EQ(rig.at(bank.at + bank.bytes + 0x100), 0xAE);
}

TEST(QuilloModules, AnAreaEraseTakesOnlyWhatTheUpdateThatFollowsRewrites) {
    const img::Layout layout = SmallStructured();
    ModuleRig rig(layout);
    const std::uint32_t m3 = layout.find(3)->at, m5 = layout.find(5)->at, m6 = layout.find(6)->at;

    ASSERT_EQ(rig.erase(0x46), 0);
    const Descriptor erased = rig.event(AqSet::Tools, 0);
    EXPECT_EQ(Get16(erased, 2), aq::kNvmErase);
    EXPECT_EQ(erased[17], 0x46);
    ASSERT_TRUE(rig.model().openArea());
    EXPECT_EQ(rig.model().openArea()->begin, layout.find(img::kFpa30)->at);
    EXPECT_EQ(rig.model().openArea()->end, layout.find(img::kFpa30)->at + 0x20000);
    EXPECT_EQ(rig.at(m5), 0xA5) << "nothing erased before the update reaches it";

    // Module 5 (8 KB) in two commands: each sector erased, then programmed with exactly the new bytes.
    ASSERT_EQ(rig.update(0x0E, 0, Filled(0x1000, 0x11), false), 0);
    EXPECT_EQ(rig.at(m5 + 0x1000), 0xA5) << "the second sector is not reached yet";
    ASSERT_EQ(rig.update(0x0E, 0x1000, Filled(0x1000, 0x12), true), 0);
    EXPECT_EQ(rig.at(m5), 0x11);
    EXPECT_EQ(rig.at(m5 + 0x1FFF), 0x12);
    EXPECT_EQ(rig.at(m3 + 0x1FFF), 0xA3) << "the module before keeps its bytes";
    EXPECT_EQ(rig.at(m6), 0xA6) << "the module after keeps its bytes";
    EXPECT_FALSE(rig.model().openArea()) << "the last command closes the area";
    // Each update event names the module's area, its offset and length.
    for (unsigned i : {1u, 2u}) {
        const Descriptor e = rig.event(AqSet::Tools, i);
        EXPECT_EQ(Get16(e, 2), aq::kNvmUpdate);
        EXPECT_EQ(e[17], 0x46) << i;
        EXPECT_EQ(Get32(e, 20), (i - 1) * 0x1000u) << i;
        EXPECT_EQ(Get16(e, 18), 0x1000) << i;
    }

    // Without an erase an update only clears bits; the read-only update module is kept apart.
    ASSERT_EQ(rig.update(0x0F, 0, {0x0F}, true), 0);
    EXPECT_EQ(rig.at(m6), 0xA6 & 0x0F);
    const std::vector<std::uint8_t> before(rig.model().flash().begin(), rig.model().flash().end());
    ASSERT_EQ(rig.update(0x01, 0x10, {1, 2, 3}, true), 0);
    EXPECT_EQ(rig.model().roUpdateModule()[0x11], 2);
    EXPECT_EQ(rig.model().roUpdateModule()[0x0F], 0xFF);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.model().flash().begin()));
    EXPECT_EQ(rig.event(AqSet::Tools, 4)[17], 0x46);
    EXPECT_EQ(rig.update(0x01, 0x1FFF, {1, 2}, true), aq::kRcInvalid);

    // What an erase of a whole area cannot take.
    img::Layout noSize = SmallStructured();
    noSize.set.push_back({0x51, 0});
    noSize.set.push_back({0x50, 0x8300});
    noSize.set.push_back({0x44, 0x1801}); // FPA 31 at a word offset that starts no sector
    ModuleRig other(noSize);
    EXPECT_EQ(other.erase(0x0E), aq::kRcInvalid) << "not an area";
    EXPECT_EQ(other.erase(0x50), aq::kRcInvalid) << "an area of size 0";
    EXPECT_EQ(other.erase(0x44), aq::kRcInvalid) << "an area that is not whole sectors";
    EXPECT_EQ(other.erase(0x0E, 0, 0x1000), 0) << "a range of a module is erased at once";
    EXPECT_EQ(other.at(noSize.find(5)->at), 0xFF);
    EXPECT_EQ(other.erase(0), aq::kRcNotPermitted);
    ASSERT_EQ(other.releaseNvm(AqSet::Tools), 0);
    EXPECT_EQ(other.erase(0x46), aq::kRcNotPermitted) << "needs write ownership";
}

TEST(QuilloModules, AnEmpImageUpdateEndsInAnEmpResetThatLoadsIt) {
    const img::Layout layout = SmallStructured();
    ModuleRig rig(layout, "emp_after_update_us = 100");
    const std::uint32_t emp = layout.find(img::kEmpImage)->at;
    ASSERT_EQ(rig.erase(0x40), 0);
    std::vector<std::uint8_t> version(0x1000, 0x5A);
    version[0x3C8] = 0x07; // 7.2, halves swapped
    version[0x3CA] = 0x02;
    version[0x3C9] = version[0x3CB] = 0;
    ASSERT_EQ(rig.update(0x0B, 0, version, false), 0);
    ASSERT_EQ(rig.update(0x0B, 0x1000, Filled(0x10, 0x77), true), 0);
    EXPECT_EQ(rig.event(AqSet::Tools, 1)[17], 0x40) << "the EMP image's area";
    EXPECT_EQ(img::FirmwareVersionAt(rig.model().flash(), emp), 0x00070002u);
    EXPECT_EQ(rig.at(emp + 0x1010), 0xFF) << "erased where the update reached, not further";
    EXPECT_EQ(rig.at(emp + 0x2000), 0xB4) << "the next sector keeps the image's bytes";
    EXPECT_FALSE(rig.model().empResetPending());

    // The new image runs once its writer lets the NVM go: an EMP reset takes the queues down.
    ASSERT_EQ(rig.releaseNvm(AqSet::Tools), 0);
    EXPECT_TRUE(rig.model().empResetPending());
    rig.advanceUs(200);
    EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 3u) << "an EMP reset runs";
    EXPECT_EQ(rig.rd(hwasim::quillo::RegistersOf(AqSet::Tools).sqLength), 0u) << "the Tools queue is down";
    EXPECT_EQ(rig.model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
    for (int i = 0; i < 100000 && (rig.rd(reg::kResetStatus) & 3) != 0; ++i)
        rig.advanceUs(100);
    ASSERT_EQ(rig.rd(reg::kResetStatus) & 3, 0u);
    rig.program(AqSet::Tools);
    EXPECT_EQ(rig.read(0x0B, 0x3C8, 4), (std::vector<std::uint8_t>{0x07, 0x00, 0x02, 0x00}));
}

TEST(QuilloModules, ThePowerCutCountsEachEraseAndProgramCycleOfAnUpdate) {
    const img::Layout layout = SmallStructured();
    const std::uint32_t m5 = layout.find(5)->at;
    // Module 5's two sectors: erase, program, erase, program. A cut after n cycles leaves the first n.
    struct Case {
        unsigned cycles;
        std::uint8_t first, second;
    };
    for (const Case c :
         {Case{1, 0xFF, 0xA5}, Case{2, 0x11, 0xA5}, Case{3, 0x11, 0xFF}, Case{4, 0x11, 0x11}}) {
        ModuleRig rig(layout);
        ASSERT_EQ(rig.erase(0x46), 0);
        rig.model().powerCut().arm(c.cycles);
        ASSERT_EQ(rig.update(0x0E, 0, Filled(0x1000, 0x11), false), 0) << c.cycles;
        ASSERT_EQ(rig.update(0x0E, 0x1000, Filled(0x1000, 0x11), true), 0) << c.cycles;
        rig.unload();
        const std::vector<std::uint8_t> file = rig.nvmFile();
        ASSERT_EQ(file.size(), 0x400000u);
        EXPECT_EQ(file[m5], c.first) << c.cycles;
        EXPECT_EQ(file[m5 + 0x1FFF], c.second) << c.cycles;
        EXPECT_EQ(file[m5 + 0x2000], 0xA6) << c.cycles;
    }
}

TEST(QuilloModules, CapabilityRecord128SaysWhetherTheSecurityRevisionIsEnforced) {
    for (const bool notEnforced : {false, true}) {
        QuilloRig rig(std::string(kPart) + (notEnforced ? "security_revision_not_enforced = true" : ""));
        rig.program(AqSet::Tools);
        std::vector<std::uint8_t> buffer(1024, 0);
        const Descriptor back =
            rig.send(AqSet::Tools, QuilloRig::Indirect(aq::kListDeviceCaps, 1024), &buffer);
        ASSERT_EQ(Get16(back, 6), 0);
        std::optional<std::uint32_t> number;
        for (std::size_t at = 0; at + 32 <= Get16(back, 4); at += 32)
            if ((buffer[at] | buffer[at + 1] << 8) == 128)
                number = std::uint32_t(buffer[at + 4] | buffer[at + 5] << 8);
        EXPECT_EQ(number.has_value(), notEnforced);
        if (number) {
            EXPECT_EQ(*number & 1, 1u);
        }
    }
}

// The host programs the flash itself only while it is blank or the firmware is a debug build.
TEST(QuilloModules, TheHostWritesTheFlashOnlyInBlankOrDebugMode) {
    struct Case {
        const char* keys;
        bool writes;
    };
    const std::vector<std::uint8_t> image = img::MakeFlash(SmallStructured());
    for (const Case c : {Case{"", false}, Case{"debug_firmware = true", true}}) {
        for (const bool window : {true, false}) {
            ModuleRig rig(image, c.keys, false);
            EXPECT_EQ(rig.model().hostFlashAccess(), c.writes) << c.keys;
            const std::uint32_t at = 0x3F0000; // erased in the layout
            if (window) {
                // A 16-bit write through the window: least significant byte first.
                rig.machine().physWrite(kestrup_test::kQuilloFlashWindow + at, 2, 0x1234);
            } else {
                // EMP byte writes: 0x12 then 0x34, most significant byte first as the library sends them.
                for (const auto& [offset, byte] : {std::pair{0u, 0x12u}, std::pair{1u, 0x34u}}) {
                    if (c.writes) {
                        EXPECT_EQ(rig.rd(reg::kEmpFlashControl) & 0x80000000u, 0x80000000u) << "ready";
                    }
                    rig.wr(reg::kEmpFlashData, byte);
                    rig.wr(reg::kEmpFlashControl, (at + offset) | 0x05000000u);
                    rig.advanceUs(20);
                }
                EXPECT_EQ(rig.rd(reg::kEmpFlashControl) >> 27, c.writes ? 0x10u : 0x01u) << "done or refused";
            }
            const std::uint8_t first = window ? 0x34 : 0x12, second = window ? 0x12 : 0x34;
            EXPECT_EQ(rig.at(at), c.writes ? first : 0xFF) << c.keys << window;
            EXPECT_EQ(rig.at(at + 1), c.writes ? second : 0xFF) << c.keys << window;
            EXPECT_EQ(rig.machine().physRead(kestrup_test::kQuilloFlashWindow + at, 1), rig.at(at));
        }
    }
    // A blank flash: the host may write until the firmware starts again on what it wrote.
    QuilloRig blank(std::string(kPart) + "blank_flash = true");
    EXPECT_TRUE(blank.model().hostFlashAccess());
    const std::vector<std::uint8_t> bank(image.begin(), image.begin() + 0x1000);
    for (std::uint32_t i = 0; i < bank.size(); i += 4)
        blank.machine().physWrite(kestrup_test::kQuilloFlashWindow + i, 4,
                                  bank[i] | bank[i + 1] << 8 | bank[i + 2] << 16 |
                                      std::uint32_t(bank[i + 3]) << 24);
    EXPECT_TRUE(blank.model().hostFlashAccess()) << "until the firmware starts again";
    blank.model().startReset(1);
    EXPECT_FALSE(blank.model().hostFlashAccess()) << "the flash holds a valid bank now";
    EXPECT_EQ(blank.model().activeBank(), 0);
}

TEST(QuilloModules, TheEmpByteRegistersFaults) {
    ModuleRig neverReady(img::MakeFlash(SmallStructured()),
                         "debug_firmware = true\nemp_flash_fault = \"never-ready\"", false);
    EXPECT_EQ(neverReady.rd(reg::kEmpFlashControl) >> 30, 1u) << "busy, not done";
    neverReady.wr(reg::kEmpFlashControl, 0x3F0000 | 0x05000000u);
    neverReady.advanceUs(100);
    EXPECT_EQ(neverReady.at(0x3F0000), 0xFF);

    ModuleRig neverDone(img::MakeFlash(SmallStructured()),
                        "debug_firmware = true\nemp_flash_fault = \"never-done\"", false);
    EXPECT_EQ(neverDone.rd(reg::kEmpFlashControl) >> 30, 2u) << "ready at first";
    neverDone.wr(reg::kEmpFlashData, 0x00);
    neverDone.wr(reg::kEmpFlashControl, 0x3F0000 | 0x05000000u);
    neverDone.advanceUs(10000);
    EXPECT_EQ(neverDone.rd(reg::kEmpFlashControl) >> 30, 1u) << "the write never ends";
    EXPECT_EQ(neverDone.rd(reg::kEmpFlashControl) & 0xFFFFFF, 0x3F0000u);
}

TEST(QuilloModules, ABusyFlashAndBusyNvmCommands) {
    ModuleRig busy(img::MakeFlash(SmallStructured()), "flash_busy = true\nnvm_busy_commands = 2", true);
    EXPECT_EQ(busy.rd(reg::kFlashAccess) & reg::kFlashBusy, reg::kFlashBusy);
    busy.wr(reg::kSpiCommand, 0x1234);
    EXPECT_EQ(busy.rd(reg::kSpiCommand), 0x80001234u);
    std::vector<std::uint8_t> out(2);
    EXPECT_EQ(busy.nvmRead(AqSet::Tools, 0x10, out, 0x0E), aq::kRcBusy);
    EXPECT_EQ(busy.update(0x0E, 0, {0x00}, true), aq::kRcBusy);
    EXPECT_EQ(busy.at(SmallStructured().find(5)->at), 0xA5) << "a busy answer changes nothing";
    EXPECT_EQ(busy.update(0x0E, 0, {0x00}, true), 0);
    EXPECT_EQ(busy.read(0x0E, 0, 2), (std::vector<std::uint8_t>{0x00, 0xA5}));

    ModuleRig idle(img::MakeFlash(SmallStructured()), "", false);
    EXPECT_EQ(idle.rd(reg::kFlashAccess) & reg::kFlashBusy, 0u);
    idle.wr(reg::kSpiCommand, 0x80001234u);
    EXPECT_EQ(idle.rd(reg::kSpiCommand), 0x1234u);
}

// One transaction on FLASH_ACCESS's SPI lines: `out` clocked in most significant bit first, then
// `answer` bytes clocked out.
std::vector<std::uint8_t> Spi(QuilloRig& rig, const std::vector<std::uint8_t>& out, std::size_t answer = 0) {
    auto drive = [&rig](bool selected, bool clock, bool bit) {
        rig.wr(reg::kFlashAccess, reg::kFlashRequest | (selected ? 0 : reg::kFlashChipSelect) |
                                      (clock ? reg::kFlashClock : 0) | (bit ? reg::kFlashDataOut : 0));
    };
    drive(true, false, false);
    for (std::uint8_t byte : out)
        for (int bit = 7; bit >= 0; --bit) {
            drive(true, false, (byte >> bit) & 1);
            drive(true, true, (byte >> bit) & 1);
        }
    std::vector<std::uint8_t> in;
    for (std::size_t i = 0; i < answer; ++i) {
        std::uint8_t v = 0;
        for (int bit = 0; bit < 8; ++bit) {
            drive(true, false, false);
            v = std::uint8_t(v << 1 | ((rig.rd(reg::kFlashAccess) & reg::kFlashDataIn) ? 1 : 0));
            drive(true, true, false);
        }
        in.push_back(v);
    }
    drive(true, false, false);
    drive(false, false, false);
    return in;
}

TEST(QuilloModules, TheFlashPartAnswersOnTheBitBangedLines) {
    for (const bool blank : {false, true}) {
        // Without a valid bank the firmware starts in blank mode: the host may program the part.
        img::Layout layout = SmallStructured();
        if (blank)
            layout.banks = img::Banks::None;
        ModuleRig rig(img::MakeFlash(layout), blank ? "flash_id = 0xC217" : "", false);
        EXPECT_EQ(rig.model().hostFlashAccess(), blank);
        EXPECT_EQ(rig.rd(reg::kFlashAccess) & reg::kFlashChipSelect, reg::kFlashChipSelect) << "deselected";
        const std::vector<std::uint8_t> jedec = {std::uint8_t(blank ? 0xC2 : 0x20),
                                                 std::uint8_t(blank ? 0x17 : 0xBB), 22};
        EXPECT_EQ(Spi(rig, {0x9F}, 3), jedec);
        const std::uint32_t m5 = layout.find(5)->at;
        EXPECT_EQ(Spi(rig, {0x03, std::uint8_t(m5 >> 16), std::uint8_t(m5 >> 8), 0x00}, 2),
                  (std::vector<std::uint8_t>{0xA5, 0xA5}));
        // A page program: taken only while the host may write the flash.
        Spi(rig, {0x06});
        Spi(rig, {0x02, 0x3F, 0x00, 0x00, 0x12});
        rig.advanceUs(1000);
        EXPECT_EQ(rig.at(0x3F0000), blank ? 0x12 : 0xFF) << blank;
    }
}

// With its protection set the part answers its status with the bits 0xBC and refuses a program until the
// host clears them (write enable, then write status 0).
TEST(QuilloModules, AProtectedFlashPartRefusesProgramsUntilCleared) {
    img::Layout layout = SmallStructured();
    layout.banks = img::Banks::None;
    ModuleRig rig(img::MakeFlash(layout), "serial_flash_protected = true", false);
    ASSERT_TRUE(rig.model().hostFlashAccess());
    EXPECT_EQ(Spi(rig, {0x05}, 1), (std::vector<std::uint8_t>{0xBC}));
    Spi(rig, {0x06});
    Spi(rig, {0x02, 0x3F, 0x00, 0x00, 0x12});
    rig.advanceUs(1000);
    EXPECT_EQ(rig.at(0x3F0000), 0xFF) << "protected";

    Spi(rig, {0x06});
    Spi(rig, {0x01, 0x00});
    rig.advanceUs(20000);
    EXPECT_EQ(Spi(rig, {0x05}, 1), (std::vector<std::uint8_t>{0x00}));
    Spi(rig, {0x06});
    Spi(rig, {0x02, 0x3F, 0x00, 0x00, 0x12});
    rig.advanceUs(1000);
    EXPECT_EQ(rig.at(0x3F0000), 0x12);
}

} // namespace quillo_modules_test
