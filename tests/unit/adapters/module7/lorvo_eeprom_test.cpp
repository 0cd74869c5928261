// The 100-gigabit EEPROM operations on the shadow RAM, against the model's firmware: the tool's reads,
// buffer reads, the version strings and ZIzareId, word writes, the checksum update with its commit,
// write activate and the image writer.
#include <cstring>
#include <string>
#include <vector>

#include "lorvo_nvm_image.h"
#include "lorvo_sr_fixture.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_nvm_wait.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::LoggedCommand;
using hwasim::lorvo::Transport;
namespace image = hwasim::lorvo::image;

constexpr u16 kOpUpdate = 0x0703;
constexpr u16 kOpChecksum = 0x0706;
constexpr u16 kOpActivate = 0x0707;
constexpr u32 kSrWords = 16384;
// A word no record of the default layout uses.
constexpr u32 kFreeWord = 0x500;
constexpr u32 kLowFreeWord = 0x3F0;

class LorvoEepromTest : public LorvoToolOpenTest {};

// GetEepromSize answers the size read at open and fills the EEPROM description; the last word reads, the
// word past it is refused before anything reaches the firmware.
TEST_F(LorvoEepromTest, ToolReadsOnBothTransports) {
    for (u8 revision : {2, 0}) {
        SCOPED_TRACE(revision);
        ToolOpen("", revision);
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, 16384u);
        const HWA_EEPROM_INFO* info = HwaGetEepromInfo(handle_);
        EXPECT_EQ(info->SizeInWords, 16384u);
        EXPECT_EQ(info->Kind, 2u);
        EXPECT_EQ(info->Present, 1u);
        EXPECT_EQ(info->Detected, 1u);
        EXPECT_EQ(AllCommands(), 0u) << "the size is the one read at open";

        Sr()[size - 1] = 0xA55A;
        u16 value = 0;
        ASSERT_EQ(HwaReadEeprom16(handle_, size - 1, &value), HWA_SUCCESS);
        EXPECT_EQ(value, 0xA55Au);
        ExpectBracketsGiven();

        Model().clearCommands();
        EXPECT_EQ(HwaReadEeprom16(handle_, size, &value), HWA_PARAMETER_INVALID);
        EXPECT_EQ(AllCommands(), 0u);
        EXPECT_TRUE(Printed("ERROR: Offset is beyond Shadow RAM limit.\n"));
        ExpectBracketsGiven();
        Stop();
    }
}

// Without flash access there is no flash ownership to take: the reads say so and give the tools queue back.
TEST_F(LorvoEepromTest, EepromAccessAloneCannotTakeFlashOwnership) {
    ToolOpen("", 2, HWA_INIT_FLAG_EEPROM);
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Printed("ERROR: Failed to acquire flash ownership\n"));
    std::vector<u16> buffer(4);
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, 4, buffer.data()), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    u32 size = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
    EXPECT_TRUE(HwaFamilyOperation7(handle_, 0x40));
}

// A run may be the whole shadow RAM, also the largest one, whose word count does not fit 16 bits.
TEST_F(LorvoEepromTest, BufferReads) {
    for (u32 exponent : {5u, 7u}) {
        SCOPED_TRACE(exponent);
        ToolOpen("shadow_ram_exponent = " + std::to_string(exponent));
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
        ASSERT_EQ(size, 512u << exponent);
        ASSERT_EQ(Sr().size(), size);
        for (u32 i = 0; i < size; i++) {
            Sr()[i] = static_cast<u16>(i * 7u + 1u);
        }
        std::vector<u16> all(size + 1, 0);
        ASSERT_EQ(HwaReadEepromBuffer16(handle_, 0, size, all.data()), HWA_SUCCESS);
        EXPECT_TRUE(std::equal(Sr().begin(), Sr().end(), all.begin()));
        const struct {
            u32 offset, count;
        } refused[] = {{0, size + 1}, {0, 0}, {size, 1}, {size - 2, 3}, {1, 0xFFFFFFFFu}};
        for (const auto& r : refused) {
            EXPECT_EQ(HwaReadEepromBuffer16(handle_, r.offset, r.count, all.data()), HWA_PARAMETER_INVALID)
                << r.offset << "+" << r.count;
        }
        ExpectBracketsGiven();
        Stop();
    }
}

