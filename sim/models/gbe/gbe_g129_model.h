// "gbe-g129": a g129, g130 or g131 (`chip`), the single-port controllers of the g124 class whose NVM is a
// 2048-word shadow RAM inside the controller. With a flash (`flash_size`, in a window of the register
// BAR) the shadow RAM loads from the flash's valid 4 KB bank at power-on and goes back to the flash only
// on request; without one (`flash_size = 0`) it loads from the iNVM, 64 one-time-programmable dwords of
// records. A change the image file cannot take fails as the hardware's write would (a program or erase not
// taken, an update never done) and is never left looking done.
//
// Four receive queues on the g129 and g131, two on the g130, which RSS and the filters steer to; four
// transmit queues.
// It keeps the g124 model's registers (gbe_g124_model.h: SW_FW_SYNC, MDICNFG, configuration done, EEE,
// PCS, thermal sensor and monitor) and replaces its NVM side. Its own rows (GbeG129Model::registerRows):
//   EEC 0x0010        bit 8 NVM present, 9 auto-read done, bits 14:11 = 5 (2048 words), bits 5:4 the flash
//                     write field (storage), bit 19 flash present, bit 23 written 1 starts a flash update
//                     (the shadow RAM to the other bank), bit 25 bank 1 valid, bit 26 the update is done
//   EERD 0x0014       shadow-RAM word reads (start 0, done 1, address 15:2, data 31:16)
//   EEC_NVM 0x12010   read only, EEC as the shadow-RAM commit reports it: bit 6 a flash is attached, bit 22
//                     a flash update (commit) runs, bit 25 the active sector (bank 1 valid)
//   FLA 0x001C        bit 6 the flash is locked (`locked`, normal programming mode), bits 19:17 the flash
//                     size (64 KB << n), bit 31 written 1 erases the whole flash (not while locked), bit 30
//                     busy meanwhile
//   SRWR 0x12018      shadow-RAM word writes (start 0, done 1, address 15:2, data 31:16)
//   0x1201C           the flash's SPI lines (clock 0, select 1, data out 2, data in 3), request (4) and grant
//                     (5): the lines reach the part only while the grant is given
//   0x12024           iNVM autoload control: storage, writes logged
//   FLSW 0x12048 0x1204C 0x12050   the software-sequencing engine (common/flash_chips.h)
//   0x12068           read only: the flash's JEDEC id (`flash_id`)
//   0x12108           firmware update: bit 31 written 1 authenticates the image in the free area (NVM word
//                     0x40); bit 29 set when done, bit 30 with it when the image was rejected
//   0x12114           read only: bit 0 OTP protection (`otp_protected`)
//   0x12120 + 4 i     iNVM (OTP) dword i < 64: reads the array; a write programs ones (never clears) while
//                     programming is unlocked and the dword's lock bit is clear
//   0x12220 + 4 k     lock bit k < 32 in bit 0, one per 8 bytes of the array; programmed as the dwords
//   0x12324           OTP control: writing kOtpUnlock enables programming, any other value disables it;
//                     status bit 0 ready, bit 2 busy while a programming write runs (`otp_bit_us` per bit)
// MDICNFG (the g124 model's storage) also steers MDI commands: while its bits 25:21 name a PHY address,
// MDIC commands go to that address instead of to the one they carry.
// PCI configuration 0x44 (power-management control, bits 1:0): each return from D3 to D0 resets the function
// (its registers to their power-on values, CTRL bit 31 released) and counts as a power cycle of the internal
// PHY, which shows its start-up symptom (page 0xFC register 14 reads 0xFF) until `phy_start_after` such
// cycles were made.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/flash_chips.h"
#include "gbe/gbe_dmac.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_qav.h"

