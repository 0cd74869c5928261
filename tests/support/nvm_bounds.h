// The bounds rule every family's flash and NVM operations are held to, whatever their arguments: a call
// either fails with the NVM byte for byte as it was, or succeeds having changed exactly the bytes it names
// (a write leaves them written, an erase leaves them erased) and nothing outside them; a read answers
// only bytes the part holds, and those as the part holds them.
//
// A sweep is a table of rows on an open adapter, each a call and what it may do to one NVM file of the
// machine (named by the end of its path, "port0.nvm", "flash.bin"):
//
//   std::vector<kestrup_test::NvmBoundsRow> rows = kestrup_test::FlashReadRows(handle, "flash.bin", size);
//   rows.push_back({"erase of sector 1", [&](NvmImage*) { return HwaEraseFlashRegion(handle, 0x10000,
//   0x10000); },
//                   kestrup_test::Erases("flash.bin", 0x10000, 0x10000)});
//   kestrup_test::CheckNvmBounds(dir, rows);
//
// The rows run in turn on the same adapter; each is judged against the NVM as it was just before it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hwatypes.h"
#include "nvm_integrity.h"

namespace kestrup_test {

// A byte range of one NVM file (or of a memory a test snapshots beside them: a shadow RAM).
struct NvmRange {
    std::string file;
    u64 offset = 0;
    u64 length = 0;
};

// What a row's call may do.
struct NvmBoundsExpect {
    enum class Kind {
        Refused,   // must fail; nothing changes
        Unchanged, // success or failure; nothing changes either way
        Writes,    // a success leaves `bytes` at `offset` of `file` and changes nothing else
        Within,    // a success changes nothing outside `length` bytes at `offset` of `file`
        Reads      // a read of `length` bytes at `offset` of `file`, a part of `partBytes` (below)
    };
    Kind kind = Kind::Refused;
    std::string file;
    u64 offset = 0;
    u64 length = 0;
    NvmImage bytes;
    u64 partBytes = 0;
    bool mustSucceed = false;
    // Writes and Within: further ranges a success may change, of any file (where the written bytes land
    // as well: the shadow RAM's copy of a flash bank).
    std::vector<NvmRange> also;
};

// Must fail, with nothing changed.
NvmBoundsExpect Refused();
// Nothing changes, whatever the call answers.
NvmBoundsExpect Unchanged();
// Fails with nothing changed, or succeeds with `file` holding `bytes` at `offset` and nothing else changed.
NvmBoundsExpect Writes(const std::string& file, u64 offset, NvmImage bytes, bool mustSucceed = true);
// The same for an erase: the bytes read `erased` afterwards.
NvmBoundsExpect Erases(const std::string& file, u64 offset, u64 length, bool mustSucceed = true,
                       std::uint8_t erased = 0xFF);
// Fails with nothing changed, or succeeds having changed bytes of `file` inside the range only.
NvmBoundsExpect Within(const std::string& file, u64 offset, u64 length, bool mustSucceed = false);
// Fails with nothing changed, or succeeds having changed bytes inside `ranges` only (none: nothing).
NvmBoundsExpect WithinRanges(std::vector<NvmRange> ranges, bool mustSucceed = false);
// Where a range of a flash whose first banks of `bankBytes` each hold the shadow RAM lands in the shadow
// RAM (`shadow`): at its offset within the bank.
NvmRange ShadowRangeOf(const NvmRange& flash, const std::string& shadow, u64 bankBytes);
// A read changes nothing. A range inside the part (`partBytes`) must succeed (unless `mustSucceed` is
// false: an operation the family need not offer) and answer the file's bytes there (the call puts what it
// answered into its argument); a range that reaches past the part must fail. A read of 0 bytes may answer
// either way.
NvmBoundsExpect Reads(const std::string& file, u64 offset, u64 length, u64 partBytes,
                      bool mustSucceed = true);

struct NvmBoundsRow {
    std::string name;
    // The call; a read puts the bytes it answered into *read (little-endian for a word or a dword).
    std::function<HWA_STATUS(NvmImage* read)> call;
    NvmBoundsExpect expect;
};

// "" when a call that answered `status` (and, for a read, `read`) and turned the NVM from `before` into
// `after` holds `expect`; otherwise what does not.
std::string NvmBoundsVerdict(const NvmFiles& before, const NvmFiles& after, HWA_STATUS status,
                             const NvmImage& read, const NvmBoundsExpect& expect);

// Runs the rows in turn on the machine in `dir` and records a failure, naming the row, for each that does
// not hold.
void CheckNvmBounds(const std::string& dir, const std::vector<NvmBoundsRow>& rows);

// The places a sweep tries for an access of `width` bytes to a part of `partBytes` whose address field
// reaches `fieldBytes` (0: none beyond 32 bits), in units of `unit` bytes (a word-addressed EEPROM: 2):
// 0, 1 (unaligned), the last place that fits, the first place that straddles the end, one past the end,
// the field's last unit, and the places whose product with the unit or whose end wraps 32 bits.
struct NvmPlace {
    std::string name;
    u32 at;
};
std::vector<NvmPlace> BoundaryPlaces(u64 partBytes, u32 width, u64 fieldBytes, u32 unit = 1);

// The single-width flash reads (HwaReadFlash8/16/32) at every boundary place of a part of `partBytes`
// with an address field of `fieldBytes`.
std::vector<NvmBoundsRow> FlashReadRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file,
                                        u64 partBytes, u64 fieldBytes);
