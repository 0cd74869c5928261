// "gbe-eeprom": a classic gigabit controller with a serial EEPROM (SPI or Microwire) behind it.
//
// On top of the MAC register file (gbe_mac.h) it has:
//   EEC 0x0010   bit 0 clock, bit 1 chip select, bit 2 data in, bit 3 data out (from the part),
//                bit 6 request, bit 7 grant (read only), bit 8 NVM present, and the chip's size
//                bits: SPI parts bit 9 auto-read done, bit 10 16-bit addressing, bits 14:11
//                log2(words) - 6; Microwire parts bit 9 set for 8 address bits. The lines reach
//                the part only while the grant is given (or always, on parts without request and
//                grant).
//   EERD 0x0014  bit 0 start, bit 1 done, bits 15:2 word address, bits 31:16 data
//   EEWR 0x102C  bit 0 start, bit 1 done, bits 15:2 word address, bits 31:16 data
// The NVM image file is the EEPROM's contents (raw little-endian words). A completed program cycle
// (an SPI page burst, a Microwire word, an EEWR write) is written back to the file at once.
#pragma once
#include <memory>

#include "gbe/gbe_mac.h"
#include "gbe/serial_eeprom.h"

namespace hwasim::gbe {

enum class EepromKind : std::uint8_t { Spi, Microwire };

// Settings and behaviour knobs of the EEPROM side (defaults: the settings table,
// gbe_eeprom_model.cpp). Tests may change the behaviour knobs at any time; the part's kind and
// geometry (`kind` to `eecBits`) are read at attach.
struct EepromKnobs {
    EepromKind kind = EepromKind::Spi;
    unsigned addressBits = 0;
    std::size_t words = 0;
    unsigned pageBytes = 0;
    std::optional<std::uint32_t> eecBits; // override of EEC bits 14:8
    bool requestGrant = false;            // the lines need EEC request and grant
    bool grantWithheld = false;           // firmware keeps the EEPROM: the grant never comes
    bool eerdTimeout = false;             // EERD never reports done
    bool eewrTimeout = false;             // EEWR never reports done
    std::uint64_t eerdNs = 0;             // time an EERD read takes
    std::uint64_t writeNs = 0;            // program cycle of the part (and of EEWR)
};

class GbeEepromModel final : public GbeMacModel {
  public:
    using Kind = EepromKind;

    void describe(FunctionSpec& spec, ModelParams& params) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;

    // ---- For tests --------------------------------------------------------------------------
    EepromKnobs& eepromKnobs() { return eeKnobs_; }
    Kind kind() const { return eeKnobs_.kind; }
    unsigned addressBits() const { return eeKnobs_.addressBits; }
    std::size_t words() const { return eeKnobs_.words; }
    std::uint16_t word(std::size_t index) const;
    SerialEeprom& part() { return *part_; }
    PersistentStore& store() { return *store_; }

  protected:
    void attachNvm() override;
    std::uint32_t readRegister(std::uint32_t offset) override;
    void writeRegister(std::uint32_t offset, std::uint32_t value, unsigned lanes) override;
    std::uint32_t readEec() override;
    void writeEec(std::uint32_t value, unsigned lanes) override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;

  private:
    bool linesConnected() const;
    void driveLines();
    std::uint32_t staticEecBits() const;
    void persist();

    EepromKnobs eeKnobs_;

    PersistentStore* store_ = nullptr;
    std::unique_ptr<SerialEeprom> part_;
    bool connected_ = false;

    struct WordCycle {
        bool active = false;
        std::uint32_t address = 0;
        std::uint16_t data = 0;
        std::uint64_t doneAt = 0;
    };
    WordCycle eerd_, eewr_;
};

} // namespace hwasim::gbe
