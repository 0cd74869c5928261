// "gbe-eeprom": a classic gigabit controller with a serial EEPROM (SPI or Microwire) behind it.
//
// On top of the MAC register file (gbe_mac.h) it has the rows of GbeEepromModel::registerRows:
// EEC, the bit-bang lines to the part with request and grant and the chip's size bits, and the
// word engines EERD (read) and EEWR (write).
// The NVM image file is the EEPROM's contents (raw little-endian words). A completed program cycle
// (an SPI page burst, a Microwire word, an EEWR write) is written back to the file at once.
//
// The firmware of the g109 class can lock the size word 0x12 (`size_word_locked`); software then has
// it rewritten by the firmware: with SWSM bit 2 set, a firmware restart (HICR bits 6 and 7) makes the
// firmware hold the EEPROM (FWSM bit 0) and run the patch that word 0xF8 points to, which copies word
// 0x3F into word 0x12. The firmware knows one patch, the placeholder of gbe_image.h; anything else it
// does not finish (FWSM bit 0 stays set until the next reset).
#pragma once
#include <memory>
#include <vector>

#include "common/nvm_backing.h"
#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

using common::EepromKind;

// Settings and behaviour knobs of the EEPROM side (defaults: the settings table,
// gbe_eeprom_model.cpp; the size and the timings are the NVM backing's, common/nvm_backing.h). Tests may
// change the behaviour knobs at any time; the part's kind and geometry (`kind` to `eecBits`) are read at
// attach.
struct EepromKnobs {
    EepromKind kind = EepromKind::Spi;
    unsigned addressBits = 0;
    unsigned pageBytes = 0;               // 0: the part's own for its size
    std::optional<std::uint32_t> eecBits; // override of EEC bits 14:8
    bool requestGrant = false;            // the lines need EEC request and grant
    bool grantWithheld = false;           // firmware keeps the EEPROM: the grant never comes
    bool eerdTimeout = false;             // EERD never reports done
    bool eewrTimeout = false;             // EEWR never reports done
    bool sizeWordLocked = false;          // the firmware locks word 0x12 against software writes
    std::int64_t fwPatchUs = 0;           // the firmware's run of the size-word patch; negative: never ends
};

class GbeEepromModel final : public GbeMacModel {
  public:
    using Kind = EepromKind;

    GbeEepromModel();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;

    // ---- For tests --------------------------------------------------------------------------
    EepromKnobs& eepromKnobs() { return eeKnobs_; }
    Kind kind() const { return eeKnobs_.kind; }
    unsigned addressBits() const { return eeKnobs_.addressBits; }
    std::size_t words() const { return nvm_.knobs().words; }
    std::uint16_t word(std::size_t index) const { return nvm_.word(index); }
    common::SerialEeprom& part() { return *nvm_.part(); }
    PersistentStore& store() { return nvm_.store(); }
    // Firmware restarts that ran the size-word patch to its end, and those that found no patch they know.
    unsigned patchesRun() const { return patchesRun_; }
    unsigned patchesRefused() const { return patchesRefused_; }

  protected:
    void attachNvm() override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;

  private:
    struct WordCycle {
        bool active = false;
        std::uint32_t address = 0;
        std::uint16_t data = 0;
        std::uint64_t doneAt = 0;
    };

    static std::span<const Register<GbeEepromModel>> registerRows();
    std::uint32_t eecRead(RegisterAccess& a);
    void eecWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t eerdRead(RegisterAccess&) { return wordRegister(eerd_, true); }
    std::uint32_t eewrRead(RegisterAccess&) { return wordRegister(eewr_, false); }
    void eerdWritten(RegisterAccess& a, std::uint32_t) { startWordCycle(eerd_, true, a); }
    void eewrWritten(RegisterAccess& a, std::uint32_t) { startWordCycle(eewr_, false, a); }
    std::uint32_t wordRegister(const WordCycle& c, bool isRead) const;
    void startWordCycle(WordCycle& c, bool isRead, const RegisterAccess& a);

    bool firmwareRestart();
    void finishPatch();
    void cancelPatch();

    bool linesConnected() const;
    void driveLines();
    std::uint32_t staticEecBits() const;

    EepromKnobs eeKnobs_;
    // The image file and the part on it (a program cycle the file cannot take is undone).
    common::NvmBacking nvm_;
    bool connected_ = false;

    WordCycle eerd_, eewr_;
    std::optional<VirtualClock::EventId> patchEvent_;
    unsigned patchesRun_ = 0;
    unsigned patchesRefused_ = 0;
};

} // namespace hwasim::gbe