namespace hwasim::gbe {

enum class G129Chip : std::uint8_t { G129, G130, G131 };
enum class FirmwareAuth : std::uint8_t { Check, Accept, Reject, Timeout };

// Settings and behaviour knobs (defaults: the settings table, gbe_g129_model.cpp). Tests may change the
// behaviour knobs at any time; `chip` and `flash_size` are read at attach.
struct G129Knobs {
    G129Chip chip = G129Chip::G129;
    std::uint64_t flashBytes = 0; // 0: no flash
    std::uint32_t flashId = 0;
    bool locked = true;
    bool grantWithheld = false;
    std::uint64_t eerdNs = 0;
    std::uint64_t srwrNs = 0;
    bool srwrStuck = false;
    std::uint64_t updateNs = 0;
    bool updateStuck = false;
    std::uint32_t updatesBeforeStuck = 0; // not 0: updates after this many completed ones never complete
    std::uint64_t updateRefusedNs = 0;    // a refused update is given up after this long
    std::uint64_t flaEraseNs = 0;
    bool flaEraseStuck = false;
    FirmwareAuth auth = FirmwareAuth::Check;
    std::uint64_t authNs = 0;
    bool fwUpdateDone = true;
    bool otpProtected = false;
    std::uint64_t otpBitNs = 0;
    std::uint32_t otpWeakWrites = 0; // the next N programming writes program nothing
    std::uint32_t phyStartAfter = 0;
    bool phyNeverStarts = false;
    // NVM diagnostics: a flash update rewrites the active sector instead of the other one.
    bool commitKeepsSector = false;
};

class GbeG129Model final : public GbeG124Model {
  public:
    static constexpr std::size_t kShadowWords = 2048;
    static constexpr std::uint32_t kBankBytes = 0x1000;
    static constexpr unsigned kOtpDwords = 64;
    static constexpr unsigned kOtpLockBits = 32;
    // The value the OTP control register takes before it accepts programming.
    static constexpr std::uint32_t kOtpUnlock = 0x4F54500Du;
    // A firmware image the authentication accepts: this magic in bytes 0-3, its length in bytes 4-7 (a
    // multiple of 4, at least 16), and a check dword in bytes 8-11 that makes the 32-bit sum of all its
    // dwords 0.
    static constexpr std::uint32_t kFirmwareMagic = 0x3157464Bu; // "KFW1"

    GbeG129Model();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // Makes `image` an authentic firmware image (its length: the span's, rounded down to dwords).
    static void SignFirmware(std::span<std::uint8_t> image);
    static bool FirmwareAuthentic(std::span<const std::uint8_t> area);
    // A pointer word as the NVM holds it: bit 15 set means (bits 14:0) x 4 KB.
    static std::uint32_t DecodePointer(std::uint16_t word);

    // ---- For tests --------------------------------------------------------------------------
    G129Knobs& g129Knobs() { return g129_; }
    // DMA coalescing (gbe_dmac.h).
    GbeDmac& dmac() { return dmac_; }
    bool hasFlash() const { return !flash_.empty(); }
    const char* nvmPartName() const override { return hasFlash() ? "flash" : "OTP"; }
    std::uint16_t shadowWord(std::size_t index) const {
        return index < kShadowWords ? shadow_[index] : 0xFFFF;
    }
    void setShadowWord(std::size_t index, std::uint16_t value) {
        if (index < kShadowWords)
            shadow_[index] = value;
    }
    // The flash (empty without one); changes through it are persisted at the next flush.
    std::span<std::uint8_t> flash() { return flash_; }
    std::uint16_t flashWord(std::size_t byteOffset) const;
    bool bank1Valid() const { return bank1Valid_; }
    // The OTP array and its lock bits.
    std::uint32_t otpDword(unsigned i) const;
    void setOtpDword(unsigned i, std::uint32_t value);
    bool otpLockBit(unsigned k) const;
    void setOtpLockBit(unsigned k, bool set);
    bool otpUnlocked() const { return otpUnlocked_; }
    unsigned otpRefusedWrites() const { return otpRefused_; }
    unsigned otpProgramWrites() const { return otpPrograms_; }
    const std::vector<std::uint32_t>& autoloadWrites() const { return autoloads_; }
    common::SpiNorFlash* spiPart() { return spi_.get(); }
    common::FlswEngine* flsw() { return flsw_.get(); }
    // Flash updates started and completed, whole-flash erases, D3 -> D0 cycles, authentications run.
    unsigned flashUpdates() const { return updates_; }
    unsigned flaErases() const { return flaErases_; }
    unsigned powerCycles() const { return phyCycles_; }
    unsigned authentications() const { return authentications_; }
    bool phyStarted() const { return !g129_.phyNeverStarts && phyCycles_ >= g129_.phyStartAfter; }
    // The QAV transmit scheduler (gbe_qav.h) with its knobs.
    GbeQav& qav() { return qav_; }

