// Fuzz target: 10-gigabit NVM and flash images (files a user hands over) on a board with a t102 (SPI
// EEPROM), a t104 (shadow RAM in flash) and a t105 (flash behind the firmware). The input:
//   byte 0      bits 1:0 the controller (t102, t104, t105, or all three), bit 2 the buffer preparation
//               keeps nothing of the board, bit 3 the destination buffer has the part's size
//               bit 4 the image is the controller's own NVM with bytes 3-4 a byte offset (in words) at
//               which the rest is laid over it, else the rest is the image
//   bytes 1-2   the category mask of the protected configuration blocks (little-endian)
//   the rest    the image (word n in bytes 2n and 2n + 1)
// Each run puts the image through what reads it without writing the board:
//   - the modules of a combination image and their sizes (the t104's and t105's module tables, the
//     shadow-RAM bank the image names): a module found lies inside the image;
//   - the t105's validation of an image against the running NVM (the module headers);
//   - the firmware module's sub-module checksums: their count, their check and their update in a copy;
//   - the keep-configuration merge (the protected-block walk over the image and over the current
//     content, the input rotated by half its length), nothing written;
//   - the preparation of the image in a buffer with the board's addresses;
// and the board's NVM must be as it was after every call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "xgbe/xgbe.h"
#include "xgbe_flash.h"
#include "xgbe_nvm_image.h"

