// The shadow-RAM and NVM operations of the simulated 100-gigabit family at the edges of their arguments,
// on the family test board: each call either fails with nothing changed (the shadow RAM and the caller's
// buffer as they were) or succeeds having read or changed exactly the bytes it names.
#include "lorvex_fixture.h"

#include <cstring>
#include <functional>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "device_api2.h"
#include "device_api_nvm.h"
#include "module8/lorvex_eeprom.h"
#include "module8/shared/lorvex_common.h"
#include "module8/shared/lorvex_nvm.h"

namespace lorvextest {
namespace {

// Tests the shadow-RAM and NVM calls from a table. Rows builds the calls with the result each must
// give, and Run plays one call between two snapshots of the model's shadow RAM, then compares the
// snapshots and the call's output buffer with that result. Buffers start filled with 0xA5, so a
// byte a call wrote by mistake shows up. The sweep boots the board once, so a row's writes stay
// for the rows after it, and each row is judged against its own snapshot. Two further tests set
// words straight in the model and check the checksum update and the part-number read.
constexpr u8 kUntouched = 0xA5;
constexpr u32 kSrWords = 0x8000; // the board's shadow RAM
// 0x10000 bytes, one more than 16 bits can count, so byte offsets are kept in u32.
constexpr u32 kSrBytes = 2 * kSrWords;

// One call: what it reads goes into `out`; `expect` says what it must do. Reads and writes name their
// place in the shadow RAM by byte offset and count; Either is a call (a zero length) that may succeed
// having done nothing or fail.
struct Sweep {
    std::string name;
    // Returns 0 for success and anything else for failure. Calls with another status type are
    // turned into 0 or -1 by their row. Each call copies what it read into `out` itself, and must
    // stay within the size Run gave it.
    std::function<int(lorvex_hw*, HWA_ADAPTER_HANDLE, std::vector<u8>& out)> run;
    enum Expect { Fails, Reads, Writes, Either } expect;
    // Used only by Reads and Writes rows. In failing rows it may have wrapped, as 2 * 0x80000300
    // does to 0x600, and nothing looks at it.
    u32 at = 0;
    // Sizes `out` for every row, failing ones too. Rows that leave it at 0 still get the 64 guard
    // bytes.
    u32 bytes = 0;
};

// The bytes every successful write row stores, from the first on. Run copies `bytes` of them into
// its expected image, so a Writes row can name at most four.
const std::vector<u8> kData = {0x11, 0x22, 0x33, 0x44};

class LorvexBoundsSweep : public LorvexTest {
  protected:
    // Takes the snapshot from the model, not through the calls under test, so a faulty read cannot
    // hide a faulty write. Words are split low byte first: 0x2211 at word 0x300 becomes 0x11 at
    // byte 0x600 and 0x22 at 0x601. Word and byte offsets can then be checked against the same
    // image.
    static std::vector<u8> Nvm() {
        std::vector<u8> bytes(kSrBytes);
        for (u32 i = 0; i < kSrWords; i++) {
            const u16 w = Model().word(i);
            bytes[2 * i] = static_cast<u8>(w);
            bytes[2 * i + 1] = static_cast<u8>(w >> 8);
        }
        return bytes;
    }

