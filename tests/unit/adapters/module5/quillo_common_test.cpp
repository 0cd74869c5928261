// Recognising and resetting the controller on the model: the identity the bring-up reads, the PF reset with
// its waits for a global reset and the firmware, the quiescing of a PF, the boot agent's mode and the
// fixed settings.
#include "quillo_fixture.h"

namespace {

using namespace quillotest;
using kestrup_test::RegisterWritesTo;
using kestrup_test::TraceAccesses;

class QuilloIdentity : public QuilloTest {
  protected:
    // The register writes of the BAR since the trace was cleared, in a range of offsets.
    static std::vector<std::pair<u32, u32>> WritesIn(u32 from, u32 to) {
        std::vector<std::pair<u32, u32>> out;
        for (const kestrup_test::TraceAccess& a :
             TraceAccesses({.direction = kestrup_test::Direction::Write, .bar = 0})) {
            if (a.offset >= from && a.offset < to) {
                out.emplace_back((u32)a.offset, (u32)a.value);
            }
        }
        return out;
    }
};

TEST_F(QuilloIdentity, BringUpReadsTheIdentity) {
    struct Case {
        const char* keys;
        u16 device;
        int port; // -1: not looked at
        u8 pfId;
        u32 srWords;
        bool emulation;
        u64 flags;
    };
    const Case cases[] = {
        {"port = 1", QUILLO_DEV_ID_NVM_CONFIG_A, 1, 0, 32768, false, 0},
        {"pf_id = 13", QUILLO_DEV_ID_NVM_CONFIG_A, -1, 5, 32768, false, 0},
        {"pf_id = 13\nwide_function_numbers = true", QUILLO_DEV_ID_NVM_CONFIG_A, -1, 13, 32768, false, 0},
        {"sr_words = 512", QUILLO_DEV_ID_G2_QSFP, 0, 0, 512, false, QUILLO_FLAG_SR_READ_BY_AQ},
        {"sr_words = 2048", QUILLO_DEV_ID_G1_EMU_PF, 0, 0, 2048, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start(c.keys, c.device);
        ASSERT_NE(hw(), nullptr);
        EXPECT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
        if (c.port >= 0) {
            EXPECT_EQ(hw()->port, c.port);
        }
        EXPECT_EQ(hw()->pf_id, c.pfId);
        EXPECT_EQ(hw()->nvm.sr_size, c.srWords);
        EXPECT_EQ(hw()->emulation_platform != 0, c.emulation);
        EXPECT_EQ(hw()->flags, c.flags);
        EXPECT_TRUE(hw()->get_link_info);
        EXPECT_FALSE(hw()->nvm.blank_nvm_mode);
        EXPECT_EQ(hw()->nvm.timeout, QUILLO_NVM_TIMEOUT_MS);
    }
}

TEST_F(QuilloIdentity, BlankFlashIsReportedAndTheBringUpGoesOn) {
    Start("blank_flash = true");
    EXPECT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_NVM_BLANK_MODE);
    EXPECT_TRUE(hw()->nvm.blank_nvm_mode);
    EXPECT_EQ(hw()->mac_type, (u32)QUILLO_MAC_G1);
    EXPECT_TRUE(Said(Messages(), "NVM init error: unsupported blank mode."));
}

TEST_F(QuilloIdentity, PfResetWaitsAndResets) {
    struct Case {
        const char* keys;
        quillo_status_code status;
        bool pfResetWritten; // bit 0 of the PF control register was set
        u64 atLeastUs;       // virtual time the reset took at least
        const char* said;
    };
    const Case cases[] = {
        {"", QUILLO_STATUS_OK, true, 0, "quillo_pf_reset: Core and Global modules ready 0"},
        // No global-reset poll at all with a delay of 0; the PF reset is made.
        {"reset_delay = 0", QUILLO_STATUS_OK, true, 0, nullptr},
        // A global reset in progress at the first read: waited for, no PF reset of our own.
        {"reset_at_power_on_ms = 300", QUILLO_STATUS_OK, false, 300000, nullptr},
        // One firmware module ready is enough.
        {"firmware_modules = \"core\"", QUILLO_STATUS_OK, true, 2000000, nullptr},
        {"reset_delay = 1\nreset_at_power_on_ms = 5000", QUILLO_STATUS_RESET_FAILED, false, 2000000,
         "quillo_pf_reset: Global reset polling failed to complete."},
        {"firmware_modules = \"none\"", QUILLO_STATUS_RESET_FAILED, false, 2000000,
         "quillo_pf_reset: wait for FW Reset complete timedout"},
        {"pf_reset_stuck = true", QUILLO_STATUS_RESET_FAILED, true, 200000,
         "quillo_pf_reset: PF reset polling failed to complete."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start(c.keys);
        ASSERT_NE(hw(), nullptr);
        hwahost::sim::ClearTrace();
        const u64 before = NowUs();
        EXPECT_EQ(quillo_pf_reset(hw()), c.status);
        EXPECT_GE(NowUs() - before, c.atLeastUs);
        bool written = false;
        for (u32 v : RegisterWritesTo(QUILLO_PF_CONTROL)) {
            written = written || (v & QUILLO_PF_CONTROL_SWR) != 0;
        }
        EXPECT_EQ(written, c.pfResetWritten);
        const std::vector<std::string> lines = Messages();
        if (c.said != nullptr) {
            EXPECT_TRUE(Said(lines, c.said));
        }
        if (c.status == QUILLO_STATUS_OK) {
            EXPECT_EQ(Model().peek(QUILLO_PF_CONTROL) & QUILLO_PF_CONTROL_SWR, 0u);
        }
    }
}

TEST_F(QuilloIdentity, PfResetOfAQueueThatRanStartsItAgainCleanly) {
    StartWithQueue();
    EXPECT_EQ(quillo_pf_reset(hw()), QUILLO_STATUS_OK);
    // The reset cleared the queue's registers: a resume programs them again and commands go through.
    EXPECT_EQ(Model().peek(QUILLO_PF_ATQLEN), 0u);
    EXPECT_EQ(quillo_resume_aq(hw()), QUILLO_STATUS_OK);
    EXPECT_EQ(quillo_aq_get_firmware_version(hw(), NULL, NULL, NULL, NULL, NULL, NULL), QUILLO_STATUS_OK);
}

TEST_F(QuilloIdentity, ClearHwQuiescesOnlyWhatThePfOwns) {
    struct Case {
        const char* keys;
        std::vector<std::pair<u32, u32>> preDisable; // (register, bits 10:0 and 30)
        u32 queueWrites;                             // per queue register range
        u32 vfWrites;
    };
    const Case cases[] = {
        {"queue_first = 200\nqueue_count = 1\nvf_count = 0", {{0xE6504, 72 | 0x40000000u}}, 1, 0},
        {"queue_count = 0\nvf_first = 0\nvf_count = 3", {}, 0, 3},
        {"queue_first = 126\nqueue_count = 3\nvf_count = 0",
         {{0xE6500, 126 | 0x40000000u}, {0xE6500, 127 | 0x40000000u}, {0xE6504, 0 | 0x40000000u}},
         3,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start(c.keys);
        ASSERT_NE(hw(), nullptr);
        hwahost::sim::ClearTrace();
        quillo_clear_hw(hw());
        std::vector<std::pair<u32, u32>> marks;
        for (const auto& [reg, value] : WritesIn(QUILLO_GLLAN_TXPRE_QDIS, QUILLO_GLLAN_TXPRE_QDIS + 0x100)) {
            marks.emplace_back(reg, value & (QUILLO_TXPRE_QDIS_QINDX_MASK | QUILLO_TXPRE_QDIS_SET_QDIS));
        }
        EXPECT_EQ(marks, c.preDisable);
        EXPECT_EQ(WritesIn(QUILLO_QTX_ENA, QUILLO_QTX_ENA + 0x10000).size(), c.queueWrites);
        EXPECT_EQ(WritesIn(QUILLO_QRX_ENA, QUILLO_QRX_ENA + 0x10000).size(), c.queueWrites);
        EXPECT_EQ(WritesIn(QUILLO_VPINT_LNKLST0, QUILLO_VPINT_LNKLST0 + 0x1000).size(), c.vfWrites);
        // The PF's interrupt causes: its vectors beyond the first two (129 by default).
        EXPECT_EQ(WritesIn(QUILLO_PFINT_DYN_CTLN, QUILLO_PFINT_LNKLSTN).size(), 127u);
    }
}

TEST_F(QuilloIdentity, TheVectorArraysBoundTheQuiesce) {
    // The largest counts the register's fields hold: each array is written to its end and no further.
    Start("pf_vectors = 2047\nvf_vectors = 2047");
    ASSERT_NE(hw(), nullptr);
    hwahost::sim::ClearTrace();
    quillo_clear_hw(hw());
    const auto dynamic = WritesIn(QUILLO_PFINT_DYN_CTLN, QUILLO_PFINT_LNKLSTN);
    EXPECT_EQ(dynamic.size(), 512u);
    for (const auto& [reg, value] : dynamic) {
        ASSERT_EQ(value, QUILLO_DYN_CTLN_CLEARPBA) << std::hex << reg;
    }
    EXPECT_EQ(WritesIn(QUILLO_PFINT_LNKLSTN, QUILLO_PFINT_LNKLSTN + 0x800).size(), 512u);
    EXPECT_TRUE(WritesIn(QUILLO_PFINT_LNKLSTN + 0x800, QUILLO_PFINT_LNKLSTN + 0x2000).empty());
    EXPECT_EQ(WritesIn(QUILLO_VPINT_LNKLSTN, QUILLO_VPINT_LNKLSTN + 0x800).size(), 512u);
    EXPECT_TRUE(WritesIn(QUILLO_VPINT_LNKLSTN + 0x800, QUILLO_VPINT_LNKLSTN + 0x2000).empty());
}

TEST_F(QuilloIdentity, AQueueRangeThatEndsBeforeItStartsIsNone) {
    // First queue 100, the last-queue field reading 0.
    Start("queue_first = 100\nqueue_count = 1\nstuck_register = 0x1C0400\nstuck_bits = 0x07FF0000");
    ASSERT_NE(hw(), nullptr);
    hwahost::sim::ClearTrace();
    quillo_clear_hw(hw());
    EXPECT_TRUE(WritesIn(QUILLO_GLLAN_TXPRE_QDIS, QUILLO_GLLAN_TXPRE_QDIS + 0x100).empty());
    EXPECT_TRUE(WritesIn(QUILLO_QTX_ENA, QUILLO_QTX_ENA + 0x10000).empty());
}

TEST_F(QuilloIdentity, MarkingATransmitQueueForDisabling) {
    Start();
    hw()->func_caps.base_queue = 190;
    hwahost::sim::ClearTrace();
    quillo_mark_tx_queue_disable(hw(), 10, FALSE);
    quillo_mark_tx_queue_disable(hw(), 11, TRUE);
    const std::vector<u32> writes = RegisterWritesTo(0xE6504);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0] & 0xC00007FFu, 72u | QUILLO_TXPRE_QDIS_SET_QDIS);
    // The other bits of the register stay as they were.
    EXPECT_EQ(writes[1] & 0x800007FFu, 73u | QUILLO_TXPRE_QDIS_CLEAR_QDIS);

    // A queue beyond the device's 2048 queue numbers marks nothing.
    hw()->func_caps.base_queue = 2040;
    hwahost::sim::ClearTrace();
    quillo_mark_tx_queue_disable(hw(), 7, FALSE);
    quillo_mark_tx_queue_disable(hw(), 8, FALSE);
    EXPECT_EQ(WritesIn(QUILLO_GLLAN_TXPRE_QDIS, QUILLO_GLLAN_TXPRE_QDIS + 0x100).size(), 1u);
    EXPECT_EQ(RegisterWritesTo(QUILLO_GLLAN_TXPRE_QDIS + 4 * 15).size(), 1u) << "queue 2047 only";
}

TEST_F(QuilloIdentity, PxeModeIsClearedThroughTheFirmwareOnlyWithALiveQueue) {
    Start();
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_clear_pxe_mode(hw()), QUILLO_STATUS_OK);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(RegisterWritesTo(QUILLO_GLLAN_RCTL_0).empty());

