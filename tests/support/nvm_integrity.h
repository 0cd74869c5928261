// The NVM integrity check every family's write paths are held to: a call that writes the NVM either
// fails with the NVM byte for byte as it was, or leaves an NVM that verifies (the family's own verify
// call and the model's view of the image) and still holds the board's MAC addresses and the words a
// write must keep.
//
// A family gives the check a power-on of its test board, the NVM files its model keeps, a verify hook and
// the bytes it must keep; its rows are the calls to make, each on a fresh power-on:
//
//   kestrup_test::NvmIntegrityFamily family{.powerOn = ..., .dir = ..., .verify = ..., .kept = ...,
//                                           .powerOff = ...};
//   kestrup_test::CheckNvmWrites(family, {{"word write past the end", [&] { return ...; }, Outcome::Fails}});
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hwatypes.h"

namespace kestrup_test {

using NvmImage = std::vector<std::uint8_t>;
// The NVM files of a machine (EEPROM, flash and shadow images, *.nvm and *.bin), by their path relative
// to the machine's folder ("flash.bin", "state/nvm/0000-03-00.0-flash.bin").
using NvmFiles = std::map<std::string, NvmImage>;

struct NvmIntegrityFamily {
    // Installs the board with its original NVM and opens the adapter the rows use; false (with a
    // failure recorded) when it cannot.
    std::function<bool()> powerOn;
    // The machine's folder.
    std::function<std::string()> dir;
    // "" when the NVM verifies: through the family's own call on the open adapter and by the image's
    // own checksums as the files hold them. Otherwise what does not.
    std::function<std::string(const NvmFiles& nvm)> verify;
    // The board's MAC addresses and the words a write keeps, as the files hold them.
    std::function<NvmImage(const NvmFiles& nvm)> kept;
    // Ends the power-on (releases the adapter, uninstalls the board).
    std::function<void()> powerOff;
};

// What a row's call must answer besides keeping the NVM sound.
enum class NvmOutcome {
    Either,  // success or a failure: the NVM rule alone decides
    Fails,   // input the call must refuse
    Succeeds // a write the call must make
};

struct NvmWriteRow {
    std::string name;
    std::function<HWA_STATUS()> call;
    NvmOutcome outcome = NvmOutcome::Either;
};

// A file of a snapshot, empty when it has none of that name.
NvmImage NvmFileOf(const NvmFiles& files, const std::string& name);
// The words of a file of a snapshot (16-bit little-endian), empty when it has none of that name.
std::vector<u16> NvmWordsOf(const NvmFiles& files, const std::string& name);
// "" when the family's checksum calculation gives what the NVM holds at `word`, for families whose
// verification is that comparison.
std::string StoredChecksumHolds(HWA_ADAPTER_HANDLE handle, u32 word);

// The NVM files of the simulated host's machine in `dir`, its stores committed first.
NvmFiles SnapshotNvm(const std::string& dir);

// Runs each row on a fresh power-on of the family's board and records a failure (naming the row) for
// every call that changes the NVM and leaves it unverified, without the board's addresses or a kept
// word, or that answers against its row's outcome.
void CheckNvmWrites(const NvmIntegrityFamily& family, const std::vector<NvmWriteRow>& rows);

// The rows every family with a word-addressed EEPROM serves through the public calls, on the adapter
// `handle` names when a row runs (the family's power-on sets it) and an NVM of `words` words: word and
// buffer writes inside and across the end, the checksum update, a word write at `freeWord` followed by
// the checksum update, the MAC address write with an index no board has, and the image writes (plain and
// shared, the board's addresses kept) of `image` (an update file of the board's own layout) and of what
// `image` becomes when cut short, made odd, doubled, damaged in every word or filled with another
// family's words. `otherLayout` (empty: none) is an update file of another layout of the family.
std::vector<NvmWriteRow> EepromWriteRows(const HWA_ADAPTER_HANDLE& handle, u32 words, u32 freeWord,
                                         const std::vector<u16>& image, const std::vector<u16>& otherLayout);

// The rows of a flash ROM with no layout of its own (an option ROM behind a BAR), written whole through
// HwaWriteFlashImage on the adapter `handle` names: an image as large as the flash the library reports, of
// 0 bytes, of an odd length, one byte more than the flash, and no image. A write that answers success must
// leave the part holding the image from its first byte on, as `flash` (the part's bytes as the model keeps
// them) shows.
std::vector<NvmWriteRow> FlashImageRows(const HWA_ADAPTER_HANDLE& handle, std::function<NvmImage()> flash);
// The bytes of the first NVM file of `dir` whose name ends in `suffix` ("flash.bin"), empty when none does.
NvmImage NvmFileEndingIn(const std::string& dir, const std::string& suffix);

} // namespace kestrup_test
