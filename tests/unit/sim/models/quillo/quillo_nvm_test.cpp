// The "quillo" model's NVM and resets: the flash's basic banks and the shadow RAM loaded from the valid
// one, the NVM commands, the commit into the other bank (also under a power cut at every cycle), SRCTL,
// the configuration elements, and the PF, global and power-on resets.
#include "common/nvm_image.h"
#include "quillo_rig.h"

namespace {

using namespace quillo_test;
namespace nvm = hwasim::quillo::nvm;

// A small part keeps the power-cut sweep short: 2 MB of flash, a 2048-word shadow RAM (one sector).
constexpr const char* kSmall = "flash_bytes = \"2M\"\nsr_words = 2048\n";
// The byte and word counts that kSmall's strings ask for, kept as numbers because the tests derive
// edge offsets and default images from them; a change to one side needs the same change to the
// other.
constexpr std::uint32_t kSmallFlash = 0x200000;
constexpr std::uint32_t kSmallSr = 2048;

// Takes a byte offset, while ImageWord counts words: byte 0x40 is word 0x20. An odd offset falls
// back to the word that contains it.
std::uint16_t FlashWord(std::span<const std::uint8_t> flash, std::uint32_t byteOffset) {
    return hwasim::common::ImageWord(flash, byteOffset / 2);
}

TEST(QuilloNvm, ANewImageHasAValidBankZeroWithAGoodChecksum) {
    QuilloRig rig(kSmall);
    QuilloModel& m = rig.model();
    EXPECT_EQ(m.activeBank(), 0);
    EXPECT_EQ(m.srWord(nvm::kControlWord), nvm::kBankValid);
    EXPECT_EQ(m.srWord(nvm::kChecksumWord), QuilloModel::ChecksumOf(m.shadowRam()));
    EXPECT_NE(rig.rd(reg::kFlashAccess) & reg::kFlashValidImage, 0u);
    // The first word of the second bank is still erased, so bank 0 is the only one marked valid.
    EXPECT_EQ(FlashWord(m.flash(), nvm::kBankBytes), 0xFFFF);

    // With nothing valid to load, activeBank() is -1 rather than a bank number, and the shadow RAM
    // reads as erased words.
    QuilloRig blank(std::string(kSmall) + "blank_flash = true");
    EXPECT_EQ(blank.model().activeBank(), -1);
    EXPECT_EQ(blank.rd(reg::kFlashAccess) & reg::kFlashValidImage, 0u);
    EXPECT_EQ(blank.model().srWord(0), 0xFFFF);
}

TEST(QuilloNvm, TheChecksumLeavesOutItsWordAndTheTwoAreasOnceEach) {
    std::vector<std::uint16_t> sr(0x800, 1);
    sr[nvm::kVpdPointerWord] = 0x200;
    sr[nvm::kAltAutoloadPointerWord] = 0x200; // the same area twice: left out once
    // 0x800 words, minus the checksum word and one 512-word area, each 1, plus the two pointers' extra.
    const std::uint16_t sum = std::uint16_t(0x800 - 1 - 512 + 2 * (0x200 - 1));
    // The sum is 2048 - 1 - 512 + 2 * 511 = 2557 (0x9FD), so the checksum is 0xBABA - 0x9FD =
    // 0xB0BD. Subtracting the shared area twice would give 0xB2BD instead, which is how this
    // catches a double count.
    EXPECT_EQ(QuilloModel::ChecksumOf(sr), std::uint16_t(0xBABA - sum));
}

TEST(QuilloNvm, ModuleZeroReadsServeTheShadowRamBelowItsSizeAndTheFlashBeyond) {
    QuilloRig rig(kSmall);
    rig.program(AqSet::Tools);
    ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
    // A change not committed yet is in the shadow RAM only.
    ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x20, WordBytes({0xA5A5}), false), 0);
    EXPECT_EQ(FlashWord(rig.model().flash(), 2 * 0x20), 0xFFFF);
    std::vector<std::uint8_t> out(4);
    ASSERT_EQ(rig.nvmRead(AqSet::Tools, 2 * 0x20, out), 0);
    EXPECT_EQ(out, WordBytes({0xA5A5, 0xFFFF}));
    // The last word of the shadow RAM and the first flash byte beyond it, in one read.
    std::vector<std::uint8_t> edge(4);
    // Byte offset 4094 with a length of 4: bytes 0 and 1 come from shadow RAM word 2047, bytes 2
    // and 3 from flash offset 0x1000 on.
    ASSERT_EQ(rig.nvmRead(AqSet::Tools, 2 * kSmallSr - 2, edge), 0);
    EXPECT_EQ(edge[0], std::uint8_t(rig.model().srWord(kSmallSr - 1)));
    EXPECT_EQ(edge[2], rig.model().flash()[2 * kSmallSr]);
    // Beyond the flash, and a module without a pointer.
    std::vector<std::uint8_t> two(2);
    // The first of the two bytes still exists at 0x1FFFFF; a range that crosses the end is refused
    // as a whole. A pointer word that names no module gets a different code, so callers can tell
    // the two apart.
    EXPECT_EQ(rig.nvmRead(AqSet::Tools, kSmallFlash - 1, two), aq::kRcInvalid);
    EXPECT_EQ(rig.nvmRead(AqSet::Tools, 0, two, 0x42), aq::kRcNoEntry);
}

