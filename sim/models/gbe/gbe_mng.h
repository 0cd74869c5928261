// The manageability firmware of a gigabit controller as the host sees it: its host interface, the
// DHCP cookie it keeps, and the reset and load of a new firmware image, as rows of the MAC's register
// file (GbeMng::registerRows, gbe_mng.cpp). FWSM (0x5B54) and MANC (0x5820) are the MAC's rows
// (gbe_mac.h); the firmware changes FWSM when it is reset.
//
//   FW_RESET_STS 0x1500   read only, cleared by a read: bit 18 is set once a firmware reset completed
//   HOST_IF_RAM 0x8800    0x700 bytes of host-interface RAM (448 dwords). The DHCP cookie sits at byte
//                         0x6F0: signature "ZUXO" (0x4F58555A), status byte 4 (bit 0: the firmware wants
//                         transmit filtering), checksum byte 15 (the 16 bytes sum to 0). While the
//                         loader waits for an image the window shows the 1 KiB page of firmware memory
//                         that HOST_IF_PAGE names
//   HICR 0x8F00           bit 0 host interface enabled and bit 9 firmware load allowed (read only, from
//                         `hicr`); bit 1 command: a written 1 hands the RAM to the firmware, which
//                         clears the bit when it took the command (`host_if_reply_us`); bit 2 status
//                         valid (read only): set with the reply (`host_if_status_valid`), cleared when
//                         the next command is handed over. Bit 7 with bit 6 set (in the same write or
//                         left by the one before) resets the firmware (both self-clearing)
//   HOST_IF_PAGE 0x8F40   the firmware-memory address of the page the RAM window shows while loading
//                         (0x10000 + n * 0x400 for page n of a 64 KiB image)
//
// Commands: the RAM from byte 0 holds an 8-byte header (byte 0 command id, byte 1 checksum, bytes 6-7
// the payload length, little-endian) and the payload. The firmware answers in place: byte 2 becomes
// the return status (1 done, 2 bad checksum: header and payload do not sum to 0), byte 1 is set again so
// that the reply sums to 0, and the payload stays. A DHCP payload command (id 0x40) hands the payload
// to the firmware (dhcpPayloads()).
//
// Firmware reset and load: a write with bits 6 and 7 of HICR resets the firmware; `fw_reset_us` later
// FW_RESET_STS bit 18 sets and FWSM shows the loader (mode 4 in bits 3:1, bit 15 valid). The loader
// takes the image through the RAM window page by page; a command (HICR bit 1) starts it, and
// `host_if_reply_us` later the bit clears and the new firmware runs (FWSM stays mode 4 and valid).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kFwResetSts = 0x1500;
constexpr std::uint32_t kHostIfRam = 0x8800;
constexpr std::uint32_t kHicr = 0x8F00;
constexpr std::uint32_t kHostIfPage = 0x8F40;

constexpr std::uint32_t kFwResetDone = 1u << 18;
constexpr std::uint32_t kHicrEnable = 1u << 0;
constexpr std::uint32_t kHicrCommand = 1u << 1;
constexpr std::uint32_t kHicrStatusValid = 1u << 2;
constexpr std::uint32_t kHicrFwResetEnable = 1u << 6;
constexpr std::uint32_t kHicrFwReset = 1u << 7;
constexpr std::uint32_t kHicrMemoryBase = 1u << 9;
constexpr Field kFwsmMode{1, 3};
constexpr std::uint32_t kFwsmValid = 1u << 15;

// The RMGT firmware: the part's strap bit (0x0034 bit 27, the offset of the hub's Duvlink register), the
// self test's result (0x5B6C bits 15:0), the firmware's clock and FWSM's reset counter (bits 18:16).
constexpr std::uint32_t kRmgtStrap = 0x0034;
constexpr std::uint32_t kRmgtPart = 1u << 27;
constexpr std::uint32_t kRmgtSelfTest = 0x5B6C;
constexpr Field kRmgtSelfTestResult{0, 16};
constexpr std::uint32_t kFwClock = 0x8F14;
constexpr Field kFwsmResetCount{16, 3};
} // namespace reg

// Settings and behaviour knobs of the manageability firmware (defaults: the settings table,
// gbe_mng.cpp). Tests may change them at any time; `hicr` and `dhcpCookie` take effect at the next
// power-on or device reset.
struct MngKnobs {
    std::uint32_t hicr = 0;
    std::int64_t replyUs = 0;     // negative: the firmware never takes a command
    bool statusValid = true;      // replies set HICR bit 2
    std::int64_t dhcpCookie = -1; // -1 no cookie, else its status byte
    std::int64_t fwResetUs = 0;   // negative: a firmware reset never completes

