// The recorder: an endpoint that records every access it receives, in order, and answers reads
// from a programmable register file. Tests use it to see what the library's accesses became.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "hwasim/model.h"

namespace hwasim {

// Default look (every part can be overridden by the description's generic keys):
// ids 0x6E2B:0xFFF1, class 0xFF0000, BAR0 mem32 128 KiB, BAR2 I/O 32 bytes, INTA.
// Model keys: the recorder's settings table (recorder.cpp).
struct RecorderSettings {
    bool storeWrites = false; // BAR writes update the register file
};

class RecorderModel : public DeviceModel {
  public:
    struct Entry {
        Access access;
        std::uint64_t result = 0; // the value answered, for reads
    };

    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override { ctx_ = &ctx; }
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override;
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override;
    void reset(ResetKind kind) override { resets_.push_back(kind); }
    std::vector<SettingsDoc> settingTables() const override;

    // Every access in order: BAR reads and writes, and configuration reads and writes
    // (space Config, bar -1; a configuration write's value is the value written).
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Access> accesses() const;            // all, in order
    std::vector<Access> accesses(Space space) const; // one space only
    void clear() { entries_.clear(); }
    const std::vector<ResetKind>& resets() const { return resets_; }

    // The register file: little-endian bytes per BAR; never-written bytes read 0.
    void setRegister(int bar, std::uint64_t offset, std::uint64_t value, unsigned width = 4);
    std::uint64_t registerValue(int bar, std::uint64_t offset, unsigned width = 4) const;

    FunctionContext* context() const { return ctx_; }

  private:
    FunctionContext* ctx_ = nullptr;
    RecorderSettings settings_;
    std::vector<Entry> entries_;
    std::vector<ResetKind> resets_;
    // The register file in 4 KiB pages, made on first write; the page used last is kept at hand, since
    // accesses come in runs on one page.
    using Page = std::array<std::uint8_t, 4096>;
    static std::uint64_t pageKey(int bar, std::uint64_t offset);
    std::uint8_t* byteAt(int bar, std::uint64_t offset, bool make);
    std::uint64_t valueAt(int bar, std::uint64_t offset, unsigned width);
    std::unordered_map<std::uint64_t, std::unique_ptr<Page>> pages_;
    std::uint64_t lastKey_ = ~std::uint64_t{0};
    Page* lastPage_ = nullptr;
};

} // namespace hwasim
