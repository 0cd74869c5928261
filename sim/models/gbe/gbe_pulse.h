// The pulse and capture engine of the qep PHYs (qep2, qep3): a test pulse on one pair, and the sampled
// reflection handed to the MAC as a received frame.
//
// These chips have no TDR engine that reports pair states; software fires a pulse and reads the trace.
// The engine's registers (offsets as the qep page select takes them, page << 5 | register) are rows of
// its own register file, served through the PHY's register hooks; every other register of the set-up
// is plain PHY storage:
//
//   0x4010  control: bit 7 arms the pulse
//   0x4012  pair select: bits 15 and 13 set, bits 11:10 the pair (0xA000 A, 0xA400 B, 0xA800 C, 0xAC00 D)
//   0x00B9  pulse: channel setting (10 + 32 pair); writing bit 0 fires the pulse while the control arms
//           it and the pair select names a pair (bit 0 clears itself)
//   0x00F5  capture enable: 1 sends the capture to the MAC
//   0x1FB6  ready: bits 14:12 read set while the channels are ready (`pulse_not_ready` keeps them clear)
//
// A PHY hardware reset puts the rows back to 0. Each pulse with the capture enabled sends one frame to
// the MAC's receive path (dropped there unless the receiver is on):
//
//   bytes 0-5 broadcast, 6-11 zero, 12-13 EtherType 0x88B5, 14 the pair, 15 zero,
//   byte 16 the marker 0x7F, 17 the pair, 18-19 the sample count (251, big-endian), 20 zero,
//   bytes 21-30 ten samples of the receiver's DC level, 31-34 four more at that level,
//   bytes 35-285 251 signed samples of the trace, then the check sequence.
//
// The trace is what the cable (gbe_cable.h) does to the pulse: the pulse leaving in samples 0-4, then
// the reflection of the pair's fault at the sample whose distance is the fault's (0.8144 m a sample,
// 1.5 m before the first): an open rises, a short falls, both weaker with distance; a mismatch rises a
// third as high as an open; a good pair shows only a small echo at the cable's end (`cable_cm`). An
// unplugged cable reflects all of the pulse at the connector. An untestable pair saturates the receiver:
// its DC level reads far off (no trace software can use). Every sample carries up to `pulse_noise` of
// noise from a fixed pseudo-random sequence, and the receiver's DC offset `pulse_dc_level`.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "gbe/gbe_cable.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

class GbePhy;
class GbeDma;
struct PhyKnobs;

struct PulseKnobs {
    std::uint32_t noise = 2;    // peak noise on every sample
    std::int32_t dcLevel = 0;   // the receiver's DC offset
    bool notReady = false;      // the channels never report ready (0x1FB6 bits 14:12 stay clear)
    // Tests: the next N captures carry no marker byte (their traces cannot be found).
    std::uint32_t markerLostNext = 0;
};

std::span<const Setting<PulseKnobs>> PulseSettingRows();

class GbePulse {
  public:
    static constexpr unsigned kTraceSamples = 251;
    static constexpr unsigned kMarkerAt = 16;
    static constexpr std::uint8_t kMarker = 0x7F;

    GbePulse(GbePhy& phy, PhyKnobs& phyKnobs, GbeDma& dma) : phy_(phy), phyKnobs_(phyKnobs), dma_(dma) {}
    GbePulse(const GbePulse&) = delete;
    GbePulse& operator=(const GbePulse&) = delete;

    // Installs the PHY's register hooks when the chip is a qep2 or qep3.
    void attach(FunctionContext& ctx);

    PulseKnobs& knobs() { return knobs_; }

    // The frame one pulse on `pair` gives now (without the check sequence); `sequence` picks the noise.
    std::vector<std::uint8_t> captureFrame(unsigned pair, std::uint32_t sequence) const;
    // The sample index at which a fault `metres` away reflects (beyond 250: outside the trace).
    static unsigned SampleOf(std::uint32_t metres);

    // ---- For tests --------------------------------------------------------------------------
    unsigned pulses() const { return pulses_; }     // pulses fired since attach
    unsigned framesSent() const { return frames_; } // captures sent to the MAC
    int lastPair() const { return lastPair_; }      // -1 before the first pulse
    std::uint16_t registerValue(std::uint32_t offset) const;

  private:
    static std::span<const Register<GbePulse>> registerRows();
    std::uint32_t readyRead(RegisterAccess& a);
    void pulseWritten(RegisterAccess& a, std::uint32_t old);

    bool serves(unsigned page, unsigned reg);
    void fire();

    GbePhy& phy_;
    PhyKnobs& phyKnobs_;
    GbeDma& dma_;
    FunctionContext* ctx_ = nullptr;
    PulseKnobs knobs_;
    RegisterFile regs_{0x20000};
    unsigned resetsSeen_ = 0;
    unsigned pulses_ = 0;
    unsigned frames_ = 0;
    int lastPair_ = -1;
};

} // namespace hwasim::gbe
