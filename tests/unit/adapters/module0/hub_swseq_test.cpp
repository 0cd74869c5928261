// Flash access of the platform-hub parts on the target controller: the installed read/write trios
// (byte offsets in, word cycles out; the error mapping), the region and image erases on the model's
// NOR array, and the software-sequencing engine (read id, identification by the opcode menu, the
// busy wait, the descriptor check and the software-sequenced operations on the platform's SPI part).
#include <algorithm>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "device_api2.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_flash.h"
#include "module0/kelto_hubflash.h"
#include "module0/shared/vesk_hub.h"

namespace {

using hwasim::gbe::FlashCycle;
using keltotest::KeltoTest;

constexpr u32 kRegionBytes = 8192; // the canonical image: two 4 KiB banks
constexpr u32 kLanBase = hwasim::gbe::HubSpiSequencer::kLanBase;

class HubSwSeqTest : public KeltoTest {
  protected:
    void OpenBoard(const std::string& keys = "") {
        Boot({}, keys);
        ASSERT_EQ(Open(), 0u);
        Hub().clearFlashLog();
    }

    static std::vector<FlashCycle> Cycles(FlashCycle::Kind kind) {
        std::vector<FlashCycle> out;
        for (const FlashCycle& c : Hub().flashLog()) {
            if (c.kind == kind) {
                out.push_back(c);
            }
        }
        return out;
    }
    static std::vector<u32> Addresses(FlashCycle::Kind kind) {
        std::vector<u32> out;
        for (const FlashCycle& c : Cycles(kind)) {
            out.push_back(c.address);
        }
        return out;
    }
    static u8* Lan() { return Hub().store().data(); }
    static bool Erased(u32 from, u32 to) {
        return std::all_of(Lan() + from, Lan() + to, [](u8 b) { return b == 0xFF; });
    }
    // The commands the platform's SPI part took (bytes as clocked in), from the `first`th on.
    static std::vector<std::vector<u8>> PartCommands(std::size_t first = 0) {
        std::vector<std::vector<u8>> out;
        const auto& commands = Hub().spi().part()->commands();
        for (std::size_t i = first; i < commands.size(); i++) {
            out.push_back(commands[i].bytes);
        }
        return out;
    }
    static std::vector<u8> Opcodes(const std::vector<std::vector<u8>>& commands) {
        std::vector<u8> out;
        for (const auto& c : commands) {
            out.push_back(c.empty() ? 0 : c[0]);
        }
        return out;
    }
};

// ---- installed hub operations ---------------------------------------------------------------------------

TEST_F(HubSwSeqTest, SixteenAndThirtyTwoBitReadsTakeByteOffsetsAndReadWords) {
    OpenBoard();
    const auto r = Hub().region();
    u16 word = 0;
    EXPECT_EQ(HwaReadFlash16(handle_, 0x26, &word), 0u);
    EXPECT_EQ(word, r.word(0, 0x13));
    EXPECT_EQ(Addresses(FlashCycle::Kind::Read), (std::vector<u32>{0x26}))
        << "byte 0x26 is word 0x13, not 0x4C";

    Hub().clearFlashLog();
    u32 dword = 0;
    EXPECT_EQ(HwaReadFlash32(handle_, 0x26, &dword), 0u);
    EXPECT_EQ(dword, static_cast<u32>(r.word(0, 0x14)) << 16 | r.word(0, 0x13));
    EXPECT_EQ(Addresses(FlashCycle::Kind::Read), (std::vector<u32>{0x26, 0x28})) << "two halves, low first";
    for (const FlashCycle& c : Cycles(FlashCycle::Kind::Read)) {
        EXPECT_EQ(c.count, 2u);
    }

    // An odd offset names no word.
    Hub().clearFlashLog();
    EXPECT_EQ(HwaReadFlash16(handle_, 0x27, &word), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadFlash32(handle_, 0x27, &dword), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaWriteFlash16(handle_, 0x27, 0), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Hub().flashLog().empty());

    // The operations themselves answer 1 for a handle that is not open.
    EXPECT_EQ(_HwaKeltoHubReadFlash16(nullptr, 0, &word), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaKeltoHubEraseFlashImage(reinterpret_cast<HWA_ADAPTER_HANDLE>(&word)),
              HWA_PARAMETER_INVALID);
}

// A failed half fails the read; both halves are stored as far as they were read.
TEST_F(HubSwSeqTest, ThirtyTwoBitReadMapsAFailedHalfToReadFailed) {
    OpenBoard();
    const auto r = Hub().region();
    struct Case {
        u32 offset;
        u32 value;
    };
    // The last word of the region, then a word past it (the model fails cycles outside the region).
    for (const Case c : {Case{kRegionBytes - 2, r.word(1, 2047)}, Case{kRegionBytes, 0}}) {
        SCOPED_TRACE(c.offset);
        u32 dword = 0xDEADBEEF;
        EXPECT_EQ(HwaReadFlash32(handle_, c.offset, &dword), HWA_FLASH_READ_FAILED);
        EXPECT_EQ(dword, c.value);
    }
    // Byte reads and every write are refused by the shared code on this generation (only dword
    // cycles reach the flash), before any cycle.
    Hub().clearFlashLog();
    u8 byte = 0;
    EXPECT_EQ(HwaReadFlash8(handle_, 0, &byte), HWA_FLASH_READ_FAILED);
    EXPECT_EQ(HwaWriteFlash8(handle_, 0x1F00, 0), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(HwaWriteFlash32(handle_, 0x1F00, 0), HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Hub().flashLog().empty());
}

// Older hub generations write bytes and words; a 32-bit write is two word writes.
TEST_F(HubSwSeqTest, OlderHubsWriteThirtyTwoBitsAsTwoWordsAndMapFailures) {
    OpenBoard();
    Hw()->mac.type = vesk_g119;
    ASSERT_TRUE(Erased(0x1F00, 0x1F10));
    EXPECT_EQ(HwaWriteFlash32(handle_, 0x1F00, 0x12345678), 0u);
    EXPECT_EQ(Addresses(FlashCycle::Kind::Write), (std::vector<u32>{0x1F00, 0x1F02}));
    EXPECT_EQ(HwaWriteFlash16(handle_, 0x1F04, 0xBEEF), 0u);
    EXPECT_EQ(HwaWriteFlash8(handle_, 0x1F07, 0x5A), 0u);
    const std::vector<u8> expected = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xFF, 0x5A};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Lan() + 0x1F00));
    u8 byte = 0;
    EXPECT_EQ(HwaReadFlash8(handle_, 0x1F07, &byte), 0u);
    EXPECT_EQ(byte, 0x5A);

    // The high half lands past the region: the write fails, the low half is written all the same.
    EXPECT_EQ(HwaWriteFlash32(handle_, kRegionBytes - 2, 0x00000000), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(Lan()[kRegionBytes - 2] & Lan()[kRegionBytes - 1], 0x00);
    Hw()->mac.type = vesk_g123;
}

