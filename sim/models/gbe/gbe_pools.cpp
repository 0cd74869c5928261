// Receive pools of the gigabit DMA engine: Vqpool and DCE arbiter steering.
#include "gbe/gbe_pools.h"

#include <algorithm>

#include "gbe/gbe_dma.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_steer.h"

namespace hwasim::gbe {

namespace {

// While both faults are off, steering follows the registers; each fault bends only the queue
// choice of its own mode in GbePools::steer.
constexpr Setting<PoolKnobs> kPoolSettings[] = {
    {.key = "vqpool_fault",
     .type = SettingType::Boolean,
     .store = Into<&PoolKnobs::vqpoolFault>,
     .def = false,
     .help = "Vqpool steering puts pool p's frames on the queue of pool (p + 1) mod pools"},
    {.key = "dce_fault",
     .type = SettingType::Boolean,
     .store = Into<&PoolKnobs::dceFault>,
     .def = false,
     .help = "the DCE arbiter ignores the 802.1Q priority: every frame lands on receive queue 0"},
};

// Puts the first byte on the wire in the lowest bits, the layout steer compares with an entry's
// low register: 02 00 5E 10 gives 0x105E0002. The caller must hold at least four bytes.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

std::span<const Setting<PoolKnobs>> PoolSettingRows() {
    return kPoolSettings;
}

std::span<const Register<GbePools>> GbePools::registerRows() {
    // Low and high registers alternate, so each row strides 8 and the high row starts 4 later:
    // entry 16 sits at 0x54E0 and 0x54E4, entry 17 at 0x54E8.
    static constexpr Register<GbePools> kRows[] = {
        {.name = "RAL_EXT", .offset = reg::kRalExtended, .count = reg::kExtendedAddressEntries, .stride = 8},
        {.name = "RAH_EXT",
         .offset = reg::kRalExtended + 4,
         .count = reg::kExtendedAddressEntries,
         .stride = 8},
    };
    return kRows;
}

void GbePools::steer(std::span<const std::uint8_t> frame, unsigned rarCount, std::uint32_t deadEntries,
                     RxWriteback& wb) const {
    // The address bytes and the EtherType are indexed without further checks on the Vqpool path,
    // so a frame without a whole Ethernet header keeps the queue it has.
    if (frame.size() < 14)
        return;
    const std::uint32_t mode = reg::kPoolMode.get(peek(reg::kMrqc));
    if (profile_.vqpool && mode == reg::kPoolModeVqpool) {
        const std::uint32_t low = Le32(frame.data());
        const std::uint32_t high = std::uint32_t(frame[4]) | std::uint32_t(frame[5]) << 8;
        // A profile with 0 pools would make the modulo below divide by zero.
        const unsigned pools = std::max(1u, profile_.pools);
        for (unsigned i = 0; i < rarCount; ++i) {
            // Shifting a 32-bit value by 32 or more is undefined, hence the bound; entries from 32
            // up cannot be marked dead.
            if (i < 32 && ((deadEntries >> i) & 1))
                continue;
            const std::uint32_t rah = peek(reg::RahOf(i));
            if (!(rah & reg::kRahAddressValid) || (rah & 0xFFFF) != high || peek(reg::RalOf(i)) != low)
                continue;
            const std::uint32_t field = reg::kRahPool.get(rah);
            unsigned pool = 0;
            if (profile_.poolMask) {
                // The entry still claims the frame, so later entries are not tried. Going on would
                // give 32 from countr_zero and a pool the mask never named.
                if (field == 0)
                    return; // in no pool
                // A mask of 0x0C names pools 2 and 3, and the frame goes to 2.
                pool = unsigned(std::countr_zero(field));
            } else {
                pool = field;
            }
            // Keeps the queue within the chip's pools: with 8 pools, number 9 becomes 1, and the
            // faulty form sends pool 7 to queue 0.
            pool %= pools;
            wb.queue = knobs_.vqpoolFault ? (pool + 1) % pools : pool;
            return;
        }
        return;
    }
    if (profile_.dce && mode == reg::kPoolModeDce) {
        const unsigned classes = std::max(1u, profile_.dceClasses);
        const std::uint16_t vet = std::uint16_t(peek(reg::kVet));
        unsigned trafficClass = 0;
        // 18 bytes cover both addresses, the tag and the inner EtherType. Byte 14 holds the upper
        // half of the tag, so the priority is 13 - 8 = 5 bits up: 0xA0 is priority 5, which two
        // classes cap at class 1 and so queue 2.
        if (frame.size() >= 18 && std::uint16_t(frame[12] << 8 | frame[13]) == vet)
            trafficClass = std::min(unsigned(frame[14] >> (reg::kTagPriorityShift - 8)), classes - 1);
        wb.queue = knobs_.dceFault ? 0 : trafficClass * classes;
    }
}

} // namespace hwasim::gbe
