// The gigabit MAC's DMA engine: transmit and receive descriptor rings, the receive filters, loopback,
// the traffic statistics, the packet buffer and its FIFO windows, as rows of the MAC's register file
// (GbeDma::registerRows, gbe_dma.cpp) and the network port on the machine's Ethernet wire.
//
// Queue n's registers start at 0x2800 + 0x100 n (receive) and 0x3800 + 0x100 n (transmit) for n < 4,
// at 0xC000 + 0x40 n and 0xE000 + 0x40 n from 4 up:
//   +0x00 +0x04 descriptor ring base (low, high)   +0x08 ring length in bytes (16 per descriptor)
//   +0x0C SRRCTL (receive): bits 6:0 buffer size in KB, bits 27:25 descriptor type (0 legacy)
//   +0x10 head (the hardware's)    +0x18 tail (software's)    +0x28 queue control: bit 25 enable
//   +0x38 +0x3C TDWBAL/TDWBAH (transmit): the head write-back address, bit 0 enables it
// and 0x3840 + 0x100 n bit 10 enables transmit queue n too. A queue runs when its unit is on (TCTL
// 0x0400 bit 1, RCTL 0x0100 bit 1) and it is enabled: queue 0 always, other queues by their enable
// bits (the g124 class needs the bit on every queue).
//
// Transmit: a tail write (or an enable) processes the descriptors from head to tail. Each descriptor
// is told by word 2 & 0x20F00000: 0x20000000 and 0x20200000 are context descriptors (no data),
// 0x20100000 and 0x20300000 extended or advanced data descriptors, anything else legacy. A data
// descriptor adds word 2 bits 15:0 bytes from the address in words 0-1 to the frame; bit 24 ends it.
// A legacy descriptor with bit 30 inserts the VLAN tag of word 3 bits 31:16. With bit 27 (report
// status) the done bit (word 3 bit 0) is written back. The head follows, and with TDWBAL bit 0 the
// head is also written to the write-back address after each pass. Frames shorter than 60 bytes are
// padded; the check sequence is appended.
//
// Where a frame goes: back into this port's receiver in MAC loopback (RCTL bits 7:6 = 01),
// transceiver loopback (11), PHY loopback (PHY register 0 bit 14) and, on the hub, in the Duvlink
// loopback (Duvlink register 3 bits 13:12 not 00, as the MAC-loopback script sets it); otherwise onto
// the wire (hwasim/wire.h) while the link is up.
//
// Receive (RCTL bit 1): a frame with a bad check sequence counts a CRC error and is kept only with
// RCTL bit 2 (store bad packets), reported with the CRC error bit; frames above 1522 bytes (with the
// check sequence) need RCTL bit 5 (long packets). The destination is accepted when it is a valid
// receive address (RAH bit 31), unicast promiscuous (RCTL bit 3), broadcast with RCTL bit 15,
// multicast with RCTL bit 4 or its bit in the multicast table (12 bits of the address from bit 36,
// 35, 34 or 32 by RCTL bits 13:12). A VLAN frame (EtherType VET, 0x0038, 0x8100 at power-on) passes
// the VLAN filter (RCTL bit 18) when its id's bit of the VLAN table is set; with CTRL bit 30 the tag
// is taken out of the data and reported. RCTL bit 26 strips the check sequence. The frame goes to
// the queue the steering chooses (gbe_steer.h; queue 0 by default) in the buffers of the descriptors from
// head on (a frame longer than one buffer spans several; without enough descriptors it is dropped as missed).
// Buffer size: SRRCTL bits 6:0 KB on the g124 class when set, else RCTL bits 17:16 with bit 25 (2048, 1024,
// 512, 256; or 16384, 8192, 4096). Write-back:
//   legacy      word 2 bits 15:0 length; word 3 bit 0 done, bit 1 end of packet, bit 3 VLAN, bits
//               15:8 errors (bit 0 CRC, bit 7 receive data error), bits 31:16 the VLAN tag
//   extended / advanced (RFCTL 0x5008 bit 15; SRRCTL bits 27:25 not 0 on the g124 class)
//               word 2 bit 0 done, bit 1 end of packet, bit 3 VLAN, bit 24 CRC error, bit 31 receive
//               data error; word 3 bits 15:0 length, bits 31:16 the VLAN tag
// ICR bit 0 reports descriptors written back, bit 7 frames received.
//
// Statistics (clear on read; the 64-bit ones are a low/high pair, the carry goes into the high
// register): 0x4000 CRC errors, 0x4010 missed frames, 0x4040 length errors, 0x405C-0x4070 good frames
// received by size (64, 65-127, 128-255, 256-511, 512-1023, 1024-1522 bytes with the check
// sequence), 0x4074 good frames received, 0x4078 broadcast, 0x407C multicast, 0x4080 good frames
// sent, 0x4088/0x408C good octets received, 0x4090/0x4094 good octets sent, 0x40A0 frames without
// a descriptor, 0x40A4 undersize, 0x40AC oversize, 0x40C0/0x40C4 and 0x40C8/0x40CC octets received
// and sent, 0x40D0 frames received, 0x40D4 frames sent, 0x40D8-0x40EC frames sent by size, 0x40F0
// multicast and 0x40F4 broadcast frames sent.
//
// Packet buffer: PBA (0x1000) bits 9:0 the receive share in KB; bits 31:16 read the rest of the
// buffer (`packet_buffer_kb`), the transmit share. The FIFO window at 0x10000 shows the buffer's
// memory, one dword per 4 bytes (offsets beyond the buffer are plain storage, as on the chips without
// a window); on the g124 one 4 KB page of it, the page number in 0x3400; on the
// g125 the buffer is reached a 16-byte line at a time: 0x3100 bits 15:0 the line's offset in its
// region, bits 20:19 the region (receive, transmit, third: sizes in KB from 0x2404, 0x3404, 0x3004,
// two fields each at bits 6:0/22:16, 5:0/21:16, 4:0/20:16), bit 30 loads the line into 0x3110-0x311C,
// bit 31 stores them. From the g126 on the same line registers reach more memory:
//   g126 to g128: 0x2404 and 0x3404 hold size codes (storage, power-on 0); 0x3100 bits 20:19 choose one
//               of four memories of 256 KB (0 receive, 1 transmit), bits 17:0 the byte address of the line
//               in it. On the chip the ports share these memories; here each function keeps its own.
//   g129 on:    0x2404 bits 5:0 and 11:6, 0x3404 bits 5:0, 11:6, 17:12, 23:18 and 29:24 are KB fields
//               (power-on 34 + 2 and 20 + 2 KB) whose sum is the memory; 0x3100 bits 17:4 address a line
//               of it. A line beyond the memory loads zeros and stores nothing.
// The packet-buffer windows of the g124 class: 0x6000 (receive side) and 0x7000 (transmit side) show
// 1024 dwords each, page 0x25FC / 0x35FC bits 1:0 of a 16 KB memory per side. 0x100C bit 16 is the
// FIFO test mode (storage: the windows reach the memory either way).
//
// Error injection (knobs): the next N frames sent carry a bad check sequence, the next N frames
// received are length errors (counted at 0x4040, kept only with store bad packets, reported with the
// receive data error bit), the next N frames sent carry a VLAN tag with a chosen id, the next N reads
// of packet-buffer memory return the dword inverted.
//
// Receive-filter faults (knobs): receive-address entries whose match never fires although they read
// back as written, an address filter that passes every frame (as if both promiscuous bits were stuck
// on), and a VLAN filter table whose bits all read set and pass their ids (clears do not stick).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/frame_buffer.h"
#include "gbe/gbe_loopknobs.h"
#include "gbe/gbe_offload.h"
#include "gbe/gbe_phy.h"
#include "gbe/gbe_phy_ports.h"
#include "gbe/gbe_pools.h"
#include "gbe/gbe_security.h"
#include "gbe/gbe_serdes.h"
#include "gbe/gbe_tsync.h"
#include "gbe/gbe_wake.h"
#include "gbe/gbe_steer.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/wire.h"