// ---- erases on the NOR array
// -------------------------------------------------------------------------------

TEST_F(HubSwSeqTest, RegionEraseErasesTheBlocksCoveringTheRegionOnly) {
    struct Case {
        const char* block; // the model's key
        u32 blockBytes;
        u32 offset;
        u32 length;
        HWA_STATUS result;
        std::vector<u32> erases;
    };
    std::vector<u32> sixteen;
    for (u32 a = 0x1000; a < 0x2000; a += 0x100) {
        sixteen.push_back(a);
    }
    const Case cases[] = {
        {"\"4K\"", 4096, 0x1800, 0x100, 0, {0x1000}},
        {"256", 256, 0x1800, 0x100, 0, sixteen},
        // Bytes on both sides of 0x1000: the unit holding the last byte is erased too.
        {"\"4K\"", 4096, 0x0F80, 0x100, 0, {0x0000, 0x1000}},
        {"\"4K\"", 4096, 0x1800, 0, 0, {}},
        // Past the flash size (after widening to 4 KiB units): refused before any cycle.
        {"\"4K\"", 4096, 0x1800, 0x1000, HWA_PARAMETER_INVALID, {}},
        {"\"4K\"", 4096, 0xFFFFF000, 0x2000, HWA_PARAMETER_INVALID, {}},
        // 8 KiB blocks: bank 1 alone cannot be erased without bank 0, so nothing is; both banks can.
        {"\"8K\"", 8192, 0x1000, 0x1000, HWA_FLASH_ERASE_FAILED, {}},
        {"\"8K\"", 8192, 0x0000, 0x2000, 0, {0x0000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.block) + " " + std::to_string(c.offset) + "+" + std::to_string(c.length));
        OpenBoard(std::string("erase_block = ") + c.block);
        const std::vector<u8> before(Lan(), Lan() + kRegionBytes);
        EXPECT_EQ(HwaEraseFlashRegion(handle_, c.offset, c.length), c.result);
        EXPECT_EQ(Addresses(FlashCycle::Kind::Erase), c.erases);
        for (u32 at = 0; at < kRegionBytes; at++) {
            const bool erased = std::any_of(c.erases.begin(), c.erases.end(),
                                            [&](u32 e) { return at >= e && at < e + c.blockBytes; });
            ASSERT_EQ(Lan()[at], erased ? 0xFF : before[at]) << "byte " << at;
        }
    }
}

