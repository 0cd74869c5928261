// The "lorvo" model's SPI flash controller: reads served from the flash, writes and sector erases with
// NOR semantics, the busy bit on the virtual clock, the transfers the controller refuses and its faults.
#include <algorithm>
#include <vector>

#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// Starts a read of `length` bytes at `address` whose command word names `dwords`.
void StartRead(Rig& rig, std::uint32_t address, std::uint32_t length, std::uint32_t dwords,
               std::uint32_t operation = kSpiOperationRead) {
    rig.wr(kSpiOperation, operation);
    rig.wr(kSpiAddress, address);
    rig.wr(kSpiLength, length);
    rig.wr(kSpiCommand, kSpiCommandBusy | kSpiCommandStartValue | kSpiCommandDwords.of(dwords));
}

TEST(LorvoSpi, ReadsTheFlashDwordByDword) {
    Rig rig("spi_busy_polls = 2");
    ASSERT_TRUE(rig.ok()) << rig.error();
    std::span<std::uint8_t> flash = rig.model().flash();
    for (std::uint32_t i = 0; i < 64; ++i)
        flash[0x1C0 + i] = std::uint8_t(i * 3 + 1);
    StartRead(rig, 0x1C0, 64, 16);
    EXPECT_EQ(rig.rd(kSpiCommand) & kSpiCommandBusy, kSpiCommandBusy);
    EXPECT_EQ(rig.rd(kSpiReadData), ~0u); // nothing while it runs
    EXPECT_EQ(rig.rd(kSpiCommand) & kSpiCommandBusy, kSpiCommandBusy);
    EXPECT_EQ(rig.rd(kSpiCommand) & kSpiCommandBusy, 0u);
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t b = 0x1C0 + 4 * i;
        EXPECT_EQ(rig.rd(kSpiReadData),
                  flash[b] | flash[b + 1] << 8 | flash[b + 2] << 16 | std::uint32_t(flash[b + 3]) << 24)
            << i;
    }
    EXPECT_EQ(rig.rd(kSpiReadData), ~0u); // past the transfer's dwords
}

TEST(LorvoSpi, RefusedTransfersEndWithTheirStatusBit) {
    const std::uint32_t flashEnd = 0x200000; // the default flash
    const struct {
        const char* name;
        std::uint32_t address, length, dwords, operation, status;
    } rows[] = {
        {"length not whole dwords", 0x40, 6, 1, kSpiOperationRead, kSpiStatusSizeMismatch},
        {"length above 64", 0x00, 68, 17, kSpiOperationRead, kSpiStatusSizeMismatch},
        {"length 0", 0x40, 0, 0, kSpiOperationRead, kSpiStatusSizeMismatch},
        {"command's count differs", 0x40, 8, 1, kSpiOperationRead, kSpiStatusSizeMismatch},
        {"crosses a 64-byte line", 0x3C, 8, 2, kSpiOperationRead, kSpiStatusError},
        {"past the flash's end", flashEnd, 4, 1, kSpiOperationRead, kSpiStatusError},
        {"not a read", 0x40, 4, 1, 0x21000, kSpiStatusError},
    };
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartRead(rig, row.address, row.length, row.dwords, row.operation);
        EXPECT_EQ(rig.rd(kSpiCommand) & kSpiCommandBusy, 0u);
        EXPECT_EQ(rig.rd(kSpiStatus), row.status);
        EXPECT_EQ(rig.rd(kSpiReadData), ~0u);
    }
    // A good transfer afterwards clears the status.
    StartRead(rig, flashEnd - 4, 4, 1);
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
}

// Pushes `dwords` into the write FIFO and starts a write of `length` bytes at `address`.
void StartWrite(Rig& rig, std::uint32_t address, const std::vector<std::uint32_t>& dwords,
                std::uint32_t length) {
    rig.wr(kSpiOperation, kSpiOperationWrite);
    rig.wr(kSpiAddress, address);
    rig.wr(kSpiLength, length);
    for (std::uint32_t d : dwords)
        rig.wr(kSpiWriteData, d);
    rig.wr(kSpiCommand, kSpiCommandBusy | kSpiCommandWrite | kSpiCommandStartValue);
}
void StartWrite(Rig& rig, std::uint32_t address, const std::vector<std::uint32_t>& dwords) {
    StartWrite(rig, address, dwords, std::uint32_t(dwords.size() * 4));
}

