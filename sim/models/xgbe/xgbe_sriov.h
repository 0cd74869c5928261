// The virtual functions of the t102 and later PFs (SR-IOV) and their mailbox. The PF carries the SR-IOV
// capability at configuration offset 0x160 (behind AER at 0x100 and ARI): control at 0x168 (VF enable bit
// 0, VF memory space bit 3), InitialVFs/TotalVFs at 0x16C (`sriov_total_vfs`), NumVFs at 0x170, first VF
// offset 0x180 and stride 2 at 0x174. The VFs have no BARs of their own: a VF's registers are reached in
// the PF's BAR 0 at the places the VF register translation names, and the model keeps there:
//
//   0x0300 + 4 v          VF v's control: bit 26 resets the VF (self-clearing): both claims and its
//                         pending mailbox bits dropped, the reset event raised, reset in progress (VF
//                         mailbox bit 6) for `vf_reset_us`, then reset done (bit 7); never done with
//                         `vf_reset_stuck`
//   0x4B00 + 4 v          the PF's mailbox control of VF v: written 8 claims the buffer (refused while the
//                         VF holds it; a write without bit 3 gives it up), 1 posts a message to the VF
//                         (VF bit 4), 2 acknowledges the VF's message (VF bit 5); reads bit 3 while the PF
//                         holds the buffer, bit 2 while the VF does
//   0x4C00 + 4 v          VF v's mailbox control (the VF's 0x2FC): written 4 claims the buffer (refused
//                         while the PF holds it; a write without bit 2 gives it up), 1 posts a message to
//                         the PF, 2 acknowledges the PF's; reads bit 2 / bit 3 as the claims, bit 4 the PF
//                         posted, bit 5 the PF acknowledged, bit 6 reset in progress, bit 7 reset done;
//                         bits 4, 5 and 7 clear when read
//   0x13000 + 64 v        VF v's 16-word buffer (the VF's 0x200), storage both sides share
//   0x0710 + 4 k          VFs 16 k to 16 k + 15: bit v % 16 VF v posted, bit 16 + v % 16 VF v acknowledged;
//                         write one to clear
//   0x0700, 0x0704        VF reset events of VFs 0-31 and 32-63 (bit v % 32), write one to clear; the
//                         t102 shows them at 0x0600 and 0x01C0 as well
//   VF counters           VF v's good packets received 0x101C + 64 v, octets received 0x1020 + 64 v (low)
//                         and 0xD020 + 64 v (high), multicast received 0xD01C + 64 v, packets transmitted
//                         0x8300 + 4 v, octets transmitted 0x8400 + 8 v (low) and 0x8404 + 8 v (high):
//                         read only, wrapping at 2^32, not cleared by reads
//
// A VF's queue q is the PF's queue 4 v + q (its registers are the PF's). Two scripted peers stand in for
// the software on the other side of the mailbox: the PF driver (`mbx_pf_agent`) answers the requests a VF
// posts, and a VF driver (`mbx_vf_agent`) acknowledges and answers what the PF posts. Each acts
// `mbx_agent_us` after the post, through the same registers the software it stands for would use.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/refusals.h"
#include "common/sriov_cap.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::xgbe {

namespace sriovreg {
constexpr std::uint32_t kVfCtrl = 0x0300;     // + 4 v
constexpr std::uint32_t kPfMailbox = 0x4B00;  // + 4 v
constexpr std::uint32_t kVfMailbox = 0x4C00;  // + 4 v
constexpr std::uint32_t kMbxMemory = 0x13000; // + 64 v
constexpr std::uint32_t kMbxStride = 64;
constexpr std::uint32_t kMbxCause = 0x0710; // + 4 k
constexpr std::uint32_t kResetEvents = 0x0700;
constexpr std::uint32_t kResetEventsT102Low = 0x0600;
constexpr std::uint32_t kResetEventsT102High = 0x01C0;
constexpr std::uint32_t kVfCtrlReset = 1u << 26;
constexpr std::uint32_t kPost = 1u << 0;
constexpr std::uint32_t kAck = 1u << 1;
constexpr std::uint32_t kVfClaim = 1u << 2;
constexpr std::uint32_t kPfClaim = 1u << 3;
constexpr std::uint32_t kPfMessage = 1u << 4;
constexpr std::uint32_t kPfAck = 1u << 5;
constexpr std::uint32_t kResetBusy = 1u << 6;
constexpr std::uint32_t kResetDone = 1u << 7;
} // namespace sriovreg

