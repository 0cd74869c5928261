// The "quillo" controller's LAN side: the LAN host-memory cache that holds the transmit and receive
// queue contexts, the queues' registers and the queue interrupt registers.
//
// Host-memory cache. The controller reports the size of each object kind (1 << bits 5:0) and how many
// it can take; the host gives the PF (HMC function = PF id) a base (512-byte units) and a count per
// kind, and describes the 2 MiB segments of its space through the SD registers: the page's address in
// data high/low (low: bit 0 valid, bit 1 direct, bits 11:2 the page-descriptor count), then the SD's
// index with bit 31 in the command register. A paged SD's page holds 512 page descriptors that the
// controller reads from host memory at each lookup (quillo_hmc_locator.h). Object i of a kind lies at
// base × 512 + i × size in that space; an index at or above the kind's count is out of the
// controller's reach.
//
// Queues. A queue's enable register takes the host's request in bit 0 and reports in bit 2 whether the
// queue runs: the controller brings a queue up (reading its context from the cache) or down
// `lan_queue_enable_us` / `lan_queue_disable_us` after the request changed. A transmit queue is
// announced for disabling in the pre-disable register of its block of 128 absolute queues. The
// transmit control register names the queue's owner; a tail write rings the data path's doorbell
// (quillo_data.h), which works the rings and reports the transmit head.
//
// Interrupts. The queue cause registers (their vector, ITR index, next queue in the list, cause
// enable), the PF's vector control and link-list registers and the VFs' link lists keep what the host
// writes; resets clear them.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "quillo/quillo_hmc_locator.h"

