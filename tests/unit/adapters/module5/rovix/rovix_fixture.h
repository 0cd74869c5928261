// The protocol engine's shared code over a 40-gigabit port of the simulated machine: the family's test
// adapter (quillo_fixture.h), a device record initialised over its mapped registers, and on request the
// control QP and its CCQ made the way the bring-up makes them.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../quillo_fixture.h"
#include "module5/shared/rovix/rovix_cqp.h"
#include "module5/shared/rovix/rovix_device.h"
#include "module5/shared/rovix/rovix_osdep.h"
#include "module5/shared/rovix/rovix_regs.h"
#include "quillo/quillo_pe.h"

namespace rovixtest {

namespace pe = hwasim::quillo::pe;

// A board whose BAR control register enables the PE doorbell area (a 16 MiB register BAR).
inline const std::string kPeBoard = "register_bar_bytes = \"16M\"\n";

constexpr u8 kNop = 0x24; // an opcode the engine simply completes

class RovixTest : public quillotest::QuilloTest {
  protected:
    void TearDown() override {
        FreeDma();
        QuilloTest::TearDown();
    }

    // Starts the port and initialises the device record; the result is in initResult_.
    void StartDevice(const std::string& keys = kPeBoard, u16 device = QUILLO_DEV_ID_NVM_CONFIG_A,
                     u8 isPf = 1) {
        Start(keys, device);
        ASSERT_NE(adapter_, nullptr);
        rhw_ = rovix_hw{};
        rhw_.back = adapter_;
        dev_ = std::make_unique<rovix_sc_dev>();
        std::memset(static_cast<void*>(dev_.get()), 0, sizeof(rovix_sc_dev));
        query_ = Dma(128, 4);
        commit_ = Dma(128, 4);
        rovix_device_init_info info{};
        info.fpm_query_buf_pa = query_.pa;
        info.fpm_commit_buf_pa = commit_.pa;
        info.fpm_query_buf = static_cast<u64*>(query_.va);
        info.fpm_commit_buf = static_cast<u64*>(commit_.va);
        info.hw = &rhw_;
        info.bar0 = static_cast<u8*>(window_);
        info.qs_handle = 0x155;
        info.exception_queue = 0xABC;
        info.hmc_fn_id = 3;
        info.is_pf = isPf;
        initResult_ = rovix_device_init(dev_.get(), &info);
    }

    // DMA memory, zeroed as the bring-up zeroes it, that the test frees at its end.
    rovix_dma_mem Dma(u32 size, u32 alignment) {
        rovix_dma_mem mem{};
        EXPECT_EQ(rovix_allocate_dma_mem(&rhw_, &mem, size, alignment), ROVIX_SUCCESS);
        if (mem.va != nullptr) {
            (void)HwaKMemset(mem.va, 0, size);
        }
        dma_.push_back(mem);
        return mem;
    }
    void FreeDma() {
        if (adapter_ == nullptr) {
            return;
        }
        if (cqp_.sdbuf.va != nullptr) {
            (void)rovix_free_dma_mem(&rhw_, &cqp_.sdbuf);
        }
        for (rovix_dma_mem& mem : dma_) {
            (void)rovix_free_dma_mem(&rhw_, &mem);
        }
        dma_.clear();
    }

    // The CQP with a ring of `size` WQEs, as the bring-up describes it.
    rovix_status_code InitCqp(u32 size) {
        const u32 entries = std::clamp(size, 4u, 2048u);
        scratch_.assign(entries, 0);
        ring_ = Dma(entries * ROVIX_CQP_WQE_SIZE, 128);
        context_ = Dma(ROVIX_CQP_HOST_CTX_SIZE, 128);
        rovix_cqp_init_info info{};
        info.host_ctx_pa = context_.pa;
        info.sq_pa = ring_.pa;
        info.dev = dev_.get();
        info.sq = ring_.va;
        info.host_ctx = context_.va;
        info.scratch_array = scratch_.data();
        info.sq_size = size;
        return rovix_sc_cqp_init(&cqp_, &info);
    }
    void MakeCqp(u32 size = 4) {
        ASSERT_EQ(InitCqp(size), ROVIX_SUCCESS);
        u16 major = 0, minor = 0;
        ASSERT_EQ(rovix_sc_cqp_create(&cqp_, 0, &major, &minor), ROVIX_SUCCESS);
        (void)Messages();
    }

