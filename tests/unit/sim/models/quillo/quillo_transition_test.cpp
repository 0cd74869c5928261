// The "quillo" firmware's layout changes: the transition firmware that an EMP image update loads and a
// power-on finds again, its progress command and flash rearrangement (with the faults that fail it or
// never end it), the modules kept twice whose rewrite switches the live copy (the NVM bank switch, and
// its refusal), what a power cut at any cycle of such a rewrite leaves, the preservation request and the
// PFA and ZIzare id the transition firmware takes at the new bank, and the OEM post-update step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quillo_flash_image.h"
#include "quillo_module_rig.h"
#include "quillo_rig.h"

namespace quillo_transition_test {

using namespace quillo_test;
namespace nvm = hwasim::quillo::nvm;
using hwasim::quillo::ConfigElement;

// A structured flash whose EMP image is the transition firmware: what a power-on after the firmware was
// loaded finds.
img::Layout StructuredWithTfw() {
    img::Layout l = SmallStructured();
    l.find(img::kEmpImage)->startHeader = img::TransitionFwHeader();
    return l;
}

struct TransitionRig : ModuleRig {
    using ModuleRig::ModuleRig;
    std::uint16_t progress(std::uint8_t* percent) {
        Descriptor d = Command(aq::kNvmProgress);
        d[16] = 0xEE;
        const Descriptor back = send(AqSet::Tools, d);
        *percent = back[16];
        return Get16(back, 6);
    }
    std::uint16_t rearrange(std::uint8_t change) {
        Descriptor d = Command(aq::kNvmUpdate);
        d[16] = change;
        return retval(AqSet::Tools, d);
    }
    std::uint16_t srWord(std::size_t i) { return model().srWord(i); }
    // The events the Tools queue got so far: opcode and return code.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> events() {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> list;
        for (unsigned i = 0; i < model().eventsPosted(AqSet::Tools); ++i) {
            const Descriptor e = event(AqSet::Tools, i);
            list.push_back({Get16(e, 2), Get16(e, 6)});
        }
        return list;
    }
    // Runs the clock until the firmware is back after a reset it started.
    void waitForReset() {
        advanceUs(200);
        for (int i = 0; i < 100000 && (rd(reg::kResetStatus) & 3) != 0; ++i)
            advanceUs(100);
        ASSERT_EQ(rd(reg::kResetStatus) & 3, 0u);
        program(AqSet::Tools);
    }
};

TEST(QuilloTransition, AModule20WriteLoadsTheTransitionFirmwareAndAPowerOnFindsItAgain) {
    TransitionRig rig(SmallStructured(), "emp_after_update_us = 100");
    std::uint8_t percent = 0;
    EXPECT_EQ(rig.progress(&percent), aq::kRcNotSupported) << "the normal firmware";
    EXPECT_EQ(rig.rearrange(aq::kNvmToFlat), aq::kRcNotSupported);
    EXPECT_FALSE(rig.model().transitionFirmwareRunning());

    // The host writes the transition firmware as module 20 (its start header is what counts).
    std::vector<std::uint8_t> tfw(0x1000, 0x7F);
    hwasim::common::PutSignedHeader(tfw, 0, img::TransitionFwHeader());
    ASSERT_EQ(rig.erase(0x40), 0);
    ASSERT_EQ(rig.update(0x0B, 0, tfw, true), 0);
    EXPECT_FALSE(rig.model().transitionFirmwareRunning()) << "not before the EMP reset";
    ASSERT_EQ(rig.releaseNvm(AqSet::Tools), 0);
    ASSERT_NO_FATAL_FAILURE(rig.waitForReset());
    EXPECT_TRUE(rig.model().transitionFirmwareRunning());
    EXPECT_EQ(rig.progress(&percent), 0);
    EXPECT_EQ(percent, 0);

    // A power-on on what the flash now holds runs it again; an EMP image without it does not.
    rig.unload();
    TransitionRig again(rig.nvmFile(), "", false);
    EXPECT_TRUE(again.model().transitionFirmwareRunning());
    TransitionRig normal(img::MakeFlash(SmallStructured()), "", false);
    EXPECT_FALSE(normal.model().transitionFirmwareRunning());
}

