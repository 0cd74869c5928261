// Erasing and programming the switch-host SPI flash: sector, block and chip erase, page programming of
// SPI NOR parts and of DataFlash parts through their page buffer, and what a part that stays busy does
// to each.
#include <cstring>

#include "scratch.h"
#include "module6/zandor_nvm.h"
#include "zandor_fixture.h"

namespace zandortest {
namespace flashprog {

constexpr u32 kSpiHeaderOffset = 4 * (ZANDOR_SPI_HEADER & ~ZANDOR_GLOBAL_WINDOW_FLAG);
constexpr u32 kSpiControlOffset = 4 * (ZANDOR_SPI_CONTROL & ~ZANDOR_GLOBAL_WINDOW_FLAG);
constexpr u32 kFlashBytes = 4u << 20;
const std::string kDataFlash = "flash = \"dataflash\"\nflash_jedec = 0x1F2701\ndataflash_binary_pages = true";

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
    }
    return bytes;
}

// The SPI headers sent with an opcode, in order.
std::vector<u32> HeadersWithOpcode(u8 opcode) {
    std::vector<u32> headers;
    for (u32 header : kestrup_test::RegisterWritesTo(kSpiHeaderOffset, 2)) {
        if ((header >> 24) == opcode) {
            headers.push_back(header);
        }
    }
    return headers;
}

// The byte counts of the data steps sent under a header with `opcode`, in order (not the status reads
// of the busy polls, nor the reads that check what was programmed).
std::vector<u32> DataStepLengths(u8 opcode) {
    std::vector<u32> lengths;
    u32 current = 0;
    for (const kestrup_test::TraceAccess& a :
         kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write, .bar = 2})) {
        if (a.offset == kSpiHeaderOffset) {
            current = static_cast<u32>(a.value) >> 24;
        } else if (a.offset == kSpiControlOffset && (a.value & ZANDOR_SPI_DATA_PHASE) != 0 &&
                   current == opcode) {
            const u32 code = (static_cast<u32>(a.value) >> ZANDOR_SPI_DATA_LEN_SHIFT) & 3;
            lengths.push_back(code == 0 ? 4 : code);
        }
    }
    return lengths;
}

class ZandorFlashProgTest : public ZandorTest {
  protected:
    void BootWith(const std::string& keys, const std::vector<std::uint8_t>& image) {
        Boot(keys, "", 0x7C00, image);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        hwahost::sim::ClearTrace();
    }

    std::vector<std::uint8_t> ReadBack(u32 offset, u32 length) {
        std::vector<std::uint8_t> bytes(length);
        u32 n = length;
        EXPECT_EQ(_HwaZandorReadFlashData(pf_, offset, bytes.data(), &n, nullptr), HWA_SUCCESS);
        return bytes;
    }

    // Every operation ends with the chip deselected, the SPI master off and the flash given back.
    void ExpectIdle() {
        EXPECT_FALSE(Model().chipSelected());
        EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_SPI_CONTROL) & ZANDOR_SPI_ENABLE, 0u);
        EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_FLASH_SEMAPHORE) & 1, 0u);
        const HWA_FLASH_INFO& flash = Adapter(pf_)->FlashInfo;
        EXPECT_EQ(flash.WriteOwnershipHeld | flash.ReadOwnershipHeld, 0);
    }
};

