// The switch-host register script, MSI-X and flash tests on the "zandor-pf" model: the script against
// the queue blocks' writable bits and a register that keeps its value, every vector delivered unmasked
// and held back masked (and a device that breaks either), and the flash pointers of the active copy.
#include <cstring>

#include "hwbus_i.h"
#include "zandor_d_fixture.h"

namespace zandortest {
namespace {

HWA_STATUS g_checksumVerdict = HWA_SUCCESS;
HWA_STATUS ChecksumVerdict(HWA_ADAPTER_HANDLE) {
    return g_checksumVerdict;
}

class ZandorDiagRegTest : public ZandorDiagFixture {
  protected:
    // The NVM checksums are the NVM code's to judge; the flash test only asks for the verdict.
    void PinChecksumVerdict(HWA_STATUS verdict) {
        g_checksumVerdict = verdict;
        Adapter(pf_)->Functions.VerifyEepromChecksum = ChecksumVerdict;
    }

    static u32 MsixControl() {
        HWA_DEVICE_LOCATION location = At(kPfBdf);
        u32 dword = 0;
        EXPECT_EQ(HwaReadPciConfig32(&location, hwasim::zandor::ZandorModel::kMsixCap / 4, &dword),
                  HWA_SUCCESS);
        return dword >> 16;
    }
};

std::vector<std::uint8_t> FlashWithPointers(u8 bankByte, u32 active, u32 bankA, u32 bankB) {
    std::vector<std::uint8_t> flash(4u << 20, 0xFF);
    auto put32 = [&](u32 at, u32 value) {
        for (u32 i = 0; i < 4; i++) {
            flash[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put32(TEVO_ZANDOR_FLASH_ACTIVE_POINTER, active);
    flash[TEVO_ZANDOR_FLASH_BANK_BYTE] = bankByte;
    put32(TEVO_ZANDOR_FLASH_BANK_A_POINTER, bankA);
    put32(TEVO_ZANDOR_FLASH_BANK_B_POINTER, bankB);
    return flash;
}

TEST_F(ZandorDiagRegTest, ScriptPassesOnTheWritableBitsAndNamesTheFirstRegisterThatKeepsItsValue) {
    struct Case {
        u32 stuck;
        HWA_STATUS status;
        u32 reported;
        u32 line;
    } cases[] = {
        {0, 0, 0, 0},
        {0x8001, 0xC86B8001u, 0x8001, 2},
        // Block 7's receive ring bytes; block 255's transmit source glort, the script's last register.
        {0x4002 + 64 * 7, 0xC86B8001u, 0x4002 + 64 * 7, 32 * 7 + 4 * 5 + 2},
        {0x800D + 64 * 255, 0xC86B8001u, 0x800D + 64 * 255, 8190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        char keys[40];
        std::snprintf(keys, sizeof(keys), "stuck_register = 0x%X", c.stuck);
        TEVO_ADAPTER_NODE* node = Node(keys);
        ASSERT_NE(node, nullptr);
        hwahost::sim::ClearTrace();
        u32 last = 0xEEEEEEEEu;
        EXPECT_EQ(_TevoZandorTestAdapterRegisters(node, &last, nullptr), c.status);
        EXPECT_EQ(last, c.reported);
        EXPECT_EQ(node->ScriptLines, nullptr) << "the lines are freed";
        if (c.line != 0) {
            EXPECT_TRUE(Contains(Messages(), "script line " + std::to_string(c.line) + ",")) << c.line;
        }
        // Block 0's first register is written on line 1, its second on line 5: a stop at line 2 leaves the
        // second without its pattern.
        const std::vector<u32> writes = kestrup_test::RegisterWritesTo(4 * ZANDOR_TXQ(0, ZANDOR_Q_RING_LOW));
        const bool patterned = std::find(writes.begin(), writes.end(), 0xAAAAAA80u) != writes.end();
        EXPECT_EQ(patterned, c.stuck != 0x8001);
    }
}

TEST_F(ZandorDiagRegTest, EveryVectorDeliversUnmaskedAndNoneMasked) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoZandorTestMsiXInterrupts(node), HWA_SUCCESS);
    EXPECT_EQ(Model().diag()->messagesSent(), TEVO_ZANDOR_MSIX_TEST_VECTORS);
    EXPECT_NE(MsixControl() & 0x8000u, 0u) << "MSI-X stays enabled";
    for (u32 v : {0u, 100u, 255u}) {
        EXPECT_EQ(Reg(ZANDOR_MSIX_VECTOR_CTRL(v)), ZANDOR_MSIX_VECTOR_MASKED) << v;
        EXPECT_EQ(Reg(ZANDOR_MSIX_ADDR_LOW(v)) | Reg(ZANDOR_MSIX_ADDR_HIGH(v)), 0u) << v;
    }
    EXPECT_EQ(Reg(ZANDOR_TXQ(255, ZANDOR_Q_INTERRUPT)), ZANDOR_Q_INTERRUPT_HOLD);
    EXPECT_EQ(Reg(ZANDOR_RXQ(0, ZANDOR_Q_INTERRUPT)), ZANDOR_Q_INTERRUPT_HOLD);

    // One vector at a time: the model honours the mask.
    EXPECT_EQ(_TevoZandorTestAdapterMsiXSingleInterrupt(node, 9, TRUE), HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorTestAdapterMsiXSingleInterrupt(node, 9, FALSE), 0xC86B8002u);
    EXPECT_EQ(_TevoZandorTestMsiXInterrupts(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorDiagRegTest, AVectorThatBreaksItsMaskOrNeverDeliversFailsAtVectorZero) {
    struct Case {
        const char* fault;
        const char* message;
        unsigned sent;
    } cases[] = {
        {"ignores-mask", "MSIx Interrupt Test (vector blocked): Failed. (Vector: 0)", 2},
        {"silent", "MSIx Interrupt Test (vector enabled): Failed. (Vector: 0)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TEVO_ADAPTER_NODE* node = Node(std::string("msix_fault = \"") + c.fault + "\"");
        ASSERT_NE(node, nullptr);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(_TevoZandorTestMsiXInterrupts(node), 0xC86B8002u);
        EXPECT_TRUE(Contains(Messages(), c.message));
        EXPECT_EQ(Model().diag()->messagesSent(), c.sent);
        EXPECT_EQ(Reg(ZANDOR_MSIX_VECTOR_CTRL(1)), 0u) << "vector 1 was never tried";
    }
    // The doorbell is polled eleven times before the vector counts as silent.
    TEVO_ADAPTER_NODE* node = Node("msix_fault = \"silent\"");
    ASSERT_NE(node, nullptr);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_TevoZandorTestAdapterMsiXSingleInterrupt(node, 0, TRUE), 0xC86B8002u);
    const auto reads = kestrup_test::TraceAccesses({.space = hwasim::Space::Memory,
                                                    .direction = kestrup_test::Direction::Read,
                                                    .width = 4u,
                                                    .function = std::nullopt});
    u32 ram = 0;
    for (const auto& a : reads) {
        ram += a.function.has_value() ? 0 : 1;
    }
    EXPECT_EQ(ram, TEVO_ZANDOR_DOORBELL_READS);
}

TEST_F(ZandorDiagRegTest, FlashPointersOfTheActiveCopy) {
    struct Case {
        u8 bankByte;
        u32 active, bankA, bankB;
        HWA_STATUS checksums;
        HWA_STATUS status;
        const char* message;
    } cases[] = {
        {0x00, 0x001000, 0x001000, 0x222222, 0, 0, nullptr},
        {0xFE, 0xAB001000, 0x55001000, 0x222222, 0, 0, nullptr}, // bit 0 only; the high bytes left out
        {0x01, 0x002000, 0x001000, 0x002000, 0, 0, nullptr},     // bank B: 25, not 21
        {0x01, 0x001000, 0x001000, 0x002000, 0, 0xC86B8015u, "because pointers were incorrect"},
        {0x00, 0x002000, 0x001000, 0x002000, 0, 0xC86B8015u, "because pointers were incorrect"},
        {0x00, 0x001000, 0x001000, 0x001000, 0xC86A2010u, 0xC86B8015u, "because checksums were incorrect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.bankByte) << " " << c.active);
        TEVO_ADAPTER_NODE* node =
            Node("", kDiagFlags, FlashWithPointers(c.bankByte, c.active, c.bankA, c.bankB));
        ASSERT_NE(node, nullptr);
        PinChecksumVerdict(c.checksums);
        EXPECT_EQ(_TevoZandorTestFlash(node), c.status);
        if (c.message != nullptr) {
            EXPECT_TRUE(Contains(Messages(), std::string("Flash test failed ") + c.message));
        }
    }
}

TEST_F(ZandorDiagRegTest, FlashThatCannotBeReadFailsTheTest) {
    // Zeros where the pointers would be read equal each other: a read that failed must not pass.
    TEVO_ADAPTER_NODE* node = Node("spi_stuck_busy = true", kDiagFlags, FlashWithPointers(0, 0, 0, 0));
    ASSERT_NE(node, nullptr);
    PinChecksumVerdict(HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorTestFlash(node), 0xC86B8015u);
    EXPECT_TRUE(Contains(Messages(), "Flash test failed because the flash could not be read"));
}

} // namespace
} // namespace zandortest