namespace hwasim::gbe {

class GbeQav;

namespace reg {
constexpr std::uint32_t kVet = 0x0038;
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kTctl = 0x0400;
constexpr std::uint32_t kPba = 0x1000;
constexpr std::uint32_t kRxPartition = 0x2404;
constexpr std::uint32_t kThirdPartition = 0x3004;
constexpr std::uint32_t kFifoLineControl = 0x3100;
constexpr std::uint32_t kFifoLineData = 0x3110;
constexpr std::uint32_t kFifoPage = 0x3400;
constexpr std::uint32_t kTxPartition = 0x3404;
constexpr std::uint32_t kTxQueueEnable = 0x3840; // + 0x100 n, bit 10
constexpr std::uint32_t kRfctl = 0x5008;
constexpr std::uint32_t kFifoWindow = 0x10000;
constexpr std::uint32_t kFifoTestMode = 0x100C; // bit 16
constexpr std::uint32_t kPbPageRx = 0x25FC;
constexpr std::uint32_t kPbPageTx = 0x35FC;
constexpr std::uint32_t kPbWindowRx = 0x6000;
constexpr std::uint32_t kPbWindowTx = 0x7000;

// Block offsets of a queue's registers.
constexpr std::uint32_t kQueueBaseLow = 0x00;
constexpr std::uint32_t kQueueBaseHigh = 0x04;
constexpr std::uint32_t kQueueLength = 0x08;
constexpr std::uint32_t kQueueSrrctl = 0x0C;
constexpr std::uint32_t kQueueHead = 0x10;
constexpr std::uint32_t kQueueTail = 0x18;
constexpr std::uint32_t kQueueControl = 0x28;
constexpr std::uint32_t kQueueWritebackLow = 0x38;
constexpr std::uint32_t kQueueWritebackHigh = 0x3C;
// The first queue's interrupt delay timer (receive RDTR 0x2820, transmit TIDV 0x3820).
constexpr std::uint32_t kQueueDelayTimer = 0x20;

constexpr std::uint32_t RxQueueBlock(unsigned n) {
    return n < 4 ? 0x2800 + 0x100 * n : 0xC000 + 0x40 * n;
}
constexpr std::uint32_t TxQueueBlock(unsigned n) {
    return n < 4 ? 0x3800 + 0x100 * n : 0xE000 + 0x40 * n;
}

constexpr std::uint32_t kRctlEnable = 1u << 1;
constexpr std::uint32_t kRctlStoreBad = 1u << 2;
constexpr std::uint32_t kRctlUnicastPromisc = 1u << 3;
constexpr std::uint32_t kRctlMulticastPromisc = 1u << 4;
constexpr std::uint32_t kRctlLongPackets = 1u << 5;
constexpr Field kRctlLoopback{6, 2};
constexpr Field kRctlMulticastOffset{12, 2};
constexpr std::uint32_t kRctlBroadcast = 1u << 15;
constexpr Field kRctlBufferSize{16, 2};
constexpr std::uint32_t kRctlVlanFilter = 1u << 18;
constexpr std::uint32_t kRctlBufferSizeExtension = 1u << 25;
constexpr std::uint32_t kRctlStripCrc = 1u << 26;
constexpr std::uint32_t kTctlEnable = 1u << 1;
constexpr std::uint32_t kCtrlVlanMode = 1u << 30;
constexpr std::uint32_t kQueueEnable = 1u << 25;
constexpr std::uint32_t kTxQueueEnableBit = 1u << 10;
constexpr std::uint32_t kRfctlExtended = 1u << 15;
constexpr Field kSrrctlBufferKb{0, 7};
constexpr Field kSrrctlDescriptorType{25, 3};
constexpr std::uint32_t kIcrTxWritten = 1u << 0;
constexpr std::uint32_t kIcrRxTimer = 1u << 7;
constexpr std::uint32_t kIcrLinkStatusChange = 1u << 2;
constexpr std::uint32_t kPhyControlLoopback = 1u << 14;
constexpr std::uint32_t kFifoLineAccess = 1u << 30;
constexpr std::uint32_t kFifoLineWrite = 1u << 31;

// Statistics counters (low register of a 64-bit pair).
constexpr std::uint32_t kStatCrcErrors = 0x4000;
constexpr std::uint32_t kStatMissed = 0x4010;
constexpr std::uint32_t kStatLengthErrors = 0x4040;
constexpr std::uint32_t kStatRx64 = 0x405C; // to 0x4070, six sizes
constexpr std::uint32_t kStatGoodRx = 0x4074;
constexpr std::uint32_t kStatBroadcastRx = 0x4078;
constexpr std::uint32_t kStatMulticastRx = 0x407C;
constexpr std::uint32_t kStatGoodTx = 0x4080;
constexpr std::uint32_t kStatGoodOctetsRx = 0x4088;
constexpr std::uint32_t kStatGoodOctetsTx = 0x4090;
constexpr std::uint32_t kStatNoBuffers = 0x40A0;
constexpr std::uint32_t kStatUndersize = 0x40A4;
constexpr std::uint32_t kStatOversize = 0x40AC;
constexpr std::uint32_t kStatOctetsRx = 0x40C0;
constexpr std::uint32_t kStatOctetsTx = 0x40C8;
constexpr std::uint32_t kStatTotalRx = 0x40D0;
constexpr std::uint32_t kStatTotalTx = 0x40D4;
constexpr std::uint32_t kStatTx64 = 0x40D8; // to 0x40EC, six sizes
constexpr std::uint32_t kStatMulticastTx = 0x40F0;
constexpr std::uint32_t kStatBroadcastTx = 0x40F4;
} // namespace reg

// How a model's DMA engine looks (each model sets it in describe()).
// Flat: the window shows the buffer from its start (up to 64 KB); Paged: a 4 KB page; Lines: no window,
// the g125's line registers; LinesG126 and LinesG129: the line registers of the later chips; None: neither
// (the window's offsets are plain storage).
enum class FifoAccess : std::uint8_t { Flat, Paged, Lines, LinesG126, LinesG129, None };

struct DmaProfile {
    unsigned txQueues = 2;
    unsigned rxQueues = 2;
    bool queueEnableRequired = false; // every queue needs its enable bit (the g124 class)
    bool srrctl = false;              // SRRCTL gives the buffer size and the descriptor type
    bool headWriteback = false;       // TDWBAL/TDWBAH
    bool duvlinkLoopback = false;     // the hub's Duvlink loopback
    bool pbaSplit = true;             // PBA bits 31:16 read the transmit share; else plain storage
    unsigned rarCount = 16;           // receive-address entries
    FifoAccess fifo = FifoAccess::Flat;
    std::uint32_t pbaRxKb = 40; // PBA receive share at power-on
    // PBA at power-on when a model's own key gives it (otherwise made from pbaRxKb).
    std::function<std::uint32_t()> pbaAtPowerOn;
};

// Settings and knobs of the DMA engine (defaults: the settings table, gbe_dma.cpp). Tests may change
// them at any time.
struct DmaKnobs {
    std::uint32_t packetBufferKb = 64;
    std::uint32_t crcErrorNext = 0;    // the next N frames sent carry a bad check sequence
    std::uint32_t lengthErrorNext = 0; // the next N frames received are length errors
    std::uint32_t vlanTagNext = 0;     // the next N frames sent carry a VLAN tag ...
    std::uint32_t vlanTagId = 0;       // ... with this id (bits 11:0) and priority (15:13)
    // The next N reads of packet-buffer memory (the FIFO window, or the line data registers) return the
    // dword with every bit inverted; the memory keeps what was written.
    std::uint32_t fifoReadErrorNext = 0;
    // Receive-filter faults.
    std::uint32_t deadAddressEntries = 0; // bit n: receive-address entry n never matches
    bool addressFilterOpen = false;       // every frame passes the address filter
    bool vlanTableStuck = false;          // every VLAN filter table bit reads set and passes its id
    // A station that never stops sending to somebody else: every write of a receive tail register
    // (software handing a descriptor back) lands one more frame for another address in that queue.
    bool rxForeignStream = false;
    // BCN transmit fault: the CM tag carries the queue number instead of its ones' complement.
    bool bcnTagFault = false;
    // IEEE 1588 faults (gbe_tsync.h): no transmit stamp latches; the receive stamp's sequence id is one
    // above the frame's.
    bool tsyncTxStampLost = false;
    bool tsyncRxSequenceFault = false;
    // The g129 class's time registers as seconds (high word) and nanoseconds below 10^9 (low word), as
    // the QAV tests read them; else one 64-bit count of nanoseconds.
    bool tsyncSecondsFormat = false;
};

std::span<const Setting<DmaKnobs>> DmaSettingRows();

// A frame on its way out: what its descriptors said besides the data. The transmit offload stages
// (checksums, segmentation, time stamps, security) read it between gathering and sending.
struct TxFrame {
    unsigned queue = 0;
    std::optional<std::uint16_t> tag; // VLAN tag to insert
    std::uint32_t firstWord2 = 0;     // the first data descriptor's words 2 and 3 (command, options)
    std::uint32_t firstWord3 = 0;
    std::array<std::uint32_t, 4> context{}; // the offload context it selected (gbe_offload.h); zero: none
    // Security engines: which segment of a segmented frame this is (0 for a whole frame).
    unsigned segment = 0;
};

// What the receive path hands to a queue's write-back. The offload stages (checksums, steering, time
// stamps, security) fill their fields between the filters and the write-back.
struct RxWriteback {
    unsigned queue = 0;
    std::uint32_t status = 0; // status bits besides done, end of packet and VLAN (same bits in both formats)
    std::uint32_t errors = 0; // legacy error byte (moved to word 2 bits 31:24 in the extended format)
    bool vlan = false;        // the tag was taken out of the data
    std::uint16_t tag = 0;
    std::uint32_t word0 = 0; // extended and advanced write-back words 0 and 1 (hash, checksum, ...)
    std::uint32_t word1 = 0;
};

class GbeDma final : public EthernetPort {
  public:
    static constexpr unsigned kMaxQueues = 16;

