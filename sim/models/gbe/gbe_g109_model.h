// "gbe-g109": a g109, g110, g111, g112 or g113 controller (`chip`), with an SPI EEPROM or, on the g111 to
// g113, an on-chip flash behind the EEPROM registers (`nvm_part`).
//
// On top of the MAC register file (gbe_mac.h) it has the rows of GbeG109Model::registerRows:
//   EEC 0x0010        bits 0-2 lines to the SPI part, bit 3 data out, bit 6 request, bit 7 grant (the
//                     lines reach the part only while granted), bit 8 present, bit 9 auto-read done,
//                     bit 10 16-bit addressing (more than 256 words), bits 14:11 log2(words) - 6.
//                     Flash parts: bit 8 `nvm_valid`, bits 16:15 both set, bits 14:11 the flash's size
//                     (128 bytes << n), bit 19 written 1 commits the shadow RAM to the flash and reads set
//                     until the commit is done (`commit_us`), bit 20 set at power-on, bit 25 a protected
//                     flash (clear with `flash_shared`); bits 4, 5 and 20-31 but 25 are storage
//   EERD 0x0014       word reads (start bit 0, done bit 1, address 15:2, data 31:16) from the EEPROM or
//                     the shadow RAM
//   0x1010            read only: bit 18 (manageability configuration done) when `cfg_done`
//   EEWR 0x102C       word writes (same layout); done reads set while no write runs. An EEPROM write
//                     is a program cycle of `write_us`; a flash part's write lands in the shadow RAM
//   FLA 0x001C        flash parts: the Ristan flash's SPI lines (clock 0, select 1, data to the part 2, data
//                     from it 3), request 4 and grant 5 (the lines reach the part only while granted); bit 31
//                     written 1 erases the whole part with FLOP's device-erase opcode, bit 30 busy meanwhile
//   FLOP 0x103C       flash opcodes (7:0 device erase, 15:8 sector erase, 16 4 KB sectors, 18 not SST),
//                     power-on `flop` or the part's own; the commit and the FLA erase use what it holds
//   0x5B58            bit 1 storage that only a power cycle clears (the driver's SMBI clean-up mark)
//   RXCW 0x0180       (the MAC's row, gbe_serdes.h) keeps bit 29 (/C/ received) set once
//                     auto-negotiation completed; tests may script the samples a noisy line gives
//
// The flash's image file holds the Ristan flash part (`flash_kb`, `ristan_part`); the NVM's 2048 words are
// its first 4 KiB, with a second copy in the next 4 KiB. The shadow RAM loads from the first at power-on and
// at an NVM reload (CTRL_EXT bit 13). A commit erases the first 8 KiB with FLOP's sector-erase opcode in
// FLOP's steps (4 KiB with bit 16, else 256 bytes), each command erasing what the part erases for that
// opcode; only when the area then reads erased does it program both copies (and write the image file). BAR1
// is the flash window: reads give the flash, a byte written while EEC bits 5:4 are 10b is programmed.
// EEC bit 8 (NVM valid) follows `nvm_valid` and bit 25 (protected flash present) reads clear with
// `flash_shared`. An EEPROM image is the part's contents, written back per program
// cycle. FWSM, SWSM (SMBI, SWESMBI), EXTCNF_CTRL bit 5 and the host interface (HICR 0x8F00, its RAM at
// 0x8800) are the MAC's rows, with their firmware knobs.
#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/flash_chips.h"
#include "common/nvm_backing.h"
#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

enum class G109Chip : std::uint8_t { G109, G110, G111, G112, G113 };
enum class G109Nvm : std::uint8_t { Spi, Flash };
// The Ristan flash parts: which sector-erase opcodes they know (and what each erases), which device-erase
// opcodes, and the FLOP value that suits them.
enum class RistanPart : std::uint8_t { Sst, Pmc, Numonyx, Atmel };

