// The fourth generation's (t105, t106_x, t106_a) flash as its firmware serves it through the host
// interface. The NVM image is the flash: byte n of the image is flash byte n, the shadow RAM's banks its
// first 32 KB (xgbe_nvm.cpp). Commands (addresses and counts most significant byte first):
//   0x30 read      bytes 4-7 the address, 8-9 the count (at most 1024); the reply has a 12-byte header
//                  whose length counts the bytes after its first dword, the data from byte 12
//   0x32 write     bytes 4-7 the address, 8-9 the count n (at most 1024), 10-11 reserved, n bytes from 12;
//                  a program only clears bits, as on the part
//   0x35 erase     bytes 4-7 a 4-KB aligned address, byte 8 the number of 4-KB sectors (1 or 3)
//   0x37 identify  the reply's bytes 4-7 the flash size, byte 8 bit 7 set when bytes 9-10 hold the part id
//   0x34 authenticate  byte 4 the module code; status 1 makes the module written into the free
//                  provisioning area current: its pointer word and the FPA's (0x40) are exchanged in the
//                  shadow RAM (the checksum word brought up to date when it held), which the firmware
//                  then copies into flash (a bank switch), so the old copy becomes the FPA
//   0x38 apply     the firmware switches to the authenticated firmware module, loads the shadow RAM again
//                  from the NVM and counts 0x15F40 up
//   0x39 update behaviour  the reply's byte 4
//   0x3A NVM configuration  byte 4 the Ex flag, bytes 8-9 the data bytes, the data from byte 12; kept
//                  for tests
// A write or an erase of the valid bank also changes the shadow RAM's copy of the words it touches. A write
// is one program cycle, an erase one cycle a 4-KB sector, for the power cut.
#include "common/nvm_image.h"
#include "xgbe/xgbe.h"
#include "xgbe/xgbe_nvm_checksum.h"

#include <algorithm>

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kWindow = 0x15800;
constexpr std::uint32_t kDataOffset = 12;
constexpr std::uint32_t kMaxTransfer = 1024;
constexpr std::uint32_t kWindowBytes = 1792;
constexpr std::uint32_t kSectorBytes = 4096;
constexpr std::uint8_t kStatusSuccess = 1;
constexpr std::uint8_t kStatusRefused = 0x03;
constexpr std::uint8_t kIdValid = 0x80;
constexpr std::uint16_t kFpaPointerWord = 0x40;

enum : std::uint8_t {
    kCmdRead = 0x30,
    kCmdWrite = 0x32,
    kCmdAuthenticate = 0x34,
    kCmdErase = 0x35,
    kCmdIdentify = 0x37,
    kCmdApply = 0x38,
    kCmdUpdateBehavior = 0x39,
    kCmdNvmConfig = 0x3A,
};

// The shadow-RAM pointer word of the module a 0x34 module code names (0: the code has none).
std::uint16_t PointerWordOfCode(std::uint8_t code) {
    switch (code) {
    case 1: // the firmware
        return 0x3A;
    case 0xFE: // the option ROM
        return 0x05;
    case 5:
        return 0x04;
    case 6:
        return 0x4D;
    default:
        return 0;
    }
}

constexpr Setting<XgbeSettings> kHicFlashSettings[] = {
    {.key = "fw_flash_id",
     .store = Into<&XgbeSettings::fwFlashId>,
     .def = 0xEF40,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "t105 on: the flash part id the firmware's flash information (command 0x37) reports (0: none, "
             "byte 8 bit 7 clear)"},
    {.key = "fw_update_behavior",
     .store = Into<&XgbeSettings::fwUpdateBehavior>,
     .def = 0,
     .min = 0,
     .max = 0x100,
     .help = "t105 on: the update behaviour the firmware answers command 0x39 with (3 allows a lower "
             "security revision; 0x100: the firmware does not know the command and answers status 3)"},
    {.key = "fw_authenticate_status",
     .store = Into<&XgbeSettings::fwAuthenticateStatus>,
     .def = 1,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "t105 on: the status the firmware answers a module authentication (command 0x34) with; only 1 "
             "makes the module current"},
    {.key = "fw_apply_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::fwApplyStuck>,
     .def = false,
     .help =
         "t105 on: the firmware never applies a firmware update (command 0x38): 0x15F40 does not count up"},
};

} // namespace