TEST(QuilloNvm, UpdatesAreRefusedWithNothingWritten) {
    struct Case {
        const char* what;
        bool own;
        std::uint32_t offset;
        std::vector<std::uint8_t> data;
        std::uint16_t want;
    };
    // The second row covers words 0x3F to 0x41, so one protected word refuses its neighbours too.
    // The last row starts inside the shadow RAM at byte 4094 but would end at 4098, past its 4096
    // bytes.
    const Case cases[] = {
        {"the control word", true, 0, WordBytes({0x1234}), aq::kRcNotPermitted},
        {"an area pointer among others", true, 2 * 0x3F, WordBytes({1, 2, 3}), aq::kRcNotPermitted},
        {"without write ownership", false, 2 * 0x20, WordBytes({0x1234}), aq::kRcNotPermitted},
        {"an odd offset", true, 0x41, WordBytes({0x1234}), aq::kRcInvalid},
        {"beyond the shadow RAM", true, 2 * kSmallSr - 2, WordBytes({1, 2}), aq::kRcInvalid},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh rig, so the NVM hold or a change from one case can't affect the
        // next.
        QuilloRig rig(kSmall);
        rig.program(AqSet::Tools);
        if (c.own)
            ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
        else
            ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessRead), 0);
        const std::vector<std::uint16_t> before(rig.model().shadowRam().begin(),
                                                rig.model().shadowRam().end());
        EXPECT_EQ(rig.nvmUpdate(AqSet::Tools, c.offset, c.data, true), c.want) << c.what;
        // The refused command carried the last-command flag, so time is given for any commit it
        // might have started to finish before the shadow RAM and the active bank are compared.
        rig.advanceUs(10000);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.model().shadowRam().begin())) << c.what;
        EXPECT_EQ(rig.model().activeBank(), 0) << c.what;
    }
}

