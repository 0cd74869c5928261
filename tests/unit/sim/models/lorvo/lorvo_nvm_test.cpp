// The "lorvo" model's NVM: the flash with its two shadow-RAM banks, the shadow RAM the firmware loads from
// the valid one, and the NVM commands (read, update, erase, checksum, write activate, factory settings, the
// firmware log) under the NVM resource, with their completion events and a power cut at any flash cycle.
#include <algorithm>

#include "lorvo_nvm_image.h"
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

namespace img = hwasim::lorvo::image;

// The mode travels in byte 16 of the descriptor. In the answer to a verify, the tests find the sum
// in bytes 18 and 19.
Desc Checksum(std::uint8_t mode) {
    Desc d = Command(kOpNvmChecksum);
    d[16] = mode;
    return d;
}

// The flags travel in byte 19. They combine the modules to switch over with a preservation choice;
// the tests send 0x06 for the latter, and 0x04 is refused.
Desc ActivateCommand(std::uint8_t flags) {
    Desc d = Command(kOpWriteActivate);
    d[19] = flags;
    return d;
}

// The length counts 4-KB units, not bytes: 8 covers a 0x8000-byte copy. The offset is always 0, as
// an erase takes a module's spare copy as a whole.
Desc Erase(std::uint16_t module, std::uint16_t length) {
    return Rig::NvmDesc(kOpEraseNvm, module, 0, length);
}

std::vector<std::uint8_t> ByteList(std::initializer_list<std::uint8_t> b) {
    return b;
}

// The event last put into the receive ring of `t`.
Desc LastEvent(Rig& rig, Transport t = kAq) {
    const std::uint32_t head = rig.rd(kQueueRegs[std::size_t(t)].receive.head);
    // The head names the slot the next event will use, so the last event is one slot back. Adding
    // kEntries first keeps the unsigned sum from going below zero: a head of 0 gives slot kEntries
    // - 1.
    return rig.Slot(t, (head + kEntries - 1) % kEntries, false);
}

// The model's board with `flash` as the function's `nvm` image.
kestrup_test::Board BoardWithFlash(std::vector<std::uint8_t> flash) {
    kestrup_test::Board b = LorvoBoard();
    b.functions[0].nvm = std::move(flash);
    return b;
}

// Looks straight into the model's flash array, so a check made with it needs no NVM resource and
// sends no command.
std::uint16_t FlashWord(Rig& rig, unsigned bank, std::size_t word) {
    return img::BankWord(rig.model().flash(), bank, word);
}

// Reads the part number as the library walks the PFA: pointer at word 0x40, length, TLVs {type, length,
// data}; type 0x16 the PBA.
std::string PartNumber(Rig& rig) {
    const std::uint32_t pfa = rig.ReadWords(0x40, 1)[0];
    // The length word counts itself, so this is the first word past the PFA, and a length of 1
    // means there are no TLVs.
    const std::uint32_t end = pfa + rig.ReadWords(pfa, 1)[0];
    for (std::uint32_t at = pfa + 1; at < end;) {
        const std::vector<std::uint16_t> tlv = rig.ReadWords(at, 2);
        if (tlv[0] == 0x16) {
            // The size word counts itself too. "K47810-003" has ten characters, two to a word with
            // the first in the high byte, so the size is 6 and the loop reads words 1 to 5. A size
            // of 1 gives an empty text.
            const std::uint16_t size = rig.ReadWords(at + 2, 1)[0];
            std::string text;
            for (std::uint16_t i = 1; i < size; ++i) {
                const std::uint16_t w = rig.ReadWords(at + 2 + i, 1)[0];
                text += char(w >> 8);
                text += char(w & 0xFF);
            }
            return text;
        }
        // Steps over the type and length words and the data. The position is 32 bits wide, so a
        // 16-bit length can carry it past the end but never back to an earlier TLV.
        at += tlv[1] + 2u;
    }
    // Differs from an empty string, so a missing PBA record can be told from one that holds an
    // empty part number.
    return "(none)";
}

