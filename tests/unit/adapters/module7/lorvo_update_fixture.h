// Boards and update images for the tests of the 100-gigabit flash update engine: small modules, so that an
// update is a handful of 4-KB pages, and views of what the flash holds afterwards.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hwastrings.h"
#include "lorvo_nvm_image.h"
#include "lorvo_sr_fixture.h"
#include "module7/lorvo_update.h"

namespace lorvotest {

namespace image = hwasim::lorvo::image;
using Bytes = std::vector<std::uint8_t>;

inline constexpr u32 kUpdateSrWords = 16384;
inline constexpr std::uint8_t kOldFill = 0x5A;
inline constexpr std::uint8_t kNewFill = 0x3C;
inline constexpr u32 kSecurityRevision = 4;
// The flash part's id as the open identifies it.
inline constexpr u16 kUpdateFlashId = 0xFAFA;

// The board: two ports, every address TLV the update workaround copies, modules of a few 4-KB units.
// `module14Units` of 17 or more leave room for the shadow-RAM image module 14 carries.
inline image::Layout UpdateBoard(std::uint8_t fill = kOldFill, u16 module14Units = 2) {
    image::Layout l;
    l.lan = {{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x01}, {0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02}};
    l.san = {{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x11}};
    l.rdma = {{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x21}};
    const image::ModuleHeader header14{.securityRevision = kSecurityRevision, .moduleId = 0x0E};
    const image::ModuleHeader header7{.securityRevision = kSecurityRevision, .moduleId = 0x07};
    l.module14 = {.at = 0x20000, .units = module14Units, .fill = fill, .header = header14};
    l.module7 = {.at = 0x80000, .units = 1, .fill = fill, .header = header7};
    l.module13 = {.at = 0x90000, .units = 1, .fill = fill, .header = std::nullopt};
    l.factory = {.at = 0xA0000, .units = 1, .fill = 0xFF, .header = std::nullopt};
    return l;
}

// An update image of the board's layout: other module contents and other addresses (which the update
// does not take into the shadow RAM).
inline image::Layout UpdateImageLayout(u16 module14Units = 2) {
    image::Layout l = UpdateBoard(kNewFill, module14Units);
    l.nvmVersion = 0x1301;
    l.lan = {{0x02, 0x77, 0x00, 0x00, 0x00, 0x01}, {0x02, 0x77, 0x00, 0x00, 0x00, 0x02}};
    l.san = {{0x02, 0x77, 0x00, 0x00, 0x00, 0x11}};
    l.rdma = {{0x02, 0x77, 0x00, 0x00, 0x00, 0x21}};
    return l;
}

// The shadow RAM of the bank the firmware loads; empty when no bank is marked.
inline std::vector<u16> LoadedSr(const Bytes& flash) {
    const int bank = image::LoadBank(flash);
    return bank < 0 ? std::vector<u16>{}
                    : image::BankShadowRam(flash, static_cast<unsigned>(bank), kUpdateSrWords);
}

// The bytes of a module's live copy (the one the loaded bank's control word selects), in a flash or in an
// image laid out like one; empty when there is none.
inline Bytes LiveModule(const Bytes& flash, std::size_t pointerWord) {
    const std::vector<u16> sr = LoadedSr(flash);
    if (sr.empty()) {
        return {};
    }
    const std::optional<image::Copy> copy = image::LiveCopy(sr, pointerWord);
    if (!copy || std::size_t(copy->at) + copy->bytes > flash.size()) {
        return {};
    }
    return Bytes(flash.begin() + copy->at, flash.begin() + copy->at + copy->bytes);
}

// The board's MAC addresses and the PFA as the loaded bank holds them.
inline std::vector<u16> PfaWords(const Bytes& flash) {
    const std::vector<u16> sr = LoadedSr(flash);
    if (sr.size() <= image::kPfa) {
        return {};
    }
    const std::size_t length = sr[image::kPfa];
    if (image::kPfa + length > sr.size()) {
        return {};
    }
    return std::vector<u16>(sr.begin() + image::kPfa, sr.begin() + image::kPfa + length);
}

// "" when exactly one bank is marked valid and its shadow RAM's checksum holds.
inline std::string OneValidBank(const Bytes& flash) {
    const image::Banks banks = image::ValidBanks(flash);
    if (banks != image::Banks::Bank0 && banks != image::Banks::Bank1) {
        return "not exactly one bank is marked valid";
    }
    return image::ChecksumGood(LoadedSr(flash)) ? "" : "the valid bank's checksum does not hold";
}

// The tool's open of a board, with the flash part identified as the open does it (the device layer's update
// calls want one).
class LorvoUpdateBoardTest : public LorvoToolOpenTest {
  protected:
    void PowerOn(const Bytes& flash, const std::string& keys = "", u8 revision = 2) {
        ToolOpenFlash(flash, keys, revision);
        if (_HwaIsNoFlashId(Adapter()->FlashInfo.FlashId)) {
            Adapter()->FlashInfo.FlashId = kUpdateFlashId;
        }
    }
};

} // namespace lorvotest
