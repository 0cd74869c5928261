// The device record's initialisation over the model, the PE register set-up, and the OS routines the
// engine's code reaches memory and printing through.
#include <cstdint>
#include <string>
#include <vector>

#include "rovix_fixture.h"

namespace rovixtest {
namespace {

// Checks what device initialisation leaves behind for a PF and for a VF, then the register set-up
// and the OS routines for memory, words and printing. Each test begins with StartDevice, which
// builds a zeroed device record over the model's register window and keeps the outcome in
// initResult_. Because the record starts as zeros, a null field afterwards shows that
// initialisation never reached it. Results are read from the record, the model's registers or the
// captured messages.
TEST_F(RovixTest, PfNeedsTheDoorbellAreaEnabled) {
    struct Case {
        u32 doorbellSize;
        rovix_status_code result;
    } const cases[] = {
        {0, ROVIX_ERR_PE_DOORBELL_NOT_ENABLED},
        {1, ROVIX_SUCCESS},
        {2, ROVIX_SUCCESS},
        {3, ROVIX_ERR_PE_DOORBELL_NOT_ENABLED},
    };
    // Each round starts a new port and a new device record, so nothing carries over from the
    // previous doorbell size.
    for (const Case& c : cases) {
        StartDevice("pe_doorbell_size = " + std::to_string(c.doorbellSize));
        EXPECT_EQ(initResult_, c.result) << c.doorbellSize;
        const std::vector<std::string> said = Messages();
        if (c.result == ROVIX_SUCCESS) {
            EXPECT_EQ(dev_->db_addr, static_cast<u8*>(window_) + 0x3F0000);
            EXPECT_EQ(dev_->cqp_ops, &rovix_cqp_ops_table);
        } else {
            // The expected text is built from the register as the model holds it, so the test does
            // not depend on the control value's other bits.
            const u32 control = Model().registers().read(QUILLO_PCI_BAR_CONTROL, 4);
            char text[96];
            std::snprintf(text, sizeof text, "rovix_device_init: PE doorbell is not enabled in CSR val 0x%x",
                          control);
            EXPECT_TRUE(Said(said, text)) << c.doorbellSize;
            EXPECT_EQ(dev_->cqp_ops, nullptr) << "nothing installed after the check";
            EXPECT_EQ(dev_->db_addr, nullptr);
        }
        // The buffers go back before the next StartDevice, which resets rhw_ and points it at
        // another adapter.
        FreeDma();
    }
}

// The values compared here are the ones StartDevice passes in, such as 0x155 and 0xABC, so a
// mixed-up field shows as a wrong number.
TEST_F(RovixTest, InitFillsTheRecordAndItsTables) {
    StartDevice();
    ASSERT_EQ(initResult_, ROVIX_SUCCESS);
    EXPECT_EQ(dev_->dev_uk.signature, ROVIX_SIGNATURE_DEVICE);
    EXPECT_EQ(dev_->pestat.signature, ROVIX_SIGNATURE_DEVICE);
    // An empty command list is a ring of one: the head points at itself in both directions, not at
    // null.
    EXPECT_EQ(dev_->cqp_cmd_head.next, &dev_->cqp_cmd_head);
    EXPECT_EQ(dev_->cqp_cmd_head.prev, &dev_->cqp_cmd_head);
    EXPECT_EQ(dev_->fpm_query_buf_pa, query_.pa);
    EXPECT_EQ(dev_->fpm_commit_buf, commit_.va);
    EXPECT_EQ(dev_->hw, &rhw_);
    EXPECT_EQ(rhw_.hw_addr, window_);
    EXPECT_EQ(dev_->qs_handle, 0x155);
    EXPECT_EQ(dev_->exception_queue, 0xABC);
    EXPECT_EQ(dev_->hmc_fn_id, 3);
    EXPECT_EQ(dev_->is_pf, 1);
    EXPECT_EQ(dev_->cqp_ops->poll_for_cqp_op_done, &rovix_sc_poll_for_cqp_op_done);
    EXPECT_EQ(dev_->cqp_ops->cqp_init, &rovix_sc_cqp_init);
    EXPECT_EQ(dev_->ccq_ops->ccq_get_cqe_info, &rovix_sc_ccq_get_cqe_info);
    EXPECT_EQ(dev_->ccq_ops->ccq_arm, &rovix_sc_ccq_arm);
    EXPECT_EQ(dev_->hmc_ops, &rovix_hmc_ops_table);
    EXPECT_EQ(dev_->cqp_misc_ops, &rovix_cqp_misc_ops_table);
    EXPECT_EQ(dev_->iw_vf_cqp_ops, &rovix_vchnl_ops_table);
}

// A doorbell size of 0 would stop a PF, but a VF gets past it, with its doorbell area at 0x10000.
TEST_F(RovixTest, VfSkipsTheDoorbellCheckAndAsksItsPf) {
    StartDevice("pe_doorbell_size = 0", QUILLO_DEV_ID_VF, 0);
    // Without a channel to the PF the version request fails, and its result is the init's.
    EXPECT_EQ(initResult_, ROVIX_ERR_BAD_PTR);
    EXPECT_EQ(dev_->db_addr, static_cast<u8*>(window_) + 0x10000);
    // The operation tables are already installed when the version request fails, so a failed VF
    // initialisation still leaves them set.
    EXPECT_EQ(dev_->cqp_ops, &rovix_cqp_ops_table);
    EXPECT_EQ(dev_->hmc_fn_id, 3) << "no answer, no function id taken";
    const std::vector<std::string> said = Messages();
    // The result is printed as an unsigned hexadecimal number: 0xfffffff6 is -10 in 32 bits.
    EXPECT_TRUE(Said(said, "rovix_device_init: Get Channel version rc = 0xfffffff6, version is 0"));
    EXPECT_FALSE(Said(said, "PE doorbell is not enabled"));
}

// Starting values are chosen so that both cleared and preserved bits show. For example, 0xABCDEFFF
// becomes 0xABC00800: the upper 12 bits stay and the lower 20 are replaced by 0x00800.
TEST_F(RovixTest, SetupPeRegistersProgramsTheFields) {
    StartDevice();
    struct Case {
        u32 offset;
        u32 before;
        u32 after;
    } const cases[] = {
        {ROVIX_PE_SETUP_REG_1E4640, 0x00000000, 0x00000008},
        {ROVIX_PE_SETUP_REG_1E2400, 0xFFFFFFFF, 0xFFFFF00B},
        {ROVIX_PE_SETUP_REG_1E4580, 0x12340000, 0x1234FFFF},
        {ROVIX_PE_SETUP_REG_1E4600, 0xFFFFFFFF, 0xFFFF7FFF},
        {ROVIX_PE_SETUP_REG_AC580, 0xFFFFFFFF, 0xFFF00800},
        {ROVIX_PE_SETUP_REG_AC480, 0x00000000, 0x00000800},
        {ROVIX_PE_SETUP_REG_AC830, 0xABCDEFFF, 0xABC00800},
        {ROVIX_PE_SETUP_REG_AC6A0, 0xFFFFFFFF, 0xFFF00200},
        {ROVIX_PE_SETUP_REG_AC5A0, 0x00000000, 0x00000200},
        {ROVIX_PE_SETUP_REG_AC834, 0x55555555, 0x55500200},
        {ROVIX_PE_SETUP_REG_1C0980, 0xA5A5A500, 0xA5A5A5FF},
    };
    // All registers are loaded before the single set-up call and compared after it, so a write
    // that strays into another listed register is caught too.
    for (const Case& c : cases) {
        Model().registers().poke(c.offset, c.before);
    }
    rovix_setup_pe_registers(dev_.get());
    for (const Case& c : cases) {
        EXPECT_EQ(Model().peek(c.offset), c.after) << std::hex << c.offset;
    }
}

// Failures must come back as status codes with the record left empty. A size of 0 or one beyond 32
// bits is a bad parameter, while 0x40000000 is a valid size that the allocator cannot satisfy.
TEST_F(RovixTest, MemoryRoutinesReportTheLibrarysFailures) {
    StartDevice();
    rovix_dma_mem dma{};
    EXPECT_EQ(rovix_allocate_dma_mem(&rhw_, &dma, 0, 4), ROVIX_ERR_PARAM);
    EXPECT_EQ(rovix_allocate_dma_mem(&rhw_, &dma, 0x100000000ull, 4), ROVIX_ERR_PARAM) << "beyond 32 bits";
    EXPECT_EQ(rovix_allocate_dma_mem(&rhw_, &dma, 0x40000000, 4), ROVIX_ERR_NO_MEMORY);
    EXPECT_EQ(dma.va, nullptr);
    ASSERT_EQ(rovix_allocate_dma_mem(&rhw_, &dma, 256, 256), ROVIX_SUCCESS);
    EXPECT_EQ(dma.size, 256u);
    EXPECT_EQ(dma.pa % 256, 0u);
    EXPECT_EQ(rovix_free_dma_mem(&rhw_, &dma), ROVIX_SUCCESS);
    // Freeing clears the address in the record, so the record shows that it no longer owns memory.
    EXPECT_EQ(dma.va, nullptr);

    rovix_virt_mem host{};
    ASSERT_EQ(rovix_allocate_virt_mem(&rhw_, &host, 64), ROVIX_SUCCESS);
    EXPECT_EQ(static_cast<u8*>(host.va)[63], 0) << "zero-filled";
    EXPECT_EQ(rovix_free_virt_mem(&rhw_, &host), ROVIX_SUCCESS);
    EXPECT_EQ(host.va, nullptr);

    // A hardware record that names no adapter reaches no allocator.
    rovix_hw orphan{};
    EXPECT_EQ(rovix_allocate_dma_mem(&orphan, &dma, 64, 4), ROVIX_ERR_PARAM);
    EXPECT_EQ(rovix_allocate_virt_mem(&orphan, &host, 64), ROVIX_ERR_PARAM);
    EXPECT_EQ(rovix_free_virt_mem(&orphan, &host), ROVIX_ERR_PARAM);
    EXPECT_EQ(rovix_free_dma_mem(&orphan, &dma), ROVIX_ERR_PARAM);
}

TEST_F(RovixTest, WordsOfDeviceMemoryAreLittleEndianAndPrintsAreCut) {
    StartDevice();
    rovix_dma_mem mem = Dma(64, 8);
    // The lowest byte, 0x08, must land at offset 8 and the highest, 0x01, at offset 15; a 32-bit
    // read at offset 8 then yields the lower half, 0x05060708.
    rovix_set_64bit_val(mem.va, 8, 0x0102030405060708ull);
    u8 bytes[8] = {};
    HwaKtoUMemcpy(bytes, static_cast<u8*>(mem.va) + 8, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    u32 low = 0;
    rovix_rd32(mem.va, 8, &low);
    EXPECT_EQ(low, 0x05060708u);
    rovix_set_wqe_header(mem.va, 0xFEDCBA9876543210ull);
    // The header always goes to byte 24, the fourth word of a WQE, which is the word the fixture's
    // Build leaves out of its parameters.
    EXPECT_EQ(Qword(mem.va, 24), 0xFEDCBA9876543210ull);

    const std::string longText(700, 'x');
    rovix_debug_print(dev_.get(), 0, "%s", longText.c_str());
    const std::vector<std::string> said = Messages();
    ASSERT_FALSE(said.empty());
    // One place of the buffer is kept for the terminator, so a run of size - 1 characters survives
    // and a run of the full size does not.
    EXPECT_NE(said.back().find(std::string(HWA_DEBUG_MESSAGE_SIZE - 1, 'x')), std::string::npos);
    EXPECT_EQ(said.back().find(std::string(HWA_DEBUG_MESSAGE_SIZE, 'x')), std::string::npos);
}

} // namespace
} // namespace rovixtest