    // Judges one row. The ASSERTs leave only this function, so after a failed row the sweep goes
    // on with the next, and the trace names the row.
    void Run(const Sweep& row) {
        SCOPED_TRACE(row.name);
        const std::vector<u8> before = Nvm();
        // The 64 bytes past the requested count are a guard: a read that hands back more than it
        // was asked for changes them.
        std::vector<u8> out(row.bytes + 64, kUntouched);
        const int status = row.run(Hw(), handle_, out);
        const std::vector<u8> after = Nvm();
        const bool ok = status == 0;
        switch (row.expect) {
        case Sweep::Fails:
        case Sweep::Either:
            // Either shares the checks for a failed call and only leaves the status open: a zero
            // length may succeed or fail, but must change neither the shadow RAM nor the buffer.
            if (row.expect == Sweep::Fails) {
                EXPECT_FALSE(ok);
            }
            EXPECT_EQ(before, after) << "the shadow RAM changed";
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == kUntouched; }))
                << "bytes handed back by a call that read nothing";
            break;
        case Sweep::Reads:
            // Without success there is no data to compare, so the row ends here.
            ASSERT_TRUE(ok) << status;
            EXPECT_EQ(before, after);
            // Such a row must lie inside the snapshot. The last word is the limit: offset 0xFFFE
            // plus 2 bytes ends exactly at 0x10000.
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + row.bytes, before.begin() + row.at));
            EXPECT_TRUE(
                std::all_of(out.begin() + row.bytes, out.end(), [](u8 b) { return b == kUntouched; }));
            break;
        case Sweep::Writes: {
            ASSERT_TRUE(ok) << status;
            // The whole image is compared, so a write that also touches a neighbouring byte, or
            // lands somewhere else, fails just as a missing one does.
            std::vector<u8> expected = before;
            std::copy(kData.begin(), kData.begin() + row.bytes, expected.begin() + row.at);
            EXPECT_EQ(after, expected);
            break;
        }
        }
    }
};

// Joins two bytes of kData low byte first, the reverse of the split in Nvm: DataWord(0) is 0x2211
// and DataWord(1) is 0x4433. Word writes therefore leave kData's bytes in order in the snapshot.
// `i` may be 0 or 1.
u16 DataWord(u32 i) {
    return static_cast<u16>(kData[2 * i] | kData[2 * i + 1] << 8);
}

