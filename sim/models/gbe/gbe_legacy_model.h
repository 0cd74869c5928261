// "gbe-legacy": the oldest gigabit controllers, g101 to g108, each chosen by `chip`, with a serial
// EEPROM (Microwire, or SPI on the g107/g108) and the chip's own register quirks on top of the MAC
// register file (gbe_mac.h):
//
//   g101        26 registers at other offsets (the receive-address pairs at 0x0040 + 8n, the multicast
//               table at 0x0200, the VLAN table at 0x0600, the flow-control thresholds swapped at 0x0160
//               and 0x0168, the descriptor rings at 0x0108-0x0150 and 0x0420-0x0440, the data FIFO
//               pointers at 0x8000-0x8018); what the later MACs keep at those common offsets is not
//               there (reads 0, writes dropped). No PHY.
//   g101, g102  no registers at 0x5800-0xFFFF (reads all ones, writes dropped), but the g101's FIFO
//               pointers
//   g102        no MDI control register: the PHY is reached by software MDIO on CTRL pins (bit 20 data,
//               bit 21 clock, bit 24 data driven by the MAC, bit 25 clock driven); its reset pin is
//               CTRL_EXT bit 4 (low holds the PHY in reset while bit 8 drives the pin)
//   g103-g107   a device reset (CTRL bit 26) takes effect only through the I/O window; through the
//   (but the    memory window it is ignored (and logged). The revision-3 g105/g106 instead take it
//   revision-3  through the CTRL duplicate at 0x0004, which reads and writes as CTRL
//   g105/g106)
//   fibre       CTRL bit 19 reads set while the optics see no signal (`fibre_signal`); RXCW (0x0180)
//               bit 29 reads set while the partner sends /C/ ordered sets (`rx_config_words`); TXCW
//               (0x0178) is storage
//   g107/g108   EECD bit 13 tells an SPI part, bit 10 its 16-bit addressing, bit 9 a Microwire part of
//               256 words; the PBA register (0x1000) splits the packet buffer (`pba`: transmit FIFO
//               start in 128-byte units in 15:0, size in KB in 31:16; storage); the transmit FIFO head
//               and tail registers (0x3410-0x3428) are storage (the descriptor rings are the DMA
//               engine's, one queue each way, gbe_dma.h); the PHY is the qep
//               (0x02A80380) with its DSP and AGC registers as storage that tests set
//
// EECD (0x0010): bit 0 clock, 1 chip select, 2 data in, 3 data out, 6 request and 7 grant (g104 on;
// the older chips' lines always reach the part), 8 present, and the size bits above.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/nvm_backing.h"
#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

enum class LegacyChip : std::uint8_t {
    G101,
    G102,
    G103,
    G104,
    G105,
    G105Rev3,
    G106,
    G106Rev3,
    G107,
    G107Rev2,
    G108,
    G108Rev2
};

// The serial part (the `eeprom` key's choices in order).
enum class LegacyNvm : std::uint8_t { Microwire, Spi };

enum class LegacyResetRoute : std::uint8_t { Any, IoWindow, CtrlDuplicate };

struct LegacyChipRow {
    std::string_view name;
    std::uint16_t device;   // default PCI device id (the library's device-id table)
    std::string_view phy;   // the `phy` chip
    std::uint32_t phyId;    // 0: the chip's own
    LegacyResetRoute reset; // where a device reset takes effect
    bool translatedLayout;  // the g101's register offsets
    bool registerHole;      // nothing at 0x5800-0xFFFF
    bool softwareMdio;      // the g102's MDIO pins and PHY reset pin
    bool requestGrant;      // EECD request and grant
    bool spiCapable;        // may carry an SPI part
    bool largeMicrowire;    // may carry a 256-word Microwire part
};
std::span<const LegacyChipRow> LegacyChips();

// The part's size and program cycle are the NVM backing's (common/nvm_backing.h).
struct LegacyKnobs {
    unsigned chip = 1; // index into LegacyChips()
    LegacyNvm kind = LegacyNvm::Microwire;
    unsigned addressBits = 6;
    unsigned pageBytes = 8;
    std::uint32_t pba = 0;
    bool fibreSignal = true;
    bool rxConfigWords = false;
};

class GbeLegacyModel final : public GbeMacModel {
  public:
    // One MDIO frame as the pins carried it: the bits the MAC drove (preamble included) and what the
    // frame did.
    struct MdioFrame {
        std::vector<bool> driven;
        unsigned address = 0;
        unsigned reg = 0;
        bool write = false;
        std::uint16_t data = 0;
    };
    struct ResetCounts {
        unsigned memory = 0;    // taken through CTRL in the memory window
        unsigned io = 0;        // taken through the I/O window
        unsigned duplicate = 0; // taken through 0x0004
        unsigned ignored = 0;   // written through a route the chip does not take
    };

    GbeLegacyModel();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;

    // ---- For tests --------------------------------------------------------------------------
    LegacyKnobs& legacyKnobs() { return lgKnobs_; }
    const LegacyChipRow& chip() const;
    std::uint16_t word(std::size_t index) const { return nvm_.word(index); }
    const std::vector<MdioFrame>& mdioFrames() const { return frames_; }
    void clearMdioFrames() { frames_.clear(); }
    const ResetCounts& resetCounts() const { return resetCounts_; }
    bool phyResetPinHeld() const { return pinReset_; }
    common::SerialEeprom& part() { return *nvm_.part(); }

  protected:
    void attachNvm() override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;

  private:
    enum class Where : std::uint8_t { Register, Nothing, Hole };
    struct Route {
        Where where;
        std::uint32_t offset;
    };

    static std::span<const Register<GbeLegacyModel>> registerRows();
    std::uint32_t eecRead(RegisterAccess& a);
    void eecWritten(RegisterAccess& a, std::uint32_t old);

    Route route(std::uint32_t offset) const;
    std::uint32_t readRegister(unsigned path, std::uint32_t offset, unsigned width);
    void writeRegister(unsigned path, std::uint32_t offset, unsigned width, std::uint64_t value);
    std::uint32_t ctrlPins(std::uint32_t value) const;
    void ctrlWritten(std::uint32_t value);
    void ctrlExtWritten(std::uint32_t value);
    void mdioEdge(bool dataDriven, bool data);
    void driveLines();

    LegacyKnobs lgKnobs_;
    // The image file and the part on it: a program cycle the file cannot take is undone (the part keeps
    // what the file holds) and said once.
    common::NvmBacking nvm_;
    std::uint32_t ioAddress_ = 0;
    ResetCounts resetCounts_;

    // Software MDIO: the last clock level, the bits of the frame in progress, and a read's answer.
    bool mdcHigh_ = false;
    unsigned ones_ = 0; // preamble ones seen
    bool inFrame_ = false;
    MdioFrame current_;
    std::uint32_t shift_ = 0;
    unsigned bits_ = 0;
    int readBit_ = -1; // the answer's bit on the data line; -1 none (turnaround or idle)
    unsigned readEdges_ = 0;
    std::uint16_t readValue_ = 0;
    std::vector<MdioFrame> frames_;
    bool pinReset_ = false;
};

} // namespace hwasim::gbe