TEST_F(LorvoEepromTest, VersionStringsAndZIzareId) {
    ToolOpen();
    Sr()[HWA_LORVO_SR_NVM_VERSION] = 0x1234;
    Sr()[HWA_LORVO_SR_MAP_VERSION] = 0x2056;
    char text[64] = {};
    ASSERT_EQ(HwaGetNvmVersionString(handle_, text), HWA_SUCCESS);
    EXPECT_STREQ(text, "1.34 MAP2.56");

    // The map version string takes the image's NVM version word when an image is given.
    std::vector<u16> image(0x40, 0);
    image[HWA_LORVO_SR_IMAGE_NVM_VERSION] = 0xF0A1;
    image[HWA_LORVO_SR_MAP_VERSION] = 0x3B07;
    ASSERT_EQ(HwaGetNvmMapVersionString(handle_, image.data(), 0x40, text), HWA_SUCCESS);
    EXPECT_STREQ(text, "f.a1 MAP3.07");
    EXPECT_EQ(HwaGetNvmMapVersionString(handle_, image.data(), HWA_LORVO_SR_IMAGE_NVM_VERSION, text),
              HWA_EEPROM_INDEX_BAD);

    Sr()[HWA_LORVO_SR_ZIZARE_ID_LOW] = 0x5678;
    Sr()[HWA_LORVO_SR_ZIZARE_ID_HIGH] = 0x1234;
    u32 id = 0;
    ASSERT_EQ(HwaReadZIzareId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x12345678u);
    ExpectBracketsGiven();
}

// The software checksum over the model's shadow RAM is the word the image holds.
TEST_F(LorvoEepromTest, CalculatedChecksumMatchesTheStoredWord) {
    ToolOpen();
    u16 checksum = 0;
    ASSERT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), HWA_SUCCESS);
    EXPECT_EQ(checksum, Sr()[LORVO_SR_SW_CHECKSUM_WORD]);
    ExpectBracketsGiven();
}

// A word write changes the shadow RAM only; the checksum update has the firmware recompute the checksum
// and commits the shadow RAM to the other bank.
TEST_F(LorvoEepromTest, WordWriteThenChecksumUpdateCommitsToTheOtherBank) {
    for (u8 revision : {2, 0}) {
        SCOPED_TRACE(revision);
        ToolOpen("", revision);
        const std::vector<std::uint8_t> before = Flash();
        ASSERT_EQ(HwaWriteEeprom16(handle_, kFreeWord, 0x5AA5), HWA_SUCCESS);
        const std::vector<LoggedCommand> updates = Logged(kOpUpdate);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(Param16(updates[0], 0), kFreeWord * 2);
        EXPECT_EQ(Param8(updates[0], 3), 0u) << "not the last command";
        EXPECT_EQ(Param16(updates[0], 4), 0u);
        EXPECT_EQ(Param16(updates[0], 6), 2u);
        EXPECT_EQ(Sr()[kFreeWord], 0x5AA5u);
        EXPECT_EQ(Flash(), before) << "the flash follows at the next commit";
        EXPECT_EQ(Model().pendingEvents(Transport::ToolsAdminq), 0u) << "the completion event was taken";

        Model().clearCommands();
        ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
        const std::vector<LoggedCommand> checksum = Logged(kOpChecksum);
        const std::vector<LoggedCommand> activate = Logged(kOpActivate);
        ASSERT_EQ(checksum.size(), 1u);
        ASSERT_EQ(activate.size(), 1u);
        EXPECT_EQ(Param8(checksum[0], 0), 2u) << "recalculate";
        EXPECT_LT(checksum[0].atNs, activate[0].atNs);
        EXPECT_EQ(Param8(activate[0], 3), 0x06u);
        const std::vector<std::uint8_t> after = Flash();
        EXPECT_EQ(image::ValidBanks(after), image::Banks::Bank1);
        const std::vector<u16> bank = image::BankShadowRam(after, 1, kSrWords);
        EXPECT_EQ(bank[kFreeWord], 0x5AA5u);
        EXPECT_TRUE(image::ChecksumGood(bank));
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
        ExpectBracketsGiven();
        Stop();
    }
}