TEST_F(HubSwSeqTest, EraseFailuresAreReturned) {
    // A block that keeps failing: the tenth failed attempt ends the erase.
    OpenBoard();
    Hub().flashKnobs().errorNext = 10;
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x1000, 0x1000), HWA_FLASH_ERASE_FAILED);

    OpenBoard();
    Hub().flashKnobs().errorNext = 10;
    EXPECT_EQ(HwaEraseFlashImage(handle_), HWA_FLASH_ERASE_FAILED);
    EXPECT_EQ(Cycles(FlashCycle::Kind::Erase).size(), 10u);
    EXPECT_TRUE(Addresses(FlashCycle::Kind::Erase) == std::vector<u32>(10, 0u)) << "bank 1 is left alone";

    // Banks that are not whole erase blocks cannot be erased without touching the other bank.
    OpenBoard("erase_block = \"64K\"");
    EXPECT_EQ(HwaEraseFlashImage(handle_), HWA_FLASH_ERASE_FAILED);
    EXPECT_TRUE(Hub().flashLog().empty());
}

TEST_F(HubSwSeqTest, ImageEraseErasesBothBanks) {
    OpenBoard();
    EXPECT_EQ(HwaEraseFlashImage(handle_), 0u);
    EXPECT_EQ(Addresses(FlashCycle::Kind::Erase), (std::vector<u32>{0x0000, 0x1000}));
    EXPECT_TRUE(Erased(0, kRegionBytes));
}

// ---- software sequencing ---------------------------------------------------------------------------------

