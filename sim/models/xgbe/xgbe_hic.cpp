// The 10-gigabit model's management firmware as the host interface reaches it: the host writes a
// command record into the window and sets the pending bit; the firmware runs the command at once,
// writes its reply over the window, clears the pending bit and sets status valid. Commands: 0xDD the
// driver version, 0x31 shadow-RAM words read, 0x33 one word written, 0x36 the shadow RAM into the NVM, 0x0A
// the PHY token; the flash commands of the fourth generation: xgbe_hic_flash.cpp.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kWindow = 0x15800;
constexpr std::uint32_t kHicr = 0x15F00;
constexpr std::uint32_t kHicrEnabled = 1u << 0;
constexpr std::uint32_t kHicrPending = 1u << 1;
constexpr std::uint32_t kHicrStatusValid = 1u << 2;
constexpr std::uint8_t kCmdDriverVersion = 0xDD;
constexpr std::uint8_t kCmdShadowRamRead = 0x31;
constexpr std::uint8_t kCmdShadowRamWrite = 0x33;
constexpr std::uint8_t kCmdShadowRamDump = 0x36;       // the shadow RAM into the NVM
constexpr std::uint32_t kReadReplyData = kWindow + 12; // the words a 0x31 reply carries
constexpr std::uint32_t kReadMaxBytes = 1024;
constexpr std::uint8_t kStatusSuccess = 1;
constexpr std::uint8_t kStatusBadChecksum = 0x02;
constexpr std::uint8_t kStatusUnknownCommand = 0x03;
constexpr std::uint8_t kStatusFlashFailed = 0x04;
constexpr std::uint8_t kStatusTokenBusy = 0x80;
constexpr std::uint8_t kCmdPhyToken = 0x0A;
constexpr std::uint8_t kCmdSideBand = 0x0B;
constexpr std::uint8_t kCmdDisableRx = 0xDE;
constexpr std::uint8_t kCmdFwPhyActivity = 0x05; // xgbe_fwphy.cpp
constexpr std::uint32_t kRxControl = 0x03000;

constexpr Setting<XgbeSettings> kHicSettings[] = {
    {.key = "hi_reply_command",
     .store = Into<&XgbeSettings::hiReplyCommand>,
     .def = -1,
     .min = -1,
     .max = 0xFF,
     .hex = true,
     .help = "the command code every reply of the firmware names in its byte 0, whatever command ran (-1: "
             "the command run)"},
};

} // namespace

std::span<const Setting<XgbeSettings>> XgbeModel::hicSettings() {
    return kHicSettings;
}

std::uint32_t XgbeModel::hicrReset(unsigned) const {
    // The first generation has no management firmware and a virtual function no host interface.
    const Chip c = settings_.chip;
    const bool firmware =
        c == Chip::T102 || c == Chip::T104 || c == Chip::T105 || c == Chip::T106X || c == Chip::T106A;
    const bool present = firmware && !settings_.hiDisabled;
    return present ? kHicrEnabled : 0;
}

void XgbeModel::hicrWritten(RegisterAccess& a, std::uint32_t) {
    a.value = (a.value & ~kHicrEnabled) | hicrReset(0);
    if ((a.value & kHicrPending) == 0 || (a.value & kHicrEnabled) == 0)
        return;
    ++hostCommands_;
    regs_.poke(kHicr, a.value & ~kHicrStatusValid);
    // The refusals see the command by its code: the PHY token a grant, the shadow-RAM commands NVM cycles.
    const std::uint8_t command = std::uint8_t(regs_.peek(kWindow));
    const common::Transaction kind = command == kCmdPhyToken         ? common::Transaction::Grant
                                     : command == kCmdShadowRamRead  ? common::Transaction::NvmRead
                                     : command == kCmdShadowRamWrite ? common::Transaction::NvmWrite
                                     : command == kCmdShadowRamDump  ? common::Transaction::FlashProgram
                                                                     : common::Transaction::Command;
    const common::Verdict verdict = refusals_.pass(kind, command);
    if (common::Unanswered(verdict)) {
        a.value &= ~kHicrStatusValid; // pending for good
        return;
    }
    // A refusal's status: the token busy, an NVM command's flash failure, any other command unknown.
    const std::uint8_t refusal = kind == common::Transaction::Grant     ? kStatusTokenBusy
                                 : kind == common::Transaction::Command ? kStatusUnknownCommand
                                                                        : kStatusFlashFailed;
    if (verdict != common::Verdict::Refuse)
        runHostCommand();
    if (verdict == common::Verdict::Refuse || verdict == common::Verdict::LandThenFail)
        regs_.poke(kWindow, std::uint32_t(command) | std::uint32_t(refusal) << 16);
    if (settings_.hiReplyCommand >= 0)
        regs_.poke(kWindow, (regs_.peek(kWindow) & ~0xFFu) | std::uint32_t(settings_.hiReplyCommand));
    a.value &= ~kHicrStatusValid;
    if (!settings_.hiStuck)
        a.value &= ~kHicrPending;
    if (!settings_.hiNoStatusValid)
        a.value |= kHicrStatusValid;
}