    // The remote-management (RMGT) firmware of the g111's RMGT part. `rmgtPart` takes effect at the next
    // power-on or device reset.
    bool rmgtPart = false;          // 0x0034 bit 27: the part carries the RMGT firmware
    std::uint32_t selfTest = 0;     // result of the self test (command 0x42) in 0x5B6C; 0: none comes
    bool fwClockRunning = true;     // 0x8F14 advances with time
    bool fwResetLoop = false;       // the firmware keeps resetting: FWSM bits 18:16 keep counting
    std::int64_t selfTestReplies = -1; // tests: only the next N self tests report (negative: every one)
};

std::span<const Setting<MngKnobs>> MngSettingRows();

class GbeMng {
  public:
    static constexpr unsigned kRamBytes = 0x700;
    static constexpr unsigned kCookieOffset = 0x6F0;
    static constexpr std::uint32_t kCookieSignature = 0x4F58555A; // "ZUXO"
    static constexpr std::uint32_t kLoadBase = 0x10000;
    static constexpr unsigned kLoadBytes = 0x10000;
    static constexpr std::uint8_t kDhcpCommand = 0x40;

    // One command as the firmware took it (header and payload as they stood in the RAM).
    struct Command {
        std::uint8_t id = 0;
        std::vector<std::uint8_t> bytes;
        bool checksumOk = false;
    };

    explicit GbeMng(RegisterFile& regs) : regs_(regs) {}
    static std::span<const Register<GbeMng>> registerRows();

    void attach(FunctionContext& ctx) { ctx_ = &ctx; }
    // A model whose firmware does something else on a restart (HICR bits 6 and 7), such as running a
    // patch from its EEPROM, takes the restart when the handler answers true.
    void setRestartHandler(std::function<bool()> handler) { restartHandler_ = std::move(handler); }
    // The MAC went back to power-on values (after the register file's reset): the RAM clears (the
    // cookie is written again), a pending command or reset is dropped, the loader's memory clears.
    void reset();

    // FWSM as software reads it (the MAC's row holds the stored value): a firmware in a reset loop
    // counts its resets in bits 18:16.
    std::uint32_t fwsmRead(std::uint32_t stored) const;

    // ---- For tests --------------------------------------------------------------------------
    MngKnobs& knobs() { return knobs_; }
    // Self tests (command 0x42) the firmware ran.
    unsigned selfTests() const { return selfTests_; }
    std::uint8_t ramByte(unsigned offset) const;
    void setRamByte(unsigned offset, std::uint8_t value);
    const std::vector<Command>& commands() const { return commands_; }
    const std::vector<std::vector<std::uint8_t>>& dhcpPayloads() const { return payloads_; }
    // HOST_IF_PAGE values written while the loader ran, in order.
    const std::vector<std::uint32_t>& pagesSelected() const { return pages_; }
    // The firmware memory the loader received (64 KiB from 0x10000), and how often a loaded image
    // was started.
    const std::vector<std::uint8_t>& loadedImage() const { return image_; }
    unsigned firmwareStarts() const { return starts_; }
    unsigned firmwareResets() const { return resets_; }
    bool loaderWaiting() const { return state_ == State::Loader; }

  private:
    enum class State : std::uint8_t { Running, Resetting, Loader };

    std::uint32_t hicrAtReset(unsigned) const {
        return knobs_.hicr & (reg::kHicrEnable | reg::kHicrMemoryBase);
    }
    std::uint32_t ramRead(RegisterAccess& a);
    void ramWritten(RegisterAccess& a, std::uint32_t old);
    void hicrWritten(RegisterAccess& a, std::uint32_t old);
    void pageWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t fwClockRead(RegisterAccess& a);
    void startSelfTest();

    void startCommand();
    void finishCommand();
    void startFirmwareReset();
    void finishFirmwareReset();
    std::uint8_t* loadByte(std::uint32_t address);
    void writeCookie();
    void cancelEvent();
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }

    RegisterFile& regs_;
    MngKnobs knobs_;
    std::function<bool()> restartHandler_;
    FunctionContext* ctx_ = nullptr;
    State state_ = State::Running;
    std::array<std::uint32_t, kRamBytes / 4> ram_{};
    std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(kLoadBytes, 0);
    std::optional<VirtualClock::EventId> event_;
    std::optional<VirtualClock::EventId> selfTestEvent_;
    unsigned selfTests_ = 0;
    std::vector<Command> commands_;
    std::vector<std::vector<std::uint8_t>> payloads_;
    std::vector<std::uint32_t> pages_;
    unsigned starts_ = 0;
    unsigned resets_ = 0;
};

} // namespace hwasim::gbe