TEST_F(HubSwSeqTest, ReadIdOfTwoEqualBytesIsCountedAsMakerEF) {
    struct Case {
        u32 answer;
        u16 id;
    };
    // No answer (a floating line) and the echo 0x9090 stay what they are: the identification must
    // still refuse them.
    for (const Case c : {Case{0xC2C2, 0xEFC2}, Case{0xC215, 0xC215}, Case{0, 0xFFFF}, Case{0x9090, 0x9090}}) {
        SCOPED_TRACE(c.answer);
        OpenBoard("spi_id_90 = " + std::to_string(c.answer));
        const u32 menu[2] = {0x04030201, 0x00009005};
        ASSERT_EQ(_HwaKeltoSwSequencingWriteOpcodeMenu(handle_, menu), 0u);
        ASSERT_EQ(_HwaKeltoSwSequencingWriteOpcodeTypes(handle_, 0xFA6F), 0u);
        u16 id = 0;
        EXPECT_EQ(_HwaKeltoSwSequencingReadFlashId(handle_, &id), 0u);
        EXPECT_EQ(id, c.id);
        const std::vector<u8> sent = PartCommands().back();
        EXPECT_EQ(std::vector<u8>(sent.begin(), sent.begin() + 4), (std::vector<u8>{0x90, 0, 0, 0}));
    }
    u16 id = 0;
    EXPECT_EQ(_HwaKeltoSwSequencingReadFlashId(nullptr, &id), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoSwSequencingReadFlashId(handle_, nullptr), HWA_PARAMETER_INVALID);
    // Without the hub flash controller's window there is nothing to drive.
    void* window = Hw()->flash_window;
    Hw()->flash_window = nullptr;
    EXPECT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaKeltoSwSequencingReadFlashId(handle_, &id), HWA_FLASH_IMAGE_BAD);
    Hw()->flash_window = window;
}

TEST_F(HubSwSeqTest, IdentificationTriesTheReadIdCommandsInOrderPastRefusedIds) {
    struct Case {
        const char* keys;
        HWA_STATUS result;
        std::vector<u8> tried;
        std::vector<std::string> refused;
        u16 bound;
    };
    const Case cases[] = {
        // Only the JEDEC command answers (after the address bytes, which it answers through).
        {"", 0, {0x90, 0xAB, 0x15, 0x9F}, {"0xffff", "0xffff", "0xffff"}, 0xEF40},
        // 0x15 is answered from the fourth byte on: 0x9292 reads back as itself.
        {"spi_id_90 = 0x9090\nspi_id_ab = 0xE700\nspi_id_15 = 0x9292",
         0,
         {0x90, 0xAB, 0x15, 0x9F},
         {"0x9090", "0xe700", "0x9292"},
         0xEF40},
        {"spi_id_ab = 0xBF41", 0, {0x90, 0xAB}, {"0xffff"}, 0xBF41},
        {"spi_jedec_id = 0",
         HWA_FLASH_IMAGE_BAD,
         {0x90, 0xAB, 0x15, 0x9F},
         {"0xffff", "0xffff", "0xffff", "0xffff"},
         0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        OpenBoard(c.keys);
        const std::size_t first = Hub().spi().part()->commands().size();
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        (void)Messages();
        EXPECT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), c.result);
        EXPECT_EQ(Opcodes(PartCommands(first)), c.tried);
        std::vector<std::string> refused;
        std::vector<std::string> notInTable;
        for (const std::string& line : Messages()) {
            const std::string prefix = "FlashId ";
            if (line.rfind(prefix, 0) == 0) {
                EXPECT_EQ(line.substr(prefix.size() + 6), " is not recognized, trying another method to ID");
                refused.push_back(line.substr(prefix.size(), 6));
            }
            if (line.find("not in table") != std::string::npos) {
                notInTable.push_back(line);
            }
        }
        EXPECT_EQ(refused, c.refused);
        const HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
        if (c.result != 0) {
            EXPECT_EQ(flash.FlashId, HWA_KELTO_HUB_FLASH_ID) << "nothing bound";
            continue;
        }
        EXPECT_EQ(flash.BoundPart.Id, c.bound);
        EXPECT_EQ(flash.PartBound, 1);
        // The erase opcodes of the bound part in entries 6 and 7, its write enable in the prefixes.
        EXPECT_EQ(Hub().peek(0xE09C), static_cast<u32>(flash.BoundPart.LargeEraseOpcode) << 24 |
                                          static_cast<u32>(flash.BoundPart.SmallEraseOpcode) << 16 |
                                          static_cast<u32>(c.tried.back()) << 8 | 0x05);
        EXPECT_EQ(Hub().peek(0xE098), 0x04030201u);
        EXPECT_EQ(Hub().peek(0xE094), 0xFA6Fu << 16 | flash.BoundPart.WriteEnable);
        if (c.bound == 0xEF40) {
            // A row sized by its capacity byte: the default size.
            EXPECT_EQ(flash.BoundPart.Size, 0x10000u);
            EXPECT_EQ(notInTable,
                      (std::vector<std::string>{"Flash 0xef40 not in table, setting size to 64k default"}));
        } else {
            EXPECT_EQ(flash.BoundPart.Size, 0x200000u) << "the row's own size";
            EXPECT_EQ(flash.BoundPart.WriteEnable, 0x5006);
            EXPECT_TRUE(notInTable.empty());
        }
    }
}