TEST(QuilloTransition, ARearrangementRunsItsTimeThenFlipsTheLayoutBothWays) {
    TransitionRig rig(StructuredWithTfw(), "rearrange_ms = 2000");
    ASSERT_TRUE(rig.model().transitionFirmwareRunning());
    const std::uint16_t bank5 = rig.srWord(0) & nvm::kControlNvmBankSecond;

    ASSERT_EQ(rig.rearrange(aq::kNvmToFlat), 0);
    rig.advanceUs(500000);
    EXPECT_EQ(rig.update(0x0E, 0, Filled(16, 0), true), aq::kRcBusy) << "no updates meanwhile";
    ASSERT_EQ(rig.rearrange(aq::kNvmToFlat), 0) << "asked again: it starts anew";
    rig.advanceUs(1000000);
    std::uint8_t percent = 0;
    ASSERT_EQ(rig.progress(&percent), 0);
    EXPECT_GE(percent, 45);
    EXPECT_LE(percent, 55);
    EXPECT_TRUE(rig.events().empty()) << "no completion yet";
    rig.advanceUs(1100000);
    ASSERT_EQ(rig.events().size(), 1u);
    EXPECT_EQ(rig.events()[0], (std::pair<std::uint16_t, std::uint16_t>{aq::kNvmUpdate, 0}));
    EXPECT_EQ(rig.event(AqSet::Tools, 0)[16], aq::kNvmToFlat) << "the command's bytes echoed";
    ASSERT_EQ(rig.progress(&percent), 0);
    EXPECT_EQ(percent, 100);

    // The flat layout of the firmware's map, committed: module 7's copies where the EMP image was (so
    // the transition firmware stays the firmware module), the NVM bank where it was, the PFA at 0x6800.
    EXPECT_EQ(rig.srWord(0) & nvm::kControlFlat, nvm::kControlFlat);
    EXPECT_EQ(rig.srWord(0) & nvm::kControlNvmBankSecond, bank5);
    const std::pair<std::size_t, std::uint16_t> flat[] = {{0x40, 0x6800}, {0x42, 0x82A0}, {0x43, 0x80},
                                                          {0x44, 0x8100}, {0x45, 0x9C},   {0x05, 0x8100}};
    for (const auto& [word, value] : flat)
        EXPECT_EQ(rig.srWord(word), value) << std::hex << word;
    const int bank = img::ValidBank(rig.model().flash());
    ASSERT_GE(bank, 0);
    EXPECT_EQ(img::BankWord(rig.model().flash(), unsigned(bank), 0), rig.srWord(0));
    rig.unload();
    TransitionRig resumed(rig.nvmFile(), "rearrange_ms = 10", true);
    EXPECT_TRUE(resumed.model().transitionFirmwareRunning()) << "a flat NVM whose module 7 holds it";

    // Back to structured: the areas and modules of the firmware's structured map.
    ASSERT_EQ(resumed.rearrange(aq::kNvmToStructured), 0);
    resumed.advanceUs(20000);
    EXPECT_EQ(resumed.srWord(0) & nvm::kControlFlat, 0);
    const img::Layout want = SmallStructured();
    for (const img::Module& m : want.modules)
        EXPECT_EQ(resumed.srWord(m.pointerWord), img::PointerFor(m)) << m.id;
    EXPECT_TRUE(resumed.model().transitionFirmwareRunning());
}

