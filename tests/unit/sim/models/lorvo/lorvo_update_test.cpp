// The "lorvo" model's module updates as an update engine drives them: the security-revision floor the
// firmware holds an activation to (and the capability that says it does not), and what the flash holds
// after a power cut at any flash cycle of a module erase, its pages and the activation.
#include <algorithm>

#include "lorvo_nvm_image.h"
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

namespace img = hwasim::lorvo::image;

// The module bits and the preservation mode share the one flags byte, so callers OR them together.
// With no preservation bits set, the activation may replace the board's settings with those the
// module carries.
Desc WriteActivate(std::uint8_t flags) {
    Desc d = Command(kOpWriteActivate);
    d[19] = flags;
    return d;
}

// The erase length is not passed in: it is read from the shadow RAM word after the pointer word,
// which holds the module's size in units. The result is the return value at byte 6 of the answered
// descriptor. Callers acquire the NVM for writing first.
std::uint16_t Erase(Rig& rig, std::size_t pointerWord) {
    const std::uint16_t units = rig.model().shadowRam()[pointerWord + 1];
    return DescGet16(rig.Send(kAq, Rig::NvmDesc(kOpEraseNvm, std::uint16_t(pointerWord), 0, units)), 6);
}

// Lowest byte first, so 5 becomes 05 00 00 00, the order in which the header's revision is laid
// down in flash.
std::vector<std::uint8_t> Le32Bytes(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Whether capability `id` is in the device list.
bool DeviceCapability(Rig& rig, std::uint16_t id, std::uint32_t* number) {
    // Room for 40 elements is offered, and the same size goes into the command and the buffer so
    // that the two agree.
    const std::size_t elements = 40;
    const Answer a = rig.Exchange(kAq, BufferCommand(kOpDeviceCaps, elements * kCapElementBytes, false),
                                  std::vector<std::uint8_t>(elements * kCapElementBytes, 0));
    // The count comes from byte 20 of the answer, not from the room offered, so the zeroed
    // elements after the last real one can't match an id.
    for (std::uint32_t i = 0; i < DescGet32(a.desc, 20); ++i)
        if (Le16(a.buffer, i * kCapElementBytes) == id) {
            *number = Le32(a.buffer, i * kCapElementBytes + 4);
            return true;
        }
    // Without a match *number keeps the caller's value, which is why callers set it beforehand.
    return false;
}

// The floor is 5 in each row. Revision 4 falls below it, 5 shows that equality is enough, and the
// last row lets 4 through because the floor is not enforced.
TEST(LorvoUpdate, AnActivationBelowTheMinimumSecurityRevisionIsRefusedWhileEnforced) {
    const struct {
        bool notEnforced;
        std::uint32_t revision;
        std::uint16_t retval;
    } rows[] = {
        {false, 4, kRetNotPermitted},
        {false, 5, kRetOk},
        {false, 6, kRetOk},
        {true, 4, kRetOk},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.revision) + (row.notEnforced ? " not enforced" : " enforced"));
        Rig rig(std::string("security_revision = 5\nmin_sec_rev_words = 5\nmin_sec_rev_14 = 5\n") +
                (row.notEnforced ? "sec_rev_not_enforced = true" : ""));
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        std::uint32_t number = 0;
        // The capability must be listed in the unenforced row and missing from the others; its
        // number is checked only where it exists, and there bit 0 has to be set.
        EXPECT_EQ(DeviceCapability(rig, 128, &number), row.notEnforced);
        if (row.notEnforced) {
            EXPECT_EQ(number & 1, 1u);
        }

        ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
        // The erase and the write both go to the spare copy, so the live module is untouched until
        // the activation switches copies.
        ASSERT_EQ(Erase(rig, img::kModule14PointerWord), kRetOk);
        ASSERT_EQ(
            rig.NvmUpdate(img::kModule14PointerWord, img::kHeaderSecurityRevision, Le32Bytes(row.revision))
                .retval(),
            kRetOk);
        // Taken after the erase and the revision write, so a later difference can come only from
        // the activation.
        const std::vector<std::uint8_t> before(rig.model().flash().begin(), rig.model().flash().end());
        EXPECT_EQ(DescGet16(rig.Send(kAq, WriteActivate(kNvmActivateModule14 | kNvmPreserveFull)), 6),
                  row.retval);
        // The state is parsed from the flash itself rather than taken from the model's shadow RAM,
        // so it shows what was really committed.
        const img::FlashState state =
            img::ReadFlashState(rig.model().flash(), rig.model().shadowRam().size());
        // A new board starts with this bit clear, so a set bit means that the activation moved
        // module 14 to its other copy.
        const bool live = (state.shadowRam[img::kControlWord] & img::kControlModule14Copy) != 0;
        EXPECT_EQ(live, row.retval == kRetOk) << "the new copy goes live only when let";
        if (row.retval != kRetOk) {
            // A refusal must leave both views alone: no flash byte changes, and the shadow RAM
            // still selects the first copy.
            EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.model().flash().begin()));
            EXPECT_EQ(rig.model().shadowRam()[img::kControlWord] & img::kControlModule14Copy, 0);
        } else {
            // The bit alone could point at the wrong place, so the revision is read back through
            // the copy that is now live.
            const std::optional<img::Copy> copy = state.live(img::kModule14PointerWord);
            ASSERT_TRUE(copy);
            EXPECT_EQ(img::CopySecurityRevision(rig.model().flash(), img::kModule14PointerWord, *copy),
                      row.revision);
        }
    }
}

