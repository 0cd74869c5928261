// Receive segment coalescing of the 10-gigabit controllers (t102 on): consecutive TCP segments of one
// flow received on one queue are joined into one frame before they are written back.
//
// A queue coalesces while its RSCCTL (+0x2C in its receive register block) has bit 0 set and it uses
// advanced descriptors. A segment joins a coalescing context when it is IPv4 (not fragmented) carrying
// TCP with data and no flag beyond ACK and PSH, and the security engines reported nothing on it (such a
// frame keeps a write-back of its own for their result; xgbe_ipsec.cpp): its flow (queue, VLAN tag,
// addresses and ports) opens a context, and each later segment of the flow whose sequence number follows
// the data held is appended (its data only). A context closes and its frame is written back when
//   - a segment of the flow does not follow, carries another flag or no data (that segment is then
//     taken on its own merits: it opens a new context or is written back after the closed frame);
//   - a joined segment has PSH, the frame reaches 15 segments, or the next segment would not fit the
//     queue's receive buffer;
//   - no segment joined it for kRscIdleNs of virtual time (the context timer);
//   - the MAC resets (the frames held are lost).
// The frame written back is the first segment's headers with the IPv4 total length, the IPv4 header
// checksum and the TCP checksum made right for the joined data, and PSH when any segment had it. Its
// advanced write-back carries the number of segments joined in dword 0 bits 20:17 (RSCCNT); a context
// that held a single segment writes it back as an ordinary frame (RSCCNT 0). Up to kRscContexts flows
// coalesce at once; a segment of another flow then goes through uncoalesced.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "hwasim/clock.h"
#include "hwasim/model.h"

namespace hwasim::xgbe {

class XgbeRsc {
  public:
    static constexpr std::uint64_t kRscIdleNs = 1'000'000;
    static constexpr std::size_t kRscContexts = 32;
    static constexpr unsigned kRscMaxSegments = 15;

    // What the DMA engine gives the coalescing: whether queue q coalesces, its receive buffer's bytes,
    // and the write-back of a frame with dword 0 bits to add (false: no descriptor took it).
    struct Hooks {
        std::function<bool(unsigned q)> enabled;
        std::function<std::size_t(unsigned q)> bufferBytes;
        std::function<bool(unsigned q, std::vector<std::uint8_t> frame, bool vlan, std::uint16_t tag,
                           std::uint32_t info)>
            writeBack;
    };

    ~XgbeRsc();
    void attach(FunctionContext& ctx, Hooks hooks);
    // Takes a received frame for queue q (VLAN tag already stripped or not, as it will be written back):
    // true when a context holds it now, false when it is to be written back at once. Any context the
    // frame closes is written back first.
    bool hold(unsigned q, std::span<const std::uint8_t> frame, bool vlan, std::uint16_t tag);
    // Drops every open context (a MAC reset).
    void reset();
    // For tests: open contexts.
    std::size_t openContexts() const { return contexts_.size(); }

  private:
    using Key = std::tuple<unsigned, bool, std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    struct Context {
        std::vector<std::uint8_t> frame; // as received, then the joined frame
        std::size_t ipAt = 0, tcpAt = 0, dataAt = 0;
        std::size_t end = 0; // the IPv4 datagram's end (Ethernet padding follows)
        std::uint32_t nextSequence = 0;
        unsigned segments = 0;
        std::uint64_t serial = 0;
        std::optional<VirtualClock::EventId> timer;
    };
    void close(const Key& key);
    void arm(const Key& key, Context& c);

    FunctionContext* ctx_ = nullptr;
    Hooks hooks_;
    std::map<Key, Context> contexts_;
    std::uint64_t serial_ = 0;
};

} // namespace hwasim::xgbe