TEST(QuilloNvm, TheLastUpdateCommitsIntoTheOtherBankThenSaysSo) {
    const std::vector<std::uint8_t> original = QuilloModel::DefaultFlash(kSmallFlash, kSmallSr);
    // The commit time is set explicitly so that the test can look at the state between the last
    // update's answer and the end of the commit.
    QuilloRig rig(QuilloRig::Make(std::string(kSmall) + "nvm_commit_us = 3000", &original));
    rig.program(AqSet::Tools);
    ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
    ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x20, WordBytes({0x1111}), false), 0);
    // An update without the last-command flag posts its event at once, as it has no commit to wait
    // for.
    EXPECT_EQ(rig.model().eventsPosted(AqSet::Tools), 1u);
    ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x21, WordBytes({0x2222}), true), 0);
    // Until the commit is done, the flash is as it was and no second event came; NVM writes wait.
    EXPECT_EQ(rig.model().activeBank(), 0);
    EXPECT_EQ(rig.model().eventsPosted(AqSet::Tools), 1u);
    EXPECT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x22, WordBytes({0x3333}), true), aq::kRcBusy);
    rig.advanceUs(3000);
    EXPECT_EQ(rig.model().eventsPosted(AqSet::Tools), 2u);
    // Index 1 is the delayed event. It carries the offset of the last update, byte 0x42, not that
    // of the first, and the update refused as busy has posted none.
    const Descriptor e = rig.event(AqSet::Tools, 1);
    EXPECT_EQ(Get16(e, 2), aq::kNvmUpdate);
    EXPECT_EQ(Get16(e, 6), 0);
    EXPECT_EQ(e[16], aq::kNvmLastCommand);
    EXPECT_EQ(Get32(e, 20), 2u * 0x21);

    const std::span<const std::uint8_t> flash = rig.model().flash();
    EXPECT_EQ(rig.model().activeBank(), 1);
    EXPECT_EQ(FlashWord(flash, nvm::kBankBytes) & nvm::kBankValidMask, nvm::kBankValid);
    // The old bank loses its valid mark once the new one holds the data, which leaves one valid
    // bank for the next power-on to choose.
    EXPECT_EQ(FlashWord(flash, 0) & nvm::kBankValidMask, 0);
    EXPECT_EQ(FlashWord(flash, nvm::kBankBytes + 2 * 0x20), 0x1111);
    EXPECT_EQ(FlashWord(flash, nvm::kBankBytes + 2 * 0x21), 0x2222);

    // The next commit goes back to bank 0, and a power-on loads it.
    ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x22, WordBytes({0x3333}), true), 0);
    rig.advanceUs(3000);
    EXPECT_EQ(rig.model().activeBank(), 0);
    rig.unload();
    const std::vector<std::uint8_t> committed = rig.nvmFile();
    QuilloRig next(QuilloRig::Make(kSmall, &committed));
    EXPECT_EQ(next.model().activeBank(), 0);
    // Word 0x21 was written before the first commit, into bank 1. Finding it in bank 0 shows that
    // a commit writes the whole shadow RAM, not just the words changed since the previous one.
    EXPECT_EQ(next.model().srWord(0x21), 0x2222);
    EXPECT_EQ(next.model().srWord(0x22), 0x3333);
}

