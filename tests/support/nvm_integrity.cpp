/*
 * Makes NVM-writing calls on a simulated board and judges each by the NVM files as they stood
 * before and after it. The row builders turn a handle, sizes and images into a table of calls.
 * CheckNvmWrites then takes each row through power-on, snapshot, call, second snapshot, judgement
 * by the family's hooks and power-off. Snapshots are plain maps of path to bytes, so two of them
 * compare with one operator. The rows reach the adapter through a pointer to the caller's handle,
 * which must outlive them.
 */
#include "nvm_integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "device_api.h"
#include "device_api2.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "hwasim/machine.h"
#include "scratch.h"
#include "test_machine.h"

namespace kestrup_test {

namespace {

// Where two snapshots first differ: "<file> offset 0x..: 0x.. -> 0x..", or the file that came or went.
std::string FirstDifference(const NvmFiles& before, const NvmFiles& after) {
    std::ostringstream text;
    for (const auto& [name, image] : after) {
        const auto old = before.find(name);
        if (old == before.end()) {
            return name + " appeared";
        }
        // Equal sizes are settled first, so the byte loop can index the old image without a bound
        // of its own.
        if (old->second.size() != image.size()) {
            text << name << " size " << old->second.size() << " -> " << image.size();
            return text.str();
        }
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (old->second[i] != image[i]) {
                // The unsigned conversion makes the stream print a number; a std::uint8_t would
                // come out as a character.
                text << name << std::hex << " offset 0x" << i << ": 0x" << unsigned{old->second[i]}
                     << " -> 0x" << unsigned{image[i]};
                return text.str();
            }
        }
    }
    // Every name in the later snapshot was found in the earlier one by now, so unequal counts can
    // only mean a file that is gone.
    return before.size() != after.size() ? "a file went" : "";
}

} // namespace

NvmImage NvmFileOf(const NvmFiles& files, const std::string& name) {
    const auto file = files.find(name);
    return file == files.end() ? NvmImage{} : file->second;
}

std::vector<u16> NvmWordsOf(const NvmFiles& files, const std::string& name) {
    return NvmWords(NvmFileOf(files, name));
}

std::string StoredChecksumHolds(HWA_ADAPTER_HANDLE handle, u32 word) {
    u16 checksum = 0;
    u16 stored = 0;
    // A call that fails yields its own text, so two zero-initialised values never pass for a
    // match.
    if (HwaCalculateEepromChecksum(handle, &checksum) != HWA_SUCCESS ||
        HwaReadEeprom16(handle, word, &stored) != HWA_SUCCESS) {
        return "the family's checksum cannot be calculated or read";
    }
    return checksum == stored ? "" : "the family's checksum is not the stored one";
}

NvmFiles SnapshotNvm(const std::string& dir) {
    namespace fs = std::filesystem;
    // Commits the machine's stores first; the walk below reads files from disk and would miss a
    // pending write.
    hwahost::sim::CurrentMachine().flush();
    NvmFiles files;
    std::error_code ec;
    // With the error_code overloads a folder that cannot be opened gives an empty snapshot instead
    // of an exception.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (it->is_regular_file(ec) && (path.extension() == ".nvm" || path.extension() == ".bin")) {
            files[fs::relative(path, dir).generic_string()] = ReadBytes(path);
        }
    }
    return files;
}

