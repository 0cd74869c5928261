// The shared code's OS layer on a machine with DMA memory (a plain endpoint: no registers are needed),
// and the admin-queue descriptor dump, which prints through it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_i.h"
#include "hwaprim.h"
#include "module5/quillo_osdep.h"
#include "module5/shared/quillo_aq_cmd.h"
#include "test_machine.h"

namespace {

class QuilloOsLayer : public testing::Test {
  protected:
    void SetUp() override {
        kestrup_test::BoardFunction endpoint;
        endpoint.address = "0000:03:00.0";
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"quillo-os", "", {endpoint}})) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        ASSERT_EQ(_HwaAllocateAdapterStructure(location, &adapter_), 0u);
        std::memset(&hw_, 0, sizeof(hw_));
        hw_.back = adapter_;
        (void)kestrup_test::LibrarySession::Messages();
    }
    void TearDown() override {
        if (adapter_ != nullptr) {
            (void)HwaReleaseAdapter(adapter_);
        }
        session_.End();
    }

    kestrup_test::LibrarySession session_{HWA_DEBUG_SHARED_CODE};
    HWA_ADAPTER_STRUCTURE* adapter_ = nullptr;
    quillo_hw hw_;
};

TEST_F(QuilloOsLayer, DmaMemoryRoundTripAndRefusals) {
    quillo_dma_mem mem{};
    ASSERT_EQ(quillo_allocate_dma_mem(&hw_, &mem, QUILLO_MEM_ASQ_RING, 4096, 4096), QUILLO_STATUS_OK);
    EXPECT_NE(mem.va, nullptr);
    EXPECT_NE(mem.pa, 0u);
    EXPECT_EQ(mem.pa % 4096, 0u);
    EXPECT_EQ(mem.size, 4096u);

    // Host to DMA and back, with a DMA fill and a DMA-to-DMA copy between.
    const char text[] = "quillo admin queue";
    EXPECT_EQ(quillo_memcpy(mem.va, text, sizeof(text), QUILLO_COPY_HOST_TO_DMA), mem.va);
    quillo_dma_mem other{};
    ASSERT_EQ(quillo_allocate_dma_mem(&hw_, &other, QUILLO_MEM_ASQ_BUF, 64, 4096), QUILLO_STATUS_OK);
    quillo_memset(other.va, 0x5A, 64, QUILLO_SET_DMA);
    quillo_memcpy(other.va, mem.va, 6, QUILLO_COPY_DMA_TO_DMA);
    char back[64] = {};
    EXPECT_EQ(quillo_memcpy(back, other.va, 8, QUILLO_COPY_DMA_TO_HOST), back);
    EXPECT_EQ(std::string(back, 8), std::string("quillo") + "\x5A\x5A");

    // Refusals leave the record as it was.
    const quillo_dma_mem before = mem;
    EXPECT_EQ(quillo_allocate_dma_mem(&hw_, &mem, QUILLO_MEM_ASQ_BUF, 0, 4096), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_allocate_dma_mem(&hw_, nullptr, QUILLO_MEM_ASQ_BUF, 64, 4096),
              QUILLO_STATUS_BAD_PARAMETER);
    // A block larger than the library's DMA blocks: refused by the platform, the size field untouched.
    EXPECT_EQ(quillo_allocate_dma_mem(&hw_, &mem, QUILLO_MEM_ASQ_BUF, 0x40000, 4096),
              QUILLO_STATUS_NO_MEMORY);
    // A size beyond 32 bits is refused rather than cut to a small block.
    EXPECT_EQ(quillo_allocate_dma_mem(&hw_, &mem, QUILLO_MEM_ASQ_BUF, 0x100000040ull, 4096),
              QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(std::memcmp(&mem, &before, sizeof(mem)), 0);
    quillo_hw orphan{};
    EXPECT_EQ(quillo_allocate_dma_mem(&orphan, &mem, QUILLO_MEM_ASQ_BUF, 64, 4096),
              QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_free_dma_mem(&orphan, &mem), QUILLO_STATUS_BAD_PARAMETER);

    EXPECT_EQ(quillo_free_dma_mem(&hw_, &mem), QUILLO_STATUS_OK);
    EXPECT_EQ(mem.va, nullptr);
    EXPECT_EQ(mem.pa, 0u);
    EXPECT_EQ(mem.size, 0u);
    EXPECT_EQ(quillo_free_dma_mem(&hw_, &other), QUILLO_STATUS_OK);
}

TEST_F(QuilloOsLayer, HostMemoryCopiesAndFills) {
    quillo_virt_mem mem{};
    EXPECT_EQ(quillo_allocate_virt_mem(&hw_, &mem, 0), QUILLO_STATUS_BAD_PARAMETER);
    ASSERT_EQ(quillo_allocate_virt_mem(&hw_, &mem, 32), QUILLO_STATUS_OK);
    const std::vector<u8> zeros(32, 0);
    EXPECT_EQ(std::memcmp(mem.va, zeros.data(), 32), 0) << "allocated zero-filled";
    EXPECT_EQ(mem.size, 32u);

    u8 source[4] = {1, 2, 3, 4};
    EXPECT_EQ(quillo_memcpy(mem.va, source, 4, QUILLO_COPY_HOST_TO_HOST), mem.va);
    EXPECT_EQ(quillo_memcpy(nullptr, source, 4, QUILLO_COPY_HOST_TO_HOST), nullptr);
    EXPECT_EQ(quillo_memcpy(mem.va, nullptr, 4, QUILLO_COPY_HOST_TO_HOST), nullptr);
    // An unknown direction copies nothing.
    u8 other[4] = {9, 9, 9, 9};
    EXPECT_EQ(quillo_memcpy(mem.va, other, 4, 4), nullptr);
    EXPECT_EQ(std::memcmp(mem.va, source, 4), 0);
    quillo_memset(mem.va, 0x77, 2, QUILLO_SET_HOST);
    quillo_memset(mem.va, 0x11, 4, 2); // unknown kind: nothing
    quillo_memset(nullptr, 0x11, 4, QUILLO_SET_HOST);
    const u8 expected[4] = {0x77, 0x77, 3, 4};
    EXPECT_EQ(std::memcmp(mem.va, expected, 4), 0);

    EXPECT_EQ(quillo_free_virt_mem(&hw_, &mem), QUILLO_STATUS_OK);
    EXPECT_EQ(mem.va, nullptr);
    EXPECT_EQ(mem.size, 0u);
    // A record that holds nothing is still given back and cleared.
    mem.size = 12;
    EXPECT_EQ(quillo_free_virt_mem(&hw_, &mem), QUILLO_STATUS_OK);
    EXPECT_EQ(mem.size, 0u);
}

TEST_F(QuilloOsLayer, DebugPrintIsCutToItsBuffer) {
    const std::string longText(700, 'x');
    quillo_debug_print(&hw_, QUILLO_DEBUG_NVM, "%s", longText.c_str());
    const std::vector<std::string> lines = kestrup_test::LibrarySession::Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(HWA_DEBUG_MESSAGE_SIZE - 1, 'x'));
}