void StartErase(Rig& rig, std::uint32_t address, std::uint32_t length = kSpiEraseLength) {
    rig.wr(kSpiOperation, kSpiOperationErase);
    rig.wr(kSpiAddress, address);
    rig.wr(kSpiLength, length);
    rig.wr(kSpiCommand, kSpiCommandBusy | kSpiCommandWrite | kSpiCommandStartValue);
}

bool Busy(Rig& rig) {
    return (rig.rd(kSpiCommand) & kSpiCommandBusy) != 0;
}

std::uint32_t FlashDword(Rig& rig, std::uint32_t at) {
    const std::span<std::uint8_t> f = rig.model().flash();
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | std::uint32_t(f[at + 3]) << 24;
}

TEST(LorvoSpi, WritesProgramAndErasesClearASectorOnTheVirtualClock) {
    Rig rig("spi_program_us = 30\nspi_erase_us = 500");
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::uint32_t sector = 0x1F0000; // the flash's last 4-KB sectors
    StartErase(rig, sector + 0x123);       // any address of the sector names it
    EXPECT_TRUE(Busy(rig));
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
    rig.advanceUs(499);
    EXPECT_TRUE(Busy(rig));
    rig.advanceUs(2);
    EXPECT_FALSE(Busy(rig));
    for (std::uint32_t at = sector; at < sector + 0x1000; at += 4)
        ASSERT_EQ(FlashDword(rig, at), 0xFFFFFFFFu) << at;

    // A write takes the FIFO's dwords, little-endian, and shows in the window.
    std::vector<std::uint32_t> data(16);
    for (std::uint32_t i = 0; i < 16; ++i)
        data[i] = 0x0F0F0F00u | i;
    StartWrite(rig, sector + 0x40, data);
    EXPECT_TRUE(Busy(rig));
    rig.advanceUs(30);
    EXPECT_FALSE(Busy(rig));
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(FlashDword(rig, sector + 0x40 + 4 * i), data[i]) << i;
    EXPECT_EQ(rig.rdBar(kFlashWindow + sector + 0x44, 4), data[1]);
    EXPECT_EQ(FlashDword(rig, sector + 0x3C), 0xFFFFFFFFu);
    EXPECT_EQ(FlashDword(rig, sector + 0x80), 0xFFFFFFFFu);

    // Programming again only clears bits; an erase brings the ones back, the sector next door untouched.
    const std::uint32_t before = FlashDword(rig, sector - 4);
    StartWrite(rig, sector + 0x40, {0xF0F0F0F0u});
    rig.advanceUs(30);
    EXPECT_EQ(FlashDword(rig, sector + 0x40), 0x00000000u);
    StartErase(rig, sector);
    rig.advanceUs(500);
    EXPECT_EQ(FlashDword(rig, sector + 0x40), 0xFFFFFFFFu);
    EXPECT_EQ(FlashDword(rig, sector - 4), before);
}

TEST(LorvoSpi, RefusedWritesAndErasesChangeNothing) {
    const struct {
        const char* name;
        bool erase;
        std::uint32_t address, length, fifoDwords, status;
    } rows[] = {
        {"FIFO holds fewer dwords than the length", false, 0x1F0000, 8, 1, kSpiStatusSizeMismatch},
        {"FIFO overflows", false, 0x1F0000, 64, 17, kSpiStatusSizeMismatch},
        {"length not whole dwords", false, 0x1F0000, 6, 2, kSpiStatusSizeMismatch},
        {"length above 64", false, 0x1F0000, 68, 17, kSpiStatusSizeMismatch},
        {"crosses a 64-byte line", false, 0x1F003C, 8, 2, kSpiStatusError},
        {"past the flash's end", false, 0x200000, 4, 1, kSpiStatusError},
        {"erase length not 16", true, 0x1F0000, 4, 0, kSpiStatusSizeMismatch},
        {"erase past the flash's end", true, 0x200000, 16, 0, kSpiStatusError},
    };
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::vector<std::uint8_t> before(rig.model().flash().begin(), rig.model().flash().end());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.erase)
            StartErase(rig, row.address, row.length);
        else
            StartWrite(rig, row.address, std::vector<std::uint32_t>(row.fifoDwords, 0), row.length);
        rig.advanceUs(1000);
        EXPECT_FALSE(Busy(rig));
        EXPECT_EQ(rig.rd(kSpiStatus), row.status);
    }
    // A write or erase command word with a read operation, and a read command with a write operation.
    rig.wr(kSpiOperation, kSpiOperationRead);
    rig.wr(kSpiCommand, kSpiCommandBusy | kSpiCommandWrite | kSpiCommandStartValue);
    EXPECT_EQ(rig.rd(kSpiStatus), kSpiStatusError);
    const std::span<std::uint8_t> flash = rig.model().flash();
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), before.begin()));
    // The FIFO starts empty after every start: a good write now takes only its own dword.
    StartWrite(rig, 0x1F0000, {0x12345678u});
    rig.advanceUs(1000);
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
    EXPECT_EQ(FlashDword(rig, 0x1F0000), 0x12345678u); // an erased sector of the default flash
}

