// The switch-host NVM image in the SPI flash: module layout from the base module, checksums, bank
// switching, module and whole-image writes that keep the board's pointers and MAC records, validation,
// verification, the version text and the zIzare id.
#include <cstring>

#include "device_api_nvm.h"
#include "device_priv_i.h"
#include "module6/zandor_nvm.h"
#include "scratch.h"
#include "zandor_fixture.h"
#include "zandor/zandor_nvm_image.h"

namespace zandortest {
namespace nvmtest {

using hwasim::zandor::MakeNvmImage;
using hwasim::zandor::NvmImageSpec;
using Bytes = std::vector<std::uint8_t>;

constexpr u32 kFlashBytes = 4u << 20;
constexpr u32 kSpiHeaderOffset = 4 * (ZANDOR_SPI_HEADER & ~ZANDOR_GLOBAL_WINDOW_FLAG);

// The layout of these tests: banks of 16 KB, so that writing and reading them back stays quick.
NvmImageSpec Small() {
    NvmImageSpec spec;
    spec.bankA = {0x10000, 4};
    spec.bankB = {0x20000, 4};
    return spec;
}

// The board's flash: an NVM image padded to the part's size.
Bytes Board(const NvmImageSpec& spec = Small()) {
    Bytes flash = MakeNvmImage(spec);
    flash.resize(kFlashBytes, 0xFF);
    return flash;
}

NvmImageSpec FileSpec() {
    return UpdateFileSpec(Small());
}

bool ProgramsSent() {
    for (u32 header : kestrup_test::RegisterWritesTo(kSpiHeaderOffset, 2)) {
        if ((header >> 24) == 0x02 || (header >> 24) == 0x20 || (header >> 24) == 0xC7) {
            return true;
        }
    }
    return false;
}

class ZandorNvmTest : public ZandorTest {
  protected:
    void BootWith(const Bytes& flash, const std::string& keys = "") {
        Boot(keys, "", 0x7C00, flash);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        hwahost::sim::ClearTrace();
    }

    Bytes Read(u32 offset, u32 length) {
        Bytes bytes(length);
        u32 n = length;
        EXPECT_EQ(_HwaZandorReadFlashData(pf_, offset, bytes.data(), &n, nullptr), HWA_SUCCESS);
        return bytes;
    }

