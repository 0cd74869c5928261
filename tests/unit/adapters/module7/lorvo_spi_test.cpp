// The 100-gigabit flash at open (found on the BAR, measured, mapped) and the SPI flash controller: reads,
// writes and erases, sector reads and rewrites, and the valid shadow-RAM bank found through them.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "lorvo_board.h"
#include "lorvo_fixture.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_spi.h"
#include "module7/shared/lorvo_nvm.h"

namespace lorvotest {
namespace spitest {
namespace {

namespace sim = hwasim::lorvo;

constexpr u32 kUntouched = 0xDEADBEEF;

class LorvoSpiTest : public LorvoTest {
  protected:
    void SetUp() override {
        BootOpen();
        std::span<u8> flash = Model().flash();
        for (u32 i = 0; i < 0x200; i++) {
            flash[i] = static_cast<u8>(i * 7 + 3);
        }
        (void)Messages();
    }
    // Marks the transfer registers so that a refusal before any register access shows.
    static void MarkTransferRegisters() {
        Model().poke(sim::kSpiOperation, kUntouched);
        Model().poke(sim::kSpiAddress, kUntouched);
        Model().poke(sim::kSpiLength, kUntouched);
    }
    static bool TransferUntouched() {
        return Model().reg(sim::kSpiOperation) == kUntouched && Model().reg(sim::kSpiAddress) == kUntouched &&
               Model().reg(sim::kSpiLength) == kUntouched;
    }
    static u8 Flash(u32 at) { return Model().flash()[at]; }
    static void FlashWord(u32 at, u16 value) {
        Model().flash()[at] = static_cast<u8>(value);
        Model().flash()[at + 1] = static_cast<u8>(value >> 8);
    }
};

// Transfers of 4 to 64 whole-dword bytes inside one 64-byte line go to the controller; anything else is
// refused before a register is touched.
TEST_F(LorvoSpiTest, TransferRules) {
    const struct {
        u32 offset;
        u8 count;
        HWA_STATUS status;
    } rows[] = {
        {0x40, 64, HWA_SUCCESS},
        {0x7C, 4, HWA_SUCCESS},
        {0x3C, 8, HWA_PARAMETER_INVALID},
        {0x40, 6, HWA_PARAMETER_INVALID},
        {0x40, 0, HWA_PARAMETER_INVALID},
        {0x00, 68, HWA_PARAMETER_INVALID},
        {0xFFFFFFFCu, 8, HWA_PARAMETER_INVALID},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.offset) + " + " + std::to_string(row.count));
        MarkTransferRegisters();
        u8 buffer[68] = {};
        EXPECT_EQ(_HwaLorvoSpiReadFlash(handle_, row.offset, buffer, row.count), row.status);
        if (row.status != HWA_SUCCESS) {
            // A write follows the same rules.
            EXPECT_EQ(_HwaLorvoSpiWriteFlash(handle_, row.offset, buffer, row.count), HWA_PARAMETER_INVALID);
            EXPECT_TRUE(TransferUntouched());
            continue;
        }
        // One transfer with the command word naming its dwords.
        EXPECT_EQ(Model().reg(sim::kSpiOperation), LORVO_SPI_OPERATION_READ);
        EXPECT_EQ(Model().reg(sim::kSpiAddress), row.offset);
        EXPECT_EQ(Model().reg(sim::kSpiLength), row.count);
        EXPECT_EQ(Model().reg(sim::kSpiCommand), 0x3u | (row.count / 4u) << 8);
        for (u32 i = 0; i < row.count; i++) {
            EXPECT_EQ(buffer[i], Flash(row.offset + i)) << i;
        }
    }
}

// Each width reads the aligned dword holding it and picks its bytes, low byte first; a misaligned word or
// dword is refused with nothing sent.
TEST_F(LorvoSpiTest, ByteWordAndDwordReads) {
    u8 byte = 0;
    ASSERT_EQ(_HwaLorvoSpiReadFlash8(handle_, 0x103, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, Flash(0x103));
    EXPECT_EQ(Model().reg(sim::kSpiAddress), 0x100u);

    MarkTransferRegisters();
    u16 word = 0;
    ASSERT_EQ(_HwaLorvoSpiReadFlash16(handle_, 0x102, &word), HWA_SUCCESS);
    EXPECT_EQ(word, Flash(0x102) | Flash(0x103) << 8);
    EXPECT_EQ(Model().reg(sim::kSpiAddress), 0x100u);
    EXPECT_EQ(Model().reg(sim::kSpiLength), 4u);

    u32 dword = 0;
    ASSERT_EQ(_HwaLorvoSpiReadFlash32(handle_, 0x104, &dword), HWA_SUCCESS);
    EXPECT_EQ(dword,
              Flash(0x104) | Flash(0x105) << 8 | Flash(0x106) << 16 | static_cast<u32>(Flash(0x107)) << 24);

    MarkTransferRegisters();
    word = 0x1234;
    dword = 0x12345678;
    EXPECT_EQ(_HwaLorvoSpiReadFlash16(handle_, 0x101, &word), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoSpiReadFlash32(handle_, 0x102, &dword), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoSpiReadFlash8(handle_, 0x100, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(TransferUntouched());
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(dword, 0x12345678u);
}

// The controller busy before a read gives up at once; a transfer that stays busy or ends in an error is
// tried four times. The busy wait polls every 100 us for half a second: 5000 busy reads are a time-out,
// 4999 are not.
TEST_F(LorvoSpiTest, BusyAndFailedTransfers) {
    const struct {
        const char* name;
        const char* keys;
        u32 offset;
        HWA_STATUS status;
        const char* message;
    } rows[] = {
        {"busy for the last poll", "spi_busy_polls = 4999", 0x100, HWA_SUCCESS, nullptr},
        {"busy past the limit", "spi_busy_polls = 5000", 0x100, HWA_FLASH_READ_FAILED,
         "ERROR: Flash is busy. Read flash dword failed (Offset: 0x100)."},
        {"stuck busy", "spi_stuck_busy = true", 0x100, HWA_RESOURCE_UNAVAILABLE,
         "ERROR: Flash is busy. Read did not succeed."},
        {"error status", "", 0x200000, HWA_FLASH_READ_FAILED,
         "ERROR: Read flash dword failed (Offset: 0x200000)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BootOpen(row.keys);
        Model().flash()[0x100] = 0xA5;
        (void)Messages();
        u32 value = 0x1234;
        EXPECT_EQ(_HwaLorvoSpiReadFlash32(handle_, row.offset, &value), row.status);
        const auto lines = Messages();
        if (row.status == HWA_SUCCESS) {
            EXPECT_EQ(value & 0xFF, 0xA5u);
            EXPECT_FALSE(Said(lines, "ERROR"));
            continue;
        }
        EXPECT_EQ(value, 0x1234u);
        const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(row.message) != std::string::npos;
        });
        const bool retried = row.status == HWA_FLASH_READ_FAILED;
        EXPECT_EQ(said, retried ? 4 : 1);
        EXPECT_EQ(Said(lines, "Maximum read trials achieved"), retried);
    }
}

// The busy wait answers whether the controller is still busy at its limit, whatever limit and step the
// caller names: a limit near the top of the 32-bit range is reached, not wrapped past.
TEST_F(LorvoSpiTest, BusyWaitEndsAtItsLimit) {
    EXPECT_FALSE(_HwaLorvoSpiWaitWhileBusy(handle_, 0, 0));
    Knobs().spiStuckBusy = true;
    EXPECT_TRUE(_HwaLorvoSpiWaitWhileBusy(handle_, 0, 0));
    EXPECT_TRUE(_HwaLorvoSpiWaitWhileBusy(handle_, 0xFFFFFFFFu, 0x80000000u));
}

// The same rules as the firmware path: exactly one bank marked (bits 7:6 of word 0 reading 01), read here
// from the flash through the controller, bank 1 included.
TEST_F(LorvoSpiTest, ValidBankThroughTheController) {
    for (const ValidBankRow& row : kValidBankRows) {
        SCOPED_TRACE(std::to_string(row.bank0) + "/" + std::to_string(row.bank1));
        FlashWord(LORVO_NVM_BANK0_OFFSET, row.bank0);
        FlashWord(LORVO_NVM_BANK1_OFFSET, row.bank1);
        Model().clearCommands();
        u32 offset = 0xDEAD;
        EXPECT_EQ(_HwaLorvoSpiGetShadowRamValidBankOffset(handle_, &offset), row.status);
        EXPECT_EQ(AllCommands(), 0u); // the firmware is not asked
        EXPECT_EQ(Model().reg(sim::kSpiAddress), LORVO_NVM_BANK1_OFFSET);
        const auto lines = Messages();
        if (row.status == HWA_SUCCESS) {
            EXPECT_EQ(offset, row.offset);
        } else {
            EXPECT_TRUE(Said(lines, row.message));
        }
    }
    EXPECT_EQ(_HwaLorvoSpiGetShadowRamValidBankOffset(handle_, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said(Messages(), "ERROR: Invalid parameter"));
    // A read that fails ends the lookup with its status.
    Knobs().spiStuckBusy = true;
    u32 offset = 0;
    EXPECT_EQ(_HwaLorvoSpiGetShadowRamValidBankOffset(handle_, &offset), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Said(Messages(), "ERROR: Flash read failed"));
}

std::string Hex(u32 value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// Opens with flash access, as the update tool does.
class LorvoSpiToolTest : public LorvoSpiTest {
  protected:
    void SetUp() override {}
    void ToolOpen(const std::string& keys = "") {
        Boot(keys);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        Model().clearCommands();
        (void)Messages();
    }
    static u32 Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<u32>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
};

// The open measures the flash by a binary search for the first 4-KB boundary that does not answer: through
// the firmware's NVM reads in normal mode, through the SPI controller on a blank flash. Any flash of 16 MB
// or more reads as 16 MB, one of which only the first 4 KB answer as none.
TEST_F(LorvoSpiToolTest, SizeDiscoveryAtOpen) {
    const struct {
        const char* keys;
        u32 size;
    } rows[] = {
        {"flash_bytes = 0x800000", 0x800000},   {"", 0x200000},
        {"flash_bytes = 0x1000000", 0x1000000}, {"flash_readable_bytes = 0x3000", 0x3000},
        {"flash_readable_bytes = 0x1000", 0},
    };
    for (const char* mode : {"", "blank_flash = true\nflash_exposed = false\n"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(mode) + row.keys);
            Boot(std::string(mode) + row.keys);
            ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
            EXPECT_EQ(Adapter()->FlashInfo.ChipSize, row.size);
            EXPECT_EQ(Adapter()->FlashInfo.FlashSize, row.size);
            const auto lines = Messages();
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Estimated flash size: " + Hex(row.size)) !=
                        lines.end());
            char id[80];
            std::snprintf(id, sizeof(id), "Flash ID: 0xFAFA Size: 0x%08X; read using SPI controller.",
                          row.size);
            EXPECT_TRUE(Said(lines, id));
        }
    }
}

// Twelve probes, each halving the step: on an 8 MB flash the first fails and the rest climb to 0x7FF000.
TEST_F(LorvoSpiToolTest, SizeProbesThroughTheFirmware) {
    ToolOpen("flash_bytes = 0x800000");
    u32 size = 0x1234;
    ASSERT_EQ(_HwaLorvoDiscoverFlashSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0x800000u);
    std::vector<u32> probes;
    for (const auto& c : Logged(LORVO_AQC_OPC_NVM_READ)) {
        probes.push_back(NvmOffset(c));
    }
    EXPECT_EQ(probes, (std::vector<u32>{0x800000, 0x400000, 0x600000, 0x700000, 0x780000, 0x7C0000, 0x7E0000,
                                        0x7F0000, 0x7F8000, 0x7FC000, 0x7FE000, 0x7FF000}));
    // Without write ownership (another agent holds the NVM) the size stays as it was.
    ToolOpen("agent_resource = 1\nagent_hold_us = 0");
    size = 0x1234;
    EXPECT_EQ(_HwaLorvoDiscoverFlashSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0x1234u);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "ERROR: Failed to acquire flash ownership"));
    EXPECT_TRUE(Said(lines, "Estimated flash size: 0x1234"));
}

// The flash shows on the BAR from 16 MB on when the exposure bit is set: the open maps it and the flash reads
// go through the window. Protected flash is not mapped (0xC86A200D) and the open goes on.
TEST_F(LorvoSpiToolTest, MappingAtOpen) {
    for (const bool exposed : {true, false}) {
        SCOPED_TRACE(exposed);
        Boot(exposed ? "" : "flash_exposed = false");
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        const HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
        EXPECT_EQ(flash.FlashId, 0xFAFAu);
        EXPECT_EQ(flash.BoundPart.Id, 0xFAFAu);
        EXPECT_EQ(flash.FlashSize, 0x200000u);
        EXPECT_EQ(flash.WindowPhysicalAddress,
                  exposed ? kestrup_test::kLorvoBar0 + kestrup_test::kLorvoFlashWindow : 0u);
        EXPECT_EQ(flash.MappedWindow != nullptr, exposed);
        const auto lines = Messages();
        EXPECT_TRUE(Said(lines, exposed ? "Flash Physical Address: 00000000'D9000000"
                                        : "Flash Physical Address: 00000000'00000000 - we are in Protected "
                                          "Flash mode and Flash is not exposed via BAR0/1."));
        EXPECT_TRUE(Said(lines, exposed ? "Flash was mapped."
                                        : "ERROR: Flash was not mapped, as it is not exposed on BAR0/1."));
        const HWA_STATUS status = exposed ? HWA_SUCCESS : HWA_FLASH_DOES_NOT_EXIST;
        EXPECT_EQ(_HwaLorvoMapAndIdFlash(handle_), status);
        void* mapped = nullptr;
        u64 physical = 0;
        EXPECT_EQ(_HwaLorvoGetFlashAddress(handle_, nullptr, &physical), HWA_PARAMETER_INVALID);
        EXPECT_EQ(_HwaLorvoGetFlashAddress(handle_, &mapped, &physical), status);
        if (!exposed) {
            continue;
        }
        EXPECT_EQ(mapped, flash.MappedWindow);
        EXPECT_EQ(physical, flash.WindowPhysicalAddress);
        Model().flash()[0x104] = 0x78;
        Model().flash()[0x105] = 0x56;
        Model().flash()[0x106] = 0x34;
        Model().flash()[0x107] = 0x12;
        Model().clearCommands();
        u32 dword = 0;
        ASSERT_EQ(HwaReadFlash32(handle_, 0x104, &dword), HWA_SUCCESS);
        EXPECT_EQ(dword, 0x12345678u);
        EXPECT_EQ(AllCommands(), 0u);
    }
}

// Erased flash reads all ones through the window, and so does a device that stopped decoding: the window
// reads take the ones for data only while the device still answers. Once its BARs are gone every window
// read, and the whole-image read over them, fails with "Cannot access to registers".
TEST_F(LorvoSpiToolTest, WindowReadsOfASilentDeviceAreNoData) {
    ToolOpen();
    ASSERT_NE(Adapter()->FlashInfo.MappedWindow, nullptr);
    constexpr u32 kErased = 0x1F0000; // erased on the board's flash
    u32 dword = 0;
    ASSERT_EQ(HwaReadFlash32(handle_, kErased, &dword), HWA_SUCCESS);
    EXPECT_EQ(dword, 0xFFFFFFFFu) << "erased flash on a live device is data";

    kestrup_test::SilenceFunction(kPortBdf.bus, kPortBdf.device, kPortBdf.function);
    dword = kUntouched;
    u16 word = 0x1234;
    u8 byte = 0x56;
    EXPECT_EQ(HwaReadFlash32(handle_, 0x104, &dword), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(HwaReadFlash16(handle_, 0x104, &word), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(HwaReadFlash8(handle_, 0x104, &byte), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(dword, kUntouched);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(byte, 0x56);
    u32 size = 0;
    ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
    std::vector<u8> image(size);
    u32 length = size;
    const u64 before = kestrup_test::VirtualNowUs();
    EXPECT_EQ(HwaReadFlashImage(handle_, image.data(), &length, nullptr), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_LT(kestrup_test::VirtualNowUs() - before, 1000000u);
}

// A debug firmware may serve a flash larger than the open saw: the first size query measures it again and
// maps the window anew, once.
TEST_F(LorvoSpiToolTest, DebugFirmwareRemeasuresOnce) {
    ToolOpen("debug_firmware = true");
    ASSERT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVO_NVM_MODE_DEBUG);
    u32 size = 0;
    ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0x200000u);
    auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Flash size updated to: 0x200000 (debug mode ON)."));
    EXPECT_TRUE(Said(lines, "_HwaLorvoSpiGetFlashSize: Flash was re-mapped."));
    EXPECT_NE(Adapter()->FlashInfo.MappedWindow, nullptr);
    ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
    lines = Messages();
    EXPECT_FALSE(Said(lines, "Flash size updated"));
    EXPECT_TRUE(Said(lines, "Usable flash size: 0x200000"));
}

// Writes and sector erases are tried four times when the controller reports an error, and not at all when
// it stays busy; a sector past the flash is refused.
TEST_F(LorvoSpiToolTest, WritesAndErasesRetryAndFail) {
    constexpr u32 kSector = 0x1F0; // erased on the board's flash
    constexpr u32 kAt = kSector * 4096;
    enum Op { Write, Erase };
    const struct {
        const char* name;
        const char* keys;
        Op op;
        HWA_STATUS status;
        const char* message;
    } rows[] = {
        {"write, three errors", "spi_error_count = 3\nspi_error_operation = 0x21000", Write, HWA_SUCCESS,
         nullptr},
        {"write, four errors", "spi_error_count = 4\nspi_error_operation = 0x21000", Write,
         HWA_FLASH_WRITE_FAILED, "Maximum write trials achieved"},
        {"write, stuck busy", "spi_stuck_busy = true", Write, HWA_RESOURCE_UNAVAILABLE,
         "ERROR: Write flash not started - flash is busy."},
        {"erase, three errors", "spi_error_count = 3\nspi_error_operation = 0x41000", Erase, HWA_SUCCESS,
         nullptr},
        {"erase, four errors", "spi_error_count = 4\nspi_error_operation = 0x41000", Erase,
         HWA_FLASH_ERASE_FAILED, "Maximum erase trials achieved"},
        {"erase, stuck busy", "spi_stuck_busy = true", Erase, HWA_FLASH_ERASE_FAILED,
         "ERROR: Flash is busy. Erase did not succeed."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ToolOpen(row.keys);
        std::span<u8> flash = Model().flash();
        u8 data[64];
        for (u32 i = 0; i < sizeof(data); i++) {
            data[i] = static_cast<u8>(0x40 + i);
            if (row.op == Erase) {
                flash[kAt + i] = 0;
            }
        }
        const HWA_STATUS status = row.op == Write ? _HwaLorvoSpiWriteFlash(handle_, kAt, data, sizeof(data))
                                                  : _HwaLorvoSpiEraseFlashSector(handle_, kSector);
        EXPECT_EQ(status, row.status);
        const auto lines = Messages();
        for (u32 i = 0; i < sizeof(data); i++) {
            const u8 expected = row.op == Write ? (status == HWA_SUCCESS ? data[i] : 0xFF)
                                                : (status == HWA_SUCCESS ? 0xFF : 0);
            ASSERT_EQ(flash[kAt + i], expected) << i;
        }
        if (row.message != nullptr) {
            EXPECT_TRUE(Said(lines, row.message));
        }
    }
    EXPECT_EQ(_HwaLorvoSpiEraseFlashSector(handle_, 0x200000 / 4096), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said(Messages(), "ERROR: Offset out of flash size."));
}

// A sector rewrite erases the sector and writes all 4096 bytes back in 64-byte pieces; the sector read
// gives them back. Bad buffers are refused with nothing written.
TEST_F(LorvoSpiToolTest, SectorReadAndRewrite) {
    ToolOpen("flash_exposed = false");
    std::vector<u8> buffer(4096);
    for (u32 i = 0; i < buffer.size(); i++) {
        buffer[i] = static_cast<u8>(i * 13 + 1);
    }
    ASSERT_EQ(_HwaLorvoSpiWriteFlashSector(handle_, 16, buffer.data(), 4096), HWA_SUCCESS);
    const auto lines = Messages();
    EXPECT_EQ(Count(lines, "Write flash: offset 0x"), 64u);
    EXPECT_TRUE(Said(lines, "Write flash: offset 0x10000, size 64B."));
    EXPECT_TRUE(Said(lines, "Write flash: offset 0x10FC0, size 64B."));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Model().flash().begin() + 0x10000));

    std::vector<u8> read(4096 + 8, 0);
    u32 length = static_cast<u32>(read.size());
    ASSERT_EQ(_HwaLorvoSpiReadFlashSector(handle_, 16, read.data(), &length), HWA_SUCCESS);
    EXPECT_EQ(length, 4096u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), read.begin()));