    GbeDma(RegisterFile& regs, GbePhy& phy, PhyKnobs& phyKnobs, GbePhyPorts& ports, GbeSerdes& serdes)
        : regs_(regs), phy_(phy), phyKnobs_(phyKnobs), ports_(ports), serdes_(serdes) {}
    ~GbeDma() override;
    static std::span<const Register<GbeDma>> registerRows();
    // The FIFO window at 0x10000 (64 KB or a 4 KB page): the models that have one add it, since the
    // later chips keep other registers there.
    static std::span<const Register<GbeDma>> fifoWindowRows(std::uint32_t bytes);
    // The packet-buffer page registers and windows of the g124 class (0x25FC/0x35FC, 0x6000/0x7000).
    static std::span<const Register<GbeDma>> packetBufferWindowRows();

    void attach(FunctionContext& ctx);
    // The MAC went back to power-on values: a frame being gathered is dropped.
    void reset();

    DmaProfile& profile() { return profile_; }
    DmaKnobs& knobs() { return knobs_; }
    WirePortSettings& wireSettings() { return wireSettings_; }
    // The security engines (gbe_security.h): their rows join the MAC's register file.
    GbeSecurity& security() { return security_; }
    // Receive steering: EtherType, five-tuple and RSS queue selection (gbe_steer.h).
    GbeSteer& steer() { return steer_; }
    // Receive pools: Vqpool and DCE arbiter steering (gbe_pools.h).
    GbePools& pools() { return pools_; }
    // The g124 class keeps a receive queue's enable bit from clearing (a stuck queue): it sees each
    // write of a receive queue's control register and may change the value stored.
    void setRxControlFilter(std::function<void(std::uint32_t old, std::uint32_t& value)> filter) {
        rxControlFilter_ = std::move(filter);
    }