// The counted words' sum, computed here from the rule: everything but word 0x3F and the 512 words from
// each of words 0x2F and 0x3E.
std::uint16_t CountedSum(const std::vector<std::uint16_t>& sr) {
    const std::uint16_t p1 = sr[0x2F], p2 = sr[0x3E];
    std::uint16_t sum = 0;
    // Both areas are tested for each word, so where they overlap a word is still left out just
    // once. The ends are computed in 32 bits and do not wrap for a pointer near 0xFFFF.
    for (std::size_t i = 0; i < sr.size(); ++i)
        if (i != 0x3F && !(i >= p1 && i < p1 + 512u) && !(i >= p2 && i < p2 + 512u))
            sum = std::uint16_t(sum + sr[i]);
    // The stored checksum is added last; with a correct one the result is 0xBABA.
    return std::uint16_t(sum + sr[0x3F]);
}

TEST(LorvoShadowRam, HoldsThePfaWithThePartNumberAndVerifies) {
    for (const std::string& text : {std::string("K47810-003"), std::string("")}) {
        Rig rig("part_number = \"" + text + "\"");
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        ASSERT_EQ(rig.AcquireNvm(), kRetOk);
        EXPECT_EQ(PartNumber(rig), text);
        const std::vector<std::uint16_t>& sr = rig.model().shadowRam();
        ASSERT_EQ(sr.size(), 16384u);
        EXPECT_EQ(CountedSum(sr), 0xBABA);
    }

    Rig corrupt("pfa_corrupt = true");
    ASSERT_TRUE(corrupt.ok()) << corrupt.error();
    corrupt.StartQueue(kAq);
    ASSERT_EQ(corrupt.AcquireNvm(), kRetOk);
    const std::uint16_t pfa = corrupt.ReadWords(0x40, 1)[0];
    const std::vector<std::uint16_t> head = corrupt.ReadWords(pfa, 3);
    EXPECT_EQ(head[0], 0xFFFF);
    // The second TLV word is the type and the third its length. For the walk to return to its
    // start, that length must be 0xFFFE, since 0xFFFE + 2 is 0 in 16 bits.
    EXPECT_EQ(std::uint16_t(pfa + 1 + head[2] + 2), pfa + 1); // a 16-bit walk comes back to its start
}

TEST(LorvoShadowRam, IsTheCopyOfTheBankThePowerOnFoundValid) {
    struct Case {
        img::Banks banks;
        int loaded;
        std::uint32_t bank1Bit, notBlank;
    };
    // With both banks marked, bank 0 is loaded and the bank 1 bit stays clear, so that bit tells
    // which bank was used, not which banks carry a mark. With neither marked, nothing is loaded
    // and the shadow RAM reads erased.
    const Case cases[] = {
        {img::Banks::Bank0, 0, 0, kFlashAccessNotBlank},
        {img::Banks::Bank1, 1, kFlashStatusBank1Valid, kFlashAccessNotBlank},
        {img::Banks::Both, 0, 0, kFlashAccessNotBlank},
        {img::Banks::None, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.banks));
        img::Layout layout;
        layout.banks = c.banks;
        // A part number unlike the default one makes the image recognisable: a shadow RAM built
        // from default settings would not match it.
        layout.partNumber = "FROM-FILE";
        kestrup_test::BoardMachine b(BoardWithFlash(img::MakeFlash(layout)));
        ASSERT_TRUE(b.ok()) << b.error();
        // A cast to a reference throws if the function's model is of another type, so the test
        // cannot go on with a wrong one.
        auto& model = dynamic_cast<LorvoModel&>(*b.machine().model(kBdf));
        EXPECT_EQ(model.loadedBank(), c.loaded);
        const std::uint32_t status = std::uint32_t(b.machine().physRead(b.barBase(0, 0) + kFlashStatus, 4));
        EXPECT_EQ(status & kFlashStatusBank1Valid, c.bank1Bit);
        EXPECT_EQ(b.machine().physRead(b.barBase(0, 0) + kFlashAccess, 4), c.notBlank);
        const std::vector<std::uint16_t> want =
            c.loaded < 0 ? std::vector<std::uint16_t>(16384, 0xFFFF) : img::MakeShadowRam(layout);
        EXPECT_EQ(model.shadowRam(), want);
    }
}