void CheckNvmWrites(const NvmIntegrityFamily& family, const std::vector<NvmWriteRow>& rows) {
    for (const NvmWriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (!family.powerOn()) {
            ADD_FAILURE() << "the board does not power on";
            // The power-off hook runs after a failed power-on too, so it must cope with a board
            // that is only partly set up.
            family.powerOff();
            continue;
        }
        // Taken after the power-on, so that changes made while opening the adapter are not charged
        // to the row.
        const NvmFiles before = SnapshotNvm(family.dir());
        const NvmImage keptBefore = family.kept(before);
        // Two empty results would compare equal below and prove nothing, hence a failure here. The
        // row still runs.
        if (keptBefore.empty()) {
            ADD_FAILURE() << "the board's addresses are not found in its NVM";
        }
        const HWA_STATUS status = row.call();
        const NvmFiles after = SnapshotNvm(family.dir());
        std::ostringstream answer;
        answer << "the call answered 0x" << std::hex << status;

        if (row.outcome == NvmOutcome::Fails) {
            EXPECT_NE(status, HWA_SUCCESS) << "input the call must refuse was taken";
        } else if (row.outcome == NvmOutcome::Succeeds) {
            EXPECT_EQ(status, HWA_SUCCESS) << answer.str();
        }
        // The hooks judge the later snapshot only if something changed. Verify may use the open
        // adapter, so this must come before the power-off.
        if (after != before) {
            const std::string changed = FirstDifference(before, after);
            EXPECT_EQ(family.verify(after), "")
                << "the NVM changed (" << changed << ") and does not verify; " << answer.str();
            EXPECT_TRUE(family.kept(after) == keptBefore)
                << "the NVM changed (" << changed << ") and lost the board's addresses or a kept word; "
                << answer.str();
        }
        family.powerOff();
    }
}

std::vector<NvmWriteRow> EepromWriteRows(const HWA_ADAPTER_HANDLE& handle, u32 words, u32 freeWord,
                                         const std::vector<u16>& image, const std::vector<u16>& otherLayout) {
    using Words = std::vector<u16>;
    // The address is kept, not the value: the table can be built before a power-on sets the
    // handle, and each call reads the current one.
    const HWA_ADAPTER_HANDLE* h = &handle;
    auto write = [h](Words w) {
        return HwaWriteEepromImage(*h, w.empty() ? nullptr : w.data(), static_cast<u32>(w.size()), FALSE,
                                   nullptr);
    };
    Words cut(image.begin(), image.begin() + std::min<std::size_t>(image.size(), 3));
    // Drops the last word; an empty image stays empty instead of stepping before its start.
    Words odd(image.begin(), image.end() - (image.empty() ? 0 : 1));
    Words doubled = image;
    // Copies from the source image, as iterators into the vector being grown could be invalidated
    // by the insert.
    doubled.insert(doubled.end(), image.begin(), image.end());
    Words foreign(image.size());
    for (std::size_t i = 0; i < foreign.size(); ++i) {
        // Gives 0x8086, 0x8187, 0x8288 and so on; the cast wraps the sum, so word 127 is 0x0005.
        foreign[i] = static_cast<u16>(0x8086 + 0x0101 * i);
    }
    // A row without an outcome defaults to Either, so its status is not judged.
    std::vector<NvmWriteRow> rows{
        {"word at the end", [h, words] { return HwaWriteEeprom16(*h, words, 0x1234); }, NvmOutcome::Fails},
        {"word far past the end", [h] { return HwaWriteEeprom16(*h, 0x10001, 0x1234); }, NvmOutcome::Fails},
        {"buffer of 0 words",
         [h] {
             u16 word = 0x1234;
             return HwaWriteEepromBuffer16(*h, 0, 0, &word);
         }},
        {"buffer across the end",
         [h, words] {
             // With 64 words this covers words 62 to 65, two inside and two past the end. The
             // subtraction is unsigned, so the part needs at least 2 words.
             u16 data[4] = {0x1111, 0x2222, 0x3333, 0x4444};
             return HwaWriteEepromBuffer16(*h, words - 2, 4, data);
         },
         NvmOutcome::Fails},
        {"buffer without data", [h] { return HwaWriteEepromBuffer16(*h, 0, 2, nullptr); }, NvmOutcome::Fails},
        {"word, then the checksum",
         [h, freeWord] {
             // Both calls form one row because the NVM is judged only after the checksum follows
             // the new word. A failed write is returned at once.
             const HWA_STATUS status = HwaWriteEeprom16(*h, freeWord, 0x5AA5);
             return status != HWA_SUCCESS ? status : HwaUpdateEepromChecksum(*h);
         },
         NvmOutcome::Succeeds},
        {"checksum update", [h] { return HwaUpdateEepromChecksum(*h); }, NvmOutcome::Succeeds},
        {"MAC address, index 99",
         [h] {
             u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
             return HwaWriteMacAddressToEeprom(*h, 99, mac);
         },
         NvmOutcome::Fails},
        {"image of the board's layout", [write, image] { return write(image); }, NvmOutcome::Succeeds},
        {"shared image of the board's layout",
         [h, image] {
             Words w = image;
             return HwaWriteSharedEepromImage(*h, w.data(), static_cast<u32>(w.size()), FALSE, FALSE,
                                              nullptr);
         }},
        {"image without data", [h, words] { return HwaWriteEepromImage(*h, nullptr, words, FALSE, nullptr); },
         NvmOutcome::Fails},
        {"image of 0 words", [write] { return write({}); }},
        {"image of 3 words", [write, cut] { return write(cut); }},
        {"image one word short", [write, odd] { return write(odd); }},
        {"image twice the NVM", [write, doubled] { return write(doubled); }},
        {"image with its words damaged",
         [write, image] {
             Words w = image;
             for (u16& word : w) {
                 // Flips bit 8 of each word, so 0x1234 becomes 0x1334.
                 word = static_cast<u16>(word ^ 0x0100);
             }
             return write(w);
         }},
        {"image of another family", [write, foreign] { return write(foreign); }},
    };
    // An empty layout would only repeat the row of 0 words.
    if (!otherLayout.empty()) {
        rows.push_back({"image of another layout", [write, otherLayout] { return write(otherLayout); }});
    }
    return rows;
}