    // Receive pools (SR-IOV): the queue of a frame that passed the filters when it belongs to a pool (the
    // pool's queue then wins over the steering's), and every frame a queue sent or took in, with its size on
    // the wire and whether it was multicast (the per-function statistics of virtual functions count from it).
    void
    setRxQueueSelector(std::function<std::optional<unsigned>(std::span<const std::uint8_t> frame)> selector) {
        rxQueueSelector_ = std::move(selector);
    }
    // The circuit breaker (gbe_cbreak.h): true drops the frame; transmit before it is counted as sent,
    // receive after it is counted as received and before it reaches the ring.
    void setBreaker(std::function<bool(bool transmit, std::span<const std::uint8_t> frame)> breaker) {
        breaker_ = std::move(breaker);
    }
    void setQueueTrafficListener(
        std::function<void(unsigned queue, bool transmit, std::size_t bytes, bool multicast)> listener) {
        trafficListener_ = std::move(listener);
    }

    // The PHY or the serdes may have changed the link: a change sets ICR bit 2 (link status change)
    // and is told to the wire.
    void linkMayHaveChanged();

    // ---- QAV transmit scheduling (gbe_qav.h) -----------------------------------------------------
    // While the scheduler holds the transmit path (QAV mode on), a tail write, a queue enable or the
    // transmitter turning on only tells it that there may be work; it sends one frame at a time, as the
    // virtual clock reaches that frame's turn.
    void setTxScheduler(GbeQav* qav) { qav_ = qav; }
    // Whether queue n may send (transmitter on, queue enabled), the descriptors waiting on it (head to
    // tail), and the one `ahead` places after the head (nothing when it cannot be read).
    bool txRunning(unsigned n) const;
    unsigned txPending(unsigned n) const;
    std::optional<std::array<std::uint32_t, 4>> txDescriptor(unsigned n, unsigned ahead) const;
    // Takes queue n's next frame (its descriptors from the head through the end of the frame, written back
    // as usual) and counts it in the statistics: its size with the check sequence, 0 when none went. The
    // scheduler models time, not data: the frame's bytes are not fetched, so it is neither looped back nor
    // put on the wire (nor counted as broadcast or multicast).
    std::size_t transmitFrame(unsigned n);

