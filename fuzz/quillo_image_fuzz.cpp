// Fuzz target: 40-gigabit NVM images (files a user hands over) on a board with three controllers of the
// family, each with a flash of 4 MB laid out by the model's image maker: a second-generation controller
// with a structured NVM, a first-generation one with a structured NVM, and a second-generation one with a
// flat NVM. The input:
//   byte 0      bits 1:0 the controller (structured second generation, structured first generation, flat,
//               or all three); bit 2 the image is the controller's own flash with the rest of the input
//               laid over it at the byte offset in bytes 1-3, else the rest is the image; bit 3 (with bit 2)
//               the image is cut to the length in the three bytes after the offset; bit 4 a layout
//               transition runs meanwhile
//   the rest    the image bytes (laid over the flash, or the whole image)
// Each run puts the image through what reads it without writing the board: every module located in the
// image (a module found lies wholly inside it) and its size from the image, the flat-NVM test, the
// validation with every check, the adaptive-NVM probe, the EMP pre-update without the caller's
// permission and the choice of update; and the board's flash must be as it was. Every image is held at
// exactly its length, so the address sanitizer stops the run on a read past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_validate.h"
#include "module5/quillo_i.h"
#include "module5/quillo_image_update.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_flash_image.h"

namespace {

namespace img = hwasim::quillo::image;

constexpr const char* kTarget = "quillo_image";
constexpr u32 kFlashBytes = 0x400000;
constexpr u32 kModules = 37; // every library module number the family could be asked for

struct Controller {
    u8 bus = 0;
    HWA_ADAPTER_HANDLE handle = nullptr;
    hwasim::quillo::QuilloModel* model = nullptr;
    std::vector<u8> flash; // as the board came
};

struct Board {
    Controller controllers[3];
};

// The model behind each opened adapter, for the stand-in reads below.
std::vector<std::pair<HWA_ADAPTER_HANDLE, hwasim::quillo::QuilloModel*>>& Models() {
    static std::vector<std::pair<HWA_ADAPTER_HANDLE, hwasim::quillo::QuilloModel*>> models;
    return models;
}
hwasim::quillo::QuilloModel& ModelOf(HWA_ADAPTER_HANDLE handle) {
    for (const auto& [h, model] : Models()) {
        if (h == handle) {
            return *model;
        }
    }
    kestrup_fuzz::Fail(kTarget, "a handle the board did not open");
}

// Until the module engine and the window's flash reads are in the table, the bytes the firmware would give:
// the flash at the offset.
HWA_STATUS ReadFlashWord(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    const auto flash = ModelOf(handle).flash();
    if ((u64)offset + 2 > flash.size()) {
        return HWA_FLASH_INDEX_BAD;
    }
    *value = (u16)(flash[offset] | flash[offset + 1] << 8);
    return HWA_SUCCESS;
}
HWA_STATUS ReadModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length) {
    u32 start = 0;
    const HWA_STATUS status = HwaGetFlashModuleOffset(handle, module, &start);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const auto flash = ModelOf(handle).flash();
    if ((u64)start + offset + length > flash.size()) {
        return HWA_FLASH_INDEX_BAD;
    }
    std::memcpy(buffer, flash.data() + start + offset, length);
    return HWA_SUCCESS;
}

