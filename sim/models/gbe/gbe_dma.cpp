// The gigabit MAC's DMA engine: descriptor rings, receive filters, loopback, statistics, packet buffer.
#include "gbe/gbe_dma.h"

#include <algorithm>
#include <cstring>

#include "gbe/gbe_mac.h"
#include "gbe/gbe_qav.h"

namespace hwasim::gbe {

namespace {

// Frame lengths here come in two forms. This one leaves out the 4-byte check sequence, so the
// minimum on the wire is 60 + 4 = 64 bytes, and code that counts or reports a size adds the 4
// itself.
constexpr std::size_t kMinFrame = 60;               // without the check sequence
constexpr std::size_t kMaxGather = 16384 + 64;      // the longest frame gathered from descriptors
constexpr std::size_t kMaxStandardFrame = 1522;     // with the check sequence and one VLAN tag
constexpr std::size_t kMaxLongFrame = 16384 + 4;    // with RCTL bit 5
constexpr std::size_t kMaxFifoBytes = 512 * 1024;   // the most packet-buffer memory a model has
constexpr std::size_t kG126MemoryBytes = 0x40000;   // each of the four memories the g126's lines reach
// The largest masked address is 0x3FFF0, and 0x3FFF0 + 16 is exactly 0x40000, so a 16-byte line
// never runs over into the next of the four memories.
constexpr std::uint32_t kG126LineAddress = 0x3FFF0; // control bits 17:4 (bits 3:0 pick no line)
constexpr std::uint32_t kPbWindowDwords = 1024;
constexpr std::size_t kPbWindowPages = 4; // page register bits 1:0

constexpr std::uint32_t kTxEop = 1u << 24;
constexpr std::uint32_t kTxReportStatus = 1u << 27;
constexpr std::uint32_t kTxVlanInsert = 1u << 30;
// Covers bit 29 and bits 23:20 together. With bit 29 clear the masked value matches none of the
// context or data kinds that walkRing tests for, whatever bits 23:20 hold, and the descriptor
// counts as legacy.
constexpr std::uint32_t kTxKindMask = 0x20F00000;
constexpr std::uint32_t kTxKindAdvancedData = 0x20300000;
constexpr std::uint32_t kDone = 1u << 0;
constexpr std::uint32_t kEndOfPacket = 1u << 1;
constexpr std::uint32_t kVlanPacket = 1u << 3;
constexpr std::uint32_t kErrorCrc = 1u << 0;
constexpr std::uint32_t kErrorRxData = 1u << 7;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Legacy error-byte bits 0, 1, 2, 4, 5, 6, 7 are word 2 bits 24, 25, 26, 28, 29, 30, 31 of the
// extended and advanced write-back.
std::uint32_t extendedErrors(std::uint32_t errors) {
    // Bit 3 has no counterpart and is dropped. A frame with both a check sequence error and a
    // receive data error has 0x81 in the legacy byte and gives 0x81000000 here.
    return (errors & 0x07u) << 24 | (errors & 0xF0u) << 24;
}

// Needs at least six bytes. send() pads to 60 before it asks, and receive() has turned away
// shorter frames by then.
bool isBroadcast(std::span<const std::uint8_t> f) {
    return std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
}

// Held in 64 bits so that the upper limit stays a positive 4294967295; in a signed 32-bit type it
// would not fit.
constexpr std::int64_t kU32 = 0xFFFFFFFF;

// The inject_* counters are used up as they fire: the data path decrements the knob itself, so a
// value of 3 affects three frames or reads and then reads 0. The fault switches stay in force
// until they are changed.
constexpr Setting<DmaKnobs> kDmaSettings[] = {
    {.key = "packet_buffer_kb",
     .store = Into<&DmaKnobs::packetBufferKb>,
     .min = 1,
     .max = 512,
     .docDefault = "eeprom `64`; hub: the two shares of its `pba` (40); g124 `48`",
     .help = "size of the packet buffer in KB; PBA bits 31:16 read what the receive share (bits 9:0) leaves"},
    {.key = "inject_crc_errors",
     .store = Into<&DmaKnobs::crcErrorNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames the port sends carry a bad check sequence"},
    {.key = "inject_length_errors",
     .store = Into<&DmaKnobs::lengthErrorNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames the port receives are length errors (counted at 0x4040, kept only with RCTL "
             "bit 2, reported with the receive data error bit)"},
    {.key = "inject_vlan_frames",
     .store = Into<&DmaKnobs::vlanTagNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames the port sends carry a VLAN tag (`inject_vlan_id`) after the source address"},
    {.key = "inject_vlan_id",
     .store = Into<&DmaKnobs::vlanTagId>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the tag control word of injected VLAN tags: id in bits 11:0, priority in bits 15:13"},
    // A bad read of the packet buffer, for the FIFO tests.
    {.key = "inject_fifo_read_errors",
     .store = Into<&DmaKnobs::fifoReadErrorNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help =
         "the next N reads of packet-buffer memory (the FIFO window at 0x10000 or the line data registers "
         "0x3110-0x311C) return the dword with every bit inverted; the memory keeps what was written"},
    // Receive-filter faults.
    {.key = "rar_dead_entries",
     .store = Into<&DmaKnobs::deadAddressEntries>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help =
         "receive-address entries (bit n: entry n) whose match never fires; they still read back as written"},
    {.key = "rx_filter_open",
     .type = SettingType::Boolean,
     .store = Into<&DmaKnobs::addressFilterOpen>,
     .def = false,
     .help =
         "the address filter passes every frame, as if unicast and multicast promiscuous (RCTL bits 3, 4) "
         "were stuck on"},
    {.key = "vlan_table_stuck",
     .type = SettingType::Boolean,
     .store = Into<&DmaKnobs::vlanTableStuck>,
     .def = false,
     .help = "every VLAN filter table bit (0x5600-0x57FC) reads set and passes its id; clears do not stick"},
    {.key = "rx_foreign_stream",
     .type = SettingType::Boolean,
     .store = Into<&DmaKnobs::rxForeignStream>,
     .def = false,
     .help = "every write of a receive tail register (RDT) lands one more frame for another station "
             "(02:00:00:00:00:EE) in that queue, past the address filters: a receive drain never finds "
             "the queue empty"},
    // BCN transmit fault (the g125).
    {.key = "bcn_tag_fault",
     .type = SettingType::Boolean,
     .store = Into<&DmaKnobs::bcnTagFault>,
     .def = false,
     .help = "the CM tag BCN transmit inserts carries the transmit queue number instead of its ones' "
             "complement"},
    // IEEE 1588 faults (the models with the clock).
    {.key = "tsync_tx_stamp_lost",
     .type = SettingType::Boolean,
     .store = Into<&DmaKnobs::tsyncTxStampLost>,
     .def = false,
     .help =
         "a frame that asks for a transmit time stamp goes out without one: TSYNCTXCTL bit 0 stays clear"},
    {.key = "tsync_rx_sequence_fault",
     .type = SettingType::Boolean,
     .store = Into<&DmaKnobs::tsyncRxSequenceFault>,
     .def = false,
     .help = "a received PTP frame's stamp latches a sequence id one above the frame's in RX_ATTRIBUTES bits "
             "31:16"},
    {.key = "tsync_seconds_format",
     .type = SettingType::Boolean,
     .store = Into<&DmaKnobs::tsyncSecondsFormat>,
     .def = false,
     .help = "the g129 class's SYSTIME, TARGET and stamp registers hold seconds (high word) and nanoseconds "
             "below 10^9 (low word) instead of one 64-bit count of nanoseconds"},
};

} // namespace

std::span<const Setting<DmaKnobs>> DmaSettingRows() {
    return kDmaSettings;
}

std::span<const Register<GbeDma>> GbeDma::registerRows() {
    using D = GbeDma;
    // The queue registers come in two blocks with different strides: queues 0-3 are 0x100 apart,
    // queues 4-15 are 0x40 apart. txQueueOf and rxQueueOf turn an offset back into a queue number
    // and depend on exactly this layout, so a changed offset or stride here must be matched there.
    static constexpr Register<D> kRows[] = {
        // The EtherType that marks a VLAN frame.
        {.name = "VET", .offset = reg::kVet, .resetFrom = &D::vetAtReset},
        // Receive control: the receive path reads it as frames arrive.
        {.name = "RCTL", .offset = reg::kRctl, .onRead = &D::rctlRead}, // loopback faults: gbe_loopknobs.h
        // The VLAN filter table: one bit per id, storage (a fault knob can hold every bit set).
        {.name = "VFTA", .offset = reg::kVfta, .onRead = &D::vftaRead, .count = 128},
        // Turning the transmitter on sends what the rings already hold.
        {.name = "TCTL", .offset = reg::kTctl, .onWrite = &D::tctlWritten},
        // Bits 9:0 the receive share; bits 31:16 the transmit share (the rest of the buffer).
        {.name = "PBA", .offset = reg::kPba, .onWrite = &D::pbaWritten, .resetFrom = &D::pbaAtReset},
        // The g125's partition of the packet buffer (two size fields each, in KB).
        {.name = "RXPBS", .offset = reg::kRxPartition, .resetFrom = &D::rxPartitionAtReset},
        {.name = "PBS3", .offset = reg::kThirdPartition, .resetFrom = &D::thirdPartitionAtReset},
        {.name = "TXPBS", .offset = reg::kTxPartition, .resetFrom = &D::txPartitionAtReset},
        // The g125's FIFO line access: bit 30 loads the line into the data registers, bit 31 stores them.
        {.name = "FIFO_LINE_CTRL", .offset = reg::kFifoLineControl, .onWrite = &D::fifoLineWritten},
        {.name = "FIFO_LINE_DATA", .offset = reg::kFifoLineData, .onRead = &D::fifoLineDataRead, .count = 4},
        {.name = "FIFO_PAGE", .offset = reg::kFifoPage},
        // Bit 16: FIFO test mode (storage; the hub's reset sets it).
        {.name = "FIFO_TEST", .offset = reg::kFifoTestMode},
        // Receive queues 0-3 and 4-15.
        {.name = "RDBAL", .offset = 0x2800, .count = 4, .stride = 0x100},
        {.name = "RDBAH", .offset = 0x2804, .count = 4, .stride = 0x100},
        {.name = "RDLEN", .offset = 0x2808, .count = 4, .stride = 0x100},
        {.name = "SRRCTL", .offset = 0x280C, .count = 4, .stride = 0x100},
        {.name = "RDH", .offset = 0x2810, .count = 4, .stride = 0x100},
        {.name = "RDT", .offset = 0x2818, .onWrite = &D::rxTailWritten, .count = 4, .stride = 0x100},
        {.name = "RXDCTL", .offset = 0x2828, .onWrite = &D::rxControlWritten, .count = 4, .stride = 0x100},
        {.name = "RDBAL", .offset = 0xC100, .count = 12, .stride = 0x40},
        {.name = "RDBAH", .offset = 0xC104, .count = 12, .stride = 0x40},
        {.name = "RDLEN", .offset = 0xC108, .count = 12, .stride = 0x40},
        {.name = "SRRCTL", .offset = 0xC10C, .count = 12, .stride = 0x40},
        {.name = "RDH", .offset = 0xC110, .count = 12, .stride = 0x40},
        {.name = "RDT", .offset = 0xC118, .onWrite = &D::rxTailWritten, .count = 12, .stride = 0x40},
        {.name = "RXDCTL", .offset = 0xC128, .onWrite = &D::rxControlWritten, .count = 12, .stride = 0x40},
        // Transmit queues 0-3 and 4-15: a tail write sends what lies between head and tail.
        {.name = "TDBAL", .offset = 0x3800, .count = 4, .stride = 0x100},
        {.name = "TDBAH", .offset = 0x3804, .count = 4, .stride = 0x100},
        {.name = "TDLEN", .offset = 0x3808, .count = 4, .stride = 0x100},
        {.name = "TDH", .offset = 0x3810, .count = 4, .stride = 0x100},
        {.name = "TDT", .offset = 0x3818, .onWrite = &D::txTailWritten, .count = 4, .stride = 0x100},
        {.name = "TXDCTL", .offset = 0x3828, .onWrite = &D::txControlWritten, .count = 4, .stride = 0x100},
        {.name = "TDWBAL", .offset = 0x3838, .count = 4, .stride = 0x100},
        {.name = "TDWBAH", .offset = 0x383C, .count = 4, .stride = 0x100},
        {.name = "TXQEN",
         .offset = reg::kTxQueueEnable,
         .onWrite = &D::txEnableWritten,
         .count = 4,
         .stride = 0x100},
        {.name = "TDBAL", .offset = 0xE100, .count = 12, .stride = 0x40},
        {.name = "TDBAH", .offset = 0xE104, .count = 12, .stride = 0x40},
        {.name = "TDLEN", .offset = 0xE108, .count = 12, .stride = 0x40},
        {.name = "TDH", .offset = 0xE110, .count = 12, .stride = 0x40},
        {.name = "TDT", .offset = 0xE118, .onWrite = &D::txTailWritten, .count = 12, .stride = 0x40},
        {.name = "TXDCTL", .offset = 0xE128, .onWrite = &D::txControlWritten, .count = 12, .stride = 0x40},
        {.name = "TDWBAL", .offset = 0xE138, .count = 12, .stride = 0x40},
        {.name = "TDWBAH", .offset = 0xE13C, .count = 12, .stride = 0x40},
    };
    return kRows;
}

std::span<const Register<GbeDma>> GbeDma::fifoWindowRows(std::uint32_t bytes) {
    using D = GbeDma;
    // The packet buffer's memory, one dword per 4 bytes: 64 KB, or the g124's 4 KB page.
    static constexpr Register<D> kWhole[] = {
        {.name = "FIFO",
         .offset = reg::kFifoWindow,
         .onRead = &D::fifoRead,
         .onWrite = &D::fifoWritten,
         .count = 0x4000},
    };
    static constexpr Register<D> kPage[] = {
        {.name = "FIFO",
         .offset = reg::kFifoWindow,
         .onRead = &D::fifoRead,
         .onWrite = &D::fifoWritten,
         .count = 0x400},
    };
    // The whole window is 0x4000 dwords (64 KB) and the page 0x400 dwords (4 KB). A size of 0x1000
    // or less, zero included, gets the page rows.
    return bytes > 0x1000 ? std::span<const Register<D>>(kWhole) : std::span<const Register<D>>(kPage);
}

std::span<const Register<GbeDma>> GbeDma::packetBufferWindowRows() {
    using D = GbeDma;
    // The two page registers are plain storage. They take effect when a window dword is read or
    // written, so changing the page moves no data.
    static constexpr Register<D> kRows[] = {
        {.name = "PB_PAGE_RX", .offset = reg::kPbPageRx},
        {.name = "PB_PAGE_TX", .offset = reg::kPbPageTx},
        {.name = "PB_WINDOW_RX",
         .offset = reg::kPbWindowRx,
         .onRead = &D::pbWindowRead,
         .onWrite = &D::pbWindowWritten,
         .count = kPbWindowDwords},
        {.name = "PB_WINDOW_TX",
         .offset = reg::kPbWindowTx,
         .onRead = &D::pbWindowRead,
         .onWrite = &D::pbWindowWritten,
         .count = kPbWindowDwords},
    };
    return kRows;
}

GbeDma::~GbeDma() {
    // wireChanged stores callbacks in the PHY's knobs that capture this object. They are cleared
    // first so that nothing can call through them into a destroyed engine.
    phyKnobs_.partnerSource = nullptr;
    phyKnobs_.linkCycleStarted = nullptr;
    if (wire_ && ctx_)
        wire_->detach(ctx_->bdf());
}

// Must run before frames can move: the ring and receive code gives up while ctx_ is null. The
// partner settings are saved before the wire is joined, because wireChanged overwrites the live
// ones with what the other end offers and needs the saved values to restore them when that end
// goes away.
void GbeDma::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    security_.attach(ctx);
    tsync_.attach(ctx);
    wake_.attach(ctx);
    wake_.linkUp = [this] { return linkUp(); };
    partnerFromKnobs_ = phyKnobs_.partner;
    serdesPartnerFromKnobs_ = serdes_.knobs().partner;
    wire_ = ctx.wire();
    if (wire_)
        wire_->attach(ctx.bdf(), this, wireSettings_);
}

// Drops what was left over from half-gathered frames, so that a frame begun before the reset
// cannot be joined to descriptors queued after it. The memory behind the FIFO and packet-buffer
// windows is not touched here and keeps its contents.
void GbeDma::reset() {
    offload_.reset();
    for (auto& g : gathering_)
        g.clear();
    for (auto& d : gatherDrop_)
        d = false;
    for (auto& o : gatherOpen_)
        o = false;
    for (auto& m : gatherMeta_)
        m = TxFrame{};
    std::fill(std::begin(timedBytes_), std::end(timedBytes_), std::size_t{0});
    std::fill(std::begin(fifoLine_), std::end(fifoLine_), 0u);
    security_.reset();
    tsync_.reset();
    if (qav_)
        qav_->reset();
}

// ---- Registers ----------------------------------------------------------------------------------------

std::uint32_t GbeDma::pbaAtReset(unsigned) const {
    // A model's own power-on function wins over the split. Otherwise the receive share is capped
    // at the buffer size and the transmit share is the rest: with 64 KB in total and a receive
    // share of 48, the register starts as 48 | 16 << 16 = 0x00100030.
    if (profile_.pbaAtPowerOn)
        return profile_.pbaAtPowerOn();
    if (!profile_.pbaSplit)
        return 0;
    const std::uint32_t total = knobs_.packetBufferKb;
    const std::uint32_t rx = std::min(profile_.pbaRxKb, total);
    return rx | (total - rx) << 16;
}

void GbeDma::pbaWritten(RegisterAccess& a, std::uint32_t) {
    if (!profile_.pbaSplit)
        return;
    // The transmit share is always worked out again, so whatever was written to bits 31:16 is
    // lost. With a 64 KB buffer, writing a receive share of 80 is cut to 64 and leaves 0 for
    // transmit. The total is capped at 0xFFFF so that the difference fits the upper half.
    const std::uint32_t total = std::min<std::uint32_t>(knobs_.packetBufferKb, 0xFFFF);
    const std::uint32_t rx = std::min(a.value & 0x3FF, total);
    a.value = rx | (total - rx) << 16;
}

void GbeDma::tctlWritten(RegisterAccess& a, std::uint32_t old) {
    // Acts on the change from off to on; rewriting TCTL with the enable bit already set starts
    // nothing. The loop is bounded by kMaxQueues as well as by the model's count because the
    // per-queue arrays are indexed by n.
    if ((a.value & reg::kTctlEnable) && !(old & reg::kTctlEnable))
        for (unsigned n = 0; n < profile_.txQueues && n < kMaxQueues; ++n)
            transmit(n);
}

unsigned GbeDma::txQueueOf(std::uint32_t offset) {
    // Offsets below 0x4000 belong to queues 0-3. 0x3918 gives 0x118 >> 8 = 1, while 0xE118 gives
    // 0x118 >> 6 = 4. The second block is measured from 0xE000 and not from its first register at
    // 0xE100, which is what makes its first queue come out as 4.
    return offset < 0x4000 ? (offset - 0x3800) >> 8 : (offset - 0xE000) >> 6;
}

unsigned GbeDma::rxQueueOf(std::uint32_t offset) {
    // Same scheme as the transmit side: the tail at 0xC3D8 gives 0x3D8 >> 6 = 15, the last queue.
    return offset < 0x4000 ? (offset - 0x2800) >> 8 : (offset - 0xC000) >> 6;
}

void GbeDma::txTailWritten(RegisterAccess& a, std::uint32_t) {
    transmit(txQueueOf(a.offset));
}

void GbeDma::txControlWritten(RegisterAccess& a, std::uint32_t old) {
    // Descriptors may have been queued while the queue was off, so switching it on walks the ring
    // without waiting for another tail write.
    if ((a.value & reg::kQueueEnable) && !(old & reg::kQueueEnable))
        transmit(txQueueOf(a.offset));
}

void GbeDma::txEnableWritten(RegisterAccess& a, std::uint32_t old) {
    if ((a.value & reg::kTxQueueEnableBit) && !(old & reg::kTxQueueEnableBit))
        transmit((a.offset - reg::kTxQueueEnable) >> 8);
}

void GbeDma::rxControlWritten(RegisterAccess& a, std::uint32_t old) {
    // With no filter installed the written value stands as it is.
    if (rxControlFilter_)
        rxControlFilter_(old, a.value);
}

void GbeDma::rxTailWritten(RegisterAccess& a, std::uint32_t) {
    // The knob's frame goes straight to deliver(), so the receiver enable, the filters and the
    // good-frame counters of receive() play no part. It is 60 bytes with no check sequence. The
    // new tail is stored first because deliver() works out the free descriptors from that
    // register. A full or disabled ring just counts as a missed frame, and the result is ignored.
    if (!knobs_.rxForeignStream)
        return;
    // The descriptor just handed back is the one the next frame lands in.
    regs_.stored(a.offset) = a.value;
    static constexpr std::uint8_t kOtherStation[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xEE};
    static constexpr std::uint8_t kSender[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xEF};
    std::vector<std::uint8_t> frame(kMinFrame, 0);
    std::copy(std::begin(kOtherStation), std::end(kOtherStation), frame.begin());
    std::copy(std::begin(kSender), std::end(kSender), frame.begin() + 6);
    RxWriteback wb;
    wb.queue = rxQueueOf(a.offset);
    (void)deliver(frame, wb);
}

bool GbeDma::txEnabled(unsigned n) const {
    if (n >= profile_.txQueues || n >= kMaxQueues)
        return false;
    // Either enable will do: the bit in the queue's own control register, or for the first four
    // queues the one in TXQEN. On models that do not demand an enable, queue 0 runs without one,
    // while higher queues still need theirs.
    const bool bit = (peek(reg::TxQueueBlock(n) + reg::kQueueControl) & reg::kQueueEnable) ||
                     (n < 4 && (peek(reg::kTxQueueEnable + 0x100 * n) & reg::kTxQueueEnableBit));
    return profile_.queueEnableRequired ? bit : (n == 0 || bit);
}

bool GbeDma::rxEnabled(unsigned n) const {
    if (n >= profile_.rxQueues || n >= kMaxQueues)
        return false;
    const bool bit = (peek(reg::RxQueueBlock(n) + reg::kQueueControl) & reg::kQueueEnable) != 0;
    // As for transmit, queue 0 is on by default unless the model demands the enable bit. There is
    // no second enable register on this side.
    return profile_.queueEnableRequired ? bit : (n == 0 || bit);
}

// ---- Transmit -----------------------------------------------------------------------------------------

void GbeDma::transmit(unsigned n) {
    // While the scheduler holds transmission, a tail write or an enable must not empty the ring at
    // once. The scheduler is told that there is work, and frames leave one at a time through
    // transmitFrame().
    if (qav_ && qav_->holdsTransmit()) {
        qav_->kick();
        return;
    }
    walkRing(n, false);
}

bool GbeDma::txRunning(unsigned n) const {
    return ctx_ && (peek(reg::kTctl) & reg::kTctlEnable) && txEnabled(n);
}

unsigned GbeDma::txPending(unsigned n) const {
    if (n >= kMaxQueues)
        return 0;
    // The ring length register is in bytes and a descriptor is 16 of them. Head equal to tail
    // means empty, so a ring of 8 can hold at most 7. With head 6 and tail 2 in a ring of 8, 8 - 6
    // + 2 = 4 descriptors are waiting. Indexes outside the ring, or a length of zero, give 0.
    const std::uint32_t block = reg::TxQueueBlock(n);
    const std::uint32_t count = peek(block + reg::kQueueLength) / 16;
    const std::uint32_t head = peek(block + reg::kQueueHead);
    const std::uint32_t tail = peek(block + reg::kQueueTail);
    if (count == 0 || head >= count || tail >= count)
        return 0;
    return tail >= head ? tail - head : count - head + tail;
}

std::optional<std::array<std::uint32_t, 4>> GbeDma::txDescriptor(unsigned n, unsigned ahead) const {
    // Looks ahead without moving the head. The comparison with txPending also guarantees a
    // non-zero count for the modulo below, since a broken or empty ring has nothing pending. In a
    // ring of 8 with head 6, looking 3 ahead reads index 1.
    if (!ctx_ || ahead >= txPending(n))
        return std::nullopt;
    const std::uint32_t block = reg::TxQueueBlock(n);
    const std::uint32_t count = peek(block + reg::kQueueLength) / 16;
    const std::uint32_t index = (peek(block + reg::kQueueHead) + ahead) % count;
    const std::uint64_t base =
        (std::uint64_t(peek(block + reg::kQueueBaseHigh)) << 32 | peek(block + reg::kQueueBaseLow)) & ~0xFull;
    std::uint8_t d[16];
    if (!ctx_->dmaRead(base + std::uint64_t(index) * 16, d, sizeof d))
        return std::nullopt;
    return std::array<std::uint32_t, 4>{le32(d), le32(d + 4), le32(d + 8), le32(d + 12)};
}

std::size_t GbeDma::transmitFrame(unsigned n) {
    // Consumes descriptors up to the end of one frame and returns its size on the wire, check
    // sequence included. The result is 0 when the queue is not running or the ring runs out before
    // an end-of-packet descriptor; the bytes seen so far are then kept for the next call.
    if (!txRunning(n))
        return 0;
    return walkRing(n, true);
}

std::size_t GbeDma::walkRing(unsigned n, bool oneFrame) {
    // The one place where transmit descriptors are consumed. With oneFrame clear it fetches the
    // data and sends until the ring is empty; with it set it adds up lengths and stops after one
    // frame. A frame may be spread over several tail writes, so its partial state lives in
    // per-queue members and not in locals.
    if (!ctx_ || !(peek(reg::kTctl) & reg::kTctlEnable) || !txEnabled(n))
        return 0;
    const std::uint32_t block = reg::TxQueueBlock(n);
    const std::uint32_t count = peek(block + reg::kQueueLength) / 16;
    std::uint32_t head = peek(block + reg::kQueueHead);
    const std::uint32_t tail = peek(block + reg::kQueueTail);
    if (count == 0 || head >= count || tail >= count)
        return 0; // a ring the hardware cannot walk: it stops
    std::size_t sent = 0;
    bool stop = false;
    const std::uint64_t base =
        (std::uint64_t(peek(block + reg::kQueueBaseHigh)) << 32 | peek(block + reg::kQueueBaseLow)) & ~0xFull;
    bool reported = false;
    std::vector<std::uint8_t>& gather = gathering_[n];
    while (head != tail && !stop) {
        const std::uint64_t at = base + std::uint64_t(head) * 16;
        std::uint8_t d[16];
        // A failed descriptor read ends the walk with the head still on that descriptor, so the
        // next walk tries it again.
        if (!ctx_->dmaRead(at, d, sizeof d))
            break;
        const std::uint32_t w2 = le32(d + 8);
        std::uint32_t w3 = le32(d + 12);
        const std::uint32_t kind = w2 & kTxKindMask;
        // A context descriptor carries offload parameters and no data. It is handed to the offload
        // unit for this queue and can neither add bytes to a frame nor end one, even if its
        // end-of-packet bit is set.
        const bool context = kind == 0x20000000 || kind == 0x20200000;
        // Everything that is neither a context nor one of the two data kinds is handled as legacy,
        // including unlisted kinds with bit 29 set.
        const bool legacy = !context && kind != 0x20100000 && kind != 0x20300000;
        if (context)
            offload_.loadContext(n, {le32(d), le32(d + 4), w2, w3});
        if (!context) {
            const std::uint32_t length = w2 & 0xFFFF;
            const std::uint64_t address = std::uint64_t(le32(d + 4)) << 32 | le32(d);
            if (oneFrame) {
                timedBytes_[n] += length; // the scheduler's frames are timed, not fetched
            } else if (gather.size() + length > kMaxGather) {
                // Marks the frame as too long. Its remaining fragments are not fetched and nothing
                // is sent or counted at its end, but the head still moves on and requested status
                // is still written, so the ring does not stall.
                gatherDrop_[n] = true;
            } else if (length != 0 && !gatherDrop_[n]) {
                // After a frame has been moved out, the gather buffer has no storage. It then
                // takes the buffer a looped-back frame left in spare_, which saves an allocation
                // for each frame on the loopback path.
                if (gather.capacity() == 0)
                    gather.swap(spare_);
                const std::size_t old = gather.size();
                gather.resize(old + length);
                ctx_->dmaRead(address, gather.data() + old, length);
            }
            TxFrame& meta = gatherMeta_[n];
            // The first data descriptor of a frame fixes its queue, its option words and its
            // offload context; later fragments do not replace them.
            if (!gatherOpen_[n]) {
                gatherOpen_[n] = true;
                meta.queue = n;
                meta.firstWord2 = w2;
                meta.firstWord3 = w3;
                meta.context = offload_.contextFor(n, w2, w3);
            }
            // Outside the block above on purpose: any legacy fragment may ask for the tag, and the
            // last one that does decides its value.
            if (legacy && (w2 & kTxVlanInsert))
                meta.tag = std::uint16_t(w3 >> 16);
            if (w2 & kTxEop) {
                if (oneFrame) {
                    // A 42-byte frame is timed as 60 + 4 = 64 bytes, the same padding and check
                    // sequence that send() adds to real frames. The counters are updated here
                    // because a timed frame never reaches send().
                    sent = std::max<std::size_t>(timedBytes_[n], kMinFrame) + 4;
                    countTimed(sent);
                    timedBytes_[n] = 0;
                    stop = true;
                } else if (!gatherDrop_[n]) {
                    // Told once for each gathered frame, before segmentation, so a large send is
                    // reported as one big frame. The last argument is the group bit of the
                    // destination address.
                    if (trafficListener_ && !gather.empty())
                        trafficListener_(n, true, std::max<std::size_t>(gather.size(), kMinFrame) + 4,
                                         (gather[0] & 1) != 0);
                    sent = std::max<std::size_t>(gather.size(), kMinFrame) + 4;
                    sendGathered(std::move(gather), meta);
                    stop = oneFrame;
                }
                // A moved-from vector has unspecified contents, so it is emptied explicitly. After
                // a dropped frame this also discards the fragments gathered before the limit was
                // hit.
                gather.clear();
                gatherDrop_[n] = false;
                gatherOpen_[n] = false;
                meta = TxFrame{};
            }
        }
        // Applies to context descriptors too. Only word 3 is written back, with the done bit
        // added, so the other twelve bytes in memory stay as the driver wrote them. This comes
        // after the frame has been handled, so done is not reported early.
        if (w2 & kTxReportStatus) {
            w3 |= kDone;
            std::uint8_t status[4];
            putLe32(status, w3);
            ctx_->dmaWrite(at + 12, status, sizeof status);
            reported = true;
        }
        head = head + 1 == count ? 0 : head + 1;
        // Stored after each descriptor, so code called while a later frame is sent reads an
        // up-to-date head.
        regs_.stored(block + reg::kQueueHead) = head;
    }
    // The cause is set once for the whole walk, however many descriptors reported.
    if (reported)
        regs_.stored(reg::kIcr) |= reg::kIcrTxWritten;
    const std::uint32_t writeback = peek(block + reg::kQueueWritebackLow);
    // Bit 0 of the low address switches head write-back on, and the two low bits are masked off
    // the address. The final head is written even if this walk consumed nothing; the early returns
    // above write nothing.
    if (profile_.headWriteback && (writeback & 1)) {
        const std::uint64_t to =
            std::uint64_t(peek(block + reg::kQueueWritebackHigh)) << 32 | (writeback & ~3u);
        std::uint8_t h[4];
        putLe32(h, head);
        ctx_->dmaWrite(to, h, sizeof h);
    }
    return sent;
}

// Checksums are inserted and a segmentation request cut before each frame goes on its way.
void GbeDma::sendGathered(std::vector<std::uint8_t> bytes, const TxFrame& meta) {
    // A copy, so that counting segments does not alter the queue's own record. Each frame cut from
    // a large send carries the same options and a segment number one above the one before.
    TxFrame each = meta;
    for (std::vector<std::uint8_t>& frame : offload_.transmit(std::move(bytes), meta)) {
        send(std::move(frame), each);
        ++each.segment;
    }
}

void GbeDma::send(std::vector<std::uint8_t> bytes, const TxFrame& meta) {
    // Asked first, so a frame the breaker takes leaves no trace: it is not counted, does not use
    // up an injected fault and is not time-stamped. The order below matters as well: tags go in
    // before padding, and the check sequence is added last because it covers both.
    if (breaker_ && breaker_(true, bytes))
        return;
    wake_.frameSent();
    security_.transmit(bytes, meta);
    std::optional<std::uint16_t> tag = meta.tag;
    // A tag asked for by the descriptor wins, and the injection counter is then left for a later
    // frame.
    if (!tag && knobs_.vlanTagNext) {
        --knobs_.vlanTagNext;
        tag = std::uint16_t(knobs_.vlanTagId);
    }
    // The tag goes after the two 6-byte addresses, in network byte order. With an EtherType of
    // 0x8100 and a tag word of 0x6005, bytes 12 to 15 become 81 00 60 05 and the old type field
    // moves to offset 16.
    if (tag && bytes.size() >= 12) {
        const std::uint16_t vet = std::uint16_t(peek(reg::kVet));
        const std::uint8_t field[4] = {std::uint8_t(vet >> 8), std::uint8_t(vet), std::uint8_t(*tag >> 8),
                                       std::uint8_t(*tag)};
        bytes.insert(bytes.begin() + 12, std::begin(field), std::end(field));
    }
    const bool advanced = (meta.firstWord2 & kTxKindMask) == kTxKindAdvancedData;
    steer_.insertCmTag(bytes, meta.queue, advanced, meta.firstWord3, knobs_.bcnTagFault);
    // Padding comes after the tags, so their bytes count towards the minimum: a 56-byte frame with
    // a 4-byte VLAN tag needs none.
    if (bytes.size() < kMinFrame)
        bytes.resize(kMinFrame, 0);
    const std::size_t size = bytes.size() + 4;
    if (loop_.txCounted()) { // a statistics fault may keep them at 0 (gbe_loopknobs.h)
        count(reg::kStatTotalTx);
        count(reg::kStatGoodTx);
        count64(reg::kStatOctetsTx, size);
        count64(reg::kStatGoodOctetsTx, size);
        countSize(reg::kStatTx64, size);
        // Broadcast is tested first because its address also has the group bit set and would
        // otherwise be counted as multicast.
        if (isBroadcast(bytes))
            count(reg::kStatBroadcastTx);
        else if (bytes[0] & 1)
            count(reg::kStatMulticastTx);
    }
    ++framesSent_;

    // The clock unit sees the frame with its tags and padding but before the check sequence is
    // appended.
    tsync_.frameSent(bytes, meta);
    std::vector<std::uint8_t> frame = std::move(bytes);
    AppendFcs(frame);
    if (knobs_.crcErrorNext) {
        --knobs_.crcErrorNext;
        // Inverting the last byte after the check sequence is computed guarantees a mismatch at
        // the receiver without changing the data.
        frame.back() ^= 0xFF;
    }
    // A looped frame never reaches the wire and needs no link. It goes through receive() like one
    // from outside, filters and check sequence included. Its storage is then kept for the next
    // gather; clear() empties it without freeing it.
    if (loopedBack()) {
        if (!loop_.dropLooped())
            receive(frame);
        frame.clear();
        spare_ = std::move(frame);
        return;
    }
    // Without a link the frame is discarded, although it has already been counted as sent.
    if (wire_ && ctx_ && linkUp())
        wire_->send(ctx_->bdf(), std::move(frame));
}

bool GbeDma::loopedBack() const {
    // Any one of four places can turn loopback on: the receive control field, the SerDes, the
    // ports' register 3 on models that have that path, and the PHY's control register. The PHY's
    // bit is ignored while the PHY is absent or held in reset.
    const std::uint32_t loop = reg::kRctlLoopback.get(loop_.rctl(peek(reg::kRctl)));
    if (loop == 1 || loop == 3) // MAC, transceiver
        return true;
    if (serdes_.loopback())
        return true;
    if (profile_.duvlinkLoopback && (ports_.duvlinkRegister(3) & 0x3000))
        return true;
    return phy_.present() && !phy_.inReset() && (phy_.peek(0, 0) & reg::kPhyControlLoopback);
}

// ---- Receive ------------------------------------------------------------------------------------------

void GbeDma::frameArrived(std::span<const std::uint8_t> frame) {
    receive(frame);
}

bool GbeDma::exactAddressMatch(std::span<const std::uint8_t> f) const {
    // The address is packed with its first byte lowest. 02:00:00:00:00:EE gives low = 0x00000002
    // and high = 0xEE00, to be compared with the entry's two registers.
    const std::uint32_t low = le32(f.data());
    const std::uint32_t high = std::uint32_t(f[4]) | std::uint32_t(f[5]) << 8;
    for (unsigned i = 0; i < profile_.rarCount; ++i) {
        // The knob has 32 bits, and shifting by 32 or more is undefined, so entries from 32 up are
        // never treated as dead.
        if (i < 32 && ((knobs_.deadAddressEntries >> i) & 1))
            continue;
        const std::uint32_t rah = peek(reg::RahOf(i));
        if ((rah & reg::kRahAddressValid) && (rah & 0xFFFF) == high && peek(reg::RalOf(i)) == low)
            return true;
    }
    return false;
}

bool GbeDma::addressAccepted(std::span<const std::uint8_t> f) const {
    const std::uint32_t rctl = peek(reg::kRctl);
    // Broadcast is decided by its own RCTL bit alone: an exact entry or a promiscuous bit does not
    // let it in.
    if (isBroadcast(f))
        return (rctl & reg::kRctlBroadcast) != 0 || knobs_.addressFilterOpen;
    if (knobs_.addressFilterOpen)
        return true;
    // The exact filters hold unicast and multicast addresses alike.
    if (exactAddressMatch(f))
        return true;
    if (f[0] & 1) {
        if (rctl & reg::kRctlMulticastPromisc)
            return true;
        // The hash is 12 of the last 16 address bits, and the offset field chooses which. With
        // offset 0, 01:00:5E:00:00:FB gives 0xFB00 >> 4 = 0xFB0: word 0xFB0 >> 5 = 125 of the
        // table, bit 16. Different addresses can share a bit, so unwanted groups may pass.
        static constexpr unsigned kShift[] = {4, 3, 2, 0};
        const std::uint32_t top = std::uint32_t(f[4]) | std::uint32_t(f[5]) << 8;
        const std::uint32_t hash = (top >> kShift[reg::kRctlMulticastOffset.get(rctl)]) & 0xFFF;
        return (peek(reg::kMta + 4 * (hash >> 5)) >> (hash & 31)) & 1;
    }
    return (rctl & reg::kRctlUnicastPromisc) != 0;
}

bool GbeDma::vlanIdPasses(unsigned id) const {
    // The upper seven bits of the id choose the word and the lower five the bit: id 100 is word 3,
    // bit 4.
    return knobs_.vlanTableStuck || ((peek(reg::kVfta + 4 * (id >> 5)) >> (id & 31)) & 1);
}

std::uint32_t GbeDma::vftaRead(RegisterAccess& a) {
    // Only the value read is replaced. The stored words keep what was written and show again once
    // the knob is cleared.
    return knobs_.vlanTableStuck ? ~0u : a.value;
}

void GbeDma::receive(std::span<const std::uint8_t> frame) {
    // Wake-up detection sees the frame whether the receiver is on or not.
    wake_.frameArrived(frame);
    // With the receiver off nothing below happens, not even the total counters.
    const std::uint32_t rctl = peek(reg::kRctl);
    if (!(rctl & reg::kRctlEnable) || !ctx_)
        return;
    const std::size_t size = frame.size();
    count(reg::kStatTotalRx);
    count64(reg::kStatOctetsRx, size);
    // Sizes here include the check sequence, so the limit is 64. Turning short frames away this
    // early is also what lets later code index the addresses, the type field and a tag without
    // checking the length.
    if (size < kMinFrame + 4) {
        count(reg::kStatUndersize);
        return;
    }
    // Errors are collected rather than acted on at once, so a frame with several faults is counted
    // under each of them before it is dropped or kept.
    std::uint32_t errors = 0;
    if (!FcsGood(frame)) {
        count(reg::kStatCrcErrors);
        errors |= kErrorCrc;
    }
    if (knobs_.lengthErrorNext) {
        --knobs_.lengthErrorNext;
        count(reg::kStatLengthErrors);
        errors |= kErrorRxData;
    }
    if (loop_.alignmentError()) {
        count(reg::kStatAlignmentErrors);
        errors |= kErrorCrc;
    }
    // Tested after the error counters and before the store-bad bit, so an oversized frame is
    // dropped even when bad frames are kept.
    if (size > ((rctl & reg::kRctlLongPackets) ? kMaxLongFrame : kMaxStandardFrame)) {
        count(reg::kStatOversize);
        return;
    }
    if (errors && !(rctl & reg::kRctlStoreBad))
        return;
    const std::span<const std::uint8_t> payload = frame.first(size - 4);
    if (!addressAccepted(payload))
        return;
    const std::uint16_t vet = std::uint16_t(peek(reg::kVet));
    // The type field is in network order. Only a match with VET makes the frame tagged, and an
    // untagged frame passes whatever the VLAN filter says.
    const bool tagged = (std::uint16_t(payload[12] << 8 | payload[13])) == vet;
    RxWriteback wb;
    wb.errors = errors;
    // Runs while the tag is still in place, which is why it is given the EtherType that marks one.
    offload_.receive(payload, vet, profile_.srrctl, wb);
    std::uint16_t tag = 0;
    if (tagged) {
        tag = std::uint16_t(payload[14] << 8 | payload[15]);
        const unsigned id = tag & 0xFFF;
        if ((rctl & reg::kRctlVlanFilter) && !vlanIdPasses(id))
            return;
    }
    // The tag is reported in the descriptor only when it is also taken out of the data. Without
    // VLAN mode it stays in the frame and the descriptor's VLAN bit stays clear.
    const bool strip = tagged && (peek(reg::kCtrl) & reg::kCtrlVlanMode);
    common::FrameBuffer::Use received(received_);
    std::vector<std::uint8_t>& data = received.bytes();
    // Room for the whole frame, so that putting the check sequence back later need not reallocate.
    data.reserve(size);
    if (strip) {
        // A 64-byte tagged payload becomes 60 bytes: the 12 address bytes, then everything from
        // offset 16 on.
        data.resize(payload.size() - 4); // a tagged frame holds the tag's four bytes
        std::copy(payload.begin(), payload.begin() + 12, data.begin());
        std::copy(payload.begin() + 16, payload.end(), data.begin() + 12);
    } else {
        data.assign(payload.begin(), payload.end());
    }
    security_.receive(data, wb);
    // The bytes are the ones that arrived, not recomputed, so after a tag has been stripped they
    // no longer match the data in front of them. They go back after the security step, which
    // therefore works on the frame without them.
    if (!(rctl & reg::kRctlStripCrc))
        data.insert(data.end(), frame.end() - 4, frame.end());
    // Counts what passed the filters, whether or not a descriptor is found for it later. Bad
    // frames kept by RCTL have been counted under their errors instead.
    if (!errors) {
        count(reg::kStatGoodRx);
        count64(reg::kStatGoodOctetsRx, size);
        countSize(reg::kStatRx64, size);
        if (isBroadcast(payload))
            count(reg::kStatBroadcastRx);
        else if (payload[0] & 1)
            count(reg::kStatMulticastRx);
    }
    // On this side the breaker is asked after the counters, so a frame it takes still shows up as
    // received; in send() it is asked before them.
    if (breaker_ && breaker_(false, payload))
        return;
    wb.vlan = strip;
    wb.tag = tag;
    tsync_.frameReceived(payload, wb);
    // The receive pools first: the EtherType and five-tuple filters win over them.
    pools_.steer(payload, profile_.rarCount, knobs_.deadAddressEntries, wb);
    steer_.steer(payload, wb);
    // A receive pool's queue (SR-IOV) wins over the steering's.
    if (rxQueueSelector_)
        if (const std::optional<unsigned> pool = rxQueueSelector_(payload))
            wb.queue = *pool;
    // Reported only if the frame reached the ring, with the size it had on the wire and not the
    // stripped length.
    if (deliver(data, wb) && trafficListener_)
        trafficListener_(wb.queue, false, size, (payload[0] & 1) != 0);
}

std::uint32_t GbeDma::rxBufferBytes(unsigned n) const {
    if (profile_.srrctl) {
        // The per-queue size is in KB, and zero means that the queue falls back to the size shared
        // through RCTL.
        const std::uint32_t kb = reg::kSrrctlBufferKb.get(peek(reg::RxQueueBlock(n) + reg::kQueueSrrctl));
        if (kb)
            return kb * 1024;
    }
    const std::uint32_t rctl = peek(reg::kRctl);
    static constexpr std::uint32_t kPlain[] = {2048, 1024, 512, 256};
    static constexpr std::uint32_t kExtended[] = {2048, 16384, 8192, 4096};
    // The same two-bit code means different sizes: code 1 is 1024 bytes plain and 16384 with the
    // extension bit. No entry is zero, which deliver() relies on when it divides by the result.
    const std::uint32_t code = reg::kRctlBufferSize.get(rctl);
    return (rctl & reg::kRctlBufferSizeExtension) ? kExtended[code] : kPlain[code];
}

bool GbeDma::rxExtended(unsigned n) const {
    if (profile_.srrctl)
        return reg::kSrrctlDescriptorType.get(peek(reg::RxQueueBlock(n) + reg::kQueueSrrctl)) != 0;
    return (peek(reg::kRfctl) & reg::kRfctlExtended) != 0;
}

// Takes a frame whole or not at all: it works out the descriptors needed before writing any. It
// trusts wb.queue to be the final choice and checks only that the queue is enabled and its ring
// makes sense. Returns true once the frame is in memory and the head has moved.
bool GbeDma::deliver(std::span<const std::uint8_t> data, const RxWriteback& wb) {
    const unsigned n = wb.queue;
    const std::uint32_t block = reg::RxQueueBlock(n);
    const std::uint32_t count = peek(block + reg::kQueueLength) / 16;
    std::uint32_t head = peek(block + reg::kQueueHead);
    const std::uint32_t tail = peek(block + reg::kQueueTail);
    if (!rxEnabled(n) || count == 0 || head >= count || tail >= count) {
        // The local variable count hides the member function of the same name, hence the explicit
        // this.
        this->count(reg::kStatMissed);
        return false;
    }
    // Descriptors from head up to but not including tail are free, and head equal to tail means
    // none. In a ring of 8 with head 6 and tail 2, (2 + 8 - 6) % 8 = 4.
    const std::uint32_t available = (tail + count - head) % count;
    const std::uint32_t buffer = rxBufferBytes(n);
    // Rounds up: 1514 bytes in 512-byte buffers need (1514 + 511) / 512 = 3. Empty data still
    // takes one descriptor, so that its status can be reported.
    const std::size_t needed = std::max<std::size_t>(1, (data.size() + buffer - 1) / buffer);
    if (needed > available) {
        this->count(reg::kStatMissed);
        this->count(reg::kStatNoBuffers);
        return false;
    }
    const std::uint64_t base =
        (std::uint64_t(peek(block + reg::kQueueBaseHigh)) << 32 | peek(block + reg::kQueueBaseLow)) & ~0xFull;
    const bool extended = rxExtended(n);
    std::size_t done = 0;
    for (std::size_t i = 0; i < needed; ++i) {
        const std::uint64_t at = base + std::uint64_t(head) * 16;
        std::uint8_t d[16];
        // The head register is stored after the loop, so a failed read leaves it where it was
        // before the frame.
        if (!ctx_->dmaRead(at, d, sizeof d))
            return false;
        // Must be read before the write-back, because the extended format overwrites the address
        // in words 0 and 1.
        const std::uint64_t address = std::uint64_t(le32(d + 4)) << 32 | le32(d);
        const std::size_t chunk = std::min<std::size_t>(buffer, data.size() - done);
        if (chunk)
            ctx_->dmaWrite(address, data.data() + done, chunk);
        done += chunk;
        const bool last = i + 1 == needed;
        // Every descriptor of the frame is marked done, but end-of-packet, the VLAN bit, the other
        // status bits and the errors appear only on the last, which is where a driver looks for
        // them. The tag value itself is put in all of them.
        const std::uint32_t status =
            kDone | (last ? kEndOfPacket | wb.status : 0u) | (last && wb.vlan ? kVlanPacket : 0u);
        const std::uint32_t errorBits = last ? wb.errors : 0u;
        const std::uint32_t tagBits = wb.vlan ? std::uint32_t(wb.tag) << 16 : 0u;
        if (extended) {
            putLe32(d, wb.word0);
            putLe32(d + 4, wb.word1);
            putLe32(d + 8, status | extendedErrors(errorBits));
            putLe32(d + 12, std::uint32_t(chunk) | tagBits);
            ctx_->dmaWrite(at, d, 16);
        } else {
            // The legacy format keeps the buffer address, so only the upper eight bytes are
            // written. Status and errors have eight bits each in word 3, which is why status is
            // cut to 0xFF and errors are shifted by 8; the tag fills the upper half.
            putLe32(d + 8, std::uint32_t(chunk));
            putLe32(d + 12, (status & 0xFF) | errorBits << 8 | tagBits);
            ctx_->dmaWrite(at + 8, d + 8, 8);
        }
        head = head + 1 == count ? 0 : head + 1;
    }
    regs_.stored(block + reg::kQueueHead) = head;
    regs_.stored(reg::kIcr) |= reg::kIcrRxTimer;
    ++framesReceived_;
    return true;
}

// ---- The wire -----------------------------------------------------------------------------------------

bool GbeDma::linkUp() const {
    // The media setting decides which side speaks for the link. On anything but copper the PHY's
    // state is ignored.
    return serdes_.knobs().media != SerdesMedia::Copper ? serdes_.linkUp() : phy_.linkUp();
}

void GbeDma::linkMayHaveChanged() {
    // Callers may call this at any time; an unchanged link does nothing. The new state is noted
    // before the wire is told, so a call that comes back here from the wire finds no change and
    // does not repeat the interrupt cause.
    const bool up = linkUp();
    if (up == linkSeen_)
        return;
    linkSeen_ = up;
    regs_.stored(reg::kIcr) |= reg::kIcrLinkStatusChange;
    if (wire_ && ctx_)
        wire_->linkChanged(ctx_->bdf(), up);
}

std::uint32_t GbeDma::abilities() const {
    // Over the SerDes the one ability offered is 1000 Mb/s full duplex, whatever the PHY
    // advertises.
    if (serdes_.knobs().media != SerdesMedia::Copper)
        return wire_ability::k1000Full;
    return phy_.advertised();
}

void GbeDma::wireChanged() {
    if (!wire_ || !ctx_)
        return;
    const std::optional<std::uint32_t> partner = wire_->partnerAbilities(ctx_->bdf());
    // No value means that nobody is at the other end, which differs from a value of 0, an end that
    // offers nothing. wireApplied_ remembers that a real end had been in charge, so that its
    // departure restores the configured partner once and later calls leave the link alone.
    if (!partner && !wireApplied_)
        return; // the model's own partner, as it always was
    wireApplied_ = partner.has_value();
    if (serdes_.knobs().media == SerdesMedia::Copper) {
        phyKnobs_.partner = partner ? *partner : partnerFromKnobs_;
        if (partner) {
            // The other end's abilities as they are when the link resolves; a cycle this PHY starts
            // on its own makes the other end negotiate again.
            const Bdf bdf = ctx_->bdf();
            phyKnobs_.partnerSource = [this, bdf] {
                // Asked at the moment the link resolves, since the other end may have changed its
                // abilities or gone since this callback was set; if it has gone, the PHY sees a
                // partner with no abilities.
                const std::optional<std::uint32_t> now = wire_->partnerAbilities(bdf);
                phyKnobs_.partner = now ? *now : 0;
                return phyKnobs_.partner;
            };
            phyKnobs_.linkCycleStarted = [this, bdf] { wire_->restarted(bdf); };
        } else {
            phyKnobs_.partnerSource = nullptr;
            phyKnobs_.linkCycleStarted = nullptr;
        }
        // Comes after the partner and both callbacks are in place, because the negotiation uses
        // them.
        phy_.renegotiate();
    } else {
        // The SerDes knows only whether a partner negotiates, so any non-zero set of abilities
        // becomes Autoneg and 0 becomes None.
        serdes_.knobs().partner = !partner   ? serdesPartnerFromKnobs_
                                  : *partner ? SerdesPartner::Autoneg
                                             : SerdesPartner::None;
        serdes_.partnerChanged();
    }
}

// ---- Statistics ---------------------------------------------------------------------------------------

void GbeDma::count(std::uint32_t offset, std::uint64_t n) {
    // The sum wraps at 32 bits; byte totals that would outgrow this go through count64 instead.
    regs_.stored(offset) += std::uint32_t(n);
}

void GbeDma::count64(std::uint32_t low, std::uint64_t n) {
    // The carry is taken from a 64-bit sum. With a low word of 0xFFFFFFF0, adding 0x40 leaves 0x30
    // there and adds 1 to the high word at the next offset.
    const std::uint64_t sum = std::uint64_t(regs_.stored(low)) + n;
    regs_.stored(low) = std::uint32_t(sum);
    regs_.stored(low + 4) += std::uint32_t(sum >> 32);
}

void GbeDma::countTimed(std::size_t size) {
    // Matches the counting in send() except for broadcast and multicast, which cannot be told
    // apart here because the address bytes were never fetched.
    count(reg::kStatTotalTx);
    count(reg::kStatGoodTx);
    count64(reg::kStatOctetsTx, size);
    count64(reg::kStatGoodOctetsTx, size);
    countSize(reg::kStatTx64, size);
    ++framesSent_;
}

void GbeDma::countSize(std::uint32_t first, std::size_t bytes) {
    // Six counters, 4 bytes apart, are named by their upper bound: 128 bytes falls in the third
    // (up to 255), 1522 in the last. Sizes below 64 or above 1522 are counted in none of them.
    static constexpr std::size_t kUpTo[] = {64, 127, 255, 511, 1023, 1522};
    for (unsigned i = 0; i < 6; ++i)
        if (bytes <= kUpTo[i]) {
            if (bytes >= 64)
                count(first + 4 * i);
            return;
        }
}

// ---- Packet buffer ------------------------------------------------------------------------------------

std::uint32_t GbeDma::fifoBytes() const {
    // On line-access models the size follows the partition registers: two KB fields in each of
    // three registers, of 7, 6 and 5 bits. Rewriting them therefore changes which lines can be
    // reached. The other models use the knob, capped at the most memory the model keeps.
    if (profile_.fifo == FifoAccess::Lines) {
        const std::uint32_t r = peek(reg::kRxPartition), t = peek(reg::kTxPartition),
                            s = peek(reg::kThirdPartition);
        return (((r & 0x7F) + ((r >> 16) & 0x7F)) + ((t & 0x3F) + ((t >> 16) & 0x3F)) +
                ((s & 0x1F) + ((s >> 16) & 0x1F))) *
               1024;
    }
    return std::min<std::uint32_t>(knobs_.packetBufferKb, kMaxFifoBytes / 1024) * 1024;
}

std::uint32_t GbeDma::fifoWindowBytes() const {
    switch (profile_.fifo) {
    case FifoAccess::Flat:
        return std::min<std::uint32_t>(fifoBytes(), 0x10000);
    case FifoAccess::Paged:
        return 0x1000;
    // Models reached through the line registers have no window. A size of 0 makes the read and
    // write handlers treat those offsets as plain storage.
    default:
        return 0;
    }
}

std::size_t GbeDma::fifoOffset(std::uint32_t window) const {
    // Page 3 with window offset 0x010 reaches byte 0x3010 of the buffer.
    if (profile_.fifo == FifoAccess::Paged)
        return std::size_t(peek(reg::kFifoPage)) * 4096 + (window & 0xFFF);
    return window;
}

std::uint32_t GbeDma::fifoRead(RegisterAccess& a) {
    if (a.offset - reg::kFifoWindow >= fifoWindowBytes())
        return a.value;
    const std::size_t at = fifoOffset(a.offset - reg::kFifoWindow);
    // Memory beyond the buffer, or not yet written, reads as zero. It still goes through
    // fifoReadResult, so an injected read error shows there as well, as 0xFFFFFFFF.
    if (at + 4 > fifoBytes() || at + 4 > fifo_.size())
        return fifoReadResult(0);
    return fifoReadResult(le32(fifo_.data() + at));
}

std::uint32_t GbeDma::fifoLineDataRead(RegisterAccess& a) {
    return fifoReadResult(a.value);
}

std::uint32_t GbeDma::fifoReadResult(std::uint32_t value) {
    if (knobs_.fifoReadErrorNext == 0)
        return value;
    // One injected error is used up for each dword read, so reading all four line data registers
    // takes four.
    --knobs_.fifoReadErrorNext;
    return ~value;
}

void GbeDma::fifoWritten(RegisterAccess& a, std::uint32_t) {
    if (a.offset - reg::kFifoWindow >= fifoWindowBytes())
        return; // beyond the window: storage
    const std::size_t at = fifoOffset(a.offset - reg::kFifoWindow);
    a.value = 0; // the memory holds it, not the register file
    if (at + 4 > fifoBytes() || at + 4 > kMaxFifoBytes)
        return;
    // The memory is allocated on the first write and then to the full buffer size at once. Growing
    // fills with zeros, so bytes never written read the same before and after.
    if (fifo_.size() < at + 4)
        fifo_.resize(std::max<std::size_t>(at + 4, fifoBytes()), 0);
    // Only the bytes named by the access mask change. With 0x11223344 in memory, writing
    // 0xAAAABBBB under mask 0x0000FFFF leaves 0x1122BBBB.
    putLe32(fifo_.data() + at, (le32(fifo_.data() + at) & ~a.mask) | (a.written & a.mask));
}

void GbeDma::fifoLineWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t control = a.value;
    // The two command bits clear themselves, so software reading the register back sees the access
    // as finished; the address bits stay.
    a.value &= ~(reg::kFifoLineAccess | reg::kFifoLineWrite);
    if (!(control & (reg::kFifoLineAccess | reg::kFifoLineWrite)))
        return;
    if (profile_.fifo == FifoAccess::LinesG126 || profile_.fifo == FifoAccess::LinesG129) {
        std::size_t at = 0;
        const bool there = laterLineAddress(control, &at);
        if (there && fifo_.size() < at + 16)
            fifo_.resize(at + 16, 0);
        for (unsigned i = 0; i < 4; ++i) {
            std::uint32_t& data = regs_.stored(reg::kFifoLineData + 4 * i);
            // If both command bits are set, the store wins. A line outside the memory loses what
            // is stored to it and loads as zeros.
            if (control & reg::kFifoLineWrite) {
                if (there)
                    putLe32(fifo_.data() + at + 4 * i, data);
            } else {
                data = there ? le32(fifo_.data() + at + 4 * i) : 0;
            }
        }
        return;
    }
    const std::uint32_t r = peek(reg::kRxPartition), t = peek(reg::kTxPartition);
    const std::size_t rx = ((r & 0x7F) + ((r >> 16) & 0x7F)) * 1024;
    const std::size_t tx = ((t & 0x3F) + ((t >> 16) & 0x3F)) * 1024;
    const unsigned region = (control >> 19) & 3;
    // The three parts lie one after the other: receive, transmit, then the third. With 64 KB of
    // receive and 48 KB of transmit, the third begins at 112 KB. Region values 2 and 3 both select
    // it.
    const std::size_t base = region == 0 ? 0 : region == 1 ? rx : rx + tx;
    const std::size_t at = base + ((control & 0xFFFF) & ~0xFu);
    // An address past the end ends the access with the data registers unchanged, unlike the later
    // models above, which load zeros.
    if (at + 16 > fifoBytes() || at + 16 > kMaxFifoBytes)
        return;
    if (fifo_.size() < at + 16)
        fifo_.resize(std::max<std::size_t>(at + 16, fifoBytes()), 0);
    for (unsigned i = 0; i < 4; ++i) {
        std::uint32_t& data = regs_.stored(reg::kFifoLineData + 4 * i);
        if (control & reg::kFifoLineWrite)
            putLe32(fifo_.data() + at + 4 * i, data);
        else
            data = le32(fifo_.data() + at + 4 * i);
    }
}

// The g126 to g128: four memories of 256 KB one after the other, chosen by bits 20:19. The g129 on: one
// memory as large as the KB fields of 0x2404 and 0x3404 add up to.
bool GbeDma::laterLineAddress(std::uint32_t control, std::size_t* at) const {
    if (profile_.fifo == FifoAccess::LinesG126) {
        const unsigned region = (control >> 19) & 3;
        *at = region * kG126MemoryBytes + (control & kG126LineAddress);
        // No range check is needed, because the masked address keeps the whole line inside the
        // chosen memory.
        return true;
    }
    const std::uint32_t r = peek(reg::kRxPartition), t = peek(reg::kTxPartition);
    // Adds two 6-bit fields of the receive register and five of the transmit register; the loop
    // covers bits 23:0 and this line bits 29:24. The line must fit completely: with 64 KB in
    // total, 0xFFF0 is the last address accepted.
    std::size_t kb = (r & 0x3F) + ((r >> 6) & 0x3F) + ((t >> 24) & 0x3F);
    for (unsigned i = 0; i < 4; ++i)
        kb += (t >> (6 * i)) & 0x3F;
    *at = control & kG126LineAddress;
    return *at + 16 <= kb * 1024;
}

std::uint32_t GbeDma::pbWindowRead(RegisterAccess& a) {
    // The offset tells the receive window from the transmit window, and each has its own page
    // register and memory. Page 2, index 5 is byte 2 * 4096 + 20 = 8212. Before the first write
    // the memory is empty and reads as zero.
    const unsigned side = a.offset >= reg::kPbWindowTx ? 1 : 0;
    const std::size_t page = peek(side ? reg::kPbPageTx : reg::kPbPageRx) & (kPbWindowPages - 1);
    const std::size_t at = page * kPbWindowDwords * 4 + std::size_t(a.index) * 4;
    const std::vector<std::uint8_t>& memory = pbWindow_[side];
    return at + 4 <= memory.size() ? le32(memory.data() + at) : 0;
}

void GbeDma::pbWindowWritten(RegisterAccess& a, std::uint32_t) {
    const unsigned side = a.offset >= reg::kPbWindowTx ? 1 : 0;
    const std::size_t page = peek(side ? reg::kPbPageTx : reg::kPbPageRx) & (kPbWindowPages - 1);
    const std::size_t at = page * kPbWindowDwords * 4 + std::size_t(a.index) * 4;
    std::vector<std::uint8_t>& memory = pbWindow_[side];
    a.value = 0; // the memory holds it, not the register file
    // The first write allocates all four pages, 16 KB. Page and index cannot reach past that, so
    // this happens once for each side.
    if (memory.size() < at + 4)
        memory.resize(kPbWindowPages * kPbWindowDwords * 4, 0);
    putLe32(memory.data() + at, (le32(memory.data() + at) & ~a.mask) | (a.written & a.mask));
}

} // namespace hwasim::gbe
