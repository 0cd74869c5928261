// A pluggable optical or cable module on an I2C bus: an SFP+ module with its identification page at
// device 0xA0 and its diagnostics page at 0xA2, or a QSFP+ module with one 256-byte map at 0xA0 (the
// lower page and upper page 0). A transfer's first written byte sets the page's byte pointer, further
// written bytes are stored at the pointer, and reads give the bytes from the pointer on; the pointer
// moves on after every byte and wraps within the page. A module may be absent or refuse every address
// (no acknowledge).
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "common/i2c_bus.h"

namespace hwasim::common {

class SfpModule : public I2cDevice {
  public:
    enum class Form : std::uint8_t { None, Sfp, Qsfp };
    static constexpr std::uint8_t kIdPage = 0xA0;
    static constexpr std::uint8_t kDiagPage = 0xA2;

    // The module kinds a board description names, "none" first; Load sets the bytes that identify each.
    static constexpr std::string_view kKinds =
        "none|sfp_sr|sfp_lr|sfp_er|sfp_passive|sfp_active|sfp_1g_t|sfp_1g_sx|sfp_1g_lx|sfp_dual_sr|"
        "sfp_dual_lr|qsfp_passive|qsfp_active|qsfp_sr|qsfp_lr";
    // Kind index (in kKinds) and vendor OUI (0x00XXYYZZ, most significant byte first on the module).
    void load(unsigned kind, std::uint32_t oui);

    Form form() const { return form_; }
    bool present() const { return form_ != Form::None; }
    // The module acknowledges nothing (a dead or still-booting module).
    void setRefusing(bool refusing) { refusing_ = refusing; }

    // Bytes as the module holds them: `page` is 0xA0 or 0xA2.
    std::uint8_t byte(std::uint8_t page, std::uint8_t offset) const;
    void setByte(std::uint8_t page, std::uint8_t offset, std::uint8_t value);

    bool select(std::uint8_t address) override;
    bool writeByte(std::uint8_t value) override;
    std::uint8_t readByte() override;
    void end() override { pointerNext_ = false; }

  private:
    std::array<std::uint8_t, 256>* pageOf(std::uint8_t address);

    Form form_ = Form::None;
    bool refusing_ = false;
    std::array<std::uint8_t, 256> id_{};
    std::array<std::uint8_t, 256> diag_{};
    std::uint8_t pointer_[2] = {0, 0};
    unsigned selected_ = 0;    // 0 the identification page, 1 the diagnostics page
    bool pointerNext_ = false; // the next written byte sets the pointer
};

} // namespace hwasim::common