TEST(LorvoShadowRam, ReadsStayInsideTheShadowRamAndOneSector) {
    Rig rig("shadow_ram_exponent = 1"); // 1024 words
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(), kRetOk);
    std::uint16_t retval = 0;
    // Word 1023 is the last one, so this read ends exactly at the limit.
    EXPECT_EQ(rig.ReadWords(1023, 1, &retval).size(), 1u);
    EXPECT_EQ(retval, kRetOk);
    // Words 2047 and 2048 are bytes 4094 to 4097, on both sides of the 4096-byte boundary.
    rig.ReadWords(2047, 2, &retval); // across the sector boundary
    EXPECT_EQ(retval, kRetInvalidArgument);
    // The driver has to let go first, so that the next holder is someone else. A resource held by
    // another answers busy, whereas one held by nobody answers access denied.
    rig.ReleaseNvm();
    rig.model().holdResource(kResourceNvm, 10);
    rig.ReadWords(0, 1, &retval);
    EXPECT_EQ(retval, kRetBusy);
}

TEST(LorvoNvm, ReadsAnswerTheShadowRamBelowItsSizeAndTheFlashBeyond) {
    Rig rig; // 16384 words: the shadow RAM covers bytes 0 to 0x7FFF
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(), kRetOk);
    // Word 0x10 is byte 0x20, and words are returned low byte first, hence 0x34, 0x12 in the first
    // case.
    rig.model().shadowRam()[0x10] = 0x1234; // not committed: only the shadow RAM has it
    // 16384 words are 0x8000 bytes, so this is the first byte a read takes from the flash instead
    // of the shadow RAM.
    rig.model().flash()[0x8000] = 0x11;
    rig.model().flash()[0x10020] = 0x22;
    struct Case {
        std::uint16_t module;
        std::uint32_t offset;
        std::uint16_t length;
        std::uint16_t retval;
        std::vector<std::uint8_t> want;
    };
    // With module 0 the offset counts from the start of the flash; with a module's pointer word it
    // counts from the start of that module's live copy.
    const Case cases[] = {
        {0, 0x20, 2, kRetOk, ByteList({0x34, 0x12})},
        {0, 0x8000, 2, kRetOk, ByteList({0x11, 0xFF})},
        {0, 0x10020, 1, kRetOk, ByteList({0x22})},
        {0, 0xFFFFFF, 1, kRetInvalidArgument, {}}, // past the flash
        {0, 0xFFE, 4, kRetInvalidArgument, {}},    // across a sector
        {0, 0, 0, kRetInvalidArgument, {}},
        {img::kModule14PointerWord, img::kHeaderDeviceId, 2, kRetOk, ByteList({0x20, 0xD1})},
        {img::kModule14PointerWord, 0x40000, 1, kRetInvalidArgument, {}}, // past the copy
        {0x50, 0, 2, kRetNoElement, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.module << " " << c.offset);
        const Answer a = rig.NvmRead(c.module, c.offset, c.length);
        EXPECT_EQ(a.retval(), c.retval);
        if (!c.want.empty()) {
            EXPECT_EQ(a.buffer, c.want);
        }
    }

    // A length beyond the buffer is refused.
    Desc d = Rig::NvmDesc(kOpReadNvm, 0, 0, 4, 0x01, 2);
    EXPECT_EQ(rig.Exchange(kAq, d, std::vector<std::uint8_t>(2)).retval(), kRetInvalidArgument);
}