TEST_F(ZandorFlashProgTest, RegionEraseCoversTheSectorsOfTheRegion) {
    const std::vector<std::uint8_t> image = Pattern(kFlashBytes, 1);
    BootWith("", image);
    ASSERT_EQ(HwaEraseFlashRegion(pf_, 0x10000, 0x2345), HWA_SUCCESS);
    EXPECT_EQ(HeadersWithOpcode(0x20), (std::vector<u32>{0x20010000, 0x20011000, 0x20012000}));
    const std::vector<std::uint8_t> after = ReadBack(0xF000, 0x5000);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 0x1000, image.begin() + 0xF000))
        << "before the region";
    EXPECT_TRUE(std::all_of(after.begin() + 0x1000, after.begin() + 0x4000, [](u8 b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(after.begin() + 0x4000, after.end(), image.begin() + 0x13000)) << "after the end";
    ExpectIdle();

    // A region reaching past the flash size, also one whose size would wrap round in 32 bits, erases
    // nothing.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaEraseFlashRegion(pf_, 0xFF000, 0x2000), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaEraseFlashRegion(pf_, 0x1000, 0xFFFFF000u), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(HeadersWithOpcode(0x20).empty());
    EXPECT_TRUE(
        Contains(Messages(), "Region offset: 000ff000 + Region Size: 00002000 exceeded FlashSize: 00100000"));

    // An offset inside a sector still erases every sector the region touches.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaEraseFlashRegion(pf_, 0x20800, 0x1000), HWA_SUCCESS);
    EXPECT_EQ(HeadersWithOpcode(0x20), (std::vector<u32>{0x20020000, 0x20021000}));
}

TEST_F(ZandorFlashProgTest, SpiNorProgrammingGoesPageByPage) {
    BootWith("", std::vector<std::uint8_t>(kFlashBytes, 0xFF));
    std::vector<std::uint8_t> data = Pattern(300, 7);
    ASSERT_EQ(HwaWriteFlashRegion(pf_, data.data(), 300, 0x1000, nullptr), HWA_SUCCESS);
    EXPECT_EQ(HeadersWithOpcode(0x20), std::vector<u32>{0x20001000}) << "the region's sector erased first";
    EXPECT_EQ(HeadersWithOpcode(0x02), (std::vector<u32>{0x02001000, 0x02001100}));
    std::vector<u32> lengths = DataStepLengths(0x02);
    EXPECT_EQ(lengths.size(), 75u) << "64 groups for the first page, 11 for the 44 bytes of the second";
    EXPECT_EQ(ReadBack(0x1000, 300), data);
    EXPECT_EQ(ReadBack(0x1000 + 300, 4), std::vector<std::uint8_t>(4, 0xFF));
    ExpectIdle();

    // Six bytes: one 4-byte and one 2-byte data step; bit 0 of the flags skips the erase.
    hwahost::sim::ClearTrace();
    std::vector<std::uint8_t> six = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(HwaWriteFlashRegionEx(pf_, six.data(), 6, 0x3000, HWA_ZANDOR_WRITE_NO_ERASE, nullptr),
              HWA_SUCCESS);
    EXPECT_TRUE(HeadersWithOpcode(0x20).empty());
    EXPECT_EQ(DataStepLengths(0x02), (std::vector<u32>{4, 2}));
    EXPECT_EQ(ReadBack(0x3000, 6), six);
}

// What a program left is read back: programming only clears bits, so bytes programmed over data that
// was not erased, or a single write that would set bits, are not what was asked, and the call fails.
TEST_F(ZandorFlashProgTest, WhatWasProgrammedIsReadBack) {
    std::vector<std::uint8_t> image(kFlashBytes, 0xFF);
    image[0x5010] = 0x0F;
    image[0x54] = 0x01;
    BootWith("", image);
    std::vector<std::uint8_t> data(0x20, 0xF0);
    EXPECT_EQ(HwaWriteFlashRegionEx(pf_, data.data(), 0x20, 0x5000, HWA_ZANDOR_WRITE_NO_ERASE, nullptr),
              HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Contains(
        Messages(),
        "_HwaZandorWriteWholeFlash: Flash verification FAILED at 0x00005010 (expected 0xf0, read 0x00)"));
    ExpectIdle();
    // A single write that would set bits is refused before the program, the byte left as it was.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaWriteFlash8(pf_, 0x54, 0x03), HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Contains(Messages(), "_HwaZandorWriteFlash: flash at 0x54 holds 0x1, which cannot take 0x3"));
    EXPECT_TRUE(HeadersWithOpcode(0x02).empty());
    EXPECT_EQ(ReadBack(0x54, 1), std::vector<std::uint8_t>{0x01});
    EXPECT_EQ(HwaWriteFlash8(pf_, 0x55, 0x03), HWA_SUCCESS) << "an erased byte takes any value";
    ExpectIdle();
    // Erased first, the same bytes verify.
    EXPECT_EQ(HwaWriteFlashRegion(pf_, data.data(), 0x20, 0x5000, nullptr), HWA_SUCCESS);
}

TEST_F(ZandorFlashProgTest, ProgressAndFitCheck) {
    BootWith("", std::vector<std::uint8_t>(kFlashBytes, 0xFF));
    std::vector<std::uint8_t> data = Pattern(0x1000, 9);
    static std::vector<u64> reported;
    reported.clear();
    ASSERT_EQ(HwaWriteFlashRegion(pf_, data.data(), 0x1000, 0x8000, [](u64 p) { reported.push_back(p); }),
              HWA_SUCCESS);
    EXPECT_EQ(ReadBack(0x8000, 0x1000), data);
    // A report after every 100 bytes: the last at 4000 of the 4096.
    ASSERT_EQ(reported.size(), 40u);
    EXPECT_EQ(reported.front(), 2u);
    EXPECT_EQ(reported.back(), 97u);

    // Data that does not fit is refused before anything is programmed.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaZandorWriteWholeFlash(pf_, data.data(), 0x2000, 0xFF000, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaZandorWriteWholeFlash(pf_, data.data(), 0, 0, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaZandorWriteFlashAtmel(pf_, nullptr, 16, 0, nullptr), HWA_FLASH_IMAGE_BAD);
    // A part the table does not know has no page size to program by.
    Adapter(pf_)->FlashInfo.BoundPart.SmallSector = 0;
    EXPECT_EQ(_HwaZandorWriteWholeFlash(pf_, data.data(), 16, 0x8000, nullptr), HWA_FLASH_CHIP_NOT_SUPPORTED);
    EXPECT_EQ(_HwaZandorWriteFlashAtmel(pf_, data.data(), 16, 0x8000, nullptr), HWA_FLASH_CHIP_NOT_SUPPORTED);
    EXPECT_TRUE(HeadersWithOpcode(0x02).empty());
    EXPECT_TRUE(Contains(Messages(), "Flash image doesn't fit flash device"));
}

TEST_F(ZandorFlashProgTest, DataFlashErasesBlocksAndPadsTheLastPage) {
    BootWith(kDataFlash, Pattern(kFlashBytes, 5));
    ASSERT_EQ(Adapter(pf_)->FlashInfo.BoundPart.SmallSector, 512u);
    std::vector<std::uint8_t> data = Pattern(600, 11);
    ASSERT_EQ(HwaWriteFlashRegion(pf_, data.data(), 600, 0x2000, nullptr), HWA_SUCCESS);
    EXPECT_EQ(HeadersWithOpcode(0x50), std::vector<u32>{0x50002000}) << "one 4 KB block";
    // The block's bytes after the region are read first and programmed back with it, page by page.
    EXPECT_EQ(HeadersWithOpcode(0x82), (std::vector<u32>{0x82002000, 0x82002200, 0x82002400, 0x82002600,
                                                         0x82002800, 0x82002A00, 0x82002C00, 0x82002E00}));
    const std::vector<std::uint8_t> block = ReadBack(0x2000, 0x1000);
    const std::vector<std::uint8_t> old = Pattern(kFlashBytes, 5);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin()));
    EXPECT_TRUE(std::equal(block.begin() + 600, block.end(), old.begin() + 0x2000 + 600))
        << "the rest of the block kept";
    ExpectIdle();

    // The whole part: one block erase per 4 KB of the 4 MB part (counted by the part: reading the erased
    // megabyte back fills the request trace).
    const unsigned before = Model().dataflashBlockErases();
    ASSERT_EQ(HwaEraseFlashImage(pf_), HWA_SUCCESS);
    EXPECT_EQ(Model().dataflashBlockErases() - before, 1024u);
    EXPECT_EQ(ReadBack(0, 0x3000), std::vector<std::uint8_t>(0x3000, 0xFF));
    EXPECT_EQ(ReadBack(0xFF000, 0x100), std::vector<std::uint8_t>(0x100, 0xFF));
    ExpectIdle();
}