    // Builds a command as the builders do (parameters, then the header) and posts it.
    u64* Build(u8 opcode, u64 scratch = 0, u64 headerBits = 0, const std::vector<u64>& q = {}) {
        u64* wqe = rovix_sc_cqp_get_next_send_wqe(&cqp_, scratch);
        if (wqe == nullptr) {
            return nullptr;
        }
        for (u32 i = 0; i < q.size() && i < 8; ++i) {
            if (i != 3) {
                rovix_set_64bit_val(wqe, i * 8, q[i]);
            }
        }
        rovix_set_wqe_header(wqe, rovix_cqp_build_header(&cqp_, opcode, headerBits));
        return wqe;
    }
    void Post(u8 opcode, u64 scratch = 0, u64 headerBits = 0, const std::vector<u64>& q = {}) {
        ASSERT_NE(Build(opcode, scratch, headerBits, q), nullptr);
        ASSERT_EQ(rovix_sc_cqp_post_sq(&cqp_), ROVIX_SUCCESS);
    }
    // Posts and waits by the tail register, as the commands that may run before the CCQ do.
    rovix_status_code PostAndWaitByTail(u8 opcode, u32 rounds = ROVIX_CQP_COMPL_WAIT_ROUNDS) {
        u32 value = 0, tail = 0, error = 0;
        if (rovix_get_cqp_reg_info(&cqp_, &value, &tail, &error) != 0) {
            return ROVIX_ERR_CQP_COMPL_ERROR;
        }
        Post(opcode);
        return rovix_cqp_poll_registers(&cqp_, tail, rounds);
    }

    // The CCQ of `entries` 64-byte entries, created through the CQP and waited for on itself.
    void MakeCcq(u32 entries = 4) {
        ccqRing_ = Dma(entries * ROVIX_CCQ_CQE_DOUBLE_SIZE, 128);
        shadow_ = Dma(64, 128);
        ccq_ = rovix_sc_cq{};
        ccq_.cq_uk.signature = ROVIX_SIGNATURE_CQ;
        ccq_.cq_uk.cq_base = ccqRing_.va;
        ccq_.cq_uk.shadow_area = shadow_.va;
        ccq_.cq_uk.cq_size = entries;
        ccq_.cq_uk.cq_ring = {0, 0, entries};
        ccq_.cq_uk.polarity = 1;
        ccq_.cq_uk.avoid_mem_cflct = 1;
        ccq_.cq_pa = ccqRing_.pa;
        ccq_.shadow_area_pa = shadow_.pa;
        ccq_.dev = dev_.get();
        ccq_.cq_type = 4;
        dev_->ccq = &ccq_;
        const u64 record = (u64) reinterpret_cast<std::uintptr_t>(&ccq_);
        Post(ROVIX_CQP_OP_CREATE_CQ, 0, 1ull << 61, {entries, record >> 1, 0, 0, ccqRing_.pa, shadow_.pa});
        rovix_ccq_cqe_info info{};
        ASSERT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, ROVIX_CQP_OP_CREATE_CQ, &info), ROVIX_SUCCESS);
        (void)Messages();
    }

    pe::PeEngine& Engine() { return Model().pe(); }
    u64 Qword(void* base, u32 offset) {
        u64 v = 0;
        rovix_get_64bit_val(base, offset, &v);
        return v;
    }

    rovix_hw rhw_{};
    std::unique_ptr<rovix_sc_dev> dev_;
    rovix_status_code initResult_ = ROVIX_SUCCESS;
    rovix_dma_mem query_{}, commit_{}, ring_{}, context_{}, ccqRing_{}, shadow_{};
    std::vector<u64> scratch_;
    rovix_sc_cqp cqp_{};
    rovix_sc_cq ccq_{};
    std::vector<rovix_dma_mem> dma_;
};

} // namespace rovixtest
