// The 10-gigabit controllers' DMA engine: transmit and receive descriptor rings, the frames between them
// (looped back inside the port or sent on the machine's Ethernet wire) and the packet statistics.
//
// Transmit queue q (0-127) has its registers at 0x6000 + 0x40 q: +0x00/+0x04 ring base, +0x08 ring bytes
// (16 per descriptor), +0x10 head (the hardware's), +0x18 tail, +0x28 TXDCTL (bit 25 enable), +0x38/+0x3C
// TDWBAL/TDWBAH (the head write-back address; bit 0 of the low word enables it). A queue runs while it is
// enabled and, from the t102 on, DMATXCTL (0x4A80) bit 0 is set. A tail write, a queue enable or the
// transmitter turning on processes the descriptors from head to tail. Each is told by dword 2 &
// 0x20F00000: 0x20200000 is a context descriptor (no data), 0x20300000 an advanced data descriptor,
// anything else legacy. A data descriptor adds dword 2 bits 15:0 bytes from the address in dwords 0-1;
// bit 24 ends the frame; a legacy descriptor with bit 30 inserts the VLAN tag of dword 3 bits 31:16.
// With bit 27 (report status) the done bit (dword 3 bit 0) is written back; after each pass the head is
// written to the write-back address when it is enabled. Advanced data descriptors take the offloads of the
// queue's last context descriptor (XgbeModel::transmitOffloads, xgbe_offload.cpp). BCN transmit (the t102
// to the t106_x): while BCN_CTRL (0x4A90) bits 7:0 are all set, each frame (each segment) whose first data
// descriptor is advanced with dword 3 bit 7 gets the 4-byte CM tag of common/tx_offload.h after its 802.1Q
// tag (after the addresses without one): the EtherType of BCN_ETYPE (0x8B00) bits 31:16, 0x00 and the
// ones' complement of the transmit queue's low byte. Frames shorter than 60 bytes are padded and the
// check sequence is appended.
//
// Where a frame goes: back into this port's receiver in MAC loopback (HLREG0 0x4240 bit 15, and from the
// t104 on MACC 0x4330 bit 0 too), PHY loopback (the PHY's PCS loopback, device 3 register 0 bit 14, or the
// t105's system loopback, device 30 register 0xC47A bits 1:0; both only while the PHY's PMA is powered,
// device 1 register 0 bit 11 clear), the t102's transceiver loopback (analog
// channel 4, register 0 bit 0) or the loops of XgbeModel::internalLoopback (xgbe_loopback.cpp); otherwise
// onto the wire (hwasim/wire.h), where an external loop brings it back.
//
// Receive queue q has its registers at R(q) = 0x1000 + 0x40 q below 64 and 0xD000 + 0x40 (q - 64) from
// 64 up: the same base, length, head and tail offsets, RXDCTL at +0x28 (bit 25 enable, bit 30 strips the
// VLAN tag; on the t101 VLNCTRL 0x5088 bit 31 strips it for every queue) and SRRCTL (0x2100 + 4 q for queues
// 0-15, R(q) + 0x14 above): bits 5:0 the buffer size in KB (0: 2 KB), bits 27:25 the descriptor type (0
// legacy, 1 advanced one-buffer). A frame is received while RXCTRL (0x3000) bit 0 is set: a bad check
// sequence counts a CRC error and drops it; the destination and a VLAN id must pass the receive filters
// (xgbe_filters.cpp; the VLAN filter while VLNCTRL 0x5088 bit 30 is set); a frame that passed the
// destination goes to the security engines, which take a Lanseal tag out of it and report their result in
// its write-back (XgbeModel::securityReceive; a frame leaving passes them after the transmit offloads,
// securityTransmit). The queue is the one the EtherType
// or FCoE queue filters steer to (XgbeModel::steerQueue), else 0 or the one the queue selector names (traffic
// classes, pools, RSS: setRxQueueSelector). A queue that coalesces (RSCCTL +0x2C bit 0) holds TCP segments
// and writes the joined frame back later (xgbe_rsc.h). Without an enabled queue or a free descriptor (head
// equal to tail) the frame is missed (0x3FA0). The frame, check sequence stripped, fills the buffers of the
// descriptors from the head on, the last one with end of packet. Write-back:
//   legacy    dword 2 bits 15:0 length; dword 3 bits 7:0 status (bit 0 done, bit 1 end of packet, bit 3
//             VLAN), bits 15:8 errors, bits 31:16 the VLAN tag
//   advanced  dword 0 bits 3:0 hash type, bits 20:17 the segments coalesced (RSCCNT), the packet type of
//             the receive checks (xgbe_rxparse.cpp) and the packet information of the knobs, dword 1 the
//             hash; dword 2 status/error (bit 0 done, bit 1 end of packet, bit 3 VLAN, the checks' bits 5,
//             6, 30 and 31, errors in bits 31:24 and the knobs' bits); dword 3 bits 15:0 length, bits 31:16
//             the VLAN tag
//   (legacy: the checks' status bits 5 and 6 in the status byte, their errors in the error byte)
// A hashed frame reports its hash type and hash (xgbe_rxparse.cpp); while MRQC (0x5818) bits 3:0 are not
// 0 any other frame reports `rss_hash_type` and `rss_hash`.
// With `tx_bad_fcs_every` N, every N-th frame sent carries a bad check sequence, whichever way it goes.
// Statistics (clear on read): 0x4000 CRC errors, 0x3FA0 missed frames, 0x4074 and 0x40D0 frames received,
// 0x4080 and 0x40D4 frames sent, 0x4088/0x408C and 0x4090/0x4094 octets received and sent.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/descriptor_read_ahead.h"
#include "common/frame_buffer.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "hwasim/wire.h"
#include "xgbe/xgbe_rsc.h"