TEST_F(HubSwSeqTest, TheErrorBitSkipsTheBusyWait) {
    OpenBoard();
    ASSERT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), 0u);
    // A cycle error, then a cycle that keeps the part busy started without clearing it.
    Hub().spi().knobs().errorNext = 1;
    u8 byte = 0;
    EXPECT_EQ(_HwaKeltoSwSequencingReadFlash8(handle_, 0, &byte), HWA_HARDWARE_FAILURE);
    Hub().spi().part()->stuckBusy = true;
    const u32 sectorErase = VESK_HUB_SSFCTL_PREFIX | 6u << VESK_HUB_SSFCTL_MENU_SHIFT;
    ASSERT_EQ(_HwaKeltoSwSequencingWriteControl(handle_, sectorErase), 0u);
    EXPECT_EQ(_HwaKeltoSwSequencingRunCycle(handle_, 10), HWA_HARDWARE_FAILURE);
    u8 status = 0;
    ASSERT_EQ(_HwaKeltoSwSequencingReadStatus(handle_, &status), 0u);
    ASSERT_EQ(status & (VESK_HUB_SSFSTS_IN_PROGRESS | VESK_HUB_SSFSTS_ERROR),
              VESK_HUB_SSFSTS_IN_PROGRESS | VESK_HUB_SSFSTS_ERROR);

    u64 start = NowUs();
    EXPECT_EQ(_HwaKeltoSwSequencingWaitReady(handle_), 0u);
    EXPECT_LT(NowUs() - start, 100u) << "no polling for the cycle in progress";
    ASSERT_EQ(_HwaKeltoSwSequencingReadStatus(handle_, &status), 0u);
    EXPECT_EQ(status & (VESK_HUB_SSFSTS_DONE | VESK_HUB_SSFSTS_ERROR), 0) << "written back with bits 2 and 3";

    // Without the error bit the wait polls 5000 times and gives up.
    start = NowUs();
    EXPECT_EQ(_HwaKeltoSwSequencingWaitReady(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_GE(NowUs() - start, 5000u);
    EXPECT_EQ(_HwaKeltoSwSequencingRunCycle(handle_, 50), HWA_TIMEOUT_ERROR) << "go is ignored while busy";
}

TEST_F(HubSwSeqTest, DescriptorCheckInstallsSoftwareSequencingAndSizesTheFlash) {
    struct Case {
        const char* keys;
        bool hardwareDescriptor;
        HWA_STATUS result;
        bool installed;
    };
    const Case cases[] = {
        {"spi_flash_size = \"2M\"", false, 0, true},
        {"spi_descriptor = false", false, HWA_FLASH_IMAGE_BAD, true},
        // With hardware sequencing the byte reads go to the LAN region's cycles, which this
        // generation refuses: no signature.
        {"", true, HWA_FLASH_IMAGE_BAD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        OpenBoard(c.keys);
        ASSERT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), 0u);
        Hub().flashKnobs().descriptorValid = c.hardwareDescriptor;
        EXPECT_EQ(_HwaKeltoCheckFlashDescriptor(handle_), c.result);
        const HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
        EXPECT_EQ(f.ReadFlash8 == _HwaKeltoSwSequencingReadFlash8, c.installed);
        EXPECT_EQ(f.EraseFlashRegion == _HwaKeltoSwSequencingEraseFlashRegion, c.installed);
        EXPECT_EQ(f.ReadFlash16 == _HwaKeltoSwSequencingReadFlash16, c.installed) << "every width reaches the part";
        EXPECT_EQ(f.WriteFlash32 == _HwaKeltoSwSequencingWriteFlash32, c.installed);
        if (c.result == 0) {
            EXPECT_EQ(Adapter()->FlashInfo.FlashSize, 2u << 20);
            EXPECT_EQ(Adapter()->FlashInfo.ChipSize, 2u << 20);
            EXPECT_EQ(Adapter()->FlashInfo.BoundPart.Size, 2u << 20);
        } else {
            EXPECT_EQ(Adapter()->FlashInfo.FlashSize, kRegionBytes);
        }
    }
    EXPECT_EQ(_HwaKeltoCheckFlashDescriptor(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(HubSwSeqTest, SoftwareSequencedOperationsWorkOnThePlatformPart) {
    OpenBoard();
    ASSERT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), 0u);
    _HwaKeltoSetSwSequencingFunctions(handle_);

    // Addresses are the part's: the LAN region starts at 0x1000.
    u8 byte = 0;
    EXPECT_EQ(HwaReadFlash8(handle_, kLanBase + 1, &byte), 0u);
    EXPECT_EQ(byte, Lan()[1]);
    std::size_t first = Hub().spi().part()->commands().size();
    EXPECT_EQ(HwaWriteFlash8(handle_, kLanBase + 0x1F00, 0x5A), 0u);
    EXPECT_EQ(Lan()[0x1F00], 0x5A);
    EXPECT_EQ(PartCommands(first), (std::vector<std::vector<u8>>{{0x06}, {0x02, 0x00, 0x2F, 0x00, 0x5A}}));

    first = Hub().spi().part()->commands().size();
    EXPECT_EQ(HwaflashWriteDisable(handle_), 0u);
    EXPECT_EQ(HwaflashWriteEnable(handle_), 0u) << "nothing to do for a part that is not SST";
    // The write disable leaves the prefix bit as the byte write set it: write enable, then disable.
    EXPECT_EQ(Opcodes(PartCommands(first)), (std::vector<u8>{0x06, 0x04}));
    EXPECT_FALSE(Hub().spi().part()->writeEnabled());

    // A region from 0x1800 to 0x20FF: the units at 0x1000 and 0x2000 (4 KiB steps from 0x1800 itself
    // would stop before 0x2000), after the status write that the region erase starts with.
    // The status write that clears the part's protection failing: nothing is erased.
    const std::vector<u8> lan(Lan(), Lan() + kRegionBytes);
    Hub().spi().knobs().errorNext = 1;
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x1800, 0x900), HWA_HARDWARE_FAILURE);
    EXPECT_TRUE(std::equal(lan.begin(), lan.end(), Lan()));

    first = Hub().spi().part()->commands().size();
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x1800, 0x900), 0u);
    std::vector<std::vector<u8>> erases;
    for (const auto& command : PartCommands(first)) {
        if (command[0] == 0x20) {
            erases.push_back(command);
        }
    }
    EXPECT_EQ(erases, (std::vector<std::vector<u8>>{{0x20, 0x00, 0x10, 0x00}, {0x20, 0x00, 0x20, 0x00}}));
    EXPECT_TRUE(Erased(0, kRegionBytes));

    // The image erase: the bound size (64 KiB by default) in large sectors, from address 0.
    first = Hub().spi().part()->commands().size();
    EXPECT_EQ(HwaEraseFlashImage(handle_), 0u);
    EXPECT_EQ(PartCommands(first), (std::vector<std::vector<u8>>{{0x06}, {0xD8, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(Hub().spi().memory()[0], 0xFF) << "the descriptor section is gone with it";

    // Offsets past the three address bytes of a cycle are refused, not wrapped onto the descriptor.
    first = Hub().spi().part()->commands().size();
    const std::vector<u8> part(Hub().spi().memory().begin(), Hub().spi().memory().begin() + 0x10);
    EXPECT_EQ(HwaWriteFlash8(handle_, 0x01000004, 0x00), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadFlash8(handle_, 0x01000004, &byte), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x00FFF000, 0x2000), HWA_PARAMETER_INVALID);
    EXPECT_EQ(PartCommands(first).size(), 0u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), Hub().spi().memory().begin()));

    // No large sector: no count of blocks.
    Adapter()->FlashInfo.BoundPart.LargeSector = 0;
    EXPECT_EQ(HwaEraseFlashImage(handle_), HWA_FLASH_CHIP_NOT_SUPPORTED);
    EXPECT_EQ(_HwaKeltoSwSequencingEraseFlashRegion(nullptr, 0, 1), HWA_ADAPTER_HANDLE_INVALID);
}