TEST(LorvoUpdate, TheFloorOfAModuleWithoutItsFlagOrOfAShortTlvCountsOnlyWhatIsThere) {
    // Module 7's floor is set, module 14's is not: module 14 goes live at any revision, module 7 not.
    Rig rig("min_sec_rev_words = 5\nmin_sec_rev_7 = 9");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
    const std::optional<img::MinSecRev> floor = img::ReadMinSecRev(rig.model().shadowRam());
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->flags, img::kMinSecRevModule7);
    EXPECT_EQ(floor->module7, 9u);
    // A copy is 0x10 sectors of 4096 bytes, 65536 in all, and the header's offset is counted back
    // from that end.
    const std::uint32_t optionRomHeader = 0x10 * 4096 - img::kOptionRomHeaderFromEnd; // in a copy's end
    // Revision 8 is one below module 7's floor of 9, so the activation that follows has to be
    // refused.
    ASSERT_EQ(
        rig.NvmUpdate(img::kModule7PointerWord, optionRomHeader + img::kHeaderSecurityRevision, Le32Bytes(8))
            .retval(),
        kRetOk);
    EXPECT_EQ(DescGet16(rig.Send(kAq, WriteActivate(kNvmActivateModule7 | kNvmPreserveFull)), 6),
              kRetNotPermitted);
    // The refusal above does not block the rig: the same session goes on to erase and activate
    // module 14, which has no flag and so no floor.
    ASSERT_EQ(Erase(rig, img::kModule14PointerWord), kRetOk);
    EXPECT_EQ(DescGet16(rig.Send(kAq, WriteActivate(kNvmActivateModule14 | kNvmPreserveFull)), 6), kRetOk);

    img::Layout l;
    // The flags take one word and module 14's revision two, so a length of 4 leaves one word for
    // module 7. Its value 0x00040003 is therefore cut to the low half, 3, although its flag is
    // set.
    l.minSecRev = img::MinSecRev{.words = 4, .flags = 3, .module14 = 0x00020001, .module7 = 0x00040003};
    const std::vector<std::uint16_t> sr = img::MakeShadowRam(l);
    EXPECT_TRUE(img::ChecksumGood(sr));
    EXPECT_EQ(img::FindTlv(sr, img::kTlvMinSecRev)->words, 4);
    EXPECT_EQ(img::ReadMinSecRev(sr)->module7, 0x3u) << "its high word is not there";
    EXPECT_TRUE(img::FindTlv(sr, img::kTlvPba)) << "the TLV after it keeps the walk whole";
}

// Writes `bytes` into module 14's spare copy from `offset`, a piece per 4-KB sector as the command allows.
void WriteModule14(Rig& rig, std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    for (std::uint32_t done = 0; done < bytes.size();) {
        const std::uint32_t at = offset + done;
        // A piece ends at the sector boundary or with the data, whichever comes first. From offset
        // 4000, for example, the first piece is 96 bytes and the next ones start on a boundary and
        // take up to 4096.
        const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(bytes.size()) - done, 4096 - at % 4096);
        // A failed ASSERT returns from this helper only, which is why it is void; the calling test
        // carries on after it.
        ASSERT_EQ(rig.NvmUpdate(img::kModule14PointerWord, at,
                                std::vector<std::uint8_t>(bytes.begin() + done, bytes.begin() + done + n))
                      .retval(),
                  kRetOk);
        done += n;
    }
}