// The messages the scripted peers speak (word 0 of every request and reply).
namespace vfmsg {
constexpr std::uint32_t kReset = 1;
constexpr std::uint32_t kSetAddress = 2;
constexpr std::uint32_t kSetMulticast = 3;
constexpr std::uint32_t kSetVlan = 4;
constexpr std::uint32_t kSetUnicast = 6;
constexpr std::uint32_t kIdMask = 0xFFFF;
constexpr std::uint32_t kClearToSend = 1u << 29;
constexpr std::uint32_t kNack = 1u << 30;
constexpr std::uint32_t kAck = 1u << 31;
} // namespace vfmsg

struct SriovKnobs {
    std::int64_t totalVfs = 0;         // 0: no SR-IOV capability
    std::int64_t vfResetNs = 0;        // how long a VF reset shows in progress
    bool vfResetStuck = false;         // a VF reset never ends
    bool pfAgent = false;              // the scripted PF driver answers the VFs
    bool vfAgent = false;              // the scripted VF drivers answer the PF
    std::int64_t agentNs = 0;          // a peer acts this long after a post
    std::uint8_t resetReply = 0;       // 0 accept, 1 refuse, 2 garbage
    std::int64_t refusedIds = 1u << 6; // bit n: the PF driver refuses requests with id n
    bool stall = false;                // the PF driver takes no request at all
    bool clearToSend = true;           // the PF driver's replies carry the CTS bit after a reset
    std::int64_t mcFilterType = 0;     // word 3 of the reset reply
    common::SriovFaults faults;        // the capability's own faults (common::SriovFaultRows)
};

class XgbeSriov;

// The scripted PF driver: it takes each request a VF posts (claim, read, acknowledge) and answers
//   RESET (1)          0x80000001 (`mbx_agent_reset` "refuse": 0x40000001, "garbage": 0x00000001) with the
//                      VF's address in bytes 4-9 (the PF's receive-address entry v + 1 when valid, else
//                      the PF's station address with v + 1 added to byte 2) and the multicast filter
//                      type in word 3; the VF is clear to send from then on
//   SET_ADDRESS (2), SET_VLAN (4), SET_UNICAST (6)
//                      the request echoed with ACK, or NACK for an id `mbx_agent_refuse` names, an
//                      unknown id, or any request before the VF's reset; CTS while the VF is clear to
//                      send (and `mbx_agent_cts`)
//   SET_MULTICAST (3)  only the acknowledgement
// A stalled driver (`mbx_agent_stall`) takes nothing: the VF's post stays unacknowledged. A request is
// carried out (the VF clear to send, its address taken, noted among `carriedOut`) only once its answer has
// reached the VF: an answer the mailbox refused (or the VF's claim kept out) leaves the driver as before,
// as the VF, which never learns of it, takes the request for failed.
class PfDriverAgent {
  public:
    struct Request {
        unsigned vf = 0;
        std::array<std::uint32_t, 16> words{};
    };
    explicit PfDriverAgent(XgbeSriov& sriov) : sriov_(sriov) {}
    // Every request taken, and those carried out (accepted and answered, or a multicast list acknowledged).
    const std::vector<Request>& requests() const { return requests_; }
    const std::vector<Request>& carriedOut() const { return carriedOut_; }
    bool clearToSend(unsigned vf) const { return vf < cts_.size() && cts_[vf]; }
    // The address an accepted SET_ADDRESS gave VF v (the reset reply's address from then on).
    std::optional<std::array<std::uint8_t, 6>> address(unsigned vf) const { return addresses_[vf % 64]; }
    // Posts a message to VF v as the PF driver would: false while the VF holds the buffer or when the
    // mailbox did not deliver it.
    bool post(unsigned vf, std::span<const std::uint32_t> words);

  private:
    friend class XgbeSriov;
    void posted(unsigned vf);
    void vfReset(unsigned vf);
    void reset();
    void serve(unsigned vf);
    std::array<std::uint8_t, 6> vfAddress(unsigned vf) const;

    XgbeSriov& sriov_;
    std::array<bool, 64> cts_{};
    std::array<std::optional<std::array<std::uint8_t, 6>>, 64> addresses_{};
    std::vector<Request> requests_;
    std::vector<Request> carriedOut_;
};

// The scripted VF drivers: each message the PF posts to VF v is taken (claim, read, acknowledge) and
// kept; with a reply set for its id, the VF posts that reply back.
class VfAgent {
  public:
    struct Message {
        unsigned vf = 0;
        std::array<std::uint32_t, 16> words{};
    };
    explicit VfAgent(XgbeSriov& sriov) : sriov_(sriov) {}
    const std::vector<Message>& received() const { return received_; }
    // Posts `words` to the PF as VF v (false while the PF holds the buffer).
    bool post(unsigned vf, std::span<const std::uint32_t> words);
    // The VF takes messages without acknowledging them.
    void setSilent(bool silent) { silent_ = silent; }