TEST(QuilloTransition, RearrangementRefusalsAndFaults) {
    {
        TransitionRig rig(StructuredWithTfw(), "", false);
        EXPECT_EQ(rig.rearrange(aq::kNvmToFlat), aq::kRcNotPermitted) << "write ownership";
        ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
        EXPECT_EQ(rig.rearrange(aq::kNvmRearrange), aq::kRcInvalid) << "both ways at once";
    }
    struct Case {
        std::string keys;
        unsigned attempts;     // rearrangements sent, each given 4 s
        unsigned failedEvents; // error events among their completions
        bool flat;             // the layout at the end
    };
    const Case cases[] = {
        {"rearrange_fault = \"fail\"", 2, 2, false},
        {"rearrange_fault = \"fail\"\nrearrange_fault_count = 1", 2, 1, true},
        {"rearrange_fault = \"never\"", 3, 0, false},
        {"rearrange_fault = \"never\"\nrearrange_fault_count = 1", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TransitionRig rig(StructuredWithTfw(), "rearrange_ms = 1000\n" + c.keys);
        for (unsigned i = 0; i < c.attempts; ++i) {
            ASSERT_EQ(rig.rearrange(aq::kNvmToFlat), 0);
            rig.advanceUs(4000000);
        }
        unsigned failed = 0, done = 0;
        for (const auto& [opcode, rc] : rig.events()) {
            EXPECT_EQ(opcode, aq::kNvmUpdate);
            ++(rc == 0 ? done : failed);
        }
        EXPECT_EQ(failed, c.failedEvents);
        EXPECT_EQ(done, c.flat ? 1u : 0u);
        EXPECT_EQ((rig.srWord(0) & nvm::kControlFlat) != 0, c.flat);
        std::uint8_t percent = 0;
        ASSERT_EQ(rig.progress(&percent), 0);
        EXPECT_EQ(percent, c.flat ? 100 : c.failedEvents ? 0 : 99) << "a rearrangement that never ends";
        EXPECT_EQ(rig.model().rearranging(), c.failedEvents == 0 && !c.flat);
        EXPECT_EQ(rig.model().rearrangements(), c.attempts);
    }
}

// The NVM bank module written whole in two sectors with the last-command flag (`flags` besides it).
void RewriteBank(TransitionRig& rig, std::uint8_t fill, std::uint8_t flags = 0) {
    ASSERT_EQ(rig.erase(0x42), 0);
    ASSERT_EQ(rig.update(0x42, 0, Filled(0x1000, fill), false, flags), 0);
    ASSERT_EQ(rig.update(0x42, 0x1000, Filled(0x1000, fill), true, flags), 0);
}

TEST(QuilloTransition, ARewriteOfAModuleKeptTwiceGoesToTheOtherCopyAndSwitchesToIt) {
    img::Layout second = SmallStructured();
    second.find(img::kFpa32)->secondCopyLive = true;
    const std::uint32_t at = second.find(img::kFpa32)->at, size = second.find(img::kFpa32)->bytes;
    struct Case {
        bool secondLive;
        const char* keys;
        bool switched;
    };
    for (const Case c :
         {Case{true, "", true}, Case{false, "", true}, Case{true, "bank_switch_refused = true", false}}) {
        SCOPED_TRACE(std::to_string(c.secondLive) + c.keys);
        img::Layout layout = SmallStructured();
        layout.find(img::kFpa32)->secondCopyLive = c.secondLive;
        TransitionRig rig(layout, c.keys);
        const std::uint32_t live = at + (c.secondLive ? size : 0), other = at + (c.secondLive ? 0 : size);
        ASSERT_NO_FATAL_FAILURE(RewriteBank(rig, 0x3C));
        rig.advanceUs(2000);
        EXPECT_EQ(rig.at(other), 0x3C) << "the copy that was not live is written";
        EXPECT_EQ(rig.at(other + 0x2000), 0xFF) << "the rest of it erased when reached only";
        EXPECT_EQ(rig.at(live), 0xAE) << "the live copy untouched";
        const bool nowSecond = rig.srWord(0) & nvm::kControlNvmBankSecond;
        EXPECT_EQ(nowSecond, c.switched ? !c.secondLive : c.secondLive);
        EXPECT_EQ(rig.read(0x42, 0, 1)[0], c.switched ? 0x3C : 0xAE);
        rig.unload();
        const std::vector<std::uint8_t> file = rig.nvmFile();
        EXPECT_EQ(img::BankWord(file, unsigned(img::ValidBank(file)), 0) & nvm::kControlNvmBankSecond,
                  nowSecond ? nvm::kControlNvmBankSecond : 0)
            << "committed";
    }

    // Module 7 of a flat NVM: word 0x05 follows the copy written.
    img::Layout flat = img::FlatLayout();
    flat.flashBytes = 0x400000;
    flat.srWords = 2048;
    TransitionRig rig(flat);
    const std::uint32_t m7 = flat.find(7)->at, m7size = flat.find(7)->bytes;
    ASSERT_EQ(rig.erase(0x44), 0);
    ASSERT_EQ(rig.update(0x44, 0, Filled(0x1000, 0x77), true), 0);
    rig.advanceUs(2000);
    EXPECT_EQ(rig.at(m7 + m7size), 0x77);
    EXPECT_EQ(rig.at(m7), 0xA7);
    EXPECT_EQ(rig.srWord(0x05), std::uint16_t(rig.srWord(0x44) + m7size / 0x1000));
    EXPECT_EQ(rig.read(0x44, 0, 1)[0], 0x77);
}

TEST(QuilloTransition, APowerCutAtAnyCycleOfABankSwitchLeavesOneBankWithTheOldOrTheNewCopy) {
    img::Layout layout = SmallStructured();
    layout.find(img::kFpa32)->secondCopyLive = true;
    const std::vector<std::uint8_t> flash = img::MakeFlash(layout);
    std::uint64_t total = 0;
    {
        TransitionRig rig(flash, "", true);
        const std::uint64_t before = rig.model().powerCut().cycles();
        ASSERT_NO_FATAL_FAILURE(RewriteBank(rig, 0x3C));
        rig.advanceUs(2000);
        total = rig.model().powerCut().cycles() - before;
    }
    ASSERT_GT(total, 4u) << "two sectors erased and programmed, then the shadow-RAM commit";
    // Every cycle of the bank's sectors, then the shadow-RAM commit's at a stride and its last ones.
    std::vector<std::uint64_t> cuts = {1, 2, 3, 4, 5};
    for (std::uint64_t n = 9; n + 3 < total; n += 4)
        cuts.push_back(n);
    for (std::uint64_t n = total - 2; n <= total; ++n)
        cuts.push_back(n);
    for (const std::uint64_t n : cuts) {
        SCOPED_TRACE(n);
        TransitionRig rig(flash, "", true);
        rig.model().powerCut().arm(n);
        ASSERT_NO_FATAL_FAILURE(RewriteBank(rig, 0x3C));
        rig.advanceUs(2000);
        rig.unload();
        // The next power-on: one bank loaded, whose control word names a copy wholly old or wholly new.
        TransitionRig next(rig.nvmFile(), "", true);
        ASSERT_GE(next.model().activeBank(), 0);
        const std::vector<std::uint8_t> got = next.read(0x42, 0, 16), tail = next.read(0x42, 0x1FF0, 16);
        const bool isNew = got == Filled(16, 0x3C);
        EXPECT_TRUE(isNew || got == Filled(16, 0xAE));
        EXPECT_EQ(tail, Filled(16, isNew ? 0x3C : 0xAE));
        EXPECT_EQ(isNew, !(next.srWord(0) & nvm::kControlNvmBankSecond));
        EXPECT_EQ(img::Checksum(next.model().shadowRam()), next.srWord(nvm::kChecksumWord));
        // And the next run's rewrite completes.
        ASSERT_NO_FATAL_FAILURE(RewriteBank(next, 0x3D));
        next.advanceUs(2000);
        EXPECT_EQ(next.read(0x42, 0, 1)[0], 0x3D);
    }
}

TEST(QuilloTransition, ABankUpdateOfAFlatNvmKeepsTheElementsItsPreservationAsksFor) {
    const img::Config config = img::BoardConfig();
    img::Layout flat = img::FlatLayout();
    flat.flashBytes = 0x400000;
    flat.srWords = 2048;
    flat.elements = img::MacElements(config);
    flat.elements.push_back({0x0101, 0x5555}); // a setting of another kind
    const std::vector<ConfigElement> all = [&] {
        std::vector<ConfigElement> l;
        for (const img::Element& e : flat.elements)
            l.push_back({e.id, e.value});
        return l;
    }();
    struct Case {
        std::uint8_t flags;
        std::size_t kept;
    };
    for (const Case c : {Case{aq::kNvmPreserveFull, all.size()},
                         Case{aq::kNvmPreservePartial, all.size() - 1}, Case{0, 0}}) {
        SCOPED_TRACE(int(c.flags));
        TransitionRig rig(flat);
        ASSERT_EQ(rig.model().configElements(), all);
        ASSERT_NO_FATAL_FAILURE(RewriteBank(rig, 0x3C, c.flags));
        rig.advanceUs(2000);
        EXPECT_EQ(rig.model().lastBankPreservation(), c.flags);
        const std::vector<ConfigElement> now = rig.model().configElements();
        EXPECT_EQ(now, std::vector<ConfigElement>(all.begin(), all.begin() + std::ptrdiff_t(c.kept)));
    }
}

TEST(QuilloTransition, TheTransitionFirmwareTakesThePfaAndTheZizareIdAtTheNewBank) {
    const img::Config config = img::BoardConfig(0x42);
    img::Layout device = img::FlatTransitionLayout(config, 0x11110001);
    device.flashBytes = 0x400000;
    device.find(7)->startHeader = img::TransitionFwHeader(); // flat, the transition firmware in module 7
    // The host left port 2's and the serial address's words in the PFA's immediate fields.
    img::PfaSection& immediates = device.pfa->sections[0];
    for (unsigned i = 0; i < 3; ++i)
        for (std::size_t p = 1; p + 1 < immediates.data.size(); p += 2) {
            if (immediates.data[p] == img::MacFieldId(img::kPortMacBase, 2, i))
                immediates.data[p + 1] = img::MacWords(config.ports[2])[i];
            if (immediates.data[p] == img::MacFieldId(img::kSerialMacBase, 0, i))
                immediates.data[p + 1] = img::MacWords(*config.serial)[i];
        }
    // The new bank opens with the words of an image of ZIzare id 0x22220002.
    std::vector<std::uint8_t> bank(0x1000, 0x3C);
    bank[2 * 0x2D] = 0x02, bank[2 * 0x2D + 1] = 0x00, bank[2 * 0x2E] = 0x22, bank[2 * 0x2E + 1] = 0x22;

    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept);
        TransitionRig rig(img::MakeFlash(device), kept ? "transition_zizare = \"kept\"" : "", true,
                          "flash_bytes = \"4M\"\nsr_words = 32768\n");
        ASSERT_TRUE(rig.model().transitionFirmwareRunning());
        ASSERT_TRUE(rig.model().configElements().empty());
        ASSERT_EQ(rig.erase(0x42), 0);
        ASSERT_EQ(rig.update(0x42, 0, bank, true, aq::kNvmPreserveFull), 0);
        rig.advanceUs(2000);
        EXPECT_EQ(rig.srWord(0x2E) << 16 | rig.srWord(0x2D), kept ? 0x11110001u : 0x22220002u);
        const std::vector<ConfigElement> elements = rig.model().configElements();
        auto value = [&elements](std::uint16_t id) -> int {
            for (const ConfigElement& e : elements)
                if (e.id == id)
                    return e.value;
            return -1;
        };
        EXPECT_EQ(value(0x163C), img::MacWords(config.ports[2])[0]);
        EXPECT_EQ(value(0x143C), img::MacWords(config.ports[2])[2]);
        EXPECT_EQ(value(0x0246), img::MacWords(*config.serial)[0]);
        EXPECT_EQ(value(img::kPxeVersionId), -1) << "only the addresses' fields";
    }
}

