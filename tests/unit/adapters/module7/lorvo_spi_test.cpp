// The 100-gigabit flash reads through the SPI flash controller and the valid shadow-RAM bank found
// through them.
#include <algorithm>
#include <span>
#include <string>

#include "lorvo_fixture.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_spi.h"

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

} // namespace
} // namespace spitest
} // namespace lorvotest
