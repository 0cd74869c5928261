// The Ristan flash of a g111 ("gbe-g109" with its flash NVM) opened through the device layer: the FLOP value
// programmed from a bound part, the trial detection with its opcode order and the restore of everything it
// overwrites, the detection from FLOP with a valid NVM, the shared flash, the g111's whole-flash erase and
// the image writer's opcode words.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gbe/gbe_g109_model.h"
#include "hwaflash.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_flash.h"
#include "module0/kelto_mactypes.h"
#include "module0/shared/vesk_regs.h"

namespace {

using hwasim::gbe::GbeG109Model;
using keltotest::KeltoTest;

constexpr u32 kEepromAndFlash = 0x60000000;
constexpr std::size_t kNvmAreaBytes = 0x2000;

class RistanTest : public KeltoTest {
  protected:
    // A g111 with its flash NVM, the flash part and any keys; word 0x23 of both NVM copies (flash bytes 0x46
    // and 0x1046) made 0x1234 so that a lost trial mark shows, and word 0x7F0 0x5A5A so that the NVM's upper
    // half is in use (an erase that misses it shows).
    void BootRistan(const std::string& keys) {
        Connect("ristan", TargetPort("gbe-g109", "chip = \"g111\"\nnvm_part = \"flash\"\n" + keys));
        u8* flash = Model().store().data();
        for (std::size_t copy : {0x0000u, 0x1000u}) {
            flash[copy + 0x46] = 0x34;
            flash[copy + 0x47] = 0x12;
            flash[copy + 0xFE0] = 0x5A;
            flash[copy + 0xFE1] = 0x5A;
        }
        Model().setWord(0x23, 0x1234);
        Model().setWord(0x7F0, 0x5A5A);
    }

    static GbeG109Model& Model() { return dynamic_cast<GbeG109Model&>(*Machine().model(keltotest::kBdf)); }
    static std::vector<u16> ShadowWords() {
        std::vector<u16> words(GbeG109Model::kShadowWords);
        for (std::size_t i = 0; i < words.size(); i++) {
            words[i] = Model().word(i);
        }
        return words;
    }
    static std::vector<u8> NvmArea() {
        return std::vector<u8>(Model().store().data(), Model().store().data() + kNvmAreaBytes);
    }

    std::vector<std::string> OpenAndCollect(u32 flags = kEepromAndFlash) {
        _HwaSetDebugMask(HWA_DEBUG_FLASH | HWA_DEBUG_INIT | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_ERRORS);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(Open(flags), HWA_SUCCESS);
        _HwaSetDebugMask(0);
        return Messages();
    }
};

TEST_F(RistanTest, FlopFollowsTheBoundPart) {
    BootRistan("");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    const struct {
        u16 id;
        u32 mac;
        u32 flop;
    } rows[] = {
        {0xBF86, HWA_KELTO_MAC_G112, 0x00012060}, // SST opcodes 0x60/0x20, 4 KB sectors: bit 18 clear
        {0x9D86, HWA_KELTO_MAC_G111, 0x0005D7C7}, // another maker: bit 18
        {0x2086, HWA_KELTO_MAC_G111, 0x0004DB00}, // 256-byte sectors: bit 16 clear
    };
    const u64 saved = Adapter()->MacType;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        Adapter()->MacType = (saved & ~u64{0xFFFF}) | row.mac;
        u16 id = row.id;
        HWA_FLASH_PART* part = nullptr;
        ASSERT_TRUE(_HwaFindFlashPart(&id, &part));
        ASSERT_EQ(_HwaSetFlashPartInfo(handle_, part, 0x100000), HWA_SUCCESS);
        ASSERT_EQ(_HwaKeltoSetFlashOpcodesInRegisterSet(Adapter()), HWA_SUCCESS);
        EXPECT_EQ(Model().peek(VESK_FLOP), row.flop);
    }
    Adapter()->MacType = saved;
}

