// The PF/VF mailbox of the SR-IOV parts of the g124 class (g125, g127, g128): per virtual function a
// 16-word message memory and a control register on each side, with which the physical function (PF)
// and virtual function n (VF) post messages, acknowledge them and lock the memory against each other.
//
// PF side (rows of the PF's register file, GbeMailbox::registerRows):
//   0x0800 + 64 n + 4 i   word i of VF n's memory. A write is dropped while VF n holds the memory.
//   0x0C00 + 4 n          VF n's PF control: written 1 posts a message to the VF (VF bit 4), 2
//                         acknowledges the VF's message (VF bit 5), 8 claims the memory; bit 3 reads 1
//                         while the PF holds it, bit 2 while the VF holds it. The claim is refused while
//                         the VF holds the memory, and any write without bit 3 gives it up.
//   0x0C80                bit n: VF n posted a message; bit 16 + n: VF n acknowledged the PF's message.
//                         Write one to clear.
//   0x0C88                bit n: VF n was reset. Write one to clear.
//   0x0C8C, 0x0C90        receive and transmit enable per VF (bit n), storage.
//   0x5B88, 0x5B8C        indirect window into a VF's registers: 0x5B88 holds bit 31 (on), the VF in
//                         bits 23:16 and the register's byte offset in bits 13:2; while bit 31 is set,
//                         0x5B8C reads and writes that register of that VF.
// VF side (the VF's view, GbeMailboxVfPort::registerRows for the VF's 16 KiB register window):
//   0x0800 + 4 i          word i of its memory (the same words). A write is dropped while the PF holds it.
//   0x0C40                written 1 posts a message to the PF (0x0C80 bit n), 2 acknowledges the PF's
//                         message (0x0C80 bit 16 + n), 4 claims the memory (refused while the PF holds
//                         it; any write without bit 2 gives it up). Reads: bit 2 the VF holds the
//                         memory, bit 3 the PF does, bit 4 the PF posted a message, bit 5 the PF
//                         acknowledged, bit 6 a reset is in progress, bit 7 a reset is done. Bits 4, 5
//                         and 7 clear when read.
//
// A VF reset (vfReset: the VF's function-level reset or its CTRL bit 26) drops both claims and the VF's
// pending bits, sets 0x0C88 bit n, and shows bit 6 for `mbx_vf_reset_us`, then bit 7. A reset of the PF
// puts every mailbox back to its power-on state with bit 7 set on every VF (the VFs see that their PF
// was reset).
//
// The scripted PF (GbePfResponder, `mbx_responder`) plays the PF driver for tests that run library code
// on the VF only: it takes each request a VF posts, acknowledges it and answers it, `mbx_responder_us`
// after the post, by the same registers a PF driver uses.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/refusals.h"
#include "gbe/gbe_image.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kMbxMemory = 0x0800; // PF: VF n's words at + 64 n; VF view: its words
constexpr std::uint32_t kMbxMemoryStride = 64;
constexpr std::uint32_t kMbxPfCtrl = 0x0C00; // PF: VF n's control at + 4 n
constexpr std::uint32_t kMbxVfCtrl = 0x0C40; // VF view
constexpr std::uint32_t kMbxVfMessages = 0x0C80;
constexpr std::uint32_t kMbxVfResets = 0x0C88;
constexpr std::uint32_t kVfRxEnable = 0x0C8C;
constexpr std::uint32_t kVfTxEnable = 0x0C90;
constexpr std::uint32_t kVfIndirectAddr = 0x5B88;
constexpr std::uint32_t kVfIndirectData = 0x5B8C;

constexpr std::uint32_t kMbxPost = 1u << 0;
constexpr std::uint32_t kMbxAck = 1u << 1;
constexpr std::uint32_t kMbxVfClaim = 1u << 2; // VF holds the memory (the VF's claim bit)
constexpr std::uint32_t kMbxPfClaim = 1u << 3; // PF holds the memory (the PF's claim bit)
constexpr std::uint32_t kMbxPfMessage = 1u << 4;
constexpr std::uint32_t kMbxPfAck = 1u << 5;
constexpr std::uint32_t kMbxResetBusy = 1u << 6;
constexpr std::uint32_t kMbxResetDone = 1u << 7;
constexpr std::uint32_t kMbxAckShift = 16; // 0x0C80: acknowledgement of VF n at bit 16 + n
constexpr std::uint32_t kVfIndirectOn = 1u << 31;
constexpr Field kVfIndirectVf{16, 8};
constexpr Field kVfIndirectOffset{2, 12}; // dword index: byte offset bits 13:2
} // namespace reg