NvmImage NvmFileEndingIn(const std::string& dir, const std::string& suffix) {
    // The map is ordered by path, so the first match is the lowest path in that order.
    for (const auto& [name, bytes] : SnapshotNvm(dir)) {
        if (name.ends_with(suffix)) {
            return bytes;
        }
    }
    return {};
}

std::vector<NvmWriteRow> FlashImageRows(const HWA_ADAPTER_HANDLE& handle, std::function<NvmImage()> flash) {
    const HWA_ADAPTER_HANDLE* h = &handle;
    // The flash the library reaches, as it reports it when the row runs.
    auto size = [h] {
        u32 bytes = 0;
        EXPECT_EQ(HwaGetFlashSize(*h, &bytes), HWA_SUCCESS);
        return bytes;
    };
    auto write = [h, flash](u32 length) {
        // Keeps at least one byte so that length 0 still comes with a real pointer, apart from the
        // row without data.
        NvmImage image(std::max<u32>(length, 1));
        for (std::size_t i = 0; i < image.size(); ++i) {
            // The i * 5 term repeats every 256 bytes; the shift adds 1 per 512 bytes, so byte 0 is
            // 0x3C and byte 512 is 0x3D.
            image[i] = static_cast<std::uint8_t>(0x3C + i * 5 + (i >> 9));
        }
        const HWA_STATUS status = HwaWriteFlashImage(*h, image.data(), length, nullptr);
        if (status == HWA_SUCCESS) {
            const NvmImage part = flash();
            // The size test comes first and keeps std::equal from reading beyond a part shorter
            // than the image.
            EXPECT_TRUE(part.size() >= length &&
                        std::equal(image.begin(), image.begin() + length, part.begin()))
                << "the write answered success and the part does not hold the image";
        }
        return status;
    };
    return {
        {"flash image of the flash's size", [write, size] { return write(size()); }, NvmOutcome::Succeeds},
        {"flash image of 0 bytes", [write] { return write(0); }},
        {"flash image of an odd length", [write] { return write(0x1001); }},
        {"flash image larger than the flash", [write, size] { return write(size() + 1); }, NvmOutcome::Fails},
        {"flash image without data", [h, size] { return HwaWriteFlashImage(*h, nullptr, size(), nullptr); },
         NvmOutcome::Fails},
    };
}

} // namespace kestrup_test