// With the NVM not valid the part is found by trial commits, SST first, then PMC, then Numonyx; the NVM
// (station address included), the flash's NVM copies and FLOP's original value when nothing was found come
// back as they were.
TEST_F(RistanTest, TrialDetectionTriesTheSetsInOrderAndRestoresWhatItOverwrote) {
    const struct {
        const char* part;
        u16 id;
        std::vector<u32> flops;
        u32 flopAfter;
    } rows[] = {
        {"sst", 0xBF86, {0x00012060}, 0x00012060},
        {"pmc", 0x9D86, {0x00012060, 0x0005D7C7}, 0x0005D7C7},
        {"numonyx", 0x2086, {0x00012060, 0x0005D7C7, 0x0004DB00}, 0x0004DB00},
        // None of the sets erases this part's sectors: no flash, and the board's own FLOP goes back.
        {"atmel", 0, {0x00012060, 0x0005D7C7, 0x0004DB00, 0x00048162}, 0x00048162},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.part);
        BootRistan("nvm_valid = false\nristan_part = \"" + std::string(row.part) + "\"");
        const std::vector<u16> words = ShadowWords();
        const std::vector<u8> area = NvmArea();
        const std::vector<std::string> messages = OpenAndCollect();

        EXPECT_TRUE(Contains(messages, "Entering _HwaKeltoGetRistanFlashIdAndSize - using protected flash trial"));
        EXPECT_EQ(RegisterWritesTo(VESK_FLOP), row.flops);
        EXPECT_EQ(Model().peek(VESK_FLOP), row.flopAfter);
        EXPECT_EQ(Adapter()->FlashInfo.FlashId, row.id);
        EXPECT_EQ(Adapter()->FlashInfo.ChipSize, row.id != 0 ? 0x100000u : 0u);
        if (row.id != 0) {
            EXPECT_EQ(Adapter()->FlashInfo.BoundPart.Id, row.id);
        }
        // The trial committed its test image (and a refused commit changed nothing); the restore put the
        // board back.
        EXPECT_GE(Model().commits() + Model().refusedCommits(), row.flops.size());
        EXPECT_EQ(ShadowWords(), words);
        EXPECT_EQ(NvmArea(), area);
        EXPECT_EQ(Model().flashByte(0x46), 0x34);
        EXPECT_EQ(Model().flashByte(0x1046), 0x34);
        EXPECT_FALSE(Contains(messages, "could not restore"));
        EXPECT_EQ(Model().peek(VESK_EEC) & (VESK_EEC_BIT20_G111 | VESK_EEC_FLASH_WRITE_MASK), 0u);
    }
}

// What cannot be saved is not overwritten: without the flash interface the flash bytes cannot be read, and
// the trial does not run.
TEST_F(RistanTest, TrialDetectionDoesNotRunWhenItCannotSave) {
    BootRistan("nvm_valid = false\ngrant_withheld = true");
    const std::vector<u8> area = NvmArea();
    const std::vector<u16> words = ShadowWords();
    const std::vector<std::string> messages = OpenAndCollect();
    EXPECT_TRUE(Contains(messages, "Ristan flash detection not run: the NVM words and flash bytes it overwrites "
                                   "could not be saved"));
    EXPECT_TRUE(RegisterWritesTo(VESK_FLOP).empty());
    EXPECT_EQ(Model().commits() + Model().refusedCommits(), 0u);
    EXPECT_EQ(NvmArea(), area);
    EXPECT_EQ(ShadowWords(), words);
    EXPECT_EQ(Adapter()->FlashInfo.ChipSize, 0u);
}

// A restore that cannot erase (the board's FLOP suits no part either) leaves the marks and says so.
TEST_F(RistanTest, ARestoreThatCannotEraseIsReported) {
    BootRistan("nvm_valid = false\nristan_part = \"atmel\"\nflop = 0x1234");
    const std::vector<std::string> messages = OpenAndCollect();
    EXPECT_TRUE(Contains(messages, "Ristan flash detection could not restore flash byte 0x0046: reads 0x00, was 0x34"));
    EXPECT_TRUE(Contains(messages, "Ristan flash detection could not restore flash byte 0x1046: reads 0x00, was 0x34"));
    EXPECT_EQ(Model().peek(VESK_FLOP), 0x1234u);
    EXPECT_EQ(Adapter()->FlashInfo.ChipSize, 0u);
}

