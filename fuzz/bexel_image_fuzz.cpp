// Fuzz target: EEPROM and flash images for a Bexel board (files a user hands over). The input's first byte
// chooses what is done, the rest is the image.
//   - Bit 7 clear: an EEPROM image (little-endian words). It is prepared in a buffer of its own length or
//     of the part's (the board's address put where the image's section table places section 2), and,
//     when bits 6:4 are clear, written to the EEPROM with the board's words as the current content, the
//     image's address taken when bit 0 is set. A refused image changes nothing; an accepted one leaves an
//     EEPROM that an adapter opened afresh (which walks the section table anew) finds with a good
//     section-2 checksum and, unless the image's address was taken, the board's address.
//   - Bit 7 set: a flash image (bytes), written to the flash: a refused image changes nothing, an accepted
//     one is in the flash byte for byte.
// The EEPROM and the flash are put back as they were after each write.
// The board: port 0 of a Bexel adapter with its 1024-word EEPROM and 1 MB SPI flash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "bexel/bexel_model.h"
#include "common/flash_chips.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwastatus.h"
#include "module4/bexel_i.h"
#include "hwasim/machine.h"

namespace {

constexpr const char* kTarget = "bexel_image";
constexpr u32 kWords = 1024;
constexpr hwasim::Bdf kAt{0, 5, 0, 0};

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    hwasim::bexel::BexelModel* model = nullptr;
    std::vector<u16> words; // the EEPROM as the board came
    std::vector<u8> flash;  // the flash as the board came
    u8 address[6] = {};     // the board's address
};

std::vector<u16> Eeprom(const Board& board) {
    return kestrup_fuzz::ModelWords(*board.model, kWords);
}

HWA_ADAPTER_HANDLE OpenPort() {
    return kestrup_fuzz::Open(kTarget, 5, 0, 0);
}

Board Start() {
    kestrup_fuzz::Boot(kTarget, "[machine]\nname = \"fuzz-bexel\"\n\n"
                                "[[pci]]\naddress = \"0000:05:00.0\"\nmodel = \"bexel\"\nvendor = 0x1678\n"
                                "device = 0x0711\nrevision = 0x01\nclass = 0x020000\n"
                                "mac = \"00:1B:78:00:10:00\"\n");
    Board board;
    board.handle = OpenPort();
    board.model = dynamic_cast<hwasim::bexel::BexelModel*>(kestrup_fuzz::Machine().model(kAt));
    if (board.model == nullptr || board.model->flash() == nullptr) {
        kestrup_fuzz::Fail(kTarget, "no Bexel model with a flash at 05:00.0");
    }
    board.words = Eeprom(board);
    const std::span<u8> flash = board.model->flash()->memory();
    board.flash.assign(flash.begin(), flash.end());
    if (HwaReadAdapterMacAddress(board.handle, board.address) != HWA_SUCCESS) {
        kestrup_fuzz::Fail(kTarget, "the board's address does not read");
    }
    if (_HwaBexelVerifyEepromChecksum(board.handle) != HWA_SUCCESS) {
        kestrup_fuzz::Fail(kTarget, "the board's EEPROM does not verify");
    }
    return board;
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

void PutEepromBack(Board& board) {
    const std::vector<u16> now = Eeprom(board);
    for (u32 i = 0; i < kWords; i++) {
        if (now[i] != board.words[i] && HwaWriteEeprom16(board.handle, i, board.words[i]) != HWA_SUCCESS) {
            kestrup_fuzz::Fail(kTarget, "the EEPROM cannot be put back");
        }
    }
    if (Eeprom(board) != board.words) {
        kestrup_fuzz::Fail(kTarget, "the EEPROM is not back as it was");
    }
}

void EepromImage(Board& board, const std::vector<u16>& image, u8 mode) {
    const u32 words = static_cast<u32>(image.size());
    kestrup_fuzz::PrepareInBuffer(board.handle, image, (mode & 4) != 0, (mode & 2) != 0 ? kWords : words);
    if ((mode & 0x70) != 0) {
        return;
    }
    const bool takeAddresses = (mode & 1) != 0;
    std::unique_ptr<u16[]> copy = kestrup_fuzz::ExactCopy(image);
    std::vector<u16> current = board.words;
    const HWA_ADAPTER_HANDLE writer = OpenPort();
    const HWA_STATUS status =
        HwaWriteEepromImage(writer, copy.get(), words, takeAddresses ? TRUE : FALSE, current.data());
    (void)HwaReleaseAdapter(writer);
    if (status != HWA_SUCCESS) {
        if (Eeprom(board) != board.words) {
            kestrup_fuzz::Violated(kTarget, "a refused image changed the EEPROM");
        }
        return;
    }
    const HWA_ADAPTER_HANDLE reader = OpenPort();
    if (_HwaBexelVerifyEepromChecksum(reader) != HWA_SUCCESS) {
        kestrup_fuzz::Violated(kTarget, "the written EEPROM does not verify");
    }
    u8 address[6] = {};
    if (!takeAddresses && (HwaReadAdapterMacAddress(reader, address) != HWA_SUCCESS ||
                           std::memcmp(address, board.address, 6) != 0)) {
        kestrup_fuzz::Violated(kTarget, "the board's address is lost");
    }
    (void)HwaReleaseAdapter(reader);
    PutEepromBack(board);
}

void FlashImage(Board& board, const uint8_t* bytes, size_t length) {
    std::vector<u8> image(bytes, bytes + length);
    std::unique_ptr<u8[]> copy = kestrup_fuzz::ExactCopy(image);
    const HWA_STATUS status = HwaWriteFlashImage(board.handle, copy.get(), static_cast<u32>(length), nullptr);
    const std::span<u8> flash = board.model->flash()->memory();
    if (status != HWA_SUCCESS) {
        if (!std::equal(flash.begin(), flash.end(), board.flash.begin(), board.flash.end())) {
            kestrup_fuzz::Violated(kTarget, "a refused image changed the flash");
        }
    } else if (length > flash.size() || !std::equal(image.begin(), image.end(), flash.begin())) {
        kestrup_fuzz::Violated(kTarget, "the flash does not hold the image");
    }
    std::copy(board.flash.begin(), board.flash.end(), flash.begin());
    board.model->flash()->clearCommands();
    board.model->clearFlashCommands();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 + 2 * 2 * kWords) {
        return 0;
    }
    Board& board = TheBoard();
    const u8 mode = data[0];
    if ((mode & 0x80) != 0) {
        FlashImage(board, data + 1, size - 1);
        return 0;
    }
    EepromImage(board, kestrup_fuzz::Words(data + 1, size - 1), mode);
    return 0;
}