TEST(LorvoNvm, EveryCommandNeedsTheNvmResourceWithItsAccess) {
    // Read and Write are grants to the driver itself, Agent is a holder other than the driver, and
    // Blank is a read grant on a blank flash.
    enum class Hold { None, Read, Write, Agent, Blank };
    struct Op {
        const char* name;
        bool writes;
        std::function<std::uint16_t(Rig&)> send;
    };
    const Op commands[] = {
        {"read", false, [](Rig& r) { return r.NvmRead(0, 0, 2).retval(); }},
        {"verify", false, [](Rig& r) { return DescGet16(r.Send(kAq, Checksum(kNvmChecksumVerify)), 6); }},
        {"update", true,
         [](Rig& r) {
             return r.NvmUpdate(0, 0x10, ByteList({1, 2})).retval();
         }},
        {"erase", true,
         [](Rig& r) { return DescGet16(r.Send(kAq, Erase(img::kModule13PointerWord, 8)), 6); }},
        {"recalculate", true,
         [](Rig& r) { return DescGet16(r.Send(kAq, Checksum(kNvmChecksumRecalculate)), 6); }},
        {"activate", true, [](Rig& r) { return DescGet16(r.Send(kAq, ActivateCommand(0x06)), 6); }},
        {"factory", true, [](Rig& r) { return DescGet16(r.Send(kAq, Command(kOpSaveFactorySettings)), 6); }},
    };
    for (Hold hold : {Hold::None, Hold::Read, Hold::Write, Hold::Agent, Hold::Blank}) {
        for (const Op& c : commands) {
            SCOPED_TRACE(testing::Message() << c.name << " hold " << int(hold));
            // Each pair of hold and command gets a new rig, because an accepted erase or
            // activation changes the state the next command would meet.
            Rig rig(hold == Hold::Blank ? "blank_flash = true" : "");
            ASSERT_TRUE(rig.ok()) << rig.error();
            rig.StartQueue(kAq);
            // Acquiring the resource works even with a blank flash; it is the commands that fail
            // afterwards.
            if (hold == Hold::Read || hold == Hold::Blank) {
                ASSERT_EQ(rig.AcquireNvm(kResourceRead), kRetOk);
            }
            if (hold == Hold::Write) {
                ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
            }
            if (hold == Hold::Agent)
                rig.model().holdResource(kResourceNvm, 0);
            const std::vector<std::uint8_t> flash(rig.model().flash().begin(), rig.model().flash().end());
            const std::vector<std::uint16_t> sr = rig.model().shadowRam();
            // On a blank flash the writing commands answer an I/O error too, though just read
            // access is held, so the blank state counts before the access right. Read access is
            // enough for the read and the verify alone.
            const std::uint16_t want = hold == Hold::Blank               ? kRetIoError
                                       : hold == Hold::Agent             ? kRetBusy
                                       : hold == Hold::Write             ? kRetOk
                                       : hold == Hold::Read && !c.writes ? kRetOk
                                                                         : kRetAccessDenied;
            EXPECT_EQ(c.send(rig), want);
            // A refusal must leave both the flash and the shadow RAM as they were. Accepted
            // commands are not compared, since some of them change one or the other.
            if (want != kRetOk) {
                EXPECT_TRUE(std::equal(flash.begin(), flash.end(), rig.model().flash().begin()));
                EXPECT_EQ(rig.model().shadowRam(), sr);
            }
        }
    }
}

