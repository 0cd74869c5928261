// Fuzz target: 100-gigabit update images (a file a user hands over) and the board's own PFA, and what the
// update engine makes of them. The input:
//   byte 0      what is done: 0 the image checks only, 1 the whole-image update, 2 the raising of the
//               minimum security revision, 3 the verification of the board's NVM against the image
//   byte 1      update flags: bit 0 leaves module 7 out (0x0004), bit 1 module 13 (0x0800), bit 2 skips
//               the image check (0x0020), bit 3 allows the update workaround (0x0100)
//   bytes 2-3   the image's length in 4-KB units (little-endian; 0: the board's image's length)
//   the rest    patches {byte target (bit 0: 0 the image, 1 the board's flash), 3 bytes offset
//               (little-endian, taken modulo the target's size), byte count, count bytes}; an input whose
//               last patch is cut short is not run
// Every run takes the image's type and modules (each must lie inside the image), checks it against the
// board, recomputes its shadow-RAM checksum and applies the update workaround to a copy of its module 14.
// The board's flash always loads a bank that verifies and keeps its PFA; an update the image check refuses
// leaves the flash as it was. A board whose flash was patched or written is powered on afresh.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwaflash.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "lorvo_nvm_image.h"
#include "module7/lorvo_eeprom.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_update.h"

namespace {

namespace image = hwasim::lorvo::image;

constexpr const char* kTarget = "lorvo_update";
constexpr const char* kFlashFile = "flash.bin";
constexpr u32 kUnitBytes = 4096;
constexpr u32 kSrWords = 16384;
// The flash part's id as the open identifies it.
constexpr u16 kFlashId = 0xFAFA;

const std::string kMachine = "[machine]\nname = \"fuzz-lorvo-update\"\n\n"
                             "[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"lorvo\"\nvendor = 0x6E2B\n"
                             "device = 0xD120\nrevision = 0x02\nclass = 0x020000\nnvm = \"flash.bin\"\n";

// The board and the update: small modules, the minimum-security-revision TLV at the end of the PFA.
image::Layout Layout(std::uint8_t fill) {
    image::Layout l;
    l.san = {{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x11}};
    l.rdma = {{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x21}};
    l.module14 = {.at = 0x20000, .units = 9, .fill = fill, .header = image::ModuleHeader{.moduleId = 0x0E}};
    l.module7 = {.at = 0x40000, .units = 1, .fill = fill, .header = image::ModuleHeader{.moduleId = 0x07}};
    l.module13 = {.at = 0x50000, .units = 1, .fill = fill, .header = std::nullopt};
    l.factory = {.at = 0x60000, .units = 1, .fill = 0xFF, .header = std::nullopt};
    const std::vector<std::uint16_t> sr = image::MakeShadowRam(l);
    const std::size_t length = sr[image::kPfa];
    const std::uint16_t tlv[] = {HWA_LORVO_PFA_TLV_MIN_SEC_REV, 5, 0, 1, 0, 1, 0};
    l.set.push_back({image::kPfa, static_cast<std::uint16_t>(length + std::size(tlv))});
    for (std::size_t i = 0; i < std::size(tlv); i++) {
        l.set.push_back({image::kPfa + length + i, tlv[i]});
    }
    return l;
}

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    std::vector<u8> flash;  // what the board powers on with
    std::vector<u8> update; // the image the patches go over
};

std::vector<u8> Flash() {
    kestrup_fuzz::Machine().flush();
    return kestrup_fuzz::ReadMachineFile(kFlashFile);
}

std::vector<u16> LoadedSr(const std::vector<u8>& flash) {
    const int bank = image::LoadBank(flash);
    return bank < 0 ? std::vector<u16>{} : image::BankShadowRam(flash, static_cast<unsigned>(bank), kSrWords);
}

// The PFA of the loaded bank, bounded by the shadow RAM.
std::vector<u16> Pfa(const std::vector<u8>& flash) {
    const std::vector<u16> sr = LoadedSr(flash);
    const std::size_t at = image::kPfa;
    if (sr.size() <= at || at + sr[at] > sr.size()) {
        return {};
    }
    return std::vector<u16>(sr.begin() + at, sr.begin() + at + sr[at]);
}

void PowerOn(Board& board, const std::vector<u8>& flash) {
    if (board.handle != nullptr) {
        (void)HwaReleaseAdapter(board.handle);
    }
    kestrup_fuzz::Boot(kTarget, kMachine, {{kFlashFile, flash}});
    board.handle = kestrup_fuzz::Open(kTarget, 3, 0, 0);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(board.handle);
    if (_HwaIsNoFlashId(adapter->FlashInfo.FlashId)) {
        adapter->FlashInfo.FlashId = kFlashId;
    }
}

Board& TheBoard() {
    static Board board = [] {
        Board b;
        b.flash = image::MakeFlash(Layout(0x5A));
        b.update = image::MakeFlash(Layout(0x3C));
        PowerOn(b, b.flash);
        return b;
    }();
    return board;
}

// Applies the patches of `data` to the image or the flash: false, with nothing applied, when the last
// patch is cut short (each run costs a power-on or an update: the corpus's prefixes that end inside a
// patch would only repeat the runs before them).
bool Patch(const uint8_t* data, size_t size, std::vector<u8>& update, std::vector<u8>& flash,
           bool& flashPatched) {
    for (size_t at = 0; at < size; at += 5u + data[at + 4]) {
        if (at + 5 > size || at + 5 + data[at + 4] > size) {
            return false;
        }
    }
    for (size_t at = 0; at < size;) {
        std::vector<u8>& target = (data[at] & 1) != 0 ? flash : update;
        flashPatched = flashPatched || (data[at] & 1) != 0;
        const u32 offset = static_cast<u32>(data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16);
        const u32 count = data[at + 4];
        at += 5;
        for (u32 i = 0; i < count && !target.empty(); i++, at++) {
            target[(offset + i) % target.size()] = data[at];
        }
    }
    return true;
}