TEST(LorvoUpdate, Module14WithoutPreservationBringsTheShadowRamItCarries) {
    // The carried image differs from the board's in part number, LAN address and module 14
    // pointer, so a check can tell which of the two a value came from.
    img::Layout other;
    other.partNumber = "NEW-PART-7";
    other.lan = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    other.module14.at = 0x30000; // pointers the device keeps its own of
    const std::vector<std::uint16_t> carried = img::MakeShadowRam(other);
    // Each word is written low byte first, as the flash stores the shadow RAM.
    const std::vector<std::uint8_t> carriedBytes = [&] {
        std::vector<std::uint8_t> b;
        for (std::uint16_t w : carried)
            b.insert(b.end(), {std::uint8_t(w), std::uint8_t(w >> 8)});
        return b;
    }();
    // Only the zero mode takes the carried settings; both other modes must keep the board's own.
    for (std::uint8_t preservation : {std::uint8_t{0}, kNvmPreserveFull, kNvmPreservation}) {
        SCOPED_TRACE(int(preservation));
        Rig rig;
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
        const std::vector<std::uint16_t> before = rig.model().shadowRam();
        ASSERT_EQ(Erase(rig, img::kModule14PointerWord), kRetOk);
        // An erased copy carries no bank: the settings stay, only the copy changes.
        if (preservation == 0) {
            ASSERT_EQ(DescGet16(rig.Send(kAq, WriteActivate(kNvmActivateModule14)), 6), kRetOk);
            std::vector<std::uint16_t> expected = before;
            // Activation toggles the copy bit, here from 0 to 1. That raises the sum of the words
            // by the bit's value, so the checksum word drops by the same amount, modulo 65536, to
            // keep the total unchanged.
            expected[img::kControlWord] ^= img::kControlModule14Copy;
            expected[img::kChecksumWord] =
                std::uint16_t(expected[img::kChecksumWord] - img::kControlModule14Copy);
            EXPECT_EQ(rig.model().shadowRam(), expected);
            ASSERT_EQ(DescGet16(rig.Send(kAq, WriteActivate(kNvmActivateModule14 | kNvmPreserveFull)), 6),
                      kRetOk); // back to the first copy, whose spare is now the erased one
            ASSERT_EQ(Erase(rig, img::kModule14PointerWord), kRetOk);
        }
        WriteModule14(rig, img::kModule14ShadowRamAt, carriedBytes);
        ASSERT_EQ(
            DescGet16(rig.Send(kAq, WriteActivate(std::uint8_t(kNvmActivateModule14 | preservation))), 6),
            kRetOk);

        // Reloading from flash makes the checks below cover what was committed, not what the model
        // still held in memory.
        rig.model().reloadShadowRam(); // the next power-on
        const std::vector<std::uint16_t>& sr = rig.model().shadowRam();
        EXPECT_TRUE(img::ChecksumGood(sr));
        EXPECT_EQ(sr[img::kControlWord] & img::kControlModule14Copy, img::kControlModule14Copy);
        // The pointer stays the board's in all three modes, even where the carried image, with its
        // 0x30000, supplies the settings.
        EXPECT_EQ(sr[img::kModule14PointerWord], before[img::kModule14PointerWord]);
        const img::Tlv lan = *img::FindTlv(sr, img::kTlvLan);
        const std::vector<std::uint16_t>& expected = preservation == 0 ? carried : before;
        // The address is 6 bytes, so 3 words are compared. The offset found in the reloaded image
        // is used in the expected one too, which relies on both having the same layout up to
        // there.
        EXPECT_TRUE(std::equal(sr.begin() + std::ptrdiff_t(lan.at), sr.begin() + std::ptrdiff_t(lan.at + 3),
                               expected.begin() + std::ptrdiff_t(lan.at)))
            << "the LAN address is " << (preservation == 0 ? "the carried one" : "the board's");
    }
}