TEST(LorvoNvm, AnUpdateChangesTheShadowRamOnlyAndIsConfirmedByAnEvent) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
    const std::vector<std::uint8_t> flash(rig.model().flash().begin(), rig.model().flash().end());
    // Offsets are in bytes, so 0x0A is word 5, and the four bytes fill words 5 and 6, low byte
    // first.
    const Answer a = rig.NvmUpdate(0, 0x0A, ByteList({0x34, 0x12, 0x78, 0x56}), 0x01);
    ASSERT_EQ(a.retval(), kRetOk);
    EXPECT_EQ(rig.model().shadowRam()[5], 0x1234);
    EXPECT_EQ(rig.model().shadowRam()[6], 0x5678);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), rig.model().flash().begin())) << "the flash waits";
    // An event carries the opcode in bytes 2 and 3 and the return value in bytes 6 and 7, like the
    // answer to the command itself.
    const Desc ev = LastEvent(rig);
    EXPECT_EQ(DescGet16(ev, 2), kOpUpdateNvm);
    EXPECT_EQ(DescGet16(ev, 6), kRetOk);
    EXPECT_TRUE(std::equal(ev.begin() + 16, ev.begin() + 24, a.desc.begin() + 16)) << "bytes 16-23 echoed";

    // Refused, and nothing written: read-only words (code 1), lengths that are zero, odd, beyond the
    // buffer or the shadow RAM, or across a sector (code 14).
    struct Case {
        std::uint32_t offset;
        std::uint16_t length;
        std::size_t buffer;
        std::uint16_t retval;
    };
    // Limits in numbers: 0x7FFE + 4 is 0x8002, past the 0x8000 bytes of the shadow RAM, and 0xFFE
    // + 4 is 0x1002, past the sector's end at 0x1000. The case at 2 * 0x61 covers words 0x61 and
    // 0x62.
    const Case cases[] = {
        {0x00, 2, 2, kRetNotPermitted},      // the control word
        {2 * 0x42, 2, 2, kRetNotPermitted},  // module 14's pointer
        {2 * 0x61, 4, 4, kRetNotPermitted},  // the factory area's pointer and size
        {0x0A, 0, 2, kRetInvalidArgument},   //
        {0x0A, 3, 4, kRetInvalidArgument},   // odd length
        {0x0B, 2, 2, kRetInvalidArgument},   // odd offset
        {0x0A, 4, 2, kRetInvalidArgument},   // longer than the buffer
        {0x7FFE, 4, 4, kRetInvalidArgument}, // past the shadow RAM
        {0xFFE, 4, 4, kRetInvalidArgument},  // across a sector
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " " << c.length);
        const std::vector<std::uint16_t> sr = rig.model().shadowRam();
        // Read anew for each case, as the head moves on with each event; an unchanged head
        // afterwards proves that none was posted.
        const std::uint32_t head = rig.rd(kQueueRegs[0].receive.head);
        Desc d = Rig::NvmDesc(kOpUpdateNvm, 0, c.offset, c.length, 0, c.buffer, true);
        EXPECT_EQ(rig.Exchange(kAq, d, std::vector<std::uint8_t>(c.buffer, 0xAB)).retval(), c.retval);
        EXPECT_EQ(rig.model().shadowRam(), sr);
        EXPECT_EQ(rig.rd(kQueueRegs[0].receive.head), head) << "no event for a refused update";
    }
}

TEST(LorvoNvm, Module14UpdateEventsNameTheResetTheFirmwareWants) {
    for (bool perst : {false, true}) {
        // Both values of the command's flag are tried because bit 0 of the event's byte 19 must
        // follow the update_perst knob alone.
        for (std::uint8_t flags : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
            Rig rig(perst ? "update_perst = true" : "");
            ASSERT_TRUE(rig.ok()) << rig.error();
            rig.StartQueue(kAq);
            ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
            ASSERT_EQ(rig.NvmUpdate(img::kModule14PointerWord, 0, ByteList({1, 2}), flags).retval(), kRetOk);
            EXPECT_EQ(LastEvent(rig)[19] & 0x01, perst ? 1 : 0) << int(flags);
        }
    }
}