namespace hwasim::quillo::lan {

namespace reg {
// Object sizes and maxima the cache reports. The FCoE filter maximum is the filter-space register
// (quillo::reg::kFilterSpace, 0xC20D0), whose bits 15:0 say both.
constexpr std::uint32_t kTxObjectSize = 0xC2004;
constexpr std::uint32_t kQueueMax = 0xC2008; // transmit and receive contexts alike
constexpr std::uint32_t kRxObjectSize = 0xC200C;
constexpr std::uint32_t kFcoeContextSize = 0xC2010;
constexpr std::uint32_t kFcoeContextMax = 0xC2014;
constexpr std::uint32_t kFcoeFilterSize = 0xC2018;
constexpr Field kObjectSizeLog2{0, 6};
// Per HMC function (+ 4 × function): bases in 512-byte units and counts.
constexpr std::uint32_t kTxBase = 0xC6200, kTxCount = 0xC6300;
constexpr std::uint32_t kRxBase = 0xC6400, kRxCount = 0xC6500;
constexpr std::uint32_t kFcoeContextBase = 0xC6600, kFcoeContextCount = 0xC6700;
constexpr std::uint32_t kFcoeFilterBase = 0xC6800, kFcoeFilterCount = 0xC6900;
constexpr unsigned kHmcFunctions = 16;
constexpr std::uint64_t kBaseUnit = 512;
// The SD registers.
constexpr std::uint32_t kSdCommand = 0xC0000;
constexpr std::uint32_t kSdDataLow = 0xC0100;
constexpr std::uint32_t kSdDataHigh = 0xC0200;
constexpr std::uint32_t kSdWrite = 1u << 31;
constexpr Field kSdIndex{0, 12};

// Queues, + 4 × PF queue; the pre-disable register + 4 × (absolute queue / 128).
constexpr std::uint32_t kTxQueueEnable = 0x100000;
constexpr std::uint32_t kRxQueueEnable = 0x120000;
constexpr std::uint32_t kTxQueueControl = 0x104000;
constexpr std::uint32_t kTxTail = 0x108000;
constexpr std::uint32_t kRxTail = 0x128000;
constexpr std::uint32_t kTxHead = 0xE4000;
constexpr std::uint32_t kTxPreDisable = 0xE6500;
constexpr unsigned kQueues = 1536;
constexpr unsigned kPreDisableBlock = 128;
constexpr std::uint32_t kQueueRequest = 1u << 0;
constexpr std::uint32_t kQueueEnabled = 1u << 2;
constexpr Field kPreDisableQueue{0, 11}; // the absolute queue mod 128
constexpr std::uint32_t kPreDisableMark = 1u << 30;
constexpr std::uint32_t kPreDisableClear = 1u << 31;
constexpr Field kTxControlType{0, 2};
constexpr Field kTxControlPf{2, 4};
constexpr std::uint32_t kTxControlPfQueue = 2;

// Interrupts: queue causes (+ 4 × PF queue), the PF's vector 0 and vectors 1 on (+ 4 × (vector - 1)),
// the VFs' link lists (+ 4 × VF, + 4 × vector).
constexpr std::uint32_t kRxQueueCause = 0x3A000;
constexpr std::uint32_t kTxQueueCause = 0x3C000;
constexpr std::uint32_t kDynControl0 = 0x38800;
constexpr std::uint32_t kLinkList0 = 0x38500;
constexpr std::uint32_t kDynControlN = 0x34800;
// A vector's control register: interrupt enable, and the software trigger that raises the vector once
// and clears itself.
constexpr std::uint32_t kVectorEnable = 1u << 0;
constexpr std::uint32_t kVectorSoftwareTrigger = 1u << 2;
constexpr std::uint32_t kLinkListN = 0x35000;
constexpr std::uint32_t kVfLinkList0 = 0x2A800;
constexpr std::uint32_t kVfLinkListN = 0x25000;
constexpr unsigned kPfVectorRegisters = 512, kVfRegisters = 128, kVfVectorRegisters = 512;
constexpr Field kCauseVector{0, 11};
constexpr Field kCauseItr{11, 2};
constexpr Field kCauseNextQueue{16, 11};
constexpr std::uint32_t kCauseEnable = 1u << 30;
constexpr std::uint32_t kEndOfList = 0x7FF;
} // namespace reg

// Object kinds of the LAN cache.
enum class Object : std::uint8_t { TxContext, RxContext, FcoeContext, FcoeFilter };
inline constexpr unsigned kObjects = 4;

// Queue directions, numbered as the host's queue calls number them.
enum class Direction : std::uint8_t { Rx = 0, Tx = 1 };

// A context field: `width` bits from bit `lsb` of the context (bit n is bit n mod 8 of byte n / 8).
struct ContextField {
    unsigned lsb = 0, width = 0;
};
// The fields the controller works with.
namespace txctx {
constexpr std::size_t kBytes = 128;
constexpr ContextField kHead{0, 13}, kBase{32, 57}, kHeadWriteBackEnable{160, 1}, kLength{161, 13},
    kHeadWriteBackAddress{192, 64};
} // namespace txctx
namespace rxctx {
constexpr std::size_t kBytes = 32;
constexpr ContextField kHead{0, 13}, kBase{32, 57}, kLength{89, 13}, kDataBuffer{102, 7},
    kHeaderBuffer{109, 5}, kDescriptors32{116, 1}, kMaxFrame{174, 14};
} // namespace rxctx
constexpr std::uint64_t kRingUnit = 128;   // the base fields count 128-byte units
constexpr std::uint64_t kBufferUnit = 128; // so does the receive data buffer size

// A field's value (a field may run across any number of bytes; up to 64 bits).
std::uint64_t ContextBits(std::span<const std::uint8_t> context, ContextField field);

// A transmit queue context as the controller reads it.
struct TxContext {
    std::uint32_t head = 0;
    std::uint64_t ring = 0;   // base × 128
    std::uint32_t length = 0; // descriptors
    bool headWriteBack = false;
    std::uint64_t headWriteBackAddress = 0;
    std::array<std::uint8_t, txctx::kBytes> bytes{};
};
// A receive queue context as the controller reads it.
struct RxContext {
    std::uint32_t head = 0;
    std::uint64_t ring = 0;
    std::uint32_t length = 0;
    std::uint32_t dataBufferBytes = 0; // dbuf × 128
    std::uint32_t headerBuffer = 0;    // the field as written
    bool descriptors32 = false;        // 32-byte descriptors, else 16
    std::uint32_t maxFrame = 0;
    std::array<std::uint8_t, rxctx::kBytes> bytes{};
};
TxContext DecodeTxContext(std::span<const std::uint8_t, txctx::kBytes> bytes);
RxContext DecodeRxContext(std::span<const std::uint8_t, rxctx::kBytes> bytes);

// The keys of the LAN side (rows in quillo_lan_hmc.cpp).
enum class QueueFault : std::uint8_t { None, Tx, Rx, Both };
struct LanKnobs {
    std::uint32_t txSizeLog2 = 0, rxSizeLog2 = 0, fcoeContextSizeLog2 = 0, fcoeFilterSizeLog2 = 0;
    std::uint32_t queueMax = 0, fcoeContextMax = 0;
    std::uint64_t enableNs = 0, disableNs = 0;
    QueueFault neverEnables = QueueFault::None;
    QueueFault neverDisables = QueueFault::None;
};

// One write of the SD command register with bit 31: the index and the data word it took.
struct SdWrite {
    std::uint32_t index = 0;
    std::uint64_t data = 0;
};

// One queue as the controller runs it.
struct QueueState {
    bool enabled = false;
    unsigned enables = 0, disables = 0; // times it came up and went down
    // The context it came up with (none: it could not be read then).
    std::optional<TxContext> tx;
    std::optional<RxContext> rx;
};

// What the data path (quillo_data.h) hears of the queues: a tail written (the doorbell), a queue come up
// or gone down, and the LAN side reset.
class QueueListener {
  public:
    virtual ~QueueListener() = default;
    virtual void tailWritten(Direction d, std::uint32_t queue) = 0;
    virtual void queueChanged(Direction d, std::uint32_t queue, bool up) = 0;
    virtual void lanReset() = 0;
};

class LanEngine {
  public:
    explicit LanEngine(RegisterFile& regs);
    ~LanEngine();
    LanEngine(const LanEngine&) = delete;
    LanEngine& operator=(const LanEngine&) = delete;

