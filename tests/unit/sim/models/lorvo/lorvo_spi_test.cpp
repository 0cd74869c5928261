// The "lorvo" model's SPI flash controller: reads served from the flash, the busy bit, and the transfers
// the controller refuses.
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
