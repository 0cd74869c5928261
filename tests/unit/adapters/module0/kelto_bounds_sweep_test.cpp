// The bounds sweep of the gigabit module: every board class the tests build, every public NVM and flash
// operation the family serves, with arguments at 0, at the last valid place, one past the part's end, at
// the register field's maximum, whose product with the unit wraps 32 bits, of zero length and unaligned.
// A case holds when the call fails with nothing changed, or succeeds having changed exactly what it names;
// a read past the part answers an error and leaves the caller's buffer alone.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "device_api2.h"
#include "gbe/gbe_g109_model.h"
#include "gbe/gbe_g129_model.h"
#include "hwastatus.h"
#include "g129_flash_fixture.h"
#include "kelto_fixture.h"
#include "module0/kelto_hubflash.h"
#include "nvm_integrity.h"

namespace keltosweep {

using keltotest::KeltoTest;

constexpr u32 kMax = 0xFFFFFFFFu;
// The target board's hub, and the generation before it.
constexpr u16 kHubDevice = 0xC93E;
constexpr u16 kG122HubDevice = 0xC934;

// One board of the sweep.
struct SweepBoard {
    std::string name;
    std::string model;
    std::string keys;
    // Software sequencing on the hub's platform part, identified and sized by its descriptor.
    bool swseq = false;
    // The EEPROM words are the NVM file's own (word w at bytes 2w and 2w + 1 of the one file).
    bool eepromIsFile = false;
    // A virtual function of the model's physical function (which the sweep opens and enables it on): it has
    // no NVM of its own.
    bool vf = false;
    // The hub's LAN device id (the hub generations the library tells apart).
    u16 hubDevice = kHubDevice;
};

const std::vector<SweepBoard>& Boards() {
    static const std::vector<SweepBoard> kBoards = {
        {"legacy EEPROM", "gbe-eeprom", "", false, true},
        {"g102", "gbe-legacy", "chip = \"g102\"", false, true},
        {"g109 class", "gbe-g109", "chip = \"g109\"", false, true},
        {"g114", "gbe-g114", "", false, true},
        {"hub", "gbe-hub", "", false, false},
        {"g122 hub", "gbe-hub", "", false, false, false, kG122HubDevice},
        {"hub swseq W25Q", "gbe-hub", "", true, false},
        {"hub swseq MX25L", "gbe-hub", "spi_jedec_id = 0xC22014", true, false},
        {"hub swseq M25P", "gbe-hub", "spi_jedec_id = 0x20FE14", true, false},
        {"hub swseq SST25VF016B", "gbe-hub", "spi_id_ab = 0xBF41\nspi_flash_size = \"2M\"", true, false},
        {"hub swseq unknown part", "gbe-hub", "spi_jedec_id = 0x7A3114", true, false},
        {"g124 class", "gbe-g124", "chip = \"g124\"", false, true},
        {"g129", "gbe-g129", "chip = \"g129\"", false, false},
        {"g129 without flash", "gbe-g129", "chip = \"g129\"\nflash_size = 0", false, false},
        // The g130's flash has no operations in the library: every call fails with nothing changed.
        {"g130", "gbe-g129", "chip = \"g130\"\nflash_size = \"1M\"", false, false},
        {"g131", "gbe-g129", "chip = \"g131\"", false, false},
        // The g111 and g112 with their NVM on the Ristan flash, which region erases reach.
        {"g111 Ristan flash", "gbe-g109", "chip = \"g111\"\nnvm_part = \"flash\"", false, false},
        {"g112 Ristan flash", "gbe-g109", "chip = \"g112\"\nnvm_part = \"flash\"", false, false},
        {"g125 virtual function", "gbe-g124", "chip = \"g125\"\nsriov_total_vfs = 2", false, false, true},
    };
    return kBoards;
}

class KeltoBoundsSweep : public KeltoTest {
  protected:
    // Boots the board and opens it for NVM and flash access; false when it cannot be.
    bool BootBoard(const SweepBoard& b) {
        board_ = &b;
        kestrup_test::BoardFunction port = TargetPort(b.model, b.keys);
        port.vendorId = 0x6E2B;
        port.classCode = 0x020000;
        if (b.model == "gbe-hub") {
            port.deviceId = b.hubDevice;
            port.subsystemVendorId = 0x4D6B;
            port.subsystemId = 0xE6F1;
            port.revision = 0x03;
            port.nvm = hwasim::gbe::BuildHubImage({});
            port.nvmFile = "board.nvm";
        }
        Connect("sweep", port);
        if (Open() != 0u) {
            ADD_FAILURE() << b.name << ": the adapter does not open";
            return false;
        }
        if (b.vf) {
            // The VF's adapter takes the handle's place; the PF stays open beneath it.
            HWA_DEVICE_LOCATION vf{};
            u32 count = 1;
            if (HwaEnableVirtualDevices(handle_, 1, TRUE) != HWA_SUCCESS ||
                HwaGetVirtualDeviceLocations(handle_, &vf, &count) != HWA_SUCCESS || count != 1 ||
                HwaInitializeAdapter(vf, nullptr, &handle_, 0) != HWA_SUCCESS) {
                ADD_FAILURE() << b.name << ": the virtual function does not open";
                return false;
            }
        }
        if (b.swseq) {
            // What the identification binds decides the rest: an unknown part binds nothing.
            identified_ = _HwaKeltoSwSequencingIdentifyFlash(handle_) == HWA_SUCCESS;
            Hub().flashKnobs().descriptorValid = false;
            (void)_HwaKeltoCheckFlashDescriptor(handle_);
            _HwaKeltoSetSwSequencingFunctions(handle_);
        }
        words_ = 0;
        (void)HwaGetEepromSize(handle_, &words_);
        // The NVM files as the board commits them, so that every row compares like with like: a model
        // writes its file at the first change.
        u16 word = 0;
        if (words_ != 0 && HwaReadEeprom16(handle_, words_ - 1, &word) == HWA_SUCCESS &&
            HwaWriteEeprom16(handle_, words_ - 1, static_cast<u16>(word ^ 1)) == HWA_SUCCESS) {
            (void)HwaWriteEeprom16(handle_, words_ - 1, word);
        }
        return true;
    }