// The rows of a flash ROM of `partBytes` that the family reads through a window of `reachBytes` (its
// address field `fieldBytes`) and writes whole: the single reads at every boundary place of the window,
// image writes of 3 bytes, of 0x1001 bytes, of the window, of one byte past the part and without an image
// (the writes the device layer's writers make start at the part's first byte and stay inside it), a region
// erase past the part and the chip erase.
std::vector<NvmBoundsRow> WindowFlashRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file,
                                          u32 partBytes, u32 reachBytes, u32 fieldBytes);
// The image reads (HwaReadFlashImage) without a buffer or a length, with room for nothing, one byte short
// of the part and one byte more than the part: the last answers the part's bytes and length, or refuses
// and tells the part's length.
std::vector<NvmBoundsRow> FlashImageReadRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file,
                                             u64 partBytes);
// The EEPROM word reads and writes (HwaReadEeprom16, HwaWriteEeprom16) at every boundary place of an
// EEPROM of `words` words, and the buffer reads and writes (HwaReadEepromBuffer16, HwaWriteEepromBuffer16)
// over the whole part, across its end, of 0 words and at places whose byte offset wraps. `writeWord` is a
// word the writes may change (the other places are written only past the end).
std::vector<NvmBoundsRow> EepromRows(const HWA_ADAPTER_HANDLE& handle, const std::string& file, u32 words,
                                     u32 writeWord);

// The little-endian bytes of a value of `width` bytes.
NvmImage LittleEndian(u64 value, u32 width);

// `length` bytes of a pattern that differs with `seed` and does not repeat within 256 bytes.
NvmImage NvmPattern(u32 length, u32 seed);
// A call of HwaWriteFlashImage with `length` bytes of NvmPattern(length, seed) (a byte of room for 0).
std::function<HWA_STATUS(NvmImage*)> FlashImageWriteCall(const HWA_ADAPTER_HANDLE& handle, u32 length,
                                                         u32 seed);
// The rows for a part that runs every program and erase and changes nothing (a model knob): image writes
// of 3 bytes and of a 64 KB sector and a byte, and the chip erase, must each fail, for a success would be a
// failure reported as success.
std::vector<NvmBoundsRow> StuckPartRows(const HWA_ADAPTER_HANDLE& handle);

} // namespace kestrup_test