// Settings and behaviour knobs (defaults: the settings table, gbe_g109_model.cpp; the EEPROM's size and
// timings are the NVM backing's, common/nvm_backing.h). Tests may change the behaviour knobs at any time;
// `chip`, `nvm_part` and `flash_kb` are read at attach.
struct G109Knobs {
    G109Chip chip = G109Chip::G109;
    G109Nvm nvm = G109Nvm::Spi;
    std::size_t flashKb = 0;
    std::uint64_t commitNs = 0;
    bool commitStuck = false;
    bool grantWithheld = false;
    bool cfgDone = true;
    RistanPart part = RistanPart::Sst;
    bool nvmValid = true;
    bool flashShared = false;
    std::uint64_t flaEraseNs = 0;
    std::uint32_t flop = 0;
    std::uint32_t mngVlan = 0;
};

class GbeG109Model final : public GbeMacModel {
  public:
    static constexpr std::size_t kShadowWords = 2048;

    GbeG109Model();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;

    // ---- For tests --------------------------------------------------------------------------
    G109Knobs& g109Knobs() { return g109_; }
    bool flashPart() const { return g109_.nvm == G109Nvm::Flash; }
    const char* nvmPartName() const override { return flashPart() ? "flash" : "EEPROM"; }
    // The NVM word as software reads it (EEPROM, or the shadow RAM of a flash part), and the word in the
    // flash itself.
    std::uint16_t word(std::size_t index) const;
    std::uint16_t flashWord(std::size_t index) const;
    void setWord(std::size_t index, std::uint16_t value);
    std::size_t words() const;
    PersistentStore& store() { return nvm_.store(); }
    // Commits that reached the flash, and those that left it alone (the sectors did not read erased).
    unsigned commits() const { return commits_; }
    unsigned refusedCommits() const { return refusedCommits_; }
    // The flash byte as the part holds it, and the part's SPI side (commands seen).
    std::uint8_t flashByte(std::size_t offset) const;
    common::SpiNorFlash* spiPart() { return spi_.get(); }
    // The FLOP value that suits a part.
    static std::uint32_t partFlop(RistanPart part);
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    // RXCW samples for the next reads, in order (each read takes one; then the link decides again). The
    // receiver's own bits are added, so a test that wants a sample without synchronisation clears
    // `serdes_sync` first.
    void scriptRxcw(std::vector<std::uint32_t> samples) {
        rxcwScript_.assign(samples.begin(), samples.end());
    }

  protected:
    void attachNvm() override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;
    void reloadDone() override;
    // The g112 and g113 (qox PHY): CTRL bit 24 powers the PHY down while it is set.
    void controlWritten(std::uint32_t old, std::uint32_t value, bool deviceReset) override;

  private:
    static std::span<const Register<GbeG109Model>> registerRows();
    std::uint32_t eecRead(RegisterAccess& a);
    void eecWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t eerdRead(RegisterAccess& a);
    void eerdWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t eewrRead(RegisterAccess& a);
    void eewrWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t cfgDoneRead(RegisterAccess&);
    std::uint32_t flopAtReset(unsigned) const { return g109_.flop; }
    std::uint32_t flaRead(RegisterAccess& a);
    void flaWritten(RegisterAccess& a, std::uint32_t old);
    bool eraseNvmArea(std::uint32_t flop);
    std::uint32_t eecAtReset(unsigned) const;

    bool linesConnected() const;
    void driveLines();
    bool committing() const;
    void commit();
    void loadShadow();
    void writeCookieVlan();
    std::uint32_t rxcwInput();

    G109Knobs g109_;
    // The image file (the EEPROM's contents or the flash part's) and, with an EEPROM, the part on it; a
    // program cycle the file cannot take is undone.
    common::NvmBacking nvm_;
    bool connected_ = false;
    std::vector<std::uint16_t> shadow_;
    NvmWordCycle eerd_, eewr_;
    std::uint64_t commitDoneAt_ = 0;
    bool commitRunning_ = false;
    unsigned commits_ = 0;
    unsigned refusedCommits_ = 0;
    std::unique_ptr<common::SpiNorFlash> spi_;
    std::uint32_t flaLines_ = 0;
    bool flaConnected_ = false;
    bool flaErasing_ = false;
    std::optional<VirtualClock::EventId> flaEraseEvent_;
    std::deque<std::uint32_t> rxcwScript_;
};

} // namespace hwasim::gbe