namespace hwasim::xgbe {

class XgbeModel;

// Settings and knobs of the DMA engine (rows in xgbe_dma.cpp). Tests may change them at any time.
struct XgbeDmaKnobs {
    // The next `rxErrorFrames` frames received carry these bits: the advanced status/error word's (legacy
    // write-backs take bits 31:24 as their error byte) and advanced dword 0's (packet information,
    // security flags).
    std::int64_t rxErrorFrames = 0;
    std::int64_t rxErrorBits = 0;
    std::int64_t rxInfoBits = 0;
    // What the hash engine reports while MRQC enables it.
    std::int64_t rssHashType = 1;
    std::int64_t rssHash = 0x12345678;
    // Every `txBadFcsEvery`-th frame sent (0: none) leaves with a bad check sequence, looped or on the wire.
    std::int64_t txBadFcsEvery = 0;
};

class XgbeDma final : public EthernetPort {
  public:
    static constexpr unsigned kQueues = 128;

    explicit XgbeDma(XgbeModel& model) : model_(model) {}
    ~XgbeDma() override;
    static std::span<const Register<XgbeDma>> registerRows();
    static std::span<const Setting<XgbeDmaKnobs>> settingRows();

    void attach(FunctionContext& ctx, RegisterFile& regs);
    // The MAC went back to power-on values: a frame being gathered is dropped.
    void reset();
    XgbeDmaKnobs& knobs() { return knobs_; }
    WirePortSettings& wireSettings() { return wireSettings_; }
    // Pools and RSS: the receive queue of a frame that passed the filters (nothing: queue 0).
    void
    setRxQueueSelector(std::function<std::optional<unsigned>(std::span<const std::uint8_t> frame)> selector) {
        rxQueueSelector_ = std::move(selector);
    }

    // A register write the model took elsewhere: queue 72's tail and control share their offsets with
    // the t101's per-queue control registers.
    void sharedOffsetWritten(std::uint32_t offset);

    // EthernetPort
    void frameArrived(std::span<const std::uint8_t> frame) override;
    void wireChanged() override;
    std::uint32_t abilities() const override;

    // For tests.
    std::uint64_t framesSent() const { return framesSent_; }
    std::uint64_t framesReceived() const { return framesReceived_; }
    std::uint64_t framesMissed() const { return framesMissed_; }
    bool loopedBack() const;
    XgbeRsc& rsc() { return rsc_; }

