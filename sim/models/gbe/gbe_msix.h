// MSI-X of the gigabit controllers that have it, and the interrupt-cause mask every gigabit model
// applies to ICS.
//
// Interrupt causes (every model, gbe_mac.h): a write of ICS latches in ICR only the causes the chip
// implements (`interrupt_causes`, by default the chip's set below); a latched cause that IMS lets
// through signals the host: an MSI message or INTx, or with MSI-X on the routing below.
//
//   legacy chips (g101-g108), g114   0x0001FFFF
//   g109, g110, g111                 0x0007FFFF
//   g112, g113                       0x01FFFFFF   (bits 20-24: the queue and "other" causes of IVAR)
//   platform hubs                    0x003FFFFF
//   g124                             0x17F7FFFF
//   g125 and later                   0xD7D5FFFF
//
// MSI-X (the g112 and g113, the g124 class and the g129 class; `msix`): the MSI-X capability follows the
// model's other capabilities and names BAR3 (16 KiB: the table at 0, the pending-bit array at 0x2000),
// which lies over configuration dwords 38/39, so the register window is off on a port with it. The
// table has `msix_vectors` entries (address low, address high, data, vector control with the mask in
// bit 0; every vector masked at reset). A vector that fires while it or the whole function is masked
// (capability bit 14) becomes pending (its bit in the pending-bit array and in PBACL); the message goes
// out when software unmasks it. A message is the 32-bit data written to the entry's address (nothing
// is written while the address is 0 or bus mastering is off); the machine records the vector.
//
// While MSI-X is enabled in configuration space, causes are routed by generation:
//   g112 class  IVAR 0x00E4: five 4-bit fields (bits 3:0 to 19:16) for ICR causes 20 to 24, every other
//               cause taking the fifth; a field names a vector in bits 2:0 and is valid with bit 3
//   g124        EICS 0x1520 sets EICR 0x1580 bits; ICR causes that IMS lets through set EICR bit 31
//               (other causes). Vector n takes the EICR bits of its bitmap 0x1600 + 4n
//   g125 on     as the g124, but EICR bit n belongs to vector n while GPIE 0x1514 bit 4 (multiple
//               vectors) is set, else every bit to vector 0
// EIMS 0x1524 (writes set bits; reads the mask) and EIMC 0x1528 (writes clear EIMS bits) mask EICR bits;
// an EICR bit fires its vector when it is set or unmasked while set in EIMS. EICR clears when read and
// by writing ones. A vector's message clears the EICR bits of that vector that EIAC 0x152C names
// (auto-clear). PBACL 0x5B68 reads the pending bits of vectors 0-31 (writes are dropped). With MSI-X
// off, an EICR bit set in EIMS signals MSI or INTx.
//
// Fault knob: `msix_lost_vector` names a vector whose messages never leave the chip (nothing written,
// no pending bit, no auto-clear).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/msix_vectors.h"
#include "hwasim/model.h"
#include "hwasim/msix_table.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kIvar = 0x00E4;
constexpr std::uint32_t kGpie = 0x1514;
constexpr std::uint32_t kEics = 0x1520;
constexpr std::uint32_t kEims = 0x1524;
constexpr std::uint32_t kEimc = 0x1528;
constexpr std::uint32_t kEiac = 0x152C;
constexpr std::uint32_t kEicr = 0x1580;
constexpr std::uint32_t kMsixBitmap = 0x1600; // + 4n, the g124's ten vectors
constexpr std::uint32_t kPbacl = 0x5B68;

constexpr std::uint32_t kGpieMultipleVectors = 1u << 4;
constexpr std::uint32_t kEicrOtherCauses = 1u << 31;
} // namespace reg

// How a chip routes its causes to MSI-X vectors.
enum class MsixFlavour : std::uint8_t { None, G112, G124, G125 };