  protected:
    void attachNvm() override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;
    std::uint32_t eecRead(RegisterAccess& a) override;
    void eecWritten(RegisterAccess& a, std::uint32_t old) override;
    std::uint32_t eerdRead(RegisterAccess& a) override;
    void eerdWritten(RegisterAccess& a, std::uint32_t old) override;
    // DMA coalescing counts the frames.
    void queueTraffic() override { dmac_.frameMoved(); }

  private:
    static std::span<const Register<GbeG129Model>> registerRows();
    // ---- NVM diagnostics: EEC's NVM view at 0x12010 (flash detected, commit in progress, active sector)
    static std::span<const Register<GbeG129Model>> nvmStatusRows();
    std::uint32_t eecNvmRead(RegisterAccess& a);

    std::uint32_t flaRead(RegisterAccess& a);
    void flaWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t srwrRead(RegisterAccess& a);
    void srwrWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t linesRead(RegisterAccess& a);
    void linesWritten(RegisterAccess& a, std::uint32_t old);
    void autoloadWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t flashIdRead(RegisterAccess&) { return g129_.flashId & 0xFFFF; }
    std::uint32_t fwUpdateRead(RegisterAccess& a);
    void fwUpdateWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t otpProtectionRead(RegisterAccess&) { return g129_.otpProtected ? 1u : 0u; }
    std::uint32_t otpDataRead(RegisterAccess& a);
    void otpDataWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t otpLockRead(RegisterAccess& a);
    void otpLockWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t otpCtrlRead(RegisterAccess& a);
    void otpCtrlWritten(RegisterAccess& a, std::uint32_t old);

    void makeDefaultFlash();
    void makeDefaultOtp();
    void defaultShadowImage(std::uint16_t* words) const;
    void loadShadowRam();
    void finishUpdate();
    void finishAuthentication();
    bool granted() const;
    bool otpBusy() const { return now() < otpBusyUntil_; }
    bool programOtp(std::uint32_t& cell, std::uint32_t value, bool locked);
    void flashChanged();
    // Whether the image file of the flash (or the OTP) can take a change: a cycle that would change it fails
    // when not, and the first failure is said on standard error.
    bool flashWritable();
    bool otpWritable();
    // Writes the flash's image file back; on failure the flash goes back to what the file holds.
    bool writeFlashBack();
    // Commits the shadow RAM to the flash; false when the image file did not take it (nothing changed).
    bool commitShadowRam();
    void persistOtp();

    G129Knobs g129_;
    PersistentStore* flashStore_ = nullptr;
    PersistentStore* otpStore_ = nullptr;
    // What the flash's image file holds since its last write-back.
    std::vector<std::uint8_t> flashCommitted_;
    bool flashFailureSaid_ = false;
    bool otpFailureSaid_ = false;
    std::span<std::uint8_t> flash_;
    std::unique_ptr<common::SpiNorFlash> spi_;
    std::unique_ptr<common::FlswEngine> flsw_;
    std::vector<std::uint16_t> shadow_ = std::vector<std::uint16_t>(kShadowWords, 0xFFFF);
    bool bank1Valid_ = false;
    std::uint32_t flashWrite_ = 0; // EEC bits 5:4
    NvmWordCycle eerd_, srwr_;
    bool updateBusy_ = false;
    bool erasing_ = false;
    std::optional<VirtualClock::EventId> updateEvent_, eraseEvent_, authEvent_, commitEvent_;
    std::uint32_t lines_ = 0; // 0x1201C as written
    bool connected_ = false;
    bool fwDone_ = true;
    bool fwRejected_ = false;
    bool otpUnlocked_ = false;
    std::uint64_t otpBusyUntil_ = 0;
    unsigned otpRefused_ = 0;
    unsigned otpPrograms_ = 0;
    std::vector<std::uint32_t> autoloads_;
    unsigned pmState_ = 0;
    unsigned phyCycles_ = 0;
    unsigned updates_ = 0;
    unsigned flaErases_ = 0;
    unsigned authentications_ = 0;
    // DMA coalescing.
    GbeDmac dmac_{regs_};
    // QAV: the transmit scheduler that holds the DMA engine's transmit path while QAV mode is on.
    GbeQav qav_{regs_, dma_};
};

} // namespace hwasim::gbe