std::span<const Setting<XgbeSettings>> XgbeModel::hicFlashSettings() {
    return kHicFlashSettings;
}

std::uint32_t XgbeModel::firmwareFlashBytes() const {
    return nvm_.opened() ? std::uint32_t(nvm_.store().size()) : 0;
}

void XgbeModel::firmwareFlashChanged(std::uint32_t address, std::uint32_t bytes) {
    const std::uint32_t start = secondBank_ ? bankBytes() : 0;
    const std::uint32_t end = std::min(address + bytes, start + bankBytes());
    const std::span<const std::uint8_t> words = bank(secondBank_ ? 1 : 0);
    for (std::uint32_t at = std::max(address, start) & ~1u; at < end; at += 2)
        setShadowWord((at - start) / 2, common::ImageWord(words, (at - start) / 2));
}

bool XgbeModel::runFlashCommand() {
    if (!usesFirmwareNvm())
        return false;
    auto byteAt = [this](std::uint32_t i) {
        return std::uint8_t(regs_.peek(kWindow + (i & ~3u)) >> (8 * (i & 3u)));
    };
    auto be32 = [&byteAt](std::uint32_t i) {
        return std::uint32_t(byteAt(i)) << 24 | std::uint32_t(byteAt(i + 1)) << 16 |
               std::uint32_t(byteAt(i + 2)) << 8 | byteAt(i + 3);
    };
    auto putByte = [this](std::uint32_t i, std::uint8_t v) {
        const std::uint32_t at = kWindow + (i & ~3u);
        const std::uint32_t shift = 8 * (i & 3u);
        regs_.poke(at, (regs_.peek(at) & ~(0xFFu << shift)) | std::uint32_t(v) << shift);
    };
    const std::uint8_t command = byteAt(0);
    if (command < kCmdRead || command > kCmdNvmConfig)
        return false;
    const std::uint32_t size = firmwareFlashBytes();
    std::uint8_t* flash = nvm_.opened() ? nvm_.data() : nullptr;
    const bool answered = settings_.hiStatus == kStatusSuccess;
    std::uint8_t status = answered ? kStatusSuccess : std::uint8_t(settings_.hiStatus);
    std::uint32_t replyLength = 0; // bytes after the first dword
    FlashCommand record{command, 0, 0};
    switch (command) {
    case kCmdRead: {
        const std::uint32_t address = be32(4);
        const std::uint32_t bytes = std::uint32_t(byteAt(8)) << 8 | byteAt(9);
        record = {command, address, bytes};
        if (answered && (bytes == 0 || bytes > kMaxTransfer || address + bytes > size))
            status = kStatusRefused;
        const std::uint32_t data = status == kStatusSuccess ? bytes : 0;
        for (std::uint32_t i = 0; i < data; ++i)
            putByte(kDataOffset + i, flash[address + i]);
        // The long form: bits 10:8 of the length in bits 7:5 of the status byte.
        const std::uint32_t length = 8 + data;
        flashCommands_.push_back(record);
        regs_.poke(kWindow, std::uint32_t(command) | (length & 0xFF) << 8 |
                                (std::uint32_t(status & 0x0F) | (length >> 3 & 0xE0)) << 16);
        return true;
    }
    case kCmdWrite: {
        const std::uint32_t address = be32(4);
        const std::uint32_t bytes = std::uint32_t(byteAt(8)) << 8 | byteAt(9);
        record = {command, address, bytes};
        if (answered && (bytes == 0 || bytes > kMaxTransfer || address + bytes > size))
            status = kStatusRefused;
        if (status == kStatusSuccess) {
            std::vector<std::uint8_t> data(bytes);
            for (std::uint32_t i = 0; i < bytes; ++i)
                data[i] = byteAt(kDataOffset + i);
            if (programNvm(address, data))
                firmwareFlashChanged(address, bytes);
        }
        break;
    }
    case kCmdErase: {
        const std::uint32_t address = be32(4);
        const std::uint32_t sectors = byteAt(8);
        record = {command, address, sectors};
        if (answered && ((sectors != 1 && sectors != 3) || address % kSectorBytes != 0 ||
                         address + sectors * kSectorBytes > size))
            status = kStatusRefused;
        if (status == kStatusSuccess && eraseNvm(address, sectors * kSectorBytes))
            firmwareFlashChanged(address, sectors * kSectorBytes);
        break;
    }
    case kCmdIdentify:
        replyLength = 8;
        if (status == kStatusSuccess) {
            for (std::uint32_t i = 0; i < 4; ++i)
                putByte(4 + i, std::uint8_t(size >> (24 - 8 * i)));
            const std::uint16_t id = std::uint16_t(settings_.fwFlashId);
            putByte(8, id != 0 ? kIdValid : 0);
            putByte(9, std::uint8_t(id >> 8));
            putByte(10, std::uint8_t(id));
            putByte(11, 0);
        }
        break;
    case kCmdAuthenticate: {
        const std::uint8_t code = byteAt(4);
        record = {command, code, 0};
        if (status == kStatusSuccess)
            status = std::uint8_t(settings_.fwAuthenticateStatus);
        const std::uint16_t pointerWord = PointerWordOfCode(code);
        if (status == kStatusSuccess && pointerWord != 0) {
            // The checksum covers the exchanged words: a checksum that held before the exchange is brought
            // up to date before the copy, so no flash cycle of the copy holds an NVM that does not verify.
            const bool checksumHeld = shadowWord(kNvmChecksumWord) == NvmChecksumWord(shadowImage(), true);
            const std::uint16_t module = shadowWord(pointerWord);
            const std::uint16_t fpa = shadowWord(kFpaPointerWord);
            setShadowWord(pointerWord, fpa);
            setShadowWord(kFpaPointerWord, module);
            if (checksumHeld)
                setShadowWord(kNvmChecksumWord, NvmChecksumWord(shadowImage(), true));
            flashUpdate();
        }
        authenticated_ = status == kStatusSuccess ? code : -1;
        break;
    }
    case kCmdApply:
        // Only a firmware module that passed its authentication is switched to.
        if (authenticated_ == 1 && !settings_.fwApplyStuck) {
            // The new firmware starts from the NVM: what the shadow RAM held beyond it is gone.
            loadShadow();
            ++fwResets_; // 0x15F40 (xgbe_diag_hw.cpp)
        }
        authenticated_ = -1;
        break;
    case kCmdUpdateBehavior:
        replyLength = 4;
        if (status == kStatusSuccess && settings_.fwUpdateBehavior > 0xFF)
            status = kStatusRefused;
        if (status == kStatusSuccess) {
            putByte(4, std::uint8_t(settings_.fwUpdateBehavior));
            for (std::uint32_t i = 5; i < 8; ++i)
                putByte(i, 0);
        }
        break;
    case kCmdNvmConfig: {
        const std::uint32_t bytes = std::uint32_t(byteAt(8)) << 8 | byteAt(9);
        record = {command, byteAt(4), bytes};
        if (answered && kDataOffset + bytes > kWindowBytes)
            status = kStatusRefused;
        if (status == kStatusSuccess) {
            NvmConfigWrite write{byteAt(4) != 0, {}};
            for (std::uint32_t i = 0; i < bytes; ++i)
                write.data.push_back(byteAt(kDataOffset + i));
            nvmConfigWrites_.push_back(std::move(write));
        }
        break;
    }
    default:
        return false;
    }
    flashCommands_.push_back(record);
    regs_.poke(kWindow, std::uint32_t(command) | (replyLength & 0xFF) << 8 | std::uint32_t(status) << 16);
    return true;
}

} // namespace hwasim::xgbe