  private:
    friend class XgbeSriov;
    void posted(unsigned vf);
    void take(unsigned vf);

    XgbeSriov& sriov_;
    std::vector<Message> received_;
    bool silent_ = false;
};

class XgbeSriov : public common::RefusalPart {
  public:
    static constexpr unsigned kVfs = 64;
    static constexpr unsigned kWords = 16;
    static constexpr std::uint16_t kCapabilityOffset = 0x160;
    static constexpr std::uint16_t kFirstVfOffset = 0x180;
    static constexpr std::uint16_t kVfStride = 2;

    // A VF's counters (32-bit, wrapping).
    struct Counters {
        std::uint32_t rxPackets = 0, rxOctetsLow = 0, rxOctetsHigh = 0, rxMulticast = 0;
        std::uint32_t txPackets = 0, txOctetsLow = 0, txOctetsHigh = 0;
    };

    explicit XgbeSriov(RegisterFile& regs);
    XgbeSriov(const XgbeSriov&) = delete;
    XgbeSriov& operator=(const XgbeSriov&) = delete;

    static std::span<const Setting<SriovKnobs>> settingRows();
    static std::span<const Register<XgbeSriov>> registerRows();
    SriovKnobs& knobs() { return knobs_; }
    // The capability (with `sriov_total_vfs` above 0) and the VF device id it names.
    void describe(FunctionSpec& spec, std::uint16_t vfDeviceId) const;
    void attach(FunctionContext& ctx, bool t102) {
        ctx_ = &ctx;
        t102_ = t102;
    }
    // The PF was reset: every mailbox back to its power-on state; with `tellVfs` each VF sees reset done.
    void reset(bool tellVfs);

    // ---- The VF's side and the PF's side as their software sees them -----------------------------
    std::uint32_t read(std::uint32_t offset) { return std::uint32_t(regs_.read(offset, 4)); }
    void write(std::uint32_t offset, std::uint32_t value) { regs_.write(offset, 4, value); }
    std::uint32_t word(unsigned vf, unsigned i) const {
        return regs_.peek(sriovreg::kMbxMemory + sriovreg::kMbxStride * (vf % kVfs) + 4 * (i % kWords));
    }
    void setWord(unsigned vf, unsigned i, std::uint32_t value) {
        regs_.poke(sriovreg::kMbxMemory + sriovreg::kMbxStride * (vf % kVfs) + 4 * (i % kWords), value);
    }
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }

    // ---- For tests --------------------------------------------------------------------------
    PfDriverAgent& pfAgent() { return pfAgent_; }
    VfAgent& vfAgent() { return vfAgent_; }
    Counters& counters(unsigned vf) { return counters_[vf % kVfs]; }
    bool pfHolds(unsigned vf) const { return boxes_[vf % kVfs].pfClaim; }
    bool vfHolds(unsigned vf) const { return boxes_[vf % kVfs].vfClaim; }
    unsigned vfResets(unsigned vf) const { return boxes_[vf % kVfs].resets; }

  private:
    friend class PfDriverAgent;
    friend class VfAgent;
    struct Box {
        bool pfClaim = false;
        bool vfClaim = false;
        std::uint32_t vfBits = 0; // VF control bits 4, 5 and 7 not yet read
        bool resetBusy = false;
        unsigned resets = 0;
        std::optional<VirtualClock::EventId> resetEvent;
    };

    void vfCtrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pfMailboxRead(RegisterAccess& a);
    bool deliver(unsigned vf);
    bool lastPostDelivered_ = false; // whether the last post (either side's) reached the other side
    void pfMailboxWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t vfMailboxRead(RegisterAccess& a);
    void vfMailboxWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t resetEventsT102Read(RegisterAccess& a);
    std::uint32_t counterRead(RegisterAccess& a);

    void resetVf(unsigned vf);
    void cancelReset(Box& box);
    void raiseCause(unsigned vf, std::uint32_t bit);
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    // Runs `fn` `ns` from now (at once without a clock or with 0).
    void after(std::uint64_t ns, std::function<void()> fn,
               std::optional<VirtualClock::EventId>* id = nullptr);

    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;
    bool t102_ = false;
    SriovKnobs knobs_;
    std::array<Box, kVfs> boxes_{};
    std::array<Counters, kVfs> counters_{};
    PfDriverAgent pfAgent_;
    VfAgent vfAgent_;
};

} // namespace hwasim::xgbe
