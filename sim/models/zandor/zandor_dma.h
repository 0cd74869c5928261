// The DMA engine of a switch-host function: the per-queue transmit and receive blocks, the push window,
// the descriptor fetch and write-back, and the function's port on the machine's wire.
//
// Transmit queue q (word 0x8000 + 64 q): ring base low/high (+0/+1), ring length in bytes (+2), head (+4),
// tail (+5), control (+6: bit 14 enabled, bit 28 push mode), owner tag (+7 bits 6:0), packets (+9) and
// a 48-bit byte count (+10 low, +11 bits 15:0 high). Receive queue q (word 0x4000 + 64 q): the same ring
// words, control (+6: bit 0 enabled, bits 8:2 owner tag), buffer size (+9: bits 7:0 in 256-byte units),
// packets (+10), drops (+11) and a 48-bit byte count (+12, +13).
//
// Pull mode: a tail write (transmit DMA on, 0x20C3 bit 0; queue enabled and not in push mode) fetches
// the 16-byte descriptors from the head up to the tail. Push mode: the window word 0x40000 + 1024 q +
// 4 i + 3 (the last of slot i's four words) hands the slot's descriptor over; the done bit goes to ring
// slot i and the head moves past it. A descriptor: buffer address (bytes 0-7), length (8-9), VLAN tag
// (10-11; non-zero: inserted after the source address), segment size (12-13), header length (14),
// flags (15): bit 2 insert the IPv4 header and TCP/UDP checksums, bit 3 segment (TCP over IPv4: the
// headers of header-length bytes repeated before every segment-size piece of the payload, with length,
// identification, sequence number, FIN/PSH on the last piece only and checksums fixed up), bit 4 the
// data starts with an 8-byte fabric tag that the switch takes off, bit 7 done (written by the engine).
// Every frame sent counts in the queue's packets and bytes.
//
// A frame goes back to this function while 0x0001 bit 2 (switch loopback) is set, else out on the wire;
// with `switch_drop_every` n, every n-th frame through the switch is lost (the first `switch_drops` of
// them only, when that is not 0).
// Received (receive DMA on, 0x20C3 bit 4): an 802.1Q tag is taken off and reported; a tagged frame
// whose VLAN bit in VSI 0's table (0x14000 + vid / 32, bit vid % 32) is clear is dropped. With 0x2100
// bit 0 set the queue is the redirection entry (0x1000 + e / 4, byte e % 4) that the low 7 bits of the
// Toeplitz hash over the key at 0x800 select (addresses, and ports for TCP and UDP, of IPv4 and IPv6
// frames), else queue 0. The frame goes to the buffer of the head descriptor of an enabled queue; a
// frame without a free descriptor or longer than the buffer is dropped and counted. The 32-byte
// write-back: bits 3:0 of bytes 0-3 the hash type (1 TCP/IPv4, 2 IPv4, 3 TCP/IPv6, 5 IPv6, 7 UDP/IPv4,
// 8 UDP/IPv6; 0 not hashed), bytes 2-3 otherwise 0 (no header split, so the small-packet flag stays
// clear), bytes 4-7 the hash, bytes 8-9 the status, bytes 12-13 the length, bytes 14-15 the VLAN tag,
// the rest 0. Status: bit 0 done, bit 1 end of frame (always: a frame fills one buffer), bit 3 the IPv4
// header checksum was checked (every IPv4 frame), bit 4 the TCP/UDP checksum was checked (not for a UDP
// checksum of 0), bit 14 a bad TCP/UDP checksum, bit 15 a bad IPv4 header checksum; bits 10 to 13 stay
// clear. The engine never
// writes a transmit head write-back area: no register names one.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "hwasim/wire.h"

namespace hwasim::zandor {

struct DmaSettings {
    std::uint64_t queueBytesPreset = 0;
    std::uint32_t queueBytesPerRead = 0;
    bool rxQueuesStuck = false;
    bool queueOwnerTurns = false;
    std::uint32_t switchDropEvery = 0;
    std::uint32_t switchDrops = 0;
};

class ZandorDma : public EthernetPort {
  public:
    static constexpr unsigned kQueues = 128;

    ZandorDma();
    ~ZandorDma() override;
    ZandorDma(const ZandorDma&) = delete;
    ZandorDma& operator=(const ZandorDma&) = delete;

    // The engine's registers, rows of the function's register file.
    void addRows(RegisterFile& regs);
    void describe(ModelParams& params, bool vf);
    std::vector<SettingsDoc> settingTables(bool vf) const;
    // A PF plugs its port into the machine's wire.
    void attach(FunctionContext& ctx, bool vf);
    void reset();

    // EthernetPort.
    void frameArrived(std::span<const std::uint8_t> frame) override;
    void wireChanged() override {}
    std::uint32_t abilities() const override { return 0; }

    // What the tests look at.
    std::uint64_t txBytes(unsigned q) const { return tx_[q].bytes; }
    std::uint64_t rxBytes(unsigned q) const { return rx_[q].bytes; }
    std::uint32_t rxDrops(unsigned q) const { return rx_[q].drops; }
    // Frames the VLAN filter dropped.
    std::uint64_t filtered() const { return filtered_; }
    // Puts a transmit queue's counters where a test wants them (as traffic would have).
    void setTxCounters(unsigned q, std::uint32_t packets, std::uint64_t bytes) {
        tx_[q].packets = packets;
        tx_[q].bytes = bytes & 0xFFFFFFFFFFFFull;
    }

  private:
    struct Counters {
        std::uint32_t packets = 0;
        std::uint32_t drops = 0;
        std::uint64_t bytes = 0; // 48 bits
    };

    void txTailWritten(RegisterAccess& a, std::uint32_t old);
    void pushWritten(RegisterAccess& a, std::uint32_t old);
    void rxControlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t txSettingsRead(RegisterAccess& a);
    std::uint32_t rxControlRead(RegisterAccess& a);
    std::uint32_t txPacketsRead(RegisterAccess& a);
    std::uint32_t txBytesLowRead(RegisterAccess& a);
    std::uint32_t txBytesHighRead(RegisterAccess& a);
    std::uint32_t rxPacketsRead(RegisterAccess& a);
    std::uint32_t rxDropsRead(RegisterAccess& a);
    std::uint32_t rxBytesLowRead(RegisterAccess& a);
    std::uint32_t rxBytesHighRead(RegisterAccess& a);
    std::uint32_t bytesLow(Counters& c);

    std::uint32_t reg(std::uint32_t word) const;
    std::uint32_t& stored(std::uint32_t word);
    bool transmitting(unsigned q) const;
    // Sends the descriptor's frame; true when the descriptor was taken (its done bit is due).
    bool transmit(unsigned q, const std::uint8_t* descriptor);
    void writeDone(std::uint64_t slotAddress, std::uint8_t flags);
    void route(std::vector<std::uint8_t> frame);
    void receive(std::vector<std::uint8_t> frame);

    FunctionContext* ctx_ = nullptr;
    RegisterFile* regs_ = nullptr;
    EthernetWire* wire_ = nullptr;
    DmaSettings settings_;
    WirePortSettings wireSettings_;
    Counters tx_[kQueues];
    Counters rx_[kQueues];
    std::uint64_t filtered_ = 0;
    std::uint64_t looped_ = 0; // frames that went back through the switch since power-on
    std::uint64_t lost_ = 0;   // of them, lost by the fault knob
};

} // namespace hwasim::zandor