  private:
    static unsigned txQueueOf(std::uint32_t offset);
    void txTailWritten(RegisterAccess& a, std::uint32_t old);
    void txControlWritten(RegisterAccess& a, std::uint32_t old);
    void dmaTxControlWritten(RegisterAccess& a, std::uint32_t old);
    bool txRunning(unsigned q) const;
    // BCN transmit: whether it is on, and the CM tag inserted into a frame of queue q whose first data
    // descriptor asks for it while it is.
    bool bcnTransmitOn() const;
    void insertCmTag(std::vector<std::uint8_t>& bytes, unsigned q) const;
    void transmitAll();
    void transmit(unsigned q);
    // A frame of transmit queue `txQueue` out onto the wire, or back into the receiver in a loopback.
    void send(std::vector<std::uint8_t> bytes, unsigned txQueue);
    // A frame without its check sequence, which was found good or not; `txQueue`: the transmit queue a
    // looped frame left from (none for a frame from the wire).
    void receive(std::span<const std::uint8_t> frame, bool fcsGood,
                 std::optional<unsigned> txQueue = std::nullopt);
    // `flowErrors` as writeBack's (a coalesced frame's write-back does not carry them); the security
    // engines' dword 0 and status/error bits (XgbeModel::securityReceive): a frame with any is not
    // coalesced.
    bool deliver(unsigned q, std::span<const std::uint8_t> data, bool vlan, std::uint16_t tag,
                 std::uint32_t flowErrors = 0, bool tunnelled = false, std::uint32_t securityInfo = 0,
                 std::uint32_t securityStatus = 0);
    // The write-back of a frame on queue q; `info` is ORed into an advanced write-back's dword 0,
    // `flowErrors` into its status/error word (inspectFlow's verdict).
    bool writeBack(unsigned q, std::span<const std::uint8_t> data, bool vlan, std::uint16_t tag,
                   std::uint32_t info, std::uint32_t flowErrors = 0, bool tunnelled = false);
    bool rscEnabled(unsigned q) const;
    std::uint32_t rxBufferBytes(unsigned q) const;
    bool rxAdvanced(unsigned q) const;
    // Descriptors read in one block ahead of their use while a transmit pass runs, for the pass's own
    // ring and for the receive ring its looped frames fill (common/descriptor_read_ahead.h).
    using ReadAhead = common::DescriptorReadAhead<16>;
    // The descriptor at `at` into `d`, reading up to `run` descriptors from there ahead into `ahead`
    // when `useAhead`. False when bus mastering is off, as a single read is.
    bool readDescriptor(ReadAhead& ahead, bool useAhead, std::uint64_t at, std::uint32_t run,
                        std::uint32_t* d);
    // The engine's writes to machine memory, which drop what was read ahead over the same bytes.
    bool dmaWrite(std::uint64_t at, const void* src, std::size_t len);
    std::uint32_t peek(std::uint32_t offset) const { return regs_->peek(offset); }
    void poke(std::uint32_t offset, std::uint32_t value) { regs_->poke(offset, value); }
    void count(std::uint32_t offset, std::uint64_t n = 1);
    void count64(std::uint32_t low, std::uint64_t n);

    XgbeModel& model_;
    RegisterFile* regs_ = nullptr;
    FunctionContext* ctx_ = nullptr;
    EthernetWire* wire_ = nullptr;
    XgbeDmaKnobs knobs_;
    WirePortSettings wireSettings_;
    std::function<std::optional<unsigned>(std::span<const std::uint8_t>)> rxQueueSelector_;
    std::vector<std::uint8_t> gathering_[kQueues];
    // Buffers kept from one frame to the next, so that a frame allocates nothing: the storage of the last
    // frame sent, which the next gathered frame takes, and the received frame being delivered.
    std::vector<std::uint8_t> spare_;
    common::FrameBuffer received_;
    std::optional<std::uint16_t> gatherTag_[kQueues];
    // The last context descriptor of each queue and the first data descriptor of the frame being gathered,
    // for the transmit offloads (XgbeModel::transmitOffloads).
    std::uint32_t txContext_[kQueues][4] = {};
    std::uint32_t firstData_[kQueues][4] = {};
    bool busy_ = false;        // a pass is running: writes it makes do not start another
    bool loopingBack_ = false; // a frame of the pass looped back inside the port is being delivered
    ReadAhead txReadAhead_, rxReadAhead_;
    XgbeRsc rsc_; // receive segment coalescing (xgbe_rsc.h)
    std::uint64_t framesSent_ = 0;
    std::uint64_t framesReceived_ = 0;
    std::uint64_t framesMissed_ = 0;
};

} // namespace hwasim::xgbe