    // EthernetPort
    void frameArrived(std::span<const std::uint8_t> frame) override;
    void wireChanged() override;
    std::uint32_t abilities() const override;

    // ---- For tests --------------------------------------------------------------------------
    // Whether the link to the wire is up (PHY or serdes, by the media).
    bool linkUp() const;
    // The packet buffer's memory (the FIFO windows' contents).
    std::vector<std::uint8_t>& packetBuffer() { return fifo_; }
    // The g124 class's packet-buffer memory behind the windows: side 0 receive, 1 transmit (16 KB each).
    std::vector<std::uint8_t>& packetBufferWindowMemory(unsigned side) { return pbWindow_[side & 1]; }
    bool fifoTestMode() const { return (peek(reg::kFifoTestMode) & (1u << 16)) != 0; }
    std::uint64_t framesSent() const { return framesSent_; }
    std::uint64_t framesReceived() const { return framesReceived_; }
    // The checksum and segmentation offloads with their context store (gbe_offload.h).
    GbeOffload& offload() { return offload_; }
    // The IEEE 1588 clock and time stamps (gbe_tsync.h): its rows join the MAC's register file.
    GbeTsync& tsync() { return tsync_; }
    // Wake-up detection, EEE low-power idle and the external PHY's cable diagnostic (gbe_wake.h): it
    // hears every frame in and out.
    GbeWake& wake() { return wake_; }
    // Loopback faults: a refusing or stuck MAC loopback, lost looped frames, alignment errors
    // (gbe_loopknobs.h).
    GbeLoopKnobs& loop() { return loop_; }