// The VF side of the PF/VF messages (word 0 of every request and reply).
namespace vfmsg {
constexpr std::uint32_t kReset = 1;
constexpr std::uint32_t kSetMac = 2;
constexpr std::uint32_t kSetMulticast = 3;
constexpr std::uint32_t kSetVlan = 4;
constexpr std::uint32_t kSetMaxFrame = 5;
constexpr std::uint32_t kSetPromiscuous = 6;
constexpr std::uint32_t kIdMask = 0xFFFF;
constexpr std::uint32_t kClearToSend = 1u << 29;
constexpr std::uint32_t kNack = 1u << 30;
constexpr std::uint32_t kAck = 1u << 31;
} // namespace vfmsg

// Settings and behaviour knobs (defaults: the settings table, gbe_mailbox.cpp). Tests may change them at
// any time; a change applies from the next post or reset.
struct MailboxKnobs {
    bool responder = false;
    std::uint64_t responderNs = 0;
    std::uint64_t vfResetNs = 0;
};

std::span<const Setting<MailboxKnobs>> MailboxSettingRows();

class GbeMailbox;

// The scripted PF driver. It answers:
//   reset (1)        ACK without CTS (0x80000001) and the VF's address in bytes 4-9; the VF is clear to
//                    send from then on (setResetReply replaces word 0)
//   2 to 6           before the VF's first reset: NACK without CTS (word 0 of the request with bit 30);
//                    afterwards the request echoed with CTS and ACK, or NACK for an id made refused
//                    (refuse) and for an unknown id. An accepted set-address (2) becomes the VF's
//                    address for the next reset reply.
// A silent responder takes no request: the VF's post stays pending, unacknowledged.
class GbePfResponder {
  public:
    struct Request {
        unsigned vf = 0;
        std::array<std::uint32_t, 16> words{};
    };

    explicit GbePfResponder(GbeMailbox& mailbox) : mailbox_(mailbox) {}

    // ---- Scripting (tests) ---------------------------------------------------------------------
    // The address the reset reply gives VF n (default 02:00:00:00:00:n+1).
    void setMac(unsigned vf, const MacAddress& mac);
    MacAddress mac(unsigned vf) const;
    // Requests `id` are answered with NACK (and CTS) instead of ACK.
    void refuse(std::uint32_t id, bool refused = true);
    // Word 0 of the reset reply instead of 0x80000001 (nullopt: the normal reply).
    void setResetReply(std::optional<std::uint32_t> word0) { resetReply_ = word0; }
    void setSilent(bool silent) { silent_ = silent; }
    // The function's refusals, which each request taken passes (by its message id): a refused one is
    // answered NACK, one never completed is taken and never acknowledged nor answered, one done and then
    // refused is carried out and answered NACK.
    void setRefusals(common::Refusals* refusals) { refusals_ = refusals; }
    // An unsolicited message to VF n, posted as a PF driver posts; false while the VF holds the memory.
    bool post(unsigned vf, std::span<const std::uint32_t> words);
    bool clearToSend(unsigned vf) const { return vf < cts_.size() && cts_[vf]; }
    // Every request taken, in order.
    const std::vector<Request>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }
    // The requests the PF carried out (answered ACK, or done and then refused), in order: what the PF
    // now holds for its VFs.
    const std::vector<Request>& carriedOut() const { return carriedOut_; }

  private:
    friend class GbeMailbox;
    void posted(unsigned vf); // VF n posted a message
    void vfReset(unsigned vf);
    void reset();
    void serve(unsigned vf);

    GbeMailbox& mailbox_;
    std::array<bool, 8> cts_{};
    std::array<std::optional<MacAddress>, 8> macs_{};
    std::set<std::uint32_t> refused_;
    std::optional<std::uint32_t> resetReply_;
    bool silent_ = false;
    common::Refusals* refusals_ = nullptr;
    std::vector<Request> requests_;
    std::vector<Request> carriedOut_;
};

class GbeMailbox {
  public:
    static constexpr unsigned kVfs = 8;    // VFs of the g125, g127 and g128
    static constexpr unsigned kWords = 16; // words of one VF's memory

    explicit GbeMailbox(RegisterFile& pfRegs) : regs_(pfRegs), responder_(*this) {}
    GbeMailbox(const GbeMailbox&) = delete;
    GbeMailbox& operator=(const GbeMailbox&) = delete;

