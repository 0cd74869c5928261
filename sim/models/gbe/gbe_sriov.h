// The virtual functions of the g125 (SR-IOV). With `sriov_total_vfs` above 0 the g125 model carries the
// SR-IOV capability at configuration offset 0x160 (behind AER at 0x100 and ARI): TotalVFs and InitialVFs
// from the key, First VF Offset 0x80, VF Stride 2, VF device id 0x10CA, two VF BARs of 16 KiB per VF
// (VF BAR0 the register window, VF BAR3 the MSI-X window). The PF's BAR1 (`sriov_window_kb`) is the
// memory that software moves into VF BAR0 when it enables VFs. While VF Enable and VF Memory Space
// Enable are set, the machine routes VF n's windows to this model (hwasim::Access::vf).
//
// VF n's 16 KiB register window (GbeVf::registerRows):
//   CTRL 0x0000       bit 26 resets the VF (self-clearing): its queues stop and its mailbox raises the
//                     reset indication (gbe_mailbox.h)
//   STATUS 0x0008     read only: the PF's link bits (0 full duplex, 1 link up, 6 and 7 speed)
//   0x0F10 0x0F14     received and transmitted packets      } 32-bit counters of the VF's own traffic,
//   0x0F18 0x0F34     received and transmitted octets       } read only, wrapping at 2^32, not cleared
//   0x0F3C            received multicast packets            } by reads
//   0x0800-0x083C, 0x0C40   the VF's side of the PF/VF mailbox (gbe_mailbox.h)
//   0x2800-0x283C 0x2900-0x293C   receive queues 0 and 1    } the PF's queues n and n + 8: the VF's
//   0x3800-0x383C 0x3900-0x393C   transmit queues 0 and 1   } queue bank is the DMA engine's (gbe_dma.h)
//   anything else     storage
// Receive pools: a frame whose destination is a valid receive address with pool bits (RAH bits 25:18)
// goes to the lowest pool p whose receive enable (PF 0x0C8C bit p) is set, that is to VF p's queue 0;
// any other frame where the PF's steering sends it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

struct SriovKnobs {
    std::uint32_t totalVfs = 0; // 0: no SR-IOV capability
    std::uint32_t windowKb = 512;
};

std::span<const Setting<SriovKnobs>> SriovSettingRows();

class GbeSriov;

// One virtual function's register window.
class GbeVf {
  public:
    static constexpr std::uint32_t kWindowBytes = 0x4000;

    // The VF's statistics (32-bit, wrapping).
    struct Counters {
        std::uint32_t rxPackets = 0, txPackets = 0, rxOctets = 0, txOctets = 0, rxMulticast = 0;
    };

    GbeVf();
    static std::span<const Register<GbeVf>> registerRows();
    RegisterFile& regs() { return regs_; }
    Counters& counters() { return counters_; }
    unsigned resets() const { return resets_; }

  private:
    friend class GbeSriov;
    void ctrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t statusRead(RegisterAccess& a);
    std::uint32_t counterRead(RegisterAccess& a);

    RegisterFile regs_{kWindowBytes};
    GbeSriov* owner_ = nullptr;
    unsigned index_ = 0;
    Counters counters_;
    unsigned resets_ = 0;
};

class GbeSriov {
  public:
    static constexpr unsigned kMaxVfs = 8; // 16 queues: VF n has the PF's queues n and n + 8
    static constexpr std::uint16_t kCapabilityOffset = 0x160;
    static constexpr std::uint16_t kVfDeviceId = 0x10CA;

    // `pf`: the PF's own register accesses (with their hooks), as its BAR0 sees them.
    using PfAccess =
        std::function<std::uint64_t(std::uint32_t offset, unsigned width, bool write, std::uint64_t value)>;
    explicit GbeSriov(PfAccess pf);
    GbeSriov(const GbeSriov&) = delete;
    GbeSriov& operator=(const GbeSriov&) = delete;

    SriovKnobs& knobs() { return knobs_; }
    // The capability and the PF's BAR1 (with `sriov_total_vfs` above 0).
    void describe(FunctionSpec& spec) const;
    void attach(FunctionContext& ctx) { ctx_ = &ctx; }
    bool present() const { return knobs_.totalVfs != 0; }

    // Accesses of VF `a.vf`'s windows.
    std::uint64_t read(const Access& a);
    void write(const Access& a);

    // The VF's mailbox registers and its reset, where the PF's mailbox provides them.
    using MailboxPath =
        std::function<std::uint32_t(unsigned vf, std::uint32_t offset, bool write, std::uint32_t value)>;
    void setMailbox(MailboxPath path, std::function<bool(std::uint32_t offset)> isMailbox,
                    std::function<void(unsigned vf)> reset) {
        mailbox_ = std::move(path);
        isMailbox_ = std::move(isMailbox);
        mailboxReset_ = std::move(reset);
    }
    // One 32-bit register of VF `vf`'s window (the PF's indirect window reaches them this way).
    std::uint32_t vfAccess(unsigned vf, std::uint32_t offset, bool write, std::uint32_t value) {
        return vf < kMaxVfs ? vfRegister(vf, offset, write, value) : 0;
    }
    // The receive-pool queue of a frame and the per-VF counting of traffic (the DMA engine's hooks).
    // nullopt: the frame belongs to no enabled pool.
    std::optional<unsigned> rxQueueFor(std::span<const std::uint8_t> frame) const;
    void traffic(unsigned queue, bool transmit, std::size_t bytes, bool multicast);

    // ---- For tests --------------------------------------------------------------------------
    GbeVf& vf(unsigned n) { return vfs_[n % kMaxVfs]; }
    // VF Enable set, and the number of VFs the capability enables.
    bool vfsEnabled() const;
    unsigned numVfs() const;

  private:
    friend class GbeVf;
    std::uint32_t pfRegister(std::uint32_t offset) { return std::uint32_t(pf_(offset, 4, false, 0)); }
    // The PF offset a VF queue register aliases (0: none).
    static std::uint32_t queueAlias(unsigned vf, std::uint32_t offset);
    std::uint32_t vfRegister(unsigned vf, std::uint32_t offset, bool write, std::uint32_t value);
    void resetVf(unsigned vf);

    PfAccess pf_;
    FunctionContext* ctx_ = nullptr;
    SriovKnobs knobs_;
    std::array<GbeVf, kMaxVfs> vfs_;
    MailboxPath mailbox_;
    std::function<bool(std::uint32_t)> isMailbox_;
    std::function<void(unsigned)> mailboxReset_;
};

} // namespace hwasim::gbe
