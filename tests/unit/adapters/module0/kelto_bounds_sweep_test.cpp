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
#include "gbe/gbe_g129_model.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_hubflash.h"
#include "nvm_integrity.h"

namespace keltosweep {

using keltotest::KeltoTest;

constexpr u32 kMax = 0xFFFFFFFFu;

// One board of the sweep.
struct SweepBoard {
    std::string name;
    std::string model;
    std::string keys;
    // Software sequencing on the hub's platform part, identified and sized by its descriptor.
    bool swseq = false;
    // The EEPROM words are the NVM file's own (word w at bytes 2w and 2w + 1 of the one file).
    bool eepromIsFile = false;
};

const std::vector<SweepBoard>& Boards() {
    static const std::vector<SweepBoard> kBoards = {
        {"legacy EEPROM", "gbe-eeprom", "", false, true},
        {"g102", "gbe-legacy", "chip = \"g102\"", false, true},
        {"g109 class", "gbe-g109", "chip = \"g109\"", false, true},
        {"g114", "gbe-g114", "", false, true},
        {"hub", "gbe-hub", "", false, false},
        {"hub swseq W25Q", "gbe-hub", "", true, false},
        {"hub swseq MX25L", "gbe-hub", "spi_jedec_id = 0xC22014", true, false},
        {"hub swseq M25P", "gbe-hub", "spi_jedec_id = 0x20FE14", true, false},
        {"hub swseq SST25VF016B", "gbe-hub", "spi_id_ab = 0xBF41\nspi_flash_size = \"2M\"", true, false},
        {"hub swseq unknown part", "gbe-hub", "spi_jedec_id = 0x7A3114", true, false},
        {"g124 class", "gbe-g124", "chip = \"g124\"", false, true},
        {"g129", "gbe-g129", "chip = \"g129\"", false, false},
        {"g129 without flash", "gbe-g129", "chip = \"g129\"\nflash_size = 0", false, false},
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
            port.deviceId = 0xC93E;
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

} // namespace keltosweep