namespace {

namespace img = hwasim::xgbe::image;

constexpr const char* kTarget = "tundro_image";
constexpr u32 kModules = 32; // module numbers 0-31 cover every module the generations know
constexpr u32 kAllChecks = 0x3F;

struct Controller {
    const char* chip = "";
    u8 bus = 0;
    HWA_ADAPTER_HANDLE handle = nullptr;
    hwasim::xgbe::XgbeModel* model = nullptr;
    std::vector<u8> nvm; // the NVM as the board came
};

struct Board {
    Controller controllers[3];
};

std::vector<u8> Bytes(const std::vector<u16>& words) {
    std::vector<u8> bytes(2 * words.size());
    for (size_t i = 0; i < words.size(); i++) {
        bytes[2 * i] = static_cast<u8>(words[i]);
        bytes[2 * i + 1] = static_cast<u8>(words[i] >> 8);
    }
    return bytes;
}

img::Layout Eeprom(img::NvmClass nvmClass) {
    img::Layout layout;
    layout.nvmClass = nvmClass;
    layout.words = 1024;
    layout.san = {{{0x02, 0x5A, 0x5A, 0x00, 0x00, 0x01}, {0x02, 0x5A, 0x5A, 0x00, 0x00, 0x02}}};
    layout.alternate = img::Mac{0x02, 0x6E, 0x2B, 0x1A, 0x00, 0xAA};
    layout.deviceBlock = {{0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006}};
    layout.markedArea = true;
    layout.modules = {img::SubModule{}, img::SubModule{6, false}};
    return layout;
}

Board Start() {
    const std::vector<u8> t102 = Bytes(img::Make(Eeprom(img::NvmClass::T102)));
    const std::vector<u8> t104 = Bytes(img::Make(Eeprom(img::NvmClass::T104)));
    const std::vector<u8> t105 = kestrup_fuzz::XgbeFlash(img::NvmClass::T105);
    std::string text = "[machine]\nname = \"fuzz-xgbe\"\n";
    auto function = [&text](const char* chip, int bus, const char* file, size_t words) {
        text += "\n[[pci]]\naddress = \"0000:0" + std::to_string(bus) +
                ":00.0\"\nmodel = \"xgbe\"\nchip = \"" + chip + "\"\nnvm = \"" + file + "\"\n";
        // From the t104 on the NVM is the flash part, and the shadow RAM keeps the chip's own size.
        if (words != 0)
            text += "eeprom_words = " + std::to_string(words) + "\n";
    };
    function("t102", 3, "t102.nvm", t102.size() / 2);
    function("t104", 4, "t104.nvm", 0);
    function("t105", 5, "t105.nvm", 0);
    kestrup_fuzz::Boot(kTarget, text, {{"t102.nvm", t102}, {"t104.nvm", t104}, {"t105.nvm", t105}});
    Board board;
    const char* chips[] = {"t102", "t104", "t105"};
    for (u8 k = 0; k < 3; k++) {
        Controller& c = board.controllers[k];
        c.chip = chips[k];
        c.bus = static_cast<u8>(3 + k);
        c.handle = kestrup_fuzz::Open(kTarget, c.bus, 0, 0);
        c.model = dynamic_cast<hwasim::xgbe::XgbeModel*>(
            kestrup_fuzz::Machine().model(hwasim::Bdf{0, c.bus, 0, 0}));
        if (c.model == nullptr) {
            kestrup_fuzz::Fail(kTarget, std::string("no 10-gigabit model for the ") + c.chip);
        }
        c.nvm.assign(c.model->nvm().data(), c.model->nvm().data() + c.model->nvm().store().size());
    }
    return board;
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

// Every module of a combination image found lies inside it.
void ComboModules(const Controller& c, const std::vector<u8>& bytes) {
    const u32 length = static_cast<u32>(bytes.size());
    // One buffer of exactly the image's length, given the input's bytes afresh before every call: what a
    // call wrote into it never reaches the next.
    std::unique_ptr<u8[]> image = kestrup_fuzz::ExactCopy(bytes);
    for (u32 module = 0; module < kModules; module++) {
        std::copy(bytes.begin(), bytes.end(), image.get());
        kestrup_fuzz::CheckComboModule(kTarget, c.handle, image.get(), length, module);
    }
    std::copy(bytes.begin(), bytes.end(), image.get());
    (void)HwaValidateImageForUpdate(c.handle, kAllChecks, image.get(), length);
}

void EepromImage(const Controller& c, const std::vector<u16>& words, u8 mode, u32 categoryMask) {
    const u32 count = static_cast<u32>(words.size());
    std::unique_ptr<u16[]> image = kestrup_fuzz::ExactCopy(words);
    (void)HwaGetManageabilityChecksumCount(c.handle, image.get(), count);
    (void)HwaVerifyManageabilityChecksums(c.handle, image.get(), count);
    (void)HwaUpdateManageabilityChecksums(c.handle, image.get(), count);

    image = kestrup_fuzz::ExactCopy(words);
    std::vector<u16> rotated(words.size());
    for (size_t i = 0; i < words.size(); i++) {
        rotated[i] = words[(i + words.size() / 2) % words.size()];
    }
    std::unique_ptr<u16[]> current = kestrup_fuzz::ExactCopy(rotated);
    (void)HwaWriteEepromImageKeepConfig(c.handle, image.get(), count, FALSE, current.get(), categoryMask,
                                        nullptr, 0);

    kestrup_fuzz::PrepareInBuffer(c.handle, words, (mode & 4) != 0,
                                  (mode & 8) != 0 ? static_cast<u32>(c.nvm.size() / 2) : count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 0x20000) {
        return 0;
    }
    Board& board = TheBoard();
    const u8 mode = data[0];
    const u32 categoryMask = static_cast<u32>(data[1] | data[2] << 8);
    for (u32 k = 0; k < 3; k++) {
        if ((mode & 3) != 3 && (mode & 3) != k) {
            continue;
        }
        Controller& c = board.controllers[k];
        std::vector<u8> bytes(data + 3, data + size);
        if ((mode & 0x10) != 0) {
            if (size < 5) {
                continue;
            }
            const size_t at = 2 * static_cast<size_t>(data[3] | data[4] << 8);
            bytes = c.nvm;
            for (size_t i = 5; i < size && at + i - 5 < bytes.size(); i++) {
                bytes[at + i - 5] = data[i];
            }
        }
        const std::vector<u16> words = kestrup_fuzz::Words(bytes.data(), bytes.size());
        if (k != 0) {
            ComboModules(c, bytes);
        }
        EepromImage(c, words, mode, categoryMask);
        if (!std::equal(c.nvm.begin(), c.nvm.end(), c.model->nvm().data())) {
            kestrup_fuzz::Violated(kTarget, "a call that writes nothing changed the NVM");
        }
    }
    return 0;
}