TEST_F(LorvoEepromTest, WordWritesTheFirmwareOrTheSizeRefuses) {
    ToolOpen();
    EXPECT_EQ(HwaWriteEeprom16(handle_, kSrWords, 1), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Printed("ERROR: Incorect word offset \n"));
    EXPECT_EQ(AllCommands(), 0u);
    const u16 pointer = Sr()[LORVO_SR_MOD14_PTR];
    EXPECT_EQ(HwaWriteEeprom16(handle_, LORVO_SR_MOD14_PTR, 0x1234), HWA_READ_ONLY_WORD_WRITE_FAILED);
    EXPECT_TRUE(Printed("ERROR: Failed to write the Shadow RAM RO word 0x42\n"));
    EXPECT_EQ(Sr()[LORVO_SR_MOD14_PTR], pointer);
    Knobs().fwReturnCode = 5;
    Knobs().fwReturnOpcode = kOpUpdate;
    EXPECT_EQ(HwaWriteEeprom16(handle_, kFreeWord, 0x1234), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_TRUE(Printed("ERROR: Failed to write the Shadow RAM word 0x500\n"));
    ExpectBracketsGiven();
}

// The library flags make the command's flag byte; skipping the activation sends nothing.
TEST_F(LorvoEepromTest, WriteActivateFlagByte) {
    const struct {
        u32 flags;
        int byte; // -1: nothing sent
    } rows[] = {
        {0, 0x06},
        {HWA_LORVO_UPDATE_ACTIVATE_MODULE14, 0x0E},
        {HWA_LORVO_UPDATE_PRESERVE_FULL | HWA_LORVO_UPDATE_ACTIVATE_MODULE7, 0x12},
        {HWA_LORVO_UPDATE_PRESERVE_NONE | HWA_LORVO_UPDATE_ACTIVATE_MODULE14 |
             HWA_LORVO_UPDATE_ACTIVATE_MODULE7 | HWA_LORVO_UPDATE_ACTIVATE_MODULE13,
         0x38},
        {HWA_LORVO_UPDATE_SKIP_ACTIVATION | HWA_LORVO_UPDATE_ACTIVATE_MODULE14, -1},
    };
    for (const auto& row : rows) {
        ToolOpen("", 0);
        EXPECT_EQ(HwaWriteActivate(handle_, row.flags), HWA_SUCCESS) << std::hex << row.flags;
        const std::vector<LoggedCommand> sent = Logged(kOpActivate);
        if (row.byte < 0) {
            EXPECT_EQ(AllCommands(), 0u) << std::hex << row.flags;
        } else {
            ASSERT_EQ(sent.size(), 1u) << std::hex << row.flags;
            EXPECT_EQ(Param8(sent[0], 3), row.byte) << std::hex << row.flags;
        }
        ExpectBracketsGiven();
        Stop();
    }
}

// A firmware without write activate leaves the caller's modules inactive: that is reported whatever the
// flags asked for, never turned into success.
TEST_F(LorvoEepromTest, AnActivationTheFirmwareCannotDoIsReported) {
    const struct {
        u16 code;
        u32 flags;
        HWA_STATUS status;
    } rows[] = {
        {17, 0, HWA_NOT_IMPLEMENTED},
        {17, HWA_LORVO_UPDATE_ACTIVATE_MODULE14, HWA_NOT_IMPLEMENTED},
        {3, HWA_LORVO_UPDATE_ACTIVATE_MODULE7, HWA_NOT_IMPLEMENTED},
        {5, HWA_LORVO_UPDATE_ACTIVATE_MODULE14, HWA_ADMIN_QUEUE_COMMAND_FAILED},
    };
    for (const auto& row : rows) {
        ToolOpen();
        const std::vector<std::uint8_t> before = Flash();
        Knobs().fwReturnCode = row.code;
        Knobs().fwReturnOpcode = kOpActivate;
        EXPECT_EQ(HwaWriteActivate(handle_, row.flags), row.status) << row.code << "/" << row.flags;
        EXPECT_EQ(Flash(), before);
        EXPECT_TRUE(Printed("Admin Queue command failed: "));
        EXPECT_TRUE(Printed("ERROR: Activation failed\n"));
        EXPECT_EQ(Printed("Write and activate function not supported\n"), row.status == HWA_NOT_IMPLEMENTED);
        ExpectBracketsGiven();
        Stop();
    }
}

// Without write activate the commit rewrites the LAN record's first word with the last-command flag. The
// word is the shadow RAM's own, so a change waiting for the commit (a new address) stays.
TEST_F(LorvoEepromTest, CommitFallbackRewritesTheShadowRamsOwnWord) {
    // Bank 1 valid: its words are the flash's, apart from the shadow RAM the firmware serves.
    image::Layout layout;
    layout.banks = image::Banks::Bank1;
    ToolOpenFlash(image::MakeFlash(layout));
    u8 mac[6] = {0x02, 0x00, 0x00, 0x12, 0x34, 0x56};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, mac, 0), HWA_SUCCESS);
    Knobs().fwReturnCode = 17;
    Knobs().fwReturnOpcode = kOpActivate;
    Model().clearCommands();
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Printed("AQ 0x707 failed, trying to read and write Shadow RAM word\n"));
    const std::vector<LoggedCommand> updates = Logged(kOpUpdate);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(Param16(updates[0], 0), 0x103u * 2);
    EXPECT_EQ(Param8(updates[0], 3), LORVO_AQ_NVM_LAST_CMD);
    ASSERT_EQ(updates[0].buffer.size(), 2u);
    EXPECT_EQ(updates[0].buffer[0] | updates[0].buffer[1] << 8, 0x0002);
    EXPECT_EQ(Sr()[0x103], 0x0002u);
    ExpectBracketsGiven();
}

