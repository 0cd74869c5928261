// A PHY whose firmware runs on an embedded processor that the host loads (the Broadcom PHY of the
// 40-gigabit family's boards), on a clause-45 MDIO bus.
//
// Registers:
//   1.0x0000, 3.0x0000   clause-45 control of the PMA/PMD and the PCS: writing bit 15 resets the device;
//                        the register reads 0x8000 for `resetNs` (for good with `resetStuck`), then
//                        0x2040. A reset of 1.0x0000 also restarts the processor (below).
//   30.0x4191            written 1 by the host before a reset (storage)
//   1.0xA817             processor memory command: 9 writes the word of 0xA81B (bits 15:0) and 0xA81C
//                        (bits 31:16) at the address of 0xA819 (bits 15:0) and 0xA81A (bits 31:16);
//                        0x38 opens the stream at that address; 0 closes it. While the stream is open,
//                        each write of 0xA81B completes a word (0xA81C, written before it, its high
//                        half) at the stream address, which then moves on by 4.
//   30.0x400D            firmware status: bits 15:14 01b when the processor runs an image that passed
//                        its CRC (0x4000 | the image's word 0 bits 13:0), 11b when the image failed it
//                        (0xC000), 0 when nothing runs
// Every other register is storage.
//
// The processor starts at the reset of 1.0x0000 when the boot stub the host writes before a load (nine
// words at 0xFFFF0000, the first 0xE59F1018) is in memory and the word at 0xC3000000 is 0 (boot from
// RAM): it then runs the image streamed to address 0. An image is good when its last word is the CRC-32
// (reflected polynomial 0xEDB88320, initial and final 0xFFFFFFFF) of the words before it as
// little-endian bytes, i.e. of the image file's bytes before its last four. With no stub, no stream or
// 0xC3000000 not 0 the processor runs its ROM: 30.0x400D reads 0.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "common/ext_phy.h"
#include "hwasim/model.h"
#include "hwasim/settings.h"

namespace hwasim::common {

struct BcmPhyConfig {
    std::uint8_t address = 0;
    std::uint32_t id = 0;
    std::uint64_t resetNs = 20'000'000;
};

class BcmPhy : public ExternalMdioPhy {
  public:
    using Clock = std::function<std::uint64_t()>;
    static constexpr std::uint32_t kStubAddress = 0xFFFF0000, kBootSelect = 0xC3000000;
    // The boot stub at 0xFFFF0000 (nine words).
    static constexpr std::array<std::uint32_t, 9> kBootStub{0xE59F1018, 0xEE091F11, 0xE3A00000,
                                                            0xE3A01806, 0xE8A00002, 0xE1500001,
                                                            0x3AFFFFFC, 0xEAFFFFFE, 0x00040021};

    BcmPhy(BcmPhyConfig config, Clock clock);

    // The machine-file keys (table "bcm-phy" in machines/README.md) into `config`.
    static SettingsDoc Document();
    static void ApplySettings(ModelParams& params, BcmPhyConfig& config);

    std::uint8_t address() const override { return config_.address; }
    void addressCycle(std::uint32_t mmd, std::uint16_t reg) override { latched_[mmd & 0x1F] = reg; }
    std::uint16_t readCycle(std::uint32_t mmd) override { return read(mmd, latched_[mmd & 0x1F]); }
    void writeCycle(std::uint32_t mmd, std::uint16_t value) override {
        write(mmd, latched_[mmd & 0x1F], value);
    }
    void powerOn() override;

    std::uint16_t read(std::uint32_t mmd, std::uint16_t reg);
    void write(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value);
    std::uint16_t& storage(std::uint32_t mmd, std::uint16_t reg) { return regs_[Key(mmd, reg)]; }

    // The CRC an image carries in its last word.
    static std::uint32_t ImageCrc(std::span<const std::uint8_t> bytes);

    // What the host did and what runs.
    std::uint32_t memoryWord(std::uint32_t address) const;
    const std::vector<std::uint32_t>& streamed() const { return streamed_; } // words of the last stream
    bool firmwareRunning() const { return running_; }
    bool firmwareGood() const { return good_; }
    unsigned resets() const { return resets_; }
    unsigned starts() const { return starts_; }
    // Every write the PHY took, in order: device << 16 | register, value.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> writes;
    bool resetStuck = false;
    // Test fault: 30.0x400D reads 0 even while the processor runs (a verdict that never came).
    bool statusLost = false;

  private:
    static std::uint32_t Key(std::uint32_t mmd, std::uint16_t reg) { return (mmd & 0x1F) << 16 | reg; }
    std::uint64_t now() const { return clock_ ? clock_() : 0; }
    void memoryCommand(std::uint16_t command);
    void startProcessor();

    BcmPhyConfig config_;
    Clock clock_;
    std::array<std::uint16_t, 32> latched_{};
    std::map<std::uint32_t, std::uint16_t> regs_;
    std::map<std::uint32_t, std::uint32_t> memory_;
    std::vector<std::uint32_t> streamed_;
    bool streaming_ = false;
    std::uint32_t streamAddress_ = 0;
    std::uint64_t pmaResetUntilNs_ = 0, pcsResetUntilNs_ = 0;
    bool pmaResetting_ = false, pcsResetting_ = false;
    bool running_ = false, good_ = false;
    unsigned resets_ = 0, starts_ = 0;
};

} // namespace hwasim::common
