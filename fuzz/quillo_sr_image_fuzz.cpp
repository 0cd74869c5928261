// Fuzz target: 40-gigabit shadow-RAM images (a new image and the current one a caller hands over) on a
// board with a first- and a second-generation controller, each with a small shadow RAM that has every
// protected block. The input:
//   byte 0      bit 0 the controller (first or second generation); bit 1 a current image is given; bits
//               7:2 the protected-block type mask's kinds (bit 2: 64, bit 3: 128, bit 4: 4096, others:
//               all of them)
//   bytes 1-2   the current image's length in words (little-endian)
//   the rest    the new image's words, then the current image's (what there is of it)
// Each run puts the images through what reads them without writing the board: the protected blocks sized,
// read and merged over both images, the keep-config merge without the write, the copy into a buffer with
// and without the device's addresses, and the pointer words; the board's flash and shadow RAM must be as
// they were. Every image is held at exactly its length, so the address sanitizer stops the run on a read
// past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_sr_image.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_protected.h"
#include "quillo/quillo.h"

namespace {

constexpr const char* kTarget = "quillo_sr_image";
constexpr u32 kSrWords = 2048;
constexpr u32 kFlashBytes = 0x200000;

struct Controller {
    HWA_ADAPTER_HANDLE handle = nullptr;
    hwasim::quillo::QuilloModel* model = nullptr;
    std::vector<u8> flash;
    std::vector<u16> sr;
};

struct Board {
    Controller controllers[2];
};

// The board's SR: every protected block present, at places inside it.
std::vector<u8> BoardFlash() {
    using hwasim::quillo::QuilloModel;
    std::vector<u8> flash = QuilloModel::DefaultFlash(kFlashBytes, kSrWords);
    std::vector<u16> sr(kSrWords);
    for (u32 i = 0; i < kSrWords; i++) {
        sr[i] = (u16)(flash[2 * i] | flash[2 * i + 1] << 8);
    }
    const std::pair<u32, u16> words[] = {{0x17, 0x60}, {0x61, 0x10},   {0x30, 0x70}, {0x70, 3}, {0x31, 0x78},
                                         {0x78, 0},    {0x33, 0x3333}, {0x37, 0x80}, {0x80, 5}};
    for (const auto& [word, value] : words) {
        sr[word] = value;
    }
    sr[hwasim::quillo::nvm::kChecksumWord] = QuilloModel::ChecksumOf(sr);
    for (u32 i = 0; i < kSrWords; i++) {
        flash[2 * i] = (u8)sr[i];
        flash[2 * i + 1] = (u8)(sr[i] >> 8);
    }
    return flash;
}

Board Start() {
    const u16 devices[2] = {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_G2_QSFP};
    std::string text = "[machine]\nname = \"fuzz-quillo-sr\"\n";
    std::vector<kestrup_fuzz::MachineFile> files;
    const std::vector<u8> flash = BoardFlash();
    for (int k = 0; k < 2; k++) {
        const std::string file = "quillo" + std::to_string(k) + ".nvm";
        char device[8];
        std::snprintf(device, sizeof device, "0x%04X", devices[k]);
        text += "\n[[pci]]\naddress = \"0000:0" + std::to_string(3 + k) +
                ":00.0\"\nmodel = \"quillo\"\nvendor = 0x6E2B\ndevice = " + device +
                "\nclass = 0x020000\nnvm = \"" + file + "\"\nflash_bytes = \"2M\"\nsr_words = 2048\n";
        files.push_back({file, flash});
    }
    kestrup_fuzz::Boot(kTarget, text, files);
    Board board;
    for (u8 k = 0; k < 2; k++) {
        Controller& c = board.controllers[k];
        c.handle = kestrup_fuzz::Open(kTarget, (u32)(3 + k), 0, 0);
        c.model = dynamic_cast<hwasim::quillo::QuilloModel*>(
            kestrup_fuzz::Machine().model(hwasim::Bdf{0, (u8)(3 + k), 0, 0}));
        if (c.model == nullptr) {
            kestrup_fuzz::Fail(kTarget, "no 40-gigabit model on the board");
        }
        c.flash.assign(c.model->flash().begin(), c.model->flash().end());
        c.sr.assign(c.model->shadowRam().begin(), c.model->shadowRam().end());
    }
    return board;
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

u32 MaskOf(u8 mode) {
    u32 mask = 0;
    mask |= (mode & 0x04) != 0 ? QUILLO_PROTECTED_KIND_64 : 0;
    mask |= (mode & 0x08) != 0 ? QUILLO_PROTECTED_KIND_128 : 0;
    mask |= (mode & 0x10) != 0 ? QUILLO_PROTECTED_KIND_4096 : 0;
    return (mode & 0xE0) != 0 ? 0xFFFFFFFFu : mask;
}

// The blocks over `image` sized, read into buffers and merged into `target`; every step bounded by the
// lengths it is given.
void WalkBlocks(quillo_hw* hw, u32 mask, const std::vector<u16>& from, std::vector<u16>& target) {
    std::unique_ptr<u16[]> source = kestrup_fuzz::ExactCopy(from.empty() ? std::vector<u16>{0} : from);
    const u32 words = (u32)from.size();
    u16 count = 0;
    if (quillo_get_protected_blocks(hw, NULL, &count, mask, source.get(), words) != QUILLO_STATUS_OK) {
        return;
    }
    std::vector<quillo_protected_block> blocks(count + 1u);
    u16 capacity = count;
    (void)quillo_get_protected_blocks(hw, blocks.data(), &capacity, mask, source.get(), words);
    std::vector<std::unique_ptr<u16[]>> saved;
    for (u16 i = 0; i < count; i++) {
        saved.emplace_back(new u16[blocks[i].length + 1u]());
        blocks[i].save_buffer = saved.back().get();
    }
    if (quillo_read_protected_blocks(hw, blocks.data(), count, source.get(), words) != QUILLO_STATUS_OK) {
        return;
    }
    std::unique_ptr<u16[]> into = kestrup_fuzz::ExactCopy(target.empty() ? std::vector<u16>{0} : target);
    (void)quillo_write_protected_blocks(hw, blocks.data(), count, into.get(), (u32)target.size());
    std::copy(into.get(), into.get() + target.size(), target.begin());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 0x4000) {
        return 0;
    }
    Board& board = TheBoard();
    const u8 mode = data[0];
    Controller& c = board.controllers[mode & 1];
    const bool withCurrent = (mode & 2) != 0;
    const std::vector<u16> words = kestrup_fuzz::Words(data + 3, size - 3);
    const size_t currentWords = std::min<size_t>((size_t)(data[1] | data[2] << 8), words.size());
    std::vector<u16> image(words.begin(), words.end() - (long)currentWords);
    const std::vector<u16> current(words.end() - (long)currentWords, words.end());
    const u32 mask = MaskOf(mode);
    quillo_hw* hw = &_HwaQuilloHeadOf(c.handle)->hw;

    WalkBlocks(hw, mask, current, image);
    WalkBlocks(hw, mask, image, image);
    {
        std::unique_ptr<u16[]> fresh = kestrup_fuzz::ExactCopy(image.empty() ? std::vector<u16>{0} : image);
        std::unique_ptr<u16[]> now = kestrup_fuzz::ExactCopy(current.empty() ? std::vector<u16>{0} : current);
        (void)_HwaQuilloWriteShadowRamImageKeepConfigEx(c.handle, fresh.get(), (u32)image.size(), FALSE,
                                                        withCurrent ? now.get() : NULL, (u32)current.size(),
                                                        mask, NULL, 0);
    }
    if (!image.empty()) {
        kestrup_fuzz::PrepareInBuffer(c.handle, image, true, (u32)image.size() / 2);
        kestrup_fuzz::PrepareInBuffer(c.handle, image, false, (u32)image.size() + 1);
        std::unique_ptr<u16[]> pointers = kestrup_fuzz::ExactCopy(image);
        _HwaQuilloWritePointersToImage(c.handle, pointers.get(), (u32)image.size());
    }
    if (!std::equal(c.flash.begin(), c.flash.end(), c.model->flash().begin())) {
        kestrup_fuzz::Violated(kTarget, "a call that writes nothing changed the flash");
    }
    if (!std::equal(c.sr.begin(), c.sr.end(), c.model->shadowRam().begin())) {
        kestrup_fuzz::Violated(kTarget, "a call that writes nothing changed the shadow RAM");
    }
    return 0;
}
