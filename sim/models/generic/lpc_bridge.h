// "lpc-bridge": the platform hub's LPC bridge (0x6E2B:0x0D44, class 0x060100). Configuration dword 60
// (offset 0xF0, read only) holds the root-complex block address (bits 31:14) and its enable (bit 0); while
// enabled, the bridge decodes the block's first 0x4000 bytes at that address beside its (empty) BARs. The
// block holds the platform SPI controller's flash-part settings that the firmware programmed:
//   VSCC  +0x30E0   the older hubs' setting: the value software shifts right by 8 has the erase opcode
//                   in bits 15:8 and the write-status requirement in bit 3
//   LVSCC +0x38C4   the lower flash part's setting (erase opcode 15:8, write-status bit 3)
//   UVSCC +0x38C8   the upper flash part's setting
// Every other dword of the block is storage (0 at power-on). Machine keys: the table of settings below.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/regfile.h"

namespace hwasim {

struct LpcBridgeSettings {
    std::uint32_t rcba = 0;
    std::uint32_t vscc = 0;
    std::uint32_t lvscc = 0;
    std::uint32_t uvscc = 0;
};

class LpcBridgeModel final : public DeviceModel {
  public:
    static constexpr std::uint16_t kRcbaConfig = 0xF0;
    static constexpr std::uint32_t kRcbaEnable = 0x1;
    static constexpr std::uint32_t kRcbaBaseMask = 0xFFFFC000u;
    static constexpr std::uint32_t kWindowBytes = 0x4000;
    static constexpr std::uint32_t kVscc = 0x30E0;
    static constexpr std::uint32_t kLvscc = 0x38C4;
    static constexpr std::uint32_t kUvscc = 0x38C8;

    LpcBridgeModel();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void reset(ResetKind kind) override;
    std::vector<SettingsDoc> settingTables() const override;
    std::vector<PlatformWindow> platformWindows() const override;

    // ---- For tests --------------------------------------------------------------------------
    LpcBridgeSettings& settings() { return settings_; }
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }
    void poke(std::uint32_t offset, std::uint32_t value) { regs_.poke(offset, value); }

  private:
    static std::span<const Register<LpcBridgeModel>> registerRows();
    std::uint32_t vsccReset(unsigned) const { return settings_.vscc; }
    std::uint32_t lvsccReset(unsigned) const { return settings_.lvscc; }
    std::uint32_t uvsccReset(unsigned) const { return settings_.uvscc; }

    LpcBridgeSettings settings_;
    RegisterFile regs_{kWindowBytes};
};

// Registers "lpc-bridge".
void RegisterLpcBridgeModel();

} // namespace hwasim