    // The flash bytes the board's flash operations reach, empty without flash.
    std::span<u8> FlashView() const {
        if (board_->swseq) {
            return Hub().spi().memory();
        }
        if (board_->model == "gbe-hub") {
            return std::span<u8>(Hub().store().data(), Hub().store().size());
        }
        if (board_->model == "gbe-g109") {
            auto& model = dynamic_cast<hwasim::gbe::GbeG109Model&>(*Machine().model(keltotest::kBdf));
            if (model.flashPart()) {
                return std::span<u8>(model.store().data(), model.store().size());
            }
        }
        if (board_->model == "gbe-g129") {
            auto& model = dynamic_cast<hwasim::gbe::GbeG129Model&>(*Machine().model(keltotest::kBdf));
            return model.flash();
        }
        return {};
    }
    // The bytes a flash operation of the board may reach: the part's own size.
    u32 FlashBytes() const { return static_cast<u32>(FlashView().size()); }

    kestrup_test::NvmFiles Files() const { return kestrup_test::SnapshotNvm(session_.dir().string()); }

    // Records a failure unless `after` differs from `before` only inside [from, from + count) (bytes of
    // the flash view) or nowhere at all.
    static void ExpectOnlyInside(const std::vector<u8>& before, std::span<const u8> after, u64 from, u64 count,
                                 const std::string& what) {
        ASSERT_EQ(before.size(), after.size()) << what;
        for (std::size_t i = 0; i < before.size(); i++) {
            if (before[i] != after[i] && (i < from || i >= from + count)) {
                ADD_FAILURE() << what << ": byte 0x" << std::hex << i << " changed outside 0x" << from << "+0x"
                              << count;
                return;
            }
        }
    }