// On every chip row, once the descriptor sized the part: the erases step by what their command erases
// (0xDB pages, a row's 0x1000A "sector" as 64 KiB, the large sector where a part has no small one) and
// cover the whole part or exactly the units of the region; nothing past the part's end is reached, and an
// empty region erases nothing.
TEST_F(HubSwSeqTest, SoftwareSequencedErasesAndAccessesStayInsideThePartOnEveryChipRow) {
    struct Case {
        const char* name;
        const char* keys;
        u32 bytes;
        u32 regionUnit; // what the region erase takes around a byte
    };
    const Case cases[] = {
        {"W25Q", "", 1u << 20, 0x1000},
        {"MX25L", "spi_jedec_id = 0xC22014", 1u << 20, 0x1000},
        {"M25PE, 256-byte pages", "spi_jedec_id = 0x208014", 1u << 20, 0x100},
        {"M25P, no small sectors", "spi_jedec_id = 0x20FE14", 1u << 20, 0x10000},
        {"SST25VF016B", "spi_id_ab = 0xBF41\nspi_flash_size = \"2M\"", 2u << 20, 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBoard(c.keys);
        ASSERT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), 0u);
        Hub().flashKnobs().descriptorValid = false;
        ASSERT_EQ(_HwaKeltoCheckFlashDescriptor(handle_), 0u);
        ASSERT_EQ(Adapter()->FlashInfo.BoundPart.Size, c.bytes);
        std::span<u8> part = Hub().spi().memory();
        ASSERT_EQ(part.size(), c.bytes);
        std::fill(part.begin() + 0x10000, part.end(), 0x00);
        const std::vector<u8> before(part.begin(), part.end());

        // Past the end: refused at every width, before any cycle (a part wraps onto its descriptor).
        const std::size_t commands = Hub().spi().part()->commands().size();
        u8 byte = 0x5A;
        u16 word = 0x5A5A;
        u32 dword = 0x5A5A5A5A;
        EXPECT_EQ(HwaWriteFlash8(handle_, c.bytes + 4, 0x00), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaWriteFlash16(handle_, c.bytes - 1, 0x0000), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaWriteFlash32(handle_, c.bytes - 2, 0), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaReadFlash8(handle_, c.bytes, &byte), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaReadFlash16(handle_, c.bytes - 1, &word), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaReadFlash32(handle_, c.bytes - 3, &dword), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaEraseFlashRegion(handle_, c.bytes - 0x1000, 0x1001), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x12345, 0), 0u) << "an empty region";
        EXPECT_EQ(Hub().spi().part()->commands().size(), commands);
        EXPECT_EQ(byte, 0x5A);
        EXPECT_EQ(word, 0x5A5A);
        EXPECT_EQ(dword, 0x5A5A5A5Au);
        ASSERT_TRUE(std::equal(before.begin(), before.end(), part.begin()));

        // Every width reads the part's bytes, low byte first, up to its last.
        part[c.bytes - 4] = 0x11;
        part[c.bytes - 3] = 0x22;
        part[c.bytes - 2] = 0x33;
        part[c.bytes - 1] = 0x44;
        EXPECT_EQ(HwaReadFlash32(handle_, c.bytes - 4, &dword), 0u);
        EXPECT_EQ(dword, 0x44332211u);
        EXPECT_EQ(HwaReadFlash16(handle_, c.bytes - 2, &word), 0u);
        EXPECT_EQ(word, 0x4433);
        EXPECT_EQ(HwaWriteFlash16(handle_, 0x20010, 0x0000), 0u);

        // A region of one byte: the unit holding it, nothing else.
        const u32 at = 0x20080;
        ASSERT_EQ(HwaEraseFlashRegion(handle_, at, 1), 0u);
        const u32 first = at - at % c.regionUnit;
        for (u32 i = 0x10000; i < c.bytes; i += 0x40) {
            ASSERT_EQ(part[i], i >= first && i < first + c.regionUnit ? 0xFF : 0x00) << std::hex << i;
        }

        ASSERT_EQ(HwaEraseFlashImage(handle_), 0u);
        EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](u8 b) { return b == 0xFF; })) << "the whole part";
    }
}