// Power goes at every cycle of a commit: the next power-on finds a valid bank holding the old or the
// new shadow RAM, never a mix and never none.
TEST(QuilloNvm, ACommitCutAtAnyCycleLeavesTheOldOrTheNewShadowRam) {
    const std::vector<std::uint8_t> original = QuilloModel::DefaultFlash(kSmallFlash, kSmallSr);
    // Shared by the counting run and the cut runs, because a cycle number only means the same
    // point if both do identical work on the same image. An ASSERT that fails in here leaves the
    // lambda only, not the test.
    auto update = [](QuilloRig& rig) {
        rig.program(AqSet::Tools);
        ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
        // The changed words lie far apart, at 0x20 and 0x700, so a bank that was only partly
        // programmed would show up as one new and one old value.
        ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x20, WordBytes({0x1111, 0x2222}), false), 0);
        ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x700, WordBytes({0x7777}), true), 0);
        rig.advanceUs(10000);
    };
    std::uint64_t cycles = 0;
    {
        QuilloRig rig(QuilloRig::Make(kSmall, &original));
        update(rig);
        cycles = rig.model().powerCut().cycles();
    }
    // Guards the sweep itself: with a count of zero the loop below would check nothing and still
    // pass.
    ASSERT_GT(cycles, 16u);
    for (std::uint64_t n = 1; n <= cycles; ++n) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> after;
        {
            QuilloRig rig(
                QuilloRig::Make(std::string(kSmall) + "power_loss_after = " + std::to_string(n), &original));
            update(rig);
            // This also holds for n == cycles, where power goes after the final cycle and the
            // commit is already complete.
            EXPECT_TRUE(rig.model().powerCut().lost());
            rig.unload();
            after = rig.nvmFile();
        }
        // Booted without the power_loss_after key, so that this power-on runs undisturbed on what
        // the cut left behind.
        QuilloRig next(QuilloRig::Make(kSmall, &after));
        QuilloModel& m = next.model();
        ASSERT_GE(m.activeBank(), 0);
        // Word 0x20 decides which version was loaded, and the other two words must agree with it.
        const bool isNew = m.srWord(0x20) == 0x1111;
        EXPECT_EQ(m.srWord(0x21), isNew ? 0x2222 : 0xFFFF);
        EXPECT_EQ(m.srWord(0x700), isNew ? 0x7777 : 0xFFFF);
        // Expected to match the original image for the old and the new bank alike: the commit
        // stores the checksum word as it stands in the shadow RAM and does not recompute it for
        // the changed words.
        EXPECT_EQ(m.srWord(nvm::kChecksumWord),
                  original[2 * nvm::kChecksumWord] | original[2 * nvm::kChecksumWord + 1] << 8);
        EXPECT_EQ(isNew, n == cycles) << "only the last cycle (the old bank's mark) makes the new one win";
    }
}

TEST(QuilloNvm, ModulesAreErasedAndReadThroughTheirPointerWords) {
    QuilloRig rig(kSmall);
    rig.program(AqSet::Tools);
    ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
    // Word 0x10 points at flash 0x40000 (bit 15: 4 KB units).
    ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x10, WordBytes({0x8040}), false), 0);
    // Built by hand to set the pointer in byte 17; the offset of 8 counts from the module's start,
    // so the data lands at 0x40000 + 8. The pointer word has not been committed, so modules are
    // resolved through the shadow RAM. Module data goes straight to the flash, with no commit to
    // wait for.
    Descriptor write = QuilloRig::Indirect(aq::kNvmUpdate, 4, true);
    write[17] = 0x10;
    Put16(write, 18, 4);
    Put32(write, 20, 8);
    std::vector<std::uint8_t> data = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(rig.retval(AqSet::Tools, write, &data), 0);
    EXPECT_EQ(rig.model().flash()[0x40008], 0x12);
    std::vector<std::uint8_t> out(4);
    ASSERT_EQ(rig.nvmRead(AqSet::Tools, 8, out, 0x10), 0);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));

    // The offset stays 0 and the length is one 4 KB sector, which covers the bytes just written at
    // 0x40008.
    Descriptor erase = Command(aq::kNvmErase);
    erase[17] = 0x10;
    Put16(erase, 18, 0x1000);
    EXPECT_EQ(rig.retval(AqSet::Tools, erase), 0);
    EXPECT_EQ(rig.model().flash()[0x40008], 0xFF);
    erase[17] = 0;
    EXPECT_EQ(rig.retval(AqSet::Tools, erase), aq::kRcNotPermitted);
    // The low byte of bank 0's control word is intact, so the refused erase did not touch the
    // flash.
    EXPECT_EQ(rig.model().flash()[0], std::uint8_t(nvm::kBankValid));
}