// The completion wait takes its own command's event: events of another offset, module or length ahead of
// it are taken and dropped; with none to come it gives up after its count (400,000 rounds of 150 us).
TEST_F(LorvoEepromTest, CompletionWaitTakesItsOwnEvent) {
    ToolOpen("", 0);
    auto update = [](u32 offset, u16 module, u16 length) {
        hwasim::lorvo::FirmwareEvent event;
        event.opcode = kOpUpdate;
        event.params = {static_cast<u8>(offset),       static_cast<u8>(offset >> 8),
                        static_cast<u8>(offset >> 16), 0,
                        static_cast<u8>(module),       static_cast<u8>(module >> 8),
                        static_cast<u8>(length),       static_cast<u8>(length >> 8)};
        return event;
    };
    // The waits run inside an operation that holds the tools queue, whose rings take the events.
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    for (const auto& stale : {update(0x600, 0, 2), update(0x800, 7, 2), update(0x800, 0, 4)}) {
        Model().postEvent(Transport::ToolsAdminq, stale);
    }
    Model().postEvent(Transport::ToolsAdminq, update(0x800, 0, 2));
    EXPECT_EQ(_HwaLorvoWaitForNvmCommandCompletion(handle_, 0, 0x800, 2), HWA_SUCCESS);
    lorvo_rq_event left{};
    EXPECT_EQ(lorvo_ctl_q_receive_event(Hw(), &Hw()->cq[0], &left, nullptr), LORVO_ERR_AQ_NO_WORK);

    // The stale event was taken with the others: waiting for it now finds none.
    const std::uint64_t start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(_HwaLorvoWaitForNvmCommandCompletion(handle_, 0, 0x600, 2), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    const std::uint64_t waited = kestrup_test::VirtualNowUs() - start;
    EXPECT_GE(waited, 400'000u * 150u);
    EXPECT_LT(waited, 400'000u * 150u * 11 / 10);
    EXPECT_TRUE(Printed("ERROR: Failed to confirm CQ NVM cmd 0xC86A0A02 - Admin Queue command failed"));
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    ExpectBracketsGiven();
}

// An activation whose completion reports a failure did not commit: the checksum update says so rather
// than rewriting a word and answering success, and puts the checksum word back as it was, so that the
// next commit of anything else does not take the recalculated one along.
TEST_F(LorvoEepromTest, AFailedCommitIsReported) {
    ToolOpen("", 0);
    Knobs().nvmEventRetval = 5;
    EXPECT_EQ(HwaWriteActivate(handle_, 0), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    Sr()[kFreeWord] ^= 0x1111; // the checksum no longer adds up
    const u16 checksum = Sr()[LORVO_SR_SW_CHECKSUM_WORD];
    Model().clearCommands();
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Printed("ERROR: Failed to commit SR content fo flash\n"));
    const auto updates = Logged(kOpUpdate);
    ASSERT_EQ(updates.size(), 1u) << "only the checksum word put back";
    EXPECT_EQ(NvmOffset(updates[0]), LORVO_SR_SW_CHECKSUM_WORD * 2u);
    EXPECT_EQ(Sr()[LORVO_SR_SW_CHECKSUM_WORD], checksum);
    ExpectBracketsGiven();
}

TEST_F(LorvoEepromTest, ChecksumVerify) {
    image::Layout layout;
    ToolOpenFlash(image::MakeFlash(layout));
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
    layout.badChecksum = true;
    ToolOpenFlash(image::MakeFlash(layout));
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_FIRMWARE_CHECKSUM_INVALID);
    ExpectBracketsGiven();
}

TEST_F(LorvoEepromTest, ZIzareIdAndAddressWrites) {
    ToolOpen("ports = 2");
    ASSERT_EQ(HwaWriteZIzareId(handle_, 0xDEADBEEF), HWA_SUCCESS);
    const std::vector<u16> bank = image::BankShadowRam(Flash(), 1, kSrWords);
    EXPECT_EQ(bank[HWA_LORVO_SR_ZIZARE_ID_LOW], 0xBEEFu);
    EXPECT_EQ(bank[HWA_LORVO_SR_ZIZARE_ID_HIGH], 0xDEADu);

    Model().clearCommands();
    u8 mac[6] = {0x02, 0x00, 0x00, 0x12, 0x34, 0x56};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, mac, 1), HWA_SUCCESS);
    const std::vector<LoggedCommand> updates = Logged(kOpUpdate);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(Param16(updates[0], 0), (0x103u + 4) * 2);
    EXPECT_EQ(Param16(updates[0], 6), 6u);
    EXPECT_EQ(std::vector<u16>(Sr().begin() + 0x107, Sr().begin() + 0x10A),
              (std::vector<u16>{0x0002, 0x1200, 0x5634}));
    u8 back[6] = {};
    ASSERT_EQ(HwaReadMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, back, 1), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(back, mac, 6), 0);
    EXPECT_EQ(HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, mac, 2), HWA_EEPROM_IMAGE_BAD)
        << "no third LAN entry";
    ExpectBracketsGiven();
}

