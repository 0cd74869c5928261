// Fuzz target: switch-host NVM images (a file a user hands over) and what the library makes of them on a
// board. The input:
//   byte 0      what is done: 0 the image's modules and validation only, 1 the module-by-module update
//               (banks), 2 the whole-image write, 3 the verification of the board's NVM against the image
//   byte 1      the flags of the update (no erase 0x01, no MAC keep 0x02, skip module 24 0x10, no
//               validation 0x20)
//   bytes 2-3   the image's length (little-endian; 0: the board's image's length)
//   the rest    laid over the start of the board's own image, which fills the length
// Every run takes the image's modules (each must lie inside the image) and validates it. An update with
// none of the flags that make the caller answer for the result either fails with the flash as it was, or
// leaves a flash whose checksums verify and whose MAC records are the board's; with those flags only the
// sanitizers watch it. After a write the board is powered on afresh from its own image.
// The board: one PF with a 64 KB SPI flash holding an image with 4 KB banks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module6/zandor_nvm.h"
#include "zandor/zandor_nvm_image.h"

namespace {

constexpr const char* kTarget = "zandor_nvm";
constexpr const char* kFlashFile = "flash.bin";
constexpr u32 kFlashBytes = 0x10000;
// Where the board keeps its MAC records in module 23: nine endpoint records, then four more.
constexpr u32 kMacRecordsAt = 8;
constexpr u32 kMacRecordsBytes = 9 * 8;
constexpr u32 kExtraMacRecordsAt = 92;
constexpr u32 kExtraMacRecordsBytes = 4 * 8;
constexpr u32 kCallerAnswers =
    HWA_ZANDOR_WRITE_NO_ERASE | HWA_ZANDOR_WRITE_NO_MAC_KEEP | HWA_ZANDOR_WRITE_NO_VALIDATION;

const std::string kMachine = "[machine]\nname = \"fuzz-zandor\"\n\n"
                             "[[pci]]\naddress = \"0000:05:00.0\"\nmodel = \"zandor-pf\"\nvendor = 0x6E2B\n"
                             "device = 0x7C00\nclass = 0x020000\nflash_jedec = 0xEF4010\n"
                             "flash_size = \"64K\"\nnvm = \"flash.bin\"\n";

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    std::vector<u8> image; // the board's NVM image
    std::vector<u8> flash; // the image in the part, padded with erased bytes
    u32 macModule = 0;     // where the image keeps module 23
    bool dirty = false;    // the flash was written: power on afresh before the next run
};

std::vector<u8> Flash() {
    kestrup_fuzz::Machine().flush();
    return kestrup_fuzz::ReadMachineFile(kFlashFile);
}

// The checks compare the flash file with the board's flash: a power-on whose file holds anything else
// would blame the next input for what an earlier one wrote.
void PowerOn(Board& board) {
    if (board.handle != nullptr) {
        (void)HwaReleaseAdapter(board.handle);
    }
    kestrup_fuzz::Boot(kTarget, kMachine, {{kFlashFile, board.flash}});
    board.handle = kestrup_fuzz::Open(kTarget, 5, 0, 0);
    board.dirty = false;
    if (Flash() != board.flash) {
        kestrup_fuzz::Violated(kTarget, "the board powered on afresh does not hold its own flash");
    }
}

Board Start() {
    hwasim::zandor::NvmImageSpec spec;
    spec.bytes = 0x9000;
    spec.macModule = {0x1000, 1};
    spec.module24 = {0x2000, 1};
    spec.bankA = {0x4000, 1};
    spec.bankB = {0x8000, 1};
    Board board;
    board.image = hwasim::zandor::MakeNvmImage(spec);
    board.flash = board.image;
    board.flash.resize(kFlashBytes, 0xFF);
    board.macModule = spec.macModule.offset;
    PowerOn(board);
    return board;
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

bool SameBytes(const std::vector<u8>& a, u32 atA, const std::vector<u8>& b, u32 atB, u32 count) {
    return static_cast<u64>(atA) + count <= a.size() && static_cast<u64>(atB) + count <= b.size() &&
           std::equal(a.begin() + atA, a.begin() + atA + count, b.begin() + atB);
}

// Every module of the image lies inside it, as the update writes it from there.
void Modules(const Board& board, u8* image, u32 length) {
    for (const u32 module : {HWA_ZANDOR_MODULE_BASE, HWA_ZANDOR_NVM_MAC_MODULE, HWA_ZANDOR_MODULE_24,
                             HWA_ZANDOR_MODULE_BANK_B, HWA_ZANDOR_MODULE_BANK_A}) {
        u8* data = nullptr;
        u32 size = 0;
        if (HwaGetModuleFromComboImage(board.handle, module, image, length, &data, &size) == HWA_SUCCESS &&
            (data < image || static_cast<size_t>(data - image) > length ||
             size > length - static_cast<size_t>(data - image))) {
            kestrup_fuzz::Violated(kTarget, "a module found lies outside the image");
        }
        (void)HwaGetFlashModuleSizeFromBuffer(board.handle, module, image, length, &size);
    }
    (void)HwaValidateImageForUpdate(board.handle, 0, image, length);
}

// A write the library answers for: nothing changed when it failed, or checksums that verify and the
// board's MAC records.
void CheckWritten(Board& board, HWA_STATUS status) {
    const std::vector<u8> flash = Flash();
    if (status != HWA_SUCCESS && flash == board.flash) {
        return;
    }
    if (HwaVerifyEepromChecksum(board.handle) != HWA_SUCCESS) {
        kestrup_fuzz::Violated(kTarget, "the flash does not verify");
    }
    u32 macModule = 0;
    if (HwaGetFlashModuleOffset(board.handle, HWA_ZANDOR_NVM_MAC_MODULE, &macModule) != HWA_SUCCESS ||
        !SameBytes(flash, macModule + kMacRecordsAt, board.flash, board.macModule + kMacRecordsAt,
                   kMacRecordsBytes) ||
        !SameBytes(flash, macModule + kExtraMacRecordsAt, board.flash, board.macModule + kExtraMacRecordsAt,
                   kExtraMacRecordsBytes)) {
        kestrup_fuzz::Violated(kTarget, "the board's MAC records are lost");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    Board& board = TheBoard();
    if (board.dirty) {
        PowerOn(board);
    }
    const u32 operation = data[0] & 3u;
    const u32 flags = data[1];
    const u32 asked = static_cast<u32>(data[2] | data[3] << 8);
    const u32 length = asked != 0 ? asked : static_cast<u32>(board.image.size());
    std::vector<u8> bytes = board.image;
    bytes.resize(length, 0xFF);
    std::copy_n(data + 4, std::min<size_t>(size - 4, length), bytes.begin());
    std::unique_ptr<u8[]> image = kestrup_fuzz::ExactCopy(bytes);

    Modules(board, image.get(), length);
    switch (operation) {
    case 1:
    case 2: {
        board.dirty = true;
        const HWA_STATUS status =
            operation == 1 ? HwaWriteSharedFlashImageEx(board.handle, image.get(), length, flags, nullptr)
                           : HwaWriteFlashImageEx(board.handle, image.get(), length, flags, nullptr);
        if ((flags & kCallerAnswers) == 0) {
            CheckWritten(board, status);
        }
        break;
    }
    case 3: {
        s32 module = 0;
        u32 offset = 0;
        (void)HwaVerifyNvm(board.handle, image.get(), length, &module, &offset, nullptr);
        break;
    }
    default:
        break;
    }
    return 0;
}