// Without a valid descriptor the NVM words reach the flash only through the hardware-sequenced cycles,
// which the hub then refuses: a word commit and an address set fail, the platform's part and the LAN
// region as they were.
TEST_F(HubSwSeqTest, WithoutADescriptorTheNvmWritesFailWithTheFlashAsBefore) {
    u8 mac[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
    const std::function<HWA_STATUS()> writes[] = {
        [&] { return HwaUpdateEepromChecksum(handle_); },
        [&] {
            (void)HwaWriteEeprom16(handle_, 0x2C, 0x5AA5);
            return HwaUpdateEepromChecksum(handle_);
        },
        [&] {
            const HWA_STATUS status = HwaWriteMacAddressToEeprom(handle_, 0, mac);
            return status != HWA_SUCCESS ? status : HwaUpdateEepromChecksum(handle_);
        },
    };
    for (std::size_t i = 0; i < std::size(writes); i++) {
        SCOPED_TRACE(i);
        OpenBoard();
        ASSERT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), 0u);
        Hub().flashKnobs().descriptorValid = false;
        ASSERT_EQ(_HwaKeltoCheckFlashDescriptor(handle_), 0u);
        const std::vector<u8> part(Hub().spi().memory().begin(), Hub().spi().memory().end());
        const std::vector<u8> lan(Lan(), Lan() + kRegionBytes);
        EXPECT_NE(writes[i](), 0u);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), Hub().spi().memory().begin()));
        EXPECT_TRUE(std::equal(lan.begin(), lan.end(), Lan()));
    }
}

TEST_F(HubSwSeqTest, WriteEnableOfAnSstPartWritesTheStatusAfterEwsr) {
    OpenBoard("spi_id_ab = 0xBF41");
    ASSERT_EQ(_HwaKeltoSwSequencingIdentifyFlash(handle_), 0u);
    _HwaKeltoSetSwSequencingFunctions(handle_);
    const std::size_t first = Hub().spi().part()->commands().size();
    EXPECT_EQ(HwaflashWriteEnable(handle_), 0u);
    // The second prefix (0x50, enable write status), then the status write at menu entry 0, whose
    // opcode type gives it three address bytes before the data byte.
    EXPECT_EQ(PartCommands(first), (std::vector<std::vector<u8>>{{0x50}, {0x01, 0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(Hub().spi().part()->statusWrites, (std::vector<u8>{0x00}));
}

} // namespace