// The operations that hand a firmware command through: the part number, the firmware log and the factory
// settings (module 0x61 erased, then saved), and their library codes when the firmware refuses.
TEST_F(LorvoEepromTest, PartNumberFirmwareLogAndFactorySettings) {
    ToolOpen();
    char text[32] = {};
    u32 length = sizeof(text);
    ASSERT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_SUCCESS);
    EXPECT_STREQ(text, "K47810-003");
    length = 4;
    EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_EEPROM_READ_FAILED);
    EXPECT_TRUE(Printed("ERROR: Failed to read Part Number string.\n"));

    std::vector<char> log(256, 0);
    ASSERT_EQ(HwaGetFwLog(handle_, static_cast<u16>(log.size()), log.data()), HWA_SUCCESS);
    EXPECT_EQ(Logged(0xFF11).size(), 1u);

    Model().clearCommands();
    ASSERT_EQ(HwaFamilyOperation11(handle_), HWA_SUCCESS);
    const std::vector<LoggedCommand> erase = Logged(0x0702);
    ASSERT_EQ(erase.size(), 1u);
    EXPECT_EQ(Param16(erase[0], 4), LORVO_NVM_FACTORY_MODULE);
    EXPECT_EQ(Logged(0x0708).size(), 1u);
    ExpectBracketsGiven();

    Knobs().fwReturnCode = 5;
    EXPECT_EQ(HwaFamilyOperation11(handle_), HWA_ADMIN_QUEUE_SEND_FAILED);
    EXPECT_EQ(HwaGetFwLog(handle_, static_cast<u16>(log.size()), log.data()), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    ExpectBracketsGiven();
}

class LorvoImageWriteTest : public LorvoToolOpenTest {
  protected:
    // The device's shadow RAM as an updater reads it first.
    std::vector<u16> Current() {
        std::vector<u16> current(kSrWords);
        EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, kSrWords, current.data()), HWA_SUCCESS);
        return current;
    }
    // An update file of the board's layout: other versions and other addresses.
    static std::vector<u16> File() {
        image::Layout layout;
        layout.nvmVersion = 0x1301;
        layout.lan = {{0x02, 0x77, 0x77, 0x77, 0x77, 0x01}};
        layout.serialMac = image::Mac{0x02, 0x77, 0x77, 0x77, 0x77, 0xF0};
        return image::MakeShadowRam(layout);
    }
};

