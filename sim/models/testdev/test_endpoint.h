// The test endpoint: the PCI function the library's device-layer tests open their own family on. It
// is a register file behind its BARs that software can also reach through a register window in
// configuration space, with an MSI-X table wherever its MSI-X capability puts it.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/msix_table.h"

namespace hwasim {

// Model keys: the settings table in test_endpoint.cpp.
struct TestEndpointSettings {
    bool window = true;
    std::uint32_t addressDword = 0x3E0;
    std::uint32_t dataDword = 0x3E1;
    std::uint32_t enable = 0x80000000u;
};

// Default look (the description's generic keys override any part): ids 0x6E2B:0xFFF2, class 0xFF0000,
// BAR0 mem32 128 KiB, no capabilities.
//
// The window: while the address register holds the enable bit, the data register reads and writes the
// register of BAR0 at the address's offset (the enable bit and the two low bits stripped, within BAR0);
// without it the data register is a plain configuration dword.
class TestEndpointModel : public DeviceModel {
  public:
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override;
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override;
    void reset(ResetKind kind) override;
    std::vector<SettingsDoc> settingTables() const override;

    // The register file: little-endian bytes per BAR; never-written bytes read 0.
    void setRegister(int bar, std::uint64_t offset, std::uint64_t value, unsigned width = 4);
    std::uint64_t registerValue(int bar, std::uint64_t offset, unsigned width = 4) const;
    // Configuration accesses in order (space Config; a write's value is the register's new value).
    const std::vector<Access>& configAccesses() const { return configAccesses_; }
    void clearConfigAccesses() { configAccesses_.clear(); }
    const MsixTable& msix() const { return msix_; }

  private:
    // The BAR0 register offset the window's address register names, when it is enabled.
    bool windowTarget(std::uint64_t* offset) const;

    FunctionContext* ctx_ = nullptr;
    TestEndpointSettings settings_;
    std::uint16_t addressReg_ = 0;
    std::uint16_t dataReg_ = 0;
    MsixTable msix_;
    std::vector<Access> configAccesses_;
    std::map<std::pair<int, std::uint64_t>, std::uint8_t> bytes_;
};

// Registers "test-endpoint".
void RegisterTestModels();

} // namespace hwasim