TEST(LorvoUpdate, APowerCutAtAnyCycleOfAModuleUpdateLeavesTheOldOrTheNewModuleLive) {
    // Module 13 of 2 sectors a copy: its erase (2 cycles), 2 pages, then the activation's bank commit
    // (16 erases, 8 programs, the new mark, the old mark): 30 cycles.
    constexpr std::uint32_t kCopyBytes = 2 * 4096;
    constexpr unsigned kCycles = 30;
    std::vector<std::uint8_t> image(kCopyBytes);
    // The value changes every 16 bytes: bytes 0 to 15 are 0xA5, 16 to 31 are 0xA4. It wraps after
    // 4096 bytes, so both sectors hold the same pattern.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = std::uint8_t(0xA5 ^ (i >> 4));
    // The last pass, 31, puts the cut beyond the final cycle, so the update runs through with
    // power on and serves as the control case.
    for (unsigned cut = 1; cut <= kCycles + 1; ++cut) {
        SCOPED_TRACE(cut);
        Rig rig("module13_units = 2\npower_loss_after = " + std::to_string(cut));
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
        const std::size_t words = rig.model().shadowRam().size();
        // The old state is captured before the first erase, since both the live copy's place and
        // its bytes are needed for comparison after the cut.
        const img::FlashState old = img::ReadFlashState(rig.model().flash(), words);
        const img::Copy oldLive = *old.live(img::kModule13PointerWord);
        ASSERT_EQ(oldLive.bytes, kCopyBytes);
        const std::vector<std::uint8_t> oldModule(rig.model().flash().begin() + oldLive.at,
                                                  rig.model().flash().begin() + oldLive.at + kCopyBytes);

        // The firmware answers every command of a run that lost power, as the parts end their cycles.
        ASSERT_EQ(Erase(rig, img::kModule13PointerWord), kRetOk);
        // One write per sector gives the 2 page cycles; only the second, at 4096, carries the
        // last-command flag.
        for (std::uint32_t page = 0; page < kCopyBytes; page += 4096)
            ASSERT_EQ(
                rig.NvmUpdate(img::kModule13PointerWord, page,
                              std::vector<std::uint8_t>(image.begin() + page, image.begin() + page + 4096),
                              page + 4096 == kCopyBytes ? kNvmLastCommand : 0)
                    .retval(),
                kRetOk);
        ASSERT_EQ(DescGet16(rig.Send(kAq, WriteActivate(kNvmActivateModule13 | kNvmPreserveFull)), 6),
                  kRetOk);
        EXPECT_EQ(rig.model().powerCut().lost(), cut <= kCycles);

        // The next power-on: a bank that verifies, the board's addresses and PFA as they were, and the
        // module the control word selects whole, the old one or the new.
        const img::FlashState now = img::ReadFlashState(rig.model().flash(), words);
        // The checks below read the bank's contents, so the test stops here if no bank was found.
        ASSERT_GE(now.bank, 0);
        EXPECT_TRUE(img::ChecksumGood(now.shadowRam));
        // The pointer word gives the PFA's start, and the first word there gives its length in
        // words. Both come from the old image, so the compared range doesn't depend on what the
        // cut left behind.
        const img::Tlv pfa{old.shadowRam[img::kPfaPointerWord],
                           old.shadowRam[old.shadowRam[img::kPfaPointerWord]]};
        EXPECT_TRUE(std::equal(old.shadowRam.begin() + std::ptrdiff_t(pfa.at),
                               old.shadowRam.begin() + std::ptrdiff_t(pfa.at + pfa.words),
                               now.shadowRam.begin() + std::ptrdiff_t(pfa.at)));
        const img::Copy live = *now.live(img::kModule13PointerWord);
        const std::vector<std::uint8_t> module(rig.model().flash().begin() + live.at,
                                               rig.model().flash().begin() + live.at + kCopyBytes);
        const bool isNew = module == image;
        EXPECT_TRUE(isNew || module == oldModule);
        // Content and place must agree: new bytes only in the other copy, old bytes only in the
        // original one.
        EXPECT_EQ(isNew, live.at != oldLive.at);
        // Cuts 1 to 29 leave the old module live, including 29, the cycle of the new mark. Cuts 30
        // and 31 give the new one.
        EXPECT_EQ(isNew, cut > kCycles - 1) << "the new module is live once the old bank is retired";
    }
}

} // namespace
} // namespace lorvotest
