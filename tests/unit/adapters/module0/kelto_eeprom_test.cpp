// EEPROM access of the gigabit module on the target controller: detection once per adapter, word reads
// and writes, the checksum work and the commit of the image into the other flash bank.
#include <algorithm>

#include "g129_adapter_fixture.h"
#include "hwastatus.h"
#include "kelto_fixture.h"

namespace {

using hwasim::gbe::FlashCycle;
using hwasim::gbe::HubRegionView;
using keltotest::HubImageSpec;
using keltotest::KeltoTest;

TEST_F(KeltoTest, TheFirstSizeQueryDetectsTheEmulatedEepromAndLaterOnesAnswerFromTheCache) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    EXPECT_FALSE(Adapter()->EepromInfo.Detected) << "opening does not detect";
    _HwaSetDebugMask(0x40000);
    Hub().clearFlashLog();
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(size, 2048u);
    const HWA_EEPROM_INFO& info = Adapter()->EepromInfo;
    EXPECT_TRUE(info.Detected);
    EXPECT_TRUE(info.Present);
    EXPECT_EQ(info.Kind, 2u);
    EXPECT_TRUE(Contains(Messages(), "Detected emulated eeprom type."));
    EXPECT_GT(CountCycles(FlashCycle::Kind::Read), 0u) << "the checksum was validated";
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Erase), 0u) << "the valid-checksum bit is set: nothing committed";

    Hub().clearFlashLog();
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(size, 2048u);
    EXPECT_TRUE(Hub().flashLog().empty());
    EXPECT_TRUE(hwahost::sim::Trace().empty());
    EXPECT_EQ(HwaGetEepromSize(handle_, nullptr), 1u);
}

TEST_F(KeltoTest, WordReadsBoundsAndBufferReads) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u16 value = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x05, &value), 0u);
    EXPECT_EQ(value, 0x0044);
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x66, &value), 0u);
    EXPECT_EQ(value, 0xD104);
    EXPECT_EQ(HwaReadEeprom16(handle_, 2047, &value), 0u);
    const u64 before = NowUs();
    EXPECT_EQ(HwaReadEeprom16(handle_, 2048, &value), HWA_EEPROM_INDEX_BAD);
    EXPECT_GE(NowUs() - before, 100u) << "the 100 us pause follows every read";
    EXPECT_EQ(HwaWriteEeprom16(handle_, 2048, 0), HWA_EEPROM_INDEX_BAD);

    u16 buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0x5A5A);
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 2040, 16, buffer), 0u);
    EXPECT_EQ(buffer[7], 0xFFFF) << "word 2047";
    EXPECT_EQ(buffer[8], 0x5A5A) << "words beyond the NVM are not read";
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 2048, 1, buffer), 1u);
}

TEST_F(KeltoTest, AnEepromReadFailureIsALibraryStatus) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    Hub().flashKnobs().errorNext = 1000000;
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0x05, &value), HWA_EEPROM_READ_FAILED) << "not the shared code's -1";
    u16 buffer[2] = {};
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0x04, 2, buffer), HWA_EEPROM_READ_FAILED);
    u16 checksum = 0x5A5A;
    EXPECT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), HWA_EEPROM_READ_FAILED)
        << "a sum without the words is no checksum";
    EXPECT_EQ(checksum, 0x5A5A);
}

TEST_F(KeltoTest, WritesStayInTheShadowUntilTheChecksumUpdateCommitsThemToTheOtherBank) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    Hub().clearFlashLog();
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x05, 0x0064), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x66, 0xD304), 0u);
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Write), 0u);
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Erase), 0u);
    u16 value = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x05, &value), 0u);
    EXPECT_EQ(value, 0x0064) << "read back from the shadow";
    EXPECT_EQ(Hub().region().word(0, 0x05), 0x0044);

    // The checksum update runs with word 0x03 bit 0 clear in the shadow: it sets it again.
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x03, &value), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x03, static_cast<u16>(value & ~1u)), 0u);
    Hub().clearFlashLog();
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    const HubRegionView region = Hub().region();
    EXPECT_EQ(region.validBank(), 1);
    EXPECT_EQ(region.signature(0), 0u);
    EXPECT_EQ(region.checksum(1), 0xBABA);
    EXPECT_EQ(region.word(1, 0x05), 0x0064);
    EXPECT_EQ(region.word(1, 0x66), 0xD304);
    EXPECT_EQ(region.word(1, 0x03), value | 1u);
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Erase), 1u);
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Write), 1024u + 2u);

    u16 checksum = 0;
    ASSERT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), 0u);
    EXPECT_EQ(checksum, region.word(1, 0x3F));
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
}