  private:
    // Row hooks.
    std::uint32_t pbaAtReset(unsigned) const;
    std::uint32_t vetAtReset(unsigned) const { return 0x8100; }
    std::uint32_t rxPartitionAtReset(unsigned) const {
        return profile_.fifo == FifoAccess::Lines ? 0x20 : profile_.fifo == FifoAccess::LinesG129 ? 0xA2 : 0;
    }
    std::uint32_t txPartitionAtReset(unsigned) const {
        return profile_.fifo == FifoAccess::Lines       ? 0x14
               : profile_.fifo == FifoAccess::LinesG129 ? 0x02000014
                                                        : 0;
    }
    std::uint32_t thirdPartitionAtReset(unsigned) const {
        return profile_.fifo == FifoAccess::Lines ? 0x0C : 0;
    }
    void pbaWritten(RegisterAccess& a, std::uint32_t old);
    void tctlWritten(RegisterAccess& a, std::uint32_t old);
    void txTailWritten(RegisterAccess& a, std::uint32_t old);
    void txControlWritten(RegisterAccess& a, std::uint32_t old);
    void txEnableWritten(RegisterAccess& a, std::uint32_t old);
    void rxControlWritten(RegisterAccess& a, std::uint32_t old);
    void rxTailWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t fifoRead(RegisterAccess& a);
    std::uint32_t fifoLineDataRead(RegisterAccess& a);
    // A dword read from packet-buffer memory, spoilt while `inject_fifo_read_errors` asks for it.
    std::uint32_t fifoReadResult(std::uint32_t value);
    void fifoWritten(RegisterAccess& a, std::uint32_t old);
    void fifoLineWritten(RegisterAccess& a, std::uint32_t old);
    // The line registers of the g126 on: the byte address of the line in memory, whether it is there.
    bool laterLineAddress(std::uint32_t control, std::size_t* at) const;
    std::uint32_t pbWindowRead(RegisterAccess& a);
    void pbWindowWritten(RegisterAccess& a, std::uint32_t old);

