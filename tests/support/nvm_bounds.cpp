/*
 * Checks that NVM calls stay within the bytes they name, by comparing snapshots of the machine's
 * NVM files taken before and after each call. The row builders pair a call with an expectation,
 * placing accesses at the edges of the part and of the 32-bit types. CheckNvmBounds runs the rows
 * in order, and NvmBoundsVerdict turns snapshots, status and bytes read into a text that is empty
 * when the row passes. The rows keep a pointer to the caller's adapter handle, which must outlive
 * them. Nothing is restored between rows, so each starts from what the previous ones left.
 */
#include "nvm_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "device_api.h"
#include "hwastatus.h"

namespace kestrup_test {

namespace {

// Taking a u64 also makes NVM bytes print as numbers; a stream would print a std::uint8_t as a
// character.
std::string Hex(u64 value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The snapshot's file whose name ends in `suffix`; nullptr when none does.
const NvmImage* FileEndingIn(const NvmFiles& files, const std::string& suffix) {
    // The first match in the snapshot's order wins, so a suffix has to be long enough to fit one
    // file only. An empty suffix would match whichever file comes first.
    for (const auto& [name, bytes] : files) {
        if (name.ends_with(suffix)) {
            return &bytes;
        }
    }
    return nullptr;
}

// Where two snapshots first differ outside the ranges (each of the file whose name ends in its file's
// name); "" when they do not.
std::string ChangeOutside(const NvmFiles& before, const NvmFiles& after, const std::vector<NvmRange>& ranges) {
    // Equal counts here, together with finding every later name in the earlier snapshot below,
    // prove that both hold the same files. One file replaced by another passes this test and is
    // reported as "appeared".
    if (before.size() != after.size()) {
        return "a file came or went";
    }
    for (const auto& [name, image] : after) {
        const auto old = before.find(name);
        if (old == before.end()) {
            return name + " appeared";
        }
        // Equal sizes are needed before the loop below may index both images with the same i.
        if (old->second.size() != image.size()) {
            return name + " changed its size";
        }
        const std::string& path = name;
        const auto allowed = [&ranges, &path](std::size_t i) {
            return std::any_of(ranges.begin(), ranges.end(), [&path, i](const NvmRange& r) {
                // The test i >= r.offset must come first, as it keeps the subtraction from
                // wrapping; comparing the difference also avoids a sum that could overflow. Offset
                // 0x10 with length 4 allows 0x10 to 0x13. A range without a file name allows
                // nothing, although every path ends in an empty string.
                return !r.file.empty() && path.ends_with(r.file) && i >= r.offset && i - r.offset < r.length;
            });
        };
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (old->second[i] != image[i] && !allowed(i)) {
                return name + " offset " + Hex(i) + ": " + Hex(old->second[i]) + " -> " + Hex(image[i]);
            }
        }
    }
    return "";
}

} // namespace

NvmBoundsExpect Refused() {
    NvmBoundsExpect expect;
    expect.kind = NvmBoundsExpect::Kind::Refused;
    return expect;
}

NvmBoundsExpect Unchanged() {
    NvmBoundsExpect expect;
    expect.kind = NvmBoundsExpect::Kind::Unchanged;
    return expect;
}

NvmBoundsExpect Writes(const std::string& file, u64 offset, NvmImage bytes, bool mustSucceed) {
    // The length is taken before the move below empties bytes.
    const u64 length = bytes.size();
    return {.kind = NvmBoundsExpect::Kind::Writes,
            .file = file,
            .offset = offset,
            .length = length,
            .bytes = std::move(bytes),
            .mustSucceed = mustSucceed,
            .also = {}};
}

NvmBoundsExpect Erases(const std::string& file, u64 offset, u64 length, bool mustSucceed,
                       std::uint8_t erased) {
    // An erase is checked as a write of the erased value, so after a success every byte of the
    // range must hold it, not merely the bytes that changed.
    return Writes(file, offset, NvmImage(length, erased), mustSucceed);
}

// Limits where a successful call may change bytes without saying what they must become, for calls
// whose exact result is not fixed.
NvmBoundsExpect Within(const std::string& file, u64 offset, u64 length, bool mustSucceed) {
    NvmBoundsExpect expect;
    expect.kind = NvmBoundsExpect::Kind::Within;
    expect.file = file;
    expect.offset = offset;
    expect.length = length;
    expect.mustSucceed = mustSucceed;
    return expect;
}

// The file name stays empty, so the verdict looks up no file and lets only the listed ranges
// change.
NvmBoundsExpect WithinRanges(std::vector<NvmRange> ranges, bool mustSucceed) {
    NvmBoundsExpect expect;
    expect.kind = NvmBoundsExpect::Kind::Within;
    expect.mustSucceed = mustSucceed;
    expect.also = std::move(ranges);
    return expect;
}

NvmRange ShadowRangeOf(const NvmRange& flash, const std::string& shadow, u64 bankBytes) {
    // Maps a flash range to the same place within one bank: with banks of 0x10000 bytes, flash
    // offset 0x11000 becomes shadow offset 0x1000. The bank size must not be 0, and the range must
    // lie within one bank because it is not split at a bank's end.
    return {shadow, flash.offset % bankBytes, flash.length};
}

// The part's size travels with the range so that the verdict itself can tell a read that must
// match from one that must be refused. Builders can thus pass places on both sides of the end.
NvmBoundsExpect Reads(const std::string& file, u64 offset, u64 length, u64 partBytes, bool mustSucceed) {
    NvmBoundsExpect expect;
    expect.kind = NvmBoundsExpect::Kind::Reads;
    expect.file = file;
    expect.offset = offset;
    expect.length = length;
    expect.partBytes = partBytes;
    expect.mustSucceed = mustSucceed;
    return expect;
}

std::string NvmBoundsVerdict(const NvmFiles& before, const NvmFiles& after, HWA_STATUS status,
                             const NvmImage& read, const NvmBoundsExpect& expect) {
    using Kind = NvmBoundsExpect::Kind;
    const bool ok = status == HWA_SUCCESS;
    const std::string answered = "the call answered " + Hex(status);
    // A failed call must leave every file as it was, whatever the row expected, so a write that
    // gives up half-way is caught here. Writes and Within that succeeded are compared later, with
    // their ranges allowed.
    if (!ok || expect.kind == Kind::Refused || expect.kind == Kind::Unchanged || expect.kind == Kind::Reads) {
        const std::string changed = ChangeOutside(before, after, {});
        if (!changed.empty()) {
            return answered + " and changed the NVM (" + changed + ")";
        }
    }
    switch (expect.kind) {
    case Kind::Refused:
        return ok ? "input the call must refuse was taken" : "";
    case Kind::Unchanged:
        // Either status will do; the comparison above has already shown that nothing changed.
        return "";
    case Kind::Reads: {
        // The sum is made in 64 bits: a 4-byte read at 0xFFFFFFFE ends at 0x100000002 and counts
        // as past the end, where a 32-bit sum would wrap to 2.
        const bool inside = expect.offset + expect.length <= expect.partBytes;
        // This comes before the test for the end, so an empty read may succeed or fail at any
        // offset as long as it hands over no bytes.
        if (expect.length == 0) {
            return ok && !read.empty() ? "a read of 0 bytes answered bytes" : "";
        }
        if (!inside) {
            return ok ? "a read past the part's end answered success" : "";
        }
        if (!ok) {
            return expect.mustSucceed ? "a read inside the part failed: " + answered : "";
        }
        // The earlier snapshot serves as well as the later one, since the comparison above found
        // them equal. A missing or short file is reported here before the iterators below could
        // run past its end.
        const NvmImage* file = FileEndingIn(before, expect.file);
        if (file == nullptr || file->size() < expect.offset + expect.length) {
            return "the machine has no file " + expect.file + " of that size";
        }
        const NvmImage held(file->begin() + static_cast<std::ptrdiff_t>(expect.offset),
                            file->begin() + static_cast<std::ptrdiff_t>(expect.offset + expect.length));
        if (read != held) {
            std::ostringstream text;
            text << "the read answered " << read.size() << " bytes that are not the " << held.size()
                 << " bytes the part holds";
            // Only the common length is searched. A read that is merely too short or too long is
            // described by its two sizes alone.
            for (std::size_t i = 0; i < std::min(read.size(), held.size()); ++i) {
                if (read[i] != held[i]) {
                    text << " (first difference at byte " << Hex(i) << ": " << Hex(read[i]) << ", held "
                         << Hex(held[i]) << ")";
                    break;
                }
            }
            return text.str();
        }
        return "";
    }
    case Kind::Writes:
    case Kind::Within: {
        if (!ok) {
            return expect.mustSucceed ? "a call that must succeed failed: " + answered : "";
        }
        // With an empty name there is no single range to look up, and the ranges in also are the
        // only limits.
        const NvmImage* file = expect.file.empty() ? nullptr : FileEndingIn(after, expect.file);
        if (!expect.file.empty() && (file == nullptr || file->size() < expect.offset + expect.length)) {
            return "the call answered success and the machine has no file " + expect.file +
                   " holding the range it names";
        }
        std::vector<NvmRange> ranges = expect.also;
        // The main range joins the extra ones, such as a shadow copy that the call updates too. If
        // its file name is empty, ChangeOutside ignores it.
        ranges.push_back({expect.file, expect.offset, expect.length});
        const std::string changed = ChangeOutside(before, after, ranges);
        if (!changed.empty()) {
            return "the call answered success and changed bytes outside what it names (" + changed + ")";
        }
        // Staying in bounds is not enough for Writes: a call that answers success without storing
        // the bytes fails here. The size check above guarantees that the file covers the compared
        // range.
        if (expect.kind == Kind::Writes && file != nullptr &&
            !std::equal(expect.bytes.begin(), expect.bytes.end(),
                        file->begin() + static_cast<std::ptrdiff_t>(expect.offset))) {
            return "the call answered success and the part does not hold what it names at " +
                   Hex(expect.offset);
        }
        return "";
    }
    }
    return "";
}

void CheckNvmBounds(const std::string& dir, const std::vector<NvmBoundsRow>& rows) {
    for (const NvmBoundsRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh snapshot for each row keeps the changes of earlier rows from counting against
        // this one.
        const NvmFiles before = SnapshotNvm(dir);
        NvmImage read;
        const HWA_STATUS status = row.call(&read);
        const NvmFiles after = SnapshotNvm(dir);
        const std::string verdict = NvmBoundsVerdict(before, after, status, read, row.expect);
        // An EXPECT rather than an ASSERT, so one failed row does not keep the following ones from
        // running.
        EXPECT_EQ(verdict, "") << row.name;
    }
}

// Places are counted in units, sizes in bytes, and the part must hold at least one access. A part
// of 0x1000 bytes read 4 bytes at a time with unit 1 gives 0, 1, 0xFFC, 0xFFD, 0x1000 and
// 0xFFFFFFFE, plus the field's last unit when the field is larger than the part.
std::vector<NvmPlace> BoundaryPlaces(u64 partBytes, u32 width, u64 fieldBytes, u32 unit) {
    std::vector<NvmPlace> places;
    auto add = [&](const std::string& name, u64 byteOffset) {
        // Drops places that the call's argument cannot express: offsets between two units and
        // those beyond 32 bits. For a part of 4 GiB with unit 1, "one past the end" falls away
        // here instead of being cut to 0.
        if (byteOffset % unit == 0 && byteOffset / unit <= 0xFFFFFFFFull) {
            places.push_back({name, static_cast<u32>(byteOffset / unit)});
        }
    };
    add("at 0", 0);
    if (unit == 1 && width > 1) {
        add("at 1 (unaligned)", 1);
    }
    add("at the last place", partBytes - width);
    // An access no wider than its unit cannot straddle the end, so 16-bit words with unit 2 skip
    // this place.
    if (width > unit) {
        add("straddling the end", partBytes - width + unit);
    }
    add("one past the end", partBytes);
    if (fieldBytes > partBytes) {
        add("at the field's last unit", fieldBytes - unit);
    }
    // A place whose byte offset wraps 32 bits to 0, and the last place the type holds, whose end wraps.
    if (unit > 1) {
        // With unit 2 this is word 0x80000000, whose byte offset 0x100000000 becomes 0 in 32 bits,
        // so a check made after that multiplication would take it for the first word. With unit 1
        // the quotient would not fit a u32, hence the condition.
        places.push_back({"whose byte offset wraps to 0", static_cast<u32>(0x100000000ull / unit)});
    }
    places.push_back({"at the type's end", 0xFFFFFFFFu - (width > 1 ? 1 : 0)});
    return places;
}

NvmImage LittleEndian(u64 value, u32 width) {
    NvmImage bytes(width);
    // Low byte first, as the rows expect the file to hold it: 0xC33C with width 2 gives 3C C3. The
    // width may be at most 8, since a shift by 64 bits or more is undefined.
    for (u32 i = 0; i < width; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

std::vector<NvmBoundsRow> FlashReadRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file,
                                        u64 partBytes, u64 fieldBytes) {
    // The lambdas keep this pointer rather than a copy of the handle, so they use the value the
    // caller's variable holds when the row runs.
    const HWA_ADAPTER_HANDLE* h = &handle;
    std::vector<NvmBoundsRow> rows;
    for (const u32 width : {1u, 2u, 4u}) {
        for (const NvmPlace& place : BoundaryPlaces(partBytes, width, fieldBytes)) {
            const u32 at = place.at;
            rows.push_back({"flash read of " + std::to_string(width) + " bytes " + place.name,
                            [h, at, width](NvmImage* read) {
                                HWA_STATUS status = HWA_SUCCESS;
                                u64 value = 0;
                                if (width == 1) {
                                    u8 v = 0;
                                    status = HwaReadFlash8(*h, at, &v);
                                    value = v;
                                } else if (width == 2) {
                                    u16 v = 0;
                                    status = HwaReadFlash16(*h, at, &v);
                                    value = v;
                                } else {
                                    u32 v = 0;
                                    status = HwaReadFlash32(*h, at, &v);
                                    value = v;
                                }
                                if (status == HWA_SUCCESS) {
                                    *read = LittleEndian(value, width);
                                }
                                return status;
                            },
                            Reads(file, at, width, partBytes)});
        }
    }
    return rows;
}

std::vector<NvmBoundsRow> FlashImageReadRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file,
                                             u64 partBytes) {
    const HWA_ADAPTER_HANDLE* h = &handle;
    auto readWithRoom = [h, partBytes](u64 room) {
        return [h, room, partBytes](NvmImage* read) {
            // At least one byte is allocated, so the row without room still passes a real buffer
            // and tests the length alone.
            NvmImage buffer(std::max<u64>(room, 1), 0xA5);
            u32 length = static_cast<u32>(room);
            const HWA_STATUS status = HwaReadFlashImage(*h, buffer.data(), &length, nullptr);
            // Checked here because NvmBoundsVerdict never sees the length. The row without room is
            // exempt: its refusal need not tell the part's size.
            if (status != HWA_SUCCESS && room != 0) {
                EXPECT_EQ(length, partBytes) << "a refused image read tells the part's length";
            }
            if (status == HWA_SUCCESS) {
                // What the call says it read: its length, never more than the room it had.
                read->assign(buffer.begin(), buffer.begin() + std::min<u64>(length, buffer.size()));
                if (length > room) {
                    read->push_back(0); // a length beyond the room never matches the part
                }
            }
            return status;
        };
    };
    std::vector<NvmBoundsRow> rows{
        {"image read without a buffer",
         [h, partBytes](NvmImage*) {
             // The length is right, so the missing buffer is the only reason to refuse.
             u32 length = static_cast<u32>(partBytes);
             return HwaReadFlashImage(*h, nullptr, &length, nullptr);
         },
         Refused()},
        {"image read without a length",
         [h](NvmImage*) {
             u8 byte = 0;
             return HwaReadFlashImage(*h, &byte, nullptr, nullptr);
         },
         Refused()},
        {"image read with room for nothing", readWithRoom(0), Refused()},
        {"image read one byte short of the part", readWithRoom(partBytes - 1), Refused()},
        // Room for more than the part: the part's bytes and length, or a refusal that tells the length.
        {"image read with room for one byte more", readWithRoom(partBytes + 1),
         Reads(file, 0, partBytes, partBytes, false)},
    };
    return rows;
}

// The part must have at least one word, and both writeWord and the word after it must lie inside,
// because the last row writes two words there.
std::vector<NvmBoundsRow> EepromRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file, u32 words,
                                     u32 writeWord) {
    const HWA_ADAPTER_HANDLE* h = &handle;
    const u64 bytes = 2ull * words;
    std::vector<NvmBoundsRow> rows;
    // Width and unit are both 2, so each place is a word index; the field size of 0 leaves out the
    // place for a wider address field.
    for (const NvmPlace& place : BoundaryPlaces(bytes, 2, 0, 2)) {
        const u32 word = place.at;
        rows.push_back({"EEPROM word read " + place.name,
                        [h, word](NvmImage* read) {
                            u16 value = 0;
                            const HWA_STATUS status = HwaReadEeprom16(*h, word, &value);
                            if (status == HWA_SUCCESS) {
                                *read = LittleEndian(value, 2);
                            }
                            return status;
                        },
                        Reads(file, 2ull * word, 2, bytes)});
        // Only words past the end are written here, and all must be refused. Word 0x80000000
        // counts as past it because 2ull makes the byte offset 64 bits wide.
        if (2ull * word + 2 > bytes) {
            rows.push_back({"EEPROM word write " + place.name,
                            [h, word](NvmImage*) { return HwaWriteEeprom16(*h, word, 0x5AA5); }, Refused()});
        }
    }
    constexpr u16 value = 0xC33C;
    rows.push_back({"EEPROM word write inside the part",
                    [h, writeWord](NvmImage*) { return HwaWriteEeprom16(*h, writeWord, value); },
                    Writes(file, 2ull * writeWord, LittleEndian(value, 2))});
    struct Span {
        std::string name;
        u32 offset;
        u32 count;
    };
    // The last two spans wrap in 32 bits: 0x80000000 doubled gives byte 0, and 0xFFFFFFFF plus 2
    // words ends at 1. Code that checks the wrapped value would accept both.
    const std::vector<Span> spans{
        {"the whole part", 0, words},
        {"the last word", words - 1, 1},
        {"across the end", words - 1, 2},
        {"of 0 words", 0, 0},
        {"one past the end", words, 1},
        {"whose byte offset wraps to 0", 0x80000000u, 2},
        {"whose end wraps 32 bits", 0xFFFFFFFFu, 2},
    };
    for (const Span& span : spans) {
        const u32 offset = span.offset;
        const u32 count = span.count;
        // Added in 64 bits, so the span at 0xFFFFFFFF ends at 0x100000001 and is seen to be past
        // the part.
        const u64 end = static_cast<u64>(offset) + count;
        rows.push_back({"EEPROM buffer read " + span.name,
                        [h, offset, count](NvmImage* read) {
                            std::vector<u16> buffer(std::max<u32>(count, 1), 0xA55A);
                            const HWA_STATUS status = HwaReadEepromBuffer16(*h, offset, count, buffer.data());
                            if (status == HWA_SUCCESS) {
                                for (u32 i = 0; i < count; ++i) {
                                    read->push_back(static_cast<std::uint8_t>(buffer[i]));
                                    read->push_back(static_cast<std::uint8_t>(buffer[i] >> 8));
                                }
                            }
                            return status;
                        },
                        Reads(file, 2ull * offset, 2ull * count, bytes, false)});
        // Spans that fit, the whole part and the last word, are not written, which keeps the
        // test's changes to the words at writeWord. A count of 0 may succeed or fail but must
        // change nothing.
        if (end > words || count == 0) {
            rows.push_back({"EEPROM buffer write " + span.name,
                            [h, offset, count](NvmImage*) {
                                std::vector<u16> buffer(std::max<u32>(count, 1), 0x5AA5);
                                return HwaWriteEepromBuffer16(*h, offset, count, buffer.data());
                            },
                            count == 0 ? Unchanged() : Refused()});
        }
    }
    rows.push_back({"EEPROM buffer write of two words inside the part",
                    [h, writeWord](NvmImage*) {
                        // The words are stored low byte first, hence 22 11 44 33 in the
                        // expectation. The call may also refuse, provided it changes nothing.
                        u16 buffer[2] = {0x1122, 0x3344};
                        return HwaWriteEepromBuffer16(*h, writeWord, 2, buffer);
                    },
                    Writes(file, 2ull * writeWord, {0x22, 0x11, 0x44, 0x33}, false)});
    return rows;
}

