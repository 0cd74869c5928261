// The "quillo" data path's keys, registers and statistics (quillo_data.h); the engines are
// quillo_data_tx.cpp and quillo_data_rx.cpp, the clock and wake-up quillo_timesync.cpp.
#include "quillo/quillo_data.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "quillo/quillo.h"

namespace hwasim::quillo::data {

namespace {

constexpr Setting<DataKnobs> kDataSettings[] = {
    {.key = "rx_hash",
     .store = Into<&DataKnobs::rxHash>,
     .def = 0x12345678,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the hash a receive write-back of a frame that is not IP reports (bytes 4-7, q1 bits 13:12 set) "
             "while the PF's hashing is on (0x245900 bit 31); an IP frame reports its Toeplitz hash"},
    {.key = "rx_error_frames",
     .store = Into<&DataKnobs::rxErrorFrames>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the next N frames received carry `rx_error_bits` in their write-back's error field"},
    {.key = "rx_error_bits",
     .store = Into<&DataKnobs::rxErrorBits>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the error bits (q1 bits 26:19 as bits 7:0) of `rx_error_frames`"},
    {.key = "tx_bad_fcs_every",
     .store = Into<&DataKnobs::txBadFcsEvery>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help =
         "every N-th frame the port sends (0: none) leaves with a bad check sequence, through a loopback "
         "or on the wire: the receiver counts a CRC error (0x300080) and drops it unless store-bad-packet "
         "is on"},
    {.key = "rx_alter_frame",
     .store = Into<&DataKnobs::rxAlterFrame>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the N-th frame written into a receive ring (counted from the machine's start; 0: none) arrives "
             "with its last byte inverted, its length and write-back unchanged"},
};

constexpr std::uint32_t kRo = ~0u;

// The statistics' register blocks, each counter an 8-byte slot (a 48-bit pair, or a 32-bit counter and
// a word that reads 0) per port or VSI: the data path keeps them as numbers, one slot after another in
// the order below.
constexpr std::uint32_t kPortBlockBytes = 0xA20;
struct CounterBlock {
    std::uint32_t base;
    std::uint32_t slots;
    bool pairs; // the rows name both words of each slot (else only the low one is a register)
};
constexpr CounterBlock kCounterBlocks[] = {
    {reg::kPortRxOctets, kPortBlockBytes / 8, true},
    {reg::kPortTxLinkDown, reg::kPorts, false},
    {reg::kVsiRxDiscards, reg::kVsis, false},
    {reg::kVsiTxOctets, reg::kVsis, true},
    {reg::kVsiTxUnicast, 3 * reg::kVsis, true},
    {reg::kVsiTxErrors, reg::kVsis, false},
    {reg::kVsiRxOctets, reg::kVsis, true},
    {reg::kVsiRxUnicast, 3 * reg::kVsis, true},
    {reg::kVsiRxUnknownProtocol, reg::kVsis, false},
};
constexpr std::size_t kCounterSlots = [] {
    std::size_t n = 0;
    for (const CounterBlock& b : kCounterBlocks)
        n += b.slots;
    return n;
}();

// Every frame counts a handful of times: a counter's block is found by the 1 KB granule its register is
// in (the blocks start on granules and share none), not by a search.
constexpr std::uint32_t kCounterBase = reg::kPortRxOctets;
constexpr std::uint32_t kGranuleShift = 10;
constexpr std::size_t kGranules = [] {
    std::uint32_t end = 0;
    for (const CounterBlock& b : kCounterBlocks)
        end = std::max(end, b.base + 8 * b.slots);
    return std::size_t((end - kCounterBase + (1u << kGranuleShift) - 1) >> kGranuleShift);
}();
struct BlockIndex {
    std::array<std::uint8_t, kGranules> blockOf{}; // per granule: block number + 1, 0 for none
    std::array<std::size_t, std::size(kCounterBlocks)> firstSlot{};
};
constexpr BlockIndex kBlockIndex = [] {
    BlockIndex index;
    std::size_t first = 0;
    for (std::size_t i = 0; i < std::size(kCounterBlocks); ++i) {
        const CounterBlock& b = kCounterBlocks[i];
        index.firstSlot[i] = first;
        first += b.slots;
        for (std::uint32_t g = (b.base - kCounterBase) >> kGranuleShift;
             g <= (b.base + 8 * b.slots - 1 - kCounterBase) >> kGranuleShift; ++g) {
            if (index.blockOf[g] != 0)
                throw std::logic_error("two statistics blocks share a granule");
            index.blockOf[g] = std::uint8_t(i + 1);
        }
    }
    return index;
}();

// The slot of the statistics register at `offset` (either word of a pair); none for any other offset.
constexpr std::optional<std::size_t> FindSlot(std::uint32_t offset) {
    if (offset < kCounterBase || ((offset - kCounterBase) >> kGranuleShift) >= kGranules)
        return std::nullopt;
    const unsigned block = kBlockIndex.blockOf[(offset - kCounterBase) >> kGranuleShift];
    if (block == 0)
        return std::nullopt;
    const CounterBlock& b = kCounterBlocks[block - 1];
    if (offset < b.base || (offset - b.base) / 8 >= b.slots || (!b.pairs && (offset & 4) != 0))
        return std::nullopt;
    return kBlockIndex.firstSlot[block - 1] + (offset - b.base) / 8;
}

// The slot of a counter the data path counts, given by its (low) register.
constexpr std::size_t SlotOf(std::uint32_t offset) {
    if (const std::optional<std::size_t> slot = FindSlot(offset))
        return *slot;
    throw std::logic_error("not a statistics register");
}

} // namespace

DataPath::DataPath(QuilloModel& model) : model_(model), counters_(kCounterSlots) {
    model_.registers().add(*this, registerRows());
    model_.lan().setListener(this);
}

DataPath::~DataPath() {
    if (wire_ && ctx_)
        wire_->detach(ctx_->bdf());
}

std::span<const Register<DataPath>> DataPath::registerRows() {
    using D = DataPath;
    static constexpr Register<D> kRows[] = {
        {.name = "STORE_BAD_PACKET", .offset = reg::kStoreBadPacket},
        {.name = "RX_HASH_CONTROL", .offset = reg::kHashControl},
        {.name = "RX_HASH_ENABLE_1", .offset = reg::kHashEnable1},
        // Statistics: the port's block (four ports 8 bytes apart in each counter's 0x20) and the VSIs'
        // counters, each a 32-bit register or a 48-bit pair; the hardware counts, a write changes nothing.
        // A read shows the counter the data path keeps (counterRead).
        {.name = "PORT_COUNTERS",
         .offset = reg::kPortRxOctets,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = kPortBlockBytes / 4},
        {.name = "PORT_TX_LINK_DOWN",
         .offset = reg::kPortTxLinkDown,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = reg::kPorts,
         .stride = reg::kPortStride},
        {.name = "VSI_RX_DISCARDS",
         .offset = reg::kVsiRxDiscards,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = reg::kVsis,
         .stride = reg::kVsiStride},
        {.name = "VSI_TX_OCTETS",
         .offset = reg::kVsiTxOctets,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = 2 * reg::kVsis},
        {.name = "VSI_TX_CASTS",
         .offset = reg::kVsiTxUnicast,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = 6 * reg::kVsis},
        {.name = "VSI_TX_ERRORS",
         .offset = reg::kVsiTxErrors,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = reg::kVsis,
         .stride = reg::kVsiStride},
        {.name = "VSI_RX_OCTETS",
         .offset = reg::kVsiRxOctets,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = 2 * reg::kVsis},
        {.name = "VSI_RX_CASTS",
         .offset = reg::kVsiRxUnicast,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = 6 * reg::kVsis},
        {.name = "VSI_RX_UNKNOWN_PROTOCOL",
         .offset = reg::kVsiRxUnknownProtocol,
         .readOnly = kRo,
         .onRead = &D::counterRead,
         .count = reg::kVsis,
         .stride = reg::kVsiStride},
        // Time sync: the clock, its increment and adjustment, the timestamp latches.
        {.name = "TIMESYNC_CONTROL", .offset = reg::kTimesyncControl},
        {.name = "TIMESYNC_RX_CONTROL", .offset = reg::kTimesyncRxControl},
        {.name = "SYSTIME_LOW",
         .offset = reg::kSystimeLow,
         .onRead = &D::systimeLowRead,
         .onWrite = &D::systimeLowWritten},
        {.name = "SYSTIME_HIGH",
         .offset = reg::kSystimeHigh,
         .onRead = &D::systimeHighRead,
         .onWrite = &D::systimeHighWritten},
        {.name = "TIME_ADJUST", .offset = reg::kTimeAdjust, .onWrite = &D::timeAdjustWritten},
        {.name = "INCREMENT_LOW", .offset = reg::kIncrementLow, .onWrite = &D::incrementLowWritten},
        {.name = "INCREMENT_HIGH",
         .offset = reg::kIncrementHigh,
         .readOnly = ~reg::kIncrementHighBits.mask(),
         .onWrite = &D::incrementHighWritten},
        {.name = "TX_TIMESTAMP_STATUS", .offset = reg::kTxStampStatus, .readOnly = kRo},
        {.name = "TX_TIMESTAMP_LOW", .offset = reg::kTxStampLow, .readOnly = kRo},
        {.name = "TX_TIMESTAMP_HIGH",
         .offset = reg::kTxStampHigh,
         .readOnly = kRo,
         .onRead = &D::txStampHighRead},
        {.name = "RX_TIMESTAMP_STATUS", .offset = reg::kRxStampStatus, .readOnly = kRo},
        {.name = "RX_TIMESTAMP_LOW",
         .offset = reg::kRxStampLow,
         .readOnly = kRo,
         .count = reg::kRxStamps,
         .stride = reg::kRxStampStride},
        {.name = "RX_TIMESTAMP_HIGH",
         .offset = reg::kRxStampHigh,
         .readOnly = kRo,
         .onRead = &D::rxStampHighRead,
         .count = reg::kRxStamps,
         .stride = reg::kRxStampStride},
        // Wake-up: the PFs' enables and filters kept as written, their status set by events.
        {.name = "WAKE_ENABLE", .offset = reg::kWakeEnable, .count = reg::kPfs},
        {.name = "WAKE_CONTROL", .offset = reg::kWakeControl, .count = reg::kPfs},
        {.name = "WAKE_GLOBAL", .offset = reg::kWakeGlobal},
        {.name = "WAKE_FILTER", .offset = reg::kWakeFilter, .count = reg::kPfs},
        {.name = "WAKE_STATUS", .offset = reg::kWakeStatus, .writeOneToClear = kRo, .count = reg::kPfs},
        // FCoE receive filtering, kept as written.
        {.name = "FCOE_RX_CONTROL", .offset = reg::kFcoeRxControl},
        {.name = "FCOE_DROP", .offset = reg::kFcoeDrop},
        {.name = "FCOE_VSI_CONTROL", .offset = reg::kFcoeVsiControl, .count = reg::kVsis},
    };
    return kRows;
}

std::vector<SettingsDoc> DataPath::Documents() {
    return {DocumentSettings("quillo-data", kDataSettings), DocumentSettings("wire", WireSettingRows())};
}

void DataPath::describe(ModelParams& params) {
    ApplySettings(params, kDataSettings, knobs_);
    ApplySettings(params, WireSettingRows(), wireSettings_);
}

void DataPath::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    wire_ = ctx.wire();
    if (wire_)
        wire_->attach(ctx.bdf(), this, wireSettings_);
    powerOn();
}

void DataPath::powerOn() {
    lanReset();
    clock_ = 0;
    clockAtNs_ = now();
    latchedHigh_ = writtenLow_ = 0;
    framesSent_ = 0;
    std::fill(counters_.begin(), counters_.end(), 0); // the registers were reset with them
}

void DataPath::lanReset() {
    for (Ring& r : txRings_)
        r.loaded = false;
    for (Ring& r : rxRings_)
        r.loaded = false;
    // The frames half gathered are dropped; their storage stays for the next ones.
    for (TxFrame& f : txFrames_) {
        f.bytes.clear();
        f.gathered = 0;
        f.started = false;
        f.first = f.context = f.contextLow = 0;
    }
}

std::uint64_t DataPath::now() const {
    return ctx_ != nullptr ? ctx_->nowNs() : 0;
}

RegisterFile& DataPath::regs() const {
    return model_.regs_;
}

std::uint32_t DataPath::abilities() const {
    // The wire's abilities stop at 10 Gb/s; a 40-gigabit port offers its fastest.
    return wire_ability::k10000Full;
}

std::uint16_t DataPath::mainVsi() {
    const auto& elements = model_.switch_;
    const std::uint16_t pf = std::uint16_t(sw::kPfSeids + model_.pfId_);
    for (const SwitchElement& e : elements)
        if (e.type == sw::kElementPf && e.seid == pf && model_.vsi(e.uplink) != nullptr)
            return e.uplink;
    for (const SwitchElement& e : elements)
        if (e.type == sw::kElementVsi)
            return e.seid;
    return 0;
}

DataPath::FrameVsi DataPath::frameVsi() {
    FrameVsi f;
    f.seid = mainVsi();
    if (f.seid != 0) {
        f.state = model_.vsi(f.seid);
        f.number = vsiNumberOf(f.seid);
    }
    return f;
}

unsigned DataPath::vsiNumberOf(std::uint16_t seid) const {
    return model_.vsiNumber(seid) % reg::kVsis;
}

std::uint64_t DataPath::counter(std::uint32_t offset, unsigned index, bool wide) const {
    const std::uint64_t v = counters_[SlotOf(offset + 8 * index)];
    return wide ? v : std::uint32_t(v);
}

void DataPath::count(std::uint32_t offset, unsigned index, bool wide, std::uint64_t n) {
    bump(SlotOf(offset + 8 * index), wide, n);
}

void DataPath::bump(std::size_t slot, bool wide, std::uint64_t n) {
    std::uint64_t& v = counters_[slot];
    // A 32-bit counter wraps at 32 bits, a 48-bit one as one.
    v = (v + n) & (wide ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull);
}

std::uint32_t DataPath::counterRead(RegisterAccess& a) {
    const std::uint64_t v = counters_[SlotOf(a.offset)];
    return (a.offset & 4) != 0 ? std::uint32_t(v >> 32) : std::uint32_t(v);
}

bool DataPath::setCounterWord(std::uint32_t offset, std::uint32_t value) {
    const std::optional<std::size_t> slot = FindSlot(offset);
    if (!slot)
        return false;
    std::uint64_t& v = counters_[*slot];
    v = (offset & 4) != 0 ? (v & 0xFFFFFFFFull) | std::uint64_t(value) << 32 : (v & ~0xFFFFFFFFull) | value;
    return true;
}

namespace {

// 0 unicast, 1 multicast, 2 broadcast.
unsigned CastOf(std::span<const std::uint8_t> frame) {
    if (frame.size() < 6)
        return 0;
    if (std::all_of(frame.begin(), frame.begin() + 6, [](std::uint8_t b) { return b == 0xFF; }))
        return 2;
    return (frame[0] & 1) ? 1 : 0;
}

} // namespace

// The counters every frame passes, by slot (fixed while compiling): a pair's next counter in its row is
// the register 0x20 on (4 slots), a VSI's cast counters are a block of VSIs apart.
namespace {
constexpr unsigned kBinSlots = reg::kBinStride / 8;
constexpr unsigned kVsiCastSlots = reg::kVsiCastStride / 8;
constexpr std::size_t kPortOctetSlots[] = {SlotOf(reg::kPortRxOctets), SlotOf(reg::kPortTxOctets)};
constexpr std::size_t kPortUnicastSlots[] = {SlotOf(reg::kPortRxUnicast), SlotOf(reg::kPortTxUnicast)};
constexpr std::size_t kPortSize64Slots[] = {SlotOf(reg::kPortRxSize64), SlotOf(reg::kPortTxSize64)};
constexpr std::size_t kPortSize1522Slots[] = {SlotOf(reg::kPortRxSize1522), SlotOf(reg::kPortTxSize1522)};
constexpr std::size_t kVsiOctetSlots[] = {SlotOf(reg::kVsiRxOctets), SlotOf(reg::kVsiTxOctets)};
constexpr std::size_t kVsiUnicastSlots[] = {SlotOf(reg::kVsiRxUnicast), SlotOf(reg::kVsiTxUnicast)};
} // namespace

void DataPath::countPort(bool transmit, std::span<const std::uint8_t> frame) {
    const unsigned port = model_.port_;
    const unsigned d = transmit ? 1 : 0;
    const std::size_t size = frame.size() + 4;
    bump(kPortOctetSlots[d] + port, true, size);
    bump(kPortUnicastSlots[d] + kBinSlots * CastOf(frame) + port, true);
    // Size bins: 64, 65-127, 128-255, 256-511, 512-1023 in a row, then 1024-1522.
    static constexpr std::size_t kBinTops[] = {64, 127, 255, 511, 1023};
    const auto bin = std::find_if(std::begin(kBinTops), std::end(kBinTops),
                                  [size](std::size_t top) { return size <= top; });
    if (bin != std::end(kBinTops)) {
        bump(kPortSize64Slots[d] + kBinSlots * std::size_t(bin - std::begin(kBinTops)) + port, true);
    } else if (size <= 1522) {
        bump(kPortSize1522Slots[d] + port, true);
    }
}

void DataPath::countVsi(bool transmit, unsigned n, std::span<const std::uint8_t> frame) {
    const unsigned d = transmit ? 1 : 0;
    bump(kVsiOctetSlots[d] + n, true, frame.size() + 4);
    bump(kVsiUnicastSlots[d] + kVsiCastSlots * CastOf(frame) + n, true);
}

} // namespace hwasim::quillo::data