// Every module found lies inside the image.
void Modules(HWA_ADAPTER_HANDLE handle, u8* image, u32 length) {
    for (u32 module :
         {LORVO_NVM_MODULE_SR, LORVO_NVM_MODULE_OROM, LORVO_NVM_MODULE_13, LORVO_NVM_MODULE_14}) {
        u8* found = nullptr;
        u32 size = 0;
        if (HwaGetModuleFromComboImage(handle, module, image, length, &found, &size) == HWA_SUCCESS &&
            (found < image || static_cast<size_t>(found - image) > length ||
             size > length - static_cast<size_t>(found - image))) {
            kestrup_fuzz::Violated(kTarget, "a module found lies outside the image");
        }
    }
}

// A flash that loaded a bank that verifies still does, and keeps the PFA: word for word, or (`sameLength`)
// its length, where a write changes a field inside it.
void CheckBoard(const std::vector<u8>& before, const std::vector<u8>& flash, bool sameLength) {
    const std::vector<u16> was = LoadedSr(before);
    if (was.empty() || !image::ChecksumGood(was)) {
        return;
    }
    const std::vector<u16> sr = LoadedSr(flash);
    if (sr.empty() || !image::ChecksumGood(sr)) {
        kestrup_fuzz::Violated(kTarget, "the flash loads no bank that verifies");
    }
    const std::vector<u16> pfa = Pfa(before);
    if (sameLength ? Pfa(flash).size() != pfa.size() : Pfa(flash) != pfa) {
        kestrup_fuzz::Violated(kTarget, "the board's PFA changed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    Board& board = TheBoard();
    const u32 operation = data[0] & 3u;
    u32 flags = 0;
    flags |= (data[1] & 1) != 0 ? HWA_LORVO_UPDATE_SKIP_MODULE7 : 0;
    flags |= (data[1] & 2) != 0 ? HWA_LORVO_UPDATE_SKIP_MODULE13 : 0;
    flags |= (data[1] & 4) != 0 ? HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK : 0;
    flags |= (data[1] & 8) != 0 ? HWA_LORVO_UPDATE_ALLOW_WORKAROUND : 0;
    const u32 units = static_cast<u32>(data[2] | data[3] << 8);
    std::vector<u8> bytes = board.update;
    if (units != 0) {
        bytes.resize(std::min<size_t>(static_cast<size_t>(units) * kUnitBytes, board.update.size()));
    }
    std::vector<u8> flash = board.flash;
    bool flashPatched = false;
    if (!Patch(data + 4, size - 4, bytes, flash, flashPatched)) {
        return 0;
    }
    if (flashPatched) {
        PowerOn(board, flash);
    }
    const u32 length = static_cast<u32>(bytes.size());
    std::unique_ptr<u8[]> update = kestrup_fuzz::ExactCopy(bytes);

    u32 type = 0;
    (void)HwaGetFlashImageType(board.handle, update.get(), length, &type);
    Modules(board.handle, update.get(), length);
    const HWA_STATUS checked = HwaValidateImageForUpdate(board.handle,
                                                         (flags & HWA_LORVO_UPDATE_SKIP_MODULE7) != 0
                                                             ? HWA_LORVO_CHECK_ALL & ~HWA_LORVO_CHECK_MODULE7
                                                             : HWA_LORVO_CHECK_ALL,
                                                         update.get(), length);
    {
        std::unique_ptr<u8[]> copy = kestrup_fuzz::ExactCopy(bytes);
        (void)_HwaLorvoUpdateChecksumInBuffer(board.handle, copy.get(), length);
        u8* module14 = nullptr;
        u32 moduleSize = 0;
        if (HwaGetModuleFromComboImage(board.handle, LORVO_NVM_MODULE_14, copy.get(), length, &module14,
                                       &moduleSize) == HWA_SUCCESS) {
            std::unique_ptr<u8[]> module =
                kestrup_fuzz::ExactCopy(std::vector<u8>(module14, module14 + moduleSize));
            (void)_HwaLorvoApplyUpdateWorkaround(board.handle, module.get(), moduleSize);
        }
    }

    bool written = false;
    switch (operation) {
    case 1: {
        written = true;
        const std::vector<u8> before = Flash();
        const HWA_STATUS status =
            HwaWriteSharedFlashImageEx(board.handle, update.get(), length, flags, nullptr);
        const std::vector<u8> after = Flash();
        if ((flags & HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK) == 0 && checked != HWA_SUCCESS &&
            (status == HWA_SUCCESS || after != before)) {
            kestrup_fuzz::Violated(kTarget, "an image the check refuses was written");
        }
        CheckBoard(before, after, false);
        break;
    }
    case 2: {
        written = true;
        const std::vector<u8> before = Flash();
        (void)HwaUpdateMinimalSecurityRevision(board.handle, data[1] & 1 ? HWA_LORVO_MIN_SEC_REV_MODULE7
                                                                         : HWA_LORVO_MIN_SEC_REV_MODULE14);
        CheckBoard(before, Flash(), true);
        break;
    }
    case 3: {
        s32 module = 0;
        u32 detail = 0;
        (void)HwaVerifyNvm(board.handle, update.get(), length, &module, &detail, nullptr);
        break;
    }
    default:
        break;
    }
    // A board whose flash is no longer its own powers on afresh, so the next input starts from it.
    if (flashPatched || (written && Flash() != board.flash)) {
        PowerOn(board, board.flash);
    }
    return 0;
}