    Bytes Module(u32 module) {
        u32 size = 0;
        EXPECT_EQ(HwaGetFlashModuleSize(pf_, module, &size), HWA_SUCCESS);
        Bytes bytes(size);
        EXPECT_EQ(HwaReadFlashModule(pf_, module, 0, bytes.data(), size), HWA_SUCCESS);
        return bytes;
    }
};

TEST_F(ZandorNvmTest, ModuleLayoutFromTheBaseModule) {
    NvmImageSpec spec = Small();
    spec.macModule = {0x1000, 4}; // bytes 12-15: 04 00 10 00
    spec.module24 = {0x5000, 1};
    Bytes flash = Board(spec);
    ASSERT_EQ(Bytes(flash.begin() + 12, flash.begin() + 16), (Bytes{0x04, 0x00, 0x10, 0x00}));
    flash[20] = 0xFF;                         // module 26's size byte
    flash[25] = flash[26] = flash[27] = 0xFF; // module 25's pointer
    BootWith(flash);

    struct Case {
        u32 module;
        HWA_STATUS sizeStatus;
        u32 size;
        HWA_STATUS offsetStatus;
        u32 offset;
    };
    const Case cases[] = {
        {22, HWA_SUCCESS, 4096, HWA_SUCCESS, 0},
        {23, HWA_SUCCESS, 0x4000, HWA_SUCCESS, 0x1000},
        {24, HWA_SUCCESS, 0x1000, HWA_SUCCESS, 0x5000},
        {25, HWA_SUCCESS, 0x4000, HWA_FLASH_REGION_EMPTY, 0xFFFFFF},
        {26, HWA_SHADOW_RAM_POINTERS_CORRUPTED, 0, HWA_SUCCESS, 0x10000},
        {27, HWA_PARAMETER_INVALID, 0, HWA_PARAMETER_INVALID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        u32 size = 0;
        u32 offset = 0;
        EXPECT_EQ(HwaGetFlashModuleSize(pf_, c.module, &size), c.sizeStatus);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(HwaGetFlashModuleOffset(pf_, c.module, &offset), c.offsetStatus);
        EXPECT_EQ(offset, c.offset);
    }
    const std::vector<std::string> messages = Messages();
    EXPECT_TRUE(Contains(messages, "Module 26 size corrupted!"));
    EXPECT_TRUE(Contains(messages, "Pointer for module 25 is empty"));
    u8 pointer = 0;
    EXPECT_EQ(HwaGetFlashModulePointerOffset(pf_, 26, &pointer), HWA_SUCCESS);
    EXPECT_EQ(pointer, 21);
    for (u32 module = 20; module <= 30; module++) {
        EXPECT_EQ(HwaIsFlashModuleSupported(pf_, module), (module >= 22 && module <= 26) || module == 28)
            << module;
    }
}

TEST_F(ZandorNvmTest, ModulesTakenFromAnImageFile) {
    BootWith(Board());
    Bytes file = MakeNvmImage(FileSpec());
    u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(HwaGetModuleFromComboImage(pf_, 23, file.data(), static_cast<u32>(file.size()), &data, &length),
              HWA_SUCCESS);
    EXPECT_EQ(data, file.data() + 0x1000);
    EXPECT_EQ(length, 0x1000u);

    struct Case {
        const char* what;
        u32 module;
        u32 length;
        HWA_STATUS status;
        u32 moduleLength;
    };
    const Case cases[] = {
        {"smaller than the base module", 22, 4095, HWA_FLASH_IMAGE_BAD, 0xDEAD},
        {"bank A beyond the end", 26, 0x12000, HWA_FLASH_IMAGE_BAD, 0},
        {"bank B, the last module, cut short", 25, 0x21000, HWA_SUCCESS, 0x1000},
        {"bank B starting past the end", 25, 0x20000, HWA_FLASH_IMAGE_BAD, 0},
        {"the alias has no place in a file", 28, 0x100000, HWA_PARAMETER_INVALID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        length = 0xDEAD;
        EXPECT_EQ(HwaGetModuleFromComboImage(pf_, c.module, file.data(), c.length, &data, &length), c.status);
        if (c.status != HWA_PARAMETER_INVALID) {
            EXPECT_EQ(length, c.moduleLength);
        }
    }
    Bytes corrupt = file;
    corrupt[16] = 0; // module 24's size
    u32 size = 0;
    EXPECT_EQ(
        HwaGetFlashModuleSizeFromBuffer(pf_, 24, corrupt.data(), static_cast<u32>(corrupt.size()), &size),
        HWA_SHADOW_RAM_POINTERS_CORRUPTED);
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(pf_, 24, corrupt.data(), 100, &size), HWA_RESOURCE_UNAVAILABLE);
}

TEST_F(ZandorNvmTest, VersionTextZIzareIdAndItsOffset) {
    BootWith(Board());
    char text[64] = {};
    ASSERT_EQ(HwaGetNvmVersionString(pf_, text), HWA_SUCCESS);
    EXPECT_STREQ(text, "01.05.3");
    u32 id = 0;
    ASSERT_EQ(HwaReadZIzareId(pf_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x5A1A0001u);
    u32 offset = 0;
    ASSERT_EQ(_HwaPrivGetValue(pf_, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x54u);

    // The id is a part of the base module: any value goes in, and the base checksum follows it.
    ASSERT_EQ(HwaWriteZIzareId(pf_, 0x12345678), HWA_SUCCESS);
    ASSERT_EQ(HwaReadZIzareId(pf_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x12345678u);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);

    BootWith(Board(), "spi_stuck_busy = true");
    id = 0;
    EXPECT_EQ(HwaReadZIzareId(pf_, &id), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(id, 0xDEADBEAFu);
    EXPECT_TRUE(Contains(Messages(), "_HwaZandorReadZIzareId: Error reading ZIzareId: 0xc86a0004"));
}

TEST_F(ZandorNvmTest, ChecksumsInTheFlash) {
    BootWith(Board());
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS) << "the image maker and the family agree";

    // Module 22 with its first 126 bytes zero and an all-zero bank image.
    const Bytes zeros(0x4000, 0);
    u16 sum = 0;
    ASSERT_EQ(_HwaZandorCalculateModuleChecksum(pf_, 22, zeros.data(), 126, &sum), HWA_SUCCESS);
    u16 bank = 0;
    ASSERT_EQ(_HwaZandorCalculateModuleChecksum(pf_, 26, zeros.data(), 0x4000, &bank), HWA_SUCCESS);
    EXPECT_EQ(static_cast<u16>(sum + bank - 0xBABA), 0xBABA);
    EXPECT_EQ(_HwaZandorCalculateModuleChecksum(pf_, 26, zeros.data(), 0x3FFF, &bank), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaZandorCalculateModuleChecksum(pf_, 27, zeros.data(), 0x3FFF, &bank),
              HWA_WRONG_MODULE_FOR_DEVICE);

    // A changed byte of module 24 is found, and the update puts the right checksum back.
    Bytes flash = Board();
    flash[0x2010] ^= 0x5A;
    BootWith(flash);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Contains(Messages(), "Checksum verification for module 24 failed."));
    ASSERT_EQ(HwaUpdateEepromChecksum(pf_), HWA_SUCCESS);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
    EXPECT_EQ(Read(0x2010, 1)[0], flash[0x2010]) << "the data stays";
}

TEST_F(ZandorNvmTest, OnlyTheInactiveBankIsWrittenAndThenBecomesActive) {
    BootWith(Board());
    Bytes bankA(0x4000, 0x3C);
    EXPECT_EQ(HwaUpdateFlashModule(pf_, 26, bankA.data(), 0x4000), HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Contains(Messages(), "Error: Trying to overwrite active bank."));
    EXPECT_FALSE(ProgramsSent());

    Bytes bankB(0x4000, 0x4D);
    ASSERT_EQ(HwaUpdateFlashModule(pf_, 25, bankB.data(), 0x4000), HWA_SUCCESS);
    Bytes base = Read(0, 128);
    EXPECT_EQ(base[11] & 1, 1) << "bank B active";
    EXPECT_EQ(Bytes(base.begin() + 1, base.begin() + 4), (Bytes{0x02, 0x00, 0x00}));
    EXPECT_EQ(Module(25), bankB);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS) << "word 126 folds in bank B now";

    ASSERT_EQ(HwaUpdateFlashModule(pf_, 26, bankA.data(), 0x4000), HWA_SUCCESS);
    base = Read(0, 128);
    EXPECT_EQ(base[11] & 1, 0);
    EXPECT_EQ(Bytes(base.begin() + 1, base.begin() + 4), (Bytes{0x01, 0x00, 0x00}));
    EXPECT_EQ(Module(26), bankA);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
}

TEST_F(ZandorNvmTest, PartOfAModuleIsMergedIntoIt) {
    const Bytes flash = Board();
    BootWith(flash);
    Bytes patch = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(_HwaZandorUpdateFlashModule(pf_, 24, 0x10, patch.data(), 8), HWA_SUCCESS);
    Bytes expected(flash.begin() + 0x2000, flash.begin() + 0x3000);
    std::copy(patch.begin(), patch.end(), expected.begin() + 0x10);
    Bytes module = Module(24);
    EXPECT_TRUE(std::equal(module.begin() + 6, module.end(), expected.begin() + 6));
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);

    EXPECT_EQ(_HwaZandorUpdateFlashModule(pf_, 24, 0xFFC, patch.data(), 8), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaZandorUpdateFlashModule(pf_, 24, 0x1000, patch.data(), 1), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaZandorUpdateFlashModule(pf_, 21, 0, patch.data(), 8), HWA_PARAMETER_INVALID);
}

// An update shorter than its module, from the module's start, changes the bytes it carries and nothing
// else: the rest of the module stays as the flash held it, the base module keeps the board's pointers
// and bank select, and the checksums verify.
TEST_F(ZandorNvmTest, ShortUpdateFromTheModuleStartKeepsTheRest) {
    struct Case {
        u32 module;
        u32 at; // the module's offset in the board's flash
        u32 length;
    };
    const Case cases[] = {{22, 0, 8}, {22, 0, 27}, {22, 0, 100}, {22, 0, 4095}, {24, 0x2000, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "module " << c.module << ", " << c.length << " bytes");
        const Bytes board = Board();
        BootWith(board);
        // The caller's buffer holds exactly the bytes it updates (AddressSanitizer sees any byte beyond):
        // the module's own bytes with every byte changed but the layout and the checksum word.
        const u32 sum = c.module == 22 ? 126 : 4;
        auto changed = [&](u32 i) {
            return i != sum && i != sum + 1 && (c.module != 22 || i == 0 || (i >= 4 && i <= 10) || i >= 28);
        };
        Bytes patch(board.begin() + c.at, board.begin() + c.at + c.length);
        Bytes expected(board.begin() + c.at, board.begin() + c.at + 4096);
        for (u32 i = 0; i < c.length; i++) {
            if (changed(i)) {
                patch[i] ^= 0x5A;
                expected[i] ^= 0x5A;
            }
        }
        ASSERT_EQ(HwaUpdateFlashModule(pf_, c.module, patch.data(), c.length), HWA_SUCCESS);
        Bytes now = Read(c.at, 4096);
        now[sum] = expected[sum]; // rewritten by the update
        now[sum + 1] = expected[sum + 1];
        EXPECT_EQ(now, expected);
        EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
    }
}

// The inactive bank's image has no checksum in the flash: a checksum update for it is refused and
// changes nothing; the active bank's folds into the base checksum.
TEST_F(ZandorNvmTest, ChecksumOfTheInactiveBankIsRefused) {
    Bytes flash = Board();
    flash[0x10010] ^= 0xFF; // bank A, the active one: the base checksum no longer matches
    BootWith(flash);
    EXPECT_EQ(HwaUpdateFlashModuleChecksum(pf_, 25), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Contains(Messages(), "Error: Module 25 is not the active bank; its checksum is not kept."));
    EXPECT_FALSE(ProgramsSent());
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_FLASH_IMAGE_BAD);
    ASSERT_EQ(HwaUpdateFlashModuleChecksum(pf_, 26), HWA_SUCCESS);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
}

TEST_F(ZandorNvmTest, NewBaseModuleKeepsTheBoardsPointersOnACopy) {
    BootWith(Board());
    Bytes file = MakeNvmImage(FileSpec());
    Bytes base(file.begin(), file.begin() + 4096);
    base[11] = 1;    // the file says bank B
    base[13] = 0x0F; // and moves module 23
    const Bytes callers = base;
    ASSERT_EQ(HwaUpdateFlashModule(pf_, 22, base.data(), 4096), HWA_SUCCESS);
    EXPECT_EQ(base, callers) << "the caller's buffer is left alone";
    // The board's bank state and pointers, the file's version and sizes.
    const Bytes board = Board();
    Bytes expected(board.begin(), board.begin() + 28);
    std::copy(file.begin() + 4, file.begin() + 8, expected.begin() + 4);
    const Bytes now = Read(0, 28);
    EXPECT_EQ(now, expected);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
}

TEST_F(ZandorNvmTest, SharedImageWriteKeepsTheBoardsMacAddresses) {
    const Bytes board = Board();
    BootWith(board);
    Bytes file = MakeNvmImage(FileSpec());
    static std::vector<u64> progress;
    progress.clear();
    ASSERT_EQ(HwaWriteSharedFlashImage(pf_, file.data(), static_cast<u32>(file.size()),
                                       [](u64 p) { progress.push_back(p); }),
              HWA_SUCCESS);
    EXPECT_EQ(progress, (std::vector<u64>{0, 20, 40, 60, 80, 100, 100, 100}))
        << "22, 23, 24, bank B, then bank A once bank B is active";
    EXPECT_TRUE(_HwaZandorIsBankAActive(pf_));
    EXPECT_EQ(Module(26), Bytes(file.begin() + 0x10000, file.begin() + 0x14000));
    EXPECT_EQ(Module(25), Bytes(file.begin() + 0x20000, file.begin() + 0x24000));
    const Bytes mac = Module(23);
    EXPECT_TRUE(std::equal(mac.begin() + 8, mac.begin() + 124, board.begin() + 0x1000 + 8))
        << "the board's records";
    EXPECT_EQ(Read(4, 4), Bytes(file.begin() + 4, file.begin() + 8)) << "the file's version";
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
    s32 module = -1;
    u32 offset = 0;
    EXPECT_EQ(HwaVerifyNvm(pf_, file.data(), static_cast<u32>(file.size()), &module, &offset, nullptr),
              HWA_SUCCESS);

    // Bit 4 leaves module 24 alone.
    BootWith(board);
    ASSERT_EQ(HwaWriteSharedFlashImageEx(pf_, file.data(), static_cast<u32>(file.size()),
                                         HWA_ZANDOR_WRITE_SKIP_MODULE_24, nullptr),
              HWA_SUCCESS);
    EXPECT_EQ(Module(24), Bytes(board.begin() + 0x2000, board.begin() + 0x3000));
    EXPECT_TRUE(Contains(Messages(), "Skipping update of module 18"));

    // Bit 1 writes the file's own records.
    BootWith(board);
    Bytes fresh = MakeNvmImage(FileSpec());
    ASSERT_EQ(HwaWriteSharedFlashImageEx(pf_, fresh.data(), static_cast<u32>(fresh.size()),
                                         HWA_ZANDOR_WRITE_NO_MAC_KEEP, nullptr),
              HWA_SUCCESS);
    const Bytes written = Module(23);
    EXPECT_TRUE(std::equal(written.begin() + 8, written.begin() + 124, fresh.begin() + 0x1000 + 8));
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
}

// A flash whose base module puts a module over another (the base module, module 23, bank A) or off a
// sector boundary is refused before a sector is erased.
TEST_F(ZandorNvmTest, ModuleOverAnotherModuleIsNotWritten) {
    for (const u32 pointer : {0x1800u, 0x0800u, 0x2800u, 0x10000u}) {
        SCOPED_TRACE(pointer);
        Bytes board = Board();
        board[17] = static_cast<u8>(pointer >> 16);
        board[18] = static_cast<u8>(pointer >> 8);
        board[19] = static_cast<u8>(pointer);
        ASSERT_TRUE(hwasim::zandor::FixNvmChecksums(board));
        BootWith(board);
        Bytes data(4096, 0x5A);
        EXPECT_EQ(HwaUpdateFlashModule(pf_, 24, data.data(), static_cast<u32>(data.size())),
                  HWA_SHADOW_RAM_POINTERS_CORRUPTED);
        EXPECT_EQ(Read(0, 0x24000), Bytes(board.begin(), board.begin() + 0x24000));
    }
}

TEST_F(ZandorNvmTest, ModuleWriteKeepsTheBoardsMacRecords) {
    const Bytes board = Board();
    BootWith(board);
    Bytes other = Module(23);
    std::fill(other.begin() + 8, other.begin() + 124, 0x42);
    other[200] = 0x5A;
    ASSERT_EQ(HwaUpdateFlashModule(pf_, 23, other.data(), static_cast<u32>(other.size())), HWA_SUCCESS);
    const Bytes mac = Module(23);
    EXPECT_TRUE(std::equal(mac.begin() + 8, mac.begin() + 80, board.begin() + 0x1000 + 8) &&
                std::equal(mac.begin() + 92, mac.begin() + 124, board.begin() + 0x1000 + 92))
        << "the board's records";
    EXPECT_EQ(mac[80], 0x42) << "the bytes between the record areas come from the new contents";
    EXPECT_EQ(mac[200], 0x5A);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
}

TEST_F(ZandorNvmTest, ImageFilesThatValidationRefuses) {
    Bytes bankB = MakeNvmImage([] {
        NvmImageSpec spec = FileSpec();
        spec.bankBActive = true;
        return spec;
    }());
    Bytes badChecksum = MakeNvmImage(FileSpec());
    badChecksum[0x2100] ^= 1; // module 24's data
    Bytes badBank = MakeNvmImage(FileSpec());
    badBank[0x10100] ^= 1; // bank A, folded into the base checksum
    struct Case {
        const char* what;
        Bytes* file;
        const char* message;
    };
    const Case cases[] = {
        {"bank B active", &bankB, "Error: Images with active bank B are not supported"},
        {"module 24", &badChecksum, "Module 18 checksum verification in NVM file failed."},
        {"bank A", &badBank, "Module 16 checksum verification in NVM file failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootWith(Board());
        EXPECT_EQ(HwaValidateImageForUpdate(pf_, 0, c.file->data(), static_cast<u32>(c.file->size())),
                  HWA_FLASH_IMAGE_BAD);
        EXPECT_TRUE(Contains(Messages(), c.message));
        hwahost::sim::ClearTrace();
        EXPECT_EQ(HwaWriteSharedFlashImage(pf_, c.file->data(), static_cast<u32>(c.file->size()), nullptr),
                  HWA_FLASH_IMAGE_BAD);
        EXPECT_FALSE(ProgramsSent()) << "nothing written";
    }
}

TEST_F(ZandorNvmTest, WholeImageWriteKeepsTheBoardsMacRecordsFromWhereTheBoardHasThem) {
    const Bytes board = Board();
    BootWith(board);
    NvmImageSpec moved = FileSpec();
    moved.macModule = {0x3000, 1}; // the file puts module 23 elsewhere than the board
    moved.bytes = 0x24000;
    Bytes file = MakeNvmImage(moved);
    const Bytes before = file;
    ASSERT_EQ(HwaWriteFlashImage(pf_, file.data(), static_cast<u32>(file.size()), nullptr), HWA_SUCCESS);
    const Bytes records = Read(0x3000 + 8, 116);
    EXPECT_TRUE(std::equal(records.begin(), records.end(), board.begin() + 0x1000 + 8));
    EXPECT_EQ(Read(0x10000, 0x100), Bytes(before.begin() + 0x10000, before.begin() + 0x10100));
    u32 offset = 0;
    EXPECT_EQ(HwaGetFlashModuleOffset(pf_, 23, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x3000u);
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);

    // A file too short for its module 23 is refused before the flash is touched.
    BootWith(board);
    EXPECT_EQ(HwaWriteFlashImage(pf_, file.data(), 0x3800, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_FALSE(ProgramsSent());
}

// The base module and module 23 go in through a stage in erased sectors outside the modules: without
// such room they are not written at all. An image whose module 23 overlaps the board's without matching
// it is refused: writing either place would take part of the other before the base module names the new
// one.
TEST_F(ZandorNvmTest, WritesThatCannotBeMadeSafeChangeNothing) {
    Bytes full = Board();
    std::fill(full.begin() + 0x30000, full.end(), 0x00); // no erased sector left above the modules
    std::fill(full.begin() + 0x3000, full.begin() + 0x10000, 0x00);
    std::fill(full.begin() + 0x14000, full.begin() + 0x20000, 0x00);
    std::fill(full.begin() + 0x24000, full.begin() + 0x30000, 0x00);
    BootWith(full);
    Bytes base = Read(0, 4096);
    base[4] ^= 0x01;
    EXPECT_EQ(HwaUpdateFlashModule(pf_, 22, base.data(), 4096), HWA_FLASH_TOO_SMALL);
    EXPECT_TRUE(
        Contains(Messages(), "Error: No erased sectors outside the modules to stage module contents in."));
    EXPECT_FALSE(ProgramsSent());

    NvmImageSpec wide = Small();
    wide.macModule = {0x1000, 2};
    wide.module24 = {0x3000, 1};
    BootWith(Board(wide));
    NvmImageSpec shifted = FileSpec();
    shifted.macModule = {0x2000, 1};
    shifted.module24 = {0x3000, 1};
    Bytes file = MakeNvmImage(shifted);
    EXPECT_EQ(HwaWriteFlashImage(pf_, file.data(), static_cast<u32>(file.size()), nullptr),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(
        Contains(Messages(), "Error: The image's module 23 overlaps the board's without matching it."));
    EXPECT_FALSE(ProgramsSent());
}

// An image the whole-image write could not bring back to a board that verifies is refused before anything
// is erased, unless the caller takes it without validation.
TEST_F(ZandorNvmTest, WholeImageWriteRefusesAnImageThatDoesNotValidate) {
    Bytes noBankSize = MakeNvmImage(FileSpec());
    noBankSize[20] = 0; // bank A's size byte
    Bytes module24PastEnd = MakeNvmImage(FileSpec());
    module24PastEnd[17] = 0xF1; // module 24 from 15 bytes before the image's end
    module24PastEnd[18] = 0xFF;
    module24PastEnd[19] = 0x0F;
    Bytes badChecksum = MakeNvmImage(FileSpec());
    badChecksum[0x2100] ^= 1; // module 24's data
    struct Case {
        const char* what;
        Bytes* file;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {"bank A without a size", &noBankSize, HWA_SHADOW_RAM_POINTERS_CORRUPTED},
        {"module 24 past the image", &module24PastEnd, HWA_FLASH_IMAGE_BAD},
        {"module 24's checksum", &badChecksum, HWA_FLASH_IMAGE_BAD},
    };
    const Bytes board = Board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootWith(board);
        EXPECT_EQ(HwaWriteFlashImage(pf_, c.file->data(), static_cast<u32>(c.file->size()), nullptr),
                  c.status);
        EXPECT_FALSE(ProgramsSent()) << "nothing written";
        EXPECT_EQ(Read(0, 0x3000), Bytes(board.begin(), board.begin() + 0x3000));
        EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
    }
}

// Waits out the first sector erase's busy poll (1000 s of virtual time).
TEST_F(ZandorNvmTest, WholeImageWriteStopsWhenAnEraseFails) {
    BootWith(Board(), "flash_stuck_busy = true");
    Bytes file = MakeNvmImage(FileSpec());
    EXPECT_EQ(HwaWriteFlashImageEx(pf_, file.data(), static_cast<u32>(file.size()),
                                   HWA_ZANDOR_WRITE_NO_MAC_KEEP, nullptr),
              HWA_TIMEOUT_ERROR);
    for (u32 header : kestrup_test::RegisterWritesTo(kSpiHeaderOffset, 2)) {
        EXPECT_NE(header >> 24, 0x02u) << "nothing programmed";
    }
}

TEST_F(ZandorNvmTest, VerificationSkipsTheBoardsBytes) {
    const Bytes board = Board();
    BootWith(board);
    struct Case {
        u32 module;
        std::vector<u32> ignored; // image-module offsets whose differences do not count
        u32 reported;
    };
    const Case cases[] = {
        {22, {1, 2, 3, 11, 126, 127}, 4},
        {23, {8, 50, 79, 92, 123, 4094, 4095}, 80},
        {24, {4, 5}, 6},
        {26, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        u32 at = 0;
        u32 size = 0;
        ASSERT_EQ(HwaGetFlashModuleOffset(pf_, c.module, &at), HWA_SUCCESS);
        ASSERT_EQ(HwaGetFlashModuleSize(pf_, c.module, &size), HWA_SUCCESS);
        Bytes file = board;
        file.resize(0x100000);
        for (u32 offset : c.ignored) {
            file[at + offset] ^= 0xFF;
        }
        u32 failing = 0xFFFFFFFF;
        EXPECT_EQ(HwaVerifyNvmModule(pf_, file.data(), 0x100000, c.module, &failing, nullptr), HWA_SUCCESS);
        file[at + c.reported] ^= 0xFF;
        EXPECT_EQ(HwaVerifyNvmModule(pf_, file.data(), 0x100000, c.module, &failing, nullptr),
                  HWA_FLASH_IMAGE_BAD);
        EXPECT_EQ(failing, c.reported);
    }
    // An image module longer than the one in the flash differs where the flash's ends.
    Bytes longer = board;
    longer.resize(0x100000);
    longer[16] = 2; // module 24 of 8 KB in the file, 4 KB in the flash
    u32 failing = 0;
    EXPECT_EQ(HwaVerifyNvmModule(pf_, longer.data(), 0x100000, 24, &failing, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(failing, 0x1000u);
}

TEST_F(ZandorNvmTest, VerifyingWhileBankBIsActive) {
    const NvmImageSpec spec; // the model's own layout
    BootWith(Bytes{}, "nvm_default = \"bank-b\"");
    EXPECT_FALSE(_HwaZandorIsBankAActive(pf_)) << "the model made its flash with bank B active";
    EXPECT_EQ(HwaVerifyEepromChecksum(pf_), HWA_SUCCESS);
    Bytes file = MakeNvmImage(spec);
    static std::vector<u64> progress;
    progress.clear();
    s32 module = -1;
    u32 offset = 0;
    EXPECT_EQ(HwaVerifyNvm(pf_, file.data(), static_cast<u32>(file.size()), &module, &offset,
                           [](u64 p) { progress.push_back(p); }),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(progress, (std::vector<u64>{20, 40, 60})) << "22, 23 and 24 were verified first";
    EXPECT_TRUE(
        Contains(Messages(), "_HwaZandorVerifyNvm: Bank B cannot be active on properly configured device"));

    // The alias 28 is the active bank.
    Bytes own = Board(NvmImageSpec{.bankBActive = true}); // the model's layout, bank B active
    u32 failing = 0;
    EXPECT_EQ(HwaVerifyNvmModule(pf_, own.data(), 0x100000, 28, &failing, nullptr), HWA_SUCCESS);
    own[0x80010] ^= 1;
    EXPECT_EQ(HwaVerifyNvmModule(pf_, own.data(), 0x100000, 28, &failing, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(failing, 0x10u);
}

} // namespace nvmtest
} // namespace zandortest