TEST(QuilloNvm, ConfigurationElementsAreKeptInTheFlash) {
    const std::vector<std::uint8_t> original = QuilloModel::DefaultFlash(kSmallFlash, kSmallSr);
    QuilloRig rig(QuilloRig::Make(kSmall, &original));
    rig.program(AqSet::Tools);
    Descriptor write = QuilloRig::Indirect(aq::kNvmConfigWrite, 12, true);
    Put16(write, 16, aq::kNvmConfigExtended);
    Put16(write, 18, 2);
    // Two elements of six bytes, each a 32-bit id and a 16-bit value, least significant byte
    // first: id 0x12345678 with value 0xABCD, then id 0x00003C02 with value 0x2211.
    std::vector<std::uint8_t> elements = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB,
                                          0x02, 0x3C, 0x00, 0x00, 0x11, 0x22};
    EXPECT_EQ(rig.retval(AqSet::Tools, write, &elements), aq::kRcNotPermitted) << "needs write ownership";
    ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
    ASSERT_EQ(rig.retval(AqSet::Tools, write, &elements), 0);

    Descriptor read = QuilloRig::Indirect(aq::kNvmConfigRead, 6);
    Put16(read, 16, aq::kNvmConfigExtended);
    // The id is split into its low half at byte 20 and its high half at byte 22. Changing only the
    // low half below asks for 0x12349999, which was not stored.
    Put16(read, 20, 0x5678);
    Put16(read, 22, 0x1234);
    std::vector<std::uint8_t> one(6);
    Descriptor back = rig.send(AqSet::Tools, read, &one);
    EXPECT_EQ(Get16(back, 6), 0);
    EXPECT_EQ(Get16(back, 18), 1);
    EXPECT_EQ(one, (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}));
    Put16(read, 20, 0x9999);
    EXPECT_EQ(rig.retval(AqSet::Tools, read, &one), aq::kRcNoEntry);

    // No update with the last-command flag was sent, so the elements reach the file without a
    // shadow RAM commit.
    rig.unload();
    const std::vector<std::uint8_t> image = rig.nvmFile();
    QuilloRig next(QuilloRig::Make(kSmall, &image));
    next.program(AqSet::Tools);
    Descriptor all = QuilloRig::Indirect(aq::kNvmConfigRead, 12);
    Put16(all, 16, aq::kNvmConfigAll);
    std::vector<std::uint8_t> both(12);
    back = next.send(AqSet::Tools, all, &both);
    EXPECT_EQ(Get16(back, 18), 2);
    EXPECT_EQ(both[6], 0x02);
    EXPECT_EQ(both[7], 0x3C);
    EXPECT_EQ(both[10], 0x11);
}

TEST(QuilloNvm, SrctlReadsAndWritesTheShadowRamWithItsDoneBit) {
    QuilloRig rig(std::string(kSmall) + "srctl_us = 40");
    EXPECT_NE(rig.rd(reg::kSrControl) & reg::kSrDone, 0u);
    // The word address sits from bit 14 up. Starting an access clears the done bit, and the data
    // is checked only after it is set again.
    rig.wr(reg::kSrControl, reg::kSrStart | nvm::kChecksumWord << 14);
    EXPECT_EQ(rig.rd(reg::kSrControl) & reg::kSrDone, 0u);
    rig.advanceUs(40);
    EXPECT_NE(rig.rd(reg::kSrControl) & reg::kSrDone, 0u);
    EXPECT_EQ(rig.rd(reg::kSrData) >> 16, rig.model().srWord(nvm::kChecksumWord));

    // The data register is loaded before the control write that starts the access. Data to write
    // goes in the low half, whereas a read returns its word in the high half.
    rig.wr(reg::kSrData, 0xBEEF);
    rig.wr(reg::kSrControl, reg::kSrStart | reg::kSrWrite | 0x30u << 14);
    rig.advanceUs(40);
    EXPECT_EQ(rig.model().srWord(0x30), 0xBEEF);
    EXPECT_EQ(FlashWord(rig.model().flash(), 2 * 0x30), 0xFFFF) << "the flash is the firmware's";

    QuilloRig stuck(std::string(kSmall) + "srctl_stuck = true");
    stuck.wr(reg::kSrControl, reg::kSrStart);
    stuck.advanceUs(1000000);
    EXPECT_EQ(stuck.rd(reg::kSrControl) & reg::kSrDone, 0u);
}