// The valid-checksum bit is set with a read-modify-write of word 0x03: a read that fails must end the
// update before anything is erased, instead of committing a word made from nothing.
TEST_F(KeltoTest, AFailedReadOfTheValidChecksumWordEndsTheUpdate) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    const std::vector<u16> before = [] {
        std::vector<u16> w;
        for (unsigned i = 0; i < 2 * 2048; i++) {
            w.push_back(Hub().region().word(i / 2048, i % 2048));
        }
        return w;
    }();
    Hub().clearFlashLog();
    Hub().flashKnobs().errorNext = 1000000;
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Erase), 0u);
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Write), 0u);
    Hub().flashKnobs().errorNext = 0;
    for (unsigned i = 0; i < 2 * 2048; i++) {
        ASSERT_EQ(Hub().region().word(i / 2048, i % 2048), before[i]) << i;
    }
}

TEST_F(KeltoTest, ABadChecksumFailsTheVerification) {
    HubImageSpec spec;
    spec.goodChecksum = false;
    Boot(spec);
    ASSERT_EQ(Open(), 0u);
    u32 size = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), 0u) << "detection does not fail on a bad checksum";
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_EEPROM_READ_FAILED);
}

TEST_F(KeltoTest, AnImageWithoutTheValidChecksumBitIsCommittedByTheFirstSizeQuery) {
    HubImageSpec spec;
    spec.validChecksumBit = false;
    Boot(spec);
    ASSERT_EQ(Open(), 0u);
    Hub().clearFlashLog();
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(CountCycles(FlashCycle::Kind::Erase), 1u);
    const HubRegionView region = Hub().region();
    EXPECT_EQ(region.validBank(), 1);
    EXPECT_EQ(region.word(1, 0x03) & 1u, 1u);
    EXPECT_EQ(region.checksum(1), 0xBABA);
}

TEST_F(KeltoTest, WithoutEepromAccessThereIsNoEeprom) {
    Boot();
    ASSERT_EQ(Open(0x40000000), 0u);
    u32 size = 1;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(size, 0u);
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0, &value), HWA_EEPROM_INDEX_BAD);
    EXPECT_EQ(Hw()->nvm.type, vesk_nvm_unknown) << "the NVM set-up did not run";
}

// The first size query maps the hub flash except on the library's own hub test ids. (The board's
// model has the flash controller of the newest hubs, which the test ids' own generation cannot open:
// the id is changed on the opened adapter.)
TEST_F(KeltoTest, TheHubTestIdsSkipTheFlashMapping) {
    struct Row {
        u16 device;
        bool maps;
    };
    for (const Row& r : {Row{0xC93E, true}, Row{0xF0FC, false}, Row{0xF0FD, false}}) {
        SCOPED_TRACE(r.device);
        Boot();
        ASSERT_EQ(Open(), 0u);
        Adapter()->DeviceId = r.device;
        _HwaSetDebugMask(0x10200);
        (void)Messages();
        u32 size = 0;
        EXPECT_EQ(HwaGetEepromSize(handle_, &size), 0u);
        const std::vector<std::string> lines = Messages();
        EXPECT_EQ(Contains(lines, "Entering HwaKeltoMapAndIdFlash"), r.maps);
        EXPECT_TRUE(Contains(lines, "Entering _HwaKeltoDetectAndIdEeprom"));
        EXPECT_EQ(size, 2048u);
        Adapter()->DeviceId = 0xC93E;
    }
}