// The cause set of each chip family (see above).
namespace causes {
constexpr std::uint32_t kLegacy = 0x0001FFFF;
constexpr std::uint32_t kG109 = 0x0007FFFF;
constexpr std::uint32_t kG112 = 0x01FFFFFF;
constexpr std::uint32_t kHub = 0x003FFFFF;
constexpr std::uint32_t kG124 = 0x17F7FFFF;
constexpr std::uint32_t kG125 = 0xD7D5FFFF;
} // namespace causes

// Settings of every gigabit model's interrupt causes (defaults: the settings table, gbe_msix.cpp).
struct InterruptKnobs {
    std::optional<std::uint32_t> causes; // none: the chip's set
};

// Settings of the MSI-X side (defaults: the chip's). Tests may change `lostVector` at any time.
struct MsixKnobs {
    std::optional<bool> present;
    std::optional<std::uint32_t> vectors;
    std::int64_t lostVector = -1;
};

std::span<const Setting<InterruptKnobs>> InterruptSettingRows();
std::span<const Setting<MsixKnobs>> MsixSettingRows();

class GbeMsix {
  public:
    static constexpr int kBar = 3;
    static constexpr std::uint64_t kBarBytes = 0x4000;
    static constexpr std::uint32_t kPbaOffset = 0x2000;
    static constexpr unsigned kMaxVectors = 32;

    explicit GbeMsix(RegisterFile& regs) : regs_(regs) {}

    // A model with MSI-X calls this from describe(): reads the `msix` keys, and when the port has MSI-X
    // adds the capability, BAR3 and the flavour's registers. `chipHasMsix` and `chipVectors` are the
    // chip's defaults.
    void describe(FunctionSpec& spec, ModelParams& params, MsixFlavour flavour, bool chipHasMsix,
                  unsigned chipVectors);
    void attach(FunctionContext& ctx);
    // Every vector masked, nothing pending (power-on and device reset).
    void reset();

    // BAR3 accesses.
    bool covers(const Access& access) const;
    std::uint64_t read(const Access& access) const;
    void write(const Access& access);
    // After any configuration write: a function mask taken away sends what is pending.
    void configWritten();

    // The port has MSI-X and software enabled it.
    bool enabled() const;
    // ICR causes that IMS let through while MSI-X is enabled.
    void causesRaised(std::uint32_t causes);

    // ---- For tests --------------------------------------------------------------------------
    MsixKnobs& knobs() { return knobs_; }
    MsixFlavour flavour() const { return present_ ? flavour_ : MsixFlavour::None; }
    const MsixTable& table() const { return vectors_.table(); }
    // Pending vectors (bit n: vector n).
    std::uint32_t pending() const { return std::uint32_t(vectors_.pending()); }
    // Messages sent since attach, per vector.
    unsigned sent(unsigned vector) const { return vector < kMaxVectors ? vectors_.sent(vector) : 0; }

  private:
    static std::span<const Register<GbeMsix>> ivarRows();
    static std::span<const Register<GbeMsix>> extendedRows();
    static std::span<const Register<GbeMsix>> bitmapRows();
    void eicsWritten(RegisterAccess& a, std::uint32_t old);
    void eimsWritten(RegisterAccess& a, std::uint32_t old);
    void eimcWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pbaclRead(RegisterAccess& a);
    void pbaclWritten(RegisterAccess& a, std::uint32_t old) { a.value = old; }

    // EICR bits set (by EICS or by the other causes).
    void raiseExtended(std::uint32_t bits);
    // Fires the vectors of the EICR bits in `bits` (already in EICR and EIMS).
    void fireBits(std::uint32_t bits);
    // The EICR bits that belong to vector `v`.
    std::uint32_t bitsOf(unsigned v) const;
    void fire(unsigned v);

    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;
    MsixKnobs knobs_;
    MsixFlavour flavour_ = MsixFlavour::None;
    bool present_ = false;
    common::MsixVectors vectors_; // the table, pending vectors and messages (sim/models/common)
};

} // namespace hwasim::gbe