    StartWithQueue();
    EXPECT_EQ(quillo_clear_pxe_mode(hw()), QUILLO_STATUS_OK);
    ASSERT_EQ(CommandsOf(QUILLO_AQC_CLEAR_PXE_MODE).size(), 1u);
    EXPECT_EQ(Model().peek(QUILLO_GLLAN_RCTL_0) & 1, 1u);

    // The emulation platform sets the bit itself.
    Start("", QUILLO_DEV_ID_G1_EMU_PF);
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    EXPECT_EQ(quillo_clear_pxe_mode(hw()), QUILLO_STATUS_OK);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Model().peek(QUILLO_GLLAN_RCTL_0) & 1, 1u);
}

TEST_F(QuilloIdentity, FixedSettingsNeedTheNvmAutoload) {
    for (bool autoload : {true, false}) {
        SCOPED_TRACE(autoload);
        Start(autoload ? "pf_id = 2" : "pf_id = 2\nstuck_register = 0xB6100\nstuck_bits = 0x02000001");
        ASSERT_NE(hw(), nullptr);
        ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(quillo_configure_hw(hw()), autoload ? QUILLO_STATUS_OK : QUILLO_STATUS_FAILURE);
        EXPECT_EQ(RegisterWritesTo(QUILLO_RESET_CONTROL), (std::vector<u32>{8}));
        EXPECT_EQ(RegisterWritesTo(QUILLO_GLQF_PCNT_RESET_A + 8), (std::vector<u32>{0x10002}));
        EXPECT_EQ(RegisterWritesTo(QUILLO_GLQF_PCNT_RESET_C + 8), (std::vector<u32>{0x80000000u}));
        // Without a queue the receive-control write goes to the register.
        EXPECT_EQ(RegisterWritesTo(QUILLO_RX_CTL_AUTOLOAD),
                  autoload ? std::vector<u32>{2} : std::vector<u32>{});
        EXPECT_EQ(Said(Messages(), "quillo_configure_hw: NVM Autoload failed : Error Configuring HW"),
                  !autoload);
    }

    // A PF number beyond the device's sixteen PFs has no registers of its own: its writes would land in
    // the next array. Nothing is written.
    Start();
    ASSERT_NE(hw(), nullptr);
    hw()->pf_id = 64;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_configure_hw(hw()), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_TRUE(RegisterWritesTo(QUILLO_RESET_CONTROL).empty());
    EXPECT_TRUE(WritesIn(QUILLO_GLQF_PCNT_RESET_A, QUILLO_GLQF_PCNT_RESET_A + 0x1000).empty());
}

} // namespace