// The checksum update sets the valid-checksum bit the hub generation keeps: word 0x03 bit 0 from
// library MAC 55, word 0x19 bit 6 below it, neither on the newest hub (59).
TEST_F(KeltoTest, TheChecksumUpdateSetsTheValidBitOfTheHubGeneration) {
    struct Row {
        u32 mac;
        bool word03;
        bool word19;
    };
    for (const Row& r : {Row{58, true, false}, Row{53, false, true}, Row{59, false, false}}) {
        SCOPED_TRACE(r.mac);
        Boot();
        ASSERT_EQ(Open(), 0u);
        u16 word03 = 0;
        u16 word19 = 0;
        ASSERT_EQ(HwaReadEeprom16(handle_, 0x03, &word03), 0u);
        ASSERT_EQ(HwaReadEeprom16(handle_, 0x19, &word19), 0u);
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x03, static_cast<u16>(word03 & ~0x0001u)), 0u);
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x19, static_cast<u16>(word19 & ~0x0040u)), 0u);
        Adapter()->MacType = r.mac;
        ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
        Adapter()->MacType = 58;
        const HubRegionView region = Hub().region();
        ASSERT_EQ(region.validBank(), 1);
        EXPECT_EQ(region.checksum(1), 0xBABA);
        EXPECT_EQ((region.word(1, 0x03) & 0x0001u) != 0, r.word03);
        EXPECT_EQ((region.word(1, 0x19) & 0x0040u) != 0, r.word19);
    }
}

// On a g112 whose NVM lives in flash the checksum update first brings the flash opcode words in line
// with the bound part. Without a bound part nothing is compared or written. (The target board's
// emulated NVM stands in for the g112's.)
TEST_F(KeltoTest, TheG112ChecksumUpdateFixesTheFlashOpcodeWordsOfTheBoundPart) {
    keltotest::HubImageSpec spec;
    spec.words = {{0x11, 0xD803}, {0x12, 0x0008}, {0x15, 0x0081}};
    Boot(spec);
    ASSERT_EQ(Open(), 0u);
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    _HwaSetDebugMask(0x40000);
    (void)Messages();
    const auto words = [&]() {
        std::vector<u16> w(3);
        EXPECT_EQ(HwaReadEeprom16(handle_, 0x11, &w[0]), 0u);
        EXPECT_EQ(HwaReadEeprom16(handle_, 0x12, &w[1]), 0u);
        EXPECT_EQ(HwaReadEeprom16(handle_, 0x15, &w[2]), 0u);
        return w;
    };
    Adapter()->MacType = HWA_KELTO_MAC_G112;
    ASSERT_EQ(Adapter()->FlashInfo.PartBound, 0) << "the hub flash binds no part";
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    EXPECT_EQ(words(), (std::vector<u16>{0xD803, 0x0008, 0x0081}));
    EXPECT_FALSE(Contains(Messages(), "  Fixing word"));

    Adapter()->FlashInfo.PartBound = 1;
    Adapter()->FlashInfo.BoundPart.SmallEraseOpcode = 0x20;
    Adapter()->FlashInfo.BoundPart.SmallSector = 4096;
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Checking and updating g112 flash OpCodes"));
    EXPECT_TRUE(Contains(lines, "  Fixing word 11h, was incorrect sector erase opcode."));
    EXPECT_TRUE(Contains(lines, "  Fixing word 12h, was incorrect sector erase size."));
    EXPECT_TRUE(Contains(lines, "  Fixing word 12h, setting FLOP loaded from NVM."));
    EXPECT_TRUE(Contains(lines, "  Fixing word 15h, disabling HW NVM ID."));
    EXPECT_EQ(words(), (std::vector<u16>{0x2003, 0x0084, 0x0001}));
    Adapter()->FlashInfo.PartBound = 0;
    Adapter()->MacType = 58;
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
}

// A flash-less g129 keeps its NVM words in its one-time-programmable array: they are an emulated NVM,
// found without trial writes, and a word write it cannot take is a write failure, not a success.
class KeltoInvmTest : public g129test::G129AdapterTest {};

TEST_F(KeltoInvmTest, TheWordsOfAFlashlessPartAreReadOnly) {
    BootG129("flash_size = 0");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    _HwaSetDebugMask(0x40200);
    (void)Messages();
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(Adapter()->EepromInfo.Kind, 2u);
    EXPECT_FALSE(Contains(lines, "Entering _HwaKeltoDoesEepromAccessWork")) << "no trial writes";
    u16 before = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x0D, &before), HWA_SUCCESS);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x0D, static_cast<u16>(before ^ 0x1234)), HWA_EEPROM_WRITE_FAILURE);
    u16 after = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x0D, &after), HWA_SUCCESS);
    EXPECT_EQ(after, before);
}

} // namespace