TEST_F(ZandorFlashProgTest, DataFlashWritesReachTheImageFile) {
    Boot(kDataFlash, "", 0x7C00, std::vector<std::uint8_t>(kFlashBytes, 0xFF));
    ASSERT_EQ(Open(), HWA_SUCCESS);
    std::vector<std::uint8_t> data = Pattern(512, 21);
    ASSERT_EQ(HwaWriteFlashRegion(pf_, data.data(), 512, 0x4000, nullptr), HWA_SUCCESS);
    Machine().flush();
    const std::vector<std::uint8_t> file = kestrup_test::ReadBytes(session_.dir() / "flash.bin");
    ASSERT_EQ(file.size(), kFlashBytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x4000));
}

// Each case waits out the busy poll's 100,001 status reads (1000 s of virtual time).
TEST_F(ZandorFlashProgTest, PartThatStaysBusy) {
    struct Case {
        std::string keys;
        u32 flags;
        HWA_STATUS status;
        const char* message;
        bool firstPageWritten;
    };
    const Case cases[] = {
        // A write of the whole flash erases the chip, which never ends: nothing is programmed.
        {"flash_stuck_busy = true", 0, HWA_FLASH_WRITE_FAILED, "_HwaZandorEraseFlash: ERASE FAILED!", false},
        // Without erasing, the first page never ends: the second is not written.
        {kDataFlash + "\nflash_stuck_busy = true", HWA_ZANDOR_WRITE_NO_ERASE, HWA_FLASH_BUSY,
         "_HwaZandorWriteFlashAtmel: Flash programming FAILED!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        BootWith(c.keys, std::vector<std::uint8_t>(kFlashBytes, 0xFF));
        std::vector<std::uint8_t> image = Pattern(0x100000, 1);
        EXPECT_EQ(HwaWriteFlashRegionEx(pf_, image.data(), 0x100000, 0, c.flags, nullptr), c.status);
        EXPECT_TRUE(Contains(Messages(), c.message));
        const std::vector<std::uint8_t> start = ReadBack(0, 0x400);
        EXPECT_EQ(std::equal(start.begin(), start.begin() + 0x200, image.begin()), c.firstPageWritten);
        EXPECT_EQ(std::vector<std::uint8_t>(start.begin() + 0x200, start.end()),
                  std::vector<std::uint8_t>(0x200, 0xFF));
        ExpectIdle();
    }
}

TEST_F(ZandorFlashProgTest, SpiNorPageThatStaysBusyStopsProgramming) {
    BootWith("flash_stuck_busy = true", std::vector<std::uint8_t>(kFlashBytes, 0xFF));
    std::vector<std::uint8_t> data = Pattern(0x300, 4);
    EXPECT_EQ(HwaWriteFlashRegionEx(pf_, data.data(), 0x300, 0x1000, HWA_ZANDOR_WRITE_NO_ERASE, nullptr),
              HWA_FLASH_BUSY);
    // The busy part answers no read: look at its image file.
    Machine().flush();
    const std::vector<std::uint8_t> file = kestrup_test::ReadBytes(session_.dir() / "flash.bin");
    ASSERT_EQ(file.size(), kFlashBytes);
    const std::vector<std::uint8_t> back(file.begin() + 0x1000, file.begin() + 0x1300);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 0x100, data.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 0x100, back.end()),
              std::vector<std::uint8_t>(0x200, 0xFF));
    ExpectIdle();
}

