// The virtual channel between a PF and a VF with no hardware between them: the PF is the device record
// of the HMC fixture (rovix_hmc_fixture.h) with its CQP made for 40 VFs; the VF a second device record
// over the same port. A software transport joins them: whatever one sends, the other receives at once
// (the PF's answers go to the VF device when they are for its VF id, and every message is kept). Deferred
// work runs at once unless held; the PF's control path answers a VF's HMC-function question with a
// completion the test chooses; the VF's SD reports are kept.
#pragma once
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module5/shared/rovix/rovix_device.h"
#include "module5/shared/rovix/rovix_vchnl.h"
#include "rovix_hmc_fixture.h"

namespace rovixtest {

class RovixVchnlTest : public RovixHmcTest {
  protected:
    static constexpr u32 kVfCount = 40;

    struct Sent {
        u32 vfId;
        std::vector<u8> bytes;
    };

    void TearDown() override {
        ReleaseVfs();
        Current() = nullptr;
        RovixHmcTest::TearDown();
    }

    // The PF, its CQP made for kVfCount VFs, and its end of the channel.
    void StartChannel(const std::string& keys = "") {
        StartHmc(keys);
        cqp_.vf_count = kVfCount;
        Current() = this;
        pfIf_ = rovix_vchnl_if{&Transport, nullptr, &WorkQueue, &ControlPath, nullptr};
        vfIf_ = rovix_vchnl_if{&Transport, nullptr, nullptr, nullptr, &SdReport};
        dev_->vchnl_if = &pfIf_;
    }

    // The VF device of VF `vfId`, initialised through the channel (result in vfResult_).
    void StartVf(u32 vfId = 7) {
        vfId_ = vfId;
        vfDev_ = std::make_unique<rovix_sc_dev>();
        std::memset(static_cast<void*>(vfDev_.get()), 0, sizeof(rovix_sc_dev));
        rovix_device_init_info info{};
        info.hw = &rhw_;
        info.bar0 = static_cast<u8*>(window_);
        info.vchnl_if = &vfIf_;
        info.is_pf = 0;
        vfResult_ = rovix_device_init(vfDev_.get(), &info);
    }

    // The PF's record of VF `vfId`; NULL when it has none.
    rovix_vfdev* PfRecord(u32 vfId) {
        for (rovix_vfdev* vf : dev_->vf_dev) {
            if (vf != nullptr && vf->vf_id == vfId) {
                return vf;
            }
        }
        return nullptr;
    }

    // Runs the deferred work held so far, in order.
    void RunHeldWork() {
        std::vector<rovix_virtchnl_work_info*> work;
        work.swap(held_);
        for (rovix_virtchnl_work_info* w : work) {
            w->callback(w->worker_vf_dev);
        }
    }

    // What the VF records hold besides themselves: the SD bookkeeping of their HMC.
    void ReleaseVfs() {
        if (dev_ == nullptr) {
            return;
        }
        for (rovix_vfdev*& vf : dev_->vf_dev) {
            if (vf == nullptr) {
                continue;
            }
            if (vf->hmc_info.sd_table.addr.va != nullptr) {
                (void)rovix_free_virt_mem(&rhw_, &vf->hmc_info.sd_table.addr);
            }
            rovix_virt_mem mem = vf->mem;
            vf = nullptr;
            (void)rovix_free_virt_mem(&rhw_, &mem);
        }
    }

    // A request as a VF puts it on the wire.
    static std::vector<u8> Request(u16 opcode, u16 len, u64 context = 0x1122334455667788ull) {
        std::vector<u8> m(len, 0);
        Put(m, 0, opcode, 2);
        Put(m, 4, len, 2);
        Put(m, 8, context, 8);
        return m;
    }
    static std::vector<u8> Range(u16 opcode, u32 type, u32 start, u32 count, u16 len = 28) {
        std::vector<u8> m = Request(opcode, len);
        Put(m, 16, type, 2);
        Put(m, 20, start, 4);
        Put(m, 24, count, 4);
        return m;
    }
    static void Put(std::vector<u8>& m, u32 at, u64 v, u32 bytes) {
        for (u32 i = 0; i < bytes && at + i < m.size(); ++i) {
            m[at + i] = (u8)(v >> (8 * i));
        }
    }
    static u64 Get(const std::vector<u8>& m, u32 at, u32 bytes) {
        u64 v = 0;
        for (u32 i = 0; i < bytes; ++i) {
            v |= (u64)m.at(at + i) << (8 * i);
        }
        return v;
    }
    static s16 Status(const std::vector<u8>& answer) { return (s16)Get(answer, 10, 2); }
    // A request handed to the PF as VF `vfId` sent it.
    rovix_status_code ToPf(u32 vfId, std::vector<u8> m) {
        return rovix_vchnl_recv_pf(dev_.get(), vfId, m.data(), (u16)m.size());
    }