    // The PF's rows; the model adds them to its register file when its chip has the mailbox.
    static std::span<const Register<GbeMailbox>> registerRows();
    void attach(FunctionContext& ctx) { ctx_ = &ctx; }
    // The PF's register file went back to its power-on values.
    void reset();

    // ---- The VF's view (its 16 KiB window maps these; see GbeMailboxVfPort) -----------------------
    // True for the VF-side offsets of the mailbox: 0x0800-0x083C and 0x0C40.
    static bool IsVfRegister(std::uint32_t offset);
    std::uint32_t vfRead(unsigned vf, std::uint32_t offset);
    void vfWrite(unsigned vf, std::uint32_t offset, std::uint32_t value, std::uint32_t mask = ~0u);
    // VF n's function-level reset (or its CTRL bit 26).
    void vfReset(unsigned vf);

    // ---- The PF's side, as its own register accesses see it --------------------------------------
    std::uint32_t pfRead(std::uint32_t offset) { return std::uint32_t(regs_.read(offset, 4)); }
    void pfWrite(std::uint32_t offset, std::uint32_t value) { regs_.write(offset, 4, value); }
    // The per-VF enables the PF set in 0x0C8C and 0x0C90.
    bool vfRxEnabled(unsigned vf) const { return vf < kVfs && (regs_.peek(reg::kVfRxEnable) >> vf & 1u); }
    bool vfTxEnabled(unsigned vf) const { return vf < kVfs && (regs_.peek(reg::kVfTxEnable) >> vf & 1u); }

    // Where the indirect window (0x5B88/0x5B8C) reaches a VF's registers: the VF functions install
    // their register access here. Without one the window reaches the mailbox's VF-side registers
    // (other offsets read 0 and take no write).
    using VfRegisterPath =
        std::function<std::uint32_t(unsigned vf, std::uint32_t offset, bool write, std::uint32_t value)>;
    void setVfRegisterPath(VfRegisterPath path) { vfPath_ = std::move(path); }

    // ---- For tests --------------------------------------------------------------------------
    MailboxKnobs& knobs() { return knobs_; }
    GbePfResponder& responder() { return responder_; }
    std::uint32_t word(unsigned vf, unsigned i) const;
    bool pfHolds(unsigned vf) const { return vf < kVfs && boxes_[vf].pfClaim; }
    bool vfHolds(unsigned vf) const { return vf < kVfs && boxes_[vf].vfClaim; }
    // Memory writes dropped because the other side held the memory.
    unsigned refusedWrites() const { return refusedWrites_; }

  private:
    friend class GbePfResponder;
    struct Box {
        bool pfClaim = false;
        bool vfClaim = false;
        std::uint32_t vfBits = 0; // VF control bits 4, 5 and 7 not yet read
        bool resetBusy = false;
        std::optional<VirtualClock::EventId> resetEvent;
    };

    void memoryWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pfCtrlRead(RegisterAccess& a);
    void pfCtrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t indirectRead(RegisterAccess& a);
    void indirectWritten(RegisterAccess& a, std::uint32_t old);

    std::uint32_t vfRegister(unsigned vf, std::uint32_t offset, bool write, std::uint32_t value);
    void setPfBit(std::uint32_t reg, std::uint32_t bit) { regs_.stored(reg) |= bit; }
    void cancelReset(Box& box);
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    // Runs `fn` `ns` from now (at once without a clock).
    void after(std::uint64_t ns, std::function<void()> fn,
               std::optional<VirtualClock::EventId>* id = nullptr);

    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;
    MailboxKnobs knobs_;
    std::array<Box, kVfs> boxes_{};
    VfRegisterPath vfPath_;
    GbePfResponder responder_;
    unsigned refusedWrites_ = 0;
};

// The VF's mailbox registers as rows of the VF's own register file: a VF function owns one port, binds it
// to its PF's mailbox and its VF number, and adds GbeMailboxVfPort::registerRows() to its 16 KiB file.
// Unbound, the rows read 0 and take no write.
class GbeMailboxVfPort {
  public:
    void bind(GbeMailbox* mailbox, unsigned vf) {
        mailbox_ = mailbox;
        vf_ = vf;
    }
    static std::span<const Register<GbeMailboxVfPort>> registerRows();

  private:
    std::uint32_t rowRead(RegisterAccess& a);
    void rowWritten(RegisterAccess& a, std::uint32_t old);

    GbeMailbox* mailbox_ = nullptr;
    unsigned vf_ = 0;
};

} // namespace hwasim::gbe