NvmImage NvmPattern(u32 length, u32 seed) {
    NvmImage data(length);
    for (u32 i = 0; i < length; ++i) {
        // 13 * i repeats every 256 bytes, so the added i >> 8 makes neighbouring pages differ and
        // a page written to the wrong place shows. With seed 1, byte 0 is 1, byte 1 is 14 and byte
        // 256 is 2.
        data[i] = static_cast<std::uint8_t>(seed + 13 * i + (i >> 8));
    }
    return data;
}

std::function<HWA_STATUS(NvmImage*)> FlashImageWriteCall(const HWA_ADAPTER_HANDLE& handle, u32 length,
                                                         u32 seed) {
    const HWA_ADAPTER_HANDLE* h = &handle;
    return [h, length, seed](NvmImage*) {
        // A length of 0 still gets a buffer of one byte, while the call is told the real length.
        NvmImage image = NvmPattern(std::max<u32>(length, 1), seed);
        return HwaWriteFlashImage(*h, image.data(), length, nullptr);
    };
}

// The arguments are valid, so these rows demand that the call notices the part did not take the
// data and answers a failure. The caller must have set up such a part beforehand.
std::vector<NvmBoundsRow> StuckPartRows(const HWA_ADAPTER_HANDLE& handle) {
    const HWA_ADAPTER_HANDLE* h = &handle;
    return {
        {"image write of 3 bytes on a part that takes nothing", FlashImageWriteCall(handle, 3, 3), Refused()},
        {"image write of a sector and a byte on a part that takes nothing",
         FlashImageWriteCall(handle, 0x10001, 1), Refused()},
        {"chip erase on a part that takes nothing", [h](NvmImage*) { return HwaEraseFlashImage(*h); },
         Refused()},
    };
}

