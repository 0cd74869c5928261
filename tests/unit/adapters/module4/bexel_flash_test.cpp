// The SPI flash behind the flash command register: the part, narrow reads, the image loops with their steps,
// sector and chip erase.
#include <cstring>
#include <vector>

#include "bexel_fixture.h"
#include "hwastrings.h"

namespace bexeltest {
namespace {

using BexelFlash = BexelTest;

// What the progress callback saw: the percentages and the fast reads or programs done by then.
std::vector<u64> gProgress;
// Entry i belongs to entry i of gProgress. Both are globals because the callback receives only a
// percentage, so a test has to clear them before it starts.
std::vector<size_t> gCommandsAtProgress;
void Progress(u64 percent) {
    gProgress.push_back(percent);
    gCommandsAtProgress.push_back(BexelTest::Model().flashCommands().size());
}

// A recorded command holds the opcode in its top byte and the address in the lower 24 bits.
size_t CountOpcode(const std::vector<std::uint32_t>& commands, std::uint32_t opcode) {
    return static_cast<size_t>(
        std::count_if(commands.begin(), commands.end(), [&](std::uint32_t c) { return c >> 24 == opcode; }));
}

TEST_F(BexelFlash, NarrowReadsTakeTheirBytesFromTheDword) {
    Boot();
    OpenOk(0);
    const std::uint8_t bytes[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    std::memcpy(Model().flash()->memory().data() + 0x100, bytes, sizeof(bytes));
    struct Case {
        u32 offset;
        u16 word;
    } words[] = {{0x100, 0x3210}, {0x101, 0x5432}, {0x102, 0x7654}, {0x103, 0x9876}, {0x104, 0xBA98}};
    // Words are little-endian and may start at any byte. The one at 0x103 crosses a dword
    // boundary: 0x76 from the first dword is its low byte and 0x98 from the next its high byte,
    // giving 0x9876.
    for (const Case& c : words) {
        u16 value = 0;
        EXPECT_EQ(HwaReadFlash16(Handle(), c.offset, &value), 0u);
        EXPECT_EQ(value, c.word) << std::hex << c.offset;
    }
    for (u32 o = 0; o < 8; o++) {
        u8 value = 0;
        EXPECT_EQ(HwaReadFlash8(Handle(), 0x100 + o, &value), 0u);
        EXPECT_EQ(value, bytes[o]) << o;
    }
    // Every fast read starts at a dword.
    for (std::uint32_t command : Model().flashCommands()) {
        if (command >> 24 == 0x0B) {
            EXPECT_EQ(command & 3, 0u) << std::hex << command;
        }
    }
    u32 dword = 0;
    EXPECT_EQ(HwaReadFlash32(Handle(), 0x104, &dword), 0u);
    EXPECT_EQ(dword, 0xFEDCBA98u);
}

TEST_F(BexelFlash, ImageReadRunsInHundredthsWithTheRestLast) {
    Boot();
    OpenOk(0);
    std::vector<std::uint8_t> flash(0x100000);
    // The term i >> 12 makes the same offset differ between all 256 pages of 4 KiB, so a chunk
    // read from the wrong page shows up in the comparison.
    for (size_t i = 0; i < flash.size(); i++) {
        flash[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    }
    std::memcpy(Model().flash()->memory().data(), flash.data(), flash.size());
    // The counts taken in the callback are totals, so they must start from an empty list.
    Model().clearFlashCommands();
    gProgress.clear();
    gCommandsAtProgress.clear();
    std::vector<std::uint8_t> buffer(0x100000);
    u32 length = 0x100000;
    EXPECT_EQ(HwaReadFlashImage(Handle(), buffer.data(), &length, Progress), 0u);
    EXPECT_EQ(buffer, flash);
    ASSERT_EQ(gProgress.size(), 100u);
    // The callback runs after its chunk is read, yet reports the chunk's index, so the values run
    // from 0 to 99 and 100 is not reported.
    for (u64 i = 0; i < 100; i++) {
        EXPECT_EQ(gProgress[i], i);
    }
    // 100 chunks of 2,621 dwords, the last one 2,665.
    EXPECT_EQ(gCommandsAtProgress[0], 2621u);
    // The part has 262,144 dwords. Divided by 100 that is 2,621 with 44 left over, which the last
    // chunk takes: 2,621 + 44 = 2,665. The totals also show that a dword costs exactly one
    // command.
    EXPECT_EQ(gCommandsAtProgress[98], 99u * 2621u);
    EXPECT_EQ(gCommandsAtProgress[99], 0x40000u);
    EXPECT_EQ(gCommandsAtProgress[99] - gCommandsAtProgress[98], 2665u);
}

TEST_F(BexelFlash, ImageReadNeedsRoomForTheWholePart) {
    Boot();
    OpenOk(0);
    std::vector<std::uint8_t> buffer(16);
    u32 length = 16;
    // The length goes in as the room in the buffer and comes back as the size needed, here the
    // full 1 MiB, so a caller can allocate and try again.
    EXPECT_EQ(HwaReadFlashImage(Handle(), buffer.data(), &length, nullptr), 0xC86A0002u);
    EXPECT_EQ(length, 0x100000u);
}

TEST_F(BexelFlash, ImageWriteErasesEachCoveredSectorAndKeepsTheLastByte) {
    Boot();
    OpenOk(0);
    // One byte more than a 64 KiB sector, so the write has to touch a second sector and end in a
    // partly filled dword. The pattern makes that last byte 0x00, which cannot be mistaken for
    // erased flash.
    std::vector<std::uint8_t> image(0x10001);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    Model().clearFlashCommands();
    EXPECT_EQ(HwaWriteFlashImage(Handle(), image.data(), static_cast<u32>(image.size()), nullptr), 0u);
    const std::vector<std::uint32_t>& commands = Model().flashCommands();
    std::vector<std::uint32_t> erases;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(erases),
                 [](std::uint32_t c) { return c >> 24 == 0xD8; });
    // The address sits below the opcode, so these are the sectors at 0 and 0x10000, in that order
    // and erased once each.
    EXPECT_EQ(erases, (std::vector<std::uint32_t>{0xD8000000u, 0xD8010000u}));
    const std::uint8_t* memory = Model().flash()->memory().data();
    EXPECT_EQ(std::memcmp(memory, image.data(), image.size()), 0);
    EXPECT_EQ(memory[0x10001], 0xFF); // the padding of the last dword
    // 65,537 bytes are 0x4000 full dwords plus one padded dword, each programmed by its own
    // command.
    EXPECT_EQ(CountOpcode(commands, 0x02), 0x4001u);
}

TEST_F(BexelFlash, ImageWriteRefusals) {
    Boot();
    OpenOk(0);
    std::vector<std::uint8_t> image(8, 0);
    Model().clearFlashCommands();
    // Nothing to cover: no sector is erased, and the erase loop's initial status is what comes back.
    EXPECT_EQ(HwaWriteFlashImage(Handle(), image.data(), 0, nullptr), 0xC86A0004u);
    EXPECT_EQ(CountOpcode(Model().flashCommands(), 0xD8), 0u);
    EXPECT_EQ(_HwaBexelWriteFlashImage(Handle(), nullptr, 8, nullptr), 0xC86A2010u);
    // One byte more than the part holds. The buffer has only 8 bytes, so the length has to be
    // refused before the image is read.
    EXPECT_EQ(HwaWriteFlashImage(Handle(), image.data(), 0x100001, nullptr), 0xC86A2010u);
}

TEST_F(BexelFlash, ChipEraseAndUnknownOpcodes) {
    Boot();
    OpenOk(0);
    Model().flash()->memory()[0x80000] = 0x12;
    EXPECT_EQ(HwaEraseFlashImage(Handle()), 0u);
    EXPECT_EQ(Model().flash()->memory()[0x80000], 0xFF);
    // Without this the commands of the chip erase would still be in the list that is expected to
    // be empty below.
    Model().clearFlashCommands();
    // The status is -24 as a signed 32-bit number, and the opcode is turned down before any
    // command reaches the part.
    EXPECT_EQ(_HwaBexelIssueFlashCommand(Adapter(), 0x9F, 0), 0xFFFFFFE8u);
    EXPECT_TRUE(Model().flashCommands().empty());
}

// The waits end after the part's own time-out of 10 s, polling a few thousand times rather than ten million.
TEST_F(BexelFlash, WaitsEndAfterTheirTimeOut) {
    // An erase of 100 s outlasts the 10 s wait, so only the time-out can end it.
    Boot(Image{}, "flash_chip_erase_us = 100000000");
    OpenOk(0);
    Model().clearFlashCommands();
    u64 start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(HwaEraseFlashImage(Handle()), 0xC86A0004u);
    u64 waited = kestrup_test::VirtualNowUs() - start;
    EXPECT_GE(waited, 10'000'000u);
    EXPECT_LT(waited, 11'000'000u);
    EXPECT_LT(CountOpcode(Model().flashCommands(), 0x05), 20000u);
    EXPECT_TRUE(Said(Messages(), "Flash command is in progress. Fatal flash controller error"));

    // A FIFO that never reads ready: eight passes of the wait, each with its recovery.
    Model().knobs().flashNotReady = true;
    start = kestrup_test::VirtualNowUs();
    // Eight passes of 10 s make 80 s of virtual time. The upper limit of 90 s leaves room for the
    // recoveries but not for a ninth pass.
    EXPECT_EQ(_HwaBexelPrepareFlashWrite(Adapter()), 0xFFFFFFE7u);
    waited = kestrup_test::VirtualNowUs() - start;
    EXPECT_GE(waited, 80'000'000u);
    EXPECT_LT(waited, 90'000'000u);
    EXPECT_TRUE(Said(Messages(), "Flash FIFO is not empty. Fatal flash controller error"));
}

// A device that stops answering in the middle of an erase ends the erase with an error at once.
TEST_F(BexelFlash, EraseOfADeviceThatGoesSilentEnds) {
    Boot(Image{}, "flash_chip_erase_us = 5000000");
    OpenOk(0);
    hwasim::VirtualClock& clock = hwahost::sim::CurrentMachine().clock();
    // The event is set up before the erase because that call returns only when it has ended. It
    // fires 1 ms of virtual time later, well inside the 5 s the erase takes.
    clock.schedule(clock.nowNs() + 1'000'000, [] { kestrup_test::SilenceFunction(5, 0, 0); });
    const u64 start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(HwaEraseFlashImage(Handle()), 0xC86A2054u);
    // A limit of 10 ms, far below the 10 s time-out, proves that the silence itself was noticed.
    // The status also differs from the time-out's 0xC86A0004.
    EXPECT_LT(kestrup_test::VirtualNowUs() - start, 10'000u);
}

TEST_F(BexelFlash, PartNameNeedsRoomForItsTerminator) {
    Boot();
    OpenOk(0);
    char name[16] = {};
    // The name has 15 characters: 14 is too short for the text, and 15 holds the text but not its
    // terminator. The length is set anew in each pass because the call overwrites it with 16.
    for (u32 given : {14u, 15u}) {
        u32 length = given;
        EXPECT_EQ(HwaGetFlashPartNameString(Handle(), name, &length), 0xC86A0002u) << given;
        EXPECT_EQ(length, 16u);
    }
    u32 length = 16;
    EXPECT_EQ(HwaGetFlashPartNameString(Handle(), name, &length), 0u);
    EXPECT_STREQ(name, "Numonyx M25P080");
}

// The family's flash and EEPROM entries reached without the device layer (the diagnostics, a caller of its
// own): a handle that names no open adapter is refused, never answered from registers that read 0.
TEST_F(BexelFlash, EntriesRefuseAHandleThatNamesNoAdapter) {
    Boot();
    OpenOk(0);
    // Valid, zeroed memory that no open ever returned, so a check for null alone would not catch
    // it.
    HWA_ADAPTER_STRUCTURE stranger{};
    // Port 0 is open and could answer by mistake. The count is compared again at the end to show
    // that no refused call sent it a flash command.
    const size_t commands = Model().flashCommands().size();
    // The casts give both elements the same type, without which the list's type could not be
    // deduced.
    for (HWA_ADAPTER_HANDLE handle : {static_cast<HWA_ADAPTER_HANDLE>(nullptr),
                                      static_cast<HWA_ADAPTER_HANDLE>(&stranger)}) {
        u32 value32 = 0;
        u16 value16 = 0;
        u8 value8 = 0;
        char name[32] = {};
        u32 length = sizeof(name);
        EXPECT_EQ(_HwaBexelGetFlashSize(handle, &value32), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelGetFlashId(handle, &value16), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelGetFlashPartName(handle, name, &length), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelReadFlash32(handle, 0, &value32), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelReadFlash16(handle, 0, &value16), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelReadFlash8(handle, 0, &value8), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelEraseEntireFlashImage(handle), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelReadEeprom16(handle, 0, &value16), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelWriteEeprom16(handle, 0, 0), 0xC86A2001u);
        std::vector<u16> image = Image{}.Words();
        std::vector<u16> copy(image.size());
        u8 mac[6] = {};
        EXPECT_EQ(_HwaBexelCalculateEepromSwChecksum(handle, &value16), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelUpdateEepromSwSignature(handle), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelUpdateEepromSwChecksum(handle), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelVerifyEepromChecksum(handle), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelVerifyEepromSignature(handle, 2), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelWriteMacAddressToImage(handle, image.data(), 1024), 0xC86A2001u);
        EXPECT_EQ(_HwaBexelWriteEepromImage(handle, image.data(), 1024, FALSE, nullptr), 0xC86A2001u);
        // This entry answers a bad handle with 1 and not with the status the other entries share.
        EXPECT_EQ(_HwaBexelWriteEepromImageToBuffer(handle, image.data(), 1024, FALSE, copy.data(), 1024), 1u);
        EXPECT_EQ(_HwaBexelWriteMacAddressToEeprom(handle, 0, mac), 0xC86A2001u);
    }
    EXPECT_EQ(Model().flashCommands().size(), commands);
}

} // namespace
} // namespace bexeltest