    // ---- the transport, the work queue and the control path ----
    static RovixVchnlTest*& Current() {
        static RovixVchnlTest* current = nullptr;
        return current;
    }
    static rovix_status_code Transport(rovix_sc_dev* dev, u32 vfId, u8* msg, u16 len) {
        RovixVchnlTest* t = Current();
        std::vector<u8> bytes(msg, msg + len);
        if (dev == t->dev_.get()) {
            t->toVf_.push_back({vfId, bytes});
            if (t->vfDev_ != nullptr && vfId == t->vfId_) {
                (void)rovix_vchnl_recv_vf(t->vfDev_.get(), vfId, bytes.data(), len);
            }
            return ROVIX_SUCCESS;
        }
        t->fromVf_.push_back({vfId, bytes});
        if (t->sendResult_ != ROVIX_SUCCESS) {
            return t->sendResult_;
        }
        if (t->reply_) {
            std::vector<u8> answer = t->reply_(bytes);
            (void)rovix_vchnl_recv_vf(dev, 0, answer.data(), (u16)answer.size());
        } else if (t->deliver_) {
            (void)rovix_vchnl_recv_pf(t->dev_.get(), t->vfId_, bytes.data(), len);
        }
        return ROVIX_SUCCESS;
    }
    static void WorkQueue(rovix_sc_dev*, rovix_virtchnl_work_info* work, u32) {
        RovixVchnlTest* t = Current();
        if (t->holdWork_) {
            t->held_.push_back(work);
        } else {
            work->callback(work->worker_vf_dev);
        }
    }
    static rovix_status_code ControlPath(rovix_sc_dev* dev, rovix_vfdev* vf,
                                         rovix_vchnl_hmc_fcn_done_fn done) {
        RovixVchnlTest* t = Current();
        if (t->askResult_ != ROVIX_SUCCESS && !t->completeThenFail_) {
            return t->askResult_;
        }
        rovix_ccq_cqe_info info{};
        info.op_ret_val = t->hmcFcn_.value_or(16 + vf->vf_id % 32); // one function per VF of 32
        info.error = t->cqpError_;
        info.maj_err_code = 0x8001;
        info.min_err_code = 0x0002;
        done(dev, vf, &info);
        return t->askResult_;
    }

    // The VF's SD reports to its PF: kept, and answered with sdReportResult_.
    static rovix_status_code SdReport(rovix_sc_dev*, rovix_update_sds_info* info) {
        RovixVchnlTest* t = Current();
        t->sdReports_.push_back(*info);
        return t->sdReportResult_;
    }

    rovix_vchnl_if pfIf_{}, vfIf_{};
    std::unique_ptr<rovix_sc_dev> vfDev_;
    rovix_status_code vfResult_ = ROVIX_SUCCESS;
    u32 vfId_ = 7;
    std::vector<Sent> fromVf_, toVf_;
    // The transport: the VF's send result, whether its messages reach the PF, or a reply of the test's.
    rovix_status_code sendResult_ = ROVIX_SUCCESS;
    bool deliver_ = true;
    std::function<std::vector<u8>(const std::vector<u8>&)> reply_;
    // The work queue and the control path.
    bool holdWork_ = false;
    std::vector<rovix_virtchnl_work_info*> held_;
    rovix_status_code askResult_ = ROVIX_SUCCESS;
    std::optional<u32> hmcFcn_;
    u8 cqpError_ = 0;
    bool completeThenFail_ = false; // the completion runs, then askResult_ is returned all the same
    std::vector<rovix_update_sds_info> sdReports_;
    rovix_status_code sdReportResult_ = ROVIX_SUCCESS;
};

} // namespace rovixtest