TEST_F(QuilloOsLayer, DescriptorDumpRows) {
    quillo_aq_desc desc{};
    desc.opcode = 0x0701;
    desc.flags = 0x3000;
    desc.retval = 0x0C;
    desc.cookie_high = 0x11223344;
    desc.param0 = 0xAABBCCDD;
    desc.addr_low = 0x40001000;
    u8 buffer[20];
    for (u8 i = 0; i < sizeof(buffer); i++) {
        buffer[i] = (u8)(0xA0 + i);
    }
    struct Case {
        u32 debugMask;
        u16 datalen;
        u16 length;
        std::vector<std::string> lines;
    };
    const std::string head = "AQ CMD: opcode 0x0701, flags 0x3000, datalen 0x0014, retval 0x000C";
    const std::vector<std::string> descriptor = {head, "\tcookie (h,l) 0x11223344 0x00000000",
                                                 "\tparam (0,1)  0xAABBCCDD 0x00000000",
                                                 "\taddr (h,l)   0x00000000 0x40001000"};
    auto with = [&](std::vector<std::string> rows) {
        std::vector<std::string> all = descriptor;
        all.insert(all.end(), rows.begin(), rows.end());
        return all;
    };
    const Case cases[] = {
        // 20 bytes: one full row and one of 4 bytes filled up with 00.
        {QUILLO_DEBUG_ALL, 20, 20,
         with({"AQ CMD Buffer:", "\t0x0000  A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF",
               "\t0x0010  B0 B1 B2 B3 00 00 00 00 00 00 00 00 00 00 00 00"})},
        // The smaller of the data length and the given length.
        {QUILLO_DEBUG_ALL, 20, 16,
         with({"AQ CMD Buffer:", "\t0x0000  A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"})},
        // Without the buffer category only the descriptor.
        {QUILLO_DEBUG_AQ_MESSAGE, 20, 20, descriptor},
        // Nothing when the record's mask has no category of the dump.
        {QUILLO_DEBUG_NVM, 20, 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.debugMask << " " << c.length);
        hw_.debug_mask = c.debugMask;
        desc.datalen = c.datalen;
        quillo_dump_aq_desc(&hw_, QUILLO_DEBUG_AQ_COMMAND, &desc, buffer, c.length);
        std::vector<std::string> lines = kestrup_test::LibrarySession::Messages();
        for (std::string& l : lines) {
            if (!l.empty() && l.back() == '\n') {
                l.pop_back();
            }
        }
        EXPECT_EQ(lines, c.lines);
    }
    // A data length of 0 or a NULL buffer prints the descriptor only; a NULL descriptor nothing.
    hw_.debug_mask = QUILLO_DEBUG_ALL;
    desc.datalen = 0;
    quillo_dump_aq_desc(&hw_, QUILLO_DEBUG_AQ_COMMAND, &desc, buffer, 20);
    EXPECT_EQ(kestrup_test::LibrarySession::Messages().size(), 4u);
    desc.datalen = 20;
    quillo_dump_aq_desc(&hw_, QUILLO_DEBUG_AQ_COMMAND, &desc, nullptr, 20);
    EXPECT_EQ(kestrup_test::LibrarySession::Messages().size(), 4u);
    quillo_dump_aq_desc(&hw_, QUILLO_DEBUG_AQ_COMMAND, nullptr, buffer, 20);
    EXPECT_TRUE(kestrup_test::LibrarySession::Messages().empty());
}

} // namespace