// The function leaves the bus at the busy poll after an erase or a program: the status then reads all
// ones, which a DataFlash would show as ready (and the erase, read back as all ones, as done) and an SPI
// NOR part as busy for the poll's 100,001 reads. Either way the call fails at once.
TEST_F(ZandorFlashProgTest, OffTheBusAtTheBusyPollFailsAtOnce) {
    // Far less than one busy poll's 1000 s: the ownership's tries and a poll or two.
    constexpr u64 kBoundUs = 30'000'000;
    struct Part {
        const char* name;
        std::string keys;
    };
    const Part parts[] = {{"Spi", ""}, {"DataFlash", kDataFlash}};
    struct Call {
        const char* name;
        HWA_STATUS (*run)(HWA_ADAPTER_HANDLE);
    };
    const Call calls[] = {
        {"erase", [](HWA_ADAPTER_HANDLE h) { return HwaEraseFlashRegion(h, 0x4000, 0x1000); }},
        {"program",
         [](HWA_ADAPTER_HANDLE h) {
             std::vector<std::uint8_t> data = Pattern(0x200, 9);
             return HwaWriteFlashRegionEx(h, data.data(), 0x200, 0x4000, HWA_ZANDOR_WRITE_NO_ERASE, nullptr);
         }},
    };
    for (const Part& part : parts) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(part.name) + " " + call.name);
            BootWith(part.keys, std::vector<std::uint8_t>(kFlashBytes, 0xFF));
            hwasim::common::RefusalRule rule;
            rule.kind = hwasim::common::Transaction::Poll;
            rule.how = hwasim::common::Refusal::OffBus;
            Model().refusals().arm(rule);
            const u64 start = kestrup_test::VirtualNowUs();
            EXPECT_NE(call.run(pf_), HWA_SUCCESS);
            EXPECT_LT(kestrup_test::VirtualNowUs() - start, kBoundUs);
            EXPECT_TRUE(Model().refusals().offBus());
            EXPECT_TRUE(Contains(Messages(), "no longer answers"));
        }
    }
}

TEST_F(ZandorFlashProgTest, OwnershipRefusedWritesNothing) {
    Boot("semaphore_held_ms = 60000");
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    Adapter(pf_)->FlashInfo.FlashSize = 0x100000;
    Adapter(pf_)->FlashInfo.FlashId = 0xEF40;
    Adapter(pf_)->FlashInfo.BoundPart.SmallSector = 256;
    hwahost::sim::ClearTrace();
    std::vector<std::uint8_t> data(16, 0);
    EXPECT_EQ(HwaWriteFlashRegion(pf_, data.data(), 16, 0x1000, nullptr), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(HwaEraseFlashImage(pf_), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(kSpiHeaderOffset, 2).empty());
    EXPECT_TRUE(Contains(Messages(), "_HwaZandorEraseFlash: Error: Failed to obtain flash ownership."));
}

} // namespace flashprog
} // namespace zandortest
