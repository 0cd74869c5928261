// Fuzz target: EEPROM images for a 10/100 board (a file a user hands over). The input's first byte chooses
// what is done, the rest is the image (little-endian words). Each run puts the image through
//   - the manageability checksum of the image: its count, its check and its update (in a copy of the
//     image, which must stay inside it);
//   - the preparation of the image in a buffer of the image's length or of the part's, with or without
//     the board's address;
// and, when the top four bits of the first byte are clear, writes it to the board's EEPROM with the
// board's words as the current content: a refused image changes nothing; an accepted one leaves an EEPROM
// whose checksum holds, that keeps the board's address (or takes the image's when bit 0 asks for it)
// and holds the image's words (the manageability checksum byte and the checksum word aside). The EEPROM
// is put back as it was after each write.
// The board: one 10/100 controller with the 256-word EEPROM and the manageability checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "fuzz_machine.h"
#include "hwastatus.h"
#include "hwasim/machine.h"
#include "mirdo/mirdo_model.h"

namespace {

constexpr const char* kTarget = "mirdo_eeprom_image";
constexpr u32 kWords = 256;
constexpr u16 kChecksumSum = 0xBABA;
constexpr u32 kAsfCrcWord = 247;
constexpr hwasim::Bdf kAt{0, 3, 0, 0};

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    hwasim::mirdo::MirdoModel* model = nullptr;
    std::vector<u16> words; // the EEPROM as the board came
};

std::vector<u16> Eeprom(const Board& board) {
    return kestrup_fuzz::ModelWords(*board.model, kWords);
}

Board Start() {
    kestrup_fuzz::Boot(kTarget, "[machine]\nname = \"fuzz-mirdo\"\n\n"
                                "[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"mirdo\"\nvendor = 0x6E2B\n"
                                "device = 0x7A1C\nrevision = 0x10\nclass = 0x020000\n"
                                "mac = \"00:AA:00:7A:1C:01\"\neeprom_words = 256\n");
    Board board;
    board.handle = kestrup_fuzz::Open(kTarget, 3, 0, 0);
    board.model = dynamic_cast<hwasim::mirdo::MirdoModel*>(kestrup_fuzz::Machine().model(kAt));
    if (board.model == nullptr) {
        kestrup_fuzz::Fail(kTarget, "no 10/100 model at 03:00.0");
    }
    board.words = Eeprom(board);
    return board;
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

void ImageChecks(const Board& board, const std::vector<u16>& image, u8 mode) {
    const u32 words = static_cast<u32>(image.size());
    std::unique_ptr<u16[]> copy = kestrup_fuzz::ExactCopy(image);
    (void)HwaGetManageabilityChecksumCount(board.handle, copy.get(), words);
    (void)HwaVerifyManageabilityChecksums(board.handle, copy.get(), words);
    (void)HwaUpdateManageabilityChecksums(board.handle, copy.get(), words);
    kestrup_fuzz::PrepareInBuffer(board.handle, image, (mode & 4) != 0, (mode & 2) != 0 ? kWords : words);
}

void Write(Board& board, const std::vector<u16>& image, u8 mode) {
    const u32 words = static_cast<u32>(image.size());
    const bool takeAddresses = (mode & 1) != 0;
    std::unique_ptr<u16[]> copy = kestrup_fuzz::ExactCopy(image);
    std::vector<u16> current = board.words;
    const HWA_STATUS status =
        HwaWriteEepromImage(board.handle, copy.get(), words, takeAddresses ? TRUE : FALSE, current.data());
    const std::vector<u16> after = Eeprom(board);
    if (status != HWA_SUCCESS) {
        if (after != board.words) {
            kestrup_fuzz::Violated(kTarget, "a refused image changed the EEPROM");
        }
        return;
    }
    u16 sum = 0;
    for (u16 word : after) {
        sum = static_cast<u16>(sum + word);
    }
    if (sum != kChecksumSum) {
        kestrup_fuzz::Violated(kTarget, "the checksum does not hold");
    }
    for (u32 i = 0; i + 1 < kWords; i++) {
        const bool address = i < 3;
        u16 want = board.words[i];
        if (i < words && (!address || takeAddresses)) {
            want = image[i];
        }
        const u16 mask = i == kAsfCrcWord ? 0x00FF : 0xFFFF;
        if ((after[i] & mask) != (want & mask)) {
            kestrup_fuzz::Violated(kTarget, "a word that is neither the image's nor the board's");
        }
    }
    // Back to the board's EEPROM for the next input.
    for (u32 i = 0; i < kWords; i++) {
        if (after[i] != board.words[i] && HwaWriteEeprom16(board.handle, i, board.words[i]) != HWA_SUCCESS) {
            kestrup_fuzz::Fail(kTarget, "the EEPROM cannot be put back");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 + 2 * 2 * kWords) {
        return 0;
    }
    Board& board = TheBoard();
    const u8 mode = data[0];
    const std::vector<u16> image = kestrup_fuzz::Words(data + 1, size - 1);
    ImageChecks(board, image, mode);
    if ((mode >> 4) == 0) {
        Write(board, image, mode);
    }
    return 0;
}