TEST(LorvoSpi, ErrorKnobFailsTheFirstTransfersOfItsOperation) {
    Rig rig("spi_error_count = 3\nspi_error_operation = 0x41000");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.model().flash()[0x1F0010] = 0x00;
    for (int attempt = 0; attempt < 3; ++attempt) {
        StartRead(rig, 0x1F0010, 4, 1); // reads are not counted
        EXPECT_EQ(rig.rd(kSpiStatus), 0u);
        EXPECT_EQ(rig.rd(kSpiReadData) & 0xFF, 0u);
        StartErase(rig, 0x1F0000);
        rig.advanceUs(1000);
        EXPECT_EQ(rig.rd(kSpiStatus), kSpiStatusError) << attempt;
        EXPECT_EQ(rig.model().flash()[0x1F0010], 0x00) << attempt;
    }
    StartErase(rig, 0x1F0000);
    rig.advanceUs(1000);
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
    EXPECT_EQ(rig.model().flash()[0x1F0010], 0xFF);
}

TEST(LorvoSpi, ReadsPastTheReadableEndFail) {
    Rig rig("flash_readable_bytes = \"4K\"");
    ASSERT_TRUE(rig.ok()) << rig.error();
    StartRead(rig, 0xFFC, 4, 1);
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
    StartRead(rig, 0x1000, 4, 1);
    EXPECT_EQ(rig.rd(kSpiStatus), kSpiStatusError);
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.AcquireNvm(), kRetOk);
    EXPECT_EQ(rig.NvmRead(0, 0xFFC, 4).retval(), kRetOk);
    EXPECT_EQ(rig.NvmRead(0, 0x1000, 4).retval(), kRetInvalidArgument);
}

TEST(LorvoSpi, EveryWriteAndEraseIsACycleOfThePowerCut) {
    Rig rig("power_loss_after = 2");
    ASSERT_TRUE(rig.ok()) << rig.error();
    StartErase(rig, 0x1F0000);
    rig.advanceUs(1000);
    EXPECT_FALSE(rig.model().powerCut().lost());
    StartWrite(rig, 0x1F0000, {0x11111111u});
    rig.advanceUs(1000);
    EXPECT_TRUE(rig.model().powerCut().lost());
    // Without power the controller still ends its transfers but the flash keeps what it held.
    StartWrite(rig, 0x1F0004, {0x22222222u});
    rig.advanceUs(1000);
    EXPECT_EQ(rig.rd(kSpiStatus), 0u);
    EXPECT_EQ(FlashDword(rig, 0x1F0000), 0x11111111u);
    EXPECT_EQ(FlashDword(rig, 0x1F0004), 0xFFFFFFFFu);
}

TEST(LorvoSpi, StuckBusyStartsNothing) {
    Rig rig("spi_stuck_busy = true");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.model().flash()[0] = 0x5A;
    StartRead(rig, 0, 4, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.rd(kSpiCommand) & kSpiCommandBusy, kSpiCommandBusy);
    EXPECT_EQ(rig.rd(kSpiReadData), ~0u);
    // Freed, the controller is idle and the lost start left no data behind.
    rig.model().knobs().spiStuckBusy = false;
    EXPECT_EQ(rig.rd(kSpiCommand) & kSpiCommandBusy, 0u);
    EXPECT_EQ(rig.rd(kSpiReadData), ~0u);
}

} // namespace
} // namespace lorvotest