TEST(QuilloResets, APfResetClearsThePfQueueAndRunsItsTime) {
    QuilloRig rig(std::string(kSmall) + "pf_reset_us = 300");
    rig.program(AqSet::Pf);
    rig.program(AqSet::Tools);
    ASSERT_EQ(rig.requestNvm(AqSet::Pf, aq::kAccessWrite), 0);
    rig.wr(reg::kPfControl, reg::kPfSoftwareReset);
    EXPECT_EQ(rig.rd(reg::kPfControl) & reg::kPfSoftwareReset, reg::kPfSoftwareReset);
    // The queue registers and the NVM hold are already cleared while the reset bit still reads as
    // set; only that bit waits for the 300 us to pass.
    EXPECT_EQ(rig.rd(0x80200), 0u);
    EXPECT_EQ(rig.rd(0x80000), 0u);
    EXPECT_NE(rig.rd(0x80240), 0u) << "the Tools queue stays";
    EXPECT_EQ(rig.model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
    rig.advanceUs(300);
    EXPECT_EQ(rig.rd(reg::kPfControl) & reg::kPfSoftwareReset, 0u);

    QuilloRig stuck(std::string(kSmall) + "pf_reset_stuck = true");
    stuck.wr(reg::kPfControl, reg::kPfSoftwareReset);
    stuck.advanceUs(1000000);
    EXPECT_EQ(stuck.rd(reg::kPfControl) & reg::kPfSoftwareReset, reg::kPfSoftwareReset);
}

TEST(QuilloResets, GlobalResetsShowInRstatAndTheFirmwareComesBackAfterwards) {
    QuilloRig rig(
        std::string(kSmall) +
        "reset_at_power_on_ms = 300\nfirmware_ready_ms = 20\nglobal_reset_ms = 100\nreset_delay = 0");
    // Two waits follow each other: 300 ms until the reset status clears, then 20 ms until the
    // loaded bits appear. In between, the device is out of reset but its firmware is not ready.
    EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 2u);
    EXPECT_EQ(rig.rd(reg::kNvmUnitsLoaded), 0u);
    rig.advanceUs(300000);
    EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 0u);
    EXPECT_EQ(rig.rd(reg::kNvmUnitsLoaded), 0u);
    rig.advanceUs(20000);
    EXPECT_EQ(rig.rd(reg::kNvmUnitsLoaded), reg::kUldCore | reg::kUldGlobal);

    // An EMP reset: the queues clear, the holds go, the uncommitted shadow RAM is reloaded.
    rig.program(AqSet::Tools);
    ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
    ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * 0x20, WordBytes({0x1234}), false), 0);
    rig.wr(reg::kResetTrigger, 4);
    EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 3u);
    EXPECT_EQ(rig.rd(reg::kToolsAsqLength), 0u);
    EXPECT_EQ(rig.model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
    // The update of 0x1234 was never committed, so reloading from the flash brings back the erased
    // value.
    EXPECT_EQ(rig.model().srWord(0x20), 0xFFFF);
    // 100 ms of global reset plus 20 ms until the firmware is ready.
    rig.advanceUs(120000);
    EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 0u);
    EXPECT_EQ(rig.rd(reg::kNvmUnitsLoaded), reg::kUldCore | reg::kUldGlobal);

    // With only the core module configured, the global bit stays clear, so code that waits for
    // both bits would not see them here.
    QuilloRig core(std::string(kSmall) + "firmware_modules = \"core\"\nreset_delay = 3");
    EXPECT_EQ(core.rd(reg::kNvmUnitsLoaded), reg::kUldCore);
    core.wr(reg::kResetControl, 0x28);
    EXPECT_EQ(core.rd(reg::kResetControl), 0x28u);
}

} // namespace