void XgbeModel::runHostCommand() {
    auto byteAt = [this](std::uint32_t i) {
        return std::uint8_t(regs_.peek(kWindow + (i & ~3u)) >> (8 * (i & 3u)));
    };
    if (runFlashCommand())
        return;
    const std::uint8_t command = byteAt(0);
    const std::uint8_t length = byteAt(1);
    std::uint8_t status = kStatusSuccess;
    if (command == kCmdDriverVersion) {
        std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < 4u + length; ++i)
            sum = std::uint8_t(sum + byteAt(i));
        if (sum != 0 || length < 5) {
            status = kStatusBadChecksum;
        } else if (settings_.hiStatus == kStatusSuccess) {
            driverVersion_ = DriverVersion{byteAt(4), byteAt(8), byteAt(7), byteAt(6), byteAt(5)};
            driverString_.clear();
            for (std::uint32_t i = 9; i < 4u + length; ++i)
                driverString_.push_back(char(byteAt(i)));
            ++driverVersions_;
        }
    } else if (command == kCmdShadowRamRead) {
        // Bytes 4-7 the byte address and 8-9 the byte count, most significant first; the reply has a
        // 12-byte header whose length counts the bytes after its first dword (bits 10:8 of it in bits
        // 7:5 of the status byte) and the words from 0x1580C on, two to a dword, low word first.
        const std::uint32_t address = std::uint32_t(byteAt(4)) << 24 | std::uint32_t(byteAt(5)) << 16 |
                                      std::uint32_t(byteAt(6)) << 8 | byteAt(7);
        const std::uint32_t bytes = std::uint32_t(byteAt(8)) << 8 | byteAt(9);
        std::uint8_t result = kStatusSuccess;
        if (settings_.hiStatus != kStatusSuccess)
            result = std::uint8_t(settings_.hiStatus);
        else if (bytes == 0 || bytes > kReadMaxBytes || (address | bytes) & 1u)
            result = kStatusUnknownCommand;
        const std::uint32_t words = result == kStatusSuccess ? bytes / 2 : 0;
        for (std::uint32_t k = 0; k < words; k += 2) {
            auto word = [this, address](std::uint32_t i) {
                return std::uint32_t(shadowWord(address / 2 + i));
            };
            regs_.poke(kReadReplyData + 2 * k, word(k) | (k + 1 < words ? word(k + 1) << 16 : 0));
        }
        const std::uint32_t length = 8 + words * 2;
        regs_.poke(kWindow, std::uint32_t(command) | (length & 0xFF) << 8 |
                                (std::uint32_t(result & 0x0F) | (length >> 3 & 0xE0)) << 16);
        regs_.poke(kWindow + 4, address);
        regs_.poke(kWindow + 8, bytes);
        return;
    } else if (command == kCmdShadowRamWrite) {
        // Bytes 4-7 the byte address and 8-9 the byte count (2), most significant first; bytes 12-13 the
        // word, low byte first.
        const std::uint32_t address = std::uint32_t(byteAt(4)) << 24 | std::uint32_t(byteAt(5)) << 16 |
                                      std::uint32_t(byteAt(6)) << 8 | byteAt(7);
        const std::uint32_t bytes = std::uint32_t(byteAt(8)) << 8 | byteAt(9);
        if (bytes != 2 || (address & 1u) != 0 || address / 2 >= shadow_.size())
            status = kStatusUnknownCommand;
        else if (nvmWriteFails(address / 2))
            status = kStatusFlashFailed;
        else if (settings_.hiStatus == kStatusSuccess)
            setShadowWord(address / 2, std::uint16_t(byteAt(12) | byteAt(13) << 8));
    } else if (command == kCmdSideBand) {
        // Byte 5 write (1) or read (0), bytes 6-7 the register, bytes 10-13 the data; a read answers the
        // value in bytes 4-7, all most significant first.
        const std::uint32_t reg = std::uint32_t(byteAt(6)) << 8 | byteAt(7);
        if (settings_.hiStatus == kStatusSuccess && byteAt(5) == 1) {
            sideBandWritten(reg, std::uint32_t(byteAt(10)) << 24 | std::uint32_t(byteAt(11)) << 16 |
                                     std::uint32_t(byteAt(12)) << 8 | byteAt(13));
        } else if (settings_.hiStatus == kStatusSuccess) {
            const std::uint32_t v = sideBandValue(reg);
            regs_.poke(kWindow, std::uint32_t(command) | 4u << 8 | std::uint32_t(kStatusSuccess) << 16);
            regs_.poke(kWindow + 4,
                       (v >> 24) | (v >> 16 & 0xFF) << 8 | (v >> 8 & 0xFF) << 16 | (v & 0xFF) << 24);
            return;
        }
    } else if (command == kCmdFwPhyActivity) {
        runFwPhyActivity();
        return;
    } else if (command == kCmdDisableRx) {
        if (settings_.hiStatus == kStatusSuccess)
            regs_.poke(kRxControl, regs_.peek(kRxControl) & ~1u);
    } else if (command == kCmdPhyToken) {
        // Byte 4 the port, byte 5 0 to take the token, 1 to give it back.
        const std::uint8_t port = byteAt(4);
        if (byteAt(5) == 0) {
            if (settings_.phyTokenHeld || (phyTokenHolder_ >= 0 && phyTokenHolder_ != port))
                status = kStatusTokenBusy;
            else
                phyTokenHolder_ = port;
        } else if (phyTokenHolder_ == port) {
            phyTokenHolder_ = -1;
        }
        ++phyTokenCommands_;
    } else if (command == kCmdShadowRamDump) {
        if (settings_.flashUpdateStuck)
            status = kStatusFlashFailed;
        else if (settings_.hiStatus == kStatusSuccess)
            flashUpdate();
    } else {
        status = kStatusUnknownCommand;
    }
    if (settings_.hiStatus != kStatusSuccess)
        status = std::uint8_t(settings_.hiStatus);
    // The reply: the command code, no data, the status byte.
    regs_.poke(kWindow, std::uint32_t(command) | std::uint32_t(status) << 16);
}

} // namespace hwasim::xgbe