    length = 100;
    EXPECT_EQ(_HwaLorvoSpiReadFlashSector(handle_, 16, read.data(), &length), HWA_FLASH_READ_FAILED);
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(_HwaLorvoSpiReadFlashSector(handle_, 16, nullptr, &length), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoSpiWriteFlashSector(handle_, 16, buffer.data(), 4095), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoSpiWriteFlashSector(handle_, 16, nullptr, 4096), HWA_PARAMETER_INVALID);
    // A sector number whose address wraps round 32 bits names no sector, not sector 16.
    length = 4096;
    EXPECT_EQ(_HwaLorvoSpiReadFlashSector(handle_, 0x100010, read.data(), &length), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoSpiWriteFlashSector(handle_, 0x100010, buffer.data(), 4096), HWA_PARAMETER_INVALID);
    const auto refused = Messages();
    EXPECT_TRUE(Said(refused, "ERROR: buf too small"));
    EXPECT_TRUE(Said(refused, "ERROR: Invalid argument"));
    EXPECT_TRUE(Said(refused, "ERROR: InvalidParameter"));
    EXPECT_FALSE(Said(refused, "Write flash: offset"));

    Knobs().spiStuckBusy = true;
    EXPECT_EQ(_HwaLorvoSpiWriteFlashSector(handle_, 16, buffer.data(), 4096), HWA_FLASH_ERASE_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: failed to erase sector: 0x10000"));
}

} // namespace
} // namespace spitest
} // namespace lorvotest