// A valid NVM: the id from FLOP's device erase opcode, the size from EECD bits 14:11.
TEST_F(RistanTest, ConfiguredDetectionReadsFlopAndTheSizeField) {
    const struct {
        u32 flop;
        u16 id;
    } rows[] = {{0x0000D762, 0x1F86}, {0x00012060, 0xBF86}, {0x0005D7C7, 0x9D86}, {0x0004DB00, 0x2086},
                {0x0000D712, HWA_FLASH_ID_GENERIC}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flop);
        // 1 MB: EECD bits 14:11 = 0xD (128 << 13).
        BootRistan("flash_kb = 1024\nristan_part = \"atmel\"\nflop = " + std::to_string(row.flop));
        const std::vector<std::string> messages = OpenAndCollect();
        EXPECT_TRUE(Contains(messages, "Entering _HwaKeltoGetConfiguredRistanFlashIdAndSize - reading and setting "
                                       "flash ID and size from the NVM"));
        EXPECT_FALSE(Contains(messages, "_HwaKeltoGetRistanFlashIdAndSize"));
        EXPECT_EQ(Adapter()->FlashInfo.FlashId, row.id);
        EXPECT_EQ(Adapter()->FlashInfo.ChipSize, 0x100000u);
        EXPECT_TRUE(RegisterWritesTo(VESK_FLOP).empty());
    }
}

// A flash shared with the platform: pseudo id 0x6E2B, 512 KB, the part from FLOP's sector erase opcode (none
// for an opcode no part has), never erased.
TEST_F(RistanTest, SharedFlashTakesThePartFromFlopAndRefusesTheErase) {
    const struct {
        u32 flop;
        u16 part;
        u8 bound;
    } rows[] = {{0x00012060, 0xBF00, 1}, {0x0005D7C7, 0x9D00, 1}, {0x0004DB00, 0x2000, 1}, {0x00001260, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flop);
        BootRistan("flash_shared = true\nflop = " + std::to_string(row.flop));
        const std::vector<std::string> messages = OpenAndCollect();
        EXPECT_TRUE(Contains(messages, "Shared and protected flash. Reading configuration data from register set"));
        EXPECT_TRUE(Contains(messages, "Validating and correcting EEPROM checksum"));
        const HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
        EXPECT_EQ(flash.FlashId, HWA_KELTO_SHARED_FLASH_ID);
        EXPECT_EQ(flash.ChipSize, HWA_KELTO_SHARED_FLASH_BYTES);
        EXPECT_EQ(flash.PartBound, row.bound);
        if (row.bound != 0) {
            EXPECT_EQ(flash.BoundPart.Id, row.part);
        }
        const std::vector<u8> area = NvmArea();
        EXPECT_EQ(HwaEraseFlashImage(handle_), HWA_FLASH_WRITE_FAILED);
        EXPECT_EQ(NvmArea(), area);
    }
}

// The g111's whole-flash erase: the parts the controller erases through FLA (with FLOP's device erase
// opcode), the Numonyx part through the serial erase; a flash without EECD bit 25 is refused.
TEST_F(RistanTest, TypeThirtyEraseByPart) {
    const struct {
        const char* part;
        u16 id;
        bool fla;
    } rows[] = {{"sst", 0xBF86, true}, {"pmc", 0x9D86, true}, {"atmel", 0x1F86, true}, {"numonyx", 0x2086, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.part);
        BootRistan("ristan_part = \"" + std::string(row.part) + "\"");
        ASSERT_EQ(Open(), HWA_SUCCESS);
        ASSERT_EQ(Adapter()->FlashInfo.FlashId, row.id);
        hwahost::sim::ClearTrace();
        const u64 start = NowUs();
        EXPECT_EQ(HwaEraseFlashImage(handle_), HWA_SUCCESS);
        const std::vector<u32> fla = RegisterWritesTo(VESK_FLA);
        const bool flaErase =
            std::any_of(fla.begin(), fla.end(), [](u32 v) { return (v & VESK_FLA_ERASE) != 0; });
        EXPECT_EQ(flaErase, row.fla);
        if (row.fla) {
            EXPECT_GE(NowUs() - start, 3000000u);
            EXPECT_EQ(Model().peek(VESK_EEC) & VESK_EEC_FLASH_WRITE_MASK, VESK_EEC_FLASH_WRITE_DISABLE);
        }
        for (std::size_t at = 0; at < Model().store().size(); at += 0x800) {
            ASSERT_EQ(Model().flashByte(at), 0xFF) << at;
        }
    }
    BootRistan("");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    Model().g109Knobs().flashShared = true;
    EXPECT_EQ(HwaEraseFlashImage(handle_), HWA_FLASH_WRITE_FAILED);
}