TEST(LorvoNvm, AModuleIsWrittenIntoItsSpareCopyAndGoesLiveWithTheActivation) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
    // The copies lie side by side, the live one at 0xC0000 and the spare at 0xC8000.
    const std::uint32_t first = 0xC0000, bytes = 0x8000; // module 13: 8 units a copy, the first one live
    auto flashAt = [&](std::uint32_t at) { return rig.model().flash()[at]; };
    EXPECT_EQ(flashAt(first), 0x5A);

    // An erase has to name the module's full size, so 7 of the 8 units are refused; module 0
    // cannot be erased at all.
    EXPECT_EQ(DescGet16(rig.Send(kAq, Erase(img::kModule13PointerWord, 7)), 6), kRetInvalidArgument);
    EXPECT_EQ(DescGet16(rig.Send(kAq, Erase(0, 8)), 6), kRetNotPermitted);
    // Gives the erase something to clear; on a spare copy that was already erased, the check for
    // 0xFF would prove nothing.
    rig.model().flash()[first + bytes + 5] = 0x00; // dirt in the spare copy
    ASSERT_EQ(DescGet16(rig.Send(kAq, Erase(img::kModule13PointerWord, 8)), 6), kRetOk);
    EXPECT_EQ(DescGet16(LastEvent(rig), 2), kOpEraseNvm);
    EXPECT_EQ(flashAt(first + bytes + 5), 0xFF);
    EXPECT_EQ(flashAt(first), 0x5A) << "the live copy stays";

    // The write lands in the spare copy at 0xC9000, while the read below still answers from
    // 0xC1000 in the live copy.
    ASSERT_EQ(rig.NvmUpdate(img::kModule13PointerWord, 0x1000, ByteList({0xC3, 0x3C})).retval(), kRetOk);
    EXPECT_EQ(flashAt(first + bytes + 0x1000), 0xC3);
    EXPECT_EQ(rig.NvmRead(img::kModule13PointerWord, 0x1000, 2).buffer, ByteList({0x5A, 0x5A}))
        << "still live";
    // Two bytes from 0x7FFF would end at 0x8001, one past the copy.
    EXPECT_EQ(rig.NvmUpdate(img::kModule13PointerWord, bytes - 1, ByteList({1, 2})).retval(),
              kRetInvalidArgument);

    ASSERT_EQ(DescGet16(rig.Send(kAq, ActivateCommand(kNvmActivateModule13 | 0x06)), 6), kRetOk);
    EXPECT_EQ(DescGet16(LastEvent(rig), 2), kOpWriteActivate);
    EXPECT_EQ(rig.NvmRead(img::kModule13PointerWord, 0x1000, 2).buffer, ByteList({0xC3, 0x3C}));
    // The activation also committed the shadow RAM to bank 1, so the new control word is found
    // there: the valid mark plus the bit that selects module 13's second copy.
    EXPECT_EQ(FlashWord(rig, 1, img::kControlWord), 0x0040 | img::kControlModule13Copy);
    EXPECT_EQ(CountedSum(rig.model().shadowRam()), 0xBABA) << "the control word's change keeps the checksum";

    // A module that is not there is refused before anything changes.
    rig.model().shadowRam()[img::kModule7PointerWord] = 0xFFFF;
    EXPECT_EQ(DescGet16(rig.Send(kAq, ActivateCommand(kNvmActivateModule7 | 0x06)), 6), kRetNoElement);
    // Bank 1 is still the loaded one; a commit would have moved on to bank 0.
    EXPECT_EQ(rig.model().loadedBank(), 1);
    EXPECT_EQ(DescGet16(rig.Send(kAq, ActivateCommand(0x04)), 6),
              kRetInvalidArgument); // no such preservation
}

TEST(LorvoNvm, WriteActivateCommitsTheShadowRamToTheOtherBank) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
    ASSERT_EQ(rig.NvmUpdate(0, 2 * 0x05, ByteList({0xEF, 0xBE})).retval(), kRetOk);
    // The update changed word 5 but not the stored checksum, so the sum in bytes 18 and 19 is off
    // until the recalculation.
    Desc verify = rig.Send(kAq, Checksum(kNvmChecksumVerify));
    EXPECT_NE(DescGet16(verify, 18), 0xBABA);
    ASSERT_EQ(DescGet16(rig.Send(kAq, Checksum(kNvmChecksumRecalculate)), 6), kRetOk);
    verify = rig.Send(kAq, Checksum(kNvmChecksumVerify));
    EXPECT_EQ(DescGet16(verify, 6), kRetOk);
    EXPECT_EQ(DescGet16(verify, 18), 0xBABA);
    EXPECT_EQ(DescGet16(rig.Send(kAq, Checksum(3)), 6), kRetInvalidArgument);

    // Each commit goes to the bank not in use: the first from 0 to 1, the second back to 0. The
    // second has no update before it, so even an unchanged shadow RAM is written again.
    for (unsigned bank : {1u, 0u}) {
        SCOPED_TRACE(bank);
        ASSERT_EQ(DescGet16(rig.Send(kAq, ActivateCommand(0x06)), 6), kRetOk);
        EXPECT_EQ(rig.model().loadedBank(), int(bank));
        // Of the two mark bits, 0x40 alone means valid. Retiring a bank clears that bit, which
        // flash can do without an erase.
        EXPECT_EQ(FlashWord(rig, bank, img::kControlWord) & 0xC0, 0x40);
        EXPECT_EQ(FlashWord(rig, 1 - bank, img::kControlWord) & 0xC0, 0x00) << "the old bank is retired";
        EXPECT_EQ(img::BankShadowRam(rig.model().flash(), bank, 16384), rig.model().shadowRam());
        EXPECT_EQ(rig.rd(kFlashStatus) & kFlashStatusBank1Valid, bank ? kFlashStatusBank1Valid : 0u);
    }
    rig.model().reloadShadowRam(); // as the next power-on
    EXPECT_EQ(rig.model().shadowRam()[5], 0xBEEF);
    EXPECT_EQ(CountedSum(rig.model().shadowRam()), 0xBABA);
}