    static unsigned txQueueOf(std::uint32_t offset);
    static unsigned rxQueueOf(std::uint32_t offset);
    bool txEnabled(unsigned n) const;
    bool rxEnabled(unsigned n) const;
    void transmitAll();
    void transmit(unsigned n);
    // Walks queue n's ring from head to tail. With `oneFrame` (the scheduler's) it stops after the first
    // frame, whose bytes it only counts. The last frame's size (check sequence included), 0 when none.
    std::size_t walkRing(unsigned n, bool oneFrame);
    // The statistics of a frame sent without its data.
    void countTimed(std::size_t size);
    // A frame gathered from the ring: the offloads make it one or more frames, each sent.
    void sendGathered(std::vector<std::uint8_t> bytes, const TxFrame& meta);
    void send(std::vector<std::uint8_t> bytes, const TxFrame& meta);
    bool loopedBack() const;
    void receive(std::span<const std::uint8_t> frame);
    bool addressAccepted(std::span<const std::uint8_t> frame) const;
    // Whether a valid receive-address entry holds the frame's destination (unicast or multicast).
    bool exactAddressMatch(std::span<const std::uint8_t> frame) const;
    // Whether the VLAN filter table passes the id.
    bool vlanIdPasses(unsigned id) const;
    std::uint32_t vftaRead(RegisterAccess& a);
    // RCTL's loopback field as the loopback faults leave it.
    std::uint32_t rctlRead(RegisterAccess& a) { return loop_.rctl(a.value); }
    bool deliver(std::span<const std::uint8_t> data, const RxWriteback& wb);
    std::uint32_t rxBufferBytes(unsigned n) const;
    bool rxExtended(unsigned n) const;
    std::uint32_t fifoBytes() const;
    std::uint32_t fifoWindowBytes() const;
    std::size_t fifoOffset(std::uint32_t windowOffset) const;
    void count(std::uint32_t offset, std::uint64_t n = 1);
    void count64(std::uint32_t low, std::uint64_t n);
    void countSize(std::uint32_t first, std::size_t bytes);
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }

    RegisterFile& regs_;
    GbePhy& phy_;
    PhyKnobs& phyKnobs_;
    GbePhyPorts& ports_;
    GbeSerdes& serdes_;
    FunctionContext* ctx_ = nullptr;
    EthernetWire* wire_ = nullptr;
    DmaProfile profile_;
    DmaKnobs knobs_;
    WirePortSettings wireSettings_;
    std::function<void(std::uint32_t, std::uint32_t&)> rxControlFilter_;
    std::function<std::optional<unsigned>(std::span<const std::uint8_t>)> rxQueueSelector_;
    std::function<void(unsigned, bool, std::size_t, bool)> trafficListener_;
    std::function<bool(bool, std::span<const std::uint8_t>)> breaker_; // the circuit breaker
    std::uint32_t partnerFromKnobs_ = 0;
    SerdesPartner serdesPartnerFromKnobs_ = SerdesPartner::Autoneg;
    bool wireApplied_ = false; // the PHY or serdes partner comes from the wire, not the knobs
    bool linkSeen_ = false;    // the link as linkMayHaveChanged last found it
    // Per transmit queue: a frame whose end has not come yet, whether it grew too long, what its
    // descriptors said.
    std::vector<std::uint8_t> gathering_[kMaxQueues];
    // Buffers kept from one frame to the next, so that a frame allocates nothing: the storage of the last
    // frame sent, which the next gathered frame takes, and the received frame being delivered.
    std::vector<std::uint8_t> spare_;
    common::FrameBuffer received_;
    bool gatherDrop_[kMaxQueues] = {};
    bool gatherOpen_[kMaxQueues] = {};
    TxFrame gatherMeta_[kMaxQueues];
    std::size_t timedBytes_[kMaxQueues] = {}; // the scheduler's frame being walked, per queue
    GbeOffload offload_{regs_};
    std::vector<std::uint8_t> fifo_;
    std::uint32_t fifoLine_[4] = {};
    std::vector<std::uint8_t> pbWindow_[2];
    std::uint64_t framesSent_ = 0;
    std::uint64_t framesReceived_ = 0;
    GbeSecurity security_{regs_};
    GbeTsync tsync_{regs_, knobs_};
    GbeSteer steer_{regs_};
    // Receive pools (Vqpool, DCE arbiter).
    GbePools pools_{regs_};
    GbeWake wake_{regs_};
    // Loopback faults.
    GbeLoopKnobs loop_;
    // The QAV transmit scheduler of the models that have one (gbe_qav.h); null elsewhere.
    GbeQav* qav_ = nullptr;
};

} // namespace hwasim::gbe
