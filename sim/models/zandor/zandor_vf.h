// The queue blocks of a VF's register window: the queues its PF gave it answer, the rest read all ones.
//
// At power-on the queues hold what the PF left in them for the VF: queue 0's ring-base words carry the
// assigned MAC address (low word MAC[3..5] in bits 31:8, high word 0xFF and MAC[0..2]), its ring length
// the interrupt-throttle scale in bits 11:9, and every queue's settings word the default VLAN in bits
// 27:16 with the VF's owner tag. A function reset (VF register 0 bit 3) stops the queues.
#pragma once
#include <cstdint>

#include "hwasim/regfile.h"

namespace hwasim::zandor {

// The bits of a queue's transmit and receive control words that say the queue runs.
inline constexpr std::uint32_t kTxEnable = 0x4000;
inline constexpr std::uint32_t kRxEnable = 0x1;

struct ZandorSettings;

class VfQueueSlice {
  public:
    explicit VfQueueSlice(const ZandorSettings& settings);

    // Whether a BAR0 byte offset lies in the queue blocks (receive 0x4000.., transmit 0x8000.. words).
    static bool claims(std::uint64_t offset);
    std::uint64_t read(std::uint64_t offset, unsigned width);
    void write(std::uint64_t offset, unsigned width, std::uint64_t value);
    // Power-on: the PF's assignment.
    void reset();
    // The function reset: every queue stops.
    void functionReset();

    // The ring-base words that carry a MAC address (byte 0 in bits 47:40); both 0 when it is multicast
    // or zero.
    static std::uint32_t macLow(std::uint64_t mac);
    static std::uint32_t macHigh(std::uint64_t mac);

  private:
    std::uint32_t rxRead(RegisterAccess& a);
    void rxWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t txRead(RegisterAccess& a);
    void txWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t rxReset(unsigned index) const;
    std::uint32_t txReset(unsigned index) const;
    bool present(unsigned index) const;

    const ZandorSettings& settings_;
    RegisterFile regs_;
};

} // namespace hwasim::zandor