    // Records a failure unless the NVM files changed at most in the word `word` (on boards whose file is
    // the EEPROM) or in one aligned word of any file.
    void ExpectFilesChangedAtWord(const kestrup_test::NvmFiles& before, const kestrup_test::NvmFiles& after,
                                  u32 word, const std::string& what) const {
        ASSERT_EQ(before.size(), after.size()) << what;
        for (const auto& [name, bytes] : before) {
            const kestrup_test::NvmImage& now = kestrup_test::NvmFileOf(after, name);
            ASSERT_EQ(bytes.size(), now.size()) << what << " " << name;
            std::vector<std::size_t> changed;
            for (std::size_t i = 0; i < bytes.size(); i++) {
                if (bytes[i] != now[i]) {
                    changed.push_back(i);
                }
            }
            if (changed.empty()) {
                continue;
            }
            const std::size_t first = changed.front() & ~std::size_t{1};
            EXPECT_LT(changed.back(), first + 2) << what << ": " << name << " changed in more than one word";
            if (board_->eepromIsFile) {
                EXPECT_EQ(first, 2u * word) << what << ": " << name << " changed at another word";
            }
        }
    }

    const SweepBoard* board_ = nullptr;
    bool identified_ = false;
    u32 words_ = 0;
};

// ---- EEPROM words ---------------------------------------------------------------------------------------------

TEST_F(KeltoBoundsSweep, EepromReadsAndWritesStayInsideTheNvm) {
    for (const SweepBoard& b : Boards()) {
        if (b.swseq) {
            continue; // the same NVM as the hub row
        }
        SCOPED_TRACE(b.name);
        if (!BootBoard(b)) {
            continue;
        }
        if (b.vf) {
            // No NVM of its own: every word and buffer access is refused and the PF's NVM stays as it is.
            const kestrup_test::NvmFiles files = Files();
            u16 word = 0x5A5A;
            u16 buffer[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
            EXPECT_NE(HwaReadEeprom16(handle_, 0, &word), 0u);
            EXPECT_NE(HwaWriteEeprom16(handle_, 0, 0x1234), 0u);
            EXPECT_NE(HwaReadEepromBuffer16(handle_, 0, 4, buffer), 0u);
            EXPECT_NE(HwaWriteEepromBuffer16(handle_, 0, 4, buffer), 0u);
            EXPECT_NE(HwaUpdateEepromChecksum(handle_), 0u);
            EXPECT_EQ(word, 0x5A5A);
            EXPECT_EQ(buffer[0], 0x5A5A);
            EXPECT_TRUE(files == Files());
            continue;
        }
        ASSERT_GT(words_, 0u);
        const u32 last = words_ - 1;

        // Single words: the last one reads, nothing past it does.
        struct ReadRow {
            u32 word;
            bool valid;
        };
        for (const ReadRow r : {ReadRow{0, true}, {last, true}, {words_, false}, {0xFFFF, false}, {0x10000, false},
                                {0x80000000u, false}, {kMax, false}}) {
            SCOPED_TRACE(r.word);
            u16 value = 0x5A5A;
            const HWA_STATUS status = HwaReadEeprom16(handle_, r.word, &value);
            if (r.valid) {
                EXPECT_EQ(status, 0u);
            } else {
                EXPECT_NE(status, 0u);
                EXPECT_EQ(value, 0x5A5A) << "no word read past the NVM";
            }
        }

        // Buffers: a read that reaches past the last word stops there and reads the words it can (the
        // rest of the caller's buffer is left alone); one that starts past it reads nothing.
        struct BufferRow {
            u32 offset;
            u32 count;
            u32 read; // words read; kMax: the call fails
        };
        const BufferRow buffers[] = {
            {0, 0, 0},       {0, 4, 4},       {last, 1, 1}, {last, 4, 1},       {last, kMax, 1},
            {words_, 1, kMax}, {words_, 0, kMax}, {kMax, 2, kMax}, {0x80000000u, 2, kMax},
        };
        for (const BufferRow& r : buffers) {
            SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
            std::vector<u16> buffer(4, 0x5A5A);
            const HWA_STATUS status = HwaReadEepromBuffer16(handle_, r.offset, r.count, buffer.data());
            if (r.count == 0) {
                // Nothing asked for: refused or not, nothing is read.
                EXPECT_EQ(buffer, std::vector<u16>(4, 0x5A5A));
                continue;
            }
            if (r.read == kMax) {
                EXPECT_NE(status, 0u);
                EXPECT_EQ(buffer, std::vector<u16>(4, 0x5A5A));
                continue;
            }
            EXPECT_EQ(status, 0u);
            for (u32 i = 0; i < 4; i++) {
                u16 word = 0;
                if (i < r.read) {
                    ASSERT_EQ(HwaReadEeprom16(handle_, r.offset + i, &word), 0u);
                    EXPECT_EQ(buffer[i], word) << i;
                } else {
                    EXPECT_EQ(buffer[i], 0x5A5A) << i;
                }
            }
        }

        // Writes: inside, exactly the word named; past the end, nothing.
        struct WriteRow {
            u32 word;
            bool valid;
        };
        for (const WriteRow r : {WriteRow{last, true}, {words_, false}, {0xFFFF, false}, {0x10000, false},
                                 {0x10000 + last, false}, {kMax, false}}) {
            SCOPED_TRACE("write " + std::to_string(r.word));
            const kestrup_test::NvmFiles before = Files();
            u16 previous = 0;
            if (r.valid) {
                ASSERT_EQ(HwaReadEeprom16(handle_, r.word, &previous), 0u);
            }
            const u16 value = static_cast<u16>(previous ^ 0x00F0);
            const HWA_STATUS status = HwaWriteEeprom16(handle_, r.word, value);
            const kestrup_test::NvmFiles after = Files();
            if (!r.valid) {
                EXPECT_NE(status, 0u);
                EXPECT_TRUE(before == after) << "a write past the NVM changed it";
                continue;
            }
            if (status != 0u) {
                EXPECT_TRUE(before == after) << "a failed write changed the NVM";
                continue;
            }
            u16 now = 0;
            ASSERT_EQ(HwaReadEeprom16(handle_, r.word, &now), 0u);
            EXPECT_EQ(now, value);
            u16 first = 0;
            ASSERT_EQ(HwaReadEeprom16(handle_, 0, &first), 0u);
            ExpectFilesChangedAtWord(before, after, r.word, "word write");
            // Put it back, so the next rows see the board as it was.
            ASSERT_EQ(HwaWriteEeprom16(handle_, r.word, previous), 0u);
        }

        // Buffer writes across or past the end fail with nothing changed; an empty one changes nothing.
        struct BufferWriteRow {
            u32 offset;
            u32 count;
        };
        for (const BufferWriteRow r : {BufferWriteRow{last, 2}, {words_, 1}, {kMax, 2}, {0x80000000u, 2}, {0, 0}}) {
            SCOPED_TRACE("buffer write " + std::to_string(r.offset) + "+" + std::to_string(r.count));
            std::vector<u16> data(2, 0x1234);
            const kestrup_test::NvmFiles before = Files();
            const HWA_STATUS status = HwaWriteEepromBuffer16(handle_, r.offset, r.count, data.data());
            const kestrup_test::NvmFiles after = Files();
            if (r.count != 0) {
                EXPECT_NE(status, 0u);
            }
            EXPECT_TRUE(before == after) << "status 0x" << std::hex << status;
        }
    }
}

// ---- flash bytes -------------------------------------------------------------------------------------------

// A flash access of one width at an offset through the public calls.
HWA_STATUS ReadFlash(HWA_ADAPTER_HANDLE h, u32 width, u32 offset, u32* value) {
    if (width == 1) {
        u8 v = static_cast<u8>(*value);
        const HWA_STATUS status = HwaReadFlash8(h, offset, &v);
        *value = v;
        return status;
    }
    if (width == 2) {
        u16 v = static_cast<u16>(*value);
        const HWA_STATUS status = HwaReadFlash16(h, offset, &v);
        *value = v;
        return status;
    }
    return HwaReadFlash32(h, offset, value);
}

HWA_STATUS WriteFlash(HWA_ADAPTER_HANDLE h, u32 width, u32 offset, u32 value) {
    if (width == 1) {
        return HwaWriteFlash8(h, offset, static_cast<u8>(value));
    }
    if (width == 2) {
        return HwaWriteFlash16(h, offset, static_cast<u16>(value));
    }
    return HwaWriteFlash32(h, offset, value);
}

TEST_F(KeltoBoundsSweep, FlashAccessesAndErasesStayInsideThePart) {
    constexpr u64 kLargestUnit = 0x10000; // no part erases more around a byte
    for (const SweepBoard& b : Boards()) {
        SCOPED_TRACE(b.name);
        if (!BootBoard(b)) {
            continue;
        }
        const u32 size = FlashBytes();
        const kestrup_test::NvmFiles startFiles = Files();

        for (const u32 width : {1u, 2u, 4u}) {
            SCOPED_TRACE("width " + std::to_string(width));
            // Places inside the part (which a family may still refuse, for a width or an alignment it does
            // not serve), and places whose bytes reach past it: past the end, at the field's maximum,
            // wrapping 32 bits with the width, and wrapping the 24 address bits of a serial part.
            std::vector<u32> inside;
            if (size >= width) {
                inside = {0, size - width, 1, size / 2 + 1};
            }
            std::vector<u32> outside = {size, kMax, 0x80000000u, 0x01000000u, 0x01000000u + size};
            if (width > 1) {
                outside.push_back(size - width + 1);
                outside.push_back(kMax - width + 2);
            }
            for (const u32 offset : inside) {
                SCOPED_TRACE("read inside " + std::to_string(offset));
                u32 value = 0;
                if (ReadFlash(handle_, width, offset, &value) != HWA_SUCCESS) {
                    continue;
                }
                u32 expected = 0;
                for (u32 i = 0; i < width; i++) {
                    expected |= static_cast<u32>(FlashView()[offset + i]) << (8 * i);
                }
                EXPECT_EQ(value, expected) << "the bytes at the offset, low byte first";
            }
            for (const u32 offset : outside) {
                SCOPED_TRACE("read outside " + std::to_string(offset));
                u32 value = 0;
                EXPECT_NE(ReadFlash(handle_, width, offset, &value), 0u) << "a read past the part";
            }
            for (const u32 offset : inside) {
                SCOPED_TRACE("write inside " + std::to_string(offset));
                const std::vector<u8> before(FlashView().begin(), FlashView().end());
                (void)WriteFlash(handle_, width, offset, 0);
                ExpectOnlyInside(before, FlashView(), offset, width, "a write");
            }
            for (const u32 offset : outside) {
                SCOPED_TRACE("write outside " + std::to_string(offset));
                const std::vector<u8> before(FlashView().begin(), FlashView().end());
                const kestrup_test::NvmFiles files = Files();
                EXPECT_NE(WriteFlash(handle_, width, offset, 0), 0u) << "a write past the part";
                EXPECT_TRUE(std::equal(before.begin(), before.end(), FlashView().begin()));
                EXPECT_TRUE(files == Files());
            }
        }

        // Region erases: whole erase units around the region at most; nothing for an empty one; a region
        // reaching past the part, or wrapping 32 bits, is refused with nothing changed.
        struct EraseRow {
            u32 offset;
            u32 length;
            bool valid;
        };
        std::vector<EraseRow> erases = {{0x1234, 0, true},           {kMax, 0, false},
                                        {size, 1, false},            {size - 0x1000, 0x1001, false},
                                        {0xFFFFF000u, 0x2000, false}, {0x1000, kMax, false},
                                        {0x01000000u, 0x1000, false}};
        if (size >= 0x2000) {
            erases.push_back({size - 0x1000, 0x1000, true});
            erases.push_back({size - 0x1001, 1, true});
        }
        for (const EraseRow& r : erases) {
            SCOPED_TRACE("erase " + std::to_string(r.offset) + "+" + std::to_string(r.length));
            const std::vector<u8> before(FlashView().begin(), FlashView().end());
            const kestrup_test::NvmFiles files = Files();
            const HWA_STATUS status = HwaEraseFlashRegion(handle_, r.offset, r.length);
            if (!r.valid) {
                EXPECT_NE(status, 0u) << "an erase past the part";
            }
            if (!r.valid || r.length == 0) {
                EXPECT_TRUE(std::equal(before.begin(), before.end(), FlashView().begin()));
                EXPECT_TRUE(files == Files());
                continue;
            }
            const u64 from = r.offset / kLargestUnit * kLargestUnit;
            const u64 to = (static_cast<u64>(r.offset) + r.length + kLargestUnit - 1) / kLargestUnit * kLargestUnit;
            ExpectOnlyInside(before, FlashView(), from, to - from, "a region erase");
            if (status == HWA_SUCCESS) {
                EXPECT_TRUE(std::all_of(FlashView().begin() + r.offset, FlashView().begin() + r.offset + r.length,
                                        [](u8 v) { return v == 0xFF; }))
                    << "the region erased";
            }
        }
        if (size == 0) {
            // No flash: nothing to erase, and nothing changes.
            EXPECT_NE(HwaEraseFlashImage(handle_), 0u);
            EXPECT_TRUE(startFiles == Files());
        }
    }
}

// Region writes: inside the part, exactly the bytes named change (the rest of their sectors comes back
// around them); an empty region changes nothing; a region reaching past the part, wrapping 32 bits or the
// 24 address bits of a serial part is refused with nothing changed. A part may refuse a place it protects
// (the shadow-RAM banks, the running firmware), with nothing changed.
TEST_F(KeltoBoundsSweep, FlashRegionWritesStayInsideThePart) {
    for (const SweepBoard& b : Boards()) {
        if (b.swseq) {
            continue; // the platform's part takes no region writes, as the hub row shows
        }
        SCOPED_TRACE(b.name);
        if (!BootBoard(b)) {
            continue;
        }
        const u32 size = FlashBytes();
        struct WriteRow {
            u32 offset;
            u32 length;
            bool valid; // false: the call must fail
        };
        // A place in the second half of the part, away from the modules of its first megabyte.
        const u32 free = size / 2 + 0x40000;
        std::vector<WriteRow> rows = {{free, 0, true},
                                      {size, 1, false},
                                      {kMax, 2, false},
                                      {0xFFFFFF00u, 0x200, false},
                                      {0x01000000u, 0x100, false},
                                      {0x01000000u + free, 0x100, false}};
        if (size >= 0x100000) {
            rows.push_back({0, 0x100, true});              // the shadow-RAM banks
            rows.push_back({free + 0x80, 0x100, true});    // inside a sector
            rows.push_back({free + 0x1FFF, 3, true});      // unaligned, across two sectors
            rows.push_back({size - 0x100, 0x100, true});   // the last valid place
            rows.push_back({size - 0xFF, 0x100, false});   // one byte past the end
            rows.push_back({free, kMax - free + 1, false}); // to 2^32
        }
        for (const WriteRow& r : rows) {
            SCOPED_TRACE("write " + std::to_string(r.offset) + "+" + std::to_string(r.length));
            std::vector<u8> data(r.length <= 0x1000 ? r.length : 0x1000);
            for (std::size_t i = 0; i < data.size(); i++) {
                data[i] = static_cast<u8>(i * 29 + 7);
            }
            const std::vector<u8> before(FlashView().begin(), FlashView().end());
            const kestrup_test::NvmFiles files = Files();
            const HWA_STATUS status = HwaWriteFlashRegion(handle_, data.data(), r.length, r.offset, NULL);
            if (!r.valid) {
                EXPECT_NE(status, 0u) << "a write past the part";
            }
            if (status != HWA_SUCCESS || r.length == 0) {
                EXPECT_TRUE(std::equal(before.begin(), before.end(), FlashView().begin()))
                    << "status 0x" << std::hex << status;
                if (status != HWA_SUCCESS) {
                    EXPECT_TRUE(files == Files());
                }
                continue;
            }
            ExpectOnlyInside(before, FlashView(), r.offset, r.length, "a region write");
            EXPECT_TRUE(std::equal(data.begin(), data.end(), FlashView().begin() + r.offset)) << "the bytes written";
        }
    }
}

// ---- g129 modules placed by the device's words -----------------------------------------------------------

class KeltoModuleSweep : public g129flashtest::G129FlashTest {
  protected:
    // The compact layout: shadow RAM banks below 0x2000, option ROM 0x2000, firmware 0x3000, free area
    // 0x4000 (word 0x40 = 0x8004) of one 4 KB unit (word 0x41 = 1), 2 MB of flash.
    void BootCompact() {
        const std::vector<std::uint8_t> flash = CompactFlash(1);
        BootG129("g129", "", &flash);
        ASSERT_EQ(Open(), 0u);
    }
    std::vector<u8> Flash() { return std::vector<u8>(Model().flash().begin(), Model().flash().end()); }
    HWA_STATUS UpdateModule(u32 module, u32 offset, u8* data, u32 length) {
        return Adapter()->Functions.UpdateFlashModule(handle_, module, offset, data, length);
    }
};

// The free-area pointer and size words come from the device: 0, all ones, into another module or the
// shadow RAM, past the flash's end, one unit too large. A firmware update placed by them refuses before
// it erases or writes anything.
TEST_F(KeltoModuleSweep, AFreeAreaTheDeviceWordsPlaceBadlyIsRefusedBeforeAnyWrite) {
    struct Row {
        const char* name;
        u16 pointer; // word 0x40
        u16 units;   // word 0x41
    };
    const Row rows[] = {
        {"pointer 0", 0x0000, 1},
        {"pointer all ones", 0xFFFF, 1},
        {"into the shadow RAM", 0x8001, 1},
        {"onto the running firmware", 0x8003, 1},
        {"past the end", 0x8200, 1},
        {"one unit too large", 0x81FF, 2},
        {"size 0", 0x8004, 0},
        {"size all ones", 0x8004, 0xFFFF},
        {"size past the end", 0x8004, 0x01FD},
    };
    std::vector<u8> firmware = CompactFlash(2);
    firmware = std::vector<u8>(firmware.begin() + 0x3000, firmware.begin() + 0x4000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BootCompact();
        Model().setShadowWord(HWA_KELTO_NVM_FPA_POINTER, r.pointer);
        Model().setShadowWord(HWA_KELTO_NVM_FPA_SIZE, r.units);
        const std::vector<u8> before = Flash();
        const u64 authentications = Model().authentications();
        EXPECT_NE(UpdateModule(HWA_KELTO_MODULE_FIRMWARE, 0, firmware.data(), 0x1000), 0u);
        EXPECT_TRUE(Flash() == before) << "the flash changed";
        EXPECT_EQ(Model().authentications(), authentications);
    }
    // The layout as made: the update goes to the free area and nowhere else.
    BootCompact();
    const std::vector<u8> before = Flash();
    ASSERT_EQ(UpdateModule(HWA_KELTO_MODULE_FIRMWARE, 0, firmware.data(), 0x1000), 0u);
    const std::vector<u8> after = Flash();
    for (std::size_t i = 0x2000; i < after.size(); i++) {
        if (i < 0x4000 || i >= 0x5000) {
            ASSERT_EQ(after[i], before[i]) << "byte 0x" << std::hex << i << " outside the free area";
        }
    }
}

// A module update is no whole image: an NVM whose checksum did not verify before it does not verify
// after it (the address put back after a firmware update must not seal a damaged shadow RAM).
TEST_F(KeltoModuleSweep, AModuleUpdateLeavesADamagedNvmUnverified) {
    std::vector<u8> firmware = CompactFlash(2);
    firmware = std::vector<u8>(firmware.begin() + 0x3000, firmware.begin() + 0x4000);
    std::vector<u8> rom(0x100, 0xA5);
    struct Row {
        const char* name;
        u32 module;
        u8* data;
        u32 length;
    };
    const Row rows[] = {{"firmware", HWA_KELTO_MODULE_FIRMWARE, firmware.data(), 0x1000},
                        {"option ROM", HWA_KELTO_MODULE_OPTION_ROM, rom.data(), 0x100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BootCompact();
        Model().setShadowWord(0x20, static_cast<u16>(Model().shadowWord(0x20) ^ 0x0101));
        ASSERT_NE(HwaVerifyEepromChecksum(handle_), 0u) << "damaged";
        (void)UpdateModule(r.module, 0, r.data, r.length);
        EXPECT_NE(HwaVerifyEepromChecksum(handle_), 0u) << "a module update sealed a damaged NVM";
    }
}

} // namespace keltosweep