TEST(LorvoNvm, APowerCutAtAnyCycleOfACommitLeavesAValidBankThatVerifies) {
    // 16 sector erases, 8 program cycles (the shadow RAM's 32 KB), the new control word, the old one.
    for (unsigned cut = 1; cut <= 27; ++cut) {
        SCOPED_TRACE(cut);
        Rig rig("power_loss_after = " + std::to_string(cut));
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
        // The update and the recalculation work on the shadow RAM and use up no flash cycles, so
        // the counted cycles all belong to the activation.
        const std::vector<std::uint16_t> before = rig.model().shadowRam();
        ASSERT_EQ(rig.NvmUpdate(0, 2 * 0x05, ByteList({0xEF, 0xBE})).retval(), kRetOk);
        ASSERT_EQ(DescGet16(rig.Send(kAq, Checksum(kNvmChecksumRecalculate)), 6), kRetOk);
        const std::vector<std::uint16_t> after = rig.model().shadowRam();
        // The command reports success even when the power cut stops its flash cycles; the loss
        // shows at the reload, which stands for the next power-on.
        ASSERT_EQ(DescGet16(rig.Send(kAq, ActivateCommand(0x06)), 6), kRetOk);

        rig.model().reloadShadowRam();
        ASSERT_GE(rig.model().loadedBank(), 0);
        const std::vector<std::uint16_t>& sr = rig.model().shadowRam();
        EXPECT_EQ(CountedSum(sr), 0xBABA);
        EXPECT_TRUE(sr == after || sr == before) << "word 5 is " << sr[5];
        // Both banks marked (after the 25th cycle): the power-on takes bank 0, the old one.
        EXPECT_EQ(sr == after, cut >= 26) << "the new bank wins once the old one is retired";
    }
}

TEST(LorvoNvm, FactorySettingsGoIntoTheirAreaAndTheFirmwareLogTellsWhatHappened) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk);
    const std::uint32_t area = 0xD0000;
    // The area is erased first, as programming can only clear bits; 8 units are 0x8000 bytes, the
    // size of the shadow RAM saved there.
    ASSERT_EQ(DescGet16(rig.Send(kAq, Erase(img::kFactoryPointerWord, 8)), 6), kRetOk);
    ASSERT_EQ(DescGet16(rig.Send(kAq, Command(kOpSaveFactorySettings)), 6), kRetOk);
    const std::vector<std::uint16_t>& sr = rig.model().shadowRam();
    // Samples the first word, the PFA pointer and the last word. Bank 0 starts at the flash's
    // first byte, so byte 0xD0000 is word 0x68000 counted from it, far beyond the bank itself.
    for (std::size_t w : {std::size_t{0}, std::size_t{0x40}, std::size_t{0x3FFF}})
        EXPECT_EQ(img::BankWord(rig.model().flash(), 0, area / 2 + w), sr[w]) << w;

    Desc d = BufferCommand(kOpFirmwareLog, 4096, false);
    const Answer log = rig.Exchange(kAq, d, std::vector<std::uint8_t>(4096));
    ASSERT_EQ(log.retval(), kRetOk);
    // Bytes 4 and 5 of the answer give the text's length; the rest of the 4096-byte buffer is not
    // part of the log.
    const std::string text(log.buffer.begin(), log.buffer.begin() + DescGet16(log.desc, 4));
    EXPECT_EQ(text, "erase module 0x0061\nfactory settings saved\n");
    EXPECT_EQ(text, rig.model().firmwareLog());
}

} // namespace
} // namespace lorvotest