// The FLA erase reports success only once the busy bit is clear: an erase longer than the fixed 3 s wait
// is waited for, one that never ends within the 100 s bound is a failure.
TEST_F(RistanTest, TypeThirtyEraseWaitsForTheBusyBit) {
    const struct {
        const char* eraseUs;
        HWA_STATUS result;
        bool erased;
    } rows[] = {{"4000000", HWA_SUCCESS, true}, {"200000000", HWA_FLASH_WRITE_FAILED, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.eraseUs);
        BootRistan("ristan_part = \"sst\"\nfla_erase_us = " + std::string(row.eraseUs));
        ASSERT_EQ(Open(), HWA_SUCCESS);
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        (void)Messages();
        EXPECT_EQ(HwaEraseFlashImage(handle_), row.result);
        _HwaSetDebugMask(0);
        const std::vector<std::string> lines = Messages();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "FLA bit indicates flash is busy and is not clearing. Erase did not succeed."),
                  row.erased ? 0 : 1);
        if (row.erased) {
            for (std::size_t at = 0; at < Model().store().size(); at += 0x800) {
                ASSERT_EQ(Model().flashByte(at), 0xFF) << at;
            }
        }
    }
}

// An image written to a g111 with its Ristan flash gets the bound part's opcodes in words 0x11, 0x12 and 0x4A.
TEST_F(RistanTest, ImageWriteTakesTheOpcodesOfThePart) {
    BootRistan("ristan_part = \"pmc\"");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(Adapter()->FlashInfo.BoundPart.Id, 0x9D86);
    std::vector<u16> image(0x50);
    for (std::size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<u16>(0x0100 + i);
    }
    image[0x11] = 0x00AB;
    image[0x12] = 0x0153; // bit 4 and bits 6, 1, 0 kept; the rest made 0x7E00 | 4 KB sectors
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), static_cast<u32>(image.size()), TRUE, nullptr),
              HWA_SUCCESS);
    EXPECT_EQ(Model().word(0x11), 0xD7AB);
    EXPECT_EQ(Model().word(0x12), 0x7E57);
    EXPECT_EQ(Model().word(0x4A), 0xC700);
    EXPECT_EQ(Model().word(0x30), 0x0130);
}

} // namespace

namespace {

// Power lost after any program or erase cycle of the trial detection and its restore: the flash's NVM
// copies are erased (the controller's commit erases both before it programs them) or carry the board's
// station address, never the test image's own.
TEST_F(RistanTest, ACutTrialLeavesTheBoardsStationAddress) {
    unsigned cuts = 0;
    for (unsigned n = 1;; n++) {
        SCOPED_TRACE("power lost after cycle " + std::to_string(n));
        BootRistan("nvm_valid = false\nristan_part = \"pmc\"\npower_loss_after = " + std::to_string(n));
        const std::vector<u8> before = NvmArea();
        (void)Open();
        if (!Model().powerCut().lost()) {
            break;
        }
        cuts++;
        const std::vector<u8> after = NvmArea();
        for (const std::size_t copy : {0x0000u, 0x1000u}) {
            const auto first = after.begin() + copy;
            if (std::all_of(first, first + 0x1000, [](u8 b) { return b == 0xFF; })) {
                continue;
            }
            EXPECT_TRUE(std::equal(first, first + 6, before.begin() + copy))
                << "copy at 0x" << std::hex << copy;
        }
    }
    EXPECT_GE(cuts, 6u) << "marks, two trial commits and the restore";
}

} // namespace

namespace {

// A part whose commit outlasts the 200 ms pause: each trial waits for its commit to end before it reads the
// marks, and the restore for the last one before it puts the board back.
TEST_F(RistanTest, TrialDetectionWaitsForASlowCommit) {
    const struct {
        const char* part;
        u16 id;
    } rows[] = {{"sst", 0xBF86}, {"pmc", 0x9D86}, {"numonyx", 0x2086}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.part);
        BootRistan("nvm_valid = false\ncommit_us = 400000\nristan_part = \"" + std::string(row.part) + "\"");
        const std::vector<u16> words = ShadowWords();
        const std::vector<u8> area = NvmArea();
        const std::vector<std::string> messages = OpenAndCollect();
        EXPECT_EQ(Adapter()->FlashInfo.FlashId, row.id);
        EXPECT_EQ(ShadowWords(), words);
        EXPECT_EQ(NvmArea(), area);
        EXPECT_FALSE(Contains(messages, "could not restore"));
    }
}

} // namespace