std::vector<NvmBoundsRow> WindowFlashRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file,
                                          u32 partBytes, u32 reachBytes, u32 fieldBytes) {
    const HWA_ADAPTER_HANDLE* h = &handle;
    // The reads are bounded by the window and not by the part, so a read beyond the window must be
    // refused even where the part goes on. They come first and see the part before the writes
    // below.
    std::vector<NvmBoundsRow> rows = FlashReadRows(handle, file, reachBytes, fieldBytes);
    // The length doubles as the seed, which lets the row for the whole window rebuild the same
    // pattern for its expectation.
    auto image = [&handle](u32 length) { return FlashImageWriteCall(handle, length, length); };
    // The two short images may change any byte of the part's file but nothing elsewhere. The
    // window's image must be stored exactly if the call succeeds. The chip erase comes last
    // because it wipes what the other rows wrote.
    std::vector<NvmBoundsRow> writes{
        {"image write of 3 bytes", image(3), Within(file, 0, partBytes)},
        {"image write of 0x1001 bytes", image(0x1001), Within(file, 0, partBytes)},
        {"image write of the window", image(reachBytes),
         Writes(file, 0, NvmPattern(reachBytes, reachBytes), false)},
        {"image write one byte past the part", image(partBytes + 1), Refused()},
        {"image write without an image",
         [h](NvmImage*) { return HwaWriteFlashImage(*h, nullptr, 16, nullptr); }, Refused()},
        {"region erase past the part",
         [h, partBytes](NvmImage*) { return HwaEraseFlashRegion(*h, partBytes, 0x1000); }, Refused()},
        {"chip erase", [h](NvmImage*) { return HwaEraseFlashImage(*h); }, Erases(file, 0, partBytes)},
    };
    for (NvmBoundsRow& row : writes) {
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kestrup_test
