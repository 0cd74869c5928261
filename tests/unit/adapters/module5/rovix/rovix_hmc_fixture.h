// The HMC side of the protocol engine's shared code on the simulated port: the device and its CQP of 4
// WQEs (rovix_fixture.h), an HMC info of the device's own function with its 15 object entries, empty,
// and what the bring-up and the release do with them. Every test ends with the release.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "module5/shared/rovix/rovix_cqp_cmds.h"
#include "module5/shared/rovix/rovix_hmc.h"
#include "module5/shared/rovix/rovix_pble.h"
#include "quillo/quillo_pe_hmc.h"
#include "rovix_fixture.h"

namespace rovixtest {

inline constexpr u32 kRingSize = 4;

class RovixHmcTest : public RovixTest {
  protected:
    void TearDown() override {
        ReleaseHmc();
        RovixTest::TearDown();
    }

    // A port with the model's `keys`, the device, its CQP and an empty HMC info.
    void StartHmc(const std::string& keys = "") {
        ReleaseHmc();
        FreeDma();
        std::fill(std::begin(obj_), std::end(obj_), rovix_hmc_obj_info{});
        StartDevice(kPeBoard + keys);
        ASSERT_EQ(initResult_, ROVIX_SUCCESS);
        MakeCqp(kRingSize);
        hmc_ = std::make_unique<rovix_hmc_info>();
        hmc_->signature = ROVIX_SIGNATURE_HMC_INFO;
        hmc_->hmc_obj = obj_;
        hmc_->hmc_fn_id = dev_->hmc_fn_id;
        dev_->hmc_info = hmc_.get();
        Engine().clearCommands();
        (void)Messages();
    }

    // StartHmc, then the FPM sizing for `qps` QPs.
    void StartConfigured(const std::string& keys = "", u32 qps = 128) {
        StartHmc(keys);
        ASSERT_EQ(rovix_config_fpm_values(dev_.get(), qps), ROVIX_SUCCESS);
    }

    // Every type with objects, created from 0 on paged SDs as the bring-up does.
    void CreateAllObjects() {
        for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
            if (obj_[type].cnt == 0) {
                continue;
            }
            rovix_hmc_create_obj_info info{};
            info.hmc_info = hmc_.get();
            info.rsrc_type = type;
            info.count = obj_[type].cnt;
            info.entry_type = ROVIX_SD_TYPE_PAGED;
            info.is_pf = 1;
            ASSERT_EQ(rovix_sc_create_hmc_obj(dev_.get(), &info), ROVIX_SUCCESS) << "type " << type;
        }
    }

    // The PBLE bookkeeping as the bring-up allocates it (one chunk entry per 64 and per 1024 PBLEs).
    void MakePbleInfo() {
        const u32 cnt = obj_[ROVIX_HMC_OBJ_PBLE].cnt;
        pble_ = std::make_unique<rovix_pble_info>();
        chunks256_.assign(cnt / ROVIX_PBLE_PER_256_CHUNK_PAIR + 1, rovix_pble_chunk{});
        chunks4k_.assign(cnt / ROVIX_PBLE_PER_4K_CHUNK_PAIR + 1, rovix_pble_chunk{});
        pble_->type_info[ROVIX_PBLE_CHUNK_256].chunks = chunks256_.data();
        pble_->type_info[ROVIX_PBLE_CHUNK_4K].chunks = chunks4k_.data();
        dev_->pble_info = pble_.get();
    }

    // What the release does: the objects of every type, the PBLE pages, the SD bookkeeping.
    void ReleaseHmc() {
        if (dev_ == nullptr || hmc_ == nullptr || hmc_->sd_table.sd_entry == nullptr) {
            return;
        }
        for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
            if (obj_[type].cnt == 0) {
                continue;
            }
            rovix_hmc_del_obj_info info{};
            info.hmc_info = hmc_.get();
            info.rsrc_type = type;
            info.count = obj_[type].cnt;
            info.is_pf = 1;
            (void)rovix_sc_del_hmc_obj(dev_.get(), &info, 0);
        }
        (void)rovix_sc_pf_hmc_del_pble_objects(dev_.get(), hmc_->hmc_fn_id);
        (void)rovix_free_virt_mem(&rhw_, &hmc_->sd_table.addr);
        hmc_->sd_table.sd_entry = nullptr;
    }

    // Destroys and makes the CQP again (an engine stopped by a failed command runs again).
    void RestartCqp() {
        ASSERT_EQ(rovix_sc_cqp_destroy(&cqp_), ROVIX_SUCCESS);
        MakeCqp(kRingSize);
    }

    // WQE `slot` of the ring, as 8 qwords.
    std::vector<u64> Wqe(u32 slot) {
        std::vector<u64> q(8);
        for (u32 i = 0; i < 8; ++i) {
            q[i] = Qword(cqp_.sq_base, ROVIX_CQP_WQE_SIZE * slot + 8 * i);
        }
        return q;
    }
    // The tail register now, and the wait by it for the command posted after it was read.
    u32 TailNow() {
        u32 value = 0, tail = 0, error = 0;
        rovix_get_cqp_reg_info(&cqp_, &value, &tail, &error);
        return tail;
    }
    rovix_status_code WaitTail(u32 tail) { return rovix_cqp_poll_registers(&cqp_, tail, 100000); }

    u8 Fn() const { return dev_->hmc_fn_id; }
    pe::HmcPart& Part() { return Engine().hmc(); }
    // The SDs the engine holds for the HMC info's function.
    const std::map<std::uint32_t, pe::SdEntry>& Sds() { return Part().sds(hmc_->hmc_fn_id); }
    static hwasim::DmaAllocator& DmaPool() { return hwahost::sim::CurrentMachine().dma(); }
    static u64 Phys(u64 at) { return hwahost::sim::CurrentMachine().physRead(at, 8); }
    // The commands of `opcode` the engine took since the last clear.
    std::vector<pe::CqpCommand> EngineCommands(u8 opcode) {
        std::vector<pe::CqpCommand> out;
        for (const pe::CqpCommand& c : Engine().commands()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }

    std::unique_ptr<rovix_hmc_info> hmc_;
    rovix_hmc_obj_info obj_[ROVIX_HMC_OBJ_TYPES]{};
    std::unique_ptr<rovix_pble_info> pble_;
    std::vector<rovix_pble_chunk> chunks256_, chunks4k_;
};

} // namespace rovixtest