// A whole transition to flat NVM as the host drives it, on a structured board of a full shadow RAM: the
// transition firmware from behind the image's bank, the rearrangement, the PFA in the shadow RAM, the
// new bank and module 7 of the device's sizes; then a power-on runs the normal firmware on the flat NVM.
TEST(QuilloTransition, AWholeTransitionToFlatEndsInAFlatNvmWithTheBoardsAddresses) {
    constexpr const char* kFullPart = "flash_bytes = \"4M\"\nsr_words = 32768\n";
    img::Layout device = img::StructuredLayout();
    device.flashBytes = 0x400000;
    device.config = img::BoardConfig(0x21);
    img::Layout layout = img::FlatTransitionLayout(*device.config, 0x5A1A0042);
    layout.flashBytes = 0x400000;
    const std::vector<std::uint8_t> image = img::MakeFlash(layout);
    auto bytes = [&image](std::uint32_t at, std::uint32_t n) {
        return std::vector<std::uint8_t>(image.begin() + at, image.begin() + at + n);
    };
    TransitionRig rig(img::MakeFlash(device), "emp_after_update_us = 100\nrearrange_ms = 500", true,
                      kFullPart);
    // Writes `n` bytes of the image from `at` as module `pointer`, 4 KB a command, after erasing its area.
    auto write = [&](std::uint8_t area, std::uint8_t pointer, std::uint32_t at, std::uint32_t n,
                     std::uint8_t flags) {
        ASSERT_EQ(rig.erase(area), 0);
        for (std::uint32_t off = 0; off < n; off += 0x1000)
            ASSERT_EQ(rig.update(pointer, off, bytes(at + off, std::min<std::uint32_t>(0x1000, n - off)),
                                 off + 0x1000 >= n, flags),
                      0)
                << std::hex << off;
        rig.advanceUs(2000);
    };

    ASSERT_NO_FATAL_FAILURE(write(0x40, 0x0B, img::kTransitionFwAt, 0x138000, 0));
    ASSERT_EQ(rig.releaseNvm(AqSet::Tools), 0);
    ASSERT_NO_FATAL_FAILURE(rig.waitForReset());
    ASSERT_TRUE(rig.model().transitionFirmwareRunning());
    ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
    ASSERT_EQ(rig.rearrange(aq::kNvmToFlat), 0);
    rig.advanceUs(600000);
    ASSERT_EQ(rig.srWord(0) & nvm::kControlFlat, nvm::kControlFlat);

    // The host's PFA: the image's, port 2 filled in; then the checksum.
    std::vector<std::uint16_t> pfa = img::MakeShadowRam(layout);
    pfa.erase(pfa.begin(), pfa.begin() + img::kPfaAt);
    pfa.resize(pfa[0]);
    for (unsigned i = 0; i < 3; ++i)
        for (std::size_t p = 4; p + 1 < pfa.size(); p += 2)
            if (pfa[p] == img::MacFieldId(img::kPortMacBase, 2, i)) {
                pfa[p + 1] = img::MacWords(device.config->ports[2])[i];
                break;
            }
    std::vector<std::uint8_t> pfaBytes;
    for (std::uint16_t w : pfa)
        pfaBytes.insert(pfaBytes.end(), {std::uint8_t(w), std::uint8_t(w >> 8)});
    for (std::size_t off = 0; off < pfaBytes.size(); off += 0x1000) {
        const std::size_t n = std::min<std::size_t>(0x1000, pfaBytes.size() - off);
        ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, std::uint32_t(2 * img::kPfaAt + off),
                                std::vector<std::uint8_t>(pfaBytes.begin() + std::ptrdiff_t(off),
                                                          pfaBytes.begin() + std::ptrdiff_t(off + n)),
                                false),
                  0);
    }
    std::vector<std::uint16_t> sr(rig.model().shadowRam().begin(), rig.model().shadowRam().end());
    ASSERT_EQ(rig.nvmUpdate(AqSet::Tools, 2 * nvm::kChecksumWord, WordBytes({img::Checksum(sr)}), true), 0);
    rig.advanceUs(2000);

    const std::uint32_t bankBytes = rig.srWord(0x43) * 0x1000u, m7Bytes = rig.srWord(0x45) * 0x1000u;
    ASSERT_NO_FATAL_FAILURE(write(0x42, 0x42, img::kTransitionBankAt, bankBytes, aq::kNvmPreserveFull));
    const img::Placement m7 = *img::Locate(image, *layout.find(7));
    ASSERT_NO_FATAL_FAILURE(write(0x44, 0x44, m7.at, m7Bytes, aq::kNvmPreserveFull));
    EXPECT_EQ(rig.srWord(0x2E) << 16 | rig.srWord(0x2D), 0x5A1A0042u) << "the image's ZIzare id";
    EXPECT_EQ(img::Checksum(rig.model().shadowRam()), rig.srWord(nvm::kChecksumWord));

    rig.unload();
    TransitionRig next(rig.nvmFile(), "", false, kFullPart);
    EXPECT_FALSE(next.model().transitionFirmwareRunning()) << "module 7's new copy is the normal firmware";
    EXPECT_EQ(next.srWord(0) & nvm::kControlFlat, nvm::kControlFlat);
    EXPECT_EQ(next.read(0x44, 0x100, 4), bytes(m7.at + 0x100, 4));
    EXPECT_EQ(next.read(0x42, 0x2000, 4), bytes(img::kTransitionBankAt + 0x2000, 4));
    std::vector<ConfigElement> want;
    for (unsigned i = 0; i < 3; ++i)
        want.push_back({img::MacFieldId(img::kPortMacBase, 2, i), img::MacWords(device.config->ports[2])[i]});
    std::vector<ConfigElement> got;
    for (const ConfigElement& e : next.model().configElements())
        if ((e.id >> 8) / 10 == 2 && (e.id & 0xFF) == img::kPortMacBase)
            got.push_back(e);
    EXPECT_EQ(got, want);
}

TEST(QuilloTransition, TheOemPostUpdateStepAnswersAsConfigured) {
    for (const auto& [keys, rc] : {std::pair<const char*, std::uint16_t>{"", aq::kRcNotSupported},
                                   {"oem_post_update = \"done\"", 0},
                                   {"oem_post_update = \"error\"", aq::kRcIoError}}) {
        TransitionRig rig(SmallStructured(), keys, false);
        EXPECT_EQ(rig.retval(AqSet::Tools, Command(aq::kOemPostUpdate)), rc) << keys;
    }
}

} // namespace quillo_transition_test