    // The model's calls. `pfId` is the HMC function; `firstQueue` the PF's first absolute queue.
    void describe(ModelParams& params);
    void attach(FunctionContext& ctx, std::uint32_t pfId, std::uint32_t firstQueue);
    void reset();
    static std::vector<SettingsDoc> Documents();
    void setListener(QueueListener* listener) { listener_ = listener; }
    // Where a vector's software-triggered interrupt goes (the model's MSI-X).
    void setInterruptSink(std::function<void(unsigned vector)> sink) { interruptSink_ = std::move(sink); }

    // ---- For tests and the data path ----
    LanKnobs& knobs() { return knobs_; }
    // The PF's SD table and every SD command written (with bit 31), in order.
    const hmc::SdTable& sds() const { return sds_; }
    const std::vector<SdWrite>& sdWrites() const { return sdWrites_; }
    // The size of an object kind (1 << the register's bits 5:0).
    std::uint64_t objectSize(Object kind) const;
    // Where object `index` of a kind lies in host memory; none (with the reason in `why`) when the index
    // is at or above the PF's count for it or its page is not backed.
    std::optional<std::uint64_t> objectAddress(Object kind, std::uint32_t index, std::string* why = nullptr);
    // A queue's context as the controller reads it now from the cache.
    std::optional<TxContext> txContext(std::uint32_t queue, std::string* why = nullptr);
    std::optional<RxContext> rxContext(std::uint32_t queue, std::string* why = nullptr);
    // A PF queue's state (a queue never asked for reads as down).
    const QueueState& queue(Direction d, std::uint32_t queue) const;
    bool queueEnabled(Direction d, std::uint32_t q) const { return queue(d, q).enabled; }
    // Transmit queues (absolute numbers) announced for disabling and not cleared since, and how many
    // transmit queues went down without such an announcement.
    const std::set<std::uint32_t>& txPreDisabled() const { return preDisabled_; }
    unsigned unannouncedTxDisables() const { return unannouncedTxDisables_; }

  private:
    static std::span<const Register<LanEngine>> registerRows();
    std::uint32_t objectSizeRead(RegisterAccess& a);
    std::uint32_t queueMaxRead(RegisterAccess& a);
    void sdCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t txEnableRead(RegisterAccess& a);
    std::uint32_t rxEnableRead(RegisterAccess& a);
    void txEnableWritten(RegisterAccess& a, std::uint32_t old);
    void rxEnableWritten(RegisterAccess& a, std::uint32_t old);
    void preDisableWritten(RegisterAccess& a, std::uint32_t old);
    void txTailWritten(RegisterAccess& a, std::uint32_t old);
    void rxTailWritten(RegisterAccess& a, std::uint32_t old);
    void vectorControlWritten(RegisterAccess& a, std::uint32_t old);

    std::uint64_t now() const;
    std::uint32_t functionRegister(std::uint32_t base) const;
    std::uint32_t sizeLog2(Object kind) const;
    std::optional<std::uint64_t> objectOffset(Object kind, std::uint32_t index, std::string* why) const;
    bool readObject(Object kind, std::uint32_t index, std::span<std::uint8_t> out, std::string* why);
    void requestChanged(Direction d, std::uint32_t q, bool request);
    void bringUp(Direction d, std::uint32_t q);
    void bringDown(Direction d, std::uint32_t q);
    void cancelEvents();

    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;
    LanKnobs knobs_;
    std::uint32_t pfId_ = 0, firstQueue_ = 0;
    hmc::SdTable sds_;
    std::vector<SdWrite> sdWrites_;
    std::array<std::map<std::uint32_t, QueueState>, 2> queues_;
    std::map<std::uint32_t, VirtualClock::EventId> pending_; // direction << 16 | queue
    std::set<std::uint32_t> preDisabled_;
    unsigned unannouncedTxDisables_ = 0;
    QueueListener* listener_ = nullptr;
    std::function<void(unsigned)> interruptSink_;
    // The receive contexts decoded last, one place per queue number modulo their count: the data path reads
    // a queue's context at every tail write, and it is decoded again only when its bytes changed.
    struct DecodedRx {
        std::uint32_t queue = ~0u;
        RxContext context;
    };
    std::array<DecodedRx, 16> decodedRx_{};
};

} // namespace hwasim::quillo::lan