// The image goes in whole 2048-word pieces, the refused first sector (it holds read-only words) word by
// word; the board's addresses are kept, and the commit makes the other bank valid.
TEST_F(LorvoImageWriteTest, ImageOfTheBoardsLayoutKeepsTheBoardsAddresses) {
    ToolOpen("", 0);
    std::vector<u16> current = Current();
    std::vector<u16> file = File();
    ASSERT_EQ(HwaWriteEepromImage(handle_, file.data(), kSrWords, FALSE, current.data()), HWA_SUCCESS);
    const std::vector<LoggedCommand> updates = Logged(kOpUpdate);
    ASSERT_GE(updates.size(), 8u);
    EXPECT_EQ(Param16(updates[0], 6), 4096u);
    EXPECT_NE(updates[0].retval(), 0u) << "the first sector holds read-only words";
    const std::vector<u16> bank = image::BankShadowRam(Flash(), 1, kSrWords);
    EXPECT_EQ(image::ValidBanks(Flash()), image::Banks::Bank1);
    EXPECT_TRUE(image::ChecksumGood(bank));
    EXPECT_EQ(bank[HWA_LORVO_SR_NVM_VERSION], 0x1301u);
    // The board's LAN and serial addresses, not the file's.
    EXPECT_EQ(std::vector<u16>(bank.begin() + 0x103, bank.begin() + 0x106),
              std::vector<u16>(current.begin() + 0x103, current.begin() + 0x106));
    EXPECT_EQ(std::vector<u16>(bank.begin() + 0xE8, bank.begin() + 0xEB),
              std::vector<u16>(current.begin() + 0xE8, current.begin() + 0xEB));
    ExpectBracketsGiven();
}

// The last piece of an image that ends inside a sector is only as long as what is left of it.
TEST_F(LorvoImageWriteTest, PiecesFollowTheImagesLength) {
    const struct {
        u32 words;
        std::vector<std::pair<u32, u32>> pieces; // byte offset, bytes
    } rows[] = {
        {1024, {{0, 2048}}},
        {2050, {{0, 4096}, {4096, 4}}},
    };
    for (const auto& row : rows) {
        ToolOpen("", 0);
        std::vector<u16> current = Current();
        std::vector<u16> file(current.begin(), current.begin() + row.words);
        file[kLowFreeWord] = 0x6116;
        file[row.words - 1] = 0x7117;
        ASSERT_EQ(HwaWriteSharedEepromImage(handle_, file.data(), row.words, TRUE, FALSE, current.data()),
                  HWA_SUCCESS)
            << row.words;
        std::vector<std::pair<u32, u32>> pieces;
        for (const LoggedCommand& c : Logged(kOpUpdate)) {
            if (Param16(c, 6) != 2) {
                pieces.emplace_back(Param16(c, 0), Param16(c, 6));
            }
        }
        EXPECT_EQ(pieces, row.pieces) << row.words;
        const std::vector<u16> bank = image::BankShadowRam(Flash(), 1, kSrWords);
        EXPECT_EQ(bank[kLowFreeWord], 0x6116u);
        EXPECT_EQ(bank[row.words - 1], 0x7117u);
        Stop();
    }
}

// A piece that fails ends the write before the commit: the flash stays as it was.
TEST_F(LorvoImageWriteTest, AFailedPieceLeavesTheFlashAsItWas) {
    ToolOpen("", 0);
    std::vector<u16> current = Current();
    std::vector<u16> file = File();
    const std::vector<std::uint8_t> before = Flash();
    Knobs().nvmEventRetval = 5;
    EXPECT_EQ(HwaWriteEepromImage(handle_, file.data(), kSrWords, FALSE, current.data()),
              HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(Flash(), before);
    EXPECT_EQ(Logged(kOpActivate).size(), 0u);
    EXPECT_EQ(HwaWriteEepromImage(handle_, file.data(), 0, FALSE, current.data()), HWA_PARAMETER_INVALID);
    ExpectBracketsGiven();
}

// An image longer than the shadow RAM is refused before anything is written: its tail has no place there.
TEST_F(LorvoImageWriteTest, AnImageLongerThanTheShadowRamIsRefused) {
    ToolOpen("", 0);
    std::vector<u16> current = Current();
    std::vector<u16> file = File();
    file.resize(kSrWords + 16, 0x1234);
    const std::vector<u16> given = file;
    const std::vector<std::uint8_t> before = Flash();
    Model().clearCommands();
    EXPECT_EQ(HwaWriteEepromImage(handle_, file.data(), kSrWords + 16, FALSE, current.data()),
              HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Printed("Error: Buffer to write is bigger than Shadow RAM size."));
    EXPECT_TRUE(Logged(kOpUpdate).empty());
    EXPECT_EQ(Flash(), before);
    EXPECT_EQ(file, given) << "the board's addresses are not carried into an image that is refused";
    ExpectBracketsGiven();
}

} // namespace
} // namespace lorvotest