namespace {

using namespace quillotest;

class QuilloLeds : public QuilloTest {};

TEST_F(QuilloLeds, TheFirstPinThatServesThePort) {
    Start("port = 1");
    ASSERT_NE(hw(), nullptr);
    hw()->port = 1;
    // Pin 22 serves port 0, pin 23 is an input, pin 24 serves port 1 but is not an LED pin, pin 25 serves
    // port 1 as an LED.
    const u32 pin22 = 0x3000 | 0;
    const u32 pin23 = 0x4000 | QUILLO_GPIO_CTL_PIN_DIR | 1;
    const u32 pin24 = 0x5000 | 1;
    const u32 pin25 = 0x7000 | 0x800 | 0x40 | 1;
    Model().registers().poke(QUILLO_GPIO_CTL + 4 * 22, pin22);
    Model().registers().poke(QUILLO_GPIO_CTL + 4 * 23, pin23);
    Model().registers().poke(QUILLO_GPIO_CTL + 4 * 24, pin24);
    Model().registers().poke(QUILLO_GPIO_CTL + 4 * 25, pin25);
    for (u32 pin : {22u, 23u, 25u}) {
        hw()->func_caps.led[pin] = 1;
    }
    EXPECT_EQ(quillo_led_get(hw()), 7u);
    quillo_led_set(hw(), 0x1A, FALSE);
    EXPECT_EQ(Model().peek(QUILLO_GPIO_CTL + 4 * 25), (0x1Au << 12) | 0x40 | 1);
    EXPECT_EQ(Model().peek(QUILLO_GPIO_CTL + 4 * 22), pin22);
    EXPECT_EQ(Model().peek(QUILLO_GPIO_CTL + 4 * 24), pin24);
    EXPECT_TRUE(Said(Messages(), "quillo_led_set: invalid mode passed in 1A"));
    quillo_led_set(hw(), 3, TRUE);
    EXPECT_EQ(Model().peek(QUILLO_GPIO_CTL + 4 * 25), (3u << 12) | 0x800 | 0x40 | 1);

    // No pin serves the port: 0, nothing written.
    hw()->port = 2;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_led_get(hw()), 0u);
    quillo_led_set(hw(), 3, TRUE);
    EXPECT_TRUE(kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write}).empty());
}

} // namespace
