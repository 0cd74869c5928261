// The programmable adapter (L16): a device whose loaded logic sits behind two memory BARs and whose
// control registers are a 4-KB window, its third memory BAR.
//
// The window holds a test-and-set hardware lock at register 0 (a read that finds bit 0 clear takes the
// lock for the reader; writing 0 releases it), the semaphore bits at 0x880 (bits 0 to 30) and the
// semaphores' owner bytes at 0x884 + 4 x (n / 4), byte n mod 4. The device's other agents (its other
// functions, its firmware) are modelled by what they hold at power-on: the lock (kept for a number of the
// host's reads, until a forced release, or for good) and some semaphore bits with their owner bytes.
// Every other offset of the window, and both logic BARs, are plain storage of the loaded logic.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/keys_without_effect.h"
#include "common/refusals.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::drisk {

inline constexpr std::uint16_t kVendorId = 0x6E2B;
inline constexpr std::uint16_t kDeviceId = 0xD200;
inline constexpr std::uint32_t kWindowBar = 2;
inline constexpr std::uint32_t kWindowBytes = 0x1000;
inline constexpr std::uint32_t kLogicBytes = 0x10000; // each of BAR0 and BAR1

// Register offsets of the window.
inline constexpr std::uint32_t kHwLock = 0x000;
inline constexpr std::uint32_t kSemaphore = 0x880;
inline constexpr std::uint32_t kSemaphoreOwner = 0x884;
inline constexpr std::uint32_t kSemaphoreBits = 31;
inline constexpr std::uint32_t kOwnerRegisters = (kSemaphoreBits + 3) / 4;

// Who holds the hardware lock.
enum class LockHolder : std::uint8_t { None, Host, Agent };

// The lock's state at power-on (`hw_lock`).
enum class LockStart : std::uint32_t { Free = 0, Held = 1, Stuck = 2 };

struct DriskKnobs {
    std::uint32_t lockStart = 0; // LockStart
    std::uint32_t lockReleaseReads = 0;
    std::uint32_t semaphoreHeld = 0;
    std::uint32_t semaphoreOwner = 0xA5;
};

class DriskModel final : public DeviceModel {
  public:
    DriskModel();

    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void reset(ResetKind kind) override;
    std::vector<SettingsDoc> settingTables() const override;
    // Another device id than the adapter's is no adapter this model serves.
    std::string attachRefusal(std::string* key) const override;

    // For tests.
    DriskKnobs& knobs() { return knobs_; }
    LockHolder lockHolder() const { return holder_; }
    // Reads of the lock register since power-on, and those that found it held.
    std::uint32_t lockReads() const { return lockReads_; }
    // Refused transactions: a read that finds the lock free is a grant (opcode: the lock's offset), and so
    // is a write that sets semaphore bits that were clear (opcode: the semaphore register's offset).
    common::Refusals& refusals() { return refusals_; }
    std::uint32_t lockBusyReads() const { return lockBusyReads_; }
    // Writes that reached the window since power-on, lock register included.
    std::uint32_t windowWrites() const { return windowWrites_; }
    std::uint32_t semaphoreBits() const { return window_.peek(kSemaphore); }
    std::uint8_t ownerByte(std::uint32_t semaphore) const {
        return static_cast<std::uint8_t>(window_.peek(kSemaphoreOwner + 4 * (semaphore / 4)) >>
                                         (8 * (semaphore % 4)));
    }

  private:
    common::KeysWithoutEffect keysWithoutEffect_;
    common::Refusals refusals_;
    std::uint32_t lockRead(RegisterAccess& a);
    void lockWritten(RegisterAccess& a, std::uint32_t old);
    void semaphoreWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t semaphoreReset(unsigned index) const;
    std::uint32_t ownerReset(unsigned index) const;
    // The lock bit as the register shows it.
    bool lockBusy() const;

    FunctionContext* ctx_ = nullptr;
    DriskKnobs knobs_;
    RegisterFile window_;
    RegisterFile logic0_;
    RegisterFile logic1_;
    LockHolder holder_ = LockHolder::None;
    std::uint32_t agentReadsLeft_ = 0;
    std::uint32_t lockReads_ = 0;
    std::uint32_t lockBusyReads_ = 0;
    std::uint32_t windowWrites_ = 0;
};

} // namespace hwasim::drisk
