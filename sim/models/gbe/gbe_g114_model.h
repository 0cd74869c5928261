// "gbe-g114": one LAN port (PCI function 0 or 1) of a g114, a dual-port MAC whose copper PHY, the qnv
// (`phy = "qnv"`, paged through registers 22 and 29), sits behind the Duvlink interconnect, with an SPI
// EEPROM read through EERD or bit-banged on EEC. Both ports share the NVM, their PHYs and the MAC's
// Duvlink control register with the manageability firmware through SW_FW_SYNC.
//
// On top of the MAC register file (gbe_mac.h) it has the rows of GbeG114Model::registerRows:
//   EEC 0x0010        lines to the SPI part with request (6) and grant (7), present (8), auto-read done
//                     (9), 16-bit addressing (10), size log2(words) - 6 in bits 14:11
//   EERD 0x0014       word reads (start bit 0, done bit 1, address 15:2, data 31:16)
//   0x1010            read only: the port's configuration-done bit (18 on function 0, 19 on function 1)
//   SW_FW_SYNC 0x5B5C bits 15:0 the software's claims; bits 31:16 mirror the firmware's claims of the
//                     same resources (`fw_sync`, bit 0 NVM, 1 PHY 0, 2 PHY 1, 3 MAC CSR), read only
// The Duvlink registers (0x0034, gbe_phy_ports.h) come up with register 9 bit 9 clear (far-end
// loopback on; software sets it to turn it off) and register 31 at `dvlk_31` after every reset.
#pragma once
#include <memory>
#include <vector>

#include "common/nvm_backing.h"
#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

// Settings and behaviour knobs (defaults: the settings table, gbe_g114_model.cpp; the EEPROM's size and
// timings are the NVM backing's, common/nvm_backing.h). Tests may change the behaviour knobs at any time.
struct G114Knobs {
    std::uint32_t fwSync = 0; // the firmware's claims (SW_FW_SYNC bits 31:16)
    bool cfgDone = true;
    std::uint32_t dvlk31 = 0; // Duvlink register 31 after a reset
};

class GbeG114Model final : public GbeMacModel {
  public:
    static constexpr unsigned kDvlkFarEndLoopbackReg = 9;
    static constexpr std::uint16_t kDvlkFarEndLoopbackOff = 1u << 9;

    GbeG114Model();
    void attach(FunctionContext& ctx) override;
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;

    // ---- For tests --------------------------------------------------------------------------
    G114Knobs& g114Knobs() { return g114_; }
    std::uint16_t word(std::size_t index) const { return nvm_.word(index); }
    void setWord(std::size_t index, std::uint16_t value) { nvm_.setWord(index, value); }
    std::size_t words() const { return nvm_.knobs().words; }
    // Far-end loopback as the Duvlink register shows it (bit 9 of register 9 clear).
    bool farEndLoopback() const {
        return (ports_.duvlinkRegister(kDvlkFarEndLoopbackReg) & kDvlkFarEndLoopbackOff) == 0;
    }
    // Device resets (CTRL bit 26) and the SW_FW_SYNC claims the software held when each came.
    const std::vector<std::uint32_t>& resetClaims() const { return resetClaims_; }

  protected:
    void attachNvm() override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;
    void duvlinkAtReset();
    void deviceResetWritten(std::uint32_t ctrl) override;

  private:
    static std::span<const Register<GbeG114Model>> registerRows();
    std::uint32_t eecRead(RegisterAccess& a);
    void eecWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t eerdRead(RegisterAccess& a);
    void eerdWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t mngCfgRead(RegisterAccess& a);
    std::uint32_t swfwRead(RegisterAccess& a);

    unsigned port() const;
    bool linesConnected() const;
    void driveLines();

    G114Knobs g114_;
    common::NvmBacking nvm_; // a program cycle the image file cannot take is undone
    bool connected_ = false;
    NvmWordCycle eerd_;
    std::vector<std::uint32_t> resetClaims_;
};

} // namespace hwasim::gbe