Board Start() {
    img::Layout second = img::StructuredLayout(img::Generation::Second, QUILLO_DEV_ID_G2_QSFP);
    img::Layout first = img::StructuredLayout(img::Generation::First, QUILLO_DEV_ID_G1_EMU_PF);
    img::Layout flat = img::FlatLayout(QUILLO_DEV_ID_G2_QSFP);
    for (img::Layout* layout : {&second, &first, &flat}) {
        layout->flashBytes = kFlashBytes;
    }
    const std::vector<u8> images[3] = {img::MakeFlash(second), img::MakeFlash(first), img::MakeFlash(flat)};
    const u16 devices[3] = {QUILLO_DEV_ID_G2_QSFP, QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_G2_QSFP};
    std::string text = "[machine]\nname = \"fuzz-quillo\"\n";
    std::vector<kestrup_fuzz::MachineFile> files;
    for (int k = 0; k < 3; k++) {
        const std::string file = "quillo" + std::to_string(k) + ".nvm";
        char device[8];
        std::snprintf(device, sizeof device, "0x%04X", devices[k]);
        // Revision 0: the second generation reads the layouts' map version as the new map.
        text += "\n[[pci]]\naddress = \"0000:0" + std::to_string(3 + k) +
                ":00.0\"\nmodel = \"quillo\"\nvendor = 0x6E2B\ndevice = " + device +
                "\nrevision = 0x00\nclass = 0x020000\nnvm = \"" + file + "\"\nflash_bytes = \"4M\"\n";
        files.push_back({file, images[k]});
    }
    kestrup_fuzz::Boot(kTarget, text, files);
    Board board;
    for (u8 k = 0; k < 3; k++) {
        Controller& c = board.controllers[k];
        c.bus = static_cast<u8>(3 + k);
        c.handle = kestrup_fuzz::Open(kTarget, c.bus, 0, 0);
        c.model = dynamic_cast<hwasim::quillo::QuilloModel*>(
            kestrup_fuzz::Machine().model(hwasim::Bdf{0, c.bus, 0, 0}));
        if (c.model == nullptr) {
            kestrup_fuzz::Fail(kTarget, "no 40-gigabit model on the board");
        }
        Models().push_back({c.handle, c.model});
        HWA_ADAPTER_FUNCTIONS& ops = _HwaAdapterOf(c.handle)->Functions;
        if (ops.ReadFlash16 == nullptr) {
            ops.ReadFlash16 = ReadFlashWord;
        }
        if (ops.ReadFlashModule == nullptr) {
            ops.ReadFlashModule = ReadModule;
        }
        c.flash.assign(c.model->flash().begin(), c.model->flash().end());
        if (c.flash != images[k]) {
            kestrup_fuzz::Fail(kTarget, "the board's flash is not the image it was given");
        }
    }
    return board;
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

u32 Get24(const uint8_t* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16;
}

void RunImage(const Controller& c, const std::vector<u8>& bytes) {
    const u32 length = static_cast<u32>(bytes.size());
    // A buffer of at least one byte, so that an empty image is still a pointer the calls may not read; none
    // of the calls writes the image, so one copy serves them all.
    std::unique_ptr<u8[]> image = kestrup_fuzz::ExactCopy(bytes.empty() ? std::vector<u8>{0} : bytes);
    for (u32 module = 0; module < kModules; module++) {
        kestrup_fuzz::CheckComboModule(kTarget, c.handle, image.get(), length, module);
    }
    BOOLEAN flag = FALSE;
    BOOLEAN other = FALSE;
    (void)_HwaQuilloIsFlatNvm(c.handle, &flag, image.get(), length);
    (void)HwaValidateImageForUpdate(c.handle, 0xFFFFFFFF, image.get(), length);
    (void)HwaValidateImageForUpdate(c.handle, 0, image.get(), length);
    (void)_HwaQuilloIsAdaptiveNvmEnabled(c.handle, image.get(), length, &flag, &other);
    (void)_HwaQuilloPreUpdateEmpImage(c.handle, image.get(), length, 0);
    u32 type = 0;
    (void)_HwaQuilloGetImageUpdateType(c.handle, &type, image.get(), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x20000) {
        return 0;
    }
    Board& board = TheBoard();
    const u8 mode = data[0];
    const bool overlay = (mode & 0x4) != 0;
    const bool cut = overlay && (mode & 0x8) != 0;
    const size_t header = 1 + (overlay ? 3 : 0) + (cut ? 3 : 0);
    if (size < header) {
        return 0;
    }
    for (u32 k = 0; k < 3; k++) {
        if ((mode & 3) != 3 && (mode & 3) != k) {
            continue;
        }
        Controller& c = board.controllers[k];
        std::vector<u8> bytes(data + header, data + size);
        if (overlay) {
            const size_t at = Get24(data + 1);
            std::vector<u8> image = c.flash;
            for (size_t i = 0; i < bytes.size() && at + i < image.size(); i++) {
                image[at + i] = bytes[i];
            }
            if (cut) {
                image.resize(std::min<size_t>(image.size(), Get24(data + 4)));
            }
            bytes = std::move(image);
        }
        _HwaQuilloInterfaceOf(c.handle)->NvmTransitionInProgress = (mode & 0x10) != 0 ? 1 : 0;
        RunImage(c, bytes);
        _HwaQuilloInterfaceOf(c.handle)->NvmTransitionInProgress = 0;
        if (!std::equal(c.flash.begin(), c.flash.end(), c.model->flash().begin())) {
            kestrup_fuzz::Violated(kTarget, "a call that writes nothing changed the flash");
        }
    }
    return 0;
}
