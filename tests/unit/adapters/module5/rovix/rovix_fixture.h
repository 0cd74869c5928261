// The protocol engine's shared code on a simulated 40-gigabit port: the family fixture's adapter and
// `quillo_hw` (the adapter's family record, through which the rovix memory routines reach the family's
// allocation hooks), a rovix hardware record, a device record made by rovix_device_init with its two FPM
// buffers, a CQP of 4 WQEs initialised and created, and an HMC info with its 15 object entries, empty.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../quillo_fixture.h"
#include "module5/shared/rovix/rovix_cqp.h"
#include "module5/shared/rovix/rovix_cqp_cmds.h"
#include "module5/shared/rovix/rovix_device.h"
#include "module5/shared/rovix/rovix_hmc.h"
#include "module5/shared/rovix/rovix_osdep.h"
#include "module5/shared/rovix/rovix_pble.h"
#include "quillo/quillo_pe.h"
#include "quillo/quillo_pe_hmc.h"

namespace rovixtest {

namespace pe = hwasim::quillo::pe;

inline constexpr u32 kRingSize = 4;

class RovixTest : public quillotest::QuilloTest {
  protected:
    void TearDown() override {
        ReleaseHmc();
        QuilloTest::TearDown();
    }

    // What the release does: the objects of every type, the PBLE pages, the SD bookkeeping.
    void ReleaseHmc() {
        if (dev_ != nullptr && hmc_ != nullptr && hmc_->sd_table.sd_entry != nullptr) {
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
    }

    // A port with the model's `keys`, the device and its CQP made.
    void StartDevice(const std::string& keys = "") {
        ReleaseHmc();
        std::fill(std::begin(obj_), std::end(obj_), rovix_hmc_obj_info{});
        Start(keys);
        ASSERT_NE(hw_, nullptr);
        adapter_->FamilyRecord = hw_.get();
        rhw_.hw_addr = hw_->hw_addr;
        rhw_.back = adapter_;
        rhw_.fn_num = 0;
        dev_ = std::make_unique<rovix_sc_dev>();
        query_ = Dma(ROVIX_FPM_BUF_SIZE, ROVIX_FPM_BUF_ALIGNMENT);
        commit_ = Dma(ROVIX_FPM_BUF_SIZE, ROVIX_FPM_BUF_ALIGNMENT);
        rovix_device_init_info info{};
        info.fpm_query_buf_pa = query_.pa;
        info.fpm_commit_buf_pa = commit_.pa;
        info.fpm_query_buf = static_cast<u64*>(query_.va);
        info.fpm_commit_buf = static_cast<u64*>(commit_.va);
        info.hw = &rhw_;
        info.bar0 = hw_->hw_addr;
        info.hmc_fn_id = 0;
        info.is_pf = 1;
        ASSERT_EQ(rovix_device_init(dev_.get(), &info), ROVIX_SUCCESS);

        ring_ = Dma(kRingSize * 128, 128);
        context_ = Dma(ROVIX_CQP_HOST_CTX_SIZE, 128);
        cqp_ = std::make_unique<rovix_sc_cqp>();
        MakeCqp();

        hmc_ = std::make_unique<rovix_hmc_info>();
        hmc_->signature = ROVIX_SIGNATURE_HMC_INFO;
        hmc_->hmc_obj = obj_;
        dev_->hmc_info = hmc_.get();
        Engine().clearCommands();
        (void)Messages();
    }

    // Destroys and makes the CQP again (an engine stopped by a failed command runs again).
    void RestartCqp() {
        ASSERT_EQ(rovix_sc_cqp_destroy(cqp_.get()), ROVIX_SUCCESS);
        MakeCqp();
    }
    void MakeCqp() {
        rovix_cqp_init_info info{};
        info.host_ctx_pa = context_.pa;
        info.sq_pa = ring_.pa;
        info.dev = dev_.get();
        info.sq = ring_.va;
        info.host_ctx = context_.va;
        info.scratch_array = scratch_;
        info.sq_size = kRingSize;
        ASSERT_EQ(rovix_sc_cqp_init(cqp_.get(), &info), ROVIX_SUCCESS);
        u16 major = 0, minor = 0;
        ASSERT_EQ(rovix_sc_cqp_create(cqp_.get(), 0, &major, &minor), ROVIX_SUCCESS);
    }

    // StartDevice, then the FPM sizing for `qps` QPs.
    void StartConfigured(const std::string& keys = "", u32 qps = 128) {
        StartDevice(keys);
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

    rovix_dma_mem Dma(u64 size, u32 alignment) {
        rovix_dma_mem mem{};
        EXPECT_EQ(rovix_allocate_dma_mem(&rhw_, &mem, size, alignment), ROVIX_SUCCESS);
        return mem;
    }
    // A qword of DMA memory as the device sees it.
    static u64 Qword(const void* va, u32 offset) {
        u64 v = 0;
        rovix_get_64bit_val(const_cast<void*>(va), offset, &v);
        return v;
    }
    // WQE `slot` of the ring, as 8 qwords.
    std::vector<u64> Wqe(u32 slot) const {
        std::vector<u64> q(8);
        for (u32 i = 0; i < 8; ++i) {
            q[i] = Qword(cqp_->sq_base, ROVIX_CQP_WQE_SIZE * slot + 8 * i);
        }
        return q;
    }
    // Waits, by the tail register, for the command posted last (`tail` read before it was posted).
    rovix_status_code WaitTail(u32 tail) { return rovix_cqp_poll_registers(cqp_.get(), tail, 100000); }
    u32 TailNow() {
        u32 value = 0, tail = 0, error = 0;
        rovix_get_cqp_reg_info(cqp_.get(), &value, &tail, &error);
        return tail;
    }

    static pe::PeEngine& Engine() { return Model().pe(); }
    static pe::HmcPart& Part() { return Engine().hmc(); }
    static hwasim::DmaAllocator& DmaPool() { return hwahost::sim::CurrentMachine().dma(); }
    static u64 Phys(u64 at) { return hwahost::sim::CurrentMachine().physRead(at, 8); }
    // The commands of `opcode` the engine took since the last clear.
    static std::vector<pe::CqpCommand> EngineCommands(u8 opcode) {
        std::vector<pe::CqpCommand> out;
        for (const pe::CqpCommand& c : Engine().commands()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }

    rovix_hw rhw_{};
    std::unique_ptr<rovix_sc_dev> dev_;
    std::unique_ptr<rovix_sc_cqp> cqp_;
    std::unique_ptr<rovix_hmc_info> hmc_;
    rovix_hmc_obj_info obj_[ROVIX_HMC_OBJ_TYPES]{};
    std::unique_ptr<rovix_pble_info> pble_;
    std::vector<rovix_pble_chunk> chunks256_, chunks4k_;
    rovix_dma_mem query_{}, commit_{}, ring_{}, context_{};
    u64 scratch_[kRingSize]{};
};

} // namespace rovixtest