// Builds the table without calling the device; the lambdas run later, in Run. They capture their
// offsets and counts by value because the loop variables are gone by then. Word-addressed rows
// double offset and count to give Run bytes.
std::vector<Sweep> Rows() {
    const auto F = Sweep::Fails;
    const auto R = Sweep::Reads;
    const auto W = Sweep::Writes;
    const auto E = Sweep::Either;
    auto hex = [](u32 v) {
        // The longest text, 0xFFFFFFFF, takes 10 characters and the terminator.
        char text[16];
        std::snprintf(text, sizeof(text), "0x%X", v);
        return std::string(text);
    };
    std::vector<Sweep> rows;
    // Word reads with the resource (16-bit word offsets).
    for (const auto& t :
         std::vector<std::pair<u32, Sweep::Expect>>{{0, R}, {kSrWords - 1, R}, {kSrWords, F}, {0xFFFF, F}}) {
        const auto at = std::get<0>(t);
        const auto expect = std::get<1>(t);
        rows.push_back({"read_sr_word " + hex(at),
                        [at](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>& out) {
                            u16 value = 0;
                            const int s = lorvex_read_sr_word(hw, static_cast<u16>(at), &value);
                            // Copied only on success, so `out` stays untouched after a failure.
                            // The copy uses the host's byte order, which matches the snapshot on a
                            // little-endian host.
                            if (s == 0) {
                                std::memcpy(out.data(), &value, 2);
                            }
                            return s;
                        },
                        expect, 2 * at, 2});
    }
    // Buffer reads split at sectors.
    for (const auto& t : std::vector<std::tuple<u32, u32, Sweep::Expect>>{{0, 1, R},
                                                                          {0x7FF, 2, R},
                                                                          {kSrWords - 1, 1, R},
                                                                          {kSrWords - 1, 2, F},
                                                                          {kSrWords, 1, F},
                                                                          {0xFFFF, 2, F},
                                                                          {1, 0xFFFF, F},
                                                                          {0, 0, E}}) {
        const auto at = std::get<0>(t);
        const auto count = std::get<1>(t);
        const auto expect = std::get<2>(t);
        // The pair at 0x7FF straddles byte 0x1000. In 16 bits 0xFFFF + 2 would wrap to 1, and 1 +
        // 0xFFFF to 0, so a range check done in that width would let both through.
        rows.push_back({"read_sr_buf " + hex(at) + " x" + hex(count),
                        [at, count](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>& out) {
                            // count + 32 words are 2 * count + 64 bytes, exactly the size of
                            // `out`, so the copy below carries the guard words along.
                            std::vector<u16> words(count + 32, 0xA5A5);
                            u16 n = static_cast<u16>(count);
                            const int s = lorvex_read_sr_buf(hw, static_cast<u16>(at), &n, words.data());
                            if (s == 0) {
                                // A failed read may have filled some words before it stopped, and
                                // `n` then tells how many. Those words are accepted; any change
                                // past them is not. `n > count` is tested first, which keeps
                                // words.begin() + n inside the vector.
                                std::memcpy(out.data(), words.data(), out.size());
                            } else if (n > count || std::any_of(words.begin() + n, words.end(),
                                                                [](u16 w) { return w != 0xA5A5; })) {
                                // Any value but 0xA5 will do: it makes Run's check for an
                                // untouched buffer fail.
                                out[0] = 0; // words written past the count the failed read reports
                            }
                            return s;
                        },
                        expect, 2 * at, 2 * count});
    }
    // The sector read and the word write with 32-bit word offsets: a byte offset that wraps 32 bits
    // names no word near the start.
    for (const u32 at : {0x80000000u, 0x80000300u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // Doubled in 32 bits, 0x80000000 becomes byte 0 and 0x80000300 becomes 0x600, both real
        // places. The call has to refuse the word offset itself.
        rows.push_back({"read_sr_aq " + hex(at),
                        [at](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>& out) {
                            u16 value = 0xA5A5;
                            const int s = lorvex_read_sr_aq(hw, at, 1, &value, TRUE);
                            // Copied whatever the status, so a call that fails but still stores a
                            // value is caught.
                            std::memcpy(out.data(), &value, 2);
                            return s;
                        },
                        F});
    }
    for (const auto& t : std::vector<std::pair<u32, Sweep::Expect>>{
             {0x300, W}, {kSrWords - 1, W}, {kSrWords, F}, {0x80000300u, F}, {0xFFFFFFFFu, F}}) {
        const auto at = std::get<0>(t);
        const auto expect = std::get<1>(t);
        rows.push_back({"write_sr_word " + hex(at),
                        [at](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>&) {
                            const u16 value = DataWord(0);
                            return __lorvex_write_sr_word(hw, at, &value);
                        },
                        expect, 2 * at, 2});
        rows.push_back({"write_sr_aq x2 " + hex(at),
                        [at](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>&) {
                            const u16 values[2] = {DataWord(0), DataWord(1)};
                            return lorvex_write_sr_aq(hw, at, 2, values, TRUE);
                        },
                        at == 0x300 ? W : F, 2 * at, 4});
    }
    // The NVM commands with byte offsets and lengths.
    for (const auto& t : std::vector<std::tuple<u32, u32, Sweep::Expect>>{{0, 2, R},
                                                                          {kSrBytes - 2, 2, R},
                                                                          {kSrBytes - 1, 1, R},
                                                                          {0x601, 3, R},
                                                                          {kSrBytes - 1, 2, F},
                                                                          {kSrBytes, 1, F},
                                                                          {0x00FFFFFF, 2, F},
                                                                          {0x01000000, 2, F},
                                                                          {0xFFFFFFFE, 2, F},
                                                                          {0, 0, E}}) {
        const auto at = std::get<0>(t);
        const auto length = std::get<1>(t);
        const auto expect = std::get<2>(t);
        // Byte reads may start and end at odd places, as 3 bytes from 0x601 do. 0x00FFFFFF + 2
        // runs past 24 bits, 0x01000000 cut to 24 bits would be 0, and 0xFFFFFFFE + 2 wraps to 0
        // in 32 bits; all three must fail.
        rows.push_back({"aq_read_nvm " + hex(at) + " x" + hex(length),
                        [at, length](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>& out) {
                            std::vector<u8> buffer(out.size(), kUntouched);
                            const int s =
                                lorvex_aq_read_nvm(hw, LORVEX_SR_MODULE_ID, at, static_cast<u16>(length),
                                                   buffer.data(), TRUE, nullptr);
                            // Handed over on failure too, so a refused read must have left the
                            // buffer alone.
                            out = buffer;
                            return s;
                        },
                        expect, at, length});
    }
    for (const auto& t : std::vector<std::tuple<u32, u32, Sweep::Expect>>{{0x600, 2, W},
                                                                          {kSrBytes - 2, 2, W},
                                                                          {0x601, 2, W},
                                                                          {kSrBytes - 1, 2, F},
                                                                          {kSrBytes, 2, F},
                                                                          {0x600, 3, F},
                                                                          {0x00FFFFFF, 2, F},
                                                                          {0x80000600, 2, F},
                                                                          {0x600, 0, E}}) {
        const auto at = std::get<0>(t);
        const auto length = std::get<1>(t);
        const auto expect = std::get<2>(t);
        // An odd offset is accepted here but an odd length is not: 2 bytes at 0x601 are written, 3
        // bytes at 0x600 refused. 0x80000600 would name the valid byte 0x600 if its top bit were
        // dropped.
        rows.push_back({"aq_update_nvm " + hex(at) + " x" + hex(length),
                        [at, length](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>&) {
                            std::vector<u8> data = kData;
                            return lorvex_aq_update_nvm(hw, LORVEX_SR_MODULE_ID, at, static_cast<u16>(length),
                                                        data.data(), TRUE, nullptr);
                        },
                        expect, at, length});
    }
    // Another module than the shadow RAM: refused by the firmware, nothing read or changed.
    rows.push_back({"aq_read_nvm module 5",
                    [](lorvex_hw* hw, HWA_ADAPTER_HANDLE, std::vector<u8>& out) {
                        return lorvex_aq_read_nvm(hw, 5, 0, 2, out.data(), TRUE, nullptr);
                    },
                    F});
    // Through the operation table: the family has no flash-ownership slots, so every shadow-RAM and
    // flash access answers an error with nothing read or changed, whatever its arguments.
    for (const u32 at : {0u, kSrWords - 1, kSrWords, 0xFFFFFFFFu}) {
        rows.push_back({"ReadEeprom16 " + hex(at),
                        [at](lorvex_hw*, HWA_ADAPTER_HANDLE h, std::vector<u8>& out) {
                            u16 value = 0xA5A5;
                            const HWA_STATUS s = HwaReadEeprom16(h, at, &value);
                            std::memcpy(out.data(), &value, 2);
                            return s == HWA_SUCCESS ? 0 : -1;
                        },
                        F});
        rows.push_back({"ReadEepromBuffer16 " + hex(at),
                        [at](lorvex_hw*, HWA_ADAPTER_HANDLE h, std::vector<u8>& out) {
                            // 32 words are the 64 bytes of `out`, since these rows leave `bytes`
                            // at 0.
                            std::vector<u16> words(32, 0xA5A5);
                            const HWA_STATUS s = HwaReadEepromBuffer16(h, at, 2, words.data());
                            std::memcpy(out.data(), words.data(), out.size());
                            return s == HWA_SUCCESS ? 0 : -1;
                        },
                        F});
        rows.push_back({"WriteEeprom16 " + hex(at),
                        [at](lorvex_hw*, HWA_ADAPTER_HANDLE h, std::vector<u8>&) {
                            return HwaWriteEeprom16(h, at, 0x1234) == HWA_SUCCESS ? 0 : -1;
                        },
                        F});
        rows.push_back({"ReadFlash32 " + hex(at),
                        [at](lorvex_hw*, HWA_ADAPTER_HANDLE h, std::vector<u8>& out) {
                            u32 value = 0xA5A5A5A5;
                            const HWA_STATUS s = HwaReadFlash32(h, at, &value);
                            std::memcpy(out.data(), &value, 4);
                            return s == HWA_SUCCESS ? 0 : -1;
                        },
                        F});
    }
    // The checksum update through the operation table fails, while lorvex_update_sr_checksum,
    // called directly in the next test, succeeds.
    rows.push_back({"UpdateEepromChecksum",
                    [](lorvex_hw*, HWA_ADAPTER_HANDLE h, std::vector<u8>&) {
                        return HwaUpdateEepromChecksum(h) == HWA_SUCCESS ? 0 : -1;
                    },
                    F});
    return rows;
}

TEST_F(LorvexBoundsSweep, ShadowRamAndNvmCallsDoWhatTheyNameOrNothing) {
    BootOpen();
    for (const Sweep& row : Rows()) {
        Run(row);
    }
}

// The software checksum update changes word 0x3F alone, and the shadow RAM verifies afterwards.
TEST_F(LorvexBoundsSweep, ChecksumUpdateChangesOnlyItsWord) {
    BootOpen();
    // Set before the snapshot is taken, so the loop below does not count it as a change made by
    // the update.
    Model().setWord(0x300, 0x4321);
    std::vector<u16> before(kSrWords);
    for (u32 i = 0; i < kSrWords; i++) {
        before[i] = Model().word(i);
    }
    ASSERT_EQ(lorvex_update_sr_checksum(Hw()), LORVEX_SUCCESS);
    for (u32 i = 0; i < kSrWords; i++) {
        if (i != LORVEX_SR_SW_CHECKSUM_WORD) {
            ASSERT_EQ(Model().word(i), before[i]) << i;
        }
    }
    EXPECT_EQ(lorvex_validate_sr_checksum(Hw(), nullptr), LORVEX_SUCCESS);
}

// The part number's block pointer is the device's word: one at 0, erased, at the shadow RAM's end or past
// it either reads a block inside the shadow RAM or fails, never writing past the caller's buffer.
TEST_F(LorvexBoundsSweep, PartNumberPointerStaysInsideTheShadowRam) {
    BootOpen();
    struct Row {
        u16 pointer;
        u16 sizeWord; // written at the pointer when it lies inside
    };
    // 0x7FFF is the last word, so a block there has its size word inside and nothing after it.
    // 0x7FFE leaves room for one more word, though its size word says 6. The block at 0x0100
    // starts well inside, but its size of 0xFFFF words runs past the end.
    const Row rows[] = {{0x0000, 0}, {0x7FFF, 6}, {0x7FFE, 6}, {0x8000, 0}, {0xFFFF, 0}, {0x0100, 0xFFFF}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pointer);
        Model().setWord(0x16, row.pointer);
        // Pointers from 0x8000 up have no word to set, and for pointer 0 the board's own word 0 is
        // kept.
        if (row.pointer < kSrWords && row.pointer != 0) {
            Model().setWord(row.pointer, row.sizeWord);
        }
        std::vector<u8> buffer(64, kUntouched);
        // The call is told of 32 bytes while the buffer holds 64; the second half shows any write
        // past the stated size.
        const lorvex_status status = lorvex_read_pba_string(Hw(), buffer.data(), 32);
        EXPECT_TRUE(std::all_of(buffer.begin() + 32, buffer.end(), [](u8 b) { return b == kUntouched; }));
        // Failure is required for 0x7FFF, 0x8000, 0xFFFF and the oversized block at 0x0100. For 0
        // and 0x7FFE either status is accepted, and only the buffer's second half is checked.
        if (row.pointer >= kSrWords - 1 || row.sizeWord == 0xFFFF) {
            EXPECT_NE(status, LORVEX_SUCCESS);
        }
    }
}

} // namespace
} // namespace lorvextest
